// dev.texture-bank on the texture bank disc (our texbank program): a 64 x 64
// texture bank of the plugin's (id 0x0105, red in its left half, blue in
// its right) and a texture-packet arena, whose address and the bank id it
// leaves where the program looks at every vblank. The program's triangle,
// given a precision block, then shows the bank's texels on the right of the
// screen instead of VRAM's green page on the left.
#include <cstdint>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

constexpr uint32_t kBankId = 0x0105;
constexpr uint32_t kArenaWord = 0x80000FF0u, kBankWord = 0x80000FF4u;  // where texbank looks

uint32_t s_arena = 0;

void activate() {
  static uint16_t texels[64 * 64];
  for (int i = 0; i < 64 * 64; ++i) texels[i] = i % 64 < 32 ? 0x001F : 0x7C00;
  s_arena = 0;
  if (!psx_mod_define_texture_bank(kBankId, 64, 64, texels)) {
    dev_say_once("texbank/refused", "texture bank: the bank was refused");
    return;
  }
  s_arena = psx_mod_alloc_texture_packet_memory(128, 16);
  if (!s_arena) dev_say_once("texbank/arena", "texture bank: no texture-packet arena");
}

void vblank() {
  if (!s_arena) return;
  psx_mod_write_word(kArenaWord, s_arena);
  psx_mod_write_word(kBankWord, kBankId);
}

__attribute__((constructor)) void register_texbank() {
  psx_mod_register_activation_plugin("dev.texbank-bank", activate);
  psx_mod_register_vblank_plugin("dev.texbank-bank", vblank);
}

}  // namespace
