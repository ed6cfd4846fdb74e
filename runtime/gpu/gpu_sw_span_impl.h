// The span kernels, written once for the three SIMD levels. Included by
// gpu_sw_span_scalar.cpp (SW_ISA 0), gpu_sw_span_sse41.cpp (1) and
// gpu_sw_span_avx2*.cpp (2) inside an anonymous namespace, after each has
// chosen its instruction set, so every function here gets that file's
// target and internal linkage (no copy compiled for one level can be
// picked by the linker for another).
//
// SW_ISA 0 is plain C++, one pixel at a time. Levels 1 and 2 work 8 pixels
// per step: the pixel pipeline (modulation, the four blend modes, the mask
// test and set, transparent texels as a masked store) runs in 16-bit lanes
// of an SSE register; level 2 also interpolates and gathers texels and CLUT
// entries in AVX2 registers, level 1 fetches them one lane at a time. A
// step that runs past the span's end works on a copy of the pixels and
// writes back only the span's own.
//
// Lane order in AVX2: a 64-bit attribute lives in two registers holding
// pixels {0, 1, 4, 5} and {2, 3, 6, 7}, so one shuffle of their high
// halves gives the eight whole parts in pixel order.
#ifndef SW_ISA
#error "define SW_ISA before including gpu_sw_span_impl.h"
#endif

// The helpers below are a few instructions each and run per pixel or per
// span: always inlined, so that no step calls out with its vectors in
// memory.
#ifndef SW_INLINE
#define SW_INLINE __attribute__((always_inline)) inline
#define SW_INLINE_LAMBDA __attribute__((always_inline))
#endif

// A level's kernels may be compiled in several files, side by side: each
// file names the sources whose triangle and sprite kernels it builds
// (SW_PART_SOURCES, a bit per source) and whether it builds the rest of the
// table (SW_PART_REST); the entries it leaves out stay null, and
// sw_kernels_join puts the files' tables together.
#ifndef SW_PART_SOURCES
#define SW_PART_SOURCES ((1 << SW_SRC_COUNT) - 1)
#define SW_PART_REST 1
#endif
constexpr bool part_has(int src) { return ((SW_PART_SOURCES) >> src) & 1; }

// ---- The order plane ------------------------------------------------------

// Tables built with SW_ORDER honour the order plane (gpu_sw_order.cpp
// swaps them in while it draws its queue); the others never look at it.
#ifndef SW_ORDER
#define SW_ORDER 0
#endif
#if SW_ISA >= 3
SW_INLINE bool order_on() { return SW_ORDER && g_sw_order.bias != 0; }
SW_INLINE uint16_t* order_at(const uint16_t* d) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<intptr_t>(d) + g_sw_order.bias);
}
// The lanes of m at d that no newer draw has written (a draw may write a
// pixel twice: a quad's triangles share their diagonal's pixels).
SW_INLINE __mmask16 order_keep(const uint16_t* d, __mmask16 m) {
  return _mm256_mask_cmple_epu16_mask(m, _mm256_maskz_loadu_epi16(m, order_at(d)),
                                      _mm256_set1_epi16(short(g_sw_order.me)));
}
// The lanes of m at d, written by this draw.
SW_INLINE void order_mark(const uint16_t* d, __mmask16 m) {
  _mm256_mask_storeu_epi16(order_at(d), m, _mm256_set1_epi16(short(g_sw_order.me)));
}
#endif

// ---- One pixel -------------------------------------------------------------

// An untextured colour is written as given (bit 15 too) unless blended.
template <int BLEND, bool TEX>
SW_INLINE void put1(uint16_t* d, uint16_t src, const SwPipe& p) {
  const uint16_t dv = *d;
  if (dv & p.mask_check) return;
  if (!sw_order_claim(d)) return;
  uint16_t f = TEX ? uint16_t(src & 0x7FFF) : src;
  if constexpr (BLEND != SW_BLEND_NONE) {
    if (!TEX || (src & 0x8000)) f = sw_blend(dv, f, BLEND - SW_BLEND_M0);
  }
  *d = uint16_t(f | (TEX ? (src & 0x8000) : 0) | p.mask_set);
}

SW_INLINE uint16_t texel1_raw(const SwPipe& p, int depth, int u, int v) {
  u = int((uint32_t(u) & p.u_and) | p.u_or);
  v = int((uint32_t(v) & p.v_and) | p.v_or);
  const uint16_t* row = p.vram + ((p.page_y + v) & 511) * 1024;
  if (depth == 0) return uint16_t((row[(p.page_x + (u >> 2)) & 1023] >> (4 * (u & 3))) & 0xF);
  if (depth == 1) return uint16_t((row[(p.page_x + (u >> 1)) & 1023] >> (8 * (u & 1))) & 0xFF);
  return row[(p.page_x + u) & 1023];
}

// The pixel source of texel (u, v) for a textured SRC: colour in the low
// half, 0xFFFF in the high half when opaque.
template <int SRC>
SW_INLINE uint32_t texel1(const SwPipe& p, int u, int v) {
  constexpr int depth = SRC == SW_SRC_T4 || SRC == SW_SRC_T4_SHADED ? 0
                        : SRC == SW_SRC_T8 || SRC == SW_SRC_T8_SHADED ? 1
                                                                      : 2;
  const uint16_t t = texel1_raw(p, depth, u, v);
  if constexpr (depth < 2) return p.clut->e[t];
  uint32_t e = t ? (0xFFFF0000u | t) : 0u;
  if constexpr (SRC == SW_SRC_T15_MOD) {
    if (t) e = 0xFFFF0000u | (t & 0x8000u) | sw_modulate(t, p.mod_r, p.mod_g, p.mod_b);
  }
  return e;
}

#if SW_ISA >= 1
// ---- Eight pixels in 16-bit lanes ------------------------------------------

SW_INLINE __m128i k16(int v) { return _mm_set1_epi16(short(v)); }

template <int BLEND>
SW_INLINE __m128i blend8(__m128i b, __m128i f) {
  if constexpr (BLEND == SW_BLEND_M0) {
    // (b + f) >> 1 per channel: the common bits plus half the differing
    // ones, with each channel's lowest differing bit dropped first.
    return _mm_add_epi16(_mm_and_si128(b, f), _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(b, f), k16(0x7BDE)), 1));
  } else if constexpr (BLEND == SW_BLEND_M0 + 2) {
    // Channels in place: an unsigned saturating subtract stops at 0.
    const __m128i r = _mm_subs_epu16(_mm_and_si128(b, k16(0x001F)), _mm_and_si128(f, k16(0x001F)));
    const __m128i g = _mm_subs_epu16(_mm_and_si128(b, k16(0x03E0)), _mm_and_si128(f, k16(0x03E0)));
    const __m128i bl = _mm_subs_epu16(_mm_and_si128(b, k16(0x7C00)), _mm_and_si128(f, k16(0x7C00)));
    return _mm_or_si128(_mm_or_si128(r, g), bl);
  } else {
    // Modes 1 and 3 (a quarter of the source): channels in place, summed
    // and held to their full value.
    if constexpr (BLEND == SW_BLEND_M0 + 3) f = _mm_and_si128(_mm_srli_epi16(f, 2), k16(0x1CE7));
    const __m128i r = _mm_min_epu16(_mm_add_epi16(_mm_and_si128(b, k16(0x001F)), _mm_and_si128(f, k16(0x001F))),
                                    k16(0x001F));
    const __m128i g = _mm_min_epu16(_mm_add_epi16(_mm_and_si128(b, k16(0x03E0)), _mm_and_si128(f, k16(0x03E0))),
                                    k16(0x03E0));
    const __m128i bl = _mm_min_epu16(_mm_add_epi16(_mm_and_si128(b, k16(0x7C00)), _mm_and_si128(f, k16(0x7C00))),
                                     k16(0x7C00));
    return _mm_or_si128(_mm_or_si128(r, g), bl);
  }
}

// The mask bits of a draw in 16-bit lanes, made once per draw: a pixel
// store could alias the pipe, so steps given the pipe itself read and
// broadcast them again every time.
struct PipeMasks {
  __m128i set, check;
};
SW_INLINE PipeMasks pipe_masks(const SwPipe& p) { return {k16(p.mask_set), k16(p.mask_check)}; }
SW_INLINE __m128i mask_set8(const SwPipe& p) { return k16(p.mask_set); }
SW_INLINE __m128i mask_check8(const SwPipe& p) { return k16(p.mask_check); }
SW_INLINE __m128i mask_set8(const PipeMasks& m) { return m.set; }
SW_INLINE __m128i mask_check8(const PipeMasks& m) { return m.check; }

// The eight pixels the pipeline writes over dst: src holds colours (bit 15
// from the texel), opq 0xFFFF where a pixel is drawn at all; p the pipe or
// its PipeMasks. CHECK false: the caller knows p.mask_check is 0.
template <int BLEND, bool TEX, bool CHECK = true, class P>
SW_INLINE __m128i pipe8(__m128i dst, __m128i src, __m128i opq, const P& p) {
  // Unblended, a texel's bit 15 is its own and an untextured colour is
  // written as given: the source is the pixel.
  __m128i out = src;
  if constexpr (BLEND != SW_BLEND_NONE) {
    // Only the halving mode carries bit 15 of its inputs over (as the AND
    // of both); the others take each channel apart.
    const __m128i b = BLEND == SW_BLEND_M0 ? _mm_and_si128(dst, k16(0x7FFF)) : dst;
    const __m128i bl = blend8<BLEND>(b, src);
    if constexpr (TEX)  // textured: blended where bit 15 is set, which stays
      out = _mm_blendv_epi8(src, _mm_or_si128(bl, k16(0x8000)), _mm_srai_epi16(src, 15));
    else
      out = bl;
  }
  out = _mm_or_si128(out, mask_set8(p));
  if constexpr (!CHECK) return _mm_blendv_epi8(dst, out, opq);
  // dst & mask_check is 0 or -32768 (locked), opq -1 (drawn) or 0: drawn
  // and not locked is 0 > -1, the one pair the compare holds for.
  return _mm_blendv_epi8(dst, out, _mm_cmpgt_epi16(_mm_and_si128(dst, mask_check8(p)), opq));
}

// Runs the pipeline over min(n, 8) >= 1 pixels at d. A short step still
// reads and writes eight pixels, keeping the ones past n as they are, when
// they lie before `end` (the end of the row: no other thread draws there);
// at the very end of a row it works on a copy.
alignas(16) constexpr uint16_t kLaneMask[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                0,      0,      0,      0,      0,      0,      0,      0};
template <int BLEND, bool TEX, bool CHECK = true, class P>
SW_INLINE void store8(uint16_t* d, int n, const uint16_t* end, __m128i src, __m128i opq, const P& p) {
  // The lanes past n masked off every step: short steps are as common as
  // whole ones, so a test would be a coin toss.
  // (n saturated to 16 bits: lane k is live while k < n.)
  const __m128i nv = _mm_packs_epi32(_mm_set1_epi32(n), _mm_set1_epi32(n));
  opq = _mm_and_si128(opq, _mm_cmpgt_epi16(nv, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
#if SW_ISA >= 3
  // Drawn lanes: opq's, less those a newer draw wrote (order plane) and
  // those the mask bit locks.
  auto ordered = [&](__m128i dst) SW_INLINE_LAMBDA {
    if (!order_on()) return;
    __mmask16 m = order_keep(d, __mmask16(_mm_movepi16_mask(opq)));
    opq = _mm_movm_epi16(__mmask8(m));
    if constexpr (CHECK) m &= ~__mmask16(_mm_test_epi16_mask(dst, mask_check8(p)));
    order_mark(d, m);
  };
#else
  auto ordered = [](__m128i) {};
#endif
  if (n >= 8 || end - d >= 8) {
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    ordered(dst);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), pipe8<BLEND, TEX, CHECK>(dst, src, opq, p));
    return;
  }
  alignas(16) uint16_t tmp[8] = {};
  for (int i = 0; i < n; ++i) tmp[i] = d[i];
  const __m128i dst = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
  ordered(dst);
  _mm_store_si128(reinterpret_cast<__m128i*>(tmp), pipe8<BLEND, TEX, CHECK>(dst, src, opq, p));
  for (int i = 0; i < n; ++i) d[i] = tmp[i];
}

// store8 for two spans of 1-4 pixels each, lanes 0-3 going to da (na
// pixels) and lanes 4-7 to db (nb pixels): one pass of the pipeline for
// both. Each span reads and writes its four pixels when they lie before its
// row's end, else the pair works on a copy.
template <int BLEND, bool TEX, class P>
SW_INLINE void store4x2(uint16_t* da, int na, const uint16_t* ea, uint16_t* db, int nb, const uint16_t* eb,
                        __m128i src, __m128i opq, const P& p) {
  opq = _mm_and_si128(opq, _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLaneMask + 8 - na)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLaneMask + 8 - nb))));
