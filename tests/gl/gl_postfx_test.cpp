// Post effects and temporal interpolation on a live renderer, read back from
// the composed window: the player's preset, FXAA, bloom and its mask, the
// history input, plugin uniforms and the debug text; the interpolation
// setters, captures and the blend of an in-between present.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "render/enhance/postfx_preset.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/gte/gte.h"
#include "tests/gl/gl_present_fixture.h"
#include "tests/scratch_dir.h"

namespace {

using namespace gp0w;

// The window's pixels as RGB rows, bottom row first.
std::vector<uint8_t> read_window(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return px;
}

// How many RGB pixels two pictures of the same size hold differently.
int differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int n = 0;
  for (size_t i = 0; i + 3 <= a.size() && i + 3 <= b.size(); i += 3) n += std::memcmp(&a[i], &b[i], 3) != 0;
  return n;
}

class GlPostfxTest : public GlPresentTest {
 protected:
  void TearDown() override {
    gl_renderer_set_post_aa(0);
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_shader("");
    gl_renderer_set_interpolation(0, 60, 0, 0, 0);
    gl_renderer_set_interpolation_source(0);
    postfx_test_mask_direct(1);
    GlPresentTest::TearDown();
  }
  // A preset file (and its shader files) in the scratch folder.
  std::string Preset(const std::string& text) { return dir_.write("fx/p.pfx", text).string(); }
  std::string Load(const std::string& text) {
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(Preset(text).c_str());
    return testing::internal::GetCapturedStdout();
  }
  void Present() {
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  }
  ScratchDir dir_;
};

// A 4:3 picture fills the 640 x 480 window at 2x.
TEST_F(GlPostfxTest, PlayersPresetInvertsThePictureExactly) {
  Start(1);
  fill(0, 0, 320, 240, 0x204060);
  fill(100, 50, 60, 40, 0xF0E0D0);
  Present();
  const std::vector<uint8_t> plain = picture_;
  dir_.write("fx/invert.glsl", "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n");
  const std::string log = Load("pfx 1\npass invert\nshader invert.glsl\ninput u_tex source\n");
  EXPECT_NE(log.find("kelvane: post shader '"), std::string::npos) << log;
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
  Present();
  ASSERT_EQ(picture_.size(), plain.size());
  int wrong = 0;
  for (size_t i = 0; i < plain.size(); ++i) wrong += plain[i] + picture_[i] != 255;
  EXPECT_EQ(wrong, 0);
}

TEST_F(GlPostfxTest, BrokenPresetIsReportedAndThePictureGoesOn) {
  Start(1);
  fill(0, 0, 320, 240, 0x204060);
  const std::string log = Load("pfx 1\npass a\nscale 9\n");
  EXPECT_NE(log.find("kelvane: post effect '"), std::string::npos) << log;
  EXPECT_NE(log.find("' not loaded: line 3: scale must be in (0, 4]"), std::string::npos) << log;
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{0x60, 0x40, 0x20}, 8));
  // A pass that does not compile turns the stage off with its own line.
  const std::string bad = Load("pfx 1\npass broken\nshader builtin:blur\ninput u_tex source\n");
  testing::internal::CaptureStdout();
  Present();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("pass 'broken' did not compile; effect off"), std::string::npos) << out;
  char text[512];
  gl_renderer_post_shader_debug(text, sizeof text);
  EXPECT_NE(std::strstr(text, "\"status\":\"pass 'broken' did not compile\""), nullptr) << text;
  EXPECT_TRUE(Near(At(320, 240), Rgb{0x60, 0x40, 0x20}, 8));
  ClearGlErrors();  // the failed compile is reported by the driver too
}

