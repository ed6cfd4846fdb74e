// The dirty-RAM interpreter's dispatcher, run loop and span runs (see
// dirty_ram_interp.h). Every entry saves and restores the interpreter flag
// and the execution phase, so nested entries (interpreter -> translated
// code -> dispatcher -> interpreter) unwind cleanly; every run ends with the
// pending kernel load committed.
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_diag.h"

#include <cstdio>
#include <cstdlib>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/stub_interpreter.h"

int g_dirty_interp_active = 0;
int g_exec_phase = 0;
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
uint32_t g_dirty_interp_chain_target = 0;
uint64_t s_last_dirty_irq_pump_insns = 0;
uint32_t g_dirty_span_lo = 0, g_dirty_span_hi = 0;
static uint32_t s_interp_entry_poll = 0;

uint64_t g_dirty_ram_insns_run = 0, g_dirty_ram_blocks_run = 0, g_dirty_ram_native_handoffs = 0,
         g_dirty_ram_guard_yields = 0, g_dirty_ram_aborts = 0, g_dirty_window_dispatches = 0,
         g_dirty_pump_count = 0, g_dirty_pump_max_gap_insns = 0,
         g_async_rfe_fire_count = 0, g_sentinel_reach_dirty = 0;


uint64_t g_pczero_count = 0;
static struct {
  uint32_t pc, ra, safe_resume;
  int in_exc;
} s_pczero_first;

DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];

void dirty_ram_pczero_first(uint32_t* addr, uint32_t* ra, uint32_t* safe_resume, int* in_exc) {
  if (addr) *addr = s_pczero_first.pc;
  if (ra) *ra = s_pczero_first.ra;
  if (safe_resume) *safe_resume = s_pczero_first.safe_resume;
  if (in_exc) *in_exc = s_pczero_first.in_exc;
}

static DirtyRamSpanFailure s_span_fail = {};

static int recursion_limit() {
  static int s_limit = -1;
  if (s_limit < 0) {
    s_limit = (int)psx_env_int("PSX_RECURSION_LIMIT", 256, 32, 1 << 20, PSX_ENV_CLAMP);
  }
  return s_limit;
}

static int entry_poll_on() {
  static int s_on = -1;
  if (s_on < 0) s_on = psx_env_on_by_default("PSX_DIRTY_ENTRY_POLL");
  return s_on;
}

static inline int in_kernel(uint32_t a) { return (a & 0x1FFFFFFFu) < 0x10000u; }
static inline uint32_t page_of(uint32_t a) { return (a & 0x1FFFFFFFu) >> 12; }

static DirtyRamPcEntry* pc_table_entry(uint32_t phys) {
  uint32_t h = (phys * 0x9E3779B1u) & (DIRTY_RAM_PC_TABLE_SLOTS - 1u);
  for (uint32_t i = 0; i < 128; i++) {
    DirtyRamPcEntry& e = g_dirty_ram_pc_table[(h + i) & (DIRTY_RAM_PC_TABLE_SLOTS - 1u)];
    if (e.addr == phys) return &e;
    if (e.addr == 0) {
      e.addr = phys;
      return &e;
    }
  }
  return nullptr;
}

// Deliver interrupts with resume address pc (interrupted execution goes on
// there). Returns nonzero when delivery moved execution elsewhere; cpu->pc
// then holds the new address.
static int pump(CPUState* cpu, uint32_t pc, int site) { return dirty_ram_pump_boundary(cpu, pc, site); }

// The debug server's cycle watch and dirty-RAM break see every address
// the interpreter reaches while armed (the blocks end before the addresses
// they watch, so every one that matters comes here); a break that fires
// holds the game there.
static inline void block_watch(uint32_t a, CPUState* cpu) {
  if (__builtin_expect(g_debug_block_watch, 0)) g_diag_probes.dirty_break_maybe_pause(a, cpu);
}

namespace {
struct RunExit {
  CPUState* cpu;
  DirtyRamPcEntry* entry;
  uint64_t n;
  int handoff;
};
}  // namespace

