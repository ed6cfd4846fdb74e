// The launcher's C entry points (see vantro_launcher.h): one launcher window
// driven in a fixed order, the relaunch target, the preserve-SDL flag and the
// start-up stopwatch.
#include "launcher/vantro_launcher.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/kxl_app.h"
#include "launcher/kxl_handoff.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_platform.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_session.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/api/vantro_netplay_api.h"
#include "platform/plat_imgui_lock.h"
#include "platform/plat_signal.h"
#include "platform/plat_time.h"
#include "runtime/core/psx_env.h"

namespace kxl {
namespace {

// Process-wide: the program a relaunch starts (empty: none pending) and
// whether closing the window leaves SDL running.
std::string s_relaunch_target;
int s_preserve_sdl = 0;

// The stopwatch: -1 undecided until the first mark.
int s_timing_enabled = -1;
uint64_t s_timing_epoch_ns = 0;

constexpr int kDefaultWidth = 1280, kDefaultHeight = 800;
constexpr int kMinWindow = 200, kMaxWindow = 16384;
// Frames after which an unattended run acts: the automatic launch, the
// screenshot (by then the skin, fonts and layout have settled).
constexpr int kAutoplayFrame = 7, kScreenshotFrame = 3;

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// KXL_SIZE ("WIDTHxHEIGHT") over the size so far. A size outside what the
// window file accepts would make a window the UI cannot lay out, or an
// off-screen target too large to read back, so it is refused with a line.
void size_from_environment(int* width, int* height) {
  const char* text = std::getenv("KXL_SIZE");
  if (!text) return;
  int w = 0, h = 0;
  if (std::sscanf(text, "%dx%d", &w, &h) != 2) {
    std::fprintf(stderr, "kxl: KXL_SIZE \"%s\" is not WIDTHxHEIGHT; ignored\n", text);
    return;
  }
  if (w < kMinWindow || w > kMaxWindow || h < kMinWindow || h > kMaxWindow) {
    std::fprintf(stderr, "kxl: KXL_SIZE %dx%d lies outside %d..%d; ignored\n", w, h, kMinWindow, kMaxWindow);
    return;
  }
  *width = w;
  *height = h;
}

// Straight into the game: a match the in-game menu agreed, else the disc
// when it is ready; the App's result says whether a launch was asked for.
void boot_straight(App& app, VantroCSettings* settings, const VantroCGameInfo* game) {
  const VantroCNetplayCallbacks* np = game ? game->netplay : nullptr;
  if (settings && np && np->launch_pending && np->launch_pending(np->ctx)) {
    if (np->fill_launch) {
      VantroCNetplayLaunch launch{};
      if (np->fill_launch(np->ctx, &launch) && launch.enabled) {
        const VantroCModProvider* mods = app.mods.provider;
        const bool committed = !(mods && mods->commit_netplay) ||
                               mods->commit_netplay(mods->user_data, app.primary_disc().c_str()) != 0;
        if (committed) {
          settings->netplay_launch = launch;
          app.persist_media(nullptr);
          app.commit_files(nullptr);
          app.result = kResultLaunch;
          if (psx_env_verbose()) {
            std::printf("kxl: in-game menu match -> launch\n");
            std::fflush(stdout);
          }
        }
      }
    }
    if (np->clear_launch_pending) np->clear_launch_pending(np->ctx);
  }
  if (app.result == kResultRunning && app.media_ready()) {
    app.ensure_disc_assets();
    app.request_launch();
  }
}

void write_disc_out(const App& app, const char* preselected, char* out, size_t size) {
  if (!out || size == 0) return;
  const std::string& primary = app.primary_disc();
  vantro_text_copy(out, size, !primary.empty() ? primary.c_str() : preselected ? preselected : "");
}

// Closes the window on every way out, exceptions included.
struct WindowGuard {
  Platform& platform;
  bool closed = false;
  void close() {
    if (closed) return;
    closed = true;
    platform.close(s_preserve_sdl != 0);
  }
  ~WindowGuard() { close(); }
};

unsigned run_window(const char* title, VantroCSettings* settings, VantroCGameInfo* game, const char* assets_dir,
                    const char* preselected, char* out_disc, size_t out_size) {
  if (env_set("RECOMP_UI_PICKER_SELFTEST")) return VANTRO_RUN_NO_WINDOW;
  const int handed = run_netplay_handoff(settings, game, preselected, out_disc, out_size);
  if (handed >= 0) return unsigned(handed);

  auto app = std::make_unique<App>();
  const std::string assets = resolve_assets_dir(assets_dir);
  app->begin(settings, game, assets.c_str(), preselected);

  if (app->in_game && !env_set("KXL_SCREEN") && !env_set("KXL_SCREENSHOT")) {
    boot_straight(*app, settings, game);
    if (app->result == kResultLaunch) {
      app->join_job();
      write_disc_out(*app, preselected, out_disc, out_size);
      return VANTRO_RUN_LAUNCH;
    }
    if (psx_env_verbose())
      std::fprintf(stderr, "kxl: in-game launch held: %s\n", app->status.empty() ? "no disc yet" : app->status.c_str());
    if (!app->media_ready()) {
      app->launch_held = true;
      app->screen = Screen::DiscSetup;
    }
  }

  int width = kDefaultWidth, height = kDefaultHeight;
  load_window_size(app->launcher_prefs_path(), &width, &height);
  size_from_environment(&width, &height);
  const bool hidden = env_set("KXL_HIDDEN");

  Platform platform;
  WindowGuard guard{platform};
  if (!platform.open(title ? title : "Launcher", width, height, hidden, game ? game->icon_path : nullptr,
                     assets.c_str()))
    return VANTRO_RUN_NO_WINDOW;  // the guard closes what was made
  apply_theme(*app->title, 1.0f);
  app->init_skin();

  const char* shot = std::getenv("KXL_SCREENSHOT");
  const bool autoplay = env_set("KXL_AUTOPLAY");
  static int windows = 0;  // launcher windows of this process so far
  const std::string script_path = script_of_window(std::getenv("KXL_SCRIPT"), windows++);
  Script script;
  script.patience_ms = kScriptPatienceMs;
  // A script that does not load runs as if none were given; one that loads
  // reports its summary even when the App ended before the first frame.
  const bool scripted = !script_path.empty() && script.load(script_path);
  platform.input.script_pointer = scripted;
  const bool run_frames = app->result == kResultRunning;

  bool first = true;
  for (int index = 0; run_frames && app->result == kResultRunning; ++index) {
    const bool offscreen = scripted || shot;
    if (scripted) {
      script.step(*app, platform);
      script_frame_begin();
      script_items_enable(true);
    }
    if (!platform.pump(*app)) app->request_quit();
    // A termination signal closes the launcher in order, as it does the game.
    if (const int sig = plat_term_signal()) {
      std::fprintf(stderr, "kxl: %s received; closing the launcher\n", plat_signal_name(sig));
      app->request_quit();
      break;
    }
    // The race HUD may draw with its own ImGui context on another thread.
    plat_imgui_lock();
    platform.begin_frame();
    app->frame();
    platform.end_frame(offscreen);
    plat_imgui_unlock();
    if (first) {
      first = false;
      launcher_boot_timing_mark("kxl:first_frame");
    }
    if (app->result != kResultRunning) break;
    if (autoplay && !shot && index == kAutoplayFrame) app->request_launch();
    if (shot && index == kScreenshotFrame) {
      if (!platform.capture_png(shot)) std::fprintf(stderr, "kxl: could not write the screenshot %s\n", shot);
      app->request_quit();
    }
  }
  if (scripted) {
    std::fprintf(stderr, "[kxl-script] launcher script done, failures=%d\n", script.failures);
    std::fflush(stderr);
  }

  if (!platform.hidden && platform.window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(platform.window, &w, &h);
    if (w > 0) save_window_size(app->launcher_prefs_path(), w, h);
  }
  app->join_job();
  skin().unload();
  guard.close();

  write_disc_out(*app, preselected, out_disc, out_size);
  if (app->result == kResultLaunch) return VANTRO_RUN_LAUNCH;
  if (app->result == kResultRelaunch) {
    s_relaunch_target = app->relaunch_exe;
    return VANTRO_RUN_RELAUNCH;
  }
  if (settings) settings->netplay_launch = VantroCNetplayLaunch{};
  return VANTRO_RUN_CLOSED;
}

}  // namespace

void record_relaunch_target(const std::string& program) { s_relaunch_target = program; }

}  // namespace kxl

