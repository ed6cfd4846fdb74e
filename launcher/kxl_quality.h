// The graphics-preset tracker: keeps the settings' `preset` in step with the
// settings a preset governs. The host offers up to four presets and a
// function that writes one into a settings record; which fields it writes is
// learned by experiment (apply to an all-0x00 and an all-0xFF record; the
// bytes that come out equal are the preset's), and as soon as the player
// changes a governed byte the selection turns Custom, keeping in
// `preset_origin` the preset it started from.
//
// Preset index: 0 not set, 1 Low, 2 Medium, 3 High, 4 Ultra, 5 Custom; only
// 1..4 apply. Offered mask: bit 0 Low .. bit 3 Ultra.
//
// UI thread only; the host's apply function is called synchronously and must
// do nothing but write the record it is given. observe() runs every frame:
// one pass over the governed stretches, no allocation.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "launcher/api/vantro_c_api.h"

namespace kxl {

// "Low", "Medium", "High", "Ultra", "Custom"; "Not set" for anything else.
const char* quality_name(int preset);

struct QualityTracker {
  VantroCQualityApplyFn apply = nullptr;
  int offered = 0;
  int learned_preset = 0;
  std::vector<uint8_t> governed;  // empty, or 1 per byte of VantroCSettings the learned preset sets
  std::vector<uint8_t> baseline;  // empty, or the record as the last select/adopt left it

  void bind(VantroCQualityApplyFn fn, int offered_mask);
  bool preset_offered(int preset) const;
  void learn(int preset);
  // Applies an offered preset 1..4 to the record and tracks it.
  void select(int preset, VantroCSettings* settings);
  // Tracks the record's stored preset as that preset would set it, without
  // changing the record; a record that differs turns Custom at the next
  // observe().
  void adopt(const VantroCSettings& settings);
  // True when it just turned the selection into Custom.
  bool observe(VantroCSettings* settings);
  int governed_bytes() const;

 private:
  // `governed` as (offset, length) stretches, so observe() compares only
  // those.
  std::vector<std::pair<uint32_t, uint32_t>> spans_;
};

}  // namespace kxl
