// The host's side of the in-game menu (see host_menus.h): `g_menu_host` and
// its slots, attach and detach of the registered provider on the game
// window (the registration itself is launcher/kxl_menu_provider.cpp,
// which the launcher links), the host frame's share of the menu's
// requests, the UI capture and the claimed buttons of player 1's gamepad.
//
// State: the attached provider (an atomic pointer: the drawing thread reads
// it), the records the menu was given at attach (what restart bits compare
// with), the last record whose changes were taken in (what the next one is
// compared with), the disc count and mounted disc mirrored each frame for
// the drawing thread, and the write-back still owed to settings.toml.
#include "host/host_menus.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "host/host_apply_config.h"
#include "host/host_disc_tray.h"
#include "host/host_display_aspect.h"
#include "host/host_dynres.h"
#include "host/host_frame.h"
#include "host/host_launcher.h"
#include "host/host_menu_mail.h"
#include "host/host_mod_bridge.h"
#include "host/host_osd.h"
#include "host/host_overlay.h"
#include "host/host_quality.h"
#include "host/host_renderer.h"
#include "host/host_video_settings.h"
#include "net/session/netplay_bridge.h"
#include "render/link/host_render_services.h"
#include "host/host_widescreen.h"
#include "launcher/kxl_paths.h"
#include "platform/plat_paths.h"
#include "render/gl/gl_postfx.h"
#include "render/enhance/quality_presets.h"
#include "render/gl/gl_renderer.h"
#include "runtime/devices/cdrom.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "state/rewind.h"

