// Port registers and byte timing: when the answer, the acknowledge and
// interrupt 7 become visible, in guest cycles.
#include "tests/sio/sio_fixture.h"

using namespace siotest;

namespace {
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cycles = 0;
    g_irq7_count = 0;
    sio_init();
    sio_connect_pad(0);
  }
  static uint16_t stat() { return sio_peek_stat(); }
};
}  // namespace

TEST_F(PortTest, ByteExchangeThenAcknowledgeAndInterrupt) {
  struct Case {
    bool irq_enable;
    bool pad;
  };
  for (Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    SetUp();
    if (!c.pad) sio_set_pad_connected(0, 0);
    sio_write(SIO_REG_CTRL, c.irq_enable ? 0x1003 : 0x0003);
    sio_write(SIO_REG_DATA, 0x01);
    EXPECT_EQ(stat() & 0x5, 0) << "bits 0 and 2 clear while shifting";
    EXPECT_EQ(g_sio_timing_active, 1u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), SIO_BYTE_CYCLES);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu) << "interrupt line 7 masked";
    advance(SIO_BYTE_CYCLES - 1);
    EXPECT_EQ(stat() & 0x7, 0);
    advance(1);
    EXPECT_EQ(stat() & 0x7, 0x7);
    EXPECT_EQ(sio_read(SIO_REG_DATA), 0xFFu);
    EXPECT_EQ(stat() & 0x2, 0) << "reading the data register clears bit 1";
    if (!c.pad) {
      EXPECT_EQ(g_sio_timing_active, 0u) << "no acknowledge: the port goes quiet";
      advance(SIO_ACK_DELAY);
      EXPECT_EQ(stat() & 0x80, 0);
      EXPECT_EQ(g_irq7_count, 0);
      continue;
    }
    EXPECT_EQ(sio_cycles_to_irq(0xFF), SIO_ACK_DELAY);
    advance(SIO_ACK_DELAY - 1);
    EXPECT_EQ(stat() & 0x80, 0);
    advance(1);
    EXPECT_EQ(stat() & 0x80, 0x80);
    EXPECT_EQ(g_irq7_count, c.irq_enable ? 1 : 0);
    EXPECT_EQ(stat() & 0x200, c.irq_enable ? 0x200 : 0);
    EXPECT_EQ(g_sio_timing_active, 0u);
    // Bit 7 is seen by exactly two status reads.
    EXPECT_TRUE(sio_read(SIO_REG_STAT) & 0x80);
    EXPECT_TRUE(sio_read(SIO_REG_STAT) & 0x80);
    EXPECT_FALSE(sio_read(SIO_REG_STAT) & 0x80);
    // Control bit 4 clears the interrupt bit.
    sio_write(SIO_REG_CTRL, 0x1013);
    EXPECT_EQ(stat() & 0x280, 0);
  }
}

TEST_F(PortTest, WaitingByteFollowsAndThirdIsLost) {
  uint32_t seq0 = sio_get_seq();  // the byte counter runs for the whole program
  sio_write(SIO_REG_CTRL, 0x1003);
  sio_write(SIO_REG_DATA, 0x01);
  sio_write(SIO_REG_DATA, 0x42);
  sio_write(SIO_REG_DATA, 0x00);  // both busy: lost
  advance(SIO_BYTE_CYCLES);
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_EQ(stat() & 0x5, 0) << "the waiting byte starts shifting at once";
  advance(SIO_BYTE_CYCLES);
  EXPECT_EQ(sio_peek_rx_data(), 0x41);
  EXPECT_EQ(stat() & 0x7, 0x7);
  // Both pad bytes are acknowledged: the first one's interrupt came at 1258,
  // inside the second exchange; the second one's follows 170 cycles on.
  EXPECT_EQ(g_irq7_count, 1);
  advance(SIO_ACK_DELAY);
  EXPECT_EQ(g_irq7_count, 2);
  advance(100000);
  EXPECT_EQ(sio_get_seq() - seq0, 2u) << "the third byte never reached a device";
}

TEST_F(PortTest, TransmitDisableCancelsAndResetRestoresPowerOn) {
  uint32_t seq0 = sio_get_seq();
  sio_write(SIO_REG_CTRL, 0x1003);
  sio_write(SIO_REG_DATA, 0x01);
  advance(500);
  sio_write(SIO_REG_CTRL, 0x1002);  // transmit enable off
  EXPECT_EQ(stat() & 0x5, 0x5);
  EXPECT_EQ(g_sio_timing_active, 0u);
  advance(5000);
  sio_tick(0);
  EXPECT_EQ(sio_get_seq(), seq0) << "cancelled byte is never answered";
  EXPECT_EQ(g_irq7_count, 0);
  // Gated while disabled.
  uint32_t gated = sio_get_tx_gated();
  sio_write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(sio_get_tx_gated(), gated + 1);

  // Reset in the middle of a poll.
  sio_write(SIO_REG_CTRL, 0x1003);
  xfer(0x01);
  sio_write(SIO_REG_DATA, 0x42);
  sio_write(SIO_REG_MODE, 0x000D);
  sio_write(SIO_REG_BAUD, 0x0088);
  sio_write(SIO_REG_CTRL, 0x0040);
  EXPECT_EQ(sio_read(SIO_REG_CTRL), 0u);
  EXPECT_EQ(sio_read(SIO_REG_STAT), 0x0005u);
  EXPECT_EQ(sio_read(SIO_REG_MODE), 0u);
  EXPECT_EQ(sio_read(SIO_REG_BAUD), 0u);
  EXPECT_EQ(g_sio_timing_active, 0u);
  // The pad answers a new poll from the start.
  auto r = transaction(0, {0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(rx_of(r), (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

TEST_F(PortTest, RegisterMapAndTickWithoutBudget) {
  sio_write(SIO_REG_MODE, 0x5678);  // keeps bits 0-5 and 8
  sio_write(SIO_REG_BAUD, 0x0088);
  sio_write(SIO_REG_STAT, 0xFFFF);  // read only
  sio_write(0x1F801050, 0x1234);     // the second port's data: nothing attached
  sio_write(0x1F801058, 0x5678);     // its mode keeps 8 bits
  EXPECT_EQ(sio_read(SIO_REG_MODE), 0x0038u);
  EXPECT_EQ(sio_read(SIO_REG_BAUD), 0x0088u);
  EXPECT_EQ(sio_read(SIO_REG_STAT), 0x0005u);
  EXPECT_EQ(sio_read(0x1F801050), 0u);
  EXPECT_EQ(sio_read(0x1F801058), 0x0078u);
  EXPECT_EQ(sio_read(0x1F80105C), 0xC0C0u) << "bits 6-7 and 14-15 of the one after it read 1";
  EXPECT_EQ(sio_read(0xBF801048), 0x0038u) << "uncached alias reaches the same register";
  // sio_tick(0) fires only what is already due: here nothing.
  uint32_t seq0 = sio_get_seq();
  sio_write(SIO_REG_CTRL, 0x1003);
  sio_write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(sio_tick(0), 0);
  EXPECT_EQ(sio_get_seq(), seq0);
  EXPECT_EQ(sio_tick(SIO_BYTE_CYCLES + SIO_ACK_DELAY), 1);
  EXPECT_EQ(g_irq7_count, 1);
}
