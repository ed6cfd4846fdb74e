// The renderer's side of render passes on a live renderer at scale 2: the
// VRAM write policy while a pass is open (writes inside the pass rectangle
// go straight through, writes outside are journalled and undone at the end,
// the 64th journal entry covers the whole VRAM), the restore of the pass
// rectangle in all three copies (internal resolution, native surface, CPU
// copy), a committed local view that keeps only its internal-resolution
// colour, the rectangle checks and the pass images' budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/enhance/render_pass.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_renderer.h"
#include "tests/gl/gl_fixture.h"

namespace {

class GlRenderPass : public GlVramTest {
 protected:
  void SetUp() override {
    GlVramTest::SetUp();
    if (HasFatalFailure()) return;
    StartRenderer(2);
    glb_fill_rect(0, 0, 1024, 512, 0x1111);
    glb_fill_rect(300, 200, 64, 64, 0x2222);
    gl_renderer_sync_cpu();
  }
  void TearDown() override {
    gl_renderer_set_cpu_auth_dual(0);
    GlVramTest::TearDown();
  }
  // Local views draw only while the CPU copy is the authority (a match).
  void AllowLocalViews() {
    gl_renderer_sync_cpu();
    gl_renderer_set_cpu_auth_dual(1);
  }
  std::vector<uint16_t> Native() {
    std::vector<uint16_t> out(1024 * 512);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, out.data()), 1);
    return out;
  }
  // The native surface as it stands (a peek would first pack the
  // internal-resolution picture into it).
  std::vector<uint16_t> RawSurface() {
    std::vector<uint16_t> out(1024 * 512);
    gl_flush_batches(0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
  }
  std::vector<uint16_t> Cpu() {
    gl_renderer_sync_cpu();
    return vram_;
  }
};

TEST_F(GlRenderPass, WritesInsideGoThroughOutsideAreJournalledAndEverythingIsUndone) {
  AllowLocalViews();
  const std::vector<uint16_t> native0 = Native(), cpu0 = Cpu();
  const std::vector<uint8_t> hr_in0 = ReadColour(0, 0, 128, 128), hr_out0 = ReadColour(600, 400, 128, 128);
  const uint64_t j0 = gl_renderer_pass_journaled(), leaks0 = gl_renderer_pass_leaks();
  ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
  glb_fill_rect(8, 8, 16, 16, 0x7C00);
  EXPECT_EQ(gl_renderer_pass_journaled(), j0) << "inside the pass rectangle: no journal";
  glb_fill_rect(48, 48, 32, 32, 0x03E0);
  EXPECT_EQ(gl_renderer_pass_journaled(), j0 + 1) << "partly outside";
  glb_fill_rect(300, 200, 64, 64, 0x001F);
  glb_fill_rect(310, 210, 8, 8, 0x0001);
  EXPECT_EQ(gl_renderer_pass_journaled(), j0 + 2) << "inside an entry already journalled";
  EXPECT_EQ(glb_vram_read(310, 210), 0x2222) << "the CPU copy, the match's authority, keeps what it held";
  ASSERT_EQ(gl_renderer_local_view_end(0), 1);
  EXPECT_EQ(gl_renderer_pass_leaks(), leaks0);
  EXPECT_TRUE(Native() == native0);
  EXPECT_TRUE(Cpu() == cpu0);
  EXPECT_TRUE(ReadColour(0, 0, 128, 128) == hr_in0);
  EXPECT_TRUE(ReadColour(600, 400, 128, 128) == hr_out0);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlRenderPass, TheSixtyFourthEntryCoversTheWholeVram) {
  AllowLocalViews();
  const std::vector<uint16_t> native0 = Native(), cpu0 = Cpu();
  const uint64_t j0 = gl_renderer_pass_journaled(), leaks0 = gl_renderer_pass_leaks();
  ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 32, 32), 1);
  for (int i = 0; i < 80; ++i) glb_fill_rect(64 + (i % 20) * 40, 64 + (i / 20) * 40, 8, 8, uint16_t(0x100 + i));
  EXPECT_EQ(gl_renderer_pass_journaled(), j0 + 64) << "63 rectangles, then the whole VRAM once";
  EXPECT_EQ(gl_renderer_pass_leaks(), leaks0) << "the whole-VRAM entry holds every later write";
  ASSERT_EQ(gl_renderer_local_view_end(0), 1);
  EXPECT_TRUE(Native() == native0);
  EXPECT_TRUE(Cpu() == cpu0);
}

