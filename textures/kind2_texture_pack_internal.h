// What the kind-2 pack's own files share: the pack object, its entry table
// and indexes, and the name, text and option helpers the loader is built
// from. Outside textures/ only kind2_texture_pack.h is included.
//
// The entry table and its indexes are fixed once the pack is open; entries
// are never removed. Indexes hold 0-based entry indices.
#pragma once
#include <array>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "textures/kind2_texture_pack.h"
#include "textures/texture_image.h"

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

// ---- tracking records -----------------------------------------------------
// VRAM is 1024 x 512 16-bit words; rectangles below are in VRAM words. Two
// rectangles intersect when they share an area: sharing an edge is not
// enough, and an empty rectangle meets nothing.
constexpr uint32_t kKind2VramWidth = 1024, kKind2VramHeight = 512;
constexpr size_t kKind2VramWords = size_t(kKind2VramWidth) * kKind2VramHeight;
constexpr size_t kKind2MaxUploads = 8192;  // records in `uploads`
constexpr size_t kKind2MaxSources = 8192;  // snapshots in `sources`

struct Kind2Rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Kind2Rect&) const = default;
};

// Without branches: tracking scans every upload on every GPU write, and
// most of them end in a miss the branches would predict badly.
inline bool kind2_intersects(const Kind2Rect& a, const Kind2Rect& b) {
  return (a.x < b.x + b.width) & (b.x < a.x + a.width) & (a.y < b.y + b.height) & (b.y < a.y + a.height);
}
// `outer` holds all of `inner`.
inline bool kind2_contains(const Kind2Rect& outer, const Kind2Rect& inner) {
  return outer.x <= inner.x && inner.x + inner.width <= outer.x + outer.width && outer.y <= inner.y &&
         inner.y + inner.height <= outer.y + outer.height;
}
inline uint32_t kind2_texels_per_word(uint8_t format) { return format == KIND2_P4 ? 4 : format == KIND2_P8 ? 2 : 1; }

// One way draws sampled a source: where (relative to the source), through
// which palette and in which mode. Dumping turns each record into a file.
struct Kind2PaletteRecord {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint16_t palette[256] = {};  // CLUT words read at the draw; 0 past the count
  uint64_t palette_hash = 0;   // of the first `palette_count` words; 0 for C16
  uint16_t palette_count = 0;  // 16 (P4) or 256 (P8), cut at the VRAM edge
  uint16_t clut_x = 0, clut_y = 0;
  uint16_t page_x = 0, page_y = 0;
  uint8_t format = 0;
  uint8_t semi_transparent = 0;
};

// The words of one VRAM rectangle as they were when it was captured.
// Shared by the `sources` queue and every record that refers to it, and by
// dump jobs, whose worker reads `rect` and `words`: neither changes once the
// source is captured.
struct Kind2Source : std::enable_shared_from_this<Kind2Source> {
  Kind2Rect rect;
  uint64_t hash = 0;            // kind2_hash_words_le of `words`
  std::vector<uint16_t> words;  // row by row, rect.width a row
  std::vector<Kind2PaletteRecord> palette_records;
  const Kind2TexturePack* owner = nullptr;
  uint8_t kind = 0;     // 0 upload or copy, 1 texture page
  uint8_t used = 0;     // a draw sampled it: never merged with a later upload
  uint8_t pending = 0;  // holds records not dumped yet
  uint64_t seen = 0;    // retirement's mark: referred to in the current pass
};
using Kind2SourceRef = std::shared_ptr<Kind2Source>;

// A region of VRAM that still holds its source's words there.
struct Kind2Upload {
  Kind2SourceRef source;
  Kind2Rect rect;
  uint32_t splits = 0;  // invalidations that cut this region out of a larger one
};

// Which 32 x 32-word cells of VRAM some upload may reach (row y / 32, bit
// x / 32): a write into cells none reaches skips the scan of `uploads`.
// Always a superset: regions only shrink or leave between rebuilds, and
// every region added sets its cells. `data` and `size` are what `uploads`
// was when the cells were last brought up to date; any other list is
// rebuilt from before it is trusted. Not `exact` once regions shrank.
struct Kind2UploadCells {
  uint32_t rows[kKind2VramHeight / 32] = {};
  const Kind2Upload* data = nullptr;
  size_t size = 0;
  bool exact = true;
};

