// Our tone programs (guest/programs/spu) on the machine's real devices with
// the high-quality shadow mix on and off, each for 7 s of guest time: the
// shadow becomes trusted within its first judgements and never degrades,
// the output before trust is the exact mix sample for sample, the SPU's
// state section and sound RAM end the same, and through SDL's disk driver
// the host plays each program's closing tone at its frequency and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "guest/guest_result.h"
#include "platform/plat_time.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/devices/psx_sdl_audio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_shadow.h"
#include "tests/guest_devices/devices_machine.h"
#include "tests/spu/tone_measure.h"
#include "tests/interp/machine_after.h"

namespace {

constexpr uint64_t kCyclesPerSecond = 33868800;
constexpr uint32_t kJudgement = 65536;

struct Tone {
  const char* program;
  double left_hz, right_hz;  // the closing tone, per channel
};

const Tone kTones[] = {
    {"spu_tone_square", 1575, 1575}, {"spu_tone_sine", 1575, 1575}, {"spu_tone_pan", 787.5, 1575},
    {"spu_tone_adsr", 1181.25, 1181.25}, {"spu_tone_sweep", 1575, 1575},
};

struct ToneRun {
  std::vector<int16_t> out;        // every delivered frame, interleaved
  uint64_t trusted_seen = 0;       // frames delivered when trust was first seen (0: never)
  ShadowInfo info{};               // at the end
  std::vector<uint8_t> snapshot, ram;
  uint64_t cycles = 0;
};

double frequency(const std::vector<int16_t>& pcm, size_t from, size_t to, int ch) {
  return tone_frequency(pcm, from, to, ch, 44100.0);
}
double rms(const std::vector<int16_t>& pcm, size_t from, size_t to, int ch) { return tone_level(pcm, from, to, ch); }

class SpuTones : public DevicesMachine, public ::testing::WithParamInterface<Tone> {
 protected:
  void TearDown() override {
    spu_shadow_set_enabled(false);
    DevicesMachine::TearDown();
  }

  void fresh_machine(bool shadow) {
    DevicesMachine::SetUp();
    spu_shadow_set_enabled(shadow);
    spu_init();
    machine_prepare_run(1, 1);
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/" + GetParam().program + ".exe";
    char err[256] = "";
    ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
  }

  // Runs the program to its end in short slices, taking what the SPU
  // delivers after each (the ring holds 0.37 s; a slice passes far less).
  // on_slice, when given, gets each slice's guest time and takes the
  // output itself.
  ToneRun run(bool shadow, const std::function<void(uint64_t)>& on_slice = nullptr) {
    ToneRun r;
    fresh_machine(shadow);
    PsxInterpRunEnd end = PSX_RUN_BUDGET;
    while (end == PSX_RUN_BUDGET && psx_get_cycle_count() < 9 * kCyclesPerSecond) {
      end = psx_interp_run_until(&cpu, 256);
      spu_catch_up();
      if (on_slice) {
        on_slice(psx_get_cycle_count());
      } else {
        const size_t at = r.out.size();
        r.out.resize(at + size_t(spu_output_available()) * 2);
        spu_output_pop(r.out.data() + at, spu_output_available());
      }
      ShadowInfo info;
      spu_shadow_get_info(&info);
      if (info.trusted && !r.trusted_seen) r.trusted_seen = r.out.size() / 2;
    }
    EXPECT_EQ(end, PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
    guest_result::Block b{};
    EXPECT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b));
    EXPECT_TRUE(guest_result::passed(b));
    r.cycles = psx_get_cycle_count();
    spu_shadow_get_info(&r.info);
    r.snapshot.resize(spu_snapshot_bytes());
    spu_snapshot_write(r.snapshot.data());
    r.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    return r;
  }
};

