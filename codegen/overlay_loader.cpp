// The overlay loader's tables and its dispatch decision (see overlay_loader.h).
//
// Tables, all fixed arrays at file scope: candidates (appended, never
// removed), an entry index by physical entry (multiplicative hash, linear
// probing; each slot's chain ordered by tier, highest first), the exact-entry
// bitmap, a per-page range index for interior entries with a PC cache in
// front of it, the miss cache that answers repeated misses with four
// compares, the native call ring, the hot table, the active stack of native
// calls in progress and the native-block list.
//
// Validation: the sum of the page write generations of a candidate's ranges
// (advanced by the memory write paths for watched pages) decides whether its
// bytes can have changed since the last check; only then is the CRC taken
// again, together with the delay-slot rule.
//
// Main thread only; no locks. Modules are registered between dispatches.
#include "codegen/overlay_loader.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codegen/overlay_backend.h"
#include "codegen/overlay_cache.h"
#include "codegen/overlay_diag.h"
#include "codegen/overlay_irq.h"
#include "codegen/overlay_shadow.h"
#include "diag/diag_host.h"
#include "diag/diag_marks.h"
#include "diag/diag_out.h"
#include "diag/host_span_ring.h"
#include "diag/psx_diag.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/devices/psx_hash.h"

namespace {

// Decides for a guest address whether registered native code may run there; an answer of 0 leaves
// it to the interpreter. Registration fills the candidate array, the entry index and the page
// index. A dispatch then tries the miss cache, the exact chain, the interior ranges (CPS mode
// only) and one lazy load, and what it finds must pass validate and the gates of run_candidate
// before native_call runs it. Writes and loads outdate cached answers by advancing generation
// counters. Start-up has two halves, init_begin and init_finish, whose result active_now takes up
// on the main thread. Candidate indexes hold until overlay_loader_reset.
constexpr uint32_t PHYS = 0x1FFFFFFFu;
// The top three address bits. 0x80012340 and 0xA0012340 share the physical address 0x00012340 but
// differ in segment, so they share an index chain while their candidates stay apart.
constexpr uint32_t SEG_KUSEG = 0x00000000u, SEG_KSEG0 = 0x80000000u, SEG_KSEG1 = 0xA0000000u;
// Each is a power of two because the lookups mask a hash with the size minus one.
constexpr uint32_t IDX_SLOTS = 65536, RPC_SLOTS = 16384, MISS_SLOTS = 16384, HOT_SLOTS = 256;
constexpr uint32_t PAGES = OVERLAY_WINDOW >> 12;  // 2,048 pages of 4 KiB
constexpr uint32_t GOLDEN = 0x9E3779B1u;

inline int seg_ok(uint32_t seg) { return seg == SEG_KUSEG || seg == SEG_KSEG0 || seg == SEG_KSEG1; }

struct IdxSlot {
  uint32_t key;  // physical entry, 0 = empty
  int32_t head;
};
// Links are array indexes, not pointers, and are appended at a page's tail, so a page lists its
// candidates in order of registration.
struct RangeLink {
  int32_t cand, next;
};
// cand is -1 when the search found nothing, so a failed search is remembered too. An entry counts
// only while gen equals the current candidate generation.
struct RangePcEntry {
  uint32_t key, gen;
  int32_t cand;
};
// The PC is stored with its segment bits, so a miss through one segment says nothing about
// another.
struct MissEntry {
  uint32_t pc, code_gen, watched_gen, loader_gen;
};
struct HotEntry {
  uint32_t entry;
  uint64_t count;
};

OverlayCandidate s_cand[OVERLAY_CAND_CAP];
int32_t s_cand_n = 0;
IdxSlot s_idx[IDX_SLOTS];

// First and last link of each 4 KiB page, -1 when the page has none.
int32_t s_range_page_head[PAGES], s_range_page_tail[PAGES];
RangeLink s_range_links[OVERLAY_RANGE_LINK_CAP];
int32_t s_range_link_n = 0;
// Set when the links run out. The page lists are then incomplete, and interior lookups scan all
// candidates until the next reset.
int s_range_index_overflow = 0;
uint32_t s_range_candidate_generation = 1;
RangePcEntry s_range_pc_cache[RPC_SLOTS];

MissEntry s_lazy_miss_cache[MISS_SLOTS];
uint32_t s_lazy_watched_code_gen = 1, s_lazy_loader_gen = 1;

OverlayRingEntry s_nring[OVERLAY_CALL_RING];
uint64_t s_nring_pos = 0, s_nring_seq = 0;
HotEntry s_native_hot[HOT_SLOTS];
int s_native_hot_enabled = 0;

// Candidate indexes of the native calls in progress, innermost last. Self-modification checks walk
// all of it; the idle-point test reads the top.
int32_t s_active_stack[OVERLAY_ACTIVE_CAP];
int32_t s_active_depth = 0;
uint32_t s_native_inprogress = 0;

uint32_t s_native_block[OVERLAY_NATIVE_BLOCK_CAP];
int s_native_block_n = 0;

// One flush callback for each module number. Modules numbered past the cap run without one.
void (*s_dll_flush[OVERLAY_MODULE_CAP])() = {};
int32_t s_ndlls = 0;

// Regions a lazy load looked at (for status; the module cache fills it).
uint32_t s_checked[OVERLAY_CHECKED_CAP];
int32_t s_checked_n = 0;
int32_t s_last_file_found = 0;

// 0 inactive, 2 activated by initialisation and not yet taken up by the
// main thread, 1 active.
std::atomic<int> s_active{0};
int s_inited = 0, s_native_exec = 1, s_load_freeze = 0;
std::atomic<int> s_initialising{0};
char s_cache_dir[512], s_game_id[64];
uint32_t s_config_hash = 0;
char s_last_msg[OVERLAY_MSG_BYTES];
// The canonical cache root: 0 not worked out, 1 in s_cache_root_canon, -1 failed.
std::atomic<int> s_cache_root_canon_ok{0};
char s_cache_root_canon[1024];
std::mutex s_cache_root_canon_lock;

uint64_t s_disp_interp, s_disp_native, s_gen_fastpath, s_rehashes, s_rehash_miss, s_revalidations, s_invalidations,
    s_stale_blocked, s_would_run_native, s_native_calls_total, s_segment_native, s_segment_alias_interp,
    s_diffgate_interp, s_selfmod, s_bad_entry_count, s_native_block_hits;
// Number of candidates in the valid state, kept as a running count: code that changes a
// candidate's state must adjust it as well.
int32_t s_valid_count = 0;
uint32_t s_last_write_pc, s_last_write_addr, s_last_write_size, s_last_crc, s_bad_entry_owner, s_bad_entry_pc;

int s_unit_defer = -1;
// What the last run_candidate decided, for the CPS probe: 2 ran natively,
// 3 device-touched, 4 refused by the switch or the block list, 5 held back
// by the shadow-diff gate, 0 a bad entry sent it back.
int s_gate_outcome = 0;

// ---- small helpers ------------------------------------------------------------------

// The main thread's view of the switch: it takes up an activation made on
// the set-up thread here, where nothing else runs, by watching the pages of
// everything indexed meanwhile, having every candidate hashed again (RAM may
// have changed unwatched) and retiring blocks built without the entries.
int active_now() {
  // The acquire pairs with the release in overlay_loader_init_finish, so seeing 2 also makes
  // visible the tables filled by the set-up thread.
  const int a = s_active.load(std::memory_order_acquire);
  if (__builtin_expect(a != 2, 1)) return a;
  // Set to 1 before the work below, so a call that comes back here during it does not start the
  // take-up again.
  s_active.store(1, std::memory_order_relaxed);
  overlay_loader_rewatch_after_reset();
  overlay_loader_exact_bits_mark_candidates();
  g_psx_native_gen++;
  return 1;
}

inline uint32_t idx_hash(uint32_t phys) { return (phys * GOLDEN) & (IDX_SLOTS - 1u); }

// The slot holding phys, or -1.
int idx_find(uint32_t phys) {
  // Zero marks an empty slot, so it can never be looked up as a key; registration refuses entry 0
  // for the same reason.
  if (!phys) return -1;
  for (uint32_t i = idx_hash(phys), n = 0; n < IDX_SLOTS; i = (i + 1u) & (IDX_SLOTS - 1u), n++) {
    if (s_idx[i].key == phys) return (int)i;
    // An empty slot ends the probe. That holds because single keys are never removed; just a full
    // reset empties slots.
    if (s_idx[i].key == 0) return -1;
  }
  return -1;
}

// The slot of phys, taken when it was empty. The table has twice as many
// slots as there can be candidates, so an empty one is always found.
int idx_slot_for(uint32_t phys) {
  for (uint32_t i = idx_hash(phys), n = 0; n < IDX_SLOTS; i = (i + 1u) & (IDX_SLOTS - 1u), n++) {
    if (s_idx[i].key == phys) return (int)i;
    if (s_idx[i].key == 0) {
      s_idx[i] = {phys, -1};
      return (int)i;
    }
  }
  return -1;
}

inline int idx_head(uint32_t phys) {
  int s = idx_find(phys);
  return s < 0 ? -1 : s_idx[s].head;
}

// The interpreter reads the bitmap without asking whether the loader is
// active, also while the set-up thread fills it: single-word updates.
inline void exact_bit_set(uint32_t phys) {
  // One bit for each aligned word, 32 words to a bitmap entry. For 0x00010084 the entry is 0x201
  // and the bit is 1.
  if (phys < OVERLAY_WINDOW && !(phys & 3u))
    __atomic_fetch_or(&g_overlay_exact_entry_bitmap[phys >> 7], 1u << ((phys >> 2) & 31u), __ATOMIC_RELAXED);
}

inline int overlay_eligible(uint32_t phys) {
  // Addresses outside these cases, clean RAM between 64 KiB and the region floor, are neither put
  // in the miss cache nor given a lazy load.
  return phys < 0x10000u || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys);
}

