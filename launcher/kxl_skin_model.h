// A skin in memory: everything one skin.json (and the skins it extends) says
// about the launcher's look, as plain values with no links to live objects.
// The loader builds a fresh model and moves it into place whole, so a failed
// load never leaves a half-applied skin. Pixel quantities are reference
// pixels at `base_height`; frequencies in cycles per second, durations in
// milliseconds, opacities 0..1, angles in degrees.
//
// Asset references (layer and sprite files, highlight and cursor sprites,
// text-style fonts, sounds) are texts as written; resolve_asset turns one
// into a path: "$exe/…" beside the program, "$skins/…" in the skins folder,
// "$disc/…" in the disc-assets folder beside the launcher's files, "/…" absolute, anything
// else relative to the skin's folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/kxl_json.h"
#include "launcher/kxl_skin_values.h"

namespace kxl {

struct HighlightSpec {
  std::string style = "bar";
  Color color;
  float thickness = 4;
  float radius = 8;
  float pulse_hz = 0;
  std::string sprite;
};

struct CursorSpec {
  std::string sprite;
  std::string shape;
  float w = 0, h = 0;
  float offset_x = -8, offset_y = 0;
  float bob_hz = 0, bob_px = 0;
  Color tint;
};

struct TransitionSpec {
  std::string type = "fade";
  float ms = 160;
};

// One background layer; layers draw in list order.
struct Layer {
  std::string type = "solid";
  std::vector<Color> colors;
  std::string file;
  std::string fit = "cover";
  float scroll_x = 0, scroll_y = 0;
  float opacity = 1;
  float angle = 0;
  float spacing = 40;
  float width = 8;
  int32_t count = 24;
  float band_from = 0, band_to = 100;  // percent of the window height
  std::vector<std::string> screens;    // empty: every screen
  bool optional = false;
};

// A decoration drawn over the background.
struct Sprite {
  std::string file;
  std::string shape;
  RectSpec rect;
  Color tint;
  float opacity = 1;
  float bob_hz = 0, bob_px = 0, spin_hz = 0;
  std::vector<std::string> screens;
  bool optional = false;
};

struct SkinModel {
  std::string dir;  // the skin's folder, set by the loader
  std::string name = "Default";
  std::string author;
  float base_height = 720;
  SkinMap<Color> palette;
  SkinMap<TextStyle> fonts;
  SkinMap<RectSpec> layout;
  SkinMap<float> metrics;
  std::vector<Layer> layers;
  std::vector<Sprite> sprites;
  HighlightSpec highlight;
  CursorSpec cursor;
  TransitionSpec transition;
  SkinMap<std::string> sounds;
  float sound_volume = 0.6f;
  SkinMap<std::string> text;
  std::vector<std::string> warnings;  // this load's, parents' first

  // Frame-path lookups: none allocates.
  float metric(std::string_view name, float fallback) const;
  Color color(std::string_view name, Color fallback) const;
  // True when `screens` is empty, holds "*", or holds `screen` exactly.
  static bool on_screen(const std::vector<std::string>& screens, std::string_view screen);
  // A copy of the caption under `key`, or the fallback.
  std::string label(std::string_view key, std::string_view fallback) const;
};

// "name@screen": the per-screen variant of a palette, style, layout or
// metric name. Built in a fixed buffer, so the frame path does not allocate;
// only a key longer than the buffer goes to the heap.
class ScreenKey {
 public:
  ScreenKey(std::string_view name, std::string_view screen);
  std::string_view view() const { return heap_.empty() ? std::string_view(buf_, len_) : heap_; }
  operator std::string_view() const { return view(); }

 private:
  char buf_[96];
  size_t len_ = 0;
  std::string heap_;
};

// Applies one parsed skin.json over `model` (one file of an "extends"
// chain, parents first). Never fails: problems become model->warnings.
void apply_json(const Json& doc, SkinModel* model);

// One text per element of a JSON array (empty for non-strings); nothing for
// any other kind.
std::vector<std::string> strs(const Json& value);

// skin.json files above this are refused before they are read.
constexpr size_t kSkinJsonMaxBytes = size_t(4) << 20;
// How many skins above the one asked for an "extends" chain may name.
constexpr int kSkinMaxExtendsDepth = 5;

// Loads the skin in `folder` with its "extends" chain into *out, all or
// nothing: on failure *out is left as it was and *error (when not null)
// says why.
bool load_skin_model(const std::string& folder, SkinModel* out, std::string* error);

// One file of a chain into `model`; `depth` counts the files above it.
bool load_into(const std::string& folder, SkinModel* model, std::string* error, int depth);

// The file path of an asset reference; does not look at the disk.
std::string resolve_asset(const SkinModel& model, std::string_view ref);

// Modification time (seconds since the epoch) of the model's own skin.json,
// or 0 when it cannot be examined.
int64_t skin_mtime(const SkinModel& model);

}  // namespace kxl
