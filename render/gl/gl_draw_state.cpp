// PS1 draw state, blending and mask-bit stencils. The GPU core hands the
// console's drawing state over through the backend's state slots; this file
// keeps it for the draw paths, forwards every value to the software
// rasteriser (so the 1x VRAM copy stays exact), and turns two pieces of it
// into GL state: semi-transparency into a blend equation and factors, and
// the mask bit into bit 0 of the stencil of every internal-resolution
// surface, rebuilt from the colour alpha when it may be out of date. Bit 1 of
// the stencil belongs to bloom-source marking and is never touched here.
// Also owns three user settings that change shader behaviour: dithering,
// texture LOD with its anisotropy, and accurate blending.
#include <algorithm>
#include <cstdlib>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_seam_prep.h"

int s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_dither_bit = 0;
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
int s_off_x = 0, s_off_y = 0;
int s_dither_mode = 1, s_tex_lod = 0, s_tex_aniso = 1, s_accurate_blend = 1;
int s_stencil_valid = 1;
GlStaleRect s_stencil_stale = {};
uint64_t s_stencil_rebuilds = 0, s_stencil_rebuild_tiles = 0;

static int s_scratch_warned = 0;
static int s_wide_stencil_full = -1;  // PSX_GL_WIDE_STENCIL_FULL, read once

// Flush-site numbers of this file's flushes (batch-site statistics).
enum : int {
  kSiteDrawOffset = 101,
  kSiteMaskCheck = 102,
  kSiteDrawArea = 103,
  kSiteDithering = 104,
  kSiteTextureLod = 105,
  kSiteAccurate = 106,
};

static bool live() { return s_ctx && s_raster_ok; }

void gl_draw_state_reset_registers() {
  s_semi_en = s_semi_mode = s_mask_set = s_mask_check = 0;
  s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
  s_mod_r = s_mod_g = s_mod_b = 128;
  s_mod_raw = 0;
  s_dither_bit = 0;
  s_area_x1 = s_area_y1 = 0;
  s_area_x2 = 1023;
  s_area_y2 = 511;
  s_off_x = s_off_y = 0;
}

void gl_draw_state_reset_console() {
  gl_draw_state_reset_registers();
  s_stencil_valid = 1;
  s_stencil_stale = GlStaleRect{};
  s_scratch_warned = 0;
}

// ---- backend slots -----------------------------------------------------------------

void glb_set_semi_transparency(int enabled, int mode) {
  s_semi_en = enabled;
  s_semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int set_mask, int check_mask) {
  int check = check_mask != 0;
  if (check != s_mask_check) {
    gl_flush_batches(kSiteMaskCheck);
    // Checking starts reading the stencil: it must match the mask bits now.
    if (check && live()) {
      flush_cpu_upload();
      if (!s_stencil_valid) rebuild_mask_stencils();
    }
  }
  s_mask_check = check;
  s_mask_set = set_mask != 0;
  sw_set_mask_bits(set_mask, check_mask);
}

void glb_set_texture_window(uint32_t word) {
  s_tw_mask_x = int(word & 31);
  s_tw_mask_y = int((word >> 5) & 31);
  s_tw_off_x = int((word >> 10) & 31);
  s_tw_off_y = int((word >> 15) & 31);
  sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r;
  s_mod_g = g;
  s_mod_b = b;
  s_mod_raw = raw;
  sw_set_color_modulation(r, g, b, raw);
}

void glb_set_dither(int enabled) { s_dither_bit = enabled != 0; }

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2) {
    seam_prep_note_area_change();
    seam_snapshot_reset();
    depth_request_clear_if_used(1);
  }
  gl_flush_batches(kSiteDrawArea);
  s_area_x1 = x1;
  s_area_y1 = y1;
  s_area_x2 = x2;
  s_area_y2 = y2;
  sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
  gl_flush_batches(kSiteDrawOffset);
  s_off_x = x;
  s_off_y = y;
  sw_set_draw_offset(x, y);
}

