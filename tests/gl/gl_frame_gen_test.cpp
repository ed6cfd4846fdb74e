// Frame generation on a live renderer without the render thread: commands
// go through the executor as the render thread would run them, so the
// capture sees each before it executes. Buffer tracking and rotation, the
// source match, the list cap, the replay of a frame with no fit, the
// present hook's flip and buffer bookkeeping and its refusals, the tick's
// plan ends, and the VRAM comparison.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_settings.h"
#include "render/gl/gl_wide.h"
#include "tests/gl/gl_fixture.h"

namespace {

class GlFrameGen : public GlVramTest {
 protected:
  void SetUp() override {
    GlVramTest::SetUp();
    if (HasFatalFailure()) return;
    StartRenderer(1);
    if (HasFatalFailure()) return;
    flush_cpu_upload();
    s_fg_on = 1;
    fg_capture_reset();
    // The two display buffers of a double-buffered 320 x 240 game.
    s_fg_nbuf = 2;
    const int32_t bufs[2][4] = {{0, 0, 320, 240}, {0, 256, 320, 240}};
    std::memcpy(s_fg_buf, bufs, sizeof bufs);
  }
  void TearDown() override {
    s_fg_on = 0;
    s_fg_force = 0;
    s_fg_reproject = 0;
    s_fg_pending = 0;
    GlRendererTest::TearDown();
  }

