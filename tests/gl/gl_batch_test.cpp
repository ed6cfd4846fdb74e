// Primitive batching: submission order across the two batches, capacities,
// the flush reasons of the textured batch, spill batches, PGXP depth layers
// and depth testing, and bloom-source marking in the stencil.
#include <algorithm>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "tests/gl/gl_fixture.h"

namespace {

class GlBatch : public GlVramTest {
 protected:
  void SetUp() override {
    GlVramTest::SetUp();
    if (HasFatalFailure()) return;
    // A white 15-bit page at (768, 256).
    for (int y = 256; y < 512; ++y)
      for (int x = 768; x < 1024; ++x) vram_[size_t(y) * 1024 + x] = 0x7FFF;
    StartRenderer(1);
    if (HasFatalFailure()) return;
    flush_cpu_upload();
    glb_set_color_modulation(128, 128, 128, 1);
  }
  void TearDown() override {
    s_pgxp_depth = 0;
    s_twin_batching = 0;
    s_bcls_on = 0;
    s_pgxp_depth_threshold = 4096.0f;
    glb_set_mask_bits(0, 0);
    glb_set_semi_transparency(0, 0);
    glb_set_texture_window(0);
    glb_set_texture_filter(0);
    GlRendererTest::TearDown();
  }
  static const uint16_t kPage = 12 | 1 << 4 | 2 << 7;
  static void tex_tri(int x, int y) {
    glb_draw_textured_triangle(x, y, 0, 0, x + 20, y, 20, 0, x, y + 20, 0, 20, 0, 0, kPage);
  }
  static void precise(int x0, int y0, int x1, int y1, int x2, int y2, float z0, float z1, float z2) {
    glb_set_precise_triangle(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
    glb_set_depth_triangle(1, z0, z1, z2);
  }
  uint16_t pixel(int x, int y) {
    uint16_t p = 0;
    EXPECT_EQ(gl_renderer_fbo_peek(x, y, 1, 1, &p), 1);
    return p;
  }
};

TEST_F(GlBatch, KindsReachGlInSubmissionOrder) {
  glb_draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x001F);
  EXPECT_EQ(s_fb_n, 3);
  tex_tri(20, 20);
  EXPECT_EQ(s_fb_n, 0) << "the flat batch went first";
  EXPECT_EQ(s_tb_n, 3);
  glb_draw_flat_rect(25, 25, 4, 4, 0x7C00);
  EXPECT_EQ(s_tb_n, 0);
  EXPECT_EQ(pixel(12, 12), 0x001F);
  EXPECT_EQ(pixel(22, 22), 0x7FFF) << "textured over the flat triangle";
  EXPECT_EQ(pixel(26, 26), 0x7C00) << "the rectangle over both";
}

TEST_F(GlBatch, CapacitiesFlushBeforeTheyOverflow) {
  glb_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1111);
  s_fb_n = GL_FB_MAX - 2;  // 8,188: the next triangle flushes first
  glb_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1111);
  EXPECT_EQ(s_fb_n, 3);
  s_fb_n = GL_FB_MAX - 3;
  glb_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1111);
  EXPECT_EQ(s_fb_n, GL_FB_MAX);
  s_fb_n = GL_FB_MAX - 5;  // 8,185: a line quad flushes first
  glb_draw_line(0, 0, 5, 5, 0x1111);
  EXPECT_EQ(s_fb_n, 6);
  s_fb_n = GL_FB_MAX - 6;
  glb_draw_line(0, 0, 5, 5, 0x1111);
  EXPECT_EQ(s_fb_n, GL_FB_MAX);
  tex_tri(0, 0);
  const uint64_t full = s_batch_reason[GL_FLUSH_CAPACITY];
  s_tb_n = GL_TB_MAX - 2;
  tex_tri(0, 0);
  EXPECT_EQ(s_tb_n, 3);
  EXPECT_EQ(s_batch_reason[GL_FLUSH_CAPACITY], full + 1);
}

