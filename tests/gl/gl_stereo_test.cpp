// Stereo eyes on a live renderer at scale 1: each eye is captured from its
// pass and the pass rectangle goes back, a pair is published only with both
// eyes, the read-back pair holds the left eye then the right one, and a
// dump writes three PNG files of the pair's sizes. The OpenXR hand-over with
// the stub layer and with a fake running one: the desktop mirror's modes,
// the surface pass that finds nothing to draw, and the swapchain copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/enhance/openxr.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_stereo.h"
#include "tests/gl/gl_fixture.h"

namespace {

PsxOpenxrStats g_fake_stats;
const PsxOpenxrLayer* fake_layer() {
  static PsxOpenxrLayer l = [] {
    PsxOpenxrLayer f = *psx_openxr_stub_layer();
    f.stats = [](PsxOpenxrStats* out) { *out = g_fake_stats; };
    f.session_active = [] { return 1; };
    return f;
  }();
  return &l;
}

uint32_t png_dim(const std::string& path, int which) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  uint8_t h[24] = {};
  const size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n != sizeof h) return 0;
  const uint8_t* p = h + 16 + 4 * which;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class GlStereo : public GlVramTest {
 protected:
  void SetUp() override {
    GlVramTest::SetUp();
    if (HasFatalFailure()) return;
    StartRenderer(1);
    glb_fill_rect(0, 0, 1024, 512, 0x1111);
    gl_renderer_sync_cpu();
    gl_renderer_stereo_reset();
  }
  void TearDown() override {
    psx_openxr_install(nullptr);
    xr_mirror_reset();
    GlVramTest::TearDown();
  }
  // One eye over (0, 0, 64, 32) filled with `colour`; its picture as drawn.
  std::vector<uint8_t> Eye(int eye, uint16_t colour) {
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 0u);
    EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 0), 1);
    glb_fill_rect(0, 0, 64, 32, colour);
    std::vector<uint8_t> drawn = ReadColour(0, 0, 64, 32);
    EXPECT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    return drawn;
  }
};

}  // namespace

TEST_F(GlStereo, EyesAreCapturedPublishedAndReadBackLeftFirst) {
  const std::vector<uint8_t> before = ReadColour(0, 0, 64, 32);
  const std::vector<uint8_t> left = Eye(0, 0x001F), right = Eye(1, 0x03E0);
  EXPECT_TRUE(ReadColour(0, 0, 64, 32) == before) << "each eye's rectangle goes back";
  EXPECT_NE(left, right);
  std::vector<uint8_t> px(size_t(64) * 64 * 4);
  ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(64, 32, px.data()), 1);
  EXPECT_EQ(std::memcmp(px.data(), left.data(), left.size()), 0);
  EXPECT_EQ(std::memcmp(px.data() + left.size(), right.data(), right.size()), 0);
  EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(0, 32, px.data()), 0);
  EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(64, 32, nullptr), 0);
  const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
  ASSERT_EQ(gl_renderer_stereo_publish(7, 1234, views), 1);
  GlStereoDiag d;
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.valid, 1u);
  EXPECT_EQ(d.pair_id, 7u);
  EXPECT_EQ(d.width, 64u);
  EXPECT_EQ(d.height, 32u);
  EXPECT_EQ(stereo_current_pair_id(), 7u);
  // The next pair needs both eyes again: one eye publishes nothing.
  Eye(0, 0x7C00);
  EXPECT_EQ(gl_renderer_stereo_publish(8, 2000, views), 0);
  EXPECT_EQ(stereo_current_pair_id(), 7u);
  gl_renderer_stereo_stage_reset();
  EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(64, 32, px.data()), 0);
  // A failed eye captures nothing and still gets its rectangle back.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 0), 1);
  glb_fill_rect(0, 0, 64, 32, 0x7FFF);
  EXPECT_EQ(gl_renderer_stereo_end(1, 0), 1);
  EXPECT_TRUE(ReadColour(0, 0, 64, 32) == before);
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0) << "no pass open";
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlStereo, ADumpWritesBothEyesAndTheSideBySidePicture) {
  const std::string dir = std::string(KELVANE_TEST_HOME) + "/stereo_dump";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EQ(gl_renderer_stereo_dump_arm(std::string(400, 'x').c_str(), 1), 0) << "over 399 characters";
  ASSERT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 1), 1);
  Eye(0, 0x001F);
  Eye(1, 0x03E0);
  const int32_t views[2][3] = {{-5, 0, 0}, {5, 0, 0}};
  ASSERT_EQ(gl_renderer_stereo_publish(3, 99, views), 1);
  for (const char* name : {"left", "right", "sbs"}) {
    const std::string path = dir + "/p000003_" + name + ".png";
    EXPECT_EQ(png_dim(path, 0), std::string(name) == "sbs" ? 128u : 64u) << path;
    EXPECT_EQ(png_dim(path, 1), 32u) << path;
  }
  GlStereoCapture caps[4];
  ASSERT_EQ(gl_renderer_stereo_capture_records(caps, 4), 1);
  EXPECT_EQ(caps[0].pair_id, 3u);
  EXPECT_EQ(caps[0].views[1][0], 5);
  // Armed for one pair only.
  Eye(0, 0x001F);
  Eye(1, 0x03E0);
  ASSERT_EQ(gl_renderer_stereo_publish(4, 120, views), 1);
  EXPECT_FALSE(std::filesystem::exists(dir + "/p000004_left.png"));
  std::filesystem::remove_all(dir);
}

