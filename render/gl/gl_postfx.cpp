// Post effects: the four stages, their settings and their presentation.
//
// Stages are fixed slots run in order at presentation: 0 built-in bloom
// (strength above 0), 1 the player's preset (a path is set), 2 FXAA (mode 1)
// and 3 high-quality FXAA (mode 2); the two anti-aliasing stages run only
// on real frames. Every pass is a full-screen triangle into its own target;
// the last pass of a stage draws into the window at the presented
// rectangle, so a later stage sees an earlier one's result.
//
// The bloom mask is stencil bit value 2 of the surface the picture came
// from: the drawing code sets it on 3D and additive pixels of real frames
// while s_bcls_on is on. The mask and the PGXP depth image are built from
// the noted source at the first stage that needs them, and kept for
// generated frames, which have no surface of their own.
//
// The built-in FXAA stages draw only the 8 x 8 tiles that hold an edge
// (and the bloom composite only the 16 x 16 ones holding a marked pixel):
// a cheap pass flags each 4 x 4 block holding a pixel whose neighbourhood
// passes the contrast test (the bloom's bright pass writes the mask's block
// flags alongside its picture), and the tiles are drawn as points whose
// vertex reads the tile's block flags and moves a tile without one out of
// the view.
// Every other pixel of the window already holds what FXAA would write, and
// a software rasterizer pays for every covered pixel whatever the shader's
// branches, and for every pass as a whole hand-over to its threads.
//
// Everything here belongs to the thread that owns the GL context (the render
// thread while it runs); the only shared state is the plugin uniform table
// under its SDL spin lock.
#include "render/gl/gl_postfx.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/enhance/postfx_preset.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_wide.h"
#include "runtime/gte/gte.h"

extern int& s_pgxp_render_wanted;

// ---- state ------------------------------------------------------------------------------------

namespace {

enum : int { kStageBloom = 0, kStageUser = 1, kStageFxaa = 2, kStageFxaaHq = 3, kStages = 4 };

struct PassGl {
  GLuint program;
  GLint u_rcp, u_size, u_org, u_uv_rect, u_in[PFX_MAX_INPUTS], u_uni[PFX_MAX_UNIFORMS], u_time, u_proj;
  GLint u_in_place, u_flags, u_all, u_span, u_mask_at, u_mask_size;
  // Drawn tile by tile (FXAA, the bloom chain's composite), and the FXAA
  // quality uniform's index in the pass (-1: none).
  int tiled, quality_uniform;
  // Also writes the composite's block flags as a second output (the bloom
  // chain's bright pass, whose pixels are the mask's 4 x 4 blocks).
  int writes_flags;
  GLuint tex, fbo;
  int w, h;
  GLuint down_tex, down_fbo;
  int down_w, down_h;
  GLuint hist_tex, hist_fbo;
  int hist_w, hist_h;
};

struct PfxStage {
  PfxChain chain;
  int loaded, failed;
  int feeds_history[PFX_MAX_PASSES];
  PassGl gl[PFX_MAX_PASSES];
};

struct PfxLiveUniform {
  char name[32];
  float values[4];
};

// A noted source surface: its pixel rectangle, texture size, depth-stencil
// renderbuffer and framebuffer.
struct NotedSource {
  int x0, y0, x1, y1;
  int tw, th;
  GLuint rb, fbo;
  int valid;
};

// A surface mask or surface depth slot (0 main, 1 centre).
struct SurfSlot {
  GLuint rb, tex, fbo;
  int w, h;
};

PfxStage s_pfx[kStages];
SDL_SpinLock s_pfx_live_lock = 0;
PfxLiveUniform s_pfx_live[16];
int s_pfx_nlive = 0;

int s_pfx_user_env = 0;  // the path came from PSX_POST_SHADER: calls no longer change it
char s_pfx_user_status[192] = "";
float s_bloom_thr = 0.55f;
uint64_t s_pfx_builds = 0, s_pfx_reused = 0, s_bloom_passes = 0, s_paa_passes = 0;
uint64_t s_pfx_copies = 0, s_pfx_down_blits = 0;  // full-size copies and scaled-down blits of the window

GLuint s_post_copy_tex = 0, s_post_copy_fbo = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;
GLuint s_mask_tex = 0, s_mask_fbo = 0;
int s_mask_w = 0, s_mask_h = 0, s_mask_ok = 0;
// The mask as the main surface mask's rectangle, upside down (its upright
// texel (x, y) at (at[0] + x, at[1] - y)): no upright copy is made unless a
// pass that cannot read it so asks for one (s_mask_upright then set).
int s_mask_direct = 0, s_mask_upright = 0, s_mask_at[2] = {0, 0};
int s_mask_direct_off = 0;  // tests: always the upright copy
GLuint s_depth_tex = 0, s_depth_fbo = 0;
int s_depth_w = 0, s_depth_h = 0, s_depth_ok = 0;
SurfSlot s_smask[2] = {}, s_sdepth[2] = {};
NotedSource s_mask_src = {}, s_mask_ctr = {};
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;
GLuint s_mask_prog = 0, s_mask_map_prog = 0, s_depth_map_prog = 0;
GLint s_mask_uV = -1, s_map_uSrc = -1, s_map_uRect = -1, s_map_uSpan = -1;
GLint s_dmap_uSrc = -1, s_dmap_uRect = -1, s_dmap_uSpan = -1;
GLuint s_pfx_black_tex = 0;  // what a history input shows before its first real frame
// Draw flags, one texel a 4 x 4 block: FXAA's edges (0) and the bloom
// mask's marked pixels (1).
struct TileFlags {
  GLuint tex, fbo;
  int w, h;
};
TileFlags s_flags[2] = {};
int s_bloom_flags_ok = 0;  // s_flags[1] holds the current mask's blocks
GLuint s_aa_block_prog = 0, s_aa_tile_prog = 0;
GLint s_aa_block_uTex = -1, s_aa_block_uQuality = -1, s_aa_tile_uSrc = -1, s_aa_tile_uAt = -1, s_aa_tile_uSize = -1;
// The composite's marks are solid areas, where wide tiles mean fewer
// vertices; FXAA's edges are thin lines, where narrower tiles spare more of
// its costly pixels.
constexpr int kAaTile = 16, kAaTileFxaa = 8;
int s_tile_span = 0;  // see tile_span()
uint64_t s_pfx_t0 = 0;

const char* const kMaskFs = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Maps a span of the window onto the noted rectangle of a surface image,
// unfiltered; the window's top row reads the rectangle's first row.
#define PFX_MAP_FS_HEAD                                                              \
  "#version 330 core\n"                                                              \
  "uniform sampler2D u_src; uniform ivec4 u_rect; uniform vec3 u_span;\n"            \
  "out vec4 o;\n"                                                                    \
  "ivec2 pfx_src() {\n"                                                              \
  "  float fx = gl_FragCoord.x - u_span.x, fy = u_span.z - gl_FragCoord.y;\n"        \
  "  int sx = u_rect.x + int(floor(fx * float(u_rect.z - u_rect.x) / (u_span.y - u_span.x)));\n" \
  "  int sy = u_rect.y + int(floor(fy * float(u_rect.w - u_rect.y) / u_span.z));\n"  \
  "  return ivec2(clamp(sx, u_rect.x, max(u_rect.z - 1, u_rect.x)), clamp(sy, u_rect.y, max(u_rect.w - 1, u_rect.y)));\n" \
  "}\n"
const char* const kMaskMapFs = PFX_MAP_FS_HEAD "void main() { o = vec4(texelFetch(u_src, pfx_src(), 0).r); }\n";
// Screen depth: cleared (1) and 2D draws (exactly 0.5) are 0; the rest
// inverts the depth the renderer stores for PGXP depth, d = 1 - 512 /
// (sz + 256) (its psx_zn, written so that the stored depth is that value).
const char* const kDepthMapFs = PFX_MAP_FS_HEAD
    "void main() {\n"
    "  float d = texelFetch(u_src, pfx_src(), 0).r;\n"
    "  float z = (d >= 0.999999 || abs(d - 0.5) < 0.000001) ? 0.0 : 512.0 / max(1.0 - d, 0.000001) - 256.0;\n"
    "  o = vec4(z, 0.0, 0.0, 1.0);\n"
    "}\n";
#undef PFX_MAP_FS_HEAD

// Whether a pixel of the fragment's 4 x 4 block passes the built-in
// FXAA's contrast test (its thresholds, with a tenth to spare so that no
// rounding of the two programs can leave an edge pixel unflagged). The
// 6 x 6 lumas around the block are fetched once; neighbours clamp to the
// image as FXAA's own fetches do.
const char* const kAaBlockFs = R"(#version 330 core
uniform sampler2D u_tex; uniform float u_quality;
out vec4 o;
void main() {
  ivec2 last = textureSize(u_tex, 0) - 1;
  ivec2 base = ivec2(gl_FragCoord.xy) * 4;
  float l[36];
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i)
      l[j * 6 + i] = dot(texelFetch(u_tex, clamp(base + ivec2(i - 1, j - 1), ivec2(0), last), 0).rgb,
                         vec3(0.299, 0.587, 0.114));
  float lo = u_quality > 0.5 ? 0.0417 : 0.0625;
  bool edge = false;
  for (int j = 1; j < 5; ++j)
    for (int i = 1; i < 5; ++i) {
      float lM = l[j * 6 + i], lN = l[j * 6 + i + 6], lS = l[j * 6 + i - 6], lE = l[j * 6 + i + 1], lW = l[j * 6 + i - 1];
      float lMax = max(lM, max(max(lN, lS), max(lE, lW)));
      float lMin = min(lM, min(min(lN, lS), min(lE, lW)));
      edge = edge || lMax - lMin >= 0.9 * max(lo, 0.125 * lMax);
    }
  o = vec4(edge ? 1.0 : 0.0);
}
)";

