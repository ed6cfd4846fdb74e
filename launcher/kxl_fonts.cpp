// Font families over the atlas's fixed-size bakes (see kxl_fonts.h). A
// size is drawn from the nearest bake by the font's own scale factor, which
// the UI library multiplies into the current font size; the factor is set
// just before the push and restored at the pop, so a bake shared by two
// pushes of different sizes keeps each one's size.
#include "launcher/kxl_fonts.h"

#include <imgui.h>

#include <stb_truetype.h>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/plat_file.h"

namespace kxl {
namespace {

// Bakes per family: each costs atlas space, and the launcher asks for a
// handful of sizes (body, headings, a skin's styles) at each UI scale the
// window has been drawn at.
constexpr int kMaxBakes = 24;
constexpr int kMaxPushes = 32;
// Sizes closer than this are the same size.
constexpr float kSameSize = 0.01f;
// Larger files are no UI font.
constexpr size_t kMaxFontBytes = size_t(32) << 20;

struct Family {
  std::string path;  // empty: the built-in font
  ImFont* bakes[kMaxBakes] = {};
  int count = 0;
  float pending[kMaxBakes] = {};
  int pending_count = 0;
};

struct Pushed {
  ImFont* font;
  float old_scale;
};

std::vector<Family> s_families;
Pushed s_stack[kMaxPushes];
int s_depth = 0;  // may pass kMaxPushes; those pushes keep the bake's scale
// Fonts were added or removed since the atlas was last built.
bool s_dirty = false;

Family* family_of(const ImFont* font) {
  for (Family& f : s_families)
    for (int i = 0; i < f.count; ++i)
      if (f.bakes[i] == font) return &f;
  return nullptr;
}

bool same(float a, float b) { return std::fabs(a - b) < kSameSize; }

// The family's bake of exactly px, else the nearest one with px queued.
ImFont* bake_for(Family& f, float px) {
  ImFont* best = f.bakes[0];
  for (int i = 0; i < f.count; ++i) {
    if (same(f.bakes[i]->FontSize, px)) return f.bakes[i];
    if (std::fabs(f.bakes[i]->FontSize - px) < std::fabs(best->FontSize - px)) best = f.bakes[i];
  }
  bool queued = false;
  for (int i = 0; i < f.pending_count; ++i) queued = queued || same(f.pending[i], px);
  if (!queued && f.count + f.pending_count < kMaxBakes) f.pending[f.pending_count++] = px;
  return best;
}

// Latin-1 and the punctuation our texts and the mods' own use (dashes,
// quotes, the ellipsis of a cut name, bullets): without them the atlas
// draws each as '?'. A code point the font lacks is left out of the bake.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x203A, 0};

ImFont* add_bake(const Family& f, float px) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (f.path.empty()) {
    ImFontConfig cfg;
    cfg.SizePixels = px;
    return atlas->AddFontDefault(&cfg);
  }
  return atlas->AddFontFromFileTTF(f.path.c_str(), px, nullptr, kGlyphRanges);
}

ImFont* add_family(const std::string& path, float px) {
  Family f;
  f.path = path;
  ImFont* font = add_bake(f, px);
  if (!font) return nullptr;
  f.bakes[f.count++] = font;
  s_families.push_back(std::move(f));
  s_dirty = true;
  return font;
}

// Takes one font out of the atlas: its configurations (and the file bytes
// the atlas owns) and the font itself. The other fonts' glyphs stay valid
// until the next build.
void drop_from_atlas(ImFontAtlas* atlas, ImFont* font) {
  for (int i = atlas->ConfigData.Size - 1; i >= 0; --i) {
    ImFontConfig& cfg = atlas->ConfigData[i];
    if (cfg.DstFont != font) continue;
    if (cfg.FontDataOwnedByAtlas) IM_FREE(cfg.FontData);
    atlas->ConfigData.erase(atlas->ConfigData.Data + i);
  }
  for (int i = 0; i < atlas->Fonts.Size; ++i)
    if (atlas->Fonts[i] == font) {
      atlas->Fonts.erase(atlas->Fonts.Data + i);
      IM_DELETE(font);
      return;
    }
}

}  // namespace

bool font_file_usable(const std::string& path) {
  // The atlas asserts on a file it cannot open and fails every font when
  // one does not parse, so both are checked before it sees one.
  void* data = nullptr;
  size_t len = 0;
  char err[256];
  if (plat_file_read_all(path.c_str(), &data, &len, kMaxFontBytes, err, sizeof err) != 0) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  stbtt_fontinfo info;
  const int offset = len >= 16 ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
  const bool usable = offset >= 0 && size_t(offset) < len && stbtt_InitFont(&info, bytes, offset);
  plat_file_free(data);
  return usable;
}

ImFont* font_add_file(const std::string& path, float px) {
  return font_file_usable(path) ? add_family(path, px) : nullptr;
}

ImFont* font_family_of_file(const std::string& path) {
  for (const Family& f : s_families) {
    std::error_code ec;
    if (!f.path.empty() && std::filesystem::equivalent(f.path, path, ec)) return f.bakes[0];
  }
  return nullptr;
}

void font_remove(ImFont* family) {
  if (!family || !ImGui::GetCurrentContext()) return;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (size_t i = 0; i < s_families.size(); ++i) {
    Family& f = s_families[i];
    if (f.count == 0 || f.bakes[0] != family) continue;
    for (int b = 0; b < f.count; ++b)
      if (atlas->Fonts.Size == 0 || atlas->Fonts[0] != f.bakes[b]) drop_from_atlas(atlas, f.bakes[b]);
    s_families.erase(s_families.begin() + ptrdiff_t(i));
    s_dirty = true;
    return;
  }
}

ImFont* font_add_default(float px) { return add_family(std::string(), px); }

void font_want(ImFont* family, float px) {
  if (Family* f = family_of(family)) bake_for(*f, px);
}

ImFont* font_bake(ImFont* family, float px) {
  Family* f = family_of(family);
  return f ? bake_for(*f, px) : family;
}

void push_font(ImFont* font, float px) {
  if (!font) font = ImGui::GetFont();
  if (px <= 0) px = current_font_px();
  ImFont* bake = font;
  // The library draws every font at its size times the global font scale,
  // so the bake that draws exactly is the one of that product.
  const float global = ImGui::GetIO().FontGlobalScale;
  if (Family* f = family_of(font)) bake = bake_for(*f, px * (global > 0 ? global : 1.0f));
  if (s_depth < kMaxPushes) {
    s_stack[s_depth] = Pushed{bake, bake->Scale};
    bake->Scale = px / bake->FontSize;
  }
  ++s_depth;
  ImGui::PushFont(bake);
}

void pop_font() {
  if (s_depth <= 0) return;
  --s_depth;
  if (s_depth < kMaxPushes) s_stack[s_depth].font->Scale = s_stack[s_depth].old_scale;
  ImGui::PopFont();
}

float current_font_px() {
  const ImFont* f = ImGui::GetFont();
  return f->FontSize * f->Scale;
}

bool fonts_bake_pending() {
  bool changed = false;
  for (Family& f : s_families) {
    for (int i = 0; i < f.pending_count; ++i) {
      if (f.count >= kMaxBakes) break;
      if (ImFont* font = add_bake(f, f.pending[i])) {
        f.bakes[f.count++] = font;
        changed = true;
      }
    }
    f.pending_count = 0;
  }
  changed = changed || s_dirty;
  s_dirty = false;
  if (changed) ImGui::GetIO().Fonts->Build();
  return changed;
}

void fonts_reset() {
  s_families.clear();
  s_depth = 0;
  s_dirty = false;
}

}  // namespace kxl