// A whole texture page captured for dumping, with the draw that asked.
struct Kind2PageSource {
  Kind2SourceRef source;
  uint8_t format = 0;
  uint16_t clut_x = 0, clut_y = 0;
};

// An upload a VRAM copy writes into, captured again once the copy is done.
struct Kind2PendingCopy {
  Kind2Rect source_rect, upload_rect;
  uint32_t splits = 0;
};

// ---- lookup caches --------------------------------------------------------
// A texture-page region's hash, as the matcher took it from `vram`.
struct Kind2RectHash {
  Kind2Rect rect;
  uint64_t hash = 0;
  const uint16_t* vram = nullptr;
};
struct Kind2RectHashKey {
  const uint16_t* vram;
  uint64_t rect;  // x, y, width, height in 16 bits each, from the top
  bool operator==(const Kind2RectHashKey&) const = default;
};
struct Kind2RectHashKeyHash {
  size_t operator()(const Kind2RectHashKey& k) const {
    return std::hash<uint64_t>()(k.rect * 0x9E3779B97F4A7C15ull ^ uint64_t(reinterpret_cast<uintptr_t>(k.vram)));
  }
};
// Oldest first; `index` finds an entry's hash by its key.
struct Kind2HashCache {
  std::deque<Kind2RectHash> entries;
  std::unordered_map<Kind2RectHashKey, uint64_t, Kind2RectHashKeyHash> index;
};

// What a draw query is compared by in the match cache (its VRAM word count
// is not part of it). `page` and `box` pack the fields beside them, so that
// a lookup compares three words per cached answer.
struct Kind2MatchQuery {
  const uint16_t* vram = nullptr;
  uint64_t page = 0;  // texpage x, texpage y, CLUT x, CLUT y
  uint64_t box = 0;   // mode, u min, u max, v min, v max, semi-transparency
  uint16_t texpage_x = 0, texpage_y = 0, clut_x = 0, clut_y = 0;
  uint8_t mode = 0, u_min = 0, u_max = 0, v_min = 0, v_max = 0;
  bool semi_transparent = false;
  bool same(const Kind2MatchQuery& o) const { return box == o.box && page == o.page && vram == o.vram; }
};
// One answer of the matcher, as it was returned.
struct Kind2MatchCache {
  Kind2MatchQuery query;
  uint64_t vram_words = 0;
  int result = 0;
  std::vector<Kind2TextureMatch> pieces;  // empty unless result is 1
};

// ---- the worker -----------------------------------------------------------
// An RGBA8 image, rows top down, width x 4 bytes a row. Shared by the
// decode cache, pixel handles and dump jobs.
struct Kind2Image {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};
using Kind2ImageRef = std::shared_ptr<const Kind2Image>;

enum : uint32_t { KIND2_DECODE_QUEUED = 0, KIND2_DECODE_BUSY = 1, KIND2_DECODE_READY = 2, KIND2_DECODE_FAILED = 3 };
struct Kind2Decode {
  uint32_t state = KIND2_DECODE_QUEUED;
  std::string path;
  Kind2ImageRef image;  // empty until ready
  uint64_t stamp = 0;   // last use, from the worker's use clock
  bool pinned = false;  // preloaded: never evicted, not in `used`
};
// A record's texels as a dump job carries them: the worker converts them to
// RGBA, so the draw thread only names the job and hands it over. The source
// stays alive with the job (beyond the snapshot budget, for as long as the
// bounded queue holds it).
struct Kind2DumpTexels {
  Kind2SourceRef source;  // empty when the job comes with its image
  Kind2Rect area;         // in source words
  uint8_t format = 0;
  uint8_t alpha_set = 255;  // alpha of a non-zero word with bit 15 set
  uint8_t alpha_zero = 0;   // alpha of the word 0
  std::array<uint16_t, 256> palette{};  // P4 and P8 only
};
struct Kind2Dump {
  std::string path;     // the final file
  Kind2ImageRef image;  // empty while `texels` is still to be converted
  Kind2DumpTexels texels;
};
// The RGBA image of a job's texels (rows top down, 4 bytes a texel).
std::shared_ptr<Kind2Image> kind2_dump_convert(const Kind2DumpTexels& texels);
// Bytes of a job's pixels, converted or not.
inline uint64_t kind2_dump_bytes(const Kind2Dump& job) {
  if (job.image) return job.image->pixels.size();
  const Kind2DumpTexels& t = job.texels;
  return t.source ? uint64_t(t.area.width) * kind2_texels_per_word(t.format) * t.area.height * 4 : 0;
}

