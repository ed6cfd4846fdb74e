// The renderer's dynamic-resolution getters over the renderer statics, set
// by hand: no GL context is needed to read them. This binary supplies its
// own answers to "is the caller the render thread / does it hold the
// context" so the render-thread cases can be set up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "render/gl/gl_internal.h"

static int t_is_render_thread = 0;
static int t_holds_context = 0;
int gl_rth_is_render_thread() { return t_is_render_thread; }
int gl_rth_holds_context() { return t_holds_context; }

namespace {

struct Statics {
  int dyn_on, raster_ok, rth_on, is_rt, held;
};

void set(const Statics& s) {
  s_dyn_on = s.dyn_on;
  s_raster_ok = s.raster_ok;
  s_rth_on = s.rth_on;
  t_is_render_thread = s.is_rt;
  t_holds_context = s.held;
  s_alloc_scale = 8;
  s_hr_scale = 6;
  s_rthm_scale = 5;
  s_dyn_pending = 7;
  s_dyn_stats = PsxGlDynresStats{};
  s_dyn_stats.steps = 11;
  s_dyn_stats.last_from = 8;
  s_dyn_stats.last_to = 6;
  s_dyn_stats.last_ms = 2.5;
  s_dyn_stats.hr_reallocs = 3;
  // Stale values in the three read-time fields must not leak through.
  s_dyn_stats.scale = s_dyn_stats.alloc_scale = s_dyn_stats.pending = -9;
}

TEST(GlDynresStats, CeilingAndStatsFollowTheRendererState) {
  struct Case {
    const char* what;
    Statics st;
    int ceiling, scale, alloc, pending;
  };
  const Case cases[] = {
      {"off", {0, 1, 0, 0, 0}, 0, 6, 0, 7},
      {"not rasterising", {1, 0, 0, 0, 0}, 0, 0, 0, 7},
      {"on, no render thread", {1, 1, 0, 0, 0}, 8, 6, 8, 7},
      {"render thread owns GL", {1, 1, 1, 0, 0}, 8, 5, 8, 0},
      {"render thread on, GL held", {1, 1, 1, 0, 1}, 8, 6, 8, 7},
      {"called on the render thread", {1, 1, 1, 1, 0}, 8, 6, 8, 7},
      {"render thread on, not rasterising", {1, 0, 1, 0, 0}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(c.st);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), c.ceiling);
    PsxGlDynresStats out;
    gl_renderer_dynres_stats(&out);
    EXPECT_EQ(out.scale, c.scale);
    EXPECT_EQ(out.alloc_scale, c.alloc);
    EXPECT_EQ(out.pending, c.pending);
    EXPECT_EQ(out.steps, 11u);
    EXPECT_EQ(out.last_from, 8);
    EXPECT_EQ(out.last_to, 6);
    EXPECT_EQ(out.last_ms, 2.5);
    EXPECT_EQ(out.hr_reallocs, 3u);
  }
  gl_renderer_dynres_stats(nullptr);
  set({0, 0, 0, 0, 0});
}

TEST(GlDynresStats, TheCopyWaitsForTheWriterToReleaseTheFlag) {
  set({1, 1, 0, 0, 0});
  s_dyn_stats_lock = 1;  // a scale step is writing
  std::atomic<bool> copying{false};
  std::thread writer([&] {
    while (!copying.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s_dyn_stats.steps = 12;
    s_dyn_stats.last_to = 4;
    __atomic_store_n(&s_dyn_stats_lock, 0, __ATOMIC_RELEASE);
  });
  copying = true;
  PsxGlDynresStats out;
  gl_renderer_dynres_stats(&out);
  writer.join();
  EXPECT_EQ(out.steps, 12u);
  EXPECT_EQ(out.last_to, 4);
  EXPECT_EQ(s_dyn_stats_lock, 0) << "the reader released the flag";
  set({0, 0, 0, 0, 0});
}

}  // namespace
