// The built-in kernel's core (see psx_kernel.h): the image and its install,
// the dispatch entries the built-in boot backend registers, the A0/B0/C0
// table dispatchers, the exception handler with its interrupt chains and
// exits, events, root counters, threads and the C0 table.
//
// Every kernel function is a host function written to the translation
// contract: it charges the cycles of the code it stands for, ends with the
// block-end interrupt check at the address the guest continues at, and hands
// that address back in the pc field. A call that waits (WaitEvent) hands back
// the address that re-enters it, so the guest can be interrupted between
// tries exactly as the console's wait loop can. Guest time only; main thread.
#include "runtime/core/psx_kernel.h"

#include <cstdio>
#include <utility>

#include "diag/psx_diag.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_kernel_internal.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_syscall.h"
#include "runtime/core/traps_neighbours.h"

PsxKernelStats g_kernel_stats;

namespace {

constexpr uint32_t KSEG0 = 0x80000000u, PHYS = 0x1FFFFFFFu;
constexpr uint32_t I_STAT = 0x1F801070u, I_MASK = 0x1F801074u, RCNT_BASE = 0x1F801100u;
constexpr uint32_t EV_FREE = 0, EV_ENABLED = 0x2000, EV_READY = 0x4000, EV_MODE_READY = 0x2000;
constexpr uint32_t RCNT_CLASS = 0xF2000000u, EV_SPEC_INT = 0x0002, TCB_HANDLE = 0xFF000000u;
constexpr uint32_t EXC_INT = 0, EXC_SYSCALL = 8;
constexpr uint32_t A0_UNRESOLVED_EXCEPTION = 0x40;

int s_installed = 0;
// Set when guest code the kernel called left that call some other way (a
// longjmp, a thread switch): the kernel call in progress ends at once and
// leaves the pc field as the dispatcher set it.
int s_call_abandoned = 0;
uint32_t s_unknown_seen[3][8];  // one bit per reported (table, number)
// A call that waits (WaitEvent) comes back through its dispatcher until it
// is answered; the BIOS-call ring hears it once, not at every try.
struct {
  int waiting;
  uint32_t table, fn, ra;
} s_retry;

constexpr uint32_t slot_of(uint32_t table, uint32_t fn) {
  return table == 0xA0 ? K_A0_SLOTS + 8 * fn : table == 0xB0 ? K_B0_SLOTS + 8 * fn : K_C0_SLOTS + 8 * fn;
}
constexpr uint32_t table_addr(uint32_t table) {
  return table == 0xA0 ? PSX_KERNEL_A0_TABLE : table == 0xB0 ? PSX_KERNEL_B0_TABLE : PSX_KERNEL_C0_TABLE;
}
constexpr uint32_t table_count(uint32_t table) {
  return table == 0xA0 ? PSX_KERNEL_A0_COUNT : table == 0xB0 ? PSX_KERNEL_B0_COUNT : PSX_KERNEL_C0_COUNT;
}
int table_index(uint32_t table) { return table == 0xA0 ? 0 : table == 0xB0 ? 1 : 2; }

// ---- the image -----------------------------------------------------------------

constexpr uint32_t op_addiu(int rt, int rs, uint32_t imm) { return 0x24000000u | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr uint32_t op_lui(int rt, uint32_t imm) { return 0x3C000000u | rt << 16 | (imm & 0xFFFF); }
constexpr uint32_t op_jr(int rs) { return 0x00000008u | rs << 21; }
constexpr uint32_t op_sll(int rd, int rt, int sa) { return uint32_t(rt << 16 | rd << 11 | sa << 6); }
constexpr uint32_t op_addu(int rd, int rs, int rt) { return 0x00000021u | rs << 21 | rt << 16 | rd << 11; }
constexpr uint32_t op_lw(int rt, int base, uint32_t off) { return 0x8C000000u | base << 21 | rt << 16 | (off & 0xFFFF); }
// What a native-only body holds in RAM: run as MIPS (its blessing withdrawn
// or switched off) it stops with a BREAK naming the kernel, never silently
// returning garbage.
constexpr uint32_t op_break_kernel() { return 0x0000000Du | (0x4B524Eu & 0xFFFFFu) << 6; }

// The kernel as it sits in ROM: [window lo, window hi), copied to RAM at boot.
void build_image(uint8_t* img) {
  const uint32_t lo = PSX_KERNEL_WINDOW_LO;
  std::memset(img, 0, PSX_KERNEL_WINDOW_HI - lo);
  auto put = [&](uint32_t at, uint32_t w) { std::memcpy(img + (at - lo), &w, 4); };
  // The exception vector: k0 = the handler, JR k0.
  put(PSX_KERNEL_VECTOR, op_lui(R_K0, 0x8000));
  put(PSX_KERNEL_VECTOR + 4, op_addiu(R_K0, R_K0, PSX_KERNEL_HANDLER));
  put(PSX_KERNEL_VECTOR + 8, op_jr(R_K0));
  // The call vectors: t0 = the table's dispatcher, JR t0.
  const uint32_t vectors[3][2] = {{0xA0, K_A0_DISPATCH}, {0xB0, K_B0_DISPATCH}, {0xC0, K_C0_DISPATCH}};
  for (const auto& v : vectors) {
    put(v[0], op_addiu(R_T0, 0, v[1]));
    put(v[0] + 4, op_jr(R_T0));
  }
  // The dispatchers as MIPS: t2 = table[t1], JR t2 (what runs should a
  // program rewrite the native body).
  const uint32_t disp[3][2] = {{K_A0_DISPATCH, PSX_KERNEL_A0_TABLE},
                               {K_B0_DISPATCH, PSX_KERNEL_B0_TABLE},
                               {K_C0_DISPATCH, PSX_KERNEL_C0_TABLE}};
  for (const auto& d : disp) {
    put(d[0], op_addiu(R_T0, 0, d[1]));
    put(d[0] + 4, op_sll(R_T2, R_T1, 2));
    put(d[0] + 8, op_addu(R_T2, R_T2, R_T0));
    put(d[0] + 12, op_lw(R_T2, R_T2, 0));
    put(d[0] + 20, op_jr(R_T2));
  }
  put(K_RETURN_ANCHOR, op_jr(R_RA));
  put(PSX_KERNEL_HANDLER, op_break_kernel());
  for (uint32_t t : {0xA0u, 0xB0u, 0xC0u})
    for (uint32_t n = 0; n < table_count(t); ++n) {
      put(table_addr(t) + 4 * n, KSEG0 | slot_of(t, n));
      put(slot_of(t, n), op_break_kernel());
    }
  for (uint32_t i = 0; i < K_IRQ_SLOT_COUNT; ++i) {
    put(K_IRQ_SLOTS + 8 * i, op_jr(R_RA));
    put(K_IRQ_SLOTS + 8 * i + 4, op_addiu(R_V0, 0, 0));  // "not mine"
  }
}

// ---- chains ----------------------------------------------------------------------

}  // namespace

void kernel_chain_insert(uint32_t prio, uint32_t entry) {
  if (prio > 3 || !entry) return;
  const uint32_t head_at = K_KV_CHAINS + 4 * prio;
  for (uint32_t e = kernel_var(head_at); e; e = kernel_rd32(e))
    if ((e & PHYS) == (entry & PHYS)) return;  // already queued
  kernel_wr32(entry, kernel_var(head_at));
  kernel_var_set(head_at, entry);
}

namespace {

void chain_insert(uint32_t prio, uint32_t entry) { kernel_chain_insert(prio, entry); }

void chain_remove(uint32_t prio, uint32_t entry) {
  if (prio > 3 || !entry) return;
  uint32_t at = K_KV_CHAINS + 4 * prio;
  uint32_t e = kernel_var(at);
  bool head = true;
  for (int guard = 0; e && guard < 4096; ++guard) {
    uint32_t next = kernel_rd32(e);
    if ((e & PHYS) == (entry & PHYS)) {
      if (head)
        kernel_var_set(at, next);
      else
        kernel_wr32(at, next);
      return;
    }
    at = e;
    head = false;
    e = next;
  }
}

// ---- threads -----------------------------------------------------------------------

uint32_t current_tcb(CPUState* cpu) { return psx_sched_current_tcb(cpu); }

void save_exception_context(CPUState* cpu, uint32_t tcb, uint32_t resume) {
  for (uint32_t r = 1; r < 32; ++r) kernel_wr32(tcb + PSX_TCB_REGS + 4 * r, cpu->gpr[r]);
  kernel_wr32(tcb + PSX_TCB_PC, resume);
  kernel_wr32(tcb + PSX_TCB_HI, cpu->hi);
  kernel_wr32(tcb + PSX_TCB_LO, cpu->lo);
  kernel_wr32(tcb + PSX_TCB_SR, cpu->cop0[PSX_COP0_SR]);  // already pushed by the exception
  kernel_wr32(tcb + PSX_TCB_CAUSE, cpu->cop0[PSX_COP0_CAUSE]);
}

// The exception return: the current thread's registers, SR from its TCB
// popped as RFE pops it, and a jump to its resume PC (EPC without a thread).
uint32_t return_from_exception(CPUState* cpu) {
  const uint32_t tcb = current_tcb(cpu);
  uint32_t pc;
  if (tcb) {
    for (uint32_t r = 1; r < 32; ++r) cpu->gpr[r] = kernel_rd32(tcb + PSX_TCB_REGS + 4 * r);
    cpu->hi = kernel_rd32(tcb + PSX_TCB_HI);
    cpu->lo = kernel_rd32(tcb + PSX_TCB_LO);
    cpu->cop0[PSX_COP0_SR] = psx_sr_pop(kernel_rd32(tcb + PSX_TCB_SR));
    pc = kernel_rd32(tcb + PSX_TCB_PC);
  } else {
    cpu->cop0[PSX_COP0_SR] = psx_sr_pop(cpu->cop0[PSX_COP0_SR]);
    pc = cpu->cop0[PSX_COP0_EPC];
  }
  cpu->gpr[R_K0] = pc;
  psx_irq_refresh_cause_ip2();
  psx_rfe_mark_escape();
  return pc;
}

uint32_t tcb_of_handle(CPUState* cpu, uint32_t handle) {
  const uint32_t table = cpu->read_word(PSX_KERNEL_TCB_TABLE), size = cpu->read_word(PSX_KERNEL_TCB_TABLE_SIZE);
  const uint32_t index = handle & 0xFFFF;
  if (!table || (index + 1) * K_TCB_BYTES > size) return 0;
  return table + index * K_TCB_BYTES;
}

// ---- events and root counters -------------------------------------------------------

uint32_t evcb_of(CPUState* cpu, uint32_t event, uint32_t* count) {
  const uint32_t table = cpu->read_word(GV_EVCB);
  *count = cpu->read_word(GV_EVCB_SIZE) / K_EVCB_BYTES;
  const uint32_t index = event & 0xFFFF;
  return table && index < *count ? table + index * K_EVCB_BYTES : 0;
}

// The events the B0 table shares with the shortcut code; false when the
// event table is not usable.
bool shared_event_call(CPUState* cpu, uint32_t fn, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                       uint32_t* v0) {
  const uint32_t args[4] = {a0, a1, a2, a3};
  return psx_bios_event_call(cpu, fn, args, v0) != 0;
}

uint32_t rcnt_line_bit(uint32_t n) { return n == 3 ? 1u : 1u << (4 + n); }

uint32_t set_rcnt(uint32_t spec, uint32_t target, uint32_t flags) {
  const uint32_t n = spec & 3;
  if (n > 2) return 0;
  const uint32_t base = RCNT_BASE + 0x10 * n;
  kernel_wr16(base + 4, 0);
  kernel_wr16(base + 8, (uint16_t)target);
  uint32_t mode = (flags & 0x10) ? 0x49 : 0x48;  // reset at target, repeat
  if (!(flags & 1)) mode |= 0x100;               // the counter's own clock unless the system clock is asked
  if (flags & 0x1000) mode |= 0x10;              // interrupt at target
  kernel_wr16(base + 4, (uint16_t)mode);
  return 1;
}

// ---- the kernel's own interrupt handlers ---------------------------------------------------

uint32_t s_pending_at_entry = 0;  // I_STAT & I_MASK when the exception was taken

void rcnt_handler(CPUState* cpu) {
  static const uint32_t order[4] = {3, 0, 1, 2};
  const uint32_t pending = kernel_rd32(I_STAT) & kernel_rd32(I_MASK);
  for (uint32_t n : order) {
    const uint32_t bit = rcnt_line_bit(n);
    if (!(pending & bit)) continue;
    if (kernel_var(K_KV_RCNT_CLEAR + 4 * n)) kernel_wr32(I_STAT, ~bit);
    kernel_deliver_event(cpu, RCNT_CLASS | n, EV_SPEC_INT);
  }
  cpu->gpr[R_V0] = 0;
}

void pad_handler(CPUState* cpu) {
  if ((s_pending_at_entry & 1u) && kernel_var(K_KV_PAD_ON)) {
    kernel_pad_poll(cpu);
    if (kernel_var(K_KV_PAD_CLEAR)) kernel_wr32(I_STAT, ~1u);
  }
  cpu->gpr[R_V0] = 0;
}

// ---- calls --------------------------------------------------------------------------------

void report_unknown(const KernelCall& c) {
  CPUState* cpu = c.cpu;
  g_kernel_stats.unknown_calls++;
  const uint32_t in_table = c.fn < table_count(c.table);
  const uint32_t where = in_table ? slot_of(c.table, c.fn) : c.table;
  psx_unknown_dispatch_record(KSEG0 | where, where, cpu->gpr[R_RA], cpu->gpr[R_A0], cpu->gpr[R_A1]);
  uint32_t* seen = s_unknown_seen[table_index(c.table)];
  const uint32_t bit = c.fn & 0xFF;
  if (seen[bit >> 5] & (1u << (bit & 31))) return;
  seen[bit >> 5] |= 1u << (bit & 31);
  std::fprintf(stderr, "kelvane: unknown kernel call %02X:%02X (a0=0x%08X ra=0x%08X); it returns 0\n", c.table,
               c.fn, cpu->gpr[R_A0], cpu->gpr[R_RA]);
}

// One kernel call, shaped as a translated function: charge, work, block-end
// check, next PC.
void run_call(CPUState* cpu, uint32_t table, uint32_t fn, uint32_t again) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  KernelCall c{cpu, table, fn, cpu->gpr[R_RA], again};
  kernel_charge(4);
  const int abandoned_before = s_call_abandoned;
  s_call_abandoned = 0;
  bool known = fn < table_count(table) &&
               (table == 0xA0 ? kernel_a0_call(c) : table == 0xB0 ? kernel_b0_call(c) : kernel_c0_call(c));
  if (s_call_abandoned) {  // guest code it called left through an unwind; pc is where it went
    s_call_abandoned = abandoned_before;
    psx_cyc_bb_defer_end();
    return;
  }
  s_call_abandoned = abandoned_before;
  if (!known) {
    report_unknown(c);
    c.ret(0);
  } else {
    g_kernel_stats.calls++;
  }
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, c.next);
  cpu->pc = c.next;
  psx_cyc_bb_defer_end();
}

