// Interrupt delivery diagnostics: counters of the delivery gates, the check
// paths, deliveries and handler exits; the interrupt-context ring (one entry
// per delivery, opened at entry and completed at exit); the compact state
// hash the netplay digest continues.
//
// Nothing here changes guest behaviour. Written on the main thread by the
// controller, checks and deliveries; read by the freeze heartbeat, overlays,
// netplay and the debug server on the same thread.
#pragma once
#include <cstdint>

struct PsxIrqDiag {
  // psx_interrupt_delivery_needed outcomes
  uint64_t need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested;
  // check paths
  uint64_t path_entry, path_fast_sr, path_fast_none, total_checks, path_eval;
  uint32_t fast_maintenance;
  // deliveries
  uint64_t irq_deliver_count, vblank_deliver_count, cdrom_deliver_count, exception_entries_total;
  // refusals at the nested gate, by reason, and their total
  uint64_t nestgate_depth, nestgate_rfepend, nestgate_escreason, nestgate_iec, exception_reentry_blocks;
  // handler exits: entries 0..10 per line pending and enabled at entry, 11 software only
  uint64_t exc_exits_total, exc_cycles_total;
  uint64_t exc_src_deliveries[12], exc_src_cycles[12];
  uint32_t dispatch_count;  // full checks outside a handler since the last vblank
};
extern PsxIrqDiag g_psx_irq_diag;
extern uint64_t g_vblank_raise_count;

// One delivery; 120 bytes.
struct PsxIrqCtxEntry {
  uint64_t seq, cycle_entry;
  uint32_t frame, istat, imask, sr, word_79d44, cdrom_dma, vblank_pending, dma_depth;
  uint32_t latched_pc, epc, exit_pc, reason, same_thread, restored;
  uint32_t v0_exit, v0_entry, v1_exit, v1_entry, ra_exit, ra_entry;
  uint32_t restarts, sp_entry, pump_site;
  uint64_t cycle_exit;
};
static_assert(sizeof(PsxIrqCtxEntry) == 120, "interrupt-context entries are 120 bytes");
enum : uint32_t { PSX_IRQCTX_RING = 4096 };

struct CPUState;
// Opens the entry of a delivery that is entering its handler (registers,
// SR and the interrupt words as they are now); returns the entry, which
// stays valid until 4096 more deliveries have opened.
PsxIrqCtxEntry* interrupts_irqctx_open(const CPUState* cpu, uint32_t latched_pc);
// Completes it with the registers at exit.
void interrupts_irqctx_close(PsxIrqCtxEntry* e, const CPUState* cpu, uint32_t exit_pc, uint32_t reason,
                             int same_thread, int restored);
const PsxIrqCtxEntry* interrupts_irqctx_ring(uint64_t* seq);
// Counts a delivery by the lines pending and enabled at entry.
void interrupts_diag_note_delivery(uint32_t pending_enabled);
// Counts a handler exit that spent `cycles` guest cycles, by the same lines.
void interrupts_diag_note_exit(uint32_t pending_enabled_at_entry, uint64_t cycles);

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total_checks,
                                   uint64_t* eval, uint64_t* deliveries);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* entries_total, uint64_t* reentry_blocks);
uint64_t psx_interrupt_total_checks();
uint32_t psx_interrupt_fast_maintenance();
void interrupts_log_last_vblank_irqctx(const char* label);
uint64_t interrupts_cosim_hash(uint64_t h);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);
// Clears the counters the controller's start-up and state loads reset.
void interrupts_diag_reset_for_init();
