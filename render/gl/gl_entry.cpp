// The GL entry-point table: one pointer per entry point newer than GL 1.1,
// looked up through SDL for the current context, and the framebuffer-bind
// redirect that sends the window framebuffer to the present thread's
// producer slot while that thread runs.
#include <SDL2/SDL.h>

#include "render/gl/gl_internal.h"

#define GL_DEFINE_ENTRY(type, name) type p_##name = nullptr;
GL_REQUIRED_ENTRY_POINTS(GL_DEFINE_ENTRY)
GL_OPTIONAL_ENTRY_POINTS(GL_DEFINE_ENTRY)
#undef GL_DEFINE_ENTRY
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

int gl_load_entry_points(const char** missing) {
  const char* first_missing = nullptr;
#define GL_LOAD_REQUIRED(type, name)                                    \
  p_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));      \
  if (!p_##name && !first_missing) first_missing = #name;
#define GL_LOAD_OPTIONAL(type, name) p_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));
  GL_REQUIRED_ENTRY_POINTS(GL_LOAD_REQUIRED)
  GL_OPTIONAL_ENTRY_POINTS(GL_LOAD_OPTIONAL)
#undef GL_LOAD_REQUIRED
#undef GL_LOAD_OPTIONAL
  if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
    p_glBindFramebuffer_raw = p_glBindFramebuffer;
    p_glBindFramebuffer = gl_bind_fb_redirect;
  }
  if (missing) *missing = first_missing;
  return first_missing ? 0 : 1;
}

void gl_clear_entry_points() {
#define GL_CLEAR_ENTRY(type, name) p_##name = nullptr;
  GL_REQUIRED_ENTRY_POINTS(GL_CLEAR_ENTRY)
  GL_OPTIONAL_ENTRY_POINTS(GL_CLEAR_ENTRY)
#undef GL_CLEAR_ENTRY
  p_glBindFramebuffer_raw = nullptr;
}

void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fbo) {
  gl_batch_gl_close();  // a batch flush's state may still be up
  if (fbo == 0 && s_pt_on) fbo = pt_target_fbo();
  p_glBindFramebuffer_raw(target, fbo);
}
