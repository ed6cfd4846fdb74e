// What the diagnostics read of the machine they record, and whom they tell
// of what they see: the guest cycle clock, the interrupt registers, where the
// emulation thread is (exception, phase, interpreter, native overlay code),
// the bound CPU record's registers, guest RAM and the scratchpad, whether an
// address is clean game text, who to tell when the RAM store watch changes,
// when the game starts and of every dispatch. The diagnostics sit below the
// machine, so they never call it: host/ fills this table once at start-up
// with the core's, the overlay loader's, the mod runtime's and the save
// states' functions. Until then every entry gives the neutral answer (0,
// null, nothing). Entries the crash report reads must be safe in a signal
// handler: no locks, no allocation.
#pragma once
#include <cstdint>

struct CPUState;

// The registers of a CPU record as the reports print them.
struct DiagCpu {
  uint32_t pc, hi, lo, sr, cause, epc;
  uint32_t gpr[32];
};

struct DiagMachine {
  uint64_t (*cycles)();              // the guest cycle counter
  uint32_t (*irq_status)();          // I_STAT
  uint32_t (*irq_mask)();            // I_MASK
  int (*in_exception)();             // nonzero while the guest runs its exception handler
  int (*exec_phase)();               // 1 interpreter, 2 native overlay, 3 translated code, 4 GPU
  int (*interpreting)();             // nonzero while the dirty-RAM interpreter runs
  int (*dispatch_depth)();           // the dispatcher's nesting
  uint32_t (*native_block)();        // entry of the native overlay block running, 0 when none
  uint32_t (*native_function)();     // guest PC of the native overlay function running, 0 when none
  uint32_t (*read_word)(uint32_t);   // the memory map's word read (RAM, scratchpad, BIOS ROM)
  // The CPU record bound for the diagnostics (debug_cpu_ptr): 1 with its
  // registers, 0 when none is bound.
  int (*cpu)(DiagCpu* out);
  // Guest RAM (its size and the mask of its mirrors) and the 1 KiB
  // scratchpad, read in place; null when there is none.
  const uint8_t* (*ram)(uint32_t* size, uint32_t* mask);
  const uint8_t* (*scratchpad)();
  // Whether pc is in the game's text and runs natively there (the image the
  // dirty-RAM interpreter registered): the game has started.
  int (*native_game_text)(uint32_t pc);
  void (*store_watch_changed)();     // the core's unusual-mode word follows g_diag_store_watch
  // The game started (first call after each boot or load that cleared the
  // marker), with the dispatching CPU record.
  void (*game_started)(CPUState* cpu);
  // Every guest dispatch's target (the mod runtime applies its plan's writes
  // at the game's entry).
  void (*dispatch_seen)(uint32_t pc);
};

// The table in use (read it, set it only through diag_set_machine): every
// entry is always callable. A null entry of `m` keeps the neutral answer; a
// null `m` puts every entry back.
extern DiagMachine g_diag_machine;
void diag_set_machine(const DiagMachine* m);

static inline uint64_t diag_cycles() { return g_diag_machine.cycles(); }
