// The in-game menu (see kxl_overlay.h): the provider table the host
// attaches, the launcher-side host table over the host's own, and the
// menu's life: start, opening and closing with the pause they imply, the
// drawing of one frame in the menu's own UI context, shut-down, and the
// off-screen picture of the menu for tests and tools.
//
// One menu exists at a time (g_ov, from attach to detach). Its App serves
// every opening. A UI automation script still running when a menu is shut
// down waits in g_carry_script for the next menu.
#include "launcher/kxl_overlay.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/link/host_render_services.h"
#include "launcher/kxl_app.h"
#include "launcher/kxl_fonts.h"
#include "launcher/kxl_input.h"
#include "launcher/kxl_overlay_inbox.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_platform.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_ui_gpu.h"
#include "platform/plat_imgui_lock.h"
#include "platform/plat_time.h"
#include "runtime/core/psx_env.h"

namespace kxl {
namespace {

// ---- the host, as the menu sees it -------------------------------------------------

const PsxMenuHost* g_host = nullptr;  // attached host, null when detached
VantroCGameInfo g_game;               // the menu's own copies of the host's records
VantroCSettings g_settings;

int oh_set_paused(void*, int paused) { return g_host && g_host->set_paused ? g_host->set_paused(paused) : 0; }

int oh_netplay_active(void*) { return g_host && g_host->netplay_active ? g_host->netplay_active() : 0; }

int oh_apply_settings(void*, const VantroCSettings* s) {
  if (!s || !g_host || !g_host->launcher_settings_apply) return 0;
  const int r = g_host->launcher_settings_apply(s);
  // The restart bits, and the sign of a refusal.
  return int(uint32_t(r) & 0x80000007u);
}

int oh_mod_set(void*, const char* package, const char* feature, const char* option, const char* value) {
  return g_host && g_host->mod_set ? g_host->mod_set(package, feature, option, value) : 0;
}

int oh_reload_bindings(void*) { return g_host && g_host->reload_bindings ? g_host->reload_bindings() : 0; }

void oh_request_exit(void*, int code) {
  if (g_host && g_host->request_exit) g_host->request_exit(code == 1 || code == 2 ? code : 0);
}

int oh_disc_count(void*) { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }

int oh_disc_mounted(void*) { return g_host && g_host->disc_mounted ? g_host->disc_mounted() : 0; }

const char* oh_disc_path(void*, int index) {
  return g_host && g_host->disc_path ? g_host->disc_path(index) : nullptr;
}

int oh_disc_insert(void*, int index) { return g_host && g_host->disc_insert ? g_host->disc_insert(index) : -1; }

int oh_restart_bits(void*, const VantroCSettings* before, const VantroCSettings* after) {
  if (!before || !after || !g_host || !g_host->settings_restart_bits) return -1;
  return int(uint32_t(g_host->settings_restart_bits(before, after)) & 7u);
}

// ---- the menu ------------------------------------------------------------------------

struct Overlay {
  App* app = nullptr;
  ImGuiContext* imgui = nullptr;
  SDL_Window* window = nullptr;
  const OverlayHost* host = nullptr;
  std::string assets;
  // What the menu draws with: the host's GL context, or (attached without
  // one) the window's SDL renderer.
  const UiGpu* gpu = &kUiGpuGl;
  void* target = nullptr;
  bool gpu_ready = false;
  bool gpu_failed = false;
  std::string disc_at_open;
  size_t mod_restarts_at_open = 0;  // mod changes that needed a restart before this opening
  Script* script = nullptr;
  Platform* script_platform = nullptr;
  bool script_done = false;
  OverlayInbox inbox;
  UiInput input;
  std::vector<SDL_Event> events;  // the frame's share of the queue
  uint64_t last_frame_ns = 0;
};

Overlay* g_ov = nullptr;
Script* g_carry_script = nullptr;

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// A window-less view of the host's window for the script runner.
Platform* script_platform_for(SDL_Window* window) {
  Platform* p = new Platform;
  p->window = window;
  p->width = 1280;
  p->height = 800;
  return p;
}

// Whether closing now would relaunch the game: the disc changed, or a
// setting or mod changed since the opening that applies only after a
// restart. Never during a match, or once a relaunch was asked for.
bool relaunch_wanted(Overlay* ov) {
  App& a = *ov->app;
  if (!a.in_game || a.netplay_at_open || a.relaunch_requested) return false;
  if (a.primary_disc() != ov->disc_at_open || a.mods.restart_keys.size() > ov->mod_restarts_at_open) return true;
  if (!a.settings) return a.restart_bits != 0;
  const OverlayHost* h = ov->host;
  const int bits = h && h->restart_bits ? h->restart_bits(h->ctx, &a.opened_settings, a.settings) : -1;
  return bits < 0 ? a.restart_bits != 0 : bits != 0;
}

// Completes the requests made since the last step: an opening, then a
// closing (asked for, or the App left its menu, through Resume or Back).
// A closing that would relaunch asks first ("Restart now" / "Later"): a
// restart loses what the player did since the last save.
void apply_transitions(Overlay* ov) {
  App& a = *ov->app;
  const OverlayHost* h = ov->host;
  if (ov->inbox.just_opened.exchange(0)) {
    a.netplay_at_open = h && h->netplay_active && h->netplay_active(h->ctx);
    a.menu_active = true;
    a.screen = Screen::Graphics;
    a.nav_focus = int32_t(Screen::Graphics);
    if (a.settings) a.opened_settings = a.applied_settings = *a.settings;
    ov->disc_at_open = a.primary_disc();
    ov->mod_restarts_at_open = a.mods.restart_keys.size();
    a.relaunch_requested = false;
    a.restart_prompt = false;
    a.restart_answer = RestartAnswer::None;
    skin().play("confirm");
  }
  const bool asked = ov->inbox.close_requested.exchange(0) != 0;
  if (!ov->inbox.open.load() || !(asked || !a.menu_active)) return;
  if (a.restart_prompt) {  // the question stays until it is answered
    a.menu_active = true;
    return;
  }
  const bool relaunch = relaunch_wanted(ov);
  if (relaunch && a.restart_answer == RestartAnswer::None) {
    a.restart_prompt = true;
    a.menu_active = true;
    return;
  }
  a.commit_files(nullptr);
  if (h && !a.binds_dirty && h->reload_bindings) h->reload_bindings(h->ctx);
  if (h && h->set_paused) h->set_paused(h->ctx, 0);
  a.menu_active = false;
  ov->inbox.open.store(0);
  skin().play("back");
  const RestartAnswer answer = a.restart_answer;
  a.restart_answer = RestartAnswer::None;
  // The disc chosen is remembered either way; the next start boots it.
  if (a.in_game && !a.netplay_at_open && a.primary_disc() != ov->disc_at_open) a.persist_media(nullptr);
  if (relaunch && answer == RestartAnswer::Now) {
    if (psx_env_verbose()) {
      std::printf("kxl: relaunching for restart-only changes\n");
      std::fflush(stdout);
    }
    a.relaunch_requested = true;
    if (h && h->request_exit) h->request_exit(h->ctx, 2);
  } else if (relaunch && psx_env_verbose()) {
    std::printf("kxl: restart-only changes kept for the next start\n");
    std::fflush(stdout);
  }
}

// The mods screens' live setter: the host says whether the change took
// effect in the running game; one that did not needs a restart.
void install_mod_setter(Overlay* ov) {
  const OverlayHost* h = ov->host;
  App* app = ov->app;
  app->mods.live_apply = [h, app](const char* package, const char* feature, const char* option, const char* value) {
    const int live = h->mod_set(h->ctx, package, feature, option, value);
    if (!live) app->mods_need_restart = true;
    if (std::getenv("KXL_SCRIPT_DEBUG"))
      std::fprintf(stderr, "[kxl] mod %s/%s %s=%s -> %s\n", package ? package : "", feature ? feature : "",
                   option ? option : "(enabled)", value ? value : "", live ? "live" : "restart");
    return live;
  };
}

// False when the menu's drawing backend cannot start (said once).
bool first_draw_setup(Overlay* ov) {
  ui_gpu_use(ov->gpu);
  if (!ov->gpu->init(ov->target)) {
    if (!ov->gpu_failed)
      std::fprintf(stderr, "kxl: the in-game menu cannot draw with %s: %s\n", ov->gpu->name, SDL_GetError());
    ov->gpu_failed = true;
    return false;
  }
  fonts_reset();
  Theme& t = *theme();
  t.font_px = 18;
  t.body_font = t.heading_font = t.window_body_font = t.window_heading_font = font_add_default(t.font_px);
  ImGui::GetIO().FontDefault = t.body_font;
  if (ov->app->title) apply_theme(*ov->app->title, 1.0f);
  ov->app->init_skin();
  ov->gpu_ready = true;
  return true;
}

void run_script(Overlay* ov) {
  plat_imgui_lock();
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ov->imgui);
  if (!ov->script->done()) {
    ov->script->step(*ov->app, *ov->script_platform);
  } else {
    ov->script_done = true;
    std::fprintf(stderr, "[kxl-script] overlay script done, failures=%d\n", ov->script->failures);
    std::fflush(stderr);
  }
  ImGui::SetCurrentContext(prev);
  plat_imgui_unlock();
}

// ---- the provider -----------------------------------------------------------------------

int p_attach(void*, void* window, void* gl_context, const PsxMenuHost* host) {
  if (!host || host->version != PSX_MENU_HOST_VERSION || !host->launcher_game_info || !host->launcher_settings_get)
    return 0;
  g_host = host;
  std::memset(&g_game, 0, sizeof g_game);
  std::memset(&g_settings, 0, sizeof g_settings);
  host->launcher_game_info(&g_game);
  host->launcher_settings_get(&g_settings);
  const int made = recomp_overlay_init(window, gl_context, &g_game, &g_settings, &g_overlay_host, host->assets_dir);
  // A run that came into the game without a launcher window comes straight
  // back into it after a relaunch, as a title that boots into the game does.
  if (made && g_ov && host->boots_straight) g_ov->app->in_game = true;
  return made;
}

int p_event(void*, const void* e) { return recomp_overlay_handle_event(static_cast<const SDL_Event*>(e)); }
int p_is_open(void*) { return recomp_overlay_is_open(); }
void p_set_open(void*, int open) { recomp_overlay_set_open(open); }
void p_draw(void*, int width, int height) { recomp_overlay_render(width, height); }
void p_detach(void*) {
  recomp_overlay_shutdown();
  g_host = nullptr;
}

const PsxMenuProvider g_provider = {
    PSX_MENU_PROVIDER_VERSION, "vantro", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw, p_detach,
};

}  // namespace

