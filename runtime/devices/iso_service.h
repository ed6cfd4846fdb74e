// The disc image service: C-callable handles over PS1::ISOReader for the
// CD-ROM controller, with a read-ahead worker per handle (a 64-slot ring of
// raw sectors kept up to 24 sectors ahead of the latest raw request), the mod
// runtime's appended extents, CD-DA layout and sector patches laid over the
// image, and a diagnostics span around every sector read. All calls come from
// one thread (the main thread); each worker reads through its own reader.
#pragma once
#include <cstdint>

extern "C" {
typedef struct IsoHandle IsoHandle;

IsoHandle* iso_open(const char* path);
void iso_close(IsoHandle* h);
int iso_read_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length);
int iso_read_raw_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length);
int iso_read_subq(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length, int* generated);
uint32_t iso_sector_count(IsoHandle* h);
int iso_track_count(IsoHandle* h);
uint32_t iso_track_start_lba(IsoHandle* h, int track);
uint32_t iso_track_pregap_lba(IsoHandle* h, int track);
int iso_track_is_audio(IsoHandle* h, int track);
int iso_cdda_track_count(IsoHandle* h);
uint32_t iso_cdda_track_start_lba(IsoHandle* h, int track);
uint32_t iso_cdda_track_pregap_lba(IsoHandle* h, int track);
int iso_cdda_track_is_audio(IsoHandle* h, int track);
uint32_t iso_cdda_sector_count(IsoHandle* h);
int iso_read_cdda_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length);
void iso_prefetch_stats(IsoHandle* h, uint64_t* hits, uint64_t* misses);
}

// Test seams: whether read-ahead is on (decided once, at the first successful
// iso_open, from PSX_CD_PREFETCH) and the worker's window.
bool iso_prefetch_enabled_for_test(void);
void iso_prefetch_reset_setting_for_test(void);
bool iso_prefetch_window_for_test(IsoHandle* h, uint32_t* next, uint32_t* limit);
