// The render thread on a live renderer: a stream of backend calls recorded
// through GL_RT_BACKEND and executed on the render thread leaves the GL
// copy of VRAM bit-identical to the same stream drawn directly through
// GL_BACKEND, with and without the present thread; recording keeps its
// grouping and sizes; calls that cannot be recorded take the context, and
// the frame boundary gives it back.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/gp0_frame.h"
#include "diag/debug_server/debug_server.h"
#include "render/gl/gl_sources.h"
#include "render/link/host_render_services.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_rth_ring.h"
#include "runtime/gpu/gpu.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/diag/debug_client.h"
#include "tests/diag/mini_json.h"
#include "tests/gl/gl_fixture.h"
#include "tests/scratch_dir.h"
#include "textures/hd_texture_pack.h"
#include "textures/hd_textures.h"
#include "diag/debug_server/debug_commands.h"
#include "tests/diag/server_rows.h"

// The rewind strip, as large as a test wants it (a renderer without its
// sources shows none).
static std::vector<uint32_t> g_strip;
static int g_strip_w = 0, g_strip_h = 0;
static int strip_image(const uint32_t** pixels, int* width, int* height) {
  *pixels = g_strip.empty() ? nullptr : g_strip.data();
  *width = g_strip_w;
  *height = g_strip_h;
  return !g_strip.empty();
}
static const bool s_strip_source = [] {
  GlSources sources = {};
  sources.rewind_overlay_image = strip_image;
  sources.rewind_slide = [] { return 1.0f; };
  gl_sources_set(&sources);
  return true;
}();

namespace {

// The game-like frame's generator, for a stream of our own.
struct Rng : gp0_frame_detail::Rng {
  int in(int lo, int hi) { return lo + below(hi - lo + 1); }
};

// A game-like stream: state changes, fills, copies, every kind of draw,
// pixel writes and small uploads, with frame ends (and presents) between.
void play(uint32_t seed, int commands, bool present) {
  Rng r{{seed}};
  std::vector<uint16_t> block(16 * 16);
  for (int i = 0; i < commands; ++i) {
    const GpuRenderBackend* b = gr_current_backend();
    const int x = r.in(0, 960), y = r.in(0, 448);
    const uint16_t c = uint16_t(r.next());
    switch (r.next() % 19) {
      case 0: b->set_semi_transparency(r.in(0, 1), r.in(0, 3)); break;
      case 1: b->set_mask_bits(r.in(0, 1), r.in(0, 1)); break;
      case 2: b->set_texture_window(r.next() & 0x3FF); break;
      case 3: b->set_color_modulation(r.in(0, 255), r.in(0, 255), r.in(0, 255), r.in(0, 1)); break;
      case 4: b->set_dither(r.in(0, 1)); break;
      case 5: b->fill_rect(x & ~15, y, r.in(1, 48), r.in(1, 48), c); break;
      case 6: b->copy_rect(x, y, r.in(0, 960), r.in(0, 448), r.in(1, 40), r.in(1, 40)); break;
      case 7: b->draw_flat_triangle(x, y, x + r.in(0, 60), y + r.in(0, 60), x + r.in(0, 60), y, c); break;
      case 8:
        b->draw_gouraud_triangle(x, y, c, x + r.in(0, 60), y + r.in(0, 60), uint16_t(r.next()), x, y + r.in(0, 60),
                                 uint16_t(r.next()));
        break;
      case 9:
        b->draw_textured_triangle(x, y, r.in(0, 255), r.in(0, 255), x + 40, y, r.in(0, 255), r.in(0, 255), x,
                                  y + 40, r.in(0, 255), r.in(0, 255), uint16_t(r.in(0, 63) * 16),
                                  uint16_t(r.in(256, 511)), uint16_t(r.in(0, 15) | (r.in(0, 2) << 7)));
        break;
      case 10:
        b->draw_shaded_textured_triangle(x, y, 0, 0, r.next() & 0xFFFFFF, x + 32, y, 31, 0, r.next() & 0xFFFFFF, x,
                                         y + 32, 0, 31, r.next() & 0xFFFFFF, uint16_t(r.in(0, 63) * 16),
                                         uint16_t(r.in(256, 511)), uint16_t(r.in(0, 15)), r.in(0, 1));
        break;
      case 11: b->draw_flat_rect(x, y, r.in(1, 40), r.in(1, 40), c); break;
      case 12:
        b->draw_textured_rect(x, y, r.in(1, 32), r.in(1, 32), r.in(0, 200), r.in(0, 200), uint16_t(r.in(0, 63) * 16),
                              uint16_t(r.in(256, 511)), uint16_t(r.in(0, 15)));
        break;
      case 13: b->draw_line(x, y, x + r.in(-40, 40), y + r.in(0, 40), c); break;
      case 14: b->draw_shaded_line(x, y, c, x + r.in(0, 40), y + r.in(-20, 40), uint16_t(r.next())); break;
      case 15: b->vram_write(x, y, c); break;
      case 16:
        for (uint16_t& p : block) p = uint16_t(r.next());
        b->vram_transfer_in(x, y, 16, 16, block.data());
        break;
      case 17: b->set_draw_area(r.in(0, 200), r.in(0, 100), r.in(600, 1023), r.in(300, 511)); break;
      case 18: b->set_draw_offset(r.in(0, 64), r.in(0, 64)); break;
    }
    if (i % 500 == 499) {
      if (present) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
      gl_renderer_render_thread_frame_boundary();
    }
  }
}

std::vector<uint16_t> peek_all() {
  std::vector<uint16_t> v(1024 * 512, 0xDEAD);
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, v.data()), 1);
  return v;
}

