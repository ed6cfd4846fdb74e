// The interpreter's instruction executor (see stub_interpreter.h).
//
// One switch decodes each instruction word; nothing is cached between
// instructions except the pending kernel load. Timing follows translated
// code exactly: the same per-instruction step, timed loads, multiply/divide
// and GTE stalls, and the instruction-cache tag check on every instruction.
#include "runtime/core/stub_interpreter.h"

#include <emmintrin.h>

#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/memory_plain_store.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_irq_quiet.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/interp_ws.h"
#include "runtime/core/precise_slice.h"
#include "platform/plat_fiber.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_timed_loads.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"

int g_mixed_depth = 0;
int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0, g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
int g_interp_break_stop = 0;
int g_interp_break_hit = 0;
uint32_t g_interp_break_pc = 0, g_interp_break_code = 0;

// Pending kernel load.
int g_interp_ld_pend_armed = 0;
static int s_ld_pend_age = 0;
static uint32_t s_ld_pend_rt = 0, s_ld_pend_val = 0;

// Delay-slot bookkeeping: an exception or trap raised by the slot
// instruction wins over the branch, and reports the branch as EPC.
static int s_in_slot = 0;
static uint32_t s_slot_branch_pc = 0;
static int s_slot_transfer = 0;

enum : uint32_t {
  SR_IEC = 1u,
  SR_KUC = 1u << 1,
  SR_BEV = 1u << 22,
  SR_CU0 = 1u << 28,
  CAUSE_BD = 0x80000000u,
  CAUSE_CE = 3u << 28,
  COP0_BADVADDR = 8,
  EXC_IBE = 6,
  EXC_BREAK = 9,
  EXC_RI = 10,
  EXC_CPU = 11,
  EXC_OVERFLOW = 12,
};

static inline uint32_t R(uint32_t r) { return 1u << r; }

// ---- fetch ----------------------------------------------------------------

int interp_fetch_slow(uint32_t pc, uint32_t* word) {
  if (pc > 0xBFFFFFFFu || (pc & 3u)) return 0;
  uint32_t phys = pc & 0x1FFFFFFFu;
  const uint8_t* p = nullptr;
  uint32_t used = 0;
  if (phys >= 0x1FC00000u && phys < 0x1FC80000u) {
    p = memory_get_bios_rom_ptr() + (phys & 0x7FFFFu);
  } else if (phys >= 0x1F000000u && phys < 0x1F800000u) {
    uint8_t* base = memory_get_mod_memory_ptr(&used);
    if (phys - 0x1F000000u + 4u <= used) p = base + (phys - 0x1F000000u);
  } else if (phys >= 0x00800000u && phys < 0x01000000u) {
    uint8_t* base = memory_get_mod_gpu_dma_memory_ptr(&used);
    if (phys - 0x00800000u + 4u <= used) p = base + (phys - 0x00800000u);
  } else if (psx_fetch_reads_io(pc)) {
    *word = psx_read_word_raw(pc);
    return 1;
  }
  if (!p) return 0;
  std::memcpy(word, p, 4);
  return 1;
}

// ---- kernel load delay -------------------------------------------------------

static inline int kernel_pc(uint32_t pc) {
  uint32_t p = pc & 0x1FFFFFFFu;
  return p < 0x10000u || (p >= 0x1FC00000u && p < 0x1FC80000u);
}

static inline void ld_commit(CPUState* cpu) {
  cpu->gpr[s_ld_pend_rt] = s_ld_pend_val;
  cpu->gpr[0] = 0;
  g_interp_ld_pend_armed = 0;
}

void dirty_ram_ld_delay_save(DirtyRamLdDelay* out) {
  if (out) *out = {s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, g_interp_ld_pend_armed};
}
void dirty_ram_ld_delay_restore(const DirtyRamLdDelay* in) {
  if (!in) return;
  s_ld_pend_rt = in->rt & 31u;
  s_ld_pend_val = in->value;
  s_ld_pend_age = in->age;
  g_interp_ld_pend_armed = in->armed;
}
void dirty_ram_ld_delay_discard() { g_interp_ld_pend_armed = 0; }
uint32_t dirty_ram_ld_delay_flush(uint32_t gpr[32]) {
  if (!g_interp_ld_pend_armed) return 0;
  gpr[s_ld_pend_rt] = s_ld_pend_val;
  gpr[0] = 0;
  g_interp_ld_pend_armed = 0;
  return s_ld_pend_rt;
}

// ---- exceptions -----------------------------------------------------------------

void psx_interp_exception(CPUState* cpu, uint32_t code, uint32_t epc) {
  uint32_t sr = cpu->cop0[PSX_COP0_SR];
  cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
  uint32_t cause = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | ((code & 31u) << 2);
  if (s_in_slot) {
    epc = s_slot_branch_pc;
    cause |= CAUSE_BD;
    s_slot_transfer = 1;
  }
  cpu->cop0[PSX_COP0_CAUSE] = cause;
  cpu->cop0[PSX_COP0_EPC] = epc;
  cpu->pc = (sr & SR_BEV) ? 0xBFC00180u : 0x80000080u;
}

void psx_raise_fetch_bus_error(CPUState* cpu, uint32_t pc) { psx_interp_exception(cpu, EXC_IBE, pc); }

// Coprocessor n unusable: CAUSE names it in bits 28-29.
static int cop_unusable(CPUState* cpu, uint32_t pc, uint32_t n) {
  psx_interp_exception(cpu, EXC_CPU, pc);
  cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & ~CAUSE_CE) | n << 28;
  return 1;
}

// COP0 is always usable in kernel mode; the others need their SR bit.
static inline bool cop_usable(const CPUState* cpu, uint32_t n) {
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  return (sr & (SR_CU0 << n)) || (n == 0 && !(sr & SR_KUC));
}

static int reserved_instruction(CPUState* cpu, uint32_t pc) {
  psx_interp_exception(cpu, EXC_RI, pc);
  return 1;
}

// BREAK and overflow are exceptions when a program or the kernel has an
// exception handler at the RAM vector; without one they end the program.
static inline bool ram_handler_present(CPUState* cpu) {
  return !(cpu->cop0[PSX_COP0_SR] & SR_BEV) && cpu->read_word(0x80000080u) != 0;
}

static inline int address_error(CPUState* cpu, uint32_t pc, uint32_t code, uint32_t bad) {
  cpu->cop0[COP0_BADVADDR] = bad;
  psx_interp_exception(cpu, code, pc);
  return 1;
}

static int refuse(uint32_t pc, uint32_t word, const char* reason) {
  g_dirty_ram_aborts++;
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = word;
  g_unsupported_reason = reason;
  return 1;
}

// ---- nested calls -------------------------------------------------------------------

static int mixed_stack_limit_kb() {
  static int s_owner = -1, s_kb = -1;
  if (s_owner < 0) s_owner = psx_env_on_by_default("PSX_MIXED_OWNER");
  if (s_kb < 0) {
    s_kb = (int)psx_env_int("PSX_MIXED_STACK_KB", 700, 64, 1 << 20, PSX_ENV_CLAMP);
  }
  return s_owner ? s_kb : 0;
}

int interp_enter_compiled(CPUState* cpu, uint32_t target) {
  if (target == INTERP_SITE_A954) interp_site_hit(&g_site_interp);
  if (!psx_game_text_native_ok(target)) return 0;
  // The stack this runs on: the thread's, or a BIOS thread's fiber.
  const int kb = mixed_stack_limit_kb();
  if (kb && plat_stack_used() > (size_t)kb * 1024u) {
    cpu->pc = target;
    g_psx_call_bail = 1;
    return 1;
  }
  return interp_call_compiled(cpu, target);
}

int interp_call_compiled(CPUState* cpu, uint32_t target) {
  const uint32_t link = cpu->gpr[31];
  dirty_ram_xprobe_call_note(cpu, target, link, 0);
  g_mixed_depth++;
  ls_func_enter(target, cpu);
  int phase = g_exec_phase;
  g_exec_phase = 3;
  int r = psx_dispatch_game_compiled(cpu, target);
  g_exec_phase = phase;
  ls_func_exit(target, cpu, (uint32_t)r);
  g_mixed_depth--;
  dirty_ram_xprobe_call_note(cpu, target, link, 1);
  return r;
}

int dirty_ram_pump_boundary(CPUState* cpu, uint32_t pc, int site) {
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  if (!psx_interrupts_checked_at_current_cycle(pc)) {
    uint32_t save_pc = g_dirty_safe_resume_pc;
    int save_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = pc;
    g_cosim_dirty_pump_site = site;
    if (!psx_check_interrupts_quiet(cpu)) psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = save_pc;
    g_cosim_dirty_pump_site = save_site;
  }
  if (g_psx_call_bail) return 1;
  if (cpu->pc && ((cpu->pc ^ pc) & 0x1FFFFFFFu)) return 1;
  if (cpu->pc == 0 && pc) g_async_rfe_fire_count++;
  cpu->pc = pc;
  return 0;
}

int psx_call_contract(CPUState* cpu, uint32_t link, uint32_t sp_before) {
  if (g_psx_call_bail) {
    if (cpu->pc == link && cpu->gpr[29] == sp_before) {
      g_psx_call_bail = 0;
      cpu->pc = 0;
      g_psx_bail_resolved++;
      return 0;
    }
    return 1;
  }
  if (cpu->gpr[29] == sp_before && cpu->gpr[31] == link) return 0;
  g_psx_call_bail = 1;
  g_psx_bail_first++;
  psx_bail_record(link, sp_before, cpu->gpr[31], cpu->gpr[29]);
  cpu->pc = cpu->gpr[31];
  return 1;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t link, uint32_t* next) {
  int phase = g_exec_phase;
  g_exec_phase = 3;
  cpu->pc = 0;
  psx_dispatch_call(cpu, target, link);
  g_exec_phase = phase;
  if (g_psx_call_bail || cpu->pc) return 1;
  cpu->pc = link;
  if (dirty_ram_pump_boundary(cpu, link, 5)) return 1;
  cpu->pc = 0;
  *next = link;
  return 0;
}

