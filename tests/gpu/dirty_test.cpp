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
