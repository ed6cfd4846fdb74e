// Plugins hooking the running guest, through kelvane_fixture (the program
// with fixture plugins): on our modhook program an entry hook and a filter
// skip functions (also when called again and again, as the interpreter's
// blocks chain the calls), a plugin's guest function answers at 0x8F000000,
// an instruction hook counts a loop and a memory-address hook moves a load;
// plain kelvane runs the same program as written. On the demo a filter skips
// a translated routine that game.toml lists for the hooks. The debug server
// runs the plugins' command and lists their counters.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_net.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::vector<std::string> tty_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty: ", 0) == 0) lines.push_back(line.substr(5));
  return lines;
}

// A package for every game that switches a fixture plugin on.
void write_package(const fs::path& dir, const std::string& plugin) {
  const fs::path mods = dir / "config" / "mods";
  host_write_file(mods / "installed/fixture/1.0.0/manifest.toml",
                  "format_version = 10\nid = \"fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n"
                  "[[target]]\ngame_id = \"*\"\n"
                  "[[feature]]\nid = \"hooks\"\nname = \"Hooks\"\ndefault_enabled = true\n"
                  "[[plugin]]\nfeature = \"hooks\"\nid = \"" + plugin + "\"\n");
  host_write_file(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"fixture\"\nenabled = true\n");
}

HostRun modhook(const fs::path& dir, const std::string& program) {
  const std::string disc = host_make_program_iso(dir, "modhook", "MODHOOK.EXE");
  return host_run_program_at(program, {"--no-launcher", "--disc", disc}, dir, {"KELVANE_EXIT_AFTER_FRAMES=60"});
}

}  // namespace

TEST(ModFixtureRun, PluginsHookModhooksFunctionsInstructionsAndLoads) {
  const fs::path dir = host_test_scratch("mod_fixture_modhook");
  write_package(dir, "fixture.modhook");
  const HostRun r = modhook(dir, KELVANE_FIXTURE_BIN);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(tty_lines(r.output),
            (std::vector<std::string>{"entry: 42 ran 0", "filter: 7 ran 0", "chained: 196 ran 0 0",
                                      "guest function: 15", "instruction: 10 counted 10", "load: 2222",
                                      "immediate: 3", "modhook: done"}))
      << r.output;
}

// Plugins that break the rules: a finish with a foreign CPU or from a guest
// function changes nothing, and an instruction hook that moves the pc ends
// the run with a crash report naming it.
TEST(ModFixtureRun, MisbehavingPluginsLeaveTheGuestAsTheRulesSay) {
  const fs::path dir = host_test_scratch("mod_fixture_misbehave");
  write_package(dir, "fixture.misbehave");
  const HostRun r = modhook(dir, KELVANE_FIXTURE_BIN);
  EXPECT_NE(r.exit_code, 0) << r.output;
  const std::vector<std::string> lines = tty_lines(r.output);
  ASSERT_GE(lines.size(), 4u) << r.output;
  EXPECT_EQ(lines[0], "entry: 2 ran 1");  // the function ran
  EXPECT_EQ(lines[3], "guest function: 15");
  EXPECT_TRUE(has(r.output, "mod plugin fixture.misbehave moved the resume pc from an instruction hook at 0x"))
      << r.output;
  const std::string report = host_read_file(dir / "state" / "kelvane" / "psx_last_run_report.json");
  EXPECT_TRUE(has(report, "fixture.misbehave")) << report.substr(0, 2000);
}

TEST(ModFixtureRun, WithoutThePluginsModhookRunsAsWritten) {
  const fs::path dir = host_test_scratch("mod_fixture_plain");
  // Nothing answers at 0x8F000000 then: the run ends at that call.
  const HostRun r = modhook(dir, KELVANE_BIN);
  EXPECT_TRUE(has(r.output, "unknown dispatch: addr=0x8F000000")) << r.output;
  const std::vector<std::string> lines = tty_lines(r.output);
  ASSERT_GE(lines.size(), 3u) << r.output;
  EXPECT_EQ(lines[0], "entry: 2 ran 1");
  EXPECT_EQ(lines[1], "filter: 3 ran 1");
  EXPECT_EQ(lines[2], "chained: 24 ran 1 1");
}

