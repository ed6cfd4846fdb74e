// Counters, the interrupt-context ring and the state hash of interrupt
// delivery. Units: guest cycles for cycles, host frames for the frame stamp.
#include "runtime/core/interrupt_diag.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_vblank.h"

// Collects statistics on interrupt delivery and hands them out through getters, a log line and a
// state hash. A delivery fills a ring entry in two halves: interrupts_irqctx_open records the
// state at entry and returns the entry, and interrupts_irqctx_close completes it at exit. The note
// functions update the counters in g_psx_irq_diag separately from the ring. The getters accept
// null for outputs the caller does not want.
PsxIrqDiag g_psx_irq_diag = {};

// Indexed by sequence number masked with PSX_IRQCTX_RING - 1, so the size must be a power of two.
static PsxIrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING];
// Number of entries opened so far, which is also the sequence number of the next one.
static uint64_t g_irqctx_seq = 0;

enum : uint32_t { R_V0 = 2, R_V1 = 3, R_SP = 29, R_RA = 31 };

// The returned pointer refers to a ring slot, not a copy: after PSX_IRQCTX_RING further opens the
// same slot belongs to a newer delivery.
PsxIrqCtxEntry* interrupts_irqctx_open(const CPUState* cpu, uint32_t latched_pc) {
  PsxIrqCtxEntry* e = &g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING - 1)];
  // Clears the exit half of the recycled slot, so an entry still open shows zeros instead of an
  // older delivery's exit.
  std::memset(e, 0, sizeof *e);
  const PsxMemRegs* r = g_psx_irq_regs;
  e->seq = g_irqctx_seq++;
  e->cycle_entry = psx_get_cycle_count();
  e->frame = (uint32_t)s_frame_count;
  e->istat = r->i_stat;
  e->imask = r->i_mask;
  e->sr = cpu->cop0[PSX_COP0_SR];
  // Starts at 0 so that a peek which writes nothing records 0.
  uint32_t w = 0;
  psx_peek_word(0x80079D44u, &w);
  e->word_79d44 = w;
  e->cdrom_dma = (uint32_t)dma_cdrom_transfer_active();
  e->vblank_pending = (r->i_stat & r->i_mask & 1u) ? 1 : 0;
  e->dma_depth = (uint32_t)g_dma_exec_depth;
  e->latched_pc = latched_pc;
  e->epc = cpu->cop0[PSX_COP0_EPC];
  e->v0_entry = cpu->gpr[R_V0];
  e->v1_entry = cpu->gpr[R_V1];
  e->ra_entry = cpu->gpr[R_RA];
  e->sp_entry = cpu->gpr[R_SP];
  e->pump_site = (uint32_t)g_cosim_dirty_pump_site;
  return e;
}

// The exit registers stand beside the entry ones, so a caller can see whether v0, v1 and ra came
// back unchanged; sp is kept for entry only.
void interrupts_irqctx_close(PsxIrqCtxEntry* e, const CPUState* cpu, uint32_t exit_pc, uint32_t reason,
                             int same_thread, int restored) {
  if (!e) return;
  e->exit_pc = exit_pc;
  e->reason = reason;
  e->same_thread = same_thread ? 1 : 0;
  e->restored = restored ? 1 : 0;
  e->v0_exit = cpu->gpr[R_V0];
  e->v1_exit = cpu->gpr[R_V1];
  e->ra_exit = cpu->gpr[R_RA];
  e->cycle_exit = psx_get_cycle_count();
}

// The sequence returned is the next one, so the newest entry is at (seq - 1) masked, and with seq
// 0 the ring is empty.
const PsxIrqCtxEntry* interrupts_irqctx_ring(uint64_t* seq) {
  if (seq) *seq = g_irqctx_seq;
  return g_irqctx_ring;
}

void interrupts_diag_note_delivery(uint32_t pending_enabled) {
  PsxIrqDiag& d = g_psx_irq_diag;
  d.irq_deliver_count++;
  d.exception_entries_total++;
  // Vblank and CD-ROM are tested independently: one delivery with both pending raises both
  // counters but the total once.
  if (pending_enabled & (1u << PSX_IRQ_VBLANK)) d.vblank_deliver_count++;
  if (pending_enabled & (1u << PSX_IRQ_CDROM)) d.cdrom_deliver_count++;
}

void interrupts_diag_note_exit(uint32_t pending_enabled_at_entry, uint64_t cycles) {
  PsxIrqDiag& d = g_psx_irq_diag;
  d.exc_exits_total++;
  d.exc_cycles_total += cycles;
  // Index 11 collects exits that had no known line pending at entry, which keeps them out of the
  // per-line figures.
  uint32_t lines = pending_enabled_at_entry & PSX_IRQ_LINES;
  if (!lines) {
    d.exc_src_deliveries[11]++;
    d.exc_src_cycles[11] += cycles;
    return;
  }
  // Each pending line is charged the full duration. A 500-cycle exit with two lines adds 500 to
  // both but 500 to the total, so the per-source cycles can sum to more than exc_cycles_total.
  for (int i = 0; i <= 10; i++) {
    if (!(lines & (1u << i))) continue;
    d.exc_src_deliveries[i]++;
    d.exc_src_cycles[i] += cycles;
  }
}

