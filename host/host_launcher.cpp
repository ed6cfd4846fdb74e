// The launcher pass (see host_launcher.h): the settings record filled from
// settings.toml and read back, the game information, the window, and the
// answer carried out.
#include "host/host_keymap.h"
#include "host/host_launcher.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "codegen/codegen_game.h"
#include "config/config_loader.h"
#include "diag/crash_trace.h"
#include "host/host_disc_check.h"
#include "host/host_frame.h"
#include "host/host_quality.h"
#include "launcher/kxl_paths.h"
#include "launcher/launcher_neighbours.h"
#include "launcher/kxl_title.h"
#include "launcher/lnch_netplay.h"
#include "launcher/vantro_launcher.h"
#include "net/lobby/np_room_ops.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "platform/plat_process.h"
#include "platform/plat_signal.h"
#include "render/enhance/quality_tier.h"
#include "runtime/core/psx_env.h"
#include "runtime/devices/disc_identity.h"
#include "runtime/devices/iso_reader.h"

namespace fs = std::filesystem;
using KelvaneV4::UserSettings;

namespace {

std::vector<std::string> s_args;           // the command line, for a relaunch
std::vector<std::string> s_disc_serials;   // game.toml's; none: any disc
std::string s_failed_disc, s_failed_why;   // the last image that failed to boot, and why

// The launcher's remembered choice as it stood before a pass: a disc that
// then fails to boot must not replace it.
const char* const kChoiceFiles[] = {"disc.cfg", "rom.cfg", "bios.cfg"};
struct KeptFile {
  bool existed = false;
  std::string text;
};
KeptFile s_kept[3];
// The match the last pass agreed (enabled 0 when none).
VantroCNetplayLaunch s_netplay_launch;

// ---- settings.toml <-> the settings record ------------------------------------

// Settings that cross as they are (a switch as 0 or 1).
template <class T>
struct Field {
  bool UserSettings::*set;
  T UserSettings::*value;
  int32_t VantroCSettings::*rec;
};
using IntField = Field<int32_t>;
using BoolField = Field<bool>;

const IntField kInts[] = {
    {&UserSettings::fullscreen_set, &UserSettings::fullscreen, &VantroCSettings::fullscreen},
    {&UserSettings::window_width_set, &UserSettings::window_width, &VantroCSettings::window_width},
    {&UserSettings::supersampling_set, &UserSettings::supersampling, &VantroCSettings::supersampling},
    {&UserSettings::internal_resolution_set, &UserSettings::internal_resolution,
     &VantroCSettings::internal_resolution},
    {&UserSettings::supersample_milli_set, &UserSettings::supersample_milli, &VantroCSettings::supersampling_milli},
    {&UserSettings::dynamic_resolution_min_set, &UserSettings::dynamic_resolution_min, &VantroCSettings::dynres_min},
    {&UserSettings::texture_filtering_set, &UserSettings::texture_filtering, &VantroCSettings::texture_filter},
    {&UserSettings::crt_filter_set, &UserSettings::crt_filter, &VantroCSettings::screen_kind},
    {&UserSettings::frame_interpolation_fps_set, &UserSettings::frame_interpolation_fps,
     &VantroCSettings::frame_interp_fps},
    {&UserSettings::rewind_depth_set, &UserSettings::rewind_depth, &VantroCSettings::rewind_depth},
    {&UserSettings::rewind_interval_set, &UserSettings::rewind_interval, &VantroCSettings::rewind_interval},
    {&UserSettings::frequency_set, &UserSettings::frequency, &VantroCSettings::sample_rate},
    {&UserSettings::disc_selected_set, &UserSettings::disc_selected, &VantroCSettings::disc_select},
    {&UserSettings::volume_set, &UserSettings::volume, &VantroCSettings::volume},
};

const BoolField kBools[] = {
    {&UserSettings::dynamic_resolution_set, &UserSettings::dynamic_resolution, &VantroCSettings::dynres},
    {&UserSettings::geometry_correction_set, &UserSettings::geometry_correction,
     &VantroCSettings::geometry_correction},
    {&UserSettings::perspective_texturing_set, &UserSettings::perspective_texturing,
     &VantroCSettings::perspective_textures},
    {&UserSettings::scanlines_set, &UserSettings::scanlines, &VantroCSettings::scanlines},
    {&UserSettings::auto_skip_fmv_set, &UserSettings::auto_skip_fmv, &VantroCSettings::skip_fmv},
    {&UserSettings::render_thread_set, &UserSettings::render_thread, &VantroCSettings::render_thread},
    {&UserSettings::present_thread_set, &UserSettings::present_thread, &VantroCSettings::present_thread},
    {&UserSettings::frame_generation_set, &UserSettings::frame_generation, &VantroCSettings::frame_generation},
    {&UserSettings::frame_interpolation_set, &UserSettings::frame_interpolation, &VantroCSettings::frame_interp},
    {&UserSettings::skip_launcher_set, &UserSettings::skip_launcher, &VantroCSettings::skip_launcher},
    {&UserSettings::rewind_set, &UserSettings::rewind, &VantroCSettings::rewind},
    {&UserSettings::spu_hq_set, &UserSettings::spu_hq, &VantroCSettings::spu_hq},
    {&UserSettings::audio_enabled_set, &UserSettings::audio_enabled, &VantroCSettings::audio_enabled},
    {&UserSettings::multitap_set, &UserSettings::multitap, &VantroCSettings::multitap},
    {&UserSettings::multitap_analog_set, &UserSettings::multitap_analog, &VantroCSettings::multitap_analog},
    {&UserSettings::dialux_force_feedback_set, &UserSettings::dialux_force_feedback,
     &VantroCSettings::force_feedback},
    {&UserSettings::mouse_set, &UserSettings::mouse, &VantroCSettings::mouse},
};

// The aspect list's entries, by index.
const int32_t kAspects[][2] = {{4, 3}, {16, 9}, {21, 9}};
constexpr int kDeadzoneFull = 32767, kDeadzoneMaxPercent = 50;

// settings.toml's vsync (0 immediate, 1 on, 2 variable refresh, -1
// adaptive) as the record's choice (1 On, 2 Off, 3 Adaptive), and back.
int32_t vsync_to_record(int32_t v) { return v == 0 ? 2 : v == -1 ? 3 : 1; }
int32_t vsync_from_record(int32_t v) { return v == 2 ? 0 : v == 3 ? -1 : 1; }

}  // namespace

