// Frame generation in the running program, under a virtual X display: the
// orbit scene (a new guest frame every second vblank) with
// frame_generation on, the render and present threads, and the 60 Hz
// display rate the host gives the renderer when the display reports none.
// One generated frame is shown between every two real ones: the status
// counts them, the present trace shows a new picture at every present, and
// with HD-texture authority (the CPU copy drawn too) the GL VRAM still
// equals the GPU core's, so the redraw never touched the real frame's VRAM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_net.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"
#include "tests/textures/image_codecs.h"

namespace {

namespace fs = std::filesystem;

std::string orbit_disc() { return std::string(KELVANE_ORBIT_DISC_DIR) + "/orbit.cue"; }
std::string split_disc() { return std::string(KELVANE_SPLIT_DISC_DIR) + "/split.cue"; }

struct Served {
  fs::path dir;
  int port = 0;
  std::vector<std::string> env;
  std::shared_ptr<HostRunning> run;
};

Served serve(const char* name, const char* settings, std::vector<std::string> extra,
             const std::string& disc = orbit_disc(), const std::vector<std::string>& args = {}) {
  Served s;
  s.dir = host_test_scratch(name);
  fs::create_directories(s.dir / "config");
  fs::create_directories(s.dir / "hd");
  std::ofstream(s.dir / "config" / "settings.toml") << settings;
  s.port = plat_tcp_free_loopback_port();
  s.env = {"XDG_RUNTIME_DIR=" + (s.dir / "runtime").string()};
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env = s.env;
  env.insert(env.end(), {"DISPLAY=" + std::string(display ? display : ""), "SDL_VIDEODRIVER=x11",
                         "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0", "KELVANE_EXIT_AFTER_FRAMES=1000000",
                         "PSX_PRESENT_TRACE=" + (s.dir / "trace.csv").string()});
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv = {"--no-launcher", "--disc", disc, "--memcard-dir", (s.dir / "cards").string(),
                                   "--debug-port", std::to_string(s.port)};
  argv.insert(argv.end(), args.begin(), args.end());
  s.run = host_start_program(argv, s.dir, env, false);
  const fs::path token = s.dir / "runtime" / "kelvane" / ("debug-" + std::to_string(s.port) + ".token");
  EXPECT_EQ(host_debug_token(token, 120000).size(), 32u);
  return s;
}

JVal ask(const Served& s, const std::string& cmd) {
  HostRun r = host_run_program_at(KELVANE_DEBUG_BIN, {"--port", std::to_string(s.port), cmd}, s.dir, s.env, false);
  JVal v;
  std::string err;
  EXPECT_TRUE(json_parse(r.output, &v, &err)) << r.output << err;
  return v;
}

// Rows of the present trace: the picture's hash changed from the last row.
std::vector<int> trace_changes(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  std::vector<int> changed;
  while (std::getline(in, line)) {
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) changed.push_back(std::atoi(line.c_str() + comma + 1));
  }
  return changed;
}

