// What the host draws over the game picture in the window: the on-screen
// display's layers (the message and status toast, the volume indicator,
// the rewind strip, the save-state or disc menu; host_osd.h) and, above
// them, the in-game menu. With OpenGL the renderer's composition draws the
// layers (gl_compose.cpp) and calls the in-game menu through its overlay
// hook; on the software presentation host_osd_draw_sdl draws the same
// layers in the same places with SDL's 2D renderer, each an alpha-blended
// texture uploaded again only when its image changed. Toasts also go to the
// terminal, and only there in headless runs. Main thread.
#pragma once
#include <cstdint>

struct SDL_Renderer;

// Shows a toast for ms milliseconds (2,000 when not positive); a null or
// empty text is ignored; the newest replaces the one shown.
void host_osd_push(const char* text, int ms);
// The software presentation's on-screen display over the picture already
// in the renderer's window (window_w x window_h pixels): the layers, then
// the in-game menu.
void host_osd_draw_sdl(SDL_Renderer* renderer, int window_w, int window_h);
// The renderer goes away: its textures are forgotten.
void host_overlay_release();
// Before each OpenGL present: moves the rewind strip's slide on and says
// whether any layer differs from what the previous call saw. The renderer
// skips a present whose picture did not change, so on true the caller
// forces one (a toast or the sliding strip over a still picture).
bool host_overlay_gl_advance();
