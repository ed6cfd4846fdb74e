// Our test discs that have nothing to play say on the screen what they are:
// booted as a player would, each one's last picture holds its text (the
// light ink on its dark backdrop), not a black screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

TEST(HostTestDiscs, TheDiscsWithoutAGameShowWhatTheyAre) {
  const struct {
    const char* what;
    std::string disc;
  } cases[] = {
      {"the configuration probe", std::string(KELVANE_PROBE_DISC_DIR) + "/config_probe.cue"},
      {"the overlay disc", std::string(KELVANE_OVL_DISC_DIR) + "/ovl.cue"},
      {"the overlay soak", std::string(KELVANE_OVL_DISC_DIR) + "/ovl_soak.cue"},
  };
  const fs::path dir = host_test_scratch("test_discs_screen");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shot = dir / "shot.png";
    fs::remove(shot);
    HostRun out = host_run_program({"--disc", c.disc}, dir,
                                   {"KELVANE_EXIT_AFTER_FRAMES=120", "KELVANE_EXIT_SHOT=" + shot.string()});
    ASSERT_EQ(out.exit_code, 0) << out.output;
    const HostPicture pic = host_load_png(shot);
    ASSERT_GT(pic.w, 0) << out.output;
    size_t ink = 0, backdrop = 0;
    for (int y = 0; y < pic.h; y++)
      for (int x = 0; x < pic.w; x++) {
        const uint8_t* p = pic.at(x, y);
        ink += p[0] >= 232 && p[1] >= 232 && p[2] >= 232;
        backdrop += p[0] == 16 && p[1] == 24 && p[2] == 48;
      }
    const size_t all = size_t(pic.w) * size_t(pic.h);
    EXPECT_GT(ink, all / 200) << "the title and the lines are drawn";
    EXPECT_GT(backdrop, all / 2) << "on the disc's backdrop";
  }
}

}  // namespace
