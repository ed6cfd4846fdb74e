// Translations of ws_bg2d's background engine (guest/programs/ws/bg2d_native.S)
// to the translation contract (translation.h). At the engine's streaming
// sites they ask the widescreen machinery's 2D streaming hooks, as generated
// code does at the sites game.toml's [widescreen.bg2d] names: the start
// column and the column count of both routines, the draw's quad cap, and
// the X of the column the pan streams at an edge or at the camera's start;
// the stage fill (the second engine style) asks that style's hooks. The
// pan's view routines name the view's anchor and bracket layer 0's packet
// list, and its list draw asks the layer's view for its column range.
// With the picture not widened each hook gives the plain instruction's
// result, so the translated engine draws what the interpreted one draws.
#include "guest/translations/translation.h"

// Both routines open alike, at = their entry (the block's fetch made):
//   +0 lh t0,10(a0)   +4 nop   +8 sra t1,t0,4
//   +12 andi t1,t1,0xFFFF (start column site)   +16 addiu t2,zero,21 (count site)
// The layer's scroll X, the first column on screen and the columns a 4:3
// screen shows, as the streaming hooks widen them.
#define KT_BG_COLUMN_RANGE(at)                                               \
  do {                                                                       \
    KT_LH((at), 8, 4, 10);                                                   \
    KT_STEP(B(0));                                                           \
    KT_STEP(B(8) | B(9));                                                    \
    R[9] = (uint32_t)((int32_t)R[8] >> 4);                                   \
    KT_STEP(B(9));                                                           \
    R[9] = (uint32_t)psx_ws_bg2d_startcol((int32_t)R[9], 0xFFFF) & 0xFFFFu;  \
    KT_FETCH((at) + 16);                                                     \
    KT_STEP(B(10));                                                          \
    R[10] = (uint32_t)psx_ws_bg2d_cols(21);                                  \
  } while (0)

// bg_stream, G = 0x80010060 (a0 layer record, a1 ring):
//   +0  lh t0,10(a0)         +4  nop                   +8  sra t1,t0,4
//   +12 andi t1,t1,0xFFFF (start column site)          +16 addiu t2,zero,21 (count site)
//   +20 andi t3,t1,63        +24 sll t3,t3,1           +28 addu t3,a1,t3
//   +32 or t4,zero,zero      +36 sll t5,t1,2           +40 addu t5,t5,t1
//   +44 sll t6,t4,1          +48 addu t6,t6,t4         +52 addu t5,t5,t6
//   +56 sra t6,t1,2          +60 addu t5,t5,t6         +64 andi t5,t5,7
//   +68 addiu t5,t5,1        +72 sh t5,0(t3)           +76 addiu t4,t4,1
//   +80 slti t6,t4,15        +84 bnez t6,+36           +88 addiu t3,t3,128
//   +92 addiu t2,t2,-1       +96 bgtz t2,+20           +100 addiu t1,t1,1
//   +104 jr ra               +108 nop
static void kt_bg_stream(CPUState* cpu) {
  const uint32_t G = 0x80010060u;
  uint32_t to;
  int taken;
  KT_ENTRY(G);
  KT_BLOCK(G, 5);
  KT_BG_COLUMN_RANGE(G);
column:
  KT_BLOCK(G + 20, 4);
  KT_STEP(B(9) | B(11));
  R[11] = R[9] & 63u;
  KT_STEP(B(11));
  R[11] <<= 1;
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + R[11];
  KT_FETCH(G + 32);
  KT_STEP(B(12));
  R[12] = 0;
row:
  KT_BLOCK(G + 36, 14);
  KT_STEP(B(9) | B(13));
  R[13] = R[9] << 2;
  KT_STEP(B(13) | B(9));
  R[13] += R[9];
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 1;
  KT_FETCH(G + 48);
  KT_STEP(B(14) | B(12));
  R[14] += R[12];
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(9) | B(14));
  R[14] = (uint32_t)((int32_t)R[9] >> 2);
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_FETCH(G + 64);
  KT_STEP(B(13));
  R[13] &= 7u;
  KT_STEP(B(13));
  R[13] += 1;
  KT_SH(G + 72, 13, 11, 0);
  KT_STEP(B(12));
  R[12] += 1;
  KT_FETCH(G + 80);
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_STEP(B(11));
  R[11] += 128;
  if (taken) {
    KT_CHECK(G + 36);
    goto row;
  }
  KT_CHECK(G + 92);
  KT_BLOCK(G + 92, 3);
  KT_STEP(B(10));
  R[10] -= 1;
  KT_FETCH(G + 96);
  KT_STEP(B(10));
  taken = (int32_t)R[10] > 0;
  KT_STEP(B(9));
  R[9] += 1;
  if (taken) {
    KT_CHECK(G + 20);
    goto column;
  }
  KT_CHECK(G + 104);
  KT_BLOCK(G + 104, 2);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010060u, kt_bg_stream)
KT_RANGE(0x80010060u, 112, 0xFA5C2F56u)

