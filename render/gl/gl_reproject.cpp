// Frame generation by depth reprojection. Instead of redrawing a real
// frame's commands, its picture is warped: each real frame's captured
// triangles are drawn once into a category image (inverse depth, how the
// pixel moves, which view), then a grid of one cell per native pixel is
// carried to the in-between camera by its view's rigid motion and the
// picture is drawn through it. Pixels that must not move (2D elements,
// small views such as mirrors) are then taken back from the unwarped
// picture, slid 2D elements from the other real frame. Moving objects are
// left to the objects-only replay the tick runs afterwards.
//
// One cell per native pixel (not per output pixel) keeps the warp's cost
// independent of the internal scale; the category images are kept per real
// frame and rebuilt only when their frame changes, so every generated
// frame between the same two real frames reuses them. Everything here runs
// on the thread that executes render commands.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_settings.h"

// Two snapshot slots, each holding one real frame's unwarped picture. The first array names the
// capture list a slot belongs to (-1 for none), the second the scale it was taken at. The last two
// are sizes in output pixels, so a 320 x 240 picture at scale 4 is stored as 1280 x 960.
int s_rp_ls_li[2] = {-1, -1}, s_rp_ls_S[2] = {0, 0}, s_rp_ls_w[2] = {0, 0}, s_rp_ls_h[2] = {0, 0};
GLuint s_rp_ls_fbo[2] = {0, 0}, s_rp_ls_tex[2] = {0, 0};
// Index of the slot written last; rp_snapshot starts from the other one.
int s_rp_ls_new = 0;
int s_rp_frames = 0, s_rp_fallback = 0, s_rp_older_frames = 0, s_rp_wide_snaps = 0, s_rp_local_snaps = 0;
double s_rp_t_z = 0, s_rp_t_w = 0;
float s_rp_pzs_last = 1.0f;
uint32_t s_rp_zn = 0;
int s_rp_ready = 0;
// While non-zero, the vertex array cannot grow and the category images cannot be made, which
// forces the failure paths. An array that is already large enough, or an image already of the
// right size, still succeeds.
int s_rp_fail_alloc = 0;

namespace {

GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0;
GLuint s_rp_vao = 0, s_rp_vbo = 0, s_rp_evao = 0;
GLuint s_rp_ztex = 0, s_rp_zrb = 0, s_rp_zfbo = 0, s_rp_ztex2 = 0, s_rp_zrb2 = 0, s_rp_zfbo2 = 0;
int s_rp_zw = 0, s_rp_zh = 0, s_rp_zw2 = 0, s_rp_zh2 = 0;
// What the two category images were built from. All ones means no valid image: fg_reproject sets
// that before a rebuild and stores the real key after drawing, so a build that failed halfway is
// not reused.
uint64_t s_rp_key = ~0ull, s_rp_key2 = ~0ull;
// 1 makes the warp paint cell coordinates instead of the picture, 2 makes the resolve paint each
// category in its own colour.
int s_rp_debug = 0, s_rp_noprev = 0;

struct ZLoc {
  GLint size;
} s_zl;
struct WLoc {
  GLint z, zsize, zs, grid, size, ox, view, M, dbias, src, srcorg, S, dbg;
} s_wl;
struct RLoc {
  GLint src, z, zsize, org, srcorg, S, prev, has_prev, dbg;
} s_rl;

// Five floats a vertex: x and y in category-image pixels, inverse depth, category, view. Category
// 0 stays still, 1 is warped by its depth, 2 is left out of both warp and resolve, 3 is taken from
// the other frame's picture, 4 is warped as if very far away.
float* s_rp_v = nullptr;
uint32_t s_rp_vcap = 0;  // floats
uint32_t s_rp_vn = 0;    // vertices
// One keyed vertex of L with the label it got there. build_o looks O's vertices up by key, because
// the label array covers L's primitives and not O's.
struct VmEntry {
  uint32_t key;
  uint8_t state;
  int8_t view;
};
VmEntry* s_rp_vm = nullptr;
uint32_t s_rp_vmcap = 0, s_rp_vmn = 0;
float* s_rp_pzr = nullptr;
uint32_t s_rp_pzrcap = 0;

// Inverse depth of category 4, a distance of 1,000,000. Divided by 262144 that is about 3.8, which
// the shader limits to 0.99999: behind nearer geometry, yet still in front of the cleared depth of
// 1.0. At such a distance a camera's translation hardly moves a pixel while its rotation still
// does.
constexpr float kFarInv = 1e-6f;

const char* const kZVs = R"(#version 330 core
layout(location = 0) in vec4 a_v;  // x, y, inverse depth, category
layout(location = 1) in float a_view;
uniform vec2 u_size;
out vec4 v_c;
void main() {
  float d = a_v.z > 0.0 ? min(max((1.0 / a_v.z) / 262144.0, 0.0), 0.99999) : 0.0;
  gl_Position = vec4(a_v.x / u_size.x * 2.0 - 1.0, a_v.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
  v_c = vec4(a_v.z, a_v.w, a_view, 1.0);
}
)";
const char* const kZFs = R"(#version 330 core
in vec4 v_c;
out vec4 o;
void main() { o = vec4(v_c.x, floor(v_c.y + 0.5), floor(v_c.z + 0.5), 1.0); }
)";

