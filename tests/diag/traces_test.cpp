// Parity and device traces.
#include <gtest/gtest.h>

#include <cstdlib>

#include "diag/debug_server/debug_server.h"
#include "diag/device_trace.h"
#include "diag/fntrace.h"
#include "diag/parity_trace.h"
#include "tests/diag/fake_core.h"

namespace {

constexpr uint32_t kTcb = 0x8000E35C;

// Fixture whose trace is filtered to one thread, has a trigger address and watches two words. Both
// SetUp and TearDown disarm as well as reset, because a reset alone leaves the trace armed.
struct ParityTrace : ::testing::Test {
  CPUState cpu;
  void SetUp() override {
    fake_core_reset();
    cpu = fake_cpu();
    parity_trace_arm(0);
    parity_trace_reset();
    static const uint32_t watch[] = {0x801FEB78, 0x8006D9AC};
    // In order: the thread to record, the dispatch target that triggers the freeze, the offsets of
    // epc and state inside the thread block, then the watched words and their count.
    parity_trace_config(kTcb, 0x800CD3F8, 0x88, 0, watch, 2);
    parity_trace_arm(1);
    set_current_thread(kTcb);
  }
  void TearDown() override {
    parity_trace_arm(0);
    parity_trace_reset();
  }
  // The current thread is found through two pointers: the word at 0x108 points to 0x80000200, and
  // the word there, written here through its physical address 0x200, holds the thread block.
  void set_current_thread(uint32_t tcb) {
    fake_ram_write32(0x108, 0x80000200);
    fake_ram_write32(0x200, tcb);
  }
  void dispatch(uint32_t target) { parity_trace_record(PARITY_DISPATCH, target, 0x80010000, 0x801FFF00, target, parity_rw_cb, &cpu); }
};

TEST_F(ParityTrace, RecordsWatchedWordsAndTheirLastWriters) {
  fake_ram_write32(kTcb + 0x88, 0x80045000);   // epc
  fake_ram_write32(kTcb, 0x4000);              // state
  fake_ram_write32(0x801FEB78, 0x11111111);
  fake_ram_write32(0x8006D9AC, 0x22222222);
  g_fake.cycles = 500;
  s_frame_count = 3;
  // Matching has to ignore the segment bits and test for overlap: physical byte 0x1FEB79 lies
  // inside the watched word 0x801FEB78 to 0x801FEB7B.
  parity_trace_note_write(0x001FEB79, 1, 0x80033330);  // byte in the first watched word
  // Four bytes from 0x8006D9A8 end at 0x8006D9AB, one short of the watched word, so wwpc[1] must
  // stay zero.
  parity_trace_note_write(0x8006D9A8, 4, 0x80044440);  // ends right before the second one
  dispatch(0x80050000);
  ASSERT_EQ(parity_trace_total(), 1u);
  ParityRecord r[4];
  ASSERT_EQ(parity_trace_get(r, 4), 1u);
  EXPECT_EQ(r[0].kind, uint32_t(PARITY_DISPATCH));
  EXPECT_EQ(r[0].cur_tcb, kTcb);
  EXPECT_EQ(r[0].epc, 0x80045000u);
  EXPECT_EQ(r[0].state, 0x4000u);
  EXPECT_EQ(r[0].w[0], 0x11111111u);
  EXPECT_EQ(r[0].w[1], 0x22222222u);
  EXPECT_EQ(r[0].w[2], 0u);
  EXPECT_EQ(r[0].wwpc[0], 0x80033330u);
  EXPECT_EQ(r[0].wwcy[0], 500u);
  EXPECT_EQ(r[0].wwf[0], 3u);
  EXPECT_EQ(r[0].wwt[0], 0u);  // no record attempt before the write
  EXPECT_EQ(r[0].wwpc[1], 0u);
  s_frame_count = 0;
}

TEST_F(ParityTrace, FiltersByThreadAndFreezesAtTrigger) {
  set_current_thread(0x8000F000);
  dispatch(0x80050000);  // another thread: not recorded
  EXPECT_EQ(parity_trace_total(), 0u);
  fake_ram_write32(0x108, 0);  // no current thread at all
  dispatch(0x80050000);
  EXPECT_EQ(parity_trace_total(), 0u);

  set_current_thread(kTcb);
  for (int i = 0; i < 3; ++i) dispatch(0x80050000 + 4 * i);
  ParityRecord r[10];
  ASSERT_EQ(parity_trace_get(r, 10), 3u);
  EXPECT_EQ(r[0].target, 0x80050000u);  // oldest first
  EXPECT_EQ(r[2].target, 0x80050008u);

  // The configured trigger address. Its own record is still kept and then the trace freezes, so
  // the total stops at 3 + 1 = 4 despite the two later dispatches.
  dispatch(0x800CD3F8);
  EXPECT_EQ(parity_trace_is_frozen(), 1);
  dispatch(0x80050000);
  parity_trace_arm(1);  // arming again does not unfreeze
  dispatch(0x80050000);
  EXPECT_EQ(parity_trace_total(), 4u);
  // With room for one record out of four, the newest is returned. It was passed in as a dispatch
  // but is stored as a trigger.
  ASSERT_EQ(parity_trace_get(r, 1), 1u);
  EXPECT_STREQ(parity_kind_str(r[0].kind), "trigger");

  // Reset drops the records and lifts the freeze, but keeps the arming and the watch list.
  parity_trace_reset();
  EXPECT_EQ(parity_trace_total(), 0u);
  EXPECT_EQ(parity_trace_is_frozen(), 0);
  EXPECT_EQ(parity_trace_is_armed(), 1);
  EXPECT_EQ(parity_trace_watch_count(), 2);
}

TEST_F(ParityTrace, NoWatchedThreadRecordsEveryThread) {
  // Thread 0 turns the filter off. The count of 9 is clamped to the six slots, and a null list
  // leaves them zero.
  parity_trace_config(0, 0, 0x88, 0, nullptr, 9);
  EXPECT_EQ(parity_trace_watch_count(), 6);
  EXPECT_EQ(parity_trace_watch_get(5), 0u);
  fake_ram_write32(0x108, 0);
  dispatch(0x80050000);
  ParityRecord r;
  ASSERT_EQ(parity_trace_get(&r, 1), 1u);
  EXPECT_EQ(r.cur_tcb, 0u);
  // Without a current thread, epc is reported as zero.
  EXPECT_EQ(r.epc, 0u);
  EXPECT_EQ(parity_trace_get(nullptr, 1), 0u);
}

TEST(ParityArming, FromEnvironment) {
  // A null string means the variable is unset, and a watch_count of -1 means the count is not
  // checked.
  struct Case {
    const char* trace;
    const char* devtrace;
    const char* watch;
    int parity_armed, device_armed, watch_count;
  } cases[] = {
      {"1", nullptr, nullptr, 1, 1, 6},
      {"1", nullptr, "0x80010000,,0x80020000, 0x80030000", 1, 1, 3},
      {"0", "1", nullptr, 0, 1, -1},
      {"", nullptr, nullptr, 0, 0, -1},
  };
  for (const Case& c : cases) {
    // Clears what the previous case armed and configured, so each result comes from the
    // environment alone.
    parity_trace_arm(0);
    device_trace_arm(0);
    parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
    auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
    set("PSX_PARITY_TRACE", c.trace);
    set("PSX_DEVTRACE", c.devtrace);
    set("PSX_PARITY_WATCH", c.watch);
    parity_device_trace_arm_from_env();
    EXPECT_EQ(parity_trace_is_armed(), c.parity_armed) << c.trace;
    EXPECT_EQ(device_trace_is_armed(), c.device_armed) << c.trace;
    if (c.watch_count >= 0) {
      EXPECT_EQ(parity_trace_watch_count(), c.watch_count);
    }
    // With no watch variable set, a built-in list of six addresses applies.
    if (c.watch_count == 6) {
      EXPECT_EQ(parity_trace_watch_get(0), 0x801FEB78u);
    }
    // The empty entry between the two commas is skipped and the space before the last address is
    // accepted, which puts 0x80030000 at index 2.
    if (c.watch_count == 3) {
      EXPECT_EQ(parity_trace_watch_get(2), 0x80030000u);
    }
  }
  unsetenv("PSX_PARITY_TRACE");
  unsetenv("PSX_DEVTRACE");
  unsetenv("PSX_PARITY_WATCH");
  parity_trace_arm(0);
  device_trace_arm(0);
}

TEST(DeviceTrace, RecordsOnlyWhileArmed) {
  device_trace_reset();
  device_trace_arm(0);
  device_trace_note(DEV_CDROM, 3);
  EXPECT_EQ(device_trace_total(), 0u);
  device_trace_arm(1);
  g_fake.cycles = 42;
  // The record keeps the low 32 bits of the frame counter, so 0x100000002 reads back as 2.
  s_frame_count = 0x100000002ull;
  device_trace_note(DEV_CDROM, 3);
  device_trace_note(DEV_VBLANK, 0);
  DeviceRecord r[4];
  ASSERT_EQ(device_trace_get(r, 4), 2u);
  EXPECT_EQ(r[0].source, uint32_t(DEV_CDROM));
  EXPECT_EQ(r[0].detail, 3u);
  EXPECT_EQ(r[0].cycle, 42u);
  EXPECT_EQ(r[0].frame, 2u);
  EXPECT_STREQ(device_source_str(r[0].source), "cdrom");
  EXPECT_STREQ(device_source_str(11), "?");
  device_trace_reset();
  EXPECT_EQ(device_trace_total(), 0u);
  EXPECT_EQ(device_trace_is_armed(), 1);
  device_trace_arm(0);
  s_frame_count = 0;
}

}  // namespace
