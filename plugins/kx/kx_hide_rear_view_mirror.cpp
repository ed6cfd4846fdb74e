// The rear-view mirror switch ("kx.hide-rear-view-mirror"): while active the
// game's mirror draw gets a null list and the mirror's word is cleared, so
// nothing of the mirror is drawn. On the main guest through its own entry
// hook; in draw contexts through the draw mods, which read the switch when
// a worker job is captured. Once on it stays on for the run: the game keeps
// its mirror state in the frame, and switching back mid-race would show a
// mirror built from a cleared word.
#include <cstdio>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_draw_mods.h"
#include "runtime/core/cpu_state.h"

namespace {

const char kId[] = "kx.hide-rear-view-mirror";
int s_hook_registered = 0;
int s_enabled = 0;

}  // namespace

void kx_hide_rear_mirror_activate() {
  s_enabled = 1;
  if (s_hook_registered != 1) std::fprintf(stderr, "[kx-hide-mirror] render hook unavailable\n");
}

void kx_hide_rear_mirror_entry(CPUState* cpu, uint32_t pc) {
  if (!cpu) return;
  if (!s_enabled || (pc & 0x1FFFFFFFu) != (KX_MIRROR_DRAW & 0x1FFFFFFFu)) return;
  cpu->gpr[4] = 0;
  psx_mod_write_word(KX_MIRROR_WORD, 0);
}

int kx_hide_mirror_draw_enabled() { return s_enabled; }
int kx_hide_mirror_hooks_registered() { return s_hook_registered; }

extern "C" __attribute__((constructor)) void kx_register_hide_rear_view_mirror() {
  s_hook_registered += psx_mod_register_function_entry_plugin(kId, KX_MIRROR_DRAW, kx_hide_rear_mirror_entry) ? 1 : 0;
  psx_mod_register_activation_plugin(kId, kx_hide_rear_mirror_activate);
}
