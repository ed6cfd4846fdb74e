/* Native translations of the ovl disc's first overlay (ovl_a.S), written by
 * hand to the translation contract, as a compiled module gives them: a
 * fetch at every block start and instruction-cache line start, the cycle
 * step with the registers each instruction touches (the interpreter's
 * masks), timed loads, the block's cycles charged and interrupts checked at
 * every block end with the PC where execution goes on, every call, return
 * and jump leaving through the pc field, and resume labels for the PCs the
 * dispatcher may enter at (a call's return address, a loop head). The sum
 * loop also runs its passes back to back while the inline checks hold
 * (overlay_module_support.h).
 *
 * OV_FUNC(entry, range start, bytes, CRC-32 of the bytes, function)
 * declares what the module builder checks against the overlay image. */

#define R(r) (1u << (r))

#define SUM 0x800A0000u

/* The sum loop's passes back to back: a pass is the loop head's block
 * (SUM+0x04, not taken) and the body's (SUM+0x0C); the number run. */
static uint32_t ov_sum_spin(CPUState* cpu) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t* r = c->gpr;
  static OvSteady steady;
  uint32_t cost = 0;
  if (!ov_spin_modes_ok(c) || !ov_fetch_hits(SUM + 0x04) || !ov_fetch_hits(SUM + 0x0C) ||
      !ov_fetch_hits(SUM + 0x10))
    return 0;
  if (ov_steady_found(&steady, c)) {
    cost = steady.cost;
  } else {
    PsxModuleCpu sim;
    ov_board_copy(&sim, c);
    kv_step(&sim, &cost, R(5) | R(0));
    kv_step(&sim, &cost, R(0));
    kv_ram_load_timing(&sim, &cost, 8, R(4));
    kv_step(&sim, &cost, R(4));
    kv_step(&sim, &cost, R(5));
    kv_step(&sim, &cost, R(0));
    kv_step(&sim, &cost, R(2) | R(8));
    if (!ov_board_same(&sim, c)) return 0;
    ov_steady_note(&steady, c, cost);
  }
  {
    const uint64_t room = ov_spin_room(cost);
    const uint8_t* ram = *OV_IC->ram;
    const uint32_t mask = *OV_IC->ram_mask;
    uint32_t a0 = r[4], a1 = r[5], v0 = r[2], t0 = r[8], n = 0;
    /* A page of words at a time: where a load may read RAM directly holds
     * for a whole page. */
    while (a1 != 0 && n < room && !(a0 & 0x1F800003u) && a0 <= 0xBFFFFFFFu) {
      uint32_t k = (0x1000u - (a0 & 0xFFFu)) >> 2, i;
      const uint8_t* p = ram + (a0 & mask);
      if (k > a1) k = a1;
      if (k > room - n) k = (uint32_t)(room - n);
      for (i = 0; i < k; i++) {
        memcpy(&t0, p + 4 * i, 4);
        v0 += t0;
      }
      a0 += 4 * k;
      a1 -= k;
      n += k;
    }
    if (!n) return 0;
    r[4] = a0;
    r[5] = a1;
    r[2] = v0;
    r[8] = t0;
    ov_spin_done(n, cost, 2);
    return n;
  }
}

static void ov_sum(CPUState* cpu) {
  uint32_t* r = ((PsxModuleCpu*)cpu)->gpr;
  int tries = 0;
  const uint32_t at = ov_resume(cpu);
  switch (at) {
    case 0: break;
    case SUM + 0x04: goto loop;
    case SUM + 0x0C: goto body;
    case SUM + 0x20: goto done;
    default: ov_bad_entry(at); return;
  }
  ov_fetch(cpu, SUM);
  ov_step(cpu, R(0) | R(2)); /* addiu v0, zero, 0 */
  r[2] = 0;
loop:
  /* After a whole pass (nothing left to charge): the passes back to back,
   * tried again only after one that ran. */
  if (!ov_pending && tries < 2) tries = ov_sum_spin(cpu) ? 0 : tries + 1;
  ov_fetch(cpu, SUM + 0x04);
  ov_step(cpu, R(5) | R(0)); /* beq a1, zero, done */
  {
    const int taken = r[5] == 0;
    ov_step(cpu, R(0)); /* nop */
    if (taken) {
      ov_block_end(cpu, SUM + 0x20);
      goto done;
    }
    ov_block_end(cpu, SUM + 0x0C);
  }
body:
  ov_fetch(cpu, SUM + 0x0C);
  r[8] = ov_load_word(cpu, r[4], 8, R(4)); /* lw t0, 0(a0) */
  ov_fetch(cpu, SUM + 0x10);
  ov_step(cpu, R(4)); /* addiu a0, a0, 4 */
  r[4] += 4;
  ov_step(cpu, R(5)); /* addiu a1, a1, -1 */
  r[5] -= 1;
  ov_step(cpu, R(0)); /* beq zero, zero, loop */
  ov_step(cpu, R(2) | R(8)); /* addu v0, v0, t0 */
  r[2] += r[8];
  ov_block_end(cpu, SUM + 0x04);
  goto loop;
done:
  ov_fetch(cpu, SUM + 0x20);
  ov_step(cpu, R(31) | R(0)); /* jr ra */
  {
    const uint32_t to = r[31];
    ov_step(cpu, R(0)); /* nop */
    ov_block_end(cpu, to);
    ov_leave(cpu, to);
  }
}
OV_FUNC(0x800A0000u, 0x800A0000u, 40, 0x62E82897u, ov_sum)