size_t differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

class GlRthTest : public GlRendererTest {
 protected:
  void SetUp() override {
    GlRendererTest::SetUp();
    if (HasFatalFailure()) return;
    StartRenderer(1);
    gl_renderer_set_dithering(0);
    gr_install_backend(gl_backend_get(), GR_BACKEND_OPENGL);
    gpu_init();  // the GPU core's VRAM becomes the renderer's
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(0, 3);
    gl_renderer_set_cpu_auth_dual(0);
    gr_install_backend(nullptr, 0);
    GlRendererTest::TearDown();
  }
  // Back to a zeroed VRAM and the power-on draw state.
  void Reset() { gpu_init(); }
  PsxRtStats Stats() {
    PsxRtStats s{};
    rt_get_stats(&s);
    return s;
  }
  std::string LastReason() {
    PsxRtAcquireEvent e{};
    return rt_acquire_events(&e, 1) ? std::string(e.reason) : std::string();
  }
};

TEST_F(GlRthTest, RecordedEqualsDirect) {
  for (const bool present_thread : {false, true}) {
    SCOPED_TRACE(present_thread ? "with the present thread" : "without the present thread");
    Reset();
    play(0x1234567u, 10000, true);
    const std::vector<uint16_t> direct = peek_all();
    Reset();
    gl_renderer_set_present_thread(present_thread, 3);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_present_thread_active(), present_thread ? 1 : 0) << log;
    EXPECT_EQ(gr_current_backend(), &GL_RT_BACKEND);
    play(0x1234567u, 10000, true);
    const std::vector<uint16_t> recorded = peek_all();
    const PsxRtStats s = Stats();
    EXPECT_EQ(s.acquires, 0u) << "nothing in the stream needed the context: " << LastReason();
    EXPECT_GT(s.records, 1000u);
    EXPECT_EQ(s.frames_produced, 20u);
    EXPECT_EQ(differences(direct, recorded), 0u);
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gr_current_backend(), &GL_BACKEND);
    EXPECT_EQ(differences(direct, peek_all()), 0u) << "after the stop, drawn directly again";
    EXPECT_TRUE(gl_errors().empty()) << gl_errors().front();
  }
}