#if SW_ISA >= 3
  // As store8's: each span's four lanes against its own pixels.
  auto ordered = [&](__m128i dst) SW_INLINE_LAMBDA {
    if (!order_on()) return;
    const unsigned o = _mm_movepi16_mask(opq);
    const __mmask16 ka = order_keep(da, __mmask16(o & 0xF)), kb = order_keep(db, __mmask16(o >> 4));
    opq = _mm_movm_epi16(__mmask8(ka | kb << 4));
    const unsigned locked = _mm_test_epi16_mask(dst, mask_check8(p));
    order_mark(da, __mmask16(ka & ~locked));
    order_mark(db, __mmask16(kb & ~(locked >> 4)));
  };
#else
  auto ordered = [](__m128i) {};
#endif
  if (ea - da >= 4 && eb - db >= 4) {
    const __m128i dst = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(da)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(db)));
    ordered(dst);
    const __m128i out = pipe8<BLEND, TEX>(dst, src, opq, p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(da), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(db), _mm_unpackhi_epi64(out, out));
    return;
  }
  alignas(16) uint16_t tmp[8] = {};
  for (int i = 0; i < na; ++i) tmp[i] = da[i];
  for (int i = 0; i < nb; ++i) tmp[4 + i] = db[i];
  const __m128i dst = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
  ordered(dst);
  _mm_store_si128(reinterpret_cast<__m128i*>(tmp), pipe8<BLEND, TEX>(dst, src, opq, p));
  for (int i = 0; i < na; ++i) da[i] = tmp[i];
  for (int i = 0; i < nb; ++i) db[i] = tmp[4 + i];
}

// Each 5-bit channel of t times the 8-bit colour, over 128, held at 31;
// c31, at9 and top hold 31, 31 << 9 and 0x8000 in every lane. The channel
// c moved to bits 9-13 makes the high half of the product (c 512) colour /
// 2^16 = c colour / 128 truncated.
SW_INLINE __m128i modulate8(__m128i t, __m128i r, __m128i g, __m128i b, __m128i c31, __m128i at9, __m128i top) {
  const __m128i rr = _mm_min_epu16(_mm_mulhi_epu16(_mm_and_si128(_mm_slli_epi16(t, 9), at9), r), c31);
  const __m128i gg = _mm_min_epu16(_mm_mulhi_epu16(_mm_and_si128(_mm_slli_epi16(t, 4), at9), g), c31);
  const __m128i bb = _mm_min_epu16(_mm_mulhi_epu16(_mm_and_si128(_mm_srli_epi16(t, 1), at9), b), c31);
  return _mm_or_si128(_mm_or_si128(rr, _mm_slli_epi16(gg, 5)),
                      _mm_or_si128(_mm_slli_epi16(bb, 10), _mm_and_si128(t, top)));
}
SW_INLINE __m128i modulate8(__m128i t, __m128i r, __m128i g, __m128i b) {
  return modulate8(t, r, g, b, k16(31), k16(31 << 9), k16(0x8000));
}
#endif

// The VRAM row holding texel row v of the texture page (texture window on v
// applied).
SW_INLINE const uint16_t* texel_row(const SwPipe& p, int v) {
  return p.vram + ((p.page_y + int((uint32_t(v) & p.v_and) | p.v_or)) & 511) * 1024;
}

#if SW_ISA >= 2
// ---- AVX2 lanes -------------------------------------------------------------

SW_INLINE __m256i k32(int v) { return _mm256_set1_epi32(v); }

// 32-bit lane I of each 128-bit half, in all four lanes of that half.
template <int I>
SW_INLINE __m256i each_half(__m256i x) {
  return _mm256_shuffle_epi32(x, I * 0x55);
}

// An attribute in 64-bit fixed point over 8 pixels (see the file comment).
struct Lanes64 {
  __m256i a, b, step8;
};
SW_INLINE Lanes64 lanes64(int64_t v, int64_t s) {
  // Unsigned: lanes past the span may wrap, and are never used.
  const uint64_t uv = uint64_t(v), us = uint64_t(s);
  Lanes64 l;
  l.a = _mm256_set_epi64x(int64_t(uv + 5 * us), int64_t(uv + 4 * us), int64_t(uv + us), int64_t(uv));
  l.b = _mm256_add_epi64(l.a, _mm256_set1_epi64x(int64_t(2 * us)));
  l.step8 = _mm256_set1_epi64x(int64_t(8 * us));
  return l;
}
// The whole parts of the 8 pixels (below 2^11), then a step of 8 pixels.
SW_INLINE __m256i whole8(Lanes64& l) {
  const __m256i hi =
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(l.a), _mm256_castsi256_ps(l.b), 0xDD));
  l.a = _mm256_add_epi64(l.a, l.step8);
  l.b = _mm256_add_epi64(l.b, l.step8);
  return _mm256_srli_epi32(hi, SW_FIX - 32);
}

// Low halves and high halves of eight 32-bit lanes, each in pixel order.
SW_INLINE void split16(__m256i e, __m128i* lo, __m128i* hi) {
  const __m256i ctrl = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13,
                                        2, 3, 6, 7, 10, 11, 14, 15);
  const __m256i s = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(e, ctrl), 0xD8);
  *lo = _mm256_castsi256_si128(s);
  *hi = _mm256_extracti128_si256(s, 1);
}

// g_sw_lanes' constants.
SW_INLINE __m256i lanes_k(const int32_t (&k)[8]) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(k)); }

// The texture's lanes. Texels are gathered straight from the bytes of the
// texture page: texel rows lie 2048 bytes apart from the page's first row
// (a page starts at row 0 or 256, so its 256 rows never wrap at 512), and a
// row's bytes wrap at 2048 (VRAM's 1024 columns). Each gather reads four
// bytes; so that none lies outside VRAM, pages in the upper half read the
// four bytes ending with the texel (tex is 3 bytes before the page, tex16
// 2 bytes for 15-bit texels), those in the lower half the four starting
// with it, and pick8 / pick16 / sh0 take the texel's byte(s) from where
// they land.
struct TexV {
  __m256i u_and, u_or, v_and, v_or;
  __m256i px, px2;           // page_x in 16-bit columns, in bytes
  __m256i pick8, pick16;     // byte shuffles: the texel's byte, its two bytes
  __m256i sh0;               // 0 or 24: the bit where the texel's byte lands
  __m256i clut0, clut1;      // entries 0-7 and 8-15
  const int* tex;
  const int* tex16;
  const int* clut;
};
SW_INLINE TexV texv(const SwPipe& p) {
  const int* clut = p.clut ? reinterpret_cast<const int*>(p.clut->e) : nullptr;
  const bool hi = p.page_y >= 256;
  const char* page = p.vram ? reinterpret_cast<const char*>(p.vram) + int64_t(p.page_y) * 2048 : nullptr;
  // Byte shuffles over each 32-bit lane i of a 128-bit half (bytes 4i ..
  // 4i + 3): the texel's byte(s) to the bottom, the rest 0 (0x80).
  const __m256i at8 = _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12);
  const __m256i at16 = _mm256_setr_epi32(0x0000, 0x0404, 0x0808, 0x0C0C, 0x0000, 0x0404, 0x0808, 0x0C0C);
  const __m256i pick8 = _mm256_add_epi32(at8, k32(int(hi ? 0x80808003u : 0x80808000u)));
  const __m256i pick16 = _mm256_add_epi32(at16, k32(int(hi ? 0x80800302u : 0x80800100u)));
  return {k32(int(p.u_and)),
          k32(int(p.u_or)),
          k32(int(p.v_and)),
          k32(int(p.v_or)),
          k32(p.page_x),
          k32(2 * p.page_x),
          pick8,
          pick16,
          k32(hi ? 24 : 0),
          clut ? _mm256_load_si256(reinterpret_cast<const __m256i*>(clut)) : _mm256_setzero_si256(),
          clut ? _mm256_load_si256(reinterpret_cast<const __m256i*>(clut + 8)) : _mm256_setzero_si256(),
          reinterpret_cast<const int*>(page ? page - (hi ? 3 : 0) : nullptr),
          reinterpret_cast<const int*>(page ? page - (hi ? 2 : 0) : nullptr),
          clut};
}

// Tables built with SW_LANE_LOADS read the lanes of a gather by one load
// each: where a gather takes longer than a load per lane (processors whose
// microcode serialises gathers, some 27 cycles each whatever the lanes).
#ifndef SW_LANE_LOADS
#define SW_LANE_LOADS 0
#endif

// Four 32-bit words at base + SCALE idx, a load each.
template <int SCALE>
SW_INLINE __m128i loads4(const int* base, __m128i idx) {
  const char* b = reinterpret_cast<const char*>(base);
  auto at = [&](uint32_t i) SW_INLINE_LAMBDA {
    int w;
    std::memcpy(&w, b + int64_t(int32_t(i)) * SCALE, 4);
    return w;
  };
  const uint64_t lo = uint64_t(_mm_cvtsi128_si64(idx)), hi = uint64_t(_mm_extract_epi64(idx, 1));
  __m128i r = _mm_cvtsi32_si128(at(uint32_t(lo)));
  r = _mm_insert_epi32(r, at(uint32_t(lo >> 32)), 1);
  r = _mm_insert_epi32(r, at(uint32_t(hi)), 2);
  return _mm_insert_epi32(r, at(uint32_t(hi >> 32)), 3);
}

// Eight 32-bit words at base + SCALE idx, or only the first four (FOUR: a
// gather costs a load per lane, and most spans of small triangles are four
// pixels or fewer); the other lanes are then 0.
template <bool FOUR, int SCALE = 4>
SW_INLINE __m256i gather8(const int* base, __m256i idx) {
  if constexpr (SW_LANE_LOADS) {
    const __m128i lo = loads4<SCALE>(base, _mm256_castsi256_si128(idx));
    if constexpr (FOUR) return _mm256_zextsi128_si256(lo);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), loads4<SCALE>(base, _mm256_extracti128_si256(idx, 1)),
                                   1);
  } else if constexpr (FOUR) {
    return _mm256_zextsi128_si256(_mm_i32gather_epi32(base, _mm256_castsi256_si128(idx), SCALE));
  } else
    return _mm256_i32gather_epi32(base, idx, SCALE);
}

// Raw texels (4-bit and 8-bit indices, 15-bit colours) at eight (u, v),
// gathered from the page's bytes (TexV).
template <int DEPTH, bool FOUR = false>
SW_INLINE __m256i fetch8(__m256i u, __m256i v, const TexV& t) {
  u = _mm256_or_si256(_mm256_and_si256(u, t.u_and), t.u_or);
  v = _mm256_or_si256(_mm256_and_si256(v, t.v_and), t.v_or);
  if constexpr (DEPTH == 0) {
    // Two texels a byte, the first in its low nibble.
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(u, 1), t.px2), lanes_k(g_sw_lanes.k2047));
    const __m256i w = gather8<FOUR, 1>(t.tex, _mm256_or_si256(_mm256_slli_epi32(v, 11), col));
    const __m256i sh = _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(u, lanes_k(g_sw_lanes.k1)), 2), t.sh0);
    return _mm256_and_si256(_mm256_srlv_epi32(w, sh), lanes_k(g_sw_lanes.k15));
  } else if constexpr (DEPTH == 1) {
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(u, t.px2), lanes_k(g_sw_lanes.k2047));
    return _mm256_shuffle_epi8(
        gather8<FOUR, 1>(t.tex, _mm256_or_si256(_mm256_slli_epi32(v, 11), col)), t.pick8);
  } else {
    // Halfword index, read at twice it.
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(u, t.px), lanes_k(g_sw_lanes.k1023));
    return _mm256_shuffle_epi8(
        gather8<FOUR, 2>(t.tex16, _mm256_or_si256(_mm256_slli_epi32(v, 10), col)), t.pick16);
  }
}

// Colour and opacity of eight texels of a textured SRC (before modulation
// by interpolated colours).
template <int SRC>
constexpr int src_depth() {
  return SRC == SW_SRC_T4 || SRC == SW_SRC_T4_SHADED ? 0 : SRC == SW_SRC_T8 || SRC == SW_SRC_T8_SHADED ? 1 : 2;
}

