// The four local players (index = console port): which host device drives
// each console pad, the gamepad open for it, pad mode and deadzone, and the
// rumble and force-feedback bookkeeping. refresh_player_devices binds
// gamepads to players by preferred instance and GUID, recognises steering
// wheels by name and re-asserts each port's pad type. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/input/force_feedback.h"
#include <string>

#include "runtime/input/host_input.h"

enum : int32_t { PLAYER_KIND_NONE = 0, PLAYER_KIND_KEYBOARD = 1, PLAYER_KIND_GAMEPAD = 2 };

struct PlayerInput {
  int32_t kind = PLAYER_KIND_NONE;
  char guid[HOST_GUID_TEXT] = {};  // wanted device; empty = any gamepad
  int32_t mode = 1;                // 1 analog, 2 digital
  int32_t deadzone = 3277;         // 0 or less: the global controller_deadzone
  HostGamepad* gamepad = nullptr;
  int32_t instance = -1;
  int32_t preferred = -1;
  uint8_t rumble_small = 0;    // small motor on, as last sent
  uint8_t rumble_large = 0;    // large motor level, as last sent
  uint8_t rumble_sent = 0;
  uint8_t rumble_failed = 0;   // a failure has been reported
  uint8_t wheel = 0;
  PsxDialuxHaptic ffb;
  int16_t ffb_last_level = 0;
  int16_t ffb_last_spring = 0;
  int32_t ffb_playing = 0;
  uint8_t ffb_open_attempted = 0;
};

extern PlayerInput g_players[4];

void refresh_player_devices();
// What each player plays on, in the player's words, one part per player
// who has a device: "player 1: gamepad \"NAME\"", "player 2: the keyboard",
// "player 1: no gamepad connected (one is taken when it is plugged in)";
// "no player has a device" when none has.
std::string player_devices_text();
void close_player(PlayerInput& p);
// Shortcut 0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward toggle.
int hotkey_shortcut_down(int shortcut, int code);
// Shortcuts whose single pad button acts without the chord, a bit per
// shortcut in the order above; a plugin opens one (the host's mod
// requests), and every mod session starts with none.
extern uint32_t g_direct_shortcut_allowed;
int p1_host_axis_value(void* user, int axis);
bool psx_controller_name_is_wheel(const char* name);

// Seeds a player from a settings device value: "" / "none" no device,
// "keyboard", "auto" / "gamepad" / "controller" any gamepad, anything else
// the GUID of the wanted gamepad. Also takes the pad mode and instance.
void player_input_seed(PlayerInput& p, const char* device, int mode, int preferred);
// All four players back to their initial values (gamepads closed first).
void players_reset();

// Rumble and Dialux force feedback, once per vblank from the host frame.
// `mod_large` (per port, 0 = none) is an active mod rumble request: it raises
// the large motor and switches the small one on.
struct HostRumbleConfig {
  bool dialux_ffb = false;
  bool dialux_ffb_invert = false;
};
void host_input_rumble_vblank(const HostRumbleConfig& cfg, const uint8_t mod_large[4]);
// One player's rumble from motor states (the part of the above that talks to
// the device): sends only on a change, reports a failure once.
void host_input_rumble_player(int port, uint8_t small_motor, uint8_t large_motor);
// One player's Dialux force feedback from the pad's motor command/strength.
void host_input_dialux_ffb_player(int port, uint8_t command, uint8_t strength, bool invert);