// A tilted quad on a flat background: FXAA moves only pixels next to the
// quad's edges; generated frames get no anti-aliasing pass.
TEST_F(GlPostfxTest, FxaaChangesOnlyEdgePixels) {
  Start(1);
  fill(0, 0, 320, 240, 0x101010);
  gp0({0x28E0E0E0u, xy(160, 20), xy(290, 110), xy(40, 130), xy(170, 220)});
  Present();
  const std::vector<uint8_t> plain = picture_;
  ASSERT_EQ(gl_renderer_set_post_aa(1), 1);
  const uint64_t before = gl_renderer_post_aa_passes();
  Present();
  EXPECT_EQ(gl_renderer_post_aa_passes(), before + 1);
  auto px = [&](const std::vector<uint8_t>& p, int x, int y) { return &p[(size_t(y) * 640 + size_t(x)) * 3]; };
  int changed = 0, off_edge = 0;
  for (int y = 2; y < 478; ++y)
    for (int x = 2; x < 638; ++x) {
      if (std::memcmp(px(plain, x, y), px(picture_, x, y), 3) == 0) continue;
      ++changed;
      bool edge = false;
      for (int dy = -2; dy <= 2 && !edge; ++dy)
        for (int dx = -2; dx <= 2 && !edge; ++dx) edge = std::memcmp(px(plain, x, y), px(plain, x + dx, y + dy), 3) != 0;
      off_edge += !edge;
    }
  EXPECT_GT(changed, 100);
  EXPECT_EQ(off_edge, 0);
  postfx_present(0, 0, 0, 0, 640, 480);
  EXPECT_EQ(gl_renderer_post_aa_passes(), before + 1) << "a generated frame ran anti-aliasing";

  // Drawn over its own source, FXAA leaves low-contrast pixels unwritten;
  // as an earlier pass of a preset, into a texture, it must write them.
  // Both give the same picture.
  const std::vector<uint8_t> in_place = picture_;
  gl_renderer_set_post_aa(0);
  dir_.write("fx/copy.glsl", "void main() { o = vec4(texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n");
  Load("pfx 1\npass aa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n"
       "pass out\nshader copy.glsl\ninput u_tex previous\n");
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  Present();
  EXPECT_TRUE(picture_ == in_place);
}

// The built-in FXAA draws only the tiles its edge flags mark, so what it
// leaves out must be exactly what the whole pass leaves unchanged. On a
// window that is neither whole tiles nor whole blocks, with lone pixels
// and edges along the picture's border, both qualities must give the
// picture of the same shader drawn whole as a preset pass.
class GlPostfxOddWindowTest : public GlPostfxTest {
 protected:
  GlPostfxOddWindowTest() { window_w_ = 630, window_h_ = 470; }
};

TEST_F(GlPostfxOddWindowTest, TiledFxaaGivesTheWholePassesPicture) {
  Start(1);
  fill(0, 0, 320, 240, 0x101010);
  gp0({0x28E0E0E0u, xy(160, 20), xy(290, 110), xy(40, 130), xy(170, 220)});
  for (int i = 0; i < 12; ++i) fill(7 + i * 26, 3 + (i * 37) % 230, 1, 1, 0xC0C0C0);
  fill(319, 0, 1, 240, 0x808080);
  fill(0, 239, 320, 1, 0x606060);
  Present();
  const std::vector<uint8_t> plain = picture_;
  dir_.write("fx/copy.glsl", "void main() { o = vec4(texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n");
  for (int quality = 0; quality < 2; ++quality) {
    gl_renderer_set_post_aa(quality + 1);
    Present();
    const std::vector<uint8_t> tiled = picture_;
    EXPECT_FALSE(tiled == plain) << "quality " << quality;
    gl_renderer_set_post_aa(0);
    Load("pfx 1\npass aa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality " + std::to_string(quality) +
         "\npass out\nshader copy.glsl\ninput u_tex previous\n");
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    Present();
    ASSERT_EQ(picture_.size(), tiled.size());
    int differ = 0;
    for (size_t i = 0; i < tiled.size(); i += 3) differ += std::memcmp(&tiled[i], &picture_[i], 3) != 0;
    EXPECT_EQ(differ, 0) << "quality " << quality;
    gl_renderer_set_post_shader("");
  }
}

// The same for the bloom composite, which draws only tiles holding a
// marked pixel: small marked triangles scattered over the picture glow
// exactly as under the same chain loaded as the player's preset.
TEST_F(GlPostfxOddWindowTest, TiledBloomGivesTheWholePassesPicture) {
  Start(1);
  auto scene = [] {
    fill(0, 0, 320, 240, 0x000000);
    gp0({draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(40, 40), xy(140, 40), xy(40, 160)});
    for (int i = 0; i < 10; ++i) {
      const int x = 9 + i * 31, y = 5 + (i * 53) % 225;
      gp0({draw_mode(0, 0, 0, 2), 0x22F0F0F0u, xy(x, y), xy(x + 2, y), xy(x, y + 2)});
    }
    gp0({0x20E0E0E0u, xy(200, 60), xy(300, 60), xy(200, 200)});
  };
  gl_renderer_set_bloom(1.0f);
  scene();
  Present();
  const std::vector<uint8_t> tiled = picture_;
  gl_renderer_set_bloom(0.0f);
  Load(BLOOM_PFX);
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  scene();
  Present();
  ASSERT_EQ(picture_.size(), tiled.size());
  int differ = 0;
  for (size_t i = 0; i < tiled.size(); i += 3) differ += std::memcmp(&tiled[i], &picture_[i], 3) != 0;
  EXPECT_EQ(differ, 0);
}

