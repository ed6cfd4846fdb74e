// Storage of the serial port's diagnostic records (see sio_diag.h). The
// port decides what happens (sio.cpp calls the writers below at each byte,
// interrupt, hand-off event and abort); this file keeps the rings, the open
// card transaction and the audits, and stamps records with the guest's
// context. Ring indexes wrap at the power-of-two capacities.
#include "runtime/input/sio_diag.h"

#include <cstring>

#include "diag/diag_ring.h"
#include "diag/psx_diag.h"
#include "platform/plat_memory.h"
#include "runtime/core/cpu_state.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_neighbours.h"

// Records come in three forms. Byte, interrupt and hand-off events go straight into their rings,
// while a card transaction is built up in one working record, from begin through its bytes to
// close, and copied into its ring only when it closes. A close that looks like an abandoned read
// also arms the hand-off watch, and until then hand-off events are dropped. The audits are running
// totals without a ring. The recording flag is only stored here, and no writer below tests it.
bool g_sio_diag_recording = true;

static SioTraceEntry (&sio_trace_buf)[SIO_TRACE_CAP] =
    plat_mem_table<SioTraceEntry[SIO_TRACE_CAP]>("the serial port's byte trace", PLAT_TABLE_TRACE);
static uint32_t sio_trace_idx;

static SioIrqEntry (&sio_irq_buf)[SIO_IRQ_RING_CAP] =
    plat_mem_table<SioIrqEntry[SIO_IRQ_RING_CAP]>("the serial port's interrupt ring", PLAT_TABLE_TRACE);
static uint32_t sio_irq_idx, sio_irq_seq;

static SioCardTxn (&sio_txn_buf)[SIO_TXN_CAP] =
    plat_mem_table<SioCardTxn[SIO_TXN_CAP]>("the serial port's card transaction ring");
static uint32_t sio_txn_idx, sio_txn_seq;
static SioCardTxn sio_txn_cur;
static int sio_txn_open;

static SioCardHandoff s_card_handoff[SIO_CARD_HANDOFF_CAP];
static uint32_t s_card_handoff_idx, s_card_handoff_count;
static int s_card_handoff_armed;

static SioArmAudit s_card_arm_audit_card, s_card_arm_audit_pad, s_card_arm_audit_none;

uint32_t sio_diag_func() { return g_debug_current_func_addr; }

// A 0 can also mean that guest RAM is not set up yet.
uint8_t sio_diag_counter_7514() { return g_psx_ram ? g_psx_ram[0x7514] : 0; }

// ---------------------------------------------------------------- byte trace

SioTraceEntry* sio_diag_trace_slot() {
  // The slot is handed out uncleared. After a wrap, the fields not stamped here still hold the
  // entry from one lap earlier, so the caller has to fill them all.
  SioTraceEntry* r = &sio_trace_buf[sio_trace_idx];
  sio_trace_idx = (sio_trace_idx + 1) & (SIO_TRACE_CAP - 1);
  // The index has already moved on, so this fetches for writing the entry 16 places after the one
  // returned (448 bytes ahead); the mask keeps it inside the ring at the wrap.
  __builtin_prefetch(&sio_trace_buf[(sio_trace_idx + 15) & (SIO_TRACE_CAP - 1)], 1);
  r->func = sio_diag_func();
  r->in_exc = psx_get_in_exception() ? 1 : 0;
  r->ctr = sio_diag_counter_7514();
  r->sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
  return r;
}

// The index is the next slot to be written, which is also the oldest entry once the ring is full.
// The total is the port's own byte sequence, so after a reset it no longer tells how many slots
// are filled.
uint32_t sio_get_trace(const SioTraceEntry** buffer, uint32_t* index) {
  if (buffer) *buffer = sio_trace_buf;
  if (index) *index = sio_trace_idx;
  return sio_get_seq();
}

// ---------------------------------------------------------------- interrupts

SioIrqEntry* sio_diag_irq_slot() {
  SioIrqEntry* e = &sio_irq_buf[sio_irq_idx];
  sio_irq_idx = (sio_irq_idx + 1) & (SIO_IRQ_RING_CAP - 1);
  __builtin_prefetch(&sio_irq_buf[(sio_irq_idx + 11) & (SIO_IRQ_RING_CAP - 1)], 1);
  e->seq = sio_irq_seq++;
  e->func = sio_diag_func();
  e->counter_7514 = sio_diag_counter_7514();
  return e;
}

