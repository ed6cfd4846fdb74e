// BIOS threads: TCB save and restore, the scheduler choice, the thread
// context trace and the fiber scheduler's host-thread table.
//
// Every save or restore adds one trace entry. Host-thread entries are keyed
// by TCB address and never released during a run; an exited entry gets a new
// fiber when its TCB is switched to again. A fiber lives until the process
// ends or psx_bios_threads_reset. Main thread only.
#include "runtime/core/psx_bios_threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_syscall_neighbours.h"

// Filled by ctx_trace with the newest entries, older ones being overwritten. Each entry keeps its
// sequence number, so a reader can put the entries in order after the ring has gone round.
PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING];
uint32_t g_thread_ctx_ring_seq = 0;
PsxHostThread s_host_threads[PSX_HOST_THREADS];
PsxFiber s_main_fiber = nullptr;

static int s_hle_scheduler = -1;  // -1 until the first query
// Used when PSX_HLE_SCHEDULER is unset or empty.
static int s_hle_default = 1;

enum : uint32_t { R_K0 = 26, R_SP = 29, R_RA = 31, CP0_SR = 12, CP0_CAUSE = 13, CP0_EPC = 14 };

// ---- TCB save and restore ---------------------------------------------------------

static void ctx_trace(const CPUState* cpu, uint8_t kind, uint32_t tcb, uint32_t pc) {
  uint32_t seq = g_thread_ctx_ring_seq++;
  // Masking works as a remainder while the ring size is a power of two: in a ring of 64, sequence
  // 65 lands in slot 1.
  PsxThreadCtxEntry& e = g_thread_ctx_ring[seq & (PSX_THREAD_CTX_RING - 1)];
  e.seq = seq;
  e.frame = uint32_t(s_frame_count);
  e.kind = kind;
  e.tcb = tcb;
  e.pc = pc;
  e.sp = cpu->gpr[R_SP];
  e.ra = cpu->gpr[R_RA];
  e.sr = cpu->cop0[CP0_SR];
  e.epc = cpu->cop0[CP0_EPC];
  // Kind 0 is a save, logged as event 1 with the TCB as the thread being left; kind 1 is a
  // restore, logged as event 2 with the TCB as the one being entered.
  if (kind)
    diag_log_thread_event(2, cpu, 0, tcb, pc);
  else
    diag_log_thread_event(1, cpu, tcb, 0, pc);
}

// Declared as not returning, so it depends on psx_crash_note ending the process.
[[noreturn]] static void sentinel_fatal(uint32_t tcb, const char* where) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                PSX_EXCEPTION_SENTINEL_PC, tcb, where);
  psx_crash_note(msg);
}

void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
  // Checked before the first write, so the TCB still holds its former context when the crash is
  // noted.
  if (resume_pc == PSX_EXCEPTION_SENTINEL_PC) sentinel_fatal(tcb, "save_context_to_tcb");
  // Register 0 is fixed at zero, and k0 is left out because the restore puts the resume PC there.
  for (uint32_t r = 1; r < 32; ++r)
    if (r != R_K0) cpu->write_word(tcb + PSX_TCB_REGS + 4 * r, cpu->gpr[r]);
  cpu->write_word(tcb + PSX_TCB_PC, resume_pc);
  cpu->write_word(tcb + PSX_TCB_HI, cpu->hi);
  cpu->write_word(tcb + PSX_TCB_LO, cpu->lo);
  // The status is stored in pushed form and popped by the restore; the two must change together,
  // or a thread would resume with the wrong status bits.
  cpu->write_word(tcb + PSX_TCB_SR, psx_sr_push(cpu->cop0[CP0_SR]));
  cpu->write_word(tcb + PSX_TCB_CAUSE, cpu->cop0[CP0_CAUSE]);
  ctx_trace(cpu, 0, tcb, resume_pc);
}

// The counterpart of psx_save_context_to_tcb. It loads the CPU state but does not jump: the caller
// has to dispatch to the returned PC, or continue on a fiber already stopped there.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
  for (uint32_t r = 1; r < 32; ++r)
    if (r != R_K0) cpu->gpr[r] = cpu->read_word(tcb + PSX_TCB_REGS + 4 * r);
  cpu->hi = cpu->read_word(tcb + PSX_TCB_HI);
  cpu->lo = cpu->read_word(tcb + PSX_TCB_LO);
  cpu->cop0[CP0_SR] = psx_sr_pop(cpu->read_word(tcb + PSX_TCB_SR));
  // The saved CAUSE may be stale in its pending bit; the controller decides.
  uint32_t cause = cpu->read_word(tcb + PSX_TCB_CAUSE) & ~PSX_CAUSE_IP2;
  cpu->cop0[CP0_CAUSE] = cause | (psx_irq_pending_enabled() ? uint32_t(PSX_CAUSE_IP2) : 0u);
  uint32_t pc = cpu->read_word(tcb + PSX_TCB_PC);
  if (pc == PSX_EXCEPTION_SENTINEL_PC) sentinel_fatal(tcb, "restore_context_from_tcb");
  cpu->gpr[R_K0] = pc;
  ctx_trace(cpu, 1, tcb, pc);
  return pc;
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
  psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

// ---- scheduler choice ----------------------------------------------------------------

