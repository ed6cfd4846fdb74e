// The high-quality shadow mix: its verifier on synthetic level histories,
// the Catmull-Rom interpolation and the voice tap the mixer fills, the
// enable decision, and the shadow on the real mixer: exact output until it
// is trusted, the same SPU state on or off, and a planted divergence caught
// and reverted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/devices/spu_shadow.h"
#include "tests/spu/spu_test_env.h"

namespace {

// ---- verifier ------------------------------------------------------------------------------

constexpr uint32_t kJudgementFrames = 64 * SHADOW_HISTORY;  // 65,536

using Signal = std::function<float(uint64_t)>;

// Feeds one judgement's frames (both channels alike) and returns what the
// judging frame answered; every other frame must answer 0. The shadow is
// scaled by the verifier's gain, as the shadow mix does.
int judge_once(ShadowVerifier* v, uint64_t* clock, const Signal& exact, const Signal& shadow) {
  int verdict = -1;
  for (uint32_t i = 0; i < kJudgementFrames; i++, ++*clock) {
    const float e = exact(*clock), s = shadow(*clock) * v->gain;
    const int r = shadow_verifier_judge(v, e, e, s, s);
    if (i + 1 < kJudgementFrames) {
      if (r != 0) ADD_FAILURE() << "verdict " << r << " before the history was full, frame " << i;
    } else {
      verdict = r;
    }
  }
  return verdict;
}

// A level that moves slowly, so its envelope has a shape to correlate.
float moving(uint64_t i) { return 0.3f + 0.1f * (float)std::sin(2 * M_PI * (double)i / 9000.0); }
float other_moving(uint64_t i) { return 0.3f + 0.1f * (float)std::sin(2 * M_PI * (double)i / 9000.0 + 1.9); }

class Verifier : public ::testing::Test {
 protected:
  void SetUp() override { shadow_verifier_init(&v); }
  int judge(const Signal& exact, const Signal& shadow) { return judge_once(&v, &clock, exact, shadow); }
  void trust() {
    ASSERT_EQ(judge(moving, moving), 1);
    ASSERT_TRUE(v.trusted);
  }
  ShadowVerifier v;
  uint64_t clock = 0;
};

TEST_F(Verifier, StartsUntrustedAndOneMatchingJudgementTrustsIt) {
  EXPECT_FLOAT_EQ(v.gain, 1.0f);
  EXPECT_EQ(v.passes_required, 1u);
  EXPECT_FALSE(v.trusted);
  trust();
  EXPECT_NEAR(v.last_correlation, 1.0f, 1e-3);
  EXPECT_NEAR(v.last_ratio, 1.0f, 1e-3);
}

TEST_F(Verifier, NearSilentExactInputNeverChangesTrust) {
  const Signal quiet = [](uint64_t i) { return 0.001f + 0.0005f * (float)std::sin((double)i / 900.0); };
  const Signal loud = [](uint64_t) { return 0.9f; };
  for (int k = 0; k < 4; k++) EXPECT_EQ(judge(quiet, loud), 0) << "untrusted, judgement " << k;
  EXPECT_FALSE(v.trusted);
  EXPECT_EQ(v.passes, 0u);
  trust();
  for (int k = 0; k < 4; k++) EXPECT_EQ(judge(quiet, [](uint64_t) { return 0.0f; }), 0) << "trusted, " << k;
  EXPECT_TRUE(v.trusted);
  EXPECT_EQ(v.strikes, 0u);
}

TEST_F(Verifier, FlatExactHistoryTakesCorrelationOne) {
  // Envelopes already settled, so every history entry is the same level;
  // the shadow's own envelope wobbles, which a correlation could not judge.
  for (float& e : v.env) e = 0.25f;
  const Signal flat = [](uint64_t) { return 0.25f; };
  const Signal wobble = [](uint64_t i) { return 0.25f + 0.02f * (float)std::sin((double)i / 700.0); };
  EXPECT_EQ(judge(flat, wobble), 1);
  EXPECT_FLOAT_EQ(v.last_correlation, 1.0f);
  EXPECT_TRUE(v.trusted);
}

TEST_F(Verifier, ShadowAtHalfLevelIsCalibratedOnceAndThenTrusted) {
  const Signal half = [](uint64_t i) { return 0.5f * moving(i); };
  EXPECT_EQ(judge(moving, half), 0);
  EXPECT_EQ(judge(moving, half), 0);
  EXPECT_FALSE(v.gain_calibrated);
  EXPECT_EQ(judge(moving, half), 0) << "the third consistent ratio calibrates, without a verdict";
  EXPECT_TRUE(v.gain_calibrated);
  EXPECT_NEAR(v.gain, 2.0f, 1e-3);
  EXPECT_FALSE(v.trusted);
  EXPECT_NEAR(v.last_ratio, 0.5f, 1e-3);
  EXPECT_EQ(judge(moving, half), 1);
  EXPECT_TRUE(v.trusted);
  EXPECT_NEAR(v.last_ratio, 1.0f, 1e-3);
}

TEST_F(Verifier, RatioBelowOneFifthFailsAtAnyTime) {
  const Signal tenth = [](uint64_t i) { return 0.1f * moving(i); };
  EXPECT_EQ(judge(moving, tenth), 2) << "while calibrating";
  EXPECT_EQ(v.cal_count, 0u);
  trust();
  EXPECT_EQ(judge(moving, tenth), 2) << "while trusted";
  EXPECT_EQ(v.strikes, 1u);
}

TEST_F(Verifier, ADecorrelatedShadowAtTheRightLevelIsNotTrusted) {
  const Signal square = [](uint64_t i) { return (i / 30000) % 2 ? 0.35f : 0.25f; };
  const Signal against = [](uint64_t i) { return (i / 30000) % 2 ? 0.25f : 0.35f; };
  EXPECT_EQ(judge(square, against), 2);
  EXPECT_TRUE(v.inconclusive);
  EXPECT_FALSE(v.trusted);
  EXPECT_LT(v.last_correlation, 0.5f);
}

TEST_F(Verifier, ThreeFailuresWhileTrustedDegradeAndEachDegradeDoublesThePassesRequired) {
  const Signal tenth = [](uint64_t i) { return 0.1f * moving(i); };
  const uint32_t required_after[] = {2, 4, 8, 16, 16};
  for (uint32_t round = 0; round < 5; round++) {
    SCOPED_TRACE("degrade " + std::to_string(round + 1));
    for (uint32_t p = 0; p < v.passes_required; p++) ASSERT_EQ(judge(moving, moving), 1);
    ASSERT_TRUE(v.trusted);
    EXPECT_EQ(judge(moving, tenth), 2);
    EXPECT_EQ(judge(moving, tenth), 2);
    EXPECT_TRUE(v.trusted) << "two strikes are not enough";
    EXPECT_EQ(judge(moving, tenth), 2);
    EXPECT_FALSE(v.trusted);
    EXPECT_EQ(v.degrade_count, round + 1);
    EXPECT_EQ(v.passes_required, required_after[round]);
    EXPECT_EQ(v.strikes, 0u);
    EXPECT_STREQ(v.last_reason,
                 "shadow/canon correlation 1.00, level ratio 0.10 (driver variant or unsupported feature)");
  }
}

TEST_F(Verifier, APassWhileTrustedForgivesAStrike) {
  const Signal tenth = [](uint64_t i) { return 0.1f * moving(i); };
  trust();
  EXPECT_EQ(judge(moving, tenth), 2);
  EXPECT_EQ(judge(moving, tenth), 2);
  EXPECT_EQ(judge(moving, moving), 1);
  EXPECT_EQ(v.strikes, 1u);
  EXPECT_EQ(judge(moving, tenth), 2);
  EXPECT_TRUE(v.trusted);
  EXPECT_EQ(judge(moving, tenth), 2);
  EXPECT_FALSE(v.trusted);
}

TEST_F(Verifier, AShadowThatTrailsTheExactEnvelopeIsFoundAtItsLag) {
  // The shadow runs 30 history entries ahead of the exact mix, within the
  // 56 the lag search covers.
  const Signal late = [](uint64_t i) { return other_moving(i); };
  const Signal lead = [](uint64_t i) { return other_moving(i + 64 * 30); };
  EXPECT_EQ(judge(late, lead), 1);
  EXPECT_GT(v.last_correlation, 0.95f);
}

// ---- interpolation and the voice tap -------------------------------------------------------

TEST(ShadowInterpolation, CatmullRomAtTheKnotAndHalfway) {
  const int16_t s[4] = {1000, 2000, 4000, -3000};
  EXPECT_FLOAT_EQ(spu_shadow_catmull_rom(s, 0.0f), 2000.0f / 32768.0f);
  // Halfway: (-f + 9e + 9g - h) / 16.
  EXPECT_FLOAT_EQ(spu_shadow_catmull_rom(s, 0.5f), 3500.0f / 32768.0f);
  const int16_t line[4] = {0, 100, 200, 300};
  EXPECT_NEAR(spu_shadow_catmull_rom(line, 0.25f) * 32768.0f, 125.0f, 1e-3);
}

class ShadowMixer : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_test_fault(SPU_SHADOW_FAULT_NONE);
    g_test_cycles = 1000000;
  }
  void TearDown() override {
    spu_shadow_set_test_fault(SPU_SHADOW_FAULT_NONE);
    spu_shadow_set_enabled(false);
    spu_init();
  }
  void start(bool shadow) {
    spu_shadow_set_enabled(shadow);
    spu_init();
    spu_catch_up();
    spu_w(0x1AA, 0xC000);
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
  }
};

