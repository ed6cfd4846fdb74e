// Native code from what ran, in the running program: the overlay soak disc
// calls its overlay for as long as it runs; with an empty cache the
// overlay is interpreted, captured, compiled by the toolchain's compile
// script and taken over natively in the same run; the next run is native
// from its start. A compile command that fails leaves the game interpreted
// with the reason in the status and the crash trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"
#include "tests/host/state_probe.h"

namespace {

namespace fs = std::filesystem;

// The command is pasted between the quotes of a TOML basic string as it stands, so a caller must
// escape any backslash or double quote in it for TOML as well as for C++.
std::string soak_game(const std::string& cmd) {
  return "[game]\nname = \"Overlay soak\"\nid = \"OVL\"\nexe = \"OVL_SOAK.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_cache = true\n"
         "overlay_autocompile_cmd = \"" +
         cmd + "\"\n";
}

// A file that can't be opened gives an empty string rather than an error. The polling loop in the
// loopback test relies on that while the capture file does not exist yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two numbers of "overlay loader: N dispatches interpreted, M native".
bool dispatches(const std::string& out, long long* interp, long long* native) {
  // The result is true only if the line is there and both numbers were read, so callers assert on
  // it before they use the counts.
  const size_t at = out.find("overlay loader: ");
  return at != std::string::npos &&
         std::sscanf(out.c_str() + at, "overlay loader: %lld dispatches interpreted, %lld native", interp, native) == 2;
}

// The status object the program prints at its end.
JVal autocompile_status(const std::string& out) {
  // A missing line or text that does not parse raises no failure here, so callers assert that the
  // type is OBJ before reading fields; otherwise a check for zero could pass on a status that was
  // never printed.
  JVal v;
  const size_t at = out.find("overlay autocompile: ");
  if (at == std::string::npos) return v;
  // If the line has no newline, end is npos and the length below stays huge, which substr cuts to
  // the rest of the output. The 21 is the length of the searched prefix with its trailing space;
  // the colon in that prefix keeps the search from stopping at the "overlay autocompile has
  // failed" warning.
  const size_t end = out.find('\n', at);
  std::string err;
  json_parse(out.substr(at + 21, end - at - 21), &v, &err);
  return v;
}

struct SoakRun {
  HostRun run;
  ProbeBytes state;
};

// Each test works in a scratch directory named after itself. Runs within one test share the cache,
// which is how a later run finds the modules an earlier one left.
class OverlayAutocompileRun : public ::testing::Test {
 protected:
  fs::path dir, cache, diag;

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the paths below stay unset; the test body is then not run.
    if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
    dir = host_test_scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    cache = dir / "cache";
    diag = dir / "state";
    fs::create_directories(cache);
  }

