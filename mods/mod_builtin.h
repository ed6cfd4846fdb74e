// What the built-in mods share: how they read an option of their feature.
// Values come as text; a boolean counts only as exactly "true", an integer
// only when all of it is a base-10 number above 0 (leading blanks and a
// sign allowed); text that does not fit the buffer counts as absent.
#pragma once
#include <cerrno>
#include <cstdlib>

#include "mods/psx_mod_plugin.h"

namespace builtin_mod {

// An option of a named package's feature, or of the current plugin's
// feature when package is null.
inline bool read(const char* package, const char* feature, const char* option, char* out, int size) {
  return package ? psx_mod_option_value(package, feature, option, out, uint32_t(size)) != 0
                 : psx_mod_current_option_value(option, out, size) != 0;
}

// 1 true, 0 false, -1 absent.
inline int flag(const char* package, const char* feature, const char* option) {
  char text[16];
  if (!read(package, feature, option, text, sizeof text)) return -1;
  return text[0] == 't' && text[1] == 'r' && text[2] == 'u' && text[3] == 'e' && text[4] == 0 ? 1 : 0;
}

// The option's positive value, else `fallback`.
inline unsigned long positive(const char* package, const char* feature, const char* option, unsigned long fallback) {
  char text[32];
  if (!read(package, feature, option, text, sizeof text)) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || v <= 0 || v > 0xFFFFFFFFll) return fallback;
  return (unsigned long)v;
}

}  // namespace builtin_mod
