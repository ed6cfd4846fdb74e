// Kind-2 texture packs: a pack root holding "replacements" (images named by
// what they replace), "dumps" (textures written for pack authors) and an
// optional "config.yaml" of options and aliases. Every replacement is named
// by a Kind2TextureKey written into its file name; the key carries 64-bit
// XXH3 hashes of the game's VRAM words, so the same name written by any
// tool of this layout identifies the same texture.
//
// Units: `source_width` is in 16-bit VRAM words, offsets and region sizes in
// texels (4 per word for P4, 2 for P8, 1 for C16), heights in VRAM rows.
// The facade owns packs and drives them from one thread; failures come back
// as 0 (or a negative value) with a message written into the caller's buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_query.h"

struct Kind2TextureKey {
  uint64_t hash;             // XXH3-64 of the texture's VRAM words
  uint64_t palette_hash;     // XXH3-64 of its palette words; 0 for C16
  uint16_t source_width;     // hashed area, in VRAM words
  uint16_t source_height;    // hashed area, in rows
  uint16_t offset_x;         // texture inside the hashed area, in texels
  uint16_t offset_y;         // in rows
  uint16_t width;            // texture size in texels
  uint16_t height;           // in rows
  uint8_t kind;              // 0 texupload, 1 texpage
  uint8_t format;            // 0 P4, 1 P8, 2 C16
  uint8_t semi_transparent;  // the name carries "ST"
  uint8_t palette_min;       // palette range the texture uses
  uint8_t palette_max;
};

enum : uint8_t { KIND2_TEXUPLOAD = 0, KIND2_TEXPAGE = 1 };
enum : uint8_t { KIND2_P4 = 0, KIND2_P8 = 1, KIND2_C16 = 2 };

// The pack author's options from config.yaml, with the layout's defaults:
// seven 16-bit values, then eight flags, in this order.
struct Kind2TextureConfig {
  uint16_t max_vram_write_splits = 0;
  uint16_t max_vram_write_coalesce_width = 0;
  uint16_t max_vram_write_coalesce_height = 0;
  uint16_t dump_texture_width_threshold = 16;
  uint16_t dump_texture_height_threshold = 16;
  uint16_t dump_vram_write_width_threshold = 128;   // kept, nothing acts on it
  uint16_t dump_vram_write_height_threshold = 128;  // kept, nothing acts on it
  bool dump_texture_pages = false;
  bool dump_full_texture_pages = false;
  bool dump_texture_force_alpha_channel = false;
  bool dump_vram_write_force_alpha_channel = true;  // kept, nothing acts on it
  bool dump_c16_textures = false;
  bool reduce_palette_range = true;
  bool convert_copies_to_writes = false;
  bool replacement_scale_linear_filter = false;
};

struct Kind2TexturePack;

// Opens the pack at `root` (UTF-8; the pack root or its "replacements"
// folder). 1 with the new pack in *out; 0 with *out left empty and the
// reason in err. Problems with single files or config.yaml lines never fail
// the open: they are counted and kept as the pack's notes.
int kind2_pack_create(const char* root, Kind2TexturePack** out, char* err, size_t err_len);
// Frees the pack; null does nothing.
void kind2_pack_destroy(Kind2TexturePack* pack);

// Reads a replacement file name (no folder; an image extension is allowed)
// into *out: 1 when it is a valid name, else 0 with *out untouched.
int kind2_parse_name(const char* name, Kind2TextureKey* out);
// Writes the key's canonical name (no extension) into buf: 1 when the key is
// valid and the whole name fits in `size` bytes with its terminating zero.
int kind2_format_name(const Kind2TextureKey* key, char* buf, size_t size);

// XXH3-64 (seed 0) of `count` words taken as little-endian bytes; 0 above
// 0x80000 words or for missing words with a non-zero count.
uint64_t kind2_hash_words_le(const uint16_t* words, size_t count);
// XXH3-64 of a VRAM rectangle, row by row (1024 words a row); 0 for a
// missing or short (< 0x80000 words) VRAM, an empty rectangle, or one that
// leaves VRAM.
uint64_t kind2_hash_rect(const uint16_t* vram, size_t word_count, uint16_t x, uint16_t y, uint16_t width,
                         uint16_t height);

