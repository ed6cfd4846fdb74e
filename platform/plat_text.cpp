// UTF-8 well-formedness (RFC 3629), as plat_text.h describes.
#include "platform/plat_text.h"

#include <strings.h>

#include <cstdint>

// Decodes each sequence by hand: the lead byte gives the length n, continuation bytes add six bits
// each, and the resulting code point is then range-checked. The case-blind compares go to the C
// library.
bool plat_utf8_valid(const char* text, size_t len, size_t* bad_at) {
  // Smallest code point that needs n bytes: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  static const uint32_t k_least[5] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < len;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n != 0 && n <= len - i;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; ok && k < n; k++) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc >> 6) == 0x2;
      cp = cp << 6 | (cc & 0x3Fu);
    }
    if (!ok || cp < k_least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      if (bad_at) *bad_at = i;
      return false;
    }
    i += n;
  }
  return true;
}

int plat_text_icase_compare(const char* a, const char* b) { return strcasecmp(a, b); }

int plat_text_icase_compare_prefix(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
