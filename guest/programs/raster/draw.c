/* A frame of the software rasteriser's primitives, sent the way a game sends
 * them: a 4-bit, an 8-bit and a 15-bit texture and two CLUTs uploaded by
 * DMA channel 2 in block mode, an ordering table cleared by channel 6, and
 * one linked list through channel 2 holding textured quads and triangles
 * (4 and 8 bits; raw, flat-modulated and Gouraud colours; opaque and every
 * blend mode; a texture window; one past the drawing area's edge), flat and
 * Gouraud triangles and quads, sprites and rectangles of every size and
 * depth (modulated, raw, flipped) and a part drawn with the mask bit set and
 * then checked. Most primitives are the size a game frame's are (quads of
 * about 10 x 8, triangles of about 30 pixels, sprite rows of 2-8), a few are
 * large. The host test checks VRAM; the program checks its DMA channels. */
#include "guest_io.h"
#include "kelvane_test.h"
#include "raster_frame.h"

#define D6_MADR REG32(0xBF8010E0u)
#define D6_BCR REG32(0xBF8010E4u)
#define D6_CHCR REG32(0xBF8010E8u)

#define XY(x, y) ((((unsigned)(y)) & 0x7FFu) << 16 | (((unsigned)(x)) & 0x7FFu))
#define UV(u, v) ((((unsigned)(v)) & 0xFFu) << 8 | (((unsigned)(u)) & 0xFFu))
#define CLUT(x, y) (((unsigned)(y)) << 6 | ((unsigned)(x)) >> 4)
/* Texture page attribute: page X / 64, blend mode, depth (0 4-bit, 1 8-bit, 2 15-bit). */
#define PAGE(x, mode, depth) (((unsigned)(x)) >> 6 | ((unsigned)(mode)) << 5 | ((unsigned)(depth)) << 7)
#define CLUT4 CLUT(RF_CLUT_X, RF_CLUT4_Y)
#define CLUT8 CLUT(RF_CLUT_X, RF_CLUT8_Y)

enum { OT_LEN = RF_OT_LEN, PACKET_WORDS = 6144 };

unsigned ot[OT_LEN]; /* the host walks it from the symbol file */
static unsigned packets[PACKET_WORDS];
static unsigned* next_packet;
static int depth;

static unsigned short tex4[64 * 16];
static unsigned short tex8[64 * 32];
static unsigned short tex15[32 * 32];
static unsigned short clut4[16];
static unsigned short clut8[256];

/* ---- textures ---------------------------------------------------------- */

static void make_textures(void) {
  unsigned x, y, i;
  for (i = 0; i < 16; ++i)
    clut4[i] = (unsigned short)(((i * 2) & 31) | ((31 - i * 2) & 31) << 5 | ((i * 5) & 31) << 10 |
                                (i >= 10 ? 0x8000u : 0));
  clut4[0] = 0;      /* transparent */
  clut4[5] = 0x8000; /* black, flagged: opaque black, blended when semi */
  for (i = 0; i < 256; ++i)
    clut8[i] = (unsigned short)((i & 31) | ((i >> 3) & 31) << 5 | (((255 - i) >> 3) & 31) << 10 |
                                ((i & 0x30) == 0x30 ? 0x8000u : 0));
  for (i = 0; i < 256; i += 37) clut8[i] = 0;
  for (y = 0; y < 64; ++y)
    for (x = 0; x < 64; x += 4) {
      unsigned h = 0, k;
      for (k = 0; k < 4; ++k) h |= ((x + k + 3 * y + ((x + k) >> 2)) & 15) << (4 * k);
      tex4[y * 16 + x / 4] = (unsigned short)h;
    }
  for (y = 0; y < 64; ++y)
    for (x = 0; x < 64; x += 2) {
      unsigned a = (x * 7 + y * 3 + ((x * y) >> 3)) & 255;
      unsigned b = ((x + 1) * 7 + y * 3 + (((x + 1) * y) >> 3)) & 255;
      tex8[y * 32 + x / 2] = (unsigned short)(a | b << 8);
    }
  for (y = 0; y < 32; ++y)
    for (x = 0; x < 32; ++x) {
      unsigned t = ((x * 2 + 1) & 31) | ((y * 2 + 3) & 31) << 5 | ((x + y) & 31) << 10 | ((x ^ y) & 4 ? 0x8000u : 0);
      if ((x * 5 + y * 3) % 11 == 0) t = 0;
      tex15[y * 32 + x] = (unsigned short)t;
    }
  tex15[0] = 0;
  tex15[1] = RF_TEXEL_SEMI;
  tex15[2] = RF_TEXEL_OPAQUE;
}

