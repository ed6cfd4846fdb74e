// The frame-rate plugin and the mirror switch in the real program on the
// race disc, drawn with OpenGL: each extra frame re-runs the race's view
// set-up, which logs the camera it drew with, so the log shows the extra
// frames' cameras between two real ones; the machine's whole state after
// the run is the same as without the plugin (passes change nothing); and
// with the mirror switch the program's mirror is gone from the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string state(const char* rate, bool mirror) {
  std::string s = "format_version = 2\n";
  if (rate)
    s += "[[feature]]\npackage_id = \"kx.enhancement.frame-rate\"\nid = \"frame-rate\"\nenabled = true\n"
         "[feature.values]\nrate = \"" + std::string(rate) + "\"\n";
  if (mirror)
    s += "[[feature]]\npackage_id = \"kx.enhancement.hide-rear-view-mirror\"\nid = \"hide-rear-view-mirror\"\n"
         "enabled = true\n";
  return s;
}

struct Race {
  HostRun run;
  HostPicture shot;
  std::string machine;  // the whole machine's state at the end
};

Race race(const char* name, const std::string& selection, const std::vector<std::string>& env = {},
          const char* settings = nullptr) {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config/mods/state.toml", selection);
  if (settings) host_write_file(dir / "config/settings.toml", settings);
  const std::string disc = KELVANE_RACE_DISC_DIR;
  std::vector<std::string> all = {"KELVANE_EXIT_AFTER_FRAMES=300", "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(),
                                  "KELVANE_EXIT_STATE=" + (dir / "machine.bin").string()};
  all.insert(all.end(), env.begin(), env.end());
  Race r;
  r.run = host_run_program({"--game", disc + "/race.toml", "--disc", disc + "/race.cue", "--headless-opengl"}, dir,
                           all, false);
  r.shot = host_load_png(dir / "shot.png");
  std::ifstream in(dir / "machine.bin", std::ios::binary);
  r.machine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// Every camera x the view set-up logged, by game frame, in log order.
std::map<unsigned, std::vector<int>> view_eyes(const std::string& output) {
  std::map<unsigned, std::vector<int>> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    unsigned frame = 0;
    int x = 0;
    if (std::sscanf(line.c_str(), "tty: race: view %u eye %d", &frame, &x) == 2) out[frame].push_back(x);
  }
  return out;
}

struct Extras {
  int frames = 0;     // game frames with extra pictures
  int half_way = 0;   // ... one of them half-way between the two real cameras
  int outside = 0;    // extra cameras outside the two real ones
};

// What the extra pictures' cameras were, against the real cameras of the
// frame and the one before (the first line of a frame is the real one).
Extras extras(const std::map<unsigned, std::vector<int>>& eyes) {
  Extras e;
  for (const auto& [frame, xs] : eyes) {
    auto prev = eyes.find(frame - 1);
    if (prev == eyes.end() || xs.size() < 2) continue;
    ++e.frames;
    const int a = prev->second.front(), b = xs.front();
    bool half = false;
    for (size_t i = 1; i < xs.size(); ++i) {
      if (xs[i] < std::min(a, b) - 1 || xs[i] > std::max(a, b) + 1) ++e.outside;
      if (a != b && std::abs(2 * xs[i] - (a + b)) <= 2) half = true;
    }
    e.half_way += half;
  }
  return e;
}

// Pixels of the mirror's colour in the top rows.
int mirror_pixels(const HostPicture& p) {
  int n = 0;
  for (int y = 0; y < 16 && y < p.h; ++y)
    for (int x = 100; x < 220 && x < p.w; ++x) {
      const uint8_t* c = p.at(x, y);
      n += std::abs(c[0] - 0x30) < 12 && std::abs(c[1] - 0x50) < 12 && std::abs(c[2] - 0x70) < 12;
    }
  return n;
}

}  // namespace

TEST(KxFrameRateRun, ExtraFramesDrawTheCameraHalfWayAndChangeNothing) {
  const Race stock = race("kx_rate_stock", state(nullptr, false));
  const Race smooth = race("kx_rate_display", state("display", false), {"PSX_RENDER_PASS_BUDGET=100"});
  const Race inline_only =
      race("kx_rate_inline", state("display", false), {"KX_DRAW_WORKERS=0", "PSX_RENDER_PASS_BUDGET=100"});
  for (const Race* r : {&stock, &smooth, &inline_only}) ASSERT_EQ(r->run.exit_code, 0) << r->run.output;
  EXPECT_TRUE(has(smooth.run.output, "in-between frames from render passes")) << smooth.run.output;

  // The stock race logs one camera a frame; with the plugin the extra
  // frames add cameras between two real ones.
  const auto stock_eyes = view_eyes(stock.run.output);
  ASSERT_GT(stock_eyes.size(), 80u) << stock.run.output;
  for (const auto& [frame, xs] : stock_eyes) ASSERT_EQ(xs.size(), 1u) << "frame " << frame;
  // How many extra pictures fit depends on the machine's pace (the
  // renderer's planner sheds what its budget cannot hold); each one's camera
  // lies between the two real ones, and half-way pictures appear.
  const Extras a = extras(view_eyes(smooth.run.output)), b = extras(view_eyes(inline_only.run.output));
  EXPECT_GE(a.frames, 10) << smooth.run.output;
  EXPECT_GE(b.frames, 10) << inline_only.run.output;
  EXPECT_EQ(a.outside + b.outside, 0);
  EXPECT_GE(a.half_way + b.half_way, 1) << smooth.run.output;

  // Every pass was put back: the machine ends exactly as without passes.
  ASSERT_GT(stock.machine.size(), 1000000u);
  EXPECT_TRUE(smooth.machine == stock.machine) << "the guest machine differs after the run with extra frames";
  EXPECT_TRUE(inline_only.machine == stock.machine);
  // The race disc has no draw copy: no workers start, the passes run inline.
  EXPECT_FALSE(has(smooth.run.output, "KX workers:")) << smooth.run.output;
}

// Asynchronous passes need the render and present threads.
constexpr const char* kThreads = "[video]\nrender_thread = true\npresent_thread = true\n";

TEST(KxFrameRateRun, DrawWorkersDrawTheExtraFramesFromTheRacesDrawCopy) {
  const Race r = race("kx_rate_workers", state("display", false), {}, kThreads);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  EXPECT_TRUE(has(r.run.output, "kelvane: draw copy for RACE.EXE")) << r.run.output;
  std::printf("%s\n", r.run.output.c_str());
}

TEST(KxFrameRateRun, TheNativeRateAddsNothing) {
  const Race native = race("kx_rate_native", state("30", false));
  ASSERT_EQ(native.run.exit_code, 0) << native.run.output;
  EXPECT_FALSE(has(native.run.output, "in-between frames from render passes")) << native.run.output;
  for (const auto& [frame, xs] : view_eyes(native.run.output)) ASSERT_EQ(xs.size(), 1u) << "frame " << frame;
}

TEST(KxFrameRateRun, TheMirrorSwitchHidesTheRaceMirror) {
  const Race stock = race("kx_mirror_stock", state(nullptr, false));
  const Race hidden = race("kx_mirror_hidden", state(nullptr, true));
  ASSERT_EQ(hidden.run.exit_code, 0) << hidden.run.output;
  ASSERT_EQ(stock.shot.w, 320);
  EXPECT_GT(mirror_pixels(stock.shot), 200);
  EXPECT_EQ(mirror_pixels(hidden.shot), 0);
  EXPECT_FALSE(has(hidden.run.output, "[kx-hide-mirror] render hook unavailable")) << hidden.run.output;
}
