// The serial port's diagnostic records: a trace of every byte routed, a ring
// of the port's interrupts, a ring of whole memory-card transactions with
// their bytes, a small ring of card hand-off events around the interrupt
// mask, acknowledge audits of the synchronous pad mode, and counters. They
// exist to find out why a card access stalls or loses its interrupt; the
// emulation never reads them and save states do not carry them. The rings
// are static arrays (about 100 MiB at full size) in the diagnostics' ring
// scheme: nothing allocates, and a page costs memory only once written.
// Written and read on the main thread; the freeze dump reads the counters
// as plain values and tolerates torn reads.
#pragma once
#include <cstdint>

// The always-on rings hold about what their readers look at (the last
// minute or so of a game's serial traffic), so that a long run's memory
// stops growing once they are full instead of filling for an hour.
enum : uint32_t {
  SIO_TRACE_CAP = 1u << 17,
  SIO_IRQ_RING_CAP = 1u << 15,
  SIO_TXN_CAP = 1u << 16,
  SIO_TXN_BYTES = 256,
  SIO_CARD_HANDOFF_CAP = 256,
};

struct SioTraceEntry {
  uint32_t seq;
  uint8_t tx, rx;
  uint8_t mc_pre, mc_post;    // card protocol state around the byte
  uint8_t dev_pre, dev_post;  // active device: 0 none, 1 pad, 2 card
  uint16_t ctrl;
  uint32_t func;    // guest function being executed
  uint8_t abort;    // the card abort counter advanced during this byte
  uint8_t irq_cd;   // legacy interrupt countdown, limited to 255
  uint8_t in_exc;   // the guest is in an exception handler
  uint8_t ctr;      // guest RAM byte at 0x7514 (a counter of the game's)
  uint32_t sr;      // guest status register
  uint8_t slot0, slot1;  // saved card state of each slot
};
static_assert(sizeof(SioTraceEntry) == 28, "byte trace entry");

struct SioIrqEntry {
  uint32_t seq, byte_seq;
  uint32_t i_stat_before, i_stat_after;
  uint32_t mc_state, active_device, ctrl, func, counter_7514;
  uint8_t src;  // 1 card, 2 pad
  uint8_t slot, delay;
};
static_assert(sizeof(SioIrqEntry) == 40, "interrupt ring entry");

enum : uint8_t {
  SIO_TXN_SUCCESS = 1, SIO_TXN_ABORT_RESELECT, SIO_TXN_ABORT_RESET, SIO_TXN_ABORT_SLOT, SIO_TXN_ABORT_BAD_CMD,
  SIO_TXN_ABORT_OTHER,
};

struct SioCardTxn {
  uint32_t txn_seq;         // closed count when opened
  uint32_t start_byte_seq, end_byte_seq;
  uint32_t start_func, end_func;
  uint8_t slot;
  uint8_t cmd;              // first non-zero command
  uint16_t sector;          // once the card passed state 5, else 0xFFFF
  uint16_t acks;            // bytes during which the card acknowledged its address
  uint8_t terminal_state;   // card state before the closing byte (1: refused command)
  uint8_t end_reason;       // SIO_TXN_*
  uint16_t bytes;           // bytes exchanged before the closing one
  uint8_t tx[SIO_TXN_BYTES], rx[SIO_TXN_BYTES];
};
static_assert(sizeof(SioCardTxn) == 544, "card transaction record");

enum : uint8_t {
  SIO_HANDOFF_PROBE_ABORT = 1, SIO_HANDOFF_B7_SET, SIO_HANDOFF_B7_CLEAR, SIO_HANDOFF_TX, SIO_HANDOFF_CARD_ACK,
};

struct SioCardHandoff {
  uint8_t kind, byte;
  uint16_t imask;  // interrupt mask, 11 bits
  uint32_t pc;     // guest PC of the last store
  uint32_t func, ctrl, stat, card_state;
  uint64_t cyc;    // guest cycle count
};

struct SioArmAudit {
  uint32_t tx_total, armed, no_ack, no_ackirqen;
  uint16_t ctrl_last, stat_pre_last, stat_post_last;
  uint32_t countdown_after;
};

struct SioBurstStats {
  uint64_t value[10];
};
static_assert(sizeof(SioBurstStats) == 80, "burst statistics record");

// Rings: the total ever written; the ring and its write index through the
// pointers (each may be null).
uint32_t sio_get_trace(const SioTraceEntry** buffer, uint32_t* index);
uint32_t sio_get_irq_ring(const SioIrqEntry** buffer, uint32_t* index);
uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open);
const SioCardTxn* sio_get_card_txn_live();  // the open record, or null
const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();
// The three audits (card, pad, none) as 21 values: tx_total, armed, no_ack,
// no_ackirqen, ctrl_last, stat_pre_last, stat_post_last each.
void sio_get_card_arm_audit(uint32_t out[21]);
uint32_t sio_get_card_arm_countdown_after();
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_pre, uint16_t stat_post, int armed,
                               uint32_t countdown);

// Counters (the rest are in sio.h).
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_last_ctrl_on_tx();
uint16_t sio_peek_ack_visible_reads();
void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
// model 1 (cycle paced), quantum 64, shift active, shift remaining, byte
// waiting, acknowledge pending, acknowledge remaining, owner, byte index,
// writes buffered, writes dropped busy, 0, promotions, promotions during a
// card selection, pad bytes during card data, 0.
void sio_get_pace_state(uint64_t out[16]);
// Burst statistics are not kept: the record comes back all zero.
void sio_get_burst_stats(SioBurstStats* out);
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();

// Empties the rings and audits (their pages go back to the system); the
// port's byte sequence and counters stay. Tests, benches, the debug server.
void sio_diag_reset();
// Test seam: recording into the rings off or on (on at start).
void sio_diag_set_recording(int on);

// ---- written by the port (sio.cpp) ----
extern bool g_sio_diag_recording;
// The next ring slot, stamped with the guest's context (and the interrupt's
// sequence number); the port fills in the rest in place.
SioTraceEntry* sio_diag_trace_slot();
SioIrqEntry* sio_diag_irq_slot();
void sio_diag_txn_begin(uint8_t slot, uint32_t byte_seq);
bool sio_diag_txn_is_open();
// One card byte: `pre` is the card state the byte found; a byte that brings
// a running transaction back to state 0 closes the record instead of joining it.
void sio_diag_txn_byte(uint8_t tx, uint8_t rx, uint32_t pre, uint32_t post, uint8_t cmd, uint16_t sector,
                       bool address_ack, uint32_t byte_seq);
void sio_diag_txn_close(uint8_t reason, uint32_t terminal_state, uint32_t byte_seq);
void sio_diag_handoff(uint8_t kind, uint8_t byte, uint32_t ctrl, uint32_t stat, uint32_t card_state);
void sio_diag_handoff_arm();
// Guest context of a record: function, RAM byte 0x7514, exception flag, SR.
uint32_t sio_diag_func();
uint8_t sio_diag_counter_7514();
