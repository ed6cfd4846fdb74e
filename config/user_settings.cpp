// The settings pass of start-up: the layers of configuration that a run ends
// up with. From the bottom: the game's runtime block (game.toml), the
// player's settings.toml, then the command line and the environment. Each
// upper layer replaces only what it sets (presence flags), so a value the
// player never chose keeps the game's default. The record read from the file
// is kept apart from the layered one, so a later save writes back the
// player's choices and never a one-off --disc or environment switch.
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "config/config_loader.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

// Settings whose value member is named as their flag without "_set".
#define KELVANE_USER_SETTING_PAIRS(X)                                                                          \
  X(renderer) X(supersampling) X(internal_resolution) X(supersample_milli) X(dynamic_resolution)               \
  X(antialiasing_mode) X(bloom)                                                                                \
  X(dynamic_resolution_min) X(window_width) X(antialiasing) X(texture_filtering) X(fmv_filter)                 \
  X(geometry_correction) X(perspective_texturing) X(crt_filter) X(scanlines) X(scanline_strength) X(fov_scale) \
  X(auto_skip_fmv) X(turbo_loads) X(fast_boot) X(bios_hle) X(fullscreen) X(low_latency_input) X(render_thread) \
  X(present_thread) X(frame_generation) X(frame_generation_method) X(vsync) X(frame_interpolation) X(frame_interpolation_fps)             \
  X(quality_preset) X(quality_base) X(quality_hardware) X(quality_detected) X(skip_launcher) X(player_name)    \
  X(lobby_url) X(stun_server) X(address_echo) X(adaptive_view) X(rewind) X(rewind_depth) X(rewind_interval) X(rewind_pad)                     \
  X(save_state_menu_pad) X(fast_forward_pad) X(fast_forward_toggle_pad) X(spu_hq) X(frequency) X(bios_path)    \
  X(audio_enabled) X(audio_device) X(volume)                                                                   \
  X(disc_path) X(disc_selected) X(memcard_dir) X(card1) X(card2) X(enable1) X(enable2) X(deadzone)             \
  X(multitap) X(multitap_analog) X(dialux_force_feedback) X(mouse) X(language) X(lorvitz_mode) X(extra_early)           \
  X(extra_late) X(post_shader)

// Flags are only ever raised here, so `top` can replace a choice of `base` but cannot withdraw
// one. With volume 80 set in `base` and volume clear in `top`, the 80 stays, whatever value `top`
// holds. `parse_failed` is not a setting and keeps the value it has in `base`.
void user_settings_overlay(UserSettings& base, const UserSettings& top) {
#define KELVANE_OVERLAY_ONE(name) \
  if (top.name##_set) {           \
    base.name##_set = true;       \
    base.name = top.name;         \
  }
  // Expands to one flag test and copy for each name in the list above. A new setting with a `name`
  // and `name_set` pair must be added to that list, or an override of it is dropped without any
  // message.
  KELVANE_USER_SETTING_PAIRS(KELVANE_OVERLAY_ONE)
#undef KELVANE_OVERLAY_ONE
  if (top.aspect_ratio_set) {
    // One flag covers both numbers, so they move together; laying 16:9 over 4:3 can never leave
    // 16:3.
    base.aspect_ratio_set = true;
    base.aspect_width = top.aspect_width;
    base.aspect_height = top.aspect_height;
  }
  // Each player's device, mode and deadzone has its own flag, so an override for player 2 leaves
  // the other players' entries as they were.
  for (int p = 0; p < k_settings_players; p++) {
    if (top.pad_device_set[p]) {
      base.pad_device_set[p] = true;
      base.pad_device[p] = top.pad_device[p];
    }
    if (top.pad_mode_set[p]) {
      base.pad_mode_set[p] = true;
      base.pad_mode[p] = top.pad_mode[p];
    }
    if (top.pad_deadzone_set[p]) {
      base.pad_deadzone_set[p] = true;
      base.pad_deadzone[p] = top.pad_deadzone[p];
    }
  }
}

