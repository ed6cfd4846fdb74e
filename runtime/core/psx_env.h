// Environment switches of the guest machine core. Callers cache the answer
// in an int that starts at -1 and read the environment only once.
#pragma once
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