void host_launcher_fill_settings(const UserSettings& e, VantroCSettings* s) {
  s->version = VANTRO_SETTINGS_VERSION;
  for (const IntField& f : kInts) s->*f.rec = e.*f.value;
  for (const BoolField& f : kBools) s->*f.rec = e.*f.value ? 1 : 0;
  VANTRO_TEXT_SET(s->audio_device, e.audio_device.c_str());
  s->fmv_filter = e.fmv_filter + 1;
  s->vsync = vsync_to_record(e.vsync);
  s->aspect = 0;
  for (int i = 0; i < 3; ++i)
    if (e.aspect_width == kAspects[i][0] && e.aspect_height == kAspects[i][1]) s->aspect = i;
  s->fit_view = e.adaptive_view ? 1 : 0;
  s->scanline_strength = int32_t(std::lround(e.scanline_strength * 100));
  for (int i = 0; i < 4; ++i) {
    const int pct = int(std::lround(e.pad_deadzone[size_t(i)] * 100.0 / kDeadzoneFull));
    s->deadzone[i] = pct < 0 ? 0 : pct > kDeadzoneMaxPercent ? kDeadzoneMaxPercent : pct;
    s->controller_type[i] = 1;
  }
  VANTRO_TEXT_SET(s->player_name, e.player_name.c_str());
  VANTRO_TEXT_SET(s->netplay_name, e.player_name.c_str());
  VANTRO_TEXT_SET(s->bios_path, e.bios_path.string().c_str());
  VANTRO_TEXT_SET(s->memcard_path[0], e.card1.string().c_str());
  VANTRO_TEXT_SET(s->memcard_path[1], e.card2.string().c_str());
  VANTRO_TEXT_SET(s->post_shader, e.post_shader.string().c_str());
  s->memcard_inserted[0] = e.enable1 ? 1 : 0;
  s->memcard_inserted[1] = e.enable2 ? 1 : 0;
  host_launcher_fill_extra_settings(e, s);
}

