// The skin's decorations (see kxl_skin.h): background layers, sprites, the
// cursor beside the focused control and the highlight behind it, drawn into
// a UI draw list every frame from the model, the frame state and the
// texture cache alone. Animation follows the frame time `now`; lengths in
// reference pixels are multiplied by the frame scale s.
//
// Nothing here loads, allocates textures or keeps state between frames: the
// streaks come from a generator seeded afresh each frame, so they keep their
// places. A skin's numbers are not trusted to bound the work: stripe
// periods and tiles are at least one pixel, streaks at most
// kSkinMaxStreaks, and a layer stops at kSkinMaxLayerShapes shapes (said
// once on stderr).
//
// On a software renderer a full-window layer costs more than the rest of
// the frame, so two savings keep the picture: an opaque picture drawn
// opaque is drawn without blending (blending it changes no pixel), and
// faint stripes get no anti-aliased fringe (their hard edge steps by a few
// levels of 255, which the eye does not see).
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "launcher/kxl_skin.h"
#include "launcher/kxl_skin_pass.h"
#include "launcher/kxl_ui_gpu.h"

namespace kxl {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kStreakSeed = 0x92D68CA2u;

ImU32 pack(Color c, float alpha) {
  c.a *= alpha;
  return ImGui::ColorConvertFloat4ToU32(to_im(c));
}

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// A floating-point remainder that is 0 rather than not-a-number.
float wrap(double v, double period) {
  const double r = std::fmod(v, period);
  return std::isfinite(r) ? float(r) : 0.0f;
}

struct Xorshift {
  uint32_t state = kStreakSeed;
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state & 0xFFFFFFu) / 16777216.0f;
  }
};

// Stripes at most this opaque are drawn without an anti-aliased fringe:
// their edge steps by under 16 of 255 levels.
constexpr float kFaintAlpha = 1.0f / 16;

