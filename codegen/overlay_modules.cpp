// Native overlay modules: loading one module file against its manifest and
// this runtime's binary interface, the host callback table it (and every
// BIOS module) receives, the two-step publication of the background
// compiler, the preload of BIOS-resident modules and the warm-up thread
// that maps the small boot-region modules early (see overlay_cache.h).
//
// A module file is a shared object exporting overlay_abi (0x00020022),
// overlay_init (given the table), overlay_flush_cycles, overlay_pair_id
// exactly when its manifest has a pair line, and func_XXXXXXXX per manifest
// function (the entry as the manifest writes it). Module files are loaded
// only when they and their folder are the user's own and written by no one
// else, through the descriptor that was checked. Modules that registered a
// candidate stay loaded for the process.
//
// Main thread, except prepare (the publisher's thread; it touches only the
// canonical root and its own record) and the warm-up thread (warm states by
// atomic exchange).
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/overlay_backend.h"
#include "codegen/overlay_cache.h"
#include "codegen/overlay_irq.h"
#include "diag/diag_marks.h"
#include "diag/host_span_ring.h"
#include "platform/plat_module.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/overlay_host_abi.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/core/psx_syscall.h"
#include "runtime/core/psx_timed_loads.h"
#include "runtime/core/traps.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/pgxp.h"

// The mod runtime's hooks for native code, through the machine's table as it
// stands at the call.
static int mod_function_entry(CPUState* cpu, uint32_t entry) { return g_psx_guest_hooks.function_entry(cpu, entry); }
static void mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) { g_psx_guest_hooks.instruction(cpu, pc, word); }
static uint32_t mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
  return g_psx_guest_hooks.memory_address(cpu, pc, word, address);
}
// Generated code indexes the table by slot: pin every offset.
#define SLOT(field, n) static_assert(offsetof(KelvaneOverlayHostCallbacks, field) == (n) * sizeof(void*), #field)
// Each assertion multiplies the slot number by the pointer size, so bail_first, slot 10, must sit
// at byte 80 when pointers are eight bytes. Inserting, removing or reordering a field shifts the
// ones after it and stops the build, instead of letting a module call through the wrong pointer.
SLOT(dispatch_call_probed, 0); SLOT(ci, 1); SLOT(ci_at, 2); SLOT(cpu_charge, 3);
SLOT(gte_execute, 4); SLOT(syscall, 5); SLOT(unknown_dispatch, 6); SLOT(inline_checks, 7);
SLOT(restore_state_escape, 8); SLOT(call_bail, 9); SLOT(bail_first, 10); SLOT(bail_resolved, 11);
SLOT(ws_backdrop_x, 12); SLOT(ws_x_margin, 13); SLOT(ws_sprite_tag, 14); SLOT(ws_backdrop_value, 15);
SLOT(native_bad_entry, 16); SLOT(cyc_load_word_slow, 17); SLOT(cyc_load_half_slow, 18); SLOT(cyc_load_byte, 19);
SLOT(cyc_lwc2_read, 20); SLOT(icache_fetch, 21); SLOT(muldiv_set, 22); SLOT(muldiv_stall, 23);
SLOT(mult_latency_s, 24); SLOT(mult_latency_u, 25); SLOT(gte_stall, 26); SLOT(gte_read, 27);
SLOT(slice_block, 28); SLOT(gte_read_data, 29); SLOT(gte_read_ctrl, 30); SLOT(gte_write_data, 31);
SLOT(gte_write_ctrl, 32); SLOT(rfe_mark_escape, 33); SLOT(ws_player_x_bound, 34); SLOT(gte_precision_store_word, 35);
SLOT(ws_depth_bound, 36); SLOT(ws_plane_nx, 37); SLOT(ws_xclip_bound, 38); SLOT(ws_cull_keep_result, 39);
SLOT(ws_aspect_cone_result, 40); SLOT(ws_angle_widen, 41); SLOT(game_text_native_ok, 42); SLOT(pgxp, 43);
SLOT(ws_screen_x_bound, 44); SLOT(mod_function_entry, 45); SLOT(debug_last_store_pc, 46); SLOT(ws_masked_reject, 47);
SLOT(ws_nclip_branch, 48); SLOT(ws_cull_scale, 49); SLOT(gte_nclip_exact_sign, 50); SLOT(mod_instruction, 51);
SLOT(mod_memory_address, 52); SLOT(mod_immediate_select, 53);
#undef SLOT
// The per-field checks say nothing about a field appended after the last slot; the total size
// does, so the slot count has to change together with the structure.
static_assert(sizeof(KelvaneOverlayHostCallbacks) == KELVANE_HOST_CALLBACK_SLOTS * sizeof(void*));
static_assert(KELVANE_OVERLAY_ABI_WORD == OVERLAY_ABI_WORD);