// The game-like frame through the GPU core: its per-triangle state changes
// and side-channel clears (most of them repeats the recorder leaves out)
// draw what the GL backend draws directly.
TEST_F(GlRthTest, TheGameFrameThroughTheGpuCoreRecordsWhatItDrawsDirectly) {
  const Gp0Frame f = gp0_game_frame(7);
  const auto run = [&] {
    for (uint32_t w : f.setup) gpu_write_gp0(w);
    for (int i = 0; i < 3; ++i) {
      gp0_feed_nodes(f, [](const uint32_t* w, size_t n) { gpu_write_gp0_block(w, n, 0xFFFFFFFFu); });
      gl_renderer_render_thread_frame_boundary();
    }
    return peek_all();
  };
  Reset();
  const std::vector<uint16_t> direct = run();
  Reset();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const std::vector<uint16_t> recorded = run();
  const PsxRtStats s = Stats();
  EXPECT_EQ(s.acquires, 0u) << LastReason();
  // Every primitive went through the ring (at least a 7-word entry each);
  // triangles share records, so their number says little.
  EXPECT_GT(s.bytes, 3ull * f.primitives * 28);
  EXPECT_EQ(differences(direct, recorded), 0u);
}

TEST_F(GlRthTest, StateChangesTravelWithTheirTriangle) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const GpuRenderBackend* b = gr_current_backend();
  rt_drain();
  PsxRtStats before = Stats();
  b->set_semi_transparency(1, 2);
  b->set_mask_bits(0, 0);
  b->set_dither(1);
  EXPECT_EQ(rth_group_pending(), 4 + 4 + 3) << "each entry: op word, count, words";
  b->draw_flat_triangle(10, 10, 50, 10, 10, 50, 0x7FFF);
  EXPECT_EQ(rth_group_pending(), 4 + 4 + 3 + 9) << "the group stays open for the next primitive";
  rth_group_submit();
  rt_drain();
  EXPECT_EQ(Stats().records - before.records, 1u) << "three state changes and a triangle: one op 47";
  EXPECT_EQ(Stats().bytes - before.bytes, 16u + 4 * (4 + 4 + 3 + 9)) << "four entries";
  before = Stats();
  b->set_semi_transparency(0, 0);
  b->set_mask_bits(1, 0);
  b->fill_rect(0, 0, 16, 16, 0x1234);
  b->set_dither(0);
  b->draw_flat_triangle(10, 10, 50, 10, 10, 50, 0x7FFF);
  rth_group_submit();
  rt_drain();
  EXPECT_EQ(Stats().records - before.records, 3u) << "a fill between splits the group";
  before = Stats();
  b->draw_flat_triangle(10, 10, 50, 10, 10, 50, 0x7FFF);
  b->draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 480, 0);
  b->draw_textured_rect_scaled(16, 0, 16, 16, 0, 0, 8, 8, 0, 480, 0);
  b->draw_flat_rect(32, 0, 8, 8, 0x1F);
  b->draw_flat_triangle(10, 10, 50, 10, 10, 50, 0x7FFF);
  EXPECT_EQ(rth_group_pending(), 9 + 11 + 13 + 7 + 9);
  rth_group_submit();
  rt_drain();
  EXPECT_EQ(Stats().records - before.records, 1u) << "rectangles between triangles share their record";
  // Triangles run on in one record until it would pass 512 words: 56 flat
  // triangles (9 words each) fill 504, the 57th starts the next.
  before = Stats();
  for (int i = 0; i < 57; ++i) b->draw_flat_triangle(i, 10, 50, 10, 10, 50, 0x7FFF);
  EXPECT_EQ(rth_group_pending(), 9);
  rth_group_submit();
  rt_drain();
  EXPECT_EQ(Stats().records - before.records, 2u);
  EXPECT_EQ(Stats().bytes - before.bytes, 16u + 4 * 504 + 16 + 48);
  // A whole-VRAM upload is 1,048,592 payload bytes; one past VRAM's width is
  // not recorded but drawn directly after the context is taken.
  before = Stats();
  std::vector<uint16_t> px(1025 * 512, 0x4210);
  b->vram_transfer_in(0, 0, 1024, 512, px.data());
  rt_drain();
  EXPECT_EQ(Stats().bytes - before.bytes, 16u + 1048592u);
  b->vram_transfer_in(0, 0, 1025, 512, px.data());
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(LastReason(), "oversize_upload");
}