// A block whose first sample (7 x 4096) and last (-8 x 4096) occur nowhere
// else, keyed at one sample per frame: the tap's four samples at the block's
// two ends repeat the end sample instead of reaching past the block.
TEST_F(ShadowMixer, TapRecordsClampTheirFourSamplesToTheBlock) {
  start(true);
  int8_t nib[28];
  for (int i = 0; i < 28; i++) nib[i] = (int8_t)(i % 13 - 6);
  nib[0] = 7;
  nib[27] = -8;
  spu_fifo_upload(0x1000, adpcm_block(0x00, 0x07, nib));
  spu_voice_setup(0, 0x1000, 0x1000);
  spu_w(0x188, 1);
  spu_run_frames(2048);
  ASSERT_EQ(spu_shadow_tap_count(), 2048u);
  const SpuShadowTap* tap = spu_shadow_tap_buffer();
  int starts = 0, ends = 0;
  for (uint32_t f = 0; f < 2048; f++) {
    const SpuShadowVoice& r = tap->voices[f][0];
    ASSERT_TRUE(r.valid) << f;
    EXPECT_FALSE(tap->voices[f][1].valid);
    EXPECT_EQ(tap->frames[f].main_l, 0x3FFF);  // register x 2, halved
    EXPECT_EQ(tap->frames[f].enabled, 1u);
    EXPECT_EQ(r.vol_l, 0x3FFF);
    EXPECT_FLOAT_EQ(r.t, 0.0f);
    if (r.s[1] == 7 * 4096) {
      starts++;
      EXPECT_EQ(r.s[0], 7 * 4096) << f;
      EXPECT_EQ(r.s[2], nib[1] * 4096) << f;
      EXPECT_EQ(r.s[3], nib[2] * 4096) << f;
    }
    if (r.s[1] == -8 * 4096) {
      ends++;
      EXPECT_EQ(r.s[0], nib[26] * 4096) << f;
      EXPECT_EQ(r.s[2], -8 * 4096) << f;
      EXPECT_EQ(r.s[3], -8 * 4096) << f;
    }
  }
  EXPECT_GE(starts, 70);
  EXPECT_GE(ends, 70);
}