namespace {

// Masks off the top three address bits, so that 0x80010000, 0xA0010000 and 0x00010000 all compare
// as 0x00010000.
constexpr uint32_t PHYS = 0x1FFFFFFFu;

typedef uint32_t (*AbiFn)();
typedef void (*InitFn)(const KelvaneOverlayHostCallbacks*);
typedef void (*FlushFn)();
typedef uint64_t (*PairFn)();

uint32_t mult_latency_s(uint32_t rs) { return psx_mult_latency_s(rs); }
uint32_t mult_latency_u(uint32_t rs) { return psx_mult_latency_u(rs); }

// The callback table stores the address of this object, not a copy, so it needs static storage for
// as long as a module may run.
const KelvanePgxpHooks s_pgxp = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};
KelvaneOverlayHostCallbacks s_callbacks;

// What duplicate_pair compares a new manifest with. The records are a copy, because the manifest
// they came from is a local of load_one_dll_impl.
struct LoadedPair {
  uint64_t pair;
  std::vector<OverlayManifestRecord> recs;
  uint8_t tier;
  int provenance;
};

// Holds the paths of registered modules and also of accepted duplicates, whose own file was closed
// again. Refused files are not entered, so they can be tried later.
std::vector<std::string> s_loaded_paths;
std::vector<LoadedPair> s_loaded_pairs;
// Modules with candidates, for the process (never destroyed: they stay
// mapped until the end).
std::vector<PlatModule*>& kept() {
  static std::vector<PlatModule*>* v = new std::vector<PlatModule*>();
  return *v;
}
char s_last_load[OVERLAY_MSG_BYTES];
uint64_t s_load_last_us, s_load_max_us, s_load_total_us, s_no_manifest, s_cand_overflow, s_pair_aliases;

// ---- warm-up ------------------------------------------------------------------------------
std::atomic<int> s_warm_state[OVERLAY_CACHE_CAP];
// A handle counts only while its state is WARM_LOADED. Whoever moves the state away from
// WARM_LOADED by exchange takes over the handle and must close it.
PlatModule* s_warm_handle[OVERLAY_CACHE_CAP];
int s_image_warm_enabled = 1;
// Atomic because warm_main polls it while overlay_image_warm_wait may set it to zero to end the
// delay early.
std::atomic<uint64_t> s_image_warm_not_before_ms{0};
int s_capacity_warm_dropped = 0;
// Stays set after the thread has finished, until overlay_image_warm_wait joins it; until then no
// second seeding starts.
PlatThread* s_warm_thread = nullptr;
struct WarmItem {
  int entry;
  std::string path;
};
// The seeding moves idle to queued. From queued, the warm-up thread goes to loaded or failed and
// the main thread to cancelled; the first exchange wins. Seeding accepts only idle entries, so a
// failed one is not retried before a reset.
enum : int { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_LOADED = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };

// Takes ownership of the item list and deletes it at the end. It only opens the files: no export
// of a module is called here, and registration stays with load_one_dll_impl.
void warm_main(void* arg) {
  std::vector<WarmItem>* items = static_cast<std::vector<WarmItem>*>(arg);
  plat_thread_lower_priority();
  while (plat_mono_ms() < s_image_warm_not_before_ms) {
    // Sleeping in 20 ms steps lets a cancellation or a changed start time take effect soon. With a
    // start time of 5000 and a first check at 4950, the checks fall at about 4970, 4990 and 5010,
    // and the last one ends the wait.
    plat_sleep_ns(20ull * 1000000ull);
    bool any = false;
    for (const WarmItem& it : *items) any = any || s_warm_state[it.entry].load() == WARM_QUEUED;
    if (!any) break;  // everything was cancelled meanwhile
  }
  for (const WarmItem& it : *items) {
    if (s_warm_state[it.entry].load() == WARM_QUEUED) {
      char why[256];
      PlatModule* m = plat_module_open_checked(it.path.c_str(), why, sizeof why, nullptr);
      int expected = WARM_QUEUED;
      if (m) {
        // The handle must be in place before the exchange: as soon as the state reads WARM_LOADED,
        // overlay_image_warm_release may close it. After a successful exchange this thread must
        // not touch it again.
        s_warm_handle[it.entry] = m;
        if (s_warm_state[it.entry].compare_exchange_strong(expected, WARM_LOADED)) {
          g_overlay_image_warm_loaded++;
        } else {
          // The entry was cancelled while the file was being opened. The state never became
          // WARM_LOADED, so the handle still belongs to this thread and is closed here.
          s_warm_handle[it.entry] = nullptr;
          plat_module_close(m);
          s_warm_state[it.entry].store(WARM_IDLE);
        }
      } else if (!s_warm_state[it.entry].compare_exchange_strong(expected, WARM_FAILED)) {
        // A cancellation that arrived during a failed open takes precedence over the failure, and
        // the entry becomes idle again.
        s_warm_state[it.entry].store(WARM_IDLE);
      }
    }
    // Runs once per item whether it was opened, failed or cancelled, so the pending count gets
    // back to zero even when the wait ended because nothing was left to do.
    g_overlay_image_warm_pending--;
  }
  delete items;
}

