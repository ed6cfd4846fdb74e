// The input guard (see input_guard.h), read through the host input layer.
#include "runtime/input/input_guard.h"

#include "runtime/input/host_input.h"
#include "runtime/input/keybinds.h"

uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;

void psx_input_guard_arm() {
  const uint32_t now = host_input()->ticks_ms();
  // 0 means "no guard": a deadline that lands on it moves by a millisecond.
  g_savestate_input_guard_min_until = (now + 90) ? now + 90 : 1;
  g_savestate_input_guard_max_until = (now + 700) ? now + 700 : 1;
}

bool savestate_input_guard_active() {
  const HostInputBackend* in = host_input();
  const uint8_t* k = in->keyboard_state();
  bool held = false;
  if (k) {
    // Return, keypad Enter, Space, L (scancodes).
    held = k[40] || k[88] || k[44] || k[15];
    for (int i = 0; i < KEYBINDS_INPUTS && !held; i++) {
      uint32_t codes[2] = {psx_keybinds_get_button(1, i), psx_keybinds_get_button_alt(1, i)};
      for (uint32_t c : codes)
        if (c >= 1 && c < 512 && k[c]) held = true;
    }
  }
  int32_t ids[16];
  int n = in->get_joysticks(ids, 16);
  for (int i = 0; i < n && i < 16 && !held; i++) {
    HostGamepad* gp = in->gamepad_from_id(ids[i]);
    for (int b = 0; gp && b < HOST_PAD_BUTTON_COUNT && !held; b++) held = in->gamepad_button(gp, b);
  }
  if (!held) g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return held;
}