static int wait_channel(volatile unsigned int* chcr) {
  unsigned n = 1000000;
  while ((*chcr & 0x01000000u) && --n) {
  }
  return n != 0;
}

/* w x h halfwords to (x, y): the command by the port, the pixels by DMA in
 * blocks of 8 or 16 words. */
static int upload(const unsigned short* pixels, unsigned x, unsigned y, unsigned w, unsigned h) {
  const unsigned words = w * h / 2, block = words % 16 ? 8 : 16;
  GP0 = 0x01000000u; /* texture cache */
  GP0 = 0xA0000000u;
  GP0 = XY(x, y);
  GP0 = h << 16 | w;
  D2_MADR = (unsigned)pixels & 0xFFFFFFu;
  D2_BCR = (words / block) << 16 | block;
  D2_CHCR = 0x01000201u; /* block mode, from RAM, start */
  return wait_channel(&D2_CHCR);
}

/* ---- the ordering table ------------------------------------------------ */

/* n command words linked at the current depth, which then steps down:
 * the list runs from the deepest entry, so primitives draw in the order
 * they are added. */
static unsigned* prim(unsigned n) {
  unsigned* p = next_packet;
  next_packet += n + 1;
  p[0] = n << 24 | (ot[depth] & 0xFFFFFFu);
  ot[depth] = (unsigned)p & 0xFFFFFFu;
  if (depth > 1) --depth;
  return p + 1;
}

/* An entry left empty (a node with no words). */
static void skip(void) {
  if (depth > 1) --depth;
}

static void env(unsigned word) { prim(1)[0] = word; }

static void flat_tri(unsigned c, int semi, int x0, int y0, int x1, int y1, int x2, int y2) {
  unsigned* p = prim(4);
  p[0] = (0x20u | (semi ? 2u : 0)) << 24 | c;
  p[1] = XY(x0, y0);
  p[2] = XY(x1, y1);
  p[3] = XY(x2, y2);
}

static void gouraud_tri(const unsigned c[3], int semi, int x0, int y0, int x1, int y1, int x2, int y2) {
  unsigned* p = prim(6);
  p[0] = (0x30u | (semi ? 2u : 0)) << 24 | c[0];
  p[1] = XY(x0, y0);
  p[2] = c[1];
  p[3] = XY(x1, y1);
  p[4] = c[2];
  p[5] = XY(x2, y2);
}

static void flat_quad(unsigned c, int semi, const int xy[8]) {
  unsigned* p = prim(5);
  int k;
  p[0] = (0x28u | (semi ? 2u : 0)) << 24 | c;
  for (k = 0; k < 4; ++k) p[1 + k] = XY(xy[2 * k], xy[2 * k + 1]);
}

static void gouraud_quad(const unsigned c[4], int semi, const int xy[8]) {
  unsigned* p = prim(8);
  int k;
  for (k = 0; k < 4; ++k) {
    p[2 * k] = c[k];
    p[2 * k + 1] = XY(xy[2 * k], xy[2 * k + 1]);
  }
  p[0] |= (0x38u | (semi ? 2u : 0)) << 24;
}

/* Colours of a textured primitive: raw texels, one modulating colour, or
 * one per vertex. */
enum { RAW, FLAT, SHADED };

struct TexPrim {
  int colours;
  int semi;
  unsigned c[4];
  int xy[8];
  int uv[8];
  unsigned clut, page;
};

