// The live skin (see kxl_skin.h): loading and building its resources, the
// reload poll, the per-screen lookups, styled text and the screen
// transition, and its sounds. The decorations are in kxl_skin_draw.cpp.
//
// Fonts: a style's TrueType file becomes a font family of kxl_fonts.h (a
// nominal 32-pixel bake, other sizes baked as they are drawn), one family
// per file however many styles name it, and the window's own family when
// the window already loaded that very file. Only the families the skin
// added are taken out again.
//
// Sounds: one playback device, opened with the format of the first sound
// that loads; every later sound is converted to that format when it loads,
// so a skin may mix WAV formats, and the skin's volume is applied to the
// samples then. Playing a sound drops what is still queued and queues it.
#include "launcher/kxl_skin.h"
#include "launcher/kxl_ui_gpu.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "launcher/kxl_fonts.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_skin_assets.h"
#include "launcher/kxl_theme.h"

namespace kxl {
namespace {

// The size a skin's TrueType file is first baked at.
constexpr float kNominalFontPx = 32;
// The buffer of the sound device, in sample frames: short, so a sound
// starts soon after it is asked for.
constexpr Uint16 kSoundFrames = 512;

float reference_height(const SkinModel& m) { return m.base_height > 0 ? m.base_height : 720.0f; }

// The entry under the screen key, else under the name, else null.
template <class Map>
const typename Map::mapped_type* lookup(const Map& map, std::string_view name, std::string_view screen) {
  const ScreenKey key(name, screen);
  if (auto it = map.find(key.view()); it != map.end()) return &it->second;
  if (auto it = map.find(name); it != map.end()) return &it->second;
  return nullptr;
}

bool atlas_locked() { return ImGui::GetCurrentContext() && ImGui::GetIO().Fonts->Locked; }

// A font leaves the atlas; whatever pointed at it points at the window's
// own fonts again.
void forget_font(ImFont* font) {
  Theme& t = *theme();
  if (t.body_font == font) t.body_font = t.window_body_font;
  if (t.heading_font == font) t.heading_font = t.window_heading_font;
  ImGuiIO& io = ImGui::GetIO();
  if (io.FontDefault == font) io.FontDefault = t.window_body_font;
  font_remove(font);
}

void delete_textures(std::vector<uint32_t>* ids) {
  ui_gpu().texture_free(ids->data(), ids->size());
  ids->clear();
}

bool no_transition(const TransitionSpec& t) {
  return t.type == "none" || !(t.ms > 0) || std::getenv("KXL_NO_TRANSITION") != nullptr;
}

}  // namespace

Skin& skin() {
  static Skin s;
  return s;
}

void apply_skin_fonts() {
  const Skin& s = skin();
  Theme& t = *theme();
  ImFont* body = s.loaded ? s.imfont("body") : nullptr;
  ImFont* heading = s.loaded ? s.imfont("heading") : nullptr;
  if (!body) body = t.window_body_font;
  if (!heading) heading = t.window_heading_font;
  if (body) {
    t.body_font = body;
    if (ImGui::GetCurrentContext()) ImGui::GetIO().FontDefault = body;
  }
  if (heading) t.heading_font = heading;
}

// ---- loading ------------------------------------------------------------------

bool Skin::load(const std::string& dir, std::string* err) {
  SkinModel fresh;
  if (!load_skin_model(dir, &fresh, err)) return false;
  unload();
  model = std::move(fresh);
  folder = dir;
  mtime = skin_mtime(model);
  viewport.ref_height = reference_height(model);
  images_decoded = 0;
  build();
  loaded = true;
  return true;
}

bool Skin::build() {
  static uint64_t builds = 0;
  build_serial = ++builds;
  gpu_context = ui_gpu().here();
  ui_context = ImGui::GetCurrentContext();
  layer_cut.assign(model.layers.size(), false);
  Warnings& warn = model.warnings;

  // 1. Text styles, in name order.
  std::map<std::string, ImFont*> by_file;
  for (const auto& [style, ts] : model.fonts) {
    if (!ts.bitmap.empty()) {
      BitmapFont font;
      std::string page;
      if (!parse_fnt(resolve_asset(model, ts.bitmap), &font, &page)) {
        warn.push_back("cannot read bitmap font " + ts.bitmap);
      } else {
        // The page lies beside the descriptor, named through the same
        // prefixes.
        int32_t w = 0, h = 0;
        font.tex = texture(join_path(dir_of(ts.bitmap), page), &w, &h, false);
        font.tex_w = w ? float(w) : 1.0f;
        font.tex_h = h ? float(h) : 1.0f;
        if (font.tex) bitmap_fonts.insert_or_assign(style, std::move(font));
      }
    }
    if (ts.ttf.empty()) continue;
    const std::string path = resolve_asset(model, ts.ttf);
    if (auto hit = by_file.find(path); hit != by_file.end() && hit->second) {
      fonts.insert_or_assign(style, hit->second);
      continue;
    }
    ImFont* font = nullptr;
    bool deferred = false;
    if (ui_context && font_file_usable(path)) {
      if (ImFont* shared = font_family_of_file(path)) {
        font = shared;
        // A family an unload inside this frame meant to drop stays: it is
        // this skin's again.
        if (auto d = std::find(doomed_fonts.begin(), doomed_fonts.end(), shared); d != doomed_fonts.end()) {
          doomed_fonts.erase(d);
          own_fonts.push_back(shared);
        }
      } else if (atlas_locked()) {
        pending_fonts.push_back(PendingFont{style, path, ts.ttf});
        deferred = true;
      } else if ((font = font_add_file(path, kNominalFontPx))) {
        own_fonts.push_back(font);
      }
    }
    if (!font && !deferred) warn.push_back("cannot load font " + ts.ttf);
    by_file[path] = font;
    fonts.insert_or_assign(style, font);
  }

  // 2. Sounds, in name order, unless asked for silence.
  if (!std::getenv("KXL_NO_SOUND") && !model.sounds.empty()) {
    audio_started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    bool have_format = false;
    for (const auto& [name, file] : model.sounds) {
      Sound snd;
      if (!read_skin_sound(resolve_asset(model, file), have_format ? &device_spec : nullptr, model.sound_volume,
                           &snd.data, &snd.spec)) {
        warn.push_back("cannot load sound " + file);
        continue;
      }
      snd.length = uint32_t(snd.data.size());
      if (!have_format) {
        have_format = true;
        device_spec = SDL_AudioSpec{};
        device_spec.freq = snd.spec.freq;
        device_spec.format = snd.spec.format;
        device_spec.channels = snd.spec.channels;
        device_spec.samples = kSoundFrames;
        // No changes allowed: SDL converts for the hardware, and what is
        // queued stays in this format.
        if (audio_started) device = SDL_OpenAudioDevice(nullptr, 0, &device_spec, nullptr, 0);
      }
      sounds.insert_or_assign(name, std::move(snd));
    }
    if (device) SDL_PauseAudioDevice(device, 0);
  }

  // 3. Images, so that drawing finds them cached.
  for (const Layer& l : model.layers)
    if (l.type == "image") texture(l.file, nullptr, nullptr, l.optional);
  for (const Sprite& s : model.sprites)
    if (!s.file.empty()) texture(s.file, nullptr, nullptr, s.optional);
  texture(model.cursor.sprite, nullptr, nullptr, false);
  texture(model.highlight.sprite, nullptr, nullptr, false);

  // Counts a skin may not be trusted with.
  for (size_t i = 0; i < model.layers.size(); ++i) {
    const Layer& l = model.layers[i];
    if (l.type == "streaks" && l.count > kSkinMaxStreaks)
      warn.push_back("background layer " + std::to_string(i) + ": streak count " + std::to_string(l.count) +
                     " cut to " + std::to_string(kSkinMaxStreaks));
  }
  return true;
}

uint32_t Skin::texture(std::string_view name, int32_t* width, int32_t* height, bool quiet) {
  if (name.empty()) return 0;
  const std::string path = resolve_asset(model, name);
  auto it = textures.find(path);
  if (it == textures.end()) {
    Tex t;
    SkinImage img;
    // A texture needs a drawing context to live in; without one nothing
    // is decoded.
    if (ui_gpu().here()) {
      ++images_decoded;
      if (read_skin_image(path, &img))
        t = Tex{ui_gpu().texture_make(img.rgba.data(), img.width, img.height), img.width, img.height, img.opaque};
    }
    if (!t.id && !quiet) model.warnings.push_back("missing image " + std::string(name));
    it = textures.emplace(path, t).first;
  }
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  return it->second.id;
}

void Skin::unload() {
  const bool gpu_here = gpu_context && ui_gpu().here() == gpu_context;
  const bool ui_here = ui_context && ImGui::GetCurrentContext() == ui_context;
  const bool in_frame = atlas_locked();

  // Textures (the bitmap fonts' pages among them) and the fonts this skin
  // added; inside a frame the draw lists may still use them, so they go at
  // its end.
  std::vector<uint32_t> ids;
  for (const auto& [path, t] : textures)
    if (t.id) ids.push_back(t.id);
  if (gpu_here) {
    if (in_frame)
      doomed_textures.insert(doomed_textures.end(), ids.begin(), ids.end());
    else
      delete_textures(&ids);
  }
  textures.clear();
  if (ui_here) {
    if (in_frame)
      doomed_fonts.insert(doomed_fonts.end(), own_fonts.begin(), own_fonts.end());
    else
      for (ImFont* f : own_fonts) forget_font(f);
  }
  own_fonts.clear();
  pending_fonts.clear();
  fonts.clear();
  bitmap_fonts.clear();

  sounds.clear();
  if (device) SDL_CloseAudioDevice(device);
  device = 0;
  if (audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_started = false;
  loaded = false;
}

void Skin::unload_for_context(void* gpu) {
  if (!gpu || gpu != gpu_context) return;
  between_frames();
  unload();
  gpu_context = nullptr;
}

void Skin::between_frames() {
  if (atlas_locked()) return;
  if (gpu_context && ui_gpu().here() == gpu_context) delete_textures(&doomed_textures);
  const bool ui_here = ui_context && ImGui::GetCurrentContext() == ui_context;
  if (!ui_here) {
    doomed_fonts.clear();
    pending_fonts.clear();
    return;
  }
  for (ImFont* f : doomed_fonts) forget_font(f);
  doomed_fonts.clear();
  if (pending_fonts.empty()) return;
  std::map<std::string, ImFont*> made;
  for (const PendingFont& p : pending_fonts) {
    ImFont* font = nullptr;
    if (auto hit = made.find(p.path); hit != made.end()) {
      font = hit->second;
    } else {
      font = font_family_of_file(p.path);
      if (!font && (font = font_add_file(p.path, kNominalFontPx))) own_fonts.push_back(font);
      made[p.path] = font;
      if (!font) {
        // Past the load's report: said here as well.
        model.warnings.push_back("cannot load font " + p.name);
        std::fprintf(stderr, "[skin] %s\n", model.warnings.back().c_str());
      }
    }
    fonts.insert_or_assign(p.style, font);
  }
  pending_fonts.clear();
  apply_skin_fonts();
}

bool Skin::maybe_reload(double time, std::string* msg) {
  if (!loaded || time < next_check) return false;
  next_check = time + 0.5;
  const int64_t t = skin_mtime(model);
  if (t == mtime) return false;
  mtime = t;
  std::string why;
  if (!load(folder, &why) && msg) *msg = why;
  return true;
}

// ---- frame state and lookups ------------------------------------------------------

void Skin::begin_frame(float width, float height, std::string_view screen_key, double time) {
  viewport = Viewport{width, height, reference_height(model)};
  now = time;
  if (screen_key != screen) {
    screen = std::string(screen_key);
    screen_since = time;
  }
}

float Skin::scale() const { return viewport_scale(viewport.width, viewport.height, reference_height(model)); }

Rect Skin::rect(std::string_view name, Rect fallback, const Rect* parent) const {
  const ScreenKey key(name, screen);
  if (auto it = model.layout.find(key.view()); it != model.layout.end() && it->second.valid)
    return resolve(it->second, viewport, parent);
  if (auto it = model.layout.find(name); it != model.layout.end() && it->second.valid)
    return resolve(it->second, viewport, parent);
  return fallback;
}

bool Skin::has_rect(std::string_view name) const {
  const RectSpec* spec = lookup(model.layout, name, screen);
  return spec && spec->valid;
}

Color Skin::color(std::string_view name, Color fallback) const {
  const Color* c = lookup(model.palette, name, screen);
  return c ? *c : fallback;
}

float Skin::metric(std::string_view name, float fallback) const {
  const float* m = lookup(model.metrics, name, screen);
  return (m ? *m : fallback) * scale();
}

ImFont* Skin::imfont(std::string_view style) const {
  const ScreenKey key(style, screen);
  if (auto it = fonts.find(key.view()); it != fonts.end() && it->second) return it->second;
  if (auto it = fonts.find(style); it != fonts.end() && it->second) return it->second;
  if (auto it = fonts.find(std::string_view("body")); it != fonts.end()) return it->second;
  return nullptr;
}

float Skin::font_px(std::string_view style) const {
  const TextStyle* t = lookup(model.fonts, style, screen);
  if (!t) {
    auto body = model.fonts.find(std::string_view("body"));
    if (body != model.fonts.end()) t = &body->second;
  }
  return (t ? t->size : 18.0f) * scale();
}

// ---- text -----------------------------------------------------------------------

namespace {

// The style a text draws in: under the screen key, the name, "body", else
// the built-in one.
const TextStyle& style_of(const SkinModel& m, std::string_view style, std::string_view screen) {
  static const TextStyle kFallback;
  if (const TextStyle* t = lookup(m.fonts, style, screen)) return *t;
  auto body = m.fonts.find(std::string_view("body"));
  return body != m.fonts.end() ? body->second : kFallback;
}

// ASCII letters only: a byte of a UTF-8 sequence is never changed, so
// translated texts keep their letters whole.
std::string cased(const TextStyle& t, std::string_view text) {
  std::string s(text);
  if (t.uppercase)
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Font pixels to window pixels for a bitmap font drawn at px.
float glyph_scale(const BitmapFont& f, float px) {
  const float unit = f.size > 0 ? f.size : f.line_height;
  const float k = unit > 0 ? px / unit : 0.0f;
  return std::isfinite(k) ? k : 0.0f;
}

// The TrueType font a style draws with at px: its own family's bake of
// that size (or the nearest while it is baked), else the current font's.
ImFont* ttf_for(const Skin& s, std::string_view style, float px) {
  ImFont* f = s.imfont(style);
  return font_bake(f ? f : ImGui::GetFont(), px);
}

}  // namespace

ImVec2 Skin::text_size(std::string_view style, std::string_view text) const {
  const std::string s = cased(style_of(model, style, screen), text);
  const float px = font_px(style);
  if (const BitmapFont* bf = lookup(bitmap_fonts, style, screen)) {
    const float k = glyph_scale(*bf, px);
    float w = 0;
    for (unsigned char c : s)
      if (auto g = bf->glyphs.find(c); g != bf->glyphs.end()) w += g->second.xadvance * k;
    return ImVec2(w, bf->line_height * k);
  }
  return ttf_for(*this, style, px)->CalcTextSizeA(px, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

void Skin::text(ImDrawList* list, std::string_view style, ImVec2 pos, std::string_view text, float align,
                const Color* color) const {
  const TextStyle& t = style_of(model, style, screen);
  const std::string s = cased(t, text);
  const float px = font_px(style), k = scale();
  const float x = pos.x - align * text_size(style, text).x;
  const BitmapFont* bf = lookup(bitmap_fonts, style, screen);
  ImFont* font = bf ? nullptr : ttf_for(*this, style, px);

  auto draw = [&](float dx, float dy, const Color& c) {
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(to_im(c));
    const ImVec2 at(x + dx, pos.y + dy);
    if (bf) {
      const float g = glyph_scale(*bf, px);
      list->PushTextureID(ui_gpu().texture(bf->tex));
      float pen = at.x;
      for (unsigned char b : s) {
        auto it = bf->glyphs.find(b);
        if (it == bf->glyphs.end()) continue;
        const BitmapFont::Glyph& q = it->second;
        const ImVec2 p0(pen + q.xoffset * g, at.y + q.yoffset * g);
        const ImVec2 p1(p0.x + q.width * g, p0.y + q.height * g);
        list->PrimReserve(6, 4);
        list->PrimRectUV(p0, p1, ImVec2(q.x / bf->tex_w, q.y / bf->tex_h),
                         ImVec2((q.x + q.width) / bf->tex_w, (q.y + q.height) / bf->tex_h), col);
        pen += q.xadvance * g;
      }
      list->PopTextureID();
      return;
    }
    const int first = list->VtxBuffer.Size;
    list->AddText(font, px, at, col, s.data(), s.data() + s.size());
    if (t.italic)  // the top leans right, the bottom of the line stays
      for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        v.pos.x += (at.y + px - v.pos.y) * 0.18f;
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

// ---- transitions and sounds ------------------------------------------------------------

float Skin::transition_alpha() const {
  if (no_transition(model.transition)) return 1;
  const double t = (now - screen_since) * 1000.0 / model.transition.ms;
  return t >= 1 ? 1.0f : float(std::max(t, 0.0));
}

ImVec2 Skin::transition_offset() const {
  const TransitionSpec& tr = model.transition;
  if (no_transition(tr)) return ImVec2(0, 0);
  const double t = (now - screen_since) * 1000.0 / tr.ms;
  if (t >= 1) return ImVec2(0, 0);
  const double u = 1 - std::max(t, 0.0);
  const float d = float(u * u * 40.0) * scale();
  if (tr.type == "slide-left") return ImVec2(d, 0);
  if (tr.type == "slide-up") return ImVec2(0, d);
  return ImVec2(0, 0);
}

void Skin::play(std::string_view name) const {
  auto it = sounds.find(name);
  if (it == sounds.end() || !device) return;
  SDL_ClearQueuedAudio(device);
  SDL_QueueAudio(device, it->second.data.data(), it->second.length);
}

}  // namespace kxl