// A range the checks can read: below 8 MiB, not empty, inside RAM.
inline int range_readable(uint32_t start, uint32_t len) {
  // The sum is taken in 64 bits: in 32 bits, start 0x1000 with length 0xFFFFF800 would wrap to
  // 0x800 and look as if it fitted.
  return start < OVERLAY_WINDOW && len != 0 && g_psx_ram && (uint64_t)start + len <= g_psx_ram_size;
}

inline void bump_generation(uint32_t* gen) {
  // On wrap-around the miss cache is emptied, or entries from long ago could match the reused
  // small numbers. Counting restarts at 1 because zeroed slots hold generation 0.
  if (*gen == 0xFFFFFFFFu) {
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    *gen = 1;
  } else {
    ++*gen;
  }
}

inline void set_flush(void (*f)()) {
  // The callback and its bit in the unusual-state word must change together, which is why the
  // callback is set through this helper.
  g_overlay_flush_pending_cycles = f;
  psx_unusual_set(PSX_UNUSUAL_OVERLAY_FLUSH, f != nullptr);
}

int block_listed(uint32_t phys) {
  for (int i = 0; i < s_native_block_n; i++)
    if (s_native_block[i] == phys) return 1;
  return 0;
}

// ---- the delay-slot rule ------------------------------------------------------------

inline uint32_t ram_word(uint32_t phys) {
  uint32_t w;
  std::memcpy(&w, g_psx_ram + phys, 4);
  return w;
}

// Instructions native code never runs: REGIMM forms other than the four
// branches, coprocessor branches and the branch-likely opcodes.
inline int refused_insn(uint32_t w) {
  // In MIPS terms, rt values 0, 1, 16 and 17 are BLTZ, BGEZ, BLTZAL and BGEZAL. The word
  // 0x45000003 has opcode 17 and rs 8, a coprocessor 1 branch, and is refused.
  const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
  if (op == 1 && rt != 0 && rt != 1 && rt != 16 && rt != 17) return 1;
  if (op >= 16 && op <= 19 && rs == 8) return 1;
  return op >= 20 && op <= 23;
}

inline int branch_insn(uint32_t w) {
  const uint32_t op = w >> 26, fn = w & 63u;
  // Function codes 8 and 9 are JR and JALR; opcodes 1 to 7 are REGIMM, J, JAL, BEQ, BNE, BLEZ and
  // BGTZ. Each of these executes the following word as its delay slot.
  return (op == 0 && (fn == 8 || fn == 9)) || (op >= 1 && op <= 7);
}

// ---- validation ---------------------------------------------------------------------

// CRC-32 of the ranges' live bytes in order; 0 (and false) when one cannot be read.
int hash_ranges(const uint32_t* start, const uint32_t* len, int n, uint32_t* out) {
  // One CRC runs across all ranges, so their order is part of the value: the same ranges listed
  // the other way round generally give another result.
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < n; i++) {
    if (!range_readable(start[i], len[i])) {
      *out = 0;
      return 0;
    }
    crc = crc32_update(crc, g_psx_ram + start[i], len[i]);
  }
  *out = ~crc;
  return 1;
}

uint32_t pagegen_sum(const OverlayCandidate& k) {
  uint32_t sum = 0;
  // Unreadable ranges add nothing. The sum may wrap, which does no harm because it is compared for
  // equality and not for size.
  for (int i = 0; i < k.nranges; i++)
    if (range_readable(k.start[i], k.len[i])) sum += overlay_watch_pagegen_sum(k.start[i], k.len[i]);
  return sum;
}

// One candidate against live RAM. count_reval: a return to state 0 counts
// as a revalidation (interior lookups do not count it).
int validate(int c, int count_reval) {
  OverlayCandidate& k = s_cand[c];
  // Disabled is final: no change of RAM brings the candidate back before a reset.
  if (k.state == OVERLAY_DISABLED) return 0;
  // No watched page moved since the last check: nothing to sum or hash.
  if (k.watch_gen == g_overlay_watch_gen) {
    if (k.state == OVERLAY_VALID) {
      s_gen_fastpath++;
      return 1;
    }
    return 0;
  }
  // Some watched page moved, perhaps not one of ours. If this candidate's pages summed to 12 when
  // last hashed and still do, the stored state stands; a write that makes it 13 leads to a new
  // hash.
  const uint32_t sum = pagegen_sum(k);
  // Noted even when the sum is unchanged, so the next check can stop at the global comparison
  // above.
  k.watch_gen = g_overlay_watch_gen;
  if (sum == k.val_gen) {
    if (k.state == OVERLAY_VALID) {
      s_gen_fastpath++;
      return 1;
    }
    return 0;  // still stale: nothing it was hashed from has moved
  }
  uint32_t crc = 0;
  const int readable = hash_ranges(k.start, k.len, k.nranges, &crc);
  s_rehashes++;
  s_last_crc = crc;
  // Stored before the verdict is known, so code that fails is not hashed again on each call while
  // its pages stay as they are.
  k.val_gen = sum;
  // A matching CRC is not enough: branches whose delay slots lie outside the hashed bytes would
  // depend on memory that nobody compares.
  if (readable && crc == k.crc && ranges_delay_slots_hashed(k.start, k.len, k.nranges)) {
    if (k.state != OVERLAY_VALID) {
      k.state = OVERLAY_VALID;
      if (count_reval) s_revalidations++;
      s_valid_count++;
    }
    return 1;
  }
  s_rehash_miss++;
  s_stale_blocked++;
  if (k.state == OVERLAY_VALID) {
    // Counted just on the change from valid to stale, whereas s_stale_blocked counts each hash
    // that failed.
    s_invalidations++;
    s_valid_count--;
  }
  k.state = OVERLAY_STALE;
  return 0;
}

// ---- interior lookup ----------------------------------------------------------------