// The grid: two triangles per native pixel, each vertex warping its own
// corner and judging the whole cell so that every vertex agrees.
const char* const kWVs = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec2 v_src;
flat out int v_bad;
vec4 cat(vec2 g) {
  ivec2 t = ivec2(clamp(g * u_zs, vec2(0.0), u_zsize - 1.0));
  return texelFetch(u_z, t, 0);
}
vec3 warp(vec2 g, vec4 c, out float z) {
  int v = int(c.b + 0.5);
  vec4 V = u_view[v];
  float Z = 1.0 / c.r;
  vec2 rel = g - u_ox;
  vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
  vec3 Q = vec3(dot(u_M[v * 3].xyz, P) + u_M[v * 3].w, dot(u_M[v * 3 + 1].xyz, P) + u_M[v * 3 + 1].w,
                dot(u_M[v * 3 + 2].xyz, P) + u_M[v * 3 + 2].w);
  Q.z = max(Q.z, max(16.0, 0.25 * Z));
  z = Q.z;
  return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y, 0.0);
}
void main() {
  int id = gl_VertexID;
  int cell = id / 6, c = id - 6 * cell;
  int w = int(u_size.x);
  vec2 base = vec2(float(cell % w), float(cell / w));
  vec2 off = c == 0 ? vec2(0.0) : (c == 1 || c == 3) ? vec2(1.0, 0.0) : (c == 2 || c == 5) ? vec2(0.0, 1.0) : vec2(1.0);
  int mine = c == 0 ? 0 : (c == 1 || c == 3) ? 1 : (c == 2 || c == 5) ? 2 : 3;
  vec2 g[4] = vec2[4](base, base + vec2(1.0, 0.0), base + vec2(0.0, 1.0), base + vec2(1.0));
  vec4 k[4];
  bool bad = false;
  int view = -1;
  for (int i = 0; i < 4; ++i) {
    k[i] = cat(g[i]);
    bool good = (abs(k[i].g - 1.0) < 0.5 || abs(k[i].g - 4.0) < 0.5) && k[i].r > 0.0;
    if (!good) bad = true;
    else if (view < 0) view = int(k[i].b + 0.5);
    else if (int(k[i].b + 0.5) != view) bad = true;
  }
  vec2 out_xy = base + off;
  float depth = 1.0;
  if (!bad) {
    vec2 p[4];
    float zq[4];
    for (int i = 0; i < 4; ++i) p[i] = warp(g[i], k[i], zq[i]).xy;
    float m = max(max(distance(p[0], p[1]), distance(p[0], p[2])), max(distance(p[1], p[3]), distance(p[2], p[3])));
    if (m > 1.5) bad = true;
    else {
      out_xy = p[mine];
      depth = min(max(zq[mine] * (1.0 + u_dbias) / 262144.0, 0.0), 0.99999);
    }
  }
  v_bad = bad ? 1 : 0;
  v_src = base + off;
  gl_Position = vec4(out_xy / u_size * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
}
)";
// Colours a moved cell from the place it came from, by nearest texel. A cell is marked bad when a
// corner cannot be warped, when its corners lie in different views, or when an edge would stretch
// beyond 1.5 native pixels. The discard then leaves colour, depth and stencil untouched, so a
// second warp pass can still fill those pixels.
const char* const kWFs = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
flat in int v_bad;
out vec4 o;
void main() {
  if (v_bad != 0) discard;
  if (u_dbg == 1) { o = vec4(fract(v_src / 32.0), 0.5, 1.0); return; }
  ivec2 t = ivec2((u_srcorg + v_src) * u_S);
  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);
}
)";
// One triangle that covers the whole viewport, made from the vertex number alone: 0, 1 and 2 give
// (-1,-1), (3,-1) and (-1,3).
const char* const kFullVs = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// Decides per output pixel by the category under it. Category 0, which is also the cleared value
// where nothing was drawn, copies the unwarped picture; 3 copies the other frame's picture when
// there is one; 1, 2 and 4 are discarded, so what the base copy and the warp passes left there
// stays.
const char* const kRFs = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 o;
vec4 at(sampler2D s, vec2 t) { return texelFetch(s, clamp(ivec2(t), ivec2(0), textureSize(s, 0) - 1), 0); }
void main() {
  vec2 px = floor(gl_FragCoord.xy);
  vec2 p = (px - u_org) / u_S;
  float c = texelFetch(u_z, ivec2(clamp(floor(p * 2.0), vec2(0.0), u_zsize - 1.0)), 0).g;
  vec2 t = px - u_org + u_srcorg * u_S;
  if (u_dbg == 2) {
    o = abs(c - 1.0) < 0.5 ? vec4(0.0, 0.0, 0.0, 1.0) : abs(c - 2.0) < 0.5 ? vec4(1.0, 1.0, 0.0, 1.0)
      : abs(c - 3.0) < 0.5 ? vec4(1.0, 0.0, 1.0, 1.0) : abs(c - 4.0) < 0.5 ? vec4(1.0, 0.0, 0.0, 1.0)
      : vec4(1.0, 0.0, 0.5, 1.0);
    return;
  }
  if (abs(c - 3.0) < 0.5) { o = u_has_prev == 1 ? at(u_prev, t) : at(u_src, t); return; }
  if (c > 0.5) discard;
  o = at(u_src, t);
}
)";

double ms_since(uint64_t t0) { return double(rt_now_ns() - t0) * 1e-6; }

// Capacity is counted in floats, five to a vertex, starts at 65536 vertices and doubles. A failed
// growth leaves the old array and its contents in place.
bool grow_v(uint32_t vertices) {
  const uint64_t need = uint64_t(vertices) * 5;
  if (need <= s_rp_vcap) return true;
  if (s_rp_fail_alloc) return false;
  uint64_t cap = s_rp_vcap ? s_rp_vcap : 65536u * 5;
  while (cap < need) cap *= 2;
  // Doubling from 327,680 floats, the largest size that passes is 1,342,177,280; the next would
  // exceed this limit and also come near what the 32-bit capacity can hold.
  if (cap > (1ull << 31)) return false;
  auto* p = static_cast<float*>(std::realloc(s_rp_v, size_t(cap) * sizeof(float)));
  if (!p) return false;
  s_rp_v = p;
  s_rp_vcap = uint32_t(cap);
  return true;
}

bool push(float x, float y, float inv, int cat, int view) {
  if (!grow_v(s_rp_vn + 1)) return false;
  // Taken after grow_v, since growing may move the array.
  float* v = s_rp_v + size_t(s_rp_vn) * 5;
  v[0] = x;
  v[1] = y;
  v[2] = inv;
  v[3] = float(cat);
  v[4] = float(view);
  ++s_rp_vn;
  return true;
}

float extent(const float* a) { return std::max({a[0], a[1], a[2]}) - std::min({a[0], a[1], a[2]}); }

float view_area(const FgViewFit& v) { return (v.rect[2] - v.rect[0]) * (v.rect[3] - v.rect[1]); }

// Stops at four views, the number the warp shader's view and matrix arrays hold. -1 means the key
// has no fitted view.
int fitted_view_of(const FgCamFit& fit, uint32_t view_key) {
  for (uint32_t v = 0; v < fit.views && v < 4; ++v)
    if (fit.view[v].view_key == view_key) return int(v);
  return -1;
}

int vm_cmp(const void* a, const void* b) { return rp_vm_cmp(a, b); }

