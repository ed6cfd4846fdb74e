// What the launcher's Graphics and Controls screens may offer, as this host
// carries it out: the graphics presets with their detection, the renderer,
// resolution, texture-filter and aspect lists, the rows whose settings the
// host applies, and the pad shortcuts. Also the record's fields that have
// no one-to-one settings.toml key (renderer identifiers, input devices,
// the controller kind, the shortcuts, the preset) in both directions, and
// the preset choice handed back to the start-up decision.
#include <cstdio>
#include <cstring>
#include <string>

#include <SDL2/SDL.h>

#include "config/config_loader.h"
#include "config/config_types.h"
#include "config/user_settings.h"
#include "host/host_keymap.h"
#include "host/host_launcher.h"
#include "host/host_quality.h"
#include "launcher/api/vantro_c_api.h"
#include "platform/plat_paths.h"
#include "render/enhance/quality_presets.h"
#include "render/enhance/quality_tier.h"

using KelvaneV4::UserSettings;

namespace {

const char* const kRendererLabels[] = {"Software", "OpenGL"};
const char* const kRendererIds[] = {"software", "opengl"};
constexpr int kRenderers = 2;

// Native .. 8K, and one entry for a current value the list lacks.
const int32_t kResolutionLines[] = {1, 720, 1080, 1440, 2160, 2880, 4320};
constexpr int kResolutions = int(sizeof kResolutionLines / sizeof kResolutionLines[0]);
struct ResolutionList {
  const char* labels[kResolutions + 1];
  int32_t values[kResolutions + 1];
  char current[48];
  int count = 0;
};
ResolutionList s_resolutions;
int32_t s_current_lines = 0;       // the record's internal resolution as last filled
int32_t s_current_supersample = 1;  // and the supersampling factor

const char* const kTextureFilterLabels[] = {"Nearest (original)", "Bilinear", "xBR"};
const int32_t kTextureFilterValues[] = {0, 1, 3};
const char* const kAspectLabels[] = {"4:3", "16:9", "21:9"};

// settings.toml's [hotkeys] pads the launcher lists as shortcut buttons.
const char* const kAssistNames[] = {"Rewind", "Save-state menu", "Fast forward"};
constexpr int kAssists = 3;
const int32_t kAssistDefaults[kAssists] = {UserSettings{}.rewind_pad, UserSettings{}.save_state_menu_pad,
                                           UserSettings{}.fast_forward_pad};
bool UserSettings::*const kAssistSet[kAssists] = {&UserSettings::rewind_pad_set, &UserSettings::save_state_menu_pad_set,
                                                  &UserSettings::fast_forward_pad_set};
int32_t UserSettings::*const kAssistPad[kAssists] = {&UserSettings::rewind_pad, &UserSettings::save_state_menu_pad,
                                                     &UserSettings::fast_forward_pad};

// The keyboard key of each shortcut, as scancodes (the launcher's tooltip
// names them): rewind and the save-state menu follow [KeyMap], fast forward
// is held Tab. A key bound with modifiers is left out (0) rather than shown
// as a bare key the player would press in vain.
int32_t s_assist_keys[kAssists];

void assist_keys_fill() {
  const int actions[] = {HOST_ACTION_REWIND, HOST_ACTION_SAVE_STATE_MENU};
  for (int i = 0; i < 2; ++i) {
    uint16_t mods = 0;
    const int32_t key = host_keymap_key(actions[i], &mods);
    if (key == SDLK_UNKNOWN || mods) {
      s_assist_keys[i] = 0;
      continue;
    }
    // Keys without a character carry their scancode; the others need the
    // keyboard layout, which SDL knows once its video is up.
    s_assist_keys[i] = (key & SDLK_SCANCODE_MASK) ? key & ~SDLK_SCANCODE_MASK : int32_t(SDL_GetScancodeFromKey(key));
  }
  s_assist_keys[2] = SDL_SCANCODE_TAB;
}

std::string s_hardware_summary, s_hardware_detail;

int launcher_preset(int level) { return level >= 0 && level <= 3 ? level + 1 : level == PSX_QUALITY_CUSTOM ? 5 : 0; }

void build_resolutions() {
  ResolutionList& r = s_resolutions;
  r.count = 0;
  bool listed = false;
  for (int i = 0; i < kResolutions; ++i) {
    r.labels[r.count] = quality_resolution_label(kResolutionLines[i]);
    r.values[r.count++] = kResolutionLines[i];
    listed = listed || kResolutionLines[i] == s_current_lines;
  }
  if (listed) return;
  // The current value: a line count of its own, or none given (0), where the
  // supersampling factor decides.
  const int lines = s_current_lines > 1 ? s_current_lines : 240 * (s_current_supersample > 0 ? s_current_supersample : 1);
  if (s_current_lines == -1)
    std::snprintf(r.current, sizeof r.current, "%s", quality_resolution_label(-1));
  else
    std::snprintf(r.current, sizeof r.current, "%dx (%d lines)", (lines + 120) / 240, lines);
  r.labels[r.count] = r.current;
  r.values[r.count++] = s_current_lines;
}

}  // namespace