int covers(const OverlayCandidate& k, uint32_t phys) {
  // Testing the offset against the length avoids computing start plus length, which could wrap.
  for (int i = 0; i < k.nranges; i++)
    if (phys >= k.start[i] && phys - k.start[i] < k.len[i]) return 1;
  return 0;
}

// Everything but validation: segment, state, a range holding phys, and an
// entry at the lowest start among its ranges (the function begins its code).
int may_qualify(int c, uint32_t seg, uint32_t phys) {
  const OverlayCandidate& k = s_cand[c];
  if (k.seg != seg || k.state == OVERLAY_DISABLED || !covers(k, phys)) return 0;
  // With ranges at 0x12000 and 0x11000, a function entered at 0x12000 fails this test because its
  // lowest start is 0x11000. It can still be reached by an exact entry.
  uint32_t lowest = k.start[0];
  for (int i = 1; i < k.nranges; i++)
    if (k.start[i] < lowest) lowest = k.start[i];
  return k.addr == lowest;
}

inline int better(int c, int best) {
  // Higher tier first; among equal tiers the later registration wins, the same preference the
  // exact-entry chain has.
  return best < 0 || s_cand[c].tier > s_cand[best].tier || (s_cand[c].tier == s_cand[best].tier && c > best);
}

// ---- the native call ------------------------------------------------------------------

void hot_count(uint32_t entry) {
  // One slot per hash value: a colliding entry replaces the old one and restarts at 1, so counts
  // are approximate.
  HotEntry& h = s_native_hot[((entry >> 2) * GOLDEN) & (HOT_SLOTS - 1u)];
  if (h.entry != entry) h = {entry, 0};
  h.count++;
}

// Runs one candidate and puts back whatever was switched for it: ring entry, in-progress word,
// active stack, flush callback and execution phase. Returns 1 when the function ran, and 0 when it
// reported a bad entry and the interpreter must take over at the PC held before the call.
int native_call(CPUState* cpu, int c, uint32_t pc, int interior) {
  OverlayCandidate& k = s_cand[c];
  const uint64_t slot = s_nring_pos++ & (OVERLAY_CALL_RING - 1u);
  const uint64_t seq = ++s_nring_seq;
  // The last field stays 0 until the call returns, so calls still under way can be told apart in
  // the ring.
  s_nring[slot] = {pc, k.crc, (uint32_t)s_frame_count, seq, 0};
  s_native_calls_total++;
  const uint32_t prev_inprogress = s_native_inprogress;
  s_native_inprogress = k.addr;
  if (s_native_hot_enabled) hot_count(k.addr);
  // A call nested deeper than the stack holds runs unrecorded, and so must
  // not pop on its way out: the outer call keeps its self-modification check.
  const int pushed = s_active_depth < (int32_t)OVERLAY_ACTIVE_CAP;
  if (pushed) s_active_stack[s_active_depth++] = c;
  s_disp_native++;
  const uint32_t pc_before = cpu->pc;
  // A native function resumes at the label the PC field names; an exact
  // entry starts at its entry whatever the field held.
  cpu->pc = interior ? pc : 0;

  const int saved_phase = g_exec_phase;
  void (*const saved_flush)() = g_overlay_flush_pending_cycles;
  // The caller's pending cycles are charged before the callee's callback replaces its own, which
  // keeps the guest clock in order. The callee's are charged after it returns, before the caller's
  // callback comes back.
  if (saved_flush) saved_flush();
  set_flush(k.dll >= 0 && k.dll < (int32_t)OVERLAY_MODULE_CAP ? s_dll_flush[k.dll] : nullptr);
  g_exec_phase = 2;
  k.fn(cpu);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  set_flush(saved_flush);
  g_exec_phase = saved_phase;
  // Runs with the caller's phase and flush callback restored but this candidate still on the
  // active stack, so a write to its code during the interrupt check is still noticed.
  overlay_post_dispatch_irq_pump(cpu);
  if (pushed) s_active_depth--;
  s_native_inprogress = prev_inprogress;
  // Nested calls may have gone round the ring and reused this slot; the sequence number shows
  // whether the entry is still ours.
  if (s_nring[slot].seq == seq) s_nring[slot].returned = 1;

  // The flag is raised by psx_native_bad_entry while the function runs. The dispatch is moved from
  // the native count to the interpreter's, while s_native_calls_total keeps it.
  if (g_native_bad_entry) {
    g_native_bad_entry = 0;
    s_disp_native--;
    s_disp_interp++;
    cpu->pc = pc_before;
    return 0;
  }
  return 1;
}

// Step 8 of a dispatch: the gates in front of the native call.
int run_candidate(CPUState* cpu, int c, uint32_t pc, int interior) {
  const OverlayCandidate& k = s_cand[c];
  // Set by overlay_loader_bar_candidate and kept until a reset. The candidate can still validate,
  // but it is not started from here.
  if (k.device_touch) {
    s_gate_outcome = 3;
    s_disp_interp++;
    return 0;
  }
  // The shadow run's own native side coming back into its function (a call
  // out of it returning inside it): that run decides, not the gates.
  if (interior && c == g_overlay_shadow_cand) {
    s_gate_outcome = 2;
    return native_call(cpu, c, pc, 1);
  }
  const uint32_t phys = pc & PHYS;
  if (g_overlay_diff_mode) {
    int answer = 0;
    // A nonzero return means the gate has settled the dispatch and answer holds the result; on
    // zero the ordinary gates below decide.
    if (overlay_shadow_gate(cpu, c, pc, interior, &answer)) {
      if (answer) {
        s_gate_outcome = 2;
        s_disp_native++;
      } else {
        s_gate_outcome = 5;
        s_diffgate_interp++;
        s_disp_interp++;
      }
      return answer;
    }
  }
  // Native code times RAM loads as the contract's fast path does; while
  // loads are recorded or replayed, or timed otherwise, only the
  // interpreter gives the machine what it would be.
  int blocked = !s_native_exec || (g_ls_mode | g_ds_recording) != 0 || !psx_load_delay_on();
  // The list is consulted only if nothing else blocks the call, so the hit counter shows calls
  // that the list alone stopped.
  if (!blocked && block_listed(phys)) {
    s_native_block_hits++;
    blocked = 1;
  }
  // Listing a function's entry also stops it from being entered in the middle. Such a refusal does
  // not add to the hit counter.
  if (!blocked && block_listed(k.addr)) blocked = 1;
  if (blocked) {
    s_gate_outcome = 4;
    // Counts validated code that a gate held back, which shows how much the switches cost.
    s_would_run_native++;
    s_disp_interp++;
    return 0;
  }
  const int ran = native_call(cpu, c, pc, interior);
  s_gate_outcome = ran ? 2 : 0;
  return ran;
}

// An interior lookup at the probed address: what the lookup found and what
// became of it, for the CPS probe.
int probe_interior(CPUState* cpu, uint32_t seg, uint32_t phys, uint32_t pc, int c) {
  // Remembers the first candidate that met everything but validation, so the note can tell code
  // that has changed from code that was never there.
  int in_range = 0, failed = -1;
  for (int i = 0; i < s_cand_n; i++) {
    if (s_cand[i].state == OVERLAY_DISABLED || !covers(s_cand[i], phys)) continue;
    in_range++;
    if (failed < 0 && may_qualify(i, seg, phys)) failed = i;
  }
  if (c < 0) {
    // Nothing validated: a candidate that would have qualified failed its check.
    if (failed >= 0)
      overlay_cps_probe_note(failed, in_range, s_cand[failed].addr, s_cand[failed].nranges, 0, 1);
    else
      overlay_cps_probe_note(-1, in_range, 0, -1, -1, 0);
    return 0;
  }
  int ran = 0;
  if (s_cand[c].device_touch) {
    s_gate_outcome = 3;
  } else {
    ran = run_candidate(cpu, c, pc, 1);
  }
  overlay_cps_probe_note(c, in_range, s_cand[c].addr, s_cand[c].nranges, 1, s_gate_outcome);
  return ran;
}

