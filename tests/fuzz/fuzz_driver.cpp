// Stand-alone driver for the fuzz targets where libFuzzer is not available:
// feeds each seed file and a fixed number of deterministic mutations of them
// (byte flips, inserted punctuation and extreme bytes, 32-bit fields set to
// extremes, erased runs, truncations, splices). The punctuation is that of
// TOML and INI text unless a third argument gives the format's own (empty:
// the default). SHARD/COUNT runs every COUNT-th input from the SHARD-th on
// (shard 0 the seeds as well): the COUNT shards of one target, each its own
// test, feed the target the same inputs as one run and ctest runs them side
// by side.
//   <target> RUNS SEED-FOLDER [PUNCTUATION [SHARD/COUNT]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s runs seed-folder [punctuation [shard/count]]\n", argv[0]);
    return 2;
  }
  long runs = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(argv[2])) {
    std::ifstream f(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) return 2;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::string punct = argc > 3 && argv[3][0] ? argv[3] : "[]{}=\"'.,#\n\\ 0x-+:e_\r\t;";
  long shard = 0, shards = 1;
  if (argc > 4 && (std::sscanf(argv[4], "%ld/%ld", &shard, &shards) != 2 || shards < 1 || shard < 0 || shard >= shards)) {
    std::fprintf(stderr, "%s: the shard %s is not SHARD/COUNT with SHARD below COUNT\n", argv[0], argv[4]);
    return 2;
  }
  static const uint32_t extremes[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0, 1, 0xFFFFu, 0x10000u};
  if (shard == 0)
    for (const std::string& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  long ran = 0;
  for (long i = 0; i < runs; i++) {
    std::string s = seeds[next() % seeds.size()];
    int edits = 1 + static_cast<int>(next() % 8);
    for (int k = 0; k < edits && !s.empty(); k++) {
      size_t at = next() % s.size();
      switch (next() % 7) {
        case 0: s[at] = static_cast<char>(next()); break;
        case 1: s.insert(at, 1, punct[next() % punct.size()]); break;
        case 2: s.erase(at, 1 + next() % 16); break;
        case 3: s.resize(at); break;
        case 4: {
          uint32_t v = extremes[next() % (sizeof extremes / sizeof extremes[0])];
          for (int b = 0; b < 4 && at + b < s.size(); ++b) s[at + b] = static_cast<char>(v >> (8 * b));
          break;
        }
        case 5: s[at] = static_cast<char>((next() & 1) ? 0x00 : 0xFF); break;
        default: {
          const std::string& o = seeds[next() % seeds.size()];
          if (o.empty()) break;
          size_t from = next() % o.size();
          s.insert(at, o, from, 1 + next() % 64);
        }
      }
    }
    // Every shard makes every input (the generator's state runs on); it
    // runs its own.
    if (i % shards != shard) continue;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ++ran;
  }
  std::printf("fuzz: %zu seeds, %ld of %ld mutated inputs (shard %ld of %ld), no crash\n", shard == 0 ? seeds.size() : 0,
              ran, runs, shard + 1, shards);
  return 0;
}
