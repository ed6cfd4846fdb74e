// Software rasteriser, the scalar paths the span kernels leave (see
// gpu_sw_draw.h): perspective-corrected and filtered textures in 32-bit
// float, triangles too large for the kernels' fixed point in exact 128-bit
// rationals, and draws into VRAM that read their own texels or CLUT, one
// pixel at a time with each texel read just before its pixel is written.
// All of them give the values of the rules; the exact one equals the
// kernels wherever both can run.
//
// Float arithmetic is plain 32-bit IEEE with no contraction, so every build
// gives the same picture.
#include <cmath>
#include <cstdint>

#include "runtime/gpu/gpu_sw_draw.h"
#include "runtime/gpu/gpu_sw_internal.h"

namespace {

// ---- Texels -----------------------------------------------------------------

// The raw texel at (u, v) (0..255): 0x0000 is transparent. Through the raw
// CLUT table, or from VRAM when live.
uint16_t texel(const SwPipe& p, const SwTexRead& r, int u, int v) {
  // Bits cleared by u_and are replaced from u_or before the page is added: with u_and 0xF7 and
  // u_or 0x08, u = 3 becomes 11.
  u = int((uint32_t(u) & p.u_and) | p.u_or);
  v = int((uint32_t(v) & p.v_and) | p.v_or);
  // Rows wrap at 512 and columns at 1024, so a page at the edge of VRAM continues on the opposite
  // side and no read leaves the array.
  const uint16_t* row = p.vram + ((p.page_y + v) & 511) * 1024;
  int index;
  // A VRAM word packs four 4-bit or two 8-bit indices, lowest bits first. At 4 bits, u = 6 reads
  // word page_x + 1 shifted right by 8; at 8 bits, u = 5 reads word page_x + 2, also shifted by 8.
  if (r.depth == 0)
    index = (row[(p.page_x + (u >> 2)) & 1023] >> (4 * (u & 3))) & 0xF;
  else if (r.depth == 1)
    index = (row[(p.page_x + (u >> 1)) & 1023] >> (8 * (u & 1))) & 0xFF;
  else
    return row[(p.page_x + u) & 1023];
  if (!r.live) return uint16_t(p.clut->e[index]);
  return p.vram[(r.clut_y & 511) * 1024 + ((r.clut_x + index) & 1023)];
}

// The low limit is applied last, so it wins if the limits ever cross.
inline int clamp_lim(int c, int lo, int hi) {
  if (c > hi) c = hi;
  if (c < lo) c = lo;
  return c;
}

// Blends the texel under the sample with its neighbour on the nearer side in u and in v, plus the
// diagonal one. Positions are in 1/256 texel with the centre at 128: u = 10.25 gives fu = 64, so
// texel 10 weighs 192 and texel 9 weighs 64; u = 10.75 gives texel 11 the 64 instead.
uint16_t texel_bilinear(const SwPipe& p, const SwTexRead& r, float u, float v) {
  // Floor, not a cast, so that a negative position still has a fraction of zero or more.
  const float fu_floor = std::floor(u), fv_floor = std::floor(v);
  const int iu = int(fu_floor), iv = int(fv_floor);
  const int fu = int((u - fu_floor) * 256.0f), fv = int((v - fv_floor) * 256.0f);
  int du, wu, dv, wv;
  if (fu < 128) { du = -1; wu = 128 - fu; } else { du = 1; wu = fu - 128; }
  if (fv < 128) { dv = -1; wv = 128 - fv; } else { dv = 1; wv = fv - 128; }
  if (wu > 128) wu = 128;
  if (wv > 128) wv = 128;
  int bu = iu & 255, bv = iv & 255, nu = (iu + du) & 255, nv = (iv + dv) & 255;
  if (!r.window) {
    const int* lim = r.uv_lim;
    bu = clamp_lim(bu, lim[0], lim[2]);
    nu = clamp_lim(nu, lim[0], lim[2]);
    bv = clamp_lim(bv, lim[1], lim[3]);
    nv = clamp_lim(nv, lim[1], lim[3]);
  }
  const uint16_t t00 = texel(p, r, bu, bv);
  // The nearest texel alone decides transparency, so filtering neither grows nor shrinks the drawn
  // shape.
  if (t00 == 0) return 0;
  const uint16_t tx[4] = {t00, texel(p, r, nu, bv), texel(p, r, bu, nv), texel(p, r, nu, nv)};
  // The four weights add up to 65536. Each of wu and wv is at most 128, so the nearest texel holds
  // at least 128 * 128 = 16384 of it.
  int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  int W = 0, rr = 0, g = 0, b = 0, m = 0;
  for (int i = 0; i < 4; ++i) {
    // A transparent neighbour drops out of both the sums and W, so it does not darken the edge. W
    // cannot reach zero, because the nearest texel is known to be opaque here.
    if (tx[i] == 0) w[i] = 0;
    W += w[i];
    rr += w[i] * (tx[i] & 31);
    g += w[i] * ((tx[i] >> 5) & 31);
    b += w[i] * ((tx[i] >> 10) & 31);
    if (tx[i] & 0x8000) m += w[i];
  }
  uint16_t out = uint16_t((rr / W) | (g / W) << 5 | (b / W) << 10);
  // The top bit goes with the weighted majority, and a tie sets it. In put_texel this bit decides
  // whether the pixel blends.
  if (2 * m >= W) out |= 0x8000;
  return out;
}

// Half a target pixel in texels, less 1/64: 0.484375 at scale 1, 0.234375 at scale 2. A scale
// below 1 counts as 1, which also avoids a division by zero.
inline float sample_offset(int scale) { return 0.5f / float(scale < 1 ? 1 : scale) - 1.0f / 64.0f; }

// ---- Pixels -----------------------------------------------------------------

inline void put_plain(uint16_t* d, uint16_t f, int blend, const SwPipe& p) {
  // The old pixel is read only when blending or the mask test needs it.
  if (blend || p.mask_check) {
    const uint16_t dv = *d;
    if (dv & p.mask_check) return;
    if (blend) f = sw_blend(dv, f, blend - SW_BLEND_M0);
  }
  // The claim comes after the mask test, so a pixel rejected by the mask never makes one.
  if (!sw_order_claim(d)) return;
  *d = uint16_t(f | p.mask_set);
}

// A non-zero texel, modulated by (mr, mg, mb) unless raw.
inline void put_texel(uint16_t* d, uint16_t t, int raw, int mr, int mg, int mb, int blend, const SwPipe& p) {
  // The raw colour loses its top bit here because the final write puts the texel's own bit back.
  uint16_t f = raw ? uint16_t(t & 0x7FFF) : sw_modulate(t, mr, mg, mb);
  if (blend || p.mask_check) {
    const uint16_t dv = *d;
    if (dv & p.mask_check) return;
    // Unlike put_plain, a blended draw mixes only texels with the top bit set; the others are
    // written opaque.
    if (blend && (t & 0x8000)) f = sw_blend(dv, f, blend - SW_BLEND_M0);
  }
  if (!sw_order_claim(d)) return;
  *d = uint16_t(f | (t & 0x8000) | p.mask_set);
}

inline int clamp255(int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }

// ---- Triangle rows ------------------------------------------------------------

// Rows of a triangle, its edges and the span of each row, for both paths:
// row(y, left, right, x0, x1, pixels, upper) for every drawn row.
template <class Row>
void walk(const SwDrawTarget& tg, const int32_t* x, const int32_t* y, const int* o, Row row) {
  // o must come from sw_sort3, and the callers have already turned away triangles whose top and
  // bottom share a row.
  const int top = o[0], mid = o[1], bot = o[2];
  int y0 = y[top], y1 = y[bot];
  if (y0 < tg.clip_top) y0 = tg.clip_top;
  if (y0 < 0) y0 = 0;
  // clip_bottom is the last row drawn, while y1 is one past the end, hence the + 1.
  if (y1 > tg.clip_bottom + 1) y1 = tg.clip_bottom + 1;
  if (y1 > tg.height) y1 = tg.height;
  // The edges start from the unclipped vertices, so clipping or banding never changes where an
  // edge crosses a row.
  const SwEdgeFx el = sw_edge_setup(x[top], y[top], x[bot], y[bot]);
  const SwEdgeFx eu = sw_edge_setup(x[top], y[top], x[mid], y[mid]);
  const SwEdgeFx ew = sw_edge_setup(x[mid], y[mid], x[bot], y[bot]);
  sw_owned_rows(tg, y0, y1, [&](int ra, int rb) {
    for (int yy = ra; yy < rb; ++yy) {
      // Row y[mid] belongs to the lower edge. With a flat top the upper edge is never evaluated,
      // and with a flat bottom the lower one never is, so the row callbacks do not divide by a
      // zero height.
      const bool upper = yy < y[mid];
      const int xl = sw_edge_x(el, yy), xs = sw_edge_x(upper ? eu : ew, yy);
      // An empty row draws nothing, and skipping it keeps right - left above zero for the
      // divisions in the callbacks.
      if (xl == xs) continue;
      const bool long_left = xl < xs;
      const int left = long_left ? xl : xs, right = long_left ? xs : xl;
      int x0, x1;
      // Only x0 and x1 are clipped. left and right stay whole because interpolation measures from
      // them.
      if (!sw_span_columns(tg, left, right, &x0, &x1)) continue;
      uint16_t* pixels = tg.pixels + int64_t(yy) * tg.width;
      sw_mark_span(tg, yy, x0, x1);
      row(yy, left, right, x0, x1, pixels, upper, long_left);
    }
  });
}

// ---- Exact rationals ---------------------------------------------------------

// Triangles beyond the kernels' bounds, and textured triangles on VRAM that
// read what they write: the values of the rules from whole numbers.
void tri_exact(const SwDrawTarget& tg, const int32_t* x, const int32_t* y, const SwTriDraw& d) {
  int o[3];
  sw_sort3(y, o);
  // With all vertices on one row there is nothing to draw, and the long edge would have zero
  // height.
  if (y[o[0]] == y[o[2]]) return;
  const int ends[3][2] = {{o[0], o[2]}, {o[0], o[1]}, {o[1], o[2]}};  // long, upper, lower
  const bool gour = d.kind == SW_KIND_GOURAUD, flat = d.kind == SW_KIND_FLAT, shaded = d.kind == SW_KIND_SHADED;
  // Number of values interpolated from d.a: r, g, b for Gouraud; u, v for textured; u, v, r, g, b
  // for shaded.
  const int na = flat ? 0 : gour ? 3 : shaded ? 5 : 2;
  walk(tg, x, y, o, [&](int yy, int left, int right, int x0, int x1, uint16_t* row, bool upper, bool long_left) {
    if (flat) {
      for (int xx = x0; xx < x1; ++xx) put_plain(row + xx, d.pipe.colour, d.blend, d.pipe);
      return;
    }
    const int es = upper ? 1 : 2;
    const int eL = long_left ? 0 : es, eR = long_left ? es : 0;
    const int64_t W = right - left;
    // Each edge value as num / h (Gouraud: a whole number, h = 1).
    int64_t num[2][5], h[2];
    for (int side = 0; side < 2; ++side) {
      const int e = side ? eR : eL;
      const int a = ends[e][0], b = ends[e][1];
      const int64_t hh = int64_t(y[b]) - y[a], k = int64_t(yy) - y[a];
      // Gouraud truncates at the edge and again at the pixel; textured kinds keep the fraction for
      // one division at the end. From 10 to 15 over two rows, row 1 gives 12 for Gouraud, but 25
      // over 2 for a texture coordinate. Merging the two cases would change pixels.
      h[side] = gour ? 1 : hh;
      for (int i = 0; i < na; ++i) {
        const int64_t va = d.a[a][i], dv = int64_t(d.a[b][i]) - va;
        num[side][i] = gour ? va + dv * k / hh : va * hh + dv * k;
      }
    }
    for (int xx = x0; xx < x1; ++xx) {
      const int64_t j = xx - left;
      int val[5] = {};
      for (int i = 0; i < na; ++i) {
        if (gour) {
          val[i] = int(num[0][i] + (num[1][i] - num[0][i]) * j / W);
        } else {
          const __int128 hl = h[0], hr = h[1];
          // Both edge fractions are brought to the common denominator hl * hr * W. With 25/2 on
          // the left, 60/3 on the right, W = 4 and j = 1: (300 + 45) / 24 = 14.375, drawn as 14.
          // The products can outgrow 64 bits on large triangles.
          const __int128 n = __int128(num[0][i]) * hr * W + (__int128(num[1][i]) * hl - __int128(num[0][i]) * hr) * j;
          val[i] = int(n / (hl * hr * W));
        }
      }
      if (gour) {
        // The channels are packed without masking, so Gouraud vertex colours must already be in
        // 0..31.
        put_plain(row + xx, uint16_t(val[0] | val[1] << 5 | val[2] << 10), d.blend, d.pipe);
        continue;
      }
      // The fetch has to stay inside the pixel loop: a live draw may have just overwritten this
      // texel or its CLUT entry.
      const uint16_t t = texel(d.pipe, d.tex, val[0], val[1]);
      if (!t) continue;
      if (shaded)
        put_texel(row + xx, t, d.tex.raw, val[2], val[3], val[4], d.blend, d.pipe);
      else
        put_texel(row + xx, t, d.tex.raw, d.pipe.mod_r, d.pipe.mod_g, d.pipe.mod_b, d.blend, d.pipe);
    }
  });
}

// ---- Float: perspective and filtering ---------------------------------------

struct FVtx {
  int x, y;
  float r, g, b, u, v, q;
};
// uq and vq are u and v times the weight q. These change linearly across the screen, so dividing
// them by the interpolated q gives the perspective-correct coordinate.
struct FAttr {
  float r, g, b, u, v, uq, vq, q;
};
// The form of this expression is part of the result: an algebraically equal one can round
// differently and change pixels.
inline float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// Fields not asked for are left untouched, so the caller passes zeroed ones.
void edge_attr(const FVtx& a, const FVtx& b, float t, bool shaded, bool persp, FAttr* o) {
  if (shaded) {
    o->r = lerpf(a.r, b.r, t);
    o->g = lerpf(a.g, b.g, t);
    o->b = lerpf(a.b, b.b, t);
  }
  o->u = lerpf(a.u, b.u, t);
  o->v = lerpf(a.v, b.v, t);
  if (persp) {
    o->uq = lerpf(a.u * a.q, b.u * b.q, t);
    o->vq = lerpf(a.v * a.q, b.v * b.q, t);
    o->q = lerpf(a.q, b.q, t);
  }
}

void tri_float(const SwDrawTarget& tg, const int32_t* x, const int32_t* y, const SwTriDraw& d) {
  int o[3];
  sw_sort3(y, o);
  if (y[o[0]] == y[o[2]]) return;
  const bool shaded = d.kind == SW_KIND_SHADED, persp = d.persp != 0, filter = d.filter != 0;
  FVtx v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = {x[i], y[i], float(d.a[i][2]), float(d.a[i][3]), float(d.a[i][4]), float(d.a[i][0]), float(d.a[i][1]),
            d.q[i]};
  const FVtx &top = v[o[0]], &mid = v[o[1]], &bot = v[o[2]];
  // h_upper or h_lower may be zero, but walk's choice of upper keeps that one from being used as a
  // divisor.
  const float h_long = float(bot.y - top.y), h_upper = float(mid.y - top.y), h_lower = float(bot.y - mid.y);
  const float off = sample_offset(tg.scale);
  const int mr = d.pipe.mod_r, mg = d.pipe.mod_g, mb = d.pipe.mod_b;
  walk(tg, x, y, o, [&](int yy, int left, int right, int x0, int x1, uint16_t* row, bool upper, bool long_left) {
    FAttr al{}, as{};
    if (upper)
      edge_attr(top, mid, float(yy - top.y) / h_upper, shaded, persp, &as);
    else
      edge_attr(mid, bot, float(yy - mid.y) / h_lower, shaded, persp, &as);
    edge_attr(top, bot, float(yy - top.y) / h_long, shaded, persp, &al);
    const FAttr& L = long_left ? al : as;
    const FAttr& R = long_left ? as : al;
    const float width = float(right - left);
    const float du = R.u - L.u, dv = R.v - L.v, dq = R.q - L.q, duq = R.uq - L.uq, dvq = R.vq - L.vq;
    const float dr = R.r - L.r, dg = R.g - L.g, db = R.b - L.b;
    for (int xx = x0; xx < x1; ++xx) {
      // Computed from the column each time, not accumulated, so no error builds up and a clipped
      // span gets the same values as a whole one.
      const float f = float(xx - left) / width;
      uint16_t t;
      int cr = mr, cg = mg, cb = mb;
      if (filter) {
        float u = lerpf(L.u, R.u, f), vv = lerpf(L.v, R.v, f);
        if (persp) {
          const float q = lerpf(L.q, R.q, f);
          // Without perspective q stays zero, and a vanishing q cannot be divided by; in both
          // cases the plain linear u and v stand.
          if (q > 1e-12f) {
            u = lerpf(L.uq, R.uq, f) / q;
            vv = lerpf(L.vq, R.vq, f) / q;
          }
        }
        t = texel_bilinear(d.pipe, d.tex, u + off, vv + off);
        if (shaded) {
          // Rounding may carry a colour slightly past its end values, so it is held to 0..255
          // before modulation.
          cr = clamp255(int(lerpf(L.r, R.r, f)));
          cg = clamp255(int(lerpf(L.g, R.g, f)));
          cb = clamp255(int(lerpf(L.b, R.b, f)));
        }
      } else {
        const float q = L.q + dq * f;
        float u = L.u + du * f, vv = L.v + dv * f;
        if (q > 1e-12f) {
          u = (L.uq + duq * f) / q;
          vv = (L.vq + dvq * f) / q;
        }
        // Unfiltered coordinates drop the fraction and wrap at 256, so 260 reads texel 4; the
        // sample offset is for filtering only.
        t = texel(d.pipe, d.tex, int(u) & 255, int(vv) & 255);
        if (shaded) {
          cr = clamp255(int(L.r + dr * f));
          cg = clamp255(int(L.g + dg * f));
          cb = clamp255(int(L.b + db * f));
        }
      }
      if (t) put_texel(row + xx, t, d.tex.raw, cr, cg, cb, d.blend, d.pipe);
    }
  });
}

}  // namespace

