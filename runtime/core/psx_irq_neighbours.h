// What interrupt checks and exception delivery call in the rest of the
// machine: the draw service, the GPU's deferred presentation, the
// load/store shadow, the mod runtime's function-entry hook state and the
// interpreter's phase and activity flags. The safe-point polls above the
// machine are the check's poll list (interrupts.h).
#pragma once
#include <cstdint>

#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_syscall_neighbours.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/draw_worker_pool.h"

struct CPUState;

// ---- draw service and GPU ------------------------------------------------------
// 1 while a vblank's presentation waits for the interrupt check to run it.

// ---- interpreter ------------------------------------------------------------------------
