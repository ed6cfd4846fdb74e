// The host's side of the graphics presets (see host_quality.h). The decision
// itself is psxq::decide's; this file feeds it the host's facts (the probe,
// the stored settings, PSX_QUALITY and PSX_QUALITY_REDETECT), applies what it
// chose, says so in one line and keeps settings.toml in step. A game without
// presets skips all of it: no probe, no message, its [video] values stand.
#include "host/host_quality.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "render/link/host_render_services.h"
#include "mods/psx_mod_plugin.h"
#include "platform/plat_paths.h"
#include "runtime/core/psx_env.h"

// Turns the chosen graphics preset into the values the renderer reads, and a resolution request
// into a whole-number scale. At boot host_quality_stage reads the environment overrides,
// quality_startup picks the preset and puts its runtime block into the configuration, the player's
// settings go over that, and quality_apply_video_globals publishes the result. The resolution
// functions then work from those globals, so they need the stage to have run. The decision in
// g_quality outlives start-up: each later save is settled against it and the pending edit marks.
std::vector<KelvaneV4::QualityPreset> g_quality_presets;
// Mask of the presets the game offers; 0 switches off the preset steps in start-up, stage and save
// alike.
unsigned g_quality_offered = 0;
std::vector<std::string> g_quality_keys;
psxq::Decision g_quality;
// What the player changed since the last save, and below it the level picked (-1 for none). Both
// are consumed by quality_save_user_settings.
int g_quality_edit = 0;
int g_quality_picked = -1;
// Set by apply_internal_resolution when a resolution request exists; while it is 0,
// quality_resolve_at_window leaves g_video_scale alone.
int g_video_scale_applies = 0;

namespace {

// On unless empty or starting with "0"; -1 when unset.
int env_switch(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return -1;
  return v[0] != '\0' && v[0] != '0' ? 1 : 0;
}

// A resolution word from the environment; 0 when unset or not understood
// (start-up's settings pass has named a bad value already).
int env_lines(const char* name) {
  const char* v = std::getenv(name);
  int32_t lines = 0;
  if (!v || !*v || !psx_ir_parse(v, &lines)) return 0;
  return lines;
}

const char* name_or(int level, const char* none) {
  const char* n = psx_quality_name(level);
  return n ? n : none;
}

void report(const psxq::Decision& d) {
  if (d.deferred) {
    std::printf("kelvane: graphics preset %s (headless / hidden window: no detection)\n",
                name_or(d.preset, "none, [video] as configured"));
  } else if (d.probed) {
    std::printf("kelvane: graphics preset detected: %s (%s; %s)%s\n", name_or(d.preset, "none"), d.gpu_name.c_str(),
                d.summary.c_str(), d.gl_probed ? "" : " [no GL probe: this run only, not saved]");
  } else {
    const bool custom = d.preset == PSX_QUALITY_CUSTOM;
    std::printf("kelvane: graphics preset %s%s%s%s\n", name_or(d.preset, "none"), custom ? " (from " : "",
                custom ? name_or(d.base, "none") : "",
                custom ? (d.forced ? ") (PSX_QUALITY, this run only)" : ")")
                       : (d.forced ? " (PSX_QUALITY, this run only)" : ""));
  }
  // Independent of the branch above, so this notice can follow any of the three preset lines.
  if (d.custom_kept)
    std::printf(
        "kelvane: new hardware since your graphics settings were made; your Custom settings are kept (Auto on the "
        "in-game menu's Graphics page picks for this machine)\n");
  std::fflush(stdout);
}

// The environment variable that overrides a governed key, if any: such a key
// keeps the environment's value over the preset's.
const char* key_env(const std::string& key) {
  if (key == "dynamic_resolution") return "PSX_DYNRES";
  if (key == "dynamic_resolution_min") return "PSX_DYNRES_MIN";
  // Two keys share one variable: setting it keeps both out of the mask that host_quality_stage
  // builds.
  if (key == "internal_resolution" || key == "supersampling") return "PSX_INTERNAL_RESOLUTION";
  if (key == "geometry_correction") return "PSX_GEOMETRY_CORRECTION";
  if (key == "perspective_texturing") return "PSX_PERSPECTIVE_TEXTURING";
  return nullptr;
}

// Compares in 64 bits before narrowing, so a huge quotient becomes max_scale instead of
// overflowing int.
int clamp_scale(long long x, int max_scale) { return x < 1 ? 1 : x > max_scale ? max_scale : int(x); }

// Rounds up for a non-negative a and a positive b: 1080 over 240 is (1080 + 239) / 240 = 5, so the
// scaled picture has at least the lines asked for.
long long ceil_div(long long a, long long b) { return (a + b - 1) / b; }

}  // namespace

