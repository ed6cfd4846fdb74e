// The launcher session against a fake host: where each disc slot's path
// comes from, the host's checks, the remembered-media files and the host's
// persist callbacks, the window-size file and the derived paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/kxl_paths.h"
#include "launcher/kxl_session.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/scratch_dir.h"

namespace {

using kxl::Session;

// Every test keeps the launcher's files in its own scratch folder.
struct SessionTest : ::testing::Test {
  ScratchDir dir;
  FakeHost host;
  Session s;
  void SetUp() override { kxl::set_launcher_files_dir(dir.root().string()); }
  void TearDown() override { kxl::set_launcher_files_dir(""); }
  std::string at(const char* name) const { return (dir.root() / name).string(); }
};

TEST(SessionPaths, Helpers) {
  const struct {
    const char *dir, *name, *joined;
  } joins[] = {{"", "a", "a"}, {"x\\", "a", "x\\a"}, {"x/", "a", "x/a"}, {"x", "a", "x/a"}, {"/", "a", "/a"}};
  for (const auto& j : joins) EXPECT_EQ(kxl::join_path(j.dir, j.name), j.joined) << j.dir;
  const struct {
    const char *path, *dir;
  } dirs[] = {{"file.cue", "."}, {"/file.cue", ""}, {"a/b/c.cue", "a/b"}, {"C:\\g\\d.cue", "C:\\g"}};
  for (const auto& d : dirs) EXPECT_EQ(kxl::dir_of(d.path), d.dir) << d.path;
  const struct {
    const char *path, *sibling;
  } sibs[] = {{"keybinds.ini", "input.ini"},
              {"a/keybinds.ini", "a/input.ini"},
              {"a\\b\\k.ini", "a\\b\\input.ini"},
              {"/k.ini", "/input.ini"}};
  for (const auto& x : sibs) EXPECT_EQ(kxl::sibling_path(x.path, "input.ini"), x.sibling) << x.path;
}

TEST_F(SessionTest, DerivedPaths) {
  s.begin(nullptr, &host.info, "assets", nullptr);
  EXPECT_EQ(s.exe_dir, dir.root().string());
  EXPECT_EQ(s.keybinds_path(), at("keybinds.ini"));
  EXPECT_EQ(s.input_path(), at("input.ini"));
  EXPECT_EQ(s.config_ini_path(), at("config.ini"));
  EXPECT_EQ(s.launcher_prefs_path(), at("launcher-window.ini"));
  host.info.keybinds_path = "C:\\kx\\keys.ini";
  host.info.config_ini_path = "cfg.ini";
  EXPECT_EQ(s.input_path(), "C:\\kx\\input.ini");
  EXPECT_EQ(s.launcher_prefs_path(), "launcher-window.ini");
  host.info.config_ini_path = "";
  EXPECT_EQ(s.config_ini_path(), at("config.ini"));
  EXPECT_EQ(s.assets_dir, "assets");
}

// The settings' folder decides, as the host's writers find it: one they can
// write, or one not made yet below such a folder, is not locked; a folder
// the system will not let us write is (/proc/sys is read-only to a player,
// and in most containers to root too).
TEST_F(SessionTest, AReadOnlySettingsFolderIsLocked) {
  s.begin(nullptr, &host.info, nullptr, nullptr);
  EXPECT_FALSE(s.settings_locked);
  const std::string later = at("not/made/yet/config.ini");
  host.info.config_ini_path = later.c_str();
  s.begin(nullptr, &host.info, nullptr, nullptr);
  EXPECT_FALSE(s.settings_locked);
  if (plat_path_writable("/proc/sys")) GTEST_SKIP() << "/proc/sys can be written here";
  host.info.config_ini_path = "/proc/sys/kelvane/config.ini";
  ::testing::internal::CaptureStderr();
  s.begin(nullptr, &host.info, nullptr, nullptr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.settings_locked);
}

TEST_F(SessionTest, WhereSlotsComeFrom) {
  const struct {
    const char* name;
    std::vector<const char*> roster;  // empty: a title of one disc without a roster
    const char* preselected;
    const char* rom_cache;  // content of the host's ROM cache file, null: no such file
    const char* disc_cfg;   // null: no file
    const char* rom_cfg;
    std::vector<std::string> slots;
  } cases[] = {
      {"three disc.cfg lines for two slots",
       {nullptr, nullptr},
       nullptr,
       nullptr,
       "/a.cue\n\n/b.cue\n",
       nullptr,
       {"/a.cue", ""}},
      {"roster of two", {"/r0.cue", "/r1.cue"}, "/pre.cue", nullptr, "/c.cue\n", nullptr, {"/r0.cue", "/r1.cue"}},
      {"preselected fills an empty roster slot",
       {nullptr, "/r1.cue"},
       "/pre.cue",
       "/cache.cue\n",
       nullptr,
       nullptr,
       {"/pre.cue", "/r1.cue"}},
      {"one disc never takes the roster", {"/r0.cue"}, nullptr, nullptr, "/c.cue\n", nullptr, {"/c.cue"}},
      {"ROM cache before disc.cfg", {}, nullptr, "  /cache.cue \r\nignored\n", "/c.cue\n", nullptr, {"/cache.cue"}},
      {"empty ROM cache", {}, nullptr, "", "/c.cue\n", nullptr, {"/c.cue"}},
      {"trimmed lines, trailing blanks dropped",
       {nullptr, nullptr, nullptr},
       nullptr,
       nullptr,
       "  /a.cue\r\n\r\n /b.cue\t\n\n\n",
       nullptr,
       {"/a.cue", "", "/b.cue"}},
      {"rom.cfg without disc.cfg", {}, nullptr, nullptr, nullptr, "/r.cue\n", {"/r.cue"}},
      {"disc.cfg before rom.cfg", {}, nullptr, nullptr, "/d.cue", "/r.cue\n", {"/d.cue"}},
      {"nothing", {nullptr, nullptr}, nullptr, nullptr, nullptr, nullptr, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost h;
    fs::remove(dir.root() / "disc.cfg");
    fs::remove(dir.root() / "rom.cfg");
    if (c.disc_cfg) dir.write("disc.cfg", c.disc_cfg);
    if (c.rom_cfg) dir.write("rom.cfg", c.rom_cfg);
    std::string cache = at("romcache.txt");
    if (c.rom_cache) dir.write("romcache.txt", c.rom_cache);
    h.info.disc_cfg_path = c.rom_cache ? cache.c_str() : "";
    if (!c.roster.empty()) h.set_roster(c.roster);
    Session x;
    x.begin(nullptr, &h.info, nullptr, c.preselected);
    ASSERT_EQ(x.discs.size(), c.slots.size());
    std::vector<std::string> checked;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      EXPECT_EQ(x.discs[i].path, c.slots[i]) << i;
      EXPECT_EQ(x.discs[i].verified, !c.slots[i].empty()) << i;
      if (!c.slots[i].empty()) checked.push_back(c.slots[i]);
    }
    EXPECT_EQ(h.checked_discs, checked);  // the host judged every chosen disc, in slot order
    fs::remove(cache);
  }

  // No game information: one slot, from disc.cfg.
  dir.write("disc.cfg", "/solo.cue\n/extra.cue\n");
  Session bare;
  bare.begin(nullptr, nullptr, nullptr, "");
  ASSERT_EQ(bare.discs.size(), 1u);
  EXPECT_EQ(bare.primary_disc(), "/solo.cue");
  EXPECT_FALSE(bare.discs[0].verified);
  EXPECT_TRUE(bare.media_ready());   // unverified but chosen
  EXPECT_FALSE(bare.needs_setup());  // no game information
}

TEST_F(SessionTest, DiscAndBiosChecks) {
  host.set_roster({nullptr, nullptr});
  s.begin(&host.settings, &host.info, nullptr, nullptr);
  EXPECT_FALSE(s.media_ready());
  EXPECT_TRUE(s.needs_setup());
  const int checks = host.disc_checks;
  s.set_disc(-1, "/x.cue");
  s.set_disc(2, "/x.cue");
  EXPECT_EQ(host.disc_checks, checks);
  EXPECT_EQ(s.discs[0].path, "");

  s.set_disc(0, "/bad.cue");
  EXPECT_TRUE(s.discs[0].verified);
  EXPECT_EQ(s.discs[0].verify.level, 3);
  EXPECT_FALSE(s.media_ready());
  EXPECT_TRUE(s.needs_setup());
  s.set_disc(0, "/good.cue");
  EXPECT_EQ(s.discs[0].verify.level, 1);
  EXPECT_STREQ(s.discs[0].verify.serial, "SLUS-09999");
  EXPECT_TRUE(s.media_ready());
  EXPECT_FALSE(s.needs_setup());
  host.info.setup_needed = 1;
  EXPECT_TRUE(s.needs_setup());
  host.info.setup_needed = 0;
  s.set_disc(0, "");
  EXPECT_FALSE(s.discs[0].verified);
  EXPECT_EQ(s.discs[0].verify.level, 0);
  host.info.disc_verify = nullptr;  // no check offered: kept, unverified
  s.set_disc(0, "/bad.cue");
  EXPECT_FALSE(s.discs[0].verified);
  EXPECT_TRUE(s.media_ready());

  // BIOS: plain check, the check with the disc, and the built-in BIOS.
  s.set_bios("/scph.bin");
  EXPECT_TRUE(s.bios_ok);
  EXPECT_EQ(host.bios_checks, 1);
  EXPECT_STREQ(host.settings.bios_path, "/scph.bin");
  host.use_bios_check_for_disc();
  s.set_bios("/bad.bin");
  EXPECT_EQ(host.bios_disc_checks, 1);
  EXPECT_EQ(host.bios_checks, 1);
  EXPECT_EQ(host.bios_checked_with_disc, "/bad.cue");
  EXPECT_TRUE(s.bios_ok);
  EXPECT_EQ(s.bios_verify.ready, 0);
  s.set_bios("");
  EXPECT_FALSE(s.bios_ok);
  EXPECT_STREQ(host.settings.bios_path, "");
  EXPECT_EQ(host.bios_disc_checks, 1);
  s.set_bios(std::string(600, 'b'));
  EXPECT_EQ(std::strlen(host.settings.bios_path), 511u);

  // begin takes the BIOS from the settings.
  VANTRO_TEXT_SET(host.settings.bios_path, "/from-settings.bin");
  Session again;
  again.begin(&host.settings, &host.info, nullptr, nullptr);
  EXPECT_EQ(again.bios_path, "/from-settings.bin");
  EXPECT_EQ(host.bios_disc_checks, 3);
}

TEST_F(SessionTest, PersistWritesTheFilesBesideTheProgram) {
  host.info.write_disc = nullptr;
  host.info.write_disc_set = nullptr;
  dir.write("bios.cfg", "/old-retail.bin\n");
  s.begin(&host.settings, &host.info, nullptr, "/game.cue");
  std::string err = "untouched";
  ASSERT_TRUE(s.persist_media(&err));
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(file_text(dir.root() / "disc.cfg"), "/game.cue\n");
  EXPECT_EQ(file_text(dir.root() / "rom.cfg"), "/game.cue\n");
  // The built-in BIOS: a stale retail choice must not come back.
  EXPECT_FALSE(fs::exists(dir.root() / "bios.cfg"));

  s.set_bios("/scph.bin");
  ASSERT_TRUE(s.persist_media(nullptr));
  EXPECT_EQ(file_text(dir.root() / "bios.cfg"), "/scph.bin\n");

  // The ROM cache file gets the primary disc too.
  const std::string cache = at("cache/rom.txt");
  dir.mkdir("cache");
  host.info.disc_cfg_path = cache.c_str();
  ASSERT_TRUE(s.persist_media(nullptr));
  EXPECT_EQ(file_text(cache), "/game.cue\n");

  // Beside the program once; also beside a relaunched program elsewhere.
  const fs::path other = dir.mkdir("rebuilt");
  s.relaunch_exe = (dir.root() / "kelvane").string();
  ASSERT_TRUE(s.persist_media(nullptr));
  EXPECT_FALSE(fs::exists(other / "disc.cfg"));
  s.relaunch_exe = (other / "kelvane").string();
  ASSERT_TRUE(s.persist_media(nullptr));
  EXPECT_EQ(file_text(other / "disc.cfg"), "/game.cue\n");
  EXPECT_EQ(file_text(other / "bios.cfg"), "/scph.bin\n");

  // The host keeps the choice itself: no files of ours.
  fs::remove(dir.root() / "disc.cfg");
  host.info.host_saves_discs = 1;
  ASSERT_TRUE(s.persist_media(nullptr));
  EXPECT_FALSE(fs::exists(dir.root() / "disc.cfg"));
}

TEST_F(SessionTest, PersistThroughTheHost) {
  host.set_roster({nullptr, nullptr, nullptr});
  dir.write("disc.cfg", "/d1.cue\n\n/d3.cue\n");
  s.begin(&host.settings, &host.info, nullptr, nullptr);
  s.set_bios("/b.bin");
  ASSERT_TRUE(s.persist_media(nullptr));
  EXPECT_EQ(host.write_disc_set_calls, 1);
  EXPECT_EQ(host.write_disc_calls, 0);
  EXPECT_EQ(host.written_discs, (std::vector<std::string>{"/d1.cue", "", "/d3.cue"}));
  EXPECT_EQ(host.written_bios, "/b.bin");
  EXPECT_EQ(file_text(dir.root() / "disc.cfg"), "/d1.cue\n\n/d3.cue\n");

  host.write_answer = 0;  // the host's answer is the answer
  EXPECT_FALSE(s.persist_media(nullptr));

  // A title of one disc uses the single-disc callback.
  FakeHost one;
  Session solo;
  solo.begin(&one.settings, &one.info, nullptr, "/only.cue");
  ASSERT_TRUE(solo.persist_media(nullptr));
  EXPECT_EQ(one.write_disc_calls, 1);
  EXPECT_EQ(one.written_discs, (std::vector<std::string>{"/only.cue"}));
}

TEST_F(SessionTest, AFailedWriteKeepsTheOldFile) {
  dir.write("disc.cfg", "/old.cue\r\n");
  host.info.write_disc = nullptr;
  s.begin(&host.settings, &host.info, nullptr, "/new.cue");
  for (PlatFileFault f : {PLAT_FAULT_CREATE, PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_RENAME}) {
    SCOPED_TRACE(int(f));
    plat_file_inject_fault(f);
    std::string err;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.persist_media(&err));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Could not write disc.cfg");
    EXPECT_NE(log.find("kxl: cannot write " + at("disc.cfg")), std::string::npos) << log;
    EXPECT_EQ(file_text(dir.root() / "disc.cfg"), "/old.cue\r\n");
  }
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file();
  EXPECT_EQ(files, 2);  // disc.cfg and rom.cfg, no temporary file

