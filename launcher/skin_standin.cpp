// STAND-IN: the live skin builds no resources yet (no fonts, textures or
// sounds): loading reads the model, unloading only clears `loaded`, a
// changed skin.json reloads the model, and the lookups answer from the
// model with the per-screen rule. Text styles draw in the theme's fonts
// (bold for headings, the logo and buttons) at the style's size, colour,
// case, shadow, outline and slant; a style's own font files wait for the
// skin's resources. No sound plays. Decorations draw what the launcher
// draws without a skin: the background is the theme's background colour,
// the highlight the theme's raised surface; no sprites, no cursor, and
// screens appear at once. Weak, so the skin's own definitions replace
// these; delete this file then.
#include "launcher/kxl_skin.h"

#include <algorithm>
#include <cfloat>
#include <string>

#include "launcher/kxl_fonts.h"
#include "launcher/kxl_theme.h"

namespace kxl {
namespace {

float reference_height(const SkinModel& m) { return m.base_height > 0 ? m.base_height : 720.0f; }

// The entry under the screen key, else under the name, else null.
template <class Map>
const typename Map::mapped_type* lookup(const Map& map, std::string_view name, std::string_view screen) {
  ScreenKey key(name, screen);
  if (auto it = map.find(key.view()); it != map.end()) return &it->second;
  if (auto it = map.find(name); it != map.end()) return &it->second;
  return nullptr;
}

}  // namespace

__attribute__((weak)) Skin& skin() {
  static Skin s;
  return s;
}

__attribute__((weak)) bool Skin::load(const std::string& dir, std::string* err) {
  SkinModel fresh;
  if (!load_skin_model(dir, &fresh, err)) return false;
  unload();
  model = std::move(fresh);
  folder = dir;
  mtime = skin_mtime(model);
  viewport.ref_height = reference_height(model);
  loaded = true;
  return true;
}

__attribute__((weak)) void Skin::unload() { loaded = false; }

__attribute__((weak)) bool Skin::maybe_reload(double time, std::string* msg) {
  if (!loaded || time < next_check) return false;
  next_check = time + 0.5;
  const int64_t t = skin_mtime(model);
  if (t == mtime) return false;
  mtime = t;
  std::string why;
  if (!load(folder, &why) && msg) *msg = why;
  return true;
}

__attribute__((weak)) void Skin::begin_frame(float width, float height, std::string_view screen_key, double time) {
  viewport = Viewport{width, height, reference_height(model)};
  now = time;
  if (screen_key != screen) {
    screen = std::string(screen_key);
    screen_since = time;
  }
}

__attribute__((weak)) float Skin::scale() const { return viewport.height / reference_height(model); }

__attribute__((weak)) Rect Skin::rect(std::string_view name, Rect fallback, const Rect* parent) const {
  ScreenKey key(name, screen);
  if (auto it = model.layout.find(key.view()); it != model.layout.end() && it->second.valid)
    return resolve(it->second, viewport, parent);
  if (auto it = model.layout.find(name); it != model.layout.end() && it->second.valid)
    return resolve(it->second, viewport, parent);
  return fallback;
}

__attribute__((weak)) bool Skin::has_rect(std::string_view name) const {
  const RectSpec* spec = lookup(model.layout, name, screen);
  return spec && spec->valid;
}

__attribute__((weak)) Color Skin::color(std::string_view name, Color fallback) const {
  const Color* c = lookup(model.palette, name, screen);
  return c ? *c : fallback;
}

__attribute__((weak)) float Skin::metric(std::string_view name, float fallback) const {
  const float* m = lookup(model.metrics, name, screen);
  return (m ? *m : fallback) * scale();
}

__attribute__((weak)) float Skin::font_px(std::string_view style) const {
  const TextStyle* t = lookup(model.fonts, style, screen);
  if (!t) {
    auto body = model.fonts.find(std::string_view("body"));
    if (body != model.fonts.end()) t = &body->second;
  }
  return (t ? t->size : 18.0f) * scale();
}

namespace {

// The fallback style when neither the asked one nor "body" exists.
const TextStyle& style_of(const SkinModel& m, std::string_view style, std::string_view screen) {
  static const TextStyle kFallback;
  if (const TextStyle* t = lookup(m.fonts, style, screen)) return *t;
  auto body = m.fonts.find(std::string_view("body"));
  return body != m.fonts.end() ? body->second : kFallback;
}

std::string cased(const TextStyle& t, std::string_view text) {
  std::string s(text);
  if (t.uppercase)
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

namespace {

// The theme font a style draws with, baked at px where it can be.
ImFont* font_for(std::string_view style, float px) {
  const Theme& t = *theme();
  const bool bold = style == "heading" || style == "logo" || style == "button";
  ImFont* family = bold && t.heading_font ? t.heading_font : t.body_font;
  return family ? font_bake(family, px) : ImGui::GetFont();
}

}  // namespace

__attribute__((weak)) ImVec2 Skin::text_size(std::string_view style, std::string_view text) const {
  const std::string s = cased(style_of(model, style, screen), text);
  const float px = font_px(style);
  return font_for(style, px)->CalcTextSizeA(px, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

__attribute__((weak)) void Skin::text(ImDrawList* list, std::string_view style, ImVec2 pos, std::string_view text,
                                      float align, const Color* color) const {
  const TextStyle& t = style_of(model, style, screen);
  const std::string s = cased(t, text);
  const float px = font_px(style), k = scale();
  ImFont* font = font_for(style, px);
  const float x = pos.x - align * text_size(style, text).x;
  auto draw = [&](float dx, float dy, const Color& c) {
    const int first = list->VtxBuffer.Size;
    list->AddText(font, px, ImVec2(x + dx, pos.y + dy), ImGui::ColorConvertFloat4ToU32(to_im(c)), s.data(),
                  s.data() + s.size());
    if (t.italic)  // lean the top right, the baseline stays
      for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        v.pos.x += (pos.y + dy + px - v.pos.y) * 0.18f;
      }
  };
  if (t.shadow) draw(t.shadow_dx * k, t.shadow_dy * k, t.shadow_color);
  if (t.outline_px > 0) {
    const float o = std::max(1.0f, t.outline_px * k);
    for (float oy : {-o, 0.0f, o})
      for (float ox : {-o, 0.0f, o})
        if (ox != 0 || oy != 0) draw(ox, oy, t.outline_color);
  }
  draw(0, 0, color ? *color : t.color);
}

__attribute__((weak)) ImFont* Skin::imfont(std::string_view) const { return nullptr; }

__attribute__((weak)) void Skin::draw_background(ImDrawList* list) const {
  list->AddRectFilled(ImVec2(0, 0), ImVec2(viewport.width, viewport.height),
                      ImGui::ColorConvertFloat4ToU32(theme()->bg));
}

__attribute__((weak)) void Skin::draw_sprites(ImDrawList*) const {}

__attribute__((weak)) void Skin::draw_highlight(ImDrawList* list, ImVec2 min, ImVec2 max) const {
  list->AddRectFilled(min, max, ImGui::ColorConvertFloat4ToU32(theme()->surface_hi), 8);
}

__attribute__((weak)) void Skin::draw_cursor(ImDrawList*, ImVec2, ImVec2) const {}

__attribute__((weak)) float Skin::transition_alpha() const { return 1; }

__attribute__((weak)) ImVec2 Skin::transition_offset() const { return ImVec2(0, 0); }

__attribute__((weak)) void Skin::play(std::string_view) const {}

}  // namespace kxl
