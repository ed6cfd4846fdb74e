// The host's side of the input requests game plugins make: a rumble level
// per pad slot that the game itself cannot drive (a pad type without
// motors), and the rewind block while the game runs a mode that must not be
// rewound. Both are mod-session requests: host_mod_input_reset forgets them
// before every activation. The mod API's requests reach these through its
// host table (mods/mod_host_ops.h). Main thread.
#pragma once
#include <cstdint>

struct HostModRumble {
  int on;
  uint32_t strength;  // 0..255
  uint32_t stamp;     // host frame of the request
  int changed;        // set by a request, cleared by host_mod_rumble_levels
};

// The four slots' requested large-motor levels for this vblank (0 = none),
// for host_input_rumble_vblank; advances the frame stamp.
void host_mod_rumble_levels(uint8_t levels[4]);
const HostModRumble& host_mod_rumble(int slot);
// 1 while a plugin blocks rewind.
int host_mod_rewind_blocked();
// Rumble off in every slot, a block a plugin put on rewind lifted, the
// direct shortcuts (g_direct_shortcut_allowed) closed.
void host_mod_input_reset();
// Tests: the netplay session's local port comes from `fn` (null: the bridge).
void host_mod_input_set_local_port_for_tests(int (*fn)());
// The requests themselves (psx_mod_set_host_rumble,
// psx_mod_set_rewind_blocked, psx_mod_allow_direct_shortcut).
int host_mod_set_host_rumble(uint32_t slot, int on, uint32_t strength);
void host_mod_set_rewind_blocked(int flag);
int host_mod_allow_direct_shortcut(uint32_t shortcut);
