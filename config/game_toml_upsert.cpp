// Stores one boolean of game.toml's [controller] table by editing the file as
// text, line by line, so that comments, blank lines, key order and every
// other table stay exactly as the author left them. Start-up uses it after
// the launcher closes (the multitap's analog switch). The result is written
// through an atomic replace: game.toml is either the old text or the new.
#include <cstring>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

constexpr size_t k_max_game_toml_bytes = 16u << 20;

bool blank(char c) { return c == ' ' || c == '\t'; }

size_t skip_blanks(const std::string& s, size_t i = 0) {
  while (i < s.size() && blank(s[i])) i++;
  return i;
}

// Any table header: a line whose first non-blank character is '['.
bool is_header(const std::string& line) {
  size_t i = skip_blanks(line);
  return i < line.size() && line[i] == '[';
}

// The name between the first '[' and the first ']', trimmed; so [[x]] names
// "[x" and matches no plain table.
bool header_named(const std::string& line, const char* name) {
  if (!is_header(line)) return false;
  size_t open = line.find('[');
  size_t close = line.find(']', open);
  if (close == std::string::npos) return false;
  size_t b = open + 1, e = close;
  while (b < e && blank(line[b])) b++;
  while (e > b && blank(line[e - 1])) e--;
  return line.compare(b, e - b, name) == 0;
}

// The character after `key` at the start of the line (bare, or in double or
// single quotes), past any blanks; 0 when the line does not start with it.
char after_key(const std::string& line, const char* key) {
  const size_t n = std::strlen(key);
  size_t i = skip_blanks(line);
  size_t end = 0;
  if (line.compare(i, n, key) == 0) {
    end = i + n;
  } else if (i < line.size() && (line[i] == '"' || line[i] == '\'') && line.compare(i + 1, n, key) == 0 &&
             i + 1 + n < line.size() && line[i + 1 + n] == line[i]) {
    end = i + n + 2;
  } else {
    return 0;
  }
  end = skip_blanks(line, end);
  return end < line.size() ? line[end] : 0;
}

bool holds_something(const std::string& line) { return skip_blanks(line) < line.size(); }

bool is_comment(const std::string& line) {
  size_t i = skip_blanks(line);
  return i < line.size() && line[i] == '#';
}

// Reads the file as text with CR LF turned into LF. A missing file is empty
// text; one that exists but cannot be read is a failure, never empty text: a
// write from that would replace the whole game configuration.
bool read_text(const fs::path& file, std::string& text, std::string* why) {
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec || !fs::is_regular_file(st)) {
    if (why) *why = file.string() + " is not a readable file";
    return false;
  }
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(file.string().c_str(), &data, &len, k_max_game_toml_bytes, err, sizeof err) != 0) {
    if (why) *why = err;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  text.reserve(len);
  for (size_t i = 0; i < len; i++)
    if (!(p[i] == '\r' && i + 1 < len && p[i + 1] == '\n')) text += p[i];
  plat_file_free(data);
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path& file, const char* key, bool value, std::string* why) {
  auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (!key || !*key) return refuse("no key given");
  std::string text;
  if (!read_text(file, text, why)) return false;
  const std::string entry = std::string(key) + " = " + (value ? "true" : "false");
  std::vector<std::string> lines = split_lines(text);

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size() && header == lines.size(); i++)
    if (header_named(lines[i], "controller")) header = i;

  std::string out;
  if (header == lines.size()) {
    // The table may exist without a header, as dotted keys or an inline table
    // before the first header; a second definition would break the file.
    for (const std::string& l : lines) {
      if (is_header(l)) break;
      char c = after_key(l, "controller");
      if (c == '=' || c == '.')
        return refuse(file.string() + ": [controller] is given by dotted keys or an inline table");
    }
    out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[controller]\n" + entry + "\n";
  } else {
    size_t end = header + 1;
    while (end < lines.size() && !is_header(lines[end])) end++;
    size_t found = end, last_filled = header;
    for (size_t i = header + 1; i < end; i++) {
      if (!holds_something(lines[i])) continue;
      last_filled = i;
      if (found != end || is_comment(lines[i])) continue;
      char c = after_key(lines[i], key);
      if (c == '.') return refuse(file.string() + ": " + key + " is a dotted table there");
      if (c == '=') found = i;
    }
    if (found != end) lines[found] = entry;
    else lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), entry);
    for (size_t i = 0; i < lines.size(); i++) {
      if (i) out += '\n';
      out += lines[i];
    }
    if (!text.empty() && text.back() == '\n') out += '\n';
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
