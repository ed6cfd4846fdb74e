// The BIOS calls a context serves: A0 rand, memcpy and memset recognised
// by the dispatcher in RAM and the handler's code in our ROM image, with
// the registers, memory and budget steps of that code; what is not served
// falls through to the draw table; SYSCALL 1 and 2.
#include <cstring>

#include "tests/dctx/scene_machine.h"

namespace {

// Calls BIOS functions through the A0 vector of a context and compares the registers, memory and
// step count they leave with what the handler's code would leave. The helper a0 puts the function
// number in t1 and enters at 0xA0 directly, so no guest code runs before the call. Table-driven
// tests begin again for each row, which reloads RAM from the snapshot and keeps a patched word
// from reaching the next row.
class BiosCalls : public SceneMachine {
 protected:
  // A0 function `fn` called straight from the run loop.
  PsxCtxStatus a0(uint32_t fn, std::initializer_list<uint32_t> args) {
    psx_ctx_cpu(ctx)->gpr[9] = fn;
    // At most four arguments fit, one for each of the registers a0 to a3; n passes on how many the
    // test gave.
    uint32_t a[4] = {};
    uint32_t n = 0;
    for (uint32_t v : args) a[n++] = v;
    return psx_ctx_call(ctx, 0xA0, a, n, 0, nullptr);
  }
  uint32_t reg(int r) { return psx_ctx_cpu(ctx)->gpr[r]; }
};

TEST_F(BiosCalls, RandFromSeedZero) {
  begin();
  ASSERT_EQ(a0(0x2F, {}), PSX_CTX_OK);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x8548), 12345u);
  EXPECT_EQ(reg(2), 0u);
  ASSERT_EQ(a0(0x2F, {}), PSX_CTX_OK);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x8548), 0xD3DC167Eu);
  // The result is bits 16 to 30 of the new seed: 0xD3DC167E >> 16 is 0xD3DC, and without its top
  // bit 0x53DC. The first call gave 0 because 12345 has nothing above bit 15.
  EXPECT_EQ(reg(2), 0x53DCu);
  EXPECT_EQ(reg(3), 0x10000u);
  EXPECT_EQ(reg(4), 12345u) << "a0 holds the seed it read";
  // lo keeps the product from before the increment, so adding 0x3039 (12345) has to give the new
  // seed.
  EXPECT_EQ(psx_ctx_cpu(ctx)->lo + 0x3039u, 0xD3DC167Eu);
  EXPECT_EQ(reg(8), 0xA0u) << "the dispatcher's t0";
  EXPECT_EQ(reg(10), SCENE_ROM_RAND) << "t2 = the handler";
  EXPECT_EQ(psx_ctx_stats(ctx)->dispatches, 0u) << "served without dispatching guest code";
}

TEST_F(BiosCalls, MemcpyToTheScratchpadInLengthPlusOneSteps) {
  begin();
  psx_ctx_write32(ctx, 0x80100000u, 0x44332211u);
  ASSERT_EQ(a0(0x2A, {0x1F800100u, 0x80100000u, 4}), PSX_CTX_OK);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x1F800100u), 0x44332211u);
  EXPECT_EQ(reg(2), 0x1F800100u);
  EXPECT_EQ(reg(3), 4u);
  EXPECT_EQ(reg(4), 0x80100004u);
  EXPECT_EQ(ctx->blocks_left, PSX_CTX_DEFAULT_BUDGET - 5);
  // Four steps are not enough.
  psx_ctx_set_budget(ctx, 0, 5);
  // The copy costs five steps, as counted above, and a budget of exactly 5 still faults: spending
  // the last step counts as running out.
  EXPECT_EQ(a0(0x2A, {0x1F800100u, 0x80100000u, 4}), PSX_CTX_RUNAWAY);
  EXPECT_EQ(fault_message(), "BIOS memcpy budget");
  EXPECT_EQ(fault_value(), SCENE_ROM_MEMCPY);
}