int psx_hle_scheduler_enabled() {
  if (s_hle_scheduler < 0) {
    // A non-empty value beats the default and is judged by its first character: "0" and "01" turn
    // the HLE scheduler off, "1" and "off" turn it on.
    const char* v = std::getenv("PSX_HLE_SCHEDULER");
    s_hle_scheduler = v && *v ? (v[0] != '0') : (s_hle_default != 0);
  }
  return s_hle_scheduler;
}

// Has no effect once the choice has been queried, until psx_hle_scheduler_reset makes the next
// query decide again.
void psx_hle_scheduler_set_default(int on) { s_hle_default = on ? 1 : 0; }
void psx_hle_scheduler_reset() { s_hle_scheduler = -1; }

const char* psx_hle_scheduler_name() {
  return psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)";
}

void psx_hle_scheduler_log_choice() {
  if (!psx_env_verbose()) return;
  std::fprintf(stderr, "kelvane: thread scheduler = %s (PSX_HLE_SCHEDULER)\n", psx_hle_scheduler_name());
}

// ---- host-thread table ---------------------------------------------------------------------

PsxHostThread* psx_host_thread_for(uint32_t tcb) {
  // Returns the entry in use for this TCB, or the first free one, cleared. A cleared entry does
  // not carry the TCB yet: the caller must store it, since psx_host_thread_new_fiber sets in_use
  // but not tcb.
  PsxHostThread* free_entry = nullptr;
  for (PsxHostThread& e : s_host_threads) {
    if (e.in_use && e.tcb == tcb) return &e;
    if (!e.in_use && !free_entry) free_entry = &e;
  }
  if (!free_entry) psx_crash_note("BIOS thread fiber table full");
  *free_entry = PsxHostThread{};
  return free_entry;
}

void psx_host_thread_new_fiber(PsxHostThread* e, CPUState* cpu) {
  // The running fiber is not destroyed, because this code may be executing on its stack.
  if (e->fiber && e->owns_fiber && e->fiber != psx_fiber_current()) psx_fiber_destroy(e->fiber);
  e->fiber = nullptr;
  e->cpu = cpu;
  // Cleared with every new fiber, so whoever switches to it must set the return target afterwards;
  // a thread that ends without one reaches the crash note in psx_thread_fiber_entry.
  e->return_fiber = nullptr;
  e->return_tcb = 0;
  e->in_use = 1;
  e->owns_fiber = 1;
  e->exited = 0;
  e->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, e);
  if (!e->fiber) psx_crash_note("psx_fiber_create failed for BIOS thread");
}

// Runs a guest thread from its TCB until dispatch comes back, then hands the CPU to the return
// target. It must not fall off its end, so it leaves by a fiber switch or a crash note.
void psx_thread_fiber_entry(void* arg) {
  PsxHostThread* e = static_cast<PsxHostThread*>(arg);
  CPUState* cpu = e->cpu;
  if (cpu->read_word(e->tcb + PSX_TCB_PC) == PSX_EXCEPTION_SENTINEL_PC) sentinel_fatal(e->tcb, "thread_fiber_entry dispatch");
  psx_sched_set_current_tcb(cpu, e->tcb);
  uint32_t pc = psx_restore_context_from_tcb(cpu, e->tcb);
  diag_log_thread_event(10, cpu, e->return_tcb, e->tcb, pc);  // fiber_entry
  // A new host stack: no dispatch loop or translated function runs on it yet.
  g_psx_dispatch_depth = 0;
  g_psx_cyc_bb_defer = 0;
  if (pc) psx_dispatch(cpu, pc);
  // Set before switching away, so that the scheduler finds the entry finished and gives it a new
  // fiber the next time.
  e->exited = 1;
  diag_log_thread_event(11, cpu, e->tcb, e->return_tcb, 0);  // fiber_done
  if (e->return_fiber) {
    // An invalid return TCB skips the restore, but the switch still happens and the CPU keeps the
    // registers the ended thread left.
    if (psx_sched_tcb_valid(cpu, e->return_tcb)) {
      psx_sched_set_current_tcb(cpu, e->return_tcb);
      psx_restore_context_from_tcb(cpu, e->return_tcb);
      diag_log_thread_event(12, cpu, e->tcb, e->return_tcb, 0);  // fiber_return_restore
    }
    psx_fiber_switch(e->return_fiber);
  }
  psx_crash_note("BIOS thread fiber returned with no scheduler target");
}

PsxFiber psx_bios_thread_fiber(uint32_t tcb) {
  for (const PsxHostThread& e : s_host_threads)
    if (e.in_use && e.tcb == tcb) return e.fiber;
  return nullptr;
}

void psx_bios_threads_reset() {
  PsxFiber running = psx_fiber_current();
  for (PsxHostThread& e : s_host_threads) {
    if (e.fiber && e.owns_fiber && e.fiber != running) {
      // Entries may share a fiber; destroy each one once.
      PsxFiber f = e.fiber;
      // Clears e.fiber too, which is why the handle was copied first.
      for (PsxHostThread& o : s_host_threads)
        if (o.fiber == f) o.fiber = nullptr;
      psx_fiber_destroy(f);
    }
  }
  // Also forgets the running fiber's entry, although that fiber itself was spared above.
  std::memset(s_host_threads, 0, sizeof s_host_threads);
}
