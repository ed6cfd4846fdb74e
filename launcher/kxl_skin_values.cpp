// Colours, lengths, rect specs and text styles of skin.json, and the one
// geometric step (kxl::resolve) the live skin runs every frame for each layout
// rect and sprite. The parsers run once per skin load; resolve is on the
// frame path and touches only its arguments.
#include "launcher/kxl_skin_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/plat_number.h"

namespace kxl {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void warn(Warnings* warnings, const char* what, std::string_view label) {
  if (!warnings) return;
  std::string w(what);
  w.append(label);
  warnings->push_back(std::move(w));
}

// A number read from a std::string at `from` (the terminator bounds the read).
// False when nothing reads or the value does not fit a float.
bool read_float(const std::string& text, size_t from, float* out) {
  const char* start = text.c_str() + from;
  char* stop = nullptr;
  double d = plat_strtod_c(start, &stop);
  if (stop == start || !std::isfinite(d) || std::fabs(d) > double(FLT_MAX)) return false;
  *out = float(d);
  return true;
}

}  // namespace

bool parse_color(std::string_view text, Color* out) {
  if (text.empty() || text[0] != '#') return false;
  char digits[8];
  size_t n = text.size() - 1;
  if (n == 3 || n == 4) {
    for (size_t i = 0; i < n; ++i) digits[2 * i] = digits[2 * i + 1] = text[1 + i];
    n *= 2;
  } else if (n == 6 || n == 8) {
    for (size_t i = 0; i < n; ++i) digits[i] = text[1 + i];
  } else {
    return false;
  }
  int bytes[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < n; i += 2) {
    int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i / 2] = hi * 16 + lo;
  }
  *out = Color{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
  return true;
}

Color col(const Json& value, Color fallback, Warnings* warnings, std::string_view label) {
  if (!value.is_string()) return fallback;
  Color c = fallback;
  if (!parse_color(value.string, &c)) warn(warnings, "bad colour in ", label);
  return c;
}

Length parse_len(const Json& value, Warnings* warnings, std::string_view label) {
  Length len;
  if (value.is_number()) {
    if (std::fabs(value.number) > double(FLT_MAX)) {
      warn(warnings, "bad length in ", label);
      return len;
    }
    len.value = float(value.number);
    return len;
  }
  if (!value.is_string()) return len;
  const std::string& t = value.string;
  Length read;
  if (t.compare(0, 4, "fill") == 0) {
    read.unit = Unit::Fill;
    // The fifth character is a separator of any kind: fill-24, fill+24 and
    // "fill 24" all mean a margin of 24.
    if (t.size() > 5 && !read_float(t, 5, &read.value)) {
      warn(warnings, "bad length in ", label);
      return len;
    }
    return read;
  }
  if (!read_float(t, 0, &read.value)) {
    warn(warnings, "bad length in ", label);
    return len;
  }
  if (t.back() == '%')
    read.unit = Unit::Percent;
  else if (t.size() <= 2)
    read.unit = Unit::Px;
  else if (ends_with(t, "vh"))
    read.unit = Unit::Vh;
  else if (ends_with(t, "vw"))
    read.unit = Unit::Percent;  // a vw length is a percent of the width, like %
  return read;
}

RectSpec parse_rect(const Json& value, Warnings* warnings, std::string_view label) {
  RectSpec spec;
  if (!value.is_object()) return spec;
  spec.valid = true;
  if (const Json* a = value.get("anchor"); a && a->is_string()) spec.anchor = a->string;
  spec.x = parse_len(value["x"], warnings, label);
  spec.y = parse_len(value["y"], warnings, label);
  spec.w = parse_len(value["w"], warnings, label);
  spec.h = parse_len(value["h"], warnings, label);
  return spec;
}

float viewport_scale(float width, float height, float ref_height) {
  return std::min(height, width * 0.8f) / ref_height;
}