TEST_F(GlStereo, TheMirrorFollowsTheSettingOnlyWhileASessionRuns) {
  struct Case {
    const char* text;
    int mode;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"0", 0}, {"R", 1}, {"r", 3}, {"right", 3}, {"3", 3},
                        {"sbs", 2}, {"both", 2}, {"2", 2}, {"left", 1}};
  for (const Case& c : cases) EXPECT_EQ(xr_mirror_mode_parse(c.text), c.mode) << (c.text ? c.text : "unset");
  for (const char* text : {"0", "R", "sbs"}) {
    setenv("PSX_VR_DESKTOP_MIRROR", text, 1);
    xr_mirror_reset();
    EXPECT_EQ(xr_mirror_active(), 0) << "stub layer, " << text;
    g_fake_stats = PsxOpenxrStats{};
    g_fake_stats.running = 1;
    psx_openxr_install(fake_layer());
    xr_mirror_reset();
    EXPECT_EQ(xr_mirror_active(), xr_mirror_mode_parse(text)) << text;
    psx_openxr_install(nullptr);
  }
  unsetenv("PSX_VR_DESKTOP_MIRROR");
  // Without surfaces the panel pass draws nothing and reports success.
  const uint64_t panels = g_xr_panels_drawn;
  EXPECT_EQ(openxr_surface_draw(0), 1);
  EXPECT_EQ(g_xr_panels_drawn, panels);
}

TEST_F(GlStereo, AnSrgbSwapchainGetsABlitAtGammaOneAndTheShaderCopyOtherwise) {
  Eye(0, 0x001F);
  Eye(1, 0x03E0);
  const int32_t views[2][3] = {};
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, views), 1);
  g_fake_stats = PsxOpenxrStats{};
  g_fake_stats.running = 1;
  g_fake_stats.swapchain_format = GL_SRGB8_ALPHA8;
  psx_openxr_install(fake_layer());
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  const float gamma0 = s_present_gamma;
  GLint fbo_before = -1;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo_before);
  s_present_gamma = 1.0f;
  const uint64_t blits = g_xr_copy_blits, shaders = g_xr_copy_shader;
  EXPECT_EQ(openxr_copy_eye(0, tex, 64, 32), 1);
  EXPECT_EQ(g_xr_copy_blits, blits + 1);
  s_present_gamma = 2.2f;
  EXPECT_EQ(openxr_copy_eye(1, tex, 64, 32), 1);
  EXPECT_EQ(g_xr_copy_shader, shaders + 1);
  s_present_gamma = gamma0;
  GLint fbo_after = -2;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo_after);
  EXPECT_EQ(fbo_after, fbo_before) << "the copy puts the bindings back";
  EXPECT_EQ(openxr_copy_eye(2, tex, 64, 32), 0);
  glDeleteTextures(1, &tex);
  EXPECT_TRUE(gl_errors().empty());
}

