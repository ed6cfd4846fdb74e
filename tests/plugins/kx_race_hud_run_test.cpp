// The race HUD and the car effects in the real program on the race disc,
// drawing with OpenGL (under Xvfb when the test runs with a display, else on
// SDL's offscreen driver; Mesa's llvmpipe either way): the HD HUD replaces
// the stock pieces in the exit shot and a PSX_KX_HUD=0 run keeps them, the
// commands answer through the debug server, a test backfire lights car 0's
// exhaust, split screen keeps the stock pieces the two-player HUD lacks, and
// with the widescreen and maximum-detail plugins on as well, the game
// functions they share with the HUD serve all of them.
//
// The race program draws its seven stock HUD pieces as 12 x 12 squares in
// one colour across y 110..121 (x 100, 116, ... 196: needle, dial, speed,
// gear, lap counter, lap times, map).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const char kFeatures[] =
    "format_version = 2\n"
    "[[feature]]\npackage_id = \"kx.enhancement.car-effects\"\nid = \"car-effects\"\nenabled = true\n"
    "[[feature]]\npackage_id = \"kx.enhancement.race-hud\"\nid = \"race-hud\"\nenabled = true\n";

const char* const kPieces[7] = {"needle", "dial", "speed", "gear", "laps", "times", "map"};

std::string reply_of(const std::string& answer) {
  const size_t at = answer.find("\"reply\":\"");
  if (at == std::string::npos) return "";
  return answer.substr(at + 9, answer.find('"', at + 9) - at - 9);
}

// The pixels of a stock piece in its colour (red 248, blue 128).
int stock_pixels(const HostPicture& p, int piece) {
  int n = 0;
  for (int y = 110; y < 122; ++y)
    for (int x = 100 + 16 * piece; x < 112 + 16 * piece; ++x) {
      const uint8_t* c = p.at(x, y);
      n += c[0] > 230 && c[1] < 24 && c[2] > 110 && c[2] < 146;
    }
  return n;
}

// Pixels of the HUD's gold (red 255, green 176, blue 32) in a box.
int gold_pixels(const HostPicture& p, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* c = p.at(x, y);
      n += c[0] > 220 && c[1] > 140 && c[1] < 210 && c[2] < 80;
    }
  return n;
}

struct RaceRun {
  HostPicture shot;
  std::vector<std::string> replies;
  std::string output;
};

// The race state's game frame while a race runs, -1 before it (or when the
// program does not answer).
long race_frame(int port, const std::string& token) {
  const std::string line = "{\"cmd\":\"mod_cmd\",\"id\":1,\"name\":\"kx.camera\",\"args\":\"state\",\"token\":\"" +
                           token + "\"}\n";
  const std::string reply = reply_of(host_debug_request(port, line));
  const size_t at = reply.find("frame ");
  if (at == std::string::npos || !has(reply, " race 1 ")) return -1;
  return std::strtol(reply.c_str() + at + 6, nullptr, 10);
}