// Past the whole tiles of an odd-sized picture the passes draw smaller
// pieces (4 x 4 blocks, then single pixels): edges and marked pixels in
// the strips along the right and top borders are anti-aliased and glow
// exactly as under the whole passes. The 4:3 picture in this window is
// 637 x 478: both strips hold blocks and single pixels.
class GlPostfxStripsTest : public GlPostfxTest {
 protected:
  GlPostfxStripsTest() { window_w_ = 640, window_h_ = 478; }
};

TEST_F(GlPostfxStripsTest, TiledPassesCoverTheStripsPastTheWholeTiles) {
  Start(1);
  auto scene = [] {
    fill(0, 0, 320, 240, 0x101010);
    gp0({draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(296, 0), xy(320, 0), xy(320, 26)});
    const int specks[][2] = {{317, 1}, {318, 118}, {317, 200}, {150, 0}, {60, 1}, {316, 236}};
    for (const auto& p : specks)
      gp0({draw_mode(0, 0, 1, 2), 0x22F0F0F0u, xy(p[0], p[1]), xy(p[0] + 2, p[1]), xy(p[0], p[1] + 2)});
  };
  scene();
  Present();
  const std::vector<uint8_t> plain = picture_;
  dir_.write("fx/copy.glsl", "void main() { o = vec4(texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n");
  for (int quality = 0; quality < 2; ++quality) {
    gl_renderer_set_post_aa(quality + 1);
    scene();
    Present();
    const std::vector<uint8_t> tiled = picture_;
    EXPECT_GT(differ(tiled, plain), 0) << "quality " << quality;
    gl_renderer_set_post_aa(0);
    Load("pfx 1\npass aa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality " + std::to_string(quality) +
         "\npass out\nshader copy.glsl\ninput u_tex previous\n");
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    scene();
    Present();
    EXPECT_EQ(differ(tiled, picture_), 0) << "quality " << quality;
    gl_renderer_set_post_shader("");
  }
  gl_renderer_set_bloom(1.0f);
  scene();
  Present();
  const std::vector<uint8_t> glow = picture_;
  EXPECT_GT(differ(glow, plain), 0);
  gl_renderer_set_bloom(0.0f);
  Load(BLOOM_PFX);
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  scene();
  Present();
  EXPECT_EQ(differ(glow, picture_), 0);
}

// At 2x the surface is the window pixel for pixel, and the bloom passes
// read the surface's own mask, upside down, instead of an upright copy:
// real and generated frames look exactly as when drawn from the copy.
// Marks along all four borders catch a mapping off by a row or column.
TEST_F(GlPostfxTest, BloomFromTheSurfaceMaskEqualsBloomFromItsUprightCopy) {
  Start(2);
  auto scene = [] {
    fill(0, 0, 320, 240, 0x000000);
    gp0({draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(40, 40), xy(140, 40), xy(40, 160)});
    const int specks[][2] = {{0, 0}, {318, 0}, {0, 238}, {318, 238}, {160, 0}, {0, 120}, {318, 77}, {201, 238}};
    for (const auto& p : specks)
      gp0({draw_mode(0, 0, 1, 2), 0x22F0F0F0u, xy(p[0], p[1]), xy(p[0] + 2, p[1]), xy(p[0], p[1] + 2)});
    // Single display pixels at even rows, inside the glow: each marks only
    // the upper two rows of a 4 x 4 block of the upright mask.
    const int dots[][2] = {{146, 60}, {146, 100}, {30, 80}, {90, 164}, {100, 34}, {148, 130}};
    for (const auto& p : dots)
      gp0({draw_mode(0, 0, 1, 2), 0x22F0F0F0u, xy(p[0], p[1]), xy(p[0] + 1, p[1]), xy(p[0], p[1] + 1)});
  };
  auto window = [] { return read_window(640, 480); };
  scene();
  Present();
  const std::vector<uint8_t> plain = picture_;
  std::vector<uint8_t> real[2], generated[2], mask[2];
  gl_renderer_set_bloom(1.0f);
  for (int direct = 0; direct < 2; ++direct) {
    postfx_test_mask_direct(direct);
    scene();
    Present();
    real[direct] = picture_;
    postfx_present(0, 0, 0, 0, 640, 480);
    generated[direct] = window();
    mask[direct].resize(640 * 480);
    ASSERT_EQ(postfx_test_read_mask(mask[direct].data(), 640, 480), 1);
  }
  EXPECT_GT(differ(real[1], plain), 1000);
  EXPECT_EQ(differ(real[1], real[0]), 0);
  EXPECT_EQ(differ(generated[1], generated[0]), 0);
  EXPECT_TRUE(mask[1] == mask[0]);
}

