// Disc setup and Settings in the real program, driven by UI scripts under
// Xvfb: a disc chosen through "Change disc" is remembered in disc.cfg; a
// file that is no disc shows the host's verdict; "New card..." makes a card
// the next boot's settings name; a shortcut key captured on Settings lands
// in config.ini's KeyMap, where the host's shortcut map reads it. And the
// host's answers behind those screens, in this process: the BIOS check, the
// card summary, the game information's roster and rows.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "host/host_keymap.h"
#include "host/host_launcher.h"
#include "launcher/kxl_memcard.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct SetupRun {
  fs::path dir;
  std::vector<std::string> env;

  explicit SetupRun(const char* name) : dir(host_test_scratch(name)) {
    fs::create_directories(dir / "home");
    const char* display = std::getenv("DISPLAY");
    env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
           "HOME=" + (dir / "home").string(), "VANTRO_PREGAME=1", "KXL_NO_AUTOSCAN=1", "KXL_SURFACE=all"};
  }
  HostRun run(const std::string& script, std::vector<std::string> more, std::vector<std::string> args = {}) {
    const std::string path = (dir / "script.kxl").string();
    std::ofstream(path) << script;
    more.push_back("KXL_SCRIPT=" + path);
    more.insert(more.begin(), env.begin(), env.end());
    args.insert(args.end(), {"--memcard-dir", (dir / "cards").string()});
    return host_run_program(args, dir, more, false);
  }
};

const std::string kDemo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso";

TEST(HostLauncherSetup, ChangeDiscRemembersThePickAndShowsTheVerdict) {
  SetupRun t("launcher_setup_disc");
  HostRun ok = t.run("wait 5\ntap Change disc\nwait 3\ntap Browse...\nwait 3\nseen Verified dump\ntap Continue\n"
                     "wait 3\nstatus Disc saved.\nquit\n",
                     {"KXL_PICK=" + kDemo}, {"--disc", kDemo});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  EXPECT_TRUE(has(ok.output, "[kxl-script] PASS seen \"Verified dump\"")) << ok.output;
  EXPECT_TRUE(has(ok.output, "[kxl-script] PASS status \"Disc saved.\"")) << ok.output;
  EXPECT_TRUE(has(ok.output, "failures=0")) << ok.output;
  EXPECT_EQ(host_read_file(t.dir / "config" / "disc.cfg"), kDemo + "\n");

  // A file that is no disc: the host's own words under the chip, and the
  // remembered choice stays.
  const fs::path junk = t.dir / "notes.iso";
  std::ofstream(junk) << std::string(4096, 'x');
  HostRun bad = t.run("wait 5\ntap Change disc\nwait 3\ntap Browse...\nwait 3\nseen Bad dump\n"
                      "seen This image holds no disc file system (ISO9660).\nseen This disc image cannot be used.\nquit\n",
                      {"KXL_PICK=" + junk.string()}, {"--disc", kDemo});
  ASSERT_EQ(bad.exit_code, 0) << bad.output;
  EXPECT_TRUE(has(bad.output, "failures=0")) << bad.output;
  EXPECT_EQ(host_read_file(t.dir / "config" / "disc.cfg"), kDemo + "\n");
}

TEST(HostLauncherSetup, ANewCardIsMadeAndTheNextBootUsesIt) {
  SetupRun t("launcher_setup_card");
  const fs::path card = t.dir / "mine" / "new.mcd";
  fs::create_directories(card.parent_path());
  HostRun r = t.run("wait 5\ntap nav:Settings\nwait 3\ntap New card...\nwait 3\nseen " + card.string() +
                        "\nseen 0 / 15 blocks used\nplay\n",
                    {"KXL_PICK=" + card.string(), "KELVANE_EXIT_AFTER_FRAMES=30"}, {"--disc", kDemo});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "failures=0")) << r.output;
  ASSERT_TRUE(fs::exists(card));
  EXPECT_EQ(fs::file_size(card), 131072u);
  const std::string settings = host_read_file(t.dir / "config" / "settings.toml");
  EXPECT_TRUE(has(settings, "new.mcd")) << settings;

  // An existing card is never formatted over.
  std::ofstream(t.dir / "old.mcd") << "MC mine";
  HostRun again = t.run("wait 5\ntap nav:Settings\nwait 3\ntap New card...\nwait 3\n"
                        "status Could not create the memory card.\nquit\n",
                        {"KXL_PICK=" + (t.dir / "old.mcd").string()}, {"--disc", kDemo});
  EXPECT_TRUE(has(again.output, "failures=0")) << again.output;
  EXPECT_EQ(host_read_file(t.dir / "old.mcd"), "MC mine");
}

