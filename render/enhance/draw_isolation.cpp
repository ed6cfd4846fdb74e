// Draw isolation (see draw_isolation.h). Per segment seven arrays of the
// segment's length, handled as 64-bit words; masks hold 0xFF per byte:
//   private_image    the owner's view when the last span left
//   public_seen      the public view as restored at the last leave
//   public_at_enter  the public contents saved at the last enter
//   owned            bytes the owner owns
//   public_mask      bytes declared public (the owner's writes go through)
//   last_span        bytes the last span wrote
//   public_writes    bytes the game stored since the last leave
// The GTE block uses private_image, public_at_enter, owned and last_span.
//
// The passes visit only blocks of 64 words that can need them: those of the
// RAM pages the memory map noted as written since isolation last looked
// (its written-page reader), those the observer saw public stores in and
// those holding owned bytes. The scratchpad and the GTE block are small
// enough to walk whole.
#include "render/enhance/draw_isolation.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"

namespace {

enum { SEG_RAM = 0, SEG_SCRATCH = 1, SEG_BLOCK = 2 };
constexpr uint32_t kScratchBase = 0x1F800000u, kScratchBytes = 1024, kBlockBytes = 256;
constexpr uint64_t kLowBytes = 0x0101010101010101ull;
constexpr uint32_t kBlockShift = 6;  // 64 words (512 bytes) per block
constexpr uint32_t kBlockWords = 1u << kBlockShift;
constexpr uint32_t kBlocksPerPage = 4096 / (8 * kBlockWords);  // a byte of a block map per 4 KiB page
static_assert(kBlocksPerPage == 8, "a RAM page is one byte of a block map");

struct Segment {
  uint32_t len;    // bytes, a multiple of 8
  uint64_t* data;  // one allocation of the seven arrays below
  uint64_t *private_image, *public_seen, *public_at_enter, *owned, *public_mask, *last_span, *public_writes;
  // Block maps, a bit per 64 words (one allocation): may hold owned bytes,
  // last-span bytes, public writes; and the blocks the running pass visits.
  uint64_t* maps;
  uint64_t *owned_blocks, *last_span_blocks, *public_write_blocks, *visit;
  uint32_t blocks, map_words;
};

struct IsoState {
  int enabled, live, interrupted, suspended, flags;
  uint32_t ram_size;
  uint64_t poison;
  CPUState* owner;
  int reader = -1;  // the memory map's written-page reader; -1 = none, RAM walked whole
  Segment seg[3];
  PsxDrawIsoStats stats;
};

IsoState s_iso;

// A byte of x that is non-zero becomes 0xFF, the others 0x00.
inline uint64_t byte_mask(uint64_t x) {
  x |= x >> 4;
  x |= x >> 2;
  x |= x >> 1;
  return (x & kLowBytes) * 0xFF;
}
inline uint32_t mask_bytes(uint64_t m) { return (uint32_t)__builtin_popcountll(m) >> 3; }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline bool map_bit(const uint64_t* map, uint32_t b) { return (map[b >> 6] >> (b & 63u)) & 1u; }
inline void map_set(uint64_t* map, uint32_t b) { map[b >> 6] |= uint64_t(1) << (b & 63u); }
inline void map_clear(uint64_t* map, uint32_t b) { map[b >> 6] &= ~(uint64_t(1) << (b & 63u)); }

// fn(first word, end word) for each set block of a map.
template <class Fn>
void for_blocks(const Segment& g, const uint64_t* map, Fn fn) {
  const uint32_t n = g.len / 8;
  for (uint32_t w = 0; w < g.map_words; ++w)
    for (uint64_t bits = map[w]; bits; bits &= bits - 1) {
      const uint32_t lo = (w * 64 + uint32_t(__builtin_ctzll(bits))) << kBlockShift;
      if (lo >= n) return;
      fn(lo, lo + kBlockWords < n ? lo + kBlockWords : n);
    }
}

// fn(first word, end word) for each run of consecutive set blocks.
template <class Fn>
void for_block_runs(const Segment& g, const uint64_t* map, Fn fn) {
  const uint32_t n = g.len / 8;
  uint32_t b = 0;
  while (b < g.blocks) {
    if (!(b & 63u) && !map[b >> 6]) {
      b += 64;
      continue;
    }
    if (!map_bit(map, b)) {
      ++b;
      continue;
    }
    uint32_t e = b;
    while (e < g.blocks && map_bit(map, e)) ++e;
    const uint32_t hi = e << kBlockShift;
    fn(b << kBlockShift, hi < n ? hi : n);
    b = e;
  }
}

int enabled_now() { return __atomic_load_n(&s_iso.enabled, __ATOMIC_ACQUIRE); }

uint8_t* segment_memory(int s) {
  switch (s) {
    case SEG_RAM: return memory_get_ram_ptr();
    case SEG_SCRATCH: return memory_get_scratchpad_ptr();
    default: return s_iso.owner ? (uint8_t*)s_iso.owner->cop2d : nullptr;
  }
}

bool segment_alloc(Segment* g, uint32_t len) {
  g->len = len;
  const size_t words = len / 8;
  g->data = (uint64_t*)std::calloc(words ? words * 7 : 1, 8);
  if (!g->data) return false;
  uint64_t** arrays[7] = {&g->private_image, &g->public_seen, &g->public_at_enter, &g->owned,
                          &g->public_mask,   &g->last_span,   &g->public_writes};
  for (int k = 0; k < 7; ++k) *arrays[k] = g->data + words * k;
  g->blocks = uint32_t((words + kBlockWords - 1) >> kBlockShift);
  g->map_words = (g->blocks + 63) / 64;
  g->maps = (uint64_t*)std::calloc(size_t(g->map_words ? g->map_words : 1) * 4, 8);
  if (!g->maps) return false;
  uint64_t** maps[4] = {&g->owned_blocks, &g->last_span_blocks, &g->public_write_blocks, &g->visit};
  for (int k = 0; k < 4; ++k) *maps[k] = g->maps + size_t(g->map_words) * k;
  return true;
}

void segment_free(Segment* g) {
  std::free(g->data);
  std::free(g->maps);
  *g = Segment{};
}

void free_all() {
  for (Segment& g : s_iso.seg) segment_free(&g);
  memory_ram_written_close(s_iso.reader);
  s_iso.reader = -1;
}

// Where a guest address lies: the segment and offset, or -1.
int classify(uint32_t address, uint32_t* offset) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= kScratchBase && phys < kScratchBase + kScratchBytes) {
    *offset = phys - kScratchBase;
    return SEG_SCRATCH;
  }
  if (!(phys & 0x1F800000u)) {
    *offset = phys & (s_iso.ram_size - 1);
    return SEG_RAM;
  }
  return -1;
}

