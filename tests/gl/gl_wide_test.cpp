// Native-wide surfaces on OpenGL: the four slots keyed by base, the GPU
// limit, clears, feedback rectangles, the stale-stencil bookkeeping, the
// centre copy, the aspect fit, and the same slot calls and primitives into
// the software rasteriser's wide surfaces and GL's giving the same picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/pgxp_engine.h"
#include "tests/gl/gl_parity.h"

namespace {

int tex_width(GLuint tex) {
  GLint w = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glBindTexture(GL_TEXTURE_2D, 0);
  return w;
}

int tex_height(GLuint tex) {
  GLint h = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, 0);
  return h;
}

int slots_used() {
  int n = 0;
  for (GLuint f : s_wide_fbo) n += f ? 1 : 0;
  return n;
}

// The 5-bit channels of a BGRA pixel, alpha left out.
uint32_t rgb5(uint32_t p) { return ((p >> 19) & 0x1F) | ((p >> 11) & 0x1F) << 5 | ((p >> 3) & 0x1F) << 10; }

class GlWideTest : public GlParityTest {
 protected:
  void TearDown() override {
    if (started_) glb_wide_configure(0, 0);
    sw_wide_configure(0, 0);
    GlParityTest::TearDown();
  }
  // The whole surface of a base, read back.
  std::vector<uint32_t> Dump(int base, int* w, int* h) {
    std::vector<uint32_t> px(size_t(g_wide_w) * s_out_scale * 512 * s_out_scale);
    const int n = glb_wide_dump_full(px.data(), int(px.size()), w, h, base);
    px.resize(size_t(n));
    return px;
  }
};

TEST_F(GlWideTest, SurfacesAreKeyedByBaseUpToFour) {
  StartDual(2);
  ASSERT_FALSE(HasFatalFailure());
  glb_wide_configure(384, 32);
  glb_wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0u);
  EXPECT_EQ(s_wide_base[0], 0);
  EXPECT_EQ(tex_width(s_wide_tex[0]), 384 * 2);
  EXPECT_EQ(tex_height(s_wide_tex[0]), 512 * 2);
  glb_wide_set_target(320);
  EXPECT_EQ(s_wide_base[1], 320);
  EXPECT_EQ(g_wide_cur, s_wide_fbo[1]);
  glb_wide_set_target(0);
  EXPECT_EQ(g_wide_cur, s_wide_fbo[0]) << "an existing base is found again";
  glb_wide_set_target(640);
  glb_wide_set_target(960);
  EXPECT_EQ(slots_used(), 4);
  glb_wide_set_target(100);
  EXPECT_EQ(g_wide_cur, 0u) << "a fifth base while four are held";

  glb_wide_configure(384, 16);
  EXPECT_EQ(slots_used(), 4) << "another offset keeps the surfaces";
  EXPECT_EQ(g_wide_off, 16);
  glb_wide_configure(400, 16);
  EXPECT_EQ(slots_used(), 0) << "another width frees them";
  EXPECT_EQ(g_wide_cur, 0u);
  glb_wide_configure(0, 0);
  EXPECT_EQ(g_wide_w, 0);
  glb_wide_set_target(0);
  EXPECT_EQ(g_wide_cur, 0u) << "off: no surface";
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlWideTest, BeyondTheGpuLimitIsRefusedAndLoggedOncePerWidth) {
  StartDual(2);
  ASSERT_FALSE(HasFatalFailure());
  const int saved = s_gl_max_dim;
  s_gl_max_dim = 1024;  // 512 rows at 2x just fit
  glb_wide_configure(320, 0);
  glb_wide_set_target(0);
  EXPECT_NE(g_wide_cur, 0u) << "640 x 1024";
  glb_wide_configure(544, 112);
  testing::internal::CaptureStdout();
  glb_wide_set_target(0);
  glb_wide_set_target(320);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_wide_cur, 0u);
  const std::string line =
      "kelvane: GL native-wide surface 1088x1024 at 2x exceeds the GPU limit 1024; presenting 4:3\n";
  EXPECT_EQ(out, line) << "logged once";
  glb_wide_configure(560, 120);
  testing::internal::CaptureStdout();
  glb_wide_set_target(0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("1120x1024"), std::string::npos) << "a new width may log again: " << out;
  s_gl_max_dim = saved;
}

