// Environment switches and numbers of the runtime and the host. Callers cache
// the answer (in an int that starts at -1, say) and read the environment once.
#pragma once
#include <cstdint>
#include <cstdlib>

// On unless the value begins with "0".
static inline int psx_env_on_by_default(const char* name) {
  const char* v = std::getenv(name);
  return (v && v[0] == '0') ? 0 : 1;
}

// Off unless the value is non-empty and does not begin with "0".
static inline int psx_env_off_by_default(const char* name) {
  const char* v = std::getenv(name);
  return (v && v[0] && v[0] != '0') ? 1 : 0;
}

// PSX_VERBOSE set (not "0"): developer lines a player has no use for
// (which fast paths a BIOS lacks, which fallback a save took) are printed
// too. Read at each call: only cold paths ask.
static inline int psx_env_verbose() { return psx_env_off_by_default("PSX_VERBOSE"); }

// A whole decimal integer with an optional sign and nothing else (no
// spaces, no trailing text, no overflow): true with the value in out.
bool psx_parse_int_strict(const char* text, int64_t* out);

enum PsxEnvRange {
  PSX_ENV_CLAMP = 0,   // a number outside lo..hi is brought to the nearest end
  PSX_ENV_REFUSE = 1,  // a number outside lo..hi is refused like any bad value
};
// A number from the environment. Unset or empty: `def`, silently. A value
// that is not a number (or, with PSX_ENV_REFUSE, lies outside lo..hi) gives
// one line on standard error naming the variable and the value, and `def`
// applies.
int64_t psx_env_int(const char* name, int64_t def, int64_t lo, int64_t hi, PsxEnvRange range);
