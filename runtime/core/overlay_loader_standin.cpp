// STAND-IN: the overlay loader's services that BIOS modules need, until the
// native-code loader lands; weak, so its real definitions replace these.
// Delete this file then. The callback table is the real thing in small:
// the translation contract's helpers as plain functions.
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_module_abi.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_timed_loads.h"

#define WEAK __attribute__((weak))

namespace {

void cb_step(CPUState* cpu, uint32_t mask) { psx_cyc_step(cpu, mask); }
uint32_t cb_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  return psx_cyc_load_word(cpu, addr, rt, mask);
}
uint32_t cb_load_half(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  return psx_cyc_load_half(cpu, addr, rt, mask);
}
uint32_t cb_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  return psx_cyc_load_byte(cpu, addr, rt, mask);
}

const PsxOverlayHostCallbacks s_callbacks = {
    sizeof(PsxOverlayHostCallbacks), PSX_OVERLAY_HOST_CALLBACKS_VERSION, cb_step, cb_load_word, cb_load_half,
    cb_load_byte, psx_icache_fetch_fn, psx_check_interrupts_at, psx_advance_cycles, psx_get_cycle_count,
};

}  // namespace

// Modules of this build are Linux x86-64 shared objects.
WEAK const char* overlay_loader_arch_abi() { return "linux-x64"; }
WEAK const PsxOverlayHostCallbacks* overlay_loader_callbacks() { return &s_callbacks; }
