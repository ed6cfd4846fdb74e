// The configuration stage of start-up (see host_apply_config.h). Values come
// from the layered settings (StartupSettings: the game's runtime block with
// settings.toml, the command line and the environment over it); each module
// receives them through its own entry point, and what a player would want
// to know (a value refused, a fallback taken) is said once, on standard
// error, with "kelvane: " in front.
#include "host/host_apply_config.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "codegen/autocompile.h"
#include "codegen/overlay_backend.h"
#include "codegen/overlay_cache.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_diag.h"
#include "codegen/overlay_loader.h"
#include "codegen/overlay_shadow.h"
#include "config/code_sites.h"
#include "config/config_loader.h"
#include "config/config_types.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/parity_trace.h"
#include "host/host_mod_bridge.h"
#include "host/host_mod_requests.h"
#include "host/host_pgxp_session.h"
#include "host/host_renderer.h"
#include "host/host_video_settings.h"
#include "render/link/host_render_services.h"
#include "mods/mod_hooks.h"
#include "mods/mod_texture_banks.h"
#include "platform/plat_paths.h"
#include "platform/plat_thread.h"
#include "render/enhance/render_pass.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/devices/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"
#include "runtime/input/host_input_config.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/memcard.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/sio.h"

namespace fs = std::filesystem;

// The opt-in audio sink of turbo loads (drains the SPU beyond 2,048 frames
// while loading runs in turbo). Turbo loads are a mod of their own; start-up
// only records the game's choice.
uint32_t g_turbo_audio_sink_enabled = 0;

namespace {

// The running game's movie-skip settings, for debug_get_fmv_config.
struct FmvConfig {
  uint32_t auto_skip = 0, total_table = 0, movie_id = 0, no_xa_hold = 0;
  std::string path;
} s_fmv;

// The overlay loader's set-up thread (the cache scan), joined at the end.
PlatThread* s_overlay_setup = nullptr;
// Capture and the background compiler were configured (they are shut down
// before the report).
bool s_overlay_provision = false;

constexpr int kSoftwareMaxScale = 4;

const char* screen_name(int kind) {
  static const char* const names[] = {"raw", "crt", "composite", "trinitron"};
  return kind >= 0 && kind < 4 ? names[kind] : "raw";
}

// Creates the folder when missing; false with the reason when it cannot be
// made or is not a folder.
bool ensure_folder(const fs::path& dir, std::string* why) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (fs::is_directory(dir, ec)) return true;
  *why = ec ? ec.message() : "it is not a folder";
  return false;
}

// Capture of the code that runs from RAM and the background compiler that
// turns it into native modules: the backend's command, its tier's cache
// folder, the captures file beside the game's cache, the history switches
// and the toolchain's codegen hash. Cheap enough for the main thread, ahead
// of the cache scan on the set-up thread.
void start_overlay_provision(const KelvaneV4::GameConfig& game, const std::string& root) {
  const KelvaneV4::RuntimeConfig& rc = game.runtime;
  code_provider_init(rc.overlay_backend.c_str(), autocompile_toolchain_available());
  const bool tcc = overlay_backend_active() == OVERLAY_BACKEND_TCC;
  const std::string captures = (fs::path(root) / game.id / "overlay_captures.json").string();
  std::string why;
  if (!ensure_folder(fs::path(captures).parent_path(), &why))
    std::fprintf(stderr, "kelvane: overlay captures folder %s: %s\n", fs::path(captures).parent_path().c_str(),
                 why.c_str());
  if (overlay_capture_set_path(captures.c_str())) {
    overlay_capture_set_enabled(1);
    overlay_autocapture_set_enabled(1);
    overlay_capture_configure_history(rc.overlay_capture_history, rc.overlay_capture_persist_dir.c_str(),
                                      game.id.c_str());
  }
  autocompile_set_cache_paths(overlay_version_dir(tcc ? "tcc" : "gcc").c_str(), captures.c_str());
  autocompile_configure(tcc ? rc.overlay_autocompile_cmd_tcc.c_str() : rc.overlay_autocompile_cmd.c_str(), "");
  autocompile_check_toolchain_hash((fs::path(plat_exe_dir()) / "overlay_toolchain").c_str(),
                                   overlay_loader_codegen_hash());
  psx_crash_trace_set_degraded_source(autocompile_degraded_reason);
  s_overlay_provision = true;
}

}  // namespace

