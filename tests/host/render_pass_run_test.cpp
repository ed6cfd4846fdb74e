// Render passes in the running program, under a virtual X display: our
// developer samples (plugins/dev) re-run orbit's frame routine at each
// planned phase from their vblank calls, and interpolation in hold mode
// shows the pass images between two real frames. Directly on the main
// thread with restore verification, every pass proves it left RAM, the
// scratchpad, both VRAM copies, depth and stencil as they were, and the
// dumped images show the mesh between two real frames; with the render and
// present threads the present trace shows a pass image after each real one.
// Callbacks that run away or read the CD-ROM (kelvane_fixture's) are rolled
// back, and eight faults switch passes off while the guest runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

std::string orbit_dir() { return KELVANE_ORBIT_DISC_DIR; }
std::string dctx_dir() { return KELVANE_DCTX_DISC_DIR; }
std::string seams_dir() { return KELVANE_SEAMS_DISC_DIR; }

// A plugin to switch on: a feature of one of our bundled developer packages
// (the program itself runs), or one of kelvane_fixture's plugins (which
// only tests want) in an installed package of its own.
struct Plugin {
  const char* package;  // null: a fixture plugin
  const char* id;       // the feature, or the fixture plugin's id
};
constexpr Plugin dev(const char* package, const char* feature) { return Plugin{package, feature}; }
constexpr Plugin fixture(const char* id) { return Plugin{nullptr, id}; }

void write_package(const fs::path& dir, const Plugin& p) {
  const fs::path mods = dir / "config" / "mods";
  if (p.package) {
    host_write_file(mods / "state.toml", std::string("format_version = 2\n[[feature]]\npackage_id = \"") + p.package +
                                             "\"\nid = \"" + p.id + "\"\nenabled = true\n");
    return;
  }
  host_write_file(mods / "installed/fixture/1.0.0/manifest.toml",
                  std::string("format_version = 10\nid = \"fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n"
                              "[[target]]\ngame_id = \"*\"\n"
                              "[[feature]]\nid = \"passes\"\nname = \"Passes\"\ndefault_enabled = true\n"
                              "[[plugin]]\nfeature = \"passes\"\nid = \"") +
                      p.id + "\"\n");
  host_write_file(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"fixture\"\nenabled = true\n");
}

const char* program(const Plugin& p) { return p.package ? KELVANE_BIN : KELVANE_FIXTURE_BIN; }

// The disc of one of our scenes with its game.toml (the game id the
// packages target, the routines' labels).
std::vector<std::string> disc_args(const std::string& dir, const char* image) {
  return {"--game", dir + "/game.toml", "--disc", dir + "/" + image};
}
std::vector<std::string> orbit_args() { return disc_args(orbit_dir(), "orbit.cue"); }

std::vector<std::string> window_env(const fs::path& dir, std::vector<std::string> more) {
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_VIDEODRIVER=x11",
                                  "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                  "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

long long number(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

std::string text(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 4;
  return json.substr(from, json.find('"', from) - from);
}

struct Served {
  fs::path dir;
  int port = 0;
  std::string token;
  std::shared_ptr<HostRunning> run;
  std::string ask(const std::string& cmd, const std::string& keys = "") {
    return host_debug_request(port, "{\"cmd\":\"" + cmd + "\",\"id\":1,\"token\":\"" + token + "\"" + keys + "}\n");
  }
  // The statistics once `key` reached `at_least` (within `seconds`).
  std::string stats_when(const std::string& key, long long at_least, int seconds = 60) {
    std::string s;
    for (int i = 0; i < seconds * 10; ++i) {
      s = ask("render_pass_stats");
      if (number(s, key) >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return s;
  }
};

Served serve(const char* name, const Plugin& plugin, const std::string& settings, std::vector<std::string> env,
             const std::vector<std::string>& disc = orbit_args()) {
  Served s;
  s.dir = host_test_scratch(name);
  write_package(s.dir, plugin);
  host_write_file(s.dir / "config" / "settings.toml", settings);
  s.port = plat_tcp_free_loopback_port();
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=1000000");
  std::vector<std::string> args = {"--no-launcher", "--debug-port", std::to_string(s.port), "--memcard-dir",
                                   (s.dir / "cards").string()};
  args.insert(args.end(), disc.begin(), disc.end());
  s.run = host_start_program_at(program(plugin), args, s.dir, window_env(s.dir, env), false);
  s.token = host_debug_token(s.dir / "runtime" / "kelvane" / ("debug-" + std::to_string(s.port) + ".token"), 120000);
  return s;
}

// The dumped images of one generation, by frame index.
std::map<int, fs::path> generation_images(const fs::path& dir, const std::string& gen) {
  std::map<int, fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("g" + gen + "_", 0) == 0) out[std::stoi(n.substr(gen.size() + 2, 2))] = e.path();
  }
  return out;
}

size_t differing_pixels(const HostPicture& a, const HostPicture& b) {
  if (a.w != b.w || a.h != b.h) return size_t(-1);
  size_t n = 0;
  for (size_t i = 0; i + 2 < a.px.size(); i += 3)
    n += a.px[i] != b.px[i] || a.px[i + 1] != b.px[i + 1] || a.px[i + 2] != b.px[i + 2];
  return n;
}

TEST(HostRenderPassRun, DirectPassesVerifyTheirRestoreAndDumpTheInBetweenMesh) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("render_pass_direct", dev("dev.render-passes", "in-between"), "[video]\n", {"PSX_RENDER_PASS_VERIFY=1"});
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
  const std::string before = s.stats_when("passes", 20);
  const std::string dump = s.ask("render_pass_dump", ",\"path\":\"passes\",\"count\":2");
  ASSERT_TRUE(has(dump, "\"ok\":true")) << dump;
  const fs::path folder = text(dump, "path");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string stats = s.stats_when("passes", number(before, "passes") + 20);
  const HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_GT(number(stats, "passes"), 20) << stats << r.output;
  EXPECT_EQ(number(stats, "verify_checks"), number(stats, "passes") + number(stats, "aborted")) << stats;
  EXPECT_EQ(number(stats, "verify_mismatch"), 0) << stats;
  EXPECT_EQ(number(stats, "vram_leaks"), 0) << stats;
  EXPECT_EQ(number(stats, "aborted"), 0) << stats;
  EXPECT_GT(number(stats, "pass_presents"), 10) << stats;
  EXPECT_EQ(number(stats, "status"), 0) << stats;
  EXPECT_TRUE(has(stats, "\"queued\":{\"active\":0")) << "verification keeps passes on the main thread: " << stats;
  EXPECT_FALSE(has(r.output, "RENDER PASS VERIFY mismatch")) << r.output;
  // Two generations, each the real frame (image 0) and its passes.
  std::vector<std::string> gens;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 5 && n.substr(4, 3) == "_00") gens.push_back(n.substr(1, 3));
  }
  std::sort(gens.begin(), gens.end());
  ASSERT_EQ(gens.size(), 2u) << folder;
  const auto first = generation_images(folder, gens[0]), second = generation_images(folder, gens[1]);
  ASSERT_GE(first.size(), 2u);
  const HostPicture real = host_load_png(first.at(0)), next = host_load_png(second.at(0));
  const HostPicture between = host_load_png(first.at(1));
  ASSERT_EQ(between.w, 320 * (real.w / 320));
  // The pass image is neither real frame: the mesh has turned part of the
  // way, and the parts that move in whole phases only (the HUD) stay.
  EXPECT_GT(differing_pixels(between, real), 200u);
  EXPECT_GT(differing_pixels(between, next), 200u);
  EXPECT_LT(differing_pixels(between, real), size_t(real.w) * size_t(real.h) / 4);
  const std::string name = first.at(1).filename().string();
  const int alpha = std::stoi(name.substr(name.find("_a") + 2, 5));
  EXPECT_GT(alpha, 0);
  EXPECT_LT(alpha, 65536);
}