bool host_launcher_changed_settings(const VantroCSettings& before, const VantroCSettings& after, UserSettings* out) {
  UserSettings& d = *out;
  bool any = false;
  auto mark = [&](bool UserSettings::*set) {
    d.*set = true;
    any = true;
  };
  for (const IntField& f : kInts)
    if (before.*f.rec != after.*f.rec) d.*f.value = after.*f.rec, mark(f.set);
  for (const BoolField& f : kBools)
    if (before.*f.rec != after.*f.rec) d.*f.value = after.*f.rec != 0, mark(f.set);
  if (before.fmv_filter != after.fmv_filter) d.fmv_filter = after.fmv_filter - 1, mark(&UserSettings::fmv_filter_set);
  if (before.vsync != after.vsync) d.vsync = vsync_from_record(after.vsync), mark(&UserSettings::vsync_set);
  if (before.aspect != after.aspect && after.aspect >= 0 && after.aspect < 3) {
    d.aspect_width = kAspects[after.aspect][0];
    d.aspect_height = kAspects[after.aspect][1];
    mark(&UserSettings::aspect_ratio_set);
  }
  if (before.fit_view != after.fit_view) d.adaptive_view = after.fit_view != 0, mark(&UserSettings::adaptive_view_set);
  if (before.scanline_strength != after.scanline_strength)
    d.scanline_strength = after.scanline_strength / 100.0, mark(&UserSettings::scanline_strength_set);
  for (size_t i = 0; i < 4; ++i)
    if (before.deadzone[i] != after.deadzone[i]) {
      d.pad_deadzone[i] = after.deadzone[i] * kDeadzoneFull / 100;
      d.pad_deadzone_set[i] = true;
      any = true;
    }
  auto text = [&](const char* a, const char* b) { return std::strcmp(a, b) != 0; };
  if (text(before.player_name, after.player_name)) d.player_name = after.player_name, mark(&UserSettings::player_name_set);
  if (text(before.audio_device, after.audio_device))
    d.audio_device = after.audio_device, mark(&UserSettings::audio_device_set);
  if (text(before.bios_path, after.bios_path)) d.bios_path = after.bios_path, mark(&UserSettings::bios_path_set);
  if (text(before.memcard_path[0], after.memcard_path[0])) d.card1 = after.memcard_path[0], mark(&UserSettings::card1_set);
  if (text(before.memcard_path[1], after.memcard_path[1])) d.card2 = after.memcard_path[1], mark(&UserSettings::card2_set);
  // A relative preset is taken from the settings folder, as settings.toml's
  // own paths are, so this run and the next open the same file.
  if (text(before.post_shader, after.post_shader)) {
    const fs::path p(after.post_shader);
    d.post_shader = p.empty() ? p : KelvaneV4::host_resolve(fs::path(plat_config_dir()), p);
    mark(&UserSettings::post_shader_set);
  }
  if (before.memcard_inserted[0] != after.memcard_inserted[0])
    d.enable1 = after.memcard_inserted[0] != 0, mark(&UserSettings::enable1_set);
  if (before.memcard_inserted[1] != after.memcard_inserted[1])
    d.enable2 = after.memcard_inserted[1] != 0, mark(&UserSettings::enable2_set);
  if (host_launcher_changed_extra(before, after, &d)) any = true;
  return any;
}

