/* Packets a widescreen mod tags, drawn only while the switch word is set
 * (a mod sets it; 0 at boot): a flat band across the screen, a Gouraud
 * quad below the middle, a triangle whose X fields hold 16-bit X (brought
 * on screen by a drawing offset of -1000) and a rectangle at the top left
 * textured from the buffer shown last frame. They sit at fixed addresses in
 * free game memory (race.toml names them) and are linked into the HUD's
 * ordering-table entry after the HUD. This file is linked last and keeps no
 * data of its own, so no byte of the rest of the program moves. */
#include "race.h"

#define WORD(a) (*(volatile unsigned int*)(a))
#define XY(x, y) ((((unsigned int)(y)) & 0x7FFu) << 16 | (((unsigned int)(x)) & 0x7FFu))
#define LINK(next, words) ((unsigned int)(words) << 24 | ((unsigned int)(next) & 0xFFFFFFu))

#define EXTRAS_SWITCH 0x80108000u
#define EXTRAS_BAND 0x80108010u     /* 6 words */
#define EXTRAS_QUAD 0x80108030u     /* 9 words */
#define EXTRAS_OFFSET 0x80108060u   /* 2 words */
#define EXTRAS_WORLD 0x80108068u    /* 5 words */
#define EXTRAS_RESTORE 0x80108080u  /* 2 words */
#define EXTRAS_PAGE 0x80108088u     /* 2 words */
#define EXTRAS_FEEDBACK 0x80108090u /* 5 words */
#define EXTRAS_PAGE_END 0x801080a8u /* 2 words */
#define EXTRAS_ENTRY 1              /* the HUD's */



static void put(unsigned int at, unsigned int next, unsigned int words) { WORD(at) = LINK(next, words); }

static void link_extras(int buffer) {
  const unsigned int oy = buffer ? 256u : 0u;
  volatile unsigned int* entry = (volatile unsigned int*)(WORD(0x800acdccu) + 0x70u) + EXTRAS_ENTRY;
  if ((*entry & 0xFFFFFFu) == (EXTRAS_BAND & 0xFFFFFFu)) return; /* a second view before the clear */
  put(EXTRAS_BAND, EXTRAS_QUAD, 5);
  WORD(EXTRAS_BAND + 4) = 0x280000FFu;
  WORD(EXTRAS_BAND + 8) = XY(0, 60);
  WORD(EXTRAS_BAND + 12) = XY(320, 60);
  WORD(EXTRAS_BAND + 16) = XY(0, 66);
  WORD(EXTRAS_BAND + 20) = XY(320, 66);
  put(EXTRAS_QUAD, EXTRAS_OFFSET, 8);
  WORD(EXTRAS_QUAD + 4) = 0x3800FF00u;
  WORD(EXTRAS_QUAD + 8) = XY(140, 136);
  WORD(EXTRAS_QUAD + 12) = 0xFF0000u;
  WORD(EXTRAS_QUAD + 16) = XY(180, 136);
  WORD(EXTRAS_QUAD + 20) = 0x00FFFFu;
  WORD(EXTRAS_QUAD + 24) = XY(140, 148);
  WORD(EXTRAS_QUAD + 28) = 0xFF00FFu;
  WORD(EXTRAS_QUAD + 32) = XY(180, 148);
  put(EXTRAS_OFFSET, EXTRAS_WORLD, 1);
  WORD(EXTRAS_OFFSET + 4) = 0xE5000000u | (oy << 11) | (0x7FFu & (unsigned int)-1000);
  put(EXTRAS_WORLD, EXTRAS_RESTORE, 4);
  WORD(EXTRAS_WORLD + 4) = 0x20FFFFFFu;
  WORD(EXTRAS_WORLD + 8) = XY(1230, 182);
  WORD(EXTRAS_WORLD + 12) = XY(1310, 182);
  WORD(EXTRAS_WORLD + 16) = XY(1230, 198);
  put(EXTRAS_RESTORE, EXTRAS_PAGE, 1);
  WORD(EXTRAS_RESTORE + 4) = 0xE5000000u | (oy << 11);
  /* The texture page of the other buffer (15-bit): the picture shown last. */
  put(EXTRAS_PAGE, EXTRAS_FEEDBACK, 1);
  WORD(EXTRAS_PAGE + 4) = 0xE1000500u | (buffer ? 0u : 0x10u);
  put(EXTRAS_FEEDBACK, EXTRAS_PAGE_END, 4);
  WORD(EXTRAS_FEEDBACK + 4) = 0x65808080u;
  WORD(EXTRAS_FEEDBACK + 8) = XY(0, 0);
  WORD(EXTRAS_FEEDBACK + 12) = 122u << 8; /* U 0, V 122: rows 122..131, across the horizon (128) */
  WORD(EXTRAS_FEEDBACK + 16) = 10u << 16 | 16u;
  put(EXTRAS_PAGE_END, *entry, 1);
  WORD(EXTRAS_PAGE_END + 4) = 0xE1000400u;
  *entry = (*entry & 0xFF000000u) | (EXTRAS_BAND & 0xFFFFFFu);
}

/* The frame's HUD, then the extra packets when they are asked for. */
void race_hud_and_extras(int buffer) {
  race_hud_draw(buffer);
  if (WORD(EXTRAS_SWITCH)) link_extras(buffer);
}