// The values are copied but every flag stays clear, so overlaying this record on another, or
// applying it, changes nothing. It serves as a source of default values, not as a layer.
UserSettings user_settings_defaults(const RuntimeConfig& rc) {
  UserSettings s;
  s.renderer = rc.renderer;
  s.supersampling = int32_t(rc.supersampling);
  s.internal_resolution = rc.internal_resolution;
  s.supersample_milli = rc.supersample_milli;
  s.dynamic_resolution = rc.dynamic_resolution;
  s.dynamic_resolution_min = rc.dynamic_resolution_min;
  // A width of 0 in the runtime block means none is given, and the record's own 1280 stays.
  if (rc.window_width > 0) s.window_width = int32_t(rc.window_width);
  s.antialiasing = rc.antialiasing;
  s.antialiasing_mode = rc.antialiasing_mode;
  s.bloom = rc.bloom;
  s.texture_filtering = rc.texture_filtering;
  s.fmv_filter = rc.fmv_filter;
  s.geometry_correction = rc.geometry_correction;
  s.perspective_texturing = rc.perspective_texturing;
  s.crt_filter = rc.crt_filter;
  s.scanlines = rc.scanlines;
  s.scanline_strength = rc.scanline_strength;
  s.auto_skip_fmv = rc.auto_skip_fmv;
  s.fast_boot = rc.fast_boot;
  s.bios_hle = rc.bios_hle;
  s.low_latency_input = rc.low_latency_input;
  s.render_thread = rc.render_thread;
  s.present_thread = rc.present_thread;
  s.frame_generation = rc.frame_generation;
  s.frame_generation_method = rc.frame_generation_method;
  s.vsync = rc.vsync;
  s.frame_interpolation = rc.frame_interpolation;
  s.frame_interpolation_fps = rc.frame_interpolation_fps;
  s.aspect_width = rc.aspect_num;
  s.aspect_height = rc.aspect_den;
  s.spu_hq = rc.spu_hq;
  if (rc.has_memcard_dir) s.memcard_dir = rc.memcard_dir;
  s.language = rc.language;
  s.lorvitz_mode = rc.lorvitz_mode;
  s.extra_early = rc.lorvitz_extra_early;
  s.extra_late = rc.lorvitz_extra_late;
  // The runtime block has two ports, so players 3 to 5 keep the record's defaults for mode and
  // device.
  s.pad_mode[0] = rc.p1_mode;
  s.pad_mode[1] = rc.p2_mode;
  // Without a device from the game, player 1 stays on "keyboard" and player 2 on "none".
  if (rc.has_p1_device) s.pad_device[0] = rc.p1_device;
  if (rc.has_p2_device) s.pad_device[1] = rc.p2_device;
  if (rc.has_deadzone) {
    s.deadzone = int32_t(rc.deadzone);
    // The value goes into the shared deadzone and into player 1's, the two places
    // user_settings_apply reads the runtime's single deadzone from. Players 2 to 5 keep 3277.
    s.pad_deadzone[0] = int32_t(rc.deadzone);
  }
  s.multitap = rc.multitap;
  s.multitap_analog = rc.multitap_analog;
  return s;
}

