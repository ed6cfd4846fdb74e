// Translations of the demo's routines in guest/demo/demo_native.S, written by
// hand to the translation contract (translation.h): the frame's
// ordering-table linker, the vsync routine (whose query mode the dispatcher
// may answer without running it), the frame checksum (the data-shard entry
// when game.toml lists it), the options' initialising store (answered by a
// remembered option) and the loader's CD-ROM wait, which calls the vsync
// routine and is resumed at its return label. Everything else of the demo
// stays interpreted. Each function's comment lists its guest code.
#include "guest/translations/translation.h"

// demo_vsync, F = 0x80010060:
//   F+0   lui v0,0x8000       F+4   lw v0,0xFA4(v0)     F+8   lui v1,0x8000
//   F+12  lw v1,0xFA8(v1)     F+16  addiu sp,sp,-32     F+20  sw ra,24(sp)
//   F+24  sw s1,20(sp)        F+28  sw s0,16(sp)        F+32  lw s0,0(v0)
//   F+36  lw v0,0(v1)         F+40  lui v1,0x8000       F+44  lw v1,0xFAC(v1)
//   F+48  nop                 F+52  subu v0,v0,v1       F+56  bgez a0,F+80
//   F+60  andi s1,v0,0xFFFF   F+64  lui v0,0x8000       F+68  lw v0,0xFA0(v0)
//   F+72  j F+304             F+76  nop
//   F+80  lui t0,0x1F80       F+84  lw t1,0x1070(t0)    F+88  nop
//   F+92  andi t1,t1,1        F+96  beqz t1,F+84        F+100 nop
//   F+104 addiu t1,zero,-2    F+108 sw t1,0x1070(t0)    F+112 lw t1,0x1110(t0)
//   F+116 lui at,0x8000       F+120 sw t1,0xFAC(at)     F+124 lw v0,0xFA0(at)
//   F+128 nop                 F+132 addiu v0,v0,1       F+136 j F+304
//   F+140 sw v0,0xFA0(at)     F+304 lw ra,24(sp)        F+308 lw s1,20(sp)
//   F+312 lw s0,16(sp)        F+316 addiu sp,sp,32      F+320 jr ra
//   F+324 nop
static void kt_demo_vsync(CPUState* cpu) {
  const uint32_t F = 0x80010060u;
  uint32_t to;
  int taken;
  KT_ENTRY(F);
  KT_BLOCK(F, 16);
  KT_STEP(B(2));
  R[2] = 0x80000000u;
  KT_LW(F + 4, 2, 2, 0x0FA4);
  KT_STEP(B(3));
  R[3] = 0x80000000u;
  KT_LW(F + 12, 3, 3, 0x0FA8);
  KT_FETCH(F + 16);
  KT_STEP(B(29));
  R[29] -= 32;
  KT_SW(F + 20, 31, 29, 24);
  KT_SW(F + 24, 17, 29, 20);
  KT_SW(F + 28, 16, 29, 16);
  KT_FETCH(F + 32);
  KT_LW(F + 32, 16, 2, 0);
  KT_LW(F + 36, 2, 3, 0);
  KT_STEP(B(3));
  R[3] = 0x80000000u;
  KT_LW(F + 44, 3, 3, 0x0FAC);
  KT_FETCH(F + 48);
  KT_STEP(B(0));
  KT_STEP(B(2) | B(3));
  R[2] = R[2] - R[3];
  KT_STEP(B(4));
  taken = (int32_t)R[4] >= 0;
  KT_STEP(B(2) | B(17));
  R[17] = R[2] & 0xFFFFu;
  if (taken) {
    KT_CHECK(F + 80);
    goto wait;
  }
  KT_CHECK(F + 64);
  KT_BLOCK(F + 64, 4);
  KT_STEP(B(2));
  R[2] = 0x80000000u;
  KT_LW(F + 68, 2, 2, 0x0FA0);
  KT_STEP(0);
  KT_STEP(B(0));
  KT_CHECK(F + 304);
  goto done;
wait:
  KT_BLOCK(F + 80, 1);
  KT_STEP(B(8));
  R[8] = 0x1F800000u;
poll:
  KT_BLOCK(F + 84, 5);
  KT_LW(F + 84, 9, 8, 0x1070);
  KT_STEP(B(0));
  KT_STEP(B(9));
  R[9] &= 1u;
  KT_FETCH(F + 96);
  KT_STEP(B(9));
  taken = R[9] == 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(F + 84);
    goto poll;
  }
  KT_CHECK(F + 104);
  KT_BLOCK(F + 104, 10);
  KT_STEP(B(9));
  R[9] = 0xFFFFFFFEu;
  KT_SW(F + 108, 9, 8, 0x1070);
  KT_FETCH(F + 112);
  KT_LW(F + 112, 9, 8, 0x1110);
  KT_STEP(B(1));
  R[1] = 0x80000000u;
  KT_SW(F + 120, 9, 1, 0x0FAC);
  KT_LW(F + 124, 2, 1, 0x0FA0);
  KT_FETCH(F + 128);
  KT_STEP(B(0));
  KT_STEP(B(2));
  R[2] += 1;
  KT_STEP(0);
  KT_SW(F + 140, 2, 1, 0x0FA0);
  KT_CHECK(F + 304);
