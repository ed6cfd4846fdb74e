// Software rasteriser, pixel pipeline and primitives. Owns the draw state
// (g_sw, shared with gpu_sw_surfaces.cpp) and draws triangles, rectangles
// and lines into up to three targets in turn: the 1x VRAM (always), the
// shadow surface at scale 2-4 (coordinates times the scale, or the precise
// 16.16 vertices of the next triangle), and the current wide surface
// (shifted by d = view shift + margin - buffer X, then scaled). Textures
// are read from the 1x VRAM only. Units are surface pixels; 5-bit colour
// channels, except the 8-bit colours that modulate textures; 16.16 fixed
// point for precise vertices and 32.32 for edges.
//
// A draw is set up once: its pipeline constants, its texture (page,
// window, and the CLUT translated into a table, pre-modulated by a flat
// colour; cached, so a quad's second triangle and the next sprite with the
// same CLUT reuse it) and the span kernel specialised for it (gpu_sw_span.h,
// at the SIMD level chosen at start-up). Each target then gets a job
// (gpu_sw_draw.h): VRAM and wide targets run it here, the shadow's go to
// the band workers when there are any (gpu_sw_bands.h).
//
// Before any VRAM write the rasteriser says so (sw_vram_will_write): shadow
// workers still reading texels there are waited for, and CLUT tables built
// from there are dropped. A draw into VRAM over its own texels or CLUT
// reads them as it goes (the scalar live path), pixel by pixel.
#include "runtime/gpu/gpu_sw.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/core/psx_env.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_bands.h"
#include "runtime/gpu/gpu_sw_draw.h"
#include "runtime/gpu/gpu_sw_internal.h"
#include "runtime/gpu/gpu_sw_order.h"
#include "runtime/gpu/gpu_sw_span.h"
#include "platform/plat_target.h"
#include "platform/plat_thread.h"

SwState g_sw = {
    nullptr, 0, 0, 1023, 511, 0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0, 0, 0, {0, 0, 0},
    {0, 0, 0}, 0, {0, 0, 0}, 0, {0, 0, 255, 255}, 1, nullptr, 1024, 512, 0, 0,
    {nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0}, nullptr, 0, 0, 0, 0, 0, {}, 0, 0, -1, 0,
};

// The texture window as the kernels apply it (AND/OR on texel coordinates,
// the AND also wrapping them at 256), derived when it is set rather than
// per draw.
struct SwTexWindow {
  uint32_t u_and, u_or, v_and, v_or;
  int window;  // a window is set
};
static SwTexWindow s_tw = {0xFF, 0, 0xFF, 0, 0};

static void tex_window_derive() {
  s_tw.u_and = uint32_t(~(g_sw.tw_mask_x * 8) & 0xFF);
  s_tw.u_or = uint32_t((g_sw.tw_off_x & g_sw.tw_mask_x) * 8);
  s_tw.v_and = uint32_t(~(g_sw.tw_mask_y * 8) & 0xFF);
  s_tw.v_or = uint32_t((g_sw.tw_off_y & g_sw.tw_mask_y) * 8);
  s_tw.window = g_sw.tw_mask_x || g_sw.tw_mask_y;
}

// Counts changes of the drawing area, for what is worked out from it once
// (page_clear).
static uint32_t s_clip_epoch = 1;

void sw_draw_state_reset() {
  SwState& s = g_sw;
  ++s_clip_epoch;
  s.clip_x1 = s.clip_y1 = 0;
  s.clip_x2 = 1023;
  s.clip_y2 = 511;
  s.semi_enabled = s.semi_mode = 0;
  s.mask_set = s.mask_check = 0;
  s.tw_mask_x = s.tw_mask_y = s.tw_off_x = s.tw_off_y = 0;
  tex_window_derive();
  s.mod_r = s.mod_g = s.mod_b = 128;
  s.raw_texture = 0;
  s.filter_req = s.filter = 0;
}

// ---- Draw-state setters -------------------------------------------------

static inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void sw_set_semi_transparency(int enabled, int mode) {
  g_sw.semi_enabled = enabled;
  g_sw.semi_mode = mode & 3;
}
void sw_set_mask_bits(int set_bit, int check_bit) {
  g_sw.mask_set = set_bit;
  g_sw.mask_check = check_bit;
}
void sw_set_texture_window(uint32_t word) {
  g_sw.tw_mask_x = uint8_t(word & 31);
  g_sw.tw_mask_y = uint8_t((word >> 5) & 31);
  g_sw.tw_off_x = uint8_t((word >> 10) & 31);
  g_sw.tw_off_y = uint8_t((word >> 15) & 31);
  tex_window_derive();
}
void sw_set_color_modulation(int r, int g, int b, int raw) {
  g_sw.raw_texture = raw;
  g_sw.mod_r = uint8_t(r);
  g_sw.mod_g = uint8_t(g);
  g_sw.mod_b = uint8_t(b);
}
void sw_set_draw_area(int left, int top, int right, int bottom) {
  ++s_clip_epoch;
  g_sw.clip_x1 = clampi(left, 0, 1023);
  g_sw.clip_y1 = clampi(top, 0, 511);
  g_sw.clip_x2 = clampi(right, 0, 1023);
  g_sw.clip_y2 = clampi(bottom, 0, 511);
}
void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
  if (left) *left = g_sw.clip_x1;
  if (top) *top = g_sw.clip_y1;
  if (right) *right = g_sw.clip_x2;
  if (bottom) *bottom = g_sw.clip_y2;
}
void sw_set_draw_offset(int, int) {}

int sw_set_texture_filter(int mode) {
  g_sw.filter_req = mode != 0;
  g_sw.filter = mode != 0 && !g_sw.faithful;
  return g_sw.filter;
}
int sw_texture_filter() { return g_sw.filter; }

void sw_set_faithful_authority(int on) {
  g_sw.faithful = on != 0;
  if (g_sw.faithful) {
    g_sw.precise_valid = 0;
    g_sw.perspective_valid = 0;
    g_sw.filter = 0;
  } else {
    g_sw.filter = g_sw.filter_req;
  }
}
int sw_faithful_authority() { return g_sw.faithful; }

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
  // The core clears this before most primitives: the vertices are read
  // only while valid.
  if (!valid || g_sw.faithful) {
    g_sw.precise_valid = 0;
    return;
  }
  g_sw.precise_x16[0] = x0;
  g_sw.precise_y16[0] = y0;
  g_sw.precise_x16[1] = x1;
  g_sw.precise_y16[1] = y1;
  g_sw.precise_x16[2] = x2;
  g_sw.precise_y16[2] = y2;
  g_sw.precise_valid = 1;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  g_sw.perspective_q[0] = q0;
  g_sw.perspective_q[1] = q1;
  g_sw.perspective_q[2] = q2;
  if (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
    ++g_sw.perspective_triangles;
    g_sw.perspective_valid = !g_sw.faithful;
  } else {
    g_sw.perspective_valid = 0;
  }
}
int sw_perspective_triangle_count() { return g_sw.perspective_triangles; }

void sw_draw_state_save(SwDrawState* out) {
  const SwState& s = g_sw;
  *out = SwDrawState{{s.clip_x1, s.clip_y1, s.clip_x2, s.clip_y2},
                     s.semi_enabled, s.semi_mode, s.mask_set, s.mask_check, s.raw_texture,
                     s.filter_req, s.filter, s.faithful,
                     {s.tw_mask_x, s.tw_mask_y, s.tw_off_x, s.tw_off_y},
                     {s.mod_r, s.mod_g, s.mod_b},
                     s.precise_valid, {}, {}, s.perspective_valid, {}, {}};
  std::memcpy(out->precise_x16, s.precise_x16, sizeof out->precise_x16);
  std::memcpy(out->precise_y16, s.precise_y16, sizeof out->precise_y16);
  std::memcpy(out->perspective_q, s.perspective_q, sizeof out->perspective_q);
  std::memcpy(out->uv_lim, s.uv_lim, sizeof out->uv_lim);
}

bool sw_draw_state_is(const SwDrawState* st) {
  const SwState& s = g_sw;
  return s.clip_x1 == st->clip[0] && s.clip_y1 == st->clip[1] && s.clip_x2 == st->clip[2] &&
         s.clip_y2 == st->clip[3] && s.mask_set == st->mask_set && s.mask_check == st->mask_check &&
         s.filter_req == st->filter_req && s.filter == st->filter && s.faithful == st->faithful &&
         s.tw_mask_x == st->tw[0] && s.tw_mask_y == st->tw[1] && s.tw_off_x == st->tw[2] && s.tw_off_y == st->tw[3] &&
         s.precise_valid == st->precise_valid &&
         (!s.precise_valid || (std::memcmp(s.precise_x16, st->precise_x16, sizeof st->precise_x16) == 0 &&
                               std::memcmp(s.precise_y16, st->precise_y16, sizeof st->precise_y16) == 0)) &&
         s.perspective_valid == st->perspective_valid &&
         (!s.perspective_valid || std::memcmp(s.perspective_q, st->perspective_q, sizeof st->perspective_q) == 0) &&
         std::memcmp(s.uv_lim, st->uv_lim, sizeof st->uv_lim) == 0;
}

void sw_draw_state_load(const SwDrawState* in) {
  SwState& s = g_sw;
  if (s.clip_x1 != in->clip[0] || s.clip_y1 != in->clip[1] || s.clip_x2 != in->clip[2] || s.clip_y2 != in->clip[3])
    ++s_clip_epoch;
  s.clip_x1 = in->clip[0];
  s.clip_y1 = in->clip[1];
  s.clip_x2 = in->clip[2];
  s.clip_y2 = in->clip[3];
  s.semi_enabled = in->semi_enabled;
  s.semi_mode = in->semi_mode;
  s.mask_set = in->mask_set;
  s.mask_check = in->mask_check;
  s.raw_texture = in->raw_texture;
  s.filter_req = in->filter_req;
  s.filter = in->filter;
  s.faithful = in->faithful;
  const bool window = s.tw_mask_x != in->tw[0] || s.tw_mask_y != in->tw[1] || s.tw_off_x != in->tw[2] ||
                      s.tw_off_y != in->tw[3];
  s.tw_mask_x = in->tw[0];
  s.tw_mask_y = in->tw[1];
  s.tw_off_x = in->tw[2];
  s.tw_off_y = in->tw[3];
  if (window) tex_window_derive();
  s.mod_r = in->mod[0];
  s.mod_g = in->mod[1];
  s.mod_b = in->mod[2];
  s.precise_valid = in->precise_valid;
  std::memcpy(s.precise_x16, in->precise_x16, sizeof s.precise_x16);
  std::memcpy(s.precise_y16, in->precise_y16, sizeof s.precise_y16);
  s.perspective_valid = in->perspective_valid;
  std::memcpy(s.perspective_q, in->perspective_q, sizeof s.perspective_q);
  std::memcpy(s.uv_lim, in->uv_lim, sizeof s.uv_lim);
}

// ---- SIMD level and workers ----------------------------------------------

namespace {

constexpr SwRecipTable make_recip_table() {
  SwRecipTable t{};
  t.v[0] = ~uint64_t(0);
  for (int d = 1; d < SW_RECIP_TABLE; ++d) t.v[d] = ~uint64_t(0) / uint64_t(d);
  return t;
}

int best_simd_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (plat_cpu_has_avx512()) return SW_SIMD_AVX512;
  if (__builtin_cpu_supports("avx2")) return SW_SIMD_AVX2;
  if (__builtin_cpu_supports("sse4.1")) return SW_SIMD_SSE41;
#endif
  return SW_SIMD_SCALAR;
}

const SwKernels* kernels_for(int level) {
  return level >= SW_SIMD_AVX512 ? &SW_KERNELS_AVX512
         : level == SW_SIMD_AVX2  ? &SW_KERNELS_AVX2
         : level == SW_SIMD_SSE41 ? &SW_KERNELS_SSE41
                                  : &SW_KERNELS_SCALAR;
}

// Decided during static initialisation, before any thread can draw; only
// sw_raster_set_simd changes it afterwards.
const int s_best_level = best_simd_level();
int s_level = s_best_level;
int s_threads = 0;  // 0 until first asked for

int default_threads() {
  const int cpus = plat_cpu_count();
  const int def = cpus - 1 < 1 ? 1 : (cpus - 1 > 8 ? 8 : cpus - 1);
  return int(psx_env_int("PSX_SW_THREADS", def, 1, SW_MAX_WORKERS, PSX_ENV_CLAMP));
}

void ensure_threads() {
  if (s_threads) return;
  s_threads = default_threads();
  sw_bands_configure(s_threads);
}

}  // namespace

extern const SwRecipTable g_sw_recip = make_recip_table();
extern const SwLaneConsts g_sw_lanes = {{1, 1, 1, 1, 1, 1, 1, 1},
                                        {2, 2, 2, 2, 2, 2, 2, 2},
                                        {15, 15, 15, 15, 15, 15, 15, 15},
                                        {1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023},
                                        {2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047},
                                        {31, 31, 31, 31, 31, 31, 31, 31},
                                        {0x3E0, 0x3E0, 0x3E0, 0x3E0, 0x3E0, 0x3E0, 0x3E0, 0x3E0},
                                        {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},
                                        {0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00},
                                        {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},
                                        {int32_t(0xFFFF0000u), int32_t(0xFFFF0000u), int32_t(0xFFFF0000u),
                                         int32_t(0xFFFF0000u), int32_t(0xFFFF0000u), int32_t(0xFFFF0000u),
                                         int32_t(0xFFFF0000u), int32_t(0xFFFF0000u)},
                                        {int32_t(0xFFFF8000u), int32_t(0xFFFF8000u), int32_t(0xFFFF8000u),
                                         int32_t(0xFFFF8000u), int32_t(0xFFFF8000u), int32_t(0xFFFF8000u),
                                         int32_t(0xFFFF8000u), int32_t(0xFFFF8000u)}};