// A table dispatcher: the entry the program's table holds for t1 decides.
// The kernel's own slot runs here; anything else is jumped to, with t2
// holding it as the MIPS dispatcher would leave it.
void table_dispatch(CPUState* cpu, uint32_t table, uint32_t self) {
  const uint32_t fn = cpu->gpr[R_T1];
  kernel_charge(6);
  const uint32_t entry = fn < table_count(table) ? kernel_rd32(table_addr(table) + 4 * fn) : 0;
  const uint32_t ra = cpu->gpr[R_RA];
  if (!(s_retry.waiting && s_retry.table == table && s_retry.fn == fn && s_retry.ra == ra))
    psx_bioscall_record(table, fn, entry, cpu->gpr[R_A0], cpu->gpr[R_A1], cpu->gpr[R_A2], cpu->gpr[R_A3], ra);
  s_retry.waiting = 0;
  if (fn >= table_count(table) || (entry & PHYS) == slot_of(table, fn)) {
    run_call(cpu, table, fn, self);
    if (cpu->pc == self) s_retry = {1, table, fn, ra};
    return;
  }
  g_kernel_stats.patched_calls++;
  cpu->gpr[R_T0] = table_addr(table);
  cpu->gpr[R_T2] = entry;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, entry);
  cpu->pc = entry;
}

