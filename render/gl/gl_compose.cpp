// Final composition and swap. Every present path ends here once the game
// picture is in the window framebuffer (framebuffer 0, which is the present
// thread's producer slot while that thread runs). This module draws the
// host's layers over it (the native floating screen's submission, the
// on-screen display, the volume indicator, the rewind strip, the in-game
// menu overlay, then the HUD and overlay callbacks), takes screenshots and
// screenshot bursts of the composed window, hands real frames to frame
// generation when it asks, and swaps: through SDL, or by passing a fenced
// slot to the present thread. It also times swaps and owns the swap
// interval.
//
// Overlay images are BGRA with the first row at the top; one texture serves
// them all and is re-specified only when a size changes. Screenshots go
// through the program's PNG writer (a temporary file renamed into place).
// Runs on the thread that owns the GL context; no locks of its own.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_stereo.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_sources.h"
#include "runtime/core/psx_env.h"
#include "runtime/devices/psx_png.h"

// ---- statics owned here ------------------------------------------------------------------------
static GLuint s_osd_tex = 0;
static int s_osd_tw = 0, s_osd_th = 0;
GlOverlaySnapshot s_rth_ov = {};
PsxPtTiming s_pt_next_timing = {};
int s_pt_next_timing_set = 0;
uint64_t s_swaps_total = 0;
uint32_t s_pt_interval_gen = 0;

namespace {

// Screenshot switches (read once) and the burst in progress.
constexpr int kBurstMax = 240;
constexpr size_t kShotPathMax = 4096;

struct Burst {
  int gen_only = -1;  // PSX_PRESENT_SHOT_GENERATED: single shots only of generated frames
  int length = -1;    // PSX_PRESENT_SHOT_BURST: frames per burst, 0 off
  int held = 0;       // frames captured so far
  int w = 0, h = 0;   // window size at the burst's start
  char path[kShotPathMax] = {};
  std::unique_ptr<std::unique_ptr<uint8_t[]>[]> px;  // one RGB buffer per frame (rows bottom-up)
  std::unique_ptr<char[]> kind;                      // 'g' generated, 'r' real
  std::unique_ptr<uint64_t[]> flip;
};
Burst s_burst;

void read_switches() {
  if (s_burst.gen_only < 0) {
    const char* v = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s_burst.gen_only = v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
  }
  if (s_burst.length >= 0) return;
  int n = int(psx_env_int("PSX_PRESENT_SHOT_BURST", 0, 0, kBurstMax, PSX_ENV_CLAMP));
  if (n > 0) {
    s_burst.px.reset(new (std::nothrow) std::unique_ptr<uint8_t[]>[size_t(n)]);
    s_burst.kind.reset(new (std::nothrow) char[size_t(n)]);
    s_burst.flip.reset(new (std::nothrow) uint64_t[size_t(n)]);
    if (!s_burst.px || !s_burst.kind || !s_burst.flip) n = 0;
  }
  s_burst.length = n;
}

// The window's W x H pixels as RGB bytes, GL's rows (bottom first); null
// when memory ran out.
std::unique_ptr<uint8_t[]> read_window(int W, int H) {
  std::unique_ptr<uint8_t[]> px(new (std::nothrow) uint8_t[size_t(W) * size_t(H) * 3]);
  if (!px) return px;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.get());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return px;
}

// Writes GL rows (bottom first) as a top-down RGB PNG; 1 when written.
int write_shot(const char* path, const uint8_t* gl_rows, int W, int H) {
  const size_t stride = size_t(W) * 3;
  std::unique_ptr<uint8_t[]> flipped(new (std::nothrow) uint8_t[stride * size_t(H)]);
  if (!flipped) {
    std::fprintf(stderr, "kelvane: screenshot %s: out of memory\n", path);
    return 0;
  }
  for (int y = 0; y < H; ++y) std::memcpy(flipped.get() + size_t(y) * stride, gl_rows + size_t(H - 1 - y) * stride, stride);
  char err[512] = "";
  const auto write = present_shot_taken_new() ? png_write_new : png_write_channels;
  if (!write(path, flipped.get(), uint32_t(W), uint32_t(H), 3, err, sizeof err)) {
    std::fprintf(stderr, "kelvane: screenshot failed: %s\n", err);
    return 0;
  }
  return 1;
}

// Takes the staged path whole; a path the buffer would cut is refused
// (writing it cut would land in another file).
int take_path(char* path) {
  if (!present_shot_take(path, int(kShotPathMax))) return 0;
  if (std::strlen(path) >= kShotPathMax - 1) {
    std::fprintf(stderr, "kelvane: screenshot path too long; not written\n");
    present_shot_done(0);
    return 0;
  }
  return 1;
}