unsigned vantro_run_window(const char* title, VantroCSettings* settings, VantroCGameInfo* game_info,
                           const char* assets_dir, const char* preselected_disc, char* out_disc, size_t out_size) {
  return kxl::run_window(title, settings, game_info, assets_dir, preselected_disc, out_disc, out_size);
}

int vantro_relaunch_exe(char* buf, size_t size) {
  if (kxl::s_relaunch_target.empty() || !buf || size == 0) return 0;
  vantro_text_copy(buf, size, kxl::s_relaunch_target.c_str());
  return 1;
}

void vantro_set_preserve_sdl(int preserve) { kxl::s_preserve_sdl = preserve; }

void vantro_set_game_mode(int mode) { kxl::force_game_mode(mode); }

void launcher_boot_timing_mark(const char* label) {
  if (kxl::s_timing_enabled < 0) {
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    kxl::s_timing_enabled = v && v[0] && v[0] != '0';
    kxl::s_timing_epoch_ns = plat_mono_ns();
  }
  if (!label || !kxl::s_timing_enabled) return;
  std::fprintf(stderr, "[boot-timing] %8.3f ms %s\n", double(plat_mono_ns() - kxl::s_timing_epoch_ns) / 1e6, label);
}

void launcher_boot_timing_reset(void) { kxl::s_timing_enabled = -1; }
