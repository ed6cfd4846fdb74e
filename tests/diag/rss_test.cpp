// Resident memory with every ring present but unused: the rings are large
// static arrays and must cost nothing until written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/device_trace.h"
#include "diag/event_ring.h"
#include "diag/fntrace.h"
#include "diag/parity_trace.h"
#include "diag/psx_segment_miss.h"

static long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(DiagMemory, RingsCostNoResidentMemoryUntilUsed) {
  // Touch every unit so each ring is linked in.
  uint64_t sum = event_ring_total() + device_trace_total() + parity_trace_total() + g_fntrace_seq.load() +
                 psx_segment_miss_total() + crash_trace_unknown_seq_get() + psx_bioscall_seq_get() +
                 debug_server_read_watch_count();
  uint32_t len = 0;
  psx_crash_trace_last_text(&len);
  EXPECT_EQ(sum + len, 0u);
  long kib = rss_kib();
  std::printf("kelvane: resident memory at start-up: %ld KiB\n", kib);
  ASSERT_GT(kib, 0);
  EXPECT_LT(kib, 64 * 1024);

  // Clearing a ring that was written hands its pages back.
  for (int i = 0; i < int(EVENT_RING_SIZE); ++i) event_ring_record(1, 0);
  long filled = rss_kib();
  event_ring_clear();
  long cleared = rss_kib();
  std::printf("kelvane: event ring filled %ld KiB, cleared %ld KiB\n", filled, cleared);
  EXPECT_LT(cleared, filled - 2048);
}
