// Scheduler and guest entry: psx_scheduler_run dispatches the guest's entry
// and stays on the host stack for the whole run; escapes (thread switches,
// resumes at a PC, the return to the lobby) jump back to its landing point.
//
// The landing point is a setjmp buffer armed before every dispatch. A jump
// to it discards every host frame above without running clean-up, which is
// sound only because no frame on the guest path owns a resource (locks,
// files, heap) across a call into guest code. What those frames kept in
// process-wide state is reset in reset_discarded_frames(); that is the
// complete list of per-call host state. Main thread only.
#include "runtime/core/psx_scheduler.h"

#include <csetjmp>
#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_match.h"
#include "platform/plat_paths.h"
#include "runtime/core/psx_unusual.h"

PsxSchedEscape g_sched_escape = {};
static std::jmp_buf g_scheduler_jmpbuf;
int g_in_scheduler_run = 0;
uint32_t g_sched_return_tcb = 0;
int g_sched_top_level_resume = 0;
int g_sched_restore_edge_check = 0;
int g_return_to_lobby_req = 0;

// The CPU record of the running scheduler; escapes read the kernel words
// through its callbacks.
static CPUState* s_sched_cpu = nullptr;

void psx_crash_note(const char* message) {
  if (std::FILE* f = std::fopen(plat_diag_path("psx_crash.txt").c_str(), "w")) {
    std::fprintf(f, "%s\n", message);
    std::fclose(f);
  }
  psx_fatal_halt(message);
}

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL_PC; }

int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
  uint32_t table = cpu->read_word(PSX_KERNEL_TCB_TABLE);
  uint32_t size = cpu->read_word(PSX_KERNEL_TCB_TABLE_SIZE);
  if (!table || !size) return 0;
  uint32_t d = tcb - table;
  return d < size && d % PSX_TCB_BYTES == 0;
}

uint32_t psx_sched_current_tcb(CPUState* cpu) {
  uint32_t pcb = cpu->read_word(PSX_KERNEL_PCB_PTR);
  return pcb ? cpu->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
  uint32_t pcb = cpu->read_word(PSX_KERNEL_PCB_PTR);
  if (pcb) cpu->write_word(pcb, tcb);
}

[[noreturn]] static void jump_to_landing() { std::longjmp(g_scheduler_jmpbuf, 1); }

void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc) {
  g_sched_escape = {kind, tcb, pc};
  if (g_in_scheduler_run) jump_to_landing();
}

void psx_scheduler_resume_at(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    psx_crash_note(msg);
  }
  g_sched_escape = {SCHED_ESC_RESUME_AT, 0, pc};
  g_sched_top_level_resume = 1;
  g_sched_restore_edge_check = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  if (!g_in_scheduler_run) {
    // Nowhere to land: a restore is only ever asked for from inside the guest.
    psx_crash_note("savestate restore: resume requested outside the scheduler");
  }
  jump_to_landing();
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

void psx_request_return_to_lobby() {
  g_return_to_lobby_req = 1;
  if (g_in_scheduler_run) {
    g_sched_escape = {SCHED_ESC_RETURN_TO_LOBBY, 0, 0};
    jump_to_landing();
  }
}

int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

// The per-call host state of the discarded frames. Cycles still in the batch
// are dropped: the frames that charged them never finished.
static void reset_discarded_frames() {
  psx_snapshot_host_call_reset();
  const ModFunctionEntryContext none = {};
  g_psx_guest_hooks.entry_context_restore(&none);
  g_psx_native.scheduler_escape_fixup();
  // No native overlay call is in progress any more.
  g_psx_native.set_native_nesting(0, 0);
  g_overlay_flush_pending_cycles = nullptr;
  g_psx_call_bail = 0;
  g_psx_dispatch_depth = 0;
  g_call_unit_depth = 0;
  psx_in_device_service = 0;
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_bb_defer = 0;
  g_psx_cyc_batch = 0;
  // Counted modes a jump to the landing point may have left half-way.
  psx_unusual_refresh();
}

// Where the guest continues after the landing point; 0 when the scheduler
// must leave with 4.
static uint32_t choose_target(CPUState* cpu) {
  const PsxSchedEscape esc = g_sched_escape;
  if (esc.kind == SCHED_ESC_RETURN_TO_LOBBY) return 0;
  if (esc.kind == SCHED_ESC_RESUME_AT && esc.pc) {
    g_sched_escape.kind = SCHED_ESC_NONE;
    cpu->pc = esc.pc;
    psx_irq_arm_compiled_resume_pc(esc.pc);
    if (g_sched_restore_edge_check) {
      g_sched_restore_edge_check = 0;
      psx_check_interrupts_dispatch_entry(cpu, esc.pc);
    }
    return esc.pc;
  }
  uint32_t c = psx_sched_current_tcb(cpu);
  g_sched_escape.kind = SCHED_ESC_NONE;
  if (!psx_sched_tcb_valid(cpu, c)) return cpu->pc;
  uint32_t pc = psx_restore_context_from_tcb(cpu, c);
  if (!psx_is_dispatchable(pc)) {
    char msg[112];
    std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", c, pc);
    psx_crash_note(msg);
  }
  cpu->pc = pc;
  return pc;
}

int psx_scheduler_run(CPUState* cpu) {
  // Everything the loop below keeps across a landing lives in statics or is
  // re-read after the jump, so no local changes between setjmp and longjmp.
  g_in_scheduler_run = 1;
  g_sched_escape.kind = SCHED_ESC_NONE;
  s_sched_cpu = cpu;
  int result = 0;
  for (;;) {
    if (setjmp(g_scheduler_jmpbuf) != 0) reset_discarded_frames();
    CPUState* c = s_sched_cpu;
    if (g_sched_escape.kind == SCHED_ESC_RETURN_TO_LOBBY) {
      result = 4;
      break;
    }
    psx_dispatch(c, choose_target(c));

    uint32_t r = g_sched_return_tcb;
    if (psx_sched_tcb_valid(c, r) && r != psx_sched_current_tcb(c)) {
      g_sched_return_tcb = 0;
      psx_sched_set_current_tcb(c, r);
      g_sched_escape.kind = SCHED_ESC_SWITCH_THREAD;
      continue;
    }
    uint32_t recovered = 0;
    if (psx_match_recover_null_pc(c, &recovered) && recovered) {
      g_sched_escape = {SCHED_ESC_RESUME_AT, 0, recovered};
      continue;
    }
    g_sched_escape.kind = SCHED_ESC_FINISHED;
    result = 0;
    break;
  }
  g_in_scheduler_run = 0;
  s_sched_cpu = nullptr;
  return result;
}
