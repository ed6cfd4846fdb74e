/* Where the dither scene (dither_scene.c) draws, for it and its host test. */
#ifndef DITHER_SCENE_H
#define DITHER_SCENE_H

#define DS_BG 0x00302010u /* 24-bit clear colour */
#define DS_QUAD_Y0 16
#define DS_QUAD_Y1 176
#define DS_DITHERED_X0 8
#define DS_DITHERED_X1 152
#define DS_PLAIN_X0 168
#define DS_PLAIN_X1 312
#define DS_FLAT_COLOUR 0x0060A0C0u
#define DS_FLAT_X0 8
#define DS_FLAT_Y0 192
#define DS_FLAT_X1 312
#define DS_FLAT_Y1 232

#endif