 public:
  static void run(int op, std::vector<uint32_t> w) {
    const PsxRenderCmd c{uint32_t(16 + 4 * w.size()), uint16_t(op), 0, uint32_t(4 * w.size()), 0};
    gl_rth_exec_impl(nullptr, &c, w.data());
  }
  static void area(int buf) { run(20, {0, uint32_t(256 * buf), 319, uint32_t(256 * buf + 239)}); }
  static void tri(int x, int y, uint32_t colour = 0x001F) {
    run(9, {uint32_t(x), uint32_t(y), uint32_t(x + 40), uint32_t(y), uint32_t(x), uint32_t(y + 40), colour});
  }
  // One frame of n triangles into buffer b.
  static void frame(int b, int n = 3) {
    area(b);
    for (int i = 0; i < n; ++i) tri(10 + 50 * i, 256 * b + 20, 0x001F + uint32_t(i) * 0x20);
  }
};

TEST_F(GlFrameGen, ListsFollowTheDisplayBuffers) {
  const int first = s_fg_cur, newer = s_fg_newer;
  frame(0);
  EXPECT_EQ(s_fg_cur, first) << "the first draw opens the list without closing one";
  EXPECT_EQ(s_fg_newer, newer);
  EXPECT_EQ(s_fg_cur_buf, 0);
  frame(0);  // no flip: still one list
  EXPECT_EQ(s_fg_cur, first);
  EXPECT_EQ(s_fg_nraw, 6u);
  // A draw at a position no display buffer holds keeps recording.
  run(20, {512, 0, 700, 200});
  tri(520, 10);
  EXPECT_EQ(s_fg_cur, first);
  frame(1);
  EXPECT_NE(s_fg_cur, first);
  EXPECT_EQ(s_fg_newer, first);
  const FgCaptureList& l = s_fg_l[first];
  EXPECT_EQ(l.complete, 1);
  EXPECT_EQ(l.buf[1], 0);
  EXPECT_EQ(l.buf[3], 240);
  EXPECT_EQ(l.prims.count, 6u) << "the triangle outside the buffer is no primitive";
  EXPECT_EQ(l.prims.items[0].sx[1], 50.0f);
}

// Before anything is presented no display buffer is known: a list would
// only start over at the first draw into one, so nothing is held until
// then (the list does not grow frame after frame), while the depth that
// precedes that first triangle still reaches it.
TEST_F(GlFrameGen, NothingIsHeldUntilADrawGoesToAKnownBuffer) {
  s_fg_nbuf = 0;
  for (int i = 0; i < 40; ++i) frame(i & 1, 8);
  EXPECT_EQ(s_fg_l[s_fg_cur].nrec, 0u);
  EXPECT_EQ(s_fg_l[s_fg_cur].used, 0u);
  EXPECT_EQ(s_fg_nraw, 0u);
  s_fg_nbuf = 2;
  const float z[3] = {5, 6, 7};
  std::vector<uint32_t> d(4, 1);
  std::memcpy(&d[1], z, sizeof z);
  area(0);
  run(39, d);
  tri(10, 20);
  frame(1, 0);
  tri(10, 276);
  const FgCaptureList& l = s_fg_l[s_fg_newer];
  ASSERT_EQ(l.prims.count, 1u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(l.prims.items[0].depth[k], z[k]) << k;
}

TEST_F(GlFrameGen, ASourceWithinOneAndAHalfPixelsGivesTheKeys) {
  const struct {
    float off;
    uint32_t key;
  } cases[] = {{0, 100}, {1.5f, 100}, {1.6f, 0}};
  for (const auto& c : cases) {
    fg_capture_reset();
    s_fg_nbuf = 2;
    area(0);
    tri(100, 100);  // opens the list (which forgets any pending source)
    // The source says x0 = 10 + off: matched only within 1.5 pixels.
    FgTriSource s{};
    const int xs[3] = {10, 50, 10}, ys[3] = {20, 20, 60};
    for (int k = 0; k < 3; ++k) {
      s.key[k] = 100 + k;
      s.xy[2 * k] = xs[k];
      s.xy[2 * k + 1] = ys[k];
      s.pos[3 * k + 2] = 300;
      s.h[k] = 300;
    }
    std::vector<uint32_t> w(21);
    std::memcpy(w.data(), &s, sizeof s);
    run(38, w);
    // Sub-pixel positions put the triangle `off` away from the source.
    run(5, {1, uint32_t(int32_t(std::lrint((10 + c.off) * 65536))), 20u << 16, 50u << 16, 20u << 16, 10u << 16,
            60u << 16});
    tri(10, 20);
    tri(10, 20);  // neither the source nor the sub-pixel record carries over
    frame(1, 0);
    tri(10, 276);
    const FgCaptureList& l = s_fg_l[s_fg_newer];
    ASSERT_EQ(l.prims.count, 3u) << c.off;
    EXPECT_EQ(l.prims.items[1].key[0], c.key) << c.off;
    EXPECT_NEAR(l.prims.items[1].sx[0], 10 + c.off, 1e-4);
    EXPECT_EQ(l.prims.items[2].key[0], 0u);
    EXPECT_EQ(l.prims.items[2].sx[0], 10.0f);
  }
}

TEST_F(GlFrameGen, AListPastItsCapIsIncompleteAndTheNextRecovers) {
  frame(0, 1);
  // Projected triangles: 224 bytes each, past the 32 MiB cap.
  std::vector<uint32_t> big(54, 0);
  for (int i = 0; i < 160000; ++i) fg_capture(28, 0, big.data(), uint32_t(big.size() * 4));
  frame(1);
  EXPECT_EQ(s_fg_l[s_fg_newer].complete, 0);
  EXPECT_GT(s_fg_lost, 0u);
  frame(0);
  EXPECT_EQ(s_fg_l[s_fg_newer].complete, 1);
}

TEST_F(GlFrameGen, AFrameReplayedWithoutAFitIsTheFrameAsDrawn) {
  frame(0, 4);
  frame(1, 1);
  const FgCaptureList& l = s_fg_l[s_fg_newer];
  gl_flush_batches(0);
  const std::vector<uint8_t> before = ReadColour(0, 0, 320, 240);
  glb_fill_rect(0, 0, 320, 240, 0);
  gl_flush_batches(0);
  ASSERT_NE(ReadColour(0, 0, 320, 240), before);
  s_fg_fit = FgCamFit{};
  s_fg_drawing = 1;
  fg_replay(nullptr, &l, 0.5, 0);
  s_fg_drawing = 0;
  EXPECT_EQ(ReadColour(0, 0, 320, 240), before);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlFrameGen, AHalfPixelPositionDrawsThroughThePreciseOverride) {
  frame(0, 1);
  frame(1, 1);
  FgCaptureList& l = s_fg_l[s_fg_newer];
  ASSERT_EQ(l.prims.count, 1u);
  l.prims.items[0].sx[0] = 10.5f;  // as a placement would leave it
  // What the direct path draws for that triangle: the precise position
  // beside the nearest whole one.
  glb_fill_rect(0, 0, 320, 240, 0);
  glb_set_draw_area(0, 0, 319, 239);
  glb_set_precise_triangle(1, int32_t(10.5 * 65536), 20 << 16, 50 << 16, 20 << 16, 10 << 16, 60 << 16);
  glb_draw_flat_triangle(11, 20, 50, 20, 10, 60, 0x001F);
  gl_flush_batches(0);
  const std::vector<uint8_t> want = ReadColour(0, 0, 320, 240);
  glb_fill_rect(0, 0, 320, 240, 0);
  gl_flush_batches(0);
  s_fg_fit = FgCamFit{};
  s_fg_drawing = 1;
  fg_replay(nullptr, &l, 0.5, 0);
  s_fg_drawing = 0;
  EXPECT_EQ(ReadColour(0, 0, 320, 240), want);
  EXPECT_EQ(s_pc_valid, 0) << "the override lasts one triangle";
  // Whole positions draw without it: the frame as first drawn.
  l.prims.items[0].sx[0] = 10.0f;
  glb_fill_rect(0, 0, 320, 240, 0);
  glb_set_draw_area(0, 0, 319, 239);
  glb_draw_flat_triangle(10, 20, 50, 20, 10, 60, 0x001F);
  gl_flush_batches(0);
  const std::vector<uint8_t> whole = ReadColour(0, 0, 320, 240);
  EXPECT_NE(whole, want);
  glb_fill_rect(0, 0, 320, 240, 0);
  s_fg_drawing = 1;
  fg_replay(nullptr, &l, 0.5, 0);
  s_fg_drawing = 0;
  EXPECT_EQ(ReadColour(0, 0, 320, 240), whole);
}

// A turning grid as the geometry engine would report it: each triangle's
// vertices with their keys and view-space positions (op 38), then the flat
// triangle at the rounded screen positions, into buffer b. The grid turns
// about its own centre 350 units in front of the camera.
void grid_frame(int b, double angle, bool with_sources) {
  const int N = 7;
  const double c = std::cos(angle), s = std::sin(angle);
  int32_t vx[N * N], vy[N * N], vz[N * N], sx[N * N], sy[N * N];
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      const double mx = (i - 3) * 40.0, my = (j - 3) * 30.0, mz = (j - 3) * 12.0;
      const double x = c * mx + s * mz, z = -s * mx + c * mz + 350;
      const int k = j * N + i;
      vx[k] = int32_t(std::lrint(x));
      vy[k] = int32_t(std::lrint(my));
      vz[k] = int32_t(std::lrint(z));
      sx[k] = int32_t(std::lrint(160 + x * 300 / z));
      sy[k] = int32_t(std::lrint(120 + my * 300 / z)) + 256 * b;
    }
  GlFrameGen::area(b);
  for (int j = 0; j + 1 < N; ++j)
    for (int i = 0; i + 1 < N; ++i)
      for (int half = 0; half < 2; ++half) {
        const int q = j * N + i;
        const int v[3] = {q, half ? q + N + 1 : q + 1, half ? q + N : q + N + 1};
        if (with_sources) {
          std::vector<uint32_t> w(21);
          for (int k = 0; k < 3; ++k) {
            w[k] = uint32_t(1000 + v[k]);
            w[3 + 2 * k] = uint32_t(sx[v[k]]);
            w[4 + 2 * k] = uint32_t(sy[v[k]]);
            w[9 + 3 * k] = uint32_t(vx[v[k]]);
            w[10 + 3 * k] = uint32_t(vy[v[k]]);
            w[11 + 3 * k] = uint32_t(vz[v[k]]);
            w[18 + k] = 300;
          }
          GlFrameGen::run(38, w);
        }
        const uint32_t colour =
            uint32_t((i * 5 + j * 3 + half * 11) % 31) | uint32_t(8 + (i + j) % 20) << 5 | 12u << 10;
        GlFrameGen::run(9, {uint32_t(sx[v[0]]), uint32_t(sy[v[0]]), uint32_t(sx[v[1]]), uint32_t(sy[v[1]]),
                            uint32_t(sx[v[2]]), uint32_t(sy[v[2]]), colour});
      }
}

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 3) != 0;
  return n;
}