// Draw-list callbacks around an opaque picture: blending off, then the
// renderer's own state back (with GL only: SDL's renderer blends an opaque
// picture to the same pixels).
void blending_off(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

void blending_off_if(ImDrawList* list, bool opaque) {
  if (opaque && ui_gpu().gl) list->AddCallback(blending_off, nullptr);
}
void blending_back_if(ImDrawList* list, bool opaque) {
  if (opaque && ui_gpu().gl) list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

// Counts one layer's shapes against the cap; false once it is reached.
struct Budget {
  int left = kSkinMaxLayerShapes;
  bool take() { return left-- > 0; }
  bool spent() const { return left < 0; }
};

void draw_stripes(ImDrawList* list, const Layer& l, float vw, float vh, float s, double now, Budget* budget) {
  const Color c = l.colors.empty() ? Color{1, 1, 1, 0.05f} : l.colors[0];
  const ImU32 col = pack(c, l.opacity);
  float d = l.spacing * s;
  if (!(d > 0)) return;  // no period: nothing to repeat
  d = std::max(d, 1.0f);
  const float w = l.width * s;
  const float t = std::tan(l.angle * kPi / 180.0f) * vh;
  if (!std::isfinite(t) || !std::isfinite(w)) return;
  const double o = std::fmod(now * l.scroll_x * s, double(d));
  if (!std::isfinite(o)) return;
  const float lean = std::fabs(t);
  const ImDrawListFlags flags = list->Flags;
  if (c.a * l.opacity <= kFaintAlpha) list->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  for (double x = -lean - d + o; x < vw + lean + d; x += d) {
    if (!budget->take()) break;
    const float x0 = float(x);
    // Off the viewport at both edges: nothing to draw.
    if (std::max(x0 + w, x0 + w - t) < 0 || std::min(x0, x0 - t) > vw) continue;
    const ImVec2 quad[4] = {ImVec2(x0, 0), ImVec2(x0 + w, 0), ImVec2(x0 + w - t, vh), ImVec2(x0 - t, vh)};
    list->AddConvexPolyFilled(quad, 4, col);
  }
  list->Flags = flags;
}

void draw_streaks(ImDrawList* list, const Layer& l, float vw, float vh, float s, double now) {
  const int count = std::min(l.count, kSkinMaxStreaks);
  Xorshift r;
  const float v = l.scroll_x != 0 ? l.scroll_x : 200.0f;
  for (int i = 0; i < count; ++i) {
    Color c = l.colors.empty() ? Color{1, 1, 1, 0.5f} : l.colors[size_t(i) % l.colors.size()];
    const ImU32 bright = pack(c, l.opacity);
    c.a = 0;
    const ImU32 clear = pack(c, 1);
    const float y = (r.next() * (l.band_to - l.band_from) + l.band_from) * vh / 100.0f;
    const float len = (r.next() * 0.9f + 0.25f) * vw;
    const float thick = std::max(1.0f, (r.next() + 0.3f) * l.width * s);
    const float speed = (r.next() + 0.5f) * v * s;
    const float phase = r.next() * (vw + len);
    const float x = wrap(double(speed) * now + phase, double(vw + len)) - len;
    const float split = x + 0.7f * len, bottom = y + thick;
    list->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(split, bottom), clear, bright, bright, clear);
    list->AddRectFilledMultiColor(ImVec2(split, y), ImVec2(x + len, bottom), bright, clear, clear, bright);
  }
}

void draw_image(ImDrawList* list, const Layer& l, const Skin::Tex& tex, float vw, float vh, float s, double now,
                Budget* budget) {
  const ImTextureID id = ui_gpu().texture(tex.id);
  const ImU32 col = pack(l.colors.empty() ? Color{} : l.colors[0], l.opacity);
  const float tw = float(tex.width), th = float(tex.height);
  const bool opaque = tex.opaque && (col >> IM_COL32_A_SHIFT & 0xFF) == 0xFF;
  blending_off_if(list, opaque);
  if (l.fit == "tile") {
    const float w = std::max(1.0f, tw * s), h = std::max(1.0f, th * s);
    const float ox = wrap(now * l.scroll_x * s, w), oy = wrap(now * l.scroll_y * s, h);
    for (float y = oy - h; y < vh && !budget->spent(); y += h)
      for (float x = ox - w; x < vw; x += w) {
        if (!budget->take()) break;
        list->AddImage(id, ImVec2(x, y), ImVec2(x + w, y + h), ImVec2(0, 0), ImVec2(1, 1), col);
      }
    blending_back_if(list, opaque);
    return;
  }
  float k = 1;
  if (l.fit == "cover") k = std::max(vw / tw, vh / th);
  if (l.fit == "contain") k = std::min(vw / tw, vh / th);
  const ImVec2 size = l.fit == "stretch" ? ImVec2(vw, vh) : ImVec2(tw * k, th * k);
  const ImVec2 p0((vw - size.x) / 2, (vh - size.y) / 2);
  // Textures repeat, so a scroll drifts the picture inside its frame; the
  // whole turns are dropped to keep the coordinates exact over hours.
  const ImVec2 uv0(wrap(now * l.scroll_x * 0.01, 1.0), wrap(now * l.scroll_y * 0.01, 1.0));
  list->AddImage(id, p0, add(p0, size), uv0, add(uv0, ImVec2(1, 1)), col);
  blending_back_if(list, opaque);
}

// An image drawn over min..max, whole, tinted; nothing when it did not load.
void image_over(ImDrawList* list, const Skin::Tex* tex, ImVec2 min, ImVec2 max, ImU32 col) {
  if (tex && tex->id) list->AddImage(ui_gpu().texture(tex->id), min, max, ImVec2(0, 0), ImVec2(1, 1), col);
}

// Layer i, when it is on this screen.
void draw_layer(const Skin& sk, ImDrawList* list, size_t i) {
  const Layer& l = sk.model.layers[i];
  if (!SkinModel::on_screen(l.screens, sk.screen)) return;
  const float vw = sk.viewport.width, vh = sk.viewport.height, s = sk.scale();
  const auto& cs = l.colors;
  Budget budget;
  if (l.type == "solid") {
    if (!cs.empty()) list->AddRectFilled(ImVec2(0, 0), ImVec2(vw, vh), pack(cs[0], l.opacity));
  } else if (l.type == "gradient") {
    if (cs.size() >= 4)
      list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(vw, vh), pack(cs[0], l.opacity), pack(cs[1], l.opacity),
                                    pack(cs[2], l.opacity), pack(cs[3], l.opacity));
    else if (cs.size() >= 2)
      list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(vw, vh), pack(cs[0], l.opacity), pack(cs[0], l.opacity),
                                    pack(cs[1], l.opacity), pack(cs[1], l.opacity));
  } else if (l.type == "stripes") {
    draw_stripes(list, l, vw, vh, s, sk.now, &budget);
  } else if (l.type == "streaks") {
    draw_streaks(list, l, vw, vh, s, sk.now);
  } else if (l.type == "image") {
    auto it = sk.textures.find(resolve_asset(sk.model, l.file));
    if (it != sk.textures.end() && it->second.id) draw_image(list, l, it->second, vw, vh, s, sk.now, &budget);
  }
  if (budget.spent() && i < sk.layer_cut.size() && !sk.layer_cut[i]) {
    sk.layer_cut[i] = true;
    std::fprintf(stderr, "[skin] background layer %zu (%s) cut at %d shapes\n", i, l.type.c_str(),
                 kSkinMaxLayerShapes);
  }
}

