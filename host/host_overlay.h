// What the host draws over the game picture in the window: the save-state
// menu's image while the menu is open, the runtime disc menu's while it is, the rewind strip while it shows, and
// toasts (one-line notices such as "Saved slot 3"). Each image is an
// alpha-blended SDL texture, uploaded again only when its image changed
// (with OpenGL, an image the renderer's composition blends over the
// picture; the rewind strip is one of that composition's own layers).
// Toasts also go to the terminal, and only there in headless runs. Every
// presentation composes through here, so each shows the same overlays.
// Main thread.
#pragma once
#include <cstdint>

struct SDL_Renderer;
struct SDL_Rect;

// Shows a toast for ms milliseconds (2,000 when not positive); a null or
// empty text is ignored; the newest replaces the one shown.
void host_osd_push(const char* text, int ms);
// Draws the overlays over the picture, which lies at `picture` in a window
// of window_w x window_h pixels.
void host_overlay_compose(SDL_Renderer* renderer, const SDL_Rect& picture, int window_w, int window_h);
// The renderer goes away: its textures are forgotten.
void host_overlay_release();
// The same overlays on the OpenGL renderer: its composition calls this (as
// the host overlay hook) with the window's size, and the images are blended
// over the picture's viewport.
void host_overlay_draw_gl(int window_w, int window_h, void* user);
// Before each OpenGL present: moves the rewind strip's slide on and says
// whether any overlay differs from what the previous call saw. The renderer
// skips a present whose picture did not change, so on true the caller
// forces one (a toast or the sliding strip over a still picture).
bool host_overlay_gl_advance();
