// The configuration reaching the runtime, as the real program runs it: a
// game.toml and a settings.toml that set the start-up's values, checked
// through what the program says and what our probe disc (a PAL disc whose
// program prints what it finds) observes: the video standard, the cycle
// scale opening at its RAM gate and halving the device time of a loop, the
// legacy pad replies, the idle wait skipped, the scheduler, the roster (its
// selected disc boots), card slot 2's own file, the crash report's CPU
// record and exit origin. A value that cannot be applied falls back with
// one line; a game.toml beside the program that does not load ends
// start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) { return host_read_file(p); }

std::string probe_cue() { return std::string(KELVANE_PROBE_DISC_DIR) + "/config_probe.cue"; }
std::string demo_cue() { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"; }

// The game: the probe disc first in its roster, then the demo disc.
std::string game_toml(int cycle_scale) {
  return "[game]\nname = \"Zephrun\"\nid = \"ZR\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
         "discs = [\"" + probe_cue() + "\", \"" + demo_cue() + "\"]\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n"
         "[runtime]\nhle_scheduler = false\nidle_skip = true\ndisc_speed = \"4x\"\ninstant_max_per_frame = 64\n"
         "turbo_loads = true\nturbo_audio_sink = true\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [20, 21]\n"
         "[timing]\nguest_cycle_scale = " + std::to_string(cycle_scale) + "\n"
         "guest_cycle_scale_gate = [{ addr = 0x80000F90, size = 4, value = 0x4B454C56 }]\n"
         "[controller]\nlegacy_pad_config = true\n";
}

const char* const kSettings =
    "[video]\ncrt_filter = \"crt\"\nsupersampling = 2\nfov_scale = 1.25\n"
    "[disc]\nselected = 1\n[memcard]\ncard2 = \"slot2/mine.mcd\"\n";

// The number after `what` in the output, -1 when absent.
long number_after(const std::string& out, const std::string& what) {
  size_t at = out.find(what);
  return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + what.size(), nullptr, 10);
}

struct Probe {
  fs::path dir;
  HostRun run;
  std::string report;
};

Probe run_probe(const char* name, int cycle_scale, std::vector<std::string> env) {
  Probe p;
  p.dir = host_test_scratch(name);
  fs::create_directories(p.dir / "config");
  std::ofstream(p.dir / "game.toml") << game_toml(cycle_scale);
  std::ofstream(p.dir / "config" / "settings.toml") << kSettings;
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=40");
  p.run = host_run_program({"--game", (p.dir / "game.toml").string()}, p.dir, env);
  p.report = slurp(p.dir / "state" / "kelvane" / "psx_last_run_report.json");
  return p;
}

TEST(HostConfigStartup, EveryConfiguredValueTakesEffect) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  Probe p = run_probe("config_startup", 2, {"PSX_DEVTRACE=1"});
  const std::string& out = p.run.output;
  ASSERT_EQ(p.run.exit_code, 0) << out;
  // The game's runtime block, once at load.
  EXPECT_TRUE(has(out, "game.toml [runtime] turbo_loads is DEPRECATED and ignored")) << out;
  EXPECT_TRUE(has(out, "kelvane: turbo_audio_sink enabled (opt-in)")) << out;
  // The roster, and its selected disc is the one that boots.
  EXPECT_TRUE(has(out, "kelvane: disc roster: 2 discs, disc 1 selected")) << out;
  EXPECT_TRUE(has(out, "disc 1: " + probe_cue())) << out;
  EXPECT_TRUE(has(out, "disc 2: " + demo_cue())) << out;
  EXPECT_TRUE(has(out, "mounted " + probe_cue())) << out;
  EXPECT_TRUE(has(out, "kelvane: CD-ROM: 1 warm route, instant rate 64 sectors a frame, disc speed 4x")) << out;
  // The GPU: the PAL disc powers the console on in PAL, as the program sees.
  EXPECT_TRUE(has(out, "the console powers on in PAL")) << out;
  EXPECT_TRUE(has(out, "probe: video PAL")) << out;
  EXPECT_TRUE(has(out, "kelvane: screen crt, internal scale 2")) << out;
  EXPECT_TRUE(has(out, "kelvane: field of view scale 1.25")) << out;
  // Card slot 2 is bound to its own file (made when missing).
  const fs::path card2 = p.dir / "config" / "slot2" / "mine.mcd";
  EXPECT_TRUE(has(out, "memory card 2: " + card2.string())) << out;
  EXPECT_EQ(fs::file_size(card2), 131072u);
  // Pads, time, scheduler, traces.
  EXPECT_TRUE(has(out, "probe: pad legacy yes")) << out;
  EXPECT_TRUE(has(out, "kelvane: guest cycle scale 2, 1 RAM gate")) << out;
  EXPECT_TRUE(has(out, "kelvane: thread scheduler = LLE (host fibers) (PSX_HLE_SCHEDULER)")) << out;
  EXPECT_TRUE(has(out, "kelvane: device-event trace ARMED")) << out;
  EXPECT_TRUE(has(out, "kelvane: idle skip on")) << out;
  EXPECT_GT(number_after(out, "kelvane: idle skip: "), 0) << "the probe's idle wait was skipped\n" << out;
  // The report of the run's end: the CPU record and how the run ended.
  EXPECT_TRUE(has(p.report, "\"exit_origin\": \"frame_limit\"")) << p.report.substr(0, 400);
  EXPECT_TRUE(has(p.report, "\"cpu\": {")) << p.report.substr(0, 800);

  // The same loop at scale 1: the scale (open once the program set the RAM
  // word its gate waits for) halved the device time of every instruction.
  Probe base = run_probe("config_startup_scale1", 1, {});
  ASSERT_EQ(base.run.exit_code, 0) << base.run.output;
  const long scaled = number_after(out, "probe: loop ticks "), plain = number_after(base.run.output, "probe: loop ticks ");
  ASSERT_GT(scaled, 0) << out;
  ASSERT_GT(plain, 0) << base.run.output;
  EXPECT_NEAR(double(plain) / double(scaled), 2.0, 0.1) << plain << " ticks at scale 1, " << scaled << " at 2";
}