// ---- loading one module -------------------------------------------------------------------

uint8_t tier_of_path(const char* path) {
  // The cache index decides when it knows the path; otherwise a folder named gcc or tcc does, with
  // gcc tested first. A path with neither gets tier 0.
  const int e = overlay_cache_find(path);
  if (e >= 0) return overlay_cache_entry(e)->tier;
  if (path_component_eq(path, "gcc")) return OVERLAY_TIER_GCC;
  if (path_component_eq(path, "tcc")) return OVERLAY_TIER_TCC;
  return 0;
}

bool same_records(const std::vector<OverlayManifestRecord>& a, const std::vector<OverlayManifestRecord>& b) {
  // Compares position by position, so the same functions in another order count as different.
  // Entries must match exactly, while range starts are compared as physical addresses.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    const OverlayFunctionRecord &x = a[i].f, &y = b[i].f;
    if (x.entry != y.entry || x.crc != y.crc || a[i].valid != b[i].valid || x.nranges != y.nranges) return false;
    for (int r = 0; r < x.nranges; r++)
      if ((x.starts[r] & PHYS) != (y.starts[r] & PHYS) || x.lengths[r] != y.lengths[r]) return false;
  }
  return true;
}

// A paired manifest with a valid provenance whose twin is loaded already.
bool duplicate_pair(const OverlayManifest& m, uint8_t tier) {
  // Without a pair, or with a provenance of zero or less, a manifest is never treated as a
  // duplicate and its module goes through normal registration.
  if (!m.paired || m.provenance <= 0) return false;
  for (const LoadedPair& p : s_loaded_pairs)
    if (p.pair == m.pair && p.tier == tier && p.provenance == m.provenance && same_records(p.recs, m.recs)) return true;
  return false;
}

// State of one pass over a module's exports. recs and fns grow together: fns[i] is the native code
// for recs[i], and registration relies on that.
struct ExportWalk {
  const OverlayManifest* m;
  std::vector<OverlayFunctionRecord> recs;
  std::vector<OverlayNativeFn> fns;
  uint64_t no_manifest = 0, overflow = 0;
  int free_slots;
};

void on_export(const char* name, void* address, void* ctx) {
  ExportWalk* w = static_cast<ExportWalk*>(ctx);
  // Thirteen characters are the five of func_ plus eight hexadecimal digits, as in func_80010000.
  // Other exports, such as overlay_init, are passed over without being counted.
  if (std::strlen(name) != 13 || std::strncmp(name, "func_", 5) != 0) return;
  char* end = nullptr;
  const unsigned long v = std::strtoul(name + 5, &end, 16);
  if (!end || *end || v == 0) return;
  const OverlayManifestRecord* rec = nullptr;
  // The first record with this entry is used, so a second record for the same address gets no
  // candidate from this export.
  for (const OverlayManifestRecord& r : w->m->recs)
    if (r.f.entry == uint32_t(v)) {
      rec = &r;
      break;
    }
  if (!rec || rec->f.nranges < 1) {
    w->no_manifest++;
    return;
  }
  // The module is not in the candidate table yet, so the limit is checked against what this walk
  // has collected: with 3 free slots the fourth function is counted as overflow and dropped.
  if (int(w->recs.size()) >= w->free_slots) {
    w->overflow++;
    return;
  }
  // A malformed record is left out without touching either counter. It shows later as fewer
  // registered functions than manifest records.
  if (!man_structurally_valid(*rec)) return;
  w->recs.push_back(rec->f);
  w->fns.push_back(reinterpret_cast<OverlayNativeFn>(address));
}

