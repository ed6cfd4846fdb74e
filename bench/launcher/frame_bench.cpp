// One whole launcher frame at 1920 x 1080 on Mesa's llvmpipe (SDL's
// offscreen driver): the default skin, the rail, footer and Play button,
// and a content page of 30 combo, toggle and slider rows; pump, UI frame,
// App::frame, rendering into the off-screen target and glFinish. The median
// of 300 frames is printed as a fraction of a 16.7 ms frame by the launcher
// bench's main, and beside it the same frame with the skin's decorations
// (background layers, sprites, cursor, highlight) taken out, the two timed
// in turn round by round, as the decorations' cost (the median of the
// rounds' ratios); with the count of image files the skin load decoded,
// which must be one per file it names.
//
// The page is this program's Graphics screen: its definition comes first in
// the link, in place of the launcher's (the program links with
// --allow-multiple-definition).
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "bench/gl_renderer_name.h"
#include "launcher/kxl_app.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_platform.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_widgets.h"
#include "platform/plat_paths.h"
#include "platform/plat_time.h"

namespace kxl {

void App::draw_graphics() {
  static const char* const kModes[] = {"Windowed", "Fullscreen", "Exclusive"};
  static int values[30] = {};
  screen_title("Graphics", "How the game looks and how fast it runs");
  for (int i = 0; i < 30; ++i) {
    char label[32];
    std::snprintf(label, sizeof label, "Setting %02d", i);
    if (i % 10 == 0) section(i == 0 ? "Display" : i == 10 ? "Quality" : "Pipeline");
    if (i % 3 == 0)
      row_combo(label, &values[i], kModes, 3, "A choice of three");
    else if (i % 3 == 1)
      row_toggle(label, &values[i]);
    else
      row_slider(label, &values[i], 0, 100, "%d%%");
  }
}

}  // namespace kxl

namespace {

constexpr double kFrameMs = 16.7;

int usable_disc(const char*, VantroCDiscVerify* out) {
  out->level = 1;
  return 1;
}

}  // namespace

struct FrameFigures {
  double median_ms = -1;  // negative: no GL window could be made
  // This program's own CPU time a frame: the calling thread's, from the
  // pump to the end of App::frame (input, the UI, the skin, the draw lists).
  // The process's CPU time was nine tenths llvmpipe's threads rasterising,
  // and the calling thread's whole frame holds Mesa's blits and vertex work
  // too: either judged the software GL, which the wall line already shows.
  double median_cpu_ms = -1;
  double median_process_cpu_ms = -1;  // every thread's, Mesa's in: shown only
  uint32_t images_decoded = 0;
  std::string gl_renderer;  // GL_RENDERER of the window's context
};

