// A game-like frame as the GPU's command port sees it, for every renderer
// benchmark to draw the same picture: about 3,000 primitives in a 320 x 240
// drawing area whose areas add up to about 3.4 screens, in the mix a racing
// game sends (Gouraud-textured quads from 4-bit and 8-bit pages, some of
// them semi-transparent, Gouraud triangles and quads, flat polygons,
// sprites), after a screen clear.
//
// gp0_heavy_frame(seed) is a heavier scene of the same size: 3,000
// primitives covering 6.35 screens, 5 of them textured (twice the game
// frame's 2.5): Gouraud-textured quads and triangles from 4-bit and 8-bit
// pages with transparent texels, flat-modulated and raw textured quads,
// Gouraud and a few flat polygons, 8 x 8, 16 x 16 and free-size sprites,
// about 7% semi-transparent, a few large near polygons among many small
// far ones.
//
// Both are deterministic: the same seed gives the same words on every
// machine and build. `setup` uploads the two texture pages and their CLUTs
// once; `frame` is one frame's commands, to be written to GP0 as they are
// (draw area, offset, texture page and the primitives), in `nodes` as a
// linked-list DMA hands them over (gp0_feed_nodes). Header only, so the
// raster and OpenGL benchmarks include the same generator.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct Gp0Frame {
  std::vector<uint32_t> setup;  // texture and CLUT uploads
  std::vector<uint32_t> frame;  // one frame
  // Where each packet of `frame` starts, and frame.size() last: the nodes a
  // guest's ordering table would hand the DMA (the environment with the
  // clear, then one per primitive and the sprites' texture page).
  std::vector<size_t> nodes;
  uint32_t primitives = 0;
  double screens = 0;           // summed primitive area / drawing area
  double textured_screens = 0;  // the textured primitives' share of it
  // Primitives of each kind, for the report: "GT quads 900, ...".
  std::string mix;
};

namespace gp0_frame_detail {

enum : uint32_t {
  kW = 320, kH = 240,
  kPage4X = 512, kPage8X = 640,  // texture pages (4-bit at page 8, 8-bit at page 10)
  kClutY = 480,                  // 4-bit CLUT at (0, 480), 8-bit CLUT at (0, 481)
};

struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int below(int n) { return int(next() % uint32_t(n)); }
};

inline uint32_t xy(int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }
inline uint32_t colour(Rng& r) { return uint32_t(r.next() & 0xFFFFFF); }

// CPU-to-VRAM copy of w x h halfwords at (x, y), the data from `texel`.
template <class F>
void upload(std::vector<uint32_t>& w, int x, int y, int width, int height, F texel) {
  w.push_back(0xA0000000u);
  w.push_back(xy(x, y));
  w.push_back(uint32_t(height) << 16 | uint32_t(width));
  std::vector<uint16_t> px;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) px.push_back(texel(i, j));
  if (px.size() & 1) px.push_back(0);
  for (size_t i = 0; i < px.size(); i += 2) w.push_back(uint32_t(px[i]) | uint32_t(px[i + 1]) << 16);
}

// Primitive kinds.
enum Kind : int {
  kGtQuad,      // Gouraud-textured quad
  kGTri,        // Gouraud triangle
  kFTri,        // flat triangle
  kFQuad,       // flat quad
  kGQuad,       // Gouraud quad
  kSprite,      // free-size sprite
  kGtTri,       // Gouraud-textured triangle
  kTQuad,       // textured quad modulated by one colour
  kRawQuad,     // raw textured quad
  kSprite8,     // 8 x 8 sprite
  kSprite16,    // 16 x 16 sprite
  kKinds,
};
constexpr const char* kKindNames[kKinds] = {"GT quads", "G tris",     "F tris",  "F quads",    "G quads",   "sprites",
                                            "GT tris",  "T quads",    "raw quads", "8x8 sprites", "16x16 sprites"};
constexpr bool is_sprite(int k) { return k == kSprite || k == kSprite8 || k == kSprite16; }
constexpr bool is_textured(int k) { return k == kGtQuad || k == kGtTri || k == kTQuad || k == kRawQuad || is_sprite(k); }
constexpr bool is_triangle(int k) { return k == kGTri || k == kFTri || k == kGtTri; }