// Most values are copied as they are, on the strength of their flag; only those going into
// unsigned fields are checked here. Settings with no counterpart in the runtime block, such as
// volume, rewind and fov_scale, are not touched, so their users must read them from the settings
// record.
void user_settings_apply(RuntimeConfig& rc, const UserSettings& s) {
  if (s.renderer_set) rc.renderer = s.renderer;
  // The lower bound matters because the target is unsigned: -1 would become 4294967295. A refused
  // value leaves the game's own in place.
  if (s.supersampling_set && s.supersampling >= 1) rc.supersampling = static_cast<uint32_t>(s.supersampling);
  if (s.internal_resolution_set) rc.internal_resolution = s.internal_resolution;
  if (s.supersample_milli_set) rc.supersample_milli = s.supersample_milli;
  if (s.dynamic_resolution_set) rc.dynamic_resolution = s.dynamic_resolution;
  if (s.dynamic_resolution_min_set) rc.dynamic_resolution_min = s.dynamic_resolution_min;
  if (s.window_width_set && s.window_width > 0) rc.window_width = static_cast<uint32_t>(s.window_width);
  if (s.antialiasing_set) rc.antialiasing = s.antialiasing;
  if (s.antialiasing_mode_set) rc.antialiasing_mode = s.antialiasing_mode;
  if (s.bloom_set) rc.bloom = static_cast<float>(s.bloom);
  if (s.texture_filtering_set) rc.texture_filtering = s.texture_filtering;
  if (s.fmv_filter_set) rc.fmv_filter = s.fmv_filter;
  if (s.geometry_correction_set) rc.geometry_correction = s.geometry_correction;
  if (s.perspective_texturing_set) rc.perspective_texturing = s.perspective_texturing;
  if (s.crt_filter_set) rc.crt_filter = s.crt_filter;
  if (s.scanlines_set) rc.scanlines = s.scanlines;
  if (s.scanline_strength_set) rc.scanline_strength = s.scanline_strength;
  if (s.auto_skip_fmv_set) rc.auto_skip_fmv = s.auto_skip_fmv;
  if (s.fast_boot_set) rc.fast_boot = s.fast_boot;
  if (s.bios_hle_set) rc.bios_hle = s.bios_hle;
  if (s.low_latency_input_set) rc.low_latency_input = s.low_latency_input;
  if (s.render_thread_set) rc.render_thread = s.render_thread;
  if (s.present_thread_set) rc.present_thread = s.present_thread;
  if (s.frame_generation_set) rc.frame_generation = s.frame_generation;
  if (s.frame_generation_method_set) rc.frame_generation_method = s.frame_generation_method;
  if (s.vsync_set) rc.vsync = s.vsync;
  if (s.frame_interpolation_set) rc.frame_interpolation = s.frame_interpolation;
  if (s.frame_interpolation_fps_set) rc.frame_interpolation_fps = s.frame_interpolation_fps;
  if (s.post_shader_set) rc.post_shader = s.post_shader;
  if (s.aspect_ratio_set) {
    rc.aspect_num = s.aspect_width;
    rc.aspect_den = s.aspect_height;
  }
  if (s.spu_hq_set) rc.spu_hq = s.spu_hq;
  if (s.memcard_dir_set) {
    rc.memcard_dir = s.memcard_dir;
    // The path counts only together with this flag: user_settings_defaults, for one, reads the
    // folder only when it is set.
    rc.has_memcard_dir = true;
  }
  if (s.language_set) rc.language = s.language;
  // Any one of the three marks the timing as given, but each value is still copied by its own
  // flag. Setting only extra_early therefore keeps the game's mode and extra_late.
  if (s.lorvitz_mode_set || s.extra_early_set || s.extra_late_set) rc.has_lorvitz_timing = true;
  if (s.lorvitz_mode_set) rc.lorvitz_mode = s.lorvitz_mode;
  if (s.extra_early_set) rc.lorvitz_extra_early = s.extra_early;
  if (s.extra_late_set) rc.lorvitz_extra_late = s.extra_late;
  // The game's runtime block knows two ports.
  if (!rc.lock_mode) {
    if (s.pad_mode_set[0]) rc.p1_mode = s.pad_mode[0];
    if (s.pad_mode_set[1]) rc.p2_mode = s.pad_mode[1];
    // One flag covers both ports. When only player 1's mode is set, port 2 goes on with the mode
    // already in `rc`.
    if (s.pad_mode_set[0] || s.pad_mode_set[1]) rc.has_pad_modes = true;
  }
  // Devices have their own lock, so a game can fix the pad modes and still let the player choose
  // the devices, or the other way round.
  if (!rc.lock_device) {
    if (s.pad_device_set[0]) {
      rc.p1_device = s.pad_device[0];
      // A device set to an empty string clears the flag, which takes away the game's choice of
      // device instead of keeping it.
      rc.has_p1_device = !rc.p1_device.empty();
    }
    if (s.pad_device_set[1]) {
      rc.p2_device = s.pad_device[1];
      rc.has_p2_device = !rc.p2_device.empty();
    }
  }
  // The runtime's one deadzone is player 1's, as the host uses it.
  const bool dz_set = s.pad_deadzone_set[0] || s.deadzone_set;
  // Player 1's own deadzone wins over the shared one, and the choice is made before the range
  // test. With 40000 for player 1 and 3000 shared, 40000 is picked and refused, the 3000 is not
  // tried, and `rc` keeps its value. 0 is a valid deadzone.
  const int32_t dz = s.pad_deadzone_set[0] ? s.pad_deadzone[0] : s.deadzone;
  if (dz_set && dz >= 0 && dz <= 32767) {
    rc.deadzone = static_cast<uint32_t>(dz);
    rc.has_deadzone = true;
  }
  if (s.multitap_set) {
    rc.multitap = s.multitap;
    // Raised even when the value is false, so a multitap the player switched off can be told from
    // one nobody mentioned.
    rc.has_multitap = true;
  }
  if (s.multitap_analog_set) {
    rc.multitap_analog = s.multitap_analog;
    rc.has_multitap_analog = true;
  }
}