void fn_a0_dispatch(CPUState* cpu) { table_dispatch(cpu, 0xA0, K_A0_DISPATCH); }
void fn_b0_dispatch(CPUState* cpu) { table_dispatch(cpu, 0xB0, K_B0_DISPATCH); }
void fn_c0_dispatch(CPUState* cpu) { table_dispatch(cpu, 0xC0, K_C0_DISPATCH); }

// Never reached in normal operation: a call the kernel makes ends when its
// callee returns here, before this address is dispatched.
void fn_return_anchor(CPUState* cpu) {
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[R_RA]);
  cpu->pc = cpu->gpr[R_RA];
}

// The vector's own code when dispatched as a jump target (a system call
// exception enters here): k0 = the handler, jump.
void fn_vector(CPUState* cpu) {
  kernel_charge(4);
  cpu->gpr[R_K0] = KSEG0 | PSX_KERNEL_HANDLER;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, KSEG0 | PSX_KERNEL_HANDLER);
  cpu->pc = KSEG0 | PSX_KERNEL_HANDLER;
}

[[noreturn]] void unresolved_exception(CPUState* cpu, uint32_t code) {
  char msg[160];
  std::snprintf(msg, sizeof msg,
                "kernel: unresolved exception (CAUSE code %u) at EPC 0x%08X, BadVaddr 0x%08X: "
                "SystemErrorUnresolvedException",
                code, cpu->cop0[PSX_COP0_EPC], cpu->cop0[8]);
  psx_crash_note(msg);
}

