// The kx plugins in the real program on the race disc, with both packages
// switched on in state.toml of a scratch configuration folder: look-around
// announces itself, the race state counts the view set-ups, "kx.camera
// state" through the debug server gives the camera the program logged for
// that frame, and the lab camera changes the picture and gives it back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_net.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const char kBoth[] =
    "format_version = 2\n"
    "[[feature]]\npackage_id = \"kx.enhancement.camera-lookaround\"\nid = \"camera-lookaround\"\nenabled = true\n"
    "[[feature]]\npackage_id = \"kx.enhancement.car-effects\"\nid = \"car-effects\"\nenabled = true\n";

std::vector<std::string> race_args() {
  const std::string dir = KELVANE_RACE_DISC_DIR;
  return {"--game", dir + "/race.toml", "--disc", dir + "/race.cue"};
}

// What the program logged for each frame's view: "eye X Y Z p P y Y".
std::map<unsigned, std::string> logged_views(const std::string& output) {
  std::map<unsigned, std::string> views;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    unsigned frame = 0;
    int n = 0;
    if (std::sscanf(line.c_str(), "tty: race: view %u %n", &frame, &n) == 1 && n > 0) views[frame] = line.substr(size_t(n));
  }
  return views;
}

struct Debug {
  int port;
  std::string token;
  std::string request(const std::string& cmd, const std::string& extra = "") const {
    return host_debug_request(port, "{\"cmd\":\"" + cmd + "\",\"id\":1" + extra + ",\"token\":\"" + token + "\"}\n");
  }
  std::string camera(const std::string& args) const {
    return request("mod_cmd", ",\"name\":\"kx.camera\",\"args\":\"" + args + "\"");
  }
};

// The reply text of a mod_cmd answer.
std::string reply_of(const std::string& answer) {
  const size_t at = answer.find("\"reply\":\"");
  if (at == std::string::npos) return "";
  const size_t end = answer.find('"', at + 9);
  return answer.substr(at + 9, end - at - 9);
}

}  // namespace

