// The "pfx 1" preset format (see postfx_preset.h).
//
// A preset is read line by line (lines count from 1, blank ones included).
// A token runs to the next space, tab, CR, LF, NUL or '#', so a '#' ends
// the useful part of a line. The first directive must be "pfx 1"; after it,
// "pass" opens a pass and every other directive needs one. Every failure
// leaves the chain empty and reports exactly one message, "line N: ..." for
// what a line said and without a line for what only the whole text shows.
#include "render/enhance/postfx_preset.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- built-in shaders -------------------------------------------------------------------------

namespace {

// Luma edge anti-aliasing: unchanged where the local contrast is low; on an
// edge, the sample moves across it by how far the pixel sits from the
// edge's nearer end, or by the sub-pixel contrast when that is larger.
// Every fetch names its level: no derivatives inside the edge walk's
// divergent loop (the built-in shaders all do the same).
// The 3x3 neighbourhood sits on texel centres, so it is fetched unfiltered
// (clamped to the edge as the sampler would); only the walk between two
// rows and the final shifted sample need the filter. A software
// rasterizer runs both sides of a branch for a block of pixels, but it
// skips a block whose pixels are all discarded: when the pass draws over
// the very picture it read (u_in_place), a low-contrast pixel is left as
// it is instead of being written again, and most blocks end there.
// The pixel's position comes from its window coordinate, not from the
// interpolated v_uv: the renderer may draw the pass as many small quads
// instead of one triangle, and the picture must not depend on which.
const char kFxaaShader[] = R"(uniform float u_in_place;
float pfx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float pfx_l(vec2 uv) { return pfx_luma(textureLod(u_tex, uv, 0.0).rgb); }
void main() {
  vec2 at = (gl_FragCoord.xy - vec2(u_org)) * u_rcp;
  ivec2 last = textureSize(u_tex, 0) - 1;
  ivec2 p = clamp(ivec2(at * vec2(last + 1)), ivec2(0), last);
  ivec2 pN = ivec2(p.x, min(p.y + 1, last.y)), pS = ivec2(p.x, max(p.y - 1, 0));
  ivec2 pE = ivec2(min(p.x + 1, last.x), p.y), pW = ivec2(max(p.x - 1, 0), p.y);
  vec3 cM = texelFetch(u_tex, p, 0).rgb;
  float lM = pfx_luma(cM);
  float lN = pfx_luma(texelFetch(u_tex, pN, 0).rgb), lS = pfx_luma(texelFetch(u_tex, pS, 0).rgb);
  float lE = pfx_luma(texelFetch(u_tex, pE, 0).rgb), lW = pfx_luma(texelFetch(u_tex, pW, 0).rgb);
  float lMax = max(lM, max(max(lN, lS), max(lE, lW)));
  float lMin = min(lM, min(min(lN, lS), min(lE, lW)));
  float range = lMax - lMin;
  bool hq = u_quality > 0.5;
  bool still = range < max(hq ? 0.0417 : 0.0625, 0.125 * lMax);
  if (still && u_in_place > 0.5) discard;
  if (still) { o = vec4(cM, 1.0); return; }
  float lNE = pfx_luma(texelFetch(u_tex, ivec2(pE.x, pN.y), 0).rgb);
  float lSW = pfx_luma(texelFetch(u_tex, ivec2(pW.x, pS.y), 0).rgb);
  float lNW = pfx_luma(texelFetch(u_tex, ivec2(pW.x, pN.y), 0).rgb);
  float lSE = pfx_luma(texelFetch(u_tex, ivec2(pE.x, pS.y), 0).rgb);
  float edgeH = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
  float edgeV = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
  bool horz = edgeH >= edgeV;
  float l1 = horz ? lS : lW, l2 = horz ? lN : lE;
  float g1 = abs(l1 - lM), g2 = abs(l2 - lM);
  vec2 px = u_rcp;
  float across = horz ? px.y : px.x;
  float lLocal;
  if (g1 >= g2) { across = -across; lLocal = 0.5 * (l1 + lM); } else { lLocal = 0.5 * (l2 + lM); }
  float grad = 0.25 * max(g1, g2);
  vec2 uv = at;
  if (horz) uv.y += 0.5 * across; else uv.x += 0.5 * across;
  vec2 along = horz ? vec2(px.x, 0.0) : vec2(0.0, px.y);
  vec2 uv1 = uv - along, uv2 = uv + along;
  float e1 = pfx_l(uv1) - lLocal, e2 = pfx_l(uv2) - lLocal;
  bool d1 = abs(e1) >= grad, d2 = abs(e2) >= grad;
  int steps = hq ? 12 : 8;
  for (int i = 1; i < 12; ++i) {
    if (i >= steps || (d1 && d2)) break;
    float q = i == 1 ? 1.0 : (i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0));
    if (!d1) { uv1 -= along * q; e1 = pfx_l(uv1) - lLocal; d1 = abs(e1) >= grad; }
    if (!d2) { uv2 += along * q; e2 = pfx_l(uv2) - lLocal; d2 = abs(e2) >= grad; }
  }
  float dist1 = horz ? at.x - uv1.x : at.y - uv1.y;
  float dist2 = horz ? uv2.x - at.x : uv2.y - at.y;
  bool near1 = dist1 < dist2;
  float len = max(dist1 + dist2, 1e-6);
  bool centreBelow = lM < lLocal;
  float offset = (((near1 ? e1 : e2) < 0.0) != centreBelow) ? 0.5 - min(dist1, dist2) / len : 0.0;
  float avg = (2.0 * (lN + lS + lE + lW) + lNE + lNW + lSE + lSW) / 12.0;
  float sub = smoothstep(0.0, 1.0, clamp(abs(avg - lM) / range, 0.0, 1.0));
  offset = max(offset, sub * sub * 0.75);
  vec2 fuv = at;
  if (horz) fuv.y += offset * across; else fuv.x += offset * across;
  o = vec4(textureLod(u_tex, fuv, 0.0).rgb, 1.0);
}
)";

