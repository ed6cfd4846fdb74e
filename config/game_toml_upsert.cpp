// Stores one boolean of game.toml's [controller] table by editing the file as
// text, line by line, so that comments, blank lines, key order and every
// other table stay exactly as the author left them. Start-up uses it after
// the launcher closes (the multitap's analog switch). The result is written
// through an atomic replace: game.toml is either the old text or the new.
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/toml_lines.h"
#include "config/user_settings.h"
#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

bool upsert_game_toml_controller_bool(const fs::path& file, const char* key, bool value, std::string* why) {
  auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (!key || !*key) return refuse("no key given");
  std::string raw;
  if (!toml_lines_read(file, &raw, nullptr, nullptr, why)) return false;
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); i++)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  const std::string entry = std::string(key) + " = " + (value ? "true" : "false");
  std::vector<std::string> lines = toml_lines_split(text);

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size() && header == lines.size(); i++)
    if (toml_line_header_named(lines[i], "controller")) header = i;

  std::string out;
  if (header == lines.size()) {
    // The table may exist without a header, as dotted keys or an inline table
    // before the first header; a second definition would break the file.
    for (const std::string& l : lines) {
      if (toml_line_is_header(l)) break;
      char c = toml_line_after_key(l, "controller");
      if (c == '=' || c == '.')
        return refuse(file.string() + ": [controller] is given by dotted keys or an inline table");
    }
    out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[controller]\n" + entry + "\n";
  } else {
    size_t end = header + 1;
    while (end < lines.size() && !toml_line_is_header(lines[end])) end++;
    size_t found = end, last_filled = header;
    for (size_t i = header + 1; i < end; i++) {
      if (toml_line_empty(lines[i])) continue;
      last_filled = i;
      if (found != end || toml_line_is_comment(lines[i])) continue;
      char c = toml_line_after_key(lines[i], key);
      if (c == '.') return refuse(file.string() + ": " + key + " is a dotted table there");
      if (c == '=') found = i;
    }
    if (found != end) lines[found] = entry;
    else lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), entry);
    out = toml_lines_join(lines, "\n", !text.empty() && text.back() == '\n');
  }
  // The line edit cannot see every form TOML allows (a quoted header, the
  // table reopened through a dotted key elsewhere): what would no longer
  // load is never written. An old text that did not load is left alone too.
  std::string parse_error;
  if (!toml_text_parses(file, out, &parse_error)) return refuse("the edited text would not load: " + parse_error);
  char err[512];
  if (plat_file_replace_atomic(file.string().c_str(), out.data(), out.size(), err, sizeof err) != 0)
    return refuse(err);
  return true;
}

}  // namespace KelvaneV4