// A picture three times the display in each direction: a marked display
// pixel covers window columns 3x .. 3x + 2, so one at x = 1 (mod 4) marks
// only the last column of a 4 x 4 block. The composite's block flags come
// out of the bright pass here (the picture is a whole number of blocks);
// a mask made again by the temporal capture then holds marks the flags of
// the last real frame do not, and the generated frame must flag them anew.
class GlPostfxThreeTimesTest : public GlPostfxTest {
 protected:
  GlPostfxThreeTimesTest() { window_w_ = 960, window_h_ = 720; }
};

TEST_F(GlPostfxThreeTimesTest, BlockFlagsFromTheBrightPassMissNoMarkedPixel) {
  Start(1);
  auto scene = [](int shift) {
    fill(0, 0, 320, 240, 0x000000);
    gp0({draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(40 + shift, 40), xy(140 + shift, 40), xy(40 + shift, 160)});
    for (int i = 0; i < 12; ++i) {
      const int x = 33 + shift + (i % 4) * 36, y = 25 + (i / 4) * 60 + (i % 2) * 4;
      gp0({draw_mode(0, 0, 1, 2), 0x22F0F0F0u, xy(x, y), xy(x + 1, y), xy(x, y + 1)});
    }
  };
  auto window = [] { return read_window(960, 720); };
  // A real frame, then another picture captured for generated frames and
  // one generated frame over it.
  auto run = [&](std::vector<uint8_t>* real, std::vector<uint8_t>* generated) {
    scene(0);
    Present();
    *real = picture_;
    scene(6);  // inside the real frame's glow, partly in other tiles
    gl_renderer_flush_cpu_uploads();
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f, 512.0f, 0, 0, 320, 240);
    postfx_capture_temporal_source(0, 0, 960, 720);
    postfx_present(0, 0, 0, 0, 960, 720);
    *generated = window();
  };
  std::vector<uint8_t> plain, real[2], generated[2];
  scene(0);
  Present();
  plain = picture_;
  gl_renderer_set_bloom(1.0f);
  run(&real[0], &generated[0]);
  gl_renderer_set_bloom(0.0f);
  Load(BLOOM_PFX);
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  run(&real[1], &generated[1]);
  EXPECT_GT(differ(real[0], plain), 1000);
  EXPECT_EQ(differ(real[0], real[1]), 0);
  EXPECT_GT(differ(generated[0], real[0]), 1000) << "the captured marks glow";
  EXPECT_EQ(differ(generated[0], generated[1]), 0);
}

TEST_F(GlPostfxTest, SettingsAreClampedAndStrengthZeroStopsTheMarking) {
  Start(1);
  PfxCounters c{};
  const struct {
    float set, want;
  } blooms[] = {{3.5f, 2.0f}, {-1.0f, 0.0f}, {1.25f, 1.25f}, {NAN, 0.0f}};
  for (const auto& b : blooms) {
    gl_renderer_set_bloom(b.set);
    EXPECT_EQ(gl_renderer_get_bloom(), b.want) << b.set;
    gl_renderer_postfx_counters(&c);
    EXPECT_EQ(c.mask_wanted, b.want > 0 ? 1 : 0) << b.set;
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), b.want > 0 ? 1 : 0) << b.set;
  }
  const struct {
    int set, want;
  } modes[] = {{7, 0}, {2, 2}, {-1, 0}, {1, 1}};
  for (const auto& m : modes) {
    gl_renderer_set_post_aa(m.set);
    EXPECT_EQ(gl_renderer_post_aa(), m.want) << m.set;
  }
  // The debug setter takes only values in range and reports the counters.
  PfxBloomStats st{};
  gl_renderer_bloom_debug(5.0f, 0.7f, &st);
  EXPECT_EQ(st.strength, 0.0f);
  EXPECT_FLOAT_EQ(st.threshold, 0.7f);
  gl_renderer_bloom_debug(1.0f, -1.0f, &st);
  EXPECT_EQ(st.strength, 1.0f);
  EXPECT_FLOAT_EQ(st.threshold, 0.7f);
}

// An additive triangle and an opaque one: the mask is stencil bit value 2
// of the surface, and only marked pixels brighten. At scale 1 the surface
// is mapped up onto the window, at scale 2 it is the window's size and
// goes over pixel for pixel.
class GlPostfxMaskTest : public GlPostfxTest, public testing::WithParamInterface<int> {};