// One primitive before scaling: its kind, centre, size and random words.
struct Shape {
  int kind;
  int cx, cy, w, h;
  bool eight_bit, semi;
  uint32_t seed;
};

inline double area(const Shape& s) {
  if (s.kind == kSprite8) return 64;
  if (s.kind == kSprite16) return 256;
  return is_triangle(s.kind) ? 0.5 * s.w * s.h : double(s.w) * s.h;
}

inline void emit(std::vector<uint32_t>& out, const Shape& s, double scale) {
  Rng r{s.seed | 1u};
  const bool fixed = is_sprite(s.kind);
  const int w = fixed ? s.w : std::max(2, int(s.w * scale)), h = fixed ? s.h : std::max(2, int(s.h * scale));
  const int x0 = s.cx - w / 2, y0 = s.cy - h / 2;
  // Corners slightly jittered, as projected geometry is.
  auto jx = [&](int x) { return x + r.below(5) - 2; };
  auto jy = [&](int y) { return y + r.below(5) - 2; };
  const uint32_t semi = s.semi ? 0x02000000u : 0;
  // Textured kinds: a 4-bit or 8-bit page with its CLUT, a texel box.
  auto uv = [](int uu, int vv) { return uint32_t(vv & 0xFF) << 8 | uint32_t(uu & 0xFF); };
  auto page_of = [&] {
    return (s.eight_bit ? kPage8X / 64 : kPage4X / 64) | (s.eight_bit ? 1u << 7 : 0) | uint32_t(r.below(4) << 5);
  };
  const uint32_t tclut = (s.eight_bit ? kClutY + 1 : kClutY) << 6;
  switch (s.kind) {
    case kGtQuad: {
      const uint32_t page = page_of();
      const uint32_t clut = tclut;
      const int u = r.below(192), v = r.below(192), tw = 8 + r.below(56), th = 8 + r.below(56);
      out.insert(out.end(), {0x3C000000u | semi | colour(r), xy(jx(x0), jy(y0)), clut << 16 | uv(u, v), colour(r),
                             xy(jx(x0 + w), jy(y0)), page << 16 | uv(u + tw, v), colour(r), xy(jx(x0), jy(y0 + h)),
                             uv(u, v + th), colour(r), xy(jx(x0 + w), jy(y0 + h)), uv(u + tw, v + th)});
      break;
    }
    case kGtTri: {
      const uint32_t page = page_of();
      const int u = r.below(192), v = r.below(192), tw = 8 + r.below(56), th = 8 + r.below(56);
      out.insert(out.end(), {0x34000000u | semi | colour(r), xy(jx(x0), jy(y0 + h)), tclut << 16 | uv(u, v + th),
                             colour(r), xy(jx(x0 + w / 2), jy(y0)), page << 16 | uv(u + tw / 2, v), colour(r),
                             xy(jx(x0 + w), jy(y0 + h)), uv(u + tw, v + th)});
      break;
    }
    case kTQuad:
    case kRawQuad: {  // one colour for the quad (ignored when raw)
      const uint32_t page = page_of();
      const int u = r.below(192), v = r.below(192), tw = 8 + r.below(56), th = 8 + r.below(56);
      const uint32_t op = s.kind == kTQuad ? 0x2C000000u : 0x2D000000u;
      out.insert(out.end(), {op | semi | colour(r), xy(jx(x0), jy(y0)), tclut << 16 | uv(u, v), xy(jx(x0 + w), jy(y0)),
                             page << 16 | uv(u + tw, v), xy(jx(x0), jy(y0 + h)), uv(u, v + th),
                             xy(jx(x0 + w), jy(y0 + h)), uv(u + tw, v + th)});
      break;
    }
    case kSprite8:
    case kSprite16: {  // from the page set before the sprites
      const uint32_t op = s.kind == kSprite8 ? 0x74000000u : 0x7C000000u;
      out.insert(out.end(), {op | semi | colour(r), xy(x0, y0), (kClutY << 6) << 16 | uv(r.below(240), r.below(240))});
      break;
    }
    case kGTri:
      out.insert(out.end(), {0x30000000u | semi | colour(r), xy(jx(x0), jy(y0 + h)), colour(r), xy(jx(x0 + w / 2), jy(y0)),
                             colour(r), xy(jx(x0 + w), jy(y0 + h))});
      break;
    case kFTri:
      out.insert(out.end(), {0x20000000u | semi | colour(r), xy(jx(x0), jy(y0)), xy(jx(x0 + w), jy(y0 + h / 3)),
                             xy(jx(x0 + w / 3), jy(y0 + h))});
      break;
    case kFQuad:
      out.insert(out.end(), {0x28000000u | semi | colour(r), xy(jx(x0), jy(y0)), xy(jx(x0 + w), jy(y0)),
                             xy(jx(x0), jy(y0 + h)), xy(jx(x0 + w), jy(y0 + h))});
      break;
    case kGQuad:
      out.insert(out.end(), {0x38000000u | semi | colour(r), xy(jx(x0), jy(y0)), colour(r), xy(jx(x0 + w), jy(y0)),
                             colour(r), xy(jx(x0), jy(y0 + h)), colour(r), xy(jx(x0 + w), jy(y0 + h))});
      break;
    default: {  // free-size sprite from the 4-bit page (the texture page set before the sprites)
      const uint32_t clut = kClutY << 6;
      out.insert(out.end(), {0x64000000u | semi | colour(r), xy(x0, y0),
                             clut << 16 | uint32_t(r.below(192)) << 8 | uint32_t(r.below(192)),
                             uint32_t(h) << 16 | uint32_t(w)});
      break;
    }
  }
}