// Colour and opacity of eight raw texels x (indices or 15-bit colours).
template <int SRC, bool FOUR = false>
SW_INLINE void lookup8(__m256i x, const TexV& t, const SwPipe& p, __m128i* col, __m128i* opq) {
  constexpr int depth = src_depth<SRC>();
  if constexpr (depth == 0) {
    // Sixteen entries: two in-register lookups of eight, picked by bit 3.
    const __m256i lo = _mm256_permutevar8x32_epi32(t.clut0, x), hi = _mm256_permutevar8x32_epi32(t.clut1, x);
    const __m256 e = _mm256_blendv_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi),
                                      _mm256_castsi256_ps(_mm256_slli_epi32(x, 28)));
    split16(_mm256_castps_si256(e), col, opq);
  } else if constexpr (depth == 1) {
    split16(gather8<FOUR>(t.clut, x), col, opq);
  } else {
    __m128i hi;
    split16(x, col, &hi);
    *opq = _mm_xor_si128(_mm_cmpeq_epi16(*col, _mm_setzero_si128()), k16(-1));
    if constexpr (SRC == SW_SRC_T15_MOD) *col = modulate8(*col, k16(p.mod_r), k16(p.mod_g), k16(p.mod_b));
  }
}

template <int SRC, bool FOUR = false>
SW_INLINE void source8(__m256i u, __m256i v, const TexV& t, const SwPipe& p, __m128i* col, __m128i* opq) {
  lookup8<SRC, FOUR>(fetch8<src_depth<SRC>(), FOUR>(u, v, t), t, p, col, opq);
}

// The shaded sources' texels modulated by the interpolated colours r, g, b
// (whole parts in 32-bit lanes) as modulate8 has them, done in the 32-bit
// lanes the texels come in: one split into colour and opacity at the end
// instead of one for the texels and two for the colours. Each channel
// stays in place: c 2^k times the colour over 128 is (c colour / 128)
// 2^k but for the bits below 2^k, cut after the cap.
template <int SRC, bool FOUR = false>
SW_INLINE void shaded8(__m256i u, __m256i v, __m256i r, __m256i g, __m256i b, const TexV& t, __m128i* col,
                       __m128i* opq) {
  constexpr int depth = src_depth<SRC>();
  const __m256i x = fetch8<depth, FOUR>(u, v, t);
  __m256i e;  // colour in the low half, 0xFFFF in the high half when opaque
  if constexpr (depth == 0) {
    const __m256i lo = _mm256_permutevar8x32_epi32(t.clut0, x), hi = _mm256_permutevar8x32_epi32(t.clut1, x);
    e = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi),
                                             _mm256_castsi256_ps(_mm256_slli_epi32(x, 28))));
  } else if constexpr (depth == 1) {
    e = gather8<FOUR>(t.clut, x);
  } else {
    e = _mm256_or_si256(x, _mm256_andnot_si256(_mm256_cmpeq_epi32(x, _mm256_setzero_si256()),
                                               lanes_k(g_sw_lanes.kffff0000)));
  }
  // The channel's bits and c (a whole part, below 2^11) lie in the low
  // half of each lane, below 2^15: a 16-bit multiply-add gives their
  // product, one instruction where a 32-bit multiply is two on some
  // processors.
  auto channel = [&](__m256i c, const int32_t(&bits)[8], const int32_t(&cap)[8]) SW_INLINE_LAMBDA {
    return _mm256_min_epu32(_mm256_srli_epi32(_mm256_madd_epi16(_mm256_and_si256(e, lanes_k(bits)), c), 7),
                            lanes_k(cap));
  };
  const __m256i rr = channel(r, g_sw_lanes.k31, g_sw_lanes.k31);
  const __m256i gg = _mm256_and_si256(channel(g, g_sw_lanes.k3e0, g_sw_lanes.k3ff), lanes_k(g_sw_lanes.k3e0));
  const __m256i bb = _mm256_and_si256(channel(b, g_sw_lanes.k7c00, g_sw_lanes.k7fff), lanes_k(g_sw_lanes.k7c00));
  const __m256i top = _mm256_and_si256(e, lanes_k(g_sw_lanes.kffff8000));
  split16(_mm256_or_si256(_mm256_or_si256(rr, gg), _mm256_or_si256(bb, top)), col, opq);
}

// The raw texels u .. u + 7 of VRAM row `row` read straight, when they lie
// in order in one run of VRAM words: no texture window on u, no wrap at the
// page's 256 texels or at VRAM's 1024 columns, and the words read inside
// the row. False otherwise (the caller gathers).
template <int DEPTH>
SW_INLINE bool run8(const SwPipe& p, int u, const uint16_t* row, __m256i* x) {
  if (p.u_and != 0xFF || p.u_or != 0 || u + 7 > 255) return false;
  constexpr int shift = DEPTH == 0 ? 2 : DEPTH == 1 ? 1 : 0;
  const int col = p.page_x + (u >> shift);
  if constexpr (DEPTH == 0) {
    if (col + 3 > 1023) return false;
    uint64_t w;
    std::memcpy(&w, row + col, 8);
    const uint32_t bits = uint32_t(w >> (4 * (u & 3)));
    *x = _mm256_and_si256(_mm256_srlv_epi32(k32(int(bits)), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)), k32(15));
  } else if constexpr (DEPTH == 1) {
    if (col + 4 > 1023) return false;
    uint64_t w;
    std::memcpy(&w, row + col, 8);
    if (u & 1) w = w >> 8 | uint64_t(row[col + 4]) << 56;
    *x = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(w)));
  } else {
    if (col + 7 > 1023) return false;
    *x = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + col)));
  }
  return true;
}

// Eight texels of a rectangle row at u .. (lanes u8, row v8): read straight
// from VRAM row `row` when they lie in order there (`forward`: the row is
// read left to right), gathered otherwise.
template <int SRC>
SW_INLINE void rect_source8(bool forward, int u, const uint16_t* row, __m256i u8, __m256i v8, const TexV& t,
                            const SwPipe& p, __m128i* c, __m128i* o) {
  __m256i x;
  if (forward && run8<src_depth<SRC>()>(p, u & 255, row, &x))
    lookup8<SRC>(x, t, p, c, o);
  else
    source8<SRC>(u8, v8, t, p, c, o);
}
#endif

#if SW_ISA < 2
// Levels below AVX2 keep no texture lanes.
struct TexV {};
SW_INLINE TexV texv(const SwPipe&) { return {}; }
#endif
#if SW_ISA == 0
// Nor the pipe's masks in lanes (put1 reads the pipe).
struct PipeMasks {};
SW_INLINE PipeMasks pipe_masks(const SwPipe&) { return {}; }
#endif

// ---- Spans of triangles ------------------------------------------------------

// n pixels of one colour.
template <int BLEND>
SW_INLINE void span_flat(uint16_t* d, int n, const uint16_t* end, const SwPipe& p) {
#if SW_ISA >= 1
  if (BLEND == SW_BLEND_NONE && !p.mask_check) {
    // Every pixel takes the colour: whole steps are stored as they are.
    const __m128i v = k16(p.colour | p.mask_set);
    for (; n >= 8; n -= 8, d += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    for (int i = 0; i < n; ++i) d[i] = uint16_t(p.colour | p.mask_set);
    return;
  }
  const __m128i src = k16(p.colour), opq = k16(-1);
  for (; n > 0; n -= 8, d += 8) store8<BLEND, false>(d, n, end, src, opq, p);
#else
  (void)end;
  if (BLEND == SW_BLEND_NONE && !p.mask_check) {
    const uint16_t v = uint16_t(p.colour | p.mask_set);
    for (int i = 0; i < n; ++i) d[i] = v;
    return;
  }
  for (int i = 0; i < n; ++i) put1<BLEND, false>(d + i, p.colour, p);
#endif
}

// Gouraud colours: c = L + trunc((R - L) j / W) per channel, stepped as
// the whole part of j * ceil(|R - L| 2^SW_GSPAN / W) (exact for W below
// SW_MAX_W); L and R are 5-bit.
template <int BLEND>
SW_INLINE void span_gouraud(uint16_t* d, int n, const uint16_t* end, int j0, uint64_t m, const int* L, const int* R,
                  const SwPipe& p) {
  uint32_t cs[3], p0[3];
  int neg[3];
  for (int i = 0; i < 3; ++i) {
    const int dd = R[i] - L[i];
    neg[i] = dd < 0;
    cs[i] = uint32_t(sw_div_up(int64_t(neg[i] ? -dd : dd) << SW_GSPAN, m));
    p0[i] = uint32_t(j0) * cs[i];
  }
#if SW_ISA >= 1
  const __m128i opq = k16(-1);
#if SW_ISA >= 2
  __m256i acc[3], step[3], lv[3], sg[3];
  const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < 3; ++i) {
    acc[i] = _mm256_add_epi32(_mm256_set1_epi32(int(p0[i])), _mm256_mullo_epi32(ramp, _mm256_set1_epi32(int(cs[i]))));
    step[i] = _mm256_set1_epi32(int(8 * cs[i]));
    lv[i] = _mm256_set1_epi32(L[i]);
    sg[i] = _mm256_set1_epi32(neg[i] ? -1 : 0);
  }
  for (; n > 0; n -= 8, d += 8) {
    __m256i c[3];
    for (int i = 0; i < 3; ++i) {
      const __m256i q = _mm256_srli_epi32(acc[i], SW_GSPAN);
      c[i] = _mm256_add_epi32(lv[i], _mm256_sub_epi32(_mm256_xor_si256(q, sg[i]), sg[i]));
      acc[i] = _mm256_add_epi32(acc[i], step[i]);
    }
    const __m256i px = _mm256_or_si256(c[0], _mm256_or_si256(_mm256_slli_epi32(c[1], 5), _mm256_slli_epi32(c[2], 10)));
    const __m128i src = _mm_packus_epi32(_mm256_castsi256_si128(px), _mm256_extracti128_si256(px, 1));
    store8<BLEND, false>(d, n, end, src, opq, p);
  }
#else
  __m128i acc[3][2], step[3], lv[3], sg[3];
  const __m128i ramp0 = _mm_setr_epi32(0, 1, 2, 3), ramp1 = _mm_setr_epi32(4, 5, 6, 7);
  for (int i = 0; i < 3; ++i) {
    const __m128i c = _mm_set1_epi32(int(cs[i])), b = _mm_set1_epi32(int(p0[i]));
    acc[i][0] = _mm_add_epi32(b, _mm_mullo_epi32(ramp0, c));
    acc[i][1] = _mm_add_epi32(b, _mm_mullo_epi32(ramp1, c));
    step[i] = _mm_set1_epi32(int(8 * cs[i]));
    lv[i] = _mm_set1_epi32(L[i]);
    sg[i] = _mm_set1_epi32(neg[i] ? -1 : 0);
  }
  for (; n > 0; n -= 8, d += 8) {
    __m128i px[2];
    for (int h = 0; h < 2; ++h) {
      __m128i c[3];
      for (int i = 0; i < 3; ++i) {
        const __m128i q = _mm_srli_epi32(acc[i][h], SW_GSPAN);
        c[i] = _mm_add_epi32(lv[i], _mm_sub_epi32(_mm_xor_si128(q, sg[i]), sg[i]));
        acc[i][h] = _mm_add_epi32(acc[i][h], step[i]);
      }
      px[h] = _mm_or_si128(c[0], _mm_or_si128(_mm_slli_epi32(c[1], 5), _mm_slli_epi32(c[2], 10)));
    }
    store8<BLEND, false>(d, n, end, _mm_packus_epi32(px[0], px[1]), opq, p);
  }
#endif
#else
  (void)end;
  for (int k = 0; k < n; ++k) {
    int c[3];
    for (int i = 0; i < 3; ++i) {
      const int q = int(p0[i] >> SW_GSPAN);
      c[i] = L[i] + (neg[i] ? -q : q);
      p0[i] += cs[i];
    }
    put1<BLEND, false>(d + k, uint16_t(c[0] | c[1] << 5 | c[2] << 10), p);
  }
#endif
}

