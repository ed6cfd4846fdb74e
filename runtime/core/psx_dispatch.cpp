// The dispatch loop and the game-table lookups.
//
// Order of attempts for one guest address: a mod's replacement, a BIOS
// shortcut, the call-vector stubs at 0xA0/0xB0/0xC0 (answered from the four
// words in guest memory), game text that must take the dirty-RAM path, the
// backend's table (kernel bodies in RAM only while blessed), and finally the
// dirty-RAM path, which runs unchanged game code through the game tables or
// interprets; an address nothing can run is reported as unknown.
//
// Invariants: g_psx_dispatch_depth equals the number of loops on the host
// stack; the bail flag is clear whenever the outermost loop runs code. The
// frames of this loop hold no resources, so a jump to the scheduler's
// landing point may discard them.
#include "runtime/core/psx_dispatch.h"

#include <cstdio>

#include "diag/diag_probes.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/stub_interpreter.h"
#include "runtime/core/traps.h"

int g_psx_dispatch_depth = 0;
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
int g_psx_mod_guest_functions = 0;
int g_psx_mod_function_entry_hooks = 0;
uint32_t g_psx_mod_function_entry_gen = 0;
int g_psx_mod_instruction_hooks = 0;
int g_psx_cps_mode = 1;  // every translated call and return comes back to this loop
int g_psx_mod_entry_depth = 0;

namespace {
int no_entry(CPUState*, uint32_t) { return 0; }
void no_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t same_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
int not_hooked(uint32_t) { return 0; }
void no_context(ModFunctionEntryContext* ctx) {
  if (ctx) *ctx = {};
}
void no_restore(const ModFunctionEntryContext*) {}
int no_scope() { return 0; }
constexpr PsxGuestHooks kNoHooks = {no_entry,   no_entry,   no_instruction, same_address, not_hooked,
                                    not_hooked, no_context, no_restore,     no_scope};
}  // namespace

PsxGuestHooks g_psx_guest_hooks = kNoHooks;

void psx_guest_hooks_set(const PsxGuestHooks* h) {
  PsxGuestHooks& t = g_psx_guest_hooks;
  t = kNoHooks;
  if (!h) return;
  if (h->function_entry) t.function_entry = h->function_entry;
  if (h->dispatch_guest_function) t.dispatch_guest_function = h->dispatch_guest_function;
  if (h->instruction) t.instruction = h->instruction;
  if (h->memory_address) t.memory_address = h->memory_address;
  if (h->instruction_hooked) t.instruction_hooked = h->instruction_hooked;
  if (h->function_entry_hooked) t.function_entry_hooked = h->function_entry_hooked;
  if (h->entry_context_save) t.entry_context_save = h->entry_context_save;
  if (h->entry_context_restore) t.entry_context_restore = h->entry_context_restore;
  if (h->host_output_scope) t.host_output_scope = h->host_output_scope;
}

static const PsxGameTables k_empty_game_tables = {};
static const PsxGameTables* s_game = &k_empty_game_tables;

enum : uint32_t {
  PHYS_MASK = 0x1FFFFFFFu,
  RAM_SPACE = 0x1F800000u,  // any of these bits set: not the main-RAM window
  ROM_BASE = 0x1FC00000u,
  SCRATCH_LO = 0x1F800000u,
  SCRATCH_HI = 0x1F800400u,
  R_T0 = 8,
  R_SP = 29,
  R_RA = 31,
};

static inline int in_range(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v < hi; }

// ---- canonical addresses ---------------------------------------------------------

uint32_t psx_dispatch_canonical(const PsxBiosDispatchTable* t, uint32_t pc) {
  uint32_t phys = pc & PHYS_MASK;
  uint32_t code_lo = t ? t->ram_code_lo : 0, code_hi = t ? t->ram_code_hi : 0;
  uint32_t code_to_rom = t ? t->ram_code_rom - code_lo : 0;
  if ((phys & RAM_SPACE) == 0) {
    uint32_t r = phys & g_psx_ram_mask;
    return in_range(r, code_lo, code_hi) ? r + code_to_rom : r;
  }
  const PsxBiosImage& img = psx_bios_image;
  uint32_t krom = ROM_BASE + img.kbless_rom_off;
  uint32_t klen = img.kbless_ram_hi - img.kbless_ram_lo;
  if (img.kbless_ram_hi > img.kbless_ram_lo && in_range(phys, krom, krom + klen)) return phys - krom + img.kbless_ram_lo;
  if (in_range(phys, code_lo, code_hi)) return phys + code_to_rom;
  return phys;
}

