// The present thread's slot and queue engine with fake callbacks: the order
// presents are made in, what is dropped or refused, and what the producer
// gets back. Built twice like the ring's tests (ASan, then ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gl/present_thread.h"

namespace {

// Runs the engine against callbacks that record what reaches them in one FakePresenter, found
// through g_pt. Most tests close the gate so that the present thread sticks inside one present,
// queue more work behind it, open the gate and drain or stop, then compare the recorded order and
// the engine's statistics. The vectors are shared between the present thread and the test and are
// touched under m, while the gate and the context counters are atomics. ctx_answer is a plain int,
// so set it before pt_start.
struct FakePresenter {
  std::mutex m;
  std::vector<uint64_t> shown;      // payloads in present order
  std::vector<uint32_t> alphas;     // the timing the callback saw
  std::vector<uint64_t> disposed;
  std::atomic<int> gate_closed{0};  // the present callback waits while set
  std::atomic<int> ctx_on{0}, ctx_off{0};
  int ctx_answer = 1;
  int sleep_ms = 0;
};
FakePresenter* g_pt = nullptr;

int32_t fake_ctx(void*, int32_t on) {
  (on ? g_pt->ctx_on : g_pt->ctx_off).fetch_add(1);
  return on ? g_pt->ctx_answer : 1;
}

// Waits at the gate before taking m, so a held present never blocks a test that reads the records.
// The result is payload + 1000, which lets a test tell a shown slot (1001 for payload 1) from a
// dropped one that still carries its own payload.
uint64_t fake_present(void*, uint32_t slot, uint64_t payload, uint64_t) {
  while (g_pt->gate_closed.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  PsxPtTiming t{};
  const int timed = pt_present_timing(slot, &t);
  if (g_pt->sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(g_pt->sleep_ms));
  std::lock_guard<std::mutex> g(g_pt->m);
  g_pt->shown.push_back(payload);
  // All ones marks a present for which no timing could be read; an immediate present does have
  // one, with alpha 0.
  g_pt->alphas.push_back(timed ? t.alpha_q16 : 0xFFFFFFFFu);
  return payload + 1000;  // "the present's fence"
}

void fake_dispose(void*, uint64_t payload) {
  std::lock_guard<std::mutex> g(g_pt->m);
  g_pt->disposed.push_back(payload);
}

class PtEngineTest : public testing::Test {
 protected:
  void SetUp() override { g_pt = &fake_; }
  void TearDown() override {
    // The gate has to open before pt_stop, or the present thread would still be spinning in
    // fake_present. g_pt is cleared last because the callbacks dereference it.
    fake_.gate_closed.store(0);
    pt_stop();
    g_pt = nullptr;
  }
  void Start(int slots, uint64_t epoch = 5) {
    PsxPtConfig c{slots, fake_ctx, fake_present, fake_dispose, nullptr};
    ASSERT_EQ(pt_start(&c), 1);
    pt_set_epoch(epoch);
  }
  // Holds the present thread inside the present of `payload`.
  void HoldOn(uint64_t payload) {
    fake_.gate_closed.store(1);
    ASSERT_GE(pt_submit(payload, nullptr, nullptr), 0);
    // Polls slot 0, the producer's slot right after a start, so this works only for the first
    // submit of a run. It gives up after 2000 tries of about 1 ms.
    for (int i = 0; i < 2000; ++i) {
      PsxPtTiming t;
      if (pt_present_timing(0, &t)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the present thread never took the first present";
  }
  // The deadline is ahead_ms from now and the expiry 2 s from now, so ahead_ms has to stay below
  // 2000. The default epoch matches the one Start sets.
  PsxPtTiming Timed(uint64_t ahead_ms, uint32_t alpha, uint64_t epoch = 5) {
    const uint64_t now = pt_clock_ns();
    return PsxPtTiming{epoch, now + ahead_ms * 1'000'000, now + 2'000'000'000ull, 1, 0, alpha};
  }
  static int TrySubmit(uint64_t payload, PsxPtTiming t) { return pt_try_submit_at(payload, &t, nullptr); }
  std::vector<uint64_t> Shown() {
    std::lock_guard<std::mutex> g(fake_.m);
    return fake_.shown;
  }
  PsxPtStats Stats() {
    PsxPtStats s{};
    pt_get_stats(&s);
    return s;
  }
  FakePresenter fake_;
};

TEST(PtBudget, SlotsThatFitTheBudget) {
  const uint64_t MiB = 1ull << 20;
  // A slot takes w x h x bpp bytes. 1920 x 1080 x 8 is 16,588,800, which fits twice into 32 MiB
  // (33,554,432); 2560 x 1440 x 8 is 29,491,200 and fits once, and since fewer than two slots are
  // useless the answer is 0. Requests above 8 are cut to 8.
  struct {
    int32_t requested;
    uint32_t w, h, bpp;
    uint64_t budget;
    uint32_t slots;
  } cases[] = {
      {3, 3840, 2160, 8, 2048 * MiB, 3},  // room for 32
      {3, 7680, 4320, 8, 2048 * MiB, 3},  // room for 8
      {3, 1920, 1080, 8, 32 * MiB, 2},
      {3, 2560, 1440, 8, 32 * MiB, 0},  // room for one
      {20, 640, 480, 8, 2048 * MiB, 8},
      {1, 640, 480, 8, 2048 * MiB, 0},
      {3, 0, 480, 8, 2048 * MiB, 0},
      {3, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~0ull, 0},  // the product overflows
  };
  for (const auto& c : cases)
    EXPECT_EQ(pt_budget_slots(c.requested, c.w, c.h, c.bpp, c.budget), c.slots) << c.w << "x" << c.h;
}

TEST_F(PtEngineTest, StartRefusesAndStopsCleanly) {
  // Slot counts 1 and 9 lie just outside the accepted 2 to 8, and the context and present
  // callbacks are required. Dispose is optional: the configuration started further down has none.
  PsxPtConfig bad[] = {
      {1, fake_ctx, fake_present, nullptr, nullptr},
      {9, fake_ctx, fake_present, nullptr, nullptr},
      {3, nullptr, fake_present, nullptr, nullptr},
      {3, fake_ctx, nullptr, nullptr, nullptr},
  };
  for (const PsxPtConfig& c : bad) EXPECT_EQ(pt_start(&c), 0) << c.slots;
  EXPECT_EQ(pt_start(nullptr), 0);
  fake_.ctx_answer = 0;
  PsxPtConfig c{3, fake_ctx, fake_present, nullptr, nullptr};
  EXPECT_EQ(pt_start(&c), 0) << "the context callback failed";
  EXPECT_EQ(fake_.ctx_off.load(), 0) << "a context that never came up is not put down";
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
  EXPECT_EQ(pt_current(), -1);
  fake_.ctx_answer = 1;
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_start(&c), 0) << "already running";
  EXPECT_EQ(pt_current(), 0);
  EXPECT_EQ(Stats().slots, 3);
  pt_stop();
  EXPECT_EQ(fake_.ctx_off.load(), 1);
}

TEST_F(PtEngineTest, TimedPresentsGoInDeadlineOrderWithinTheirEpoch) {
  Start(8);
  HoldOn(1);
  // Deadlines of 30, 20 and 20 ms come out as 3, 4, 2, ties in submission order. The immediate 5
  // acts as a barrier: 6 is due after 1 ms but was queued later, so it stays behind.
  ASSERT_GE(TrySubmit(2, Timed(30, 2)), 0);
  const PsxPtTiming b = Timed(20, 3);
  ASSERT_GE(pt_try_submit_at(3, &b, nullptr), 0);
  ASSERT_GE(pt_try_submit_at(4, &b, nullptr), 0) << "a tie";
  ASSERT_GE(pt_submit(5, nullptr, nullptr), 0);
  ASSERT_GE(TrySubmit(6, Timed(1, 6)), 0) << "earlier, behind an immediate present";
  fake_.gate_closed.store(0);
  pt_drain();
  EXPECT_EQ(Shown(), (std::vector<uint64_t>{1, 3, 4, 2, 5, 6}));
  std::lock_guard<std::mutex> g(fake_.m);
  EXPECT_EQ(fake_.alphas, (std::vector<uint32_t>{0, 3, 3, 2, 0, 6})) << "each present saw its own timing";
}

TEST_F(PtEngineTest, AnEpochChangeDropsQueuedTimedPresentsAndReturnsTheirPayloads) {
  Start(8);
  HoldOn(1);
  ASSERT_GE(TrySubmit(11, Timed(5, 0)), 0);
  ASSERT_GE(TrySubmit(12, Timed(5, 0)), 0);
  // Payloads 11 and 12 are still queued under epoch 5 here, so the change makes them stale; the
  // immediate 13 belongs to no epoch and is shown.
  pt_set_epoch(6);
  ASSERT_GE(pt_submit(13, nullptr, nullptr), 0);
  fake_.gate_closed.store(0);
  pt_drain();
  EXPECT_EQ(Shown(), (std::vector<uint64_t>{1, 13}));
  EXPECT_EQ(Stats().timed_dropped, 2u);
  // Cycling through every slot hands back each slot's payload once.
  std::vector<uint64_t> back;
  // Each submit hands back through r what its slot held before, 0 meaning nothing. Draining every
  // round keeps the next submit from finding all slots busy.
  for (int i = 0; i < 8; ++i) {
    uint64_t r = 0;
    ASSERT_GE(pt_submit(100 + i, &r, nullptr), 0);
    if (r) back.push_back(r);
    pt_drain();
  }
  for (uint64_t own : {11u, 12u}) EXPECT_NE(std::find(back.begin(), back.end(), own), back.end()) << own;
  EXPECT_NE(std::find(back.begin(), back.end(), 1001u), back.end()) << "a shown slot returns the present's fence";
}

TEST_F(PtEngineTest, RefusedTimedPresentsAreCounted) {
  Start(2);
  const uint64_t now = pt_clock_ns();
  struct {
    const char* what;
    PsxPtTiming t;
  } cases[] = {
      {"deadline at expiry", {5, now + 1000, now + 1000, 0, 0, 0}},
      {"immediate epoch", {0, now, now + 1'000'000'000, 0, 0, 0}},
      {"old epoch", {4, now, now + 1'000'000'000, 0, 0, 0}},
      {"expired", {5, now - 2000, now - 1000, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(pt_try_submit_at(7, &c.t, nullptr), -2) << c.what;
  EXPECT_EQ(pt_try_submit_at(7, nullptr, nullptr), -2);
  HoldOn(1);  // slot 0 presenting, slot 1 the producer: nothing free
  EXPECT_EQ(TrySubmit(7, Timed(5, 0)), -2) << "never waits for a slot";
  // Four table cases, the null timing and the full queue make six; the only accepted submit is the
  // one from HoldOn.
  EXPECT_EQ(Stats().timed_refused, 6u);
  EXPECT_EQ(Stats().submits, 1u);
}

TEST_F(PtEngineTest, ABlockedSubmitCountsOneWait) {
  Start(2);
  HoldOn(1);
  std::atomic<int> returned{0};
  uint64_t waited = 0;
  std::thread producer([&] {
    // Runs on its own thread because it blocks: slot 0 is presenting and slot 1 gets queued by
    // this call, leaving the producer no slot until the gate opens.
    pt_submit(2, nullptr, &waited);
    returned.store(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(returned.load(), 0) << "every other slot is queued or presenting";
  fake_.gate_closed.store(0);
  producer.join();
  pt_drain();
  const PsxPtStats s = Stats();
  EXPECT_EQ(s.waits, 1u);
  EXPECT_GT(waited, 0u);
  EXPECT_EQ(s.wait_ns, waited);
  EXPECT_EQ(s.queued_high, 1);
}

TEST_F(PtEngineTest, GapsBetweenPresentsAreMeasured) {
  Start(3);
  ASSERT_GE(pt_submit(1, nullptr, nullptr), 0);
  pt_drain();
  // Sleeping after the drain puts the whole 30 ms between the first two presents, past the 25 ms
  // threshold. Three presents make two gaps.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_GE(pt_submit(2, nullptr, nullptr), 0);
  pt_drain();
  ASSERT_GE(pt_submit(3, nullptr, nullptr), 0);
  pt_drain();
  const PsxPtStats s = Stats();
  EXPECT_EQ(s.presents, 3u);
  EXPECT_EQ(s.gaps_over_25ms, 1u) << "one long gap, one short";
  EXPECT_GE(s.gap_ns_max, 30'000'000u);
}

TEST_F(PtEngineTest, StopShowsImmediatePresentsAndDropsTimedOnes) {
  Start(8);
  HoldOn(1);
  // Due in 500 ms, so it is still queued when the stop comes.
  ASSERT_GE(TrySubmit(2, Timed(500, 0)), 0);
  ASSERT_GE(pt_submit(3, nullptr, nullptr), 0);
  fake_.gate_closed.store(0);
  pt_stop();
  EXPECT_EQ(Shown(), (std::vector<uint64_t>{1, 3}));
  const PsxPtStats s = Stats();
  EXPECT_EQ(s.timed_dropped, 1u);
  EXPECT_EQ(s.presents, 2u) << "statistics outlive the stop";
  std::lock_guard<std::mutex> g(fake_.m);
  std::vector<uint64_t> d = fake_.disposed;
  std::sort(d.begin(), d.end());
  // 2 was dropped and returns as its own payload, while 1 and 3 were shown and left their fences.
  // Sorting keeps the check independent of the disposal order.
  EXPECT_EQ(d, (std::vector<uint64_t>{2, 1001, 1003})) << "every payload nobody took is disposed of";
  EXPECT_EQ(fake_.ctx_off.load(), 1);
}

}  // namespace
