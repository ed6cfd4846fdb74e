// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: precise slicing and load/store shadow replay. The shadow is off.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) int g_ls_mode = 0;
__attribute__((weak)) int g_ls_suppress_record = 0;
__attribute__((weak)) uint32_t ls_read_hook(uint32_t, unsigned, uint32_t value) { return value; }
__attribute__((weak)) void ls_write_hook(uint32_t, unsigned, uint32_t) {}
__attribute__((weak)) void ls_shadow_record_unreplayable() {}
