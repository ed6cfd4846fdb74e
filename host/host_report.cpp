// Problem reports (see host_report.h).
#include "host/host_report.h"

#include <SDL2/SDL.h>

#include <cstdio>

void host_report_problem(const char* title, const char* text, bool headless) {
  std::fprintf(stderr, "kelvane: %s: %s\n", title, text);
  host_show_message_box(title, text, headless);
}

void host_show_message_box(const char* title, const char* text, bool headless) {
  if (headless) return;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;  // no display
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}
