// The player's own settings (settings.toml): the record, its reader and
// writer, the in-place controller switch of game.toml, and the start-up layering
// that lays the settings over the game's runtime configuration and the command
// line and environment over both.
//
// Every setting is a pair: a `*_set` flag followed by its value. The reader
// sets a flag exactly when it accepts the key; a caller that changes a value
// sets the flag too. Only set settings override lower layers or are written
// back; a clear flag leaves the value at its default. The reader never throws
// and never writes a message: a file that exists but cannot be read or parsed
// comes back as all defaults with `parse_failed` set. Everything here runs on
// the main thread and keeps no state between calls.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_types.h"

namespace KelvaneV4 {

inline constexpr int k_settings_players = 5;
inline constexpr const char* kDevKeys[k_settings_players] = {"p1_device", "p2_device", "p3_device", "p4_device",
                                                             "p5_device"};
inline constexpr const char* kAnalogKeys[k_settings_players] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog",
                                                                "p5_analog"};
inline constexpr const char* kModeKeys[k_settings_players] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
inline constexpr const char* kDzKeys[k_settings_players] = {"p1_deadzone", "p2_deadzone", "p3_deadzone",
                                                            "p4_deadzone", "p5_deadzone"};

struct UserSettings {
  // The file exists but could not be opened or parsed; everything else is at
  // its default.
  bool parse_failed = false;

  // [video]
  bool renderer_set = false;
  int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
  bool supersampling_set = false;
  int32_t supersampling = 1;  // 1..32
  bool internal_resolution_set = false;
  int32_t internal_resolution = 0;  // lines or a preset code (-1 display, 1 native); 0 none
  bool supersample_milli_set = false;
  int32_t supersample_milli = 1000;  // thousandths, 1000..4000
  bool dynamic_resolution_set = false;
  bool dynamic_resolution = false;
  bool dynamic_resolution_min_set = false;
  int32_t dynamic_resolution_min = 720;
  bool window_width_set = false;
  int32_t window_width = 1280;  // pixels, 640..7680
  bool antialiasing_set = false;
  bool antialiasing = true;
  bool antialiasing_mode_set = false;
  int32_t antialiasing_mode = 0;  // post-effect anti-aliasing: 0 off, 1 FXAA, 2 FXAA high quality
  bool bloom_set = false;
  double bloom = 0.0;  // glow, 0..2
  bool texture_filtering_set = false;
  int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xBR
  bool fmv_filter_set = false;
  int32_t fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  bool geometry_correction_set = false;
  bool geometry_correction = false;
  bool perspective_texturing_set = false;
  bool perspective_texturing = false;
  bool crt_filter_set = false;
  int32_t crt_filter = 0;  // 0 raw, 1 CRT, 2 composite, 3 Trinitron
  bool scanlines_set = false;
  bool scanlines = false;
  bool scanline_strength_set = false;
  double scanline_strength = 0.5;  // 0..1
  bool fov_scale_set = false;
  double fov_scale = 1.0;
  bool auto_skip_fmv_set = false;
  bool auto_skip_fmv = false;
  bool turbo_loads_set = false;  // retired: read, never written
  bool turbo_loads = false;
  bool fast_boot_set = false;
  bool fast_boot = false;
  bool bios_hle_set = false;
  bool bios_hle = false;
  bool fullscreen_set = false;
  int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
  bool low_latency_input_set = false;
  bool low_latency_input = true;
  bool render_thread_set = false;
  bool render_thread = false;
  bool present_thread_set = false;
  bool present_thread = false;
  bool frame_generation_set = false;
  bool frame_generation = false;
  bool frame_generation_method_set = false;
  int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
  bool vsync_set = false;
  int32_t vsync = 1;  // 0 immediate, 1 on, 2 variable refresh, -1 adaptive
  bool frame_interpolation_set = false;
  bool frame_interpolation = false;
  bool frame_interpolation_fps_set = false;
  int32_t frame_interpolation_fps = 0;  // 0 the display's rate, else >= 90
  bool quality_preset_set = false;
  std::string quality_preset;
  bool quality_base_set = false;
  std::string quality_base;
  bool quality_hardware_set = false;
  std::string quality_hardware;
  bool quality_detected_set = false;
  std::string quality_detected;
  // [launcher]
  bool skip_launcher_set = false;
  bool skip_launcher = false;
  // [netplay]
  bool player_name_set = false;
  std::string player_name;
  bool lobby_url_set = false;
  std::string lobby_url;
  // "host" or "host:port" of the STUN server that finds this machine's public
  // endpoint; empty: none (nothing is asked).
  bool stun_server_set = false;
  std::string stun_server;
  // "host[:port][/path]" of an HTTP service whose reply holds the caller's
  // public IPv4 address (port 80 by default); empty: the address is not asked.
  bool address_echo_set = false;
  std::string address_echo;
  // [video] again
  bool aspect_ratio_set = false;
  int32_t aspect_width = 4;
  int32_t aspect_height = 3;
  bool adaptive_view_set = false;
  bool adaptive_view = false;
  bool rewind_set = false;
  bool rewind = false;
  bool rewind_depth_set = false;
  int32_t rewind_depth = 50;  // 50, 100, 150 or 200
  bool rewind_interval_set = false;
  int32_t rewind_interval = 15;  // 1, 4, 8, 12 or 15
  // The player's post-effect preset; set and empty means none, over any
  // preset game.toml names.
  bool post_shader_set = false;
  std::filesystem::path post_shader;
  // [hotkeys]: 0 unbound, 1000 + button mask a chord
  bool rewind_pad_set = false;
  int32_t rewind_pad = 1272;
  bool save_state_menu_pad_set = false;
  int32_t save_state_menu_pad = 2040;
  bool fast_forward_pad_set = false;
  int32_t fast_forward_pad = 1528;
  bool fast_forward_toggle_pad_set = false;
  int32_t fast_forward_toggle_pad = 0;
  // [audio]
  bool audio_enabled_set = false;
  bool audio_enabled = true;
  bool audio_device_set = false;
  std::string audio_device;  // SDL's output device name; empty: the system's default
  bool spu_hq_set = false;
  bool spu_hq = false;
  bool frequency_set = false;
  int32_t frequency = 44100;  // Hz
  bool volume_set = false;
  int32_t volume = 100;  // output volume in percent, 0..100
  // [bios], [disc], [memcard]: paths as written (relative ones relative to
  // the settings file's folder)
  bool bios_path_set = false;
  std::filesystem::path bios_path;
  bool disc_path_set = false;
  std::filesystem::path disc_path;
  bool disc_selected_set = false;
  int32_t disc_selected = 1;  // from 1
  bool memcard_dir_set = false;
  std::filesystem::path memcard_dir;
  bool card1_set = false;
  std::filesystem::path card1;
  bool card2_set = false;
  std::filesystem::path card2;
  bool enable1_set = false;
  bool enable1 = true;
  bool enable2_set = false;
  bool enable2 = true;

