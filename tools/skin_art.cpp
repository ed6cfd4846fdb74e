// Draws the default launcher skin's pictures at build time, so the skin
// ships no image made elsewhere: backdrop.png (a night road running to a
// glowing horizon) and brand.png (the program's mark: a slanted double
// chevron on a rounded badge). Both are pure functions of their pixel
// position, sampled 4 x 4 per pixel for smooth edges, so every build writes
// the same bytes.
//
//   kelvane_skin_art <output folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

struct Rgba {
  float r, g, b, a;
};

Rgba mix(Rgba x, Rgba y, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// Paints `top` over `under` with coverage `cov`.
Rgba over(Rgba under, Rgba top, float cov) {
  float a = std::clamp(top.a * cov, 0.0f, 1.0f);
  float out_a = a + under.a * (1 - a);
  if (out_a <= 0) return {0, 0, 0, 0};
  auto ch = [&](float t, float u) { return (t * a + u * under.a * (1 - a)) / out_a; };
  return {ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b), out_a};
}

Rgba hex(uint32_t rgb, float a = 1) {
  return {float(rgb >> 16 & 255) / 255, float(rgb >> 8 & 255) / 255, float(rgb & 255) / 255, a};
}

float smooth(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// A small integer hash for star placement: the same stars in every build.
uint32_t hash2(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u;
  h ^= h >> 13;
  h *= 0x85ebca6bu;
  h ^= h >> 16;
  return h;
}

const Rgba kAccent = hex(0xff6a3d), kAccent2 = hex(0x3fb8ff);

// Backdrop, in coordinates u (0..1 across) and v (0..1 down), aspect 16:9.
Rgba backdrop(float u, float v) {
  const float horizon = 0.58f;
  Rgba c;
  if (v < horizon) {
    // Sky: deep blue at the top warming to the glow at the horizon.
    float t = v / horizon;
    c = mix(hex(0x07081a), hex(0x1c1838), t);
    c = mix(c, hex(0x6a2a3a), smooth(0.65f, 1.0f, t));
    // Stars, fewer towards the horizon.
    uint32_t h = hash2(uint32_t(u * 960), uint32_t(v * 540));
    if ((h & 1023) < 3 && t < 0.8f) c = mix(c, hex(0xffffff), 0.6f * (1 - t));
  } else {
    // Ground: dark, with a road running to the vanishing point.
    float d = (v - horizon) / (1 - horizon);  // 0 at the horizon, 1 at the bottom
    c = mix(hex(0x120f22), hex(0x07070f), d);
    float x = (u - 0.5f) / std::max(d, 1e-3f);  // road-space across
    float road = 1 - smooth(0.55f, 0.6f, std::fabs(x));
    c = mix(c, hex(0x17172a), road);
    // Edge lines and the dashed centre line, their depth from 1/d.
    float z = 1 / std::max(d, 1e-3f);
    float edge = 1 - smooth(0.0f, 0.02f, std::fabs(std::fabs(x) - 0.56f) * d);
    c = over(c, mix(kAccent, kAccent2, u < 0.5f ? 0.0f : 1.0f), edge * 0.8f * smooth(0.0f, 0.15f, d));
    bool dash = std::fmod(z * 1.5f, 2.0f) < 1.0f;
    float centre = (1 - smooth(0.0f, 0.012f, std::fabs(x) * d)) * (dash ? 1.0f : 0.0f);
    c = over(c, hex(0xeceef8), centre * 0.5f * smooth(0.0f, 0.2f, d));
    // Cross lines of a grid beside the road.
    float grid = 1 - smooth(0.0f, 0.06f, std::fabs(std::fmod(z, 1.0f) - 0.5f) * 2 * d * 4);
    c = over(c, hex(0x3fb8ff), grid * 0.12f * (1 - road) * smooth(0.0f, 0.3f, d));
  }
  // The glow where road and sky meet.
  float dx = (u - 0.5f) * 1.6f, dy = (v - horizon) * 4.0f;
  float glow = std::exp(-(dx * dx + dy * dy) * 3.0f);
  c = over(c, kAccent, glow * 0.55f);
  c = over(c, hex(0xffd2a8), std::exp(-(dx * dx * 6 + dy * dy * 20)) * 0.5f);
  // Darken the left, where the launcher's rail sits.
  c = mix(c, hex(0x05050a), (1 - smooth(0.0f, 0.35f, u)) * 0.45f);
  c.a = 1;
  return c;
}

// Distance from p to the segment a..b.
float seg_dist(float px, float py, float ax, float ay, float bx, float by) {
  float vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
  float t = std::clamp((wx * vx + wy * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
  float dx = wx - vx * t, dy = wy - vy * t;
  return std::sqrt(dx * dx + dy * dy);
}

// Brand mark in coordinates x, y in -1..1.
Rgba brand(float x, float y) {
  Rgba c{0, 0, 0, 0};
  // Rounded square badge, turned a little like the italic logo text.
  float rx = x * 0.985f + y * 0.17f, ry = y * 0.985f - x * 0.17f;
  float qx = std::fabs(rx) - 0.62f, qy = std::fabs(ry) - 0.62f;
  float outside = std::sqrt(std::max(qx, 0.0f) * std::max(qx, 0.0f) + std::max(qy, 0.0f) * std::max(qy, 0.0f));
  float box = outside + std::min(std::max(qx, qy), 0.0f) - 0.3f;
  float badge = 1 - smooth(-0.01f, 0.01f, box);
  c = over(c, mix(kAccent, hex(0xd8402a), (ry + 1) * 0.5f), badge);
  // A thin bright rim.
  c = over(c, hex(0xffb08a), (1 - smooth(0.0f, 0.025f, std::fabs(box + 0.04f))) * 0.6f * badge);
  // Two chevrons pointing right, the second one trailing.
  for (int k = 0; k < 2; ++k) {
    float ox = -0.28f + 0.36f * float(k);
    float d = std::min(seg_dist(x, y, ox - 0.18f, -0.42f, ox + 0.16f, 0.0f),
                       seg_dist(x, y, ox + 0.16f, 0.0f, ox - 0.18f, 0.42f));
    float stroke = 1 - smooth(0.085f, 0.105f, d);
    c = over(c, k == 0 ? hex(0xffffff) : hex(0xffffff, 0.75f), stroke * badge);
  }
  return c;
}

template <class F>
std::vector<uint8_t> render(int w, int h, F shade, float sx0, float sx1, float sy0, float sy1) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  const int ss = 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int j = 0; j < ss; ++j)
        for (int i = 0; i < ss; ++i) {
          float fx = (float(x) + (float(i) + 0.5f) / ss) / float(w);
          float fy = (float(y) + (float(j) + 0.5f) / ss) / float(h);
          Rgba c = shade(sx0 + (sx1 - sx0) * fx, sy0 + (sy1 - sy0) * fy);
          // Average premultiplied, so transparent samples add no colour.
          acc[0] += c.r * c.a;
          acc[1] += c.g * c.a;
          acc[2] += c.b * c.a;
          acc[3] += c.a;
        }
      uint8_t* o = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
      float a = acc[3] / (ss * ss);
      for (int k = 0; k < 3; ++k) {
        float v = acc[3] > 0 ? acc[k] / acc[3] : 0;
        o[k] = uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
      }
      o[3] = uint8_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
    }
  return px;
}

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& px) {
  if (stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4)) return true;
  std::fprintf(stderr, "kelvane_skin_art: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int bw = 960, bh = 540, mark = 128;
  bool ok = write_png(dir + "/backdrop.png", bw, bh, render(bw, bh, backdrop, 0, 1, 0, 1));
  ok = write_png(dir + "/brand.png", mark, mark, render(mark, mark, brand, -1, 1, -1, 1)) && ok;
  return ok ? 0 : 1;
}
