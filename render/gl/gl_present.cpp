// Display presentation. Once per displayed frame the host frame asks for the
// console's display; this module picks the source (the display rectangle of
// the internal-resolution VRAM, a native-wide surface, a CPU frame for 24-bit
// movies, the current stereo pair, black, or the held picture), fits it into
// the window at the display aspect with black bars and an optional bezel,
// draws it with the presentation program, records the present for
// diagnostics, keeps a hold picture and hands over to composition and swap
// (gl_compose.cpp).
//
// A present whose source did not change is skipped: the present-dirty map of
// 16 x 16 VRAM tiles (set by every draw and transfer, cleared by the presents
// that show it), the last rectangle and path, the on-screen display and the
// cadence owners decide. A small forced-present count (2 after a gamma
// change, 8 after invalidation) makes fresh state reach the window.
//
// Units: source rectangles in native VRAM pixels (row 0 at the bottom of
// every GL target, as VRAM row 0), viewports in window pixels with GL's
// origin at the bottom left. Runs on the thread that owns the GL context;
// no locks.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/gpu_timeline.h"
#include "diag/latency_ring.h"
#include "diag/present_image_ring.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_ws.h"

// ---- statics owned here ------------------------------------------------------------------------
int s_aspect_num = 4, s_aspect_den = 3;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
float s_present_gamma = 1.0f;
static int s_fmv_filter_cfg = 0;  // 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic
static int s_smooth_scaling = 0;
static int s_fmv_chroma = 0;      // chroma smoothing of 24-bit frames
static int s_present_d24 = 0;     // the frame being presented is 24-bit (the host says)
static uint64_t s_fmv_chroma_frames = 0;
static GLuint s_bezel_tex = 0;

int s_last_present_path = GL_PATH_INVALID;
static int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
int s_force_present_remaining = 0;
uint64_t s_present_dirty[32] = {};

static int s_hold_kind = 0;  // 0 none, 1 the composed window, 2 the native rectangle at output scale
static GLuint s_hold_tex = 0, s_hold_fbo = 0;
static int s_hold_tw = 0, s_hold_th = 0;
static int s_hold_force_4_3 = 0, s_hold_linear = 0;

// Thumbnails of presented pictures (the host turns them on while a debug
// client can read them): the picture reduced on the GPU into a small
// target, then read back whole.
static std::atomic<int> s_thumbs_on{0};
static GLuint s_thumb_tex = 0, s_thumb_fbo = 0;
static int s_thumb_tw = 0, s_thumb_th = 0;
static uint8_t s_thumb_rgba[PRESENT_IMAGE_THUMB_MAX_W * PRESENT_IMAGE_THUMB_H * 4];

uint64_t s_probe_swap = 0, s_probe_skip = 0;
static GlPresRecord s_pres_ring[4096];
static uint64_t s_pres_seq = 0;
static int s_probe_env = -1;  // PSX_GL_PRESENT_PROBE, read once

int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;
int s_native_surface_enabled = 0, s_native_surface_pending = 0;
int s_native_surface_rect[4] = {0, 0, 0, 0};

static int s_last_xr_session = 0;  // the OpenXR session state at the last interpolated present
int s_present_last_mode = -1;      // sampling mode of the last presentation draw

enum : int { kSitePresent = 701, kSiteWidePresent = 702 };

// ---- small helpers ---------------------------------------------------------------------------------

GlViewport gl_present_fit(int W, int H, int num, int den, int force_4_3) {
  if (W <= 0 || H <= 0) return GlViewport{0, 0, std::max(W, 0), std::max(H, 0)};
  if (force_4_3 || num <= 0 || den <= 0) num = 4, den = 3;
  const int64_t h = force_4_3 ? int64_t(W) * 3 / 4 : int64_t(W) * den / num;
  if (h <= H) return GlViewport{0, int((H - h) / 2), W, int(h)};
  const int64_t w = force_4_3 ? int64_t(H) * 4 / 3 : int64_t(H) * num / den;
  return GlViewport{int((W - w) / 2), 0, int(w), H};
}

int gl_window_size(int* w, int* h) {
  int W = 0, H = 0;
  if (s_win) SDL_GetWindowSizeInPixels(s_win, &W, &H);
  if (w) *w = W;
  if (h) *h = H;
  return W > 0 && H > 0;
}

static bool on_render_thread() { return gl_rth_is_render_thread() != 0; }
static bool live() { return s_ctx && s_raster_ok; }

// Window framebuffer bound, scissor off, viewport the whole window, cleared
// to opaque black.
static void clear_window(int W, int H) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

static bool covers(const GlViewport& v, int W, int H) { return v.x <= 0 && v.y <= 0 && v.w >= W && v.h >= H; }

static void clear_unless_covered(const GlViewport& v, int W, int H) {
  if (covers(v, W, H)) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    return;
  }
  clear_window(W, H);
}

