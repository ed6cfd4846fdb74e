// Textured drawing. A textured primitive is drawn at the internal scale but
// samples texels as the console does from the packed 1024 x 512 16-bit
// VRAM texture: palettes are looked up in the fragment shader with integer
// fetches, never converted on the CPU. This file prepares one textured
// triangle for the batch (sampling mode, page, CLUT, depth, window, limits,
// replacement image, dither and PGXP codes) and keeps the GL cache of
// replacement images (256 entries, 128 MiB). The fragment stage itself is
// the textured program of gl_shaders.inc.
//
// Texel coordinates: GL samples each pixel at +1/64 of its corner, so an
// affine u interpolated there floors to the texel the software rasteriser
// truncates to, except on an axis the triangle walks from its high end; all
// three t on such an axis are raised by 1 and the limits (the range the
// triangle may sample, in 0..255) say which texel at the far edge is never
// reached.
#include <algorithm>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_sources.h"

GlHdCacheEntry s_hd_gl_cache[GL_HD_CACHE_ENTRIES];
uint64_t s_hd_gl_cache_bytes = 0, s_hd_gl_cache_clock = 0;
uint64_t s_hd_gl_cache_budget = 128ull << 20;
static GLuint s_placeholder_tex = 0;

enum : int { kSiteHdEvict = 401, kSiteHdClear = 402 };

GLuint gl_placeholder_texture() {
  if (!s_placeholder_tex && s_ctx) {
    const uint8_t px[4] = {0, 0, 0, 0};
    s_placeholder_tex = gl_new_texture(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  }
  return s_placeholder_tex;
}

// ---- limits ---------------------------------------------------------------------------------------

// One axis: the far texel of a stretch is never sampled, then the range is
// reduced to one 256-texel span.
static void limit_axis(int lo, int hi, int dir, int* out_lo, int* out_hi) {
  if (dir > 0 && lo < hi) --hi;
  if (dir < 0 && lo < hi) ++lo;
  if ((lo >> 8) == (hi >> 8)) {
    *out_lo = lo & 255;
    *out_hi = hi & 255;
  } else {
    *out_lo = 0;
    *out_hi = 255;
  }
}

void tex_triangle_limits(const int x[3], const int y[3], int u[3], int v[3], int perspective, int out[4]) {
  int* t[2] = {u, v};
  const int64_t D = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
  for (int a = 0; a < 2; ++a) {
    int* c = t[a];
    const int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    int dir = 0;
    if (!perspective && D != 0) {
      const int64_t gx = int64_t(c[1] - c[0]) * (y[2] - y[0]) - int64_t(c[2] - c[0]) * (y[1] - y[0]);
      const int64_t gy = int64_t(c[2] - c[0]) * (x[1] - x[0]) - int64_t(c[1] - c[0]) * (x[2] - x[0]);
      const int64_t g = gx == 0 ? gy : (gy == 0 ? gx : 0);
      const int64_t s = D > 0 ? g : -g;
      dir = s > 0 ? 1 : (s < 0 ? -1 : 0);
    }
    limit_axis(lo, hi, dir, &out[a], &out[a + 2]);
    if (dir < 0)
      for (int i = 0; i < 3; ++i) ++c[i];
  }
}

void tex_rect_limits(int u0, int v0, int u1, int v1, int out[4]) {
  limit_axis(std::min(u0, u1), std::max(u0, u1), u1 - u0 > 0 ? 1 : (u1 - u0 < 0 ? -1 : 0), &out[0], &out[2]);
  limit_axis(std::min(v0, v1), std::max(v0, v1), v1 - v0 > 0 ? 1 : (v1 - v0 < 0 ? -1 : 0), &out[1], &out[3]);
}

// ---- the replacement-image cache -------------------------------------------------------------------

static void hd_cache_evict(int i) {
  GlHdCacheEntry& e = s_hd_gl_cache[i];
  if (!e.tex) return;
  if (s_ctx) glDeleteTextures(1, &e.tex);
  s_hd_gl_cache_bytes -= std::min(s_hd_gl_cache_bytes, e.bytes);
  if (s_tb_hd_tex == e.tex) s_tb_hd_tex = 0;
  e = GlHdCacheEntry{};
  gpu_hd_textures_note_gl_cache(1);
}

// The cached texture of an image, uploading it on a miss; 0 when the image
// cannot be used (the draw then samples VRAM).
static GLuint hd_cache_texture(const GpuHdTextureImage& img) {
  for (GlHdCacheEntry& e : s_hd_gl_cache)
    if (e.tex && e.key == img.key && e.generation == img.generation) {
      e.stamp = ++s_hd_gl_cache_clock;
      gpu_hd_textures_note_applied();
      return e.tex;
    }
  const uint64_t bytes = uint64_t(img.height) * uint64_t(img.stride);
  const bool usable = img.pixels && img.width > 0 && img.height > 0 && img.covered_w > 0 && img.covered_h > 0 &&
                      img.stride == img.width * 4 && (s_gl_max_dim < 1 || (img.width <= s_gl_max_dim &&
                                                                           img.height <= s_gl_max_dim)) &&
                      bytes <= s_hd_gl_cache_budget;
  if (!usable) return 0;
  int slot = -1;
  for (;;) {
    int oldest = -1, free_slot = -1;
    for (int i = 0; i < GL_HD_CACHE_ENTRIES; ++i) {
      if (!s_hd_gl_cache[i].tex) {
        if (free_slot < 0) free_slot = i;
      } else if (oldest < 0 || s_hd_gl_cache[i].stamp < s_hd_gl_cache[oldest].stamp) {
        oldest = i;
      }
    }
    if (free_slot >= 0 && s_hd_gl_cache_bytes + bytes <= s_hd_gl_cache_budget) {
      slot = free_slot;
      break;
    }
    if (oldest < 0) return 0;
    // No batch may keep drawing from a texture about to be deleted.
    gl_flush_batches(kSiteHdEvict);
    hiw_drain();
    hd_cache_evict(oldest);
  }
  gl_drain_errors();
  const GLuint t = gl_new_texture(GL_NEAREST);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t);
    gl_drain_errors();
    return 0;
  }
  GlHdCacheEntry& e = s_hd_gl_cache[slot];
  e.key = img.key;
  e.generation = img.generation;
  e.stamp = ++s_hd_gl_cache_clock;
  e.tex = t;
  e.bytes = bytes;
  e.w = img.width;
  e.h = img.height;
  s_hd_gl_cache_bytes += bytes;
  gpu_hd_textures_note_gl_cache(0);
  gpu_hd_textures_note_applied();
  return t;
}

