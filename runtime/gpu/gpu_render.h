// Renderer backend interface: the one table of operations through which the
// GPU core draws, transfers and scans out, and the gr_* forwarders that sit
// between the core and the current table. Coordinates are VRAM pixels with
// the drawing offset already applied; 16-bit colours are 15-bit VRAM colours
// (red 0-4, green 5-9, blue 10-14). The forwarders also keep texture
// replacement told of every overwritten VRAM region and, in dump mode, of the
// texels each textured draw samples. Slots marked optional may be null; the
// forwarders never call a null slot. Everything here runs on the guest thread.
#pragma once
#include <cstdint>

struct GrTexQuad;

struct GpuRenderBackend {
  const char* name;  // "software", "opengl", ...
  void (*init)(uint16_t* vram);                                          // 1
  int (*set_scale)(int scale);                                           // 2
  int (*scale)();                                                        // 3
  int (*set_texture_filter)(int mode);                                   // 4
  int (*texture_filter)();                                               // 5
  void (*set_semi_transparency)(int enabled, int mode);                  // 6
  void (*set_mask_bits)(int set_mask, int check_mask);                   // 7
  void (*set_texture_window)(uint32_t window);                           // 8
  void (*set_color_modulation)(int r, int g, int b, int raw);            // 9
  void (*set_precise_triangle)(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               int32_t x2, int32_t y2);                  // 10 optional
  void (*set_perspective_triangle)(int enable, float q0, float q1, float q2);  // 11 optional
  void (*set_dither)(int dither);                                        // 12 optional
  void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);        // 13
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);       // 14
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);  // 15
  void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                int y2, uint16_t c2);                    // 16
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                 int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                 uint16_t texpage);                      // 17
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                        int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                        uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                        uint16_t texpage, int raw);      // 18 (24-bit colours)
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);   // 19
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                             uint16_t clut_y, uint16_t texpage);         // 20
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    uint16_t clut_x, uint16_t clut_y, uint16_t texpage);  // 21
  void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);    // 22
  void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 23
  int (*render_display)(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);   // 24
  int (*render_display_hires)(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);  // 25
  void (*vram_write)(int x, int y, uint16_t value);                      // 26
  uint16_t (*vram_read)(int x, int y);                                   // 27
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* pixels);  // 28
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* pixels);       // 29
  void (*set_draw_area)(int left, int top, int right, int bottom);       // 30 (inclusive)
  void (*get_draw_area)(int* left, int* top, int* right, int* bottom);   // 31
  void (*set_draw_offset)(int x, int y);                                 // 32 informative only
  void (*wide_configure)(int width, int x_offset);                       // 33 optional
  void (*wide_set_view)(int enable, int shift, int left_pad, int right_pad);  // 34 optional
  void (*wide_set_target)(int vram_x);                                   // 35 optional
  void (*wide_disable_target)();                                         // 36 optional
  void (*wide_clear)(int target, int first_row, int rows, uint16_t colour);  // 37 optional
  void (*wide_clear_margins)(int target, int first_row, int rows, uint16_t colour,
                             int flags);                                 // 38 optional
  int (*render_wide_display)(uint32_t* out, int pitch_bytes, int base, int y, int h);  // 39 optional
  int (*wide_dump_full)(uint32_t* out, int capacity_pixels, int* width, int* height,
                        int base);                                       // 40 optional
  void (*set_depth_triangle)(int enable, float z0, float z1, float z2);  // 41 optional
  void (*hd_texture_note)(int kind, int x, int y, int w, int h, int sx, int sy);  // 42 optional
  void (*vram_upload_open)(int open);                                    // 43 optional
  void (*wide_feedback_rect)(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r,
                             int g, int b, int raw, int blend);          // 44 optional
  void (*draw_textured_quad)(const GrTexQuad* q);                        // 45 optional
  // A backend that draws into the 1x VRAM later than it is told to brings
  // the rectangle (wrapping as a transfer does) current there, for a reader
  // or a writer that goes to the array directly.
  void (*settle_cpu_vram)(int x, int y, int w, int h);                   // 46 optional
  // fill_rect of a draw buffer followed by wide_clear(x, y, h, colour) of
  // its wide surface, in one call so that the backend knows the surface's
  // rows are written whole before it fills VRAM.
  void (*fill_rect_wide)(int x, int y, int w, int h, uint16_t colour);   // 47 optional
};