// Passed to psxq::decide as a callback. The buffer is emptied first, so each early return of 0
// leaves a terminated empty string.
int quality_gl_probe(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (const char* driver = std::getenv("SDL_VIDEODRIVER");
      driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
    return 0;
  // Video is shut down at the end only if this call started it; otherwise a window already open
  // would lose its subsystem.
  const bool started = !SDL_WasInit(SDL_INIT_VIDEO);
  if (started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
  // The current window and context are remembered before the probe and made current again after
  // it, so the caller's GL calls keep their target.
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  SDL_GLContext context = SDL_GL_GetCurrentContext();
  const int ok = psx_quality_probe_gl_renderer(buffer, size);
  if (context) SDL_GL_MakeCurrent(window, context);
  if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

// Custom has a name but no preset of its own, so it yields null and callers look up its base
// instead. The pointer goes into g_quality_presets and dies when quality_startup assigns that list
// again.
const KelvaneV4::QualityPreset* quality_preset_for(int level) {
  const char* name = psx_quality_name(level);
  if (!name || level == PSX_QUALITY_CUSTOM) return nullptr;
  for (const KelvaneV4::QualityPreset& p : g_quality_presets)
    if (p.name == name) return &p;
  return nullptr;
}

int quality_preset_rows(int level, psxq::Rows* rows) {
  const KelvaneV4::QualityPreset* p = quality_preset_for(level);
  if (!p || !rows) return 0;
  // Three states matter here: -1 leaves the preset's value, while 0 and 1 both count as an
  // override, so PSX_DYNRES=0 is passed on as set and off.
  const int dynres = env_switch("PSX_DYNRES");
  const int dynres_min = env_lines("PSX_DYNRES_MIN");
  *rows = psxq::rows_from_runtime(p->runtime, dynres >= 0, dynres == 1, dynres_min != 0, dynres_min);
  return 1;
}

// Publishes the whole video configuration at once. It must run after the preset and the player's
// settings are merged, since it copies values and later changes to the configuration do not
// follow.
void quality_apply_video_globals(const KelvaneV4::RuntimeConfig& c) {
  g_video_scale = int(c.supersampling);
  g_video_internal_res = c.internal_resolution;
  g_video_dynres = c.dynamic_resolution;
  g_video_dynres_min = c.dynamic_resolution_min;
  g_video_dynres_start_min = c.dynamic_resolution_start_min;
  g_video_aa = c.antialiasing;
  g_video_post_aa = c.antialiasing_mode;
  g_video_bloom = c.bloom;
  g_video_ss_milli = c.supersample_milli;
  g_video_texfilter = c.texture_filtering;
  g_video_fmv_filter = c.fmv_filter;
  g_video_geometry_correction = c.geometry_correction;
  g_video_perspective_texturing = c.perspective_texturing;
  g_video_pgxp_tolerance = c.pgxp_tolerance;
  g_video_pgxp_position_fallback = c.pgxp_position_fallback;
  g_video_pgxp_preserve_projection = c.pgxp_preserve_projection;
  g_video_pgxp_depth_buffer = c.pgxp_depth_buffer;
  g_video_pgxp_color_correction = c.pgxp_color_correction;
  g_video_pgxp_depth_threshold = float(c.pgxp_depth_threshold);
  g_video_pgxp_seam = c.pgxp_seam;
  g_video_dithering = c.dithering;
  g_video_fmv_chroma = c.fmv_chroma_smoothing;
  g_video_texture_lod = c.texture_lod;
  g_video_aniso = c.anisotropic_filtering;
  g_render_thread = c.render_thread;
  g_present_thread = c.present_thread;
  g_present_thread_slots = c.present_thread_slots;
  g_frame_generation = c.frame_generation;
  g_frame_generation_method = c.frame_generation_method;
  g_frame_interpolation = c.frame_interpolation;
  g_frame_interpolation_fps = c.frame_interpolation_fps;
  // An unset or negative reference becomes 240, the same fallback the scale resolver uses for its
  // divisor.
  g_video_ref_lines = c.resolution_reference_lines > 0 ? int(c.resolution_reference_lines) : 240;
  g_video_match_max_lines = int(c.match_display_max_lines);
  g_video_ss_disable_at_lines = int(c.supersample_disable_at_lines);
  g_video_renderer = c.renderer;
}

// The globals are refilled before the early return, so a game without presets does not inherit the
// decision of a previous one. With `defer` the GL probe is handed over but detection is put off.
void quality_startup(KelvaneV4::GameConfig& config, const std::filesystem::path& settings_path, bool defer) {
  g_quality_presets = config.quality_presets;
  g_quality_offered = psxq::offered_mask(config);
  g_quality_keys = psxq::governed_keys(config);
  g_quality = psxq::Decision{};
  g_quality_edit = 0;
  g_quality_picked = -1;
  if (!g_quality_offered) return;

  PsxHostInfo host;
  psx_quality_probe_host(&host);
  KelvaneV4::UserSettings stored = KelvaneV4::load_user_settings(settings_path);
  const char* redetect = std::getenv("PSX_QUALITY_REDETECT");
  const char* override_name = std::getenv("PSX_QUALITY");
  g_quality = psxq::decide(g_quality_offered, stored, host, override_name, redetect && redetect[0] == '1',
                           quality_gl_probe, defer);
  // Looks up the base, not the preset: when the decision is custom, the base is what names a real
  // preset whose runtime block can replace the game's.
  if (const KelvaneV4::QualityPreset* p = quality_preset_for(g_quality.base)) config.runtime = p->runtime;
  report(g_quality);
  // A file that sets governed keys before any preset was chosen (written by
  // hand, or before the game offered presets) keeps them: the first choice
  // is custom from the picked preset, not the preset over the player's lines.
  if (!stored.quality_preset_set && g_quality.preset >= 0 && g_quality.preset != PSX_QUALITY_CUSTOM &&
      !g_quality.forced) {
    // Collects the governed keys that the file sets and the player may edit; one is enough to turn
    // the choice into custom. The base stays as picked, so the runtime block copied above remains
    // right.
    std::string own;
    for (const std::string& k : g_quality_keys)
      if (KelvaneV4::quality_key_player_editable(k) && psxq::key_set(stored, k)) own += (own.empty() ? "" : ", ") + k;
    if (!own.empty()) {
      g_quality.preset = PSX_QUALITY_CUSTOM;
      std::printf("kelvane: graphics preset custom (from %s): settings.toml sets %s\n", name_or(g_quality.base, "none"),
                  own.c_str());
      std::fflush(stdout);
    }
  }

  // A file that failed to parse is not written, which leaves the player's text as it is.
  if (g_quality.notice && !stored.parse_failed) {
    psxq::record(stored, g_quality);
    // An unwritable folder is mentioned only in verbose runs; any other failed save is always
    // reported.
    if (!KelvaneV4::save_user_settings(settings_path, stored) &&
        (!KelvaneV4::config_folder_unwritable(settings_path.parent_path()) || psx_env_verbose()))
      std::fprintf(stderr, "kelvane: could not save the graphics preset to %s\n", settings_path.string().c_str());
  }
}

void host_quality_stage(KelvaneV4::GameConfig& config, KelvaneV4::StartupSettings* ss, bool headless,
                        bool hidden_window) {
  // These keep the raw environment words apart from the merged settings;
  // quality_resolution_request later puts the resolution one ahead of all else.
  g_video_internal_res_env = env_lines("PSX_INTERNAL_RESOLUTION");
  g_video_dynres_env = env_switch("PSX_DYNRES");
  g_video_dynres_min_env = env_lines("PSX_DYNRES_MIN");
  const std::filesystem::path file = plat_config_path("settings.toml");
  quality_startup(config, file, headless || hidden_window);
  if (g_quality_offered && g_quality.preset >= 0) {
    // What quality_startup wrote to the file is what later saves start from.
    if (g_quality.notice && !ss->stored.parse_failed) {
      psxq::record(ss->stored, g_quality);
      psxq::record(ss->effective, g_quality);
    }
    // On a preset, the preset decides the keys it governs; on custom the
    // player's values lie over its base.
    if (g_quality.preset != PSX_QUALITY_CUSTOM) {
      // Example: with PSX_DYNRES set, dynamic_resolution stays out of this list and its effective
      // value survives, while the other governed keys go to the preset.
      std::vector<std::string> masked;
      for (const std::string& k : g_quality_keys) {
        const char* env = key_env(k);
        if (!env || !std::getenv(env)) masked.push_back(k);
      }
      psxq::mask_user_settings(ss->effective, masked);
    }
    // The order matters: config.runtime now holds the preset's block, and the settings must be
    // applied after this copy or it would wipe them out.
    ss->runtime = config.runtime;
    KelvaneV4::user_settings_apply(ss->runtime, ss->effective);
  }
  // Outside the condition, so games without presets publish their configured values too.
  quality_apply_video_globals(ss->runtime);
}

// Takes the settings by value because settle_save may adjust them to the preset before they are
// written. The file is read afresh for that comparison, and a file that does not parse skips the
// settling.
bool quality_save_user_settings(const std::filesystem::path& path, KelvaneV4::UserSettings settings,
                                std::filesystem::path* kept) {
  if (g_quality_offered) {
    KelvaneV4::UserSettings stored = KelvaneV4::load_user_settings(path);
    if (!stored.parse_failed) {
      const bool edited = g_quality_edit != psxq::kEditNone;
      if (psxq::settle_save(settings, stored, g_quality, g_quality_edit, g_quality_picked, g_quality_keys)) {
        const bool custom = g_quality.preset == PSX_QUALITY_CUSTOM;
        std::printf("kelvane: graphics preset %s%s%s%s\n", name_or(g_quality.preset, "none"),
                    custom ? " (from " : "", custom ? name_or(g_quality.base, "none") : "", custom ? ")" : "");
      } else if (g_quality.forced && edited) {
        std::printf("kelvane: graphics settings changed under PSX_QUALITY: this run only, not saved\n");
      }
      std::fflush(stdout);
    }
  }
  // The marks are cleared before the write and whatever its outcome, so one edit is not settled
  // twice.
  g_quality_edit = psxq::kEditNone;
  g_quality_picked = -1;
  return KelvaneV4::save_user_settings(path, settings, kept);
}

// Lines to integer scale. `r` is -1 to match the display, 1 or less otherwise for native, else a
// fixed line count; `ss` is in thousandths and counts only above 1000, up to 4000. Fixed 1080 with
// ss 2000 over 240 wants 2160 lines, so scale 9 if max_scale allows.
int psx_resolve_internal_scale_ss_cap(int r, int ref, int target, int max_scale, int ss, int match) {
  if (ref <= 0) ref = 240;
  if (max_scale < 1) max_scale = 1;
  const bool supersample = ss > 1000;
  if (ss > 4000) ss = 4000;
  if (r == -1) {
    long long t = target;
    if (supersample && t > 0) t = ceil_div(t * ss, 1000);
    // Target 1080 at ss 1500 becomes 1620, and 1620 over 240 rounds up to 7. A target of 0 or one
    // within the reference gives 1.
    int scale = ref < t ? clamp_scale(ceil_div(t, ref), max_scale) : 1;
    if (match > 0) {
      if (match == 1 || match <= ref) return 1;
      // The match limit binds after supersampling: the 7 above falls to 5 under a limit of 1080. A
      // limit at or below the reference has already returned 1.
      scale = std::min(scale, clamp_scale(ceil_div(match, ref), max_scale));
    }
    return scale;
  }
  if (r <= 1) return 1;
  long long wanted = r;
  if (supersample) wanted = std::min<long long>(ceil_div(wanted * ss, 1000), 34560);
  return ref >= wanted ? 1 : clamp_scale(ceil_div(wanted, ref), max_scale);
}

// Physical lines of the window's display, or of the first display without a window; 0 when video
// is down or the mode is unknown.
int quality_display_lines(SDL_Window* window) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
  SDL_DisplayMode mode;
  const int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
  if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) != 0 || mode.h <= 0) return 0;
  double density = 1.0;
  if (window) {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    // A 600-high window with a 1200-high drawable has density 2, so a 900-line mode counts as
    // 1800. Zero heights keep density 1 and avoid the division.
    if (h > 0 && dh > 0) density = double(dh) / h;
  }
  return int(std::lround(mode.h * density));
}