  // The tag keeps the config, state dump and memory cards of each run apart, while the cache and
  // diagnostics directories are common to them all. Use a new tag for each run in a test, or the
  // earlier run's files are reused.
  SoakRun run(const std::string& tag, const std::string& cmd, int frames, std::vector<std::string> env = {}) {
    const fs::path game = dir / (tag + ".toml");
    std::ofstream(game) << soak_game(cmd);
    const fs::path state = dir / (tag + ".raw");
    // Points the program's cache below the scratch directory; game_cache() finds its files by the
    // same root.
    env.push_back("XDG_CACHE_HOME=" + cache.string());
    env.push_back("XDG_STATE_HOME=" + diag.string());
    env.push_back("KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames));
    env.push_back("KELVANE_EXIT_STATE=" + state.string());
    SoakRun r;
    r.run = host_run_program({"--disc", std::string(KELVANE_OVL_DISC_DIR) + "/ovl_soak.cue", "--headless", "--game",
                              game.string(), "--memcard-dir", (dir / ("cards_" + tag)).string()},
                             dir, env);
    r.state = probe_read(state.string());
    return r;
  }

  static std::vector<uint32_t> result_block(const ProbeBytes& state) {
    // Six consecutive words are read, from 0xF00 to 0xF14. A failed read is reported by
    // EXPECT_TRUE and the loop goes on, so the caller still gets a vector of six to index.
    std::vector<uint32_t> w(6);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(state_ram_word(state, 0xF00 + 4 * i, &w[i]));
    return w;
  }
  static void expect_passed(const ProbeBytes& state) {
    // Word 3 appears only in the failure message and word 5 is not looked at here; comparing whole
    // blocks between runs covers both.
    const std::vector<uint32_t> w = result_block(state);
    EXPECT_EQ(w[0], 0x3152544Bu);
    EXPECT_EQ(w[1], 2u) << "cases passed";
    EXPECT_EQ(w[2], 0u) << "cases failed, the first " << w[3];
    EXPECT_EQ(w[4], 1u) << "done";
  }
  // The last component is the id that soak_game() writes, so the two must change together.
  fs::path game_cache() const { return cache / "kelvane" / "overlays" / "OVL"; }
};

const std::string kScript = std::string(KELVANE_PYTHON3) + " " + KELVANE_OVERLAY_TOOLCHAIN +
                            "/compile_overlays.py --translations " + KELVANE_OVL_TRANSLATIONS;

TEST_F(OverlayAutocompileRun, WhatRanInterpretedIsCompiledAndTakenOverInTheSameRun) {
  // The reference run: native overlay code is switched off, and its result block is what both
  // later runs must reproduce.
  const SoakRun off = run("off", kScript, 400, {"PSX_OVERLAY_NATIVE_OFF=1"});
  ASSERT_EQ(off.run.exit_code, 0) << off.run.output;
  // The reference run had the same compile command and cache, so whatever it left is removed;
  // otherwise the next run might not start from an empty cache.
  fs::remove_all(cache);
  fs::create_directories(cache);

  // This run gets 700 frames against 200 for the second, because capturing, compiling and loading
  // must all fit in before native calls can add up.
  const SoakRun first = run("first", kScript, 700);
  ASSERT_EQ(first.run.exit_code, 0) << first.run.output;
  const std::string& out = first.run.output;
  EXPECT_TRUE(fs::exists(game_cache() / "overlay_captures.json"));
  EXPECT_TRUE(fs::is_directory(game_cache() / "overlay_captures.json.d"));
  const JVal s = autocompile_status(out);
  ASSERT_EQ(s.type, JVal::OBJ) << out;
  EXPECT_GE(s["runs"].num, 1) << out;
  EXPECT_EQ(s["fails"].num, 0) << out;
  EXPECT_EQ(s["degraded"].num, 0) << out;
  // One module committed (the rescans count it beside each run's own, the
  // module's own rescan unless the run ended first on a busy machine; the
  // load line below shows it was taken); the later runs found it in the
  // cache already.
  EXPECT_GE(s["rescans"].num, s["runs"].num) << out;
  EXPECT_LE(s["rescans"].num, s["runs"].num + 1) << out;
  long long interp = 0, native = 0;
  ASSERT_TRUE(dispatches(out, &interp, &native)) << out;
  EXPECT_GT(native, 1000) << "later calls run natively in the same run\n" << out;
  EXPECT_NE(out.find("overlay modules: last load: loaded "), std::string::npos) << out;
  expect_passed(first.state);
  EXPECT_EQ(result_block(first.state), result_block(off.state));

  // The cache is deliberately not cleared here: the modules from the run before are what this one
  // starts with.
  const SoakRun second = run("second", kScript, 200);
  ASSERT_EQ(second.run.exit_code, 0) << second.run.output;
  ASSERT_TRUE(dispatches(second.run.output, &interp, &native)) << second.run.output;
  EXPECT_GT(native, 1000) << second.run.output;
  EXPECT_LE(interp - native, 2) << "native from the start\n" << second.run.output;
  expect_passed(second.state);
  EXPECT_EQ(result_block(second.state), result_block(off.state));
}

TEST_F(OverlayAutocompileRun, AFailingCompileLeavesTheGameInterpretedAndSaysWhy) {
  // The echoed text serves as recognisable compiler output, and the exit code 1 must show up in
  // both the warning and the reason. The run is long enough for three failures with the waits
  // between them.
  const SoakRun r = run("broken", "echo this is not a compiler; exit 1", 1300);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  const std::string& out = r.run.output;
  EXPECT_NE(out.find("kelvane: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1)."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Last compiler output:\nthis is not a compiler\n"), std::string::npos) << out;
  const JVal s = autocompile_status(out);
  ASSERT_EQ(s.type, JVal::OBJ) << out;
  EXPECT_EQ(s["degraded"].num, 1);
  // rfind with position 0 is a prefix test: it gives 0 only if the reason starts with this text,
  // and whatever follows is left open.
  EXPECT_EQ(s["degraded_reason"].str.rfind("overlay autocompile failed 3 consecutive runs (last exit 1)", 0), 0u);
  // Backing off, or (on a machine slow enough that the run outlasts a back-off)
  // trying again after one: the end may fall on either.
  EXPECT_TRUE(s["retry_ms"].num > 0 || s["state"].str == "running") << out;
  EXPECT_GE(s["consecutive_fails"].num, 3) << out;
  long long interp = 0, native = 0;
  ASSERT_TRUE(dispatches(out, &interp, &native)) << out;
  EXPECT_EQ(native, 0);
  expect_passed(r.state);

  JVal report;
  std::string err;
  // The report is read from the directory given as XDG_STATE_HOME, and must carry the same reason
  // as the printed status.
  ASSERT_TRUE(json_parse(slurp(diag / "kelvane" / "psx_last_run_report.json"), &report, &err)) << err;
  EXPECT_EQ(report["autocompile_degraded"].num, 1);
  EXPECT_EQ(report["autocompile_degraded_reason"].str, s["degraded_reason"].str);
}

TEST_F(OverlayAutocompileRun, TheCaptureAndCompileCommandsAnswerOverLoopback) {
  const fs::path game = dir / "cmd.toml";
  // The backslashes are halved twice: four in this source become two in the TOML file and one in
  // the command, where printf turns \n into a newline. The command builds nothing but exits with
  // 0, so it counts as a run without failure.
  std::ofstream(game) << soak_game("printf 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0 asked=1\\\\n'");
  // The port is picked before the program starts, since both its command line and the name of the
  // token file contain it.
  const int port = plat_tcp_free_loopback_port();
  const fs::path token_file = dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token");
  auto running = host_start_program(
      {"--disc", std::string(KELVANE_OVL_DISC_DIR) + "/ovl_soak.cue", "--headless", "--game", game.string(),
       "--memcard-dir", (dir / "cards_cmd").string(), "--debug-port", std::to_string(port)},
      dir,
      {"XDG_CACHE_HOME=" + cache.string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
       "XDG_STATE_HOME=" + diag.string(), "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  const std::string token = host_debug_token(token_file, 120000);
  // The message is evaluated only when the assertion fails; it then stops the program with SIGTERM
  // and shows its output, so the early return leaves no process behind.
  ASSERT_EQ(token.size(), 32u) << host_wait_program(running, SIGTERM).output;
  // Sends one request as a line of JSON with the token in it. The command name is not escaped, so
  // it must be plain text. A bad reply is recorded as a failure, but the test carries on with what
  // was parsed.
  auto ask = [&](const std::string& cmd) {
    const std::string text =
        host_debug_request(port, "{\"cmd\":\"" + cmd + "\",\"id\":7,\"token\":\"" + token + "\"}\n");
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(text, &v, &err)) << cmd << ": " << err << ": " << text;
    return v;
  };
  // Once the overlay has run, a dump writes what ran since the last capture.
  JVal dump;
  std::string captures;
  // Tries again every 20 ms for up to 60 seconds, because an early dump may come before the
  // overlay has run. Running out of time is not a failure in itself; the checks after the loop
  // catch it.
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(20000000)) {
    dump = ask("overlay_capture_dump");
    captures = slurp(game_cache() / "overlay_captures.json");
    if (captures.find("\"load_addr\": \"0x800A0000\"") != std::string::npos) break;
  }
  EXPECT_TRUE(dump["ok"].b);
  EXPECT_GE(dump["capture_entries"].num, 1);
  EXPECT_NE(captures.find("\"load_addr\": \"0x800A0000\""), std::string::npos) << captures.substr(0, 400);

  const JVal run = ask("autocompile_run");
  EXPECT_TRUE(run["ok"].b);
  EXPECT_EQ(run["backend"].str, "gcc");
  JVal status;
  // Both conditions are needed: idle alone does not show that a run has taken place, and a count
  // alone does not show that the compiler is at rest when the fields are checked.
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(50000000)) {
    status = ask("autocompile_status");
    if (status["compile"]["runs"].num >= 1 && status["compile"]["state"].str == "idle") break;
  }
  EXPECT_EQ(status["autocapture_enabled"].num, 1);
  EXPECT_EQ(status["autocapture"]["capture_active"].num, 1);
  EXPECT_EQ(status["autocapture"]["wedged"].num, 0);
  EXPECT_FALSE(status["autocapture"]["gate"].str.empty());
  EXPECT_EQ(status["compile"]["configured"].num, 1);
  EXPECT_EQ(status["compile"]["fails"].num, 0);
  EXPECT_EQ(status["compile"]["shard_result_seen"].num, 1);
  EXPECT_NE(status["compile"]["output_tail"].str.find("asked=1"), std::string::npos);
  // The frame limit of 1000000 is there to keep the program alive until this signal. The expected
  // exit code is 128 plus the signal number, 143 for SIGTERM as 15.
  HostRun end = host_wait_program(running, SIGTERM);
  EXPECT_EQ(end.exit_code, 128 + SIGTERM) << end.output;
}

}  // namespace
