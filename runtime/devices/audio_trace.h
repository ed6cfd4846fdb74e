// The audio trace: four PCM taps with frame counts and peaks, the host
// pump's counters and a ring of audio events, read by the diagnostics.
// Taps: 0 the SPU output as delivered (after the shadow mix), 1 CD audio
// pushed into the SPU, 2 what the host plays, 3 the exact voice sum. Main
// thread, except tap 2 in callback mode, fed from SDL's audio thread (no
// other tap shares its counters).
#pragma once
#include <cstdint>

constexpr int AUDIO_TRACE_TAPS = 4;
constexpr uint32_t AUDIO_TRACE_EVENTS = 1u << 15;  // 32,768: a few minutes of events, then a long run stays flat

// Event kinds.
enum : int {
  AUDIO_EV_SPU_WRITE = 1,   // address, value
  AUDIO_EV_PUMP = 2,        // frames, queue depth
  AUDIO_EV_PUMP_SKIP = 3,   // queued bytes
  AUDIO_EV_UNDERRUN = 4,
  AUDIO_EV_MUTE = 5,
  AUDIO_EV_UNMUTE = 6,
  AUDIO_EV_CD_PUSH = 7,     // guest cycle (low 32 bits), frames held
  AUDIO_EV_DMA_TO_SPU = 8,  // words, address
  AUDIO_EV_CD_SILENT = 9,   // a silent run in delivered CD audio
  AUDIO_EV_FF_SINK = 10,    // frames discarded while fast-forwarding
  AUDIO_EV_DMA_FROM_SPU = 11,
};

struct AudioTraceEvent {
  uint64_t seq;
  uint64_t tap0_frames;  // SPU output frames traced when the event was noted
  uint32_t frame;        // the host frame noted last
  uint16_t kind;
  uint16_t zero;
  uint32_t a, b;
};
static_assert(sizeof(AudioTraceEvent) == 32);

struct AudioTraceStats {
  uint64_t frames[AUDIO_TRACE_TAPS];
  uint64_t nonzero[AUDIO_TRACE_TAPS];
  uint64_t audible[AUDIO_TRACE_TAPS];
  int32_t peak[AUDIO_TRACE_TAPS];
  uint64_t pump_calls, pump_skips, underruns;
  uint32_t queue_high, queue_low;  // 0 when no pump reported a depth
  uint64_t mutes, unmutes;
  uint64_t events_total;
};

// Clears taps, counters and events; the tap rates stay.
void audio_trace_init();
void audio_trace_set_tap_rate(int tap, uint32_t rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(int kind, uint32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* stats);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total();
// The newest min(n, total, ring size) events, oldest first.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n);
// WAV dumps are not available in this build: always -1.
int audio_trace_dump_wav(int tap, const char* path, uint32_t max_frames);