constexpr size_t kKind2DumpJobs = 8;                  // queued dumps at most
constexpr uint64_t kKind2DumpBytes = 32ull << 20;     // of queued dump pixels
constexpr size_t kKind2DecodeWaiting = 32;            // queued decode requests
constexpr size_t kKind2UnpinnedDecodes = 512;         // decode cache entries
constexpr size_t kKind2DumpHistory = 8192;            // names remembered
constexpr uint64_t kKind2MaxImageFile = 64ull << 20;  // replacement file bytes

struct PlatThread;
// Everything the worker thread and the pack's other threads share; every
// field is guarded by `lock`.
struct Kind2Worker {
  std::mutex lock;
  std::condition_variable wake;  // new work, stop, a dump finished
  std::unordered_map<uint64_t, Kind2Decode> decodes;
  std::deque<uint64_t> decode_queue;
  std::deque<Kind2Dump> dump_queue;
  PlatThread* thread = nullptr;
  uint64_t budget = 64ull << 20;
  uint64_t used = 0;  // bytes of ready, unpinned images
  uint64_t clock = 0;
  uint64_t decoded_images = 0;
  uint64_t evictions = 0;
  uint64_t pinned = 0;
  uint64_t dump_bytes = 0;
  bool stop = false;
  bool dump_busy = false;
  std::string last_error;
};

// Names already queued for dumping, oldest first. Shared by packs reopened
// on the same root, so a reopen does not dump everything again.
struct Kind2DumpHistory {
  std::deque<std::string> order;
  std::unordered_set<std::string> names;
};