  // [controller], index 0 is player 1
  std::array<bool, k_settings_players> pad_device_set{};
  std::array<std::string, k_settings_players> pad_device{"keyboard", "none", "none", "none", "none"};
  std::array<bool, k_settings_players> pad_mode_set{};
  std::array<int32_t, k_settings_players> pad_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital
  std::array<bool, k_settings_players> pad_deadzone_set{};
  std::array<int32_t, k_settings_players> pad_deadzone{3277, 3277, 3277, 3277, 3277};  // 0..32767
  bool deadzone_set = false;
  int32_t deadzone = 3277;
  bool multitap_set = false;
  bool multitap = true;
  bool multitap_analog_set = false;
  bool multitap_analog = true;
  bool dialux_force_feedback_set = false;
  bool dialux_force_feedback = false;
  // The mouse feeds the pads through a mod's mouse policy (Controls screen's
  // "Mouse controls"); off, it never does.
  bool mouse_set = false;
  bool mouse = true;

  // [localization], [lorvitz_timing]
  bool language_set = false;
  std::string language = "en";
  bool lorvitz_mode_set = false;
  std::string lorvitz_mode = "stock";
  bool extra_early_set = false;
  int32_t extra_early = 0;  // 0..60
  bool extra_late_set = false;
  int32_t extra_late = 0;  // 0..60

  bool operator==(const UserSettings&) const = default;
};

// A number of settings.toml outside what its key takes. The reader uses the
// nearest value the key takes instead (`used`); a code with no nearest one
// (a pad button code) is ignored, `used` empty. `value` is the number as
// read, `range` what the key takes ("0..100", "32000, 32040, 44100 or 48000").
struct SettingsRangeNote {
  int line = 0;
  std::string table, key, value, range, used;
};

// Reads `path`. An empty path, a missing file or a failed status query give
// the defaults; a file that cannot be read or parsed gives the defaults with
// `parse_failed`, and `problem` (when given) receives the reason, naming the
// file and, for a syntax error, the line. `range_notes` (when given) receives
// every number out of range, by line.
UserSettings load_user_settings(const std::filesystem::path& path);
UserSettings load_user_settings(const std::filesystem::path& path, std::string* problem,
                                std::vector<SettingsRangeNote>* range_notes = nullptr);
// The same from text in memory; `name` names it in messages.
UserSettings load_user_settings_text(const std::filesystem::path& name, std::string_view text);