bool host_launcher_merge_changes(const VantroCSettings& before, const VantroCSettings& after,
                                 KelvaneV4::StartupSettings* ss) {
  UserSettings delta;
  if (!host_launcher_changed_settings(before, after, &delta)) return false;
  KelvaneV4::user_settings_overlay(ss->stored, delta);
  KelvaneV4::user_settings_overlay(ss->effective, delta);
  KelvaneV4::user_settings_apply(ss->runtime, delta);
  // The launcher's preset choice decides; without one, an edit of a key a
  // preset governs makes the choice custom, so the player's value is not
  // masked by the preset at the next start.
  if (!host_launcher_preset_choice(after) && g_quality.preset >= 0 && g_quality.preset != PSX_QUALITY_CUSTOM &&
      psxq::launcher_custom_edit(g_quality_keys, -1, g_quality.preset,
                                 [&](const std::string& k) { return psxq::key_set(delta, k); }, nullptr) == 1)
    g_quality_edit = psxq::kEditCustom;
  quality_apply_video_globals(ss->runtime);
  return true;
}

bool host_launcher_save_settings(const KelvaneV4::StartupSettings& ss) {
  const fs::path file = plat_config_path("settings.toml");
  fs::path kept;
  if (!quality_save_user_settings(file, ss.stored, &kept)) {
    if (!KelvaneV4::config_folder_unwritable(file.parent_path()) || psx_env_verbose())
      std::fprintf(stderr, "kelvane: settings could not be saved to %s; the changes last until the game ends\n",
                   file.string().c_str());
    return false;
  }
  if (!kept.empty())
    std::fprintf(stderr, "kelvane: %s did not read as settings; kept as %s\n", file.string().c_str(),
                 kept.string().c_str());
  return true;
}

// ---- the game information ----------------------------------------------------------

namespace {

// Texts the game information points to; they outlive every launcher pass
// and every in-game menu.
struct GameTexts {
  std::string title, keybinds, config_ini, disc_cfg, assets;
  std::vector<std::string> disc_paths;
  std::vector<VantroCDisc> roster;
};
GameTexts s_texts;

}  // namespace

void host_launcher_fill_game_info(const KelvaneV4::GameConfig& cfg, VantroCGameInfo* g) {
  GameTexts* t = &s_texts;
  t->title = cfg.name.empty() ? "Kelvane" : cfg.name;
  t->keybinds = plat_config_path("keybinds.ini");
  t->config_ini = plat_config_path("config.ini");
  t->disc_cfg = plat_config_path("disc.cfg");
  g->title = t->title.c_str();
  g->players = cfg.players > 0 ? cfg.players : 1;
  g->system_name = "CONSOLE";
  g->system_id = "psx";
  g->media_noun = "Disc";
  g->keybinds_path = t->keybinds.c_str();
  g->config_ini_path = t->config_ini.c_str();
  g->disc_cfg_path = t->disc_cfg.c_str();
  g->disc_verify = ae_disc_verify;

  // game.toml's discs: the slots of Disc setup, Boot from, the drive.
  t->disc_paths.clear();
  for (const auto& d : cfg.discs) t->disc_paths.push_back(d.string());
  t->roster.clear();
  for (size_t i = 0; i < t->disc_paths.size(); ++i)
    t->roster.push_back(VantroCDisc{int32_t(i + 1), nullptr, t->disc_paths[i].c_str()});
  g->discs = t->roster.empty() ? nullptr : t->roster.data();
  g->disc_count = int32_t(t->roster.size());

  g->bios_select_offered = 1;
  g->bios_verify = ae_bios_verify;
  g->bios_verify_for_disc = ae_bios_verify_for_disc;
  g->bios_prepare = ae_bios_prepare;
  g->bios_prepare_title = "Prepare this BIOS";
  g->bios_prepare_text =
      "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this machine, "
      "once (about a minute); no disc or rebuild is needed. Or use the built-in kernel to play now.";
  g->bios_prepare_label = "Prepare BIOS";
  g->bios_prepare_status = "Compiling your BIOS for this build\u2026";
  g->bios_prepare_done_text = "BIOS prepared.";
  g->memcard_inspect = ae_memcard_inspect;
  host_launcher_audio_devices(&g->audio_devices, &g->audio_device_count);
  // Rows whose settings the host carries out.
  g->spu_hq_offered = 1;
  g->skip_fmv_offered = 1;
  g->rewind_offered = 1;
  g->player_name_offered = 1;
  g->hotkeys_offered = 1;  // the OpenLauncher key (host_keymap)
  g->post_shader_offered = 1;
  host_launcher_fill_offers(g);
  // The mod runtime's listings and edits; hidden features stay out when the
  // settings ask.
  mod_runtime_set_hide_hidden_features(cfg.runtime.hide_hidden_mod_features);
  g->mods = KelvaneV4::mod_runtime_launcher_provider();
  // Netplay shows for a title of 2 to 4 players, LAN rooms working and the
  // online lobby answering that it is not built in.
  g_lnch_game_players = g->players;
  g_lnch_netplay_game_name = cfg.name;
  lnch_netplay_publish(g, g->players, cfg.content_negotiation ? 1 : 0);
}