TEST_F(ShadowMixer, EnvironmentDecidesOverTheSetting) {
  struct Case {
    const char* env;  // null: unset
    bool setting, on;
  } cases[] = {
      {nullptr, false, false}, {nullptr, true, true}, {"yes", false, true}, {"1", false, true},
      {"True", false, true},   {"on", false, true},   {"2", true, false},   {"", true, false},
      {"off", true, false},    {"no", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.setting ? ", setting on" : ", setting off"));
    if (c.env)
      setenv("PSX_AUDIO_SHADOW", c.env, 1);
    else
      unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(c.setting);
    EXPECT_EQ(spu_shadow_enabled(), c.on);
    spu_shadow_reset();
    ShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.active, c.on ? 1u : 0u);
    EXPECT_FLOAT_EQ(info.gain, 1.0f);
  }
  unsetenv("PSX_AUDIO_SHADOW");
}

// ---- the shadow on the mixer ---------------------------------------------------------------

// A sine of one 28-sample period in one looping block, at a pitch that
// makes about 1 kHz, and the same tone on a second voice panned left.
void play_tones() {
  int8_t nib[28];
  for (int i = 0; i < 28; i++) nib[i] = (int8_t)std::lround(7 * std::sin(2 * M_PI * i / 28));
  spu_fifo_upload(0x1000, adpcm_block(0x01, 0x07, nib));
  spu_voice_setup(0, 0x1000, 0x0A00);
  spu_voice_setup(1, 0x1000, 0x0700, 0x2000);
  spu_w(0x12, 0x0800);  // voice 1 right volume: mostly left
  spu_w(0x188, 3);
}