namespace {

std::atomic<const PsxMenuProvider*> s_attached{nullptr};

const KelvaneV4::GameConfig* s_game = nullptr;
KelvaneV4::StartupSettings* s_settings = nullptr;
bool s_boots_straight = false;

VantroCSettings s_at_attach{};  // what the menu was given: restart bits compare with it
VantroCSettings s_taken{};      // the record whose changes were taken in last
bool s_save_owed = false;       // settings.toml is behind this run's settings
bool s_relaunch = false;
std::string s_disc_cfg_at_attach;

std::atomic<int> s_disc_count{0}, s_disc_mounted{0};
// The roster as the menu's game information lists it: fixed storage (the
// CD-ROM keeps at most eight discs), so the record the menu copied at
// attach never points at freed memory.
VantroCDisc s_roster[8];

bool overlay_off() {
  const char* v = std::getenv("PSX_OVERLAY");
  return v && v[0] == '0';
}

// ---- the records -------------------------------------------------------------------

const KelvaneV4::UserSettings& effective() {
  static const KelvaneV4::UserSettings kDefaults;
  return s_settings ? s_settings->effective : kDefaults;
}

void fill_settings(VantroCSettings* out) {
  host_launcher_fill_settings(effective(), out);
  out->volume = host_volume_get();
}

// A group of settings fields: where they lie in the record and the
// restart bit a change of any of them carries (0: it applies live, or
// changes nothing in the running game).
struct FieldSpan {
  size_t offset, size;
  int bit;
};
#define SPAN(field, bit) FieldSpan{offsetof(VantroCSettings, field), sizeof(VantroCSettings::field), bit}
// Every field settings.toml keeps; the rest of the record is the
// launcher's own or written back by no one.
const FieldSpan kFields[] = {
    SPAN(window_width, HOST_RESTART_VIDEO),
    SPAN(supersampling, HOST_RESTART_VIDEO), SPAN(internal_resolution, HOST_RESTART_VIDEO),
    SPAN(supersampling_milli, HOST_RESTART_VIDEO), SPAN(texture_filter, HOST_RESTART_VIDEO),
    SPAN(screen_kind, HOST_RESTART_VIDEO), SPAN(frame_interp, HOST_RESTART_VIDEO),
    SPAN(frame_interp_fps, HOST_RESTART_VIDEO), SPAN(geometry_correction, HOST_RESTART_VIDEO),
    SPAN(perspective_textures, HOST_RESTART_VIDEO), SPAN(render_thread, HOST_RESTART_VIDEO),
    SPAN(present_thread, HOST_RESTART_VIDEO), SPAN(frame_generation, HOST_RESTART_VIDEO),
    SPAN(fit_view, HOST_RESTART_VIDEO), SPAN(renderer, HOST_RESTART_VIDEO),
    SPAN(controller_type, HOST_RESTART_SYSTEM), SPAN(input_source, HOST_RESTART_SYSTEM),
    SPAN(pad_device, HOST_RESTART_SYSTEM),
    SPAN(sample_rate, HOST_RESTART_AUDIO), SPAN(spu_hq, HOST_RESTART_AUDIO),
    SPAN(audio_enabled, HOST_RESTART_AUDIO), SPAN(audio_device, HOST_RESTART_AUDIO),
    SPAN(rewind, HOST_RESTART_SYSTEM), SPAN(rewind_depth, HOST_RESTART_SYSTEM),
    SPAN(rewind_interval, HOST_RESTART_SYSTEM), SPAN(multitap, HOST_RESTART_SYSTEM),
    SPAN(multitap_analog, HOST_RESTART_SYSTEM), SPAN(force_feedback, HOST_RESTART_SYSTEM),
    SPAN(skip_fmv, HOST_RESTART_SYSTEM), SPAN(bios_path, HOST_RESTART_SYSTEM),
    SPAN(memcard_path, HOST_RESTART_SYSTEM), SPAN(memcard_inserted, HOST_RESTART_SYSTEM),
    SPAN(disc_select, HOST_RESTART_SYSTEM),
    // Live at the next host frame.
    SPAN(fullscreen, 0), SPAN(dynres, 0), SPAN(dynres_min, 0), SPAN(vsync, 0), SPAN(scanlines, 0), SPAN(scanline_strength, 0),
    SPAN(fmv_filter, 0), SPAN(aspect, 0), SPAN(post_shader, 0), SPAN(smooth_scaling, 0),
    SPAN(deadzone, 0), SPAN(mouse, 0),
    // Only the next start reads them; nothing to restart for.
    SPAN(skip_launcher, 0), SPAN(player_name, 0),
};
#undef SPAN

bool differs(const VantroCSettings& a, const VantroCSettings& b, const FieldSpan& f) {
  return std::memcmp(reinterpret_cast<const char*>(&a) + f.offset, reinterpret_cast<const char*>(&b) + f.offset,
                     f.size) != 0;
}

template <class T>
bool changed(const VantroCSettings& a, const VantroCSettings& b, T VantroCSettings::*field) {
  return std::memcmp(&(a.*field), &(b.*field), sizeof(T)) != 0;
}

// What can change while the game runs, from this run's settings (the
// changes already laid over them) and the record's volume.
void apply_live(const VantroCSettings& before, const VantroCSettings& after) {
  const KelvaneV4::RuntimeConfig* rc = s_settings ? &s_settings->runtime : nullptr;
  char said[256] = "";
  auto note = [&](const char* fmt, auto... args) {
    const size_t used = std::strlen(said);
    std::snprintf(said + used, sizeof said - used, fmt, used ? ", " : "", args...);
  };
  if (before.volume != after.volume) {
    host_volume_set(after.volume);
    host_osd_show_volume(host_volume_get());
    note("%svolume %d%%", host_volume_get());
  }
  if (changed(before, after, &VantroCSettings::fullscreen)) {
    host_frame_set_fullscreen(after.fullscreen);
    note("%sscreen %s", after.fullscreen == 2 ? "exclusive fullscreen" : after.fullscreen ? "fullscreen" : "windowed");
  }
  if (!rc) return;
  if (changed(before, after, &VantroCSettings::vsync)) {
    host_renderer_set_swap_interval(rc->vsync == 0 ? 0 : rc->vsync < 0 ? -1 : 1);
    note("%svsync %d", int(rc->vsync));
  }
  if (changed(before, after, &VantroCSettings::scanlines) ||
      changed(before, after, &VantroCSettings::scanline_strength)) {
    gl_renderer_set_scanlines(rc->scanlines ? 1 : 0, float(rc->scanline_strength));
    note("%sscanlines %s", rc->scanlines ? "on" : "off");
  }
  if (changed(before, after, &VantroCSettings::fmv_filter)) {
    gl_renderer_set_fmv_filter(rc->fmv_filter);
    note("%smovie filter %d", int(rc->fmv_filter));
  }
  if (changed(before, after, &VantroCSettings::smooth_scaling)) {
    // The software presentation reads the global at every present.
    if (g_gl_active) gl_renderer_set_smooth_scaling(g_video_aa);
    note("%ssmooth scaling %s", g_video_aa ? "on" : "off");
  }
  if (changed(before, after, &VantroCSettings::post_shader)) {
    gl_renderer_set_post_shader(rc->post_shader.string().c_str());
    note("%spost shader %s", rc->post_shader.empty() ? "off" : "on");
  }
  if (changed(before, after, &VantroCSettings::aspect)) {
    host_display_aspect_configure(int(rc->aspect_num), int(rc->aspect_den));
    refresh_widescreen_projection();
    note("%saspect %d:%d", int(rc->aspect_num), int(rc->aspect_den));
  }
  if (changed(before, after, &VantroCSettings::dynres) || changed(before, after, &VantroCSettings::dynres_min)) {
    dynres_apply_settings();
    int active = 0;
    psx_dynres_summary(&active, nullptr, nullptr, nullptr);
    note("%sdynamic resolution %s", active ? "on" : "off");
  }
  if (changed(before, after, &VantroCSettings::mouse)) {
    g_local_mouse_enabled = after.mouse ? 1 : 0;
    note("%smouse %s", after.mouse ? "on" : "off");
  }
  if (changed(before, after, &VantroCSettings::deadzone)) {
    for (int i = 0; i < 4; ++i) {
      const int dz = effective().pad_deadzone[size_t(i)];
      g_players[i].deadzone = dz < 0 ? 0 : dz > 32767 ? 32767 : dz;
    }
    controller_deadzone = g_players[0].deadzone;
    note("%sdead zones");
  }
  if (said[0]) std::fprintf(stderr, "kelvane: in-game menu: %s\n", said);
}

// The newest record the menu handed over: live changes now, the rest kept
// in this run's settings for the write-back.
void take_settings() {
  VantroCSettings next;
  if (!menu_mail_take_settings(&next)) return;
  PsxHostVideoSettings old_video, new_video;
  psx_video_current(&old_video);
  const int edit_before = g_quality_edit;
  if (s_settings && host_launcher_merge_changes(s_taken, next, s_settings)) s_save_owed = true;
  psx_video_current(&new_video);
  // A governed row changed while playing leaves the run's preset for
  // custom, unless the menu picked a preset itself.
  if (g_quality.preset >= 0 && g_quality_edit == edit_before && psxq::live_edit(old_video, new_video, g_quality_keys))
    g_quality_edit = psxq::kEditCustom;
  apply_live(s_taken, next);
  s_taken = next;
}

void save_owed() {
  if (!s_save_owed || !s_settings) return;
  s_save_owed = false;
  // A folder the player made read-only: the game goes on with the change,
  // and the player learns it will not be there at the next start.
  if (!host_launcher_save_settings(*s_settings))
    host_osd_push("Settings not saved: changes last until you quit", 6000);
}

void roster_refresh() {
  const int count = std::min(cdrom_disc_roster_count(), int(std::size(s_roster)));
  for (int n = 1; n <= count; ++n) {
    VantroCDisc& d = s_roster[n - 1];
    const char* path = cdrom_disc_roster_path(n);
    if (d.number != n || d.path != path) d = VantroCDisc{n, nullptr, path};
  }
  s_disc_count.store(count);
  s_disc_mounted.store(psx_disc_tray_mounted_disc());
}

// A disc change tells the player.
void disc_changed(int, int to) {
  char text[64];
  if (to > 0)
    std::snprintf(text, sizeof text, "Disc %d of %d", to, cdrom_disc_roster_count());
  else
    std::snprintf(text, sizeof text, "Disc unavailable");
  host_osd_push(text, 0);
}

// ---- the table's slots ---------------------------------------------------------------

int mh_set_paused(int paused) {
  if (menu_mail_netplay_active()) return 0;
  menu_mail_set_pause(paused != 0);
  return 1;
}

int mh_netplay_active() { return menu_mail_netplay_active() ? 1 : 0; }

// Queued for the host frame; the answer says whether it applies live.
int mh_mod_set(const char* package, const char* feature, const char* key, const char* value) {
  return host_mod_menu_set(package, feature, key, value);
}

int mh_reload_bindings() { return menu_mail_request_reload(); }

int mh_request_exit(int kind) { return menu_mail_request_exit(kind); }

int mh_disc_count() { return s_disc_count.load(); }
int mh_disc_mounted() { return s_disc_mounted.load(); }
const char* mh_disc_path(int n) { return cdrom_disc_roster_path(n); }

int mh_disc_insert(int n) {
  if (n < 1 || n > s_disc_count.load()) return -1;
  if (menu_mail_netplay_active()) return 3;
  menu_mail_request_disc(n);
  return 0;
}

}  // namespace

