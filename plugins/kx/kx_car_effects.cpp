// The car effects' drawing, textures, uniforms and command (see
// kx_car_effects.h). Particles are drawn into the HUD's background draw list
// in host pixels: smoke and puffs sorted far to near with normal blending,
// flames, sparks and debris additively, each hidden where the emitting
// car's body stands between it and the camera. The simulation steps only
// when the game frame moves on, so particles stand still between game
// frames. The brightness probe reads three rows of the composed picture into
// two alternating pixel-pack buffers and maps the one from the frame before,
// so the draw never waits on the GPU.
#include "plugins/kx/kx_car_effects.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_game.h"
#include "plugins/kx/kx_race_hud.h"
#include "render/gl/gl_postfx.h"

namespace {

// World units per metre: dividing a speed in units by it gives the metres per second that the
// measure command prints.
constexpr float kUnits = 125.0f;
// One full turn is 4096 steps, so a step is 2*pi/4096 radians and a heading of 1024 is a quarter
// turn.
constexpr float kAngleToRad = 0.0015339808f;

// The GL entry points, looked up by name once (GL types spelled out so no
// GL header is needed here).
typedef unsigned int GLenum_;
typedef unsigned int GLuint_;
typedef int GLint_;
typedef int GLsizei_;
typedef std::ptrdiff_t GLsizeiptr_;
typedef std::ptrdiff_t GLintptr_;
// A pointer stays null when the driver lacks the function, so users test the ones they need before
// calling.
struct GlTable {
  void (*BlendFunc)(GLenum_, GLenum_);
  void (*GenTextures)(GLsizei_, GLuint_*);
  void (*BindTexture)(GLenum_, GLuint_);
  void (*TexParameteri)(GLenum_, GLenum_, GLint_);
  void (*TexImage2D)(GLenum_, GLint_, GLint_, GLsizei_, GLsizei_, GLint_, GLenum_, GLenum_, const void*);
  void (*GenerateMipmap)(GLenum_);
  void (*GetIntegerv)(GLenum_, GLint_*);
  void (*GenBuffers)(GLsizei_, GLuint_*);
  void (*BindBuffer)(GLenum_, GLuint_);
  void (*BufferData)(GLenum_, GLsizeiptr_, const void*, GLenum_);
  void (*ReadPixels)(GLint_, GLint_, GLsizei_, GLsizei_, GLenum_, GLenum_, void*);
  void* (*MapBufferRange)(GLenum_, GLintptr_, GLsizeiptr_, unsigned);
  unsigned char (*UnmapBuffer)(GLenum_);
  void (*PixelStorei)(GLenum_, GLint_);
};

enum : unsigned {
  kGlTexture2D = 0x0DE1,
  kGlTextureBinding2D = 0x8069,
  kGlMinFilter = 0x2801,
  kGlMagFilter = 0x2800,
  kGlWrapS = 0x2802,
  kGlWrapT = 0x2803,
  kGlLinear = 0x2601,
  kGlLinearMipmapLinear = 0x2703,
  kGlClampToEdge = 0x812F,
  kGlRgba = 0x1908,
  kGlRgba8 = 0x8058,
  kGlUnsignedByte = 0x1401,
  kGlSrcAlpha = 0x0302,
  kGlOne = 1,
  kGlPixelPackBuffer = 0x88EB,
  kGlStreamRead = 0x88E1,
  kGlPackAlignment = 0x0D05,
  kGlMapReadBit = 0x0001,
};

GlTable gl;

// Effects state (the draw thread's own).
bool s_enabled = false;
bool g_on = true;
bool g_debug = false;
int g_delay = 1;
bool g_env_read = false;
bool g_textures_tried = false;
bool g_textures_ok = false;
KXEffectsSim g_sim;
bool g_have_frame = false;
// Frame number of the last simulated state; it means nothing until g_have_frame is set, which lets
// frame 0 be simulated too.
uint32_t g_last_frame = 0;
GLuint_ g_smoke_tex[4];
GLuint_ g_flame_tex = 0;
GLuint_ g_pbo[2];
int g_pbo_width = 0;
// Index of the buffer the current frame fills; the other one, 1 - g_pbo_write, holds the rows of
// the frame before.
int g_pbo_write = 0;
// Set once a buffer of the present width has been filled, so freshly allocated storage is not
// taken for a picture.
bool g_pbo_full = false;
// Smoothed scene brightness, moved by the probe and used to shade smoke and puffs and to weight
// the light uniform.
float g_brightness = 0.8f;

// Control words from the command (any thread).
std::atomic<int> g_lab_active{-1}, g_lab_debug{-1}, g_lab_delay{-1}, g_lab_flame{0};
// Unlike the -1 slots, which the draw empties when it takes a value, these two are levels that
// stay in force until changed. Smoke holds the car number plus one, with 0 for off.
std::atomic<int> g_lab_smoke{0}, g_lab_everywhere{0};
// Copies of the simulation's figures, stored by the draw so the command can report them without
// touching g_sim from another thread.
std::atomic<float> g_measure_speedo{0}, g_measure_computed{0}, g_measure_camera{0};
std::atomic<uint32_t> g_measure_vblanks{0};

// The function pointer type is deduced from the slot, so the table's declaration is the one place
// where a signature is written.
template <typename F>
void load(F& slot, const char* name) {
  slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

void load_gl() {
  load(gl.BlendFunc, "glBlendFunc");
  load(gl.GenTextures, "glGenTextures");
  load(gl.BindTexture, "glBindTexture");
  load(gl.TexParameteri, "glTexParameteri");
  load(gl.TexImage2D, "glTexImage2D");
  load(gl.GenerateMipmap, "glGenerateMipmap");
  load(gl.GetIntegerv, "glGetIntegerv");
  load(gl.GenBuffers, "glGenBuffers");
  load(gl.BindBuffer, "glBindBuffer");
  load(gl.BufferData, "glBufferData");
  load(gl.ReadPixels, "glReadPixels");
  load(gl.MapBufferRange, "glMapBufferRange");
  load(gl.UnmapBuffer, "glUnmapBuffer");
  load(gl.PixelStorei, "glPixelStorei");
}

// Neutral values for when there is no race view to describe. The last component is 0 here and 1
// where publish_uniforms has real data; the sun's 1.5 puts it half a picture above the top edge.
void reset_uniforms() {
  psx_host_set_post_uniform("u_sun", 0.5f, 1.5f, 0, 0);
  psx_host_set_post_uniform("u_race", 0, 0.5f, 0.5f, 0);
  psx_host_set_post_uniform("u_vo", 0, 0, 0, 0);
}

// ---- textures ------------------------------------------------------------

float smooth(float f) { return f * f * (3.0f - 2.0f * f); }
float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The second remainder is needed because % keeps the sign in C++: for i = -1 and period 4 it gives
// -1, then 3, then 3.
int wrap(int i, int period) { return ((i % period) + period) % period; }

// Hashes a lattice point to a fixed value in 0..1. The arithmetic is unsigned so that overflow
// wraps, and equal inputs give equal values, which makes neighbouring noise cells agree on their
// shared corners.
float corner(int ix, int iy, uint32_t seed) {
  uint32_t h = uint32_t(ix) * 0x165667B1u + uint32_t(iy) * 0x27D4EB2Fu + seed * 0x85EBCA77u;
  h = (h ^ (h >> 13)) * 0x4BF19F61u;
  return float((h ^ (h >> 16)) & 0xFFFFu) / 65535.0f;
}

// Blends the four corner values around the point. The smoothed weights have zero slope at the cell
// borders, so no creases show there, and wrapping the corners makes the pattern repeat after
// period cells.
float noise(float x, float y, int period, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = int(fx), iy = int(fy);
  const int x0 = wrap(ix, period), x1 = wrap(ix + 1, period), y0 = wrap(iy, period), y1 = wrap(iy + 1, period);
  const float u = smooth(x - fx), v = smooth(y - fy);
  const float a = corner(x0, y0, seed), b = corner(x1, y0, seed), c = corner(x0, y1, seed), d = corner(x1, y1, seed);
  return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v;
}

// Five octaves, each twice the frequency and half the weight of the last.
float octaves(float x, float y, uint32_t seed) {
  float sum = 0;
  for (int k = 0; k < 5; ++k) {
    const float f = float(1 << k);
    // The weights 1/2 to 1/32 add up to 31/32, so the sum stays below 1. The period grows with the
    // frequency, so each octave repeats after the same 4 input units.
    sum += noise(x * f, y * f, 4 << k, seed + 17u * uint32_t(k)) / float(2 << k);
  }
  return sum;
}

// Fills a 128 by 128 RGBA picture of one smoke puff. A shapes the ragged outline, while the finer
// B varies the density and the shading.
void smoke_pixels(uint32_t seed, std::vector<uint8_t>& out) {
  const int n = 128;
  out.resize(size_t(n) * n * 4);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float u = 2.0f * (float(i) + 0.5f) / float(n) - 1, v = 2.0f * (float(j) + 0.5f) / float(n) - 1;
      const float d = std::hypot(u, v);
      const float A = octaves(1.6f * u + 3, 1.6f * v + 3, seed);
      const float B = octaves(3.2f * u + 7, 3.2f * v + 1, seed + 101);
      // With A at 0.5 the cover is full up to d = 0.25 and gone at d = 1; other values of A push
      // that edge in or out by up to about 0.28.
      const float a0 = clamp01(((A - 0.5f) * 0.55f + d - 1) / -0.75f);
      const float a = std::min((0.55f + 0.6f * B) * smooth(a0), 1.0f);
      // The shade goes from 1 near v = -0.6 down to 0.78 near v = 0.6, so an unrotated puff looks
      // lit from above.
      const float s0 = clamp01(((B - 0.5f) * 0.3f + v - 0.6f) / -1.2f);
      const float s = 0.78f + 0.22f * smooth(s0);
      uint8_t* p = &out[(size_t(j) * n + i) * 4];
      p[0] = p[1] = uint8_t(std::floor(255 * s));
      p[2] = uint8_t(std::floor(255 * std::min(1.02f * s, 1.0f)));
      p[3] = uint8_t(std::floor(255 * a));
    }
}

void flame_pixels(std::vector<uint8_t>& out) {
  const int n = 64;
  out.resize(size_t(n) * n * 4);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float u = 2.0f * (float(i) + 0.5f) / float(n) - 1, v = 2.0f * (float(j) + 0.5f) / float(n) - 1;
      const float d = std::hypot(u, v);
      // Opacity falls from the centre to the rim, with noise roughening the edge. The colour stays
      // white because each draw supplies its own tint.
      const float t = clamp01(1 - d - (octaves(2.2f * u + 5, 2.2f * v + 9, 77) - 0.5f) * 0.45f);
      uint8_t* p = &out[(size_t(j) * n + i) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = uint8_t(std::floor(255 * std::pow(smooth(t), 1.4f)));
    }
}

GLuint_ texture_rgba(const std::vector<uint8_t>& bytes, int size) {
  GLint_ previous = 0;
  // The binding is put back at the end, since this runs in the middle of a host frame whose own
  // texture may be bound.
  gl.GetIntegerv(kGlTextureBinding2D, &previous);
  GLuint_ tex = 0;
  gl.GenTextures(1, &tex);
  if (!tex) return 0;
  gl.BindTexture(kGlTexture2D, tex);
  // A mipmap filter on a texture without mipmaps leaves it incomplete and it would not sample
  // properly, so plain linear is used when they cannot be generated.
  gl.TexParameteri(kGlTexture2D, kGlMinFilter, gl.GenerateMipmap ? kGlLinearMipmapLinear : kGlLinear);
  gl.TexParameteri(kGlTexture2D, kGlMagFilter, kGlLinear);
  gl.TexParameteri(kGlTexture2D, kGlWrapS, kGlClampToEdge);
  gl.TexParameteri(kGlTexture2D, kGlWrapT, kGlClampToEdge);
  gl.TexImage2D(kGlTexture2D, 0, GLint_(kGlRgba8), size, size, 0, kGlRgba, kGlUnsignedByte, bytes.data());
  if (gl.GenerateMipmap) gl.GenerateMipmap(kGlTexture2D);
  gl.BindTexture(kGlTexture2D, GLuint_(previous));
  return tex;
}

bool make_textures() {
  if (!gl.GenTextures || !gl.BindTexture || !gl.TexParameteri || !gl.TexImage2D || !gl.GetIntegerv) return false;
  std::vector<uint8_t> bytes;
  // Four different puffs, picked by the low two bits of a particle's variant so that neighbouring
  // ones do not look alike.
  static const uint32_t kSeeds[4] = {11, 42, 73, 104};
  for (int i = 0; i < 4; ++i) {
    smoke_pixels(kSeeds[i], bytes);
    g_smoke_tex[i] = texture_rgba(bytes, 128);
  }
  flame_pixels(bytes);
  g_flame_tex = texture_rgba(bytes, 64);
  return g_flame_tex != 0;
}

// ---- brightness probe ----------------------------------------------------

void probe_brightness(int width, int height) {
  if (!gl.GenBuffers || !gl.BindBuffer || !gl.BufferData || !gl.ReadPixels || !gl.MapBufferRange || !gl.UnmapBuffer)
    return;
  // Three rows of RGBA pixels at 4 bytes each.
  const GLsizeiptr_ bytes = GLsizeiptr_(width) * 12;
  // A new width needs new storage in both buffers. The names are generated once and kept; clearing
  // g_pbo_full skips the readback until one buffer has been filled again.
  if (width != g_pbo_width) {
    if (!g_pbo[0]) gl.GenBuffers(2, g_pbo);
    for (GLuint_ b : g_pbo) {
      gl.BindBuffer(kGlPixelPackBuffer, b);
      gl.BufferData(kGlPixelPackBuffer, bytes, nullptr, kGlStreamRead);
    }
    g_pbo_width = width;
    g_pbo_full = false;
  }
  // The host's pack alignment is saved here and restored after the reads, so its own readbacks are
  // unaffected.
  GLint_ alignment = 4;
  if (gl.GetIntegerv) gl.GetIntegerv(kGlPackAlignment, &alignment);
  if (gl.PixelStorei) gl.PixelStorei(kGlPackAlignment, 4);
  // With a pack buffer bound, the last argument of ReadPixels is a byte offset into it, so row r
  // lands at r * width * 4.
  gl.BindBuffer(kGlPixelPackBuffer, g_pbo[g_pbo_write]);
  // For a height of 720 these are rows 252, 396 and 540, counted from the bottom as GL does.
  const int rows[3] = {height * 35 / 100, height * 55 / 100, height * 75 / 100};
  for (int r = 0; r < 3; ++r)
    gl.ReadPixels(0, rows[r], width, 1, kGlRgba, kGlUnsignedByte,
                  reinterpret_cast<void*>(std::intptr_t(r) * width * 4));
  if (gl.PixelStorei) gl.PixelStorei(kGlPackAlignment, alignment);
  if (g_pbo_full) {
    gl.BindBuffer(kGlPixelPackBuffer, g_pbo[1 - g_pbo_write]);
    // If mapping fails, the brightness simply keeps its last value.
    if (const uint8_t* px = static_cast<const uint8_t*>(gl.MapBufferRange(kGlPixelPackBuffer, 0, bytes, kGlMapReadBit))) {
      double sum = 0;
      long counted = 0;
      for (int r = 0; r < 3; ++r)
        for (int x = width / 8; x < 7 * width / 8; ++x) {
          const uint8_t* p = px + (size_t(r) * width + x) * 4;
          sum += 0.3 * p[0] + 0.55 * p[1] + 0.15 * p[2];
          counted++;
        }
      // A mean of 100 gives 100 / 255 * 1.6 + 0.25, about 0.88. Black gives 0.25 and bright scenes
      // stop at 1.
      const float b = counted ? std::min(float(sum / counted) / 255.0f * 1.6f + 0.25f, 1.0f) : 1.0f;
      gl.UnmapBuffer(kGlPixelPackBuffer);
      // Closing a tenth of the gap per call keeps smoke from flickering: from 0.8 towards 0.3 it
      // goes to 0.75, then 0.705.
      g_brightness += (b - g_brightness) * 0.1f;
    }
  }
  // Left bound, this buffer would make later pixel reads treat their destination pointers as
  // offsets.
  gl.BindBuffer(kGlPixelPackBuffer, 0);
  g_pbo_write = 1 - g_pbo_write;
  g_pbo_full = true;
}

// ---- drawing -------------------------------------------------------------

ImU32 pack(float r, float g, float b, float a) {
  // Clamps first and then rounds to the nearest byte, so 0.5 becomes 128 and no channel can spill
  // into its neighbour. Red ends up in the lowest byte, ImGui's default order.
  auto c = [](float v) { return ImU32(std::floor(255.0f * clamp01(v) + 0.5f)); };
  return c(r) | (c(g) << 8) | (c(b) << 16) | (c(a) << 24);
}
// Red is fixed at 1; the arguments are green, blue and alpha.
ImU32 rgba(float g, float b, float a) { return pack(1, g, b, a); }

// The half sizes hw and hh are turned by the angle into two half-axis vectors, and the corners are
// the centre plus or minus them. Screen y points down, so a positive angle turns clockwise.
void quad(ImDrawList* list, GLuint_ tex, ImVec2 c, float angle, float hw, float hh, ImU32 colour) {
  const float ca = std::cos(angle), sa = std::sin(angle);
  const ImVec2 ax(ca * hw, sa * hw), ay(-sa * hh, ca * hh);
  list->AddImageQuad(ImTextureID(std::intptr_t(tex)), ImVec2(c.x - ax.x - ay.x, c.y - ax.y - ay.y),
                     ImVec2(c.x + ax.x - ay.x, c.y + ax.y - ay.y), ImVec2(c.x + ax.x + ay.x, c.y + ax.y + ay.y),
                     ImVec2(c.x - ax.x + ay.x, c.y - ax.y + ay.y), ImVec2(0, 0), ImVec2(1, 0), ImVec2(1, 1),
                     ImVec2(0, 1), colour);
}

// ImGui calls this while rendering the list, not while it is built, so it affects the commands
// recorded after it. Light is added to the picture, which makes the drawing order of flames and
// sparks irrelevant.
void additive_blend(const ImDrawList*, const ImDrawCmd*) {
  if (gl.BlendFunc) gl.BlendFunc(kGlSrcAlpha, kGlOne);
}

// One projected particle. The pointer refers into g_sim.particles, so that vector must not change
// until the view has been drawn.
struct Sorted {
  float depth;
  const KXParticle* p;
  ImVec2 at;
  float radius;
  bool at_max;
};

// Turns a world position into host pixels through the game's 320 by 240 picture. On failure
// neither output is written, and depth may be null.
bool project(const KXRaceState& s, int view, const KXScreen& sc, const float w[3], ImVec2* at, float* depth) {
  float x, y, z;
  if (!kx_race_project(&s, view, w[0], w[1], w[2], &x, &y, &z)) return false;
  *at = ImVec2(sc.origin_x + sc.scale * (x + sc.margin), sc.origin_y + sc.scale * y);
  if (depth) *depth = z;
  return true;
}

// Shows the five textures and, for up to eight cars, a ring at the position, red dots every half
// metre sideways, blue dots every quarter metre vertically and two yellow boxes 0.95 m behind
// along the f axis.
void debug_overlay(ImDrawList* list, const KXRaceState& s, int view, const KXScreen& sc) {
  for (int i = 0; i < 4; ++i) quad(list, g_smoke_tex[i], ImVec2(80.0f + 150.0f * float(i), 260), 0, 60, 60, 0xffffffffu);
  quad(list, g_flame_tex, ImVec2(680, 260), 0, 60, 60, 0xffffffffu);
  for (int i = 0; i < std::min(s.car_count, 8); ++i) {
    const KXRaceCar& car = s.cars[i];
    const float c[3] = {float(car.pos[0]), float(car.pos[1]), float(car.pos[2])};
    float f[3], r[3];
    kx_fx_axes(car.heading, f, r);
    ImVec2 at;
    if (project(s, view, sc, c, &at, nullptr)) list->AddCircle(at, 6, 0xff00ff00u, 16, 2);
    for (int k = -6; k <= 6; ++k) {
      const float w[3] = {c[0] + r[0] * 0.5f * float(k) * kUnits, c[1], c[2] + r[2] * 0.5f * float(k) * kUnits};
      if (project(s, view, sc, w, &at, nullptr)) list->AddCircleFilled(at, 2, 0xff0000ffu);
    }
    for (int k = -4; k <= 4; ++k) {
      const float w[3] = {c[0], c[1] - 0.25f * float(k) * kUnits, c[2]};
      if (project(s, view, sc, w, &at, nullptr)) list->AddCircleFilled(at, 2, 0xffff0000u);
    }
    for (int k = -1; k <= 1; k += 2) {
      const float e[3] = {c[0] + (-0.95f * f[0] + 0.35f * float(k) * r[0]) * kUnits, c[1] + 12.5f,
                          c[2] + (-0.95f * f[2] + 0.35f * float(k) * r[2]) * kUnits};
      if (project(s, view, sc, e, &at, nullptr))
        list->AddRect(ImVec2(at.x - 4, at.y - 4), ImVec2(at.x + 4, at.y + 4), 0xFF00E6FFu);
    }
  }
}

void draw_view(ImDrawList* list, const KXRaceState& s, int view, const KXScreen& sc) {
  // Caps a particle at 28 percent of the picture height, about 202 pixels at scale 3, so one close
  // to the camera cannot cover the view.
  const float max_radius = sc.scale * 240.0f * 0.28f;
  const KXRaceView& v = s.views[view];
  // Reused from frame to frame (the draw thread's own).
  static std::vector<Sorted> smoke, flames, sparks;
  smoke.clear();
  flames.clear();
  sparks.clear();
  for (const KXParticle& p : g_sim.particles) {
    if (!(p.age > 0) || kx_fx_hidden_by_car(s, view, p)) continue;
    ImVec2 at;
    float z;
    if (!project(s, view, sc, p.pos, &at, &z)) continue;
    // Host pixels per metre at this depth. The quarter matches the projected depth, which is in
    // quarter world units, as in publish_uniforms.
    const float per_metre = kUnits * 0.25f * float(v.proj_dist) / z * sc.scale;
    if (p.kind == KX_FX_SMOKE || p.kind == KX_FX_PUFF) {
      // Growth is quick at first and then levels off: at age 0.5, smoke has exp(-1.1), about 0.33,
      // of its growth left.
      const float k = std::exp(-p.age * (p.kind == KX_FX_SMOKE ? 2.2f : 1.3f));
      const float radius = (p.size0 + (1 - k) * (p.size1 - p.size0)) * per_metre;
      if (radius < 1) continue;
      smoke.push_back({z, &p, at, std::min(radius, max_radius), radius >= max_radius});
    } else if (p.kind == KX_FX_FLAME) {
      const float radius = (p.size0 + (p.size1 - p.size0) * p.age / p.life) * per_metre;
      flames.push_back({z, &p, at, std::min(radius, max_radius), radius >= max_radius});
    } else {
      sparks.push_back({z, &p, at, 0, false});
    }
  }
  // Normal blending depends on order, so the farthest must be drawn first.
  std::sort(smoke.begin(), smoke.end(), [](const Sorted& a, const Sorted& b) { return a.depth > b.depth; });
  for (const Sorted& q : smoke) {
    const KXParticle& p = *q.p;
    const float life = p.age / p.life;
    float alpha, shade;
    if (p.kind == KX_FX_SMOKE) {
      // Fades in over 0.025 s to avoid popping. The age must not exceed the life here: a negative
      // base with exponent 1.5 gives NaN.
      alpha = p.alpha * 0.5f * std::min(p.age / 0.025f, 1.0f) * std::pow(1 - life, 1.5f);
      shade = 0.62f * g_brightness + 0.3f;
    } else {
      alpha = p.alpha * std::min(p.age / 0.05f, 1.0f) * (1 - life);
      shade = 0.32f * g_brightness + 0.05f;
    }
    if (q.at_max) alpha *= 0.5f;  // the camera sits inside it
    if (alpha < 0.004f) continue;
    // The puff starts flattened, at just over half its width in height, and becomes round by age
    // 0.7.
    quad(list, g_smoke_tex[p.variant & 3], q.at, p.rot, q.radius,
         q.radius * (0.55f + 0.45f * std::min(p.age / 0.7f, 1.0f)), pack(shade, shade, 1.03f * shade, alpha));
  }
  // Recorded after the smoke, so the smoke keeps normal blending.
  list->AddCallback(additive_blend, nullptr);
  for (const Sorted& q : flames) {
    const KXParticle& p = *q.p;
    const float f = 1 - p.age / p.life;
    // A negative phase marks a flash: a wide orange halo under a near-white core, with no tail.
    if (p.phase < 0) {
      quad(list, g_flame_tex, q.at, p.rot, 2.2f * q.radius, 2.2f * q.radius, rgba(0.46f, 0.07025f, 0.25f * p.alpha * f));
      quad(list, g_flame_tex, q.at, p.rot, q.radius, q.radius, pack(1, 0.95f, 0.8f, (0.6f + 0.4f * p.alpha) * f));
      continue;
    }
    // The tail point is where the ejection velocity would have had the flame up to 0.045 s ago;
    // its screen offset gives the flame's direction and stretch.
    const float back = std::min(p.age, 0.045f);
    const float tail_w[3] = {p.pos[0] - p.eject[0] * back, p.pos[1] - p.eject[1] * back, p.pos[2] - p.eject[2] * back};
    ImVec2 tail, dir(std::cos(p.rot), std::sin(p.rot));
    float stretch = 0;
    if (project(s, view, sc, tail_w, &tail, nullptr)) {
      const float L = std::hypot(q.at.x - tail.x, q.at.y - tail.y);
      // Under a pixel the direction would be mostly noise, so the particle's own rotation is kept
      // and the flame is not stretched.
      if (L > 1) {
        dir = ImVec2((q.at.x - tail.x) / L, (q.at.y - tail.y) / L);
        stretch = std::min(L / std::max(q.radius, 1.0f), 6.0f);
      }
    }
    // Shifts the stretched quad back so that more of it trails. With stretch 2 the half length is
    // 3 radii and the centre sits 1 radius behind, reaching 2 radii ahead and 4 behind.
    const ImVec2 c(q.at.x - dir.x * q.radius * stretch * 0.5f, q.at.y - dir.y * q.radius * stretch * 0.5f);
    // Heat reaches 0 at about 77 percent of the life, taking the tint from near white to deep
    // orange-red while the opacity also falls.
    const float t = p.age / p.life, heat = clamp01(1 - 1.3f * t);
    quad(list, g_flame_tex, c, std::atan2(dir.y, dir.x), q.radius * (1 + stretch), 0.7f * q.radius,
         rgba(0.25f + 0.7f * heat, 0.05f + 0.75f * heat * heat * heat,
              (1 - t) * std::min(p.age / 0.012f, 1.0f) * (0.45f + 0.4f * p.alpha)));
  }
  for (const Sorted& q : sparks) {
    const KXParticle& p = *q.p;
    float vel[3] = {p.vel[0], p.vel[1], p.vel[2]};
    // The split views leave out this correction, so their streaks follow the velocity in the
    // world.
    if (view == 0)  // streak relative to the camera
      for (int a = 0; a < 3; ++a) vel[a] -= g_sim.cam_vel[a];
    const float back = std::min(p.age, 0.03f);
    const float tail_w[3] = {p.pos[0] - vel[0] * back, p.pos[1] - vel[1] * back, p.pos[2] - vel[2] * back};
    ImVec2 tail;
    // A streak needs both ends on screen coordinates, so a tail that cannot be projected drops the
    // particle; flames fall back to a round shape instead.
    if (!project(s, view, sc, tail_w, &tail, nullptr)) continue;
    const float t = p.age / p.life;
    const bool spark = p.kind == KX_FX_SPARK;
    const float thick = std::max((spark ? 0.35f : 0.55f) * sc.scale, 1.0f);
    const float heat = clamp01(0.75f - 0.6f * t);
    list->AddLine(tail, q.at,
                  spark ? rgba(0.25f + 0.7f * heat, 0.05f + 0.75f * heat * heat * heat, 1 - t) : rgba(0.9f, 0.6f, 1 - t),
                  thick);
    quad(list, g_flame_tex, q.at, 0, 2.5f * thick, 2.5f * thick,
         spark ? rgba(0.6f, 0.14375f, 0.5f * (1 - t)) : rgba(0.85f, 0.5f, 0.5f * (1 - t)));
  }
  // Tells the ImGui renderer to set up its own state again; otherwise everything later in the list
  // would also be drawn additively.
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  if (g_debug) debug_overlay(list, s, view, sc);
}

// Multiplies a 3 by 3 matrix stored row by row with v. The output must be a different array, since
// v is still read after the first result is written.
void rotate(const float* m, const float v[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

void publish_uniforms(const KXRaceState& s, bool split, float margin) {
  const KXRaceView& v = s.views[0];
  // The uniforms describe a single full-screen camera, so split screen gets the neutral values.
  if (split || !v.valid) {
    reset_uniforms();
    return;
  }
  const float W = 320.0f + 2.0f * margin;
  float sun[3] = {s.sun_dir[0], s.sun_dir[1], s.sun_dir[2]};
  // World y grows downwards, so a direction with positive y is reversed to make the sun point
  // upwards.
  if (sun[1] > 0)
    for (float& c : sun) c = -c;
  const bool no_sun = sun[0] == 0 && sun[1] == 0 && sun[2] == 0;
  float sx, sy, sz, su = 0, sv = 0;
  // The sun is projected as a point 4 million units from the eye, far enough to act as a
  // direction.
  bool sun_on = !no_sun && kx_race_project(&s, 0, float(v.eye[0]) + 4e6f * sun[0], float(v.eye[1]) + 4e6f * sun[1],
                                           float(v.eye[2]) + 4e6f * sun[2], &sx, &sy, &sz);
  if (sun_on) {
    su = (sx + margin) / W;
    // Flips y to count from the bottom: sy = 60 gives 0.75.
    sv = 1 - sy / 240.0f;
    // A sun up to 0.6 of a picture outside the edges still counts as on.
    sun_on = su >= -0.6f && su <= 1.6f && sv >= -0.6f && sv <= 1.6f;
  }
  if (sun_on)
    psx_host_set_post_uniform("u_sun", su, sv, 1, 1);
  else
    psx_host_set_post_uniform("u_sun", 0.5f, 1.5f, 0, 0);
  const float speed = float(int16_t(psx_mod_read_half(0x800ac346)));
  psx_host_set_post_uniform("u_race", std::min(speed / 300.0f, 1.0f), (float(v.center_x) + margin) / W,
                            1 - float(v.center_y) / 240.0f, 1);

  bool car_frame = s.car_count >= 1 && v.proj_dist > 0;
  float d[3] = {0, 0, 0}, depth = 0;
  const KXRaceCar& car = s.cars[0];
  if (car_frame) {
    for (int a = 0; a < 3; ++a) d[a] = float(car.pos[a] - v.eye[a]);
    const float flat = std::hypot(d[0], d[2]);
    const float dist = std::sqrt(flat * flat + d[1] * d[1]);
    // The eye is treated as inside the car when it is within 1.5 m horizontally and looks within
    // about 37 degrees of the heading.
    const bool in_car = flat < 187.5f && std::cos(float(v.yaw - car.heading) * kAngleToRad) > 0.8f;
    // Scaled after the distance was taken, so the 5000 limit below is in full world units, 40 m,
    // while depth is in quarter units.
    for (float& c : d) c *= 0.25f;
    depth = v.rot[6] * d[0] + v.rot[7] * d[1] + v.rot[8] * d[2];
    car_frame = dist <= 5000.0f && !in_car && depth >= 1;
  }
  if (!car_frame) {
    // Only u_vo is cleared; the other car uniforms keep their earlier values, with the 0 in its
    // last component telling the two cases apart.
    psx_host_set_post_uniform("u_vo", 0, 0, 0, 0);
    return;
  }
  psx_host_set_post_uniform("u_vo", v.rot[0] * d[0] + v.rot[1] * d[1] + v.rot[2] * d[2],
                            v.rot[3] * d[0] + v.rot[4] * d[1] + v.rot[5] * d[2], depth, 1);
  float f[3], r[3], out[3];
  kx_fx_axes(car.heading, f, r);
  const float up[3] = {0, -1, 0};
  rotate(v.rot, r, out);
  psx_host_set_post_uniform("u_vr", out[0], out[1], out[2], 0);
  rotate(v.rot, up, out);
  psx_host_set_post_uniform("u_vu", out[0], out[1], out[2], 0);
  rotate(v.rot, f, out);
  psx_host_set_post_uniform("u_vf", out[0], out[1], out[2], 0);
  psx_host_set_post_uniform("u_vp", float(v.center_x) + margin, float(v.center_y), float(v.proj_dist), W);
  rotate(v.rot, no_sun ? up : sun, out);
  // Without a sun the light points straight up with weight 0; otherwise the weight is the
  // brightness held within 0.25..1.
  psx_host_set_post_uniform("u_vl", out[0], out[1], out[2], no_sun ? 0 : std::min(std::max(g_brightness, 0.25f), 1.0f));
}

// Drops the particles and the rev and burst memory, so a burst left over from one race cannot
// continue into the next.
void clear_tracks() {
  g_sim.particles.clear();
  for (KXCarTrack& t : g_sim.cars) {
    t.revs_max = 0;
    t.revs_last = 0;
    t.burst_count = 0;
    t.burst_timer = 0;
    t.burst_strength = 0;
  }
}


int usage(char* out, unsigned size) {
  return kx_reply(out, size, 0, "%s",
               "flame C [S] | smoke C|off | everywhere 0|1 | active 0|1 | debug 0|1 | delay N | measure");
}

}  // namespace

KXScreen kx_fx_screen(int width, int height, int margin) {
  // Fits the picture, margins included, into the window and centres it. A 1280 by 720 window with
  // margin 0 gives scale 3 and origin (160, 0); margin 53 gives scale 3 and origin (1, 0).
  const float m = float(std::max(margin, 0));
  const float w = 320.0f + 2.0f * m;
  const float scale = std::min(float(height) / 240.0f, float(width) / w);
  return KXScreen{(float(width) - w * scale) * 0.5f, (float(height) - 240.0f * scale) * 0.5f, scale, m};
}

// Tests whether the line from the particle to the eye crosses a box around the car, working in the
// car's own axes so that the box stays axis-aligned.
bool kx_fx_hidden_by_car(const KXRaceState& s, int view, const KXParticle& p) {
  if (p.car >= s.car_count || p.car >= 8) return false;
  const KXRaceCar& car = s.cars[p.car];
  const KXRaceView& v = s.views[view];
  float f[3], r[3];
  kx_fx_axes(car.heading, f, r);
  auto local = [&](float x, float y, float z, float out[3]) {
    const float dx = x - float(car.pos[0]), dy = y - float(car.pos[1]), dz = z - float(car.pos[2]);
    out[0] = (dx * r[0] + dz * r[2]) / kUnits;
    // Negated so that up is positive in the box's coordinates.
    out[1] = -dy / kUnits;
    out[2] = (dx * f[0] + dz * f[2]) / kUnits;
  };
  float a[3], b[3];
  local(p.pos[0], p.pos[1], p.pos[2], a);
  local(float(v.eye[0]), float(v.eye[1]), float(v.eye[2]), b);
  static const float lo[3] = {-0.8f, -0.45f, -0.8f}, hi[3] = {0.8f, 0.55f, 3.2f};
  bool inside = true;
  for (int k = 0; k < 3; ++k) inside = inside && a[k] >= lo[k] && a[k] <= hi[k];
  // A particle that starts within the box would otherwise always count as hidden.
  if (inside) return false;
  // t0..t1 is the part of the line inside every slab so far. Along the third axis, from -2 to an
  // eye at 6, the slab gives 0.15..0.65, so the car hides it; with the eye at -6 both values are
  // negative and it shows.
  float t0 = 0, t1 = 1;
  for (int k = 0; k < 3; ++k) {
    const float e = b[k] - a[k];
    // The line runs parallel to this pair of faces, so dividing by e is avoided: it is either
    // between them all along or misses the box.
    if (std::fabs(e) < 1e-6f) {
      if (a[k] < lo[k] || a[k] > hi[k]) return false;
      continue;
    }
    float ta = (lo[k] - a[k]) / e, tb = (hi[k] - a[k]) / e;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

void kx_fx_draw_state(ImDrawList* list, const KXRaceState& s, int width, int height, bool split) {
  const int margin = psx_mod_widescreen_view_x_margin();
  publish_uniforms(s, split, float(std::max(margin, 0)));
  const KXScreen sc = kx_fx_screen(width, height, margin);
  if (!split) {
    draw_view(list, s, 0, sc);
    return;
  }
  const float w = float(width), h = float(height);
  // In split screen the upper half shows view 1 and the lower half view 2. The clip keeps each
  // view's particles out of the other half.
  list->PushClipRect(ImVec2(0, 0), ImVec2(w, h * 0.5f));
  draw_view(list, s, 1, sc);
  list->PopClipRect();
  list->PushClipRect(ImVec2(0, h * 0.5f), ImVec2(w, h));
  draw_view(list, s, 2, sc);
  list->PopClipRect();
}

void kx_car_effects_draw(ImDrawList* list, int width, int height, bool split) {
  if (!s_enabled) return;
  // Done on the first enabled draw, not at registration, because looking up GL functions needs the
  // host's context.
  if (!g_env_read) {
    g_env_read = true;
    const char* e = std::getenv("PSX_KX_EFFECTS");
    if (e && e[0] == '0') g_on = false;
    const char* d = std::getenv("PSX_KX_EFFECTS_DEBUG");
    g_debug = d && d[0] == '1';
    const char* delay = std::getenv("PSX_KX_EFFECTS_DELAY");
    if (delay && delay[0] >= '0' && delay[0] <= '3') g_delay = delay[0] - '0';
    load_gl();
  }
  // Taking the value and leaving -1 applies each command once, even if it arrives during a draw.
  const int active = g_lab_active.exchange(-1);
  if (active >= 0) {
    const bool was = g_on;
    g_on = active != 0;
    // Clears up only on the change from on to off, so the post effects do not keep stale race
    // data.
    if (was && !g_on) {
      g_sim.particles.clear();
      reset_uniforms();
    }
  }
  // Debug, delay and flame requests made while switched off stay in their slots until a later draw
  // gets past this point.
  if (!g_on) return;
  psx_mod_counter_add("kx.effects.draw", 1);
  const int debug = g_lab_debug.exchange(-1);
  if (debug >= 0) g_debug = debug != 0;
  const int delay = g_lab_delay.exchange(-1);
  if (delay >= 0) g_delay = delay;

  static KXRaceState state;
  if (!kx_race_state_read_delayed(&state, g_delay) || !state.in_race) {
    clear_tracks();
    reset_uniforms();
    return;
  }
  if (!g_textures_tried) {
    // Set before the attempt, so a failure is not repeated every frame.
    g_textures_tried = true;
    g_textures_ok = make_textures();
  }
  if (!g_textures_ok) return;
  probe_brightness(width, height);

  g_sim.lab_smoke = g_lab_smoke.load();
  g_sim.lab_everywhere = g_lab_everywhere.load();
  if (!g_have_frame || state.frame != g_last_frame) {
    kx_fx_simulate(&g_sim, state);
    g_have_frame = true;
    g_last_frame = state.frame;
    g_measure_speedo.store(g_sim.measure_speedometer);
    g_measure_computed.store(g_sim.measure_computed);
    g_measure_camera.store(std::hypot(g_sim.cam_vel[0], g_sim.cam_vel[2]) / kUnits);
    g_measure_vblanks.store(g_sim.last_vblanks);
  }
  const int flame = g_lab_flame.exchange(0);
  // Undoes the command's packing: 128003 is 3 + 500 * 256, which means car 2 at strength 0.5.
  const int car = (flame & 0xFF) - 1;
  if (flame && car < state.car_count && car < 8)
    kx_fx_backfire(&g_sim, car, state.cars[car], float(flame >> 8) / 1000.0f, 0);
  kx_fx_draw_state(list, state, width, height, split);
}

void kx_car_effects_activate() {
  s_enabled = true;
  kx_race_hud_install_draw();  // activation clears the host's HUD callback
}

void kx_car_effects_session_reset() {
  s_enabled = false;
  reset_uniforms();
}

int kx_car_effects_active() { return s_enabled ? 1 : 0; }
void kx_car_effects_off_race() { reset_uniforms(); }

// Can run on any thread, so it touches only the atomic control words and leaves the effects state
// to the next draw.
int effects_command(const char* args, char* out, unsigned size) {
  char word[16] = "";
  if (!args || std::sscanf(args, "%15s", word) != 1) return usage(out, size);
  int n = 0;
  float strength = 1;
  if (!std::strcmp(word, "flame")) {
    // The strength is optional and stays 1 when left out. The limit of 254 keeps n + 1 within the
    // low byte.
    if (std::sscanf(args, "%*s %d %f", &n, &strength) < 1 || n < 0 || n > 254) return usage(out, size);
    // NaN is handled first because comparisons with it are false and the clamp could not be relied
    // on.
    strength = std::isnan(strength) ? 0 : std::min(std::max(strength, 0.0f), 1.0f);
    g_lab_flame.exchange((n + 1) | (int(std::lround(strength * 1000)) << 8));
    return kx_reply(out, size, 1, "flame car %d strength %.2f", n, double(strength));
  }
  if (!std::strcmp(word, "smoke")) {
    // Anything but a number from 0 to 7, such as "off", ends the forced smoke.
    const bool on = std::sscanf(args, "%*s %d", &n) == 1 && n >= 0 && n < 8;
    g_lab_smoke.exchange(on ? n + 1 : 0);
    return kx_reply(out, size, 1, "smoke %s", on ? "forced" : "off");
  }
  if (!std::strcmp(word, "measure"))
    return kx_reply(out, size, 1, "speedometer %.1f km/h, computed %.1f km/h, camera %.1f m/s, dt %u vb",
                 double(g_measure_speedo.load()), double(g_measure_computed.load()), double(g_measure_camera.load()),
                 g_measure_vblanks.load());
  static const struct {
    const char* word;
    std::atomic<int>* slot;
  } kNumbered[] = {{"everywhere", &g_lab_everywhere}, {"active", &g_lab_active}, {"debug", &g_lab_debug},
                   {"delay", &g_lab_delay}};
  for (const auto& row : kNumbered) {
    if (std::strcmp(word, row.word)) continue;
    if (std::sscanf(args, "%*s %d", &n) != 1) return usage(out, size);
    // For the slots that use -1 as empty, a negative number is read as no request.
    row.slot->exchange(n);
    return kx_reply(out, size, 1, "%s %d", row.word, n);
  }
  return usage(out, size);
}

KXEffectsSim* kx_car_effects_sim() { return &g_sim; }
float kx_car_effects_brightness() { return g_brightness; }

// The textures and buffer names are kept, while clearing g_env_read makes the next draw read the
// environment and look up GL again.
void kx_car_effects_reset_for_tests() {
  kx_fx_sim_reset(&g_sim);
  s_enabled = false;
  g_on = true;
  g_debug = false;
  g_delay = 1;
  g_env_read = false;
  g_have_frame = false;
  g_brightness = 0.8f;
  g_pbo_width = 0;  // the buffers are specified again, neither holds rows
  g_pbo_full = false;
  g_lab_active = -1;
  g_lab_debug = -1;
  g_lab_delay = -1;
  g_lab_flame = 0;
  g_lab_smoke = 0;
  g_lab_everywhere = 0;
}

// Runs when the program is loaded, so nothing has to call it. Effects stay off until the
// activation callback registered here sets s_enabled.
extern "C" __attribute__((constructor)) void kx_register_car_effects() {
  kx_fx_sim_reset(&g_sim);
  psx_mod_register_activation_plugin("kx.car-effects", kx_car_effects_activate);
  psx_mod_register_session_reset_plugin("kx.car-effects", kx_car_effects_session_reset);
  psx_mod_register_command("kx.effects", effects_command);
}
