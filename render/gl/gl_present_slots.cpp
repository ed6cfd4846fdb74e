// Where a bind of framebuffer 0 lands while the present thread runs: the
// producer's slot, (re)allocated to the window's size when needed (see
// gl_present_thread.cpp). Kept apart so a test binary may answer for it.
#include "render/gl/gl_internal.h"

GLuint pt_target_slot_fbo();

GLuint pt_target_fbo() { return s_pt_on ? pt_target_slot_fbo() : 0; }