// bg_draw, D = 0x800100D0 (a0 layer record, a1 ring, a2 palette):
//   +0  lh t0,10(a0)         +4  nop                   +8  sra t1,t0,4
//   +12 andi t1,t1,0xFFFF (start column site)          +16 addiu t2,zero,21 (count site)
//   +20 or v1,zero,zero      +24 lui t7,0x1F80
//   +28 andi t3,t1,63        +32 sll t3,t3,1           +36 addu t3,a1,t3
//   +40 sll t8,t1,4          +44 subu t8,t8,t0         +48 or t4,zero,zero
//   +52 slti t6,v1,320 (cap site)                      +56 beqz t6,+168
//   +60 nop                  +64 lhu t5,0(t3)          +68 nop
//   +72 sll t5,t5,2          +76 addu t5,a2,t5         +80 lw t5,-4(t5)
//   +84 sll t6,t4,20         +88 sw t5,0x1810(t7)      +92 andi t9,t8,0x7FF
//   +96 or t9,t9,t6          +100 sw t9,0x1810(t7)     +104 addiu t9,t9,16
//   +108 sw t9,0x1810(t7)    +112 lui at,0x10          +116 addu t9,t9,at
//   +120 addiu t9,t9,-16     +124 sw t9,0x1810(t7)     +128 addiu t9,t9,16
//   +132 sw t9,0x1810(t7)    +136 addiu v1,v1,1        +140 addiu t4,t4,1
//   +144 slti t6,t4,15       +148 bnez t6,+52          +152 addiu t3,t3,128
//   +156 addiu t2,t2,-1      +160 bgtz t2,+28          +164 addiu t1,t1,1
//   +168 jr ra               +172 or v0,v1,zero
static void kt_bg_draw(CPUState* cpu) {
  const uint32_t D = 0x800100D0u;
  uint32_t to;
  int taken;
  KT_ENTRY(D);
  KT_BLOCK(D, 7);
  KT_BG_COLUMN_RANGE(D);
  KT_STEP(B(3));
  R[3] = 0;
  KT_STEP(B(15));
  R[15] = 0x1F800000u;
column:
  KT_BLOCK(D + 28, 6);
  KT_STEP(B(9) | B(11));
  R[11] = R[9] & 63u;
  KT_FETCH(D + 32);
  KT_STEP(B(11));
  R[11] <<= 1;
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + R[11];
  KT_STEP(B(9) | B(24));
  R[24] = R[9] << 4;
  KT_STEP(B(24) | B(8));
  R[24] -= R[8];
  KT_FETCH(D + 48);
  KT_STEP(B(12));
  R[12] = 0;
quad:
  KT_BLOCK(D + 52, 3);
  KT_STEP(B(3) | B(14));
  R[14] = psx_ws_bg2d_undercap((int32_t)R[3], 320) ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] == 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(D + 168);
    goto done;
  }
  KT_CHECK(D + 64);
  KT_BLOCK(D + 64, 23);
  KT_LHU(D + 64, 13, 11, 0);
  KT_STEP(B(0));
  KT_STEP(B(13));
  R[13] <<= 2;
  KT_STEP(B(6) | B(13));
  R[13] = R[6] + R[13];
  KT_FETCH(D + 80);
  KT_LW(D + 80, 13, 13, -4);
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 20;
  KT_SW(D + 88, 13, 15, 0x1810);
  KT_STEP(B(24) | B(25));
  R[25] = R[24] & 0x7FFu;
  KT_FETCH(D + 96);
  KT_STEP(B(25) | B(14));
  R[25] |= R[14];
  KT_SW(D + 100, 25, 15, 0x1810);
  KT_STEP(B(25));
  R[25] += 16;
  KT_SW(D + 108, 25, 15, 0x1810);
  KT_FETCH(D + 112);
  KT_STEP(B(1));
  R[1] = 0x00100000u;
  KT_STEP(B(25) | B(1));
  R[25] += R[1];
  KT_STEP(B(25));
  R[25] -= 16;
  KT_SW(D + 124, 25, 15, 0x1810);
  KT_FETCH(D + 128);
  KT_STEP(B(25));
  R[25] += 16;
  KT_SW(D + 132, 25, 15, 0x1810);
  KT_STEP(B(3));
  R[3] += 1;
  KT_STEP(B(12));
  R[12] += 1;
  KT_FETCH(D + 144);
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_STEP(B(11));
  R[11] += 128;
  if (taken) {
    KT_CHECK(D + 52);
    goto quad;
  }
  KT_CHECK(D + 156);
  KT_BLOCK(D + 156, 3);
  KT_STEP(B(10));
  R[10] -= 1;
  KT_FETCH(D + 160);
  KT_STEP(B(10));
  taken = (int32_t)R[10] > 0;
  KT_STEP(B(9));
  R[9] += 1;
  if (taken) {
    KT_CHECK(D + 28);
    goto column;
  }
  KT_CHECK(D + 168);
done:
  KT_BLOCK(D + 168, 2);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(3) | B(2));
  R[2] = R[3];
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x800100D0u, kt_bg_draw)
KT_RANGE(0x800100D0u, 176, 0xD8538E76u)

// bg_edge, E = 0x80010180 (a0 layer record, a1 ring, a2 direction):
//   +0  lh t0,10(a0)         +4  nop                   +8  bgtz a2,+48
//   +12 nop                  +16 bltz a2,+36           +20 nop
//   +24 addiu t0,t0,0 (start X site)                   +28 b +52          +32 nop
//   +36 addiu t0,t0,0 (left edge site)                 +40 b +52          +44 nop
//   +48 addiu t0,t0,320 (right edge site)
//   +52 sra t1,t0,4          +56 andi t3,t1,63         +60 sll t3,t3,1
//   +64 addu t3,a1,t3        +68 or t4,zero,zero       +72 sll t5,t1,2
//   +76 addu t5,t5,t1        +80 sll t6,t4,1           +84 addu t6,t6,t4
//   +88 addu t5,t5,t6        +92 sra t6,t1,2           +96 addu t5,t5,t6
//   +100 andi t5,t5,7        +104 addiu t5,t5,1        +108 sh t5,0(t3)
//   +112 addiu t4,t4,1       +116 slti t6,t4,15        +120 bnez t6,+72
//   +124 addiu t3,t3,128     +128 jr ra                +132 nop
static void kt_bg_edge(CPUState* cpu) {
  const uint32_t E = 0x80010180u;
  uint32_t to;
  int taken;
  KT_ENTRY(E);
  KT_BLOCK(E, 4);
  KT_LH(E, 8, 4, 10);
  KT_STEP(B(0));
  KT_STEP(B(6));
  taken = (int32_t)R[6] > 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(E + 48);
    goto right;
  }
  KT_CHECK(E + 16);
  KT_BLOCK(E + 16, 2);
  KT_STEP(B(6));
  taken = (int32_t)R[6] < 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(E + 36);
    goto left;
  }
  KT_CHECK(E + 24);
  KT_BLOCK(E + 24, 3);
  KT_STEP(B(8));
  R[8] = (uint32_t)psx_ws_bg2d_startx((int32_t)R[8]);
  KT_STEP(B(0));
  KT_FETCH(E + 32);
  KT_STEP(B(0));
  KT_CHECK(E + 52);
  goto column;
