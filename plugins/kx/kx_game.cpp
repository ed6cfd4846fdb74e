// The game handler lookup shared by the game plugins (see kx_game.h).
#include "plugins/kx/kx_game.h"

#include "mods/psx_mod_plugin.h"
#include "runtime/gte/psx_exec_ctx.h"

uint32_t KXGuest::word(uint32_t address) const {
  return ctx ? psx_ctx_read32(ctx, address) : psx_mod_read_word(address);
}

void KXGuest::write_word(uint32_t address, uint32_t value) const {
  if (ctx)
    psx_ctx_write32(ctx, address, value);
  else
    psx_mod_write_word(address, value);
}

int kx_current_game_handler(const KXGuest& guest, uint32_t* handler) {
  const uint32_t selector = guest.half(KX_GAME_SELECTOR);
  const uint32_t index = guest.half(KX_GAME_INDEX);
  // Both halves are bounded before they index guest memory; the largest index, 89, reads the word
  // at table + 356.
  if (selector > 4 || index > 89) return 0;
  const uint32_t table = guest.word(KX_GAME_TABLES + 4 * selector);
  // Accepts only word-aligned pointers in 0x80000000 to 0x801fffff: 0x80012346 leaves 0x80000002
  // under the mask and is refused. The handler read next is not checked itself.
  if ((table & 0xFFE00003u) != 0x80000000u) return 0;
  *handler = guest.word(table + 4 * index);
  return 1;
}

int kx_race_handler_running(const KXGuest& guest, const KXRaceHandler* rows, int count) {
  uint32_t handler = 0;
  if (!kx_current_game_handler(guest, &handler)) return 0;
  for (int i = 0; i < count; ++i) {
    const KXRaceHandler& r = rows[i];
    if (r.address != handler) continue;
    // Handlers in loaded code are trusted only while that code is there.
    if (r.word0 && guest.word(r.address) != r.word0) return 0;
    // The first row with the current address decides: a code word mismatch returns 0 without
    // trying later rows for the same address.
    if (r.word1 && guest.word(r.address + 4) != r.word1) return 0;
    return 1;
  }
  return 0;
}
