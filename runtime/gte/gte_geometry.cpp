// Geometry correction cache and the precision timeline of the main GTE (see
// gte.h). The cache is a flat array indexed by the whole-pixel position
// (SY + 1024) * 2048 + (SX + 1024), so recording and lookup are one indexed
// access; an entry is live when its generation is the current one, so a new
// generation invalidates everything in O(1) (the array is zeroed only when
// the 32-bit counter wraps). The live-index list names the entries written
// in the current generation, for cheap copies of the cache. Checkpoints log
// each touched entry once (a bit per entry) so a render transaction can roll
// the cache back; speculative sections and the replay sandbox keep GTE work
// from leaving traces. Guest thread only.
#include <cstdlib>
#include <cstring>

#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/gte_neighbours.h"
#include "runtime/gte/pgxp.h"

namespace {

// A zeroed entry is dead: the current generation starts at 1 and restarts at 1 after a wrap, so
// generation 0 matches nothing.
struct GeomEntry {
  int32_t x, y;  // 16.16 screen position
  uint32_t generation;
  // Set when one pixel received two different positions in the same generation; lookups then miss
  // until a new generation begins.
  int32_t ambiguous;
};

constexpr uint32_t kEntries = 0x400000;

int32_t s_geom_enabled = 0;
GeomEntry* s_geom_cache = nullptr;
uint32_t s_geom_generation = 1;
int32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

// Live-index list.
uint32_t* s_geom_live = nullptr;
size_t s_geom_live_n = 0, s_geom_live_cap = 0;
bool s_geom_live_valid = false;
// While set, a new generation keeps the list's contents, so that the outermost rollback can cut it
// back to the saved size.
bool s_geom_live_checkpoint = false;
size_t s_geom_live_saved_size = 0;
bool s_geom_live_saved_valid = false;

int32_t s_speculative_depth = 0;
// An invalidation requested during speculation, carried out when the outermost section ends.
int32_t s_speculative_timeline_invalidated = 0;
uint32_t s_sandbox_saved_ra = 0;

// Checkpoint log.
struct GeomUndo {
  GeomEntry* entry;
  GeomEntry saved;
};
int32_t s_gck_depth = 0;
uint64_t* s_gck_bits = nullptr;
// The cache pointer at the outermost begin; a mismatch later means the cache was allocated inside
// the checkpoint.
GeomEntry* s_gck_cache = nullptr;
GeomUndo* s_gck_log = nullptr;
uint32_t s_gck_n = 0, s_gck_cap = 0;
// An entry may have changed without an undo record, so rollback has to drop the whole cache.
int32_t s_gck_lossy = 0;
uint32_t s_gck_generation = 0;
int32_t s_gck_spec_depth = 0, s_gck_spec_invalidated = 0;
uint32_t s_gck_log_limit = 0xFFFFFFFFu;  // tests make the log overflow early

inline int32_t sext16(uint32_t v) { return int16_t(uint16_t(v)); }

// Does nothing until gte_geometry_live_indices has built the list once. If growing fails, the old
// buffer stays but the list is marked invalid, and the next request rebuilds it by a scan.
void live_append(uint32_t index) {
  if (!s_geom_live_valid) return;
  if (s_geom_live_n == s_geom_live_cap) {
    const size_t cap = s_geom_live_cap ? s_geom_live_cap * 2 : 4096;
    void* grown = std::realloc(s_geom_live, cap * sizeof(uint32_t));
    if (!grown) {
      s_geom_live_valid = false;
      return;
    }
    s_geom_live = static_cast<uint32_t*>(grown);
    s_geom_live_cap = cap;
  }
  s_geom_live[s_geom_live_n++] = index;
}

void clear_nclip_and_live() {
  gte_nclip_records_invalidate();
  if (!s_geom_live_checkpoint) s_geom_live_n = 0;
}

void new_generation() {
  clear_nclip_and_live();
  // After 0xFFFFFFFF the counter would become 0 and match zeroed entries, so it restarts at 1; the
  // cache is cleared first, or entries left from the earlier generation 1 would come alive again.
  if (s_geom_generation++ == 0xFFFFFFFFu) {
    if (s_geom_cache) std::memset(s_geom_cache, 0, sizeof(GeomEntry) * kEntries);
    s_geom_generation = 1;
  }
}

// Has to run before the entry is modified, because it copies the entry as it stands. Index 70, for
// example, is bit 6 of word 1.
void checkpoint_log(GeomEntry* e, uint32_t index) {
  if (s_gck_cache != s_geom_cache || !s_gck_bits) {
    s_gck_lossy = 1;
    return;
  }
  uint64_t& w = s_gck_bits[index >> 6];
  const uint64_t m = uint64_t(1) << (index & 63u);
  if (w & m) return;
  if (s_gck_n >= s_gck_log_limit) {
    s_gck_lossy = 1;
    return;
  }
  if (s_gck_n == s_gck_cap) {
    const uint32_t cap = s_gck_cap ? s_gck_cap * 2 : 0x4000u;
    void* grown = std::realloc(s_gck_log, sizeof(GeomUndo) * size_t(cap));
    if (!grown) {
      s_gck_lossy = 1;
      return;
    }
    s_gck_log = static_cast<GeomUndo*>(grown);
    s_gck_cap = cap;
  }
  // The bit is set only once the record is sure to have room, so bits and log records stay one to
  // one and rollback can clear the bitmap from the log alone.
  w |= m;
  s_gck_log[s_gck_n++] = GeomUndo{e, *e};
}

// The 16.16 integers are copied bit for bit into the floats, so the caller must reinterpret them,
// not use them as numbers. Screen words outside the map fail before any counter moves.
int lookup(uint32_t sxy, float* x, float* y, bool count) {
  if (s_speculative_depth || !s_geom_enabled || !s_geom_cache) return 0;
  const int32_t sx = sext16(sxy), sy = sext16(sxy >> 16);
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
  if (count) s_geom_lookups++;
  const GeomEntry& e = s_geom_cache[uint32_t((sy + 1024) * 2048 + (sx + 1024))];
  if (e.generation != s_geom_generation) {
    if (count) s_geom_miss_unrec++;
    return 0;
  }
  if (e.ambiguous) {
    if (count) s_geom_miss_ambig++;
    return 0;
  }
  if (x) std::memcpy(x, &e.x, 4);
  if (y) std::memcpy(y, &e.y, 4);
  if (count) s_geom_hits++;
  return 1;
}

}  // namespace