  // When the host stored the choice, the failed file does not fail it.
  host.info.write_disc = [](void*, const char*, const char*) { return 1; };
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(s.persist_media(nullptr));
  ::testing::internal::GetCapturedStderr();
  // Without game information the files are all there is.
  Session bare;
  bare.begin(nullptr, nullptr, nullptr, "/bare.cue");
  plat_file_inject_fault(PLAT_FAULT_CREATE);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(bare.persist_media(nullptr));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(bare.persist_media(nullptr));
}

TEST_F(SessionTest, WindowSize) {
  const std::string path = at("launcher-window.ini");
  const struct {
    const char* text;
    bool ok;
    int w, h;
  } cases[] = {
      {"logical_width=200\nlogical_height=16384\n", true, 200, 16384},
      {"logical_width=199\nlogical_height=800\n", false, 1280, 800},
      {"logical_width=1600\nlogical_height=16385\n", false, 1280, 800},
      {"; saved\nlogical_height = 900\nlogical_width = 1600\n", true, 1600, 900},
      {"[window]\nlogical_width=1600\nlogical_height=900\n", false, 1280, 800},  // not section-less
      {"garbage\x01\x02", false, 1280, 800},
      {"logical_width=1600x\nlogical_height=900\n", false, 1280, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dir.write("launcher-window.ini", c.text);
    int w = 1280, h = 800;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kxl::load_window_size(path, &w, &h), c.ok);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(log.empty(), c.ok) << log;  // an unusable file says so once
    if (!c.ok) {
      EXPECT_EQ(log.rfind("kxl: " + path, 0), 0u) << log;
    }
  }
  int w = 1, h = 2;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(kxl::load_window_size(at("missing.ini"), &w, &h));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // a missing file is no error
  EXPECT_EQ(w, 1);

  ASSERT_TRUE(kxl::save_window_size(path, 1440, 900));
  EXPECT_EQ(file_text(path), "logical_width=1440\nlogical_height=900\n");
  plat_file_inject_fault(PLAT_FAULT_WRITE);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(kxl::save_window_size(path, 10, 10));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_text(path), "logical_width=1440\nlogical_height=900\n");
}