done:
  KT_BLOCK(F + 304, 6);
  KT_LW(F + 304, 31, 29, 24);
  KT_LW(F + 308, 17, 29, 20);
  KT_LW(F + 312, 16, 29, 16);
  KT_STEP(B(29));
  R[29] += 32;
  KT_FETCH(F + 320);
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010060u, kt_demo_vsync)
KT_RANGE(0x80010060u, 328, 0xA5A76145u)

// The blocks of demo_link_frame's packet loop (listed below): its packet
// block (+24), its copy (+56) and its link block (+80).
static KtBlockTimings s_link_packet_bt, s_link_copy_bt, s_link_link_bt;
enum { KT_LINK_PACKET, KT_LINK_COPY, KT_LINK_LINK, KT_LINK_FINISH };

// The packet loop's blocks back to back (kt_chain_*), each packet's packet
// block, its copy's passes and its link block, a plain word load or store
// at a time, the loop's registers in locals: the block to go on at (the
// packet block also when none ran).
[[gnu::noinline]] static int kt_demo_link_packets(CPUState* cpu, KtRun& kt) {
  const uint32_t L = 0x800101A8u;
  KtChain ch;
  if (!kt_chain_begin(kt, ch, {L + 24, L + 40, L + 56, L + 72, L + 80, L + 88, L + 104, L + 120}))
    return KT_LINK_PACKET;
  const uint32_t a0 = R[4], t6 = R[14], t7 = R[15];
  uint32_t a1 = R[5], a2 = R[6], a3 = R[7], t0 = R[8], t1 = R[9], t2 = R[10], t3 = R[11];
  uint32_t t4 = R[12], t5 = R[13], t8 = R[24], t9 = R[25];
  int resume = KT_LINK_PACKET;
  for (;;) {
    const KtTiming* t = kt_chain_block(ch, &s_link_packet_bt);
    uint32_t w0, w1;
    if (!t || !ch.ram.load(a2, &w0) || !ch.ram.load(a2 + 4, &w1)) break;
    t0 = a0 + (w0 << 2);
    t1 = w1;
    t2 = a2 + 8;
    t3 = a1 + 4;
    t4 = t1;
    kt_chain_ran(ch, &s_link_packet_bt, t, 1, 0, 0);
    resume = KT_LINK_COPY;
    while (t4 != 0) {
      t = kt_chain_block(ch, &s_link_copy_bt);
      if (!t) break;
      // The passes on this timing: all that are left when it is steady.
      const uint32_t m = t->self ? kt_chain_fit(ch, t, t4) : 1u;
      const uint32_t n = ch.ram.copy(t2, t3, m, &t5);
      t4 -= n;
      if (n) kt_chain_ran(ch, &s_link_copy_bt, t, n, n, L + 68);
      if (n < m) break;
    }
    if (t4 != 0) break;
    resume = KT_LINK_LINK;
    uint32_t v;
    t = kt_chain_block(ch, &s_link_link_bt);
    if (!t || !ch.ram.load(t0, &v)) break;
    const uint32_t tag = (t1 << 24) | (v & t7), entry = ((v >> 24) << 24) | (a1 & t6);
    if (!ch.ram.ok(a1, tag) || !ch.ram.ok(t0, entry)) break;
    ch.ram.store(a1, tag);
    ch.ram.store(t0, entry);
    t8 = tag;
    t9 = a1 & t6;
    t5 = entry;
    a1 = t3;
    a3 -= 1;
    a2 += 200;
    kt_chain_ran(ch, &s_link_link_bt, t, 1, 2, L + 116);
    resume = KT_LINK_PACKET;
    if (a3 == 0) {
      resume = KT_LINK_FINISH;
      break;
    }
  }
  if (!kt_chain_end(kt, ch)) return KT_LINK_PACKET;
  R[5] = a1;
  R[6] = a2;
  R[7] = a3;
  R[8] = t0;
  R[9] = t1;
  R[10] = t2;
  R[11] = t3;
  R[12] = t4;
  R[13] = t5;
  R[24] = t8;
  R[25] = t9;
  return resume;
}

