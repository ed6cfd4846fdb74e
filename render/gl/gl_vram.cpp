// VRAM coherence and transfers. The renderer keeps two copies of VRAM: the
// GPU core's 1x array (s_vram, the CPU copy: guest transfers, savestates
// and the software rasteriser use it) and the GL copy (s_hr_tex at the
// internal scale S where every primitive lands, s_raw_tex with one packed
// 16-bit word per VRAM pixel that textured draws and read-backs use, and
// s_up_tex, which stages CPU pixels on their way up). This file keeps them
// in step lazily:
//   - CPU writes queue up to 16 merged rectangles; they reach GL only when
//     something needs the GL copy (a draw, fill, copy, pack, read-back,
//     peek, explicit flush or a full list);
//   - GL writes mark s_pack_dirty (s_raw_tex stale) and, under GL
//     authority, s_cpu_dirty with s_gpu_dirty (a read-back owed);
//   - guest reads bring the CPU copy current first (ensure_cpu).
// Who draws into the CPU copy (gl_cpu_copy_drawn): the software rasteriser
// too while GL cannot draw, in 24-bit display mode, and in the dual-raster
// and HD-texture authority modes (outside passes and replays); read-backs
// are then never needed and the debt is dropped.
// Colours: CPU to GL k -> k * 8 / 255 with alpha = bit 15; GL to packed
// k = (c * 255 + 0.5) >> 3, bit 15 = alpha >= 0.5, from the top-left sample
// of each S x S block. Stencil bit 0 mirrors the mask bit. GL row y holds
// VRAM row y. Everything belongs to the thread that owns the GL context.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/plat_memory.h"
#include "platform/plat_time.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/psx_match.h"

GlDirtyRect s_pack_dirty = {}, s_cpu_dirty = {}, s_d24_skip_fb = {};
int s_gpu_dirty = 0;
int s_up_rects[GL_UP_RECTS][5] = {};
int s_up_nrects = 0;
int s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_depth24_skip_up = 0, s_hd_authority_pending = 0;
uint64_t s_rt_up_diag[6] = {};
uint64_t s_texture_upload_bytes = 0;
uint64_t s_probe_dirty_marks = 0;
GLuint s_raw_pbo = 0;

enum : int { kCohRing = 65536 };
static GlCohEvent (&s_coh_ring)[kCohRing] = plat_mem_table<GlCohEvent[kCohRing]>("the VRAM coherence ring");
static uint64_t s_coh_seq = 0;

static int s_perf_diag = -1;  // PSX_RUNTIME_PERF_DIAG, read once
static int s_pbo_upload = -1;  // PSX_GL_PBO_UPLOAD, read once
static int s_copy_warned = 0;

// Flush-site numbers of this file's flushes (batch-site statistics).
enum : int {
  kSiteUpload = 201,
  kSiteReadBack = 202,
  kSitePackSampling = 203,
  kSiteFill = 204,
  kSiteCopy = 205,
  kSiteLeave24 = 206,
  kSiteHdMode = 207,
  kSiteFlushCpu = 208,
};

static inline bool on_render_thread() { return gl_rth_is_render_thread() != 0; }
static inline bool cpu_authority() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

static bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && v[0] != '0';
}

// ---- bookkeeping -----------------------------------------------------------------------

void dirty_add(GlDirtyRect* r, int x0, int y0, int x1, int y1) {
  if (!r->valid) {
    *r = GlDirtyRect{x0, y0, x1, y1, 1};
    return;
  }
  r->x0 = std::min(r->x0, x0);
  r->y0 = std::min(r->y0, y0);
  r->x1 = std::max(r->x1, x1);
  r->y1 = std::max(r->y1, y1);
}

void present_dirty_mark(int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x0 > x1 || y0 > y1) return;
  const int c0 = x0 >> 4, c1 = x1 >> 4;
  const uint64_t bits = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
  for (int r = y0 >> 4; r <= y1 >> 4; ++r) s_present_dirty[r] |= bits;
  ++s_probe_dirty_marks;
}