// The module cache's lazy load of the region around phys: 1 when a module
// was loaded.
int try_load_region(uint32_t seg, uint32_t phys) {
  const uint64_t t = host_span_begin();
  const int r = try_load_region_impl(seg, phys);
  host_span_end(6, t, phys);
  return r;
}

// The big tables are zeroed by handing their pages back: a run with few or
// no overlays keeps only what it fills resident.
void reset_tables() {
  diag_host_release(s_cand, sizeof s_cand);
  s_cand_n = 0;
  diag_host_release(s_idx, sizeof s_idx);
  diag_host_release(g_overlay_exact_entry_bitmap, sizeof g_overlay_exact_entry_bitmap);
  // Each page must start at -1, because 0 is a usable link index.
  for (uint32_t p = 0; p < PAGES; p++) s_range_page_head[p] = s_range_page_tail[p] = -1;
  s_range_link_n = 0;
  s_range_index_overflow = 0;
  s_range_candidate_generation = 1;
  // A zeroed slot (generation 0, which the counter skips) never matches.
  diag_host_release(s_range_pc_cache, sizeof s_range_pc_cache);
  diag_host_release(s_lazy_miss_cache, sizeof s_lazy_miss_cache);
  s_lazy_watched_code_gen = s_lazy_loader_gen = 1;
}

}  // namespace

// Raised by psx_native_bad_entry, then read and cleared by native_call after the function returns.
int g_native_bad_entry = 0;
int g_overlay_shadow_run = 0;

// Before any registration the index pages are empty (-1), not page 0.
[[gnu::constructor]] static void overlay_loader_tables_init() { reset_tables(); }

// ---- messages -----------------------------------------------------------------------------

void overlay_loader_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Holds one message: a newer one replaces it, and text longer than the buffer is cut.
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
}

const char* overlay_loader_last_msg() { return s_last_msg; }

// ---- life cycle ------------------------------------------------------------------------------

int overlay_game_id_ok(const char* id) {
  // A dot is an allowed character, so the two names made of dots that mean the current and the
  // parent folder need this test of their own.
  if (!id || !*id || !std::strcmp(id, ".") || !std::strcmp(id, "..")) return 0;
  size_t n = 0;
  for (const char* p = id; *p; p++, n++) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return 0;
  }
  return n <= OVERLAY_GAME_ID_MAX;
}

int overlay_loader_init_begin(const char* cache_root, const char* game_id, uint32_t config_hash) {
  if (s_inited) return 0;
  // Set before the checks, so a refused root or id also uses up initialisation: later calls return
  // 0 until overlay_loader_reset.
  s_inited = 1;
  const char* root = cache_root ? cache_root : "";
  const char* id = game_id ? game_id : "";
  // Both go into paths: refused whole rather than cut or let out of the root.
  if (std::strlen(root) > OVERLAY_ROOT_MAX) {
    overlay_loader_log("overlay cache root is longer than %d bytes -- native overlays stay off",
                       int(OVERLAY_ROOT_MAX));
    return 0;
  }
  // Without a root the id is not checked, since neither the data-shard set-up here nor the cache
  // scan will run.
  if (*root && !overlay_game_id_ok(id)) {
    overlay_loader_log("game id '%.64s' is not a plain folder name of at most %d letters, digits, '.', '-' or '_' "
                       "-- native overlays stay off",
                       id, int(OVERLAY_GAME_ID_MAX));
    return 0;
  }
  s_native_hot_enabled = psx_env_off_by_default("PSX_RUNTIME_PERF_DIAG");
  diag_host_release(s_range_pc_cache, sizeof s_range_pc_cache);
  std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s", root);
  std::snprintf(s_game_id, sizeof s_game_id, "%s", id);
  s_config_hash = config_hash;
  // The directory has just changed, so a canonical path worked out earlier no longer applies.
  s_cache_root_canon_ok.store(0, std::memory_order_release);
  if (s_cache_dir[0]) ds_init(s_cache_dir, s_game_id);
  overlay_loader_callbacks();

  if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) overlay_loader_native_block_seed(v);
  if (psx_env_off_by_default("PSX_OVERLAY_NATIVE_OFF")) {
    s_native_exec = 0;
    overlay_loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  overlay_irq_read_switches();
  overlay_shadow_read_switches();
  // From here until init_finish ends, registration neither watches pages nor advances the native
  // generation; active_now does both for everything at once.
  s_initialising.store(1, std::memory_order_release);
  return 1;
}

void overlay_loader_init_finish() {
  // Does nothing unless init_begin accepted its arguments.
  if (s_initialising.load(std::memory_order_acquire) != 1) return;
  if (s_cache_dir[0]) overlay_cache_scan();
  const char* warm = std::getenv("PSX_OVERLAY_IMAGE_WARM");
  overlay_image_warm_configure(!(warm && (warm[0] == '0' || warm[0] == 'n' || warm[0] == 'N')),
                               plat_mono_ms() + 5000);
  overlay_image_warm_seed_boot_text();
  // Cleared before the switch goes to 2, so a main thread that sees 2 also sees initialisation
  // ended and watches the pages of what it registers from then on.
  s_initialising.store(0, std::memory_order_release);
  s_active.store(2, std::memory_order_release);
}

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
  if (overlay_loader_init_begin(cache_root, game_id, config_hash)) overlay_loader_init_finish();
}

// May carry out the take-up, so it belongs to the main thread. overlay_loader_activated below
// merely reads the switch and changes nothing.
int overlay_loader_active() { return active_now(); }
int overlay_loader_activated() { return s_active.load(std::memory_order_acquire) != 0; }

const char* overlay_loader_canonical_root() {
  int ok = s_cache_root_canon_ok.load(std::memory_order_acquire);
  if (ok == 0) {
    std::lock_guard<std::mutex> hold(s_cache_root_canon_lock);
    // Looked at again under the lock, because another thread may have finished while this one
    // waited. A failure is stored as -1 and not tried again.
    ok = s_cache_root_canon_ok.load(std::memory_order_relaxed);
    if (ok == 0) {
      ok = overlay_path_canonicalize(s_cache_dir, s_cache_root_canon, sizeof s_cache_root_canon) ? 1 : -1;
      // The release comes after the path is written, so a reader that sees 1 without taking the
      // lock sees the whole string.
      s_cache_root_canon_ok.store(ok, std::memory_order_release);
    }
  }
  return ok > 0 ? s_cache_root_canon : nullptr;
}

void overlay_loader_reset() {
  reset_tables();
  std::memset(s_nring, 0, sizeof s_nring);
  s_nring_pos = s_nring_seq = 0;
  std::memset(s_native_hot, 0, sizeof s_native_hot);
  s_native_hot_enabled = 0;
  s_active_depth = 0;
  s_native_inprogress = 0;
  s_native_block_n = 0;
  std::memset(s_dll_flush, 0, sizeof s_dll_flush);
  s_ndlls = 0;
  s_checked_n = 0;
  s_last_file_found = 0;
  overlay_image_warm_wait();
  overlay_cache_reset();
  overlay_modules_reset();
  s_active.store(0);
  s_initialising.store(0);
  s_inited = 0;
  s_native_exec = 1;
  s_load_freeze = 0;
  s_cache_dir[0] = s_game_id[0] = 0;
  s_config_hash = 0;
  s_cache_root_canon_ok.store(0, std::memory_order_release);
  s_last_msg[0] = 0;
  s_disp_interp = s_disp_native = s_gen_fastpath = s_rehashes = s_rehash_miss = s_revalidations = 0;
  s_invalidations = s_stale_blocked = s_would_run_native = s_native_calls_total = 0;
  s_segment_native = s_segment_alias_interp = s_diffgate_interp = s_selfmod = 0;
  s_bad_entry_count = s_native_block_hits = 0;
  s_valid_count = 0;
  s_last_write_pc = s_last_write_addr = s_last_write_size = s_last_crc = s_bad_entry_owner = s_bad_entry_pc = 0;
  s_unit_defer = -1;
  g_native_bad_entry = 0;
  g_call_unit_depth = 0;
  g_overlay_shadow_run = 0;
  s_gate_outcome = 0;
  set_flush(nullptr);
  overlay_irq_reset();
  overlay_shadow_reset();
  overlay_diag_reset();
  // Advanced rather than set back, so blocks built against the removed candidates do not match the
  // new count.
  g_psx_native_gen++;
}

