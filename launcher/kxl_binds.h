// The player's bindings as the launcher edits them: keyboard keys for the 24
// console inputs of five players (keybinds.ini), the gamepad settings and
// SDL gamepad mappings, one default plus one per gamepad GUID (input.ini),
// and the host's shortcut keys (the KeyMap section of config.ini). Key and
// source names are stored as text exactly as read; the runtime's input
// layers interpret them.
//
// The session owns one of each record, loads them when a launcher window
// starts and saves all three files when the bindings changed.
#pragma once
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace kxl {

constexpr int kPsxInputCount = 24;
constexpr int kKeyboardPlayers = 5;

// The console inputs in binding order: the INI key of every binding section
// and the controls screen's label.
struct PsxInput {
  const char* key;
  const char* label;
};
extern const PsxInput kPsxInputs[kPsxInputCount];

struct KeyBinding {
  std::string primary;    // key name; empty = unbound
  std::string alternate;  // a second key; empty = none
};

struct KeyboardBinds {
  struct Player {
    std::array<KeyBinding, kPsxInputCount> keys;
  };
  std::array<Player, kKeyboardPlayers> players;  // sections "player1".."player5"

  // Every player the same primary keys, no alternates.
  static KeyboardBinds defaults();
};

struct PadMapping {
  std::array<std::string, kPsxInputCount> sources;  // SDL gamepad source names; empty = unbound

  static PadMapping defaults();
};

struct PadBinds {
  bool enabled = true;
  int device = 0;       // the gamepad index the runtime opens
  int deadzone = 3277;  // stick dead zone as the runtime reads it
  PadMapping mapping = PadMapping::defaults();
  std::vector<std::pair<std::string, PadMapping>> guid_mappings;  // GUID as written, case kept

  // The mapping for that gamepad: the default one for an empty GUID; else
  // the first whose GUID equals it ignoring ASCII case; else, with `create`,
  // a new copy of the default one (valid until the list grows again); else
  // the default one.
  PadMapping& for_guid(const std::string& guid, bool create);
};

// The host's shortcut keys: (action, key text) pairs in kHostShortcutKeys
// order; an empty key text is one the launcher does not set.
using HotkeyList = std::vector<std::pair<std::string, std::string>>;
constexpr int kHostShortcutKeyCount = 9;
extern const char* const kHostShortcutKeys[kHostShortcutKeyCount];

// Each load fills *out with the defaults first, so the record is usable
// even when it answers false (the file could not be read). Each save
// answers whether the file was written.
bool load_keyboard_binds(const std::string& path, KeyboardBinds* out);
bool save_keyboard_binds(const std::string& path, const KeyboardBinds& binds);
bool load_pad_binds(const std::string& path, PadBinds* out);
bool save_pad_binds(const std::string& path, const PadBinds& binds);
bool load_hotkeys(const std::string& path, HotkeyList* out);
bool save_hotkeys(const std::string& path, const HotkeyList& list);
// A save over a file that exists but cannot be read refuses (false) rather
// than replace it with the binding keys alone.

// The controls screen's text for an encoded pad value (assist_pad): v <= 0
// "Unbound"; 1..99 gamepad button v-1 ("LB", "Button 29"); 100..999 an axis
// and its direction ("LX-", "RT+", "Axis 6-"); 1000 and up the buttons of
// bits 0..20 of v-1000 joined by " + " ("Start + LB + RB").
std::string describe_pad_value(int v);

}  // namespace kxl