int dirty_ram_word_looks_decodable(uint32_t w) {
  uint32_t op = w >> 26;
  if (op == 0) {
    uint32_t f = w & 63u;
    return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
           (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
           f == 0x2B;
  }
  if (op == 1) {
    uint32_t rt = (w >> 16) & 31u;
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
  }
  return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
         op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

// A callee without native code that the interpreter may simply walk into:
// run-time code above the kernel area.
static int callee_interpretable(uint32_t target, int check_word) {
  uint32_t phys = target & 0x1FFFFFFFu;
  if (phys & 0x1F800000u) return 0;
  uint32_t off = phys & g_psx_ram_mask;
  if (off < 0x10000u || !dirty_ram_is_dirty(target)) return 0;
  if (!check_word) return 1;
  uint32_t w;
  std::memcpy(&w, g_psx_ram + (off & ~3u), 4);
  return w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w);
}

// *nested (when given) tells whether the callee ran inside the call or
// execution only moved to it.
// How the last call-out ended, for the call-return ring.
static int s_call_end = 0;

static int call_out(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next, int jalr,
                    int* nested = nullptr) {
  uint32_t cphys = pc & 0x1FFFFFFFu;
  if (nested) *nested = 0;
  if (g_precise_mode || g_ls_replay_active || (cphys >= g_dirty_span_lo && cphys < g_dirty_span_hi)) {
    s_call_end = CALLRET_IN_PLACE;
    cpu->pc = target;
    return 1;
  }
  uint32_t sp_before = cpu->gpr[29];
  cpu->pc = 0;
  if (nested) *nested = 1;
  int r = interp_enter_compiled(cpu, target);
  if (!r) {
    // A callee the interpreter can run is walked into; when it is a native
    // overlay function's entry, the run loop offers it to the loader there.
    // A plugin's entry hook may skip it, as it would a translated callee.
    if (callee_interpretable(target, !jalr)) {
      if (nested) *nested = 0;
      if (__builtin_expect(g_psx_mod_function_entry_hooks != 0, 0) && g_psx_guest_hooks.function_entry(cpu, target)) {
        s_call_end = CALLRET_FOLLOWED;
        return 1;
      }
      s_call_end = CALLRET_FOLLOWED;
      cpu->pc = target;
      return 1;
    }
    r = dispatch_nonlocal_call(cpu, target, link, next);
    s_call_end = g_psx_call_bail ? CALLRET_BIOS_BAIL : r ? CALLRET_BIOS_ELSEWHERE : CALLRET_BIOS_RETURNED;
    return r;
  }
  if (g_psx_call_bail || cpu->pc) {
    s_call_end = g_psx_call_bail ? CALLRET_NATIVE_BAIL : CALLRET_NATIVE_ELSEWHERE;
    return 1;
  }
  if (psx_call_contract(cpu, link, sp_before)) {
    s_call_end = CALLRET_NATIVE_CONTRACT;
    return 1;
  }
  s_call_end = CALLRET_NATIVE_RETURNED;
  if (dirty_ram_pump_boundary(cpu, link, 5)) {
    s_call_end |= CALLRET_IRQ_AT_RETURN;
    return 1;
  }
  cpu->pc = 0;
  *next = link;
  return 0;
}

// A JALR call inside the call-return window: noted before and after.
static __attribute__((noinline)) int call_out_noted(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t link,
                                                    uint32_t* next, int* nested = nullptr) {
  const uint64_t seq = callret_begin(cpu, pc, target);
  const int r = call_out(cpu, pc, target, link, next, 1, nested);
  callret_end(cpu, seq, s_call_end);
  return r;
}

static inline int callret_notes(uint32_t pc, int jalr) {
  return jalr && __builtin_expect(callret_armed(), 0) && callret_watched(pc);
}

// The block executor's calls come here too: its JALR calls are watched as
// the single-step path watches them.
int interp_call_out(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next, int jalr,
                    int* nested) {
  if (callret_notes(pc, jalr)) return call_out_noted(cpu, pc, target, link, next, nested);
  return call_out(cpu, pc, target, link, next, jalr, nested);
}

int interp_call_watched(uint32_t pc, int jalr) { return callret_notes(pc, jalr); }

int interp_callee_walks_in(uint32_t target, int jalr) {
  // call_out's choice for a callee without a record in the game's tables:
  // it is walked into when it can be interpreted (a native overlay function
  // there is the run loop's to offer).
  return !psx_game_is_function_entry(target) && callee_interpretable(target, !jalr);
}

// ---- delay slots and transfers --------------------------------------------------------

void exec_delay_slot(CPUState* cpu, uint32_t slot_pc) {
  uint32_t w;
  if (!interp_fetch(slot_pc, &w)) {
    if (!psx_fetch_bus_error(slot_pc)) {
      refuse(slot_pc, 0, "fetch outside memory");
      return;
    }
    s_in_slot = 1;
    s_slot_branch_pc = slot_pc - 4;
    psx_raise_fetch_bus_error(cpu, slot_pc);
    s_in_slot = 0;
    return;
  }
  uint32_t op = w >> 26;
  if ((op >= 1 && op <= 7) || (op == 0 && ((w & 63u) == 8 || (w & 63u) == 9))) {
    refuse(slot_pc, w, "control-transfer in delay slot");
    return;
  }
  int seen = g_unsupported_seen;
  g_unsupported_seen = 0;
  s_in_slot = 1;
  s_slot_branch_pc = slot_pc - 4;
  s_slot_transfer = 0;
  uint32_t n;
  int t = interp_exec(cpu, slot_pc, w, &n);
  s_in_slot = 0;
  if (t && !g_unsupported_seen) s_slot_transfer = 1;
  g_unsupported_seen |= seen;
  g_dirty_ram_insns_run++;
}

// After the slot: did it raise an exception or trap that takes over?
static inline int slot_took_over() {
  if (!s_slot_transfer) return 0;
  s_slot_transfer = 0;
  return 1;
}

int interp_finish_branch(CPUState* cpu, uint32_t branch_pc, int taken, uint32_t target, int call, int jalr,
                         uint32_t* next) {
  exec_delay_slot(cpu, branch_pc + 4);
  if (slot_took_over()) return 1;
  if (call) return interp_call_out(cpu, branch_pc, target, branch_pc + 8, next, jalr, nullptr);
  cpu->pc = taken ? target : branch_pc + 8;
  return 1;
}

static inline int branch(CPUState* cpu, uint32_t pc, int taken, uint32_t target) {
  return interp_finish_branch(cpu, pc, taken, target, 0, 0, nullptr);
}

// ---- the executor -----------------------------------------------------------------------

// Set while exec_site_effect runs an instruction whose timing its block made.
static int s_effect_only = 0;

__attribute__((always_inline)) static inline void step(CPUState* cpu, uint32_t mask) {
  if (__builtin_expect(g_ls_replay_active | s_effect_only, 0)) {
    if (s_effect_only) return;
    psx_cyc_clear_windows(cpu, mask);
    uint8_t h = cpu->load_pending;
    cpu->load_countdown[h] = (uint8_t)cpu->load_latency;
    cpu->load_prev = h;
    cpu->load_active = (uint8_t)(cpu->load_active | (h & 31u));
    cpu->load_pending = 32;
    return;
  }
  psx_cyc_step(cpu, mask);
}

// The load windows an instruction closes (the fields it writes or reads)
// and the pending load's opening. r0 has no window: its count is kept (and
// 0xFF & v leaves it).
__attribute__((always_inline)) static inline void close_load_windows(CPUState* cpu, uint32_t a, uint32_t b,
                                                                     uint32_t c) {
  cpu->load_countdown[a] &= (uint8_t)-(a == 0);
  cpu->load_countdown[b] &= (uint8_t)-(b == 0);
  cpu->load_countdown[c] &= (uint8_t)-(c == 0);
  uint8_t h = cpu->load_pending;
  cpu->load_countdown[h] = (uint8_t)cpu->load_latency;
  cpu->load_prev = h;
  cpu->load_active = (uint8_t)(cpu->load_active | (h & 31u));
  cpu->load_pending = 32;
}

// The step of an instruction touching registers a, b and c (0: none):
// psx_cyc_step's work with each window cleared by index rather than by a
// loop over a mask, which costs the executor a mispredicted branch per
// register.
__attribute__((always_inline)) static inline void step_regs(CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
  if (__builtin_expect(g_ls_replay_active | s_effect_only, 0)) {
    step(cpu, R(a) | R(b) | R(c));
    return;
  }
  psx_cyc_tick(cpu);
  close_load_windows(cpu, a, b, c);
}

static inline void set_reg(CPUState* cpu, uint32_t r, uint32_t v) {
  cpu->gpr[r] = v;
  cpu->gpr[0] = 0;
}

// Precision hooks after each register result, load and store: one flag
// test while tracking is off.
static inline void pg_alu(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
  if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_alu(cpu, w, r, a, b);
}
static inline void pg_load(CPUState* cpu, uint32_t w, uint32_t addr, uint32_t v) {
  if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_load(cpu, w, addr, v);
}
static inline void pg_store(CPUState* cpu, uint32_t w, uint32_t addr, uint32_t v) {
  if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_store(cpu, w, addr, v);
}
static inline void pg_cop2(CPUState* cpu, uint32_t w, uint32_t v, uint32_t addr) {
  if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_cop2(cpu, w, v, addr);
}
static inline void pg_muldiv(CPUState* cpu, uint32_t w, uint32_t rs, uint32_t rt) {
  if (__builtin_expect(g_pgxp_active, 0)) psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, rs, rt);
}

// Widescreen sites are decided at run time while the mode is on: each
// instruction is looked up once (interp_ws_site_cached) and only a site
// asks the predicates; off, the executor pays one test per instruction.
static int s_ws_here = 0;
static inline bool ws_on() { return __builtin_expect(s_ws_here != 0, 0); }
static unsigned s_ws_slt_kinds = 0;  // INTERP_WS_SLT_* of the site at hand
static inline void ws_note(uint32_t pc, uint32_t word) {
  s_ws_here = __builtin_expect((g_psx_unusual & PSX_UNUSUAL_WIDESCREEN) != 0, 0) &&
              interp_ws_site_cached(pc, word, &s_ws_slt_kinds);
}

// A taken culling branch is kept (made not taken) at a keep site while the
// margin reaches `min_margin`.
static inline int ws_keep(uint32_t pc, int taken, int32_t min_margin) {
  return taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() >= min_margin ? 0 : taken;
}

static int ws_regimm_taken(uint32_t pc, uint32_t w, uint32_t rt, uint32_t v) {
  int taken;
  if (rt == 0) {  // BLTZ
    if (psx_ws_is_cull_bltz_site(pc)) taken = psx_ws_cull_bltz(int32_t(v));
    else if (psx_ws_is_cull_screen_x_site(pc)) taken = psx_ws_cull_bltz_hi(int32_t(v));
    else if (psx_ws_auto_cull_on() && ws_bltz_auto_cull_site(pc)) taken = psx_ws_cull_bltz(int32_t(v));
    else taken = int32_t(v) < 0;
  } else if (rt == 1) {  // BGEZ
    taken = psx_ws_is_cull_bgez_site(pc) ? psx_ws_cull_bgez(int32_t(v)) : int32_t(v) >= 0;
  } else {
    taken = (rt & 1u) ? int32_t(v) >= 0 : int32_t(v) < 0;
  }
  taken = ws_keep(pc, taken, 1);
  return psx_ws_nclip_branch(pc, w, int32_t(v), taken);
}