// The records the menu copies, and the edited settings coming back
// (declared with the launcher's neighbours).
extern "C" int mh_launcher_game_info(VantroCGameInfo* out) {
  if (!out) return 0;
  static const KelvaneV4::GameConfig kNone;
  host_launcher_fill_game_info(s_game ? *s_game : kNone, out);
  out->in_game = 1;
  out->disc_count = s_disc_count.load();
  out->discs = out->disc_count > 0 ? s_roster : nullptr;
  return 1;
}

extern "C" int mh_launcher_settings_get(VantroCSettings* out) {
  if (!out) return 0;
  fill_settings(out);
  return 1;
}

extern "C" int mh_settings_restart_bits(const VantroCSettings* before, const VantroCSettings* after) {
  return before && after ? host_menus_restart_bits(*before, *after) : 0;
}

extern "C" int mh_launcher_settings_apply(const VantroCSettings* s) {
  if (!s) return 0;
  menu_mail_post_settings(*s);
  return host_menus_restart_bits(s_at_attach, *s);
}

PsxMenuHost g_menu_host = {
    PSX_MENU_HOST_VERSION,
    mh_set_paused,
    mh_netplay_active,
    nullptr,  // video settings go through launcher_settings_apply
    nullptr,
    mh_mod_set,
    mh_reload_bindings,
    mh_request_exit,
    mh_disc_count,
    mh_disc_mounted,
    mh_disc_path,
    mh_disc_insert,
    mh_launcher_game_info,
    mh_launcher_settings_get,
    mh_launcher_settings_apply,
    nullptr,
    0,
    mh_settings_restart_bits,
};

