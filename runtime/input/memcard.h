// Memory-card images: two slots, each a 128 KiB raw card (1024 sectors of
// 128 bytes) kept in memory and published to its file (`card1.mcd`,
// `card2.mcd`) by atomic replacement. The in-memory image is the truth while
// the program runs. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { MEMCARD_SIZE = 131072, MEMCARD_SECTOR = 128, MEMCARD_SECTORS = 1024, MEMCARD_PATH_MAX = 512 };

struct MemcardSlotConfig {
  const char* path;  // empty or null: the default name in the card folder
  int enabled;       // 0: the slot has no card
};

struct MemcardSummary {
  int present;        // the file could be opened
  int formatted;      // 131,072 bytes read and the file starts with "MC"
  int used;           // directory frames in use
  int total;          // always 15
  uint8_t used_flags[15];
  int64_t mtime;      // modification time, seconds since the epoch
  int64_t size;       // file size in bytes
};

// Extension codec (owns bytes after the raw image): load < 0 rejects a card,
// save returns the length written into `out` (negative or above `capacity`
// is a failure).
typedef int (*MemcardExtLoad)(int slot, const uint8_t* image, const uint8_t* bytes, int length);
typedef int (*MemcardExtSave)(int slot, const uint8_t* image, uint8_t* out, int capacity);

// Binding and loading. `config` has two entries (slot 1 first) or is null.
// A missing card file is created formatted; a file that exists but cannot be
// read as a card leaves the slot empty and is never written. A card file
// without write permission (or in a folder we may not write) is loaded, but
// the slot cannot publish: the game's writes answer as a failing card's do
// and the file is never replaced. Temporary files that an earlier process
// left beside a card file when it died are removed.
void memcard_init_slots(const char* dir, const MemcardSlotConfig* config);
void memcard_init(const char* dir);
// Re-binding first publishes unsaved sectors to the file they belong to and
// returns -1 (changing nothing) when that fails or a path does not fit.
// Slots moved away from the player's own files are session-bound: only those
// accept memcard_import_raw. Re-binding a session slot back to the player's
// own file reads that file again.
int memcard_rebind_dir(const char* dir);
int memcard_rebind_path(int slot, const char* path);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_reload_bound();
void memcard_set_extension_codec(MemcardExtLoad load, MemcardExtSave save);
int memcard_extension_codec_active();

// Card access (slot 0 or 1).
int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t in[128]);
// Publishes the slot now when it is dirty and bound: 0 published, -1 write
// failed (old file untouched, card stays dirty), -2 refused.
int memcard_flush(int slot);
int memcard_last_flush_result(int slot);
void memcard_flush_all();
// The flush at the end of a run. A card that still cannot be published is
// written whole to a rescue copy in the per-user state folder
// (plat_state_dir "kelvane/rescue"), and one line names the card file, the
// reason and where the copy went. Returns how many cards were not saved to
// their own file (0 when everything is on disk). A card is reported once.
int memcard_exit_flush();
// Non-zero when a written sector may be reported good to the game: the card is
// present and its file is not known to be failing (the last publish, if any,
// succeeded and nothing blocks publishing).
int memcard_write_reportable(int slot);
// Deferred publishing: called once per host frame (at the guest's vblank).
// Publishes a dirty card once the game has stopped writing for a quiet period,
// or when its oldest unpublished sector has waited too long; a card whose last
// publish failed is retried after a back-off. All in guest cycles.
void memcard_service_frame();
enum : uint64_t {
  MEMCARD_QUIET_CYCLES = 1128960,      // 1/30 s without a written sector
  MEMCARD_MAX_DELAY_CYCLES = 16934400, // 1/2 s since the oldest unpublished sector
  MEMCARD_RETRY_CYCLES = 33868800,     // 1 s after a failed publish
};
// Non-zero while the slot has sectors not yet on disk.
int memcard_is_dirty(int slot);

// A rollback snapshot's image of a present card put back, as the guest's
// own writes would leave it (dirty, published by the deferred publishing):
// 1 replaced, 0 already the same, -1 no card in the slot or no image.
int memcard_restore_image(int slot, const uint8_t* in);

// Netplay transfer. Import is refused (-1) unless the slot is session-bound.
int memcard_export_raw(int slot, uint8_t* out);
int memcard_import_raw(int slot, const uint8_t* in);

// Launcher and diagnostics.
int memcard_summary_path(const char* path, MemcardSummary* out);
void memcard_format(uint8_t* buffer);
int memcard_format_file(const char* path);
int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* present, int* dirty);
size_t memcard_debug_read_buffer(int slot, size_t offset, size_t length, uint8_t* out);
// Message of the last load or publish failure of the slot ("" when none).
const char* memcard_last_error(int slot);