const PsxDispatchEntry* psx_dispatch_table_find(const PsxBiosDispatchTable* t, uint32_t key) {
  if (!t || !t->entries) return nullptr;
  uint32_t lo = 0, hi = t->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t k = t->entries[mid].key;
    if (k == key) return &t->entries[mid];
    if (k < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

static int kernel_key(uint32_t k) {
  return psx_bios_image.kbless_ram_hi > psx_bios_image.kbless_ram_lo &&
         in_range(k, psx_bios_image.kbless_ram_lo, psx_bios_image.kbless_ram_hi);
}

// The segment a key is expected to be called through: kernel bodies by their
// plain physical address, the RAM copy of ROM code through KSEG0 RAM, other
// ROM code through KSEG1.
static uint32_t expected_segment_form(const PsxBiosDispatchTable* t, uint32_t k) {
  if (kernel_key(k)) return k;
  uint32_t rom_lo = t->ram_code_rom, rom_hi = t->ram_code_rom + (t->ram_code_hi - t->ram_code_lo);
  if (t->ram_code_hi > t->ram_code_lo && in_range(k, rom_lo, rom_hi)) return k - rom_lo + t->ram_code_lo + 0x80000000u;
  return k | 0xA0000000u;
}

// ---- call vectors ------------------------------------------------------------------

static inline void charge_insn(CPUState* cpu, uint32_t pc, uint32_t mask) {
  psx_icache_fetch(cpu, pc);
  psx_cyc_step(cpu, mask);
}

// The BIOS's A0/B0/C0 stubs in their two unpatched forms; 1 when pc now
// holds the target.
static int call_vector(CPUState* cpu, uint32_t pc, uint32_t phys) {
  uint32_t w0 = cpu->read_word(phys), w1 = cpu->read_word(phys + 4);
  uint32_t w2 = cpu->read_word(phys + 8), w3 = cpu->read_word(phys + 12);
  uint32_t target;
  const uint32_t t0 = 1u << R_T0;
  if ((w0 >> 16) == 0x2408u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
    target = (uint32_t)(int32_t)(int16_t)(w0 & 0xFFFFu);
    charge_insn(cpu, pc, t0);
    charge_insn(cpu, pc + 4, t0);
    charge_insn(cpu, pc + 8, 0);
  } else if ((w0 >> 16) == 0x3C08u && (w1 >> 16) == 0x2508u && w2 == 0x01000008u && w3 == 0) {
    target = ((w0 & 0xFFFFu) << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
    charge_insn(cpu, pc, t0);
    charge_insn(cpu, pc + 4, t0);
    charge_insn(cpu, pc + 8, t0);
    charge_insn(cpu, pc + 12, 0);
  } else {
    return 0;
  }
  cpu->gpr[R_T0] = target;
  cpu->pc = target;
  return 1;
}

// ---- one address ------------------------------------------------------------------------

// A table function bracketed by the function-entry recorder (kept out of
// line: the plain call is one flag test away).
__attribute__((noinline)) static void run_traced(PsxGuestFn fn, CPUState* cpu, uint32_t pc) {
  const uint64_t token = g_diag_probes.fn_enter(cpu, pc);
  fn(cpu);
  g_diag_probes.fn_leave(cpu, pc, token);
}

// What every dispatch leaves behind: the function-entry trace, and a bail the
// outermost loop flattened since the last dispatch entered in the bail
// ledger with where the guest went on.
void psx_dispatch_note(CPUState* cpu, uint32_t pc) {
  static uint64_t s_last_flat = 0;
  const uint32_t sp = cpu->gpr[R_SP], ra = cpu->gpr[R_RA];
  fntrace_record(cpu, cpu->gpr, pc);
  if (__builtin_expect(g_psx_bail_flattened != s_last_flat, 0)) {
    s_last_flat = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, pc, ra);
  }
}

static void run_address(const PsxBiosDispatchTable* t, CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  psx_dispatch_note(cpu, pc);
  cpu->pc = 0;
  uint32_t phys = pc & PHYS_MASK;
  // No code is fetched from the scratchpad or the I/O registers: the fetch
  // is a bus error, taken as the guest's exception.
  if (__builtin_expect(psx_fetch_bus_error(pc), 0)) {
    psx_raise_fetch_bus_error(cpu, pc);
    return;
  }

  if (g_psx_mod_guest_functions && g_psx_guest_hooks.dispatch_guest_function(cpu, pc)) return;
  if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, phys)) {
    cpu->pc = cpu->gpr[R_RA];
    return;
  }
  if ((phys == 0xA0u || phys == 0xB0u || phys == 0xC0u) && call_vector(cpu, pc, phys)) return;

  // Game text: the BIOS's RAM code window before the game loaded over it, and
  // changed game pages, go to the dirty-RAM path before the BIOS table.
  int low = t && t->ram_code_hi > t->ram_code_lo && in_range(phys, t->ram_code_lo, t->ram_code_hi);
  int started = fntrace_is_game_started();
  if ((low && (started || dirty_ram_text_native_ok(phys))) ||
      (psx_game_address_in_text(pc) && dirty_ram_is_dirty(phys))) {
    if (dirty_ram_dispatch(cpu, pc, return_pc)) return;
  }

  uint32_t k = psx_dispatch_canonical(t, pc);
  const PsxDispatchEntry* e = psx_dispatch_table_find(t, k);
  if (e && kernel_key(k) && !psx_kernel_bless_dispatchable(k)) e = nullptr;
  if (e && e->fn) {
    g_debug_current_func_addr = k;
    diag_trace_dispatch(k);
    if (((pc ^ expected_segment_form(t, k)) & 0xE0000000u) != 0)
      psx_segment_miss_record_kind(pc, k, cpu->gpr[R_RA], cpu->gpr[R_SP], (uint32_t)s_frame_count, 1);
    if (__builtin_expect(s_fn_trace_active, 0))
      run_traced(e->fn, cpu, pc);
    else
      e->fn(cpu);
    g_dispatch_static_hits++;
    return;
  }
  if (!dirty_ram_dispatch(cpu, pc, return_pc)) psx_unknown_dispatch(cpu, pc, k);
}

