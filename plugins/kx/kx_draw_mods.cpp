// The draw mods (see kx_draw_mods.h). The plugins' address lists overlap
// (the view set-up, the ordering-table clear and draw, the visibility
// lookup...), and the draw contexts hold only 64 hooks, so each address is
// registered once and the dispatcher hands every entry to every plugin:
// each handler ignores the addresses that are not its own.
#include "plugins/kx/kx_draw_mods.h"

#include <cstdlib>

#include "plugins/kx/kx_camera_look_plugin.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "plugins/kx/kx_race_hud.h"
#include "plugins/kx/kx_widescreen_plugin.h"
#include "runtime/core/cpu_state.h"

namespace {

// Only the first s_registered_count slots count, kept in registration order. Addresses are
// compared as full 32-bit values, so two segment forms of one location would take two slots.
uint32_t s_registered[KX_DRAW_MODS_MAX];
uint64_t s_registered_count = 0;

bool held(uint32_t address) {
  for (uint64_t i = 0; i < s_registered_count; ++i)
    if (s_registered[i] == address) return true;
  return false;
}

}  // namespace

// The duplicate test comes before the capacity test, so an address already held still succeeds
// when the list is full; its hook and argument are then ignored. An address is stored only once
// the draw contexts accept it, so a refused one can be tried again.
int kx_draw_mods_register_one(uint32_t address, PsxCtxEntryHook hook, uint64_t argument) {
  if (held(address)) return 1;
  if (s_registered_count >= KX_DRAW_MODS_MAX) return 0;
  if (!psx_ctx_register_entry_hook(address, hook, argument)) return 0;
  s_registered[s_registered_count++] = address;
  return 1;
}

int kx_draw_mods_register_entries(PsxCtxEntryHook hook, uint64_t argument) {
  s_registered_count = 0;
  if (!kx_ws_draw_register_entries(hook, argument)) return 0;
  if (!kx_md_draw_register_entries(hook, argument)) return 0;
  if (!kx_camera_draw_register_entries(hook, argument)) return 0;
  return kx_draw_mods_register_one(KX_MIRROR_DRAW, hook, argument);
}

// Hands out the live array, not a copy: a later registration changes what the caller sees.
uint64_t kx_draw_mods_registered(const uint32_t** addresses) {
  if (addresses) *addresses = s_registered;
  return s_registered_count;
}

DrawModsCapture* kx_draw_mods_capture() {
  if (kx_optional_draw_hooks_active()) return nullptr;
  auto* c = static_cast<DrawModsCapture*>(std::calloc(1, sizeof(DrawModsCapture)));
  if (!c) return nullptr;
  c->widescreen = kx_ws_draw_capture();
  c->max_detail = kx_md_draw_capture();
  c->camera = kx_camera_draw_capture();
  c->mirror_hidden = uint32_t(kx_hide_mirror_draw_enabled());
  // A partial capture goes to destroy with its missing parts null, so each plugin's destroy has to
  // accept null.
  if (!c->widescreen || !c->max_detail || !c->camera) {
    kx_draw_mods_destroy(c);
    return nullptr;
  }
  return c;
}

// Unlike a capture, this leaves mirror_hidden at zero from calloc, and the restore does not read
// it.
DrawModsCapture* kx_draw_mods_save() {
  auto* c = static_cast<DrawModsCapture*>(std::calloc(1, sizeof(DrawModsCapture)));
  if (!c) return nullptr;
  c->widescreen = kx_ws_draw_capture();
  c->max_detail = kx_md_draw_capture();
  c->camera = kx_camera_draw_capture();
  if (!c->widescreen || !c->max_detail || !c->camera) {
    kx_draw_mods_destroy(c);
    return nullptr;
  }
  return c;
}

// The save is only read, so it can be restored again and the caller still has to destroy it.
void kx_draw_mods_restore(const DrawModsCapture* saved) {
  if (!saved) return;
  kx_ws_draw_restore(saved->widescreen);
  kx_md_draw_restore(saved->max_detail);
  kx_camera_draw_restore(saved->camera);
}

int kx_draw_mods_entry(DrawModsCapture* capture, CPUState* cpu, uint32_t pc) {
  if (!capture || !cpu || !cpu->owner) return 0;
  // A zero from any handler ends the dispatch at once, and the handlers after it do not see the
  // entry.
  if (!kx_camera_draw_entry(capture->camera, cpu, pc)) return 0;
  // The mask drops the segment bits, so 0x00070a58 and 0xa0070a58 match as well as 0x80070a58.
  if (capture->mirror_hidden && (pc & 0x1FFFFFFFu) == (KX_MIRROR_DRAW & 0x1FFFFFFFu)) {
    // Register 4 is a0, the first argument in the MIPS calling convention. The word is cleared
    // through the context that owns this CPU state.
    cpu->gpr[4] = 0;
    psx_ctx_write32(cpu->owner, KX_MIRROR_WORD, 0);
  }
  if (!kx_md_draw_entry(capture->max_detail, cpu, pc)) return 0;
  return kx_ws_draw_entry(capture->widescreen, cpu, pc) ? 1 : 0;
}

int kx_draw_mods_replay_metadata(DrawModsCapture* capture, uint64_t position) {
  if (!capture) return 0;
  return kx_ws_draw_replay_metadata(capture->widescreen, position);
}

void kx_draw_mods_destroy(DrawModsCapture* capture) {
  if (!capture) return;
  kx_ws_draw_destroy(capture->widescreen);
  kx_md_draw_destroy(capture->max_detail);
  kx_camera_draw_destroy(capture->camera);
  std::free(capture);
}
