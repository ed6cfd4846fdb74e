// Locale-independent strtod: glibc's strtod_l over one "C" locale object,
// made on first use and kept for the life of the process.
#include "platform/plat_number.h"

#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static locale_t c_locale_get() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c_locale;
}

double plat_strtod_c(const char* text, char** end) {
  const locale_t c_locale = c_locale_get();
  // newlocale fails only when memory runs out; the process locale is then
  // the best that is left.
  if (!c_locale) return strtod(text, end);
  return strtod_l(text, end, c_locale);
}

// The C library's printf follows the calling thread's locale; switching the
// thread to the "C" object for the one call leaves every other thread alone.
int plat_snprintf_c(char* out, size_t size, const char* format, ...) {
  const locale_t c_locale = c_locale_get();
  locale_t before = c_locale ? uselocale(c_locale) : locale_t(0);
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(out, size, format, ap);
  va_end(ap);
  if (c_locale) uselocale(before);
  return n;
}
