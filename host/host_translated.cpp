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
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_game_unit.h"
#include "runtime/core/psx_kernel_boot.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

// The registered text image: the dirty-RAM tracker keeps a pointer to it
// (and blesses new code into it) for as long as the tables are attached.
std::vector<uint8_t> s_text_image;

std::string boot_name(const PsxBootResult& loaded) { return loaded.boot_path.substr(0, loaded.boot_path.find(';')); }

// The draw copy whose code matches the loaded program gets its table
// registered (draw contexts run only code they were made for), checked in
// the contexts against the copy's own code words; any other program gets
// none and draws without contexts.
void attach_draw_copy(const PsxBootResult& loaded) {
  psx_dctx_register_table(nullptr);
  psx_dctx_register_text(0, nullptr, 0);
  const PsxDctxOffer* d = psx_dctx_offer_match();
  if (!d || !d->image || d->text_hi <= d->text_lo) return;
  psx_dctx_register_text(d->text_lo, d->image, d->text_hi - d->text_lo);
  psx_dctx_register_table(d->table);
  std::fprintf(stderr, "kelvane: draw copy for %s: %u rows\n", boot_name(loaded).c_str(), d->table->row_count);
}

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
  if (!p) {
    attach_draw_copy(loaded);
    return 0;
  }
  const PsxGameTables* t = p->tables;
  // The text as loaded: every translated range matched it, so it is the
  // code the translations were written for.
  s_text_image.assign(memory_get_ram_ptr() + t->text_lo, memory_get_ram_ptr() + t->text_hi);
  dirty_ram_register_text_image(t->text_lo, s_text_image.data(), uint32_t(s_text_image.size()));
  if (psx_game_tables_register(t) != 0) return 0;
  if (psx_env_verbose())
    std::fprintf(stderr, "kelvane: translated code for %s: %u functions\n", boot_name(loaded).c_str(), p->functions);
  attach_draw_copy(loaded);
  return p->functions;
}