void burst_capture(int W, int H) {
  Burst& b = s_burst;
  b.px[b.held] = read_window(W, H);
  b.kind[b.held] = s_fg_presenting ? 'g' : 'r';
  b.flip[b.held] = s_fg_flips;
  if (b.px[b.held]) ++b.held;
}

// Writes every frame of the burst; frames missing count as failures.
void burst_finish() {
  Burst& b = s_burst;
  int ok = 1;
  for (int i = 0; i < b.length; ++i) {
    if (!b.px[i]) {
      ok = 0;
      continue;
    }
    char name[kShotPathMax + 64];
    const int n = std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", b.path, i, b.kind[i],
                                (unsigned long long)b.flip[i]);
    if (n < 0 || size_t(n) >= sizeof name || !write_shot(name, b.px[i].get(), b.w, b.h)) ok = 0;
    b.px[i].reset();
  }
  b.held = 0;
  present_shot_done(ok);
}

void screenshots(int W, int H) {
  read_switches();
  Burst& b = s_burst;
  if (b.length <= 0) {
    if (b.gen_only && !s_fg_presenting) return;
    char path[kShotPathMax];
    if (!take_path(path)) return;
    std::unique_ptr<uint8_t[]> px = W > 0 && H > 0 ? read_window(W, H) : nullptr;
    present_shot_done(px && write_shot(path, px.get(), W, H) ? 1 : 0);
    return;
  }
  if (b.held == 0) {
    char path[kShotPathMax];
    if (!take_path(path)) return;
    if (W <= 0 || H <= 0) {
      present_shot_done(0);
      return;
    }
    b.w = W;
    b.h = H;
    std::snprintf(b.path, sizeof b.path, "%s", path);
    burst_capture(W, H);
    if (b.held == 0) {
      present_shot_done(0);
      return;
    }
  } else if (W == b.w && H == b.h) {
    const int before = b.held;
    burst_capture(W, H);
    if (b.held == before) return burst_finish();
  } else {
    return burst_finish();
  }
  if (b.held >= b.length) burst_finish();
}