// The GPU core sets semi-transparency (and modulation, for textured
// primitives) before every primitive: a repeat of what was last recorded is
// left out, until the render side may hold something else.
TEST_F(GlRthTest, RepeatedDrawStateIsRecordedOnceUntilTheRenderSideMayDiffer) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const GpuRenderBackend* b = gr_current_backend();
  b->set_semi_transparency(1, 1);
  b->set_color_modulation(128, 64, 32, 0);
  const int pending = rth_group_pending();
  EXPECT_EQ(pending, 4 + 6);
  b->set_semi_transparency(1, 1);
  b->set_color_modulation(128, 64, 32, 0);
  EXPECT_EQ(rth_group_pending(), pending) << "repeats record nothing";
  b->set_color_modulation(128, 64, 33, 0);
  EXPECT_EQ(rth_group_pending(), pending + 6);
  rth_group_submit();
  b->draw_flat_rect(0, 0, 4, 4, 0x1F);  // joins the group: 2 + 5 words
  b->set_semi_transparency(1, 1);
  EXPECT_EQ(rth_group_pending(), 2 + 5) << "a plain draw leaves the state as recorded";
  b->wide_disable_target();
  b->set_semi_transparency(1, 1);
  EXPECT_EQ(rth_group_pending(), 4) << "after a wide-surface op it is recorded again";
  rth_group_submit();

  // Changed directly while the main thread held the context: the same call
  // after the boundary must reach the render thread, or the last triangle
  // would be drawn opaque.
  const auto run = [&](bool threaded) {
    const GpuRenderBackend* t = gr_current_backend();
    t->fill_rect(0, 0, 64, 64, 0x0210);
    t->set_semi_transparency(1, 1);
    t->draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x0421);
    t->set_texture_filter(0);
    if (threaded) EXPECT_EQ(rt_held(), 1);
    t->set_semi_transparency(0, 0);
    t->draw_flat_triangle(20, 0, 60, 0, 20, 40, 0x0421);
    gl_renderer_render_thread_frame_boundary();
    t->set_semi_transparency(1, 1);
    t->draw_flat_triangle(0, 20, 40, 20, 0, 60, 0x0421);
    gl_renderer_render_thread_frame_boundary();
    return peek_all();
  };
  gl_renderer_render_thread_stop();
  Reset();
  const std::vector<uint16_t> direct = run(false);
  Reset();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const std::vector<uint16_t> recorded = run(true);
  EXPECT_EQ(rt_held(), 0);
  EXPECT_EQ(differences(direct, recorded), 0u);
}

TEST_F(GlRthTest, CallsThatCannotBeRecordedTakeTheContextUntilTheBoundary) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const GpuRenderBackend* b = gr_current_backend();
  b->draw_flat_rect(0, 0, 8, 8, 0x001F);
  EXPECT_EQ(b->set_texture_filter(5), 0) << "4 and above store 0";
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(LastReason(), "texture_filter");
  b->draw_flat_rect(8, 0, 8, 8, 0x03E0);  // drawn directly while held
  const uint64_t records = Stats().records;
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0);
  EXPECT_EQ(Stats().releases, 1u);
  b->draw_flat_rect(16, 0, 8, 8, 0x7C00);
  EXPECT_EQ(rth_group_pending(), 2 + 5) << "recording again after the boundary";
  rth_group_submit();
  rt_drain();
  EXPECT_EQ(Stats().records, records + 1) << "recording again after the boundary";
  std::vector<uint16_t> row(24);
  ASSERT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 24, 1, row.data()), 1);
  EXPECT_EQ(row[0], 0x001F);
  EXPECT_EQ(row[8], 0x03E0);
  EXPECT_EQ(row[16], 0x7C00);
  // A 24-bit display draws directly on the main thread until it ends.
  gpu_write_gp1(0x08000010);
  b->draw_flat_rect(0, 8, 8, 8, 0x001F);
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(LastReason(), "depth24");
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 1) << "still 24-bit: the context stays";
  gpu_write_gp1(0x08000000);
  b->draw_flat_rect(0, 8, 8, 8, 0x03E0);  // the first draw after the movie leaves its upload policy
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0);
}

