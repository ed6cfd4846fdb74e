// The interrupt controller: the eleven interrupt lines in I_STAT and I_MASK,
// the CPU's pending-interrupt bit (COP0 CAUSE bit 10, IP2) that mirrors
// "an enabled line is pending", and the delivery gates that decide whether an
// interrupt check may enter the guest's exception handler.
//
// The register words live beside memory (memory_regs); I_STAT bits are set by
// psx_irq_raise and cleared only by guest acknowledge writes (I/O router).
// CAUSE bit 10 is kept equal to ((i_stat & i_mask & 0x7FF) != 0) after every
// raise and every register write. Also holds the exception-delivery state and
// resume latches that checks, delivery and diagnostics share. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/core/dirty_ram_interp.h"  // the interpreter's resume latch and pump site
#include "runtime/core/memory.h"

struct CPUState;

enum : int {
  PSX_IRQ_VBLANK = 0,
  PSX_IRQ_GPU = 1,
  PSX_IRQ_CDROM = 2,
  PSX_IRQ_DMA = 3,
  PSX_IRQ_TIMER0 = 4,
  PSX_IRQ_TIMER1 = 5,
  PSX_IRQ_TIMER2 = 6,
  PSX_IRQ_SIO = 7,
  PSX_IRQ_SIO1 = 8,
  PSX_IRQ_SPU = 9,
  PSX_IRQ_PIO = 10,
};
enum : uint32_t {
  PSX_IRQ_LINES = 0x7FF,
  PSX_I_MASK_KEPT = 0xFFFF07FF,  // I_MASK keeps bits 16-31 as written; 11-15 read 0
  PSX_CAUSE_IP2 = 0x400,       // CAUSE bit 10: an enabled line is pending
  PSX_CAUSE_EXCCODE = 0x7C,    // CAUSE bits 2..6
  PSX_CAUSE_SW = 0x300,        // software interrupt bits, also their SR mask bits
  PSX_SR_IEC = 0x1,
  PSX_SR_IM2 = 0x400,
  PSX_SR_BEV = 0x400000,
  PSX_EXC_SENTINEL_PC = 0x80000048,
};

// Delivery gate outcomes (also the codes the event ring sees).
enum : int {
  PSX_IRQ_GATE_NONE = 0,          // nothing enabled pending, or a handler runs with IEc clear
  PSX_IRQ_GATE_DELIVER = 0x100,
  PSX_IRQ_GATE_NESTED = 0x201,
  PSX_IRQ_GATE_COOLDOWN = 0x202,
  PSX_IRQ_GATE_IEC = 0x203,
  PSX_IRQ_GATE_UNDELIVERABLE = 0x204,
};

// The register words, reachable without a call on the check's fast path.
extern PsxMemRegs* const g_psx_irq_regs;
// Copies of I_STAT and I_MASK, refreshed after every change (for readers
// that take them by these names).
extern uint32_t i_stat, i_mask;

static inline uint32_t psx_irq_pending_enabled() {
  return g_psx_irq_regs->i_stat & g_psx_irq_regs->i_mask & PSX_IRQ_LINES;
}

// ---- controller ---------------------------------------------------------------
// Sets line's bit in I_STAT, refreshes CAUSE bit 10 and notes (line, source)
// in the device trace.
void psx_irq_raise(int line, int source);
void psx_irq_refresh_cause_ip2();
// The CAUSE word kept in step; null stops the mirror.
void psx_irq_set_cause_ptr(uint32_t* cause);

// ---- exception-delivery state ---------------------------------------------------
// One delivery runs per nested host call of the check; its entry saves the
// innermost values below and its exit puts them back.
struct PsxIrqState {
  int in_exception;                      // a delivered handler runs
  int exception_nest_depth;              // deliveries on the host stack
  uint64_t post_exception_cooldown_until;// no delivery outside a handler before this cycle; 0 none
  uint32_t compiled_resume_pc;           // where translated code continues after the current check
  uint32_t last_check_pc;                // latest check that got past the fast exits
  uint64_t last_check_cycle;             // its guest cycle (all ones: none)
  int defer_switch_pending;              // a thread switch a handler postponed
  uint32_t defer_switch_from, defer_switch_target;
  int snapshot_host_call_depth;
  int last_gate_reason;                  // previous gate outcome, for the event ring
  uint32_t last_istat;                   // I_STAT at the previous full check
};
extern PsxIrqState g_psx_irq;

