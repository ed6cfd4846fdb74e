// STAND-IN: the live skin builds no resources yet (no fonts, textures or
// sounds): loading reads the model, unloading only clears `loaded`, and the
// lookups answer from the model with the per-screen rule. Text styles draw
// in the current UI font at the style's size, colour, case, shadow, outline
// and slant; a style's own font files wait for the skin's resources. Weak,
// so the skin's own definitions replace these; delete this file then.
#include "launcher/kxl_skin.h"

#include <algorithm>
#include <cfloat>
#include <string>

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

__attribute__((weak)) ImVec2 Skin::text_size(std::string_view style, std::string_view text) const {
  const std::string s = cased(style_of(model, style, screen), text);
  return ImGui::GetFont()->CalcTextSizeA(font_px(style), FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

__attribute__((weak)) void Skin::text(ImDrawList* list, std::string_view style, ImVec2 pos, std::string_view text,
                                      float align, const Color* color) const {
  const TextStyle& t = style_of(model, style, screen);
  const std::string s = cased(t, text);
  const float px = font_px(style), k = scale();
  ImFont* font = ImGui::GetFont();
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

}  // namespace kxl
