// Local pad capture over the players table, the button maps, the key
// bindings and the host input table. Keeps no state of its own beyond the
// cached developer any-device switch; gamepads that a scan opens stay open.
// No allocation: joystick lists are read into fixed arrays.
#include "runtime/input/pad_capture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/psx_match.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/host_input_text.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/stick.h"

ModControllerPolicy g_mod_controller_policy[4];
int g_mod_controller_mode_override[4] = {-1, -1, -1, -1};
uint32_t g_offline_pad_count = 2;
uint32_t g_p1_claimed_buttons = 0;

namespace {

// Null until the host installs a probe, which reads as no capture.
int (*s_ui_capture)() = nullptr;

enum : uint16_t { BTN_UP = 0x0010, BTN_RIGHT = 0x0020, BTN_DOWN = 0x0040, BTN_LEFT = 0x0080 };
// Size of the fixed joystick list; devices listed beyond it are ignored.
enum { MAX_SCAN = 16 };

// -1 until PSX_DEV_INPUT has been read, then 0 or 1.
int g_dev_any = -1;

const uint8_t* keys() { return host_input()->keyboard_state(); }

// The last field stays 0 here and is 1 in each pad a capture delivers, so a capture that returns 0
// leaves a pad marked as not there.
void neutral(PsxNetPad* out) { *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0}; }

// The gamepad of a listed joystick, opening it when nobody has (it stays open).
HostGamepad* scan_gamepad(int32_t id) {
  const HostInputBackend* in = host_input();
  if (!in->is_gamepad(id)) return nullptr;
  HostGamepad* gp = in->gamepad_from_id(id);
  return gp ? gp : in->open_gamepad(id);
}

// Calls f(instance, gamepad) for every connected gamepad in list order
// (opening those nobody has open) until f returns true.
template <class F>
void for_each_gamepad(F f) {
  int32_t ids[MAX_SCAN];
  int n = host_input()->get_joysticks(ids, MAX_SCAN);
  // Bounded by both the reported count and the array, in case the backend reports more devices
  // than it stored.
  for (int i = 0; i < n && i < MAX_SCAN; i++) {
    HostGamepad* gp = scan_gamepad(ids[i]);
    if (gp && f(ids[i], gp)) return;
  }
}

// A stand-alone player record for a scanned device, just enough to look up its button map by GUID.
// Its `gamepad` is not set, so callers pass the handle separately.
void scratch_player(PlayerInput& s, int32_t id) {
  s = PlayerInput{};
  s.kind = PLAYER_KIND_GAMEPAD;
  host_input()->joystick_guid_text(id, s.guid);
}

// Pad words are active low: 0xFFFF means nothing is pressed, which is also the answer without an
// open gamepad. A player without a GUID uses the shared map. `claim` is passed as true for player
// 1 only.
uint16_t host_buttons(const PlayerInput& p, bool analog_style, bool claim) {
  if (!p.gamepad) return 0xFFFF;
  const ControllerMap& m = p.guid[0] ? controller_map_for(p) : controller_map;
  return controller_pad_buttons(m, p.gamepad, analog_style, p.deadzone, claim ? g_p1_claimed_buttons : 0);
}

uint16_t device_buttons(const PlayerInput& p, int player_no, bool analog_style, bool claim) {
  if (p.kind == PLAYER_KIND_KEYBOARD) return psx_keybinds_pad_word(keys(), player_no);
  if (p.kind == PLAYER_KIND_GAMEPAD) return host_buttons(p, analog_style, claim);
  return 0xFFFF;
}

// Leaves `sticks` as it was for a player without a usable device, so callers must fill it with
// 0x80 first.
void device_sticks(const PlayerInput& p, int player_no, uint8_t sticks[4]) {
  if (p.kind == PLAYER_KIND_KEYBOARD)
    psx_keybinds_sticks(keys(), player_no, sticks);
  else if (p.kind == PLAYER_KIND_GAMEPAD && p.gamepad)
    pad_sticks_for(p, sticks);
}

// Distance of the left stick from its centre in raw axis units: axes 6000 and 8000 give 10000. It
// is compared with dead zones in the same units.
double left_magnitude(HostGamepad* gp) {
  double x = host_input()->gamepad_axis(gp, 0), y = host_input()->gamepad_axis(gp, 1);
  return std::sqrt(x * x + y * y);
}

}  // namespace

