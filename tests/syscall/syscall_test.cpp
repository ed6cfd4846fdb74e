// System calls other than thread changes, TCB save and restore with the
// thread-context trace, the fatal cases, and the scheduler choice.
#include <cstdio>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_syscall.h"
#include "tests/syscall/thread_machine.h"

namespace {

// Calls psx_syscall and the TCB save and restore routines directly on a CPU record, without
// running guest code, then checks registers, guest memory, the trace ring and the crash note.
// psx_syscall returns 0 when the caller carries on inline and 1 when control has moved to cpu.pc.
// Tests on the fixture start from a rebuilt machine, where a fatal stop arrives as a Halted
// exception. The scheduler test has no fixture and works on process-wide settings, so it resets
// them itself.
enum : uint32_t { V0 = 2, A0 = 4, K0 = 26, SP = 29, RA = 31, SR = 12, CAUSE = 13, EPC = 14 };

using Syscalls = ThreadMachine;

TEST_F(Syscalls, CriticalSectionsChangeOnlyTheInterruptEnableBits) {
  struct Case {
    uint32_t code, sr_in, sr_out, v0;
  };
  // Bit 0 of SR is IEc and bit 10 is IM2. Enter clears bit 0 alone, so 0x401 becomes 0x400; exit
  // ORs in 0x401 and keeps other bits, as the 0x405 row shows.
  const Case cases[] = {
      {1, 0x40000401u, 0x40000400u, 1},  // enter: v0 = old IEc
      {1, 0x40000400u, 0x40000400u, 0},
      {2, 0x40000000u, 0x40000401u, 0xDEAD},  // exit: IEc and IM2 set, v0 untouched
      {2, 0x40000405u, 0x40000405u, 0xDEAD},
  };
  for (const Case& c : cases) {
    cpu.gpr[A0] = c.code;
    // A marker value, so a call that leaves v0 alone can be told from one that writes 0 or 1.
    cpu.gpr[V0] = 0xDEAD;
    cpu.cop0[SR] = c.sr_in;
    cpu.cop0[CAUSE] = 0x400;
    cpu.pc = 0xBFC01004u;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.pc, 0u) << "continues inline";
    EXPECT_EQ(cpu.cop0[SR], c.sr_out) << c.code << " " << std::hex << c.sr_in;
    EXPECT_EQ(cpu.gpr[V0], c.v0);
    EXPECT_EQ(cpu.cop0[CAUSE], 0x400u);
  }
}

TEST_F(Syscalls, OtherCodesRaiseTheSystemCallException) {
  struct Case {
    uint32_t sr_in, sr_out, vector;
  };
  // The low six SR bits hold three mode pairs, and an exception shifts them left by two: 0x01
  // becomes 0x04, and 0x0D (001101) becomes 0x34 (110100). Bit 22 is BEV, which selects the ROM
  // vector.
  const Case cases[] = {
      {0x00000401u, 0x00000404u, 0x80000080u},  // pairs pushed, RAM vector
      {0x0040040Du, 0x00400434u, 0xBFC00180u},  // BEV: the ROM vector
  };
  put(0x80000080u, 0x3C1A8000u);  // a handler is installed
  for (const Case& c : cases) {
    cpu.gpr[A0] = 9;
    cpu.cop0[SR] = c.sr_in;
    // Bits 2 to 6 are the exception code. The old 0x7C is replaced by code 8, system call, stored
    // as 0x20; bit 31 and the pending bit 0x400 survive, giving 0x80000420.
    cpu.cop0[CAUSE] = 0x8000047Cu;  // old code bits replaced, the rest kept
    cpu.pc = 0x80012344u;
    EXPECT_EQ(psx_syscall(&cpu), 1);
    EXPECT_EQ(cpu.pc, c.vector);
    EXPECT_EQ(cpu.cop0[EPC], 0x80012344u);
    EXPECT_EQ(cpu.cop0[CAUSE], 0x80000420u);
    EXPECT_EQ(cpu.cop0[SR], c.sr_out);
  }
}

TEST_F(Syscalls, ASystemCallWithNoHandlerIsFatal) {
  cpu.gpr[A0] = 7;
  cpu.pc = 0x80012344u;
  // Unlike the test above, nothing has been put at the RAM vector, so the call halts instead of
  // jumping there.
  EXPECT_THROW(psx_syscall(&cpu), Halted);
  EXPECT_EQ(crash_note(), "SYSCALL 7 with no handler @ PC=0x80012344\n");
}

