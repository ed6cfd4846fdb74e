// A routine of ours and its native function written by hand to the
// translation contract, for the overlay loader's tests and benches:
//
// sum:  addiu v0, zero, 0          v0 = sum of a1 words at a0
// loop: beq   a1, zero, done
//       nop
//       lw    t0, 0(a0)
//       addiu a0, a0, 4
//       addiu a1, a1, -1
//       beq   zero, zero, loop
//       addu  v0, v0, t0
// done: jr    ra
//       nop
//
// The native function does what the interpreter's executor does for each
// instruction (the instruction-cache fetch, the cycle step with the
// registers it touches, timed loads) and checks interrupts after every
// branch's delay slot with the PC where execution goes on.
#pragma once
#include <cstdint>

#include "codegen/overlay_irq.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_icache.h"

namespace sum_routine {

constexpr uint32_t kAt = 0x800A0000u;
constexpr uint32_t kBytes = 40;

inline const uint32_t* words() {
  static const uint32_t w[10] = {0x24020000u, 0x10A00006u, 0x00000000u, 0x8C880000u, 0x24840004u,
                                 0x24A5FFFFu, 0x1000FFFAu, 0x00481021u, 0x03E00008u, 0x00000000u};
  return w;
}

inline uint32_t R(uint32_t r) { return 1u << r; }

// The executor's fetch: a tag compare, the cache model only on a miss.
inline void fetch(CPUState* cpu, uint32_t pc) {
  const int ic = g_psx_icache_active;
  if (ic < 0)
    psx_icache_fetch(cpu, pc);
  else if (ic && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc)
    psx_icache_fetch_miss(cpu, pc);
}

inline void native(CPUState* cpu) {
  constexpr uint32_t SUM = kAt;
  uint32_t* r = cpu->gpr;
  fetch(cpu, SUM);
  psx_cyc_step(cpu, R(0) | R(2));
  r[2] = 0;
  for (;;) {
    fetch(cpu, SUM + 4);
    psx_cyc_step(cpu, R(5) | R(0));
    const int done = r[5] == 0;
    fetch(cpu, SUM + 8);
    psx_cyc_step(cpu, 0);
    if (done) {
      overlay_ci_at_wrapper(cpu, SUM + 0x20);
      break;
    }
    overlay_ci_at_wrapper(cpu, SUM + 0x0C);
    fetch(cpu, SUM + 0x0C);
    const uint32_t v = psx_cyc_load_word(cpu, r[4], 8, R(4));
    r[8] = v;
    fetch(cpu, SUM + 0x10);
    psx_cyc_step(cpu, R(4));
    r[4] += 4;
    fetch(cpu, SUM + 0x14);
    psx_cyc_step(cpu, R(5));
    r[5] -= 1;
    fetch(cpu, SUM + 0x18);
    psx_cyc_step(cpu, 0);
    fetch(cpu, SUM + 0x1C);
    psx_cyc_step(cpu, R(2) | R(8));
    r[2] += r[8];
    overlay_ci_at_wrapper(cpu, SUM + 4);
  }
  fetch(cpu, SUM + 0x20);
  psx_cyc_step(cpu, R(31));
  const uint32_t to = r[31];
  fetch(cpu, SUM + 0x24);
  psx_cyc_step(cpu, 0);
  overlay_ci_at_wrapper(cpu, to);
  cpu->pc = to;
}

}  // namespace sum_routine
