// Recursive-descent JSON reader with one cursor. Values are built in place
// in the caller's tree; the first error stops the read and is reported with
// the line it was found on (1 + the line feeds before it). Numbers are read
// in the C locale and must be finite; \u escapes need four hexadecimal
// digits, surrogate pairs combine, and a lone surrogate half becomes U+FFFD.
#include "launcher/kxl_json.h"

#include <cmath>
#include <cstring>

#include "platform/plat_number.h"

namespace kxl {

Json::Json() = default;
Json::Json(const Json&) = default;
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

const Json kNull;

// Scans from the front, so a later duplicate can be reached only by walking `object` itself. The
// pointer leads into that vector and is good only until the tree changes.
const Json* Json::get(std::string_view key) const {
  if (kind != Object) return nullptr;
  for (const auto& m : object)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Chained lookups work because kNull is itself not an object: with no member "a", root["a"]["b"]
// asks kNull for "b", get() answers null, and kNull comes back again.
const Json& Json::operator[](std::string_view key) const {
  const Json* v = get(key);
  return v ? *v : kNull;
}

const Json& Json::at(size_t index) const {
  if (kind != Array || index >= array.size()) return kNull;
  return array[index];
}

namespace {

struct Reader {
  const char* begin;
  const char* end;
  const char* p;
  const char* error_at = nullptr;
  const char* error = nullptr;

  // Returns false so that callers can write `return fail(...)`. They all stop at once, which keeps
  // a later error from overwriting the first.
  bool fail(const char* where, const char* message) {
    error_at = where;
    error = message;
    return false;
  }

  void skip_blank() {
    while (p < end) {
      char c = *p;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p;
      } else if (c == '/' && end - p >= 2 && p[1] == '/') {
        const void* lf = std::memchr(p, '\n', size_t(end - p));
        p = lf ? static_cast<const char*>(lf) : end;
      } else if (c == '/' && end - p >= 2 && p[1] == '*') {
        const char* q = p + 2;
        while (q < end && !(*q == '*' && q + 1 < end && q[1] == '/')) ++q;
        p = q < end ? q + 2 : end;
      } else {
        return;
      }
    }
  }

  // On a mismatch the cursor stays put, so value() can try one word after another. The length test
  // comes first to keep memcmp inside the text.
  bool literal(const char* word) {
    size_t n = std::strlen(word);
    if (size_t(end - p) < n || std::memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }

  // Four hexadecimal digits at `at` (inside the text) into *out.
  bool hex4(const char* at, unsigned* out) const {
    if (end - at < 4) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(at[i]);
      if (d < 0) return false;
      v = v << 4 | unsigned(d);
    }
    *out = v;
    return true;
  }

  // The lead byte carries the top bits and each further byte six more. U+20AC takes the third
  // branch: 0xE0|2, 0x80|2, 0x80|0x2C, which is E2 82 AC.
  static void put_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | cp >> 6);
      s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += char(0xE0 | cp >> 12);
      s += char(0x80 | (cp >> 6 & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | cp >> 18);
      s += char(0x80 | (cp >> 12 & 0x3F));
      s += char(0x80 | (cp >> 6 & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
  }

  // At the opening quote.
  bool string(std::string& s) {
    // Appends to `s` without clearing it, so the caller must pass an empty string. The opening
    // quote is remembered because an unterminated string is reported where it began, not at the
    // end of the text.
    const char* open = p++;
    for (;;) {
      const char* run = p;
      while (p < end && *p != '"' && *p != '\\') ++p;
      s.append(run, size_t(p - run));
      if (p >= end) return fail(open, "unterminated string");
      if (*p == '"') {
        ++p;
        return true;
      }
      const char* esc = p++;
      if (p >= end) return fail(open, "unterminated string");
      char c = *p++;
      switch (c) {
        case 't': s += '\t'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'u': {
          unsigned cu;
          if (!hex4(p, &cu)) return fail(esc, "bad escape");
          p += 4;
          unsigned cp = cu;
          if (cu >= 0xD800 && cu <= 0xDBFF) {
            unsigned lo;
            // The cursor is behind the first four digits here, so a second half needs six more
            // bytes. If they are not a low half they are left unread, and the loop takes them as
            // ordinary text or as an escape of their own.
            if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex4(p + 2, &lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
              // Each half gives ten bits: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cu - 0xD800) << 10) + (lo - 0xDC00);
              p += 6;
            } else {
              cp = 0xFFFD;
            }
          } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
            cp = 0xFFFD;
          }
          put_utf8(s, cp);
          break;
        }
        default: s += c; break;  // \" \\ \/ and any other letter stand for themselves
      }
    }
  }

  // Expects `v` to be a fresh null value and the cursor to be past any blanks; "null" therefore
  // only moves the cursor. `depth` counts the containers already open around this value.
  bool value(Json& v, int depth) {
    if (p >= end) return fail(p, "unexpected end");
    char c = *p;
    if (c == '{' || c == '[') {
      // The outermost container arrives with depth 0, so 256 nested ones are read and the 257th
      // fails.
      if (depth >= kJsonMaxDepth) return fail(p, "too deeply nested");
      return c == '{' ? object(v, depth + 1) : array(v, depth + 1);
    }
    if (c == '"') {
      v.kind = Json::String;
      return string(v.string);
    }
    if (literal("true") || literal("false")) {
      v.kind = Json::Boolean;
      v.boolean = c == 't';
      return true;
    }
    if (literal("null")) return true;
    // The text is a std::string, so the number read stops at its terminator.
    char* stop = nullptr;
    double d = plat_strtod_c(p, &stop);
    if (stop == p) return fail(p, "unexpected character");
    if (!std::isfinite(d)) return fail(p, "bad number");
    v.kind = Json::Number;
    v.number = d;
    // Moved only after both checks, so that a number error points at the number's first character.
    p = stop;
    return true;
  }

  bool object(Json& v, int depth) {
    v.kind = Json::Object;
    ++p;
    skip_blank();
    if (p < end && *p == '}') {
      ++p;
      return true;
    }
    for (;;) {
      skip_blank();
      // Also reached after a comma, so {"a":1,} fails here at the closing brace.
      if (p >= end || *p != '"') return fail(p, "expected string");
      v.object.emplace_back();
      // The reference holds while the member is read, since nested reads grow only vectors inside
      // this member. The next round appends again and takes a new reference.
      auto& member = v.object.back();
      if (!string(member.first)) return false;
      skip_blank();
      if (p >= end || *p != ':') return fail(p, "expected ':'");
      ++p;
      skip_blank();
      if (!value(member.second, depth)) return false;
      skip_blank();
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      if (p < end && *p == '}') {
        ++p;
        return true;
      }
      return fail(p, "expected ',' or '}'");
    }
  }

  bool array(Json& v, int depth) {
    v.kind = Json::Array;
    ++p;
    skip_blank();
    if (p < end && *p == ']') {
      ++p;
      return true;
    }
    for (;;) {
      skip_blank();
      v.array.emplace_back();
      if (!value(v.array.back(), depth)) return false;
      skip_blank();
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      if (p < end && *p == ']') {
        ++p;
        return true;
      }
      return fail(p, "expected ',' or ']'");
    }
  }
};

}  // namespace

bool parse_json(const std::string& text, Json* out, std::string* error) {
  *out = Json();
  Reader r{text.data(), text.data() + text.size(), text.data()};
  r.skip_blank();
  // Empty or all-blank text fails in here with "unexpected end"; the root may be any kind of
  // value, not just an object.
  bool ok = r.value(*out, 0);
  if (ok) {
    r.skip_blank();
    if (r.p < r.end) ok = r.fail(r.p, "trailing characters");
  }
  if (!ok && error) {
    long line = 1;
    for (const char* q = r.begin; q < r.error_at; ++q) line += *q == '\n';
    *error = "line " + std::to_string(line) + ": " + r.error;
  }
  return ok;
}

}  // namespace kxl
