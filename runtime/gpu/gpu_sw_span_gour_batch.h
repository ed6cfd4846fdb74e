// Gouraud rows of a triangle half many at a time, for the AVX-512 level
// (included by gpu_sw_span_impl.h there, inside its namespace). Small
// triangles have rows of a few pixels, where span_gouraud_lanes' set-up
// costs more than its pixels: here up to 16 rows of a half whose left edge
// is known and that needs no clipping get their colours' starts and steps
// together, one row per 32-bit lane, and their pixels are worked 16 at a
// time in one stream regardless of which row they belong to (each lane
// picks its row's values by index). Every value is span_gouraud_lanes'
// own (j0 is 0 on such rows, W the row's width): pixels are identical.
// Flat spans take the level's masked stores here too.
#if SW_ISA >= 3
// GCC 12 takes the compiler headers' own undefined vectors (the upper
// lanes of a cast, a permute's unused source) for uninitialised reads.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Rows of a batch, and the widest row it takes into its stream (a wider
// one is drawn on its own, span_gouraud_lanes amortising its set-up).
enum : int { kGourBatchRows = 16, kGourBatchWide = 16 };

SW_INLINE __m256i k16y(int v) { return _mm256_set1_epi16(short(v)); }

// A row's step multiplier by its width n (up to kGourBatchWide):
// span_gouraud_lanes' (sw_recip(n) >> 37) + 1.
constexpr uint64_t gour_mult(int n) { return (~uint64_t(0) / uint64_t(n < 1 ? 1 : n) >> 37) + 1; }
// Widths 0-16 (0 draws nothing), in the two halves a permute takes.
struct GourMults {
  alignas(64) int32_t v[32];
};
constexpr GourMults kGourMult = [] {
  GourMults t{};
  for (int n = 0; n <= kGourBatchWide; ++n) t.v[n] = int32_t(gour_mult(n));
  return t;
}();

// blend8 over 16 pixels.
template <int BLEND>
SW_INLINE __m256i blend16(__m256i b, __m256i f) {
  if constexpr (BLEND == SW_BLEND_M0) {
    return _mm256_add_epi16(_mm256_and_si256(b, f), _mm256_srli_epi16(_mm256_and_si256(_mm256_xor_si256(b, f), k16y(0x7BDE)), 1));
  } else if constexpr (BLEND == SW_BLEND_M0 + 2) {
    const __m256i r = _mm256_subs_epu16(_mm256_and_si256(b, k16y(0x001F)), _mm256_and_si256(f, k16y(0x001F)));
    const __m256i g = _mm256_subs_epu16(_mm256_and_si256(b, k16y(0x03E0)), _mm256_and_si256(f, k16y(0x03E0)));
    const __m256i bl = _mm256_subs_epu16(_mm256_and_si256(b, k16y(0x7C00)), _mm256_and_si256(f, k16y(0x7C00)));
    return _mm256_or_si256(_mm256_or_si256(r, g), bl);
  } else {
    if constexpr (BLEND == SW_BLEND_M0 + 3) f = _mm256_and_si256(_mm256_srli_epi16(f, 2), k16y(0x1CE7));
    const __m256i r =
        _mm256_min_epu16(_mm256_add_epi16(_mm256_and_si256(b, k16y(0x001F)), _mm256_and_si256(f, k16y(0x001F))), k16y(0x001F));
    const __m256i g =
        _mm256_min_epu16(_mm256_add_epi16(_mm256_and_si256(b, k16y(0x03E0)), _mm256_and_si256(f, k16y(0x03E0))), k16y(0x03E0));
    const __m256i bl =
        _mm256_min_epu16(_mm256_add_epi16(_mm256_and_si256(b, k16y(0x7C00)), _mm256_and_si256(f, k16y(0x7C00))), k16y(0x7C00));
    return _mm256_or_si256(_mm256_or_si256(r, g), bl);
  }
}

// pipe8 for 16 untextured pixels, every one drawn.
template <int BLEND>
SW_INLINE __m256i gour_pipe16(__m256i dst, __m256i src, __m256i set, __m256i check) {
  __m256i out = src;
  if constexpr (BLEND != SW_BLEND_NONE)
    out = blend16<BLEND>(BLEND == SW_BLEND_M0 ? _mm256_and_si256(dst, _mm256_set1_epi16(0x7FFF)) : dst, src);
  out = _mm256_or_si256(out, set);
  return _mm256_mask_mov_epi16(out, _mm256_test_epi16_mask(dst, check), dst);
}