// The decorated frame and the plain one, and the rounds' median ratios of
// the two (decorated over plain), in wall and in CPU time.
struct FramePair {
  FrameFigures full, plain;
  double ratio = 0, cpu_ratio = 0;
};

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The frame with the skin's decorations and without them, timed in turn on
// one window and one skin, round by round (the first of the two
// alternating): two runs one after the other compared the moments they ran
// in, and a busy machine moved their ratio by a quarter. A side's batch
// starts with a few untimed frames, in which the backdrop's pictures are
// made again for what the switch changed.
FramePair launcher_frame_pair(int rounds, int frames) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
  setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
  setenv("KXL_NO_AUTOSCAN", "1", 1);
  const std::string files = std::string(plat_temp_dir()) + "/kelvane-bench-frame-" + std::to_string(plat_mono_ns());
  std::filesystem::create_directories(files);
  kxl::set_launcher_files_dir(files);

  auto settings = std::make_unique<VantroCSettings>();
  auto game = std::make_unique<VantroCGameInfo>();
  std::memset(settings.get(), 0, sizeof *settings);
  std::memset(game.get(), 0, sizeof *game);
  settings->version = VANTRO_SETTINGS_VERSION;
  game->disc_verify = usable_disc;

  kxl::Platform p;
  FramePair out;
  if (p.open("Kelvane frame bench", 1920, 1080, true, nullptr, KELVANE_ASSETS_DIR)) {
    p.input.fixed_clock = true;
    if (const char* r = bench_gl_renderer()) out.full.gl_renderer = out.plain.gl_renderer = r;
    auto app = std::make_unique<kxl::App>();
    app->begin(settings.get(), game.get(), KELVANE_ASSETS_DIR, "/games/kx.cue");
    kxl::apply_theme(*app->title, 1.0f);
    app->init_skin();
    app->screen = kxl::Screen::Graphics;
    kxl::Skin& sk = kxl::skin();
    // Holds the decorations while the plain frame is drawn, and the plain
    // frame's settings while the decorated one is.
    // The plain frame's highlight is the skin's own as the plainest style
    // the frame still asks for.
    kxl::SkinModel decorations;
    decorations.highlight = sk.model.highlight;
    decorations.highlight.style = "fill";
    bool decorated = true;
    auto set_decorated = [&](bool on) {
      if (on == decorated) return;
      std::swap(sk.model.layers, decorations.layers);
      std::swap(sk.model.sprites, decorations.sprites);
      std::swap(sk.model.cursor, decorations.cursor);
      std::swap(sk.model.highlight, decorations.highlight);
      decorated = on;
    };
    uint64_t build_ns = 0;
    auto one = [&] {
      const uint64_t c0 = plat_thread_cpu_ns();
      p.pump(*app);
      kxl::script_frame_begin();
      p.begin_frame();
      app->frame();
      build_ns = plat_thread_cpu_ns() - c0;
      p.end_frame(true);  // ends with glFinish
    };
    for (int i = 0; i < 30; ++i) one();  // fonts baked, theme built
    std::vector<double> ms[2], cpu[2], proc[2], x, x_cpu;
    for (int round = 0; round < rounds; ++round) {
      double side_ms[2] = {}, side_cpu[2] = {};
      for (int turn = 0; turn < 2; ++turn) {
        const int side = (round & 1) ? 1 - turn : turn;  // 1: decorated
        set_decorated(side == 1);
        for (int i = 0; i < 4; ++i) one();
        std::vector<double> bm, bc, bp;
        for (int i = 0; i < frames; ++i) {
          const uint64_t t0 = plat_mono_ns(), c0 = plat_process_cpu_ns();
          one();
          bm.push_back(double(plat_mono_ns() - t0) / 1e6);
          bp.push_back(double(plat_process_cpu_ns() - c0) / 1e6);
          bc.push_back(double(build_ns) / 1e6);
        }
        ms[side].insert(ms[side].end(), bm.begin(), bm.end());
        cpu[side].insert(cpu[side].end(), bc.begin(), bc.end());
        proc[side].insert(proc[side].end(), bp.begin(), bp.end());
        side_ms[side] = median_of(bm);
        side_cpu[side] = median_of(bc);
      }
      if (side_ms[0] > 0) x.push_back(side_ms[1] / side_ms[0]);
      if (side_cpu[0] > 0) x_cpu.push_back(side_cpu[1] / side_cpu[0]);
    }
    set_decorated(true);
    out.plain.median_ms = median_of(ms[0]);
    out.plain.median_cpu_ms = median_of(cpu[0]);
    out.full.median_ms = median_of(ms[1]);
    out.full.median_cpu_ms = median_of(cpu[1]);
    out.plain.median_process_cpu_ms = median_of(proc[0]);
    out.full.median_process_cpu_ms = median_of(proc[1]);
    out.ratio = median_of(x);
    out.cpu_ratio = median_of(x_cpu);
    out.full.images_decoded = sk.images_decoded;
    app.reset();
  }
  kxl::skin().unload();
  p.close(false);
  kxl::set_launcher_files_dir("");
  std::filesystem::remove_all(files);
  return out;
}

void launcher_frame_report() {
  const double goal = 0.5, decoration_goal = 2.0;
  const FramePair pair = launcher_frame_pair(15, 20);
  const FrameFigures& plain = pair.plain;
  const FrameFigures& full = pair.full;
  if (full.median_ms < 0 || plain.median_ms < 0) {
    std::printf("%-34s skipped: no GL window (%s)\n", "launcher frame 1920x1080", SDL_GetError());
    return;
  }
  const double f = full.median_ms / kFrameMs;
  std::printf("%-34s %10.2f ms  %.3f of a 16.7 ms frame (target <= %g)%s\n", "launcher frame 1920x1080, median",
              full.median_ms, f, goal, bench_mark("launcher frame 1920x1080", f, "of a 16.7 ms frame", true, goal));
  const double ratio = pair.ratio;
  std::printf("%-34s %10.2f ms  %.2fx the frame without them (%.2f ms; target <= %gx)%s\n",
              "  with the skin's decorations", full.median_ms, ratio, plain.median_ms, decoration_goal,
              bench_mark_gpu(full.gl_renderer.c_str(), "launcher frame with the skin's decorations", ratio,
                             "x without them", true, decoration_goal));
  const double cpu_ratio = pair.cpu_ratio;
  std::printf("%-34s %10.2f ms  %.2fx the frame without them (%.2f ms; target <= %gx)%s\n",
              "  the same in our CPU time", full.median_cpu_ms, cpu_ratio, plain.median_cpu_ms, decoration_goal,
              bench_mark("launcher frame with the skin's decorations, CPU", cpu_ratio, "x without them", true,
                         decoration_goal));
  std::printf("%-34s %10.2f ms  (%.2f ms without them; not judged: software GL's threads in)\n",
              "  the same in process CPU time", full.median_process_cpu_ms, plain.median_process_cpu_ms);
  // The default skin names two pictures; a load decodes each once.
  std::printf("%-34s %10u      (target 2, one per picture file)%s\n", "  images decoded by the skin load",
              full.images_decoded, full.images_decoded == 2 ? "" : "  OFF TARGET");
}
