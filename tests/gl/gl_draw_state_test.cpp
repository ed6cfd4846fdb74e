// PS1 draw state on GL: the blend and stencil state each console mode
// becomes (read back with glGet*), the mask-bit stencil rebuilt from the
// colour alpha (whole and tiled across a tile edge), when rebuilds and
// flushes happen, and the clamps of the draw-state setters and settings.
#include <SDL2/SDL.h>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/gl_wide.h"
#include "tests/gl/gl_fixture.h"

namespace {

// Checks how console draw state turns into GL state, and when the mask-bit stencil is rebuilt from
// the surface's alpha. Most tests call one setter or rebuild function, then read back GL state,
// pixels or the renderer's globals. The mask bit is held twice, in the alpha of s_hr_fbo and in
// stencil bit 0, so the rebuild tests make the two disagree and look for the stencil to follow
// alpha. Flush, drain and rebuild counters are never reset here and are compared as differences.
class GlDrawStateTest : public GlVramTest {
 protected:
  void TearDown() override {
    // These settings are kept outside the context and survive a shutdown, so values changed by a
    // test have to be put back for the next one.
    gl_draw_state_reset_console();
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(1);
    gl_renderer_set_texture_lod(0, 1);
    GlRendererTest::TearDown();
  }
  // Fills a rectangle of s_hr_fbo (target pixels) with an alpha and a stencil.
  void Fill(int x, int y, int w, int h, float alpha, int stencil) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // glClear ignores the viewport but obeys the scissor and the stencil write mask. The scissor
    // confines the fill to the rectangle, and the full mask is needed because mask drawing leaves
    // only bit 0 writable.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glStencilMask(0xFF);
    glClearColor(0.25f, 0.5f, 0.75f, alpha);
    glClearStencil(stencil);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

// For states with a single value only; one such as GL_VIEWPORT would write four integers over this
// one.
GLint geti(GLenum e) {
  GLint v = 0;
  glGetIntegerv(e, &v);
  return v;
}

TEST_F(GlDrawStateTest, SemiTransparencyBecomesBlendState) {
  StartRenderer(1);
  const GLint cc = GL_CONSTANT_COLOR;
  const struct {
    int mode, accurate;
    GLint eq, src, dst;
    float k;  // blend constant, 0 when unused
  } cases[] = {
      {0, 0, GL_FUNC_ADD, cc, cc, 0.5f},          {0, 1, GL_FUNC_ADD, cc, cc, 128.0f / 255.0f},
      {1, 0, GL_FUNC_ADD, GL_ONE, GL_ONE, 0},      {1, 1, GL_FUNC_ADD, GL_ONE, GL_ONE, 0},
      {2, 1, GL_FUNC_REVERSE_SUBTRACT, GL_ONE, GL_ONE, 0},
      {3, 0, GL_FUNC_ADD, cc, GL_ONE, 0.25f},      {3, 1, GL_FUNC_ADD, cc, GL_ONE, 64.0f / 255.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " accurate " << c.accurate);
    gl_renderer_set_accurate_blending(c.accurate);
    // Wipes the constant of the case before, so a call that forgets to set it can't pass on a
    // leftover.
    glBlendColor(0, 0, 0, 0);
    apply_psx_blend(c.mode);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(s_glcap_blend, 1);
    EXPECT_EQ(geti(GL_BLEND_EQUATION_RGB), c.eq);
    EXPECT_EQ(geti(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
    EXPECT_EQ(geti(GL_BLEND_SRC_RGB), c.src);
    EXPECT_EQ(geti(GL_BLEND_DST_RGB), c.dst);
    EXPECT_EQ(geti(GL_BLEND_SRC_ALPHA), GL_ONE) << "the written alpha is the fragment's mask bit";
    EXPECT_EQ(geti(GL_BLEND_DST_ALPHA), GL_ZERO);
    if (c.k > 0) {
      float k[4];
      glGetFloatv(GL_BLEND_COLOR, k);
      for (float v : k) EXPECT_NEAR(v, c.k, 1e-6);
    }
  }
}

// With checking on, only pixels whose bit is 0 pass. The reference is then 0, so GL_REPLACE could
// not set the bit and GL_INVERT turns the 0 into 1. Without checking all pixels pass, and the
// reference itself is written.
TEST_F(GlDrawStateTest, MaskBitsBecomeStencilState) {
  StartRenderer(1);
  const struct {
    int check, set;
    GLint func, ref, pass;
  } cases[] = {
      {1, 1, GL_EQUAL, 0, GL_INVERT},
      {1, 0, GL_EQUAL, 0, GL_KEEP},
      {0, 1, GL_ALWAYS, 1, GL_REPLACE},
      {0, 0, GL_ALWAYS, 0, GL_REPLACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "check " << c.check << " set " << c.set);
    // Opened fully so that the write mask of 1 read below must come from the call. That mask keeps
    // drawing away from stencil bit 1.
    glStencilMask(0xFF);
    // The set bit comes first here, the other way round from the table's columns.
    mask_stencil_ex(c.set, c.check);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(geti(GL_STENCIL_FUNC), c.func);
    EXPECT_EQ(geti(GL_STENCIL_REF), c.ref);
    EXPECT_EQ(geti(GL_STENCIL_VALUE_MASK), 1);
    EXPECT_EQ(geti(GL_STENCIL_WRITEMASK), 1);
    EXPECT_EQ(geti(GL_STENCIL_FAIL), GL_KEEP);
    EXPECT_EQ(geti(GL_STENCIL_PASS_DEPTH_FAIL), GL_KEEP);
    EXPECT_EQ(geti(GL_STENCIL_PASS_DEPTH_PASS), c.pass);
  }
  // The last row left the reference at 0, and passing 0 here makes it 1, so the argument is not
  // the value written to the stencil.
  mask_stencil_set(0);
  EXPECT_EQ(geti(GL_STENCIL_REF), 1);
}

TEST_F(GlDrawStateTest, CapabilityCacheCanBeSwitchedOff) {
  setenv("PSX_GL_CAP_CACHE", "0", 1);
  // -1 means undecided and makes the renderer read the variable, which therefore has to be set
  // before this point.
  s_glcap_on = -1;
  StartRenderer(1);
  glcap_set(GL_BLEND, 1);
  EXPECT_EQ(s_glcap_blend, -1) << "nothing recorded with the cache off";
  glDisable(GL_BLEND);  // behind the cache's back
  // The direct glDisable is noticed, so with the cache off the answer comes from GL itself.
  EXPECT_EQ(glcap_enabled(GL_BLEND), 0);
  unsetenv("PSX_GL_CAP_CACHE");
  s_glcap_on = -1;
  glcap_set(GL_BLEND, 1);
  EXPECT_EQ(s_glcap_blend, 1);
  EXPECT_EQ(glcap_enabled(GL_BLEND), 1);
}

// Bit 0 of the rebuilt stencil is exactly "alpha >= 0.5"; bit 1 (bloom)
// survives.
void expect_stencil_follows_alpha(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& stencil,
                                  int bloom_bits) {
  // Colour is read as four bytes per pixel with alpha last, stencil as one byte per pixel.
  ASSERT_EQ(colour.size(), stencil.size() * 4);
  int mismatches = 0;
  for (size_t i = 0; i < stencil.size(); ++i) {
    // 0.5 is 127.5 in bytes, so 128 is the first value that counts as set.
    int want = colour[i * 4 + 3] >= 128 ? 1 : 0;
    // bloom_bits is compared with the masked value, so callers pass 2 or 0 and not 1.
    if ((stencil[i] & 1) != want || (stencil[i] & 2) != bloom_bits) ++mismatches;
  }
  // Mismatches are counted and reported once, as a wrong rebuild could otherwise print a failure
  // for each pixel.
  EXPECT_EQ(mismatches, 0);
}

TEST_F(GlDrawStateTest, WholeRebuildMirrorsTheMaskBit) {
  StartRenderer(1);
  Fill(0, 0, 1024, 512, 0.0f, 3);     // stale: bit 0 set where alpha is 0
  Fill(100, 50, 40, 30, 0.6f, 2);     // 153/255: mask set, stencil says clear
  Fill(120, 60, 10, 10, 0.4f, 3);     // 102/255: mask clear inside
  rebuild_target_stencil(s_hr_fbo, 1024, 512);
  // The area read spans x 90 to 149 and y 40 to 89, a rim of ten pixels around the filled
  // rectangle, so both directions of change are covered: stale 1 to 0 and stale 0 to 1.
  expect_stencil_follows_alpha(ReadColour(90, 40, 60, 50), ReadStencil(90, 40, 60, 50), 2);
  // 3 is the rebuilt mask bit plus the kept bloom bit. In the inner patch alpha is below half, so
  // only the 2 remains.
  EXPECT_EQ(ReadStencil(100, 50, 1, 1)[0], 3);
  EXPECT_EQ(ReadStencil(125, 65, 1, 1)[0], 2);
  EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST) == GL_FALSE);
  GLboolean mask[4];
  // The rebuild draws for the stencil alone, so colour writes left off would silently blank out
  // later drawing.
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]) << "colour writes back on";
}

