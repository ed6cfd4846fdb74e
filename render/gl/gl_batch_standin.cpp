// STAND-INS. Primitive batching and textured drawing are not in the tree
// yet: nothing is ever batched, so there is nothing to flush, no PGXP depth
// was used and no texture-bank texture exists. Their strong definitions
// replace these at link time; delete them when batching lands.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN void gl_flush_batches(int) {}
KV_STANDIN void depth_request_clear_if_used(int) {}
KV_STANDIN void gl_bank_textures_free() {}