// span_gouraud_lanes 16 pixels a step, the last one's lanes past the span
// masked off in the load and store (no copy at the row's end).
template <int BLEND>
SW_INLINE void span_gouraud16(uint16_t* d, int n, int j0, int W, uint64_t m, __m256i L64, __m256i R64,
                              const PipeMasks& pm) {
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
  const __m512i scs = _mm512_zextsi128_si512(_mm_sign_epi32(cs, dd));
  const __m512i start = _mm512_zextsi128_si512(
      _mm_add_epi32(_mm_slli_epi32(L, SW_GSPAN), _mm_srli_epi32(_mm_srai_epi32(dd, 31), 32 - SW_GSPAN)));
  const __m512i j = _mm512_add_epi32(_mm512_set1_epi32(j0),
                                     _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  __m512i acc[3], st[3];
  for (int i = 0; i < 3; ++i) {
    const __m512i sel = _mm512_set1_epi32(i), si = _mm512_permutexvar_epi32(sel, scs);
    acc[i] = _mm512_add_epi32(_mm512_permutexvar_epi32(sel, start), _mm512_mullo_epi32(j, si));
    st[i] = _mm512_slli_epi32(si, 4);
  }
  const __m256i set = _mm256_broadcastw_epi16(pm.set), check = _mm256_broadcastw_epi16(pm.check);
  const bool need_dst = BLEND != SW_BLEND_NONE || _mm_cvtsi128_si32(pm.check) != 0;
  for (;; n -= 16, d += 16) {
    const __m512i px = _mm512_or_si512(
        _mm512_srli_epi32(acc[0], SW_GSPAN),
        _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(acc[1], SW_GSPAN), 5),
                        _mm512_slli_epi32(_mm512_srli_epi32(acc[2], SW_GSPAN), 10)));
    const __m256i src = _mm512_cvtepi32_epi16(px);
    __mmask16 k = n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1);
    if (order_on()) k = order_keep(d, k);
    __m256i out;
    if (need_dst) {
      const __m256i dst = _mm256_maskz_loadu_epi16(k, d);
      out = gour_pipe16<BLEND>(dst, src, set, check);
      if (order_on()) order_mark(d, k & ~_mm256_test_epi16_mask(dst, check));
    } else {
      out = _mm256_or_si256(src, set);
      if (order_on()) order_mark(d, k);
    }
    _mm256_mask_storeu_epi16(d, k, out);
    if (n <= 16) return;
    for (int i = 0; i < 3; ++i) acc[i] = _mm512_add_epi32(acc[i], st[i]);
  }
}

// span_flat with 16-pixel steps and masked tails; unblended and unchecked,
// 32 pixels a store.
template <int BLEND>
SW_INLINE void span_flat16(uint16_t* d, int n, const SwPipe& p, const PipeMasks& pm) {
  if (BLEND == SW_BLEND_NONE && !p.mask_check && !order_on()) {
    const __m512i v = _mm512_set1_epi16(short(p.colour | p.mask_set));
    for (; n >= 32; n -= 32, d += 32) _mm512_storeu_si512(d, v);
    if (n > 0) _mm512_mask_storeu_epi16(d, __mmask32((1u << n) - 1), v);
    return;
  }
  const __m256i src = _mm256_set1_epi16(short(p.colour));
  const __m256i set = _mm256_broadcastw_epi16(pm.set), check = _mm256_broadcastw_epi16(pm.check);
  for (; n > 0; n -= 16, d += 16) {
    __mmask16 k = n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1);
    if (order_on()) k = order_keep(d, k);
    const __m256i dst = _mm256_maskz_loadu_epi16(k, d);
    if (order_on()) order_mark(d, k & ~_mm256_test_epi16_mask(dst, check));
    _mm256_mask_storeu_epi16(d, k, gour_pipe16<BLEND>(dst, src, set, check));
  }
}