bool host_launcher_menu_shows(const char* key) {
  const kxl::TitleLayer& t = kxl::active_title();
  const char* all = std::getenv("KXL_SURFACE");
  return kxl::Surface(t.surface, t.surface_count, all && std::strcmp(all, "all") == 0).shown(key);
}

std::string host_launcher_assets_dir() { return (fs::path(plat_exe_dir()) / "assets").string(); }

namespace {

// game.toml's own multitap-analog switch as last read or stored this run:
// a later pass compares against what it wrote, not the start-up copy.
int s_game_toml_multitap_analog = -1;

// The launcher's multitap-analog choice also goes into the game.toml in use
// when it differs from that file's value; settings.toml holds it either way,
// so a refusal costs only the game file's copy.
void store_multitap_choice(const KelvaneV4::GameConfig& cfg, bool chosen) {
  if (cfg.config_path.empty()) return;
  if (s_game_toml_multitap_analog < 0)
    s_game_toml_multitap_analog = !cfg.runtime.has_multitap_analog || cfg.runtime.multitap_analog;
  if (chosen == (s_game_toml_multitap_analog != 0)) return;
  std::string why;
  if (!KelvaneV4::upsert_game_toml_controller_bool(cfg.config_path, "multitap_analog", chosen, &why)) {
    std::fprintf(stderr, "kelvane: game.toml: multitap_analog not stored: %s\n", why.c_str());
    return;
  }
  s_game_toml_multitap_analog = chosen;
}

// Writes what changed back to settings.toml and into this run's settings.
void store_changes(const VantroCSettings& before, const VantroCSettings& after, KelvaneV4::StartupSettings* ss) {
  if (host_launcher_merge_changes(before, after, ss)) host_launcher_save_settings(*ss);
}

// Replaces the process with the recorded program, given the same arguments.
int relaunch() {
  char target[1024];
  if (!vantro_relaunch_exe(target, sizeof target)) {
    std::fprintf(stderr, "kelvane: the launcher asked for a relaunch but named no program\n");
    return 1;
  }
  std::vector<char*> argv{target};
  for (size_t i = 1; i < s_args.size(); ++i) argv.push_back(s_args[i].data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  plat_process_replace(target, argv.data());
  std::fprintf(stderr, "kelvane: cannot start %s: %s\n", target, std::strerror(errno));
  return 1;
}

}  // namespace

void host_launcher_note_args(int argc, const char* const* argv) {
  s_args.assign(argv, argv + argc);
}

bool host_launcher_wanted(const HostOptions& o, const KelvaneV4::StartupSettings& ss) {
  if (o.no_launcher || o.headless || o.demo || !o.exe.empty() || o.headless_opengl) return false;
  if (o.launcher) return true;
  return !(ss.effective.skip_launcher_set && ss.effective.skip_launcher);
}

bool host_launcher_netplay_launch(VantroCNetplayLaunch* out) {
  if (!s_netplay_launch.enabled) return false;
  if (out) *out = s_netplay_launch;
  return true;
}

int host_launcher_pass(const HostOptions& o, const KelvaneV4::GameConfig& cfg, KelvaneV4::StartupSettings* ss,
                       const std::string& preselected, std::string* disc) {
  launcher_boot_timing_mark("host:before_sdl_init");
  s_netplay_launch = VantroCNetplayLaunch{};
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // Nothing was chosen and nothing can be shown: the run ends as failed.
    std::fprintf(stderr, "kelvane: the launcher cannot start SDL's video: %s\n", SDL_GetError());
    return 1;
  }
  launcher_boot_timing_mark("host:after_sdl_init");
  for (size_t i = 0; i < 3; ++i) {
    void* data = nullptr;
    size_t len = 0;
    s_kept[i] = KeptFile{};
    if (plat_file_read_all(plat_config_path(kChoiceFiles[i]).c_str(), &data, &len, 64 * 1024, nullptr, 0) == 0) {
      s_kept[i].existed = true;
      s_kept[i].text.assign(static_cast<const char*>(data), len);
      plat_file_free(data);
    }
  }