// Any other exception: the context is in the current thread's TCB; the
// function A0 table entry 0x40 holds is called, on the handler's own stack,
// where a program that hooked it reads and changes that context (the
// resume PC above all). The kernel's own entry reports and halts. Returns
// the PC to go on at, or 0 when the called code left some other way.
uint32_t other_exception(CPUState* cpu, uint32_t code, uint32_t tcb) {
  g_kernel_stats.other_exceptions++;
  const uint32_t entry = kernel_rd32(PSX_KERNEL_A0_TABLE + 4 * A0_UNRESOLVED_EXCEPTION);
  if ((entry & PHYS) == slot_of(0xA0, A0_UNRESOLVED_EXCEPTION)) unresolved_exception(cpu, code);
  cpu->gpr[R_SP] = KSEG0 | K_EXC_STACK_TOP;
  const int abandoned_before = s_call_abandoned;
  s_call_abandoned = 0;
  kernel_call_guest(cpu, entry, 0, 0);
  const int abandoned = s_call_abandoned;
  s_call_abandoned = abandoned_before;
  if (abandoned) return 0;
  // The return goes on in the code that faulted: an interrupt handler that
  // faulted is not left by it.
  const int rfe_pending = g_rfe_escape_pending, escape_reason = g_exc_escape_reason;
  const uint32_t next = return_from_exception(cpu);
  g_rfe_escape_pending = rfe_pending;
  g_exc_escape_reason = escape_reason;
  return next;
}

// The exception handler: the interrupted context into the current thread's
// TCB, the interrupt chains by priority (for each entry the verifier, then
// the handler with its result when it answered nonzero), then the custom
// exit when one is hooked, else the return from exception. System calls
// return past the SYSCALL; other exceptions go through A0 entry 0x40.
void fn_exception(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  kernel_charge(40);
  const uint32_t cause = cpu->cop0[PSX_COP0_CAUSE];
  const uint32_t code = (cause >> 2) & 31;
  const uint32_t epc = cpu->cop0[PSX_COP0_EPC];
  const uint32_t tcb = current_tcb(cpu);
  if (code != EXC_INT && code != EXC_SYSCALL) {
    if (tcb) save_exception_context(cpu, tcb, epc);
    const uint32_t next = other_exception(cpu, code, tcb);
    psx_cyc_batch_flush();
    if (next) cpu->pc = next;
    psx_cyc_bb_defer_end();
    return;
  }
  const uint32_t resume = code == EXC_SYSCALL && !(cause & 0x80000000u) ? epc + 4 : epc;
  if (tcb) save_exception_context(cpu, tcb, resume);
  uint32_t next;
  if (code == EXC_SYSCALL) {
    g_kernel_stats.syscalls++;
    if (!tcb) cpu->cop0[PSX_COP0_EPC] = resume;
    next = return_from_exception(cpu);
  } else {
    g_kernel_stats.interrupts++;
    const uint32_t saved_pending = s_pending_at_entry;
    s_pending_at_entry = kernel_rd32(I_STAT) & kernel_rd32(I_MASK);
    const int abandoned_before = s_call_abandoned;
    s_call_abandoned = 0;
    for (uint32_t prio = 0; prio < 4 && !s_call_abandoned; ++prio) {
      uint32_t e = kernel_var(K_KV_CHAINS + 4 * prio);
      for (int guard = 0; e && guard < 256 && !s_call_abandoned; ++guard) {
        const uint32_t following = kernel_rd32(e), func2 = kernel_rd32(e + 4), func1 = kernel_rd32(e + 8);
        kernel_charge(8);
        if (func1) {
          const uint32_t v = kernel_call_guest(cpu, func1, 0, 0);
          if (v && func2 && !s_call_abandoned) kernel_call_guest(cpu, func2, v, 0);
        }
        e = following;
      }
    }
    s_pending_at_entry = saved_pending;
    if (s_call_abandoned) {
      s_call_abandoned = abandoned_before;
      psx_cyc_bb_defer_end();
      return;
    }
    s_call_abandoned = abandoned_before;
    const uint32_t hook = kernel_var(K_KV_CUSTOM_EXIT);
    if (hook) {
      // The custom exit: the registers of the hook's buffer (ra, sp, fp,
      // s0..s7, gp), v0 = 1, continue at its ra; it ends with
      // ReturnFromException.
      next = kernel_rd32(hook);
      cpu->gpr[R_SP] = kernel_rd32(hook + 4);
      cpu->gpr[R_FP] = kernel_rd32(hook + 8);
      for (int i = 0; i < 8; ++i) cpu->gpr[R_S0 + i] = kernel_rd32(hook + 12 + 4 * i);
      cpu->gpr[R_GP] = kernel_rd32(hook + 44);
      cpu->gpr[R_RA] = next;
      cpu->gpr[R_V0] = 1;
    } else {
      next = return_from_exception(cpu);
    }
  }
  psx_cyc_batch_flush();
  cpu->pc = next;
  psx_cyc_bb_defer_end();
}

