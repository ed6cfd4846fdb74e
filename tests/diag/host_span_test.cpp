// Host spans and frame stamps, the host sampler and trace range lists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "diag/debug_trace_ranges.h"
#include "diag/host_sampler.h"
#include "diag/host_span_ring.h"

namespace {

TEST(HostClock, CountsFromItsFirstReadingAndNeverFalls) {
  uint64_t last = host_clock_us();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = host_clock_us();
    ASSERT_GE(now, last);
    last = now;
  }
  // A clock started at boot would be far above a minute by now; ours counts
  // from this process's first reading.
  EXPECT_LT(last, 600u * 1000000u);
}

TEST(HostSpans, ShortSpansTakeNoNumberAndLongOnesAreCapped) {
  struct Case {
    uint64_t dur;
    bool recorded;
    uint32_t stored;
  } cases[] = {
      {49, false, 0},
      {50, true, 50},
      {0xFFFFFFFFull, true, 0xFFFFFFFFu},
      {0x1'0000'0000ull, true, 0xFFFFFFFFu},
      {0xFFFF'FFFF'FFFFull, true, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dur);
    const uint64_t before = host_span_total();
    host_span_record(HOST_SPAN_DISC_READ, 1234, c.dur, 77);
    ASSERT_EQ(host_span_total(), before + (c.recorded ? 1 : 0));
    if (!c.recorded) continue;
    HostSpanRecord r;
    ASSERT_EQ(host_span_get(before, &r), 1);
    EXPECT_EQ(r.dur_us, c.stored);
    EXPECT_EQ(r.start_us, 1234u);
    EXPECT_EQ(r.arg, 77u);
    EXPECT_EQ(r.kind, HOST_SPAN_DISC_READ);
  }
}

TEST(HostSpans, EndMeasuresFromTheStartAndRefusesAFutureStart) {
  const uint64_t before = host_span_total();
  EXPECT_EQ(host_span_end(HOST_SPAN_MOD_WORK, host_clock_us() + 10'000'000, 1), 0);
  EXPECT_EQ(host_span_total(), before) << "a start in the future records nothing";
  const uint64_t start = host_clock_us();
  while (host_clock_us() < start + 200) {
  }
  host_span_end(HOST_SPAN_MOD_WORK, start, 9);
  ASSERT_EQ(host_span_total(), before + 1);
  HostSpanRecord r;
  ASSERT_EQ(host_span_get(before, &r), 1);
  EXPECT_GE(r.dur_us, 200u);
  EXPECT_EQ(r.start_us, start);
  EXPECT_EQ(r.arg, 9u);
}

TEST(HostSpans, OnlyRetainedNumbersReadBack) {
  HostSpanRecord r;
  const uint64_t base = host_span_total();
  EXPECT_EQ(host_span_get(base, &r), 0) << "not handed out yet";
  for (uint32_t i = 0; i < HOST_SPAN_RING_SIZE; ++i) host_span_record(HOST_SPAN_LAZY_LOAD, i, 60, i);
  const uint64_t total = host_span_total();
  EXPECT_EQ(host_span_get(total - 1, &r), 1) << "the newest";
  EXPECT_EQ(r.arg, HOST_SPAN_RING_SIZE - 1);
  EXPECT_EQ(host_span_get(total - HOST_SPAN_RING_SIZE, &r), 1) << "65,536 behind, slot not reused yet";
  EXPECT_EQ(r.arg, 0u);
  host_span_record(HOST_SPAN_LAZY_LOAD, 0, 60, 0xABCD);  // reuses that slot
  EXPECT_EQ(host_span_get(total - HOST_SPAN_RING_SIZE, &r), 0);
  EXPECT_EQ(host_span_get(host_span_total(), &r), 0) << "total or more";
  EXPECT_EQ(host_span_get(host_span_total() - 1, nullptr), 0);
}

TEST(HostSpans, KindNames) {
  const struct {
    uint32_t kind;
    const char* name;
  } cases[] = {{0, "none"},          {1, "autocapture_tick"}, {2, "provider_poll"}, {7, "capture_on_dma"},
               {12, "ac_child"},     {15, "frame_present"},   {16, "disc_read"},    {17, "?"},
               {0xFFFFFFFF, "?"}};
  for (const auto& c : cases) EXPECT_STREQ(host_span_kind_name(c.kind), c.name) << c.kind;
}

