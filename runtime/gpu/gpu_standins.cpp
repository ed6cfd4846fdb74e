// STAND-INS. Weak definitions of what the GPU calls in subsystems that are
// not in the tree yet (see gpu_neighbours.h). Each owner's strong definition
// replaces the matching stand-in at link time; delete an entry here once its
// owner has landed. Stand-ins answer "nothing there": no
// wide-triangle recovery, no mods, no netplay.
#include "runtime/gpu/gpu_neighbours.h"

#define KV_STANDIN __attribute__((weak))

// OpenGL renderer settings.
KV_STANDIN int gl_renderer_pgxp_render_wanted() { return 0; }

// OpenGL renderer: no wide-triangle recovery.
KV_STANDIN void gl_renderer_note_wide_triangle_recovery(int) {}
KV_STANDIN int gl_renderer_projective_supported() { return 0; }
KV_STANDIN void gl_renderer_draw_projected_triangle(const double[3][8], int, int, int, int, int, int) {}

// Mod runtime: no mods.
KV_STANDIN int mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
KV_STANDIN int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }

// Netplay: no session.
KV_STANDIN int psx_netplay_active() { return 0; }
KV_STANDIN uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
