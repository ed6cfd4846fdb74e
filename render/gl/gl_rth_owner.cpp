// Who owns the GL context right now, as the renderer's other files ask it:
// the render thread itself, or the main thread holding it borrowed. Kept
// apart so a test binary may answer for itself.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth_ring.h"

int gl_rth_is_render_thread() { return rt_on_render_thread(); }
int gl_rth_holds_context() { return rt_held(); }
