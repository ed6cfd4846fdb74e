// End to end on a disc made at test time: the guest's register sequence
// (Setmode, Setloc, ReadN, wait for INT1, request data, read it by DMA
// channel 3 or by port) against the same disc as BIN/CUE and as CHD (our
// writer); the words must match the disc.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/cdrom/cdrom_fixture.h"

using namespace cdt;

namespace {

constexpr uint32_t kFirst = 16, kCount = 24;

// The guest side: returns the user data of kCount sectors from kFirst.
fixture::Bytes guest_reads(bool by_dma) {
  fixture::Bytes out;
  cdrom_write(0x1F801800, 0);
  cdrom_write(0x1F801802, 0x80);
  cdrom_write(0x1F801801, 0x0E);  // Setmode: double speed
  run_until_raise(100000);
  ack();
  cdrom_write(0x1F801802, 0x00);
  cdrom_write(0x1F801802, 0x02);
  cdrom_write(0x1F801802, 0x16);
  cdrom_write(0x1F801801, 0x02);  // Setloc 00:02:16
  run_until_raise(100000);
  ack();
  cdrom_write(0x1F801801, 0x06);  // ReadN
  EXPECT_EQ(run_until_raise(100000), 3);
  ack();
  while (out.size() < size_t(kCount) * 2048) {
    if (run_until_raise(2000000) != 1) {
      ADD_FAILURE() << "no INT1 after " << out.size() / 2048 << " sectors";
      break;
    }
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801803, 0x80);  // want data
    if (by_dma) {
      g_dma_active = true;
      const uint32_t words = cdrom_dma_sector_word_count();
      EXPECT_EQ(words, 512u);
      for (uint32_t i = 0; i < words; ++i) {
        EXPECT_TRUE(cdrom_dma_ready());
        uint32_t w = cdrom_dma_read();
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(w >> (8 * k)));
      }
      g_dma_active = false;
    } else {
      while (cdrom_read(0x1F801800) & 0x40) out.push_back(cdrom_read(0x1F801802));
    }
    cdrom_write(0x1F801803, 0x00);
  }
  cdrom_write(0x1F801801, 0x09);  // Pause
  return out;
}

void check_image(const std::string& path, const fixture::Bytes& cooked) {
  for (bool dma : {true, false}) {
    SCOPED_TRACE(dma ? "DMA" : "port");
    reset(path);
    ASSERT_EQ(cdrom_has_disc(), 1);
    const fixture::Bytes got = guest_reads(dma);
    ASSERT_EQ(got.size(), size_t(kCount) * 2048);
    for (uint32_t s = 0; s < kCount; ++s)
      ASSERT_EQ(0, std::memcmp(&got[s * 2048], &cooked[(kFirst + s) * 2048], 2048)) << "sector " << kFirst + s;
  }
}

}  // namespace

TEST(CdromEndToEnd, ReadNByDmaAndPortMatchesTheDiscAsCueAndChd) {
  fixture::TempDir dir;
  const fixture::Bytes cooked = data_sectors(100);
  fixture::Track t;
  t.sectors = fixture::to_raw_mode2(cooked, 0);
  const std::string cue = fixture::write_bin_cue(dir, "e2e", {t}).string();
  {
    SCOPED_TRACE("cue");
    check_image(cue, cooked);
  }
  const std::string chd = (dir / "e2e.chd").string();
  fixture::write_chd(chd, {t}, fixture::ChdOptions{});
  {
    SCOPED_TRACE("chd");
    check_image(chd, cooked);
  }
}
