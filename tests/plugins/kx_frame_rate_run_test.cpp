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

// A camera the view set-up logged: eye x, y, z, pitch and yaw.
struct Eye {
  int v[5];
};

// The passes a run drew on the guest machine, each with the camera it drew
// and the real frames' cameras around it, and what the plans said.
struct PassRun {
  struct Pass {
    unsigned frame;
    uint32_t alpha;
    Eye eye, before, after;  // the pass's camera; the previous and this frame's real ones
  };
  std::vector<Pass> drawn;
  int planned = 0, tried = 0, refused = 0;
  int stray_views = 0;  // extra view lines no drawn pass accounts for
  int unpaired = 0;     // drawn passes without a view line of their own
};

// Walks the log in order: a frame's first view line is the real one; each
// pass that drew printed its "render pass: alpha A drawn 1" line right after
// the view line the pass's own view set-up logged.
PassRun pass_run(const std::string& output) {
  PassRun r;
  std::map<unsigned, Eye> real;
  std::istringstream in(output);
  bool have_view = false, view_taken = true, view_real = false;
  unsigned view_frame = 0;
  Eye view{};
  for (std::string line; std::getline(in, line);) {
    unsigned frame = 0, planned = 0, wanted = 0;
    uint32_t alpha = 0;
    int drawn = 0;
    Eye e{};
    if (std::sscanf(line.c_str(), "tty: race: view %u eye %d %d %d p %d y %d", &frame, &e.v[0], &e.v[1], &e.v[2],
                    &e.v[3], &e.v[4]) == 6) {
      if (have_view && !view_taken && !view_real) ++r.stray_views;
      view_real = !real.count(frame);
      if (view_real) real[frame] = e;
      have_view = true;
      view_taken = false;
      view_frame = frame;
      view = e;
    } else if (std::sscanf(line.c_str(), "render pass: planned %u of %u", &planned, &wanted) == 2) {
      r.planned += int(planned);
    } else if (std::sscanf(line.c_str(), "render pass: alpha %u drawn %d", &alpha, &drawn) == 2) {
      ++r.tried;
      const bool own_view = have_view && !view_taken && !view_real;
      view_taken = true;
      if (!drawn) {
        ++r.refused;
      } else if (!own_view || !real.count(view_frame - 1)) {
        ++r.unpaired;
      } else {
        r.drawn.push_back({view_frame, alpha, view, real[view_frame - 1], real[view_frame]});
      }
    }
  }
  if (have_view && !view_taken && !view_real) ++r.stray_views;
  return r;
}

// The camera a pass at `alpha` draws between two real frames' cameras, as
// the plugin interpolates it: positions (the first three) and angles
// (modulo 4096) each a fraction alpha/65536 of the way; any move beyond a
// field's limit keeps the real frame's camera whole.
Eye interpolated(const Eye& a, const Eye& b, uint32_t alpha) {
  int d[5];
  bool snap = false;
  for (int i = 0; i < 5; ++i) {
    d[i] = b.v[i] - a.v[i];
    if (i >= 3) {
      d[i] &= 0xFFF;
      if (d[i] >= 2048) d[i] -= 4096;
    }
    snap = snap || std::abs(d[i]) > (i < 3 ? 4096 : 512);
  }
  if (snap) return b;
  Eye e;
  for (int i = 0; i < 5; ++i) e.v[i] = a.v[i] + int((int64_t(d[i]) * alpha + 0x8000) >> 16);
  return e;
}

bool near(const Eye& x, const Eye& y) {
  for (int i = 0; i < 5; ++i)
    if (std::abs(x.v[i] - y.v[i]) > 1) return false;
  return true;
}

std::string text(const Eye& e) {
  char b[96];
  std::snprintf(b, sizeof b, "%d %d %d p %d y %d", e.v[0], e.v[1], e.v[2], e.v[3], e.v[4]);
  return b;
}

