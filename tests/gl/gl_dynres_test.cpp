// Dynamic resolution on a live renderer: switching on, requests and their
// clamping, deferral under a render pass, refused and kept allocations, and
// the rescale's contents against a CPU model of it (the display and the
// drawing area rescaled sub-pixel by sub-pixel, everything else flat blocks
// of each VRAM pixel's top-left sample), directly and through the render
// thread's operation 36.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu.h"
#include "tests/gl/gl_fixture.h"

namespace {

// A distinct colour for every texel of the old surface.
void texel_pattern(int x, int y, uint8_t out[4]) {
  out[0] = uint8_t(x & 255);
  out[1] = uint8_t(y & 255);
  out[2] = uint8_t(((x >> 8) & 15) | (((y >> 8) & 15) << 4));
  out[3] = 255;
}

struct Rect {
  int x, y, w, h;
  bool has(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

class GlDynresTest : public GlVramTest {
 protected:
  void TearDown() override {
    gl_renderer_test_fail_alloc_above(-1);
    s_pass_active = 0;
    GlVramTest::TearDown();
  }

  // Fills the surface at its current scale with the pattern, after what
  // the renderer still owed it (the start's upload of the CPU copy).
  void FillPattern() {
    flush_cpu_upload();
    const int S = s_hr_scale, w = 1024 * S, h = 512 * S;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) texel_pattern(x, y, &px[(size_t(y) * w + x) * 4]);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // The whole surface at the new scale against the model; the number of
  // texels that differ.
  int Mismatches(int old_s, int new_s, const std::vector<Rect>& kept) {
    const int w = 1024 * new_s, h = 512 * new_s;
    const std::vector<uint8_t> got = ReadColour(0, 0, w, h);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int bx = x / new_s, by = y / new_s;
        int sx = bx * old_s, sy = by * old_s;
        for (const Rect& r : kept)
          if (r.has(bx, by)) {
            sx += ((x - bx * new_s) * old_s) / new_s;
            sy += ((y - by * new_s) * old_s) / new_s;
            break;
          }
        uint8_t want[4];
        texel_pattern(sx, sy, want);
        const uint8_t* g = &got[(size_t(y) * w + x) * 4];
        const bool differs = g[0] != want[0] || g[1] != want[1] || g[2] != want[2];
        if (differs && !bad)
          ADD_FAILURE() << "first at " << x << "," << y << ": " << int(g[0]) << "," << int(g[1]) << "," << int(g[2])
                        << " for " << sx << "," << sy;
        bad += differs;
      }
    return bad;
  }

  static int TexSize(GLuint tex, GLenum which) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, which, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
  }

  void ExpectFreshTwoX() {
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(s_out_scale, 2);
    EXPECT_EQ(s_hr_alloc, 2);
    EXPECT_EQ(TexSize(s_hr_tex, GL_TEXTURE_WIDTH), 2048);
    EXPECT_EQ(TexSize(s_hr_tex, GL_TEXTURE_HEIGHT), 1024);
    // The scratch is no larger than a fresh 2x start makes it.
    EXPECT_LE(s_scratch_w, 2048);
    EXPECT_LE(s_scratch_h, 1024);
    EXPECT_EQ(TexSize(s_scratch_tex, GL_TEXTURE_WIDTH), s_scratch_w);
    EXPECT_FLOAT_EQ(s_shift_hr, 0.25f - 1.0f / 64.0f);
    EXPECT_EQ(s_stencil_valid, 0);
  }

