// The renderer's settings and diagnostics interface: clamps, what each
// setter answers, the present ring's window, site tables, the primitive
// split, timed presents and the scale record in full and window mode.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "render/gl/gl_wide.h"
#include "tests/gl/gl_fixture.h"

namespace {

// The tests push values through the renderer's settings functions and check three things: what the
// setter answers, what the getter returns, and often the file-scope state behind them. That state
// outlives a single test, so the fixture switches settings off again afterwards and some tests
// restore further globals by hand. Tests that need live counters, presents or tiles call
// StartRenderer first, while the switch and timing tests run without it.
class GlSettingsTest : public GlRendererTest {
 protected:
  void TearDown() override {
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_color_perspective(0);
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_set_ws_ablate(0);
    gl_renderer_set_texture_window_batching(0);
    gl_renderer_set_frame_generation_method(0);
    GlRendererTest::TearDown();
  }
};

TEST_F(GlSettingsTest, SwitchesClampAndAnswerWhatTheRendererWants) {
  // The answer is not the stored value: 7 is stored as 2 but answers 1, meaning some switch still
  // wants precise data. That is why turning the seam off below answers 0 the first time and 1 once
  // colour perspective is on.
  EXPECT_EQ(gl_renderer_set_pgxp_seam(7), 1);
  EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
  EXPECT_EQ(gl_renderer_set_pgxp_seam(-1), 0) << "nothing else wants precise data";
  EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
  EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(5), 1);
  EXPECT_EQ(gl_renderer_get_pgxp_color_perspective(), 1);
  EXPECT_EQ(gl_renderer_set_pgxp_seam(-1), 1) << "colour perspective still does";
  EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(0), 0);

  // Zeroed by hand, so the 1 found afterwards can only come from the setter, which is called here
  // with the value already in force.
  s_depth_need_clear = 0;
  EXPECT_EQ(gl_renderer_set_pgxp_depth(0), 0);
  EXPECT_EQ(s_depth_need_clear, 1) << "a depth-layer clear even when unchanged";
  EXPECT_EQ(s_depth_need_reason, 0);
  EXPECT_EQ(gl_renderer_set_pgxp_depth(3), 1);
  EXPECT_EQ(gl_renderer_get_pgxp_depth(), 1);
  EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
  gl_renderer_set_pgxp_depth_threshold(-2.5f);
  EXPECT_FLOAT_EQ(s_pgxp_depth_threshold, -2.5f) << "not clamped";
  // TearDown does not touch the threshold, so the negative value must be replaced here or later
  // tests would run with it.
  gl_renderer_set_pgxp_depth_threshold(4096.0f);

  EXPECT_EQ(gl_renderer_set_texture_window_batching(9), 1);
  EXPECT_EQ(gl_renderer_get_texture_window_batching(), 1);
  // Out-of-range masks are dropped to 0, not cut to the nearest legal value as the seam switch
  // does: 3 stays 3, but 4 becomes 0.
  struct {
    unsigned in;
    int stored;
  } ablate[] = {{1, 1}, {3, 3}, {4, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : ablate) {
    EXPECT_EQ(gl_renderer_set_ws_ablate(c.in), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), c.stored) << c.in;
  }
  gl_renderer_set_wide_fast(0);
  EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
  gl_renderer_set_wide_fast(2);
  EXPECT_EQ(gl_renderer_get_wide_fast(), 1);

  EXPECT_EQ(gl_renderer_set_frame_generation_method(1), 0) << "changed: a fresh capture list";
  EXPECT_EQ(gl_renderer_get_frame_generation_method(), 1);
  EXPECT_EQ(gl_renderer_set_frame_generation_method(1), 1) << "unchanged: the flag at once";
  // 7 is stored as 0, which differs from the current 1, so this counts as a change and answers 0.
  EXPECT_EQ(gl_renderer_set_frame_generation_method(7), 0);
  EXPECT_EQ(gl_renderer_get_frame_generation_method(), 0) << "anything but 1 is redraw";
}

