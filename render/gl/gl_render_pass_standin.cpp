// STAND-INS. Render passes on this renderer are not in the tree yet: none
// runs, none holds GL objects or refuses a VRAM write, and a new internal
// scale has no backup or generation to drop. Their strong definitions
// replace these at link time; delete them when they land. A pass's cost
// note books its time in the host ledger through dyn_note_ledger, so that
// dynamic resolution does not count it as the host's load.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_pass_active = 0;
KV_STANDIN int pass_vram_write_allowed(const char*, int, int, int, int) { return 1; }
KV_STANDIN void pass_gl_free() {}
KV_STANDIN void pass_reset_statics() {}
KV_STANDIN void pass_scale_changed() {}
