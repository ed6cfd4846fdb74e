// The mods folder at the program's start: `kelvane --demo` with a mods
// folder in its configuration folder logs the manifest it ignores and the
// selection it keeps without its package, makes the folders of a selected
// HD-texture package, and plays the demo as it does without mods; a state
// file it cannot read leaves this run without mods and the file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const char kHdPackage[] =
    "format_version = 10\nid = \"hd\"\nversion = \"1.0.0\"\nname = \"HD\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"tex\"\nname = \"Textures\"\ndefault_enabled = true\n"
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
  EXPECT_TRUE(has(r.output, "kelvane: mod manifest ignored: " + broken.string() + ": " + broken.string() + ": "))
      << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: mod selection kept but inactive: gone.pkg is not in this build's mod catalog\n"))
      << r.output;
  EXPECT_FALSE(has(r.output, "mods are off")) << r.output;
  // The folders take the game id of the demo's staged game.toml.
  EXPECT_TRUE(fs::is_directory(mods / "texture-packs/KELVDEMO/replacements"));
  EXPECT_TRUE(fs::is_directory(mods / "texture-packs/KELVDEMO/dumps"));
  EXPECT_EQ(host_read_file(mods / "state.toml"), state) << "start-up writes no state";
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
