// High-resolution window tiles: finding, merging and refusing tiles, what
// the deferred draw queue takes, copies chunked by direction, fills that
// wrap, reads that need one tile, and a scene drawn in window mode showing
// the same displayed columns as on the full surface at that scale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu.h"
#include "tests/gl/gl_parity.h"

namespace {

class GlHiwTest : public GlParityTest {
 protected:
  void StartWindowed(int scale) {
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    StartDual(scale);
    unsetenv("PSX_GL_HIRES_WINDOW");
    ASSERT_EQ(s_hiw, 1);
    saved_dim_ = s_gl_max_dim;
    saved_budget_ = s_vram_budget;
  }
  void TearDown() override {
    s_gl_max_dim = saved_dim_;
    s_vram_budget = saved_budget_;
    GlParityTest::TearDown();
  }
  static int Ensure(int x0, int x1) {
    testing::internal::CaptureStdout();
    const int t = hiw_ensure_tile(x0, x1);
    last_log_ = testing::internal::GetCapturedStdout();
    return t;
  }
  static std::string Tiles() {
    std::string s;
    for (int i = 0; i < s_hiw_n; ++i) s += std::to_string(s_hiw_t[i].x0) + ".." + std::to_string(s_hiw_t[i].x1) + " ";
    return s;
  }
  int saved_dim_ = 0;
  uint64_t saved_budget_ = 0;
  static std::string last_log_;
};
std::string GlHiwTest::last_log_;

constexpr uint64_t kMiB = 1ull << 20;

TEST_F(GlHiwTest, TilesAreFoundMergedOrPlacedBeside) {
  StartWindowed(2);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Ensure(10, 330), 0);
  EXPECT_EQ(Tiles(), "0..384 ");
  EXPECT_EQ(last_log_, "kelvane: GL high-resolution window x=[0,384) at 2x: 768x1024 (6 MiB; 1 tile)\n");
  EXPECT_EQ(Ensure(0, 320), 0) << "contained";
  EXPECT_EQ(s_hiw_grows, 1);
  EXPECT_EQ(Ensure(320, 640), 0);
  EXPECT_EQ(Tiles(), "0..640 ") << "merged while the budget allows";

  // 0..960 would take 15 MiB; 768..960 beside the 10 MiB tile fits 14.
  s_vram_budget = 14 * kMiB;
  EXPECT_EQ(Ensure(800, 900), 1);
  EXPECT_EQ(Tiles(), "0..640 768..960 ");
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlHiwTest, AFifthTileThatCannotMergeIsRefusedOnce) {
  StartWindowed(2);
  ASSERT_FALSE(HasFatalFailure());
  s_gl_max_dim = 1024;  // no tile wider than 512 columns at 2x: these cannot merge
  for (int x : {0, 576, 300, 960}) ASSERT_GE(Ensure(x, x + 64), 0) << x;
  EXPECT_EQ(Tiles(), "0..64 576..640 256..384 960..1024 ");
  EXPECT_EQ(Ensure(400, 464), -1);
  EXPECT_EQ(last_log_,
            "kelvane: GL high-resolution window [384,512) at 2x does not fit beside 4 tiles (GPU limit 1024, " +
                std::to_string(s_vram_budget >> 20) + " MiB budget); that display presents at 1x\n");
  EXPECT_EQ(Ensure(400, 464), -1);
  EXPECT_EQ(last_log_, "") << "once per context";
  EXPECT_EQ(s_hiw_n, 4);
}

TEST_F(GlHiwTest, ATileWiderThanTheLimitIsRefused) {
  StartWindowed(2);
  ASSERT_FALSE(HasFatalFailure());
  s_gl_max_dim = 1024;
  EXPECT_EQ(hiw_alloc_tile(0, 576, 0), -1) << "1152 columns at 2x";
  EXPECT_EQ(s_hiw_n, 0);
  EXPECT_EQ(s_hiw_grows, 0);
  EXPECT_EQ(hiw_alloc_tile(0, 512, 0), 0);
}