TEST_F(GlDrawStateTest, TiledRebuildCrossesATileEdge) {
  StartRenderer(3);  // 3072 x 1536, scratch 2048 x 1536
  ASSERT_EQ(s_hr_scale, 3);
  Fill(0, 0, 3072, 1536, 0.0f, 1);
  // Tiles are as wide as the scratch, so the first one runs from x 100 to 2147. The fill covers
  // 2140 to 2155, eight columns on each side of that edge.
  Fill(2140, 100, 16, 40, 1.0f, 0);  // across the edge of the first tile (x 2148)
  // Two tiles cover 2200 columns; around the rectangle the stale stencil stays.
  const uint64_t tiles = s_stencil_rebuild_tiles;
  // 2200 columns are 2048 + 152, hence two tiles. The 60 rows fit in one.
  rebuild_target_stencil_tiled(s_hr_fbo, 3072, 1536, 100, 95, 2200, 60);
  expect_stencil_follows_alpha(ReadColour(100, 95, 2200, 60), ReadStencil(100, 95, 2200, 60), 0);
  EXPECT_EQ(ReadStencil(2147, 120, 1, 1)[0], 1);
  EXPECT_EQ(ReadStencil(2148, 120, 1, 1)[0], 1);
  // Inside the rectangle but past the fill: alpha is 0 there, so the stale 1 must be gone.
  EXPECT_EQ(ReadStencil(2160, 120, 1, 1)[0], 0);
  EXPECT_EQ(ReadStencil(99, 120, 1, 1)[0], 1) << "outside the rectangle";
  // The first column past the rectangle, 100 + 2200; the next check takes the last row above it.
  // Both keep the stale 1.
  EXPECT_EQ(ReadStencil(2300, 120, 1, 1)[0], 1);
  EXPECT_EQ(ReadStencil(500, 94, 1, 1)[0], 1);
  EXPECT_EQ(s_stencil_rebuild_tiles, tiles + 2);
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  // A rectangle outside the target does nothing.
  rebuild_target_stencil_tiled(s_hr_fbo, 3072, 1536, 4000, 0, 10, 10);
  EXPECT_EQ(s_stencil_rebuild_tiles, tiles + 2);
}

