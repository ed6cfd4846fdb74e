// The window and start-up switches the renderer reads, and the smallest size
// of a shown window (host_render_services.h).
#include <SDL2/SDL.h>

#include <cstring>

#include "render/link/host_render_services.h"

bool g_gl_active = false;
int g_video_internal_res_env = 0;
int g_video_dynres_env = -1;
int g_video_dynres_min_env = 0;
SDL_Window* sdl_window = nullptr;
double g_frame_period_ms = 1000.0 / 60.0;
int s_presentation_fast_forward = 0;

void configure_core_gl_context_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

void psx_window_set_minimum_size(SDL_Window* window) {
  // Without a screen (the offscreen and dummy drivers) a window is a
  // capture at the size asked for.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!window || !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) return;
  int w = 640, h = 480;
  SDL_Rect usable{};
  const int display = SDL_GetWindowDisplayIndex(window);
  if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    w = SDL_min(w, usable.w);
    h = SDL_min(h, usable.h);
  }
  SDL_SetWindowMinimumSize(window, w, h);
}

// The host paces frames on its own clock and never asks for vsync.
int psx_present_vsync_owns_cadence() { return 0; }
