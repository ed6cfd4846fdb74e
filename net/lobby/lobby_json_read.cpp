// The lobby's JSON reader (see lobby_json_read.h).
#include "net/lobby/lobby_json_read.h"

#include <cstdlib>
#include <cstring>

namespace {

// Deeper nesting than any lobby message uses reads as malformed, so a
// hostile frame cannot make the skipper recurse without bound.
constexpr int k_max_depth = 32;

// Bounded by n and not by a terminator, because a span may end in the middle of a longer text.
size_t skip_ws(const char* p, size_t n, size_t i) {
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
  return i;
}

// The end of the value starting at i (one past it), or 0 when malformed.
size_t skip_value(const char* p, size_t n, size_t i, int depth);

// Returns one past the closing quote. 0 can stand for failure because a real end is at least i +
// 2.
size_t skip_string(const char* p, size_t n, size_t i) {
  if (i >= n || p[i] != '"') return 0;
  for (++i; i < n; ++i) {
    // Steps over the escaped character unread, so an escaped quote does not end the string.
    if (p[i] == '\\') {
      ++i;
      continue;
    }
    if (p[i] == '"') return i + 1;
  }
  return 0;
}

size_t skip_container(const char* p, size_t n, size_t i, int depth, bool object) {
  // lj_get and lj_is_whole_object start at depth 1 and each nested container adds one, so the 33rd
  // level gives 0 and that failure passes up through the enclosing containers.
  if (depth > k_max_depth) return 0;
  const char close = object ? '}' : ']';
  i = skip_ws(p, n, i + 1);
  if (i < n && p[i] == close) return i + 1;
  while (i < n) {
    if (object) {
      i = skip_string(p, n, i);
      if (!i) return 0;
      i = skip_ws(p, n, i);
      if (i >= n || p[i] != ':') return 0;
      i = skip_ws(p, n, i + 1);
    }
    // In [1,] the scan stands on the bracket after the comma, skip_value finds an empty scalar and
    // the array counts as malformed.
    i = skip_value(p, n, i, depth + 1);
    if (!i) return 0;
    i = skip_ws(p, n, i);
    if (i < n && p[i] == ',') {
      i = skip_ws(p, n, i + 1);
      continue;
    }
    return i < n && p[i] == close ? i + 1 : 0;
  }
  return 0;
}

size_t skip_value(const char* p, size_t n, size_t i, int depth) {
  if (i >= n) return 0;
  switch (p[i]) {
    case '"': return skip_string(p, n, i);
    case '{': return skip_container(p, n, i, depth, true);
    case '[': return skip_container(p, n, i, depth, false);
    default: break;
  }
  // Numbers and bare words are only delimited, not checked, so tru passes as a value. strchr also
  // matches its own terminator, so a NUL byte ends the scalar too.
  size_t j = i;
  while (j < n && std::strchr(",}] \t\r\n", p[j]) == nullptr) ++j;
  return j > i ? j : 0;
}

// Only leading blanks go. A missing span is returned as it is, so a null pointer is never read or
// offset.
LjSpan trimmed(LjSpan v) {
  if (!v.ok()) return v;
  const size_t i = skip_ws(v.p, v.n, 0);
  return {v.p + i, v.n - i};
}

// Takes no length: the caller must have checked that four bytes lie inside the span. "00e9" gives
// 0xE9; a non-hex character gives -1, which no four digits can produce.
int hex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = p[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

// out needs room for four bytes. For 0xE9 the second branch writes 0xC0 | 3 = 0xC3 and 0x80 | 0x29
// = 0xA9, and returns 2.
size_t utf8(unsigned cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 63));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 63));
    out[2] = char(0x80 | (cp & 63));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 63));
  out[2] = char(0x80 | ((cp >> 6) & 63));
  out[3] = char(0x80 | (cp & 63));
  return 4;
}

}  // namespace

LjSpan lj_span(const char* text) { return text ? LjSpan{text, std::strlen(text)} : LjSpan{}; }

bool lj_is_object(LjSpan v) { return (v = trimmed(v)).ok() && v.n && v.p[0] == '{'; }
bool lj_is_array(LjSpan v) { return (v = trimmed(v)).ok() && v.n && v.p[0] == '['; }
bool lj_is_string(LjSpan v) { return (v = trimmed(v)).ok() && v.n && v.p[0] == '"'; }
bool lj_is_whole_object(LjSpan v) {
  if (!lj_is_object(v)) return false;
  v = trimmed(v);
  const size_t end = skip_value(v.p, v.n, 0, 1);
  return end && skip_ws(v.p, v.n, end) == v.n;
}

