// Debug input injection: synthetic key, gamepad-button and mouse events
// pushed onto the host event queue, so they take the path of real input.
// Keeps no state; the debug server (dormant in this build) calls these.
#include "runtime/input/host_input_debug.h"

#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"

extern "C" int psx_debug_push_host_key(const char* key_name, int down) {
  const HostInputBackend* in = host_input();
  int sc = in->scancode_from_name(key_name ? key_name : "");
  if (sc <= 0) return 0;
  return in->push_key(in->main_window_id(), sc, in->key_from_scancode(sc), down != 0) ? 1 : 0;
}

extern "C" int psx_debug_push_host_button(const char* button_name, int down) {
  const HostInputBackend* in = host_input();
  int button = in->button_from_string(button_name ? button_name : "");
  if (button < 0) return 0;
  int32_t instance = g_players[0].gamepad ? g_players[0].instance : -1;
  return in->push_gamepad_button(instance, button, down != 0) ? 1 : 0;
}

extern "C" int psx_debug_push_host_mouse(float x, float y, int wheel) {
  const HostInputBackend* in = host_input();
  uint32_t window = in->main_window_id();
  if (!in->push_mouse_motion(window, x, y)) return 0;
  if (wheel != 0) return in->push_mouse_wheel(window, x, y, float(wheel)) ? 1 : 0;
  if (!in->push_mouse_button(window, x, y, 1, true)) return 0;
  return in->push_mouse_button(window, x, y, 1, false) ? 1 : 0;
}