static void put(uint64_t* out, uint64_t v) {
  if (out) *out = v;
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
  const PsxIrqDiag& d = g_psx_irq_diag;
  put(need_defer, d.need_defer);
  put(need_irq, d.need_irq);
  put(skip_none, d.skip_none);
  put(skip_sr, d.skip_sr);
  put(skip_cooldown, d.skip_cooldown);
  put(skip_nested, d.skip_nested);
}

void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total_checks,
                                   uint64_t* eval, uint64_t* deliveries) {
  const PsxIrqDiag& d = g_psx_irq_diag;
  put(entry, d.path_entry);
  put(fast_sr, d.path_fast_sr);
  put(fast_none, d.path_fast_none);
  put(total_checks, d.total_checks);
  put(eval, d.path_eval);
  put(deliveries, d.irq_deliver_count);
}

void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* entries_total, uint64_t* reentry_blocks) {
  const PsxIrqDiag& d = g_psx_irq_diag;
  put(total_checks, d.total_checks);
  if (dispatch_count) *dispatch_count = d.dispatch_count;
  if (in_exception) *in_exception = (uint32_t)g_psx_irq.in_exception;
  if (cooldown_left) {
    uint64_t now = psx_get_cycle_count();
    // An expired cooldown reports 0, since the unsigned subtraction would wrap. At cycle 1000 with
    // a limit of 1500 the result is 500.
    uint64_t until = g_psx_irq.post_exception_cooldown_until;
    *cooldown_left = until > now ? (uint32_t)(until - now) : 0;
  }
  put(entries_total, d.exception_entries_total);
  put(reentry_blocks, d.exception_reentry_blocks);
}

uint64_t psx_interrupt_total_checks() { return g_psx_irq_diag.total_checks; }
uint32_t psx_interrupt_fast_maintenance() { return g_psx_irq_diag.fast_maintenance; }

void interrupts_log_last_vblank_irqctx(const char* label) {
  // Limits the search to slots that have been filled and keeps g_irqctx_seq - 1 - k from going
  // below zero.
  uint64_t n = g_irqctx_seq < (uint64_t)PSX_IRQCTX_RING ? g_irqctx_seq : (uint64_t)PSX_IRQCTX_RING;
  for (uint64_t k = 0; k < n; k++) {
    const PsxIrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1 - k) & (PSX_IRQCTX_RING - 1)];
    // The walk runs from newest to oldest and stops at the first vblank entry; without one,
    // nothing is printed.
    if (!e.vblank_pending) continue;
    std::fprintf(stderr,
                 "kelvane: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                 "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 label ? label : "?", (unsigned long long)e.seq, (unsigned long long)e.cycle_entry, e.restored,
                 e.same_thread, e.reason, e.exit_pc, e.epc, e.v0_exit, e.v0_entry, e.v1_exit, e.v1_entry);
    std::fflush(stderr);
    return;
  }
}

// An FNV-1a step over the low n bytes of v, lowest byte first. Taking bytes by shifting makes the
// result independent of host byte order; n must not exceed 8.
static uint64_t fnv_bytes(uint64_t h, uint64_t v, int n) {
  for (int i = 0; i < n; i++) {
    h ^= (v >> (8 * i)) & 0xFFu;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Continues the caller's hash h. The order and widths of the three values are part of the result,
// so hashes compare only between runs that use the same sequence.
uint64_t interrupts_cosim_hash(uint64_t h) {
  h = fnv_bytes(h, interrupts_get_cycles_since_vblank(), 4);
  h = fnv_bytes(h, interrupts_last_sio_progress_cycle(), 8);
  return fnv_bytes(h, (uint8_t)g_psx_irq.in_exception, 1);
}

void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception) {
  if (cycles_since_vblank) *cycles_since_vblank = interrupts_get_cycles_since_vblank();
  if (in_exception) *in_exception = (uint32_t)g_psx_irq.in_exception;
}

// Clears just these counters. The delivery counts, per-source totals and context ring run on, so
// irq_deliver_count can exceed exception_entries_total afterwards.
void interrupts_diag_reset_for_init() {
  PsxIrqDiag& d = g_psx_irq_diag;
  d.total_checks = 0;
  d.exception_entries_total = 0;
  d.exception_reentry_blocks = 0;
  d.dispatch_count = 0;
  g_vblank_raise_count = 0;
}
