// The twist pad's rumble, the rotary pad on port 1 and the split-screen
// rewind block (see kx_modern_controls.h). None keeps state: each call
// decides from guest RAM.
#include <cstdio>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_game.h"
#include "plugins/kx/kx_modern_controls.h"

namespace {

constexpr uint32_t kPadFunction = 0x8002961c;
constexpr uint32_t kTwoPlayerHandler = 0x80114c30;

struct Rumble {
  int on;
  uint32_t strength;
};

// The entry in force at `position`: the first whose end lies past it; a
// negative end closes the table.
Rumble walk(const KXGuest& g, uint32_t tables, int32_t number, int32_t position) {
  if (number < 1 || number > 8 || position < 0) return {0, 0};
  const uint32_t table = g.word(tables + 4 * uint32_t(number));
  if (!kx_ram_pointer(table)) return {0, 0};
  for (uint32_t e = 0; e < 32; ++e) {
    const uint32_t entry = table + 4 * e;
    if (!kx_ram_pointer(entry + 3)) break;
    const int32_t end = int16_t(g.half(entry + 2));
    if (end < 0) break;
    if (end <= position) continue;
    return {g.byte(entry) != 0, g.byte(entry + 1)};
  }
  return {0, 0};
}

}  // namespace

void kx_modern_rumble_update(CPUState*, uint32_t pc) {
  if ((pc & 0x1FFFFFFFu) != (kPadFunction & 0x1FFFFFFFu)) return;
  const KXGuest g;
  for (uint32_t p = 0; p < 2; ++p) {
    if (g.byte(0x800f3be9 + 92 * p) != 0x23 || g.half(0x800f3c04 + 92 * p) != 0) continue;
    Rumble r = {0, 0};
    if (g.half(0x800ad6e2 + 4 * p) == 0) {
      const uint32_t v = 0x8010c2a4 + 24 * p;
      r = walk(g, 0x800a0154, int16_t(g.half(v)), int16_t(g.half(v + 4)));
      const int32_t b = int16_t(g.half(v + 2));
      if (b != 0) r = walk(g, 0x800a0134, b, int16_t(g.half(v + 6)));
    }
    psx_mod_set_host_rumble(p, r.on, r.strength);
  }
}

void kx_dialux_input_compat(CPUState*, uint32_t pc) {
  if ((pc & 0x1FFFFFFFu) != (kPadFunction & 0x1FFFFFFFu)) return;
  const KXGuest g;
  if (g.byte(0x800f3be9 + 92) == 0xE3 && g.word(0x800f3bf8) == 2) g.write_word(0x800f3bf8, 1);
}

void kx_ssr_update() {
  const KXGuest g;
  int blocked = 0;
  uint32_t handler = 0;
  if (int16_t(g.half(0x800f4edc)) == 2)
    blocked = 1;
  else if (kx_current_game_handler(g, &handler) && handler == kTwoPlayerHandler &&
           g.word(kTwoPlayerHandler) == 0x3c04800f)
    blocked = g.word(kTwoPlayerHandler + 4) == 0x3c038010;
  psx_mod_set_rewind_blocked(blocked);
}

namespace {

// Hooks alone leave no trace when no pad of theirs is plugged in: each
// says it is on, so a run (or a benchmark) can tell it measured them.
void say_active(const char* what) {
  std::printf("kelvane: %s active\n", what);
  std::fflush(stdout);
}

}  // namespace

__attribute__((constructor)) static void kx_pad_compat_register() {
  psx_mod_register_activation_plugin("kx.modern-rumble", [] { say_active("twist pad rumble"); });
  psx_mod_register_activation_plugin("kx.dialux-input", [] { say_active("rotary pad on port 2"); });
  psx_mod_register_activation_plugin("kx.split-screen-rewind", [] { say_active("split-screen rewind block"); });
  psx_mod_register_function_entry_plugin("kx.modern-rumble", kPadFunction, kx_modern_rumble_update);
  psx_mod_register_function_entry_plugin("kx.dialux-input", kPadFunction, kx_dialux_input_compat);
  psx_mod_register_vblank_plugin("kx.split-screen-rewind", kx_ssr_update);
  psx_mod_register_savestate_plugin("kx.split-screen-rewind", kx_ssr_update);
}