// Whether any pixel of the 4 x 4 block is marked in the mask (0 or 1),
// read as the bloom passes read it (upright texel (x, y) of the u_mask_size
// image at u_mask_at.xy + (x, u_mask_at.z * y)).
const char* const kAaTileFs = R"(#version 330 core
uniform sampler2D u_src; uniform ivec4 u_mask_at; uniform ivec2 u_mask_size;
out vec4 o;
void main() {
  ivec2 base = ivec2(gl_FragCoord.xy) * 4;
  float f = 0.0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      ivec2 t = min(base + ivec2(i, j), u_mask_size - 1);
      f = max(f, texelFetch(u_src, ivec2(u_mask_at.x + t.x, u_mask_at.y + u_mask_at.z * t.y), 0).r);
    }
  o = vec4(f);
}
)";

// Flagged tiles as points as wide as the tile (u_span, a multiple of 4),
// so that a tile covers whole 4 x 4 units of the rasterizer's work (two
// triangles would both pay for the units on their shared diagonal), and a
// single vertex reads the tile's flags; what is left of the target past
// the whole tiles as 4-pixel points per 4 x 4 block, then the pixels past
// the whole blocks (a target not a multiple of 4) as 1-pixel points. The
// three kinds cover disjoint pixels and every point's centre lies inside
// the view, so none is clipped, none reaches past the target and every
// pixel is drawn once. A point whose flags are all zero moves outside the
// view. u_flags holds one texel a 4 x 4 block.
const char* const kAaBlockVs = R"(#version 330 core
uniform sampler2D u_flags; uniform vec2 u_size; uniform float u_all; uniform int u_span;
out vec2 v_uv;
void main() {
  int k = u_span / 4;
  ivec2 size = ivec2(u_size), blocks = size / 4, tiles = size / u_span, flags_last = textureSize(u_flags, 0) - 1;
  ivec2 tb = tiles * k;  // the blocks the whole tiles cover
  int id = gl_VertexID;
  int n0 = tiles.x * tiles.y, n1r = (blocks.x - tb.x) * blocks.y, n1t = tb.x * (blocks.y - tb.y);
  int right = size.x - blocks.x * 4, n2r = right * size.y;
  ivec2 first, last;
  vec2 at;
  float wide;
  if (id < n0) {
    first = ivec2(id % tiles.x, id / tiles.x) * k;
    last = first + k - 1;
    wide = float(u_span);
    at = vec2(first * 4) + 0.5 * wide;
  } else if (id < n0 + n1r + n1t) {
    id -= n0;
    if (id < n1r) {
      int cols = blocks.x - tb.x;
      first = ivec2(tb.x + id % cols, id / cols);
    } else {
      id -= n1r;
      first = ivec2(id % tb.x, tb.y + id / tb.x);
    }
    last = first;
    wide = 4.0;
    at = vec2(first * 4) + 2.0;
  } else {
    id -= n0 + n1r + n1t;
    ivec2 px = id < n2r ? ivec2(blocks.x * 4 + id % right, id / right)
                        : ivec2((id - n2r) % (blocks.x * 4), blocks.y * 4 + (id - n2r) / (blocks.x * 4));
    first = last = px / 4;
    wide = 1.0;
    at = vec2(px) + 0.5;
  }
  float f = u_all;
  for (int y = first.y; y <= last.y; ++y)
    for (int x = first.x; x <= last.x; ++x) f = max(f, texelFetch(u_flags, min(ivec2(x, y), flags_last), 0).r);
  gl_PointSize = wide;
  gl_Position = f > 0.0 ? vec4(at / u_size * 2.0 - 1.0, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
  v_uv = at / u_size;
}
)";

bool live() { return s_ctx != nullptr; }

void copy_cut(char* dst, size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

// ---- wants ------------------------------------------------------------------------------------

bool stage_uses(int stage, int PfxChain::*flag) { return s_pfx[stage].loaded && s_pfx[stage].chain.*flag; }

void wants_update() {
  const bool user = s_pfx_user_path[0] != 0;
  const int mask = s_bloom > 0.0f || (user && stage_uses(kStageUser, &PfxChain::uses_mask)) ||
                           (s_post_aa == 1 && stage_uses(kStageFxaa, &PfxChain::uses_mask)) ||
                           (s_post_aa == 2 && stage_uses(kStageFxaaHq, &PfxChain::uses_mask))
                       ? 1
                       : 0;
  s_pfx_depth_on = (s_bloom > 0.0f && stage_uses(kStageBloom, &PfxChain::uses_depth)) ||
                           (user && stage_uses(kStageUser, &PfxChain::uses_depth)) ||
                           (s_post_aa == 1 && stage_uses(kStageFxaa, &PfxChain::uses_depth)) ||
                           (s_post_aa == 2 && stage_uses(kStageFxaaHq, &PfxChain::uses_depth))
                       ? 1
                       : 0;
  if (mask != s_bcls_on) {
    s_bcls_on = mask;
    s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on) ? 1 : 0;
  }
}