// Batches the break flag ends share one GL draw; at the end of the vertex
// array the closed ones draw first and the open one moves to the front,
// with no flush counted beyond the breaks.
TEST_F(GlBatch, BatchesSharingADrawAtTheEndOfTheArray) {
  glb_set_semi_transparency(1, 1);
  tex_tri(0, 0);
  for (int i = 3; i + 3 <= GL_TB_MAX - 3; i += 3) std::copy(s_tb, s_tb + 3, s_tb + i);
  s_tb_n = GL_TB_MAX - 3;
  const uint64_t breaks = s_batch_reason[GL_FLUSH_KEY_TEXTURE], full = s_batch_reason[GL_FLUSH_CAPACITY];
  const uint64_t draws = s_batch_tex_draws;
  tex_tri(30, 0);
  EXPECT_EQ(s_tb_n, GL_TB_MAX);
  EXPECT_EQ(s_tb_run, GL_TB_MAX - 3);
  tex_tri(60, 0);
  EXPECT_EQ(s_tb_n, 3) << "the closed batches drew; the open one moved to the front";
  EXPECT_EQ(s_tb_run, 0);
  EXPECT_EQ(s_tb[0].x, 60.0f);
  EXPECT_EQ(s_batch_tex_draws, draws + 1);
  EXPECT_EQ(s_batch_reason[GL_FLUSH_KEY_TEXTURE], breaks + 2);
  EXPECT_EQ(s_batch_reason[GL_FLUSH_CAPACITY], full);
  gl_flush_batches(1);
  EXPECT_EQ(s_batch_tex_draws, draws + 2);
  for (int x : {1, 31, 61}) EXPECT_EQ(pixel(x, 1) & 0x7FFF, 0x7FFF) << x;
}

// An affine textured batch draws with a program that has only the
// noperspective inputs; one perspective-weighted triangle anywhere among
// the batches sharing its draw sends all of them to the perspective one.
TEST_F(GlBatch, OnlyBatchesWithoutPerspectiveDrawAffine) {
  if (!s_tex_affine_prog[0][0] || !s_tex_affine_prog[1][0]) GTEST_SKIP() << "no affine variants";
  gl_renderer_set_dithering(0);
  // A flat primitive flushes the textured batch and leaves its GL state up.
  auto drawn_with = [] {
    glb_draw_flat_triangle(300, 300, 301, 300, 300, 301, 0);
    GLint prog = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    gl_flush_batches(1);
    return GLuint(prog);
  };
  tex_tri(0, 0);
  tex_tri(30, 0);
  EXPECT_EQ(drawn_with(), s_tex_affine_prog[0][0]);
  tex_tri(0, 0);
  glb_set_semi_transparency(1, 1);
  tex_tri(30, 0);  // a break: the batches share one dual-source draw
  glb_set_perspective_triangle(1, 1.0f, 2.0f, 1.5f);
  tex_tri(60, 0);
  EXPECT_EQ(drawn_with(), s_tex_pass_prog[1][0]);
  glb_set_semi_transparency(0, 0);
  tex_tri(0, 0);
  EXPECT_EQ(drawn_with(), s_tex_affine_prog[0][0]) << "the next batch starts affine again";

  // Flat batches likewise, where colour perspective gives a w.
  ASSERT_NE(s_geo_plain_prog[0], 0u);
  auto flat_drawn_with = [] {
    tex_tri(300, 300);
    GLint prog = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    gl_flush_batches(1);
    return GLuint(prog);
  };
  glb_draw_gouraud_triangle(0, 0, 0x1F, 40, 0, 0x3E0, 0, 40, 0x7C00);
  EXPECT_EQ(flat_drawn_with(), s_geo_plain_prog[0]);
  s_pgxp_cpersp = 1;
  glb_draw_gouraud_triangle(0, 0, 0x1F, 40, 0, 0x3E0, 0, 40, 0x7C00);
  precise(0, 0, 40, 0, 0, 40, 100.0f, 400.0f, 900.0f);
  glb_draw_gouraud_triangle(0, 0, 0x1F, 40, 0, 0x3E0, 0, 40, 0x7C00);
  s_pgxp_cpersp = 0;
  EXPECT_EQ(flat_drawn_with(), s_geo_prog);
}