int psx_host_input_sink_dispatch(const void* event) {
  const PsxMenuProvider* p = s_attached.load();
  return p && p->event && event ? p->event(p->ctx, event) : 0;
}

int host_menus_restart_bits(const VantroCSettings& before, const VantroCSettings& after) {
  int bits = 0;
  for (const FieldSpan& f : kFields)
    if (f.bit && differs(before, after, f)) bits |= f.bit;
  return bits;
}

void host_menus_bind(const KelvaneV4::GameConfig* game, KelvaneV4::StartupSettings* settings, bool boots_straight) {
  s_game = game;
  s_settings = settings;
  s_boots_straight = boots_straight;
  static std::string assets;
  assets = host_launcher_assets_dir();
  g_menu_host.assets_dir = assets.c_str();
  menu_mail_set_netplay_probe(psx_netplay_active);
  fill_settings(&s_at_attach);
  s_taken = s_at_attach;
}

void host_menus_attach(SDL_Window* window, void* gl_context) {
  const PsxMenuProvider* provider = psx_menu_provider();
  if (s_attached.load() || !window || overlay_off() || !provider || !provider->attach) return;
  menu_mail_reset();
  psx_input_set_ui_capture_probe([] { return host_menus_open() ? 1 : 0; });
  psx_disc_tray_set_hook(disc_changed);
  roster_refresh();
  fill_settings(&s_at_attach);
  s_taken = s_at_attach;
  g_menu_host.boots_straight = s_boots_straight ? 1 : 0;
  // The menu's own files (disc.cfg, rom.cfg, bios.cfg) go with the rest of
  // the configuration, as the launcher window's do.
  kxl::set_launcher_files_dir(plat_config_dir());
  s_disc_cfg_at_attach = read_cached_path("disc.cfg");
  if (!provider->attach(provider->ctx, window, gl_context, &g_menu_host)) {
    std::fprintf(stderr, "kelvane: the in-game menu could not be attached; the game runs without it\n");
    return;
  }
  s_attached.store(provider);
}