TEST(HostLauncherSetup, ACapturedShortcutReachesTheHostsShortcutMap) {
  SetupRun t("launcher_setup_keys");
  // The host offers its launcher key: the row is there, unbound, and takes
  // a key like the others.
  HostRun r = t.run("wait 5\ntap nav:Settings\nwait 3\ntap key:SaveStateMenu\nwait 2\nkey F9\nwait 3\n"
                    "tap key:OpenLauncher\nwait 2\nkey F6\nwait 3\nquit\n",
                    {}, {"--disc", kDemo});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "failures=0")) << r.output;
  const fs::path ini = t.dir / "config" / "config.ini";
  const std::string text = host_read_file(ini);
  EXPECT_TRUE(has(text, "[KeyMap]\n")) << text;
  EXPECT_TRUE(has(text, "SaveStateMenu = F9\n")) << text;
  EXPECT_TRUE(has(text, "OpenLauncher = F6\n")) << text;
  host_keymap_load(ini.c_str());
  EXPECT_TRUE(host_keymap_matches(HOST_ACTION_SAVE_STATE_MENU, SDLK_F9, 0));
  EXPECT_FALSE(host_keymap_matches(HOST_ACTION_SAVE_STATE_MENU, SDLK_F7, 0));
  EXPECT_TRUE(host_keymap_matches(HOST_ACTION_OPEN_LAUNCHER, SDLK_F6, 0));
  host_keymap_reset();
}

