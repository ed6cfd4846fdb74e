// Idle-loop detection and skip, on wait loops built by hand: each pass runs
// the loop body (register and guest-RAM changes through the real memory
// map), charges the iteration's cycles and makes the interrupt check at the
// loop head, as translated code does at the loop's closing branch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"
#include "tests/scale/scale_fixture.h"

namespace {

constexpr uint32_t kHead = 0x80010040;   // the loop's closing interrupt check
constexpr uint32_t kInner = 0x80010050;  // a check inside the loop body
constexpr uint32_t kCounter = 0x80003000;
constexpr int kT0 = 8;

class IdleSkip : public ScaleMachine {
 protected:
  // One iteration: body, its cycles, the check at the head.
  template <class Body>
  void iterate(uint32_t cycles, Body&& body) {
    body();
    psx_advance_cycles(cycles);
    psx_idle_note_check(&cpu, kHead);
  }
  void countdown_mode(uint32_t site) {
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    psx_idle_skip_set_store_counter_sites(&site, 1);
  }
  uint32_t counter_word() {
    uint32_t v = 0;
    psx_peek_word(kCounter, &v);
    return v;
  }
};

TEST_F(IdleSkip, CountdownRegisterLoopIsSkippedToTheVblank) {
  g_idle_skip_enabled = 1;
  cpu.gpr[kT0] = 1000;
  // The vblank lies 4,000 cycles past the fourth iteration. Devices are only
  // brought up to date at deadlines, so when the skip decides they still
  // stand at cycle 0: the distance they report (4,160) must be taken from
  // where they stand, not from the counter.
  vblank_in(4 * 40 + 4000);
  const uint64_t start = psx_cycle_count;
  psx_idle_note_check(&cpu, kHead);
  for (int i = 0; i < 3; i++) iterate(40, [&] { cpu.gpr[kT0]--; });
  EXPECT_EQ(g_idle_skip_count, 0u);
  EXPECT_EQ(cpu.gpr[kT0], 997u);

  iterate(40, [&] { cpu.gpr[kT0]--; });  // the fourth identical iteration
  EXPECT_EQ(g_idle_skip_count, 1u);
  EXPECT_EQ(g_idle_skip_cycles, 4000u);
  EXPECT_EQ(g_idle_skip_last_quantum, 40u);
  EXPECT_EQ(g_idle_skip_last_pc, kHead);
  EXPECT_EQ(cpu.gpr[kT0], 1000u - 4 - 100);
  EXPECT_EQ(psx_cycle_count, start + 160 + 4000);
  EXPECT_EQ(g_scale_dev.vblank_reached_at, start + 160 + 4000);  // on it, not past it

  // The loop goes on from the skipped state: its next iteration is still
  // identical and is skipped up to the following vblank.
  vblank_in(440);
  iterate(40, [&] { cpu.gpr[kT0]--; });
  EXPECT_EQ(g_idle_skip_count, 2u);
  EXPECT_EQ(cpu.gpr[kT0], 895u - 10);
  EXPECT_EQ(psx_cycle_count, start + 4160 + 440);
}

TEST_F(IdleSkip, RefusalsAndControls) {
  using Fn = void (*)(CPUState&);
  struct Case {
    const char* name;
    Fn setup;
    Fn body;
    uint32_t q[2];    // cycles of even and odd iterations
    uint64_t vblank;  // cycles from the start
    bool skip;        // skipped at the fourth iteration
  };
  auto none = [](CPUState&) {};
  auto count = [](CPUState& c) { c.gpr[kT0]--; };
  const Case cases[] = {
      {"countdown register", none, count, {40, 40}, 4160, true},
      {"no register changes", none, none, {40, 40}, 4160, true},
      {"iteration of 0x8000 cycles", none, count, {0x8000, 0x8000}, 6 * 0x8000, true},
      {"exactly 1,200,000 cycles", none, none, {40, 40}, 160 + 1200000, true},
      {"masked timer is not observable", [](CPUState&) { g_scale_dev.timer_irq_at = 185; }, count, {40, 40}, 4160,
       true},
      {"netplay", [](CPUState&) { g_scale_dev.netplay = 1; }, count, {40, 40}, 4160, false},
      {"self-check", [](CPUState&) { g_scale_dev.selfcheck = 1; }, count, {40, 40}, 4160, false},
      {"idle skip off", [](CPUState&) { g_idle_skip_enabled = 0; }, count, {40, 40}, 4160, false},
      {"overlay loader running", [](CPUState&) { g_idle_note_suppress = 1; }, count, {40, 40}, 4160, false},
      {"shadow replay", [](CPUState&) { g_ls_mode = 2; psx_unusual_refresh(); }, count, {40, 40}, 4160, false},
      {"shadow recording", [](CPUState&) { g_ls_mode = 1; psx_unusual_refresh(); }, count, {40, 40}, 4160, false},
      {"data-shard recording", [](CPUState&) { g_ds_recording = 1; psx_unusual_refresh(); }, count, {40, 40}, 4160, false},
      {"host-call unwind", [](CPUState&) { g_psx_call_bail = 1; }, count, {40, 40}, 4160, false},
      {"precise slicing", [](CPUState&) { g_psx_precise_slice = 1; }, count, {40, 40}, 4160, false},
      {"enabled timer interrupt due within an iteration",
       [](CPUState&) {
         memory_regs()->i_mask = 0x10;
         g_scale_dev.timer_irq_at = 185;
       },
       count, {40, 40}, 4160, false},
      {"vblank due within an iteration", none, count, {40, 40}, 190, false},
      {"longer than 1,200,000 cycles", none, none, {40, 40}, 160 + 1200041, false},
      {"guest store", none, [](CPUState& c) { psx_write_word(0x80002000, c.gpr[kT0]--); }, {40, 40}, 4160, false},
      {"I/O access", none, [](CPUState& c) { c.gpr[kT0] += psx_read_word(0x1F801070) - 1; }, {40, 40}, 4160, false},
      {"two registers change", none, [](CPUState& c) { c.gpr[kT0]--, c.gpr[9]--; }, {40, 40}, 4160, false},
      {"register counts up", none, [](CPUState& c) { c.gpr[kT0]++; }, {40, 40}, 4160, false},
      {"register counts down by 2", none, [](CPUState& c) { c.gpr[kT0] -= 2; }, {40, 40}, 4160, false},
      {"HI changes", none, [](CPUState& c) { c.gpr[kT0]--, c.hi++; }, {40, 40}, 4160, false},
      {"uneven iterations", none, count, {40, 44}, 4160, false},
      {"iteration longer than 0x8000 cycles", none, count, {0x8001, 0x8001}, 6 * 0x8001, false},
      {"check elsewhere in the loop", none, [](CPUState& c) { psx_idle_note_check(&c, kInner), c.gpr[kT0]--; },
       {40, 40}, 4160, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    g_idle_skip_enabled = 1;
    cpu.gpr[kT0] = 1000;
    c.setup(cpu);
    vblank_in(c.vblank);
    psx_idle_note_check(&cpu, kHead);
    for (int i = 0; i < 4; i++) iterate(c.q[i & 1], [&] { c.body(cpu); });
    EXPECT_EQ(g_idle_skip_count, c.skip ? 1u : 0u);
  }
}

TEST_F(IdleSkip, CountdownNeverGoesBelowOne) {
  struct Case {
    uint32_t start, after;  // t0 before the loop, after the fourth iteration's check
  };
  const Case cases[] = {{8, 1}, {6, 1}, {5, 1}, {1000, 896}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    fresh();
    g_idle_skip_enabled = 1;
    cpu.gpr[kT0] = c.start;
    vblank_in(4160);
    psx_idle_note_check(&cpu, kHead);
    for (int i = 0; i < 4; i++) iterate(40, [&] { cpu.gpr[kT0]--; });
    EXPECT_EQ(cpu.gpr[kT0], c.after);
    EXPECT_EQ(psx_cycle_count, 160 + 40ull * (c.start - 4 - c.after));
  }
}

TEST_F(IdleSkip, MemoryCountdownLoops) {
  struct Case {
    const char* name;
    uint32_t site;    // configured loop head
    int ext;          // memory-countdown switch
    int inner_check;  // one check inside each iteration
    int byte_store;   // the counter is stored as a byte
    int extra_store;  // a second store per iteration
    uint32_t start;
    uint32_t word_after;  // counter after the fifth iteration's check
  };
  const Case cases[] = {
      {"at a configured site", kHead, 1, 0, 0, 0, 1000, 895},
      {"with a check inside the loop", kHead, 1, 1, 0, 0, 1000, 896},  // stops short of the vblank
      {"nearly exhausted", kHead, 1, 0, 0, 0, 7, 1},
      {"not a configured site", kInner, 1, 0, 0, 0, 1000, 995},
      {"switch off", kHead, 0, 0, 0, 0, 1000, 995},
      {"byte counter", kHead, 1, 0, 1, 0, 1000, 995},
      {"two stores", kHead, 1, 0, 0, 1, 1000, 995},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    countdown_mode(c.site);
    g_idle_skip_ext = c.ext;
    psx_write_word(kCounter, c.start);
    cpu.gpr[kT0] = c.start;
    vblank_in(5 * 40 + 4000);
    psx_idle_note_check(&cpu, kHead);
    for (int i = 0; i < 5; i++) {
      iterate(40, [&] {
        if (c.inner_check) psx_idle_note_check(&cpu, kInner);
        uint32_t w = psx_read_word(kCounter) - 1;  // lw; addiu; sw
        if (c.byte_store)
          psx_write_byte(kCounter, (uint8_t)w);
        else
          psx_write_word(kCounter, w);
        if (c.extra_store) psx_write_word(0x80003100, w);
        cpu.gpr[kT0] = w;
      });
    }
    EXPECT_EQ(counter_word(), c.word_after);
    EXPECT_EQ(cpu.gpr[kT0], c.word_after);  // the register mirrors the word
  }
}

TEST_F(IdleSkip, StateLoadForgetsTheLoop) {
  g_idle_skip_enabled = 1;
  cpu.gpr[kT0] = 1000;
  vblank_in(100000);
  psx_idle_note_check(&cpu, kHead);
  for (int i = 0; i < 3; i++) iterate(40, [&] { cpu.gpr[kT0]--; });
  psx_cycles_resync_after_restore(&cpu);
  for (int i = 0; i < 4; i++) iterate(40, [&] { cpu.gpr[kT0]--; });
  EXPECT_EQ(g_idle_skip_count, 0u);  // the run starts over after the load
  iterate(40, [&] { cpu.gpr[kT0]--; });
  EXPECT_EQ(g_idle_skip_count, 1u);
}

TEST_F(IdleSkip, ConfiguredSwitchesYieldToTheEnvironment) {
  struct Case {
    const char* env;  // null: unset
    int configured, expect;
  };
  const Case cases[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"yes", 1, 0}};
  for (const Case& c : cases) {
    if (c.env) {
      setenv("PSX_IDLE_SKIP", c.env, 1);
      setenv("PSX_IDLE_SKIP_EXT", c.env, 1);
    } else {
      unsetenv("PSX_IDLE_SKIP");
      unsetenv("PSX_IDLE_SKIP_EXT");
    }
    psx_idle_skip_configure(c.configured, c.configured);
    EXPECT_EQ(psx_idle_skip_is_enabled(), c.expect) << (c.env ? c.env : "unset");
    EXPECT_EQ(g_idle_skip_ext, c.expect);
  }
  unsetenv("PSX_IDLE_SKIP");
  unsetenv("PSX_IDLE_SKIP_EXT");
}

}  // namespace
