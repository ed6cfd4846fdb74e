// STAND-INS. Services the GTE calls that belong to other subsystems and do
// not exist yet. Each one is defined weak in gte_standins.cpp so that the
// owner's real definition replaces it when it lands; delete the matching
// stand-in then. None of these is part of the GTE itself.
#pragma once
#include <cstdint>

struct CPUState;

// Netplay session (net/session): nonzero while a match runs.
int psx_netplay_active();

// Host frame counter, kept by diagnostics until the host frame owns it.
#include "diag/debug_server/debug_server.h"
// GTE latency window and command latencies.
#include "runtime/core/psx_latency.h"

// Guest machine core: the crash note of fatal guest faults (message and a
// newline into "psx_crash.txt", then psx_fatal_halt).
[[noreturn]] void psx_crash_note(const char* message);

// GPU widescreen (runtime/gpu, linked with this library): frame presented at
// native 4:3, and the scene detector's count of projected vertices.
int gpu_ws_present_native_43();
void psx_ws_note_gte_project(unsigned count);

// Precision tracking (this subsystem, not built yet): register writes,
// stored words and the end of each command.
void pgxp_gte_reg_written(uint8_t reg, uint32_t value);
void pgxp_store_gte_reg(uint32_t address, uint8_t reg);
void pgxp_gte_op_end(uint32_t cmd);
