// The render thread's life and per-frame protocol on the main thread: when
// it may run, starting it with a private 1 MiB copy of VRAM and a 32 MiB
// ring, the context callback, the frame boundary (handing a borrowed
// context back, the frame markers, the limit on frames in flight), stopping
// it, and its statistics.
//
// Two VRAM arrays: the GPU core keeps writing its own (s_rth_vram_pub) and
// records the same uploads and pixel writes, which the render thread
// applies to its private copy. Copies between them happen only while the
// ring is empty and the render thread is parked or not running: at start
// and at each hand-back (core -> private), and under HD native authority at
// acquire and stop (private -> core, only the rows the render side wrote
// since the two were last equal).
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_sampler.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/present_thread.h"
#include "runtime/core/psx_match.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"

int s_rth_on = 0;
uint16_t* s_rth_vram_priv = nullptr;
uint16_t* s_rth_vram_pub = nullptr;

// Owned by the present thread's GL side (gl_present_thread.cpp).
extern int s_pt_want;
int pt_gl_start();
void pt_end();
SDL_Window* pt_producer_window();
void pt_release_hidden_window();

namespace {

enum : uint64_t { RTH_RING_BYTES = 32ull << 20, VRAM_BYTES = 1024 * 512 * 2 };
int s_rth_sampler_named = 0;

int env_queued_passes() {
  static int cached = -1;
  if (cached < 0) {
    const char* q = std::getenv("PSX_RENDER_PASS_QUEUED");
    const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
    cached = !(q && q[0] == '0') && !(v && v[0] && v[0] != '0');
  }
  return cached;
}

// JSON pieces that stop at the first one that does not fit.
struct JsonOut {
  char* buf;
  size_t size, len;
  bool full;
  void raw(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (full) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= size - len) {
      full = true;
      buf[len] = 0;
      return;
    }
    len += size_t(n);
  }
  // A number, or null when it is not finite (JSON has no NaN or infinity).
  void num(const char* key, double v, const char* fmt) {
    if (!std::isfinite(v)) return raw("\"%s\":null", key);
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, fmt, v);
    raw("\"%s\":%s", key, tmp);
  }
  // A string with quote, backslash and control characters escaped.
  void str(const char* key, const char* s) {
    char tmp[256];
    size_t k = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p && k + 7 < sizeof tmp; ++p) {
      if (*p == '"' || *p == '\\') {
        tmp[k++] = '\\';
        tmp[k++] = char(*p);
      } else if (*p < 0x20) {
        k += size_t(std::snprintf(tmp + k, sizeof tmp - k, "\\u%04x", *p));
      } else {
        tmp[k++] = char(*p);
      }
    }
    tmp[k] = 0;
    raw("\"%s\":\"%s\"", key, tmp);
  }
};

}  // namespace

void rth_bind_vram(uint16_t* vram) {
  gl_twin_flush();  // into the copy it was queued for
  s_vram = vram;
  sw_renderer_rebind_vram(vram);
  // The other copy holds the same words: tracking stays.
  gpu_hd_textures_bind_vram(vram);
}

int gl_rth_eligible() {
  if (!s_ctx || !s_raster_ok) return 0;
  if (s_cpu_auth_dual || s_depth24_skip_up) return 0;
  if (s_hd_native_authority && s_rth_a0_open) return 0;
  if (gpu_display_is_depth24()) return 0;
  // Interpolated presents need the present thread to time them.
  if (s_interp_enabled && !(s_rth_on ? s_pt_on : s_pt_want)) return 0;
  if (s_pass_active && !env_queued_passes()) return 0;
  if (psx_match_active() || psx_openxr_session_active()) return 0;
  return gr_backend() == GR_BACKEND_OPENGL;
}

void gl_rth_ctx(void*, int bind) {
  const bool rt = rt_on_render_thread() != 0;
  SDL_Window* win = pt_producer_window();
  if (bind) {
    if (rt && !s_rth_sampler_named) {
      s_rth_sampler_named = 1;
      host_sampler_retarget_current("render");
    }
    SDL_GL_MakeCurrent(win, s_ctx);
    return;
  }
  if (rt) fg_on_release();
  glFlush();
  SDL_GL_MakeCurrent(win, nullptr);
  if (rt) rth_frame_timing_taint();
}

int gl_renderer_render_thread_start(int frames_ahead) {
  if (s_rth_on) return 1;
  if (!s_ctx || !s_raster_ok || !s_vram || !gl_rth_eligible()) return 0;
  auto* priv = static_cast<uint16_t*>(std::malloc(VRAM_BYTES));
  if (!priv) return 0;
  SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
  // Nothing drawn directly is left behind.
  gl_flush_batches(0);
  flush_cpu_upload();
  gl_twin_flush();
  std::memcpy(priv, s_vram, VRAM_BYTES);
  gl_twin_forget_written();
  rth_mirror_init(1);
  s_rth_vram_priv = priv;
  s_rth_vram_pub = s_vram;
  rth_bind_vram(priv);
  s_rth_on = 1;
  fg_capture_reset();
  if (s_pt_want && !s_pt_on && s_win && s_ctx) pt_gl_start();
  if (!s_interp_enabled || s_pt_on) {
    const PsxRtConfig cfg{RTH_RING_BYTES, std::clamp(frames_ahead, 1, 8), gl_rth_exec, gl_rth_ctx, nullptr, fg_tick};
    if (rt_start(&cfg)) {
      gr_refresh_backend();
      return 1;
    }
  }
  if (s_pt_on) pt_end();
  s_rth_on = 0;
  rth_bind_vram(s_rth_vram_pub);
  s_rth_vram_priv = nullptr;
  std::free(priv);
  return 0;
}