TEST_P(GlPostfxMaskTest, BloomMaskIsStencilBitTwoOfMarkedPixels) {
  const int S = GetParam();
  Start(S);
  gl_renderer_set_bloom(1.0f);
  fill(0, 0, 320, 240, 0x000000);
  gp0({draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(40, 40), xy(140, 40), xy(40, 160)});
  gp0({draw_mode(0, 0, 0, 2), 0x20C0C0C0u, xy(200, 60), xy(300, 60), xy(200, 200)});
  gl_renderer_set_bloom(0.0f);
  Present();
  const std::vector<uint8_t> plain = picture_;
  gl_renderer_set_bloom(1.0f);
  fill(0, 0, 320, 240, 0x000000);
  gp0({draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(40, 40), xy(140, 40), xy(40, 160)});
  gp0({draw_mode(0, 0, 0, 2), 0x20C0C0C0u, xy(200, 60), xy(300, 60), xy(200, 200)});
  Present();
  std::vector<uint8_t> mask(640 * 480);
  ASSERT_EQ(postfx_test_read_mask(mask.data(), 640, 480), 1);
  const std::vector<uint8_t> stencil = ReadStencil(0, 0, 320 * S, 240 * S);
  int mismatch = 0, marked = 0, brighter_unmarked = 0, brighter_marked = 0;
  for (int Y = 0; Y < 480; ++Y)
    for (int X = 0; X < 640; ++X) {
      const int sx = int(std::floor((X + 0.5) * 320 * S / 640)), sy = int(std::floor((480 - (Y + 0.5)) * 240 * S / 480));
      const int want = (stencil[size_t(sy) * 320 * S + size_t(sx)] & 2) ? 255 : 0;
      const int got = mask[size_t(Y) * 640 + size_t(X)];
      mismatch += got != want;
      marked += want != 0;
      const size_t i = (size_t(479 - Y) * 640 + size_t(X)) * 3;
      const bool brighter = picture_[i] > plain[i] + 2;
      (want ? brighter_marked : brighter_unmarked) += brighter;
    }
  EXPECT_EQ(mismatch, 0);
  EXPECT_GT(marked, 1000);
  EXPECT_LT(marked, 100 * 120 * 4) << "the opaque triangle is not marked";
  EXPECT_GT(brighter_marked, 100);
  EXPECT_EQ(brighter_unmarked, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlPostfxMaskTest, testing::Values(1, 2));

// Pass p keeps the source's red and shows, in green, the red of its own
// output on the previous real frame: nothing first, then that frame's.
TEST_F(GlPostfxTest, HistoryShowsThePreviousRealFrame) {
  Start(1);
  dir_.write("fx/p.glsl", "void main() { o = vec4(texture(u_s, v_uv).r, texture(u_h, v_uv).r, 0.0, 1.0); }\n");
  dir_.write("fx/show.glsl", "void main() { o = vec4(texture(u_p, v_uv).rgb, 1.0); }\n");
  Load("pfx 1\npass p\nshader p.glsl\ninput u_s source\ninput u_h history\npass show\nshader show.glsl\n"
       "input u_p previous\n");
  fill(0, 0, 320, 240, 0x0000FF);
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{248, 0, 0}, 2));
  postfx_present(0, 0, 0, 0, 640, 480);  // a generated frame records no history
  fill(0, 0, 320, 240, 0x000000);
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{0, 248, 0}, 2));
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{0, 0, 0}, 2));
}

TEST_F(GlPostfxTest, PluginUniformFromAnotherThreadReachesItsPass) {
  Start(1);
  dir_.write("fx/c.glsl", "void main() { o = vec4(u_col.rgb, 1.0); }\n");
  Load("pfx 1\npass c\nshader c.glsl\nuniform u_col 0 0 0 1\n");
  fill(0, 0, 320, 240, 0x000000);
  std::thread([] { psx_host_set_post_uniform("u_col", 1.0f, 0.5f, 0.0f, 1.0f); }).join();
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{255, 128, 0}, 2));
  // Fifteen more names fill the table; a seventeenth is dropped, an
  // existing name still takes new values, and names of 32 are ignored.
  for (int i = 0; i < 15; ++i) psx_host_set_post_uniform(("u_n" + std::to_string(i)).c_str(), float(i), 0, 0, 0);
  psx_host_set_post_uniform("u_late", 1, 1, 1, 1);
  psx_host_set_post_uniform(std::string(32, 'x').c_str(), 1, 1, 1, 1);
  psx_host_set_post_uniform("u_n3", NAN, INFINITY, 2, 3);
  psx_host_set_post_uniform("u_col", 0.0f, 0.0f, 1.0f, 1.0f);
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{0, 0, 255}, 2));
  char text[4096];
  const int n = gl_renderer_post_shader_debug(text, sizeof text);
  EXPECT_EQ(n, int(std::strlen(text)));
  EXPECT_EQ(std::strstr(text, "u_late"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "\"u_n3\":[null,null,2.0000,3.0000]"), nullptr) << text;
  EXPECT_EQ(text[n - 1], '}');
  // A small buffer keeps the text whole: members only while 96 remain.
  char small[200];
  const int m = gl_renderer_post_shader_debug(small, sizeof small);
  EXPECT_LT(m, 200);
  EXPECT_EQ(std::strstr(small, "u_n14"), nullptr);
}