// A port project found through ZEPHRUNPORT_PROJECT_ROOT: Disc setup insists
// on the build while the sources are missing; "Generate & rebuild…" runs the
// stub tool (python3), schedules the rebuild, and the launcher closes into
// the relaunch: the helper waits for this program to end, builds the
// project with the real cmake and starts "kx-runtime --launcher".
TEST(HostLauncherSetup, GenerateAndRebuildRelaunchIntoTheHelper) {
  SetupRun t("launcher_setup_codegen");
  const fs::path root = t.dir / "port", fixture = KELVANE_CODEGEN_FIXTURE;
  fs::create_directories(root / "kelvane");
  host_write_file(root / "game.toml", "[game]\nname = \"Zephrun\"\n");
  fs::copy_file(fixture / "kelvane_cli.py", root / "kelvane/kelvane_cli.py");
  fs::copy_file(fixture / "CMakeLists.txt", root / "CMakeLists.txt");
  fs::copy_file(fixture / "main.c", root / "main.c");
  // A toolchain pack of wrappers around Debian's tools, healthy as it is.
  const fs::path bin = t.dir / "cache/latest/bin";
  fs::create_directories(bin);
  const std::pair<const char*, std::string> tools[] = {
      {"cmake", "exec /usr/bin/cmake \"$@\""},
      {"clang", "exec /usr/bin/clang -fuse-ld=\"$(dirname \"$0\")/ld.lld\" \"$@\""},
      {"ld.lld", "exec /usr/bin/ld.lld \"$@\""}};
  for (const auto& [name, body] : tools) {
    host_write_file(bin / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  host_write_file(t.dir / "cache/latest/vortask-toolchain.json", "{\"version\": \"1.0.14\"}\n");
  const fs::path calls = t.dir / "stub-args.jsonl";
  // The project lies in the build tree, which may itself lie under /tmp (a
  // clone there): the program's temporary folder is moved into the scratch
  // folder, or Generate refuses the project as "running from a temporary
  // folder".
  fs::create_directories(t.dir / "tmp");
  const std::vector<std::string> env = {"TMPDIR=" + (t.dir / "tmp").string(),
                                        "ZEPHRUNPORT_PROJECT_ROOT=" + root.string(),
                                        "VORTASK_TOOLCHAIN_CACHE=" + (t.dir / "cache").string(),
                                        "VORTASK_PYTHON=/usr/bin/python3",
                                        "VORTASK_TOOLCHAIN_RELEASES=https://127.0.0.1:9/never",
                                        "STUB_ARGS_LOG=" + calls.string()};
  HostRun r = t.run("wait 5\nseen Build the game from your disc first.\ntap Generate & rebuild\xE2\x80\xA6\nwait 5\n", env,
                    {"--disc", kDemo});
  // A Generate that fails leaves the launcher open until the run's time-out:
  // no helper will come.
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane-codegen: generate disc=" + kDemo + " bios=(OpenBIOS)")) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane-codegen: starting deferred rebuild helper")) << r.output;
  const fs::path marker = root / "kx-runtime.started";
  for (int i = 0; i < 2400 && !fs::exists(marker); ++i) SDL_Delay(100);
  const std::string log = host_read_file(root / "build-release/recomp_deferred_rebuild.log");
  ASSERT_TRUE(fs::exists(marker)) << log << r.output;
  EXPECT_EQ(host_read_file(marker), "--launcher\n");
  EXPECT_TRUE(has(host_read_file(calls), "\"rebuild\", \"--project-root\", \"" + root.string() + "\"")) << log;
  EXPECT_EQ(host_read_file(root / "disc.cfg"), kDemo + "\n");
}

// The launcher key has none until bound (no key event, not even an unknown
// one, is it); "None" unbinds any action, as the launcher writes it.
TEST(HostKeymap, TheLauncherKeyIsUnboundUntilSetAndNoneUnbinds) {
  const fs::path dir = host_test_scratch("keymap_none");
  fs::create_directories(dir);
  host_keymap_reset();
  EXPECT_FALSE(host_keymap_matches(HOST_ACTION_OPEN_LAUNCHER, SDLK_UNKNOWN, 0));
  EXPECT_FALSE(host_keymap_matches(HOST_ACTION_OPEN_LAUNCHER, SDLK_F6, 0));
  char label[64];
  EXPECT_STREQ(host_keymap_label(HOST_ACTION_OPEN_LAUNCHER, label, sizeof label), "");
  const fs::path ini = dir / "config.ini";
  std::ofstream(ini) << "[KeyMap]\nRewind = None\nOpenLauncher = Ctrl+L\n";
  host_keymap_load(ini.c_str());
  EXPECT_FALSE(host_keymap_matches(HOST_ACTION_REWIND, SDLK_F8, 0));
  EXPECT_FALSE(host_keymap_matches(HOST_ACTION_REWIND, SDLK_UNKNOWN, 0));
  EXPECT_TRUE(host_keymap_matches(HOST_ACTION_OPEN_LAUNCHER, SDLK_l, KMOD_LCTRL));
  EXPECT_STREQ(host_keymap_label(HOST_ACTION_OPEN_LAUNCHER, label, sizeof label), "Ctrl+L");
  // A later load without the file's keys puts the defaults back.
  std::ofstream(ini) << "[KeyMap]\n";
  host_keymap_load(ini.c_str());
  EXPECT_TRUE(host_keymap_matches(HOST_ACTION_REWIND, SDLK_F8, 0));
  EXPECT_FALSE(host_keymap_matches(HOST_ACTION_OPEN_LAUNCHER, SDLK_l, KMOD_LCTRL));
  host_keymap_reset();
}

}  // namespace

// ---- the host's answers to the screens, in this process --------------------------