static void finish_run(RunExit& x) {
  CPUState* cpu = x.cpu;
  g_dirty_ram_blocks_run++;
  if (x.handoff) g_dirty_ram_native_handoffs++;
  if (x.entry) x.entry->insns += x.n;
  g_dirty_interp_chain_target = cpu->pc;
  dirty_ram_ld_delay_flush(cpu->gpr);
  if (cpu->pc == 0) {
    if (g_pczero_count++ == 0)
      s_pczero_first = {0, cpu->gpr[31], g_dirty_safe_resume_pc, psx_get_in_exception()};
  }
  uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
  if (gap > 4095) {
    g_dirty_pump_count++;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    uint32_t save = cpu->pc;
    if (save) {
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      uint32_t resume = g_dirty_safe_resume_pc;
      g_dirty_safe_resume_pc = save;
      g_cosim_dirty_pump_site = 6;
      psx_check_interrupts(cpu);
      g_cosim_dirty_pump_site = 0;
      g_dirty_safe_resume_pc = resume;
      if (cpu->pc == 0) {
        cpu->pc = save;
        g_async_rfe_fire_count++;
      }
    }
  }
}

static void record_unsupported(CPUState* cpu, const char* reason, uint32_t pc, uint32_t insn, uint64_t n,
                               uint32_t entry, uint32_t ra, uint32_t sp) {
  (void)cpu;
  g_dirty_ram_last_unsupported_reason = reason;
  g_dirty_ram_last_unsupported_pc = pc;
  g_dirty_ram_last_unsupported_insn = insn;
  g_dirty_ram_last_unsupported_insns = (uint32_t)n;
  g_dirty_ram_last_unsupported_entry = entry;
  g_dirty_ram_last_unsupported_entry_ra = ra;
  g_dirty_ram_last_unsupported_entry_sp = sp;
}