// The pass re-runs orbit_frame at the newest phase: without replay it draws
// the real frame again; with projection replay at 0.5 its mesh lies
// between the last two frames, and so does the mesh of a pass whose view
// motion blending wrote halfway back; the transaction still proves the
// game's memory untouched.
TEST(HostRenderPassRun, ProjectionReplayAndMotionBlendingMoveTheRerunMeshBetweenTheLastTwoFrames) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    Plugin plugin;
    const char* line;  // what the sample says once; null: nothing
    bool moves;        // the pass image is not the real frame
  };
  for (const Case c : {Case{"render_pass_replay", dev("dev.render-passes", "replay"), "dev: projection replayed", true},
                       Case{"render_pass_motion", dev("dev.render-passes", "motion"), "dev: motion blended", true},
                       Case{"render_pass_rerun", fixture("fixture.orbit-rerun"), nullptr, false}}) {
    SCOPED_TRACE(c.name);
    Served s = serve(c.name, c.plugin, "[video]\n", {"PSX_RENDER_PASS_VERIFY=1"});
    ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
    s.stats_when("passes", 20);
    const std::string dump = s.ask("render_pass_dump", ",\"path\":\"replay\",\"count\":2");
    ASSERT_TRUE(has(dump, "\"ok\":true")) << dump;
    const fs::path folder = text(dump, "path");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string stats = s.stats_when("passes", 40);
    const HostRun r = host_wait_program(s.run, SIGTERM);
    if (c.line) EXPECT_TRUE(has(r.output, c.line)) << r.output;
    if (std::string(c.name) != "render_pass_replay")
      EXPECT_FALSE(has(r.output, "projection replayed")) << "only the replay sample replays: " << r.output;
    if (std::string(c.name) == "render_pass_motion") {
      // orbit's view paired with the previous frame's: the spin's sine the
      // pass drew with lies halfway between the two frames'.
      const size_t at = r.output.find("dev: motion blended r13 older=");
      ASSERT_NE(at, std::string::npos) << r.output;
      int older = 0, newer = 0, written = 0;
      ASSERT_EQ(std::sscanf(r.output.c_str() + at, "dev: motion blended r13 older=%d newer=%d written=%d", &older,
                            &newer, &written),
                3);
      EXPECT_NE(older, newer);
      EXPECT_LE(std::abs(2 * written - (older + newer)), 2) << older << " " << newer << " " << written;
    }
    EXPECT_EQ(number(stats, "verify_mismatch"), 0) << stats;
    EXPECT_EQ(number(stats, "aborted"), 0) << stats;
    std::vector<std::string> gens;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.size() > 5 && n.substr(4, 3) == "_00") gens.push_back(n.substr(1, 3));
    }
    ASSERT_FALSE(gens.empty()) << folder;
    const auto images = generation_images(folder, gens[0]);
    ASSERT_GE(images.size(), 2u);
    const HostPicture real = host_load_png(images.at(0)), pass = host_load_png(images.at(1));
    if (c.moves) {
      EXPECT_GT(differing_pixels(pass, real), 200u);
      EXPECT_LT(differing_pixels(pass, real), size_t(real.w) * size_t(real.h) / 4);
    } else {
      EXPECT_EQ(differing_pixels(pass, real), 0u);
    }
  }
}

