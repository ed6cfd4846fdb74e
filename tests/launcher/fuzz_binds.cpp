// Fuzz target: any bytes as keybinds.ini, input.ini and config.ini load
// into the binding records without failing, and what a save writes over
// them loads back as the same keyboard keys and controller values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher/kxl_binds.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Three files under the tests' home folder, rewritten by every input.
std::string scratch_file(const char* name) {
  static const std::string dir = [] {
    std::string d = std::string(KELVANE_TEST_HOME) + "/fuzz_binds";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir + "/" + name;
}

bool write_all(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool same(const kxl::KeyboardBinds& a, const kxl::KeyboardBinds& b) {
  for (int p = 0; p < kxl::kKeyboardPlayers; ++p)
    for (int i = 0; i < kxl::kPsxInputCount; ++i)
      if (a.players[p].keys[i].primary != b.players[p].keys[i].primary ||
          a.players[p].keys[i].alternate != b.players[p].keys[i].alternate)
        return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string keys = scratch_file("keybinds.ini"), pads = scratch_file("input.ini"),
                    config = scratch_file("config.ini");
  if (!write_all(keys, data, size) || !write_all(pads, data, size) || !write_all(config, data, size)) return 0;

  kxl::KeyboardBinds k;
  check(kxl::load_keyboard_binds(keys, &k));
  kxl::PadBinds p;
  check(kxl::load_pad_binds(pads, &p));
  kxl::HotkeyList h;
  check(kxl::load_hotkeys(config, &h));
  check(h.size() == size_t(kxl::kHostShortcutKeyCount));
  for (const std::string& g : {std::string(""), std::string("03abcd")}) p.for_guid(g, false);

  if (!kxl::save_keyboard_binds(keys, k) || !kxl::save_pad_binds(pads, p) || !kxl::save_hotkeys(config, h)) return 0;
  kxl::KeyboardBinds k2;
  check(kxl::load_keyboard_binds(keys, &k2));
  kxl::PadBinds p2;
  check(kxl::load_pad_binds(pads, &p2));
  check(p2.enabled == p.enabled && p2.device == p.device && p2.deadzone == p.deadzone);
  // A primary never holds a comma (the load splits at the first), so the
  // written "primary, alternate" splits back the same.
  check(same(k, k2));
  return 0;
}