// SLTI and SLTIU at their sites; r is the plain result.
static uint32_t ws_slti(const uint32_t* g, uint32_t pc, uint32_t w, uint32_t a, uint32_t imm, uint32_t uimm, uint32_t r) {
  int o;
  if (psx_ws_aspect_cone_site(g, pc, w, int(r), &o) || psx_ws_cull_keep_site(pc, w, int(r), &o)) return uint32_t(o);
  if (psx_ws_is_cull_depth_site(pc)) return int32_t(a) < psx_ws_depth_bound(int32_t(imm)) ? 1u : 0u;
  if (psx_ws_is_cull_slti_lower_site(pc)) return uint32_t(psx_ws_cull_slti_lower(int32_t(a), int32_t(uimm)));
  if (psx_ws_is_cull_slti_site(pc) || (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc)))
    return uint32_t(psx_ws_cull_slti(int32_t(a), int32_t(uimm)));
  return r;
}
static uint32_t ws_sltiu(uint32_t pc, uint32_t w, uint32_t a, uint32_t imm, uint32_t uimm, uint32_t r) {
  int o;
  if (psx_ws_cull_keep_site(pc, w, int(r), &o)) return uint32_t(o);
  if (psx_ws_is_cull_depth_site(pc)) return a < uint32_t(psx_ws_depth_bound(int32_t(imm))) ? 1u : 0u;
  if (psx_ws_is_cull_vxrange_site(pc)) return uint32_t(psx_ws_cull_vxrange(a, int32_t(uimm)));
  if (psx_ws_is_cull_range_site(pc)) return a < imm + 2u * uint32_t(psx_ws_activation_margin()) ? 1u : 0u;
  if (psx_ws_is_cull_screen_x_site(pc) || (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc)))
    return uint32_t(psx_ws_cull_sltiu(a, uimm));
  return r;
}
// ADDI and ADDIU at their sites: angle, bias; *v is the plain sum.
static void ws_addi(uint32_t pc, uint32_t w, uint32_t* v) {
  int32_t o;
  if (psx_ws_angle_site(pc, w, &o)) *v = uint32_t(o);
  else if (psx_ws_is_cull_bias_lower_site(pc)) *v -= uint32_t(psx_ws_activation_margin());
  else if (psx_ws_is_cull_bias_site(pc)) *v += uint32_t(psx_ws_activation_margin());
}
// A loaded halfword or word at its sites.
static uint32_t ws_load_half(uint32_t pc, uint32_t v) {
  if (psx_ws_is_cull_clip_edge_x_load_site(pc))
    return uint32_t(psx_ws_clip_edge_x(int32_t(v), int32_t(psx_ws_clip_edge_width())));
  return v;
}
static uint32_t ws_load_word(uint32_t pc, uint32_t v) {
  if (psx_ws_is_local_viewport_width_site(pc)) return uint32_t(psx_ws_local_viewport_width(int32_t(v)));
  if (psx_ws_is_cull_plane_nx_site(pc)) return uint32_t(psx_ws_plane_nx(int32_t(v)));
  if (psx_ws_is_cull_xclip_load_site(pc)) return uint32_t(psx_ws_xclip_bound(int32_t(v)));
  return ws_load_half(pc, v);
}

// a + b and a - b as signed 32-bit sums: false when they overflow.
static inline bool add32(uint32_t a, uint32_t b, uint32_t* r) {
  int32_t s;
  if (__builtin_add_overflow((int32_t)a, (int32_t)b, &s)) return false;
  *r = (uint32_t)s;
  return true;
}
static inline bool sub32(uint32_t a, uint32_t b, uint32_t* r) {
  int32_t s;
  if (__builtin_sub_overflow((int32_t)a, (int32_t)b, &s)) return false;
  *r = (uint32_t)s;
  return true;
}

// ADD, ADDI, SUB overflow: the exception, or without a handler the end of
// the program exactly as in translated code.
static int overflow(CPUState* cpu, uint32_t pc) {
  if (ram_handler_present(cpu)) {
    psx_interp_exception(cpu, EXC_OVERFLOW, pc);
    return 1;
  }
  cpu->pc = pc;
  psx_arith_overflow(cpu);
  cpu->pc = 0;
  return 0;
}

static int exec_special(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t* next) {
  uint32_t* g = cpu->gpr;
  uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u, sa = (w >> 6) & 31u;
  switch (w & 63u) {
    case 0x00: case 0x02: case 0x03: {
      step_regs(cpu, rt, rd, 0);
      const uint32_t a = g[rt];
      set_reg(cpu, rd, (w & 63u) == 0 ? a << sa : (w & 63u) == 2 ? a >> sa : (uint32_t)((int32_t)a >> sa));
      pg_alu(cpu, w, g[rd], a, sa);
      return 0;
    }
    case 0x04: case 0x06: case 0x07: {
      step_regs(cpu, rs, rt, rd);
      const uint32_t a = g[rt], b = g[rs], n = b & 31u;
      set_reg(cpu, rd, (w & 63u) == 4 ? a << n : (w & 63u) == 6 ? a >> n : (uint32_t)((int32_t)a >> n));
      pg_alu(cpu, w, g[rd], a, b);
      return 0;
    }
    case 0x08: {  // JR
      step_regs(cpu, rs, rd, 0);
      uint32_t target = g[rs];
      if (target & 3u) return address_error(cpu, pc, 4, target);
      exec_delay_slot(cpu, pc + 4);
      if (slot_took_over()) return 1;
      cpu->pc = target;
      return 1;
    }
    case 0x09: {  // JALR
      step_regs(cpu, rs, rd, 0);
      uint32_t target = g[rs];
      if (target & 3u) return address_error(cpu, pc, 4, target);
      uint32_t link = pc + 8;
      if (rd) set_reg(cpu, rd, link);
      exec_delay_slot(cpu, pc + 4);
      if (slot_took_over()) return 1;
      if (rd != 31) {
        cpu->pc = target;
        return 1;
      }
      if (__builtin_expect(callret_armed(), 0) && callret_watched(pc)) return call_out_noted(cpu, pc, target, link, next);
      return call_out(cpu, pc, target, link, next, 1);
    }
    case 0x0C: {  // SYSCALL
      step_regs(cpu, 0, 0, 0);
      cpu->pc = s_in_slot ? s_slot_branch_pc : pc;
      psx_syscall(cpu);
      if (!cpu->pc) return 0;
      if (s_in_slot) cpu->cop0[PSX_COP0_CAUSE] |= CAUSE_BD;
      return 1;
    }
    case 0x0D: {  // BREAK
      step_regs(cpu, 0, 0, 0);
      uint32_t code = (w >> 6) & 0xFFFFFu;
      if (g_interp_break_stop) {
        g_interp_break_hit = 1;
        g_interp_break_pc = pc;
        g_interp_break_code = code;
        cpu->pc = pc;
        return 1;
      }
      if (ram_handler_present(cpu)) {
        psx_interp_exception(cpu, EXC_BREAK, pc);
        return 1;
      }
      cpu->pc = pc;
      psx_break(cpu, code, pc);
      cpu->pc = pc + 4;
      return 1;
    }
    case 0x10: step_regs(cpu, rd, 0, 0); psx_muldiv_stall(cpu); set_reg(cpu, rd, cpu->hi); pg_alu(cpu, w, g[rd], g[rs], g[rt]); return 0;
    case 0x11: step_regs(cpu, rs, 0, 0); cpu->hi = g[rs]; pg_alu(cpu, w, cpu->hi, g[rs], g[rt]); return 0;
    case 0x12: step_regs(cpu, rd, 0, 0); psx_muldiv_stall(cpu); set_reg(cpu, rd, cpu->lo); pg_alu(cpu, w, g[rd], g[rs], g[rt]); return 0;
    case 0x13: step_regs(cpu, rs, 0, 0); cpu->lo = g[rs]; pg_alu(cpu, w, cpu->lo, g[rs], g[rt]); return 0;
    case 0x18: step_regs(cpu, rs, rt, 0); psx_op_mult(cpu, g[rs], g[rt]); psx_muldiv_set(cpu, psx_mult_latency_s(g[rs])); pg_muldiv(cpu, w, g[rs], g[rt]); return 0;
    case 0x19: step_regs(cpu, rs, rt, 0); psx_op_multu(cpu, g[rs], g[rt]); psx_muldiv_set(cpu, psx_mult_latency_u(g[rs])); pg_muldiv(cpu, w, g[rs], g[rt]); return 0;
    case 0x1A: step_regs(cpu, rs, rt, 0); psx_op_div(cpu, g[rs], g[rt]); psx_muldiv_set(cpu, PSX_DIV_LATENCY); pg_muldiv(cpu, w, g[rs], g[rt]); return 0;
    case 0x1B: step_regs(cpu, rs, rt, 0); psx_op_divu(cpu, g[rs], g[rt]); psx_muldiv_set(cpu, PSX_DIV_LATENCY); pg_muldiv(cpu, w, g[rs], g[rt]); return 0;
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B: {
      step_regs(cpu, rs, rt, rd);
      const uint32_t a = g[rs], b = g[rt];
      const uint32_t f = w & 63u;
      uint32_t r;
      if (ws_on()) {
        if ((f == 0x21 || f == 0x25) && psx_ws_backdrop_preload() && interp_ws_backdrop_rewrite(cpu, pc, w)) return 0;
        if ((f == 0x22 || f == 0x23) && rs == 0 && psx_ws_is_cull_negsub_site(pc)) {
          set_reg(cpu, rd, 0u - (uint32_t(psx_ws_x_margin()) + b));
          pg_alu(cpu, w, g[rd], a, b);
          return 0;
        }
      }
      switch (f) {
        case 0x20:  // ADD
          if (!add32(a, b, &r)) return overflow(cpu, pc);
          break;
        case 0x21: r = a + b; break;
        case 0x22:  // SUB
          if (!sub32(a, b, &r)) return overflow(cpu, pc);
          break;
        case 0x23: r = a - b; break;
        case 0x24: r = a & b; break;
        case 0x25: r = a | b; break;
        case 0x26: r = a ^ b; break;
        case 0x27: r = ~(a | b); break;
        case 0x2A: r = (int32_t)a < (int32_t)b ? 1u : 0u; break;
        default: r = a < b ? 1u : 0u; break;
      }
      if (f >= 0x2A && ws_on()) {
        const unsigned kinds = s_ws_slt_kinds;  // noted with the site, for this word
        int o;
        if (((kinds & INTERP_WS_SLT_SCALE) && psx_ws_cull_scale_site(pc, w, a, b, &o)) ||
            (f == 0x2A && (kinds & INTERP_WS_SLT_CONE) && psx_ws_aspect_cone_site(g, pc, w, int(r), &o)) ||
            ((kinds & INTERP_WS_SLT_KEEP) && psx_ws_cull_keep_site(pc, w, int(r), &o)))
          r = uint32_t(o);
        else if (f == 0x2B && (kinds & INTERP_WS_SLT_SCREEN_X))
          r = uint32_t(psx_ws_cull_sltu_band(a, b));
      }
      set_reg(cpu, rd, r);
      // Set-on-less-than results carry no coordinate: no operands.
      const bool slt = (w & 63u) >= 0x2A;
      pg_alu(cpu, w, g[rd], slt ? 0 : a, slt ? 0 : b);
      return 0;
    }
    default:  // the unused SPECIAL functions do nothing
      step_regs(cpu, 0, 0, 0);
      return 0;
  }
}

static int exec_cop0(CPUState* cpu, uint32_t pc, uint32_t w) {
  uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
  step_regs(cpu, 0, 0, 0);
  if (!cop_usable(cpu, 0)) return cop_unusable(cpu, pc, 0);
  switch (rs) {
    case 0x00:
    case 0x02:
      set_reg(cpu, rt, cpu->cop0[rd]);
      pg_alu(cpu, w, cpu->gpr[rt], 0, 0);
      // The move is scoreboarded like a load with no latency; the running
      // window ends so the pending register is the only one tracked.
      cpu->load_countdown[cpu->load_active] = 0;
      cpu->load_active = 0;
      cpu->load_pending = (uint8_t)rt;
      cpu->load_latency = 0;
      return 0;
    case 0x04:
    case 0x06: {
      uint32_t v = cpu->gpr[rt];
      if (rd == PSX_COP0_CAUSE)
        cpu->cop0[rd] = (cpu->cop0[rd] & ~0x300u) | (v & 0x300u);
      else
        cpu->cop0[rd] = v;
      if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
        uint32_t sr = cpu->cop0[PSX_COP0_SR];
        if ((sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & SR_IEC)) {
          cpu->pc = pc + 4;
          g_dirty_safe_resume_pc = pc + 4;
          psx_check_interrupts(cpu);
          g_dirty_safe_resume_pc = 0;
          if (cpu->pc != pc + 4) return 1;
        }
      }
      return 0;
    }
    default:
      if (!(rs & 0x10u)) return refuse(pc, w, "COP0 op");
      // A coprocessor operation: RFE pops the mode stack; the console has
      // no other, and runs past any other function number doing nothing.
      if ((w & 63u) == 0x10) {
        cpu->cop0[PSX_COP0_SR] = psx_rfe_sr(cpu->cop0[PSX_COP0_SR]);
        psx_rfe_mark_escape();
      }
      return 0;
  }
}

