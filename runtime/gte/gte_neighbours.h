// What the GTE reads of its neighbours in the machine: the frame counter
// (diag's marker), the latency window and command latencies, the scheduler
// and the GPU's widescreen state.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu_ws.h"