/* A textured triangle (n 3) or quad (n 4). */
static void tex_poly(const struct TexPrim* t, unsigned n) {
  const unsigned quad = n == 4 ? 8u : 0;
  unsigned k;
  if (t->colours == SHADED) {
    unsigned* p = prim(3 * n);
    for (k = 0; k < n; ++k) {
      p[3 * k] = t->c[k];
      p[3 * k + 1] = XY(t->xy[2 * k], t->xy[2 * k + 1]);
      p[3 * k + 2] = UV(t->uv[2 * k], t->uv[2 * k + 1]);
    }
    p[0] |= (0x34u | quad | (t->semi ? 2u : 0)) << 24;
    p[2] |= t->clut << 16;
    p[5] |= t->page << 16;
    return;
  }
  unsigned* p = prim(1 + 2 * n);
  p[0] = (0x24u | quad | (t->semi ? 2u : 0) | (t->colours == RAW ? 1u : 0)) << 24 | t->c[0];
  for (k = 0; k < n; ++k) {
    p[1 + 2 * k] = XY(t->xy[2 * k], t->xy[2 * k + 1]);
    p[2 + 2 * k] = UV(t->uv[2 * k], t->uv[2 * k + 1]);
  }
  p[2] |= t->clut << 16;
  p[4] |= t->page << 16;
}
static void tex_quad(const struct TexPrim* t) { tex_poly(t, 4); }
static void tex_tri(const struct TexPrim* t) { tex_poly(t, 3); }

/* Sprite of size 0 (free, w x h), 1, 8 or 16 from the current draw mode's page. */
static void sprite(int size, unsigned c, int raw, int semi, int x, int y, int u, int v, unsigned clut, int w,
                   int h) {
  const unsigned op = size == 0 ? 0x64u : size == 1 ? 0x6Cu : size == 8 ? 0x74u : 0x7Cu;
  unsigned* p = prim(size == 0 ? 4 : 3);
  p[0] = (op | (semi ? 2u : 0) | (raw ? 1u : 0)) << 24 | c;
  p[1] = XY(x, y);
  p[2] = clut << 16 | UV(u, v);
  if (size == 0) p[3] = (unsigned)h << 16 | (unsigned)w;
}

static void rect(int size, unsigned c, int semi, int x, int y, int w, int h) {
  const unsigned op = size == 0 ? 0x60u : size == 1 ? 0x68u : size == 8 ? 0x70u : 0x78u;
  unsigned* p = prim(size == 0 ? 3 : 2);
  p[0] = (op | (semi ? 2u : 0)) << 24 | c;
  p[1] = XY(x, y);
  if (size == 0) p[2] = (unsigned)h << 16 | (unsigned)w;
}

/* Draw mode (GP0 E1) for sprites: page, blend mode, depth, dithering,
 * drawing to the display area, the rectangle flips. */
static unsigned draw_mode(unsigned page, int dither, int flip_x, int flip_y) {
  return 0xE1000000u | page | (dither ? 1u << 9 : 0) | 1u << 10 | (flip_x ? 1u << 12 : 0) | (flip_y ? 1u << 13 : 0);
}

/* ---- the frame --------------------------------------------------------- */

static const unsigned kColours[8] = {0x808080, 0x4080C0, 0xFF2010, 0x10FF80, 0x2030FF, 0xC0C0C0, 0x606060, 0xFFFFFF};

static void quad_at(struct TexPrim* t, int x, int y, int w, int h, int skew, int u, int v, int du, int dv) {
  t->xy[0] = x;
  t->xy[1] = y;
  t->xy[2] = x + w;
  t->xy[3] = y + skew;
  t->xy[4] = x - skew;
  t->xy[5] = y + h;
  t->xy[6] = x + w;
  t->xy[7] = y + h + skew;
  t->uv[0] = u;
  t->uv[1] = v;
  t->uv[2] = u + du;
  t->uv[3] = v;
  t->uv[4] = u;
  t->uv[5] = v + dv;
  t->uv[6] = u + du;
  t->uv[7] = v + dv;
}

/* Textured quads of about 10 x 8: depth x colours x (opaque, modes 0-3),
 * skewed on the first rows, screen-aligned with texels one to one on the
 * next (those the GPU core draws as rectangles). */