// Textured spans: u, v (and r, g, b when shaded) start at v[i] and step by
// s[i] per pixel, SW_FIX fraction bits (SW_FIX_NARROW when NARROW).
template <int SRC, int BLEND, bool NARROW>
SW_INLINE void span_tex(uint16_t* d, int n, const uint16_t* end, const int64_t* v, const int64_t* s, const SwPipe& p,
                        [[maybe_unused]] const PipeMasks& pm, [[maybe_unused]] const TexV& t) {
  constexpr bool SHADED = sw_src_shaded(SRC);
  constexpr int NA = SHADED ? 5 : 2;
  [[maybe_unused]] constexpr int F = NARROW ? int(SW_FIX_NARROW) : int(SW_FIX);
#if SW_ISA >= 2
  static_assert(!NARROW, "narrow AVX2 spans take their set-up in lanes (span_tex_lanes)");
  Lanes64 l[NA];
  for (int i = 0; i < NA; ++i) l[i] = lanes64(v[i], s[i]);
  auto step = [&](auto four) SW_INLINE_LAMBDA {
    const __m256i u8 = whole8(l[0]), v8 = whole8(l[1]);
    __m128i col, opq;
    if constexpr (SHADED) {
      const __m256i r8 = whole8(l[2]), g8 = whole8(l[3]);
      shaded8<SRC, decltype(four)::value>(u8, v8, r8, g8, whole8(l[4]), t, &col, &opq);
    } else {
      source8<SRC, decltype(four)::value>(u8, v8, t, p, &col, &opq);
    }
    store8<BLEND, true>(d, n, end, col, opq, pm);
  };
  for (; n > 4; n -= 8, d += 8) step(std::false_type{});
  if (n > 0) step(std::true_type{});
#elif SW_ISA == 1
  int64_t a[NA];
  for (int i = 0; i < NA; ++i) a[i] = v[i];
  for (; n > 0; n -= 8, d += 8) {
    alignas(16) uint16_t col[8], opq[8], rr[8], gg[8], bb[8];
    const int m = n < 8 ? n : 8;
    for (int k = 0; k < m; ++k) {
      const uint32_t e = texel1<SRC>(p, int(a[0] >> F), int(a[1] >> F));
      col[k] = uint16_t(e);
      opq[k] = uint16_t(e >> 16);
      if constexpr (SHADED) {
        rr[k] = uint16_t(a[2] >> F);
        gg[k] = uint16_t(a[3] >> F);
        bb[k] = uint16_t(a[4] >> F);
      }
      for (int i = 0; i < NA; ++i) a[i] += s[i];
    }
    for (int k = m; k < 8; ++k) col[k] = opq[k] = rr[k] = gg[k] = bb[k] = 0;
    __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(col));
    if constexpr (SHADED)
      c = modulate8(c, _mm_load_si128(reinterpret_cast<const __m128i*>(rr)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(gg)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(bb)));
    store8<BLEND, true>(d, n, end, c, _mm_load_si128(reinterpret_cast<const __m128i*>(opq)), pm);
  }
#else
  (void)end;
  int64_t a[NA];
  for (int i = 0; i < NA; ++i) a[i] = v[i];
  for (int k = 0; k < n; ++k) {
    const uint32_t e = texel1<SRC>(p, int(a[0] >> F), int(a[1] >> F));
    if (e >> 16) {
      uint16_t src = uint16_t(e);
      if constexpr (SHADED)
        src = uint16_t((src & 0x8000) | sw_modulate(src, int(a[2] >> F), int(a[3] >> F), int(a[4] >> F)));
      put1<BLEND, true>(d + k, src, p);
    }
    for (int i = 0; i < NA; ++i) a[i] += s[i];
  }
#endif
}

#if SW_ISA >= 2
// Narrow textured spans (values below 256 with SW_FIX_NARROW fraction bits,
// so whole in unsigned 32-bit lanes): attribute i of pixel k is lane i of
// L + (j0 + k) s, modulo 2^32.
template <int SRC, int BLEND>
SW_INLINE void span_tex_lanes(uint16_t* d, int n, const uint16_t* end, __m256i L, __m256i s, int j0, const SwPipe& p,
                              const PipeMasks& pm, const TexV& t) {
  constexpr bool SHADED = sw_src_shaded(SRC);
  constexpr int NA = SHADED ? 5 : 2;
  const __m256i j = _mm256_add_epi32(k32(j0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  // Attributes 0-3 in both halves, then 4: each broadcast is one in-lane
  // shuffle.
  const __m256i L03 = _mm256_permute4x64_epi64(L, 0x44), s03 = _mm256_permute4x64_epi64(s, 0x44);
  __m256i acc[NA], si[NA];
  si[0] = each_half<0>(s03);
  si[1] = each_half<1>(s03);
  acc[0] = _mm256_add_epi32(each_half<0>(L03), _mm256_mullo_epi32(j, si[0]));
  acc[1] = _mm256_add_epi32(each_half<1>(L03), _mm256_mullo_epi32(j, si[1]));
  if constexpr (SHADED) {
    si[2] = each_half<2>(s03);
    si[3] = each_half<3>(s03);
    si[4] = each_half<0>(_mm256_permute4x64_epi64(s, 0xEE));
    acc[2] = _mm256_add_epi32(each_half<2>(L03), _mm256_mullo_epi32(j, si[2]));
    acc[3] = _mm256_add_epi32(each_half<3>(L03), _mm256_mullo_epi32(j, si[3]));
    acc[4] = _mm256_add_epi32(each_half<0>(_mm256_permute4x64_epi64(L, 0xEE)), _mm256_mullo_epi32(j, si[4]));
  }
  auto step = [&](auto four) SW_INLINE_LAMBDA {
    __m256i w[NA];
    for (int i = 0; i < NA; ++i) w[i] = _mm256_srli_epi32(acc[i], SW_FIX_NARROW);
    __m128i col, opq;
    if constexpr (SHADED)
      shaded8<SRC, decltype(four)::value>(w[0], w[1], w[2], w[3], w[4], t, &col, &opq);
    else
      source8<SRC, decltype(four)::value>(w[0], w[1], t, p, &col, &opq);
    store8<BLEND, true>(d, n, end, col, opq, pm);
  };
  // Most spans are one step: the attributes advance only between steps.
  for (;;) {
    if (n <= 4) {
      step(std::true_type{});
      return;
    }
    step(std::false_type{});
    if (n <= 8) return;
    n -= 8;
    d += 8;
    for (int i = 0; i < NA; ++i) acc[i] = _mm256_add_epi32(acc[i], _mm256_slli_epi32(si[i], 3));
  }
}

// The edges of a narrow textured triangle in lanes: attribute i of edge e
// at row y is lane i of base[e] + (y - ya) * step[e], modulo 2^32 (exact:
// every edge value lies below 256). The AVX2 set-up leaves them in
// t.lane_base and t.lane_step (tri_narrow_setup).
SW_INLINE __m256i narrow_edge_step(const SwTri& t, int e) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.lane_step[e]));
}
// Edge e's values at row y, for row k = y - ya of that edge.
SW_INLINE __m256i narrow_edge_at(const SwTri& t, int e, int k) {
  return _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.lane_base[e])),
                          _mm256_mullo_epi32(k32(k), narrow_edge_step(t, e)));
}

// A quotient a / d per 32-bit lane a, for m = sw_recip(d) in each 64-bit
// lane of ms (one m per lane pair of a): floor(a mhi / 2^32) for the high
// half mhi = floor((2^32 - 1) / d) of m, even lanes in place, odd ones
// shifted down. It lies in (a / d - 2, a / d] and below a / d unless a is
// 0 (a mhi / 2^32 is below a / d and short of it by less than a / 2^32 <
// 1), so q + 2 serves a step toward larger values and -q one toward
// smaller, each at most 2 units above the true quotient as sw_div_up's:
// the bound the kernels' exactness rests on (gpu_sw_span.h). The low half
// of m would make it floor(a m / 2^64) for four more products a lane pair.
SW_INLINE __m256i div_lanes(__m256i a, __m256i ms) {
  // _mm256_mul_epu32 reads only the low half of each 64-bit lane.
  const __m256i mhi = _mm256_srli_epi64(ms, 32);
  const __m256i te = _mm256_mul_epu32(a, mhi), to = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), mhi);
  return _mm256_blend_epi32(_mm256_srli_epi64(te, 32), to, 0xAA);
}
SW_INLINE __m256i div_lanes(__m256i a, uint64_t m) { return div_lanes(a, _mm256_set1_epi64x(int64_t(m))); }

// The vertices of a set-up in locals (the set-up's stores could alias
// the arrays they come from): columns, rows, attribute rows.
struct SetupVerts {
  int32_t x[3], y[3];
  const int32_t* a[3];
};
SW_INLINE SetupVerts setup_verts(const int32_t* x, const int32_t (*a)[5], const int* vi, const int32_t* vy) {
  const int v0 = vi[0], v1 = vi[1], v2 = vi[2];
  return {{x[v0], x[v1], x[v2]}, {vy[0], vy[1], vy[2]}, {a[v0], a[v1], a[v2]}};
}
// Edge e's first row and columns' base and step as sw_edge_setup_small has
// them, m = sw_recip(h) for its height h (not used when h is 0).
SW_INLINE void edge_columns(SwTri* t, int e, const SetupVerts& sv, int h, uint64_t m) {
  const int ia = kSwEdgeEnds[e][0], ib = kSwEdgeEnds[e][1];
  SwEdgeFx& ed = t->edge[e];
  ed.ya = sv.y[ia];
  ed.base = sw_edge_base(sv.x[ia]);
  ed.step = h > 0 ? sw_edge_step_small(sv.x[ib] - sv.x[ia], h, m) : 0;
}

#if SW_PART_REST
// The edges of a narrow textured triangle, all attributes of an edge at
// once: base va << SW_FIX_NARROW and step (vb - va) << SW_FIX_NARROW over
// h rounded up within sw_div_up's bound (div_lanes; 0 for an edge without
// rows), modulo 2^32, as tri_setup computes them for the other levels;
// lanes past na are 0.
// The columns' step shares each edge's reciprocal and its test for rows.
void tri_narrow_setup(SwTri* t, const int32_t* x, const int32_t (*a)[5], const int* vi, const int32_t* vy, int na) {
  const __m256i live = _mm256_cmpgt_epi32(k32(na), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const SetupVerts sv = setup_verts(x, a, vi, vy);
  const __m256i two = lanes_k(g_sw_lanes.k2);
  __m256i v[3];  // each vertex loaded once
  for (int i = 0; i < 3; ++i) v[i] = _mm256_maskload_epi32(sv.a[i], live);
  for (int e = 0; e < 3; ++e) {
    const int ia = kSwEdgeEnds[e][0], ib = kSwEdgeEnds[e][1];
    const __m256i va = v[ia], dd = _mm256_sub_epi32(v[ib], va);
    const int h = sv.y[ib] - sv.y[ia];
    __m256i step = _mm256_setzero_si256();
    uint64_t m = 0;
    if (h > 0) {
      m = sw_recip(h);
      const __m256i q = div_lanes(_mm256_slli_epi32(_mm256_abs_epi32(dd), SW_FIX_NARROW), m);
      const __m256i pos = _mm256_cmpgt_epi32(dd, k32(-1));
      step = _mm256_and_si256(
          _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_setzero_si256(), q), _mm256_add_epi32(q, two), pos), live);
    }
    edge_columns(t, e, sv, h, m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t->lane_base[e]), _mm256_slli_epi32(va, SW_FIX_NARROW));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t->lane_step[e]), step);
  }
}

// The Gouraud edges of a triangle, the three channels of an edge at once
// in 64-bit lanes, as tri_setup's scalar loop has them: base va << SW_GFIX,
// step +-(q + 2) with q = floor(|vb - va| 2^SW_GFIX sw_recip(h) / 2^64) =
// |vb - va| mhi + floor(|vb - va| mlo / 2^32) for the halves mhi, mlo of
// the reciprocal (0 for an edge without rows), bias 2^SW_GFIX - 1 on
// falling channels; lane 3 is 0. The columns as for tri_narrow_setup.
void tri_gouraud_setup(SwTri* t, const int32_t* x, const int32_t (*a)[5], const int* vi, const int32_t* vy) {
  const __m128i live = _mm_setr_epi32(-1, -1, -1, 0);
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFFll), two = _mm256_set1_epi64x(2);
  const SetupVerts sv = setup_verts(x, a, vi, vy);
  __m128i v[3];
  for (int i = 0; i < 3; ++i) v[i] = _mm_maskload_epi32(sv.a[i], live);
  for (int e = 0; e < 3; ++e) {
    const int ia = kSwEdgeEnds[e][0], ib = kSwEdgeEnds[e][1];
    const __m128i va = v[ia], dd = _mm_sub_epi32(v[ib], va);
    const __m256i neg = _mm256_cvtepi32_epi64(_mm_srai_epi32(dd, 31));
    const int h = sv.y[ib] - sv.y[ia];
    __m256i step = _mm256_setzero_si256();
    uint64_t m = 0;
    if (h > 0) {
      m = sw_recip(h);
      const __m256i ad = _mm256_cvtepu32_epi64(_mm_abs_epi32(dd));
      const __m256i mhi = _mm256_set1_epi64x(int64_t(m >> 32)), mlo = _mm256_set1_epi64x(int64_t(m & 0xFFFFFFFFu));
      const __m256i q =
          _mm256_add_epi64(_mm256_mul_epu32(ad, mhi), _mm256_srli_epi64(_mm256_mul_epu32(ad, mlo), 32));
      const __m256i c = _mm256_add_epi64(q, two);
      step = _mm256_and_si256(_mm256_sub_epi64(_mm256_xor_si256(c, neg), neg), _mm256_cvtepi32_epi64(live));
    }
    edge_columns(t, e, sv, h, m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t->base[e]),
                        _mm256_slli_epi64(_mm256_cvtepi32_epi64(va), SW_GFIX));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t->step[e]), step);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t->bias[e]), _mm256_and_si256(neg, low32));
  }
}
#endif

