// The scheduler: first entry, the escapes to its landing point from nested
// host calls (resume at a PC, thread switch, return to the lobby), the state
// the discarded frames kept, return TCBs, and the crash notes.
//
// Every escape here jumps over several host frames (loops and fixture
// functions). Those frames own nothing, which this binary's AddressSanitizer
// and leak checker build confirms by running each path many times.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/plat_paths.h"
#include "diag/crash_trace.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_scheduler.h"
#include "tests/dispatch/fixture_fns.h"
#include "runtime/core/psx_match.h"

// Netplay's null-PC recovery: answers with the queued PCs, then declines.
static std::vector<uint32_t> g_recover;
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t* pc_out) {
  if (g_recover.empty()) return 0;
  *pc_out = g_recover.front();
  g_recover.erase(g_recover.begin());
  return 1;
}
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  PsxMatchQueries q = {};
  q.recover_null_pc = psx_netplay_rb_recover_null_pc;
  psx_match_set(&q);
  return true;
}();


namespace {

enum : uint32_t { SP = 29, RA = 31, V0 = 2, A0 = 4 };
constexpr uint32_t PCB = 0x80001000u, TCB_TABLE = 0x80002000u, TCB0 = TCB_TABLE, TCB1 = TCB_TABLE + 192;

void put(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }
uint32_t get(uint32_t addr) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
  return v;
}

// What the innermost fixture does once it is two host calls deep.
enum Action { RESUME_AT_LEAF, SWITCH_THREAD, RETURN_TO_LOBBY, RESUME_AT_NOTHING };
Action g_action;
uint32_t g_acc;

void sched_inner(CPUState* cpu) {
  // Per-call state a half-finished guest run leaves behind.
  g_acc = 5;
  g_psx_cyc_local_acc = &g_acc;
  g_psx_cyc_bb_defer += 3;
  g_psx_cyc_batch = 9;
  psx_in_device_service = 1;
  g_call_unit_depth = 2;
  switch (g_action) {
    case RESUME_AT_LEAF: psx_scheduler_resume_at(FX_LEAF);
    case SWITCH_THREAD:
      psx_sched_set_current_tcb(cpu, TCB1);
      psx_scheduler_escape(SCHED_ESC_SWITCH_THREAD, TCB1, 0);
      break;
    case RETURN_TO_LOBBY: psx_request_return_to_lobby(); break;
    case RESUME_AT_NOTHING:
      cpu->pc = FX_LEAF;  // kind 2 with PC 0 continues as kind 0: here, cpu->pc
      psx_scheduler_escape(SCHED_ESC_RESUME_AT, 0, 0);
      break;
  }
  ADD_FAILURE() << "an escape returned";
}

void sched_outer(CPUState* cpu) {
  cpu->gpr[RA] = 0xBFC00380u;
  psx_dispatch_call(cpu, 0xBFC00310u, 0xBFC00380u);
  ADD_FAILURE() << "the nested call returned";
}

const PsxDispatchEntry k_entries[] = {
    {0x1FC00300u, 0, sched_outer},
    {0x1FC00310u, 0, sched_inner},
};
const PsxBiosDispatchTable k_table = {k_entries, 2, 0, 0, 0};
using SchedEntries = TableBackend<&k_table>;
const PsxBiosImage k_image = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "SCHEDTEST", 1};
const PsxBiosBackend k_backend = {&k_image, SchedEntries::dispatch, SchedEntries::call, nullptr, 0, nullptr, 0};

class Scheduler : public FixtureMachine {
 protected:
  void SetUp() override {
    FixtureMachine::SetUp();
    ASSERT_EQ(psx_bios_activate(&k_backend), 1);
    g_sched_return_tcb = 0;
    g_sched_top_level_resume = 0;
    g_sched_restore_edge_check = 0;
    g_recover.clear();
    psx_clear_return_to_lobby();
  }
  // Kernel words: a process control block and a table of two TCBs.
  void kernel_threads(uint32_t current) {
    put(0x108, PCB);
    put(0x110, TCB_TABLE);
    put(0x114, 2 * 192);
    put(PCB, current);
  }
  void tcb(uint32_t t, uint32_t resume, uint32_t a0, uint32_t ra) {
    put(t + 0x88, resume);
    put(t + 8 + 4 * A0, a0);
    put(t + 8 + 4 * RA, ra);
    put(t + 8 + 4 * SP, FX_STACK);
  }
};

