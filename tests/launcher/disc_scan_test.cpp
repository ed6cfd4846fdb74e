// The disc image search on folder trees made for each test (HOME pointed at
// one of them): which names are candidates, which folders are left out, the
// depth limit, the visiting order, the root list, the entry budget and the
// deadline; then the auto-scan and the title art kept in step with the
// primary disc, against a fake host and a fake title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_disc_scan.h"
#include "launcher/kxl_paths.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/scratch_dir.h"

namespace {

using Paths = std::vector<std::string>;

// Sets or unsets a variable for the test's life, restoring it afterwards.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvScope() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct DiscScan : ::testing::Test {
  ScratchDir tree;
  std::string at(const std::string& rel) const { return (tree.root() / rel).string(); }
  std::string touch(const std::string& rel) const { return tree.write(rel, "x").string(); }
  Paths list(int depth = 4, size_t entries = 20000) const {
    return kxl::scan_disc_images({tree.root().string()}, depth, entries);
  }
};

TEST(DiscImageName, ExtensionsAnyCase) {
  const struct {
    const char* name;
    bool candidate;
  } cases[] = {{"Game.CUE", true},      {"game.Chd", true}, {"disc.iso", true},  {"game.bin", false},
               {"game.cue.bak", false}, {"cue", false},     {"game.", false},    {"a.b.iso", true},
               {"game.cuex", false},    {".iso", true}};
  for (const auto& c : cases) EXPECT_EQ(kxl::is_disc_image_name(c.name), c.candidate) << c.name;
}

TEST_F(DiscScan, SkippedFoldersAndHiddenEntriesAreNotEntered) {
  const std::string wanted = touch("Games/Zephrun.cue");
  for (const char* rel : {".cache/a.cue", "build/a.cue", "MyGames.app/a.cue", "node_modules/a.iso",
                          "Library/a.chd", "Games/.hidden.iso", "Games/track.bin"})
    touch(rel);
  // Our tests' discs, in a folder the build marked, at its top and below.
  for (const char* rel : {"out/guest/.kelvane-test-discs", "out/guest/probe.iso", "out/guest/ovl_disc/ovl.cue"})
    touch(rel);
  EXPECT_EQ(list(), Paths{wanted});
  EXPECT_TRUE(kxl::scan_disc_images({at("out/guest")}, 4, 100).empty()) << "not even as a root";
}

TEST_F(DiscScan, DepthLimitCountsFoldersBelowTheRoot) {
  const std::string four = touch("1/2/3/4/four.iso");
  touch("1/2/3/4/5/five.iso");
  EXPECT_EQ(list(4), Paths{four});
  EXPECT_TRUE(list(3).empty());
  EXPECT_TRUE(list(-1).empty());
}

TEST_F(DiscScan, FilesFirstThenSubFoldersInByteOrder) {
  // Made in the opposite order, so directory order cannot pass for sorting.
  const std::string b = touch("b/disc.cue"), a = touch("a/disc.cue"), top = touch("top.chd");
  const std::string upper = touch("Z/disc.iso");  // upper case sorts first
  EXPECT_EQ(list(), (Paths{top, upper, a, b}));

  // find_disc stops at the first image the test passes, in that order.
  std::vector<std::string> asked;
  const kxl::DiscTest not_top = [&](const std::string& p) {
    asked.push_back(p);
    return p != top;
  };
  EXPECT_EQ(kxl::find_disc({tree.root().string()}, not_top, 4), upper);
  EXPECT_EQ(asked, (Paths{top, upper}));
  EXPECT_EQ(kxl::find_disc({}, not_top, 4), "") << "no roots: nothing, at once";
  const kxl::DiscTest none = [](const std::string&) { return false; };
  EXPECT_EQ(kxl::find_disc({tree.root().string()}, none, 4), "");
}

TEST_F(DiscScan, AnImageReachedTwiceIsListedOnce) {
  const std::string disc = touch("Games/disc.iso");
  EXPECT_EQ(kxl::scan_disc_images({at("Games"), tree.root().string()}, 4, 100), Paths{disc});
}

