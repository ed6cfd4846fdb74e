// STAND-IN: the launcher's input and navigation are not built yet. While a
// binding capture runs, this one takes keyboard and gamepad input away from
// the UI without storing anything, and Escape ends the capture; everything
// else goes on to the UI. Weak, so the navigation's own definition replaces
// it; delete this file then.
#include <SDL2/SDL.h>

#include "launcher/kxl_app.h"

namespace kxl {

__attribute__((weak)) bool App::handle_event(const SDL_Event& e) {
  if (capture.kind == Capture::None) return false;
  switch (e.type) {
    case SDL_KEYDOWN:
      if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        capture.kind = Capture::None;
        capture.sequence = false;
      }
      return true;
    case SDL_KEYUP:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      return true;
    default:
      return false;
  }
}

}  // namespace kxl