  host_launcher_set_disc_serials(cfg.disc_serials);
  VantroCSettings settings{};
  VantroCGameInfo info{};
  host_launcher_fill_settings(ss->effective, &settings);
  host_keymap_load(nullptr);  // the shortcut keys the Controls screen names
  host_launcher_fill_game_info(cfg, &info);
  // The codegen host adds the set-up, its jobs and the disc writers when a
  // project is found (each pass looks again).
  launcher_boot_timing_mark("host:codegen_apply_begin");
  psx_game_codegen_setup_apply(&info);
  launcher_boot_timing_mark("host:codegen_apply_end");
  const VantroCSettings before = settings;
  // The launcher's own files (disc.cfg, rom.cfg, bios.cfg, the window size)
  // go with the rest of the configuration.
  kxl::set_launcher_files_dir(plat_config_dir());
  s_texts.assets = host_launcher_assets_dir();
  // One rule for the console-like shell, the command line first, then
  // PSX_GAME_MODE, then the session's own signs.
  const PsxGameModeEnv mode_env{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                                std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"), o.game_mode};
  vantro_set_game_mode(psx_game_mode_detect(&mode_env, nullptr));
  kxl::set_title_serial(cfg.disc_serials.empty() ? nullptr : cfg.disc_serials[0].c_str());
  launcher_boot_timing_mark("host:setup_checks_done");

  vantro_set_preserve_sdl(1);
  char out[1024] = "";
  launcher_boot_timing_mark("host:before_run_window");
  SDL_ClearError();
  const unsigned r = vantro_run_window(s_texts.title.c_str(), &settings, &info, s_texts.assets.c_str(),
                                       preselected.empty() ? nullptr : preselected.c_str(), out, sizeof out);
  launcher_boot_timing_mark("host:after_run_window");
  switch (r) {
    case VANTRO_RUN_LAUNCH:
      s_netplay_launch = settings.netplay_launch;
      store_changes(before, settings, ss);
      store_multitap_choice(cfg, settings.multitap_analog != 0);
      host_volume_set(settings.volume);
      if (!out[0]) {
        std::fprintf(stderr, "kelvane: the launcher chose no disc\n");
        return 1;
      }
      *disc = out;
      return -1;
    case VANTRO_RUN_RELAUNCH:
      // A rebuild or optimise job named the program: the codegen host
      // records the choice, starts its helper (or the program) and exits.
      if (info.job_reports_path) {
        std::fprintf(stderr, "kelvane: relaunch after generate/rebuild\n");
        psx_game_codegen_relaunch_or_exit(out);
      }
      return relaunch();
    case VANTRO_RUN_NO_WINDOW:
      // Without a window nothing was chosen: the run ends as failed, with
      // SDL's reason when it gave one.
      std::fprintf(stderr, "kelvane: the launcher could not open its window%s%s\n", SDL_GetError()[0] ? ": " : "",
                   SDL_GetError());
      return 1;
    default:
      // The player closed the launcher, or a termination signal did.
      if (const int sig = psx_termination_signal()) {
        std::fprintf(stderr, "kelvane: ended by %s\n", plat_signal_name(sig));
        return 128 + sig;
      }
      psx_crash_trace_set_exit_origin("launcher_closed");
      return 0;
  }
}

// ---- remembered paths and the disc check -------------------------------------------------

std::string read_cached_path(const char* name) {
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(plat_config_path(name).c_str(), &data, &len, 64 * 1024, nullptr, 0) != 0) return {};
  std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  std::error_code ec;
  return !text.empty() && fs::is_regular_file(text, ec) ? text : std::string();
}