// u_proj from the GTE's last projection (H 240, the offsets at the screen
// centre: x 1, y 0.5, z 0.5) and the rectangle's aspect (4:3, w 1.333).
TEST_F(GlPostfxTest, ProjectionUniformFollowsTheLastProjection) {
  Start(1);
  dir_.write("fx/proj.glsl", "void main() { o = vec4(u_proj.x, u_proj.y, u_proj.z, 1.0) * vec4(1.0, 1.0, 1.0, u_proj.w); }\n");
  Load("pfx 1\npass proj\nshader proj.glsl\n");
  const uint32_t h = g_gte_last_h;
  const int32_t ofx = g_gte_last_ofx, ofy = g_gte_last_ofy;
  g_gte_last_h = 240;
  g_gte_last_ofx = 160 << 16;
  g_gte_last_ofy = 120 << 16;
  fill(0, 0, 320, 240, 0);
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{255, 128, 128}, 1));
  g_gte_last_h = 0;  // no projection seen: 0.9375, and z 0.5 without OFY
  g_gte_last_ofy = 0;
  Present();
  EXPECT_TRUE(Near(At(320, 240), Rgb{239, 128, 128}, 1));
  g_gte_last_h = h, g_gte_last_ofx = ofx, g_gte_last_ofy = ofy;
}

// Generated frames keep the bloom's bright and blur passes (seven reused)
// and run only the composite.
TEST_F(GlPostfxTest, GeneratedFramesReuseTheBloomPasses) {
  Start(1);
  gl_renderer_set_bloom(1.0f);
  fill(0, 0, 320, 240, 0);
  gp0({draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(40, 40), xy(140, 40), xy(40, 160)});
  Present();
  PfxCounters a{}, b{};
  gl_renderer_postfx_counters(&a);
  postfx_present(0, 0, 0, 0, 640, 480);
  gl_renderer_postfx_counters(&b);
  EXPECT_EQ(b.reused - a.reused, 7u);
  EXPECT_EQ(b.bloom_passes - a.bloom_passes, 1u);
  EXPECT_EQ(b.down_blits, a.down_blits) << "no scaled copy on a generated frame";
  EXPECT_EQ(b.builds, a.builds) << "programs are built once";
}

// A preset reading depth: a PGXP triangle at screen depth 2000 shows its
// depth, 2D pixels and the cleared background show 0.
TEST_F(GlPostfxTest, DepthImageIsTheScreenDepthOfThreeDPixels) {
  Start(1);
  gl_renderer_set_pgxp_depth(1);
  dir_.write("fx/d.glsl", "void main() { o = vec4(texture(u_d, v_uv).r / 4000.0, 0.0, 0.0, 1.0); }\n");
  Load("pfx 1\npass d\nshader d.glsl\ninput u_d depth\n");
  PfxCounters c{};
  gl_renderer_postfx_counters(&c);
  EXPECT_EQ(c.depth_wanted, 1);
  fill(0, 0, 320, 240, 0);
  glb_set_precise_triangle(1, 20 << 16, 20 << 16, 200 << 16, 20 << 16, 20 << 16, 200 << 16);
  glb_set_depth_triangle(1, 2000.0f, 2000.0f, 2000.0f);
  glb_draw_flat_triangle(20, 20, 200, 20, 20, 200, 0x7FFF);
  glb_draw_flat_triangle(250, 150, 300, 150, 250, 200, 0x7FFF);  // 2D
  Present();
  EXPECT_TRUE(Near(At(80, 80), Rgb{128, 0, 0}, 2)) << "2000 of 4000";
  EXPECT_TRUE(Near(At(150, 150), Rgb{128, 0, 0}, 2));
  EXPECT_TRUE(Near(At(520, 320), Rgb{0, 0, 0}, 0)) << "a 2D draw";
  EXPECT_TRUE(Near(At(600, 60), Rgb{0, 0, 0}, 0)) << "cleared";
  gl_renderer_set_pgxp_depth(0);
}