TEST_F(GlWideTest, ClearsFillRowsAndMargins) {
  StartDual(2);
  ASSERT_FALSE(HasFatalFailure());
  s_wide_fast = 0;  // no centre copy on reading: the surface as cleared
  glb_wide_configure(384, 0);
  glb_wide_clear_margins(0, 0, 512, 0x801F, 3);
  EXPECT_EQ(slots_used(), 0) << "offset 0 has no margins: nothing to clear, no surface made";
  int w = 0, h = 0;
  std::vector<uint32_t> px;

  glb_wide_configure(384, 32);
  glb_wide_clear(0, 10, 4, 0x03E0);  // green rows 10..13
  glb_wide_clear_margins(0, 0, 512, 0x801F, 3);  // red with the mask bit
  px = Dump(0, &w, &h);
  ASSERT_EQ(int(px.size()), 768 * 1024);
  auto at = [&](int x, int y) { return px[size_t(y) * 768 + size_t(x)]; };
  EXPECT_EQ(at(0, 0), 0xFFF80000u);
  EXPECT_EQ(at(63, 100), 0xFFF80000u) << "left margin ends at 32 x 2";
  EXPECT_EQ(at(64, 100), 0u);
  EXPECT_EQ(at(703, 100), 0u);
  EXPECT_EQ(at(704, 100), 0xFFF80000u) << "right margin starts at (384 - 32) x 2";
  EXPECT_EQ(at(300, 20), 0x0000F800u) << "a cleared row keeps its colour, alpha 0 without the mask bit";
  EXPECT_EQ(at(300, 28), 0u);
  s_wide_fast = 1;
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlWideTest, ReadsRefuseWhatTheyCannotHold) {
  StartDual(1);
  ASSERT_FALSE(HasFatalFailure());
  glb_wide_configure(384, 32);
  glb_wide_clear(0, 0, 512, 0x7FFF);
  std::vector<uint32_t> row(384 * 2, 0xDEADBEEFu);
  EXPECT_EQ(glb_render_wide_display(row.data(), 383 * 4, 0, 0, 2), 0) << "rows would overlap";
  EXPECT_EQ(row[0], 0xDEADBEEFu);
  EXPECT_EQ(glb_render_wide_display(row.data(), 384 * 4, 0, 0, 2), 768);
  EXPECT_EQ(row[0] | 0xFF000000u, row[0]) << "opaque";
  EXPECT_EQ(glb_render_wide_display(row.data(), 384 * 4, 64, 0, 2), 0) << "no surface for that base";
  int w = 0, h = 0;
  EXPECT_EQ(glb_wide_dump_full(row.data(), 0, &w, &h, 0), 0) << "no size, no write";
  EXPECT_EQ(glb_wide_dump_full(row.data(), 384 * 2, &w, &h, 0), 768);
  EXPECT_EQ(w, 384);
  EXPECT_EQ(h, 2) << "as many rows as fit";
}

