// Traps and unknown dispatch: what happens when translated code or the
// dispatcher meets something the translation cannot resolve. BREAK, signed
// overflow and misaligned accesses stop the program through the crash note.
// A dispatch to an address nothing can run first follows the common call
// stubs in guest memory (jumps, register jumps, the BIOS table stubs,
// LUI-built constants and jump tables) to their real target; otherwise it is
// recorded and, with fail-fast on (the default), stops the program with a
// report; with it off the call is abandoned (pc = 0).
//
// Also keeps the call-bail ledger (1024 slots, hashed by call site and wild
// PC) and the first-bail and return-address tripwire records that the freeze
// heartbeat reads. Main thread only; guest memory is read through the CPU
// record's read_word.
#pragma once
#include <cstdint>

struct CPUState;

[[noreturn]] void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState* cpu);
[[noreturn]] void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);

// Called by the dispatcher when nothing can run target (canonical: its
// canonical physical address). The pc field receives where dispatch goes on,
// or 0 when the call is abandoned. Does not return for the exception
// sentinel inside a handler, a misaligned target, or an unmatched target with
// fail-fast on.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t canonical);

// The target a call stub at `target` leads to, applying the register writes
// the stub makes; false when the words there are no known stub shape.
bool psx_trap_follow_stub(CPUState* cpu, uint32_t target, uint32_t* next);

// PSX_FAIL_FAST_UNKNOWN_DISPATCH, read once: -1 until first use, then 1
// (unset, or not starting with "0") or 0.
extern int g_psx_fail_fast_unknown_dispatch;
int psx_fail_fast_unknown_dispatch();

// Dispatches of the exception sentinel outside a handler.
extern uint64_t g_sentinel_reach_traps;

// ---- call-bail ledger ---------------------------------------------------------
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
// The slot with the largest count (first in table order on ties; zeros when
// empty) and the number of used slots; null outputs are skipped.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique);
void psx_bail_ledger_reset();

extern int g_bail_first_set;
extern uint32_t g_bail_first_frame, g_bail_first_guest_sp, g_bail_first_site_sp, g_bail_first_wild_pc,
    g_bail_first_site_ra;
extern int g_bail_first_in_exc;

// ---- return-address tripwire ----------------------------------------------------
// Latches once: the first time r31 is 1 while prev_ra was not.
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
extern int g_ra_tw_latched;
extern uint32_t g_ra_tw_frame, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_site, g_ra_tw_sp;
extern int g_ra_tw_in_exc;

// The guest-memory reader handed to the parity trace.
uint32_t traps_parity_rw(CPUState* cpu, uint32_t address);