// Called for refusals as well as successes once real work has begun, so the total and the maximum
// include time spent on rejected modules.
void record_time(uint64_t t0) {
  s_load_last_us = plat_mono_us() - t0;
  s_load_total_us += s_load_last_us;
  if (s_load_last_us > s_load_max_us) s_load_max_us = s_load_last_us;
}

struct PathEq {
  const char* p;
  bool operator()(const std::string& s) const { return cache_path_equal(s.c_str(), p); }
};

}  // namespace

std::atomic<int> g_overlay_image_warm_pending{0}, g_overlay_image_warm_loaded{0};

const char* overlay_loader_arch_abi() { return "linux-x64"; }
uint32_t overlay_loader_codegen_hash() { return OVERLAY_CODEGEN_HASH; }

// Fills the one static table and returns its address. load_one_dll_impl passes that same table to
// overlay_init without filling it, so this has to run before the first module is loaded.
KelvaneOverlayHostCallbacks* overlay_loader_callbacks() {
  KelvaneOverlayHostCallbacks& t = s_callbacks;
  t.dispatch_call_probed = overlay_dispatch_call_probed;
  t.ci = overlay_ci_wrapper;
  t.ci_at = overlay_ci_at_wrapper;
  t.cpu_charge = overlay_cpu_charge;
  t.gte_execute = gte_execute;
  t.syscall = psx_syscall;
  t.unknown_dispatch = psx_unknown_dispatch;
  // This slot takes the result of a call made now, unlike its neighbours, which take a function's
  // address. Calling overlay_loader_callbacks again refreshes it.
  t.inline_checks = overlay_inline_checks();
  t.restore_state_escape = psx_restore_state_escape;
  // The bail slots hold addresses of the runtime's own variables, so native code reads and writes
  // the live values and not a snapshot.
  t.call_bail = &g_psx_call_bail;
  t.bail_first = &g_psx_bail_first;
  t.bail_resolved = &g_psx_bail_resolved;
  t.ws_backdrop_x = psx_ws_backdrop_x;
  t.ws_x_margin = psx_ws_x_margin;
  t.ws_sprite_tag = psx_ws_sprite_tag;
  t.ws_backdrop_value = psx_ws_backdrop_value;
  t.native_bad_entry = psx_native_bad_entry;
  t.cyc_load_word_slow = psx_cyc_load_word_slow;
  t.cyc_load_half_slow = psx_cyc_load_half_slow;
  t.cyc_load_byte = psx_cyc_load_byte;
  t.cyc_lwc2_read = psx_cyc_lwc2_read;
  t.icache_fetch = psx_icache_fetch_fn;
  t.muldiv_set = psx_muldiv_set;
  t.muldiv_stall = psx_muldiv_stall;
  t.mult_latency_s = mult_latency_s;
  t.mult_latency_u = mult_latency_u;
  t.gte_stall = psx_gte_stall;
  t.gte_read = psx_gte_read;
  t.slice_block = psx_slice_block_impl;
  t.gte_read_data = gte_read_data;
  t.gte_read_ctrl = gte_read_ctrl;
  t.gte_write_data = gte_write_data;
  t.gte_write_ctrl = gte_write_ctrl;
  t.rfe_mark_escape = psx_rfe_mark_escape;
  t.ws_player_x_bound = psx_ws_player_x_bound;
  t.gte_precision_store_word = gte_precision_store_word;
  t.ws_depth_bound = psx_ws_depth_bound;
  t.ws_plane_nx = psx_ws_plane_nx;
  t.ws_xclip_bound = psx_ws_xclip_bound;
  t.ws_cull_keep_result = psx_ws_cull_keep_result;
  t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
  t.ws_angle_widen = psx_ws_angle_widen;
  t.game_text_native_ok = psx_game_text_native_ok;
  t.pgxp = &s_pgxp;
  t.ws_screen_x_bound = psx_ws_screen_x_bound;
  t.mod_function_entry = mod_function_entry;
  t.debug_last_store_pc = &g_debug_last_store_pc;
  t.ws_masked_reject = psx_ws_masked_reject;
  t.ws_nclip_branch = psx_ws_nclip_branch;
  t.ws_cull_scale = psx_ws_cull_scale;
  t.gte_nclip_exact_sign = gte_nclip_exact_sign;
  t.mod_instruction = mod_instruction;
  t.mod_memory_address = mod_memory_address;
  t.mod_immediate_select = psx_mod_immediate_select;
  return &t;
}

