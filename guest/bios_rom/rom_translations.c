/* Translations of our test BIOS ROM (rom.S), written by hand to the
 * translation contract: one cycle step per instruction with the registers it
 * touches, timed loads, an instruction fetch at every block entry and cache
 * line, an interrupt check at every block end, and every call, return and
 * jump leaving through the pc field to the dispatch loop. Compiled into a
 * BIOS module; reaches the runtime only through KB_CB (the overlay host
 * callbacks) and the CPU record's memory callbacks.
 *
 * KB_FUNC(entry, bytes, crc32 of the bytes, function) declares what the
 * BIOS translator checks against the image before it uses a translation;
 * KB_LABEL(address, function) a resume label inside one. An entry in the
 * kernel window is a RAM address: its bytes are those the image copies
 * there.
 *
 * What the ROM's boot lays out, for the runtime (each checked against the
 * image too; the numbers are rom_layout.h's):
 *   KB_KERNEL(ram lo, ram hi, rom offset)  the kernel window and its source
 *   KB_SHELL(entry, bytes, crc32)          the intro a boot skip returns from
 *   KB_EVENT_RETURN(address)               where a handler DeliverEvent called
 *                                          returns into the kernel
 *   KB_BODY(entry, lo, hi)                 a kernel function run natively
 *                                          while its RAM bytes are the ROM's
 *   KB_PATCH(lo, hi)                       kernel bytes the kernel rewrites */
#include "rom_layout.h"

#define B(r) (1u << (r))
#define KSEG0 0x80000000u

static void kb_rom_add3(CPUState* cpu) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t* r = c->gpr;
  kb_fetch(cpu, 0xBFC00100u);
  kb_step(cpu, B(2) | B(4) | B(5));
  r[2] = r[4] + r[5];
  kb_step(cpu, B(31)); /* jr ra */
  uint32_t to = r[31];
  kb_step(cpu, B(2) | B(6));
  r[2] = r[2] + r[6];
  kb_block_end(cpu, to);
  c->pc = to;
}
KB_FUNC(0xBFC00100u, 12, 0x7611AE39u, kb_rom_add3)

static void kb_rom_sum_words(CPUState* cpu) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t* r = c->gpr;
  kb_fetch(cpu, 0xBFC00140u);
  kb_step(cpu, B(2));
  r[2] = 0;
  for (;;) {
    kb_step(cpu, B(5)); /* beqz a1, done */
    int done = r[5] == 0;
    kb_step(cpu, 0); /* nop */
    if (done) {
      kb_block_end(cpu, 0xBFC00160u);
      break;
    }
    kb_block_end(cpu, 0xBFC0014Cu);
    kb_fetch(cpu, 0xBFC0014Cu);
    r[8] = kb_load_word(cpu, r[4], 8, B(8) | B(4));
    kb_fetch(cpu, 0xBFC00150u);
    kb_step(cpu, B(4));
    r[4] += 4;
    kb_step(cpu, B(5));
    r[5] -= 1;
    kb_step(cpu, 0); /* b loop */
    kb_step(cpu, B(2) | B(8));
    r[2] += r[8];
    kb_block_end(cpu, 0xBFC00144u);
    kb_fetch(cpu, 0xBFC00144u);
  }
  kb_fetch(cpu, 0xBFC00160u);
  kb_step(cpu, B(31)); /* jr ra */
  uint32_t to = r[31];
  kb_step(cpu, 0);
  kb_block_end(cpu, to);
  c->pc = to;
}
KB_FUNC(0xBFC00140u, 40, 0x766F45E4u, kb_rom_sum_words)

