// The BMFont text reader (see kxl_bitmap_font.h). Each line gets a space in
// front before it is looked at, so the first key after the tag is found
// like every other key (" K=" with its space), and so is the tag itself.
#include "launcher/kxl_bitmap_font.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <string>

#include "platform/plat_file.h"
#include "platform/plat_number.h"

namespace kxl {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The value of `key` on a spaced line: after the first " key=", up to the
// closing quote when it opens with one, else up to the next space. Absent:
// empty.
std::string_view value_of(std::string_view line, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle.append(1, ' ').append(key).append(1, '=');
  const size_t at = line.find(needle);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + needle.size());
  if (!rest.empty() && rest[0] == '"') {
    rest.remove_prefix(1);
    return rest.substr(0, rest.find('"'));
  }
  return rest.substr(0, rest.find(' '));
}

// The longest numeric prefix, after blanks, in the "C" locale; only a
// finite float counts.
bool read_number(std::string_view text, float* out) {
  const std::string s(text);
  char* end = nullptr;
  const double v = plat_strtod_c(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) return false;
  *out = float(v);
  return true;
}

// An unsigned base-10 code: blanks, an optional "+", digits (the longest
// run); a sign that would wrap ("-1") or a value past 32 bits does not read.
bool read_code(std::string_view text, uint32_t* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t v = 0;
  const size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  if (i == first) return false;
  *out = uint32_t(v);
  return true;
}

// One spaced line; false when a number it needs does not read.
bool read_line(std::string_view line, BitmapFont* font, std::string* page) {
  if (starts_with(line, " info")) {
    const std::string_view v = value_of(line, "size");
    float size = 0;
    if (!v.empty() && !read_number(v, &size)) return false;
    font->size = std::fabs(size);
    return true;
  }
  if (starts_with(line, " common"))
    return read_number(value_of(line, "lineHeight"), &font->line_height) &&
           read_number(value_of(line, "base"), &font->base);
  if (starts_with(line, " page")) {
    if (page) *page = std::string(value_of(line, "file"));
    return true;
  }
  if (!starts_with(line, " char ")) return true;
  BitmapFont::Glyph g;
  uint32_t code = 0;
  if (!read_number(value_of(line, "x"), &g.x) || !read_number(value_of(line, "y"), &g.y) ||
      !read_number(value_of(line, "width"), &g.width) || !read_number(value_of(line, "height"), &g.height) ||
      !read_number(value_of(line, "xoffset"), &g.xoffset) || !read_number(value_of(line, "yoffset"), &g.yoffset) ||
      !read_number(value_of(line, "xadvance"), &g.xadvance) || !read_code(value_of(line, "id"), &code))
    return false;
  auto it = font->glyphs.find(code);
  if (it != font->glyphs.end())
    it->second = g;
  else if (font->glyphs.size() < kFntMaxGlyphs)
    font->glyphs.emplace(code, g);
  return true;
}

}  // namespace

bool parse_fnt_text(std::string_view text, BitmapFont* font, std::string* page) {
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    line.assign(1, ' ').append(raw);
    if (!read_line(line, font, page)) return false;
    start = end + 1;
  }
  return !font->glyphs.empty();
}

bool parse_fnt(const std::string& path, BitmapFont* font, std::string* page) {
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path.c_str(), &data, &len, kFntMaxBytes, nullptr, 0) != 0) return false;
  const bool ok = parse_fnt_text(std::string_view(static_cast<const char*>(data), len), font, page);
  plat_file_free(data);
  return ok;
}

}  // namespace kxl