int overlay_loader_path_loaded(const char* path) {
  for (const std::string& p : s_loaded_paths)
    if (cache_path_equal(p.c_str(), path)) return 1;
  return 0;
}

int overlay_loader_loaded_path_count() { return int(s_loaded_paths.size()); }

// Returns the number of registered candidates, 0 for a refusal, or -1 when the module repeats a
// loaded pair and its path is merely remembered. It owns preloaded from the call on: every return
// has either closed the handle or kept it, so the caller must not close it.
int load_one_dll_impl(const char* path, PlatModule* preloaded) {
  PlatModule* m = preloaded;
  // Shared exit for refusals. It closes the module if one is open, including a preloaded one; a t0
  // of zero means the attempt is left out of the timing figures.
  auto refuse = [&](uint64_t t0) {
    if (m) plat_module_close(m);
    if (t0) record_time(t0);
    return 0;
  };
  if (!path || !*path) return refuse(0);
  if (s_loaded_paths.size() >= OVERLAY_LOADED_CAP) {
    overlay_loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                       "MAX_LOADED_DLLS.",
                       int(OVERLAY_LOADED_CAP), path);
    return refuse(0);
  }
  const uint8_t tier = tier_of_path(path);
  const uint64_t t0 = plat_mono_us();
  const std::string ranges = overlay_sibling(path, ".ranges");
  OverlayManifest man;
  if (!overlay_manifest_read(ranges.c_str(), &man) || man.recs.empty()) {
    overlay_loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", ranges.c_str());
    return refuse(0);
  }
  const uint32_t dir_seg = overlay_dir_segment(path);
  // The segment in the manifest must agree with the one in the folder name, so a manifest copied
  // into another segment's folder is refused before its module is opened.
  if (man.seg != dir_seg) {
    overlay_loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                       ranges.c_str(), man.seg, dir_seg);
    return refuse(0);
  }
  // Decided before the shortage test below, because a duplicate takes no candidate slots and
  // should be accepted even when the table is full.
  const bool dup = duplicate_pair(man, tier);
  const int entry = overlay_cache_find(path);
  if (!dup && entry >= 0) {
    // Normally the whole manifest has to fit. With no slot free at all, the indexed count is used
    // instead, but at least 1: an entry with 0 indexed functions still asks for one slot. If the
    // cache then suppresses the entry, the file is not even opened.
    int needed = int(man.recs.size());
    if (overlay_loader_free_candidate_slots() == 0) {
      needed = overlay_cache_entry(entry)->indexed;
      if (needed < 1) needed = 1;
    }
    if (cache_entry_suppress_for_shortfall(entry, needed)) return refuse(0);
  }
  if (!m) {
    char why[256];
    m = plat_module_open_checked(path, why, sizeof why, nullptr);
    if (!m) {
      overlay_loader_log("dlopen(%s) failed: %s", path, why);
      return refuse(t0);
    }
  }
  const AbiFn abi = reinterpret_cast<AbiFn>(plat_module_symbol(m, "overlay_abi"));
  // A module without the export gets word 0, which differs from the required word and is refused
  // by the same test.
  const uint32_t word = abi ? abi() : 0;
  if (word != OVERLAY_ABI_WORD) {
    overlay_loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname "
                       "deletion",
                       path, word, unsigned(OVERLAY_ABI_WORD));
    return refuse(t0);
  }
  const PairFn pair = reinterpret_cast<PairFn>(plat_module_symbol(m, "overlay_pair_id"));
  // Both sides must agree on whether there is a pair, and then on its value; the && keeps a
  // missing export from being called. While a new module and manifest are being put in place, one
  // may be newer than the other, so the files are left alone for a later attempt.
  if (bool(pair) != man.paired || (pair && pair() != man.pair)) {
    overlay_loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in "
                       "progress)",
                       path);
    return refuse(t0);
  }
  const InitFn init = reinterpret_cast<InitFn>(plat_module_symbol(m, "overlay_init"));
  if (!init) {
    overlay_loader_log("no overlay_init in %s", path);
    return refuse(t0);
  }
  // Each manifest entry must have its export before any is registered: entry 0x8001A2B0 needs
  // func_8001A2B0. One missing name refuses the module as a whole. The name takes 13 characters
  // and a terminator, which fits the 16 bytes.
  for (const OverlayManifestRecord& r : man.recs) {
    char name[16];
    std::snprintf(name, sizeof name, "func_%08X", r.f.entry);
    if (!plat_module_symbol(m, name)) {
      overlay_loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
      return refuse(t0);
    }
  }
  const FlushFn flush = reinterpret_cast<FlushFn>(plat_module_symbol(m, "overlay_flush_cycles"));
  if (!flush) {
    overlay_loader_log("no ABI-v11 cycle flush export in %s", path);
    return refuse(t0);
  }
  // Reached only after the duplicate has passed the same interface, pair and export checks as any
  // other module. Its overlay_init is never called; calls keep going to the candidates registered
  // earlier, and remembering the path stops it from being loaded again.
  if (dup) {
    s_pair_aliases++;
    overlay_loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    plat_module_close(m);
    s_loaded_paths.emplace_back(std::string(path).substr(0, OVERLAY_PATH_MAX));
    record_time(t0);
    return -1;
  }
  if (overlay_loader_module_count() >= int(OVERLAY_MODULE_CAP)) {
    overlay_loader_log("overlay DLL owner table full for %s", path);
    return refuse(t0);
  }
  // All or nothing: with 40 slots free, a manifest of 41 functions registers none of them, and all
  // 41 are added to the overflow count.
  if (overlay_loader_free_candidate_slots() < int(man.recs.size())) {
    s_cand_overflow += man.recs.size();
    overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                       "native coverage is falling back to the interpreter",
                       int(OVERLAY_CAND_CAP), path, int(man.recs.size()));
    return refuse(t0);
  }
  ExportWalk w;
  w.m = &man;
  w.free_slots = overlay_loader_free_candidate_slots();
  // The walk comes first: a module without a symbol table is refused before
  // its initialisation runs.
  std::vector<std::pair<std::string, void*>> exports;
  // The callback only copies names and addresses; matching them to the manifest waits until the
  // walk has succeeded and overlay_init has run.
  if (plat_module_exports(
          m, [](const char* n, void* a, void* c) { static_cast<decltype(exports)*>(c)->emplace_back(n, a); },
          &exports) < 0) {
    overlay_loader_log("no export dir in %s", path);
    return refuse(t0);
  }
  // Must come before registration, because a registered function may be dispatched to and its code
  // reaches the runtime through this table.
  init(&s_callbacks);
  for (const auto& e : exports) on_export(e.first.c_str(), e.second, &w);
  s_no_manifest += w.no_manifest;
  s_cand_overflow += w.overflow;
  const int registered =
      w.recs.empty() ? 0
                     : overlay_loader_register_module(w.recs.data(), w.fns.data(), int(w.recs.size()), flush, tier);
  // Equal only if each manifest record produced a candidate. Two records sharing one entry, for
  // example, yield one candidate out of 2, and the module is then not remembered as a pair that
  // later files could reuse.
  const bool complete = registered == int(man.recs.size());
  if (man.paired && man.provenance > 0 && complete && s_loaded_pairs.size() < OVERLAY_LOADED_CAP)
    s_loaded_pairs.push_back({man.pair, man.recs, tier, man.provenance});
  if (!w.overflow)
    overlay_loader_log("loaded %s -> %d candidates (%u no-manifest)", path, registered, unsigned(w.no_manifest));
  else
    overlay_loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                       "falling back to the interpreter. Raise CAND_CAP.",
                       int(OVERLAY_CAND_CAP), path, registered, (unsigned long long)w.overflow);
  record_time(t0);
  // Nothing can call into the module, so it is closed although overlay_init has run. The path is
  // not recorded, which leaves a later attempt open.
  if (registered <= 0) {
    plat_module_close(m);
    return 0;
  }
  std::snprintf(s_last_load, sizeof s_last_load, "%s", overlay_loader_last_msg());
  kept().push_back(m);
  s_loaded_paths.emplace_back(std::string(path).substr(0, OVERLAY_PATH_MAX));
  return registered;
}