// A switch variable: on unless empty or starting with "0"; -1 when unset.
static int env_switch(const char* (*get)(const char*), const char* name) {
  const char* v = get(name);
  if (!v) return -1;
  // Only the first character is looked at: "0" and "01" give 0, while "1", "yes" and even "off"
  // give 1.
  return v[0] != '\0' && v[0] != '0' ? 1 : 0;
}

// An unset or empty variable is passed over silently. `set` is raised only when psx_ir_parse
// accepts the word, so after a bad one the flag stays clear and the lower layers keep their value.
static void env_resolution(const char* (*get)(const char*), const char* name, bool& set, int32_t& out) {
  const char* v = get(name);
  if (!v || !*v) return;
  if (psx_ir_parse(v, &out)) {
    set = true;
    return;
  }
  std::fprintf(stderr, "kelvane: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
               name, v);
}

// The result is meant as an upper layer for user_settings_overlay: whatever the environment does
// not mention keeps a clear flag and so changes nothing below.
UserSettings user_settings_from_environment(const char* (*get)(const char* name)) {
  UserSettings s;
  // The two members are pointers to members of UserSettings, so one loop can serve every on/off
  // variable. A new switch needs only a row in the table, with the flag first and the value
  // second; both are bool, so swapped columns would still compile.
  struct Switch {
    const char* name;
    bool UserSettings::*set;
    bool UserSettings::*value;
  };
  static const Switch switches[] = {
      {"PSX_BIOS_HLE", &UserSettings::bios_hle_set, &UserSettings::bios_hle},
      {"PSX_GEOMETRY_CORRECTION", &UserSettings::geometry_correction_set, &UserSettings::geometry_correction},
      {"PSX_PERSPECTIVE_TEXTURING", &UserSettings::perspective_texturing_set, &UserSettings::perspective_texturing},
      {"PSX_DYNRES", &UserSettings::dynamic_resolution_set, &UserSettings::dynamic_resolution},
  };
  for (const Switch& w : switches) {
    int on = env_switch(get, w.name);
    // Unset and off must stay apart. PSX_DYNRES=0 sets the flag with the value false and so turns
    // off what settings.toml turned on, while an unset PSX_DYNRES leaves the file's choice alone.
    if (on < 0) continue;
    s.*w.set = true;
    s.*w.value = on == 1;
  }
  if (const char* lang = get("PSX_LANG"); lang && *lang) {
    s.language = lang;
    s.language_set = true;
  }
  env_resolution(get, "PSX_INTERNAL_RESOLUTION", s.internal_resolution_set, s.internal_resolution);
  env_resolution(get, "PSX_DYNRES_MIN", s.dynamic_resolution_min_set, s.dynamic_resolution_min);
  return s;
}

// Paths in the file are relative to the file's folder (that is how the writer
// stores them); from here on they must not depend on the working folder.
static void resolve_setting_paths(UserSettings& s, const fs::path& folder) {
  // The flags are copied into the pairs but the paths are pointers, so the assignment below
  // changes the record itself. Empty paths are skipped because a set, empty post_shader means no
  // effect. A new path setting has to be listed here, or it stays relative to the working folder.
  for (auto [set, p] : {std::pair{s.bios_path_set, &s.bios_path}, std::pair{s.disc_path_set, &s.disc_path},
                        std::pair{s.memcard_dir_set, &s.memcard_dir}, std::pair{s.card1_set, &s.card1},
                        std::pair{s.card2_set, &s.card2}, std::pair{s.post_shader_set, &s.post_shader}})
    if (set && !p->empty()) *p = host_resolve(folder, *p);
}