TEST_F(GlRenderPass, ACommittedLocalViewKeepsOnlyItsInternalColour) {
  AllowLocalViews();
  const std::vector<uint16_t> native0 = Native(), raw0 = RawSurface(), cpu0 = Cpu();
  ASSERT_TRUE(raw0 == native0);
  const std::vector<uint8_t> stencil0 = ReadStencil(0, 0, 128, 128), colour0 = ReadColour(0, 0, 128, 128);
  ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
  glb_fill_rect(0, 0, 64, 64, 0x7C00);
  ASSERT_EQ(gl_renderer_local_view_end(1), 1);
  EXPECT_FALSE(ReadColour(0, 0, 128, 128) == colour0) << "the view's picture stays";
  EXPECT_TRUE(ReadStencil(0, 0, 128, 128) == stencil0);
  EXPECT_TRUE(RawSurface() == raw0) << "the guest-visible copies hold what they held";
  EXPECT_TRUE(vram_ == cpu0);
  EXPECT_EQ(gl_renderer_local_view_end(1), 0) << "nothing open any more";
}

// Depth goes into the backup and comes back with it, unless
// PSX_RENDER_PASS_DEPTH_CHECKPOINT is exactly "0" (a run of its own).
TEST_F(GlRenderPass, DepthTravelsWithTheBackupUnlessSwitchedOff) {
  AllowLocalViews();
  const char* env = std::getenv("PSX_RENDER_PASS_DEPTH_CHECKPOINT");
  const bool off = env && std::strcmp(env, "0") == 0;
  auto depth = [] {
    std::vector<float> d(128 * 128);
    gl_flush_batches(0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(0, 0, 128, 128, GL_DEPTH_COMPONENT, GL_FLOAT, d.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return d;
  };
  const std::vector<float> depth0 = depth();
  ASSERT_GT(std::abs(depth0[64 * 128 + 64] - 0.3125f), 1e-3);
  ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
  // What a depth-writing draw inside the rectangle would leave.
  gl_flush_batches(0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 128, 128);
  glClearDepth(0.3125);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClearDepth(1.0);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  ASSERT_EQ(gl_renderer_local_view_end(0), 1);
  const std::vector<float> depth1 = depth();
  if (off)
    EXPECT_NEAR(depth1[64 * 128 + 64], 0.3125f, 1e-5) << "depth left out of the backup";
  else
    EXPECT_TRUE(depth1 == depth0);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlRenderPass, RectanglesMustLieInsideVram) {
  AllowLocalViews();
  RenderPassGlDiag d;
  EXPECT_EQ(gl_renderer_local_view_begin(1000, 0, 25, 10), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "rect_range");
  EXPECT_EQ(gl_renderer_local_view_begin(0, 500, 10, 13), 0);
  ASSERT_EQ(gl_renderer_local_view_begin(1000, 502, 24, 10), 1);
  EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 8, 8), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "gl_active");
  EXPECT_EQ(gl_renderer_local_view_end(0), 1);
  // Forced refusal answers the local-view status too.
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), PSX_RENDER_PASS_REFUSED);
  gl_renderer_pass_force_refuse(0);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), PSX_RENDER_PASS_AVAILABLE);
  // Without the CPU copy's authority a local view is refused.
  gl_renderer_set_cpu_auth_dual(0);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), PSX_RENDER_PASS_REFUSED);
}

