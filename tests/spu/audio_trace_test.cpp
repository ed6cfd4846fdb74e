// The audio trace: tap magnitudes and peaks, the pump and mute counters,
// the event ring (oldest first, capped at its size) and what a clear keeps.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/devices/audio_trace.h"

namespace {

// Feeds PCM frames and events into the process-wide audio trace, then checks the stats copy or
// event list it hands back. The trace state outlives a single test, so the fixture clears it on
// both sides of each one. That clear spares the tap rates, so a test that changes a rate has to
// put it back itself.
class AudioTrace : public ::testing::Test {
 protected:
  void SetUp() override { audio_trace_init(); }
  void TearDown() override { audio_trace_init(); }
};

TEST_F(AudioTrace, TapsCountNonzeroAndAudibleFramesByTheLouderChannel) {
  struct Case {
    int16_t l, r;
    bool nonzero, audible;
    // Wider than a sample, because -32768 has magnitude 32768, one more than int16_t can hold.
    int32_t magnitude;
  } cases[] = {
      {0, 0, false, false, 0},     {0, 1, true, false, 1},       {-256, 200, true, false, 256},
      {0, 257, true, true, 257},   {-32768, 5, true, true, 32768}, {32767, -32767, true, true, 32767},
  };
  for (const Case& c : cases) {
    // Counts and peaks accumulate, so without a clear per case the second case would already see
    // two frames on tap 1.
    audio_trace_init();
    const int16_t frame[2] = {c.l, c.r};
    audio_trace_pcm(1, frame, 1);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    SCOPED_TRACE(std::to_string(c.l) + "/" + std::to_string(c.r));
    EXPECT_EQ(s.frames[1], 1u);
    EXPECT_EQ(s.nonzero[1], c.nonzero ? 1u : 0u);
    EXPECT_EQ(s.audible[1], c.audible ? 1u : 0u);
    EXPECT_EQ(s.peak[1], c.magnitude);
    EXPECT_EQ(s.frames[0] + s.frames[2] + s.frames[3], 0u);
  }
}

TEST_F(AudioTrace, PeaksKeepTheMaximumAndBadInputIsIgnored) {
  // Two interleaved stereo frames: the first peaks at 3000 through its negative right sample, the
  // second stays at 10, too quiet to count as audible.
  const int16_t loud[4] = {1000, -3000, 10, 10};
  const int16_t soft[2] = {100, 100};
  audio_trace_pcm(0, loud, 2);
  audio_trace_pcm(0, soft, 1);
  // A null buffer, a count of zero or below and a tap outside 0 to 3 must all leave the totals
  // alone, so tap 0 stays at 2 + 1 = 3 frames.
  audio_trace_pcm(0, nullptr, 5);
  audio_trace_pcm(0, soft, 0);
  audio_trace_pcm(0, soft, -1);
  audio_trace_pcm(4, soft, 1);
  audio_trace_pcm(-1, soft, 1);
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.frames[0], 3u);
  EXPECT_EQ(s.peak[0], 3000);
  EXPECT_EQ(s.audible[0], 1u);
  EXPECT_EQ(audio_trace_tap_total(0), 3u);
  EXPECT_EQ(audio_trace_tap_total(4), 0u);
}

TEST_F(AudioTrace, PumpAndMuteEventsFeedTheirCounters) {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.queue_high, 0u);
  EXPECT_EQ(s.queue_low, 0u) << "no depth reported yet";
  // The last argument is the queue depth: 40, 12, 90 gives a low mark of 12 and a high mark of 90.
  audio_trace_event(AUDIO_EV_PUMP, 735, 40);
  audio_trace_event(AUDIO_EV_PUMP, 735, 12);
  audio_trace_event(AUDIO_EV_PUMP, 735, 90);
  // Carries 0 as its last argument, yet the low mark stays 12, since only pump events report a
  // depth.
  audio_trace_event(AUDIO_EV_PUMP_SKIP, 40000, 0);
  audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
  audio_trace_event(AUDIO_EV_UNDERRUN, 3, 1);
  audio_trace_event(AUDIO_EV_MUTE, 0, 0);
  audio_trace_event(AUDIO_EV_UNMUTE, 0, 0);
  audio_trace_event(AUDIO_EV_SPU_WRITE, 0x1F801DAA, 0xC000);
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.pump_calls, 3u);
  EXPECT_EQ(s.queue_high, 90u);
  EXPECT_EQ(s.queue_low, 12u);
  EXPECT_EQ(s.pump_skips, 1u);
  EXPECT_EQ(s.underruns, 2u);
  EXPECT_EQ(s.mutes, 1u);
  EXPECT_EQ(s.unmutes, 1u);
  // 3 pumps, 1 skip, 2 underruns, 1 mute, 1 unmute and the register write, which feeds none of the
  // counters checked above but still counts here.
  EXPECT_EQ(s.events_total, 9u);
}