// The span steps of every attribute at once, as tri_kernel's scalar loop
// computes them but for the quotient's rounding (div_lanes; within the
// same bound as sw_div_up(R - L, m)), modulo 2^32, m in each 64-bit lane
// of ms (the scalar loop's start L + j0 s is the kernels' to add). The
// values L and R lie in [0, 2^32), so |R - L| fits 32 bits.
SW_INLINE __m256i narrow_span_steps(__m256i L, __m256i R, __m256i ms) {
  const __m256i hiv = _mm256_max_epu32(L, R);
  const __m256i pos = _mm256_cmpeq_epi32(hiv, R);  // R - L >= 0
  const __m256i q = div_lanes(_mm256_sub_epi32(hiv, _mm256_min_epu32(L, R)), ms);
  return _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_setzero_si256(), q), _mm256_add_epi32(q, lanes_k(g_sw_lanes.k2)),
                            pos);
}

// A span of at most four pixels waiting for a second one to share a step
// of eight lanes (span_tex_pair, span_gouraud_pair): its pixels, its start
// column j0 within a span W wide (m = sw_recip(W)) and its edges' values
// at its left and right ends, as the one-span kernels take them.
struct Span4 {
  uint16_t* d;
  const uint16_t* end;
  int n, j0, w;
  uint64_t m;
  __m256i L, R;
};

// m of span a in the low 128 bits' 64-bit lanes, of span b in the high.
SW_INLINE __m256i pair_m(const Span4& a, const Span4& b) {
  return _mm256_set_m128i(_mm_set1_epi64x(int64_t(b.m)), _mm_set1_epi64x(int64_t(a.m)));
}
// j0 + k for pixel k of each span: a's four in lanes 0-3, b's in 4-7.
SW_INLINE __m256i pair_columns(const Span4& a, const Span4& b) {
  return _mm256_add_epi32(_mm256_set_m128i(_mm_set1_epi32(b.j0), _mm_set1_epi32(a.j0)),
                          _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3));
}

// Two narrow textured spans of 1-4 pixels in one step: span_tex_lanes'
// values (attribute i of pixel k is L + (j0 + k) s, modulo 2^32), the
// span set-up of both in one set of lanes, one gather and lookup, one
// modulation and one pass of the pipeline.
template <int SRC, int BLEND>
SW_INLINE void span_tex_pair(const Span4& a, const Span4& b, const SwPipe& p, const PipeMasks& pm, const TexV& t) {
  constexpr bool SHADED = sw_src_shaded(SRC);
  const __m256i ms = pair_m(a, b), j = pair_columns(a, b);
  // Attributes 0-3 of a and b side by side (and attribute 4 when shaded).
  const __m256i L03 = _mm256_permute2x128_si256(a.L, b.L, 0x20);
  const __m256i s03 = narrow_span_steps(L03, _mm256_permute2x128_si256(a.R, b.R, 0x20), ms);
  auto at = [&](__m256i Lh, __m256i sh) SW_INLINE_LAMBDA {
    return _mm256_srli_epi32(_mm256_add_epi32(Lh, _mm256_mullo_epi32(j, sh)), SW_FIX_NARROW);
  };
  __m128i col, opq;
  const __m256i u = at(each_half<0>(L03), each_half<0>(s03)), v = at(each_half<1>(L03), each_half<1>(s03));
  if constexpr (SHADED) {
    const __m256i L4 = _mm256_permute2x128_si256(a.L, b.L, 0x31);
    const __m256i s4 = narrow_span_steps(L4, _mm256_permute2x128_si256(a.R, b.R, 0x31), ms);
    shaded8<SRC>(u, v, at(each_half<2>(L03), each_half<2>(s03)), at(each_half<3>(L03), each_half<3>(s03)),
                 at(each_half<0>(L4), each_half<0>(s4)), t, &col, &opq);
  } else {
    source8<SRC>(u, v, t, p, &col, &opq);
  }
  store4x2<BLEND, true>(a.d, a.n, a.end, b.d, b.n, b.end, col, opq, pm);
}

// Gouraud colours of an edge in lanes: channel i of the edge at the
// current row (base + k step + bias, as the scalar loop has it) in 64-bit
// lane i, stepped one row at a time.
struct GourEdge {
  __m256i acc, step;
};
SW_INLINE GourEdge gour_edge(const SwTri& t, int e, int y) {
  const int64_t k = y - t.edge[e].ya;
  const int64_t* b = t.base[e];
  const int64_t* st = t.step[e];
  const int64_t* bi = t.bias[e];
  // Unsigned: the same sums modulo 2^64 as the scalar loop's.
  auto at = [&](int i) { return int64_t(uint64_t(b[i]) + uint64_t(k) * uint64_t(st[i]) + uint64_t(bi[i])); };
  return {_mm256_setr_epi64x(at(0), at(1), at(2), 0), _mm256_setr_epi64x(st[0], st[1], st[2], 0)};
}
// a, or b when take_b, by blends: a copy of the whole record goes through
// one 64-byte move, which no store of its two halves forwards to.
SW_INLINE GourEdge gour_pick(const GourEdge& a, const GourEdge& b, bool take_b) {
  const __m256i m = _mm256_set1_epi64x(-int64_t(take_b));
  return {_mm256_blendv_epi8(a.acc, b.acc, m), _mm256_blendv_epi8(a.step, b.step, m)};
}

// The whole parts of Gouraud edge colours L64 and R64: L's in lanes 0-3,
// R's in lanes 4-7.
SW_INLINE __m256i gour_whole(__m256i L64, __m256i R64) {
  return _mm256_permutevar8x32_epi32(
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(L64), _mm256_castsi256_ps(R64), 0xDD)),
      _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// One Gouraud span from the edge colours L and R (64-bit lanes 0-2, whole
// parts in the high halves): c = L + trunc((R - L) j / W) per channel, as
// span_gouraud has it, carried per pixel as one unsigned 32-bit
// accumulator per channel with SW_GSPAN fraction bits. The step is
// |R - L| ceil(2^SW_GSPAN / W) (from m = sw_recip(W)) for W up to 2048: it
// is |R - L| 2^SW_GSPAN / W plus less than 31, so over fewer than W
// pixels the error stays below 2^SW_GSPAN / W, short of the next whole
// number; wider spans take span_gouraud's step. Falling channels start
// 2^SW_GSPAN - 1 higher and step down, so the whole part truncates toward
// L as the rule does.
template <int BLEND>
SW_INLINE void span_gouraud_lanes(uint16_t* d, int n, const uint16_t* end, int j0, int W, uint64_t m, __m256i L64,
                        __m256i R64, const PipeMasks& pm) {
  // Whole parts: L in lanes 0-3 of the low half, R in the high half.
  const __m256i lr = gour_whole(L64, R64);
  const __m128i L = _mm256_castsi256_si128(lr), dd = _mm_sub_epi32(_mm256_extracti128_si256(lr, 1), L);
  __m128i cs;
  if (W <= 2048) {
    cs = _mm_mullo_epi32(_mm_abs_epi32(dd), _mm_set1_epi32(int((m >> 37) + 1)));
  } else {
    alignas(16) int32_t a[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_abs_epi32(dd));
    for (int i = 0; i < 3; ++i) a[i] = int32_t(uint32_t(sw_div_up(int64_t(a[i]) << SW_GSPAN, m)));
    cs = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
  }
  // Channel i of pixel k: start + (j0 + k) scs, each channel's values
  // broadcast from both halves by one in-lane shuffle.
  const __m256i scs = _mm256_broadcastsi128_si256(_mm_sign_epi32(cs, dd));
  const __m256i start = _mm256_broadcastsi128_si256(_mm_add_epi32(
      _mm_slli_epi32(L, SW_GSPAN), _mm_srli_epi32(_mm_srai_epi32(dd, 31), 32 - SW_GSPAN)));
  const __m256i j = _mm256_add_epi32(k32(j0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i si[3] = {each_half<0>(scs), each_half<1>(scs), each_half<2>(scs)};
  __m256i acc[3] = {_mm256_add_epi32(each_half<0>(start), _mm256_mullo_epi32(j, si[0])),
                    _mm256_add_epi32(each_half<1>(start), _mm256_mullo_epi32(j, si[1])),
                    _mm256_add_epi32(each_half<2>(start), _mm256_mullo_epi32(j, si[2]))};
  const __m128i opq = k16(-1);
  // Most spans are one step: the colours advance only between steps.
  for (;;) {
    const __m256i r = _mm256_srli_epi32(acc[0], SW_GSPAN);
    const __m256i g = _mm256_slli_epi32(_mm256_srli_epi32(acc[1], SW_GSPAN), 5);
    const __m256i b = _mm256_slli_epi32(_mm256_srli_epi32(acc[2], SW_GSPAN), 10);
    const __m256i px = _mm256_or_si256(r, _mm256_or_si256(g, b));
    store8<BLEND, false>(d, n, end, _mm_packus_epi32(_mm256_castsi256_si128(px), _mm256_extracti128_si256(px, 1)), opq,
                         pm);
    if (n <= 8) return;
    n -= 8;
    d += 8;
    for (int i = 0; i < 3; ++i) acc[i] = _mm256_add_epi32(acc[i], _mm256_slli_epi32(si[i], 3));
  }
}

// Two Gouraud spans of 1-4 pixels, each at most 2048 wide, in one step:
// span_gouraud_lanes' accumulators (channel i of pixel k starts at L 2^SW_GSPAN,
// plus 2^SW_GSPAN - 1 when falling, and steps by the signed cs (j0 + k)
// modulo 2^32), both spans' set-up in one set of lanes.
template <int BLEND>
SW_INLINE void span_gouraud_pair(const Span4& a, const Span4& b, const PipeMasks& pm) {
  const __m256i lra = gour_whole(a.L, a.R), lrb = gour_whole(b.L, b.R);
  const __m256i L = _mm256_permute2x128_si256(lra, lrb, 0x20);
  const __m256i dd = _mm256_sub_epi32(_mm256_permute2x128_si256(lra, lrb, 0x31), L);
  const __m256i mult = _mm256_set_m128i(_mm_set1_epi32(int((b.m >> 37) + 1)), _mm_set1_epi32(int((a.m >> 37) + 1)));
  const __m256i scs = _mm256_sign_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(dd), mult), dd);
  const __m256i start = _mm256_add_epi32(_mm256_slli_epi32(L, SW_GSPAN),
                                         _mm256_srli_epi32(_mm256_srai_epi32(dd, 31), 32 - SW_GSPAN));
  const __m256i j = pair_columns(a, b);
  const __m256i r = _mm256_srli_epi32(_mm256_add_epi32(each_half<0>(start), _mm256_mullo_epi32(j, each_half<0>(scs))),
                                      SW_GSPAN);
  const __m256i g = _mm256_slli_epi32(
      _mm256_srli_epi32(_mm256_add_epi32(each_half<1>(start), _mm256_mullo_epi32(j, each_half<1>(scs))), SW_GSPAN), 5);
  const __m256i bl = _mm256_slli_epi32(
      _mm256_srli_epi32(_mm256_add_epi32(each_half<2>(start), _mm256_mullo_epi32(j, each_half<2>(scs))), SW_GSPAN),
      10);
  const __m256i px = _mm256_or_si256(r, _mm256_or_si256(g, bl));
  store4x2<BLEND, false>(a.d, a.n, a.end, b.d, b.n, b.end,
                         _mm_packus_epi32(_mm256_castsi256_si128(px), _mm256_extracti128_si256(px, 1)), k16(-1), pm);
}
#endif

#if SW_ISA >= 3
#include "runtime/gpu/gpu_sw_span_gour_batch.h"
#endif