// RAM is isolated at the size isolation began with; a change ends it.
bool ram_size_kept() { return g_psx_ram_size == s_iso.ram_size; }

// A RAM byte isolation itself changed in public view (a hand-over, poison,
// the final merge): the other readers of written pages must see it.
void note_public_change(int s, uint32_t off) {
  if (s == SEG_RAM) memory_note_ram_store(off);
}

// The blocks a pass over segment s visits: those of the RAM pages written
// since the last pass (all of them without a reader; the small segments
// always whole), those with public writes, and with `owned` those that may
// hold owned bytes.
void visit_map(int s, bool owned) {
  Segment& g = s_iso.seg[s];
  uint64_t* v = g.visit;
  if (s != SEG_RAM || s_iso.reader < 0) {
    for (uint32_t w = 0; w < g.map_words; ++w) v[w] = ~0ull;
  } else {
    std::memset(v, 0, size_t(g.map_words) * 8);
    uint64_t pages[PSX_RAM_WRITTEN_WORDS] = {};
    memory_ram_written_take(s_iso.reader, pages);
    uint8_t* page_bytes = (uint8_t*)v;  // little-endian: byte p holds page p's blocks
    const uint32_t page_count = g.blocks / kBlocksPerPage;
    memory_for_each_written_page(pages, page_count, [&](uint32_t p) { page_bytes[p] = 0xFF; });
  }
  for (uint32_t w = 0; w < g.map_words; ++w) v[w] |= g.public_write_blocks[w] | (owned ? g.owned_blocks[w] : 0);
}

