// The demo drawn with OpenGL in a visible window (run under Xvfb: GLX on
// llvmpipe), as the X server shows it: an xwd capture of the window while
// the demo runs is the composed picture the program saved at its end, and
// that is the software run's picture at twice the size, within the GL
// drawing's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plat_process.h"
#include "platform/plat_time.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int mask_shift(uint32_t m) {
  int s = 0;
  while (m && !(m & 1)) m >>= 1, ++s;
  return s;
}

// An xwd dump of a TrueColor window (ZPixmap, 32 bits a pixel).
HostPicture load_xwd(const fs::path& p) {
  HostPicture out;
  std::ifstream in(p, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), {});
  if (d.size() < 100) return out;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(d.data());
  const uint32_t header = be32(h), width = be32(h + 16), height = be32(h + 20), order = be32(h + 28),
                 bpp = be32(h + 44), stride = be32(h + 48), rm = be32(h + 56), gm = be32(h + 60), bm = be32(h + 64),
                 colours = be32(h + 76);
  const size_t data_at = size_t(header) + size_t(colours) * 12;
  if (bpp != 32 || d.size() < data_at + size_t(stride) * height) return out;
  out.w = int(width);
  out.h = int(height);
  out.px.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* q = h + data_at + size_t(y) * stride + size_t(x) * 4;
      const uint32_t v = order == 0 ? uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24
                                    : be32(q);
      uint8_t* o = &out.px[(size_t(y) * width + x) * 3];
      o[0] = uint8_t((v & rm) >> mask_shift(rm));
      o[1] = uint8_t((v & gm) >> mask_shift(gm));
      o[2] = uint8_t((v & bm) >> mask_shift(bm));
    }
  return out;
}

bool tool(std::vector<std::string> args, std::string* output, int timeout_ms = 30000) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  PlatProcessOptions opt;
  opt.timeout_ms = timeout_ms;
  PlatProcessResult res;
  char err[256] = "";
  if (plat_process_run(argv.data(), opt, res, err, sizeof err) != 0) return false;
  if (output) *output = res.output;
  return res.exit_code == 0 && !res.timed_out;
}

TEST(HostGlWindow, DemoInAVisibleWindowIsWhatTheServerShows) {
  std::string unused;
  if (!tool({"sh", "-c", "command -v xwd && command -v xdotool"}, &unused))
    GTEST_SKIP() << "xwd and xdotool are not installed (scripts/setup installs them)";
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under xvfb-run";
  const std::string disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";

  // The software picture at the same frame.
  const fs::path sw_dir = host_test_scratch("gl_window_software");
  HostRun sw = host_run_program({"--no-launcher", "--disc", disc, "--memcard-dir", (sw_dir / "cards").string()},
                                sw_dir,
                                {"KELVANE_EXIT_AFTER_FRAMES=240", "KELVANE_EXIT_SHOT=" + (sw_dir / "sw.png").string()});
  ASSERT_EQ(sw.exit_code, 0) << sw.output;

  const fs::path dir = host_test_scratch("gl_window");
  // The comparison below is against the picture doubled exactly: smooth
  // scaling (on by default) would blend neighbouring pixels.
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << "[video]\nantialiasing = false\n";
  auto run = host_start_program({"--renderer", "opengl", "--no-launcher", "--disc", disc, "--memcard-dir",
                                 (dir / "cards").string(), "--window-title", "KelvaneGlWindow"},
                                dir,
                                {std::string("DISPLAY=") + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                 "ASAN_OPTIONS=detect_leaks=0", "KELVANE_EXIT_AFTER_FRAMES=240",
                                 "KELVANE_EXIT_SHOT=" + (dir / "composed.png").string()},
                                false);
  std::string id;
  const bool found = tool({"xdotool", "search", "--sync", "--name", "KelvaneGlWindow"}, &id, 60000);
  if (found) {
    // Captures until the window is gone, keeping the last whole one: the
    // demo's finished picture, however long a loaded machine takes to boot.
    const std::string win = id.substr(0, id.find('\n')), shot = (dir / "window.xwd").string();
    const uint64_t give_up = plat_mono_ns() + 120000000000ull;
    while (plat_mono_ns() < give_up &&
           tool({"sh", "-c", "xwd -silent -id " + win + " > " + shot + ".part && mv " + shot + ".part " + shot},
                nullptr))
      plat_sleep_ns(250000000ull);
  }
  const HostRun r = host_wait_program(run, 0);
  ASSERT_TRUE(found) << r.output;
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_NE(r.output.find("kelvane: renderer = opengl (opengl)"), std::string::npos) << r.output;

  const HostPicture window = load_xwd(dir / "window.xwd"), composed = host_load_png(dir / "composed.png"),
             picture = host_load_png(sw_dir / "sw.png");
  ASSERT_EQ(window.w, 640);
  ASSERT_EQ(window.h, 480);
  ASSERT_EQ(composed.w, 640);
  ASSERT_EQ(picture.w, 320);
  EXPECT_TRUE(window.px == composed.px) << "the server shows the composed window";
  // Each window pixel is one of the picture's pixels near its place: the
  // window samples the source through texel centres inset by half a texel,
  // so at twice the size a column or row may come from its neighbour.
  int far = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int sx = std::clamp(x / 2 + dx, 0, 319), sy = std::clamp(y / 2 + dy, 0, 239);
          int d = 0;
          for (int c = 0; c < 3; ++c) d = std::max(d, std::abs((window.at(x, y)[c] >> 3) - (picture.at(sx, sy)[c] >> 3)));
          near = d <= 2;
        }
      far += !near;
    }
  EXPECT_LT(far, 640 * 480 / 200) << "the software picture at twice the size";
}

