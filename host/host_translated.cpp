// Attaching the game unit's translated code to the booted program (see
// host_translated.h).
#include "host/host_translated.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_game_unit.h"
#include "runtime/core/psx_kernel_boot.h"

namespace {

// The registered text image: the dirty-RAM tracker keeps a pointer to it
// (and blesses new code into it) for as long as the tables are attached.
std::vector<uint8_t> s_text_image;

}  // namespace

uint32_t host_attach_translated_code(const PsxBootResult& loaded, const KelvaneV4::GameConfig* game) {
  psx_game_tables_register(nullptr);
  if (game) {
    psx_game_unit_set_datashard_funcs(game->data_shard_funcs.data(), uint32_t(game->data_shard_funcs.size()));
    psx_game_unit_set_mod_entry_funcs(game->mod_function_entry_funcs.data(),
                                      uint32_t(game->mod_function_entry_funcs.size()));
  } else {
    psx_game_unit_set_datashard_funcs(nullptr, 0);
    psx_game_unit_set_mod_entry_funcs(nullptr, 0);
  }
  const PsxGameUnitProgram* p = psx_game_unit_match();
  if (!p) return 0;
  const PsxGameTables* t = p->tables;
  // The text as loaded: every translated range matched it, so it is the
  // code the translations were written for.
  s_text_image.assign(memory_get_ram_ptr() + t->text_lo, memory_get_ram_ptr() + t->text_hi);
  dirty_ram_register_text_image(t->text_lo, s_text_image.data(), uint32_t(s_text_image.size()));
  if (psx_game_tables_register(t) != 0) return 0;
  std::string boot = loaded.boot_path.substr(0, loaded.boot_path.find(';'));
  std::fprintf(stderr, "kelvane: translated code for %s: %u functions\n", boot.c_str(), p->functions);
  return p->functions;
}