void gl_renderer_clear_hd_texture_cache() {
  gl_rth_acquire("clear_hd_texture_cache");
  if (s_ctx) {
    gl_flush_batches(kSiteHdClear);
    hiw_drain();
  }
  for (GlHdCacheEntry& e : s_hd_gl_cache) {
    if (e.tex && s_ctx) glDeleteTextures(1, &e.tex);
    e = GlHdCacheEntry{};
  }
  s_hd_gl_cache_bytes = 0;
  s_tb_hd_tex = 0;
}

int gl_renderer_hd_texture_cached(uint64_t key_a, uint64_t key_b, int* out_w, int* out_h) {
  for (const GlHdCacheEntry& e : s_hd_gl_cache)
    if (e.tex && e.key == key_a && e.generation == key_b) {
      if (out_w) *out_w = e.w;
      if (out_h) *out_h = e.h;
      return 1;
    }
  return 0;
}

// ---- one textured triangle ---------------------------------------------------------------------------

// PGXP depth in the textured vertex's alpha (1.0 when there is none).
float gl_tex_depth_code(float sz, int cp) {
  if (sz <= 0.0f) return 1.0f;
  if (sz <= 65535.0f) return -(float(int(sz + 0.5f)) + 65536.0f * float(cp));
  uint32_t bits;
  const float f = sz + 2.0f;
  std::memcpy(&bits, &f, 4);
  bits = (bits & ~7u) | uint32_t(cp) << 1;
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

void gpu_textured_triangle(const int x[3], const int y[3], const int u_in[3], const int v_in[3], const float rgb[9],
                           uint16_t page, int clut_x, int clut_y, int raw, int semi, const int* limits, int kind) {
  ++s_scene_prims_tex;
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  const int page_x = (page & 15) * 64, page_y = ((page >> 4) & 1) * 256;
  int depth = (page >> 7) & 3;
  if (depth == 3) depth = 2;
  const GLuint bank = s_selected_bank_tex;
  const int live_clut = bank ? s_selected_bank_live_clut : 0;
  if (s_pack_dirty.valid) {
    if (!bank)
      flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
    else if (live_clut)
      flush_pack_if_sampling(-1, 0, depth, clut_x, clut_y);
  }

  // Sampling mode.
  int filter = 0;
  if (!bank) {
    filter = s_tex_filter;
    const bool refined = kind != GL_PRIM_RECT && (s_pc_valid || s_pq_valid);
    if (refined) {
      if (s_tex_lod) filter |= 16;
    } else if (filter == 2) {
      filter = 0;
    }
  }

  // Limits, and the texel shift of an axis walked from its high end.
  int u[3] = {u_in[0], u_in[1], u_in[2]}, v[3] = {v_in[0], v_in[1], v_in[2]};
  int lim[4];
  if (limits)
    std::memcpy(lim, limits, sizeof lim);
  else
    tex_triangle_limits(x, y, u, v, s_pq_valid, lim);

  // Replacement image.
  const uint32_t twin = uint32_t(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
  float hd_source[4] = {0, 0, 0, 0};
  int hd_mode = 0;
  GLuint hd_tex = 0;
  if (s_hd_native_authority && !bank) {
    gl_twin_settle_texture(page, clut_x, clut_y);  // the query hashes the words there
    GpuHdTextureImage img{};
    if (gpu_hd_textures_acquire_gl_draw(uint16_t(page & 0x1FF), clut_x, clut_y, lim, twin, semi >= 0, &img)) {
      hd_tex = hd_cache_texture(img);
      if (hd_tex) {
        hd_source[0] = float(img.origin_u);
        hd_source[1] = float(img.origin_v);
        hd_source[2] = float(img.covered_w);
        hd_source[3] = float(img.covered_h);
        hd_mode = img.kind;
      }
      gpu_hd_textures_release_image(&img);
    }
  }

  gl_prim_prologue(std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}), std::max({x[0], x[1], x[2]}),
                   std::max({y[0], y[1], y[2]}), 1);

  float fx[3], fy[3];
  for (int i = 0; i < 3; ++i) {
    fx[i] = s_pc_valid ? s_pc_x[i] : float(x[i]);
    fy[i] = s_pc_valid ? s_pc_y[i] : float(y[i]);
  }
  const int gate = bd_prim_gate(fx, 3, 1);
  const int bank_batchable = gl_bank_batchable(bank != 0, s_mask_check, semi);
  const GlBatchClass bc = gl_batch_classify(semi, s_mask_check, bank_batchable);
  const int depth_mode = pgxp_tri_depth_mode(semi);
  if (depth_mode == 1) depth_before_tri(s_pz);
  const int precise = s_pc_valid && s_pz_valid;

  GlTexKey key{};
  key.cls = bc.cls;
  key.brk = bc.brk;
  key.mask_set = s_mask_set;
  key.filter = filter;
  key.gate = gate;
  key.twin[0] = s_tw_mask_x;
  key.twin[1] = s_tw_mask_y;
  key.twin[2] = s_tw_off_x;
  key.twin[3] = s_tw_off_y;
  key.depth = depth_mode;
  key.b3d = s_bcls_on && precise ? 1 : 0;
  key.live_clut = live_clut;
  key.bank = bank;
  key.hd = hd_tex;

  const int dither = s_dither_mode != 0 && s_dither_bit && !raw && kind != GL_PRIM_RECT;
  const float semi_code = float((semi < 0 ? 0 : semi + 1) + (dither ? 8 : 0));
  GlTexVertex tv[3];
  for (int i = 0; i < 3; ++i) {
    GlTexVertex& o = tv[i];
    o.x = fx[i];
    o.y = fy[i];
    o.u = s_projected_uv_valid ? s_projected_u[i] : float(u[i]);
    o.v = s_projected_uv_valid ? s_projected_v[i] : float(v[i]);
    o.r = rgb[3 * i];
    o.g = rgb[3 * i + 1];
    o.b = rgb[3 * i + 2];
    o.a = precise ? gl_tex_depth_code(s_pz[i], s_pgxp_cpersp) : 1.0f;
    o.page_x = float(page_x);
    o.page_y = float(page_y);
    o.clut_x = float(clut_x);
    o.clut_y = float(clut_y);
    o.depth = float(depth);
    o.raw = raw ? 1.0f : 0.0f;
    for (int k = 0; k < 4; ++k) o.limits[k] = float(lim[k]);
    o.semi = semi_code;
    o.q = s_pq_valid ? s_pq[i] : 0.0f;
    o.twin = float(twin);
    for (int k = 0; k < 4; ++k) o.hd_source[k] = hd_source[k];
    o.hd_mode = float(hd_mode);
    o.filter = float(filter);
  }
  batch_tex_triangle(tv, key, x, y);
}

void gl_textured_reset_for_context() {
  // The cache's textures went with the old context.
  for (GlHdCacheEntry& e : s_hd_gl_cache) e = GlHdCacheEntry{};
  s_hd_gl_cache_bytes = 0;
  s_placeholder_tex = 0;
}