// Smooth scaling, the settings' default: the doubled picture is filtered,
// so along its edges window pixels are blends that no source pixel has,
// yet each stays within the colours of the source pixels around it.
TEST(HostGlWindow, SmoothScalingBlendsTheDoubledPicture) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under xvfb-run";
  const std::string disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  const fs::path sw_dir = host_test_scratch("gl_window_smooth_software");
  HostRun sw = host_run_program({"--no-launcher", "--disc", disc, "--memcard-dir", (sw_dir / "cards").string()},
                                sw_dir,
                                {"KELVANE_EXIT_AFTER_FRAMES=240", "KELVANE_EXIT_SHOT=" + (sw_dir / "sw.png").string()});
  ASSERT_EQ(sw.exit_code, 0) << sw.output;
  const fs::path dir = host_test_scratch("gl_window_smooth");
  HostRun r = host_run_program({"--renderer", "opengl", "--no-launcher", "--disc", disc, "--memcard-dir",
                                (dir / "cards").string(), "--window-title", "KelvaneGlSmooth"},
                               dir,
                               {std::string("DISPLAY=") + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                "ASAN_OPTIONS=detect_leaks=0", "KELVANE_EXIT_AFTER_FRAMES=240",
                                "KELVANE_EXIT_SHOT=" + (dir / "composed.png").string()},
                               false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const HostPicture window = host_load_png(dir / "composed.png"), picture = host_load_png(sw_dir / "sw.png");
  ASSERT_EQ(window.w, 640);
  ASSERT_EQ(picture.w, 320);
  int blended = 0, outside = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      bool any_equal = false, within = true;
      for (int c = 0; c < 3; ++c) {
        int lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int v = picture.at(std::clamp(x / 2 + dx, 0, 319), std::clamp(y / 2 + dy, 0, 239))[c];
            lo = std::min(lo, v), hi = std::max(hi, v);
          }
        const int v = window.at(x, y)[c];
        within = within && v >= lo - 16 && v <= hi + 16;
      }
      for (int dy = -1; dy <= 1 && !any_equal; ++dy)
        for (int dx = -1; dx <= 1 && !any_equal; ++dx) {
          int d = 0;
          for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs((window.at(x, y)[c] >> 3) -
                                     (picture.at(std::clamp(x / 2 + dx, 0, 319), std::clamp(y / 2 + dy, 0, 239))[c] >> 3)));
          any_equal = d <= 2;
        }
      blended += !any_equal;
      outside += !within;
    }
  EXPECT_GT(blended, 640 * 480 / 200) << "blends along the picture's edges";
  EXPECT_LT(outside, 640 * 480 / 200) << "each a mix of its neighbours";
}

}  // namespace
