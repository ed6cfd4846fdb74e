// Wall-clock helpers the session benches share: milliseconds since a time
// point and the median of a set of timings (-1 when there are none).
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace session_bench {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60.0;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace session_bench