static void kb_rom_apply_twice(CPUState* cpu) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t* r = c->gpr;
  uint32_t to;
  switch (c->pc & 0x1FFFFFFFu) {
    case 0x1FC00218u: goto after_first;
    case 0x1FC00220u: goto after_second;
    default: break;
  }
  kb_fetch(cpu, 0xBFC00200u);
  kb_step(cpu, B(29));
  r[29] -= 24;
  kb_step(cpu, B(29) | B(31));
  c->write_word(r[29] + 16, r[31]);
  kb_step(cpu, B(29) | B(16));
  c->write_word(r[29] + 20, r[16]);
  kb_step(cpu, B(16) | B(4));
  r[16] = r[4];
  kb_fetch(cpu, 0xBFC00210u);
  kb_step(cpu, B(16) | B(31)); /* jalr s0 */
  to = r[16];
  r[31] = 0xBFC00218u;
  kb_step(cpu, B(4) | B(5));
  r[4] = r[5];
  kb_block_end(cpu, to);
  c->pc = to;
  return;
after_first:
  kb_fetch(cpu, 0xBFC00218u);
  kb_step(cpu, B(16) | B(31)); /* jalr s0 */
  to = r[16];
  r[31] = 0xBFC00220u;
  kb_step(cpu, B(4) | B(2));
  r[4] = r[2];
  kb_block_end(cpu, to);
  c->pc = to;
  return;
after_second:
  kb_fetch(cpu, 0xBFC00220u);
  r[31] = kb_load_word(cpu, r[29] + 16, 31, B(29) | B(31));
  r[16] = kb_load_word(cpu, r[29] + 20, 16, B(29) | B(16));
  kb_step(cpu, B(31)); /* jr ra */
  to = r[31];
  kb_step(cpu, B(29));
  r[29] += 24;
  kb_block_end(cpu, to);
  c->pc = to;
}
KB_FUNC(0xBFC00200u, 48, 0xC1AC0742u, kb_rom_apply_twice)
KB_LABEL(0xBFC00218u, kb_rom_apply_twice)
KB_LABEL(0xBFC00220u, kb_rom_apply_twice)

/* The intro: 180 vblanks, each waited for on I_STAT and acknowledged. */
static void kb_rom_shell(CPUState* cpu) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t* r = c->gpr;
  kb_fetch(cpu, 0xBFC00400u);
  kb_step(cpu, B(8)); /* lui t0, 0x1F80 */
  r[8] = 0x1F800000u;
  kb_step(cpu, B(9)); /* addiu t1, zero, 180 */
  r[9] = 180;
  kb_block_end(cpu, 0xBFC00408u);
  for (;;) {
    kb_fetch(cpu, 0xBFC00408u);
    r[10] = kb_load_word(cpu, r[8] + 0x1070u, 10, B(8) | B(10)); /* lw t2, I_STAT */
    kb_step(cpu, 0);                                              /* nop */
    kb_fetch(cpu, 0xBFC00410u);
    kb_step(cpu, B(10)); /* andi t2, t2, 1 */
    r[10] &= 1u;
    kb_step(cpu, B(10)); /* beqz t2, loop */
    const int waiting = r[10] == 0;
    kb_step(cpu, 0); /* nop */
    if (waiting) {
      kb_block_end(cpu, 0xBFC00408u);
      continue;
    }
    kb_block_end(cpu, 0xBFC0041Cu);
    kb_fetch(cpu, 0xBFC0041Cu);
    kb_step(cpu, B(10)); /* addiu t2, zero, -2 */
    r[10] = 0xFFFFFFFEu;
    kb_fetch(cpu, 0xBFC00420u);
    kb_step(cpu, B(8) | B(10)); /* sw t2, I_STAT: the acknowledge */
    kb_flush();
    c->write_word(r[8] + 0x1070u, r[10]);
    kb_step(cpu, B(9)); /* addiu t1, t1, -1 */
    r[9] -= 1;
    kb_step(cpu, B(9)); /* bnez t1, loop */
    const int again = r[9] != 0;
    kb_step(cpu, 0); /* nop */
    if (again) {
      kb_block_end(cpu, 0xBFC00408u);
      continue;
    }
    kb_block_end(cpu, 0xBFC00430u);
    break;
  }
  kb_fetch(cpu, 0xBFC00430u);
  kb_step(cpu, B(31)); /* jr ra */
  const uint32_t to = r[31];
  kb_step(cpu, 0);
  kb_block_end(cpu, to);
  c->pc = to;
}
KB_FUNC(0xBFC00400u, 56, 0x09D000D4u, kb_rom_shell)

