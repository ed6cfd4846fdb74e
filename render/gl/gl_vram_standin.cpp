// STAND-INS. VRAM coherence between the 1x copy and the GL copy is not in
// the tree yet: the software rasteriser draws every primitive, so the 1x
// copy is always current, nothing is pending upload, and there is no
// replacement-texture cache or dual raster. Its strong definitions replace
// these at link time; delete them when coherence lands.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_cpu_auth_dual = 0;
KV_STANDIN void flush_cpu_upload() {}
KV_STANDIN void ensure_cpu() {}
KV_STANDIN void gl_coh_reset_for_context() {}
KV_STANDIN void gl_renderer_clear_hd_texture_cache() {}
