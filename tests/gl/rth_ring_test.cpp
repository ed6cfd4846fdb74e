// The render thread's command ring with fake callbacks: what the render
// thread sees, when it sees it, and how the producer waits. Built twice:
// with the address sanitizer like everything else, and alone under
// ThreadSanitizer (gl_rth_threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gl/gl_rth_ring.h"

namespace {

// A copy of one command's header as fake_exec saw it. word0 is the first payload word, or 0 when
// the payload is under 4 bytes; tests use it as a tag. at is the record's address in the ring,
// kept for comparing positions and not for reading later, since the ring reuses that space.
struct Seen {
  uint16_t op, flags;
  uint32_t size, payload_bytes, seq, word0;
  const void* at;
};

// Everything the fake render side records; the executor alone writes it
// while the thread runs, the test reads it after a drain or stop.
struct Fake {
  std::vector<Seen> seen;
  std::atomic<int> executed{0};
  std::atomic<int> gate_closed{0};  // exec of op 99 waits while set
  std::atomic<int> in_gate{0};
  // Bind calls are split by the thread they ran on, so a test can tell which side gave the context
  // up and which took it.
  std::atomic<int> binds_render{0}, releases_render{0}, binds_main{0}, releases_main{0};
  std::atomic<int> ticks{0};
  std::atomic<int> wrong_op{0};
  uint64_t tick_due_from_exec = 0;
};
// The callbacks ignore their void* argument and reach the fixture through this pointer, so it has
// to be set before rt_start and stay set until rt_stop has returned.
Fake* g_fake = nullptr;

void fake_exec(void*, const PsxRenderCmd* c, const void* payload) {
  // Counted here and checked by the test thread later: a filler handed to exec by mistake would
  // show up as op 0.
  if (c->op == 0) g_fake->wrong_op.fetch_add(1);
  uint32_t w = 0;
  if (c->payload_bytes >= 4) std::memcpy(&w, payload, 4);
  // Recorded before the gate and before executed goes up, so a command held at the gate is already
  // in seen but not yet in executed.
  g_fake->seen.push_back({c->op, c->flags, c->size, c->payload_bytes, c->seq, w, c});
  if (c->op == 99) {
    // Tells the test that the render thread is really inside this command, not merely about to
    // pick it up.
    g_fake->in_gate.store(1);
    while (g_fake->gate_closed.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    g_fake->in_gate.store(0);
  }
  // The tick is requested from inside exec because rt_tick_at is ignored off the render thread.
  // 3'000'000 ns puts it 3 ms ahead.
  if (c->op == 77) rt_tick_at(rt_now_ns() + 3'000'000);
  g_fake->executed.fetch_add(1);
}

void fake_bind(void*, int bind) {
  if (rt_on_render_thread())
    (bind ? g_fake->binds_render : g_fake->releases_render).fetch_add(1);
  else
    (bind ? g_fake->binds_main : g_fake->releases_main).fetch_add(1);
}

// Returning 0 asks for no further tick, so one request gives one call.
uint64_t fake_tick(void*, uint64_t) {
  g_fake->ticks.fetch_add(1);
  return 0;
}

// Polls about once a millisecond for 4000 rounds, so a condition that stays false fails the test
// after some 4 seconds or more instead of hanging it. The last call covers a change during the
// final sleep.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class RtRingTest : public testing::Test {
 protected:
  void SetUp() override { g_fake = &fake_; }
  void TearDown() override {
    // A test that fails early can leave the gate closed. It must open before rt_stop, which waits
    // for published commands and would otherwise hang on op 99.
    fake_.gate_closed.store(0);
    rt_stop();
    g_fake = nullptr;
  }
  void Start(uint64_t ring = 1u << 20, int frames = 2) {
    PsxRtConfig c{ring, frames, fake_exec, fake_bind, nullptr, fake_tick};
    // A failed ASSERT returns from this helper alone; the calling test carries on.
    ASSERT_EQ(rt_start(&c), 1);
  }
  // One command with `words` 32-bit words, the first one `tag`.
  static bool Record(uint16_t op, uint32_t bytes, uint32_t tag = 0) {
    void* p = rt_cmd_begin(op, 0, bytes);
    if (!p) return false;
    std::memset(p, 0, bytes);
    // A payload under 4 bytes has no room for the tag and stays all zero.
    if (bytes >= 4) std::memcpy(p, &tag, 4);
    rt_cmd_commit();
    return true;
  }
  PsxRtStats Stats() {
    PsxRtStats s{};
    rt_get_stats(&s);
    return s;
  }
  Fake fake_;
};

TEST_F(RtRingTest, StartRefusesBadConfigurations) {
  PsxRtConfig good{1u << 20, 2, fake_exec, fake_bind, nullptr, nullptr};
  struct Case {
    const char* what;
    PsxRtConfig cfg;
    bool null;
  } cases[] = {
      {"no record", good, true},
      {"no exec", {1u << 20, 2, nullptr, fake_bind, nullptr, nullptr}, false},
      {"no bind", {1u << 20, 2, fake_exec, nullptr, nullptr, nullptr}, false},
      {"below 1 MiB", {1u << 19, 2, fake_exec, fake_bind, nullptr, nullptr}, false},
      {"not a power of two", {(1u << 20) + 16, 2, fake_exec, fake_bind, nullptr, nullptr}, false},
  };
  // None of these refusals may touch the context: the bind totals at the end of the test count the
  // two successful starts alone.
  for (const Case& c : cases) EXPECT_EQ(rt_start(c.null ? nullptr : &c.cfg), 0) << c.what;
  EXPECT_EQ(rt_running(), 0);
  EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "nothing records while stopped";
  ASSERT_EQ(rt_start(&good), 1);
  EXPECT_EQ(rt_start(&good), 0) << "already running";
  EXPECT_EQ(Stats().max_frames, 2);
  rt_stop();
  PsxRtConfig zero = good;
  zero.max_frames_ahead = 0;
  ASSERT_EQ(rt_start(&zero), 1);
  EXPECT_EQ(Stats().max_frames, 1) << "0 frames ahead is taken as 1";
  rt_stop();
  EXPECT_EQ(fake_.binds_main.load(), 2) << "each stop hands the context back to the caller";
  // Each successful start releases the context on the calling thread so that the render thread can
  // take it.
  EXPECT_EQ(fake_.releases_main.load(), 2);
}

TEST_F(RtRingTest, RecordSizesSequenceNumbersAndOversize) {
  // Half of 32 MiB is 16 MiB, the largest record allowed, header included. The last size below
  // hits that limit exactly.
  Start(32u << 20);
  // A record is a 16-byte header plus the payload, rounded up to 16: 17 bytes give 33, stored as
  // 48.
  const struct {
    uint32_t payload, size;
  } sizes[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {(16u << 20) - 16, 16u << 20}};
  for (auto s : sizes) ASSERT_TRUE(Record(5, s.payload, s.payload)) << s.payload;
  // One 16-byte step past half the ring is refused, and so is a payload
  // whose 32-bit record size would wrap to a tiny record.
  EXPECT_EQ(rt_cmd_begin(5, 0, 16u << 20), nullptr);
  EXPECT_EQ(rt_cmd_begin(5, 0, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(rt_record_size(0xFFFFFFF0u), 0x100000000ull) << "0 in 32 bits";
  EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "op 0 is no command";
  // seen is a plain vector written by the render thread, so it may be read here only once the
  // drain has returned.
  rt_drain();
  ASSERT_EQ(fake_.seen.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(fake_.seen[i].size, sizes[i].size) << i;
    EXPECT_EQ(fake_.seen[i].payload_bytes, sizes[i].payload) << i;
    EXPECT_EQ(fake_.seen[i].seq, uint32_t(i + 1)) << "one counter from the start";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fake_.seen[i].at) % 16, 0u);
  }
  const PsxRtStats s = Stats();
  // The two payloads that were too large count; the refused op 0 does not.
  EXPECT_EQ(s.oversize, 2u);
  EXPECT_EQ(s.records, 5u);
  EXPECT_EQ(s.bytes, 16u + 32 + 32 + 48 + (16u << 20));
}

// A command reserved at its largest and closed smaller (how the recorder
// writes a group in place), in the ring and in a batch: its header tells the
// real size, the next command starts right after it, and rt_cmd_push makes
// the same records as begin, copy and commit.
TEST_F(RtRingTest, ACommandClosedSmallerEndsWhereItsPayloadEnds) {
  Start();
  const uint32_t tags[3] = {11, 12, 13};
  // Reserves 2048 bytes but commits 40, so the record is 16 + 40 = 56, rounded up to 64. Had the
  // reservation counted, the next command would start 2064 bytes on.
  const auto grown = [&](uint32_t tag) {
    auto* p = static_cast<uint32_t*>(rt_cmd_begin(47, 0, 2048));
    ASSERT_NE(p, nullptr);
    p[0] = tag;
    rt_cmd_commit_bytes(40);
  };
  grown(tags[0]);
  ASSERT_EQ(rt_cmd_push(9, 3, &tags[1], 4), 1);
  ASSERT_EQ(rt_batch_begin(), 1);
  grown(tags[2]);
  ASSERT_EQ(rt_cmd_push(9, 0, &tags[1], 4), 1);
  ASSERT_EQ(rt_batch_try_commit(), 1);
  rt_drain();
  ASSERT_EQ(fake_.seen.size(), 4u);
  const auto* base = static_cast<const uint8_t*>(fake_.seen[0].at);
  // The offsets are running sums of the sizes before them: 0, 64, 64 + 32 = 96, 96 + 64 = 160. The
  // batch therefore lands directly behind the plain commands, with no gap.
  const struct {
    uint16_t op, flags;
    uint32_t size, payload, word0;
    ptrdiff_t at;
  } want[] = {{47, 0, 64, 40, 11, 0}, {9, 3, 32, 4, 12, 64}, {47, 0, 64, 40, 13, 96}, {9, 0, 32, 4, 12, 160}};
  for (size_t i = 0; i < 4; ++i) {
    const Seen& s = fake_.seen[i];
    EXPECT_EQ(s.op, want[i].op) << i;
    EXPECT_EQ(s.flags, want[i].flags) << i;
    EXPECT_EQ(s.size, want[i].size) << i;
    EXPECT_EQ(s.payload_bytes, want[i].payload) << i;
    EXPECT_EQ(s.word0, want[i].word0) << i;
    EXPECT_EQ(static_cast<const uint8_t*>(s.at) - base, want[i].at) << i;
  }
  EXPECT_EQ(Stats().bytes, 2u * (64 + 32));
  EXPECT_EQ(rt_cmd_push(0, 0, tags, 4), 0) << "op 0 is no command";
}

TEST_F(RtRingTest, ARecordThatWouldCrossTheEndFollowsAFiller) {
  Start();
  // 3 x 320 KiB + 16-byte headers leave less than 100 KiB before the end.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(Record(3, 320u << 10, i));
  rt_drain();
  // The three records take 3 x 327,696 = 983,088 of 1,048,576 bytes, leaving 65,488. This one
  // needs 102,416, so it must go to the start, which the drain above has freed.
  ASSERT_TRUE(Record(4, 100u << 10, 7));
  rt_drain();
  ASSERT_EQ(fake_.seen.size(), 4u);
  EXPECT_EQ(fake_.seen[3].at, fake_.seen[0].at) << "the record after the filler starts the ring";
  EXPECT_EQ(fake_.seen[3].word0, 7u);
  EXPECT_EQ(fake_.wrong_op.load(), 0) << "a filler never reaches exec";
  EXPECT_EQ(Stats().bytes, 3 * ((320u << 10) + 16) + (100u << 10) + 16) << "fillers are not counted";
}

TEST_F(RtRingTest, SmallCommandsWaitForTheThresholdOrAFrameEnd) {
  Start();
  // The render thread is kept inside a command while the producer records,
  // so what it runs next is exactly what was published.
  const auto hold = [&] {
    fake_.gate_closed.store(1);
    Record(99, 4);
    rt_frame_end();
    return eventually([&] { return fake_.in_gate.load() == 1; });
  };
  ASSERT_TRUE(hold());
  for (uint32_t i = 0; i < 31; ++i) ASSERT_TRUE(Record(1, 8, i));
  fake_.gate_closed.store(0);
  // Time for a wrongly published command to run; a slow machine can't make this check fail
  // falsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(fake_.executed.load(), 1) << "31 commands stay unpublished";
  rt_frame_end();
  // 1 gate command + 31 small ones = 32.
  EXPECT_TRUE(eventually([&] { return fake_.executed.load() == 32; })) << "a frame end publishes";
  // The marker comes after the commands, so the frame count may still lag behind executed and has
  // to be polled.
  EXPECT_TRUE(eventually([&] { return Stats().frames_consumed == 2; }));
  EXPECT_EQ(rt_frames_ahead(), 0);
  ASSERT_TRUE(hold());
  for (uint32_t i = 0; i < 32; ++i) ASSERT_TRUE(Record(1, 8, i));
  fake_.gate_closed.store(0);
  // 32 from before + 1 gate command + 32 new ones = 65, with no frame end after them.
  EXPECT_TRUE(eventually([&] { return fake_.executed.load() == 65; })) << "the 32nd command publishes";
  rt_drain();
  // Strictly rising but not consecutive: markers use up numbers without reaching exec.
  for (size_t i = 1; i < fake_.seen.size(); ++i) ASSERT_LT(fake_.seen[i - 1].seq, fake_.seen[i].seq);
  // Op 99 took 1 and the marker 2, so the first small command has 3.
  EXPECT_EQ(fake_.seen[1].seq, 3u) << "the frame-end marker took a sequence number";
}

TEST_F(RtRingTest, FrameEndsWaitForTheFramesAheadLimit) {
  Start(1u << 20, 1);
  fake_.gate_closed.store(1);
  ASSERT_TRUE(Record(99, 4));
  rt_frame_end();  // one frame in flight: within the limit
  EXPECT_EQ(rt_frames_ahead(), 0) << "the render thread has not reached the marker yet";
  std::atomic<int> returned{0};
  // The second frame end should block, so it runs on its own thread while the test watches. The
  // test thread records nothing until the join, which keeps it to one producer at a time.
  std::thread producer([&] {
    Record(1, 4);
    rt_frame_end();
    returned.store(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(returned.load(), 0) << "two unexecuted frames with a limit of 1";
  // Op 99 can now finish, the first marker behind it is consumed, and the blocked frame end is
  // back within the limit.
  fake_.gate_closed.store(0);
  producer.join();
  const PsxRtStats s = Stats();
  EXPECT_EQ(s.backpressure_waits, 1u);
  // The second frame may or may not have run by now, so the difference is 0 or 1.
  EXPECT_LE(s.frames_produced - s.frames_consumed, 1u) << "at most one ended frame unexecuted on return";
  EXPECT_EQ(rt_backpressure_events(), 1u);
}

TEST_F(RtRingTest, AHeldContextRunsOnTheMainThread) {
  Start();
  ASSERT_TRUE(Record(1, 4));
  rt_acquire("first");
  EXPECT_EQ(fake_.executed.load(), 1) << "acquire drains first";
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(fake_.releases_render.load(), 1);
  EXPECT_EQ(fake_.binds_main.load(), 1);
  rt_acquire("again");  // already held: nothing
  EXPECT_EQ(Stats().acquires, 1u);
  const PsxRtStats before = Stats();
  // With the context held, the frame counts as produced and consumed at once, so nothing is left
  // in flight.
  rt_frame_end();
  const PsxRtStats after = Stats();
  EXPECT_EQ(after.frames_produced, before.frames_produced + 1);
  EXPECT_EQ(after.frames_consumed, before.frames_consumed + 1);
  EXPECT_EQ(rt_frames_ahead(), 0);
  EXPECT_EQ(rt_batch_begin(), 0) << "no batch while held";
  rt_release();
  rt_release();  // not held: nothing
  EXPECT_EQ(Stats().releases, 1u);
  // The first bind came from the start, the second follows the release. It happens on the other
  // thread, hence the polling.
  EXPECT_TRUE(eventually([&] { return fake_.binds_render.load() == 2; })) << "the render thread binds again";
  ASSERT_TRUE(Record(2, 4));
  rt_drain();
  EXPECT_EQ(fake_.executed.load(), 2);
  EXPECT_EQ(fake_.seen.size(), 2u) << "no marker was written while held";
}

TEST_F(RtRingTest, TheAcquireLogKeepsTheNewest) {
  Start();
  PsxRtAcquireEvent ev[16];
  EXPECT_EQ(rt_acquire_events(ev, 16), 0);
  static const char* names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 100; ++i) {
    rt_acquire(i == 99 ? nullptr : names[i % 4]);
    rt_release();
    // Moves the frame number on, so acquire i is logged under frame i.
    rt_frame_end();
  }
  ASSERT_EQ(rt_acquire_events(ev, 16), 16);
  EXPECT_STREQ(ev[0].reason, "?") << "no reason given";
  // Newest first: entry k holds frame 99 - k, so the 16th holds 84.
  EXPECT_EQ(ev[0].frame, 99u);
  EXPECT_STREQ(ev[1].reason, names[98 % 4]);
  EXPECT_EQ(ev[15].frame, 84u);
  EXPECT_EQ(rt_acquire_events(ev, 0), 0);
}

TEST_F(RtRingTest, ABatchLandsWholeOrIsDroppedWithoutWaiting) {
  Start();
  ASSERT_EQ(rt_batch_begin(), 1);
  EXPECT_EQ(rt_batch_begin(), 0) << "one batch at a time";
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(Record(6, 12, 100 + i));
  EXPECT_EQ(fake_.executed.load(), 0);
  ASSERT_EQ(rt_batch_try_commit(), 1);
  EXPECT_EQ(rt_batch_active(), 0);
  EXPECT_TRUE(eventually([&] { return fake_.executed.load() == 3; })) << "a batch publishes at once";
  // A refused command fails the batch, which is then dropped whole.
  ASSERT_EQ(rt_batch_begin(), 1);
  ASSERT_TRUE(Record(6, 12, 200));
  // 600 KiB is over half of the 1 MiB ring. The refusal marks the open batch as failed, though the
  // command before it was accepted.
  EXPECT_FALSE(Record(6, 600u << 10));
  EXPECT_EQ(rt_batch_try_commit(), 0);
  // A full ring: the batch is dropped at once, a plain command waits.
  fake_.gate_closed.store(1);
  ASSERT_TRUE(Record(99, 4));
  // With op 99 stuck at the gate none of this space is freed. Three records of 300 KiB leave under
  // 130 KiB, too little for the 200 KiB ones that follow.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Record(6, 300u << 10));
  rt_frame_end();
  ASSERT_EQ(rt_batch_begin(), 1);
  // Recording into a batch succeeds even though the ring has no room; the lack of space shows at
  // the commit.
  ASSERT_TRUE(Record(6, 200u << 10, 300));
  EXPECT_EQ(rt_batch_try_commit(), 0);
  EXPECT_EQ(rt_batch_active(), 0) << "dropped";
  std::atomic<int> landed{0};
  // The same size as the dropped batch, but as a plain command. It blocks until the gate opens, so
  // it needs a thread of its own.
  std::thread later([&] {
    Record(6, 200u << 10, 400);
    landed.store(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(landed.load(), 0) << "outside a batch the producer waits for space";
  fake_.gate_closed.store(0);
  later.join();
  rt_drain();
  EXPECT_GE(Stats().ring_full_waits, 1u);
  for (const Seen& s : fake_.seen) {
    EXPECT_NE(s.word0, 200u) << "nothing of a failed batch ran";
    EXPECT_NE(s.word0, 300u) << "nothing of a dropped batch ran";
  }
  EXPECT_EQ(fake_.seen.back().word0, 400u);
}

TEST_F(RtRingTest, StopRunsWhatWasPublishedAndHandsTheContextBack) {
  Start();
  // By the 32-command threshold alone, 96 would be published and 4 still pending; the stop has to
  // run those too.
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(Record(2, 64, i));
  rt_stop();
  EXPECT_EQ(fake_.executed.load(), 100);
  EXPECT_EQ(rt_running(), 0);
  EXPECT_EQ(fake_.binds_main.load(), 1);
  EXPECT_EQ(fake_.releases_render.load(), 1);
  // Stopping while held does not drain and leaves the context with the caller.
  Start();
  rt_acquire("hold");
  // The caller already has the context from the acquire, so a second bind here would raise
  // binds_main to 3.
  rt_stop();
  EXPECT_EQ(fake_.binds_main.load(), 2) << "bound once by the acquire, not again by the stop";
}

TEST_F(RtRingTest, TheTickRunsWhenDue) {
  Start();
  rt_tick_at(rt_now_ns());  // off the render thread: ignored
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_.ticks.load(), 0);
  ASSERT_TRUE(Record(77, 4));
  // One command is below the publishing threshold, so without the frame end op 77 would not run
  // and no tick would be requested.
  rt_frame_end();
  EXPECT_TRUE(eventually([&] { return fake_.ticks.load() == 1; })) << "an idle thread wakes for its tick";
  // Well past the 3 ms delay, so a tick that repeated itself would be counted by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_.ticks.load(), 1) << "the tick asked for no next time";
}

}  // namespace
