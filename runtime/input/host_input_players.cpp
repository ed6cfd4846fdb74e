// The players table and device binding. A gamepad is matched to a player by
// the player's preferred instance (so a reconnecting device returns to its
// player), then by wanted GUID, then first free; a wheel is recognised by
// name and presented as a Dialux pad. Rumble is sent only when the motor
// state changes. Main thread only.
#include "runtime/input/host_input_players.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/psx_match.h"
#include "runtime/input/host_input_text.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/pad_sampling.h"

// Ties four player slots to host gamepads and sends motor output back to them.
// refresh_player_devices is the centre: it keeps an open pad that is still connected and fits the
// wanted GUID, otherwise closes the slot and lets bind_gamepad choose again, and outside a match
// it then sets the port's pad type. Hot-plug events lead back to it, while the vblank call reads
// each port's motors and passes them to the pad open in that slot. All of them share g_players,
// and close_player must run before a slot is overwritten, because the slot holds open gamepad and
// haptic handles.
PlayerInput g_players[4];
uint32_t g_direct_shortcut_allowed = 0;

namespace {

const char* const kWheelTokens[] = {"wheel", "g29", "g920", "g923", "g27", "g25", "driving force", "t150",
                                    "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec", "moza"};

enum { MAX_SCAN = 16 };

// -1 until the environment has been read, then 0 or 1 for the rest of the run.
int g_rumble_trace = -1;

bool rumble_trace() {
  if (g_rumble_trace < 0) {
    const char* v = getenv("PSX_RUMBLE_TRACE");
    g_rumble_trace = (v && v[0] != '0') ? 1 : 0;
  }
  return g_rumble_trace == 1;
}

void open_for(PlayerInput& p, int slot, int32_t id) {
  const HostInputBackend* in = host_input();
  HostGamepad* gp = in->open_gamepad(id);
  if (!gp) return;
  p.gamepad = gp;
  // preferred outlives close_player, which clears only instance, so a slot that is closed and
  // bound again finds the same pad.
  p.instance = p.preferred = in->gamepad_instance(gp);
  // From here on the slot wants this GUID, even if it began with none, so a later bind looks for
  // the same one.
  in->gamepad_guid_text(gp, p.guid);
  const char* name = in->gamepad_name(gp);
  p.wheel = psx_controller_name_is_wheel(name);
  printf("kelvane runtime: opened controller for slot %d (instance %d): %s\n", slot, p.instance,
         (name && *name) ? name : "(unnamed)");
  if (p.wheel) printf("kelvane runtime: steering wheel detected for slot %d; using Dialux SIO input\n", slot);
  // Clearing rumble_sent makes the next motor state go out even if it equals the last one, and
  // clearing rumble_failed lets the new device report its own failure.
  p.rumble_sent = 0;
  p.rumble_failed = 0;
}

// Makes one pass over the joysticks. The preferred instance is opened at once, while the first
// GUID match and the first free pad are only remembered, since the preferred one may come later in
// the list. With ids 5, 7 and 9, preferred 9 and no GUID, 5 is noted as first but 9 is opened.
void bind_gamepad(int j) {
  PlayerInput& p = g_players[j];
  const HostInputBackend* in = host_input();
  int32_t ids[MAX_SCAN];
  int n = in->get_joysticks(ids, MAX_SCAN);
  int32_t guid_match = -1, first = -1;
  bool have_guid = false, have_first = false;
  for (int i = 0; i < n && i < MAX_SCAN; i++) {
    int32_t id = ids[i];
    if (!in->is_gamepad(id)) continue;
    char guid[HOST_GUID_TEXT];
    in->joystick_guid_text(id, guid);
    bool taken = false, reserved = false;
    for (int k = 0; k < 4; k++) {
      if (k == j) continue;
      if (g_players[k].gamepad && g_players[k].instance == id) taken = true;
      // A slot with nothing open still reserves its preferred pad. Without this, when all slots
      // have been closed, slot 1 could take the pad that belongs to slot 2.
      if (g_players[k].kind == PLAYER_KIND_GAMEPAD && g_players[k].preferred == id) reserved = true;
    }
    if (taken) continue;
    if (reserved && p.preferred != id) continue;
    if (p.preferred == id && (!p.guid[0] || strcmp(p.guid, guid) == 0)) {
      open_for(p, j + 1, id);
      return;
    }
    if (!have_guid && p.guid[0] && strcmp(p.guid, guid) == 0) guid_match = id, have_guid = true;
    if (!have_first) first = id, have_first = true;
  }
  // A slot that wants a GUID stays empty when nothing matches; the first free pad goes only to a
  // slot without one.
  if (have_guid)
    open_for(p, j + 1, guid_match);
  else if (have_first && !p.guid[0])
    open_for(p, j + 1, first);
}

}  // namespace

