// The shadow mix: the voices the mixer recorded in its tap, interpolated
// with Catmull-Rom in floating point, summed with the voice and main
// volumes, and judged against the exact batch frame by frame. Only while the
// verifier trusts it does it replace the delivered batch. Reverb, CD audio
// and noise are not modelled: material that relies on them lowers the
// correlation and keeps the exact mix.
#include "runtime/devices/spu_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_memory.h"

namespace {

int s_cfg;            // the configured value
int s_enabled = -1;   // the decision; -1 until taken
SpuShadowTap& s_tap = plat_mem_table<SpuShadowTap>("the SPU shadow tap");
uint32_t s_tap_count;
float shadow_l[SPU_SHADOW_BATCH], shadow_r[SPU_SHADOW_BATCH];
ShadowVerifier s_verifier;
ShadowInfo s_info;
SpuShadowFault s_fault;
bool s_fault_live;

// PSX_AUDIO_SHADOW, when set, over the configured value. Its first character
// decides; "off" is off although it starts like "on".
int decide_enabled() {
  const char* e = std::getenv("PSX_AUDIO_SHADOW");
  if (!e) return s_cfg;
  switch (e[0]) {
    case '1': case 't': case 'T': case 'y': case 'Y': return 1;
    case 'o': case 'O': return e[1] != 'f' && e[1] != 'F';
    default: return 0;
  }
}

void info_refresh() {
  s_info.active = 1;
  s_info.trusted = s_verifier.trusted;
  s_info.degrade_count = s_verifier.degrade_count;
  s_info.last_correlation = s_verifier.last_correlation;
  s_info.last_ratio = s_verifier.last_ratio;
  s_info.gain = s_verifier.gain;
}

}  // namespace

SpuShadowTap* spu_shadow_tap_buffer() { return &s_tap; }
uint32_t spu_shadow_tap_count() { return s_tap_count; }
void spu_shadow_tap_set_count(uint32_t frames) { s_tap_count = frames > SPU_SHADOW_BATCH ? SPU_SHADOW_BATCH : frames; }

void spu_shadow_set_enabled(bool on) {
  s_cfg = on ? 1 : 0;
  s_enabled = -1;
}

bool spu_shadow_enabled() {
  if (s_enabled < 0) s_enabled = decide_enabled();
  return s_enabled != 0;
}

void spu_shadow_reset() {
  shadow_verifier_init(&s_verifier);
  s_info = ShadowInfo{};
  s_enabled = decide_enabled();
  s_info.active = (uint32_t)s_enabled;
  s_info.gain = 1.0f;
  s_tap_count = 0;
  s_fault_live = false;
}

void spu_shadow_get_info(ShadowInfo* info) {
  if (info) *info = s_info;
}

void spu_shadow_set_test_fault(SpuShadowFault fault) {
  s_fault = fault;
  s_fault_live = false;
}

float spu_shadow_catmull_rom(const int16_t s[4], float t) {
  constexpr float k = 1.0f / 32768.0f;
  const float f = s[0] * k, e = s[1] * k, g = s[2] * k, h = s[3] * k * 0.5f;
  return (((1.5f * e - 0.5f * f - 1.5f * g + h) * t + (f - 2.5f * e + 2.0f * g - h)) * t + (0.5f * g - 0.5f * f)) * t +
         e;
}

void spu_shadow_process(int16_t* frames, int count) {
  if (!spu_shadow_enabled() || !frames || count <= 0 || s_tap_count == 0) return;
  const uint32_t n = s_tap_count < (uint32_t)count ? s_tap_count : (uint32_t)count;
  const bool was_trusted = s_verifier.trusted;
  // Frames judged before trust came stay exact, so the output is the exact
  // mix up to the trusting judgement's frame.
  uint32_t from = was_trusted ? 0 : n;
  for (uint32_t i = 0; i < n; i++) {
    if (s_fault != SPU_SHADOW_FAULT_NONE && s_verifier.trusted) s_fault_live = true;
    const SpuShadowFrame& fr = s_tap.frames[i];
    float l = 0, r = 0;
    if (fr.enabled && !(s_fault_live && s_fault == SPU_SHADOW_FAULT_SILENT_TAP)) {
      const SpuShadowVoice* vs = s_tap.voices[i];
      for (int v = 0; v < SPU_SHADOW_VOICES; v++) {
        if (!vs[v].valid) continue;
        const float x = spu_shadow_catmull_rom(vs[v].s, vs[v].t) * (vs[v].env * (1.0f / 32768.0f));
        l += x * vs[v].vol_l * (1.0f / 16384.0f);
        r += x * vs[v].vol_r * (1.0f / 16384.0f);
      }
      l *= fr.main_l * (1.0f / 16384.0f);
      r *= fr.main_r * (1.0f / 16384.0f);
    }
    float gain = s_verifier.gain;
    if (s_fault_live && s_fault == SPU_SHADOW_FAULT_SCALE_TENTH) gain *= 0.1f;
    shadow_l[i] = l * gain;
    shadow_r[i] = r * gain;
    shadow_verifier_judge(&s_verifier, frames[2 * i] * (1.0f / 32768.0f), frames[2 * i + 1] * (1.0f / 32768.0f),
                          shadow_l[i], shadow_r[i]);
    if (!was_trusted && s_verifier.trusted && from == n) from = i + 1;
  }
  info_refresh();
  if (was_trusted && !s_verifier.trusted && s_verifier.last_reason[0]) {
    std::memcpy(s_info.last_reason, s_verifier.last_reason, sizeof s_info.last_reason);
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 %s\n", s_verifier.last_reason);
    s_verifier.last_reason[0] = 0;
  }
  if (!s_verifier.trusted) return;
  for (uint32_t i = from; i < n; i++) {
    const float x[2] = {shadow_l[i] * 32768.0f, shadow_r[i] * 32768.0f};
    for (int c = 0; c < 2; c++) frames[2 * i + c] = (int16_t)(x[c] < -32768.0f ? -32768.0f : x[c] > 32767.0f ? 32767.0f : x[c]);
  }
}
