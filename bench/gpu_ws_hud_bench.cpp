// The HUD prepass, UI grouping, render-pass checkpoints and frame replay.
// The prepass walks an 8,192-node ordering table with 200 HUD sprites in its
// last slot, once per linked-list DMA; a checkpoint is saved and restored
// around every render pass. Both are printed as how many fit in one 60 Hz
// frame (a twentieth of a frame is 20). Grouping runs at its 2,048-item cap.
// A replayed game-like frame (gp0_frame.h), checkpoint included, is set
// beside the same frame fed from guest RAM.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_figures.h"
#include "bench/gp0_frame.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

constexpr uint32_t kList = 0x00100000u;

uint32_t* ram(uint32_t a) { return reinterpret_cast<uint32_t*>(memory_get_ram_ptr() + (a & 0x1FFFFCu)); }

void machine() {
  static bool done = false;
  if (done) return;
  done = true;
  memory_init(nullptr);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  gpu_init();
  for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
}

// 8,192 nodes: slots of world triangles, then the HUD slot of 200 sprites
// (one per node) at the end.
void build_list() {
  uint32_t at = kList;
  for (int i = 0; i < 8192; ++i) {
    uint32_t* p = ram(at);
    const uint32_t next = i == 8191 ? 0xFFFFFFu : at + 32u;
    if (i >= 8192 - 200) {
      const int k = i - (8192 - 200);
      p[0] = 3u << 24 | next;
      p[1] = 0x7C808080u;
      p[2] = uint32_t(200 + (k / 20) * 4) << 16 | uint32_t((k % 20) * 16);
      p[3] = 0;
    } else if (i % 4 == 0 || i == 8192 - 201) {
      p[0] = 0u << 24 | next;  // a slot
    } else {
      p[0] = 4u << 24 | next;
      p[1] = 0x20808080u;
      p[2] = uint32_t(i % 200) << 16 | uint32_t(i % 300);
      p[3] = uint32_t(i % 200) << 16 | uint32_t(i % 300 + 20);
      p[4] = uint32_t(i % 200 + 20) << 16 | uint32_t(i % 300);
    }
    at += 32;
  }
}

void BM_WsPrepass8192(benchmark::State& state) {
  machine();
  build_list();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  gpu_ws_set_auto_ui_squash(1);
  for (auto _ : state) {
    gpu_ws_prepass_linked_list(kList);
    benchmark::ClobberMemory();
  }
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  gpu_ws_set_auto_ui_squash(0);
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
}
BENCHMARK(BM_WsPrepass8192)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_WsUiGroup2048(benchmark::State& state) {
  std::vector<WsUiGroupBox> boxes(2048);
  for (auto _ : state) {
    for (int i = 0; i < 2048; ++i)
      boxes[size_t(i)] = WsUiGroupBox{i % 13, (i * 37) % 320, 8 + i % 9, (i * 11) % 240, 8, 0, i};
    ws_ui_group_assign(boxes.data(), 2048, 320, 0, 0);
    benchmark::DoNotOptimize(boxes.data());
  }
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WsUiGroup2048)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_GpuCheckpoint(benchmark::State& state) {
  machine();
  for (auto _ : state) {
    gpu_pass_checkpoint_save();
    gpu_pass_checkpoint_restore();
  }
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GpuCheckpoint)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// ---- a frame replayed against the same frame fed from guest RAM --------------------------------

struct Recorded {
  std::vector<GpuReplayWord> words;
};
int fetch(void* u, uint64_t i, GpuReplayWord* out) {
  *out = static_cast<Recorded*>(u)->words[i];
  return 1;
}
int read(void*, uint32_t addr, int size, uint32_t* out) {
  *out = size == 4 ? psx_read_word(addr) : size == 2 ? psx_read_half(addr) : psx_read_byte(addr);
  return 1;
}
int begin(void*) { return 1; }

void BM_GpuFrame(benchmark::State& state) {
  machine();
  const bool replayed = state.range(0) == 1;
  const Gp0Frame f = gp0_game_frame(1);
  gpu_set_gp0_source(0xFFFFFFFFu);
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  Recorded rec;
  uint32_t addr = 0x00100000u;
  for (uint32_t w : f.frame) {
    rec.words.push_back(GpuReplayWord{w, int32_t(addr), {}});
    addr += 4;
  }
  GpuReplay* capture = gpu_replay_capture();
  const GpuReplaySource src{&rec, rec.words.size(), fetch, read, begin, nullptr};
  for (auto _ : state) {
    if (replayed) {
      gpu_pass_checkpoint_save();
      gpu_replay_execute(capture, &src);
      gpu_pass_checkpoint_restore();
    } else {
      for (const GpuReplayWord& w : rec.words) {
        gpu_set_gp0_source(uint32_t(w.source));
        gpu_write_gp0(w.word);
      }
    }
    benchmark::ClobberMemory();
  }
  gpu_replay_release(capture);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GpuFrame)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

const int k_figures =
    bench_figure({"HUD prepass, 8,192 nodes", "per 60 Hz frame", "BM_WsPrepass8192/repeats:5_median", nullptr, "",
                  "per_frame", nullptr, 20.0}) +
    bench_figure({"UI grouping, 2,048 items", "per 60 Hz frame", "BM_WsUiGroup2048/repeats:5_median", nullptr, "",
                  "per_frame", nullptr, 1.0}) +
    bench_figure({"pass checkpoint save + restore", "per 60 Hz frame", "BM_GpuCheckpoint/repeats:5_median", nullptr,
                  "", "per_frame", nullptr, 50.0}) +
    bench_figure({"replayed frame", "x fed from RAM", "BM_GpuFrame/1/repeats:5_median",
                  "BM_GpuFrame/0/repeats:5_median", "from RAM fps", "fps", "BM_GpuFrame/0/repeats:5_median",
                  1.0 / 1.2});

}  // namespace
