// The value syntaxes of skin.json: colours ("#rgb", "#rgba", "#rrggbb",
// "#rrggbbaa"), lengths that scale with the window (px, %, vw, vh, fill),
// rect specs placed against the window or a parent area, and text styles
// with their inheritance by name. Pure functions; the readers never fail on
// a bad value: they keep a default and, for texts that do not read, append
// a warning for the skin's author. Lengths and offsets are reference pixels
// (pixels at the skin's base height) until kxl::resolve turns them into
// window pixels.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/kxl_json.h"

namespace kxl {

// Ordered by bytes; heterogeneous lookup lets a string_view key find an entry
// without building a std::string.
template <class T>
using SkinMap = std::map<std::string, T, std::less<>>;

// Components 0..1 (byte / 255). Opaque white is the skin's usual default.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
};

enum class Unit : int32_t { Px = 0, Percent = 1, Vh = 2, Fill = 3 };

struct Length {
  Unit unit = Unit::Px;
  float value = 0;
};

struct RectSpec {
  std::string anchor = "top-left";
  Length x, y, w, h;
  bool valid = false;  // read from a JSON object
};

struct Viewport {
  float width = 1280, height = 720, ref_height = 720;
};

// Skin pixels to window pixels: the height over the reference height, but
// a window narrower than 5:4 counts only the height its width would have
// at 5:4, so a tall window gets no wider rows than its width holds.
float viewport_scale(float width, float height, float ref_height);
inline float viewport_scale(const Viewport& vp) { return viewport_scale(vp.width, vp.height, vp.ref_height); }

// Window pixels, origin top left, y down.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct TextStyle {
  std::string ttf;     // asset reference to a TrueType file, empty for none
  std::string bitmap;  // asset reference to a BMFont text descriptor
  float size = 18;
  Color color;
  bool shadow = false;
  float shadow_dx = 0;
  float shadow_dy = 2;
  Color shadow_color{0, 0, 0, 0.6f};
  float outline_px = 0;  // 0: no outline
  Color outline_color{0, 0, 0, 1};
  bool uppercase = false;
  bool italic = false;
};

using Warnings = std::vector<std::string>;

// True with *out set when `text` is a colour; false and *out untouched
// otherwise.
bool parse_color(std::string_view text, Color* out);

// A JSON value as a colour: a string that is a colour gives it; a string that
// is not adds "bad colour in <label>" and gives the fallback; other kinds give
// the fallback silently.
Color col(const Json& value, Color fallback, Warnings* warnings, std::string_view label);

// A JSON number is Px; a string reads as "<number>[%|vw|vh|px...]" or
// "fill[<sep><margin>]". A string whose number does not read, or a length out
// of float range, becomes 0 Px with "bad length in <label>". Other kinds give
// 0 Px.
Length parse_len(const Json& value, Warnings* warnings = nullptr, std::string_view label = {});

// A JSON object gives a valid spec ("anchor", "x", "y", "w", "h"); anything
// else the default spec, not valid.
RectSpec parse_rect(const Json& value, Warnings* warnings = nullptr, std::string_view label = {});

// Places `spec` in the viewport, relative to `parent` (the whole viewport
// when null). Neither allocates nor copies; nothing is clamped.
Rect resolve(const RectSpec& spec, const Viewport& viewport, const Rect* parent = nullptr);

// One style entry read over a copy of `base`.
TextStyle parse_text(const Json& entry, const TextStyle& base, Warnings* warnings);

// The "fonts" section merged into `styles`: each member K is read over the
// style already under K, else under K's part before "@", else "body", else
// the built-in default. Members are read in file order.
void read_text_styles(const Json& section, SkinMap<TextStyle>* styles, Warnings* warnings);

}  // namespace kxl
