// The scheduler: the one host frame that stays on the stack for the whole
// guest run, and the landing point to which the runtime jumps when every
// host frame of the guest must be thrown away at once (a BIOS thread switch,
// a state restore that resumes at a PC, a return to the lobby).
//
// Guest threads are the BIOS kernel's thread control blocks in guest RAM,
// found through the kernel words at 0x108 (process control block, whose
// first word is the current TCB), 0x110 (TCB table) and 0x114 (table size);
// the scheduler keeps no thread list of its own.
//
// Frames between the landing point and an escape are discarded without
// clean-up, so no code on that path may own a lock, a file or heap memory
// across a call into guest code. The per-call state those frames kept is
// listed in psx_scheduler.cpp and reset at the landing point. Main thread.
#pragma once
#include <cstdint>

struct CPUState;

enum : uint32_t {
  SCHED_ESC_NONE = 0,
  SCHED_ESC_SWITCH_THREAD = 1,
  SCHED_ESC_RESUME_AT = 2,
  SCHED_ESC_FINISHED = 3,
  SCHED_ESC_RETURN_TO_LOBBY = 4,
};

enum : uint32_t {
  PSX_EXCEPTION_SENTINEL_PC = 0x80000048u,
  PSX_TCB_BYTES = 192,
  PSX_KERNEL_PCB_PTR = 0x108,
  PSX_KERNEL_TCB_TABLE = 0x110,
  PSX_KERNEL_TCB_TABLE_SIZE = 0x114,
};

struct PsxSchedEscape {
  uint32_t kind;
  uint32_t tcb;  // informational; the thread comes from the kernel words
  uint32_t pc;
};

extern PsxSchedEscape g_sched_escape;
extern int g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern int g_sched_top_level_resume;
extern int g_sched_restore_edge_check;
extern int g_return_to_lobby_req;

// Runs the guest from cpu->pc until it finishes (0) or a return to the lobby
// is requested (4).
int psx_scheduler_run(CPUState* cpu);
// Continues the guest at pc from the landing point (does not return). A PC
// that cannot be dispatched writes the crash note and halts.
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
// Throws the guest's host frames away and lands in the scheduler with this
// escape (the BIOS thread switch uses kind 1). Only while the scheduler runs;
// outside it the escape is recorded and the call returns.
void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc);
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();

void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();

int psx_is_dispatchable(uint32_t pc);
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);

// Writes message and a newline to "psx_crash.txt" in the diagnostics folder
// (replacing it; nothing when it cannot be opened), then stops the program
// through psx_fatal_halt with the same message.
[[noreturn]] void psx_crash_note(const char* message);