// One run to a fixed frame; each step is a debug request sent in order once
// the server is up ("mod NAME ARGS" runs a plugin command, "poke ADDR VAL"
// writes a byte of guest RAM, "wait MS" sleeps, "frame N" waits until the
// race state holds game frame N, "race N" waits until the race has run N
// more game frames than when the step began, "post" reads the uniforms).
// The race begins near host frame 112 and runs a game frame every two host
// frames, so the steps of a settled race end near host frame 250: the rest
// of the run is the slack a slow test process has for its requests.
RaceRun run_race(const char* name, const std::vector<std::string>& env_extra, const std::vector<std::string>& steps,
             int frames = 1000, const std::string& features = kFeatures) {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config/mods/state.toml", features);
  const int port = host_free_port();
  const std::string disc = KELVANE_RACE_DISC_DIR;
  // No leak check at exit: its tracer has crashed on the driver's threads on
  // a busy machine, as in the other OpenGL runs.
  std::vector<std::string> env = {"KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames), "ASAN_OPTIONS=detect_leaks=0",
                                  "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string()};
  if (const char* display = std::getenv("DISPLAY"))
    env.push_back(std::string("DISPLAY=") + display);
  else
    env.push_back("SDL_VIDEODRIVER=offscreen");
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  auto running = host_start_program({"--game", disc + "/race.toml", "--disc", disc + "/race.cue", "--headless-opengl",
                                     "--debug-port", std::to_string(port)},
                                    dir, env, false);
  const std::string token =
      host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  RaceRun r;
  for (const std::string& s : steps) {
    if (token.empty()) break;
    const std::string verb = s.substr(0, s.find(' ')), rest = s.find(' ') == std::string::npos ? "" : s.substr(s.find(' ') + 1);
    std::string line;
    if (verb == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
      continue;
    } else if (verb == "frame") {  // until the race state reached that game frame
      line = "{\"cmd\":\"mod_cmd\",\"id\":1,\"name\":\"kx.camera\",\"args\":\"state\",\"token\":\"" + token + "\"}\n";
      for (int i = 0; i < 1200 && !has(reply_of(host_debug_request(port, line)), "frame " + rest + " "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    } else if (verb == "race") {
      // Game frames, not time: a loaded machine may take far longer than
      // usual to reach the race (bounded at a minute).
      long start = -1, now = -1;
      for (int i = 0; i < 1200; ++i) {
        now = race_frame(port, token);
        if (start < 0) start = now;
        if (start >= 0 && now >= start + std::stol(rest)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    } else if (verb == "mod") {
      const std::string cmd = rest.substr(0, rest.find(' ')), args = rest.substr(rest.find(' ') + 1);
      line = "{\"cmd\":\"mod_cmd\",\"id\":1,\"name\":\"" + cmd + "\",\"args\":\"" + args + "\",\"token\":\"" + token + "\"}\n";
      r.replies.push_back(reply_of(host_debug_request(port, line)));
      continue;
    } else if (verb == "poke") {
      const std::string addr = rest.substr(0, rest.find(' ')), val = rest.substr(rest.find(' ') + 1);
      line = "{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"" + addr + "\",\"val\":\"" + val + "\",\"token\":\"" + token + "\"}\n";
    } else {
      line = "{\"cmd\":\"post_shader\",\"id\":1,\"token\":\"" + token + "\"}\n";
    }
    r.replies.push_back(host_debug_request(port, line));
  }
  const HostRun done = host_wait_program(running, 0);
  EXPECT_EQ(done.exit_code, 0) << done.output;
  EXPECT_FALSE(token.empty()) << done.output;
  r.output = done.output;
  if (fs::exists(dir / "shot.png")) r.shot = host_load_png(dir / "shot.png");
  return r;
}

// Waits until the race has run a while and the HUD has drawn.
const char kSettle[] = "race 60";

TEST(KxRaceHudRun, TheHdHudReplacesTheStockPiecesAndPsxKxHud0KeepsThem) {
  // Two independent runs, side by side.
  RaceRun hd;
  std::thread hd_run([&] { hd = run_race("kx_hud_run_on", {}, {kSettle, "mod kx.hud state", "post"}); });
  const RaceRun stock = run_race("kx_hud_run_off", {"PSX_KX_HUD=0"}, {kSettle, "mod kx.hud state"});
  hd_run.join();
  ASSERT_EQ(hd.shot.w, 320) << hd.output;
  ASSERT_EQ(stock.shot.w, 320) << stock.output;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(kPieces[i]);
    EXPECT_EQ(stock_pixels(hd.shot, i), 0);
    EXPECT_EQ(stock_pixels(stock.shot, i), 144);
  }
  // The tachometer's gold arc and gear box (bottom right).
  EXPECT_GT(gold_pixels(hd.shot, 230, 150, 320, 240), 40);
  EXPECT_EQ(gold_pixels(stock.shot, 230, 150, 320, 240), 0);
  ASSERT_EQ(hd.replies.size(), 2u);
  EXPECT_TRUE(has(hd.replies[0], "active 1 panels 1 shown 1 map 1 rank 0 split 0 skip 0xFFFFFFFF hooks 8/8 labels hidden 2"))
      << hd.replies[0];
  EXPECT_TRUE(has(hd.replies[1], "\"u_race\":[")) << hd.replies[1];
  EXPECT_TRUE(has(hd.replies[1], "\"u_vo\":[")) << hd.replies[1];
  EXPECT_FALSE(has(hd.replies[1], "\"u_vo\":[0.0000,0.0000,0.0000,0.0000]")) << hd.replies[1];
  ASSERT_EQ(stock.replies.size(), 1u);
  EXPECT_TRUE(has(stock.replies[0], "active 1 panels 1 shown 0 map 0 rank 0 split 0 skip 0xFFFFFFFF hooks 0/8"))
      << stock.replies[0];
  EXPECT_FALSE(has(stock.output, "[kx-race-hud]")) << stock.output;
}

TEST(KxRaceHudRun, ATestBackfireLightsCarZerosExhaust) {
  // Both runs hold the race at game frame 200 (no engine event for 2 s
  // before it); particles stand still while the game frame does not move,
  // so the test's flame is still there at the exit.
  const std::vector<std::string> hold = {"poke 0x800ff900 3", "frame 200", "wait 200"};
  std::vector<std::string> fire = hold;
  fire.push_back("mod kx.effects flame 0 1");
  fire.push_back("wait 300");
  // Side by side: both are judged at the same held game frame.
  RaceRun calm;
  // (Game frame 200 is near host frame 512.)
  std::thread calm_run([&] { calm = run_race("kx_fx_run_calm", {"PSX_KX_HUD=0"}, hold, 1300); });
  const RaceRun lit = run_race("kx_fx_run_lit", {"PSX_KX_HUD=0"}, fire, 1300);
  calm_run.join();
  ASSERT_EQ(calm.shot.w, 320);
  ASSERT_EQ(lit.shot.w, 320);
  ASSERT_EQ(lit.replies.size(), 2u);
  EXPECT_EQ(lit.replies[1], "flame car 0 strength 1.00");
  // The chase camera sees car 0's tail near the middle of the picture: the
  // flame adds bright orange there and nowhere near the edges.
  int flame = 0, edges = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t* a = lit.shot.at(x, y);
      const uint8_t* b = calm.shot.at(x, y);
      const bool hot = a[0] > 200 && a[1] > b[1] + 30;
      if (!hot) continue;
      if (x > 100 && x < 220 && y > 80 && y < 200)
        flame++;
      else
        edges++;
    }
  EXPECT_GT(flame, 10);
  EXPECT_EQ(edges, 0);
}

TEST(KxRaceHudRun, SplitScreenDrawsTwoHudsAndKeepsTimesMapAndRank) {
  const RaceRun split = run_race("kx_hud_run_split", {}, {"wait 500", "poke 0x800ff900 2", kSettle, "mod kx.hud state"});
  ASSERT_EQ(split.shot.w, 320) << split.output;
  EXPECT_TRUE(has(split.output, "tty: race: split screen")) << split.output;
  ASSERT_EQ(split.replies.size(), 2u);
  EXPECT_TRUE(has(split.replies[1], "shown 2 map 0 rank 0 split 1")) << split.replies[1];
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(kPieces[i]);
    EXPECT_EQ(stock_pixels(split.shot, i), i < 5 ? 0 : 144);
  }
  // Two tachometers: gold in both halves on the right.
  EXPECT_GT(gold_pixels(split.shot, 250, 40, 320, 120), 10);
  EXPECT_GT(gold_pixels(split.shot, 250, 160, 320, 240), 10);
}

TEST(KxRaceHudRun, WithTheDrawPluginsTheSharedFunctionsServeEveryPlugin) {
  // The course map, the lap times and the ordering-table draw are one
  // function each that the HUD holds back or unlinks at and the widescreen
  // plugin anchors at: with all four packages on, each keeps its hooks and
  // does its work in the same frames.
  const std::string all = std::string(kFeatures) +
                          "[[feature]]\npackage_id = \"kx.enhancement.widescreen\"\nid = \"widescreen\"\nenabled = true\n"
                          "[feature.values]\naspect = \"16:9\"\n"
                          "[[feature]]\npackage_id = \"kx.enhancement.max-detail\"\nid = \"max-detail\"\nenabled = true\n";
  const RaceRun r = run_race("kx_hud_run_all", {"KX_WS_TRACE=1"}, {kSettle, "mod kx.hud state"}, 1000, all);
  ASSERT_EQ(r.replies.size(), 1u) << r.output;
  EXPECT_TRUE(has(r.replies[0], "active 1 panels 1 shown 1 map 1 rank 0 split 0 skip 0xFFFFFFFF hooks 8/8 labels hidden 2"))
      << r.replies[0];
  EXPECT_TRUE(has(r.output, "[kx-ws] active: view=16:9 pvs_union=1 hooks=35\n")) << r.output;
  EXPECT_TRUE(has(r.output, "[kx-md] active: draw=2 ")) << r.output;
  EXPECT_TRUE(has(r.output, "[kx-ws] margin=")) << r.output;
  EXPECT_FALSE(has(r.output, "hud_tags=0 ")) << r.output;
  EXPECT_FALSE(has(r.output, "entry hooks registered")) << r.output;
  EXPECT_FALSE(has(r.output, "[kx-race-hud]")) << r.output;
}

}  // namespace