// The kernel's own interrupt handlers as translated functions: the work,
// then the return to the chain walk.
template <void (*HANDLER)(CPUState*)>
void fn_irq(CPUState* cpu) {
  kernel_charge(20);
  HANDLER(cpu);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[R_RA]);
  cpu->pc = cpu->gpr[R_RA];
}

template <uint32_t TABLE, uint32_t FN>
void fn_slot(CPUState* cpu) {
  run_call(cpu, TABLE, FN, KSEG0 | slot_of(TABLE, FN));
}

// ---- the dispatch table and the kernel bodies (sorted by address) ---------------------------

template <uint32_t TABLE, uint32_t... N>
constexpr void add_slots(PsxDispatchEntry* out, uint32_t* n, std::integer_sequence<uint32_t, N...>) {
  ((out[(*n)++] = PsxDispatchEntry{slot_of(TABLE, N), 0, &fn_slot<TABLE, N>}), ...);
}

constexpr PsxKernelTables make_tables() {
  PsxKernelTables t{};
  uint32_t n = 0;
  PsxDispatchEntry* e = t.entries;
  e[n++] = {PSX_KERNEL_VECTOR, 0, fn_vector};
  e[n++] = {K_A0_DISPATCH, 0, fn_a0_dispatch};
  e[n++] = {K_B0_DISPATCH, 0, fn_b0_dispatch};
  e[n++] = {K_C0_DISPATCH, 0, fn_c0_dispatch};
  e[n++] = {K_RETURN_ANCHOR, 0, fn_return_anchor};
  e[n++] = {PSX_KERNEL_HANDLER, 0, fn_exception};
  add_slots<0xA0>(e, &n, std::make_integer_sequence<uint32_t, PSX_KERNEL_A0_COUNT>());
  add_slots<0xB0>(e, &n, std::make_integer_sequence<uint32_t, PSX_KERNEL_B0_COUNT>());
  add_slots<0xC0>(e, &n, std::make_integer_sequence<uint32_t, PSX_KERNEL_C0_COUNT>());
  e[n++] = {K_IRQ_SLOT_RCNT, 0, fn_irq<rcnt_handler>};
  e[n++] = {K_IRQ_SLOT_PAD, 0, fn_irq<pad_handler>};
  // A body is the code at its entry: the vector and handler stubs are 16
  // bytes, the dispatchers 32, the anchor and the slots 8.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = e[i].key;
    uint32_t len = 8;
    if (k == PSX_KERNEL_VECTOR || k == PSX_KERNEL_HANDLER) len = 16;
    if (k == K_A0_DISPATCH || k == K_B0_DISPATCH || k == K_C0_DISPATCH) len = 32;
    t.bodies[i] = {k, k, k + len};
  }
  return t;
}

constexpr bool sorted(const PsxKernelTables& t) {
  for (uint32_t i = 1; i < PSX_KERNEL_ENTRY_COUNT; ++i)
    if (t.entries[i - 1].key >= t.entries[i].key || t.bodies[i - 1].body_hi > t.bodies[i].body_lo) return false;
  return t.bodies[PSX_KERNEL_ENTRY_COUNT - 1].body_hi <= PSX_KERNEL_WINDOW_HI;
}

constexpr PsxKernelTables k_built = make_tables();
static_assert(k_built.entries[PSX_KERNEL_ENTRY_COUNT - 1].key == K_IRQ_SLOT_PAD, "every entry is filled");
static_assert(sorted(k_built), "entries ascend, bodies do not overlap and lie in the kernel window");

}  // namespace

constinit const PsxKernelTables psx_kernel_tables = k_built;

// ---- shared pieces -------------------------------------------------------------------------------

uint32_t kernel_rd32(uint32_t a) { return psx_read_word(a); }
uint16_t kernel_rd16(uint32_t a) { return psx_read_half(a); }
uint8_t kernel_rd8(uint32_t a) { return psx_read_byte(a); }
void kernel_wr32(uint32_t a, uint32_t v) { psx_host_write_word(a, v); }
void kernel_wr16(uint32_t a, uint16_t v) { psx_host_write_half(a, v); }
void kernel_wr8(uint32_t a, uint8_t v) { psx_host_write_byte(a, v); }

void kernel_copy_in(uint8_t* dst, uint32_t src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = psx_read_byte(src + i);
}
void kernel_copy_out(uint32_t dst, const uint8_t* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) psx_host_write_byte(dst + i, src[i]);
}
void kernel_guest_string(uint32_t addr, char* out, size_t cap) {
  size_t i = 0;
  if (!cap) return;
  for (; i + 1 < cap && addr; ++i) {
    char ch = (char)psx_read_byte(addr + (uint32_t)i);
    if (!ch) break;
    out[i] = ch;
  }
  out[i] = 0;
}

void kernel_charge(uint32_t cycles) { psx_cyc_charge(cycles); }

void kernel_idle_step() {
  psx_cyc_batch_flush();
  const uint64_t now = psx_cycle_count;
  uint32_t step = psx_next_service_cycle > now ? (uint32_t)(psx_next_service_cycle - now) : 1;
  if (step > 0x4000) step = 0x4000;
  psx_advance_cycles(step);
}

bool kernel_wait_until(CPUState* cpu, bool (*pred)(void*), void* arg, uint64_t budget, uint32_t resume_pc) {
  const uint64_t start = psx_get_cycle_count();
  for (;;) {
    if (pred(arg)) return true;
    if (psx_get_cycle_count() - start >= budget) return false;
    kernel_idle_step();
    if (resume_pc && (cpu->cop0[PSX_COP0_SR] & PSX_SR_IEC) && !psx_get_in_exception())
      psx_check_interrupts_at(cpu, resume_pc);
  }
}

