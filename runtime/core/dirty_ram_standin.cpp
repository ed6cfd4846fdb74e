// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owners: dirty-RAM tracking and the text image, kernel blessing, the
// interpreter's page bitmaps and the overlay watches. Nothing is tracked.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) void dirty_ram_store_note(uint32_t, uint32_t, unsigned) {}
__attribute__((weak)) void dirty_ram_reset_for_boot() {}
__attribute__((weak)) void psx_kernel_bless_reset_for_boot() {}

// Without the interpreter the dirty-RAM path can only run game code whose
// translation is unchanged; anything else is refused, which the dispatcher
// reports as an unknown dispatch. With no text tracking, no code counts as
// changed and no page as dirty; no kernel body is blessed.
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_loop_neighbours.h"

__attribute__((weak)) int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t) {
  return psx_game_text_native_ok(pc) && psx_dispatch_game_compiled(cpu, pc);
}
__attribute__((weak)) int dirty_ram_text_native_ok(uint32_t) { return 1; }
__attribute__((weak)) int dirty_ram_is_dirty(uint32_t) { return 0; }
__attribute__((weak)) int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, unsigned count) {
  return ranges && count;
}
__attribute__((weak)) int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, unsigned count, uint32_t) {
  return ranges && count;
}
__attribute__((weak)) int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
__attribute__((weak)) void dirty_ram_irq_ambient_resync_after_restore() {}
__attribute__((weak)) void dirty_ram_interp_discard_load_delay() {}
