// What the presentation benches share: SDL video on X11 when a display is
// there (Xvfb under run_benches.sh), else SDL's offscreen driver, and the
// renderer at `scale` on a 640 x 480 window. Null with the reason printed
// under `what` when either cannot be had.
#pragma once
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "render/link/host_render_services.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"

inline SDL_Window* present_bench_window(const char* what, int scale, const char** driver) {
  const char* display = std::getenv("DISPLAY");
  if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", display && *display ? "x11" : "offscreen", 1);
  setenv("LP_NUM_THREADS", "4", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::printf("%s: no video (%s)\n", what, SDL_GetError());
    return nullptr;
  }
  *driver = SDL_GetCurrentVideoDriver();
  configure_core_gl_context_attributes();
  SDL_Window* window = SDL_CreateWindow("kelvane present bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL);
  GL_BACKEND.set_scale(scale);
  if (!window || !gl_renderer_init_context(window)) {
    std::printf("%s: no OpenGL 3.3 context\n", what);
    return nullptr;
  }
  return window;
}
