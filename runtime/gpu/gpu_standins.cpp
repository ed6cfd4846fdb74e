// STAND-INS. Weak definitions of what the GPU calls in subsystems that are
// not in the tree yet (see gpu_neighbours.h), plus a VRAM-only placeholder
// for the software rasteriser's SW_BACKEND table. Each owner's strong
// definition replaces the matching stand-in at link time; delete an entry
// here once its owner has landed. Stand-ins answer "nothing there": no
// precision data, no mods, no netplay, no OpenGL, plain RAM reads of zero.
#include <algorithm>
#include <cstring>

#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_vram_dirty.h"

#define KV_STANDIN __attribute__((weak))

// Guest machine core.
KV_STANDIN uint32_t psx_read_word(uint32_t) { return 0; }
KV_STANDIN uint16_t psx_read_half(uint32_t) { return 0; }
KV_STANDIN uint8_t psx_read_byte(uint32_t) { return 0; }
KV_STANDIN uint32_t psx_gpu_packet_key(uint32_t address) { return address & 0x1FFFFFFCu & 0x1FFFFFu; }
KV_STANDIN void psx_irq_raise(int, int) {}
KV_STANDIN int psx_get_in_exception() { return 0; }
KV_STANDIN uint32_t psx_compiled_irq_resume_pc() { return 0; }
KV_STANDIN uint32_t psx_last_irq_check_pc() { return 0; }
KV_STANDIN int g_exec_phase = 0;
KV_STANDIN uint64_t s_frame_count = 0;

// Rendering enhancements.
KV_STANDIN int psx_video_timing_set_pal(int) { return 0; }
KV_STANDIN int gl_renderer_pgxp_render_wanted() { return 0; }
KV_STANDIN int gl_renderer_frame_generation() { return 0; }
KV_STANDIN int g_psx_render_pass_active = 0;

// OpenGL renderer: not available.
KV_STANDIN const GpuRenderBackend* gl_backend_get() { return nullptr; }
KV_STANDIN const GpuRenderBackend* vk_backend_get() { return nullptr; }
KV_STANDIN int gl_renderer_texture_banks_supported() { return 0; }
KV_STANDIN int gl_renderer_select_texture_bank(int) { return 0; }
KV_STANDIN void gl_renderer_note_wide_triangle_recovery(int) {}

// Geometry engine: no precision data.
KV_STANDIN int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
KV_STANDIN int pgxp_get_precise_vertex(uint32_t, uint32_t, int, int, int32_t*, int32_t*, uint16_t*) {
  return 0;
}
KV_STANDIN int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
KV_STANDIN float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
KV_STANDIN void pgxp_set_enabled(int) {}
KV_STANDIN void pgxp_set_projection_tracking(int) {}
KV_STANDIN int pgxp_projective_scope_begin(void*) { return 0; }
KV_STANDIN void pgxp_projective_scope_end(void*) {}
KV_STANDIN void pgxp_note_rect_bypass(int) {}
KV_STANDIN void pgxp_note_triangle(int) {}
KV_STANDIN void pgxp_note_triangle_detail(const void*) {}
KV_STANDIN void gte_fg_source_set(int) {}
KV_STANDIN int gte_fg_source_lookup(uint32_t, GpuFgSource*) { return 0; }
KV_STANDIN void gl_renderer_fg_source(const GpuFgTriangle*) {}
KV_STANDIN int gte_geometry_correction_enabled() { return 0; }

// Mod runtime: no mods.
KV_STANDIN void mod_runtime_on_vblank() {}
KV_STANDIN int mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
KV_STANDIN int mod_texture_packet_precision(uint32_t, int*, int*) { return 0; }
KV_STANDIN void text_xlate_vram_upload(int, int, int, int) {}

// Texture replacement: off.
KV_STANDIN void gpu_hd_textures_set_vram(uint16_t*) {}
KV_STANDIN int gpu_hd_textures_active() { return 0; }
KV_STANDIN int gpu_hd_textures_dump_enabled() { return 0; }
KV_STANDIN void gpu_hd_textures_observe_draw(uint16_t, uint16_t, uint16_t, GpuHdUvBox, uint32_t, int) {}
KV_STANDIN void gpu_hd_textures_invalidate(int, int, int, int) {}
KV_STANDIN void gpu_hd_textures_begin_upload(int, int, int, int) {}
KV_STANDIN void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
KV_STANDIN void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
KV_STANDIN void gpu_hd_textures_end_copy() {}

// Netplay and memory cards: no session.
KV_STANDIN int psx_netplay_active() { return 0; }
KV_STANDIN uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
KV_STANDIN int sio_hold_present_for_card() { return 0; }