// Triangles ts[0 .. n - 1] (a quad's two, mostly one) in turn on one
// target: rows y0 <= y < y1 of the drawer's band; columns [left, right) of
// each row's span, clipped. The long edge and the short edge of the half a
// row lies in (above or below the middle vertex) are stepped a row at a
// time.
template <int SRC, int BLEND, bool NARROW>
void tri_kernel(const SwTri* ts, int n, const SwPipe& p, const SwDrawTarget& tg) {
  constexpr bool GOUR = SRC == SW_SRC_GOURAUD;
  constexpr int NA = SRC == SW_SRC_FLAT ? 0 : GOUR ? 3 : sw_src_shaded(SRC) ? 5 : 2;
  // The texture's lanes once per draw, not per span; untextured sources
  // take an empty record (zeroing a TexV took a string store a triangle).
  struct NoTexV {};
  [[maybe_unused]] const std::conditional_t<sw_src_textured(SRC), TexV, NoTexV> tv = [&] {
    if constexpr (sw_src_textured(SRC))
      return texv(p);
    else
      return NoTexV{};
  }();
#if SW_ISA >= 2
  constexpr bool LANES = NARROW && sw_src_textured(SRC);
  constexpr bool GLANES = GOUR;
#else
  constexpr bool LANES = false, GLANES = false;
#endif
  [[maybe_unused]] const PipeMasks pm = pipe_masks(p);
  for (int ti = 0; ti < n; ++ti) {
    const SwTri& t = ts[ti];
#if SW_ISA >= 2
    // Spans of four pixels or fewer (most rows of small triangles) go in
    // pairs of consecutive drawn rows through one step of eight lanes; a
    // wider row first draws the one waiting, so rows keep their order. The
    // second row's texels are read before the first row is written, as a
    // step's are before its own pixels: triangles whose writes can change
    // their texels take the live path, not these kernels.
    [[maybe_unused]] Span4 held;
    [[maybe_unused]] bool holding = false;
    [[maybe_unused]] auto one = [&](const Span4& s) SW_INLINE_LAMBDA {
      if constexpr (LANES) {
        const __m256i st = narrow_span_steps(s.L, s.R, _mm256_set1_epi64x(int64_t(s.m)));
#if SW_ISA >= 3
        // Past four pixels a 16-pixel step under masks beats the 8-pixel
        // ones (no copy at a row's end, one step up to 16); up to four the
        // four-lane step is cheaper still.
        if constexpr (src_depth<SRC>() < 2) {
          if (s.n > 4) {
            span_tex_lanes16<SRC, BLEND>(s.d, s.n, s.L, st, s.j0, pm, tv);
            return;
          }
        }
#endif
        span_tex_lanes<SRC, BLEND>(s.d, s.n, s.end, s.L, st, s.j0, p, pm, tv);
      } else if constexpr (GLANES) {
#if SW_ISA >= 3
        span_gouraud16<BLEND>(s.d, s.n, s.j0, s.w, s.m, s.L, s.R, pm);
#else
        span_gouraud_lanes<BLEND>(s.d, s.n, s.end, s.j0, s.w, s.m, s.L, s.R, pm);
#endif
      }
    };
#endif
    // Rows [ya, yb) of the drawer: the upper half's rows (short edge 1)
    // then the lower half's (edge 2) in one walk, so the prologue is paid
    // once and the long edge runs on across the middle row.
    auto walk = [&](int ya, int yb) {
      const int ysw = std::clamp(int(t.ym), ya, yb);  // first row of edge 2
      int es = ya < ysw ? 1 : 2;
      const SwEdgeFx& el = t.edge[0];
      // The edges' x in 32.32 at row ya, as sw_edge_x has it (modulo 2^64).
      auto edge_at = [&](int e, int y) {
        return uint64_t(t.edge[e].base) + uint64_t(int64_t(y - t.edge[e].ya)) * uint64_t(t.edge[e].step);
      };
      uint64_t fl = edge_at(0, ya);
      uint64_t fs = edge_at(es, ya);
      uint64_t ss = uint64_t(t.edge[es].step);
#if SW_ISA >= 2
      [[maybe_unused]] __m256i nl, ns, nl_step, ns_step;
      if constexpr (LANES) {
        nl = narrow_edge_at(t, 0, ya - el.ya);
        ns = narrow_edge_at(t, es, ya - t.edge[es].ya);
        nl_step = narrow_edge_step(t, 0);
        ns_step = narrow_edge_step(t, es);
      }
      [[maybe_unused]] GourEdge gl, gs;
      if constexpr (GLANES) {
        gl = gour_edge(t, 0, ya);
        gs = gour_edge(t, es, ya);
      }
#endif
      // Every span lies between its edges' x at their first and last rows
      // (edges are straight): when those lie inside the target, no row needs
      // clipping, a span starts at its left end, and its width (below
      // SW_RECIP_TABLE) takes its reciprocal from the table.
      bool inside;
      int lo, hi;
      {
        auto x_of = [](uint64_t f) { return int(int64_t(f) >> 32); };
        const int a0 = x_of(fl), a1 = x_of(fl + uint64_t(int64_t(yb - 1 - ya)) * uint64_t(el.step));
        lo = std::min(a0, a1), hi = std::max(a0, a1);
        auto cover = [&](int e, int ra, int rb) {
          if (ra >= rb) return;
          const int b0 = x_of(edge_at(e, ra)), b1 = x_of(edge_at(e, rb - 1));
          lo = std::min(lo, std::min(b0, b1));
          hi = std::max(hi, std::max(b0, b1));
        };
        cover(1, ya, ysw);
        cover(2, ysw, yb);
        const int clo = std::max(tg.clip_left, 0), chi = std::min(tg.clip_right + 1, tg.width);
        inside = lo >= clo && hi <= chi && hi - lo < SW_RECIP_TABLE;
      }
      // The target's fields in locals: the stores below could alias them.
      const int width = tg.width;
      // A triangle inside the target marks the columns its spans lie
      // between on all its rows at once; a clipped one marks row by row.
      const bool mark = tg.is_vram && g_psx_vram_dirty_tracking && !inside;
      if (inside && tg.is_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_rect(lo, ya, hi - lo, yb - ya);
      uint16_t* row = tg.pixels + int64_t(ya) * width;
#if SW_ISA >= 2
      // The row waiting for a partner lives in the triangle's frame: it
      // carries over into the next run of rows of the drawer's band.
      [[maybe_unused]] Span4& pend = held;
      [[maybe_unused]] bool& pending = holding;
#endif
      // Where the long edge (column l, stepped by el.step) lies against a
      // short one (column s, stepped by ss) over k + 1 rows from here: s -
      // l changes linearly from row to row, so its signs at the first and
      // last rows hold for every row between (the x are those differences'
      // floors). 1: on the left (or on it) on every row, 2: on the right,
      // 0: not known.
      [[maybe_unused]] auto long_side = [&](uint64_t l, uint64_t s, uint64_t ss_, int k) {
        const uint64_t kk = uint64_t(int64_t(k));
        const int64_t d0 = int64_t(s - l), d1 = int64_t((s + kk * ss_) - (l + kk * uint64_t(el.step)));
        return d0 >= 0 && d1 >= 0 ? 1 : d0 <= 0 && d1 <= 0 ? 2 : 0;
      };
#if SW_ISA >= 3
      if constexpr (GLANES) {
        // A small triangle whose long edge is on the same side of both
        // halves, inside the target: all its rows in one batch, the short
        // edge changing at the middle row (the halves' rows as they would
        // be drawn one half at a time).
        if (inside && es == 1 && ysw < yb && yb - ya <= int(kGourBatchRows)) {
          const uint64_t sl = uint64_t(el.step), s2 = uint64_t(t.edge[2].step);
          const uint64_t f2 = edge_at(2, ysw), fl2 = fl + uint64_t(int64_t(ysw - ya)) * sl;
          const int up = long_side(fl, fs, ss, ysw - 1 - ya);
          if (up != 0 && up == long_side(fl2, f2, s2, yb - 1 - ysw)) {
            if (pending) {
              pending = false;
              one(pend);
            }
            const bool long_left = up == 1;
            uint64_t fa = long_left ? fl : fs, fb = long_left ? fs : fl;
            const GourSecond sc{ysw - ya, long_left, f2, s2, gour_edge(t, 2, ysw)};
            gour_batch<BLEND, true>(yb - ya, row, width, fa, fb, long_left ? sl : ss, long_left ? ss : sl,
                                    long_left ? gl : gs, long_left ? gs : gl, pm, sc);
            return;
          }
        }
      }
#endif
      int y = ya, yend = es == 1 ? ysw : yb;
      for (;;) {
        // The long edge's side over the half's rows (long_side); 0 too
        // when the triangle is clipped.
        int half_side = 0;
        if constexpr (GLANES || LANES) {
          if (inside && y < yend) half_side = long_side(fl, fs, ss, yend - 1 - y);
        }
        // The rows of the half. Edge a is the long one and b the short one,
        // or when FIXED a is the left one and b the right one on every row
        // and the triangle inside the target: no row picks its edges by a
        // blend or clips.
        auto rows = [&]([[maybe_unused]] auto fixed) SW_INLINE_LAMBDA {
          constexpr bool FIXED = decltype(fixed)::value;
          const bool swap = FIXED && half_side == 2;
          uint64_t fa = swap ? fs : fl, fb = swap ? fl : fs;
          const uint64_t sa = swap ? ss : uint64_t(el.step), sb = swap ? uint64_t(el.step) : ss;
#if SW_ISA >= 2
          [[maybe_unused]] __m256i na, nb, na_step, nb_step;
          if constexpr (LANES) {
            na = swap ? ns : nl;
            nb = swap ? nl : ns;
            na_step = swap ? ns_step : nl_step;
            nb_step = swap ? nl_step : ns_step;
          }
          [[maybe_unused]] GourEdge ga, gb;
          if constexpr (GLANES) {
            ga = gour_pick(gl, gs, swap);
            gb = gour_pick(gs, gl, swap);
          }
#endif
#if SW_ISA >= 3
          if constexpr (GLANES && FIXED) {
            // Many rows at a time; the one waiting goes first.
            if (pending) {
              pending = false;
              one(pend);
            }
            for (; y < yend; y += kGourBatchRows)
              gour_batch<BLEND>(std::min(yend - y, int(kGourBatchRows)), row, width, fa, fb, sa, sb, ga, gb, pm);
            y = yend;
          }
#endif
          for (; y < yend; ++y, row += width) {
            const int xa = int(int64_t(fa) >> 32), xb = int(int64_t(fb) >> 32);
            fa += sa;
            fb += sb;
#if SW_ISA >= 2
            [[maybe_unused]] __m256i eA, eB;  // edges a and b at this row
            if constexpr (LANES) {
              eA = na;
              eB = nb;
              na = _mm256_add_epi32(na, na_step);
              nb = _mm256_add_epi32(nb, nb_step);
            }
            if constexpr (GLANES) {
              eA = ga.acc;
              eB = gb.acc;
              ga.acc = _mm256_add_epi64(ga.acc, ga.step);
              gb.acc = _mm256_add_epi64(gb.acc, gb.step);
            }
#endif
            if (xa == xb) continue;
            const bool a_left = FIXED || xa < xb;
            const int left = a_left ? xa : xb, right = a_left ? xb : xa;
            int x0 = left, x1 = right;
            if (!FIXED && !inside && !sw_span_columns(tg, left, right, &x0, &x1)) continue;
            const uint16_t* end = row + width;
#if SW_ISA >= 3
            // Drawing in reverse order, a span newer draws wrote all of
            // is not set up at all.
            if (order_on() && x1 - x0 <= 16 && !order_keep(row + x0, __mmask16((1u << (x1 - x0)) - 1))) continue;
#endif
            if (!FIXED && mark) gpu_vram_dirty_mark_span_impl(y, x0, x1);
            if constexpr (SRC == SW_SRC_FLAT) {
#if SW_ISA >= 3
              span_flat16<BLEND>(row + x0, x1 - x0, p, pm);
#else
              span_flat<BLEND>(row + x0, x1 - x0, end, p);
#endif
            } else {
              const int W = right - left, j0 = x0 - left;
              const uint64_t m = FIXED || inside ? g_sw_recip.v[W] : sw_recip(W);
              if constexpr (GLANES || LANES) {
#if SW_ISA >= 2
                __m256i sL = eA, sR = eB;
                if constexpr (!FIXED) {
                  // Which edge is left varies row to row in thin triangles: a
                  // blend, not a branch.
                  const __m256i ll = _mm256_set1_epi32(-int(a_left));
                  sL = _mm256_blendv_epi8(eB, eA, ll);
                  sR = _mm256_blendv_epi8(eA, eB, ll);
                }
                const Span4 cur{row + x0, end, x1 - x0, j0, W, m, sL, sR};
                if (cur.n <= 4 && (LANES || W <= 2048)) {
                  if (!pending) {
                    pend = cur;
                    pending = true;
                    continue;
                  }
                  pending = false;
                  if constexpr (LANES)
                    span_tex_pair<SRC, BLEND>(pend, cur, p, pm, tv);
                  else
                    span_gouraud_pair<BLEND>(pend, cur, pm);
                  continue;
                }
                if (pending) {
                  pending = false;
                  one(pend);
                }
                one(cur);
#endif
              } else if constexpr (GOUR) {
                // Not FIXED: a is the long edge (0).
                const int eL = a_left ? 0 : es, eR = a_left ? es : 0;
                const int64_t kL = y - t.edge[eL].ya, kR = y - t.edge[eR].ya;
                int L[3], R[3];
                for (int i = 0; i < 3; ++i) {
                  L[i] = int((t.base[eL][i] + kL * t.step[eL][i] + t.bias[eL][i]) >> SW_GFIX);
                  R[i] = int((t.base[eR][i] + kR * t.step[eR][i] + t.bias[eR][i]) >> SW_GFIX);
                }
                span_gouraud<BLEND>(row + x0, x1 - x0, end, j0, m, L, R, p);
              } else {
                const int eL = a_left ? 0 : es, eR = a_left ? es : 0;
                const int64_t kL = y - t.edge[eL].ya, kR = y - t.edge[eR].ya;
                int64_t v[NA], s[NA];
                for (int i = 0; i < NA; ++i) {
                  const int64_t L = t.base[eL][i] + kL * t.step[eL][i];
                  const int64_t R = t.base[eR][i] + kR * t.step[eR][i];
                  s[i] = sw_div_up(R - L, m);
                  v[i] = L + j0 * s[i];
                }
#if SW_ISA >= 3
                if constexpr (!NARROW && src_depth<SRC>() < 2)
                  span_tex16<SRC, BLEND>(row + x0, x1 - x0, v, s, pm, tv);
                else
#endif
                  span_tex<SRC, BLEND, NARROW>(row + x0, x1 - x0, end, v, s, p, pm, tv);
              }
            }
          }
          // The long edge runs on into the lower half.
          fl = swap ? fb : fa;
#if SW_ISA >= 2
          if constexpr (LANES) nl = swap ? nb : na;
          if constexpr (GLANES) gl = gour_pick(ga, gb, swap);
#endif
        };
        if constexpr (GLANES || LANES) {
          if (half_side != 0)
            rows(std::true_type{});
          else
            rows(std::false_type{});
        } else {
          rows(std::false_type{});
        }
        if (yend == yb) break;
        // The lower half: edge 2 from the middle row on.
        es = 2;
        yend = yb;
        fs = edge_at(2, ysw);
        ss = uint64_t(t.edge[2].step);
#if SW_ISA >= 2
        if constexpr (LANES) {
          ns = narrow_edge_at(t, 2, ysw - t.edge[2].ya);
          ns_step = narrow_edge_step(t, 2);
        }
        if constexpr (GLANES) gs = gour_edge(t, 2, ysw);
#endif
      }
    };
    sw_owned_rows(tg, t.y0, t.y1, walk);
#if SW_ISA >= 2
    if (holding) one(held);
#endif
  }
}

// tri_kernel for one triangle.
template <int SRC, int BLEND, bool NARROW>
void tri_kernel1(const SwTri& t, const SwPipe& p, const SwDrawTarget& tg) {
  tri_kernel<SRC, BLEND, NARROW>(&t, 1, p, tg);
}

// ---- Rectangle rows ------------------------------------------------------------

// Texel sources of a run of a rectangle row.
template <int SRC>
void texels_kernel(const SwTexRun& r, const SwPipe& p, uint16_t* col, uint16_t* opq) {
#if SW_ISA >= 2
  const TexV t = texv(p);
  const __m256i v8 = k32(r.v);
  __m256i u8 = _mm256_add_epi32(k32(r.u0), _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), k32(r.du)));
  const __m256i du8 = k32(8 * r.du);
  // Rows read left to right, as most sprites do, come straight from VRAM.
  const bool forward = !r.us && r.du == 1;
  const uint16_t* row = texel_row(p, r.v);
  for (int k = 0; k < r.count; k += 8) {
    __m256i u = u8;
    if (r.us) u = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.us + k)));
    __m128i c, o;
    rect_source8<SRC>(forward, r.u0 + k, row, u, v8, t, p, &c, &o);
    // The buffers have room for a whole last step.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(col + k), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(opq + k), o);
    u8 = _mm256_add_epi32(u8, du8);
  }