TEST_P(SpuTones, ShadowIsTrustedAndLeavesTheExactMixAndStateAlone) {
  const ToneRun off = run(false);
  const ToneRun on = run(true);
  ASSERT_GE(off.cycles, 6 * kCyclesPerSecond);
  ASSERT_EQ(on.out.size(), off.out.size());

  ASSERT_GT(on.trusted_seen, 0u) << "never trusted";
  const uint64_t judgement = on.trusted_seen / kJudgement;  // the trusting one, from 1
  EXPECT_GE(judgement, 1u);
  EXPECT_LE(judgement, 4u);
  if (judgement > 1) {
    EXPECT_NE(on.info.gain, 1.0f) << "a later trust only after calibrating the gain";
  }
  EXPECT_EQ(on.info.degrade_count, 0u);
  EXPECT_STREQ(on.info.last_reason, "");
  EXPECT_TRUE(on.info.trusted);
  std::fprintf(stderr, "%s: trusted at judgement %llu, gain %.3f, correlation %.3f, ratio %.3f\n",
               GetParam().program, (unsigned long long)judgement, on.info.gain, on.info.last_correlation,
               on.info.last_ratio);

  const size_t exact = size_t(judgement * kJudgement) * 2;
  size_t first_diff = 0;
  while (first_diff < on.out.size() && on.out[first_diff] == off.out[first_diff]) first_diff++;
  EXPECT_GE(first_diff, exact) << "output before trust is the exact mix";
  EXPECT_LT(first_diff, on.out.size()) << "the shadow was delivered once trusted";

  EXPECT_EQ(on.snapshot, off.snapshot);
  EXPECT_EQ(on.ram, off.ram);
}

// Fast up to the closing tone, then guest time at real-time pace, what the
// SPU delivered pumped to SDL's disk driver after every slice of the run.
TEST_P(SpuTones, ClosingToneReachesTheDiskDriverAtItsFrequencyAndLevel) {
  const ToneRun ref = run(true);
  const size_t end = ref.out.size() / 2;
  const size_t ref_from = end - 44100 * 3 / 2, ref_to = end - 4410;

  const std::filesystem::path dir = std::filesystem::path(KELVANE_TEST_HOME) / "spu_tones";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / (std::string(GetParam().program) + ".raw")).string();
  std::remove(file.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ASSERT_EQ(psx_audio_start(44100, 180), 1);
  const uint64_t paced_from = 52 * kCyclesPerSecond / 10;
  uint64_t start_ns = 0;
  const ToneRun played = run(true, [&](uint64_t now) {
    if (now < paced_from) {
      spu_output_flush();
      return;
    }
    if (!start_ns) start_ns = plat_mono_ns();
    sdl_audio_pump(false);
    plat_sleep_until_ns(start_ns + (now - paced_from) * 1000000000ull / kCyclesPerSecond);
  });
  psx_audio_stop();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  EXPECT_TRUE(played.info.trusted);

  std::vector<int16_t> pcm;
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  std::fclose(f);
  std::remove(file.c_str());
  // The steady part of what was played: from 0.4 s after the sound
  // started (the buffer's rate control settles), to shortly before the end.
  const size_t frames = pcm.size() / 2;
  size_t first = frames;
  for (size_t i = 0; i < frames && first == frames; i++)
    if (std::abs(pcm[2 * i]) > 256 || std::abs(pcm[2 * i + 1]) > 256) first = i;
  const size_t from = first + 44100 * 4 / 10, to = frames - 2205;
  ASSERT_LT(from + 44100 / 2, to) << "too little sound reached the driver";
  const double want[2] = {GetParam().left_hz, GetParam().right_hz};
  for (int ch = 0; ch < 2; ch++) {
    SCOPED_TRACE(ch ? "right" : "left");
    EXPECT_NEAR(frequency(pcm, from, to, ch), want[ch], want[ch] * 0.01);
    EXPECT_NEAR(frequency(ref.out, ref_from, ref_to, ch), want[ch], want[ch] * 0.01);
    const double level = rms(ref.out, ref_from, ref_to, ch);
    EXPECT_GT(level, 1000);
    EXPECT_NEAR(rms(pcm, from, to, ch), level, level * 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SpuTones, ::testing::ValuesIn(kTones),
                         [](const ::testing::TestParamInfo<Tone>& i) { return std::string(i.param.program + 9); });

}  // namespace
