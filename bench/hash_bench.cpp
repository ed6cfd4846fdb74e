// CRC-32 and SHA-256 throughput on 64 MiB, each beside the same work done by
// zlib's crc32 and OpenSSL's SHA-256 (EVP) in the same run. After the normal
// report the ratios ours/theirs are printed (CRC-32 should be >= 1, SHA-256
// >= 0.5 of OpenSSL's software path; OpenSSL picks SHA extensions when the
// CPU has them).
#include "runtime/devices/psx_hash.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = size_t(64) << 20;

const std::vector<uint8_t>& data() {
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kSize);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < v.size(); i += 8) {
      uint64_t r = rng();
      for (int k = 0; k < 8; ++k) v[i + k] = uint8_t(r >> (8 * k));
    }
    return v;
  }();
  return d;
}

void Crc32_Kelvane(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(d.data(), d.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void Crc32_Zlib(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    uLong crc = crc32(0, Z_NULL, 0);
    // zlib takes 32-bit lengths; 64 MiB fits in one call.
    benchmark::DoNotOptimize(crc32(crc, d.data(), uInt(d.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void Sha256_Kelvane(benchmark::State& state) {
  const auto& d = data();
  uint8_t out[32];
  for (auto _ : state) {
    psx_sha256_compute(d.data(), d.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void Sha256_OpenSSL(benchmark::State& state) {
  const auto& d = data();
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, d.data(), d.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

BENCHMARK(Crc32_Kelvane)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_Kelvane)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_OpenSSL)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's throughput, time per iteration and the mean of
// the interpreter's instruction rate, so the ratios can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> bytes_per_second;
  std::map<std::string, double> ns_per_iteration;
  double guest_insn_per_s = 0;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration) bytes_per_second[r.benchmark_name()] = it->second;
      if (r.run_type == Run::RT_Iteration && r.time_unit == benchmark::kNanosecond)
        ns_per_iteration[r.benchmark_name()] = r.GetAdjustedRealTime();
      auto g = r.counters.find("guest_insn_per_s");
      if (g != r.counters.end() && r.run_name.function_name == "BM_InterpGuestLoop" &&
          (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean"))
        guest_insn_per_s = g->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// A widescreen site lookup with its predicate beside one interpreted guest
// instruction: the interpreter asks at every comparison and branch it runs.
void print_ws_ratio(const RatioReporter& rep, double goal) {
  auto both = rep.ns_per_iteration.find("BM_WsLookupAndPredicate");
  if (both == rep.ns_per_iteration.end() || rep.guest_insn_per_s <= 0) return;
  const double insn_ns = 1e9 / rep.guest_insn_per_s;
  const double ratio = both->second / insn_ns;
  std::printf("widescreen 256-site lookup + predicate %6.2f ns  interpreted instruction %6.2f ns  ratio %.2f (goal <= "
              "%.2f)%s\n",
              both->second, insn_ns, ratio, goal, ratio <= goal ? "" : "  ABOVE GOAL");
}

void print_ratio(const RatioReporter& rep, const char* ours, const char* theirs, double goal) {
  auto a = rep.bytes_per_second.find(ours), b = rep.bytes_per_second.find(theirs);
  if (a == rep.bytes_per_second.end() || b == rep.bytes_per_second.end() || b->second <= 0) return;
  double ratio = a->second / b->second;
  std::printf("%-15s %8.1f MiB/s  %-15s %8.1f MiB/s  ratio %.2f (goal >= %.2f)%s\n", ours, a->second / 1048576.0,
              theirs, b->second / 1048576.0, ratio, goal, ratio >= goal ? "" : "  BELOW GOAL");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  data();  // build the buffer before timing starts
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  print_ratio(rep, "Crc32_Kelvane", "Crc32_Zlib", 1.0);
  print_ratio(rep, "Sha256_Kelvane", "Sha256_OpenSSL", 0.5);
  print_ws_ratio(rep, 0.1);
  return 0;
}
