// Segment-miss ring (4,096) and count table (1,024), unknown-dispatch ring
// (65,536) and count table, the dispatch ring that nothing feeds (its total
// is always 0) and the BIOS-call ring (65,536) with its (table, index) count
// table. Count tables are open-addressed with a bounded linear probe; a full
// table drops the count but the ring entry stays.
#include "diag/psx_segment_miss.h"

#include <atomic>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_ring.h"
#include "platform/plat_memory.h"

// Records segment misses, unknown dispatches and BIOS calls, each in the same two steps: claim a
// sequence number and fill that ring slot, then count the event's key in a hash table. The ring
// shows the latest events in order, while the table keeps totals for keys whose ring entries are
// long overwritten. Table slots are never freed one by one, so a probe may stop at the first free
// slot. The sequence counters are atomic but the tables are plain memory, so recording into a
// table must come from one thread at a time. The summaries rank a table through ranked, which
// leaves it unchanged.
struct SegUnique {
  uint32_t pc, home, kind;
  uint64_t count;
};
struct PhysCount {
  uint32_t phys;
  uint64_t count;
};
// A slot is free while count is 0; the key cannot mark it, since 0 is a possible function number.
struct BiosUnique {
  uint32_t table, index;
  uint64_t count;
};

static SegmentMissEntry s_ring[SEGMISS_RING_SIZE];
static std::atomic<uint64_t> s_seq{0};
static SegUnique s_unique[SEGMISS_UNIQUE_SIZE];
static uint32_t s_unique_count = 0;

static UnknownDispatchEntry (&s_unknown_ring)[UNKNOWN_RING_SIZE] =
    plat_mem_table<UnknownDispatchEntry[UNKNOWN_RING_SIZE]>("the unknown dispatch ring");
static std::atomic<uint64_t> s_unknown_seq{0};
static PhysCount s_unknown_unique[UNKNOWN_UNIQUE_SIZE];
static uint32_t s_unknown_unique_count = 0;

static uint32_t s_dispatch_ring[DISPATCH_RING_SIZE];

static BiosCallEntry (&s_bioscall_ring)[BIOSCALL_RING_SIZE] =
    plat_mem_table<BiosCallEntry[BIOSCALL_RING_SIZE]>("the BIOS call ring");
static std::atomic<uint64_t> s_bioscall_seq{0};
static BiosUnique s_bioscall_unique[BIOSCALL_UNIQUE_SIZE];
static uint32_t s_bioscall_unique_count = 0;

static const uint32_t kSegments[3] = {0x00000000u, 0x80000000u, 0xA0000000u};
enum : uint32_t { PHYS_MASK = 0x1FFFFFFFu };

uint32_t psx_segment_miss_home(uint32_t pc, PsxEntryTest is_entry) {
  if (!is_entry) return 0;
  // Tries the three segments in the order of kSegments, skipping pc itself. For pc 0x80010000 the
  // candidates are 0x00010000 and then 0xA0010000.
  for (uint32_t seg : kSegments) {
    uint32_t cand = (pc & PHYS_MASK) | seg;
    if (cand != pc && is_entry(cand)) return cand;
  }
  return 0;
}

uint32_t psx_segment_miss_note(uint32_t pc, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame) {
  // A pc that is itself an entry is no miss. One with no accepted form in another segment also
  // returns 0, and neither is recorded.
  if (!is_entry || is_entry(pc)) return 0;
  uint32_t home = psx_segment_miss_home(pc, is_entry);
  if (home) psx_segment_miss_record_kind(pc, home, ra, sp, frame, SEGMISS_GAME);
  return home;
}

void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, int kind) {
  uint64_t n = diag_ring_claim(s_seq);
  SegmentMissEntry& e = s_ring[n % SEGMISS_RING_SIZE];
  // The fields are set between the open and the publish, which is given n; a field added to the
  // entry must be written inside this pair.
  diag_slot_open(e);
  e.pc = pc;
  e.home = home;
  e.ra = ra;
  e.sp = sp;
  e.frame = frame;
  e.kind = uint32_t(kind);
  diag_slot_publish(e, n);
  // pc 0 marks a free table slot, so counting it would raise the count of an empty slot without
  // taking it. The ring entry above is kept.
  if (pc == 0) return;
  // Instruction addresses are multiples of 4, so the shift drops two bits that would leave most
  // starting slots unused. 0x80010000 and 0x80011000 both start at slot 0; the later one moves on
  // to the next free slot.
  for (uint32_t i = 0, slot = (pc >> 2) % SEGMISS_UNIQUE_SIZE; i < SEGMISS_UNIQUE_SIZE;
       ++i, slot = (slot + 1) % SEGMISS_UNIQUE_SIZE) {
    SegUnique& u = s_unique[slot];
    if (u.pc == pc) {
      ++u.count;
      return;
    }
    if (u.pc == 0) {
      // The key is pc alone: home and kind stay as the first record gave them, even if a later one
      // differs.
      u = {pc, home, uint32_t(kind), 1};
      ++s_unique_count;
      return;
    }
  }
}

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
  psx_segment_miss_record_kind(pc, home, ra, sp, frame, SEGMISS_GAME);
}

