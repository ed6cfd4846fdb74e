// Operations of other guest-machine modules that the interpreter calls:
// dispatch and the game tables, the BIOS backend's dispatch entries,
// interrupt checks and exception escapes, system calls and traps, precise
// slicing. Each has a weak stand-in in interp_standins.cpp until its owner
// lands; the owner's strong definition replaces it at link time.
#pragma once
#include <cstdint>

struct CPUState;

// Dispatch loop state and the game's compiled-code lookups.
extern int g_psx_dispatch_depth;
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first, g_psx_bail_resolved;
int psx_dispatch_game_compiled(CPUState* cpu, uint32_t pc);
int psx_game_text_native_ok(uint32_t pc);
int psx_game_text_native_ok_full(uint32_t pc);
int psx_game_is_function_entry(uint32_t pc);
int psx_game_address_in_text(uint32_t pc);

// The active BIOS backend's dispatch and dispatch-call.
void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc);

// Interrupt checks and exception escapes.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
void psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState* cpu);
void psx_exception_longjmp();

// System calls and traps; psx_break and psx_arith_overflow end the program.
int psx_syscall(CPUState* cpu);
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
void psx_arith_overflow(CPUState* cpu);
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);

// Precise slicing: nonzero while a slice runs.
extern int g_precise_mode;
