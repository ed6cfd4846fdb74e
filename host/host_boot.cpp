// The boot stage (see host_boot.h).
#include "host/host_boot.h"

#include <cstdio>

#include "config/config_types.h"
#include "diag/fntrace.h"
#include "runtime/core/bios_hle_plan.h"
#include "host/host_translated.h"
#include "runtime/core/dirty_ram.h"

void host_boot_configure_game(const PsxBootResult& loaded, const KelvaneV4::GameConfig* game,
                              const KelvaneV4::RuntimeConfig* runtime, HostBoot* out) {
  const uint32_t entry = game && game->entry_pc ? game->entry_pc : loaded.entry;
  fntrace_set_game_range(entry);
  out->game_entry = entry;
  // The image's physical start and end, each only above 0x10000 and the
  // start only below the end; otherwise the layout defaults stay.
  g_text_image_lo = 0x10000u;
  g_overlay_region_floor = 0x98000u;
  if (loaded.load_hi > 0x10000u) g_overlay_region_floor = loaded.load_hi;
  if (loaded.load_lo > 0x10000u && loaded.load_lo < loaded.load_hi) g_text_image_lo = loaded.load_lo;
  if (runtime && runtime->has_overlay_region_floor && runtime->overlay_region_floor > 0x10000u)
    g_overlay_region_floor = runtime->overlay_region_floor;
}

int host_boot_disc(CPUState* cpu, const KelvaneV4::GameConfig* game, const KelvaneV4::RuntimeConfig* runtime,
                   HostBoot* out, char* err, size_t n) {
  *out = HostBoot{};
  if (psx_kernel_boot_disc(cpu, &out->loaded, err, n) != 0) return -1;
  host_boot_configure_game(out->loaded, game, runtime, out);
  host_attach_translated_code(out->loaded, game);
  const KelvaneV4::RuntimeConfig defaults;
  const KelvaneV4::RuntimeConfig& rt = runtime ? *runtime : defaults;
  PsxBiosHleRequest req = {};
  req.bios_hle = rt.bios_hle;
  req.keep_intro = rt.bios_hle_keep_intro;
  req.fast_boot = rt.fast_boot;
  req.game_entry_known = out->game_entry != 0;
  psx_bios_hle_request_apply_env(&req);
  psx_bios_hle_prepare(req);
  return 0;
}
