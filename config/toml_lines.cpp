// Line-level TOML reading for the in-place writers (see toml_lines.h).
#include "config/toml_lines.h"

#include <cstring>

#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// No configuration file of ours comes near this; a larger one is not the
// author's settings, and nothing is edited in it.
constexpr size_t k_max_edited_bytes = 16u << 20;

// A carriage return does not count as blank, so the line tests below expect lines that
// toml_lines_split has already stripped.
bool blank(char c) { return c == ' ' || c == '\t'; }

// Returns s.size() when only blanks remain, so callers compare the result with the size before
// they index the line.
size_t skip_blanks(const std::string& s, size_t i = 0) {
  while (i < s.size() && blank(s[i])) i++;
  return i;
}

}  // namespace

// `exists` turns true only once the bytes are in `text`, so after a false return it does not tell
// whether the file is there.
bool toml_lines_read(const fs::path& file, std::string* text, bool* exists, bool* crlf, std::string* why) {
  text->clear();
  if (exists) *exists = false;
  if (crlf) *crlf = false;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  // status() can set `ec` for a missing path too, so this test must come before the one on `ec`,
  // or a missing file would count as a failure.
  if (st.type() == fs::file_type::not_found) return true;
  if (ec || !fs::is_regular_file(st)) {
    if (why) *why = file.string() + " is not a readable file";
    return false;
  }
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(file.string().c_str(), &data, &len, k_max_edited_bytes, err, sizeof err) != 0) {
    if (why) *why = err;
    return false;
  }
  text->assign(static_cast<const char*>(data), len);
  plat_file_free(data);
  if (exists) *exists = true;
  // One CR LF anywhere is enough, so a text with mixed line ends counts as CR LF.
  if (crlf) *crlf = text->find("\r\n") != std::string::npos;
  return true;
}

// A final line end adds no empty line: "a\r\nb\n" and "a\nb" both give {"a", "b"}, while "a\n\n"
// gives {"a", ""}. Whether the text ended with a line end is lost here, so the caller has to pass
// it to toml_lines_join as `final_eol`.
std::vector<std::string> toml_lines_split(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string toml_lines_join(const std::vector<std::string>& lines, const char* eol, bool final_eol) {
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out += eol;
    out += lines[i];
  }
  if (final_eol && !lines.empty()) out += eol;
  return out;
}

bool toml_line_is_header(const std::string& line) {
  const size_t i = skip_blanks(line);
  return i < line.size() && line[i] == '[';
}

std::string toml_line_header_name(const std::string& line) {
  if (!toml_line_is_header(line)) return {};
  const size_t open = line.find('[');
  const size_t close = line.find(']', open);
  if (close == std::string::npos) return "[";
  size_t b = open + 1, e = close;
  while (b < e && blank(line[b])) b++;
  while (e > b && blank(line[e - 1])) e--;
  // The search stops at the first ']', so "[ video ]" gives "video" and "[[pads]]" gives "[pads",
  // which no plain table name equals.
  return line.substr(b, e - b);
}

bool toml_line_header_named(const std::string& line, const char* name) {
  return toml_line_is_header(line) && toml_line_header_name(line) == name;
}

bool toml_line_empty(const std::string& line) { return skip_blanks(line) == line.size(); }

bool toml_line_is_comment(const std::string& line) {
  const size_t i = skip_blanks(line);
  return i < line.size() && line[i] == '#';
}

// A result other than 0 is no match by itself, because a longer key with the same beginning passes
// too: key "rewind" on "rewind_pad = 1" returns '_'. Callers must test for '=' or '.'.
char toml_line_after_key(const std::string& line, const char* key) {
  const size_t n = std::strlen(key);
  const size_t i = skip_blanks(line);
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

size_t toml_line_value_end(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return std::string::npos;
  size_t i = skip_blanks(line, eq + 1);
  if (i == line.size()) return std::string::npos;
  const char c = line[i];
  // These forms can go on over further lines. Without this test the bare scan below would take a
  // lone '[' as a complete value.
  if (c == '[' || c == '{' || line.compare(i, 3, "\"\"\"") == 0 || line.compare(i, 3, "'''") == 0)
    return std::string::npos;
  if (c == '"') {
    for (i++; i < line.size() && line[i] != '"'; i++)
      if (line[i] == '\\') i++;
    // An unclosed string ends here, also one whose last character is a backslash, where the skip
    // carries `i` past size().
    if (i >= line.size()) return std::string::npos;
    i++;
  } else if (c == '\'') {
    i = line.find('\'', i + 1);
    if (i == std::string::npos) return std::string::npos;
    i++;
  } else {
    while (i < line.size() && !blank(line[i]) && line[i] != '#') i++;
  }
  // For "volume = 80 # loud" the value starts at 9, `i` stops at 11 and `rest` is 12, the '#', so
  // 11 is returned. A second word after the value, as in "80 90", gives npos.
  const size_t rest = skip_blanks(line, i);
  return rest == line.size() || line[rest] == '#' ? i : std::string::npos;
}

}  // namespace KelvaneV4
