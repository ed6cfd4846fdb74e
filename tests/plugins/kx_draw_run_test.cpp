// The widescreen and maximum-detail plugins in the real program on the race
// disc, drawn with OpenGL: the requests and lines they give, the HUD that
// the program draws near the 4:3 edges moved to the wide picture's edges,
// the draw list the program logs growing with the added blocks, and the
// picture with both packages switched off equal to the stock run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string features(bool widescreen, bool max_detail) {
  return "format_version = 2\n"
         "[[feature]]\npackage_id = \"kx.enhancement.widescreen\"\nid = \"widescreen\"\nenabled = " +
         std::string(widescreen ? "true" : "false") +
         "\n[feature.values]\naspect = \"16:9\"\n"
         "[[feature]]\npackage_id = \"kx.enhancement.max-detail\"\nid = \"max-detail\"\nenabled = " +
         std::string(max_detail ? "true" : "false") + "\n";
}

struct Race {
  HostRun run;
  HostPicture shot;
};

// A run of 240 frames; null state: no mod selection at all.
Race race(const char* name, const char* state, const std::vector<std::string>& env = {}) {
  const fs::path dir = host_test_scratch(name);
  if (state) host_write_file(dir / "config/mods/state.toml", state);
  const std::string disc = KELVANE_RACE_DISC_DIR;
  // No leak check at exit: its tracer has crashed on the driver's threads on
  // a busy machine, as in the other OpenGL runs.
  std::vector<std::string> all = {"KELVANE_EXIT_AFTER_FRAMES=240", "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  all.insert(all.end(), env.begin(), env.end());
  Race r;
  r.run = host_run_program({"--game", disc + "/race.toml", "--disc", disc + "/race.cue", "--headless-opengl"}, dir,
                           all, false);
  r.shot = host_load_png(dir / "shot.png");
  return r;
}

// The largest draw list the program logged ("race: draw list N").
unsigned longest_draw_list(const std::string& output) {
  unsigned most = 0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    unsigned n = 0;
    if (std::sscanf(line.c_str(), "tty: race: draw list %u", &n) == 1) most = std::max(most, n);
  }
  return most;
}

// The columns a colour covers in rows y0..y1 of the shot (first, last; -1
// when absent).
std::pair<int, int> columns_of(const HostPicture& p, int y0, int y1, uint8_t r, uint8_t g, uint8_t b) {
  int first = -1, last = -1;
  for (int y = y0; y < y1 && y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const uint8_t* c = p.at(x, y);
      if (std::abs(c[0] - r) < 24 && std::abs(c[1] - g) < 24 && std::abs(c[2] - b) < 24) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
    }
  return {first, last};
}

}  // namespace

TEST(KxDrawRun, WideRaceAnchorsTheHudAndAddsBlocks) {
  const Race stock = race("kx_draw_stock", nullptr);
  const Race wide = race("kx_draw_wide", features(true, true).c_str(), {"KX_WS_TRACE=1"});
  ASSERT_EQ(stock.run.exit_code, 0) << stock.run.output;
  ASSERT_EQ(wide.run.exit_code, 0) << wide.run.output;
  const std::string& out = wide.run.output;
  EXPECT_TRUE(has(out, "kelvane: mod selected fixed display aspect 16:9\n")) << out;
  EXPECT_TRUE(has(out, "[kx-md] active: draw=2 course=1 cars=1 split=1 reflections=1 mirror=0 clamp=1 big_heap=0\n"))
      << out;
  EXPECT_TRUE(has(out, "[kx-ws] active: view=16:9 pvs_union=1 hooks=35\n")) << out;
  EXPECT_TRUE(has(out, "[kx-ws] scene: major=2 minor=5 handler=8011729C phase=1 race=1\n")) << out;
  EXPECT_TRUE(has(out, "[kx-ws] margin=53 ")) << out;
  EXPECT_FALSE(has(out, "hud_tags=0 ")) << out;
  EXPECT_FALSE(has(out, "entry hooks registered")) << out;
  EXPECT_FALSE(has(out, "lists no [[draw_distance.clamp]] sites")) << out;

  // The stock game lists a section's two blocks; streaming and the wide
  // view's octants add more, and their markers change the picture.
  EXPECT_LE(longest_draw_list(stock.run.output), 4u) << stock.run.output;
  EXPECT_GE(longest_draw_list(out), 9u) << out;

  // The left gauges (red, green) and the right ones (blue, cyan) hug the
  // wide picture's edges; unanchored they would sit 40 columns in, where
  // the 4:3 picture starts inside the wide one.
  ASSERT_EQ(wide.shot.w, 320);
  // (The gauges' rows: 200..223 of the game's 240, letterboxed to 180..198.)
  const auto red = columns_of(wide.shot, 170, 210, 0xF0, 0x20, 0x20);
  const auto blue = columns_of(wide.shot, 170, 210, 0x20, 0x20, 0xF0);
  ASSERT_GE(red.first, 0);
  ASSERT_GE(blue.first, 0);
  EXPECT_LE(red.first, 12);
  EXPECT_GE(blue.second, 307);
  EXPECT_NE(wide.shot.px, stock.shot.px);
  // Letterboxed: the wide picture in the 4:3 shot leaves the top rows black.
  const uint8_t* corner = wide.shot.at(160, 2);
  EXPECT_LT(corner[0] + corner[1] + corner[2], 24);
}

