// The machine and the translated routines of thread_machine.h, written the
// way translated code is shaped (function count, cycle steps, block-end
// flush and interrupt check, pc hand-back, SYSCALL with its own pc).
#include "platform/plat_paths.h"
#include "tests/syscall/thread_machine.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "diag/crash_trace.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_syscall.h"
#include "runtime/core/traps.h"

namespace {

// Acts as a tiny BIOS written in C++ and builds the machine that runs it. The dispatcher looks a
// routine up by physical address in k_entries and the routine leaves its successor in cpu->pc,
// with 0 meaning finished. A routine raises the deferral count on entry and must lower it on the
// way out, through jump or directly when a system call has moved control. SetUp and TearDown bring
// process-wide state such as the environment, working folder and halt hook into and out of the
// test.
enum : uint32_t { V0 = 2, A0 = 4, A1 = 5, T0 = 8, S0 = 16, S1 = 17, S2 = 18, S4 = 20, SP = 29, RA = 31 };
inline uint32_t bit(uint32_t r) { return 1u << r; }

// Ends a block that jumps to target.
void jump(CPUState* cpu, uint32_t target) {
  // Flushed first, so the interrupt check sees the cycles of the block that just ended. The check
  // gets target because that is where an interrupted guest resumes.
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, target);
  cpu->pc = target;
  psx_cyc_bb_defer_end();
}

void f_change(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, bit(A0));
  cpu->gpr[A0] = 3;
  psx_cyc_step(cpu, 0);
  // psx_syscall takes pc as the address of the SYSCALL instruction itself, so it must be set
  // before the call.
  cpu->pc = TM_CHANGE_SYSCALL;
  if (psx_syscall(cpu)) {  // control moved: the caller continues at pc
    psx_cyc_bb_defer_end();
    return;
  }
  psx_cyc_step(cpu, bit(RA));
  // RA is read after the system call, and before the step for the jump's delay slot, as the
  // hardware would.
  uint32_t target = cpu->gpr[RA];
  psx_cyc_step(cpu, 0);
  jump(cpu, target);
}

void f_ping(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, bit(T0));
  uint32_t n = cpu->read_word(TM_LOG);
  psx_cyc_step(cpu, bit(S0) | bit(S1) | bit(T0));
  // With s0 = 1, s1 = 3 and HI = 0x41 the entry is 0x00410301. s0 and s1 must stay below 256 to
  // keep the fields apart. s1 is logged before it is lowered.
  cpu->write_word(TM_LOG + 4 + 4 * n, cpu->gpr[S0] | cpu->gpr[S1] << 8 | (cpu->hi & 0xFF) << 16);
  cpu->write_word(TM_LOG, n + 1);
  cpu->gpr[T0] = n + 1;
  psx_cyc_step(cpu, bit(S1));
  cpu->gpr[S1] -= 1;
  psx_cyc_step(cpu, bit(A1) | bit(S2));
  cpu->gpr[A1] = cpu->gpr[S2];
  psx_cyc_step(cpu, bit(RA));
  cpu->gpr[RA] = TM_PING_RET;
  jump(cpu, TM_CHANGE);
}

void f_ping_ret(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, bit(S1));
  // f_ping has already lowered s1, so a thread that starts with s1 = 2 logs twice and then leaves
  // through s4.
  jump(cpu, cpu->gpr[S1] ? TM_PING : cpu->gpr[S4]);
}

void f_home(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, bit(A1));
  cpu->gpr[A1] = tm_tcb(0);
  psx_cyc_step(cpu, bit(RA));
  cpu->gpr[RA] = TM_END;
  jump(cpu, TM_CHANGE);
}

void f_end(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, 0);
  jump(cpu, 0);
}

void f_start(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, bit(RA));
  // Set before the switch, so it is part of the context saved for the starting thread: when that
  // thread is resumed, TM_CHANGE returns into the snapshot.
  cpu->gpr[RA] = TM_SNAP;
  psx_cyc_step(cpu, bit(A1));
  cpu->gpr[A1] = tm_tcb(1);
  jump(cpu, TM_CHANGE);
}

void f_snap(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  for (uint32_t r = 1; r < 32; ++r) {
    psx_cyc_step(cpu, bit(r));
    // r5 lands at offset 0x14 and r31 at 0x7C, so HI and LO follow directly at 0x80 and 0x84. Slot
    // 0 is not written.
    cpu->write_word(TM_SNAP_AREA + 4 * r, cpu->gpr[r]);
  }
  cpu->write_word(TM_SNAP_AREA + 0x80, cpu->hi);
  cpu->write_word(TM_SNAP_AREA + 0x84, cpu->lo);
  jump(cpu, 0);
}

