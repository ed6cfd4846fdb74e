// dev.input on the orbit disc. "controller-source": our own mod controller
// source in pad player 1's place. It holds Cross for 60 vblanks, lets go
// for 60, and so on, a digital pad the whole time; the debug server's
// pad_status shows the word the console's pad port answers with.
// "session-keys": player 1's keys for this session only, Cross on F and
// nothing else (the player's keybinds.ini is not touched). Each boot's
// activation starts without either, so the sample sets them again in its
// activation and a boot without the sample has none. "mouse-policy": a
// local mouse policy that turns the mouse into player 1's right stick: a
// left click on the window captures the mouse, motion to the right pushes
// the stick right (it springs back once the motion stops for half a
// second); the policy counts the events it gets in mod_counters
// (dev.mouse.*). Activation removes any policy first, so it installs its
// own again at each boot.
#include <cstdint>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/local_mouse.h"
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

double s_motion = 0;
uint64_t s_motion_ns = 0;
bool s_captured = false;

int mouse_allow(uint32_t) { return 1; }

void mouse_event(const PSXModMouseEvent* e) {
  static const char* const names[] = {"dev.mouse.released", "dev.mouse.captured", "dev.mouse.motion",
                                      "dev.mouse.hold-began", "dev.mouse.hold-ended"};
  if (e->kind < 5) psx_mod_counter_add(names[e->kind], 1);
  if (e->kind == 0) s_captured = false, s_motion = 0;
  if (e->kind == 1) s_captured = true;
  if (e->kind == 2) {
    s_motion += e->dx;
    s_motion_ns = e->time_ns;
  }
}

void mouse_sample(uint64_t now_ns, PSXModMouseSample* out) {
  if (now_ns - s_motion_ns > 500000000ull) s_motion = 0;
  const double x = 128 + s_motion * 4;
  out->struct_size = sizeof *out;
  out->active = s_captured ? 1 : 0;
  out->x = x < 0 ? 0 : x > 255 ? 255 : uint32_t(x);
  out->y = 128;
}

void mouse_policy() {
  s_captured = false;
  s_motion = 0;
  static const PSXModMousePolicy policy = {sizeof policy, 0, mouse_allow, mouse_event, mouse_sample};
  // Persistent: the click captures until the window loses the game (not
  // only while the button is held).
  if (psx_mod_set_local_mouse_policy(&policy) && psx_mod_set_local_mouse_persistent_capture(1))
    dev_say_once("input/mouse", "mouse policy installed: a click captures the mouse for the right stick");
}

__attribute__((constructor)) void register_orbit_input() {
  psx_mod_register_activation_plugin("dev.orbit-mouse-policy", mouse_policy);
  psx_mod_register_activation_plugin("dev.orbit-session-keys", session_keys);
  psx_mod_register_activation_plugin("dev.orbit-controller-source", activate);
  psx_mod_register_vblank_plugin("dev.orbit-controller-source", vblank);
}

}  // namespace
