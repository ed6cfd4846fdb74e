// The present thread's hand-off: what the producing thread (the render
// thread) spends on a swap when the present thread takes it (fence, flush,
// submit, the GPU-side wait for the slot handed back) beside the same swap
// made directly, per frame of the game-like GP0 frame at scale 1 in a
// 640 x 480 window (goal: the hand-off at most 0.25 x the direct swap).
// And how long a frame takes from the end of its hand-off until its swap
// has returned on the present thread, against one 60 Hz frame. Meaningful
// under Xvfb (GLX on llvmpipe), where a swap waits for the frame to be
// rendered; run_benches.sh runs it there.
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_record.h"
#include "bench/gp0_frame.h"
#include "bench/present/present_window.h"
#include "render/link/host_render_services.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/present_thread.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

const int kFrames = bench_rounds(120, 40);
constexpr double kFrameMs = 1000.0 / 60.0;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Run {
  double swap_ms;       // producer's time in the swap per presented frame
  double shown_ms;      // after the hand-off until the swap returned (present thread only)
  bool present_thread;  // it ran
};

Run run(const Gp0Frame& f, bool present_thread) {
  Run r{0, 0, false};
  gpu_init();
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  gl_renderer_set_present_thread(present_thread, 3);
  if (!gl_renderer_render_thread_start(1)) return r;
  r.present_thread = gl_renderer_present_thread_active() != 0;
  std::vector<double> shown;
  const uint64_t swap0 = s_rthf_swap_ns;
  for (int i = 0; i < kFrames; ++i) {
    for (uint32_t w : f.frame) gpu_write_gp0(w);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();  // the render thread has handed the frame over
    const double t0 = now_ms();
    pt_drain();  // ... and the present thread has swapped it
    if (r.present_thread) shown.push_back(now_ms() - t0);
  }
  r.swap_ms = double(s_rthf_swap_ns - swap0) / 1e6 / kFrames;
  std::sort(shown.begin(), shown.end());
  r.shown_ms = shown.empty() ? 0 : shown[shown.size() / 2];
  gl_renderer_render_thread_stop();
  return r;
}

}  // namespace

int main() {
  const char* driver = nullptr;
  SDL_Window* window = present_bench_window("present thread", 1, &driver);
  if (!window) return 1;
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  const Gp0Frame f = gp0_game_frame(1);
  const Run direct = run(f, false);
  const Run handed = run(f, true);
  if (!handed.present_thread) {
    std::printf("present thread: it did not start\n");
    return 1;
  }
  const double ratio = direct.swap_ms > 0 ? handed.swap_ms / direct.swap_ms : 0;
  std::printf("present thread (%s driver, game frame at 1x in 640x480, %d frames):\n", driver ? driver : "?", kFrames);
  std::printf("  producer's hand-off per frame: %.3f ms = %.3f x a direct swap of %.3f ms (goal <= 0.25)%s\n",
              handed.swap_ms, ratio, direct.swap_ms, bench_mark("present thread, producer's hand-off", ratio, "x a direct swap", true, 0.25));
  std::printf("  hand-off to shown (median): %.2f ms = %.3f of a 60 Hz frame (goal <= 1)%s\n", handed.shown_ms,
              handed.shown_ms / kFrameMs, bench_mark("present thread, hand-off to shown", handed.shown_ms / kFrameMs, "of a 60 Hz frame", true, 1));
  gl_renderer_shutdown();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
