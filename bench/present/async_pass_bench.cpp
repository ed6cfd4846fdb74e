// Asynchronous render passes on the main thread: what reserving a guest
// frame's display outputs and beginning and ending one replay per output
// cost the main thread, with the renderer as the program runs it (render
// and present threads, render-pass interpolation at 60 presents a second
// from 30 guest frames following guest flips), per guest frame of the
// game-like GP0 frame at scale 1 in a 640 x 480 window. Against one 60 Hz
// frame (goal: at most 0.02, the median and the 99th percentile printed).
// The replays between begin and end are empty: their drawing is the render
// thread's. Meaningful under Xvfb (GLX on llvmpipe); run_benches.sh runs it
// there.
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_record.h"
#include "bench/gp0_frame.h"
#include "bench/present/present_window.h"
#include "render/enhance/render_pass.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_render_pass_async.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/present_thread.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

const int kFrames = bench_rounds(240, 60);
constexpr int kWarm = 20;
constexpr double kFrameNs = 1e9 / 60.0;

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main() {
  const char* driver = nullptr;
  SDL_Window* window = present_bench_window("asynchronous passes", 1, &driver);
  if (!window) return 1;
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  const Gp0Frame f = gp0_game_frame(1);
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  gl_renderer_set_interpolation(1, 60.0, 60.0, 30.0, 2);
  gl_renderer_set_interpolation_source(1);
  gl_renderer_set_present_thread(1, 3);
  if (!gl_renderer_render_thread_start(1) || !gl_renderer_present_thread_active()) {
    std::printf("asynchronous passes: no render and present threads (driver %s)\n", driver ? driver : "?");
    return 1;
  }
  std::vector<double> main_ns;
  int reserved = 0, begun = 0, ended = 0;
  for (int i = 0; i < kWarm + kFrames; ++i) {
    for (uint32_t w : f.frame) gpu_write_gp0(w);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    // The frame's two vblanks of outputs, shown a frame from now (the
    // interpolating presenter shows a frame behind the guest's).
    const uint64_t at = pt_clock_ns() + 33333333ull;
    RenderPassAsyncEntry e[16];
    const auto t0 = std::chrono::steady_clock::now();
    const int n = gl_renderer_pass_async_reserve(2, at, at + 33333333ull, 0, 0, 320, 240, e, 16);
    int b = 0, d = 0;
    for (int k = 0; k < n; ++k) {
      const int ok = gl_renderer_pass_async_begin(&e[k]);
      b += ok;
      if (ok) d += gl_renderer_pass_async_end(&e[k], 1);
    }
    const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    if (i >= kWarm) {
      main_ns.push_back(ns);
      reserved += n > 0;
      begun += b;
      ended += d;
    }
    // The guest's pace: a frame every two vblanks.
    SDL_Delay(33);
  }
  rt_drain();
  pt_drain();
  RenderPassAsyncCounters c{};
  gl_renderer_pass_async_stats(&c);
  gl_renderer_render_thread_stop();
  if (!reserved || !ended) {
    std::printf("asynchronous passes: nothing reserved or committed (%d frames reserved, %d begun, %d ended; "
                "unavailable %llu, late %llu, stale %llu)\n",
                reserved, begun, ended, (unsigned long long)c.unavailable, (unsigned long long)c.late,
                (unsigned long long)c.stale);
    return 1;
  }
  const double med = pct(main_ns, 0.5), p99 = pct(main_ns, 0.99);
  std::printf("asynchronous passes (%s): %d of %d frames reserved, %d replays begun, %d committed; render thread: "
              "%llu replays run (%llu stale, %llu late, %llu refused for their resources, %llu captures refused), "
              "%llu images to the present queue\n",
              driver, reserved, kFrames, begun, ended, (unsigned long long)c.replay_count,
              (unsigned long long)c.render_stale, (unsigned long long)c.render_late, (unsigned long long)c.resource,
              (unsigned long long)c.capture, (unsigned long long)c.presented_to_queue);
  std::printf("asynchronous passes, reserve + begin + end on the main thread: median %.1f us = %.4f of a 60 Hz frame, "
              "99th percentile %.1f us = %.4f (goal <= 0.02)%s\n",
              med / 1e3, med / kFrameNs, p99 / 1e3, p99 / kFrameNs, bench_mark("asynchronous passes on the main thread", med / kFrameNs, "of a 60 Hz frame", true, 0.02));
  return 0;
}
