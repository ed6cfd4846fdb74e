// The binding records' tables and defaults, and the per-GUID mapping pick.
#include "launcher/kxl_binds.h"

#include "launcher/kxl_ini.h"

namespace kxl {

// The row index ties the binding code together: the default tables below, a player's `keys` and a
// mapping's `sources` are all indexed by it, so a moved row needs the same move in both default
// tables. The first string is also the INI key, and a renamed one would leave bindings already
// saved under the old name unread.
const PsxInput kPsxInputs[kPsxInputCount] = {
    {"up", "D-pad Up"},
    {"down", "D-pad Down"},
    {"left", "D-pad Left"},
    {"right", "D-pad Right"},
    {"cross", "Cross"},
    {"circle", "Circle"},
    {"square", "Square"},
    {"triangle", "Triangle"},
    {"l1", "L1"},
    {"r1", "R1"},
    {"l2", "L2"},
    {"r2", "R2"},
    {"l3", "L3"},
    {"r3", "R3"},
    {"start", "Start"},
    {"select", "Select"},
    {"ls_up", "Left stick Up"},
    {"ls_down", "Left stick Down"},
    {"ls_left", "Left stick Left"},
    {"ls_right", "Left stick Right"},
    {"rs_up", "Right stick Up"},
    {"rs_down", "Right stick Down"},
    {"rs_left", "Right stick Left"},
    {"rs_right", "Right stick Right"},
};

const char* const kHostShortcutKeys[kHostShortcutKeyCount] = {
    "Fullscreen", "Turbo",      "TurboToggle", "Rewind",    "SaveStateMenu",
    "VolumeUp",   "VolumeDown", "DisplayPerf", "Scanlines",
};

namespace {

// The left stick shares the d-pad's keys; the right stick starts unbound.
const char* const kKeyDefaults[kPsxInputCount] = {
    "Up", "Down", "Left",   "Right",       "X",  "S",    "Z",    "A",     "Q", "W", "E", "R",
    "T",  "Y",    "Return", "Right Shift", "Up", "Down", "Left", "Right", "",  "",  "",  "",
};

// Stick directions are half axes, with the sign choosing the half: SDL's y axis grows downwards,
// so "lefty-" is up.
const char* const kPadDefaults[kPsxInputCount] = {
    "dpup",         "dpdown",        "dpleft",      "dpright",      "a",         "b",          "x",       "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",        "leftx-",      "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

}  // namespace

KeyboardBinds KeyboardBinds::defaults() {
  KeyboardBinds b;
  // Alternates stay empty from construction.
  for (Player& p : b.players)
    for (int i = 0; i < kPsxInputCount; ++i) p.keys[size_t(i)].primary = kKeyDefaults[i];
  return b;
}

PadMapping PadMapping::defaults() {
  PadMapping m;
  for (int i = 0; i < kPsxInputCount; ++i) m.sources[size_t(i)] = kPadDefaults[i];
  return m;
}

// The result is a live reference: without `create`, an edit made for an unlisted GUID lands in the
// default mapping.
PadMapping& PadBinds::for_guid(const std::string& guid, bool create) {
  if (guid.empty()) return mapping;
  for (auto& e : guid_mappings)
    if (iequals(e.first, guid)) return e.second;
  if (!create) return mapping;
  // The copy is of `mapping` as it stands now, not of the built-in defaults, and later edits to
  // `mapping` don't reach it.
  guid_mappings.emplace_back(guid, mapping);
  return guid_mappings.back().second;
}

}  // namespace kxl