TEST_F(Scheduler, FirstEntryDispatchesPcAndAFinishedGuestReturnsZero) {
  cpu.pc = FX_CALLER;
  cpu.gpr[RA] = 0;
  EXPECT_EQ(psx_scheduler_run(&cpu), 0);
  EXPECT_EQ(cpu.gpr[V0], 7u);
  EXPECT_EQ(g_in_scheduler_run, 0);
  EXPECT_EQ(g_sched_escape.kind, (uint32_t)SCHED_ESC_FINISHED);
}

TEST_F(Scheduler, EscapesFromNestedHostCallsDiscardTheFramesAndTheirState) {
  struct Case {
    const char* name;
    Action action;
    int result;
    uint32_t v0;  // what the continuation computed
  };
  const Case cases[] = {
      {"resume at a pc", RESUME_AT_LEAF, 0, 42},   // leaf(41)
      {"thread switch", SWITCH_THREAD, 0, 100},    // TCB1 continues at the leaf with a0 = 99
      {"return to the lobby", RETURN_TO_LOBBY, 4, 0},
      {"resume at pc 0", RESUME_AT_NOTHING, 0, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 200; ++round) {
      SetUp();
      kernel_threads(0);
      tcb(TCB1, FX_LEAF, 99, 0);
      g_action = c.action;
      cpu.pc = 0xBFC00300u;
      cpu.gpr[A0] = 41;
      cpu.gpr[RA] = 0;
      cpu.gpr[V0] = 0;
      ASSERT_EQ(psx_scheduler_run(&cpu), c.result);
      ASSERT_EQ(cpu.gpr[V0], c.v0);
      ASSERT_EQ(g_psx_dispatch_depth, 0);
      ASSERT_EQ(g_psx_call_bail, 0);
      ASSERT_EQ(g_psx_cyc_bb_defer, 0);
      ASSERT_EQ(g_psx_cyc_batch, 0u);  // the discarded frames' cycles are dropped
      ASSERT_EQ(g_psx_cyc_local_acc, nullptr);
      ASSERT_EQ(g_acc, 0u);
      ASSERT_EQ(psx_in_device_service, 0);
      ASSERT_EQ(g_call_unit_depth, 0);
      ASSERT_EQ(g_in_scheduler_run, 0);
    }
  }
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);  // SetUp cleared the last one
}

TEST_F(Scheduler, ResumeMarksATopLevelResume) {
  g_action = RESUME_AT_LEAF;
  cpu.pc = 0xBFC00300u;
  cpu.gpr[A0] = 1;
  cpu.gpr[RA] = 0;
  EXPECT_EQ(psx_scheduler_run(&cpu), 0);
  EXPECT_EQ(g_sched_restore_edge_check, 0);  // the entry check ran
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
  psx_scheduler_top_level_resume_clear();
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(Scheduler, ReturnToLobbyOutsideTheSchedulerOnlySetsTheFlag) {
  psx_request_return_to_lobby();
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
  psx_clear_return_to_lobby();
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);
  g_action = RETURN_TO_LOBBY;
  cpu.pc = 0xBFC00300u;
  EXPECT_EQ(psx_scheduler_run(&cpu), 4);
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);  // survives for the start-up to see
}

TEST_F(Scheduler, AReturnTcbNamingAnotherThreadContinuesThatThread) {
  kernel_threads(0);
  tcb(TCB0, FX_CALLER, 0, 0);
  g_sched_return_tcb = TCB0;
  cpu.pc = FX_LEAF;  // no current thread yet: cpu->pc runs first
  cpu.gpr[A0] = 1;
  cpu.gpr[RA] = 0;
  EXPECT_EQ(psx_scheduler_run(&cpu), 0);
  EXPECT_EQ(cpu.gpr[V0], 7u);  // TCB0's code (the caller) ran after the leaf returned
  EXPECT_EQ(psx_sched_current_tcb(&cpu), TCB0);
  EXPECT_EQ(g_sched_return_tcb, 0u);
}

