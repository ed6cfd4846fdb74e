// A game-like frame as the GPU's command port sees it, for every renderer
// benchmark to draw the same picture: about 3,000 primitives in a 320 x 240
// drawing area whose areas add up to about 3.4 screens, in the mix a racing
// game sends (Gouraud-textured quads from 4-bit and 8-bit pages, some of
// them semi-transparent, Gouraud triangles and quads, flat polygons,
// sprites), after a screen clear.
//
// gp0_game_frame(seed) is deterministic: the same seed gives the same words
// on every machine and build. `setup` uploads the two texture pages and
// their CLUTs once; `frame` is one frame's commands, to be written to GP0 as
// they are (draw area, offset, texture page and the primitives), in
// `nodes` as a linked-list DMA hands them over (gp0_feed_nodes). Header
// only, so the raster and OpenGL benchmarks include the same generator.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct Gp0Frame {
  std::vector<uint32_t> setup;  // texture and CLUT uploads
  std::vector<uint32_t> frame;  // one frame
  // Where each packet of `frame` starts, and frame.size() last: the nodes a
  // guest's ordering table would hand the DMA (the environment with the
  // clear, then one per primitive and the sprites' texture page).
  std::vector<size_t> nodes;
  uint32_t primitives = 0;
  double screens = 0;  // summed primitive area / drawing area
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

// One primitive before scaling: its kind, centre, size and random words.
struct Shape {
  int kind;  // 0 textured quad, 1 Gouraud triangle, 2 flat triangle, 3 flat quad, 4 Gouraud quad, 5 sprite
  int cx, cy, w, h;
  bool eight_bit, semi;
  uint32_t seed;
};

inline double area(const Shape& s) { return (s.kind == 1 || s.kind == 2) ? 0.5 * s.w * s.h : double(s.w) * s.h; }

inline void emit(std::vector<uint32_t>& out, const Shape& s, double scale) {
  Rng r{s.seed | 1u};
  const int w = s.kind == 5 ? s.w : std::max(2, int(s.w * scale)), h = s.kind == 5 ? s.h : std::max(2, int(s.h * scale));
  const int x0 = s.cx - w / 2, y0 = s.cy - h / 2;
  // Corners slightly jittered, as projected geometry is.
  auto jx = [&](int x) { return x + r.below(5) - 2; };
  auto jy = [&](int y) { return y + r.below(5) - 2; };
  const uint32_t semi = s.semi ? 0x02000000u : 0;
  switch (s.kind) {
    case 0: {  // Gouraud-textured quad
      const uint32_t page = (s.eight_bit ? kPage8X / 64 : kPage4X / 64) | (s.eight_bit ? 1u << 7 : 0) | (r.below(4) << 5);
      const uint32_t clut = (s.eight_bit ? kClutY + 1 : kClutY) << 6;
      const int u = r.below(192), v = r.below(192), tw = 8 + r.below(56), th = 8 + r.below(56);
      auto uv = [](int uu, int vv) { return uint32_t(vv & 0xFF) << 8 | uint32_t(uu & 0xFF); };
      out.insert(out.end(), {0x3C000000u | semi | colour(r), xy(jx(x0), jy(y0)), clut << 16 | uv(u, v), colour(r),
                             xy(jx(x0 + w), jy(y0)), page << 16 | uv(u + tw, v), colour(r), xy(jx(x0), jy(y0 + h)),
                             uv(u, v + th), colour(r), xy(jx(x0 + w), jy(y0 + h)), uv(u + tw, v + th)});
      break;
    }
    case 1:  // Gouraud triangle
      out.insert(out.end(), {0x30000000u | semi | colour(r), xy(jx(x0), jy(y0 + h)), colour(r), xy(jx(x0 + w / 2), jy(y0)),
                             colour(r), xy(jx(x0 + w), jy(y0 + h))});
      break;
    case 2:  // flat triangle
      out.insert(out.end(), {0x20000000u | semi | colour(r), xy(jx(x0), jy(y0)), xy(jx(x0 + w), jy(y0 + h / 3)),
                             xy(jx(x0 + w / 3), jy(y0 + h))});
      break;
    case 3:  // flat quad
      out.insert(out.end(), {0x28000000u | semi | colour(r), xy(jx(x0), jy(y0)), xy(jx(x0 + w), jy(y0)),
                             xy(jx(x0), jy(y0 + h)), xy(jx(x0 + w), jy(y0 + h))});
      break;
    case 4:  // Gouraud quad
      out.insert(out.end(), {0x38000000u | semi | colour(r), xy(jx(x0), jy(y0)), colour(r), xy(jx(x0 + w), jy(y0)),
                             colour(r), xy(jx(x0), jy(y0 + h)), colour(r), xy(jx(x0 + w), jy(y0 + h))});
      break;
    default: {  // sprite from the 4-bit page (the texture page set before the sprites)
      const uint32_t clut = kClutY << 6;
      out.insert(out.end(), {0x64000000u | semi | colour(r), xy(x0, y0),
                             clut << 16 | uint32_t(r.below(192)) << 8 | uint32_t(r.below(192)),
                             uint32_t(h) << 16 | uint32_t(w)});
      break;
    }
  }
}

}  // namespace gp0_frame_detail