// The passes keep one invariant that lets them skip words: outside a span
// an unowned byte holds the same value in memory, public_seen and
// private_image. A word without owned bytes that the game did not store to
// is then left alone by enter, and by leave when the span did not write it;
// public_at_enter is kept only for words with owned bytes (for the others
// it equals private_image). public_writes is zero outside the blocks its
// map marks, so a visit reads it as it finds it.
void enter_memory_segment(int s) {
  Segment& g = s_iso.seg[s];
  uint8_t* mem = segment_memory(s);
  uint64_t lost = 0;
  visit_map(s, true);
  for_blocks(g, g.visit, [&](uint32_t lo, uint32_t hi) {
    const uint32_t blk = lo >> kBlockShift;
    const bool had_owned = map_bit(g.owned_blocks, blk);
    if (!had_owned && !map_bit(g.public_write_blocks, blk) &&
        std::memcmp(mem + 8 * size_t(lo), g.public_seen + lo, 8 * size_t(hi - lo)) == 0)
      return;
    uint64_t any_owned = 0;
    for (uint32_t i = lo; i < hi; ++i) {
      const uint64_t pub = load64(mem + 8 * i), seen = g.public_seen[i];
      uint64_t own = had_owned ? g.owned[i] : 0;
      const uint64_t pw = g.public_writes[i];
      if (((pub ^ seen) | pw | own) == 0) continue;
      if (pw) g.public_writes[i] = 0;
      const uint64_t changed = byte_mask(pub ^ seen) | pw;
      lost += mask_bytes(own & changed);  // the public side wins
      own &= ~changed;
      g.owned[i] = own;
      g.public_seen[i] = pub;
      if (!own) {
        g.private_image[i] = pub;
        continue;
      }
      any_owned |= own;
      const uint64_t view = (pub & ~own) | (g.private_image[i] & own);
      store64(mem + 8 * i, view);
      g.private_image[i] = view;
      g.public_at_enter[i] = pub;
    }
    if (had_owned && !any_owned) map_clear(g.owned_blocks, blk);
  });
  std::memset(g.public_write_blocks, 0, size_t(g.map_words) * 8);
  s_iso.stats.conflicts[s] += lost;
}

void leave_memory_segment(int s) {
  Segment& g = s_iso.seg[s];
  uint8_t* mem = segment_memory(s);
  const bool poison = s_iso.flags & PSX_DRAW_ISO_POISON;
  uint64_t written_bytes = 0;
  visit_map(s, true);
  for_blocks(g, g.visit, [&](uint32_t lo, uint32_t hi) {
    const uint32_t blk = lo >> kBlockShift;
    const bool had_owned = map_bit(g.owned_blocks, blk);
    if (!had_owned && std::memcmp(mem + 8 * size_t(lo), g.private_image + lo, 8 * size_t(hi - lo)) == 0) return;
    for (uint32_t i = lo; i < hi; ++i) {
      const uint64_t cur = load64(mem + 8 * i), before = g.private_image[i];
      const uint64_t was_owned = had_owned ? g.owned[i] : 0;
      if (cur == before && !was_owned) continue;
      const uint64_t written = byte_mask(cur ^ before);
      if (written) {
        written_bytes += mask_bytes(written);
        g.last_span[i] = written;
        map_set(g.last_span_blocks, blk);
      }
      g.private_image[i] = cur;
      const uint64_t pm = g.public_mask[i];
      const uint64_t owned = (was_owned | written) & ~pm;
      g.owned[i] = owned;
      if (owned) map_set(g.owned_blocks, blk);
      const uint64_t at_enter = was_owned ? g.public_at_enter[i] : before;
      const uint64_t through = pm & (written | was_owned);
      uint64_t restored = (at_enter & ~through) | (cur & through);
      if (poison) restored = (restored & ~owned) | ((cur ^ s_iso.poison) & owned);
      store64(mem + 8 * i, restored);
      g.public_seen[i] = restored;
      if (restored != at_enter) note_public_change(s, 8 * i);
    }
  });
  s_iso.stats.written[s] += written_bytes;
}

void enter_block() {
  Segment& g = s_iso.seg[SEG_BLOCK];
  uint8_t* mem = segment_memory(SEG_BLOCK);
  for (uint32_t i = 0; i < g.len / 8; ++i) {
    g.public_at_enter[i] = load64(mem + 8 * i);
    store64(mem + 8 * i, g.private_image[i]);
  }
}

