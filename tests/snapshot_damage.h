// Seeded damage for a device's state section, shared by the device tests.
// A valid section is damaged a fixed number of times, each time one way from
// a table (a flipped bit, a 32-bit field set to an extreme, a byte run
// cleared or filled, the length cut or grown), and handed to the device's
// reader. Every copy must either be refused with the device's state
// unchanged, or be accepted as a state the device can run from: it advances
// (under the sanitizers) and then saves a section its own reader accepts
// again. After each case the valid section is put back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace snapshot_damage {

struct Reader {
  std::function<std::vector<uint8_t>()> save;               // the live state as a section
  std::function<int(const uint8_t*, size_t)> read;          // 1 accepted, 0 refused
  std::function<void()> run;                                // a stretch of guest time after an accepted copy
};

struct Outcome {
  int refused = 0, accepted = 0;
};

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// `cases` damaged copies of `valid`, from `seed`.
inline Outcome run(const Reader& r, const std::vector<uint8_t>& valid, uint32_t seed, int cases) {
  static const uint32_t kExtremes[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00010000u, 0xFFFFu, 2u};
  Outcome out;
  std::mt19937 rng(seed);
  for (int n = 0; n < cases; ++n) {
    std::vector<uint8_t> d = valid;
    const size_t at = d.empty() ? 0 : rng() % d.size();
    std::string what;
    switch (rng() % 6) {
      case 0:
        d[at] ^= uint8_t(1u << (rng() % 8));
        what = "bit flip at " + std::to_string(at);
        break;
      case 1:
      case 2: {
        size_t word = at & ~size_t(3);  // fields are packed, not all aligned: try both
        if (rng() & 1) word = at;
        put32(d, word, kExtremes[rng() % (sizeof kExtremes / sizeof kExtremes[0])]);
        what = "32-bit extreme at " + std::to_string(word);
        break;
      }
      case 3: {
        size_t len = 1 + rng() % 16;
        for (size_t i = at; i < at + len && i < d.size(); ++i) d[i] = (rng() & 1) ? 0x00 : 0xFF;
        what = "run of " + std::to_string(len) + " at " + std::to_string(at);
        break;
      }
      case 4:
        d.resize(at);
        what = "cut to " + std::to_string(at);
        break;
      default:
        d.insert(d.begin() + long(at), uint8_t(rng()));
        what = "byte inserted at " + std::to_string(at);
        break;
    }
    SCOPED_TRACE("case " + std::to_string(n) + ": " + what);
    const std::vector<uint8_t> before = r.save();
    if (!r.read(d.data(), d.size())) {
      ++out.refused;
      EXPECT_EQ(r.save(), before) << "a refused section changed the state";
    } else {
      ++out.accepted;
      r.run();
      std::vector<uint8_t> again = r.save();
      EXPECT_EQ(r.read(again.data(), again.size()), 1) << "the device saved a section it refuses";
    }
    EXPECT_EQ(r.read(valid.data(), valid.size()), 1);
  }
  return out;
}

}  // namespace snapshot_damage
