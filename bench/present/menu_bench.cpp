// What the in-game menu costs a presented frame: the shared game-like frame
// at internal scale 4 presented into a 1280 x 800 window through the
// renderer's composition, with the menu attached by the host (its own
// table, the launcher's provider) but closed, and then open over it; the
// same run, the same frames. Timed from the present call to the swap's
// return (swap interval 0), median of 240 frames; the menu's share is the
// difference, as a fraction of a 60 Hz frame (goal <= 0.5). Nearly all of
// that difference is the GL driver drawing the menu's layers over the
// window; the menu's own work (building its frame and handing the driver
// its draws) is timed apart and printed beside it. On a software GL
// (run_benches.sh runs it under Xvfb: GLX on llvmpipe) the line is printed,
// not judged.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_record.h"
#include "bench/gl_renderer_name.h"
#include "bench/gp0_frame.h"
#include "host/host_menus.h"
#include "render/link/host_render_services.h"
#include "launcher/kxl_overlay.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

const int kFrames = bench_rounds(240, 60);
constexpr int kWarm = 20;
constexpr double kFrameMs = 1000.0 / 60.0;

double now_ms() { return double(SDL_GetPerformanceCounter()) * 1000.0 / double(SDL_GetPerformanceFrequency()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double s_compose_ms = 0;  // the overlay callback's own time, summed
int s_composed = 0;

void compose(int width, int height, void*) {
  const double t0 = now_ms();
  host_menus_draw(width, height);
  s_compose_ms += now_ms() - t0;
  ++s_composed;
}

// One frame drawn and waited for, then its present timed.
double present_ms(const Gp0Frame& f) {
  for (uint32_t w : f.frame) gpu_write_gp0(w);
  gl_renderer_flush_cpu_uploads();
  glFinish();
  gl_renderer_invalidate_present();  // the same picture every frame: presented anyway
  const double t0 = now_ms();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  return now_ms() - t0;
}

std::vector<double> run(const Gp0Frame& f) {
  std::vector<double> ms;
  for (int i = 0; i < kFrames + kWarm; ++i) {
    const double t = present_ms(f);
    if (i >= kWarm) ms.push_back(t);
  }
  return ms;
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", display && *display ? "x11" : "offscreen", 1);
  setenv("LP_NUM_THREADS", "4", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::printf("in-game menu: no video (%s)\n", SDL_GetError());
    return 1;
  }
  configure_core_gl_context_attributes();
  SDL_Window* window = SDL_CreateWindow("kelvane menu bench", 0, 0, 1280, 800, SDL_WINDOW_OPENGL);
  GL_BACKEND.set_scale(4);
  if (!window || !gl_renderer_init_context(window) || !vantro_psx_menu_provider()) {
    std::printf("in-game menu: no OpenGL 3.3 context\n");
    return 1;
  }
  gl_renderer_set_swap_interval(0);  // the frame's own cost, not the display's refresh
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  const Gp0Frame f = gp0_game_frame(1);
  for (uint32_t w : f.setup) gpu_write_gp0(w);

  host_menus_bind(nullptr, nullptr, false);
  g_menu_host.assets_dir = KELVANE_ASSETS_DIR;  // the skin and fonts of the built program
  host_menus_attach(window, SDL_GL_GetCurrentContext());
  if (!host_menus_attached()) {
    std::printf("in-game menu: the menu could not be attached\n");
    return 1;
  }
  psx_host_set_overlay_draw_cb(compose, nullptr);
  const double closed = median(run(f));
  SDL_Event esc{};
  esc.type = SDL_KEYDOWN;
  esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  esc.key.keysym.sym = SDLK_ESCAPE;
  psx_host_input_sink_dispatch(&esc);
  s_compose_ms = 0;
  s_composed = 0;
  const double open = median(run(f));
  const double compose_ms = s_composed ? s_compose_ms / s_composed : 0.0;
  const double added = (open - closed) / kFrameMs;
  std::printf("in-game menu (%s driver, 1280x800 window, game frame at 4x, median of %d frames):\n",
              SDL_GetCurrentVideoDriver(), kFrames);
  std::printf("  present with the menu closed: %.2f ms; open: %.2f ms\n", closed, open);
  std::printf("  the open menu adds %.3f of a 60 Hz frame (goal <= 0.5)%s\n", added,
              bench_mark_gpu(bench_gl_renderer(), "in-game menu open, added present time", added, "of a 60 Hz frame",
                             true, 0.5));
  std::printf("  of which the menu's own work (its frame built, its draws handed over): %.3f ms, %.3f of a 60 Hz "
              "frame\n",
              compose_ms, compose_ms / kFrameMs);

  psx_host_set_overlay_draw_cb(nullptr, nullptr);
  host_menus_detach();
  gl_renderer_shutdown();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
