// STAND-INS for the OpenGL renderer, for programs linked without it (the
// texture tests): no replacement mode, no cache, no render thread. The
// renderer's own definitions replace them in the program.
#include "textures/hd_textures_gl.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN void gl_renderer_set_hd_texture_mode(int) {}
KV_STANDIN void gl_renderer_clear_hd_texture_cache() {}
KV_STANDIN int gl_renderer_hd_texture_cached(uint64_t, uint64_t, int*, int*) { return 0; }
KV_STANDIN void gl_renderer_render_thread_sync(const char*) {}