// Every extra camera against its own phase, and every count against what
// the plans asked for.
void expect_passes_follow_their_phases(const PassRun& r, const std::string& output) {
  EXPECT_EQ(r.tried, r.planned) << "every planned picture was tried\n" << output;
  EXPECT_EQ(r.refused, 0) << output;
  EXPECT_EQ(r.unpaired, 0) << "a drawn pass without its view line\n" << output;
  EXPECT_EQ(r.stray_views, 0) << "a view line no pass accounts for\n" << output;
  for (const PassRun::Pass& p : r.drawn) {
    const Eye want = interpolated(p.before, p.after, p.alpha);
    EXPECT_TRUE(near(p.eye, want)) << "frame " << p.frame << " alpha " << p.alpha << ": camera " << text(p.eye)
                                   << ", between " << text(p.before) << " and " << text(p.after) << " it is "
                                   << text(want);
  }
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
  // renderer's planner sheds what its budget cannot hold) and where each
  // falls on when it is shown (on a busy machine all of them late in their
  // frame). What a run planned it drew, and each picture's camera is the
  // one of its own phase between the two real cameras.
  const PassRun a = pass_run(smooth.run.output), b = pass_run(inline_only.run.output);
  expect_passes_follow_their_phases(a, smooth.run.output);
  expect_passes_follow_their_phases(b, inline_only.run.output);
  EXPECT_GE(a.drawn.size(), 1u) << smooth.run.output;
  EXPECT_GE(b.drawn.size(), 1u) << inline_only.run.output;
  std::vector<uint32_t> phases;
  for (const PassRun* r : {&a, &b})
    for (const PassRun::Pass& p : r->drawn) phases.push_back(p.alpha);
  std::sort(phases.begin(), phases.end());
  std::printf("extra pictures: %zu and %zu; phases %u..%u\n", a.drawn.size(), b.drawn.size(),
              phases.empty() ? 0u : phases.front(), phases.empty() ? 0u : phases.back());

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
  unsigned long long planned = 0, late = 0, busy = 0, stale = 0, pending = 0, unrun = 0;
};
WorkerLine worker_line(const std::string& output) {
  WorkerLine w;
  const size_t at = output.find("KX workers: ");
  double draw_ms = 0, capture_ms = 0;
  if (at != std::string::npos)
    w.found = std::sscanf(output.c_str() + at,
                          "KX workers: submitted=%llu admitted=%llu dropped=%llu failures=%llu executed=%llu "
                          "draw_ms=%lf capture_ms=%lf planned=%llu late=%llu busy=%llu stale=%llu pending=%llu "
                          "unrun=%llu",
                          &w.submitted, &w.admitted, &w.dropped, &w.failures, &w.executed, &draw_ms, &capture_ms,
                          &w.planned, &w.late, &w.busy, &w.stale, &w.pending, &w.unrun) == 13;
  return w;
}

// What the workers did with the extra pictures their reservations planned:
// each was shown, or dropped because its output had begun before it was
// drawn (a busy machine draws late), no worker was free or the pacing
// started over, or was still out at the end; none failed or went missing,
// and some were shown.
void expect_workers_account_for_their_plans(const WorkerLine& w, const std::string& output) {
  ASSERT_TRUE(w.found) << output;
  // Every paired game frame reserves its outputs, whatever the pace: 300
  // vblanks are about 140 of them.
  EXPECT_GE(w.planned, 40u) << output;
  EXPECT_EQ(w.failures, 0u) << output;
  // Each submitted job ran, or came back unrun because its time was over
  // first (a late one), or was still out at the end.
  EXPECT_EQ(w.executed + w.unrun + w.pending, w.submitted) << output;
  EXPECT_LE(w.unrun, w.late) << output;
  EXPECT_EQ(w.admitted + w.late + w.busy + w.stale + w.pending, w.planned) << output;
  EXPECT_EQ(w.dropped, w.late + w.busy + w.stale) << output;
  EXPECT_GE(w.admitted, 1u) << output;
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
  expect_workers_account_for_their_plans(worker_line(r.run.output), r.run.output);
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
  expect_workers_account_for_their_plans(worker_line(r.run.output), r.run.output);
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
  // Both runs draw their extra pictures half-way, whenever each is shown:
  // the same frame's picture is then the same in both.
  std::vector<std::string> all = {"KELVANE_EXIT_AFTER_FRAMES=400", "PSX_RENDER_PASS_PHASE=32768",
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
// picture, pixel for pixel. The runs pace apart, so both draw at one fixed
// phase: every worker picture is then one of the inline run's (the race
// moves every frame, so equal pictures are of the same frame).
TEST(KxFrameRateRun, AWorkersExtraFrameIsThePictureTheInlinePassDraws) {
  const Dumped in = race_dumped("kx_rate_images_inline", {"KX_DRAW_WORKERS=0"}, nullptr);
  const Dumped on = race_dumped("kx_rate_images_workers", {}, kThreads);
  ASSERT_EQ(in.run.exit_code, 0) << in.run.output;
  ASSERT_EQ(on.run.exit_code, 0) << on.run.output;
  const WorkerLine w = worker_line(on.run.output);
  expect_workers_account_for_their_plans(w, on.run.output);
  EXPECT_FALSE(has(in.run.output, "KX workers:")) << in.run.output;
  // The inline run draws one picture a paired frame, whatever its budget.
  ASSERT_GE(in.images.size(), 20u) << in.run.output;
  ASSERT_GE(on.images.size(), 1u) << on.run.output;
  EXPECT_LE(on.images.size(), w.admitted) << "only admitted pictures are shown";

  std::set<std::string> inline_pixels;
  for (const auto& [n, p] : in.images) {
    ASSERT_GT(p.w, 0) << n;
    EXPECT_NE(n.find("_a32768"), std::string::npos) << n;
    inline_pixels.insert(std::string(p.px.begin(), p.px.end()));
  }
  EXPECT_GE(inline_pixels.size(), in.images.size() * 9 / 10) << "the race moves: its pictures differ";
  for (const auto& [n, p] : on.images) {
    EXPECT_NE(n.find("_a32768"), std::string::npos) << n;
    EXPECT_TRUE(inline_pixels.count(std::string(p.px.begin(), p.px.end())))
        << n << " is none of the " << in.images.size() << " inline pictures";
  }
}