TEST_F(GlBatch, TexturedFlushReasons) {
  // Semi-transparent primitives no bank makes batchable each get a batch.
  glb_set_semi_transparency(1, 1);
  uint64_t r0 = s_batch_reason[GL_FLUSH_KEY_TEXTURE];
  for (int i = 0; i < 5; ++i) tex_tri(10 * i, 0);
  EXPECT_EQ(s_batch_reason[GL_FLUSH_KEY_TEXTURE], r0 + 4);
  glb_set_semi_transparency(0, 0);

  struct Case {
    const char* name;
    int check, twin_batching, change;  // change 0: texture window, 1: sampling mode
    int reason;                        // -1: no flush
  } cases[] = {
      {"window, batching off", 0, 0, 0, GL_FLUSH_WINDOW}, {"window, batching on", 0, 1, 0, -1},
      {"window, checking", 1, 1, 0, GL_FLUSH_WINDOW},     {"sampling mode", 0, 0, 1, -1},
      {"sampling mode, checking", 1, 0, 1, GL_FLUSH_FILTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glb_set_mask_bits(0, c.check);
    s_twin_batching = c.twin_batching;
    glb_set_texture_window(0);
    glb_set_texture_filter(0);
    // Precise positions keep the sampling mode a triangle asks for.
    glb_set_precise_triangle(1, 0, 0, 20 << 16, 0, 0, 20 << 16);
    tex_tri(0, 0);
    uint64_t before[8];
    for (int i = 0; i < 8; ++i) before[i] = s_batch_reason[i];
    if (c.change == 0)
      glb_set_texture_window(1 | 2 << 5);
    else
      glb_set_texture_filter(1);
    glb_set_precise_triangle(1, 0, 0, 20 << 16, 0, 0, 20 << 16);
    tex_tri(0, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s_batch_reason[i] - before[i], i == c.reason ? 1u : 0u) << "reason " << i;
    gl_flush_batches(1);
  }
}

TEST_F(GlBatch, SpillVerticesDrawWithTheSameKey) {
  glb_draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x03E0);
  s_fbs[0] = GlFlatVertex{100, 100, 0, 1, 0, 0};
  s_fbs[1] = GlFlatVertex{130, 100, 0, 1, 0, 0};
  s_fbs[2] = GlFlatVertex{100, 130, 0, 1, 0, 0};
  s_fbs_n = 3;
  gl_flush_batches(1);
  EXPECT_EQ(s_fbs_n, 0);
  EXPECT_EQ(s_fb_n, 0);
  EXPECT_EQ(pixel(11, 11), 0x03E0);
  EXPECT_EQ(pixel(101, 101), 0x03FF & 0x03E0) << "the spill triangle, in the batch's state";
}

TEST_F(GlBatch, DepthLayersClearOnJumpsAndRequests) {
  s_pgxp_depth = 1;
  s_pgxp_depth_threshold = 100.0f;
  const uint64_t clears = s_depth_clears, jumps = s_depth_clear_reason[3];
  precise(0, 0, 10, 0, 0, 10, 2000, 2000, 2000);
  glb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_EQ(s_depth_clears, clears + 1) << "the first layer starts clear";
  precise(0, 0, 10, 0, 0, 10, 2100, 2100, 2100);  // a jump of exactly the threshold
  glb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_EQ(s_depth_clears, clears + 2);
  EXPECT_EQ(s_depth_clear_reason[3], jumps + 1);
  precise(0, 0, 10, 0, 0, 10, 2199, 2199, 2199);  // within the new layer
  glb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  precise(0, 0, 10, 0, 0, 10, 2150, 2150, 2150);
  glb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_EQ(s_depth_clears, clears + 2);
  glb_fill_rect(0, 0, 16, 16, 0);  // a fill while depth was used asks for a new layer
  precise(0, 0, 10, 0, 0, 10, 2150, 2150, 2150);
  glb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_EQ(s_depth_clears, clears + 3);
  EXPECT_EQ(s_depth_clear_reason[2] > 0, true);
  s_pgxp_depth_threshold = 0.0f;  // never by jump
  precise(0, 0, 10, 0, 0, 10, 60000, 60000, 60000);
  glb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_EQ(s_depth_clears, clears + 3);
  precise(0, 0, 10, 0, 0, 10, 500, 500, 500);  // nearer than the near threshold: no depth mode
  glb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_EQ(s_fb_depth, 0);
}