// One entry of a frame's mix: count primitives of a kind whose sizes before
// scaling lie in [min, max].
struct MixEntry {
  int kind, count, min, max;
};

// The frame of a mix, back to front (the mix's entries in order, then
// shuffled but for its trailing sprites, which come last as a HUD's do),
// after a screen clear: polygons scaled together so that everything covers
// `screens` drawing areas; sprites keep their sizes; one in `semi_one_in`
// primitives is semi-transparent.
inline Gp0Frame build(uint32_t seed, const MixEntry* mix, int entries, double screens, int semi_one_in) {
  Gp0Frame f;
  Rng r{seed * 2654435761u + 1u};

  // Texture pages of 256 x 256 texels: 4-bit (64 halfwords wide), 8-bit
  // (128 wide); CLUTs of 16 and 256 entries with varied colours, entry 0
  // transparent.
  upload(f.setup, kPage4X, 0, 64, 256, [](int i, int j) {
    return uint16_t(((i * 4 + j) & 15) | ((i * 4 + 1 + j) & 15) << 4 | ((i + j * 3) & 15) << 8 | ((i ^ j) & 15) << 12);
  });
  upload(f.setup, kPage8X, 0, 128, 256, [](int i, int j) { return uint16_t(((i * 2 + j) & 255) | ((i + j * 5) & 255) << 8); });
  upload(f.setup, 0, kClutY, 16, 1, [](int i, int) { return uint16_t(i == 0 ? 0 : (i * 0x0843u) & 0x7FFF); });
  upload(f.setup, 0, kClutY + 1, 256, 1, [](int i, int) { return uint16_t(i == 0 ? 0 : (i * 0x1357u + 0x421u) & 0x7FFF); });

  std::vector<Shape> shapes;
  int per_kind[kKinds] = {};
  for (int e = 0; e < entries; ++e) {
    const MixEntry& m = mix[e];
    per_kind[m.kind] += m.count;
    for (int i = 0; i < m.count; ++i) {
      Shape s;
      s.kind = m.kind;
      s.cx = r.below(kW);
      s.cy = r.below(kH);
      s.w = m.min + r.below(m.max - m.min + 1);
      s.h = m.min + r.below(m.max - m.min + 1);
      if (s.kind == kSprite8) s.w = s.h = 8;
      if (s.kind == kSprite16) s.w = s.h = 16;
      s.eight_bit = r.below(2) == 1;
      s.semi = r.below(semi_one_in) == 0;
      s.seed = r.next();
      shapes.push_back(s);
    }
  }
  // Depth-sorted geometry arrives mixed; the HUD's sprites come last.
  size_t hud = 0;
  for (int e = entries - 1; e >= 0 && is_sprite(mix[e].kind); --e) hud += size_t(mix[e].count);
  const size_t polys = shapes.size() - hud;
  for (size_t i = polys - 1; i > 0; --i) std::swap(shapes[i], shapes[size_t(r.next() % (i + 1))]);
  // Polygons are scaled so that everything together covers the screens
  // asked for; sprites keep their sizes.
  double poly = 0, sprite = 0;
  for (const Shape& s : shapes) (is_sprite(s.kind) ? sprite : poly) += area(s);
  const double want = screens * double(kW) * double(kH);
  const double scale = want > sprite ? std::sqrt((want - sprite) / poly) : 1.0;

  f.nodes.push_back(0);
  f.frame.insert(f.frame.end(), {0xE3000000u, 0xE4000000u | (kH - 1) << 10 | (kW - 1), 0xE5000000u, 0xE6000000u,
                                 0xE2000000u, 0xE1000200u | kPage4X / 64});
  f.frame.insert(f.frame.end(), {0x02202830u, xy(0, 0), xy(kW, kH)});  // clear
  double covered = 0, textured = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    // Textured polygons change the texture page; the sprites take theirs here.
    if (i == polys) {
      f.nodes.push_back(f.frame.size());
      f.frame.push_back(0xE1000200u | kPage4X / 64);
    }
    f.nodes.push_back(f.frame.size());
    emit(f.frame, s, scale);
    const double a = is_sprite(s.kind) ? area(s) : area(s) * scale * scale;
    covered += a;
    if (is_textured(s.kind)) textured += a;
    f.primitives++;
  }
  f.nodes.push_back(f.frame.size());
  f.screens = covered / (double(kW) * double(kH));
  f.textured_screens = textured / (double(kW) * double(kH));
  for (int k = 0; k < kKinds; ++k) {
    if (!per_kind[k]) continue;
    if (!f.mix.empty()) f.mix += ", ";
    f.mix += std::string(kKindNames[k]) + " " + std::to_string(per_kind[k]);
  }
  return f;
}

}  // namespace gp0_frame_detail