// ---- the delay-slot rule --------------------------------------------------------------------

int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count) {
  // Holds when every word in the ranges may run natively and each branch has its delay slot inside
  // one of the ranges. Every word is decoded as an instruction, so data lying in a range can fail
  // the test too. Missing arrays, a bad count or absent RAM fail at once.
  if (!starts || !lengths || count < 1 || count > (int)OVERLAY_MAX_RANGES || !g_psx_ram) return 0;
  for (int i = 0; i < count; i++) {
    const uint32_t s = starts[i] & PHYS, n = lengths[i];
    // Whole aligned words only. The minimum of 4 also keeps the subtraction in in_ranges from
    // going below zero.
    if (n < 4 || (s & 3u) || (n & 3u) || !range_readable(s, n)) return 0;
  }
  auto in_ranges = [&](uint32_t a) {
    for (int i = 0; i < count; i++) {
      const uint32_t s = starts[i] & PHYS;
      // The whole word must fit: for start 0x10000 and length 8, 0x10004 is inside and 0x10008 is
      // not.
      if (a >= s && a - s <= lengths[i] - 4u) return 1;
    }
    return 0;
  };
  for (int i = 0; i < count; i++) {
    const uint32_t s = starts[i] & PHYS;
    for (uint32_t a = s; a - s < lengths[i]; a += 4) {
      const uint32_t w = ram_word(a);
      if (refused_insn(w)) return 0;
      if (!branch_insn(w)) continue;
      const uint32_t slot = a + 4;
      // A branch in the last word of one range is accepted if another range holds the word after
      // it.
      if (slot >= OVERLAY_WINDOW || !in_ranges(slot)) return 0;
      const uint32_t sw = ram_word(slot);
      // A branch in a delay slot fails as well, and so does an instruction that native code never
      // runs.
      if (branch_insn(sw) || refused_insn(sw)) return 0;
    }
  }
  return 1;
}

// ---- registration ----------------------------------------------------------------------------

int overlay_loader_register_candidate(const OverlayFunctionRecord* rec, OverlayNativeFn fn, int dll, uint8_t tier) {
  // Returns the new index, or -1 when the record is unusable or the table is full. Contents that
  // do not match RAM are no reason to refuse.
  if (!rec || !fn || s_cand_n >= (int32_t)OVERLAY_CAND_CAP) return -1;
  const uint32_t addr = rec->entry & PHYS, seg = rec->entry & 0xE0000000u;
  if (!addr || !seg_ok(seg) || rec->nranges < 1 || rec->nranges > (int32_t)OVERLAY_MAX_RANGES) return -1;
  const int c = s_cand_n++;
  OverlayCandidate& k = s_cand[c];
  k = {};
  k.addr = addr;
  k.seg = seg;
  k.fn = fn;
  k.nranges = rec->nranges;
  for (int i = 0; i < k.nranges; i++) {
    k.start[i] = rec->starts[i] & PHYS;
    k.len[i] = rec->lengths[i];
    if (range_readable(k.start[i], k.len[i]) && !s_initialising.load(std::memory_order_relaxed))
      overlay_watch_set_range(k.start[i], k.len[i]);
  }
  k.crc = rec->crc;
  k.dll = dll;
  k.tier = tier;
  k.next = -1;

  // Sum and watch generation are noted together with the hash below, so validate can tell later
  // whether these bytes may have moved.
  k.val_gen = pagegen_sum(k);
  k.watch_gen = g_overlay_watch_gen;
  uint32_t crc = 0;
  const int readable = hash_ranges(k.start, k.len, k.nranges, &crc);
  s_last_crc = crc;
  // A mismatch registers the candidate as stale: its overlay may not be in RAM yet, and validate
  // takes it up once the watched pages change and the bytes match.
  k.state = readable && crc == k.crc && ranges_delay_slots_hashed(k.start, k.len, k.nranges) ? OVERLAY_VALID
                                                                                              : OVERLAY_STALE;
  if (k.state == OVERLAY_VALID) s_valid_count++;

  // In front of the first candidate of a tier not higher than its own.
  const int slot = idx_slot_for(addr);
  // The walk holds a pointer to the link itself, so inserting at the head and in the middle is the
  // same step. Adding tier 1 to a chain of tiers 2 and 1 gives 2, the new 1, the old 1.
  int32_t* link = &s_idx[slot].head;
  while (*link >= 0 && s_cand[*link].tier > tier) link = &s_cand[*link].next;
  k.next = *link;
  *link = c;
  exact_bit_set(addr);

  uint32_t last_page = 0xFFFFFFFFu;
  for (int i = 0; i < k.nranges && !s_range_index_overflow; i++) {
    if (k.start[i] >= OVERLAY_WINDOW || k.len[i] == 0) continue;
    // Last byte, not one past it: start 0x11F00 with length 0x300 ends at 0x121FF and touches
    // pages 0x11 and 0x12.
    uint64_t end = (uint64_t)k.start[i] + k.len[i] - 1;
    if (end >= OVERLAY_WINDOW) end = OVERLAY_WINDOW - 1;
    for (uint32_t p = k.start[i] >> 12; p <= (uint32_t)(end >> 12); p++) {
      // Each page once per candidate: ranges may share pages.
      bool seen = p == last_page;
      for (int j = 0; j < i && !seen; j++) {
        if (k.start[j] >= OVERLAY_WINDOW || k.len[j] == 0) continue;
        const uint64_t e = (uint64_t)k.start[j] + k.len[j] - 1;
        seen = p >= (k.start[j] >> 12) && p <= (uint32_t)((e >= OVERLAY_WINDOW ? OVERLAY_WINDOW - 1 : e) >> 12);
      }
      if (seen) continue;
      if (s_range_link_n >= (int32_t)OVERLAY_RANGE_LINK_CAP) {
        // The links made so far stay but are no longer consulted; from now on
        // overlay_find_by_range scans every candidate.
        s_range_index_overflow = 1;
        break;
      }
      const int32_t l = s_range_link_n++;
      s_range_links[l] = {c, -1};
      if (s_range_page_tail[p] >= 0)
        s_range_links[s_range_page_tail[p]].next = l;
      else
        s_range_page_head[p] = l;
      s_range_page_tail[p] = l;
      last_page = p;
    }
  }
  // Outdates the whole interior PC cache, remembered failures included, since the new candidate
  // may cover any of those addresses. Zero is skipped because empty slots carry it.
  if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
  if (!s_initialising.load(std::memory_order_relaxed)) g_psx_native_gen++;
  return c;
}

int overlay_loader_register_module(const OverlayFunctionRecord* recs, const OverlayNativeFn* fns, int n,
                                   void (*flush)(), uint8_t tier) {
  if (!recs || !fns || n <= 0) return 0;
  // The number is provisional: it is taken for good only if at least one function registers, and
  // otherwise the next module gets it.
  const int dll = s_ndlls;
  if (dll < (int32_t)OVERLAY_MODULE_CAP) s_dll_flush[dll] = flush;
  int registered = 0;
  for (int i = 0; i < n; i++)
    if (fns[i] && overlay_loader_register_candidate(&recs[i], fns[i], dll, tier) >= 0) registered++;
  if (!registered) {
    if (dll < (int32_t)OVERLAY_MODULE_CAP) s_dll_flush[dll] = nullptr;
    return 0;
  }
  // Misses recorded before this load may now have a native answer, so they must stop matching.
  bump_generation(&s_lazy_loader_gen);
  s_ndlls++;
  return registered;
}