TEST(ModFixtureRun, AFilterSkipsATranslatedRoutineListedForTheHooks) {
  const fs::path dir = host_test_scratch("mod_fixture_demo");
  write_package(dir, "fixture.demo");
  const fs::path bin_dir = fs::path(KELVANE_FIXTURE_BIN).parent_path();
  std::string game = host_read_file(bin_dir / "game.toml");
  const size_t at = game.find("[recompiler]\n");
  ASSERT_NE(at, std::string::npos);
  game.insert(at + 13, "mod_function_entry_funcs = [\"0x8001023C\"]\n");
  host_write_file(dir / "game" / "game.toml", game);
  const HostRun r = host_run_program_at(KELVANE_FIXTURE_BIN,
                                        {"--game", (dir / "game" / "game.toml").string(), "--disc",
                                         (bin_dir / "demo" / "demo.cue").string()},
                                        dir, {"KELVANE_EXIT_AFTER_FRAMES=120"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: translated code for")) << r.output;
  EXPECT_TRUE(has(r.output, "fixture: skipped 0x8001023C from translated code\n")) << r.output;
  // Not listed, the translation makes no entry call and the routine runs.
  host_write_file(dir / "game" / "game.toml", host_read_file(bin_dir / "game.toml"));
  const HostRun unlisted = host_run_program_at(KELVANE_FIXTURE_BIN,
                                               {"--game", (dir / "game" / "game.toml").string(), "--disc",
                                                (bin_dir / "demo" / "demo.cue").string()},
                                               dir, {"KELVANE_EXIT_AFTER_FRAMES=120"});
  ASSERT_EQ(unlisted.exit_code, 0) << unlisted.output;
  EXPECT_FALSE(has(unlisted.output, "fixture: skipped")) << unlisted.output;
}

TEST(ModFixtureRun, TheDebugServerRunsThePluginsCommandAndListsTheirCounters) {
  const fs::path dir = host_test_scratch("mod_fixture_debug");
  write_package(dir, "fixture.modhook");
  const std::string disc = host_make_program_iso(dir, "modhook", "MODHOOK.EXE");
  const int port = plat_tcp_free_loopback_port();
  auto run = host_start_program_at(KELVANE_FIXTURE_BIN, {"--no-launcher", "--disc", disc, "--debug-port", std::to_string(port)},
                                   dir, {"KELVANE_EXIT_AFTER_FRAMES=100000"});
  const std::string token =
      host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  std::string cmd, counters;
  if (!token.empty()) {
    for (int i = 0; i < 200 && !has(counters, "fixture.entries"); ++i) {
      counters = host_debug_request(port, "{\"cmd\":\"mod_counters\",\"id\":2,\"token\":\"" + token + "\"}\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cmd = host_debug_request(port, "{\"cmd\":\"mod_cmd\",\"id\":1,\"name\":\"fixture.echo\",\"args\":\"hi\",\"token\":\"" +
                                       token + "\"}\n");
  }
  const HostRun r = host_wait_program(run, SIGTERM);
  ASSERT_FALSE(token.empty()) << r.output;
  EXPECT_TRUE(has(cmd, R"("ok":true,"result":5,"reply":"fixture says \"hi\"\n")")) << cmd;
  EXPECT_TRUE(has(counters, R"({"name":"fixture.entries","count":5,)")) << counters;
}

// A mod's texture bank drawn by a guest triangle on the OpenGL renderer:
// the texbank program writes a bank packet with a precision block into the
// fixture plugin's arena and sends it by linked-list DMA. With the bank id
// the triangle shows the bank's texels (red where u < 32, blue beyond)
// where the precision block puts it (the right half) and nothing where its integer vertices lie; with both
// id bytes 0 it is an ordinary triangle from VRAM's green page on the left.
namespace {

struct BankShot {
  HostRun run;
  HostPicture picture;
};

BankShot texbank_shot(const char* name, const std::string& plugin) {
  const fs::path dir = host_test_scratch(name);
  write_package(dir, plugin);
  const std::string disc = host_make_program_iso(dir, "texbank", "TEXBANK.EXE");
  const fs::path shot = dir / "shot.png";
  BankShot out;
  out.run = host_run_program_at(KELVANE_FIXTURE_BIN, {"--no-launcher", "--renderer", "opengl", "--disc", disc}, dir,
                                {"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + shot.string(),
                                 "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
                                false);
  out.picture = host_load_png(shot);
  return out;
}

// Pixels of the picture's colour class inside a box: red, green or other.
struct Census {
  int red = 0, green = 0, blue = 0, other = 0;
};
// The box is in display pixels (320 x 240); the picture may be the window's
// multiple of them.
Census census(const HostPicture& p, int x0, int y0, int x1, int y1) {
  Census c;
  const int s = p.w / 320;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* px = p.at(x * s + s / 2, y * s + s / 2);
      if (px[0] > 200 && px[1] < 40 && px[2] < 40)
        ++c.red;
      else if (px[1] > 200 && px[0] < 40 && px[2] < 40)
        ++c.green;
      else if (px[2] > 200 && px[0] < 40 && px[1] < 40)
        ++c.blue;
      else
        ++c.other;
    }
  return c;
}

}  // namespace

TEST(ModFixtureRun, ATextureBankTriangleDrawsTheBanksTexelsAtItsPrecisePositions) {
  const BankShot bank = texbank_shot("mod_fixture_texbank", "fixture.texbank");
  ASSERT_EQ(bank.run.exit_code, 0) << bank.run.output;
  ASSERT_GE(bank.picture.w, 320) << bank.run.output;
  ASSERT_EQ(bank.picture.w % 320, 0);
  ASSERT_EQ(bank.picture.h * 320, bank.picture.w * 240);
  // Inside the precise triangle (200.5..300 x 60..181): the bank's left
  // half where u runs 9..22, its right half where u runs 41..54.
  EXPECT_EQ(census(bank.picture, 215, 70, 235, 80).red, 20 * 10) << bank.run.output;
  EXPECT_EQ(census(bank.picture, 265, 70, 285, 80).blue, 20 * 10);
  // Where the command's own vertices lie nothing was drawn.
  const Census left = census(bank.picture, 55, 90, 85, 120);
  EXPECT_EQ(left.red + left.green + left.blue, 0);

  const BankShot vram = texbank_shot("mod_fixture_texbank_vram", "fixture.texbank-vram");
  ASSERT_EQ(vram.run.exit_code, 0) << vram.run.output;
  ASSERT_EQ(vram.picture.w, bank.picture.w) << vram.run.output;
  EXPECT_EQ(census(vram.picture, 55, 90, 85, 120).green, 30 * 30) << vram.run.output;
  const Census vright = census(vram.picture, 235, 90, 265, 120);
  EXPECT_EQ(vright.red + vright.green + vright.blue, 0);
}
