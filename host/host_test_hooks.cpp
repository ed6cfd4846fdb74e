// The match tests' input hooks (see host_test_hooks.h).
#include "host/host_test_hooks.h"

#ifdef KELVANE_TEST_HOOKS
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

void host_test_virtual_pad_step(uint32_t tick) {
  // Parsed once, on the first call. The whole string must be a non-negative decimal: "120" gives
  // 120, while unset, empty, "12x" or "-3" give -1, which turns the hook off.
  static const long at = [] {
    const char* v = std::getenv("KELVANE_TEST_VIRTUAL_PAD_AT");
    char* end = nullptr;
    const long t = v && *v ? std::strtol(v, &end, 10) : -1;
    return end && !*end && t >= 0 ? t : -1;
  }();
  // Non-null once an attach has been tried, so later ticks return at the guard below.
  static SDL_Joystick* pad = nullptr;
  if (at < 0 || pad || tick < uint32_t(at)) return;
  // The test's window may never have the focus a player's window has.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  // One bit for each declared button: a count of 4 would give 0xF.
  d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  d.name = "Test virtual pad";
  const int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0 || !(pad = SDL_JoystickOpen(index))) {
    std::fprintf(stderr, "kelvane: test hook virtual pad failed: %s\n", SDL_GetError());
    // Only a non-null marker, never dereferenced; without it each later tick would retry and
    // report again.
    pad = reinterpret_cast<SDL_Joystick*>(1);  // tried once
    return;
  }
  // Set once and never released, so the button stays down.
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
  std::fprintf(stderr, "kelvane: test hook virtual pad attached sim=%u (D-pad down held)\n", tick);
}

#else

void host_test_virtual_pad_step(uint32_t) {}

#endif