int overlay_loader_candidate_count() { return s_cand_n; }
int overlay_loader_validate(int index) { return index >= 0 && index < s_cand_n ? validate(index, 1) : 0; }
const OverlayCandidate* overlay_loader_candidate(int index) {
  return index >= 0 && index < s_cand_n ? &s_cand[index] : nullptr;
}

// ---- dispatch --------------------------------------------------------------------------------

int overlay_loader_dispatch(CPUState* cpu, uint32_t pc) {
  if (!active_now()) return 0;
  const int r = overlay_loader_dispatch_seg(cpu, pc);
  // Counts only addresses outside KSEG0, split by whether native code ran.
  if ((pc & 0xE0000000u) != SEG_KSEG0) (r ? s_segment_native : s_segment_alias_interp)++;
  return r;
}

int overlay_loader_dispatch_seg(CPUState* cpu, uint32_t pc) {
  const uint32_t seg = pc & 0xE0000000u;
  if (!seg_ok(seg)) {
    s_disp_interp++;
    return 0;
  }
  const uint32_t phys = pc & PHYS;
  const int eligible = overlay_eligible(phys);
  MissEntry& miss = s_lazy_miss_cache[(pc >> 2) & (MISS_SLOTS - 1u)];
  // Eligibility is asked again on a hit because it depends on the page's dirty state. If any of
  // the three generations has moved, the full lookup runs.
  if (miss.pc == pc && eligible && miss.code_gen == g_dirty_ram_code_gen &&
      miss.watched_gen == s_lazy_watched_code_gen && miss.loader_gen == s_lazy_loader_gen) {
    s_disp_interp++;
    return 0;
  }
  int load_tried = 0;
  // Goes round at most twice: the second pass follows a lazy load that brought in a module.
  for (;;) {
    int of_segment = 0;
    for (int c = idx_head(phys); c >= 0; c = s_cand[c].next) {
      if (s_cand[c].seg != seg || s_cand[c].state == OVERLAY_DISABLED) continue;
      // Set even if the candidate then proves stale. An address with its own entry in this segment
      // is not looked up as the interior of another function.
      of_segment = 1;
      // The chain is ordered by tier, so the first valid candidate is the preferred one. Its
      // answer is final: if a gate refuses it, no lower tier is tried.
      if (validate(c, 1)) return run_candidate(cpu, c, pc, 0);
    }
    if (!of_segment && g_psx_cps_mode && s_active.load(std::memory_order_relaxed) == 1) {
      const int c = overlay_find_by_range(seg, phys);
      if (__builtin_expect(g_overlay_cps_probe_pc != 0 && g_overlay_cps_probe_pc == phys, 0))
        return probe_interior(cpu, seg, phys, pc, c);
      // A candidate barred for touching devices is passed over here, which leaves the lazy load
      // below a chance to bring in another.
      if (c >= 0 && !s_cand[c].device_touch) return run_candidate(cpu, c, pc, 1);
    }
    if (s_active.load(std::memory_order_relaxed) == 1 && eligible && !load_tried) {
      load_tried = 1;
      if (try_load_region(seg, phys)) continue;
    }
    break;
  }
  // The generations are read after the load attempt, so changes it made do not outdate this entry
  // at once. Refusals by a gate return earlier and are not recorded as misses.
  if (eligible) miss = {pc, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
  s_disp_interp++;
  return 0;
}

int overlay_find_by_range(uint32_t seg, uint32_t phys) {
  if (active_now() != 1 || phys >= OVERLAY_WINDOW) return -1;
  const uint32_t key = seg | phys;
  RangePcEntry& e = s_range_pc_cache[(key * GOLDEN) & (RPC_SLOTS - 1u)];
  if (e.key == key && e.gen == s_range_candidate_generation) {
    if (e.cand < 0) return -1;
    // A remembered candidate is checked again each time, since its bytes may have changed; if it
    // fails, the full search below runs.
    if (may_qualify(e.cand, seg, phys) && validate(e.cand, 0)) return e.cand;
  }
  int best = -1;
  if (s_range_index_overflow) {
    for (int c = 0; c < s_cand_n; c++)
      if (better(c, best) && may_qualify(c, seg, phys) && validate(c, 0)) best = c;
  } else {
    for (int32_t l = s_range_page_head[phys >> 12]; l >= 0; l = s_range_links[l].next) {
      const int c = s_range_links[l].cand;
      // The cheap comparisons come first, so a candidate that could not win is never hashed.
      if (better(c, best) && may_qualify(c, seg, phys) && validate(c, 0)) best = c;
    }
  }
  e = {key, s_range_candidate_generation, best};
  return best;
}

int overlay_loader_is_candidate(uint32_t phys) { return active_now() ? overlay_entry_bit(phys) : 0; }

int overlay_loader_call_native(CPUState* cpu, uint32_t pc) {
  if (!active_now() || !s_native_exec) return 0;
  const uint32_t seg = pc & 0xE0000000u;
  if (!seg_ok(seg)) return 0;
  int of_segment = 0;
  // Even a disabled candidate counts here; dispatch_seg skips it later.
  for (int c = idx_head(pc & PHYS); c >= 0 && !of_segment; c = s_cand[c].next) of_segment = s_cand[c].seg == seg;
  // A promised entry may load its module right here.
  if (!of_segment && !overlay_lazy_has_exact_entry(pc)) return 0;
  const int fp = overlay_fp_enabled();
  OverlayRegs before;
  if (fp) overlay_regs_snap(&before, cpu);
  // Kept in a local so that the increment and the decrement stay paired whatever happens during
  // the dispatch.
  const int defer = overlay_unit_defer_enabled();
  if (defer) g_call_unit_depth++;
  const int r = overlay_loader_dispatch_seg(cpu, pc);
  if (defer) g_call_unit_depth--;
  if (seg != SEG_KSEG0) (r ? s_segment_native : s_segment_alias_interp)++;
  if (r && fp) overlay_fp_log(pc, &before, cpu, 1);
  return r;
}

// ---- invalidation ------------------------------------------------------------------------------

void overlay_loader_note_code_write() { bump_generation(&s_lazy_watched_code_gen); }

void overlay_loader_clear_lazy_miss() {
  bump_generation(&s_lazy_loader_gen);
  s_checked_n = 0;
}

void overlay_loader_active_write_check(uint32_t addr, uint32_t size) {
  const uint32_t lo = addr & PHYS;
  const uint64_t hi = (uint64_t)lo + size;
  // The whole stack is walked, because a write made in a callee can hit a caller still in
  // progress.
  for (int i = 0; i < s_active_depth; i++) {
    OverlayCandidate& k = s_cand[s_active_stack[i]];
    if (k.state == OVERLAY_DISABLED) continue;
    bool hit = false;
    // Half-open ranges: a 4-byte write at 0x11FFE ends at 0x12002 and so hits a function that
    // starts at 0x12000.
    for (int r = 0; r < k.nranges && !hit; r++) hit = lo < (uint64_t)k.start[r] + k.len[r] && k.start[r] < hi;
    if (!hit) continue;
    if (k.state == OVERLAY_VALID) s_valid_count--;
    // The running call is not stopped by this; it is later dispatches that go elsewhere. With
    // recursion the function appears on the stack more than once but is counted once.
    k.state = OVERLAY_DISABLED;
    s_selfmod++;
    s_last_write_addr = addr;
    s_last_write_size = size;
    s_last_write_pc = g_debug_last_store_pc;
    overlay_loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", k.seg | k.addr, addr);
  }
}

void overlay_loader_resync_validation_after_restore() {
  for (int c = 0; c < s_cand_n; c++) {
    // Moves both stamps half the counter range away, 5 becoming 0x80000005, so that neither
    // shortcut in validate matches and the next check hashes the bytes. The state itself is left
    // alone.
    s_cand[c].val_gen -= 0x80000000u;
    s_cand[c].watch_gen -= 0x80000000u;
  }
}

void overlay_loader_rewatch_after_reset() {
  for (int c = 0; c < s_cand_n; c++) {
    OverlayCandidate& k = s_cand[c];
    for (int i = 0; i < k.nranges; i++)
      if (range_readable(k.start[i], k.len[i])) overlay_watch_set_range(k.start[i], k.len[i]);
  }
  overlay_cache_rewatch();
  overlay_loader_resync_validation_after_restore();
  // Misses recorded before the reset go too, since RAM may now hold different code.
  overlay_loader_note_code_write();
}

// ---- switches and queries ------------------------------------------------------------------------

int overlay_loader_set_native_exec(int on) {
  s_native_exec = on ? 1 : 0;
  return s_native_exec;
}
int overlay_loader_get_native_exec() { return s_native_exec; }

int overlay_loader_native_block_add(uint32_t pc) {
  const uint32_t phys = pc & PHYS;
  // A duplicate returns the unchanged count and a full list returns -1; the seeding below relies
  // on this to count new entries only.
  if (block_listed(phys)) return s_native_block_n;
  if (s_native_block_n >= (int)OVERLAY_NATIVE_BLOCK_CAP) return -1;
  s_native_block[s_native_block_n++] = phys;
  return s_native_block_n;
}

void overlay_loader_native_block_clear() {
  s_native_block_n = 0;
  s_native_block_hits = 0;
}

int overlay_loader_native_block_list(uint32_t* out, int max) {
  for (int i = 0; out && i < max && i < s_native_block_n; i++) out[i] = s_native_block[i];
  // Returns the full length even when max is smaller or out is null, so a caller can ask for the
  // size first.
  return s_native_block_n;
}

uint64_t overlay_loader_native_block_hits() { return s_native_block_hits; }

int overlay_loader_native_block_seed(const char* list) {
  if (!list) return 0;
  int added = 0;
  auto sep = [](char ch) { return ch == ',' || ch == ' ' || ch == '\t'; };
  for (const char* p = list; *p;) {
    if (sep(*p)) {
      p++;
      continue;
    }
    char* end = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal. From '0x80012340,12x,0' only the first is
    // added, as physical 0x00012340: '12x' is not one number, and zero blocks nothing.
    const unsigned long long v = std::strtoull(p, &end, 0);
    // Signs are refused because strtoull would turn -1 into a huge value; numbers that overflow
    // come back as its maximum and fail the 32-bit limit.
    const bool whole = end != p && (*end == 0 || sep(*end)) && v <= 0xFFFFFFFFull && *p != '-' && *p != '+';
    // A token that is not one number is skipped whole.
    while (*end && !sep(*end)) end++;
    p = end;
    // Zero, and an address whose physical part is zero, block nothing.
    if (!whole || (v & PHYS) == 0) continue;
    const int before = s_native_block_n;
    if (overlay_loader_native_block_add((uint32_t)v) > before) added++;
  }
  overlay_loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies",
                     list);
  return added;
}

