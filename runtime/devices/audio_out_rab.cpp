// Resampling buffer: ring of float frames, Blackman-windowed sinc bank, and
// the fill controller. See audio_out_rab.h for the threading contract.
#include "runtime/devices/audio_out_rab.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// rab_init checks a RabConfig and builds a filter bank and a ring. rab_push then appends at write,
// and rab_pull reads around the fractional position read; both positions count input frames from
// the start and are reduced modulo capacity only when the ring is indexed. Each pull first turns
// the current fill into a new step and then makes all its frames with that step. Output stays
// silent until the fill has once reached target_ms, and a fade gain covers later gaps. After
// rab_free, a push does nothing and a pull writes silence.
void rab_config_defaults(RabConfig* c) {
  if (!c) return;
  *c = RabConfig{};
  c->channels = 2;
  c->input_rate = 48000;
  c->output_rate = 48000;
  c->taps = 32;
  c->phases = 512;
  c->target_ms = 180;
  c->limit_ms = 280;
  c->kp = 0.02;
  c->ki = 0;
  c->max_correction = 0.005;
  c->filter_tc_ms = 75;
  c->slew_pct_per_s = 0.75;
  c->deadband_ms = 1.0;
}

int rab_init(RabState* s, const RabConfig* c) {
  if (!s || !c) return RAB_ERR_NULL;
  if (c->channels != 1 && c->channels != 2) return RAB_ERR_CHANNELS;
  // An even count splits around the current frame: half - 1 taps before it, one on it and half
  // after it.
  if (c->taps < 4 || (c->taps & 1)) return RAB_ERR_TAPS;
  if (c->phases < 16) return RAB_ERR_PHASES;
  if (!(c->input_rate > 0) || !(c->output_rate > 0)) return RAB_ERR_RATE;
  const int taps = c->taps, phases = c->phases, half = taps / 2;
  float* bank = (float*)malloc(sizeof(float) * (size_t)taps * (size_t)phases);
  if (!bank) return RAB_ERR_NOMEM_BANK;
  // With the defaults this is 280 ms: 13440 frames at 48000 Hz, plus 32 taps and 2 spare, 13474 in
  // all.
  double ms = std::fmax(40 + c->target_ms, c->limit_ms);
  int64_t capacity = (int64_t)std::floor(ms * c->input_rate / 1000.0) + taps + 2;
  float* ring = (float*)calloc((size_t)capacity * c->channels, sizeof(float));
  if (!ring) {
    free(bank);
    return RAB_ERR_NOMEM_RING;
  }
  // A lower output rate pulls the cutoff down with it, which keeps out content the output cannot
  // carry.
  const double cutoff = 0.92 * std::fmin(c->output_rate / c->input_rate, 1.0);
  for (int p = 0; p < phases; p++) {
    float* row = bank + (size_t)p * taps;
    double sum = 0;
    for (int k = 0; k < taps; k++) {
      // Distance of tap k from the position p / phases. With 32 taps and p = 0, k = 15 gives 0:
      // that tap sits on the current frame.
      double x = (k + 1 - half) - (double)p / phases;
      double w = 0;
      if (std::fabs(x / half) < 1) {
        double u = x / half + 1;
        w = 0.42 - 0.5 * std::cos(M_PI * u) + 0.08 * std::cos(2 * M_PI * u);
      }
      // At x = 0 the quotient would be 0 / 0; its limit is the cutoff.
      double h = std::fabs(x * cutoff) < 1e-9 ? cutoff : std::sin(M_PI * x * cutoff) / (M_PI * x);
      row[k] = (float)(w * h);
      sum += row[k];
    }
    // Rows that sum to 1 keep a steady signal at the same level in every phase.
    if (sum > 1e-12)
      for (int k = 0; k < taps; k++) row[k] = (float)(row[k] / sum);
  }
  *s = RabState{};
  s->cfg = *c;
  s->half = half;
  s->bank = bank;
  s->ring = ring;
  s->capacity = capacity;
  // Starting half - 1 frames in keeps the first tap's index from going below 0 in rab_pull's
  // unsigned arithmetic.
  s->read = half - 1;
  s->step = c->input_rate / c->output_rate;
  return RAB_OK;
}

void rab_free(RabState* s) {
  if (!s) return;
  free(s->bank);
  free(s->ring);
  s->bank = nullptr;
  s->ring = nullptr;
}

double rab_fill_ms(const RabState* s) {
  double frames = (double)s->write - s->read;
  return (frames > 0 ? frames : 0) * 1000.0 / s->cfg.input_rate;
}

void rab_push(RabState* s, const int16_t* frames, int count) {
  if (!s || !s->ring || !frames || count <= 0) return;
  const uint32_t ch = s->cfg.channels;
  for (int i = 0; i < count; i++) {
    // A full ring gives up its oldest frame, so the newest input is kept.
    if ((double)s->write - s->read >= (double)(s->capacity - 1)) {
      s->read += 1;
      s->overflow_frames++;
    }
    float* dst = s->ring + (size_t)(s->write % (uint64_t)s->capacity) * ch;
    for (uint32_t c = 0; c < ch; c++) dst[c] = frames[(size_t)i * ch + c] / 32768.0f;
    s->write++;
  }
  s->frames_pushed += (uint64_t)count;
}