// Diagnostics.
KV_STANDIN void gpu_timeline_note(int, uint32_t, uint32_t) {}

// ---- placeholder software backend -------------------------------------------------
// Keeps VRAM transfers, fills and copies exact so the core is usable before the
// rasteriser lands; primitives are not drawn.

static uint16_t* s_ph_vram = nullptr;
static int s_ph_area[4] = {0, 0, 0, 0};

static void ph_init(uint16_t* vram) {
  s_ph_vram = vram;
  s_ph_area[0] = s_ph_area[1] = s_ph_area[2] = s_ph_area[3] = 0;
}
static inline uint16_t& ph_px(int x, int y) { return s_ph_vram[(y & 511) * 1024 + (x & 1023)]; }
static int ph_set_scale(int) { return 1; }
static int ph_scale() { return 1; }
static int ph_set_filter(int) { return 0; }
static int ph_filter() { return 0; }
static void ph_semi(int, int) {}
static void ph_mask(int, int) {}
static void ph_window(uint32_t) {}
static void ph_modulation(int, int, int, int) {}
static void ph_fill(int x, int y, int w, int h, uint16_t c) {
  if (!s_ph_vram) return;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) ph_px(x + i, y + j) = c;
    gpu_vram_dirty_mark_row((y + j) & 511);
  }
}
static void ph_copy(int sx, int sy, int dx, int dy, int w, int h) {
  if (!s_ph_vram) return;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) ph_px(dx + i, dy + j) = ph_px(sx + i, sy + j);
    gpu_vram_dirty_mark_row((dy + j) & 511);
  }
}
static void ph_tri(int, int, int, int, int, int, uint16_t) {}
static void ph_gtri(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
static void ph_ttri(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void ph_sttri(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int, uint32_t,
                     uint16_t, uint16_t, uint16_t, int) {}
static void ph_rect(int, int, int, int, uint16_t) {}
static void ph_trect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void ph_srect(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void ph_line(int, int, int, int, uint16_t) {}
static void ph_sline(int, int, uint16_t, int, int, uint16_t) {}
static int ph_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  if (!s_ph_vram || !out || w <= 0 || h <= 0) return 0;
  for (int k = 0; k < h; ++k) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(k) * size_t(pitch));
    for (int j = 0; j < w; ++j) {
      uint16_t p = ph_px(x + j, y + k);
      uint32_t r = (p & 31u) << 3, g = ((p >> 5) & 31u) << 3, b = ((p >> 10) & 31u) << 3;
      row[j] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return w * h;
}
static void ph_write(int x, int y, uint16_t v) {
  if (!s_ph_vram) return;
  ph_px(x, y) = v;
  gpu_vram_dirty_mark_row(y & 511);
}
static uint16_t ph_read(int x, int y) { return s_ph_vram ? ph_px(x, y) : 0; }
static void ph_in(int x, int y, int w, int h, const uint16_t* p) {
  if (!s_ph_vram || !p) return;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) ph_px(x + i, y + j) = *p++;
    gpu_vram_dirty_mark_row((y + j) & 511);
  }
}
static void ph_out(int x, int y, int w, int h, uint16_t* p) {
  if (!s_ph_vram || !p) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) *p++ = ph_px(x + i, y + j);
}
static void ph_set_area(int l, int t, int r, int b) {
  s_ph_area[0] = std::clamp(l, 0, 1023);
  s_ph_area[1] = std::clamp(t, 0, 511);
  s_ph_area[2] = std::clamp(r, 0, 1023);
  s_ph_area[3] = std::clamp(b, 0, 511);
}
static void ph_get_area(int* l, int* t, int* r, int* b) {
  *l = s_ph_area[0];
  *t = s_ph_area[1];
  *r = s_ph_area[2];
  *b = s_ph_area[3];
}
static void ph_offset(int, int) {}

KV_STANDIN extern const GpuRenderBackend SW_BACKEND = {
    "software", ph_init, ph_set_scale, ph_scale, ph_set_filter, ph_filter, ph_semi, ph_mask, ph_window,
    ph_modulation, nullptr, nullptr, nullptr, ph_fill, ph_copy, ph_tri, ph_gtri, ph_ttri, ph_sttri,
    ph_rect, ph_trect, ph_srect, ph_line, ph_sline, ph_display, ph_display, ph_write, ph_read, ph_in,
    ph_out, ph_set_area, ph_get_area, ph_offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

KV_STANDIN int sw_perspective_triangle_count() { return 0; }
