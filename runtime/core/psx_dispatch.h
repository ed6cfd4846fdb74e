// Dispatch from guest addresses: the one loop that turns the guest PC a
// translated function hands back (CPUState::pc) into the next translated
// function, and the lookups over the tables a BIOS backend and the game
// register. Guest calls and returns are loop iterations, never host calls,
// so guest call depth costs no host stack.
//
// Host-initiated guest calls (event handlers, mod hooks, shortcuts) run in a
// nested loop until the guest returns to the call's return address with the
// stack pointer it had; a guest that leaves such a call some other way
// unwinds the nested loops one by one (the call-bail flag). Addresses are
// 32-bit guest addresses; "physical" is the address AND 0x1FFFFFFF.
//
// All table sizes come from the registered descriptors; no table is assumed.
// Main thread only; the loop takes no locks and allocates nothing.
#pragma once
#include <cstdint>

#include "runtime/core/bios_hle.h"  // g_psx_bios_hle_hook

struct CPUState;
typedef void (*PsxGuestFn)(CPUState* cpu);

// ---- BIOS dispatch table (one per backend) ---------------------------------
struct PsxDispatchEntry {
  uint32_t key;   // canonical physical address of a translated BIOS entry
  uint32_t zero;  // always 0
  PsxGuestFn fn;
};

// A backend's sorted table plus the layout that canonical addresses need:
// the RAM window where the BIOS keeps a copy of ROM code ([ram_code_lo,
// ram_code_hi) holds ROM physical ram_code_rom onward; an empty window means
// none). The kernel window comes from the active image record.
struct PsxBiosDispatchTable {
  const PsxDispatchEntry* entries;  // ascending keys
  uint32_t count;
  uint32_t ram_code_lo, ram_code_hi, ram_code_rom;
};

// ---- game tables ------------------------------------------------------------
struct PsxGameDispatchRecord {
  uint32_t address;      // full KSEG0 address; must match the request exactly
  uint32_t resume;       // 0: function entry; else the label (== address)
  uint32_t first_range;  // index into the code ranges
  uint32_t range_count;  // at least 1 for a runnable record
  PsxGuestFn fn;
};

struct PsxGameCodeRange {
  uint32_t start;   // guest address of code a function was compiled from
  uint32_t length;  // bytes
};

struct PsxGameTables {
  const uint16_t* index;  // slot (phys - index_base) / 4 -> record + 1, 0 = none
  uint32_t index_count;
  uint32_t index_base;    // physical address of slot 0
  const PsxGameDispatchRecord* records;
  uint32_t record_count;
  const PsxGameCodeRange* ranges;
  uint32_t range_count;
  uint32_t text_lo, text_hi;  // the game's text, physical, [lo, hi)
};

// Installs the game's tables (null: back to the empty tables). Refuses (-1,
// message on stderr) tables whose index or records point outside
// themselves, so a lookup is one load and one compare with no bounds doubt.
int psx_game_tables_register(const PsxGameTables* tables);
const PsxGameTables* psx_game_tables();
// Bumped whenever the native code on offer changes (the game's tables are
// registered; a loader of native modules bumps it too), so that a caller
// may remember that an address has none.
extern uint32_t g_psx_native_gen;

// ---- loop state -------------------------------------------------------------
extern int g_psx_dispatch_depth;
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened;
// The function-entry trace of one dispatch (the BIOS modules' table hands
// them this too), and the bail ledger's entry for a bail flattened since the
// last one.
void psx_dispatch_note(CPUState* cpu, uint32_t pc);
// Rows of the mod runtime's hook tables, published so that callers skip
// the hook points while a table is empty: guest functions, function-entry
// hooks (plan and game netplay rows), instruction and memory-address hooks.
extern int g_psx_mod_guest_functions;
extern int g_psx_mod_function_entry_hooks;
// Bumped whenever those function-entry rows change, so that a caller may
// remember that an address has none.
extern uint32_t g_psx_mod_function_entry_gen;
extern int g_psx_mod_instruction_hooks;

// The mod runtime's guest hooks (mods/, above the machine). The machine calls
// them only while the counts above say a table has rows, so a guest without
// hooks pays a load and a test; the host fills the table once at start-up
// (mod_hooks_wire). Until then nothing is hooked.
struct ModFunctionEntryContext;
struct PsxGuestHooks {
  // 1 when the guest function at pc must not run (the resume pc holds r31).
  int (*function_entry)(CPUState* cpu, uint32_t pc);
  // 1 when a plugin's guest function ran at address.
  int (*dispatch_guest_function)(CPUState* cpu, uint32_t address);
  // Before an interpreted instruction (word as fetched).
  void (*instruction)(CPUState* cpu, uint32_t pc, uint32_t word);
  // An interpreted load or store: the effective address to use.
  uint32_t (*memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
  // A row sits at pc: the block engine leaves it to the executor.
  int (*instruction_hooked)(uint32_t pc);
  int (*function_entry_hooked)(uint32_t pc);
  // The hook context an exception delivery keeps across its handler.
  void (*entry_context_save)(ModFunctionEntryContext* ctx);
  void (*entry_context_restore)(const ModFunctionEntryContext* ctx);
  // Inside a host-output hook of an own-view plan (a mod's request to
  // change the cycle-scale gate is ignored then).
  int (*host_output_scope)();
};
extern PsxGuestHooks g_psx_guest_hooks;
// Puts *hooks in place; null entries keep the "not hooked" answer.
void psx_guest_hooks_set(const PsxGuestHooks* hooks);
// Entry hooks or filters running now (no state may be taken or applied); the
// mod runtime counts them here.
extern int g_psx_mod_entry_depth;
extern int g_psx_cps_mode;

// The loop over a backend's table; return_pc 0 is a plain dispatch. Returns 1
// when a host call completed at return_pc, 0 otherwise (the guest finished,
// or an unwind passed outward).
int psx_dispatch_loop(const PsxBiosDispatchTable* table, CPUState* cpu, uint32_t pc, uint32_t return_pc);

// Canonical key of a guest address for a table (the RAM copy of ROM code and
// the ROM image of the kernel fold onto one key each).
uint32_t psx_dispatch_canonical(const PsxBiosDispatchTable* table, uint32_t pc);
// The table entry for a canonical key, or null.
const PsxDispatchEntry* psx_dispatch_table_find(const PsxBiosDispatchTable* table, uint32_t key);

// ---- game lookups -------------------------------------------------------------
int psx_dispatch_game_compiled(CPUState* cpu, uint32_t pc);
int psx_game_text_native_ok(uint32_t pc);
int psx_game_text_native_ok_full(uint32_t pc);
int psx_game_is_function_entry(uint32_t pc);
int psx_game_address_in_text(uint32_t pc);