void overlay_loader_set_load_freeze(int on) { s_load_freeze = on ? 1 : 0; }
int overlay_loader_load_frozen() { return s_load_freeze; }
uint32_t overlay_loader_native_inprogress() { return s_native_inprogress; }
const uint32_t* overlay_loader_native_inprogress_word() { return &s_native_inprogress; }
uint32_t overlay_loader_get_inprogress() { return s_native_inprogress; }

void overlay_loader_native_nesting(uint32_t* depth, uint32_t* pc) {
  if (depth) *depth = (uint32_t)s_active_depth;
  if (pc) *pc = s_native_inprogress;
}

void overlay_loader_set_native_nesting(uint32_t depth, uint32_t pc) {
  // Sets the depth but not the entries below it, so it suits going back to a nesting read earlier
  // with overlay_loader_native_nesting. A depth beyond the stack is ignored.
  if (depth <= OVERLAY_ACTIVE_CAP) s_active_depth = (int32_t)depth;
  s_native_inprogress = pc;
}

int overlay_loader_call_unit_depth() { return g_call_unit_depth; }

int overlay_unit_defer_enabled() {
  if (s_unit_defer < 0) {
    const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
    // On by default: only a value starting with 0, n or N turns it off. The answer is kept until a
    // reset.
    s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
  }
  return s_unit_defer;
}

int overlay_loader_innermost_covers(uint32_t pc) {
  if (s_active_depth <= 0) return 0;
  const OverlayCandidate& k = s_cand[s_active_stack[s_active_depth - 1]];
  // The segment must match too: a KSEG1 alias of an address inside a KSEG0 function is not counted
  // as inside.
  return (pc & 0xE0000000u) == k.seg && covers(k, pc & PHYS);
}

// Records the event and raises the flag, nothing more. The native function must still return,
// after which native_call restores the PC and hands over to the interpreter.
void psx_native_bad_entry(const void*, int owner, uint32_t pc) {
  s_bad_entry_count++;
  s_bad_entry_owner = (uint32_t)owner;
  s_bad_entry_pc = pc;
  g_native_bad_entry = 1;
}

void overlay_loader_counters(OverlayLoaderCounters* out) {
  if (!out) return;
  *out = {s_disp_interp,        s_disp_native,       s_gen_fastpath,        s_rehashes,
          s_rehash_miss,        s_revalidations,     s_invalidations,       s_stale_blocked,
          s_would_run_native,   s_native_calls_total, s_segment_native,     s_segment_alias_interp,
          s_diffgate_interp,    s_selfmod,           s_bad_entry_count,     s_native_block_hits,
          s_valid_count,        s_ndlls,             s_last_write_pc,       s_last_write_addr,
          s_last_write_size,    s_last_crc,          s_bad_entry_owner,     s_bad_entry_pc,
          s_range_link_n,       s_range_index_overflow};
}

int overlay_loader_free_candidate_slots() { return int(OVERLAY_CAND_CAP) - s_cand_n; }
int overlay_loader_module_count() { return s_ndlls; }
void overlay_loader_exact_bit_set(uint32_t phys) { exact_bit_set(phys); }
void overlay_loader_exact_bits_clear() {
  // Cleared word by word with atomic stores because the interpreter may be reading the bitmap
  // meanwhile. Candidates lose their bits as well and need
  // overlay_loader_exact_bits_mark_candidates afterwards.
  for (uint32_t& w : g_overlay_exact_entry_bitmap) __atomic_store_n(&w, 0u, __ATOMIC_RELAXED);
}
void overlay_loader_exact_bits_mark_candidates() {
  for (int c = 0; c < s_cand_n; c++) exact_bit_set(s_cand[c].addr);
}
void overlay_loader_bump_loader_gen() { bump_generation(&s_lazy_loader_gen); }
void overlay_loader_note_checked(uint32_t region) {
  for (int i = 0; i < s_checked_n; i++)
    if (s_checked[i] == region) return;
  // Once the list is full, further regions are dropped; it serves status reports and decides
  // nothing here.
  if (s_checked_n < (int32_t)OVERLAY_CHECKED_CAP) s_checked[s_checked_n++] = region;
}
void overlay_loader_note_file_found() { s_last_file_found = 1; }
const char* overlay_loader_cache_dir() { return s_cache_dir; }
const char* overlay_loader_game_id() { return s_game_id; }
uint32_t overlay_loader_config_hash() { return s_config_hash; }
int overlay_loader_initialising() { return s_initialising.load(std::memory_order_acquire); }
int overlay_loader_loading_blocked() { return s_load_freeze || psx_match_resimulating(); }