// The plugin wrappers over the stub layer: enabling is refused, disabling
// reports "not_compiled", and the native floating screen is refused because
// no runtime is compiled in.
TEST_F(GlStereo, ThePluginWrappersRefuseWhatTheStubCannotDo) {
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  PsxOpenxrStats st;
  psx_openxr_stats(&st);
  EXPECT_STREQ(st.stage, "not_compiled");
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
  EXPECT_EQ(s_native_surface_enabled, 0);
  EXPECT_EQ(psx_mod_openxr_begin(0, 240), 0);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0);  // the stub's begin
  PsxOpenxrInput in{};
  in.size = 96;
  EXPECT_EQ(psx_mod_openxr_input(&in), 1);
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  // A compiled-in layer takes the native screen's settings within range.
  g_fake_stats = PsxOpenxrStats{};
  g_fake_stats.compiled = 1;
  psx_openxr_install(fake_layer());
  EXPECT_EQ(psx_mod_openxr_native_surface(0.1, 1, 1000), 0) << "closer than 25 cm";
  EXPECT_EQ(psx_mod_openxr_native_surface(2, 1.5, 1000), 1);
  EXPECT_EQ(s_native_surface_enabled, 1);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0) << "not while the native screen is on";
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
  EXPECT_EQ(s_native_surface_enabled, 0);
}

// The shader copy into a linear swapchain: the presentation gamma, then the
// sRGB decode, as the CPU computes them (within one step).
TEST_F(GlStereo, TheShaderCopyMatchesTheCpuColourMath) {
  const std::vector<uint8_t> eye = Eye(0, 0x3DEF);
  Eye(1, 0x3DEF);
  const int32_t views[2][3] = {};
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, views), 1);
  g_fake_stats = PsxOpenxrStats{};
  g_fake_stats.swapchain_format = GL_RGBA8;
  psx_openxr_install(fake_layer());
  GLuint tex = 0, fbo = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  const float gamma0 = s_present_gamma;
  s_present_gamma = 2.2f;
  ASSERT_EQ(openxr_copy_eye(0, tex, 64, 32), 1);
  s_present_gamma = gamma0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  std::vector<uint8_t> out(size_t(64) * 32 * 4);
  glReadPixels(0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  auto expect = [](uint8_t v) {
    double c = std::pow(v / 255.0, 1.0 / 2.2);
    c = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return int(std::lround(c * 255.0));
  };
  for (size_t i = 0; i < out.size(); i += 4 * 97)
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(int(out[i + ch]), expect(eye[i + ch]), 1) << "pixel " << i / 4 << " channel " << ch;
  EXPECT_TRUE(gl_errors().empty());
}

// Overlay panels: one a metre ahead is drawn into the eye; one whose corners
// lie 1 cm in front of the eye (closer than 2 cm) is not.
TEST_F(GlStereo, APanelTooCloseToTheEyeIsNotDrawn) {
  Eye(0, 0x1111);
  Eye(1, 0x1111);
  const int32_t views[2][3] = {};
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, views), 1);
  static float s_panel_z;
  static const uint32_t pixels[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
  PsxOpenxrLayer layer = *fake_layer();
  layer.surface_get = [](uint32_t eye, PsxOpenxrSurface* out) {
    if (eye != 0) return 0;
    *out = PsxOpenxrSurface{};
    out->size = sizeof *out;
    out->width = out->height = 2;
    out->position[2] = s_panel_z;
    out->orientation[3] = 1;
    out->width_m = out->height_m = 0.2f;
    out->pixels = pixels;
    return 1;
  };
  g_fake_stats = PsxOpenxrStats{};
  for (PsxOpenxrEyeView& e : g_fake_stats.eyes) {
    e.orientation_xyzw[3] = 1;
    e.fov_lrud[0] = e.fov_lrud[3] = -0.785f;
    e.fov_lrud[1] = e.fov_lrud[2] = 0.785f;
  }
  psx_openxr_install(&layer);
  const uint64_t drawn = g_xr_panels_drawn;
  s_panel_z = -0.01f;
  EXPECT_EQ(openxr_surface_draw(0), 1);
  EXPECT_EQ(g_xr_panels_drawn, drawn);
  s_panel_z = -1.0f;
  EXPECT_EQ(openxr_surface_draw(0), 1);
  EXPECT_EQ(g_xr_panels_drawn, drawn + 1);
  psx_openxr_install(nullptr);
  EXPECT_TRUE(gl_errors().empty());
}