static void small_textured_quads(void) {
  int d, colours, s, aligned;
  for (aligned = 0; aligned < 2; ++aligned)
    for (d = 0; d < 2; ++d)
      for (colours = RAW; colours <= SHADED; ++colours)
        for (s = 0; s < 5; ++s) {
          struct TexPrim t;
          const int col = colours * 5 + s, row = aligned * 2 + d;
          const int k = row * 15 + col;
          t.colours = colours;
          t.semi = s != 0;
          t.c[0] = kColours[k & 7];
          t.c[1] = kColours[(k + 3) & 7];
          t.c[2] = kColours[(k + 5) & 7];
          t.c[3] = kColours[(k + 6) & 7];
          if (k % 7 == 3) t.c[0] = t.c[1] = t.c[2] = t.c[3] = 0x808080; /* neutral shading */
          t.clut = d ? CLUT8 : CLUT4;
          t.page = PAGE(d ? RF_TEX8_X : RF_TEX4_X, s ? s - 1 : (k & 3), d);
          if (aligned)
            quad_at(&t, 4 + 14 * col, 4 + 12 * row, 10, 8, 0, (k * 11) & 31, (k * 5) & 31, 10, 8);
          else
            quad_at(&t, 5 + 14 * col, 4 + 12 * row, 10, 8, 1, (k * 13) & 31, (k * 7) & 31, 9, 7);
          tex_quad(&t);
          if (k % 4 == 1) skip();
        }
}

/* Textured triangles of about 30 pixels in both depths and every colour
 * kind, some semi-transparent; two of them into one entry. */
static void textured_triangles(void) {
  int i;
  for (i = 0; i < 8; ++i) {
    struct TexPrim t;
    const int x = 8 + 26 * i, y = 56;
    t.colours = i % 3;
    t.semi = i & 1;
    t.c[0] = kColours[i & 7];
    t.c[1] = kColours[(i + 2) & 7];
    t.c[2] = kColours[(i + 4) & 7];
    t.clut = i & 2 ? CLUT8 : CLUT4;
    t.page = PAGE(i & 2 ? RF_TEX8_X : RF_TEX4_X, i >> 1 & 3, i & 2 ? 1 : 0);
    t.xy[0] = x;
    t.xy[1] = y;
    t.xy[2] = x + 24 + (i & 1);
    t.xy[3] = y + 5;
    t.xy[4] = x + 7;
    t.xy[5] = y + 22 + (i & 3);
    t.uv[0] = 3 * i;
    t.uv[1] = 2 * i;
    t.uv[2] = 3 * i + 30;
    t.uv[3] = 2 * i + 4;
    t.uv[4] = 3 * i + 6;
    t.uv[5] = 2 * i + 28;
    tex_tri(&t);
  }
}

/* A texture window: repeating an 8 x 8 cell from (16, 8) of each page. */
static void windowed_quads(void) {
  int i;
  env(0xE2000000u | 3u << 15 | 2u << 10 | 0x1Fu << 5 | 0x1Fu); /* mask 8 x 8, offset (16, 8) */
  for (i = 0; i < 4; ++i) {
    struct TexPrim t;
    t.colours = i == 3 ? SHADED : i & 1 ? FLAT : RAW;
    t.semi = i == 2;
    t.c[0] = 0x6090B0;
    t.c[1] = 0xB06090;
    t.c[2] = 0x90B060;
    t.c[3] = 0x808080;
    t.clut = i & 1 ? CLUT8 : CLUT4;
    t.page = PAGE(i & 1 ? RF_TEX8_X : RF_TEX4_X, 1, i & 1);
    quad_at(&t, 224 + 40 * (i & 1), 56 + 16 * (i >> 1), 30, 12, i, 0, 0, 40, 20);
    tex_quad(&t);
  }
  env(0xE2000000u);
}

