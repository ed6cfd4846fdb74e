// The lobby's chat filter on a 1,024-code-point line of mixed scripts with
// the shipped word list, as runs per 60 Hz frame beside copying the line;
// and the lobby's SHA-256 on 1 MiB beside OpenSSL's in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "net/transport/rnet_chat.h"
#include "net/transport/rnet_hash.h"

namespace {

// 1,024 code points: Latin words with a few listed ones, Cyrillic, Greek,
// CJK, Hangul and full-width letters.
std::string mixed_line() {
  // The nine pieces hold 48 code points together, so 21 rounds give 1,008, and the next two pieces
  // (11 and 5) end the line at exactly 1,024 on a plain space. Changing a piece moves that end.
  static const char* const kPieces[] = {"great race ", "D4RN ", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
                                        "\xCE\xB3\xCE\xB5\xCE\xB9\xCE\xB1 ", "\xE4\xBD\xA0\xE5\xA5\xBD",
                                        "\xEC\x95\x88\xEB\x85\x95 ", "\xEF\xBD\x87\xEF\xBD\x87 ", "sh.i.t ", "wow! "};
  std::string s;
  int cps = 0;
  for (int i = 0; cps < 1024; ++i) {
    const char* p = kPieces[i % 9];
    for (const unsigned char* q = reinterpret_cast<const unsigned char*>(p); *q && cps < 1024; ++q) {
      // Bytes of the form 10xxxxxx continue a character, so they are not counted. The loop stops
      // right after the first byte of the 1,024th code point; if that one were multi-byte, the
      // trim below would drop its lone lead byte and leave valid UTF-8 with 1,023.
      if ((*q & 0xC0) != 0x80) ++cps;
      s += char(*q);
    }
  }
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0xC0) s.pop_back();
  return s;
}

// kIsRate divides the value by the measured seconds, so 60,000 runs in one second come out as
// 1,000 per frame.
void frames_counter(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

void BM_ChatFilter1024(benchmark::State& state) {
  rnet_chat_filter_set_words(nullptr, 0);
  const std::string line = mixed_line();
  std::vector<char> buf(line.size() + 1);
  for (auto _ : state) {
    // Refilled on every pass, so that each run filters the same original line and not what the
    // last run left in the buffer. The copy is part of the measured time.
    std::memcpy(buf.data(), line.c_str(), line.size() + 1);
    benchmark::DoNotOptimize(rnet_chat_filter_apply(buf.data(), buf.size()));
  }
  frames_counter(state);
}

void BM_ChatLineCopy(benchmark::State& state) {
  const std::string line = mixed_line();
  std::vector<char> buf(line.size() + 1);
  for (auto _ : state) {
    std::memcpy(buf.data(), line.c_str(), line.size() + 1);
    benchmark::DoNotOptimize(buf.data());
    // Makes the compiler treat the copied bytes as read; without it the memcpy could be dropped.
    benchmark::ClobberMemory();
  }
  frames_counter(state);
}

// Built once from a fixed seed, so both hash benchmarks read the same bytes in every run.
const std::vector<uint8_t>& mib() {
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(1 << 20);
    std::mt19937 rng(3);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
  }();
  return d;
}

void BM_LobbySha256_1MiB(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) {
    rnet_sha256_compute(mib().data(), mib().size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mib().size()));
}

void BM_OpenSslSha256_1MiB(benchmark::State& state) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    // Starts a new digest in the same context, which keeps its allocation out of the loop.
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, mib().data(), mib().size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mib().size()));
}

// The repetition counts are part of the reported names ("/repeats:5_median"), so a change here
// must be made in the figures below too.
BENCHMARK(BM_ChatFilter1024)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChatLineCopy)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LobbySha256_1MiB)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenSslSha256_1MiB)->Repetitions(3)->ReportAggregatesOnly(true);

// 0.002 of a frame at most: 500 lines a frame at least.
const int k_figures =
    bench_figure({"chat filter, 1,024 code points", "x in a 60 Hz frame", "BM_ChatFilter1024/repeats:5_median",
                  "BM_ChatLineCopy/repeats:5_median", "memcpy", "per_frame", nullptr, 500}) +
    bench_figure({"lobby SHA-256, 1 MiB", "x OpenSSL", "BM_LobbySha256_1MiB/repeats:3_median",
                  "BM_OpenSslSha256_1MiB/repeats:3_median", "OpenSSL", "bytes_per_second",
                  "BM_OpenSslSha256_1MiB/repeats:3_median", 0.5});

}  // namespace