TEST_F(DiscScan, RootsFromTheHomeFolderEachOnceInOrder) {
  tree.mkdir("prog/bin");
  for (const char* rel : {"home/Downloads", "home/Games", "home/Emulation/roms/psx", "home/RetroArch/roms"})
    tree.mkdir(rel);
  tree.write("home/ROMs", "a file, not a folder");
  const std::string base = at("prog/bin");
  {
    EnvScope home("HOME", at("home").c_str());
    const Paths roots = kxl::default_scan_roots(base);
    ASSERT_GE(roots.size(), 7u);
    EXPECT_EQ(Paths(roots.begin(), roots.begin() + 7),
              (Paths{base, at("prog"), at("home/Games"), at("home/Downloads"), at("home/Emulation/roms/psx"),
                     at("home/Emulation/roms"), at("home/RetroArch/roms")}));
    // A base inside the home folder's list is kept once, in its first place.
    const Paths again = kxl::default_scan_roots(at("home/Games"));
    EXPECT_EQ(Paths(again.begin(), again.begin() + 3), (Paths{at("home/Games"), at("home"), at("home/Downloads")}));
  }
  {
    EnvScope home("HOME", nullptr);
    EnvScope profile("USERPROFILE", at("home").c_str());
    const Paths roots = kxl::default_scan_roots(base);
    ASSERT_GE(roots.size(), 3u);
    EXPECT_EQ(roots[2], at("home/Games"));
  }
  {
    EnvScope home("HOME", nullptr);
    EnvScope profile("USERPROFILE", nullptr);
    const Paths roots = kxl::default_scan_roots(base);
    ASSERT_GE(roots.size(), 2u);
    EXPECT_EQ(Paths(roots.begin(), roots.begin() + 2), (Paths{base, at("prog")}));
    for (const std::string& r : roots) EXPECT_EQ(r.find(at("home")), std::string::npos) << r;
  }
  EnvScope home("HOME", at("nowhere").c_str());
  const Paths root = kxl::default_scan_roots("/");
  EXPECT_EQ(std::count(root.begin(), root.end(), "/"), 1) << "the root is its own containing folder";
}

TEST_F(DiscScan, TheEntryBudgetIsSharedByAllRootsAndEndsTheSearch) {
  // 25,000 files ahead of the image: the search reads its 20,000 entries and
  // gives up instead of walking on.
  tree.mkdir("a");
  for (int i = 0; i < 25000; ++i) std::fclose(std::fopen(at("a/f" + std::to_string(i)).c_str(), "w"));
  const std::string late = touch("b/late.iso");
  const kxl::DiscTest any = [](const std::string&) { return true; };
  EXPECT_EQ(kxl::find_disc({tree.root().string()}, any, 4), "");
  EXPECT_EQ(list(4, 20000), Paths{});
  EXPECT_EQ(list(4, 25100), Paths{late});

  // The budget runs across roots: the second root gets what the first left.
  kxl::DiscWalk w;
  w.budget = 25002;  // exactly a's entries
  w.deadline_ns = ~0ull;
  EXPECT_FALSE(w.walk(at("a"), 4));
  EXPECT_FALSE(w.walk(at("b"), 4));
  EXPECT_TRUE(w.found.empty()) << "a used the whole budget; b read nothing";
  EXPECT_EQ(w.budget, 0u);
}

uint64_t s_fake_ns = 0;
uint64_t fake_clock() { return s_fake_ns += 1000; }

TEST_F(DiscScan, TheDeadlineIsCheckedAtEveryFolder) {
  touch("1/a.iso");
  touch("2/b.iso");
  touch("3/c.iso");
  kxl::DiscWalk w;
  w.budget = 1000;
  w.clock = fake_clock;
  s_fake_ns = 0;
  w.deadline_ns = 3500;  // the root, "1" and "2" start in time; "3" does not
  w.walk(tree.root().string(), 4);
  EXPECT_EQ(w.found, (Paths{at("1/a.iso"), at("2/b.iso")}));
}

// ---- the App: auto-scan and disc art -------------------------------------------

// A title with a serial and an art routine that counts its calls.
struct FakeTitle {
  kxl::TitleLayer layer;
  static int extractions;
  static bool fail;
  static std::string last_disc;
  FakeTitle() {
    layer = kxl::active_title();
    layer.id = "kx";
    layer.serial = "SLUS-09999";
    layer.extract_assets = [](const char* disc, const char* dir, char* err, size_t size) {
      ++extractions;
      last_disc = disc;
      if (fail) {
        vantro_text_copy(err, size, "no logo on this disc");
        return false;
      }
      std::FILE* f = std::fopen((std::string(dir) + "/logo.png").c_str(), "w");
      if (f) std::fclose(f);
      return f != nullptr;
    };
    extractions = 0;
    fail = false;
  }
};
int FakeTitle::extractions = 0;
bool FakeTitle::fail = false;
std::string FakeTitle::last_disc;

struct AppDiscs : DiscScan {
  ScratchDir files;
  FakeHost host;
  FakeTitle title;
  std::unique_ptr<kxl::App> app;
  std::optional<EnvScope> home, no_scan;

  void SetUp() override {
    home.emplace("HOME", at("home").c_str());
    no_scan.emplace("KXL_NO_AUTOSCAN", "1");
    kxl::set_launcher_files_dir(files.root().string());
    // The serial is in the name: "<serial>.cue"; "bad" still marks unusable.
    host.info.disc_verify = [](const char* path, VantroCDiscVerify* out) {
      FakeHost* h = FakeHost::current();
      ++h->disc_checks;
      h->checked_discs.push_back(path);
      if (std::strstr(path, "unreadable")) return 0;
      out->level = std::strstr(path, "bad") ? 3 : 1;
      const char* slash = std::strrchr(path, '/');
      std::string serial(slash ? slash + 1 : path);
      VANTRO_TEXT_SET(out->serial, serial.substr(0, serial.rfind('.')).c_str());
      return 1;
    };
  }
  void TearDown() override { kxl::set_launcher_files_dir(""); }
  void begin(const char* disc) {
    app = std::make_unique<kxl::App>();
    app->begin(&host.settings, &host.info, "", disc);
    app->title = &title.layer;
    app->program_dir = at("prog/bin");
    tree.mkdir("prog/bin");
  }
  std::string marker() const { return file_text(files.root() / "disc-assets" / "kx" / ".source"); }
};

