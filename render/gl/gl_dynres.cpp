// Dynamic resolution on this renderer: switching it on (which fixes the
// ceiling), requests and immediate steps, live scale changes from the menus,
// the host time ledger, and the rescale itself. A rescale reallocates the
// internal-resolution surface (and the native-wide surfaces) for the new
// scale and carries their contents over without a CPU read-back: every VRAM
// pixel becomes one flat block of its old top-left sample, then the display
// and the drawing area are rescaled sub-pixel by sub-pixel so what the
// player sees keeps its detail. Runs on the thread that owns the context;
// main-thread calls while the render thread runs record operation 36 or
// take the context back by name.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"

int s_dyn_on = 0;
int s_dyn_pending = 0;
PsxGlDynresStats s_dyn_stats = {};
unsigned char s_dyn_stats_lock = 0;
int s_dyn_rth_disp[5] = {};  // disabled, x, y, width, visible height recorded with operation 36
int s_dyn_rth_disp_valid = 0;
uint64_t s_dyn_last_swap_ticks = 0;

namespace {

enum : int { kSiteDynStep = 721 };

int s_dyn_timing = -1;
GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
GLint s_tl_uHr = -1, s_tl_uS = -1;
GLint s_seed_uSrc = -1, s_seed_uS = -1;
GLint s_rs_uSrc = -1, s_rs_uOld = -1, s_rs_uNew = -1, s_rs_uOff = -1, s_rs_uSrcOff = -1;
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
PsxHostLedger s_dyn_ledger = {};
int s_scratch_warned = 0;

// One full-screen triangle from the vertex index.
const char* const kVs = R"(#version 330 core
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// The top-left sample of each VRAM pixel's block at the old scale.
const char* const kSnapshotFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";

// Every pixel of the new surface from its VRAM pixel's snapshot.
const char* const kSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";

// Each VRAM pixel keeps its own block; sub-pixels map nearest-neighbour
// from the old block size to the new one.
const char* const kRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
  ivec2 b = d / u_new;
  ivec2 r = d - b * u_new;
  frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

GLuint build(const char* fs) { return build_program_ex(kVs, fs, 0); }

void lock_stats() {
  while (__atomic_exchange_n(&s_dyn_stats_lock, 1, __ATOMIC_ACQUIRE)) {
  }
}
void unlock_stats() { __atomic_store_n(&s_dyn_stats_lock, 0, __ATOMIC_RELEASE); }

void count_refused() {
  lock_stats();
  ++s_dyn_stats.refused;
  unlock_stats();
}

// One draw of `prog` (its uniforms set) from `src` into `fbo` over the
// target rectangle.
void draw_pass(GLuint fbo, int x, int y, int w, int h, GLuint src) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(x, y, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void rescale_into(GLuint dst_fbo, GLuint src, int old_s, int new_s, int dst_x, int dst_y, int src_x, int src_y,
                  int w, int h) {
  p_glUseProgram(s_dyn_rs_prog);
  gl_set1i(s_rs_uSrc, 0);
  gl_set1i(s_rs_uOld, old_s);
  gl_set1i(s_rs_uNew, new_s);
  if (s_rs_uOff >= 0) p_glUniform2i(s_rs_uOff, dst_x, dst_y);
  if (s_rs_uSrcOff >= 0) p_glUniform2i(s_rs_uSrcOff, src_x, src_y);
  draw_pass(dst_fbo, dst_x, dst_y, w, h, src);
}

bool timing_on() {
  if (s_dyn_timing < 0) {
    const char* v = std::getenv("PSX_DYNRES_TIMING");
    s_dyn_timing = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  return s_dyn_timing != 0;
}

double ms_since(uint64_t t0) {
  return double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
}

struct Rect {
  int x, y, w, h;
};

// Clipped to VRAM; false when nothing is left.
bool clip(Rect* r) {
  const int x0 = std::max(r->x, 0), y0 = std::max(r->y, 0);
  const int x1 = std::min(r->x + r->w, 1024), y1 = std::min(r->y + r->h, 512);
  if (x1 <= x0 || y1 <= y0) return false;
  *r = Rect{x0, y0, x1 - x0, y1 - y0};
  return true;
}

// The display rectangle and the drawing area, the rectangles kept at full
// detail; at most two, side by side no wider than the GPU allows.
int kept_rects(int old_s, Rect out[2]) {
  int disabled = 0;
  Rect disp{};
  // The render thread knows only the display recorded with the step; a
  // step of its own (not operation 36) has none.
  if (s_dyn_rth_disp_valid) {
    disabled = s_dyn_rth_disp[0];
    disp = Rect{s_dyn_rth_disp[1], s_dyn_rth_disp[2], s_dyn_rth_disp[3], s_dyn_rth_disp[4]};
  } else if (gl_rth_is_render_thread()) {
    disabled = 1;
  } else {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    disabled = info.disabled ? 1 : 0;
    disp = Rect{int(info.x), int(info.y), int(info.width), int(info.visible)};
  }
  const bool have_disp = !disabled && disp.w > 0 && disp.h > 0;
  int n = 0;
  if (have_disp) out[n++] = disp;
  if (s_area_x1 <= s_area_x2 && s_area_y1 <= s_area_y2) {
    const Rect area{s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1};
    const bool inside = have_disp && area.x >= disp.x && area.y >= disp.y && area.x + area.w <= disp.x + disp.w &&
                        area.y + area.h <= disp.y + disp.h;
    if (!inside) out[n++] = area;
  }
  int kept = 0, width = 0;
  const int D = s_gl_max_dim;
  for (int i = 0; i < n; ++i) {
    Rect r = out[i];
    if (!clip(&r)) continue;
    if (D > 0 && (r.w * old_s > D || r.h * old_s > D || (width + r.w) * old_s > D)) continue;
    width += r.w;
    out[kept++] = r;
  }
  return kept;
}

// Frees one surface's three names.
void free_surface(GLuint* tex, GLuint* rb, GLuint* fbo) {
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*rb) p_glDeleteRenderbuffers(1, rb);
  if (*tex) glDeleteTextures(1, tex);
  *tex = *rb = *fbo = 0;
}

// In place through the scratch texture, 64-row bands ordered so no band is
// overwritten before it was read: top first stepping down, bottom first
// stepping up. Only the chosen columns move.
void rescale_wide_in_place(int slot, int old_s, int n, int cx, int cw, int y0, int y1) {
  const int band = 64;
  stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, cw * old_s, band * old_s, "copy/stencil scratch",
                 &s_scratch_warned);
  if (s_scratch_w < cw * old_s || s_scratch_h < band * old_s) return;
  const int bands = (y1 - y0 + band - 1) / band;
  for (int k = 0; k < bands; ++k) {
    const int i = n < old_s ? k : bands - 1 - k;
    const int by = y0 + i * band, bh = std::min(band, y1 - by);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    p_glBlitFramebuffer(cx * old_s, by * old_s, (cx + cw) * old_s, (by + bh) * old_s, 0, 0, cw * old_s, bh * old_s,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    rescale_into(s_wide_fbo[slot], s_scratch_tex, old_s, n, cx * n, by * n, 0, 0, cw * n, bh * n);
  }
}

// The native-wide surfaces at the new scale: the columns the presentation
// does not refresh from the internal-resolution surface are carried over.
void rescale_wide(int n) {
  if (g_wide_w <= 0) return;
  const bool margins = s_wide_fast && rth_ws_viewport_width() <= 0 && !rth_ws_background_full() &&
                       !s_view_enabled && g_wide_off >= 1;
  int cols[2][2] = {{0, g_wide_w}, {0, 0}};
  int ncols = 1;
  if (margins) {
    cols[0][0] = 0;
    cols[0][1] = g_wide_off;
    cols[1][0] = g_wide_w - g_wide_off;
    cols[1][1] = g_wide_off;
    ncols = 2;
  }
  for (int i = 0; i < 4; ++i) {
    if (!s_wide_fbo[i]) continue;
    const int old_s = s_wide_as[i] > 0 ? s_wide_as[i] : s_hr_scale;
    int y0 = s_dyn_wide_y0[i], y1 = s_dyn_wide_y1[i];
    if (y0 >= y1) y0 = 0, y1 = 512;
    GLuint tex = 0, rb = 0, fbo = 0;
    if (wide_alloc_surface(n, &tex, &rb, &fbo)) {
      for (int c = 0; c < ncols; ++c)
        rescale_into(fbo, s_wide_tex[i], old_s, n, cols[c][0] * n, y0 * n, cols[c][0] * old_s, y0 * old_s,
                     cols[c][1] * n, (y1 - y0) * n);
      if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = fbo;
      free_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
      s_wide_tex[i] = tex;
      s_wide_rb[i] = rb;
      s_wide_fbo[i] = fbo;
      s_wide_as[i] = n;
      lock_stats();
      ++s_dyn_stats.wide_reallocs;
      unlock_stats();
    } else if (old_s < n) {
      // Made again on demand at the new scale.
      if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
      free_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
      s_wide_base[i] = -1;
      s_wide_as[i] = 0;
      continue;
    } else {
      for (int c = 0; c < ncols; ++c) rescale_wide_in_place(i, old_s, n, cols[c][0], cols[c][1], y0, y1);
    }
    wst_add(i, 0, 0, g_wide_w, 512);
  }
}

void shrink_scratch(int n) {
  const int lw = n < 3 ? 1024 * n : 2048;
  const int lh = n < 3 ? 512 * n : std::min(512 * n, 2048);
  if (!s_scratch_tex || (s_scratch_w <= lw && s_scratch_h <= lh)) return;
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  s_scratch_w = lw;
  s_scratch_h = lh;
}

// Everything that depends on the scale, rebuilt or invalidated.
void publish(int n) {
  s_hr_scale = s_out_scale = n;
  if (!gl_rth_is_render_thread()) s_rthm_scale = n;
  s_shift_hr = s_shift_hi = 0.5f / float(n) - 1.0f / 64.0f;
  const struct {
    GLuint prog;
    GLint loc;
  } shifts[] = {{s_geo_prog, s_geo_uShift},
                {s_tex_prog, s_tex_uShift},
                {s_blit_prog, s_blit_uShift},
                {s_blit_hi_prog, s_blit_hi_uShift}};
  for (const auto& s : shifts)
    if (s.prog && s.loc >= 0) {
      p_glUseProgram(s.prog);
      p_glUniform1f(s.loc, s_shift_hr);
    }
  p_glUseProgram(0);
  s_stencil_stale = GlStaleRect{0, 0, 1023, 511, 1};
  s_stencil_valid = 0;
  if (s_mask_check) rebuild_mask_stencils();
  pass_scale_changed();
  for (uint64_t& row : s_present_dirty) row = ~0ull;
}

}  // namespace

int dyn_resources() {
  if (s_dyn_tl_prog && s_dyn_seed_prog && s_dyn_rs_prog && s_dyn_tl_fbo) return 1;
  if (!s_ctx) return 0;
  if (!s_dyn_tl_prog && (s_dyn_tl_prog = build(kSnapshotFs)) != 0) {
    s_tl_uHr = p_glGetUniformLocation(s_dyn_tl_prog, "u_hr");
    s_tl_uS = p_glGetUniformLocation(s_dyn_tl_prog, "u_s");
  }
  if (!s_dyn_seed_prog && (s_dyn_seed_prog = build(kSeedFs)) != 0) {
    s_seed_uSrc = p_glGetUniformLocation(s_dyn_seed_prog, "u_src");
    s_seed_uS = p_glGetUniformLocation(s_dyn_seed_prog, "u_s");
  }
  if (!s_dyn_rs_prog && (s_dyn_rs_prog = build(kRescaleFs)) != 0) {
    s_rs_uSrc = p_glGetUniformLocation(s_dyn_rs_prog, "u_src");
    s_rs_uOld = p_glGetUniformLocation(s_dyn_rs_prog, "u_old");
    s_rs_uNew = p_glGetUniformLocation(s_dyn_rs_prog, "u_new");
    s_rs_uOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_off");
    s_rs_uSrcOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
  }
  if (!s_dyn_tl_fbo) {
    if (!s_dyn_tl_tex) {
      s_dyn_tl_tex = gl_new_texture(GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
      glDisable(GL_SCISSOR_TEST);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
      if (s_dyn_tl_fbo) p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
      s_dyn_tl_fbo = 0;
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  return s_dyn_tl_prog && s_dyn_seed_prog && s_dyn_rs_prog && s_dyn_tl_fbo ? 1 : 0;
}

void dyn_reset_for_context() {
  // The programs and the snapshot target went with the old context.
  s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
  s_dyn_tl_tex = s_dyn_tl_fbo = 0;
  s_dyn_pending = 0;
  s_dyn_rth_disp_valid = 0;
}

void dyn_reset_statics() {
  dyn_reset_for_context();
  s_dyn_on = 0;
  s_dyn_timing = -1;
  s_scratch_warned = 0;
  lock_stats();
  s_dyn_stats = PsxGlDynresStats{};
  unlock_stats();
  s_dyn_ledger = PsxHostLedger{};
  s_dyn_last_swap_ticks = 0;
}

int dyn_apply(int n) {
  if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
    count_refused();
    return 0;
  }
  n = std::clamp(n, 1, s_alloc_scale);
  const int old_s = s_hr_scale;
  if (n == old_s) return 1;
  if (s_pass_active) {
    lock_stats();
    ++s_dyn_stats.deferred;
    unlock_stats();
    s_dyn_pending = n;
    return 0;
  }
  if (!dyn_resources()) {
    count_refused();
    return 0;
  }
  const bool timed = timing_on();
  const uint64_t t0 = SDL_GetPerformanceCounter();
  // Preparation: nothing drawn or uploaded may still wait for the old surface.
  gl_flush_batches(kSiteDynStep);
  flush_cpu_upload();
  hiw_drain();
  if (!s_fg_drawing) pack_flush();
  if (timed) glFinish();
  const double prep_ms = ms_since(t0);

  // Snapshot of the top-left samples, and the rectangles kept at detail.
  const uint64_t t1 = SDL_GetPerformanceCounter();
  p_glUseProgram(s_dyn_tl_prog);
  gl_set1i(s_tl_uHr, 0);
  gl_set1i(s_tl_uS, old_s);
  draw_pass(s_dyn_tl_fbo, 0, 0, 1024, 512, s_hr_tex);
  Rect rects[2];
  int kept = kept_rects(old_s, rects);
  int scratch_x[2] = {0, 0};
  if (kept) {
    int total_w = 0, max_h = 0;
    for (int i = 0; i < kept; ++i) {
      scratch_x[i] = total_w * old_s;
      total_w += rects[i].w;
      max_h = std::max(max_h, rects[i].h);
    }
    stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, total_w * old_s, max_h * old_s,
                   "copy/stencil scratch", &s_scratch_warned);
    if (s_scratch_w < total_w * old_s || s_scratch_h < max_h * old_s) kept = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    for (int i = 0; i < kept; ++i) {
      const Rect& r = rects[i];
      p_glBlitFramebuffer(r.x * old_s, r.y * old_s, (r.x + r.w) * old_s, (r.y + r.h) * old_s, scratch_x[i], 0,
                          scratch_x[i] + r.w * old_s, r.h * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  if (timed) glFinish();
  const double snap_ms = ms_since(t1);

  // The surface for the new scale; a failed smaller one keeps the larger.
  const uint64_t t2 = SDL_GetPerformanceCounter();
  GLuint tex = 0, rb = 0, fbo = 0;
  if (gl_alloc_hr_surface(n, &tex, &rb, &fbo)) {
    free_surface(&s_hr_tex, &s_hr_rb, &s_hr_fbo);
    s_hr_tex = tex;
    s_hr_rb = rb;
    s_hr_fbo = fbo;
    s_hr_alloc = n;
    lock_stats();
    ++s_dyn_stats.hr_reallocs;
    unlock_stats();
  } else if (s_hr_alloc < n) {
    count_refused();
    std::printf("kelvane: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old_s, n);
    std::fflush(stdout);
    return 0;
  }
  p_glUseProgram(s_dyn_seed_prog);
  gl_set1i(s_seed_uSrc, 0);
  gl_set1i(s_seed_uS, n);
  draw_pass(s_hr_fbo, 0, 0, 1024 * n, 512 * n, s_dyn_tl_tex);
  if (timed) glFinish();
  const double seed_ms = ms_since(t2);

  const uint64_t t3 = SDL_GetPerformanceCounter();
  for (int i = 0; i < kept; ++i) {
    const Rect& r = rects[i];
    rescale_into(s_hr_fbo, s_scratch_tex, old_s, n, r.x * n, r.y * n, scratch_x[i], 0, r.w * n, r.h * n);
  }
  if (timed) glFinish();
  const double rects_ms = ms_since(t3);

  const uint64_t t4 = SDL_GetPerformanceCounter();
  rescale_wide(n);
  shrink_scratch(n);
  if (timed) glFinish();
  const double wide_ms = ms_since(t4);

  publish(n);
  const double total_ms = ms_since(t0);
  lock_stats();
  ++s_dyn_stats.steps;
  s_dyn_stats.last_from = old_s;
  s_dyn_stats.last_to = n;
  s_dyn_stats.last_ms = total_ms;
  s_dyn_stats.prep_ms = prep_ms;
  s_dyn_stats.seed_ms = snap_ms + seed_ms;
  s_dyn_stats.rects_ms = rects_ms;
  s_dyn_stats.wide_ms = wide_ms;
  s_dyn_stats.rects_kept = kept;
  unlock_stats();
  if (timed) {
    std::printf(
        "kelvane: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back "
        "%.2f, wide %.2f)\n",
        old_s, n, total_ms, prep_ms, snap_ms, seed_ms, rects_ms, wide_ms);
    std::fflush(stdout);
  }
  return 1;
}

void dyn_apply_pending() {
  const int n = s_dyn_pending;
  s_dyn_pending = 0;
  if (n) dyn_apply(n);
}

void dyn_exec_recorded_step(const int32_t* args) {
  for (int i = 0; i < 5; ++i) s_dyn_rth_disp[i] = args[1 + i];
  s_dyn_rth_disp_valid = 1;
  dyn_apply(args[0]);
  s_dyn_rth_disp_valid = 0;
}

void dyn_note_swap(uint64_t ticks) {
  s_dyn_last_swap_ticks = ticks;
  s_dyn_ledger.swap += ticks;
  ++s_dyn_ledger.swaps;
}

void dyn_note_ledger(int field, uint64_t amount) {
  if (!s_dyn_on) return;
  switch (field) {
    case 0: s_dyn_ledger.idle += amount; break;
    case 1: s_dyn_ledger.pass += amount; break;
    case 2:
      s_dyn_ledger.interp_work += amount;
      ++s_dyn_ledger.interp_presents;
      break;
    default: break;
  }
}

// ---- entry points ------------------------------------------------------------------------------------

int gl_renderer_set_dynamic_resolution(int on) {
  s_dyn_on = on ? 1 : 0;
  if (!s_ctx) return s_dyn_on;
  gl_rth_acquire("set_dynamic_resolution");
  if (!s_raster_ok) return 0;
  if (on) {
    if (!s_alloc_scale && !s_hiw && !s_cpu_auth_dual && s_hr_scale >= 2) {
      if (!dyn_resources()) return 0;
      s_alloc_scale = s_hr_scale;
      return s_alloc_scale;
    }
    return s_alloc_scale | s_hiw | s_cpu_auth_dual;
  }
  if (!s_alloc_scale) return 0;
  s_dyn_pending = s_alloc_scale == s_hr_scale ? 0 : s_alloc_scale;
  return s_alloc_scale;
}

namespace {

// 1 when the caller steps directly; 0 when the step was recorded for the
// render thread (or found already recorded).
int direct_or_record(int s) {
  if (!s_rth_on || gl_rth_is_render_thread() || gl_rth_holds_context()) return 1;
  if (gpu_display_is_depth24()) {
    gl_rth_acquire("depth24");
    return 1;
  }
  if (s == s_rthm_scale) return 0;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const uint32_t w[6] = {uint32_t(s), info.disabled ? 1u : 0u, info.x, info.y, info.width, info.visible};
  if (rth_rec_ints(36, 0, 6, w)) {
    s_rthm_scale = s;
    return 0;
  }
  gl_rth_acquire("dyn_step");
  return 1;
}

}  // namespace

int gl_renderer_request_internal_scale(int s) {
  if (!s_alloc_scale || !s_raster_ok) return 0;
  s = std::clamp(s, 1, s_alloc_scale);
  if (!direct_or_record(s)) return 1;
  s_dyn_pending = s == s_hr_scale ? 0 : s;
  return 1;
}

int gl_renderer_step_internal_scale_now(int s) {
  if (!s_alloc_scale || !s_raster_ok) return 0;
  s = std::clamp(s, 1, s_alloc_scale);
  if (!direct_or_record(s)) return 1;
  s_dyn_pending = 0;
  dyn_apply(s);
  return s_hr_scale == s ? 1 : 0;
}

int gl_renderer_internal_scale_live_capable() {
  return s_ctx && s_raster_ok && !s_hiw && !s_cpu_auth_dual ? 1 : 0;
}

int gl_live_scale_limit(int s, int max_dim, uint64_t budget) {
  if (s < 2) return 1;
  int n = std::min(s, 32);
  const uint64_t mib4 = 4ull << 20;
  while (n > 1 && ((max_dim > 0 && 1024 * n > max_dim) || (budget > 0 && uint64_t(n) * uint64_t(n) * mib4 > budget)))
    --n;
  return n;
}

int gl_renderer_set_internal_scale_live(int s) {
  if (!s_ctx) return 0;
  gl_rth_acquire("set_internal_scale_live");
  if (!s_raster_ok || s_hiw || s_cpu_auth_dual || s_pass_active) return 0;
  const int n = gl_live_scale_limit(s, s_gl_max_dim, s_vram_budget);
  const int old_ceiling = s_alloc_scale;
  if (!dyn_resources()) return 0;
  s_alloc_scale = n;
  if (!dyn_apply(n) || s_hr_scale != n) {
    s_alloc_scale = old_ceiling;
    return 0;
  }
  s_dyn_pending = 0;
  s_rthm_scale = s_req_scale = n;
  return n;
}

void gl_renderer_host_ledger(PsxHostLedger* out) {
  if (out) *out = s_dyn_ledger;
}
