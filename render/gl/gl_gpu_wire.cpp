// gl_renderer_wire_gpu (see gl_renderer.h): the GPU core's renderer table
// filled with this renderer's backends and per-primitive operations.
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu_wiring.h"

void gl_renderer_wire_gpu() {
  static const GpuRendererOps kGl = {gl_backend_get,
                                     vk_backend_get,
                                     gl_renderer_texture_banks_supported,
                                     gl_renderer_select_texture_bank,
                                     gl_renderer_note_wide_triangle_recovery,
                                     gl_renderer_fg_source,
                                     gl_renderer_projective_supported,
                                     gl_renderer_draw_projected_triangle};
  gpu_set_renderer_ops(&kGl);
}
