// STAND-INS for the OpenGL renderer's services the debug server calls, for
// programs linked without the renderer (the diagnostics tests): no VRAM
// copy, nothing to bring up to date, no render thread to drain. The
// renderer's own definitions replace them in the program.
#include "diag/diag_links.h"

#define GL_WEAK __attribute__((weak))

GL_WEAK int gl_renderer_fbo_peek_deferred(int, int, int, int, uint16_t*) { return 0; }
GL_WEAK void gl_renderer_sync_cpu() {}
GL_WEAK void gl_renderer_render_thread_sync(const char*) {}
GL_WEAK int gl_renderer_render_thread_json(char*, size_t) { return 0; }
