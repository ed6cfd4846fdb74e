// Pixel-by-pixel comparison of two 16-bit surfaces for rasteriser tests:
// the count of differing pixels, the first few named in the listing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline size_t raster_differences(const char* surface, const std::vector<uint16_t>& a,
                                 const std::vector<uint16_t>& b, int width, std::string* listing) {
  if (a.size() != b.size()) {
    *listing += std::string(surface) + ": sizes differ\n";
    return a.size() > b.size() ? a.size() : b.size();
  }
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (++n <= 6) {
      char line[128];
      std::snprintf(line, sizeof line, "  %s (%zu, %zu): 0x%04X, not 0x%04X\n", surface, i % size_t(width),
                    i / size_t(width), unsigned(a[i]), unsigned(b[i]));
      *listing += line;
    }
  }
  return n;
}
