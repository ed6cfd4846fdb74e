// The high-quality shadow mix: beside the exact mix, a floating-point mix of
// the same voices with cubic (Catmull-Rom) interpolation, which replaces the
// delivered batch only while a verifier holds that both say the same thing
// (level envelopes and their correlation). It writes nothing but the
// delivered batch: SPU state, snapshots and digests are the same with it on
// or off. Main thread only, inside the SPU's mixing batches.
#pragma once
#include <cstdint>

constexpr uint32_t SPU_SHADOW_BATCH = 2048;
constexpr int SPU_SHADOW_VOICES = 48;

// What the mixer records of one playing voice in one frame: the four
// decoded samples of the current block around the play position
// (s[n-1], s[n], s[n+1], s[n+2], indexes clamped to the block), the
// position's fraction, the envelope and the volumes, halved.
struct SpuShadowVoice {
  int16_t s[4];
  float t;
  uint16_t env;
  int16_t vol_l, vol_r;
  uint8_t valid;
};

struct SpuShadowFrame {
  int16_t main_l, main_r;  // halved
  uint32_t enabled;
};

struct SpuShadowTap {
  SpuShadowVoice voices[SPU_SHADOW_BATCH][SPU_SHADOW_VOICES];
  SpuShadowFrame frames[SPU_SHADOW_BATCH];
};

// The mixer's side: the tap it fills and how many frames of it are filled.
SpuShadowTap* spu_shadow_tap_buffer();
uint32_t spu_shadow_tap_count();
void spu_shadow_tap_set_count(uint32_t frames);

// Enable: PSX_AUDIO_SHADOW when set (its first character: 1, t, T, y, Y or
// "on" mean on, anything else off), else the configured value; decided once
// and kept until spu_shadow_set_enabled.
void spu_shadow_set_enabled(bool on);
bool spu_shadow_enabled();
void spu_shadow_reset();
void spu_shadow_process(int16_t* frames, int count);

struct ShadowInfo {
  uint32_t active, trusted;
  uint64_t degrade_count;
  float last_correlation, last_ratio, gain;
  char last_reason[160];
};
void spu_shadow_get_info(ShadowInfo* info);

// Catmull-Rom through s[1]..s[2] at t in [0, 1), samples as fractions of
// full scale (the shadow's own interpolation; tests check it directly).
float spu_shadow_catmull_rom(const int16_t s[4], float t);

// Test seam: a corruption applied to the shadow once the verifier has
// trusted it (and kept from then on), to show that a divergence is caught.
enum SpuShadowFault { SPU_SHADOW_FAULT_NONE, SPU_SHADOW_FAULT_SILENT_TAP, SPU_SHADOW_FAULT_SCALE_TENTH };
void spu_shadow_set_test_fault(SpuShadowFault fault);

// The verifier, on its own for tests.
constexpr uint32_t SHADOW_HISTORY = 1024;
struct ShadowVerifier {
  float env[4];  // exact L, exact R, shadow L, shadow R
  float exact_hist[SHADOW_HISTORY][2];
  float shadow_hist[SHADOW_HISTORY][2];
  uint32_t hist_count;
  uint32_t decimate;
  uint32_t strikes;
  float gain;
  uint8_t gain_calibrated;
  float cal_ratios[3];
  uint32_t cal_count;
  uint8_t trusted;
  uint32_t passes_required;
  uint32_t passes;
  uint64_t degrade_count;
  char last_reason[160];
  float last_correlation;
  float last_ratio;
  uint8_t inconclusive;
};
void shadow_verifier_init(ShadowVerifier* v);
// One frame: 0 no judgement this frame, 1 a passing judgement, 2 a failing
// or inconclusive one.
int shadow_verifier_judge(ShadowVerifier* v, float exact_l, float exact_r, float shadow_l, float shadow_r);
