// STAND-IN for the widescreen backdrop widening until it lands: the
// interpreter's backdrop rewrite keeps every value as it is and notes
// nothing. Weak definitions; the owner's strong ones replace them at link
// time, and whoever builds it deletes this file.
#include "runtime/gpu/gpu_ws.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int32_t g_ws_bd_from_interp = 0;
KV_STANDIN uint32_t g_ws_backdrop_hi = 0;
KV_STANDIN uint32_t g_ws_backdrop_lo = 0;

KV_STANDIN uint32_t psx_ws_backdrop_value(int32_t source, int, int32_t) {
  g_ws_bd_from_interp = 0;
  return uint32_t(source);
}
KV_STANDIN uint32_t psx_ws_backdrop_x(int32_t x) { return uint32_t(x); }
KV_STANDIN void psx_ws_backdrop_ring_note(uint32_t, int, int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                                          uint32_t) {}