void leave_block() {
  Segment& g = s_iso.seg[SEG_BLOCK];
  uint8_t* mem = segment_memory(SEG_BLOCK);
  uint64_t written_bytes = 0;
  for (uint32_t i = 0; i < g.len / 8; ++i) {
    const uint64_t cur = load64(mem + 8 * i);
    const uint64_t written = byte_mask(cur ^ g.private_image[i]);
    written_bytes += mask_bytes(written);
    g.last_span[i] |= written;
    g.owned[i] |= written;
    if (written) map_set(g.last_span_blocks, i >> kBlockShift), map_set(g.owned_blocks, i >> kBlockShift);
    g.private_image[i] = cur;
    store64(mem + 8 * i, g.public_at_enter[i]);
  }
  s_iso.stats.written[SEG_BLOCK] += written_bytes;
}

void enter_segments() {
  enter_memory_segment(SEG_RAM);
  enter_memory_segment(SEG_SCRATCH);
  enter_block();
}

void leave_segments() {
  leave_memory_segment(SEG_RAM);
  leave_memory_segment(SEG_SCRATCH);
  leave_block();
}

void renew_poison() {
  s_iso.poison = (uint64_t)(0xA5u ^ (s_iso.stats.spans & 63u)) * kLowBytes;
}

void sync_segments() {
  for (int s : {SEG_RAM, SEG_SCRATCH}) {
    Segment& g = s_iso.seg[s];
    const uint8_t* mem = segment_memory(s);
    uint64_t lost = 0;
    visit_map(s, false);
    for_blocks(g, g.visit, [&](uint32_t lo, uint32_t hi) {
      for (uint32_t i = lo; i < hi; ++i) {
        const uint64_t pub = load64(mem + 8 * i);
        const uint64_t pw = g.public_writes[i];
        if (pub == g.public_seen[i] && !pw) continue;
        g.public_writes[i] = 0;
        const uint64_t changed = byte_mask(pub ^ g.public_seen[i]) | pw;
        lost += mask_bytes(g.owned[i] & changed);
        g.owned[i] &= ~changed;
        g.public_seen[i] = pub;
        // An unowned byte keeps its three copies equal.
        g.private_image[i] = (g.private_image[i] & g.owned[i]) | (pub & ~g.owned[i]);
      }
    });
    std::memset(g.public_write_blocks, 0, size_t(g.map_words) * 8);
    s_iso.stats.conflicts[s] += lost;
  }
}

void merge_owned() {
  for (int s : {SEG_RAM, SEG_SCRATCH}) {
    Segment& g = s_iso.seg[s];
    uint8_t* mem = segment_memory(s);
    for_blocks(g, g.owned_blocks, [&](uint32_t lo, uint32_t hi) {
      for (uint32_t i = lo; i < hi; ++i)
        if (g.owned[i]) {
          const uint64_t w = load64(mem + 8 * i), merged = (w & ~g.owned[i]) | (g.private_image[i] & g.owned[i]);
          if (merged == w) continue;
          store64(mem + 8 * i, merged);
          note_public_change(s, 8 * i);
        }
    });
  }
}

inline uint8_t mask_byte(const uint64_t* words, uint32_t off) { return ((const uint8_t*)words)[off]; }

// ---- observers ----

void observe_mmio(uint32_t address, int is_write);

// I/O accesses count only inside spans, so the I/O observer is installed
// only then: outside them the guest's polling keeps its fast reads.
void set_live(int live) {
  s_iso.live = live;
  __atomic_store_n(&g_psx_mmio_observer, live ? observe_mmio : nullptr, __ATOMIC_RELEASE);
}

void observe_ram_write(uint32_t address, int bytes) {
  if (!enabled_now() || s_iso.live || bytes <= 0) return;
  uint32_t off;
  const int s = classify(address, &off);
  if (s < 0) return;
  Segment& g = s_iso.seg[s];
  uint8_t* pw = (uint8_t*)g.public_writes;
  uint32_t end = off + (uint32_t)bytes;
  if (end > g.len) end = g.len;
  if (off >= end) return;
  for (uint32_t k = off; k < end; ++k) pw[k] = 0xFF;
  map_set(g.public_write_blocks, (off / 8) >> kBlockShift);
  map_set(g.public_write_blocks, ((end - 1) / 8) >> kBlockShift);
}

void observe_mmio(uint32_t address, int is_write) {
  if (!enabled_now() || !s_iso.live) return;
  PsxDrawIsoStats& st = s_iso.stats;
  if (is_write) {
    st.last_mmio_write = address;
    st.last_write_cycle = (uint32_t)psx_cycle_count;
    ++st.mmio_writes;
    ++st.mmio_by_class[psx_draw_iso_mmio_class(address)];
  } else {
    ++st.mmio_reads;
    st.last_mmio_read = address;
  }
}

