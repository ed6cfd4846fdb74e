// The orbit disc's pass samples (dev_orbit_passes.cpp), for tests that run
// the same frames with callbacks of their own (a runaway, a device read).
#pragma once
#include <cstdint>

#include "render/enhance/render_pass.h"

// Looks up orbit's labels and switches interpolation to in-between frames
// from passes; from then on each of orbit's frames gets its passes, each
// run by `callback` with the frame's phase (a uint32_t) as its user data.
// False (and idle) when the game names no orbit routines.
bool dev_orbit_passes_start(const char* sample, PsxRenderPassCallback callback);
// The vblank hook that runs them.
void dev_orbit_passes_vblank();
// psx_mod_game_label, for the callbacks' own routines.
uint32_t dev_orbit_label(const char* name);
