// Kind-1 texture packs: a folder of PNG images named "<crc>-<palette>.png"
// after the CRC-32 of a texture as the game uploaded it and the CRC-32 of
// the palette it is drawn with, plus an optional "Hashes.ini" naming them.
//
// The pack remembers every CPU-to-VRAM upload (its CRC-32 and which of its
// words are still intact), finds the one upload under a draw, and decodes
// replacement images on one background thread into a cache with a byte
// budget. Plain C-style calls on an opaque object; results by value.
//
// Threads: create, destroy, tracking and matching run on one thread at a
// time (the caller's); the entry index is fixed after create and may be
// probed from any thread; the decode calls lock the pack's cache. Pixel
// handles may be released on any thread, also after the pack is gone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_query.h"

struct HdTexturePack;

struct HdTexturePackInfo {
  const char* root;                 // absolute, lexically normal
  const char* replacement_dir;      // the folder holding the images
  uint64_t png_files;               // every image file read, duplicates too
  uint64_t replacements;            // entries less the ambiguous ones
  uint64_t ambiguous;               // keys with two or more files
  uint64_t hashes_ini_entries;      // distinct keys named by Hashes.ini
  const char* notes;                // what was refused and why ("" when nothing); null for a null pack
};

// Hashes.ini above this is not read (its names are left out), and a name
// above the second is skipped; the pack opens either way.
enum : uint32_t { kHashesIniMaxBytes = 4u << 20, kHashesIniMaxName = 1024 };

struct HdTextureMatch {
  uint32_t texture_hash;
  uint32_t palette_hash;
  const char* image_path;  // valid while the pack is open
  const char* name;        // Hashes.ini name, possibly empty
  uint64_t upload_id;
  uint16_t upload_width;   // words
  uint16_t upload_height;  // rows
  uint16_t origin_u;       // the draw's first texel inside the upload, words
  uint16_t origin_v;       // and rows
};

struct HdTextureEntryInfo {
  uint32_t texture_hash;
  uint32_t palette_hash;
  const char* image_path;
  const char* name;
};

struct HdTexturePixelsOwner;
struct HdTexturePixels {
  const uint8_t* pixels;  // RGBA8, rows top down
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // width x 4 bytes
  HdTexturePixelsOwner* owner;
};

struct HdTexturePreloadStats {
  uint32_t candidates;     // unambiguous entries
  uint32_t preloaded;      // decoded and pinned in the cache
  uint32_t over_cap;       // not decoded: the byte cap was reached
  uint32_t failed;         // candidates - preloaded - over_cap
  uint32_t worker_errors;  // items whose work threw (also failed)
  uint64_t bytes;          // pixel bytes preloaded
};

constexpr uint64_t kHdTextureDefaultDecodeBudget = 64ull << 20;

// ---- open and close -------------------------------------------------------
// root null or empty: KELVANE_HD_TEXTURE_ROOT. 1 with *out_pack set, or 0
// with a message in err (cut to err_size - 1 bytes; empty on success).
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* err, size_t err_size);
// Stops and joins the decode worker first; null is ignored.
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
// FNV-1a over the sorted entry keys; never 0 for a pack, 0 for null.
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);

// ---- upload tracking ------------------------------------------------------
// 1 tracked (key out = the upload's CRC-32), 0 refused (key out = 0).
int hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 const uint16_t* words, size_t word_count, uint32_t* key_out);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// 1 when invalidating the rectangle would change tracking.
int hd_texture_pack_invalidation_changes(const HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                         uint32_t height);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
uint64_t hd_texture_pack_tracking_generation(const HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);

// The tracking as bytes (the residency block's tracking state). Save: 1
// with a copy from malloc, 0 for a state the loader would refuse; a null
// pack saves an empty state. Check: 1 when the bytes parse and validate.
// Load: the same, and with a pack its tracking is replaced; nothing is
// changed unless all of the input passed.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out, size_t* out_size);
int hd_texture_pack_tracking_state_check(const uint8_t* bytes, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* bytes, size_t size);

// CRC-32 (zlib's) over the words' bytes, low byte first; 0 for none.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
// The palette of a 4-bit (mode 0, 16 entries) or 8-bit (mode 1, 256) draw;
// 0 for other modes or a VRAM shorter than 0x80000 words.
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t words, uint32_t clut_x, uint32_t clut_y, uint32_t mode);

// ---- lookup and matching --------------------------------------------------
// -1 bad query, 0 no covering upload with an entry, 1 one (out filled),
// 2 an ambiguous entry or two covering uploads. out is zeroed first.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out);
// -1 null pack, 0 no entry, 1 found (out filled), 2 ambiguous.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                           HdTextureEntryInfo* out);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);

// ---- decoded images -------------------------------------------------------
// -1 no such image (no entry, ambiguous, failed, or budget 0), 0 on its way
// (ask again on a later draw), 1 ready.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash);
// 1 ready with a handle in out, 0 not ready, -1 failed or no memory.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* handle);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
// -1 null pack, 1 every candidate preloaded, 0 otherwise; result may be null.
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, unsigned threads,
                            HdTexturePreloadStats* result);

// Test seam: the hardware thread count the preload takes; negative (the
// default) asks the machine.
void hd_texture_pack_test_hardware_threads(int count);
