// The mods folder at the program's start: `kelvane --demo` with a mods
// folder in its configuration folder logs the manifest it ignores and the
// selection it keeps without its package, makes the folders of a selected
// HD-texture package, and plays the demo as it does without mods; a state
// file it cannot read leaves this run without mods and the file as it was.
// The committed plan is what the drive reads: a derived disc of the demo's
// disc with another sprite, or an overlay of the sprite file alone, shows
// that sprite; a plan that cannot be resolved ends the run; an isolated
// package scopes the save-state slots; the commit's stages are timed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/plat_net.h"
#include "runtime/devices/iso_reader.h"
#include "tests/diag/mini_json.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"
#include "tests/host/mod_disc_package.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const char kHdPackage[] =
    "format_version = 10\nid = \"hd\"\nversion = \"1.0.0\"\nname = \"HD\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"tex\"\nname = \"Textures\"\ndefault_enabled = false\n"
    "[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
    "[[plugin]]\nfeature = \"tex\"\nid = \"psx.hd-textures\"\n";

}  // namespace

TEST(HostModsRun, TheModsFolderIsReadAtStartAndTheDemoPlaysAsWithout) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path dir = host_test_scratch("mods_run");
  const fs::path mods = dir / "config" / "mods";
  const fs::path broken = mods / "installed/broken/1.0.0/manifest.toml";
  host_write_file(broken, "format_version = 10\nid = [\n");
  host_write_file(mods / "installed/hd/1.0.0/manifest.toml", kHdPackage);
  const std::string state = "format_version = 2\n[[package]]\nid = \"gone.pkg\"\nenabled = true\n";
  host_write_file(mods / "state.toml", state);
  const fs::path shot = dir / "shot.png";
  HostRun r = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + shot.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: mod manifest ignored: " + broken.string() + ": ")) << r.output;
  EXPECT_FALSE(has(r.output, broken.string() + ": " + broken.string())) << "the path once\n" << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: mod selection kept but inactive: gone.pkg is not in this build's mod catalog\n"))
      << r.output;
  EXPECT_FALSE(has(r.output, "mods are off")) << r.output;
  // The folders take the game id of the demo's staged game.toml.
  EXPECT_TRUE(fs::is_directory(mods / "texture-packs/KELVDEMO/replacements"));
  EXPECT_TRUE(fs::is_directory(mods / "texture-packs/KELVDEMO/dumps"));
  // The commit saves the selections, the inactive one with them.
  EXPECT_TRUE(has(host_read_file(mods / "state.toml"), "gone.pkg"));
  DemoPicture got = demo_load_png(shot), want = demo_reference(0);
  ASSERT_EQ(got.w, want.w) << r.output;
  EXPECT_EQ(demo_differing(got, want), 0u);
}

