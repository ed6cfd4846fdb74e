// The overlay loader's dispatch side: native functions registered for guest
// entry addresses, each with the RAM ranges whose bytes it was compiled from
// and their CRC-32, run in place of interpreted code once those bytes are
// proven to be in RAM still; guest stores into their code invalidate them.
//
// Addresses: the segment of a guest address is its top three bits (kuseg,
// kseg0, kseg1 only; kseg2/3 are never run natively), its physical address
// the low 29 bits. A physical address is overlay-eligible in the kernel area
// (below 0x10000), at or above g_overlay_region_floor, or on a dirty page.
// Candidates only accumulate; validation is by page write generations and,
// when those moved, a CRC of the live bytes.
//
// Main thread only (the guest thread, inside the interpreter); no locks.
// Counters, the in-progress PC and the call ring are plain words that other
// threads read without locks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/native_code.h"

struct CPUState;
typedef void (*OverlayNativeFn)(CPUState* cpu);

enum : uint32_t {
  OVERLAY_CAND_CAP = 32768,
  OVERLAY_MAX_RANGES = 16,
  OVERLAY_MODULE_CAP = 4096,          // flush slots; modules past it run with no flush
  OVERLAY_ACTIVE_CAP = 64,            // nested native calls recorded for self-modification checks
  OVERLAY_NATIVE_BLOCK_CAP = 64,
  OVERLAY_RANGE_LINK_CAP = 262144,
  OVERLAY_CALL_RING = 16384,
  OVERLAY_CHECKED_CAP = 256,
  OVERLAY_WINDOW = 0x800000u,         // the first 8 MiB of physical space, all RAM can be
  OVERLAY_ENTRY_BITMAP_WORDS = OVERLAY_WINDOW / 4 / 32,
  OVERLAY_MSG_BYTES = 256,
};

// Candidate states.
enum : int32_t { OVERLAY_VALID = 0, OVERLAY_STALE = 1, OVERLAY_DISABLED = 2 };
// Module tiers: the higher runs first.
enum : uint8_t { OVERLAY_TIER_TCC = 1, OVERLAY_TIER_GCC = 2 };

// One function a module promises: its entry (segment bits included), the
// CRC-32 of its ranges' bytes concatenated in order, and 1..16 ranges.
struct OverlayFunctionRecord {
  uint32_t entry;
  uint32_t crc;
  uint32_t starts[OVERLAY_MAX_RANGES];
  uint32_t lengths[OVERLAY_MAX_RANGES];
  int32_t nranges;
};

struct OverlayCandidate {
  uint32_t addr;  // physical entry
  uint32_t seg;   // 0x00000000, 0x80000000 or 0xA0000000
  OverlayNativeFn fn;
  uint32_t start[OVERLAY_MAX_RANGES];  // physical
  uint32_t len[OVERLAY_MAX_RANGES];
  int32_t nranges;
  uint32_t crc;
  uint32_t val_gen;  // page-generation sum at the last check
  uint32_t watch_gen;  // g_overlay_watch_gen at the last check
  int32_t state;
  int32_t dll;       // owning module index
  uint8_t tier;
  int32_t next;      // next candidate with the same entry, -1 at the end
  uint32_t diff_passes;
  int32_t device_touch;
};

// The exact entry bitmap (overlay_entry_bit), the running module's cycle
// flush and the fetch loop's native call depth are the machine's
// (runtime/core/native_code.h); the loader writes them.
static_assert(OVERLAY_WINDOW == PSX_NATIVE_WINDOW && OVERLAY_ENTRY_BITMAP_WORDS == PSX_NATIVE_ENTRY_WORDS);
extern int g_native_bad_entry;                    // set by a module entered where it cannot run
extern int g_overlay_shadow_run;                  // a shadow comparison runs: interrupt checks suppressed

