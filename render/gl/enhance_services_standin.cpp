// STAND-INS. The OpenXR layer of the rendering enhancements is not in the
// tree yet (and its runtime binding is compiled out of this build): no
// session, every frame refused, nothing submitted or shut down. Its strong
// definitions replace these at link time; delete them when it lands.
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int psx_openxr_session_active() { return 0; }
KV_STANDIN int psx_openxr_begin(int, int, int) { return 0; }
KV_STANDIN int psx_openxr_quad(float, float, float) { return 0; }
KV_STANDIN void psx_openxr_native_metadata(uint64_t) {}
KV_STANDIN void psx_openxr_shutdown() {}
KV_STANDIN int psx_mod_openxr_native_surface(float, float, int) { return 0; }
KV_STANDIN int psx_openxr_end(int, int (*)(unsigned, int, int)) { return 0; }
// The native floating screen's settings: none accepted.
KV_STANDIN float s_native_surface_distance = 0.0f;
KV_STANDIN float s_native_surface_width = 0.0f;
KV_STANDIN int s_native_surface_units = 0;
