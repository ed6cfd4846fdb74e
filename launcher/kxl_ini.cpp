// The INI document: parsing into lines, the lookups, set() and writing
// back. See kxl_ini.h for the line kinds and what survives a round trip.
#include "launcher/kxl_ini.h"

#include <climits>
#include <cstdint>

#include "platform/plat_file.h"

namespace kxl {
namespace {

// Turns INI text into an ordered list of typed lines and back. parse() settles each line's kind
// once, and every later step relies on that: a header is marked by its flag, a key line by a
// non-empty key, and the rest is carried by its raw text alone. Key reads go through find(), which
// scans the whole list, so sections that repeat a name act as one. text() rebuilds headers and
// keys from their parts, so set() changes only a value or adds lines.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool is_key_or_header(const IniDoc::Line& l) { return l.is_section || !l.key.empty(); }

}  // namespace

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void IniDoc::parse(std::string_view text) {
  lines.clear();
  // Lines above the first header belong to the section with the empty name.
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view raw = text.substr(pos, end - pos);
    // Stepping past the newline means a final "\n" adds no extra line: "a\nb\n" gives two lines,
    // and "a\n\n" gives "a" and an empty one.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    Line line;
    line.raw = std::string(raw);
    std::string t = trim(raw);
    // A lone "[" fails the test on its last character, so the shortest header is "[]" and size() -
    // 2 cannot wrap below zero.
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      current = trim(std::string_view(t).substr(1, t.size() - 2));
      line.section = current;
      line.is_section = true;
    } else {
      line.section = current;
      size_t eq = t.find('=');
      if (!t.empty() && t.front() != '#' && t.front() != ';' && eq != std::string::npos) {
        std::string key = trim(std::string_view(t).substr(0, eq));
        // Text such as "= 5" has no key. It stays a plain line, since an empty key is what marks a
        // line as not a key line.
        if (!key.empty()) {
          line.key = std::move(key);
          line.value = trim(std::string_view(t).substr(eq + 1));
        }
      }
    }
    lines.push_back(std::move(line));
  }
}

bool IniDoc::load(const std::string& path) {
  lines.clear();
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path.c_str(), &data, &len, 0, nullptr, 0) != 0) return false;
  // The view only borrows the buffer. parse() copies each line into strings, so the buffer can be
  // freed right after.
  parse(std::string_view(static_cast<const char*>(data), len));
  plat_file_free(data);
  return true;
}

bool IniDoc::save(const std::string& path, std::string* error) const {
  const std::string body = text();
  char err[512];
  if (plat_file_replace_atomic(path.c_str(), body.data(), body.size(), err, sizeof err) != 0) {
    if (error) *error = err;
    return false;
  }
  return true;
}

std::string IniDoc::text() const {
  std::string out;
  for (const Line& l : lines) {
    if (l.is_section)
      out.append("[").append(l.section).append("]");
    else if (!l.key.empty())
      out.append(l.key).append(" = ").append(l.value);
    else
      out.append(l.raw);
    out.push_back('\n');
  }
  return out;
}

// The result points into `lines`, so it is valid only until the vector next changes, for example
// by an insert in set().
const IniDoc::Line* IniDoc::find(std::string_view section, std::string_view key) const {
  for (const Line& l : lines)
    if (!l.key.empty() && iequals(l.section, section) && iequals(l.key, key)) return &l;
  return nullptr;
}

bool IniDoc::has(std::string_view section, std::string_view key) const { return find(section, key) != nullptr; }

std::string IniDoc::get(std::string_view section, std::string_view key, std::string_view fallback) const {
  const Line* l = find(section, key);
  return l ? l->value : std::string(fallback);
}

int IniDoc::get_int(std::string_view section, std::string_view key, int fallback) const {
  const Line* l = find(section, key);
  if (!l || l->value.empty()) return fallback;
  const std::string& v = l->value;
  size_t i = 0;
  while (i < v.size() && is_space(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i == v.size()) return fallback;
  // Accumulate with a ceiling just past the 32-bit range, so long digit runs
  // clamp instead of overflowing.
  int64_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return fallback;
    // Once n passes the ceiling it stops growing, but the loop still checks the remaining
    // characters. "99999999999" stops at 9999999999 and clamps to INT_MAX, while "99999999999x"
    // gives the fallback.
    if (n <= int64_t(INT_MAX) + 1) n = n * 10 + (v[i] - '0');
  }
  if (negative) return n > int64_t(INT_MAX) ? INT_MIN : int(-n);
  return n > INT_MAX ? INT_MAX : int(n);
}

bool IniDoc::has_section(std::string_view section) const {
  for (const Line& l : lines)
    if (l.is_section && iequals(l.section, section)) return true;
  return false;
}

std::vector<std::string> IniDoc::sections() const {
  std::vector<std::string> out;
  for (const Line& l : lines)
    if (l.is_section) out.push_back(l.section);
  return out;
}

void IniDoc::set(std::string_view section, std::string_view key, std::string_view value) {
  for (Line& l : lines) {
    if (!l.key.empty() && iequals(l.section, section) && iequals(l.key, key)) {
      l.value = std::string(value);
      return;
    }
  }
  Line entry;
  entry.section = std::string(section);
  entry.key = std::string(key);
  entry.value = std::string(value);

  // Searching from the end puts the new key right below the section's last key or header, so
  // comments and blank lines that trail the section stay after it.
  for (size_t i = lines.size(); i-- > 0;) {
    if (is_key_or_header(lines[i]) && iequals(lines[i].section, section)) {
      lines.insert(lines.begin() + ptrdiff_t(i) + 1, std::move(entry));
      return;
    }
  }
  // A new section. The blank-line test reads the stored raw text, so a last
  // line that set() made (raw empty) counts as blank.
  if (!lines.empty() && !trim(lines.back().raw).empty()) {
    Line blank;
    // The separator carries the previous section's name, as parse() would assign it to a line
    // above the new header.
    blank.section = lines.back().section;
    lines.push_back(std::move(blank));
  }
  Line header;
  header.section = std::string(section);
  header.is_section = true;
  lines.push_back(std::move(header));
  lines.push_back(std::move(entry));
}

}  // namespace kxl
