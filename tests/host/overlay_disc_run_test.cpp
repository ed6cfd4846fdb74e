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
#include <iterator>
#include <signal.h>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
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
  // program reports; the build's module (or one from `from`) copied into it.
  fs::path install_module(const std::string& out, const fs::path& from = KELVANE_OVL_MODULES) {
    const size_t at = out.find("overlay configuration hash ");
    EXPECT_NE(at, std::string::npos) << out;
    const std::string hash = out.substr(at + 27, 8);
    const fs::path version = cache / "kelvane" / "overlays" / "OVL" / "gcc" / "linux-x64" / ("cg18_01c54024_gc" + hash + "_f2");
    fs::create_directories(version);
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".so" || ext == ".ranges") fs::copy_file(e.path(), version / e.path().filename());
    }
    return version;
  }

  static void expect_passed(const ProbeBytes& state) {
    uint32_t w[6] = {};
    for (int i = 0; i < 6; i++) ASSERT_TRUE(state_ram_word(state, 0xF00 + 4 * i, &w[i]));
    EXPECT_EQ(w[0], 0x3152544Bu);
    EXPECT_EQ(w[1], 11u) << "cases passed";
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

// The overlay's module built again from our translations with one routine
// wrong: sum leaves v1 changed. Built with the overlay toolchain's builder,
// as a developer would build one.
fs::path build_wrong_module(const fs::path& dir) {
  std::ifstream in(KELVANE_OVL_TRANSLATIONS);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string at = "  ov_fetch(cpu, SUM + 0x20);\n";
  const size_t where = text.find(at);
  if (where == std::string::npos) return {};
  text.insert(where + at.size(), "  r[3] ^= 0x40u; /* wrong on purpose */\n");
  const fs::path src = dir / "ovl_wrong.c", out = dir / "wrong_module";
  std::ofstream(src) << text;
  const HostRun b = host_run_program_at(KELVANE_PYTHON3,
                                        {std::string(KELVANE_OVERLAY_TOOLCHAIN) + "/overlay_module_build.py", "--image",
                                         KELVANE_OVL_IMAGE_A, "--base", "0x800A0000", "--translations", src.string(),
                                         "--toolchain", KELVANE_OVERLAY_TOOLCHAIN, "--out-dir", out.string()},
                                        dir, {std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "")},
                                        false);
  EXPECT_EQ(b.exit_code, 0) << b.output;
  return out;
}

TEST_F(OverlayDiscRun, TheShadowDiffCatchesAWrongRoutineAndTheRestPassTheirComparisons) {
  OvlRun off = run("off", {"PSX_OVERLAY_NATIVE_OFF=1"});
  ASSERT_EQ(off.run.exit_code, 0) << off.run.output;
  const fs::path wrong = build_wrong_module(dir);
  ASSERT_FALSE(wrong.empty());
  install_module(off.run.output, wrong);

  OvlRun diff = run("diff", {"PSX_OVERLAY_DIFF=1", "PSX_OVERLAY_FP_LOG=1"});
  ASSERT_EQ(diff.run.exit_code, 0) << diff.run.output;
  const std::string& out = diff.run.output;
  // sum is caught at its first comparison (v1, register 3); apply passes 32
  // and runs on its own; wait (an interrupt inside it) touches a device;
  // patch stores into its own code.
  EXPECT_TRUE(has(out, "; first 0x800A0000 kind 2 index 3\n")) << out;
  EXPECT_EQ(count_on(out, "overlay shadow: ", "divergences"), 1) << out;
  EXPECT_EQ(count_on(out, "overlay shadow: ", "trusted"), 1) << out;
  EXPECT_GE(count_on(out, "overlay shadow: ", "comparisons"), 33) << out;
  EXPECT_GE(count_on(out, "overlay loader: ", "native"), 8) << "apply unsupervised: " << out;
  // Every call that ran through a native function's entry was logged.
  EXPECT_GE(count_on(out, "overlay fingerprints: ", "calls logged"), 80) << out;
  ASSERT_FALSE(diff.state.empty());
  expect_passed(diff.state);
  ProbeBytes ram_diff, ram_off;
  ASSERT_TRUE(state_ram(diff.state, &ram_diff));
  ASSERT_TRUE(state_ram(off.state, &ram_off));
  EXPECT_TRUE(ram_diff == ram_off) << "the interpreter's results stand";
}

