// The BIOS calls a context serves under the built-in kernel: A0 memcpy,
// memset and rand recognised by the kernel's vector, table dispatcher and
// the function's own slot, each holding the code words the kernel declares,
// and answered as the kernel's host code answers them on the main machine;
// SYSCALL 1 and 2 as the runtime answers them. Anything routed elsewhere is
// not served.
#include <cstring>
#include <string>

#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/dctx/scene_draw_copy.h"
#include "tests/guest_devices/gpu_machine.h"

namespace {

// Checks that a private context answers BIOS and system calls as the built-in kernel does on the
// live machine. SetUp installs the kernel, activates it, loads the scene program and registers its
// draw functions; begin() then captures the machine and starts the context from that snapshot.
// Changes to the live machine therefore have to come before begin(), and changes meant for the
// context alone go through the context's own accessors after it. Calls enter at the A0 vector with
// a function number, and results are read back from the context's registers, RAM, statistics and
// fault record.
class KernelCalls : public GpuGuestMachine {
 protected:
  SceneSyms syms{};
  PsxCtxSnapshot* snap = nullptr;
  PsxCtx* ctx = nullptr;

  void SetUp() override {
    GpuGuestMachine::SetUp();
    char err[256] = "";
    ASSERT_EQ(psx_kernel_install(&cpu, PsxKernelConfig{}, err, sizeof err), 0) << err;
    ASSERT_EQ(psx_bios_activate(&psx_builtin_boot_backend), 1);
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/dctx_scene.exe";
    ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    ASSERT_TRUE(scene_note_program(memory_get_ram_ptr(), g_psx_ram_mask, &syms));
    scene_register_draw_table(syms);
    cpu.cop0[PSX_COP0_SR] |= 0x40000000u;  // the GTE
    cpu.gpr[29] = 0x801FFF00u;
  }
  void TearDown() override {
    psx_ctx_destroy(ctx);
    psx_ctx_snapshot_release(snap);
    psx_dctx_register_table(nullptr);
    psx_bios_active = nullptr;  // later cases in this process run without a BIOS
    GpuGuestMachine::TearDown();
  }
  // Each call takes a new snapshot and restarts the same context from it, so a test can use it
  // once per table row. A failed ASSERT in here leaves only this helper, not the test that called
  // it.
  void begin() {
    psx_ctx_snapshot_release(snap);
    snap = psx_ctx_snapshot_capture(&cpu, 0);
    ASSERT_NE(snap, nullptr);
    if (!ctx) ctx = psx_ctx_create();
    ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  }
  // The BIOS convention puts the function number in t1, register 9. There is room for four
  // arguments, so callers must not pass more. No result pointer is given; tests read v0 with
  // reg(2).
  PsxCtxStatus a0(uint32_t fn, std::initializer_list<uint32_t> args) {
    psx_ctx_cpu(ctx)->gpr[9] = fn;
    uint32_t a[4] = {};
    uint32_t n = 0;
    for (uint32_t v : args) a[n++] = v;
    return psx_ctx_call(ctx, 0xA0, a, n, 0, nullptr);
  }
  uint32_t reg(int r) { return psx_ctx_cpu(ctx)->gpr[r]; }
  uint32_t main_word(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFF), 4);
    return v;
  }
  // A slot is 8 bytes long, so function 0x2A sits at slot_base + 0x150, returned here as a KSEG0
  // address.
  uint32_t slot(uint32_t fn) { return 0x80000000u | (psx_kernel_a0_path().slot_base + 8 * fn); }
  uint32_t fault_value() {
    uint32_t v = 0;
    psx_ctx_status(ctx, &v, nullptr);
    return v;
  }
  // A missing message becomes an empty string, so the result can be compared and printed directly.
  std::string fault_message() {
    const char* m = nullptr;
    psx_ctx_status(ctx, nullptr, &m);
    return m ? m : "";
  }
};

