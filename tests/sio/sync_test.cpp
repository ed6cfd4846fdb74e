// Synchronous pad mode (switched on by the environment before the port's
// first use, so it runs in its own program).
#include "tests/sio/sio_fixture.h"

#include <cstdlib>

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