// Sprite i, when it is on this screen.
void draw_sprite(const Skin& sk, ImDrawList* list, size_t i) {
  const Sprite& sp = sk.model.sprites[i];
  if (!SkinModel::on_screen(sp.screens, sk.screen)) return;
  const float s = sk.scale();
  const Rect r = resolve(sp.rect, sk.viewport);
  const float bob = sp.bob_hz != 0 ? std::sin(2 * kPi * sp.bob_hz * float(sk.now)) * sp.bob_px * s : 0.0f;
  const ImVec2 min(r.x, r.y + bob), max(r.x + r.w, r.y + r.h + bob);
  const ImU32 col = pack(sp.tint, sp.opacity);
  if (!sp.file.empty()) {
    auto it = sk.textures.find(resolve_asset(sk.model, sp.file));
    image_over(list, it == sk.textures.end() ? nullptr : &it->second, min, max, col);
  } else {
    sk.shape(list, sp.shape, min, max, col, float(sp.spin_hz * sk.now * 2 * kPi));
  }
}

// ---- the backdrop from pictures (kxl_skin_pass.h) -----------------------------------

// What of the backdrop the pictures can stand for this frame.
struct BackdropRun {
  size_t layers = 0, sprites = 0;  // the leading layers and sprites they stand for
  size_t bands = SIZE_MAX;         // the moving stripes among those layers, if any
  Color band_colour;
};

// Whether the first layer on screen leaves nothing below it to show: a
// solid, a gradient or a picture covering the window, all opaque.
bool covers_opaquely(const Skin& sk, const Layer& l) {
  const auto& cs = l.colors;
  auto opaque = [&](size_t n) {
    for (size_t i = 0; i < n; ++i)
      if ((pack(cs[i], l.opacity) >> IM_COL32_A_SHIFT & 0xFF) != 0xFF) return false;
    return true;
  };
  if (l.type == "solid") return !cs.empty() && opaque(1);
  if (l.type == "gradient") return cs.size() >= 2 && opaque(std::min<size_t>(cs.size(), 4));
  if (l.type != "image" || l.fit == "tile" || l.scroll_x != 0 || l.scroll_y != 0) return false;
  auto it = sk.textures.find(resolve_asset(sk.model, l.file));
  if (it == sk.textures.end() || !it->second.id || !it->second.opaque) return false;
  if ((pack(cs.empty() ? Color{} : cs[0], l.opacity) >> IM_COL32_A_SHIFT & 0xFF) != 0xFF) return false;
  const float vw = sk.viewport.width, vh = sk.viewport.height;
  const float tw = float(it->second.width), th = float(it->second.height);
  if (l.fit == "stretch") return true;
  const float k = l.fit == "cover" ? std::max(vw / tw, vh / th) : l.fit == "contain" ? std::min(vw / tw, vh / th) : 1;
  return tw * k >= vw && th * k >= vh;
}

// Whether a layer draws the same in every frame.
bool still_layer(const Layer& l) {
  if (l.type == "solid" || l.type == "gradient") return true;
  if (l.type == "image") return l.scroll_x == 0 && l.scroll_y == 0;
  if (l.type == "stripes") return l.scroll_x == 0;
  return false;  // streaks move; unknown kinds draw nothing but stop the run
}

// Stripes whose bands are each one colour with hard edges and never
// overlap: every pixel is inside one band or none.
bool hard_bands(const Skin& sk, const Layer& l, ImDrawListFlags flags) {
  if (l.type != "stripes") return false;
  const Color c = l.colors.empty() ? Color{1, 1, 1, 0.05f} : l.colors[0];
  const bool fringe = (flags & ImDrawListFlags_AntiAliasedFill) && c.a * l.opacity > kFaintAlpha;
  const float d = std::max(l.spacing * sk.scale(), 1.0f);
  return !fringe && l.width * sk.scale() <= d;
}

bool still_sprite(const Sprite& sp) { return sp.bob_hz == 0 && (sp.shape != "ring" || sp.spin_hz == 0); }

