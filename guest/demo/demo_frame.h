/* The demo disc's picture, shared by the guest program that draws it and the
 * host tests that rebuild it: the display set-up (GP1 words), the texture the
 * sprite samples, the drawing commands of one frame (GP0 words) and the
 * square drawn once the program has found its own memory-card save. Plain C
 * so both the MIPS build and the host build read the same numbers. The
 * picture does not move, so every frame is the same 320 x 240 image. */
#ifndef KELVANE_DEMO_FRAME_H
#define KELVANE_DEMO_FRAME_H

#define DEMO_WIDTH 320
#define DEMO_HEIGHT 240

/* Texture: 32 x 32 15-bit texels at VRAM (640, 0), a two-colour checker. */
#define DEMO_TEX_X 640
#define DEMO_TEX_Y 0
#define DEMO_TEX_SIZE 32

static inline unsigned short demo_texel(unsigned x, unsigned y) {
  /* Never 0: a zero texel would be transparent. */
  return (((x ^ y) & 8) ? 0x03FFu : 0x7C1Fu) ^ (unsigned short)((x + y) & 3);
}

/* Memory card: the sector the save lives in (block 1, frame 0) and its tag. */
#define DEMO_CARD_SECTOR 0x40
#define DEMO_CARD_MAGIC "KELVDEMO"

static const unsigned int demo_gp1_setup[] = {
    0x00000000u, /* reset */
    0x08000001u, /* 320 x 240, NTSC, 15-bit, not interlaced */
    0x05000000u, /* display start (0, 0) */
    0x06C60260u, /* horizontal range 0x260..0xC60 */
    0x07040010u, /* vertical range 16..256 */
    0x03000000u, /* display on */
};

static const unsigned int demo_frame_words[] = {
    0xE100010Au,                        /* texture page (640, 0), 15-bit, no dither */
    0xE3000000u,                        /* drawing area top left (0, 0) */
    0xE403BD3Fu,                        /* drawing area bottom right (319, 239) */
    0xE5000000u,                        /* drawing offset (0, 0) */
    0x02301808u, 0x00000000u, 0x00F00140u, /* backdrop fill, 320 x 240 */
    /* Gouraud triangles: red/green/blue, and a yellow-to-cyan pair. */
    0x300000FFu, 0x00140020u, 0x0000FF00u, 0x00C80040u, 0x00FF0000u, 0x00B40096u,
    0x3000FFFFu, 0x001E00B4u, 0x00FFFF00u, 0x001E0122u, 0x00808080u, 0x008C00FAu,
    0x30FFFF00u, 0x008C00FAu, 0x00400040u, 0x00D20136u, 0x00FF00FFu, 0x00D200AAu,
    /* Raw textured sprite 32 x 32 at (144, 104). */
    0x65808080u, 0x00680090u, 0x00000000u, 0x00200020u,
};

/* Drawn after the frame once a save from an earlier run was found. */
static const unsigned int demo_found_words[] = {
    0x6000FF00u, 0x00080008u, 0x00100010u, /* green 16 x 16 square at (8, 8) */
};

#define DEMO_COUNT(a) (sizeof(a) / sizeof((a)[0]))

#endif
