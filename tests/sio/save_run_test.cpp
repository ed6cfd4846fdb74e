// A save block written the way the BIOS card driver does it, byte by byte
// through the port registers with status polling, then read back by a second
// run of the program from the card file alone.
#include "tests/sio/sio_fixture.h"

#include <cstring>

using namespace siotest;

namespace {

using SaveAcrossRuns = SioCardTest;

// Polls the status register like the driver: a short busy wait between reads.
bool wait_status(uint16_t bit, int max_polls) {
  for (int i = 0; i < max_polls; ++i) {
    if (sio_read(SIO_REG_STAT) & bit) return true;
    advance(32);
  }
  return false;
}

// Sends one byte; returns the answer, or -1 when the card stopped
// acknowledging before the last byte.
int bios_exchange(uint8_t byte, bool expect_ack) {
  sio_write(SIO_REG_DATA, byte);
  if (!wait_status(0x02, 100)) return -1;
  int rx = int(sio_read(SIO_REG_DATA));
  if (expect_ack) {
    if (!wait_status(0x80, 20)) return -1;
    sio_write(SIO_REG_CTRL, uint16_t(ctrl_for(0) | 0x10));
  }
  return rx;
}

// One sector write transaction; returns the end status.
int bios_write_sector(uint16_t sector, const uint8_t* data) {
  sio_write(SIO_REG_CTRL, ctrl_for(0));
  uint8_t sum = uint8_t(sector >> 8) ^ uint8_t(sector);
  std::vector<uint8_t> tx = {0x81, 'W', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
  for (int i = 0; i < 128; ++i) tx.push_back(data[i]), sum ^= data[i];
  tx.push_back(sum);
  tx.insert(tx.end(), {0, 0, 0});
  int rx = 0;
  for (size_t i = 0; i < tx.size(); ++i)
    if ((rx = bios_exchange(tx[i], i + 1 < tx.size())) < 0) break;
  sio_write(SIO_REG_CTRL, 0);
  advance(2000);  // the driver's gap between sectors
  return rx;
}

bool bios_read_sector(uint16_t sector, uint8_t* out) {
  sio_write(SIO_REG_CTRL, ctrl_for(0));
  std::vector<uint8_t> rx;
  const size_t n = 140;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = i == 4 ? uint8_t(sector >> 8) : i == 5 ? uint8_t(sector) : 0;
    int r = bios_exchange(i == 0 ? 0x81 : i == 1 ? 'R' : b, i + 1 < n);
    if (r < 0) break;
    rx.push_back(uint8_t(r));
  }
  sio_write(SIO_REG_CTRL, 0);
  if (rx.size() != n || rx[139] != 'G') return false;
  uint8_t sum = uint8_t(sector >> 8) ^ uint8_t(sector);
  for (int i = 0; i < 128; ++i) sum ^= rx[10 + i];
  if (sum != rx[138]) return false;
  std::memcpy(out, &rx[10], 128);
  return true;
}

// Directory frame 1 (block 1 in use, one block, a file name) and the 64
// frames of block 1.
std::vector<std::vector<uint8_t>> save_block() {
  std::vector<std::vector<uint8_t>> frames(65, std::vector<uint8_t>(128, 0));
  auto& d = frames[0];
  d[0] = 0x51;
  d[4] = 0x00;
  d[5] = 0x20;  // 8192 bytes
  d[8] = d[9] = 0xFF;
  std::memcpy(&d[10], "BESLES-99999KELVANE", 19);
  for (int i = 0; i < 127; ++i) d[127] ^= d[i];
  for (int f = 1; f <= 64; ++f)
    for (int i = 0; i < 128; ++i) frames[f][i] = uint8_t(f * 37 + i * 11);
  frames[1][0] = 'S';
  frames[1][1] = 'C';
  return frames;
}

}  // namespace

TEST_F(SaveAcrossRuns, SaveBlockWrittenInOneRunIsReadInTheNext) {
  struct Case {
    const char* how_the_run_ends;
    bool exit_flush;  // orderly exit runs the registered flush
  };
  for (Case c : {Case{"orderly exit", true}, Case{"killed after a few quiet frames", false}}) {
    SioCardTest::SetUp();
    auto frames = save_block();
    // First run: the game saves.
    for (int f = 0; f <= 64; ++f) {
      uint16_t sector = f == 0 ? 1 : uint16_t(64 + f - 1);
      ASSERT_EQ(bios_write_sector(sector, frames[f].data()), 'G') << c.how_the_run_ends << ": sector " << sector;
      if (f % 3 == 0) memcard_service_frame();  // about one vblank per three sectors
    }
    for (int frame = 0; frame < 3; ++frame) {
      advance(564480);
      memcard_service_frame();
    }
    if (c.exit_flush) memcard_flush_all();

    // Second run: power on, load the card files again, read the save.
    sio_init();
    memcard_init_slots(dir.c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 1);
    uint8_t got[128];
    for (int f = 0; f <= 64; ++f) {
      uint16_t sector = f == 0 ? 1 : uint16_t(64 + f - 1);
      ASSERT_TRUE(bios_read_sector(sector, got)) << c.how_the_run_ends << ": sector " << sector;
      EXPECT_EQ(std::memcmp(got, frames[f].data(), 128), 0) << c.how_the_run_ends << ": sector " << sector;
    }
    MemcardSummary s;
    memcard_summary_path(path("card1.mcd").c_str(), &s);
    EXPECT_EQ(s.used, 1) << c.how_the_run_ends;
    EXPECT_EQ(s.used_flags[0], 1) << c.how_the_run_ends;
    TearDown();
  }
}
