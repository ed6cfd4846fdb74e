// What the kind-2 pack's own files share: the pack object, its entry table
// and indexes, and the name, text and option helpers the loader is built
// from. Outside textures/ only kind2_texture_pack.h is included.
//
// The entry table and its indexes are fixed once the pack is open; entries
// are never removed. Indexes hold 0-based entry indices.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "textures/kind2_texture_pack.h"

// One loaded replacement.
struct Kind2TextureEntry {
  Kind2TextureKey key;
  std::string path;       // the image file, UTF-8
  uint8_t ambiguous = 0;  // a later file had the same canonical name
};

using Kind2EntryList = std::vector<uint32_t>;
using Kind2HashIndex = std::unordered_map<uint64_t, Kind2EntryList>;

// Where a texpage replacement lies inside its page, with the entries of that
// placement by texture hash.
struct Kind2PagePlacement {
  uint32_t offset_x = 0, offset_y = 0, width = 0, height = 0;
  Kind2HashIndex by_hash;
};

// The 64-bit placement value of a texpage key: offset x, offset y, width and
// height in 16 bits each, from the top.
inline uint64_t kind2_placement(const Kind2TextureKey& key) {
  return uint64_t(key.offset_x) << 48 | uint64_t(key.offset_y) << 32 | uint64_t(key.width) << 16 | key.height;
}

constexpr uint64_t kKind2DefaultBudget = 64ull << 20;

struct Kind2TexturePack {
  std::string root;       // absolute, lexically normal
  std::string notes;      // warnings, joined by "; "
  std::string info_text;  // handed out by the information call
  std::filesystem::path replacements_dir;
  std::filesystem::path dumps_dir;
  std::vector<Kind2TextureEntry> entries;  // load order
  Kind2HashIndex upload_index[3];          // texupload names, per format
  std::unordered_map<uint64_t, Kind2PagePlacement> page_index[3];  // texpage names, per format
  std::unordered_map<std::string, uint32_t> stem_index;            // canonical name to entry
  Kind2TextureConfig config;
  uint64_t snapshot_budget = kKind2DefaultBudget;  // "MaxHashCacheVRAMUsageMB", bytes
  uint64_t hash_cache_limit = 256;                 // "MaxHashCacheEntries"
  uint64_t decode_budget = kKind2DefaultBudget;    // "MaxReplacementCacheVRAMUsage", bytes
  uint64_t revision = 1;
  uint64_t tracking_generation = 1;
  uint64_t ignored = 0;    // warnings noted
  uint64_t ambiguous = 0;  // entries that met a duplicate name
};

// Bounds of one open. The defaults are the layout's; tests lower them.
struct Kind2PackLimits {
  uint64_t visited = 1048576;   // directory entries looked at
  uint64_t files = 262144;      // candidate files collected
  uint64_t entries = 262144;    // entries, files and aliases
  uint32_t depth = 16;          // folders below "replacements" that are entered
  uint64_t config_bytes = 1048576;
  size_t config_line = 4096;
  size_t notes_text = 2048;
};
const Kind2PackLimits& kind2_pack_limits();
// Test seam: replaces the limits (null restores the defaults).
void kind2_pack_set_limits(const Kind2PackLimits* limits);

// ---- keys and names -------------------------------------------------------
bool kind2_valid_key(const Kind2TextureKey& key);
// The canonical name, or empty when the key is not valid.
std::string kind2_stem(const Kind2TextureKey& key);
// kind2_parse_name on a text that may hold any byte.
bool kind2_parse_name_text(std::string_view name, Kind2TextureKey* out);

// ---- text -----------------------------------------------------------------
// Whole text a run of hexadecimal digits whose value fits 64 bits.
bool kind2_hex_number(std::string_view text, uint64_t& out);
// Whole text a run of decimal digits whose value fits the type.
bool kind2_decimal_number(std::string_view text, uint32_t& out);
bool kind2_decimal_number(std::string_view text, uint16_t& out);
// "<w>x<h>", both 16-bit decimal numbers and not 0.
bool kind2_dimensions(std::string_view text, uint16_t& width, uint16_t& height);
// Without leading and trailing space, tab, CR and LF.
std::string_view kind2_trim(std::string_view text);
// Trimmed; then the inside of one pair of matching quotes, or else the text
// cut before its first " #" and trimmed again.
std::string_view kind2_unquote(std::string_view text);
// The last component's extension (a leading dot does not start one) is
// ".png", ".jpg", ".jpeg" or ".webp" in any letter case.
bool kind2_image_extension(std::string_view path);

// ---- hashes ---------------------------------------------------------------
// XXH3-64 of a rectangle of a word array whose rows are `stride` words
// apart; the caller keeps the rectangle inside the array.
uint64_t kind2_hash_rows(const uint16_t* words, size_t stride, uint32_t x, uint32_t y, uint32_t width,
                         uint32_t height);

// ---- the pack -------------------------------------------------------------
// Counts one warning and keeps its text while the notes are short.
void kind2_note(Kind2TexturePack& pack, std::string_view text);
// Adds a replacement; a duplicate canonical name marks the first entry
// ambiguous instead. Throws std::length_error past the entry limit.
void kind2_add_entry(Kind2TexturePack& pack, const Kind2TextureKey& key, std::string path);
// One config.yaml option: true when the key is known (whatever its value).
bool kind2_option(Kind2TexturePack& pack, std::string_view key, std::string_view value);
// Reads root/config.yaml when it exists: options, then aliases.
void kind2_read_config(Kind2TexturePack& pack);
