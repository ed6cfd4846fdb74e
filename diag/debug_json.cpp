// The request readers every debug command uses, and the string escaper of
// its replies. Requests are one JSON object per line; the readers look only
// at the object's own keys (never inside a string or a nested value), decode
// string escapes, and accept numbers the way tools write addresses: plain
// integers, "0x" hexadecimal and 0-prefixed octal, bare or quoted. Numbers
// saturate instead of wrapping. Nothing here allocates, recurses or reads
// past the text's end, whatever the text holds.
#include <climits>
#include <cstdio>
#include <cstring>

#include "diag/debug_json.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded text going into a caller's buffer: pieces (a byte, or one escape's
// UTF-8) go in whole or, once one does not fit, nothing more does; `full`
// keeps counting so the caller learns the whole length.
struct Sink {
  char* out;
  size_t cap;
  size_t n = 0, full = 0;
  bool cut = false;
  void put(const char* t, size_t k) {
    full += k;
    if (cut || !out) return;
    if (n + k < cap) {
      std::memcpy(out + n, t, k);
      n += k;
    } else {
      cut = true;
    }
  }
  void put_code_point(uint32_t cp) {
    char t[4];
    size_t k;
    if (cp < 0x80) {
      t[0] = char(cp);
      k = 1;
    } else if (cp < 0x800) {
      t[0] = char(0xC0 | (cp >> 6));
      t[1] = char(0x80 | (cp & 0x3F));
      k = 2;
    } else if (cp < 0x10000) {
      t[0] = char(0xE0 | (cp >> 12));
      t[1] = char(0x80 | ((cp >> 6) & 0x3F));
      t[2] = char(0x80 | (cp & 0x3F));
      k = 3;
    } else {
      t[0] = char(0xF0 | (cp >> 18));
      t[1] = char(0x80 | ((cp >> 12) & 0x3F));
      t[2] = char(0x80 | ((cp >> 6) & 0x3F));
      t[3] = char(0x80 | (cp & 0x3F));
      k = 4;
    }
    put(t, k);
  }
};

// Four hexadecimal digits at p, or -1.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Decodes the string that starts after the opening quote at p into out
// (at most cap - 1 bytes, terminated when cap > 0). *full receives the
// decoded length of the whole string. Returns the position after the
// closing quote (or the end of the text when it is missing).
const char* decode_string(const char* p, char* out, size_t cap, size_t* full) {
  Sink s{out, cap};
  while (*p && *p != '"') {
    if (*p != '\\') {
      s.put(p++, 1);  // bytes of 128 and above stay as they are (UTF-8 passes through)
      continue;
    }
    char e = p[1];
    if (!e) break;
    p += 2;
    uint32_t cp;
    switch (e) {
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u': {
        int v = hex4(p);
        if (v < 0) {
          cp = 'u';  // not an escape after all: keep the letter
          break;
        }
        p += 4;
        cp = uint32_t(v);
        if (cp >= 0xD800 && cp < 0xDC00 && p[0] == '\\' && p[1] == 'u') {
          int lo = hex4(p + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + uint32_t(lo - 0xDC00);
            p += 6;
          }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
        break;
      }
      default: cp = uint8_t(e); break;  // \" \\ \/ and anything else stand for themselves
    }
    s.put_code_point(cp);
  }
  if (out && cap) out[s.n] = 0;
  *full = s.full;
  return *p == '"' ? p + 1 : p;
}

// Steps over one value of any kind starting at p (blanks skipped already).
// Nested objects and arrays are passed by counting brackets, strings by
// their quotes, so the walk is flat and bounded by the text.
const char* skip_value(const char* p) {
  int depth = 0;
  while (*p) {
    char c = *p;
    if (c == '"') {
      ++p;
      while (*p && *p != '"') p += (p[0] == '\\' && p[1]) ? 2 : 1;
      if (*p) ++p;
      if (depth == 0) return p;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++p;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return p;  // the end of the enclosing object
      ++p;
      if (--depth == 0) return p;
    } else if (depth == 0 && (c == ',' || is_blank(c))) {
      return p;
    } else {
      ++p;
    }
  }
  return p;
}

// The value of the object's own key `key`: its first character (blanks
// skipped), or null when the text is not an object or has no such key. The
// first occurrence wins.
const char* find_key(const char* text, const char* key) {
  if (!text || !key) return nullptr;
  const char* p = skip_blanks(text);
  if (*p != '{') return nullptr;
  p = skip_blanks(p + 1);
  char name[128];
  while (*p == '"') {
    size_t full = 0;
    p = decode_string(p + 1, name, sizeof name, &full);
    p = skip_blanks(p);
    if (*p != ':') return nullptr;
    p = skip_blanks(p + 1);
    if (full < sizeof name && std::strlen(name) == full && std::strcmp(name, key) == 0) return p;
    p = skip_blanks(skip_value(p));
    if (*p != ',') return nullptr;
    p = skip_blanks(p + 1);
  }
  return nullptr;
}

