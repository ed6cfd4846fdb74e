// Records the renderer fills for the debug server: shared by the renderer,
// which writes them, and the diagnostics, which print them.
#pragma once
#include <cstdint>

// Bloom's settings and counters. No CPU time is measured for the chain, so
// the timing fields are always 0.
struct PfxBloomStats {
  float strength, threshold;
  uint64_t passes, timed;
  double us_mean, gen_us_mean;
  uint64_t gen_timed, reused;
};
