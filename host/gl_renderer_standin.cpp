// STAND-IN for the OpenGL renderer's setting that the widescreen hand-over
// passes (render/gl, not in the tree yet). Weak: the renderer's own
// definition replaces it when it lands, and this file goes then. It keeps
// the value, so the setting is not lost before the renderer reads it.
#include "host/host_widescreen.h"

__attribute__((weak)) int g_gl_renderer_wide_fast = 1;
__attribute__((weak)) void gl_renderer_set_wide_fast(int on) { g_gl_renderer_wide_fast = on ? 1 : 0; }
