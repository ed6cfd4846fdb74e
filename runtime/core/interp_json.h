// Bounded JSON reports of the interpreter's diagnostics: each writer builds
// its fixed part first, adds list entries while room remains, and always
// closes what it opened. A buffer too small for the fixed part gets "{}"
// (or nothing below 3 bytes), so a report is well formed at every size.
#pragma once
#include <cstdarg>
#include <cstdio>

struct InterpJson {
  char* buf;
  int size;
  int n = 0;
  bool ok = true;

  InterpJson(char* b, int s) : buf(b), size(b && s > 0 ? s : 0) {
    if (size) buf[0] = 0;
  }
  // Appends when the text fits with `keep` bytes left over, else changes
  // nothing and clears ok.
  __attribute__((format(printf, 3, 4))) bool add(int keep, const char* fmt, ...) {
    if (!ok) return false;
    va_list ap;
    va_start(ap, fmt);
    const int room = size - n;
    const int w = room > 0 ? std::vsnprintf(buf + n, size_t(room), fmt, ap) : -1;
    va_end(ap);
    if (w < 0 || w + keep >= room) {
      if (room > 0) buf[n] = 0;
      ok = false;
      return false;
    }
    n += w;
    return true;
  }
  int room() const { return size - n; }
  // The fixed part did not fit: the report becomes an empty object.
  int fallback() {
    n = 0;
    if (size >= 3) {
      buf[0] = '{', buf[1] = '}', buf[2] = 0;
      n = 2;
    } else if (size) {
      buf[0] = 0;
    }
    return n;
  }
};