Rect resolve(const RectSpec& spec, const Viewport& vp, const Rect* parent) {
  const float vw = vp.width, vh = vp.height, s = viewport_scale(vp);
  const Rect p = parent ? *parent : Rect{0, 0, vw, vh};
  // Percent heights and y offsets are of the viewport width, so a square
  // stays square whatever the parent's aspect.
  auto offset = [&](const Length& l, float pct_base) {
    switch (l.unit) {
      case Unit::Percent: return l.value * pct_base / 100;
      case Unit::Vh: return l.value * vh / 100;
      case Unit::Fill: return -l.value * s;
      default: return l.value * s;
    }
  };
  const float ox = offset(spec.x, p.w), oy = offset(spec.y, vw);
  auto size = [&](const Length& l, float pct_base, float room, float off) {
    switch (l.unit) {
      case Unit::Percent: return l.value * pct_base / 100;
      case Unit::Vh: return l.value * vh / 100;
      case Unit::Fill: return room - off - l.value * s;
      default: return l.value * s;
    }
  };
  const float w = size(spec.w, p.w, p.w, ox), h = size(spec.h, vw, p.h, oy);

  const std::string_view a = spec.anchor;
  const bool right = a.find("right") != std::string_view::npos;
  const bool bottom = a.find("bottom") != std::string_view::npos;
  Rect r{0, 0, w, h};
  if (right)
    r.x = p.x + p.w - w - ox;
  else if (a == "top" || a == "bottom" || a == "center")
    r.x = p.x + (p.w - w) * 0.5f + ox;
  else
    r.x = p.x + ox;
  if (bottom)
    r.y = p.y + p.h - h - oy;
  else if (a == "left" || a == "right" || a == "center")
    r.y = p.y + (p.h - h) * 0.5f + oy;
  else
    r.y = p.y + oy;
  return r;
}

TextStyle parse_text(const Json& entry, const TextStyle& base, Warnings* warnings) {
  TextStyle st = base;
  // A present "ttf" or "bitmap" that is not a string clears the inherited file.
  if (const Json* v = entry.get("ttf")) st.ttf = v->is_string() ? v->string : std::string();
  if (const Json* v = entry.get("bitmap")) st.bitmap = v->is_string() ? v->string : std::string();
  if (const Json& v = entry["size"]; v.is_number()) st.size = float(v.number);
  st.color = col(entry["color"], st.color, warnings, "font colour");
  if (const Json& v = entry["uppercase"]; v.is_bool()) st.uppercase = v.boolean;
  if (const Json& v = entry["italic"]; v.is_bool()) st.italic = v.boolean;
  if (const Json* sh = entry.get("shadow")) {
    st.shadow = sh->is_object();
    if (st.shadow) {
      if (const Json& v = (*sh)["dx"]; v.is_number()) st.shadow_dx = float(v.number);
      if (const Json& v = (*sh)["dy"]; v.is_number()) st.shadow_dy = float(v.number);
      st.shadow_color = col((*sh)["color"], st.shadow_color, warnings, "shadow");
    }
  }
  if (const Json* ol = entry.get("outline")) {
    const Json& px = (*ol)["px"];
    st.outline_px = px.is_number() ? float(px.number) : 1;
    st.outline_color = col((*ol)["color"], st.outline_color, warnings, "outline");
  }
  return st;
}

void read_text_styles(const Json& section, SkinMap<TextStyle>* styles, Warnings* warnings) {
  static const TextStyle kBuiltIn;
  if (!section.is_object()) return;
  for (const auto& [name, entry] : section.object) {
    const TextStyle* base = &kBuiltIn;
    auto it = styles->find(name);
    if (it == styles->end()) it = styles->find(std::string_view(name).substr(0, name.find('@')));
    if (it == styles->end()) it = styles->find(std::string_view("body"));
    if (it != styles->end()) base = &it->second;
    TextStyle st = parse_text(entry, *base, warnings);
    styles->insert_or_assign(name, std::move(st));
  }
}

}  // namespace kxl
