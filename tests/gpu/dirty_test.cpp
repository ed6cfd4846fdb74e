// VRAM dirty rows.
#include "runtime/gpu/gpu_vram_dirty.h"

#include <cstdlib>

#include "tests/gpu/gpu_fixture.h"

namespace {

bool row_dirty(int r) { return (gpu_vram_dirty_mask()[r / 64] >> (r % 64)) & 1; }

class Dirty : public GpuTest {
 protected:
  void TearDown() override {
    gpu_vram_dirty_set_tracking(0);
    GpuTest::TearDown();
  }
};

TEST_F(Dirty, OffAnswersAllRowsDirty) {
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_mark_rows(3, 2);
  EXPECT_FALSE(row_dirty(3));
  EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
}

TEST_F(Dirty, MarksWrapAndLargeRangesMeanEverything) {
  gpu_vram_dirty_set_tracking(1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  EXPECT_EQ(gpu_vram_dirty_any(), 0);

  gpu_vram_dirty_mark_rows(510, 4);
  for (int r : {510, 511, 0, 1}) EXPECT_TRUE(row_dirty(r)) << r;
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
  gpu_vram_dirty_mark_rect(0, 100, 0, 5);  // empty: nothing
  gpu_vram_dirty_mark_row_impl(512 + 7);   // masked to row 7
  EXPECT_EQ(gpu_vram_dirty_row_count(), 5);

  gpu_vram_dirty_mark_rect(0, 0, 5, 512);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
}

// A rectangle marks exactly its rows, wrapping at 512, and its columns'
// bands on those rows only: runs that start or end on a row word's edge,
// span several words, or wrap.
TEST_F(Dirty, RectanglesMarkExactlyTheirRowsAndBands) {
  struct Case {
    int x, y, w, h;
    uint16_t bands;
  } cases[] = {
      {0, 0, 64, 64, 0x0001},      {70, 63, 10, 2, 0x0002},    {0, 64, 1024, 128, 0xFFFF},
      {960, 100, 128, 300, 0x8001}, {128, 500, 64, 20, 0x0004}, {5, 448, 1, 64, 0x0001},
      {512, 1, 600, 510, 0xFF03},   {0, 511, 1, 1, 0x0001},     {-64, 200, 128, 3, 0x8001},
  };
  gpu_vram_dirty_set_tracking(1);
  uint16_t bands[512];
  gpu_vram_dirty_bands_take(bands);  // switches band tracking on
  for (const Case& c : cases) {
    gpu_vram_dirty_clear();
    gpu_vram_dirty_bands_take(bands);
    gpu_vram_dirty_mark_rect(c.x, c.y, c.w, c.h);
    ASSERT_EQ(gpu_vram_dirty_bands_take(bands), 1);
    for (int r = 0; r < 512; ++r) {
      const bool in = ((r - c.y) % 512 + 512) % 512 < c.h;
      EXPECT_EQ(row_dirty(r), in) << c.y << "+" << c.h << " row " << r;
      EXPECT_EQ(bands[r], in ? c.bands : 0) << c.y << "+" << c.h << " row " << r;
    }
    EXPECT_EQ(gpu_vram_dirty_row_count(), c.h);
  }
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_rows(480, 40);  // whole rows, wrapping
  ASSERT_EQ(gpu_vram_dirty_bands_take(bands), 1);
  for (int r = 0; r < 512; ++r) {
    const bool in = r >= 480 || r < 8;
    EXPECT_EQ(row_dirty(r), in) << r;
    EXPECT_EQ(bands[r], in ? 0xFFFF : 0) << r;
  }
  gpu_vram_dirty_bands_stop();
}

TEST_F(Dirty, UploadsAndResetMarkTheirRows) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  gp0({0xE6000002});  // check mask: protected pixels are not written
  gpu_get_vram()[300 * 1024 + 4] = 0x8000;
  gp0({0xA0000000, (300u << 16) | 4u, 0x00030001, 1, 2});  // 1 x 3 at (4, 300), row 300 protected
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
  EXPECT_TRUE(row_dirty(301));
  EXPECT_TRUE(row_dirty(302));
  gpu_init();  // clears VRAM
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

TEST(DirtyVerify, SwitchReadOnce) {
  // First read decides for the run.
  setenv("PSX_NET_VRAM_DIRTY_VERIFY", "yes", 1);
  int first = gpu_vram_dirty_verify_enabled();
  setenv("PSX_NET_VRAM_DIRTY_VERIFY", "0", 1);
  EXPECT_EQ(gpu_vram_dirty_verify_enabled(), first);
  unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
}

}  // namespace
