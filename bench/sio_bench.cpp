// Memory-card saves: what a sector write and an 8 KiB save block cost the
// guest (host time spent inside the port while the guest exchanges the bytes,
// plus the guest cycles the exchange takes) and what they cost the disk (the
// atomic publish of the 128 KiB card file, and how many publishes a block
// causes under the frame-boundary policy). Also what the port's diagnostic
// records cost a pad poll and a card read, against the same exchanges with
// recording switched off.
#include "runtime/core/psx_cycles.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_diag.h"
#include "diag/debug_server/debug_server.h"

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>


namespace {

// Guest time moves through the core's clock; the port is advanced here
// directly until the device scheduler drives it.
void advance(uint32_t n) {
  psx_advance_cycles(n);
  sio_advance(n);
}

// One byte as the BIOS driver exchanges it.
void exchange(uint8_t b) {
  sio_write(SIO_REG_DATA, b);
  advance(SIO_BYTE_CYCLES);
  (void)sio_read(SIO_REG_DATA);
  advance(SIO_ACK_DELAY);
  (void)sio_read(SIO_REG_STAT);
  sio_write(SIO_REG_CTRL, 0x1013);
}

void write_sector(uint16_t sector, const uint8_t* data) {
  sio_write(SIO_REG_CTRL, 0x1003);
  uint8_t sum = uint8_t(sector >> 8) ^ uint8_t(sector);
  exchange(0x81);
  exchange('W');
  exchange(0);
  exchange(0);
  exchange(uint8_t(sector >> 8));
  exchange(uint8_t(sector));
  for (int i = 0; i < 128; ++i) exchange(data[i]), sum ^= data[i];
  exchange(sum);
  for (int i = 0; i < 3; ++i) exchange(0);
  sio_write(SIO_REG_CTRL, 0);
}

struct CardFolder {
  std::string dir;
  CardFolder() {
    char tmpl[] = "/tmp/kv-sio-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    sio_init();
    memcard_init_slots(dir.c_str(), nullptr);
  }
  ~CardFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_SectorWriteGuest(benchmark::State& st) {
  CardFolder f;
  uint8_t data[128] = {1, 2, 3};
  uint64_t c0 = psx_get_cycle_count();
  for (auto _ : st) write_sector(200, data);
  st.counters["guest_cycles_per_sector"] = double(psx_get_cycle_count() - c0) / double(st.iterations());
  memcard_flush_all();
}
BENCHMARK(BM_SectorWriteGuest);

void BM_SaveBlockGuest(benchmark::State& st) {
  CardFolder f;
  uint8_t data[128] = {4, 5, 6};
  int publishes = 0;
  uint64_t c0 = psx_get_cycle_count();
  for (auto _ : st) {
    write_sector(1, data);
    for (uint16_t s = 64; s < 128; ++s) {
      write_sector(s, data);
      // About one vblank per three sectors, as the host frame runs.
      if (s % 3 == 0) {
        bool dirty = memcard_is_dirty(0);
        memcard_service_frame();
        publishes += dirty && !memcard_is_dirty(0);
      }
    }
  }
  st.counters["guest_cycles_per_block"] = double(psx_get_cycle_count() - c0) / double(st.iterations());
  st.counters["publishes_per_block"] = double(publishes) / double(st.iterations());
  memcard_flush_all();
}
BENCHMARK(BM_SaveBlockGuest)->Unit(benchmark::kMillisecond);

// The disk side: one atomic publish of a card (write, fsync, rename, folder
// fsync). Before deferral every written sector paid this inside the exchange.
void BM_CardPublishDisk(benchmark::State& st) {
  CardFolder f;
  uint8_t data[128] = {7};
  for (auto _ : st) {
    memcard_write_sector(0, 300, data);
    if (memcard_flush(0) != 0) st.SkipWithError("publish failed");
  }
}
BENCHMARK(BM_CardPublishDisk)->Unit(benchmark::kMillisecond);

// Exchanges through the timing path with the records on (1) or off (0).
void BM_SioPadPoll(benchmark::State& st) {
  sio_init();
  sio_diag_reset();
  sio_diag_set_recording(int(st.range(0)));
  sio_connect_pad(0);
  for (auto _ : st) {
    sio_write(SIO_REG_CTRL, 0x1003);
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00}) exchange(b);
    sio_write(SIO_REG_CTRL, 0);
  }
  st.counters["polls_per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  sio_diag_set_recording(1);
}
BENCHMARK(BM_SioPadPoll)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SioCardRead(benchmark::State& st) {
  CardFolder f;
  sio_diag_reset();
  sio_diag_set_recording(int(st.range(0)));
  for (auto _ : st) {
    sio_write(SIO_REG_CTRL, 0x1003);
    for (uint8_t b : {0x81, 0x52, 0, 0, 0, 0x40, 0, 0, 0, 0}) exchange(b);
    for (int i = 0; i < 130; ++i) exchange(0);
    sio_write(SIO_REG_CTRL, 0);
  }
  st.counters["reads_per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  sio_diag_set_recording(1);
}
BENCHMARK(BM_SioCardRead)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

// The same read with the records on and off in turn, round by round: the two
// benchmarks above, run one after the other, compare the moments they ran in.
void BM_SioCardReadRounds(benchmark::State& st) {
  CardFolder f;
  sio_diag_reset();
  auto read = [](int recording) {
    sio_diag_set_recording(recording);
    sio_write(SIO_REG_CTRL, 0x1003);
    for (uint8_t b : {0x81, 0x52, 0, 0, 0, 0x40, 0, 0, 0, 0}) exchange(b);
    for (int i = 0; i < 130; ++i) exchange(0);
    sio_write(SIO_REG_CTRL, 0);
  };
  bench_rounds(st, 256, [&] { read(1); }, [&] { read(0); });
  sio_diag_set_recording(1);
}
BENCHMARK(BM_SioCardReadRounds)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// The debug server's longest serial-port listing: sio_trace of a full byte
// trace, formatted up to the reply cap on the emulation thread, which stands
// still meanwhile; counted in 60 Hz frames.
void BM_SioTraceFullReply(benchmark::State& st) {
  sio_init();
  sio_diag_reset();
  sio_diag_set_recording(1);
  sio_connect_pad(0);
  while (sio_get_trace(nullptr, nullptr) < SIO_TRACE_CAP) {
    sio_write(SIO_REG_CTRL, 0x1003);
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00}) exchange(b);
    sio_write(SIO_REG_CTRL, 0);
  }
  size_t len = 0;
  for (auto _ : st) benchmark::DoNotOptimize(debug_server_run_command(R"({"cmd":"sio_trace","id":1,"count":1048576})", &len));
  st.counters["reply_mib"] = double(len) / (1024.0 * 1024.0);
  st.counters["frames"] = benchmark::Counter(double(st.iterations()) / 60.0, benchmark::Counter::kIsRate);
  sio_diag_reset();
}
BENCHMARK(BM_SioTraceFullReply)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Recording may cost at most a quarter on top: at least 1/1.25 of the speed.
const int k_figures =
    bench_figure({"SIO 5-byte pad poll, recording", "x recording off", "BM_SioPadPoll/1/repeats:5_median",
                  "BM_SioPadPoll/0/repeats:5_median", "off", "polls_per_s", "BM_SioPadPoll/0/repeats:5_median",
                  1.0 / 1.25}) +
    bench_figure({"SIO 139-byte card read, recording", "x recording off",
                  "BM_SioCardReadRounds/iterations:15/manual_time", nullptr, "off", "x_ref", nullptr, 1.0 / 1.25}) +
    bench_figure({"sio_trace reply, full byte trace", "of a 60 Hz frame",
                  "BM_SioTraceFullReply/iterations:1/repeats:3_median", nullptr, "none", "frames", nullptr, 30, true});

}  // namespace


