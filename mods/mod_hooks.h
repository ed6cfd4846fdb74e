// The guest side of the mod runtime: the hook points that translated code,
// guest dispatch and the interpreter call while the published counts are
// non-zero, the plugin context they set, the plan's main-program writes at
// entry and after save states, activation and the per-vblank calls.
//
// Everything here runs on the thread that runs the guest (guest threads are
// fibers on it); nothing takes a lock. Guest addresses in the tables are
// physical (address & 0x1FFFFFFF).
#pragma once
#include <cstdint>

#include "mods/psx_mod_plugin.h"
#include "runtime/core/psx_loop_neighbours.h"

struct CPUState;

// ---- hook points (the machine reaches them through g_psx_guest_hooks) ----
// 1 when the guest function at pc must not run: the resume pc then holds r31.
int psx_mod_function_entry(CPUState* cpu, uint32_t pc);
// 1 when a plugin's guest function ran at address (resume pc = r31).
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address);
// Before each interpreted instruction; `word` as fetched, before any
// immediate patch.
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
// Each interpreted load and store: the effective address to use.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// 1 while an entry hook or filter runs (no state may be taken or applied).
int psx_mod_function_entry_active();
// 1 inside a host-output hook of an own-view netplay plan: plugins may read
// the guest there but not change it.
int psx_mod_host_output_scope();
// Whether the tables hold a row at pc's physical address; the block engine
// leaves such instructions, and chained calls to such entries, to the
// executor and the dispatcher.
int psx_mod_instruction_hooked(uint32_t pc);
int psx_mod_function_entry_hooked(uint32_t pc);

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* ctx);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* ctx);

// Hands the machine these hook points (g_psx_guest_hooks, psx_dispatch.h).
// The host calls it once at start-up, before the machine runs.
void mod_hooks_wire();

// ---- plan life in the running guest -----------------------------------------
// First thing at every recorded dispatch: applies the plan's main-program
// writes at the main program's entry (once per installed plan).
void mod_runtime_on_dispatch(uint32_t pc);
// After a save-state load or rewind restore: the plan's writes again, over a
// program whose guards hold (the state's game-started flag, restored with
// it, tells whether its RAM holds the program yet), and the plugins'
// savestate callbacks. Null, or why the plan was not written, for the player.
const char* mod_runtime_on_savestate_loaded();
// Once per boot before the guest runs: resets what plugins may have left,
// activates the plan's plugins and rebuilds the hook tables.
void mod_runtime_activate_plugins();
// Every guest vblank, before the vblank interrupt.
void mod_runtime_on_vblank();
// Guest vblanks since start (the counters stamp it).
uint64_t mod_runtime_vblanks();

// psx_mod_counter_add (named counters) is the plugin API's: psx_mod_plugin.h.

namespace KelvaneV4 {
struct RuntimeMods;
// Rebuilds the three plan tables from the installed plan's plugins and
// publishes their counts; nothing without an initialised runtime and a
// valid plan.
void mod_runtime_build_hook_tables(const RuntimeMods& mods);
}  // namespace KelvaneV4

// Test seams: the offline probe switch read anew, the game netplay rows
// dropped.
void mod_hooks_reset_for_tests();
