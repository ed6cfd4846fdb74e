// Host audio around the buffer: the pump's draining, sink, resync and gate
// rules, fade-in and volume, "no device", and end to end through SDL's disk
// driver: an SPU voice programmed through its registers plays a tone that
// arrives in the written stream with its frequency and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/plat_paths.h"
#include "platform/plat_time.h"
#include "runtime/devices/psx_sdl_audio.h"
#include "runtime/devices/spu_neighbours.h"
#include "tests/spu/spu_test_env.h"
#include "tests/spu/tone_measure.h"

// "0" keeps the resampling mode; audio_legacy_mode reads it once.
[[maybe_unused]] static const int g_legacy_off = setenv("KELVANE_AUDIO_LEGACY", "0", 1);

namespace {

// 2,048 frames pushed into a fresh buffer, whose read position starts half
// the filter taps (16) minus one frame in.
constexpr double kDelivered2048 = (2048 - 15) * 1000.0 / 44100;

class HostAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    g_test_cycles = 10000000;
    g_psx_audio_host = {0, 100};
    g_audio_cycle_resync = g_audio_unmute_resync = 0;
    sdl_audio_fadein_left = 0;
    g_turbo_audio_sink_frames = 0;
    spu_init();
    spu_catch_up();
  }
  void TearDown() override {
    psx_audio_stop();
    unsetenv("SDL_AUDIODRIVER");
    spu_set_output_gate(nullptr);
  }
  // Fills the SPU ring with n silent frames of guest time.
  void produce(uint32_t n) { spu_run_frames(n); }
};

// A sine of one 28-sample period in a single looping block (loop start,
// end and repeat), shift 1: nibble x 2048.
std::vector<uint8_t> sine_block() {
  int8_t nib[28];
  for (int i = 0; i < 28; i++) nib[i] = (int8_t)std::lround(7 * std::sin(2 * M_PI * i / 28));
  return adpcm_block(0x01, 0x07, nib);
}

// As a guest: enable, volumes, upload the sample by FIFO, key voice 0 on.
const uint16_t kTonePitch = 2601;  // 44,100 x 2601 / 4096 / 28 = 1000.1 Hz
void start_tone() {
  spu_w(0x1AA, 0x8000);
  spu_w(0x180, 0x3FFF);
  spu_w(0x182, 0x3FFF);
  spu_fifo_upload(0x1000, sine_block());
  spu_voice_setup(0, 0x1000, kTonePitch);
  spu_w(0x188, 1);
}

double rms(const int16_t* pcm, size_t frames) {
  double e = 0;
  for (size_t i = 0; i < frames * 2; i++) e += (double)pcm[i] * pcm[i];
  return std::sqrt(e / (double)(frames * 2));
}

}  // namespace

TEST_F(HostAudio, ShapeFadesInFromSilenceThenAppliesVolume) {
  std::vector<int16_t> f(2000 * 2, 10000);
  sdl_audio_fadein_left = 1764;
  sdl_audio_shape(f.data(), 1000);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[2 * 882], 5000);  // half way
  EXPECT_EQ(sdl_audio_fadein_left, 764);
  sdl_audio_shape(f.data() + 2000, 1000);
  EXPECT_EQ(f[2 * 1763 + 1], (int16_t)(10000 * (1.0 - 1.0 / 1764)));
  EXPECT_EQ(f[2 * 1764], 10000);  // full level after 1,764 frames
  EXPECT_EQ(sdl_audio_fadein_left, 0);

  g_psx_audio_host.volume = 37;
  std::vector<int16_t> g = {10000, -10000};
  sdl_audio_shape(g.data(), 1);
  EXPECT_EQ(g[0], 3700);
  EXPECT_EQ(g[1], -3700);
}