void overlay_loader_get_status(int32_t* active, int32_t* valid_count, int32_t* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, uint32_t* regions,
                               int max_regions, int32_t* regions_copied, uint32_t* last_crc,
                               int32_t* last_file_found) {
  // Also reports 1 for an activation the main thread has not taken up yet.
  if (active) *active = s_active.load(std::memory_order_relaxed) != 0;
  if (valid_count) *valid_count = s_valid_count;
  if (regions_checked) *regions_checked = s_checked_n;
  if (cache_dir && cache_dir_size) std::snprintf(cache_dir, cache_dir_size, "%s", s_cache_dir);
  if (game_id && game_id_size) std::snprintf(game_id, game_id_size, "%s", s_game_id);
  int copied = 0;
  for (; regions && copied < max_regions && copied < s_checked_n; copied++) regions[copied] = s_checked[copied];
  if (regions_copied) *regions_copied = copied;
  if (last_crc) *last_crc = s_last_crc;
  if (last_file_found) *last_file_found = s_last_file_found;
}

void overlay_loader_get_counters(int32_t* loads, int32_t* invalidations, int32_t* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, uint32_t* loads_u32,
                                 int32_t* revalidations) {
  if (loads) *loads = s_ndlls;
  if (invalidations) *invalidations = (int32_t)s_invalidations;
  OverlayModuleStats ms;
  overlay_module_stats(&ms);
  if (no_manifest) *no_manifest = (int32_t)ms.no_manifest;
  if (disp_native) *disp_native = s_disp_native;
  if (disp_interp) *disp_interp = s_disp_interp;
  if (stale_blocked) *stale_blocked = s_stale_blocked;
  if (last_write_pc) *last_write_pc = s_last_write_pc;
  if (last_write_addr) *last_write_addr = s_last_write_addr;
  if (last_write_size) *last_write_size = s_last_write_size;
  if (loads_u32) *loads_u32 = (uint32_t)s_ndlls;
  if (revalidations) *revalidations = (int32_t)s_revalidations;
}

// Counts the candidates that are valid now, not all that were registered;
// overlay_loader_candidate_count gives the total.
int overlay_loader_registered_count() { return s_valid_count; }

void overlay_loader_set_miss_generations(uint32_t watched_code, uint32_t loader) {
  // Stored as given, without emptying the miss cache. With 0xFFFFFFFF the next advance takes the
  // wrap-around path.
  s_lazy_watched_code_gen = watched_code;
  s_lazy_loader_gen = loader;
}

// ---- for the shadow comparison and the diagnostics --------------------------------------------

const OverlayRingEntry* overlay_loader_ring(uint64_t* written) {
  // A running total, not an index: the newest entry is at the total minus one, masked with the
  // ring size minus one.
  if (written) *written = s_nring_pos;
  return s_nring;
}

int overlay_loader_entry_head(uint32_t phys) { return idx_head(phys & PHYS); }

void overlay_loader_bar_candidate(int c) {
  if (c < 0 || c >= s_cand_n) return;
  // The candidate keeps its state and its place in the chain, so an exact lookup still finds it
  // and run_candidate then sends the call to the interpreter.
  s_cand[c].diff_passes = 0;
  s_cand[c].device_touch = 1;
}

void overlay_loader_disable_candidate(int c) {
  if (c < 0 || c >= s_cand_n || s_cand[c].state == OVERLAY_DISABLED) return;
  // The count falls only if the candidate was valid, since stale ones were taken off it earlier.
  if (s_cand[c].state == OVERLAY_VALID) s_valid_count--;
  s_cand[c].state = OVERLAY_DISABLED;
}

int overlay_loader_live_crc(int c, uint32_t* crc) {
  uint32_t v = 0;
  // Hashes without updating the candidate's state or stamps, so looking has no effect on later
  // dispatches.
  const int ok = c >= 0 && c < s_cand_n && hash_ranges(s_cand[c].start, s_cand[c].len, s_cand[c].nranges, &v);
  if (crc) *crc = ok ? v : 0;
  return ok && v == s_cand[c].crc;
}

uint32_t overlay_loader_live_gen(int c) { return c >= 0 && c < s_cand_n ? pagegen_sum(s_cand[c]) : 0; }

// The bare call: flush callbacks are swapped as in native_call, but there is no ring entry,
// active-stack push, phase change or interrupt pump. The PC is used as the caller left it, and a
// raised bad-entry flag is left for the caller.
void overlay_loader_run_native_bare(CPUState* cpu, int c) {
  if (c < 0 || c >= s_cand_n) return;
  const OverlayCandidate& k = s_cand[c];
  void (*const saved_flush)() = g_overlay_flush_pending_cycles;
  if (saved_flush) saved_flush();
  set_flush(k.dll >= 0 && k.dll < (int32_t)OVERLAY_MODULE_CAP ? s_dll_flush[k.dll] : nullptr);
  k.fn(cpu);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  set_flush(saved_flush);
}

void overlay_loader_install_flush(void (*flush)()) { set_flush(flush); }

void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count) {
  uint32_t e = 0;
  uint64_t n = 0;
  if (s_native_hot_enabled) {
    for (const HotEntry& h : s_native_hot)
      if (h.count > n) {
        n = h.count;
        e = h.entry;
      }
    // Emptied on each read, so a result covers the time since the previous one. With the table
    // off, both results are 0.
    std::memset(s_native_hot, 0, sizeof s_native_hot);
  }
  if (entry) *entry = e;
  if (count) *count = n;
}

void overlay_loader_set_hot_table(int on) { s_native_hot_enabled = on ? 1 : 0; }

// ---- the crash report's section -------------------------------------------------------------

void overlay_crash_section(DiagOut& o) {
  int32_t active = 0, valid = 0, checked = 0, found = 0, copied = 0, loads = 0, inval = 0, nomani = 0, reval = 0;
  uint32_t crc = 0, wpc = 0, waddr = 0, wsize = 0, loads_u = 0;
  uint64_t native = 0, interp = 0, stale = 0;
  // Null buffers leave out the directory, the game id and the region list; just the numbers are
  // wanted.
  overlay_loader_get_status(&active, &valid, &checked, nullptr, 0, nullptr, 0, nullptr, 0, &copied, &crc, &found);
  overlay_loader_get_counters(&loads, &inval, &nomani, &native, &interp, &stale, &wpc, &waddr, &wsize, &loads_u,
                              &reval);
  const int frozen = overlay_loader_load_frozen() ? 1 : 0, resim = psx_match_resimulating();
  size_t m = o.mark();
  o.kv_addr("  \"overlay_loader\": {\n    \"inprogress\": ", overlay_loader_get_inprogress());
  o.kv_i64(",\n    \"load_freeze\": ", frozen);
  o.kv_i64(",\n    \"resimulating\": ", resim);
  o.kv_i64(",\n    \"loads_allowed\": ", !frozen && !resim);
  o.kv_i64(",\n    \"active\": ", active);
  o.kv_i64(",\n    \"valid_count\": ", valid);
  // Same number as valid_count above, because both read s_valid_count.
  o.kv_i64(",\n    \"registered\": ", overlay_loader_registered_count());
  o.kv_i64(",\n    \"regions_checked\": ", checked);
  o.kv_addr(",\n    \"last_crc\": ", crc);
  o.kv_i64(",\n    \"last_file_found\": ", found);
  o.kv_u64(",\n    \"loads\": ", uint32_t(loads));
  o.kv_u64(",\n    \"invalidations\": ", uint32_t(inval));
  o.kv_u64(",\n    \"revalidations\": ", uint32_t(reval));
  o.kv_u64(",\n    \"stale_blocked\": ", stale);
  o.kv_u64(",\n    \"disp_native\": ", native);
  o.kv_u64(",\n    \"disp_interp\": ", interp);
  uint64_t shadow_calls = 0, shadow_divs = 0;
  uint32_t shadow_first = 0;
  overlay_loader_get_shadow_summary(&shadow_calls, &shadow_divs, &shadow_first);
  o.kv_u64(",\n    \"shadow_calls\": ", shadow_calls);
  o.kv_u64(",\n    \"shadow_divergences\": ", shadow_divs);
  o.kv_addr(",\n    \"shadow_first_divergence\": ", shadow_first);
  o.put("\n  },\n");
  o.commit(m);
}
