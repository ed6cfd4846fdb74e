// STAND-INS. The renderer settings interface is not in the tree yet: its
// switches keep their defaults (PGXP depth, colour perspective and seams
// off, a depth-jump threshold of 4096, texture-window changes breaking
// textured batches). Tests set them directly. Its strong definitions
// replace these at link time; delete them when the settings land.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_pgxp_depth = 0;
KV_STANDIN int s_pgxp_cpersp = 0;
KV_STANDIN int s_pgxp_seam = 0;
KV_STANDIN int s_twin_batching = 0;
KV_STANDIN float s_pgxp_depth_threshold = 4096.0f;