TEST_F(SessionTest, BindingsAndTick) {
  host.info.quality_apply = fake_quality_apply;
  host.info.quality_offered = 0xF;
  fake_quality_apply(2, &host.settings);
  host.settings.preset = 2;
  host.settings.internal_resolution = 999;  // not what preset 2 sets
  s.begin(&host.settings, &host.info, nullptr, nullptr);
  EXPECT_EQ(host.settings.preset, 2);  // begin adopts, changes nothing
  s.tick();
  EXPECT_EQ(host.settings.preset, 5);
  EXPECT_EQ(host.settings.preset_origin, 2);

  // The bindings start at their defaults and are saved only when changed.
  EXPECT_EQ(s.keyboard.players[0].keys[14].primary, "Return");
  EXPECT_EQ(s.pads.mapping.sources[4], "a");
  ASSERT_EQ(s.hotkeys.size(), 9u);
  EXPECT_FALSE(s.binds_dirty);
  std::string err = "untouched";
  EXPECT_TRUE(s.commit_files(&err));
  EXPECT_EQ(err, "untouched");
  EXPECT_FALSE(fs::exists(dir.root() / "keybinds.ini"));
  s.binds_dirty = true;
  EXPECT_TRUE(s.commit_files(&err));
  for (const char* f : {"keybinds.ini", "input.ini", "config.ini"}) EXPECT_TRUE(fs::exists(dir.root() / f)) << f;
  EXPECT_FALSE(s.binds_dirty);
  // One file that cannot be replaced: the others are still written, the
  // bindings stay unsaved.
  fs::remove(dir.root() / "input.ini");
  fs::create_directories(dir.root() / "input.ini" / "x");
  s.binds_dirty = true;
  EXPECT_FALSE(s.commit_files(&err));
  EXPECT_EQ(err, "Could not save bindings");
  EXPECT_TRUE(s.binds_dirty);

  kxl::PadBinds pads;
  EXPECT_EQ(&pads.for_guid("", true), &pads.mapping);
  EXPECT_EQ(&pads.for_guid("03ABcd", false), &pads.mapping);
  EXPECT_TRUE(pads.guid_mappings.empty());
  kxl::PadMapping& made = pads.for_guid("03ABcd", true);
  made.sources[0] = "a";
  EXPECT_EQ(&pads.for_guid("03abCD", false), &made);
  EXPECT_EQ(pads.guid_mappings[0].first, "03ABcd");
  EXPECT_EQ(pads.mapping.sources[0], "dpup");
}

}  // namespace