TEST(KxDrawRun, BothSwitchedOffDrawsTheStockPicture) {
  const Race stock = race("kx_draw_stock_plain", nullptr);
  const Race off = race("kx_draw_off", features(false, false).c_str());
  ASSERT_EQ(off.run.exit_code, 0) << off.run.output;
  EXPECT_FALSE(has(off.run.output, "[kx-md] active")) << off.run.output;
  EXPECT_FALSE(has(off.run.output, "display aspect")) << off.run.output;
  ASSERT_GT(stock.shot.w, 0);
  EXPECT_EQ(off.shot.px, stock.shot.px);
}

TEST(KxDrawRun, InEightMegabyteModeTheHudInTheBigHeapIsAnchored) {
  const Race big = race("kx_draw_8mb", features(true, true).c_str(), {"KX_WS_TRACE=1", "PSX_RAM_8MB=1"});
  ASSERT_EQ(big.run.exit_code, 0) << big.run.output;
  const std::string& out = big.run.output;
  EXPECT_TRUE(has(out, "kelvane: main RAM: 8 MiB for this boot")) << out;
  EXPECT_TRUE(has(out, " big_heap=1\n")) << out;
  EXPECT_TRUE(has(out, "/0x100000 (")) << out;
  EXPECT_TRUE(has(out, " bad=0 ")) << out;
  EXPECT_FALSE(has(out, "hud_tags=0 ")) << out;
  const auto red = columns_of(big.shot, 170, 210, 0xF0, 0x20, 0x20);
  ASSERT_GE(red.first, 0);
  EXPECT_LE(red.first, 12);
}