namespace Kelvane::GTE {

void gte_geometry_record(int64_t x, int64_t y, uint32_t sxy2) {
  if (s_speculative_depth || s_gte_replay_sandbox || !s_geom_enabled || !s_geom_cache || !pgxp_position_fallback())
    return;
  const int32_t sx = sext16(sxy2), sy = sext16(sxy2 >> 16);
  if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;  // clamp limits are never recorded
  const uint32_t index = uint32_t((sy + 1024) * 2048 + (sx + 1024));
  GeomEntry& e = s_geom_cache[index];
  const int32_t x32 = int32_t(uint32_t(uint64_t(x))), y32 = int32_t(uint32_t(uint64_t(y)));
  // Logged before either write below, since marking an entry ambiguous also needs undoing.
  if (s_gck_depth) checkpoint_log(&e, index);
  if (e.generation == s_geom_generation) {
    // An identical repeat is harmless. 32.0 (0x200000) followed by 32.5 (0x208000) on the same
    // pixel is ambiguous, and the first position stays stored.
    if (e.x != x32 || e.y != y32) e.ambiguous = 1;
    return;
  }
  live_append(index);
  e = GeomEntry{x32, y32, s_geom_generation, 0};
}

void gte_geometry_test_log_limit(uint32_t records) { s_gck_log_limit = records; }
void gte_geometry_test_set_generation(uint32_t generation) { s_geom_generation = generation; }

}  // namespace Kelvane::GTE