// A textured quad handed over in one call, so that a backend can set up
// what its two triangles share once: triangles (0, 1, 2) then (2, 1, 3),
// each drawn exactly as draw_textured_triangle (shaded 0) or
// draw_shaded_textured_triangle (shaded 1, colours c) would draw it, with
// neither precise, perspective nor depth data; draw[k] 0 leaves triangle k
// out. A backend without the slot gets the two triangle calls.
struct GrTexQuad {
  int x[4], y[4], u[4], v[4];
  uint32_t c[4];  // 24-bit colours (shaded)
  uint16_t clut_x, clut_y, texpage;
  int shaded, raw;
  int draw[2];
};

// The texture page word handed to draw_textured_rect is the draw mode (bits
// 0-8, laid out as for polygons) with GP0 E1's rectangle flips: a flipped
// rectangle reads its texel columns from u + 1 leftwards and its rows from
// v upwards, as the console does. No other draw carries these bits.
enum : uint16_t { GR_TEXPAGE_FLIP_X = 1u << 12, GR_TEXPAGE_FLIP_Y = 1u << 13 };

// Backend ids as the host passes them.
enum : int { GR_BACKEND_SOFTWARE = 0, GR_BACKEND_OPENGL = 1, GR_BACKEND_VULKAN = 2 };

// The software rasteriser's table (the default).
extern const GpuRenderBackend SW_BACKEND;
// Accepts everything and draws nothing (benchmarks, tools); install it with
// gr_install_backend.
extern const GpuRenderBackend GR_NULL_BACKEND;

// Selection. gr_set_backend runs once at start-up, before gpu_init.
void gr_set_backend(int id);
int gr_backend();
void gr_refresh_backend();
// The id that a renderer name ("software", "opengl", "vulkan") stands for,
// -1 for an unknown name. gr_set_backend_by_name selects it (an unknown name
// is reported and selects software) and returns the effective id.
int gr_backend_id_from_name(const char* name);
int gr_set_backend_by_name(const char* name);
// Installs a table directly (tests, tools); effective_id is what gr_backend
// reports afterwards. Null restores SW_BACKEND.
void gr_install_backend(const GpuRenderBackend* table, int effective_id);
const GpuRenderBackend* gr_current_backend();

void gr_init(uint16_t* vram);
// The VRAM gr_init lent the backend (null before the GPU's first start).
uint16_t* gr_bound_vram();
// Brings the 1x VRAM current from a backend that draws elsewhere (a pixel
// read does it) or later (gr_settle_cpu_vram).
void gr_sync_cpu_vram();
// Brings the rectangle of the 1x VRAM current from a backend that defers
// drawing into it, without a read-back: before the array itself is read or
// written (gpu_get_vram, uploads, scan-out of the 1x copy). Cheap when
// nothing waits.
void gr_settle_cpu_vram(int x, int y, int w, int h);

// Forwarders.
int gr_set_scale(int scale);
int gr_scale();
int gr_set_texture_filter(int mode);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(uint32_t window);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int enable, float q0, float q1, float q2);
void gr_set_dither(int dither);
void gr_set_depth_triangle(int enable, float z0, float z1, float z2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw);
void gr_draw_textured_quad(const GrTexQuad& q);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t value);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
// A whole VRAM image in. Where VRAM is all the renderer keeps (software at
// scale 1, no replacement pack watching uploads) only the 64-pixel bands
// that differ are written, and marked as written like any upload: 1.
// Elsewhere every row is written: 0. `pixels` 2-byte aligned. `since`,
// when given, is what gr_vram_since_take gave since VRAM last held this
// image: the bands outside it are not compared.
int gr_vram_load_whole(const uint16_t* pixels, const uint16_t* since);
// The 64-pixel bands written since the last call, where VRAM is all the
// renderer keeps and that is known (gpu_vram_dirty_since_take): 1.
// Elsewhere 0, bands unset.
int gr_vram_since_take(uint16_t bands[512]);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_upload_set_open(int open);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int width, int x_offset);
void gr_wide_set_view(int enable, int shift, int left_pad, int right_pad);
void gr_wide_set_target(int vram_x);
void gr_wide_disable_target();
void gr_wide_clear(int target, int first_row, int rows, uint16_t colour);
void gr_wide_clear_margins(int target, int first_row, int rows, uint16_t colour, int flags);
// gr_fill_rect(x, y, w, h, colour) then gr_wide_clear(x, y, h, colour).
void gr_fill_rect_wide(int x, int y, int w, int h, uint16_t colour);
int gr_render_wide_display(uint32_t* out, int pitch_bytes, int base, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity_pixels, int* width, int* height, int base);
void gr_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r,
                           int g, int b, int raw, int blend);
int gr_wide_supported();