TEST_F(GlFrameGen, TheRedrawAtHalfwayMatchesTheSceneDrawnAtTheHalfAngle) {
  // Two real frames 3 degrees apart, the first drawn once before so the
  // list of each is opened by an earlier draw and keeps every source.
  const double a0 = 10 * M_PI / 180, a1 = 13 * M_PI / 180;
  frame(1, 1);
  grid_frame(0, a0, true);
  grid_frame(1, a1, true);
  frame(0, 1);  // closes the second
  const FgCaptureList& older = s_fg_l[s_fg_older];
  const FgCaptureList& newer = s_fg_l[s_fg_newer];
  ASSERT_EQ(older.complete, 1);
  ASSERT_EQ(newer.complete, 1);
  ASSERT_GE(newer.prims.count, 72u);
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  std::vector<FgVertexLabel> labels(size_t(newer.prims.count) * 3);
  s_fg_verts = labels.data();
  s_fg_verts_n = uint32_t(labels.size());
  ASSERT_EQ(fg_cam_fit(&older.prims, &newer.prims, &cfg, &s_fg_fit, s_fg_verts), 1) << s_fg_fit.reason;
  EXPECT_NEAR(2 * std::acos(s_fg_fit.view[0].q[0]), a1 - a0, 0.01);
  gl_flush_batches(0);
  const std::vector<uint8_t> real = ReadColour(0, 256, 320, 240), real_older = ReadColour(0, 0, 320, 240);
  // The scene itself at 11.5 degrees, drawn where the first frame was.
  glb_fill_rect(0, 0, 320, 240, 0);
  grid_frame(0, (a0 + a1) / 2, false);
  gl_flush_batches(0);
  const std::vector<uint8_t> want = ReadColour(0, 0, 320, 240);
  // The newer frame redrawn halfway back to the older camera.
  glb_fill_rect(0, 256, 320, 240, 0);
  s_fg_drawing = 1;
  fg_replay(&older, &newer, 0.5, 0);
  s_fg_drawing = 0;
  const std::vector<uint8_t> got = ReadColour(0, 256, 320, 240);
  s_fg_verts = nullptr;
  s_fg_verts_n = 0;
  s_fg_fit = FgCamFit{};
  // Within a stated tolerance: at most 2% of the pixels differ (triangle
  // edges a rounding apart), and well under what either real frame differs
  // from the halfway picture.
  const size_t off = differing(got, want), newer_off = differing(real, want), older_off = differing(real_older, want);
  EXPECT_LT(off, size_t(320 * 240 / 50)) << off << " pixels differ";
  EXPECT_LT(double(off), 0.6 * double(std::min(newer_off, older_off)))
      << off << " vs the real frames' " << newer_off << " and " << older_off;
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlFrameGen, AGeneratedFrameLeavesTheRealTargetsAndStateAsTheyWere) {
  const double a0 = 10 * M_PI / 180, a1 = 13 * M_PI / 180;
  frame(1, 1);
  grid_frame(0, a0, true);
  grid_frame(1, a1, true);
  frame(0, 1);
  const FgCaptureList& older = s_fg_l[s_fg_older];
  const FgCaptureList& newer = s_fg_l[s_fg_newer];
  ASSERT_EQ(newer.complete, 1);
  std::vector<FgVertexLabel> labels(size_t(newer.prims.count) * 3);
  s_fg_verts = labels.data();
  s_fg_verts_n = uint32_t(labels.size());
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  ASSERT_EQ(fg_cam_fit(&older.prims, &newer.prims, &cfg, &s_fg_fit, s_fg_verts), 1);
  run(20, {5, 6, 300, 200});
  run(4, {100, 110, 120, 0});
  gl_flush_batches(0);
  const std::vector<uint8_t> before = ReadColour(0, 0, 320, 496);
  // A plan of one, due now.
  const uint64_t now = rt_now_ns(), step = 16'683'350;
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_src_older = 0;
  s_fg_pending = 1;
  s_fg_n = 1;
  s_fg_k = 1;
  s_fg_t0 = now;
  s_fg_flip_ns = 2 * step;
  s_fg_step_ns = step;
  s_fg_due = now;
  s_fg_bp_seen = rt_backpressure_events();
  const uint64_t generated = s_fg_generated;
  EXPECT_NE(fg_tick_step(now), 0u);
  EXPECT_EQ(s_fg_generated, generated + 1);
  EXPECT_EQ(s_fg_drawing, 0);
  EXPECT_EQ(ReadColour(0, 0, 320, 496), before) << "the real frame's target is untouched";
  EXPECT_EQ(s_area_x1, 5);
  EXPECT_EQ(s_area_y2, 200);
  EXPECT_EQ(s_mod_g, 110);
  s_fg_pending = 0;
  s_fg_pa = s_fg_pb = -1;
  s_fg_verts = nullptr;
  s_fg_verts_n = 0;
  s_fg_fit = FgCamFit{};
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlFrameGen, AWideFrameIsGeneratedOnItsOwnWideSurface) {
  run(22, {384, 32});
  run(24, {0});
  ASSERT_NE(g_wide_cur, 0u);
  frame(1, 1);
  grid_frame(0, 10 * M_PI / 180, true);
  grid_frame(1, 13 * M_PI / 180, true);
  frame(0, 1);
  FgCaptureList& older = s_fg_l[s_fg_older];
  FgCaptureList& newer = s_fg_l[s_fg_newer];
  ASSERT_EQ(newer.complete, 1);
  EXPECT_EQ(newer.wide_w, 384);
  newer.wide = older.wide = 1;  // presented from the wide surface
  std::vector<FgVertexLabel> labels(size_t(newer.prims.count) * 3);
  s_fg_verts = labels.data();
  s_fg_verts_n = uint32_t(labels.size());
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  ASSERT_EQ(fg_cam_fit(&older.prims, &newer.prims, &cfg, &s_fg_fit, s_fg_verts), 1);
  gl_flush_batches(0);
  const auto read_wide = [] {
    std::vector<uint8_t> px(size_t(384) * 496 * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[0]);
    glReadPixels(0, 0, 384, 496, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
  };
  const std::vector<uint8_t> before = read_wide();
  const GLuint slot_fbo = s_wide_fbo[0], current = g_wide_cur;
  const uint64_t now = rt_now_ns(), step = 16'683'350;
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_src_older = 0;
  s_fg_pending = 1;
  s_fg_n = 1;
  s_fg_k = 1;
  s_fg_t0 = s_fg_due = now;
  s_fg_flip_ns = 2 * step;
  s_fg_step_ns = step;
  s_fg_bp_seen = rt_backpressure_events();
  const uint64_t generated = s_fg_generated;
  fg_tick_step(now);
  EXPECT_EQ(s_fg_generated, generated + 1);
  EXPECT_EQ(s_wide_fbo[0], slot_fbo) << "the slot has its own surface back";
  EXPECT_EQ(g_wide_cur, current);
  EXPECT_EQ(read_wide(), before) << "the real wide surface is untouched";
  s_fg_pending = 0;
  s_fg_pa = s_fg_pb = -1;
  s_fg_verts = nullptr;
  s_fg_verts_n = 0;
  s_fg_fit = FgCamFit{};
  run(25, {});
  run(22, {0, 0});
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlFrameGen, ThePresentHookTracksFlipsBuffersAndItsRefusals) {
  std::vector<uint32_t> p(20, 0);
  const auto present = [&](int x, int y, int w = 320, int h = 240) {
    p[11] = uint32_t(x);
    p[12] = uint32_t(y);
    p[13] = uint32_t(w);
    p[14] = uint32_t(h);
    return fg_on_present(31, p.data(), uint32_t(p.size() * 4), 0);
  };
  char js[4096];
  const auto json = [&] {
    gl_renderer_frame_gen_json(js, sizeof js);
    return std::string(js);
  };
  s_fg_nbuf = 0;
  EXPECT_EQ(present(0, 0), 0);
  // A repeat of the same origin: counted, absorbed only while a plan runs.
  EXPECT_EQ(present(0, 0), 0);
  s_fg_pending = 1;
  s_fg_k = 2;
  s_fg_n = 1;
  EXPECT_EQ(present(0, 0), 1);
  s_fg_pending = 0;
  EXPECT_NE(json().find("\"dups\":2"), std::string::npos) << js;
  // Flips every fifth vblank count as four.
  present(0, 256);
  for (int i = 0; i < 4; ++i) present(0, 256);
  present(0, 0);
  EXPECT_EQ(s_fg_flip_vb, 4);
  // A fifth display buffer drops the oldest.
  for (int i = 1; i <= 4; ++i) present(i * 320, 0);
  EXPECT_EQ(s_fg_nbuf, 4);
  EXPECT_EQ(s_fg_buf[0][0], 320);
  EXPECT_EQ(s_fg_cur_buf, -1);
  // Two complete lists of different sizes: the reason names both.
  FgCaptureList& older = s_fg_l[s_fg_older];
  FgCaptureList& newer = s_fg_l[s_fg_newer];
  older.complete = newer.complete = 1;
  const int32_t ob[4] = {0, 256, 320, 240}, nb[4] = {0, 0, 256, 224};
  std::memcpy(older.buf, ob, sizeof ob);
  std::memcpy(newer.buf, nb, sizeof nb);
  EXPECT_EQ(present(0, 0, 256, 224), 0);
  EXPECT_NE(json().find("\"noplan_why\":\"display size changed 320x240@0,256 -> 256x224@0,0\""), std::string::npos)
      << js;
  EXPECT_EQ(present(0, 256), 0);
  EXPECT_NE(json().find("\"noplan_why\":\"newer list is another buffer\""), std::string::npos) << js;
  older.complete = newer.complete = 0;
}

TEST_F(GlFrameGen, HoldsFollowTheMethod) {
  const struct {
    int reproject, kind;
    double seconds, held;
  } cases[] = {{0, 0, 0.25, 0.25}, {1, 0, 0.25, 0.05}, {1, 1, 0.1, 0}, {0, 1, 0, 0.1}};
  for (const auto& c : cases) {
    s_fg_reproject = c.reproject;
    // A hold only ever moves later: wait the last one out.
    while (gl_renderer_frame_gen_hold_left() > 0) SDL_Delay(5);
    gl_renderer_frame_gen_hold(c.kind, c.seconds);
    EXPECT_NEAR(gl_renderer_frame_gen_hold_left(), c.held, 0.02) << c.reproject << " " << c.kind;
  }
  s_fg_on = 0;
  gl_renderer_frame_gen_hold(0, 5);
  EXPECT_LT(gl_renderer_frame_gen_hold_left(), 0.2) << "nothing while frame generation is off";
}

TEST_F(GlFrameGen, TheTickEndsPlansAsCounted) {
  const uint64_t step = 16'683'350, flip = 2 * step;
  const auto plan = [&](uint64_t t0) {
    s_fg_pending = 1;
    s_fg_n = 1;
    s_fg_k = 1;
    s_fg_t0 = t0;
    s_fg_flip_ns = flip;
    s_fg_step_ns = step;
    s_fg_due = t0;
    s_fg_bp_seen = rt_backpressure_events();
  };
  // A plan of one: the frame at the first due time (nothing to draw from
  // here, but the cadence advances), the end at the next tick.
  const uint64_t t0 = 1'000'000'000;
  plan(t0);
  EXPECT_EQ(fg_tick_step(t0), t0 + step);
  EXPECT_EQ(s_fg_k, 2);
  EXPECT_EQ(fg_tick(nullptr, t0 + step / 2), t0 + step) << "not due yet";
  EXPECT_EQ(fg_tick(nullptr, t0 + step), 0u);
  EXPECT_EQ(s_fg_pending, 0);
  EXPECT_EQ(fg_tick(nullptr, t0 + 2 * step), 0u) << "idle";
  // A tick past 98.5% of the interval ends the plan as used up.
  const uint64_t phase0 = s_fg_end_phase, flushed0 = s_fg_flushed;
  plan(t0);
  EXPECT_EQ(fg_tick_step(t0 + flip - step + uint64_t(0.99 * step)), 0u);
  EXPECT_EQ(s_fg_end_phase, phase0 + 1);
  EXPECT_EQ(s_fg_flushed, flushed0 + 1);
  // Forced, the late tick still draws its frame (a busy machine keeps no
  // time), and the plan ends at the next.
  s_fg_force = 1;
  plan(t0);
  EXPECT_NE(fg_tick_step(t0 + flip - step + uint64_t(0.99 * step)), 0u);
  EXPECT_EQ(s_fg_k, 2);
  EXPECT_EQ(s_fg_end_phase, phase0 + 1);
  s_fg_force = 0;
  s_fg_pending = 0;
  // fg_trip: 'g' counts late, anything else backed up.
  const int late = s_fg_trip_late, bp = s_fg_trip_bp;
  fg_trip("guest late");
  fg_trip("queue backed up");
  EXPECT_EQ(s_fg_trip_late, late + 1);
  EXPECT_EQ(s_fg_trip_bp, bp + 1);
  EXPECT_STREQ(s_fg_brk.reason, "queue backed up");
}

TEST_F(GlFrameGen, IdenticalVramsCompareEqual) {
  uint32_t mismatches = 7;
  int box[4] = {};
  EXPECT_EQ(gl_renderer_vram_diff(&mismatches, box, nullptr, nullptr), 1);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(box[0], 1024);
  EXPECT_EQ(box[1], 512);
  EXPECT_EQ(box[2], -1);
  EXPECT_EQ(box[3], -1);
  // A GL-side change shows, with its place and both words.
  glb_fill_rect(16, 8, 4, 2, 0x7FFF);
  gl_flush_batches(0);
  int xy[8][2];
  uint32_t values[8];
  EXPECT_EQ(gl_renderer_vram_diff(&mismatches, box, xy, values), 2);
  EXPECT_EQ(mismatches, 8u);
  EXPECT_EQ(box[0], 16);
  EXPECT_EQ(box[3], 9);
  EXPECT_EQ(xy[0][0], 16);
  EXPECT_EQ(values[0], 0x7FFFu);
}

// ---- depth reprojection ----------------------------------------------------------------------------------

// Two captured frames of the turning grid (older in buffer 0, newer in
// buffer 1), fitted as reprojection fits them, with both pictures kept as
// the present hook keeps them.
class GlReproject : public GlFrameGen {
 protected:
  void SetUp() override {
    GlFrameGen::SetUp();
    if (HasFatalFailure()) return;
    s_fg_reproject = 1;
  }
  void TearDown() override {
    s_rp_fail_alloc = 0;
    rp_free();
    s_fg_verts = nullptr;
    s_fg_verts_n = 0;
    s_fg_fit = FgCamFit{};
    GlFrameGen::TearDown();
  }
  // hud: a flat 2D triangle after the grid, 5 pixels further right in the
  // newer frame (a slid 2D element).
  // newer_tail: more records at the end of the newer frame.
  void Frames(double a0, double a1, bool hud = false, void (*newer_tail)() = nullptr) {
    frame(1, 1);
    grid_frame(0, a0, true);
    if (hud) run(9, {262, 200, 302, 200, 262, 236, 0x7FFF});
    grid_frame(1, a1, true);
    if (hud) run(9, {267, 256 + 200, 307, 256 + 200, 267, 256 + 236, 0x7FFF});
    if (newer_tail) newer_tail();
    frame(0, 1);
    older_ = &s_fg_l[s_fg_older];
    newer_ = &s_fg_l[s_fg_newer];
    ASSERT_EQ(older_->complete, 1);
    ASSERT_EQ(newer_->complete, 1);
    FgCamConfig cfg;
    fg_cam_defaults(&cfg);
    cfg.partial = cfg.mode = 1;
    cfg.min_inlier_frac = 0.3f;
    labels_.assign(size_t(newer_->prims.count) * 3, FgVertexLabel{});
    s_fg_verts = labels_.data();
    s_fg_verts_n = uint32_t(labels_.size());
    ASSERT_EQ(fg_cam_fit(&older_->prims, &newer_->prims, &cfg, &s_fg_fit, s_fg_verts), 1) << s_fg_fit.reason;
    gl_flush_batches(0);
    older_px_ = ReadColour(0, 0, 320, 240);
    newer_px_ = ReadColour(0, 256, 320, 240);
    ASSERT_EQ(rp_snapshot(s_fg_older, s_hr_fbo, 0, 0, 320, 240, 1), 1);
    ASSERT_EQ(rp_snapshot(s_fg_newer, s_hr_fbo, 0, 256, 320, 240, 1), 1);
  }
  // The newer frame warped to f over its own buffer.
  int Warp(double f, bool with_older = true) {
    return fg_reproject(newer_, with_older ? older_ : nullptr, f, s_hr_fbo, 0, 256, 320, 240, 0, 1);
  }
  std::vector<uint8_t> Out() { return ReadColour(0, 256, 320, 240); }

  FgCaptureList* older_ = nullptr;
  FgCaptureList* newer_ = nullptr;
  std::vector<FgVertexLabel> labels_;
  std::vector<uint8_t> older_px_, newer_px_;
};

TEST_F(GlReproject, TwoIdenticalFramesReproduceThePictureExactly) {
  const double a = 10 * M_PI / 180;
  Frames(a, a);
  EXPECT_NEAR(s_fg_fit.view[0].q[0], 1.0, 1e-9);
  ASSERT_EQ(older_px_, newer_px_);
  const int frames = s_rp_frames;
  for (double f : {0.25, 0.5, 0.75}) {
    ASSERT_EQ(Warp(f), 1) << f;
    EXPECT_EQ(differing(Out(), newer_px_), 0u) << "f " << f;
  }
  EXPECT_EQ(s_rp_frames, frames + 3);
  EXPECT_GT(s_rp_zn, 72u * 3) << "every grid triangle reached the category image";
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlReproject, AKnownYawWarpsToTheSceneAtTheInBetweenCamera) {
  const double a0 = 6 * M_PI / 180, a1 = 16 * M_PI / 180;
  Frames(a0, a1);
  // The scene itself at 11 degrees, where the older frame was.
  glb_fill_rect(0, 0, 320, 240, 0);
  grid_frame(0, (a0 + a1) / 2, false);
  gl_flush_batches(0);
  const std::vector<uint8_t> want = ReadColour(0, 0, 320, 240);
  // Interior pixels (the grid covers them in every frame: its silhouette
  // stays where the newer frame had it, the empty background around it
  // being kept, not warped) that match no pixel of `want` within one
  // pixel: a nearest-sampled warp moves edges by up to one pixel.
  const auto off = [&want](const std::vector<uint8_t>& a) {
    size_t n = 0;
    for (int y = 60; y < 180; ++y)
      for (int x = 80; x < 240; ++x) {
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx)
            near = std::memcmp(&a[size_t(y * 320 + x) * 4], &want[size_t((y + dy) * 320 + x + dx) * 4], 3) == 0;
        n += !near;
      }
    return n;
  };
  const size_t real_off = std::min(off(newer_px_), off(older_px_));
  ASSERT_GT(real_off, 300u);
  for (bool with_older : {false, true}) {
    ASSERT_EQ(Warp(0.5, with_older), 1);
    // Within a stated tolerance: under 1% of the interior and a fifth of
    // what either real frame misses.
    const size_t got = off(Out());
    EXPECT_LT(got, size_t(160 * 120 / 100)) << got << " pixels off, older " << with_older;
    EXPECT_LT(double(got), double(real_off) / 5) << got << " vs the real frames' " << real_off;
  }
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlReproject, TheFractionDecidesWhetherTheOtherFrameIsUsed) {
  Frames(10 * M_PI / 180, 13 * M_PI / 180);
  struct Case {
    double f;
    int older_used;
    bool is_older_picture;  // nothing warped: the older frame's copy stands
  } const cases[] = {{0.001, 1, true}, {0.002, 1, false}, {0.5, 1, false}, {0.999, 0, false}};
  for (const Case& c : cases) {
    const int before = s_rp_older_frames;
    ASSERT_EQ(Warp(c.f), 1) << c.f;
    EXPECT_EQ(s_rp_older_frames - before, c.older_used) << c.f;
    EXPECT_EQ(differing(Out(), older_px_) == 0, c.is_older_picture) << c.f;
  }
}