// Binary search for the first entry with this key. It relies on build_o having sorted the table; a
// vertex shared by several triangles occurs several times in it.
const VmEntry* vm_find(uint32_t key) {
  uint32_t lo = 0, hi = s_rp_vmn;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (s_rp_vm[mid].key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < s_rp_vmn && s_rp_vm[lo].key == key ? &s_rp_vm[lo] : nullptr;
}

// Everything one call knows of the fit, shared by the vertex builders.
struct Ctx {
  const FgCaptureList* L;
  const FgCaptureList* O;
  // Area of the largest fitted view in native pixels. Views below 15% of it count as small: with a
  // 320 x 240 main view (76,800) the limit is 11,520, so a 100 x 60 mirror (6,000) is kept still.
  float A;
  float centre[4][4];
  bool has_centre[4];
  float ox;  // native-wide offset
};

// A view can carry warped triangles of L when its motion was fitted, its projection centre is
// known from L's vertices, and it is not a small view. The shader divides by the view's projection
// distance, which comes from the same vertices as the centre.
bool usable(const Ctx& c, int v) {
  const FgCamFit& f = s_fg_fit;
  return v >= 0 && v < int(f.views) && v < 4 && f.view[v].ok && c.has_centre[v] && view_area(f.view[v]) >= 0.15f * c.A;
}

bool ok_large(const Ctx& c, int v) {
  const FgCamFit& f = s_fg_fit;
  return v >= 0 && v < int(f.views) && v < 4 && f.view[v].ok && view_area(f.view[v]) >= 0.15f * c.A;
}

// Positions are doubled because the category image has two pixels per native pixel each way; dx is
// in native pixels. A failure can leave part of a triangle behind, so callers give up the whole
// build, and the next build starts again from zero vertices.
bool push_tri(const FgPrim& p, float dx, int cat, const float inv[3], int view) {
  for (int k = 0; k < 3; ++k)
    if (!push((p.sx[k] + dx) * 2, p.sy[k] * 2, inv[k], cat, view)) return false;
  return true;
}

// All categories but 4 get inverse depth 0, which the warp shader reads as a corner that cannot be
// moved.
bool push_cat(const FgPrim& p, float dx, int cat, int view) {
  const float z[3] = {cat == 4 ? kFarInv : 0.0f, cat == 4 ? kFarInv : 0.0f, cat == 4 ? kFarInv : 0.0f};
  return push_tri(p, dx, cat, z, view);
}

// A rectangle record's native rectangle relative to the list's display
// origin; 0 for anything else.
bool rect_of(const FgCaptureList& l, uint32_t i, float r[4]) {
  int op, flags;
  uint32_t bytes;
  const uint32_t* a = fg_record(&l, i, &op, &flags, &bytes);
  // Only ops 13 to 15 are rectangles here, and they need at least 16 bytes: x, y, width and
  // height, each 32 bits.
  if (!a || op < 13 || op > 15 || bytes < 16) return false;
  r[0] = float(int32_t(a[0]) - l.buf[0]);
  r[1] = float(int32_t(a[1]) - l.buf[1]);
  r[2] = r[0] + float(int32_t(a[2]));
  r[3] = r[1] + float(int32_t(a[3]));
  return true;
}

// Turns a record number into the index of its primitive. -1 covers records that are not triangles,
// records beyond the map, and mapped values outside the primitive list, so callers can index with
// the result directly.
int prim_of(const FgCaptureList& l, uint32_t i) {
  int op, flags;
  uint32_t bytes;
  fg_record(&l, i, &op, &flags, &bytes);
  if (!((op >= 9 && op <= 12) || op == 28) || !l.map || i >= l.mapcap) return -1;
  const int32_t pi = l.map[i];
  return pi >= 0 && uint32_t(pi) < l.prims.count ? pi : -1;
}

// Labels lie three to a primitive in the order of L's primitives. The length test covers the whole
// triangle, so either all three corners have a label or none has.
const FgVertexLabel* label(uint32_t pi, int k) {
  if (!s_fg_verts || s_fg_verts_n < pi * 3 + 3) return nullptr;
  return &s_fg_verts[pi * 3 + k];
}

// Depths below 1 are refused because build_l_tri divides by them. State 1 may move with the
// camera; state 2 may too, unless rp_is_car claims the triangle.
bool warpable(const Ctx& c, uint32_t pi, int k) {
  const FgVertexLabel* l = label(pi, k);
  const FgPrim& p = c.L->prims.items[pi];
  if (!l || p.pos[k][2] < 1) return false;
  return l->state == 1 || (l->state == 2 && !rp_is_car(&c.L->prims, pi));
}

// One keyed corner is enough here; build_o asks for all three before it warps a triangle.
bool keyed(const FgPrim& p) { return p.key[0] || p.key[1] || p.key[2]; }

// Which records reach a list's picture, asked of every record in order. A
// local viewport's surface holds only what was drawn while it was the wide
// target (its centre is not copied from VRAM), so a record drawn with the
// target off or on another surface, such as the divider bar between the
// halves, is not in the picture and must not claim its pixels.
struct InPicture {
  const FgCaptureList& l;
  bool local, on;
  explicit InPicture(const FgCaptureList& list)
      : l(list),
        local(list.wide && list.open.vp_w > 0),
        on(list.open.wide_active && list.open.wide_base == list.buf[0]) {}
  bool next(uint32_t i) {
    int op, flags;
    uint32_t bytes;
    const uint32_t* a = fg_record(&l, i, &op, &flags, &bytes);
    // Ops 24, 25 and 33 change the state that later records are judged by, so a caller must ask
    // about each record in order, even those it will not use. The answer for the changing record
    // already uses the new state.
    if (op == 24 && bytes >= 4)
      on = int32_t(a[0]) == l.buf[0];
    else if (op == 25)
      on = false;
    else if (op == 33 && bytes >= 8)
      local = l.wide && int32_t(a[1]) > 0;
    return !local || on;
  }
};

// The flags belong to L's primitives and are filled by fg_hud_match, which must therefore run
// before build_l.
bool slid(uint32_t pi) { return s_rp_needle && pi < s_rp_needle_n && s_rp_needle[pi]; }

// L's triangle: category, depths and view as the warp will read them.
bool build_l_tri(const Ctx& c, uint32_t pi, float k_scale) {
  const FgPrim& p = c.L->prims.items[pi];
  const FgCamFit& fit = s_fg_fit;
  int v0 = -1;
  bool all = true;
  // The triangle is warped by depth only when all three corners may move and share one view, as
  // each view has its own motion and a triangle carries a single view number.
  for (int k = 0; k < 3; ++k) {
    const FgVertexLabel* l = label(pi, k);
    const int v = l ? l->view : -1;
    if (!warpable(c, pi, k) || (v0 >= 0 && v != v0)) all = false;
    if (k == 0) v0 = v;
  }
  if (all && usable(c, v0)) {
    const float inv[3] = {1 / p.pos[0][2], 1 / p.pos[1][2], 1 / p.pos[2][2]};
    return push_tri(p, c.ox, 1, inv, v0);
  }
  // The first corner with a labelled view speaks for a triangle that could not be warped as a
  // whole.
  int lv = -1;
  for (int k = 0; k < 3 && lv < 0; ++k)
    if (const FgVertexLabel* l = label(pi, k); l && l->view >= 0) lv = l->view;
  bool as_keyless = !keyed(p);
  if (keyed(p)) {
    // A keyed triangle in a small view is handled like one without keys, so it is not left to the
    // objects-only replay.
    if (lv >= 0 && lv < int(fit.views) && view_area(fit.view[lv]) < 0.15f * c.A) {
      as_keyless = true;
    } else {
      // A large keyed triangle that cannot be warped by its own depth is treated as distant
      // background when its view can be moved. One 120 pixels wide becomes category 4; one of 40 x
      // 30 becomes category 2.
      if (extent(p.sx) > 96 || extent(p.sy) > 64) {
        const bool far = lv >= 0 && lv < int(fit.views) && lv < 4 && fit.view[lv].ok && c.has_centre[lv];
        return push_cat(p, c.ox, far ? 4 : 2, far ? lv : 0);
      }
      return push_cat(p, c.ox, 2, 0);
    }
  }
  if (as_keyless) {
    // Without keys the view comes from the primitive's view key and the depth from the recorded
    // per-vertex depth. k_scale brings that depth into the units of the keyed positions: 500 with
    // a scale of 4 becomes 2000.
    const int v = fitted_view_of(fit, p.view_key);
    if (p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1 && usable(c, v)) {
      const float inv[3] = {1 / (p.depth[0] * k_scale), 1 / (p.depth[1] * k_scale), 1 / (p.depth[2] * k_scale)};
      return push_tri(p, c.ox, 1, inv, v);
    }
  }
  // What has no usable depth stays still, unless it was matched as a sliding 2D element.
  return push_cat(p, c.ox, slid(pi) ? 3 : 0, 0);
}

bool push_quad_rect(const float r[4], float dx) {
  return rp_push_quad(nullptr, (r[0] + dx) * 2, r[1] * 2, (r[2] + dx) * 2, r[3] * 2) != 0;
}

// The protective walk: small 2D content and small views are kept still.
bool protect(const Ctx& c, const FgCaptureList& l, float dx, bool is_l) {
  const FgCamFit& fit = s_fg_fit;
  InPicture shown(l);
  for (uint32_t i = 0; i < l.nrec; ++i) {
    if (!shown.next(i)) continue;
    float r[4];
    if (rect_of(l, i, r)) {
      // Only small rectangles are laid down again; a larger one, such as a full-screen fill, would
      // otherwise hide the scene drawn over it.
      if (r[2] - r[0] <= 160 && r[3] - r[1] <= 120 && !push_quad_rect(r, dx)) return false;
      continue;
    }
    const int pi = prim_of(l, i);
    if (pi < 0) continue;
    const FgPrim& p = l.prims.items[pi];
    // A matched sliding element keeps its category 3; stamping it still would stop it from being
    // taken from the other frame.
    if (is_l && slid(uint32_t(pi))) continue;
    const int v = fitted_view_of(fit, p.view_key);
    const bool small_view = v >= 0 && fit.view[v].rect[2] > fit.view[v].rect[0] &&
                            fit.view[v].rect[3] > fit.view[v].rect[1] && view_area(fit.view[v]) < 0.15f * c.A;
    const bool small_2d = !keyed(p) && extent(p.sx) <= 160 && extent(p.sy) <= 120;
    if ((small_view || small_2d) && !push_cat(p, dx, 0, 0)) return false;
  }
  return true;
}

bool build_l(const Ctx& c, float k_scale) {
  // Vertices are appended in the order of the records, which draw_z depends on to let later still
  // content cover earlier content.
  s_rp_vn = 0;
  const FgCaptureList& L = *c.L;
  InPicture shown(L);
  for (uint32_t i = 0; i < L.nrec; ++i) {
    if (!shown.next(i)) continue;
    float r[4];
    if (rect_of(L, i, r)) {
      if (!push_quad_rect(r, c.ox)) return false;
      continue;
    }
    const int pi = prim_of(L, i);
    if (pi >= 0 && !build_l_tri(c, uint32_t(pi), k_scale)) return false;
  }
  // Runs after all normal triangles, so its category 0 wins over whatever lies beneath it.
  if (L.complete && !protect(c, L, c.ox, true)) return false;
  // O's small content is marked in L's image as well. Its positions are shifted by the difference
  // of the two wide offsets: 60 in O and 52 in L move it 8 native pixels to the right, on top of
  // the picture's own offset.
  if (c.O && c.O->complete && !protect(c, *c.O, float(c.O->wide_off - L.wide_off) + c.ox, false)) return false;
  return true;
}

bool build_o(const Ctx& c, float k_scale) {
  s_rp_vn = 0;
  // L's keyed vertices, sorted by key for the lookups below.
  const FgPrimList& lp = c.L->prims;
  // Room for the worst case of three keyed corners per primitive, so the filling loop below needs
  // no checks.
  const uint32_t need = lp.count * 3;
  if (need > s_rp_vmcap) {
    uint32_t cap = s_rp_vmcap ? s_rp_vmcap : 4096;
    while (cap < need) cap *= 2;
    auto* m = static_cast<VmEntry*>(std::realloc(s_rp_vm, size_t(cap) * sizeof(VmEntry)));
    if (!m) return false;
    s_rp_vm = m;
    s_rp_vmcap = cap;
  }
  s_rp_vmn = 0;
  for (uint32_t i = 0; i < lp.count; ++i)
    for (int k = 0; k < 3; ++k) {
      const FgVertexLabel* l = label(i, k);
      if (!lp.items[i].key[k] || !l) continue;
      s_rp_vm[s_rp_vmn++] = VmEntry{lp.items[i].key[k], l->state, l->view};
    }
  // vm_find needs this order. The table is rebuilt at each call because it describes L, and L may
  // have changed.
  std::qsort(s_rp_vm, s_rp_vmn, sizeof(VmEntry), vm_cmp);
  const FgCamFit& fit = s_fg_fit;
  const FgCaptureList& O = *c.O;
  InPicture shown(O);
  for (uint32_t i = 0; i < O.nrec; ++i) {
    if (!shown.next(i)) continue;
    float r[4];
    if (rect_of(O, i, r)) {
      if (!push_quad_rect(r, c.ox)) return false;
      continue;
    }
    const int pi = prim_of(O, i);
    if (pi < 0) continue;
    const FgPrim& p = O.prims.items[pi];
    const int fv = fitted_view_of(fit, p.view_key);
    bool ok;
    // Triangles without keys follow the same depth rule as in L, but with O's own depth scale.
    if (!keyed(p)) {
      if (p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1 && ok_large(c, fv)) {
        const float inv[3] = {1 / (p.depth[0] * k_scale), 1 / (p.depth[1] * k_scale), 1 / (p.depth[2] * k_scale)};
        ok = push_tri(p, c.ox, 1, inv, fv);
      } else {
        ok = push_cat(p, c.ox, 0, 0);
      }
      if (!ok) return false;
      continue;
    }
    bool complete = true, own = false;
    int views[3];
    // A corner found in L takes L's label and view; one that L lacks falls back on the view of O's
    // primitive. A single corner with state 2 takes the whole triangle out of the depth warp.
    for (int k = 0; k < 3; ++k) {
      if (!p.key[k] || p.pos[k][2] < 1) complete = false;
      const VmEntry* e = p.key[k] ? vm_find(p.key[k]) : nullptr;
      if (e && e->state == 2) own = true;
      views[k] = e ? e->view : fv;
    }
    if (!complete) {
      ok = push_cat(p, c.ox, 0, 0);
    } else if (own) {
      // Same size limits as in build_l_tri: large pieces move as distant background, small ones
      // are left out as category 2.
      const bool far = (extent(p.sx) > 96 || extent(p.sy) > 64) && fv >= 0 && fv < 4 && fit.view[fv].ok;
      ok = push_cat(p, c.ox, far ? 4 : 2, far ? fv : 0);
    } else if (views[0] == views[1] && views[1] == views[2] && ok_large(c, views[0])) {
      const float inv[3] = {1 / p.pos[0][2], 1 / p.pos[1][2], 1 / p.pos[2][2]};
      ok = push_tri(p, c.ox, 1, inv, views[0]);
    } else {
      ok = push_cat(p, c.ox, 0, 0);
    }
    if (!ok) return false;
  }
  return true;
}

bool alloc_z(GLuint* tex, GLuint* rb, GLuint* fbo, int* zw, int* zh, int w, int h) {
  // An image of the right size is kept with its contents, which lets the keys in fg_reproject skip
  // the redraw. Any other size frees everything first, and the size is recorded only on success.
  if (*fbo && *zw == w && *zh == h) return true;
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*tex) glDeleteTextures(1, tex);
  if (*rb) p_glDeleteRenderbuffers(1, rb);
  *fbo = *tex = *rb = 0;
  *zw = *zh = 0;
  if (s_rp_fail_alloc) return false;
  glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  // Full 32-bit floats, because inverse depths are tiny: near the 1e-6 of category 4 a 16-bit
  // float moves in steps of about 6e-8.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glGenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
  const bool ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    p_glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, tex);
    p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = *rb = 0;
    return false;
  }
  *zw = w;
  *zh = h;
  fg_cost_cold(&s_fg_cost, 3);
  return true;
}

