// The BIOS shortcut plan (see bios_hle_plan.h). The kernel-call tier brings
// the intro skip with it unless the intro is kept; fast boot alone asks for
// the intro skip without the kernel-call tier. Nothing is skipped when the
// game's entry is unknown, since then nothing could tell when the game has
// started.
#include "runtime/core/bios_hle_plan.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/bios_hle.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/traps_neighbours.h"

PsxBiosHlePlan* psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHleRequest* in) {
  const int hle = in->bios_hle != 0;
  const int deliver = in->has_deliver_event != 0;
  const int shell = in->has_shell_entry != 0;
  out->call_hle = hle && deliver;
  out->call_hle_unavailable = hle && !deliver;
  const int skip_wanted = (hle && !in->keep_intro) || in->fast_boot;
  if (skip_wanted && in->game_entry_known) {
    out->boot_skip = shell;
    out->boot_skip_unavailable = !shell;
  } else {
    out->boot_skip = 0;
    out->boot_skip_unavailable = 0;
  }
  return out;
}

static void env_flag(const char* name, int* field) {
  const char* v = std::getenv(name);
  if (v) *field = v[0] != 0 && v[0] != '0';
}

void psx_bios_hle_request_apply_env(PsxBiosHleRequest* req) {
  env_flag("PSX_BIOS_HLE", &req->bios_hle);
  env_flag("PSX_BIOS_HLE_KEEP_INTRO", &req->keep_intro);
}

PsxBiosHlePlan psx_bios_hle_prepare(PsxBiosHleRequest req) {
  req.has_deliver_event = psx_bios_image.deliver_event_ret != 0;
  req.has_shell_entry = psx_bios_image.shell_entry_phys != 0;
  PsxBiosHlePlan plan;
  psx_bios_hle_plan(&plan, &req);
  const char* id = psx_bios_image.image_id ? psx_bios_image.image_id : "(no BIOS)";
  // Which fast paths this BIOS lacks is a developer's concern: it plays
  // either way.
  const bool verbose = psx_env_verbose() != 0;
  if (plan.call_hle_unavailable && verbose)
    std::fprintf(stderr, "kelvane: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n", id);
  if (plan.boot_skip_unavailable && verbose)
    std::fprintf(stderr, "kelvane: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
  psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
  return plan;
}
