// The graphics-preset tracker (see kxl_quality.h): learning a preset's
// governed bytes, selecting and adopting presets, and the per-frame check
// that turns a changed selection into Custom.
#include "launcher/kxl_quality.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace kxl {
namespace {

constexpr size_t kRecordBytes = sizeof(VantroCSettings);

// The tracker's own fields and the netplay launch block are never governed:
// a host that writes them does not make them part of a preset.
void clear_field(std::vector<uint8_t>& mask, size_t offset, size_t size) { std::memset(mask.data() + offset, 0, size); }

bool applicable(int preset) { return preset >= 1 && preset <= 4; }

}  // namespace

const char* quality_name(int preset) {
  static const char* const kNames[] = {"Low", "Medium", "High", "Ultra", "Custom"};
  return preset >= 1 && preset <= 5 ? kNames[preset - 1] : "Not set";
}

// Everything learned describes the previous function's presets, so it is dropped here; observe()
// then returns false until a select() or adopt() fills it again.
void QualityTracker::bind(VantroCQualityApplyFn fn, int offered_mask) {
  apply = fn;
  offered = offered_mask;
  learned_preset = 0;
  governed.clear();
  baseline.clear();
  spans_.clear();
}

bool QualityTracker::preset_offered(int preset) const {
  // Preset 3 tests bit 2, so a mask of 5 offers presets 1 and 3.
  return applicable(preset) && (offered & (1 << (preset - 1))) != 0;
}

void QualityTracker::learn(int preset) {
  // bind() empties `governed`, so a new function is probed again even for the same preset number.
  if (preset == learned_preset && !governed.empty()) return;
  auto zeros = std::make_unique<VantroCSettings>();
  auto ones = std::make_unique<VantroCSettings>();
  std::memset(zeros.get(), 0x00, kRecordBytes);
  std::memset(ones.get(), 0xFF, kRecordBytes);
  if (apply) {
    apply(preset, zeros.get());
    apply(preset, ones.get());
  }
  const auto* a = reinterpret_cast<const uint8_t*>(zeros.get());
  const auto* b = reinterpret_cast<const uint8_t*>(ones.get());
  governed.assign(kRecordBytes, 0);
  // A byte the function leaves alone stays 0x00 in one record and 0xFF in the other, so it
  // compares unequal; a byte set to the same value in both is governed. With no function, nothing
  // is.
  for (size_t i = 0; i < kRecordBytes; ++i) governed[i] = a[i] == b[i];
  clear_field(governed, offsetof(VantroCSettings, preset), sizeof(int32_t));
  clear_field(governed, offsetof(VantroCSettings, preset_origin), sizeof(int32_t));
  clear_field(governed, offsetof(VantroCSettings, netplay_launch), sizeof(VantroCNetplayLaunch));

  spans_.clear();
  // Flags 0 1 1 0 1 become the stretches (1, 2) and (4, 1).
  for (size_t i = 0; i < kRecordBytes;) {
    if (!governed[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < kRecordBytes && governed[j]) ++j;
    spans_.emplace_back(uint32_t(i), uint32_t(j - i));
    i = j;
  }
  learned_preset = preset;
}

void QualityTracker::select(int preset, VantroCSettings* settings) {
  if (!apply || offered == 0 || !preset_offered(preset) || !settings) return;
  learn(preset);
  apply(preset, settings);
  // Set after apply(), so these values stand whatever the host wrote there, and before the
  // baseline is copied.
  settings->preset = preset;
  settings->preset_origin = preset;
  const auto* bytes = reinterpret_cast<const uint8_t*>(settings);
  baseline.assign(bytes, bytes + kRecordBytes);
}

void QualityTracker::adopt(const VantroCSettings& settings) {
  const int preset = settings.preset;
  // Unlike select(), this accepts a stored preset whose own bit is not in the mask, as long as
  // some preset is offered.
  if (!apply || offered == 0 || !applicable(preset)) return;
  auto copy = std::make_unique<VantroCSettings>(settings);
  learn(preset);
  // Applied to the copy, so the baseline holds the preset's values while the caller's record keeps
  // its differences for observe() to find.
  apply(preset, copy.get());
  const auto* bytes = reinterpret_cast<const uint8_t*>(copy.get());
  baseline.assign(bytes, bytes + kRecordBytes);
}

bool QualityTracker::observe(VantroCSettings* settings) {
  // Custom (5) stops here too, so one change is reported once, not every frame.
  if (!settings || governed.empty() || baseline.size() != kRecordBytes || !applicable(settings->preset)) return false;
  const auto* now = reinterpret_cast<const uint8_t*>(settings);
  for (const auto& [offset, length] : spans_) {
    if (std::memcmp(now + offset, baseline.data() + offset, length) != 0) {
      // The origin is saved before the selection is overwritten: an edited High goes from preset 3
      // to origin 3, preset 5.
      settings->preset_origin = settings->preset;
      settings->preset = 5;
      return true;
    }
  }
  return false;
}

int QualityTracker::governed_bytes() const {
  int n = 0;
  // Flags are 0 or 1, so their sum is the count.
  for (uint8_t g : governed) n += g;
  return n;
}

}  // namespace kxl
