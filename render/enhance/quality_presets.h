// Quality presets: which of a game's graphics presets ("low", "medium",
// "high", "ultra") a run uses, how the player's own settings and the presets
// stay apart, and what goes back into settings.toml when the player picks a
// preset or edits a key a preset governs. Editing any governed key puts the
// player on "custom", which remembers the preset it started from (its base);
// the decision remembers the hardware it was made on (a fingerprint), so new
// hardware brings a fresh detection while a custom choice survives.
// Everything here is a plain function of its arguments; main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/enhance/quality_tier.h"

struct PsxHostVideoSettings;
namespace KelvaneV4 {
struct GameConfig;
struct RuntimeConfig;
struct UserSettings;
}  // namespace KelvaneV4

namespace psxq {

// The comparable values of the governed keys, in key order (the bits of
// MenuSelection::mask follow it: bit 0 texture_filtering .. bit 11
// frame_interpolation_fps).
struct Rows {
  uint32_t texture_filtering = 0;
  uint32_t fmv_filter = 0;  // the FMV filter mode plus one
  bool antialiasing = false;
  bool dynamic_resolution = false;
  uint32_t dynamic_resolution_min = 0;
  bool frame_generation = false;
  bool render_thread = false;
  bool present_thread = false;
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool frame_interpolation = false;
  uint32_t frame_interpolation_fps = 0;
};
inline constexpr int kRowFields = 12;

struct Decision {
  int32_t preset = -1;    // PsxQualityLevel, 4 custom, -1 none
  int32_t base = -1;      // the preset whose values apply, -1 none
  int32_t detected = -1;  // -1 unknown
  bool probed = false;       // the host was classified in this decision
  bool notice = false;       // the stored choice was replaced
  bool forced = false;       // PSX_QUALITY decided this run
  bool custom_kept = false;  // custom kept on new hardware
  bool deferred = false;     // detection postponed
  bool gl_probed = false;    // the OpenGL probe supplied the renderer
  std::string fingerprint;
  std::string summary;
  std::string reason;
  std::string gpu_name;  // the adapter or renderer text the host was described with
};

enum Edit { kEditNone = 0, kEditCustom = 1, kEditPreset = 2 };

struct MenuSelection {
  Rows rows;
  uint32_t mask = 0;
  bool recorded = false;
  void record(const Rows& chosen_rows, const Rows& preset_rows);
  Rows seed(const Rows& preset_rows) const;
};

struct LauncherChoice {
  int kind = 0;  // 0 nothing to do, 1 custom, 2 preset
  int preset = -1;
  bool custom_recorded = false;
  int custom_base = -1;
  bool base_changed = false;
};

// Fills a 128-byte buffer with the OpenGL renderer string; non-zero on success.
typedef int (*GlProbeFn)(char* buffer, size_t size);
// Fills a preset's rows (index 0..3); non-zero when the preset exists.
typedef std::function<int(int index, Rows* out)> PresetRowsFn;
typedef std::function<bool(const std::string& key)> KeyEditedFn;

uint32_t offered_mask(const KelvaneV4::GameConfig& game_config);
std::vector<std::string> governed_keys(const KelvaneV4::GameConfig& game_config);
void mask_user_settings(KelvaneV4::UserSettings& settings, const std::vector<std::string>& keys);
Decision decide(uint32_t offered_mask, const KelvaneV4::UserSettings& settings, PsxHostInfo host_info,
                const char* override_name, bool redetect, GlProbeFn gl_probe, bool defer);
void record(KelvaneV4::UserSettings& settings, const Decision& decision);
int live_edit(const PsxHostVideoSettings& old_video, const PsxHostVideoSettings& new_video,
              const std::vector<std::string>& keys);
int launcher_custom_edit(const std::vector<std::string>& keys, int launcher_preset, int current,
                         const KeyEditedFn& is_edited, int* preset_out);
Rows rows_from_runtime(const KelvaneV4::RuntimeConfig& rc, bool dynres_override, bool dynres_on,
                       bool dynres_min_override, int32_t dynres_min);
bool row_differs(const std::string& key, const Rows& a, const Rows& b);
LauncherChoice classify_launcher(int launcher_sel, int launcher_base, const Rows& rows, int current, int current_base,
                                 const std::vector<std::string>& keys, const PresetRowsFn& preset_rows);
void copy_key(KelvaneV4::UserSettings& dst, const KelvaneV4::UserSettings& src, const std::string& key);
// Whether the settings record sets `key` (the scale pair: either of the two).
bool key_set(const KelvaneV4::UserSettings& settings, const std::string& key);
bool settle_save(KelvaneV4::UserSettings& dst, const KelvaneV4::UserSettings& src, Decision& decision, int edit,
                 int preset_index, const std::vector<std::string>& keys);

}  // namespace psxq