  PsxGlDynresStats Stats() {
    PsxGlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st;
  }
};

TEST_F(GlDynresTest, ScaleOneCannotSwitchOn) {
  StartRenderer(1);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
  EXPECT_EQ(gl_renderer_request_internal_scale(2), 0);
  gl_renderer_set_dynamic_resolution(0);
}

TEST_F(GlDynresTest, RequestsClampToTheCeilingAndAStepToTheCurrentScaleDoesNothing) {
  StartRenderer(4);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
  const struct {
    int asked, pending;
  } cases[] = {{9, 0}, {4, 0}, {0, 1}, {-5, 1}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(gl_renderer_request_internal_scale(c.asked), 1);
    EXPECT_EQ(s_dyn_pending, c.pending);
  }
  s_dyn_pending = 0;
  const uint64_t reallocs = Stats().hr_reallocs;
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
  EXPECT_EQ(Stats().steps, 0u);
  EXPECT_EQ(Stats().hr_reallocs, reallocs);
  EXPECT_EQ(dyn_apply(4), 1);
  // Switching off steps back up to the ceiling at the next presentation.
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
  EXPECT_EQ(s_dyn_pending, 4);
  dyn_apply_pending();
  EXPECT_EQ(s_hr_scale, 4);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlDynresTest, AStepWhileARenderPassIsOpenWaitsForTheNextPresentation) {
  StartRenderer(3);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
  s_pass_active = 1;
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
  EXPECT_EQ(s_hr_scale, 3);
  EXPECT_EQ(s_dyn_pending, 2);
  EXPECT_EQ(Stats().deferred, 1u);
  s_pass_active = 0;
  dyn_apply_pending();
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(s_dyn_pending, 0);
  EXPECT_EQ(Stats().steps, 1u);
  // A live change is refused outright while a pass is open.
  s_pass_active = 1;
  EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0);
}

TEST_F(GlDynresTest, AFailedAllocationRefusesAStepUpAndKeepsTheLargerSurfaceOnAStepDown) {
  StartRenderer(4);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
  gl_renderer_test_fail_alloc_above(1);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(s_hr_alloc, 4);  // drawn into the 4x surface
  testing::internal::CaptureStdout();
  gl_renderer_test_fail_alloc_above(2);
  // Back to 4 fits the surface already there.
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(s_hr_alloc, 1);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_hr_scale, 1);
  EXPECT_NE(out.find("kelvane: dynamic resolution 1x -> 3x refused (the surface could not be allocated)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Stats().refused, 1u);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlDynresTest, FourToTwoKeepsTheDisplayAndDrawingAreaAndReseedsTheRest) {
  StartRenderer(4);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
  glb_set_draw_area(400, 300, 499, 379);
  FillPattern();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  std::vector<Rect> kept;
  if (!info.disabled && info.width && info.visible) {
    Rect d{int(info.x), int(info.y), int(info.width), int(info.visible)};
    d.w = std::min(d.x + d.w, 1024) - d.x;
    d.h = std::min(d.y + d.h, 512) - d.y;
    kept.push_back(d);
  }
  kept.push_back(Rect{400, 300, 100, 80});
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(Mismatches(4, 2, kept), 0);
  ExpectFreshTwoX();
  const PsxGlDynresStats st = Stats();
  EXPECT_EQ(st.last_from, 4);
  EXPECT_EQ(st.last_to, 2);
  EXPECT_EQ(st.rects_kept, int(kept.size()));
  EXPECT_EQ(st.hr_reallocs, 1u);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlDynresTest, TheRecordedStepUsesTheDisplayRecordedWithIt) {
  StartRenderer(4);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
  glb_set_draw_area(400, 300, 499, 379);
  FillPattern();
  const int32_t args[6] = {2, 0, 16, 8, 320, 240};
  dyn_exec_recorded_step(args);
  EXPECT_EQ(s_dyn_rth_disp_valid, 0);
  EXPECT_EQ(Mismatches(4, 2, {Rect{16, 8, 320, 240}, Rect{400, 300, 100, 80}}), 0);
  ExpectFreshTwoX();
  // A disabled display leaves only the drawing area; one wholly inside the
  // display is not copied twice.
  FillPattern();
  const int32_t up[6] = {4, 1, 16, 8, 320, 240};
  dyn_exec_recorded_step(up);
  EXPECT_EQ(Stats().rects_kept, 1);
  EXPECT_EQ(Mismatches(2, 4, {Rect{400, 300, 100, 80}}), 0);
  glb_set_draw_area(20, 10, 300, 200);
  const int32_t down[6] = {2, 0, 16, 8, 320, 240};
  dyn_exec_recorded_step(down);
  EXPECT_EQ(Stats().rects_kept, 1);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlDynresTest, LiveChangesAreLimitedByTheGpuAndMoveTheCeiling) {
  const uint64_t mib = 1ull << 20;
  const struct {
    int asked, max_dim;
    uint64_t budget;
    int want;
  } cases[] = {
      {40, 0, 0, 32},         {40, 8192, 0, 8},        {40, 0, 64 * mib, 4},  {40, 8192, 36 * mib, 3},
      {1, 8192, 64 * mib, 1}, {0, 0, 0, 1},             {5, 1000, 0, 1},       {6, 16384, 2048 * mib, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << " " << c.max_dim << " " << c.budget);
    EXPECT_EQ(gl_live_scale_limit(c.asked, c.max_dim, c.budget), c.want);
  }
  // The limits as the player sets them, read when the context is made.
  const struct {
    const char* name;
    const char* value;
    int want;
  } limits[] = {{"PSX_GL_MAX_DIM", "3072", 3}, {"PSX_GL_VRAM_BUDGET_MB", "36", 3}, {"PSX_GL_MAX_DIM", "5000", 4}};
  for (const auto& l : limits) {
    SCOPED_TRACE(testing::Message() << l.name << "=" << l.value);
    setenv(l.name, l.value, 1);
    StartRenderer(2);
    unsetenv(l.name);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(40), l.want);
    EXPECT_EQ(s_hr_scale, l.want);
    EXPECT_EQ(s_alloc_scale, l.want);
    EXPECT_EQ(s_req_scale, l.want);
    StopRenderer();
  }
  setenv("PSX_GL_MAX_DIM", "3072", 1);
  StartRenderer(2);
  unsetenv("PSX_GL_MAX_DIM");
  ASSERT_EQ(gl_renderer_set_internal_scale_live(40), 3);
  gl_renderer_test_fail_alloc_above(2);
  EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 1);
  EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0);
  EXPECT_EQ(s_alloc_scale, 1);  // the old ceiling came back
  EXPECT_TRUE(gl_errors().empty());
}