/* A few large primitives and the one that crosses the drawing area's edge. */
static void large_and_clipped(void) {
  struct TexPrim t;
  static const unsigned big[4] = {0xFF4020, 0x20FF40, 0x4020FF, 0x808080};
  static const int big_quad[8] = {200, 96, 330, 110, 190, 180, 320, 196};
  t.colours = SHADED;
  t.semi = 1;
  t.c[0] = 0x8060A0;
  t.c[1] = 0x40C080;
  t.c[2] = 0xA0A0A0;
  t.c[3] = 0x808080;
  t.clut = CLUT8;
  t.page = PAGE(RF_TEX8_X, 1, 1);
  quad_at(&t, 10, 84, 110, 80, 6, 0, 0, 63, 63);
  tex_quad(&t);
  t.colours = FLAT;
  t.semi = 0;
  t.c[0] = 0x9090A0;
  t.clut = CLUT4;
  t.page = PAGE(RF_TEX4_X, 0, 0);
  quad_at(&t, RF_CLIP_X0, RF_CLIP_Y, 40, 12, 2, 4, 4, 40, 12);
  tex_quad(&t);
  t.colours = RAW;
  quad_at(&t, 300, -6, 16, 12, 1, 0, 0, 16, 12); /* past the top edge */
  tex_quad(&t);
  gouraud_quad(big, 0, big_quad);
  gouraud_tri(big, 1, 130, 90, 250, 140, 160, 230);
}

/* Flat and Gouraud triangles of about 30 pixels and small quads, opaque and
 * in each blend mode, some dithered. */
static void untextured(void) {
  int i;
  for (i = 0; i < 10; ++i) {
    const int x = 130 + 24 * (i % 5), y = 170 + 36 * (i / 5) - 8 * (i / 5);
    const unsigned c[3] = {kColours[i & 7], kColours[(i + 3) & 7], kColours[(i + 6) & 7]};
    const int semi = i % 5 != 0;
    if (semi) env(draw_mode(PAGE(RF_TEX4_X, (i % 5) - 1, 0), i & 1, 0, 0));
    if (i & 1)
      flat_tri(c[1], semi, x, y, x + 22, y + 4, x + 5, y + 26);
    else
      gouraud_tri(c, semi, x, y, x + 22, y + 4, x + 5, y + 26);
  }
  for (i = 0; i < 8; ++i) {
    const int x = 250 + 16 * (i % 4), y = 212 + 14 * (i / 4);
    const int xy[8] = {x, y, x + 10, y + 1, x + 1, y + 9, x + 11, y + 10};
    const unsigned c[4] = {kColours[i & 7], kColours[(i + 1) & 7], kColours[(i + 2) & 7], kColours[(i + 4) & 7]};
    if (i & 4) env(draw_mode(PAGE(RF_TEX4_X, i & 3, 0), 1, 0, 0));
    if (i & 1)
      flat_quad(c[0], (i & 4) != 0, xy);
    else
      gouraud_quad(c, (i & 4) != 0, xy);
  }
}

/* Sprites in each depth, at 8 x 8, 16 x 16 and free sizes (rows of 2-8
 * pixels and some larger), modulated and raw, opaque and blended, flipped;
 * flat rectangles of every size. */
static void sprites(void) {
  static const int sizes[6][2] = {{2, 3}, {5, 2}, {8, 6}, {3, 8}, {24, 13}, {40, 24}};
  int d, i;
  for (d = 0; d < 3; ++d) {
    const unsigned x0 = d == 0 ? RF_TEX4_X : d == 1 ? RF_TEX8_X : RF_TEX15_X;
    const unsigned clut = d == 0 ? CLUT4 : CLUT8;
    const int y = 100 + 30 * d;
    for (i = 0; i < 10; ++i) {
      const int semi = i % 3 == 1, raw = i % 4 == 2, flip = i >= 6 ? i - 5 : 0;
      const unsigned c = kColours[(i + d) & 7];
      const int x = 130 + 4 * i + (i > 0 ? 6 * i : 0);
      env(draw_mode(PAGE(x0, i & 3, d), 0, flip & 1, flip & 2));
      if (i < 2)
        sprite(i ? 16 : 8, c, raw, semi, x, y, 3 * i + d, i, clut, 0, 0);
      else if (i == 2)
        sprite(1, c, raw, semi, x, y, 7, 7, clut, 0, 0);
      else
        sprite(0, c, raw, semi, x, y + 18, 5 * i, 3 + i, clut, sizes[i % 6][0], sizes[i % 6][1]);
    }
  }
  env(draw_mode(PAGE(RF_TEX15_X, 2, 2), 0, 1, 0));
  sprite(0, 0x808080, 1, 1, 10, 170, 0, 0, 0, 40, 24); /* large, flipped, blended */
  env(draw_mode(PAGE(RF_TEX8_X, 3, 1), 0, 0, 0));
  sprite(16, 0x4060FF, 0, 1, 56, 170, 16, 16, CLUT8, 0, 0);
  rect(1, 0x00FFFF, 0, 80, 170, 0, 0);
  rect(8, 0xFF00FF, 1, 84, 170, 0, 0);
  rect(16, 0x00FF00, 0, 94, 170, 0, 0);
  rect(0, 0x2040FF, 1, 112, 170, 6, 3);
}

