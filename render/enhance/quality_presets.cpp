// Quality presets (see quality_presets.h). One table below ties each
// governed key to the user setting it stands for, its comparable row and its
// live video field; every function walks the keys it is given through that
// table, so a key name nothing knows is ignored everywhere alike.
// "internal_resolution" and "supersampling" share one user setting (the
// resolution and the supersampling factor), have no row and compare both
// live fields.
#include "render/enhance/quality_presets.h"

#include <cstring>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "render/link/host_video_record.h"

using KelvaneV4::UserSettings;

namespace psxq {
namespace {

// `row` and `live` are independent: a key may have a row without a live field, and the resolution
// pair has a live comparison without a row.
struct KeyDef {
  const char* name;
  int row;   // field of Rows, -1 none
  int live;  // live video field, -1 none, -2 the scale and supersampling pair
};

// Live fields of PsxHostVideoSettings by index.
enum { kLiveTex, kLiveFmv, kLiveAa, kLiveDyn, kLiveFg, kLiveRth, kLivePth, kLivePair = -2 };

// The row numbers here must agree with the cases of with_row_setting(), row_value() and
// set_row_value(), and they are also the bit positions in MenuSelection's mask.
const KeyDef k_keys[] = {
    {"internal_resolution", -1, kLivePair},  {"supersampling", -1, kLivePair},
    {"texture_filtering", 0, kLiveTex},      {"fmv_filter", 1, kLiveFmv},
    {"antialiasing", 2, kLiveAa},            {"dynamic_resolution", 3, kLiveDyn},
    {"dynamic_resolution_min", 4, -1},       {"frame_generation", 5, kLiveFg},
    {"render_thread", 6, kLiveRth},          {"present_thread", 7, kLivePth},
    {"geometry_correction", 8, -1},          {"perspective_texturing", 9, -1},
    {"frame_interpolation", 10, -1},         {"frame_interpolation_fps", 11, -1},
};

// Exact, case-sensitive match; null means the key is not governed by this table, and callers skip
// it.
const KeyDef* find_key(const std::string& key) {
  for (const KeyDef& k : k_keys)
    if (key == k.name) return &k;
  return nullptr;
}

// The user setting of each row (row order), as flag and value members.
struct IntSetting {
  bool UserSettings::*set;
  int32_t UserSettings::*value;
};
struct BoolSetting {
  bool UserSettings::*set;
  bool UserSettings::*value;
};

// Calls f with the flag and value members of one row. The two setting structs use the same member
// names, so a single generic lambda serves integers and booleans. For a row outside 0..11, f is
// not called at all.
template <typename F>
void with_row_setting(int row, F&& f) {
  switch (row) {
    case 0: f(IntSetting{&UserSettings::texture_filtering_set, &UserSettings::texture_filtering}); break;
    case 1: f(IntSetting{&UserSettings::fmv_filter_set, &UserSettings::fmv_filter}); break;
    case 2: f(BoolSetting{&UserSettings::antialiasing_set, &UserSettings::antialiasing}); break;
    case 3: f(BoolSetting{&UserSettings::dynamic_resolution_set, &UserSettings::dynamic_resolution}); break;
    case 4: f(IntSetting{&UserSettings::dynamic_resolution_min_set, &UserSettings::dynamic_resolution_min}); break;
    case 5: f(BoolSetting{&UserSettings::frame_generation_set, &UserSettings::frame_generation}); break;
    case 6: f(BoolSetting{&UserSettings::render_thread_set, &UserSettings::render_thread}); break;
    case 7: f(BoolSetting{&UserSettings::present_thread_set, &UserSettings::present_thread}); break;
    case 8: f(BoolSetting{&UserSettings::geometry_correction_set, &UserSettings::geometry_correction}); break;
    case 9: f(BoolSetting{&UserSettings::perspective_texturing_set, &UserSettings::perspective_texturing}); break;
    case 10: f(BoolSetting{&UserSettings::frame_interpolation_set, &UserSettings::frame_interpolation}); break;
    case 11:
      f(IntSetting{&UserSettings::frame_interpolation_fps_set, &UserSettings::frame_interpolation_fps});
      break;
    default: break;
  }
}

// Row field i as a number (booleans as 0 or 1): comparisons are by value.
uint32_t row_value(const Rows& r, int i) {
  switch (i) {
    case 0: return r.texture_filtering;
    case 1: return r.fmv_filter;
    case 2: return r.antialiasing;
    case 3: return r.dynamic_resolution;
    case 4: return r.dynamic_resolution_min;
    case 5: return r.frame_generation;
    case 6: return r.render_thread;
    case 7: return r.present_thread;
    case 8: return r.geometry_correction;
    case 9: return r.perspective_texturing;
    case 10: return r.frame_interpolation;
    case 11: return r.frame_interpolation_fps;
    default: return 0;
  }
}

// Inverse of row_value(): for boolean rows any nonzero number becomes true, and an unknown index
// changes nothing.
void set_row_value(Rows& r, int i, uint32_t v) {
  switch (i) {
    case 0: r.texture_filtering = v; break;
    case 1: r.fmv_filter = v; break;
    case 2: r.antialiasing = v != 0; break;
    case 3: r.dynamic_resolution = v != 0; break;
    case 4: r.dynamic_resolution_min = v; break;
    case 5: r.frame_generation = v != 0; break;
    case 6: r.render_thread = v != 0; break;
    case 7: r.present_thread = v != 0; break;
    case 8: r.geometry_correction = v != 0; break;
    case 9: r.perspective_texturing = v != 0; break;
    case 10: r.frame_interpolation = v != 0; break;
    case 11: r.frame_interpolation_fps = v; break;
    default: break;
  }
}

// Handles single fields only. The resolution pair falls to the default and yields 0, so callers
// must compare it themselves.
int32_t live_value(const PsxHostVideoSettings& v, int field) {
  switch (field) {
    case kLiveTex: return v.texture_filter;
    case kLiveFmv: return v.fmv_filter;
    case kLiveAa: return v.antialiasing;
    case kLiveDyn: return v.dynamic_resolution;
    case kLiveFg: return v.frame_generation;
    case kLiveRth: return v.render_thread;
    case kLivePth: return v.present_thread;
    default: return 0;
  }
}

// Copies the bookkeeping of the preset choice (preset, base, hardware, detected), each with its
// flag, and none of the governed settings.
void copy_quality_keys(UserSettings& dst, const UserSettings& src) {
  dst.quality_preset_set = src.quality_preset_set;
  dst.quality_preset = src.quality_preset;
  dst.quality_base_set = src.quality_base_set;
  dst.quality_base = src.quality_base;
  dst.quality_hardware_set = src.quality_hardware_set;
  dst.quality_hardware = src.quality_hardware;
  dst.quality_detected_set = src.quality_detected_set;
  dst.quality_detected = src.quality_detected;
}

void copy_all_keys(UserSettings& dst, const UserSettings& src, const std::vector<std::string>& keys) {
  for (const std::string& k : keys) copy_key(dst, src, k);
}

// Levels 0 to 3 are the ones that own a bit in the offered mask.
bool is_real_preset(int level) { return level >= 0 && level <= 3; }

}  // namespace

// One bit per level, so presets at levels 0 and 2 give 1 | 4 = 5. Names that do not map to a real
// level add nothing.
uint32_t offered_mask(const KelvaneV4::GameConfig& game_config) {
  uint32_t mask = 0;
  for (const KelvaneV4::QualityPreset& p : game_config.quality_presets) {
    const int level = psx_quality_from_name(p.name.c_str());
    if (is_real_preset(level)) mask |= 1u << level;
  }
  return mask;
}

// The union of the keys of all presets, in order of first appearance and without repeats.
std::vector<std::string> governed_keys(const KelvaneV4::GameConfig& game_config) {
  std::vector<std::string> keys;
  for (const KelvaneV4::QualityPreset& p : game_config.quality_presets)
    for (const std::string& k : p.keys) {
      bool seen = false;
      for (const std::string& have : keys) seen |= have == k;
      if (!seen) keys.push_back(k);
    }
  return keys;
}

// The flag travels with the value, so a key that is unset in src becomes unset in dst too. Either
// key of the resolution pair copies both settings.
void copy_key(UserSettings& dst, const UserSettings& src, const std::string& key) {
  const KeyDef* k = find_key(key);
  if (!k) return;
  if (k->live == kLivePair) {
    dst.internal_resolution_set = src.internal_resolution_set;
    dst.internal_resolution = src.internal_resolution;
    dst.supersampling_set = src.supersampling_set;
    dst.supersampling = src.supersampling;
    return;
  }
  with_row_setting(k->row, [&](auto s) {
    dst.*s.set = src.*s.set;
    dst.*s.value = src.*s.value;
  });
}

// For the resolution pair, one of the two flags is enough.
bool key_set(const UserSettings& settings, const std::string& key) {
  const KeyDef* k = find_key(key);
  if (!k) return false;
  if (k->live == kLivePair) return settings.internal_resolution_set || settings.supersampling_set;
  bool set = false;
  with_row_setting(k->row, [&](auto s) { set = settings.*s.set; });
  return set;
}

// Puts the listed keys back to the state of a default-constructed UserSettings and leaves all
// others alone.
void mask_user_settings(UserSettings& settings, const std::vector<std::string>& keys) {
  const UserSettings defaults;
  for (const std::string& k : keys) copy_key(settings, defaults, k);
}

// Works in three steps: a stored choice is honoured or a detection run, then the summary is built,
// then an override name may replace the result. `host` is taken by value because a GL probe may
// rewrite its GPU name.
Decision decide(uint32_t mask, const UserSettings& settings, PsxHostInfo host, const char* override_name,
                bool redetect, GlProbeFn gl_probe, bool defer) {
  Decision d;
  // With no real preset offered there is nothing to decide, and the default Decision goes back.
  if ((mask & 0xFu) == 0) return d;
  char fingerprint[17];
  // Taken before a probe can change the GPU name, so the fingerprint does not depend on whether
  // the probe ran.
  psx_quality_fingerprint(&host, fingerprint);
  d.fingerprint = fingerprint;

  const int stored = settings.quality_preset_set ? psx_quality_from_name(settings.quality_preset.c_str()) : -1;
  // The base of a Custom choice comes from the stored base, else the last detected level, else
  // Ultra, and is then fitted to the offered presets.
  auto set_custom = [&](bool kept) {
    d.preset = PSX_QUALITY_CUSTOM;
    d.custom_kept = kept;
    int base = PSX_QUALITY_ULTRA;
    const int named_base = settings.quality_base_set ? psx_quality_from_name(settings.quality_base.c_str()) : -1;
    if (is_real_preset(named_base)) {
      base = named_base;
    } else if (settings.quality_detected_set) {
      const int detected = psx_quality_from_name(settings.quality_detected.c_str());
      base = is_real_preset(detected) ? detected : PSX_QUALITY_ULTRA;
    }
    d.base = psx_quality_pick_offered(base, mask);
  };
  // When deferred, nothing is probed or classified; a real stored preset stays in use meanwhile,
  // and `probed` stays false.
  auto detect = [&]() {
    if (defer) {
      d.deferred = true;
      if (is_real_preset(stored)) d.preset = d.base = psx_quality_pick_offered(stored, mask);
      return;
    }
    if (gl_probe) {
      char renderer[128] = "";
      // A probe that fails or returns an empty name leaves the host's GPU name as it came in.
      if (gl_probe(renderer, sizeof renderer) && renderer[0]) {
        psx_quality_trim_copy(host.gpu_name, sizeof host.gpu_name, renderer);
        d.gl_probed = true;
        d.notice = true;
      }
    }
    char reason[256];
    d.detected = psx_quality_classify(&host, reason, sizeof reason);
    d.reason = reason;
    d.probed = true;
    // `detected` keeps the level the hardware was rated at, while preset and base take one the
    // game offers.
    d.preset = d.base = psx_quality_pick_offered(d.detected, mask);
  };

  // A real stored preset holds only on the same hardware. Custom survives a hardware change, with
  // `custom_kept` marking that case. Anything else, or a forced redetection, leads to detect().
  if (settings.quality_preset_set) {
    const bool same_hw = settings.quality_hardware_set && settings.quality_hardware == d.fingerprint;
    if (same_hw && is_real_preset(stored) && !redetect) {
      d.preset = d.base = psx_quality_pick_offered(stored, mask);
      // Tells the player when the stored level had to be swapped for another one because of what
      // is offered.
      d.notice = d.preset != stored;
    } else if (stored == PSX_QUALITY_CUSTOM && !redetect) {
      set_custom(!same_hw);
    } else {
      detect();
    }
  } else if (!settings.quality_hardware_set && defer) {
    d.deferred = true;
  } else {
    detect();
  }
  // Without a fresh classification the earlier detected level is carried over, so record() writes
  // the same one back.
  if (!d.probed && settings.quality_detected_set) d.detected = psx_quality_from_name(settings.quality_detected.c_str());
  char summary[512];
  psx_quality_summary(&host, summary, sizeof summary);
  d.summary = summary;
  d.gpu_name = host.gpu_name;
  // Applied last so that it wins over stored and detected choices. An unknown name is ignored, and
  // `detected` keeps its value either way.
  if (override_name && override_name[0]) {
    const int forced = psx_quality_from_name(override_name);
    if (is_real_preset(forced)) {
      d.preset = d.base = psx_quality_pick_offered(forced, mask);
      d.notice = false;
      d.forced = true;
    }
  }
  return d;
}

// Writes only what the decision knows; a field without a valid level keeps its stored value.
void record(UserSettings& settings, const Decision& d) {
  if (d.preset < 0) return;
  if (const char* name = psx_quality_name(d.preset)) {
    settings.quality_preset_set = true;
    settings.quality_preset = name;
  }
  if (is_real_preset(d.base)) {
    settings.quality_base_set = true;
    settings.quality_base = psx_quality_name(d.base);
  }
  // The fingerprint is replaced only after a real classification, or when none was stored. A
  // deferred run therefore cannot mark new hardware as already classified.
  if (!d.fingerprint.empty() && (d.probed || !settings.quality_hardware_set)) {
    settings.quality_hardware_set = true;
    settings.quality_hardware = d.fingerprint;
  }
  if (is_real_preset(d.detected)) {
    settings.quality_detected_set = true;
    settings.quality_detected = psx_quality_name(d.detected);
  }
}

// Returns 1 at the first listed key whose live value differs between a and b. Keys without a live
// field, such as "dynamic_resolution_min", cannot be noticed here.
int live_edit(const PsxHostVideoSettings& a, const PsxHostVideoSettings& b, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const KeyDef* k = find_key(key);
    if (!k || k->live == -1) continue;
    if (k->live == kLivePair) {
      if (a.internal_scale != b.internal_scale || a.supersampling != b.supersampling) return 1;
      continue;
    }
    if (live_value(a, k->live) != live_value(b, k->live)) return 1;
  }
  return 0;
}

