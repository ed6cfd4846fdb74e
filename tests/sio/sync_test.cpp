// Synchronous pad mode (switched on by the environment before the port's
// first use, so it runs in its own program).
#include "tests/sio/sio_fixture.h"

#include <cstdlib>

#include "runtime/input/sio_diag.h"

using namespace siotest;

TEST(PadSyncMode, PadByteAnsweredAtWriteAcknowledgeLater) {
  setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  g_cycles = 0;
  g_irq7_count = 0;
  sio_init();
  sio_connect_pad(0);
  sio_write(SIO_REG_CTRL, 0x1003);
  sio_write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(sio_get_seq(), 1u) << "exchanged at the write";
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_EQ(sio_peek_stat() & 0x85, 0) << "bits 0, 2 and 7 wait for the acknowledge";
  EXPECT_EQ(sio_cycles_to_irq(0xFF), SIO_BYTE_CYCLES + SIO_ACK_DELAY);
  advance(SIO_BYTE_CYCLES + SIO_ACK_DELAY - 1);
  EXPECT_EQ(g_irq7_count, 0);
  advance(1);
  EXPECT_EQ(g_irq7_count, 1);
  sio_write(SIO_REG_DATA, 0x42);
  EXPECT_EQ(sio_peek_rx_data(), 0x41);
  // Card bytes keep the normal timing.
  sio_write(SIO_REG_CTRL, 0);
  sio_write(SIO_REG_CTRL, 0x1003);
  sio_write(SIO_REG_DATA, 0x81);
  EXPECT_EQ(sio_get_seq(), 2u);
  advance(SIO_BYTE_CYCLES);
  EXPECT_EQ(sio_get_seq(), 3u);
}

// The acknowledge audits count each synchronous exchange by the device
// active after it: acknowledged with the interrupt enabled (bit 12), or not.
TEST(PadSyncMode, AcknowledgeAuditsPerDevice) {
  setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  sio_init();
  sio_diag_reset();
  sio_connect_pad(0);
  sio_write(SIO_REG_CTRL, 0x1003);
  sio_write(SIO_REG_DATA, 0x01);
  sio_write(SIO_REG_DATA, 0x42);
  sio_write(SIO_REG_CTRL, 0x0003);
  sio_write(SIO_REG_DATA, 0x00);
  uint32_t audit[21];
  sio_get_card_arm_audit(audit);
  EXPECT_EQ(audit[7], 3u) << "pad tx_total";
  EXPECT_EQ(audit[8], 2u) << "pad armed";
  EXPECT_EQ(audit[9], 0u) << "pad no_ack";
  EXPECT_EQ(audit[10], 1u) << "pad no_ackirqen";
  EXPECT_EQ(audit[11], 0x0003u) << "pad ctrl_last";
  EXPECT_EQ(audit[0], 0u) << "nothing on the card's";
  sio_write(SIO_REG_CTRL, 0);
}