// ---- publication ------------------------------------------------------------------------------

struct OverlayPreparedModule {
  // Owned by the record between prepare and exactly one call of commit or discard.
  PlatModule* module;
  char path[OVERLAY_PATH_MAX + 1];
};

namespace {

// The path's canonical form inside the canonical cache root with a module
// name; false (with the message) otherwise.
bool publishable(const char* path, char* canon, size_t size) {
  const char* root = overlay_loader_canonical_root();
  if (!root) {
    overlay_loader_log("publication rejected: cache root %s does not canonicalize", overlay_loader_cache_dir());
    return false;
  }
  if (!overlay_path_canonicalize(path, canon, size) || !cache_path_under(canon, root)) return false;
  const char* slash = std::strrchr(canon, '/');
  // Only the last path component is parsed, and it must have the form of a cache module name.
  return psx_overlay_cache_name_parse(slash ? slash + 1 : canon, nullptr, nullptr) != 0;
}

}  // namespace

// Does the opening on the publisher's thread, so that the main thread is left with checking and
// registration. A null result means nothing was kept open and there is nothing to discard.
OverlayPreparedModule* overlay_loader_prepare_published(const char* path) {
  if (!overlay_loader_activated() || !path || !*path) return nullptr;
  char canon[OVERLAY_PATH_MAX + 1];
  if (!publishable(path, canon, sizeof canon)) return nullptr;
  char why[256];
  PlatModule* m = plat_module_open_checked(canon, why, sizeof why, nullptr);
  if (!m) return nullptr;
  OverlayPreparedModule* rec = new OverlayPreparedModule{m, {}};
  std::snprintf(rec->path, sizeof rec->path, "%s", canon);
  return rec;
}