// A native-wide presentation: the noted source is the wide surface (its
// own depth-stencil), so bloom's mask comes from what the wide redraws
// marked there: an additive textured triangle (its texels semi-transparent)
// and an additive flat one, both reaching left of the 4:3 centre.
TEST_F(GlPostfxTest, BloomOnAWidePresentationReadsTheWideSurface) {
  Start(1);
  gl_renderer_set_wide_fast(0);
  gl_renderer_set_bloom(1.0f);
  glb_wide_configure(424, 52);
  glb_wide_set_target(0);
  ASSERT_NE(s_wide_fbo[0], 0u);
  upload(640, 0, 16, 16, std::vector<uint16_t>(256, 0xE318));
  // Apart, so that one's marks cannot stand in for the other's.
  const std::vector<uint32_t> prims[] = {
      {draw_mode(0, 0, 1, 2), 0x22C0C0C0u, xy(-40, 40), xy(100, 40), xy(-40, 160)},
      {draw_mode(10, 0, 1, 2), 0x27808080u, xy(200, 60), uv(0, 0), xy(340, 60), page_word(10, 0, 1, 2) << 16 | uv(15, 0),
       xy(200, 200), uv(0, 15)},
  };
  for (const auto& words : prims) {
    fill(0, 0, 320, 240, 0);
    gp0(words);
    gl_renderer_invalidate_present();
    PfxCounters a{}, b{};
    gl_renderer_postfx_counters(&a);
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    gl_renderer_postfx_counters(&b);
    EXPECT_EQ(b.bloom_passes - a.bloom_passes, 1u);
    std::vector<uint8_t> mask(640 * 480);
    ASSERT_EQ(postfx_test_read_mask(mask.data(), 640, 480), 1) << "a mask was built from the wide surface";
    size_t marked = 0;
    for (uint8_t m : mask) marked += m != 0;
    EXPECT_GT(marked, 1000u) << std::hex << words[1];
  }
  glb_wide_configure(0, 0);
  gl_renderer_set_wide_fast(1);
}

