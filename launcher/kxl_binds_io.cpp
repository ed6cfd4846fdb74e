// The binding files as the launcher reads and writes them: keybinds.ini,
// input.ini and the KeyMap section of config.ini. Every save loads the file
// first and changes only the binding keys, so comments, unknown keys and
// sections stay where they were. The files are the ones the running game
// reads at its next start (runtime/input's readers, host/host_keymap).
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "launcher/kxl_binds.h"
#include "launcher/kxl_ini.h"

namespace kxl {
namespace {

// The index is the gamepad button number and also the bit number in a combination, so the order is
// part of the encoding.
constexpr const char* kButtons[] = {"A",  "B",     "X",    "Y",    "Back", "Guide", "Start",
                                    "L3", "R3",    "LB",   "RB",   "Up",   "Down",  "Left",
                                    "Right", "Misc", "P1", "P2",   "P3",   "P4",    "Touchpad"};
constexpr int kButtonCount = int(sizeof kButtons / sizeof kButtons[0]);
constexpr const char* kAxes[] = {"LX", "LY", "RX", "RY", "LT", "RT"};

// The document a save starts from. A missing file gives an empty one; a
// file that exists but cannot be read refuses the save, since writing only
// the binding keys over it would lose everything else it holds.
bool load_for_save(const std::string& path, IniDoc* doc) {
  if (doc->load(path)) return true;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as existing and the
  // save is refused. With `ec` a failed query doesn't throw; its type differs from not_found,
  // which refuses too.
  const auto st = std::filesystem::symlink_status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return true;
  std::fprintf(stderr, "kxl: %s exists but cannot be read; bindings not saved over it\n", path.c_str());
  return false;
}

std::string player_section(int n) { return "player" + std::to_string(n + 1); }

// Keys absent from the section leave `m` untouched, so the caller must fill it with the fallback
// first.
void read_mapping(const IniDoc& doc, const std::string& section, PadMapping* m) {
  for (int i = 0; i < kPsxInputCount; ++i)
    if (doc.has(section, kPsxInputs[i].key)) m->sources[size_t(i)] = doc.get(section, kPsxInputs[i].key, "");
}

void write_mapping(IniDoc& doc, const std::string& section, const PadMapping& m) {
  for (int i = 0; i < kPsxInputCount; ++i) {
    const std::string& s = m.sources[size_t(i)];
    // An unbound input is written out as "none", because a missing key would bring its fallback
    // source back at the next load.
    doc.set(section, kPsxInputs[i].key, s.empty() ? "none" : s);
  }
}

std::string unless_none(std::string text) { return iequals(text, "None") ? std::string() : text; }

}  // namespace

bool load_keyboard_binds(const std::string& path, KeyboardBinds* out) {
  if (!out) return false;
  *out = KeyboardBinds::defaults();
  IniDoc doc;
  if (!doc.load(path)) return false;
  for (int p = 0; p < kKeyboardPlayers; ++p) {
    const std::string section = player_section(p);
    for (int i = 0; i < kPsxInputCount; ++i) {
      // A missing key keeps the default binding, while a present but empty one unbinds the input.
      if (!doc.has(section, kPsxInputs[i].key)) continue;
      const std::string value = doc.get(section, kPsxInputs[i].key, "");
      // Only the first comma splits: "X, Right Shift" gives primary "X" and alternate "Right
      // Shift", and "None, Y" gives an empty primary with alternate "Y".
      const size_t comma = value.find(',');
      KeyBinding& b = out->players[size_t(p)].keys[size_t(i)];
      b.primary = unless_none(trim(std::string_view(value).substr(0, comma)));
      b.alternate = comma == std::string::npos ? std::string()
                                               : unless_none(trim(std::string_view(value).substr(comma + 1)));
    }
  }
  return true;
}

bool save_keyboard_binds(const std::string& path, const KeyboardBinds& binds) {
  IniDoc doc;
  if (!load_for_save(path, &doc)) return false;
  for (int p = 0; p < kKeyboardPlayers; ++p) {
    const std::string section = player_section(p);
    for (int i = 0; i < kPsxInputCount; ++i) {
      const KeyBinding& b = binds.players[size_t(p)].keys[size_t(i)];
      // The placeholder keeps the primary's position when only an alternate is set ("None, Y"),
      // and stops the default from returning when neither is.
      std::string value = b.primary.empty() ? "None" : b.primary;
      if (!b.alternate.empty()) value += ", " + b.alternate;
      doc.set(section, kPsxInputs[i].key, value);
    }
  }
  return doc.save(path);
}

bool load_pad_binds(const std::string& path, PadBinds* out) {
  if (!out) return false;
  *out = PadBinds{};
  IniDoc doc;
  if (!doc.load(path)) return false;
  // Only "false", in any case, disables the gamepad; another value such as "0" leaves it enabled.
  out->enabled = !iequals(doc.get("controller", "enabled", "true"), "false");
  out->device = doc.get_int("controller", "device", 0);
  out->deadzone = doc.get_int("controller", "deadzone", 3277);
  // This must come before the GUID sections, since each of them starts as a copy of the default
  // mapping.
  read_mapping(doc, "mapping", &out->mapping);
  static constexpr std::string_view kPrefix = "mapping.";
  for (const std::string& name : doc.sections()) {
    // The plain "mapping" section is skipped here as well, as it lacks the dot.
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    // A section that lists only some inputs inherits the rest from the default mapping.
    PadMapping m = out->mapping;
    read_mapping(doc, name, &m);
    out->guid_mappings.emplace_back(name.substr(kPrefix.size()), std::move(m));
  }
  return true;
}

bool save_pad_binds(const std::string& path, const PadBinds& binds) {
  IniDoc doc;
  if (!load_for_save(path, &doc)) return false;
  doc.set("controller", "enabled", binds.enabled ? "true" : "false");
  doc.set("controller", "device", std::to_string(binds.device));
  doc.set("controller", "deadzone", std::to_string(binds.deadzone));
  write_mapping(doc, "mapping", binds.mapping);
  // All 24 inputs are written for each GUID, so inherited sources become fixed in its section.
  // Sections of GUIDs not in the list stay in the file.
  for (const auto& [guid, m] : binds.guid_mappings) write_mapping(doc, "mapping." + guid, m);
  return doc.save(path);
}

bool load_hotkeys(const std::string& path, HotkeyList* out) {
  if (!out) return false;
  out->clear();
  IniDoc doc;
  // The result is kept until the end so that the list gets its full set of entries even when the
  // load fails.
  const bool loaded = doc.load(path);
  for (const char* name : kHostShortcutKeys) out->emplace_back(name, doc.get("KeyMap", name, ""));
  return loaded;
}

bool save_hotkeys(const std::string& path, const HotkeyList& list) {
  IniDoc doc;
  if (!load_for_save(path, &doc)) return false;
  for (const auto& [name, value] : list) {
    // An unset shortcut adds no blank key to the file, but one already there is overwritten with
    // the empty text, or the old shortcut would survive being cleared.
    if (value.empty() && !doc.has("KeyMap", name)) continue;
    doc.set("KeyMap", name, value);
  }
  return doc.save(path);
}

std::string describe_pad_value(int v) {
  if (v <= 0) return "Unbound";
  // Buttons are stored one up so that 0 can mean unbound: 1 is "A", 21 is "Touchpad", and 22 falls
  // through to "Button 21".
  if (v <= kButtonCount) return kButtons[v - 1];
  if (v <= 99) return "Button " + std::to_string(v - 1);
  if (v <= 999) {
    // Each axis takes two values from 100 on, even for minus and odd for plus: 100 and 101 give
    // axis 0 ("LX-", "LX+"), 111 gives 5 ("RT+"), and 112 gives 6, past the named axes.
    const int a = v / 2 - 50;
    std::string name = v <= 111 ? std::string(kAxes[a]) : "Axis " + std::to_string(a);
    return name + (v % 2 ? "+" : "-");
  }
  std::string out;
  const unsigned bits = unsigned(v - 1000);
  // Names come out in bit order: 2600 leaves 1600 = 64 + 512 + 1024, bits 6, 9 and 10, hence
  // "Start + LB + RB".
  for (int i = 0; i < kButtonCount; ++i)
    if (bits & (1u << i)) out += (out.empty() ? "" : " + ") + std::string(kButtons[i]);
  // 1000 itself has no bits set and so reads as unbound.
  return out.empty() ? "Unbound" : out;
}

}  // namespace kxl