// A rectangle clamped to VRAM, inclusive; empty when x0 > x1 or y0 > y1.
struct TileRect {
  int x0, y0, x1, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
  uint64_t columns() const {
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    return (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
  }
};

static TileRect clamp_to_vram(int x, int y, int w, int h) {
  return TileRect{std::max(x, 0), std::max(y, 0), std::min(x + w - 1, 1023), std::min(y + h - 1, 511)};
}

static bool tiles_dirty(const TileRect& r) {
  if (r.empty()) return false;
  const uint64_t bits = r.columns();
  for (int row = r.y0 >> 4; row <= r.y1 >> 4; ++row)
    if (s_present_dirty[row] & bits) return true;
  return false;
}

static void tiles_clear(const TileRect& r) {
  if (r.empty()) return;
  const uint64_t bits = r.columns();
  for (int row = r.y0 >> 4; row <= r.y1 >> 4; ++row) s_present_dirty[row] &= ~bits;
}

// Whole rows of the map over VRAM rows y..y+h-1: any bit set, and clearing.
static bool rows_dirty(int y, int h) {
  const int y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
  for (int row = y0 >> 4; y0 <= y1 && row <= y1 >> 4; ++row)
    if (s_present_dirty[row]) return true;
  return false;
}

static void rows_clear(int y, int h) {
  const int y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
  for (int row = y0 >> 4; y0 <= y1 && row <= y1 >> 4; ++row) s_present_dirty[row] = 0;
}

static void all_tiles_dirty() {
  for (uint64_t& row : s_present_dirty) row = ~0ull;
}

// The on-screen display wants this frame shown: the snapshot recorded with
// the command on the render thread, the host otherwise.
static bool ov_needs_present() { return on_render_thread() ? s_rth_ov.needs_present != 0 : host_osd_needs_present() != 0; }

// Whether a present of (path, rectangle) with this dirty answer changes
// nothing the window shows.
static bool present_unchanged(int path, int x, int y, int w, int h, bool dirty) {
  return s_force_present_remaining <= 0 && !s_native_surface_enabled && s_last_present_path == path && s_last_dx == x &&
         s_last_dy == y && s_last_dw == w && s_last_dh == h && !dirty && !ov_needs_present() &&
         !psx_present_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence();
}

static void count_forced() {
  if (s_force_present_remaining > 0) --s_force_present_remaining;
}

static void remember(int path, int x, int y, int w, int h) {
  s_last_present_path = path;
  s_last_dx = x;
  s_last_dy = y;
  s_last_dw = w;
  s_last_dh = h;
}

// Start of every present or skip: per-frame diagnostics move on.
static void gl_perf_present_enter() {
  wide_present_publish();
  depth_request_clear_if_used(4);
  seam_snapshot_reset();
  if (!on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
}

// Hooks for a GPU profiler; nothing is measured in this build.
static void gl_perf_present_exit() {}

void gl_upload_bgra(GLuint tex, int* tex_w, int* tex_h, const uint32_t* pixels, int w, int h) {
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (w != *tex_w || h != *tex_h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    *tex_w = w;
    *tex_h = h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  }
}

static void set_filter(GLuint tex, GLint filter) {
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// The presentation program for a sampling mode, bound; its uniforms.
static const GlPresentLocations& use_present_program(int mode, int chroma) {
  const GlPresentLocations* L = nullptr;
  p_glUseProgram(gl_present_program(mode, chroma, &L));
  gl_set1i(L->tex, 0);
  gl_set1i(L->sharp, mode);
  gl_set1i(L->chroma, chroma);
  s_present_last_mode = mode;
  return *L;
}

static void set_uv_rect(const GlPresentLocations& L, float u0, float v0, float u1, float v1) {
  if (L.uv_rect >= 0) p_glUniform4f(L.uv_rect, u0, v0, u1, v1);
}

// The plain program: no sharpening, chroma or scanlines, the given gamma
// and UV rectangle.
void present_program_plain(float gamma, float u0, float v0, float u1, float v1) {
  const GlPresentLocations& L = use_present_program(0, 0);
  gl_set1f(L.gamma, gamma);
  gl_set1i(L.scanline, 0);
  set_uv_rect(L, u0, v0, u1, v1);
}

static void draw_present_triangle() {
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

// Blending, stencil and depth tests off: a present writes what it samples.
static void present_state() {
  glcap_set(GL_BLEND, 0);
  glcap_set(GL_STENCIL_TEST, 0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
}

// ---- the screen model -------------------------------------------------------------------------------
// The software presentation maps every 15-bit pixel through the screen
// model's colour table (the television the console was connected to); here
// the same table is a 32 x 32 x 32 texture that the presentation programs
// look the picture's colours up in. 24-bit movies are shown unmapped, as
// there. The texture is rebuilt when the model changes.

static GLuint s_screen_tex = 0;
static int s_screen_tex_kind = 0;  // the model the texture holds, 0 none

// Each presentation program's switch, looked up once per program (its
// table's unit is set when it is linked).
struct ScreenLocations {
  GLuint prog;
  GLint on;
};
static ScreenLocations s_screen_loc[16];

static const ScreenLocations& screen_locations() {
  static const ScreenLocations none = {0, -1};
  GLint prog = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  if (prog <= 0) return none;
  for (ScreenLocations& l : s_screen_loc) {
    if (l.prog == GLuint(prog)) return l;
    if (!l.prog) {
      l = {GLuint(prog), p_glGetUniformLocation(GLuint(prog), "u_screen")};
      return l;
    }
  }
  return none;
}

static bool screen_table_for(int kind) {
  if (kind == s_screen_tex_kind) return s_screen_tex != 0;
  s_screen_tex_kind = kind;
  const ColorLutParams params = {kind, -1.0, 0};
  ColorLut* table = p_glTexImage3D ? color_lut_create(&params) : nullptr;
  if (!table || color_lut_is_passthrough(table)) {
    color_lut_destroy(table);
    if (s_screen_tex) glDeleteTextures(1, &s_screen_tex);
    s_screen_tex = 0;
    return false;
  }
  // Colour i is r | g << 5 | b << 10: red along the rows, blue across the
  // slices, as the texture's coordinates take the picture's (r, g, b).
  std::vector<uint8_t> rgb(32 * 32 * 32 * 3);
  for (uint32_t i = 0; i < 32768; ++i) color_lut_map555(table, uint16_t(i), &rgb[3 * i], &rgb[3 * i + 1], &rgb[3 * i + 2]);
  color_lut_destroy(table);
  if (!s_screen_tex) glGenTextures(1, &s_screen_tex);
  p_glActiveTexture(GL_TEXTURE0 + GL_SCREEN_TABLE_UNIT);
  glBindTexture(GL_TEXTURE_3D, s_screen_tex);
  p_glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB8, 32, 32, 32, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  p_glActiveTexture(GL_TEXTURE0);
  return true;
}

// For a present to the window (`on`) of a 15-bit picture through a screen
// model: the table on its unit and the program told to use it.
static void present_set_screen(bool on) {
  const ScreenLocations& L = screen_locations();
  if (L.on < 0) return;
  on = on && !gpu_display_is_depth24() && screen_table_for(gpu_screen_kind());
  p_glUniform1i(L.on, on ? 1 : 0);
  if (!on) return;
  p_glActiveTexture(GL_TEXTURE0 + GL_SCREEN_TABLE_UNIT);
  glBindTexture(GL_TEXTURE_3D, s_screen_tex);
  p_glActiveTexture(GL_TEXTURE0);
}

void gl_present_free_screen_table() {
  if (s_screen_tex && s_ctx) glDeleteTextures(1, &s_screen_tex);
  s_screen_tex = 0;
  s_screen_tex_kind = 0;
  for (ScreenLocations& l : s_screen_loc) l = {0, -1};
}

void present_set_scanline(const GlPresentLocations& L, int lines, int source_rows, int output_rows) {
  present_set_screen(lines > 0 && source_rows > 0 && output_rows > 0);
  const bool on = s_scanline_on && lines > 0 && source_rows > 0 && output_rows > 0;
  gl_set1i(L.scanline, on ? 1 : 0);
  if (!on) return;
  gl_set1f(L.scanline_strength, s_scanline_strength);
  gl_set1f(L.scanline_lines, float(lines));
  gl_set1f(L.scanline_scale, float(output_rows) / float(source_rows));
}

void present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                         int vx, int vy, int vw, int vh, int top_down, int apply_gamma, float scale) {
  if (!tex || vw <= 0 || vh <= 0 || tex_w <= 0 || tex_h <= 0) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  present_state();
  glViewport(vx, vy, vw, vh);
  const bool area = scale > 1.0f && (scale * sw / float(vw) > 1.25f || scale * sh / float(vh) > 1.25f);
  // Up to a 2x shrink the resolve takes one bilinear tap per pixel at the
  // pixel's centre: what plain linear sampling gives, without the resolve's
  // loop (which a software rasteriser pays on every pixel).
  const bool one_tap = area && scale * sw <= 2.0f * float(vw) && scale * sh <= 2.0f * float(vh);
  const GlPresentLocations& L = use_present_program(area && !one_tap ? 3 : 0, 0);
  s_present_last_mode = area ? 3 : 0;
  if (area && !one_tap) {
    if (L.tex_size >= 0) p_glUniform2f(L.tex_size, scale * tex_w, scale * tex_h);
    if (L.sharp_scale >= 0) p_glUniform2f(L.sharp_scale, float(vw) / (scale * sw), float(vh) / (scale * sh));
  }
  // Smoothing a picture shown at its own size would only blur it.
  const bool scaled = scale * sw != float(vw) || scale * sh != float(vh);
  set_filter(tex, area || linear || (s_smooth_scaling && scaled) ? GL_LINEAR : GL_NEAREST);
  gl_set1f(L.gamma, apply_gamma ? s_present_gamma : 1.0f);
  if (top_down)
    present_set_scanline(L, int(tex_h), int(sh), vh);
  else
    present_set_scanline(L, 0, 0, 0);
  const float half = scale > 1.0f ? 0.5f / scale : 0.5f;
  const float left = (sx + half) / tex_w, right = (sx + sw - half) / tex_w;
  const float top = (sy + half) / tex_h, bottom = (sy + sh - half) / tex_h;
  if (top_down)
    set_uv_rect(L, left, top, right, bottom);
  else
    set_uv_rect(L, left, bottom, right, top);
  draw_present_triangle();
  // Drawing samples the internal-resolution targets exactly; leave them so.
  set_filter(tex, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// The bezel stretched over the whole window, under the picture.
static void present_bezel(int W, int H) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  present_state();
  glViewport(0, 0, W, H);
  present_program_plain(1.0f, 0.0f, 0.0f, 1.0f, 1.0f);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
  draw_present_triangle();
  glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- hold picture ----------------------------------------------------------------------------------

static void hold_ensure_tex(int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (!s_hold_tex) {
    s_hold_tex = gl_new_texture(GL_NEAREST);
    s_hold_tw = s_hold_th = 0;
  }
  if (w != s_hold_tw || h != s_hold_th) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hold_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_hold_tw = w;
    s_hold_th = h;
  }
  if (!s_hold_fbo && !make_fbo(&s_hold_fbo, s_hold_tex, 0) && s_hold_fbo) {
    p_glDeleteFramebuffers(1, &s_hold_fbo);
    s_hold_fbo = 0;
  }
}

static void blit_into_hold(GLuint src_fbo, int x0, int y0, int x1, int y1, int w, int h, GLenum filter) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(x0, y0, x1, y1, 0, 0, w, h, GL_COLOR_BUFFER_BIT, filter);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The composed window (before the on-screen layers), after every present.
static void hold_capture_drawable() {
  int W, H;
  if (!gl_window_size(&W, &H)) return;
  hold_ensure_tex(W, H);
  if (!s_hold_fbo) return;
  blit_into_hold(0, 0, 0, W, H, W, H, GL_NEAREST);
  s_hold_kind = 1;
  s_hold_force_4_3 = s_hold_linear = 0;
}

// The native rectangle of a source at output scale, for presents that
// interpolation draws on its own schedule.
static void hold_capture_native_fbo(GLuint fbo, int sx, int sy, int w, int h, int force_4_3, int linear) {
  const int S = s_out_scale;
  int cw = w * S, ch = h * S;
  hiw_capture_size(w * S, h * S, force_4_3, &cw, &ch);
  hold_ensure_tex(cw, ch);
  if (!s_hold_fbo) return;
  const bool same = cw == w * S && ch == h * S;
  blit_into_hold(fbo, sx * S, sy * S, (sx + w) * S, (sy + h) * S, std::max(cw, 1), std::max(ch, 1),
                 same ? GL_NEAREST : (linear ? GL_LINEAR : GL_NEAREST));
  s_hold_kind = 2;
  s_hold_force_4_3 = force_4_3 ? 1 : 0;
  s_hold_linear = linear ? 1 : 0;
}

// ---- the present record ------------------------------------------------------------------------------

static bool probe_on() {
  if (s_probe_env < 0) {
    const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
    s_probe_env = v && v[0] == '1' ? 1 : 0;
  }
  return s_probe_env == 1;
}

static void read_rgb(GLuint fbo, GLenum buffer, int x, int y, uint8_t out[3]) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  if (buffer != GL_NONE) glReadBuffer(buffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

static int16_t i16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// The window's rectangle v (the picture as drawn, before the on-screen
// layers) scaled to w x h into rgba, bottom row first; 0 when there is no
// target to reduce into.
static int read_window_scaled(const GlViewport& v, int w, int h, uint8_t* rgba) {
  if (w <= 0 || h <= 0 || v.w <= 0 || v.h <= 0) return 0;
  if (!s_thumb_tex) {
    s_thumb_tex = gl_new_texture(GL_LINEAR);
    s_thumb_tw = s_thumb_th = 0;
  }
  if (!s_thumb_tex) return 0;
  if (w != s_thumb_tw || h != s_thumb_th) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_thumb_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_thumb_tw = w;
    s_thumb_th = h;
  }
  if (!s_thumb_fbo && !make_fbo(&s_thumb_fbo, s_thumb_tex, 0)) {
    if (s_thumb_fbo) p_glDeleteFramebuffers(1, &s_thumb_fbo);
    s_thumb_fbo = 0;
    return 0;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // The window's drawn buffer, or the present thread's slot standing in for it.
  glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_thumb_fbo);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(v.x, v.y, v.x + v.w, v.y + v.h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_thumb_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

// The picture just drawn into the present image ring: 120 rows read back
// from the GPU's reduction, bottom first as GL delivers them.
static void push_thumbnail(const GlViewport& v) {
  const int tw = present_image_ring_thumb_w(v.w, v.h);
  const int th = int(PRESENT_IMAGE_THUMB_H);
  if (!read_window_scaled(v, tw, th, s_thumb_rgba)) return;
  present_image_ring_push(uint32_t(__atomic_load_n(&s_frame_count, __ATOMIC_RELAXED)), s_thumb_rgba, tw, tw * 4, 1);
}

// After the picture is drawn and before the swap: telemetry, post effects,
// the native floating screen, and the ring record (with pixel probes when
// PSX_GL_PRESENT_PROBE starts with "1").
static void pres_record(int path, int sx, int sy, int sw, int sh, const GlViewport& v) {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  psx_video_telemetry_compose(2, s_out_scale, sw, sh, W, H, v.w, v.h);
  if ((path == GL_PATH_VRAM || path == GL_PATH_WIDE || path == GL_PATH_INTERP) &&
      (s_bloom > 0.0f || s_pfx_user_path[0] || s_post_aa == 1 || s_post_aa == 2))
    postfx_present(path != GL_PATH_INTERP, 1, v.x, v.y, v.w, v.h);
  s_native_surface_rect[0] = v.x;
  s_native_surface_rect[1] = v.y;
  s_native_surface_rect[2] = v.w;
  s_native_surface_rect[3] = v.h;
  if (s_native_surface_enabled && path >= GL_PATH_VRAM && path <= GL_PATH_BLANK) s_native_surface_pending = 1;

  GlPresRecord& r = s_pres_ring[s_pres_seq & 4095];
  r = GlPresRecord{};
  r.frame = uint32_t(__atomic_load_n(&s_frame_count, __ATOMIC_RELAXED));
  r.ms = SDL_GetTicks();
  r.path = uint8_t(path);
  r.src_x = i16(sx);
  r.src_y = i16(sy);
  r.src_w = i16(sw);
  r.src_h = i16(sh);
  r.view_x = i16(v.x);
  r.view_y = i16(v.y);
  r.view_w = i16(v.w);
  r.view_h = i16(v.h);
  if (path != GL_PATH_BLANK && v.w > 0 && v.h > 0 && s_thumbs_on.load(std::memory_order_relaxed) &&
      present_image_ring_accepting())
    push_thumbnail(v);
  if (probe_on()) {
    r.gl_error = uint16_t(glGetError());
    if (v.w > 0 && v.h > 0)
      read_rgb(0, s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_NONE, v.x + v.w / 2, v.y + v.h / 2, r.window_rgb);
    if (path == GL_PATH_VRAM && sw > 0 && sh > 0 && s_hr_fbo) {
      const int S = s_hr_scale;
      read_rgb(s_hr_fbo, GL_COLOR_ATTACHMENT0, S * (sx + sw / 2), S * (sy + sh / 2), r.hr_rgb);
      r.hr_valid = 1;
    }
  }
  ++s_pres_seq;
}

void present_window_prepare(const GlViewport& v, int W, int H) {
  clear_unless_covered(v, W, H);
  if (s_bezel_tex && !covers(v, W, H)) present_bezel(W, H);
}

void present_interp_record(int cap_w, int cap_h, const GlViewport& v) {
  pres_record(GL_PATH_INTERP, 0, 0, cap_w, cap_h, v);
}

// Latency marks around composition and the swap.
static void compose_and_swap() {
  latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
  gl_swap_with_osd();
  latency_ring_mark(LATENCY_MARK_SWAP_END);
  ++s_probe_swap;
  gl_perf_present_exit();
}

// Presents run on the render thread when it is on, where the guest's
// counters are the emulation thread's to move.
static void timeline_note(int kind, uint32_t a, uint32_t b) {
  if (gl_rth_is_render_thread())
    gpu_timeline_note_off_thread(kind, a, b);
  else
    gpu_timeline_note(kind, a, b);
}

// A present that changes nothing: counted and noted, nothing drawn.
static void note_skip(int x, int y) {
  ++s_probe_skip;
  timeline_note(GPU_TL_PRESENT_SKIP, GPU_TL_PATH_GL_VRAM, (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFFu));
  gl_perf_present_enter();
}

// The interpolation route: the frame goes into interpolation's history
// (and, for the post-effect masks and depth, its temporal source), a
// native hold is kept, and interpolation presents on its own schedule.
// false when interpolation is off or cannot take this frame.
struct InterpSource {
  GLuint fbo, tex;
  int tex_w, x, y, w, h;  // the source rectangle in the framebuffer (native pixels)
  int path, origin_x, origin_y;
};
static bool interp_route(const InterpSource& s, int depth24, int force_4_3, bool dirty, const GlViewport& v) {
  if (!s_interp_enabled) return false;
  const int xr = psx_openxr_session_active() ? 1 : 0;
  if (xr != s_last_xr_session) {
    s_last_xr_session = xr;
    interp_reset_history_unlocked();
  }
  if (xr || s_interp_suspended || !s.fbo || s.w <= 0 || s.h <= 0) return false;
  if (interp_capture(s.fbo, s.x, s.y, s.w, s.h, depth24, force_4_3, s.path, s.origin_x, s.origin_y, dirty) &&
      (s_bcls_on || s_pfx_depth_on)) {
    postfx_note_source(s.fbo, s.tex, float(s.tex_w), 512.0f, float(s.x), float(s.y), float(s.w), float(s.h));
    postfx_capture_temporal_source(v.x, v.y, v.w, v.h);
  }
  hold_capture_native_fbo(s.fbo, s.x, s.y, s.w, s.h, force_4_3, depth24);
  interp_present_source_interval();
  return true;
}

// ---- the VRAM present ----------------------------------------------------------------------------------

static void present_stereo(const GlStereoEyes& e) {
  int W, H;
  if (gl_window_size(&W, &H)) {
    clear_window(W, H);
    if (e.mirror == 1 || e.mirror == 3) {
      const int i = e.mirror == 3 ? 1 : 0;
      const GlViewport v = gl_present_fit(W, H, std::max(e.w[i], 1), std::max(e.h[i], 1), 0);
      present_target_quad(e.tex[i], float(e.w[i]), float(e.h[i]), 0, 0, float(e.w[i]), float(e.h[i]), 0, v.x, v.y,
                          v.w, v.h, 1, 1, 1.0f);
      pres_record(GL_PATH_STEREO, e.x, e.y, e.nw, e.nh, v);
    } else {
      const GlViewport v = gl_present_fit(W, H, 2 * s_aspect_num, s_aspect_den, 0);
      const int left_w = v.w / 2;
      for (int i = 0; i < 2; ++i)
        present_target_quad(e.tex[i], float(e.w[i]), float(e.h[i]), 0, 0, float(e.w[i]), float(e.h[i]), 0,
                            i ? v.x + left_w : v.x, v.y, i ? v.w - left_w : left_w, v.h, 1, 1, 1.0f);
      pres_record(GL_PATH_STEREO, e.x, e.y, e.nw, e.nh, v);
    }
  }
  hold_capture_drawable();
  compose_and_swap();
  ++s_stereo_presents;
  tiles_clear(clamp_to_vram(e.x, e.y, e.nw, e.nh));
  s_last_present_path = GL_PATH_STEREO;
}

// 1 when the present was recorded for the render thread.
static int present_vram_impl(int x, int y, int w, int h, int depth24, int force_4_3) {
  const bool rt = on_render_thread();
  if (!rt) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s_present_crop_dx = x - int(info.x);
    s_present_crop_dy = y - int(info.y);
    s_present_crop_w = w;
    s_present_crop_h = h;
  }
  if (s_rth_on && !rt && !gl_rth_holds_context() && rth_record_mode()) {
    const int32_t args[6] = {x, y, w, h, depth24, force_4_3};
    if (rth_record_present(31, 6, args)) return 1;
    gl_rth_acquire("present_oversize");
  }
  if (!live()) return 0;
  gl_flush_batches(kSitePresent);
  flush_cpu_upload();

  GlStereoEyes eyes{};
  if (stereo_present_source(w, h, &eyes)) {
    present_stereo(eyes);
    return 0;
  }

  const TileRect clamped = clamp_to_vram(x, y, w, h);
  const bool dirty = tiles_dirty(clamped);
  if (present_unchanged(GL_PATH_VRAM, x, y, w, h, dirty)) {
    note_skip(x, y);
    return 0;
  }
  gl_perf_present_enter();
  int W = 0, H = 0;
  const bool area = gl_window_size(&W, &H);
  const GlViewport v = gl_present_fit(W, H, s_aspect_num, s_aspect_den, force_4_3);

  GLuint tex = s_hr_tex, fbo = s_hr_fbo;
  int sx = x, tex_w = 1024, scale = s_out_scale;
  if (s_hiw) {
    GLuint tile_tex = 0, tile_fbo = 0;
    int local_x = 0, tile_w = 0;
    if (hiw_ensure(x, w, &tile_tex, &tile_fbo, &local_x, &tile_w)) {
      tex = tile_tex;
      fbo = tile_fbo;
      sx = local_x;
      tex_w = tile_w;
      s_hiw_last_x0 = x - local_x;
      s_hiw_last_x1 = x - local_x + tile_w;
    } else {
      scale = s_hr_scale;
    }
  }
  if (area) clear_unless_covered(v, W, H);

  if (interp_route(InterpSource{fbo, tex, tex_w, sx, y, w, h, GL_PATH_VRAM, x, y}, depth24, force_4_3, dirty, v)) {
    tiles_clear(clamped);
    count_forced();
    remember(GL_PATH_VRAM, x, y, w, h);
    return 0;
  }

  if (area) {
    if (s_bezel_tex && !covers(v, W, H)) present_bezel(W, H);
    float tw = float(tex_w), th = 512.0f;
    if (tex == s_hr_tex && s_hr_scale > 0 && s_hr_scale < s_hr_alloc) {
      tw *= float(s_hr_alloc) / float(s_hr_scale);
      th *= float(s_hr_alloc) / float(s_hr_scale);
    }
    present_target_quad(tex, tw, th, float(sx), float(y), float(w), float(h), depth24, v.x, v.y, v.w, v.h, 1, 1,
                        float(scale));
    postfx_note_source(fbo, tex, tw, th, float(sx), float(y), float(w), float(h));
  }
  pres_record(GL_PATH_VRAM, x, y, w, h, v);
  timeline_note(GPU_TL_PRESENT, GPU_TL_PATH_GL_VRAM, (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFFu));
  hold_capture_drawable();
  compose_and_swap();

  tiles_clear(clamped);
  count_forced();
  remember(GL_PATH_VRAM, x, y, w, h);
  coh_record(GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
  return 0;
}

void gl_renderer_present_vram(int x, int y, int w, int h, int depth24, int force_4_3) {
  if (present_vram_impl(x, y, w, h, depth24, force_4_3)) return;
  if (s_dyn_pending) dyn_apply_pending();
}

// ---- the native-wide present --------------------------------------------------------------------------

// 1 when presented or recorded; *recorded tells which.
static int present_wide_fbo_impl(int base_x, int y, int h, int depth24, bool* recorded) {
  *recorded = false;
  if (s_rth_on && !on_render_thread() && !gl_rth_holds_context() && rth_record_mode()) {
    if (!live() || !rth_mirror_has_wide_base(base_x)) return 0;
    const int32_t args[4] = {base_x, y, h, depth24};
    if (rth_record_present(32, 4, args)) {
      *recorded = true;
      return 1;
    }
    gl_rth_acquire("present_oversize");
  }
  if (!live() || g_wide_w <= 0) return 0;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base_x) slot = i;
  if (slot < 0) return 0;
  if (s_alloc_scale) {
    const int y1 = std::min(y + h, 512);
    if (s_dyn_wide_y0[slot] >= s_dyn_wide_y1[slot]) {
      s_dyn_wide_y0[slot] = y;
      s_dyn_wide_y1[slot] = y1;
    } else {
      s_dyn_wide_y0[slot] = std::min(s_dyn_wide_y0[slot], y);
      s_dyn_wide_y1[slot] = std::max(s_dyn_wide_y1[slot], y1);
    }
  }
  gl_flush_batches(kSiteWidePresent);
  flush_cpu_upload();
  hiw_drain();

  const bool dirty = rows_dirty(y, h);
  if (present_unchanged(GL_PATH_WIDE, base_x, y, g_wide_w, h, dirty)) {
    note_skip(base_x, y);
    return 1;
  }
  gl_perf_present_enter();
  int W = 0, H = 0;
  const bool area = gl_window_size(&W, &H);
  const GlViewport v = gl_present_fit(W, H, s_aspect_num, s_aspect_den, 0);
  const GLuint fbo = s_wide_fbo[slot], tex = s_wide_tex[slot];
  wide_blit_center(fbo, base_x);
  if (area) clear_unless_covered(v, W, H);

  const bool interpolated = interp_route(InterpSource{fbo, tex, g_wide_w, 0, y, g_wide_w, h, GL_PATH_WIDE, base_x, y},
                                        depth24, 0, dirty, v);
  if (!interpolated) {
    const float r = s_wide_as[slot] > s_out_scale ? float(s_wide_as[slot]) / float(s_out_scale) : 1.0f;
    const float tw = float(g_wide_w) * r, th = 512.0f * r;
    if (area) {
      present_target_quad(tex, tw, th, 0.0f, float(y), float(g_wide_w), float(h), depth24, v.x, v.y, v.w, v.h, 1, 1,
                          float(s_out_scale));
      postfx_note_source(fbo, tex, tw, th, 0.0f, float(y), float(g_wide_w), float(h));
      if (s_wide_fast && rth_ws_viewport_width() <= 0 && !rth_ws_background_full())
        postfx_note_center(fbo, tex, tw, th, float(g_wide_off), float(y), float(g_wide_w - 2 * g_wide_off), float(h),
                           float(g_wide_off), float(g_wide_w));
    }
    pres_record(GL_PATH_WIDE, base_x, y, g_wide_w, h, v);
    timeline_note(GPU_TL_PRESENT, GPU_TL_PATH_GL_WIDE, (uint32_t(y) << 16) | (uint32_t(base_x) & 0xFFFFu));
    hold_capture_drawable();
    compose_and_swap();
  }
  rows_clear(y, h);
  count_forced();
  remember(GL_PATH_WIDE, base_x, y, g_wide_w, h);
  if (!interpolated) coh_record(GL_COH_PRESENT, 0, y, g_wide_w - 1, std::min(y + h - 1, 511));
  return 1;
}

int gl_renderer_present_wide_fbo(int base_x, int y, int h, int depth24) {
  bool recorded = false;
  const int shown = present_wide_fbo_impl(base_x, y, h, depth24, &recorded);
  if (!recorded && s_dyn_pending) dyn_apply_pending();
  return shown;
}

// ---- CPU frames, black, the hold ----------------------------------------------------------------------

void gl_renderer_present(const uint32_t* pixels, int w, int h, int filtered, int force_4_3, int crop_w) {
  gl_rth_acquire("present");
  if (!live() || !pixels || w <= 0 || h <= 0) return;
  interp_reset_history_unlocked();
  int W = 0, H = 0;
  if (gl_window_size(&W, &H)) {
    clear_window(W, H);
    GlViewport v = gl_present_fit(W, H, s_aspect_num, s_aspect_den, force_4_3);
    // A short frame shows at its share of a 240-line picture.
    if (h <= 191) {
      const int vh = std::max(1, int(int64_t(h) * v.h / 240));
      v.y += (v.h - vh) / 2;
      v.h = vh;
    }
    float U = 1.0f;
    if (crop_w > 0 && crop_w < w) {
      U = float(crop_w) / float(w);
      v.w = std::max(1, int(int64_t(crop_w) * v.w / w));
    }
    gl_upload_bgra(s_present_tex, &s_present_w, &s_present_h, pixels, w, h);
    const bool filter = filtered && s_fmv_filter_cfg != 0;
    set_filter(s_present_tex, filter ? GL_LINEAR : GL_NEAREST);
    present_state();
    glViewport(v.x, v.y, v.w, v.h);
    const bool chroma = s_fmv_chroma && s_present_d24;
    const GlPresentLocations& L =
        use_present_program(!filter ? 0 : s_fmv_filter_cfg == 2 ? 1 : s_fmv_filter_cfg == 3 ? 2 : 0, chroma);
    if (L.tex_size >= 0) p_glUniform2f(L.tex_size, float(w), float(h));
    if (L.sharp_scale >= 0) p_glUniform2f(L.sharp_scale, float(v.w) / float(w), float(v.h) / float(h));
    gl_set1f(L.gamma, s_present_gamma);
    present_set_scanline(L, h, h, v.h);
    set_uv_rect(L, 0.5f / float(w), 0.5f / float(h), U - 0.5f / float(w), 1.0f - 0.5f / float(h));
    if (chroma) ++s_fmv_chroma_frames;
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    gl_set1i(L.chroma, 0);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(GL_PATH_CPU, 0, 0, w, h, v);
  }
  hold_capture_drawable();
  compose_and_swap();
  count_forced();
  s_last_present_path = GL_PATH_CPU;
}

void gl_renderer_present_blank() {
  gl_rth_acquire("present_blank");
  if (!live()) return;
  interp_reset_history_unlocked();
  int W = 0, H = 0;
  if (gl_window_size(&W, &H)) clear_window(W, H);
  pres_record(GL_PATH_BLANK, 0, 0, 0, 0, GlViewport{0, 0, W, H});
  hold_capture_drawable();
  compose_and_swap();
  count_forced();
  s_last_present_path = GL_PATH_BLANK;
}

int gl_renderer_present_hold_last() {
  gl_rth_acquire("present_hold_last");
  if (!s_ctx || !s_win || !s_hold_kind || !s_hold_tex) return 0;
  int W, H;
  if (!gl_window_size(&W, &H)) return 0;
  clear_window(W, H);
  const float tw = float(s_hold_tw), th = float(s_hold_th);
  if (s_hold_kind == 1) {
    const GlViewport v = gl_present_fit(W, H, std::max(s_hold_tw, 1), std::max(s_hold_th, 1), 0);
    present_target_quad(s_hold_tex, tw, th, 0, 0, tw, th, 0, std::max(v.x, 0), std::max(v.y, 0), std::max(v.w, 1),
                        std::max(v.h, 1), 0, 0, 1.0f);
  } else {
    const GlViewport v = gl_present_fit(W, H, s_aspect_num, s_aspect_den, s_hold_force_4_3);
    present_target_quad(s_hold_tex, tw, th, 0, 0, tw, th, s_hold_linear, v.x, v.y, v.w, v.h, 1, 1, 1.0f);
    hold_capture_drawable();
  }
  timeline_note(GPU_TL_PRESENT, GPU_TL_PATH_GL_HELD, 0);
  compose_and_swap();
  return 1;
}

// ---- invalidation, settings, probes ---------------------------------------------------------------------

void gl_renderer_invalidate_present() {
  gl_rth_acquire("invalidate_present");
  s_stereo_valid = 0;
  gl_renderer_present_anew();
}

void gl_renderer_present_anew() {
  gl_rth_acquire("present_anew");
  s_last_present_path = GL_PATH_INVALID;
  s_force_present_remaining = 8;
  s_hold_kind = 0;
  all_tiles_dirty();
  interp_reset_history_unlocked();
}

void gl_present_reset_for_context() {
  all_tiles_dirty();
  s_last_present_path = GL_PATH_INVALID;
  s_hold_kind = 0;
}

void gl_present_free_bezel() {
  if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
  s_bezel_tex = 0;
}

void gl_present_forget_objects() {
  s_hold_tex = s_hold_fbo = 0;
  s_thumb_tex = s_thumb_fbo = 0;
  s_thumb_tw = s_thumb_th = 0;
  s_hold_tw = s_hold_th = 0;
  s_hold_kind = 0;
  s_bezel_tex = 0;
  s_screen_tex = 0;
  s_screen_tex_kind = 0;
  for (ScreenLocations& l : s_screen_loc) l = {0, -1};
}

void gl_renderer_set_display_aspect(int num, int den) {
  gl_rth_acquire("set_display_aspect");
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num;
  s_aspect_den = den;
}

void gl_renderer_get_display_aspect(int* num, int* den) {
  if (num) *num = s_aspect_num;
  if (den) *den = s_aspect_den;
}

int gl_renderer_set_scanlines(int on, float strength) {
  gl_rth_acquire("set_scanlines");
  s_scanline_on = on ? 1 : 0;
  s_scanline_strength = std::isfinite(strength) ? std::clamp(strength, 0.0f, 1.0f) : 0.5f;
  return s_scanline_on;
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = s_scanline_strength;
  return s_scanline_on;
}

void gl_renderer_set_post_gamma(float gamma) {
  gl_rth_acquire("set_post_gamma");
  float g = std::isfinite(gamma) ? std::clamp(gamma, 0.5f, 3.0f) : 1.0f;
  if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
  if (g == s_present_gamma) return;
  s_last_present_path = GL_PATH_INVALID;
  s_force_present_remaining = 2;
  s_hold_kind = 0;
  all_tiles_dirty();
  s_present_gamma = g;
}

float gl_renderer_get_post_gamma() { return s_present_gamma; }

void gl_renderer_set_present_thumbnails(int on) { s_thumbs_on.store(on ? 1 : 0, std::memory_order_relaxed); }

void gl_renderer_set_fmv_filter(int mode) {
  gl_rth_acquire("set_fmv_filter");
  if (mode >= 0 && mode <= 3) s_fmv_filter_cfg = mode;
}

int gl_renderer_fmv_filter() { return s_fmv_filter_cfg; }

void gl_renderer_set_smooth_scaling(int on) {
  gl_rth_acquire("set_smooth_scaling");
  if (s_smooth_scaling == (on != 0)) return;
  s_smooth_scaling = on != 0;
  // The window changes while the picture does not: present it again.
  s_last_present_path = GL_PATH_INVALID;
  s_force_present_remaining = 2;
  s_hold_kind = 0;
  all_tiles_dirty();
}
int gl_renderer_smooth_scaling() { return s_smooth_scaling; }

int gl_renderer_set_fmv_chroma_smoothing(int on) {
  gl_rth_acquire("fmv_chroma");
  s_fmv_chroma = on ? 1 : 0;
  return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing() { return s_fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames() {
  gl_rth_acquire("fmv_chroma_stats");
  return s_fmv_chroma_frames;
}

void gl_renderer_note_present_depth24(int flag) {
  const int f = flag ? 1 : 0;
  if (f == s_present_d24) return;
  gl_rth_acquire("present_d24");
  s_present_d24 = f;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
  gl_rth_acquire("set_bezel");
  gl_present_free_bezel();
  if (w <= 0 || h <= 0 || !rgba) return 1;
  if (!live()) return 0;
  s_bezel_tex = gl_new_texture(GL_LINEAR);
  if (!s_bezel_tex) return 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

int gl_renderer_has_bezel() { return s_bezel_tex ? 1 : 0; }

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  gl_rth_acquire("present_rect_dirty");
  if (!live() || w <= 0 || h <= 0) return 0;
  return tiles_dirty(clamp_to_vram(x, y, w, h)) ? 1 : 0;
}

void gl_renderer_present_probe_reset() {
  gl_rth_acquire("present_probe_reset");
  s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* force_remaining) {
  gl_rth_acquire("present_probe_take");
  if (skips) *skips = s_probe_skip;
  if (swaps) *swaps = s_probe_swap;
  if (dirty_marks) *dirty_marks = s_probe_dirty_marks;
  if (force_remaining) *force_remaining = s_force_present_remaining;
  s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

uint64_t gl_renderer_present_epoch() { return s_pt_epoch; }

uint64_t gl_renderer_pres_total() {
  gl_rth_acquire("pres_total");
  return s_pres_seq;
}

uint32_t gl_renderer_pres_now_ms() { return SDL_GetTicks(); }

int gl_renderer_pres_get(uint64_t index, GlPresRecord* out) {
  gl_rth_acquire("pres_get");
  if (!out || index >= s_pres_seq || s_pres_seq - index > 4096) return 0;
  *out = s_pres_ring[index & 4095];
  return 1;
}

int gl_renderer_present_hold_kind() { return s_hold_kind; }

// ---- backend slot 24 ------------------------------------------------------------------------------------

// The software scan-out reads the 1x copy: what GL drew comes down first
// (the 24-bit upload policy decides about movie frames).
int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  gl_twin_flush();
  if (s_raster_ok) {
    depth24_upload_policy();
    ensure_cpu();
  }
  return sw_render_display(dst, pitch, x, y, w, h);
}
