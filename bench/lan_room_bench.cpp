// A LAN host's per-frame work on its room: reading the state file (with its
// lock) plus parsing an 8-seat UPDATE version 5, as runs per 60 Hz frame,
// beside reading the same file's bytes alone. The goal: at most 0.02 of a
// frame, so 50 runs a frame at least.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_figures.h"
#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_state.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"

namespace {

void frames_counter(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

// An 8-seat room in a folder of the bench's own, and its UPDATE v5.
struct Room {
  std::string dir, update;
  Room() {
    char tmpl[] = "/tmp/kelvane-lan-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("KELVANE_CONFIG_DIR", dir.c_str(), 1);
    plat_paths_reset_for_tests();
    AeLanLobbyState st;
    st.room_name = "Bench room";
    st.host_endpoint = "192.168.1.20:7777";
    st.slot_count = 8;
    for (int i = 0; i < 8; ++i) {
      st.slot_names[i] = "Player number " + std::to_string(i);
      st.slot_ids[i] = "0123abcd-4567-89ef-0123-4567890abc" + std::to_string(10 + i);
    }
    st.match_caps_text = "{\"v\":1,\"match_caps\":{\"v\":1,\"aspect_num\":16,\"aspect_den\":9}}";
    ae_np_write_lan_state(st);
    char buf[2304];
    update.assign(buf, ae_np_lan_build_update(5, st, buf, sizeof buf));
  }
  ~Room() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Room& room() {
  static const Room r;
  return r;
}

void BM_LanHostFrame(benchmark::State& state) {
  const Room& r = room();
  for (auto _ : state) {
    AeLanLobbyState st;
    benchmark::DoNotOptimize(ae_np_read_lan_state(st));
    AeLanUpdate u;
    benchmark::DoNotOptimize(ae_np_lan_parse_update(r.update.data(), r.update.size(), u));
  }
  frames_counter(state);
}

void BM_LanFileBytes(benchmark::State& state) {
  const std::string path = (room(), ae_np_lan_file());
  for (auto _ : state) {
    void* data = nullptr;
    size_t len = 0;
    plat_file_read_all(path.c_str(), &data, &len, 64 * 1024, nullptr, 0);
    benchmark::DoNotOptimize(data);
    plat_file_free(data);
  }
  frames_counter(state);
}

BENCHMARK(BM_LanHostFrame)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LanFileBytes)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures = bench_figure({"LAN host frame: state file + 8-seat UPDATE v5", "x in a 60 Hz frame",
                                    "BM_LanHostFrame/repeats:5_median", "BM_LanFileBytes/repeats:5_median",
                                    "file bytes alone", "per_frame", nullptr, 50});

}  // namespace