// Maximum detail on the race whose every frame works longer than the stock
// CPU has for it (scenario 7, about 2.2 fields), at the stock clock and with
// the guest CPU twice as fast. The statistics lines (KX_MD_TRACE) give each
// second's frame periods, level range, largest frame time and the entries
// added; the debug server's plugin counters the paced waits.
namespace {

struct HeavyRace {
  HostRun run;
  std::string counters;  // mod_counters after 200 heavy frames
  struct Line {
    unsigned per_min = 0, per_max = 0, added = 0, busy = 0;
    int level_min = 0, level_max = 0;
  };
  std::vector<Line> lines;  // those of seconds wholly in the scenario
};

// The race's game frame counter through the debug server (0 when unread).
unsigned game_frame(int port, const std::string& token) {
  const std::string reply = host_debug_request(
      port, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x800ac064\",\"len\":4,\"token\":\"" + token + "\"}\n");
  const size_t at = reply.find("\"hex\":\"");
  unsigned b[4] = {};
  if (at == std::string::npos || std::sscanf(reply.c_str() + at + 7, "%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3]) != 4)
    return 0;
  return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24;
}

HeavyRace heavy_race(const char* name, int scale) {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config/mods/state.toml", features(false, true));
  const std::string disc = KELVANE_RACE_DISC_DIR;
  const int port = host_free_port();
  auto running = host_start_program({"--game", disc + "/race.toml", "--disc", disc + "/race.cue", "--debug-port",
                                     std::to_string(port)},
                                    dir,
                                    {"KELVANE_EXIT_AFTER_FRAMES=1000000", "KX_MD_TRACE=1",
                                     "PSX_GUEST_CYCLE_SCALE=" + std::to_string(scale)});
  const std::string token =
      host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  HeavyRace r;
  unsigned from = ~0u;
  if (!token.empty()) {
    host_debug_request(port, "{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"0x800ff900\",\"val\":\"7\",\"token\":\"" +
                                 token + "\"}\n");
    from = game_frame(port, token);
    // 200 frames of the scenario: three statistics lines wholly in it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (game_frame(port, token) < from + 200 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r.counters = host_debug_request(port, "{\"cmd\":\"mod_counters\",\"id\":2,\"token\":\"" + token + "\"}\n");
  }
  r.run = host_wait_program(running, SIGTERM);
  std::istringstream in(r.run.output);
  for (std::string line; std::getline(in, line);) {
    HeavyRace::Line l;
    unsigned gf = 0;
    const size_t per = line.find(" per="), added = line.find(" added="), level = line.find(" level="),
                 busy = line.find(" busy_max=");
    if (std::sscanf(line.c_str(), "[kx-md] gf=%u ", &gf) != 1 || per == std::string::npos ||
        added == std::string::npos || level == std::string::npos || busy == std::string::npos)
      continue;
    // A line counts the 60 frames before it; a few frames' margin for the
    // frames between the write and the read of the counter.
    if (gf < from + 70) continue;
    std::sscanf(line.c_str() + per, " per=%u..%u", &l.per_min, &l.per_max);
    std::sscanf(line.c_str() + added, " added=%u/", &l.added);
    std::sscanf(line.c_str() + level, " level=%d..%d", &l.level_min, &l.level_max);
    std::sscanf(line.c_str() + busy, " busy_max=%u", &l.busy);
    r.lines.push_back(l);
  }
  return r;
}

}  // namespace

TEST(KxDrawRun, AFasterGuestCpuIsPacedToStockFramesAndTheHeavyRaceGetsTheFullLevel) {
  // The two runs are compared in guest cycles, so they run side by side.
  HeavyRace stock;
  std::thread stock_run([&] { stock = heavy_race("kx_md_heavy_stock", 1); });
  const HeavyRace fast = heavy_race("kx_md_heavy_fast", 2);
  stock_run.join();
  ASSERT_TRUE(has(stock.run.output, "race: scenario 7")) << stock.run.output;
  ASSERT_TRUE(has(fast.run.output, "race: scenario 7")) << fast.run.output;
  ASSERT_GE(stock.lines.size(), 2u) << stock.run.output;
  ASSERT_GE(fast.lines.size(), 2u) << fast.run.output;
  constexpr unsigned kTwoFields = 1128960;  // the race's frame at the stock clock

  // At the stock clock the frame runs late: three fields, the lowest level,
  // no sections added, and no pacing.
  for (size_t i = 0; i < stock.lines.size(); ++i) {
    SCOPED_TRACE(i);
    const HeavyRace::Line& l = stock.lines[i];
    EXPECT_GT(l.per_min, kTwoFields * 14 / 10);
    EXPECT_EQ(l.level_min, -2);
    EXPECT_EQ(l.level_max, -2);
    EXPECT_EQ(l.added, 0u);
    EXPECT_GT(l.busy, 1000u);
  }
  EXPECT_FALSE(has(stock.counters, "kx.md.pace")) << stock.counters;

  // Twice as fast: the same work is half the time, so the level climbs one
  // step every five frames to its top and sections are added; the wait is
  // paced to the stock frame of two fields.
  for (size_t i = 0; i < fast.lines.size(); ++i) {
    SCOPED_TRACE(i);
    const HeavyRace::Line& l = fast.lines[i];
    EXPECT_GE(l.per_min, kTwoFields - 2000);
    EXPECT_LE(l.per_max, kTwoFields + 2000);
    EXPECT_GT(l.added, 0u);
    if (i > 0) EXPECT_GE(l.level_min, fast.lines[i - 1].level_max);
    // The frame's own work, not the skipped wait that follows it.
    EXPECT_LT(l.busy * 2, stock.lines.back().busy * 11 / 10);
    EXPECT_GT(l.busy * 2, stock.lines.back().busy * 9 / 10);
  }
  EXPECT_EQ(fast.lines.back().level_max, 30);
  EXPECT_TRUE(has(fast.counters, "{\"name\":\"kx.md.pace.waits\",\"count\":")) << fast.counters;
  EXPECT_FALSE(has(fast.counters, "kx.md.pace.late")) << fast.counters;
}
