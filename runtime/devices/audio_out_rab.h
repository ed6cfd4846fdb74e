// Resampling audio buffer with dynamic rate control: the main thread pushes
// 16-bit frames at the input rate, the audio device's thread pulls frames at
// the output rate through a windowed-sinc polyphase filter, and a small
// controller nudges the resampling step so the fill stays near its target.
// Not thread-safe by itself: the caller holds the device lock around push,
// pull and statistics reads. Times are host milliseconds of input audio.
#pragma once
#include <cstdint>

struct RabConfig {
  uint32_t channels;
  double input_rate, output_rate;
  int32_t taps, phases;
  double target_ms, limit_ms;
  double kp, ki, max_correction;
  double filter_tc_ms;
  double slew_pct_per_s;
  double deadband_ms;
};

struct RabState {
  RabConfig cfg;
  int32_t half;
  float* bank;  // phases x taps
  float* ring;  // capacity x channels
  int64_t capacity;
  uint64_t write;
  double read;
  double step;
  double smoothed_error, applied_correction, integral;
  double fade_gain;
  uint32_t primed;
  float last_l, last_r;
  uint64_t frames_pushed, frames_pulled, underrun_frames, overflow_frames;
  double fill_ms, correction;
};

struct RabStats {
  uint64_t frames_pushed, frames_pulled, underrun_frames, overflow_frames;
  double fill_ms, correction;
};

enum {
  RAB_OK = 0,
  RAB_ERR_NULL = 1,
  RAB_ERR_CHANNELS = 2,
  RAB_ERR_TAPS = 3,
  RAB_ERR_PHASES = 4,
  RAB_ERR_RATE = 5,
  RAB_ERR_NOMEM_BANK = 6,
  RAB_ERR_NOMEM_RING = 7,
};

void rab_config_defaults(RabConfig* config);
int rab_init(RabState* state, const RabConfig* config);
void rab_free(RabState* state);
double rab_fill_ms(const RabState* state);
void rab_push(RabState* state, const int16_t* frames, int count);
int rab_pull(RabState* state, int16_t* frames, int count);
void rab_get_stats(const RabState* state, RabStats* stats);