// Whole parts of channel i of a Gouraud edge (GourEdge) at its next 16
// rows, row k in lane k: the high halves of acc + k step, in 64 bits.
SW_INLINE __m512i gour_rows16(const GourEdge& g, int i) {
  const __m512i sel = _mm512_set1_epi64(i);
  const __m512i acc = _mm512_permutexvar_epi64(sel, _mm512_zextsi256_si512(g.acc));
  const __m512i st = _mm512_permutexvar_epi64(sel, _mm512_zextsi256_si512(g.step));
  const __m512i lo = _mm512_add_epi64(acc, _mm512_mullo_epi64(st, _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m512i hi = _mm512_add_epi64(lo, _mm512_slli_epi64(st, 3));
  return _mm512_permutex2var_epi32(
      lo, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), hi);
}

// The edge that takes over at the middle row of a whole triangle in one
// batch (gour_batch with TWO): its column f2 at that row, stepped by s2,
// its colours g2 there, and whether it replaces edge b (else edge a).
struct GourSecond {
  int split;  // the batch's row where it takes over
  bool b;
  uint64_t f2, s2;
  GourEdge g2;
};

// Rows [0, count) from `row` on (count <= kGourBatchRows) of a half whose
// edge a is left of edge b on every row, inside the target: fa, fb (the
// edges' columns in 32.32, stepped by sa, sb), ga, gb (their colours) and
// row advance past them. With TWO the rows are both halves of a triangle,
// one edge replaced from row sc.split on (sc), and only row advances.
template <int BLEND, bool TWO = false>
SW_INLINE void gour_batch(int count, uint16_t*& row, int width, uint64_t& fa, uint64_t& fb, uint64_t sa, uint64_t sb,
                          GourEdge& ga, GourEdge& gb, const PipeMasks& pm,
                          [[maybe_unused]] const GourSecond& sc = GourSecond{}) {
  // The second edge's colours as from row 0 (acc - split step), so that
  // row r of either edge is acc + r step, modulo 2^64.
  [[maybe_unused]] GourEdge g2;
  if constexpr (TWO)
    g2 = {_mm256_sub_epi64(sc.g2.acc, _mm256_mullo_epi64(_mm256_set1_epi64x(sc.split), sc.g2.step)), sc.g2.step};
  const __m256i set = _mm256_broadcastw_epi16(pm.set), check = _mm256_broadcastw_epi16(pm.check);
  const bool need_dst = BLEND != SW_BLEND_NONE || _mm_cvtsi128_si32(pm.check) != 0;
  // The rows' columns in lanes, row r in lane r: the high halves of the
  // edges' f + r s (modulo 2^64, as stepping them a row at a time).
  const __m512i ramp = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto columns = [&](uint64_t f, uint64_t s) SW_INLINE_LAMBDA {
    const __m512i sv = _mm512_set1_epi64(int64_t(s));
    const __m512i lo = _mm512_add_epi64(_mm512_set1_epi64(int64_t(f)),
                                        _mm512_mullo_epi64(sv, _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m512i hi = _mm512_add_epi64(lo, _mm512_slli_epi64(sv, 3));
    return _mm512_permutex2var_epi32(lo, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31),
                                     hi);
  };
  __m512i xa = columns(fa, sa), xb = columns(fb, sb);
  if constexpr (TWO) {
    const __m512i x2 = columns(sc.f2 - uint64_t(int64_t(sc.split)) * sc.s2, sc.s2);
    const __mmask16 later = __mmask16(0xFFFFu << sc.split);
    if (sc.b)
      xb = _mm512_mask_mov_epi32(xb, later, x2);
    else
      xa = _mm512_mask_mov_epi32(xa, later, x2);
  } else {
    fa += uint64_t(int64_t(count)) * sa;
    fb += uint64_t(int64_t(count)) * sb;
  }
  // Each row's pixels (none past count); a row wider than the stream takes
  // is drawn on its own.
  const __mmask16 live = __mmask16((1u << count) - 1);
  __m512i nv = _mm512_maskz_sub_epi32(live, xb, xa);
  for (unsigned wide = _mm512_mask_cmpgt_epi32_mask(live, nv, _mm512_set1_epi32(kGourBatchWide)); wide;
       wide &= wide - 1) {
    const int r = __builtin_ctz(wide);
    const __m256i k = _mm256_set1_epi64x(r);
    const GourEdge& ea = TWO && r >= sc.split && !sc.b ? g2 : ga;
    const GourEdge& eb = TWO && r >= sc.split && sc.b ? g2 : gb;
    alignas(64) int32_t x[16], n[16];
    _mm512_store_si512(x, xa);
    _mm512_store_si512(n, nv);
    span_gouraud16<BLEND>(row + int64_t(r) * width + x[r], n[r], 0, n[r], g_sw_recip.v[n[r]],
                          _mm256_add_epi64(ea.acc, _mm256_mullo_epi64(k, ea.step)),
                          _mm256_add_epi64(eb.acc, _mm256_mullo_epi64(k, eb.step)), pm);
    nv = _mm512_mask_mov_epi32(nv, __mmask16(1u << r), _mm512_setzero_si512());
  }
  // Where each row starts in the stream (the sums of the rows before it),
  // and on the target.
  __m512i incl = nv;
  incl = _mm512_add_epi32(incl, _mm512_alignr_epi32(incl, _mm512_setzero_si512(), 15));
  incl = _mm512_add_epi32(incl, _mm512_alignr_epi32(incl, _mm512_setzero_si512(), 14));
  incl = _mm512_add_epi32(incl, _mm512_alignr_epi32(incl, _mm512_setzero_si512(), 12));
  incl = _mm512_add_epi32(incl, _mm512_alignr_epi32(incl, _mm512_setzero_si512(), 8));
  const __m512i offv = _mm512_sub_epi32(incl, nv);
  const int total = _mm_extract_epi32(_mm512_extracti32x4_epi32(incl, 3), 3);
  // Per row: its pixels, where they start in the stream and on the target
  // (from row); per stream pixel its row (one 16-byte store a row, in
  // order, so that each row's overwrites the last one's tail).
  alignas(64) int32_t nn[kGourBatchRows], off[kGourBatchRows], at[kGourBatchRows];
  _mm512_store_si512(nn, nv);
  _mm512_store_si512(off, offv);
  _mm512_store_si512(at, _mm512_add_epi32(_mm512_mullo_epi32(ramp, _mm512_set1_epi32(width)), xa));
  alignas(64) uint8_t rid[kGourBatchRows * kGourBatchWide + 16];
  alignas(64) uint16_t dbuf[kGourBatchRows * kGourBatchWide + 16], pix[kGourBatchRows * kGourBatchWide + 16];
  for (int r = 0; r < count; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rid + off[r]), _mm_set1_epi8(char(r)));
    if (need_dst)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dbuf + off[r]),
                          _mm256_maskz_loadu_epi16(__mmask16((1u << nn[r]) - 1), row + at[r]));
  }
  if (total > 0) {
    // Each row's channels as span_gouraud_lanes has them: start L 2^SW_GSPAN
    // (plus 2^SW_GSPAN - 1 when falling), step sign(R - L) |R - L| mult.
    const __m512i mv = _mm512_permutex2var_epi32(_mm512_load_si512(kGourMult.v), nv, _mm512_load_si512(kGourMult.v + 16));
    __m512i start[3], scs[3];
    for (int i = 0; i < 3; ++i) {
      __m512i L = gour_rows16(ga, i), R = gour_rows16(gb, i);
      if constexpr (TWO) {
        const __mmask16 later = __mmask16(0xFFFFu << sc.split);
        if (sc.b)
          R = _mm512_mask_blend_epi32(later, R, gour_rows16(g2, i));
        else
          L = _mm512_mask_blend_epi32(later, L, gour_rows16(g2, i));
      }
      const __m512i dd = _mm512_sub_epi32(R, L);
      const __mmask16 neg = _mm512_movepi32_mask(dd);
      const __m512i cs = _mm512_mullo_epi32(_mm512_abs_epi32(dd), mv);
      scs[i] = _mm512_mask_sub_epi32(cs, neg, _mm512_setzero_si512(), cs);
      start[i] = _mm512_mask_add_epi32(_mm512_slli_epi32(L, SW_GSPAN), neg, _mm512_slli_epi32(L, SW_GSPAN),
                                       _mm512_set1_epi32((1 << SW_GSPAN) - 1));
    }
    for (int pos = 0; pos < total; pos += 16) {
      const __m512i ri = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rid + pos)));
      const __m512i j = _mm512_sub_epi32(_mm512_add_epi32(_mm512_set1_epi32(pos), ramp), _mm512_permutexvar_epi32(ri, offv));
      __m512i c[3];
      for (int i = 0; i < 3; ++i)
        c[i] = _mm512_srli_epi32(_mm512_add_epi32(_mm512_permutexvar_epi32(ri, start[i]),
                                                  _mm512_mullo_epi32(j, _mm512_permutexvar_epi32(ri, scs[i]))),
                                 SW_GSPAN);
      const __m256i src = _mm512_cvtepi32_epi16(
          _mm512_or_si512(c[0], _mm512_or_si512(_mm512_slli_epi32(c[1], 5), _mm512_slli_epi32(c[2], 10))));
      const __m256i out =
          need_dst ? gour_pipe16<BLEND>(_mm256_load_si256(reinterpret_cast<const __m256i*>(dbuf + pos)), src, set, check)
                   : _mm256_or_si256(src, set);
      _mm256_store_si256(reinterpret_cast<__m256i*>(pix + pos), out);
    }
    for (int r = 0; r < count; ++r) {
      uint16_t* d = row + at[r];
      __mmask16 k = __mmask16((1u << nn[r]) - 1);
      if (order_on()) {
        k = order_keep(d, k);
        const __mmask16 locked =
            need_dst ? _mm256_test_epi16_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(dbuf + off[r])), check)
                     : 0;
        order_mark(d, k & ~locked);
      }
      _mm256_mask_storeu_epi16(d, k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pix + off[r])));
    }
  }
  row += int64_t(count) * width;
  if constexpr (!TWO) {
    const __m256i k = _mm256_set1_epi64x(count);
    ga.acc = _mm256_add_epi64(ga.acc, _mm256_mullo_epi64(k, ga.step));
    gb.acc = _mm256_add_epi64(gb.acc, _mm256_mullo_epi64(k, gb.step));
  }
}