extern uint64_t g_exc_setjmp_epoch;
extern uint32_t g_exception_real_epc;
extern int g_exc_escape_reason;   // 0 returned, 1 RFE escape, 2 thread resumed by a system call, 3 sentinel EPC
extern int g_rfe_escape_pending;
extern int g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern void (*g_psx_exception_edge_observer)(int entering);

// The resume PC of interrupted code: the interpreter's latch when set, else
// the compiled latch.
static inline uint32_t psx_irq_latched_resume_pc() {
  return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : g_psx_irq.compiled_resume_pc;
}

// ---- gates --------------------------------------------------------------------
// The delivery gates in order; returns PSX_IRQ_GATE_DELIVER or the refusal.
// Clears a cooldown that has passed, counts nested refusals and notes a
// refusal in the event ring when it differs from the previous outcome.
int psx_irq_delivery_gate(CPUState* cpu);
// The same question without touching the guest (for the overlay loader):
// 1 when a check would deliver or complete a deferred switch.
int psx_interrupt_delivery_needed(CPUState* cpu);

// ---- rules of a handler's exit --------------------------------------------------
// Environment switches, each read once: PSX_SAME_THREAD_RESTORE (-1..3, other
// values -1), PSX_EXC_CLEAR_RESUME_LATCH (integer, default 1), PSX_DEFER_SWITCH
// (on unless it begins with "0"). The ints start at -2/-1 (not yet read).
extern int g_psx_same_thread_restore_env;  // -2 until read
extern int g_psx_exc_clear_resume_latch;   // -1 until read
extern int g_psx_defer_switch;             // -1 until read
int psx_same_thread_restore_mode();        // the switch; -1 resolved to 3 in a match or self-check, else 1
int psx_exc_clear_resume_latch();
int psx_defer_switch_enabled();

// Whether the interrupted registers are put back after a handler.
// reason: the escape reason; epc: the EPC of the latest delivery (E);
// epc0: the EPC this delivery chose (E0); exit_pc: the pc field at exit (X);
// outer: this delivery is not nested (N was 0).
struct PsxIrqRestore {
  int restore;    // put back r0..r31, HI and LO from the entry copy
  int fix_first;  // set the pc field by the top-level rule before restoring
  int keep_k0;    // k0 keeps the handler's value
};
PsxIrqRestore psx_irq_restore_rule(int mode, int reason, uint32_t epc, uint32_t exit_pc, uint32_t epc0,
                                   int same_thread, int outer);
// Cycle at which the post-handler cooldown ends (0: none): 8192 cycles when
// an enabled line is still pending and I_STAT is unchanged since entry; none
// when the controller line (7) was acknowledged meanwhile or is pending and
// enabled now; else 128 cycles.
uint64_t psx_irq_cooldown_after_handler(uint32_t istat_at_entry, uint64_t now);

// ---- interrupt checks -------------------------------------------------------------
// The check: safe-point work, then the gates and, when they allow, a
// delivery that runs the guest's handler inside this call.
void psx_check_interrupts(CPUState* cpu);
// The check when it can only take a fast exit (nothing deliverable, no
// maintenance due, none of the special modes): does exactly what the check
// would and returns 1; otherwise 0 with nothing done but the batch folded,
// and the caller makes the full check.
int psx_check_interrupts_quiet(CPUState* cpu);
// The safe-point polls the check runs on its full path, in the order added:
// save states, netplay snapshots, the self-check and rewind live above the
// machine, and the host adds theirs at start-up. A poll may restore a state
// and not return. Adding a poll twice or past PSX_SAFE_POINT_POLLS_MAX
// returns 0; remove returns 0 when it was not there.
enum { PSX_SAFE_POINT_POLLS_MAX = 8 };
typedef void (*PsxSafePointPoll)(CPUState* cpu, uint32_t pc);
int psx_safe_point_poll_add(PsxSafePointPoll poll);
int psx_safe_point_poll_remove(PsxSafePointPoll poll);
// As above with the compiled resume latch set to pc (where translated code
// continues after its block end) for the duration of the check.
void psx_check_interrupts_at(CPUState* cpu, uint32_t pc);
// As psx_check_interrupts_at, but nothing when the last check was at this
// guest cycle and physical PC.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);

