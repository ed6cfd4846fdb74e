// Fuzz target: a course layout file of any shape (the HUD reads them from
// the program's assets folder) is either refused or gives at least 10
// finite points inside the bounding box it reports.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/kx/kx_race_hud_draw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KXTrackMap m;
  if (!kx_hud_parse_outline(text, "copper_vale", &m)) return 0;
  if (m.points.size() < 10) std::abort();
  for (const auto& p : m.points) {
    if (!std::isfinite(p.first) || !std::isfinite(p.second)) std::abort();
    if (p.first < m.min_x || p.first > m.max_x || p.second < m.min_z || p.second > m.max_z) std::abort();
  }
  return 0;
}