left:
  KT_BLOCK(E + 36, 3);
  KT_STEP(B(8));
  R[8] = (uint32_t)psx_ws_bg2d_stream_left((int32_t)R[8]);
  KT_STEP(B(0));
  KT_STEP(B(0));
  KT_CHECK(E + 52);
  goto column;
right:
  KT_BLOCK(E + 48, 1);
  KT_STEP(B(8));
  R[8] = (uint32_t)psx_ws_bg2d_stream_right((int32_t)(R[8] + 320u));
column:
  KT_BLOCK(E + 52, 5);
  KT_STEP(B(8) | B(9));
  R[9] = (uint32_t)((int32_t)R[8] >> 4);
  KT_STEP(B(9) | B(11));
  R[11] = R[9] & 63u;
  KT_STEP(B(11));
  R[11] <<= 1;
  KT_FETCH(E + 64);
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + R[11];
  KT_STEP(B(12));
  R[12] = 0;
row:
  KT_BLOCK(E + 72, 14);
  KT_STEP(B(9) | B(13));
  R[13] = R[9] << 2;
  KT_STEP(B(13) | B(9));
  R[13] += R[9];
  KT_FETCH(E + 80);
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 1;
  KT_STEP(B(14) | B(12));
  R[14] += R[12];
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(9) | B(14));
  R[14] = (uint32_t)((int32_t)R[9] >> 2);
  KT_FETCH(E + 96);
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(13));
  R[13] &= 7u;
  KT_STEP(B(13));
  R[13] += 1;
  KT_SH(E + 108, 13, 11, 0);
  KT_FETCH(E + 112);
  KT_STEP(B(12));
  R[12] += 1;
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_STEP(B(11));
  R[11] += 128;
  if (taken) {
    KT_CHECK(E + 72);
    goto row;
  }
  KT_CHECK(E + 128);
  KT_BLOCK(E + 128, 2);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010180u, kt_bg_edge)
KT_RANGE(0x80010180u, 136, 0xDB2CF91Cu)

// bg_fill, F = 0x80010210 (a0 layer record, a1 ring), the second engine style:
//   +0  lh t0,10(a0)         +4  nop (stage start site)
//   +8  addiu t0,t0,0 (start X site)                   +12 addu a1,a1,zero (ring base site)
//   +16 sra t1,t0,4          +20 addiu t2,zero,21 (count site)                +24 or v1,zero,zero
//   +28 slti t6,v1,1000 (cap site)                     +32 beqz t6,+128   +36 nop
//   +40 andi t3,t1,63        +44 sll t3,t3,1           +48 addu t3,a1,t3  +52 or t4,zero,zero
//   +56 sll t5,t1,2          +60 addu t5,t5,t1         +64 sll t6,t4,1    +68 addu t6,t6,t4
//   +72 addu t5,t5,t6        +76 sra t6,t1,2           +80 addu t5,t5,t6  +84 andi t5,t5,7
//   +88 addiu t5,t5,1        +92 sh t5,0(t3)           +96 addiu t4,t4,1  +100 slti t6,t4,15
//   +104 bnez t6,+56         +108 addiu t3,t3,128      +112 addiu v1,v1,1 +116 addiu t2,t2,-1
//   +120 bgtz t2,+28         +124 addiu t1,t1,1        +128 jr ra         +132 nop
static void kt_bg_fill(CPUState* cpu) {
  const uint32_t F = 0x80010210u;
  uint32_t to;
  int taken;
  KT_ENTRY(F);
  KT_BLOCK(F, 7);
  KT_LH(F, 8, 4, 10);
  KT_STEP(B(0));
  psx_ws_nemb_bg_stage_init();
  KT_STEP(B(8));
  R[8] = (uint32_t)psx_ws_nemb_bg_startx((int32_t)R[8]);
  KT_STEP(B(5));
  R[5] = psx_ws_nemb_bg_bufbase(R[5]);
  KT_FETCH(F + 16);
  KT_STEP(B(8) | B(9));
  R[9] = (uint32_t)((int32_t)R[8] >> 4);
  KT_STEP(B(10));
  R[10] = (uint32_t)psx_ws_nemb_bg_cols(21);
  KT_STEP(B(3));
  R[3] = 0;
column:
  KT_BLOCK(F + 28, 3);
  KT_STEP(B(3) | B(14));
  R[14] = psx_ws_nemb_bg_undercap((int32_t)R[3]) ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] == 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(F + 128);
    goto done;
  }
  KT_CHECK(F + 40);
  KT_BLOCK(F + 40, 4);
  KT_STEP(B(9) | B(11));
  R[11] = R[9] & 63u;
  KT_STEP(B(11));
  R[11] <<= 1;
  KT_FETCH(F + 48);
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + R[11];
  KT_STEP(B(12));
  R[12] = 0;