TEST_F(OverlayDiscRun, TheOverlayCommandsAnswerOverLoopbackAgainstTheRun) {
  OvlRun off = run("off", {"PSX_OVERLAY_NATIVE_OFF=1"});
  ASSERT_EQ(off.run.exit_code, 0) << off.run.output;
  const fs::path wrong = build_wrong_module(dir);
  ASSERT_FALSE(wrong.empty());
  install_module(off.run.output, wrong);

  const int port = plat_tcp_free_loopback_port();
  const fs::path token_file = dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token");
  auto running = host_start_program({"--disc", std::string(KELVANE_OVL_DISC_DIR) + "/ovl.cue", "--headless", "--game",
                                     game.string(), "--memcard-dir", (dir / "cards_cmd").string(), "--debug-port",
                                     std::to_string(port)},
                                    dir,
                                    {"XDG_CACHE_HOME=" + cache.string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                     "KELVANE_EXIT_AFTER_FRAMES=1000000", "PSX_OVERLAY_DIFF=1"});
  const std::string token = host_debug_token(token_file, 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(running, SIGTERM).output;
  auto ask = [&](const std::string& cmd, const std::string& extra = "") {
    const std::string text =
        host_debug_request(port, "{\"cmd\":\"" + cmd + "\",\"id\":9,\"token\":\"" + token + "\"" + extra + "}\n");
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(text, &v, &err)) << cmd << ": " << err << ": " << text;
    return v;
  };
  // Until the program is done: its divergence is in, and apply is trusted.
  JVal shadow;
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000)) {
    shadow = ask("overlay_shadow_dump")["shadow"];
    const JVal cands = ask("overlay_candidates", ",\"pc\":\"0x800A0040\"")["candidates"];
    if (shadow["divergences"].num >= 1 && !cands.arr.empty() && cands.arr[0]["diff_passes"].num == 32) break;
  }
  ASSERT_EQ(shadow["records"].arr.size(), 1u) << "no divergence seen";
  EXPECT_EQ(shadow["records"].arr[0]["kind"].num, 2);
  EXPECT_EQ(shadow["records"].arr[0]["reg"].num, 3);
  EXPECT_EQ(shadow["records"].arr[0]["addr"].str, "0x800A0000");
  const JVal detail = ask("overlay_shadow_detail")["detail"];
  ASSERT_EQ(detail["regs"].arr.size(), 1u);
  EXPECT_EQ(detail["regs"].arr[0]["name"].str, "v1");

  // The lazy records at sum's entry: the module's function, loaded.
  const JVal lazy = ask("overlay_candidates", ",\"pc\":\"0x800A0000\",\"lazy\":1")["candidates"];
  ASSERT_FALSE(lazy["entries"].arr.empty()) << "no lazy records";
  EXPECT_EQ(lazy["entries"].arr[0]["entry"].str, "0x800A0000");
  EXPECT_EQ(lazy["entries"].arr[0]["loaded"].num, 1);
  EXPECT_EQ(lazy["entries"].arr[0]["contains"].num, 1);

  EXPECT_EQ(ask("overlay_irq_ratelimit", ",\"n\":0")["ratelimit"].num, 1);
  EXPECT_EQ(ask("overlay_native_off")["native_exec"].num, 0);
  EXPECT_EQ(ask("overlay_native_on")["native_exec"].num, 1);
  const JVal block = ask("overlay_native_block", ",\"addr\":\"0x800A0040\"");
  ASSERT_EQ(block["blocked"].arr.size(), 1u);
  EXPECT_EQ(block["blocked"].arr[0].str, "0x000A0040");
  const JVal status = ask("overlay_loader_status");
  EXPECT_EQ(status["active"].num, 1);
  EXPECT_EQ(status["game_id"].str, "OVL");
  EXPECT_FALSE(ask("overlay_cps_probe", ",\"addr\":\"zz\"")["ok"].b);
  EXPECT_FALSE(ask("overlay_fp_dump", ",\"path\":\"../x\"")["ok"].b);
  HostRun end = host_wait_program(running, SIGTERM);
  EXPECT_EQ(end.exit_code, 128 + SIGTERM) << end.output;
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
