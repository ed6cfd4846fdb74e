// Exception delivery through interrupt checks: vector choice, the nested
// handler and its ways out (RFE through the landing point, the restore-state
// escape, the longjmp of a resumed system call), register restore, EPC
// choice, cooldowns, nested refusals, thread changes made by a handler
// (immediate and deferred) and a timer interrupt taken at a block end.
//
// Every escape jumps over host frames (dispatch loops and translated
// functions); this binary is built with AddressSanitizer and its leak
// checker, and the last test runs each path many times.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/plat_paths.h"
#include "diag/crash_trace.h"
#include "diag/psx_diag.h"
#include "platform/plat_fiber.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/timers.h"
#include "tests/delivery/irq_fixture.h"
#include "runtime/core/psx_match.h"

namespace {

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, K0 = 26, VBL = 1u << PSX_IRQ_VBLANK };

// Runs the interrupted code from the top as the outermost dispatch.
void run_code(CPUState* cpu) {
  cpu->gpr[31] = 0;
  psx_dispatch(cpu, FX_CODE);
}

using Delivery = DeliveryMachine;

TEST_F(Delivery, TheHandlerStartsAtTheVectorTheStatusRegisterSelects) {
  struct Case {
    int bev;
    uint32_t w0, w1;  // the RAM vector's two words
    uint32_t handler, k0;
  } cases[] = {
      {1, 0x3C1A8000u, 0x275A1234u, FX_ROM_HANDLER, 0},              // BEV: ROM vector, RAM words ignored
      {0, 0x3C1A8000u, 0x275A1234u, FX_RAM_HANDLER, FX_RAM_HANDLER},  // lui k0, 0x8000; addiu k0, k0, 0x1234
      {0, 0x3C008000u, 0x24001234u, FX_RAM_HANDLER, 0},              // the pair into r0 sets no register
  };
  for (const Case& c : cases) {
    SetUp();
    put(0x80000080u, c.w0);
    put(0x80000084u, c.w1);
    enable(VBL, c.bev);
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    g_hs.ack = VBL;
    g_hs.clobber = 1;
    run_code(&cpu);

    EXPECT_EQ(g_hs.runs, 1);
    EXPECT_EQ(g_hs.vector, c.handler);
    EXPECT_EQ(g_hs.k0_at_entry, c.k0);
    EXPECT_EQ(g_hs.epc, FX_CODE_L1);
    EXPECT_EQ(g_hs.cause & PSX_CAUSE_EXCCODE, 0u);  // interrupt
    EXPECT_EQ(g_hs.sr & 0x3Fu, 0x4u);               // IEc pushed into IEp
    EXPECT_EQ(g_hs.istat & VBL, VBL);
    // The interrupted code finished on its own registers.
    EXPECT_EQ(g_fx_code_progress, 3u);
    EXPECT_EQ(cpu.gpr[V1], 10u);
    EXPECT_EQ(cpu.hi, 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, PSX_SR_IEC);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_irq.exception_nest_depth, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
  }
}

TEST_F(Delivery, EveryWayOutOfTheHandlerLandsBackInTheInterruptedCode) {
  struct Case {
    const char* name;
    int deep_rfe, restore_escape, longjmp_out, fiber_escape;
    uint32_t restarts, came_back;
  } cases[] = {
      {"rfe in the handler", 0, 0, 0, 0, 0, 0},
      {"rfe two host calls deep", 1, 0, 0, 0, 0, 0},
      {"restore-state escape, then rfe", 0, 1, 0, 0, 1, 0},
      {"system call resumes in place", 0, 0, 1, 0, 0, 0},
      {"escape asked for on another fiber", 0, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    enable(VBL, 1);
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    g_hs.ack = VBL;
    g_hs.clobber = 1;
    g_hs.deep_rfe = c.deep_rfe;
    g_hs.restore_escape = c.restore_escape;
    g_hs.longjmp_out = c.longjmp_out;
    g_hs.fiber_escape = c.fiber_escape;
    const uint64_t epoch = psx_exception_setjmp_epoch();
    run_code(&cpu);

    EXPECT_EQ(g_hs.runs, 1);
    // The RFE jumped straight to the landing point: the handler's code after
    // its nested call never ran.
    EXPECT_EQ((uint32_t)g_hs.came_back, c.came_back);
    EXPECT_EQ(g_fx_code_progress, 3u);
    EXPECT_EQ(cpu.gpr[V0], 7u);
    EXPECT_EQ(cpu.gpr[A0], 3u);
    EXPECT_EQ(cpu.gpr[V1], 10u);
    EXPECT_EQ(psx_exception_setjmp_epoch(), epoch + 1);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_rfe_escape_pending, 0);
    EXPECT_EQ(g_exc_escape_reason, 0);
    uint64_t seq = 0;
    const PsxIrqCtxEntry* ring = interrupts_irqctx_ring(&seq);
    ASSERT_GT(seq, 0u);
    const PsxIrqCtxEntry& e = ring[(seq - 1) & (PSX_IRQCTX_RING - 1)];
    EXPECT_EQ(e.epc, FX_CODE_L1);
    EXPECT_EQ(e.exit_pc, FX_CODE_L1);
    EXPECT_EQ(e.restored, 1u);
    EXPECT_EQ(e.restarts, c.restarts);
    EXPECT_EQ(g_pending_exception_longjmp, 0);
    plat_fiber_destroy(g_hs.other);
  }
}