inline Gp0Frame gp0_game_frame(uint32_t seed) {
  using namespace gp0_frame_detail;
  // The mix, back to front: sky and road as large Gouraud quads, scenery
  // and cars as textured quads, small shaded and flat polygons, HUD
  // sprites; about one in seven semi-transparent.
  static const MixEntry mix[] = {
      {kGQuad, 300, 8, 40}, {kGtQuad, 1200, 6, 30}, {kGTri, 700, 5, 26},
      {kFTri, 200, 4, 20},  {kFQuad, 200, 4, 20},   {kSprite, 400, 8, 24},
  };
  return build(seed, mix, int(sizeof mix / sizeof mix[0]), 3.4, 7);
}

// The heavier scene: most of the area textured (about twice the textured
// area of gp0_game_frame), a few large near polygons among many small far
// ones, and the HUD's sprites in three sizes.
inline Gp0Frame gp0_heavy_frame(uint32_t seed) {
  using namespace gp0_frame_detail;
  static const MixEntry mix[] = {
      {kGtQuad, 12, 70, 150},  // near scenery
      {kGQuad, 8, 80, 160},    // sky and road
      {kGtQuad, 880, 6, 30},   {kGtTri, 500, 6, 30}, {kTQuad, 300, 6, 28}, {kRawQuad, 200, 6, 28},
      {kGQuad, 140, 8, 36},    {kGTri, 300, 5, 26},  {kFTri, 60, 4, 20},   {kFQuad, 60, 4, 20},
      {kSprite8, 200, 8, 8},   {kSprite16, 160, 16, 16}, {kSprite, 180, 8, 24},
  };
  return build(seed, mix, int(sizeof mix / sizeof mix[0]), 6.35, 14);
}

// The frame's packets fed one node at a time, as the GPU's linked-list DMA
// gives them to the command port (`block` is gpu_write_gp0_block).
template <class Block>
inline void gp0_feed_nodes(const Gp0Frame& f, Block block) {
  for (size_t k = 0; k + 1 < f.nodes.size(); ++k) block(f.frame.data() + f.nodes[k], f.nodes[k + 1] - f.nodes[k]);
}
