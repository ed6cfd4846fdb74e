// The on-screen display's images and present state, and the overlays'
// change note for the OpenGL present: the renderer skips a
// present whose picture did not change, so a toast appearing or leaving
// over a still picture is shown only because the note says the overlays
// moved, and an unchanged overlay must not keep forcing presents.
#include <gtest/gtest.h>

#include "host/host_osd.h"
#include "host/host_overlay.h"
#include "render/link/host_render_services.h"
#include "platform/plat_time.h"
#include "state/savestate_menu.h"
#include "state/state_overlay_toast.h"

namespace {

TEST(HostOverlayGl, AToastComingAndGoingMovesTheOverlaysOnceEach) {
  host_osd_install();
  host_overlay_gl_advance();  // whatever an earlier test left
  EXPECT_FALSE(host_overlay_gl_advance()) << "nothing changed";

  ovl_toast_show("Saved slot 3", 60, plat_mono_ms());
  EXPECT_TRUE(host_overlay_gl_advance()) << "the toast appeared";
  EXPECT_FALSE(host_overlay_gl_advance()) << "the same toast still shown";

  ovl_toast_show("Loaded slot 3", 60, plat_mono_ms());
  EXPECT_TRUE(host_overlay_gl_advance()) << "a new toast replaced it";

  plat_sleep_ns(120000000ull);
  EXPECT_TRUE(host_overlay_gl_advance()) << "the toast expired";
  EXPECT_FALSE(host_overlay_gl_advance()) << "and nothing is shown since";
}

}  // namespace

namespace {

// The on-screen display as the compositions ask for it: the toast, the
// volume indicator and the host's own menu each show while they are up, and
// an unchanged frame is presented again while anything shows and once more
// after the last of it went.
TEST(HostOsd, ImagesAndTheFramesThatMustBePresented) {
  host_osd_install();
  ovl_toast_clear();
  psx_savestate_menu_set_state(0, 0);
  host_osd_present_done();
  ASSERT_EQ(host_osd_needs_present(), 0) << "nothing shows";
  const uint32_t* px = nullptr;
  int w = 0, h = 0;

  ovl_toast_show("Saved slot 3", 60, plat_mono_ms());
  EXPECT_EQ(host_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(host_osd_needs_present(), 1);
  plat_sleep_ns(120000000ull);
  EXPECT_EQ(host_osd_image(&px, &w, &h), 0) << "the toast expired";
  EXPECT_EQ(host_osd_needs_present(), 1) << "one more present clears it from the window";
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);

  psx_savestate_menu_set_state(1, 2);
  ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(host_osd_needs_present(), 1);
  psx_savestate_menu_set_state(0, 2);
  EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 0);
  host_osd_present_done();

  const uint32_t before = host_osd_volume_generation();
  host_osd_show_volume(32);
  EXPECT_NE(host_osd_volume_generation(), before);
  ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
  ASSERT_EQ(w, 176);
  ASSERT_EQ(h, 20);
  // The bar spans 64 pixels from x 64: a third of it filled at 32%.
  EXPECT_EQ(px[8 * w + 64 + 10], 0xFFFFD24Du) << "filled";
  EXPECT_EQ(px[8 * w + 64 + 30], 0xFF3A3A3Au) << "empty";
  EXPECT_EQ(host_osd_needs_present(), 1);
}

}  // namespace