TEST_F(Delivery, WithNoResumablePcTheSentinelIsTheEpcAndEveryRegisterComesBack) {
  enable(VBL, 1);
  put(PSX_EXC_SENTINEL_PC, 0x12345678u);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  g_hs.ack = VBL;
  g_hs.clobber = 1;
  cpu.gpr[V0] = 0x55u;
  cpu.gpr[A0] = 0x66u;
  psx_check_interrupts(&cpu);  // no compiled latch, no top-level resume

  EXPECT_EQ(g_hs.runs, 1);
  EXPECT_EQ(g_hs.epc, PSX_EXC_SENTINEL_PC);
  EXPECT_EQ(get(PSX_EXC_SENTINEL_PC), 0u);  // a NOP
  EXPECT_EQ(cpu.gpr[V0], 0x55u);
  EXPECT_EQ(cpu.gpr[A0], 0x66u);
  EXPECT_EQ(cpu.hi, 0u);
  EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Delivery, EpcTakesTheLatchedPcOnlyWhenItCanBeResumed) {
  struct Case {
    uint32_t latch, epc;
  } cases[] = {
      {0x80010010u, 0x80010010u},                  // RAM
      {0x80010012u, PSX_EXC_SENTINEL_PC},          // misaligned
      {0x80300000u, PSX_EXC_SENTINEL_PC},          // beyond 2 MiB of RAM
      {0xBFC00400u, 0xBFC00400u},                  // ROM
  };
  for (const Case& c : cases) {
    SetUp();
    enable(VBL, 1);
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    g_hs.ack = VBL;
    psx_check_interrupts_at(&cpu, c.latch);
    EXPECT_EQ(g_hs.epc, c.epc) << std::hex << c.latch;
  }
}

TEST_F(Delivery, MaskedOrDisabledInterruptsAreNotDelivered) {
  struct Case {
    uint32_t sr, imask;
  } cases[] = {
      {PSX_SR_IM2, VBL},              // IEc clear
      {PSX_SR_IEC, VBL},              // IM2 clear, no software interrupt
      {PSX_SR_IEC | PSX_SR_IM2, 0},   // line not enabled in I_MASK
  };
  for (const Case& c : cases) {
    SetUp();
    memory_regs()->i_mask = c.imask;
    cpu.cop0[PSX_COP0_SR] = c.sr;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    psx_check_interrupts_at(&cpu, FX_CODE_L1);
    EXPECT_EQ(g_hs.runs, 0);
  }
}