void psx_input_set_ui_capture_probe(int (*probe)()) { s_ui_capture = probe; }
int psx_host_ui_capture_active() { return s_ui_capture ? s_ui_capture() : 0; }

// The player's own `mode` is not changed, so it applies again as soon as the multitap condition
// ends.
int pad_port_mode(const PlayerInput& p, int port) {
  return (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) ? 2 : p.mode;
}

// Only modes 1 and 2 are accepted, so an override cannot be taken back through this call;
// `mod_controller_policies_reset` does that.
extern "C" int psx_mod_set_controller_mode_override(int port, int mode) {
  if (port < 0 || port > 3 || (mode != 1 && mode != 2)) {
    fprintf(stderr, "kelvane: mod rejected controller-mode override (player %u, mode %u)\n", unsigned(port + 1),
            unsigned(mode));
    return 0;
  }
  g_mod_controller_mode_override[port] = mode;
  return 1;
}

// Replaces any earlier policy on the port. A null callback is refused, so removal goes through
// `mod_controller_policies_reset`.
extern "C" int psx_mod_set_controller_presentation_policy(int port, PsxControllerPolicyFn callback, int initial_mode,
                                                          int config_capable) {
  if (port < 0 || port > 3 || !callback || (initial_mode != 1 && initial_mode != 2)) {
    fprintf(stderr, "kelvane: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
            unsigned(port + 1), unsigned(initial_mode));
    return 0;
  }
  g_mod_controller_policy[port] = ModControllerPolicy{callback, initial_mode, config_capable != 0};
  return 1;
}

void mod_controller_policies_reset() {
  for (int i = 0; i < 4; i++) {
    g_mod_controller_policy[i] = ModControllerPolicy{};
    g_mod_controller_mode_override[i] = -1;
  }
}

// The variable is read once and the answer kept, so later changes count only after
// `dev_any_input_reset`. Case and surrounding blanks are ignored; any other text means off.
bool dev_any_input_enabled() {
  if (g_dev_any < 0) {
    const char* v = getenv("PSX_DEV_INPUT");
    std::string s = v ? input_lower(input_trim(v)) : std::string();
    g_dev_any = (s == "1" || s == "true" || s == "yes" || s == "on") ? 1 : 0;
  }
  return g_dev_any == 1;
}

void dev_any_input_reset() { g_dev_any = -1; }

// Merges every connected gamepad into `sticks`. Left and right are handled apart: a centred stick
// writes nothing, so values already present survive, and with several deflected sticks the last
// gamepad in the list wins.
void dev_any_controller_sticks(uint8_t sticks[4]) {
  const HostInputBackend* in = host_input();
  for_each_gamepad([&](int32_t, HostGamepad* gp) {
    uint8_t l[2], r[2];
    psx_stick_to_dualshock(in->gamepad_axis(gp, 0), in->gamepad_axis(gp, 1), controller_deadzone,
                           controller_anti_deadzone, &l[0], &l[1]);
    psx_stick_to_dualshock(in->gamepad_axis(gp, 2), in->gamepad_axis(gp, 3), controller_deadzone,
                           controller_anti_deadzone, &r[0], &r[1]);
    if (l[0] != 128 || l[1] != 128) sticks[0] = l[0], sticks[1] = l[1];
    if (r[0] != 128 || r[1] != 128) sticks[2] = r[0], sticks[3] = r[1];
    // Returning false keeps the scan going through all gamepads.
    return false;
  });
}