// ---- delivery and its escapes -----------------------------------------------------
// Exception entry, the nested handler run and the exit (checks call it once
// the gates said deliver). Returns normally unless the handler changed the
// current thread, which lands in the scheduler.
void psx_irq_deliver(CPUState* cpu);
// Deferred thread switch completion; 1 when the check must leave at once.
int psx_irq_complete_deferred_switch(CPUState* cpu);
// Called after an RFE's status-register update.
void psx_rfe_mark_escape();
// After each call the dispatcher made and at interpreter control transfers:
// takes a pending RFE escape to the innermost delivery's landing point.
void psx_rfe_escape_check(CPUState* cpu);
// Leaves the innermost handler at once. Outside a handler there is no
// landing point to use: crash note and halt.
[[noreturn]] void psx_exception_longjmp();
// The owner fiber completing an escape another fiber left pending: jumps
// to the innermost delivery's landing point with value (crash note and
// halt when no handler runs).
[[noreturn]] void psx_exception_landing_jump(int value);
// Generated code after a non-local guest return: inside a handler, restarts
// the handler's dispatch at the pc field; outside, nothing.
void psx_restore_state_escape();
extern uint64_t g_psx_bail_anomaly;  // deliveries that found the call-bail flag set
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches();
uint32_t psx_compiled_irq_resume_pc();
uint32_t psx_last_irq_check_pc();
uint64_t psx_last_irq_check_cycle();
int psx_get_in_exception();
uint64_t psx_exception_setjmp_epoch();

// ---- snapshot safety ----------------------------------------------------------------
// Host calls during which no save state or rollback snapshot may be taken
// nest through this count; a delivery saves and restores it.
// Inline: a plugin's guest call passes both, and the call itself is a few
// dozen instructions.
inline void psx_snapshot_host_call_begin() { g_psx_irq.snapshot_host_call_depth++; }
inline void psx_snapshot_host_call_end() {  // never below 0
  if (g_psx_irq.snapshot_host_call_depth > 0) g_psx_irq.snapshot_host_call_depth--;
}
void psx_snapshot_host_call_reset();
int psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(int depth);
int psx_irq_resume_context_snapshot_site();        // the interpreter's pump site
uint32_t psx_irq_resume_context_snapshot_pc();     // the interpreter's resume latch
// May a snapshot capture the interrupt resume context at pc (the latched
// resume PC for the second form)?
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();
// The safe-point polls run at the next fast exit instead of the next
// 16384th: for a snapshot that is due now, in code that checks rarely (a
// wait loop that skips ahead to the next event).
void psx_irq_polls_soon();

// ---- life cycle ------------------------------------------------------------------
// Start-up: clears the controller, the delivery state and the vblank counter,
// and installs the I/O router into the memory map.
void interrupts_init();
// After a state load (the register words and the vblank counter came with it).
void interrupts_resync_after_restore();

// Delivery timing that a state carries because nothing else can rebuild it:
// a post-handler cooldown still running, a thread switch a handler
// postponed, and how long the serial port has been quiet during a card
// sequence (the vblank hold). Cycle counts are relative to the counter.
struct PsxIrqCarried {
  uint32_t cooldown_left;   // cycles until delivery may resume, 0 none
  uint32_t defer_pending;   // 0 or 1
  uint32_t defer_from, defer_target;
  uint32_t since_sio_progress;
};
void interrupts_carried_get(PsxIrqCarried* out);
// Whether anything above matters now (otherwise a state need not carry it).
int interrupts_carried_live(const PsxIrqCarried* c);
// Hands carried values to the next interrupts_resync_after_restore, which
// applies them after clearing the delivery state; null hands none.
void interrupts_carried_restore(const PsxIrqCarried* c);
