// The host's rewind stage: start-up hands rewind the player's settings and
// configures it after the save slots; the host frame notes every vblank,
// opens and closes the panel (the keymap's "Rewind" key, F8 by default, or
// the rewind_pad chord) and holds the guest while it is open, feeding the
// panel its inputs: Left/Right (d-pad) seek, Enter (cross) jumps back to
// the selected snapshot, Esc (circle) or the rewind key close it. Closing
// arms the input guard, so the closing key does not reach the game. The
// strip itself is composed with the other overlays (host_overlay.h).
// Main thread.
#pragma once
#include <cstdint>

struct HostRewindSetup {
  // The player's settings; unset ones keep rewind's defaults (off,
  // interval 15, depth 50).
  bool enabled_set = false, enabled = false;
  bool depth_set = false;
  int depth = 50;
  bool interval_set = false;
  int interval = 15;
  int pad_code = 1272;  // rewind_pad: 0 unbound, 1000 + buttons a chord
  // Where the player turns rewind on, said when it is asked for while off.
  const char* off_notice = nullptr;
};

// After the save slots are configured (their BIOS and entry words are the
// snapshots' too).
void host_rewind_configure(const HostRewindSetup& setup);
// The run ends or returns to the launcher: the history is freed.
void host_rewind_shutdown();

// A key event of the window; true when the rewind stage took it (the open
// panel takes every key).
bool host_rewind_key(int32_t keycode, uint16_t modifiers, bool down, bool repeat);
// Once per vblank: the frame note and the pad chord.
void host_rewind_frame();
bool host_rewind_is_open();
// One turn of the hold loop while the panel is open: its inputs, held or
// tapped since the last turn, keyboard and pad.
void host_rewind_hold_step();