void host_config_note_game(const KelvaneV4::GameConfig& game) {
  const KelvaneV4::RuntimeConfig& rc = game.runtime;
  s_fmv = {rc.auto_skip_fmv ? 1u : 0u, rc.fmv_skip_total_table, rc.fmv_skip_movie_id, rc.fmv_skip_no_xa_hold,
           game.config_path.string()};
  if (rc.has_turbo_loads || rc.has_offer_turbo_loads) {
    const bool both = rc.has_turbo_loads && rc.has_offer_turbo_loads;
    std::fprintf(stderr,
                 "kelvane: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
                 "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                 rc.has_turbo_loads ? "turbo_loads" : "", both ? " / " : "",
                 rc.has_offer_turbo_loads ? "offer_turbo_loads" : "");
  }
  if (rc.turbo_audio_sink) {
    g_turbo_audio_sink_enabled = 1;
    std::fprintf(stderr, "kelvane: turbo_audio_sink enabled (opt-in)\n");
  }
}

void debug_get_fmv_config(uint32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, uint32_t* no_xa_hold,
                          const char** config_path) {
  if (auto_skip) *auto_skip = s_fmv.auto_skip;
  if (total_table) *total_table = s_fmv.total_table;
  if (movie_id) *movie_id = s_fmv.movie_id;
  if (no_xa_hold) *no_xa_hold = s_fmv.no_xa_hold;
  if (config_path) *config_path = s_fmv.path.empty() ? "(null)" : s_fmv.path.c_str();
}

uint32_t host_config_push_sites(const KelvaneV4::GameConfig& game) {
  psx_draw_distance_set_clamp_sites(game.draw_distance_clamps.data(), int(game.draw_distance_clamps.size()));
  const std::vector<PsxModImmediateSite> imm = KelvaneV4::mod_immediate_runtime_sites(game.mod_immediate_sites);
  psx_mod_immediate_set_sites(imm.data(), int(imm.size()));
  if (psx_draw_distance_clamp_site_count() || psx_mod_immediate_site_count())
    std::fprintf(stderr, "kelvane: %d draw-distance clamp site%s, %d immediate patch site%s\n",
                 psx_draw_distance_clamp_site_count(), psx_draw_distance_clamp_site_count() == 1 ? "" : "s",
                 psx_mod_immediate_site_count(), psx_mod_immediate_site_count() == 1 ? "" : "s");

  // After the tables, as native code is generated with them in force.
  const uint32_t hash = KelvaneV4::overlay_codegen_config_hash(game);
  const std::string cache = plat_cache_dir("kelvane");
  const std::string root = cache.empty() ? std::string() : (fs::path(cache) / "overlays").string();
  if (game.runtime.overlay_cache) {
    if (overlay_loader_init_begin(root.c_str(), game.id.c_str(), hash)) {
      for (uint32_t pc : game.runtime.overlay_native_block) overlay_loader_native_block_add(pc);
      start_overlay_provision(game, root);
      // The cache scan loads modules; the guest starts meanwhile, and
      // dispatch stays inactive until the scan is over.
      char err[128];
      s_overlay_setup = plat_thread_start("ovl-setup", 0, [](void*) { overlay_loader_init_finish(); }, nullptr, err,
                                          sizeof err);
      if (!s_overlay_setup) overlay_loader_init_finish();
    } else {
      std::fprintf(stderr, "kelvane: native overlays are off: %s\n", overlay_loader_last_msg());
    }
  } else if (!root.empty()) {
    ds_init(root.c_str(), game.id.c_str());
  }
  if (!game.config_path.empty() && psx_env_verbose())
    std::fprintf(stderr, "kelvane: overlay configuration hash %08x\n", hash);
  return hash;
}

