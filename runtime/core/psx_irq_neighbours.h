// What interrupt checks and exception delivery call in modules that land
// separately: save states, rewind, netplay snapshots and the self-check
// (polled at safe points), the draw service, the GPU's deferred
// presentation, the load/store shadow, the mod runtime's function-entry
// hook state and the interpreter's phase and activity flags. Each has a weak
// stand-in in irq_neighbours_standin.cpp giving the neutral answer; the
// owner's strong definition replaces it at link time.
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

// ---- safe-point polls (each may restore a state and not return) ------------
void savestate_poll(CPUState* cpu, uint32_t pc);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
void psx_rewind_poll(CPUState* cpu, uint32_t pc);

// ---- draw service and GPU ------------------------------------------------------
// 1 while a vblank's presentation waits for the interrupt check to run it.

// ---- interpreter ------------------------------------------------------------------------
