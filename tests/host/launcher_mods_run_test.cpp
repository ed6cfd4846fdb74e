// Mods through the launcher of the real program (under Xvfb, the
// configuration folder the test's own): an archive made by Debian's zip is
// installed through the provider's install slot, one of its features
// switched on, and Play commits the selections (state.toml written) before
// the boot applies the plan; two features that patch the same word with
// different bytes keep the launcher on its Mods screen with the reason; a
// package that builds a disc of its own shows the preparation's steps on
// Play, and Cancel stops it with nothing of the disc kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"
#include "tests/host/mod_disc_package.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A package whose feature rewrites the demo's first vertex colour.
std::string tint_manifest(const std::string& id, const std::string& replace) {
  char addr[16];
  std::snprintf(addr, sizeof addr, "0x%08X", demo_symbol("triangles.0"));
  return "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"KELVDEMO\"\n[[feature]]\nid = \"paint\"\nname = \"Paint\"\n"
         "[[patch]]\nfeature = \"paint\"\ntarget = \"main_exe\"\naddress = " + addr +
         "\nexpected = \"ff000030\"\nreplace = \"" + replace + "\"\n";
}

// <dir>/<id>.zip made by Debian's zip from a folder holding the manifest.
fs::path zipped(const fs::path& dir, const std::string& id, const std::string& manifest) {
  const fs::path src = dir / ("src-" + id);
  host_write_file(src / "manifest.toml", manifest);
  host_write_file(src / "notes/readme.txt", "made for a test\n");
  const fs::path out = dir / (id + ".zip");
  const std::string cmd = "cd '" + src.string() + "' && zip -qr '" + out.string() + "' .";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

HostRun launcher(const fs::path& dir, const std::string& script, const std::vector<std::string>& more_env = {}) {
  host_write_file(dir / "script.txt", script);
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                                  "HOME=" + (dir / "home").string(), "KXL_SCRIPT=" + (dir / "script.txt").string(),
                                  "VANTRO_PREGAME=1", "KELVANE_EXIT_AFTER_FRAMES=30"};
  env.insert(env.end(), more_env.begin(), more_env.end());
  return host_run_program({"--memcard-dir", (dir / "cards").string()}, dir, env, false);
}

// What the disc cache holds besides finished images: the decoder's output
// and decoded sources of a build in progress.
std::vector<std::string> cache_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "config" / "mods" / "cache", ec))
    names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

TEST(HostLauncherMods, AnInstalledArchiveIsCommittedOnPlayAndApplied) {
  ASSERT_NE(demo_symbol("triangles.0"), 0u);
  const fs::path dir = host_test_scratch("launcher_mods");
  fs::create_directories(dir / "home");
  const fs::path archive = zipped(dir, "tint", tint_manifest("tint", "00ff0030"));
  HostRun r = launcher(dir, "wait 3\nmod-install " + archive.string() + "\nmod-enable tint paint\nplay\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] PASS mod-install")) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] PASS mod-enable tint/paint")) << r.output;
  const fs::path mods = dir / "config" / "mods";
  EXPECT_TRUE(fs::is_regular_file(mods / "installed/tint/1.0.0/notes/readme.txt"));
  const std::string state = host_read_file(mods / "state.toml");
  EXPECT_TRUE(has(state, "package_id = \"tint\"")) << state;
  EXPECT_TRUE(has(state, "enabled = true")) << state;
  EXPECT_TRUE(has(r.output, "kelvane: applied mod plan ")) << r.output;
  EXPECT_FALSE(has(r.output, "guard failed")) << r.output;
}

TEST(HostLauncherMods, AConflictKeepsTheLauncherOnItsModsScreen) {
  ASSERT_NE(demo_symbol("triangles.0"), 0u);
  const fs::path dir = host_test_scratch("launcher_mods_conflict");
  fs::create_directories(dir / "home");
  const fs::path mods = dir / "config" / "mods";
  host_write_file(mods / "installed/green/1.0.0/manifest.toml", tint_manifest("green", "00ff0030"));
  host_write_file(mods / "installed/blue/1.0.0/manifest.toml", tint_manifest("blue", "0000ff30"));
  HostRun r = launcher(dir, "wait 3\nmod-enable green paint\nmod-enable blue paint\nplay\nwait 2\nstatus Mods: \n"
                            "quit\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] PASS status \"Mods:\" (now \"Mods: green/paint collides at main_exe:"))
      << r.output;
  EXPECT_FALSE(has(r.output, "kelvane: mounted")) << r.output;
  EXPECT_FALSE(has(r.output, "applied mod plan")) << r.output;
  EXPECT_FALSE(fs::exists(mods / "state.toml"));
}

TEST(HostLauncherMods, PlayShowsThePreparationAndCancelKeepsNothing) {
  if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  {
    // A decoder that would take a minute: Cancel while it runs.
    const fs::path dir = host_test_scratch("launcher_mods_cancel");
    fs::create_directories(dir / "home");
    ASSERT_TRUE(write_mod_disc_package(dir));
    host_write_file(dir / "slow.sh", "#!/bin/sh\nprintf abc > \"$7\"\nsleep 60\n");
    fs::permissions(dir / "slow.sh", fs::perms::owner_all);
    HostRun r = launcher(dir,
                         "wait 3\nplay\nawait 30 Building the modded disc\ntap Cancel\n"
                         "until 30 Preparation canceled.\nwait 3\nseen Search mods\nquit\n",
                         {"KELVANE_XDELTA3=" + (dir / "slow.sh").string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[kxl-script] launcher script done, failures=0")) << r.output;
    EXPECT_FALSE(has(r.output, "kelvane: mounted")) << r.output;
    EXPECT_EQ(cache_files(dir), std::vector<std::string>{}) << "nothing of the disc is kept";
  }
  {
    // Slowed enough to watch: the steps show, then the built disc boots.
    const fs::path dir = host_test_scratch("launcher_mods_prepare");
    fs::create_directories(dir / "home");
    ASSERT_TRUE(write_mod_disc_package(dir));
    HostRun r = launcher(dir, "wait 3\nplay\nawait 30 Checking the mod's disc patch\nawait 30 Checking the modded disc\n",
                         {"KELVANE_MODS_STEP_DELAY_MS=150"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[kxl-script] launcher script done, failures=0")) << r.output;
    EXPECT_TRUE(has(r.output, "kelvane: cached derived disc ")) << r.output;
    EXPECT_TRUE(has(r.output, "mounting private mod cache ")) << r.output;
  }
}