uint64_t psx_segment_miss_total() { return s_seq.load(std::memory_order_acquire); }
uint32_t psx_segment_miss_unique() { return s_unique_count; }
void psx_segment_miss_get(SegmentMissEntry* out, uint32_t seq) { *out = s_ring[seq % SEGMISS_RING_SIZE]; }
const char* psx_segment_miss_kind_name(int kind) { return kind == int(SEGMISS_BIOS) ? "bios" : "game"; }

// Rows ordered by count descending, then key ascending: each round takes the
// occupied slot that comes next after the previous row in that order.
template <class Slot, class Key>
static uint32_t ranked(const Slot* slots, uint32_t n, uint32_t max, Key key, const Slot** rows) {
  uint32_t got = 0;
  // The last row's count and key serve as the cursor, so no slot is marked or moved. This needs
  // keys that are unique in the table; of two slots with equal count and key, only one would be
  // listed.
  uint64_t prev_count = ~0ull;
  uint32_t prev_key = 0;
  bool first = true;
  while (got < max) {
    const Slot* best = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
      const Slot& s = slots[i];
      if (!key(s) || !s.count) continue;
      // Slots with (key, count) of (8, 5), (4, 5) and (12, 9) come out as key 12, then 4, then 8:
      // once key 4 is taken, key 8 still qualifies through the equal count and larger key.
      bool after = first || s.count < prev_count || (s.count == prev_count && key(s) > prev_key);
      if (!after) continue;
      if (!best || s.count > best->count || (s.count == best->count && key(s) < key(*best))) best = &s;
    }
    if (!best) break;
    rows[got++] = best;
    prev_count = best->count;
    prev_key = key(*best);
    first = false;
  }
  return got;
}

uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max) {
  static const SegUnique* rows[SEGMISS_UNIQUE_SIZE];
  // ranked writes up to max pointers, so the clamp keeps it inside rows. The array is static and
  // shared by all calls, so two summaries must not run at once.
  if (max > SEGMISS_UNIQUE_SIZE) max = SEGMISS_UNIQUE_SIZE;
  uint32_t got = ranked(s_unique, SEGMISS_UNIQUE_SIZE, max, [](const SegUnique& s) { return s.pc; }, rows);
  for (uint32_t i = 0; i < got; ++i) {
    if (pcs) pcs[i] = rows[i]->pc;
    if (homes) homes[i] = rows[i]->home;
    if (counts) counts[i] = rows[i]->count;
    if (kinds) kinds[i] = rows[i]->kind;
  }
  return got;
}

// Resets the segment-miss recorder only; the unknown-dispatch and BIOS-call data stay.
void psx_segment_miss_reset() {
  s_seq.store(0);
  diag_ring_release(s_ring);
  diag_ring_release(s_unique);
  s_unique_count = 0;
}

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  uint64_t n = diag_ring_claim(s_unknown_seq);
  UnknownDispatchEntry& e = s_unknown_ring[n % UNKNOWN_RING_SIZE];
  diag_slot_open(e);
  e.addr = addr;
  e.phys = phys;
  e.ra = ra;
  e.a0 = a0;
  e.a1 = a1;
  e.frame = uint32_t(s_frame_count);
  diag_slot_publish(e, n);
  for (uint32_t i = 0, slot = (phys >> 2) % UNKNOWN_UNIQUE_SIZE; i < UNKNOWN_UNIQUE_SIZE;
       ++i, slot = (slot + 1) % UNKNOWN_UNIQUE_SIZE) {
    PhysCount& u = s_unknown_unique[slot];
    // The count is tested along with the key because a free slot holds phys 0 and would otherwise
    // match a dispatch to address 0.
    if (u.count && u.phys == phys) {
      ++u.count;
      return;
    }
    if (!u.count) {
      u = {phys, 1};
      ++s_unknown_unique_count;
      return;
    }
  }
}