// The result points into the caller's text and lives only as long as it does. A string value keeps
// its quotes, which lj_is_string and lj_str depend on.
LjSpan lj_get(LjSpan obj, const char* key) {
  obj = trimmed(obj);
  if (!key || !obj.ok() || !obj.n || obj.p[0] != '{') return {};
  const char* p = obj.p;
  const size_t n = obj.n, klen = std::strlen(key);
  size_t i = skip_ws(p, n, 1);
  while (i < n && p[i] == '"') {
    // In {"id":7} the key opens at i = 1 and kend is 5, so the comparison below sees a length of 5
    // - 1 - 2 = 2 without the quotes.
    const size_t kend = skip_string(p, n, i);
    if (!kend) return {};
    size_t v = skip_ws(p, n, kend);
    if (v >= n || p[v] != ':') return {};
    v = skip_ws(p, n, v + 1);
    const size_t vend = skip_value(p, n, v, 1);
    if (!vend) return {};
    // Keys are compared as written: the server sends plain ASCII keys.
    if (kend - i - 2 == klen && std::memcmp(p + i + 1, key, klen) == 0) return {p + v, vend - v};
    i = skip_ws(p, n, vend);
    if (i >= n || p[i] != ',') return {};
    i = skip_ws(p, n, i + 1);
  }
  return {};
}

bool lj_str(LjSpan v, char* out, size_t cap) {
  v = trimmed(v);
  if (!lj_is_string(v) || !out || !cap) return false;
  size_t o = 0;
  const char* p = v.p;
  const size_t n = v.n;
  // Escapes are consumed whole, so a quote seen here is the closing one. A string that never
  // closes is decoded as far as it goes.
  for (size_t i = 1; i < n && p[i] != '"';) {
    char buf[4];
    size_t len = 1;
    if (p[i] != '\\') {
      buf[0] = p[i++];
    } else if (i + 1 >= n) {
      break;
    } else {
      const char e = p[i + 1];
      i += 2;
      switch (e) {
        case 'n': buf[0] = '\n'; break;
        case 'r': buf[0] = '\r'; break;
        case 't': buf[0] = '\t'; break;
        case 'b': buf[0] = '\b'; break;
        case 'f': buf[0] = '\f'; break;
        case 'u': {
          int cp = i + 4 <= n ? hex4(p + i) : -1;
          if (cp < 0) {
            len = 0;
            break;
          }
          i += 4;
          // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          // The second escape is consumed only if it is a low half; otherwise the next round
          // decodes it by itself.
          if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= n && p[i] == '\\' && p[i + 1] == 'u') {
            const int lo = hex4(p + i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            }
          }
          // A lone surrogate has no UTF-8 form: the replacement character.
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
          len = cp ? utf8(unsigned(cp), buf) : 0;  // a NUL would cut the text
          break;
        }
        default: buf[0] = e; break;
      }
    }
    // Using >= keeps one byte for the terminator.
    if (o + len >= cap) break;
    std::memcpy(out + o, buf, len);
    o += len;
  }
  // A cut inside a multi-byte character drops the partial character.
  out[o] = 0;
  return true;
}

void lj_get_str(LjSpan obj, const char* key, char* out, size_t cap) {
  if (!out || !cap) return;
  const LjSpan v = lj_get(obj, key);
  if (!v.ok()) {
    out[0] = 0;
    return;
  }
  lj_str(v, out, cap);
}

int lj_get_int(LjSpan obj, const char* key, int def) {
  const LjSpan v = trimmed(lj_get(obj, key));
  if (!v.ok() || !v.n) return def;
  if (!(v.p[0] == '-' || (v.p[0] >= '0' && v.p[0] <= '9'))) return def;
  // strtoll needs terminated text and a span has no terminator, hence the copy. Parsing stops at
  // the first non-digit, so 12.7 reads as 12.
  char buf[32];
  const size_t k = v.n < sizeof buf - 1 ? v.n : sizeof buf - 1;
  std::memcpy(buf, v.p, k);
  buf[k] = 0;
  const long long x = std::strtoll(buf, nullptr, 10);
  return x > 0x7fffffff ? 0x7fffffff : x < -0x7fffffff ? -0x7fffffff : int(x);
}

bool lj_get_bool(LjSpan obj, const char* key, bool def) {
  const LjSpan v = trimmed(lj_get(obj, key));
  // The length test comes first so that a missing span, with null p and n of 0, never reaches
  // memcmp.
  if (v.n >= 4 && std::memcmp(v.p, "true", 4) == 0) return true;
  if (v.n >= 5 && std::memcmp(v.p, "false", 5) == 0) return false;
  return def;
}

bool lj_array_next(LjSpan arr, size_t* pos, LjSpan* elem) {
  arr = trimmed(arr);
  if (!pos || !elem || !lj_is_array(arr)) return false;
  const char* p = arr.p;
  const size_t n = arr.n;
  // *pos holds the end of the previous element. For [5, 7] the first call starts at 1 and leaves
  // 2, the second passes the comma and leaves 5, and the third finds the bracket and returns
  // false.
  size_t i = skip_ws(p, n, *pos == 0 ? 1 : *pos);
  if (*pos != 0) {
    if (i >= n || p[i] != ',') return false;
    i = skip_ws(p, n, i + 1);
  }
  if (i >= n || p[i] == ']') return false;
  const size_t end = skip_value(p, n, i, 2);
  if (!end) return false;
  *elem = {p + i, end - i};
  *pos = end;
  return true;
}
