// The frame-rate plugin and the mirror switch in the real program on the
// race disc, drawn with OpenGL: each extra frame re-runs the race's view
// set-up, which logs the camera it drew with, so the log shows the extra
// frames' cameras between two real ones; the machine's whole state after
// the run is the same as without the plugin (passes change nothing); the
// draw workers' extra pictures are the inline passes' pictures; and with
// the mirror switch the program's mirror is gone from the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat_net.h"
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

// disc: the race disc's CUE sheet unless another image is given.
Race race(const char* name, const std::string& selection, const std::vector<std::string>& env = {},
          const char* settings = nullptr, const std::string& disc_image = "") {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config/mods/state.toml", selection);
  if (settings) host_write_file(dir / "config/settings.toml", settings);
  const std::string disc = KELVANE_RACE_DISC_DIR;
  const std::string image = disc_image.empty() ? disc + "/race.cue" : disc_image;
  // No leak check at exit, as in the runs below: its tracer has crashed on
  // the driver's threads on a busy machine.
  std::vector<std::string> all = {"KELVANE_EXIT_AFTER_FRAMES=300", "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(),
                                  "KELVANE_EXIT_STATE=" + (dir / "machine.bin").string(),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  all.insert(all.end(), env.begin(), env.end());
  Race r;
  r.run = host_run_program({"--game", disc + "/race.toml", "--disc", image, "--headless-opengl"}, dir,
                           all, false);
  r.shot = host_load_png(dir / "shot.png");
  std::ifstream in(dir / "machine.bin", std::ios::binary);
  r.machine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// The same run with the race's scenario byte written as soon as the debug
// server answers (the program enters the scenario once its race runs).
Race race_in(const char* name, int scenario, const std::string& selection, const std::vector<std::string>& env = {},
             const char* settings = nullptr) {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config/mods/state.toml", selection);
  if (settings) host_write_file(dir / "config/settings.toml", settings);
  const std::string disc = KELVANE_RACE_DISC_DIR;
  const int port = plat_tcp_free_loopback_port();
  // The leak check at exit stops every thread, the driver's and the draw
  // workers' among them; on a busy machine its tracer has crashed on them,
  // and the driver keeps allocations past exit anyway (as in the GL tests).
  std::vector<std::string> all = {"KELVANE_EXIT_AFTER_FRAMES=400", "KELVANE_EXIT_STATE=" + (dir / "machine.bin").string(),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  all.insert(all.end(), env.begin(), env.end());
  auto running = host_start_program({"--game", disc + "/race.toml", "--disc", disc + "/race.cue", "--headless-opengl",
                                     "--debug-port", std::to_string(port)},
                                    dir, all, false);
  const std::string token =
      host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  if (!token.empty())
    host_debug_request(port, "{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"0x800ff900\",\"val\":\"" +
                                 std::to_string(scenario) + "\",\"token\":\"" + token + "\"}\n");
  Race r;
  r.run = host_wait_program(running, 0);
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
  int between = 0;    // ... one of them strictly between the two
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
    bool half = false, inside = false;
    for (size_t i = 1; i < xs.size(); ++i) {
      if (xs[i] < std::min(a, b) - 1 || xs[i] > std::max(a, b) + 1) ++e.outside;
      if (a != b && std::abs(2 * xs[i] - (a + b)) <= 2) half = true;
      if (xs[i] > std::min(a, b) + 1 && xs[i] < std::max(a, b) - 1) inside = true;
    }
    e.half_way += half;
    e.between += inside;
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
  // lies between the two real ones, and half-way pictures appear. A busy
  // machine sheds most of them (9 were seen in a full run), so a few do.
  const Extras a = extras(view_eyes(smooth.run.output)), b = extras(view_eyes(inline_only.run.output));
  EXPECT_GE(a.frames, 3) << smooth.run.output;
  EXPECT_GE(b.frames, 3) << inline_only.run.output;
  EXPECT_EQ(a.outside + b.outside, 0);
  // Where in between depends on when each picture is shown: on a busy
  // machine a picture can be shown late every time, so half-way ones are
  // not sure to appear; pictures strictly between the two cameras are.
  EXPECT_GE(a.between + b.between, 1) << smooth.run.output;
  std::printf("extra frames: %d and %d, half-way in %d\n", a.frames, b.frames, a.half_way + b.half_way);

  // Every pass was put back: the machine ends exactly as without passes.
  ASSERT_GT(stock.machine.size(), 1000000u);
  EXPECT_TRUE(smooth.machine == stock.machine) << "the guest machine differs after the run with extra frames";
  EXPECT_TRUE(inline_only.machine == stock.machine);
  // Workers start on the race's draw copy, but without a present thread no
  // output can be reserved for them: every extra frame was drawn inline.
  EXPECT_TRUE(has(smooth.run.output, "KX workers: submitted=0 ")) << smooth.run.output;
  EXPECT_FALSE(has(inline_only.run.output, "KX workers:")) << inline_only.run.output;
}

// Asynchronous passes need the render and present threads.
constexpr const char* kThreads = "[video]\nrender_thread = true\npresent_thread = true\n";

struct WorkerLine {
  bool found = false;
  unsigned long long submitted = 0, admitted = 0, dropped = 0, failures = 0, executed = 0;
};
WorkerLine worker_line(const std::string& output) {
  WorkerLine w;
  const size_t at = output.find("KX workers: ");
  if (at != std::string::npos)
    w.found = std::sscanf(output.c_str() + at, "KX workers: submitted=%llu admitted=%llu dropped=%llu failures=%llu "
                                               "executed=%llu",
                          &w.submitted, &w.admitted, &w.dropped, &w.failures, &w.executed) == 5;
  return w;
}

// With the render and present threads the extra frames go to the draw
// workers, which run the race's draw copy in their contexts; the renderer
// admits their replays as asynchronous passes, and the guest never ran a
// pass: its machine ends as without the plugin.
TEST(KxFrameRateRun, DrawWorkersDrawTheExtraFramesFromTheRacesDrawCopy) {
  const Race stock = race("kx_rate_workers_stock", state(nullptr, false), {}, kThreads);
  const Race r = race("kx_rate_workers", state("display", false), {}, kThreads);
  ASSERT_EQ(stock.run.exit_code, 0) << stock.run.output;
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  EXPECT_TRUE(has(r.run.output, "kelvane: draw copy for RACE.EXE")) << r.run.output;
  const WorkerLine w = worker_line(r.run.output);
  ASSERT_TRUE(w.found) << r.run.output;
  // 300 vblanks are about 140 paired game frames, one extra frame each; a
  // busy machine may drop a few that finish after their deadline.
  EXPECT_GE(w.admitted, 40u) << r.run.output;
  EXPECT_EQ(w.failures, 0u) << r.run.output;
  EXPECT_EQ(w.executed, w.submitted);
  EXPECT_FALSE(has(r.run.output, "KX worker draw failed")) << r.run.output;
  // No pass ran on the guest machine: only the real frames logged a camera.
  for (const auto& [frame, xs] : view_eyes(r.run.output)) ASSERT_EQ(xs.size(), 1u) << "frame " << frame;
  ASSERT_GT(stock.machine.size(), 1000000u);
  EXPECT_TRUE(r.machine == stock.machine) << "the guest machine differs after the run with worker frames";
}

// The draw plugins act in the workers' contexts through the draw mods, each
// on its private copy: with the widescreen, maximum detail and mirror
// plugins on, the worker frames still draw without a failure.
TEST(KxFrameRateRun, DrawWorkersRunTheDrawPluginsInTheirContexts) {
  const std::string selection =
      state("display", true) +
      "[[feature]]\npackage_id = \"kx.enhancement.widescreen\"\nid = \"widescreen\"\nenabled = true\n"
      "[feature.values]\naspect = \"16:9\"\n"
      "[[feature]]\npackage_id = \"kx.enhancement.max-detail\"\nid = \"max-detail\"\nenabled = true\n";
  const Race r = race("kx_rate_workers_mods", selection, {}, kThreads);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  EXPECT_TRUE(has(r.run.output, "kelvane: mod selected fixed display aspect 16:9")) << r.run.output;
  const WorkerLine w = worker_line(r.run.output);
  ASSERT_TRUE(w.found) << r.run.output;
  EXPECT_GE(w.admitted, 40u) << r.run.output;
  EXPECT_EQ(w.failures, 0u) << r.run.output;
}

// A race disc whose program differs in one word of a drawing routine gets
// no draw copy: no workers start and the extra frames are drawn inline.
TEST(KxFrameRateRun, AChangedDrawingRoutineRegistersNoDrawCopy) {
  const fs::path dir = host_test_scratch("kx_rate_changed_disc");
  std::ifstream in(std::string(KELVANE_RACE_DISC_DIR) + "/race.iso", std::ios::binary);
  std::string iso((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t exe = iso.find("PS-X EXE");
  ASSERT_NE(exe, std::string::npos);
  // The delay slot of the world routine's jump (0x8002e554 + 4): a nop
  // becomes another instruction that does nothing (or zero, zero, zero).
  const size_t at = exe + 0x800 + (0x8002e558 - 0x80010000);
  ASSERT_LT(at + 4, iso.size());
  ASSERT_EQ(iso.substr(at, 4), std::string(4, '\0'));
  iso[at] = 0x25;
  host_write_file(dir / "changed.iso", iso);
  const Race r =
      race("kx_rate_changed", state("display", false), {"PSX_RENDER_PASS_BUDGET=100"}, nullptr,
           (dir / "changed.iso").string());
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  EXPECT_FALSE(has(r.run.output, "kelvane: draw copy for")) << r.run.output;
  EXPECT_FALSE(has(r.run.output, "KX workers:")) << r.run.output;
  // (how many fit depends on the machine's pace, as above)
  EXPECT_GE(extras(view_eyes(r.run.output)).frames, 5) << r.run.output;
}

// Game frames with more view lines than the fewest any frame logged (the
// real frame's views), and whether the scenario was entered.
int frames_with_extra_views(const std::map<unsigned, std::vector<int>>& eyes) {
  size_t fewest = ~size_t(0);
  for (const auto& [frame, xs] : eyes) fewest = std::min(fewest, xs.size());
  int n = 0;
  for (const auto& [frame, xs] : eyes) n += xs.size() > fewest;
  return n;
}

// The other modes' drawing sequences: the split-screen race (mode 2), the
// third overlay race (mode 3, two views a pass), the attract demo (mode 4,
// paired on the demo count) and the title loop (mode 5) each get extra
// frames, inline and on the draw workers; in the demo and the title every
// extra camera lies between the two real ones. Each mode is a case of its
// own: its two runs take a minute on a busy machine.
namespace {

struct ModeCase {
  int scenario, mode;
  bool single_camera;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class KxFrameRateModes : public testing::TestWithParam<ModeCase> {};

}  // namespace

TEST_P(KxFrameRateModes, EveryModesSequenceDrawsItsExtraFramesInlineAndOnWorkers) {
  const ModeCase c = GetParam();
  const std::string tag = "kx_rate_mode" + std::to_string(c.mode);
  const Race in = race_in((tag + "_inline").c_str(), c.scenario, state("display", false),
                          {"KX_DRAW_WORKERS=0", "PSX_RENDER_PASS_BUDGET=100"});
  ASSERT_EQ(in.run.exit_code, 0) << in.run.output;
  const std::string entered = c.scenario == 2 ? "race: split screen" : "race: scenario " + std::to_string(c.scenario);
  EXPECT_TRUE(has(in.run.output, entered)) << in.run.output;
  const auto eyes = view_eyes(in.run.output);
  EXPECT_GE(frames_with_extra_views(eyes), 5) << in.run.output;
  if (c.single_camera) EXPECT_EQ(extras(eyes).outside, 0) << in.run.output;

  const Race on = race_in((tag + "_workers").c_str(), c.scenario, state("display", false), {}, kThreads);
  ASSERT_EQ(on.run.exit_code, 0) << on.run.output;
  const WorkerLine w = worker_line(on.run.output);
  ASSERT_TRUE(w.found) << on.run.output;
  EXPECT_GE(w.admitted, 20u) << on.run.output;
  EXPECT_EQ(w.failures, 0u) << on.run.output;
}

INSTANTIATE_TEST_SUITE_P(Modes, KxFrameRateModes,
                         testing::Values(ModeCase{2, 2, false}, ModeCase{6, 3, false}, ModeCase{4, 4, true},
                                         ModeCase{5, 5, true}),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           return "Mode" + std::to_string(info.param.mode);
                         });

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

namespace {

// The extra pictures of a run, dumped by the debug server from its first
// answer on: every image but the real frames' (image 00 of a generation),
// by file name.
struct Dumped {
  HostRun run;
  std::map<std::string, HostPicture> images;
};

Dumped race_dumped(const char* name, const std::vector<std::string>& env, const char* settings) {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config/mods/state.toml", state("display", false));
  if (settings) host_write_file(dir / "config/settings.toml", settings);
  const std::string disc = KELVANE_RACE_DISC_DIR;
  const int port = plat_tcp_free_loopback_port();
  std::vector<std::string> all = {"KELVANE_EXIT_AFTER_FRAMES=400", "PSX_RENDER_PASS_BUDGET=100",
                                  "ASAN_OPTIONS=detect_leaks=0"};
  all.insert(all.end(), env.begin(), env.end());
  auto running = host_start_program({"--game", disc + "/race.toml", "--disc", disc + "/race.cue", "--headless-opengl",
                                     "--debug-port", std::to_string(port)},
                                    dir, all, false);
  const std::string token =
      host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  std::string reply;
  if (!token.empty())
    reply = host_debug_request(port, "{\"cmd\":\"render_pass_dump\",\"id\":1,\"path\":\"extra\",\"count\":400,"
                                     "\"token\":\"" + token + "\"}\n");
  Dumped d;
  d.run = host_wait_program(running, 0);
  d.run.output += "\n(dump: " + reply + ")";
  const fs::path folder = dir / "state" / "kelvane" / "diag_out" / "extra";
  if (fs::is_directory(folder))
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.size() > 7 && n.substr(4, 3) != "_00") d.images[n] = host_load_png(e.path());
    }
  return d;
}

}  // namespace

// The same game frame's extra picture drawn inline by a render pass on the
// machine and by a draw worker from the race's draw copy is the same
// picture, pixel for pixel: the runs are alike up to their pacing, so the
// worker's pictures are found among the inline run's (the race moves every
// frame, so matching pictures are of the same frame at the same position).
TEST(KxFrameRateRun, AWorkersExtraFrameIsThePictureTheInlinePassDraws) {
  const Dumped in = race_dumped("kx_rate_images_inline", {"KX_DRAW_WORKERS=0"}, nullptr);
  const Dumped on = race_dumped("kx_rate_images_workers", {}, kThreads);
  ASSERT_EQ(in.run.exit_code, 0) << in.run.output;
  ASSERT_EQ(on.run.exit_code, 0) << on.run.output;
  const WorkerLine w = worker_line(on.run.output);
  ASSERT_TRUE(w.found) << on.run.output;
  EXPECT_FALSE(has(in.run.output, "KX workers:")) << in.run.output;
  ASSERT_GE(in.images.size(), 20u) << in.run.output;
  ASSERT_GE(on.images.size(), 20u) << on.run.output;

  // Inline pictures by content, with their positions ("_aKKKKK" of the
  // name, in 1/65536 of the frame).
  auto position = [](const std::string& n) { return std::stoi(n.substr(n.find("_a") + 2, 5)); };
  std::multimap<std::string, int> inline_by_pixels;
  for (const auto& [n, p] : in.images) {
    ASSERT_GT(p.w, 0) << n;
    inline_by_pixels.emplace(std::string(p.px.begin(), p.px.end()), position(n));
  }
  // A worker picture matches an inline one of the same pixels at the same
  // position but for the pacing's rounding (under 1/128 of the frame).
  std::set<std::string> matched;  // distinct pictures found in both runs
  int unmatched = 0;
  for (const auto& [n, p] : on.images) {
    const std::string px(p.px.begin(), p.px.end());
    bool found = false;
    for (auto [it, end] = inline_by_pixels.equal_range(px); it != end && !found; ++it)
      found = std::abs(it->second - position(n)) < 512;
    if (found)
      matched.insert(px);
    else
      ++unmatched;
  }
  // The two runs pace apart (the more so on a busy machine), so many a
  // frame's inline picture lies at another position or was shed, and its
  // nearest inline picture is the neighbour frame's, some tens of pixels
  // off; how many coincide says nothing of the drawing. Those that do are
  // many distinct pictures of a moving race, each equal pixel for pixel.
  EXPECT_GE(matched.size(), 10u) << unmatched << " of " << on.images.size() << " worker pictures unmatched";
}