static inline int in_scratchpad(uint32_t a) { return in_range(a, SCRATCH_LO, SCRATCH_HI); }

// The outermost loop takes an unwind over and goes on where the guest went.
static inline uint32_t flatten_bail(CPUState* cpu) {
  g_psx_call_bail = 0;
  g_psx_bail_flattened++;
  return cpu->pc;
}

int psx_dispatch_loop(const PsxBiosDispatchTable* t, CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  const int depth_at_entry = g_psx_dispatch_depth++;
  const int outermost = depth_at_entry == 0;
  const uint32_t sp_at_entry = cpu->gpr[R_SP];

  for (;;) {
    run_address(t, cpu, pc, return_pc);
    psx_rfe_escape_check(cpu);

    if (g_psx_call_bail) {
      if (return_pc && cpu->pc == return_pc && cpu->gpr[R_SP] == sp_at_entry) {
        g_psx_call_bail = 0;
        g_psx_bail_resolved++;
        break;  // the unwind ends at the call it belongs to
      }
      if (!outermost) {
        g_psx_dispatch_depth--;
        return 0;
      }
      if ((pc = flatten_bail(cpu)) == 0) goto finished;
      continue;
    }

    uint32_t next = cpu->pc;
    if (next && (!return_pc || next != return_pc)) {
      pc = next;
      continue;
    }
    if (next) {  // back at return_pc: returned, or a deeper activation got there
      uint32_t sp = cpu->gpr[R_SP];
      if (sp == sp_at_entry || ((in_scratchpad(sp) != in_scratchpad(sp_at_entry)) && cpu->gpr[R_RA] == return_pc))
        break;
      pc = next;
      continue;
    }
    if (!return_pc) {
      if (outermost) goto finished;
      g_psx_dispatch_depth--;
      return 0;
    }
    if (cpu->gpr[R_SP] == sp_at_entry && cpu->gpr[R_RA] == return_pc) break;
    // The guest left the call some other way (a longjmp, a thread switch).
    g_psx_call_bail = 1;
    cpu->pc = cpu->gpr[R_RA];
    g_psx_bail_first++;
    if (!outermost) {
      g_psx_dispatch_depth--;
      return 0;
    }
    // Continuing at 0 would dispatch an address that is never dispatchable,
    // forever: an abandoned call with nowhere to go has simply finished.
    if ((pc = flatten_bail(cpu)) == 0) goto finished;
  }

  // The call completed at return_pc.
  g_psx_dispatch_depth--;
  cpu->pc = 0;
  if (outermost) {
    psx_check_interrupts_at(cpu, return_pc);
    if (cpu->pc == return_pc) cpu->pc = 0;
  }
  return 1;

finished:  // the outermost loop ran out of guest code
  psx_check_interrupts(cpu);
  g_psx_dispatch_depth--;
  return 0;
}