TEST(HostConfigStartup, APlantedFaultLeavesAReportWithTheCpu) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  // Start held on pad 1: the probe writes an unknown GPU command.
  Probe p = run_probe("config_fault", 1, {"PSX_HOLD_PADS=fff7", "PSX_EVENT_STEP_CONSERVATIVE=1"});
  EXPECT_EQ(p.run.exit_code, 1) << p.run.output;
  EXPECT_TRUE(has(p.run.output, "conservative event stepping")) << p.run.output;
  EXPECT_TRUE(has(p.run.output, "probe: planting a fault")) << p.run.output;
  EXPECT_TRUE(has(p.report, "\"reason\": \"GPU GP0 unknown command 0xF0")) << p.report.substr(0, 400);
  EXPECT_TRUE(has(p.report, "\"cpu\": {")) << p.report.substr(0, 800);
  EXPECT_FALSE(has(p.report, "\"cpu\": null"));
}

TEST(HostConfigStartup, ACardFolderThatCannotBeMadeFallsBackAndLosesNothing) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  auto dir = host_test_scratch("config_card_folder");
  fs::create_directories(dir / "config");
  std::ofstream(dir / "blocker") << "the player's own file";
  std::ofstream(dir / "config" / "settings.toml") << "[memcard]\ndir = \"" << (dir / "blocker" / "cards").string()
                                                   << "\"\n";
  HostRun r = host_run_program({"--demo"}, dir, {"KELVANE_EXIT_AFTER_FRAMES=3"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const fs::path fallback = dir / "data" / "kelvane" / "memcards";
  EXPECT_TRUE(has(r.output, "kelvane: the memory-card folder " + (dir / "blocker" / "cards").string() +
                                " cannot be created"))
      << r.output;
  EXPECT_TRUE(has(r.output, "; using " + fallback.string())) << r.output;
  EXPECT_EQ(fs::file_size(fallback / "card1.mcd"), 131072u);
  EXPECT_TRUE(has(r.output, "kelvane: save states in " + (dir / "data" / "kelvane" / "savestates").string()))
      << "the states follow the cards\n" << r.output;
  EXPECT_EQ(slurp(dir / "blocker"), "the player's own file");
}

TEST(HostConfigStartup, AGameTomlBesideTheProgramThatDoesNotLoadEndsStartUp) {
  auto dir = host_test_scratch("config_beside");
  // The program as a player installs it, with its game.toml beside it.
  std::error_code ec;
  fs::create_hard_link(KELVANE_BIN, dir / "kelvane", ec);
  if (ec) GTEST_SKIP() << "no hard link into the test folder: " << ec.message();
  std::ofstream(dir / "game.toml") << "[game\nname = \n";
  HostRun r = host_run_program_at((dir / "kelvane").string(), {"--disc", demo_cue()}, dir);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: failed to load --game " + (dir / "game.toml").string())) << r.output;
  EXPECT_FALSE(has(r.output, "mounted")) << "start-up went on: " << r.output;
}

}  // namespace