#else
  for (int k = 0; k < r.count; ++k) {
    const int u = r.us ? r.us[k] : r.u0 + r.du * k;
    const uint32_t e = texel1<SRC>(p, u, r.v);
    col[k] = uint16_t(e);
    opq[k] = uint16_t(e >> 16);
  }
#endif
}

#if SW_ISA >= 1
// Rows of 4-bit texels that lie in order in VRAM, every row the same way
// (left to right, no texture window on u, no wrap at the page's 256 texels
// and the 16-texel loads inside VRAM's row), and whose 8-pixel steps stay
// inside the target's row: 16 texels a step come from one load of five
// VRAM words and go through the 16-entry CLUT by byte shuffles, the CLUT
// held in three registers (colour low and high bytes, opacity). Every row
// has the same columns, so the last step's lanes are chosen once.
struct Sprite4 {
  __m128i tlo, thi, top;  // the CLUT
#if SW_ISA >= 3
  __m256i c16;  // its colours as words: the AVX-512 level's steps are of 16 pixels
#endif
  __m128i m0, m1;         // lanes of the last step of 16: its first and second 8
  int whole, rest;        // steps of 16, pixels after them
  int sh, col0;           // nibble of the first texel in its VRAM word; that word's column
  // The rows' texel rows lie dv VRAM rows apart (no window on v, no wrap
  // at the page's 256 rows): each row steps the last one's pointer by tstep.
  bool stepped;
  int64_t tstep;
};

// Rows [ya, yb) of the target. The pipe comes by value: the pixel stores
// cannot alias it, so its constants stay in registers. CHECK: the mask bit
// is tested.
template <int BLEND, bool CHECK>
SW_INLINE void sprite4_run(const Sprite4 s, const SwDrawTarget& tg, const SwSpriteRows& r, const SwPipe p, int ya,
                           int yb) {
  const __m128i nib = _mm_set1_epi8(0x0F);
  const int64_t width = tg.width;
  uint16_t* d = tg.pixels + ya * width + r.x;
  // The CLUT indices of 16 texels from nibble sh on (the shift by 64 - sh
  // in two steps), a byte each.
  auto indices16 = [&](const uint16_t* src) SW_INLINE_LAMBDA {
    uint64_t lo;
    std::memcpy(&lo, src, 8);
    const uint64_t w = lo >> s.sh | (uint64_t(src[4]) << (63 - s.sh)) << 1;
    const __m128i x = _mm_cvtsi64_si128(int64_t(w));
    return _mm_unpacklo_epi8(_mm_and_si128(x, nib), _mm_and_si128(_mm_srli_epi16(x, 4), nib));
  };
  const uint16_t* trow = texel_row(p, r.v0 + r.dv * (ya - r.y0)) + s.col0;
#if SW_ISA >= 3
  // 16 pixels a step: the colours by one word permute, the opacity as a
  // lane mask, one masked store (no pixel past the row's is read or
  // written).
  // Whether the pipeline reads the destination, known here at compile time.
  const Tex16 k16{_mm256_set1_epi16(short(p.mask_set)), _mm256_set1_epi16(short(p.mask_check)),
                  BLEND != SW_BLEND_NONE || CHECK};
  const __mmask16 tail = __mmask16((1u << s.rest) - 1);
  auto step16 = [&](const uint16_t* src, uint16_t* at, __mmask16 live) SW_INLINE_LAMBDA {
    const __m128i idx = indices16(src);
    __mmask16 k = live & _mm_movepi8_mask(_mm_shuffle_epi8(s.top, idx));
    if (order_on()) k = order_keep(at, k);
    tex16_put<BLEND>(at, k, _mm256_permutexvar_epi16(_mm256_cvtepu8_epi16(idx), s.c16), k16);
  };
  for (int yy = ya; yy < yb; ++yy, d += width, trow += s.tstep) {
    if (!s.stepped) trow = texel_row(p, r.v0 + r.dv * (yy - r.y0)) + s.col0;
    const uint16_t* src = trow;
    uint16_t* o = d;
    for (int g = 0; g < s.whole; ++g, src += 4, o += 16) step16(src, o, __mmask16(0xFFFF));
    if (s.rest) step16(src, o, tail);
  }
#else
  // The colours and opacity of the first and second 8 of 16 texels.
  auto lookup16 = [&](const uint16_t* src, __m128i* c0, __m128i* o0, __m128i* c1, __m128i* o1) SW_INLINE_LAMBDA {
    const __m128i idx = indices16(src);
    const __m128i cl = _mm_shuffle_epi8(s.tlo, idx), ch = _mm_shuffle_epi8(s.thi, idx),
                  op = _mm_shuffle_epi8(s.top, idx);
    *c0 = _mm_unpacklo_epi8(cl, ch);
    *c1 = _mm_unpackhi_epi8(cl, ch);
    *o0 = _mm_unpacklo_epi8(op, op);
    *o1 = _mm_unpackhi_epi8(op, op);
  };
  auto put = [&](uint16_t* at, __m128i c, __m128i o) SW_INLINE_LAMBDA {
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), pipe8<BLEND, true, CHECK>(dst, c, o, p));
  };
  for (int yy = ya; yy < yb; ++yy, d += width, trow += s.tstep) {
    if (!s.stepped) trow = texel_row(p, r.v0 + r.dv * (yy - r.y0)) + s.col0;
    const uint16_t* src = trow;
    uint16_t* o = d;
    __m128i c0, o0, c1, o1;
    for (int g = 0; g < s.whole; ++g, src += 4, o += 16) {
      lookup16(src, &c0, &o0, &c1, &o1);
      put(o, c0, o0);
      put(o + 8, c1, o1);
    }
    if (s.rest) {
      lookup16(src, &c0, &o0, &c1, &o1);
      put(o, c0, _mm_and_si128(o0, s.m0));
      if (s.rest > 8) put(o + 8, c1, _mm_and_si128(o1, s.m1));
    }
  }
#endif
}

template <int BLEND, bool CHECK>
SW_INLINE void sprite4_rows(const SwDrawTarget& tg, const SwSpriteRows& r, const SwPipe& p) {
  Sprite4 s;
  {
    const __m128i* e = reinterpret_cast<const __m128i*>(p.clut->e);
    const __m128i e0 = _mm_load_si128(e), e1 = _mm_load_si128(e + 1), e2 = _mm_load_si128(e + 2),
                  e3 = _mm_load_si128(e + 3), low = _mm_set1_epi32(0xFFFF);
    __m128i ca = _mm_packus_epi32(_mm_and_si128(e0, low), _mm_and_si128(e1, low));
    __m128i cb = _mm_packus_epi32(_mm_and_si128(e2, low), _mm_and_si128(e3, low));
    if (p.clut_mod) {  // transparent entries are 0 and stay so
      const __m128i mr = k16(p.mod_r), mg = k16(p.mod_g), mb = k16(p.mod_b);
      ca = modulate8(ca, mr, mg, mb);
      cb = modulate8(cb, mr, mg, mb);
    }
#if SW_ISA >= 3
    s.c16 = _mm256_inserti128_si256(_mm256_castsi128_si256(ca), cb, 1);
#endif
    s.tlo = _mm_packus_epi16(_mm_and_si128(ca, k16(0xFF)), _mm_and_si128(cb, k16(0xFF)));
    s.thi = _mm_packus_epi16(_mm_srli_epi16(ca, 8), _mm_srli_epi16(cb, 8));
    s.top = _mm_packs_epi16(_mm_packs_epi32(_mm_srai_epi32(e0, 16), _mm_srai_epi32(e1, 16)),
                            _mm_packs_epi32(_mm_srai_epi32(e2, 16), _mm_srai_epi32(e3, 16)));
  }
  const int u = r.u0 & 255;
  s.sh = 4 * (u & 3);
  s.col0 = p.page_x + (u >> 2);
  s.whole = r.count / 16;
  s.rest = r.count % 16;
  {
    const int v0 = r.v0 & 255, vl = v0 + r.dv * (r.rows - 1);
    s.stepped = p.v_and == 0xFF && p.v_or == 0 && vl >= 0 && vl <= 255;
    s.tstep = s.stepped ? int64_t(r.dv) * 1024 : 0;
  }
  s.m0 = s.rest >= 8 ? k16(-1) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneMask + 8 - s.rest));
  s.m1 = s.rest > 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneMask + 16 - s.rest)) : _mm_setzero_si128();
  if (r.mark && tg.is_vram) gpu_vram_dirty_mark_rect(r.x, r.y0, r.count, r.rows);
  if (tg.band_count <= 1)
    sprite4_run<BLEND, CHECK>(s, tg, r, p, r.y0, r.y0 + r.rows);
  else
    sw_owned_rows(tg, r.y0, r.y0 + r.rows, [&](int ya, int yb) { sprite4_run<BLEND, CHECK>(s, tg, r, p, ya, yb); });
}