TEST(KxRaceRun, BothPluginsRunOnTheRaceAndTheStateIsTheLoggedCamera) {
  const fs::path dir = host_test_scratch("kx_race_both");
  host_write_file(dir / "config/mods/state.toml", kBoth);
  const int port = plat_tcp_free_loopback_port();
  std::vector<std::string> args = race_args();
  args.insert(args.end(), {"--debug-port", std::to_string(port)});
  auto run = host_start_program(args, dir, {"KELVANE_EXIT_AFTER_FRAMES=1000000"});
  Debug debug{port, host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000)};
  std::string counters, state, orbit, usage;
  if (!debug.token.empty()) {
    for (int i = 0; i < 400 && !has(counters, "kx.race.view"); ++i) {
      counters = debug.request("mod_counters");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    state = reply_of(debug.camera("state"));
    usage = debug.camera("spin");
    orbit = reply_of(debug.camera("orbit 2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const HostRun r = host_wait_program(run, SIGTERM);
  ASSERT_FALSE(debug.token.empty()) << r.output;
  EXPECT_TRUE(has(r.output, "[kx-camera-lookaround] active: hooks=2 deadzone=18% sensitivity=100%\n")) << r.output;
  EXPECT_TRUE(has(counters, "{\"name\":\"kx.race.view\",\"count\":")) << counters;
  EXPECT_TRUE(has(usage, "orbit | freeze | off | state")) << usage;
  EXPECT_EQ(orbit, "orbit car 2, 6.0 m, azimuth 0, elevation 15");

  // The state's view 0 is the camera the program drew that frame with.
  unsigned frame = 0;
  int race = 0, x = 0, y = 0, z = 0, pitch = 0, yaw = 0;
  ASSERT_EQ(std::sscanf(state.c_str(), "frame %u race %d eye %d %d %d p %d y %d", &frame, &race, &x, &y, &z, &pitch,
                        &yaw),
            7)
      << state;
  EXPECT_EQ(race, 1);
  EXPECT_TRUE(has(state, " | car 7: ")) << state;
  const std::map<unsigned, std::string> views = logged_views(r.output);
  ASSERT_TRUE(views.count(frame)) << state;
  char expected[128];
  std::snprintf(expected, sizeof expected, "eye %d %d %d p %d y %d", x, y, z, pitch, yaw);
  EXPECT_EQ(views.at(frame), expected);
  // Orbiting car 2 from frames after the command: no longer the chase
  // camera behind player 1's car.
  ASSERT_FALSE(views.empty());
  const std::string last = views.rbegin()->second;
  int lx = 0, ly = 0, lz = 0;
  ASSERT_EQ(std::sscanf(last.c_str(), "eye %d %d %d", &lx, &ly, &lz), 3) << last;
  EXPECT_NE(ly, -250) << last;  // the chase camera rides 250 units above player 1's car
}

TEST(KxRaceRun, TheLabCameraChangesThePictureAndOffGivesItBack) {
  // Each run ends at the same frame; the stabiliser is off so that the
  // camera after "off" depends on nothing the orbit left behind.
  auto shot_of = [](const char* name, const std::vector<std::string>& commands) {
    const fs::path dir = host_test_scratch(name);
    host_write_file(dir / "config/mods/state.toml", kBoth);
    const int port = plat_tcp_free_loopback_port();
    std::vector<std::string> args = race_args();
    args.insert(args.end(), {"--debug-port", std::to_string(port)});
    auto run = host_start_program(args, dir,
                                  {"KELVANE_EXIT_AFTER_FRAMES=2400", "PSX_KX_CAMERA_STABLE=0",
                                   "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string()});
    Debug debug{port, host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"),
                                       120000)};
    std::string replies;
    for (const std::string& c : commands) replies += reply_of(debug.camera(c)) + "\n";
    const HostRun r = host_wait_program(run, 0);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(debug.token.empty()) << r.output;
    const HostPicture p = host_load_png(dir / "shot.png");
    return std::make_pair(p, replies);
  };
  const auto plain = shot_of("kx_race_shot_plain", {});
  const auto orbit = shot_of("kx_race_shot_orbit", {"orbit 2"});
  const auto back = shot_of("kx_race_shot_back", {"orbit 2", "off"});
  ASSERT_GT(plain.first.w, 0);
  ASSERT_EQ(orbit.first.w, plain.first.w);
  ASSERT_EQ(back.first.w, plain.first.w);
  EXPECT_EQ(orbit.second, "orbit car 2, 6.0 m, azimuth 0, elevation 15\n");
  EXPECT_EQ(back.second, "orbit car 2, 6.0 m, azimuth 0, elevation 15\ngame camera\n");
  EXPECT_NE(orbit.first.px, plain.first.px);
  EXPECT_EQ(back.first.px, plain.first.px);
}

TEST(KxRaceRun, ThePadPluginsRunHeadlessAndTheRaceLogsItsPads) {
  const fs::path dir = host_test_scratch("kx_race_pads");
  std::string state = "format_version = 2\n";
  for (const char* f : {"kx.modern-controls\"\nid = \"modern-controls", "kx.enhancement.modern-rumble\"\nid = \"modern-rumble",
                        "kx.enhancement.split-screen-rewind\"\nid = \"split-screen-rewind",
                        "kx.compat.dialux-input\"\nid = \"dialux-input"})
    state += std::string("[[feature]]\npackage_id = \"") + f + "\"\nenabled = true\n";
  host_write_file(dir / "config/mods/state.toml", state);
  const HostRun r = host_run_program(race_args(), dir, {"KELVANE_EXIT_AFTER_FRAMES=200"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // No gamepad here: the pad the host builds reaches the game untouched.
  EXPECT_TRUE(has(r.output, "race: pad 0 id 0x")) << r.output;
  EXPECT_FALSE(has(r.output, "race: pad 0 id 0x23")) << r.output;
  EXPECT_TRUE(has(r.output, "race: pad 1 id 0xff")) << r.output;
}