bool psx_controller_name_is_wheel(const char* name) {
  if (!name || !*name) return false;
  std::string lower = input_lower(name);
  for (const char* t : kWheelTokens)
    if (lower.find(t) != std::string::npos) return true;
  return false;
}

void refresh_player_devices() {
  psx_local_mouse_reset();
  bool netplay = psx_match_active() != 0;
  const HostInputBackend* in = host_input();
  for (int j = 0; j < 4; j++) {
    PlayerInput& p = g_players[j];
    bool keep = false;
    if (p.gamepad && p.kind == PLAYER_KIND_GAMEPAD && in->gamepad_connected(p.gamepad)) {
      char guid[HOST_GUID_TEXT];
      in->gamepad_guid_text(p.gamepad, guid);
      // If either GUID is empty there is nothing to compare, and the connected pad is kept.
      keep = !p.guid[0] || !guid[0] || strcmp(p.guid, guid) == 0;
    }
    if (!keep) {
      close_player(p);
      if (p.kind == PLAYER_KIND_GAMEPAD) bind_gamepad(j);
    }
    // During a match only the host binding is refreshed; the console-side pad types stay as they
    // are.
    if (netplay) continue;
    int profile = assert_sio_pad_profile(j, false);
    uint32_t t = mod_pad_transform_initial_type(uint32_t(j));
    int type;
    // All ones means the transform names no type. Then a wheel gives 2, profile 1 gives 1 and any
    // other profile 0; a type from the transform overrides even the wheel.
    if (t == 0xFFFFFFFFu) {
      if (p.wheel) {
        sio_set_pad_config_capable(j, 1);
        type = 2;
      } else if (profile == 1) {
        sio_set_pad_config_capable(j, 1);
        type = 1;
      } else {
        type = 0;
      }
    } else {
      type = int(t);
      if (type == 1 || type == 2) sio_set_pad_config_capable(j, 1);
    }
    sio_set_pad_type(j, type, 128, 128, 128, 128);
  }
}

std::string player_devices_text() {
  std::string out;
  for (int j = 0; j < 4; j++) {
    const PlayerInput& p = g_players[j];
    if (p.kind == PLAYER_KIND_NONE) continue;
    std::string part = "player " + std::to_string(j + 1) + ": ";
    if (p.kind == PLAYER_KIND_KEYBOARD) {
      part += "the keyboard";
    } else if (p.gamepad) {
      const char* name = host_input()->gamepad_name(p.gamepad);
      part += std::string(p.wheel ? "steering wheel \"" : "gamepad \"") + (name && *name ? name : "unnamed") + "\"";
    } else {
      part += "no gamepad connected (one is taken when it is plugged in)";
    }
    out += (out.empty() ? "" : "; ") + part;
  }
  return out.empty() ? "no player has a device" : out;
}