TEST_F(GlWideTest, FeedbackFromTheCurrentTargetDrawsNothing) {
  StartDual(1);
  ASSERT_FALSE(HasFatalFailure());
  s_wide_fast = 0;
  glb_wide_configure(384, 32);
  glb_wide_clear(320, 0, 512, 0x001F);  // source surface: red
  glb_wide_set_target(0);
  glb_wide_feedback_rect(0, 0, 4, 10, 10, 8, 8, 128, 128, 128, 1, -1);
  int w = 0, h = 0;
  std::vector<uint32_t> px = Dump(0, &w, &h);
  EXPECT_EQ(px[size_t(10) * 384 + 44], 0u) << "the target itself as source, rows read where it writes";
  EXPECT_EQ(s_wst_x1[1], 0);

  glb_wide_feedback_rect(320, 320, 0, 10, 10, 8, 8, 128, 128, 128, 1, -1);
  px = Dump(0, &w, &h);
  EXPECT_EQ(rgb5(px[size_t(12) * 384 + 44]), 0x1Fu) << "drawn at dst x + offset - base";
  EXPECT_EQ(px[size_t(12) * 384 + 41], 0u);
  EXPECT_EQ(px[size_t(12) * 384 + 50], 0u);
  EXPECT_EQ(s_wst_x0[1], 42) << "the target's stencil is stale there";
  EXPECT_EQ(s_wst_x1[1], 50);
  s_wide_fast = 1;
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlWideTest, MarginsOnlyRebuildLeavesTheCentreStale) {
  StartDual(2);
  ASSERT_FALSE(HasFatalFailure());
  glb_wide_configure(384, 32);
  glb_wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0u);
  wst_add(0, -5, 0, 999, 512);
  EXPECT_EQ(s_wst_x0[0], 0);
  EXPECT_EQ(s_wst_x1[0], 384) << "clamped to the surface";
  const uint64_t rebuilds = s_wst_rebuilds, deferred = s_wst_deferred;
  wst_rebuild(0, 1);
  EXPECT_EQ(s_wst_rebuilds - rebuilds, 2u) << "left and right margins";
  EXPECT_EQ(s_wst_deferred - deferred, 1u);
  EXPECT_EQ(s_wst_x0[0], 32);
  EXPECT_EQ(s_wst_x1[0], 352);
  wst_rebuild(0, 0);
  EXPECT_EQ(s_wst_x1[0], 0) << "a whole rebuild empties it";
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlWideTest, CentreCopyOnlyInWideFastModeWithoutAView) {
  StartDual(2);
  ASSERT_FALSE(HasFatalFailure());
  fill(320, 0, 320, 240, 0x0000FF);  // red display buffer at 320
  glb_wide_configure(384, 32);
  glb_wide_set_target(320);
  const GLuint fbo = g_wide_cur;
  gl_flush_batches(0);
  auto centre = [&] {
    std::vector<uint32_t> px(1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(2 * 100, 2 * 100, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px[0];
  };
  glb_wide_set_view(1, 4, 0, 0);
  wide_blit_center(fbo, 320);
  EXPECT_EQ(centre(), 0u) << "a view";
  glb_wide_set_view(0, 0, 0, 0);
  s_wide_fast = 0;
  wide_blit_center(fbo, 320);
  EXPECT_EQ(centre(), 0u) << "wide fast off";
  s_wide_fast = 1;
  wide_blit_center(fbo, 320);
  EXPECT_EQ(rgb5(centre()), 0x1Fu) << "VRAM column 388 at wide column 100";
  EXPECT_EQ(s_wst_x0[0], 32) << "the copied centre's stencil is stale";
  EXPECT_EQ(s_wst_x1[0], 352);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlWideTest, AspectFitNarrowsToTheWidestSurface) {
  StartDual(1);
  ASSERT_FALSE(HasFatalFailure());
  const int saved = s_gl_max_dim;
  int num = 16, den = 9;
  s_gl_max_dim = 4096;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), 0) << "426 columns fit";
  EXPECT_EQ(num, 16);
  s_gl_max_dim = 400;  // not even 512 rows: no wide surface at all
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), 1);
  EXPECT_EQ(num, 4);
  EXPECT_EQ(den, 3);
  num = 16, den = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(0, &num, &den), 0);
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, nullptr, &den), 0);
  s_gl_max_dim = saved;

  // The rule on its own: 320 at 16:9 needs 320 + 2 x 53 = 426; 400 allows
  // 4 x 399 : 3 x 320 = 1596:960 = 133:80.
  num = 16, den = 9;
  EXPECT_EQ(gl_wide_fit_aspect(320, 400, &num, &den), 1);
  EXPECT_EQ(num, 133);
  EXPECT_EQ(den, 80);
  num = 16, den = 9;
  EXPECT_EQ(gl_wide_fit_aspect(320, 426, &num, &den), 0);
  num = 16, den = 9;
  EXPECT_EQ(gl_wide_fit_aspect(320, 321, &num, &den), 1) << "no room beside 320";
  EXPECT_EQ(num, 4);
}

TEST_F(GlWideTest, RecoveriesCountOnlyWithATarget) {
  StartDual(1);
  ASSERT_FALSE(HasFatalFailure());
  const uint64_t n0 = gl_renderer_wide_triangle_recovery_count();
  gl_renderer_note_wide_triangle_recovery(1);
  EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), n0) << "no wide target";
  glb_wide_configure(384, 32);
  glb_wide_set_target(0);
  gl_renderer_note_wide_triangle_recovery(0);
  gl_renderer_note_wide_triangle_recovery(1);
  EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), n0 + 1);
}