static int16_t rab_to_i16(double v) {
  // Clamped after rounding: 1.0 gives 32768, which does not fit 16 bits.
  long q = std::lrint(v * 32768.0);
  return (int16_t)(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

int rab_pull(RabState* s, int16_t* out, int count) {
  if (!s || !out || count <= 0) return 0;
  const RabConfig& c = s->cfg;
  const uint32_t ch = c.channels;
  if (!s->ring) {
    memset(out, 0, sizeof(int16_t) * (size_t)count * ch);
    return count;
  }
  s->fill_ms = rab_fill_ms(s);
  // Once set, primed stays set until the next rab_init; later gaps count as underruns.
  if (!s->primed && s->fill_ms >= c.target_ms) s->primed = 1;

  double dt = count * 1000.0 / c.output_rate;
  dt = std::fmin(std::fmax(dt, 0.1), 100.0);
  const double dts = dt / 1000.0;
  // Relative error: 198 ms against a target of 180 gives 0.1, and kp = 0.02 then asks for a step
  // 0.2 % larger once the error is smoothed in.
  double err = std::fabs(s->fill_ms - c.target_ms) < c.deadband_ms ? 0 : (s->fill_ms - c.target_ms) / c.target_ms;
  s->smoothed_error += dt / (c.filter_tc_ms + dt) * (err - s->smoothed_error);
  const double maxc = c.max_correction;
  double v = c.kp * s->smoothed_error + s->integral;
  bool inside = std::fabs(v) <= maxc;
  bool back = (v > maxc && s->smoothed_error < 0) || (v < -maxc && s->smoothed_error > 0);
  // The integral grows only while the output is within its limit or the error pulls it back, so it
  // cannot wind up at the limit.
  if (inside || back) {
    s->integral += s->smoothed_error * c.ki * dts;
    s->integral = std::fmin(std::fmax(s->integral, -maxc), maxc);
  }
  double target = std::fmin(std::fmax(v, -maxc), maxc);
  // The correction moves slowly because a jump in step is heard as a jump in pitch. A 10 ms pull
  // at 0.75 % per second may move it by 0.000075.
  double max_move = c.slew_pct_per_s / 100.0 * dts;
  double delta = std::fmin(std::fmax(target - s->applied_correction, -max_move), max_move);
  s->applied_correction += delta;
  s->correction = s->applied_correction;
  s->step = c.input_rate / c.output_rate * (1 + s->applied_correction);

  // A full fade takes 3 ms, 144 frames at 48000 Hz.
  const double fade_step = 1.0 / (c.output_rate * 0.003);
  const int half = s->half, taps = c.taps, phases = c.phases;
  for (int f = 0; f < count; f++) {
    double fade_target;
    double i = std::floor(s->read);
    uint64_t ii = (uint64_t)i;
    // The last tap reads frame ii + half, so that frame must already be written.
    if (s->primed && ii + (uint64_t)half < s->write) {
      int phase = (int)std::floor((s->read - i) * phases);
      if (phase > phases - 1) phase = phases - 1;
      const float* row = s->bank + (size_t)phase * taps;
      float acc[2] = {0, 0};
      uint64_t first = ii - (uint64_t)(half - 1);
      for (int k = 0; k < taps; k++) {
        const float* src = s->ring + (size_t)((first + (uint64_t)k) % (uint64_t)s->capacity) * ch;
        for (uint32_t cc = 0; cc < ch; cc++) acc[cc] += row[k] * src[cc];
      }
      s->last_l = acc[0];
      s->last_r = ch == 2 ? acc[1] : acc[0];
      s->read += s->step;
      fade_target = 1;
    } else {
      if (s->primed) s->underrun_frames++;
      // last_l and last_r keep the last sample, so the output fades away from it instead of
      // dropping to zero at once.
      fade_target = 0;
    }
    if (s->fade_gain < fade_target)
      s->fade_gain = std::fmin(fade_target, s->fade_gain + fade_step);
    else if (s->fade_gain > fade_target)
      s->fade_gain = std::fmax(fade_target, s->fade_gain - fade_step);
    out[(size_t)f * ch] = rab_to_i16(s->last_l * s->fade_gain);
    if (ch == 2) out[(size_t)f * 2 + 1] = rab_to_i16(s->last_r * s->fade_gain);
  }
  s->frames_pulled += (uint64_t)count;
  return count;
}

void rab_get_stats(const RabState* s, RabStats* st) {
  if (!s || !st) return;
  st->frames_pushed = s->frames_pushed;
  st->frames_pulled = s->frames_pulled;
  st->underrun_frames = s->underrun_frames;
  st->overflow_frames = s->overflow_frames;
  st->fill_ms = s->fill_ms;
  st->correction = s->correction;
}