namespace Kelvane::GTE {

int gte_geometry_enable(int on) {
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  s_geom_enabled = on ? 1 : 0;
  if (on && !s_geom_cache) {
    // Allocated once and kept when correction is switched off, so entry pointers in the undo log
    // stay valid.
    s_geom_cache = static_cast<GeomEntry*>(std::calloc(kEntries, sizeof(GeomEntry)));
    if (!s_geom_cache) s_geom_enabled = 0;
  }
  new_generation();
  return s_geom_enabled;
}

}  // namespace Kelvane::GTE

int gte_geometry_correction_enabled() { return s_geom_enabled; }
int gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(int* lookups, int* hits, int* miss_unrecorded, int* miss_ambiguous) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (miss_unrecorded) *miss_unrecorded = s_geom_miss_unrec;
  if (miss_ambiguous) *miss_ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, float* x, float* y) { return lookup(sxy, x, y, true); }
int gte_geometry_correction_lookup_probe(uint32_t sxy, float* x, float* y) { return lookup(sxy, x, y, false); }

// PGXP is invalidated at once, even during speculation; only the cache's new generation waits, and
// lookups fail until then anyway.
void gte_precision_timeline_invalidate() {
  pgxp_invalidate_all();
  if (s_speculative_depth) {
    s_speculative_timeline_invalidated = 1;
    return;
  }
  new_generation();
}

int gte_precision_speculative_begin() {
  if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = 0;
  return pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
  if (!s_speculative_depth) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    s_speculative_timeline_invalidated = 0;
    new_generation();
  }
}

int gte_precision_speculative() { return s_speculative_depth; }

// Does not nest: a second begin returns 0 and leaves the first saved caller address alone, so only
// the caller that got 1 should end the sandbox.
int gte_replay_side_effects_begin() {
  if (Kelvane::GTE::s_gte_replay_sandbox) return 0;
  Kelvane::GTE::s_gte_replay_sandbox = 1;
  s_sandbox_saved_ra = Kelvane::GTE::s_gte_caller_ra;
  pgxp_suppress_begin();
  return 1;
}

uint32_t gte_replay_side_effects_end() {
  if (!Kelvane::GTE::s_gte_replay_sandbox) return 0;
  pgxp_suppress_end();
  Kelvane::GTE::s_gte_caller_ra = s_sandbox_saved_ra;
  Kelvane::GTE::s_gte_replay_sandbox = 0;
  return s_sandbox_saved_ra;
}

