// A fixed-buffer text appender that is safe inside a signal handler: no
// allocation, no locale, no stdio. A group of appends is committed or rolled
// back as one ("fragments that would not fit whole are dropped").
#pragma once
#include <cstddef>
#include <cstdint>

struct DiagOut {
  char* buf;
  size_t cap;   // usable bytes (one is kept for the terminating zero)
  size_t pos;
  bool failed;  // an append since the last mark did not fit

  size_t mark() {
    failed = false;
    return pos;
  }
  // Keeps the appends since `m` when they all fit, else drops them.
  bool commit(size_t m) {
    if (failed) pos = m;
    bool ok = !failed;
    failed = false;
    buf[pos] = 0;
    return ok;
  }
  void put_n(const char* s, size_t n) {
    if (failed || pos + n >= cap) {
      failed = true;
      return;
    }
    for (size_t i = 0; i < n; ++i) buf[pos + i] = s[i];
    pos += n;
  }
  void put(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    put_n(s, n);
  }
  void put_u64(uint64_t v) {
    char t[24];
    int i = 24;
    do t[--i] = char('0' + v % 10); while (v /= 10);
    put_n(t + i, size_t(24 - i));
  }
  void put_i64(int64_t v) {
    if (v < 0) {
      put("-");
      put_u64(0 - uint64_t(v));
    } else {
      put_u64(uint64_t(v));
    }
  }
  // Upper-case hex: `digits` fixed digits, or as few as needed when 0.
  void put_hex(uint64_t v, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    char t[16];
    int n = 0;
    do t[n++] = hex[v & 15]; while ((v >>= 4) && n < 16);
    while (n < digits) t[n++] = '0';
    char r[16];
    for (int i = 0; i < n; ++i) r[i] = t[n - 1 - i];
    put_n(r, size_t(n));
  }
  // "0x%08X" as a JSON string.
  void put_addr(uint32_t v) {
    put("\"0x");
    put_hex(v, 8);
    put("\"");
  }
  // A key (with its separator) followed by a value.
  void kv_addr(const char* key, uint32_t v) {
    put(key);
    put_addr(v);
  }
  void kv_u64(const char* key, uint64_t v) {
    put(key);
    put_u64(v);
  }
  void kv_i64(const char* key, int64_t v) {
    put(key);
    put_i64(v);
  }
  // Lower-case byte pairs.
  void put_bytes_hex(const uint8_t* p, size_t n) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
      char t[2] = {hex[p[i] >> 4], hex[p[i] & 15]};
      put_n(t, 2);
    }
  }
};

// Escapes `s` for a JSON string into a field of `field` bytes: quote and
// backslash get a backslash, control characters are dropped (or become blanks
// when `blank_controls`), and the text stops before it would pass field - 1
// bytes. Returns the length; an empty result is "" (callers choose a fallback).
static inline size_t diag_json_escape(char* out, size_t field, const char* s, bool blank_controls) {
  size_t n = 0;
  if (!field) return 0;
  for (; s && *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20) {
      if (!blank_controls) continue;
      c = ' ';
    }
    size_t need = (c == '"' || c == '\\') ? 2 : 1;
    if (n + need > field - 1) break;
    if (need == 2) out[n++] = '\\';
    out[n++] = char(c);
  }
  out[n] = 0;
  return n;
}
