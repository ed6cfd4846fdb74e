// The host's shortcut keys that the player may rebind: the KeyMap section
// of config.ini in the configuration folder (the launcher writes it), one
// key text per action such as "F7" or "Ctrl+Shift+S". An action without a
// setting (or with an empty one) keeps its default key. Only the actions
// built so far are here: the save-state menu (F7), rewind (F8) and the way
// back to the launcher (no key until bound). "None" unbinds an action. Main
// thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/state_frontend.h"  // HOST_ACTION_*

// Reads [KeyMap] from the file (a missing file is no error; a value that
// names no key is reported and the default kept). Null: config.ini in the
// configuration folder.
void host_keymap_load(const char* config_ini);
// Whether a key event (SDL keycode and modifier bits) is the action's key:
// the same key with exactly the action's Ctrl, Alt and Shift.
bool host_keymap_matches(int action, int32_t keycode, uint16_t modifiers);
// Parses a key text ("Ctrl+Alt+F7"): 1 with the keycode and the modifier
// bits (SDL's KMOD_CTRL/ALT/SHIFT), 0 when it names no key.
int host_keymap_parse(const char* text, int32_t* keycode, uint16_t* modifiers);
// The action's key as an SDL keycode (SDLK_UNKNOWN while unbound) and its
// modifier bits; the launcher shows it beside the pad shortcut.
int32_t host_keymap_key(int action, uint16_t* modifiers);
// Back to the defaults.
void host_keymap_reset();
// The key bound to an action ("Ctrl+", "Alt+", "Shift+" prefixes) written
// to buffer, or "" when it has none.
const char* host_keymap_label(int action, char* buffer, size_t size);