// ---- Textured spans 16 pixels a step --------------------------------------------

// 8-bit and 4-bit texels 16 pixels a step (tex16_step), for wide spans
// (span_tex16: the 64-bit attributes of pixels 0-7 and 8-15 in two
// vectors, one permute giving the 16 whole parts in pixel order) and
// narrow ones of more than four pixels (span_tex_lanes16): gathers of only
// the span's lanes; the 16 CLUT entries of 4-bit texels one table lookup;
// transparent texels and the lanes past the span left out of a masked
// store.
// 32-bit words at base + SCALE idx in the lanes of kt (a run from lane 0),
// 0 in the others; by loads, a group of four lanes at a time.
template <int SCALE>
SW_INLINE __m512i gather16_live(const int* base, __m512i idx, __mmask16 kt) {
  if constexpr (SW_LANE_LOADS) {
    __m512i r = _mm512_zextsi128_si512(loads4<SCALE>(base, _mm512_castsi512_si128(idx)));
    if (kt & 0xF0) r = _mm512_inserti32x4(r, loads4<SCALE>(base, _mm512_extracti32x4_epi32(idx, 1)), 1);
    if (kt & 0xF00) r = _mm512_inserti32x4(r, loads4<SCALE>(base, _mm512_extracti32x4_epi32(idx, 2)), 2);
    if (kt & 0xF000) r = _mm512_inserti32x4(r, loads4<SCALE>(base, _mm512_extracti32x4_epi32(idx, 3)), 3);
    return r;
  } else {
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), kt, idx, base, SCALE);
  }
}