TEST_F(AppDiscs, AutoScanPassesOverOtherGamesAndUnusableImages) {
  touch("prog/bin/a/SLUS-00001.cue");    // another game
  touch("prog/bin/bad/SLUS-09999.iso");  // this game, but the host cannot use it
  touch("prog/bin/c/unreadable.cue");    // the host's check does not answer
  const std::string mine = touch("home/Games/SLUS-09999.chd");
  begin(nullptr);
  app->autoscan_disc();
  EXPECT_EQ(app->primary_disc(), mine);
  EXPECT_TRUE(app->discs[0].verified);
  EXPECT_EQ(app->status, "Found your disc: " + mine);

  // Without a serial, the first image the host does not refuse.
  app->title = &kxl::active_title();
  ASSERT_EQ(kxl::active_title().serial, nullptr);
  app->set_disc(0, "");
  app->autoscan_disc();
  EXPECT_EQ(app->primary_disc(), at("prog/bin/a/SLUS-00001.cue"));

  // Nothing acceptable: the slots and the status stay as they are.
  app->title = &title.layer;
  title.layer.serial = "SLES-12345";
  app->set_disc(0, "");
  app->status = "before";
  app->autoscan_disc();
  EXPECT_EQ(app->primary_disc(), "");
  EXPECT_EQ(app->status, "before");

  host.info.disc_verify = nullptr;  // no check offered: no scan
  const int checks = host.disc_checks;
  app->autoscan_disc();
  EXPECT_EQ(host.disc_checks, checks);
}

// The start screen is chosen after the scan: a first start that finds the
// disc opens on Play, not on Disc setup.
TEST_F(AppDiscs, ADiscFoundAtStartOpensOnPlay) {
  touch("home/Games/SLUS-09999.cue");
  no_scan.reset();
  begin(nullptr);
  EXPECT_FALSE(app->primary_disc().empty());
  EXPECT_EQ(app->screen, kxl::Screen::Play);
  no_scan.emplace("KXL_NO_AUTOSCAN", "1");
  begin(nullptr);
  EXPECT_EQ(app->screen, kxl::Screen::DiscSetup);
}

TEST_F(AppDiscs, ArtIsExtractedOncePerDiscAndFollowsTheMarker) {
  const std::string one = touch("discs/SLUS-09999.cue"), two = touch("discs/SLUS-09999.iso");
  begin(one.c_str());
  app->ensure_disc_assets();
  EXPECT_EQ(FakeTitle::extractions, 1);
  EXPECT_EQ(marker(), one + "\n");
  EXPECT_TRUE(fs::exists(files.root() / "disc-assets" / "kx" / "logo.png"));
  app->ensure_disc_assets();
  EXPECT_EQ(FakeTitle::extractions, 1) << "once per primary disc";

  begin(one.c_str());  // the next start: the marker says the art is current
  app->ensure_disc_assets();
  EXPECT_EQ(FakeTitle::extractions, 1);
  EXPECT_TRUE(app->disc_assets_ready);

  for (const std::string& disc : {two, one}) {  // the marker holds the last disc only
    app->set_disc(0, disc);
    app->disc_assets_ready = false;  // as the frame does on a new primary disc
    app->ensure_disc_assets();
    EXPECT_EQ(FakeTitle::last_disc, disc);
    EXPECT_EQ(marker(), disc + "\n");
  }
  EXPECT_EQ(FakeTitle::extractions, 3);

  // A failed extraction is logged and keeps the marker.
  FakeTitle::fail = true;
  app->set_disc(0, two);
  app->disc_assets_ready = false;
  ::testing::internal::CaptureStderr();
  app->ensure_disc_assets();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kxl] disc assets: no logo on this disc\n");
  EXPECT_EQ(marker(), one + "\n");
}

TEST_F(AppDiscs, NoArtFromAnUnverifiedOrUnusableDisc) {
  for (const char* name : {"discs/unreadable.cue", "discs/bad.cue"}) {
    SCOPED_TRACE(name);
    begin(touch(name).c_str());
    app->ensure_disc_assets();
    EXPECT_FALSE(app->disc_assets_ready) << "tried again once the host verifies it";
  }
  begin(nullptr);
  app->ensure_disc_assets();
  kxl::TitleLayer bare = kxl::active_title();
  bare.extract_assets = nullptr;  // a title without an art routine
  app->title = &bare;
  app->set_disc(0, touch("discs/SLUS-09999.cue"));
  app->ensure_disc_assets();
  EXPECT_EQ(FakeTitle::extractions, 0);
  EXPECT_FALSE(fs::exists(files.root() / "disc-assets"));
}

}  // namespace
