// Start-up hand-over of the configuration to host input (see the header).
// Runs on the main thread before refresh_player_devices.
#include "runtime/input/host_input_config.h"

#include "config/config_types.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/stick.h"

// Copies the settings that are present into the player table and the input globals. The device
// seeds run before the separate pad modes, so a mode given without a device still takes effect and
// the player keeps its kind.
HostRumbleConfig g_host_rumble_config;

void host_input_apply_config(const KelvaneV4::RuntimeConfig& rc, int game_players) {
  if (rc.has_p1_device) player_input_seed(g_players[0], rc.p1_device.c_str(), rc.p1_mode, g_players[0].preferred);
  if (rc.has_p2_device) player_input_seed(g_players[1], rc.p2_device.c_str(), rc.p2_mode, g_players[1].preferred);
  if (rc.has_pad_modes) {
    g_players[0].mode = rc.p1_mode == 2 ? 2 : 1;
    g_players[1].mode = rc.p2_mode == 2 ? 2 : 1;
  }
  if (rc.has_deadzone) {
    // The upper clamp comes before the cast: 40000 becomes 32767, the top of a signed 16-bit axis.
    int dz = rc.deadzone > 32767 ? 32767 : int(rc.deadzone);
    for (PlayerInput& p : g_players) p.deadzone = dz;
    controller_deadzone = dz;
  }
  // Unlike the deadzone, an absent setting writes 0 here instead of leaving the old value.
  controller_anti_deadzone = rc.has_anti_deadzone ? int32_t(rc.anti_deadzone > 32767 ? 32767 : rc.anti_deadzone) : 0;
  g_host_rumble_config.dialux_ffb = rc.experimental_dialux_force_feedback;
  g_host_rumble_config.dialux_ffb_invert = rc.experimental_dialux_force_feedback_invert;
  g_offline_pad_count = uint32_t(game_players < 1 ? 1 : (game_players > 4 ? 4 : game_players));
}