// Start-up keeps what it parsed in the configuration folder's cache area;
// the next run takes it from there and says the same, and a damaged cache is
// only rebuilt.
TEST(HostModsRun, ParsedManifestsAreKeptForTheNextRun) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path dir = host_test_scratch("mods_run_cache");
  const fs::path mods = dir / "config" / "mods";
  const fs::path broken = mods / "installed/broken/1.0.0/manifest.toml";
  host_write_file(broken, "format_version = 10\nid = [\n");
  host_write_file(mods / "installed/hd/1.0.0/manifest.toml", kHdPackage);
  host_write_file(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"gone.pkg\"\nenabled = true\n");
  // Installed packages are old files; one written this moment is not kept.
  for (const auto& e : fs::recursive_directory_iterator(mods))
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto run = [&] {
    HostRun r = host_run_program({"--demo", "--headless", "--memcard-dir", (dir / "cards").string()}, dir,
                                 {"KELVANE_EXIT_AFTER_FRAMES=5"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string lines;
    for (size_t at = 0; (at = r.output.find("kelvane: mod", at)) != std::string::npos; at++)
      lines += r.output.substr(at, r.output.find('\n', at) - at) + "\n";
    return lines;
  };
  const std::string first = run();
  EXPECT_TRUE(has(first, "kelvane: mod manifest ignored: " + broken.string())) << first;
  EXPECT_TRUE(has(first, "gone.pkg")) << first;
  const fs::path cache = dir / "config" / "cache" / "mod-manifests.bin";
  ASSERT_TRUE(fs::exists(cache));
  ASSERT_TRUE(fs::exists(dir / "config" / "cache" / "mod-state.bin"));
  EXPECT_EQ(run(), first);
  std::string bytes = host_read_file(cache);
  bytes[bytes.size() / 2] ^= 0x5a;
  host_write_file(cache, bytes);
  EXPECT_EQ(run(), first);
  EXPECT_NE(host_read_file(cache), bytes) << "rebuilt";
}

TEST(HostModsRun, AStateFileThatCannotBeReadLeavesTheRunWithoutMods) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path dir = host_test_scratch("mods_run_damaged");
  const fs::path mods = dir / "config" / "mods";
  host_write_file(mods / "installed/hd/1.0.0/manifest.toml", kHdPackage);
  const std::string damaged = "format_version = 2\n[[package]]\nid = \"a\"\n[[package\n";
  host_write_file(mods / "state.toml", damaged);
  HostRun r = host_run_program({"--demo"}, dir, {"KELVANE_EXIT_AFTER_FRAMES=3"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: mods are off for this run: " + (mods / "state.toml").string() + ": "))
      << r.output;
  EXPECT_TRUE(has(r.output, "frames: 3")) << r.output;
  EXPECT_EQ(host_read_file(mods / "state.toml"), damaged);
  EXPECT_FALSE(fs::exists(mods / "texture-packs"));
}

namespace {

std::string sha256_hex(const std::string& bytes) {
  // The program's own digests are compared against this one, so it comes
  // from an independent tool.
  // Tests run side by side in processes of their own: the folder is the test's.
  const std::string name = std::string("mods_sha_") + testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path tmp = host_test_scratch(name.c_str()) / "bytes";
  host_write_file(tmp, bytes);
  FILE* p = popen(("sha256sum " + tmp.string()).c_str(), "r");
  char buf[65] = "";
  if (p) {
    if (fread(buf, 1, 64, p) != 64) buf[0] = '\0';
    pclose(p);
  }
  return std::string(buf);
}

// The demo disc's sprite file: where it lies and another sprite of the same
// size (every texel changed, none transparent).
struct DemoSprite {
  uint32_t lba = 0, size = 0;
  std::string stock, other;
};

DemoSprite demo_sprite() {
  DemoSprite s;
  PS1::ISOReader reader;
  EXPECT_TRUE(reader.Open(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"));
  PS1::ISOFileEntry e;
  EXPECT_TRUE(reader.FindFile("SPRITE.BIN", &e));
  s.lba = e.lba;
  s.size = e.size;
  s.stock.resize(e.size);
  reader.ReadFile("SPRITE.BIN", reinterpret_cast<uint8_t*>(s.stock.data()), e.size);
  s.other = s.stock;
  for (size_t i = 0; i + 1 < s.other.size(); i += 2) {
    s.other[i] = char(uint8_t(s.other[i]) ^ 0x1F);
    s.other[i + 1] = char((uint8_t(s.other[i + 1]) ^ 0x7C) & 0x7F);
  }
  return s;
}

// Each run with cards of its own: the demo counts its runs on the card and
// shows the count.
HostRun demo_shot(const fs::path& dir, const fs::path& shot, std::vector<std::string> env = {}) {
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=90");
  env.push_back("KELVANE_EXIT_SHOT=" + shot.string());
  return host_run_program({"--demo", "--memcard-dir", (dir / shot.stem()).string()}, dir, env);
}

const char kEnabled[] = "format_version = 2\n[[package]]\nid = \"%s\"\nenabled = true\n";

std::string enable(const std::string& id) {
  char text[256];
  std::snprintf(text, sizeof text, kEnabled, id.c_str());
  return text;
}

}  // namespace

TEST(HostModsRun, ADerivedDiscIsBuiltMountedAndShowsItsSprite) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  const fs::path dir = host_test_scratch("mods_run_derived");
  const fs::path mods = dir / "config" / "mods";
  const DemoSprite sprite = demo_sprite();
  ASSERT_EQ(sprite.size % 2048, 0u);
  const std::string stock = host_read_file(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.bin");
  std::string derived = stock;
  for (uint32_t i = 0; i < sprite.size / 2048; ++i)
    derived.replace(size_t(sprite.lba + i) * 2352 + 24, 2048, sprite.other.substr(size_t(i) * 2048, 2048));
  host_write_file(dir / "derived.bin", derived);
  const fs::path pkg = mods / "installed/dd/1.0.0";
  fs::create_directories(pkg);
  ASSERT_EQ(std::system(("/usr/bin/xdelta3 -e -f -s " + std::string(KELVANE_DEMO_DISC_DIR) + "/demo.bin " +
                         (dir / "derived.bin").string() + " " + (pkg / "delta.vcdiff").string())
                            .c_str()),
            0);
  host_write_file(pkg / "manifest.toml",
                  "format_version = 3\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"Derived\"\n[[target]]\n"
                  "game_id = \"KELVDEMO\"\n[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" +
                      sha256_hex(host_read_file(pkg / "delta.vcdiff")) + "\"\noutput_size = " +
                      std::to_string(derived.size()) + "\noutput_sha256 = \"" + sha256_hex(derived) + "\"\n");
  host_write_file(mods / "state.toml", enable("dd"));

  HostRun r = demo_shot(dir, dir / "a.png");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: building derived disc for dd...\n")) << r.output;
  EXPECT_TRUE(has(r.output, "; mounting private mod cache " + (mods / "cache").string())) << r.output;
  const DemoPicture a = demo_load_png(dir / "a.png"), stock_picture = demo_reference(0);
  ASSERT_EQ(a.w, stock_picture.w) << r.output;
  EXPECT_GT(demo_differing(a, stock_picture), 0u) << "the other sprite is drawn";

  // The next run mounts the cached image without building it again.
  r = demo_shot(dir, dir / "b.png");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(has(r.output, "building derived disc")) << r.output;
  EXPECT_EQ(demo_differing(demo_load_png(dir / "b.png"), a), 0u);

  // The same sprite as an overlay of the sprite file's user data alone.
  const fs::path dir2 = host_test_scratch("mods_run_overlay");
  const fs::path mods2 = dir2 / "config" / "mods";
  const fs::path pkg2 = mods2 / "installed/ov/1.0.0";
  host_write_file(pkg2 / "sprite.bin", sprite.other);
  host_write_file(pkg2 / "manifest.toml",
                  "format_version = 10\nid = \"ov\"\nversion = \"1.0.0\"\nname = \"Overlay\"\n[[target]]\n"
                  "game_id = \"KELVDEMO\"\ndisc_sha256 = \"" +
                      sha256_hex(stock) + "\"\n[[feature]]\nid = \"f\"\nname = \"Sprite\"\ndefault_enabled = true\n"
                  "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                      std::to_string(uint64_t(sprite.lba) * 2048) + "\nfile = \"sprite.bin\"\nsha256 = \"" +
                      sha256_hex(sprite.other) + "\"\nexpected_sha256 = \"" + sha256_hex(sprite.stock) + "\"\n");
  r = demo_shot(dir2, dir2 / "c.png");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(has(r.output, "mounting private mod cache")) << r.output;
  EXPECT_EQ(demo_differing(demo_load_png(dir2 / "c.png"), a), 0u) << r.output;
  EXPECT_FALSE(has(r.output, "mod manifest ignored")) << r.output;
}

TEST(HostModsRun, APlanThatCannotBeResolvedEndsTheRun) {
  const fs::path dir = host_test_scratch("mods_run_conflict");
  const fs::path mods = dir / "config" / "mods";
  for (const char* id : {"left", "right"})
    host_write_file(mods / "installed" / id / "1.0.0/manifest.toml",
                    std::string("format_version = 10\nid = \"") + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                        "\"\n[[target]]\ngame_id = \"KELVDEMO\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                        "default_enabled = true\n[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\n"
                        "offset = 40000\nexpected = \"00\"\nreplace = \"" +
                        (id[0] == 'l' ? "01" : "02") + "\"\n");
  HostRun r = host_run_program({"--demo"}, dir, {"KELVANE_EXIT_AFTER_FRAMES=3"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: the selected mods cannot be used:")) << r.output;
  EXPECT_TRUE(has(r.output, "left")) << r.output;
  EXPECT_TRUE(has(r.output, "right")) << r.output;
  EXPECT_FALSE(has(r.output, "frames:")) << r.output;
}

TEST(HostModsRun, AnIsolatedPackageScopesTheSaveStateSlots) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path dir = host_test_scratch("mods_run_isolated");
  host_write_file(dir / "config/mods/installed/iso/1.0.0/manifest.toml",
                  "format_version = 10\nid = \"iso\"\nversion = \"1.0.0\"\nname = \"Iso\"\n"
                  "save_compatibility = \"isolated\"\n[[target]]\ngame_id = \"KELVDEMO\"\n"
                  "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
  HostRun r = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=60", "KELVANE_SAVE_SLOT_AT=1@30"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string named;
  for (const auto& e : fs::recursive_directory_iterator(dir / "cards"))
    if (e.path().extension() == ".pst") named = e.path().filename().string();
  const size_t at = named.find("_mods_");
  ASSERT_NE(at, std::string::npos) << named << "\n" << r.output;
  const std::string fp = named.substr(at + 6, 64);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos) << named;
  EXPECT_EQ(named.substr(at + 70, 1), "_") << named;
}

TEST(HostModsRun, TheCommitStagesAreTimedWithTheirParents) {
  const fs::path dir = host_test_scratch("mods_run_timings");
  host_write_file(dir / "config/mods/installed/hd/1.0.0/manifest.toml", kHdPackage);
  const int port = plat_tcp_free_loopback_port();
  auto run = host_start_program({"--demo", "--debug-port", std::to_string(port)}, dir,
                                {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  const std::string token =
      host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  const std::string reply =
      host_debug_request(port, "{\"cmd\":\"host_launch_timings\",\"id\":7,\"token\":\"" + token + "\"}\n");
  host_wait_program(run, SIGTERM);
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse(reply, &v, &err)) << err << reply;
  EXPECT_EQ(v["capacity"].num, 256);
  EXPECT_EQ(v["clock"].str, "steady_us");
  std::map<std::string, const JVal*> by_stage;
  std::map<double, std::string> stage_of_id;
  for (const JVal& e : v["entries"].arr) {
    by_stage[e["stage"].str] = &e;
    stage_of_id[e["scope_id"].num] = e["stage"].str;
  }
  for (const char* stage : {"runtime_commit", "commit", "disc_hash", "prepare_resources", "resolve",
                            "overlay_verify", "derived_disc", "save_state", "build_disc_index"})
    ASSERT_TRUE(by_stage.count(stage)) << stage << "\n" << reply;
  auto parent = [&](const char* stage) { return stage_of_id[(*by_stage[stage])["parent_id"].num]; };
  EXPECT_EQ(parent("commit"), "runtime_commit");
  EXPECT_EQ(parent("resolve"), "commit");
  EXPECT_EQ(parent("disc_hash"), "commit");
  EXPECT_EQ(parent("build_disc_index"), "commit");
  EXPECT_EQ((*by_stage["runtime_commit"])["parent_id"].num, 0);
  EXPECT_EQ((*by_stage["commit"])["ok"].num, 1);
}

// A configuration folder whose mods folder cannot be made (a file stands in
// its place, as an unwritable folder would refuse it): with nothing
// selected the run plays with a warning, not "the selected mods cannot be
// used". With an unchanged selection, later starts leave the state file and
// its parsed copy alone.
TEST(HostModsRun, StateFilesAreWrittenOnlyWhenTheyChangeAndAnUnwritableFolderStillPlays) {
  {
    const fs::path dir = host_test_scratch("mods_run_unwritable");
    host_write_file(dir / "config" / "mods", "not a folder");
    HostRun r = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                                 {"KELVANE_EXIT_AFTER_FRAMES=5"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "kelvane: mods: the selections are used but not kept: ")) << r.output;
    EXPECT_FALSE(has(r.output, "the selected mods cannot be used")) << r.output;
  }
  const fs::path dir = host_test_scratch("mods_run_unchanged");
  const fs::path mods = dir / "config" / "mods";
  host_write_file(mods / "installed/hd/1.0.0/manifest.toml", kHdPackage);
  const fs::path state = mods / "state.toml";
  const fs::path cache = dir / "config" / "cache" / "mod-state.bin";
  auto run = [&] {
    HostRun r = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                                 {"KELVANE_EXIT_AFTER_FRAMES=5"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
  };
  // An hour old: a file written this moment is not taken into the cache.
  auto age = [](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  run();  // the first start writes the selections it settled on
  ASSERT_TRUE(fs::exists(state));
  age(state);
  run();  // the next one the parsed copy of the file
  ASSERT_TRUE(fs::exists(cache));
  age(cache);
  const auto state_time = fs::last_write_time(state), cache_time = fs::last_write_time(cache);
  const std::string state_text = host_read_file(state);
  run();
  run();
  EXPECT_EQ(fs::last_write_time(state), state_time) << "state.toml rewritten";
  EXPECT_EQ(fs::last_write_time(cache), cache_time) << "mod-state.bin rewritten";
  EXPECT_EQ(host_read_file(state), state_text);
}

// A configuration folder mounted read-only (in a mount namespace of the
// run's own) is still the configuration folder: its package is used, the
// player hears once that the folder cannot be written (each writer's own
// line is a developer's), and the demo plays as without.
TEST(HostModsRun, AReadOnlyConfigurationFolderStillPlays) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces here";
  const fs::path dir = host_test_scratch("mods_run_read_only");
  const fs::path config = dir / "config";
  host_write_file(config / "mods/installed/hd/1.0.0/manifest.toml", kHdPackage);
  host_write_file(config / "mods/state.toml",
                  "format_version = 2\n[[feature]]\npackage_id = \"hd\"\nid = \"tex\"\nenabled = true\n");
  const fs::path shot = dir / "shot.png";
  const std::string mount = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"";
  auto run = [&](int frames, const char* verbose) {
    return host_run_program_at("/usr/bin/unshare",
                               {"-rm", "sh", "-c", mount, config.string(), KELVANE_BIN, "--demo", "--headless",
                                "--memcard-dir", (dir / "cards").string()},
                               dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames),
                                "KELVANE_EXIT_SHOT=" + shot.string(), std::string("PSX_VERBOSE=") + verbose},
                               false);
  };
  const std::string once = "kelvane: the folder " + config.string() + " cannot be written: settings and choices you "
                           "change will not be kept after you quit; the game runs on\n";
  auto times = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  {
    // A player's run: that one line, for the folder itself and not again
    // for the mods folder in it, and none of the writers' own.
    HostRun quiet = run(5, "0");
    ASSERT_EQ(quiet.exit_code, 0) << quiet.output;
    const struct {
      std::string line;
      size_t times;
    } lines[] = {{once, 1},
                 {"cannot be written", 1},
                 {"Read-only file system", 0},
                 {"no settings file written", 0},
                 {"texture pack folder", 0},
                 {"cannot write", 0},
                 {"not kept:", 0}};
    for (const auto& l : lines) EXPECT_EQ(times(quiet.output, l.line), l.times) << l.line << "\n" << quiet.output;
  }
  HostRun r = run(90, "1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(times(r.output, once), 1u) << "said once: " << r.output;
  EXPECT_EQ(times(r.output, "cannot be written:"), 1u) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: configuration in " + config.string() + ";")) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: no settings file written: ")) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: texture pack folder " + (config / "mods/texture-packs/KELVDEMO/replacements").string() +
                               " of hd cannot be created: "))
      << r.output;
  EXPECT_FALSE(has(r.output, "the selected mods cannot be used")) << r.output;
  EXPECT_FALSE(fs::exists(config / "settings.toml"));
  DemoPicture got = demo_load_png(shot), want = demo_reference(0);
  ASSERT_EQ(got.w, want.w) << r.output;
  EXPECT_EQ(demo_differing(got, want), 0u);
}

// Without a window, a preparation that takes long (here each step slowed)
// says how far it is on the terminal, step by step, and the boot then
// mounts the disc it built.
TEST(HostModsRun, ALongPreparationPrintsItsStepsWithoutAWindow) {
  if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  const fs::path dir = host_test_scratch("mods_run_progress");
  ASSERT_TRUE(write_mod_disc_package(dir));
  HostRun r = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=5", "KELVANE_MODS_STEP_DELAY_MS=400"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* line : {"kelvane: mods: Building the modded disc (", "kelvane: mods: Checking the modded disc (",
                           "kelvane: mods: Content ready (100%)\n"})
    EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
  EXPECT_LT(r.output.find("kelvane: mods: Building"), r.output.find("kelvane: mods: Checking the modded"));
  EXPECT_TRUE(has(r.output, "mounting private mod cache ")) << r.output;
  // Quick steps print nothing.
  HostRun again = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                                   {"KELVANE_EXIT_AFTER_FRAMES=5"});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_FALSE(has(again.output, "kelvane: mods: ")) << again.output;
}