void host_config_report_overlay(std::FILE* out) {
  if (s_overlay_setup) {
    plat_thread_join(s_overlay_setup);
    s_overlay_setup = nullptr;
  }
  if (s_overlay_provision) {
    // The last evidence is written, a compile still running is ended.
    s_overlay_provision = false;
    overlay_capture_write_json();
    overlay_capture_wait_pending();
    overlay_autocapture_shutdown();
    autocompile_shutdown();
    char status[4096];
    autocompile_status_json(status, sizeof status);
    uint32_t triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    if (out) {
      std::fprintf(out, "overlay capture: %u windows loaded, %u compile requests\n", overlay_capture_count(), triggers);
      if (autocompile_configured() || autocompile_degraded_reason())
        std::fprintf(out, "overlay autocompile: %s\n", status);
    }
  }
  if (!out || !overlay_loader_active()) return;
  OverlayLoaderCounters c;
  overlay_loader_counters(&c);
  std::fprintf(out, "overlay loader: %llu dispatches interpreted, %llu native, %d of %d candidates valid\n",
               (unsigned long long)c.disp_interp, (unsigned long long)c.disp_native, c.valid_count,
               overlay_loader_candidate_count());
  OverlayModuleStats m;
  overlay_module_stats(&m);
  std::fprintf(out,
               "overlay modules: %d cached, %d functions promised, %d loaded, %llu us loading (longest %llu us), "
               "%llu rehashes, %llu invalidations, %llu self-modified, %llu no-manifest\n",
               overlay_cache_entry_count(), overlay_lazy_record_count(), c.modules,
               (unsigned long long)m.load_total_us, (unsigned long long)m.load_max_us,
               (unsigned long long)c.rehashes, (unsigned long long)c.invalidations, (unsigned long long)c.selfmod,
               (unsigned long long)m.no_manifest);
  if (overlay_module_last_load()[0]) std::fprintf(out, "overlay modules: last load: %s\n", overlay_module_last_load());
  OverlayShadowStats sh;
  overlay_shadow_stats(&sh);
  if (overlay_loader_get_diff_mode() || sh.calls) {
    int trusted = 0, barred = 0;
    for (int i = 0, n = overlay_loader_candidate_count(); i < n; i++) {
      const OverlayCandidate* k = overlay_loader_candidate(i);
      trusted += k->diff_passes >= OVERLAY_DIFF_PASSES;
      barred += k->device_touch != 0;
    }
    const OverlayShadowDetail* d = overlay_shadow_detail();
    std::fprintf(out,
                 "overlay shadow: %llu comparisons, %llu divergences, %llu skipped (device), %llu escapes, "
                 "%d trusted, %d barred",
                 (unsigned long long)sh.calls, (unsigned long long)sh.divergences,
                 (unsigned long long)sh.skipped_device, (unsigned long long)sh.escapes, trusted, barred);
    if (d->captured && overlay_shadow_divergence_count() > 0) {
      const OverlayShadowDivergence* r = overlay_shadow_divergence(0);
      std::fprintf(out, "; first 0x%08X kind %d index %d", r->addr, r->kind, r->index);
    }
    std::fputc('\n', out);
  }
  if (overlay_fp_enabled())
    std::fprintf(out, "overlay fingerprints: %llu calls logged\n", (unsigned long long)overlay_fp_count());
  if (overlay_loader_last_msg()[0]) std::fprintf(out, "overlay loader: last message: %s\n", overlay_loader_last_msg());
}

