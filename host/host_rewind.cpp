// The host's rewind stage (see host_rewind.h). The panel reads held inputs;
// a key pressed and released between two turns of the hold loop (a quick
// tap) still counts as held for one turn, so no press is lost.
#include "host/host_rewind.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "host/host_keymap.h"
#include "host/host_savestate.h"
#include "render/enhance/host_time.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {

// These values index the held and tapped arrays, and IN_COUNT sizes them, so it stays last.
enum { IN_LEFT, IN_RIGHT, IN_ACCEPT, IN_CANCEL, IN_COUNT };

// `held` follows a key's presses and releases, while `tapped` latches a press until the next hold
// step reads it. `pad_was_down` is the chord's level at the last poll, which turns a held chord
// into a single press.
struct Stage {
  int pad_code = 0;
  bool pad_was_down = false;
  bool held[IN_COUNT] = {};
  bool tapped[IN_COUNT] = {};
};
Stage s;

int input_of(int32_t keycode) {
  switch (keycode) {
    case SDLK_LEFT: return IN_LEFT;
    case SDLK_RIGHT: return IN_RIGHT;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return IN_ACCEPT;
    case SDLK_ESCAPE: return IN_CANCEL;
    default: return -1;
  }
}

// The old state is read first because the toggle changes it. Held keys are cleared because a key
// released after the panel closes is not tracked here, and would still count as held at the next
// opening.
void toggle(const char* how) {
  const bool was_open = psx_rewind_is_open() != 0;
  if (!psx_rewind_toggle()) return;
  for (int i = 0; i < IN_COUNT; ++i) s.held[i] = s.tapped[i] = false;
  std::fprintf(stderr, "kelvane: rewind panel %s (%s)\n", was_open ? "closed" : "open", how);
}

// The chord's press (not its hold) toggles.
void poll_chord() {
  if (s.pad_code <= 0) return;
  const bool down = hotkey_shortcut_down(0, s.pad_code) != 0;
  if (down && !s.pad_was_down && !host_savestate_menu_is_open()) toggle("pad");
  // Updated even when the save-state menu blocks the press, so a chord still held as that menu
  // closes does not open the panel.
  s.pad_was_down = down;
}

}  // namespace

void host_rewind_configure(const HostRewindSetup& setup) {
  s = Stage{};
  s.pad_code = setup.pad_code;
  psx_rewind_set_off_notice(setup.off_notice);
  if (setup.enabled_set) psx_rewind_set_enabled(setup.enabled ? 1 : 0);
  if (setup.depth_set) psx_rewind_set_depth(setup.depth);
  if (setup.interval_set) psx_rewind_set_interval(setup.interval);
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  psx_rewind_configure(bios, entry);
}

void host_rewind_shutdown() {
  psx_rewind_shutdown();
  s = Stage{};
}

bool host_rewind_key(int32_t keycode, uint16_t modifiers, bool down, bool repeat) {
  const bool rewind_key = host_keymap_matches(HOST_ACTION_REWIND, keycode, modifiers);
  if (!psx_rewind_is_open()) {
    if (!down || repeat || !rewind_key || host_savestate_menu_is_open()) return false;
    toggle("key");
    return true;
  }
  // Repeats are taken but do nothing; otherwise holding the rewind key would close the panel it
  // just opened.
  if (repeat) return true;
  if (down && rewind_key) {
    toggle("key");
    return true;
  }
  const int in = input_of(keycode);
  if (in >= 0) {
    // A release leaves `tapped` alone: down and up between two turns gives held false, tapped
    // true, so the next turn reads true and the one after false.
    s.held[in] = down;
    if (down) s.tapped[in] = true;
  }
  return true;
}

void host_rewind_frame() {
  psx_rewind_note_frame();
  poll_chord();
}

bool host_rewind_is_open() { return psx_rewind_is_open() != 0; }

void host_rewind_hold_step() {
  bool in[IN_COUNT];
  for (int i = 0; i < IN_COUNT; ++i) {
    in[i] = s.held[i] || s.tapped[i];
    s.tapped[i] = false;
  }
  if (HostGamepad* gp = g_players[0].gamepad) {
    const HostInputBackend* b = host_input();
    in[IN_LEFT] |= b->gamepad_button(gp, HOST_PAD_DPAD_LEFT);
    in[IN_RIGHT] |= b->gamepad_button(gp, HOST_PAD_DPAD_RIGHT);
    in[IN_ACCEPT] |= b->gamepad_button(gp, HOST_PAD_SOUTH);
    in[IN_CANCEL] |= b->gamepad_button(gp, HOST_PAD_EAST);
  }
  const bool was_open = psx_rewind_is_open() != 0;
  psx_rewind_nav_held(in[IN_LEFT], in[IN_RIGHT], in[IN_ACCEPT], in[IN_CANCEL], psx_host_mono_ms());
  // The navigation call itself can close the panel; a pending load then tells a jump back from a
  // cancel.
  if (was_open && !psx_rewind_is_open()) {
    PsxRewindStatus st;
    psx_rewind_get_status(&st);
    if (st.load_pending)
      std::fprintf(stderr, "kelvane: rewind panel closed: back to frame %u\n", st.load_tick);
    else
      std::fprintf(stderr, "kelvane: rewind panel closed (cancel)\n");
    // Returning here skips the chord poll, which could reopen the panel in the same turn.
    return;
  }
  poll_chord();
}