// The dctx_scene disc's drawing pass (GTE projection, DMA6 and DMA2, the
// BIOS's memcpy, memset and rand) run twice per pass in isolated spans,
// with a public store over a word the first span wrote between them: after
// every span the game's RAM, scratchpad and GTE block are as before, the
// isolated view holds the spans' writes, the public store wins and counts
// as a conflict, and the spans' I/O writes (GPU ports, DMA registers) are
// counted. The projection history and the motion set run on the same
// frames. On a busy machine the passes come slowly, so the wait is long.
TEST(HostRenderPassDctx, IsolatedSpansOfTheSceneLeaveTheGamesMemoryAndReportConflictsAndIo) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("render_pass_dctx", dev("dev.render-passes", "dctx-isolated"), "[video]\n",
                   {"PSX_RENDER_PASS_VERIFY=1"}, disc_args(dctx_dir(), "dctx_scene.cue"));
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
  // The sample reports at its tenth pass.
  const std::string stats = s.stats_when("passes", 12, 400);
  const HostRun r = host_wait_program(s.run, SIGTERM);
  const size_t at = r.output.find("dev: dctx isolation ");
  ASSERT_NE(at, std::string::npos) << stats << r.output;
  int passes = 0, spans = 0, same = 0, moved = 0, read = 0, refused = 0;
  unsigned long long conflicts = 0, written = 0, mmio = 0, gpu = 0, dma = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at,
                        "dev: dctx isolation passes=%d spans=%d public_same=%d private_moved=%d public_read=%d "
                        "refused=%d conflicts=%llu written=%llu mmio_writes=%llu gpu_writes=%llu dma_writes=%llu",
                        &passes, &spans, &same, &moved, &read, &refused, &conflicts, &written, &mmio, &gpu, &dma),
            11)
      << r.output;
  EXPECT_EQ(passes, 10);
  EXPECT_EQ(spans, 20);
  EXPECT_EQ(same, passes) << "a span changed the game's memory";
  EXPECT_EQ(moved, passes) << "the isolated view lost the spans' writes";
  EXPECT_EQ(read, passes) << "the public store did not win" << r.output;
  EXPECT_EQ(refused, 0);
  // The spans redraw the frame the game drew, so what they change is the
  // random number (a new one each call) and their stack; each pass loses
  // the random number's changed bytes to the game's store.
  EXPECT_GE(conflicts, 1ull * passes);
  EXPECT_GT(written, conflicts);
  // Per span: GP1 and GP0 once each, DMA6 and DMA2 set up (DPCR, three registers each).
  EXPECT_GE(gpu, 4ull * passes);
  EXPECT_GE(dma, 14ull * passes);
  EXPECT_GE(mmio, gpu + dma);
  EXPECT_EQ(number(stats, "verify_mismatch"), 0) << stats;
  EXPECT_EQ(number(stats, "aborted"), 0) << stats;
  EXPECT_FALSE(has(r.output, "RENDER PASS VERIFY mismatch")) << r.output;

  // The scene's three RTPT a frame, each paired with the previous frame's;
  // the scene stands still, so nothing moved and no replay blended. The
  // frame number's motion pairs the last two frames.
  const size_t pat = r.output.find("dev: dctx projection ");
  ASSERT_NE(pat, std::string::npos) << r.output;
  unsigned captured = 0, paired = 0, moving = 0, unmatched = 0, rejected = 0, replayed = 0;
  int older = 0, newer = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + pat,
                        "dev: dctx projection captured=%u paired=%u moving=%u unmatched=%u rejected=%u "
                        "replayed=%u motion older=%d newer=%d",
                        &captured, &paired, &moving, &unmatched, &rejected, &replayed, &older, &newer),
            8)
      << r.output;
  EXPECT_GE(captured, 3u * unsigned(passes));
  EXPECT_GE(paired, 3u * unsigned(passes - 1));
  EXPECT_EQ(moving, 0u);
  EXPECT_EQ(rejected, 0u);
  EXPECT_EQ(replayed, 0u);
  EXPECT_GT(older, 0);
  EXPECT_EQ(newer, older + 1);
}

// Each pass's re-run in an isolated span: the game's memory and the GTE
// registers are as before every span, the span's writes and its GPU port
// writes are counted, and the passes themselves still verify.
TEST(HostRenderPassRun, IsolatedRerunsLeaveTheGamesMemoryAsItWas) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("render_pass_isolated", dev("dev.render-passes", "isolated"), "[video]\n", {"PSX_RENDER_PASS_VERIFY=1"});
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
  const std::string stats = s.stats_when("passes", 25);
  const HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_TRUE(has(r.output, "dev: isolation spans=10 unchanged=10 ")) << r.output;
  const size_t at = r.output.find("written=");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_GT(std::atoll(r.output.c_str() + at + 8), 0);
  const size_t gpu = r.output.find("gpu_writes=");
  ASSERT_NE(gpu, std::string::npos);
  EXPECT_GT(std::atoll(r.output.c_str() + gpu + 11), 0);
  EXPECT_EQ(number(stats, "verify_mismatch"), 0) << stats;
  EXPECT_EQ(number(stats, "aborted"), 0) << stats;
}