uint32_t kernel_call_guest(CPUState* cpu, uint32_t fn, uint32_t a0, uint32_t a1) {
  uint32_t saved[8];
  const int keep[8] = {R_A0, R_A1, R_A2, R_A3, R_T1, R_RA, R_S0, R_FP};
  for (int i = 0; i < 8; ++i) saved[i] = cpu->gpr[keep[i]];
  cpu->gpr[R_A0] = a0;
  cpu->gpr[R_A1] = a1;
  cpu->gpr[R_RA] = PSX_KERNEL_EVENT_RETURN;
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  const int completed = psx_dispatch_call(cpu, fn, PSX_KERNEL_EVENT_RETURN);
  g_exec_phase = phase;
  if (!completed && g_psx_call_bail) {
    s_call_abandoned = 1;
    return 0;
  }
  const uint32_t v0 = cpu->gpr[R_V0];
  for (int i = 0; i < 8; ++i) cpu->gpr[keep[i]] = saved[i];
  return v0;
}

uint32_t KernelCall::arg(int i) const {
  if (i < 4) return cpu->gpr[R_A0 + i];
  return kernel_rd32(cpu->gpr[R_SP] + 4 * (uint32_t)i);
}

void kernel_deliver_event(CPUState* cpu, uint32_t cls, uint32_t spec) {
  uint32_t v0 = 0;
  shared_event_call(cpu, 0x07, cls, spec, 0, 0, &v0);
}

// ---- B0: events, counters, threads, exits (files, pads and cards elsewhere) -------------------

static bool b0_event_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  uint32_t v0 = 0;
  switch (c.fn) {
    case 0x07: case 0x08: case 0x09: case 0x0B: case 0x0C: case 0x0D:
      if (!shared_event_call(cpu, c.fn, c.arg(0), c.arg(1), c.arg(2), c.arg(3), &v0)) v0 = c.fn == 0x08 ? 0xFFFFFFFFu : 0;
      c.ret(v0);
      return true;
    case 0x0A: {  // WaitEvent: ready -> re-armed, 1; enabled -> try again; else 0
      uint32_t count;
      const uint32_t b = evcb_of(cpu, c.arg(0), &count);
      const uint32_t status = b ? kernel_rd32(b + 4) : 0;
      if (status == EV_READY) {
        kernel_wr32(b + 4, EV_ENABLED);
        c.ret(1);
      } else if (status == EV_ENABLED && c.again) {
        // Nothing can change before the next event the guest can observe:
        // the console's loop spins that long; one step stands for it.
        psx_cyc_batch_flush();
        uint32_t idle = psx_idle_cycles_to_next_observable_event();
        if (idle > 0x10000) idle = 0x10000;
        psx_advance_cycles(idle);
        c.next = c.again;
      } else {
        c.ret(0);
      }
      return true;
    }
    case 0x20: {  // UnDeliverEvent: ready events of that class and spec back to enabled
      uint32_t count;
      evcb_of(cpu, 0, &count);
      const uint32_t table = cpu->read_word(GV_EVCB);
      for (uint32_t i = 0; table && i < count; ++i) {
        const uint32_t b = table + i * K_EVCB_BYTES;
        if (kernel_rd32(b + 4) == EV_READY && kernel_rd32(b) == c.arg(0) && kernel_rd32(b + 8) == c.arg(1) &&
            kernel_rd32(b + 12) == EV_MODE_READY)
          kernel_wr32(b + 4, EV_ENABLED);
      }
      c.ret(0);
      return true;
    }
    default: return false;
  }
}

static bool b0_thread_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  const uint32_t table = cpu->read_word(PSX_KERNEL_TCB_TABLE), size = cpu->read_word(PSX_KERNEL_TCB_TABLE_SIZE);
  switch (c.fn) {
    case 0x0E: {  // OpenTh(pc, sp, gp) -> handle
      for (uint32_t i = 0; table && (i + 1) * K_TCB_BYTES <= size; ++i) {
        const uint32_t t = table + i * K_TCB_BYTES;
        if (kernel_rd32(t) == PSX_TCB_STATUS_IN_USE) continue;
        for (uint32_t off = 4; off < K_TCB_BYTES; off += 4) kernel_wr32(t + off, 0);
        kernel_wr32(t + PSX_TCB_PC, c.arg(0));
        kernel_wr32(t + PSX_TCB_REGS + 4 * R_SP, c.arg(1));
        kernel_wr32(t + PSX_TCB_REGS + 4 * R_FP, c.arg(1));
        kernel_wr32(t + PSX_TCB_REGS + 4 * R_GP, c.arg(2));
        kernel_wr32(t + PSX_TCB_SR, 0x40000404u);  // pops to interrupts on
        kernel_wr32(t, PSX_TCB_STATUS_IN_USE);
        c.ret(TCB_HANDLE | i);
        return true;
      }
      c.ret(0xFFFFFFFFu);
      return true;
    }
    case 0x0F: {  // CloseTh(handle)
      const uint32_t t = tcb_of_handle(cpu, c.arg(0));
      if (t) kernel_wr32(t, PSX_TCB_STATUS_FREE);
      c.ret(t ? 1 : 0);
      return true;
    }
    case 0x10: {  // ChangeTh(handle): the ChangeThread system call
      const uint32_t t = tcb_of_handle(cpu, c.arg(0));
      if (!t) {
        c.ret(0);
        return true;
      }
      const uint32_t a0 = cpu->gpr[R_A0], a1 = cpu->gpr[R_A1];
      cpu->gpr[R_V0] = 1;  // what the thread finds when it runs again
      cpu->gpr[R_A0] = PSX_SYS_CHANGE_THREAD;
      cpu->gpr[R_A1] = t;
      cpu->pc = c.again;
      const int moved = psx_syscall(cpu);
      if (moved) {
        c.next = cpu->pc;  // resumed in place from the current thread's TCB
      } else {
        cpu->gpr[R_A0] = a0;
        cpu->gpr[R_A1] = a1;
        c.ret(1);
      }
      cpu->pc = 0;
      return true;
    }
    default: return false;
  }
}