// The marked share of the pixel (four mask taps a quarter texel around
// it) times the colour, kept above the threshold with a soft knee.
// The mask is fetched through u_mask_at: upright texel (x, y) of the
// u_mask_size image is texel (at.x + x, at.y + at.z * y), so that the
// renderer may hand over its surface's own upside-down mask instead of an
// upright copy.
#define PFX_MASK_FETCH                                                                              \
  "uniform ivec4 u_mask_at; uniform ivec2 u_mask_size;\n"                                           \
  "float pfx_mask_texel(ivec2 t) {\n"                                                               \
  "  t = clamp(t, ivec2(0), u_mask_size - 1);\n"                                                    \
  "  return texelFetch(u_mask, ivec2(u_mask_at.x + t.x, u_mask_at.y + u_mask_at.z * t.y), 0).r;\n"  \
  "}\n"                                                                                             \
  "float pfx_mask(vec2 uv) { return pfx_mask_texel(ivec2(floor(uv * vec2(u_mask_size)))); }\n"
const char kBloomBrightShader[] = PFX_MASK_FETCH R"(void main() {
  vec2 d = 0.25 / u_size;
  float m = 0.25 * (pfx_mask(v_uv + d) + pfx_mask(v_uv - d) + pfx_mask(v_uv + vec2(d.x, -d.y)) +
                    pfx_mask(v_uv + vec2(-d.x, d.y)));
  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
  float l = max(c.r, max(c.g, c.b));
  float s = clamp(l - u_thr + 0.15, 0.0, 0.3);
  s = s * s / (0.6 + 0.00001);
  float w = max(s, l - u_thr) / max(l, 0.0001);
  o = vec4(c * w, 1.0);
}
)";

// Nine Gaussian taps in five linear-filtered samples along u_dir.
const char kBlurShader[] = R"(void main() {
  vec2 st = u_dir * u_rcp;
  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * 0.2270270;
  c += (textureLod(u_tex, v_uv + st * 1.3846154, 0.0).rgb + textureLod(u_tex, v_uv - st * 1.3846154, 0.0).rgb) * 0.3162162;
  c += (textureLod(u_tex, v_uv + st * 3.2307692, 0.0).rgb + textureLod(u_tex, v_uv - st * 3.2307692, 0.0).rgb) * 0.0702703;
  o = vec4(c, 1.0);
}
)";