// Relies on the textured kinds coming last in SwKind. Live draws that are neither filtered nor
// perspective-corrected go to tri_exact with the oversized ones.
void sw_tri_generic(const SwDrawTarget& tg, const int32_t* x, const int32_t* y, const SwTriDraw& d) {
  const bool textured = d.kind >= SW_KIND_TEXTURED;
  if (textured && sw_zero_area(x, y)) return;
  if (textured && (d.persp || d.filter))
    tri_float(tg, x, y, d);
  else
    tri_exact(tg, x, y, d);
}

// Rectangles that filter or read what they write (textured kinds only).
void sw_rect_generic(const SwRectJob& j, const SwDrawTarget& tg) {
  // Also guards the divisions by w and h below.
  if (j.w < 1 || j.h < 1) return;
  const SwPipe& p = j.pipe;
  const int s = tg.scale, raw = j.tex.raw, blend = j.blend;
  const bool filter = j.filter != 0;
  const float o = sample_offset(s);
  for (int i = sw_rect_first_row(tg, j.y); i < j.h; ++i) {
    const int yy = j.y + i;
    // Rows only go down, so the first one past the bottom ends the loop; a row of another band is
    // merely skipped.
    if (yy > tg.clip_bottom || yy >= tg.height) break;
    if (!sw_owns_row(tg, yy)) continue;
    int x0, x1;
    if (!sw_rect_columns(tg, j.x, j.w, yy, &x0, &x1)) continue;
    sw_mark_span(tg, yy, x0, x1);
    uint16_t* row = tg.pixels + int64_t(yy) * tg.width;
    if (j.kind == SW_RECT_TEXTURED) {
      // One texel row covers s target rows: at s = 2, v0 = 10 and dv = -1, row i = 5 reads v = 8.
      const int tv = j.v0 + j.dv * (i / s);
      // The texel column stepped without a division per pixel.
      int tu = j.u0 + j.du * ((x0 - j.x) / s), sub = (x0 - j.x) % s;
      for (int xx = x0; xx < x1; ++xx) {
        const uint16_t t = filter ? texel_bilinear(p, j.tex, float(tu) + o, float(tv) + o)
                                  : texel(p, j.tex, tu & 255, tv & 255);
        if (t) put_texel(row + xx, t, raw, p.mod_r, p.mod_g, p.mod_b, blend, p);
        // sub counts pixels within the current texel. At s = 3 with four columns clipped off, it
        // starts at 1, one texel in, and the next step comes after two pixels.
        if (++sub == s) {
          sub = 0;
          tu += j.du;
        }
      }
      continue;
    }
    const int du = j.u1 - j.u0, dv = j.v1 - j.v0;
    // The product is taken in 64 bits and truncates toward zero; the column stepping below matches
    // that rounding.
    const int tv = j.v0 + int(int64_t(i) * dv / j.h);
    const float fv = float(j.v0) + float(dv) * float(i) / float(j.h) + o;
    if (filter) {
      for (int xx = x0; xx < x1; ++xx) {
        const int jj = xx - j.x;
        const uint16_t t = texel_bilinear(p, j.tex, float(j.u0) + float(du) * float(jj) / float(j.w) + o, fv);
        if (t) put_texel(row + xx, t, raw, p.mod_r, p.mod_g, p.mod_b, blend, p);
      }
      continue;
    }
    // Steps adu * column / w as quotient q and remainder r, without a division per pixel. The sign
    // is applied only on use, so mirrored draws also truncate toward zero: du = -10 over w = 4
    // from u0 = 20 reads 20, 18, 15, 13.
    const int64_t adu = du < 0 ? -int64_t(du) : du, qstep = adu / j.w, rstep = adu % j.w;
    // Seeded at the first visible column, so clipping on the left does not shift the texels.
    int64_t q = adu * (x0 - j.x) / j.w, r = adu * (x0 - j.x) % j.w;
    for (int xx = x0; xx < x1; ++xx) {
      const uint16_t t = texel(p, j.tex, int(j.u0 + (du < 0 ? -q : q)) & 255, tv & 255);
      if (t) put_texel(row + xx, t, raw, p.mod_r, p.mod_g, p.mod_b, blend, p);
      q += qstep;
      r += rstep;
      // One subtraction is enough, as r and rstep are each below w.
      if (r >= j.w) {
        r -= j.w;
        ++q;
      }
    }
  }
}