// Suspending interpolation is recorded (op 30) and applied on the render
// thread; the interpolation setters take the context by their names.
TEST_F(GlRthTest, InterpolationSuspensionIsRecordedAndSettersTakeTheContext) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const uint64_t records = Stats().records;
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(rt_held(), 0) << "recorded, not taken";
  EXPECT_EQ(Stats().records, records + 1);
  rt_drain();
  int suspended = 0;
  gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(suspended, 1);
  gl_renderer_set_interpolation_suspended(0);
  rt_drain();
  gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(suspended, 0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(LastReason(), "set_interpolation_source");
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_set_post_aa(1);
  EXPECT_EQ(LastReason(), "post_aa");
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_set_post_aa(0);
  gl_renderer_set_interpolation_source(0);
  gl_renderer_render_thread_frame_boundary();
}

// Triangles join an open group without asking the record decision again:
// a switch to 24-bit colour in between must still take the context, with
// the group sent ahead of it.
TEST_F(GlRthTest, ASwitchTo24BitColourStopsTrianglesJoiningTheOpenGroup) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const GpuRenderBackend* b = gr_current_backend();
  b->set_semi_transparency(0, 0);
  b->draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x001F);
  ASSERT_GT(rth_group_pending(), 0);
  gpu_write_gp1(0x08000010);
  b->draw_flat_triangle(8, 0, 16, 0, 8, 8, 0x03E0);
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(LastReason(), "depth24");
  EXPECT_EQ(rth_group_pending(), 0);
  b->set_semi_transparency(0, 0);  // a repeat, but the render side is not drawing now
  b->draw_flat_triangle(16, 0, 24, 0, 16, 8, 0x7C00);
  const std::vector<uint16_t> vram = peek_all();
  EXPECT_EQ((std::vector<uint16_t>{vram[1024 + 1], vram[1024 + 9], vram[1024 + 17]}),
            (std::vector<uint16_t>{0x001F, 0x03E0, 0x7C00}))
      << "all three drawn, in order";
  gpu_write_gp1(0x08000000);
}

TEST_F(GlRthTest, PresentationsCarryTheirOverlaysOrTakeTheContext) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  rt_drain();
  PsxRtStats before = Stats();
  gr_current_backend()->fill_rect(0, 0, 320, 240, 0x1F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  rt_drain();
  EXPECT_EQ(Stats().bytes - before.bytes, 16u + 32 + 16 + 80) << "fill, then a presentation without images";
  // A strip of 4 x 64 x 16 pixels travels in the record.
  g_strip.assign(64 * 16, 0xFF00FF00u);
  g_strip_w = 64;
  g_strip_h = 16;
  before = Stats();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  rt_drain();
  EXPECT_EQ(Stats().bytes - before.bytes, 16u + 80 + 4 * 64 * 16);
  // One larger than half the ring is not recorded: the present is made
  // directly after the context is taken.
  g_strip_w = 4096;
  g_strip_h = 1100;
  g_strip.assign(size_t(g_strip_w) * size_t(g_strip_h), 0xFF0000FFu);
  before = Stats();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(LastReason(), "present_oversize");
  EXPECT_EQ(Stats().oversize, before.oversize + 1);
  g_strip.clear();
  g_strip_w = g_strip_h = 0;
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0);
  EXPECT_TRUE(gl_errors().empty()) << gl_errors().front();
}

TEST_F(GlRthTest, StartFollowsEligibilityAndClampsFramesAhead) {
  for (const auto& c : {std::pair<int, int>{0, 1}, {20, 8}, {3, 3}}) {
    ASSERT_EQ(gl_renderer_render_thread_start(c.first), 1);
    EXPECT_EQ(Stats().max_frames, c.second) << c.first;
    EXPECT_EQ(gl_renderer_render_thread_start(c.first), 1) << "already running";
    gl_renderer_render_thread_stop();
  }
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_rth_eligible(), 0);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "dual raster keeps the main thread";
  EXPECT_EQ(gl_renderer_render_thread_active(), 0);
  EXPECT_EQ(gr_current_backend(), &GL_BACKEND);
  gl_renderer_set_cpu_auth_dual(0);
  gpu_write_gp1(0x08000010);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "a 24-bit display";
  gpu_write_gp1(0x08000000);
}