// A draw's pipeline masks in 16 lanes, for tex16_step.
struct Tex16 {
  __m256i set, check;
  bool need_dst;
};
template <int BLEND>
SW_INLINE Tex16 tex16(const PipeMasks& pm) {
  return {_mm256_broadcastw_epi16(pm.set), _mm256_broadcastw_epi16(pm.check),
          BLEND != SW_BLEND_NONE || _mm_cvtsi128_si32(pm.check) != 0};
}

// 16 texels' colours src (bit 15 from the texel) through the pipeline at
// d, in lanes kw (drawn, opaque, not yet written by a newer draw).
template <int BLEND>
SW_INLINE void tex16_put(uint16_t* d, __mmask16 kw, __m256i src, const Tex16& k) {
  __m256i out = src;
  if (k.need_dst) {
    const __m256i dst = _mm256_maskz_loadu_epi16(kw, d);
    if constexpr (BLEND != SW_BLEND_NONE) {  // where the texel's bit 15 is set, which stays
      const __m256i bl =
          blend16<BLEND>(BLEND == SW_BLEND_M0 ? _mm256_and_si256(dst, _mm256_set1_epi16(0x7FFF)) : dst, src);
      out = _mm256_mask_mov_epi16(src, _mm256_movepi16_mask(src), _mm256_or_si256(bl, _mm256_set1_epi16(short(0x8000))));
    }
    kw &= ~_mm256_test_epi16_mask(dst, k.check);
  }
  if (order_on()) order_mark(d, kw);
  _mm256_mask_storeu_epi16(d, kw, _mm256_or_si256(out, k.set));
}