// Keys are physical addresses: masking turns 0xBFC01000 into 0x1FC01000.
const PsxDispatchEntry k_entries[] = {
    {TM_CHANGE & 0x1FFFFFFFu, 0, f_change}, {TM_PING & 0x1FFFFFFFu, 0, f_ping},
    {TM_PING_RET & 0x1FFFFFFFu, 0, f_ping_ret}, {TM_HOME & 0x1FFFFFFFu, 0, f_home},
    {TM_END & 0x1FFFFFFFu, 0, f_end},           {TM_START & 0x1FFFFFFFu, 0, f_start},
    {TM_SNAP & 0x1FFFFFFFu, 0, f_snap},
};
const PsxBiosDispatchTable k_table = {k_entries, sizeof k_entries / sizeof k_entries[0], 0, 0, 0};
int tm_dispatch(CPUState* cpu, uint32_t pc) { return psx_dispatch_loop(&k_table, cpu, pc, 0); }
int tm_call(CPUState* cpu, uint32_t pc, uint32_t ret) { return psx_dispatch_loop(&k_table, cpu, pc, ret); }
const PsxBiosImage k_image = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "THREADTEST", 1};
const PsxBiosBackend k_backend = {&k_image, tm_dispatch, tm_call, nullptr, 0, nullptr, 0};

// Throwing leaves the halting routine at once and hands the reason to the test; a null reason
// becomes an empty string.
void throw_on_halt(const char* reason) { throw Halted(reason ? reason : ""); }

}  // namespace

void ThreadMachine::SetUp() {
  // Set in the variable and in the environment, so both agree that an unknown address does not
  // stop the run.
  g_psx_fail_fast_unknown_dispatch = 0;
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  g_psx_icache_active = 0;
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  g_sched_return_tcb = 0;
  g_sched_top_level_resume = 0;
  ASSERT_EQ(psx_bios_activate(&k_backend), 1);
  psx_bios_threads_reset();
  s_main_fiber = nullptr;
  unsetenv("PSX_FIBER_STACK_KB");
  psx_fiber_stack_reset();
  use_scheduler(1);

  // Remembered before the switch to the test's folder, which is named after suite and test so that
  // different tests do not share notes.
  old_cwd = std::filesystem::current_path();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir = std::filesystem::temp_directory_path() /
        (std::string("kelvane_syscall_") + info->test_suite_name() + "_" + info->name());
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
    plat_diag_dir_set(dir.c_str(), nullptr, 0);  // reports and notes land in the test's folder
  psx_crash_trace_reset_for_tests();
  psx_fatal_halt_set_hook(throw_on_halt);
}

void ThreadMachine::TearDown() {
  psx_fatal_halt_set_hook(nullptr);
  psx_crash_trace_reset_for_tests();
  g_in_scheduler_run = 0;
  psx_bios_threads_reset();
  // The process must leave the folder before remove_all deletes it, or its working directory would
  // no longer exist.
  std::filesystem::current_path(old_cwd);
    plat_paths_reset_for_tests();
  std::filesystem::remove_all(dir);
  unsetenv("PSX_HLE_SCHEDULER");
  psx_hle_scheduler_reset();
  // The CPU record is a member of the fixture and is about to be destroyed, so the memory map must
  // not keep a pointer into it.
  memory_set_sr_ptr(nullptr);
}

void ThreadMachine::use_scheduler(int deterministic) {
  setenv("PSX_HLE_SCHEDULER", deterministic ? "1" : "0", 1);
  // The choice is cached on first use, so the new environment value counts only after a reset.
  psx_hle_scheduler_reset();
  ASSERT_EQ(psx_hle_scheduler_enabled(), deterministic);
}

// The mask drops the segment bits and folds the address into 2 MiB: 0x80001000 becomes offset
// 0x1000.
void ThreadMachine::put(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }
uint32_t ThreadMachine::get(uint32_t addr) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
  return v;
}

void ThreadMachine::kernel_threads(uint32_t current) {
  put(0x108, TM_PCB);
  put(0x110, TM_TABLE);
  // The table size is in bytes: 40 TCBs of 192 make 7680 (0x1E00), so the table ends at
  // 0x80003E00, below the log.
  put(0x114, TM_TCB_COUNT * 192);
  put(TM_PCB, current);
  // The first word is the TCB's status, 0x1000 for free and 0x4000 for in use. The current TCB is
  // marked free too.
  for (unsigned n = 0; n < TM_TCB_COUNT; ++n) put(tm_tcb(n), 0x1000);
}

void ThreadMachine::tcb_in_use(uint32_t tcb, uint32_t pc, uint32_t base) {
  put(tcb, 0x4000);
  for (uint32_t r = 1; r < 32; ++r) put(tcb + 8 + 4 * r, base + r);
  // Must follow the loop, which has just put base + 29 into the same slot.
  put(tcb + 8 + 4 * SP, TM_STACK);
  put(tcb + 0x88, pc);
  put(tcb + 0x8C, base + 0x40);
  put(tcb + 0x90, base + 0x41);
  // The mode bits are stored shifted left by two, 0x01 as 0x04, so the pop on restore gives 0x401
  // with interrupts enabled.
  put(tcb + 0x94, 0x40000404u);  // SR 0x40000401 pushed
  put(tcb + 0x98, 0);
}

// Gives an empty string when no note has been written.
std::string ThreadMachine::crash_note() {
  std::ifstream f(dir / "psx_crash.txt");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
