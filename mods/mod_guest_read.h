// Plain reads of guest RAM for the plugins' hot loops (psx_mod_read_word
// and psx_mod_read_half take them first): an aligned word or half of main
// RAM while nothing watches or records reads (the load/store shadow, data
// shards, the debug server's read watch) is what the bus's read and the
// host-output scope's peek both give. False, with nothing read, otherwise.
#pragma once
#include <cstdint>
#include <cstring>

#include "diag/diag_marks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"

inline bool psx_mod_reads_plain(uint32_t address, uint32_t align_mask) {
  return !((address & (0x1F800000u | align_mask)) | (g_ls_mode | g_ds_recording | g_ram_read_watch_active)) &&
         address <= 0xBFFFFFFFu;
}

// T: uint32_t or uint16_t.
template <class T>
inline bool psx_mod_ram_plain(uint32_t address, T* out) {
  if (!psx_mod_reads_plain(address, sizeof(T) - 1)) return false;
  std::memcpy(out, g_psx_ram + (address & 0x1FFFFFFFu & g_psx_ram_mask), sizeof(T));
  return true;
}