const SwKernels* g_sw_kernels = kernels_for(s_best_level);

namespace {

template <class F, size_t N>
void join_entries(F (&to)[N], const F (&from)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (!to[i]) to[i] = from[i];
}
template <class F, size_t N, size_t M>
void join_entries(F (&to)[N][M], const F (&from)[N][M]) {
  for (size_t i = 0; i < N; ++i) join_entries(to[i], from[i]);
}
template <class F>
void join_entries(F& to, const F& from) {
  if (!to) to = from;
}

}  // namespace

SwKernels sw_kernels_join(const SwKernels* const* parts, int n) {
  // Every entry of the table is joined below.
  static_assert(sizeof(SwKernels) == sizeof(SwKernels::name) + sizeof(SwKernels::tri) +
                                         sizeof(SwKernels::tri_narrow) + sizeof(SwKernels::tris_narrow) +
                                         sizeof(SwKernels::texels) + sizeof(SwKernels::store) +
                                         sizeof(SwKernels::narrow_setup) + sizeof(SwKernels::gouraud_setup) +
                                         sizeof(SwKernels::sprite_rows));
  SwKernels k{};
  for (int i = 0; i < n; ++i) {
    const SwKernels& p = *parts[i];
    join_entries(k.name, p.name);
    join_entries(k.tri, p.tri);
    join_entries(k.tri_narrow, p.tri_narrow);
    join_entries(k.tris_narrow, p.tris_narrow);
    join_entries(k.texels, p.texels);
    join_entries(k.store, p.store);
    join_entries(k.narrow_setup, p.narrow_setup);
    join_entries(k.gouraud_setup, p.gouraud_setup);
    join_entries(k.sprite_rows, p.sprite_rows);
  }
  return k;
}

int sw_raster_set_simd(int level) {
  if (level > s_best_level) level = s_best_level;
  if (level < SW_SIMD_SCALAR) level = SW_SIMD_SCALAR;
  s_level = level;
  g_sw_kernels = kernels_for(level);
  return level;
}
int sw_raster_simd() { return s_level; }

int sw_raster_set_threads(int n) {
  s_threads = n <= 0 ? default_threads() : (n > SW_MAX_WORKERS ? SW_MAX_WORKERS : n);
  sw_bands_configure(s_threads);
  return s_threads;
}
int sw_raster_threads() {
  ensure_threads();
  return s_threads;
}

void sw_renderer_fence() {
  sw_bands_fence();
  sw_wide_centre_settle();
}

// ---- CLUT tables ------------------------------------------------------------
//
// Tables live in an arena taken round robin, so that building one never
// waits for the shadow workers: a slot comes round again only after
// kClutTables further tables, far more than the commands in flight. A
// cache, two-way set associative by key (CLUT position, depth, the colour
// that pre-modulates it: 128, 128, 128 for raw), names the newest table of
// each key; a table still in use when its slot is half way round is copied
// forward, so the slot the arena reaches next is one no recent command
// took. (Sprites of many colours each build a table of their own.)
// Without a shadow no worker reads a table and the drawer goes round only
// the first kClutTablesAlone slots: a frame's hundreds of new tables then
// land in cache rather than in a megabyte gone cold since the last frame.

namespace {

struct ClutSlot {
  uint64_t key;
  uint64_t gen;  // allocation number of its table
  int valid;
  int row, x0, n;  // VRAM it was built from (columns wrap at 1024)
};

constexpr int kClutSets = 128;
constexpr uint64_t kClutTables = 1024;  // 1 MiB
constexpr uint64_t kClutTablesAlone = 64;
static_assert((kClutTables & (kClutTables - 1)) == 0 && (kClutTablesAlone & (kClutTablesAlone - 1)) == 0,
              "slots are allocation numbers masked by the ring");
SwClut s_clut_tab[kClutTables];
uint64_t s_clut_use[kClutTables];  // commands submitted when a command last took the table
uint64_t s_clut_alloc = 0;         // tables allocated so far
// The slots gone round: kClutTables or kClutTablesAlone. A table's slot is
// its allocation number modulo the ring, so a change drops every table.
uint64_t s_clut_ring = kClutTablesAlone;
ClutSlot s_clut[2 * kClutSets];
uint8_t s_clut_next[kClutSets];
uint64_t s_clut_rows[8];  // VRAM rows some valid table was built from
// The first and last of those rows (ylo > yhi: none), so that a write
// elsewhere, as most draws are, is told apart at once.
int s_clut_ylo = 512, s_clut_yhi = -1;
// The table the last lookup of each depth (4-bit, 8-bit) gave: its key and
// allocation number, valid while no table has been dropped since (epoch)
// and its slot is not due to come round. By depth, as scenes mix 4- and
// 8-bit textures draw by draw.
struct ClutLast {
  uint64_t key, gen, epoch;
};
uint64_t s_clut_epoch = 1;
ClutLast s_clut_last[2] = {{0, 0, 0}, {0, 0, 0}};

inline void clut_rows_clear() {
  std::memset(s_clut_rows, 0, sizeof s_clut_rows);
  s_clut_ylo = 512;
  s_clut_yhi = -1;
}

inline void clut_row_add(int row) {
  s_clut_rows[row >> 6] |= uint64_t(1) << (row & 63);
  s_clut_ylo = row < s_clut_ylo ? row : s_clut_ylo;
  s_clut_yhi = row > s_clut_yhi ? row : s_clut_yhi;
}

inline bool cols_overlap(int a0, int a1, int x0, int n) {
  // [a0, a1] against the wrapping range x0 .. x0 + n - 1.
  const int e = x0 + n - 1;
  if (e <= 1023) return a0 <= e && x0 <= a1;
  return (a0 <= 1023 && x0 <= a1) || (a0 <= e - 1024);
}

// The next table of the arena; its allocation number in *gen.
SwClut* clut_alloc(uint64_t* gen) {
  const uint64_t i = s_clut_alloc & (s_clut_ring - 1);
  // Only when the workers lag a whole ring behind.
  sw_bands_wait(s_clut_use[i]);
  s_clut_use[i] = 0;
  *gen = s_clut_alloc++;
  return &s_clut_tab[i];
}

}  // namespace

#if defined(__x86_64__)
// clut_fill sixteen at a time (n a multiple of 16), the same lanes' work:
// a draw modulated by a colour of its own builds a 256-entry table.
__attribute__((target("avx2"))) static void clut_fill_avx2(uint32_t* e, const uint16_t* src, int n,
                                                            uint32_t mod24) {
  const bool neutral = mod24 == 0x808080;
  const __m256i c31 = _mm256_set1_epi16(31), top = _mm256_set1_epi16(short(0x8000));
  const __m256i vr = _mm256_set1_epi16(short(mod24 & 255)), vg = _mm256_set1_epi16(short(mod24 >> 8 & 255)),
                vb = _mm256_set1_epi16(short(mod24 >> 16));
  for (int k = 0; k < n; k += 16) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    __m256i c = t;
    if (!neutral) {
      const __m256i r = _mm256_min_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(t, c31), vr), 7), c31);
      const __m256i g = _mm256_min_epi16(
          _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(t, 5), c31), vg), 7), c31);
      const __m256i b = _mm256_min_epi16(
          _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(t, 10), c31), vb), 7), c31);
      c = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(t, top), r),
                          _mm256_or_si256(_mm256_slli_epi16(g, 5), _mm256_slli_epi16(b, 10)));
    }
    const __m256i opq = _mm256_xor_si256(_mm256_cmpeq_epi16(t, _mm256_setzero_si256()), _mm256_set1_epi16(-1));
    c = _mm256_and_si256(c, opq);
    // The unpacks work in 128-bit halves: entries 0-3 and 8-11, 4-7 and 12-15.
    const __m256i lo = _mm256_unpacklo_epi16(c, opq), hi = _mm256_unpackhi_epi16(c, opq);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + k), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + k + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}
#endif

// Table entries of n CLUT words (n a multiple of 8): 0 for 0x0000
// (transparent), else 0xFFFF0000 | the word modulated by the 8-bit colour
// mod24 as sw_modulate has it, bit 15 kept (the word itself when neutral).
// Eight at a time where SSE2 is there: a sprite of its own colour builds
// a table for every draw.
static void clut_fill(uint32_t* e, const uint16_t* src, int n, uint32_t mod24) {
#if defined(__x86_64__)
  if (n % 16 == 0 && s_level >= SW_SIMD_AVX2) {
    clut_fill_avx2(e, src, n, mod24);
    return;
  }
#endif
  const int mr = int(mod24 & 255), mg = int(mod24 >> 8 & 255), mb = int(mod24 >> 16);
  const bool neutral = mod24 == 0x808080;
#if defined(__SSE2__)
  const __m128i c31 = _mm_set1_epi16(31), top = _mm_set1_epi16(short(0x8000));
  const __m128i vr = _mm_set1_epi16(short(mr)), vg = _mm_set1_epi16(short(mg)), vb = _mm_set1_epi16(short(mb));
  for (int k = 0; k < n; k += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    __m128i c = t;
    if (!neutral) {
      // Channel times colour stays below 2^13: 16-bit lanes hold it.
      const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, c31), vr), 7), c31);
      const __m128i g =
          _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), c31), vg), 7), c31);
      const __m128i b =
          _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), c31), vb), 7), c31);
      c = _mm_or_si128(_mm_or_si128(_mm_and_si128(t, top), r),
                       _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
    }
    const __m128i opq = _mm_xor_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()), _mm_set1_epi16(-1));
    c = _mm_and_si128(c, opq);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e + k), _mm_unpacklo_epi16(c, opq));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e + k + 4), _mm_unpackhi_epi16(c, opq));
  }
#else
  for (int k = 0; k < n; ++k) {
    const uint16_t t = src[k];
    e[k] = !t ? 0u : 0xFFFF0000u | (neutral ? t : uint32_t((t & 0x8000) | sw_modulate(t, mr, mg, mb)));
  }
#endif
}

static void clut_drop_all();

static const SwClut* clut_lookup(uint64_t key, int clut_x, int clut_y, int depth, uint32_t mod24) {
  const uint64_t ring = g_sw.hr && g_sw.scale > 1 ? kClutTables : kClutTablesAlone;
  if (ring != s_clut_ring) [[unlikely]] {
    clut_drop_all();
    s_clut_ring = ring;
  }
  ClutLast& last = s_clut_last[depth & 1];
  const int set = int((key * 0x9E3779B97F4A7C15ull) >> 57);
  for (int w = 0; w < 2; ++w) {
    ClutSlot& s = s_clut[2 * set + w];
    if (!s.valid || s.key != key) continue;
    // A whole ring on, its slot holds another table.
    if (s_clut_alloc - s.gen >= ring) {
      s.valid = 0;
      continue;
    }
    s_clut_next[set] = uint8_t(1 - w);
    const SwClut* t = &s_clut_tab[s.gen & (ring - 1)];
    if (s_clut_alloc - s.gen >= ring / 2) {
      SwClut* fwd = clut_alloc(&s.gen);
      std::memcpy(fwd->e, t->e, sizeof(uint32_t) * size_t(s.n));
      t = fwd;
    }
    last = {key, s.gen, s_clut_epoch};
    return t;
  }
  ClutSlot& s = s_clut[2 * set + s_clut_next[set]];
  s_clut_next[set] = uint8_t(1 - s_clut_next[set]);
  SwClut* tab = clut_alloc(&s.gen);
  s.key = key;
  s.valid = 1;
  s.row = clut_y;
  s.x0 = clut_x;
  s.n = depth == 0 ? 16 : 256;
  clut_row_add(clut_y);
  const uint16_t* row = g_sw.vram + clut_y * 1024;
  uint16_t wrapped[256];
  const uint16_t* src = row + clut_x;
  if (clut_x + s.n > 1024) {  // the row's end wraps to its start
    for (int k = 0; k < s.n; ++k) wrapped[k] = row[(clut_x + k) & 1023];
    src = wrapped;
  }
  clut_fill(tab->e, src, s.n, mod24);
  last = {key, s.gen, s_clut_epoch};
  return tab;
}

static inline const SwClut* clut_table(int clut_x, int clut_y, int depth, uint32_t mod24) {
  clut_x &= 1023;
  clut_y &= 511;
  const uint64_t key = uint64_t(clut_x) | uint64_t(clut_y) << 10 | uint64_t(depth) << 19 | uint64_t(mod24) << 20;
  // Draws in a row mostly take the same table (a quad's two triangles
  // always do).
  const ClutLast& last = s_clut_last[depth & 1];
  if (key == last.key && last.epoch == s_clut_epoch && s_clut_alloc - last.gen < s_clut_ring / 2)
    return &s_clut_tab[last.gen & (s_clut_ring - 1)];
  return clut_lookup(key, clut_x, clut_y, depth, mod24);
}