// ---- tracking VRAM --------------------------------------------------------
// The pack keeps its own model of VRAM: every CPU-to-VRAM upload is
// snapshotted, and the part of it that later writes leave intact stays
// listed. The facade calls these from the thread that executes GPU
// commands, with the VRAM array (1024 words a row) and its length in words
// (at least 0x80000). Rectangles are in VRAM words; a null pack does nothing.

// After an upload has landed in VRAM: 1 when it is tracked. The rectangle
// (16 bits each) is invalidated first in any case.
int kind2_pack_track_upload(Kind2TexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                            const uint16_t* vram, size_t vram_words);
// Before a draw, fill or pixel write (or an upload) changes the rectangle:
// x wraps at 1024 and y at 512, and the rectangle wraps with them. Width or
// height 0 does nothing; above 1024 or 512 all tracking is reset.
void kind2_pack_invalidate(Kind2TexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Before a VRAM-to-VRAM copy (coordinates already wrapped): 1 when a copy
// is armed, to be finished with kind2_pack_end_copy after it ran; 0 when
// not, and the caller invalidates the destination.
int kind2_pack_begin_copy(Kind2TexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                          uint32_t width, uint32_t height, const uint16_t* vram, size_t vram_words);
// After the armed copy: 1 on success, 0 without an armed copy or on failure.
int kind2_pack_end_copy(Kind2TexturePack* pack, const uint16_t* vram, size_t vram_words);
// Forgets everything tracked (GPU reset, VRAM rebound, a whole-VRAM upload).
void kind2_pack_reset_tracking(Kind2TexturePack* pack);

// Carries everything `src` tracks into `dst` (a reload of a pack): one
// clone per source, owned by `dst`. 1 also when both are the same pack; 0
// with `dst` unchanged when either is missing, the clones exceed its
// snapshot budget, flushing its dumps fails, or memory runs out. Equal
// roots share one dump history, so nothing is dumped twice.
int kind2_pack_copy_tracking(Kind2TexturePack* dst, const Kind2TexturePack* src);

// Moves whenever a lookup could now give another answer; renderers drop
// cached replacement images when it does. 0 without a pack.
uint64_t kind2_pack_tracking_generation(const Kind2TexturePack* pack);
// Moves on every invalidation, finished copy and reset. 0 without a pack.
uint64_t kind2_pack_revision(const Kind2TexturePack* pack);
// 1 when invalidating the rectangle would change what is tracked.
int kind2_pack_invalidation_changes(const Kind2TexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height);
// Drops the cached page hashes and answers; the facade calls it when the
// VRAM array the queries read is rebound.
void kind2_pack_clear_lookup_cache(Kind2TexturePack* pack);

// ---- matching draws -------------------------------------------------------
// One replacement piece of a draw: an entry, where its region lies and the
// part of the draw's texel box it covers, in texels relative to the draw's
// texture page (may be negative or reach past the page).
struct Kind2TextureMatch {
  Kind2TextureKey key;
  uint64_t entry;          // entry number: its position in the pack plus 1
  const char* image_path;  // valid while the pack lives
  int32_t region_u, region_v;
  uint16_t region_width, region_height;
  int32_t covered_u, covered_v;
  int16_t covered_width, covered_height;
};

// Every piece that covers some of the draw's texels, deduplicated and in
// order (texpage first, larger first). 1 pieces found (*out_count set), 0
// none, 2 a matching name is carried by two files, -1 bad arguments, over
// the work budget, more than 64 pieces or more than `capacity`.
int kind2_pack_match_parts(Kind2TexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                           Kind2TextureMatch* out, size_t capacity, size_t* out_count);
// The one piece that covers the whole draw: 1 found, 0 none, 2 more than
// one or ambiguous, -1 as above; *out is cleared first.
int kind2_pack_match_draw(Kind2TexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                          Kind2TextureMatch* out);
// kind2_pack_match_draw of an opaque draw.
int kind2_pack_match(Kind2TexturePack* pack, const HdTextureDrawQuery* query, Kind2TextureMatch* out);

// ---- decoded replacement images -------------------------------------------
// Each pack has one worker thread, started on first need, that decodes
// replacement images within the pack's byte budget (least recently used
// images leave first) and writes dumps. Decodes never run on the caller.

// Asks for the entry's image (entry numbers start at 1): 1 ready, 0 queued
// or decoding (or the queue is full: ask again later), -1 never (unknown or
// ambiguous entry, a failed decode, a budget of 0).
int kind2_pack_request_decode(Kind2TexturePack* pack, uint64_t entry);

// Pixels of a ready image, RGBA8, rows top down. `owner` keeps them alive
// after the image leaves the pack's cache and after the pack is gone, until
// kind2_pixels_release.
struct Kind2TexturePixels {
  const uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes a row: width x 4
  void* owner;
};
// 1 ready (the handle is filled), 0 not requested or not ready yet, -1 the
// decode failed or an argument is missing. The handle is cleared first.
int kind2_pack_acquire_decoded(Kind2TexturePack* pack, uint64_t entry, Kind2TexturePixels* pixels);
// Releases and clears the handle; null does nothing.
void kind2_pixels_release(Kind2TexturePixels* pixels);
// Sets the decode budget in bytes and evicts unpinned images above it.
void kind2_pack_set_decode_budget(Kind2TexturePack* pack, uint64_t bytes);

// ---- preloading -------------------------------------------------------------
struct Kind2PreloadStats {
  uint64_t candidates;
  uint64_t preloaded;
  uint64_t over_cap;  // did not fit the preload cap
  uint64_t failed;
  uint64_t worker_errors;
  uint64_t bytes;
};
// Decodes every entry that is not ambiguous on up to `threads` threads
// (the caller's included) within `cap` bytes, and keeps the images pinned:
// never evicted, not counted against the decode budget. 1 when all were
// preloaded, 0 when some were not, -1 without a pack or when the cache
// could not be filled (it is then unchanged).
int kind2_pack_preload(Kind2TexturePack* pack, uint64_t cap, unsigned threads, Kind2PreloadStats* stats);

// ---- dumping ----------------------------------------------------------------
// While dump mode is on, every textured draw is reported; what it sampled
// is written below "dumps" as PNG files named as a replacement for it would
// be. Errors come back as -1 with the text in err (cut to err_len). After a
// writer failure every call fails the same way until kind2_pack_reset_dump.

// 1 the draw's use was recorded, 0 nothing recorded, -1 failed.
int kind2_pack_dump_draw(Kind2TexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent, char* err,
                         size_t err_len);
// Queues what was recorded so far, keeping the records: 1 ok, -1 failed.
int kind2_pack_checkpoint_dumps(Kind2TexturePack* pack, char* err, size_t err_len);
// Queues everything recorded and waits until every queued dump is on disk:
// 1 ok, -1 failed (also without a pack).
int kind2_pack_flush_dumps(Kind2TexturePack* pack, char* err, size_t err_len);
// Flushes, forgets which names were dumped and clears the errors, so the
// same textures may be dumped again.
void kind2_pack_reset_dump(Kind2TexturePack* pack);

// ---- configuration and information ----------------------------------------
// Copies the options; all zero without a pack. Null out does nothing.
void kind2_pack_get_config(const Kind2TexturePack* pack, Kind2TextureConfig* out);
// 1 when replacement images are to be sampled with linear filtering.
int kind2_pack_linear_filter(const Kind2TexturePack* pack);

struct Kind2TexturePackInfo {
  const char* root;
  const char* diagnostics;  // notes and errors joined by "; "; valid until the next call
  uint64_t entries;
  uint64_t duplicates;
  uint64_t notes;
  uint64_t dumps_queued;
  uint64_t pending_sources;  // sources with usage not dumped yet
  uint64_t pending_records;  // their usage records
  uint64_t snapshot_bytes;
  uint64_t decoded_images;
  uint64_t evictions;
  uint64_t decoded_bytes;  // unpinned images held
};
// Clears *out, then fills it for an existing pack. Null out does nothing.
void kind2_pack_get_info(Kind2TexturePack* pack, Kind2TexturePackInfo* out);