// Returns 1 for a custom edit, 2 for another preset and 0 for no change. Custom wins: one edited
// key outweighs a preset picked at the same time. `preset_out` is written only with 2.
int launcher_custom_edit(const std::vector<std::string>& keys, int launcher_preset, int current,
                         const KeyEditedFn& is_edited, int* preset_out) {
  if (current == PSX_QUALITY_CUSTOM) return 1;
  if (is_edited)
    for (const std::string& k : keys)
      if (find_key(k) && KelvaneV4::quality_key_player_editable(k) && is_edited(k)) return 1;
  if (is_real_preset(launcher_preset) && launcher_preset != current) {
    if (preset_out) *preset_out = launcher_preset;
    return 2;
  }
  return 0;
}

Rows rows_from_runtime(const KelvaneV4::RuntimeConfig& rc, bool dynres_override, bool dynres_on,
                       bool dynres_min_override, int32_t dynres_min) {
  Rows r;
  r.texture_filtering = uint32_t(rc.texture_filtering);
  // Rows count this filter from 1: 0..3 becomes 1..4, and a value out of range becomes 1.
  r.fmv_filter = rc.fmv_filter >= 0 && rc.fmv_filter <= 3 ? uint32_t(rc.fmv_filter) + 1 : 1;
  r.antialiasing = rc.antialiasing;
  // An override replaces the configured value in both directions, so it can also switch the
  // setting off.
  r.dynamic_resolution = dynres_override ? dynres_on : rc.dynamic_resolution;
  r.dynamic_resolution_min = uint32_t(dynres_min_override ? dynres_min : rc.dynamic_resolution_min);
  r.frame_generation = rc.frame_generation;
  r.render_thread = rc.render_thread;
  r.present_thread = rc.present_thread;
  r.geometry_correction = rc.geometry_correction;
  r.perspective_texturing = rc.perspective_texturing;
  r.frame_interpolation = rc.frame_interpolation;
  r.frame_interpolation_fps = uint32_t(rc.frame_interpolation_fps);
  return r;
}