// A submitted command reads table t.
static inline void clut_taken(const SwClut* t) {
  if (t) s_clut_use[t - s_clut_tab] = sw_bands_submitted();
}

static void clut_drop_all() {
  ++s_clut_epoch;
  for (ClutSlot& s : s_clut) s.valid = 0;
  clut_rows_clear();
}

static void vram_will_write_slow(int x0, int y0, int x1, int y1) {
  sw_bands_before_write(x0, y0, x1, y1);
  if (g_sw.wide_follow_slots) sw_wide_centre_barrier(x0, y0, x1, y1);
  if (y1 < s_clut_ylo || y0 > s_clut_yhi) return;
  bool hit = false;
  for (int w = y0 >> 6; w <= y1 >> 6 && !hit; ++w) {
    uint64_t bits = s_clut_rows[w];
    if (w == y0 >> 6) bits &= ~uint64_t(0) << (y0 & 63);
    if (w == y1 >> 6 && (y1 & 63) != 63) bits &= (uint64_t(1) << ((y1 & 63) + 1)) - 1;
    hit = bits != 0;
  }
  if (!hit) return;
  ++s_clut_epoch;
  clut_rows_clear();
  for (ClutSlot& s : s_clut) {
    if (!s.valid) continue;
    if (s.row >= y0 && s.row <= y1 && cols_overlap(x0, x1, s.x0, s.n)) s.valid = 0;
    else clut_row_add(s.row);
  }
}

// Most writes (every triangle's) meet no reading worker, no following
// wide surface and no CLUT row: told at once, inline.
static inline void vram_will_write(int x0, int y0, int x1, int y1) {
  if (x0 > x1 || y0 > y1) return;
  if (!g_sw_bands_reads_any && !g_sw.wide_follow_slots && (y1 < s_clut_ylo || y0 > s_clut_yhi)) return;
  vram_will_write_slow(x0, y0, x1, y1);
}

void sw_vram_will_write(int x0, int y0, int x1, int y1) { vram_will_write(x0, y0, x1, y1); }

