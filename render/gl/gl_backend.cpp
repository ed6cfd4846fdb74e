// The renderer's two instances of the GPU core's backend table and the
// textured-batching policy. GL_BACKEND calls GL directly on the thread that
// holds the context; GL_RT_BACKEND records each call for the render thread,
// which executes it with the same glb_* function, so both paths draw alike.
// Both tables are constant; which one the GPU core uses changes only when
// the render thread starts or stops (gr_refresh_backend).
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"

// Slots 1-41 in the order of GpuRenderBackend, shared by both tables.
#define GL_TABLE_SLOT(P, ret, name, params, args) P##name,

// Direct GL: no command stream, so nothing for the HD-texture note or the
// open VRAM upload to annotate (slots 42 and 43 stay empty).
extern const GpuRenderBackend GL_BACKEND = {
    "opengl", GL_BACKEND_SLOTS(GL_TABLE_SLOT, glb_) nullptr, nullptr, glb_wide_feedback_rect,
    nullptr,  // quads arrive as their two triangles
    glb_settle_cpu_vram,
    nullptr,  // a fill and its wide clear arrive as two calls
};

extern const GpuRenderBackend GL_RT_BACKEND = {
    "opengl",
    GL_BACKEND_SLOTS(GL_TABLE_SLOT, rtb_) rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    nullptr,
    rtb_settle_cpu_vram,
    nullptr,
};

#undef GL_TABLE_SLOT

const GpuRenderBackend* gl_backend_get() {
  // Without a live context there is no GL behind either table: the GPU core
  // then keeps the software rasteriser.
  if (!s_ctx) return nullptr;
  return s_rth_on ? &GL_RT_BACKEND : &GL_BACKEND;
}

// ---- textured-batching policy -------------------------------------------------------------

// Class 4 gathers modes 0, 1 and 3, which the textured program blends per
// fragment through its dual-source output. Subtractive blending needs its own
// blend equation, and with mask checking the stencil test needs each mode's
// draws in strict order, so those keep their own class.
GlBatchClass gl_batch_policy_lle(int semi_mode, int mask_check, int bank_batchable) {
  if (semi_mode < 0) return {-1, 0};
  int cls = (mask_check || semi_mode == 2) ? semi_mode : 4;
  return {cls, bank_batchable ? 0 : 1};
}

GlBatchClass gl_batch_policy_hle(int semi_mode, int mask_check, int bank_batchable) {
  if (mask_check || semi_mode == 2) return gl_batch_policy_lle(semi_mode, mask_check, bank_batchable);
  return {4, 0};
}

GlBatchClass gl_batch_classify(int semi_mode, int mask_check, int bank_batchable) {
  return gl_batch_policy_lle(semi_mode, mask_check, bank_batchable);
}

const char* gl_batch_policy_name() { return "LLE"; }