struct MixRun {
  std::vector<std::vector<int16_t>> batches;
  std::vector<uint8_t> snapshot, ram;
  std::vector<ShadowInfo> info;
};

MixRun run_batches(int n, const std::function<void()>& program = play_tones, uint32_t frames = 2048) {
  MixRun r;
  program();
  for (int b = 0; b < n; b++) {
    spu_run_frames(frames);
    std::vector<int16_t> out(frames * 2);
    EXPECT_EQ(spu_output_pop(out.data(), frames), frames);
    r.batches.push_back(out);
    ShadowInfo info;
    spu_shadow_get_info(&info);
    r.info.push_back(info);
  }
  r.snapshot.resize(spu_snapshot_bytes());
  spu_snapshot_write(r.snapshot.data());
  r.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  return r;
}

TEST_F(ShadowMixer, ExactUntilTrustedThenReplacedWithTheSameSpuState) {
  start(false);
  const MixRun off = run_batches(160);
  start(true);
  const MixRun on = run_batches(160);
  int first_trusted = -1;
  for (int b = 0; b < 160 && first_trusted < 0; b++)
    if (on.info[b].trusted) first_trusted = b;
  ASSERT_GT(first_trusted, 0) << "never trusted";
  // The trusting judgement falls on the batch's last frame: that batch is
  // still exact, every later one carries the shadow.
  ASSERT_EQ(first_trusted * 2048 + 2048, 65536);
  for (int b = 0; b <= first_trusted; b++) ASSERT_EQ(on.batches[b], off.batches[b]) << "batch " << b;
  int differing = 0;
  for (int b = first_trusted + 1; b < 160; b++) differing += on.batches[b] != off.batches[b];
  EXPECT_EQ(differing, 160 - first_trusted - 1) << "trusted batches carry the shadow";
  EXPECT_EQ(on.info.back().degrade_count, 0u);
  EXPECT_STREQ(on.info.back().last_reason, "");
  EXPECT_EQ(on.snapshot, off.snapshot);
  EXPECT_EQ(on.ram, off.ram);
  // With the shadow off, nothing is reported active.
  EXPECT_EQ(off.info.back().active, 0u);
  EXPECT_EQ(on.info.back().active, 1u);
}

