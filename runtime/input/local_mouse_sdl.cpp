// The local mouse policy over SDL2: the one psx::LocalMousePolicy, the host
// operations it calls, and the event routing of the host frame. SDL2 has
// only a global relative mode (SDL_SetRelativeMouseMode), so capture is
// refused unless the remembered game window holds the keyboard focus. Times
// are SDL's millisecond clock in nanoseconds; event stamps (32-bit
// milliseconds) are extended across the wrap by the input layer's rule. The
// touch pseudo-mouse is filtered by SDL_TOUCH_MOUSEID; SDL2 reports no mouse
// removal and has no pen pseudo-mouse, so those triggers do not exist here.
#include "runtime/input/local_mouse.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "runtime/input/host_input.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/keybinds.h"

namespace {

using psx::MouseControl;

SDL_Window* g_window = nullptr;
psx::LocalMouseHost g_host;
bool g_assume_focus = false;

bool host_capture(void*, bool on) {
  if (!g_window) return !on;
  if (on && SDL_GetKeyboardFocus() != g_window) return false;
  return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

void host_suppress(void*, MouseControl c) { psx_keybinds_suppress_control(1, psx::mouse_control_code(c)); }

void host_notice(void*, const char* text) { g_input_upper.notice(text, 2000); }

psx::LocalMousePolicy& state() {
  static psx::LocalMousePolicy s(psx::LocalMouseHostOps{nullptr, host_capture, host_suppress, host_notice});
  return s;
}

uint64_t now_ns() { return SDL_GetTicks64() * 1000000ull; }

uint64_t stamp_ns(uint32_t stamp_ms, uint64_t now) {
  return host_input_stamp_to_ns(stamp_ms, uint32_t(now / 1000000ull), now);
}

bool window_focused() {
  if (!g_window) return false;
  if (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return false;
  return g_assume_focus || SDL_GetKeyboardFocus() == g_window;
}

bool hold_bound() {
  const uint32_t code = psx::mouse_control_code(state().hold_control());
  if (!code) return false;
  for (int i = 0; i < KEYBINDS_INPUTS; ++i)
    if (psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code) return true;
  return false;
}

void update(uint64_t now) {
  g_host.focused = window_focused();
  g_host.hold_bound = hold_bound();
  state().update(now, g_host);
}

// A control through player 1's key-binding suppression: its up ends the
// suppression, and a suppressed control stays away from the pad too.
bool control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat) {
  const uint32_t code = psx::mouse_control_code(c);
  const bool suppressed = psx_keybinds_control_suppressed(1, code);
  if (!down) psx_keybinds_release_control(1, code);
  const bool consumed = state().control(t, now, c, down, repeat);
  return suppressed || consumed;
}

bool on_window(uint32_t window_id) { return g_window && window_id == SDL_GetWindowID(g_window); }

// Without a policy the events still serve player 1's suppressed bindings.
bool suppression_only(const SDL_Event& e) {
  uint32_t code;
  bool up;
  if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
    code = e.button.button >= 1 && e.button.button <= 5 ? KEYBIND_MOUSE_BASE + e.button.button : 0;
    up = e.type == SDL_MOUSEBUTTONUP;
  } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
    code = uint32_t(e.key.keysym.scancode);
    up = e.type == SDL_KEYUP;
  } else {
    return false;
  }
  const bool consumed = psx_keybinds_control_suppressed(1, code);
  if (up) psx_keybinds_release_control(1, code);
  return consumed;
}

}  // namespace

extern "C" int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy) {
  if (state().install(policy)) return 1;
  std::fprintf(stderr,
               "kelvane: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
               "registered)\n",
               policy ? policy->struct_size : 0u, unsigned(sizeof(PSXModMousePolicy)));
  return 0;
}

extern "C" int psx_mod_set_local_mouse_persistent_capture(uint32_t value) {
  return value <= 1 && state().persistent_capture(value != 0) ? 1 : 0;
}

extern "C" int psx_mod_set_local_mouse_capture_across_transitions(uint32_t value) {
  return value <= 1 && state().capture_across_transitions(value != 0) ? 1 : 0;
}

void psx_local_mouse_begin(SDL_Window* window, bool live) {
  if (!state().installed()) return;
  if (g_window && g_window != window) psx_local_mouse_reset();
  g_window = window;
  g_host.live = live;
  const uint64_t now = now_ns();
  update(now);
  const uint32_t buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
  state().sync_left(now, (buttons & SDL_BUTTON_LMASK) != 0);
  // A hold's key-up lost while the window was unfocused still ends it.
  const MouseControl hold = state().hold_control();
  if (hold == MouseControl::NoControl) return;
  bool up;
  if (hold == MouseControl::Right) {
    up = !(buttons & SDL_BUTTON_RMASK);
  } else {
    const uint8_t* keys = SDL_GetKeyboardState(nullptr);
    up = !keys || !keys[SDL_SCANCODE_LALT];
  }
  if (up) control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const SDL_Event* ev) {
  if (!ev) return false;
  const SDL_Event& e = *ev;
  if (!state().installed()) return suppression_only(e);
  const uint64_t now = now_ns();
  update(now);
  const uint64_t t = stamp_ns(e.common.timestamp, now);
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (on_window(e.window.windowID) &&
          (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
           e.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
        psx_local_mouse_reset();
      return false;
    case SDL_MOUSEMOTION:
      if (e.motion.which != SDL_TOUCH_MOUSEID && on_window(e.motion.windowID))
        state().motion(t, now, double(e.motion.xrel), double(e.motion.yrel));
      return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      if (e.button.button < 1 || e.button.button > 5 || e.button.which == SDL_TOUCH_MOUSEID) return false;
      if (down && !on_window(e.button.windowID)) return false;
      return control(t, now, MouseControl(e.button.button), down, false);
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (!on_window(e.key.windowID)) return false;
      const SDL_Scancode sc = e.key.keysym.scancode;
      if (sc != SDL_SCANCODE_ESCAPE && sc != SDL_SCANCODE_LALT) return false;
      const MouseControl c = sc == SDL_SCANCODE_ESCAPE ? MouseControl::Escape : MouseControl::LeftAlt;
      return control(t, now, c, e.type == SDL_KEYDOWN, e.key.repeat != 0);
    }
    default: return false;
  }
}

void psx_local_mouse_pad(bool pad_valid, bool pad_analog, uint16_t buttons, uint8_t& right_x, uint8_t& right_y) {
  if (!state().installed()) return;
  g_host.pad_valid = pad_valid;
  g_host.pad_analog = pad_analog;
  g_host.buttons = buttons;
  g_host.stick_busy = right_x != 128 || right_y != 128;
  g_host.start_held = !(buttons & 0x0008);
  const uint64_t now = now_ns();
  update(now);
  state().sample(now, right_x, right_y);
}

void psx_local_mouse_reset() {
  state().reset();
  g_host.pad_valid = g_host.pad_analog = false;
}

void psx_local_mouse_clear() {
  state().clear();
  g_host = psx::LocalMouseHost{};
  g_window = nullptr;
}

bool psx_local_mouse_installed() { return state().installed(); }

void psx_local_mouse_assume_focus(bool on) { g_assume_focus = on; }
