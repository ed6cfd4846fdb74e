// A machine for precise slicing and the load/store shadow: a few guest
// functions written into RAM as instruction words, their hand-written
// translations (shaped as the translation contract shapes generated code:
// the slicing switch and the block-leader hook at every block, per
// instruction cycle steps, block-end flush and interrupt check, pc
// hand-back), the game tables that make them the game's text, and a test
// BIOS backend whose exception handler notes what it saw and returns by RFE.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "runtime/core/cpu_state.h"

enum : uint32_t {
  PX_COUNT = 0x80060000u,  // 98 x addiu v0, v0, 1; jr ra; nop: one 100-instruction block
  PX_MIX = 0x80060200u,    // loads, stores, a multiply: v0, v1, HI/LO and three accesses
  PX_SUM = 0x80060300u,    // sums a1 words at a0 in a loop
  PX_SPIN = 0x80060400u,   // spins forever in guest code (its translation returns)
  PX_TEXT_END = 0x80060500u,
  PX_RETURN = 0x80040000u,  // return address the tests pass (outside the text)
  PX_DATA = 0x80070000u,
  PX_OUT = 0x80070100u,
  PX_STACK = 0x801FFF00u,
};

typedef void (*PxFn)(CPUState*);
// Translations. The faulty variants of PX_MIX differ from the guest code
// in one way each.
void px_count(CPUState* cpu);
void px_mix(CPUState* cpu);
void px_mix_wrong_store(CPUState* cpu);  // stores another value
void px_mix_other_read(CPUState* cpu);   // reads another address
void px_mix_wrong_reg(CPUState* cpu);    // leaves v1 different
void px_sum(CPUState* cpu);
void px_spin(CPUState* cpu);  // returns at once although the guest code spins

// What the exception handler saw.
struct PxHandlerSeen {
  int runs = 0;
  uint32_t epc = 0, v0 = 0, cause = 0;
};
extern PxHandlerSeen g_px_seen;

class PreciseMachine : public ::testing::Test {
 protected:
  CPUState cpu;
  void SetUp() override;
  void TearDown() override;
  // Interrupt line 0 (vblank) enabled and due in `cycles` guest cycles.
  void vblank_in(uint32_t cycles);
  void enable_interrupts();
  // Runs a translation as the dispatcher enters it, with ra = PX_RETURN.
  void call(PxFn fn);
  // The same code through the interpreter's executor, from `pc` until it
  // reaches PX_RETURN (at most `limit` instructions); the executed count.
  int interpret(uint32_t pc, int limit = 100000);
  uint32_t word(uint32_t addr);
};
