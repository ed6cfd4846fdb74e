// Plugin rumble and rewind-block requests (see host_mod_input.h).
#include "host/host_mod_input.h"

#include <cstdio>

#include "mods/psx_mod_plugin.h"
#include "runtime/core/psx_match.h"
#include "runtime/input/host_input_players.h"
#include "state/rewind.h"

namespace {

int (*s_local_port)() = nullptr;  // tests: a session's local port

HostModRumble s_rumble[4]{};
uint32_t s_frame = 0;
int s_rewind_blocked = 0;

}  // namespace

int host_mod_set_host_rumble(uint32_t slot, int on, uint32_t strength) {
  if (slot > 3) return 0;
  // A re-simulated frame already rumbled when it first ran, and in a match
  // only the local seat's pad is in this player's hands.
  if (psx_match_active()) {
    const int local = s_local_port ? s_local_port() : psx_match_local_port();
    if (psx_match_resimulating() || int(slot) != local) return 1;
  }
  HostModRumble& r = s_rumble[slot];
  r.on = on ? 1 : 0;
  r.strength = strength > 255 ? 255 : strength;
  r.stamp = s_frame;
  r.changed = 1;
  return 1;
}

void host_mod_set_rewind_blocked(int flag) {
  s_rewind_blocked = flag ? 1 : 0;
  psx_rewind_set_title_blocked(s_rewind_blocked);
}

int host_mod_allow_direct_shortcut(uint32_t shortcut) {
  if (shortcut > 3) return 0;
  g_direct_shortcut_allowed |= 1u << shortcut;
  return 1;
}

void host_mod_rumble_levels(uint8_t levels[4]) {
  for (int j = 0; j < 4; ++j) {
    levels[j] = s_rumble[j].on ? uint8_t(s_rumble[j].strength) : 0;
    s_rumble[j].changed = 0;
  }
  ++s_frame;
}

int host_mod_rewind_blocked() { return s_rewind_blocked; }

const HostModRumble& host_mod_rumble(int slot) { return s_rumble[slot & 3]; }

void host_mod_input_reset() {
  for (HostModRumble& r : s_rumble) r = HostModRumble{};
  // Only a block a plugin put up is lifted; the title's own block stays.
  if (s_rewind_blocked) psx_rewind_set_title_blocked(0);
  s_rewind_blocked = 0;
  g_direct_shortcut_allowed = 0;
}

void host_mod_input_set_local_port_for_tests(int (*fn)()) { s_local_port = fn; }