// The same slot calls into both rasterisers: what lands in the margins (and
// the copied centre) reads back the same.
class GlWideParityTest : public GlWideTest {
 protected:
  void Wide(int width, int offset, int base) {
    glb_wide_configure(width, offset);
    sw_wide_configure(width, offset);
    glb_wide_set_target(base);
    sw_wide_set_target(base);
  }
  ::testing::AssertionResult SameWide(const char* name, int base, int tolerance_px) {
    gl_flush_batches(0);
    const int W = g_wide_w;
    std::vector<uint32_t> gl(size_t(W) * 512), sw(size_t(W) * 512);
    const int a = glb_render_wide_display(gl.data(), W * 4, base, 0, 512);
    const int b = sw_render_wide_display(sw.data(), W * 4, base, 0, 512);
    if (a != W * 512 || b != W * 512) return ::testing::AssertionFailure() << name << ": read " << a << ", " << b;
    int bad = 0, first = -1;
    for (size_t i = 0; i < gl.size(); ++i)
      if (rgb5(gl[i]) != rgb5(sw[i])) {
        if (first < 0) first = int(i);
        ++bad;
      }
    if (bad > tolerance_px)
      return ::testing::AssertionFailure() << name << ": " << bad << " pixels differ, first at (" << first % W << ", "
                                           << first / W << "): gl " << std::hex << gl[size_t(first)] << " sw "
                                           << sw[size_t(first)];
    return ::testing::AssertionSuccess();
  }
};

TEST_F(GlWideParityTest, FillsRectanglesAndTrianglesAgree) {
  StartDual(1);
  ASSERT_FALSE(HasFatalFailure());
  s_wide_fast = 0;  // the software rasteriser redraws the centre as well
  upload_noise(0, 256, 64, 64, 7);  // a 15-bit texture page at (0, 256)
  Wide(384, 32, 320);
  fill(320, 0, 320, 240, 0x102030);
  glb_wide_clear(320, 0, 240, 0x0C42);
  sw_wide_clear(320, 0, 240, 0x0C42);
  glb_wide_clear_margins(320, 0, 240, 0x0421, 3);
  sw_wide_clear_margins(320, 0, 240, 0x0421, 3);
  // A flat rectangle reaching into the left margin, a textured one into
  // the right, a triangle across the left edge.
  gp0({0x60FF8040u, gp0w::xy(300, 20), gp0w::xy(40, 30)});
  gp0({gp0w::draw_mode(0, 1, 0, 2), 0x65808080u, gp0w::xy(620, 60), gp0w::uv(0, 0), gp0w::xy(40, 40)});
  EXPECT_TRUE(SameWide("rectangles", 320, 0));
  std::vector<uint32_t> row(384);
  ASSERT_EQ(glb_render_wide_display(row.data(), 384 * 4, 320, 25, 1), 384);
  EXPECT_EQ(rgb5(row[20]), (0x40u >> 3) | (0x80u >> 3) << 5 | (0xFFu >> 3) << 10) << "the rectangle in the left margin";
  EXPECT_EQ(s_hq_cmds > 0, true) << "the wide redraws went through the deferred queue";
  gp0({0x2000FF00u, gp0w::xy(290, 120), gp0w::xy(360, 110), gp0w::xy(330, 190)});
  EXPECT_TRUE(SameWide("triangle", 320, 64));
  s_wide_fast = 1;
  EXPECT_TRUE(gl_errors().empty());
}

