/* Numbers the raster guest program (programs/raster/draw.c) and its host
 * test share: where the textures and CLUTs go, the background, and the
 * probes whose pixels the test checks by value. Plain C for both sides. */
#ifndef RASTER_FRAME_H
#define RASTER_FRAME_H

/* Entries of the ordering table `ot`; the list starts at the last. */
#define RF_OT_LEN 512

/* The drawing area is (0, 0) .. (RF_AREA_RIGHT, RF_AREA_BOTTOM), cleared to
 * RF_BG (24-bit; RF_BG15 as VRAM holds it) before the list runs. */
#define RF_AREA_RIGHT 383
#define RF_AREA_BOTTOM 255
#define RF_BG 0x00C08040u
#define RF_BG15 0x6208u

/* Textures: 4-bit 64 x 64 texels at (640, 0), 8-bit 64 x 64 at (704, 0),
 * 15-bit 32 x 32 at (768, 0); the 4-bit CLUT at (640, 480), the 8-bit one at
 * (640, 481). */
#define RF_TEX4_X 640
#define RF_TEX8_X 704
#define RF_TEX15_X 768
#define RF_CLUT_X 640
#define RF_CLUT4_Y 480
#define RF_CLUT8_Y 481

/* The 15-bit texture's first three texels: transparent, red flagged
 * semi-transparent, green opaque. */
#define RF_TEXEL_SEMI 0x801Fu
#define RF_TEXEL_OPAQUE 0x03E0u

/* A raw 15-bit 8 x 8 sprite from texel (0, 0), semi-transparent in mode 0
 * (average), drawn at RF_PROBE over the background. */
#define RF_PROBE_X 300
#define RF_PROBE_Y 200

/* An 8 x 8 red rectangle drawn with the mask bit set at RF_MASK, then a
 * 16 x 16 green one from (RF_MASK_X - 4, RF_MASK_Y - 4) with the mask
 * checked. */
#define RF_MASK_X 340
#define RF_MASK_Y 200

/* A textured quad from X RF_CLIP_X0 to past the drawing area's right edge. */
#define RF_CLIP_X0 370
#define RF_CLIP_Y 150

#endif
