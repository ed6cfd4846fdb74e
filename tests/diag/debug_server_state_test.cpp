// The debug server's state that runs while the server is off: the CPU
// binding, the status the fatal halt asks for, and the read-watch record.
#include <gtest/gtest.h>

#include "diag/debug_server/debug_server.h"
#include "tests/diag/fake_core.h"

namespace {

TEST(DebugServerState, StatusAndCpuBinding) {
  int listening = -1, port = -1, err = -1;
  debug_server_get_status(&listening, &port, &err);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(port, 4797);
  // Each output is optional: a caller may pass null for what it does not need.
  debug_server_get_status(nullptr, nullptr, nullptr);

  // With no CPU bound, the return address reads as 0.
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(debug_guest_ra(), 0u);
  CPUState cpu = fake_cpu(0x801FFF00, 0x80012348);
  debug_server_set_cpu(&cpu);
  EXPECT_EQ(debug_cpu_ptr, &cpu);
  EXPECT_EQ(debug_guest_ra(), 0x80012348u);
  EXPECT_EQ(debug_guest_sp(), 0x801FFF00u);
  // The bound CPU is a local of this test, so the binding must go before it returns; otherwise
  // debug_cpu_ptr would point at a dead object.
  debug_server_set_cpu(nullptr);
}

TEST(DebugServerState, ReadWatchRecordsOneFrameInRange) {
  fake_core_reset();
  s_frame_count = 10;
  // Takes lo, hi and the frame: only reads of 0x1000 to 0x100F during frame 11 are recorded.
  debug_server_read_watch_arm(0x1000, 0x1010, 11);
  debug_server_trace_ram_read_watch(0x1004, 1);  // wrong frame
  s_frame_count = 11;
  g_fake.cycles = 99;
  debug_server_trace_ram_read_watch(0x0FFC, 2);  // below
  debug_server_trace_ram_read_watch(0x1010, 3);  // hi is exclusive
  debug_server_trace_ram_read_watch(0x1000, 4);
  debug_server_trace_ram_read_watch(0x100C, 5);
  ASSERT_EQ(debug_server_read_watch_count(), 2u);
  const ReadWatchEntry* e = debug_server_read_watch_entry(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, 4);
  EXPECT_EQ(e->addr, 0x100Cu);
  EXPECT_EQ(e->val, 5u);
  EXPECT_EQ(e->cyc, 99u);
  EXPECT_EQ(debug_server_read_watch_entry(2), nullptr);

  // Two records are already held, so READ_WATCH_MAX more fill the table and leave exactly two
  // over, which are counted as overflow.
  for (uint32_t i = 0; i < READ_WATCH_MAX; ++i) debug_server_trace_ram_read_watch(0x1000, i);
  EXPECT_EQ(debug_server_read_watch_count(), READ_WATCH_MAX);
  EXPECT_EQ(debug_server_read_watch_overflow(), 2u);

  // Arming again also empties the record, even when it turns the watch off.
  debug_server_read_watch_arm(0, 0, -1);  // off
  debug_server_trace_ram_read_watch(0, 0);
  EXPECT_EQ(debug_server_read_watch_count(), 0u);
  s_frame_count = 0;
}

}  // namespace