inline Gp0Frame gp0_game_frame(uint32_t seed) {
  using namespace gp0_frame_detail;
  Gp0Frame f;
  Rng r{seed * 2654435761u + 1u};

  // Texture pages of 256 x 256 texels: 4-bit (64 halfwords wide), 8-bit
  // (128 wide); CLUTs of 16 and 256 entries with varied colours.
  upload(f.setup, kPage4X, 0, 64, 256, [](int i, int j) {
    return uint16_t(((i * 4 + j) & 15) | ((i * 4 + 1 + j) & 15) << 4 | ((i + j * 3) & 15) << 8 | ((i ^ j) & 15) << 12);
  });
  upload(f.setup, kPage8X, 0, 128, 256, [](int i, int j) { return uint16_t(((i * 2 + j) & 255) | ((i + j * 5) & 255) << 8); });
  upload(f.setup, 0, kClutY, 16, 1, [](int i, int) { return uint16_t(i == 0 ? 0 : (i * 0x0843u) & 0x7FFF); });
  upload(f.setup, 0, kClutY + 1, 256, 1, [](int i, int) { return uint16_t(i == 0 ? 0 : (i * 0x1357u + 0x421u) & 0x7FFF); });

  // The mix, back to front: sky and road as large Gouraud quads, scenery
  // and cars as textured quads, small shaded and flat polygons, HUD sprites.
  const struct { int kind, count, min, max; } mix[] = {
      {4, 300, 8, 40}, {0, 1200, 6, 30}, {1, 700, 5, 26}, {2, 200, 4, 20}, {3, 200, 4, 20}, {5, 400, 8, 24},
  };
  std::vector<Shape> shapes;
  for (const auto& m : mix)
    for (int i = 0; i < m.count; ++i) {
      Shape s;
      s.kind = m.kind;
      s.cx = r.below(kW);
      s.cy = r.below(kH);
      s.w = m.min + r.below(m.max - m.min + 1);
      s.h = m.min + r.below(m.max - m.min + 1);
      s.eight_bit = r.below(2) == 1;
      s.semi = r.below(7) == 0;
      s.seed = r.next();
      shapes.push_back(s);
    }
  // Depth-sorted geometry arrives mixed; the HUD's sprites come last.
  const size_t polys = shapes.size() - mix[5].count;
  for (size_t i = polys - 1; i > 0; --i) std::swap(shapes[i], shapes[size_t(r.next() % (i + 1))]);
  // Polygons are scaled so that everything together covers 3.4 screens;
  // sprites keep their sizes.
  double poly = 0, sprite = 0;
  for (const Shape& s : shapes) (s.kind == 5 ? sprite : poly) += area(s);
  const double want = 3.4 * double(kW) * double(kH);
  const double scale = want > sprite ? std::sqrt((want - sprite) / poly) : 1.0;

  f.nodes.push_back(0);
  f.frame.insert(f.frame.end(), {0xE3000000u, 0xE4000000u | (kH - 1) << 10 | (kW - 1), 0xE5000000u, 0xE6000000u,
                                 0xE2000000u, 0xE1000200u | kPage4X / 64});
  f.frame.insert(f.frame.end(), {0x02202830u, xy(0, 0), xy(kW, kH)});  // clear
  double covered = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    // Textured polygons change the texture page; the sprites take theirs here.
    if (i == polys) {
      f.nodes.push_back(f.frame.size());
      f.frame.push_back(0xE1000200u | kPage4X / 64);
    }
    f.nodes.push_back(f.frame.size());
    emit(f.frame, s, scale);
    const double a = s.kind == 5 ? area(s) : area(s) * scale * scale;
    covered += a;
    f.primitives++;
  }
  f.nodes.push_back(f.frame.size());
  f.screens = covered / (double(kW) * double(kH));
  return f;
}

// The frame's packets fed one node at a time, as the GPU's linked-list DMA
// gives them to the command port (`block` is gpu_write_gp0_block).
template <class Block>
inline void gp0_feed_nodes(const Gp0Frame& f, Block block) {
  for (size_t k = 0; k + 1 < f.nodes.size(); ++k) block(f.frame.data() + f.nodes[k], f.nodes[k + 1] - f.nodes[k]);
}