TEST_F(GlReproject, ASlidHudElementShowsTheOtherFramesPixels) {
  Frames(10 * M_PI / 180, 13 * M_PI / 180, true);
  // The newer frame's HUD pixels that the older frame drew otherwise.
  std::vector<size_t> hud;
  size_t moved = 0;
  for (int y = 196; y < 240; ++y)
    for (int x = 255; x < 320; ++x) {
      const size_t i = size_t(y * 320 + x) * 4;
      if (newer_px_[i] < 0xF0 || newer_px_[i + 1] < 0xF0) continue;
      hud.push_back(i);
      moved += std::memcmp(&newer_px_[i], &older_px_[i], 3) != 0;
    }
  ASSERT_GT(hud.size(), 400u);
  ASSERT_GT(moved, 50u);
  const auto shows = [&](const std::vector<uint8_t>& from) {
    const std::vector<uint8_t> got = Out();
    size_t same = 0;
    for (size_t i : hud) same += std::memcmp(&got[i], &from[i], 3) == 0;
    return same;
  };
  ASSERT_EQ(Warp(0.75), 1);
  // All but the triangle's edge pixels (the category image, at twice the
  // native size, rasterises its edge a sub-pixel apart).
  EXPECT_GE(shows(older_px_), hud.size() * 95 / 100) << "the older frame's pixels over the newer HUD";
  // Never from the other frame: the newer frame's own HUD stays.
  setenv("PSX_RP_NOPREV", "1", 1);
  rp_free();
  // The pictures again, as kept before the first warp drew over them.
  for (auto [li, px] : {std::pair{s_fg_older, &older_px_}, std::pair{s_fg_newer, &newer_px_}}) {
    ASSERT_EQ(rp_snapshot(li, s_hr_fbo, 0, 0, 320, 240, 1), 1);
    glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[s_rp_ls_new]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, px->data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  ASSERT_EQ(Warp(0.75), 1);
  unsetenv("PSX_RP_NOPREV");
  EXPECT_EQ(shows(newer_px_), hud.size());
}

// A local viewport's surface holds only what was drawn into it: a bar drawn
// with the wide target off (the divider between the halves) claims no
// pixels of the warp there, while in any other frame a rectangle keeps its
// pixels still. The categories shown (PSX_RP_DEBUG=2): black for warped,
// (1, 0, 0.5) for kept.
TEST_F(GlReproject, ABarBesideALocalViewportsSurfaceKeepsNoPixels) {
  setenv("PSX_RP_DEBUG", "2", 1);
  rp_free();
  struct Case {
    const char* name;
    void (*tail)();
    bool kept;
  } const cases[] = {
      {"local viewport, target off", [] {
         run(33, {0, 426, 0, 0});
         run(25, {0});
         run(13, {158, 256, 4, 240, 0});
       }, false},
      {"plain frame", [] { run(13, {158, 256, 4, 240, 0}); }, true},
  };
  for (const Case& c : cases) {
    Frames(10 * M_PI / 180, 10 * M_PI / 180, false, c.tail);
    newer_->wide = older_->wide = 1;
    ASSERT_EQ(Warp(0.75), 1) << c.name;
    const std::vector<uint8_t> got = Out();
    size_t kept = 0, warped = 0;
    for (int y = 100; y < 140; ++y)
      for (int x = 158; x < 162; ++x) {
        const uint8_t* p = &got[size_t(y * 320 + x) * 4];
        kept += p[0] == 255 && p[1] == 0 && p[2] >= 126 && p[2] <= 129;
        warped += p[0] == 0 && p[1] == 0 && p[2] == 0;
      }
    EXPECT_EQ(kept, c.kept ? 160u : 0u) << c.name;
    EXPECT_EQ(warped, c.kept ? 0u : 160u) << c.name;
    run(33, {0, 0, 0, 0});
  }
  unsetenv("PSX_RP_DEBUG");
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlReproject, RefusalsDrawNothingAndPutTheStateBack) {
  Frames(10 * M_PI / 180, 13 * M_PI / 180);
  glb_fill_rect(0, 256, 320, 240, 0x7C00);
  gl_flush_batches(0);
  const std::vector<uint8_t> marked = Out();
  glEnable(GL_BLEND);
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 2, 3, 4);
  glViewport(5, 6, 7, 8);
  const auto state_kept = [] {
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    return glIsEnabled(GL_BLEND) && glIsEnabled(GL_SCISSOR_TEST) && !glIsEnabled(GL_STENCIL_TEST) && vp[0] == 5 &&
           vp[3] == 8;
  };
  const int fallback = s_rp_fallback;
  // A list without a picture kept, a kept picture of another size, a
  // category image that cannot be allocated.
  EXPECT_EQ(fg_reproject(&s_fg_l[s_fg_cur], older_, 0.5, s_hr_fbo, 0, 256, 320, 240, 0, 1), 0);
  EXPECT_EQ(fg_reproject(newer_, older_, 0.5, s_hr_fbo, 0, 256, 320, 200, 0, 1), 0);
  EXPECT_EQ(fg_reproject(newer_, older_, 0.5, s_hr_fbo, 0, 256, 320, 240, 0, 2), 0);
  EXPECT_EQ(s_rp_fallback, fallback + 3);
  EXPECT_EQ(Out(), marked) << "a refusal draws nothing";
  EXPECT_TRUE(state_kept());
  s_rp_fail_alloc = 1;
  EXPECT_EQ(Warp(0.5), 0);
  EXPECT_EQ(s_rp_fallback, fallback + 4);
  EXPECT_TRUE(state_kept());
  s_rp_fail_alloc = 0;
  EXPECT_EQ(Warp(0.5), 1) << "the next frame recovers";
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlReproject, TheDepthScaleNeedsSixteenRatios) {
  FgCaptureList l{};
  std::vector<FgPrim> items(6);
  l.prims = FgPrimList{items.data(), 0, uint32_t(items.size())};
  for (size_t i = 0; i < items.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      FgPrim& p = items[i];
      p.key[k] = uint32_t(1 + i * 3 + k);
      p.pos[k][2] = 100.0f * float(1 + i * 3 + k);
      p.depth[k] = 50.0f;  // ratios 2, 4, 6, ...
    }
  l.prims.count = 5;  // 15 ratios
  EXPECT_EQ(rp_pz_scale(&l), 1.0f);
  l.prims.count = 6;  // 18: the one at index 9
  EXPECT_EQ(rp_pz_scale(&l), 20.0f);
  items[0].depth[0] = 0.5f;  // a depth under 1 does not count: 17, index 8 of 4..36
  EXPECT_EQ(rp_pz_scale(&l), 20.0f);
  items[1].key[0] = 0;  // nor a keyless vertex: 16, index 8 of 4..36 without 8
  EXPECT_EQ(rp_pz_scale(&l), 22.0f);
}

