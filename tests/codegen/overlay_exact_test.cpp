// A routine run through the native function of the module the build makes
// for it leaves the machine exactly as interpreting it does: the CPU record
// with its load scoreboard, RAM and guest time, also when a timer interrupt
// falls inside it and the guest's handler runs in the middle
// (tests/codegen/sum_routine.h).
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_icache.h"
#include "tests/codegen/overlay_fixture.h"
#include "tests/codegen/sum_routine.h"

namespace {

using namespace mips;

constexpr uint32_t SUM = sum_routine::kAt;
constexpr uint32_t DATA = 0x800E0000u;
constexpr uint32_t DONE = 0x800D0000u;  // BREAK
constexpr uint32_t WORDS = 64;

// A timer whose interrupt falls at a chosen guest cycle (0: never).
uint64_t g_fire_at;
int g_fired;
uint32_t none() { return 0xFFFFFFFFu; }
uint32_t none_m(uint32_t) { return 0xFFFFFFFFu; }
uint32_t timer_in(uint32_t mask) {
  if (!(mask & (1u << PSX_IRQ_TIMER0)) || !g_fire_at || g_fired) return 0xFFFFFFFFu;
  return g_fire_at > psx_cycle_count ? (uint32_t)(g_fire_at - psx_cycle_count) : 0;
}
void timer_advance(uint32_t) {
  if (g_fire_at && !g_fired && psx_cycle_count >= g_fire_at) {
    g_fired = 1;
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
  }
}
void nothing(uint32_t) {}
void nothing0() {}
const PsxDeviceClock k_clock = {none, timer_in, none_m, none, none_m, none_m, none, nothing, nothing, nothing,
                                timer_advance, nothing, nothing0, nothing0};

struct After {
  CPUState cpu;
  uint64_t cycles;
  std::vector<uint8_t> ram;
  int handler_runs;
};

class OverlayExact : public OverlayMachine, public ::testing::WithParamInterface<uint64_t> {
 protected:
  void SetUp() override {
    OverlayMachine::SetUp();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    psx_devices_set_clock(&k_clock);
  }
  void TearDown() override {
    psx_devices_set_clock(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    OverlayMachine::TearDown();
  }

  // The same fresh machine for either run: the routine, its data, a RAM
  // interrupt handler at the vector that counts and acknowledges timer 0,
  // interrupts enabled.
  void prepare() {
    // The words the routine is, as our encoders write them.
    put(SUM, {addiu(2, 0, 0), beq(5, 0, 6), nop, lw(8, 0, 4), addiu(4, 4, 4), addiu(5, 5, -1), beq(0, 0, -6),
              addu(2, 2, 8), jr(31), nop});
    ASSERT_EQ(0, std::memcmp(memory_get_ram_ptr() + (SUM & 0x1FFFFFu), sum_routine::words(), sum_routine::kBytes));
    for (uint32_t i = 0; i < WORDS; i++) psx_host_write_word(DATA + 4 * i, 0x1000u * i + 7u);
    put(DONE, {brk()});
    install_irq_handler();
    psx_write_word(0x1F801074u, 1u << PSX_IRQ_TIMER0);  // I_MASK
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    cpu.gpr[4] = DATA;
    cpu.gpr[5] = WORDS;
    cpu.gpr[31] = DONE;
    cpu.pc = SUM;
    g_fire_at = GetParam();
    g_fired = 0;
    psx_devices_recompute_deadline();
  }

  // A caller of ours that calls the routine twice over the same words, so
  // that the second call starts with the scoreboard the first one left.
  static constexpr uint32_t CALLER = 0x800C0000u;
  bool twice = false;
  void prepare_caller() {
    const uint32_t jal_sum = (0x03u << 26) | ((SUM >> 2) & 0x3FFFFFFu);
    put(CALLER, {lui(4, DATA >> 16), addiu(5, 0, WORDS), jal_sum, nop, lui(4, DATA >> 16), addiu(5, 0, WORDS), jal_sum,
                 nop, brk()});
    cpu.pc = CALLER;
  }

  After run(bool native) {
    TearDown();
    SetUp();
    prepare();
    if (twice) prepare_caller();
    if (native) {
      const sum_routine::Native n = sum_routine::module();
      const OverlayFunctionRecord r = record(SUM, sum_routine::kBytes);
      overlay_loader_register_module(&r, &n.fn, 1, n.flush, OVERLAY_TIER_GCC);
    }
    psx_interp_run_until(&cpu, 1000000);
    After a{cpu, psx_get_cycle_count(), {}, 0};
    a.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
    std::memcpy(&a.handler_runs, memory_get_ram_ptr() + (COUNT & 0x1FFFFFu), 4);
    return a;
  }
};

TEST_P(OverlayExact, TheNativeRunLeavesWhatInterpretingLeaves) {
  ASSERT_NE(sum_routine::module().fn, nullptr) << "the ovl module in " << KELVANE_OVL_MODULES;
  const After slow = run(false);
  OverlayLoaderCounters before;
  overlay_loader_counters(&before);
  const After fast = run(true);
  OverlayLoaderCounters after;
  overlay_loader_counters(&after);
  EXPECT_EQ(after.disp_native, 1u) << "the routine ran natively";

  uint32_t sum = 0;
  for (uint32_t i = 0; i < WORDS; i++) sum += 0x1000u * i + 7u;
  EXPECT_EQ(slow.cpu.gpr[2], sum);
  EXPECT_EQ(slow.handler_runs, GetParam() ? 1 : 0) << "the interrupt fell inside the routine";
  EXPECT_EQ(fast.handler_runs, slow.handler_runs);
  // The whole record up to the owner pointer: registers, PC, HI/LO, COP0,
  // GTE, the memory callbacks, the ready cycles and the load scoreboard.
  EXPECT_EQ(0, std::memcmp(&fast.cpu, &slow.cpu, offsetof(CPUState, owner)));
  for (int i = 0; i < 32; i++) EXPECT_EQ(fast.cpu.gpr[i], slow.cpu.gpr[i]) << "r" << i;
  for (int i = 0; i < 32; i++) EXPECT_EQ(fast.cpu.cop0[i], slow.cpu.cop0[i]) << "cop0 " << i;
  EXPECT_EQ(0, std::memcmp(fast.cpu.load_countdown, slow.cpu.load_countdown, sizeof slow.cpu.load_countdown));
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_TRUE(fast.ram == slow.ram) << "RAM differs";
}

// The module on a host with its inline checks and on one without them (the
// table's slot 7 null, as before it existed), against interpreting, the
// routine called twice: the interrupt handler's code shares the loop's
// cache lines, so when the timer falls inside the loop, the handler evicts
// them and the loop's next fetches miss; the passes run back to back stop
// before the interrupt and start again after the refills, and the second
// call starts with the scoreboard the first one left.
// Everything must agree: the CPU record, guest time, RAM, the cache tags
// and how often they changed, and the two native runs' interrupt-check
// counts.
TEST_P(OverlayExact, AMissAndAnInterruptInsideTheLoopLeaveWhatInterpretingLeaves) {
  twice = true;
  const sum_routine::Native n = sum_routine::module();
  ASSERT_NE(n.fn, nullptr) << "the ovl module in " << KELVANE_OVL_MODULES;
  auto init = reinterpret_cast<void (*)(const KelvaneOverlayHostCallbacks*)>(plat_module_symbol(n.module, "overlay_init"));
  ASSERT_NE(init, nullptr);
  struct Seen {
    After a;
    std::vector<uint32_t> tags;
    uint32_t tag_changes;
    uint64_t checks_none;
  };
  auto seen = [&](bool native, bool inline_checks) {
    KelvaneOverlayHostCallbacks older = *overlay_loader_callbacks();
    older.inline_checks = nullptr;
    if (native && !inline_checks) init(&older);
    const uint32_t gen0 = g_psx_icache_gen;
    Seen s{run(native), {}, 0, 0};
    // The run's own counts (its fresh loader started them at 0).
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &s.checks_none, nullptr, nullptr, nullptr);
    s.tags.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
    s.tag_changes = g_psx_icache_gen - gen0;
    if (native && !inline_checks) init(overlay_loader_callbacks());
    return s;
  };
  const Seen slow = seen(false, false), fast = seen(true, true), older = seen(true, false);
  EXPECT_EQ(slow.a.handler_runs, GetParam() ? 1 : 0);
  EXPECT_EQ(slow.a.cpu.pc, CALLER + 32) << "both calls returned";
  for (const Seen* s : {&fast, &older}) {
    const char* which = s == &fast ? "inline checks" : "an older host";
    EXPECT_EQ(s->a.handler_runs, slow.a.handler_runs) << which;
    EXPECT_EQ(0, std::memcmp(&s->a.cpu, &slow.a.cpu, offsetof(CPUState, owner))) << which;
    EXPECT_EQ(s->a.cycles, slow.a.cycles) << which;
    EXPECT_TRUE(s->a.ram == slow.a.ram) << which << ": RAM differs";
    EXPECT_TRUE(s->tags == slow.tags) << which << ": cache tags differ";
    EXPECT_EQ(s->tag_changes, slow.tag_changes) << which;
  }
  // What makes the loop's fetches miss after the handler.
  EXPECT_EQ((HANDLER >> 4) & 0xFFu, (SUM >> 4) & 0xFFu) << "the handler shares the loop's cache lines";
  EXPECT_EQ(fast.checks_none, older.checks_none) << "checks counted as the host counts them";
  EXPECT_GE(fast.checks_none, 4u * WORDS);
}

// No interrupt, one early in the loop, one in the middle, one near the end.
INSTANTIATE_TEST_SUITE_P(Timer, OverlayExact, ::testing::Values(0u, 40u, 400u, 700u));

}  // namespace