// Frame generation asked for the real frame: copy the window into its
// texture and let it present the frame itself. 0 when the copy could not
// be made (the frame is then swapped as usual).
int fg_keep_real(int W, int H) {
  if (!s_fg_real_fbo || s_fg_real_w != W || s_fg_real_h != H) {
    if (s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
    if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_real_w = s_fg_real_h = 0;
    s_fg_real_tex = gl_new_texture(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {
      if (s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
      glDeleteTextures(1, &s_fg_real_tex);
      s_fg_real_fbo = s_fg_real_tex = 0;
      return 0;
    }
    s_fg_real_w = W;
    s_fg_real_h = H;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_fg_real_kept = 1;
  return 1;
}

// The native floating screen of an OpenXR session: the picture's viewport
// as a quad that keeps its aspect.
void submit_native_surface() {
  s_native_surface_pending = 0;
  const int* r = s_native_surface_rect;
  int W, H;
  if (r[2] <= 0 || r[3] <= 0 || !gl_window_size(&W, &H) || r[0] < 0 || r[1] < 0 || r[0] + r[2] > W ||
      r[1] + r[3] > H)
    return;
  if (!psx_openxr_begin(512, 240, s_native_surface_units)) return;
  const float width = s_native_surface_width;
  if (psx_openxr_quad(s_native_surface_distance, width, width * float(r[3]) / float(r[2]))) {
    psx_openxr_native_metadata(__atomic_load_n(&s_frame_count, __ATOMIC_RELAXED));
    psx_openxr_end(1, openxr_copy_native);
  } else {
    psx_openxr_end(0, nullptr);
  }
}

using OverlayQuery = int (*)(const uint32_t**, int*, int*);

// Layer i's image: the snapshot recorded with the command on the render
// thread, the host's otherwise. 0 when the layer shows nothing.
int overlay_image(int layer, OverlayQuery query, const uint32_t** px, int* w, int* h) {
  *px = nullptr;
  *w = *h = 0;
  if (gl_rth_is_render_thread() && s_rth_ov.valid) {
    *px = s_rth_ov.pixels[layer];
    *w = s_rth_ov.width[layer];
    *h = s_rth_ov.height[layer];
  } else if (!query(px, w, h)) {
    *px = nullptr;
  }
  return *px && *w > 0 && *h > 0;
}

float rewind_slide() {
  return gl_rth_is_render_thread() && s_rth_ov.valid ? s_rth_ov.rewind_slide : gl_rewind_slide();
}

void draw_overlays(int W, int H) {
  static const OverlayQuery kQueries[4] = {host_osd_image, host_osd_volume_image, gl_rewind_overlay_image,
                                           psx_host_menu_overlay_image};
  for (int layer = 0; layer < 4; ++layer) {
    const uint32_t* px;
    int w, h;
    if (!overlay_image(layer, kQueries[layer], &px, &w, &h)) continue;
    const float slide = layer == GL_OSD_LAYER_REWIND ? rewind_slide() : 0.0f;
    const GlViewport r = gl_osd_place(layer, w, h, W, H, slide);
    gl_draw_osd_image(px, w, h, r.w, r.h, r.x, r.y, W, H);
  }
  // The callbacks draw with their own GL into the window framebuffer.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, W, H);
  psx_host_hud_draw(W, H);
  psx_host_overlay_draw(W, H);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

// ---- layout ------------------------------------------------------------------------------------------

void gl_osd_scale(int H, int* k, int* m) {
  int kk = H < 480 ? 1 : H >= 4320 ? 8 : H / 480;
  if (k) *k = kk;
  if (m) *m = 8 * kk;
}

GlViewport gl_osd_place(int layer, int img_w, int img_h, int W, int H, float slide) {
  int k, m;
  gl_osd_scale(H, &k, &m);
  switch (layer) {
    case GL_OSD_LAYER_OSD:
      // A notice is read whole: in a narrow window it takes a smaller scale
      // before its end would pass the window's edge.
      while (k > 1 && int64_t(img_w) * k + 2 * m > W) m = 8 * --k;
      return GlViewport{m, m, img_w * k, img_h * k};
    case GL_OSD_LAYER_VOLUME: {
      const int w = img_w * k, h = img_h * k;
      return GlViewport{w + m >= W ? m : W - w - m, H > h ? (H - h) / 2 : m, w, h};
    }
    case GL_OSD_LAYER_REWIND: {
      const int h = int64_t(H) * img_h < 3840 ? img_h : int(int64_t(H) * img_h / 480);
      const float s = std::isfinite(slide) ? std::clamp(slide, 0.0f, 1.0f) : 0.0f;
      return GlViewport{0, H - int(std::trunc(float(h) * s + 0.5f)), W, h};
    }
    default: {
      // The menus are pixel-font pictures: they fill the window only at their
      // own aspect and are pillar- or letterboxed otherwise, so text keeps
      // its shape in any window.
      const int64_t wide = int64_t(W) * img_h, tall = int64_t(H) * img_w;
      if (img_w <= 0 || img_h <= 0 || wide == tall) return GlViewport{0, 0, W, H};
      if (wide > tall) {
        const int w = int(tall / img_h);
        return GlViewport{(W - w) / 2, 0, w, H};
      }
      const int h = int(wide / img_w);
      return GlViewport{0, (H - h) / 2, W, h};
    }
  }
}

static int draw_image(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                      int win_h, bool blend) {
  if (!pixels || img_w <= 0 || img_h <= 0 || dst_w <= 0 || dst_h <= 0 || win_w <= 0 || win_h <= 0 ||
      !s_present_prog || !s_ctx)
    return 0;
  // What lies past the right or bottom edge is cut by the viewport, so the
  // part inside keeps its scale.
  if (x >= win_w || y >= win_h || x + dst_w <= 0 || y + dst_h <= 0) return 0;
  if (!s_osd_tex) s_osd_tex = gl_new_texture(GL_NEAREST);
  gl_upload_bgra(s_osd_tex, &s_osd_tw, &s_osd_th, pixels, img_w, img_h);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glcap_set(GL_STENCIL_TEST, 0);
  glDisable(GL_DEPTH_TEST);
  glcap_set(GL_BLEND, blend ? 1 : 0);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  if (blend) p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glViewport(x, win_h - y - dst_h, dst_w, dst_h);
  present_program_plain(1.0f, 0.0f, 0.0f, 1.0f, 1.0f);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (blend) glcap_set(GL_BLEND, 0);
  return 1;
}

int gl_draw_osd_image(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                      int win_h) {
  return draw_image(pixels, img_w, img_h, dst_w, dst_h, x, y, win_w, win_h, false);
}

int gl_draw_blended_image(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y,
                          int win_w, int win_h) {
  return draw_image(pixels, img_w, img_h, dst_w, dst_h, x, y, win_w, win_h, true);
}

// ---- compose and swap ----------------------------------------------------------------------------------

void gl_swap_with_osd() {
  const bool rt = gl_rth_is_render_thread() != 0;
  if (s_native_surface_enabled && s_native_surface_pending && !s_pass_active) submit_native_surface();
  int W = 0, H = 0;
  const bool area = gl_window_size(&W, &H);
  if (s_present_prog && s_ctx && area) draw_overlays(W, H);
  if (!rt) host_osd_present_done();
  screenshots(W, H);
  if (s_fg_capture_real && area && fg_keep_real(W, H)) return;
  gl_swap_now();
}

void gl_swap_now() {
  ++s_swaps_total;
  const uint64_t dyn_t0 = s_dyn_on ? SDL_GetPerformanceCounter() : 0;
  const bool timed = s_rth_on && gl_rth_is_render_thread();
  const uint64_t t0 = timed ? SDL_GetPerformanceCounter() : 0;
  gl_present_swap();
  if (timed) {
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const double ns = freq ? double(SDL_GetPerformanceCounter() - t0) * 1e9 / double(freq) : 0.0;
    s_rthf_swap_ns += uint64_t(ns);
    const double t = ns / 1e9;
    s_fg_swap_ema = s_fg_swap_ema > 0.0 ? 0.1 * t + 0.9 * s_fg_swap_ema : t;
  }
  if (s_dyn_on) dyn_note_swap(SDL_GetPerformanceCounter() - dyn_t0);
}

// With the present thread: fence the frame, hand the slot over, and make
// the GPU (not the CPU) wait for the slot handed back before drawing into
// it. Without: SDL swaps the window.
void gl_present_swap() {
  if (s_pt_on && p_glFenceSync && p_glWaitSync && p_glDeleteSync) {
    pt_target_fbo();
    if (s_pt_on) {
      GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      glFlush();  // the fence reaches the GPU before the present context waits on it
      const uint64_t payload = uint64_t(reinterpret_cast<uintptr_t>(fence));
      uint64_t back = 0;
      if (s_pt_next_timing_set) {
        const PsxPtTiming timing = s_pt_next_timing;
        s_pt_next_timing_set = 0;
        if (pt_try_submit_at(payload, &timing, &back) < 0) {
          // Refused: not shown, and the producer keeps its slot.
          p_glDeleteSync(fence);
          return;
        }
      } else {
        pt_submit(payload, &back, nullptr);
      }
      if (back) {
        // The slot's previous present must finish on the GPU first; the
        // CPU does not wait.
        const int ended = gl_rth_is_render_thread() ? rth_swap_query_end() : 0;
        p_glWaitSync(reinterpret_cast<GLsync>(back), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(reinterpret_cast<GLsync>(back));
        if (ended) rth_swap_query_begin_next();
      }
      GLint draw = 0, read = 0;
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
      for (int i = 0; i < 8; ++i) {
        const GLuint f = pt_slot_fbo(i);
        if (!f) continue;
        // The driver's own bind: through the redirect, 0 would be the slot again.
        if (GLuint(draw) == f) p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
        if (GLuint(read) == f) p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
      }
      return;
    }
  }
  SDL_GL_SwapWindow(s_win);
  psx_video_telemetry_present(1);  // SDL 2 reports no swap failure
}

// ---- swap interval ---------------------------------------------------------------------------------------

void gl_renderer_set_swap_interval(int n) {
  gl_rth_acquire("set_swap_interval");
  ++s_pt_interval_gen;
  s_swap_interval = n;
  if (!s_ctx) return;
  if (SDL_GL_SetSwapInterval(n) != 0 && n < 0) {
    // Adaptive vsync refused: plain vsync.
    SDL_GL_SetSwapInterval(1);
    s_swap_interval = 1;
  }
}

int gl_renderer_get_swap_interval() {
  gl_rth_acquire("get_swap_interval");
  if (!s_ctx) return -2;
  if (s_pt_on) return s_swap_interval;
  return SDL_GL_GetSwapInterval();
}

uint64_t gl_renderer_swaps_total() { return s_swaps_total; }

// ---- life ------------------------------------------------------------------------------------------------

void gl_compose_forget_objects() {
  s_osd_tex = 0;
  s_osd_tw = s_osd_th = 0;
  s_rth_ov = GlOverlaySnapshot{};
  s_pt_next_timing_set = 0;
}

void gl_renderer_test_reread_shot_switches() {
  for (int i = 0; i < std::max(s_burst.length, 0); ++i) s_burst.px[i].reset();
  s_burst.gen_only = s_burst.length = -1;
  s_burst.held = 0;
  s_burst.px.reset();
  s_burst.kind.reset();
  s_burst.flip.reset();
}