void host_menus_detach() {
  const PsxMenuProvider* p = s_attached.exchange(nullptr);
  if (!p) return;
  if (p->detach) p->detach(p->ctx);
  take_settings();
  save_owed();
  menu_mail_set_pause(false);
  psx_disc_tray_set_hook(nullptr);
}

bool host_menus_attached() { return s_attached.load() != nullptr; }

void host_menus_draw(int width, int height) {
  const PsxMenuProvider* p = s_attached.load();
  if (p && p->draw) p->draw(p->ctx, width, height);
}

bool host_menus_open() {
  const PsxMenuProvider* p = s_attached.load();
  return p && p->is_open && p->is_open(p->ctx) != 0;
}

bool host_menus_pause_wanted() { return menu_mail_pause_wanted(); }

int host_menus_service() {
  take_settings();
  if (!host_menus_open()) save_owed();  // the menu's choices are final once it closed
  if (menu_mail_take_reload() && s_game && s_settings) {
    host_apply_input(*s_game, *s_settings, true);
  }
  if (const int disc = menu_mail_take_disc()) {
    const int r = psx_disc_tray_cycle(disc, DISC_TRAY_MENU);
    std::fprintf(stderr, "kelvane: in-game menu: disc %d: %s\n", disc, psx_disc_tray_result_name(r));
  }
  roster_refresh();
  const int exit = menu_mail_take_exit();
  if (exit == HOST_MENU_EXIT_RELAUNCH) {
    save_owed();
    s_relaunch = true;
  }
  return exit;
}

bool host_menus_take_relaunch() {
  const bool r = s_relaunch;
  s_relaunch = false;
  return r;
}

std::string host_menus_relaunch_disc() {
  const std::string now = read_cached_path("disc.cfg");
  return now != s_disc_cfg_at_attach ? now : std::string();
}

void host_menus_claim_buttons() {
  static uint32_t claimed = 0;
  const KelvaneV4::UserSettings& e = effective();
  // Rewind, the save-state menu, fast forward and its toggle, in the bit
  // order of g_direct_shortcut_allowed.
  const int32_t codes[4] = {e.rewind_pad, e.save_state_menu_pad, e.fast_forward_pad, e.fast_forward_toggle_pad};
  uint32_t now = 0;
  for (int s = 0; s < 4; ++s) {
    const uint32_t mask = codes[s] > 1000 ? uint32_t(codes[s] - 1000) : 0;
    if (std::popcount(mask) != 1) continue;  // chords and Back-held codes leave the game's buttons alone
    bool direct = (g_direct_shortcut_allowed >> s) & 1u;
    if (s == 0) direct = direct && g_rewind_enabled && !psx_rewind_title_blocked();
    if (direct) now |= mask;
  }
  // A button claimed while held stays claimed until it is let go, so the
  // game never sees half a press.
  uint32_t held = 0;
  if (HostGamepad* gp = g_players[0].gamepad)
    for (int b = 0; b < 26; ++b)
      if (((claimed >> b) & 1u) && host_input()->gamepad_button(gp, b)) held |= 1u << b;
  claimed = now | held;
  g_p1_claimed_buttons = claimed;
}