struct Kind2TexturePack {
  // Stops and joins the worker before anything it touches goes.
  ~Kind2TexturePack();
  std::string root;       // absolute, lexically normal
  std::string notes;      // warnings, joined by "; "
  std::string info_text;  // handed out by the information call
  std::filesystem::path replacements_dir;
  std::filesystem::path dumps_dir;
  std::vector<Kind2TextureEntry> entries;  // load order
  Kind2HashIndex upload_index[3];          // texupload names, per format
  std::unordered_map<uint64_t, Kind2PagePlacement> page_index[3];  // texpage names, per format
  std::unordered_map<std::string, uint32_t> stem_index;            // canonical name to entry
  // Tracking (kind2_texture_pack_tracking.cpp). Every upload's and page
  // source's source is in `sources`, oldest first. Code that puts a new
  // list in `uploads` calls kind2_upload_cells_rebuild.
  std::vector<Kind2Upload> uploads;
  Kind2UploadCells upload_cells;
  std::vector<Kind2PageSource> page_sources;
  std::deque<Kind2SourceRef> sources;
  std::vector<Kind2PendingCopy> pending_copies;
  Kind2Rect copy_rect;
  bool copy_active = false;
  // Lookup caches (kind2_texture_pack_match.cpp).
  Kind2HashCache hash_cache;
  std::deque<Kind2MatchCache> match_cache;  // oldest first
  Kind2TextureConfig config;
  uint64_t snapshot_budget = kKind2DefaultBudget;  // "MaxHashCacheVRAMUsageMB", bytes
  uint64_t hash_cache_limit = 256;                 // "MaxHashCacheEntries"
  uint64_t decode_budget = kKind2DefaultBudget;    // "MaxReplacementCacheVRAMUsage", bytes
  uint64_t snapshot_bytes = 0;   // 2 x width x height over `sources`
  uint64_t palette_records = 0;  // over all sources
  uint64_t revision = 1;             // moves on every invalidation, finished copy and reset
  uint64_t tracking_generation = 1;  // moves whenever a lookup could answer otherwise
  std::string status;                // last tracking or dump error
  // What a switch kept from the dumps has been said once (bit 0: 15-bit
  // textures, bit 1: the size threshold).
  uint8_t skips_said = 0;
  uint64_t ignored = 0;    // warnings noted
  uint64_t ambiguous = 0;  // entries that met a duplicate name
  bool page_budget_noted = false;  // the matcher's over-budget note is given once
  uint64_t retire_pass = 0;        // the mark of the last retirement
  bool orphans = false;            // `sources` may hold some nothing refers to
  std::vector<Kind2Upload> upload_scratch;  // the list invalidation rebuilds into
  // Dumping (kind2_texture_pack_dump.cpp).
  std::shared_ptr<Kind2DumpHistory> dump_history = std::make_shared<Kind2DumpHistory>();
  uint64_t dumps_queued = 0;
  uint32_t dump_draw_count = 0;
  std::chrono::steady_clock::time_point dump_checkpoint_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The worker (kind2_texture_pack_worker.cpp); its budget starts as
  // `decode_budget`.
  Kind2Worker worker;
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

// ---- tracking -------------------------------------------------------------
// Snapshots `rect` (inside VRAM) as a new source at the back of `sources`,
// evicting the oldest sources while the byte budget or the record limits
// would be exceeded. Empty when the snapshot can never fit (`status` says
// so) or an evicted source could not be finalised.
Kind2SourceRef kind2_capture_source(Kind2TexturePack& pack, const Kind2Rect& rect, const uint16_t* vram,
                                    uint8_t kind);
// What `status` says when a snapshot can never fit the budget.
inline constexpr const char* kKind2SnapshotBudgetText = "upload snapshot exceeds bounded authoring budget";
// Records that a draw sampled `rect` (VRAM words, inside the source) of the
// source through the query's palette: 1 a new or grown use, 0 nothing new
// or not recordable (`status` says why when the record budget is spent).
int kind2_record_usage(Kind2TexturePack& pack, Kind2Source& source, const Kind2Rect& rect,
                       const HdTextureDrawQuery& query, int semi_transparent);
// Turns the source's records into dumps; keeps them with `keep_records`.
// 1 also when there is nothing to dump; 0 when a dump could not be queued.
// A source of another pack is left alone (1).
int kind2_finalize_source(Kind2TexturePack& pack, Kind2Source& source, bool keep_records);
// Finalises and drops the sources no upload or page source refers to.
void kind2_retire_unused(Kind2TexturePack& pack);
// Brings `upload_cells` up to date with `uploads`.
void kind2_upload_cells_rebuild(Kind2TexturePack& pack);
// Test seam: the `after`-th allocation inside later invalidations fails as
// if memory ran out (0 the next one); a negative value stops failing.
// Returns what was left of the previous setting: negative once it failed.
int kind2_tracking_fail_allocation(int after);

// ---- lookup ---------------------------------------------------------------
// The VRAM rectangle a draw samples; false when the query cannot be read.
bool kind2_query_rect(const HdTextureDrawQuery* query, Kind2Rect* out);
// Drop the cached page hashes and the cached answers that a write into
// `piece` (inside VRAM) makes stale.
void kind2_forget_hashes(Kind2TexturePack& pack, const Kind2Rect& piece);
void kind2_forget_matches(Kind2TexturePack& pack, const Kind2Rect& piece);

// ---- the worker -----------------------------------------------------------
// Starts the worker thread unless it runs; call with `worker.lock` held.
// False with the reason in `message` when no thread could be started.
bool kind2_worker_start(Kind2TexturePack& pack, std::string& message);
// Reads a replacement file whole: 1 to kKind2MaxImageFile bytes.
inline bool kind2_read_image_file(const std::string& path, std::vector<uint8_t>& out) {
  return texture_image_read_file(path, out);
}
// Evicts the least recently used ready, unpinned image; false when there is
// none. `worker.lock` held.
bool kind2_evict_one(Kind2Worker& worker);
// Writes one dump job as the worker does: empty on success (also when the
// file already exists), else the error text.
std::string kind2_write_dump(const Kind2Dump& job);
// Test seam: the temporary file name the next dump would try first.
std::string kind2_dump_next_temporary(const std::string& path);

// Test seam: the hardware thread count preloading sees (~0u: the machine's).
void kind2_preload_set_hardware_threads(unsigned count);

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