void coh_record(int kind, int x0, int y0, int x1, int y1) {
  GlCohEvent& e = s_coh_ring[s_coh_seq++ % kCohRing];
  e = GlCohEvent{};
  // The host frame the main thread is in (this may be the render thread).
  e.frame = uint32_t(__atomic_load_n(&s_frame_count, __ATOMIC_RELAXED));
  e.kind = uint8_t(kind);
  e.x0 = int16_t(x0);
  e.y0 = int16_t(y0);
  e.x1 = int16_t(x1);
  e.y1 = int16_t(y1);
  if (kind == GL_COH_UPLOAD || kind == GL_COH_FILL || kind == GL_COH_COPY_DST || kind == GL_COH_DRAW)
    present_dirty_mark(x0, y0, x1, y1);
}

void gl_mark_write(int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x0 > x1 || y0 > y1) return;
  dirty_add(&s_pack_dirty, x0, y0, x1, y1);
  if (!cpu_authority()) {
    dirty_add(&s_cpu_dirty, x0, y0, x1, y1);
    s_gpu_dirty = 1;
  }
}

int gl_cpu_copy_drawn() {
  return !s_raster_ok || s_depth24_skip_up ||
         ((s_cpu_auth_dual || s_hd_native_authority) && !s_pass_active && !s_fg_drawing);
}

void gl_sw_begin(int* saved) {
  // Queued CPU pixels reach GL before the software draw changes them:
  // uploaded afterwards they would carry the draw, and GL would apply it a
  // second time (a copy shifted twice, a blend blended twice).
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  *saved = sw_faithful_authority();
  if (s_hd_native_authority) sw_set_faithful_authority(1);
}

void gl_sw_end(int saved) {
  if (s_hd_native_authority) sw_set_faithful_authority(saved);
}

// ---- the upload list ------------------------------------------------------------------------

static bool up_takes(int* e, int x0, int y0, int x1, int y1) {
  if (x0 >= e[0] && y0 >= e[1] && x1 <= e[2] && y1 <= e[3]) return true;  // inside
  if (x0 <= e[0] && y0 <= e[1] && x1 >= e[2] && y1 >= e[3]) {           // contains
    e[0] = x0, e[1] = y0, e[2] = x1, e[3] = y1;
    return true;
  }
  if (y0 == e[1] && y1 == e[3] && x0 <= e[2] + 1 && e[0] <= x1 + 1) {  // same rows, no gap
    e[0] = std::min(e[0], x0);
    e[2] = std::max(e[2], x1);
    return true;
  }
  if (x0 == e[0] && x1 == e[2] && y0 <= e[3] + 1 && e[1] <= y1 + 1) {  // same columns, no gap
    e[1] = std::min(e[1], y0);
    e[3] = std::max(e[3], y1);
    return true;
  }
  return false;
}

void up_add(int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x0 > x1 || y1 < y0) return;
  for (int i = 0; i < s_up_nrects; ++i)
    if (up_takes(s_up_rects[i], x0, y0, x1, y1)) return;
  if (s_up_nrects == GL_UP_RECTS) {
    if (!s_raster_ok) {
      // Before GL exists nothing can be flushed: one bounding rectangle.
      for (int i = 0; i < GL_UP_RECTS; ++i) {
        x0 = std::min(x0, s_up_rects[i][0]);
        y0 = std::min(y0, s_up_rects[i][1]);
        x1 = std::max(x1, s_up_rects[i][2]);
        y1 = std::max(y1, s_up_rects[i][3]);
      }
      s_up_nrects = 0;
    } else {
      flush_cpu_upload();
    }
  }
  int* e = s_up_rects[s_up_nrects++];
  e[0] = x0, e[1] = y0, e[2] = x1, e[3] = y1, e[4] = 1;
}

void up_add_transfer(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int xe = std::min(x + w, 1024), ye = std::min(y + h, 512);
  const int wrap_w = x + w - 1024, wrap_h = y + h - 512;
  up_add(x, y, xe - 1, ye - 1);
  if (wrap_w > 0) up_add(0, y, wrap_w - 1, ye - 1);
  if (wrap_h > 0) up_add(x, 0, xe - 1, wrap_h - 1);
  if (wrap_w > 0 && wrap_h > 0) up_add(0, 0, wrap_w - 1, wrap_h - 1);
}