bool host_config_begin_mod_activation(bool online) {
  // Nothing a mod requested for the previous boot outlives it; the plan's
  // plugins then ask again in their activation callbacks.
  psx_local_mouse_clear();
  mod_controller_source_reset();
  psx_keybinds_clear_session_players();
  // No mod installs a card codec in this program; none may outlive a boot.
  memcard_set_extension_codec(nullptr, nullptr);
  psx_mod_set_draw_distance_clamp(0);
  psx_guest_cycle_scale_gate_open(0);
  psx_mod_set_render_projective(0);
  psx_mod_set_native_wide_projection_correction(0);
  psx_mod_set_world_scene_predicate(nullptr);
  psx_mod_set_retained_scene_predicate(nullptr);
  psx_mod_immediate_reset();
  psx_mod_immediate_begin_session(online);
  // Banks stay for the run, but their resolver, the batching switch and the
  // packet arenas belong to the boot whose plugins set them up.
  psx_mod_set_texture_bank_resolver(nullptr);
  psx_mod_set_texture_bank_batching(0);
  mod_texture_banks_begin_boot();
  host_mod_requests_reset();
  host_mod_begin_boot();
  // Render passes start the session clean: counters, faults, permission.
  render_pass_reset_session();
  mod_runtime_activate_plugins();
  host_mod_requests_apply();
  host_video_take_mod_resolution();
  return psx_mod_immediate_session_valid() != 0;
}

namespace {
bool s_game_options_armed = false;
bool s_game_options_saved = false;
}  // namespace

int host_config_arm_game_options(const KelvaneV4::GameConfig& game, const std::string& card_dir) {
  if (s_game_options_armed || game.config_path.empty()) return 0;
  s_game_options_armed = true;
  std::vector<KelvaneV4::GameOption> opts;
  try {
    opts = KelvaneV4::load_game_options(game.config_path.parent_path() / "game_options.toml");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane: game_options.toml ignored: %s\n", e.what());
    return 0;
  }
  if (opts.empty()) return 0;
  std::error_code ec;
  fs::path file = fs::absolute(fs::path(card_dir) / KelvaneV4::game_options_file_name(game.id), ec);
  if (ec) file = fs::path(card_dir) / KelvaneV4::game_options_file_name(game.id);
  std::vector<uint32_t> addrs, sizes;
  std::vector<const char*> names;
  std::vector<int32_t> mins, maxs;
  for (const KelvaneV4::GameOption& o : opts) {
    addrs.push_back(o.addr);
    sizes.push_back(o.size);
    names.push_back(o.name.c_str());
    // The loader kept both bounds within 32 bits.
    mins.push_back(o.has_range ? int32_t(o.min) : INT32_MIN);
    maxs.push_back(o.has_range ? int32_t(o.max) : INT32_MAX);
  }
  const std::string path = file.string();
  const int n = game_options_configure(path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(),
                                       maxs.data(), int(opts.size()));
  if (n < 0) {
    std::fprintf(stderr, "kelvane: game options are not kept: the file %s has a path longer than %d characters\n",
                 path.c_str(), int(GAME_OPTIONS_PATH_MAX));
    return 0;
  }
  if (psx_env_verbose()) {
    std::printf("kelvane: game options persistence armed (%d field(s)) -> %s\n", n, path.c_str());
    std::fflush(stdout);
  }
  return n;
}

int host_config_save_game_options() {
  if (!s_game_options_armed || s_game_options_saved) return 0;
  s_game_options_saved = true;
  return game_options_save_now();
}

std::string host_config_roster_disc(const KelvaneV4::GameConfig& game, const KelvaneV4::StartupSettings& ss) {
  if (game.discs.empty()) return {};
  int n = ss.effective.disc_selected_set ? ss.effective.disc_selected : 1;
  if (n < 1 || n > (int)game.discs.size()) {
    std::fprintf(stderr, "kelvane: [disc] selected = %d is not a disc of the game's %zu; using disc 1\n", n,
                 game.discs.size());
    n = 1;
  }
  return game.discs[size_t(n - 1)].string();
}