void sw_vram_will_write_wrapped(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  const int xe = w >= 1024 ? x + 1023 : x + w - 1, ye = h >= 512 ? y + 511 : y + h - 1;
  const int xs[2][2] = {{x, xe > 1023 ? 1023 : xe}, {0, xe - 1024}};
  const int ys[2][2] = {{y, ye > 511 ? 511 : ye}, {0, ye - 512}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      if (xs[i][1] >= xs[i][0] && ys[j][1] >= ys[j][0]) sw_vram_will_write(xs[i][0], ys[j][0], xs[i][1], ys[j][1]);
}

// ---- Textures ---------------------------------------------------------------

namespace {

// The VRAM a textured draw reads: its texels (columns may run past 1023
// and wrap) and, at 4 and 8 bits, its CLUT.
struct SwFootprint {
  int tx0, tx1, ty0, ty1;
  int clut_x, clut_y, clut_n;  // clut_n 0 at 15 bits
};

// The texels of a footprint: those of texel range u, v (the whole page
// with a texture window or filtering).
void footprint_texels(SwFootprint* f, const SwPipe& p, const SwTexRead& r, int umin, int umax, int vmin, int vmax) {
  if (r.window || g_sw.filter) {
    umin = vmin = 0;
    umax = vmax = 255;
  }
  const int shift = r.depth == 0 ? 2 : r.depth == 1 ? 1 : 0;
  f->tx0 = p.page_x + (umin >> shift);
  f->tx1 = p.page_x + (umax >> shift);
  f->ty0 = p.page_y + vmin;
  f->ty1 = p.page_y + vmax;
}

// Texture fields of a draw's pipe and what it reads (the footprint's
// CLUT; its texels come from the texel range, footprint_texels).
void tex_setup(SwPipe* p, SwTexRead* r, SwFootprint* f, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
  p->vram = g_sw.vram;
  p->page_x = 64 * (texpage & 15);
  p->page_y = 256 * ((texpage >> 4) & 1);
  const int depth = (texpage >> 7) & 3;
  r->depth = depth > 2 ? 2 : depth;
  r->clut_x = clut_x;
  r->clut_y = clut_y;
  r->window = s_tw.window;
  p->u_and = s_tw.u_and;
  p->u_or = s_tw.u_or;
  p->v_and = s_tw.v_and;
  p->v_or = s_tw.v_or;
  p->mod_r = g_sw.mod_r;
  p->mod_g = g_sw.mod_g;
  p->mod_b = g_sw.mod_b;
  std::memcpy(r->uv_lim, g_sw.uv_lim, sizeof r->uv_lim);
  f->clut_x = clut_x & 1023;
  f->clut_y = clut_y & 511;
  static constexpr int16_t kClutN[3] = {16, 256, 0};
  f->clut_n = kClutN[r->depth];
}

inline bool rect_hit(int ax0, int ay0, int ax1, int ay1, int bx0, int by0, int bx1, int by1) {
  return ax0 <= bx1 && bx0 <= ax1 && ay0 <= by1 && by0 <= ay1;
}

// Whether writing (x0, y0)..(x1, y1) of VRAM changes what the draw reads.
inline bool footprint_hit(const SwFootprint& f, int x0, int y0, int x1, int y1) {
  bool hit = rect_hit(x0, y0, x1, y1, f.tx0, f.ty0, f.tx1 > 1023 ? 1023 : f.tx1, f.ty1) ||
             (f.tx1 > 1023 && rect_hit(x0, y0, x1, y1, 0, f.ty0, f.tx1 - 1024, f.ty1));
  if (f.clut_n && f.clut_y >= y0 && f.clut_y <= y1) hit = hit || cols_overlap(x0, x1, f.clut_x, f.clut_n);
  return hit;
}

// Tells the workers what a submitted textured command reads (the CLUT is
// in its table, not read from VRAM).
void footprint_submitted(const SwFootprint& f) {
  sw_bands_reads(f.tx0, f.ty0, f.tx1 > 1023 ? 1023 : f.tx1, f.ty1);
  if (f.tx1 > 1023) sw_bands_reads(0, f.ty0, f.tx1 - 1024, f.ty1);
}

}  // namespace

// ---- Targets --------------------------------------------------------------

static inline SwDrawTarget target_vram() {
  return {g_sw.vram, 1024, 512, 1, g_sw.clip_x1, g_sw.clip_y1, g_sw.clip_x2, g_sw.clip_y2, 0, 1, 0, 1};
}
static inline SwDrawTarget target_shadow() {
  const int s = g_sw.scale;
  return {g_sw.hr, g_sw.hr_w, g_sw.hr_h, s, s * g_sw.clip_x1, s * g_sw.clip_y1,
          s * (g_sw.clip_x2 + 1) - 1, s * (g_sw.clip_y2 + 1) - 1, 0, 1, 0, 0};
}
static inline SwDrawTarget target_wide() {
  const int s = g_sw.scale;
  return {g_sw.wide_cur, s * g_sw.wide_w, 512 * s, s, s * g_sw.view_pad_left, s * g_sw.clip_y1,
          s * (g_sw.wide_w - g_sw.view_pad_right) - 1, s * (g_sw.clip_y2 + 1) - 1, 0, 1, 0, 0};
}
static inline bool have_shadow() { return g_sw.hr != nullptr && g_sw.scale > 1; }
static inline int wide_d() { return g_sw.view_shift + g_sw.wide_off - g_sw.wide_cur_base; }

// The VRAM rectangle a draw with this bounding box can write: the box
// inside the drawing area. False when empty.
static inline bool vram_write_box(int x0, int y0, int x1, int y1, int* bx0, int* by0, int* bx1, int* by1) {
  *bx0 = x0 > g_sw.clip_x1 ? x0 : g_sw.clip_x1;
  *by0 = y0 > g_sw.clip_y1 ? y0 : g_sw.clip_y1;
  *bx1 = x1 < g_sw.clip_x2 ? x1 : g_sw.clip_x2;
  *by1 = y1 < g_sw.clip_y2 ? y1 : g_sw.clip_y2;
  return *bx0 <= *bx1 && *by0 <= *by1;
}

// Rounds a 16.16 value to the nearest integer, halves away from zero.
static inline int round16(int64_t p) {
  return p >= 0 ? int((p + 32768) >> 16) : -int((32768 - p) >> 16);
}

// Backdrop stretching of the wide target: k and the centre c, when the
// primitive being drawn belongs to the stretched backdrop.
struct SwStretch {
  bool on;
  double k, c;
};
static SwStretch wide_stretch() {
  SwStretch st{false, 1.0, 0.0};
  if (!g_ws_bd_stretch_on || g_sw.wide_w <= 0) return st;
  int W = g_sw.wide_w - 2 * g_sw.wide_off;
  if (W <= 0 || !psx_ws_prim_in_backdrop()) return st;
  st.on = true;
  st.c = double(g_sw.wide_cur_base) + double(W / 2);
  st.k = g_ws_bd_stretch_pct > 0 ? double(g_ws_bd_stretch_pct) / 100.0 : double(g_sw.wide_w) / double(W);
  return st;
}
static inline int stretch_x(const SwStretch& st, int x) {
  double xp = (double(x) - st.c) * st.k + st.c;
  return int(xp >= 0 ? xp + 0.5 : xp - 0.5);
}

// Sets a pipe to the current state, the texture fields cleared: field by
// field, as zeroing and copying the whole struct takes string moves whose
// start-up costs more than a small draw's set-up.
static inline void pipe_now(SwPipe* p) {
  static_assert(sizeof(SwPipe) == 56, "a new SwPipe field must be set here");
  p->mask_set = uint16_t((g_sw.mask_set != 0) << 15);
  p->mask_check = uint16_t((g_sw.mask_check != 0) << 15);
  p->colour = 0;
  p->mod_r = p->mod_g = p->mod_b = 0;
  p->clut_mod = 0;
  p->vram = nullptr;
  p->page_x = p->page_y = 0;
  p->u_and = p->u_or = p->v_and = p->v_or = 0;
  p->clut = nullptr;
}
static inline SwPipe pipe_now() {
  SwPipe p;
  pipe_now(&p);
  return p;
}
// No branch: the blending changes draw by draw.
static inline int blend_now() {
  static_assert(SW_BLEND_NONE == 0, "no blending is 0");
  return (SW_BLEND_M0 + g_sw.semi_mode) & -int(g_sw.semi_enabled != 0);
}

// Runs a job on the shadow: on the workers when there are any.
template <class Job>
static inline void shadow_run(void (*fn)(const void*, const SwBand&), const Job& job, int y0 = 0,
                              int y1 = 0x7FFFFFFF) {
  static_assert(sizeof(Job) <= SW_CMD_BYTES, "command too large");
  if (sw_bands_active())
    sw_bands_submit_rows(fn, &job, sizeof job, y0, y1);
  else
    fn(&job, SW_BAND_ALL);
}

// Runs a job on the current wide surface; with `margins` only in the
// columns beside the centre, which follows VRAM (gpu_sw_wide_centre.cpp).
// lx..hx: the job's columns on the surface.
template <class Job>
static inline void wide_run(void (*fn)(const void*, const SwBand&), Job& job, bool margins, int lx, int hx) {
  int c0, c1;
  if (!margins || !sw_wide_centre_cols(&c0, &c1)) {
    fn(&job, SW_BAND_ALL);
    return;
  }
  const SwDrawTarget full = job.tg;
  if (lx < c0) {
    job.tg.clip_right = full.clip_right < c0 - 1 ? full.clip_right : c0 - 1;
    if (job.tg.clip_left <= job.tg.clip_right) fn(&job, SW_BAND_ALL);
  }
  if (hx > c1) {
    job.tg = full;
    job.tg.clip_left = full.clip_left > c1 + 1 ? full.clip_left : c1 + 1;
    if (job.tg.clip_left <= job.tg.clip_right) fn(&job, SW_BAND_ALL);
  }
  job.tg = full;
}

// Whether a primitive in wide columns lx..hx reaches a margin of a
// surface whose centre follows VRAM.
static inline bool wide_reaches_margin(int lx, int hx) {
  int c0, c1;
  return !sw_wide_centre_cols(&c0, &c1) || lx < c0 || hx > c1;
}

// ---- Triangles ------------------------------------------------------------

static inline int min3(const int* a) { return sw_min3(a); }
static inline int max3(const int* a) { return sw_max3(a); }

// A triangle's width and height.
struct TriExtent {
  int64_t w, h;
};
static inline TriExtent tri_extent(const int32_t* x, const int32_t* y) {
  return {int64_t(max3(x)) - min3(x), int64_t(max3(y)) - min3(y)};
}

// Whether a triangle is beyond the span kernels' exact fixed point.
static inline bool tri_big(const TriExtent& e) { return e.h > SW_MAX_H || e.w >= SW_MAX_W; }

// The edges' columns of a set-up: v the vertices top, middle, bottom
// (indices into x), vy their rows.
static inline void tri_edges(SwTri* t, const int32_t* x, const int* v, const int32_t* vy) {
  for (int e = 0; e < 3; ++e) {
    const int a = kSwEdgeEnds[e][0], b = kSwEdgeEnds[e][1];
    t->edge[e] = sw_edge_setup_small(x[v[a]], vy[a], x[v[b]], vy[b]);
  }
}

// The edges' attributes of a set-up, na of them per vertex (a constant, so
// the loops unroll); v and vy as for tri_edges.
template <int na, bool gour>
static inline void tri_attr_setup(SwTri* t, const int32_t (*attr)[5], const int* v, const int32_t* vy, int fix) {
  for (int e = 0; e < 3; ++e) {
    const int a = v[kSwEdgeEnds[e][0]], b = v[kSwEdgeEnds[e][1]];
    const int h = vy[kSwEdgeEnds[e][1]] - vy[kSwEdgeEnds[e][0]];
    const uint64_t m = h > 0 ? sw_recip(h) : 0;
    for (int i = 0; i < na; ++i) {
      const int va = attr[a][i], vb = attr[b][i];
      if (gour) {
        // Whole numbers: start + (end - start) k / h toward the start.
        const int dd = vb - va;
        const int64_t c = h > 0 ? sw_div_up(int64_t(dd < 0 ? -dd : dd) << SW_GFIX, m) : 0;
        t->base[e][i] = int64_t(va) << SW_GFIX;
        t->step[e][i] = dd < 0 ? -c : c;
        t->bias[e][i] = dd < 0 ? (int64_t(1) << SW_GFIX) - 1 : 0;
      } else {
        t->base[e][i] = int64_t(va) << fix;
        t->step[e][i] = h > 0 ? sw_div_up(int64_t(vb - va) * (int64_t(1) << fix), m) : 0;
        t->bias[e][i] = 0;
      }
    }
  }
}

// Sets triangle k[0], k[1], k[2] of vertices x, y (attributes attr) of
// width W up on a target with the set-ups of kernel table ks; false when it
// draws nothing there. A quad's triangles index its four vertices. KIND:
// SW_KIND_FLAT (no attributes), SW_KIND_GOURAUD, SW_KIND_TEXTURED (either
// textured kind).
template <int KIND>
__attribute__((always_inline)) inline bool tri_setup_as(const SwKernels& ks, const SwDrawTarget& tg,
                                                        const int32_t* x, const int32_t* y, const int* k, int64_t W,
                                                        int src, const int32_t (*attr)[5], SwTri* t) {
  // The vertices top, middle, bottom, sorted with their rows.
  int v[3] = {k[0], k[1], k[2]};
  int32_t vy[3] = {y[v[0]], y[v[1]], y[v[2]]};
  sw_order2(vy[0], vy[1], v[0], v[1]);
  sw_order2(vy[1], vy[2], v[1], v[2]);
  sw_order2(vy[0], vy[1], v[0], v[1]);
  const int yt = vy[0], yb = vy[2];
  if (yt == yb) return false;
  int y0 = yt, y1 = yb;
  if (y0 < tg.clip_top) y0 = tg.clip_top;
  if (y0 < 0) y0 = 0;
  if (y1 > tg.clip_bottom + 1) y1 = tg.clip_bottom + 1;
  if (y1 > tg.height) y1 = tg.height;
  if (y0 >= y1) return false;
  t->y0 = y0;
  t->y1 = y1;
  t->ym = vy[1];
  t->narrow = 0;
  if constexpr (KIND == SW_KIND_FLAT) {  // no attributes
    tri_edges(t, x, v, vy);
    return true;
  }
  if constexpr (KIND == SW_KIND_GOURAUD) {
    if (ks.gouraud_setup) {
      ks.gouraud_setup(t, x, attr, v, vy);
    } else {
      tri_edges(t, x, v, vy);
      tri_attr_setup<3, true>(t, attr, v, vy, 0);
    }
    return true;
  }
  const int na = sw_src_shaded(src) ? 5 : 2;
  // Small textured triangles stay exact in 32-bit lanes (gpu_sw_span.h).
  {
    const int64_t H = int64_t(yb) - yt;
    t->narrow = (2 * H + 2 * W) * H * H * W < (int64_t(1) << SW_FIX_NARROW);
  }
  if (t->narrow && ks.narrow_setup) {
    ks.narrow_setup(t, x, attr, v, vy, na);
    return true;
  }
  tri_edges(t, x, v, vy);
  const int fix = t->narrow ? int(SW_FIX_NARROW) : int(SW_FIX);
  if (na == 2) tri_attr_setup<2, false>(t, attr, v, vy, fix);
  else tri_attr_setup<5, false>(t, attr, v, vy, fix);
  return true;
}

static bool tri_setup(const SwKernels& ks, const SwDrawTarget& tg, const int32_t* x, const int32_t* y, const int* k,
                      int64_t W, int kind, int src, const int32_t (*attr)[5], SwTri* t) {
  if (src == SW_SRC_FLAT) return tri_setup_as<SW_KIND_FLAT>(ks, tg, x, y, k, W, src, attr, t);
  if (kind == SW_KIND_GOURAUD) return tri_setup_as<SW_KIND_GOURAUD>(ks, tg, x, y, k, W, src, attr, t);
  return tri_setup_as<SW_KIND_TEXTURED>(ks, tg, x, y, k, W, src, attr, t);
}

void sw_tri_job(const void* job, const SwBand& band) {
  const SwTriJob& j = *static_cast<const SwTriJob*>(job);
  const SwDrawTarget tg = sw_band_target(j.tg, band);
  if (j.d.kernel)
    j.d.kernel(j.t, j.d.pipe, tg);
  else
    sw_tri_generic(tg, j.x, j.y, j.d);
}

namespace {

// A triangle draw: the drawer's job, built in place (the plan fills its
// draw, each target its target, vertices and set-up), and for textured
// kinds what the kernels' tables are. One at a time, on the drawing
// thread; what the shadow workers get is a copy in their ring.
struct TriPlan {
  SwTriJob job;
  bool textured;
  SwFootprint fp;
  uint32_t table_mod;  // the colour the kernels' CLUT table carries
};
TriPlan s_plan;

// A triangle's vertices in the order given.
constexpr int kVerts[3] = {0, 1, 2};

// The kernel of a triangle set up by tri_setup.
using SwTriKernel = void (*)(const SwTri& t, const SwPipe& p, const SwDrawTarget& tg);
inline SwTriKernel tri_kernel_for(const SwTri& t, int src, int blend) {
  return t.narrow ? g_sw_kernels->tri_narrow[src][blend] : g_sw_kernels->tri[src][blend];
}

// Completes a job for one target, whose triangle has extent ext: the
// kernel's set-up (done once, however many bands draw it) or the scalar
// path, and its CLUT table. False when the triangle draws nothing there.
__attribute__((always_inline)) inline bool tri_finish(SwTriJob* j, const TriPlan& pl, bool live,
                                                      const TriExtent& ext) {
  SwTriDraw& d = j->d;
  const bool generic = live || d.persp || d.filter || tri_big(ext);
  d.tex.live = live;
  d.kernel = nullptr;
  if (!generic) {
    if (pl.textured && sw_zero_area(j->x, j->y)) return false;
    if (!tri_setup(*g_sw_kernels, j->tg, j->x, j->y, kVerts, ext.w, d.kind, d.src, d.a, &j->t)) return false;
    d.kernel = tri_kernel_for(j->t, d.src, d.blend);
  }
  if (!pl.textured) return true;
  d.pipe.clut = nullptr;
  if (d.tex.depth < 2 && !live)
    d.pipe.clut = clut_table(d.tex.clut_x, d.tex.clut_y, d.tex.depth, generic ? 0x808080 : pl.table_mod);
  return true;
}

// tri_finish for the shadow and wide targets (out of line: VRAM's is the
// one every triangle takes).
__attribute__((noinline)) bool tri_finish_other(SwTriJob* j, const TriPlan& pl) {
  return tri_finish(j, pl, false, tri_extent(j->x, j->y));
}

// Rows [*y0, *y1) of a triangle with rows y on a target, as the set-up
// limits them; false when there are none.
inline bool tri_rows(const SwDrawTarget& tg, const int32_t* y, int* y0, int* y1) {
  const int yt = min3(y), yb = max3(y);
  *y0 = sw_max(sw_max(yt, tg.clip_top), 0);
  *y1 = sw_min(sw_min(yb, tg.clip_bottom + 1), tg.height);
  return yt != yb && *y0 < *y1;
}

// A shadow job for the band workers, set up by each worker for its band
// (shadow_job_banded): the drawer keeps only what needs its own state, the
// choice of the scalar paths and the CLUT table. False when the triangle
// draws nothing there, as tri_finish has it.
bool tri_finish_banded(SwTriJob* j, const TriPlan& pl) {
  SwTriDraw& d = j->d;
  const bool generic = d.persp || d.filter || tri_big(tri_extent(j->x, j->y));
  d.tex.live = 0;
  d.kernel = nullptr;
  j->generic = generic;
  j->kernels = g_sw_kernels;
  if (!generic) {
    if (pl.textured && sw_zero_area(j->x, j->y)) return false;
    int y0, y1;
    if (!tri_rows(j->tg, j->y, &y0, &y1)) return false;
  }
  if (!pl.textured) return true;
  d.pipe.clut = nullptr;
  if (d.tex.depth < 2)
    d.pipe.clut = clut_table(d.tex.clut_x, d.tex.clut_y, d.tex.depth, generic ? 0x808080 : pl.table_mod);
  return true;
}

// A worker's part of a tri_finish_banded job: a band that owns none of the
// triangle's rows skips the set-up.
void shadow_job_banded(const void* job, const SwBand& band) {
  const SwTriJob& j = *static_cast<const SwTriJob*>(job);
  const SwDrawTarget tg = sw_band_target(j.tg, band);
  const SwTriDraw& d = j.d;
  if (j.generic) {
    sw_tri_generic(tg, j.x, j.y, d);
    return;
  }
  int y0, y1;
  if (!tri_rows(tg, j.y, &y0, &y1) || !sw_owns_any_row(tg, y0, y1)) return;
  SwTri t;
  const SwKernels& ks = *j.kernels;
  if (!tri_setup(ks, tg, j.x, j.y, kVerts, int64_t(max3(j.x)) - min3(j.x), d.kind, d.src, d.a, &t)) return;
  (t.narrow ? ks.tri_narrow : ks.tri)[d.src][d.blend](t, d.pipe, tg);
}

// Whether VRAM is a draw's only target: no shadow, no wide surface (the
// picture at scale 1).
inline bool vram_only() { return !g_sw.wide_cur && !have_shadow(); }

}  // namespace

bool sw_order_ready() {
  return g_sw.vram && vram_only() && s_level >= SW_SIMD_AVX512 && !g_sw.mask_check && !g_sw.perspective_valid &&
         !g_sw.precise_valid && !g_sw.filter && !g_sw_bands_reads_any && !g_sw.wide_follow_slots;
}

namespace {

// draw_triangle_vram's scalar paths, out of line: the span kernels' path
// stays short in the instruction cache, which the kernels fill.
__attribute__((noinline)) void draw_triangle_vram_generic(TriPlan& pl, const int* xs, const int* ys, bool live,
                                                         const TriExtent& ext) {
  SwTriJob& j = pl.job;
  j.tg = target_vram();
  for (int i = 0; i < 3; ++i) {
    j.x[i] = xs[i];
    j.y[i] = ys[i];
  }
  if (tri_finish(&j, pl, live, ext)) sw_tri_job(&j, SW_BAND_ALL);
}

// draw_triangle when VRAM is the only target; KIND as for tri_setup_as.
template <int KIND>
void draw_triangle_vram(TriPlan& pl, const int* xs, const int* ys) {
  const int lx = min3(xs), hx = max3(xs), ly = min3(ys), hy = max3(ys);
  int bx0, by0, bx1, by1;
  if (!vram_write_box(lx, ly, hx, hy, &bx0, &by0, &bx1, &by1)) return;
  SwTriJob& j = pl.job;
  SwTriDraw& d = j.d;
  constexpr bool textured = KIND == SW_KIND_TEXTURED;  // untextured plans have no texture, perspective, filter
  const bool live = textured && footprint_hit(pl.fp, bx0, by0, bx1, by1);
  const TriExtent ext{int64_t(hx) - lx, int64_t(hy) - ly};
  // Spans may rewrite up to 7 pixels past their end with what is there.
  vram_will_write(bx0, by0, bx1 + 7 > 1023 ? 1023 : bx1 + 7, by1);
  if ((textured && (live || d.persp || d.filter)) || tri_big(ext)) [[unlikely]] {
    draw_triangle_vram_generic(pl, xs, ys, live, ext);
    return;
  }
  if (textured && sw_zero_area(xs, ys)) return;
  const SwDrawTarget tg = target_vram();
  if (!tri_setup_as<KIND>(*g_sw_kernels, tg, xs, ys, kVerts, ext.w, d.src, d.a, &j.t)) return;
  if constexpr (textured) {
    d.pipe.clut = d.tex.depth < 2 ? clut_table(d.tex.clut_x, d.tex.clut_y, d.tex.depth, pl.table_mod) : nullptr;
    tri_kernel_for(j.t, d.src, d.blend)(j.t, d.pipe, tg);
  } else {
    // One source per untextured kind, and a single set-up.
    g_sw_kernels->tri[KIND == SW_KIND_FLAT ? SW_SRC_FLAT : SW_SRC_GOURAUD][d.blend](j.t, d.pipe, tg);
  }
}

// draw_triangle with a shadow or a wide surface, out of line as
// draw_triangle_vram_generic is.
__attribute__((noinline)) void draw_triangle_targets(TriPlan& pl, const int* xs, const int* ys) {
  SwTriJob& j = pl.job;
  // 1x VRAM.
  j.tg = target_vram();
  for (int i = 0; i < 3; ++i) {
    j.x[i] = xs[i];
    j.y[i] = ys[i];
  }
  int bx0, by0, bx1, by1;
  const int lx = min3(xs), hx = max3(xs), ly = min3(ys), hy = max3(ys);
  const TriExtent ext{int64_t(hx) - lx, int64_t(hy) - ly};
  const bool in_vram = vram_write_box(lx, ly, hx, hy, &bx0, &by0, &bx1, &by1);
  const bool live = in_vram && pl.textured && footprint_hit(pl.fp, bx0, by0, bx1, by1);
  const int s = g_sw.scale;
  const bool precise = g_sw.precise_valid != 0;
  // The wide surface takes the centre from VRAM when its rows follow VRAM
  // and the triangle lands there as in VRAM: same vertices (no precise
  // ones, no stretch), the span kernels, texels that the VRAM part does
  // not change.
  SwStretch st{false, 1.0, 0.0};
  if (g_sw.wide_cur && !precise) st = wide_stretch();
  bool margins = false;
  if (g_sw.wide_cur && g_sw.wide_follow_slots) {
    const bool mirrors = !precise && !st.on && !live && !j.d.persp && !j.d.filter && !tri_big(ext) &&
                         sw_wide_centre_mirrorable();
    int wy0 = ly, wy1 = hy;
    if (precise)  // the wide surface takes the precise rows
      for (int i = 0; i < 3; ++i) {
        const int py = round16(g_sw.precise_y16[i]);
        wy0 = py < wy0 ? py : wy0;
        wy1 = py > wy1 ? py : wy1;
      }
    margins = sw_wide_centre_plan(mirrors, wy0, wy1);
  }
  if (in_vram) {
    // Spans may rewrite up to 7 pixels past their end with what is there.
    vram_will_write(bx0, by0, bx1 + 7 > 1023 ? 1023 : bx1 + 7, by1);
    if (tri_finish(&j, pl, live, ext)) {
      // The VRAM target is the whole band already.
      if (j.d.kernel) j.d.kernel(j.t, j.d.pipe, j.tg);
      else sw_tri_job(&j, SW_BAND_ALL);
    }
  }
  if (margins) sw_wide_centre_end_draw();
  // Shadow.
  if (have_shadow()) {
    j.tg = target_shadow();
    for (int i = 0; i < 3; ++i) {
      j.x[i] = precise ? round16(int64_t(s) * g_sw.precise_x16[i]) : s * xs[i];
      j.y[i] = precise ? round16(int64_t(s) * g_sw.precise_y16[i]) : s * ys[i];
    }
    if (!sw_bands_active()) {
      if (tri_finish_other(&j, pl)) sw_tri_job(&j, SW_BAND_ALL);
    } else if (tri_finish_banded(&j, pl)) {
      static_assert(offsetof(SwTriJob, t) <= SW_CMD_BYTES, "command too large");
      // The bands that own none of its rows pass it by.
      int y0 = 0, y1 = 0x7FFFFFFF;
      if (!j.generic) tri_rows(j.tg, j.y, &y0, &y1);
      sw_bands_submit_rows(shadow_job_banded, &j, offsetof(SwTriJob, t), y0, y1);
      if (pl.textured) {
        footprint_submitted(pl.fp);
        clut_taken(j.d.pipe.clut);
      }
    }
  }
  // Wide surface.
  if (g_sw.wide_cur) {
    j.tg = target_wide();
    const int d = wide_d();
    for (int i = 0; i < 3; ++i) {
      if (precise) {
        j.x[i] = round16(int64_t(s) * g_sw.precise_x16[i]) + s * d;
        j.y[i] = round16(int64_t(s) * g_sw.precise_y16[i]);
      } else {
        j.x[i] = s * ((st.on ? stretch_x(st, xs[i]) : xs[i]) + d);
        j.y[i] = s * ys[i];
      }
    }
    // Margins only: the vertices are VRAM's shifted by d.
    if (margins && !wide_reaches_margin(lx + d, hx + d)) return;
    if (tri_finish_other(&j, pl)) wide_run(sw_tri_job, j, margins, lx + d, hx + d);
  }
}

// One triangle of the plan on every target; KIND as for tri_setup_as.
template <int KIND>
inline void draw_triangle(TriPlan& pl, const int* xs, const int* ys) {
  if (vram_only()) [[likely]] {
    draw_triangle_vram<KIND>(pl, xs, ys);
    return;
  }
  draw_triangle_targets(pl, xs, ys);
}

inline void end_triangle() {
  g_sw.precise_valid = 0;
  g_sw.perspective_valid = 0;
}

// Untextured draws read no texture fields.
TriPlan& plan_untextured(int kind) {
  TriPlan& pl = s_plan;
  SwTriDraw& d = pl.job.d;
  d.kind = kind;
  d.src = kind == SW_KIND_FLAT ? SW_SRC_FLAT : SW_SRC_GOURAUD;
  d.blend = blend_now();
  // The mask bits (and a flat draw's colour) are all of the pipe such a
  // draw reads.
  d.pipe.mask_set = g_sw.mask_set ? 0x8000 : 0;
  d.pipe.mask_check = g_sw.mask_check ? 0x8000 : 0;
  d.persp = 0;
  d.filter = 0;
  pl.textured = false;
  return pl;
}

void colour15(int32_t* a, uint16_t c) {
  a[0] = c & 31;
  a[1] = (c >> 5) & 31;
  a[2] = (c >> 10) & 31;
}

// Texel limits for filtering (only while filtering is on).
void uv_axis(int lo, int hi, int sign, int* out_min, int* out_max) {
  if (lo < hi) {
    if (sign > 0) --hi;
    else if (sign < 0) ++lo;
  }
  if ((lo >> 8) == (hi >> 8)) {
    *out_min = lo & 255;
    *out_max = hi & 255;
  } else {
    *out_min = 0;
    *out_max = 255;
  }
}

void tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
  int umin = u[0], umax = u[0], vmin = v[0], vmax = v[0];
  for (int i = 1; i < 3; ++i) {
    umin = u[i] < umin ? u[i] : umin;
    umax = u[i] > umax ? u[i] : umax;
    vmin = v[i] < vmin ? v[i] : vmin;
    vmax = v[i] > vmax ? v[i] : vmax;
  }
  int su = 0, sv = 0;
  const int64_t a = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
  if (!g_sw.perspective_valid && a != 0) {
    auto grad = [&](const int* t, int64_t* gx, int64_t* gy) {
      *gx = int64_t(t[0]) * (y[1] - y[2]) + int64_t(t[1]) * (y[2] - y[0]) + int64_t(t[2]) * (y[0] - y[1]);
      *gy = int64_t(t[0]) * (x[2] - x[1]) + int64_t(t[1]) * (x[0] - x[2]) + int64_t(t[2]) * (x[1] - x[0]);
    };
    auto pick = [&](int64_t gx, int64_t gy) -> int {
      int64_t g = gx == 0 ? gy : (gy == 0 ? gx : 0);
      if (a < 0) g = -g;
      return g > 0 ? 1 : (g < 0 ? -1 : 0);
    };
    int64_t gx, gy;
    grad(u, &gx, &gy);
    su = pick(gx, gy);
    grad(v, &gx, &gy);
    sv = pick(gx, gy);
  }
  uv_axis(umin, umax, su, &g_sw.uv_lim[0], &g_sw.uv_lim[2]);
  uv_axis(vmin, vmax, sv, &g_sw.uv_lim[1], &g_sw.uv_lim[3]);
}

void rect_uv_limits(int u0, int u1, int v0, int v1) {
  const int du = u1 - u0, dv = v1 - v0;
  uv_axis(u0 < u1 ? u0 : u1, u0 < u1 ? u1 : u0, du > 0 ? 1 : (du < 0 ? -1 : 0), &g_sw.uv_lim[0], &g_sw.uv_lim[2]);
  uv_axis(v0 < v1 ? v0 : v1, v0 < v1 ? v1 : v0, dv > 0 ? 1 : (dv < 0 ? -1 : 0), &g_sw.uv_lim[1], &g_sw.uv_lim[3]);
}

// The source of a shaded textured triangle of a texture depth: modulated
// by its colours, or `plain` (raw, or every colour neutral) not at all.
inline int shaded_src(bool plain, int depth) {
  static constexpr int src[2][3] = {{SW_SRC_T4_SHADED, SW_SRC_T8_SHADED, SW_SRC_T15_SHADED},
                                    {SW_SRC_T4, SW_SRC_T8, SW_SRC_T15}};
  return src[plain][depth];
}

// The parts of a textured plan that come from the triangle's own
// vertices, entries k[0..2] of u, v and c (c null: not shaded):
// attributes, texel footprint and source.
__attribute__((always_inline)) inline void plan_vertices(TriPlan* pl, const int* u, const int* v, const uint32_t* c,
                                                         const int* k, int raw) {
  SwTriDraw& d = pl->job.d;
  const int u0 = u[k[0]], u1 = u[k[1]], u2 = u[k[2]], v0 = v[k[0]], v1 = v[k[1]], v2 = v[k[2]];
  d.a[0][0] = u0;
  d.a[0][1] = v0;
  d.a[1][0] = u1;
  d.a[1][1] = v1;
  d.a[2][0] = u2;
  d.a[2][1] = v2;
  const int umin = sw_min(sw_min(u0, u1), u2), umax = sw_max(sw_max(u0, u1), u2);
  const int vmin = sw_min(sw_min(v0, v1), v2), vmax = sw_max(sw_max(v0, v1), v2);
  footprint_texels(&pl->fp, d.pipe, d.tex, umin, umax, vmin, vmax);
  if (!c) {
    // Unshaded kernels read u and v only; the scalar paths modulate by
    // the draw's colour.
    for (int i = 0; i < 3; ++i) d.a[i][2] = d.a[i][3] = d.a[i][4] = 0;
    return;
  }
  const uint32_t c0 = c[k[0]], c1 = c[k[1]], c2 = c[k[2]];
  const uint32_t cs[3] = {c0, c1, c2};
  for (int i = 0; i < 3; ++i) {
    d.a[i][2] = int(cs[i] & 0xFF);
    d.a[i][3] = int((cs[i] >> 8) & 0xFF);
    d.a[i][4] = int((cs[i] >> 16) & 0xFF);
  }
  const bool plain = raw || ((c0 & 0xFFFFFF) == 0x808080 && (c1 & 0xFFFFFF) == 0x808080 && (c2 & 0xFFFFFF) == 0x808080);
  d.src = shaded_src(plain, d.tex.depth);
}

// The source of an unshaded textured draw of a texture depth, modulated by
// the draw's colour unless raw; *table_mod the colour its CLUT table then
// carries (left as it is when neutral).
inline int unshaded_src(int depth, int raw, uint32_t* table_mod) {
  const uint32_t mod = uint32_t(g_sw.mod_r) | uint32_t(g_sw.mod_g) << 8 | uint32_t(g_sw.mod_b) << 16;
  const bool plain = raw || mod == 0x808080;
  if (depth < 2) {
    if (!plain) *table_mod = mod;
    return depth == 0 ? SW_SRC_T4 : SW_SRC_T8;
  }
  return plain ? SW_SRC_T15 : SW_SRC_T15_MOD;
}

// The plan of a textured draw but what comes from its vertices:
// texture, modulation, and the source when not shaded.
__attribute__((always_inline)) inline TriPlan& plan_texture(int kind, uint16_t clut_x, uint16_t clut_y,
                                                            uint16_t texpage, int raw) {
  TriPlan& pl = s_plan;
  SwTriDraw& d = pl.job.d;
  d.kind = kind;
  d.blend = blend_now();
  pipe_now(&d.pipe);
  d.persp = g_sw.perspective_valid != 0;
  d.filter = g_sw.filter != 0;
  for (int i = 0; i < 3; ++i) d.q[i] = g_sw.perspective_q[i];
  tex_setup(&d.pipe, &d.tex, &pl.fp, clut_x, clut_y, texpage);
  d.tex.raw = raw;
  d.tex.offset = 0;
  pl.textured = true;
  pl.table_mod = 0x808080;
  if (kind == SW_KIND_TEXTURED) d.src = unshaded_src(d.tex.depth, raw, &pl.table_mod);
  return pl;
}

// A textured draw on VRAM alone that no scalar path takes (no perspective,
// no filtering), planned in locals rather than in s_plan: the pipe (its
// CLUT table is the caller's), what it reads, blending, the source when not
// shaded and the colour the CLUT table carries. The fields are those
// plan_texture gives.
struct VramTex {
  SwPipe pipe;
  SwTexRead tex;
  SwFootprint fp;
  int blend, src;
  uint32_t table_mod;
};
__attribute__((always_inline)) inline void vram_tex(VramTex* t, int kind, uint16_t clut_x, uint16_t clut_y,
                                                    uint16_t texpage, int raw) {
  SwPipe& p = t->pipe;
  p.mask_set = uint16_t((g_sw.mask_set != 0) << 15);
  p.mask_check = uint16_t((g_sw.mask_check != 0) << 15);
  p.colour = 0;
  p.clut_mod = 0;
  p.clut = nullptr;
  tex_setup(&p, &t->tex, &t->fp, clut_x, clut_y, texpage);
  t->blend = blend_now();
  t->table_mod = 0x808080;
  t->src = kind == SW_KIND_TEXTURED ? unshaded_src(t->tex.depth, raw, &t->table_mod) : SW_SRC_T15;
}

// page_clear's last answer for each depth (4- or 8-bit: scenes mix them
// draw by draw) and the page, CLUT and drawing area it was for.
uint64_t s_page_clear_key[2] = {~uint64_t(0), ~uint64_t(0)};
bool s_page_clear[2] = {false, false};

// Whether nothing drawn inside the drawing area can write a texel of the
// draw's page (p's, of a depth) or its CLUT (fp's), so that no texel range
// of it needs testing: footprint_hit of a part of the page on a box inside
// the area is then false.
inline bool page_clear(const SwPipe& p, const SwFootprint& fp, int depth, uint16_t texpage) {
  const uint64_t k = uint64_t(texpage & 0x19F) | uint64_t(fp.clut_x) << 9 | uint64_t(fp.clut_y) << 19 |
                     uint64_t(s_clip_epoch) << 28;
  uint64_t& key = s_page_clear_key[depth & 1];
  bool& clear = s_page_clear[depth & 1];
  if (k == key) return clear;
  SwFootprint page = fp;
  const int cols = depth == 0 ? 63 : depth == 1 ? 127 : 255;
  page.tx0 = p.page_x;
  page.tx1 = p.page_x + cols;
  page.ty0 = p.page_y;
  page.ty1 = p.page_y + 255;
  key = k;
  clear = !footprint_hit(page, g_sw.clip_x1, g_sw.clip_y1, g_sw.clip_x2, g_sw.clip_y2);
  return clear;
}

// Whether a write to VRAM rows y0..y1 must be told to anyone: shadow
// workers reading, wide rows following VRAM, CLUT tables built from there.
inline bool vram_write_told(int y0, int y1) {
  return g_sw_bands_reads_any || g_sw.wide_follow_slots || (y1 >= s_clut_ylo && y0 <= s_clut_yhi);
}

// A textured triangle on VRAM alone as draw_triangle_vram draws it, planned
// in locals (vram_tex), when neither a scalar path nor a write's hazard
// (vram_write_told, its own texels or CLUT) is in play: true once drawn.
// False, having drawn nothing and changed nothing, otherwise. c: the
// vertices' colours when shaded, else null.
__attribute__((always_inline)) inline bool tri_vram_textured(int kind, const int* xs, const int* ys, const int* u,
                                                             const int* v, const uint32_t* c, uint16_t clut_x,
                                                             uint16_t clut_y, uint16_t texpage, int raw) {
  const int lx = min3(xs), hx = max3(xs), ly = min3(ys), hy = max3(ys);
  int bx0, by0, bx1, by1;
  if (!vram_write_box(lx, ly, hx, hy, &bx0, &by0, &bx1, &by1)) return true;
  const TriExtent ext{int64_t(hx) - lx, int64_t(hy) - ly};
  if (vram_write_told(by0, by1) || tri_big(ext)) return false;
  VramTex t;
  vram_tex(&t, kind, clut_x, clut_y, texpage, raw);
  if (!page_clear(t.pipe, t.fp, t.tex.depth, texpage)) {
    footprint_texels(&t.fp, t.pipe, t.tex, sw_min(sw_min(u[0], u[1]), u[2]), sw_max(sw_max(u[0], u[1]), u[2]),
                     sw_min(sw_min(v[0], v[1]), v[2]), sw_max(sw_max(v[0], v[1]), v[2]));
    if (footprint_hit(t.fp, bx0, by0, bx1, by1)) return false;
  }
  if (sw_zero_area(xs, ys)) return true;
  int32_t a[3][5];
  for (int i = 0; i < 3; ++i) {
    a[i][0] = u[i];
    a[i][1] = v[i];
  }
  int src = t.src;
  if (c) {
    for (int i = 0; i < 3; ++i) {
      a[i][2] = int(c[i] & 0xFF);
      a[i][3] = int((c[i] >> 8) & 0xFF);
      a[i][4] = int((c[i] >> 16) & 0xFF);
    }
    const bool plain =
        raw || ((c[0] & 0xFFFFFF) == 0x808080 && (c[1] & 0xFFFFFF) == 0x808080 && (c[2] & 0xFFFFFF) == 0x808080);
    src = shaded_src(plain, t.tex.depth);
  }
  const SwDrawTarget tg = target_vram();
  SwTri tri;
  if (!tri_setup_as<SW_KIND_TEXTURED>(*g_sw_kernels, tg, xs, ys, kVerts, ext.w, src, a, &tri)) return true;
  t.pipe.clut = t.tex.depth < 2 ? clut_table(clut_x, clut_y, t.tex.depth, t.table_mod) : nullptr;
  tri_kernel_for(tri, src, t.blend)(tri, t.pipe, tg);
  return true;
}

// Whether a textured draw may take tri_vram_textured or quad_vram.
inline bool vram_tex_fast() { return vram_only() && !g_sw.perspective_valid && !g_sw.filter; }

// The plan of a textured triangle: texture, source, modulation.
__attribute__((always_inline)) inline TriPlan& plan_textured(int kind, const int* xs, const int* ys, const int* u,
                                                             const int* v, const uint32_t* c, const int* k,
                                                             uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                                                             int raw) {
  TriPlan& pl = plan_texture(kind, clut_x, clut_y, texpage, raw);
  if (pl.job.d.filter) {
    tri_uv_limits(xs, ys, u, v);
    std::memcpy(pl.job.d.tex.uv_lim, g_sw.uv_lim, sizeof pl.job.d.tex.uv_lim);
  }
  plan_vertices(&pl, u, v, c, k, raw);
  return pl;
}

// A textured triangle that tri_vram_textured does not take, planned in
// s_plan; out of line, as draw_triangle_vram_generic is.
__attribute__((noinline)) void draw_textured_planned(int kind, const int* xs, const int* ys, const int* u,
                                                     const int* v, const uint32_t* c, uint16_t clut_x, uint16_t clut_y,
                                                     uint16_t texpage, int raw) {
  TriPlan& pl = plan_textured(kind, xs, ys, u, v, c, kVerts, clut_x, clut_y, texpage, raw);
  draw_triangle<SW_KIND_TEXTURED>(pl, xs, ys);
}

}  // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  if (g_sw.vram) {
    TriPlan& pl = plan_untextured(SW_KIND_FLAT);
    pl.job.d.pipe.colour = colour;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    draw_triangle<SW_KIND_FLAT>(pl, xs, ys);
  }
  end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
  if (g_sw.vram) {
    TriPlan& pl = plan_untextured(SW_KIND_GOURAUD);
    colour15(pl.job.d.a[0], c0);
    colour15(pl.job.d.a[1], c1);
    colour15(pl.job.d.a[2], c2);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    draw_triangle<SW_KIND_GOURAUD>(pl, xs, ys);
  }
  end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage) {
  if (g_sw.vram) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    if (!vram_tex_fast() ||
        !tri_vram_textured(SW_KIND_TEXTURED, xs, ys, u, v, nullptr, clut_x, clut_y, texpage, g_sw.raw_texture))
      draw_textured_planned(SW_KIND_TEXTURED, xs, ys, u, v, nullptr, clut_x, clut_y, texpage, g_sw.raw_texture);
  }
  end_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw) {
  if (g_sw.vram) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    if (!vram_tex_fast() || !tri_vram_textured(SW_KIND_SHADED, xs, ys, u, v, c, clut_x, clut_y, texpage, raw))
      draw_textured_planned(SW_KIND_SHADED, xs, ys, u, v, c, clut_x, clut_y, texpage, raw);
  }
  end_triangle();
}