// ---- stages -----------------------------------------------------------------------------------

void stage_gl_free(PfxStage& st) {
  for (PassGl& g : st.gl) {
    if (live()) {
      if (g.program && p_glDeleteProgram) p_glDeleteProgram(g.program);
      const GLuint fbos[3] = {g.fbo, g.down_fbo, g.hist_fbo};
      const GLuint texs[3] = {g.tex, g.down_tex, g.hist_tex};
      for (GLuint f : fbos)
        if (f) p_glDeleteFramebuffers(1, &f);
      for (GLuint t : texs)
        if (t) glDeleteTextures(1, &t);
    }
    g = PassGl{};
  }
}

void stage_reset(PfxStage& st) {
  stage_gl_free(st);
  std::memset(st.feeds_history, 0, sizeof st.feeds_history);
  pfx_chain_free(&st.chain);
  st.loaded = st.failed = 0;
}

int stage_load(int stage) {
  PfxStage& st = s_pfx[stage];
  char err[256] = "";
  int ok;
  if (stage == kStageUser) {
    ok = pfx_chain_load_file(s_pfx_user_path, &st.chain, err, sizeof err);
    if (!ok) {
      std::printf("kelvane: post effect '%s' not loaded: %s\n", s_pfx_user_path, err);
      std::fflush(stdout);
      std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %.179s", err);
      st.failed = 1;
      return 0;
    }
  } else {
    const char* text = stage == kStageBloom ? BLOOM_PFX : stage == kStageFxaa ? FXAA_PFX : FXAA_HQ_PFX;
    const char* name = stage == kStageBloom ? "bloom" : stage == kStageFxaa ? "fxaa" : "fxaa_hq";
    ok = pfx_chain_parse(text, name, pfx_builtin_only, nullptr, &st.chain, err, sizeof err);
    if (!ok) {
      std::printf("kelvane: post effect '%s' not loaded: %s\n", "built-in", err);
      std::fflush(stdout);
      st.failed = 1;
      return 0;
    }
  }
  st.loaded = 1;
  for (int i = 0; i < st.chain.pass_count; ++i) {
    st.feeds_history[i] = 0;
    for (int k = 0; k < st.chain.passes[i].input_count; ++k)
      if (st.chain.passes[i].inputs[k].source == PFX_SRC_HISTORY) st.feeds_history[i] = 1;
  }
  if (stage == kStageUser) {
    std::printf("kelvane: post shader '%s' (%d passes%s)\n", s_pfx_user_path, st.chain.pass_count,
                st.chain.uses_mask ? ", mask" : "");
    std::fflush(stdout);
    std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", st.chain.pass_count);
  }
  return 1;
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

float s_bloom = 0.0f;
char s_pfx_user_path[1024] = "";
int s_post_aa = 0;
int s_pfx_depth_on = 0;
int s_bcls_on = 0;

void gl_renderer_set_post_shader(const char* path) {
  gl_rth_acquire("post_shader");
  if (!s_pfx_user_env) {
    if (const char* env = std::getenv("PSX_POST_SHADER")) {
      s_pfx_user_env = 1;
      stage_reset(s_pfx[kStageUser]);
      if (std::strlen(env) >= sizeof s_pfx_user_path) {
        // Cut, it would name another file: the stage stays off instead.
        std::printf("kelvane: post effect from PSX_POST_SHADER not loaded: the path is longer than %d characters\n",
                    int(sizeof s_pfx_user_path) - 1);
        std::fflush(stdout);
        s_pfx_user_path[0] = 0;
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: path too long");
      } else {
        copy_cut(s_pfx_user_path, sizeof s_pfx_user_path, env);
      }
    }
  }
  PfxStage& st = s_pfx[kStageUser];
  if (!s_pfx_user_env) {
    stage_reset(st);
    s_pfx_user_status[0] = 0;
    const char* p = path ? path : "";
    if (std::strlen(p) >= sizeof s_pfx_user_path) {
      std::printf("kelvane: post effect '%.64s...' not loaded: the path is longer than %d characters\n", p,
                  int(sizeof s_pfx_user_path) - 1);
      std::fflush(stdout);
      std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: path too long");
      s_pfx_user_path[0] = 0;
    } else {
      copy_cut(s_pfx_user_path, sizeof s_pfx_user_path, p);
    }
  }
  if (s_pfx_user_path[0] && !st.loaded && !st.failed) stage_load(kStageUser);
  wants_update();
}

int gl_renderer_post_shader_loaded() {
  gl_rth_acquire("post_shader");
  return s_pfx[kStageUser].loaded && !s_pfx[kStageUser].failed ? 1 : 0;
}

namespace {

// A JSON string body: backslashes and quotes become '/', control
// characters are escaped.
void json_text(std::string& out, const char* s) {
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\\' || c == '"') {
      out += '/';
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
}

void json_number(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char num[48];
  std::snprintf(num, sizeof num, "%.4f", double(v));
  out += num;
}

}  // namespace

int gl_renderer_post_shader_debug(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  std::string t = "\"path\":\"";
  json_text(t, s_pfx_user_path);
  t += "\",\"status\":\"";
  json_text(t, s_pfx_user_status);
  t += "\",\"uniforms\":{";
  SDL_AtomicLock(&s_pfx_live_lock);
  for (int i = 0; i < s_pfx_nlive && t.size() + 96 < size; ++i) {
    if (i) t += ',';
    t += '"';
    json_text(t, s_pfx_live[i].name);
    t += "\":[";
    for (int k = 0; k < 4; ++k) {
      if (k) t += ',';
      json_number(t, s_pfx_live[i].values[k]);
    }
    t += ']';
  }
  SDL_AtomicUnlock(&s_pfx_live_lock);
  if (t.size() + 2 < size) t += '}';
  const size_t n = std::min(t.size(), size - 1);
  std::memcpy(buf, t.data(), n);
  buf[n] = 0;
  return int(n);
}

void gl_renderer_set_bloom(float strength) {
  gl_rth_acquire("set_bloom");
  if (const char* env = std::getenv("PSX_BLOOM"); env && *env) strength = std::strtof(env, nullptr);
  if (!(strength > 0.0f)) strength = 0.0f;  // negative and NaN: off
  s_bloom = std::min(strength, 2.0f);
  wants_update();
}

float gl_renderer_get_bloom() { return s_bloom; }

void gl_renderer_bloom_debug(float strength, float threshold, PfxBloomStats* stats) {
  gl_rth_acquire("bloom_debug");
  if (strength >= 0.0f && strength <= 2.0f) {
    s_bloom = strength;
    wants_update();
  }
  if (threshold > 0.0f) s_bloom_thr = threshold;
  if (stats) *stats = PfxBloomStats{s_bloom, s_bloom_thr, s_bloom_passes, 0, 0.0, 0.0, 0, s_pfx_reused};
}

int gl_renderer_set_post_aa(int mode) {
  gl_rth_acquire("post_aa");
  s_post_aa = mode >= 0 && mode <= 2 ? mode : 0;
  wants_update();
  return 1;
}

int gl_renderer_post_aa() {
  gl_rth_acquire("post_aa");
  return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes() {
  gl_rth_acquire("post_aa_stats");
  return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us() { return 0.0; }

void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w) {
  if (!name || !name[0] || std::strlen(name) >= 32) return;
  SDL_AtomicLock(&s_pfx_live_lock);
  int i = 0;
  while (i < s_pfx_nlive && std::strcmp(s_pfx_live[i].name, name) != 0) ++i;
  if (i == s_pfx_nlive && s_pfx_nlive < 16) copy_cut(s_pfx_live[s_pfx_nlive++].name, 32, name);
  if (i < s_pfx_nlive) {
    s_pfx_live[i].values[0] = x;
    s_pfx_live[i].values[1] = y;
    s_pfx_live[i].values[2] = z;
    s_pfx_live[i].values[3] = w;
  }
  SDL_AtomicUnlock(&s_pfx_live_lock);
}

void gl_renderer_postfx_counters(PfxCounters* out) {
  if (out)
    *out = PfxCounters{s_pfx_builds,  s_pfx_reused, s_bloom_passes,   s_paa_passes,
                       s_pfx_copies, s_pfx_down_blits, s_bcls_on, s_pfx_depth_on};
}

// ---- GL helpers -------------------------------------------------------------------------------

namespace {

struct SavedState {
  int blend, depth, scissor, stencil;
  GLint viewport[4];
};

SavedState state_save() {
  SavedState s{};
  s.blend = glcap_enabled(GL_BLEND);
  s.depth = glcap_enabled(GL_DEPTH_TEST);
  s.scissor = glcap_enabled(GL_SCISSOR_TEST);
  s.stencil = glcap_enabled(GL_STENCIL_TEST);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glcap_set(GL_BLEND, 0);
  glcap_set(GL_DEPTH_TEST, 0);
  glcap_set(GL_SCISSOR_TEST, 0);
  glcap_set(GL_STENCIL_TEST, 0);
  return s;
}

void pfx_state_restore(const SavedState& s) {
  glcap_set(GL_BLEND, s.blend);
  glcap_set(GL_DEPTH_TEST, s.depth);
  glcap_set(GL_SCISSOR_TEST, s.scissor);
  glcap_set(GL_STENCIL_TEST, s.stencil);
  glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
}

void tex_params(GLint filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Format 1 RGBA16F, -1 R8, -2 R32F, else RGBA8; filter 0 linear.
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int filter) {
  if (!*tex) glGenTextures(1, tex);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, *tex);
  if (format == 1)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  else if (format == -1)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  else if (format == -2)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  tex_params(filter == 0 ? GL_LINEAR : GL_NEAREST);
}

void attach(GLuint* fbo, GLuint tex) {
  if (!*fbo) p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

GLuint black_tex() {
  if (!s_pfx_black_tex) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    glGenTextures(1, &s_pfx_black_tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_pfx_black_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
    tex_params(GL_NEAREST);
  }
  return s_pfx_black_tex;
}

// The clipped rectangle: 0 when less than 8 pixels remain either way.
bool clip_to_window(int* x, int* y, int* w, int* h) {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  if (*x < 0) *w += *x, *x = 0;
  if (*y < 0) *h += *y, *y = 0;
  *w = std::min(*w, W - *x);
  *h = std::min(*h, H - *y);
  return *w >= 8 && *h >= 8;
}

void drop_sources() { s_mask_src.valid = s_mask_ctr.valid = 0; }

// ---- programs ---------------------------------------------------------------------------------

const char* uniform_type(int n) { return n <= 1 ? "float" : n == 2 ? "vec2" : n == 3 ? "vec3" : "vec4"; }

bool pass_build(PfxStage& st, int stage, int index) {
  const PfxPass& p = st.chain.passes[index];
  PassGl& g = st.gl[index];
  ++s_pfx_builds;
  // The bloom chain's bright pass reads every mask texel of its pixel's
  // 4 x 4 block once more for the composite's flags: a pass of their own
  // would cost a whole hand-over to the rasterizer's threads and back.
  const bool writes_flags = stage == kStageBloom && index == 0 && std::strstr(p.shader, "pfx_mask_texel");
  std::string fs = std::string("#version 330\nin vec2 v_uv; ") +
                   (writes_flags ? "layout(location = 0) out vec4 o; layout(location = 1) out vec4 o_pfx_flags;\n"
                                 : "out vec4 o;\n") +
                   "uniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
                   "uniform float u_time; uniform vec4 u_proj;\n";
  for (int k = 0; k < p.input_count; ++k) fs += std::string("uniform sampler2D ") + p.inputs[k].sampler + ";\n";
  for (int k = 0; k < p.uniform_count; ++k) {
    const std::string decl = std::string(uniform_type(p.uniforms[k].components)) + " " + p.uniforms[k].name + ";";
    // A body that declares it itself, or a name given twice, gets no copy.
    if (!std::strstr(p.shader, decl.c_str()) && fs.find(decl) == std::string::npos) fs += "uniform " + decl + "\n";
  }
  if (writes_flags) fs += "#define main pfx_pass_main\n";
  fs += p.shader;
  if (writes_flags)
    fs += "\n#undef main\n"
          "void main() {\n"
          "  pfx_pass_main();\n"
          // Written only when the pass's pixels are the mask's blocks, so
          // no texel of the block lies past the image.
          "  ivec2 base = ivec2(gl_FragCoord.xy) * 4;\n"
          "  ivec2 at = ivec2(u_mask_at.x + base.x, u_mask_at.y + u_mask_at.z * base.y);\n"
          "  float f = 0.0;\n"
          "  for (int j = 0; j < 4; ++j)\n"
          "    for (int i = 0; i < 4; ++i) f = max(f, texelFetch(u_mask, at + ivec2(i, u_mask_at.z * j), 0).r);\n"
          "  o_pfx_flags = vec4(f);\n"
          "}\n";
  g.writes_flags = writes_flags ? 1 : 0;
  const bool tiled = stage == kStageFxaa || stage == kStageFxaaHq ||
                     (stage == kStageBloom && index == st.chain.pass_count - 1);
  g.tiled = tiled;
  g.quality_uniform = -1;
  for (int k = 0; k < p.uniform_count; ++k)
    if (std::strcmp(p.uniforms[k].name, "u_quality") == 0) g.quality_uniform = k;
  g.program = build_program_ex(tiled ? kAaBlockVs : gl_present_vertex_source(), fs.c_str(), 0);
  if (!g.program) {
    std::printf("kelvane: post effect '%s' pass '%s' did not compile; effect off\n", st.chain.name, p.name);
    std::fflush(stdout);
    if (stage == kStageUser)
      std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "pass '%s' did not compile", p.name);
    st.failed = 1;
    return false;
  }
  const GLuint pr = g.program;
  g.u_rcp = p_glGetUniformLocation(pr, "u_rcp");
  g.u_size = p_glGetUniformLocation(pr, "u_size");
  g.u_org = p_glGetUniformLocation(pr, "u_org");
  g.u_uv_rect = p_glGetUniformLocation(pr, "u_uv_rect");
  g.u_in_place = p_glGetUniformLocation(pr, "u_in_place");
  g.u_flags = p_glGetUniformLocation(pr, "u_flags");
  g.u_span = p_glGetUniformLocation(pr, "u_span");
  g.u_all = p_glGetUniformLocation(pr, "u_all");
  g.u_mask_at = p_glGetUniformLocation(pr, "u_mask_at");
  g.u_mask_size = p_glGetUniformLocation(pr, "u_mask_size");
  for (int k = 0; k < PFX_MAX_INPUTS; ++k)
    g.u_in[k] = k < p.input_count ? p_glGetUniformLocation(pr, p.inputs[k].sampler) : -1;
  for (int k = 0; k < PFX_MAX_UNIFORMS; ++k)
    g.u_uni[k] = k < p.uniform_count ? p_glGetUniformLocation(pr, p.uniforms[k].name) : -1;
  g.u_time = p_glGetUniformLocation(pr, "u_time");
  g.u_proj = p_glGetUniformLocation(pr, "u_proj");
  return true;
}

bool aux_programs() {
  if (!s_mask_prog) {
    s_mask_prog = build_program_ex(gl_present_vertex_source(), kMaskFs, 0);
    if (s_mask_prog) s_mask_uV = p_glGetUniformLocation(s_mask_prog, "u_v");
  }
  if (!s_mask_map_prog) {
    s_mask_map_prog = build_program_ex(gl_present_vertex_source(), kMaskMapFs, 0);
    if (s_mask_map_prog) {
      s_map_uSrc = p_glGetUniformLocation(s_mask_map_prog, "u_src");
      s_map_uRect = p_glGetUniformLocation(s_mask_map_prog, "u_rect");
      s_map_uSpan = p_glGetUniformLocation(s_mask_map_prog, "u_span");
    }
  }
  return s_mask_prog && s_mask_map_prog;
}

bool depth_program() {
  if (!s_depth_map_prog) {
    s_depth_map_prog = build_program_ex(gl_present_vertex_source(), kDepthMapFs, 0);
    if (s_depth_map_prog) {
      s_dmap_uSrc = p_glGetUniformLocation(s_depth_map_prog, "u_src");
      s_dmap_uRect = p_glGetUniformLocation(s_depth_map_prog, "u_rect");
      s_dmap_uSpan = p_glGetUniformLocation(s_depth_map_prog, "u_span");
    }
  }
  return s_depth_map_prog != 0;
}

// ---- the mask and the depth image ---------------------------------------------------------------

void draw_constant(float v) {
  p_glUseProgram(s_mask_prog);
  p_glUniform1f(s_mask_uV, v);
  gl_draw_fullscreen_triangle();
}

// Stencil bit value 2 of the source's depth-stencil as an R8 image.
void pfx_surf_mask(int slot, const NotedSource& src) {
  SurfSlot& s = s_smask[slot];
  if (s.rb != src.rb || s.w != src.tw || s.h != src.th || !s.tex) {
    pfx_tex_alloc(&s.tex, src.tw, src.th, -1, 1);
    attach(&s.fbo, s.tex);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, src.rb);
    s.rb = src.rb;
    s.w = src.tw;
    s.h = src.th;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
  // A clear, not a drawn pass: on a software rasterizer it costs a fill,
  // not a shaded full-size draw. Only the source rectangle is read later,
  // so only it is cleared (the surface is often several times larger).
  GLfloat clear_was[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_was);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  GLint scissor_was[4];
  glGetIntegerv(GL_SCISSOR_BOX, scissor_was);
  glcap_set(GL_SCISSOR_TEST, 1);
  glScissor(src.x0, src.y0, src.x1 - src.x0, src.y1 - src.y0);
  glClear(GL_COLOR_BUFFER_BIT);
  glcap_set(GL_SCISSOR_TEST, 0);
  glScissor(scissor_was[0], scissor_was[1], scissor_was[2], scissor_was[3]);
  glClearColor(clear_was[0], clear_was[1], clear_was[2], clear_was[3]);
  glViewport(src.x0, src.y0, src.x1 - src.x0, src.y1 - src.y0);
  glcap_set(GL_STENCIL_TEST, 1);
  glStencilFunc(GL_EQUAL, 2, 2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  draw_constant(1.0f);
  glcap_set(GL_STENCIL_TEST, 0);
}

// The source's whole depth, copied so it can be sampled.
void pfx_surf_depth(int slot, const NotedSource& src) {
  SurfSlot& s = s_sdepth[slot];
  if (s.rb != src.rb || s.w != src.tw || s.h != src.th || !s.tex) {
    if (!s.tex) glGenTextures(1, &s.tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, src.tw, src.th, 0, GL_DEPTH_STENCIL,
                 GL_UNSIGNED_INT_24_8, nullptr);
    tex_params(GL_NEAREST);
    if (!s.fbo) p_glGenFramebuffers(1, &s.fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, s.tex, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    s.rb = src.rb;
    s.w = src.tw;
    s.h = src.th;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src.fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
  p_glBlitFramebuffer(0, 0, src.tw, src.th, 0, 0, src.tw, src.th, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws slot's surface image over columns x_from..x_to of the target.
void map_slot(GLuint prog, GLint u_src, GLint u_rect, GLint u_span, GLuint tex, const NotedSource& src, int x_from,
              int x_to, int h) {
  glViewport(x_from, 0, x_to - x_from, h);
  p_glUseProgram(prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  p_glUniform1i(u_src, 0);
  p_glUniform4i(u_rect, src.x0, src.y0, src.x1, src.y1);
  p_glUniform3f(u_span, float(x_from), float(x_to), float(h));
  gl_draw_fullscreen_triangle();
}

bool pfx_mask_build(int fresh, int w, int h) {
  if (!aux_programs()) return false;
  if (s_mask_w != w || s_mask_h != h || !s_mask_tex) {
    pfx_tex_alloc(&s_mask_tex, w, h, -1, 1);
    attach(&s_mask_fbo, s_mask_tex);
    s_mask_w = w;
    s_mask_h = h;
    s_mask_ok = 0;
    s_bloom_flags_ok = 0;
  }
  if (!fresh || !s_mask_src.valid) return s_mask_ok != 0;
  pfx_surf_mask(0, s_mask_src);
  if (s_mask_ctr.valid) pfx_surf_mask(1, s_mask_ctr);
  s_mask_ok = 1;
  s_bloom_flags_ok = 0;
  if (s_mask_src.x1 - s_mask_src.x0 == w && s_mask_src.y1 - s_mask_src.y0 == h && !s_mask_ctr.valid &&
      !s_mask_direct_off) {
    // Pixel for pixel, only upside down: the built-in passes read the
    // surface mask itself, which saves a whole pass on a software
    // rasterizer (every pass is a hand-over to its threads and back).
    s_mask_direct = 1;
    s_mask_upright = 0;
    s_mask_at[0] = s_mask_src.x0;
    s_mask_at[1] = s_mask_src.y1 - 1;
    return true;
  }
  s_mask_direct = 0;
  s_mask_upright = 1;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_mask_fbo);
  map_slot(s_mask_map_prog, s_map_uSrc, s_map_uRect, s_map_uSpan, s_smask[0].tex, s_mask_src, 0, w, h);
  if (s_mask_ctr.valid) {
    const int a = int(std::lround(w * double(s_mask_ctr_x0))), b = int(std::lround(w * double(s_mask_ctr_x1)));
    if (b > a) map_slot(s_mask_map_prog, s_map_uSrc, s_map_uRect, s_map_uSpan, s_smask[1].tex, s_mask_ctr, a, b, h);
  }
  return true;
}

// The upright mask image for passes that read it as a plain texture: from
// a direct mask, turned upright by a blit (a copy on the software
// rasterizer, where the mapping pass shades every pixel).
void mask_upright() {
  if (!s_mask_ok || !s_mask_direct || s_mask_upright) return;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_smask[0].fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_mask_fbo);
  p_glBlitFramebuffer(s_mask_at[0], s_mask_at[1] + 1 - s_mask_h, s_mask_at[0] + s_mask_w, s_mask_at[1] + 1, 0, s_mask_h,
                      s_mask_w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_mask_upright = 1;
}

// A pass reading the mask through u_mask_at gets the direct mask.
void bind_mask(GLint at, GLint size) {
  const bool direct = s_mask_direct && at >= 0 && size >= 0;
  glBindTexture(GL_TEXTURE_2D, direct ? s_smask[0].tex : s_mask_tex);
  if (at >= 0) p_glUniform4i(at, direct ? s_mask_at[0] : 0, direct ? s_mask_at[1] : 0, direct ? -1 : 1, 0);
  if (size >= 0) p_glUniform2i(size, s_mask_w, s_mask_h);
}

bool pfx_depth_build(int fresh, int w, int h) {
  if (!depth_program()) return false;
  if (s_depth_w != w || s_depth_h != h || !s_depth_tex) {
    pfx_tex_alloc(&s_depth_tex, w, h, -2, 1);
    attach(&s_depth_fbo, s_depth_tex);
    s_depth_w = w;
    s_depth_h = h;
    s_depth_ok = 0;
  }
  if (!fresh || !s_mask_src.valid) return s_depth_ok != 0;
  pfx_surf_depth(0, s_mask_src);
  if (s_mask_ctr.valid) pfx_surf_depth(1, s_mask_ctr);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_depth_fbo);
  map_slot(s_depth_map_prog, s_dmap_uSrc, s_dmap_uRect, s_dmap_uSpan, s_sdepth[0].tex, s_mask_src, 0, w, h);
  if (s_mask_ctr.valid) {
    const int a = int(std::lround(w * double(s_mask_ctr_x0))), b = int(std::lround(w * double(s_mask_ctr_x1)));
    if (b > a)
      map_slot(s_depth_map_prog, s_dmap_uSrc, s_dmap_uRect, s_dmap_uSpan, s_sdepth[1].tex, s_mask_ctr, a, b, h);
  }
  s_depth_ok = 1;
  return true;
}

// The depth-stencil renderbuffer behind one of the renderer's
// internal-resolution surfaces; 0 for any other framebuffer.
GLuint surface_renderbuffer(GLuint fbo) {
  if (fbo == s_hr_fbo) return s_hr_rb;
  for (int i = 0; i < s_hiw_n && i < 4; ++i)
    if (s_hiw_t[i].fbo == fbo) return s_hiw_t[i].rb;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] == fbo) return s_wide_rb[i];
  return 0;
}

bool note(NotedSource* s, GLuint fbo, GLuint tex, float src_w, float src_h, float x, float y, float w, float h) {
  if (!(s_bcls_on || s_pfx_depth_on) || !fbo || !tex || !(src_w > 0) || !(src_h > 0)) return false;
  const GLuint rb = surface_renderbuffer(fbo);
  if (!rb) return false;
  GLint tw = 0, th = 0;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  if (tw <= 0 || th <= 0) return false;
  s->x0 = int(std::lround(double(x) * tw / src_w));
  s->y0 = int(std::lround(double(y) * th / src_h));
  s->x1 = int(std::lround(double(x + w) * tw / src_w));
  s->y1 = int(std::lround(double(y + h) * th / src_h));
  s->tw = tw;
  s->th = th;
  s->rb = rb;
  s->fbo = fbo;
  s->valid = s->x1 > s->x0 && s->y1 > s->y0;
  return s->valid != 0;
}

GLuint aa_program(GLuint* prog, const char* fs) {
  if (!*prog) *prog = build_program_ex(gl_present_vertex_source(), fs, 0);
  return *prog;
}

// An R8 flag target of w x h, drawn whole by prog from src (0: the mask).
void aa_flag_pass(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h, GLuint prog, GLuint src) {
  if (!*tex || *tw != w || *th != h) {
    pfx_tex_alloc(tex, w, h, -1, 1);
    attach(fbo, *tex);
    *tw = w;
    *th = h;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glViewport(0, 0, w, h);
  p_glUseProgram(prog);
  p_glActiveTexture(GL_TEXTURE0);
  if (src)
    glBindTexture(GL_TEXTURE_2D, src);
  else
    bind_mask(s_aa_tile_uAt, s_aa_tile_uSize);
  gl_draw_fullscreen_triangle();
}

// The edge flags of the w x h source copy (FXAA's, set 0) or of the mask
// (the bloom composite's, set 1), one texel a 4 x 4 block; false when they
// cannot be made (then everything is drawn). The tiles' vertices reduce
// them themselves: a pass of its own for that would cost a whole hand-over
// to the rasterizer's threads and back.
bool aa_flags_build(int set, int w, int h, float quality) {
  if (!aa_program(&s_aa_block_prog, kAaBlockFs) || !aa_program(&s_aa_tile_prog, kAaTileFs)) return false;
  if (s_aa_block_uTex < 0) {
    s_aa_block_uTex = p_glGetUniformLocation(s_aa_block_prog, "u_tex");
    s_aa_block_uQuality = p_glGetUniformLocation(s_aa_block_prog, "u_quality");
    s_aa_tile_uSrc = p_glGetUniformLocation(s_aa_tile_prog, "u_src");
    s_aa_tile_uAt = p_glGetUniformLocation(s_aa_tile_prog, "u_mask_at");
    s_aa_tile_uSize = p_glGetUniformLocation(s_aa_tile_prog, "u_mask_size");
  }
  TileFlags& f = s_flags[set];
  if (set == 0) {
    p_glUseProgram(s_aa_block_prog);
    p_glUniform1i(s_aa_block_uTex, 0);
    p_glUniform1f(s_aa_block_uQuality, quality);
    aa_flag_pass(&f.tex, &f.fbo, &f.w, &f.h, (w + 3) / 4, (h + 3) / 4, s_aa_block_prog, s_post_copy_tex);
  } else {
    p_glUseProgram(s_aa_tile_prog);
    p_glUniform1i(s_aa_tile_uSrc, 0);
    aa_flag_pass(&f.tex, &f.fbo, &f.w, &f.h, (w + 3) / 4, (h + 3) / 4, s_aa_tile_prog, 0);
  }
  return true;
}

// The tile's width in pixels: 16, or the widest multiple of 4 the driver
// draws points at (every driver we know draws 64 or more).
int tile_span() {
  if (!s_tile_span) {
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, range);
    s_tile_span = range[1] >= float(kAaTile) ? kAaTile : range[1] >= 8.0f ? 8 : 4;
  }
  return s_tile_span;
}

// ---- running the chain --------------------------------------------------------------------------

void set_proj(GLint loc, int w, int h) {
  if (loc < 0) return;
  const float a = float(w) / float(h);
  const int32_t H = int32_t(g_gte_last_h);
  const float x = H > 0 ? 240.0f / float(H) : 0.9375f;
  const float y = 0.5f + (float(g_gte_last_ofx) / 65536.0f - 160.0f) / (240.0f * a);
  const float z = g_gte_last_ofy > 0 ? 1.0f - (float(g_gte_last_ofy) / 65536.0f) / 240.0f : 0.5f;
  p_glUniform4f(loc, x, y, z, a);
}

void set_time(GLint loc) {
  if (loc < 0) return;
  const double f = double(SDL_GetPerformanceFrequency());
  p_glUniform1f(loc, float(double(SDL_GetPerformanceCounter() - s_pfx_t0) / (f > 0 ? f : 1.0)));
}

void set_uniform(GLint loc, const PfxUniform& u) {
  if (loc < 0) return;
  float v[4] = {u.values[0], u.values[1], u.values[2], u.values[3]};
  SDL_AtomicLock(&s_pfx_live_lock);
  for (int i = 0; i < s_pfx_nlive; ++i)
    if (std::strcmp(s_pfx_live[i].name, u.name) == 0) {
      std::memcpy(v, s_pfx_live[i].values, sizeof v);
      break;
    }
  SDL_AtomicUnlock(&s_pfx_live_lock);
  switch (u.components) {
    case 1: p_glUniform1f(loc, v[0]); break;
    case 2: p_glUniform2f(loc, v[0], v[1]); break;
    case 3: p_glUniform3f(loc, v[0], v[1], v[2]); break;
    default: p_glUniform4f(loc, v[0], v[1], v[2], v[3]); break;
  }
}

// The window's rectangle into the stage's full-size copy.
void copy_source(int x, int y, int w, int h) {
  if (!s_post_copy_tex || s_post_copy_w != w || s_post_copy_h != h) {
    pfx_tex_alloc(&s_post_copy_tex, w, h, 0, 0);
    s_post_copy_w = w;
    s_post_copy_h = h;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
  ++s_pfx_copies;
}

// The pass draws, unblended, over the window rectangle its u_tex was
// copied from: a pixel it leaves alone keeps exactly the value it read.
// Only the last pass draws into the window, so the window still holds the
// stage's source copy then.
bool in_place(const PfxPass& p, bool last) {
  if (!last || p.blend != 0) return false;
  for (int k = 0; k < p.input_count; ++k)
    if (std::strcmp(p.inputs[k].sampler, "u_tex") == 0) return p.inputs[k].source == PFX_SRC_SOURCE;
  return false;
}

// Runs one stage's passes; the last one draws into the window.
void stage_run(PfxStage& st, int stage, int real_frame, int x, int y, int w, int h) {
  bool copied = false;
  const int n = st.chain.pass_count;
  for (int i = 0; i < n && !st.failed; ++i) {
    const PfxPass& p = st.chain.passes[i];
    PassGl& g = st.gl[i];
    const bool last = i == n - 1;
    if (!g.program && !pass_build(st, stage, i)) return;
    const int tw = last ? w : std::max(1, int(float(w) * p.scale));
    const int th = last ? h : std::max(1, int(float(h) * p.scale));
    if (!last) {
      if (!real_frame && p.generated == 1 && g.tex && g.w == tw && g.h == th) {
        ++s_pfx_reused;
        continue;
      }
      if (!g.tex || g.w != tw || g.h != th) {
        pfx_tex_alloc(&g.tex, tw, th, p.format, p.filter);
        attach(&g.fbo, g.tex);
        g.w = tw;
        g.h = th;
      }
    }
    for (int k = 0; k < p.input_count; ++k) {
      const int src = p.inputs[k].source;
      if (src == PFX_SRC_MASK && (g.u_mask_at < 0 || g.u_mask_size < 0)) mask_upright();
      if (src == PFX_SRC_SOURCE && !copied) {
        copy_source(x, y, w, h);
        copied = true;
      } else if (src == PFX_SRC_SOURCE_DOWN) {
        if (!g.down_tex || g.down_w != tw || g.down_h != th) {
          pfx_tex_alloc(&g.down_tex, tw, th, 0, 0);
          attach(&g.down_fbo, g.down_tex);
          g.down_w = tw;
          g.down_h = th;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
        p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        ++s_pfx_down_blits;
      }
    }
    const bool aa = stage == kStageFxaa || stage == kStageFxaaHq, tiles = g.tiled != 0;
    bool flags = false;
    if (aa && copied && in_place(p, last)) {
      const float quality = g.quality_uniform >= 0 ? p.uniforms[g.quality_uniform].values[0] : 0.0f;
      flags = aa_flags_build(0, w, h, quality);
    } else if (tiles && !aa && s_mask_ok && s_mask_w == w && s_mask_h == h) {
      // The composite leaves every unmarked pixel as it is.
      flags = s_bloom_flags_ok || aa_flags_build(1, w, h, 0.0f);
      s_bloom_flags_ok = flags ? 1 : 0;
    }
    if (last) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glViewport(x, y, w, h);
    } else {
      p_glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
      glViewport(0, 0, tw, th);
    }
    // The flags come out whole only when the pass's pixels are exactly the
    // mask's blocks; else the composite makes them itself.
    const bool out_flags = g.writes_flags && !last && s_mask_ok && s_mask_w == w && s_mask_h == h &&
                           tw * 4 == w && th * 4 == h;
    if (g.writes_flags && !last) {
      TileFlags& f = s_flags[1];
      if (out_flags && (!f.tex || f.w != tw || f.h != th)) {
        pfx_tex_alloc(&f.tex, tw, th, -1, 1);
        attach(&f.fbo, f.tex);
        f.w = tw;
        f.h = th;
        p_glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
      }
      p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, out_flags ? f.tex : 0, 0);
      const GLenum bufs[2] = {GL_COLOR_ATTACHMENT0, out_flags ? GLenum(GL_COLOR_ATTACHMENT1) : GLenum(GL_NONE)};
      p_glDrawBuffers(2, bufs);
      // A dual-source blend function left by the drawing code refuses any
      // draw into two buffers, blending on or off.
      p_glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
      s_bloom_flags_ok = out_flags ? 1 : 0;
    }
    p_glUseProgram(g.program);
    for (int k = 0; k < p.input_count; ++k) {
      const int src = p.inputs[k].source;
      GLuint t = black_tex();
      if (src == PFX_SRC_SOURCE)
        t = s_post_copy_tex;
      else if (src == PFX_SRC_MASK)
        t = 0;  // bound below
      else if (src == PFX_SRC_SOURCE_DOWN)
        t = g.down_tex;
      else if (src == PFX_SRC_DEPTH)
        t = s_depth_tex;
      else if (src == PFX_SRC_HISTORY)
        t = g.hist_tex ? g.hist_tex : black_tex();
      else if (src >= 0 && src < n && st.gl[src].tex)
        t = st.gl[src].tex;
      p_glActiveTexture(GLenum(GL_TEXTURE0 + k));
      if (src == PFX_SRC_MASK)
        bind_mask(g.u_mask_at, g.u_mask_size);
      else
        glBindTexture(GL_TEXTURE_2D, t);
      if (g.u_in[k] >= 0) p_glUniform1i(g.u_in[k], k);
    }
    if (g.u_rcp >= 0) p_glUniform2f(g.u_rcp, 1.0f / float(tw), 1.0f / float(th));
    if (g.u_size >= 0) p_glUniform2f(g.u_size, float(tw), float(th));
    if (g.u_org >= 0) p_glUniform2i(g.u_org, last ? x : 0, last ? y : 0);
    if (!s_pfx_t0) s_pfx_t0 = SDL_GetPerformanceCounter();
    set_proj(g.u_proj, w, h);
    set_time(g.u_time);
    for (int k = 0; k < p.uniform_count; ++k) set_uniform(g.u_uni[k], p.uniforms[k]);
    if (p.blend == 1) {
      glcap_set(GL_BLEND, 1);
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
    }
    if (g.u_uv_rect >= 0) p_glUniform4f(g.u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
    if (g.u_in_place >= 0) p_glUniform1f(g.u_in_place, in_place(p, last) ? 1.0f : 0.0f);
    if (tiles) {
      p_glActiveTexture(GLenum(GL_TEXTURE0 + p.input_count));
      glBindTexture(GL_TEXTURE_2D, flags ? s_flags[aa ? 0 : 1].tex : black_tex());
      if (g.u_flags >= 0) p_glUniform1i(g.u_flags, p.input_count);
      if (g.u_all >= 0) p_glUniform1f(g.u_all, flags ? 0.0f : 1.0f);
      p_glBindVertexArray(s_empty_vao);
      // Whole tiles, then whole blocks, then pixels (see kAaBlockVs).
      const int span = aa ? std::min(kAaTileFxaa, tile_span()) : tile_span(), tx = tw / span, ty = th / span, bx = tw / 4, by = th / 4, k = span / 4;
      const int points = tx * ty + (bx - tx * k) * by + tx * k * (by - ty * k) + (tw - bx * 4) * th +
                         (th - by * 4) * bx * 4;
      if (g.u_span >= 0) p_glUniform1i(g.u_span, span);
      glcap_set(GL_PROGRAM_POINT_SIZE, 1);
      glDrawArrays(GL_POINTS, 0, points);
      glcap_set(GL_PROGRAM_POINT_SIZE, 0);
    } else {
      gl_draw_fullscreen_triangle();
    }
    if (p.blend == 1) glcap_set(GL_BLEND, 0);
    if (!last && real_frame && st.feeds_history[i]) {
      if (!g.hist_tex || g.hist_w != tw || g.hist_h != th) {
        pfx_tex_alloc(&g.hist_tex, tw, th, p.format, p.filter);
        attach(&g.hist_fbo, g.hist_tex);
        g.hist_w = tw;
        g.hist_h = th;
      }
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.hist_fbo);
      p_glBlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
}

}  // namespace

// ---- presentation ------------------------------------------------------------------------------

void postfx_present(int fresh, int real_frame, int x, int y, int w, int h) {
  if (!live()) {
    drop_sources();
    return;
  }
  if (!clip_to_window(&x, &y, &w, &h)) {
    drop_sources();
    return;
  }
  const SavedState saved = state_save();
  bool mask_tried = false, mask_ok = false, depth_tried = false, depth_ok = false;
  for (int stage = 0; stage < kStages; ++stage) {
    const bool on = stage == kStageBloom    ? s_bloom > 0.0f
                    : stage == kStageUser   ? s_pfx_user_path[0] != 0
                    : stage == kStageFxaa   ? s_post_aa == 1 && real_frame
                                            : s_post_aa == 2 && real_frame;
    PfxStage& st = s_pfx[stage];
    if (!on || st.failed) continue;
    if (!st.loaded) {
      if (!stage_load(stage)) continue;
      wants_update();
    }
    if (st.chain.uses_mask) {
      if (!mask_tried) mask_ok = pfx_mask_build(fresh, w, h), mask_tried = true;
      if (!mask_ok) continue;
    }
    if (st.chain.uses_depth) {
      if (!depth_tried) depth_ok = pfx_depth_build(fresh, w, h), depth_tried = true;
      if (!depth_ok) continue;
    }
    if (stage == kStageBloom) {
      const float strength = s_bloom, thr = s_bloom_thr;
      pfx_chain_set_uniform(&st.chain, "u_strength", 1, &strength);
      pfx_chain_set_uniform(&st.chain, "u_thr", 1, &thr);
    }
    stage_run(st, stage, real_frame, x, y, w, h);
    for (int k = 3; k >= 0; --k) {
      p_glActiveTexture(GLenum(GL_TEXTURE0 + k));
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    if (stage == kStageBloom)
      ++s_bloom_passes;
    else if (stage != kStageUser)
      ++s_paa_passes;
  }
  drop_sources();
  pfx_state_restore(saved);
}

void postfx_note_source(GLuint fbo, GLuint tex, float src_w, float src_h, float x, float y, float w, float h) {
  drop_sources();
  note(&s_mask_src, fbo, tex, src_w, src_h, x, y, w, h);
}

void postfx_note_center(GLuint fbo, GLuint tex, float src_w, float src_h, float x, float y, float w, float h,
                        float ctr_x, float out_w) {
  s_mask_ctr.valid = 0;
  if (!(out_w > 0)) return;
  if (note(&s_mask_ctr, fbo, tex, src_w, src_h, x, y, w, h)) {
    s_mask_ctr_x0 = ctr_x / out_w;
    s_mask_ctr_x1 = (ctr_x + w) / out_w;
  }
}

void postfx_capture_temporal_source(int x, int y, int w, int h) {
  if (!(s_bcls_on || s_pfx_depth_on) || !live()) return;
  if (!s_mask_src.valid) {
    s_mask_ok = s_depth_ok = 0;
    return;
  }
  if (!clip_to_window(&x, &y, &w, &h)) {
    s_mask_ok = s_depth_ok = 0;
    return;
  }
  const SavedState saved = state_save();
  if (s_bcls_on) pfx_mask_build(1, w, h);
  if (s_pfx_depth_on) pfx_depth_build(1, w, h);
  drop_sources();
  pfx_state_restore(saved);
}

// GL names went with the context; the parsed chains stay, and their
// programs and targets are made again on the next context's first use.
void postfx_reset_statics() {
  for (PfxStage& st : s_pfx) {
    for (PassGl& g : st.gl) g = PassGl{};
  }
  s_post_copy_tex = s_post_copy_fbo = 0;
  s_post_copy_w = s_post_copy_h = 0;
  s_mask_tex = s_mask_fbo = 0;
  s_mask_w = s_mask_h = s_mask_ok = 0;
  s_bloom_flags_ok = 0;
  s_mask_direct = s_mask_upright = 0;
  s_depth_tex = s_depth_fbo = 0;
  s_depth_w = s_depth_h = s_depth_ok = 0;
  for (SurfSlot& s : s_smask) s = SurfSlot{};
  for (SurfSlot& s : s_sdepth) s = SurfSlot{};
  s_mask_src = s_mask_ctr = NotedSource{};
  s_mask_prog = s_mask_map_prog = s_depth_map_prog = 0;
  s_pfx_black_tex = 0;
  for (TileFlags& f : s_flags) f = TileFlags{};
  s_aa_block_prog = s_aa_tile_prog = 0;
  s_tile_span = 0;
  s_aa_block_uTex = s_aa_block_uQuality = s_aa_tile_uSrc = s_aa_tile_uAt = s_aa_tile_uSize = -1;
}

void postfx_test_mask_direct(int on) { s_mask_direct_off = on ? 0 : 1; }

// Tests: the mask image as the last presentation left it (w x h bytes,
// bottom row first); 0 when there is none.
int postfx_test_read_mask(uint8_t* out, int w, int h) {
  if (!live() || !s_mask_ok || s_mask_w != w || s_mask_h != h) return 0;
  mask_upright();
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_mask_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}