TEST_F(Delivery, CooldownAfterTheHandlerDependsOnWhatItAcknowledged) {
  const uint32_t SIO = 1u << PSX_IRQ_SIO;
  struct Case {
    uint32_t lines, ack, cooldown;
  } cases[] = {
      {VBL, VBL, 128},    // acknowledged
      {VBL, 0, 8192},     // left pending, I_STAT unchanged
      {SIO, SIO, 0},      // controller port acknowledged
  };
  for (const Case& c : cases) {
    SetUp();
    enable(c.lines, 1);
    memory_regs()->i_stat = c.lines;
    psx_irq_refresh_cause_ip2();
    g_hs.ack = c.ack;
    psx_check_interrupts_at(&cpu, FX_CODE_L1);
    ASSERT_EQ(g_hs.runs, 1);
    uint32_t left = 99;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
    EXPECT_EQ(left, c.cooldown) << c.lines << "/" << c.ack;
  }

  // A new interrupt inside the cooldown waits for it to pass.
  SetUp();
  enable(VBL, 1);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  g_hs.ack = VBL;
  psx_check_interrupts_at(&cpu, FX_CODE_L1);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  psx_advance_cycles(127);
  psx_check_interrupts_at(&cpu, FX_CODE_L1);
  EXPECT_EQ(g_hs.runs, 1);
  psx_advance_cycles(1);
  psx_check_interrupts_at(&cpu, FX_CODE_L1);
  EXPECT_EQ(g_hs.runs, 2);
}

TEST_F(Delivery, OneNestedDeliveryIsAllowedAndDeeperOnesAreRefused) {
  enable(VBL | (1u << PSX_IRQ_CDROM), 1);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  g_hs.ack = VBL;
  g_hs.nest = 1;
  PsxIrqDiag before = g_psx_irq_diag;
  run_code(&cpu);

  EXPECT_EQ(g_hs.runs, 2);  // the outer handler and one nested delivery
  EXPECT_EQ(g_hs.max_depth, 2);
  EXPECT_EQ(g_hs.nested_check_returned, 1);  // the nested RFE came back to its own delivery only
  EXPECT_EQ(g_psx_irq_diag.nestgate_depth - before.nestgate_depth, 1u);
  EXPECT_EQ(g_psx_irq_diag.nestgate_rfepend - before.nestgate_rfepend, 1u);
  EXPECT_EQ(g_psx_irq_diag.exception_reentry_blocks - before.exception_reentry_blocks, 2u);
  EXPECT_EQ(g_fx_code_progress, 3u);
  EXPECT_EQ(g_psx_irq.exception_nest_depth, 0);
  EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Delivery, ARootCounterInterruptIsTakenAtTheBlockEndAfterItFires) {
  // Counter 0 counts CPU cycles and interrupts on reaching 100.
  psx_write_word(0x1F801108u, 100);
  psx_write_word(0x1F801104u, TIMER_MODE_IRQ_TARGET | TIMER_MODE_RESET_ON_TARGET | TIMER_MODE_REPEAT);
  enable(1u << PSX_IRQ_TIMER0, 1);
  g_hs.ack = 1u << PSX_IRQ_TIMER0;

  g_fx_block_cycles = 40;  // the counter has not reached its target yet
  run_code(&cpu);
  EXPECT_EQ(g_hs.runs, 0);

  g_fx_block_cycles = 200;
  run_code(&cpu);
  EXPECT_EQ(g_hs.istat & (1u << PSX_IRQ_TIMER0), 1u << PSX_IRQ_TIMER0);
  EXPECT_EQ(g_hs.epc, FX_CODE_L1);  // at the first block end, where it fired
  EXPECT_EQ(cpu.gpr[V1], 10u);
  EXPECT_EQ(memory_regs()->i_stat & (1u << PSX_IRQ_TIMER0), 0u);
}

TEST_F(Delivery, ADispatchEntryCheckAtTheSamePcAndCycleIsNotRepeated) {
  enable(VBL, 1);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  g_psx_irq.post_exception_cooldown_until = psx_get_cycle_count() + 1000;
  psx_check_interrupts_at(&cpu, FX_CODE_L1);  // records itself, refused by the cooldown
  ASSERT_EQ(g_hs.runs, 0);
  EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(FX_CODE_L1 | 0xA0000000u));  // same physical PC
  EXPECT_FALSE(psx_interrupts_checked_at_current_cycle(FX_CODE_L2));

  g_psx_irq.post_exception_cooldown_until = 0;
  psx_check_interrupts_dispatch_entry(&cpu, FX_CODE_L1);
  EXPECT_EQ(g_hs.runs, 0);
  g_hs.ack = VBL;
  psx_check_interrupts_dispatch_entry(&cpu, FX_CODE_L2);
  EXPECT_EQ(g_hs.runs, 1);
  EXPECT_EQ(g_hs.epc, FX_CODE_L2);
}