TEST(HostRenderPassRun, WithTheThreadsTheTraceShowsAPassImageAfterEachRealFrame) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const fs::path dir = host_test_scratch("render_pass_threads");
  write_package(dir, dev("dev.render-passes", "in-between"));
  host_write_file(dir / "config" / "settings.toml", "[video]\nrender_thread = true\npresent_thread = true\n");
  const fs::path trace = dir / "trace.csv";
  // A loaded machine drops late presents, at times nearly all of them: the
  // pattern must show, how often depends on the machine's load, so a run
  // that shows none is followed by another (at most four).
  size_t between = 0, traced = 0;
  for (int run = 0; run < 4 && between == 0; ++run) {
    std::vector<std::string> args = {"--no-launcher", "--memcard-dir", (dir / "cards").string()};
    for (const std::string& a : orbit_args()) args.push_back(a);
    const HostRun r = host_run_program_at(
        KELVANE_BIN, args, dir,
        window_env(dir, {"KELVANE_EXIT_AFTER_FRAMES=240", "PSX_PRESENT_TRACE=" + trace.string()}), false);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "kelvane: render thread on")) << r.output;
    EXPECT_TRUE(has(r.output, "hold, in-between frames from render passes")) << r.output;
    // Rows: time, epoch, generation, index, alpha_q16, ...
    std::ifstream in(trace);
    std::string line;
    std::getline(in, line);
    struct Row {
      unsigned long long gen;
      unsigned index, alpha;
    };
    std::vector<Row> rows;
    while (std::getline(in, line)) {
      std::stringstream f(line);
      std::string c[5];
      for (std::string& x : c) std::getline(f, x, ',');
      if (std::stoull(c[2])) rows.push_back({std::stoull(c[2]), unsigned(std::stoul(c[3])), unsigned(std::stoul(c[4]))});
    }
    traced = rows.size();
    for (size_t i = 1; i + 1 < rows.size(); ++i)
      if (rows[i].index == 1 && rows[i].alpha == 32768 && rows[i - 1].gen == rows[i].gen && rows[i - 1].index == 0 &&
          rows[i + 1].gen > rows[i].gen && rows[i + 1].index == 0)
        ++between;
  }
  EXPECT_GE(between, 1u) << traced << " traced pass presents in the last run";
}
TEST(HostRenderPassRun, RunawayAndDeviceReadingCallbacksRollBackThenPassesSwitchOff) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  for (const auto& [plugin, line] :
       {std::pair{"fixture.orbit-passes-stuck", "kelvane: render pass watchdog pc=0x"},
        std::pair{"fixture.orbit-passes-cd", "kelvane: render pass device read=0x1F801802"}}) {
    SCOPED_TRACE(plugin);
    const fs::path dir = host_test_scratch(plugin);
    write_package(dir, fixture(plugin));
    host_write_file(dir / "config" / "settings.toml", "[video]\n");
    std::vector<std::string> args = {"--no-launcher", "--memcard-dir", (dir / "cards").string()};
    for (const std::string& a : orbit_args()) args.push_back(a);
    const HostRun r = host_run_program_at(
        KELVANE_FIXTURE_BIN, args, dir,
        window_env(dir, {"KELVANE_EXIT_AFTER_FRAMES=120", "PSX_RENDER_PASS_WATCHDOG=200000"}), false);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "kelvane: render pass watchdog lowered to 200000 guest cycles")) << r.output;
    EXPECT_TRUE(has(r.output, line)) << r.output;
    EXPECT_TRUE(has(r.output, "kelvane: render pass rolled back (")) << r.output;
    EXPECT_TRUE(has(r.output, "kelvane: render passes disabled for this session after 8 faults")) << r.output;
    // The guest ran on to the end of the run.
    EXPECT_TRUE(has(r.output, "frames: 120, ")) << r.output;
  }
}

}  // namespace

