// BIOS thread switches through ChangeThread under both schedulers, on TCBs
// the tests build in guest RAM: a ping-pong of two threads that must leave
// the same guest memory behind under either scheduler, the registers a
// thread finds when it regains control, the calls that cannot switch, the
// limit of the fiber table and the fiber stack size setting.
#include <vector>

#include "platform/plat_fiber.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_syscall.h"
#include "tests/syscall/thread_machine.h"

namespace {

enum : uint32_t { A0 = 4, A1 = 5, K0 = 26, SP = 29, RA = 31, S0 = 16, S1 = 17, S2 = 18, S4 = 20 };

class Threads : public ThreadMachine {
 protected:
  // Two threads that log and switch to each other `rounds` times each; the
  // guest words they leave behind (log, both TCBs).
  std::vector<uint32_t> ping_pong(int deterministic, uint32_t rounds) {
    fresh();
    use_scheduler(deterministic);
    kernel_threads(tm_tcb(0));
    for (unsigned n = 0; n < 2; ++n) {
      uint32_t t = tm_tcb(n);
      tcb_in_use(t, TM_PING, 0x100 * (n + 1));
      put(t + 8 + 4 * S0, n + 1);
      put(t + 8 + 4 * S1, rounds);
      put(t + 8 + 4 * S2, tm_tcb(1 - n));
      put(t + 8 + 4 * S4, 0);
      put(t + 0x8C, 0x11 * (n + 1));  // HI tags the thread
    }
    put(TM_LOG, 0);
    cpu.pc = 0;  // the current TCB decides where the guest starts
    EXPECT_EQ(psx_scheduler_run(&cpu), 0);
    // Each host stack keeps its own loop depth and running-function count,
    // so the run ends balanced even with a thread left suspended.
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    std::vector<uint32_t> words;
    for (uint32_t a = TM_LOG; a < TM_LOG + 4 + 8 * rounds; a += 4) words.push_back(get(a));
    for (unsigned n = 0; n < 2; ++n)
      for (uint32_t off = 0; off < 0x9C; off += 4) words.push_back(get(tm_tcb(n) + off));
    return words;
  }
};

TEST_F(Threads, PingPongLeavesTheSameGuestMemoryUnderBothSchedulers) {
  const uint32_t rounds = 5;
  std::vector<uint32_t> tcb_run = ping_pong(1, rounds);
  std::vector<uint32_t> fiber_run = ping_pong(0, rounds);
  ASSERT_EQ(tcb_run[0], 2 * rounds);
  // Each thread kept its own s0, s1 and HI across every switch.
  for (uint32_t i = 0; i < 2 * rounds; ++i) {
    uint32_t thread = i % 2 + 1, left = rounds - i / 2;
    EXPECT_EQ(tcb_run[1 + i], thread | left << 8 | (0x11 * thread) << 16) << "entry " << i;
  }
  EXPECT_EQ(tcb_run, fiber_run);
}

TEST_F(Threads, AThreadRegainsControlAtItsReturnAddressWithItsRegisters) {
  for (int deterministic : {1, 0}) {
    SCOPED_TRACE(deterministic ? "deterministic" : "fibers");
    fresh();
    use_scheduler(deterministic);
    kernel_threads(tm_tcb(0));
    tcb_in_use(tm_tcb(0), TM_START, 0x1000);
    tcb_in_use(tm_tcb(1), TM_HOME, 0x2000);
    ASSERT_EQ(psx_scheduler_run(&cpu), 0);
    for (uint32_t r = 1; r < 32; ++r) {
      uint32_t want = 0x1000 + r;
      if (r == A0) want = 3;           // ChangeThread's function code
      if (r == A1) want = tm_tcb(1);
      if (r == RA || r == K0) want = TM_SNAP;  // resumed at ra; k0 holds the resume PC
      if (r == SP) want = TM_STACK;
      EXPECT_EQ(get(TM_SNAP_AREA + 4 * r), want) << "r" << r;
    }
    EXPECT_EQ(get(TM_SNAP_AREA + 0x80), 0x1040u);  // HI
    EXPECT_EQ(get(TM_SNAP_AREA + 0x84), 0x1041u);  // LO
    EXPECT_EQ(get(tm_tcb(1) + 0x88), TM_END);      // the other thread saved at its ra
  }
}

// ChangeThread calls that switch nothing, made from the main host stack.
TEST_F(Threads, CallsThatCannotSwitchResumeTheCurrentThread) {
  enum Expect { SELF, FROM_TCB, RETURN_TO_RA, EXCEPTION_RETURN };
  struct Case {
    const char* name;
    uint32_t target;
    int no_kernel;         // the word at 0x108 is 0: no current thread
    Expect deterministic, fibers;
  };
  const Case cases[] = {
      {"to itself", tm_tcb(0), 0, SELF, SELF},
      {"past the table", tm_tcb(TM_TCB_COUNT), 0, FROM_TCB, FROM_TCB},
      {"between two TCBs", tm_tcb(1) + 4, 0, FROM_TCB, FROM_TCB},
      // The fiber scheduler saves the caller before it looks at the target,
      // so resuming from the TCB returns straight to the caller.
      {"to a TCB not in use", tm_tcb(1), 0, FROM_TCB, RETURN_TO_RA},
      {"with no kernel threads", tm_tcb(1), 1, EXCEPTION_RETURN, EXCEPTION_RETURN},
  };
  for (const Case& c : cases) {
    for (int deterministic : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (deterministic ? " (deterministic)" : " (fibers)"));
      fresh();
      use_scheduler(deterministic);
      kernel_threads(tm_tcb(0));
      tcb_in_use(tm_tcb(0), 0xBFC05000u, 0x1000);
      if (c.no_kernel) put(0x108, 0);
      for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x3000 + r;
      cpu.gpr[A0] = 3;
      cpu.gpr[A1] = c.target;
      cpu.gpr[RA] = 0xBFC06000u;
      cpu.hi = 0x77;
      cpu.cop0[12] = 0x40000404u;  // as an exception entry leaves it
      cpu.cop0[14] = 0xBFC07000u;
      cpu.pc = TM_CHANGE_SYSCALL;
      const CPUState before = cpu;
      const uint32_t tcb_pc_before = get(tm_tcb(0) + 0x88);

      int rc = psx_syscall(&cpu);
      switch (deterministic ? c.deterministic : c.fibers) {
        case SELF:
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(cpu.pc, 0u);
          for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], before.gpr[r]) << "r" << r;
          EXPECT_EQ(cpu.cop0[12], before.cop0[12]);
          EXPECT_EQ(get(tm_tcb(0) + 0x88), tcb_pc_before);  // nothing saved
          break;
        case FROM_TCB:
          EXPECT_EQ(rc, 1);
          EXPECT_EQ(cpu.pc, 0xBFC05000u);
          for (uint32_t r = 1; r < 32; ++r)
            EXPECT_EQ(cpu.gpr[r], r == SP ? uint32_t(TM_STACK) : 0x1000 + r) << "r" << r;
          EXPECT_EQ(cpu.hi, 0x1040u);
          EXPECT_EQ(cpu.cop0[12], 0x40000401u);  // popped
          break;
        case RETURN_TO_RA:
          EXPECT_EQ(rc, 1);
          EXPECT_EQ(cpu.pc, 0xBFC06000u);
          for (uint32_t r = 1; r < 32; ++r)
            EXPECT_EQ(cpu.gpr[r], r == K0 ? 0x1000u + K0 : before.gpr[r]) << "r" << r;
          EXPECT_EQ(cpu.hi, 0x77u);
          EXPECT_EQ(cpu.cop0[12], 0x40000404u);
          break;
        case EXCEPTION_RETURN:
          EXPECT_EQ(rc, 1);
          EXPECT_EQ(cpu.pc, 0xBFC07000u);
          EXPECT_EQ(cpu.cop0[12], 0x40000401u);
          for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], before.gpr[r]) << "r" << r;
          break;
      }
      EXPECT_EQ(psx_sched_current_tcb(&cpu), c.no_kernel ? 0u : tm_tcb(0));
      EXPECT_EQ(psx_bios_thread_fiber(c.target), nullptr);  // no fiber made for a target
    }
  }
}