TEST_F(GlDrawStateTest, StaleRectangleRebuildsAtHigherScales) {
  StartRenderer(2);
  // Alpha is set everywhere and the stencil nowhere, so a 1 in the stencil marks exactly where the
  // rebuild has been.
  Fill(0, 0, 2048, 1024, 1.0f, 0);
  s_stencil_valid = 0;
  // The corners are in VRAM pixels and both belong to the rectangle. At scale 2 it covers target x
  // 20 to 59 and y 40 to 79, so (60, 80) is the first pixel diagonally outside.
  s_stencil_stale = GlStaleRect{10, 20, 29, 39, 1};
  const uint64_t drains0 = s_hiw_drain_calls;
  rebuild_mask_stencils();
  EXPECT_EQ(s_stencil_valid, 1);
  EXPECT_EQ(s_stencil_stale.on, 0);
  EXPECT_EQ(s_hiw_drain_calls - drains0, 1u) << "the deferred queue drains first";
  EXPECT_EQ(ReadStencil(20, 40, 1, 1)[0], 1);   // native (10, 20) at scale 2
  EXPECT_EQ(ReadStencil(59, 79, 1, 1)[0], 1);   // native (29, 39)
  EXPECT_EQ(ReadStencil(60, 80, 1, 1)[0], 0);   // outside
}

