/* The race program's link battle: the game's words it keeps where the link
 * plugin reads them (race.ld places its functions), shared by race_link.c
 * and race_link.S. */
#ifndef RACE_LINK_H
#define RACE_LINK_H

#define LW(a) (*(volatile unsigned int*)(a))
#define LH(a) (*(volatile short*)(a))
#define LB(a) (*(volatile unsigned char*)(a))

/* The link and its set-up. */
#define LINK_STATE 0x800f4ef4u    /* s16: 0 while the link comes up, 4 in the battle */
#define LINK_OVERLAY 0x801149a8u  /* 9 while the battle's overlay runs */
#define LINK_SETUP_STEP 0x800ff838u
#define LINK_PRESENT 0x800ac074u  /* u8 per player */
#define LINK_PLAYERS 0x800ac754u  /* s16 */
#define LINK_PADS_A 0x800acd98u   /* players 0 and 1 (select 0) */
#define LINK_PADS_B 0x800acda8u   /* players 2 and 3 */
#define LINK_PAD_SELECT 0x800ad6c0u
#define LINK_SEQ 0x801190bcu
#define LINK_SEQ_ACK 0x801190bdu
#define LINK_EDGES 0x8011901du

/* The frame. */
#define LINK_FRAME_STAMP 0x800ac064u /* one a game frame; bit 0 picks the buffer */
#define LINK_CUR_BUFFER 0x800acdccu
#define LINK_BUFFER_INDEX 0x800f4da0u
#define LINK_FRAME_COUNT 0x800f2f94u
#define LINK_PHASE 0x800ff860u
#define LINK_INHIBIT 0x800f4e18u /* u8: paused */
#define LINK_HUD_LAYOUT 0x80107328u
#define LINK_SECOND_TABLE 0x800acdb0u
#define LINK_MIRROR_ARG 0x800ac068u
#define LINK_NEEDLE 0x800f4e20u /* s16 per player: the needle gauge */
#define LINK_SPLIT 0x1f80005eu  /* scratchpad s16: 1 while split views draw */
#define LINK_HEAP 0x1f800000u
#define LINK_OT 0x1f800004u
#define LINK_CAM_POS 0x1f800008u
#define LINK_CAM_ANGLES 0x1f800018u

/* The drawing buffers. */
#define LINK_BUFFER0 0x800adca0u
#define LINK_BUFFER1 0x800d0418u
#define LINK_BUFFER_BYTES 0x22778u
#define LINK_OT1 0x70u
#define LINK_OT2 0xb70u
#define LINK_OT_ENTRIES 704
#define LINK_HEAP_START 0x1670u
#define LINK_LABELS0 0x22688u
#define LINK_LABELS1 0x22700u

/* Cars and cameras: views 0 and 1 use the game's two records and blocks,
 * the car table names every player's record. */
#define LINK_CAR0 0x800ac0b0u
#define LINK_CAR1 0x800ac3d0u
#define LINK_CAR_BYTES 0x320u
#define LINK_CAR_TABLE 0x800ffdd0u
#define LINK_ANGLES 0x80118fb8u
#define LINK_POSITIONS 0x80118fd8u
/* Car record fields. */
#define CAR_X 0x10
#define CAR_Y 0x14
#define CAR_Z 0x18
#define CAR_HEADING 0x54
#define CAR_SPEED 0x1d8
#define CAR_VIEW 0x1e8 /* -1: no 3D view */
#define CAR_WRONG_WAY 0x1ea
#define CAR_PLACE 0x1ee
#define CAR_GEAR 0x27a
#define CAR_LAP 0x2aa
#define CAR_SEAT 0x300 /* whose car: its colour everywhere */

/* The per-view tables: view v draws with index v + 2, a full screen with 0. */
#define VT_CX 0x800a3d5cu
#define VT_CY 0x800a3d6cu
#define VT_PROJ 0x800a3d7cu
#define VT_X0 0x800a3d98u
#define VT_Y0 0x800a3da8u
#define VT_X1 0x800a3db8u
#define VT_Y1 0x800a3dc8u
#define VT_RECT 0x800a3dd8u /* x, y, w, h halves, 8 bytes an index */

/* The HUD's texels: bands of 24 texels at VRAM x 640, band k + 1 in
 * seat k's colour; sprites draw in 15-bit direct mode. */
#define HUD_TPAGE 0xe100010au
#define HUD_TEX_X 640
#define HUD_TEX_ROWS 16

#endif
