// STAND-INS. Temporal interpolation is not in the tree yet: it is off, it
// never owns the cadence, nothing is captured and there is no history to
// reset. Its strong definitions replace these at link time; delete them
// when it lands. The real presenter books its idle wait and each in-between
// present's work beyond its swap (s_dyn_last_swap_ticks) in the host ledger
// through dyn_note_ledger, which dynamic resolution reads.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_interp_enabled = 0;
KV_STANDIN int s_interp_suspended = 0;
KV_STANDIN void interp_reset_history_unlocked() {}
KV_STANDIN int interp_capture(GLuint, int, int, int, int, int, int, int, int, int, int) { return 0; }
KV_STANDIN void interp_present_source_interval() {}
KV_STANDIN int gl_renderer_interpolation_owns_cadence() { return 0; }
KV_STANDIN void interp_reset_statics() {}