TEST_F(HostAudio, NoDeviceKeepsDrainingTheSpu) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_EQ(psx_audio_start(44100, 180), 0);
  double fill = 1, target = 1, corr = 1;
  uint64_t under = 1, over = 1;
  int legacy = -1, rate = -1;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate), 0);
  EXPECT_EQ(fill, 0);
  EXPECT_EQ(legacy, 0);
  produce(5000);
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);
  produce(100);
  sdl_audio_pump_midframe();
  EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(HostAudio, PumpDeliversTheNewest2048AndSinksWhenFastForwarding) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(psx_audio_start(44100, 180), 1);
  psx_sdl_audio_set_paused(0, 1);  // keep the callback out of the fill figures
  produce(5000);
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);
  double fill = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_NEAR(fill, kDelivered2048, 1e-9);  // 2,952 oldest dropped

  produce(3000);
  sdl_audio_pump(true);
  EXPECT_EQ(g_turbo_audio_sink_frames, 3000u);
  psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NEAR(fill, kDelivered2048, 1e-9);  // nothing delivered

  g_psx_audio_host.gate = 2;  // mid-frame pump in fast-forward sinks too
  produce(10);
  sdl_audio_pump_midframe();
  EXPECT_EQ(g_turbo_audio_sink_frames, 3010u);
  g_psx_audio_host.gate = 1;  // muted: the mid-frame pump does nothing, the gate holds output
  EXPECT_TRUE(spu_output_suppressed());
  produce(10);
  EXPECT_EQ(spu_output_available(), 0u);
  sdl_audio_pump_midframe();
  g_psx_audio_host.gate = 0;
  EXPECT_FALSE(spu_output_suppressed());

  g_audio_cycle_resync = 1;  // after a pause or a load the backlog is thrown away
  produce(500);
  sdl_audio_pump(false);
  EXPECT_EQ(g_audio_cycle_resync, 0);
  EXPECT_EQ(g_audio_unmute_resync, 1);
  EXPECT_EQ(spu_output_available(), 0u);
  psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NEAR(fill, kDelivered2048, 1e-9);
  sdl_audio_pump(false);  // the next pump re-bases its underrun count
  EXPECT_EQ(g_audio_unmute_resync, 0);
}

TEST_F(HostAudio, ToneReachesTheDiskDriverWithItsFrequencyAndLevel) {
  std::string path = plat_temp_dir() + "/kelvane_spu_tone_" + std::to_string(plat_mono_ns()) + ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  // The level the SPU itself produces for the tone, straight from its ring.
  start_tone();
  spu_run_frames(4410);
  spu_output_flush();
  spu_run_frames(8192);
  std::vector<int16_t> ref(8192 * 2);
  spu_output_pop(ref.data(), 8192);
  const double want_rms = rms(ref.data(), 8192);
  ASSERT_GT(want_rms, 7000);
  spu_init();
  spu_catch_up();

  ASSERT_EQ(psx_audio_start(44100, 180), 1);
  int rate = 0;
  psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rate);
  ASSERT_GT(rate, 0);
  start_tone();

  // One NTSC frame of guest time per real 1/60 s, pumped like the host frame.
  uint64_t next = plat_mono_ns();
  for (int frame = 0; frame < 90; frame++) {
    g_test_cycles += 564480;
    sdl_audio_pump(false);
    next += 16666667;
    plat_sleep_until_ns(next);
  }
  psx_audio_stop();

  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> pcm;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof(int16_t), 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  fclose(f);
  remove(path.c_str());

  size_t frames = pcm.size() / 2, first = frames, last = 0;
  for (size_t i = 0; i < frames; i++)
    if (std::abs(pcm[2 * i]) > 256) {
      if (first == frames) first = i;
      last = i;
    }
  ASSERT_LT(first, last);
  const size_t margin = (size_t)rate / 10;  // step over the fades at both ends
  ASSERT_GT(last - first, 2 * margin + (size_t)rate / 2) << "less than half a second of tone reached the device";
  // Frequency and level over the regular periods of the left channel.
  ASSERT_GT(tone_periods(pcm, first + margin, last - margin, 0).at.size(), 100u);
  double hz = tone_frequency(pcm, first + margin, last - margin, 0, rate);
  double want_hz = 44100.0 * kTonePitch / 4096 / 28;
  EXPECT_NEAR(hz, want_hz, want_hz * 0.01);
  // The resampler's low-pass only strips the staircase's harmonics.
  const double got_rms = tone_level(pcm, first + margin, last - margin, 0);
  EXPECT_NEAR(got_rms, want_rms, want_rms * 0.03);
}