TEST_F(AudioTrace, EventsComeBackOldestFirstWithTheTapAndFrameThen) {
  const int16_t f[2] = {1, 1};
  audio_trace_note_frame(7);
  audio_trace_event(AUDIO_EV_CD_PUSH, 100, 5);
  // One frame on tap 0 between the two events, so the first keeps a tap position of 0 and the
  // second records 1.
  audio_trace_pcm(0, f, 1);
  audio_trace_note_frame(8);
  audio_trace_event(AUDIO_EV_DMA_TO_SPU, 16, 0x1000);
  std::vector<AudioTraceEvent> ev(8);
  ASSERT_EQ(audio_trace_events_get(ev.data(), 8), 2u);
  EXPECT_EQ(ev[0].seq, 0u);
  EXPECT_EQ(ev[0].kind, AUDIO_EV_CD_PUSH);
  EXPECT_EQ(ev[0].frame, 7u);
  EXPECT_EQ(ev[0].tap0_frames, 0u);
  EXPECT_EQ(ev[0].a, 100u);
  EXPECT_EQ(ev[0].b, 5u);
  EXPECT_EQ(ev[1].seq, 1u);
  EXPECT_EQ(ev[1].frame, 8u);
  EXPECT_EQ(ev[1].tap0_frames, 1u);
  EXPECT_EQ(ev[1].zero, 0u);
  ASSERT_EQ(audio_trace_events_get(ev.data(), 1), 1u);
  EXPECT_EQ(ev[0].seq, 1u) << "the newest one";
  EXPECT_EQ(audio_trace_events_get(nullptr, 8), 0u);
  EXPECT_EQ(audio_trace_events_get(ev.data(), 0), 0u);
  audio_trace_init();
  EXPECT_EQ(audio_trace_events_get(ev.data(), 8), 0u);
}

TEST_F(AudioTrace, TheRingHoldsTheNewestEventsUpToItsSize) {
  const uint32_t extra = 1000;
  // The index travels as the event's first argument, so after 1000 overwrites the oldest survivor
  // must carry 1000.
  for (uint32_t i = 0; i < AUDIO_TRACE_EVENTS + extra; i++) audio_trace_event(AUDIO_EV_SPU_WRITE, i, 0);
  EXPECT_EQ(audio_trace_events_total(), uint64_t(AUDIO_TRACE_EVENTS) + extra);
  std::vector<AudioTraceEvent> ev(AUDIO_TRACE_EVENTS + 10);
  ASSERT_EQ(audio_trace_events_get(ev.data(), uint32_t(ev.size())), AUDIO_TRACE_EVENTS);
  EXPECT_EQ(ev.front().a, extra);
  EXPECT_EQ(ev[AUDIO_TRACE_EVENTS - 1].a, AUDIO_TRACE_EVENTS + extra - 1);
  // Samples the ring in strides to check that sequence numbers run on without gaps where the
  // storage wraps.
  for (uint32_t i = 1; i < AUDIO_TRACE_EVENTS; i += 4099) ASSERT_EQ(ev[i].seq, ev[0].seq + i);
}

TEST_F(AudioTrace, InitClearsEverythingButTheTapRates) {
  audio_trace_set_tap_rate(2, 48000);
  audio_trace_set_tap_rate(1, 0);   // ignored
  audio_trace_set_tap_rate(4, 8000);  // ignored
  const int16_t f[2] = {500, 500};
  audio_trace_pcm(2, f, 1);
  audio_trace_event(AUDIO_EV_PUMP, 1, 5);
  audio_trace_init();
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.frames[2], 0u);
  EXPECT_EQ(s.peak[2], 0);
  EXPECT_EQ(s.pump_calls, 0u);
  EXPECT_EQ(s.queue_low, 0u);
  EXPECT_EQ(s.events_total, 0u);
  EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
  EXPECT_EQ(audio_trace_tap_rate(1), 44100u);
  EXPECT_EQ(audio_trace_tap_rate(9), 44100u);
  // The clear in the fixture would leave 48000 in place for later tests.
  audio_trace_set_tap_rate(2, 44100);
  EXPECT_EQ(audio_trace_dump_wav(0, "x.wav", 100), -1);
}

}  // namespace