// The host ledger takes the presenting code's time only while dynamic
// resolution is on: swaps from the swap itself, the interpolation
// presenter's idle and work and the render passes' cost from their notes.
TEST_F(GlDynresTest, TheHostLedgerCountsOnlyWhileDynamicResolutionIsOn) {
  StartRenderer(2);
  gl_renderer_host_ledger(nullptr);
  PsxHostLedger l{};
  gl_swap_now();
  dyn_note_ledger(0, 5);
  dyn_note_ledger(1, 5);
  dyn_note_ledger(2, 5);
  gl_renderer_host_ledger(&l);
  EXPECT_EQ(l.swaps, 0u);
  EXPECT_EQ(l.swap, 0u);
  EXPECT_EQ(l.idle + l.pass + l.interp_work + l.interp_presents, 0u);

  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 2);
  gl_swap_now();
  gl_swap_now();
  dyn_note_ledger(0, 7);
  dyn_note_ledger(1, 11);
  dyn_note_ledger(2, 13);
  dyn_note_ledger(2, 1);
  dyn_note_ledger(9, 100);  // no such field
  gl_renderer_host_ledger(&l);
  EXPECT_EQ(l.swaps, 2u);
  EXPECT_GT(l.swap, 0u);
  EXPECT_LE(s_dyn_last_swap_ticks, l.swap);
  EXPECT_GT(s_dyn_last_swap_ticks, 0u);
  EXPECT_EQ(l.idle, 7u);
  EXPECT_EQ(l.pass, 11u);
  EXPECT_EQ(l.interp_work, 14u);
  EXPECT_EQ(l.interp_presents, 2u);
  gl_renderer_set_dynamic_resolution(0);
  EXPECT_TRUE(gl_errors().empty());
}

}  // namespace