int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t ret) {
  if (g_psx_dispatch_depth > recursion_limit()) {
    static int s_tripped = 0;
    if (!s_tripped) {
      s_tripped = 1;
      psx_fatal_halt(
          "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block cycle "
          "for the recursing PC)");
    }
  }
  fntrace_maybe_mark_game_started(cpu, pc);
  interp_site_dispatch_note(pc);
  const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  auto leave = [&](int r) {
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return r;
  };

  if (pc == PSX_EXCEPTION_SENTINEL) {
    g_sentinel_reach_dirty++;
    cpu->pc = 0;
    if (psx_get_in_exception()) {
      leave(1);
      psx_exception_longjmp();
      return 1;
    }
    g_sentinel_reach_traps++;
    return leave(1);
  }

  const uint32_t phys = pc & 0x1FFFFFFFu;
  const uint32_t entry_ra = cpu->gpr[31], entry_sp = cpu->gpr[29];
  const int in_span = phys >= g_dirty_span_lo && phys < g_dirty_span_hi;
  int seg_miss = 0;
  DirtyRamPcEntry* entry = nullptr;
  OverlayRegs fp_before;
  int fp_at_exit = 0;
  if (!in_span) {
    if (psx_game_text_native_ok(pc)) {
      cpu->pc = 0;
      if (interp_call_compiled(cpu, pc)) return leave(1);
    }
    if (psx_game_address_in_text(pc)) {
      seg_miss = 1;
      psx_segment_miss_note(pc, psx_game_is_function_entry, cpu->gpr[31], cpu->gpr[29], 0);
    }
    interp_insn_freeze_note(cpu, pc, phys);
    // A native function proven to match the bytes here runs instead. With
    // the fingerprint log on, a registered entry logs its registers before
    // and after, whichever side ran it.
    if (__builtin_expect(g_psx_native_fp_log, 0) && g_psx_native.is_candidate(phys)) {
      g_psx_native.regs_snap(&fp_before, cpu);
      if (g_psx_native.dispatch(cpu, pc)) {
        g_psx_native.fp_log(pc, &fp_before, cpu, 1);
        return leave(1);
      }
      fp_at_exit = 1;
    } else if (g_psx_native.dispatch(cpu, pc)) {
      return leave(1);
    }
    if (!seg_miss && !dirty_ram_is_dirty(pc) && !psx_fetch_reads_io(pc)) {
      // ROM code a BIOS module has no translation for runs here too (the
      // built-in boot runs no ROM code).
      const bool rom = phys >= 0x1FC00000u && phys < 0x1FC80000u && psx_bios_active && psx_bios_active->image &&
                       !psx_bios_active->image->bundled;
      uint32_t off = (phys & 0x1F800000u) ? phys : (phys & g_psx_ram_mask);
      if (!rom && off >= g_psx_ram_size) return leave(0);
      if (!rom && !(off >= g_overlay_region_floor || (off >= 0x10000u && off < g_text_image_lo))) return leave(0);
      uint32_t w;
      if (!interp_fetch(pc, &w) || w == 0xFFFFFFFFu || w == 0xFFFFFFFDu || !dirty_ram_word_looks_decodable(w))
        return leave(0);
      if (!rom) dirty_ram_mark_executable_range(off, 4);
    }
    g_dirty_window_dispatches++;
    g_unsupported_seen = 0;
    // A plugin's entry hook may skip the function (continuing at r31).
    if (g_psx_mod_function_entry_hooks && g_psx_guest_hooks.function_entry(cpu, pc)) return leave(1);
    if (phys < g_psx_ram_size && !(phys & 3u)) {
      entry = pc_table_entry(phys);
      if (entry) {
        entry->dispatches++;
        if (pc != g_dirty_interp_chain_target) {
          entry->fresh++;
          entry->caller_ra = cpu->gpr[31];
          uint32_t flag = 0;
          entry->overlay_crc = g_psx_native.resident_crc_at(phys, &flag);
          entry->resident = (uint8_t)flag;
        }
      }
      dirty_ram_note_dispatch(pc, phys);
      block_watch(pc, cpu);
    }
    g_dirty_interp_chain_target = 0;
  }

  RunExit x = {cpu, entry, 0, 0};
  // Like a translated function, a run gathers its per-instruction charges in
  // the batch and settles them against the device deadline at block ends.
  g_psx_cyc_bb_defer++;
  auto done = [&]() {
    psx_cyc_bb_defer_end();
    finish_run(x);
    if (fp_at_exit) g_psx_native.fp_log(pc, &fp_before, cpu, 0);
    return leave(1);
  };

  if (entry_poll_on()) {
    const PsxMemRegs* r = memory_regs();
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    int ready = (r->i_stat & r->i_mask) && !psx_get_in_exception() && (sr & 0x401u) == 0x401u;
    if (ready || (++s_interp_entry_poll & 63u) == 0) {
      cpu->pc = pc;
      psx_check_interrupts_at(cpu, pc);
      if (cpu->pc != 0 && cpu->pc != pc) return done();
    }
  }
  cpu->pc = 0;

  const int entry_kernel = in_kernel(pc);
  uint32_t a = pc;
  uint32_t cur_page = page_of(a);
  int cur_dirty = dirty_ram_is_dirty(a);
  uint64_t polled_at = 0;
  // Instructions the executor runs before the block engine is asked again
  // (what the engine handed back or left to it); a transfer ends them.
  uint32_t executor_left = 0;
  InterpBlockRun run = {ret, 0, 0, !entry_kernel && !in_span};
  g_unsupported_seen = 0;
  for (;;) {
    uint32_t word;
    uint32_t next;
    int t;
    InterpBlockExit blk;
    int in_block = 0;
    // (An engine switched off is not asked at every instruction.)
    if (!executor_left && cur_dirty && !seg_miss && g_interp_blocks_enabled) {
      const uint64_t since_poll = x.n - polled_at;
      run.budget = DIRTY_RAM_GUARD_INSNS - x.n;
      run.chain_budget = since_poll < 0x1000u ? 0x1000u - since_poll : 0;
      blk.executor_run = 0;
      in_block = interp_block_run(cpu, a, &run, &blk);
      if (!in_block) executor_left = blk.executor_run ? blk.executor_run : 1;
    }
    if (in_block && blk.transfer >= 2) {
      // Handed back, or a transfer already checked: the executor goes on
      // at next.
      x.n += blk.counted;
      a = blk.next;
      if (blk.transfer == 3) {
        cur_page = page_of(a);
        cur_dirty = 1;
        block_watch(a, cpu);  // a chained transfer the loop did not see
      }
      executor_left = 1;
      goto guard;
    } else if (in_block) {
      t = blk.transfer;
      next = blk.next;
      // The checks below see the block as the executor's last instruction:
      // everything before it counted, the last one counted there.
      x.n += blk.counted - 1;
      g_dirty_ram_insns_run -= 1;
    } else {
      if (executor_left) executor_left--;
      // A native function's entry reached inside the run is offered to the
      // loader (blocks end before such words, so none is passed over); the
      // run's own entry was offered before it began.
      if (__builtin_expect(overlay_entry_bit(a), 0) && !in_span && (x.n || a != pc) &&
          !dirty_ram_ld_delay_armed() && g_psx_native.call_native(cpu, a))
        return done();
      if (__builtin_expect(interp_fetch(a, &word), 1)) {
        // The instructions after it that this loop would only count run on
        // there: as many as the guard, and with the engine on the
        // executor's share, allow (none while a watch or a segment miss
        // looks at every one).
        // With the engine off, transfers inside the page that need nothing
        // of this loop are followed there too, until the next debug-server
        // poll is due.
        InterpExecRun er = {0, ret, 0, cur_page};
        uint32_t extra = 0;
        if (cur_dirty && !seg_miss && !g_debug_block_watch && x.n + 1 < DIRTY_RAM_GUARD_INSNS) {
          er.limit = (uint32_t)(DIRTY_RAM_GUARD_INSNS - x.n - 1);
          if (g_interp_blocks_enabled && executor_left < er.limit) er.limit = executor_left;
          if (!g_interp_blocks_enabled && !entry_kernel && !in_span && x.n - polled_at < 0x1000u)
            er.follow = (uint32_t)(0x1000u - (x.n - polled_at));
        }
        t = interp_exec_run(cpu, a, word, &next, &er, &extra);
        if (extra) {
          x.n += extra;
          executor_left = executor_left > extra ? executor_left - extra : 0;
          a = next - 4;  // the last one run, as the checks below expect
        }
      } else if (psx_fetch_bus_error(a)) {
        psx_raise_fetch_bus_error(cpu, a);
        t = 1;
      } else {
        g_dirty_ram_aborts++;
        g_unsupported_seen = 1;
        g_unsupported_pc = a;
        g_unsupported_insn = 0;
        g_unsupported_reason = "fetch outside memory";
        t = 1;
      }
    }
    // Refusals, traps and BREAK all report a transfer.
    if (__builtin_expect(t && g_unsupported_seen, 0)) {
      if (x.n == 0) {
        psx_cyc_bb_defer_end();
        dirty_ram_ld_delay_flush(cpu->gpr);
        return leave(0);
      }
      record_unsupported(cpu, g_unsupported_reason, g_unsupported_pc, g_unsupported_insn, x.n, pc, entry_ra,
                         entry_sp);
      g_dirty_ram_unsupported_midblock++;
      cpu->pc = 0;
      return done();
    }
    x.n++;
    g_dirty_ram_insns_run++;
    if (__builtin_expect(t && g_interp_break_hit, 0)) {
      cpu->pc = g_interp_break_pc;
      return done();
    }
    if (t == 0) {
      uint32_t b = next;
      if (seg_miss && psx_game_text_native_ok_full(b) && interp_enter_compiled(cpu, b)) {
        x.handoff = 1;
        return done();
      }
      if (ret && b == ret) {
        cpu->pc = b;
        if (pump(cpu, b, 2) == 0) cpu->pc = b;
        return done();
      }
      if (in_kernel(b) && !dirty_ram_ld_delay_armed() && psx_kernel_patch_range_ends_at(b) &&
          psx_kernel_bless_dispatchable(b & 0x1FFFFFFFu)) {
        cpu->pc = b;
        x.handoff = 1;
        return done();
      }
      if (page_of(b) != cur_page || !cur_dirty) {
        cur_page = page_of(b);
        cur_dirty = dirty_ram_is_dirty(b);
        if (!cur_dirty && (!psx_game_address_in_text(b) || psx_game_text_native_ok(b))) {
          cpu->pc = b;
          if (pump(cpu, b, 3) == 0) cpu->pc = b;
          x.handoff = 1;
          return done();
        }
      }
      a = b;
      block_watch(a, cpu);
    } else {
      executor_left = 0;
      psx_cyc_batch_flush();
      if (g_psx_call_bail) return done();
      psx_rfe_escape_check(cpu);
      uint32_t tgt = cpu->pc;
      if (tgt == 0) return done();
      if (__builtin_expect(psx_fetch_bus_error(tgt), 0)) {
        psx_raise_fetch_bus_error(cpu, tgt);
        return done();
      }
      if (pump(cpu, tgt, 1)) return done();
      if (entry_kernel || tgt == ret || in_kernel(tgt) || in_span) return done();
      cur_page = page_of(tgt);
      cur_dirty = dirty_ram_is_dirty(tgt);
      if (!cur_dirty) return done();
      if (seg_miss && interp_enter_compiled(cpu, tgt)) return done();
      if (x.n - polled_at >= 0x1000u) {
        polled_at = x.n;
        diag_poll();
      }
      cpu->pc = 0;
      a = tgt;
      next = tgt;
      block_watch(a, cpu);
    }
  guard:
    if (__builtin_expect(x.n >= DIRTY_RAM_GUARD_INSNS, 0)) {
      cpu->pc = a;
      g_dirty_ram_guard_yields++;
      record_unsupported(cpu, "instruction guard", a, 0, x.n, pc, entry_ra, entry_sp);
      if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > 4095) {
        if (pump(cpu, a, 4) == 0) cpu->pc = a;
      }
      return done();
    }
  }
}