namespace {

// A quad's triangles: vertices 0, 1, 2 and 2, 1, 3.
constexpr int kQuadTris[2][3] = {{0, 1, 2}, {2, 1, 3}};

// Both triangles of a quad on VRAM alone as one draw, when neither needs
// the scalar paths and the box of the two meets nothing a write must be
// told to (shadow workers, following wide rows, CLUT rows, the quad's own
// texels): one plan, one CLUT table, one set of checks; each triangle
// then only sets its edges up. False, having drawn nothing, otherwise.
bool quad_vram(const GrTexQuad* q, int kind, int raw, const uint32_t* col) {
  if (g_sw.perspective_valid) return false;
  // The vertices the drawn triangles use: 0-3, 0-2 or 1-3.
  const int v0 = q->draw[0] ? 0 : 1, v1 = q->draw[1] ? 3 : 2;
  int lx = q->x[v0], hx = lx, ly = q->y[v0], hy = ly;
  for (int i = v0 + 1; i <= v1; ++i) {
    lx = sw_min(lx, q->x[i]);
    hx = sw_max(hx, q->x[i]);
    ly = sw_min(ly, q->y[i]);
    hy = sw_max(hy, q->y[i]);
  }
  // Neither triangle is wider or taller than the box.
  if (tri_big({int64_t(hx) - lx, int64_t(hy) - ly})) return false;
  int bx0, by0, bx1, by1;
  if (!vram_write_box(lx, ly, hx, hy, &bx0, &by0, &bx1, &by1)) return true;
  if (vram_write_told(by0, by1)) return false;
  VramTex t;
  vram_tex(&t, kind, q->clut_x, q->clut_y, q->texpage, raw);
  if (!page_clear(t.pipe, t.fp, t.tex.depth, q->texpage)) {
    int umin = q->u[v0], umax = umin, vmin = q->v[v0], vmax = vmin;
    for (int i = v0 + 1; i <= v1; ++i) {
      umin = sw_min(umin, q->u[i]);
      umax = sw_max(umax, q->u[i]);
      vmin = sw_min(vmin, q->v[i]);
      vmax = sw_max(vmax, q->v[i]);
    }
    footprint_texels(&t.fp, t.pipe, t.tex, umin, umax, vmin, vmax);
    if (footprint_hit(t.fp, bx0, by0, bx1, by1)) return false;
  }
  const int depth = t.tex.depth;
  t.pipe.clut = depth < 2 ? clut_table(q->clut_x, q->clut_y, depth, t.table_mod) : nullptr;
  // The vertices' attributes, once: u, v (and r, g, b when shaded; the
  // unshaded set-ups read u and v only), and which colours are neutral.
  int32_t a[4][5];
  for (int i = 0; i < 4; ++i) {
    a[i][0] = q->u[i];
    a[i][1] = q->v[i];
  }
  int neutral = 15;
  if (col) {
    neutral = 0;
    for (int i = 0; i < 4; ++i) {
      a[i][2] = int(col[i] & 0xFF);
      a[i][3] = int((col[i] >> 8) & 0xFF);
      a[i][4] = int((col[i] >> 16) & 0xFF);
      neutral |= ((col[i] & 0xFFFFFF) == 0x808080) << i;
    }
  }
  const SwDrawTarget tg = target_vram();
  // Both triangles are set up, then drawn by one call when they take the
  // same narrow kernel, as most quads' do (the texture's lanes are made
  // once, one indirect call is saved).
  SwTri tris[2];
  // The sources as plain values: kept in an array, the two 32-bit stores
  // came back as one 64-bit load, which no store can forward.
  auto src_of = [&](int mask) { return col ? shaded_src(raw || (neutral & mask) == mask, depth) : t.src; };
  const int src0 = src_of(1 << 0 | 1 << 1 | 1 << 2), src1 = src_of(1 << 2 | 1 << 1 | 1 << 3);
  auto setup = [&](auto which, int src) {
    constexpr int T = decltype(which)::value;
    constexpr int k0 = kQuadTris[T][0], k1 = kQuadTris[T][1], k2 = kQuadTris[T][2];
    if (!q->draw[T]) return false;
    const int32_t xs[3] = {q->x[k0], q->x[k1], q->x[k2]}, ys[3] = {q->y[k0], q->y[k1], q->y[k2]};
    if (sw_zero_area(xs, ys)) return false;
    const int64_t w = int64_t(max3(xs)) - min3(xs);
    return tri_setup_as<SW_KIND_TEXTURED>(*g_sw_kernels, tg, q->x, q->y, kQuadTris[T], w, src, a, &tris[T]);
  };
  const bool on0 = setup(std::integral_constant<int, 0>{}, src0), on1 = setup(std::integral_constant<int, 1>{}, src1);
  if (on0 && on1 && tris[0].narrow && tris[1].narrow && src0 == src1) {
    g_sw_kernels->tris_narrow[src0][t.blend](tris, 2, t.pipe, tg);
    return true;
  }
  if (on0) tri_kernel_for(tris[0], src0, t.blend)(tris[0], t.pipe, tg);
  if (on1) tri_kernel_for(tris[1], src1, t.blend)(tris[1], t.pipe, tg);
  return true;
}

}  // namespace

