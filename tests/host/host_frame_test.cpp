// The host frame with a window (run under Xvfb): its pacing on a scripted
// host clock, where the guest does no work between vblanks, so the frames
// take exactly the guest's periods; the period follows the video standard;
// and the demo, run as a player runs it, never presents faster than the
// guest's rate.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <string>

#include "diag/gpu_timeline.h"
#include "diag/latency_ring.h"
#include "diag/present_image_ring.h"
#include "diag/present_ring.h"
#include "host/host_frame.h"
#include "host/host_widescreen.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/core/psx_vblank.h"
#include "tests/enhance/scripted_clock.h"
#include "tests/host/host_run.h"

namespace {

constexpr double kGuestClockHz = 33868800.0;

class HostFrameWindow : public testing::Test {
 protected:
  void SetUp() override {
    HostFrameConfig c;
    c.hidden_window = true;
    char err[256] = "";
    ASSERT_EQ(host_frame_open(c, err, sizeof err), 0) << err;
    host_frame_reset_for_boot();
  }
  void TearDown() override {
    host_frame_close();
    psx_video_timing_set_pal(0);
  }
  static double period_ns() { return g_psx_vblank_cycles * 1e9 / kGuestClockHz; }
  // Host nanoseconds the scripted clock moved over n vblank bodies.
  static double run_frames(ScriptedClock& clock, int n) {
    uint64_t t0 = clock.now;
    for (int i = 0; i < n; ++i) sdl_vblank_present_body();
    return double(clock.now - t0);
  }
};

TEST_F(HostFrameWindow, SixHundredVblanksTakeSixHundredGuestPeriods) {
  ScriptedClock clock;
  clock.read_step = 1000;
  clock.wake_latency = 50000;
  double took = run_frames(clock, 600);
  EXPECT_NEAR(took, 600 * period_ns(), period_ns()) << "NTSC: 60 Hz";
  EXPECT_EQ(s_frame_count, 600u);
}

TEST_F(HostFrameWindow, PeriodFollowsTheVideoStandard) {
  ScriptedClock clock;
  clock.read_step = 1000;
  run_frames(clock, 10);
  ASSERT_EQ(psx_video_timing_set_pal(1), 1);
  run_frames(clock, 1);  // the first PAL frame still ends the last NTSC period
  EXPECT_DOUBLE_EQ(period_ns(), 20e6) << "PAL: 50 Hz";
  double took = run_frames(clock, 100);
  EXPECT_NEAR(took, 100 * 20e6, period_ns() / 10);
}

TEST_F(HostFrameWindow, PauseDoesNotMakeTheNextFramesRace) {
  ScriptedClock clock;
  clock.read_step = 1000;
  run_frames(clock, 5);
  clock.now += uint64_t(5 * period_ns());  // a short stall, under the pacer's restart
  host_pause_service();                      // not paused: returns, the cadence starts again
  run_frames(clock, 1);
  double took = run_frames(clock, 10);
  EXPECT_NEAR(took, 10 * period_ns(), period_ns() / 10) << "no back-to-back catch-up after a pause";
}

// A native-wide frame in the window: the 426 x 240 wide picture, scaled to
// the window at the display's 16:9 (the window itself is 4:3).
TEST_F(HostFrameWindow, ANativeWideFrameIsShownAtTheDisplayAspect) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
  gpu_ws_set_full_2d(1);
  host_ws_keep_native_wide(1);
  host_ws_set_display_aspect(16, 9);
  host_ws_note_program_entered(1);
  host_ws_frame_refresh();
  ASSERT_EQ(gpu_ws_mode(), WS_MODE_NATIVE_WIDE);
  for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0x0200FF00u, 0u, 240u << 16 | 320u})
    gpu_write_gp0(w);
  ScriptedClock clock;
  const uint64_t presented = present_ring_total();
  run_frames(clock, 1);
  // The host present ring holds the frame's path and its presented width.
  ASSERT_EQ(present_ring_total(), presented + 1);
  PresentRingRecord pr{};
  ASSERT_EQ(present_ring_get(presented, &pr), 1);
  EXPECT_STREQ(present_ring_path_name(pr.path), "wide");
  EXPECT_EQ(pr.size[0], 320);
  EXPECT_EQ(pr.size[1], 240);
  EXPECT_EQ(pr.size[2], 426);
  EXPECT_EQ(pr.nw_extra, 106);
  PsxVideoTelemetry t{};
  psx_video_telemetry_get(&t);
  EXPECT_EQ(t.source_w, 426);
  EXPECT_EQ(t.source_h, 240);
  ASSERT_GT(t.view_h, 0);
  EXPECT_NEAR(double(t.view_w) / t.view_h, 16.0 / 9.0, 0.01) << t.view_w << " x " << t.view_h;
  EXPECT_LT(t.view_h, t.window_h) << "letterboxed in the 4:3 window";
  gpu_ws_set_full_2d(0);
  host_ws_note_program_entered(0);
  host_ws_set_display_aspect(4, 3);
  refresh_widescreen_projection();
}