// The first non-zero wins: environment, then a mod, then the settings. 0 means nobody asked, and
// callers leave the scale alone.
int quality_resolution_request() {
  int request = g_video_internal_res_env;
  if (!request) request = int(psx_mod_internal_resolution_request());
  if (!request) request = g_video_internal_res;
  return request;
}

const char* quality_resolution_label(int lines) {
  switch (lines) {
    case 1: return "Native";
    case 720: return "720p";
    case 1080: return "1080p";
    case 1440: return "1440p";
    case 2160: return "4K";
    case 2880: return "5K";
    case 4320: return "8K";
    case -1: return "Match display";
    default: return "custom";
  }
}

// The supersample factor for a display of `lines`: none on displays at or
// above the configured size.
static int supersample_for(int lines) {
  // 1000 means a factor of one. With a threshold of 2160, a 2160-line display gets 1000 and a
  // 1440-line one the configured factor; a threshold of 0 never switches it off.
  return g_video_ss_disable_at_lines > 0 && lines >= g_video_ss_disable_at_lines ? 1000 : g_video_ss_milli;
}

void apply_internal_resolution(int target_lines) {
  const int request = quality_resolution_request();
  // Recorded before the early return, so a withdrawn request also stops later window-time
  // recomputation.
  g_video_scale_applies = request != 0;
  if (!request) return;
  // Whether supersampling is off goes by the display's own lines, not
  // the capped target.
  const int physical = quality_display_lines(sdl_window);
  g_video_scale = psx_resolve_internal_scale_ss_cap(request, g_video_ref_lines, target_lines,
                                                    g_video_renderer == 1 ? 32 : 4, supersample_for(physical),
                                                    g_video_match_max_lines);
}

int quality_resolve_at_window(int display_lines) {
  const int request = quality_resolution_request();
  if (!g_video_scale_applies || !request) return 0;
  // A fixed line count depends on the display only through the supersample threshold; without one
  // there is nothing to work out again.
  if (request != -1 && g_video_ss_disable_at_lines <= 0) return 0;
  const int ss = supersample_for(display_lines);
  // The cap shortens the target but not the lines that chose `ss`: a 2160-line display capped at
  // 1440 is judged as 2160. With ss 2000 the request then wants 2880 lines, scale 12, and the same
  // cap passed to the resolver holds it at 6.
  const int target = g_video_match_max_lines > 0 ? std::min(display_lines, g_video_match_max_lines) : display_lines;
  g_video_scale =
      psx_resolve_internal_scale_ss_cap(request, g_video_ref_lines, target, 32, ss, g_video_match_max_lines);
  std::printf("kelvane: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
              quality_resolution_label(request), target, g_video_scale, ss / 1000.0);
  std::fflush(stdout);
  return g_video_scale;
}
