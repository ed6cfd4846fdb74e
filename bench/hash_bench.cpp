// CRC-32 and SHA-256 throughput on 64 MiB, each beside the same work done by
// zlib's crc32 and OpenSSL's SHA-256 (EVP) in the same run, and beside our
// own portable paths (CRC tables, scalar SHA rounds). OpenSSL uses the CPU's
// SHA instructions when it has them, and so do we.
#include "bench/bench_figures.h"
#include "runtime/devices/psx_hash.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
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

void Crc32_KelvaneTables(benchmark::State& state) {
  crc32_force_tables(true);
  Crc32_Kelvane(state);
  crc32_force_tables(false);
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

void Sha256_KelvaneScalar(benchmark::State& state) {
  psx_sha256_force_scalar(true);
  Sha256_Kelvane(state);
  psx_sha256_force_scalar(false);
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
BENCHMARK(Crc32_KelvaneTables)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_Kelvane)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_KelvaneScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_OpenSSL)->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"CRC-32", "x zlib", "Crc32_Kelvane", "Crc32_KelvaneTables", "tables",
                                    "bytes_per_second", "Crc32_Zlib", 1.0}) +
                      bench_figure({"SHA-256", "x OpenSSL", "Sha256_Kelvane", "Sha256_KelvaneScalar", "scalar",
                                    "bytes_per_second", "Sha256_OpenSSL", 0.8});

}  // namespace