namespace {

TEST(HostLauncherMedia, TheBiosCheckSaysWhyInTheHostsWords) {
  const fs::path dir = host_test_scratch("launcher_media_bios");
  fs::create_directories(dir / "a folder.bin");
  std::ofstream(dir / "four.bin") << "1234";
  std::ofstream(dir / "other.bin") << std::string(512 * 1024, '\x5a');
  const struct {
    std::string path;
    int ready, unrecognised, needs_prepare;
    const char* says;
  } cases[] = {
      {"", 1, 0, 0, ""},
      {(dir / "a folder.bin").string(), 0, 0, 0, "is not a file that can be read."},
      {(dir / "four.bin").string(), 0, 0, 0, "holds 4 bytes; a console BIOS image holds 524288 (512 KiB)."},
      {(dir / "missing.bin").string(), 0, 0, 0, "is not a file that can be read."},
      {(dir / "other.bin").string(), 0, 1, 0, "Not a console BIOS this build knows (CRC-32 "},
  };
  for (const auto& c : cases) {
    VantroCBiosVerify v;
    std::memset(&v, 0x7f, sizeof v);
    ASSERT_EQ(ae_bios_verify_for_disc(nullptr, c.path.c_str(), kDemo.c_str(), &v), 1) << c.path;
    EXPECT_EQ(v.ready, c.ready) << c.path;
    EXPECT_EQ(v.unrecognised, c.unrecognised) << c.path;
    EXPECT_EQ(v.needs_prepare, c.needs_prepare) << c.path;
    EXPECT_TRUE(has(v.message, c.says)) << c.path << ": " << v.message;
  }
  char message[512] = "";
  EXPECT_EQ(ae_bios_prepare((dir / "four.bin").c_str(), message, sizeof message, nullptr, nullptr), 0);
  EXPECT_TRUE(has(message, "holds 4 bytes")) << message;
}

TEST(HostLauncherMedia, TheCardSummaryFollowsTheFile) {
  const fs::path dir = host_test_scratch("launcher_media_cards");
  const fs::path card = dir / "card.mcd";
  std::vector<uint8_t> img = kxl::memcard_image();
  auto write = [&] {
    std::ofstream(card, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  };
  for (int block : {1, 5, 10}) img[size_t(block) * 128] = 0x51;  // a save's first block
  write();
  VantroCMemcard m{};
  ASSERT_EQ(ae_memcard_inspect(card.c_str(), &m), 1);
  EXPECT_EQ(m.valid, 1);
  EXPECT_EQ(m.blocks_used, 3);
  EXPECT_EQ(m.block_used[0] + m.block_used[4] + m.block_used[9], 3);
  // Asked again with the file unchanged: the same answer; changed (a new
  // modification time): read again.
  ASSERT_EQ(ae_memcard_inspect(card.c_str(), &m), 1);
  EXPECT_EQ(m.blocks_used, 3);
  img[2 * 128] = 0x51;
  write();
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
  ::utimensat(AT_FDCWD, card.c_str(), later, 0);
  ASSERT_EQ(ae_memcard_inspect(card.c_str(), &m), 1);
  EXPECT_EQ(m.blocks_used, 4);

  // Not a card, not a file, a FIFO (never opened): no blocks.
  std::ofstream(dir / "short.mcd") << "MC";
  EXPECT_EQ(ae_memcard_inspect((dir / "short.mcd").c_str(), &m), 1);
  EXPECT_EQ(m.valid, 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.mcd").c_str(), 0600), 0);
  EXPECT_EQ(ae_memcard_inspect((dir / "fifo.mcd").c_str(), &m), 0);
  EXPECT_EQ(ae_memcard_inspect(dir.c_str(), &m), 0);
  EXPECT_EQ(ae_memcard_inspect("", &m), 0);
}

TEST(HostLauncherMedia, TheGameInformationOffersTheRosterAndTheRows) {
  KelvaneV4::GameConfig cfg;
  cfg.discs = {"/discs/one.cue", "/discs/two.cue"};
  VantroCGameInfo g{};
  host_launcher_fill_game_info(cfg, &g);
  ASSERT_EQ(g.disc_count, 2);
  EXPECT_STREQ(g.discs[1].path, "/discs/two.cue");
  EXPECT_EQ(g.discs[1].number, 2);
  EXPECT_EQ(g.bios_select_offered, 1);
  EXPECT_NE(g.bios_prepare, nullptr);
  EXPECT_STREQ(g.bios_prepare_label, "Prepare BIOS");
  EXPECT_STREQ(g.bios_prepare_status, "Compiling your BIOS for this build\u2026");
  EXPECT_NE(g.memcard_inspect, nullptr);
  EXPECT_EQ(g.turbo_loads_offered, 0) << "fast loading is a built-in mod, not a setting";
  EXPECT_EQ(g.language_count, 0);

  // The sound switch and device go into settings.toml's changes.
  VantroCSettings before{}, after{};
  after.audio_enabled = 0;
  before.audio_enabled = 1;
  VANTRO_TEXT_SET(after.audio_device, "Headphones");
  KelvaneV4::UserSettings changed;
  ASSERT_TRUE(host_launcher_changed_settings(before, after, &changed));
  EXPECT_TRUE(changed.audio_enabled_set);
  EXPECT_FALSE(changed.audio_enabled);
  EXPECT_EQ(changed.audio_device, "Headphones");
}

}  // namespace

namespace {

// "Prepare BIOS" for our own ROM image with an empty module cache: the
// program (a hard link or copy beside the toolchain, so the cache is its
// own) runs job kind 5 from Settings, shows its caption and progress, and
// ends with the done text and the module in the cache. Minutes at worst on
// a loaded machine: registered as a test of its own.
TEST(HostLauncherSetupBios, PrepareBiosBuildsTheModuleFromSettings) {
  SetupRun t("launcher_setup_bios");
  const fs::path root = t.dir / "prog";
  fs::create_directories(root);
  fs::create_directory_symlink(KELVANE_OVERLAY_TOOLCHAIN, root / "overlay_toolchain");
  fs::create_directory_symlink(fs::path(KELVANE_BIN).parent_path() / "assets", root / "assets");
  const fs::path program = root / "kelvane";
  std::error_code ec;
  fs::create_hard_link(KELVANE_BIN, program, ec);
  if (ec) fs::copy_file(KELVANE_BIN, program);
  const fs::path rom = t.dir / "scph1001.bin";
  fs::copy_file(KELVANE_TEST_BIOS_ROM, rom);

  const std::string script = (t.dir / "bios.kxl").string();
  std::ofstream(script) << "wait 5\ntap nav:Settings\nwait 3\ntap Choose BIOS...\nwait 3\n"
                           "seen SCPH-1001, to be prepared once\ntap Prepare BIOS\nwait 2\nseen job:progress\n"
                           "seen Compiling your BIOS for this build\u2026\nuntil 240 BIOS prepared.\nstatus BIOS prepared.\nwait 3\n"
                           "seen SCPH-1001, ready\nquit\n";
  std::vector<std::string> env = t.env;
  env.push_back("KXL_SCRIPT=" + script);
  env.push_back("KXL_PICK=" + rom.string());
  HostRun r = host_run_program_at(program.string(), {"--disc", kDemo, "--memcard-dir", (t.dir / "cards").string()},
                                  t.dir, env, false);
  fs::remove(program);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] PASS seen \"job:progress\"")) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] PASS status \"BIOS prepared.\"")) << r.output;
  EXPECT_TRUE(has(r.output, "failures=0")) << r.output;
  bool cached = false;
  for (const auto& e : fs::recursive_directory_iterator(root / "cache", ec))
    cached = cached || e.path().extension() == ".so";
  EXPECT_TRUE(cached) << "a module in " << (root / "cache");
}

}  // namespace
