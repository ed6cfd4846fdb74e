/* The demo disc's data, shared by the guest program that uses it, the build
 * tool that writes the disc's sprite file and the host tests that rebuild
 * what the demo shows, plays and saves: the display set-up (GP1 words), the
 * sprite's texels (the file SPRITE.BIN on the disc), the drawing packets of
 * one frame with their ordering-table depths, the glyphs of the run counter,
 * the tune (SPU pitches of its notes and the ADPCM wave they play), the pad
 * bits, and the 8 KiB memory-card save (block 1 and its directory frame).
 * Plain C so the MIPS build and the host build read the same numbers. The
 * picture only changes where the marker moves and when the run count does. */
#ifndef KELVANE_DEMO_FRAME_H
#define KELVANE_DEMO_FRAME_H

#define DEMO_WIDTH 320
#define DEMO_HEIGHT 240

/* ---- sprite: SPRITE.BIN, 64 x 64 15-bit texels (row-major, little-endian),
 * loaded from the disc into VRAM at (640, 0). ---- */
#define DEMO_SPRITE_FILE "SPRITE.BIN;1"
#define DEMO_TEX_X 640
#define DEMO_TEX_Y 0
#define DEMO_SPRITE_SIZE 64
#define DEMO_SPRITE_BYTES (DEMO_SPRITE_SIZE * DEMO_SPRITE_SIZE * 2)
#define DEMO_SPRITE_SECTORS (DEMO_SPRITE_BYTES / 2048)

static inline unsigned short demo_texel(unsigned x, unsigned y) {
  /* A lit tile with a dark frame and a diagonal band; never 0 (a zero
   * texel would be transparent). */
  unsigned r = x >> 1, g = y >> 1, b = ((x + y) & 32) ? 28u : 10u;
  if (x < 4 || y < 4 || x > 59 || y > 59) r = g = b = 4;
  return (unsigned short)(r | g << 5 | b << 10);
}

/* ---- display ---- */
static const unsigned int demo_gp1_setup[] = {
    0x00000000u, /* reset */
    0x08000001u, /* 320 x 240, NTSC, 15-bit, not interlaced */
    0x05000000u, /* display start (0, 0) */
    0x06C60260u, /* horizontal range 0x260..0xC60 */
    0x07040010u, /* vertical range 16..256 */
    0x04000002u, /* DMA to GP0 */
    0x03000000u, /* display on */
};

/* ---- pad 1 (button bits, active low) and the marker it moves ---- */
#define DEMO_PAD_UP 0x0010u
#define DEMO_PAD_RIGHT 0x0020u
#define DEMO_PAD_DOWN 0x0040u
#define DEMO_PAD_LEFT 0x0080u
#define DEMO_PAD_CROSS 0x4000u
#define DEMO_MARKER_SIZE 8
#define DEMO_MARKER_X0 156 /* where it starts */
#define DEMO_MARKER_Y0 116
#define DEMO_MARKER_MIN_X 8
#define DEMO_MARKER_MAX_X (DEMO_WIDTH - 8 - DEMO_MARKER_SIZE)
#define DEMO_MARKER_MIN_Y 40
#define DEMO_MARKER_MAX_Y (DEMO_HEIGHT - 8 - DEMO_MARKER_SIZE)
#define DEMO_MARKER_STEP 2 /* pixels per frame while a direction is held */
/* Cross held: the pad's motors (small on, large at this level). */
#define DEMO_RUMBLE_LARGE 0xC0u

static inline void demo_marker_step(int* x, int* y, unsigned buttons) {
  if (!(buttons & DEMO_PAD_LEFT)) *x -= DEMO_MARKER_STEP;
  if (!(buttons & DEMO_PAD_RIGHT)) *x += DEMO_MARKER_STEP;
  if (!(buttons & DEMO_PAD_UP)) *y -= DEMO_MARKER_STEP;
  if (!(buttons & DEMO_PAD_DOWN)) *y += DEMO_MARKER_STEP;
  if (*x < DEMO_MARKER_MIN_X) *x = DEMO_MARKER_MIN_X;
  if (*x > DEMO_MARKER_MAX_X) *x = DEMO_MARKER_MAX_X;
  if (*y < DEMO_MARKER_MIN_Y) *y = DEMO_MARKER_MIN_Y;
  if (*y > DEMO_MARKER_MAX_Y) *y = DEMO_MARKER_MAX_Y;
}

