// The GPU timeline: numbering and retention, freezing, the kind names.
// (Notes from two threads: ring_threads_test.cpp.)
#include <gtest/gtest.h>

#include "diag/debug_server/debug_server.h"
#include "diag/gpu_timeline.h"
#include "tests/diag/fake_core.h"

namespace {

TEST(GpuTimeline, RetainsTheNewest32768EventsByNumber) {
  GpuTimelineEntry e{};
  const uint64_t base = gpu_timeline_total();
  EXPECT_EQ(gpu_timeline_get(base, &e), 0) << "not noted yet (0 before any note)";
  g_fake.cycles = 1000;
  s_frame_count = 0x1'0000'0007ull;  // the ring keeps the low 32 bits
  for (uint32_t i = 0; i < 40000; ++i) gpu_timeline_note(int(GPU_TL_FILL) | 0x100, i, ~i);
  // Numbers count from this test's first note (0 in a fresh process).
  EXPECT_EQ(gpu_timeline_total(), base + 40000);
  EXPECT_EQ(gpu_timeline_get(base + 7231, &e), 0) << "overwritten";
  ASSERT_EQ(gpu_timeline_get(base + 7232, &e), 1);
  EXPECT_EQ(e.a, 7232u);
  EXPECT_EQ(e.b, ~7232u);
  EXPECT_EQ(e.kind, GPU_TL_FILL) << "the low 8 bits of the kind";
  EXPECT_EQ(e.cycle, 1000u);
  EXPECT_EQ(e.frame, 7u);
  ASSERT_EQ(gpu_timeline_get(base + 39999, &e), 1);
  EXPECT_EQ(e.a, 39999u);
  e.a = 123;
  EXPECT_EQ(gpu_timeline_get(base + 40000, &e), 0);
  EXPECT_EQ(e.a, 123u) << "a refused read leaves the output alone";
  EXPECT_EQ(gpu_timeline_get(0, nullptr), 0);
  s_frame_count = 0;
}

TEST(GpuTimeline, FrozenNotesAreNeitherStoredNorCounted) {
  gpu_timeline_note(GPU_TL_VBLANK, 1, 0);
  const uint64_t total = gpu_timeline_total();
  GpuTimelineEntry before{}, after{};
  ASSERT_EQ(gpu_timeline_get(total - 1, &before), 1);
  gpu_timeline_set_frozen(7);
  EXPECT_EQ(gpu_timeline_frozen(), 1);
  for (int i = 0; i < 100; ++i) gpu_timeline_note(GPU_TL_PRESENT, 3, 0);
  EXPECT_EQ(gpu_timeline_total(), total);
  ASSERT_EQ(gpu_timeline_get(total - 1, &after), 1);
  EXPECT_EQ(after.kind, before.kind);
  gpu_timeline_set_frozen(0);
  gpu_timeline_note(GPU_TL_PRESENT, 3, 0);
  EXPECT_EQ(gpu_timeline_total(), total + 1) << "numbering resumes where it stopped";
}

TEST(GpuTimeline, KindNames) {
  const struct {
    int kind;
    const char* name;
  } cases[] = {{0, "?"},          {1, "vblank"},       {2, "disp_start"}, {3, "draw_area"},
               {4, "ll_start"},   {5, "ll_end"},       {6, "present"},    {7, "present_skip"},
               {8, "disp_capture"}, {9, "fill"},       {10, "?"},         {0x106, "present"},
               {-1, "?"}};
  for (const auto& c : cases) EXPECT_STREQ(gpu_timeline_kind_name(c.kind), c.name) << c.kind;
}

}  // namespace