// Draws the built vertices into a category image, warpable runs with
// depth, the rest in drawing order over them.
void draw_z(GLuint fbo, int w, int h) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  // glClear obeys the depth mask, so writing must be on before the clear.
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glUseProgram(s_rp_zprog);
  p_glUniform2f(s_zl.size, float(w), float(h));
  p_glBindVertexArray(s_rp_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  // 20 bytes a vertex, the stride that rp_resources set for both attributes.
  p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_rp_vn) * 20, s_rp_v, GL_STREAM_DRAW);
  uint32_t at = 0;
  const uint32_t tris = s_rp_vn / 3;
  // Splits the triangles into runs of equal treatment without reordering them, so that drawing
  // order is kept and the number of draw calls stays low.
  while (at < tris) {
    const auto warp_cat = [](uint32_t t) {
      // Fifteen floats to a triangle; offset 3 is the category of its first corner, which the
      // other two share.
      const float c = s_rp_v[size_t(t) * 15 + 3];
      return c == 1.0f || c == 4.0f;
    };
    const bool w_run = warp_cat(at);
    uint32_t end = at + 1;
    while (end < tris && warp_cat(end) == w_run) ++end;
    // Warpable triangles sort among themselves by depth. The others overwrite what is there and
    // write no depth, so a later warpable triangle is compared with earlier geometry and not with
    // a 2D element: it can cover the element if it is nearer than the geometry beneath.
    glDepthFunc(w_run ? GL_LESS : GL_ALWAYS);
    glDepthMask(w_run ? GL_TRUE : GL_FALSE);
    glDrawArrays(GL_TRIANGLES, GLint(at * 3), GLsizei((end - at) * 3));
    at = end;
  }
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glDisable(GL_DEPTH_TEST);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLuint make_prog(const char* vs, const char* fs) { return build_program_ex(vs, fs, 0); }

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

