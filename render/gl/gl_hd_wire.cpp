// gl_renderer_wire_hd_textures (see gl_renderer.h): the texture-replacement
// session's renderer table filled with this renderer's mode, cache and
// render-thread stop.
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "textures/hd_textures_gl.h"

void gl_renderer_wire_hd_textures() {
  static const HdTextureRenderer kGl = {gl_renderer_set_hd_texture_mode, gl_renderer_clear_hd_texture_cache,
                                        gl_renderer_hd_texture_cached, gl_renderer_render_thread_sync};
  hd_textures_set_renderer(&kGl);
}