TEST_F(KernelCalls, TheContextDrawsTheFrameAsTheKernelAnswersIt) {
  cpu.cop0[PSX_COP0_SR] |= 1u;  // interrupts on: the critical section turns them off and on
  begin();
  const uint32_t three[1] = {3};
  uint32_t result = 0;
  psx_ctx_cpu(ctx)->gpr[29] = 0x801FFF00u;
  ASSERT_EQ(psx_ctx_call(ctx, syms.frame, three, 1, 0, &result), PSX_CTX_OK)
      << fault_message() << " at 0x" << std::hex << fault_value();
  const PsxCtxStats* st = psx_ctx_stats(ctx);
  EXPECT_EQ(st->bios_kernel, 3u) << "memcpy, memset and rand";
  EXPECT_EQ(st->bios_rom, 0u);
  // One system call enters the critical section and one leaves it.
  EXPECT_EQ(st->syscalls, 2u);

  // The main machine: the same frame through the interpreter, the kernel
  // answering its calls.
  cpu.gpr[4] = 3;
  // With a return address of 0 the frame has no caller to go back to, and the run is expected to
  // end as returned, not at the instruction limit.
  cpu.gpr[31] = 0;
  cpu.pc = syms.frame;
  ASSERT_EQ(psx_interp_run_until(&cpu, 20000000), PSX_RUN_RETURNED) << std::hex << cpu.pc;
  EXPECT_EQ(result, cpu.gpr[2]) << "rand's number, as the frame leaves it";
  for (uint32_t a = syms.colors; a < syms.colors + 12; a += 4) EXPECT_EQ(psx_ctx_read32(ctx, a), main_word(a));
  for (uint32_t a = syms.flags; a < syms.flags + 8; a += 4) EXPECT_EQ(psx_ctx_read32(ctx, a), main_word(a));
  EXPECT_EQ(psx_ctx_read32(ctx, syms.random), main_word(syms.random));
  const uint32_t seed = 0x80000000u | psx_kernel_a0_path().rand_seed;
  EXPECT_EQ(psx_ctx_read32(ctx, seed), main_word(seed)) << "the kernel's seed moved alike";
  for (uint32_t a = syms.ot; a < syms.ot + 32; a += 4) EXPECT_EQ(psx_ctx_read32(ctx, a), main_word(a)) << std::hex << a;
  for (uint32_t a = syms.prims; a < syms.prims + 60; a += 4)
    EXPECT_EQ(psx_ctx_read32(ctx, a), main_word(a)) << std::hex << a;
  // Bit 0 is the interrupt enable and bit 10 the mask bit for the hardware interrupt line; both
  // must end up as the interpreter leaves them.
  EXPECT_EQ(psx_ctx_cpu(ctx)->cop0[PSX_COP0_SR] & 0x401u, cpu.cop0[PSX_COP0_SR] & 0x401u);
}

TEST_F(KernelCalls, MemcpyMovesLikeMemmoveAndLandsWhileTheCacheIsIsolated) {
  begin();
  // In memory these bytes are 11 22 33 44. Moving three of them up by one gives 11 11 22 33, read
  // back as 0x33221111; a plain forward byte copy would have smeared 11 over all four.
  psx_ctx_write32(ctx, 0x80100000u, 0x44332211u);
  // Bit 16 isolates the cache, which on the console keeps ordinary stores out of RAM. The copy
  // must reach RAM regardless.
  psx_ctx_cpu(ctx)->cop0[PSX_COP0_SR] |= 0x10000u;
  psx_ctx_cpu(ctx)->gpr[8] = 0x1234;
  ASSERT_EQ(a0(0x2A, {0x80100001u, 0x80100000u, 3}), PSX_CTX_OK);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x80100000u), 0x33221111u) << "copied from the end, as the ranges overlap";
  EXPECT_EQ(reg(2), 0x80100001u);
  EXPECT_EQ(reg(4), 0x80100001u) << "the arguments stay";
  EXPECT_EQ(reg(6), 3u);
  EXPECT_EQ(reg(8), 0x1234u) << "the kernel's own dispatch leaves t0 alone";
  // The call cost four blocks. This has to be read before the next call spends more.
  EXPECT_EQ(ctx->blocks_left, PSX_CTX_DEFAULT_BUDGET - 4);
  // A null pointer or length does nothing; memset fills; rand moves the seed.
  ASSERT_EQ(a0(0x2A, {0, 0x80100000u, 3}), PSX_CTX_OK);
  EXPECT_EQ(reg(2), 0u);
  // Only the low byte of 0x1AB is used: bytes 1 and 2 become AB and their neighbours stay.
  ASSERT_EQ(a0(0x2B, {0x80100001u, 0x1AB, 2}), PSX_CTX_OK);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x80100000u), 0x33ABAB11u);
  const uint32_t seed = 0x80000000u | psx_kernel_a0_path().rand_seed, before = psx_ctx_read32(ctx, seed);
  ASSERT_EQ(a0(0x2F, {}), PSX_CTX_OK);
  // The product wraps at 32 bits. A seed of 1 becomes 0x41C67EA6, and the number returned is bits
  // 16 to 30 of that, 0x41C6.
  const uint32_t next = before * 0x41C64E6Du + 0x3039u;
  EXPECT_EQ(psx_ctx_read32(ctx, seed), next);
  EXPECT_EQ(reg(2), (next >> 16) & 0x7FFFu);
  // The null-pointer call counts as served too: two memcpy, one memset and one rand.
  EXPECT_EQ(psx_ctx_stats(ctx)->bios_kernel, 4u);
}