int snap_slot(int li) {
  // The test for li >= 0 matters because an empty slot holds -1 and would otherwise match a list
  // index of -1.
  for (int i = 0; i < 2; ++i)
    if (s_rp_ls_li[i] == li && li >= 0 && s_rp_ls_fbo[i]) return i;
  return -1;
}

}  // namespace

int rp_vm_cmp(const void* a, const void* b) {
  const uint32_t x = static_cast<const VmEntry*>(a)->key, y = static_cast<const VmEntry*>(b)->key;
  // Compared rather than subtracted: the difference of two 32-bit unsigned keys does not fit an
  // int, and 3,000,000,000 minus 1 would come out negative.
  return x < y ? -1 : x > y ? 1 : 0;
}

int rp_float_cmp(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int rp_push_quad(uint32_t*, float x0, float y0, float x1, float y1) {
  const float t[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  // Room for all six vertices is made first, so the pushes below cannot fail and no half rectangle
  // is left. The coordinates are already doubled, and the first parameter is ignored.
  if (!grow_v(s_rp_vn + 6)) return 0;
  for (const auto& p : t) push(p[0], p[1], 0, 0, 0);
  return 1;
}

// Finds how recorded depths relate to the keyed positions: the median of position depth over
// recorded depth across vertices that have both. A position depth of 4000 with a recorded 1000
// gives 4. The median keeps a few odd vertices from shifting the result.
float rp_pz_scale(const FgCaptureList* list) {
  if (!list) return 1;
  const FgPrimList& P = list->prims;
  uint32_t n = 0;
  for (uint32_t i = 0; i < P.count; ++i)
    for (int k = 0; k < 3; ++k) {
      const FgPrim& p = P.items[i];
      if (!p.key[k] || p.pos[k][2] < 1 || p.depth[k] < 1) continue;
      if (n == s_rp_pzrcap) {
        const uint32_t cap = s_rp_pzrcap ? s_rp_pzrcap * 2 : 4096;
        auto* q = static_cast<float*>(std::realloc(s_rp_pzr, size_t(cap) * sizeof(float)));
        if (!q) return 1;
        s_rp_pzr = q;
        s_rp_pzrcap = cap;
      }
      s_rp_pzr[n++] = p.pos[k][2] / p.depth[k];
    }
  // With 15 samples or fewer, the depths are used as they are.
  if (n <= 15) return 1;
  std::qsort(s_rp_pzr, n, sizeof(float), rp_float_cmp);
  return s_rp_pzr[n / 2];
}

int rp_resources() {
  if (!s_fg_cost_init) {
    fg_cost_init(&s_fg_cost, 2, 16);
    s_fg_cost_init = 1;
  }
  s_fg_cost.clamp = s_fg_reproject;
  fg_cost_cold(&s_fg_cost, 4);
  // Past this point the work is done once, until rp_reset_statics clears the flag. Programs that
  // were already built are kept.
  if (s_rp_ready) return 1;
  if (!s_rp_zprog) s_rp_zprog = make_prog(kZVs, kZFs);
  if (!s_rp_wprog) s_rp_wprog = make_prog(kWVs, kWFs);
  if (!s_rp_rprog) s_rp_rprog = make_prog(kFullVs, kRFs);
  if (!s_rp_zprog || !s_rp_wprog || !s_rp_rprog || !p_glUniform4fv) {
    std::fprintf(stderr, "kelvane: depth reprojection unavailable (%s); frame generation redraws instead\n",
                 !p_glUniform4fv ? "no uniform arrays" : "a program did not build");
    // Switches reprojection off altogether rather than trying to build the programs again for each
    // frame.
    s_fg_reproject = 0;
    return 0;
  }
  const auto U = [](GLuint p, const char* n) { return p_glGetUniformLocation(p, n); };
  s_zl.size = U(s_rp_zprog, "u_size");
  // Filled by position, so the order here must follow the fields of WLoc; the same holds for RLoc
  // below.
  s_wl = WLoc{U(s_rp_wprog, "u_z"),      U(s_rp_wprog, "u_zsize"), U(s_rp_wprog, "u_zs"),   U(s_rp_wprog, "u_grid"),
              U(s_rp_wprog, "u_size"),   U(s_rp_wprog, "u_ox"),    U(s_rp_wprog, "u_view"), U(s_rp_wprog, "u_M"),
              U(s_rp_wprog, "u_dbias"),  U(s_rp_wprog, "u_src"),   U(s_rp_wprog, "u_srcorg"),
              U(s_rp_wprog, "u_S"),      U(s_rp_wprog, "u_dbg")};
  s_rl = RLoc{U(s_rp_rprog, "u_src"), U(s_rp_rprog, "u_z"),    U(s_rp_rprog, "u_zsize"),
              U(s_rp_rprog, "u_org"), U(s_rp_rprog, "u_srcorg"), U(s_rp_rprog, "u_S"),
              U(s_rp_rprog, "u_prev"), U(s_rp_rprog, "u_has_prev"), U(s_rp_rprog, "u_dbg")};
  const char* d = std::getenv("PSX_RP_DEBUG");
  s_rp_debug = d ? std::atoi(d) : 0;
  s_rp_noprev = env_on("PSX_RP_NOPREV");
  p_glGenVertexArrays(1, &s_rp_vao);
  // A vertex array without attributes. The core profile refuses to draw with none bound, while the
  // warp and the resolve compute their vertices from the vertex number.
  p_glGenVertexArrays(1, &s_rp_evao);
  p_glGenBuffers(1, &s_rp_vbo);
  p_glBindVertexArray(s_rp_vao);
  // Must be bound before the attribute pointers are set, as each pointer remembers the buffer
  // bound at that moment.
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  p_glEnableVertexAttribArray(0);
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  s_rp_ready = 1;
  return 1;
}

void rp_free() {
  // The GL names mean something only while the context exists; the bookkeeping is cleared either
  // way.
  if (s_ctx) {
    const GLuint progs[] = {s_rp_zprog, s_rp_wprog, s_rp_rprog};
    for (GLuint p : progs)
      if (p) p_glDeleteProgram(p);
    const GLuint vaos[] = {s_rp_vao, s_rp_evao};
    for (GLuint v : vaos)
      if (v) p_glDeleteVertexArrays(1, &v);
    if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
    const GLuint fbos[] = {s_rp_zfbo, s_rp_zfbo2, s_rp_ls_fbo[0], s_rp_ls_fbo[1]};
    for (GLuint f : fbos)
      if (f) p_glDeleteFramebuffers(1, &f);
    const GLuint texs[] = {s_rp_ztex, s_rp_ztex2, s_rp_ls_tex[0], s_rp_ls_tex[1]};
    for (GLuint t : texs)
      if (t) glDeleteTextures(1, &t);
    const GLuint rbs[] = {s_rp_zrb, s_rp_zrb2};
    for (GLuint r : rbs)
      if (r) p_glDeleteRenderbuffers(1, &r);
  }
  rp_reset_statics();
}

// Forgets the GL names without deleting them, so live objects must be deleted first, as rp_free
// does. The CPU-side arrays keep their memory and capacity for the next use.
void rp_reset_statics() {
  s_rp_zprog = s_rp_wprog = s_rp_rprog = s_rp_vao = s_rp_vbo = s_rp_evao = 0;
  s_rp_ztex = s_rp_zrb = s_rp_zfbo = s_rp_ztex2 = s_rp_zrb2 = s_rp_zfbo2 = 0;
  s_rp_zw = s_rp_zh = s_rp_zw2 = s_rp_zh2 = 0;
  s_rp_key = s_rp_key2 = ~0ull;
  s_rp_ready = 0;
  for (int i = 0; i < 2; ++i) {
    s_rp_ls_li[i] = -1;
    s_rp_ls_S[i] = s_rp_ls_w[i] = s_rp_ls_h[i] = 0;
    s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
  }
  s_rp_ls_new = 0;
}

int rp_snapshot(int li, GLuint src_fbo, int sx, int sy, int w, int h, int S) {
  if (li < 0 || li > 3 || w <= 0 || h <= 0 || S < 1) return 0;
  // The slot that does not hold the other frame of the coming pair.
  int slot = s_rp_ls_new ^ 1;
  // Keeps the older frame's picture, which the coming warp needs. If slot 1 is next in turn but
  // holds s_fg_older, and slot 0 does not, slot 0 is overwritten instead.
  if (s_rp_ls_li[slot] == s_fg_older && s_rp_ls_li[slot ^ 1] != s_fg_older) slot ^= 1;
  s_rp_ls_new = slot;
  const int W = w * S, H = h * S;
  GLuint& fbo = s_rp_ls_fbo[slot];
  GLuint& tex = s_rp_ls_tex[slot];
  if (!fbo || s_rp_ls_w[slot] != W || s_rp_ls_h[slot] != H) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    if (tex) glDeleteTextures(1, &tex);
    fbo = tex = 0;
    // The slot gives up its owner before it is remade, so a failed allocation is not taken for a
    // usable snapshot.
    s_rp_ls_li[slot] = -1;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const bool ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
      p_glDeleteFramebuffers(1, &fbo);
      glDeleteTextures(1, &tex);
      fbo = tex = 0;
      s_rp_ls_w[slot] = s_rp_ls_h[slot] = 0;
      return 0;
    }
    s_rp_ls_w[slot] = W;
    s_rp_ls_h[slot] = H;
    if (s_fg_cost_init) fg_cost_cold(&s_fg_cost, 3);
  }
  // The picture is stored with its corner at 0,0, which is why fg_reproject passes a source origin
  // of zero to both shaders.
  fg_blit2(src_fbo, fbo, sx * S, sy * S, 0, 0, W, H);
  s_rp_ls_li[slot] = li;
  s_rp_ls_S[slot] = S;
  return 1;
}