// The plan (texture, CLUT, pipeline, source) is made once for both
// triangles; only what comes from each triangle's own vertices is made
// again. Filtering takes its texel limits from each triangle: two calls.
void sw_draw_textured_quad(const GrTexQuad* q) {
  const auto& tri = kQuadTris;
  if (!q->draw[0] && !q->draw[1]) return;
  const int kind = q->shaded ? SW_KIND_SHADED : SW_KIND_TEXTURED;
  if (!g_sw.vram || g_sw.filter) {
    for (int t = 0; t < 2; ++t) {
      if (!q->draw[t]) continue;
      const int a = tri[t][0], m = tri[t][1], c = tri[t][2];
      if (q->shaded)
        sw_draw_shaded_textured_triangle(q->x[a], q->y[a], q->u[a], q->v[a], q->c[a], q->x[m], q->y[m], q->u[m],
                                         q->v[m], q->c[m], q->x[c], q->y[c], q->u[c], q->v[c], q->c[c], q->clut_x,
                                         q->clut_y, q->texpage, q->raw);
      else
        sw_draw_textured_triangle(q->x[a], q->y[a], q->u[a], q->v[a], q->x[m], q->y[m], q->u[m], q->v[m], q->x[c],
                                  q->y[c], q->u[c], q->v[c], q->clut_x, q->clut_y, q->texpage);
    }
    return;
  }
  const int raw = q->shaded ? q->raw : g_sw.raw_texture;
  const uint32_t* col = q->shaded ? q->c : nullptr;
  if (vram_only() && quad_vram(q, kind, raw, col)) {
    end_triangle();
    return;
  }
  TriPlan* pl = nullptr;
  for (int t = 0; t < 2; ++t) {
    if (!q->draw[t]) continue;
    const int* k = tri[t];
    if (!pl)
      pl = &plan_textured(kind, nullptr, nullptr, q->u, q->v, col, k, q->clut_x, q->clut_y, q->texpage, raw);
    else
      plan_vertices(pl, q->u, q->v, col, k, raw);
    const int xs[3] = {q->x[k[0]], q->x[k[1]], q->x[k[2]]}, ys[3] = {q->y[k[0]], q->y[k[1]], q->y[k[2]]};
    draw_triangle<SW_KIND_TEXTURED>(*pl, xs, ys);
    end_triangle();
  }
}

