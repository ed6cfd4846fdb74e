// The resampling buffer as a pure unit, on simulated clocks: a producer
// pushing 44,100 Hz frames once per 60 Hz frame and a consumer pulling
// device-sized blocks at 48,000 Hz, with the device's real rate skewed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/devices/audio_out_rab.h"

namespace {

RabConfig host_config(double out_rate) {
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = 44100;
  c.output_rate = out_rate;
  return c;
}

struct Sim {
  RabState s{};
  double skew;              // the device runs at output rate x (1 + skew)
  double t_push = 0, t_pull = 0;
  uint64_t produced = 0;
  std::vector<int16_t> out;  // everything pulled
  bool keep = false;
  double (*signal)(uint64_t frame) = nullptr;

  void run_until(double t_end) {
    std::vector<int16_t> in(735 * 2), block(1024 * 2);
    const double pull_period = 1024 / (s.cfg.output_rate * (1 + skew));
    while (t_push < t_end || t_pull < t_end) {
      if (t_push <= t_pull) {
        for (int i = 0; i < 735; i++) {
          int16_t v = signal ? (int16_t)signal(produced + i) : 1000;
          in[2 * i] = in[2 * i + 1] = v;
        }
        produced += 735;
        rab_push(&s, in.data(), 735);
        t_push += 1.0 / 60;
      } else {
        ASSERT_EQ(rab_pull(&s, block.data(), 1024), 1024);
        if (keep) out.insert(out.end(), block.begin(), block.end());
        t_pull += pull_period;
      }
    }
  }
};

}  // namespace

TEST(AudioRab, InitRejectsBadSettings) {
  RabState s{};
  RabConfig c = host_config(48000);
  EXPECT_EQ(rab_init(nullptr, &c), RAB_ERR_NULL);
  EXPECT_EQ(rab_init(&s, nullptr), RAB_ERR_NULL);
  struct Case {
    void (*change)(RabConfig&);
    int code;
  };
  const Case cases[] = {
      {[](RabConfig& c) { c.channels = 0; }, RAB_ERR_CHANNELS},
      {[](RabConfig& c) { c.channels = 3; }, RAB_ERR_CHANNELS},
      {[](RabConfig& c) { c.taps = 2; }, RAB_ERR_TAPS},
      {[](RabConfig& c) { c.taps = 33; }, RAB_ERR_TAPS},
      {[](RabConfig& c) { c.phases = 15; }, RAB_ERR_PHASES},
      {[](RabConfig& c) { c.input_rate = 0; }, RAB_ERR_RATE},
      {[](RabConfig& c) { c.output_rate = -48000; }, RAB_ERR_RATE},
      {[](RabConfig& c) { c.output_rate = NAN; }, RAB_ERR_RATE},
  };
  for (const Case& k : cases) {
    RabConfig bad = host_config(48000);
    k.change(bad);
    EXPECT_EQ(rab_init(&s, &bad), k.code);
  }
  RabConfig mono = host_config(48000);
  mono.channels = 1;
  ASSERT_EQ(rab_init(&s, &mono), RAB_OK);
  rab_free(&s);
}

TEST(AudioRab, SilentUntilTheTargetFillIsReached) {
  RabState s{};
  RabConfig c = host_config(44100);
  ASSERT_EQ(rab_init(&s, &c), RAB_OK);
  std::vector<int16_t> in(44100 / 10 * 2, 12000), out(256 * 2);
  rab_push(&s, in.data(), 4410);  // 100 ms
  rab_push(&s, in.data(), 3087);  // 170 ms
  rab_pull(&s, out.data(), 256);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  RabStats st;
  rab_get_stats(&s, &st);
  EXPECT_EQ(st.underrun_frames, 0u);  // not primed yet: no underrun counted
  rab_push(&s, in.data(), 662);       // 185 ms
  for (int i = 0; i < 4; i++) rab_pull(&s, out.data(), 256);
  EXPECT_NEAR(out[510], 12000, 60);   // faded in within 3 ms and passes the level through
  rab_free(&s);
}