uint32_t sio_get_irq_ring(const SioIrqEntry** buffer, uint32_t* index) {
  if (buffer) *buffer = sio_irq_buf;
  if (index) *index = sio_irq_idx;
  return sio_irq_seq;
}

// ---------------------------------------------------------------- card hand-off

void sio_diag_handoff_arm() { s_card_handoff_armed = 1; }

void sio_diag_handoff(uint8_t kind, uint8_t byte, uint32_t ctrl, uint32_t stat, uint32_t card_state) {
  // Nothing but sio_diag_reset disarms the watch, so after the first trigger every later event is
  // kept.
  if (!s_card_handoff_armed) return;
  SioCardHandoff& h = s_card_handoff[s_card_handoff_idx];
  h.kind = kind;
  h.byte = byte;
  h.imask = uint16_t(i_mask & 0x7FF);
  h.pc = g_debug_last_store_pc;
  h.func = sio_diag_func();
  h.ctrl = ctrl;
  h.stat = stat;
  h.card_state = card_state;
  h.cyc = psx_get_cycle_count();
  s_card_handoff_idx = (s_card_handoff_idx + 1) & (SIO_CARD_HANDOFF_CAP - 1);
  ++s_card_handoff_count;
}

// The count runs on past the capacity: after 300 events it is 300 and the index is 44, where the
// oldest of the 256 kept entries lies.
const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count) {
  if (index) *index = s_card_handoff_idx;
  if (count) *count = s_card_handoff_count;
  return s_card_handoff;
}

uint32_t sio_card_handoff_cap() { return SIO_CARD_HANDOFF_CAP; }
int sio_card_handoff_armed() { return s_card_handoff_armed; }

// ---------------------------------------------------------------- card transactions

void sio_diag_txn_begin(uint8_t slot, uint32_t byte_seq) {
  // Beginning over an open record discards it without a ring entry, and its number is used again,
  // because the sequence advances only on close.
  std::memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
  sio_txn_cur.txn_seq = sio_txn_seq;
  sio_txn_cur.start_byte_seq = sio_txn_cur.end_byte_seq = byte_seq;
  sio_txn_cur.start_func = sio_txn_cur.end_func = sio_diag_func();
  sio_txn_cur.slot = slot;
  // Sector 0 would look like a real one, so 0xFFFF marks that none is known yet.
  sio_txn_cur.sector = 0xFFFF;
  sio_txn_open = 1;
}

bool sio_diag_txn_is_open() { return sio_txn_open != 0; }

void sio_diag_txn_close(uint8_t reason, uint32_t terminal_state, uint32_t byte_seq) {
  if (!sio_txn_open) return;
  SioCardTxn& t = sio_txn_cur;
  t.end_reason = reason;
  t.terminal_state = uint8_t(terminal_state);
  t.end_byte_seq = byte_seq;
  t.end_func = sio_diag_func();
  sio_txn_buf[sio_txn_idx] = t;
  sio_txn_idx = (sio_txn_idx + 1) & (SIO_TXN_CAP - 1);
  ++sio_txn_seq;
  // Only the flag changes. The record's contents stay, and the test below still reads them through
  // t.
  sio_txn_open = 0;
  // A read given up after its command (81 52 00, then deselection) is the
  // pattern of a driver that lost the card's interrupt: start watching.
  if (reason == SIO_TXN_ABORT_OTHER && t.bytes == 3 && t.tx[0] == 0x81 && t.tx[1] == 0x52) {
    // Arming has to come first, or the event on the next line would be dropped.
    sio_diag_handoff_arm();
    sio_diag_handoff(SIO_HANDOFF_PROBE_ABORT, 0x52, sio_peek_ctrl(), sio_peek_stat(), terminal_state);
  }
}