/* ---- the kernel ---------------------------------------------------------- */

KB_KERNEL(0x0500u, 0x0900u, 0x1000u)
KB_SHELL(0xBFC00400u, 56, 0x09D000D4u)
KB_EVENT_RETURN(0x800006E4u)
KB_BODY(0x0540u, 0x0540u, 0x0590u)
KB_BODY(0x05C0u, 0x05C0u, 0x05F4u)
KB_PATCH(0x05F0u, 0x05F4u)

/* A fetch for the instruction at `at` when it starts a cache line. */
static inline void kb_line(CPUState* cpu, uint32_t at) {
  if ((at & 15u) == 0) kb_fetch(cpu, at);
}

/* The B0 table dispatcher: a compare and a branch per function it knows. */
static void kb_k_b0(CPUState* cpu) {
  static const uint32_t fn[6] = {0x3D, 0x3F, 0x07, 0x08, 0x0B, 0x0C};
  static const uint32_t target[6] = {K_PUTCHAR, K_PUTS, K_DELIVER, K_OPEN, K_TEST, K_ENABLE};
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t* r = c->gpr;
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t at = KSEG0 | (K_B0 + 12u * i);
    kb_fetch(cpu, at);
    kb_step(cpu, B(8)); /* addiu t0, zero, n */
    r[8] = fn[i];
    kb_line(cpu, at + 4);
    kb_step(cpu, B(9) | B(8)); /* beq t1, t0 */
    const int taken = r[9] == r[8];
    kb_line(cpu, at + 8);
    kb_step(cpu, 0); /* nop */
    if (taken) {
      kb_block_end(cpu, KSEG0 | target[i]);
      c->pc = KSEG0 | target[i];
      return;
    }
    kb_block_end(cpu, at + 12);
  }
  const uint32_t at = KSEG0 | (K_B0 + 72u);
  kb_fetch(cpu, at);
  kb_step(cpu, B(31)); /* jr ra */
  const uint32_t to = r[31];
  kb_line(cpu, at + 4);
  kb_step(cpu, B(2)); /* or v0, zero, zero */
  r[2] = 0;
  kb_block_end(cpu, to);
  c->pc = to;
}
KB_FUNC(0x80000540u, 80, 0x68759FDCu, kb_k_b0)

/* putchar: the character to the debug port, the kernel's count up. */
static void kb_k_putchar(CPUState* cpu) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t* r = c->gpr;
  const uint32_t at = KSEG0 | K_PUTCHAR;
  kb_fetch(cpu, at);
  kb_step(cpu, B(8)); /* lui t0, 0x1F80 */
  r[8] = 0x1F800000u;
  kb_step(cpu, B(8) | B(4)); /* sb a0, 0x2023(t0): a device sees guest time */
  kb_flush();
  c->write_byte(r[8] + 0x2023u, r[4] & 0xFFu);
  kb_step(cpu, B(9)); /* lui t1, 0x8000 */
  r[9] = KSEG0;
  r[10] = kb_load_word(cpu, r[9] + K_COUNT, 10, B(9) | B(10));
  kb_fetch(cpu, at + 0x10);
  kb_step(cpu, 0); /* nop */
  kb_step(cpu, B(10)); /* addiu t2, t2, 1 */
  r[10] += 1;
  kb_step(cpu, B(9) | B(10)); /* sw t2, K_COUNT(t1) */
  c->write_word(r[9] + K_COUNT, r[10]);
  kb_step(cpu, B(31)); /* jr ra */
  const uint32_t to = r[31];
  kb_fetch(cpu, at + 0x20);
  kb_step(cpu, B(2) | B(4)); /* or v0, a0, zero */
  r[2] = r[4];
  kb_block_end(cpu, to);
  c->pc = to;
}
KB_FUNC(0x800005C0u, 36, 0x11EDADB1u, kb_k_putchar)

#undef KSEG0
#undef B
