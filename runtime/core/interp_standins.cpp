// STAND-INS: weak placeholders for the operations of interp_standins.h until
// their owners land (dispatch, BIOS backend registry, interrupt delivery,
// system calls and traps, precise slicing). The owner's strong definition replaces each at link time;
// delete the matching stand-in then.
//
// Behaviour chosen so our own guest programs run without the scheduler:
// there is no compiled game code; dispatch and dispatch-call run everything
// through the interpreter; interrupts, system calls and exceptions enter the
// guest's own handler at its vector directly (the handler is interpreted
// like any other code and returns by RFE); BREAK and overflow end the
// program with the crash note.
#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_standins.h"
#include "runtime/core/stub_interpreter.h"

#define STANDIN __attribute__((weak))

STANDIN int g_psx_dispatch_depth = 0;
STANDIN int g_psx_call_bail = 0;
STANDIN uint64_t g_psx_bail_first = 0;
STANDIN uint64_t g_psx_bail_resolved = 0;
STANDIN int g_precise_mode = 0;

STANDIN int psx_dispatch_game_compiled(CPUState*, uint32_t) { return 0; }
STANDIN int psx_game_text_native_ok(uint32_t) { return 0; }
STANDIN int psx_game_text_native_ok_full(uint32_t) { return 0; }
STANDIN int psx_game_is_function_entry(uint32_t) { return 0; }
STANDIN int psx_game_address_in_text(uint32_t pc) {
  uint32_t p = pc & 0x1FFFFFFFu;
  return p >= 0x10000u && p < 0xAC000u;
}

// A minimal dispatch loop: the interpreter runs every address until the call
// returns to return_pc with the stack where it was (or, for a plain
// dispatch, until execution ends with pc 0).
STANDIN void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  uint32_t sp = cpu->gpr[29];
  g_psx_dispatch_depth++;
  cpu->pc = pc;
  for (;;) {
    uint32_t cur = cpu->pc;
    if (cur == 0 || g_psx_call_bail || g_interp_break_hit) break;
    if (return_pc && cur == return_pc && cpu->gpr[29] == sp) {
      cpu->pc = 0;
      break;
    }
    cpu->pc = 0;
    if (!dirty_ram_dispatch(cpu, cur, return_pc)) {
      std::fprintf(stderr, "kelvane: no code to run at 0x%08X\n", cur);
      cpu->pc = 0;
      break;
    }
  }
  g_psx_dispatch_depth--;
}

STANDIN void psx_dispatch(CPUState* cpu, uint32_t pc) { psx_dispatch_call(cpu, pc, 0); }

STANDIN void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) { psx_interp_deliver_interrupt(cpu, pc); }
STANDIN void psx_check_interrupts(CPUState* cpu) {
  psx_interp_deliver_interrupt(cpu, g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : cpu->pc);
}
STANDIN int psx_interrupts_checked_at_current_cycle(uint32_t) { return 0; }
STANDIN void psx_rfe_mark_escape() {}
STANDIN void psx_rfe_escape_check(CPUState*) {}
STANDIN void psx_exception_longjmp() {}

static void crash_note(const char* message) {
  if (std::FILE* f = std::fopen("psx_crash.txt", "w")) {
    std::fprintf(f, "%s\n", message);
    std::fclose(f);
  }
  psx_fatal_halt(message);
}

// System calls other than the critical-section and thread calls raise the
// system-call exception into the guest's handler.
STANDIN int psx_syscall(CPUState* cpu) {
  if (cpu->read_word(0x80000080u) == 0) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", cpu->gpr[4], cpu->pc);
    crash_note(msg);
  }
  psx_interp_exception(cpu, 8, cpu->pc);
  return 1;
}

STANDIN void psx_break(CPUState*, uint32_t code, uint32_t pc) {
  char msg[128];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  crash_note(msg);
}

STANDIN void psx_arith_overflow(CPUState* cpu) {
  char msg[128];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
  crash_note(msg);
}

STANDIN void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