/* ---- the frame: packets linked into a 16-entry ordering table (cleared
 * by DMA6, sent by DMA2), drawn deepest first; packets of one depth go in
 * the order they were linked, the last linked first. ---- */
#define DEMO_OT_LEN 16
#define DEMO_PACKET_WORDS 48
#define DEMO_MAX_PACKETS 16
#define DEMO_DIGITS_MAX 5
#define DEMO_CELL 4 /* pixels per glyph cell */

typedef struct {
  unsigned z;
  unsigned n;
  unsigned int w[DEMO_PACKET_WORDS];
} DemoPacket;

/* 3 x 5 glyphs, one bit per cell, rows top to bottom, bit 2 the left cell. */
#define DEMO_GLYPH(a, b, c, d, e) ((a) << 12 | (b) << 9 | (c) << 6 | (d) << 3 | (e))
static const unsigned short demo_glyphs[10] = {
    DEMO_GLYPH(7, 5, 5, 5, 7), DEMO_GLYPH(2, 6, 2, 2, 7), DEMO_GLYPH(7, 1, 7, 4, 7), DEMO_GLYPH(7, 1, 7, 1, 7),
    DEMO_GLYPH(5, 5, 7, 1, 1), DEMO_GLYPH(7, 4, 7, 1, 7), DEMO_GLYPH(7, 4, 7, 5, 7), DEMO_GLYPH(7, 1, 1, 1, 1),
    DEMO_GLYPH(7, 5, 7, 5, 7), DEMO_GLYPH(7, 5, 7, 1, 7)};

static inline void demo_put(DemoPacket* p, unsigned word) {
  if (p->n < DEMO_PACKET_WORDS) p->w[p->n++] = word;
}

/* One frame's packets for `runs_before` earlier runs (shown top left) and
 * the marker at (mx, my); returns how many. */
static inline unsigned demo_build_frame(DemoPacket* out, unsigned runs_before, int mx, int my) {
  static const unsigned int triangles[3][6] = {
      {0x300000FFu, 0x00140020u, 0x0000FF00u, 0x00C80040u, 0x00FF0000u, 0x00B40096u},
      {0x3000FFFFu, 0x001E00B4u, 0x00FFFF00u, 0x001E0122u, 0x00808080u, 0x008C00FAu},
      {0x30FFFF00u, 0x008C00FAu, 0x00400040u, 0x00D20136u, 0x00FF00FFu, 0x00D200AAu}};
  unsigned count = 0, i, k;
  DemoPacket* p = &out[count++];
  p->z = 15;
  p->n = 0;
  demo_put(p, 0xE100010Au); /* texture page (640, 0), 15-bit, no dither */
  demo_put(p, 0xE3000000u); /* drawing area (0, 0) .. (319, 239) */
  demo_put(p, 0xE403BD3Fu);
  demo_put(p, 0xE5000000u); /* drawing offset (0, 0) */
  p = &out[count++];
  p->z = 14;
  p->n = 0;
  demo_put(p, 0x02301808u); /* backdrop fill, 320 x 240 */
  demo_put(p, 0x00000000u);
  demo_put(p, 0x00F00140u);
  for (i = 0; i < 3; ++i) { /* Gouraud triangles */
    p = &out[count++];
    p->z = 13 - i;
    p->n = 0;
    for (k = 0; k < 6; ++k) demo_put(p, triangles[i][k]);
  }
  p = &out[count++]; /* the disc's sprite, raw, at (128, 88) */
  p->z = 9;
  p->n = 0;
  demo_put(p, 0x65808080u);
  demo_put(p, 0x00580080u);
  demo_put(p, 0x00000000u);
  demo_put(p, (DEMO_SPRITE_SIZE << 16) | DEMO_SPRITE_SIZE);
  {
    unsigned digits[DEMO_DIGITS_MAX], nd = 0, v = runs_before > 99999u ? 99999u : runs_before, d;
    do {
      digits[nd++] = v % 10;
      v /= 10;
    } while (v && nd < DEMO_DIGITS_MAX);
    for (d = 0; d < nd; ++d) { /* one packet per digit, yellow cells */
      const unsigned glyph = demo_glyphs[digits[nd - 1 - d]];
      const unsigned x0 = 8 + d * 4 * DEMO_CELL, y0 = 8;
      unsigned cell;
      p = &out[count++];
      p->z = 6;
      p->n = 0;
      for (cell = 0; cell < 15; ++cell) {
        if (!(glyph >> (14 - cell) & 1)) continue;
        demo_put(p, 0x6000FFFFu);
        demo_put(p, (y0 + (cell / 3) * DEMO_CELL) << 16 | (x0 + (cell % 3) * DEMO_CELL));
        demo_put(p, DEMO_CELL << 16 | DEMO_CELL);
      }
    }
  }
  p = &out[count++]; /* the marker pad 1 moves */
  p->z = 1;
  p->n = 0;
  demo_put(p, 0x60FFFFFFu);
  demo_put(p, (unsigned)my << 16 | (unsigned)mx);
  demo_put(p, DEMO_MARKER_SIZE << 16 | DEMO_MARKER_SIZE);
  return count;
}

