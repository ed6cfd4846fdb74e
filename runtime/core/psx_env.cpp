// Strict reading of numbers from the environment (see psx_env.h): a typo in
// a variable must not silently turn into 0 or "no limit".
#include "runtime/core/psx_env.h"

#include <cinttypes>
#include <cstdio>

// Parses digits into an unsigned magnitude, applying the sign last; psx_env_int builds on it and
// picks the value, a range end or the default.
bool psx_parse_int_strict(const char* text, int64_t* out) {
  if (!text || !*text) return false;
  const char* p = text;
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t d = uint64_t(*p - '0');
    // Tested before multiplying, so v cannot wrap: with v at 922337203685477580, a final 7 passes,
    // while 8 passes only after a minus sign.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  if (*p) return false;
  *out = neg ? (v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v)) : int64_t(v);
  return true;
}

int64_t psx_env_int(const char* name, int64_t def, int64_t lo, int64_t hi, PsxEnvRange range) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  int64_t n = 0;
  bool number = psx_parse_int_strict(v, &n);
  if (number && n >= lo && n <= hi) return n;
  // Digits too large for int64_t fail the parse, so they give def even under PSX_ENV_CLAMP.
  if (number && range == PSX_ENV_CLAMP) return n < lo ? lo : hi;
  std::fprintf(stderr, "kelvane: %s=\"%s\" is not a %s%" PRId64 "..%" PRId64 "; using the default\n", name, v,
               number ? "number in " : "whole number in ", lo, hi);
  return def;
}