void observe_exception_edge(int entering) {
  if (!enabled_now()) return;
  if (entering) {
    if (!s_iso.live) return;
    leave_segments();
    ++s_iso.stats.exception_exits;
    set_live(0);
    s_iso.interrupted = 1;
  } else if (s_iso.interrupted) {
    enter_segments();
    set_live(1);
    s_iso.interrupted = 0;
  }
}

void install_observers(bool on) {
  __atomic_store_n(&g_psx_exception_edge_observer, on ? observe_exception_edge : nullptr, __ATOMIC_RELEASE);
  if (!on) __atomic_store_n(&g_psx_mmio_observer, nullptr, __ATOMIC_RELEASE);
  psx_set_ram_write_observer(on ? observe_ram_write : nullptr);
}

// Isolation ends without touching memory: RAM is no longer the memory the
// views were taken of.
void abandon() {
  install_observers(false);
  __atomic_store_n(&s_iso.enabled, 0, __ATOMIC_RELEASE);
  set_live(0);
  s_iso.interrupted = s_iso.suspended = 0;
  free_all();
}

uint64_t hash_words(const uint8_t* mem, const Segment* merge, uint32_t len, const uint8_t* excluded) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t i = 0, n = len / 8; i < n; ++i) {
    uint64_t w = load64(mem + 8 * i);
    if (merge) w = (w & ~merge->owned[i]) | (merge->private_image[i] & merge->owned[i]);
    if (excluded && excluded[i]) w = 0;
    h ^= w;
    h *= 0x100000001B3ull;
    h ^= h >> 29;
  }
  return h;
}

uint64_t hash_segment(const void* owner, unsigned segment, const uint32_t* ranges, int count) {
  if (segment > 2 || (segment == SEG_BLOCK && !owner)) return 0;
  const uint8_t* mem;
  uint32_t len;
  const Segment* merge = nullptr;
  if (segment == SEG_BLOCK) {
    mem = (const uint8_t*)((const CPUState*)owner)->cop2d;
    len = kBlockBytes;
  } else {
    mem = segment == SEG_RAM ? memory_get_ram_ptr() : memory_get_scratchpad_ptr();
    len = segment == SEG_RAM ? g_psx_ram_size : kScratchBytes;
    if (len < 8) return 0xCBF29CE484222325ull;
    const Segment& g = s_iso.seg[segment];
    if (enabled_now() && !s_iso.live && !s_iso.interrupted && g.len == len) merge = &g;
  }
  len &= ~7u;
  uint8_t* excluded = nullptr;
  if (ranges && count > 0) {
    excluded = (uint8_t*)std::calloc(len / 8 + 1, 1);
    if (!excluded) return 0;
    for (int k = 0; k < count; ++k) {
      const uint32_t start = ranges[2 * k], end = ranges[2 * k + 1];
      if (end <= start) continue;  // an end below its start is an empty range
      // RAM starts fold through the mirrors at the RAM's own size.
      uint64_t lo = segment == SEG_RAM ? (start & (len - 1)) : start;
      uint64_t hi = lo + (uint64_t)(end - start);
      if (hi > len) hi = len;
      for (uint64_t w = lo / 8; w * 8 < hi; ++w) excluded[w] = 1;
    }
  }
  const uint64_t h = hash_words(mem, merge, len, excluded);
  std::free(excluded);
  return h;
}

// Runs of marked bytes in words [lo, hi) of a mask.
void report_runs(const uint64_t* mask, uint32_t lo, uint32_t hi, uint32_t base, PsxDrawIsoRangeFn fn, void* user) {
  uint32_t run = 0, start = 0;
  for (uint32_t i = lo; i < hi; ++i) {
    const uint64_t w = mask[i];
    if ((w == 0 && !run) || (w == ~0ull && run)) {
      run += w ? 8 : 0;
      continue;
    }
    for (uint32_t b = 0; b < 8; ++b) {
      const uint32_t off = 8 * i + b;
      if (mask_byte(mask, off)) {
        if (!run) start = off;
        ++run;
      } else if (run) {
        fn(user, base + start, run);
        run = 0;
      }
    }
  }
  if (run) fn(user, base + start, run);
}

