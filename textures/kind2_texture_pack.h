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
