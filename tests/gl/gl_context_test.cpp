// Context life (init, shutdown, init again), what the context offers the
// renderer, and the scale the context comes up with under GPU limits,
// budgets and failing allocations.
#include <SDL2/SDL.h>

#include <cstdlib>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gl/gl_fixture.h"

namespace {

// Starts and stops the renderer under different limits and checks what it reports, logs and leaves
// behind. Limits come from environment variables or a forced allocation failure, and both must be
// in place before the start because the scale is settled there. The outcome is then read from the
// captured log, from info() and from the renderer's own globals. Later tests set the thread flags
// by hand to check which table or framebuffer is chosen, without running a thread.
class GlContextTest : public GlRendererTest {
 protected:
  // Starts the renderer and answers what it logged on the way.
  std::string StartLogged(int scale) {
    // Capture has to begin before the start, as the wanted lines are printed during it. Fetching
    // the text also ends the capture.
    testing::internal::CaptureStdout();
    StartRenderer(scale);
    return testing::internal::GetCapturedStdout();
  }
};

// Sets an environment variable for one test.
struct ScopedEnv {
  // Holds the caller's pointer without copying the text, so the name must outlive the object; the
  // tests pass literals.
  const char* name;
  ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  // Removes the variable instead of restoring an earlier value. As a local of the test body it is
  // gone before TearDown runs.
  ~ScopedEnv() { unsetenv(name); }
};

// Takes a fresh snapshot by value. It also works without a context, where live reads 0.
GlRendererInfo info() {
  GlRendererInfo i;
  gl_renderer_info(&i);
  return i;
}

// The second round starts from whatever the first shutdown left, so a name or flag that was not
// reset would show up there.
TEST_F(GlContextTest, InitShutdownAndInitAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    StartRenderer(1);
    EXPECT_EQ(info().live, 1);
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Packs the version into one number: 3.3 gives 33 and 4.1 gives 41, so the test asks for at
    // least 3.3.
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    for (GLuint prog : {s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog,
                        s_pack_prog, s_stencil_prog}) {
      ASSERT_NE(prog, 0u);
      GLint linked = 0;
      p_glGetProgramiv(prog, GL_LINK_STATUS, &linked);
      EXPECT_EQ(linked, GL_TRUE);
    }
    EXPECT_EQ(info().hr_alloc, 1);
    EXPECT_EQ(s_glcap_stencil, -1) << "the capability cache starts unknown";
    StopRenderer();
    EXPECT_EQ(info().live, 0);
    EXPECT_EQ(gl_backend_get(), nullptr) << "no table without a context";
    // Names of the dead context have to go back to 0, because a new context may hand out the same
    // numbers for other objects.
    EXPECT_EQ(s_hr_fbo, 0u);
    EXPECT_EQ(s_tex_prog, 0u);
  }
}

