// The overlays' change note for the OpenGL present: the renderer skips a
// present whose picture did not change, so a toast appearing or leaving
// over a still picture is shown only because the note says the overlays
// moved, and an unchanged overlay must not keep forcing presents.
#include <gtest/gtest.h>

#include "host/host_overlay.h"
#include "platform/plat_time.h"
#include "state/state_overlay_toast.h"

namespace {

TEST(HostOverlayGl, AToastComingAndGoingMovesTheOverlaysOnceEach) {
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