// Unknown keys and the resolution pair have no row and count as equal.
bool row_differs(const std::string& key, const Rows& a, const Rows& b) {
  const KeyDef* k = find_key(key);
  if (!k || k->row < 0) return false;
  return row_value(a, k->row) != row_value(b, k->row);
}

// `sel` is 1..4 for levels 0..3 and 5 for Custom; `base` is counted from 1 in the same way. With
// sel 3 and current 0 the result is kind 2 with preset 2, and picking the current level again
// leaves the default choice.
LauncherChoice classify_launcher(int sel, int base, const Rows& rows, int current, int current_base,
                                 const std::vector<std::string>& keys, const PresetRowsFn& preset_rows) {
  LauncherChoice c;
  if (sel < 1 || sel > 5) return c;
  if (sel <= 4) {
    if (sel - 1 != current) {
      c.kind = 2;
      c.preset = sel - 1;
    }
    return c;
  }
  Rows base_rows;
  // The comparison needs the rows of the base preset; if they cannot be had, control drops to the
  // plain test at the end.
  if (base >= 1 && base <= 4 && preset_rows && preset_rows(base - 1, &base_rows)) {
    const int b = base - 1;
    // Already Custom: the rows are not compared, and only a different base counts as a change.
    if (current == PSX_QUALITY_CUSTOM) {
      c.custom_recorded = true;
      c.custom_base = b;
      if (b != current_base) {
        c.kind = 1;
        c.base_changed = true;
      }
      return c;
    }
    for (const std::string& k : keys) {
      // One editable row that differs from the base is enough to make the choice Custom.
      if (!KelvaneV4::quality_key_player_editable(k) || !row_differs(k, rows, base_rows)) continue;
      c.kind = 1;
      c.custom_recorded = true;
      c.custom_base = b;
      c.base_changed = b != current_base;
      return c;
    }
    // Custom was selected but no editable row differs from its base, so this counts as picking
    // that preset, or as no change if it is already current.
    if (b != current) {
      c.kind = 2;
      c.preset = b;
    }
    return c;
  }
  // With no base rows to compare against, selecting Custom is taken at its word unless it is
  // already current.
  if (current != PSX_QUALITY_CUSTOM) c.kind = 1;
  return c;
}

