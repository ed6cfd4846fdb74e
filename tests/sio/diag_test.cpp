// The serial port's diagnostic records against whole card transactions
// through the registers: the transaction ring and its end reasons, the byte
// trace, the interrupt ring, the hand-off recorder and the plain getters.
#include "tests/sio/sio_fixture.h"

#include <cstring>

#include "runtime/input/sio_diag.h"

using namespace siotest;

namespace {

// Runs the card fixture with the diagnostic records emptied and recording on, so ring positions
// and transaction counts start at zero in each test. The running byte number is not assumed to be
// zero: tests read it first and compare against that baseline.
class SioDiag : public SioCardTest {
 protected:
  void SetUp() override {
    SioCardTest::SetUp();
    // Comes after the base set-up, so whatever that set-up recorded is discarded too.
    sio_diag_reset();
    sio_diag_set_recording(1);
  }
  // The newest closed transaction.
  static const SioCardTxn& last_txn() {
    const SioCardTxn* ring = nullptr;
    uint32_t index = 0;
    sio_get_card_txns(&ring, &index, nullptr);
    // The index is the next position to fill, so the newest entry lies one before it. The mask
    // wraps that step and relies on a power-of-two capacity. Call this only after a transaction
    // has closed; with index 0 it would return the last, unfilled slot.
    return ring[(index - 1) & (SIO_TXN_CAP - 1)];
  }
  // The return value alone is the count of closed transactions; the out pointers may all be null.
  static uint32_t closed() { return sio_get_card_txns(nullptr, nullptr, nullptr); }
};

TEST_F(SioDiag, CompleteReadIsOneTransactionWithItsBytes) {
  const uint32_t seq0 = sio_get_seq();
  auto r = card_read(0, 0x0123);
  ASSERT_EQ(closed(), 1u);
  const SioCardTxn& t = last_txn();
  EXPECT_EQ(t.bytes, 139) << "every byte but the closing one";
  EXPECT_EQ(t.cmd, 0x52);
  EXPECT_EQ(t.sector, 0x0123);
  EXPECT_EQ(t.end_reason, SIO_TXN_SUCCESS);
  EXPECT_EQ(t.terminal_state, 12);
  EXPECT_EQ(t.slot, 0);
  EXPECT_EQ(t.acks, 1) << "the address acknowledge of 0x81";
  EXPECT_EQ(t.txn_seq, 0u);
  EXPECT_EQ(t.start_byte_seq, seq0);
  // The closing byte is the 140th of the read, so its number is seq0 + 139. It marks the end of
  // the record but is not stored among the 139 bytes.
  EXPECT_EQ(t.end_byte_seq, seq0 + 139);
  EXPECT_EQ(t.tx[0], 0x81);
  EXPECT_EQ(t.tx[1], 'R');
  for (int i = 0; i < 139; ++i) ASSERT_EQ(t.rx[i], r[i].rx) << "byte " << i;
  // Starts at 1 so that the 0 below proves the getter wrote it.
  int open = 1;
  sio_get_card_txns(nullptr, nullptr, &open);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(sio_get_card_txn_live(), nullptr);

  // The byte trace: one entry per routed byte, with the card states.
  const SioTraceEntry* trace = nullptr;
  uint32_t ti = 0;
  // The return value is the running byte number, while ti is the ring position counted from the
  // reset. They agree only when seq0 is 0.
  EXPECT_EQ(sio_get_trace(&trace, &ti), seq0 + 140);
  ASSERT_EQ(ti, 140u);
  EXPECT_EQ(trace[0].seq, seq0);
  EXPECT_EQ(trace[0].tx, 0x81);
  EXPECT_EQ(trace[0].mc_pre, 0);
  EXPECT_EQ(trace[0].mc_post, 1);
  EXPECT_EQ(trace[0].dev_pre, 0);
  EXPECT_EQ(trace[0].dev_post, 2);
  EXPECT_EQ(trace[0].ctrl, ctrl_for(0));
  EXPECT_EQ(trace[139].mc_pre, 12);
  EXPECT_EQ(trace[139].mc_post, 0);
  EXPECT_EQ(trace[139].rx, 'G');

  // Every acknowledged byte raised interrupt 7 once: a card entry, bit 7 set after.
  const SioIrqEntry* irq = nullptr;
  uint32_t ii = 0;
  // 140 bytes were sent and the closing one is not acknowledged, which leaves 139 entries. Their
  // own seq starts at 0 after the reset, unlike byte_seq.
  ASSERT_EQ(sio_get_irq_ring(&irq, &ii), 139u);
  for (uint32_t i = 0; i < 139; ++i) {
    ASSERT_EQ(irq[i].seq, i);
    EXPECT_EQ(irq[i].src, 1);
    EXPECT_EQ(irq[i].byte_seq, seq0 + i);
    EXPECT_EQ(irq[i].delay, SIO_ACK_DELAY);
    EXPECT_TRUE(irq[i].i_stat_after & 0x80) << i;
  }
  EXPECT_EQ(irq[0].mc_state, 1u);
}

TEST_F(SioDiag, ClosingReasonsByHowTheTransactionEnds) {
  uint8_t data[128] = {};
  card_write(0, 7, data);
  EXPECT_EQ(last_txn().cmd, 0x57);
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_SUCCESS);
  EXPECT_EQ(last_txn().terminal_state, 18);
  EXPECT_EQ(last_txn().sector, 7);
  // A write is 138 bytes on the wire; as with the read, the closing byte is left out.
  EXPECT_EQ(last_txn().bytes, 137);