/* Mask bit: primitives drawn with it set, then others over them with it
 * checked (the first ones stay), then both. */
static void masked(void) {
  static const unsigned c[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  int i;
  env(0xE6000001u);
  rect(8, 0x0000FF, 0, RF_MASK_X, RF_MASK_Y, 0, 0);
  env(draw_mode(PAGE(RF_TEX4_X, 0, 0), 0, 0, 0));
  sprite(16, 0x808080, 0, 0, 10, 200, 0, 0, CLUT4, 0, 0);
  flat_tri(0x30A0F0, 0, 40, 200, 70, 205, 45, 230);
  env(0xE6000002u);
  rect(16, 0x00FF00, 0, RF_MASK_X - 4, RF_MASK_Y - 4, 0, 0);
  for (i = 0; i < 3; ++i) {
    struct TexPrim t;
    const int xy[8] = {6 + 30 * i, 198, 34 + 30 * i, 199, 7 + 30 * i, 226, 35 + 30 * i, 228};
    t.colours = i;
    t.semi = i != 1;
    t.c[0] = 0x8080F0;
    t.c[1] = 0xF08080;
    t.c[2] = 0x80F080;
    t.c[3] = 0x808080;
    t.clut = i == 2 ? CLUT8 : CLUT4;
    t.page = PAGE(i == 2 ? RF_TEX8_X : RF_TEX4_X, i, i == 2);
    quad_at(&t, xy[0], xy[1], 26, 24, 1, 8, 8, 26, 24);
    tex_quad(&t);
  }
  gouraud_quad(c, 1, (const int[8]){0, 212, 100, 212, 0, 222, 100, 222});
  env(0xE6000003u);
  rect(0, 0xFFFF00, 1, 60, 224, 30, 6);
  env(0xE6000000u);
}

/* Dithered shading on textured polygons (15-bit and 4-bit ones too), a
 * texture window on sprites, and a drawing offset with a smaller drawing
 * area that primitives cross on every side. */
static void dither_window_offset(void) {
  static const unsigned c[4] = {0xF08040, 0x40F080, 0x8040F0, 0x808080};
  struct TexPrim t;
  int k;
  env(draw_mode(PAGE(RF_TEX15_X, 0, 2), 1, 0, 0));
  t.colours = SHADED;
  t.semi = 0;
  for (k = 0; k < 4; ++k) t.c[k] = c[k];
  t.clut = 0;
  t.page = PAGE(RF_TEX15_X, 1, 2);
  quad_at(&t, 240, 14, 12, 10, 1, 2, 2, 14, 11);
  tex_quad(&t);
  t.colours = FLAT;
  t.semi = 1;
  t.c[0] = 0x5090F0;
  quad_at(&t, 256, 14, 10, 8, 2, 4, 1, 10, 8);
  tex_quad(&t);
  t.colours = SHADED;
  t.semi = 0;
  t.clut = CLUT4;
  t.page = PAGE(RF_TEX4_X, 2, 0);
  t.xy[0] = 270;
  t.xy[1] = 12;
  t.xy[2] = 298;
  t.xy[3] = 18;
  t.xy[4] = 276;
  t.xy[5] = 40;
  t.uv[0] = 0;
  t.uv[1] = 0;
  t.uv[2] = 40;
  t.uv[3] = 6;
  t.uv[4] = 8;
  t.uv[5] = 30;
  tex_tri(&t);
  gouraud_tri(c, 0, 240, 28, 266, 26, 248, 50);

  env(0xE2000000u | 1u << 15 | 3u << 10 | 0x1Eu << 5 | 0x1Cu); /* mask 32 x 16, offset (24, 8) */
  env(draw_mode(PAGE(RF_TEX8_X, 0, 1), 0, 0, 0));
  sprite(16, 0x808080, 0, 0, 300, 14, 5, 3, CLUT8, 0, 0);
  env(draw_mode(PAGE(RF_TEX4_X, 1, 0), 0, 0, 1));
  sprite(0, 0x60C0A0, 0, 1, 318, 12, 9, 2, CLUT4, 20, 10);
  env(0xE2000000u);

  env(0xE3000000u | 30u << 10 | 320u);            /* drawing area (320, 30) .. (360, 50) */
  env(0xE4000000u | 50u << 10 | 360u);
  env(0xE5000000u | (3u & 0x7FFu) << 11 | (0x7FFu & (unsigned)-6)); /* offset (-6, 3) */
  gouraud_tri(c, 1, 318, 22, 350, 30, 330, 56);
  env(draw_mode(PAGE(RF_TEX15_X, 0, 2), 0, 0, 0));
  sprite(16, 0x808080, 1, 0, 356, 40, 4, 4, 0, 0, 0);
  t.colours = FLAT;
  t.semi = 0;
  t.c[0] = 0x70A0D0;
  t.clut = CLUT8;
  t.page = PAGE(RF_TEX8_X, 0, 1);
  quad_at(&t, 350, 24, 20, 12, 1, 10, 10, 20, 12);
  tex_quad(&t);
  env(0xE3000000u);
  env(0xE4000000u | RF_AREA_BOTTOM << 10 | RF_AREA_RIGHT);
  env(0xE5000000u);
}

/* The probe: a raw semi-transparent 15-bit sprite from texel (0, 0) in mode 0. */
static void probe(void) {
  env(draw_mode(PAGE(RF_TEX15_X, 0, 2), 0, 0, 0));
  sprite(8, 0x808080, 1, 1, RF_PROBE_X, RF_PROBE_Y, 0, 0, 0, 0, 0);
}

int main(void) {
  unsigned n = 0;
  kt_begin();
  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = 0x04000002u; /* DMA to GP0 */
  DPCR |= 0x08000800u;
  make_textures();
  kt_check(1, upload(tex4, RF_TEX4_X, 0, 16, 64));
  kt_check(2, upload(tex8, RF_TEX8_X, 0, 32, 64));
  kt_check(3, upload(tex15, RF_TEX15_X, 0, 32, 32));
  kt_check(4, upload(clut4, RF_CLUT_X, RF_CLUT4_Y, 16, 1));
  kt_check(5, upload(clut8, RF_CLUT_X, RF_CLUT8_Y, 256, 1));

  D6_MADR = (unsigned)&ot[OT_LEN - 1] & 0xFFFFFFu;
  D6_BCR = OT_LEN;
  D6_CHCR = 0x11000002u; /* clear the ordering table */
  kt_check(6, wait_channel(&D6_CHCR));
  kt_check(7, ot[0] == 0xFFFFFFu && ot[1] == ((unsigned)&ot[0] & 0xFFFFFFu));

  next_packet = packets;
  depth = OT_LEN - 1;
  small_textured_quads();
  textured_triangles();
  windowed_quads();
  large_and_clipped();
  untextured();
  sprites();
  masked();
  dither_window_offset();
  probe();
  kt_check(8, next_packet <= packets + PACKET_WORDS && depth > 1);

  GP0 = 0xE1000400u; /* drawing to the display area allowed */
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | RF_AREA_BOTTOM << 10 | RF_AREA_RIGHT;
  GP0 = 0xE5000000u;
  GP0 = 0x02000000u | RF_BG;
  GP0 = 0;
  GP0 = (RF_AREA_BOTTOM + 1) << 16 | (RF_AREA_RIGHT + 1);
  D2_MADR = (unsigned)&ot[OT_LEN - 1] & 0xFFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u; /* linked list, from RAM, start */
  kt_check(9, wait_channel(&D2_CHCR));
  for (n = 0; n < OT_LEN; ++n)
    if (ot[n] != (n ? ((unsigned)&ot[n - 1] & 0xFFFFFFu) : 0xFFFFFFu)) break;
  kt_check(10, n < OT_LEN); /* some entries hold packets */
  return 0;
}