// Also called for slots with nothing open. It leaves kind, guid, mode, deadzone and preferred
// alone, so the slot can be bound again by the same rules. Effects stop before the haptic device
// closes, and that closes before the gamepad whose joystick it was opened from.
void close_player(PlayerInput& p) {
  PsxDialuxFfbBackend ops;
  psx_dialux_haptic_backend(&ops, &p.ffb);
  if (p.ffb_playing && ops.stop) ops.stop(ops.context);
  p.ffb_last_level = p.ffb_last_spring = 0;
  p.ffb_playing = 0;
  psx_dialux_haptic_close(&p.ffb);
  p.ffb_open_attempted = 0;
  if (p.gamepad) {
    const HostInputBackend* in = host_input();
    if (p.rumble_small || p.rumble_large) in->rumble_gamepad(p.gamepad, 0, 0, 0, nullptr, 0);
    in->close_gamepad(p.gamepad);
    p.gamepad = nullptr;
    p.instance = -1;
  }
  p.rumble_small = p.rumble_large = p.rumble_sent = p.rumble_failed = 0;
  p.wheel = 0;
}

void players_reset() {
  for (PlayerInput& p : g_players) {
    close_player(p);
    p = PlayerInput{};
  }
}

// Changes the slot's settings only: a gamepad already open stays open until refresh_player_devices
// checks it against the new kind and GUID.
void player_input_seed(PlayerInput& p, const char* device, int mode, int preferred) {
  // Lower case lets the keywords match in any spelling and a GUID compare equal, by strcmp, to the
  // lower-case text from the SDL backend.
  std::string v = input_lower(input_trim(device ? device : ""));
  p.guid[0] = 0;
  if (v.empty() || v == "none") {
    p.kind = PLAYER_KIND_NONE;
  } else if (v == "keyboard") {
    p.kind = PLAYER_KIND_KEYBOARD;
  } else if (v == "auto" || v == "gamepad" || v == "controller") {
    p.kind = PLAYER_KIND_GAMEPAD;
  } else {
    p.kind = PLAYER_KIND_GAMEPAD;
    snprintf(p.guid, sizeof p.guid, "%s", v.c_str());
  }
  p.mode = mode == 2 ? 2 : 1;
  p.preferred = preferred;
}

void host_input_on_gamepad_added() { refresh_player_devices(); }

void host_input_on_gamepad_removed(int32_t instance) {
  bool ours = false;
  for (const PlayerInput& p : g_players) ours |= p.gamepad && p.instance == instance;
  if (!ours) return;
  // Every slot is closed, not just the one that lost its pad, and all are bound again from slot 1
  // up; the preferred instances bring the remaining pads back to their players.
  for (PlayerInput& p : g_players) close_player(p);
  refresh_player_devices();
}

// The code selects the kind of binding: 1 to 99 is button code - 1, 100 to 999 is one direction of
// an axis, and above 1000 the rest after subtracting 1000 is a button mask. The first two kinds
// need Back held as well.
int hotkey_shortcut_down(int shortcut, int code) {
  HostGamepad* gp = g_players[0].gamepad;
  if (!gp || code <= 0) return 0;
  const HostInputBackend* in = host_input();
  bool direct = shortcut >= 0 && shortcut < 32 && ((g_direct_shortcut_allowed >> shortcut) & 1u);
  if (shortcut == 0) direct = direct && g_input_upper.rewind_shortcut_open();
  if (code < 1000) {
    if (!in->gamepad_button(gp, HOST_PAD_BACK)) return 0;
    if (code <= 99) {
      int b = code - 1;
      return b <= 25 && in->gamepad_button(gp, b) ? 1 : 0;
    }
    // Two codes per axis, odd for positive and even for negative: 100 is axis 0 below -16000, 101
    // is axis 0 above 16000, and 111 is axis 5 above 16000. From 112 on the axis is out of range
    // and reads 0, so the shortcut stays up.
    int axis = code / 2 - 50;
    int v = axis <= 5 ? in->gamepad_axis(gp, axis) : 0;
    return (code & 1) ? (v > 16000) : (v < -16000);
  }
  uint32_t mask = uint32_t(code - 1000);
  if (mask == 0) return 0;
  // mask & (mask - 1) clears the lowest set bit, so 0 means a single button. Code 1004 gives mask
  // 4, button 2, which needs Back unless direct use is open; 1005 gives mask 5, buttons 0 and 2,
  // and is a chord in itself.
  bool single = (mask & (mask - 1)) == 0;
  if (single && !direct && !in->gamepad_button(gp, HOST_PAD_BACK)) return 0;
  for (int i = 0; i < 32; i++) {
    if (!((mask >> i) & 1u)) continue;
    if (i > 25 || !in->gamepad_button(gp, i)) return 0;
  }
  return 1;
}