int rp_has_snapshot(int li) { return snap_slot(li) >= 0; }

// Measures how much of the picture is covered by sizeable triangles with neither key nor depth,
// which the warp cannot place. 0 means too much: beyond 2% of the largest view unless
// PSX_FG_MAX_UNPLACED says otherwise. The setting is read once and kept.
int rp_unplaced_ok(const FgCaptureList* list) {
  static float limit = -1;
  if (limit < 0) {
    const char* v = std::getenv("PSX_FG_MAX_UNPLACED");
    limit = v && v[0] ? float(std::atof(v)) : 0.02f;
  }
  float m = 0;
  for (uint32_t v = 0; v < s_fg_fit.views && v < 4; ++v) m = std::max(m, view_area(s_fg_fit.view[v]));
  // Without a fitted view there is no area to compare with, so the frame is accepted.
  if (m <= 0 || !list) return 1;
  bool seen_key = false;
  double sum = 0;
  for (uint32_t i = 0; i < list->nrec; ++i) {
    const int pi = prim_of(*list, i);
    if (pi < 0) continue;
    const FgPrim& p = list->prims.items[pi];
    if (keyed(p)) {
      seen_key = true;
      continue;
    }
    // Unkeyed triangles drawn before the first keyed one are not counted.
    if (!seen_key) continue;
    if (p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1) continue;
    const float ex = extent(p.sx), ey = extent(p.sy);
    // Small and thin pieces are ignored: 100 x 20 does not count, while 24 x 24 and 200 x 10 do.
    if (!(ex > 160 || ey > 120 || (ex >= 24 && ey >= 24))) continue;
    // Half the cross product of two edges is the triangle's area. With a 320 x 240 view the
    // default limit is 1536 pixels, so one right-angled triangle of 60 x 60 (1800) is already too
    // much.
    sum += 0.5 * std::fabs(double(p.sx[1] - p.sx[0]) * (p.sy[2] - p.sy[0]) - double(p.sx[2] - p.sx[0]) * (p.sy[1] - p.sy[0]));
  }
  return sum / m > limit ? 0 : 1;
}

