// Kind-2 replacement names: the key a file name states, the rules every key
// meets, the canonical name that writes a key back, and the small text
// readers that names and config.yaml share. Pure functions, any thread.
//
// A name is "<kind>-[ST]<format>-<hash>[-<palette hash>]-<w>x<h>-<x>-<y>-
// <w>x<h>[-P<first>-<last>]": 7 fields for C16, 10 for P4 and P8. Names that
// differ only in hexadecimal case, leading zeros or extension give the same
// key, and the canonical name of a valid key parses back to that key.
#include <cstdio>

#include "textures/kind2_texture_pack_internal.h"

namespace {

constexpr size_t kMaxNameBytes = 192;  // a file name the reader takes
constexpr size_t kStemBuffer = 192;    // canonical names are at most 191 characters

// Counts texels in one 16-bit VRAM word. A format outside the three would count as 1, so
// kind2_valid_key rejects such formats before it calls this.
uint32_t texels_per_word(uint8_t format) { return format == KIND2_P4 ? 4 : format == KIND2_P8 ? 2 : 1; }

// Returns what snprintf returns: the length the whole name needs, without its terminator, even
// when the buffer was too small. Callers must compare that with the size to notice a cut name. The
// key is not checked here, so they validate it first.
int format_into(const Kind2TextureKey& k, char* buf, size_t size) {
  const char* kind = k.kind == KIND2_TEXPAGE ? "texpage" : "texupload";
  const char* st = k.semi_transparent ? "ST" : "";
  if (k.format == KIND2_C16)
    return std::snprintf(buf, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, "C16",
                         static_cast<unsigned long long>(k.hash), unsigned(k.source_width), unsigned(k.source_height),
                         unsigned(k.offset_x), unsigned(k.offset_y), unsigned(k.width), unsigned(k.height));
  return std::snprintf(buf, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                       k.format == KIND2_P4 ? "P4" : "P8", static_cast<unsigned long long>(k.hash),
                       static_cast<unsigned long long>(k.palette_hash), unsigned(k.source_width),
                       unsigned(k.source_height), unsigned(k.offset_x), unsigned(k.offset_y), unsigned(k.width),
                       unsigned(k.height), unsigned(k.palette_min), unsigned(k.palette_max));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The limit is tested after each digit, so v is at most max before the next multiplication and
// cannot wrap 64 bits. With a limit of 65535, "65536" reaches 6553, then 65536, and fails. out
// changes only on success.
template <typename T>
bool decimal(std::string_view text, T& out, uint64_t max) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    if (v > max) return false;
  }
  out = T(v);
  return true;
}

// Names need all 16 digits, while kind2_hex_number alone also takes shorter text or extra leading
// zeros.
bool hash_field(std::string_view text, uint64_t& out) { return text.size() == 16 && kind2_hex_number(text, out); }

// "P<n>" or "<n>", n at most 255.
bool palette_index(std::string_view text, bool prefixed, uint8_t& out) {
  // Only the first index carries the letter: "P0-15" arrives split at the dash as "P0" and "15".
  if (prefixed) {
    if (text.empty() || text[0] != 'P') return false;
    text.remove_prefix(1);
  }
  // Read into 16 bits so that 256 is still seen as 256 and refused, not narrowed to 0.
  uint16_t v;
  if (!kind2_decimal_number(text, v) || v > 255) return false;
  out = uint8_t(v);
  return true;
}

}  // namespace

// Source width counts VRAM words, while offset_x and width count texels; heights are rows in both.
// A P4 source 64 words wide therefore holds 64 * 4 = 256 texels.
bool kind2_valid_key(const Kind2TextureKey& k) {
  if (k.kind > 1 || k.format > 2 || k.semi_transparent > 1) return false;
  if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
  if (k.width == 0 || k.height == 0) return false;
  const uint32_t t = texels_per_word(k.format);
  // A region must start and end on whole words, because matching divides both values by t to get a
  // VRAM rectangle to hash.
  if (k.format != KIND2_C16 && (k.offset_x % t != 0 || k.width % t != 0)) return false;
  // Summed in 32 bits, as two 16-bit fields could wrap and seem to fit.
  if (uint32_t(k.offset_x) + k.width > uint32_t(k.source_width) * t) return false;
  if (uint32_t(k.offset_y) + k.height > k.source_height) return false;
  // A texpage source is always the full 256x256 texel page, which is 64 words wide in P4, 128 in
  // P8 and 256 in C16.
  if (k.kind == KIND2_TEXPAGE &&
      (k.source_height != 256 || k.source_width != 256 / t || uint32_t(k.offset_y) + k.height > 256 ||
       uint32_t(k.offset_x) + k.width > 256))
    return false;
  // The C16 name has no palette fields, so nonzero values here would be lost when the name is
  // parsed back.
  if (k.format == KIND2_C16) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
  if (k.palette_min > k.palette_max) return false;
  return k.format != KIND2_P4 || k.palette_max <= 15;
}

std::string kind2_stem(const Kind2TextureKey& key) {
  if (!kind2_valid_key(key)) return std::string();
  char buf[kStemBuffer];
  int n = format_into(key, buf, sizeof buf);
  // A length equal to the buffer size already means a cut name, since the terminator needs a byte.
  if (n < 0 || size_t(n) >= sizeof buf) return std::string();
  return std::string(buf, size_t(n));
}