// Depth is written by the redraw after a batch's colour pass, so it hides
// what later batches draw behind; inside one batch the game's order stands.
TEST_F(GlBatch, PgxpDepthHidesFartherOpaqueTriangles) {
  s_pgxp_depth_threshold = 0.0f;
  const struct {
    int depth_on;
    float z_first, z_second;  // red first, green second, one batch each
    uint16_t want;
  } cases[] = {
      {1, 2000, 8000, 0x001F},  // the far one is hidden
      {1, 8000, 2000, 0x03E0},  // the near one wins
      {0, 2000, 8000, 0x03E0},  // depth off: the painter's order
  };
  for (const auto& c : cases) {
    s_pgxp_depth = c.depth_on;
    precise(100, 100, 160, 100, 100, 160, c.z_first, c.z_first, c.z_first);
    glb_draw_flat_triangle(100, 100, 160, 100, 100, 160, 0x001F);
    gl_flush_batches(1);
    precise(100, 100, 160, 100, 100, 160, c.z_second, c.z_second, c.z_second);
    glb_draw_flat_triangle(100, 100, 160, 100, 100, 160, 0x03E0);
    EXPECT_EQ(pixel(110, 110), c.want) << c.z_first << " then " << c.z_second;
    glb_fill_rect(0, 0, 1024, 512, 0);  // and a new depth layer
  }
}

TEST_F(GlBatch, BloomSourcesMarkStencilBitTwo) {
  s_bcls_on = 1;
  precise(10, 10, 60, 10, 10, 60, 3000, 3000, 3000);  // 3D: marked
  glb_draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x001F);
  glb_draw_flat_rect(100, 10, 20, 20, 0x7FFF);  // 2D opaque: cleared
  glb_set_semi_transparency(1, 1);
  glb_draw_flat_rect(130, 10, 20, 20, 0x0010);  // additive: marked
  glb_set_semi_transparency(1, 0);
  glb_draw_flat_rect(160, 10, 20, 20, 0x0010);  // averaged: left as it was (clear)
  glb_set_semi_transparency(0, 0);
  gl_flush_batches(1);
  EXPECT_EQ(ReadStencil(12, 12, 1, 1)[0] & 2, 2);
  EXPECT_EQ(ReadStencil(105, 15, 1, 1)[0] & 2, 0);
  EXPECT_EQ(ReadStencil(135, 15, 1, 1)[0] & 2, 2);
  EXPECT_EQ(ReadStencil(165, 15, 1, 1)[0] & 2, 0);
  glb_draw_flat_rect(0, 0, 40, 40, 0x7FFF);  // 2D over the 3D triangle clears it
  gl_flush_batches(1);
  EXPECT_EQ(ReadStencil(12, 12, 1, 1)[0] & 2, 0);
  // Textured: a 3D triangle marks; a 2D averaged one over clear pixels
  // leaves them clear (its texels have STP clear) in both blend classes,
  // whichever program the batch draws with.
  precise(200, 10, 260, 10, 200, 60, 3000, 3000, 3000);
  tex_tri(200, 10);
  for (int mask_check = 0; mask_check < 2; ++mask_check) {
    SCOPED_TRACE(mask_check);
    glb_set_mask_bits(0, mask_check);
    glb_set_semi_transparency(1, 0);
    tex_tri(300 + 40 * mask_check, 10);
    glb_set_semi_transparency(0, 0);
    gl_flush_batches(1);
    EXPECT_EQ(ReadStencil(302 + 40 * mask_check, 12, 1, 1)[0] & 2, 0);
  }
  glb_set_mask_bits(0, 0);
  EXPECT_EQ(ReadStencil(202, 12, 1, 1)[0] & 2, 2);
}