#define APPLY 0x800A0040u
static void ov_apply(CPUState* cpu) {
  uint32_t* r = ((PsxModuleCpu*)cpu)->gpr;
  uint32_t to;
  const uint32_t at = ov_resume(cpu);
  switch (at) {
    case 0: break;
    case APPLY + 0x18: goto back;
    default: ov_bad_entry(at); return;
  }
  ov_fetch(cpu, APPLY);
  ov_step(cpu, R(29)); /* addiu sp, sp, -8 */
  r[29] -= 8;
  ov_step(cpu, R(29) | R(31)); /* sw ra, 4(sp) */
  ov_store_word(cpu, APPLY + 0x04, r[29] + 4, r[31]);
  ov_step(cpu, R(25) | R(4) | R(0)); /* addu t9, a0, zero */
  r[25] = r[4];
  ov_step(cpu, R(4) | R(5) | R(0)); /* addu a0, a1, zero */
  r[4] = r[5];
  ov_fetch(cpu, APPLY + 0x10);
  ov_step(cpu, R(25) | R(31)); /* jalr t9 */
  to = r[25];
  r[31] = APPLY + 0x18;
  ov_step(cpu, R(5) | R(6) | R(0)); /* addu a1, a2, zero */
  r[5] = r[6];
  ov_block_end(cpu, to);
  ov_leave(cpu, to);
  return;
back:
  ov_fetch(cpu, APPLY + 0x18);
  r[31] = ov_load_word(cpu, r[29] + 4, 31, R(29)); /* lw ra, 4(sp) */
  ov_step(cpu, R(29)); /* addiu sp, sp, 8 */
  r[29] += 8;
  ov_fetch(cpu, APPLY + 0x20);
  ov_step(cpu, R(31) | R(0)); /* jr ra */
  to = r[31];
  ov_step(cpu, R(2)); /* addiu v0, v0, 1 */
  r[2] += 1;
  ov_block_end(cpu, to);
  ov_leave(cpu, to);
}
OV_FUNC(0x800A0040u, 0x800A0040u, 40, 0x39843381u, ov_apply)

#define WAIT 0x800A0080u
static void ov_wait(CPUState* cpu) {
  uint32_t* r = ((PsxModuleCpu*)cpu)->gpr;
  const uint32_t at = ov_resume(cpu);
  switch (at) {
    case 0: break;
    case WAIT + 0x04: goto loop;
    case WAIT + 0x14: goto again;
    case WAIT + 0x1C: goto done;
    default: ov_bad_entry(at); return;
  }
  ov_fetch(cpu, WAIT);
  ov_step(cpu, R(0) | R(2)); /* addiu v0, zero, 0 */
  r[2] = 0;
loop:
  ov_fetch(cpu, WAIT + 0x04);
  r[8] = ov_load_word(cpu, r[4], 8, R(4)); /* lw t0, 0(a0) */
  ov_step(cpu, R(0)); /* nop */
  ov_step(cpu, R(8) | R(0)); /* bne t0, zero, done */
  {
    const int set = r[8] != 0;
    ov_fetch(cpu, WAIT + 0x10);
    ov_step(cpu, R(0)); /* nop */
    if (set) {
      ov_block_end(cpu, WAIT + 0x1C);
      goto done;
    }
    ov_block_end(cpu, WAIT + 0x14);
  }
again:
  ov_fetch(cpu, WAIT + 0x14);
  ov_step(cpu, R(2) | R(5)); /* bne v0, a1, loop */
  {
    const int more = r[2] != r[5];
    ov_step(cpu, R(2)); /* addiu v0, v0, 1 */
    r[2] += 1;
    if (more) {
      ov_block_end(cpu, WAIT + 0x04);
      goto loop;
    }
    ov_block_end(cpu, WAIT + 0x1C);
  }
done:
  ov_fetch(cpu, WAIT + 0x1C);
  ov_step(cpu, R(31) | R(0)); /* jr ra */
  {
    const uint32_t to = r[31];
    ov_fetch(cpu, WAIT + 0x20);
    ov_step(cpu, R(0)); /* nop */
    ov_block_end(cpu, to);
    ov_leave(cpu, to);
  }
}
OV_FUNC(0x800A0080u, 0x800A0080u, 36, 0x3B22BD4Fu, ov_wait)

#define PATCH 0x800A00C0u
static void ov_patch(CPUState* cpu) {
  uint32_t* r = ((PsxModuleCpu*)cpu)->gpr;
  const uint32_t at = ov_resume(cpu);
  if (at) {
    ov_bad_entry(at);
    return;
  }
  ov_fetch(cpu, PATCH);
  ov_step(cpu, R(8)); /* lui t0, 0x800A */
  r[8] = 0x800A0000u;
  ov_step(cpu, R(8) | R(4)); /* sw a0, 0xE0(t0) */
  ov_store_word(cpu, PATCH + 0x04, r[8] + 0xE0, r[4]);
  r[2] = ov_load_word(cpu, r[8] + 0xE0, 2, R(8)); /* lw v0, 0xE0(t0) */
  ov_step(cpu, R(31) | R(0)); /* jr ra */
  {
    const uint32_t to = r[31];
    ov_fetch(cpu, PATCH + 0x10);
    ov_step(cpu, R(0)); /* nop */
    ov_block_end(cpu, to);
    ov_leave(cpu, to);
  }
}
OV_FUNC(0x800A00C0u, 0x800A00C0u, 36, 0x1A435EBCu, ov_patch)

#undef R
