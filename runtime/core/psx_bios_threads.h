// BIOS threads: the kernel's thread control blocks (TCBs, 192 bytes each in
// guest RAM) as the runtime saves and restores them, the choice between the
// two thread schedulers, and the host-fiber table of the fiber scheduler.
//
// TCB words: 0x00 status (0x1000 free or exited, 0x4000 in use), 0x08 + 4n
// register rn, 0x88 resume PC, 0x8C HI, 0x90 LO, 0x94 SR (stored with the
// interrupt/mode pairs pushed), 0x98 CAUSE. All TCB traffic goes through the
// CPU state's read_word / write_word, so it is guest-visible memory.
//
// Deterministic scheduler (default): a switch saves the thread into its TCB
// and lands in the scheduler, which continues the target from its TCB; only
// guest memory describes a thread. Fiber scheduler: each thread runs on a
// host fiber of its own and a switch changes fibers, so the switching
// thread's host stack survives. Main thread only; fibers are cooperative.
#pragma once
#include <cstdint>

#include "runtime/core/psx_fiber.h"

struct CPUState;

enum : uint32_t {
  PSX_TCB_STATUS_FREE = 0x1000,
  PSX_TCB_STATUS_IN_USE = 0x4000,
  PSX_TCB_REGS = 0x08,
  PSX_TCB_PC = 0x88,
  PSX_TCB_HI = 0x8C,
  PSX_TCB_LO = 0x90,
  PSX_TCB_SR = 0x94,
  PSX_TCB_CAUSE = 0x98,
  PSX_HOST_THREADS = 32,
  PSX_THREAD_CTX_RING = 256,
};

// SR as a TCB stores it (the interrupt/mode pairs pushed) and back (popped).
static inline uint32_t psx_sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
static inline uint32_t psx_sr_pop(uint32_t saved) { return (saved & ~0x3Fu) | ((saved >> 2) & 0x0Fu); }

// Stores r1..r25, r27..r31 (not r0 or k0), resume_pc, HI, LO, pushed SR and
// CAUSE into tcb. A resume_pc equal to the exception sentinel is fatal.
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
// Loads the same words (SR popped), refreshes CAUSE bit 10 from the
// interrupt controller, puts the resume PC into k0 and returns it. A resume
// PC equal to the exception sentinel is fatal.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
// The save used by the postponed thread switch of exception delivery.
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);

// ---- scheduler choice ------------------------------------------------------------
// 1 deterministic TCB scheduler, 0 host fibers. PSX_HLE_SCHEDULER decides
// when non-empty (first character "0": fibers); else the configured default
// (1 unless set). Fixed after the first query.
int psx_hle_scheduler_enabled();
void psx_hle_scheduler_set_default(int on);
const char* psx_hle_scheduler_name();  // "HLE (deterministic TCB)" / "LLE (host fibers)"
// The start-up line "kelvane: thread scheduler = ... (PSX_HLE_SCHEDULER)".
void psx_hle_scheduler_log_choice();
// Forgets the choice so the next query reads it again (tests).
void psx_hle_scheduler_reset();

// ---- thread-context trace (read by the debug server) --------------------------------
struct PsxThreadCtxEntry {
  uint32_t seq;
  uint32_t frame;  // host frame counter, low 32 bits
  uint8_t kind;    // 0 save, 1 restore
  uint32_t tcb, pc, sp, ra, sr, epc;
};
extern PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING];  // index = seq & 255
extern uint32_t g_thread_ctx_ring_seq;                           // entries ever written

// ---- fiber scheduler ------------------------------------------------------------------
struct PsxHostThread {
  uint32_t tcb;
  PsxFiber fiber;         // null until created
  PsxFiber return_fiber;  // fiber that switched here most recently
  uint32_t return_tcb;    // TCB current when it was switched to
  CPUState* cpu;
  int in_use;
  int owns_fiber;         // created here (not the converted main thread)
  int exited;             // the thread's code returned
};
extern PsxHostThread s_host_threads[PSX_HOST_THREADS];
extern PsxFiber s_main_fiber;

// The start routine of every created BIOS thread fiber (parameter: its
// PsxHostThread entry).
void psx_thread_fiber_entry(void* entry);
// The in-use entry of tcb, else the first free entry (zeroed, not yet in
// use). Entries are keyed by TCB address and never released; a full table
// is fatal ("BIOS thread fiber table full").
PsxHostThread* psx_host_thread_for(uint32_t tcb);
// Gives entry a fresh fiber that starts the thread from its TCB (an exited
// entry's own fiber is destroyed first). Fatal when no fiber can be made.
void psx_host_thread_new_fiber(PsxHostThread* entry, CPUState* cpu);
// The fiber running tcb, or null.
PsxFiber psx_bios_thread_fiber(uint32_t tcb);
// Destroys the created fibers that are not running and empties the table
// (a fresh boot; tests).
void psx_bios_threads_reset();