void report(bool owned, PsxDrawIsoRangeFn fn, void* user) {
  if (!fn || !enabled_now()) return;
  const uint32_t bases[3] = {0, kScratchBase, 0xFFFF0000u};
  for (int s = 0; s < 3; ++s) {
    const Segment& g = s_iso.seg[s];
    // A run of marked bytes never crosses a block its map leaves clear.
    for_block_runs(g, owned ? g.owned_blocks : g.last_span_blocks, [&](uint32_t lo, uint32_t hi) {
      report_runs(owned ? g.owned : g.last_span, lo, hi, bases[s], fn, user);
    });
  }
}

}  // namespace

int psx_draw_iso_begin(void* owner, int flags) {
  if (s_iso.enabled) return 1;
  if (!owner || (g_psx_ram_size & 7u) || g_psx_ram_size == 0) return 0;
  s_iso = IsoState{};
  s_iso.owner = (CPUState*)owner;
  s_iso.flags = flags;
  s_iso.ram_size = g_psx_ram_size;
  const uint32_t lens[3] = {g_psx_ram_size, kScratchBytes, kBlockBytes};
  for (int s = 0; s < 3; ++s)
    if (!segment_alloc(&s_iso.seg[s], lens[s])) {
      free_all();
      s_iso = IsoState{};
      return 0;
    }
  for (int s = 0; s < 3; ++s) {
    Segment& g = s_iso.seg[s];
    std::memcpy(g.private_image, segment_memory(s), g.len);
    std::memcpy(g.public_seen, segment_memory(s), g.len);
  }
  // From here on the passes look only at pages written since the last one.
  s_iso.reader = memory_ram_written_open();
  s_iso.poison = 0xA5A5A5A5A5A5A5A5ull;
  __atomic_store_n(&s_iso.enabled, 1, __ATOMIC_RELEASE);
  install_observers(true);
  return 1;
}

void psx_draw_iso_end() {
  if (!s_iso.enabled) return;
  if (!ram_size_kept()) {
    abandon();
    return;
  }
  if (s_iso.live) {
    leave_segments();
    set_live(0);
  }
  if (!s_iso.interrupted) sync_segments();
  install_observers(false);
  merge_owned();
  __atomic_store_n(&s_iso.enabled, 0, __ATOMIC_RELEASE);
  set_live(0);
  s_iso.interrupted = s_iso.suspended = 0;
  free_all();
}

int psx_draw_iso_enabled() { return enabled_now(); }
int psx_draw_iso_live() { return s_iso.enabled && s_iso.live; }

int psx_draw_iso_enter(const void* owner) {
  if (!s_iso.enabled || s_iso.live || s_iso.interrupted || s_iso.suspended || owner != s_iso.owner) return 0;
  if (!ram_size_kept()) {
    abandon();
    return 0;
  }
  for (Segment& g : s_iso.seg) {
    for_blocks(g, g.last_span_blocks,
               [&](uint32_t lo, uint32_t hi) { std::memset(g.last_span + lo, 0, size_t(hi - lo) * 8); });
    std::memset(g.last_span_blocks, 0, size_t(g.map_words) * 8);
  }
  enter_segments();
  ++s_iso.stats.spans;
  set_live(1);
  return 1;
}

void psx_draw_iso_leave(const void*) {
  if (!s_iso.enabled) return;
  if (s_iso.interrupted) {
    s_iso.interrupted = 0;
    return;
  }
  s_iso.suspended = 0;
  if (!s_iso.live) return;
  renew_poison();
  leave_segments();
  set_live(0);
}

int psx_draw_iso_suspend(const void* owner) {
  if (!s_iso.enabled || !s_iso.live || s_iso.interrupted || s_iso.suspended || owner != s_iso.owner) return 0;
  leave_segments();
  set_live(0);
  s_iso.suspended = 1;
  return 1;
}

void psx_draw_iso_resume(const void* owner) {
  if (!s_iso.enabled || !s_iso.suspended || owner != s_iso.owner) return;
  if (!ram_size_kept()) {
    abandon();
    return;
  }
  enter_segments();
  s_iso.suspended = 0;
  set_live(1);
}

int psx_draw_iso_sync() {
  if (!s_iso.enabled) return 0;
  if (s_iso.live || s_iso.interrupted) return 1;
  if (!ram_size_kept()) return 1;
  sync_segments();
  return 0;
}

