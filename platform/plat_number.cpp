// Locale-independent strtod: glibc's strtod_l over one "C" locale object,
// made on first use and kept for the life of the process.
#include "platform/plat_number.h"

#include <locale.h>
#include <stdlib.h>

double plat_strtod_c(const char* text, char** end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // newlocale fails only when memory runs out; the process locale is then
  // the best that is left.
  if (!c_locale) return strtod(text, end);
  return strtod_l(text, end, c_locale);
}
