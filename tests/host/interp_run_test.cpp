// Frame interpolation in the running program, under a virtual X display:
// the orbit scene (a new guest frame every second vblank) with
// frame_interpolation at 120 presents per second. With the render and
// present threads every in-between present is queued with its deadline, two
// per vblank, and the present trace shows them at least 1/120 s apart; without
// the threads the main thread presents them itself and the run keeps the
// guest's rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

const char* kEnabled =
    "kelvane: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s";

std::string orbit_disc() { return std::string(KELVANE_ORBIT_DISC_DIR) + "/orbit.cue"; }

HostRun run_orbit(const char* name, const char* settings, int frames, fs::path* trace,
                  const std::vector<std::string>& extra_env = {}) {
  const fs::path dir = host_test_scratch(name);
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << settings;
  *trace = dir / "trace.csv";
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""),
                                  "SDL_VIDEODRIVER=x11",
                                  "SDL_AUDIODRIVER=dummy",
                                  "ASAN_OPTIONS=detect_leaks=0",
                                  "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames),
                                  "PSX_PRESENT_TRACE=" + trace->string(),
                                  "PSX_GL_INTERP_DIAG=1"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return host_run_program({"--no-launcher", "--disc", orbit_disc(), "--memcard-dir", (dir / "cards").string()}, dir,
                          env, false);
}

struct TraceRow {
  uint64_t time_ns, epoch, deadline_ns, expires_ns;
};

std::vector<TraceRow> read_trace(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);  // the header
  std::vector<TraceRow> rows;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string f[7];
    for (std::string& x : f) std::getline(s, x, ',');
    rows.push_back({std::stoull(f[0]), std::stoull(f[1]), std::stoull(f[5]), std::stoull(f[6])});
  }
  return rows;
}

// The presenter's own count (its first cadence line) and the run's own
// frame rate ("frames: N, R"): a loaded machine makes fewer frames a
// second, so figures are asked against the run's rate, not wall clock.
struct Cadence {
  bool found = false;
  double captures = 0, presents = 0, frame_rate = 0;
};

Cadence cadence_of(const std::string& out, int frames) {
  Cadence c;
  const size_t cad = out.find("kelvane: GL temporal-blend cadence: ");
  const std::string tag = "frames: " + std::to_string(frames) + ", ";
  const size_t fr = out.find(tag);
  if (cad == std::string::npos || fr == std::string::npos) return c;
  if (std::sscanf(out.c_str() + cad, "kelvane: GL temporal-blend cadence: %lf captures/s, %lf presents/s", &c.captures,
                  &c.presents) != 2)
    return c;
  c.frame_rate = std::stod(out.substr(fr + tag.size()));
  c.found = true;
  return c;
}

TEST(HostInterpRun, ThreadsQueueTwoTimedPresentsPerVblank) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  fs::path trace;
  HostRun r = run_orbit("interp_run_threads",
                        "[video]\nframe_interpolation = true\nframe_interpolation_fps = 120\nrender_thread = true\n"
                        "present_thread = true\n",
                        360, &trace);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(kEnabled), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("kelvane: render thread on"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("kelvane: present thread on (5 slots"), std::string::npos) << r.output;
  // Two presents queued per captured frame (a loaded machine skips late
  // ones, but in-between presents remain); each frame is captured once.
  const Cadence c = cadence_of(r.output, 360);
  ASSERT_TRUE(c.found) << r.output;
  EXPECT_GT(c.captures, 0.75 * c.frame_rate) << r.output;
  EXPECT_GT(c.presents, 1.1 * c.captures) << r.output;
  EXPECT_LE(c.presents, 2.05 * c.captures) << r.output;
  // What the present thread showed: timed presents, deadlines 1/120 s
  // apart (closer only where the schedule started over).
  const std::vector<TraceRow> rows = read_trace(trace);
  const double step_ns = 1e9 / 120.0;
  size_t timed = 0, too_close = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (!rows[i].epoch) continue;
    ++timed;
    EXPECT_LT(rows[i].deadline_ns, rows[i].expires_ns);
    if (rows[i - 1].epoch == rows[i].epoch && double(rows[i].deadline_ns - rows[i - 1].deadline_ns) < 0.9 * step_ns)
      ++too_close;
  }
  EXPECT_GT(timed, size_t(60));
  EXPECT_LT(too_close, timed / 20);
}

// The flip-aware source, as a plugin asks for it: orbit flips every second
// vblank, so one capture per flip (half the run's frames), and the presents
// of both vblanks walk from the previous capture to the newest (four each
// at 120 from 60; a loaded machine drops late ones whole).
TEST(HostInterpRun, TheFlipAwareSourceCapturesEachFlipAndPresentsFourTimes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // With the render and present threads, and on the main thread alone.
  const char* kThreads = "render_thread = true\npresent_thread = true\n";
  for (const char* threads : {kThreads, ""}) {
    SCOPED_TRACE(*threads ? "threads" : "main thread");
    fs::path trace;
    const std::string settings =
        std::string("[video]\nframe_interpolation = true\nframe_interpolation_fps = 120\n") + threads;
    HostRun r = run_orbit(*threads ? "interp_run_flip_threads" : "interp_run_flip_direct", settings.c_str(), 360,
                          &trace, {"PSX_INTERP_SOURCE=flip"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(kEnabled), std::string::npos) << r.output;
    const Cadence c = cadence_of(r.output, 360);
    ASSERT_TRUE(c.found) << r.output;
    // Half the frames: the two rates are taken over windows of their own,
    // which a loaded machine's changing pace sets apart (0.66 seen at a
    // load of three times the cores); a capture every vblank would be 1.
    EXPECT_GT(c.captures, 0.35 * c.frame_rate) << r.output;
    EXPECT_LT(c.captures, 0.75 * c.frame_rate) << r.output;
    EXPECT_GT(c.presents, 2.2 * c.captures) << r.output;
    EXPECT_LE(c.presents, 4.1 * c.captures) << r.output;
  }
}

TEST(HostInterpRun, WithoutThreadsTheMainThreadPresentsAtTheGuestRate) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  fs::path trace;
  HostRun r = run_orbit("interp_run_direct", "[video]\nframe_interpolation = true\nframe_interpolation_fps = 120\n",
                        120, &trace);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(kEnabled), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("render thread on"), std::string::npos) << r.output;
  // The interval presenter paces: the run does not race ahead of 60 Hz.
  const size_t at = r.output.find("frames: 120, ");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_LT(std::stod(r.output.substr(at + 13)), 63.0) << r.output;
}

}  // namespace
