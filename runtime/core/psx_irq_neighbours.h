// What interrupt checks and exception delivery call in modules that land
// separately: save states, rewind, netplay snapshots and the self-check
// (polled at safe points), the draw service, the GPU's deferred
// presentation, the load/store shadow, the mod runtime's function-entry
// hook state, the overlay loader's escape fix-ups, the interpreter's phase
// and activity flags, BIOS threads (the deterministic scheduler switch and
// the TCB save) and the host fibers BIOS threads may run on. Each has a weak
// stand-in in irq_neighbours_standin.cpp giving the neutral answer; the
// owner's strong definition replaces it at link time.
#pragma once
#include <cstdint>

#include "runtime/core/psx_loop_neighbours.h"

struct CPUState;

// ---- safe-point polls (each may restore a state and not return) ------------
void savestate_poll(CPUState* cpu, uint32_t pc);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
void psx_rewind_poll(CPUState* cpu, uint32_t pc);

// ---- draw service and GPU ------------------------------------------------------
extern uint32_t g_draw_service_enabled;
void draw_service_poll();
void gpu_vblank_flush_present();

// ---- load/store shadow -----------------------------------------------------------
void ls_note_exception_entry();

// ---- mod runtime -------------------------------------------------------------------
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* ctx);
int psx_mod_function_entry_active();

// ---- overlay loader -------------------------------------------------------------------
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
// 1 when shadow execution refuses a native thread switch now.
int overlay_loader_shadow_native_thread_switch_bail();

// ---- interpreter ------------------------------------------------------------------------
extern int g_dirty_interp_active;
extern int g_exec_phase;  // 0 translated, 1 interpreter, 2 overlay module, 3 nested call, 4 GPU

// ---- BIOS threads and fibers -------------------------------------------------------------
int psx_hle_scheduler_enabled();  // the deterministic TCB scheduler is in use
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
struct PlatFiber;
PlatFiber* psx_fiber_current();
void psx_fiber_switch(PlatFiber* fiber);