// Whether rows of 4-bit texels can take sprite4_rows; if so, draws them.
template <int BLEND>
SW_INLINE bool sprite4_fused(const SwDrawTarget& tg, const SwSpriteRows& r, const SwPipe& p) {
  const int u = r.u0 & 255;
  if (r.du != 1 || p.u_and != 0xFF || p.u_or != 0 || u + r.count > 256 ||
      p.page_x + (u >> 2) + 4 * ((r.count + 15) / 16) > 1023 || r.x + (r.count + 7) / 8 * 8 > tg.width)
    return false;
  if (p.mask_check)
    sprite4_rows<BLEND, true>(tg, r, p);
  else
    sprite4_rows<BLEND, false>(tg, r, p);
  return true;
}

// p with its 16 CLUT entries modulated as p.clut_mod asks, into mod, and
// no modulation left to do.
SW_INLINE SwPipe sprite4_pipe_modulated(const SwPipe& p, SwClut* mod) {
  const __m128i mr = k16(p.mod_r), mg = k16(p.mod_g), mb = k16(p.mod_b);
  for (int i = 0; i < 16; i += 8) {
    const __m128i e0 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.clut->e + i));
    const __m128i e1 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.clut->e + i + 4));
    const __m128i c = modulate8(
        _mm_packus_epi32(_mm_and_si128(e0, _mm_set1_epi32(0xFFFF)), _mm_and_si128(e1, _mm_set1_epi32(0xFFFF))), mr,
        mg, mb);
    const __m128i o = _mm_packs_epi32(_mm_srai_epi32(e0, 16), _mm_srai_epi32(e1, 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(mod->e + i), _mm_unpacklo_epi16(c, o));
    _mm_store_si128(reinterpret_cast<__m128i*>(mod->e + i + 4), _mm_unpackhi_epi16(c, o));
  }
  SwPipe q = p;
  q.clut = mod;
  q.clut_mod = 0;
  return q;
}
#endif

#if SW_ISA == 1
template <int BLEND, bool TEX>
void store_kernel(uint16_t* d, const uint16_t* end, const uint16_t* col, const uint16_t* opq, int n, const SwPipe& p);

// Rows of 4-bit texels 1:1: sprite4_rows where it can, else each row's
// texels, then its pixels.
template <int SRC, int BLEND>
void sprite_rows_kernel(const SwDrawTarget& tg, const SwSpriteRows& r, const SwPipe& p) {
  static_assert(SRC == SW_SRC_T4, "this level's sprite rows are 4-bit only");
  if (sprite4_fused<BLEND>(tg, r, p)) return;
  alignas(64) SwClut mod;
  const SwPipe q = p.clut_mod ? sprite4_pipe_modulated(p, &mod) : p;
  enum : int { kChunk = 1024 };
  alignas(16) uint16_t col[kChunk + 8], opq[kChunk + 8];
  const bool mark_each = r.mark && !sw_mark_rows_at_once(tg, r.y0, r.rows, r.x, r.x + r.count);
  for (int k = 0; k < r.rows; ++k) {
    const int yy = r.y0 + k;
    if (!sw_owns_row(tg, yy)) continue;
    if (mark_each) sw_mark_span(tg, yy, r.x, r.x + r.count);
    uint16_t* row = tg.pixels + int64_t(yy) * tg.width;
    for (int c = 0; c < r.count; c += kChunk) {
      const int n = r.count - c < kChunk ? r.count - c : kChunk;
      const SwTexRun run{r.v0 + r.dv * k, r.u0 + r.du * c, r.du, n, nullptr};
      texels_kernel<SRC>(run, q, col, opq);
      store_kernel<BLEND, true>(row + r.x + c, row + tg.width, col, opq, n, q);
    }
  }
}
#endif

#if SW_ISA >= 2
// A rectangle's rows of texels 1:1 through the pipeline 8 at a time:
// texels_kernel and store_kernel in one pass, without the buffers, the
// texture's lanes set up once for all rows.
template <int SRC, int BLEND>
void sprite_rows_kernel(const SwDrawTarget& tg, const SwSpriteRows& r, const SwPipe& p) {
  if constexpr (SRC == SW_SRC_T4) {
    if (sprite4_fused<BLEND>(tg, r, p)) return;
    if (p.clut_mod) {  // the gathers take the modulated table
      alignas(64) SwClut mod;
      sprite_rows_kernel<SRC, BLEND>(tg, r, sprite4_pipe_modulated(p, &mod));
      return;
    }
  }
  const TexV t = texv(p);
  const PipeMasks pm = pipe_masks(p);
  const bool forward = r.du == 1;
  const __m256i du8 = k32(8 * r.du);
  const __m256i u_first = _mm256_add_epi32(k32(r.u0), _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), k32(r.du)));
  const bool mark_each = r.mark && !sw_mark_rows_at_once(tg, r.y0, r.rows, r.x, r.x + r.count);
  for (int k = 0; k < r.rows; ++k) {
    const int yy = r.y0 + k;
    if (!sw_owns_row(tg, yy)) continue;
    if (mark_each) sw_mark_span(tg, yy, r.x, r.x + r.count);
    uint16_t* d = tg.pixels + int64_t(yy) * tg.width + r.x;
    const uint16_t* end = tg.pixels + int64_t(yy) * tg.width + tg.width;
    const int v = r.v0 + r.dv * k;
    const __m256i v8 = k32(v);
    // Rows read left to right, as most sprites do, come straight from VRAM.
    const uint16_t* row = texel_row(p, v);
    __m256i u8 = u_first;
    for (int i = 0; i < r.count; i += 8) {
      __m128i c, o;
      rect_source8<SRC>(forward, r.u0 + i, row, u8, v8, t, p, &c, &o);
      store8<BLEND, true>(d + i, r.count - i, end, c, o, pm);
      u8 = _mm256_add_epi32(u8, du8);
    }
  }
}

template <int SRC>
constexpr auto sprite_rows() {
  using Row = std::array<void (*)(const SwDrawTarget&, const SwSpriteRows&, const SwPipe&), SW_BLEND_COUNT>;
  if constexpr (!part_has(SRC))
    return Row{};
  else
    return Row{sprite_rows_kernel<SRC, 0>, sprite_rows_kernel<SRC, 1>, sprite_rows_kernel<SRC, 2>,
               sprite_rows_kernel<SRC, 3>, sprite_rows_kernel<SRC, 4>};
}
#endif

template <int BLEND, bool TEX>
void store_kernel(uint16_t* d, const uint16_t* end, const uint16_t* col, const uint16_t* opq, int n,
                  const SwPipe& p) {
#if SW_ISA >= 1
  const PipeMasks pm = pipe_masks(p);
  for (int k = 0; k < n; k += 8)
    store8<BLEND, TEX>(d + k, n - k, end, _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + k)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(opq + k)), pm);
#else
  (void)end;
  for (int k = 0; k < n; ++k)
    if (opq[k]) put1<BLEND, TEX>(d + k, col[k], p);
#endif
}

// ---- The table ----------------------------------------------------------------

// Untextured sources have one set-up: their narrow entries are the same.
template <int SRC, bool NARROW>
constexpr auto tri_row() {
  constexpr bool N = NARROW && sw_src_textured(SRC);
  using Row = std::array<void (*)(const SwTri&, const SwPipe&, const SwDrawTarget&), SW_BLEND_COUNT>;
  if constexpr (!part_has(SRC))
    return Row{};
  else
    return Row{tri_kernel1<SRC, 0, N>, tri_kernel1<SRC, 1, N>, tri_kernel1<SRC, 2, N>, tri_kernel1<SRC, 3, N>,
               tri_kernel1<SRC, 4, N>};
}
template <int SRC>
constexpr auto tris_row() {
  constexpr bool N = sw_src_textured(SRC);
  using Row = std::array<void (*)(const SwTri*, int, const SwPipe&, const SwDrawTarget&), SW_BLEND_COUNT>;
  if constexpr (!part_has(SRC))
    return Row{};
  else
    return Row{tri_kernel<SRC, 0, N>, tri_kernel<SRC, 1, N>, tri_kernel<SRC, 2, N>, tri_kernel<SRC, 3, N>,
               tri_kernel<SRC, 4, N>};
}

template <size_t... S>
constexpr SwKernels make_kernels(const char* name, std::index_sequence<S...>) {
  SwKernels k{};
  k.name = name;
  const std::array<std::array<void (*)(const SwTri&, const SwPipe&, const SwDrawTarget&), SW_BLEND_COUNT>,
                   SW_SRC_COUNT>
      rows = {tri_row<int(S), false>()...}, narrow = {tri_row<int(S), true>()...};
  const std::array<std::array<void (*)(const SwTri*, int, const SwPipe&, const SwDrawTarget&), SW_BLEND_COUNT>,
                   SW_SRC_COUNT>
      tris = {tris_row<int(S)>()...};
  for (int s = 0; s < SW_SRC_COUNT; ++s)
    for (int b = 0; b < SW_BLEND_COUNT; ++b) {
      k.tri[s][b] = rows[size_t(s)][size_t(b)];
      k.tri_narrow[s][b] = narrow[size_t(s)][size_t(b)];
      k.tris_narrow[s][b] = tris[size_t(s)][size_t(b)];
    }
#if SW_PART_REST
  k.texels[SW_SRC_T4] = texels_kernel<SW_SRC_T4>;
  k.texels[SW_SRC_T8] = texels_kernel<SW_SRC_T8>;
  k.texels[SW_SRC_T15] = texels_kernel<SW_SRC_T15>;
  k.texels[SW_SRC_T15_MOD] = texels_kernel<SW_SRC_T15_MOD>;
  k.store[0][0] = store_kernel<0, false>;
  k.store[1][0] = store_kernel<1, false>;
  k.store[2][0] = store_kernel<2, false>;
  k.store[3][0] = store_kernel<3, false>;
  k.store[4][0] = store_kernel<4, false>;
  k.store[0][1] = store_kernel<0, true>;
  k.store[1][1] = store_kernel<1, true>;
  k.store[2][1] = store_kernel<2, true>;
  k.store[3][1] = store_kernel<3, true>;
  k.store[4][1] = store_kernel<4, true>;
#if SW_ISA >= 2
  k.narrow_setup = tri_narrow_setup;
  k.gouraud_setup = tri_gouraud_setup;
#endif
#endif
#if SW_ISA >= 2
  const std::array<std::array<void (*)(const SwDrawTarget&, const SwSpriteRows&, const SwPipe&), SW_BLEND_COUNT>,
                   SW_SRC_T15_MOD + 1>
      sprites = {{{}, {}, sprite_rows<SW_SRC_T4>(), sprite_rows<SW_SRC_T8>(), sprite_rows<SW_SRC_T15>(),
                  sprite_rows<SW_SRC_T15_MOD>()}};
  for (int s = SW_SRC_T4; s <= SW_SRC_T15_MOD; ++s)
    for (int b = 0; b < SW_BLEND_COUNT; ++b) k.sprite_rows[s][b] = sprites[size_t(s)][size_t(b)];
#elif SW_ISA == 1
  if constexpr (part_has(SW_SRC_T4)) {
    k.sprite_rows[SW_SRC_T4][0] = sprite_rows_kernel<SW_SRC_T4, 0>;
    k.sprite_rows[SW_SRC_T4][1] = sprite_rows_kernel<SW_SRC_T4, 1>;
    k.sprite_rows[SW_SRC_T4][2] = sprite_rows_kernel<SW_SRC_T4, 2>;
    k.sprite_rows[SW_SRC_T4][3] = sprite_rows_kernel<SW_SRC_T4, 3>;
    k.sprite_rows[SW_SRC_T4][4] = sprite_rows_kernel<SW_SRC_T4, 4>;
  }
#endif
  return k;
}
