// The rings that several threads write or read at once: host spans from
// eight threads with readers running, the GPU timeline from two threads,
// latency marks from a presenting thread, guest cycle samples read by a
// heartbeat-like thread, thumbnails read while they are pushed. Every
// record read must be whole and no number may be used twice. The same file
// runs in the ThreadSanitizer build (tests/diag/tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "diag/host_span_ring.h"
#include "diag/latency_ring.h"
#include "diag/present_image_ring.h"

namespace {

// A span's fields all follow from its writer and index, so a reader can
// tell a whole record from a mixed one.
struct SpanKey {
  uint32_t thread, index;
};
uint64_t span_start(SpanKey k) { return uint64_t(k.thread) << 32 | k.index; }
bool span_whole(const HostSpanRecord& r) {
  const uint32_t thread = uint32_t(r.start_us >> 32), index = uint32_t(r.start_us);
  return r.kind == thread + 1 && r.arg == index && r.dur_us == 50 + index % 1000;
}

TEST(RingThreads, EightThreadsOfSpansWithReadersRunning) {
  constexpr int kThreads = 8, kSpans = 100000;
  const uint64_t base = host_span_total();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> read_ok{0}, torn{0};
  auto reader = [&] {
    while (!done.load(std::memory_order_relaxed)) {
      const uint64_t total = host_span_total();
      // Only this test's spans: earlier tests in the process may have left others.
      for (uint64_t seq = total > base + 64 ? total - 64 : base; seq < total; ++seq) {
        HostSpanRecord r;
        if (!host_span_get(seq, &r)) continue;
        (span_whole(r) ? read_ok : torn).fetch_add(1, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> readers, writers;
  for (int i = 0; i < 2; ++i) readers.emplace_back(reader);
  for (uint32_t t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (uint32_t i = 0; i < kSpans; ++i)
        host_span_record(uint16_t(t + 1), span_start({t, i}), 50 + i % 1000, i);
    });
  for (auto& w : writers) w.join();
  done = true;
  for (auto& r : readers) r.join();

  EXPECT_EQ(host_span_total(), base + uint64_t(kThreads) * kSpans) << "every span took one number";
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(read_ok.load(), 0u);
  // Each retained number holds one span, and no span sits under two numbers.
  std::set<uint64_t> seen;
  uint64_t held = 0;
  for (uint64_t seq = host_span_total() - HOST_SPAN_RING_SIZE; seq < host_span_total(); ++seq) {
    HostSpanRecord r;
    if (!host_span_get(seq, &r)) continue;  // dropped: its slot was busy
    ++held;
    EXPECT_TRUE(span_whole(r));
    EXPECT_TRUE(seen.insert(r.start_us).second) << "a span under two numbers";
  }
  EXPECT_GT(held, HOST_SPAN_RING_SIZE / 2);
}

TEST(RingThreads, TwoThreadsNotingTheTimelineNeverShareANumber) {
  constexpr uint32_t kNotes = 16000;  // both together stay within the ring
  const uint64_t base = gpu_timeline_total();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> torn{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const uint64_t total = gpu_timeline_total();
      for (uint64_t n = total > base + 32 ? total - 32 : base; n < total; ++n) {
        GpuTimelineEntry e;
        if (gpu_timeline_get(n, &e) && e.b != ~e.a) torn.fetch_add(1);
      }
    }
  });
  auto writer = [](uint32_t who) {
    for (uint32_t i = 0; i < kNotes; ++i) gpu_timeline_note(GPU_TL_PRESENT, who << 24 | i, ~(who << 24 | i));
  };
  std::thread a(writer, 1u), b(writer, 2u);
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(gpu_timeline_total(), base + 2 * kNotes);
  EXPECT_EQ(torn.load(), 0u);
  std::set<uint32_t> values;
  for (uint64_t n = base; n < base + 2 * kNotes; ++n) {
    GpuTimelineEntry e;
    ASSERT_EQ(gpu_timeline_get(n, &e), 1) << n;
    EXPECT_EQ(e.b, ~e.a);
    EXPECT_TRUE(values.insert(e.a).second) << "two notes in one slot";
  }
  EXPECT_EQ(values.size(), size_t(2 * kNotes));
}

TEST(RingThreads, LatencyMarksFromAPresentingThread) {
  std::atomic<bool> done{false};
  std::thread presenter([&] {
    while (!done.load(std::memory_order_relaxed)) {
      latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
      latency_ring_mark(LATENCY_MARK_SWAP_END);
    }
  });
  static char buf[4096];
  for (int f = 0; f < 3000; ++f) {
    latency_ring_frame_begin();
    latency_ring_restamp_input();
    latency_ring_mark(LATENCY_MARK_PACED);
    if (f % 100 == 0) {
      ASSERT_GT(latency_ring_summary_json(buf, sizeof buf, 240), 0);
      ASSERT_GT(latency_ring_dump_json(buf, sizeof buf, 16), 0);
    }
  }
  done = true;
  presenter.join();
  LatencyFrameRecord r;
  ASSERT_EQ(latency_ring_get(latency_ring_frames() - 1, &r), 1);
  EXPECT_NE(r.input, 0u);
}

TEST(RingThreads, CycleSamplesReadWhileTheyAreRecorded) {
  // Less than the ring holds: a reader slower than a whole lap is refused
  // its sample (the get checks the lap after the copy), not raced.
  const uint64_t kSamples = guest_cycle_profile_capacity() / 2;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> torn{0}, read{0};
  std::thread heartbeat([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const uint64_t total = guest_cycle_profile_total();
      for (uint64_t s = total > 20 ? total - 20 : 0; s < total; ++s) {
        GcpSample g;
        if (!guest_cycle_profile_get(s, &g)) continue;
        read.fetch_add(1, std::memory_order_relaxed);
        if (g.weight != uint32_t(g.cycle % 7 + 1)) torn.fetch_add(1);
      }
    }
  });
  for (uint64_t i = 0; i < kSamples; ++i) gcp_record(i * 4096, uint32_t(i * 4096 % 7 + 1), 0);
  done = true;
  heartbeat.join();
  EXPECT_EQ(torn.load(), 0u);
}

// Read while pushed, the newest entry and the oldest (the next taken):
// pictures of their own a push each, and pictures shared by runs of three
// pushes, freed and written again while a reader may be copying them.
TEST(RingThreads, ThumbnailsReadWhileTheyArePushed) {
  if (!present_image_ring_accepting()) GTEST_SKIP() << "the ring is switched off";
  constexpr int kPushes = 1500, kW = 64;
  for (uint32_t repeat : {1u, 3u}) {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0}, read{0};
    uint32_t before = 0, frame0 = 0;
    present_image_ring_sequence_span(nullptr, &before);
    present_image_ring_span(nullptr, &frame0, nullptr);
    frame0 += 1;  // this round's frames are new
    std::thread reader([&] {
      while (!done.load(std::memory_order_relaxed)) {
        uint32_t lo = 0, hi = 0;
        present_image_ring_sequence_span(&lo, &hi);
        for (uint32_t seq : {hi, lo}) {
          if (seq <= before) continue;  // not one of this round's pictures
          uint8_t* rgb = nullptr;
          int w = 0;
          uint32_t frame = 0;
          if (!present_image_ring_get_sequence_rgb(seq, &rgb, &w, nullptr, &frame)) continue;
          read.fetch_add(1, std::memory_order_relaxed);
          // Each picture is one colour, its red the low bits of its run's number.
          const uint8_t want = uint8_t(((frame - frame0) / repeat & 31) << 3);
          for (int i = 0; i < w * int(PRESENT_IMAGE_THUMB_H); ++i)
            if (rgb[i * 3] != want) {
              torn.fetch_add(1);
              break;
            }
          std::free(rgb);
        }
      }
    });
    std::vector<uint8_t> px(size_t(kW) * PRESENT_IMAGE_THUMB_H * 4);
    for (uint32_t f = 0; f < kPushes; ++f) {
      for (size_t i = 0; i < px.size(); i += 4) px[i] = uint8_t((f / repeat & 31) << 3);
      present_image_ring_push(frame0 + f, px.data(), kW, kW * 4, 0);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u) << "runs of " << repeat;
  }
}

}  // namespace