// demo_link_frame, L = 0x800101A8 (a0 ot, a1 pool, a2 packets, a3 count):
//   +0   or v0,a1,zero       +4   beqz a3,+136        +8   lui t7,0xFF
//   +12  ori t7,t7,0xFFFF    +16  lui t6,0x1F         +20  ori t6,t6,0xFFFF
//   +24  lw t0,0(a2)         +28  lw t1,4(a2)         +32  sll t0,t0,2
//   +36  addu t0,a0,t0       +40  addiu t2,a2,8       +44  addiu t3,a1,4
//   +48  beqz t1,+80         +52  or t4,t1,zero
//   +56  lw t5,0(t2)         +60  addiu t2,t2,4       +64  addiu t4,t4,-1
//   +68  sw t5,0(t3)         +72  bnez t4,+56         +76  addiu t3,t3,4
//   +80  lw t5,0(t0)         +84  sll t8,t1,24        +88  and t9,t5,t7
//   +92  or t8,t8,t9         +96  sw t8,0(a1)         +100 srl t5,t5,24
//   +104 sll t5,t5,24        +108 and t9,a1,t6        +112 or t5,t5,t9
//   +116 sw t5,0(t0)         +120 or a1,t3,zero       +124 addiu a3,a3,-1
//   +128 bnez a3,+24         +132 addiu a2,a2,200
//   +136 subu v0,a1,v0       +140 jr ra               +144 srl v0,v0,2
static void kt_demo_link_frame(CPUState* cpu) {
  const uint32_t L = 0x800101A8u;
  uint32_t to;
  int taken;
  KT_ENTRY(L);
  KT_BLOCK(L, 3);
  KT_STEP(B(5) | B(2));
  R[2] = R[5];
  KT_STEP(B(7));
  taken = R[7] == 0;
  KT_FETCH(L + 8);
  KT_STEP(B(15));
  R[15] = 0x00FF0000u;
  if (taken) {
    KT_CHECK(L + 136);
    goto finish;
  }
  KT_CHECK(L + 12);
  KT_BLOCK(L + 12, 3);
  KT_STEP(B(15));
  R[15] |= 0xFFFFu;
  KT_STEP(B(14));
  R[14] = 0x001F0000u;
  KT_STEP(B(14));
  R[14] |= 0xFFFFu;
packet:
  // The packets back to back while they can (the first one too: the block
  // before it runs on into it and ends here, as the packet block would end it).
  if (kt.open) kt_fall_through(cpu, kt, kt_pt);
  if (kt.fast_ok) switch (kt_demo_link_packets(cpu, kt)) {
      case KT_LINK_COPY: goto copy;
      case KT_LINK_LINK: goto link;
      case KT_LINK_FINISH: goto finish;
      default: break;
    }
  KT_BLOCK_IN(s_link_packet_bt, L + 24, 8);
  KT_LW(L + 24, 8, 6, 0);
  KT_LW(L + 28, 9, 6, 4);
  KT_STEP(B(8));
  R[8] <<= 2;
  KT_STEP(B(4) | B(8));
  R[8] = R[4] + R[8];
  KT_FETCH(L + 40);
  KT_STEP(B(6) | B(10));
  R[10] = R[6] + 8;
  KT_STEP(B(5) | B(11));
  R[11] = R[5] + 4;
  KT_STEP(B(9));
  taken = R[9] == 0;
  KT_STEP(B(9) | B(12));
  R[12] = R[9];
  if (taken) {
    KT_CHECK(L + 80);
    goto link;
  }
  KT_CHECK(L + 56);
copy:
  // The copy's passes back to back while they can (a plain word each).
  {
    struct {
      uint32_t t4, t2, t5, t3;  // not in the record's order: read one by one, as they were just written
      KT_PASS int operator()(KtSpinRam& ram) {
        uint32_t v;
        if (!ram.load(t2, &v) || !ram.store(t3, v)) return 0;
        t5 = v;
        t2 += 4;
        t4 -= 1;
        t3 += 4;
        return t4 != 0 ? 1 : 2;
      }
    } pass{R[12], R[10], R[13], R[11]};
    const int left = kt_spin(kt, &s_link_copy_bt, {L + 56, L + 72}, 1, L + 68, pass);
    R[10] = pass.t2;
    R[11] = pass.t3;
    R[12] = pass.t4;
    R[13] = pass.t5;
    if (left) goto link;
  }
  KT_BLOCK_IN(s_link_copy_bt, L + 56, 6);
  KT_LW(L + 56, 13, 10, 0);
  KT_STEP(B(10));
  R[10] += 4;
  KT_STEP(B(12));
  R[12] -= 1;
  KT_SW(L + 68, 13, 11, 0);
  KT_FETCH(L + 72);
  KT_STEP(B(12));
  taken = R[12] != 0;
  KT_STEP(B(11));
  R[11] += 4;
  if (taken) {
    KT_CHECK(L + 56);
    goto copy;
  }
  KT_CHECK(L + 80);
link:
  KT_BLOCK_IN(s_link_link_bt, L + 80, 14);
  KT_LW(L + 80, 13, 8, 0);
  KT_STEP(B(9) | B(24));
  R[24] = R[9] << 24;
  KT_FETCH(L + 88);
  KT_STEP(B(13) | B(15) | B(25));
  R[25] = R[13] & R[15];
  KT_STEP(B(24) | B(25));
  R[24] |= R[25];
  KT_SW(L + 96, 24, 5, 0);
  KT_STEP(B(13));
  R[13] >>= 24;
  KT_FETCH(L + 104);
  KT_STEP(B(13));
  R[13] <<= 24;
  KT_STEP(B(5) | B(14) | B(25));
  R[25] = R[5] & R[14];
  KT_STEP(B(13) | B(25));
  R[13] |= R[25];
  KT_SW(L + 116, 13, 8, 0);
  KT_FETCH(L + 120);
  KT_STEP(B(11) | B(5));
  R[5] = R[11];
  KT_STEP(B(7));
  R[7] -= 1;
  KT_STEP(B(7));
  taken = R[7] != 0;
  KT_STEP(B(6));
  R[6] += 200;
  if (taken) {
    KT_CHECK(L + 24);
    goto packet;
  }
  KT_CHECK(L + 136);
finish:
  KT_BLOCK(L + 136, 3);
  KT_STEP(B(5) | B(2));
  R[2] = R[5] - R[2];
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(2));
  R[2] >>= 2;
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x800101A8u, kt_demo_link_frame)
KT_RANGE(0x800101A8u, 148, 0xDE609DDFu)