// Without a policy the mode passes through unchanged. With one, it gathers what the player is
// touching and lets the callback choose. `port` is the 0-based policy slot and `player` the
// 1-based number used for key bindings.
int controller_policy_resolve_mode(int port, int player, int mode, const PadSources& sources, const PlayerInput& p,
                                   uint16_t buttons, const uint8_t sticks[4]) {
  if (port < 0 || port > 3 || !g_mod_controller_policy[port].callback) return mode;
  uint32_t hint = mode == 2 ? 2 : 1;
  bool own_pad = sources.host_device && p.kind == PLAYER_KIND_GAMEPAD && p.gamepad;

  uint32_t moved = 0;
  if (own_pad) {
    // A player dead zone below 1 means not set, and the shared one applies.
    int threshold = p.deadzone >= 1 ? p.deadzone : controller_deadzone;
    moved = left_magnitude(p.gamepad) > threshold;
  } else if (sources.any_device) {
    // The assignment doubles as the stop condition: the scan ends at the first gamepad whose stick
    // is past the dead zone.
    for_each_gamepad([&](int32_t, HostGamepad* gp) { return (moved = left_magnitude(gp) > controller_deadzone); });
  }

  // One source is asked, in this order: the player's own gamepad, any gamepad, the keyboard. A
  // player with an open gamepad thus never reports a d-pad press from the keys here.
  uint32_t dpad = 0;
  if (own_pad) {
    dpad = controller_mapped_dpad_active(p, p.gamepad, p.deadzone);
  } else if (sources.any_device) {
    for_each_gamepad([&](int32_t id, HostGamepad* gp) {
      PlayerInput scratch;
      scratch_player(scratch, id);
      return (dpad = controller_mapped_dpad_active(scratch, gp, controller_deadzone));
    });
  } else if (sources.keyboard) {
    dpad = psx_keybinds_dpad_active(keys(), player);
  }

  // Both hint fields carry the same value, and `buttons` and the sticks are the readings taken
  // before the mode was decided.
  ControllerPolicyQuery q = {48, uint32_t(player), uint32_t(port), hint, hint, moved, dpad, buttons,
                             sticks[0], sticks[1], sticks[2], sticks[3]};
  int answer = g_mod_controller_policy[port].callback(&q);
  // Any other answer is logged and the configured mode stands, so a faulty policy cannot produce
  // an unknown mode.
  if (answer == 1 || answer == 2) return answer;
  fprintf(stderr, "kelvane: mod controller policy returned invalid mode %u (player %u)\n", unsigned(answer),
          unsigned(player));
  return mode;
}

// Returns 1 with a filled pad, or 0 with a neutral one when the port has no device. Player 1 is
// still served without a device if the any-device switch is on. `sticks_always` keeps stick values
// even in a digital pad.
int capture_pad_slot_view(int port, PsxNetPad* out, bool neutral_pad, bool sticks_always) {
  if (!out) return 0;
  bool ui = psx_host_ui_capture_active() != 0;
  neutral(out);
  if (port < 0 || port > 3) return 0;
  bool any = port == 0 && dev_any_input_enabled();
  const PlayerInput& p = g_players[port];
  if (p.kind == PLAYER_KIND_NONE && !any) return 0;
  const int player_no = port + 1;
  PadSources sources = {uint8_t(p.kind != PLAYER_KIND_NONE), 1, uint8_t(any)};
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  int mode = pad_port_mode(p, port);
  bool has_policy = g_mod_controller_policy[port].callback != nullptr;
  // A policy needs the stick values in its query even when the pad may turn out digital, so they
  // are read before the decision.
  if (mode == 1 || p.wheel || has_policy || sticks_always) device_sticks(p, player_no, sticks);
  // This first reading uses the analog style and serves only the policy query; the delivered
  // buttons are read again once the style is known.
  uint16_t pre = device_buttons(p, player_no, true, port == 0);
  int decision = controller_policy_resolve_mode(port, player_no, mode, sources, p, pre, sticks);

  uint8_t type;
  bool analog_style, keep_sticks;
  // 1 is analog; the other outcome is digital. A wheel reports type 2 and reads its buttons in
  // analog style either way.
  if (decision == 1) {
    type = p.wheel ? 2 : 1;
    analog_style = true;
    keep_sticks = true;
  } else {
    type = p.wheel ? 2 : 0;
    analog_style = p.wheel ? true : sticks_always;
    keep_sticks = sticks_always;
  }
  // Done after the mode decision so that a neutral pad keeps its type: the controller stays
  // connected and unchanged while a menu is open.
  if (ui || neutral_pad) {
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, type, 1};
    return 1;
  }
  uint16_t buttons = device_buttons(p, player_no, analog_style, port == 0);
  // With active-low words, AND adds up presses: 0xFFFE and 0xFFF7 give 0xFFF6, both buttons down.
  // The player's keys therefore work alongside a gamepad.
  buttons &= psx_keybinds_pad_word(keys(), player_no);
  if (any) {
    for_each_gamepad([&](int32_t id, HostGamepad* gp) {
      PlayerInput scratch;
      scratch_player(scratch, id);
      const ControllerMap& m = scratch.guid[0] ? controller_map_for(scratch) : controller_map;
      buttons &= controller_pad_buttons(m, gp, analog_style, controller_deadzone, 0);
      return false;
    });
  }
  // Keys are applied before the gamepad scan, so in any-device mode a deflected gamepad stick
  // overrides them.
  if (keep_sticks) {
    psx_keybinds_sticks(keys(), player_no, sticks);
    if (any) dev_any_controller_sticks(sticks);
  } else if (!p.wheel) {
    // The sticks may hold real values read for the policy; a digital pad must not carry them. A
    // wheel keeps its axes.
    memset(sticks, 0x80, sizeof sticks);
  }
  *out = PsxNetPad{buttons, sticks[0], sticks[1], sticks[2], sticks[3], type, 1};
  // Asked again because a policy callback and device scans have run since the first check; a
  // capture that began meanwhile still yields a neutral pad.
  if (psx_host_ui_capture_active()) *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, type, 1};
  return 1;
}

