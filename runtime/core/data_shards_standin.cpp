// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: the data-shard recorder. No capture is ever armed.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) int g_ds_recording = 0;
__attribute__((weak)) void ds_note_read(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_write(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_dma_write() {}