// Returns 1 only when the whole name fits. After a 0 for lack of room, buf holds a shortened name
// that must not be used.
int kind2_format_name(const Kind2TextureKey* key, char* buf, size_t size) {
  if (!key || !buf || size == 0 || !kind2_valid_key(*key)) return 0;
  int n = format_into(*key, buf, size);
  return n >= 0 && size_t(n) < size ? 1 : 0;
}

bool kind2_parse_name_text(std::string_view name, Kind2TextureKey* out) {
  if (!out || name.size() > kMaxNameBytes || name.find_first_of("/\\") != std::string_view::npos) return false;
  size_t dot = name.find('.');
  // A name without a dot is read as a bare stem, the form kind2_stem writes.
  if (dot != std::string_view::npos) {
    if (!kind2_image_extension(name)) return false;
    name = name.substr(0, dot);
  }
  std::string_view f[10];
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t dash = name.find('-', start);
    // Tested before the store, so an eleventh field cannot write past f. Empty fields are kept,
    // and the readers below refuse them.
    if (count == 10) return false;
    f[count++] = name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 7 && count != 10) return false;

  Kind2TextureKey k{};
  if (f[0] == "texupload")
    k.kind = KIND2_TEXUPLOAD;
  else if (f[0] == "texpage")
    k.kind = KIND2_TEXPAGE;
  else
    return false;
  std::string_view mode = f[1];
  if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
    k.semi_transparent = 1;
    mode.remove_prefix(2);
  }
  // Field count and format must agree: seven fields go only with C16, ten only with P4 or P8.
  if (count == 7) {
    if (mode != "C16") return false;
    k.format = KIND2_C16;
  } else if (mode == "P4") {
    k.format = KIND2_P4;
  } else if (mode == "P8") {
    k.format = KIND2_P8;
  } else {
    return false;
  }
  if (!hash_field(f[2], k.hash)) return false;
  // The palette hash shifts what follows by one, so the source size is field 3 for C16 and field 4
  // otherwise.
  size_t at = 3;
  if (count == 10 && !hash_field(f[at++], k.palette_hash)) return false;
  if (!kind2_dimensions(f[at++], k.source_width, k.source_height)) return false;
  if (!kind2_decimal_number(f[at++], k.offset_x)) return false;
  if (!kind2_decimal_number(f[at++], k.offset_y)) return false;
  if (!kind2_dimensions(f[at++], k.width, k.height)) return false;
  if (count == 10 && (!palette_index(f[8], true, k.palette_min) || !palette_index(f[9], false, k.palette_max)))
    return false;
  // The readers above check each field alone; rules that tie fields together are applied here,
  // before out is touched.
  if (!kind2_valid_key(k)) return false;
  *out = k;
  return true;
}

int kind2_parse_name(const char* name, Kind2TextureKey* out) {
  return name && kind2_parse_name_text(name, out) ? 1 : 0;
}

bool kind2_hex_number(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_hex(c)) return false;
  size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) {
    out = 0;
    return true;
  }
  // Only digits after the leading zeros count, and 16 of them fill 64 bits exactly.
  if (text.size() - first > 16) return false;
  uint64_t v = 0;
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
  for (char c : text.substr(first))
    v = v << 4 | uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  out = v;
  return true;
}

bool kind2_decimal_number(std::string_view text, uint32_t& out) { return decimal(text, out, UINT32_MAX); }
bool kind2_decimal_number(std::string_view text, uint16_t& out) { return decimal(text, out, UINT16_MAX); }

bool kind2_dimensions(std::string_view text, uint16_t& width, uint16_t& height) {
  // Splits at the first 'x'; a second one, as in "64x32x1", stays in the height text and fails
  // there.
  size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  uint16_t w, h;
  if (!kind2_decimal_number(text.substr(0, x), w) || !kind2_decimal_number(text.substr(x + 1), h)) return false;
  if (w == 0 || h == 0) return false;
  width = w;
  height = h;
  return true;
}

// The result is a view into the caller's text and lives only as long as that does.
std::string_view kind2_trim(std::string_view text) {
  const char* blank = " \t\r\n";
  size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::string_view kind2_unquote(std::string_view text) {
  std::string_view t = kind2_trim(text);
  // Quoted text is returned untouched, with inner blanks and " #" kept. The size test stops a lone
  // quote from serving as both ends.
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    return t.substr(1, t.size() - 2);
  // A '#' starts a comment only after a space: "a #1" gives "a", but "a#1" stays whole.
  size_t comment = t.find(" #");
  if (comment != std::string_view::npos) t = t.substr(0, comment);
  return kind2_trim(t);
}

bool kind2_image_extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return false;
  size_t dot = name.rfind('.');
  // A dot in first place leaves no stem, so ".png" is refused.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot);
  // The dot is counted, so ".jpeg" just fits; this also keeps the copy inside lower.
  if (ext.size() > 5) return false;
  char lower[6] = {};
  for (size_t i = 0; i < ext.size(); ++i) lower[i] = ext[i] >= 'A' && ext[i] <= 'Z' ? char(ext[i] + 32) : ext[i];
  std::string_view l(lower, ext.size());
  return l == ".png" || l == ".jpg" || l == ".jpeg" || l == ".webp";
}
