// STAND-IN: the key and pad binding files (keybinds.ini, input.ini and the
// KeyMap section of config.ini) are not read or written yet. The loaders
// hand back the defaults as if the file were missing, and the writers
// refuse, so the session never reports a save it did not make. Weak, so
// the binding files' own definitions replace these; delete this file then.
#include "launcher/kxl_binds.h"

namespace kxl {

__attribute__((weak)) bool load_keyboard_binds(const std::string&, KeyboardBinds* out) {
  if (out) *out = KeyboardBinds::defaults();
  return false;
}

__attribute__((weak)) bool save_keyboard_binds(const std::string&, const KeyboardBinds&) { return false; }

__attribute__((weak)) bool load_pad_binds(const std::string&, PadBinds* out) {
  if (out) *out = PadBinds{};
  return false;
}

__attribute__((weak)) bool save_pad_binds(const std::string&, const PadBinds&) { return false; }

__attribute__((weak)) bool load_hotkeys(const std::string&, HotkeyList* out) {
  if (!out) return false;
  out->clear();
  for (const char* name : kHostShortcutKeys) out->emplace_back(name, "");
  return false;
}

__attribute__((weak)) bool save_hotkeys(const std::string&, const HotkeyList&) { return false; }

}  // namespace kxl