int host_config_disc_speed(const std::string& word) {
  if (word == "normal" || word == "1x" || word == "1") return 1;
  if (word == "instant" || word == "0") return 0;
  std::string digits = word;
  if (!digits.empty() && (digits.back() == 'x' || digits.back() == 'X')) digits.pop_back();
  if (digits.empty() || digits.size() > 4) return -1;
  int n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return -1;
    n = n * 10 + (ch - '0');
  }
  return n >= 1 && n <= 1024 ? n : -1;
}

void host_apply_machine(const KelvaneV4::GameConfig& game, const KelvaneV4::StartupSettings& ss) {
  const KelvaneV4::RuntimeConfig& rc = ss.runtime;

  // The console's video standard at power-on follows the disc in the drive.
  const char region = cdrom_disc_region_letter();
  gpu_set_power_on_video_mode(region == 'E');
  if (region == 'E') std::fprintf(stderr, "kelvane: PAL disc: the console powers on in PAL (50 Hz)\n");

  gpu_set_screen_kind(rc.crt_filter);
  // The OpenGL renderer took its scale when its context was made.
  if (gr_backend() == GR_BACKEND_SOFTWARE) {
    host_renderer_apply_software(rc);
    int scale = g_video_scale < 1 ? 1 : g_video_scale;
    if (scale > kSoftwareMaxScale) {
      std::fprintf(stderr, "kelvane: internal scale %d is above the software renderer's %d; using %d\n", scale,
                   kSoftwareMaxScale, kSoftwareMaxScale);
      scale = kSoftwareMaxScale;
    }
    if (gr_set_scale(scale) == 0 && scale > 1)
      std::fprintf(stderr, "kelvane: internal scale %d needs more memory than is free; drawing at 1x\n", scale);
  }
  if (rc.crt_filter != 0 || gr_scale() > 1)
    std::fprintf(stderr, "kelvane: screen %s, internal scale %d\n", screen_name(rc.crt_filter), gr_scale());

  // Multi-disc games: the roster the disc tray swaps through.
  if (!game.discs.empty()) {
    std::vector<std::string> paths;
    for (const fs::path& p : game.discs) paths.push_back(p.string());
    std::vector<const char*> ptrs;
    for (const std::string& p : paths) ptrs.push_back(p.c_str());
    int selected = ss.effective.disc_selected_set ? ss.effective.disc_selected : 1;
    if (selected < 1 || selected > (int)paths.size()) selected = 1;
    cdrom_disc_roster_set(ptrs.data(), int(ptrs.size()), selected);
    std::fprintf(stderr, "kelvane: disc roster: %d disc%s, disc %d selected\n", cdrom_disc_roster_count(),
                 cdrom_disc_roster_count() == 1 ? "" : "s", cdrom_disc_selected());
    for (int n = 1; n <= cdrom_disc_roster_count(); ++n)
      std::fprintf(stderr, "kelvane:   disc %d: %s\n", n, cdrom_disc_roster_path(n));
  }

  for (const KelvaneV4::RuntimeConfig::WarmCdRoute& r : rc.warm_cd_routes) {
    std::vector<int32_t> lbas(r.lbas.begin(), r.lbas.end());
    cdrom_register_warm_route(int32_t(r.arm_lba), lbas.data(), int(lbas.size()), int(r.instant_max_per_frame));
  }
  if (rc.has_instant_max_per_frame && rc.instant_max_per_frame > 0) cdrom_set_instant_rate(int(rc.instant_max_per_frame));

  // The game's disc speed takes over once the game has started; the boot
  // reads at the console's own speed.
  int divisor = 1;
  if (rc.has_disc_speed && !rc.disc_speed.empty()) {
    divisor = host_config_disc_speed(rc.disc_speed);
    if (divisor < 0) {
      std::fprintf(stderr,
                   "kelvane: game.toml [runtime] disc_speed \"%s\" not understood (normal, 2x .. 1024x, instant); "
                   "the disc reads at normal speed\n",
                   rc.disc_speed.c_str());
      divisor = 1;
    }
  }
  cdrom_set_game_speed(divisor);
  if (!rc.warm_cd_routes.empty() || rc.has_instant_max_per_frame || divisor != 1)
    std::fprintf(stderr, "kelvane: CD-ROM: %zu warm route%s, instant rate %d sectors a frame, disc speed %s once the "
                 "game has started\n",
                 rc.warm_cd_routes.size(), rc.warm_cd_routes.size() == 1 ? "" : "s", cdrom_get_instant_rate(),
                 divisor == 0 ? "instant" : divisor == 1 ? "normal" : (std::to_string(divisor) + "x").c_str());
}