  card_get_id(0);
  EXPECT_EQ(last_txn().cmd, 0x53);
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_SUCCESS);
  EXPECT_EQ(last_txn().terminal_state, 22);
  EXPECT_EQ(last_txn().sector, 0xFFFF) << "get-ID never passes state 5";

  transaction(0, {0x81, 'X', 0});
  EXPECT_EQ(last_txn().cmd, 'X');
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_BAD_CMD);
  EXPECT_EQ(last_txn().terminal_state, 1);
  // The refused command is kept in cmd but not counted, so only the address byte remains.
  EXPECT_EQ(last_txn().bytes, 1);

  transaction(0, {0x81, 'R', 0, 0, 0, 3, 0, 0});
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_OTHER) << "deselected in the middle";
  EXPECT_EQ(last_txn().terminal_state, 8);
  EXPECT_EQ(last_txn().sector, 3);

  // A reset in the middle of a write: reason 3, and counted as an abort.
  const uint32_t aborts = sio_get_mc_abort_count();
  select(0);
  for (uint8_t b : std::vector<uint8_t>{0x81, 'W', 0, 0, 0, 9, 1, 2}) xfer(b);
  // The live record has to be checked before the reset below, which closes it.
  ASSERT_NE(sio_get_card_txn_live(), nullptr);
  EXPECT_EQ(sio_get_card_txn_live()->bytes, 8);
  sio_write(SIO_REG_CTRL, 0x40);
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_RESET);
  EXPECT_EQ(last_txn().terminal_state, 14);
  EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
  EXPECT_EQ(sio_get_mc_abort_state(), 14u);
  EXPECT_EQ(sio_get_mc_abort_ctrl(), 0x40u);
  // Write, get ID, unknown command, cut read and reset write: five closed so far.
  EXPECT_EQ(closed(), 5u);

  transaction(1, {0x81, 'S', 0});
  EXPECT_EQ(last_txn().slot, 1);
  EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_OTHER);
  EXPECT_EQ(last_txn().terminal_state, 3);
}