void psx_draw_iso_handoff(uint32_t address, int count) {
  if (!s_iso.enabled || s_iso.live || s_iso.interrupted || count <= 0 || !ram_size_kept()) return;
  for (uint32_t k = 0; k < (uint32_t)count; ++k) {
    uint32_t off;
    const int s = classify(address + k, &off);
    if (s < 0) continue;
    Segment& g = s_iso.seg[s];
    uint8_t* owned = (uint8_t*)g.owned;
    if (off >= g.len || !owned[off]) continue;
    const uint8_t v = ((uint8_t*)g.private_image)[off];
    if (segment_memory(s)[off] != v) note_public_change(s, off);
    segment_memory(s)[off] = v;
    ((uint8_t*)g.public_seen)[off] = v;
    owned[off] = 0;
    ++s_iso.stats.handoffs;
  }
}

void psx_draw_iso_set_public(uint32_t address, int count, int public_flag) {
  if (!s_iso.enabled || count <= 0) return;
  for (uint32_t k = 0; k < (uint32_t)count; ++k) {
    uint32_t off;
    const int s = classify(address + k, &off);
    if (s < 0 || off >= s_iso.seg[s].len) continue;
    ((uint8_t*)s_iso.seg[s].public_mask)[off] = public_flag ? 0xFF : 0;
  }
}

uint32_t psx_draw_iso_read_word(uint32_t address) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t a = address + k, phys = a & 0x1FFFFFFFu;
    uint8_t byte = 0;
    if (phys >= kScratchBase && phys < kScratchBase + kScratchBytes) {
      const uint32_t off = phys - kScratchBase;
      byte = memory_get_scratchpad_ptr()[off];
      if (s_iso.enabled && !s_iso.live && mask_byte(s_iso.seg[SEG_SCRATCH].owned, off))
        byte = ((uint8_t*)s_iso.seg[SEG_SCRATCH].private_image)[off];
    } else if (!(phys & 0x1F800000u)) {
      const uint32_t off = phys & g_psx_ram_mask;
      byte = memory_get_ram_ptr()[off];
      const Segment& g = s_iso.seg[SEG_RAM];
      if (s_iso.enabled && !s_iso.live && off < g.len && mask_byte(g.owned, off))
        byte = ((uint8_t*)g.private_image)[off];
    }
    v |= (uint32_t)byte << (8 * k);
  }
  return v;
}

uint64_t psx_draw_iso_hash(const void* owner, unsigned segment) { return hash_segment(owner, segment, nullptr, 0); }

uint64_t psx_draw_iso_hash_excluding(const void* owner, unsigned segment, const uint32_t* ranges, int count) {
  return hash_segment(owner, segment, ranges, count);
}

void psx_draw_iso_owned_ranges(PsxDrawIsoRangeFn fn, void* user) { report(true, fn, user); }
void psx_draw_iso_last_span_ranges(PsxDrawIsoRangeFn fn, void* user) { report(false, fn, user); }

void psx_draw_iso_get_stats(PsxDrawIsoStats* out) {
  if (!out) return;
  *out = s_iso.stats;
  for (int s = 0; s < 3; ++s) {
    uint32_t n = 0;
    const Segment& g = s_iso.seg[s];
    if (s_iso.enabled)
      for_blocks(g, g.owned_blocks, [&](uint32_t lo, uint32_t hi) {
        for (uint32_t i = lo; i < hi; ++i) n += mask_bytes(g.owned[i]);
      });
    out->owned_now[s] = n;
  }
}

int psx_draw_iso_mmio_class(uint32_t address) {
  const uint32_t a = address & 0x1FFFFFFFu;
  if (a >= 0x1F801810u && a <= 0x1F801817u) return 1;
  if (a >= 0x1F801080u && a <= 0x1F8010FFu) return 2;
  if (a >= 0x1F801070u && a <= 0x1F801077u) return 3;
  if (a >= 0x1F801100u && a <= 0x1F80112Fu) return 4;
  if (a >= 0x1F801800u && a <= 0x1F801803u) return 5;
  if (a >= 0x1F801C00u && a <= 0x1F801FFFu) return 6;
  if (a >= 0x1F801040u && a <= 0x1F80105Fu) return 7;
  return 0;
}