// With a window every frame is presented: the latency ring brackets each
// present with its swap marks (so input_to_swap and swap_block get one
// value a frame) and the timeline notes each software present with the
// display start it showed.
TEST_F(HostFrameWindow, EveryPresentIsMarkedAndNoted) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  gpu_write_gp1(0x05000000u | 8u << 10 | 16u);  // display start (16, 8)
  constexpr int kFrames = 30;
  const uint64_t f0 = latency_ring_frames(), n0 = gpu_timeline_total(), p0 = present_ring_total();
  uint32_t thumbs0 = 0, thumbs1 = 0;
  present_image_ring_span(nullptr, nullptr, &thumbs0);
  ScriptedClock clock;
  clock.read_step = 1000;
  run_frames(clock, kFrames);
  // One host present record a frame; no thumbnail without a debug server.
  EXPECT_EQ(present_ring_total(), p0 + kFrames);
  present_image_ring_span(nullptr, nullptr, &thumbs1);
  EXPECT_EQ(thumbs1, thumbs0);
  ASSERT_EQ(latency_ring_frames() - f0, uint64_t(kFrames));
  for (uint64_t f = f0; f < f0 + kFrames; ++f) {
    LatencyFrameRecord r;
    ASSERT_EQ(latency_ring_get(f, &r), 1);
    EXPECT_GE(r.paced, r.input);
    EXPECT_GE(r.swap_begin, r.paced) << "frame " << f;
    EXPECT_GE(r.swap_end, r.swap_begin) << "frame " << f;
  }
  char text[2048];
  latency_ring_summary_json(text, sizeof text, kFrames);
  const std::string s(text);
  for (const char* key : {"\"input_to_swap\"", "\"swap_block\"", "\"input_to_paced\""}) {
    const size_t at = s.find(key);
    ASSERT_NE(at, std::string::npos) << s;
    const std::string n = "\"n\":30}";
    EXPECT_EQ(s.find(n, at) + n.size() - 1, s.find('}', at)) << key << " in " << s;
  }
  int presents = 0;
  for (uint64_t n = n0; n < gpu_timeline_total(); ++n) {
    GpuTimelineEntry e;
    if (!gpu_timeline_get(n, &e) || e.kind != GPU_TL_PRESENT) continue;
    ++presents;
    EXPECT_EQ(e.a, uint32_t(GPU_TL_PATH_SOFTWARE));
    EXPECT_EQ(e.b, 8u << 16 | 16u);
  }
  EXPECT_EQ(presents, kFrames);
}