// Asynchronous passes with the render and present threads: kelvane_fixture
// reserves each orbit frame's outputs and admits a replay per output; the
// render thread snapshots the frame at the reservation, replays each pass
// on that snapshot and queues its image as a timed present, which the
// present trace shows as image 1 of an asynchronous generation at its key.
TEST(HostRenderPassRun, AsyncPassesAreReplayedOnTheirFramesSnapshotAndPresentedAtTheirTimes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("render_pass_async", fixture("fixture.orbit-async"), "[video]\nrender_thread = true\npresent_thread = true\n",
                   {"PSX_PRESENT_TRACE=trace.csv"});
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
  std::string stats;
  for (int i = 0; i < 600; ++i) {
    stats = s.ask("render_pass_stats");
    if (number(stats, "presented_to_queue") >= 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const HostRun r = host_wait_program(s.run, SIGTERM);
  ASSERT_TRUE(has(stats, "\"async\":{")) << stats;
  EXPECT_GE(number(stats, "presented_to_queue"), 20) << stats << r.output;
  EXPECT_GE(number(stats, "admitted"), number(stats, "replay_count")) << stats;
  EXPECT_EQ(number(stats, "replay_refused"), 0) << stats;
  EXPECT_EQ(number(stats, "checkpoint_refused"), 0) << stats;
  EXPECT_EQ(number(stats, "capture"), 0) << stats;
  EXPECT_EQ(number(stats, "resource"), 0) << stats;
  EXPECT_EQ(number(stats, "unsupported"), 0) << stats;
  EXPECT_EQ(number(stats, "submitted"), number(stats, "admitted")) << stats;
  EXPECT_FALSE(has(r.output, "changed the GPU core's VRAM")) << r.output;
  EXPECT_FALSE(has(r.output, "changed the render side's VRAM")) << r.output;
  EXPECT_TRUE(has(r.output, "the render side's VRAM was as before around 10 frames of replays")) << r.output;
  // Rows: time, epoch, generation, index, alpha_q16, ...; replayed images
  // are image 1 of their generation with a key strictly between frames.
  std::ifstream in(s.dir / "trace.csv");
  ASSERT_TRUE(in.good()) << s.dir;
  std::string line;
  std::getline(in, line);
  size_t replayed = 0;
  while (std::getline(in, line)) {
    std::stringstream f(line);
    std::string c[5];
    for (std::string& x : c) std::getline(f, x, ',');
    if (c[4].empty()) continue;
    const unsigned long alpha = std::stoul(c[4]);
    if (std::stoull(c[2]) && c[3] == "1" && alpha > 0 && alpha < 65536) ++replayed;
  }
  EXPECT_GE(replayed, 10u) << stats;
}

// The same at 16:9 with the native-wide surface: the capture keeps the
// frame's rows of the wide surface and each replay draws on them.
TEST(HostRenderPassRun, AsyncPassesOfANativeWideFrameAreReplayedOnItsWideRows) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("render_pass_async_wide", fixture("fixture.orbit-async"),
                   "[video]\nrender_thread = true\npresent_thread = true\naspect_ratio = \"16:9\"\n",
                   {"PSX_WS_FORCE_2D=1"});
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
  std::string stats;
  for (int i = 0; i < 600; ++i) {
    stats = s.ask("render_pass_stats");
    if (number(stats, "presented_to_queue") >= 10) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_GE(number(stats, "presented_to_queue"), 10) << stats << r.output;
  EXPECT_EQ(number(stats, "resource_wide"), 0) << stats;
  EXPECT_EQ(number(stats, "resource"), 0) << stats;
}

// Two ways a replay is kept from the screen: a copy from outside the pass
// rectangle (it would read the live frame instead of the captured one) runs
// to its end but is counted unsupported; a scene change between reserving
// and admitting makes every reserved output stale, so nothing is recorded.
TEST(HostRenderPassRun, UnsupportedAndInvalidatedAsyncPassesAreNeverPresented) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* plugin;
    const char* counter;
    bool recorded;  // the replays reach the render thread
  };
  for (const Case c : {Case{"fixture.orbit-async-copy", "unsupported", true},
                       Case{"fixture.orbit-async-invalidate", "stale", false}}) {
    SCOPED_TRACE(c.plugin);
    Served s = serve(c.plugin + 8, fixture(c.plugin), "[video]\nrender_thread = true\npresent_thread = true\n", {});
    ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
    std::string stats;
    for (int i = 0; i < 600; ++i) {
      stats = s.ask("render_pass_stats");
      if (number(stats, c.counter) >= 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const HostRun r = host_wait_program(s.run, SIGTERM);
    EXPECT_GE(number(stats, c.counter), 10) << stats << r.output;
    if (c.recorded)
      EXPECT_GE(number(stats, "admitted"), 10) << stats;
    else
      EXPECT_EQ(number(stats, "submitted"), 0) << stats;
    EXPECT_EQ(number(stats, "present_calls"), 0) << stats;
    EXPECT_EQ(number(stats, "presented_to_queue"), 0) << stats;
  }
}

// A replay long enough to outlast its output (hundreds of fills at a high
// internal resolution): the render thread stops it at the next poll past
// its deadline and counts it expired. With fast expiry off a pass expires
// only at its begin (counted late there when the render thread is behind):
// one that began runs to its end, and its present comes too late to show.
TEST(HostRenderPassRun, AReplayPastItsDeadlineExpiresAtThePollUnlessFastExpiryIsOff) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    const char* env;
    bool expires;
  };
  for (const Case c : {Case{"render_pass_async_expire", "PSX_GL_ASYNC_EXPIRE_FAST=1", true},
                       Case{"render_pass_async_no_expire", "PSX_GL_ASYNC_EXPIRE_FAST=0", false}}) {
    SCOPED_TRACE(c.env);
    Served s = serve(c.name, fixture("fixture.orbit-async-long"),
                     "[video]\nrender_thread = true\npresent_thread = true\ninternal_resolution = \"1080p\"\n",
                     {c.env});
    ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
    std::string stats;
    for (int i = 0; i < 600; ++i) {
      stats = s.ask("render_pass_stats");
      if (c.expires ? number(stats, "render_expired") >= 2
                    : number(stats, "replay_count") >= 2 && number(stats, "present_calls") >= 2)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const HostRun r = host_wait_program(s.run, SIGTERM);
    if (c.expires) {
      EXPECT_GE(number(stats, "render_expired"), 1) << stats << r.output;
      EXPECT_EQ(number(stats, "presented_to_queue"), 0) << stats;
    } else {
      EXPECT_EQ(number(stats, "render_expired"), 0) << stats;
      EXPECT_GE(number(stats, "replay_count") + number(stats, "render_late"), 2) << stats << r.output;
      EXPECT_EQ(number(stats, "present_expired"), number(stats, "present_calls")) << "all shown too late: " << stats;
    }
    EXPECT_FALSE(has(r.output, "changed the render side's VRAM")) << r.output;
  }
}

// The seams scene's replays draw at internal scale 2 with fine seams: on a
// busy machine the render thread is often scheduled past the few
// milliseconds between a frame and its outputs, so the tests that look at
// what the replays draw let them be that much late.
constexpr const char* kAsyncSlack = "KELVANE_TEST_ASYNC_SLACK_MS=500";

// Replays of a precise mesh with PGXP depth and fine seams: their seams are
// prepared on the seam-prep thread and taken by the replays, and with
// verification on every prepared triangle agrees bit for bit with live
// snapping; the statistics line says so. (A replay that dies part-way,
// past its deadline, may say on standard error that it consumed fewer
// triangles than were prepared: it is not shown.)
TEST(HostRenderPassRun, AsyncReplaysOfAPreciseMeshTakeSeamsPreparedAheadThatAgreeWithLiveSnapping) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("render_pass_async_seams", dev("dev.async-passes", "replay"),
                   "[video]\nrender_thread = true\npresent_thread = true\nsupersampling = 2\n"
                   "geometry_correction = true\n",
                   {"PSX_PGXP_DEPTH=1", "PSX_PGXP_SEAM=1", "PSX_SEAM_PREP_VERIFY=1", "PSX_SEAM_PREP_STATS=1",
                    kAsyncSlack},
                   disc_args(seams_dir(), "seams.cue"));
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
  std::string stats;
  for (int i = 0; i < 600; ++i) {
    stats = s.ask("render_pass_stats");
    if (number(stats, "presented_to_queue") >= 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  s.ask("render_pass_stats");  // one more line, after the last replay counted
  // The replays' triangles are told apart from the live frame's in the ring.
  const std::string replayed = s.ask("pgxp_tri_ring", ",\"pass\":2,\"count\":4");
  const std::string live = s.ask("pgxp_tri_ring", ",\"pass\":0,\"count\":4");
  const HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_GE(number(stats, "presented_to_queue"), 8) << stats << r.output;
  EXPECT_EQ(number(replayed, "count"), 4) << replayed;
  EXPECT_TRUE(has(replayed, "\"pass\":2,")) << replayed;
  EXPECT_FALSE(has(live, "\"pass\":2,")) << live;
  const size_t at = r.output.rfind("seam_prep collect=");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  auto field = [&](const std::string& k) {
    const size_t p = line.find(" " + k + "=");
    return p == std::string::npos ? -1ll : std::atoll(line.c_str() + p + k.size() + 2);
  };
  EXPECT_GE(field("used"), 3) << line;
  EXPECT_GE(field("verify_tris"), 1000) << line;
  EXPECT_EQ(field("verify_mismatch"), 0) << line;
  EXPECT_EQ(field("mismatch"), 0) << line;
  EXPECT_EQ(field("invalid"), 0) << line;
  EXPECT_FALSE(has(r.output, "changed the render side's VRAM")) << r.output;
}

// A replay of a frame's own list on the frame's own snapshot draws that
// frame again: once the seams scene stands still (after its 40 moving
// frames), a replay's dumped image equals the window's last picture (the
// display at internal scale 2 in a 640 x 480 window) pixel for pixel,
// prepared seams and all, and it is the mesh over the backdrop, not the
// backdrop alone.
TEST(HostRenderPassRun, AnAsynchronousReplayOfAFramesListDrawsThatFrameAgain) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const fs::path dir = host_test_scratch("render_pass_async_seams_dump");
  write_package(dir, dev("dev.async-passes", "replay"));
  host_write_file(dir / "config" / "settings.toml",
                  "[video]\nrender_thread = true\npresent_thread = true\nsupersampling = 2\n"
                  "geometry_correction = true\nwindow_width = 640\n");
  const int port = plat_tcp_free_loopback_port();
  std::vector<std::string> args = {"--no-launcher", "--debug-port", std::to_string(port), "--memcard-dir",
                                   (dir / "cards").string()};
  for (const std::string& a : disc_args(seams_dir(), "seams.cue")) args.push_back(a);
  // The replay is dumped a few frames past frame 60; the run ends at 360 (five
  // seconds later at the paced 60 Hz), the scene still standing.
  auto run = host_start_program_at(KELVANE_BIN, args, dir,
                                   window_env(dir, {"PSX_PGXP_DEPTH=1", "PSX_PGXP_SEAM=1", kAsyncSlack,
                                                    "KELVANE_EXIT_AFTER_FRAMES=360",
                                                    "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string()}),
                                   false);
  Served s{dir, port, host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"),
                                       120000),
           run};
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  // Past the moving frames, with replays shown.
  for (int i = 0; i < 1200 && number(s.ask("frame"), "frame") < 60; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string stats = s.stats_when("presented_to_queue", 4);
  const std::string dump = s.ask("render_pass_dump", ",\"path\":\"same\",\"count\":2");
  ASSERT_TRUE(has(dump, "\"ok\":true")) << dump;
  const fs::path folder = text(dump, "path");
  // The first image past a generation's base frame (not a temporary file
  // the dump is writing).
  fs::path image;
  for (int i = 0; i < 600 && image.empty(); ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string n = e.path().filename().string();
      if (n.size() > 7 && n[0] == 'g' && n.substr(4, 3) == "_01" && e.path().extension() == ".png") image = e.path();
    }
    if (image.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const HostRun r = host_wait_program(run, 0);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_FALSE(image.empty()) << folder << stats << r.output;
  const HostPicture replayed = host_load_png(image), frame = host_load_png(dir / "shot.png");
  ASSERT_EQ(replayed.w, 640) << image;
  ASSERT_EQ(replayed.h, 480);
  ASSERT_EQ(frame.w, 640) << r.output;
  ASSERT_EQ(frame.h, 480);
  EXPECT_EQ(differing_pixels(replayed, frame), 0u);
  size_t mesh = 0;
  for (size_t i = 0; i + 2 < replayed.px.size(); i += 3)
    mesh += replayed.px[i] != replayed.px[0] || replayed.px[i + 1] != replayed.px[1] || replayed.px[i + 2] != replayed.px[2];
  EXPECT_GT(mesh, 10000u);
}

// One event of the GPU timeline: [sequence, guest cycle, host frame, kind, a, b].
struct TimelineEvent {
  unsigned long long seq, cycle;
  unsigned frame;
  std::string kind;
  unsigned a;
};

std::vector<TimelineEvent> timeline_events(const std::string& reply) {
  std::vector<TimelineEvent> out;
  size_t at = reply.find("\"events\":[");
  if (at == std::string::npos) return out;
  at += 10;
  while ((at = reply.find('[', at)) != std::string::npos) {
    TimelineEvent e;
    char kind[32] = {};
    unsigned b = 0;
    if (std::sscanf(reply.c_str() + at, "[%llu,%llu,%u,\"%31[^\"]\",%u,%u]", &e.seq, &e.cycle, &e.frame, kind, &e.a,
                    &b) != 6)
      break;
    e.kind = kind;
    out.push_back(e);
    ++at;
  }
  return out;
}

// The timeline's events after guest cycle `after`, oldest first: windows of
// eight host frames, read back from the newest until one reaches that cycle.
std::vector<TimelineEvent> timeline_after(Served& s, unsigned long long after) {
  const std::string head = s.ask("gpu_timeline");
  const size_t f = head.find("\"frames\":[");
  if (f == std::string::npos) return {};
  unsigned oldest = 0, newest = 0;
  if (std::sscanf(head.c_str() + f, "\"frames\":[%u,%u]", &oldest, &newest) != 2) return {};
  std::map<unsigned long long, TimelineEvent> by_seq;
  for (long long to = newest; to >= static_cast<long long>(oldest); to -= 8) {
    const long long from = std::max(to - 7, static_cast<long long>(oldest));
    const auto events = timeline_events(s.ask("gpu_timeline", ",\"from\":" + std::to_string(from) +
                                                                  ",\"to\":" + std::to_string(to)));
    bool reached = false;
    for (const TimelineEvent& e : events) {
      if (e.cycle > after)
        by_seq[e.seq] = e;
      else
        reached = true;
    }
    if (reached) break;
  }
  std::vector<TimelineEvent> out;
  for (const auto& [seq, e] : by_seq) out.push_back(e);
  return out;
}

// The pairs end after 20 were published, in two ways: the plugin stops
// asking for them, or every later pair fails its restore verification (its
// right eye changes the pad port's state, which no checkpoint holds). The
// last published pair stays on screen while it is at most 24 vblanks old
// in guest time, then the normal picture returns. Counted in vblanks on
// the GPU timeline, so a slow machine shows the same count.
TEST(HostRenderPassRun, StereoPictureGivesWayToTheNormalOne24VblanksAfterTheLastPair) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* plugin;
    bool fails;
  };
  for (const Case c : {Case{"fixture.orbit-stereo-stop", false}, Case{"fixture.orbit-stereo-fail", true}}) {
    SCOPED_TRACE(c.plugin);
    Served s = serve(c.plugin + 8, fixture(c.plugin), "[video]\n",
                     c.fails ? std::vector<std::string>{"PSX_RENDER_PASS_VERIFY=1"} : std::vector<std::string>{});
    ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
    // Until 20 pairs were published and the timeline holds 40 vblanks past
    // the last one (a few minutes at most on a crawling machine).
    std::string st;
    std::vector<TimelineEvent> after;
    for (int i = 0; i < 2400; ++i) {
      st = s.ask("stereo_stats");
      if (number(st, "pairs") >= 20) {
        after = timeline_after(s, (unsigned long long)number(st, "last_guest_cycle"));
        if (std::count_if(after.begin(), after.end(), [](const TimelineEvent& e) { return e.kind == "vblank"; }) >= 40)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string presents = s.ask("gl_present_ring", ",\"n\":4096");
    const std::string final_stats = s.ask("stereo_stats");
    const HostRun r = host_wait_program(s.run, SIGTERM);
    ASSERT_EQ(number(st, "pairs"), 20) << st << r.output;
    EXPECT_EQ(number(final_stats, "last_guest_cycle"), number(st, "last_guest_cycle")) << "no pair after the 20th";
    // The vblanks up to the first normal present after the last pair.
    // (The pair's own vblank shows it at age 0; the 25th after it is the
    // first at which it is more than 24 vblanks old, give or take the few
    // cycles between a vblank and its present.)
    std::vector<unsigned> vblank_frames;
    bool normal = false;
    for (const TimelineEvent& e : after) {
      if (e.kind == "vblank") vblank_frames.push_back(e.frame);
      if (e.kind == "present" || e.kind == "present_skip") {
        normal = true;
        break;
      }
    }
    ASSERT_TRUE(normal) << "the normal picture never came back: " << final_stats;
    EXPECT_GE(vblank_frames.size(), 24u) << "the pair was shown for fewer than 23 vblanks after its own";
    EXPECT_LE(vblank_frames.size(), 25u) << "the stale pair was shown past 24 vblanks";
    // What the window showed at those vblanks: the stale pair side by side
    // at each but the last, the normal picture at the last.
    std::map<unsigned, std::string> path_at;
    ASSERT_TRUE(has(presents, "\"events\":[")) << presents;
    for (size_t at = presents.find("\"events\":[") + 10; (at = presents.find('[', at)) != std::string::npos; ++at) {
      unsigned long long seq = 0;
      unsigned frame = 0;
      char path[16] = {};
      if (std::sscanf(presents.c_str() + at, "[%llu,%u,\"%15[^\"]\"", &seq, &frame, path) == 3) path_at[frame] = path;
    }
    ASSERT_FALSE(vblank_frames.empty());
    for (size_t i = 0; i + 1 < vblank_frames.size(); ++i)
      EXPECT_EQ(path_at[vblank_frames[i]], "stereo") << "vblank " << i + 1 << " after the last pair";
    EXPECT_EQ(path_at[vblank_frames.back()], "vram") << "vblank " << vblank_frames.size() << " after the last pair";
    if (c.fails) {
      EXPECT_GE(number(final_stats, "failed"), 1) << final_stats;
      EXPECT_EQ(text(final_stats, "last_failed_reason"), "restore_verify") << final_stats;
      EXPECT_EQ(number(final_stats, "retained_pair_id"), number(final_stats, "last_pair_id")) << final_stats;
      EXPECT_TRUE(has(r.output, "kelvane: RENDER PASS VERIFY mismatch (state ")) << r.output;
      EXPECT_TRUE(has(r.output, "kelvane: pair baseline reuse disabled after a restore-verify mismatch")) << r.output;
    } else {
      EXPECT_EQ(number(final_stats, "failed"), 0) << final_stats;
    }
  }
}

// Stereo pairs of orbit from the stereo sample: the pairs are counted, each
// eye's pose culled the faces the frame culled, the frame trace holds the
// pairs with the eyes' notes and drawing times, a dump writes each eye and
// the side-by-side picture (the eyes differ by their view offsets), and the
// OpenXR commands answer from the layer that has no runtime binding.
TEST(HostRenderPassRun, StereoPairsAreCountedTracedDumpedAndTheXrLayerRefusesToEnable) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("render_pass_stereo", dev("dev.stereo", "side-by-side"), "[video]\n", {"PSX_FRAME_TRACE=1"});
  ASSERT_EQ(s.token.size(), 32u) << host_wait_program(s.run, SIGTERM).output;
  std::string st;
  for (int i = 0; i < 600 && number(st, "pairs") < 5; ++i) {
    st = s.ask("stereo_stats");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(number(st, "pairs"), 5) << st;
  EXPECT_TRUE(has(st, "\"published\":{\"valid\":1")) << st;
  EXPECT_TRUE(has(st, "\"mode\":1")) << st;
  EXPECT_GT(number(st, "presents"), 0) << "presented side by side: " << st;
  EXPECT_TRUE(has(st, "\"eye_view\":[[-48,0,0],[48,0,0]]")) << st;
  const std::string dump = s.ask("stereo_dump", ",\"path\":\"pairs\",\"count\":1");
  ASSERT_TRUE(has(dump, "\"ok\":true")) << dump;
  const fs::path folder = text(dump, "path");
  EXPECT_TRUE(has(s.ask("stereo_dump", ",\"path\":\"pairs\",\"count\":101"), "count must be 1..100"));
  EXPECT_TRUE(has(s.ask("stereo_dump", ",\"path\":\"/tmp/elsewhere\""), "\"ok\":false"));
  for (int i = 0; i < 100 && !has(s.ask("stereo_stats"), "\"captures\":[{"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  st = s.ask("stereo_stats");
  const std::string trace = s.ask("frame_trace", ",\"max\":8");
  const std::string counters = s.ask("mod_counters");
  // The XR layer: idle, enabling refused, disabling answers "not_compiled".
  const std::string idle = s.ask("openxr_stats");
  const std::string refused = s.ask("openxr_control", ",\"enable\":1");
  const std::string off = s.ask("openxr_control", ",\"enable\":0");
  const std::string views = s.ask("openxr_views");
  const std::string hands = s.ask("openxr_hands");
  const HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_TRUE(has(idle, "\"compiled\":0")) << idle;
  EXPECT_TRUE(has(refused, "OpenXR enable refused (not compiled or rendering)")) << refused;
  EXPECT_TRUE(has(off, "\"stage\":\"not_compiled\"")) << off;
  EXPECT_EQ(std::count(views.begin(), views.end(), '\n'), 4) << views;
  EXPECT_TRUE(has(hands, "\"ok\":true")) << hands;
  EXPECT_TRUE(has(trace, "\"enabled\":1")) << trace;
  EXPECT_GT(number(trace, "count"), 0) << trace;
  EXPECT_TRUE(has(trace, "orbit phase ")) << "the eyes' notes: " << trace;
  // The oldest records may be the frames shed before the first pair; one
  // record at least is a published pair with the eyes' drawing time.
  bool pair_drawn = false;
  for (size_t at = trace.find("{\"seq\":"); at != std::string::npos && !pair_drawn;) {
    const size_t next = trace.find("{\"seq\":", at + 1);
    const std::string record = trace.substr(at, next == std::string::npos ? std::string::npos : next - at);
    pair_drawn = (number(record, "flags") & 1) == 1 && number(record, "game_world") > 0;
    at = next;
  }
  EXPECT_TRUE(pair_drawn) << "a published pair with the eyes' drawing time: " << trace;
  EXPECT_GT(number(counters, "dev.stereo.culled-match\",\"count"), 0) << counters;
  EXPECT_FALSE(has(counters, "dev.stereo.culled-differ")) << "an eye culled other faces: " << counters;
  ASSERT_TRUE(has(st, "\"captures\":[{")) << st << r.output;
  std::string left, right, sbs;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.find("_left.png") != std::string::npos) left = e.path();
    if (n.find("_right.png") != std::string::npos) right = e.path();
    if (n.find("_sbs.png") != std::string::npos) sbs = e.path();
  }
  const HostPicture l = host_load_png(left), rr = host_load_png(right), b = host_load_png(sbs);
  ASSERT_GT(l.w, 0) << folder;
  EXPECT_EQ(l.w % 320, 0);
  EXPECT_EQ(l.h * 320, l.w * 240);
  EXPECT_EQ(rr.w, l.w);
  EXPECT_EQ(b.w, 2 * l.w);
  EXPECT_EQ(b.h, l.h);
  EXPECT_GT(differing_pixels(l, rr), 100u) << "the eyes look from either side";
  for (int y = 0; y < l.h; y += 37)
    for (int x = 0; x < l.w; x += 23) {
      EXPECT_EQ(std::memcmp(b.at(x, y), l.at(x, y), 3), 0);
      EXPECT_EQ(std::memcmp(b.at(l.w + x, y), rr.at(x, y), 3), 0);
    }
}

// The stereo sample's window as the player sees it at the end of a run:
// two 320-wide halves side by side. Each eye's view moved 48 units to its
// side, so the grid (at a depth of 700 units from orbit's camera, give or
// take its 255-unit half diagonal, projected at distance 300) lies further
// left in the left eye than in the right, by twice 300 x 48 / depth, about
// symmetrically about the screen's centre; the HUD sprite is drawn flat,
// the same in both.
TEST(HostRenderPassRun, StereoExitShotShowsBothEyesSideBySideWithTheGridsDisparity) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const fs::path dir = host_test_scratch("render_pass_stereo_shot");
  write_package(dir, dev("dev.stereo", "side-by-side"));
  host_write_file(dir / "config" / "settings.toml", "[video]\nwindow_width = 640\n");
  std::vector<std::string> args = {"--no-launcher", "--memcard-dir", (dir / "cards").string()};
  for (const std::string& a : orbit_args()) args.push_back(a);
  const HostRun r = host_run_program_at(
      KELVANE_BIN, args, dir,
      window_env(dir, {"KELVANE_EXIT_AFTER_FRAMES=300", "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string()}), false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "dev: 5 stereo pairs; in 5 both eyes culled the 2 faces the frame culled")) << r.output;
  const HostPicture shot = host_load_png(dir / "shot.png");
  ASSERT_EQ(shot.w, 640) << r.output;
  ASSERT_EQ(shot.h, 480);
  // The eyes fill rows 120..359 (8:3 in a 4:3 window); orbit's grid centre
  // projects to eye row 137, the HUD sprite's white frame to rows 8..23.
  auto grid = [](const uint8_t* p) { return std::abs(int(p[0]) - 16) + std::abs(int(p[1]) - 32) + std::abs(int(p[2]) - 48) > 90; };
  double mid[2] = {};
  int sprite[2] = {-1, -1};
  for (int eye = 0; eye < 2; ++eye) {
    int lo = -1, hi = -1;
    for (int x = 0; x < 320; ++x)
      if (grid(shot.at(eye * 320 + x, 120 + 137))) {
        if (lo < 0) lo = x;
        hi = x;
      }
    ASSERT_GE(lo, 0) << "no grid in eye " << eye;
    mid[eye] = (lo + hi) / 2.0;
    for (int x = 0; x < 320 && sprite[eye] < 0; ++x) {
      const uint8_t* p = shot.at(eye * 320 + x, 120 + 8);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) sprite[eye] = x;
    }
  }
  const double disparity = mid[1] - mid[0];
  EXPECT_GE(disparity, 2 * 300.0 * 48 / (700 + 255)) << mid[0] << " " << mid[1];
  EXPECT_LE(disparity, 2 * 300.0 * 48 / (700 - 255)) << mid[0] << " " << mid[1];
  EXPECT_LE(std::abs((mid[0] + mid[1]) / 2 - 160), 6.0) << mid[0] << " " << mid[1];
  ASSERT_GE(sprite[0], 0);
  EXPECT_EQ(sprite[0], sprite[1]) << "the flat sprite moved with the eyes";
}