const OverlayHost g_overlay_host = {
    kOverlayHostVersion, nullptr,         oh_set_paused,   oh_netplay_active, oh_apply_settings,
    oh_mod_set,          oh_reload_bindings, oh_request_exit, oh_disc_count,  oh_disc_mounted,
    oh_disc_path,        oh_disc_insert,  oh_restart_bits,
};

App* overlay_app() { return g_ov ? g_ov->app : nullptr; }
ImGuiContext* overlay_ui() { return g_ov ? g_ov->imgui : nullptr; }

}  // namespace kxl

using namespace kxl;

extern "C" int recomp_overlay_init(void* window, void* gl_context, const VantroCGameInfo* game_info, VantroCSettings* settings,
                                   const void* host_table, const char* assets_dir) {
  if (g_ov) return 1;
  Overlay* ov = new Overlay;
  ov->window = static_cast<SDL_Window*>(window);
  ov->host = static_cast<const OverlayHost*>(host_table);
  ov->inbox.window = ov->window;
  ov->inbox.host = ov->host;
  ov->assets = resolve_assets_dir(assets_dir);
  if (!gl_context) {
    ov->gpu = &kUiGpuSdl;
    ov->target = SDL_GetRenderer(ov->window);
  }

  ov->app = new App;
  ov->app->mode = 1;
  ov->app->menu_host = ov->host;
  ov->app->begin(settings, game_info, ov->assets.c_str(), nullptr);
  if (ov->host && ov->host->mod_set) install_mod_setter(ov);

  if (g_carry_script) {
    ov->script = g_carry_script;
    g_carry_script = nullptr;
  } else if (env_set("KXL_OVERLAY_SCRIPT")) {
    Script* script = new Script;
    script->patience_ms = kScriptPatienceMs;
    if (script->load(std::getenv("KXL_OVERLAY_SCRIPT"))) {
      ov->script = script;
      setenv("KXL_OVERLAY_SCRIPT", "", 1);  // a relaunched menu does not run it again
    } else {
      delete script;
    }
  }
  if (ov->script) {
    ov->input.script_pointer = true;
    ov->script_platform = script_platform_for(ov->window);
    // A page's picture is the host's window as presented next.
    ov->script->shot = [](const char* path) { return present_shot_request_window(path) != 0; };
  }

  if (const char* combo = std::getenv("KXL_OVERLAY_COMBO"))
    ov->inbox.open_combo = uint32_t(std::strtoul(combo, nullptr, 0));

  plat_imgui_lock();
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ov->imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(ov->imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  ui_input_attach(&ov->input, ov->window);
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  ImGui::SetCurrentContext(prev);
  plat_imgui_unlock();
  g_ov = ov;
  return 1;
}

extern "C" int recomp_overlay_handle_event(const SDL_Event* event) {
  return g_ov && event ? overlay_inbox_event(&g_ov->inbox, *event) : 0;
}

extern "C" int recomp_overlay_is_open(void) { return g_ov && g_ov->inbox.open.load() ? 1 : 0; }

extern "C" void recomp_overlay_set_open(int open) {
  if (g_ov) overlay_inbox_set_open(&g_ov->inbox, open != 0);
}

extern "C" void recomp_overlay_render(int width, int height) {
  Overlay* ov = g_ov;
  if (!ov) return;
  if (ov->script && !ov->script_done) run_script(ov);
  if (!ov->inbox.open.load()) return;

  plat_imgui_lock();
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ov->imgui);
  ImGuiIO& io = ImGui::GetIO();
  if (!ov->gpu_ready && !first_draw_setup(ov)) {
    ImGui::SetCurrentContext(prev);
    plat_imgui_unlock();
    return;
  }
  overlay_inbox_take(&ov->inbox, &ov->events);
  apply_transitions(ov);

  fonts_upload_pending();
  ui_gpu().new_frame();
  for (const SDL_Event& e : ov->events)
    if (!ov->app->handle_event(e)) ui_input_event(&ov->input, e);
  io.DisplaySize = ImVec2(float(width), float(height));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  if (ov->script || GImGui->TestEngineHookItems) {
    if (ov->script) {
      int ww = 0, wh = 0;
      if (ov->window) SDL_GetWindowSize(ov->window, &ww, &wh);
      ov->script->scale = width > 0 && ww > 0 ? float(ww) / float(width) : 1.0f;
    }
    script_frame_begin();
    script_items_enable(true);
  }
  ui_input_new_frame(&ov->input, io);
  const uint64_t t = plat_mono_ns();
  if (!ov->input.fixed_clock) {
    const float dt = ov->last_frame_ns ? float(double(t - ov->last_frame_ns) / 1e9) : 1.0f / 60.0f;
    io.DeltaTime = dt > 0.0001f ? dt : 0.0001f;
  }
  ov->last_frame_ns = t;

  ImGui::NewFrame();
  if (std::getenv("KXL_SCRIPT_DEBUG") && io.MouseClicked[0])
    std::fprintf(stderr, "[kxl] click at %.0f,%.0f over %s\n", io.MousePos.x, io.MousePos.y,
                 GImGui->HoveredWindow ? GImGui->HoveredWindow->Name : "(none)");
  ov->app->frame();
  ImGui::Render();
  ui_gpu().render(ImGui::GetDrawData(), width, height);
  if (!ov->app->menu_active) apply_transitions(ov);  // Resume closes in the same frame
  ImGui::SetCurrentContext(prev);
  plat_imgui_unlock();
}