// ---- game tables ----------------------------------------------------------------------------

uint32_t g_psx_native_gen = 1;

int psx_game_tables_register(const PsxGameTables* g) {
  g_psx_native_gen++;
  if (!g) {
    s_game = &k_empty_game_tables;
    return 0;
  }
  const char* why = nullptr;
  uint32_t bad = 0;
  if ((g->index_count && !g->index) || (g->record_count && !g->records) || (g->range_count && !g->ranges))
    why = "a table pointer is missing";
  for (uint32_t i = 0; !why && i < g->index_count; ++i)
    if (g->index[i] > g->record_count) why = "an index slot names no record", bad = i;
  for (uint32_t i = 0; !why && i < g->record_count; ++i) {
    const PsxGameDispatchRecord& r = g->records[i];
    if (r.first_range > g->range_count || r.range_count > g->range_count - r.first_range)
      why = "a record's code ranges lie outside the range table", bad = i;
    else if (r.address & 3u)
      why = "a record address is not word-aligned", bad = i;
  }
  if (why) {
    std::fprintf(stderr, "kelvane: game dispatch tables refused: %s (entry %u)\n", why, bad);
    return -1;
  }
  s_game = g;
  return 0;
}

const PsxGameTables* psx_game_tables() { return s_game; }

static const PsxGameDispatchRecord* game_record(uint32_t pc) {
  const PsxGameTables* g = s_game;
  if (pc & 3u) return nullptr;
  uint32_t off = (pc & PHYS_MASK) - g->index_base;
  uint32_t slot = off >> 2;
  if (slot >= g->index_count) return nullptr;  // also catches addresses below the base
  uint32_t v = g->index[slot];
  if (!v) return nullptr;
  const PsxGameDispatchRecord* r = &g->records[v - 1];
  return r->address == pc ? r : nullptr;
}

static const uint32_t* record_ranges(const PsxGameDispatchRecord* r) {
  static_assert(sizeof(PsxGameCodeRange) == 8, "ranges are {start, length} word pairs");
  return reinterpret_cast<const uint32_t*>(&s_game->ranges[r->first_range]);
}

int psx_game_text_native_ok(uint32_t pc) {
  const PsxGameDispatchRecord* r = game_record(pc);
  return r && r->range_count && dirty_ram_text_native_ok_ranges_from(record_ranges(r), r->range_count, pc);
}

int psx_game_text_native_ok_full(uint32_t pc) {
  const PsxGameDispatchRecord* r = game_record(pc);
  return r && r->range_count && dirty_ram_text_native_ok_ranges(record_ranges(r), r->range_count);
}

int psx_game_is_function_entry(uint32_t pc) { return game_record(pc) != nullptr; }

int psx_game_address_in_text(uint32_t pc) { return in_range(pc & PHYS_MASK, s_game->text_lo, s_game->text_hi); }

int psx_dispatch_game_compiled(CPUState* cpu, uint32_t pc) {
  const PsxGameDispatchRecord* r = game_record(pc);
  if (!r || !r->range_count || !r->fn) return 0;
  if (!dirty_ram_text_native_ok_ranges_from(record_ranges(r), r->range_count, pc)) return 0;
  psx_check_interrupts_dispatch_entry(cpu, pc);
  cpu->pc = r->resume;
  if (psx_vsync_query_hle_try(cpu, pc)) return 1;
  r->fn(cpu);
  return 1;
}