TEST_F(Threads, FiberTableHoldsThirtyTwoThreadsAndTheNextIsFatal) {
  use_scheduler(0);
  setenv("PSX_FIBER_STACK_KB", "64", 1);  // below the lower bound
  psx_fiber_stack_reset();
  kernel_threads(tm_tcb(0));
  tcb_in_use(tm_tcb(0), 0xBFC05000u, 0x1000);
  for (unsigned n = 1; n <= 32; ++n) tcb_in_use(tm_tcb(n), TM_HOME, 0x100 * n);
  // The main host stack (TCB 0) visits 31 threads, each of which switches
  // straight back: 32 entries in all.
  for (unsigned n = 1; n <= 31; ++n) {
    cpu.gpr[A0] = 3;
    cpu.gpr[A1] = tm_tcb(n);
    cpu.gpr[RA] = 0xBFC06000u;
    cpu.pc = TM_CHANGE_SYSCALL;
    ASSERT_EQ(psx_syscall(&cpu), 0) << n;
    ASSERT_EQ(psx_sched_current_tcb(&cpu), tm_tcb(0));
    ASSERT_EQ(get(tm_tcb(n) + 0x88), TM_END) << "thread " << n << " ran and switched back";
  }
  EXPECT_EQ(psx_fiber_stack_bytes(), 256u << 10);
  PlatStackBounds b;
  ASSERT_TRUE(plat_fiber_stack_bounds(psx_bios_thread_fiber(tm_tcb(1)), &b));
  EXPECT_EQ(size_t(b.hi - b.lo), size_t(256) << 10);

  cpu.gpr[A0] = 3;
  cpu.gpr[A1] = tm_tcb(32);
  cpu.pc = TM_CHANGE_SYSCALL;
  EXPECT_THROW(psx_syscall(&cpu), Halted);
  EXPECT_EQ(crash_note(), "BIOS thread fiber table full\n");
}