// The glow over marked window pixels only; the screen blend adds it. Its
// position comes from the window coordinate, as FXAA's does.
const char kBloomCompositeShader[] = PFX_MASK_FETCH R"(void main() {
  if (pfx_mask_texel(ivec2(gl_FragCoord.xy) - u_org) < 0.5) discard;
  vec2 at = (gl_FragCoord.xy - vec2(u_org)) * u_rcp;
  o = vec4(clamp(textureLod(u_bloom, at, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

#undef PFX_MASK_FETCH

const struct {
  const char* name;
  const char* body;
} k_shaders[] = {
    {"fxaa", kFxaaShader},
    {"bloom_bright", kBloomBrightShader},
    {"blur", kBlurShader},
    {"bloom_composite", kBloomCompositeShader},
};

}  // namespace

const char* const FXAA_PFX = R"(pfx 1
# Edge anti-aliasing over the presented picture.
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 0
)";

const char* const FXAA_HQ_PFX = R"(pfx 1
# Edge anti-aliasing with a lower contrast threshold and a longer edge walk.
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 1
)";

const char* const BLOOM_PFX = R"(pfx 1
# Glow only from 3D and additive primitives: the mask marks their pixels.
# Generated frames reuse the real frame's bright and blur passes and run only
# the masked composite over their own picture.
# No pass copies the full-size image: the bright pass reads the picture
# already scaled down, and the composite blends onto the window.
pass bright
shader builtin:bloom_bright
input u_tex source_down
input u_mask mask
scale 0.25
format rgba16f
uniform u_thr 0.55
generated reuse
pass h1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 1 0
pass v1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 1
pass h2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 2 0
pass v2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 2
pass h3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 3 0
pass v3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 3
pass composite
shader builtin:bloom_composite
input u_bloom previous
input u_mask mask
blend screen
uniform u_strength 1.0
)";

// ---- messages and files -----------------------------------------------------------------------