// The preset's values as the record holds them; nothing else is written, so
// the launcher can learn which fields a preset governs.
extern "C" void ae_quality_apply(int preset, VantroCSettings* s) {
  psxq::Rows rows;
  const KelvaneV4::QualityPreset* p = quality_preset_for(preset - 1);
  if (!s || !p || !quality_preset_rows(preset - 1, &rows)) return;
  s->texture_filter = int32_t(rows.texture_filtering);
  s->fmv_filter = int32_t(rows.fmv_filter);
  s->smooth_scaling = rows.antialiasing;
  s->dynres = rows.dynamic_resolution;
  s->dynres_min = int32_t(rows.dynamic_resolution_min);
  s->frame_generation = rows.frame_generation;
  s->render_thread = rows.render_thread;
  s->present_thread = rows.present_thread;
  s->geometry_correction = rows.geometry_correction;
  s->perspective_textures = rows.perspective_texturing;
  s->frame_interp = rows.frame_interpolation;
  s->frame_interp_fps = int32_t(rows.frame_interpolation_fps);
  s->internal_resolution = p->runtime.internal_resolution;
  s->supersampling = int32_t(p->runtime.supersampling);
  s->supersampling_milli = p->runtime.supersample_milli;
}

// The hardware check again, as at start-up with a re-detection asked for.
extern "C" int ae_quality_redetect(void) {
  if (!g_quality_offered) return 0;
  PsxHostInfo host;
  psx_quality_probe_host(&host);
  const UserSettings stored = KelvaneV4::load_user_settings(plat_config_path("settings.toml"));
  const psxq::Decision d = psxq::decide(g_quality_offered, stored, host, nullptr, true, quality_gl_probe, false);
  return launcher_preset(d.detected);
}

void host_launcher_fill_offers(VantroCGameInfo* g) {
  // Presets, when the game has any.
  g->quality_offered = int32_t(g_quality_offered & 0xF);
  if (g->quality_offered) {
    g->detected_preset = launcher_preset(g_quality.detected);
    if (g->detected_preset == 5) g->detected_preset = 0;
    s_hardware_summary = g_quality.summary;
    s_hardware_detail = g_quality.gpu_name;
    g->hardware_text[0] = s_hardware_summary.empty() ? nullptr : s_hardware_summary.c_str();
    g->hardware_text[1] = s_hardware_detail.empty() ? nullptr : s_hardware_detail.c_str();
    g->quality_apply = ae_quality_apply;
    g->quality_redetect = ae_quality_redetect;
  }
  g->renderer_offered = 1;
  g->renderer_labels = kRendererLabels;
  g->renderer_ids = kRendererIds;
  g->renderer_count = kRenderers;
  g->renderer_note = "The software renderer draws at the console's own resolution.";
  build_resolutions();
  g->resolution_labels = s_resolutions.labels;
  g->resolution_values = s_resolutions.values;
  g->resolution_count = s_resolutions.count;
  g->texture_filter_offered = 1;
  g->texture_filter_labels = kTextureFilterLabels;
  g->texture_filter_values = kTextureFilterValues;
  g->texture_filter_count = 3;
  g->aspect_offered_a = 1;
  g->aspect_labels = kAspectLabels;
  g->aspect_count = 3;
  g->aspect_experimental = 1;  // the wide views are the title's enhancement, not the console's
  g->fit_view_offered = 1;
  // Rows whose settings the host carries out.
  g->window_offered = 1;
  g->exclusive_offered = 1;
  g->vsync_offered = 1;
  g->supersampling_preset_offered = 1;
  g->dynres_offered = 1;
  g->smooth_scaling_offered = 1;
  g->screen_kind_offered = 1;
  g->scanlines_offered = 1;
  g->geometry_offered = 1;
  g->frame_interp_offered = 1;
  g->fmv_filter_offered = 1;
  g->pipeline_offered = 1;
  // Controls.
  g->profile_offered = 1;
  g->deadzone_offered = 1;
  g->mouse_offered = 1;
  g->assist_flag = 1;
  g->assist_names = kAssistNames;
  g->assist_count = kAssists;
  g->assist_defaults = kAssistDefaults;
  assist_keys_fill();
  g->assist_keys = s_assist_keys;
}