// Consumes the record whatever the outcome; the caller must not discard it afterwards. The result
// is that of load_one_dll_impl, with 0 also when the load was not attempted.
int overlay_loader_commit_published(OverlayPreparedModule* rec) {
  if (!rec) return 0;
  PlatModule* m = rec->module;
  const std::string path = rec->path;
  delete rec;
  int result = 0;
  char canon[OVERLAY_PATH_MAX + 1];
  // Asked again because loading may have been blocked, the loader switched off, the path changed
  // or the same file loaded since prepare ran.
  if (!overlay_loader_loading_blocked() && overlay_loader_active() && !path.empty() &&
      publishable(path.c_str(), canon, sizeof canon) && !overlay_loader_path_loaded(canon)) {
    const uint64_t t = host_span_begin();
    // The handle now belongs to the load, which is why this branch returns without reaching the
    // close below.
    result = load_one_dll_impl(canon, m);
    host_span_end(3, t, uint32_t(result));
    return result;
  }
  plat_module_close(m);
  return 0;
}

void overlay_loader_discard_prepared(OverlayPreparedModule* rec) {
  if (!rec) return;
  plat_module_close(rec->module);
  delete rec;
}

// ---- BIOS-resident modules and warm-up -------------------------------------------------------

void load_bios_resident_shards() {
  int loaded = 0, candidates = 0;
  for (int i = 0; i < overlay_cache_entry_count(); i++) {
    const OverlayCacheEntry* e = overlay_cache_entry(i);
    // Takes only accepted entries whose functions are all indexed: one with 5 functions and 4
    // indexed is skipped.
    if (!e->bios_resident || !e->accepted || e->indexed != e->functions || e->suppressed ||
        overlay_loader_path_loaded(e->path.c_str()))
      continue;
    // Copied so that the name stays valid whatever the load does to the cache entry, which it may
    // suppress.
    const std::string path = e->path;
    const uint64_t t = host_span_begin();
    const int r = load_one_dll_impl(path.c_str(), nullptr);
    host_span_end(5, t, uint32_t(r));
    // A duplicate returns -1 and a refusal 0; neither adds to the totals.
    if (r > 0) {
      loaded++;
      candidates += r;
    }
  }
  if (loaded) overlay_loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, candidates);
}

void overlay_image_warm_configure(int enabled, uint64_t not_before_ms) {
  s_image_warm_enabled = enabled;
  s_image_warm_not_before_ms = not_before_ms;
}

