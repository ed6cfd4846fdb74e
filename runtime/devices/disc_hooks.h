// What the disc image service uses above the machine: the disc overlay the
// mods lay over the image (extents appended behind the disc, a CD-DA layout
// of its own, sector patches), filled once by the host at start-up; and the
// diagnostics span ring (host_span_begin and host_span_end, kind
// HOST_SPAN_DISC_READ with the sector). Unfilled entries answer "no
// overlay": no extent, the image's own sector count, no patch, no CD-DA
// layout. The service's worker threads read the table; it is filled before
// any disc is opened and not changed after.
#pragma once
#include <cstdint>

#include "diag/host_span_ring.h"

struct PsxDiscOverlay {
  // First LBA of the appended extent, 0 when there is none.
  uint32_t (*extent_start)(void);
  // The disc's sector count with the extent, given the image's own.
  uint32_t (*sector_count)(uint32_t base);
  // 1 when the overlay filled the sector (cooked 2048 or raw 2352 bytes).
  int (*read_extent)(uint32_t lba, int raw, uint8_t* buffer, int length);
  // Applies the overlay's patches to a sector just read.
  void (*patch_sector)(uint32_t lba, int raw, uint8_t* buffer, int length);
  // Tracks of the overlay's own CD-DA layout, 0 when it has none.
  uint32_t (*cdda_track_count)(void);
  // Start LBA of a track of that layout (index 0: the layout's end).
  uint32_t (*cdda_track_start)(uint32_t index);
  // 1: the overlay filled the audio sector; 2: read *base_lba of the image
  // instead; 0: no sector.
  int (*read_cdda_sector)(uint32_t lba, uint8_t* buffer, int length, uint32_t* base_lba);
};

extern PsxDiscOverlay g_psx_disc_overlay;

// Copies the table (null entries answer "no overlay"); null clears it.
void psx_disc_overlay_set(const PsxDiscOverlay* overlay);

inline uint32_t disc_overlay_extent_start() {
  return g_psx_disc_overlay.extent_start ? g_psx_disc_overlay.extent_start() : 0;
}
inline uint32_t disc_overlay_sector_count(uint32_t base) {
  return g_psx_disc_overlay.sector_count ? g_psx_disc_overlay.sector_count(base) : base;
}
inline int disc_overlay_read_extent(uint32_t lba, int raw, uint8_t* buffer, int length) {
  return g_psx_disc_overlay.read_extent ? g_psx_disc_overlay.read_extent(lba, raw, buffer, length) : 0;
}
inline void disc_overlay_patch_sector(uint32_t lba, int raw, uint8_t* buffer, int length) {
  if (g_psx_disc_overlay.patch_sector) g_psx_disc_overlay.patch_sector(lba, raw, buffer, length);
}
inline uint32_t disc_overlay_cdda_track_count() {
  return g_psx_disc_overlay.cdda_track_count ? g_psx_disc_overlay.cdda_track_count() : 0;
}
inline uint32_t disc_overlay_cdda_track_start(uint32_t index) {
  return g_psx_disc_overlay.cdda_track_start ? g_psx_disc_overlay.cdda_track_start(index) : 0;
}
inline int disc_overlay_read_cdda_sector(uint32_t lba, uint8_t* buffer, int length, uint32_t* base_lba) {
  return g_psx_disc_overlay.read_cdda_sector ? g_psx_disc_overlay.read_cdda_sector(lba, buffer, length, base_lba)
                                             : 0;
}
