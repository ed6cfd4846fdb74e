// The page Play and Disc setup share until their own screens exist: the disc
// images found around the program, a row each, found once per App; a row
// picked becomes the primary disc and carries the host's verdict; the
// auto-scan's find is announced in the footer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/launcher/frame_fixture.h"

namespace {

class DiscPage : public ui_test::LauncherFrame {
 protected:
  void SetUp() override {
    LauncherFrame::SetUp();
    if (const char* h = std::getenv("HOME")) home_ = h;
    setenv("HOME", (tree.root() / "home").c_str(), 1);
    tree.mkdir("home");
    prog = tree.mkdir("prog/bin").string();
  }
  void TearDown() override {
    home_ ? setenv("HOME", home_->c_str(), 1) : unsetenv("HOME");
    LauncherFrame::TearDown();
  }
  void start_scanning(kxl::Screen screen) {
    start(0, nullptr);
    app->program_dir = prog;
    app->disc_images_scanned = false;
    app->screen = screen;
  }

  ScratchDir tree;
  std::string prog;

 private:
  std::optional<std::string> home_;
};

TEST_F(DiscPage, ListsTheImagesBesideTheProgramAndPicksOne) {
  std::vector<std::string> demo;
  for (const char* n : {"demo.cue", "demo.chd", "demo.iso"}) demo.push_back(tree.write(std::string("prog/bin/demo/") + n, "x").string());
  tree.write("prog/bin/demo/demo.bin", "x");
  const std::string other = tree.write("prog/bin/other/bad_dump.iso", "x").string();
  const std::string home_disc = tree.write("home/Games/mine.chd", "x").string();

  start_scanning(kxl::Screen::DiscSetup);
  app->autoscan_disc();
  ASSERT_NE(std::find(demo.begin(), demo.end(), app->primary_disc()), demo.end()) << app->primary_disc();
  EXPECT_EQ(app->status, "Found your disc: " + app->primary_disc());
  frames(2);

  // The folder beside the program first (its files in directory order),
  // then the next folder, then the home folder's.
  ASSERT_GE(app->disc_images.size(), 5u);
  std::vector<std::string> first(app->disc_images.begin(), app->disc_images.begin() + 3);
  std::sort(first.begin(), first.end());
  std::vector<std::string> want = demo;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(first, want);
  EXPECT_EQ(app->disc_images[3], other);
  EXPECT_EQ(app->disc_images[4], home_disc);
  for (const std::string& d : app->disc_images) EXPECT_TRUE(has_item(d.c_str())) << d;
  EXPECT_TRUE(has_item("Verified dump")) << "the found disc's verdict";

  // A row picked is the primary disc, checked by the host; a bad verdict
  // shows as such.
  push_click(item(other.c_str()));
  frames(4);  // press, release (the pick), a frame drawn with it, and the one that reads it
  EXPECT_EQ(app->primary_disc(), other);
  EXPECT_TRUE(app->discs[0].verified);
  EXPECT_TRUE(has_item("Bad dump"));
  EXPECT_FALSE(has_item("Verified dump"));

  // Found once per App: a new image shows only in the next one.
  tree.write("prog/bin/late.cue", "x");
  app->screen = kxl::Screen::DiscSetup;
  frames(2);
  EXPECT_FALSE(has_item((tree.root() / "prog/bin/late.cue").c_str()));
  EXPECT_TRUE(has_item(other.c_str())) << "Disc setup shows the same page";
}

TEST_F(DiscPage, SaysSoWhenNothingIsFound) {
  start_scanning(kxl::Screen::DiscSetup);
  frames(2);
  EXPECT_TRUE(app->disc_images.empty());
  EXPECT_TRUE(app->disc_images_scanned);
  EXPECT_EQ(app->primary_disc(), "");
}

}  // namespace