void sio_diag_txn_byte(uint8_t tx, uint8_t rx, uint32_t pre, uint32_t post, uint8_t cmd, uint16_t sector,
                       bool address_ack, uint32_t byte_seq) {
  if (!sio_txn_open) return;
  SioCardTxn& t = sio_txn_cur;
  t.end_byte_seq = byte_seq;
  if (address_ack) ++t.acks;
  if (!t.cmd && pre >= 1) t.cmd = cmd;
  // Rewritten on each byte in this range, so the record ends with the last value the port passed.
  if (pre >= 5 && pre <= 18) t.sector = sector;
  // State 12 falling to 0 is a success, 1 to 0 a refused command, 7 to 0 another abort. The
  // closing byte is left out of tx, rx and the byte count, though its acknowledge has been counted
  // above. A byte that stays at state 0 closes nothing.
  if (pre != 0 && post == 0) {
    const uint8_t reason = (pre == 12 || pre == 18 || pre == 22) ? SIO_TXN_SUCCESS
                           : pre == 1                          ? SIO_TXN_ABORT_BAD_CMD
                                                               : SIO_TXN_ABORT_OTHER;
    sio_diag_txn_close(reason, pre, byte_seq);
    return;
  }
  // Bytes past 256 are counted but not stored, so readers must limit the count to the array size.
  // The count stops at 0xFFFF, since a wrap to 0 would overwrite the first bytes.
  if (t.bytes < SIO_TXN_BYTES) {
    t.tx[t.bytes] = tx;
    t.rx[t.bytes] = rx;
  }
  if (t.bytes < 0xFFFF) ++t.bytes;
}

uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open) {
  if (buffer) *buffer = sio_txn_buf;
  if (index) *index = sio_txn_idx;
  if (open) *open = sio_txn_open;
  return sio_txn_seq;
}

// Points at the working record itself, which changes with each byte and is cleared by the next
// begin.
const SioCardTxn* sio_get_card_txn_live() { return sio_txn_open ? &sio_txn_cur : nullptr; }

// ---------------------------------------------------------------- audits

void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_pre, uint16_t stat_post, int acked,
                               uint32_t countdown) {
  // Any device other than 1 or 2 counts as none.
  SioArmAudit& a = device == 2 ? s_card_arm_audit_card : device == 1 ? s_card_arm_audit_pad : s_card_arm_audit_none;
  ++a.tx_total;
  // Each call lands in exactly one of three counts, which together add up to tx_total. An
  // acknowledged byte with control bit 0x1000 clear goes to no_ackirqen.
  if (acked && (ctrl & 0x1000))
    ++a.armed;
  else if (!acked)
    ++a.no_ack;
  else
    ++a.no_ackirqen;
  a.ctrl_last = ctrl;
  a.stat_pre_last = stat_pre;
  a.stat_post_last = stat_post;
  a.countdown_after = countdown;
}

void sio_get_card_arm_audit(uint32_t out[21]) {
  if (!out) return;
  const SioArmAudit* all[3] = {&s_card_arm_audit_card, &s_card_arm_audit_pad, &s_card_arm_audit_none};
  for (int i = 0; i < 3; ++i) {
    const SioArmAudit& a = *all[i];
    // Card fills 0 to 6, pad 7 to 13, none 14 to 20. The countdown is left out.
    uint32_t* o = out + 7 * i;
    o[0] = a.tx_total, o[1] = a.armed, o[2] = a.no_ack, o[3] = a.no_ackirqen;
    o[4] = a.ctrl_last, o[5] = a.stat_pre_last, o[6] = a.stat_post_last;
  }
}

uint32_t sio_get_card_arm_countdown_after() { return s_card_arm_audit_card.countdown_after; }

void sio_get_burst_stats(SioBurstStats* out) {
  if (out) std::memset(out, 0, sizeof *out);
}

// ---------------------------------------------------------------- reset

void sio_diag_reset() {
  // An open transaction is dropped here, not closed, and the recording flag keeps its setting.
  diag_ring_release(sio_trace_buf);
  diag_ring_release(sio_irq_buf);
  diag_ring_release(sio_txn_buf);
  sio_trace_idx = sio_irq_idx = sio_irq_seq = sio_txn_idx = sio_txn_seq = 0;
  std::memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
  sio_txn_open = 0;
  std::memset(s_card_handoff, 0, sizeof s_card_handoff);
  s_card_handoff_idx = s_card_handoff_count = 0;
  s_card_handoff_armed = 0;
  s_card_arm_audit_card = s_card_arm_audit_pad = s_card_arm_audit_none = SioArmAudit{};
}

void sio_diag_set_recording(int on) { g_sio_diag_recording = on != 0; }