static bool b0_core_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  switch (c.fn) {
    case 0x02: c.ret(set_rcnt(c.arg(0), c.arg(1), c.arg(2))); return true;
    case 0x03: {
      const uint32_t n = c.arg(0) & 3;
      c.ret(n > 2 ? 0 : kernel_rd16(RCNT_BASE + 0x10 * n));
      return true;
    }
    case 0x04:
    case 0x05: {  // StartRCnt / StopRCnt: the counter's interrupt line in I_MASK
      const uint32_t bit = rcnt_line_bit(c.arg(0) & 3);
      const uint32_t mask = kernel_rd32(I_MASK);
      kernel_wr32(I_MASK, c.fn == 0x04 ? mask | bit : mask & ~bit);
      c.ret(1);
      return true;
    }
    case 0x06: {
      const uint32_t n = c.arg(0) & 3;
      if (n <= 2) kernel_wr16(RCNT_BASE + 0x10 * n, 0);
      c.ret(n <= 2);
      return true;
    }
    case 0x17: c.next = return_from_exception(cpu); return true;
    case 0x18: kernel_var_set(K_KV_CUSTOM_EXIT, 0); c.ret(0); return true;
    case 0x19: kernel_var_set(K_KV_CUSTOM_EXIT, c.arg(0)); c.ret(0); return true;
    case 0x54: c.ret(kernel_var(K_KV_ERRNO)); return true;
    case 0x56: c.ret(PSX_KERNEL_C0_TABLE); return true;
    case 0x57: c.ret(PSX_KERNEL_B0_TABLE); return true;
    default: return b0_event_call(c) || b0_thread_call(c);
  }
}

bool kernel_b0_call(KernelCall& c) { return b0_core_call(c) || kernel_b0_io_call(c); }

// ---- C0 ---------------------------------------------------------------------------------------

bool kernel_c0_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  switch (c.fn) {
    case 0x00: chain_insert(c.arg(0), KSEG0 | K_KV_IRQ_RCNT); c.ret(0); return true;  // EnqueueTimerAndVblankIrqs
    case 0x01: c.ret(0); return true;                                                // EnqueueSyscallHandler
    case 0x02: chain_insert(c.arg(0), c.arg(1)); c.ret(0); return true;              // SysEnqIntRP
    case 0x03: chain_remove(c.arg(0), c.arg(1)); c.ret(0); return true;              // SysDeqIntRP
    case 0x04:
    case 0x05: {  // the first free EvCB / TCB slot, -1 when none
      const bool ev = c.fn == 0x04;
      const uint32_t table = cpu->read_word(ev ? (uint32_t)GV_EVCB : (uint32_t)PSX_KERNEL_TCB_TABLE);
      const uint32_t bytes = ev ? K_EVCB_BYTES : K_TCB_BYTES;
      const uint32_t count = cpu->read_word(ev ? (uint32_t)GV_EVCB_SIZE : (uint32_t)PSX_KERNEL_TCB_TABLE_SIZE) / bytes;
      uint32_t found = 0xFFFFFFFFu;
      for (uint32_t i = 0; table && i < count && found == 0xFFFFFFFFu; ++i) {
        const uint32_t s = kernel_rd32(table + i * bytes + (ev ? 4 : 0));
        if (ev ? s == EV_FREE : s != PSX_TCB_STATUS_IN_USE) found = i;
      }
      c.ret(found);
      return true;
    }
    case 0x07: {  // InstallExceptionHandlers: the vector's code again
      uint8_t img[PSX_KERNEL_WINDOW_HI - PSX_KERNEL_WINDOW_LO];
      build_image(img);
      for (uint32_t off = 0; off < 16; off += 4) {
        uint32_t w;
        std::memcpy(&w, img + (PSX_KERNEL_VECTOR - PSX_KERNEL_WINDOW_LO) + off, 4);
        kernel_wr32(PSX_KERNEL_VECTOR + off, w);
      }
      c.ret(0);
      return true;
    }
    case 0x08: case 0x09: case 0x0C: case 0x12: case 0x13: case 0x1C: c.ret(0); return true;
    case 0x0A: {  // ChangeClearRCnt(t, flag) -> the old flag
      const uint32_t t = c.arg(0) & 3;
      const uint32_t old = kernel_var(K_KV_RCNT_CLEAR + 4 * t);
      kernel_var_set(K_KV_RCNT_CLEAR + 4 * t, c.arg(1) ? 1 : 0);
      c.ret(old);
      return true;
    }
    case 0x0D: c.ret(0); return true;  // SetIrqAutoAck
    default: return false;
  }
}

// ---- install ---------------------------------------------------------------------------------------

static int conf_fail(char* err, size_t err_len, const char* what, uint32_t n, uint32_t max) {
  if (err && err_len) std::snprintf(err, err_len, "SYSTEM.CNF asks for %u %s; the kernel holds at most %u", n, what, max);
  return -1;
}

