// The Play screen on a bare UI context: the disc card's chips for each state
// of the primary disc, and the hero as one item scripts can find.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_title.h"
#include "tests/launcher/ui_fixture.h"

namespace {

class PlayScreen : public ui_test::BareUi {};

TEST_F(PlayScreen, TheDiscCardShowsTheDiscsStateAndSerial) {
  const char* chips[] = {"Not set up", "Unverified", "Verified", "Plays, with warnings", "Bad dump", "Unknown",
                         "SLUS-09999"};
  const struct {
    const char* path;
    bool verified;
    int32_t level;
    const char* serial;
    std::vector<std::string> shown;
  } cases[] = {
      {"", false, 0, "", {"Not set up"}},
      {"/discs/kx.cue", false, 1, "SLUS-09999", {"Unverified"}},  // no verdict yet, so no serial
      {"/discs/kx.cue", true, 1, "", {"Verified"}},
      {"/discs/kx.cue", true, 2, "SLUS-09999", {"Plays, with warnings", "SLUS-09999"}},
      {"/discs/kx.cue", true, 3, "SLUS-09999", {"Bad dump", "SLUS-09999"}},
      {"/discs/kx.cue", true, 9, "", {"Unknown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " level " + std::to_string(c.level));
    kxl::App app;
    app.title = &kxl::active_title();
    app.discs.resize(1);
    app.discs[0].path = c.path;
    app.discs[0].verified = c.verified;
    app.discs[0].verify.level = c.level;
    VANTRO_TEXT_SET(app.discs[0].verify.serial, c.serial);
    frame([&] { app.draw_home(); });
    EXPECT_TRUE(kxl_script_items_has("hero"));
    for (const char* chip : chips) {
      const bool want = std::find(c.shown.begin(), c.shown.end(), chip) != c.shown.end();
      EXPECT_EQ(kxl_script_items_has(chip), want) << chip;
    }
  }
}

}  // namespace