// A batch that the trusting judgement falls inside: its frames up to that
// one stay exact, the rest carry the shadow.
TEST_F(ShadowMixer, TrustReachedInsideABatchReplacesOnlyTheFramesAfterIt) {
  start(false);
  const MixRun off = run_batches(30, play_tones, 3000);
  start(true);
  const MixRun on = run_batches(30, play_tones, 3000);
  std::vector<int16_t> a, b;
  for (int k = 0; k < 30; k++) {
    a.insert(a.end(), off.batches[k].begin(), off.batches[k].end());
    b.insert(b.end(), on.batches[k].begin(), on.batches[k].end());
  }
  ASSERT_TRUE(on.info[21].trusted);  // frames 63,000..65,999
  ASSERT_FALSE(on.info[20].trusted);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 65536 * 2, b.begin())) << "the first 65,536 frames";
  EXPECT_FALSE(std::equal(a.begin() + 65536 * 2, a.begin() + 66000 * 2, b.begin() + 65536 * 2));
}

// Silence or a stopped SPU gives the shadow nothing to judge, and keeps the
// fast path: the state advances exactly as with the shadow off.
TEST_F(ShadowMixer, NoVoicesAndADisabledSpuLeaveTrustAndStateAlone) {
  const auto quiet = [] { spu_w(0x1AA, 0x0000); };
  start(false);
  const MixRun off = run_batches(40, quiet);
  start(true);
  const MixRun on = run_batches(40, quiet);
  EXPECT_EQ(on.batches, off.batches);
  EXPECT_EQ(on.snapshot, off.snapshot);
  EXPECT_FALSE(on.info.back().trusted);
  EXPECT_FLOAT_EQ(on.info.back().last_ratio, 0.0f);
}

class PlantedDivergence : public ShadowMixer, public ::testing::WithParamInterface<SpuShadowFault> {};

TEST_P(PlantedDivergence, IsReportedOnceAndRevertsToTheExactMix) {
  start(false);
  const MixRun off = run_batches(200);
  start(true);
  spu_shadow_set_test_fault(GetParam());
  testing::internal::CaptureStderr();
  const MixRun on = run_batches(200);
  const std::string err = testing::internal::GetCapturedStderr();
  int degraded = -1;
  for (int b = 0; b < 200 && degraded < 0; b++)
    if (on.info[b].degrade_count) degraded = b;
  ASSERT_GT(degraded, 0) << "never degraded";
  const ShadowInfo& info = on.info[degraded];
  EXPECT_EQ(info.degrade_count, 1u);
  EXPECT_FALSE(info.trusted);
  const std::string reason = info.last_reason;
  EXPECT_EQ(reason.rfind("shadow/canon correlation ", 0), 0u) << reason;
  EXPECT_NE(reason.find(GetParam() == SPU_SHADOW_FAULT_SILENT_TAP ? "level ratio 0.00" : "level ratio 0.10"),
            std::string::npos)
      << reason;
  const std::string line = "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 " + reason + "\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find("DEGRADED"), err.rfind("DEGRADED")) << "printed once";
  // Three judgements of 32 batches each after trust.
  int trusted = -1;
  for (int b = 0; b < degraded && trusted < 0; b++)
    if (on.info[b].trusted) trusted = b;
  ASSERT_GE(trusted, 0);
  EXPECT_NEAR((degraded - trusted) * 2048.0, 3 * 65536.0, 2 * 65536.0 / 32 + 4096);
  for (int b = degraded + 1; b < 200; b++) ASSERT_EQ(on.batches[b], off.batches[b]) << "batch " << b;
  EXPECT_EQ(on.info.back().degrade_count, 1u);
  EXPECT_EQ(on.snapshot, off.snapshot);
}

INSTANTIATE_TEST_SUITE_P(Faults, PlantedDivergence,
                         ::testing::Values(SPU_SHADOW_FAULT_SILENT_TAP, SPU_SHADOW_FAULT_SCALE_TENTH));

}  // namespace