// A flat textured triangle through the GPU core with native widescreen,
// projection correction and projection tracking on: its first vertex is
// nearer the eye than the projection plane (the record's fourth value
// beyond its w), so the core hands it to the renderer as a projective
// triangle, placed by the records. On a uniform white page that covers the
// pixels the software rasteriser covers for the records' screen positions,
// up to the rasterisers' differences along the edges. In the second case
// the vertex word itself was saturated at the left limit: only the record
// knows where the vertex is.
TEST_F(GlWideTest, ANearTexturedTriangleDrawsProjectivelyWhereTheSoftwareDrawsIt) {
  using namespace gp0w;
  constexpr uint32_t kPkt = 0x80100000u;
  struct Case {
    const char* what;
    int word_x0;  // vertex 0's X as its word gives it
  } cases[] = {{"near vertex", -30}, {"near vertex saturated in its word", -1024}};
  const int xs[3] = {-30, 200, 60}, ys[3] = {30, 40, 200};
  const double ws[3] = {1.5, 4.0, 2.5};
  auto packet = [&](int x0) {
    return std::vector<uint32_t>{0x25808080u, xy(x0, ys[0]), clut(0, 0) | uv(0, 0), xy(xs[1], ys[1]),
                                 page_word(0, 1, 0, 2) << 16 | uv(63, 0), xy(xs[2], ys[2]), uv(0, 63)};
  };
  auto send = [](const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
      gpu_set_gp0_source(kPkt + 4 + 4 * uint32_t(i));
      gpu_write_gp0(words[i]);
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
  };
  // The display the wide surface follows, the white page and a black screen.
  auto scene = [&] {
    for (uint32_t w : {0x08000001u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x03000000u}) gpu_write_gp1(w);
    draw_area(0, 0, 319, 239);
    gp0({offset(0, 0)});
    upload(0, 256, 64, 64, std::vector<uint16_t>(64 * 64, 0x7FFF));
    fill(0, 0, 320, 240, 0);
  };
  auto wide_picture = [](int (*read)(uint32_t*, int, int, int, int), int width) {
    std::vector<uint32_t> px(size_t(width) * 240);
    EXPECT_EQ(read(px.data(), width * 4, 0, 0, 240), width * 240);
    std::vector<uint8_t> covered(px.size());
    for (size_t i = 0; i < px.size(); ++i) covered[i] = rgb5(px[i]) == 0x7FFF;
    return covered;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartGl(1, 0);  // GL holds the picture: projective drawing needs no CPU copy
    ASSERT_FALSE(HasFatalFailure());
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    psx_mod_set_native_wide_projection_correction(1);
    pgxp_set_enabled(1);
    pgxp_set_projection_tracking(1);
    scene();
    const std::vector<uint32_t> words = packet(c.word_x0);
    PgxpEngine& e = g_pgxp_main;
    for (int k = 0; k < 3; ++k) {
      const uint32_t word = words[size_t(1 + 2 * k)];
      PGXPValue& v = *pgxp_shadow_of(e, (kPkt + 8 + 8u * uint32_t(k)) & 0x1FFFFCu);
      pgxp_set(e, v, xs[k] << 16, ys[k] << 16, 100, PGXP_X | PGXP_Y | PGXP_PROJ, word);
      const float w = float(ws[k]);
      v.proj[0] = float(xs[k]) * w;
      v.proj[1] = float(ys[k]) * w;
      v.proj[2] = w;
      v.proj[3] = k == 0 ? 2.0f : 1.0f;
    }
    ASSERT_EQ(gl_renderer_projective_supported(), 1) << "a wide target is current";
    send(words);
    gl_flush_batches(0);
    const int W = g_wide_w;
    ASSERT_GT(W, 320);
    const std::vector<uint8_t> gl = wide_picture(glb_render_wide_display, W);
    EXPECT_TRUE(gl_errors().empty());
    pgxp_test_reset();
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    gpu_ws_set_full_2d(0);
    testing::internal::CaptureStdout();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    testing::internal::GetCapturedStdout();
    StopRenderer();

    // The reference: the software rasteriser's wide surface, the triangle
    // at the records' positions as integer vertices.
    gpu_init();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    scene();
    send(packet(xs[0]));
    const std::vector<uint8_t> sw = wide_picture(sw_render_wide_display, W);
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    gpu_ws_set_full_2d(0);
    sw_wide_configure(0, 0);

    size_t drawn = 0, off_edge = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        drawn += sw[i];
        if (gl[i] == sw[i]) continue;
        // A pixel the two disagree on lies on the reference's edge: its
        // neighbourhood holds covered and uncovered pixels.
        int in = 0, out = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= 240) continue;
            (sw[size_t(ny) * W + nx] ? in : out)++;
          }
        off_edge += !(in && out);
      }
    EXPECT_GT(drawn, 15000u) << "the reference covers the triangle";
    size_t gl_drawn = 0;
    for (uint8_t v : gl) gl_drawn += v;
    EXPECT_GT(gl_drawn, drawn * 9 / 10) << "GL drew the triangle";
    EXPECT_EQ(off_edge, 0u) << "GL and the software differ away from the edges";
    // It reached into the left margin, beyond the 4:3 picture.
    const int off = (W - 320) / 2;
    EXPECT_TRUE(gl[size_t(40) * W + off - 10]);
    if (HasFailure()) break;
  }
}

}  // namespace
