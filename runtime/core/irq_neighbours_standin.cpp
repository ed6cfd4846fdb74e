// STAND-IN: neutral answers until the owning modules land; weak, so the
// real definitions replace them at link time. Delete an entry then.
// Owners: save states, rewind, netplay and the self-check (nothing pending
// at a safe point), the draw service (never enabled), the
// GPU (no deferred presentation), the load/store shadow (off), mods (no
// entry hook), the overlay loader (never refuses), the interpreter (flags
// only), BIOS threads (deterministic scheduler; a TCB save stores what the
// thread layout names) and fibers (the platform's, unwrapped).
#include "platform/plat_fiber.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_irq_neighbours.h"

#define WEAK __attribute__((weak))

WEAK void savestate_poll(CPUState*, uint32_t) {}
WEAK void psx_netplay_poll_snap(CPUState*, uint32_t) {}
WEAK void psx_selfcheck_poll(CPUState*, uint32_t) {}
WEAK void psx_rewind_poll(CPUState*, uint32_t) {}

WEAK uint32_t g_draw_service_enabled = 0;
WEAK void draw_service_poll() {}
WEAK void gpu_vblank_flush_present() {}

WEAK void ls_note_exception_entry() {}

WEAK void mod_runtime_function_entry_context_save(ModFunctionEntryContext* ctx) {
  if (ctx) *ctx = {};
}
WEAK int psx_mod_function_entry_active() { return 0; }

WEAK void overlay_loader_shadow_escape_fixup(uint64_t) {}
WEAK int overlay_loader_shadow_native_thread_switch_bail() { return 0; }

WEAK int g_dirty_interp_active = 0;
WEAK int g_exec_phase = 0;

WEAK int psx_hle_scheduler_enabled() { return 1; }
// r1..r25 and r27..r31 at 0x08 + 4n, resume PC, HI, LO, SR pushed, CAUSE.
WEAK void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
  for (uint32_t r = 1; r < 32; ++r)
    if (r != 26) cpu->write_word(tcb + 8 + 4 * r, cpu->gpr[r]);
  uint32_t sr = cpu->cop0[PSX_COP0_SR];
  cpu->write_word(tcb + 0x88, resume_pc);
  cpu->write_word(tcb + 0x8C, cpu->hi);
  cpu->write_word(tcb + 0x90, cpu->lo);
  cpu->write_word(tcb + 0x94, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));
  cpu->write_word(tcb + 0x98, cpu->cop0[PSX_COP0_CAUSE]);
}
WEAK PlatFiber* psx_fiber_current() { return plat_fiber_current(); }
WEAK void psx_fiber_switch(PlatFiber* fiber) { plat_fiber_switch(fiber); }