int p1_host_axis_value(void*, int axis) {
  HostGamepad* gp = g_players[0].gamepad;
  if (!gp || axis < 0 || axis > 5) return 0;
  return host_input()->gamepad_axis(gp, axis);
}

void host_input_rumble_player(int port, uint8_t small_motor, uint8_t large_motor) {
  if (port < 0 || port > 3) return;
  PlayerInput& p = g_players[port];
  if (!p.gamepad) return;
  // The small motor is only on or off, so a change from 1 to 255 is no new state and sends
  // nothing.
  uint8_t small_on = small_motor ? 1 : 0;
  if (p.rumble_sent && p.rumble_small == small_on && p.rumble_large == large_motor) return;
  if (rumble_trace()) printf("kelvane rumble: slot=%d small=%u large=%u\n", port + 1, small_motor, large_motor);
  char err[256] = "";
  // 257 spreads a byte over the full 16 bits: 128 becomes 32896 and 255 becomes 65535.
  if (!host_input()->rumble_gamepad(p.gamepad, uint16_t(large_motor * 257), small_on ? 0xFFFF : 0, 100, err,
                                    sizeof err) &&
      !p.rumble_failed) {
    p.rumble_failed = 1;
    fprintf(stderr, "kelvane runtime: controller for slot %d rejected rumble: %s\n", port + 1, err);
  }
  // Stored after a rejected send too, so an unchanged state is not tried again at each vblank.
  p.rumble_small = small_on;
  p.rumble_large = large_motor;
  p.rumble_sent = 1;
}

void host_input_dialux_ffb_player(int port, uint8_t command, uint8_t strength, bool invert) {
  if (port < 0 || port > 3) return;
  PlayerInput& p = g_players[port];
  if (!p.gamepad) return;
  if (!p.ffb_open_attempted) {
    // Set before the attempt, so a device without haptics is tried once per binding and not on
    // every call.
    p.ffb_open_attempted = 1;
    if (psx_dialux_haptic_open(&p.ffb, host_input()->gamepad_joystick(p.gamepad)))
      printf("kelvane runtime: EXPERIMENTAL Dialux force feedback on slot %d (constant %s, spring %s)\n", port + 1,
             p.ffb.constant_effect >= 0 ? "yes" : "no", p.ffb.spring_effect >= 0 ? "yes" : "no");
  }
  if (!p.ffb.haptic) return;
  PsxDialuxFfbBackend ops;
  psx_dialux_haptic_backend(&ops, &p.ffb);
  PsxDialuxFfb cmd;
  if (psx_dialux_ffb_command(command, strength, invert, &cmd)) {
    ops.play(ops.context, &cmd, 120);
    p.ffb_playing = 1;
  } else if (p.ffb_playing) {
    ops.stop(ops.context);
    p.ffb_playing = 0;
  }
  p.ffb_last_level = cmd.level;
  p.ffb_last_spring = cmd.spring;
}

void host_input_rumble_vblank(const HostRumbleConfig& cfg, const uint8_t mod_large[4]) {
  for (int j = 0; j < 4; j++) {
    uint8_t small_motor = 0, large_motor = 0;
    sio_get_pad_rumble(j, &small_motor, &large_motor);
    if (mod_large && mod_large[j]) {
      // The stronger request wins: game 40 with mod 200 gives 200, game 220 with mod 200 stays
      // 220.
      if (mod_large[j] > large_motor) large_motor = mod_large[j];
      small_motor = 1;
    }
    host_input_rumble_player(j, small_motor, large_motor);
    if (cfg.dialux_ffb && sio_get_pad_analog(j) == 2) {
      uint8_t command = 0, strength = 0;
      sio_get_pad_dialux_motor(j, &command, &strength);
      host_input_dialux_ffb_player(j, command, strength, cfg.dialux_ffb_invert);
    }
  }
}