static int exec_cop2(CPUState* cpu, uint32_t pc, uint32_t w) {
  uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
  uint8_t rd = (uint8_t)((w >> 11) & 31u);
  step_regs(cpu, 0, 0, 0);
  if (!cop_usable(cpu, 2)) return cop_unusable(cpu, pc, 2);
  if (rs & 0x10u) {
    gte_execute(cpu, w & 0x1FFFFFFu);
    return 0;
  }
  switch (rs) {
    case 0x00:
    case 0x02: {  // MFC2, CFC2
      psx_gte_read(cpu, rt);
      const uint32_t v = rs == 0 ? gte_read_data(cpu, rd) : gte_read_ctrl(cpu, rd);
      set_reg(cpu, rt, v);
      pg_cop2(cpu, w, v, 0);
      return 0;
    }
    case 0x04: psx_gte_stall(cpu); gte_write_data(cpu, rd, cpu->gpr[rt]); pg_cop2(cpu, w, cpu->gpr[rt], 0); return 0;
    case 0x06: psx_gte_stall(cpu); gte_write_ctrl(cpu, rd, cpu->gpr[rt]); pg_cop2(cpu, w, cpu->gpr[rt], 0); return 0;
    default: return refuse(pc, w, "COP2 op");
  }
}

// A load's or store's effective address, as a plugin's memory-address hook
// may redirect it (the hooks are consulted only while any is registered).
static inline uint32_t mod_ea(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t a) {
  return __builtin_expect(g_psx_mod_instruction_hooks != 0, 0) ? g_psx_guest_hooks.memory_address(cpu, pc, w, a) : a;
}

