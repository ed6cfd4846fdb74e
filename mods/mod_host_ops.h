// The requests of the mod API that only the host can carry out: the drive's
// speed, load acceleration, the bezel, the display aspect, rumble, the rewind
// block and the direct shortcuts (psx_mod_plugin.h says what each does). The
// host hands its operations over once at start-up; until then every request
// is refused (0) and does nothing. The plugins' frame hooks are kept here,
// since plugins register them from start-up constructors, before the host
// has run; the host runs them once per presented frame. Main thread.
#pragma once
#include <cstdint>

struct ModHostOps {
  int (*set_disc_speed)(uint32_t multiplier, uint32_t instant_budget);
  int (*set_load_acceleration)(uint32_t multiplier, uint32_t release_frames);
  int (*set_bezel_artwork)(const char* path);
  int (*set_fixed_display_aspect)(unsigned num, unsigned den);
  int (*set_adaptive_display_aspect)(unsigned num, unsigned den);
  int (*set_host_rumble)(uint32_t slot, int on, uint32_t strength);
  void (*set_rewind_blocked)(int flag);
  int (*allow_direct_shortcut)(uint32_t shortcut);
};

// Copies the table (null entries refuse their request); null clears it.
void mod_host_ops_set(const ModHostOps* ops);

// Runs every registered frame hook once, in registration order.
void mod_frame_hooks_run();
// Tests: forget every frame hook.
void mod_frame_hooks_clear_for_tests();
