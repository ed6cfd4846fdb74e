// Resident memory with every ring present but unused: the rings are large
// static arrays and must cost nothing until written.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>
#include <fstream>
#include <string>

#include "diag/crash_trace.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/device_trace.h"
#include "diag/diag_ring.h"
#include "diag/event_ring.h"
#include "diag/fntrace.h"
#include "diag/frame_trace.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "diag/host_sampler.h"
#include "diag/host_span_ring.h"
#include "diag/latency_ring.h"
#include "diag/parity_trace.h"
#include "diag/present_image_ring.h"
#include "diag/psx_segment_miss.h"

static long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Resident bytes of the program's zero-initialized data: a static ring whose
// slots the start-up loops over (an atomic member without constant
// initialization) is resident here before anything was recorded.
extern "C" char __bss_start, _end;
static size_t bss_resident_bytes() {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t lo = reinterpret_cast<uintptr_t>(&__bss_start) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(&_end) + page - 1) & ~(page - 1);
  std::vector<unsigned char> in((hi - lo) / page);
  if (mincore(reinterpret_cast<void*>(lo), hi - lo, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n * page;
}

TEST(DiagMemory, StartUpLeavesTheRingsUntouched) {
  const size_t bytes = bss_resident_bytes();
  std::printf("kelvane: zero-initialized data resident at start-up: %zu KiB\n", bytes / 1024);
  ASSERT_NE(bytes, SIZE_MAX);
  EXPECT_LT(bytes, size_t(4) << 20);
}

TEST(DiagMemory, RingsCostNoResidentMemoryUntilUsed) {
  // Touch every unit so each ring is linked in.
  uint64_t sum = event_ring_total() + device_trace_total() + parity_trace_total() + g_fntrace_seq.load() +
                 psx_segment_miss_total() + crash_trace_unknown_seq_get() + psx_bioscall_seq_get() +
                 debug_server_read_watch_count() + host_span_total() + host_frame_stamp_total() +
                 host_sampler_seq() + gpu_timeline_total() + guest_cycle_profile_total() + latency_ring_frames() +
                 psx_frame_trace_committed();
  uint32_t thumbs = 0;
  present_image_ring_span(nullptr, nullptr, &thumbs);
  sum += thumbs;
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

TEST(DiagMemory, ThumbnailsAreResidentOnlyAsTheyArePushed) {
  long before = rss_kib();
  uint32_t count = 0;
  present_image_ring_span(nullptr, nullptr, &count);
  ASSERT_EQ(count, 0u);
  EXPECT_LT(before, 64 * 1024) << "no pixel block before the first push";
  // Three thumbnails of the widest kind: 3 x 172,800 bytes of pixels.
  static uint8_t px[720 * 120 * 4];
  for (int i = 0; i < 3; ++i) present_image_ring_push(uint32_t(i), px, 720, 720 * 4, 0);
  present_image_ring_span(nullptr, nullptr, &count);
  ASSERT_EQ(count, 3u);
  long after = rss_kib();
  std::printf("kelvane: present image ring: %ld KiB before, %ld KiB after three pushes\n", before, after);
  EXPECT_LT(after - before, 8 * 1024) << "the 101,250 KiB block is not resident whole";
}

TEST(DiagMemory, TheDebugServersRingTableIsReservedNotResident) {
  // The table is not part of the program's zero-initialized data: nothing
  // maps it before the server's reset (or a recorder) first uses it.
  EXPECT_LT(size_t(&_end - &__bss_start), sizeof(DebugRings));
  EXPECT_EQ(g_debug_rings_block.load(), nullptr);
  FnTraceEntry none;
  EXPECT_FALSE(fntrace_get(0, &none)) << "the function-entry ring reads as empty before it is mapped";
  const long before = rss_kib();
  debug_server_reset_storage();
  ASSERT_NE(g_debug_rings_block.load(), nullptr);
  const long reset = rss_kib();
  std::printf("kelvane: debug server rings: %zu MiB reserved, %ld KiB resident after the reset\n",
              debug_server_storage_bytes() >> 20, reset - before);
  EXPECT_GT(debug_server_storage_bytes(), size_t(500) << 20);
  EXPECT_LT(reset - before, 64 * 1024);

  // Records written into the largest rings, then a reset: the pages go back.
  for (uint32_t i = 0; i < WTRACE_ALL_RING; i += 64) debug_rings().wtrace_all[i].addr = i | 1;
  for (uint32_t i = 0; i < CALL_FOCUS_RING; i += 16) debug_rings().call_focus[i].func = i | 1;
  const long written = rss_kib();
  debug_server_reset_storage();
  const long again = rss_kib();
  std::printf("kelvane: debug server rings: %ld KiB written, %ld KiB after a second reset\n", written, again);
  EXPECT_GT(written - reset, 200 * 1024);
  EXPECT_LT(again - reset, 8 * 1024);
  EXPECT_EQ(debug_rings().wtrace_all[64].addr, 0u);
}

// A table cleared at every boot and state load: only the pages written since
// become zero again by writing, the rest stay unmapped; ragged ends clear.
TEST(DiagMemory, ASparseClearWritesOnlyThePagesThatHoldSomething) {
  static unsigned char table[16 << 20];
  const long before = rss_kib();
  diag_clear_sparse(table, sizeof table);
  const long untouched = rss_kib();
  EXPECT_LT(untouched - before, 1024) << "clearing a table never written maps none of it";

  const size_t marks[] = {0, 1, 4095, 4096, 8191, 3 << 20, (16 << 20) - 1};
  for (size_t at : marks) table[at] = 0xA5;
  const long marked = rss_kib();
  diag_clear_sparse(table + 1, sizeof table - 1);  // a start off a page boundary
  EXPECT_EQ(table[0], 0xA5) << "a byte before the range stays";
  for (size_t at : marks)
    if (at) EXPECT_EQ(table[at], 0) << "byte " << at;
  const long after = rss_kib();
  std::printf("kelvane: sparse clear of 16 MiB: %ld KiB before, %ld KiB untouched, %ld KiB marked, %ld KiB after\n",
              before, untouched, marked, after);
  EXPECT_LT(after - marked, 1024) << "the clear wrote pages that held nothing";
}

TEST(DiagMemory, ArmedRecordingStaysBoundedAndAClearHandsItBack) {
  debug_server_reset_storage();
  const long before = rss_kib();
  // 600 frames of a busy program's stores (20,000 a frame over all of RAM)
  // with the start-up ranges armed: only the few in a range are kept.
  debug_trace_set_live(1);
  uint32_t a = 0x12345;
  for (int frame = 0; frame < 600; ++frame) {
    s_frame_count = uint64_t(frame);
    for (int i = 0; i < 20000; ++i) {
      a = a * 1103515245u + 12345u;
      debug_server_trace_write_check((a >> 8) & 0x1FFFFC, 0, a, 4, 0x80010000, -1);
    }
  }
  const long recorded = rss_kib();
  std::printf("kelvane: 600 armed frames: %ld KiB before, %ld KiB after (%llu kept)\n", before, recorded,
              (unsigned long long)debug_rings().wtrace_seq);
  EXPECT_LT(recorded, 64 * 1024);
  EXPECT_GT(debug_rings().wtrace_seq, 0u) << "some stores hit the ranges";
  // A range over all of RAM fills the rings; the clears hand the pages back.
  s_wtrace_ranges[0] = {0, 0x200000};
  s_wtrace_range_count = 1;
  for (int i = 0; i < 2000000; ++i) {
    a = a * 1103515245u + 12345u;
    debug_server_trace_write_check((a >> 8) & 0x1FFFFC, 0, a, 4, 0x80010000, -1);
  }
  const long full = rss_kib();
  size_t n = 0;
  for (const char* cmd : {"wtrace_clear", "wtrace_all_reset", "wtrace_boot_reset", "wtrace_trans_reset"})
    debug_server_run_command((std::string("{\"cmd\":\"") + cmd + "\",\"id\":1}").c_str(), &n);
  const long cleared = rss_kib();
  std::printf("kelvane: all of RAM armed: %ld KiB, %ld KiB after the clears\n", full, cleared);
  EXPECT_GT(full - recorded, 64 * 1024) << "the write-trace and all-writes rings filled";
  EXPECT_LT(cleared - before, 16 * 1024);
  debug_trace_set_live(0);
  s_frame_count = 0;
}
