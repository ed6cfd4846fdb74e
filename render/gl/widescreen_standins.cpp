// STAND-INS. The widescreen primitive tagging of the GPU core is not in the
// tree yet: there is no debug gate to snapshot, no split local view and no
// background that needs the whole wide surface. Its strong definitions
// replace these at link time; delete them when tagging lands.
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN void psx_ws_dbg_gate_frame_snapshot() {}
KV_STANDIN int gpu_ws_netplay_local_viewport_width() { return 0; }
KV_STANDIN int gpu_ws_background_requires_full_composite() { return 0; }