// Draws the picture at fraction f between `other` (0) and `list` (1) into out_fbo. A return of 0
// means it was not made; a refusal after the base copy leaves that copy in the target. Needs a
// snapshot of `list` at this size and scale, while `other` and its snapshot are optional.
int fg_reproject(const FgCaptureList* list, const FgCaptureList* other, double f, GLuint out_fbo, int out_x, int out_y,
                 int width, int height, float x_offset, int S) {
  if (!list || width <= 0 || height <= 0 || S < 1 || (!s_rp_ready && !rp_resources())) {
    ++s_rp_fallback;
    return 0;
  }
  const FgCamFit& fit = s_fg_fit;
  // Both pointers must point into s_fg_l, because their index is what the snapshot slots and the
  // image keys are matched by.
  const int Li = int(list - s_fg_l), Oi = other ? int(other - s_fg_l) : -1;
  Ctx c{};
  c.L = list;
  c.ox = x_offset;
  for (uint32_t v = 0; v < fit.views && v < 4; ++v) c.A = std::max(c.A, view_area(fit.view[v]));
  // 1. Projection centres of each view from its camera-labelled vertices.
  double acc[4][4] = {};
  const bool labels_fit = s_fg_verts && s_fg_verts_n >= list->prims.count * 3;
  for (uint32_t i = 0; labels_fit && i < list->prims.count; ++i)
    for (int k = 0; k < 3; ++k) {
      const FgVertexLabel& l = s_fg_verts[i * 3 + k];
      const FgPrim& p = list->prims.items[i];
      if (l.state != 1 || l.view < 0 || l.view > 3 || p.pos[k][2] < 1 || p.h[k] <= 0) continue;
      const float z = p.pos[k][2];
      // A projected x is centre + X * h / Z, so taking the second part away leaves the centre.
      // With sx 192, X 100, h 320 and Z 1000 that is 192 - 32 = 160. Averaging over all such
      // vertices evens out rounding in the screen positions.
      acc[l.view][0] += p.sx[k] - p.pos[k][0] * p.h[k] / z;
      acc[l.view][1] += p.sy[k] - p.pos[k][1] * p.h[k] / z;
      acc[l.view][2] += p.h[k];
      acc[l.view][3] += 1;
    }
  float uview[16];
  for (int v = 0; v < 4; ++v) {
    c.has_centre[v] = acc[v][3] > 0;
    const double n = std::max(acc[v][3], 1.0);
    float* e = &uview[v * 4];
    if (c.has_centre[v]) {
      e[0] = float(acc[v][0] / n);
      e[1] = float(acc[v][1] / n);
      e[2] = float(acc[v][2] / n);
      e[3] = 1;
    } else {
      // A neutral entry for a view without samples; the distance of 1 keeps the shader from
      // dividing by zero.
      e[0] = e[1] = 0;
      e[2] = 1;
      e[3] = 0;
    }
  }
  // 2. State to restore.
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  const GLboolean sc = glIsEnabled(GL_SCISSOR_TEST), bl = glIsEnabled(GL_BLEND), st = glIsEnabled(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  // Only the viewport and the three switches return to their saved values. The rest goes to fixed
  // defaults, with no program, vertex array, framebuffer or texture bound, so a caller has to bind
  // its own again.
  const auto restore = [&] {
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    (sc ? glEnable : glDisable)(GL_SCISSOR_TEST);
    (bl ? glEnable : glDisable)(GL_BLEND);
    (st ? glEnable : glDisable)(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    p_glUseProgram(0);
    p_glBindVertexArray(0);
    // Counts down so that texture unit 0 is the active one afterwards.
    for (int u = 2; u >= 0; --u) {
      p_glActiveTexture(GLenum(GL_TEXTURE0 + u));
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  };
  const auto refuse = [&] {
    restore();
    ++s_rp_fallback;
    return 0;
  };
  // 3. The snapshots.
  const int ls = snap_slot(Li);
  // A snapshot taken before a change of scale or size cannot be sampled with the present
  // coordinates, so the frame is refused.
  if (ls < 0 || s_rp_ls_S[ls] != S || s_rp_ls_w[ls] != width * S || s_rp_ls_h[ls] != height * S) return refuse();
  int os = Oi >= 0 && Oi != Li ? snap_slot(Oi) : -1;
  // An unsuitable picture of the other frame is no reason to refuse; the warp then works from L
  // alone.
  if (os >= 0 && (s_rp_ls_S[os] != S || s_rp_ls_w[os] != width * S || s_rp_ls_h[os] != height * S)) os = -1;
  const bool o_present = os >= 0;
  // 4. The base picture.
  const int bx = out_x * S, by = out_y * S, bw = width * S, bh = height * S;
  // Starts from the whole picture of the frame nearer in time, so pixels that neither warp pass
  // nor the resolve writes still show something sensible.
  fg_blit2(s_rp_ls_fbo[o_present && f < 0.5 ? os : ls], out_fbo, 0, 0, bx, by, bw, bh);
  // 5. L's category image.
  const uint64_t t0 = rt_now_ns();
  const int zw = 2 * width, zh = 2 * height;
  // Combines list, flip count and width: list 2, 10 flips and width 320 give (2 + 40) * 1024 + 320
  // = 43,328. The flip count tells apart successive frames captured in the same list.
  const uint64_t key = (uint64_t(Li) + 4 * s_fg_flips) * 1024 + uint64_t(width);
  c.O = o_present ? other : nullptr;
  if (key != s_rp_key || zw != s_rp_zw || zh != s_rp_zh) {
    s_rp_key = ~0ull;
    if (!alloc_z(&s_rp_ztex, &s_rp_zrb, &s_rp_zfbo, &s_rp_zw, &s_rp_zh, zw, zh)) return refuse();
    // Skipped for an empty list, since a realloc to size zero may free the block and return null.
    uint8_t* nd = list->prims.count ? static_cast<uint8_t*>(std::realloc(s_rp_needle, list->prims.count)) : s_rp_needle;
    if (list->prims.count && !nd) return refuse();
    s_rp_needle = nd;
    s_rp_needle_n = list->prims.count;
    if (s_rp_needle_n) {
      // Cleared before matching because the reused block still holds the flags of an earlier
      // frame.
      std::memset(s_rp_needle, 0, s_rp_needle_n);
      fg_hud_match(&list->prims, other ? &other->prims : nullptr, 24, s_rp_needle);
    }
    const float k = rp_pz_scale(list);
    s_rp_pzs_last = k;
    if (!build_l(c, k)) return refuse();
    draw_z(s_rp_zfbo, zw, zh);
    s_rp_key = key;
    s_rp_zn = s_rp_vn;
  }
  // 6. O's category image.
  bool o_avail = o_present && f < 0.999 && other->complete && other->wide_off == list->wide_off;
  if (o_avail) {
    // O's image also depends on L, whose labels it borrows, so its key contains L's. The added 1
    // to 4 tells the other lists apart.
    const uint64_t key2 = key * 8 + uint64_t(Oi) + 1;
    if (key2 != s_rp_key2 || zw != s_rp_zw2 || zh != s_rp_zh2) {
      s_rp_key2 = ~0ull;
      c.O = other;
      // A failure here only drops the second source; the frame is still made from L.
      o_avail = alloc_z(&s_rp_ztex2, &s_rp_zrb2, &s_rp_zfbo2, &s_rp_zw2, &s_rp_zh2, zw, zh) &&
                build_o(c, rp_pz_scale(other));
      if (o_avail) {
        draw_z(s_rp_zfbo2, zw, zh);
        s_rp_key2 = key2;
      }
    }
  }
  s_rp_t_z = ms_since(t0);
  // 7. The warp passes.
  const uint64_t t1 = rt_now_ns();
  p_glBindFramebuffer(GL_FRAMEBUFFER, out_fbo);
  glViewport(bx, by, bw, bh);
  // glClear ignores the viewport but obeys the scissor, so the box keeps the clears inside this
  // picture's part of out_fbo.
  glScissor(bx, by, bw, bh);
  glEnable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  // The stencil clear obeys this mask; a narrower one left by earlier drawing would keep old marks
  // alive and block the second pass.
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_STENCIL_TEST);
  p_glUseProgram(s_rp_wprog);
  p_glUniform1i(s_wl.z, 1);
  p_glUniform1i(s_wl.src, 0);
  p_glUniform2f(s_wl.zsize, float(zw), float(zh));
  // Category texels per native pixel, which must agree with the doubled image size and the doubled
  // positions in push_tri.
  p_glUniform1f(s_wl.zs, 2.0f);
  p_glUniform2f(s_wl.grid, float(width + 1), float(height + 1));
  p_glUniform2f(s_wl.size, float(width), float(height));
  p_glUniform2f(s_wl.ox, x_offset, 0);
  p_glUniform4fv(s_wl.view, 4, uview);
  p_glUniform2f(s_wl.srcorg, 0, 0);
  p_glUniform1f(s_wl.S, float(S));
  p_glUniform1f(s_wl.dbias, 0);
  p_glUniform1i(s_wl.dbg, s_rp_debug);
  p_glBindVertexArray(s_rp_evao);
  // Warps one real frame's picture to the in-between camera. The stencil setup before the call
  // decides which pixels it may fill.
  const auto pass = [&](bool older, GLuint ztex, GLuint src) {
    // Four views, three rows each, four floats a row: the rotation row and then its translation.
    float M[48] = {};
    for (uint32_t v = 0; v < fit.views && v < 4; ++v) {
      float m[9], t[3];
      const int ok = older ? fg_view_affine_older(&fit, int(v), f, m, t) : fg_view_affine(&fit, int(v), f, m, t);
      if (!ok) {
        // A view without a motion gets the identity, so its cells are drawn where they were.
        std::memset(m, 0, sizeof m);
        m[0] = m[4] = m[8] = 1;
        t[0] = t[1] = t[2] = 0;
      }
      for (int r = 0; r < 3; ++r) {
        float* e = &M[(v * 3 + r) * 4];
        e[0] = m[r * 3];
        e[1] = m[r * 3 + 1];
        e[2] = m[r * 3 + 2];
        e[3] = t[r];
      }
    }
    p_glUniform4fv(s_wl.M, 12, M);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, ztex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    // Six vertices for each native pixel: 460,800 for 320 x 240, whatever the output scale.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(width) * height * 6);
  };
  if (!o_avail) {
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    pass(false, s_rp_ztex, s_rp_ls_tex[ls]);
  } else if (f >= 0.5) {
    // From the middle onward L is the nearer frame and goes first, marking each pixel it fills
    // with 1. O then fills only the pixels still at 0, such as background that a moving foreground
    // uncovers.
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    pass(false, s_rp_ztex, s_rp_ls_tex[ls]);
    // The two passes must not compete in depth: the first has priority where it drew, and its
    // leftover depths are of no use to the second.
    glClear(GL_DEPTH_BUFFER_BIT);
    glStencilFunc(GL_EQUAL, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    pass(true, s_rp_ztex2, s_rp_ls_tex[os]);
  } else if (f > 0.001) {
    // The same with the roles exchanged, as O is nearer. At f up to 0.001 neither pass runs and
    // the base copy of O stands.
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    pass(true, s_rp_ztex2, s_rp_ls_tex[os]);
    glClear(GL_DEPTH_BUFFER_BIT);
    glStencilFunc(GL_EQUAL, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    pass(false, s_rp_ztex, s_rp_ls_tex[ls]);
  }
  if (o_avail) ++s_rp_older_frames;
  // 9. Resolve: still pixels from the unwarped picture.
  glDisable(GL_STENCIL_TEST);
  // The resolve triangle lies at the middle of the depth range and would fail against nearer
  // depths left by the warp.
  glClear(GL_DEPTH_BUFFER_BIT);
  glDepthFunc(GL_LEQUAL);
  // Categories and still pixels must come from the same frame as the first warp pass, or still
  // elements would be cut out at the other frame's positions.
  const bool o_primary = o_avail && f < 0.5;
  p_glUseProgram(s_rp_rprog);
  p_glUniform1i(s_rl.src, 0);
  p_glUniform1i(s_rl.z, 1);
  p_glUniform1i(s_rl.prev, 2);
  p_glUniform2f(s_rl.zsize, float(zw), float(zh));
  p_glUniform2f(s_rl.org, float(bx), float(by));
  p_glUniform2f(s_rl.srcorg, 0, 0);
  p_glUniform1f(s_rl.S, float(S));
  // Only L's image contains category 3, so the other picture is offered only when L's image is the
  // one in use.
  p_glUniform1i(s_rl.has_prev, o_present && !o_primary && !s_rp_noprev ? 1 : 0);
  p_glUniform1i(s_rl.dbg, s_rp_debug);
  p_glActiveTexture(GL_TEXTURE2);
  // Falls back on L's picture so that unit 2 has a complete texture even when the shader is told
  // not to read it.
  glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[o_present ? os : ls]);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, o_primary ? s_rp_ztex2 : s_rp_ztex);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[o_primary ? os : ls]);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // 10.
  restore();
  s_rp_t_w = ms_since(t1);
  ++s_rp_frames;
  return 1;
}
