// What the GTE and PGXP units read of their neighbours, for the
// ThreadSanitizer build of the context test: 2 MiB of RAM, no GPU but its
// precise-NCLIP request, no netplay, no overlay modules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/cpu_state.h"

uint64_t s_frame_count = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_psx_ram_size = 0x200000;
uint32_t g_psx_ram_mask = 0x1FFFFF;

int psx_overlay_shadow_diff_active() { return 0; }
int gpu_ws_present_native_43() { return 0; }
int gpu_ws_precise_nclip_enabled() { return 1; }
void psx_ws_note_gte_project(unsigned) {}
uint8_t* memory_get_mod_gpu_dma_memory_ptr(uint32_t* used) {
  if (used) *used = 0;
  return nullptr;
}
[[noreturn]] void psx_crash_note(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}
// GTE latency: the sequence runs without it.
uint32_t psx_gte_cmd_latency(uint32_t) { return 0; }
void psx_gte_set(CPUState*, uint32_t) {}