// ---- Rectangles -----------------------------------------------------------

namespace {

enum : int { kRowChunk = 4096 };

}  // namespace

void sw_rect_job(const void* job, const SwBand& band) {
  const SwRectJob& j = *static_cast<const SwRectJob*>(job);
  const SwDrawTarget tg = sw_band_target(j.tg, band);
  if (j.kind != SW_RECT_FLAT && (j.filter || j.tex.live)) {
    sw_rect_generic(j, tg);
    return;
  }
  if (j.w <= 0 || j.h <= 0) return;
  const SwKernels& k = *j.kernels;
  const bool tex = j.kind != SW_RECT_FLAT;
  const auto store = k.store[j.blend][tex ? 1 : 0];
  const auto sprite = j.kind == SW_RECT_TEXTURED ? k.sprite_rows[j.src][j.blend] : nullptr;
  const int s = tg.scale;
  alignas(32) uint16_t tc[kRowChunk + 16], to[kRowChunk + 16], pc[kRowChunk + 16], po[kRowChunk + 16];
  alignas(16) uint8_t us[kRowChunk + 16];
  // The columns are the same on every row: clip them once on a row inside
  // the target, then walk the chunks of at most kRowChunk pixels.
  int cx0 = 0, cx1 = 0;
  {
    const int64_t xe = int64_t(j.x) + j.w;
    int a = j.x, b = int(xe > 0x7FFFFFFF ? 0x7FFFFFFF : xe);
    if (a < tg.clip_left) a = tg.clip_left;
    if (a < 0) a = 0;
    if (b > tg.clip_right + 1) b = tg.clip_right + 1;
    if (b > tg.width) b = tg.width;
    cx0 = a;
    cx1 = b;
  }
  if (cx0 >= cx1) return;
  const int i0 = sw_rect_first_row(tg, j.y);
  // The rows below mark their columns on the first chunk, each row; at
  // once when one thread draws them all (the sprite rows mark their own).
  bool mark_each = true;
  if (!(s == 1 && sprite)) {
    const int64_t i1 = std::min({int64_t(j.h), int64_t(tg.clip_bottom) + 1 - j.y, int64_t(tg.height) - j.y});
    if (i1 > i0 && i1 - i0 < 512) mark_each = !sw_mark_rows_at_once(tg, j.y + i0, int(i1 - i0), cx0, cx1);
  }
  for (int c0 = cx0; c0 < cx1; c0 += kRowChunk) {
    const int c1 = cx1 - c0 > kRowChunk ? c0 + kRowChunk : cx1, n = c1 - c0;
    if (j.kind == SW_RECT_FLAT) {
      for (int i = 0; i < n; ++i) {
        pc[i] = j.pipe.colour;
        po[i] = 0xFFFF;
      }
    } else if (j.kind == SW_RECT_SCALED) {
      // trunc(k du / w) stepped as quotient and remainder of k |du| / w.
      const int du = j.u1 - j.u0;
      const int64_t adu = du < 0 ? -int64_t(du) : du, qstep = adu / j.w, rstep = adu % j.w;
      int64_t q = adu * (c0 - j.x) / j.w, r = adu * (c0 - j.x) % j.w;
      for (int i = 0; i < n; ++i) {
        us[i] = uint8_t(j.u0 + (du < 0 ? -q : q));
        q += qstep;
        r += rstep;
        if (r >= j.w) {
          r -= j.w;
          ++q;
        }
      }
    }
    if (s == 1 && sprite) {
      // Texels 1:1: looked up and written in one pass, the rows inside.
      const int64_t i1 = std::min({int64_t(j.h), int64_t(tg.clip_bottom) + 1 - j.y, int64_t(tg.height) - j.y});
      if (i1 > i0) {
        const SwSpriteRows rows{j.y + i0, int(i1 - i0), c0, n, j.u0 + j.du * (c0 - j.x), j.du, j.v0 + j.dv * i0,
                                j.dv, c0 == cx0};
        sprite(tg, rows, j.pipe);
      }
      continue;
    }
    int last_tv = -1;
    for (int i = i0; i < j.h; ++i) {
      const int yy = j.y + i;
      if (yy > tg.clip_bottom || yy >= tg.height) break;
      if (!sw_owns_row(tg, yy)) continue;
      uint16_t* row = tg.pixels + int64_t(yy) * tg.width;
      if (c0 == cx0 && mark_each) sw_mark_span(tg, yy, cx0, cx1);
      if (j.kind == SW_RECT_FLAT) {
        store(row + c0, row + tg.width, pc, po, n, j.pipe);
        continue;
      }
      const int tv = j.kind == SW_RECT_SCALED ? j.v0 + int(int64_t(i) * (j.v1 - j.v0) / j.h) : j.v0 + j.dv * (i / s);
      if (tv != last_tv) {
        last_tv = tv;
        SwTexRun run{tv, 0, 0, n, nullptr};
        if (j.kind == SW_RECT_SCALED) {
          run.us = us;
          k.texels[j.src](run, j.pipe, pc, po);
        } else {
          // Each texel once, then widened to the scale.
          const int k0 = c0 - j.x, t0 = k0 / s, t1 = (k0 + n - 1) / s;
          run.u0 = j.u0 + j.du * t0;
          run.du = j.du;
          run.count = t1 - t0 + 1;
          if (s == 1) {
            k.texels[j.src](run, j.pipe, pc, po);
          } else {
            k.texels[j.src](run, j.pipe, tc, to);
            for (int x = 0, kk = k0; x < n; ++x, ++kk) {
              pc[x] = tc[kk / s - t0];
              po[x] = to[kk / s - t0];
            }
          }
        }
      }
      store(row + c0, row + tg.width, pc, po, n, j.pipe);
    }
  }
}

namespace {

// Fills the texture and pipeline of a rectangle job for the current state.
void rect_plan(SwRectJob* j, SwFootprint* fp, uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int umin, int umax,
               int vmin, int vmax) {
  pipe_now(&j->pipe);
  j->blend = blend_now();
  j->filter = g_sw.filter != 0;
  j->kernels = g_sw_kernels;
  tex_setup(&j->pipe, &j->tex, fp, clut_x, clut_y, texpage);
  footprint_texels(fp, j->pipe, j->tex, umin, umax, vmin, vmax);
  j->tex.raw = g_sw.raw_texture;
  const uint32_t mod = uint32_t(g_sw.mod_r) | uint32_t(g_sw.mod_g) << 8 | uint32_t(g_sw.mod_b) << 16;
  const bool plain = g_sw.raw_texture || mod == 0x808080;
  const int depth = j->tex.depth;
  j->src = depth == 0 ? SW_SRC_T4 : depth == 1 ? SW_SRC_T8 : plain ? SW_SRC_T15 : SW_SRC_T15_MOD;
}

// The CLUT table of a rectangle job on one target.
void rect_finish(SwRectJob* j, bool live) {
  j->tex.live = live;
  j->pipe.clut = nullptr;
  if (j->tex.depth == 2 || live) return;
  const bool generic = j->filter != 0;
  const uint32_t mod = uint32_t(g_sw.mod_r) | uint32_t(g_sw.mod_g) << 8 | uint32_t(g_sw.mod_b) << 16;
  j->pipe.clut = clut_table(j->tex.clut_x, j->tex.clut_y, j->tex.depth,
                            generic || g_sw.raw_texture ? 0x808080 : mod);
}

// The texel range of a rectangle axis from a to b (exclusive end toward
// the direction of travel), 0..255 when it wraps.
void texel_range(int a, int b, int* lo, int* hi) {
  int l = a < b ? a : b, h = a < b ? b : a;
  if (l != h) --h;
  if (h - l >= 255 || (l & ~255) != (h & ~255)) {
    *lo = 0;
    *hi = 255;
  } else {
    *lo = l & 255;
    *hi = h & 255;
  }
}

// Runs a rectangle job on the VRAM target after the hazard checks, then on
// the shadow. `mirrors`: the wide surface gets the rectangle as VRAM does,
// shifted (not stretched, not filtered). True when the wide part is to
// draw the margins only (its centre follows VRAM).
bool rect_vram_and_shadow(SwRectJob& j, const SwFootprint* fp, int x, int y, int w, int h, bool mirrors) {
  int bx0, by0, bx1, by1;
  j.tg = target_vram();
  j.x = x;
  j.y = y;
  j.w = w;
  j.h = h;
  const bool in_vram =
      w > 0 && h > 0 &&
      vram_write_box(x, y, int(int64_t(x) + w - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : int64_t(x) + w - 1),
                     int(int64_t(y) + h - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : int64_t(y) + h - 1), &bx0, &by0, &bx1, &by1);
  const bool live = in_vram && fp && footprint_hit(*fp, bx0, by0, bx1, by1);
  bool margins = false;
  if (g_sw.wide_cur && g_sw.wide_follow_slots && w > 0 && h > 0) {
    const int64_t last = int64_t(y) + h - 1;
    margins = sw_wide_centre_plan(mirrors && !live && !j.filter && sw_wide_centre_mirrorable(), y,
                                  int(last > 0x7FFFFFFF ? 0x7FFFFFFF : last));
  }
  if (in_vram) {
    sw_vram_will_write(bx0, by0, bx1 + 7 > 1023 ? 1023 : bx1 + 7, by1);
    if (fp) rect_finish(&j, live);
    sw_rect_job(&j, SW_BAND_ALL);
  }
  if (margins) sw_wide_centre_end_draw();
  if (have_shadow()) {
    const int s = g_sw.scale;
    j.tg = target_shadow();
    j.x = s * x;
    j.y = s * y;
    j.w = s * w;
    j.h = s * h;
    if (fp) rect_finish(&j, false);
    // The rows it may draw: the bands that own none of them pass it by.
    const int64_t y1 = int64_t(j.y) + (j.h > 0 ? j.h : 0);
    shadow_run(sw_rect_job, j, j.y < 0 ? 0 : j.y, int(y1 > 0x7FFFFFFF ? 0x7FFFFFFF : y1));
    if (fp && sw_bands_active()) {
      footprint_submitted(*fp);
      clut_taken(j.pipe.clut);
    }
  }
  return margins;
}

// Runs a rectangle job on the current wide surface.
void rect_wide(SwRectJob& j, bool margins) {
  const int64_t last = int64_t(j.x) + j.w - 1;
  const int hx = int(last > 0x7FFFFFFF ? 0x7FFFFFFF : last);
  if (margins && !wide_reaches_margin(j.x, hx)) return;
  wide_run(sw_rect_job, j, margins, j.x, hx);
}

}  // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!g_sw.vram || w <= 0 || h <= 0) return;
  SwRectJob j{};
  j.kind = SW_RECT_FLAT;
  j.src = SW_SRC_FLAT;
  j.pipe = pipe_now();
  j.pipe.colour = colour;
  j.blend = blend_now();
  j.kernels = g_sw_kernels;
  // A rectangle over the whole 4:3 width covers the margins too.
  const int W = g_sw.wide_w - 2 * g_sw.wide_off, base = g_sw.wide_cur_base;
  const bool full_width = W > 0 && x <= base && x + w - base >= W;
  SwStretch st{false, 1.0, 0.0};
  if (g_sw.wide_cur && !full_width) st = wide_stretch();
  const bool margins = rect_vram_and_shadow(j, nullptr, x, y, w, h, !st.on);
  if (g_sw.wide_cur) {
    const int s = g_sw.scale;
    j.tg = target_wide();
    if (full_width) {
      j.x = 0;
      j.y = s * y;
      j.w = s * g_sw.wide_w;
      j.h = s * h;
    } else {
      const int d = wide_d();
      if (st.on) {
        const int l = stretch_x(st, x), r = stretch_x(st, x + w);
        j.x = s * (l + d);
        j.w = s * (r - l);
      } else {
        j.x = s * (x + d);
        j.w = s * w;
      }
      j.y = s * y;
      j.h = s * h;
    }
    rect_wide(j, margins);
    // An opaque one leaves its rows one colour on the wide surface, as a
    // clear does: where VRAM's centre holds it too, they follow VRAM.
    if (full_width && j.blend == SW_BLEND_NONE && !g_sw.mask_check && s == 1 && g_sw.view_pad_left <= g_sw.wide_off &&
        g_sw.view_pad_right <= g_sw.wide_off) {
      const int64_t last = int64_t(y) + h - 1;
      sw_wide_centre_cleared(g_sw.wide_cur_slot, y > g_sw.clip_y1 ? y : g_sw.clip_y1,
                             int(last < g_sw.clip_y2 ? last : g_sw.clip_y2), uint16_t(colour | j.pipe.mask_set));
    }
  }
}