static inline int exec_body(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t* next) {
  uint32_t* g = cpu->gpr;
  uint32_t op = w >> 26;
  uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
  uint32_t imm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
  uint32_t uimm = w & 0xFFFFu;
  switch (op) {
    case 0x00: return exec_special(cpu, pc, w, next);
    case 0x01: {  // REGIMM
      step_regs(cpu, rs, (rt & 16u) ? 31u : 0u, 0);
      if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return refuse(pc, w, "REGIMM rt");
      const uint32_t v = g[rs];
      const int taken = ws_on() ? ws_regimm_taken(pc, w, rt, v) : (rt & 1u) ? (int32_t)v >= 0 : (int32_t)v < 0;
      if (rt & 16u) set_reg(cpu, 31, pc + 8);
      return branch(cpu, pc, taken, pc + 4 + (imm << 2));
    }
    case 0x02: {  // J
      step_regs(cpu, 0, 0, 0);
      uint32_t target = ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
      exec_delay_slot(cpu, pc + 4);
      if (slot_took_over()) return 1;
      cpu->pc = target;
      return 1;
    }
    case 0x03: {  // JAL
      step_regs(cpu, 31, 0, 0);
      uint32_t target = ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
      uint32_t link = pc + 8;
      set_reg(cpu, 31, link);
      exec_delay_slot(cpu, pc + 4);
      if (slot_took_over()) return 1;
      return call_out(cpu, pc, target, link, next, 0);
    }
    case 0x04: case 0x05: case 0x06: case 0x07: {
      step_regs(cpu, rs, op <= 5 ? rt : 0u, 0);
      const uint32_t a = g[rs];
      int taken = op == 4 ? a == g[rt] : op == 5 ? a != g[rt] : op == 6 ? (int32_t)a <= 0 : (int32_t)a > 0;
      if (ws_on()) {
        taken = ws_keep(pc, taken, 1);
        if (op == 5) taken = psx_ws_masked_reject_site(pc, w, a, taken);
        else if (op >= 6) taken = psx_ws_nclip_branch(pc, w, int32_t(a), taken);
      }
      return branch(cpu, pc, taken, pc + 4 + (imm << 2));
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: {
      step_regs(cpu, rs, rt, 0);
      const uint32_t a = g[rs];
      const bool ws = ws_on();
      if (ws && op <= 0x09 && psx_ws_backdrop_preload() && interp_ws_backdrop_rewrite(cpu, pc, w)) return 0;
      uint32_t r;
      switch (op) {
        case 0x08:  // ADDI
          if (!add32(a, imm, &r)) return overflow(cpu, pc);
          if (ws) ws_addi(pc, w, &r);
          break;
        case 0x09:
          r = a + imm;
          if (ws) {
            if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w)) r = uint32_t(psx_ws_screen_x_bound(int32_t(imm)));
            else ws_addi(pc, w, &r);
          }
          break;
        case 0x0A:
          r = (int32_t)a < (int32_t)imm ? 1u : 0u;
          if (ws) r = ws_slti(g, pc, w, a, imm, uimm, r);
          break;
        case 0x0B:
          r = a < imm ? 1u : 0u;
          if (ws) r = ws_sltiu(pc, w, a, imm, uimm, r);
          break;
        case 0x0C: r = a & uimm; break;
        case 0x0D:
          r = a | uimm;
          if (ws && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w)) r = uint32_t(psx_ws_screen_x_bound(int32_t(uimm)));
          break;
        default: r = a ^ uimm; break;
      }
      set_reg(cpu, rt, r);
      if (op == 0x0A || op == 0x0B)
        pg_alu(cpu, w, g[rt], 0, 0);
      else
        pg_alu(cpu, w, g[rt], a, imm);
      return 0;
    }
    case 0x0F: {
      step_regs(cpu, rt, 0, 0);
      uint32_t r = uimm << 16;
      if (ws_on()) {
        if (psx_ws_is_signed_x_bound_site(pc, w)) r = uint32_t(psx_ws_player_x_bound(int32_t(r)));
        else if (psx_ws_is_cull_screen_x_site(pc)) r = psx_ws_cull_lui_hi(uimm);
      }
      set_reg(cpu, rt, r);
      pg_alu(cpu, w, g[rt], 0, 0);
      return 0;
    }
    case 0x10: return exec_cop0(cpu, pc, w);
    case 0x12: return exec_cop2(cpu, pc, w);
    case 0x20: {  // LB
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      set_reg(cpu, rt, (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte(cpu, a, rt, R(rs)));
      pg_load(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x24: {  // LBU
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      set_reg(cpu, rt, psx_cyc_load_byte(cpu, a, rt, R(rs)));
      pg_load(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x21: {  // LH
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      if (a & 1u) return address_error(cpu, pc, 4, a);
      uint32_t v = (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(cpu, a, rt, R(rs));
      if (ws_on()) v = ws_load_half(pc, v);
      set_reg(cpu, rt, v);
      pg_load(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x25: {  // LHU
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      if (a & 1u) return address_error(cpu, pc, 4, a);
      uint32_t v = psx_cyc_load_half(cpu, a, rt, R(rs)) & 0xFFFFu;
      if (ws_on()) v = ws_load_half(pc, v);
      set_reg(cpu, rt, v);
      pg_load(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x23: {  // LW
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      if (a & 3u) return address_error(cpu, pc, 4, a);
      uint32_t v = psx_cyc_load_word(cpu, a, rt, R(rs));
      if (ws_on()) v = ws_load_word(pc, v);
      set_reg(cpu, rt, v);
      pg_load(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x22: {  // LWL
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      set_reg(cpu, rt, psx_lwl(cpu, a, g[rt], rt, R(rs)));
      pg_load(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x26: {  // LWR
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      set_reg(cpu, rt, psx_lwr(cpu, a, g[rt], rt, R(rs)));
      pg_load(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x28: {  // SB
      step_regs(cpu, rs, rt, 0);
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      g_debug_last_store_pc = pc;
      cpu->write_byte(a, g[rt]);
      pg_store(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x29: {  // SH
      step_regs(cpu, rs, rt, 0);
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      if (a & 1u) return address_error(cpu, pc, 5, a);
      g_debug_last_store_pc = pc;
      uint32_t v = g[rt];
      if (ws_on() && psx_ws_is_backdrop_site(pc)) v = psx_ws_backdrop_x((int16_t)(v & 0xFFFFu));
      cpu->write_half(a, v);
      pg_store(cpu, w, a, v);
      return 0;
    }
    case 0x2B: {  // SW
      step_regs(cpu, rs, rt, 0);
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      if (a & 3u) return address_error(cpu, pc, 5, a);
      g_debug_last_store_pc = pc;
      cpu->write_word(a, g[rt]);
      pg_store(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x2A: {  // SWL
      step_regs(cpu, rs, rt, 0);
      g_debug_last_store_pc = pc;
      const uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      psx_swl(cpu, a, g[rt]);
      pg_store(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x2E: {  // SWR
      step_regs(cpu, rs, rt, 0);
      g_debug_last_store_pc = pc;
      const uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      psx_swr(cpu, a, g[rt]);
      pg_store(cpu, w, a, g[rt]);
      return 0;
    }
    case 0x32: {  // LWC2
      step_regs(cpu, 0, 0, 0);
      if (!cop_usable(cpu, 2)) return cop_unusable(cpu, pc, 2);
      psx_gte_stall(cpu);
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      if (a & 3u) return address_error(cpu, pc, 4, a);
      const uint32_t v = psx_cyc_lwc2_read(cpu, a);
      gte_write_data(cpu, (uint8_t)rt, v);
      pg_cop2(cpu, w, v, a);
      return 0;
    }
    case 0x3A: {  // SWC2
      step_regs(cpu, 0, 0, 0);
      if (!cop_usable(cpu, 2)) return cop_unusable(cpu, pc, 2);
      psx_gte_stall(cpu);
      uint32_t a = mod_ea(cpu, pc, w, g[rs] + imm);
      if (a & 3u) return address_error(cpu, pc, 5, a);
      g_debug_last_store_pc = pc;
      const uint32_t v = gte_read_data(cpu, (uint8_t)rt);
      cpu->write_word(a, v);
      gte_precision_store_word(a, (uint8_t)rt);
      pg_cop2(cpu, w, v, a);
      return 0;
    }
    case 0x11: case 0x13:  // COP1, COP3: nothing answers
    case 0x30: case 0x31: case 0x33:  // LWC0, LWC1, LWC3
    case 0x38: case 0x39: case 0x3B: {  // SWC0, SWC1, SWC3
      step_regs(cpu, 0, 0, 0);
      const uint32_t n = op & 3u;
      // Kernel mode makes COP0's moves usable, not its loads and stores:
      // those want SR.CU0 like any other coprocessor's.
      const bool usable = op >= 0x30 ? (cpu->cop0[PSX_COP0_SR] & (SR_CU0 << n)) != 0 : cop_usable(cpu, n);
      if (!usable) return cop_unusable(cpu, pc, n);
      return 0;
    }
    default:
      step_regs(cpu, 0, 0, 0);
      return reserved_instruction(cpu, pc);
  }
}

// The code-site tables at fetch: the selected immediate operand replaces the
// word's low half, then the draw-distance register is lowered to its
// site's limit. The block engine and the decoded entries leave every
// instruction with a site to the executor, so each one that has one passes
// here.
static __attribute__((noinline)) uint32_t fetch_sites(CPUState* cpu, uint32_t pc, uint32_t word) {
  if (g_psx_mod_immediate_live) word = psx_mod_immediate_patch(pc, word);
  if (g_psx_draw_distance_clamp_live) {
    const DrawDistanceClampSite* s = psx_draw_distance_clamp_find(pc, word);
    if (s && psx_game_address_in_text(pc) && (int32_t)cpu->gpr[s->reg] > s->max) {
      cpu->gpr[s->reg] = (uint32_t)s->max;
      cpu->gpr[0] = 0;
    }
  }
  return word;
}

int interp_site_at(uint32_t modes, uint32_t pc, uint32_t w) {
  if ((modes & PSX_UNUSUAL_MOD_IMMEDIATE) && g_psx_mod_immediate_live && psx_mod_immediate_patch(pc, w) != w)
    return 1;
  if ((modes & PSX_UNUSUAL_DRAW_DISTANCE) && g_psx_draw_distance_clamp_live && psx_draw_distance_clamp_find(pc, w))
    return 1;
  return (modes & PSX_UNUSUAL_WIDESCREEN) && interp_ws_site_at(pc, w) ? 1 : 0;
}

int interp_site_step_ok(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) {
    const uint32_t f = w & 63u;
    return f <= 0x07 ? f != 0x01 && f != 0x05 : f >= 0x21 && f <= 0x2B && f != 0x22 && f != 0x28 && f != 0x29;
  }
  return op >= 0x09 && op <= 0x0F;
}

void exec_site_effect(CPUState* cpu, uint32_t pc, uint32_t word) {
  if (g_psx_unusual & (PSX_UNUSUAL_MOD_IMMEDIATE | PSX_UNUSUAL_DRAW_DISTANCE)) word = fetch_sites(cpu, pc, word);
  uint32_t next = pc + 4;
  ws_note(pc, word);
  s_effect_only = 1;
  exec_body(cpu, pc, word, &next);
  s_effect_only = 0;
}

int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
  if (g_interp_ld_pend_armed) {
    if (s_ld_pend_age >= 1)
      ld_commit(cpu);
    else if ((word & 0xEC000000u) == 0x88000000u && ((word >> 16) & 31u) == s_ld_pend_rt)
      ld_commit(cpu);  // LWL/LWR merge into the value just loaded
    else
      s_ld_pend_age = 1;
  }
  // Plugins' instruction hooks see the word as fetched, before any patch.
  if (__builtin_expect(g_psx_mod_instruction_hooks != 0, 0)) g_psx_guest_hooks.instruction(cpu, pc, word);
  if (__builtin_expect(g_psx_unusual & (PSX_UNUSUAL_MOD_IMMEDIATE | PSX_UNUSUAL_DRAW_DISTANCE), 0)) {
    // Clamps apply only in the game's text, never at the kernel addresses
    // whose loads are delayed below, so both lookups may come first.
    word = fetch_sites(cpu, pc, word);
  }
  ws_note(pc, word);
  uint32_t op = word >> 26;
  uint32_t cap_rt = 0, cap_old = 0;
  if (op >= 0x20 && op <= 0x26 && kernel_pc(pc)) {
    cap_rt = (word >> 16) & 31u;
    cap_old = cpu->gpr[cap_rt];
  }
  uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys < g_psx_ram_size && !(phys & 3u)) dirty_ram_note_exec(phys);
  *next = pc + 4;
  if (!g_ls_replay_active) {
    int ic = g_psx_icache_active;
    if (ic < 0)
      psx_icache_fetch(cpu, pc);
    else if (ic && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc)
      psx_icache_fetch_miss(cpu, pc);
  }
  int r = exec_body(cpu, pc, word, next);
  if (cap_rt && cpu->gpr[cap_rt] != cap_old) {
    // A load at a kernel address: the delay-slot instruction still sees
    // the old value; the instruction after it sees the loaded one.
    if (g_interp_ld_pend_armed && s_ld_pend_rt != cap_rt) ld_commit(cpu);
    g_interp_ld_pend_armed = 1;
    s_ld_pend_age = 0;
    s_ld_pend_rt = cap_rt;
    s_ld_pend_val = cpu->gpr[cap_rt];
    cpu->gpr[cap_rt] = cap_old;
  }
  return r;
}

// ---- the predecoded executor ------------------------------------------------------------

int g_interp_predecode = -1;

namespace {

// The operations the run loop's executor takes from a decoded entry: those
// that leave the instruction stream (no transfer, no trap of their own
// beyond an address check made before anything happens).
enum PreKind : uint8_t {
  P_FULL,  // the full executor
  P_SLL, P_SRL, P_SRA, P_SLLV, P_SRLV, P_SRAV,
  P_ADDU, P_SUBU, P_AND, P_OR, P_XOR, P_NOR, P_SLT, P_SLTU,
  P_ADDIU, P_SLTI, P_SLTIU, P_ANDI, P_ORI, P_XORI, P_LUI,
  P_LB, P_LBU, P_LH, P_LHU, P_LW, P_SB, P_SH, P_SW,
  P_BEQ, P_BNE, P_BLEZ, P_BGTZ, P_J, P_JAL, P_JR,
  P_COUNT
};

// One decoded word: the address and word it was decoded from (a rewritten
// word decodes again), its kind, fields and sign-extended immediate, and
// the low bits of rs + imm that make an address error (a load, a store, a
// jump to a register).
// Under the site modes an entry is also classified against the site
// tables (interp_site_at) and a site's entry runs as P_FULL: `base` keeps
// the decoded kind, `modes`, `site_gen` and `site_code_gen` what the
// classification was made under (site_code_gen 0: no classifier read the
// code around it), so that a change of any of them classifies again.
// `tag` is pc with bit 0 set when the entry was classified under a site
// mode: with the word it makes the key a straight run compares.
struct PreOp {
  uint32_t word, tag, pc;
  uint8_t kind, base, rs, rt, rd;
  // An ALU operation's step fields and destination, as its step and its
  // result take them.
  uint8_t sa, sb, sc, dst;
  uint32_t imm;
  uint32_t amask;
  uint32_t modes, site_gen, site_code_gen;
};
constexpr uint32_t kPreSlots = 4096;
PreOp s_pre[kPreSlots];

uint8_t pre_kind(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) {
    switch (w & 63u) {
      case 0x00: return P_SLL;
      case 0x02: return P_SRL;
      case 0x03: return P_SRA;
      case 0x04: return P_SLLV;
      case 0x06: return P_SRLV;
      case 0x07: return P_SRAV;
      case 0x21: return P_ADDU;
      case 0x23: return P_SUBU;
      case 0x24: return P_AND;
      case 0x25: return P_OR;
      case 0x26: return P_XOR;
      case 0x27: return P_NOR;
      case 0x2A: return P_SLT;
      case 0x2B: return P_SLTU;
      case 0x08: return P_JR;
      default: return P_FULL;
    }
  }
  switch (op) {
    case 0x02: return P_J;
    case 0x03: return P_JAL;
    case 0x04: return P_BEQ;
    case 0x05: return P_BNE;
    case 0x06: return P_BLEZ;
    case 0x07: return P_BGTZ;
    case 0x09: return P_ADDIU;
    case 0x0A: return P_SLTI;
    case 0x0B: return P_SLTIU;
    case 0x0C: return P_ANDI;
    case 0x0D: return P_ORI;
    case 0x0E: return P_XORI;
    case 0x0F: return P_LUI;
    case 0x20: return P_LB;
    case 0x24: return P_LBU;
    case 0x21: return P_LH;
    case 0x25: return P_LHU;
    case 0x23: return P_LW;
    case 0x28: return P_SB;
    case 0x29: return P_SH;
    case 0x2B: return P_SW;
    default: return P_FULL;
  }
}

inline int predecode_on() {
  if (__builtin_expect(g_interp_predecode < 0, 0)) g_interp_predecode = psx_env_on_by_default("PSX_INTERP_PREDECODE");
  return g_interp_predecode;
}

}  // namespace

// exec_one_fetched for a decoded entry, under what makes most of its work
// moot: no pending kernel load, no plugin watching instructions, no code
// site answered there (patch, clamp, widescreen: such an entry is P_FULL),
// outside the kernel's delayed loads. What remains is done as it does it, in its order: the
// executed-word note, the cache fetch, the step, the operation and its
// precision hook. Anything else, and any address error, goes to
// exec_one_fetched before anything is done.
namespace {

constexpr uint32_t kSiteModes = PSX_UNUSUAL_MOD_IMMEDIATE | PSX_UNUSUAL_DRAW_DISTANCE | PSX_UNUSUAL_WIDESCREEN;

inline bool pre_allowed(uint32_t pc) {
  return predecode_on() && !g_interp_ld_pend_armed && g_psx_mod_instruction_hooks == 0 && !kernel_pc(pc);
}

__attribute__((noinline)) void pre_classify(PreOp* e, uint32_t modes) {
  e->modes = modes;
  e->tag = e->pc | (modes ? 1u : 0u);
  e->site_gen = g_psx_code_site_gen;
  e->site_code_gen =
      (modes & PSX_UNUSUAL_WIDESCREEN) && interp_ws_window_classifiers_on() ? g_dirty_ram_code_gen : 0;
  e->kind = modes && interp_site_at(modes, e->pc, e->word) ? (uint8_t)P_FULL : e->base;
}

inline PreOp* pre_entry(uint32_t pc, uint32_t word) {
  PreOp* e = &s_pre[(pc >> 2) & (kPreSlots - 1u)];
  if (__builtin_expect(e->pc != pc || e->word != word, 0)) {
    const uint8_t k = pre_kind(word);
    const uint8_t rs = (uint8_t)((word >> 21) & 31u), rt = (uint8_t)((word >> 16) & 31u),
                  rd = (uint8_t)((word >> 11) & 31u);
    *e = {word, pc, pc, k, k, rs, rt, rd, rs, rt, rd, rd, (uint32_t)(int32_t)(int16_t)(word & 0xFFFFu), 0, 0, 0, 0};
    if (k >= P_SLL && k <= P_SRA) e->sa = rt, e->sb = rd, e->sc = 0;
    if (k >= P_ADDIU && k <= P_XORI) e->sc = 0, e->dst = rt;
    if (k == P_LUI) e->sa = rt, e->sb = 0, e->sc = 0, e->dst = rt;
    e->amask = k == P_LH || k == P_LHU || k == P_SH ? 1u : k == P_LW || k == P_SW || k == P_JR ? 3u : 0u;
    // Shifts by the field keep the amount where the immediate would be; a
    // jump to a register checks the register itself.
    if (k >= P_SLL && k <= P_SRA) e->imm = (word >> 6) & 31u;
    if (k == P_JR) e->imm = 0;
    // Classified afresh: the modes of a new entry are none, as the entry's.
    if (__builtin_expect(g_psx_unusual & kSiteModes, 0)) pre_classify(e, g_psx_unusual & kSiteModes);
    return e;
  }
  // A site mode turned on or off, the site tables or selectors changed, or
  // the code a classifier reads did.
  const uint32_t modes = g_psx_unusual & kSiteModes;
  if (__builtin_expect(e->modes != modes, 0) ||
      (__builtin_expect(modes != 0, 0) && (e->site_gen != g_psx_code_site_gen ||
                                           (e->site_code_gen && e->site_code_gen != g_dirty_ram_code_gen))))
    pre_classify(e, modes);
  return e;
}

__attribute__((noinline)) PreOp* pre_entry_slow(uint32_t pc, uint32_t word) { return pre_entry(pc, word); }

// What a stretch reads once and again after each operation that may call
// out (a load, a store, a transfer): whether the decoded entries may run
// (no pending kernel load, no instruction hooks), and
// whether a cycle charge can only add to the batch, as psx_cyc_charge does
// inside a run with the guest time unscaled, nothing replayed or stepped
// one cycle at a time, no device service and no attached accumulator (and
// no precision tracking, whose hooks the plain path leaves out).
struct RunEnv {
  bool ok, plain;
};

inline RunEnv run_env() {
  RunEnv v;
  v.ok = predecode_on() && !g_interp_ld_pend_armed && g_psx_mod_instruction_hooks == 0;
  v.plain = g_psx_gcs_recip_q16 == 0x10000u && !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service |
                                                  s_effect_only) &&
            !g_psx_cyc_local_acc && g_psx_cyc_bb_defer > 0 && g_psx_cyc_batch < 0x80000000u && !g_pgxp_active;
  return v;
}

// step_regs under a plain environment: the instruction's cycle goes to the
// batch directly (a run charges fewer cycles than would overflow it).
__attribute__((always_inline)) inline void step_plain(CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
  uint8_t& ov = cpu->load_countdown[cpu->load_active];
  if (ov > 0)
    ov--;
  else
    g_psx_cyc_batch++;
  close_load_windows(cpu, a, b, c);
}

template <bool Plain>
__attribute__((always_inline)) inline void pre_step(CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
  if (Plain)
    step_plain(cpu, a, b, c);
  else
    step_regs(cpu, a, b, c);
}

int slot_plain(CPUState* cpu, uint32_t slot_pc);

// A transfer's delay slot as exec_delay_slot runs it; under a plain
// environment a decoded operation there runs without the full fetch.
template <bool Plain>
__attribute__((always_inline)) inline void pre_slot(CPUState* cpu, uint32_t slot_pc) {
  if (!Plain || !slot_plain(cpu, slot_pc)) exec_delay_slot(cpu, slot_pc);
}

// The entry at pc, its address check passed (ea: rs + imm). Plain: under a
// plain environment (nothing replayed).
template <bool Plain>
__attribute__((always_inline)) inline int pre_exec(CPUState* cpu, const PreOp* e, uint32_t pc, uint32_t ea,
                                                   uint32_t* next) {
  uint32_t* const g = cpu->gpr;
  const uint32_t rs = e->rs, rt = e->rt, rd = e->rd, imm = e->imm, word = e->word;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys < g_psx_ram_size && !(phys & 3u)) dirty_ram_note_exec(phys);
  *next = pc + 4;
  if (Plain || !g_ls_replay_active) {
    const int ic = g_psx_icache_active;
    if (ic < 0)
      psx_icache_fetch(cpu, pc);
    else if (ic && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc)
      psx_icache_fetch_miss(cpu, pc);
  }
  const uint32_t w = word;
  switch (e->kind) {
    case P_SLL: case P_SRL: case P_SRA: {
      pre_step<Plain>(cpu, rt, rd, 0);
      const uint32_t a = g[rt];
      set_reg(cpu, rd, e->kind == P_SLL ? a << imm : e->kind == P_SRL ? a >> imm : (uint32_t)((int32_t)a >> imm));
      pg_alu(cpu, w, g[rd], a, imm);
      return 0;
    }
    case P_SLLV: case P_SRLV: case P_SRAV: {
      pre_step<Plain>(cpu, rs, rt, rd);
      const uint32_t a = g[rt], b = g[rs], n = b & 31u;
      set_reg(cpu, rd, e->kind == P_SLLV ? a << n : e->kind == P_SRLV ? a >> n : (uint32_t)((int32_t)a >> n));
      pg_alu(cpu, w, g[rd], a, b);
      return 0;
    }
#define PRE_ALU(kind, expr)                 \
  case kind: {                              \
    pre_step<Plain>(cpu, rs, rt, rd);             \
    const uint32_t a = g[rs], b = g[rt];    \
    set_reg(cpu, rd, (expr));               \
    pg_alu(cpu, w, g[rd], a, b);            \
    return 0;                               \
  }
      PRE_ALU(P_ADDU, a + b)
      PRE_ALU(P_SUBU, a - b)
      PRE_ALU(P_AND, a & b)
      PRE_ALU(P_OR, a | b)
      PRE_ALU(P_XOR, a ^ b)
      PRE_ALU(P_NOR, ~(a | b))
#undef PRE_ALU
    // Set-on-less-than results carry no coordinate: no operands.
    case P_SLT: case P_SLTU: {
      pre_step<Plain>(cpu, rs, rt, rd);
      const uint32_t a = g[rs], b = g[rt];
      set_reg(cpu, rd, e->kind == P_SLT ? ((int32_t)a < (int32_t)b ? 1u : 0u) : (a < b ? 1u : 0u));
      pg_alu(cpu, w, g[rd], 0, 0);
      return 0;
    }
#define PRE_ALUI(kind, expr, pa, pb)        \
  case kind: {                              \
    pre_step<Plain>(cpu, rs, rt, 0);              \
    const uint32_t a = g[rs];               \
    set_reg(cpu, rt, (expr));               \
    pg_alu(cpu, w, g[rt], (pa), (pb));      \
    return 0;                               \
  }
      PRE_ALUI(P_ADDIU, a + imm, a, imm)
      PRE_ALUI(P_SLTI, (int32_t)a < (int32_t)imm ? 1u : 0u, 0, 0)
      PRE_ALUI(P_SLTIU, a < imm ? 1u : 0u, 0, 0)
      PRE_ALUI(P_ANDI, a & (imm & 0xFFFFu), a, imm)
      PRE_ALUI(P_ORI, a | (imm & 0xFFFFu), a, imm)
      PRE_ALUI(P_XORI, a ^ (imm & 0xFFFFu), a, imm)
#undef PRE_ALUI
    case P_LUI:
      pre_step<Plain>(cpu, rt, 0, 0);
      set_reg(cpu, rt, imm << 16);
      pg_alu(cpu, w, g[rt], 0, 0);
      return 0;
    case P_LB:
      set_reg(cpu, rt, (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte(cpu, ea, rt, R(rs)));
      pg_load(cpu, w, ea, g[rt]);
      return 0;
    case P_LBU:
      set_reg(cpu, rt, psx_cyc_load_byte(cpu, ea, rt, R(rs)));
      pg_load(cpu, w, ea, g[rt]);
      return 0;
    case P_LH:
      set_reg(cpu, rt, (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(cpu, ea, rt, R(rs)));
      pg_load(cpu, w, ea, g[rt]);
      return 0;
    case P_LHU:
      set_reg(cpu, rt, psx_cyc_load_half(cpu, ea, rt, R(rs)) & 0xFFFFu);
      pg_load(cpu, w, ea, g[rt]);
      return 0;
    case P_LW:
      set_reg(cpu, rt, psx_cyc_load_word(cpu, ea, rt, R(rs)));
      pg_load(cpu, w, ea, g[rt]);
      return 0;
    case P_SB:
      pre_step<Plain>(cpu, rs, rt, 0);
      g_debug_last_store_pc = pc;
      cpu->write_byte(ea, g[rt]);
      pg_store(cpu, w, ea, g[rt]);
      return 0;
    case P_SH: {
      pre_step<Plain>(cpu, rs, rt, 0);
      g_debug_last_store_pc = pc;
      const uint32_t v = g[rt];
      cpu->write_half(ea, v);
      pg_store(cpu, w, ea, v);
      return 0;
    }
    case P_SW:
      pre_step<Plain>(cpu, rs, rt, 0);
      g_debug_last_store_pc = pc;
      cpu->write_word(ea, g[rt]);
      pg_store(cpu, w, ea, g[rt]);
      return 0;
    case P_BEQ: case P_BNE: case P_BLEZ: case P_BGTZ: {
      const uint8_t k = e->kind;
      pre_step<Plain>(cpu, rs, k <= P_BNE ? rt : 0u, 0);
      const uint32_t a = g[rs];
      const int taken = k == P_BEQ ? a == g[rt] : k == P_BNE ? a != g[rt] : k == P_BLEZ ? (int32_t)a <= 0 : (int32_t)a > 0;
      pre_slot<Plain>(cpu, pc + 4);
      if (slot_took_over()) return 1;
      cpu->pc = taken ? pc + 4 + (imm << 2) : pc + 8;
      return 1;
    }
    case P_J: {
      pre_step<Plain>(cpu, 0, 0, 0);
      const uint32_t target = ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
      pre_slot<Plain>(cpu, pc + 4);
      if (slot_took_over()) return 1;
      cpu->pc = target;
      return 1;
    }
    case P_JAL: {
      pre_step<Plain>(cpu, 31, 0, 0);
      const uint32_t target = ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u), link = pc + 8;
      set_reg(cpu, 31, link);
      pre_slot<Plain>(cpu, pc + 4);
      if (slot_took_over()) return 1;
      return call_out(cpu, pc, target, link, next, 0);
    }
    case P_JR: {
      pre_step<Plain>(cpu, rs, rd, 0);
      const uint32_t target = g[rs];
      pre_slot<Plain>(cpu, pc + 4);
      if (slot_took_over()) return 1;
      cpu->pc = target;
      return 1;
    }
    default: return 0;  // not reached: every other kind is P_FULL
  }
}

// exec_delay_slot for a slot holding a decoded operation that neither
// transfers nor faults, under a plain environment: 0 (nothing done) for any
// other.
int slot_plain(CPUState* cpu, uint32_t slot_pc) {
  if (slot_pc > 0xBFFFFFFFu || (slot_pc & 0x1F800003u) || kernel_pc(slot_pc)) return 0;
  uint32_t w;
  std::memcpy(&w, g_psx_ram + (slot_pc & 0x1FFFFFFFu & g_psx_ram_mask), 4);
  const PreOp* e = pre_entry(slot_pc, w);
  if (e->kind == P_FULL || e->kind >= P_BEQ) return 0;
  const uint32_t ea = cpu->gpr[e->rs] + e->imm;
  if (ea & e->amask) return 0;
  s_in_slot = 1;
  s_slot_branch_pc = slot_pc - 4;
  s_slot_transfer = 0;
  uint32_t n;
  pre_exec<true>(cpu, e, slot_pc, ea, &n);
  s_in_slot = 0;
  g_dirty_ram_insns_run++;
  return 1;
}

// The run loop's work at a transfer, when it can be shown to do nothing but
// fold the batch and take the interrupt check's fast exit, followed by its
// fetch of the target: done here, and the stretch goes on at the target.
// Everything is decided before anything is done, except the fold and the
// check, which the loop repeats harmlessly when the exit is not the fast
// one (the batch is empty then, and the check did nothing). done: the
// instructions counted before the transfer.
//
// In three parts: what holds until something outside guest code in RAM
// runs (follow_settled), what the target must be (follow_target), and
// what moves with every transfer (follow_now).
inline bool follow_settled(const InterpExecRun* run, int* idle) {
  if (!run->follow || !predecode_on() || g_unsupported_seen || g_interp_break_hit || g_psx_call_bail ||
      g_rfe_escape_pending || g_psx_cyc_local_acc || psx_in_device_service)
    return false;
  if (*idle < 0) *idle = psx_idle_skip_is_enabled();
  return !*idle;
}

inline bool follow_target(const InterpExecRun* run, uint32_t tgt) {
  return !(tgt == 0 || tgt > 0xBFFFFFFFu || (tgt & 0x1F800003u) || ((tgt & 0x1FFFFFFFu) >> 12) != run->page ||
           (tgt & 0x1FFFFFFFu) < 0x10000u || overlay_entry_bit(tgt));
}

inline bool follow_now(CPUState* cpu, const InterpExecRun* run, uint32_t done) {
  const uint32_t tgt = cpu->pc;
  if (done + 1u >= run->follow || done >= run->limit || tgt == run->ret ||
      psx_cycle_count + g_psx_cyc_batch >= psx_next_service_cycle || !psx_irq_quiet_possible())
    return false;
  if (const uint32_t b = g_psx_cyc_batch) {
    psx_cycle_count += b;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  if (!psx_irq_checked_at(psx_cycle_count, tgt) && !psx_irq_fast_exit_path_when_quiet(cpu)) return false;
  // Counted (by the next instruction's count of the one before it), then
  // the loop's pump notes the count.
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run + 1u;
  cpu->pc = 0;
  return true;
}

inline bool follow_transfer(CPUState* cpu, const InterpExecRun* run, uint32_t done, int* idle) {
  return follow_settled(run, idle) && follow_target(run, cpu->pc) && follow_now(cpu, run, done);
}

// The scoreboard's windows that may be open: bit r when load_countdown[r]
// (r < 32) is not 0.
__attribute__((always_inline)) inline uint32_t sb_open(const CPUState* cpu) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->load_countdown));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->load_countdown + 16));
  const uint32_t zero = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(lo, z)) |
                        ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(hi, z)) << 16);
  return ~zero;
}

// With no window open: no load pending, its sink holding the latency. An
// instruction's step then charges its cycle and leaves the scoreboard as
// it found it, so that a stretch of such steps is a count.
__attribute__((always_inline)) inline bool sb_quiet(const CPUState* cpu, uint32_t open) {
  return !open && cpu->load_pending == 32 && cpu->load_prev == 32 &&
         cpu->load_countdown[32] == (uint8_t)cpu->load_latency;
}

// step_plain while a window may be open, with its cycle returned (0 or 1)
// rather than charged (the caller hands it on before anything can read
// the batch), the scoreboard's fields read before any of its windows is
// written, and *open (the windows that may be open) kept. Afterwards the
// scoreboard is quiet when no load retired and no window is open.
__attribute__((always_inline)) inline uint32_t tick_open(CPUState* cpu, uint32_t a, uint32_t b, uint32_t c,
                                                         uint32_t* open, bool* quiet) {
  uint8_t* const cd = cpu->load_countdown;
  const uint8_t act = cpu->load_active, h = cpu->load_pending, lat = (uint8_t)cpu->load_latency;
  const uint8_t ov = cd[act];
  uint32_t o = *open;
  if (ov) {
    cd[act] = (uint8_t)(ov - 1u);
    if (ov == 1) o &= ~R(act);
  }
  const uint32_t touched = (R(a) | R(b) | R(c)) & ~1u;
  if (o & touched) {
    cd[a] &= (uint8_t)-(a == 0);
    cd[b] &= (uint8_t)-(b == 0);
    cd[c] &= (uint8_t)-(c == 0);
    o &= ~touched;
  }
  cd[h] = lat;
  if (h < 32) o = lat ? o | R(h) : o & ~R(h);
  cpu->load_prev = h;
  cpu->load_active = (uint8_t)(act | (h & 31u));
  cpu->load_pending = 32;
  *open = o;
  *quiet = h == 32 && !o;
  return ov ? 0u : 1u;
}

// psx_cyc_ram_load_timing under a plain environment, keeping *open and
// returning its charge: the tick, the address register's window, the
// earlier load's window superseded or closed, then this load pending.
__attribute__((always_inline)) inline uint32_t ram_load_open(CPUState* cpu, uint32_t rt, uint32_t rs,
                                                             uint32_t* open) {
  uint8_t* const cd = cpu->load_countdown;
  const uint8_t act = cpu->load_active, h = cpu->load_pending;
  uint32_t charge = cd[act] ? 0u : 1u;
  uint32_t o = *open & ~R(act);
  if (rs) {
    cd[rs] = 0;
    o &= ~R(rs);
  }
  cd[act] = 0;
  if (h == rt) {
    cpu->load_prev = 0;
    charge += 5;
  } else {
    cpu->load_prev = h;
    charge += h == 32 ? 7u : 5u;
    cd[h] = 0;
    if (h < 32) o &= ~R(h);
  }
  cpu->load_active = 0;
  cpu->load_latency = 5;
  cpu->load_pending = (uint8_t)rt;
  *open = o;
  return charge;
}

// The result of a decoded ALU operation (P_SLL..P_LUI), for its entry's
// destination.
__attribute__((always_inline)) inline uint32_t alu_value(const PreOp* e, const uint32_t* g) {
  const uint32_t s = g[e->rs], t = g[e->rt], imm = e->imm;
  switch (e->kind) {
    case P_SLL: return t << imm;
    case P_SRL: return t >> imm;
    case P_SRA: return (uint32_t)((int32_t)t >> imm);
    case P_SLLV: return t << (s & 31u);
    case P_SRLV: return t >> (s & 31u);
    case P_SRAV: return (uint32_t)((int32_t)t >> (s & 31u));
    case P_ADDU: return s + t;
    case P_SUBU: return s - t;
    case P_AND: return s & t;
    case P_OR: return s | t;
    case P_XOR: return s ^ t;
    case P_NOR: return ~(s | t);
    case P_SLT: return (int32_t)s < (int32_t)t ? 1u : 0u;
    case P_SLTU: return s < t ? 1u : 0u;
    case P_ADDIU: return s + imm;
    case P_SLTI: return (int32_t)s < (int32_t)imm ? 1u : 0u;
    case P_SLTIU: return s < imm ? 1u : 0u;
    case P_ANDI: return s & (imm & 0xFFFFu);
    case P_ORI: return s | (imm & 0xFFFFu);
    case P_XORI: return s ^ (imm & 0xFFFFu);
    case P_LUI: return imm << 16;
    default: __builtin_unreachable();
  }
}

inline bool is_alu(uint32_t k) { return k - (uint32_t)P_SLL <= (uint32_t)(P_LUI - P_SLL); }

// Bitmaps for an address outside them: no native entry, every word
// already noted as executed.
const uint32_t kNoBits[32] = {};
const uint32_t kAllBits[32] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
                               ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

// The decoded operations after pc (the last one run, counted in *n as the
// run loop's last), under a plain environment, as pre_exec<true> runs
// them one by one: the straight ones, and branches and jumps whose
// transfers follow_transfer takes within pc's page. Stops before a page
// end, `ret`, the run's limit, a native entry, any other kind, an address
// error, or an environment that is no longer plain after a call out, or
// after a transfer it does not follow (returning 1, as exec_one_fetched
// reports one). *last: the pc of the last one run (after a transfer it
// followed, the word before the target, so that the run goes on at the
// word after *last either way).
//
// What nothing outside the stretch can see until it calls out is kept in
// locals and handed on before each call out (a load or store through the
// memory paths, a delay slot it does not run itself, a cache refill, the
// transfer's interrupt check) and at the end: the instructions counted
// (each counts the one before it, in g_dirty_ram_insns_run and *n) and the
// cycles charged (to the batch). Every instruction started counts one and,
// while the scoreboard is quiet, charges one, so both are worked out from
// where the stretch is (the words run since its last followed transfer),
// the slots run here and the charges that differ from one (loads, steps
// while a window is open). What the environment allows is read again
// after each load or store through the memory paths and each delay slot
// run elsewhere. RAM loads and plain RAM word stores are done in place.
int run_plain(CPUState* cpu, uint32_t pc, const InterpExecRun* run, uint32_t* n, int* idle, uint32_t* last) {
  *last = pc;
  // Until the cache model settles, the full fetch settles it.
  int ic = g_psx_icache_active;
  if (ic < 0) return 0;
  uint32_t* const g = cpu->gpr;
  const uint32_t pphys = pc & 0x1FFFFFFFu & ~0xFFFu;
  const uint8_t* const page = g_psx_ram + (pphys & g_psx_ram_mask);
  const uint32_t* const entries = pphys < PSX_NATIVE_WINDOW ? &g_overlay_exact_entry_bitmap[pphys >> 7] : kNoBits;
  const uint32_t* const executed = pphys < g_psx_ram_size ? &g_dirty_ram_exec_pc_bitmap[pphys >> 7] : kAllBits;
  // The page's decoded entries, one per word in order.
  PreOp* const pre = &s_pre[((pc >> 2) & (kPreSlots - 1u)) & ~1023u];
  const uint32_t ret = run->ret, limit = run->limit;
  const uint32_t avail = *n < limit ? limit - *n : 0, base = limit - avail;
  const uint32_t page_end = (pc | 0xFFFu) + 1u;
  const bool ld_on = psx_load_delay_on() != 0;
  // A branch or J stays in its segment: a target on this page (other than
  // a native entry) is one that follow_target takes when the page is.
  const bool page_follows =
      pc <= 0xBFFFFFFFu && !(pc & 0x1F800000u) && (pphys >> 12) == run->page && pphys >= 0x10000u;
  uint32_t modes = g_psx_unusual & kSiteModes, mflag = modes ? 1u : 0u;
  bool fastld = !(g_ls_mode | g_ds_recording);
  bool settled = follow_settled(run, idle);
  uint32_t open = sb_open(cpu);
  bool quiet = sb_quiet(cpu, open);
  // The words that need a look before they run: native entries and words
  // not yet noted as executed (read again after each call out, which may
  // have cleared the notes).
  uint32_t look[32];
  const auto read_look = [&]() __attribute__((always_inline)) {
    for (uint32_t j = 0; j < 32; j++) look[j] = entries[j] | ~executed[j];
  };
  read_look();
  // The segment: the words from seg on, run since the last followed
  // transfer, after seg_used instructions started before it; none may
  // start at `end` (the page's end, `ret`, or the run's limit).
  uint32_t seg = pc + 4u, seg_used = 0, end = 0;
  const auto seg_end = [&]() __attribute__((always_inline)) {
    const uint32_t stop = ret > seg - 4u && ret < page_end ? ret : page_end, rem = avail - seg_used;
    end = (stop - seg) >> 2 <= rem ? stop : seg + 4u * rem;
  };
  seg_end();
  // The instructions started through the one at `at`.
  const auto through = [&](uint32_t at) __attribute__((always_inline)) { return seg_used + ((at - seg) >> 2) + 1u; };
  // The count at the last hand-on, the slots run here since, and the
  // charges' difference from one each.
  uint32_t mark = 0, slots = 0;
  int32_t adj = 0;
  int t = 0;
  const auto hand_on = [&](uint32_t used) __attribute__((always_inline)) {
    const uint32_t started = used - mark + slots;
    g_dirty_ram_insns_run += started;
    g_psx_cyc_batch += started + (uint32_t)adj;
    mark = used;
    slots = 0;
    adj = 0;
  };
  // After a call out: false when the environment is no longer plain.
  const auto reread = [&]() __attribute__((always_inline)) {
    const RunEnv v = run_env();
    if (!v.ok || !v.plain) return false;
    ic = g_psx_icache_active;
    if (ic < 0) return false;
    modes = g_psx_unusual & kSiteModes;
    mflag = modes ? 1u : 0u;
    fastld = !(g_ls_mode | g_ds_recording);
    settled = follow_settled(run, idle);
    open = sb_open(cpu);
    quiet = sb_quiet(cpu, open);
    read_look();
    return true;
  };
  const auto entry = [&](uint32_t at, uint32_t i, uint32_t w) __attribute__((always_inline)) -> const PreOp* {
    const PreOp* const e = &pre[i];
    uint64_t key;
    std::memcpy(&key, &e->word, sizeof key);
    if (__builtin_expect(key == ((uint64_t)(at | mflag) << 32 | w), 1) &&
        (__builtin_expect(!mflag, 1) || (e->modes == modes && e->site_gen == g_psx_code_site_gen &&
                                         (!e->site_code_gen || e->site_code_gen == g_dirty_ram_code_gen))))
      return e;
    return pre_entry_slow(at, w);
  };
  // The instruction at `at` (word i of the page) starts: its executed-word
  // note and its cache fetch. A refill advances the clock and closes the
  // active window: everything before this instruction is handed on first
  // (a delay slot is not yet counted; any other instruction is, but its
  // cycle comes with its step), and the scoreboard is read again after.
  const auto fetch = [&](uint32_t at, uint32_t i, bool slot) __attribute__((always_inline)) {
    if (__builtin_expect((look[i >> 5] >> (i & 31u)) & 1u, 0)) {
      if (pphys < g_psx_ram_size) dirty_ram_note_exec(pphys + 4u * i);
      look[i >> 5] = entries[i >> 5] | ~executed[i >> 5];
    }
    if (__builtin_expect(ic && g_psx_icache_tv[(at >> 2) & 0x3FFu] != at, 0)) {
      hand_on(through(slot ? at - 4u : at));
      if (!slot) {
        g_psx_cyc_batch--;
        adj = 1;
      }
      psx_icache_fetch_miss(cpu, at);
      ic = g_psx_icache_active;
      open = sb_open(cpu);
      quiet = sb_quiet(cpu, open);
    }
  };
  // The step of an instruction touching registers x, y and z: nothing to
  // do but count while the scoreboard is quiet.
  const auto step = [&](uint32_t x, uint32_t y, uint32_t z) __attribute__((always_inline)) {
    if (__builtin_expect(!quiet, 0)) adj += (int32_t)tick_open(cpu, x, y, z, &open, &quiet) - 1;
  };
  uint32_t b = seg;
  for (;; b += 4u) {
    if (b == end) goto before;
    {
      const uint32_t i = (b & 0xFFFu) >> 2;
      uint32_t w;
      std::memcpy(&w, page + 4u * i, 4);
      const PreOp* const e = entry(b, i, w);
      const uint32_t k = e->kind;
      // A native entry is the run loop's to take.
      const bool looked = (look[i >> 5] >> (i & 31u)) & 1u;
      if (__builtin_expect(looked, 0) && ((entries[i >> 5] >> (i & 31u)) & 1u)) goto before;
      if (__builtin_expect(is_alu(k), 1)) {
        fetch(b, i, false);
        step(e->sa, e->sb, e->sc);
        g[e->dst] = alu_value(e, g);
        g[0] = 0;
        continue;
      }
      if (k == P_FULL || k > P_J) goto before;
      const uint32_t rs = e->rs, rt = e->rt;
      if (k <= P_SW) {
        const uint32_t ea = g[rs] + e->imm;
        if (ea & e->amask) goto before;
        fetch(b, i, false);
        if (k >= P_LH && k <= P_LW && fastld && !(ea & 0x1F800000u)) {
          if (ld_on) {
            adj += (int32_t)ram_load_open(cpu, rt, rs, &open) - 1;
            quiet = false;
          } else {
            adj--;
          }
          uint32_t v;
          if (k == P_LW) {
            v = psx_ram_word(ea);
          } else {
            v = psx_ram_half(ea);
            if (k == P_LH) v = (uint32_t)(int32_t)(int16_t)v;
          }
          g[rt] = v;
          g[0] = 0;
          continue;
        }
        // A word store to RAM that the memory map's plain case takes, as
        // psx_write_word would take it first: nothing else runs.
        if (k == P_SW && cpu->write_word == psx_write_word) {
          step(rs, rt, 0);
          g_debug_last_store_pc = b;
          if (psx_write_word_plain(ea, g[rt])) continue;
          hand_on(through(b));
          psx_write_word(ea, g[rt]);
          if (!reread()) goto after;
          continue;
        }
        // Through the memory paths: what they may read is handed on first,
        // and what they may have changed is read again after. A load's
        // timing is its own.
        if (k >= P_SB)
          step(rs, rt, 0);
        else
          adj--;
        hand_on(through(b));
        switch (k) {
          case P_LB: set_reg(cpu, rt, (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte(cpu, ea, rt, R(rs))); break;
          case P_LBU: set_reg(cpu, rt, psx_cyc_load_byte(cpu, ea, rt, R(rs))); break;
          case P_LH: set_reg(cpu, rt, (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(cpu, ea, rt, R(rs))); break;
          case P_LHU: set_reg(cpu, rt, psx_cyc_load_half(cpu, ea, rt, R(rs)) & 0xFFFFu); break;
          case P_LW: set_reg(cpu, rt, psx_cyc_load_word(cpu, ea, rt, R(rs))); break;
          case P_SB:
            g_debug_last_store_pc = b;
            cpu->write_byte(ea, g[rt]);
            break;
          case P_SH:
            g_debug_last_store_pc = b;
            cpu->write_half(ea, g[rt]);
            break;
          default:
            g_debug_last_store_pc = b;
            cpu->write_word(ea, g[rt]);
            break;
        }
        if (!reread()) goto after;
        continue;
      }
      // A branch or J, as pre_exec<true> runs it.
      const uint32_t used = through(b);
      fetch(b, i, false);
      uint32_t target;
      int taken = 1;
      if (k == P_J) {
        step(0, 0, 0);
        target = ((w & 0x3FFFFFFu) << 2) | ((b + 4u) & 0xF0000000u);
      } else {
        step(rs, k <= P_BNE ? rt : 0u, 0);
        const uint32_t x = g[rs];
        taken = k == P_BEQ ? x == g[rt] : k == P_BNE ? x != g[rt] : k == P_BLEZ ? (int32_t)x <= 0 : (int32_t)x > 0;
        target = b + 4u + (e->imm << 2);
      }
      t = 1;
      // The delay slot: an ALU operation on this page runs here as
      // slot_plain runs it (it can raise nothing); any other goes there.
      const uint32_t si = i + 1u;
      const PreOp* se = nullptr;
      if (si < 1024u) {
        uint32_t sw;
        std::memcpy(&sw, page + 4u * si, 4);
        se = entry(b + 4u, si, sw);
        if (!is_alu(se->kind)) se = nullptr;
      }
      if (se) {
        s_slot_transfer = 0;
        fetch(b + 4u, si, true);
        step(se->sa, se->sb, se->sc);
        g[se->dst] = alu_value(se, g);
        g[0] = 0;
        slots++;  // counted once it ran
      } else {
        hand_on(used);
        if (!slot_plain(cpu, b + 4u)) exec_delay_slot(cpu, b + 4u);
        if (slot_took_over()) goto after;
      }
      const uint32_t tgt = taken ? target : b + 8u;
      cpu->pc = tgt;
      if (!se && !reread()) goto after;
      if (!settled || !page_follows || ((tgt ^ b) & 0xFFFFF000u) || !(tgt & 0xFFFu) ||
          ((entries[(tgt & 0xFFFu) >> 7] >> ((tgt >> 2) & 31u)) & 1u))
        goto after;
      hand_on(used);
      if (!follow_now(cpu, run, base + used)) goto after;
      // Followed: the next one is the target (on this page, past its
      // first word), run as if the word before it were the last one
      // run, which is all that the caller and the run loop look at.
      t = 0;
      seg = tgt;
      seg_used = used;
      seg_end();
      b = tgt - 4u;
      ic = g_psx_icache_active;
      if (ic < 0) goto before_next;
    }
  }
before_next:  // the next one is the target: nothing run there yet
  b += 4u;
before:  // stopped before b: the last one run is the word before it
  hand_on(seg_used + ((b - seg) >> 2));
  *n = base + seg_used + ((b - seg) >> 2);
  *last = b - 4u;
  return t;
after:  // stopped after running b
  hand_on(through(b));
  *n = base + through(b);
  *last = b;
  return t;
}

}  // namespace

int interp_exec(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
  if (__builtin_expect(!pre_allowed(pc), 0)) return exec_one_fetched(cpu, pc, word, next);
  const PreOp* e = pre_entry(pc, word);
  if (__builtin_expect(e->kind == P_FULL, 0)) return exec_one_fetched(cpu, pc, word, next);
  // The address a load or store makes (meaningless for the rest): one that
  // raises an address error is the full executor's.
  const uint32_t ea = cpu->gpr[e->rs] + e->imm;
  if (__builtin_expect(ea & e->amask, 0)) return exec_one_fetched(cpu, pc, word, next);
  return pre_exec<false>(cpu, e, pc, ea, next);
}

int interp_exec_run(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, const InterpExecRun* run,
                    uint32_t* extra) {
  const uint32_t limit = run->limit, ret = run->ret;
  uint32_t n = 0;  // *extra
  int idle = -1;
  int t = interp_exec(cpu, pc, word, next);
  // The stretch's page: RAM outside the kernel's (else nothing follows
  // the first instruction).
  bool page_ok = pc <= 0xBFFFFFFFu && !(pc & 0x1F800003u) && !kernel_pc(pc);
  bool plain_ran = false;  // run_plain stopped before the next word: not again
  RunEnv env = run_env();
  for (;;) {
    if (t) {
      const uint32_t tgt = cpu->pc;
      if (!follow_transfer(cpu, run, n, &idle)) break;
      page_ok = true;  // follow_transfer takes RAM outside the kernel only
      env = run_env();
      plain_ran = false;
      if (env.ok && env.plain && (tgt & 0xFFFu)) {
        // From the target on, as if the word before it had just run.
        const uint32_t n0 = n;
        uint32_t lastpc;
        t = run_plain(cpu, tgt - 4u, run, &n, &idle, &lastpc);
        if (n != n0) {
          pc = lastpc;
          env = run_env();
          if (t) continue;
          *next = pc + 4u;
          plain_ran = true;
          continue;
        }
      }
      uint32_t w;
      std::memcpy(&w, g_psx_ram + (tgt & 0x1FFFFFFFu & g_psx_ram_mask), 4);
      g_dirty_ram_insns_run++;
      ++n;
      pc = tgt;
      t = interp_exec(cpu, tgt, w, next);
      env = run_env();
      continue;
    }
    if (n >= limit || !page_ok || !env.ok) break;
    if (env.plain && !plain_ran && *next == pc + 4u) {
      const uint32_t n0 = n;
      uint32_t lastpc;
      t = run_plain(cpu, pc, run, &n, &idle, &lastpc);
      if (n != n0) {
        pc = lastpc;
        env = run_env();
        if (t) continue;
        *next = pc + 4u;
        plain_ran = true;
        continue;
      }
    }
    plain_ran = false;
    // Only what the run loop would do nothing for between two instructions:
    // the next word on the same page, not its return address, no native
    // entry, decoded, not an address error.
    const uint32_t b = *next;
    if (b != pc + 4 || !(b & 0xFFFu) || b == ret || __builtin_expect(overlay_entry_bit(b), 0)) break;
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (b & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    const PreOp* e = pre_entry(b, w);
    const uint8_t k = e->kind;
    if (k == P_FULL) break;
    const uint32_t ea = cpu->gpr[e->rs] + e->imm;
    if (ea & e->amask) break;
    g_dirty_ram_insns_run++;  // the one before, counted where the run loop counts it
    ++n;
    pc = b;
    if (env.plain)
      t = pre_exec<true>(cpu, e, b, ea, next);
    else
      t = pre_exec<false>(cpu, e, b, ea, next);
    // Loads, stores and transfers may call out of the stretch.
    if (k >= P_LB) env = run_env();
  }
  *extra = n;
  return t;
}