void gte_precision_checkpoint_begin() {
  pgxp_checkpoint_begin();
  // Inner checkpoints only deepen the count; the geometry state saved is that of the outermost
  // one.
  if (s_gck_depth++) return;
  s_geom_live_checkpoint = true;
  s_geom_live_saved_size = s_geom_live_n;
  s_geom_live_saved_valid = s_geom_live_valid;
  if (s_geom_cache && !s_gck_bits) s_gck_bits = static_cast<uint64_t*>(std::calloc(kEntries / 64, 8));
  s_gck_cache = s_geom_cache;
  s_gck_n = 0;
  s_gck_lossy = 0;
  s_gck_generation = s_geom_generation;
  s_gck_spec_depth = s_speculative_depth;
  s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

unsigned gte_precision_checkpoint_rollback() {
  if (s_gck_depth == 0) return pgxp_checkpoint_rollback();
  if (--s_gck_depth) return pgxp_checkpoint_rollback();
  // Cleared first, so that a new generation started further down really empties the list.
  s_geom_live_checkpoint = false;
  // The list only grew since the begin, so its first saved entries are still the original ones.
  if (s_geom_live_saved_valid && s_geom_live_n > s_geom_live_saved_size) s_geom_live_n = s_geom_live_saved_size;
  s_geom_live_valid = s_geom_live_saved_valid;
  for (uint32_t k = s_gck_n; k-- > 0;) {
    const GeomUndo& u = s_gck_log[k];
    *u.entry = u.saved;
    // The index is recovered from the pointer to clear the entry's bit, leaving the bitmap empty
    // for the next checkpoint.
    const uint32_t index = uint32_t(u.entry - s_gck_cache);
    s_gck_bits[index >> 6] &= ~(uint64_t(1) << (index & 63u));
  }
  s_gck_n = 0;
  s_speculative_depth = s_gck_spec_depth;
  s_speculative_timeline_invalidated = s_gck_spec_invalidated;
  if (s_gck_lossy || s_gck_cache != s_geom_cache) {
    s_gck_lossy = 0;
    new_generation();
  } else if (s_geom_generation < s_gck_generation) {
    // The counter wrapped inside: the zeroed cache holds nothing of the saved generation.
    clear_nclip_and_live();
    s_geom_generation = s_geom_generation + 1;
  } else {
    // With 7 saved and 8 reached inside, returning to 7 revives the untouched entries. Those
    // stamped 8 were all logged and restored, so none reappears when the counter reaches 8 again.
    s_geom_generation = s_gck_generation;
  }
  return pgxp_checkpoint_rollback();
}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  if (s_speculative_depth) return 0;
  return pgxp_load_precise_word(address, word, x, y, z);
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

uint32_t gte_geometry_generation() { return s_geom_generation; }

// The pointer is good only until the next append, which may move the buffer. It is null if the
// list could not be built or nothing was ever appended.
const uint32_t* gte_geometry_live_indices(size_t* count) {
  if (!s_geom_live_valid) {
    // Rebuilt by a scan; an open checkpoint can no longer cut it back.
    s_geom_live_n = 0;
    // Set before the scan because live_append ignores an invalid list; a failed append clears it
    // again and ends the loop.
    s_geom_live_valid = true;
    if (s_geom_cache)
      for (uint32_t i = 0; i < kEntries && s_geom_live_valid; ++i)
        if (s_geom_cache[i].generation == s_geom_generation) live_append(i);
    if (s_gck_depth) s_geom_live_saved_valid = false;
  }
  if (count) *count = s_geom_live_valid ? s_geom_live_n : 0;
  return s_geom_live_valid ? s_geom_live : nullptr;
}

namespace Kelvane::GTE {

// Ambiguous entries are passed too, so fn must check the flag. fn must not record positions, as
// that could move the list being walked.
int gte_geometry_for_each_live(bool use_index, int (*fn)(void* user, uint32_t key, const CtxGeomVertex& v),
                               void* user) {
  if (!s_geom_cache) return 1;
  auto visit = [&](uint32_t index) {
    const GeomEntry& e = s_geom_cache[index];
    // A list kept through a checkpoint can name entries of an older generation, so each is tested
    // again.
    if (e.generation != s_geom_generation) return 1;
    // Inverse of the index formula: 2130976 gives row 1040 and column 1056, hence SY 16, SX 32 and
    // key 0x00100020. Negative coordinates wrap to 16 bits, so row 1023 becomes 0xFFFF.
    const uint32_t key = ((((index >> 11) - 0x400u) & 0xFFFFu) << 16) | (((index & 0x7FFu) - 0x400u) & 0xFFFFu);
    return fn(user, key, CtxGeomVertex{e.x, e.y, e.ambiguous});
  };
  if (use_index) {
    size_t n = 0;
    const uint32_t* live = gte_geometry_live_indices(&n);
    if (live) {
      for (size_t k = 0; k < n; ++k)
        if (!visit(live[k])) return 0;
      return 1;
    }
  }
  // Also reached when the list was asked for but is null.
  for (uint32_t i = 0; i < kEntries; ++i)
    if (!visit(i)) return 0;
  return 1;
}

}  // namespace Kelvane::GTE