TEST_F(GlRthTest, MeasuredFramesCostTimeAndATakenContextDropsOne) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
  EXPECT_EQ(gl_renderer_render_thread_measure(1), 1) << "the previous request";
  GlRthCosts before{};
  gl_renderer_render_thread_costs(&before);
  for (int i = 0; i < 12; ++i) {
    gr_current_backend()->fill_rect(0, 0, 320, 240, uint16_t(i));
    gr_current_backend()->draw_flat_triangle(0, 0, 300, 0, 0, 200, 0x7FFF);
    gl_renderer_render_thread_frame_boundary();
  }
  rt_drain();
  GlRthCosts mid{};
  gl_renderer_render_thread_costs(&mid);
  EXPECT_GT(mid.frames, before.frames) << "frames measured (GPU results are read once available)";
  EXPECT_GT(mid.cost_ns, before.cost_ns);
  EXPECT_EQ(mid.dropped, before.dropped);
  // The context taken in the middle of a measured frame: that frame is dropped.
  gr_current_backend()->fill_rect(0, 0, 16, 16, 1);
  gl_renderer_render_thread_sync("measure_test");
  gl_renderer_render_thread_frame_boundary();
  rt_drain();
  GlRthCosts after{};
  gl_renderer_render_thread_costs(&after);
  EXPECT_EQ(after.dropped, mid.dropped + 1);
  gl_renderer_render_thread_measure(0);
  EXPECT_TRUE(gl_errors().empty()) << gl_errors().front();
}

// The timer queries belong to the context: a renderer brought up again
// must not go on with the old one's names (its frames would never get a
// GPU time and the queries would fail).
TEST_F(GlRthTest, MeasuredFramesGetTheirGpuTimeAfterTheRendererStartsAgain) {
  for (int life = 0; life < 2; ++life) {
    if (life) {
      gl_renderer_render_thread_stop();
      StopRenderer();
      StartRenderer(1);
      gr_install_backend(gl_backend_get(), GR_BACKEND_OPENGL);
      gpu_init();
    }
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_render_thread_measure(1);
    GlRthCosts before{};
    gl_renderer_render_thread_costs(&before);
    GlRthCosts now = before;
    // Results are read once available: a few frames more until one is.
    for (int i = 0; i < 60 && now.gpu_frames == before.gpu_frames; ++i) {
      gr_current_backend()->draw_flat_triangle(0, 0, 300, 0, 0, 200, uint16_t(i));
      gl_renderer_render_thread_frame_boundary();
      rt_drain();
      usleep(5000);
      gl_renderer_render_thread_costs(&now);
    }
    EXPECT_GT(now.gpu_frames, before.gpu_frames) << "life " << life;
    gl_renderer_render_thread_measure(0);
    EXPECT_TRUE(gl_errors().empty()) << gl_errors().front();
  }
}

TEST_F(GlRthTest, TheStatisticsParseAsJson) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_sync("quote\" backslash\\ newline\n");
  gl_renderer_render_thread_frame_boundary();
  char buf[8192];
  const int n = gl_renderer_render_thread_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse("{" + std::string(buf, size_t(n)) + "}", &v, &err)) << err << "\n" << buf;
  EXPECT_EQ(v["active"].num, 1);
  EXPECT_EQ(v["acquires"].num, 1);
  ASSERT_EQ(v["recent_acquires"].arr.size(), 1u);
  EXPECT_EQ(v["recent_acquires"].arr[0]["reason"].str, "quote\" backslash\\ newline\n");
  EXPECT_TRUE(v["present_thread"].has("gaps_over_25ms"));
  // A buffer too small keeps what fitted, and it ends where a piece ended.
  char small[40];
  const int m = gl_renderer_render_thread_json(small, sizeof small);
  EXPECT_LT(m, 40);
  EXPECT_EQ(std::string(small, size_t(m)), std::string(buf, size_t(m)));
}