// seq may be the low 32 bits of the 64-bit total: the ring size divides 2^32, so the slot is the
// same. Nothing checks that the slot was ever written.
void crash_trace_unknown_get(UnknownDispatchEntry* out, uint32_t seq) { *out = s_unknown_ring[seq % UNKNOWN_RING_SIZE]; }
uint64_t crash_trace_unknown_seq_get() { return s_unknown_seq.load(std::memory_order_acquire); }
uint32_t crash_trace_unknown_unique_count() { return s_unknown_unique_count; }

uint32_t crash_trace_unknown_summary(uint32_t* phys, uint64_t* counts, uint32_t max) {
  static const PhysCount* rows[UNKNOWN_UNIQUE_SIZE];
  if (max > UNKNOWN_UNIQUE_SIZE) max = UNKNOWN_UNIQUE_SIZE;
  // Physical address 0 is a real key here (a jump through a null pointer), so
  // occupancy is the count, and the ranking key is offset by one.
  uint32_t got = ranked(s_unknown_unique, UNKNOWN_UNIQUE_SIZE, max,
                        [](const PhysCount& s) { return s.phys + 1; }, rows);
  for (uint32_t i = 0; i < got; ++i) {
    if (phys) phys[i] = rows[i]->phys;
    if (counts) counts[i] = rows[i]->count;
  }
  return got;
}

uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint16_t index) { return s_dispatch_ring[index % DISPATCH_RING_SIZE]; }

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
  uint64_t n = diag_ring_claim(s_bioscall_seq);
  BiosCallEntry& e = s_bioscall_ring[n % BIOSCALL_RING_SIZE];
  diag_slot_open(e);
  e.table = table;
  e.index = index;
  e.func = func;
  e.a0 = a0;
  e.a1 = a1;
  e.a2 = a2;
  e.a3 = a3;
  e.ra = ra;
  e.current_func = g_debug_current_func_addr;
  e.frame = uint32_t(s_frame_count);
  e.in_exc = g_diag_machine.in_exception() ? 1 : 0;
  diag_slot_publish(e, n);
  // The multiplier is odd, so within one table the indexes 0 to 2,047 all start at different
  // slots. Index 0 of tables 0xA0, 0xB0 and 0xC0 starts at slots 40, 44 and 48. psx_bioscall_count
  // must compute the same hash, or it would look in the wrong place.
  uint32_t h = (index * 0x9E3779B1u) ^ (table >> 2);
  for (uint32_t i = 0, slot = h % BIOSCALL_UNIQUE_SIZE; i < BIOSCALL_UNIQUE_SIZE;
       ++i, slot = (slot + 1) % BIOSCALL_UNIQUE_SIZE) {
    BiosUnique& u = s_bioscall_unique[slot];
    if (u.count == 0) {
      u = {table, index, 1};
      ++s_bioscall_unique_count;
      return;
    }
    if (u.table == table && u.index == index) {
      ++u.count;
      return;
    }
  }
}

uint64_t psx_bioscall_seq_get() { return s_bioscall_seq.load(std::memory_order_acquire); }
void psx_bioscall_get(BiosCallEntry* out, uint32_t seq) { *out = s_bioscall_ring[seq % BIOSCALL_RING_SIZE]; }
uint32_t psx_bioscall_unique_count() { return s_bioscall_unique_count; }

uint64_t psx_bioscall_count(uint32_t table, uint32_t index) {
  uint32_t h = (index * 0x9E3779B1u) ^ (table >> 2);
  for (uint32_t i = 0, slot = h % BIOSCALL_UNIQUE_SIZE; i < BIOSCALL_UNIQUE_SIZE;
       ++i, slot = (slot + 1) % BIOSCALL_UNIQUE_SIZE) {
    const BiosUnique& u = s_bioscall_unique[slot];
    // Recording would have put the key in this free slot, so it was never counted. A key dropped
    // because the table was full also gives 0, after a probe of every slot.
    if (u.count == 0) return 0;
    if (u.table == table && u.index == index) return u.count;
  }
  return 0;
}

int psx_bioscall_unique_get(uint32_t slot, uint32_t* table, uint32_t* index, uint64_t* count) {
  // The range test must come before the slot is read. Slots are in hash order with gaps, so a
  // caller listing the table goes through all of them and skips the zeros.
  if (slot >= BIOSCALL_UNIQUE_SIZE || !s_bioscall_unique[slot].count) return 0;
  const BiosUnique& u = s_bioscall_unique[slot];
  if (table) *table = u.table;
  if (index) *index = u.index;
  if (count) *count = u.count;
  return 1;
}