row:
  KT_BLOCK(F + 56, 14);
  KT_STEP(B(9) | B(13));
  R[13] = R[9] << 2;
  KT_STEP(B(13) | B(9));
  R[13] += R[9];
  KT_FETCH(F + 64);
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 1;
  KT_STEP(B(14) | B(12));
  R[14] += R[12];
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(9) | B(14));
  R[14] = (uint32_t)((int32_t)R[9] >> 2);
  KT_FETCH(F + 80);
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(13));
  R[13] &= 7u;
  KT_STEP(B(13));
  R[13] += 1;
  KT_SH(F + 92, 13, 11, 0);
  KT_FETCH(F + 96);
  KT_STEP(B(12));
  R[12] += 1;
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_STEP(B(11));
  R[11] += 128;
  if (taken) {
    KT_CHECK(F + 56);
    goto row;
  }
  KT_CHECK(F + 112);
  KT_BLOCK(F + 112, 4);
  KT_STEP(B(3));
  R[3] += 1;
  KT_STEP(B(10));
  R[10] -= 1;
  KT_STEP(B(10));
  taken = (int32_t)R[10] > 0;
  KT_STEP(B(9));
  R[9] += 1;
  if (taken) {
    KT_CHECK(F + 28);
    goto column;
  }
  KT_CHECK(F + 128);
done:
  KT_BLOCK(F + 128, 2);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010210u, kt_bg_fill)
KT_RANGE(0x80010210u, 136, 0xA7C86E39u)

// bg_redge, N = 0x800102A0 (a0 layer record, a1 ring, a2 direction), the
// second engine style's edge:
//   +0  lh t0,10(a0)         +4  nop                   +8  bltz a2,+28    +12 nop
//   +16 addiu t0,t0,320 (right edge site)              +20 b +32          +24 nop
//   +28 addiu t0,t0,0 (left edge site)
//   +32 sra t1,t0,4          +36 andi t3,t1,63         +40 sll t3,t3,1    +44 addu t3,a1,t3
//   +48 or t4,zero,zero      +52 sll t5,t1,2           +56 addu t5,t5,t1  +60 sll t6,t4,1
//   +64 addu t6,t6,t4        +68 addu t5,t5,t6         +72 sra t6,t1,2    +76 addu t5,t5,t6
//   +80 andi t5,t5,7         +84 addiu t5,t5,1         +88 sh t5,0(t3)    +92 addiu t4,t4,1
//   +96 slti t6,t4,15        +100 bnez t6,+52          +104 addiu t3,t3,128
//   +108 jr ra               +112 nop
static void kt_bg_redge(CPUState* cpu) {
  const uint32_t N = 0x800102A0u;
  uint32_t to;
  int taken;
  KT_ENTRY(N);
  KT_BLOCK(N, 4);
  KT_LH(N, 8, 4, 10);
  KT_STEP(B(0));
  KT_STEP(B(6));
  taken = (int32_t)R[6] < 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(N + 28);
    goto left;
  }
  KT_CHECK(N + 16);
  KT_BLOCK(N + 16, 3);
  KT_STEP(B(8));
  R[8] = (uint32_t)psx_ws_nemb_bg_stream_right((int32_t)(R[8] + 320u));
  KT_STEP(B(0));
  KT_STEP(B(0));
  KT_CHECK(N + 32);
  goto column;
left:
  KT_BLOCK(N + 28, 1);
  KT_STEP(B(8));
  R[8] = (uint32_t)psx_ws_nemb_bg_stream_left((int32_t)R[8]);
column:
  KT_BLOCK(N + 32, 5);
  KT_STEP(B(8) | B(9));
  R[9] = (uint32_t)((int32_t)R[8] >> 4);
  KT_STEP(B(9) | B(11));
  R[11] = R[9] & 63u;
  KT_STEP(B(11));
  R[11] <<= 1;
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + R[11];
  KT_FETCH(N + 48);
  KT_STEP(B(12));
  R[12] = 0;
row:
  KT_BLOCK(N + 52, 14);
  KT_STEP(B(9) | B(13));
  R[13] = R[9] << 2;
  KT_STEP(B(13) | B(9));
  R[13] += R[9];
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 1;
  KT_FETCH(N + 64);
  KT_STEP(B(14) | B(12));
  R[14] += R[12];
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(9) | B(14));
  R[14] = (uint32_t)((int32_t)R[9] >> 2);
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_FETCH(N + 80);
  KT_STEP(B(13));
  R[13] &= 7u;
  KT_STEP(B(13));
  R[13] += 1;
  KT_SH(N + 88, 13, 11, 0);
  KT_STEP(B(12));
  R[12] += 1;
  KT_FETCH(N + 96);
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_STEP(B(11));
  R[11] += 128;
  if (taken) {
    KT_CHECK(N + 52);
    goto row;
  }
  KT_CHECK(N + 108);
  KT_BLOCK(N + 108, 2);
  KT_STEP(B(31));
  to = R[31];
  KT_FETCH(N + 112);
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x800102A0u, kt_bg_redge)
KT_RANGE(0x800102A0u, 116, 0xA401A391u)