// ---- life cycle ------------------------------------------------------------------
// Hands the machine its native-code table (runtime/core/native_code.h): the
// loader's dispatch, the shadow's escape fix-ups, the capture's DMA notes,
// the module ABI. The host calls it once at start-up, before the machine runs.
void overlay_loader_wire();
// Once: gives the data shards their folder below the cache root, keeps the
// root, game id and configuration hash for the module cache, fills the host
// callback table, scans the cache and preloads the BIOS-resident modules,
// starts the warm-up, reads the switches and makes dispatch active. A root
// over 511 bytes, or a game id that is not one plain path component (letters,
// digits, '.', '-', '_'; not "." or "..") of at most 63 bytes, is refused:
// the loader stays inactive with the reason as its message. An empty root
// gives an active loader without a module cache. Later calls do nothing.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
// The same in two halves, for a start-up that scans on a thread of its own:
// begin (main thread) checks and keeps the arguments, gives the data shards
// their folder, fills the table and reads the switches; 0 when refused.
// finish (any one thread, once) scans, preloads, starts the warm-up and
// activates; dispatch takes the activation at its next call on the main
// thread (watching the pages of everything indexed, revalidating every
// candidate).
int overlay_loader_init_begin(const char* cache_root, const char* game_id, uint32_t config_hash);
void overlay_loader_init_finish();
int overlay_loader_active();
// Any thread: initialisation has activated the loader (the main thread may
// not have taken the activation up yet).
int overlay_loader_activated();
// Whether the game id is one plain path component of at most 63 bytes.
int overlay_game_id_ok(const char* id);
// The cache root's canonical form, worked out once on first use (any
// thread); null when there is no root or it does not canonicalise.
const char* overlay_loader_canonical_root();
// Back to the state before initialisation: no candidates, switches at their
// start values, counters zero (tests; the program never calls it).
void overlay_loader_reset();

// ---- dispatch ----------------------------------------------------------------------
// 1 when native code ran for pc (cpu->pc then holds where execution goes
// on), 0 when the interpreter runs it.
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
int overlay_loader_dispatch_seg(CPUState* cpu, uint32_t pc);
// The fetch loop's entry: only for PCs with a candidate of their segment.
int overlay_loader_call_native(CPUState* cpu, uint32_t pc);
// The candidate whose ranges contain phys (interior entries), or -1.
int overlay_find_by_range(uint32_t seg, uint32_t phys);
int overlay_loader_is_candidate(uint32_t phys);

// Whether every delay slot native code may execute lies inside the ranges a
// CRC proves, and no instruction the compiler refuses is there.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count);

// ---- registration ----------------------------------------------------------------------
// One function of module `dll` (0..): watches its pages, validates it against
// live RAM, links it into the indexes and bumps the range-candidate and
// native-code generations. The index, or -1 when the table is full or the
// record unusable (no ranges, more than 16, entry physical 0, another
// segment than kuseg/kseg0/kseg1). Records are not checked otherwise:
// ranges outside RAM simply never validate.
int overlay_loader_register_candidate(const OverlayFunctionRecord* rec, OverlayNativeFn fn, int dll, uint8_t tier);
// A module's worth of functions (an in-process module, or what a module file
// exports): takes the next module index with its flush function, registers
// every record that has a function, and counts the module when at least one
// registered. Returns the number registered.
int overlay_loader_register_module(const OverlayFunctionRecord* recs, const OverlayNativeFn* fns, int n,
                                   void (*flush)(), uint8_t tier);
int overlay_loader_candidate_count();
// Validates one candidate against live RAM as a dispatch does (page
// generations first, the CRC only when they moved); 1 when valid.
int overlay_loader_validate(int index);
const OverlayCandidate* overlay_loader_candidate(int index);

// ---- invalidation ------------------------------------------------------------------------
void overlay_loader_note_code_write();
void overlay_loader_clear_lazy_miss();
void overlay_loader_active_write_check(uint32_t addr, uint32_t size);
void overlay_loader_resync_validation_after_restore();
// After guest RAM was reset for a boot (every page unwatched): watches the
// candidates' pages again and has each one hashed at its next dispatch.
void overlay_loader_rewatch_after_reset();

// ---- switches and queries -----------------------------------------------------------------
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
int overlay_loader_native_block_add(uint32_t pc);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t* out, int max);
uint64_t overlay_loader_native_block_hits();
// Parses a list of addresses in C notation separated by commas, blanks or
// tabs into the native-block list (zeros and repeats skipped); the count
// added, the message in the last-message text.
int overlay_loader_native_block_seed(const char* list);
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen();
uint32_t overlay_loader_native_inprogress();
// The word overlay_loader_native_inprogress reads, for a sampler that reads
// it in place.
const uint32_t* overlay_loader_native_inprogress_word();
uint32_t overlay_loader_get_inprogress();
void overlay_loader_native_nesting(uint32_t* depth, uint32_t* pc);
void overlay_loader_set_native_nesting(uint32_t depth, uint32_t pc);
int overlay_loader_call_unit_depth();
int overlay_unit_defer_enabled();
// Whether pc lies in a range of the innermost native call's candidate, with
// that candidate's segment (interrupt checks at such a PC are no idle point).
int overlay_loader_innermost_covers(uint32_t pc);