TEST_F(SioDiag, HandoffRecorderArmsOnACutReadAndWatchesTheMask) {
  // The arguments are the old and new mask. Bit 7 does change here, so only the unarmed state
  // keeps the count at zero.
  sio_card_handoff_on_imask(0, 0x80);
  uint32_t index = 0, count = 0;
  sio_get_card_handoff(&index, &count);
  EXPECT_EQ(count, 0u) << "nothing is recorded before it arms";
  EXPECT_EQ(sio_card_handoff_armed(), 0);
  EXPECT_EQ(sio_card_handoff_cap(), 256u);

  transaction(0, {0x81, 0x52, 0x00});
  EXPECT_EQ(sio_card_handoff_armed(), 1);
  const SioCardHandoff* h = sio_get_card_handoff(&index, &count);
  // tx 81, card ack, tx 52, card ack, card ack, probe_abort.
  ASSERT_EQ(count, 6u);
  // The third byte sent, 0x00, has no TX entry of its own and shows only as the acknowledge at
  // h[4]. The abort entry repeats the command byte 0x52, not the last byte sent.
  EXPECT_EQ(h[0].kind, SIO_HANDOFF_TX);
  EXPECT_EQ(h[0].byte, 0x81);
  EXPECT_EQ(h[1].kind, SIO_HANDOFF_CARD_ACK);
  EXPECT_EQ(h[2].kind, SIO_HANDOFF_TX);
  EXPECT_EQ(h[2].byte, 0x52);
  EXPECT_EQ(h[5].kind, SIO_HANDOFF_PROBE_ABORT);
  EXPECT_EQ(h[5].byte, 0x52);
  EXPECT_EQ(h[5].card_state, 3u);

  // Bit 7 goes on, stays on while bit 0 changes, then goes off: two entries on top of the six.
  sio_card_handoff_on_imask(0x004, 0x084);
  sio_card_handoff_on_imask(0x084, 0x085);
  sio_card_handoff_on_imask(0x085, 0x001);
  h = sio_get_card_handoff(&index, &count);
  ASSERT_EQ(count, 8u) << "only changes of bit 7";
  EXPECT_EQ(h[6].kind, SIO_HANDOFF_B7_SET);
  EXPECT_EQ(h[7].kind, SIO_HANDOFF_B7_CLEAR);
  EXPECT_EQ(index, 8u);
}

TEST_F(SioDiag, GettersAndTheRecordingSwitch) {
  SioBurstStats burst;
  // Filled with a non-zero pattern so that the zeros below must come from the getter.
  std::memset(&burst, 0xAB, sizeof burst);
  sio_get_burst_stats(&burst);
  for (uint64_t v : burst.value) EXPECT_EQ(v, 0u);

  uint64_t pace[16], before[16];
  sio_get_pace_state(before);  // the pacing counters run for the whole process
  select(0);
  // No cycles pass between the three writes, so the first is still shifting with its full byte
  // time left when the others arrive.
  sio_write(SIO_REG_DATA, 0x01);
  sio_write(SIO_REG_DATA, 0x42);  // buffered behind the first
  sio_write(SIO_REG_DATA, 0x00);  // dropped: the port is busy
  sio_get_pace_state(pace);
  EXPECT_EQ(pace[0], 1u);
  EXPECT_EQ(pace[1], 64u);
  EXPECT_EQ(pace[2], 1u) << "shift active";
  EXPECT_EQ(pace[3], SIO_BYTE_CYCLES);
  EXPECT_EQ(pace[4], 1u) << "a byte waits";
  EXPECT_EQ(pace[7], 2u) << "the pad owns the selection";
  EXPECT_EQ(pace[9] - before[9], 1u) << "writes buffered";
  EXPECT_EQ(pace[10] - before[10], 1u) << "writes dropped";
  // One byte time finishes the first byte and moves the buffered one into the shifter.
  advance(SIO_BYTE_CYCLES);
  sio_get_pace_state(pace);
  EXPECT_EQ(pace[12] - before[12], 1u) << "promoted";
  EXPECT_EQ(sio_get_last_ctrl_on_tx(), ctrl_for(0));

  int pending = -1, countdown = -1, card = -1;
  uint16_t stat = 0, ctrl = 0;
  sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(ctrl, ctrl_for(0));
  EXPECT_EQ(stat, sio_peek_stat());
  EXPECT_EQ(card, 0);
  // A caller may pass null for any of the outputs.
  sio_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr);
  deselect();

  sio_diag_set_recording(0);
  const uint32_t traced = sio_get_trace(nullptr, nullptr), seq = sio_get_seq(), reads = sio_get_mc_read_done();
  uint32_t ti_before = 0, ti_after = 0;
  sio_get_trace(nullptr, &ti_before);
  card_read(0, 1);
  sio_get_trace(nullptr, &ti_after);
  EXPECT_EQ(ti_after, ti_before) << "recording off: nothing traced";
  // Still zero since the reset, because the pad traffic above opens no card transaction.
  EXPECT_EQ(closed(), 0u);
  EXPECT_EQ(sio_get_seq(), seq + 140) << "the port itself runs on";
  EXPECT_EQ(traced, seq);
  EXPECT_EQ(sio_get_mc_read_done(), reads + 1);
  // The switch is global and not part of the fixture object, so it is turned back on rather than
  // left off for whatever runs next.
  sio_diag_set_recording(1);
}

}  // namespace
