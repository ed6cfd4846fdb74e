// STAND-INS. Asynchronous seam preparation is not in the tree yet: no
// stream of recorded commands is ever collected (so recording feeds it
// nothing), no drawing area change is noted and there is no thread to
// stop. Its strong definitions replace these at link time; delete them
// when it lands.
#include "render/gl/gl_rth.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_async_seam_collecting = 0;
KV_STANDIN int seam_stream_valid() { return 0; }
KV_STANDIN void seam_stream_feed(int, int, const uint32_t*, int) {}
KV_STANDIN void seam_stream_invalidate(int) {}
KV_STANDIN void seam_stream_note_invalidating_op(int) {}
KV_STANDIN void seam_prep_note_area_change() {}
KV_STANDIN void seam_prep_stop() {}
KV_STANDIN void seam_prep_reset_statics() {}