void host_launcher_fill_extra_settings(const UserSettings& e, VantroCSettings* s) {
  s->renderer = e.renderer;
  if (e.renderer >= 0 && e.renderer < kRenderers) VANTRO_TEXT_SET(s->renderer_id, kRendererIds[e.renderer]);
  s->smooth_scaling = e.antialiasing ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    const std::string& d = e.pad_device[size_t(i)];
    s->input_source[i] = d == "none" || d.empty() ? 0 : d == "keyboard" ? 1 : 2;
    const bool any = d == "gamepad" || d == "auto" || d == "controller";
    VANTRO_TEXT_SET(s->pad_device[i], s->input_source[i] == 2 && !any ? d.c_str() : "");
    s->controller_type[i] = e.pad_mode[size_t(i)] == 2 ? 2 : 1;
  }
  for (int i = 0; i < kAssists; ++i) s->assist_pad[i] = e.*kAssistPad[i];
  s->preset = g_quality_offered ? launcher_preset(g_quality.preset) : 0;
  s->preset_origin = g_quality_offered ? launcher_preset(g_quality.base) : 0;
  if (s->preset_origin == 5) s->preset_origin = 0;
  // On a preset the settings leave its keys unset (the preset decides
  // them): the record shows the values the run uses, which is also what
  // the launcher compares to tell a preset from Custom.
  if (s->preset >= 1 && s->preset <= 4) ae_quality_apply(s->preset, s);
  s_current_lines = s->internal_resolution;
  s_current_supersample = s->supersampling;
}

bool host_launcher_changed_extra(const VantroCSettings& before, const VantroCSettings& after, UserSettings* d) {
  bool any = false;
  if (before.renderer != after.renderer && after.renderer >= 0 && after.renderer < kRenderers) {
    d->renderer = after.renderer;
    d->renderer_set = any = true;
  }
  if (before.smooth_scaling != after.smooth_scaling) {
    d->antialiasing = after.smooth_scaling != 0;
    d->antialiasing_set = any = true;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (before.input_source[i] != after.input_source[i] || std::strcmp(before.pad_device[i], after.pad_device[i])) {
      const int src = after.input_source[i];
      if (src >= 0 && src <= 2) {
        d->pad_device[i] = src == 0 ? "none" : src == 1 ? "keyboard" : after.pad_device[i][0] ? after.pad_device[i] : "gamepad";
        d->pad_device_set[i] = any = true;
      }
    }
    if (before.controller_type[i] != after.controller_type[i] &&
        (after.controller_type[i] == 1 || after.controller_type[i] == 2)) {
      d->pad_mode[i] = after.controller_type[i];
      d->pad_mode_set[i] = any = true;
    }
  }
  for (int i = 0; i < kAssists; ++i)
    if (before.assist_pad[i] != after.assist_pad[i] && after.assist_pad[i] >= 0) {
      d->*kAssistPad[i] = after.assist_pad[i];
      d->*kAssistSet[i] = any = true;
    }
  return any;
}

namespace {

psxq::Rows rows_of(const VantroCSettings& s) {
  psxq::Rows r;
  r.texture_filtering = uint32_t(s.texture_filter);
  r.fmv_filter = uint32_t(s.fmv_filter);
  r.antialiasing = s.smooth_scaling != 0;
  r.dynamic_resolution = s.dynres != 0;
  r.dynamic_resolution_min = uint32_t(s.dynres_min);
  r.frame_generation = s.frame_generation != 0;
  r.render_thread = s.render_thread != 0;
  r.present_thread = s.present_thread != 0;
  r.geometry_correction = s.geometry_correction != 0;
  r.perspective_texturing = s.perspective_textures != 0;
  r.frame_interpolation = s.frame_interp != 0;
  r.frame_interpolation_fps = uint32_t(s.frame_interp_fps);
  return r;
}

}  // namespace

bool host_launcher_preset_choice(const VantroCSettings& after) {
  if (!g_quality_offered || g_quality.preset < 0 || after.preset < 1 || after.preset > 5) return false;
  // Still on the run's preset: Custom after all when a governed row differs
  // from it (an edit the launcher's tracker did not see).
  int sel = after.preset, base = after.preset_origin;
  if (sel <= 4 && sel - 1 == g_quality.preset) base = sel, sel = 5;
  const psxq::LauncherChoice c =
      psxq::classify_launcher(sel, base, rows_of(after), g_quality.preset, g_quality.base,
                              g_quality_keys, [](int level, psxq::Rows* out) { return quality_preset_rows(level, out); });
  if (c.custom_recorded && c.custom_base >= 0) g_quality.base = c.custom_base;
  if (c.kind == 2) {
    g_quality_edit = psxq::kEditPreset;
    g_quality_picked = c.preset;
  } else if (c.kind == 1 || c.custom_recorded) {
    g_quality_edit = psxq::kEditCustom;
  }
  return true;
}