TEST(FiberStack, SettingIsClampedBelowAndDefaultsToOneMebibyte) {
  struct Case {
    const char* value;
    long kb;
  };
  const Case cases[] = {{nullptr, 1024}, {"", 1024}, {"64", 256}, {"255", 256}, {"256", 256},
                        {"2048", 2048},  {"junk", 1024}, {"-5", 256}, {"99999999999", 1L << 20}};
  for (const Case& c : cases)
    EXPECT_EQ(psx_fiber_stack_kb_from(c.value), c.kb) << (c.value ? c.value : "(unset)");
}

TEST_F(Threads, AThreadWhoseCodeReturnsHandsControlBack) {
  // Under fibers, a thread that finishes goes back to the thread that
  // switched to it, which continues after its ChangeThread.
  use_scheduler(0);
  kernel_threads(tm_tcb(0));
  tcb_in_use(tm_tcb(0), 0xBFC05000u, 0x1000);
  tcb_in_use(tm_tcb(1), TM_END, 0x2000);
  for (int round = 0; round < 2; ++round) {  // the second visit needs a new fiber
    cpu.gpr[A0] = 3;
    cpu.gpr[A1] = tm_tcb(1);
    cpu.gpr[RA] = 0xBFC06000u;
    cpu.pc = TM_CHANGE_SYSCALL;
    ASSERT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tm_tcb(0));
    EXPECT_EQ(cpu.gpr[RA], 0xBFC06000u);
  }
}

}  // namespace