// Reads only the player's own device: a gamepad player's keys are not merged in, and neither the
// any-device switch nor UI capture is consulted. `player` selects device, bindings and policy,
// while `sio_port` only affects the mode.
int capture_pad_slot_exclusive(int player, PsxNetPad* out, int sio_port) {
  if (!out) return 0;
  neutral(out);
  if (player < 0 || player > 3) return 0;
  const PlayerInput& p = g_players[player];
  if (p.kind == PLAYER_KIND_NONE) return 0;
  const int player_no = player + 1;
  const bool claim = player == 0;
  PadSources sources = {1, 1, 0};
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  int mode = pad_port_mode(p, sio_port);
  if (mode == 1 || p.wheel || g_mod_controller_policy[player].callback) device_sticks(p, player_no, sticks);
  uint16_t pre = device_buttons(p, player_no, true, claim);
  int decision = controller_policy_resolve_mode(player, player_no, mode, sources, p, pre, sticks);
  uint8_t type;
  uint16_t buttons;
  // A wheel takes this branch whatever the policy answers, so its axes are never recentred.
  if (decision == 1 || p.wheel) {
    type = p.wheel ? 2 : 1;
    buttons = device_buttons(p, player_no, true, claim);
  } else {
    type = 0;
    buttons = device_buttons(p, player_no, false, claim);
    memset(sticks, 0x80, sizeof sticks);
  }
  *out = PsxNetPad{buttons, sticks[0], sticks[1], sticks[2], sticks[3], type, 1};
  return 1;
}

// `out` is centred before any check, so a caller that ignores a 0 return still reads resting
// sticks. During a match or its resimulation the local sticks are withheld.
extern "C" int psx_mod_read_local_pad_sticks(unsigned port, uint8_t out[4]) {
  if (!out) return 0;
  memset(out, 0x80, 4);
  if (psx_match_active() || psx_match_resimulating() || port > 3) return 0;
  const PlayerInput& p = g_players[port];
  bool usable = p.kind == PLAYER_KIND_KEYBOARD || (p.kind == PLAYER_KIND_GAMEPAD && p.gamepad);
  if (!usable) {
    // Only player 1 can fall back on the any-device switch; keys go first and a deflected gamepad
    // stick replaces them.
    if (port != 0 || !dev_any_input_enabled()) return 0;
    psx_keybinds_sticks(keys(), 1, out);
    dev_any_controller_sticks(out);
    return 1;
  }
  device_sticks(p, int(port) + 1, out);
  return 1;
}

// Does nothing unless the start-bisect watcher is on. It logs the Start state read from the device
// beside the one in the captured pad, so a press lost between them shows up.
void capture_pad_netplay_trace(const PsxNetPad& pad, int player) {
  if (!(g_pad_watchers & PAD_WATCH_START_BISECT) || player < 0 || player > 3) return;
  const PlayerInput& p = g_players[player];
  int host_start = 0;
  if (p.kind == PLAYER_KIND_GAMEPAD)
    host_start = p.gamepad && host_input()->gamepad_button(p.gamepad, HOST_PAD_START);
  else if (p.kind == PLAYER_KIND_KEYBOARD)
    host_start = !(psx_keybinds_pad_word(keys(), player + 1) & 0x0008);
  const InputUpper& up = g_input_upper;
  up.start_bisect_log("cap", int(psx_match_sim_tick()), host_start, !(pad.buttons & 0x0008), -1, -1, 0,
                      up.rollback_tip_holding(), psx_match_resimulating());
}
