// Reading numbers out of text the same way under every locale. The files we
// read (skins, translations) write 1.5 with a point; the C library's strtod
// would read it as 1 under a decimal-comma locale set by a toolkit or the user.
#pragma once
#include <cstddef>

// strtod in the "C" locale: leading blanks, sign, decimal or hexadecimal
// digits, exponent, the "inf" and "nan" forms; ±HUGE_VAL on overflow. `end`
// (may be null) receives the first character not used, `text` itself when
// nothing could be read.
double plat_strtod_c(const char* text, char** end);

// snprintf in the "C" locale, for texts other programs read back (JSON, CSV):
// "%.1f" always writes a point. Same result and truncation as snprintf.
int plat_snprintf_c(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