// bg_view_init, V = 0x80010320 (a0 camera X, a1/a2 its bounds, a3 the view's
// switch): the view's anchor, then the layers' parent links.
//   +0 nop (anchor site)     +4 addiu v0,zero,1 (links site)
//   +8 jr ra                 +12 nop
static void kt_bg_view_init(CPUState* cpu) {
  const uint32_t V = 0x80010320u;
  uint32_t to;
  KT_ENTRY(V);
  KT_BLOCK(V, 4);
  KT_STEP(B(0));
  gpu_ws_set_view_anchor(R[4], R[5], R[6], R[7]);
  KT_STEP(B(2));
  R[2] = (uint32_t)gpu_ws_bg2d_set_parent_links(1);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010320u, kt_bg_view_init)
KT_RANGE(0x80010320u, 16, 0x2EF77E4Fu)

// bg_view_begin, W = 0x80010330 (a0 the packet list): layer 0's packets
// start at a0, and it takes its own view.
//   +0 nop (begin site)      +4 jr ra                  +8 nop
static void kt_bg_view_begin(CPUState* cpu) {
  const uint32_t W = 0x80010330u;
  uint32_t to;
  KT_ENTRY(W);
  KT_BLOCK(W, 3);
  KT_STEP(B(0));
  gpu_ws_bg2d_begin_view_layer(0, R[4], 1u);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010330u, kt_bg_view_begin)
KT_RANGE(0x80010330u, 12, 0xF9D4BC88u)

// bg_pdraw, P = 0x80010340 (a0 layer record, a1 ring, a2 palette, a3 list):
//   +0  lh t0,10(a0)         +4  or v1,zero,zero
//   +8  or t1,zero,zero (view site: left)              +12 or t2,zero,zero (right)
//   +16 subu t8,t0,t1        +20 sra t8,t8,4           +24 addiu t1,t1,15 +28 sra t1,t1,4
//   +32 addiu t2,t2,15       +36 sra t2,t2,4           +40 addu t2,t2,t1  +44 addiu t2,t2,21
//   +48 or t1,t8,zero        +52 lui t7,0xFF           +56 ori t7,t7,0xFFFF
//   +60 andi t3,t1,63        +64 sll t3,t3,1           +68 addu t3,a1,t3  +72 sll t8,t1,4
//   +76 subu t8,t8,t0        +80 or t4,zero,zero
//   +84 slti t6,v1,500       +88 beqz t6,+224          +92 nop
//   +96 lhu t5,0(t3)         +100 nop                  +104 sll t5,t5,2   +108 addu t5,a2,t5
//   +112 lw t5,-4(t5)        +116 addiu t9,a3,24       +120 and t9,t9,t7  +124 lui at,0x500
//   +128 or t9,t9,at         +132 sw t9,0(a3)          +136 sw t5,4(a3)   +140 sll t6,t4,20
//   +144 andi t9,t8,0x7FF    +148 or t9,t9,t6          +152 sw t9,8(a3)   +156 addiu t9,t9,16
//   +160 sw t9,12(a3)        +164 lui at,0x10          +168 addu t9,t9,at +172 addiu t9,t9,-16
//   +176 sw t9,16(a3)        +180 addiu t9,t9,16       +184 sw t9,20(a3)  +188 addiu a3,a3,24
//   +192 addiu v1,v1,1       +196 addiu t4,t4,1        +200 slti t6,t4,15 +204 bnez t6,+84
//   +208 addiu t3,t3,128     +212 addiu t2,t2,-1       +216 bgtz t2,+60   +220 addiu t1,t1,1
//   +224 sw t7,0(a3)         +228 nop (end site)       +232 jr ra         +236 or v0,v1,zero
// At the view site it asks how far layer 0's view reveals on each side (as
// its packets closed it last); at the end site it closes them.
static void kt_bg_pdraw(CPUState* cpu) {
  const uint32_t P = 0x80010340u;
  uint32_t to;
  int taken;
  int32_t view[5] = {0, 0, 0, 0, 0};
  int shown;
  KT_ENTRY(P);
  KT_BLOCK(P, 15);
  KT_LH(P, 8, 4, 10);
  KT_STEP(B(3));
  R[3] = 0;
  KT_STEP(B(9));
  shown = gpu_ws_bg2d_get_view(0, view) != 0;
  R[9] = shown ? (uint32_t)view[0] : 0u;
  KT_STEP(B(10));
  R[10] = shown ? (uint32_t)view[1] : 0u;
  KT_FETCH(P + 16);
  KT_STEP(B(8) | B(9) | B(24));
  R[24] = R[8] - R[9];
  KT_STEP(B(24));
  R[24] = (uint32_t)((int32_t)R[24] >> 4);
  KT_STEP(B(9));
  R[9] += 15;
  KT_STEP(B(9));
  R[9] = (uint32_t)((int32_t)R[9] >> 4);
  KT_FETCH(P + 32);
  KT_STEP(B(10));
  R[10] += 15;
  KT_STEP(B(10));
  R[10] = (uint32_t)((int32_t)R[10] >> 4);
  KT_STEP(B(10) | B(9));
  R[10] += R[9];
  KT_STEP(B(10));
  R[10] += 21;
  KT_FETCH(P + 48);
  KT_STEP(B(24) | B(9));
  R[9] = R[24];
  KT_STEP(B(15));
  R[15] = 0x00FF0000u;
  KT_STEP(B(15));
  R[15] |= 0xFFFFu;
column:
  KT_BLOCK(P + 60, 6);
  KT_STEP(B(9) | B(11));
  R[11] = R[9] & 63u;
  KT_FETCH(P + 64);
  KT_STEP(B(11));
  R[11] <<= 1;
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + R[11];
  KT_STEP(B(9) | B(24));
  R[24] = R[9] << 4;
  KT_STEP(B(24) | B(8));
  R[24] -= R[8];
  KT_FETCH(P + 80);
  KT_STEP(B(12));
  R[12] = 0;
quad:
  KT_BLOCK(P + 84, 3);
  KT_STEP(B(3) | B(14));
  R[14] = (int32_t)R[3] < 500 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] == 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(P + 224);
    goto done;
  }
  KT_CHECK(P + 96);
  KT_BLOCK(P + 96, 29);
  KT_LHU(P + 96, 13, 11, 0);
  KT_STEP(B(0));
  KT_STEP(B(13));
  R[13] <<= 2;
  KT_STEP(B(6) | B(13));
  R[13] = R[6] + R[13];
  KT_FETCH(P + 112);
  KT_LW(P + 112, 13, 13, -4);
  KT_STEP(B(7) | B(25));
  R[25] = R[7] + 24u;
  KT_STEP(B(25) | B(15));
  R[25] &= R[15];
  KT_STEP(B(1));
  R[1] = 0x05000000u;
  KT_FETCH(P + 128);
  KT_STEP(B(25) | B(1));
  R[25] |= R[1];
  KT_SW(P + 132, 25, 7, 0);
  KT_SW(P + 136, 13, 7, 4);
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 20;
  KT_FETCH(P + 144);
  KT_STEP(B(24) | B(25));
  R[25] = R[24] & 0x7FFu;
  KT_STEP(B(25) | B(14));
  R[25] |= R[14];
  KT_SW(P + 152, 25, 7, 8);
  KT_STEP(B(25));
  R[25] += 16;
  KT_FETCH(P + 160);
  KT_SW(P + 160, 25, 7, 12);
  KT_STEP(B(1));
  R[1] = 0x00100000u;
  KT_STEP(B(25) | B(1));
  R[25] += R[1];
  KT_STEP(B(25));
  R[25] -= 16;
  KT_FETCH(P + 176);
  KT_SW(P + 176, 25, 7, 16);
  KT_STEP(B(25));
  R[25] += 16;
  KT_SW(P + 184, 25, 7, 20);
  KT_STEP(B(7));
  R[7] += 24;
  KT_FETCH(P + 192);
  KT_STEP(B(3));
  R[3] += 1;
  KT_STEP(B(12));
  R[12] += 1;
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_FETCH(P + 208);
  KT_STEP(B(11));
  R[11] += 128;
  if (taken) {
    KT_CHECK(P + 84);
    goto quad;
  }
  KT_CHECK(P + 212);
  KT_BLOCK(P + 212, 3);
  KT_STEP(B(10));
  R[10] -= 1;
  KT_STEP(B(10));
  taken = (int32_t)R[10] > 0;
  KT_STEP(B(9));
  R[9] += 1;
  if (taken) {
    KT_CHECK(P + 60);
    goto column;
  }
  KT_CHECK(P + 224);