// The debug server's "render_thread" command answers with the same
// statistics, while the thread runs and after it stopped.
TEST_F(GlRthTest, TheDebugServerReportsTheRenderThread) {
  setenv("XDG_RUNTIME_DIR", GL_RTH_RUNTIME_DIR, 1);
  static const DebugCommand kRows[] = {{"render_thread", "render", handle_render_thread}};
  debug_server_attach_rows(kRows);
  ASSERT_EQ(debug_server_init(DEBUG_SERVER_ANY_PORT), 0);
  auto report = [] {
    const std::string reply = debug_serve(R"({"cmd":"render_thread","id":3})");
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(reply, &v, &err)) << reply << err;
    return v;
  };
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_frame_boundary();
  JVal v = report();
  EXPECT_EQ(v["id"].num, 3);
  EXPECT_TRUE(v["ok"].b);
  EXPECT_EQ(v["active"].num, 1);
  EXPECT_EQ(v["frames_produced"].num, 1);
  EXPECT_TRUE(v["present_thread"].has("presents"));
  gl_renderer_render_thread_stop();
  v = report();
  EXPECT_TRUE(v["ok"].b);
  EXPECT_EQ(v["active"].num, 0);
  debug_server_shutdown();
}

}  // namespace

// ---- the present thread on the window --------------------------------------------------------------

extern GLenum s_pt_format;
extern int s_pts_w[8], s_pts_h[8];
extern uint32_t s_pts_gen[8];

namespace {

std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

// A frame of one colour over the displayed area, presented and ended.
void colour_frame(int i) {
  const uint16_t c = uint16_t((i * 0x0421 + 0x1F) & 0x7FFF);
  gr_current_backend()->fill_rect(0, 0, 320, 240, c);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_render_thread_frame_boundary();
}

TEST_F(GlRthTest, EveryRenderedFrameIsShownByThePresentThread) {
  // The binary runs offscreen and under Xvfb at the same time: each process
  // its own trace, inside the build tree.
  const std::string trace =
      std::string(KELVANE_TEST_HOME) + "/present_trace_" + std::to_string(getpid()) + ".csv";
  std::filesystem::create_directories(KELVANE_TEST_HOME);
  std::remove(trace.c_str());
  setenv("PSX_PRESENT_TRACE", trace.c_str(), 1);
  gl_renderer_set_present_thread(1, 3);
  testing::internal::CaptureStdout();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("kelvane: present thread on (3 slots, 2048 MiB budget)"),
            std::string::npos);
  ASSERT_EQ(gl_renderer_present_thread_active(), 1);
  const int frames = 24;
  const uint64_t recorded0 = s_rth_presents, stale0 = s_rth_presents_stale;
  for (int i = 0; i < frames; ++i) colour_frame(i);
  // A resize: the next bind of the window reallocates the producer's slot
  // (each slot once, when it is next drawn into).
  rt_drain();
  uint32_t gens = 0;
  for (uint32_t g : s_pts_gen) gens += g;
  SDL_SetWindowSize(window_, 80, 48);
  colour_frame(frames);
  colour_frame(frames + 1);
  rt_drain();
  uint32_t gens_after = 0, resized = 0;
  for (int i = 0; i < 8; ++i) {
    gens_after += s_pts_gen[i];
    resized += s_pts_w[i] == 80 && s_pts_h[i] == 48;
  }
  EXPECT_GE(resized, 1u);
  EXPECT_EQ(gens_after, gens + resized) << "only the slots drawn at the new size were made again";
  PsxPtStats ps{};
  gl_renderer_render_thread_stop();
  unsetenv("PSX_PRESENT_TRACE");
  pt_get_stats(&ps);
  // The render thread drops a presentation when it falls two frames
  // behind (never two in a row); every one it renders reaches the window.
  const uint64_t recorded = s_rth_presents - recorded0, stale = s_rth_presents_stale - stale0;
  const uint64_t shown = recorded - stale;
  EXPECT_EQ(recorded, uint64_t(frames + 2));
  EXPECT_LE(stale, recorded / 2);
  EXPECT_EQ(ps.submits, shown);
  EXPECT_EQ(ps.presents, shown) << "every rendered frame reached the window";
  EXPECT_EQ(gl_renderer_present_thread_active(), 0) << "the render thread's stop ends it";
  const auto rows = read_csv(trace);
  ASSERT_EQ(rows.size(), size_t(shown + 1)) << "a header and one row per present";
  EXPECT_EQ(rows[0][7], "sample_hash");
  std::set<std::string> hashes;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 9u);
    EXPECT_EQ(rows[i][8], "1") << "frame " << i << " shows a new colour";
    hashes.insert(rows[i][7]);
  }
  EXPECT_EQ(hashes.size(), size_t(shown));
  EXPECT_TRUE(gl_errors().empty()) << gl_errors().front();
}

