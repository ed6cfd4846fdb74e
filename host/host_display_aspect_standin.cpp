// STAND-INS for the display-aspect services: until they exist a fixed or
// adaptive display aspect cannot be selected, so every request is refused
// and nothing changes. Their strong definitions replace these at link
// time; delete this file when they land.
#include <cstdio>

#include "host/host_video_settings.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
  std::fprintf(stderr, "kelvane: display aspect %u:%u not available in this build\n", num, den);
  return 0;
}
KV_STANDIN int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den) {
  std::fprintf(stderr, "kelvane: adaptive display aspect %u:%u not available in this build\n", num, den);
  return 0;
}
