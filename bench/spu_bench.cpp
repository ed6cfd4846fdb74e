// Mixing throughput of the sound processor: 24 voices playing looped ADPCM
// at different pitches, all sent to the reverb with writing on. The counter
// audio_s_per_s is seconds of 44,100 Hz output mixed per second of host time;
// Arg 1 renders each voice's frames ahead of the frames (the default), Arg 0
// mixes everything frame by frame (the reference the other must match).
// The shadow run mixes the same with the high-quality shadow mix and its
// verifier on (Arg 1) beside it off (Arg 0) in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_figures.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_shadow.h"

static void spu_bench_w(uint32_t off, uint16_t v) { spu_write(0x1F801C00 + off, v); }

static void spu_bench_setup() {
  spu_init();
  spu_catch_up();
  // Eight blocks of varied nibbles, looping from the first block.
  spu_bench_w(0x1A6, 0x1000 / 8);
  uint32_t seed = 12345;
  for (int b = 0; b < 8; b++) {
    uint16_t header = (uint16_t)(((b % 5) << 4) | (b % 3 + 2));
    uint16_t flags = b == 0 ? 0x04 : (b == 7 ? 0x03 : 0x00);
    spu_bench_w(0x1A8, (uint16_t)(header | flags << 8));
    for (int i = 0; i < 7; i++) {
      seed = seed * 1103515245u + 12345u;
      spu_bench_w(0x1A8, (uint16_t)(seed >> 16));
    }
  }
  for (int v = 0; v < 24; v++) {
    uint32_t o = (uint32_t)v * 16;
    spu_bench_w(o + 0x0, 0x1000);
    spu_bench_w(o + 0x2, 0x1000);
    spu_bench_w(o + 0x4, (uint16_t)(0x0800 + v * 0x90));
    spu_bench_w(o + 0x6, 0x1000 / 8);
    spu_bench_w(o + 0x8, 0x00FF);
    spu_bench_w(o + 0xA, 0x1FC0);
  }
  const uint16_t reverb[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                               0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                               0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                               0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
  for (int i = 0; i < 32; i++) spu_bench_w(0x1C0 + 2 * (uint32_t)i, reverb[i]);
  spu_bench_w(0x1A2, 0xE000);
  spu_bench_w(0x184, 0x3000);
  spu_bench_w(0x186, 0x3000);
  spu_bench_w(0x180, 0x3FFF);
  spu_bench_w(0x182, 0x3FFF);
  spu_bench_w(0x198, 0xFFFF);
  spu_bench_w(0x19A, 0x00FF);
  spu_bench_w(0x1AA, 0x8080);
  spu_bench_w(0x188, 0xFFFF);
  spu_bench_w(0x18A, 0x00FF);
}

static void BM_SpuMix24VoicesReverb(benchmark::State& state) {
  g_spu_voices_ahead = (int)state.range(0);
  spu_bench_setup();
  const uint64_t frames = 4410;  // 100 ms of audio per iteration
  for (auto _ : state) {
    psx_cycle_count += frames * SPU_CYCLES_PER_FRAME;  // guest time, no device service
    spu_catch_up();
    spu_output_flush();
  }
  SpuDebugInfo info;
  spu_debug_info(&info);
  if ((info.active_mask & 0xFFFFFF) != 0xFFFFFF) state.SkipWithError("voices stopped playing");
  state.counters["audio_s_per_s"] =
      benchmark::Counter((double)state.iterations() * frames / 44100.0, benchmark::Counter::kIsRate);
  g_spu_voices_ahead = 1;
}
BENCHMARK(BM_SpuMix24VoicesReverb)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_SpuMix24VoicesReverbShadow(benchmark::State& state) {
  spu_shadow_set_enabled(state.range(0) != 0);
  spu_bench_setup();
  const uint64_t frames = 4410;
  for (auto _ : state) {
    psx_cycle_count += frames * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    spu_output_flush();
  }
  if (spu_shadow_enabled() != (state.range(0) != 0)) state.SkipWithError("PSX_AUDIO_SHADOW overrides the setting");
  state.counters["audio_s_per_s"] =
      benchmark::Counter((double)state.iterations() * frames / 44100.0, benchmark::Counter::kIsRate);
  spu_shadow_set_enabled(false);
}
BENCHMARK(BM_SpuMix24VoicesReverbShadow)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

static const int k_shadow_figures = bench_figure(
    {"SPU shadow mix on, 24 voices and reverb", "x real time", "BM_SpuMix24VoicesReverbShadow/1/repeats:5_median",
     "BM_SpuMix24VoicesReverbShadow/0/repeats:5_median", "shadow off", "audio_s_per_s", nullptr, 4});

static const int k_figures =
    bench_figure({"SPU, 24 voices and reverb", "x real time", "BM_SpuMix24VoicesReverb/1/repeats:5_median",
                  "BM_SpuMix24VoicesReverb/0/repeats:5_median", "frame by frame", "audio_s_per_s", nullptr, 50});