void gl_blit_quad(float x0, float y0, float x1, float y1) {
  const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
  p_glBindVertexArray(s_blit_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// The blit program reading `src` for fragments of the bound target.
static void blit_program(GLuint src, int mask_set, int divisor, int off_x, int off_y) {
  p_glUseProgram(s_blit_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  gl_set1i(s_blit_uSrc, 0);
  gl_set1f(s_blit_uShift, s_shift_hr);
  gl_set1i(s_blit_uMaskset, mask_set);
  gl_set1i(s_blit_uSrcDiv, divisor);
  if (s_blit_uSrcOff >= 0) p_glUniform2i(s_blit_uSrcOff, off_x, off_y);
}

void flush_cpu_upload() {
  if (!s_raster_ok || s_up_nrects == 0) return;
  for (int i = 0; i < s_up_nrects; ++i) {
    const int* e = s_up_rects[i];
    gl_twin_settle_read(e[0], e[1], e[2] - e[0] + 1, e[3] - e[1] + 1);
  }
  if (s_perf_diag < 0) s_perf_diag = env_on("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
  if (s_perf_diag) {
    ++s_rt_up_diag[0];
    s_rt_up_diag[1] += uint64_t(s_up_nrects);
  }
  gl_flush_batches(kSiteUpload);
  hiw_drain();
  int rects[GL_UP_RECTS][5];
  const int n = s_up_nrects;
  std::memcpy(rects, s_up_rects, sizeof rects);
  s_up_nrects = 0;

  const int S = s_hr_scale;
  for (int i = 0; i < n; ++i) {
    const int x0 = rects[i][0], y0 = rects[i][1], w = rects[i][2] - x0 + 1, h = rects[i][3] - y0 + 1;
    coh_record(GL_COH_UPLOAD, x0, y0, rects[i][2], rects[i][3]);
    const uint64_t t0 = s_perf_diag ? plat_mono_ns() : 0;
    uint8_t* out = s_conv;
    for (int yy = 0; yy < h; ++yy) {
      const uint16_t* src = s_vram + (y0 + yy) * 1024 + x0;
      for (int xx = 0; xx < w; ++xx, out += 4) {
        const uint16_t p = src[xx];
        out[0] = uint8_t((p & 31) << 3);
        out[1] = uint8_t(((p >> 5) & 31) << 3);
        out[2] = uint8_t(((p >> 10) & 31) << 3);
        out[3] = (p & 0x8000) ? 255 : 0;
      }
    }
    const uint64_t t1 = s_perf_diag ? plat_mono_ns() : 0;
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s_vram + y0 * 1024 + x0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    s_texture_upload_bytes += uint64_t(w) * uint64_t(h) * 6u;  // the RGBA8 and the raw 16-bit copy
    if (s_perf_diag) {
      s_rt_up_diag[2] += uint64_t(w) * uint64_t(h);
      s_rt_up_diag[3] += t1 - t0;
      s_rt_up_diag[4] += plat_mono_ns() - t1;
    }
  }

  const uint64_t t2 = s_perf_diag ? plat_mono_ns() : 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  glcap_set(GL_BLEND, 0);
  blit_program(s_up_tex, 0, S, 0, 0);
  glcap_set(GL_STENCIL_TEST, 1);
  glStencilMask(1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  for (int i = 0; i < n; ++i) {
    const int* r = rects[i];
    glScissor(r[0] * S, r[1] * S, (r[2] - r[0] + 1) * S, (r[3] - r[1] + 1) * S);
    // Pass 1 the texels without the mask bit (stencil 0), pass 2 those
    // with it (stencil 1): colour, alpha and stencil all carry the bit.
    glStencilFunc(GL_ALWAYS, 0, 1);
    gl_set1i(s_blit_uStpPass, 1);
    gl_blit_quad(float(r[0]), float(r[1]), float(r[2] + 1), float(r[3] + 1));
    glStencilFunc(GL_ALWAYS, 1, 1);
    gl_set1i(s_blit_uStpPass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  hr_end();
  hiw_upload_rects(rects, n);
  if (s_perf_diag) s_rt_up_diag[5] += plat_mono_ns() - t2;
}

// ---- packing and read-back ------------------------------------------------------------------

void pack_flush() {
  if (!s_raster_ok || !s_pack_dirty.valid || s_fg_drawing) return;
  hiw_drain();
  const GlDirtyRect r = s_pack_dirty;
  s_pack_dirty.valid = 0;
  coh_record(GL_COH_PACK, r.x0, r.y0, r.x1, r.y1);
  const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
  if (s_hd_native_authority) {
    // The CPU copy is the truth: the packed words come straight from it.
    gl_twin_settle_read(r.x0, r.y0, w, h);
    if (s_pbo_upload < 0) s_pbo_upload = env_on("PSX_GL_PBO_UPLOAD") ? 1 : 0;
    if (s_pbo_upload && !s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    const uint16_t* first = s_vram + r.y0 * 1024 + r.x0;
    if (s_pbo_upload && s_raw_pbo) {
      const size_t bytes = (size_t(r.y1 - r.y0) * 1024 + size_t(w)) * 2;
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
      p_glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), first, GL_STREAM_DRAW);
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, first);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  glViewport(0, 0, 1024, 512);
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.x0, r.y0, w, h);
  glcap_set(GL_BLEND, 0);
  glcap_set(GL_STENCIL_TEST, 0);
  p_glUseProgram(s_pack_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  gl_set1i(s_pack_uHr, 0);
  gl_set1i(s_pack_uScale, s_hr_scale);
  gl_draw_fullscreen_triangle();
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void ensure_cpu() {
  if (!s_raster_ok || !s_gpu_dirty || on_render_thread()) return;
  if (cpu_authority() || psx_match_active()) {
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    return;
  }
  gl_flush_batches(kSiteReadBack);
  flush_cpu_upload();
  pack_flush();
  const GlDirtyRect r = s_cpu_dirty.valid ? s_cpu_dirty : GlDirtyRect{0, 0, 1023, 511, 1};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
  glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
               s_vram + r.y0 * 1024 + r.x0);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  s_gpu_dirty = 0;
  s_cpu_dirty.valid = 0;
  coh_record(GL_COH_READBACK, r.x0, r.y0, r.x1, r.y1);
}

// Whether columns [a0, a1] (which may run past 1023 and wrap) on rows
// [b0, b1] meet the stale packed rectangle.
static bool meets_pack_dirty(int a0, int a1, int b0, int b1) {
  const GlDirtyRect& d = s_pack_dirty;
  if (b0 > d.y1 || b1 < d.y0) return false;
  if (a0 <= d.x1 && std::min(a1, 1023) >= d.x0) return true;
  return a1 > 1023 && d.x0 <= a1 - 1024;
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
  if (!s_pack_dirty.valid) return;
  bool stale = false;
  if (page_x >= 0) {
    const int cols = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    const int last_row = depth >= 2 && page_y == 0 ? 255 : (depth >= 2 ? 511 : page_y + 255);
    stale = meets_pack_dirty(page_x, page_x + cols - 1, page_y, last_row);
  }
  if (!stale && depth < 2) {
    const int entries = depth == 0 ? 16 : 256;
    stale = meets_pack_dirty(clut_x, clut_x + entries - 1, clut_y & 511, clut_y & 511);
  }
  if (!stale) return;
  gl_flush_batches(kSitePackSampling);
  if (s_raster_ok && s_pack_dirty.valid && !s_fg_drawing) pack_flush();
}

// ---- fills -----------------------------------------------------------------------------------

void glb_fill_rect(int x, int y, int w, int h, uint16_t c) {
  if (s_pass_active && !pass_vram_write_allowed("fill", x, y, w, h)) return;
  depth_request_clear_if_used(2);
  if (s_raster_ok) depth24_upload_policy();
  if (gl_cpu_copy_drawn()) gl_twin_draw({GL_TWIN_FILL, {x, y, w, h, c}});
  if (!s_raster_ok || w < 1 || h < 1) return;
  gl_flush_batches(kSiteFill);
  flush_cpu_upload();
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const float k = s_accurate_blend ? 8.0f / 255.0f : 1.0f / 31.0f;
  const float r = float(c & 31) * k, g = float((c >> 5) & 31) * k, b = float((c >> 10) & 31) * k;
  // The fill wraps at the VRAM edges: up to four segments.
  const int aw = std::min(w, 1024 - x), ah = std::min(h, 512 - y);
  const int ow = x + w - 1024, oh = y + h - 512;
  const int seg[4][4] = {{x, y, aw, ah}, {0, y, ow, ah}, {x, 0, aw, oh}, {0, 0, ow, oh}};
  for (const auto& s : seg) {
    if (s[2] < 1 || s[3] < 1) continue;
    fill_segment(s[0], s[1], s[2], s[3], r, g, b);
    // The event below names the unwrapped rectangle; the wrapped parts
    // still change what is displayed there.
    if (s[0] != x || s[1] != y) present_dirty_mark(s[0], s[1], s[0] + s[2] - 1, s[1] + s[3] - 1);
  }
  if (hiw_tiles_active())
    for (const auto& s : seg)
      if (s[2] > 0 && s[3] > 0) hiw_fill_segment(s[0], s[1], s[2], s[3], r, g, b);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!cpu_authority()) s_gpu_dirty = 1;
  coh_record(GL_COH_FILL, x, y, x + w - 1, y + h - 1);
}

// ---- copies --------------------------------------------------------------------------------

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (s_pass_active && !pass_vram_write_allowed("copy", dx, dy, w, h)) return;
  if (s_raster_ok) depth24_upload_policy();
  if (gl_cpu_copy_drawn()) gl_twin_draw({GL_TWIN_COPY, {sx, sy, dx, dy, w, h}});
  if (s_raster_ok) gpu_copy_rect(sx, sy, dx, dy, w, h);
}

// Splits [0, n) of a range starting at `start` on a circle of `size` at
// the wrap: pieces as (offset, length); returns their count (1 or 2).
static int wrap_pieces(int start, int n, int size, int out[2][2]) {
  const int first = std::min(n, size - start);
  out[0][0] = 0;
  out[0][1] = first;
  if (first == n) return 1;
  out[1][0] = first;
  out[1][1] = n - first;
  return 2;
}

// Pieces of [0, n) on which both the source range (from s) and the
// destination range (from d) run without wrapping: up to three.
static int copy_pieces(int s, int d, int n, int size, int out[3][2]) {
  int cuts[4] = {0, n, n, n};
  int k = 2;
  if (size - s < n) cuts[k++] = size - s;
  if (size - d < n) cuts[k++] = size - d;
  std::sort(cuts, cuts + k);
  int m = 0;
  for (int i = 0; i + 1 < k; ++i)
    if (cuts[i + 1] > cuts[i]) out[m][0] = cuts[i], out[m][1] = cuts[i + 1] - cuts[i], ++m;
  return m;
}

// The GL side of a VRAM copy, with the console's order: rows top to bottom,
// each source row read before its destination row is written, coordinates
// wrapping at the VRAM edges. When the destination lies d rows below an
// overlapping source (0 < d < h), a source row is overwritten d rows before
// it is read, so the copy goes in chunks of d rows, each staged from the
// target as the earlier chunks left it; otherwise the source is staged
// whole. Staging goes through the copy scratch texture.
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w < 1 || h < 1) return;
  gl_flush_batches(kSiteCopy);
  flush_cpu_upload();
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int S = s_hr_scale;
  const int d = (dy - sy) & 511;
  const bool cols_meet = ((dx - sx) & 1023) < w || ((sx - dx) & 1023) < w;
  const int chunk = (cols_meet && d > 0 && d < h) ? d : h;
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * S, chunk * S, "copy/stencil scratch",
                      &s_copy_warned))
    return;  // refused beyond the GPU limit: the GL side is dropped
  int cols[3][2];
  const int ncols = copy_pieces(sx, dx, w, 1024, cols);
  for (int n0 = 0; n0 < h; n0 += chunk) {
    const int rows = std::min(chunk, h - n0);
    // Stage source rows n0.. into the scratch at (0, 0), unwrapped.
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    int srow[2][2], scol[2][2];
    const int nsr = wrap_pieces((sy + n0) & 511, rows, 512, srow);
    const int nsc = wrap_pieces(sx, w, 1024, scol);
    for (int i = 0; i < nsr; ++i)
      for (int j = 0; j < nsc; ++j) {
        const int X = (sx + scol[j][0]) & 1023, Y = (sy + n0 + srow[i][0]) & 511;
        const int W = scol[j][1], H = srow[i][1];
        p_glBlitFramebuffer(X * S, Y * S, (X + W) * S, (Y + H) * S, scol[j][0] * S, srow[i][0] * S,
                            (scol[j][0] + W) * S, (srow[i][0] + H) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
    // Draw the destination rows in their pieces.
    hr_begin(0);
    glcap_set(GL_BLEND, 0);
    int drow[2][2];
    const int ndr = wrap_pieces((dy + n0) & 511, rows, 512, drow);
    for (int i = 0; i < ndr; ++i)
      for (int j = 0; j < ncols; ++j) {
        const int X = (dx + cols[j][0]) & 1023, Y = (dy + n0 + drow[i][0]) & 511;
        const int W = cols[j][1], H = drow[i][1];
        glScissor(X * S, Y * S, W * S, H * S);
        blit_program(s_scratch_tex, s_mask_set, 1, (cols[j][0] - X) * S, (drow[i][0] - Y) * S);
        mask_stencil_ex(s_mask_set, s_mask_check);
        gl_set1i(s_blit_uStpPass, 1);
        gl_blit_quad(float(X), float(Y), float(X + W), float(Y + H));
        mask_stencil_ex(1, s_mask_check);
        gl_set1i(s_blit_uStpPass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
      }
    hr_end();
  }
  hiw_copy_rect(sx, sy, dx, dy, w, h);
  int drow_all[2][2], dcol_all[2][2];
  const int nr = wrap_pieces(dy, h, 512, drow_all), nc = wrap_pieces(dx, w, 1024, dcol_all);
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) {
      const int X = (dx + dcol_all[j][0]) & 1023, Y = (dy + drow_all[i][0]) & 511;
      const int X1 = X + dcol_all[j][1] - 1, Y1 = Y + drow_all[i][1] - 1;
      gl_mark_write(X, Y, X1, Y1);
      if (i || j) present_dirty_mark(X, Y, X1, Y1);
    }
  coh_record(GL_COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
  coh_record(GL_COH_COPY_DST, dx, dy, dx + w - 1, dy + h - 1);
}

// ---- guest pixel access and transfers ---------------------------------------------------------

void glb_vram_write(int x, int y, uint16_t value) {
  x &= 1023;
  y &= 511;
  if (s_pass_active && !pass_vram_write_allowed("poke", x, y, 1, 1)) return;
  if (s_raster_ok) depth24_upload_policy();
  gl_twin_settle(x, y, 1, 1);
  sw_vram_write(x, y, value);
  gl_twin_note_write(x, y, 1, 1);
  up_add(x, y, x, y);
}

uint16_t glb_vram_read(int x, int y) {
  gl_twin_settle_read(x, y, 1, 1);
  if (s_raster_ok) {
    depth24_upload_policy();
    ensure_cpu();
  }
  return sw_vram_read(x, y);
}

// A movie frame the 24-bit display shows: kept out of the GL copy.
static bool depth24_frame_kept_out(int x, int y, int w, int h) {
  if (!s_depth24_skip_up || on_render_thread() || !gpu_display_is_depth24()) return false;
  if (w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return false;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int bx = int(info.x & 1023), by = int(info.y & 511);
  const int dw = std::max((int(info.width) * 3 + 1) >> 1, 8), dh = std::max(int(info.visible), 1);
  x &= 1023;
  y &= 511;
  if (x >= bx + dw || bx >= x + w || y >= by + dh || by >= y + h) return false;
  return (h >= dh - 8 && h <= dh + 16 && w >= (dw * 3) >> 2) || int64_t(w) * h >= (int64_t(dw) * dh) >> 1;
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (s_pass_active && !pass_vram_write_allowed("upload", x, y, w, h)) return;
  if (s_raster_ok) depth24_upload_policy();
  gl_twin_settle(x, y, w, h);
  sw_vram_transfer_in(x, y, w, h, src);
  gl_twin_note_write(x, y, w, h);
  if (depth24_frame_kept_out(x, y, w, h)) {
    if (w >= 1024 && h >= 512) {
      up_add_transfer(x, y, w, h);
      s_d24_skip_fb.valid = 0;
    }
    if (gpu_display_is_depth24()) depth24_mark_scanout_band();
  } else {
    up_add_transfer(x, y, w, h);
  }
  coh_record(GL_COH_GUEST_UPLOAD, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  gl_twin_settle_read(x, y, w, h);
  if (s_raster_ok) {
    depth24_upload_policy();
    ensure_cpu();
  }
  sw_vram_transfer_out(x, y, w, h, dst);
}

int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  gl_twin_flush();
  if (s_raster_ok) {
    depth24_upload_policy();
    ensure_cpu();
  }
  return sw_render_display_hires(dst, pitch, x, y, w, h);
}

// ---- the 24-bit display ------------------------------------------------------------------------

void depth24_mark_scanout_band() {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int x = int(info.x & 1023), y = int(info.y & 511);
  const int dw = std::max((int(info.width) * 3 + 1) >> 1, 8), dh = std::max(int(info.visible), 1);
  dirty_add(&s_d24_skip_fb, x, y, std::min(x + dw - 1, 1023), std::min(y + dh - 1, 511));
}

void depth24_upload_policy() {
  if (!s_raster_ok || on_render_thread()) return;
  if (gpu_display_is_depth24()) {
    if (!s_depth24_skip_up) {
      // Entering: what GL drew comes down first. Queued uploads go up now
      // (dropping them would leave the GL copy without them for good).
      gl_twin_flush();
      ensure_cpu();
      flush_cpu_upload();
      s_d24_skip_fb.valid = 0;
    }
    s_depth24_skip_up = 1;
    return;
  }
  if (!s_depth24_skip_up) return;
  s_depth24_skip_up = 0;
  // Leaving: the band the movie used was never uploaded; it becomes black
  // in the GL copy and reaches the CPU copy at the next read-back.
  if (s_d24_skip_fb.valid) {
    const GlDirtyRect b = s_d24_skip_fb;
    const int S = s_hr_scale, w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
    gl_flush_batches(kSiteLeave24);
    hiw_drain();
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glcap_set(GL_BLEND, 0);
    glcap_set(GL_STENCIL_TEST, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x0 * S, b.y0 * S, w * S, h * S);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    hiw_clear_band(b.x0, b.y0, b.x1, b.y1);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glScissor(b.x0, b.y0, w, h);
    const GLuint zero[4] = {0, 0, 0, 0};
    p_glClearBufferuiv(GL_COLOR, 0, zero);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    dirty_add(&s_pack_dirty, b.x0, b.y0, b.x1, b.y1);
    if (!s_cpu_auth_dual && !s_hd_native_authority) {
      dirty_add(&s_cpu_dirty, b.x0, b.y0, b.x1, b.y1);
      s_gpu_dirty = 1;
    }
    present_dirty_mark(b.x0, b.y0, b.x1, b.y1);
    s_d24_skip_fb.valid = 0;
  }
  flush_cpu_upload();
  gpu_depth24_upload_span_reset();
  gl_renderer_invalidate_present();
}

// ---- public functions ----------------------------------------------------------------------------

void gl_renderer_sync_cpu() {
  if (!s_ctx) return;
  gl_rth_acquire("sync_cpu");
  gl_twin_flush();
  ensure_cpu();
}

void gl_renderer_flush_cpu_uploads() {
  if (!s_ctx) return;
  gl_rth_acquire("flush_cpu_uploads");
  if (!s_raster_ok) return;
  gl_flush_batches(kSiteFlushCpu);
  flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate() {
  gl_rth_acquire("restage_vram_after_savestate");
  gl_twin_flush();
  gpu_hd_textures_restage();
  if (!s_raster_ok || !s_vram) return;
  s_up_nrects = 0;
  s_d24_skip_fb.valid = 0;
  s_depth24_skip_up = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (gpu_display_is_depth24() && !on_render_thread()) {
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
  if (s_cpu_auth_dual || s_hd_native_authority) {
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
  }
}

void glb_settle_cpu_vram(int x, int y, int w, int h) { gl_twin_settle(x, y, w, h); }

void gl_renderer_set_cpu_auth_dual(int on) {
  gl_rth_acquire("set_cpu_auth_dual");
  s_cpu_auth_dual = on != 0;
  if (s_cpu_auth_dual) {
    // The CPU copy is declared the authority; callers read back first.
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
  }
}

int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

uint64_t gl_renderer_coh_total() {
  gl_rth_acquire("coh_total");
  return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t index, void* out16) {
  gl_rth_acquire("coh_get");
  if (!out16 || index >= s_coh_seq || s_coh_seq - index > uint64_t(kCohRing)) return 0;
  std::memcpy(out16, &s_coh_ring[index % kCohRing], sizeof(GlCohEvent));
  return 1;
}

static bool peek_args_ok(int x, int y, int w, int h, const uint16_t* out) {
  return out && x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= 1024 && y + h <= 512;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  if (!s_ctx) return 0;
  gl_rth_acquire("fbo_peek");
  if (!s_raster_ok || !peek_args_ok(x, y, w, h, out)) return 0;
  flush_cpu_upload();
  gl_flush_batches(kSiteReadBack);
  dirty_add(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
  pack_flush();
  coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
  if (!s_ctx || !s_raster_ok || !peek_args_ok(x, y, w, h, out)) return 0;
  if (s_rth_on && !on_render_thread() && !gl_rth_holds_context() && rth_record_fbo_peek(x, y, w, h, out)) return 1;
  return gl_renderer_fbo_peek(x, y, w, h, out);
}

// ---- HD-texture authority -------------------------------------------------------------------------

static void set_hd_authority(int v) {
  gl_twin_flush();  // drawn under the mode it was queued in
  s_hd_native_authority = v;
  fg_mark_broken();
  s_gpu_dirty = 0;
  s_cpu_dirty.valid = 0;
  if (v) s_selected_bank_tex = 0;
}

void gl_renderer_set_hd_texture_mode(int on) {
  gl_rth_acquire("set_hd_texture_mode");
  gl_twin_flush();
  const int v = on != 0;
  s_hd_authority_pending = 0;
  if (v && !s_hd_native_authority) {
    if (s_rth_a0_open) {
      // Turned on when the open upload closes.
      if (s_raster_ok)
        s_hd_authority_pending = 1;
      else
        set_hd_authority(1);
      return;
    }
    if (!s_raster_ok) {
      set_hd_authority(1);
      return;
    }
  } else {
    if (v == s_hd_native_authority) return;
    if (!s_raster_ok) {
      set_hd_authority(0);
      return;
    }
  }
  gl_flush_batches(kSiteHdMode);
  flush_cpu_upload();
  hiw_drain();
  if (v) {
    ensure_cpu();
    set_hd_authority(1);
  } else {
    gl_renderer_restage_vram_after_savestate();
    set_hd_authority(0);
  }
}

// ---- context life ----------------------------------------------------------------------------------

void gl_coh_reset_for_context() {
  s_pack_dirty.valid = 0;
  s_cpu_dirty.valid = 0;
  s_d24_skip_fb.valid = 0;
  s_gpu_dirty = 0;
  s_depth24_skip_up = 0;
  std::memset(s_present_dirty, 0, sizeof s_present_dirty);
  s_up_nrects = 0;
  s_raw_pbo = 0;
  s_copy_warned = 0;
  up_add(0, 0, 1023, 511);
  gl_batch_reset_for_context();
  gl_textured_reset_for_context();
}

void gl_coh_restage_from_cpu() {
  s_gpu_dirty = 0;
  s_cpu_dirty.valid = 0;
  s_up_nrects = 0;
  up_add(0, 0, 1023, 511);
}

void gl_coh_shutdown() {
  gl_twin_flush();  // the CPU copy outlives the context
  s_depth24_skip_up = 0;
  s_up_nrects = 0;
  s_raw_pbo = 0;  // went with the context
}
