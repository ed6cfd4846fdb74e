// Game options across two runs of the program, as a player meets them: our
// probe disc's program stores its gate word in RAM where game_options.toml
// declares two options; the first run's exit writes them to "ZR.options" in
// the card folder; the second run arms them from that file and answers the
// remembered values (the diagnostics report shows what the store hook
// answers), then writes what the game holds at its own exit. Also: the
// code-site tables and the configuration hash at start-up, a damaged
// game_options.toml named in one line, an id that cannot be a file name.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string probe_cue() { return std::string(KELVANE_PROBE_DISC_DIR) + "/config_probe.cue"; }

// The probe writes 0x4B454C56 to 0x80000F90 once it runs: the low half and
// the top byte are our two options.
const char* const kOptions =
    "[[option]]\nname = \"gate_lo\"\naddr = \"0x80000F90\"\nsize = 2\n"
    "[[option]]\nname = \"gate_hi\"\naddr = \"0x80000F93\"\nsize = 1\nmin = 1\nmax = 200\n";
const char* const kHeader = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

std::string game_toml(const std::string& id, const std::string& extra = "") {
  return "[game]\nname = \"Zephrun\"\nid = \"" + id + "\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n" + extra;
}

struct Project {
  fs::path dir, game, cards;
  explicit Project(const char* name, const std::string& id = "ZR", const std::string& extra = "") {
    dir = host_test_scratch(name);
    game = dir / "game" / "game.toml";
    cards = dir / "cards";
    fs::create_directories(game.parent_path());
    std::ofstream(game) << game_toml(id, extra);
    std::ofstream(game.parent_path() / "game_options.toml") << kOptions;
  }
  std::vector<std::string> args() const {
    return {"--game", game.string(), "--disc", probe_cue(), "--memcard-dir", cards.string()};
  }
};

}  // namespace

TEST(GameOptionsRun, RememberedAcrossTwoRuns) {
  Project p("game_options_two_runs");
  const fs::path file = fs::absolute(p.cards) / "ZR.options";
  HostRun first = host_run_program(p.args(), p.dir, {"KELVANE_EXIT_AFTER_FRAMES=30"});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_TRUE(has(first.output, "kelvane: game options persistence armed (2 field(s)) -> " + file.string() + "\n"))
      << first.output;
  EXPECT_EQ(slurp(file), std::string(kHeader) + "gate_lo=19542\ngate_hi=75\n");

  // Other values, as a player's earlier choice: the next run remembers them.
  std::ofstream(file) << kHeader << "gate_lo=7\ngate_hi=9\n";
  const int port = plat_tcp_free_loopback_port();
  const fs::path token_file = p.dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token");
  std::vector<std::string> args = p.args();
  args.insert(args.end(), {"--debug-port", std::to_string(port)});
  auto run = host_start_program(args, p.dir,
                                {"XDG_RUNTIME_DIR=" + (p.dir / "runtime").string(), "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  const std::string token = host_debug_token(token_file, 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  // Once the probe has stored its word, the report shows both the
  // remembered values (what the store hook answers) and the game's own.
  JVal reply, go;
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000)) {
    std::string text = host_debug_request(port, "{\"cmd\":\"game_options\",\"id\":5,\"token\":\"" + token + "\"}\n");
    std::string err;
    ASSERT_TRUE(json_parse(text, &reply, &err)) << err << ": " << text;
    go = reply["go"];
    if (go["fields"].arr.size() == 2 && go["fields"].arr[0]["cur"].num == 19542) break;
  }
  EXPECT_TRUE(reply["ok"].b);
  EXPECT_EQ(go["count"].num, 2);
  EXPECT_EQ(go["have_file"].num, 1);
  EXPECT_EQ(go["matched"].num, 2);
  EXPECT_EQ(go["path"].str, file.string());
  ASSERT_EQ(go["fields"].arr.size(), 2u);
  const JVal& lo = go["fields"].arr[0];
  const JVal& hi = go["fields"].arr[1];
  EXPECT_EQ(lo["name"].str, "gate_lo");
  EXPECT_EQ(lo["addr"].str, "0x80000F90");
  EXPECT_EQ(lo["valid"].num, 1);
  EXPECT_EQ(lo["loaded"].num, 7);
  EXPECT_EQ(lo["cur"].num, 19542);
  EXPECT_EQ(hi["valid"].num, 1);
  EXPECT_EQ(hi["loaded"].num, 9);
  EXPECT_EQ(hi["min"].num, 1);
  EXPECT_EQ(hi["max"].num, 200);
  HostRun second = host_wait_program(run, SIGTERM);
  EXPECT_EQ(second.exit_code, 128 + SIGTERM) << second.output;
  // The orderly end writes what the game holds now.
  EXPECT_EQ(slurp(file), std::string(kHeader) + "gate_lo=19542\ngate_hi=75\n");
}

