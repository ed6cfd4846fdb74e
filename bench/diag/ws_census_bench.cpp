// The primitive census's dump as a client asks for it: 2,097,152 rows (a
// full census ring of flat triangles over 512 frames) written by the
// debug server's ws_census command into diag_out (rows into memory, then
// a temporary file renamed into place), as a multiple of writing the same
// bytes with one fwrite in the same run (goal >= 0.2x: the dump spends at
// most five times what the bytes alone cost to write). The dump's file is
// on the disk when the reply comes (flushed before its rename), so the
// fwrite's file is flushed to the disk too before its time is taken: the
// figure compares the dump with the same durable write, not with bytes
// left in the page cache.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "platform/plat_paths.h"
#include "platform/plat_time.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

constexpr uint32_t kRows = 2097152, kPerFrame = 4096;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

uint32_t xy(int x, int y) { return (uint32_t(y) & 0x7FFu) << 16 | (uint32_t(x) & 0x7FFu); }

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ws_census_bench_" + std::to_string(plat_mono_ns()));
  fs::create_directories(dir);
  char err[256] = "";
  if (plat_diag_dir_set(dir.string().c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "ws_census_bench: %s\n", err);
    return 1;
  }
  debug_server_attach();  // the command table, as start-up fills it
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  for (uint32_t w : {0xE3000000u, 0xE403BD3Fu, 0xE5000000u}) gpu_write_gp0(w);
  gpu_ws_census_set(1);
  const uint64_t seq0 = gpu_ws_census_seq();
  for (uint32_t i = 0; i < kRows; ++i) {
    s_frame_count = 1000 + i / kPerFrame;
    const int x = int(i % 300), y = int(i / 300 % 230);
    for (uint32_t w : {0x20000000u | (i & 0xFFFFFFu), xy(x, y), xy(x + 2, y), xy(x, y + 2)}) gpu_write_gp0(w);
  }
  if (gpu_ws_census_seq() - seq0 != kRows) {
    std::fprintf(stderr, "ws_census_bench: %llu rows recorded\n", (unsigned long long)(gpu_ws_census_seq() - seq0));
    return 1;
  }
  const std::string request = "{\"cmd\":\"ws_census\",\"id\":1,\"start\":1000,\"end\":" +
                              std::to_string(1000 + kRows / kPerFrame - 1) + ",\"out\":\"census_bench.csv\"}";
  // The two sides are timed in turn, round by round, and judged by the
  // median of the per-round ratios: the disk's pace swings with what ran
  // before (earlier benches' dirty pages still being written back), and a
  // swing then hits both sides of one round alike. Before each timed write
  // the previous output is unlinked and everything dirty is synced, outside
  // the clock, so neither side pays for freeing old blocks or for another
  // file's writeback; the order alternates so neither always runs second.
  const fs::path out = dir / "diag_out" / "census_bench.csv", plain = dir / "plain.csv";
  std::vector<double> dump_ms, write_ms, ratios;
  std::string reply, bytes;
  auto settle = [&] {
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(plain, ec);
    sync();
  };
  auto time_dump = [&] {
    settle();
    size_t len = 0;
    const uint64_t t0 = plat_mono_ns();
    const char* r = debug_server_run_command(request.c_str(), &len);
    const double ms = double(plat_mono_ns() - t0) / 1e6;
    reply.assign(r, len);
    return ms;
  };
  // The same bytes with one fwrite, into the same folder, flushed to the disk.
  auto time_fwrite = [&]() -> double {
    settle();
    const uint64_t t1 = plat_mono_ns();
    std::FILE* f = std::fopen(plain.string().c_str(), "wb");
    if (!f) return -1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
                    fsync(fileno(f)) == 0;
    std::fclose(f);
    return ok ? double(plat_mono_ns() - t1) / 1e6 : -1;
  };
  time_dump();  // warm-up: first touch of the rows and the output folder
  {
    std::ifstream in(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (bytes.empty() || time_fwrite() < 0) {
    std::fprintf(stderr, "ws_census_bench: cannot write %s\n", plain.string().c_str());
    return 1;
  }
  for (int round = 0; round < 7; ++round) {
    double d, w;
    if (round % 2 == 0) {
      d = time_dump();
      w = time_fwrite();
    } else {
      w = time_fwrite();
      d = time_dump();
    }
    if (w < 0) return 1;
    dump_ms.push_back(d);
    write_ms.push_back(w);
    ratios.push_back(w / d);
  }
  if (reply.find("\"rows\":2097152") == std::string::npos) {
    std::fprintf(stderr, "ws_census_bench: unexpected reply %.300s\n", reply.c_str());
    return 1;
  }
  const double dump = median(dump_ms), plain_ms = median(write_ms), ratio = median(ratios);
  std::printf("%-48s %10.2f ms  (%zu bytes)\n", "ws_census dump of 2,097,152 rows (median)", dump, bytes.size());
  std::printf("%-48s %10.2f ms\n", "  one fwrite of the same bytes (median)", plain_ms);
  std::printf("%-48s %10.3fx     goal >= 0.2x%s\n", "dump speed as a multiple of the fwrite", ratio,
              bench_mark("ws_census dump", ratio, "x one fwrite", false, 0.2));
  fs::remove_all(dir);
  return 0;
}