// The status once `done` holds of it, or after three minutes: a loaded
// machine runs the guest and the threads at a few frames a second.
template <class Done>
JVal wait_status(const Served& s, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  JVal st;
  do {
    st = ask(s, "frame_gen");
    if (done(st) || st.type == JVal::NUL) break;  // done, or the program is gone
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (std::chrono::steady_clock::now() < until);
  return st;
}

JVal wait_generated(const Served& s, double at_least) {
  return wait_status(s, [at_least](const JVal& st) { return st["generated"].num >= at_least; });
}

TEST(HostFrameGenRun, OneGeneratedFrameBetweenRealFrames) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve(
      "framegen_threads", "[video]\nframe_generation = true\nrender_thread = true\npresent_thread = true\n",
      {"PSX_FRAME_GEN_FORCE=1", "KELVANE_HD_TEXTURE_ROOT=" + (host_test_scratch("framegen_threads") / "hd").string()});
  // Counts stay modest: a loaded machine runs the guest and the threads
  // slower, and every status request takes the context (the capture starts
  // over after it).
  const JVal st = wait_generated(s, 60);
  EXPECT_EQ(st["enabled"].num, 1);
  EXPECT_EQ(st["forced"].num, 1);
  EXPECT_GE(st["generated"].num, 60);
  EXPECT_GE(st["real"].num, st["generated"].num - 2);
  EXPECT_EQ(st["slots"].num, 2);
  EXPECT_EQ(st["flip_vblanks"].num, 2);
  EXPECT_EQ(st["refresh_hz"].num, 60);
  EXPECT_EQ(st["last_n"].num, 1);
  // The grid turns 3 degrees per guest frame about the vertical axis.
  EXPECT_EQ(st["views"].num, 1);
  EXPECT_EQ(st["verdict_ok"].num, 1);
  EXPECT_NEAR(st["cam_angle_deg"].num, 3.0, 0.1);
  EXPECT_GT(st["place_camera"].num, 60);
  EXPECT_GT(st["src_triangles"].num, 0);
  const JVal diff = ask(s, "gl_vram_diff");
  EXPECT_EQ(diff["mismatches"].num, 0);
  ASSERT_EQ(diff["bbox"].arr.size(), 4u);
  EXPECT_EQ(diff["bbox"].arr[0].num, 1024);
  EXPECT_EQ(diff["bbox"].arr[2].num, -1);
  // A resize while frames are kept and generated: generation goes on.
  HostRun resize = host_run_program_at(
      KELVANE_DEBUG_BIN, {"--port", std::to_string(s.port), "window_size", "w=800", "h=600"}, s.dir, s.env, false);
  EXPECT_EQ(resize.exit_code, 0) << resize.output;
  const JVal after = wait_generated(s, st["generated"].num + 20);
  EXPECT_GE(after["generated"].num, st["generated"].num + 20);
  HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_NE(r.output.find("kelvane: render thread on (OpenGL"), std::string::npos) << r.output;
  // Each present shows a new picture: real, generated, real, ... (a guest
  // frame lasts two vblanks, so without generation every other one repeats).
  const std::vector<int> changed = trace_changes(s.dir / "trace.csv");
  ASSERT_GT(changed.size(), size_t(200));
  size_t n = 0, c = 0;
  for (size_t i = 60; i < changed.size(); ++i, ++n) c += changed[i];
  EXPECT_GT(double(c), 0.75 * double(n)) << c << " of " << n;
}

TEST(HostFrameGenRun, ReprojectionWarpsTheRealPictures) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // Forced: on this machine's software GL a warp of 320 x 240 cells costs
  // far more than a vblank, so unforced plans would only probe.
  Served s = serve("framegen_reproject",
                   "[video]\nframe_generation = true\nframe_generation_method = \"reprojection\"\n"
                   "render_thread = true\npresent_thread = true\n",
                   {"PSX_FRAME_GEN_FORCE=1"});
  JVal st = wait_status(s, [](const JVal& v) { return v["reprojected"].num >= 10; });
  EXPECT_EQ(st["reproject"].num, 1) << st["generated"].num << " generated; " << st["noplan_why"].str << "; " << st["reject_why"].str;
  EXPECT_GE(st["reprojected"].num, 10);
  EXPECT_GE(st["generated"].num, st["reprojected"].num - 2);
  EXPECT_LE(st["reproject_fallback"].num, st["generated"].num);
  EXPECT_GT(st["rp_zn"].num, 0);
  ASSERT_EQ(st["rp_ms"].arr.size(), 3u);
  EXPECT_GT(st["rp_ms"].arr[1].num, 0);
  HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_NE(r.output.find("kelvane: render thread on (OpenGL"), std::string::npos) << r.output;
}

// The same at 16:9 with the native-wide surface: the real pictures are
// taken from the wide surface and warped at its width.
TEST(HostFrameGenRun, ReprojectionWarpsNativeWidePictures) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("framegen_reproject_wide",
                   "[video]\nframe_generation = true\nframe_generation_method = \"reprojection\"\n"
                   "render_thread = true\npresent_thread = true\naspect_ratio = \"16:9\"\n",
                   {"PSX_FRAME_GEN_FORCE=1", "PSX_WS_FORCE_2D=1"});
  JVal st = wait_status(s, [](const JVal& v) { return v["reprojected"].num >= 10 && v["rp_wide"].num >= 10; });
  EXPECT_GE(st["rp_wide"].num, 10) << st["generated"].num << " generated; " << st["noplan_why"].str;
  EXPECT_GE(st["reprojected"].num, 10) << st["reject_why"].str;
  EXPECT_LE(st["reproject_fallback"].num, st["generated"].num);
  host_wait_program(s.run, SIGTERM);
}