// tex16_step's other constants (g_sw_lanes', the texture's lanes in TexV)
// in 16 lanes: a broadcast of the first lane from memory, which the step's
// instructions take as an operand. Built from immediates per span they
// cost two instructions each; held per draw, registers the row walk then
// spills.
SW_INLINE __m512i k512(const int32_t (&k)[8]) { return _mm512_set1_epi32(k[0]); }
SW_INLINE __m512i k512(const __m256i& k) { return _mm512_set1_epi32(reinterpret_cast<const int32_t*>(&k)[0]); }

// The pixels of lanes kt (a run from lane 0) at d from the whole parts w
// of their attributes (u, v, then r, g, b when shaded).
template <int SRC, int BLEND>
SW_INLINE void tex16_step(uint16_t* d, __mmask16 kt, const __m512i* w, const Tex16& k, const TexV& t) {
  constexpr bool SHADED = sw_src_shaded(SRC);
  constexpr int depth = src_depth<SRC>();
  static_assert(depth < 2, "15-bit texels take span_tex");
  // Lanes a newer draw wrote read no texels (kt may have holes from here).
  if (order_on()) kt = order_keep(d, kt);
  // The tables' addresses made opaque here, so that their loads stay at
  // their uses instead of being hoisted out of the row walk.
  const SwLaneConsts* K = &g_sw_lanes;
  const TexV* T = &t;
  asm("" : "+r"(K), "+r"(T));
  const __m512i u = _mm512_or_si512(_mm512_and_si512(w[0], k512(T->u_and)), k512(T->u_or));
  const __m512i vv = _mm512_or_si512(_mm512_and_si512(w[1], k512(T->v_and)), k512(T->v_or));
  const __m512i k2047 = k512(K->k2047);
  __m512i e;  // colour in the low half, 0xFFFF in the high half when opaque
  if constexpr (depth == 0) {
    const __m512i col = _mm512_and_si512(_mm512_add_epi32(_mm512_srli_epi32(u, 1), k512(T->px2)), k2047);
    const __m512i x = gather16_live<1>(t.tex, _mm512_or_si512(_mm512_slli_epi32(vv, 11), col), kt);
    const __m512i sh = _mm512_add_epi32(_mm512_slli_epi32(_mm512_and_si512(u, k512(K->k1)), 2), k512(T->sh0));
    // clut0 and clut1 lie side by side: the 16 entries in one load.
    static_assert(offsetof(TexV, clut1) == offsetof(TexV, clut0) + sizeof(__m256i));
    e = _mm512_permutexvar_epi32(_mm512_and_si512(_mm512_srlv_epi32(x, sh), k512(K->k15)),
                                 _mm512_loadu_si512(&T->clut0));
  } else {
    const __m512i col = _mm512_and_si512(_mm512_add_epi32(u, k512(T->px2)), k2047);
    const __m512i x = _mm512_shuffle_epi8(gather16_live<1>(t.tex, _mm512_or_si512(_mm512_slli_epi32(vv, 11), col), kt),
                                          _mm512_broadcast_i64x4(T->pick8));
    e = gather16_live<4>(t.clut, x, kt);
  }
  __mmask16 kw = kt & _mm512_test_epi32_mask(e, k512(K->kffff0000));
  if constexpr (SHADED) {
    auto channel = [&](__m512i c, const int32_t(&bits)[8], const int32_t(&cap)[8]) SW_INLINE_LAMBDA {
      return _mm512_min_epu32(_mm512_srli_epi32(_mm512_madd_epi16(_mm512_and_si512(e, k512(bits)), c), 7), k512(cap));
    };
    const __m512i rr = channel(w[2], K->k31, K->k31);
    const __m512i gg = _mm512_and_si512(channel(w[3], K->k3e0, K->k3ff), k512(K->k3e0));
    const __m512i bb = _mm512_and_si512(channel(w[4], K->k7c00, K->k7fff), k512(K->k7c00));
    // Only the low half is kept (the opacity above bit 15 goes).
    e = _mm512_or_si512(_mm512_or_si512(rr, gg), _mm512_or_si512(bb, _mm512_and_si512(e, k512(K->kffff8000))));
  }
  tex16_put<BLEND>(d, kw, _mm512_cvtepi32_epi16(e), k);
}