// Plain passes into generations: interpolation follows flips in hold mode
// and holds one captured frame, so passes are available.
class GlRenderPassGenerations : public GlRenderPass {
 protected:
  void SetUp() override {
    GlRenderPass::SetUp();
    if (HasFatalFailure()) return;
    gl_renderer_set_interpolation(1, 60.0, 120.0, 60.0, 2);
    gl_renderer_set_interpolation_source(1);
    interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
    ASSERT_EQ(gl_renderer_pass_unavailable(), PSX_RENDER_PASS_AVAILABLE);
  }
  void TearDown() override {
    gl_renderer_set_interpolation(0, 60.0, 0, 0, 0);
    GlRenderPass::TearDown();
  }
  // One pass on the display rectangle ending with `key` (kept when keep).
  int Pass(int open, uint32_t key, int keep) {
    if (!gl_renderer_pass_begin(0, 0, 320, 240, open, 2, 0)) return 0;
    glb_fill_rect(0, 0, 320, 240, uint16_t(0x100 + key / 256));
    return gl_renderer_pass_end(key, keep);
  }
  std::vector<uint32_t> Keys(int* valid = nullptr, int* presenting = nullptr) {
    uint32_t keys[17];
    const uint32_t n = pass_gen_info(pass_gen_write_slot(), keys, valid, presenting);
    return std::vector<uint32_t>(keys, keys + n);
  }
};

TEST_F(GlRenderPassGenerations, ImagesAreKeptInKeyOrderAndKeyOrKeepZeroCapturesNothing) {
  const std::vector<uint16_t> cpu0 = Cpu();
  ASSERT_EQ(Pass(1, 32768, 1), 1);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{0, 32768})) << "the base frame, then the pass";
  ASSERT_EQ(Pass(0, 0, 1), 1);
  ASSERT_EQ(Pass(0, 16384, 0), 1);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{0, 32768})) << "key 0 or keep 0 captures nothing";
  ASSERT_EQ(Pass(0, 16384, 1), 1);
  ASSERT_EQ(Pass(0, 32768, 1), 1);
  ASSERT_EQ(Pass(0, 1, 1), 1);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{0, 1, 16384, 32768, 32768})) << "never before the base image";
  EXPECT_TRUE(Cpu() == cpu0) << "every pass put the rectangle back";
  // Another plan opens another generation; the first stays for showing.
  const int first = pass_gen_write_slot();
  ASSERT_EQ(Pass(1, 49152, 1), 1);
  EXPECT_NE(pass_gen_write_slot(), first);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{0, 49152}));
}

TEST_F(GlRenderPassGenerations, APresentingGenerationTakesNoImageAndExpiresPastFourFrames) {
  ASSERT_EQ(Pass(1, 32768, 1), 1);
  // Its frame is shown: it is promoted.
  pass_gen_on_source_frame(1, 0, 0, 0, 640, 480);
  pass_gen_interval_begin(1000.0, 100.0);
  int valid = 0, presenting = 0;
  EXPECT_EQ(Keys(&valid, &presenting).size(), 2u);
  EXPECT_EQ(presenting, 1);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 2, 0), 0);
  RenderPassGlDiag d;
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "generation_state");
  EXPECT_EQ(Keys().size(), 2u);
  EXPECT_EQ(pass_gen_present_at(0.25, 0), 1);
  EXPECT_EQ(pass_gen_present_at(4.0, 0), 1) << "four frames on it still shows";
  EXPECT_EQ(pass_gen_present_at(4.01, 0), 0);
  Keys(&valid, &presenting);
  EXPECT_EQ(valid, 0) << "past four frames it expired";
  EXPECT_EQ(pass_gen_present_at(0.5, 0), 0);
}

// Pass images share a 256 MiB budget over three generations (products in
// 64 bits: 7680 x 4320 x 4 x 3 is past 32 bits); queued presentation keeps
// at least two.
TEST(GlRenderPassBudget, ImagesPerGeneration) {
  const struct {
    int w, h, images;
  } cases[] = {{320, 240, 17}, {1920, 1440, 8}, {3840, 2160, 2}, {5120, 3840, 2}, {7680, 4320, 2}, {0, 0, 17},
               {65536, 65536, 2}};
  for (const auto& c : cases) EXPECT_EQ(pass_slot_cap(c.w, c.h), c.images) << c.w << "x" << c.h;
}

}  // namespace