// A run to the exit shot of a generated frame; its PNG's RGBA pixels.
codecs::Bytes generated_shot(const char* name, const std::string& settings, std::vector<std::string> extra,
                             uint32_t* w, uint32_t* h, const std::string& disc = orbit_disc(),
                             const std::vector<std::string>& args = {}) {
  const fs::path dir = host_test_scratch(name);
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << settings;
  const fs::path shot = dir / "generated.png";
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_VIDEODRIVER=x11",
                                  "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0", "PSX_FRAME_GEN_FORCE=1",
                                  "PSX_PRESENT_SHOT_GENERATED=1", "KELVANE_EXIT_AFTER_FRAMES=90",
                                  "KELVANE_EXIT_SHOT=" + shot.string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
  env.insert(env.end(), extra.begin(), extra.end());
  // On a loaded machine the present thread can drop every generated frame
  // of the 90 the run waits for one: then it runs once more (at most three).
  std::vector<std::string> argv = {"--no-launcher", "--disc", disc, "--memcard-dir", (dir / "cards").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  HostRun r;
  for (int run = 0; run < 3; ++run) {
    r = host_run_program(argv, dir, env, false);
    if (r.output.find("no generated frame was presented") == std::string::npos) break;
  }
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("no generated frame was presented"), std::string::npos) << r.output;
  if (!fs::exists(shot)) {
    ADD_FAILURE() << "no shot: " << r.output;
    return {};
  }
  std::ifstream in(shot, std::ios::binary);
  const codecs::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return codecs::png_decode(file, w, h);
}

TEST(HostFrameGenRun, TheExitShotOfGeneratedFramesIsAGeneratedFrame) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // The frame limit falls on a repeat present of a real frame; the run
  // waits until a generated frame takes the shot.
  uint32_t w = 0, h = 0;
  const codecs::Bytes px = generated_shot(
      "framegen_exit_shot", "[video]\nframe_generation = true\nrender_thread = true\npresent_thread = true\n", {},
      &w, &h);
  EXPECT_EQ(px.size(), size_t(w) * h * 4);
  EXPECT_GT(w, 0u);
}

TEST(HostFrameGenRun, ReprojectionsDebugViewShowsTheCategories) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  uint32_t w = 0, h = 0;
  const codecs::Bytes px =
      generated_shot("framegen_rp_debug",
                     "[video]\nframe_generation = true\nframe_generation_method = \"reprojection\"\n"
                     "render_thread = true\npresent_thread = true\n",
                     {"PSX_RP_DEBUG=2"}, &w, &h);
  ASSERT_EQ(px.size(), size_t(w) * h * 4);
  // The warped mesh black, the kept background purple (1, 0, 0.5).
  size_t black = 0, kept = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    black += px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0;
    kept += px[i] == 255 && px[i + 1] == 0 && px[i + 2] >= 126 && px[i + 2] <= 129;
  }
  const size_t n = size_t(w) * h;
  EXPECT_GT(black, n / 20) << black << " of " << n;
  EXPECT_GT(kept, n / 5) << kept << " of " << n;
}

TEST(HostFrameGenRun, WithoutTheRenderThreadNothingIsGenerated) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s =
      serve("framegen_direct", "[video]\nframe_generation = true\npresent_thread = true\n", {"PSX_FRAME_GEN_FORCE=1"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const JVal st = ask(s, "frame_gen");
  EXPECT_EQ(st["enabled"].num, 1);
  EXPECT_EQ(st["generated"].num, 0);
  const JVal diff = ask(s, "gl_vram_diff");
  EXPECT_TRUE(diff["ok"].b) << "the comparison answers without the render thread too";
  HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_EQ(r.output.find("render thread on"), std::string::npos) << r.output;
}

// ---- a two-player split screen, one seat shown its own half ------------------------------------------

// The split scene's game: local viewports for a vertical split, so a seat
// (PSX_WS_LOCAL_VIEWPORT outside a match) is shown its half, widened.
std::vector<std::string> split_game(const char* name) {
  // A folder of its own: the run's scratch folder starts empty.
  const fs::path dir = host_test_scratch((std::string(name) + "_game").c_str());
  const fs::path game = dir / "split.toml";
  std::ofstream(game) << "[game]\nname = \"Split\"\nexe = \"SPLIT.EXE\"\nload_address = \"0x80010000\"\n"
                         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
                         "[recompiler]\nseeds = \"seeds.txt\"\n[netplay]\nlocal_viewport = \"vertical_split\"\n";
  return {"--game", game.string()};
}

const char* const kSplitSettings =
    "[video]\nframe_generation = true\nframe_generation_method = \"reprojection\"\n"
    "render_thread = true\npresent_thread = true\naspect_ratio = \"16:9\"\n";

// The right seat's pictures are its half's surface: reprojection takes
// them from the surface the seat is shown (which starts at the half, the
// base recorded with the frame) and warps them.
TEST(HostFrameGenSplit, ReprojectionWarpsTheSeatsOwnSurface) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Served s = serve("framegen_split_status", kSplitSettings, {"PSX_FRAME_GEN_FORCE=1", "PSX_WS_LOCAL_VIEWPORT=right"},
                   split_disc(), split_game("framegen_split_status"));
  JVal st = wait_status(s, [](const JVal& v) { return v["reprojected"].num >= 10 && v["rp_local"].num >= 10; });
  EXPECT_GE(st["rp_local"].num, 10) << st["generated"].num << " generated; " << st["noplan_why"].str;
  EXPECT_LE(st["rp_local"].num, st["rp_wide"].num);
  EXPECT_GE(st["reprojected"].num, 10) << st["reject_why"].str;
  host_wait_program(s.run, SIGTERM);
}