TEST(AudioRab, SkewedClocksConvergeWithoutUnderrun) {
  for (double skew : {-0.003, 0.0, 0.003}) {
    Sim sim;
    sim.skew = skew;
    RabConfig c = host_config(48000);
    ASSERT_EQ(rab_init(&sim.s, &c), RAB_OK);
    sim.run_until(2.0);
    RabStats st;
    rab_get_stats(&sim.s, &st);
    uint64_t underruns_after_priming = st.underrun_frames;

    auto mean_fill = [&](double until) {
      double sum = 0;
      int n = 0;
      while (sim.t_pull < until) {
        sim.run_until(sim.t_pull + 0.05);
        RabStats now;
        rab_get_stats(&sim.s, &now);  // the fill the controller saw at its last pull
        sum += now.fill_ms;
        n++;
      }
      return sum / n;
    };
    mean_fill(12.0);
    double late1 = mean_fill(18.0);
    double late2 = mean_fill(24.0);
    rab_get_stats(&sim.s, &st);
    EXPECT_EQ(st.underrun_frames, underruns_after_priming) << skew;
    EXPECT_EQ(underruns_after_priming, 0u) << skew;
    EXPECT_EQ(st.overflow_frames, 0u) << skew;
    // A proportional controller settles near the target, offset by the
    // error that yields the needed correction (-skew / gain); the fill no
    // longer drifts.
    EXPECT_NEAR(late1, 180.0 * (1 - skew / 0.02), 6.0) << skew;
    EXPECT_NEAR(late2, late1, 3.0) << skew;
    EXPECT_NEAR(st.correction, -skew, 0.0008) << skew;
    rab_free(&sim.s);
  }
}

TEST(AudioRab, CorrectionIsSlewLimitedAndBounded) {
  auto hold_fill = [](double fill_ms, double seconds, double* after_100ms) {
    RabState s{};
    RabConfig c = host_config(48000);
    EXPECT_EQ(rab_init(&s, &c), RAB_OK);
    std::vector<int16_t> in(20000 * 2, 500), out(1024 * 2);
    double t = 0;
    while (t < seconds) {
      double want = fill_ms * 44.1 + s.read;  // top up to the wanted fill before each pull
      int n = (int)(want - (double)s.write);
      if (n > 0) rab_push(&s, in.data(), n);
      rab_pull(&s, out.data(), 1024);
      t += 1024 / 48000.0;
      if (after_100ms && t >= 0.1 && *after_100ms < -1) *after_100ms = s.correction;
    }
    double c_end = s.correction;
    rab_free(&s);
    return c_end;
  };
  double early = -2;
  double settled = hold_fill(190.0, 10.0, &early);
  EXPECT_LE(early, 0.0075 * 0.11);            // at most 0.0075 per second of audio
  EXPECT_NEAR(settled, 0.02 * 10 / 180, 0.0002);
  EXPECT_NEAR(hold_fill(180.5, 3.0, nullptr), 0.0, 1e-12);  // inside the 1 ms deadband
  EXPECT_NEAR(hold_fill(275.0, 10.0, nullptr), 0.005, 1e-9);  // never beyond the bound
}

TEST(AudioRab, SineKeepsItsFrequencyAndLevel) {
  Sim sim;
  sim.skew = 0;
  sim.signal = [](uint64_t f) { return 16000.0 * std::sin(2 * M_PI * 1000.0 * (double)f / 44100.0); };
  RabConfig c = host_config(48000);
  ASSERT_EQ(rab_init(&sim.s, &c), RAB_OK);
  sim.run_until(5.0);
  sim.keep = true;
  sim.run_until(7.0);
  const std::vector<int16_t>& o = sim.out;
  size_t frames = o.size() / 2;
  int crossings = 0, peak = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < frames; i++) {
    if (o[2 * (i - 1)] < 0 && o[2 * i] >= 0) {
      if (!crossings) first = i;
      last = i;
      crossings++;
    }
    peak = std::max(peak, (int)std::abs(o[2 * i]));
  }
  double hz = (crossings - 1) / ((double)(last - first) / 48000.0);
  EXPECT_NEAR(hz, 1000.0, 2.0);
  EXPECT_NEAR(peak, 16000, 320);
  rab_free(&sim.s);
}