// A C-notation integer at p (sign, then 0x hexadecimal, 0 octal or decimal),
// saturated to the 64-bit range; false when no digit follows.
bool parse_c_integer(const char* p, long long* out) {
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  const unsigned long long lim = neg ? 1ull + LLONG_MAX : 0ull + LLONG_MAX;
  unsigned long long v = 0;
  bool any = false;
  for (;; ++p) {
    int d = hex_digit(*p);
    if (d < 0 || unsigned(d) >= base) break;
    any = true;
    v = v > (lim - unsigned(d)) / base ? lim : v * base + unsigned(d);
  }
  if (!any) return false;
  *out = !neg ? (long long)v : v == lim ? LLONG_MIN : -(long long)v;
  return true;
}

}  // namespace

int json_get_int(const char* text, const char* key, int def) {
  const char* p = find_key(text, key);
  if (!p) return def;
  if (*p == '"') p = skip_blanks(p + 1);
  if (!((*p >= '0' && *p <= '9') || *p == '-')) return def;
  long long v = 0;
  if (!parse_c_integer(p, &v)) return def;
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

const char* json_get_str_n(const char* text, const char* key, char* out, size_t out_size, size_t* full_len) {
  const char* p = find_key(text, key);
  if (full_len) *full_len = 0;
  if (!p) return nullptr;
  if (!out || !out_size) return out;
  size_t full = 0;
  if (*p == '"') {
    decode_string(p + 1, out, out_size, &full);
  } else if (*p == 0 || *p == ',' || *p == '}') {
    out[0] = 0;
  } else {
    // A bare token: up to a brace, a blank, a comma or the end.
    bool digits = true;
    while (p[full] && p[full] != '}' && p[full] != ',' && p[full] != ']' && !is_blank(p[full])) {
      if (p[full] < '0' || p[full] > '9') digits = false;
      ++full;
    }
    if (digits && full) {
      // A JSON number made of digits reads as its hexadecimal text, so an
      // address given as a number works with hex_to_u32.
      unsigned long long v = 0;
      for (size_t i = 0; i < full; ++i) {
        unsigned d = unsigned(p[i] - '0');
        v = v > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : v * 10 + d;
      }
      int n = std::snprintf(out, out_size, "0x%llX", v);
      full = n < 0 ? 0 : size_t(n);
    } else {
      size_t k = full < out_size - 1 ? full : out_size - 1;
      std::memcpy(out, p, k);
      out[k] = 0;
    }
  }
  if (full_len) *full_len = full;
  return out;
}

const char* json_get_str(const char* text, const char* key, char* out, size_t out_size) {
  return json_get_str_n(text, key, out, out_size, nullptr);
}

void json_escape_string(char* out, size_t out_size, const char* text) {
  if (!out || !out_size) return;
  static const char hex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (const char* p = text; p && *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    char piece[6];
    size_t k = 0;
    if (c == '"' || c == '\\') {
      piece[k++] = '\\';
      piece[k++] = char(c);
    } else if (c < 0x20) {
      piece[k++] = '\\';
      piece[k++] = 'u';
      piece[k++] = '0';
      piece[k++] = '0';
      piece[k++] = hex[c >> 4];
      piece[k++] = hex[c & 15];
    } else {
      piece[k++] = char(c);
    }
    if (n + k + 1 > out_size) break;  // an escape goes whole or not at all
    std::memcpy(out + n, piece, k);
    n += k;
  }
  out[n] = 0;
}

uint32_t hex_to_u32(const char* text) {
  if (!text) return 0;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t v = 0;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) v = v > 0xFFFFFFFFull ? v : v * 16 + unsigned(d);
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

bool json_is_object(const char* text) {
  if (!text) return false;
  const char* p = skip_blanks(text);
  if (*p != '{') return false;
  // The open containers ('{' or '['); what comes next is told by `want`.
  char stack[64];
  int depth = 0;
  enum { KEY_OR_END, KEY, COLON, VALUE_OR_END, VALUE, COMMA_OR_END } want = VALUE;
  for (;;) {
    p = skip_blanks(p);
    const char c = *p;
    if (want == COMMA_OR_END && depth == 0) return c == 0;  // the object closed: nothing may follow
    if (!c) return false;
    const bool key = want == KEY_OR_END || want == KEY, value = want == VALUE || want == VALUE_OR_END;
    if ((c == '}' && want == KEY_OR_END) || (c == ']' && want == VALUE_OR_END)) {  // an empty container
      --depth;
      ++p;
      want = COMMA_OR_END;
    } else if (c == '"' && (key || value)) {
      size_t full = 0;
      const char* end = decode_string(p + 1, nullptr, 0, &full);
      if (!*end) return false;  // unterminated (a whole object never ends in a string)
      p = end;
      want = key ? COLON : COMMA_OR_END;
    } else if (key) {
      return false;
    } else if (want == COLON) {
      if (c != ':') return false;
      ++p;
      want = VALUE;
    } else if (value) {
      if (c == '{' || c == '[') {
        if (depth == int(sizeof stack)) return false;
        stack[depth++] = c;
        ++p;
        want = c == '{' ? KEY_OR_END : VALUE_OR_END;
      } else {
        const char* start = p;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '-' ||
               *p == '+' || *p == '.' || *p == '_')
          ++p;
        if (p == start) return false;
        want = COMMA_OR_END;
      }
    } else {  // COMMA_OR_END
      const char open = stack[depth - 1];
      if (c == ',') {
        ++p;
        want = open == '{' ? KEY : VALUE;
      } else if ((c == '}' && open == '{') || (c == ']' && open == '[')) {
        --depth;
        ++p;
      } else {
        return false;
      }
    }
  }
}
