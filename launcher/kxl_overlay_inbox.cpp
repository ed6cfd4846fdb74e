// The in-game menu's event doorway (see kxl_overlay_inbox.h). Kept apart
// from the menu itself so it can be built alone under ThreadSanitizer.
#include "launcher/kxl_overlay_inbox.h"

#include "launcher/kxl_overlay.h"

namespace kxl {
namespace {

bool queued_type(Uint32 type) {
  switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      return true;
    default:
      return false;
  }
}

// The menu draws in pixels; the host's mouse events come in window units.
void scale_mouse(const OverlayInbox& in, SDL_Event* e) {
  // Wheel, key and gamepad events pass unchanged, and without a window there is no scale to take.
  if (!in.window || (e->type != SDL_MOUSEMOTION && e->type != SDL_MOUSEBUTTONDOWN && e->type != SDL_MOUSEBUTTONUP))
    return;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(in.window, &ww, &wh);
  SDL_GL_GetDrawableSize(in.window, &pw, &ph);
  // A size of zero would divide by zero below; equal sizes need no scaling.
  if (ww <= 0 || wh <= 0 || pw <= 0 || ph <= 0 || (ww == pw && wh == ph)) return;
  // An 800x600 window with a 1600x1200 drawable gives 2 for both factors, so a click at x 100
  // lands on pixel 200.
  const double kx = double(pw) / ww, ky = double(ph) / wh;
  if (e->type == SDL_MOUSEMOTION) {
    e->motion.x = int(e->motion.x * kx), e->motion.y = int(e->motion.y * ky);
    e->motion.xrel = int(e->motion.xrel * kx), e->motion.yrel = int(e->motion.yrel * ky);
  } else {
    e->button.x = int(e->button.x * kx), e->button.y = int(e->button.y * ky);
  }
}

void toggle(OverlayInbox* in) { overlay_inbox_set_open(in, in->open.load() == 0); }

}  // namespace

int overlay_inbox_event(OverlayInbox* in, const SDL_Event& e) {
  if (!in) return 0;
  const bool open = in->open.load() != 0;
  // Escape only opens here; while the menu is open it falls through and is queued like other keys.
  // Ignoring repeats keeps an Escape still held down after a closing from opening the menu again.
  if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE && !open && !e.key.repeat) {
    overlay_inbox_set_open(in, true);
    return 1;
  }
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    // The bit is set before the test below, so the press that completes the combination counts.
    // Back is button 4 and Start is 6: 0x10 | 0x40 gives the default 0x50.
    if (e.cbutton.button < 32) in->pad_held |= 1u << e.cbutton.button;
    if (e.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE || (in->pad_held & in->open_combo) == in->open_combo) {
      toggle(in);
      return 1;
    }
  } else if (e.type == SDL_CONTROLLERBUTTONUP && e.cbutton.button < 32) {
    // Releases are tracked while the menu is closed too, else a button let go then would still
    // count towards the combination.
    in->pad_held &= ~(1u << e.cbutton.button);
  }
  if (!open || !queued_type(e.type)) return 0;
  SDL_Event copy = e;
  scale_mouse(*in, &copy);
  std::lock_guard<std::mutex> hold(in->lock);
  in->pending.push_back(copy);
  return 1;
}

void overlay_inbox_set_open(OverlayInbox* in, bool open) {
  if (!in) return;
  if (!open) {
    // `open` stays set here, so events keep being queued until the drawing thread completes the
    // closing.
    if (in->open.load()) in->close_requested.exchange(1);
    return;
  }
  // The exchange returns the old value, so of two threads opening at once only one goes on to
  // pause the game.
  if (in->open.exchange(1)) return;
  const OverlayHost* h = in->host;
  if (h && h->set_paused && !(h->netplay_active && h->netplay_active(h->ctx))) h->set_paused(h->ctx, 1);
  in->just_opened.exchange(1);
}

void overlay_inbox_take(OverlayInbox* in, std::vector<SDL_Event>* out) {
  out->clear();
  std::lock_guard<std::mutex> hold(in->lock);
  // `out` was emptied first, so the swap also leaves `pending` empty.
  out->swap(in->pending);
}

}  // namespace kxl