TEST_F(GlContextTest, TargetsHaveTheFormatsDrawingRelies) {
  StartRenderer(2);
  auto attachment = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
      SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
  ASSERT_NE(attachment, nullptr);
  GLint depth = 0, stencil = 0, alpha = 0;
  // The internal surface must have a combined depth and stencil buffer and an alpha channel, since
  // alpha carries the mask bit that the stencil is rebuilt from.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  attachment(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth);
  attachment(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencil);
  attachment(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  EXPECT_EQ(depth, 24);
  EXPECT_EQ(stencil, 8);
  EXPECT_EQ(alpha, 8);
  // The window's own framebuffer carries the 8-bit stencil start-up asked for.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLint window_stencil = 0;
  // The default framebuffer has no attachment points of its own, so its stencil is asked for as
  // GL_STENCIL and not with the attachment name used above.
  attachment(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &window_stencil);
  EXPECT_EQ(window_stencil, 8);
  // glClear obeys the stencil write mask, so all eight bits are opened first. 0xA5 has bits set in
  // both halves of the byte, and a shallower buffer could not return it.
  glStencilMask(0xFF);
  glClearStencil(0xA5);
  glClear(GL_STENCIL_BUFFER_BIT);
  uint8_t s = 0;
  glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
  EXPECT_EQ(s, 0xA5);
  // The raw VRAM words are 16-bit unsigned integers; the internal surface is
  // 1024S x 512S.
  GLint w = 0, h = 0, fmt = 0;
  glBindTexture(GL_TEXTURE_2D, s_raw_tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
  EXPECT_EQ(fmt, GL_R16UI);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 1024);
  EXPECT_EQ(s_scratch_w, 2048);
  // Half a target pixel in VRAM units, less 1/64: at scale 2 that is 1 / 4 - 1 / 64 = 0.234375.
  EXPECT_FLOAT_EQ(s_shift_hr, 0.25f - 1.0f / 64.0f);
}

// 4x would need a 4096-wide surface. With 2048 allowed, 2048 / 1024 leaves 2x, and clamp reason 1
// stands for the texture limit.
TEST_F(GlContextTest, GpuLimitClampsTheScaleWithItsReason) {
  ScopedEnv dim("PSX_GL_MAX_DIM", "2048");
  // Window mode is switched off so that the scale itself has to fall; otherwise the renderer could
  // keep the requested scale for the displayed area alone.
  ScopedEnv hires("PSX_GL_HIRES_WINDOW", "0");
  std::string out = StartLogged(4);
  EXPECT_NE(out.find("kelvane: GL internal scale 4x clamped to 2x (texture limit ; GPU max texture 2048, budget "
                     "2048 MiB)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kelvane: GL GPU pipeline ready (internal scale 2x, mask-bit stencil"), std::string::npos);
  EXPECT_NE(out.find("kelvane: GL textured batching = LLE\n"), std::string::npos);
  GlRendererInfo i = info();
  EXPECT_EQ(i.max_dim, 2048);
  EXPECT_EQ(i.out_scale, 2);
  EXPECT_EQ(i.hr_scale, 2);
  EXPECT_EQ(i.clamp_reason, 1);
  EXPECT_EQ(glb_scale(), 2);
}

TEST_F(GlContextTest, BudgetVariableLowersTheScale) {
  ScopedEnv budget("PSX_GL_VRAM_BUDGET_MB", "64");
  ScopedEnv hires("PSX_GL_HIRES_WINDOW", "0");
  std::string out = StartLogged(8);
  // The log line is matched in two pieces because the GPU's texture limit between them is not
  // fixed by this test.
  EXPECT_NE(out.find("kelvane: GL internal scale 8x clamped to 4x (memory budget ; GPU max texture "), std::string::npos)
      << out;
  EXPECT_NE(out.find(", budget 64 MiB)\n"), std::string::npos);
  GlRendererInfo i = info();
  EXPECT_EQ(i.budget, 64ull << 20);
  EXPECT_EQ(i.out_scale, 4);
  EXPECT_EQ(i.clamp_reason, 2);
}

// 8192 / 1024 stops the full surface at 8x, below the 16x asked for. No variable asks for window
// mode here; the renderer picks it, so VRAM stays at 1x while glb_scale reports the 16x of the
// displayed area.
TEST_F(GlContextTest, WindowModeWhereItReachesFurtherThanTheSurface) {
  ScopedEnv dim("PSX_GL_MAX_DIM", "8192");
  ScopedEnv budget("PSX_GL_VRAM_BUDGET_MB", "0");
  std::string out = StartLogged(16);
  EXPECT_NE(out.find("kelvane: GL internal scale 16x: the full-VRAM surface stops at 8x here (GPU max texture 8192, "
                     "budget 0 MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution window)\n"),
            std::string::npos)
      << out;
  GlRendererInfo i = info();
  EXPECT_EQ(i.budget, 0u) << "\"0\" is no budget";
  EXPECT_EQ(i.hiw, 1);
  EXPECT_EQ(i.out_scale, 16);
  EXPECT_EQ(i.hr_scale, 1);
  EXPECT_EQ(glb_scale(), 16);
}

TEST_F(GlContextTest, ForcedWindowModeKeepsVramAtOneX) {
  ScopedEnv hires("PSX_GL_HIRES_WINDOW", "1");
  std::string out = StartLogged(4);
  GlRendererInfo i = info();
  EXPECT_EQ(i.hiw, 1);
  EXPECT_EQ(i.out_scale, 4);
  EXPECT_EQ(i.hr_scale, 1);
  EXPECT_EQ(i.hr_alloc, 1);
  // The full scale of 4 was reached, so nothing was clamped and the reason is 0.
  EXPECT_EQ(i.clamp_reason, 0);
  EXPECT_NE(s_hiw_scratch_fbo, 0u);
  // The same rule as for the full surface, at scale 4: 1 / 8 - 1 / 64 = 0.109375.
  EXPECT_FLOAT_EQ(s_shift_hi, 0.125f - 1.0f / 64.0f);
  EXPECT_NE(out.find("keeping VRAM at 1x and the displayed area at 4x (high-resolution window)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("(internal scale 4x windowed, mask-bit stencil"), std::string::npos) << out;
}

TEST_F(GlContextTest, FailedSurfacesRetryOneScaleLower) {
  // Allocations above 2x fail on purpose, so the start steps from 4 to 3 to 2, which makes two
  // retries.
  gl_renderer_test_fail_alloc_above(2);
  std::string out = StartLogged(4);
  EXPECT_NE(out.find("kelvane: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kelvane: GL hr surface 3072x1536 (3x) failed to allocate; retrying at 2x\n"),
            std::string::npos);
  GlRendererInfo i = info();
  EXPECT_EQ(i.alloc_retries, 2);
  EXPECT_EQ(i.out_scale, 2);
  EXPECT_EQ(i.hr_scale, 2);
  EXPECT_EQ(i.hr_alloc, 2);
}

TEST_F(GlContextTest, NoSurfaceEvenAtOneXLeavesNoContext) {
  // With the bar at 0 even 1x fails, so there is no scale left to try.
  gl_renderer_test_fail_alloc_above(0);
  testing::internal::CaptureStdout();
  glb_set_scale(2);
  // Called directly because the return value is under test: 0 means no context was kept, and the
  // software renderer takes over.
  EXPECT_EQ(gl_renderer_init_context(window_), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("retrying at 1x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("kelvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(info().live, 0);
  EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
  EXPECT_EQ(gl_backend_get(), nullptr);
  gl_renderer_shutdown();
  // A later start from the zeroed state works.
  gl_renderer_test_fail_alloc_above(-1);
  StartRenderer(1);
  EXPECT_EQ(info().live, 1);
}

TEST_F(GlContextTest, SelectionFollowsTheThreadArrangement) {
  StartRenderer(1);
  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_OPENGL);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvane: renderer = opengl (opengl)\n");
  EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
  EXPECT_EQ(gr_current_backend(), &GL_BACKEND);
  // The render thread's table while it runs, and back.
  s_rth_on = 1;
  gr_refresh_backend();
  EXPECT_EQ(gr_current_backend(), &GL_RT_BACKEND);
  s_rth_on = 0;
  gr_refresh_backend();
  EXPECT_EQ(gr_current_backend(), &GL_BACKEND);
  // Takes the GL table out of the selection again, so nothing goes on pointing at it once the
  // context is gone.
  gr_install_backend(nullptr, 0);
}

TEST_F(GlContextTest, WindowBindsLandInThePresentSlotWhileThePresentThreadRuns) {
  StartRenderer(1);
  // The pointer must lead to a wrapper and not to the driver's function, as the wrapper is where a
  // bind of 0 can be redirected.
  ASSERT_NE(p_glBindFramebuffer, p_glBindFramebuffer_raw);
  // Any framebuffer other than 0 will do as the slot; the scratch one is at hand and easy to
  // recognise in the binding.
  g_gl_calls.present_slot_fbo = s_scratch_fbo;
  GLint bound = -1;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  s_pt_on = 1;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), s_scratch_fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);  // any other framebuffer as asked
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), s_hr_fbo);
  // Cleared before the last bind. With the flag still set, binding 0 would end in the scratch
  // framebuffer again.
  s_pt_on = 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GlContextTest, GlErrorsAreCaughtBeforeAndAfterTheCallback) {
  // Only the context is created here, so the bad call below happens before AdoptRenderer hooks the
  // test up to the error log.
  ASSERT_EQ(gl_renderer_init_context(window_), 1);
  // 0x1234 is no capability, so GL raises an invalid-enum error. The count of 1 after adoption
  // shows that the early error was kept.
  glEnable(0x1234);  // logged before anyone listens
  AdoptRenderer();
  EXPECT_EQ(gl_errors().size(), 1u);
  glDisable(0x1234);
  EXPECT_EQ(gl_errors().size(), 2u);
  // Both errors were provoked on purpose and are removed so they do not stay in the log.
  ClearGlErrors();
}

TEST_F(GlContextTest, ShutdownWithoutAContextIsHarmless) {
  gl_renderer_shutdown();
  gl_renderer_shutdown();
  EXPECT_EQ(info().live, 0);
  StartRenderer(1);
  EXPECT_EQ(info().live, 1);
}

}  // namespace