TEST_F(GlSettingsTest, TimedPresentsNeedTheThreadAnEpochAndAFutureDeadline) {
  const uint64_t now = pt_clock_ns();
  PsxPtTiming t{s_pt_epoch, now, now + 5'000'000'000ull, 7, 8, 0};
  EXPECT_EQ(gl_renderer_set_present_timing(&t), 0) << "no present thread";
  const int saved = s_pt_on;
  // Only the flag is raised; no thread is started. The checks up to the restore are EXPECTs, which
  // carry on after a failure, so the saved value is put back either way.
  s_pt_on = 1;
  EXPECT_EQ(gl_renderer_set_present_timing(&t), 1);
  EXPECT_EQ(gl_renderer_present_timing_pending(), 1);
  EXPECT_EQ(s_pt_next_timing.index, 8u) << "passed through";
  PsxPtTiming late{s_pt_epoch, now - 2000, now - 1000, 0, 0, 0};
  EXPECT_EQ(gl_renderer_set_present_timing(&late), 0);
  EXPECT_EQ(gl_renderer_present_timing_pending(), 0) << "a refusal leaves nothing pending";
  // Each refused copy differs from the accepted timing in one field, which ties the refusal to
  // that field.
  PsxPtTiming stale = t;
  stale.epoch = s_pt_epoch + 1;
  EXPECT_EQ(gl_renderer_set_present_timing(&stale), 0);
  PsxPtTiming empty = t;
  empty.deadline_ns = empty.expires_ns;
  EXPECT_EQ(gl_renderer_set_present_timing(&empty), 0);
  EXPECT_EQ(gl_renderer_set_present_timing(nullptr), 0);
  s_pt_on = saved;
}

TEST_F(GlSettingsTest, CountersAndTablesCopyOut) {
  StartRenderer(1);
  ASSERT_FALSE(HasFatalFailure());
  s_scene_prims = s_scene_prims_tex = 0;
  // Starts at -1 so that the 0.0 below proves the call wrote it.
  double share = -1.0;
  EXPECT_EQ(gl_renderer_perf_prim_split(&share), 0u);
  EXPECT_EQ(share, 0.0) << "nothing counted";
  s_scene_prims = 8, s_scene_prims_tex = 2;
  EXPECT_EQ(gl_renderer_perf_prim_split(&share), 8u);
  EXPECT_DOUBLE_EQ(share, 0.25);
  uint64_t all = 0;
  gl_renderer_scene_prim_counts(&all, nullptr);
  EXPECT_EQ(all, 8u);

  std::memset(s_batch_sites, 0, sizeof s_batch_sites);
  // Slots 5 and 9 leave gaps on purpose: the copy packs used slots together, so site 502 arrives
  // at index 1.
  s_batch_sites[1][5] = GlBatchSite{501, 3};
  s_batch_sites[1][9] = GlBatchSite{502, 4};
  uint32_t sites[4] = {99, 99, 99, 99};
  uint64_t counts[4] = {};
  EXPECT_EQ(gl_renderer_batch_sites(1, sites, counts, 0), 0);
  EXPECT_EQ(sites[0], 99u) << "capacity 0 touches nothing";
  EXPECT_EQ(gl_renderer_batch_sites(1, sites, counts, 4), 2);
  EXPECT_EQ(sites[1], 502u);
  EXPECT_EQ(counts[1], 4u);
  EXPECT_EQ(gl_renderer_batch_sites(1, sites, counts, 1), 1);
  EXPECT_EQ(gl_renderer_batch_sites(0, sites, counts, 4), 0) << "the textured table is empty";
  GlBatchDiag d{};
  s_batch_reason[3] = 11;
  EXPECT_EQ(gl_renderer_batch_diag(&d), s_batch_total);
  EXPECT_EQ(d.reasons[3], 11u);
  // Prefilled with 5 samples to show that the record is overwritten even when the answer is 0.
  GlPerfAggregate agg{5, 1.0, 2.0};
  EXPECT_EQ(gl_renderer_perf_aggregate(0, &agg), 0);
  EXPECT_EQ(agg.samples, 0u);
  std::memset(s_batch_sites, 0, sizeof s_batch_sites);
}

TEST_F(GlSettingsTest, ThePresentRingKeepsTheLast4096) {
  StartRenderer(1);
  ASSERT_FALSE(HasFatalFailure());
  const uint64_t start = gl_renderer_pres_total();
  // One present more than the ring holds, so record n - 4097 was written in this loop or later and
  // has since been overwritten.
  for (int i = 0; i < 4097; ++i) gl_renderer_present_blank();
  const uint64_t n = gl_renderer_pres_total();
  ASSERT_GE(n - start, 4097u);
  GlPresRecord r{};
  EXPECT_EQ(gl_renderer_pres_get(n - 4096, &r), 1) << "exactly 4,096 behind";
  EXPECT_EQ(gl_renderer_pres_get(n - 4097, &r), 0) << "4,097 behind";
  EXPECT_EQ(gl_renderer_pres_get(n, &r), 0) << "not written yet";
}

TEST(GlMaxReachableScale, FromTheLimitAndTheBudget) {
  // A 0 means the limit is unknown. With a known dimension, 512 rows times the scale must fit:
  // 1024 gives 2 although the 1024 width allows only 1.
  struct {
    int max_dim;
    uint64_t budget_mib;
    int want;
  } cases[] = {
      {0, 0, 32},       // nothing known
      {0, 64, 4},       // 4 x 4 x 4 MiB = 64
      {0, 3, 1},        // not even 2x
      {8192, 0, 16},    // 8x by the width, 16 by the rows
      {16384, 0, 32},   // rows alone allow 32
      {4096, 0, 8},     // 4x by width; rows allow 8
      {16384, 256, 32}, // 8x by budget; rows say 32
      {1024, 0, 2},
      {512, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gl_max_reachable_scale(c.max_dim, c.budget_mib << 20), c.want) << c.max_dim << " " << c.budget_mib;
}

TEST_F(GlSettingsTest, TheScaleRecordInFullAndWindowMode) {
  EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
  StartRenderer(2);
  ASSERT_FALSE(HasFatalFailure());
  GlScaleInfo i{};
  EXPECT_EQ(gl_renderer_scale_info(&i), 1);
  EXPECT_EQ(i.requested, 2);
  EXPECT_EQ(i.output, 2);
  EXPECT_EQ(i.hr_w, 2048);
  EXPECT_EQ(i.hr_h, 1024);
  EXPECT_EQ(i.hr_scale, 2);
  EXPECT_EQ(i.hiw, 0);
  EXPECT_EQ(i.tile_count, 0);
  EXPECT_EQ(i.window_w, 64);
  EXPECT_EQ(i.max_reachable, gl_max_reachable_scale(s_gl_max_dim, s_vram_budget));
  StopRenderer();

  setenv("PSX_GL_HIRES_WINDOW", "1", 1);
  testing::internal::CaptureStdout();
  StartRenderer(3);
  // Unset before the assertion, which can leave the test early and would otherwise pass window
  // mode on to later tests.
  unsetenv("PSX_GL_HIRES_WINDOW");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GE(hiw_ensure_tile(0, 320), 0);
  ASSERT_GE(hiw_ensure_tile(640, 700), 0);
  testing::internal::GetCapturedStdout();
  s_hiw_last_x0 = 640, s_hiw_last_x1 = 704;
  EXPECT_EQ(gl_renderer_scale_info(&i), 1);
  EXPECT_EQ(i.hiw, 1);
  EXPECT_EQ(i.output, 3);
  // In window mode the whole picture stays at scale 1, 1024 wide; only the tiles are held at 3.
  EXPECT_EQ(i.hr_scale, 1);
  EXPECT_EQ(i.hr_w, 1024);
  EXPECT_EQ(i.tile_count, s_hiw_n);
  EXPECT_EQ(i.tile_grows, s_hiw_grows);
  const GlHiwTile& t = s_hiw_t[s_hiw_n - 1];
  EXPECT_EQ(i.tile_x, t.x0) << "the tile holding the last window";
  EXPECT_EQ(i.tile_w, t.x1 - t.x0);
  EXPECT_EQ(i.tile_out_w, (t.x1 - t.x0) * 3);
  EXPECT_EQ(i.tile_out_h, 1536);
  uint64_t bytes = 0;
  // 9 is 3 x 3 and 4096 is 512 rows of 8 bytes. A 64-wide tile takes 2,359,296 bytes, or 2.25 MiB.
  // The sum is rounded down once, after all tiles are added.
  for (int k = 0; k < s_hiw_n; ++k) bytes += 9ull * uint64_t(s_hiw_t[k].x1 - s_hiw_t[k].x0) * 4096u;
  EXPECT_EQ(i.tile_mib, int(bytes >> 20));
  s_hiw_last_x0 = s_hiw_last_x1 = 0;
  EXPECT_EQ(gl_renderer_scale_info(&i), 1);
  EXPECT_EQ(i.tile_x, s_hiw_t[0].x0) << "no window: the first tile";
}

}  // namespace