int psx_kernel_set_conf(CPUState*, const PsxKernelConfig& cfg, char* err, size_t err_len) {
  if (cfg.tcb_count < 1 || cfg.tcb_count > PSX_KERNEL_TCB_MAX)
    return conf_fail(err, err_len, "threads (TCB)", cfg.tcb_count, PSX_KERNEL_TCB_MAX);
  if (cfg.event_count < 1 || cfg.event_count > PSX_KERNEL_EVENT_MAX)
    return conf_fail(err, err_len, "events (EVENT)", cfg.event_count, PSX_KERNEL_EVENT_MAX);
  // The kernel heap: the PCB, the TCBs (thread 0 current and in use), the
  // EvCBs (all free), the file control blocks.
  uint32_t at = K_HEAP_LO;
  const uint32_t pcb = at;
  at += 16;
  const uint32_t tcbs = at;
  at += cfg.tcb_count * K_TCB_BYTES;
  const uint32_t evcbs = at;
  at += (cfg.event_count * K_EVCB_BYTES + 15) & ~15u;
  const uint32_t fcbs = at;
  at += K_FCB_COUNT * K_FCB_BYTES;
  if (at > K_HEAP_HI) return conf_fail(err, err_len, "table bytes", at - K_HEAP_LO, K_HEAP_HI - K_HEAP_LO);
  std::memset(memory_get_ram_ptr() + K_HEAP_LO, 0, K_HEAP_HI - K_HEAP_LO);
  memory_note_ram_written(K_HEAP_LO, K_HEAP_HI - K_HEAP_LO);
  kernel_var_set(GV_PCB, KSEG0 | pcb);
  kernel_var_set(GV_PCB_SIZE, 4);
  kernel_var_set(GV_TCB, KSEG0 | tcbs);
  kernel_var_set(GV_TCB_SIZE, cfg.tcb_count * K_TCB_BYTES);
  kernel_var_set(GV_EVCB, KSEG0 | evcbs);
  kernel_var_set(GV_EVCB_SIZE, cfg.event_count * K_EVCB_BYTES);
  for (uint32_t i = 0; i < cfg.tcb_count; ++i) kernel_var_set(tcbs + i * K_TCB_BYTES, PSX_TCB_STATUS_FREE);
  kernel_var_set(tcbs, PSX_TCB_STATUS_IN_USE);
  kernel_var_set(pcb, KSEG0 | tcbs);
  kernel_var_set(K_KV_FCB_LO, KSEG0 | fcbs);
  return 0;
}

int psx_kernel_install(CPUState* cpu, const PsxKernelConfig& cfg, char* err, size_t err_len) {
  uint8_t* ram = memory_get_ram_ptr();
  std::memset(ram, 0, 0x10000);  // nothing of an earlier boot survives in the kernel area
  static uint8_t img[PSX_KERNEL_WINDOW_HI - PSX_KERNEL_WINDOW_LO];
  build_image(img);
  std::memcpy(memory_get_bios_rom_ptr() + PSX_KERNEL_ROM_OFFSET, img, sizeof img);
  std::memcpy(ram + PSX_KERNEL_WINDOW_LO, img, sizeof img);
  memory_note_ram_written(0, 0x10000);
  memory_note_ram_written(PSX_KERNEL_WINDOW_LO, sizeof img);
  if (psx_kernel_set_conf(cpu, cfg, err, err_len) != 0) return -1;

  kernel_var_set(GV_RAM_SIZE, g_psx_ram_size >> 20);
  kernel_var_set(K_KV_RAND, 1);
  for (uint32_t n = 0; n < 4; ++n) kernel_var_set(K_KV_RCNT_CLEAR + 4 * n, 1);
  kernel_var_set(K_KV_PAD_CLEAR, 1);
  kernel_var_set(K_KV_CARD_NEW, 1);
  kernel_var_set(K_KV_CARD_NEW + 4, 1);
  // The kernel's own interrupt handlers: root counters and vblank at
  // priority 1 (queued at boot, as EnqueueTimerAndVblankIrqs(1) would);
  // the pads join at priority 2 when InitPAD asks.
  kernel_var_set(K_KV_IRQ_RCNT + 8, KSEG0 | K_IRQ_SLOT_RCNT);
  kernel_var_set(K_KV_IRQ_PAD + 8, KSEG0 | K_IRQ_SLOT_PAD);
  chain_insert(1, KSEG0 | K_KV_IRQ_RCNT);
  kernel_files_reset();
  std::memset(s_unknown_seen, 0, sizeof s_unknown_seen);
  s_call_abandoned = 0;
  s_pending_at_entry = 0;
  g_kernel_stats = {};

  psx_write_word(I_MASK, 0);
  psx_write_word(I_STAT, 0);
  cpu->cop0[PSX_COP0_SR] = 0x40000000u;  // COP2 usable, interrupts off, kernel mode
  cpu->cop0[PSX_COP0_CAUSE] = 0;
  for (int r = 1; r < 32; ++r) cpu->gpr[r] = 0;
  psx_kernel_bless_reset_for_boot();
  if (!psx_env_on_by_default("PSX_KERNEL_BLESS"))
    std::fprintf(stderr,
                 "kelvane: PSX_KERNEL_BLESS is off: the built-in kernel's calls are native code only and will stop "
                 "the program\n");
  s_installed = 1;
  return 0;
}

const PsxKernelA0Path& psx_kernel_a0_path() {
  // Read from the image itself, so the declaration is the code the kernel
  // installs (built once; contexts on any thread may ask).
  static const PsxKernelA0Path path = [] {
    static uint8_t img[PSX_KERNEL_WINDOW_HI - PSX_KERNEL_WINDOW_LO];
    build_image(img);
    auto code = [](uint32_t at, uint32_t count) {
      PsxKernelCode c{at, count, {}};
      std::memcpy(c.words, img + (at - PSX_KERNEL_WINDOW_LO), 4 * count);
      return c;
    };
    PsxKernelA0Path p{};
    p.vector = code(0xA0, 3);
    p.dispatcher = code(K_A0_DISPATCH, 7);
    p.table = PSX_KERNEL_A0_TABLE;
    p.count = PSX_KERNEL_A0_COUNT;
    p.slot_base = K_A0_SLOTS;
    p.slot_stride = 8;
    p.slot = code(K_A0_SLOTS, 2);
    p.rand_seed = K_KV_RAND;
    return p;
  }();
  return path;
}

int psx_kernel_installed() { return s_installed; }

void psx_kernel_stats(PsxKernelStats* out) {
  if (out) *out = g_kernel_stats;
}