/* The second marker, which pad 2 moves while it answers: one packet after
 * the frame's others (its colour tells it from the first). */
#define DEMO_MARKER2_X0 (DEMO_MARKER_X0 + 24)
static inline unsigned demo_add_marker2(DemoPacket* out, unsigned count, int mx, int my) {
  DemoPacket* p = &out[count++];
  p->z = 1;
  p->n = 0;
  demo_put(p, 0x60FFFF00u);
  demo_put(p, (unsigned)my << 16 | (unsigned)mx);
  demo_put(p, DEMO_MARKER_SIZE << 16 | DEMO_MARKER_SIZE);
  return count;
}

/* ---- the tune: eight notes of DEMO_NOTE_FRAMES vblanks each, voices 0 and
 * 1 taking turns, over and over. A note's frequency is
 * 44100 * pitch / 4096 / DEMO_WAVE_PERIOD Hz. ---- */
#define DEMO_NOTE_FRAMES 15
#define DEMO_TUNE_LEN 8
#define DEMO_WAVE_PERIOD 28 /* samples per period of the wave */
#define DEMO_SPU_WAVE_ADDR 0x1000u
static const unsigned short demo_tune[DEMO_TUNE_LEN] = {
    0x0551u, /* C5 523 Hz */
    0x06B2u, /* E5 659 Hz */
    0x07F6u, /* G5 784 Hz */
    0x0AA3u, /* C6 1047 Hz */
    0x08F0u, /* A5 880 Hz */
    0x0718u, /* F5 698 Hz */
    0x05F7u, /* D5 587 Hz */
    0x0551u, /* C5 */
};
/* One period of a sine as ADPCM nibbles (filter 0, shift 0: sample = n << 12). */
static const signed char demo_wave[DEMO_WAVE_PERIOD] = {0,  2,  3,  4,  5,  6,  7,  7,  7,  6,  5,  4,  3,  2,
                                                        0,  -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
#define DEMO_WAVE_BLOCKS 4 /* the period four times; the last block loops back */

/* The wave as SPU ADPCM blocks (16 bytes each): loop start on the first,
 * loop end and repeat on the last. */
static inline void demo_wave_blocks(unsigned char* out) {
  unsigned b, i;
  for (b = 0; b < DEMO_WAVE_BLOCKS; ++b) {
    unsigned char* blk = out + b * 16;
    blk[0] = 0x00;
    blk[1] = (unsigned char)((b == 0 ? 0x04 : 0) | (b == DEMO_WAVE_BLOCKS - 1 ? 0x03 : 0));
    for (i = 0; i < 14; ++i)
      blk[2 + i] = (unsigned char)((demo_wave[2 * i] & 15) | (demo_wave[2 * i + 1] & 15) << 4);
  }
}

/* ---- memory card: an 8 KiB save in block 1 (frames 64..127) with its
 * directory frame (frame 1). The block holds the title frame ("SC"), the
 * icon, then data frames: the tag and the run counter first, then bytes
 * that follow from the counter, so every run rewrites all 8 KiB. ---- */
#define DEMO_CARD_MAGIC "KELVDEMO"
#define DEMO_CARD_DIR_FRAME 1
#define DEMO_CARD_BLOCK_FRAME 64
#define DEMO_CARD_DATA_FRAME 66 /* the tag and the run counter */
#define DEMO_CARD_FRAMES 64
#define DEMO_CARD_WRITES (DEMO_CARD_FRAMES + 1) /* the block, then its directory frame */
#define DEMO_SAVE_NAME "BAKELV-00001DEMO"

/* The whole block after the run that counts `runs`. */
static inline void demo_save_block(unsigned char* block, unsigned runs) {
  static const char title[] = "KELVANE DEMO";
  static const char magic[] = DEMO_CARD_MAGIC;
  unsigned i;
  for (i = 0; i < 8192; ++i) block[i] = 0;
  block[0] = 'S';
  block[1] = 'C';
  block[2] = 0x11; /* one icon frame */
  block[3] = 1;    /* one block */
  for (i = 0; i < sizeof title - 1; ++i) block[4 + i] = (unsigned char)title[i];
  for (i = 0; i < 16; ++i) { /* icon palette: a ramp of blues */
    unsigned short c = (unsigned short)(i << 11 | i << 6);
    block[0x60 + 2 * i] = (unsigned char)c;
    block[0x61 + 2 * i] = (unsigned char)(c >> 8);
  }
  for (i = 0; i < 128; ++i) /* icon: 16 x 16, four bits a pixel */
    block[128 + i] = (unsigned char)(((i >> 3) + (i & 7)) & 15) * 0x11;
  for (i = 0; i < sizeof magic - 1; ++i) block[256 + i] = (unsigned char)magic[i];
  for (i = 0; i < 4; ++i) block[264 + i] = (unsigned char)(runs >> (8 * i));
  for (i = 268; i < 8192; ++i) block[i] = (unsigned char)(i * 7 + runs * 13 + (i >> 8));
}

/* Directory frame 1: the block in use, 8,192 bytes, the save's name, and
 * the XOR of the first 127 bytes in the last. */
static inline void demo_dir_frame(unsigned char* frame) {
  static const char name[] = DEMO_SAVE_NAME;
  unsigned i;
  unsigned char x = 0;
  for (i = 0; i < 128; ++i) frame[i] = 0;
  frame[0] = 0x51;
  frame[5] = 0x20; /* size 0x00002000 */
  frame[8] = 0xFF;
  frame[9] = 0xFF;
  for (i = 0; i < sizeof name - 1; ++i) frame[10 + i] = (unsigned char)name[i];
  for (i = 0; i < 127; ++i) x ^= frame[i];
  frame[127] = x;
}

/* The card frame of write number k (0 .. DEMO_CARD_WRITES - 1). */
static inline unsigned demo_card_write_frame(unsigned k) {
  return k < DEMO_CARD_FRAMES ? DEMO_CARD_BLOCK_FRAME + k : DEMO_CARD_DIR_FRAME;
}

/* ---- where the host can see how far the program got (our own words):
 * [0] ready, [1] runs counted on the card, [2] sprite loaded, [3] frames,
 * [4] the last frame's checksum (demo_frame_sum) ---- */
#define DEMO_STATUS_ADDR 0x80000F80u
#define DEMO_STATUS_READY 0x4F4D4544u /* "DEMO": set-up done */

/* ---- the vblank counter its vsync routine keeps, at fixed addresses so the
 * routine's code (and its translation) never moves with the rest of the
 * program: the counter, the GPUSTAT register's address, root counter 1's
 * value register's address, and the timer as it stood at the last vblank ---- */
#define DEMO_VSYNC_COUNTER 0x80000FA0u
#define DEMO_VSYNC_GPUSTAT_PTR 0x80000FA4u
#define DEMO_VSYNC_TIMER1_PTR 0x80000FA8u
#define DEMO_VSYNC_TIMER1_CACHE 0x80000FACu

/* ---- the player's option kept across runs: 1 = the tune is muted (Select
 * toggles it) ---- */
#define DEMO_OPTION_MUTE 0x80000FB0u
#define DEMO_PAD_SELECT 0x0001u

#define DEMO_COUNT(a) (sizeof(a) / sizeof((a)[0]))

#endif