// The colours of the split scene's halves (RGB of their 15-bit colours):
// left red, yellow and dark blue; right green, white and dark green.
struct HalfColours {
  size_t left = 0, right = 0, all = 0;
};
HalfColours half_colours(const codecs::Bytes& px) {
  static const uint8_t kLeft[3][3] = {{224, 32, 32}, {224, 224, 32}, {8, 8, 64}};
  static const uint8_t kRight[3][3] = {{32, 208, 32}, {224, 224, 224}, {8, 48, 8}};
  auto near = [](const uint8_t* p, const uint8_t* c) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(p[k]) - int(c[k])) > 24) return false;
    return true;
  };
  HalfColours h;
  for (size_t i = 0; i + 3 < px.size(); i += 4, ++h.all)
    for (int c = 0; c < 3; ++c) {
      h.left += near(&px[i], kLeft[c]);
      h.right += near(&px[i], kRight[c]);
    }
  return h;
}

// Each seat's generated frames show its own half only, the widened sides
// included, never the other seat's half nor the whole split screen.
TEST(HostFrameGenSplit, EachSeatsGeneratedFramesShowItsOwnHalf) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  for (const char* seat : {"left", "right"}) {
    const std::string name = std::string("framegen_split_") + seat;
    uint32_t w = 0, h = 0;
    const codecs::Bytes px = generated_shot(name.c_str(), kSplitSettings, {"PSX_WS_LOCAL_VIEWPORT=" + std::string(seat)},
                                            &w, &h, split_disc(), split_game(name.c_str()));
    ASSERT_EQ(px.size(), size_t(w) * h * 4) << seat;
    // The picture is wide: 426 x 240 native pixels at the display aspect.
    EXPECT_NEAR(double(w) / h, 16.0 / 9.0, 0.05) << seat << ": " << w << "x" << h;
    const HalfColours c = half_colours(px);
    const size_t own = seat[0] == 'l' ? c.left : c.right, other = seat[0] == 'l' ? c.right : c.left;
    EXPECT_GT(own, c.all * 9 / 10) << seat << ": " << own << " of " << c.all;
    EXPECT_LT(other, c.all / 200) << seat << ": " << other << " of " << c.all;
  }
}

// The categories of the right seat's warp (PSX_RP_DEBUG=2: black where the
// picture moves with the camera): the divider bar between the halves is
// drawn beside the seat's surface, not into it, so it leaves no column of
// kept pixels across the grid at the half's left edge (wide column 133).
TEST(HostFrameGenSplit, TheDividerLeavesNoSeamInTheSeatsWarp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  uint32_t w = 0, h = 0;
  const codecs::Bytes px =
      generated_shot("framegen_split_debug", kSplitSettings, {"PSX_WS_LOCAL_VIEWPORT=right", "PSX_RP_DEBUG=2"}, &w, &h,
                     split_disc(), split_game("framegen_split_debug"));
  ASSERT_EQ(px.size(), size_t(w) * h * 4);
  auto black = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &px[(size_t(y) * w + x) * 4];
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  };
  const double k = double(w) / 426.0;
  const uint32_t x0 = uint32_t(128 * k), x1 = uint32_t(138 * k);
  size_t across = 0, seams = 0;
  for (uint32_t y = 0; y < h; ++y) {
    if (!black(x0, y) || !black(x1, y)) continue;
    ++across;
    for (uint32_t x = x0; x <= x1; ++x)
      if (!black(x, y)) {
        ++seams;
        break;
      }
  }
  EXPECT_GT(across, size_t(h / 10)) << "the grid crosses the half's edge";
  EXPECT_EQ(seams, 0u) << seams << " of " << across << " rows";
}

}  // namespace