// demo_frame_sum, S = 0x8001023C (a0 words, a1 count):
//   +0   beqz a1,+40         +4   or v0,zero,zero
//   +8   lw t0,0(a0)         +12  addiu a0,a0,4       +16  addiu a1,a1,-1
//   +20  sll t1,v0,5         +24  srl v0,v0,27        +28  or v0,v0,t1
//   +32  bnez a1,+8          +36  xor v0,v0,t0
//   +40  lui at,0x8000       +44  jr ra               +48  sw v0,0xF90(at)
// The data-shard entry: when game.toml lists it and the shards are on, a
// stored call with the same inputs is replayed instead of the body.
static void kt_demo_frame_sum(CPUState* cpu) {
  const uint32_t S = 0x8001023Cu;
  uint32_t to;
  int taken;
  // A replayed call stands in for the whole call, outside the function's
  // own cycle batch, so its cycles reach the devices as the dispatcher's do.
  KT_MOD_ENTRY(S);
  if (ds_enabled() && psx_game_unit_datashard_listed(S) && psx_datashard_enter(cpu, S)) return;
  KT_ENTRY(S);
  KT_BLOCK(S, 2);
  KT_STEP(B(5));
  taken = R[5] == 0;
  KT_FETCH(S + 4);
  KT_STEP(B(2));
  R[2] = 0;
  if (taken) {
    KT_CHECK(S + 40);
    goto store;
  }
  KT_CHECK(S + 8);
sum:
  KT_BLOCK(S + 8, 8);
  KT_LW(S + 8, 8, 4, 0);
  KT_STEP(B(4));
  R[4] += 4;
  KT_STEP(B(5));
  R[5] -= 1;
  KT_FETCH(S + 20);
  KT_STEP(B(2) | B(9));
  R[9] = R[2] << 5;
  KT_STEP(B(2));
  R[2] >>= 27;
  KT_STEP(B(2) | B(9));
  R[2] |= R[9];
  KT_STEP(B(5));
  taken = R[5] != 0;
  KT_FETCH(S + 36);
  KT_STEP(B(2) | B(8));
  R[2] ^= R[8];
  if (taken) {
    KT_CHECK(S + 8);
    goto sum;
  }
  KT_CHECK(S + 40);
store:
  KT_BLOCK(S + 40, 3);
  KT_STEP(B(1));
  R[1] = 0x80000000u;
  KT_STEP(B(31));
  to = R[31];
  KT_SW(S + 48, 2, 1, 0x0F90);
  if (g_ds_recording) psx_datashard_ret(cpu);
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x8001023Cu, kt_demo_frame_sum)
KT_RANGE(0x8001023Cu, 52, 0x0779D78Cu)

