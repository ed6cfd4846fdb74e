#include "tests/interrupts/machine.h"

namespace {

constexpr uint32_t kBase = 0x1F801100;
uint32_t reg(int counter, uint32_t off) { return kBase + 0x10u * counter + off; }

// Programs a counter through the guest's own register writes: the mode write
// clears the count, so the count comes last.
void program(int counter, uint32_t mode, uint16_t target, uint16_t count = 0) {
  psx_write_word(reg(counter, 4), mode);
  psx_write_word(reg(counter, 8), target);
  psx_write_word(reg(counter, 0), count);
}

using Timers = IrqMachine;

TEST_F(Timers, ModeWriteReadBack) {
  struct Case {
    uint32_t written, read;
  } cases[] = {
      {0x58, 0x458},        // target irq, repeat, reset on target
      {0x0, 0x400},         // bit 10 (no request) is set by every mode write
      {0x7, 0x407},         // sync bits read back
      {0x3FF, 0x7FF},
      {0xFFFFFFFF, 0x7FF},  // bits 10 and up are not writable
      {0x1800, 0x400},      // reached flags cannot be written
  };
  for (const Case& c : cases) {
    program(1, 0, 0, 0x1234);
    psx_write_word(reg(1, 4), c.written);
    EXPECT_EQ(psx_read_half(reg(1, 4)), c.read) << std::hex << c.written;
    EXPECT_EQ(psx_read_half(reg(1, 0)), 0u) << "a mode write clears the count";
  }
}

TEST_F(Timers, FiringCountsAndFlags) {
  struct Case {
    const char* what;
    int counter;
    uint32_t mode;
    uint16_t target, count;
    uint32_t cycles;
    uint64_t fired;
    uint16_t end_count;
    uint32_t flags;  // bits 11/12 at the end
  } cases[] = {
      // With reset at target the counter shows its target for one tick: a
      // period is target + 1 ticks.
      {"repeat, reset on target", 0, 0x58, 100, 0, 250, 2, 48, 0x800},
      {"sync mode 3 waits for an hblank", 0, 0x5F, 100, 0, 250, 0, 0, 0},
      {"one-shot fires once", 0, 0x18, 100, 0, 250, 1, 48, 0x800},
      {"wrap irq without reset", 1, 0x60, 0x100, 0, 0x10200, 1, 0x200, 0x1800},
      {"target and wrap, no reset", 2, 0x70, 0x100, 0, 0x10200, 3, 0x200, 0x1800},
      {"target 0 with reset is a full period", 0, 0x58, 0, 0, 0x20000, 2, 0, 0x1800},
      {"target 0xFFFF with reset also wraps", 0, 0x78, 0xFFFF, 0, 0x20000, 4, 0, 0x1800},
      {"no interrupt bits", 0, 0x08, 10, 0, 100, 0, 1, 0x800},
      {"dot clock, 5 cycles a tick", 0, 0x158, 4, 0, 40, 1, 3, 0x800},
      {"scan lines", 1, 0x158, 2, 0, 2146 * 5, 2, 2, 0x800},
      {"CPU/8", 2, 0x258, 3, 0, 8 * 7, 2, 3, 0x800},
      {"CPU/8 source 3", 2, 0x358, 3, 0, 8 * 7, 2, 3, 0x800},
      {"counter 2 source 1 is the CPU clock", 2, 0x158, 3, 0, 7, 2, 3, 0x800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timers_init();
    i_stat() = 0;
    program(c.counter, c.mode, c.target, c.count);
    uint64_t before = g_timer_irq_fired[c.counter];
    timers_advance(c.cycles);
    EXPECT_EQ(g_timer_irq_fired[c.counter] - before, c.fired);
    EXPECT_EQ(psx_read_word(reg(c.counter, 0)), c.end_count);
    uint32_t mode = psx_read_word(reg(c.counter, 4));
    EXPECT_EQ(mode & 0x1800u, c.flags);
    EXPECT_EQ((i_stat() >> (4 + c.counter)) & 1u, c.fired ? 1u : 0u);
    EXPECT_EQ(psx_read_word(reg(c.counter, 4)) & 0x1800u, 0u) << "a mode read clears the reached flags";
  }
}

TEST_F(Timers, OneShotStopsBeingAnEvent) {
  program(0, 0x18, 100);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 100u);
  uint64_t fired = g_timer_irq_fired[0];
  timers_advance(100);
  EXPECT_EQ(g_timer_irq_fired[0] - fired, 1u);
  EXPECT_EQ(timers_read(reg(0, 4)) & 0x30u, 0x10u) << "a one-shot keeps its interrupt bits after it fired";
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
  i_stat() = 0;
  timers_advance(100);
  EXPECT_EQ(i_stat(), 0u);
}

TEST_F(Timers, DividedSourcesKeepTheirFraction) {
  program(2, 0x200, 0);
  timers_advance(7);
  EXPECT_EQ(timers_read(reg(2, 0)), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_read(reg(2, 0)), 1u);
  for (int i = 0; i < 13; i++) timers_advance(3);  // 39 cycles in small steps
  EXPECT_EQ(timers_read(reg(2, 0)), 5u);
  program(0, 0x100, 0);
  timers_advance(4);
  EXPECT_EQ(timers_read(reg(0, 0)), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_read(reg(0, 0)), 1u);
}

TEST_F(Timers, ToggleRaisesEverySecondEvent) {
  program(1, 0xD8, 10);  // toggle, repeat, target irq, reset
  uint64_t fired = g_timer_irq_fired[1];
  struct Step {
    bool raised;
    uint32_t bit10;
  } steps[] = {{true, 0}, {false, 0x400}, {true, 0}, {false, 0x400}};
  for (const Step& s : steps) {
    i_stat() = 0;
    timers_advance(&s == steps ? 10 : 11);  // then a period of target + 1
    EXPECT_EQ(i_stat() & 0x20u, s.raised ? 0x20u : 0u);
    EXPECT_EQ(timers_read(reg(1, 4)) & 0x400u, s.bit10);
  }
  EXPECT_EQ(g_timer_irq_fired[1] - fired, 4u) << "every event counts, raised or not";
}

TEST_F(Timers, PulseLeavesRequestBitHigh) {
  program(0, 0x58, 5);
  timers_advance(5);
  EXPECT_EQ(i_stat() & 0x10u, 0x10u);
  EXPECT_EQ(timers_read(reg(0, 4)) & 0x400u, 0x400u);
}

TEST_F(Timers, DistanceToNextInterrupt) {
  struct Case {
    const char* what;
    int counter;
    uint32_t mode;
    uint16_t target, count;
    uint32_t frac, mask, cycles;
  } cases[] = {
      {"target ahead", 0, 0x10, 100, 0, 0, 0xFFFFFFFF, 100},
      {"line masked off", 0, 0x10, 100, 0, 0, 0x60, 0xFFFFFFFF},
      {"only its own line", 2, 0x10, 100, 40, 0, 0x40, 60},
      {"wrap nearer than target", 0, 0x30, 0xFFF0, 0xFFF8, 0, 0xFFFFFFFF, 8},
      {"target nearer than wrap", 0, 0x30, 0x10, 0x8, 0, 0xFFFFFFFF, 8},
      {"wrap only", 1, 0x20, 0x10, 0xFF00, 0, 0xFFFFFFFF, 0x100},
      {"target equal to count is a full period", 0, 0x10, 7, 7, 0, 0xFFFFFFFF, 0x10000},
      {"no interrupt bits", 0, 0x48, 7, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {"scan lines less the fraction", 1, 0x110, 10, 7, 1000, 0xFFFFFFFF, 3 * 2146 - 1000},
      {"CPU/8 less the fraction", 2, 0x210, 4, 0, 3, 0xFFFFFFFF, 29},
      {"dot clock, fraction covers it", 0, 0x110, 2, 0, 12, 0xFFFFFFFF, 0},
      {"dot clock", 0, 0x110, 2, 0, 1, 0xFFFFFFFF, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timers_init();
    uint16_t count[3] = {}, target[3] = {};
    uint32_t mode[3] = {}, toggle[3] = {}, frac[3] = {};
    count[c.counter] = c.count;
    target[c.counter] = c.target;
    mode[c.counter] = c.mode | 0x400;
    frac[c.counter] = c.frac;
    timers_set_snapshot(count, mode, target, toggle, frac);
    EXPECT_EQ(timers_cycles_to_irq(c.mask), c.cycles);
  }
}

TEST_F(Timers, DistanceIsWhereTheFiringHappens) {
  program(0, 0x58, 300);
  program(1, 0x158, 3);
  program(2, 0x258, 50);
  for (int round = 0; round < 6; round++) {
    uint32_t d = timers_cycles_to_irq(0xFFFFFFFF);
    ASSERT_GT(d, 0u);
    i_stat() = 0;
    timers_advance(d - 1);
    EXPECT_EQ(i_stat(), 0u) << "nothing fires before the distance";
    timers_advance(1);
    EXPECT_NE(i_stat() & 0x70u, 0u) << "something fires on it";
  }
}

// A narrow store writes the whole register with the store's half of the
// bus; a byte load reads a lane of it.
TEST_F(Timers, NarrowAccessesTakeTheRegistersHalf) {
  program(0, 0, 0x3456);
  psx_write_byte(reg(0, 9), 0x12);
  EXPECT_EQ(timers_read(reg(0, 8)), 0x1200u);
  psx_write_half(reg(0, 8), 0xBEEF);
  EXPECT_EQ(psx_read_half(reg(0, 8)), 0xBEEFu);
  EXPECT_EQ(psx_read_byte(reg(0, 8)), 0xEFu);
  EXPECT_EQ(psx_read_byte(reg(0, 9)), 0xBEu);
}

}  // namespace

namespace {

// Reads between device services: below the service deadline a counter read
// is worked out from the cycles since the last service, without servicing;
// it must equal what the counter shows once serviced up to the same cycle,
// flags and all. A reached flag that came up on the way sends the mode read
// through the service instead.
TEST_F(Timers, ReadsBetweenServicesSeeWhatAServiceWould) {
  struct Case {
    const char* what;
    int counter;
    uint32_t mode;
    uint16_t target, count;
    uint32_t cycles;  // after the service, below the next deadline
    bool lazy_mode;   // the mode read too goes without a service
  } cases[] = {
      {"system clock", 0, 0x000, 0, 100, 1234, true},
      {"past its target, reset there", 0, 0x008, 500, 0, 1200, false},
      {"past its target, counting on", 1, 0x000, 700, 600, 300, false},
      {"wrapping at 0xFFFF", 2, 0x000, 0, 0xFF00, 0x200, false},
      {"system clock / 8 with a fraction", 2, 0x200, 0, 10, 8003, true},
      {"dot clock / 5", 0, 0x100, 0, 3, 4999, true},
      {"scan lines", 1, 0x100, 0, 1, 9000, true},
      {"just short of the target", 1, 0x008, 2000, 0, 1999, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t seen[2], serviced[2];
    for (int lazy = 1; lazy >= 0; --lazy) {
      psx_cycles_reset_for_boot();
      timers_init();
      program(c.counter, c.mode, c.target, c.count);
      psx_devices_service_to_now();
      ASSERT_LT(psx_cycle_count + c.cycles, psx_next_service_cycle) << "the case must stay below the deadline";
      const uint64_t synced = psx_devices_synced_cycle();
      psx_cycle_count += c.cycles;
      if (!lazy) psx_devices_service_to_now();
      uint32_t* out = lazy ? seen : serviced;
      out[0] = psx_read_word(reg(c.counter, 0));
      const uint64_t after_count = psx_devices_synced_cycle();
      out[1] = psx_read_word(reg(c.counter, 4));
      if (lazy) {
        EXPECT_EQ(after_count, synced) << "the count read serviced the devices";
        EXPECT_EQ(psx_devices_synced_cycle(), c.lazy_mode ? synced : psx_cycle_count)
            << (c.lazy_mode ? "the mode read serviced the devices" : "a flag came up unseen");
      }
      // The read cleared the flags in both; what follows is the same too.
      psx_cycle_count += 50;
      psx_devices_service_to_now();
      out[1] ^= psx_read_word(reg(c.counter, 4)) << 16;
    }
    EXPECT_EQ(seen[0], serviced[0]) << "count";
    EXPECT_EQ(seen[1], serviced[1]) << "mode, before and after";
  }
}

// Reads that need the devices brought up to now still get them: a read at
// or past the deadline services first, and the lazy read of I_STAT shows
// nothing that a service would have raised by then.
TEST_F(Timers, ReadsAtTheDeadlineServiceFirst) {
  program(0, 0x058, 300);  // interrupt at target, repeat, reset there
  psx_devices_service_to_now();
  ASSERT_EQ(psx_next_service_cycle, 300u);
  psx_cycle_count = 299;
  EXPECT_EQ(psx_read_word(0x1F801070) & 0x10u, 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 0u);
  psx_cycle_count = 300;
  EXPECT_EQ(psx_read_word(0x1F801070) & 0x10u, 0x10u);
  EXPECT_EQ(psx_devices_synced_cycle(), 300u);
}

}  // namespace
