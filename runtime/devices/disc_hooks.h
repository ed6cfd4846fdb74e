// What the disc image service uses of the mod runtime (disc extents appended
// behind the disc, a CD-DA layout of its own, sector patches) and of the
// diagnostics span ring (host_span_begin and host_span_end, kind
// HOST_SPAN_DISC_READ with the sector). Until the mod runtime lands,
// psx_stub_disc_hooks.cpp provides weak stand-ins that report "no mods".
#pragma once
#include <cstdint>

#include "diag/host_span_ring.h"

extern "C" {
uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t base);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int length);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length);
uint32_t mod_runtime_cdda_track_count(void);
uint32_t mod_runtime_cdda_track_start(uint32_t index);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int length, uint32_t* base_lba);
}
