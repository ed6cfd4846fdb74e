// Hand-written translated functions for guest/dispatch_fixture.S, written
// the way translated code is (entry count, resume-label switch, per
// instruction fetch and cycle step, block-end flush, interrupt check and pc
// hand-back), the game tables that map their addresses, and a machine with
// the fixture's bytes loaded into RAM.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_dispatch.h"

enum : uint32_t {
  FX_CALLER = 0x80010000u,
  FX_CALLER_L1 = 0x80010010u,
  FX_CALLER_L2 = 0x80010018u,
  FX_LEAF = 0x80010028u,
  FX_ESCAPE = 0x80010030u,
  FX_TEXT_END = 0x80010040u,
  FX_STACK = 0x801FFF00u,
};

void func_80010000(CPUState* cpu);
void func_80010028(CPUState* cpu);
void func_80010030(CPUState* cpu);

// The unknown dispatches reported since the machine was set up (or since
// fx_unknown_clear), in order, as the diagnostics ring recorded them.
struct UnknownDispatch {
  uint32_t target, canonical;
};
std::vector<UnknownDispatch> fx_unknown();
void fx_unknown_clear();

// The fixture's code as built, for the unchanged-code check: a translated
// function runs only while RAM still holds these bytes.
extern std::vector<uint8_t> g_fx_image;

// Dispatch entries of a test backend that runs the loop over table T.
template <const PsxBiosDispatchTable* T>
struct TableBackend {
  static int dispatch(CPUState* cpu, uint32_t pc) { return psx_dispatch_loop(T, cpu, pc, 0); }
  static int call(CPUState* cpu, uint32_t pc, uint32_t ret) { return psx_dispatch_loop(T, cpu, pc, ret); }
};

// A booted machine: memory, CPU record, cycle counter at 0, the built-in boot
// backend active, the fixture loaded at its address and its tables
// registered.
class FixtureMachine : public ::testing::Test {
 protected:
  CPUState cpu;
  void SetUp() override;
  void TearDown() override;
};