TEST_F(Delivery, ACheckWithNothingPendingDoesNotRecordItself) {
  enable(VBL, 1);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  g_psx_irq.post_exception_cooldown_until = psx_get_cycle_count() + 1000;
  psx_check_interrupts_at(&cpu, FX_CODE_L1);
  memory_regs()->i_stat = 0;
  psx_irq_refresh_cause_ip2();
  psx_check_interrupts_at(&cpu, FX_CODE_L2);  // fast exit, idle skip off
  EXPECT_EQ(psx_last_irq_check_pc(), FX_CODE_L1);
  EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(FX_CODE_L1));
}

// ---- thread changes -------------------------------------------------------------------

TEST_F(Delivery, AThreadChangeByTheHandlerIsTakenAtOnceOrAtALaterCheck) {
  struct Case {
    int defer;
    uint32_t progress;      // how far the first thread got
    uint32_t tcb0_resume;   // where it resumes when it runs again
  } cases[] = {
      {0, 0, FX_CODE},       // immediate: the landing point, nothing after the check ran
      {1, 1, FX_CODE_L2},    // deferred: continues to its next check, then switches
  };
  for (const Case& c : cases) {
    SetUp();
    g_psx_defer_switch = c.defer;
    two_threads();
    enable(VBL, 1);
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    g_hs.ack = VBL;
    g_hs.clobber = 1;
    g_hs.switch_to = FX_TCB1;
    cpu.pc = 0;
    EXPECT_EQ(psx_scheduler_run(&cpu), 0);

    EXPECT_EQ(g_hs.runs, 1);
    EXPECT_EQ(g_fx_thread1_runs, 1);
    EXPECT_EQ(g_fx_thread1_s0, 0x1111u);  // continued from its TCB
    EXPECT_EQ(g_fx_code_progress, c.progress) << c.defer;
    EXPECT_EQ(get(FX_TCB0 + 0x88), c.tcb0_resume);
    EXPECT_EQ(get(FX_PCB), FX_TCB1);
    EXPECT_EQ(g_psx_irq.defer_switch_pending, 0);
    if (c.defer) {
      // The first thread ran on with its own registers before it was saved.
      EXPECT_EQ(get(FX_TCB0 + 8 + 4 * V1), 10u);
      EXPECT_EQ(get(FX_TCB0 + 8 + 4 * V0), 7u);
    }
  }
}

TEST_F(Delivery, ADeferredSwitchIsDroppedWhenTheThreadChangedMeanwhile) {
  two_threads();
  g_psx_irq.defer_switch_pending = 1;
  g_psx_irq.defer_switch_from = FX_TCB1;  // not the current thread any more
  g_psx_irq.defer_switch_target = FX_TCB0;
  psx_check_interrupts_at(&cpu, FX_CODE_L1);
  EXPECT_EQ(g_psx_irq.defer_switch_pending, 0);
  EXPECT_EQ(g_psx_irq.defer_switch_from, 0u);
  EXPECT_EQ(get(FX_PCB), FX_TCB0);
}

// ---- escapes outside a handler -------------------------------------------------------------

struct Halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void throw_on_halt(const char* reason) { throw Halted(reason ? reason : ""); }

TEST_F(Delivery, EscapesOutsideAHandlerNeverJumpToAStaleLandingPoint) {
  namespace fs = std::filesystem;
  const fs::path old_cwd = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("kelvane_delivery_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  plat_diag_dir_set(dir.c_str(), nullptr, 0);  // reports and notes land in the test's folder
  psx_crash_trace_reset_for_tests();
  psx_fatal_halt_set_hook(throw_on_halt);

  // A delivery has come and gone: its landing point is stale now.
  enable(VBL, 1);
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  g_hs.ack = VBL;
  psx_check_interrupts_at(&cpu, FX_CODE_L1);
  ASSERT_EQ(g_hs.runs, 1);

  psx_restore_state_escape();  // harmless
  EXPECT_THROW(psx_exception_longjmp(), Halted);
  std::ifstream f(dir / "psx_crash.txt");
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "exception escape requested with no exception handler running\n");

  psx_fatal_halt_set_hook(nullptr);
  psx_crash_trace_reset_for_tests();
  fs::current_path(old_cwd);
  plat_paths_reset_for_tests();
  fs::remove_all(dir);
}