SW_INLINE __mmask16 live16(int n) { return n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1); }

template <int SRC, int BLEND>
SW_INLINE void span_tex16(uint16_t* d, int n, const int64_t* v, const int64_t* s,
                          const PipeMasks& pm, const TexV& t) {
  constexpr int NA = sw_src_shaded(SRC) ? 5 : 2;
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i ramp8 = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __m512i la[NA], lb[NA], st[NA];
  for (int i = 0; i < NA; ++i) {
    // Unsigned: lanes past the span may wrap, and are never used.
    const __m512i sv = _mm512_set1_epi64(s[i]);
    la[i] = _mm512_add_epi64(_mm512_set1_epi64(v[i]), _mm512_mullo_epi64(sv, ramp8));
    lb[i] = _mm512_add_epi64(la[i], _mm512_slli_epi64(sv, 3));
    st[i] = _mm512_slli_epi64(sv, 4);
  }
  const Tex16 k = tex16<BLEND>(pm);
  for (;; n -= 16, d += 16) {
    __m512i w[NA];
    for (int i = 0; i < NA; ++i) {
      w[i] = _mm512_srli_epi32(_mm512_permutex2var_epi32(la[i], odd, lb[i]), SW_FIX - 32);
      la[i] = _mm512_add_epi64(la[i], st[i]);
      lb[i] = _mm512_add_epi64(lb[i], st[i]);
    }
    tex16_step<SRC, BLEND>(d, live16(n), w, k, t);
    if (n <= 16) return;
  }
}

// span_tex_lanes 16 pixels a step, for 8-bit and 4-bit texels: attribute
// i of pixel k is lane i of L + (j0 + k) s, modulo 2^32.
template <int SRC, int BLEND>
SW_INLINE void span_tex_lanes16(uint16_t* d, int n, __m256i L, __m256i s, int j0, const PipeMasks& pm,
                                const TexV& t) {
  constexpr int NA = sw_src_shaded(SRC) ? 5 : 2;
  const __m512i j = _mm512_add_epi32(_mm512_set1_epi32(j0),
                                     _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  // Each attribute's start and step broadcast from memory into the
  // multiply and add that take them, not picked out of L and s by lane
  // permutes (the empty asm keeps the compiler from taking them back out
  // of the registers instead).
  alignas(32) int32_t Lm[8], sm[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(Lm), L);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sm), s);
  asm("" : "+m"(Lm), "+m"(sm));
  __m512i acc[NA];
  for (int i = 0; i < NA; ++i)
    acc[i] = _mm512_add_epi32(_mm512_set1_epi32(Lm[i]), _mm512_mullo_epi32(j, _mm512_set1_epi32(sm[i])));
  const Tex16 k = tex16<BLEND>(pm);
  for (;; n -= 16, d += 16) {
    __m512i w[NA];
    for (int i = 0; i < NA; ++i) w[i] = _mm512_srli_epi32(acc[i], SW_FIX_NARROW);
    tex16_step<SRC, BLEND>(d, live16(n), w, k, t);
    if (n <= 16) return;
    for (int i = 0; i < NA; ++i) acc[i] = _mm512_add_epi32(acc[i], _mm512_set1_epi32(int32_t(uint32_t(sm[i]) << 4)));
  }
}
#endif
