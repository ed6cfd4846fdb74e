// The mods' display-aspect requests over the host's aspect: validation and
// its lines, the adaptive fit to the window between 4:3 and the limit, and
// the session reset back to the configured aspect.
#include <gtest/gtest.h>

#include <string>

#include "host/host_display_aspect.h"
#include "host/host_video_settings.h"
#include "host/host_widescreen.h"
#include "host/host_wiring.h"

namespace {

std::string aspect() {
  const HostWsState& s = host_ws_state();
  return std::to_string(s.display_num) + ":" + std::to_string(s.display_den);
}

class DisplayAspect : public testing::Test {
 protected:
  void SetUp() override {
    host_wire_layers();  // the mods' requests reach the host as in the program
    host_display_aspect_reset();
    host_ws_set_display_aspect(4, 3);  // the configuration's
  }
  void TearDown() override {
    host_display_aspect_reset();
    host_ws_set_display_aspect(4, 3);
  }
  // A request with what it printed.
  template <class F>
  int said(F f, std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = f();
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return r;
  }
};

TEST_F(DisplayAspect, TheWindowFitsBetweenFourThreeAndTheLimit) {
  struct Case {
    int w, h;
    unsigned ln, ld;
    const char* want;
  } cases[] = {
      {1920, 1080, 0, 0, "16:9"}, {640, 480, 0, 0, "4:3"},     {500, 500, 0, 0, "4:3"},
      {2560, 1080, 0, 0, "64:27"}, {3840, 1080, 21, 9, "21:9"}, {1920, 1080, 21, 9, "16:9"},
      {0, 0, 0, 0, "4:3"},         {1280, 800, 16, 9, "8:5"},
  };
  for (const Case& c : cases) {
    int num = 0, den = 0;
    host_display_aspect_fit(c.w, c.h, c.ln, c.ld, &num, &den);
    EXPECT_EQ(std::to_string(num) + ":" + std::to_string(den), c.want) << c.w << "x" << c.h;
  }
}

TEST_F(DisplayAspect, RequestsAreCheckedAndSaidOnce) {
  std::string out, err;
  EXPECT_EQ(said([] { return psx_mod_set_fixed_display_aspect(16, 9); }, &out, &err), 1);
  EXPECT_EQ(out, "kelvane: mod selected fixed display aspect 16:9\n");
  EXPECT_EQ(aspect(), "16:9");
  struct Bad {
    unsigned num, den;
  } bad[] = {{3, 4}, {0, 9}, {100, 9}, {16, 0}, {5, 4}};
  for (const Bad& b : bad) {
    EXPECT_EQ(said([&] { return psx_mod_set_fixed_display_aspect(b.num, b.den); }, &out, &err), 0);
    EXPECT_EQ(err, "kelvane: mod rejected invalid display aspect " + std::to_string(b.num) + ":" +
                       std::to_string(b.den) + "\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(said([&] { return psx_mod_set_adaptive_display_aspect(b.num, b.den); }, &out, &err), 0);
    EXPECT_EQ(err, "kelvane: mod rejected invalid adaptive display aspect " + std::to_string(b.num) + ":" +
                       std::to_string(b.den) + "\n");
    EXPECT_EQ(aspect(), "16:9") << "nothing changes";
  }
  EXPECT_EQ(host_display_aspect_adaptive(nullptr, nullptr), 0);
}

TEST_F(DisplayAspect, AnAdaptiveAspectFollowsTheWindowFromTheFixedOne) {
  std::string out, err;
  psx_mod_set_fixed_display_aspect(16, 9);
  EXPECT_EQ(said([] { return psx_mod_set_adaptive_display_aspect(0, 0); }, &out, &err), 1);
  EXPECT_EQ(out, "kelvane: mod selected adaptive display aspect (initial 16:9, fit to window, no upper aspect limit)\n");
  host_display_aspect_frame(0, 0);
  EXPECT_EQ(aspect(), "16:9") << "no window yet";
  host_display_aspect_frame(3840, 1080);
  EXPECT_EQ(aspect(), "32:9");
  host_display_aspect_frame(800, 800);
  EXPECT_EQ(aspect(), "4:3");

  EXPECT_EQ(said([] { return psx_mod_set_adaptive_display_aspect(21, 9); }, &out, &err), 1);
  EXPECT_EQ(out, "kelvane: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n");
  host_display_aspect_frame(3840, 1080);
  EXPECT_EQ(aspect(), "21:9");
  unsigned ln = 0, ld = 0;
  EXPECT_EQ(host_display_aspect_adaptive(&ln, &ld), 1);
  EXPECT_EQ(ln, 21u);
  // A fixed request ends the following; the reset puts the configured aspect back.
  psx_mod_set_fixed_display_aspect(16, 9);
  host_display_aspect_frame(800, 800);
  EXPECT_EQ(aspect(), "16:9");
  host_display_aspect_reset();
  EXPECT_EQ(aspect(), "4:3");
  EXPECT_EQ(host_display_aspect_adaptive(nullptr, nullptr), 0);
  // A choice in the settings replaces the request and is what a reset keeps.
  psx_mod_set_fixed_display_aspect(21, 9);
  host_display_aspect_configure(16, 10);
  EXPECT_EQ(aspect(), "16:10");
  host_display_aspect_reset();
  EXPECT_EQ(aspect(), "16:10");
  // The debug command's adaptive form reaches the same service.
  EXPECT_EQ(said([] { return psx_debug_display_aspect(0, 0, 1); }, &out, &err), 1);
  EXPECT_EQ(host_display_aspect_adaptive(nullptr, nullptr), 1);
}

}  // namespace
