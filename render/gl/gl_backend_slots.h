// The functions that fill the two backend tables, slot by slot: glb_* act
// directly on the thread that owns the context, rtb_* record a command that
// the render thread executes with the same glb_* function.
#pragma once
#include <cstdint>

// Keeps the signatures of the shared backend functions in one list, so the declarations below and
// both GpuRenderBackend tables come from the same text. X chooses what each entry becomes and P is
// the prefix pasted onto its name: with glb_, the first entry turns into "glb_init," in a table
// and into a prototype here. Order is binding, because the tables are filled by position. Swapping
// scale and texture_filter, which share a signature, would still compile and leave each call
// reaching the other function. Parameter lists carry their own parentheses so that their commas do
// not split the macro's arguments.
#define GL_BACKEND_SLOTS(X, P)                                                                          \
  X(P, void, init, (uint16_t * vram), (vram))                                                           \
  X(P, int, set_scale, (int n), (n))                                                                    \
  X(P, int, scale, (), ())                                                                              \
  X(P, int, set_texture_filter, (int mode), (mode))                                                     \
  X(P, int, texture_filter, (), ())                                                                     \
  X(P, void, set_semi_transparency, (int enabled, int mode), (enabled, mode))                           \
  X(P, void, set_mask_bits, (int set_mask, int check_mask), (set_mask, check_mask))                     \
  X(P, void, set_texture_window, (uint32_t word), (word))                                               \
  X(P, void, set_color_modulation, (int r, int g, int b, int raw), (r, g, b, raw))                      \
  X(P, void, set_precise_triangle,                                                                      \
    (int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2),                \
    (valid, x0, y0, x1, y1, x2, y2))                                                                    \
  X(P, void, set_perspective_triangle, (int valid, float q0, float q1, float q2), (valid, q0, q1, q2))  \
  X(P, void, set_dither, (int enabled), (enabled))                                                      \
  X(P, void, fill_rect, (int x, int y, int w, int h, uint16_t c), (x, y, w, h, c))                      \
  X(P, void, copy_rect, (int sx, int sy, int dx, int dy, int w, int h), (sx, sy, dx, dy, w, h))         \
  X(P, void, draw_flat_triangle, (int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c),          \
    (x0, y0, x1, y1, x2, y2, c))                                                                        \
  X(P, void, draw_gouraud_triangle,                                                                     \
    (int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2),            \
    (x0, y0, c0, x1, y1, c1, x2, y2, c2))                                                               \
  X(P, void, draw_textured_triangle,                                                                    \
    (int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,    \
     uint16_t cx, uint16_t cy, uint16_t tp),                                                            \
    (x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp))                                       \
  X(P, void, draw_shaded_textured_triangle,                                                             \
    (int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1, int x2,  \
     int y2, int u2, int v2, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp, int raw),              \
    (x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw))                      \
  X(P, void, draw_flat_rect, (int x, int y, int w, int h, uint16_t c), (x, y, w, h, c))                 \
  X(P, void, draw_textured_rect,                                                                        \
    (int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp),                  \
    (x, y, w, h, u, v, cx, cy, tp))                                                                     \
  X(P, void, draw_textured_rect_scaled,                                                                 \
    (int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy, uint16_t tp), \
    (x, y, w, h, u0, v0, u1, v1, cx, cy, tp))                                                           \
  X(P, void, draw_line, (int x0, int y0, int x1, int y1, uint16_t c), (x0, y0, x1, y1, c))              \
  X(P, void, draw_shaded_line, (int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1),              \
    (x0, y0, c0, x1, y1, c1))                                                                           \
  X(P, int, render_display, (uint32_t * dst, int pitch, int x, int y, int w, int h),                    \
    (dst, pitch, x, y, w, h))                                                                           \
  X(P, int, render_display_hires, (uint32_t * dst, int pitch, int x, int y, int w, int h),              \
    (dst, pitch, x, y, w, h))                                                                           \
  X(P, void, vram_write, (int x, int y, uint16_t value), (x, y, value))                                 \
  X(P, uint16_t, vram_read, (int x, int y), (x, y))                                                     \
  X(P, void, vram_transfer_in, (int x, int y, int w, int h, const uint16_t* src), (x, y, w, h, src))    \
  X(P, void, vram_transfer_out, (int x, int y, int w, int h, uint16_t* dst), (x, y, w, h, dst))         \
  X(P, void, set_draw_area, (int x1, int y1, int x2, int y2), (x1, y1, x2, y2))                         \
  X(P, void, get_draw_area, (int* x1, int* y1, int* x2, int* y2), (x1, y1, x2, y2))                     \
  X(P, void, set_draw_offset, (int x, int y), (x, y))                                                   \
  X(P, void, wide_configure, (int width, int offset), (width, offset))                                  \
  X(P, void, wide_set_view, (int enable, int shift, int left_pad, int right_pad),                       \
    (enable, shift, left_pad, right_pad))                                                               \
  X(P, void, wide_set_target, (int vram_x), (vram_x))                                                   \
  X(P, void, wide_disable_target, (), ())                                                               \
  X(P, void, wide_clear, (int target, int row, int rows, uint16_t c), (target, row, rows, c))           \
  X(P, void, wide_clear_margins, (int target, int row, int rows, uint16_t c, int flags),                \
    (target, row, rows, c, flags))                                                                      \
  X(P, int, render_wide_display, (uint32_t * dst, int pitch, int base, int y, int h),                   \
    (dst, pitch, base, y, h))                                                                           \
  X(P, int, wide_dump_full, (uint32_t * dst, int capacity, int* w, int* h, int base),                   \
    (dst, capacity, w, h, base))                                                                        \
  X(P, void, set_depth_triangle, (int valid, float z0, float z1, float z2), (valid, z0, z1, z2))

