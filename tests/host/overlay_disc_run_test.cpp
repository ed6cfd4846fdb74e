// The ovl disc in the running program: with the native module the build
// made for its first overlay in the user's cache, the loader's set-up
// thread indexes it, dispatch loads it when the program calls into the
// overlay and runs its functions natively (entries, entries inside their
// code, a routine whose interrupt comes inside it), the second overlay
// loaded over the first leaves the module's function stale, and a store of
// the overlay into its own code disables that function for good. The run
// ends with exactly the result block and RAM of a run with native code off.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "tests/host/host_run.h"
#include "tests/host/state_probe.h"

namespace {

namespace fs = std::filesystem;

const char* const kOvlGame =
    "[game]\nname = \"Overlay disc\"\nid = \"OVL\"\nexe = \"OVL.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_cache = true\n";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The number before `what` on the first line that starts with `line`.
long long count_on(const std::string& out, const std::string& line, const std::string& what) {
  const size_t at_line = out.find(line);
  if (at_line == std::string::npos) return -1;
  const size_t end = out.find('\n', at_line);
  const size_t at = out.find(what, at_line);
  if (at == std::string::npos || at > end) return -1;
  size_t b = at;
  while (b > at_line && out[b - 1] == ' ') b--;
  while (b > at_line && std::isdigit((unsigned char)out[b - 1])) b--;
  return std::atoll(out.c_str() + b);
}

struct OvlRun {
  HostRun run;
  ProbeBytes state;
};

class OverlayDiscRun : public ::testing::Test {
 protected:
  fs::path dir, game, cache;

  void SetUp() override {
    if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
    dir = host_test_scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    game = dir / "ovl.toml";
    std::ofstream(game) << kOvlGame;
    cache = dir / "cache";
    fs::create_directories(cache);
  }

  OvlRun run(const std::string& tag, std::vector<std::string> env = {}, const fs::path& game_file = {}) {
    const fs::path state = dir / (tag + ".raw");
    env.push_back("XDG_CACHE_HOME=" + cache.string());
    env.push_back("KELVANE_EXIT_AFTER_FRAMES=60");
    env.push_back("KELVANE_EXIT_STATE=" + state.string());
    OvlRun r;
    r.run = host_run_program({"--disc", std::string(KELVANE_OVL_DISC_DIR) + "/ovl.cue", "--headless", "--game",
                              (game_file.empty() ? game : game_file).string(), "--memcard-dir",
                              (dir / ("cards_" + tag)).string()},
                             dir, env);
    r.state = probe_read(state.string());
    return r;
  }

  // The version folder this build reads for the game, from the hash the
  // program reports; the build's module copied into it.
  fs::path install_module(const std::string& out) {
    const size_t at = out.find("overlay configuration hash ");
    EXPECT_NE(at, std::string::npos) << out;
    const std::string hash = out.substr(at + 27, 8);
    const fs::path version = cache / "kelvane" / "overlays" / "OVL" / "gcc" / "linux-x64" / ("cg18_01c54024_gc" + hash + "_f2");
    fs::create_directories(version);
    for (const fs::directory_entry& e : fs::directory_iterator(KELVANE_OVL_MODULES)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".so" || ext == ".ranges") fs::copy_file(e.path(), version / e.path().filename());
    }
    return version;
  }

  static void expect_passed(const ProbeBytes& state) {
    uint32_t w[6] = {};
    for (int i = 0; i < 6; i++) ASSERT_TRUE(state_ram_word(state, 0xF00 + 4 * i, &w[i]));
    EXPECT_EQ(w[0], 0x3152544Bu);
    EXPECT_EQ(w[1], 10u) << "cases passed";
    EXPECT_EQ(w[2], 0u) << "cases failed, the first " << w[3];
    EXPECT_EQ(w[4], 1u) << "done";
  }
};

TEST_F(OverlayDiscRun, TheOverlaysRunNativelyAndEndAsTheInterpretedRunEnds) {
  OvlRun off = run("off", {"PSX_OVERLAY_NATIVE_OFF=1"});
  ASSERT_EQ(off.run.exit_code, 0) << off.run.output;
  const fs::path version = install_module(off.run.output);
  OvlRun on = run("on");
  ASSERT_EQ(on.run.exit_code, 0) << on.run.output;
  const std::string& out = on.run.output;

  EXPECT_TRUE(has(out, "overlay modules: last load: loaded " + version.string() + "/000a0000_")) << out;
  EXPECT_TRUE(has(out, " -> 4 candidates (0 no-manifest)")) << out;
  EXPECT_GE(count_on(out, "overlay loader: ", "native"), 6) << out;
  EXPECT_EQ(count_on(off.run.output, "overlay loader: ", "native"), 0) << off.run.output;
  // OVL_B over OVL_A: the sum function fails its check (an invalidation);
  // the routine that stored into itself is disabled (not valid either).
  EXPECT_EQ(count_on(out, "overlay modules: ", "invalidations"), 1) << out;
  EXPECT_EQ(count_on(out, "overlay modules: ", "self-modified"), 1) << out;
  EXPECT_EQ(count_on(out, "overlay loader: ", "of 4 candidates valid"), 2) << out;
  EXPECT_TRUE(has(out, "overlay loader: last message: blacklist self-mod entry 0x800A00C0")) << out;

  ASSERT_FALSE(on.state.empty());
  expect_passed(on.state);
  expect_passed(off.state);
  ProbeBytes ram_on, ram_off;
  ASSERT_TRUE(state_ram(on.state, &ram_on));
  ASSERT_TRUE(state_ram(off.state, &ram_off));
  EXPECT_TRUE(ram_on == ram_off) << "guest RAM differs between the native and the interpreted run";
  EXPECT_TRUE(fs::exists(version / ".abi_00020022.ok"));
}

TEST_F(OverlayDiscRun, AGameIdThatIsNoFolderNameLeavesNativeCodeOff) {
  const fs::path bad = dir / "bad.toml";
  std::string text = kOvlGame;
  text.replace(text.find("id = \"OVL\""), 10, "id = \"../x\"");
  std::ofstream(bad) << text;
  OvlRun r = run("bad_id", {}, bad);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  EXPECT_TRUE(has(r.run.output, "kelvane: native overlays are off: game id '../x' is not a plain folder name"))
      << r.run.output;
  EXPECT_FALSE(has(r.run.output, "overlay loader: ")) << r.run.output;
  expect_passed(r.state);
  EXPECT_FALSE(fs::exists(cache / "kelvane" / "x")) << "nothing was made outside the overlay cache";
}

}  // namespace