namespace {

// The texel ranges a 1:1 rectangle reads (see texel_range).
inline void sprite_texel_ranges(int u, int v, int w, int h, int du, int dv, int* umin, int* umax, int* vmin,
                                int* vmax) {
  if (du < 0)  // reads u, u - 1, ..., u - w + 1
    texel_range(u + 1 - w, u + 1, umin, umax);
  else
    texel_range(u, u + w, umin, umax);
  if (dv < 0)
    texel_range(v - h + 1, v + 1, vmin, vmax);
  else
    texel_range(v, v + h, vmin, vmax);
}

// A 1:1 rectangle on VRAM alone (scale 1, no wide surface, no filtering),
// as most sprites are: its rows straight to the level's row kernel, with
// no job record. False, with nothing done, when the general path is
// needed: the level has no row kernel, or the rectangle draws over its own
// texels or CLUT. A 4-bit sprite of its own colour takes the neutral CLUT
// table (mostly the one the last draw took) and the kernel modulates its
// 16 entries.
bool sprite_fast(int x, int y, int w, int h, int u, int v, int du, int dv, uint16_t clut_x, uint16_t clut_y,
                 uint16_t texpage) {
  const uint32_t mod = uint32_t(g_sw.mod_r) | uint32_t(g_sw.mod_g) << 8 | uint32_t(g_sw.mod_b) << 16;
  const bool plain = g_sw.raw_texture || mod == 0x808080;
  const int depth = (texpage >> 7) & 3;
  const int src = depth == 0 ? SW_SRC_T4 : depth == 1 ? SW_SRC_T8 : plain ? SW_SRC_T15 : SW_SRC_T15_MOD;
  const auto kernel = g_sw_kernels->sprite_rows[src][blend_now()];
  if (!kernel) return false;
  const int64_t xl = int64_t(x) + w - 1, yl = int64_t(y) + h - 1;
  int bx0, by0, bx1, by1;
  if (!vram_write_box(x, y, int(xl > 0x7FFFFFFF ? 0x7FFFFFFF : xl), int(yl > 0x7FFFFFFF ? 0x7FFFFFFF : yl), &bx0,
                      &by0, &bx1, &by1))
    return true;
  SwPipe pipe;
  pipe_now(&pipe);
  SwTexRead tex;
  SwFootprint fp;
  tex_setup(&pipe, &tex, &fp, clut_x, clut_y, texpage);
  if (!page_clear(pipe, fp, tex.depth, texpage)) {
    int umin, umax, vmin, vmax;
    sprite_texel_ranges(u, v, w, h, du, dv, &umin, &umax, &vmin, &vmax);
    footprint_texels(&fp, pipe, tex, umin, umax, vmin, vmax);
    if (footprint_hit(fp, bx0, by0, bx1, by1)) return false;
  }
  sw_vram_will_write(bx0, by0, bx1 + 7 > 1023 ? 1023 : bx1 + 7, by1);
  if (tex.depth != 2) {
    pipe.clut_mod = src == SW_SRC_T4 && !plain;
    pipe.clut = clut_table(tex.clut_x, tex.clut_y, tex.depth, plain || pipe.clut_mod ? 0x808080 : mod);
  }
  const SwSpriteRows rows{by0, by1 - by0 + 1, bx0, bx1 - bx0 + 1, u + du * (bx0 - x), du, v + dv * (by0 - y), dv, 1};
  kernel(target_vram(), rows, pipe);
  return true;
}

}  // namespace

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage) {
  if (!g_sw.vram) return;
  // The console's flips: column k reads u + 1 - k, row i reads v - i.
  const int du = texpage & GR_TEXPAGE_FLIP_X ? -1 : 1, dv = texpage & GR_TEXPAGE_FLIP_Y ? -1 : 1;
  if (du < 0) ++u;
  const int u_end = u + du * w, v_end = v + dv * h;
  if (g_sw.filter) rect_uv_limits(u, u_end, v, v_end);
  if (h <= 0 || w <= 0) return;
  if (!g_sw.filter && !g_sw.wide_cur && !have_shadow() &&
      sprite_fast(x, y, w, h, u, v, du, dv, clut_x, clut_y, texpage))
    return;
  SwRectJob j{};
  SwFootprint fp;
  int umin, umax, vmin, vmax;
  sprite_texel_ranges(u, v, w, h, du, dv, &umin, &umax, &vmin, &vmax);
  rect_plan(&j, &fp, clut_x, clut_y, texpage, umin, umax, vmin, vmax);
  j.kind = SW_RECT_TEXTURED;
  j.u0 = u;
  j.v0 = v;
  j.du = du;
  j.dv = dv;
  SwStretch st{false, 1.0, 0.0};
  if (g_sw.wide_cur) st = wide_stretch();
  const bool margins = rect_vram_and_shadow(j, &fp, x, y, w, h, !st.on);
  if (g_sw.wide_cur) {
    const int s = g_sw.scale, d = wide_d();
    j.tg = target_wide();
    if (st.on) {
      const int l = stretch_x(st, x), r = stretch_x(st, x + w);
      if ((r - l) * s <= 0 || h * s <= 0) return;
      j.kind = SW_RECT_SCALED;
      j.x = s * (l + d);
      j.y = s * y;
      j.w = (r - l) * s;
      j.h = h * s;
      j.u0 = u;
      j.v0 = v;
      j.u1 = u_end;
      j.v1 = v_end;
    } else {
      j.x = s * (x + d);
      j.y = s * y;
      j.w = s * w;
      j.h = s * h;
    }
    rect_finish(&j, false);
    rect_wide(j, margins);
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
  if (!g_sw.vram || w < 1 || h < 1) return;
  if (g_sw.filter) rect_uv_limits(u0, u1, v0, v1);
  SwRectJob j{};
  SwFootprint fp;
  // u0 + trunc(j (u1 - u0) / w) stays between u0 and u1.
  rect_plan(&j, &fp, clut_x, clut_y, texpage, (u0 < u1 ? u0 : u1) & 255, (u0 < u1 ? u1 : u0) & 255,
            (v0 < v1 ? v0 : v1) & 255, (v0 < v1 ? v1 : v0) & 255);
  if (((u0 | u1) & ~255) || ((v0 | v1) & ~255)) {
    fp.tx0 = j.pipe.page_x;
    fp.tx1 = j.pipe.page_x + (j.tex.depth == 0 ? 63 : j.tex.depth == 1 ? 127 : 255);
    fp.ty0 = j.pipe.page_y;
    fp.ty1 = j.pipe.page_y + 255;
  }
  j.kind = SW_RECT_SCALED;
  j.u0 = u0;
  j.v0 = v0;
  j.u1 = u1;
  j.v1 = v1;
  SwStretch st{false, 1.0, 0.0};
  if (g_sw.wide_cur) st = wide_stretch();
  const bool margins = rect_vram_and_shadow(j, &fp, x, y, w, h, !st.on);
  if (g_sw.wide_cur) {
    const int s = g_sw.scale, d = wide_d();
    if (st.on) {
      const int l = stretch_x(st, x), r = stretch_x(st, x + w);
      x = l;
      w = r - l;
    }
    if (s * w < 1 || s * h < 1) return;
    j.tg = target_wide();
    j.x = s * (x + d);
    j.y = s * y;
    j.w = s * w;
    j.h = s * h;
    rect_finish(&j, false);
    rect_wide(j, margins);
  }
}

// Called by the wide-surface tile emitter: a 16 x 16 textured rectangle on
// a given target.
void sw_raster_tile(const SwDrawTarget& t, int x, int y, int u, int v, uint16_t clut_x,
                    uint16_t clut_y, uint16_t texpage) {
  SwRectJob j{};
  SwFootprint fp;
  rect_plan(&j, &fp, clut_x, clut_y, texpage, 0, 255, 0, 255);
  j.kind = SW_RECT_TEXTURED;
  j.tg = t;
  j.x = x;
  j.y = y;
  j.w = j.h = 16 * t.scale;
  j.u0 = u;
  j.v0 = v;
  j.du = j.dv = 1;
  rect_finish(&j, false);
  sw_rect_job(&j, SW_BAND_ALL);
}

// ---- Lines ----------------------------------------------------------------

namespace {

struct LineJob {
  SwDrawTarget tg;
  int32_t x0, y0, x1, y1;
  uint16_t c0, c1;
  int32_t shaded, blend;
  int32_t block, xoff;  // each point is a block x block square at (block x + xoff, block y)
  SwPipe pipe;
};

inline void put_plain(uint16_t* d, uint16_t f, int blend, const SwPipe& p) {
  if (blend || p.mask_check) {
    const uint16_t dv = *d;
    if (dv & p.mask_check) return;
    if (blend) f = sw_blend(dv, f, blend - SW_BLEND_M0);
  }
  *d = uint16_t(f | p.mask_set);
}

inline void plot(const SwDrawTarget& t, const LineJob& j, int x, int y, uint16_t colour) {
  if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
  if (x < t.clip_left || x > t.clip_right || y < t.clip_top || y > t.clip_bottom) return;
  if (!sw_owns_row(t, y)) return;
  put_plain(t.pixels + int64_t(y) * t.width + x, colour, j.blend, j.pipe);
  sw_mark_row(t, y);
}

void line_job(const void* job, const SwBand& band) {
  const LineJob& j = *static_cast<const LineJob*>(job);
  const SwDrawTarget t = sw_band_target(j.tg, band);
  const int adx = j.x1 > j.x0 ? j.x1 - j.x0 : j.x0 - j.x1, ady = j.y1 > j.y0 ? j.y1 - j.y0 : j.y0 - j.y1;
  const int sx = j.x0 < j.x1 ? 1 : -1, sy = j.y0 < j.y1 ? 1 : -1;
  int n = adx > ady ? adx : ady;
  if (n < 1) n = 1;
  const int r0 = j.c0 & 31, g0 = (j.c0 >> 5) & 31, b0 = (j.c0 >> 10) & 31;
  const int dr = (j.c1 & 31) - r0, dg = ((j.c1 >> 5) & 31) - g0, db = ((j.c1 >> 10) & 31) - b0;
  int err = adx - ady, x = j.x0, y = j.y0;
  for (int k = 0;; ++k) {
    const uint16_t c =
        j.shaded ? uint16_t((r0 + k * dr / n) | (g0 + k * dg / n) << 5 | (b0 + k * db / n) << 10) : j.c0;
    for (int by = 0; by < j.block; ++by)
      for (int bx = 0; bx < j.block; ++bx) plot(t, j, j.block * x + j.xoff + bx, j.block * y + by, c);
    if (x == j.x1 && y == j.y1) break;
    const int e2 = 2 * err;
    if (e2 >= -ady) {
      err -= ady;
      x += sx;
    }
    if (e2 <= adx) {
      err += adx;
      y += sy;
    }
  }
}

void raster_line(int x0, int y0, int x1, int y1, uint16_t c0, uint16_t c1, int shaded) {
  LineJob j{};
  j.x0 = x0;
  j.y0 = y0;
  j.x1 = x1;
  j.y1 = y1;
  j.c0 = c0;
  j.c1 = c1;
  j.shaded = shaded;
  j.blend = blend_now();
  j.pipe = pipe_now();
  int bx0, by0, bx1, by1;
  j.tg = target_vram();
  j.block = 1;
  j.xoff = 0;
  const int lx = x0 < x1 ? x0 : x1, hx = x0 < x1 ? x1 : x0, ly = y0 < y1 ? y0 : y1, hy = y0 < y1 ? y1 : y0;
  bool margins = false;
  if (g_sw.wide_cur && g_sw.wide_follow_slots) margins = sw_wide_centre_plan(sw_wide_centre_mirrorable(), ly, hy);
  if (vram_write_box(lx, ly, hx, hy, &bx0, &by0, &bx1, &by1)) {
    sw_vram_will_write(bx0, by0, bx1, by1);
    line_job(&j, SW_BAND_ALL);
  }
  if (margins) sw_wide_centre_end_draw();
  const int s = g_sw.scale;
  j.block = s;
  if (have_shadow()) {
    j.tg = target_shadow();
    shadow_run(line_job, j);
  }
  if (g_sw.wide_cur) {
    j.tg = target_wide();
    j.xoff = s * wide_d();
    if (!margins || wide_reaches_margin(lx + j.xoff, hx + j.xoff)) wide_run(line_job, j, margins, lx + j.xoff, hx + j.xoff);
  }
}

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  if (!g_sw.vram) return;
  raster_line(x0, y0, x1, y1, colour, colour, 0);
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (!g_sw.vram) return;
  raster_line(x0, y0, x1, y1, c0, c1, 1);
}

// Everything cached from VRAM goes when VRAM is rebound or replaced.
void sw_raster_vram_changed() { clut_drop_all(); }