TEST_F(BiosCalls, MemsetOfZeroBytesAndOfSome) {
  begin();
  ASSERT_EQ(a0(0x2B, {0x80100000u, 0xAB, 0}), PSX_CTX_OK);
  EXPECT_EQ(reg(2), 0x80100000u);
  EXPECT_EQ(reg(6), 0x80100000u);
  // v1 ends at start + length + 1: 0x80100001 for no bytes here, and 0x80100004 below for two
  // bytes from 0x80100001.
  EXPECT_EQ(reg(3), 0x80100001u);
  EXPECT_EQ(ctx->blocks_left, PSX_CTX_DEFAULT_BUDGET - 1);
  ASSERT_EQ(a0(0x2B, {0x80100001u, 0x1AB, 2}), PSX_CTX_OK);
  // Only the low byte of 0x1AB is stored, at offsets 1 and 2, which are the middle bytes of this
  // little-endian word.
  EXPECT_EQ(psx_ctx_read32(ctx, 0x80100000u), 0x00ABAB00u);
  EXPECT_EQ(reg(3), 0x80100004u);
}

TEST_F(BiosCalls, FaultsOfServedCalls) {
  struct Case {
    uint32_t fn;
    uint32_t args[3];
    uint64_t blocks;
    uint32_t value;
    const char* message;
  };
  const Case cases[] = {
      {0x2A, {0x80100000u, 0xBFC00000u, 4}, 0, SCENE_ROM_MEMCPY, "BIOS memcpy requires private RAM or scratchpad"},
      {0x2A, {0x1F801810u, 0x80100000u, 4}, 0, SCENE_ROM_MEMCPY, "BIOS memcpy requires private RAM or scratchpad"},
      {0x2B, {0x1F801810u, 0, 4}, 0, SCENE_ROM_MEMSET, "BIOS memset requires private RAM or scratchpad"},
      {0x2B, {0x80100000u, 0, 4}, 3, SCENE_ROM_MEMSET, "BIOS memset budget"},
      {0x2F, {0, 0, 0}, 1, SCENE_ROM_RAND, "BIOS rand budget"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    begin();
    psx_ctx_set_budget(ctx, 0, k.blocks);
    const PsxCtxStatus st = a0(k.fn, {k.args[0], k.args[1], k.args[2]});
    // A block count of 0 selects the default budget, so those rows can only fail on their address,
    // and the others fail on the budget.
    EXPECT_EQ(st, k.blocks ? PSX_CTX_RUNAWAY : PSX_CTX_UNSUPPORTED);
    EXPECT_EQ(fault_value(), k.value);
    EXPECT_EQ(fault_message(), k.message);
  }
}

TEST_F(BiosCalls, CallsThatAreNotServedFallThroughToTheTable) {
  struct Case {
    const char* name;
    uint32_t fn;
    // An address of 0 leaves RAM alone. The handler's pointer sits at 0x200 + 4 * fn, which is
    // 0x2A8 for function 0x2A.
    uint32_t patch_at, patch_value;  // context RAM word changed before the call
  };
  const Case cases[] = {
      {"function 0x3F", 0x3F, 0, 0},
      {"memcpy one word off", 0x2A, 0x200 + 4 * 0x2A, SCENE_ROM_MEMCPY + 4},
      {"handler outside the ROM", 0x2A, 0x200 + 4 * 0x2A, 0x80100000u},
      {"handler past the ROM's end", 0x2F, 0x200 + 4 * 0x2F, 0xBFC7FFD8u},
      {"dispatcher changed", 0x2F, 0x2A80 + 8, 0},
      {"vector changed", 0x2F, 0xA4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    begin();
    if (k.patch_at) psx_ctx_write32(ctx, k.patch_at, k.patch_value);
    EXPECT_EQ(a0(k.fn, {}), PSX_CTX_MISS);
    EXPECT_EQ(fault_value(), 0xA0u);
    EXPECT_EQ(fault_message(), "no draw clone");
  }
}

TEST_F(BiosCalls, SyscallsEnterAndLeaveCriticalSections) {
  uint32_t first = 9, second = 9, sr_after = 0, sr_left = 0;
  ASSERT_EQ(inside([&](CPUState* c) {
              // Both bits of 0x404 start set, so the first SYSCALL 1 clears them and returns 1,
              // the second finds them clear and returns 0, and SYSCALL 2 sets them again.
              c->cop0[PSX_COP0_SR] |= 0x404u;
              c->gpr[4] = 1;
              psx_dctx_syscall(c);
              first = c->gpr[2];
              sr_after = c->cop0[PSX_COP0_SR];
              psx_dctx_syscall(c);
              second = c->gpr[2];
              c->gpr[4] = 2;
              psx_dctx_syscall(c);
              sr_left = c->cop0[PSX_COP0_SR];
            }),
            PSX_CTX_OK);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(sr_after & 0x404u, 0u);
  EXPECT_EQ(sr_left & 0x404u, 0x404u);
}

}  // namespace
