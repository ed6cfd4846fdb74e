// Guest memory for plugins (psx_mod_plugin.h): the core's accessors with one
// policy on top. Inside the host-output scope of an own-view netplay plan a
// plugin may look but not touch: reads peek the aligned word (no device
// side effects; 0 where nothing is mapped), writes and allocations are
// withheld. A host-output plugin cannot write at all while an own-view plan
// is committed. Refusals are silent, as the callers expect.
#include "mods/mod_guest_read.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"

namespace {

uint32_t peeked(uint32_t address) {
  uint32_t w = 0;
  return psx_peek_word(address & ~3u, &w) ? w : 0;
}

// Both refusals need an own-view plan: without one (every run but such a
// match) a write asks no more than that.
bool withheld() {
  const KelvaneV4::RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.local_view_plan) return false;
  return psx_mod_host_output_scope() || (m.current_plugin && m.current_plugin->netplay_host_output);
}

}  // namespace

extern "C" {

uint8_t psx_mod_read_byte(uint32_t address) {
  if (psx_mod_host_output_scope()) return uint8_t(peeked(address) >> ((address & 3u) * 8));
  return psx_read_byte(address);
}

uint16_t psx_mod_read_half(uint32_t address) {
  uint16_t h;
  if (psx_mod_ram_plain(address, &h)) return h;
  if (psx_mod_host_output_scope()) return uint16_t(peeked(address) >> ((address & 2u) * 8));
  return psx_read_half(address);
}

uint32_t psx_mod_read_word(uint32_t address) {
  uint32_t w;
  if (psx_mod_ram_plain(address, &w)) return w;
  if (psx_mod_host_output_scope()) return peeked(address);
  return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint8_t value) {
  if (!withheld()) psx_host_write_byte(address, value);
}

void psx_mod_write_half(uint32_t address, uint16_t value) {
  if (!withheld()) psx_host_write_half(address, value);
}

void psx_mod_write_word(uint32_t address, uint32_t value) {
  if (!withheld()) psx_host_write_word(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
  if (withheld()) return;
  psx_host_write_word(address, value);
  dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_host_output_scope() ? 0 : psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

}  // extern "C"