TEST_F(Scheduler, NetplayRecoveryResumesAFinishedGuest) {
  g_recover = {FX_CALLER};
  cpu.pc = FX_LEAF;
  cpu.gpr[A0] = 1;
  cpu.gpr[RA] = 0;
  EXPECT_EQ(psx_scheduler_run(&cpu), 0);
  EXPECT_EQ(cpu.gpr[V0], 7u);  // the recovered PC ran after the leaf finished
  EXPECT_TRUE(g_recover.empty());
  // A recovery that answers yes with PC 0 ends the run.
  g_recover = {0};
  cpu.pc = FX_LEAF;
  EXPECT_EQ(psx_scheduler_run(&cpu), 0);
}

TEST_F(Scheduler, TcbValidityAndTheCurrentThread) {
  struct Case {
    uint32_t table, size, tcb;
    int valid;
  };
  const Case cases[] = {
      {TCB_TABLE, 384, TCB0, 1},       {TCB_TABLE, 384, TCB1, 1},
      {TCB_TABLE, 384, TCB1 + 192, 0},  // past the table
      {TCB_TABLE, 384, TCB0 + 4, 0},    // not on a TCB boundary
      {TCB_TABLE, 384, TCB0 - 192, 0},  // below the table (wraps)
      {0, 384, TCB0, 0},               {TCB_TABLE, 0, TCB0, 0},
  };
  for (const Case& c : cases) {
    put(0x110, c.table);
    put(0x114, c.size);
    EXPECT_EQ(psx_sched_tcb_valid(&cpu, c.tcb), c.valid) << std::hex << c.tcb;
  }
  // With no process control block the current TCB is 0 and cannot be set.
  put(0x108, 0);
  psx_sched_set_current_tcb(&cpu, TCB1);
  EXPECT_EQ(psx_sched_current_tcb(&cpu), 0u);
  EXPECT_EQ(get(0), 0u);
  kernel_threads(TCB0);
  psx_sched_set_current_tcb(&cpu, TCB1);
  EXPECT_EQ(get(PCB), TCB1);
  EXPECT_EQ(psx_sched_current_tcb(&cpu), TCB1);
}

// Fatal paths end in psx_fatal_halt; its test hook turns that into an
// exception so the note can be read back in the same process.
struct Halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void throw_on_halt(const char* reason) { throw Halted(reason ? reason : ""); }

class CrashNote : public Scheduler {
 protected:
  std::filesystem::path old_cwd, dir;
  void SetUp() override {
    Scheduler::SetUp();
    old_cwd = std::filesystem::current_path();
    dir = std::filesystem::temp_directory_path() / ("kelvane_dispatch_crash_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    plat_diag_dir_set(dir.c_str(), nullptr, 0);  // reports and notes land in the test's folder
    psx_crash_trace_reset_for_tests();
    psx_fatal_halt_set_hook(throw_on_halt);
  }
  void TearDown() override {
    psx_fatal_halt_set_hook(nullptr);
    psx_crash_trace_reset_for_tests();
    g_in_scheduler_run = 0;
    std::filesystem::current_path(old_cwd);
    plat_paths_reset_for_tests();
    std::filesystem::remove_all(dir);
    Scheduler::TearDown();
  }
  std::string note() {
    std::ifstream f(dir / "psx_crash.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST_F(CrashNote, ResumeAtANonDispatchablePcWritesTheNoteAndHalts) {
  for (uint32_t pc : {0u, 0x80000048u}) {
    psx_crash_trace_reset_for_tests();
    std::ofstream(dir / "psx_crash.txt") << "an older note that must go\n";
    EXPECT_THROW(psx_scheduler_resume_at(pc), Halted);
    char want[96];
    std::snprintf(want, sizeof want, "savestate restore: non-dispatchable resume PC 0x%08X\n", pc);
    EXPECT_EQ(note(), want);
  }
}

TEST_F(CrashNote, AResumeOutsideTheSchedulerHasNowhereToLand) {
  EXPECT_THROW(psx_scheduler_resume_at(FX_LEAF), Halted);
  EXPECT_EQ(note(), "savestate restore: resume requested outside the scheduler\n");
}

TEST_F(CrashNote, ACurrentTcbWithoutAResumablePcWritesTheNote) {
  // (A sentinel resume PC is refused earlier, by the TCB restore itself.)
  kernel_threads(TCB1);
  tcb(TCB1, 0, 0, 0);
  cpu.pc = FX_LEAF;
  EXPECT_THROW(psx_scheduler_run(&cpu), Halted);
  EXPECT_EQ(note(), "scheduler: TCB 0x800020C0 has non-dispatchable resume PC 0x00000000\n");
}

}  // namespace
