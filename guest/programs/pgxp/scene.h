/* The scene of the precision program, shared by the guest program that draws
 * it and the host tests that rebuild it: the GTE's control registers (a
 * rotation whose products leave fractions of a pixel, a translation, the
 * screen centre and the projection distance) and eight triangles, one of
 * them wound the other way so that NCLIP rejects it. Plain C so both the MIPS
 * build and the host build read the same numbers. */
#ifndef KELVANE_PGXP_SCENE_H
#define KELVANE_PGXP_SCENE_H

#define PGXP_SCENE_TRIS 8
#define PGXP_SCENE_BACKFACING 5 /* the triangle NCLIP turns away */
#define PGXP_SCENE_DX 8         /* odd triangles: every X moved by this many pixels with ADDU */

/* Where the host reads how the frame went (MAC0 and OTZ per triangle) and
 * tells the program how many frames to draw (0: for ever). */
#define PGXP_SCENE_OUT 0x80000E00u
#define PGXP_SCENE_FRAMES 0x80000FF0u

static const unsigned int pgxp_scene_ctrl[32] = {
    0x00000F09u, /* RT11 3849, RT12 0 */
    0x016B0579u, /* RT13 1401, RT21 363 */
    0xFC1C0F74u, /* RT22 3956, RT23 -996 */
    0x0424FAB7u, /* RT31 -1353, RT32 1060 */
    0x00000E86u, /* RT33 3718 */
    0, 0, 1000,  /* TRX, TRY, TRZ */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* light and colour matrices, BK, FC */
    0x00A00000u, /* OFX 160.0 */
    0x00780000u, /* OFY 120.0 */
    320,         /* H */
    0, 0,        /* DQA, DQB */
    0x155,       /* ZSF3 */
    0x100,       /* ZSF4 */
    0,           /* FLAG */
};

/* Per triangle: three vertices of (x, y, z, 0) as the GTE's VXY/VZ words
 * take them. */
static const short pgxp_scene_vertices[PGXP_SCENE_TRIS][3][4] = {
    {{-300, -150, -100, 0}, {-185, -140, -70, 0}, {-250, -40, -120, 0}},
    {{-140, -150, -63, 0}, {-25, -140, -33, 0}, {-90, -40, -83, 0}},
    {{20, -150, -26, 0}, {135, -140, 4, 0}, {70, -40, -46, 0}},
    {{180, -150, 11, 0}, {295, -140, 41, 0}, {230, -40, -9, 0}},
    {{-300, 50, 48, 0}, {-185, 60, 78, 0}, {-250, 160, 28, 0}},
    {{-140, 50, 85, 0}, {-90, 160, 65, 0}, {-25, 60, 115, 0}},
    {{20, 50, 22, 0}, {135, 60, 52, 0}, {70, 160, 2, 0}},
    {{180, 50, -41, 0}, {295, 60, -11, 0}, {230, 160, -61, 0}},
};

/* Flat triangle colours (GP0 0x20 with the 24-bit colour). */
static const unsigned int pgxp_scene_colour[PGXP_SCENE_TRIS] = {
    0x0000FFu, 0x00FF00u, 0xFF0000u, 0x00FFFFu, 0xFF00FFu, 0xFFFF00u, 0x8080FFu, 0xFF8040u,
};

/* The backdrop each frame starts from: a fill of the 320 x 240 screen. */
#define PGXP_SCENE_BACKDROP 0x202020u

#endif
