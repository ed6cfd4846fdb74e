// dev.input on the orbit disc. "controller-source": our own mod controller
// source in pad player 1's place. It holds Cross for 60 vblanks, lets go
// for 60, and so on, a digital pad the whole time; the debug server's
// pad_status shows the word the console's pad port answers with.
// "session-keys": player 1's keys for this session only, Cross on F and
// nothing else (the player's keybinds.ini is not touched). Each boot's
// activation starts without either, so the sample sets them again in its
// activation and a boot without the sample has none.
#include <cstdint>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/mod_pad.h"

namespace {

constexpr uint32_t kCross = 1u << 14;  // the pad word is active low
constexpr uint32_t kHoldVblanks = 60;

uint32_t s_vblanks = 0;

int source(PSXModControllerState* state) {
  state->struct_size = sizeof *state;
  state->buttons = (s_vblanks / kHoldVblanks) % 2 == 0 ? 0xFFFFu & ~kCross : 0xFFFFu;
  state->lx = state->ly = state->rx = state->ry = 0x80;
  state->analog = 0;
  return 1;
}

void activate() {
  s_vblanks = 0;
  if (psx_mod_set_controller_source(0, source))
    dev_say_once("input/source", "controller source drives pad 1: Cross held for %u of every %u vblanks",
                 unsigned(kHoldVblanks), unsigned(2 * kHoldVblanks));
}

void vblank() { ++s_vblanks; }

constexpr int kCrossInput = 4;       // keybinds' input order: up, down, left, right, cross
constexpr uint32_t kScancodeF = 9;  // the USB usage of F, as the bindings count keys

void session_keys() {
  uint32_t codes[KEYBINDS_INPUTS] = {};
  codes[kCrossInput] = kScancodeF;
  if (psx_keybinds_set_session_player(1, codes)) dev_say_once("input/keys", "session keys for player 1: Cross on F");
}

__attribute__((constructor)) void register_orbit_input() {
  psx_mod_register_activation_plugin("dev.orbit-session-keys", session_keys);
  psx_mod_register_activation_plugin("dev.orbit-controller-source", activate);
  psx_mod_register_vblank_plugin("dev.orbit-controller-source", vblank);
}

}  // namespace
