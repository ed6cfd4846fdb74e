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
 * KB_LABEL(address, function) a resume label inside one. */

#define B(r) (1u << (r))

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

#undef B