bool write_cached_path(const char* name, const std::string& path) {
  const std::string line = path + "\n";
  char err[256];
  if (plat_file_replace_atomic(plat_config_path(name).c_str(), line.data(), line.size(), err, sizeof err) == 0)
    return true;
  std::fprintf(stderr, "kelvane: %s\n", err);
  return false;
}

void host_launcher_set_disc_serials(const std::vector<std::string>& serials) { s_disc_serials = serials; }

extern "C" int ae_disc_verify(const char* path, VantroCDiscVerify* out) {
  if (!path || !*path || !out) return 0;
  *out = VantroCDiscVerify{};
  // The whole-image CRC is left out: hashing every image the scan offers
  // would stall the launcher on large or slow disks.
  const KelvaneV4::DiscIdentity id = KelvaneV4::identify_disc(path, "", 0, false, false, nullptr);
  VANTRO_TEXT_SET(out->serial, id.serial.c_str());
  VANTRO_TEXT_SET(out->region, id.region.c_str());
  VANTRO_TEXT_SET(out->fingerprint, id.toc_fingerprint.c_str());
  out->netplay_match = 1;
  bool listed = s_disc_serials.empty();
  for (const std::string& s : s_disc_serials) listed = listed || s == id.serial;
  // The mount's own checks first: a folder, a sheet whose track file is
  // missing, a file that is no image or one cut short each say so, rather
  // than what identifying such a file would guess.
  std::string why, mount;
  if (!host_disc_open_checked(path, &mount, &why, true)) {
    if (why.empty()) why = "This disc image cannot be mounted.";
  } else if (!id.opened) {
    why = id.error.empty() ? "This disc image cannot be opened." : id.error;
  } else if (!id.iso9660) {
    why = "This image holds no disc file system (ISO9660).";
  } else if (!listed) {
    why = "This is another game's disc" + (id.serial.empty() ? std::string(".") : " (" + id.serial + ").");
  }
  if (why.empty() && path == s_failed_disc) why = s_failed_why;
  out->identified = why.empty() && !s_disc_serials.empty();
  out->level = why.empty() ? 1 : 3;
  VANTRO_TEXT_SET(out->message, why.c_str());
  return 1;
}

void host_launcher_note_failed_disc(const std::string& path, const std::string& why) {
  s_failed_disc = path;
  s_failed_why = why;
  // Put back what was remembered before the pass that chose it.
  for (size_t i = 0; i < 3; ++i) {
    const std::string file = plat_config_path(kChoiceFiles[i]);
    char err[256] = "";
    if (s_kept[i].existed) {
      if (plat_file_replace_atomic(file.c_str(), s_kept[i].text.data(), s_kept[i].text.size(), err, sizeof err) != 0)
        std::fprintf(stderr, "kelvane: %s\n", err);
    } else {
      std::error_code ec;
      fs::remove(file, ec);
    }
  }
}