namespace {

void copy_cut(char* dst, size_t cap, const char* src) {
  if (!cap) return;
  size_t n = src ? std::strlen(src) : 0;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

void msgf(char* msg, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void msgf(char* msg, size_t size, const char* format, ...) {
  if (!msg || !size) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(msg, size, format, ap);
  va_end(ap);
}

char* dup_text(const char* s) {
  const size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

}  // namespace

int pfx_fail(char* err, size_t err_size, int line, const char* format, ...) {
  char text[200];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  msgf(err, err_size, "line %d: %s", line, text);
  return 0;
}

char* pfx_read_file(const char* path, char* err, size_t err_size) {
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    msgf(err, err_size, "cannot open '%s'", path ? path : "");
    return nullptr;
  }
  // Read up to one byte past the limit instead of trusting a seek: pipes
  // and growing files have no reliable size.
  size_t cap = 4096, n = 0;
  char* buf = static_cast<char*>(std::malloc(cap + 1));
  while (buf) {
    if (n == cap) {
      if (cap > size_t(PFX_FILE_MAX)) break;
      cap = cap * 2 > size_t(PFX_FILE_MAX) + 1 ? size_t(PFX_FILE_MAX) + 1 : cap * 2;
      char* grown = static_cast<char*>(std::realloc(buf, cap + 1));
      if (!grown) {
        std::free(buf);
        buf = nullptr;
        break;
      }
      buf = grown;
    }
    const size_t got = std::fread(buf + n, 1, cap - n, f);
    n += got;
    if (got == 0) break;
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (!buf) {
    msgf(err, err_size, "out of memory");
    return nullptr;
  }
  if (n > size_t(PFX_FILE_MAX)) {
    std::free(buf);
    msgf(err, err_size, "'%s' too large", path);
    return nullptr;
  }
  if (read_error) {
    std::free(buf);
    msgf(err, err_size, "cannot open '%s'", path);
    return nullptr;
  }
  buf[n] = 0;
  return buf;
}

const char* pfx_builtin_shader(const char* name) {
  if (!name) return nullptr;
  for (const auto& s : k_shaders)
    if (std::strcmp(s.name, name) == 0) return s.body;
  return nullptr;
}

char* pfx_builtin_only(const char* arg, const char*, char* msg, size_t msg_size) {
  static const char kPrefix[] = "builtin:";
  if (!arg || std::strncmp(arg, kPrefix, sizeof kPrefix - 1) != 0) {
    msgf(msg, msg_size, "built-in presets take built-in shaders only: '%s'", arg ? arg : "");
    return nullptr;
  }
  const char* body = pfx_builtin_shader(arg + sizeof kPrefix - 1);
  if (!body) {
    msgf(msg, msg_size, "unknown built-in shader '%s'", arg + sizeof kPrefix - 1);
    return nullptr;
  }
  char* text = dup_text(body);
  if (!text) msgf(msg, msg_size, "out of memory");
  return text;
}

char* pfx_file_loader(const char* arg, const char* base_dir, char* msg, size_t msg_size) {
  if (arg && std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, base_dir, msg, msg_size);
  char path[PFX_PATH_MAX];
  const int n = arg[0] != '/' && base_dir && base_dir[0] ? std::snprintf(path, sizeof path, "%s/%s", base_dir, arg)
                                                         : std::snprintf(path, sizeof path, "%s", arg);
  // A path cut to the buffer would name another file: refuse it instead.
  if (n < 0 || size_t(n) >= sizeof path) {
    msgf(msg, msg_size, "shader path '%.60s...' is longer than %d characters", arg, PFX_PATH_MAX - 1);
    return nullptr;
  }
  return pfx_read_file(path, msg, msg_size);
}

// ---- the parser -------------------------------------------------------------------------------

namespace {

bool token_end(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }

// The next token of the line at *p, kept to cap - 1 characters (the rest
// of a longer one is skipped); empty at the line's end or at a '#'.
void next_token(const char** p, char* out, size_t cap) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  size_t n = 0;
  while (!token_end(*s)) {
    if (n + 1 < cap) out[n++] = *s;
    ++s;
  }
  out[n] = 0;
  *p = s;
}

// A token that is wholly a float.
bool whole_float(const char* t, float* out) {
  if (!t[0]) return false;
  char* end = nullptr;
  *out = std::strtof(t, &end);
  return end && *end == 0 && end != t;
}

void free_texts(PfxChain* c) {
  for (int i = 0; i < PFX_MAX_PASSES; ++i) {
    std::free(c->passes[i].shader);
    c->passes[i].shader = nullptr;
  }
  c->pass_count = 0;
}

struct Parse {
  PfxChain* chain;
  PfxShaderLoader loader;
  const char* base_dir;
  char* err;
  size_t err_size;
  int line;
  bool header;
};

int find_pass(const PfxChain* c, int before, const char* name) {
  for (int i = 0; i < before; ++i)
    if (std::strcmp(c->passes[i].name, name) == 0) return i;
  return -1;
}

// One directive with its arguments after *p; 1 when it went well.
int directive(Parse& ps, const char* dir, const char* p) {
  PfxChain* c = ps.chain;
  const int L = ps.line;
  char* err = ps.err;
  const size_t es = ps.err_size;
  if (std::strcmp(dir, "pass") == 0) {
    char name[PFX_NAME_LEN];
    next_token(&p, name, sizeof name);
    if (c->pass_count >= PFX_MAX_PASSES) return pfx_fail(err, es, L, "more than %d passes", int(PFX_MAX_PASSES));
    if (!name[0]) return pfx_fail(err, es, L, "pass needs a name");
    if (find_pass(c, c->pass_count, name) >= 0) return pfx_fail(err, es, L, "duplicate pass '%s'", name);
    PfxPass& np = c->passes[c->pass_count++];
    np = PfxPass{};
    copy_cut(np.name, sizeof np.name, name);
    np.scale = 1.0f;
    return 1;
  }
  if (c->pass_count == 0) return pfx_fail(err, es, L, "'%s' outside a pass", dir);
  PfxPass& pass = c->passes[c->pass_count - 1];
  const int index = c->pass_count - 1;
  char a[512], b[PFX_NAME_LEN];
  if (std::strcmp(dir, "shader") == 0) {
    next_token(&p, a, sizeof a);
    if (!a[0]) return pfx_fail(err, es, L, "shader needs an argument");
    std::free(pass.shader);
    pass.shader = nullptr;
    char msg[PFX_LOADER_MSG] = "";
    pass.shader = ps.loader(a, ps.base_dir, msg, sizeof msg);
    if (!pass.shader) return pfx_fail(err, es, L, "%s", msg);
    return 1;
  }
  if (std::strcmp(dir, "input") == 0) {
    next_token(&p, a, PFX_NAME_LEN);
    next_token(&p, b, sizeof b);
    if (!a[0] || !b[0]) return pfx_fail(err, es, L, "input <sampler> <source>");
    if (pass.input_count >= PFX_MAX_INPUTS) return pfx_fail(err, es, L, "more than %d inputs", int(PFX_MAX_INPUTS));
    int source;
    if (std::strcmp(b, "source") == 0) {
      source = PFX_SRC_SOURCE;
    } else if (std::strcmp(b, "mask") == 0) {
      source = PFX_SRC_MASK;
      c->uses_mask = 1;
    } else if (std::strcmp(b, "source_down") == 0) {
      source = PFX_SRC_SOURCE_DOWN;
    } else if (std::strcmp(b, "depth") == 0) {
      source = PFX_SRC_DEPTH;
      c->uses_depth = 1;
    } else if (std::strcmp(b, "history") == 0) {
      source = PFX_SRC_HISTORY;
    } else if (std::strcmp(b, "previous") == 0) {
      if (index == 0) return pfx_fail(err, es, L, "the first pass has no previous");
      source = index - 1;
    } else {
      source = find_pass(c, index, b);
      if (source < 0)
        return pfx_fail(err, es, L, "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", b);
    }
    PfxInput& in = pass.inputs[pass.input_count++];
    copy_cut(in.sampler, sizeof in.sampler, a);
    in.source = source;
    return 1;
  }
  if (std::strcmp(dir, "scale") == 0) {
    next_token(&p, a, PFX_NAME_LEN);
    const float v = a[0] ? std::strtof(a, nullptr) : 0.0f;
    if (!(v > 0.0f && v <= 4.0f)) return pfx_fail(err, es, L, "scale must be in (0, 4]");
    pass.scale = v;
    return 1;
  }
  struct Choice {
    const char* dir;
    const char* zero;
    const char* one;
    int PfxPass::*field;
    size_t cap;
  } static const kChoices[] = {
      {"format", "rgba8", "rgba16f", &PfxPass::format, 16},
      {"filter", "linear", "nearest", &PfxPass::filter, PFX_NAME_LEN},
      {"blend", "replace", "screen", &PfxPass::blend, PFX_NAME_LEN},
      {"generated", "run", "reuse", &PfxPass::generated, PFX_NAME_LEN},
  };
  for (const Choice& ch : kChoices) {
    if (std::strcmp(dir, ch.dir) != 0) continue;
    next_token(&p, a, ch.cap);
    if (std::strcmp(a, ch.zero) == 0) {
      pass.*ch.field = 0;
    } else if (std::strcmp(a, ch.one) == 0) {
      pass.*ch.field = 1;
    } else {
      // The message names the two words in the order a reader expects.
      const bool gen = ch.field == &PfxPass::generated;
      return pfx_fail(err, es, L, "%s must be %s or %s", ch.dir, gen ? ch.one : ch.zero, gen ? ch.zero : ch.one);
    }
    return 1;
  }
  if (std::strcmp(dir, "uniform") == 0) {
    next_token(&p, a, PFX_NAME_LEN);
    if (pass.uniform_count >= PFX_MAX_UNIFORMS) return pfx_fail(err, es, L, "more than %d uniforms", int(PFX_MAX_UNIFORMS));
    if (!a[0]) return pfx_fail(err, es, L, "uniform needs a name");
    PfxUniform u{};
    copy_cut(u.name, sizeof u.name, a);
    while (u.components < 4) {
      next_token(&p, b, sizeof b);
      if (!b[0]) break;
      float v;
      if (!whole_float(b, &v)) return pfx_fail(err, es, L, "bad number '%s'", b);
      u.values[u.components++] = v;
    }
    if (u.components == 0) return pfx_fail(err, es, L, "uniform '%s' needs 1..4 values", u.name);
    pass.uniforms[pass.uniform_count++] = u;
    return 1;
  }
  return pfx_fail(err, es, L, "unknown directive '%s'", dir);
}

int parse_lines(Parse& ps, const char* text) {
  const char* line = text;
  while (*line) {
    ++ps.line;
    const char* p = line;
    char dir[PFX_NAME_LEN];
    next_token(&p, dir, sizeof dir);
    if (dir[0]) {
      if (!ps.header) {
        char version[16];
        next_token(&p, version, sizeof version);
        if (std::strcmp(dir, "pfx") != 0 || std::strcmp(version, "1") != 0)
          return pfx_fail(ps.err, ps.err_size, ps.line, "expected 'pfx 1' first");
        ps.header = true;
      } else if (!directive(ps, dir, p)) {
        return 0;
      }
    }
    const char* nl = std::strchr(line, '\n');
    if (!nl) break;
    line = nl + 1;
  }
  return 1;
}

}  // namespace

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* base_dir,
                    PfxChain* chain, char* err, size_t err_size) {
  if (!chain) return 0;
  *chain = PfxChain{};
  copy_cut(chain->name, sizeof chain->name, name ? name : "");
  Parse ps{chain, loader ? loader : pfx_builtin_only, base_dir, err, err_size, 0, false};
  int ok = parse_lines(ps, text ? text : "");
  if (ok && !ps.header) ok = pfx_fail(err, err_size, ps.line, "empty preset");
  if (ok && chain->pass_count == 0) ok = pfx_fail(err, err_size, ps.line, "no passes");
  for (int i = 0; ok && i < chain->pass_count; ++i)
    if (!chain->passes[i].shader) {
      msgf(err, err_size, "pass '%s' has no shader", chain->passes[i].name);
      ok = 0;
    }
  if (ok) {
    PfxPass& last = chain->passes[chain->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    for (int i = 0; ok && i + 1 < chain->pass_count; ++i)
      if (chain->passes[i].blend) {
        msgf(err, err_size, "pass '%s': only the last pass may blend", chain->passes[i].name);
        ok = 0;
      }
  }
  if (!ok) {
    free_texts(chain);
    chain->uses_mask = chain->uses_depth = 0;
  }
  return ok;
}

int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size) {
  if (!chain) return 0;
  *chain = PfxChain{};
  if (!path || std::strlen(path) >= size_t(PFX_PATH_MAX)) {
    msgf(err, err_size, "preset path is longer than %d characters", PFX_PATH_MAX - 1);
    return 0;
  }
  char* text = pfx_read_file(path, err, err_size);
  if (!text) return 0;
  char base[PFX_PATH_MAX];
  copy_cut(base, sizeof base, path);
  char* slash = std::strrchr(base, '/');
  char* back = std::strrchr(base, '\\');
  if (back && (!slash || back > slash)) slash = back;
  if (slash)
    *slash = 0;
  else
    base[0] = 0;
  const int ok = pfx_chain_parse(text, path, pfx_file_loader, base, chain, err, err_size);
  std::free(text);
  return ok;
}

int pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t err_size) {
  const char* text = !preset                              ? nullptr
                     : std::strcmp(preset, "bloom") == 0   ? BLOOM_PFX
                     : std::strcmp(preset, "fxaa") == 0    ? FXAA_PFX
                     : std::strcmp(preset, "fxaa_hq") == 0 ? FXAA_HQ_PFX
                                                          : nullptr;
  if (!text) {
    if (chain) *chain = PfxChain{};
    msgf(err, err_size, "unknown preset '%s'", preset ? preset : "");
    return 0;
  }
  return pfx_chain_parse(text, preset, pfx_builtin_only, nullptr, chain, err, err_size);
}

void pfx_chain_free(PfxChain* chain) {
  if (chain) free_texts(chain);
}

int pfx_chain_set_uniform(PfxChain* chain, const char* name, int n, const float* values) {
  if (!chain || !name) return 0;
  if (n > 4) n = 4;
  if (n < 0) n = 0;
  int matched = 0;
  for (int i = 0; i < chain->pass_count; ++i) {
    PfxPass& p = chain->passes[i];
    for (int k = 0; k < p.uniform_count; ++k) {
      if (std::strcmp(p.uniforms[k].name, name) != 0) continue;
      p.uniforms[k].components = n;
      for (int j = 0; j < n; ++j) p.uniforms[k].values[j] = values[j];
      ++matched;
    }
  }
  return matched;
}