extern "C" ImGuiContext* recomp_overlay_shutdown(void) {
  Overlay* ov = g_ov;
  if (!ov) return nullptr;
  plat_imgui_lock();
  ImGuiContext* prev = ImGui::GetCurrentContext();
  if (ov->script && !ov->script_done) {
    delete g_carry_script;
    g_carry_script = ov->script;
    ov->script = nullptr;
  }
  ImGui::SetCurrentContext(ov->imgui);
  skin().unload();
  if (ov->gpu_ready) ui_gpu().shutdown();
  ui_gpu_use(nullptr);
  ui_input_detach(&ov->input);
  ImGui::DestroyContext(ov->imgui);
  fonts_reset();
  Theme& t = *theme();
  t.body_font = t.heading_font = t.window_body_font = t.window_heading_font = nullptr;
  if (prev == ov->imgui) prev = nullptr;
  ImGui::SetCurrentContext(prev);
  plat_imgui_unlock();
  delete ov->script;
  delete ov->script_platform;
  delete ov->app;
  delete ov;
  g_ov = nullptr;
  return prev;
}

extern "C" int kxl_render_overlay_png(const char* out_png, int width, int height, const VantroCGameInfo* game_info,
                                      VantroCSettings* settings, const void* host_table, const char* assets_dir,
                                      const char* screen) {
  // It makes and destroys a menu of its own: never over a running one.
  if (g_ov) return 0;
  const char* assets = assets_dir ? assets_dir : "assets";
  Platform p;
  if (!p.open("overlay", width, height, true, nullptr, assets)) {
    p.close(false);
    return 0;
  }
  p.drop_ui();  // the menu makes its own
  recomp_overlay_init(p.window, p.gl, game_info, settings, host_table, assets);
  recomp_overlay_set_open(1);
  // A still picture: the skin's animations stand where the same frames of
  // a fixed clock put them.
  g_ov->input.fixed_clock = true;
  apply_transitions(g_ov);
  for (int i = 0; screen && i < kScreenCount; ++i)
    if (std::strcmp(screen_name(Screen(i)), screen) == 0) {
      g_ov->app->screen = Screen(i);
      g_ov->app->nav_focus = i;
    }

  // A still picture where the game would be: four bands and a light block.
  static const float kBands[4][3] = {{0.2f, 0.42f, 0.78f}, {0.95f, 0.62f, 0.35f}, {0.16f, 0.3f, 0.14f},
                                     {0.22f, 0.22f, 0.24f}};
  bool drawn = false;
  for (int pass = 0; pass < 4; ++pass) {
    if (!p.bind_target()) break;
    drawn = true;
    glEnable(GL_SCISSOR_TEST);
    for (int b = 0; b < 4; ++b) {
      const int top = b * height / 4, bottom = (b + 1) * height / 4;
      glScissor(0, height - bottom, width, bottom - top);
      glClearColor(kBands[b][0], kBands[b][1], kBands[b][2], 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glScissor(2 * width / 5, 0, width / 5, height - 3 * height / 4);
    glClearColor(0.9f, 0.9f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    recomp_overlay_render(width, height);
    glFinish();
  }
  const bool ok = drawn && p.capture_png(out_png);
  recomp_overlay_shutdown();
  p.close(false);
  return ok ? 1 : 0;
}

extern "C" const PsxMenuProvider* vantro_psx_menu_provider(void) { return &g_provider; }
