// Software rasteriser: the SW_BACKEND table of GpuRenderBackend. Draws every
// primitive into the guest-visible 1x VRAM (always; the authority for guest
// read-back), into the high-resolution shadow surface at internal scale 2-4,
// and into the current native-wide surface when one is selected. Textures
// are always read from the 1x VRAM. Coordinates are VRAM pixels with the
// drawing offset applied; colours are 15-bit VRAM colours unless noted.
// One thread drives it at a time (the guest's, or the OpenGL render thread
// after sw_renderer_rebind_vram); no locks.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_ws.h"

struct GrTexQuad;

// Binding, scale and modes.
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
int sw_renderer_set_scale(int scale);  // 0 when the shadow could not be allocated
int sw_renderer_scale();
void sw_set_faithful_authority(int on);
int sw_faithful_authority();
int sw_set_texture_filter(int mode);
int sw_texture_filter();
int sw_perspective_triangle_count();

// Draw state.
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);  // 8-bit colour, 128 = unchanged
void sw_set_draw_area(int left, int top, int right, int bottom);
void sw_get_draw_area(int* left, int* top, int* right, int* bottom);
void sw_set_draw_offset(int x, int y);
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);

// Everything the setters above leave for the next primitive, as one value:
// a renderer that runs a primitive later than it was issued saves the state
// with it and puts it back around the draw.
struct SwDrawState {
  int clip[4];  // drawing area, inclusive
  int semi_enabled, semi_mode, mask_set, mask_check, raw_texture;
  int filter_req, filter, faithful;
  uint8_t tw[4];  // texture window: mask x, mask y, offset x, offset y
  uint8_t mod[3];
  int precise_valid;
  int32_t precise_x16[3], precise_y16[3];
  int perspective_valid;
  float perspective_q[3];
  int uv_lim[4];
};
void sw_draw_state_save(SwDrawState* out);
void sw_draw_state_load(const SwDrawState* in);
// Whether the live state draws as `st` would loaded (precise vertices and
// perspective weights compared only while valid), its blending and texture
// colour aside: a renderer keeping many primitives keeps those, which
// change from one to the next, with each (gpu_sw_internal.h).
bool sw_draw_state_is(const SwDrawState* st);

// Primitives.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw);
// Both triangles of a textured quad with what they share set up once
// (GrTexQuad, gpu_render.h).
void sw_draw_textured_quad(const GrTexQuad* q);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
// texpage may carry the rectangle flips (GR_TEXPAGE_FLIP_X/Y, gpu_render.h).
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// Fills, copies, pixel access and transfers (X wraps at 1024, Y at 512).
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels);

// Scan-out to 0xAARRGGBB (A = 0xFF). Return the pixels written.
int sw_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);

// Native-wide surfaces, one per draw buffer (keyed by the buffer's VRAM X).
void sw_wide_configure(int width, int offset);
int sw_wide_width();
int sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
uint16_t* sw_wide_set_target(int base);
void sw_wide_disable_target();
void sw_wide_clear(int base, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags);
// sw_fill_rect(x, y, w, h, colour) and sw_wide_clear(x, y, h, colour).
void sw_fill_rect_wide(int x, int y, int w, int h, uint16_t colour);
void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int mode);
int sw_render_wide_display(uint32_t* out, int pitch_bytes, int base, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity_pixels, int* width, int* height, int base);
void sw_wide_emit_tile(int top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour, int semi, int mode, int raw);

// At scale 1 rows of a wide surface whose centre equals VRAM's picture
// take only the margins of the primitives both get, the centre being
// copied from VRAM when read or about to differ (on by default; off draws
// every primitive into both, for comparisons).
void sw_wide_set_centre_follow(int on);

// The shadow surface as it stands (tests, screenshots): null at scale 1.
const uint16_t* sw_shadow_pixels(int* width, int* height);
// The wide surface of the draw buffer at VRAM X base, null when it has none.
const uint16_t* sw_wide_pixels(int base, int* width, int* height);

// Speed. Spans run on the best SIMD level the processor has, chosen at
// start-up; tests and benchmarks may force a lower one (a level the
// processor lacks gives the best it has). Returns the level in effect.
enum : int { SW_SIMD_SCALAR = 0, SW_SIMD_SSE41 = 1, SW_SIMD_AVX2 = 2, SW_SIMD_AVX512 = 3, SW_SIMD_BEST = 4 };
int sw_raster_set_simd(int level);
int sw_raster_simd();
// At scale 2-4 the shadow surface is drawn in horizontal bands by n worker
// threads (n >= 2), or by the caller as it goes (n = 1). 0 takes the
// default: PSX_SW_THREADS, else the processor count, capped. Returns the
// count in effect.
int sw_raster_set_threads(int n);
int sw_raster_threads();
// Waits until the workers have drawn everything handed to them, and
// brings the wide surfaces' centres up to date (they stop following
// VRAM). Every reader of the shadow does this itself; so does everything
// that writes VRAM behind the rasteriser's back (the GPU core's reset).
void sw_renderer_fence();

// Backdrop stretching of the native-wide layer, read by the wide target
// (psx_ws_prim_in_backdrop: gpu_ws.h).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Which backdrop rule the wide target applies (the debug server may change
// them): the GPU core's per-primitive verdict (phase mode on, the default),
// or the geometric rule with this slack in native pixels (24).
extern int g_ws_bd_phase_mode, g_ws_bd_phase_thresh;