done:
  KT_BLOCK(P + 224, 4);
  KT_SW(P + 224, 15, 7, 0);
  KT_STEP(B(0));
  gpu_ws_bg2d_end_view_layer(0, R[7]);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(3) | B(2));
  R[2] = R[3];
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010340u, kt_bg_pdraw)
KT_RANGE(0x80010340u, 240, 0x4EB1A917u)

// bg_arena_init, A = 0x80010430 (a0 the slots, a1 their bytes): the host
// packets' arena.
//   +0 nop (arena site)      +4 jr ra                  +8 nop
static void kt_bg_arena_init(CPUState* cpu) {
  const uint32_t A = 0x80010430u;
  uint32_t to;
  KT_ENTRY(A);
  KT_BLOCK(A, 3);
  KT_STEP(B(0));
  gpu_ws_bg2d_set_host_arena(R[4], R[5]);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010430u, kt_bg_arena_init)
KT_RANGE(0x80010430u, 12, 0xF9D4BC88u)

// bg_hdraw, H = 0x80010440 (a0 layer record, a1 palette, a2 slots):
//   +0  lh t0,10(a0)         +4  or v1,zero,zero
//   +8  or t1,zero,zero (view site: left)              +12 or t2,zero,zero (right)
//   +16 or a3,zero,zero (shift)                        +20 andi t8,t0,255
//   +24 subu a3,a3,t8        +28 subu t8,t0,t8         +32 subu t7,t0,t1  +36 sra t7,t7,4
//   +40 addiu t1,t1,15       +44 sra t1,t1,4           +48 addiu t2,t2,15 +52 sra t2,t2,4
//   +56 addu t2,t2,t1        +60 addiu t2,t2,21        +64 or t1,t7,zero
//   +68 sll t9,t1,4          +72 subu t9,t9,t8         +76 andi t9,t9,0xFFFF
//   +80 or t4,zero,zero
//   +84 slti t6,v1,500       +88 beqz t6,+268          +92 nop
//   +96 sll t5,t1,2          +100 addu t5,t5,t1        +104 sll t6,t4,1   +108 addu t6,t6,t4
//   +112 addu t5,t5,t6       +116 sra t6,t1,2          +120 addu t5,t5,t6 +124 andi t5,t5,7
//   +128 sll t5,t5,2         +132 addu t5,a1,t5        +136 lw t5,0(t5)   +140 addiu t3,a2,32
//   +144 lui at,0xFF         +148 ori at,at,0xFFFF     +152 and t3,t3,at  +156 lui at,0x200
//   +160 or t3,t3,at         +164 sw t3,0(a2)          +168 lui at,0xFF   +172 ori at,at,0xFFFF
//   +176 and t5,t5,at        +180 lui at,0x7800        +184 or t5,t5,at   +188 sw t5,4(a2)
//   +192 sll t6,t4,20        +196 or t6,t6,t9          +200 sw t6,8(a2)   +204 sw zero,12(a2)
//   +208 sw a3,16(a2)        +212 sw zero,20(a2)       +216 sw zero,24(a2) +220 lui at,0x5137
//   +224 ori at,at,0x4247    +228 sw at,28(a2)         +232 addiu a2,a2,32 +236 addiu v1,v1,1
//   +240 addiu t4,t4,1       +244 slti t6,t4,15        +248 bnez t6,+84   +252 nop
//   +256 addiu t2,t2,-1      +260 bgtz t2,+68          +264 addiu t1,t1,1
//   +268 lui at,0xFF         +272 ori at,at,0xFFFF     +276 sw at,0(a2)
//   +280 nop (end site)      +284 jr ra                +288 or v0,v1,zero
// At the view site it asks layer 0's view (as its packets closed it last);
// at the end site it closes them.
static void kt_bg_hdraw(CPUState* cpu) {
  const uint32_t H = 0x80010440u;
  uint32_t to;
  int taken;
  int32_t view[5] = {0, 0, 0, 0, 0};
  int shown;
  KT_ENTRY(H);
  KT_BLOCK(H, 17);
  KT_LH(H, 8, 4, 10);
  KT_STEP(B(3));
  R[3] = 0;
  KT_STEP(B(9));
  shown = gpu_ws_bg2d_get_view(0, view) != 0;
  R[9] = shown ? (uint32_t)view[0] : 0u;
  KT_STEP(B(10));
  R[10] = shown ? (uint32_t)view[1] : 0u;
  KT_FETCH(H + 16);
  KT_STEP(B(7));
  R[7] = shown ? (uint32_t)view[2] : 0u;
  KT_STEP(B(8) | B(24));
  R[24] = R[8] & 255u;
  KT_STEP(B(7) | B(24));
  R[7] -= R[24];
  KT_STEP(B(8) | B(24));
  R[24] = R[8] - R[24];
  KT_FETCH(H + 32);
  KT_STEP(B(8) | B(9) | B(15));
  R[15] = R[8] - R[9];
  KT_STEP(B(15));
  R[15] = (uint32_t)((int32_t)R[15] >> 4);
  KT_STEP(B(9));
  R[9] += 15;
  KT_STEP(B(9));
  R[9] = (uint32_t)((int32_t)R[9] >> 4);
  KT_FETCH(H + 48);
  KT_STEP(B(10));
  R[10] += 15;
  KT_STEP(B(10));
  R[10] = (uint32_t)((int32_t)R[10] >> 4);
  KT_STEP(B(10) | B(9));
  R[10] += R[9];
  KT_STEP(B(10));
  R[10] += 21;
  KT_FETCH(H + 64);
  KT_STEP(B(15) | B(9));
  R[9] = R[15];
column:
  KT_BLOCK(H + 68, 4);
  KT_STEP(B(9) | B(25));
  R[25] = R[9] << 4;
  KT_STEP(B(25) | B(24));
  R[25] -= R[24];
  KT_STEP(B(25));
  R[25] &= 0xFFFFu;
  KT_FETCH(H + 80);
  KT_STEP(B(12));
  R[12] = 0;
quad:
  KT_BLOCK(H + 84, 3);
  KT_STEP(B(3) | B(14));
  R[14] = (int32_t)R[3] < 500 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] == 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(H + 268);
    goto done;
  }
  KT_CHECK(H + 96);
  KT_BLOCK(H + 96, 40);
  KT_STEP(B(9) | B(13));
  R[13] = R[9] << 2;
  KT_STEP(B(13) | B(9));
  R[13] += R[9];
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 1;
  KT_STEP(B(14) | B(12));
  R[14] += R[12];
  KT_FETCH(H + 112);
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(9) | B(14));
  R[14] = (uint32_t)((int32_t)R[9] >> 2);
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(13));
  R[13] &= 7u;
  KT_FETCH(H + 128);
  KT_STEP(B(13));
  R[13] <<= 2;
  KT_STEP(B(5) | B(13));
  R[13] = R[5] + R[13];
  KT_LW(H + 136, 13, 13, 0);
  KT_STEP(B(6) | B(11));
  R[11] = R[6] + 32u;
  KT_FETCH(H + 144);
  KT_STEP(B(1));
  R[1] = 0x00FF0000u;
  KT_STEP(B(1));
  R[1] |= 0xFFFFu;
  KT_STEP(B(11) | B(1));
  R[11] &= R[1];
  KT_STEP(B(1));
  R[1] = 0x02000000u;
  KT_FETCH(H + 160);
  KT_STEP(B(11) | B(1));
  R[11] |= R[1];
  KT_SW(H + 164, 11, 6, 0);
  KT_STEP(B(1));
  R[1] = 0x00FF0000u;
  KT_STEP(B(1));
  R[1] |= 0xFFFFu;
  KT_FETCH(H + 176);
  KT_STEP(B(13) | B(1));
  R[13] &= R[1];
  KT_STEP(B(1));
  R[1] = 0x78000000u;
  KT_STEP(B(13) | B(1));
  R[13] |= R[1];
  KT_SW(H + 188, 13, 6, 4);
  KT_FETCH(H + 192);
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 20;
  KT_STEP(B(14) | B(25));
  R[14] |= R[25];
  KT_SW(H + 200, 14, 6, 8);
  KT_SW(H + 204, 0, 6, 12);
  KT_FETCH(H + 208);
  KT_SW(H + 208, 7, 6, 16);
  KT_SW(H + 212, 0, 6, 20);
  KT_SW(H + 216, 0, 6, 24);
  KT_STEP(B(1));
  R[1] = 0x51370000u;
  KT_FETCH(H + 224);
  KT_STEP(B(1));
  R[1] |= 0x4247u;
  KT_SW(H + 228, 1, 6, 28);
  KT_STEP(B(6));
  R[6] += 32;
  KT_STEP(B(3));
  R[3] += 1;
  KT_FETCH(H + 240);
  KT_STEP(B(12));
  R[12] += 1;
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(H + 84);
    goto quad;
  }
  KT_CHECK(H + 256);
  KT_BLOCK(H + 256, 3);
  KT_STEP(B(10));
  R[10] -= 1;
  KT_STEP(B(10));
  taken = (int32_t)R[10] > 0;
  KT_STEP(B(9));
  R[9] += 1;
  if (taken) {
    KT_CHECK(H + 68);
    goto column;
  }
  KT_CHECK(H + 268);
