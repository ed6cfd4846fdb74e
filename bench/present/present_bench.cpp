// Present latency on the OpenGL renderer: a 320 x 240 display at internal
// scale 4 shown in a 640 x 480 window, timed from gl_renderer_present_vram
// to the return of its swap (the area-resolved draw, the hold copy, the
// composition and the swap), as a fraction of a 60 Hz frame (goal <= 0.5).
// Beside it the bare minimum a present costs: a blit of the 4x picture into
// the window and the swap. Each frame draws the shared game-like frame first
// and waits for it, so only presenting is timed. Under Xvfb (GLX on
// llvmpipe) a swap waits for the frame to be rendered; on SDL's offscreen
// driver it does not, so the figure there is not the one that counts.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_record.h"
#include "bench/gp0_frame.h"
#include "bench/present/present_window.h"
#include "render/link/host_render_services.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

const int kFrames = bench_rounds(240, 60);
constexpr double kFrameMs = 1000.0 / 60.0;

double now_ms() { return double(SDL_GetPerformanceCounter()) * 1000.0 / double(SDL_GetPerformanceFrequency()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void draw(const Gp0Frame& f) {
  for (uint32_t w : f.frame) gpu_write_gp0(w);
  gl_renderer_flush_cpu_uploads();
  glFinish();
}

}  // namespace

int main() {
  const char* driver = nullptr;
  SDL_Window* window = present_bench_window("present latency", 4, &driver);
  if (!window) return 1;
  gl_renderer_set_swap_interval(0);  // the swap's own cost, not the display's refresh
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  const Gp0Frame f = gp0_game_frame(1);
  for (uint32_t w : f.setup) gpu_write_gp0(w);

  std::vector<double> present, blit;
  for (int i = 0; i < kFrames + 10; ++i) {
    draw(f);
    const double t0 = now_ms();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    if (i >= 10) present.push_back(now_ms() - t0);
  }
  for (int i = 0; i < kFrames + 10; ++i) {
    draw(f);
    const double t0 = now_ms();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    p_glBlitFramebuffer(0, 0, 1280, 960, 0, 480, 640, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    SDL_GL_SwapWindow(window);
    if (i >= 10) blit.push_back(now_ms() - t0);
  }
  const double p = median(present), b = median(blit);
  std::printf("present latency (%s driver, 320x240 at 4x in 640x480, median of %d frames):\n", driver ? driver : "?",
              kFrames);
  std::printf("  gl_renderer_present_vram to the swap's return: %.2f ms = %.3f of a 60 Hz frame (goal <= 0.5)%s\n", p,
              p / kFrameMs, bench_mark("present latency, 4x in 640x480", p / kFrameMs, "of a 60 Hz frame", true, 0.5));
  std::printf("  a 4x blit and the swap alone:                  %.2f ms = %.3f of a 60 Hz frame\n", b, b / kFrameMs);
  gl_renderer_shutdown();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