TEST(GameOptionsRun, StartUpLinesAndRefusals) {
  // Code sites and the configuration hash are reported at start-up.
  const std::string sites =
      "[[draw_distance.clamp]]\naddress = \"0x80012340\"\nexpected = \"0x2C410100\"\nreg = 2\nmax = 1000\n"
      "[[mod_immediate.sites]]\naddress = \"0x80012344\"\nexpected = \"0x24020005\"\ngroup = 3\nvalues = [7, 8]\n";
  Project p("game_options_start_up", "../escape", sites);
  std::ofstream(p.game.parent_path() / "game_options.toml") << kOptions << "[[option]]\nname = \"big\"\n"
                                                            << "addr = \"0x80000F94\"\nsize = 4\n";
  HostRun r = host_run_program(p.args(), p.dir, {"KELVANE_EXIT_AFTER_FRAMES=5"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: 1 draw-distance clamp site, 1 immediate patch site\n")) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: overlay configuration hash ")) << r.output;
  // A damaged game_options.toml: one line, and the run goes on without it.
  EXPECT_TRUE(has(r.output, "kelvane: game_options.toml ignored: game_options [[option]] 'big' size must be 1 or 2: 4"))
      << r.output;
  EXPECT_FALSE(has(r.output, "persistence armed")) << r.output;

  // An id that is no file name: the options go to "game.options" in the
  // card folder, nowhere else.
  std::ofstream(p.game.parent_path() / "game_options.toml") << kOptions;
  r = host_run_program(p.args(), p.dir, {"KELVANE_EXIT_AFTER_FRAMES=30"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "armed (2 field(s)) -> " + (fs::absolute(p.cards) / "game.options").string()))
      << r.output;
  EXPECT_TRUE(fs::exists(p.cards / "game.options"));
  EXPECT_FALSE(fs::exists(p.dir / "escape.options"));

  // A clamp site game.toml may not have ends start-up with the loader's message.
  std::ofstream(p.game) << game_toml("ZR", "[[draw_distance.clamp]]\naddress = \"0x80012340\"\n"
                                           "expected = \"0x3C410100\"\nreg = 2\nmax = 1\n");
  r = host_run_program(p.args(), p.dir, {"KELVANE_EXIT_AFTER_FRAMES=5"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: failed to load --game " + p.game.string() + ": " + p.game.string() +
                                ": draw-distance clamp at 0x80012340: expected 0x3C410100 must be an ALU instruction "
                                "that reads reg 2"))
      << r.output;
}

// The program's own game.toml belongs to its game's discs alone: another
// disc booted without --game gets no game configuration, so the game's
// remembered options are neither armed nor written over with that disc's
// RAM; a game.toml beside a disc is that disc's.
TEST(GameOptionsRun, ADiscOfAnotherGameLeavesTheGamesOptionsAlone) {
  const fs::path dir = host_test_scratch("game_options_other_disc");
  const fs::path cards = dir / "cards";
  fs::create_directories(cards);
  const std::string kept = std::string(kHeader) + "tune_muted=1\n";
  std::ofstream(cards / "KELVDEMO.options") << kept;
  HostRun r = host_run_program({"--disc", probe_cue(), "--memcard-dir", cards.string()}, dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=30"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "boots without a game configuration")) << r.output;
  EXPECT_FALSE(has(r.output, "loaded game config")) << r.output;
  EXPECT_FALSE(has(r.output, "persistence armed")) << r.output;
  EXPECT_EQ(slurp(cards / "KELVDEMO.options"), kept);

  // The same disc with a game.toml of its own beside it boots with that one.
  const fs::path own = dir / "own";
  fs::create_directories(own);
  for (const char* ext : {".cue", ".bin"})
    fs::copy_file(std::string(KELVANE_PROBE_DISC_DIR) + "/config_probe" + ext, own / (std::string("config_probe") + ext));
  std::ofstream(own / "game.toml") << game_toml("ZR");
  std::ofstream(own / "game_options.toml") << kOptions;
  r = host_run_program({"--disc", (own / "config_probe.cue").string(), "--memcard-dir", cards.string()}, dir,
                       {"KELVANE_EXIT_AFTER_FRAMES=30"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: loaded game config " + (own / "game.toml").string())) << r.output;
  EXPECT_TRUE(has(r.output, "persistence armed (2 field(s))")) << r.output;
  EXPECT_EQ(slurp(cards / "KELVDEMO.options"), kept);
}
