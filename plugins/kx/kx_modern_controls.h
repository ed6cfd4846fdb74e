// Modern controls: a gamepad with two analog triggers drives the game as its
// twist pad (left stick twist, right trigger I, left trigger II, three
// buttons for the game's configured actions) through a pad transform for
// each player, while one of the game's race handlers runs. Also the small
// pad plugins beside it: rumble for the twist pad from the game's vibration
// patterns, the rotary pad accepted on port 1, and rewind blocked in split
// screen. Main thread.
#pragma once
#include <cstdint>

#include "runtime/input/mod_pad.h"

struct CPUState;

enum KXMcTuningKey {
  KX_MC_TRIGGER_DEADZONE,
  KX_MC_TRIGGER_FULL,
  KX_MC_TRIGGER_GAMMA,
  KX_MC_THROTTLE_LOW_SHARE,
  KX_MC_THROTTLE_STEP_SHARE,
  KX_MC_LAUNCH_SPEED,
  KX_MC_LAUNCH_SPAN,
  KX_MC_FEATHER_MIN,
  KX_MC_BRAKE_MIN,
  KX_MC_STICK_DEADZONE,
  KX_MC_STICK_EASE,
  KX_MC_STEER_SPEED_CUT,
  KX_MC_STEER_SPEED_LOW,
  KX_MC_STEER_SPEED_HIGH,
  KX_MC_TUNING_COUNT
};

struct KXMcTuningRow {
  const char* key;
  uint32_t fallback, maximum;
};
extern const KXMcTuningRow kx_mc_tuning_rows[KX_MC_TUNING_COUNT];
extern uint32_t s_kx_mc_tuning[KX_MC_TUNING_COUNT];

// A tuning text: an unsigned decimal using the whole text, at most the
// row's maximum; anything else gives the row's default.
uint32_t kx_mc_parse_tuning(const char* text, const KXMcTuningRow& row);
int kx_modern_controls_scheme_is_classic(const char* value);
void kx_mc_activate();
int kx_mc_option_changed(const char* key, const char* value);
int kx_mc_transform(const PSXModPadFrame* frame, PSXModPadOutput* out, const PSXModPadTransform* registration);

void kx_modern_rumble_update(CPUState* cpu, uint32_t pc);
void kx_dialux_input_compat(CPUState* cpu, uint32_t pc);
void kx_ssr_update();
