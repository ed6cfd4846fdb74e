// What start-up hands the OpenGL renderer before its context exists: each
// [video] key, through host_renderer_settings and the setters, reads back
// from the renderer's own getter; and the internal-resolution request
// resolved again at the window for the display it is on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config_types.h"
#include "host/host_quality.h"
#include "host/host_renderer.h"
#include "render/link/host_render_services.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"

namespace {

TEST(HostRendererSettings, EachKeyReachesItsGetter) {
  // Each case writes one field of the record and names the getter that must show it; the key only
  // labels a failure.
  struct Case {
    const char* key;
    std::function<void(KelvaneV4::RuntimeConfig&)> set;
    // Every getter is reduced to an int so that one table fits all. Bloom is multiplied by ten
    // first, so 1.5 compares as 15 and its fraction is not lost.
    std::function<int()> get;
    int want;
  };
  // Dithering appears with 2 and with 0 because its default is 1: either value would show a
  // setting that never arrived.
  const Case cases[] = {
      {"texture_filtering", [](auto& rc) { rc.texture_filtering = 3; }, [] { return glb_texture_filter(); }, 3},
      {"dithering", [](auto& rc) { rc.dithering = 2; }, [] { return gl_renderer_dithering(); }, 2},
      {"dithering off", [](auto& rc) { rc.dithering = 0; }, [] { return gl_renderer_dithering(); }, 0},
      {"texture_lod", [](auto& rc) { rc.texture_lod = 1; }, [] { return gl_renderer_texture_lod(); }, 1},
      {"anisotropic_filtering", [](auto& rc) { rc.anisotropic_filtering = 8; }, [] { return gl_renderer_anisotropy(); },
       8},
      {"accurate_blending", [](auto& rc) { rc.accurate_blending = false; },
       [] { return gl_renderer_accurate_blending(); }, 0},
      {"fmv_filter", [](auto& rc) { rc.fmv_filter = 2; }, [] { return gl_renderer_fmv_filter(); }, 2},
      {"pgxp_depth_buffer", [](auto& rc) { rc.pgxp_depth_buffer = true; }, [] { return gl_renderer_get_pgxp_depth(); },
       1},
      {"pgxp_seam", [](auto& rc) { rc.pgxp_seam = 2; }, [] { return gl_renderer_get_pgxp_seam(); }, 2},
      {"texture_window_batching", [](auto& rc) { rc.texture_window_batching = true; },
       [] { return gl_renderer_get_texture_window_batching(); }, 1},
      {"frame_generation_method", [](auto& rc) { rc.frame_generation_method = 1; },
       [] { return gl_renderer_get_frame_generation_method(); }, 1},
      {"antialiasing_mode", [](auto& rc) { rc.antialiasing_mode = 2; }, [] { return gl_renderer_post_aa(); }, 2},
      {"bloom", [](auto& rc) { rc.bloom = 1.5f; }, [] { return int(gl_renderer_get_bloom() * 10); }, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A fresh record for each case leaves one key different from the defaults.
    KelvaneV4::RuntimeConfig rc;
    // The settings take their scale from this global, so it is fixed here and does not depend on
    // what ran before.
    g_video_scale = 1;
    c.set(rc);
    // The values travel in two steps: the record becomes a settings struct, and applying that
    // struct hands it to the renderer, where the getter reads it.
    const HostRendererSettings s = host_renderer_settings(rc);
    host_renderer_apply_gl_settings(s);
    EXPECT_EQ(c.get(), c.want);
    // The defaults come back with a default record.
    host_renderer_apply_gl_settings(host_renderer_settings(KelvaneV4::RuntimeConfig{}));
  }
  // The last apply in the loop used a default record, so these two show that the 0 and false set
  // by earlier cases did not stick.
  EXPECT_EQ(gl_renderer_dithering(), 1);
  EXPECT_EQ(gl_renderer_accurate_blending(), 1);
  // The scale is the run's video scale, not the record's supersampling.
  KelvaneV4::RuntimeConfig rc;
  rc.supersampling = 2;
  // The global (5) and the record's supersampling (2) differ, so the result tells which one was
  // used.
  g_video_scale = 5;
  EXPECT_EQ(host_renderer_settings(rc).scale, 5);
  g_video_scale = 1;
}

// What plugins may ask of frame interpolation: a rate of 0 (the display's)
// or 60..1000, a blend of 0..2, a source of 0 or 1.
TEST(HostRendererSettings, PluginInterpolationCallsTakeOnlyWhatTheyDescribe) {
  testing::internal::CaptureStdout();
  // Function pointers let the rate and blend calls share a table; `ok` is the expected return, 1
  // for accepted and 0 for refused. The rate values sit on both sides of each limit: 59 and 60,
  // 1000 and 1001.
  const struct {
    int (*call)(int);
    int value, ok;
  } cases[] = {
      {psx_mod_set_frame_interpolation, 0, 1},     {psx_mod_set_frame_interpolation, 60, 1},
      {psx_mod_set_frame_interpolation, 1000, 1},  {psx_mod_set_frame_interpolation, 59, 0},
      {psx_mod_set_frame_interpolation, 1001, 0},  {psx_mod_set_frame_interpolation, -1, 0},
      {psx_mod_set_frame_interpolation_blend, 0, 1}, {psx_mod_set_frame_interpolation_blend, 2, 1},
      {psx_mod_set_frame_interpolation_blend, 3, 0}, {psx_mod_set_frame_interpolation_blend, -1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(c.value), c.ok) << c.value;
  // The second argument may be 7 while the source is 0; it is the source value 2 that gets
  // refused.
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(1, 0), 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(0, 7), 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(2, 0), 0);
  // Reading the text also ends the capture, which has been holding back the output of all the
  // calls above.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvane: frame interpolation at 59 presents/s refused"), std::string::npos) << out;
}

TEST(HostRendererSettings, ADisplayRequestIsResolvedAgainAtTheWindow) {
  const int saved_res = g_video_internal_res, saved_env = g_video_internal_res_env;
  g_video_internal_res_env = 0;
  // A scale of 1 stands for 240 lines, so a 2160-line display gives 2160 / 240 = 9. Supersampling
  // is in thousandths: 1000 is 1x, 2000 is 2x.
  g_video_ref_lines = 240;
  g_video_ss_milli = 1000;
  g_video_ss_disable_at_lines = 0;
  // A request of -1 follows the display, a positive one is a line count and 0 asks for nothing.
  // `match` caps the display's lines when not 0: 2160 capped to 1440 gives 6. Supersampling
  // multiplies: 1080 lines at 2x give 9. In the 1080p case the 2160-line display is above the
  // 2000-line limit, so 2x drops to 1x and 1080 / 240 = 4.5 comes out as 5. A `want` of 0 means
  // nothing was resolved at the window.
  const struct {
    int request, match, ss, ss_off_at, display, want;
    const char* line;
  } cases[] = {
      {-1, 0, 1000, 0, 2160, 9, "kelvane: internal resolution Match display: 2160 px -> 9x requested (supersample 1x)\n"},
      {-1, 1440, 1000, 0, 2160, 6,
       "kelvane: internal resolution Match display: 1440 px -> 6x requested (supersample 1x)\n"},
      {-1, 0, 2000, 0, 1080, 9, "kelvane: internal resolution Match display: 1080 px -> 9x requested (supersample 2x)\n"},
      // Supersampling off on a large display, for a line request too.
      {1080, 0, 2000, 2000, 2160, 5, "kelvane: internal resolution 1080p: 2160 px -> 5x requested (supersample 1x)\n"},
      // A line request that does not depend on the display is left alone.
      {720, 0, 1000, 0, 2160, 0, ""},
      {0, 0, 1000, 0, 2160, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    g_video_internal_res = c.request;
    g_video_match_max_lines = c.match;
    g_video_ss_milli = c.ss;
    g_video_ss_disable_at_lines = c.ss_off_at;
    // The scale is put back first so that one case's result cannot carry over into the next.
    g_video_scale = 1;
    apply_internal_resolution(0);
    // The flag follows the request alone: it is 1 for 720 as well, although that case resolves
    // nothing at the window.
    EXPECT_EQ(g_video_scale_applies, c.request != 0 ? 1 : 0);
    // The capture starts after the apply call, because the text is compared whole and must hold
    // only what the window step prints. An empty `line` therefore demands silence.
    testing::internal::CaptureStdout();
    EXPECT_EQ(quality_resolve_at_window(c.display), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  // The request and its environment value go back to what they were; the other globals get fixed
  // neutral values, with 1000 meaning 1x.
  g_video_internal_res = saved_res;
  g_video_internal_res_env = saved_env;
  g_video_match_max_lines = g_video_ss_disable_at_lines = 0;
  g_video_ss_milli = 1000;
  g_video_scale = 1;
}

}  // namespace
