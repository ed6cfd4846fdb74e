// STAND-INS. Weak definitions of what the GPU calls in subsystems that are
// not in the tree yet (see gpu_neighbours.h). Each owner's strong definition
// replaces the matching stand-in at link time; delete an entry here once its
// owner has landed. Stand-ins answer "nothing there": no
// precision data, no mods, no netplay, plain RAM reads of zero.
#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "platform/plat_paths.h"

#define KV_STANDIN __attribute__((weak))

// Guest machine core.
KV_STANDIN void psx_irq_raise(int, int) {}
KV_STANDIN int psx_get_in_exception() { return 0; }
KV_STANDIN uint32_t psx_compiled_irq_resume_pc() { return 0; }
KV_STANDIN uint32_t psx_last_irq_check_pc() { return 0; }
KV_STANDIN int g_exec_phase = 0;
KV_STANDIN void psx_crash_note(const char* message) {
  if (std::FILE* f = std::fopen(plat_diag_path("psx_crash.txt").c_str(), "w")) {
    std::fprintf(f, "%s\n", message);
    std::fclose(f);
  }
  psx_fatal_halt(message);
}

// Rendering enhancements.
KV_STANDIN int psx_video_timing_set_pal(int) { return 0; }
KV_STANDIN int gl_renderer_pgxp_render_wanted() { return 0; }

// OpenGL renderer: no wide-triangle recovery.
KV_STANDIN void gl_renderer_note_wide_triangle_recovery(int) {}
KV_STANDIN int gl_renderer_projective_supported() { return 0; }
KV_STANDIN void gl_renderer_draw_projected_triangle(const double[3][8], int, int, int, int, int, int) {}

// Mod runtime: no mods.
KV_STANDIN int mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
KV_STANDIN int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }

// MDEC: no movie.
KV_STANDIN int mdec_recently_active(int) { return 0; }

// Netplay and memory cards: no session.
KV_STANDIN int psx_netplay_active() { return 0; }
KV_STANDIN uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
KV_STANDIN int sio_hold_present_for_card() { return 0; }