int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t max_insns) {
  uint64_t insns0 = g_dirty_ram_insns_run;
  auto fail = [&](uint32_t reason, uint32_t at, uint32_t detail) {
    s_span_fail = {reason, at, start, end, cpu ? cpu->gpr[31] : 0, detail, g_dirty_ram_insns_run - insns0};
    g_dirty_span_lo = g_dirty_span_hi = 0;
    if (cpu) dirty_ram_ld_delay_flush(cpu->gpr);
    return 0;
  };
  if (!cpu || (start & 3u) || (end & 3u) || g_dirty_span_hi != 0 || (start ^ end) > 0x1FFFFFFFu ||
      (start & 0x1FFFFFFFu) > (end & 0x1FFFFFFFu)) {
    s_span_fail = {6, start, start, end, cpu ? cpu->gpr[31] : 0, 0, 0};
    return 0;
  }
  uint32_t lo = start & 0x1FFFFFFFu, hi = end & 0x1FFFFFFFu;
  cpu->pc = start;
  if (lo == hi) return 1;
  g_dirty_span_lo = lo;
  g_dirty_span_hi = hi;
  uint32_t c = start;
  for (;;) {
    if (c == end) break;
    if (c == 0) return fail(1, c, 0);
    if (g_psx_call_bail) return fail(3, c, 0);
    uint32_t cp = c & 0x1FFFFFFFu;
    if (cp >= lo && cp < hi) {
      if (g_dirty_ram_insns_run - insns0 > max_insns) return fail(4, c, 0);
      cpu->pc = 0;
      if (!dirty_ram_dispatch(cpu, c, end)) return fail(5, c, 0);
      c = cpu->pc;
      continue;
    }
    uint32_t r = cpu->gpr[31];
    uint32_t site = r - 8, sp = site & 0x1FFFFFFFu, rp = r & 0x1FFFFFFFu;
    uint32_t w = 0;
    int site_in = sp >= lo && sp < hi && interp_fetch(site, &w);
    int is_call = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63u) == 9);
    if (!site_in || !((rp >= lo && rp < hi) || r == end) || !is_call) return fail(2, c, 0);
    cpu->pc = 0;
    psx_dispatch_call(cpu, c, r);
    if (g_psx_call_bail) return fail(3, c, 0);
    if (cpu->pc && cpu->pc != r) return fail(7, c, cpu->pc);
    c = r;
  }
  g_dirty_span_lo = g_dirty_span_hi = 0;
  dirty_ram_ld_delay_flush(cpu->gpr);
  cpu->pc = end;
  return 1;
}

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
  if (lo) *lo = g_dirty_span_lo;
  if (hi) *hi = g_dirty_span_hi;
}
void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
  g_dirty_span_lo = lo;
  g_dirty_span_hi = hi;
}
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
  if (out) *out = s_span_fail;
}

void dirty_ram_irq_ambient_resync_after_restore() {
  s_interp_entry_poll = 0;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}
int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
int psx_exec_phase() { return g_exec_phase; }

PsxInterpRunEnd psx_interp_run_until(CPUState* cpu, uint64_t max_instructions) {
  int saved_stop = g_interp_break_stop;
  g_interp_break_stop = 1;
  g_interp_break_hit = 0;
  uint64_t start = g_dirty_ram_insns_run;
  PsxInterpRunEnd end = PSX_RUN_BUDGET;
  while (g_dirty_ram_insns_run - start < max_instructions) {
    uint32_t pc = cpu->pc;
    if (pc == 0) {
      end = PSX_RUN_RETURNED;
      break;
    }
    psx_check_interrupts_at(cpu, pc);
    if (cpu->pc == 0) cpu->pc = pc;
    pc = cpu->pc;
    cpu->pc = 0;
    g_psx_call_bail = 0;
    if (!dirty_ram_dispatch(cpu, pc, 0)) {
      cpu->pc = pc;
      end = PSX_RUN_REFUSED;
      break;
    }
    if (g_interp_break_hit) {
      end = PSX_RUN_BREAK;
      break;
    }
  }
  g_interp_break_stop = saved_stop;
  return end;
}