std::string host_apply_card_slots(const KelvaneV4::StartupSettings& ss, const std::string& default_dir) {
  const KelvaneV4::UserSettings& eff = ss.effective;
  std::string dir = default_dir;
  if (eff.memcard_dir_set && !eff.memcard_dir.empty()) dir = eff.memcard_dir.string();
  else if (ss.runtime.has_memcard_dir && !ss.runtime.memcard_dir.empty()) dir = ss.runtime.memcard_dir.string();
  std::string why;
  if (dir != default_dir && !ensure_folder(dir, &why)) {
    std::fprintf(stderr, "kelvane: the memory-card folder %s cannot be created (%s); using %s\n", dir.c_str(),
                 why.c_str(), default_dir.c_str());
    dir = default_dir;
  }
  std::string card[2];
  const bool card_set[2] = {eff.card1_set, eff.card2_set};
  const fs::path* card_path[2] = {&eff.card1, &eff.card2};
  for (int s = 0; s < 2; ++s) {
    if (!card_set[s] || card_path[s]->empty()) continue;
    const fs::path folder = card_path[s]->parent_path();
    if (!folder.empty() && !ensure_folder(folder, &why)) {
      std::fprintf(stderr, "kelvane: memory card %d: the folder of %s cannot be created (%s); using card%d.mcd in %s\n",
                   s + 1, card_path[s]->string().c_str(), why.c_str(), s + 1, dir.c_str());
      continue;
    }
    card[s] = card_path[s]->string();
  }
  MemcardSlotConfig slots[2] = {{card[0].c_str(), eff.enable1_set ? int(eff.enable1) : 1},
                                {card[1].c_str(), eff.enable2_set ? int(eff.enable2) : 1}};
  memcard_init_slots(dir.c_str(), slots);
  for (int s = 0; s < 2; ++s) {
    if (!slots[s].enabled) std::fprintf(stderr, "kelvane: memory card %d: no card inserted\n", s + 1);
    else if (!card[s].empty()) std::fprintf(stderr, "kelvane: memory card %d: %s\n", s + 1, card[s].c_str());
  }
  return dir;
}

void host_apply_input(const KelvaneV4::GameConfig& game, const KelvaneV4::StartupSettings& ss, bool with_devices) {
  const KelvaneV4::UserSettings& eff = ss.effective;
  const KelvaneV4::RuntimeConfig& rc = ss.runtime;
  sio_set_legacy_cfg(rc.legacy_pad_config ? 1 : 0);
  sio_set_multitap_analog(rc.has_multitap_analog ? int(rc.multitap_analog) : 1);
  if (!with_devices) return;
  // Devices and modes from the settings first; the game's block (with the
  // settings already over it unless the game locks them) has the last word
  // for the first two players.
  for (int i = 0; i < 4; ++i) player_input_seed(g_players[i], eff.pad_device[i].c_str(), eff.pad_mode[i], -1);
  host_input_apply_config(rc, game.players);
  if (eff.dialux_force_feedback_set) g_host_rumble_config.dialux_ffb = eff.dialux_force_feedback;
  g_local_mouse_enabled = !eff.mouse_set || eff.mouse ? 1 : 0;
  load_input_config_path(plat_config_path("input.ini").c_str());
  refresh_player_devices();
  // Said once, at start-up: which pad (if any) each player has.
  static bool s_devices_named = false;
  if (!s_devices_named) std::fprintf(stderr, "kelvane: %s\n", player_devices_text().c_str());
  s_devices_named = true;
  // input.ini brings its own deadzone; the settings' deadzones come after it.
  const int shared = eff.deadzone_set ? eff.deadzone : rc.has_deadzone ? int(rc.deadzone) : 3277;
  for (int i = 0; i < 4; ++i) {
    int dz = eff.pad_deadzone_set[i] ? eff.pad_deadzone[i] : shared;
    g_players[i].deadzone = dz < 0 ? 0 : dz > 32767 ? 32767 : dz;
  }
  controller_deadzone = g_players[0].deadzone;
}