TEST_F(GlPostfxTest, DebugTextEscapesThePath) {
  Start(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_post_shader("/no/such\\dir/\"quoted\".pfx");
  testing::internal::GetCapturedStdout();
  char text[512];
  gl_renderer_post_shader_debug(text, sizeof text);
  EXPECT_NE(std::strstr(text, "\"path\":\"/no/such/dir//quoted/.pfx\""), nullptr) << text;
  EXPECT_NE(std::strstr(text, "\"status\":\"not loaded: cannot open '/no/such/dir//quoted/.pfx'\""), nullptr) << text;
}

// ---- interpolation ----------------------------------------------------------------------------

struct InterpState {
  int enabled, history;
  double target;
};
InterpState interp_state() {
  InterpState s{};
  gl_renderer_interpolation_diag(&s.enabled, nullptr, &s.history, nullptr, &s.target, nullptr);
  return s;
}

TEST_F(GlPostfxTest, InterpolationEnablesOnlyForSaneRates) {
  Start(1);
  const struct {
    double host, target, source;
    int enabled;
    double want_target;
    const char* line;
  } cases[] = {
      {60, 0, 30, 1, 60, "kelvane: GL temporal frame blending enabled: 60.0 presents/s from 30.000"},
      {60, 0, 0.5, 0, 0, "kelvane: GL temporal frame blending disabled (host 60.0 Hz)"},
      {60, 0, 1001, 0, 0, "disabled"},
      {60, 1001, 30, 0, 0, "disabled"},
      {144, 120, 60000.0 / 1001.0, 1, 120, "enabled: 120.0 presents/s from 59.940 guest frames/s"},
      {50, 0, 59.94, 1, 59.94, "enabled: 59.9 presents/s"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, c.host, c.target, c.source, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const InterpState s = interp_state();
    EXPECT_EQ(s.enabled, c.enabled) << c.source;
    EXPECT_DOUBLE_EQ(s.target, c.want_target) << c.source;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
}

TEST_F(GlPostfxTest, InterpolationHistoryAndFlipAwareCaptures) {
  Start(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 60, 60, 60, 0);
  fill(0, 0, 320, 240, 0x0000FF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(interp_state().history, 1);
  gl_renderer_set_interpolation(1, 60, 60, 60, 0);  // the same values again
  gl_renderer_set_interpolation_blend(1);
  EXPECT_EQ(interp_state().history, 1) << "a repeated set or a blend change reset the history";
  gl_renderer_set_interpolation(1, 60, 120, 60, 0);
  EXPECT_EQ(interp_state().history, 0);

  gl_renderer_set_interpolation_source(1);
  uint64_t caps0 = 0, dups0 = 0, caps = 0, dups = 0;
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &caps0, &dups0);
  fill(0, 0, 320, 240, 0x00FF00);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // new: the history was empty
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // the same frame again
  gl_renderer_present_vram(0, 256, 320, 240, 0, 0);  // a flip to the other buffer
  testing::internal::GetCapturedStdout();
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &caps, &dups);
  EXPECT_EQ(caps - caps0, 2u);
  EXPECT_EQ(dups - dups0, 1u);
}

// Red, then blue (presents without invalidation, which drops the
// history): an in-between present is mix(red, blue, w) within 1; hold
// shows the newest whatever the weight; change-adaptive switches at 0.5.
TEST_F(GlPostfxTest, InterpolatedPresentsBlendTheLastTwoCaptures) {
  Start(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 60, 60, 60, 0);
  testing::internal::GetCapturedStdout();
  fill(0, 0, 320, 240, 0x0000FF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  interp_present(0.7f);
  EXPECT_TRUE(Near(At(320, 240), Rgb{248, 0, 0}, 0)) << "one capture blends with itself";
  fill(0, 0, 320, 240, 0xFF0000);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  for (float w : {0.0f, 0.25f, 0.5f, 0.9f}) {
    interp_present(w);
    const int r = int(std::lround(248 * (1 - w))), b = int(std::lround(248 * w));
    EXPECT_TRUE(Near(At(320, 240), Rgb{r, 0, b}, 1)) << w;
  }
  gl_renderer_set_interpolation_blend(2);
  interp_present(0.1f);
  EXPECT_TRUE(Near(At(320, 240), Rgb{0, 0, 248}, 0));
  gl_renderer_set_interpolation_blend(1);
  interp_present(0.49f);
  EXPECT_TRUE(Near(At(320, 240), Rgb{248, 0, 0}, 0));
  interp_present(0.5f);
  EXPECT_TRUE(Near(At(320, 240), Rgb{0, 0, 248}, 0));
  gl_renderer_set_interpolation_suspended(1);
  const int before = composed_;
  interp_present(0.5f);
  EXPECT_EQ(composed_, before) << "suspended interpolation presents nothing";
  EXPECT_EQ(interp_state().history, 0);
  gl_renderer_set_interpolation_suspended(0);
}

// Without the present thread the interval presenter presents up to
// target/source times per source frame.
TEST_F(GlPostfxTest, IntervalPresenterPresentsAtTheTargetRate) {
  Start(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 60, 120, 60, 0);
  testing::internal::GetCapturedStdout();
  fill(0, 0, 320, 240, 0x0000FF);
  uint64_t swaps0 = 0, swaps = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
  for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
  // Up to two per source frame; a loaded machine drops late ones whole
  // (an interval that starts a whole interval late presents nothing).
  EXPECT_GT(swaps - swaps0, 0u);
  EXPECT_LE(swaps - swaps0, 20u);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

}  // namespace

namespace {

// A guest flipping every second vblank with the flip-aware source: one
// capture per flip, and the presents of both vblanks (two each at 120 from
// 60) walk from the previous capture to the newest: four per capture.
TEST_F(GlPostfxTest, FlipAwareSourceCapturesEachFlipOnce) {
  Start(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 60, 120, 60, 0);
  gl_renderer_set_interpolation_source(1);
  testing::internal::GetCapturedStdout();
  fill(0, 0, 320, 240, 0x0000FF);
  fill(0, 256, 320, 240, 0xFF0000);
  uint64_t caps0 = 0, dups0 = 0, swaps0 = 0, caps = 0, dups = 0, swaps = 0;
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &caps0, &dups0);
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
  for (int vblank = 0; vblank < 20; ++vblank)
    gl_renderer_present_vram(0, (vblank / 2) % 2 ? 256 : 0, 320, 240, 0, 0);
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &caps, &dups);
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
  EXPECT_EQ(caps - caps0, 10u);
  EXPECT_EQ(dups - dups0, 10u);
  int period = 0;
  gl_renderer_interpolation_source_diag(nullptr, &period, nullptr, nullptr);
  EXPECT_EQ(period, 2);
  // Up to four presents per capture; a loaded machine drops late ones whole.
  EXPECT_GT(swaps - swaps0, 0u);
  EXPECT_LE(swaps - swaps0, 40u);
}

}  // namespace

namespace {

// A presenter running more than an interval behind (here: 30 ms late for
// each 1/60 s frame) still presents every frame: an interval continued
// wholly in the past starts over at now instead of presenting nothing.
TEST_F(GlPostfxTest, APresenterRunningBehindKeepsPresenting) {
  Start(1);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 60, 120, 60, 0);
  testing::internal::GetCapturedStdout();
  fill(0, 0, 320, 240, 0x0000FF);
  uint64_t swaps0 = 0, swaps = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
  for (int i = 0; i < 6; ++i) {
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    SDL_Delay(30);
  }
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
  // Two per frame; stuck behind, every other frame showed nothing (6).
  EXPECT_GT(swaps - swaps0, 8u);
}

}  // namespace