// ---- blending and the mask stencil ------------------------------------------------------

void apply_psx_blend(int mode) {
  glcap_set(GL_BLEND, 1);
  const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
  const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
  // Alpha is ONE, ZERO in every mode: the written alpha is the mask bit.
  switch (mode & 3) {
    case 0:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendColor(half, half, half, half);
      p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
      break;
    case 1:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 2:
      p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendColor(quarter, quarter, quarter, quarter);
      p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_ONE, GL_ONE, GL_ZERO);
      break;
  }
}

void mask_stencil_ex(int set_mask, int check_mask) {
  glcap_set(GL_STENCIL_TEST, 1);
  glStencilMask(1);
  if (check_mask)
    glStencilFunc(GL_EQUAL, 0, 1);  // pixels with the mask bit set are protected
  else
    glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
  glStencilOp(GL_KEEP, GL_KEEP, check_mask ? (set_mask ? GL_INVERT : GL_KEEP) : GL_REPLACE);
}

void mask_stencil_set(int check_mask) { mask_stencil_ex(1, check_mask); }

// Draws the stencil program over the bound target: where the scratch copy's
// alpha is at least 0.5 the stencil bit becomes 1.
static void stencil_pass(int off_x, int off_y) {
  p_glUseProgram(s_stencil_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  gl_set1i(s_stencil_uSrc, 0);
  if (s_stencil_uOff >= 0) p_glUniform2i(s_stencil_uOff, off_x, off_y);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  gl_draw_fullscreen_triangle();
}

static void stencil_state_begin(GLuint fbo, int width, int height) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, width, height);
  glcap_set(GL_BLEND, 0);
  glcap_set(GL_STENCIL_TEST, 1);
  glStencilMask(1);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
}

