// STAND-IN: the live skin builds no resources yet (no fonts, textures or
// sounds): loading reads the model, unloading only clears `loaded`, and the
// lookups answer from the model with the per-screen rule. Weak, so the
// skin's own definitions replace these; delete this file then.
#include "launcher/kxl_skin.h"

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

}  // namespace kxl
