// STAND-INS. The render thread, its command recording and the present
// thread are not in the tree yet: the context never leaves the main thread,
// and until recording lands each rtb_* slot executes its glb_* counterpart
// at once (what the render thread will do with the recorded command); no
// peek, projected triangle or present is ever recorded, and no present
// slot exists (the window swaps through SDL).
// Their strong definitions replace these at link time; delete them when the
// render and present threads land.
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_rth_on = 0;
KV_STANDIN int s_pt_on = 0;
KV_STANDIN int s_rth_a0_open = 0;
KV_STANDIN int s_rthm_scale = 1;
KV_STANDIN int gl_rth_is_render_thread() { return 0; }
KV_STANDIN int gl_rth_holds_context() { return 0; }
KV_STANDIN int rth_record_fbo_peek(int, int, int, int, uint16_t*) { return 0; }
KV_STANDIN int rth_wide_target_recorded() { return 0; }
KV_STANDIN int rth_record_projected(const double (*)[8], int, int, int, int, int, int) { return 0; }
KV_STANDIN GLuint pt_target_fbo() { return 0; }
KV_STANDIN void gl_rth_acquire(const char*) {}
KV_STANDIN void gl_renderer_render_thread_stop() {}
KV_STANDIN void gl_renderer_profile_report() {}

#define GL_RTB_FORWARD(P, ret, name, params, args) \
  KV_STANDIN ret rtb_##name params { return glb_##name args; }
GL_BACKEND_SLOTS(GL_RTB_FORWARD, _)
#undef GL_RTB_FORWARD

KV_STANDIN void rtb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g,
                                       int b, int raw, int blend) {
  glb_wide_feedback_rect(src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
}
KV_STANDIN void rtb_hd_texture_note(int, int, int, int, int, int, int) {}
KV_STANDIN void rtb_vram_upload_open(int) {}

KV_STANDIN int rth_record_mode() { return 0; }
KV_STANDIN int rth_record_wide_recovery(int) { return 0; }
KV_STANDIN int rth_record_present(int, int, const int32_t*) { return 0; }
KV_STANDIN int rth_mirror_has_wide_base(int) { return 0; }
KV_STANDIN uint64_t s_rthf_swap_ns = 0;
KV_STANDIN int rth_swap_query_end() { return 0; }
KV_STANDIN void rth_swap_query_begin_next() {}
KV_STANDIN int pt_submit(GLsync, GLsync* returned, const PsxPtTiming*) {
  *returned = nullptr;
  return 0;
}
KV_STANDIN int pt_try_submit_at(GLsync, const PsxPtTiming*, GLsync* returned) {
  *returned = nullptr;
  return -1;
}
KV_STANDIN GLuint pt_slot_fbo(int) { return 0; }
KV_STANDIN uint64_t s_pt_epoch = 1;
