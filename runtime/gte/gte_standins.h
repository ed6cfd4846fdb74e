// STAND-INS. Services the GTE calls that belong to other subsystems and do
// not exist yet. Each one is defined weak in gte_standins.cpp so that the
// owner's real definition replaces it when it lands; delete the matching
// stand-in then. None of these is part of the GTE itself.
#pragma once
#include <cstdint>

struct CPUState;

// Netplay session (net/session): nonzero while a match runs.
int psx_netplay_active();

// The frame counter (diag's marker) and the GTE latency window and command
// latencies.
#include "diag/diag_marks.h"
#include "runtime/core/psx_latency.h"

// Guest machine core: the crash note of fatal guest faults (message and a
// newline into "psx_crash.txt", then psx_fatal_halt).
[[noreturn]] void psx_crash_note(const char* message);

// GPU widescreen (runtime/gpu, linked with this library): frame presented at
// native 4:3, and the scene detector's count of projected vertices.
int gpu_ws_present_native_43();
void psx_ws_note_gte_project(unsigned count);

// Native code provisioning (codegen): nonzero while the overlay shadow
// comparison re-runs guest code against a native overlay module.
int psx_overlay_shadow_diff_active();