TEST_F(GlDrawStateTest, MaskCheckRebuildsOnlyWhenTurnedOnWithAStaleStencil) {
  StartRenderer(1);
  // Done before the counters are read, so that this pending upload does not show up in them.
  flush_cpu_upload();  // the whole VRAM queued at creation goes up first
  uint64_t base = s_stencil_rebuilds;
  const uint64_t flushes0 = s_batch_flush_calls;
  // Switching the check on flushes the batch once, as queued primitives belong to the old state,
  // but a valid stencil needs no rebuild.
  glb_set_mask_bits(0, 1);  // valid stencil, no stale rectangle
  EXPECT_EQ(s_stencil_rebuilds, base);
  EXPECT_EQ(s_batch_flush_calls - flushes0, 1u);
  glb_set_mask_bits(0, 0);
  s_stencil_valid = 0;
  glb_set_mask_bits(1, 1);
  EXPECT_EQ(s_stencil_rebuilds, base + 1);
  EXPECT_EQ(s_stencil_valid, 1);
  // Made stale again to show that only the change from off to on looks at the flag. The set bit
  // does change below, from 1 to 0, and is stored without a flush.
  s_stencil_valid = 0;
  const uint64_t flushes = s_batch_flush_calls;
  glb_set_mask_bits(0, 1);  // still on: no change, no rebuild, no flush
  EXPECT_EQ(s_stencil_rebuilds, base + 1);
  EXPECT_EQ(s_batch_flush_calls, flushes);
  EXPECT_EQ(s_mask_set, 0);
  EXPECT_EQ(s_mask_check, 1);
}

TEST_F(GlDrawStateTest, StateSlotsStoreAndForward) {
  StartRenderer(1);
  // Only the low two bits of the mode count: 6 is binary 110, which leaves 2.
  glb_set_semi_transparency(1, 6);
  EXPECT_EQ(s_semi_en, 1);
  EXPECT_EQ(s_semi_mode, 2);
  // Four fields of five bits each, from the lowest up: mask x, mask y, offset x, offset y.
  // Together they make 0xAAA1F, and four different values would expose any swapped fields.
  glb_set_texture_window(0x1F | (0x10 << 5) | (0x0A << 10) | (0x15 << 15));
  EXPECT_EQ(s_tw_mask_x, 0x1F);
  EXPECT_EQ(s_tw_mask_y, 0x10);
  EXPECT_EQ(s_tw_off_x, 0x0A);
  EXPECT_EQ(s_tw_off_y, 0x15);
  glb_set_color_modulation(64, 128, 255, 1);
  EXPECT_EQ(s_mod_r, 64);
  EXPECT_EQ(s_mod_b, 255);
  EXPECT_EQ(s_mod_raw, 1);
  // Stored as a flag, so 5 becomes 1.
  glb_set_dither(5);
  EXPECT_EQ(s_dither_bit, 1);

  // A new drawing area resets seam and depth state and flushes; the same
  // area again only flushes. The getter answers from the rasteriser.
  const uint64_t flushes0 = s_batch_flush_calls;
  // The depth and seam state is dirtied by hand so that a reset can be seen. In heads, -1 marks an
  // empty chain.
  s_depth_used = 1;
  s_depth_need_clear = 0;
  SeamTable* seams = seam_table_get();
  ASSERT_NE(seams, nullptr);
  seams->edge_count = 5;
  seams->heads[7] = 3;
  glb_set_draw_area(16, 8, 300, 200);
  EXPECT_EQ(seams->edge_count, 0) << "the seam table empties for a new area";
  EXPECT_EQ(seams->heads[7], -1);
  EXPECT_EQ(s_depth_need_clear, 1) << "depth used since the last clear: a new layer";
  EXPECT_EQ(s_depth_need_reason, 1);
  EXPECT_EQ(s_batch_flush_calls - flushes0, 1u);
  // Dirtied a second time, because after the first reset an untouched table and an emptied one
  // would look alike.
  seams->edge_count = 5;
  glb_set_draw_area(16, 8, 300, 200);
  EXPECT_EQ(seams->edge_count, 5) << "the same area keeps the table";
  EXPECT_EQ(s_batch_flush_calls - flushes0, 2u);
  int l = 0, t = 0, r = 0, b = 0;
  glb_get_draw_area(&l, &t, &r, &b);
  EXPECT_EQ(l, 16);
  EXPECT_EQ(b, 200);
  glb_set_draw_offset(-5, 7);
  EXPECT_EQ(s_off_x, -5);
  EXPECT_EQ(s_off_y, 7);
  EXPECT_EQ(s_batch_flush_calls - flushes0, 3u);
}