TEST(HostFrameStamps, EachFrameGetsAStampWithRisingTimeAndProcessCounters) {
  const uint64_t first = host_frame_stamp_total();
  for (uint32_t f = 1; f <= 5; ++f) EXPECT_EQ(host_frame_stamp(f, f * 10, 0), first + f);
  EXPECT_EQ(host_frame_stamp_total(), first + 5);
  uint64_t last_t = 0;
  uint32_t last_kib = 0;
  for (uint32_t f = 1; f <= 5; ++f) {
    uint32_t frame = 0, a = 0, b = 9, faults = 0, kib = 0;
    uint64_t t = 0;
    ASSERT_EQ(host_frame_stamp_get(first + f - 1, &frame, &t, &a, &b, &faults, &kib), 1);
    EXPECT_EQ(frame, f);
    EXPECT_EQ(a, f * 10);
    EXPECT_EQ(b, 0u);
    EXPECT_GE(t, last_t);
    EXPECT_GT(faults, 0u) << "a process that started has taken page faults";
    EXPECT_GE(kib, last_kib);
    last_t = t;
    last_kib = kib;
  }
  EXPECT_EQ(host_frame_stamp_get(first, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(host_frame_stamp_get(host_frame_stamp_total(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// Every stamp reads the process counters afresh: a later one sees what
// happened meanwhile (here: page faults on pages touched for the first time).
TEST(HostFrameStamps, AStampAfterAPauseReadsTheCountersAgain) {
  static char untouched[4 << 20];
  const uint64_t first = host_frame_stamp(1, 0, 0) - 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (size_t i = 0; i < sizeof untouched; i += 4096) static_cast<volatile char*>(untouched)[i] = 1;
  const uint64_t second = host_frame_stamp(2, 0, 0) - 1;
  uint32_t before = 0, after = 0;
  ASSERT_EQ(host_frame_stamp_get(first, nullptr, nullptr, nullptr, nullptr, &before, nullptr), 1);
  ASSERT_EQ(host_frame_stamp_get(second, nullptr, nullptr, nullptr, nullptr, &after, nullptr), 1);
  EXPECT_GE(after, before + 1000) << "1,024 fresh pages were written between the stamps";
}

// The counters are system calls worth more than a fast frame's other stamp
// work: stamps within 8 ms of the last reading repeat it.
TEST(HostFrameStamps, StampsCloseTogetherShareOneReadingOfTheCounters) {
  static char untouched[1 << 20];
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t first = host_frame_stamp(1, 0, 0) - 1;
  for (size_t i = 0; i < sizeof untouched; i += 4096) static_cast<volatile char*>(untouched)[i] = 1;
  const uint64_t second = host_frame_stamp(2, 0, 0) - 1;
  const auto apart = std::chrono::steady_clock::now() - t0;
  uint32_t before = 0, after = 0;
  ASSERT_EQ(host_frame_stamp_get(first, nullptr, nullptr, nullptr, nullptr, &before, nullptr), 1);
  ASSERT_EQ(host_frame_stamp_get(second, nullptr, nullptr, nullptr, nullptr, &after, nullptr), 1);
  if (apart < std::chrono::milliseconds(7)) EXPECT_EQ(after, before) << "the second stamp came within the period";
}

TEST(HostFrameStamps, SpansCarryTheStampedFrameAndTheEmulationThread) {
  host_frame_stamp(4242, 0, 0);
  const uint64_t n = host_span_total();
  host_span_record(HOST_SPAN_PROVIDER_POLL, 1, 100, 0);
  HostSpanRecord r;
  ASSERT_EQ(host_span_get(n, &r), 1);
  EXPECT_EQ(r.frame, 4242u);
  EXPECT_EQ(r.on_emu, 1u) << "recorded on the thread that stamps frames";
}

TEST(HostSampler, IsUnsupportedAndEmpty) {
  host_sampler_start();
  host_sampler_retarget_current("render");
  EXPECT_EQ(host_sampler_supported(), 0);
  EXPECT_EQ(host_sampler_seq(), 0u);
  EXPECT_EQ(host_sampler_image_base(), nullptr);
  HostSamplerSample s;
  for (uint64_t seq : {0ull, 1ull, 1ull << 40}) EXPECT_EQ(host_sampler_get(seq, &s), 0);
}

TEST(TraceRanges, ParsesPairListsAndRefusesBadOnes) {
  struct Case {
    const char* text;
    int max;
    int expect;
    DebugTraceRange first;
  } cases[] = {
      {" 0x80010000 , 0x80020000 ; 0x1F0000,0x200000 ", 4, 2, {0x00010000, 0x00020000}},
      {"16,020", 1, -1, {}},  // 020 is octal 16: lo not below hi
      {"8,010", 1, -1, {}},
      {"10,0x20", 1, 1, {10, 0x20}},
      {"0x20,0x10", 4, -1, {}},
      {"1,2;", 4, -1, {}},
      {"", 4, 0, {}},
      {" \t ", 4, 0, {}},
      {"1,2;3,4;5,6", 2, -2, {}},
      {"1,2;3,4", 2, 2, {1, 2}},
      {"-1,2", 4, -1, {}},
      {"1 2", 4, -1, {}},
      {"1,", 4, -1, {}},
      {"1,2 3,4", 4, -1, {}},
      {"0x1,0x100000000", 4, -1, {}},
      {"08,9", 4, -1, {}},
      {"0x,5", 4, -1, {}},
      {"1,2", -1, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DebugTraceRange out[4] = {};
    int got = psx_debug_parse_trace_ranges(c.text, out, c.max);
    EXPECT_EQ(got, c.expect);
    if (got > 0) {
      EXPECT_EQ(out[0].lo, c.first.lo);
      EXPECT_EQ(out[0].hi, c.first.hi);
    }
  }
  DebugTraceRange out[1];
  EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 1), -1);
  EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 1), -1);
}

}  // namespace