void host_apply_runtime(const KelvaneV4::RuntimeConfig& rc, const KelvaneV4::StartupSettings& ss, CPUState* cpu) {
  // Guest cycle scale: the RAM gates are read from guest RAM at each vblank.
  psx_guest_cycle_scale_reset();
  psx_guest_cycle_scale_set_ram_reader(psx_guest_cycle_scale_read_ram);
  psx_guest_cycle_scale_configure(uint32_t(rc.guest_cycle_scale), rc.guest_cycle_scale_gated ? 1 : 0,
                                  rc.guest_cycle_scale_batch ? 1 : 0);
  for (const KelvaneV4::RuntimeConfig::CycleScaleGate& g : rc.guest_cycle_scale_gate)
    if (!psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value))
      std::fprintf(stderr, "kelvane: [timing] guest_cycle_scale_gate 0x%08X (size %u) refused: %s\n", g.addr, g.size,
                   rc.guest_cycle_scale_gate.size() > 8
                       ? "at most 8 predicates"
                       : "addr must be an aligned main-RAM address and size 1, 2 or 4");
  if (psx_guest_cycle_scale_config() > 1)
    std::fprintf(stderr, "kelvane: guest cycle scale %u%s, %zu RAM gate%s\n", psx_guest_cycle_scale_config(),
                 rc.guest_cycle_scale_gated ? " (gated)" : "", rc.guest_cycle_scale_gate.size(),
                 rc.guest_cycle_scale_gate.size() == 1 ? "" : "s");

  // Idle skip: memory countdowns need to write the guest word and to see the
  // memory system's last store, so both are installed before the sites.
  psx_idle_skip_reset();
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
  psx_idle_skip_set_store_counter_sites(rc.idle_skip_store_counter_sites.data(),
                                        int(rc.idle_skip_store_counter_sites.size()));
  psx_idle_skip_configure(rc.idle_skip ? 1 : 0, rc.idle_skip_store_counters ? 1 : 0);
  if (psx_idle_skip_is_enabled())
    std::fprintf(stderr, "kelvane: idle skip on (memory countdowns %s, %zu site%s)\n",
                 g_idle_skip_ext == 1 ? "on" : "off", rc.idle_skip_store_counter_sites.size(),
                 rc.idle_skip_store_counter_sites.size() == 1 ? "" : "s");

  psx_event_step_conservative_env_init();
  if (g_event_step_conservative)
    std::fprintf(stderr, "kelvane: conservative event stepping (PSX_EVENT_STEP_CONSERVATIVE): devices step cycle by "
                         "cycle\n");

  // Field of view: game.toml's [video] fov_scale with the settings' over it,
  // as start-up read them.
  host_fov_scale_apply(host_fov_scale(ss.effective));

  psx_hle_scheduler_set_default(rc.hle_scheduler ? 1 : 0);
  psx_hle_scheduler_reset();
  psx_hle_scheduler_log_choice();

  // Crash reports and the debug state see this machine's CPU record.
  debug_server_set_cpu(cpu);
  parity_device_trace_arm_from_env();
}

void host_config_report_idle_skip() {
  if (g_idle_skip_enabled != 1 || !psx_env_verbose()) return;
  std::fprintf(stderr, "kelvane: idle skip: %llu waits skipped, %llu guest cycles\n",
               (unsigned long long)g_idle_skip_count, (unsigned long long)g_idle_skip_cycles);
}