// Reads from the program object, which need not be current. A missing uniform has location -1, the
// query then fails without writing, and the -99 left behind matches no expected value.
GLint uniform_of(GLuint prog, const char* name) {
  auto get = reinterpret_cast<PFNGLGETUNIFORMIVPROC>(SDL_GL_GetProcAddress("glGetUniformiv"));
  GLint v = -99;
  get(prog, p_glGetUniformLocation(prog, name), &v);
  return v;
}

TEST_F(GlDrawStateTest, SettingsClampAndReachThePrograms) {
  // Before a context only the value is stored; creation applies it.
  gl_renderer_set_dithering(2);
  gl_renderer_set_accurate_blending(0);
  gl_renderer_set_texture_lod(1, 40);
  // Read before the start, so the exact counts below also show that neither the start nor applying
  // the stored settings flushes or drains.
  const uint64_t flushes0 = s_batch_flush_calls;
  const uint64_t drains0 = s_hiw_drain_calls;
  StartRenderer(1);
  EXPECT_EQ(uniform_of(s_geo_prog, "u_dither"), 2);
  EXPECT_EQ(uniform_of(s_tex_prog, "u_dither"), 2);
  EXPECT_EQ(uniform_of(s_tex_prog, "u_accurate"), 0);
  EXPECT_EQ(uniform_of(s_geo_prog, "u_accurate"), 0);
  // 40 was asked for and 16 is the upper limit; further down, -2 is raised to 1.
  EXPECT_EQ(uniform_of(s_tex_prog, "u_aniso"), 16);
  EXPECT_EQ(gl_renderer_anisotropy(), 16);
  EXPECT_EQ(gl_renderer_texture_lod(), 1);

  gl_renderer_set_dithering(3);  // not a mode: off
  EXPECT_EQ(gl_renderer_dithering(), 0);
  EXPECT_EQ(uniform_of(s_geo_prog, "u_dither"), 0);
  EXPECT_EQ(s_batch_flush_calls - flushes0, 1u);
  EXPECT_EQ(s_hiw_drain_calls - drains0, 1u);
  gl_renderer_set_dithering(0);  // unchanged: nothing at all
  gl_renderer_set_accurate_blending(0);
  // Compared after clamping: the earlier 40 was kept as 16, so asking for 16 now changes nothing.
  gl_renderer_set_texture_lod(1, 16);
  EXPECT_EQ(s_batch_flush_calls - flushes0, 1u);
  EXPECT_EQ(s_hiw_drain_calls - drains0, 1u);

  gl_renderer_set_texture_lod(1, -2);
  EXPECT_EQ(gl_renderer_anisotropy(), 1);
  EXPECT_EQ(uniform_of(s_tex_prog, "u_aniso"), 1);
  gl_renderer_set_accurate_blending(7);
  EXPECT_EQ(gl_renderer_accurate_blending(), 1);
  EXPECT_EQ(uniform_of(s_tex_prog, "u_accurate"), 1);
  // One flush for each setting that really changed: dithering, texture LOD and accurate blending.
  EXPECT_EQ(s_batch_flush_calls - flushes0, 3u);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0) << "the apply functions keep the current program";
}

}  // namespace
