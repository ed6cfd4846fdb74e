// STAND-INS. Dynamic resolution on this renderer is not in the tree yet:
// it is off, it has no step resources, no step waits and no swap is
// counted. Its strong definitions replace these at link time; delete them
// when it lands.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_dyn_on = 0;
KV_STANDIN PsxGlDynresStats s_dyn_stats = {};
KV_STANDIN unsigned char s_dyn_stats_lock = 0;
KV_STANDIN int s_dyn_pending = 0;
KV_STANDIN int dyn_resources() { return 0; }
KV_STANDIN void dyn_reset_for_context() {}
KV_STANDIN void dyn_apply() {}
KV_STANDIN void dyn_note_swap(uint64_t) {}
KV_STANDIN void dyn_reset_statics() {}
