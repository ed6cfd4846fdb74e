// The audio trace. The taps and counters are plain file-level records; the
// event ring follows the diagnostics' ring scheme, so its 16 MiB cost no
// resident memory until events are written and a clear hands the pages back.
#include "runtime/devices/audio_trace.h"

#include <atomic>

#include "diag/diag_ring.h"
#include "platform/plat_memory.h"

namespace {

// audio_trace_pcm adds frame counts and peaks to one tap, while audio_trace_event updates the pump
// counters and then, only when the diagnostics' rings are on, fills one ring slot. Each event is
// stamped with tap 0's frame count and the host frame noted last, so audio_trace_note_frame has to
// run before a frame's events for the stamp to fit. Reading the statistics clears nothing;
// audio_trace_init does that.
struct AudioTap {
  uint64_t frames, nonzero, audible;
  int32_t peak;
};

AudioTap s_taps[AUDIO_TRACE_TAPS];
uint32_t s_tap_rate[AUDIO_TRACE_TAPS] = {44100, 44100, 44100, 44100};
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mutes, s_unmutes;
// The low mark starts at the largest value so that the first pump replaces it; the statistics show
// 0 while it is still there.
uint32_t s_queue_high, s_queue_low = 0xFFFFFFFFu;
uint32_t s_noted_frame;

AudioTraceEvent (&s_events)[AUDIO_TRACE_EVENTS] =
    plat_mem_table<AudioTraceEvent[AUDIO_TRACE_EVENTS]>("the audio event ring", PLAT_TABLE_TRACE);
std::atomic<uint64_t> s_event_seq{0};

}  // namespace

void audio_trace_init() {
  for (AudioTap& t : s_taps) t = AudioTap{};
  s_pump_calls = s_pump_skips = s_underruns = s_mutes = s_unmutes = 0;
  s_queue_high = 0;
  s_queue_low = 0xFFFFFFFFu;
  s_noted_frame = 0;
  s_event_seq.store(0);
  diag_ring_release(s_events);
}

void audio_trace_set_tap_rate(int tap, uint32_t rate) {
  if (tap < 0 || tap >= AUDIO_TRACE_TAPS || rate == 0) return;
  s_tap_rate[tap] = rate;
}

// An unknown tap answers 44100, the rate each tap starts with.
uint32_t audio_trace_tap_rate(int tap) { return tap >= 0 && tap < AUDIO_TRACE_TAPS ? s_tap_rate[tap] : 44100; }

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

void audio_trace_pcm(int tap, const int16_t* frames, int count) {
  if (!frames || count <= 0 || tap < 0 || tap >= AUDIO_TRACE_TAPS) return;
  AudioTap& t = s_taps[tap];
  uint64_t nonzero = 0, audible = 0;
  int32_t peak = t.peak;
  for (int i = 0; i < count; i++) {
    // Frames are interleaved stereo pairs, so the buffer must hold 2 * count samples.
    int32_t l = frames[2 * i], r = frames[2 * i + 1];
    l = l < 0 ? -l : l;  // in 32 bits, so -32768 counts as 32768
    r = r < 0 ? -r : r;
    // The louder channel decides for the frame: (-300, 10) gives 300, which counts as nonzero and,
    // being above 256, as audible.
    const int32_t m = l > r ? l : r;
    nonzero += m > 0;
    audible += m > 256;
    if (m > peak) peak = m;
  }
  t.frames += (uint64_t)count;
  t.nonzero += nonzero;
  t.audible += audible;
  t.peak = peak;
}

void audio_trace_event(int kind, uint32_t a, uint32_t b) {
  switch (kind) {
    case AUDIO_EV_PUMP:
      s_pump_calls++;
      // Only a pump carries a queue depth, so no other kind may move the two marks.
      if (b > s_queue_high) s_queue_high = b;
      if (b < s_queue_low) s_queue_low = b;
      break;
    case AUDIO_EV_PUMP_SKIP: s_pump_skips++; break;
    case AUDIO_EV_UNDERRUN: s_underruns++; break;
    case AUDIO_EV_MUTE: s_mutes++; break;
    case AUDIO_EV_UNMUTE: s_unmutes++; break;
    default: break;
  }
  if (!diag_server_rings_on()) return;  // the counters above feed the stats
  const uint64_t n = diag_ring_claim(s_event_seq);
  // The sequence number picks the slot: n = 32768 lands on slot 0 again and overwrites the oldest
  // event. The fields are filled before the slot is published.
  AudioTraceEvent& e = s_events[n % AUDIO_TRACE_EVENTS];
  diag_slot_open(e);
  // Ties the event to a place in the SPU output rather than to host time.
  e.tap0_frames = s_taps[0].frames;
  e.frame = s_noted_frame;
  e.kind = (uint16_t)kind;
  e.zero = 0;
  e.a = a;
  e.b = b;
  diag_slot_publish(e, n);
}

void audio_trace_get_stats(AudioTraceStats* stats) {
  if (!stats) return;
  *stats = AudioTraceStats{};
  for (int t = 0; t < AUDIO_TRACE_TAPS; t++) {
    stats->frames[t] = s_taps[t].frames;
    stats->nonzero[t] = s_taps[t].nonzero;
    stats->audible[t] = s_taps[t].audible;
    stats->peak[t] = s_taps[t].peak;
  }
  stats->pump_calls = s_pump_calls;
  stats->pump_skips = s_pump_skips;
  stats->underruns = s_underruns;
  stats->queue_high = s_queue_high;
  stats->queue_low = s_queue_low == 0xFFFFFFFFu ? 0 : s_queue_low;
  stats->mutes = s_mutes;
  stats->unmutes = s_unmutes;
  stats->events_total = audio_trace_events_total();
}

uint64_t audio_trace_tap_total(int tap) { return tap >= 0 && tap < AUDIO_TRACE_TAPS ? s_taps[tap].frames : 0; }

uint64_t audio_trace_events_total() { return s_event_seq.load(std::memory_order_acquire); }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n) {
  return diag_ring_copy_tail(s_events, audio_trace_events_total(), out, n);
}

int audio_trace_dump_wav(int, const char*, uint32_t) { return -1; }