void gl_renderer_render_thread_stop() {
  if (!s_rth_on) return;
  const bool held = rt_held() != 0;
  rth_group_submit();
  rt_stop();  // drains unless held; the context ends on this thread
  if (s_pt_on) pt_end();
  pt_release_hidden_window();
  gl_twin_flush();
  if (!held && s_hd_native_authority) gl_twin_copy_written(s_rth_vram_pub, s_rth_vram_priv);
  rth_bind_vram(s_rth_vram_pub);
  s_rth_on = 0;
  rth_recorded_forget();
  std::free(s_rth_vram_priv);
  s_rth_vram_priv = nullptr;
  gr_refresh_backend();
}

int gl_renderer_render_thread_active() { return s_rth_on; }

void gl_renderer_render_thread_frame_boundary() {
  if (!s_rth_on) return;
  fg_frame_boundary();
  if (rt_held()) {
    if (gl_rth_eligible()) {
      gl_twin_flush();
      std::memcpy(s_rth_vram_priv, s_rth_vram_pub, VRAM_BYTES);
      gl_twin_forget_written();
      rth_bind_vram(s_rth_vram_priv);
      rth_mirror_init(0);
      rt_release();
    }
  } else if (!gl_rth_eligible()) {
    gl_rth_acquire("ineligible");
  }
  if (!rt_held() && (s_fg_on || __atomic_load_n(&s_rthf_want, __ATOMIC_RELAXED))) {
    const uint32_t zero = 0;
    rth_rec_ints(37, 0, 1, &zero);
  }
  rth_group_submit();
  rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* reason) {
  if (s_rth_on && !rt_on_render_thread() && !rt_held()) gl_rth_acquire(reason);
}

int gl_renderer_render_thread_measure(int on) {
  return __atomic_exchange_n(&s_rthf_want, on ? 1 : 0, __ATOMIC_RELAXED);
}

void gl_renderer_render_thread_costs(GlRthCosts* out) {
  if (!out) return;
  const auto ld = [](uint64_t* v) { return __atomic_load_n(v, __ATOMIC_RELAXED); };
  *out = GlRthCosts{ld(&s_rthf_frames),  ld(&s_rthf_cost_ns),     ld(&s_rthf_cpu_ns),
                    ld(&s_rthf_gpu_ns), ld(&s_rthf_gpu_frames), ld(&s_rthf_dropped)};
}

int gl_renderer_render_thread_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  PsxRtStats s{};
  rt_get_stats(&s);
  JsonOut o{buf, size, 0, false};
  const auto u = [&](const char* k, uint64_t v) { o.raw("\"%s\":%llu,", k, static_cast<unsigned long long>(v)); };
  const auto ms = [&](const char* k, uint64_t ns) {
    o.num(k, double(ns) / 1e6, "%.3f");
    o.raw(",");
  };
  o.raw("\"active\":%d,\"held\":%d,\"max_frames\":%d,", s_rth_on, s.held, s.max_frames);
  u("records", s.records);
  u("bytes", s.bytes);
  u("frames_produced", s.frames_produced);
  u("frames_consumed", s.frames_consumed);
  u("presents", s_rth_presents);
  u("presents_stale", __atomic_load_n(&s_rth_presents_stale, __ATOMIC_RELAXED));
  u("acquires", s.acquires);
  u("releases", s.releases);
  u("oversize", s.oversize);
  u("backpressure_waits", s.backpressure_waits);
  ms("backpressure_ms", s.backpressure_ns);
  u("ring_full_waits", s.ring_full_waits);
  ms("ring_full_ms", s.ring_full_ns);
  ms("acquire_ms", s.acquire_ns);
  ms("render_busy_ms", s.render_busy_ns);
  ms("render_idle_ms", s.render_idle_ns);
  u("ring_high_water", s.ring_high_water);
  PsxRtAcquireEvent ev[16];
  const int n = rt_acquire_events(ev, 16);
  o.raw("\"recent_acquires\":[");
  for (int i = 0; i < n; ++i) {
    o.raw("%s{\"frame\":%llu,", i ? "," : "", static_cast<unsigned long long>(ev[i].frame));
    o.num("wait_us", double(ev[i].wait_ns) / 1000.0, "%.1f");
    o.raw(",");
    o.str("reason", ev[i].reason);
    o.raw("}");
  }
  o.raw("],");
  if (!o.full) {
    const int m = gl_renderer_present_thread_json(buf + o.len, size - o.len);
    if (m > 0 && size_t(m) < size - o.len)
      o.len += size_t(m);
    else
      buf[o.len] = 0;
  }
  return int(o.len);
}
