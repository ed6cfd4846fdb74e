// The capability table (every feature a launcher screen can offer, under a
// dotted key) and a title's surface over it: for each key whether the
// feature is shown, hidden, shown but locked to a fixed value, or hidden
// and applied automatically with a fixed value.
//
// Screens ask the surface before drawing each row; the application object
// asks it at start-up (boot mode, graphics preset, disc scan) and lets it
// write the fixed values of locked and automatic keys into the settings
// record. Lookups are short linear scans with exact, case-sensitive
// comparison of whole keys: 85 rows, a title's few dozen entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "launcher/api/vantro_c_api.h"

namespace kxl {

struct Capability {
  const char* key;          // dotted, unique
  bool default_shown;       // shown when the title gives no visibility
  const char* group;        // the screen group's display name
  const char* description;  // for documentation and diagnostics
  // Byte offset into VantroCSettings of the i32 a fixed value is written
  // to (player 1's element of an array field), or -1 for none.
  int32_t settings_field;
};

// The table, in its fixed order. Constant data, so the one process-wide
// list exists before first use and is safe from any thread.
std::span<const Capability> capabilities();
// The row whose key equals `key` exactly, or null.
const Capability* find_capability(const char* key);

// Visibility as titles write it.
enum : int32_t {
  kVisDefault = 0,  // not given: the table's default
  kVisShown = 1,
  kVisHidden = 2,
  kVisLocked = 3,     // shown, not editable, fixed value applied
  kVisAutomatic = 4,  // hidden, fixed value applied
};

// One entry of a title's surface. `value` is the fixed value as text: a
// decimal integer, or "auto" when the launcher's own logic fixes it.
struct SurfaceEntry {
  const char* key;
  int32_t visibility;
  const char* value;
};

// A title's view of the table. It borrows the title's entries, which live
// as long as the title descriptor.
class Surface {
 public:
  Surface() = default;
  Surface(const SurfaceEntry* entries, int count, bool all_features = false)
      : entries_(entries), count_(entries ? count : 0), all_features_(all_features) {}

  // KXL_SURFACE "all": every feature outside "launcher." is shown.
  void set_all_features(bool on) { all_features_ = on; }

  // The title's first entry for `key`, or null.
  const SurfaceEntry* find(const char* key) const;
  // Effective visibility: with all features on, 1 for any key outside
  // "launcher."; else the title's entry unless it says 0; else the table's
  // default; a key in neither is hidden.
  int vis(const char* key) const;
  bool shown(const char* key) const;
  bool locked(const char* key) const { return vis(key) == kVisLocked; }
  bool automatic(const char* key) const { return vis(key) == kVisAutomatic; }
  // The title entry's value text, or null (no entry, or no value).
  const char* value(const char* key) const;
  // Whether some capability whose key starts with `prefix` is shown.
  bool any_shown(const char* prefix) const;
  // Writes the fixed values of locked and automatic entries into their
  // settings fields; returns how many were written. A value that is not a
  // whole base-10 integer, or lies outside the 32-bit range, is skipped and
  // the field keeps what it held; an empty value writes 0.
  int apply(VantroCSettings* settings) const;
  // The title's entry keys that name no capability, in entry order, each
  // once.
  std::vector<std::string> unknown_keys() const;

 private:
  const SurfaceEntry* entries_ = nullptr;
  int count_ = 0;
  bool all_features_ = false;
};

}  // namespace kxl