BackdropRun backdrop_run(const Skin& sk, ImDrawListFlags flags) {
  BackdropRun run;
  const auto& layers = sk.model.layers;
  size_t i = 0;
  bool first = true;
  for (; i < layers.size(); ++i) {
    const Layer& l = layers[i];
    if (!SkinModel::on_screen(l.screens, sk.screen)) continue;
    if (first) {
      if (!covers_opaquely(sk, l)) return BackdropRun{};
      first = false;
    } else if (!still_layer(l)) {
      if (run.bands != SIZE_MAX || !hard_bands(sk, l, flags)) break;
      run.bands = i;
      run.band_colour = l.colors.empty() ? Color{1, 1, 1, 0.05f} : l.colors[0];
      run.band_colour.a *= l.opacity;
    }
  }
  if (first) return BackdropRun{};
  run.layers = i;
  size_t j = 0;
  for (; i == layers.size() && j < sk.model.sprites.size(); ++j)
    if (SkinModel::on_screen(sk.model.sprites[j].screens, sk.screen) && !still_sprite(sk.model.sprites[j])) break;
  run.sprites = j;
  return run;
}

// The scratch lists the pictures and bands are drawn into, kept from frame
// to frame so their buffers are not made again.
struct Scratch {
  ImDrawList still{nullptr}, banded{nullptr}, bands{nullptr};
  std::vector<uint8_t> key, last_key;
};

void begin_list(ImDrawList* l, ImDrawListFlags flags) {
  l->_Data = ImGui::GetDrawListSharedData();
  l->_ResetForNewFrame();
  l->Flags = flags;
  l->PushClipRectFullScreen();
  l->PushTextureID(ImGui::GetIO().Fonts->TexID);
}

template <class T>
void put(std::vector<uint8_t>* key, const T* p, size_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  key->insert(key->end(), b, b + n * sizeof(T));
}

// What a picture drawn from `l` depends on: its geometry, textures and
// blending changes.
void put_list(std::vector<uint8_t>* key, const ImDrawList& l) {
  put(key, l.VtxBuffer.Data, size_t(l.VtxBuffer.Size));
  put(key, l.IdxBuffer.Data, size_t(l.IdxBuffer.Size));
  for (const ImDrawCmd& c : l.CmdBuffer) {
    const uintptr_t words[4] = {uintptr_t(c.TextureId), uintptr_t(c.UserCallback), c.ElemCount, c.VtxOffset};
    put(key, words, 4);
    put(key, &c.ClipRect, 1);
  }
}

}  // namespace

void Skin::draw_background(ImDrawList* list) const {
  for (size_t i = 0; i < model.layers.size(); ++i) draw_layer(*this, list, i);
}

void Skin::draw_sprites(ImDrawList* list) const {
  for (size_t i = 0; i < model.sprites.size(); ++i) draw_sprite(*this, list, i);
}

void Skin::draw_backdrop(ImDrawList* list) const {
  static Scratch s;
  size_t layers = 0, sprites = 0;
  backdrop_slot.bands.clear();
  const BackdropRun run = ui_gpu().gl && gpu_context && ui_gpu().here() == gpu_context && ImGui::GetCurrentContext() &&
                                  !std::getenv("KXL_NO_BACKDROP_PASS")
                              ? backdrop_run(*this, list->Flags)
                              : BackdropRun{};
  if (run.layers) {
    const bool banded = run.bands != SIZE_MAX;
    begin_list(&s.still, list->Flags);
    begin_list(&s.banded, list->Flags);
    begin_list(&s.bands, list->Flags);
    for (size_t i = 0; i < run.layers; ++i) {
      if (i == run.bands) {
        draw_layer(*this, &s.bands, i);
        s.banded.AddRectFilled(ImVec2(0, 0), ImVec2(viewport.width, viewport.height), pack(run.band_colour, 1));
        continue;
      }
      draw_layer(*this, &s.still, i);
      if (banded) draw_layer(*this, &s.banded, i);
    }
    for (size_t j = 0; j < run.sprites; ++j) {
      draw_sprite(*this, &s.still, j);
      if (banded) draw_sprite(*this, &s.banded, j);
    }
    s.key.clear();
    const ImVec2 display[2] = {ImGui::GetIO().DisplaySize, ImGui::GetIO().DisplayFramebufferScale};
    put(&s.key, display, 2);
    put(&s.key, &build_serial, 1);
    put_list(&s.key, s.still);
    if (banded) put_list(&s.key, s.banded);
    // Pictures are made for what stood still over two frames, so a layer
    // that moves after all costs no picture a frame.
    const bool still = s.key == s.last_key;
    std::swap(s.key, s.last_key);
    if (still && backdrop_pictures(&s.still, banded ? &s.banded : nullptr, s.last_key) &&
        add_backdrop_pass(list, banded ? &s.bands : nullptr, &backdrop_slot)) {
      layers = run.layers;
      sprites = run.sprites;
    }
  }
  for (size_t i = layers; i < model.layers.size(); ++i) draw_layer(*this, list, i);
  for (size_t j = sprites; j < model.sprites.size(); ++j) draw_sprite(*this, list, j);
}

