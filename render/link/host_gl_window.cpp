// The window and start-up switches the renderer reads (host_render_services.h).
#include <SDL2/SDL.h>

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

// The host paces frames on its own clock and never asks for vsync.
int psx_present_vsync_owns_cadence() { return 0; }