// demo_options_init, O = 0x80010270:
//   +0 lui at,0x8000   +4 jr ra   +8 sb zero,0xFB0(at)
// The store at +8 is the option's initialising store: a value remembered
// from an earlier run answers it.
static void kt_demo_options_init(CPUState* cpu) {
  const uint32_t O = 0x80010270u;
  uint32_t to;
  KT_MOD_ENTRY(O);
  KT_ENTRY(O);
  KT_BLOCK(O, 3);
  KT_STEP(B(1));
  R[1] = 0x80000000u;
  KT_STEP(B(31));
  to = R[31];
  KT_STORE(O + 8, 0, 1, 0x0FB0, 1, write_byte, psx_game_option_store(a_, R[0]) & 0xFFu);
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x80010270u, kt_demo_options_init)
KT_RANGE(0x80010270u, 12, 0xFC8E5F02u)

// demo_cd_poll, P = 0x8001027C:
//   +0  addiu sp,sp,-24      +4  sw ra,16(sp)          +8  lui t0,0x1F80
//   +12 addiu t1,zero,1      +16 sb t1,0x1800(t0)      +20 lui t2,0x1E
//   +24 ori t2,t2,0x8480     +28 jal demo_vsync        +32 addiu a0,zero,-1
//   +36 lui t0,0x1F80 (the return label)               +40 lbu v0,0x1803(t0)
//   +44 addiu t2,t2,-1       +48 andi v0,v0,7          +52 bnez v0,+68
//   +56 nop                  +60 bnez t2,+28           +64 nop
//   +68 lw ra,16(sp)         +72 addiu sp,sp,24        +76 jr ra
//   +80 nop
static void kt_demo_cd_poll(CPUState* cpu) {
  const uint32_t P = 0x8001027Cu;
  uint32_t to;
  int taken;
  KT_BEGIN();  // entered at its start or at its return label
  if (cpu->pc) {
    const uint32_t resume = cpu->pc;
    cpu->pc = 0;
    if (resume == P + 36) goto site;
  }
  g_psx_last_fn_entry = P;
  KT_BLOCK(P, 7);
  KT_STEP(B(29));
  R[29] -= 24;
  KT_FETCH(P + 4);
  KT_SW(P + 4, 31, 29, 16);
  KT_STEP(B(8));
  R[8] = 0x1F800000u;
  KT_STEP(B(9));
  R[9] = 1;
  KT_SB(P + 16, 9, 8, 0x1800);
  KT_FETCH(P + 20);
  KT_STEP(B(10));
  R[10] = 0x001E0000u;
  KT_STEP(B(10));
  R[10] |= 0x8480u;
query:
  KT_BLOCK(P + 28, 2);
  KT_STEP(B(31));
  R[31] = P + 36;
  KT_STEP(B(4));
  R[4] = 0xFFFFFFFFu;
  KT_LEAVE(0x80010060u);
site:
  KT_BLOCK(P + 36, 6);
  KT_STEP(B(8));
  R[8] = 0x1F800000u;
  KT_LBU(P + 40, 2, 8, 0x1803);
  KT_STEP(B(10));
  R[10] -= 1;
  KT_STEP(B(2));
  R[2] &= 7u;
  KT_FETCH(P + 52);
  KT_STEP(B(2));
  taken = R[2] != 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(P + 68);
    goto done;
  }
  KT_CHECK(P + 60);
  KT_BLOCK(P + 60, 2);
  KT_STEP(B(10));
  taken = R[10] != 0;
  KT_STEP(B(0));
  if (taken) {
    KT_CHECK(P + 28);
    goto query;
  }
  KT_CHECK(P + 68);
done:
  KT_BLOCK(P + 68, 4);
  KT_LW(P + 68, 31, 29, 16);
  KT_STEP(B(29));
  R[29] += 24;
  KT_STEP(B(31));
  to = R[31];
  KT_STEP(B(0));
  KT_LEAVE(to);
  KT_EXIT();
}
KT_FUNC(0x8001027Cu, kt_demo_cd_poll)
KT_RANGE(0x8001027Cu, 84, 0x2A43CB79u)
KT_LABEL(0x800102A0u)
