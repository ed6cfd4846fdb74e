// Range-list parser (see debug_trace_ranges.h). Numbers are read by hand so
// that a sign, an overflow or a stray character is an error rather than
// something strtoul would quietly accept.
#include "diag/debug_trace_ranges.h"

namespace {

void skip_blanks(const char*& p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// One unsigned number in C notation that fits 32 bits; false otherwise.
bool read_number(const char*& p, uint32_t* out) {
  skip_blanks(p);
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    if (digit_value(*p) >= 16) return false;
  } else if (p[0] == '0') {
    base = 8;
  } else if (digit_value(*p) >= 10) {
    return false;  // nothing, a sign or another character
  }
  uint64_t v = 0;
  for (int d; (d = digit_value(*p)) < base; ++p) {
    v = v * uint64_t(base) + uint64_t(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = uint32_t(v);
  skip_blanks(p);
  return true;
}

}  // namespace

int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int max) {
  if (!text || !out || max < 0) return -1;
  const char* p = text;
  skip_blanks(p);
  if (!*p) return 0;
  int n = 0;
  for (;;) {
    uint32_t lo = 0, hi = 0;
    if (!read_number(p, &lo) || *p++ != ',' || !read_number(p, &hi)) return -1;
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    if (lo >= hi) return -1;
    if (n >= max) return -2;
    out[n++] = {lo, hi};
    if (!*p) return n;
    if (*p++ != ';') return -1;
    skip_blanks(p);
    if (!*p) return -1;  // a list may not end in ";"
  }
}
