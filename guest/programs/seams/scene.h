/* The seam program's scene, shared by the guest program and the host tests
 * that find its mesh in a picture: a flat grid of SEAMS_CELLS x SEAMS_CELLS
 * cells facing the viewer, turned about the view axis by SEAMS_ANGLE_DEG,
 * at depth SEAMS_TRZ with projection distance SEAMS_H (SEAMS_H / SEAMS_TRZ
 * screen pixels per model unit), centred on the screen centre. Plain C so
 * both the MIPS build and the host build read the same numbers. */
#ifndef KELVANE_SEAMS_SCENE_H
#define KELVANE_SEAMS_SCENE_H

#define SEAMS_CELLS 10
#define SEAMS_STEP 40        /* model units per cell */
#define SEAMS_TRZ 2000
#define SEAMS_H 600
#define SEAMS_OFX 160
#define SEAMS_OFY 120
#define SEAMS_ANGLE_DEG 17
#define SEAMS_COS 3917       /* cos 17 deg x 4096 */
#define SEAMS_SIN 1198       /* sin 17 deg x 4096 */
/* Every third triangle is projected with the mesh moved this many model
 * units along X (a fraction of a pixel): its precise vertices disagree with
 * its neighbours' for the same model vertices, as separately transformed
 * parts of a model do. */
#define SEAMS_NUDGE 1
/* The whole mesh moves along X by (frame & 7) model units for the first
 * SEAMS_MOVING_FRAMES frames (sub-pixel motion), then stands still so runs
 * end on the same picture. */
#define SEAMS_MOTION_MASK 7
#define SEAMS_MOVING_FRAMES 40

#define SEAMS_BACKDROP 0xFF0000u /* blue, as GP0 takes a 24-bit colour */
#define SEAMS_COLOUR_A 0x0000FFu /* red */
#define SEAMS_COLOUR_B 0x00FF00u /* green */

/* Where the host tells the program how many frames to draw (0: for ever). */
#define SEAMS_FRAMES 0x80000FF0u

#endif
