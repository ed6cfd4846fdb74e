// Dialux force feedback: a constant-force effect and, where the device has
// one, a spring effect on a wheel's haptic device, played or stopped on
// command through the host input table. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/input/host_input.h"

struct PsxDialuxFfb {
  int16_t level;   // constant force, sign = direction, 0 = stop
  int16_t spring;  // spring strength, 0 = stop
};

struct PsxDialuxHaptic {
  HostHaptic* haptic = nullptr;
  int32_t constant_effect = -1;
  int32_t spring_effect = -1;
};

struct PsxDialuxFfbBackend {
  void* context;
  void (*play)(void* context, const PsxDialuxFfb* cmd, uint32_t duration_ms);
  void (*stop)(void* context);
};

int psx_dialux_haptic_open(PsxDialuxHaptic* h, HostJoystick* joystick);
void psx_dialux_haptic_close(PsxDialuxHaptic* h);
PsxDialuxFfbBackend* psx_dialux_haptic_backend(PsxDialuxFfbBackend* out, PsxDialuxHaptic* h);
void ffb_play(void* h, const PsxDialuxFfb* cmd, uint32_t duration_ms);
void ffb_stop(void* h);

// The command the host frame plays for a Dialux motor state: magnitude =
// (strength & 15) x 32767 / 15; command 1 or 2 is a constant force of
// +/- magnitude (negated with `invert`), 3..15 a spring of that strength.
// Returns false when the effect must stop (command 0 or magnitude 0).
bool psx_dialux_ffb_command(uint8_t command, uint8_t strength, bool invert, PsxDialuxFfb* out);