// Remembers the chosen rows and which of them depart from the preset. If only rows 1 and 3 differ,
// the mask is 2 | 8 = 10.
void MenuSelection::record(const Rows& chosen_rows, const Rows& preset_rows) {
  rows = chosen_rows;
  mask = 0;
  for (int i = 0; i < kRowFields; i++)
    if (row_value(chosen_rows, i) != row_value(preset_rows, i)) mask |= 1u << i;
  recorded = true;
}

// Lays only the recorded departures over the given preset. With mask 10, rows 1 and 3 come from
// the recording and the others from `preset_rows`, which may belong to a different preset than the
// recorded one.
Rows MenuSelection::seed(const Rows& preset_rows) const {
  Rows out = preset_rows;
  if (!recorded) return out;
  for (int i = 0; i < kRowFields; i++)
    if (mask & (1u << i)) set_row_value(out, i, row_value(rows, i));
  return out;
}

// Returns true only when the edit moved the decision to another preset. `d` is updated to match
// what is written to dst.
bool settle_save(UserSettings& dst, const UserSettings& src, Decision& d, int edit, int preset_index,
                 const std::vector<std::string>& keys) {
  if (d.preset < 0) return false;
  // Tested before the edit codes, so an edit made during a forced run does not reach the stored
  // preset either.
  if (d.forced) {
    // A run under PSX_QUALITY saves nothing of its own choice.
    copy_all_keys(dst, src, keys);
    copy_quality_keys(dst, src);
    return false;
  }
  // The governed keys in dst are left alone because they hold the custom values. `d.base` is kept,
  // so the choice still knows which preset it started from.
  if (edit == kEditCustom) {
    const bool changed = d.preset != PSX_QUALITY_CUSTOM;
    d.preset = PSX_QUALITY_CUSTOM;
    copy_quality_keys(dst, src);
    record(dst, d);
    return changed;
  }
  if (edit == kEditPreset && is_real_preset(preset_index)) {
    const bool changed = d.preset != preset_index;
    d.preset = d.base = preset_index;
    // The governed keys take src's values, so the values in dst are not saved as if they were the
    // player's own. record() comes last because copy_quality_keys() would overwrite its result.
    copy_all_keys(dst, src, keys);
    copy_quality_keys(dst, src);
    record(dst, d);
    return changed;
  }
  // No edit, but Custom is in force: the governed values in dst stay, and the bookkeeping is
  // refreshed.
  if (d.preset == PSX_QUALITY_CUSTOM) {
    copy_quality_keys(dst, src);
    record(dst, d);
    return false;
  }
  copy_all_keys(dst, src, keys);
  copy_quality_keys(dst, src);
  // For an unedited real preset, the decision is stored only if it carries a notice; otherwise
  // src's bookkeeping stands.
  if (d.notice) record(dst, d);
  return false;
}

}  // namespace psxq