static void stencil_state_end() {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glcap_set(GL_STENCIL_TEST, 0);
  glDisable(GL_SCISSOR_TEST);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The scissor clips blits too: it goes off before each copy.
static void blit_to_scratch(GLuint fbo, int x, int y, int w, int h) {
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void rebuild_target_stencil(GLuint fbo, int width, int height) {
  if (!s_ctx || !fbo || width < 1 || height < 1) return;
  if (s_scratch_w < width || s_scratch_h < height) {
    s_scratch_w = std::max(s_scratch_w, width);
    s_scratch_h = std::max(s_scratch_h, height);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_scratch_w, s_scratch_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  blit_to_scratch(fbo, 0, 0, width, height);
  stencil_state_begin(fbo, width, height);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  stencil_pass(0, 0);
  stencil_state_end();
  ++s_stencil_rebuilds;
}

void rebuild_target_stencil_tiled(GLuint fbo, int width, int height, int x, int y, int w, int h) {
  if (!s_ctx || !fbo) return;
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  if (x0 >= x1 || y0 >= y1) return;
  const int tile = 2048;
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, std::min(tile, x1 - x0), std::min(tile, y1 - y0),
                      "copy/stencil scratch", &s_scratch_warned))
    return;
  for (int ty = y0; ty < y1; ty += tile) {
    for (int tx = x0; tx < x1; tx += tile) {
      int tw = std::min(tile, x1 - tx), th = std::min(tile, y1 - ty);
      blit_to_scratch(fbo, tx, ty, tw, th);
      stencil_state_begin(fbo, width, height);
      glEnable(GL_SCISSOR_TEST);
      glScissor(tx, ty, tw, th);
      glClearStencil(0);
      glClear(GL_STENCIL_BUFFER_BIT);
      stencil_pass(tx, ty);
      ++s_stencil_rebuild_tiles;
    }
  }
  stencil_state_end();
  ++s_stencil_rebuilds;
}

void rebuild_mask_stencils() {
  if (!s_ctx) return;
  hiw_drain();
  const int S = s_hr_scale;
  if (s_out_scale == 1) {
    rebuild_target_stencil(s_hr_fbo, 1024 * S, 512 * S);
    wide_rebuild_stencils(1);
  } else {
    if (s_stencil_stale.on) {
      const GlStaleRect& r = s_stencil_stale;
      rebuild_target_stencil_tiled(s_hr_fbo, 1024 * S, 512 * S, r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S,
                                   (r.y1 - r.y0 + 1) * S);
      if (s_hiw) hiw_rebuild_stencil_rect(r.x0, r.y0, r.x1, r.y1);
    }
    if (s_wide_stencil_full < 0) {
      const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
      s_wide_stencil_full = (v && *v && !(v[0] == '0' && v[1] == 0)) ? 1 : 0;
    }
    wide_rebuild_stencils(s_wide_stencil_full);
  }
  s_stencil_stale.on = 0;
  s_stencil_valid = 1;
}

// ---- draw-state settings ---------------------------------------------------------------------

// Sets an int uniform on each program, looking its location up on first
// use, and keeps the current program.
static void for_programs(GLint* locs[], const GLuint* progs, int n, const char* name, int value) {
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  for (int i = 0; i < n; ++i) {
    if (!progs[i]) continue;
    if (*locs[i] < 0) *locs[i] = p_glGetUniformLocation(progs[i], name);
    if (*locs[i] < 0) continue;
    p_glUseProgram(progs[i]);
    p_glUniform1i(*locs[i], value);
  }
  p_glUseProgram(GLuint(current));
}

void lod_apply_uniforms() {
  if (!s_ctx) return;
  GLint* locs[] = {&s_tex_uAniso};
  const GLuint progs[] = {s_tex_prog};
  for_programs(locs, progs, 1, "u_aniso", s_tex_aniso);
}

void accurate_apply_uniforms() {
  if (!s_ctx) return;
  GLint* locs[] = {&s_tex_uAccurate, &s_geo_uAccurate};
  const GLuint progs[] = {s_tex_prog, s_geo_prog};
  for_programs(locs, progs, 2, "u_accurate", s_accurate_blend);
}

void dither_apply_uniforms() {
  if (!s_ctx) return;
  GLint* locs[] = {&s_geo_uDither, &s_tex_uDither};
  const GLuint progs[] = {s_geo_prog, s_tex_prog};
  for_programs(locs, progs, 2, "u_dither", s_dither_mode);
}

// A changed setting reaches the programs between batches: what was batched
// under the old value draws first. Without a context only the value is
// stored; context creation applies it.
static bool setting_begin(const char* label, int site) {
  if (!s_ctx) return false;
  gl_rth_acquire(label);
  gl_flush_batches(site);
  hiw_drain();
  return true;
}

static void setting_end(bool live_context, void (*apply)()) {
  if (live_context && s_geo_prog && s_tex_prog) apply();
}

void gl_renderer_set_dithering(int mode) {
  int m = (mode == 1 || mode == 2) ? mode : 0;
  if (m == s_dither_mode) return;
  bool ctx = setting_begin("dithering", kSiteDithering);
  s_dither_mode = m;
  setting_end(ctx, dither_apply_uniforms);
}
int gl_renderer_dithering() { return s_dither_mode; }

void gl_renderer_set_texture_lod(int enabled, int anisotropy) {
  int on = enabled != 0;
  int aniso = anisotropy < 1 ? 1 : anisotropy > 16 ? 16 : anisotropy;
  if (on == s_tex_lod && aniso == s_tex_aniso) return;
  bool ctx = setting_begin("texture_lod", kSiteTextureLod);
  s_tex_lod = on;  // read per primitive by the draw path
  s_tex_aniso = aniso;
  setting_end(ctx, lod_apply_uniforms);
}
int gl_renderer_texture_lod() { return s_tex_lod; }
int gl_renderer_anisotropy() { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int enabled) {
  int on = enabled != 0;
  if (on == s_accurate_blend) return;
  bool ctx = setting_begin("accurate_blending", kSiteAccurate);
  s_accurate_blend = on;
  setting_end(ctx, accurate_apply_uniforms);
}
int gl_renderer_accurate_blending() { return s_accurate_blend; }