// Queues small modules of one region for the warm-up thread. Does nothing when warming is off, no
// candidate slot is free, warmed modules were dropped for capacity, or an earlier thread has not
// been joined.
void overlay_image_warm_seed_boot_text() {
  if (!s_image_warm_enabled || overlay_loader_free_candidate_slots() == 0 || s_capacity_warm_dropped ||
      s_warm_thread)
    return;
  std::vector<WarmItem>* items = new std::vector<WarmItem>();
  for (int i = 0; i < overlay_cache_entry_count() && i < int(OVERLAY_CACHE_CAP); i++) {
    const OverlayCacheEntry* e = overlay_cache_entry(i);
    // Small means one to eight functions: an entry with 8 is queued, one with 9 is not.
    if (e->region != 0x00010000u || e->suppressed || e->functions < 1 || e->functions > 8) continue;
    int expected = WARM_IDLE;
    if (!s_warm_state[i].compare_exchange_strong(expected, WARM_QUEUED)) continue;
    items->push_back({i, e->path});
    // Counted before the thread exists, so its decrements cannot overtake the increments.
    g_overlay_image_warm_pending++;
  }
  if (items->empty()) {
    delete items;
    return;
  }
  const int n = int(items->size());
  // The entry numbers are needed to undo the queueing if the thread does not start, at which point
  // items is already deleted. After a successful start items belongs to warm_main and must not be
  // read here.
  std::vector<int> queued;
  for (const WarmItem& it : *items) queued.push_back(it.entry);
  s_warm_thread = plat_thread_start("ovl-image-warm", 0, warm_main, items);
  if (!s_warm_thread) {
    delete items;
    for (int e : queued) s_warm_state[e].store(WARM_IDLE);
    g_overlay_image_warm_pending -= n;
  }
}

// Affects only an entry still waiting or being opened. A loaded one keeps its mapping until it is
// released.
void overlay_image_warm_cancel(int entry) {
  if (entry < 0 || entry >= int(OVERLAY_CACHE_CAP)) return;
  int expected = WARM_QUEUED;
  s_warm_state[entry].compare_exchange_strong(expected, WARM_CANCELLED);
}

void overlay_image_warm_release(int entry) {
  if (entry < 0 || entry >= int(OVERLAY_CACHE_CAP)) return;
  int expected = WARM_LOADED;
  // The exchange lets a single caller take the handle, so a repeated release finds the entry idle
  // and closes nothing.
  if (s_warm_state[entry].compare_exchange_strong(expected, WARM_IDLE)) {
    plat_module_close(s_warm_handle[entry]);
    s_warm_handle[entry] = nullptr;
  } else {
    overlay_image_warm_cancel(entry);
  }
}

void overlay_image_warm_drop_all() {
  // Set before the releases so that seeding stays off from here on; only overlay_modules_reset
  // clears it.
  s_capacity_warm_dropped = 1;
  for (int i = 0; i < int(OVERLAY_CACHE_CAP); i++) overlay_image_warm_release(i);
}

int overlay_image_warm_state(int entry) {
  return entry >= 0 && entry < int(OVERLAY_CACHE_CAP) ? s_warm_state[entry].load() : WARM_IDLE;
}

void overlay_image_warm_wait() {
  if (!s_warm_thread) return;
  // Ends the start delay but cancels nothing: the join lasts until the thread has opened every
  // item still queued.
  s_image_warm_not_before_ms = 0;
  plat_thread_join(s_warm_thread);
  s_warm_thread = nullptr;
}

const char* overlay_module_last_load() { return s_last_load; }

void overlay_module_stats(OverlayModuleStats* out) {
  // The initialiser below is positional, so its order has to follow the fields of
  // OverlayModuleStats.
  if (!out) return;
  *out = {s_load_last_us, s_load_max_us, s_load_total_us, s_no_manifest, s_cand_overflow, s_pair_aliases,
          int32_t(s_loaded_paths.size()), int32_t(s_loaded_pairs.size())};
}

// Modules stay mapped: their functions may still be on the stack of a test
// that resets between cases, and nothing of theirs is reachable afterwards.
void overlay_modules_reset() {
  // Joining first leaves this thread alone with the warm states and handles, so the loop can use
  // plain loads and stores instead of exchanges.
  overlay_image_warm_wait();
  for (int i = 0; i < int(OVERLAY_CACHE_CAP); i++) {
    if (s_warm_state[i].load() == WARM_LOADED) plat_module_close(s_warm_handle[i]);
    s_warm_handle[i] = nullptr;
    s_warm_state[i].store(WARM_IDLE);
  }
  g_overlay_image_warm_pending = 0;
  g_overlay_image_warm_loaded = 0;
  s_capacity_warm_dropped = 0;
  s_image_warm_enabled = 1;
  // Forgetting paths and pairs lets the same files be loaded again after a reset; the list
  // returned by kept() is left as it is.
  s_loaded_paths.clear();
  s_loaded_pairs.clear();
  s_last_load[0] = 0;
  s_load_last_us = s_load_max_us = s_load_total_us = s_no_manifest = s_cand_overflow = s_pair_aliases = 0;
}
