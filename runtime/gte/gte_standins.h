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
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu_ws.h"