// The slots both tables share (42 and 43 exist only for recording).
#define GL_DECLARE_SLOT(P, ret, name, params, args) ret P##name params;
// The semicolon after each prototype comes from GL_DECLARE_SLOT, so this line and the next need
// none, just as the table form supplies its own commas. A definition has to repeat the listed
// parameter types exactly: with other types C++ takes it for a separate overload, and the function
// the table points at stays undefined at link time. Changing an entry therefore means changing
// both its glb_ and its rtb_ definition.
GL_BACKEND_SLOTS(GL_DECLARE_SLOT, glb_)
GL_BACKEND_SLOTS(GL_DECLARE_SLOT, rtb_)
#undef GL_DECLARE_SLOT

void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                            int raw, int blend);
// Declared by hand because it fills slot 44, behind the two slots that GL_BACKEND leaves null. As
// a 42nd entry of the shared list it would land two places too early in both tables. Its
// parameters have to stay identical to those of the glb_ form above, since pointers to both
// initialise the same member of GpuRenderBackend.
void rtb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                            int raw, int blend);
// Fills slot 42 in GL_RT_BACKEND only. GL_BACKEND holds null there, so code that goes through the
// table has to test the pointer before calling, or it would crash whenever the direct table is the
// one in use.
void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int sx, int sy);
// Goes into slot 46, after the null that stands for quads in slot 45. That null has to stay in the
// initialiser as a placeholder, because dropping it would move this pointer one member forward.
void glb_settle_cpu_vram(int x, int y, int w, int h);
// Takes the same slot 46 in the recording table. Which of the two settle functions a caller
// reaches depends on s_rth_on at the moment gl_backend_get picks the table, so a table pointer
// kept from before the render thread started or stopped would still lead to the other one.
void rtb_settle_cpu_vram(int x, int y, int w, int h);
// Fills slot 43, ahead of rtb_wide_feedback_rect in the table although it is declared after it
// here. Only the order of the initialisers decides the slot, not the order of these prototypes. As
// with slot 42, the direct table has null in this place.
void rtb_vram_upload_open(int open);
