// The host's shortcut key map (see host_keymap.h). Key names are SDL's
// ("F7", "Return", "S"); modifiers "Ctrl" (or "Control"), "Alt" and "Shift"
// come first, joined by "+", in any order and any case.
#include "host/host_keymap.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/plat_file.h"
#include "platform/plat_paths.h"

namespace {

// Keeps one table of shortcut bindings that is filled from defaults, overlaid from a config file
// and then queried by key events and labels. Loading resets the table first and sends each
// [KeyMap] value through the same parser that reads the defaults. The table is a plain static
// without a lock, so loading must not overlap lookups on another thread.
struct KeyBinding {
  int action;
  const char* name;         // the key in [KeyMap]
  const char* default_key;  // used while the file sets none
  // SDLK_UNKNOWN marks the action as unbound: it matches no event and its label is empty.
  int32_t keycode;
  uint16_t modifiers;
};

KeyBinding s_keys[] = {
    {HOST_ACTION_REWIND, "Rewind", "F8", SDLK_F8, 0},
    {HOST_ACTION_SAVE_STATE_MENU, "SaveStateMenu", "F7", SDLK_F7, 0},
    // Leaving the game is never one stray key away: unbound by default.
    {HOST_ACTION_OPEN_LAUNCHER, "OpenLauncher", "", SDLK_UNKNOWN, 0},
};

// Leaves out Num Lock, Caps Lock and the other state bits SDL reports, so they cannot stop a
// shortcut from matching.
constexpr uint16_t kModMask = KMOD_CTRL | KMOD_ALT | KMOD_SHIFT;

KeyBinding* binding(int action) {
  for (KeyBinding& k : s_keys)
    if (k.action == action) return &k;
  return nullptr;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool same_text(const std::string& a, const char* b) {
  // Equal lengths are settled first, which keeps b[i] inside its string in the loop below.
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// Both outputs are written only once the whole text has parsed, so a failure leaves the caller's
// values as they were. Either pointer may be null. "Shift+Ctrl+S" sheds "Shift", then "Ctrl", and
// looks up "S".
int host_keymap_parse(const char* text, int32_t* keycode, uint16_t* modifiers) {
  if (!text) return 0;
  std::string rest = trim(text);
  uint16_t mods = 0;
  for (;;) {
    const size_t plus = rest.find('+');
    // A lone "+" also stops here and is looked up as a key, while "Ctrl+" stays whole and fails
    // the lookup.
    if (plus == std::string::npos || plus + 1 == rest.size()) break;  // "Ctrl++" ends in the key "+"
    const std::string part = trim(rest.substr(0, plus));
    if (same_text(part, "ctrl") || same_text(part, "control")) {
      mods |= KMOD_CTRL;
    } else if (same_text(part, "alt")) {
      mods |= KMOD_ALT;
    } else if (same_text(part, "shift")) {
      mods |= KMOD_SHIFT;
    } else {
      return 0;
    }
    rest = trim(rest.substr(plus + 1));
  }
  if (rest.empty()) return 0;
  const SDL_Keycode key = SDL_GetKeyFromName(rest.c_str());
  if (key == SDLK_UNKNOWN) return 0;
  if (keycode) *keycode = key;
  if (modifiers) *modifiers = mods;
  return 1;
}

void host_keymap_reset() {
  for (KeyBinding& k : s_keys) {
    // Cleared first because a default that names no key makes the parser return without writing,
    // which must leave the action unbound.
    k.keycode = SDLK_UNKNOWN, k.modifiers = 0;
    host_keymap_parse(k.default_key, &k.keycode, &k.modifiers);
  }
}

void host_keymap_load(const char* config_ini) {
  host_keymap_reset();
  const std::string path = config_ini ? std::string(config_ini) : plat_config_path("config.ini");
  void* data = nullptr;
  size_t len = 0;
  char err[600];
  // A file that cannot be read leaves the defaults just set in force.
  if (plat_file_read_all(path.c_str(), &data, &len, 1u << 20, err, sizeof err) != 0) return;
  const std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);
  bool in_keymap = false;
  size_t at = 0;
  int line_no = 0;
  // The bound includes text.size(), which costs at most one empty last line; at then becomes size
  // + 1 and the loop ends.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Trimming also drops the carriage return of a CRLF line ending.
    const std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    ++line_no;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      // The test for the closing bracket comes first: for a line that is just "[", size() - 2
      // would wrap around, but the substr is never reached. Any other section header turns the
      // flag off again.
      in_keymap = line.back() == ']' && same_text(trim(line.substr(1, line.size() - 2)), "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_keymap || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    for (KeyBinding& k : s_keys) {
      // An empty value changes nothing. When a name appears twice with usable values, the later
      // line wins.
      if (!same_text(key, k.name) || value.empty()) continue;
      // The launcher writes "None" for a key the player cleared.
      if (same_text(value, "None")) {
        k.keycode = SDLK_UNKNOWN, k.modifiers = 0;
        continue;
      }
      if (!host_keymap_parse(value.c_str(), &k.keycode, &k.modifiers))
        std::fprintf(stderr, "kelvane: %s:%d: [KeyMap] %s = %s names no key; %s stays on %s\n", path.c_str(),
                     line_no, k.name, value.c_str(), k.name, *k.default_key ? k.default_key : "no key");
    }
  }
}

bool host_keymap_matches(int action, int32_t keycode, uint16_t modifiers) {
  const KeyBinding* k = binding(action);
  // The unbound test also keeps an event whose own keycode is SDLK_UNKNOWN from triggering a
  // cleared action.
  if (!k || k->keycode == SDLK_UNKNOWN || keycode != k->keycode) return false;
  const uint16_t m = modifiers & kModMask;
  auto held = [&](uint16_t mask) { return (m & mask) != 0; };
  // Compared group by group because KMOD_CTRL holds both the left and right bits (0x00C0), while
  // an event with left Ctrl carries only 0x0040; plain equality would fail. Extra modifiers fail
  // too, so Shift+F7 does not trigger a binding on F7.
  return held(KMOD_CTRL) == ((k->modifiers & KMOD_CTRL) != 0) && held(KMOD_ALT) == ((k->modifiers & KMOD_ALT) != 0) &&
         held(KMOD_SHIFT) == ((k->modifiers & KMOD_SHIFT) != 0);
}

int32_t host_keymap_key(int action, uint16_t* modifiers) {
  const KeyBinding* k = binding(action);
  if (modifiers) *modifiers = k ? k->modifiers : 0;
  return k ? k->keycode : SDLK_UNKNOWN;
}

// The result is the caller's buffer, or a constant empty string when there is none to write to.
// Modifiers come out in a fixed order whatever the file used, so "shift+ctrl+s" reads
// "Ctrl+Shift+S"; a label too long for the buffer is cut but still terminated.
const char* host_keymap_label(int action, char* buffer, size_t size) {
  if (!buffer || !size) return "";
  buffer[0] = '\0';
  const KeyBinding* k = binding(action);
  if (!k || k->keycode == SDLK_UNKNOWN) return buffer;
  std::snprintf(buffer, size, "%s%s%s%s", (k->modifiers & KMOD_CTRL) ? "Ctrl+" : "",
                (k->modifiers & KMOD_ALT) ? "Alt+" : "", (k->modifiers & KMOD_SHIFT) ? "Shift+" : "",
                SDL_GetKeyName(k->keycode));
  return buffer;
}