TEST_F(GlBatch, DrawOperationEdgeCases) {
  // A line leaves the next triangle's side channel alone; a triangle clears it.
  glb_set_precise_triangle(1, 0, 0, 1 << 16, 0, 0, 1 << 16);
  glb_draw_line(0, 0, 10, 3, 0x1F);
  EXPECT_EQ(s_pc_valid, 1);
  glb_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0x1F);
  EXPECT_EQ(s_pc_valid, 0);
  // Empty rectangles draw nothing on GL.
  const uint64_t prims = s_scene_prims;
  glb_draw_flat_rect(5, 5, 0, 10, 0x1F);
  glb_draw_textured_rect(5, 5, 10, 0, 0, 0, 0, 0, kPage);
  EXPECT_EQ(s_scene_prims, prims);
  // An equal-ended line is one pixel.
  glb_draw_flat_rect(300, 300, 8, 8, 0);
  glb_draw_line(303, 303, 303, 303, 0x7C00);
  std::vector<uint16_t> px(64);
  ASSERT_EQ(gl_renderer_fbo_peek(300, 300, 8, 8, px.data()), 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(px[size_t(i)], i == 3 * 8 + 3 ? 0x7C00 : 0) << i;
}

TEST_F(GlBatch, ProjectedTrianglesClipAtTheNearPlaneAndTheArea) {
  EXPECT_EQ(gl_renderer_projective_supported(), 0) << "no native-wide target";
  auto vert = [](double x, double y, double w, double u, double v) {
    return std::vector<double>{x * w, y * w, w, u, v, 0.5, 0.5, 0.5};
  };
  auto draw = [&](std::initializer_list<std::vector<double>> vs) {
    double v[3][8];
    int i = 0;
    for (const auto& p : vs) {
      for (int k = 0; k < 8; ++k) v[i][k] = p[size_t(k)];
      ++i;
    }
    const uint64_t before = s_scene_prims_tex;
    gl_renderer_draw_projected_triangle(v, kPage, 0, 0, 1, -1, 1);
    return s_scene_prims_tex - before;
  };
  EXPECT_EQ(draw({vert(10, 10, 0.5, 0, 0), vert(50, 10, 0.5, 10, 0), vert(10, 50, 0.9, 0, 10)}), 0u)
      << "wholly behind w = 1";
  EXPECT_EQ(draw({vert(10, 10, 2, 0, 0), vert(50, 10, 2, 10, 0), vert(10, 50, 2, 0, 10)}), 1u);
  const uint64_t crossing = draw({{0, 0, 0.5, 0, 0, 1, 1, 1}, vert(50, 10, 2, 10, 0), vert(10, 50, 2, 0, 10)});
  EXPECT_EQ(crossing, 2u) << "w = 1 cuts a corner: a fan of two";
  glb_set_draw_area(20, 20, 40, 40);
  // Far round the drawing area on every side: what is left is the area's
  // rectangle (one pixel wider each way), a fan of two.
  EXPECT_EQ(draw({vert(-5000, 30, 2, 0, 0), vert(5000, -5000, 2, 10, 0), vert(5000, 5000, 2, 0, 10)}), 2u);
  // Behind the near plane at one corner and cut by the area's sides too.
  const uint64_t cut = draw({{-30, 25, 0.5, 0, 0, 1, 1, 1}, vert(45, 18, 2, 10, 0), vert(35, 60, 2, 0, 10)});
  EXPECT_GE(cut, 3u);
  EXPECT_LE(cut, 6u);
  EXPECT_EQ(s_pc_valid | s_pq_valid | s_projected_uv_valid, 0) << "the side channel is cleared after";
  glb_set_draw_area(0, 0, 1023, 511);
  gl_flush_batches(1);
  EXPECT_EQ(pixel(30, 15), 0x7FFF) << "drawn from the white page";
}

}  // namespace