// With OpenGL the renderer marks and notes its own presents: a still
// display is presented (the first frames are forced) and then skipped, each
// present or skip noted with the display start it shows, and only the
// frames that swapped carry swap marks; the ring's present mode is the
// effective swap interval.
TEST(HostFrameGl, PresentsAndSkipsAreMarkedAndNotedByTheRenderer) {
  HostFrameConfig c;
  c.hidden_window = true;
  c.opengl = true;
  char err[256] = "";
  ASSERT_EQ(host_frame_open(c, err, sizeof err), 0) << err;
  gr_set_backend(GR_BACKEND_OPENGL);  // as each boot selects it
  ASSERT_EQ(gr_backend(), GR_BACKEND_OPENGL) << "OpenGL did not start under Xvfb";
  host_frame_reset_for_boot();
  gpu_init();
  gpu_write_gp1(0x03000000u);                   // display on
  gpu_write_gp1(0x05000000u | 8u << 10 | 16u);  // display start (16, 8)
  constexpr int kFrames = 30;
  const uint64_t f0 = latency_ring_frames(), n0 = gpu_timeline_total();
  ScriptedClock clock;
  clock.read_step = 1000;
  uint32_t thumbs0 = 0, thumbs1 = 0;
  present_image_ring_span(nullptr, nullptr, &thumbs0);
  const uint64_t p0 = present_ring_total();
  for (int i = 0; i < kFrames; ++i) sdl_vblank_present_body();
  EXPECT_EQ(present_ring_total(), p0 + kFrames);
  PresentRingRecord pr{};
  ASSERT_EQ(present_ring_get(p0 + kFrames - 1, &pr), 1);
  EXPECT_STREQ(present_ring_path_name(pr.path), "native43");
  present_image_ring_span(nullptr, nullptr, &thumbs1);
  EXPECT_EQ(thumbs1, thumbs0) << "no thumbnails without a debug server";

  int presents = 0, skips = 0;
  for (uint64_t n = n0; n < gpu_timeline_total(); ++n) {
    GpuTimelineEntry e;
    if (!gpu_timeline_get(n, &e) || (e.kind != GPU_TL_PRESENT && e.kind != GPU_TL_PRESENT_SKIP)) continue;
    (e.kind == GPU_TL_PRESENT ? presents : skips) += 1;
    EXPECT_EQ(e.a, uint32_t(GPU_TL_PATH_GL_VRAM)) << "note " << n;
    EXPECT_EQ(e.b, 8u << 16 | 16u) << "note " << n;
  }
  EXPECT_EQ(presents + skips, kFrames);
  EXPECT_GT(presents, 0);
  EXPECT_GT(skips, 0) << "a still display is presented again and again";

  ASSERT_EQ(latency_ring_frames() - f0, uint64_t(kFrames));
  int swapped = 0;
  for (uint64_t f = f0; f < f0 + kFrames; ++f) {
    LatencyFrameRecord r;
    ASSERT_EQ(latency_ring_get(f, &r), 1);
    EXPECT_GE(r.paced, r.input);
    EXPECT_EQ(r.swap_begin != 0, r.swap_end != 0) << "frame " << f;
    if (!r.swap_end) continue;
    ++swapped;
    EXPECT_GE(r.swap_begin, r.paced) << "frame " << f;
    EXPECT_GE(r.swap_end, r.swap_begin) << "frame " << f;
  }
  EXPECT_EQ(swapped, presents);
  char text[2048];
  latency_ring_summary_json(text, sizeof text, kFrames);
  // The interval the driver took (Xvfb's GLX may refuse vsync and keep 0).
  const std::string mode = "\"present_mode\":" + std::to_string(gl_renderer_get_swap_interval()) + ",";
  EXPECT_NE(std::string(text).find(mode), std::string::npos) << text;
  host_frame_close();
  EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
}

// The test's own display (xvfb-run's), handed on to the program.
std::string display_env() {
  const char* d = std::getenv("DISPLAY");
  return std::string("DISPLAY=") + (d ? d : "");
}

TEST(HostFrameDemo, NeverPresentsFasterThanTheGuestRate) {
  std::filesystem::path dir = host_test_scratch("frame_pacing_demo");
  // The software renderer: its first present is short (OpenGL's first one
  // compiles the driver's shaders, which the stamp below would count).
  HostRun r = host_run_program({"--renderer", "software", "--hidden-window", "--no-launcher", "--disc",
                                std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue",
                                "--memcard-dir", (dir / "cards").string()},
                               dir, {"KELVANE_EXIT_AFTER_FRAMES=120", "SDL_AUDIODRIVER=dummy", display_env()}, false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  size_t at = r.output.find("frames: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  unsigned long long frames = 0;
  double fps = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at, "frames: %llu, %lf frames/s", &frames, &fps), 2) << r.output;
  EXPECT_EQ(frames, 120u);
  EXPECT_GT(fps, 0.0);
  // The last present is at least 119 guest periods after the cadence
  // started; the first frame's stamp comes after its own present, so allow
  // for that present's time (up to about 90 ms here).
  EXPECT_LE(fps, 60.0 * 1.05) << r.output;
}

}  // namespace