// Reads the file once into `stored`, reports its problems on standard error, then builds
// `effective` from a copy and `runtime` from that. No problem found on the way stops the run; the
// caller always gets a complete result and can look at `notice` for something to show.
StartupSettings settings_startup(const RuntimeConfig& game_runtime, const fs::path& settings_path,
                                 const UserSettings& overrides) {
  StartupSettings out;
  const std::string name = settings_path.string();
  std::string problem;
  std::vector<SettingsRangeNote> out_of_range;
  out.stored = load_user_settings(settings_path, &problem, &out_of_range);
  // Here the record holds only defaults with clear flags, so the layering below needs no special
  // case: the game's values and the overrides simply apply.
  if (out.stored.parse_failed) {
    out.notice.title = "Settings file ignored";
    out.notice.text = fmt::format(
        "The settings file {} could not be read, so this run uses the default settings.\n\n{}\n\n"
        "The file has been left exactly as it is. Correct it or delete it; if new settings are saved "
        "first, it is kept beside them as {}.bad.",
        name, problem, name);
    std::fprintf(stderr, "kelvane: %s: %s\n", out.notice.title.c_str(), out.notice.text.c_str());
  }
  // A key no setting reads is a slip the player wants to hear of: one line
  // each, with the file, the line and the name it comes nearest to.
  if (!out.stored.parse_failed)
    for (const SettingsUnknownKey& k : user_settings_unknown_keys(settings_path)) {
      // An empty table name means the unknown entry is itself a table. A table "vidio" reads
      // "[vidio] is not a table of settings (did you mean [video]?)", whereas a key "volum" under
      // audio reads "[audio] volum is not a setting (did you mean volume?)".
      const std::string what = k.table.empty() ? "[" + k.key + "] is not a table of settings"
                                               : "[" + k.table + "] " + k.key + " is not a setting";
      const std::string hint = k.nearest.empty() ? std::string()
                               : k.table.empty() ? " (did you mean [" + k.nearest + "]?)"
                                                 : " (did you mean " + k.nearest + "?)";
      std::fprintf(stderr, "kelvane: %s:%d: %s%s; it is ignored\n", name.c_str(), k.line, what.c_str(), hint.c_str());
    }
  // A number out of range is a slip too; the run goes on with the nearest
  // value the key takes.
  for (const SettingsRangeNote& n : out_of_range)
    std::fprintf(stderr, "kelvane: %s:%d: [%s] %s out of range (%s): %s; %s\n", name.c_str(), n.line, n.table.c_str(),
                 n.key.c_str(), n.range.c_str(), n.value.c_str(),
                 n.used.empty() ? "it is ignored" : ("using " + n.used).c_str());
  // Everything from here on works on the copy. Resolving paths or laying overrides into `stored`
  // would let a later save write them to the player's file.
  out.effective = out.stored;
  // The path is made absolute first because a bare "settings.toml" has an empty parent_path. This
  // must also run before the overlay: the overrides' paths are not relative to the settings folder
  // and would be resolved against the wrong place.
  resolve_setting_paths(out.effective, config_make_absolute(settings_path).parent_path());
  if (out.effective.turbo_loads_set)
    std::fprintf(stderr,
                 "kelvane: %s [video] turbo_loads is retired and ignored; load acceleration is off unless the player "
                 "enables the \"Fast Loading (host pacing)\" mod\n",
                 name.c_str());
  // From here `effective` no longer tells which layer a value came from, so checks that concern
  // the file alone, like the one above, belong before this call.
  user_settings_overlay(out.effective, overrides);
  UserSettings& e = out.effective;
  // Written as a negated range so that NaN is refused too, since every comparison with it is
  // false. 0, -1 and 9 are refused and 8 is accepted. Standing after the overlay, the test covers
  // a value from the overrides as well.
  if (e.fov_scale_set && !(e.fov_scale > 0.0 && e.fov_scale <= 8.0)) {
    std::fprintf(stderr, "kelvane: %s [video] fov_scale %g ignored (above 0 and at most 8); using 1.0\n",
                 name.c_str(), e.fov_scale);
    // Both halves of the pair are reset, so readers that test the flag and readers that take the
    // value directly agree on 1.0.
    e.fov_scale_set = false;
    e.fov_scale = 1.0;
  }
  // The game's block is copied first and the settings are applied to the copy, so what no setting
  // replaces keeps the game's value and the caller's block is unchanged.
  out.runtime = game_runtime;
  user_settings_apply(out.runtime, e);
  return out;
}

}  // namespace KelvaneV4