TEST_F(GlHiwTest, OnlyBatchesReachingATileAreQueued) {
  StartWindowed(2);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Ensure(0, 320), 0);
  const GlFlatVertex v[3] = {{700, 0, 1, 0, 0, 0}, {900, 0, 1, 0, 0, 0}, {700, 50, 1, 0, 0, 0}};
  s_area_x1 = 700, s_area_x2 = 900, s_area_y1 = 0, s_area_y2 = 511;
  EXPECT_EQ(hiw_enqueue_geo(v, 3, -1, 0, 0, 0, 0), 0);
  EXPECT_EQ(s_hq_n, 0) << "columns 700..900 reach no tile";
  s_area_x1 = 300;
  EXPECT_EQ(hiw_enqueue_geo(v, 3, -1, 0, 0, 0, 0), 0) << "tile-only entries answer 0";
  EXPECT_EQ(s_hq_n, 1);
  s_area_y2 = -1;
  EXPECT_EQ(hiw_enqueue_geo(v, 3, -1, 0, 0, 0, 0), 0);
  EXPECT_EQ(s_hq_n, 1) << "an empty area";
  hiw_drain();
  EXPECT_EQ(s_hq_n, 0);
  draw_area(0, 0, 1023, 511);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlHiwTest, CopiesRunTheirChunksAgainstTheDirection) {
  StartWindowed(2);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Ensure(0, 320), 0);
  s_gl_max_dim = 32;  // chunks of 16 columns at 2x
  hiw_copy_rect(32, 0, 0, 0, 64, 8);
  ASSERT_EQ(s_hiw_copy_nchunks, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s_hiw_copy_chunks[i][0], 16 * i) << "left to right";
  hiw_copy_rect(0, 0, 32, 0, 64, 8);
  ASSERT_EQ(s_hiw_copy_nchunks, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s_hiw_copy_chunks[i][0], 80 - 16 * i) << "right to left";
  s_gl_max_dim = saved_dim_;
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlHiwTest, AWrappingFillClearsBothPartsAndReadsNeedOneTile) {
  StartWindowed(2);
  ASSERT_FALSE(HasFatalFailure());
  s_gl_max_dim = 1024;  // 0..1024 cannot merge
  ASSERT_GE(Ensure(0, 100), 0);
  ASSERT_GE(Ensure(970, 1024), 0);
  EXPECT_EQ(Tiles(), "0..128 960..1024 ");
  glb_fill_rect(1000, 0, 100, 10, 0x001F);
  std::vector<uint32_t> px(200 * 2 * 20 * 2);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_display_hires(1000, 0, 24, 10, px.data(), int(px.size()), &w, &h), 48 * 20);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(px[0], 0xFFF80000u);
  EXPECT_EQ(px[47 + 19 * 48], 0xFFF80000u);
  ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 80, 11, px.data(), int(px.size()), &w, &h), 160 * 22);
  EXPECT_EQ(px[151], 0xFFF80000u) << "column 75";
  EXPECT_EQ(px[152], 0xFF000000u) << "column 76";
  EXPECT_EQ(px[21 * 160], 0xFF000000u) << "row 10";

  s_gl_max_dim = 1024;
  Ensure(0, 384);
  Ensure(384, 768);
  EXPECT_EQ(gl_renderer_read_display_hires(300, 0, 400, 10, px.data(), 1 << 30, &w, &h), 0) << Tiles();
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlHiwTest, ACopyWrappingAtTheVramEdgeReachesTheTiles) {
  StartWindowed(2);
  ASSERT_FALSE(HasFatalFailure());
  s_gl_max_dim = 1024;  // two tiles that cannot merge
  ASSERT_GE(Ensure(0, 100), 0);
  ASSERT_GE(Ensure(970, 1024), 0);
  s_gl_max_dim = saved_dim_;
  upload_noise(1000, 0, 48, 8, 5);  // columns 1000..1023 and 0..23
  copy(1000, 0, 40, 20, 48, 8);
  std::vector<uint32_t> px(96 * 16);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_display_hires(40, 20, 48, 8, px.data(), int(px.size()), &w, &h), 96 * 16);
  int bad = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 48; ++x) {
      const uint16_t c = Cpu()[(20 + y) * 1024 + 40 + x];
      const uint32_t p = px[size_t(2 * y) * 96 + size_t(2 * x)];
      const uint32_t k = ((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10;
      bad += k != (c & 0x7FFFu);
    }
  EXPECT_EQ(bad, 0) << "both wrapped parts, from both tiles";
  EXPECT_TRUE(gl_errors().empty());
}

// A scene that only uploads, fills, copies and samples uploaded texels shows
// the same displayed columns in window mode as on the full surface.
class GlHiwSceneTest : public GlHiwTest {
 protected:
  std::vector<uint32_t> Scene(bool windowed) {
    if (windowed) {
      StartWindowed(3);
    } else {
      StartDual(3);
    }
    if (HasFatalFailure()) return {};
    if (windowed) {
      EXPECT_GE(hiw_ensure_tile(0, 320), 0);  // the first present's tile
    }
    upload_noise(640, 256, 64, 64, 11);
    fill(0, 0, 320, 240, 0x204060);
    gp0({gp0w::draw_mode(10, 1, 0, 2), 0x65808080u, gp0w::xy(20, 30), gp0w::uv(0, 0), gp0w::xy(64, 64)});
    gp0({gp0w::draw_mode(10, 1, 1, 2), 0x66808080u, gp0w::xy(60, 50), gp0w::uv(8, 8), gp0w::xy(48, 32)});
    copy(20, 30, 200, 100, 64, 64);
    gp0({0x02000000u, gp0w::xy(160, 200), gp0w::xy(32, 16)});
    std::vector<uint32_t> px(320 * 3 * 240 * 3);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), int(px.size()));
    EXPECT_TRUE(gl_errors().empty());
    StopRenderer();
    return px;
  }
};

TEST_F(GlHiwSceneTest, WindowModeShowsWhatTheFullSurfaceShows) {
  const std::vector<uint32_t> full = Scene(false);
  const std::vector<uint32_t> tiled = Scene(true);
  ASSERT_EQ(full.size(), tiled.size());
  int bad = 0, first = -1;
  for (size_t i = 0; i < full.size(); ++i)
    if (full[i] != tiled[i]) {
      if (first < 0) first = int(i);
      ++bad;
    }
  EXPECT_EQ(bad, 0) << "first at (" << first % 960 << ", " << first / 960 << ")";
}

}  // namespace