TEST_F(Delivery, EveryEscapePathRunsRepeatedlyWithoutLeakingHostFrames) {
  for (int i = 0; i < 200; i++) {
    const int path = i % 6;
    SetUp();
    enable(VBL, 1);
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    g_hs.ack = VBL;
    g_hs.deep_rfe = path == 1;
    g_hs.restore_escape = path == 2;
    g_hs.longjmp_out = path == 3;
    g_hs.fiber_escape = path == 5;
    if (path == 4) {
      two_threads();
      g_psx_defer_switch = i & 1;
      g_hs.switch_to = FX_TCB1;
      ASSERT_EQ(psx_scheduler_run(&cpu), 0);
      ASSERT_EQ(g_fx_thread1_runs, 1);
    } else {
      run_code(&cpu);
      ASSERT_EQ(cpu.gpr[V1], 10u);
    }
    ASSERT_EQ(g_psx_dispatch_depth, 0);
    ASSERT_EQ(psx_get_in_exception(), 0);
    plat_fiber_destroy(g_hs.other);
  }
}

}  // namespace

// ---- netplay and snapshot safety ---------------------------------------------------------

static int g_test_netplay = 0;
static int g_test_presents = 0;

// A match in progress, and the GPU's deferred presentation, for this binary.
int psx_netplay_active() { return g_test_netplay; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  PsxMatchQueries q = {};
  q.active = psx_netplay_active;
  psx_match_set(&q);
  return true;
}();

void gpu_vblank_flush_present() { g_test_presents++; }
// The GTE asks the GPU whether the frame is shown as native 4:3.
int gpu_ws_present_native_43() { return 0; }

namespace {

TEST_F(Delivery, DuringAMatchAVblankAloneAtTheIdleLoopsIsNotDelivered) {
  struct Case {
    uint32_t pc;
    uint32_t lines;
    int runs;
  } cases[] = {
      {0x8006CD54u, VBL, 0},
      {0x800768C8u, VBL, 0},
      {0x800768C8u, VBL | (1u << PSX_IRQ_CDROM), 1},  // not VBLANK alone
      {FX_CODE_L1, VBL, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    g_test_netplay = 1;
    g_test_presents = 0;
    enable(c.lines, 1);
    memory_regs()->i_stat = c.lines;
    psx_irq_refresh_cause_ip2();
    g_hs.ack = c.lines;
    psx_check_interrupts_at(&cpu, c.pc);
    g_test_netplay = 0;
    EXPECT_EQ(g_hs.runs, c.runs) << std::hex << c.pc;
    // The deferred presentation runs on the way in, and again on the way out
    // of a check that could deliver.
    EXPECT_EQ(g_test_presents, 2);
  }
}

TEST_F(Delivery, SnapshotSafetyFollowsTheInterpreterResumeSite) {
  struct Case {
    int site;
    uint32_t safe_pc, pc;
    int host_depth, in_exc;
    int safe;
  } cases[] = {
      {0, 0, 0, 0, 0, 1},                       // no interpreter delivery in progress
      {0, 0, 0, 1, 0, 0},                       // inside a host call that forbids snapshots
      {3, FX_CODE_L1, FX_CODE_L1, 0, 0, 1},
      {6, FX_CODE_L1, FX_CODE_L1 | 0xA0000000u, 0, 0, 1},  // same physical PC
      {5, FX_CODE_L1, FX_CODE_L1, 0, 0, 0},     // after a call from interpreted code returned
      {7, FX_CODE_L1, FX_CODE_L1, 0, 0, 0},     // inside a precise slice
      {3, FX_CODE_L1, FX_CODE_L2, 0, 0, 0},     // not the latched PC
      {3, FX_CODE_L1 + 2, FX_CODE_L1 + 2, 0, 0, 0},  // misaligned
      {3, FX_CODE_L1, FX_CODE_L1, 0, 1, 0},     // a handler runs
  };
  for (const Case& c : cases) {
    g_cosim_dirty_pump_site = c.site;
    g_dirty_safe_resume_pc = c.safe_pc;
    psx_snapshot_host_call_restore(c.host_depth);
    g_psx_irq.in_exception = c.in_exc;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.safe) << c.site << " " << std::hex << c.pc;
  }
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;
  psx_snapshot_host_call_reset();
  g_psx_irq.in_exception = 0;
}

}  // namespace