TEST_F(Syscalls, SaveAndRestoreRoundTripThroughGuestMemory) {
  // In a TCB, register r is at 8 + 4 * r, the PC at 0x88, HI at 0x8C, LO at 0x90, SR at 0x94 and
  // Cause at 0x98.
  const uint32_t t = tm_tcb(3);
  for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x5000 + r;
  cpu.hi = 0xAAAA;
  cpu.lo = 0xBBBB;
  cpu.cop0[SR] = 0x40000405u;
  cpu.cop0[CAUSE] = 0x00000420u;  // a stale pending bit
  cpu.cop0[EPC] = 0x80011110u;
  // Planted before the save, so an unwanted store of k0 would overwrite it.
  put(t + 8 + 4 * K0, 0x12345678u);
  const uint32_t seq = g_thread_ctx_ring_seq;
  psx_save_context_to_tcb(&cpu, t, 0x80010abcu);
  EXPECT_EQ(get(t + 8 + 4 * K0), 0x12345678u) << "k0 is not stored";
  EXPECT_EQ(get(t + 8 + 4 * RA), 0x5000u + RA);
  EXPECT_EQ(get(t + 0x88), 0x80010abcu);
  EXPECT_EQ(get(t + 0x94), 0x40000414u);  // pushed
  EXPECT_EQ(get(t + 0x98), 0x00000420u);

  // The registers, HI, LO, SR and Cause are zeroed in the copy, so the values checked below must
  // have come from the TCB.
  CPUState other = cpu;
  for (uint32_t r = 1; r < 32; ++r) other.gpr[r] = 0;
  other.hi = other.lo = other.cop0[SR] = other.cop0[CAUSE] = 0;
  g_psx_irq_regs->i_stat = 0;  // nothing pending now
  EXPECT_EQ(psx_restore_context_from_tcb(&other, t), 0x80010abcu);
  // k0 comes back holding the resume PC instead of its old value; the other registers return
  // unchanged.
  for (uint32_t r = 1; r < 32; ++r)
    EXPECT_EQ(other.gpr[r], r == K0 ? 0x80010abcu : 0x5000 + r) << "r" << r;
  EXPECT_EQ(other.hi, 0xAAAAu);
  EXPECT_EQ(other.lo, 0xBBBBu);
  EXPECT_EQ(other.cop0[SR], 0x40000405u);  // the push and pop are inverse on the low pairs
  EXPECT_EQ(other.cop0[CAUSE], 0x00000020u) << "the pending bit follows the controller";

  // An assertion, because the entries read next are the right pair only if exactly two were added.
  // The ring has 256 slots: with seq 255 the save is in slot 255 and the restore in slot 0.
  ASSERT_EQ(g_thread_ctx_ring_seq, seq + 2);
  const PsxThreadCtxEntry& save = g_thread_ctx_ring[seq & 255];
  const PsxThreadCtxEntry& restore = g_thread_ctx_ring[(seq + 1) & 255];
  EXPECT_EQ(save.seq, seq);
  EXPECT_EQ(save.kind, 0);
  EXPECT_EQ(save.tcb, t);
  EXPECT_EQ(save.pc, 0x80010abcu);
  EXPECT_EQ(save.sp, 0x5000u + SP);
  // The trace keeps SR as it was in the CPU, while the TCB holds the pushed 0x40000414.
  EXPECT_EQ(save.sr, 0x40000405u);
  EXPECT_EQ(save.epc, 0x80011110u);
  EXPECT_EQ(restore.kind, 1);
  EXPECT_EQ(restore.ra, 0x5000u + RA);
}

TEST_F(Syscalls, TheExceptionSentinelNeverPersistsInATcb) {
  const uint32_t t = tm_tcb(2);
  put(t + 0x88, 0x80010000u);
  EXPECT_THROW(psx_save_context_to_tcb(&cpu, t, 0x80000048u), Halted);
  EXPECT_EQ(crash_note(), "fatal: exception sentinel 0x80000048 persisted in TCB 0x80002180 resume PC "
                          "(save_context_to_tcb)\n");
  EXPECT_EQ(get(t + 0x88), 0x80010000u) << "nothing written";
  // Written straight into guest memory, since the save refuses this PC; that lets the restore's
  // own check be reached.
  put(t + 0x88, 0x80000048u);
  EXPECT_THROW(psx_restore_context_from_tcb(&cpu, t), Halted);
  EXPECT_EQ(crash_note(), "fatal: exception sentinel 0x80000048 persisted in TCB 0x80002180 resume PC "
                          "(restore_context_from_tcb)\n");
}

TEST(SchedulerChoice, EnvironmentOverridesTheConfiguredDefault) {
  struct Case {
    const char* env;  // null: unset
    int configured, enabled;
  };
  // Unset and empty fall back to the configured value. Otherwise the first character decides: a
  // leading 0 means off, so "0x" is off, and anything else is on, even "no".
  const Case cases[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"", 0, 0},   {"0", 1, 0},
                        {"0x", 1, 0},    {"1", 0, 1},     {"no", 0, 1}, {"yes", 1, 1}};
  for (const Case& c : cases) {
    if (c.env)
      setenv("PSX_HLE_SCHEDULER", c.env, 1);
    else
      unsetenv("PSX_HLE_SCHEDULER");
    psx_hle_scheduler_set_default(c.configured);
    psx_hle_scheduler_reset();
    EXPECT_EQ(psx_hle_scheduler_enabled(), c.enabled) << (c.env ? c.env : "(unset)") << " " << c.configured;
    // Read once: later changes do not move it.
    setenv("PSX_HLE_SCHEDULER", c.enabled ? "0" : "1", 1);
    // Both inputs now say the opposite, so a second reading would change the answer.
    psx_hle_scheduler_set_default(!c.configured);
    EXPECT_EQ(psx_hle_scheduler_enabled(), c.enabled);
  }
  const char* want[] = {"kelvane: thread scheduler = LLE (host fibers) (PSX_HLE_SCHEDULER)\n",
                        "kelvane: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)\n"};
  for (int on : {0, 1}) {
    setenv("PSX_HLE_SCHEDULER", on ? "1" : "0", 1);
    psx_hle_scheduler_reset();
    ::testing::internal::CaptureStderr();
    psx_hle_scheduler_log_choice();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), want[on]);
  }
  // The environment and the cached choice belong to the process, so they are put back for tests
  // that run later.
  unsetenv("PSX_HLE_SCHEDULER");
  psx_hle_scheduler_set_default(1);
  psx_hle_scheduler_reset();
}

}  // namespace