done:
  KT_BLOCK(H + 268, 6);
  KT_STEP(B(1));
  R[1] = 0x00FF0000u;
  KT_FETCH(H + 272);
  KT_STEP(B(1));
  R[1] |= 0xFFFFu;
  KT_SW(H + 276, 1, 6, 0);
  KT_STEP(B(0));
  gpu_ws_bg2d_end_view_layer(0, R[6]);
  KT_STEP(B(31));
  to = R[31];
  KT_FETCH(H + 288);
  KT_STEP(B(3) | B(2));
  R[2] = R[3];
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010440u, kt_bg_hdraw)
KT_RANGE(0x80010440u, 292, 0xAFD46E01u)

// bg_refresh, Q = 0x80010570: the second engine style's per-frame refill.
//   +0 nop (refill site)     +4 jr ra                  +8 nop
static void kt_bg_refresh(CPUState* cpu) {
  const uint32_t Q = 0x80010570u;
  uint32_t to;
  KT_ENTRY(Q);
  KT_BLOCK(Q, 3);
  KT_STEP(B(0));
  psx_ws_nemb_bg_refill_all();
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010570u, kt_bg_refresh)
KT_RANGE(0x80010570u, 12, 0xF9D4BC88u)

// bg_rcol, C = 0x80010580 (a0 layer record, a1 ring), the second engine
// style's refresh at rest:
//   +0  lh t0,10(a0)         +4  nop                   +8  sra t1,t0,4
//   +12 andi t2,t1,63 (start column site)              +16 subu t3,t1,t2
//   +20 andi t3,t3,63        +24 subu t1,t1,t3         +28 sll t3,t2,1    +32 addu t3,a1,t3
//   +36 or t4,zero,zero      +40 sll t5,t1,2           +44 addu t5,t5,t1  +48 sll t6,t4,1
//   +52 addu t6,t6,t4        +56 addu t5,t5,t6         +60 sra t6,t1,2    +64 addu t5,t5,t6
//   +68 andi t5,t5,7         +72 addiu t5,t5,1         +76 sh t5,0(t3)    +80 addiu t4,t4,1
//   +84 slti t6,t4,15        +88 bnez t6,+40           +92 addiu t3,t3,128
//   +96 jr ra                +100 nop
static void kt_bg_rcol(CPUState* cpu) {
  const uint32_t C = 0x80010580u;
  uint32_t to;
  int taken;
  KT_ENTRY(C);
  KT_BLOCK(C, 10);
  KT_LH(C, 8, 4, 10);
  KT_STEP(B(0));
  KT_STEP(B(8) | B(9));
  R[9] = (uint32_t)((int32_t)R[8] >> 4);
  KT_STEP(B(9) | B(10));
  R[10] = (uint32_t)psx_ws_nemb_bg_startcol((int32_t)R[9]) & 63u;
  KT_FETCH(C + 16);
  KT_STEP(B(9) | B(10) | B(11));
  R[11] = R[9] - R[10];
  KT_STEP(B(11));
  R[11] &= 63u;
  KT_STEP(B(9) | B(11));
  R[9] -= R[11];
  KT_STEP(B(10) | B(11));
  R[11] = R[10] << 1;
  KT_FETCH(C + 32);
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + R[11];
  KT_STEP(B(12));
  R[12] = 0;
row:
  KT_BLOCK(C + 40, 14);
  KT_STEP(B(9) | B(13));
  R[13] = R[9] << 2;
  KT_STEP(B(13) | B(9));
  R[13] += R[9];
  KT_FETCH(C + 48);
  KT_STEP(B(12) | B(14));
  R[14] = R[12] << 1;
  KT_STEP(B(14) | B(12));
  R[14] += R[12];
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(9) | B(14));
  R[14] = (uint32_t)((int32_t)R[9] >> 2);
  KT_FETCH(C + 64);
  KT_STEP(B(13) | B(14));
  R[13] += R[14];
  KT_STEP(B(13));
  R[13] &= 7u;
  KT_STEP(B(13));
  R[13] += 1;
  KT_SH(C + 76, 13, 11, 0);
  KT_FETCH(C + 80);
  KT_STEP(B(12));
  R[12] += 1;
  KT_STEP(B(12) | B(14));
  R[14] = (int32_t)R[12] < 15 ? 1u : 0u;
  KT_STEP(B(14));
  taken = R[14] != 0;
  KT_STEP(B(11));
  R[11] += 128;
  if (taken) {
    KT_CHECK(C + 40);
    goto row;
  }
  KT_CHECK(C + 96);
  KT_BLOCK(C + 96, 2);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010580u, kt_bg_rcol)
KT_RANGE(0x80010580u, 104, 0xBBCE9259u)
