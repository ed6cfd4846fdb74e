// The host's side of the graphics presets: the start-up decision (which of
// the game's presets this run uses, on what hardware, recorded in
// settings.toml when the stored choice was replaced), the video globals the
// renderer set-up reads, saving the settings after the player changed video
// settings so the stored preset stays consistent, and the internal-scale rule
// for a requested resolution. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "render/enhance/quality_presets.h"

namespace KelvaneV4 {
struct StartupSettings;
struct UserSettings;
}  // namespace KelvaneV4
struct SDL_Window;

extern std::vector<KelvaneV4::QualityPreset> g_quality_presets;
extern unsigned g_quality_offered;  // 0: the game offers no preset
extern std::vector<std::string> g_quality_keys;
extern psxq::Decision g_quality;
extern int g_quality_edit;    // psxq::Edit of the last in-game video edit
extern int g_quality_picked;  // preset picked in the in-game menu, -1 none
// An internal-resolution request decides the scale (set by
// apply_internal_resolution); without one supersampling stands.
extern int g_video_scale_applies;

// The start-up decision: with presets offered, probes the host (and, unless
// `defer`, the OpenGL renderer string), decides, lays the chosen base
// preset's runtime configuration over `config.runtime`, reports one line on
// standard output and records the decision in the settings file at
// `settings_path` when it replaced the stored choice. `defer` skips
// detection (headless runs, hidden windows).
void quality_startup(KelvaneV4::GameConfig& config, const std::filesystem::path& settings_path, bool defer);
// The start-up stage: quality_startup, then the run's layered settings made
// again over the chosen preset (the player's values of the keys a preset
// governs are set aside unless the choice is custom or the environment sets
// them), and the video globals copied from the result.
void host_quality_stage(KelvaneV4::GameConfig& config, KelvaneV4::StartupSettings* ss, bool headless,
                        bool hidden_window);

// The OpenGL renderer string through a hidden probe window; the GL window and
// context current before stay current. 0 (empty buffer) under SDL's dummy or
// offscreen drivers or when SDL video cannot start.
int quality_gl_probe(char* buffer, size_t size);
const KelvaneV4::QualityPreset* quality_preset_for(int level);
// The preset's rows with PSX_DYNRES and PSX_DYNRES_MIN laid over; 0 when the
// game has no such preset.
int quality_preset_rows(int level, psxq::Rows* rows);
void quality_apply_video_globals(const KelvaneV4::RuntimeConfig& config);
// Saves settings.toml after video settings changed, settling the stored
// preset first; resets the in-game edit. Returns whether saving worked.
// When the file did not read as settings it is set aside first; `kept`
// (optional) gets the name it was kept as.
bool quality_save_user_settings(const std::filesystem::path& path, KelvaneV4::UserSettings settings,
                                std::filesystem::path* kept = nullptr);

// The integer internal scale for a requested resolution (lines; 1 native,
// -1 match the display), the reference lines, the target (display) lines,
// the maximum scale, the supersample factor in thousandths and the
// match-display maximum lines.
int psx_resolve_internal_scale_ss_cap(int requested, int ref, int target, int max_scale, int ss_milli,
                                      int match_max);
// Sets g_video_scale for the display's `target_lines` from the environment's
// request, else the resolution mod's, else the settings'; nothing without a
// request. Sets g_video_scale_applies to whether a request exists.
void apply_internal_resolution(int target_lines);
// The run's request in lines (environment, resolution mod, settings); 0 none.
int quality_resolution_request();
// The physical lines of the display `window` is on (the display's mode
// height times the window's pixel density, rounded; the first display
// without a window);
// 0 when unknown.
int quality_display_lines(SDL_Window* window);
// At the OpenGL window: a request that applies and depends on the display
// (match the display, or supersampling switched off on large displays) is
// resolved again for the display's physical lines (limited by the
// match-display maximum) and logged; the new g_video_scale, or
// 0 when nothing was resolved.
int quality_resolve_at_window(int display_lines);
// The label of a request ("Native", "720p", ... "Match display"; "custom"
// for other line counts).
const char* quality_resolution_label(int lines);
