// Frequency and level of a tone in interleaved stereo PCM as a device
// received it. Both are taken over the rising zero crossings of one
// channel; an interval far from the median one is a hiccup of the host (an
// underrun's silence and the fades around it) and is left out of both.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct TonePeriods {
  std::vector<size_t> at;  // frames of the rising crossings
  double median = 0;       // median interval; 0 with fewer than 51 crossings
  bool regular(size_t k) const { return std::fabs(double(at[k] - at[k - 1]) - median) <= 2; }
};

inline TonePeriods tone_periods(const std::vector<int16_t>& pcm, size_t from, size_t to, int ch) {
  TonePeriods p;
  for (size_t f = from + 1; f < to; f++)
    if (pcm[(f - 1) * 2 + ch] < 0 && pcm[f * 2 + ch] >= 0) p.at.push_back(f);
  if (p.at.size() < 51) return p;
  std::vector<double> gaps;
  for (size_t k = 1; k < p.at.size(); k++) gaps.push_back(double(p.at[k] - p.at[k - 1]));
  std::sort(gaps.begin(), gaps.end());
  p.median = gaps[gaps.size() / 2];
  return p;
}

inline double tone_frequency(const std::vector<int16_t>& pcm, size_t from, size_t to, int ch, double rate) {
  const TonePeriods p = tone_periods(pcm, from, to, ch);
  if (p.median == 0) return 0;
  double sum = 0;
  int used = 0;
  for (size_t k = 1; k < p.at.size(); k++)
    if (p.regular(k)) {
      sum += double(p.at[k] - p.at[k - 1]);
      used++;
    }
  return rate * used / sum;
}

// The median of the regular periods' own levels, so neither a hiccup nor
// the resampler settling moves it.
inline double tone_level(const std::vector<int16_t>& pcm, size_t from, size_t to, int ch) {
  const TonePeriods p = tone_periods(pcm, from, to, ch);
  std::vector<double> levels;
  for (size_t k = 1; k < p.at.size(); k++) {
    if (!p.regular(k)) continue;
    double s = 0;
    for (size_t f = p.at[k - 1]; f < p.at[k]; f++) s += double(pcm[f * 2 + ch]) * pcm[f * 2 + ch];
    levels.push_back(std::sqrt(s / double(p.at[k] - p.at[k - 1])));
  }
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}