// A table or key of settings.toml that no setting reads (a slip of the
// hand, a key of another file): its line, its table ("" for a table of its
// own) and name, and the known name nearest to it ("" when none is near).
struct SettingsUnknownKey {
  int line = 0;
  std::string table, key, nearest;
};
// Every such entry of `path`, by line; none for a missing file or one that
// does not read as TOML.
std::vector<SettingsUnknownKey> user_settings_unknown_keys(const std::filesystem::path& path);

// The full text of settings.toml for `s`; paths inside `folder` are written
// relative to it.
std::string user_settings_to_toml(const UserSettings& s, const std::filesystem::path& folder);

// The settings a run takes when settings.toml sets nothing: the record's
// defaults with the game's runtime block laid in where a setting has a twin
// there (the values user_settings_apply would replace). No flag is set.
UserSettings user_settings_defaults(const RuntimeConfig& game_runtime);

// The text of a first settings.toml: every key the writer knows, each in a
// comment holding its value in `defaults`, so the file reads as the defaults
// and shows the player what can be set.
std::string user_settings_defaults_toml(const UserSettings& defaults);

// Writes that text as `file` (creating its folder) when nothing of that
// name exists, never over a file already there, also one that appears
// meanwhile: a temporary file beside it, flushed, then moved into place only
// while the name is free. 1 written, 0 a file was there (left as it is), -1
// failed, with the reason in `why` (the file's name first).
int user_settings_write_first_run(const std::filesystem::path& file, const UserSettings& defaults,
                                  std::string* why = nullptr);

// Writes settings.toml (creating its folder) through an atomic replace.
// Returns false, with the old file unchanged, when anything fails. A file
// already there is edited in place: only the lines of the keys whose values
// change are touched (a key's value replaced, or its commented default
// uncommented, or its line added to its table; a cleared setting's line
// commented out), every other line, comment and blank line stays where it
// is, and its line ends are kept. An existing file that does not read as
// settings (the player's hand edit with a typo in it, or a file that cannot
// be read) is never dropped silently: it is first copied to "<file>.bad" (or
// "<file>.bad.2", ".bad.3"... when an older, other copy is there already)
// and its path is given in `kept_copy`; so is one that uses a form a line
// edit cannot follow (copied to "<file>.old" before the writer's own layout
// replaces it). When no copy can be made, nothing is written and the result
// is false.
bool save_user_settings(const std::filesystem::path& file, const UserSettings& s,
                        std::filesystem::path* kept_copy = nullptr);

// Stores `key = true|false` in the [controller] table of game.toml by editing
// its text: every other line stays as it was (line ends become LF). A missing
// file is created holding just the table. Returns false, touching nothing,
// for an empty key, a file that exists but cannot be read, a file that gives
// the table in a form a line edit cannot extend (an inline table or dotted
// keys), an edit whose text would not parse as TOML, or a failed write; the
// reason is then in `why`.
bool upsert_game_toml_controller_bool(const std::filesystem::path& file, const char* key, bool value,
                                      std::string* why = nullptr);

// ---------------------------------------------------------------- layering

// Every set setting of `top` replaces the same setting of `base` (and sets
// its flag); clear ones leave `base` alone.
void user_settings_overlay(UserSettings& base, const UserSettings& top);

// Lays the set settings that have a twin in the game's runtime block over
// `rc`. Pad modes and devices are left alone when the game locks them.
void user_settings_apply(RuntimeConfig& rc, const UserSettings& s);

// The environment's overrides of settings, as a record with only those flags
// set: PSX_BIOS_HLE, PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING and
// PSX_DYNRES (on unless empty or starting with "0"), PSX_LANG (a non-empty
// code), PSX_INTERNAL_RESOLUTION and PSX_DYNRES_MIN (resolution words; one
// not understood is logged and ignored). `get` is getenv or a test's table.
UserSettings user_settings_from_environment(const char* (*get)(const char* name));

struct SettingsNotice {
  std::string title;  // empty: nothing to tell
  std::string text;
};

struct StartupSettings {
  // As read from settings.toml: the base of any later save, so that command
  // line and environment choices never end up in the file.
  UserSettings stored;
  // What this run uses: `stored` with its relative paths resolved against the
  // file's folder, the overrides laid on top, and an unusable fov_scale dropped.
  UserSettings effective;
  // The game's runtime block with `effective` laid over it.
  RuntimeConfig runtime;
  // For a message box; the same text has been written to standard error.
  SettingsNotice notice;
};

// The settings pass of start-up: reads `settings_path`, leaves a damaged file
// exactly as it is (the defaults are used and the notice "Settings file
// ignored" says which file and what is wrong), warns about retired and
// out-of-range values, and layers game runtime <- settings <- `overrides`
// (the command line's and the environment's choices, flags set for each).
StartupSettings settings_startup(const RuntimeConfig& game_runtime, const std::filesystem::path& settings_path,
                                 const UserSettings& overrides);

}  // namespace KelvaneV4
