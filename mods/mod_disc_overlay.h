// The mods' disc overlay over the image: extents appended behind the disc
// and a CD-DA layout of their own (mod_disc_appends.cpp), sector patches
// (mod_effective_disc.cpp). The host hands these to the disc image service
// as its overlay table (runtime/devices/disc_hooks.h).
#pragma once
#include <cstdint>

extern "C" {
uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t base);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int length);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length);
uint32_t mod_runtime_cdda_track_count(void);
uint32_t mod_runtime_cdda_track_start(uint32_t index);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int length, uint32_t* base_lba);
}
