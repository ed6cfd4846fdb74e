// The mod API's host requests and the plugins' frame hooks (see mod_host_ops.h).
#include "mods/mod_host_ops.h"

#include <cstdio>

#include "mods/psx_mod_plugin.h"

namespace {

// Forwards each plugin request to the matching entry of a table the host installs, and keeps a
// list of plugin callbacks for the host to run. The table is empty until mod_host_ops_set fills
// it, so a request made earlier finds a null entry and falls back to 0 or to doing nothing. The
// callback list does not depend on the table and can fill up before the host has set anything.
ModHostOps s_ops = {};

// Plugins register from start-up constructors, in any order against this
// file's own initialisers: a fixed table that is zero before any of them.
constexpr int kFrameHooks = 32;
void (*s_frame_hooks[kFrameHooks])() = {};
int s_frame_hook_count = 0;

}  // namespace

void mod_host_ops_set(const ModHostOps* ops) { s_ops = ops ? *ops : ModHostOps{}; }

extern "C" {

int psx_mod_set_disc_speed(uint32_t multiplier, uint32_t instant_budget) {
  return s_ops.set_disc_speed ? s_ops.set_disc_speed(multiplier, instant_budget) : 0;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  return s_ops.set_load_acceleration ? s_ops.set_load_acceleration(multiplier, release_frames) : 0;
}

int psx_mod_set_bezel_artwork(const char* path) {
  return s_ops.set_bezel_artwork ? s_ops.set_bezel_artwork(path) : 0;
}

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
  return s_ops.set_fixed_display_aspect ? s_ops.set_fixed_display_aspect(num, den) : 0;
}

int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den) {
  return s_ops.set_adaptive_display_aspect ? s_ops.set_adaptive_display_aspect(num, den) : 0;
}

int psx_mod_set_host_rumble(uint32_t slot, int on, uint32_t strength) {
  return s_ops.set_host_rumble ? s_ops.set_host_rumble(slot, on, strength) : 0;
}

void psx_mod_set_rewind_blocked(int flag) {
  if (s_ops.set_rewind_blocked) s_ops.set_rewind_blocked(flag);
}

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
  return s_ops.allow_direct_shortcut ? s_ops.allow_direct_shortcut(shortcut) : 0;
}

void mod_register_frame_hook(void (*fn)(void)) {
  if (!fn) return;
  // A full table drops the newcomer with a message on stderr; nothing is returned, so the plugin
  // itself is not told. The same function registered twice takes two slots and runs twice.
  if (s_frame_hook_count == kFrameHooks) {
    std::fprintf(stderr, "kelvane: frame hook refused: %d are registered already\n", kFrameHooks);
    return;
  }
  s_frame_hooks[s_frame_hook_count++] = fn;
}

}  // extern "C"

void mod_frame_hooks_run() {
  // The count is read again on each pass, so a hook registered by a running hook still runs in
  // this round.
  for (int i = 0; i < s_frame_hook_count; ++i) s_frame_hooks[i]();
}

void mod_frame_hooks_clear_for_tests() { s_frame_hook_count = 0; }