// The entry point modules call when entered at a PC they cannot run.
void psx_native_bad_entry(const void* context, int owner, uint32_t pc);

// The loader does not log: each notable event replaces this text.
const char* overlay_loader_last_msg();
void overlay_loader_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct OverlayLoaderCounters {
  uint64_t disp_interp, disp_native, gen_fastpath, rehashes, rehash_miss, revalidations, invalidations,
      stale_blocked, would_run_native, native_calls_total, segment_native, segment_alias_interp, diffgate_interp,
      selfmod, bad_entry_count, native_block_hits;
  int32_t valid_count, modules;
  uint32_t last_write_pc, last_write_addr, last_write_size, last_crc, bad_entry_owner, bad_entry_pc;
  int32_t range_links, range_index_overflow;
};
void overlay_loader_counters(OverlayLoaderCounters* out);

// The diagnostics' view (crash traces, the freeze heartbeat).
void overlay_loader_get_status(int32_t* active, int32_t* valid_count, int32_t* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, uint32_t* regions,
                               int max_regions, int32_t* regions_copied, uint32_t* last_crc,
                               int32_t* last_file_found);
void overlay_loader_get_counters(int32_t* loads, int32_t* invalidations, int32_t* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, uint32_t* loads_u32,
                                 int32_t* revalidations);
int overlay_loader_registered_count();

// ---- for the module cache (overlay_cache.cpp, overlay_modules.cpp) --------------------
int overlay_loader_free_candidate_slots();
int overlay_loader_module_count();
void overlay_loader_exact_bit_set(uint32_t phys);
// Clears the exact-entry bitmap (a lazy-index rebuild) / sets the bit of
// every registered candidate again (its end).
void overlay_loader_exact_bits_clear();
void overlay_loader_exact_bits_mark_candidates();
void overlay_loader_bump_loader_gen();
void overlay_loader_note_checked(uint32_t region);
void overlay_loader_note_file_found();
const char* overlay_loader_cache_dir();
const char* overlay_loader_game_id();
uint32_t overlay_loader_config_hash();
// Initialisation is running (on the set-up thread): page watching and the
// blocks' native generation wait for the activation on the main thread.
int overlay_loader_initialising();
// Loading is frozen or rollback resimulates: no module is loaded.
int overlay_loader_loading_blocked();

// ---- for the shadow comparison and the diagnostics (overlay_shadow.cpp, overlay_diag.cpp)
// One native call as the call ring keeps it.
struct OverlayRingEntry {
  uint32_t pc, crc, frame;
  uint64_t seq;
  uint32_t returned;
};
// The ring (OVERLAY_CALL_RING entries) and the number of entries written.
const OverlayRingEntry* overlay_loader_ring(uint64_t* written);
// The first candidate of the entry's chain, or -1.
int overlay_loader_entry_head(uint32_t phys);
// A candidate that must never run natively again (a shadow divergence or an
// escape out of its shadow run): no passes, device-touched.
void overlay_loader_bar_candidate(int c);
// Disabled for good (state 2), with the valid count kept.
void overlay_loader_disable_candidate(int c);
// The CRC of the candidate's ranges as RAM holds them now (0 and 0 when a
// range cannot be read) / the page-generation sum now.
int overlay_loader_live_crc(int c, uint32_t* crc);
uint32_t overlay_loader_live_gen(int c);
// The native function alone on cpu, as a call runs it: an outer module's
// pending cycles flushed, the candidate's module flush installed and run
// after, the outer one put back. Nothing counted, nothing recorded.
void overlay_loader_run_native_bare(CPUState* cpu, int c);
// Installs the running module's cycle flush (null: none).
void overlay_loader_install_flush(void (*flush)());
// The hottest native entry since the last call and its count, then every
// count zeroed (0 and 0 while the hot table is off).
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count);
// Test seam: the hot table on or off.
void overlay_loader_set_hot_table(int on);

// Test seam: the miss cache's two generations, to reach their wrap.
void overlay_loader_set_miss_generations(uint32_t watched_code, uint32_t loader);

// The crash report's "overlay_loader" member (the loader's state and
// counters, the shadow comparison's summary), signal-safe; host/ adds it to
// the report's sections.
struct DiagOut;
void overlay_crash_section(DiagOut& o);