void Skin::draw_cursor(ImDrawList* list, ImVec2 min, ImVec2 max) const {
  const CursorSpec& c = model.cursor;
  if (c.sprite.empty() && c.shape.empty()) return;
  const float s = scale();
  const ImVec2 size((c.w != 0 ? c.w : 16) * s, (c.h != 0 ? c.h : 16) * s);
  const float bob = c.bob_hz != 0 ? std::sin(2 * kPi * c.bob_hz * float(now)) * c.bob_px * s : 0.0f;
  const ImVec2 corner(min.x - size.x + c.offset_x * s + bob, (min.y + max.y) / 2 - size.y / 2 + c.offset_y * s);
  const ImU32 col = pack(c.tint, 1);
  if (c.sprite.empty()) {
    shape(list, c.shape, corner, add(corner, size), col, 0);
    return;
  }
  auto it = textures.find(resolve_asset(model, c.sprite));
  image_over(list, it == textures.end() ? nullptr : &it->second, corner, add(corner, size), col);
}

void Skin::draw_highlight(ImDrawList* list, ImVec2 min, ImVec2 max) const {
  const HighlightSpec& h = model.highlight;
  const float s = scale();
  const float p = h.pulse_hz > 0 ? 0.75f + 0.25f * std::sin(2 * kPi * h.pulse_hz * float(now)) : 1.0f;
  const ImU32 c = pack(h.color, p);
  const float r = h.radius * s, th = h.thickness * s;
  if (h.style == "box") {
    list->AddRect(min, max, c, r, 0, th);
  } else if (h.style == "fill") {
    list->AddRectFilled(min, max, c, r);
  } else if (h.style == "slant") {
    shape(list, "slant", min, max, c, 0);
  } else if (h.style == "glow") {
    // Pixels, not reference pixels: a glow is a glow at any scale.
    for (int n = 3; n >= 1; --n) {
      const float g = 2.0f * float(n);
      list->AddRect(ImVec2(min.x - g, min.y - g), ImVec2(max.x + g, max.y + g), pack(h.color, float(n) * 0.18f * p),
                    g + r, 0, 2.0f);
    }
    list->AddRectFilled(min, max, pack(h.color, 0.18f * p), r);
  } else if (h.style == "sprite" && !h.sprite.empty()) {
    auto it = textures.find(resolve_asset(model, h.sprite));
    image_over(list, it == textures.end() ? nullptr : &it->second, min, max, c);
  } else {
    const float tall = max.y - min.y;
    list->AddRectFilled(min, max, pack(h.color, 0.14f * p), r);
    list->AddRectFilled(ImVec2(min.x, min.y + 0.2f * tall), ImVec2(min.x + th, max.y - 0.2f * tall), c, th / 2);
  }
}

void Skin::shape(ImDrawList* list, std::string_view kind, ImVec2 min, ImVec2 max, ImU32 colour, float phase) const {
  const float x0 = min.x, y0 = min.y, x1 = max.x, y1 = max.y;
  const float w = x1 - x0, h = y1 - y0;
  const ImVec2 centre((x0 + x1) / 2, (y0 + y1) / 2);
  if (kind == "chevron") {
    const float g = 0.38f * w, cy = centre.y;
    const ImVec2 upper[4] = {ImVec2(x0, y0), ImVec2(x0 + g, y0), ImVec2(x1, cy), ImVec2(x1 - g, cy)};
    const ImVec2 lower[4] = {ImVec2(x1 - g, cy), ImVec2(x1, cy), ImVec2(x0 + g, y1), ImVec2(x0, y1)};
    list->AddConvexPolyFilled(upper, 4, colour);
    list->AddConvexPolyFilled(lower, 4, colour);
  } else if (kind == "circle") {
    list->AddCircleFilled(centre, std::min(w, h) / 2, colour, 48);
  } else if (kind == "slant") {
    const ImVec2 quad[4] = {ImVec2(x0 + h / 2, y0), ImVec2(x1, y0), ImVec2(x1 - h / 2, y1), ImVec2(x0, y1)};
    list->AddConvexPolyFilled(quad, 4, colour);
  } else if (kind == "ring") {
    const float small = std::min(w, h);
    list->PathArcTo(centre, small / 2, phase, phase + 4.5f, 48);
    list->PathStroke(colour, 0, std::max(2.0f, 0.06f * small));
    list->PathClear();
  } else {
    list->AddRectFilled(min, max, colour);
  }
}

}  // namespace kxl