TEST_F(KernelCalls, FaultsOfServedCalls) {
  struct Case {
    uint32_t fn;
    uint32_t args[3];
    uint64_t blocks;
    const char* message;
  };
  const Case cases[] = {
      {0x2A, {0x80100000u, 0xBFC00000u, 4}, 0, "BIOS memcpy requires private RAM or scratchpad"},
      {0x2B, {0x1F801810u, 0, 4}, 0, "BIOS memset requires private RAM or scratchpad"},
      {0x2B, {0x80100000u, 0, 4}, 3, "BIOS memset budget"},
      {0x2F, {0, 0, 0}, 1, "BIOS rand budget"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    begin();
    psx_ctx_set_budget(ctx, 0, k.blocks);
    // A row with 0 blocks expects its address to be refused; the other rows expect the budget to
    // run out.
    EXPECT_EQ(a0(k.fn, {k.args[0], k.args[1], k.args[2]}), k.blocks ? PSX_CTX_RUNAWAY : PSX_CTX_UNSUPPORTED);
    // The fault names the function's slot, not the A0 vector, because the call was recognised
    // before it failed.
    EXPECT_EQ(fault_value(), slot(k.fn));
    EXPECT_EQ(fault_message(), k.message);
  }
}

TEST_F(KernelCalls, CallsRoutedAnywhereElseAreNotServed) {
  const PsxKernelA0Path& k = psx_kernel_a0_path();
  struct Case {
    const char* name;
    uint32_t fn;
    uint32_t patch_at, patch_value;
    bool no_bios;
  } cases[] = {
      {"function 0x3F", 0x3F, 0, 0, false},
      {"a patched table entry", 0x2A, k.table + 4 * 0x2A, 0x80100000u, false},
      {"the slot's code rewritten", 0x2B, k.slot_base + 8 * 0x2B, 0x03E00008u, false},
      {"the dispatcher rewritten", 0x2F, k.dispatcher.address + 4, 0, false},
      {"the vector rewritten", 0x2F, k.vector.address, 0, false},
      {"another BIOS active", 0x2A, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.no_bios) psx_bios_active = nullptr;
    begin();
    // The patch goes into the context's RAM after begin(), so the live machine keeps its kernel
    // and the next row starts from an unpatched snapshot. An address of 0 means no patch.
    if (c.patch_at) psx_ctx_write32(ctx, 0x80000000u | c.patch_at, c.patch_value);
    EXPECT_EQ(a0(c.fn, {0x80100000u, 0x80100010u, 4}), PSX_CTX_MISS);
    // Here the fault stays at the vector itself, as for any address without a registered draw
    // function.
    EXPECT_EQ(fault_value(), 0xA0u);
    EXPECT_EQ(fault_message(), "no draw clone");
  }
}

TEST_F(KernelCalls, SyscallsAsTheRuntimeAnswersThem) {
  begin();
  CPUState* c = psx_ctx_cpu(ctx);
  // Starts with bit 0 set and bits 2 and 10 clear, so each change below can be put down to a
  // system call.
  c->cop0[PSX_COP0_SR] = (c->cop0[PSX_COP0_SR] & ~0x405u) | 1u;
  c->gpr[4] = 1;
  EXPECT_EQ(psx_dctx_syscall(c), 0);
  EXPECT_EQ(c->gpr[2], 1u) << "interrupts were on";
  EXPECT_EQ(c->cop0[PSX_COP0_SR] & 1u, 0u);
  // Register a0 still holds 1, so this enters the critical section again and reports that
  // interrupts were already off.
  EXPECT_EQ(psx_dctx_syscall(c), 0);
  EXPECT_EQ(c->gpr[2], 0u);
  c->gpr[4] = 2;
  EXPECT_EQ(psx_dctx_syscall(c), 0);
  // Call 2 sets bits 0 and 10 together, although bit 10 was clear at the start, and leaves bit 2
  // clear.
  EXPECT_EQ(c->cop0[PSX_COP0_SR] & 0x405u, 0x401u);
  EXPECT_EQ(psx_ctx_stats(ctx)->syscalls, 3u);
}

}  // namespace