TEST_F(GlRthTest, APresenterBudgetThatHoldsOneSlotKeepsDirectSwaps) {
  SDL_SetWindowSize(window_, 2560, 1440);
  setenv("PSX_PRESENT_BUDGET_MIB", "32", 1);
  gl_renderer_set_present_thread(1, 3);
  testing::internal::CaptureStderr();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << "the render thread starts all the same";
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_PRESENT_BUDGET_MIB");
  EXPECT_NE(err.find("kelvane: presenter budget cannot fit two slots; direct swaps\n"), std::string::npos) << err;
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  colour_frame(1);
  rt_drain();
  EXPECT_GE(gl_renderer_swaps_total(), 1u);
}

TEST(GlPresentSlots, SlotsTakeTheWindowsColourFormat) {
  for (const int alpha : {8, 0}) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    configure_core_gl_context_attributes();
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha);
    SDL_Window* w = SDL_CreateWindow("slots", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(gl_renderer_init_context(w), 1);
    int got = -1;
    SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &got);
    gr_install_backend(gl_backend_get(), GR_BACKEND_OPENGL);
    gpu_init();
    gl_renderer_set_present_thread(1, 2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_present_thread_active(), 1);
    EXPECT_EQ(s_pt_format, GLenum(got > 0 ? GL_RGBA8 : GL_RGB8)) << "alpha " << alpha << " gave " << got;
    colour_frame(alpha);
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(0, 3);
    gr_install_backend(nullptr, 0);
    gl_renderer_shutdown();
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

// HD texture tracking on the render thread: an upload that wraps at the
// right edge is tracked from the render side's own VRAM, and what was
// tracked stays when the thread starts or stops (the two copies hold the
// same words).
TEST_F(GlRthTest, HdTextureTrackingSurvivesTheThreadAndWrapsAtTheEdge) {
  ScratchDir dir;
  std::vector<uint16_t> words(64 * 32);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t((i * 2654435761u >> 7 & 0x7FFF) | 1);
  char name[32];
  std::snprintf(name, sizeof name, "%08X-00000000.png", hd_texture_crc32_words_le(words.data(), words.size()));
  const fs::path root = dir.root() / "tiles-texture-replacements";
  fs::create_directories(root);
  std::vector<uint8_t> px(128 * 64 * 4, 200);
  char err[512] = "";
  ASSERT_EQ(png_write_channels((root / name).c_str(), px.data(), 128, 64, 4, err, sizeof err), 1) << err;
  hd_textures_wire_gpu();  // the session sees the GPU's VRAM and writes, as the host wires it
  testing::internal::CaptureStdout();
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
  testing::internal::GetCapturedStdout();
  const auto upload = [&] {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(10u << 16 | 1000u);
    gpu_write_gp0(32u << 16 | 64u);
    for (size_t i = 0; i < words.size(); i += 2) gpu_write_gp0(uint32_t(words[i]) | uint32_t(words[i + 1]) << 16);
  };
  // A 15-bit draw over words 0..39 of rows 12..20: the upload's columns
  // 24..63, wrapped.
  const auto found = [] {
    const int bounds[4] = {0, 12, 39, 20};
    GpuHdTextureImage img{};
    const int r = gpu_hd_textures_acquire_draw(0x100, 0, 0, bounds, 0, 0, &img);
    const int origin = img.origin_u;
    gpu_hd_textures_release_image(&img);
    return r == 1 && origin == -24;
  };
  upload();
  EXPECT_TRUE(found()) << "tracked drawing directly";
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_stop();
  EXPECT_TRUE(found()) << "kept across the thread's start and stop";
  gpu_hd_textures_reset_tracking();
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  upload();
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_stop();
  EXPECT_TRUE(found()) << "tracked on the render thread";
  gpu_hd_textures_shutdown();
}

}  // namespace