TEST_F(GlReproject, FlatContentWithoutDepthSkipsTheFrameButNotTheCadence) {
  // The grid (keyed), then a flat keyless triangle of the given legs.
  const auto frames = [&](int legs) {
    frame(1, 1);
    grid_frame(0, 0.2, true);
    grid_frame(1, 0.2, true);
    run(9, {10, 256 + 10, uint32_t(10 + legs), 256 + 10, 10, uint32_t(256 + 10 + legs), 0x7FFF});
    frame(0, 1);
  };
  s_fg_fit = FgCamFit{};
  s_fg_fit.ok = 1;
  s_fg_fit.views = 1;
  const float rect[4] = {0, 0, 319, 239};
  std::memcpy(s_fg_fit.view[0].rect, rect, sizeof rect);
  frames(68);  // 2,312 of 76,241: 3%
  EXPECT_EQ(rp_unplaced_ok(&s_fg_l[s_fg_newer]), 0);
  // The tick skips the frame while the due time advances.
  const uint64_t now = rt_now_ns(), step = 16'683'350;
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_src_older = 0;
  s_fg_pending = 1;
  s_fg_n = 2;
  s_fg_k = 1;
  s_fg_t0 = now;
  s_fg_flip_ns = 3 * step;
  s_fg_step_ns = step;
  s_fg_due = now;
  s_fg_bp_seen = rt_backpressure_events();
  const uint64_t generated = s_fg_generated, skipped = s_fg_skip_unplaced;
  EXPECT_EQ(fg_tick_step(now), now + step);
  EXPECT_EQ(s_fg_k, 2);
  EXPECT_EQ(s_fg_generated, generated);
  EXPECT_EQ(s_fg_skip_unplaced, skipped + 1);
  s_fg_pending = 0;
  s_fg_pa = s_fg_pb = -1;
  frames(39);  // 760: 1%
  EXPECT_EQ(rp_unplaced_ok(&s_fg_l[s_fg_newer]), 1);
}

}  // namespace
