// Traps and unknown dispatch (see traps.h). Every stop goes through the
// crash note, so "psx_crash.txt" holds the exact message and the crash
// report names it as the fatal reason. The stub follower matches instruction
// words with the MIPS I field layout: op 26..31, rs 21..25, rt 16..20,
// rd 11..15, shamt 6..10, funct 0..5, imm 0..15.
#include "runtime/core/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/traps_neighbours.h"

// Below 0 means not decided yet: the first call of psx_fail_fast_unknown_dispatch then settles it
// to 0 or 1. A value of 0 or above stored earlier wins over the environment.
int g_psx_fail_fast_unknown_dispatch = -1;
uint64_t g_sentinel_reach_traps = 0;

// The g_bail_first_ values mean something only while this is 1. psx_bail_record fills them once,
// and psx_bail_ledger_reset arms the capture again.
int g_bail_first_set = 0;
uint32_t g_bail_first_frame = 0, g_bail_first_guest_sp = 0, g_bail_first_site_sp = 0, g_bail_first_wild_pc = 0,
         g_bail_first_site_ra = 0;
int g_bail_first_in_exc = 0;

// Set to 1 by the first hit in psx_ra_tripwire; the other g_ra_tw_ values describe that one hit.
int g_ra_tw_latched = 0;
uint32_t g_ra_tw_frame = 0, g_ra_tw_prev_ra = 0, g_ra_tw_pc = 0, g_ra_tw_site = 0, g_ra_tw_sp = 0;
int g_ra_tw_in_exc = 0;

enum : uint32_t {
  SENTINEL_PC = 0x80000048u,
  CALLBACK_TABLE = 0x800DFEE0u,
  CALLBACK_MASK = 0x800DFF0Cu,
  // Must stay a power of two: the ledger wraps its indices with LEDGER_SLOTS - 1 as a bit mask.
  LEDGER_SLOTS = 1024,
  LEDGER_PROBES = 16,
};
enum : int { R_V0 = 2, R_A0 = 4, R_A1 = 5, R_A2 = 6, R_A3 = 7, R_S0 = 16, R_S1 = 17, R_S2 = 18, R_T9 = 25, R_RA = 31 };

// Without a read callback each word reads as 0, which matches none of the stub shapes, so
// psx_trap_follow_stub then returns false.
static uint32_t guest_word(CPUState* cpu, uint32_t addr) { return cpu->read_word ? cpu->read_word(addr) : 0; }

// Appends formatted text, cutting at the end of the buffer.
struct TrapText {
  char* buf;
  size_t cap;
  // Length without the terminating zero; put keeps it at cap - 1 or less.
  size_t len;
};

// vsnprintf returns the length the full text would have had, so len grows by no more than the room
// left. With cap 128 and len 120, a 20-character piece adds 7 and len stops at 127; later calls
// then return at once. A formatting error leaves len as it was.
__attribute__((format(printf, 2, 3))) static void put(TrapText& t, const char* fmt, ...) {
  if (t.len + 1 >= t.cap) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(t.buf + t.len, t.cap - t.len, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t room = t.cap - t.len - 1;
  t.len += size_t(n) < room ? size_t(n) : room;
}

void psx_break(CPUState*, uint32_t code, uint32_t pc) {
  char msg[128];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  psx_crash_note(msg);
}

// Takes the address from cpu->pc, not from an argument as the other two do, so the message is only
// as exact as the pc stored there.
void psx_arith_overflow(CPUState* cpu) {
  char msg[128];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
  psx_crash_note(msg);
}

void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
  char msg[1024];
  TrapText t = {msg, sizeof msg, 0};
  const uint32_t* r = cpu->gpr;
  put(t, "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback table at 0x800DFEE0:",
      address, pc, r[R_RA], r[R_V0], r[R_A0], r[R_T9], 1);
  // Eleven words, 0x800DFEE0 to 0x800DFF08, which end right below the mask word at 0x800DFF0C.
  for (uint32_t i = 0; i <= 10; ++i) put(t, " [%u]=0x%08X", i, guest_word(cpu, CALLBACK_TABLE + 4 * i));
  put(t, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", guest_word(cpu, CALLBACK_MASK), r[R_S0], r[R_S1], r[R_S2]);
  psx_crash_note(msg);
}

int psx_fail_fast_unknown_dispatch() {
  if (g_psx_fail_fast_unknown_dispatch < 0) {
    const char* v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    // Only a first character of '0' turns fail-fast off. An unset or empty variable, or any other
    // text, leaves it on. The result is kept, so later changes to the environment have no effect.
    g_psx_fail_fast_unknown_dispatch = (v && v[0] == '0') ? 0 : 1;
  }
  return g_psx_fail_fast_unknown_dispatch;
}

// ---- stub following -------------------------------------------------------------

static inline uint32_t op_of(uint32_t w) { return w >> 26; }
static inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
static inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
static inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
static inline uint32_t shamt_of(uint32_t w) { return (w >> 6) & 31; }
static inline uint32_t funct_of(uint32_t w) { return w & 63; }
// Sign-extends the low half: 0xFFFC becomes 0xFFFFFFFC, and adding that modulo 2^32 subtracts 4.
static inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }

enum : uint32_t { OP_SPECIAL = 0, OP_J = 2, OP_ADDIU = 9, OP_ORI = 13, OP_LUI = 15, OP_LW = 35 };
enum : uint32_t { FN_SLL = 0, FN_JR = 8, FN_ADD = 32, FN_ADDU = 33 };

static inline bool is_jr(uint32_t w) { return op_of(w) == OP_SPECIAL && funct_of(w) == FN_JR; }
static inline bool is_jr_of(uint32_t w, uint32_t reg) { return is_jr(w) && rs_of(w) == reg; }

// Register 0 is hardwired to zero on MIPS, so a write to it is dropped.
static inline void set_reg(CPUState* cpu, uint32_t r, uint32_t v) {
  if (r) cpu->gpr[r] = v;
}

// Recognises a short jump stub at target and does its work without running it: registers get the
// values the stub would load, and *next gets its destination. Every return of false comes before
// the first register write, so a failed match leaves the registers and *next untouched.
bool psx_trap_follow_stub(CPUState* cpu, uint32_t target, uint32_t* next) {
  // Words are read only as far as the shape needs them: a wild target may
  // point at device registers, whose reads are not free of effects.
  const uint32_t w0 = guest_word(cpu, target);
  // J keeps the top four address bits and replaces the rest: 0x0800C000 at 0x80010000 has index
  // 0xC000, shifted to 0x30000, and leads to 0x80030000.
  if (op_of(w0) == OP_J) {
    *next = (target & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
    return true;
  }
  if (is_jr(w0)) {
    *next = cpu->gpr[rs_of(w0)];
    return true;
  }
  // Both remaining shapes start by loading a constant. Anything else is refused here, before a
  // second word is read.
  if (!((op_of(w0) == OP_ADDIU || op_of(w0) == OP_LUI) && rs_of(w0) == 0)) return false;
  const uint32_t w1 = guest_word(cpu, target + 4);
  // ADDIU rt, zero, n; JR rt; [ADDIU rx, zero, m]: the BIOS table stubs.
  if (op_of(w0) == OP_ADDIU) {
    if (!is_jr_of(w1, rt_of(w0))) return false;
    const uint32_t w2 = guest_word(cpu, target + 8);
    const uint32_t rt = rt_of(w0);
    set_reg(cpu, rt, simm(w0));
    // This word sits in the delay slot of the JR, so it takes effect although the jump is already
    // decided. It is written after rt and leaves *next at n, even if it names the same register.
    if (op_of(w2) == OP_ADDIU && rs_of(w2) == 0) set_reg(cpu, rt_of(w2), simm(w2));
    *next = simm(w0);
    return true;
  }
  // LUI rt, hi; ADDIU/ORI rt, rt, lo; then JR rt or a jump table.
  const uint32_t rt = rt_of(w0);
  const uint32_t hi = (w0 & 0xFFFF) << 16;
  uint32_t constant;
  // ADDIU sign-extends its low half and ORI does not: LUI 0x8001 with 0xFF00 gives 0x8000FF00
  // through ADDIU but 0x8001FF00 through ORI.
  if (op_of(w1) == OP_ADDIU && rs_of(w1) == rt && rt_of(w1) == rt)
    constant = hi + simm(w1);
  else if (op_of(w1) == OP_ORI && rs_of(w1) == rt && rt_of(w1) == rt)
    constant = hi | (w1 & 0xFFFF);
  else
    return false;
  const uint32_t w2 = guest_word(cpu, target + 8);
  if (is_jr_of(w2, rt)) {
    set_reg(cpu, rt, constant);
    *next = constant;
    return true;
  }
  // SLL rd, ri, 2; ADD(U) rt, rt, rd; LW rt, off(rt); [NOP]; JR rt.
  if (!(op_of(w2) == OP_SPECIAL && funct_of(w2) == FN_SLL && rs_of(w2) == 0 && shamt_of(w2) == 2)) return false;
  const uint32_t rd = rd_of(w2), ri = rt_of(w2);
  const uint32_t w3 = guest_word(cpu, target + 12);
  const uint32_t w4 = guest_word(cpu, target + 16);
  uint32_t w5 = guest_word(cpu, target + 20);
  // A zero word is the NOP that may fill the load delay slot after LW; the JR is then one word
  // further on.
  if (w5 == 0) w5 = guest_word(cpu, target + 24);
  // The sum must land in rt, but its two operands may come in either order.
  const bool add_ok = op_of(w3) == OP_SPECIAL && (funct_of(w3) == FN_ADD || funct_of(w3) == FN_ADDU) &&
                      rd_of(w3) == rt && ((rs_of(w3) == rt && rt_of(w3) == rd) || (rs_of(w3) == rd && rt_of(w3) == rt));
  const bool lw_ok = op_of(w4) == OP_LW && rs_of(w4) == rt && rt_of(w4) == rt;
  if (!add_ok || !lw_ok || !is_jr_of(w5, rt)) return false;
  const uint32_t scaled = cpu->gpr[ri] << 2;
  // With constant 0x80020000, index 3 and load offset 0x10, scaled is 12 and the entry is read
  // from 0x8002001C.
  const uint32_t slot = constant + scaled + simm(w4);
  const uint32_t dest = guest_word(cpu, slot);
  set_reg(cpu, rd, scaled);
  set_reg(cpu, rt, dest);
  *next = dest;
  return true;
}

// ---- reports ------------------------------------------------------------------------

static char s_misaligned_report[16 << 10];

// Builds the report in a static buffer, so it needs no 16 KB of stack, and prints it to stderr
// before the crash note, which ends the run.
[[noreturn]] static void misaligned_target_stop(CPUState* cpu, uint32_t target, uint32_t canonical) {
  TrapText t = {s_misaligned_report, sizeof s_misaligned_report, 0};
  const uint32_t* r = cpu->gpr;
  put(t,
      "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
      "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
      "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
      "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
      target, target & ~3u, canonical, cpu->pc, r[R_RA], r[R_T9], r[R_V0], r[R_A0], r[R_A1], r[R_A2], r[R_A3],
      cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE]);
  const uint64_t total = crash_trace_dispatch_seq_get();
  // The tail runs from oldest to newest: with a total of 100 it shows sequence numbers 68 to 99,
  // with fewer than 32 it shows them all.
  const int n = total < 32 ? int(total) : 32;
  put(t, "\n  dispatch_tail (last %d of %llu):\n", n, (unsigned long long)total);
  for (int i = 0; i < n && t.len < 16336; ++i)
    put(t, "    [%3d] 0x%08X\n", i, crash_trace_dispatch_ring_get(uint16_t(total - uint64_t(n) + uint64_t(i))));
  const uint8_t* ram = memory_get_ram_ptr();
  // Without a RAM pointer the size counts as 0, so both scans are skipped and report nothing
  // found.
  const uint32_t size = ram ? g_psx_ram_size : 0;
  // A stored copy of the bad pointer hints at where it came from, so RAM is searched for the
  // target as given and for its aligned form.
  const uint32_t values[2] = {target, target & ~3u};
  for (uint32_t value : values) {
    put(t, "\n  RAM scan for 0x%08X:\n", value);
    int hits = 0;
    // The size >= 4 test comes first because size - 4 would wrap for a smaller size. Only aligned
    // words are compared, and each value lists at most 16 hits.
    for (uint32_t o = 0; size >= 4 && o <= size - 4 && hits < 16 && t.len <= 16319; o += 4) {
      // Assembled byte by byte as little-endian, whatever the byte order of the host.
      const uint32_t w = uint32_t(ram[o]) | uint32_t(ram[o + 1]) << 8 | uint32_t(ram[o + 2]) << 16 |
                         uint32_t(ram[o + 3]) << 24;
      if (w != value) continue;
      put(t, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + o, value);
      ++hits;
    }
    if (!hits) put(t, "    (not found in live PSX RAM)\n");
  }
  std::fputs(s_misaligned_report, stderr);
  std::fflush(stderr);
  psx_crash_note(s_misaligned_report);
}

// Leaves in cpu->pc either the address to go on at or 0. The order matters: null, sentinel and
// 0xE10 targets are settled first, then misaligned ones stop, then a stub is tried, and only what
// remains is recorded as unknown.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t canonical) {
  if (target == 0) {
    cpu->pc = 0;
    return;
  }
  if (target == SENTINEL_PC) {
    if (psx_get_in_exception()) {
      cpu->pc = 0;
      psx_exception_longjmp();
    }
    ++g_sentinel_reach_traps;
    if (canonical == 0x00000E10u) {
      cpu->pc = 0;
      return;
    }
    // Interrupted code left a resume address behind: continue there rather
    // than treating the sentinel's (empty) word as code.
    const uint32_t resume = psx_irq_latched_resume_pc();
    // A resume address is used only if it is nonzero, word-aligned and dispatchable. Otherwise the
    // sentinel goes on through the general path below.
    if (resume && !(resume & 3) && psx_is_dispatchable(resume)) {
      cpu->pc = resume;
      return;
    }
  } else if (canonical == 0x00000E10u) {
    cpu->pc = 0;
    return;
  }
  // Has to precede the stub follower, which would read instruction words from the misaligned
  // address.
  if (target & 3) misaligned_target_stop(cpu, target, canonical);
  uint32_t next = 0;
  // Follows one stub per call; a destination that is itself a stub is not followed here.
  if (psx_trap_follow_stub(cpu, target, &next)) {
    cpu->pc = next;
    return;
  }
  const uint32_t ra = cpu->gpr[R_RA], a0 = cpu->gpr[R_A0], a1 = cpu->gpr[R_A1];
  // Recorded before the fail-fast test, so the event is logged in survive mode too.
  psx_unknown_dispatch_record(target, canonical, ra, a0, a1);
  if (psx_fail_fast_unknown_dispatch()) {
    psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
    // Large enough for the whole text: a cut would lose the advice at its end.
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                  "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                  "instead)\n",
                  target, canonical, ra, a0, a1);
    psx_crash_note(msg);
  }
  cpu->pc = 0;
}

// ---- call-bail ledger ---------------------------------------------------------------

struct BailSlot {
  // The pair site_ra and wild_pc is the key. The stack pointers and first_frame keep the values of
  // the pair's first record.
  uint32_t site_ra, wild_pc, site_sp, guest_sp;
  uint64_t count;
  uint32_t first_frame;
  uint8_t used;
};
static BailSlot s_bail_ledger[LEDGER_SLOTS];
static uint32_t s_bail_unique = 0;

// Counts one bail under its key in an open-addressed table, and separately captures the details of
// the first bail since the last reset.
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
  const uint32_t frame = uint32_t(s_frame_count);
  if (!g_bail_first_set) {
    g_bail_first_set = 1;
    g_bail_first_frame = frame;
    g_bail_first_guest_sp = guest_sp;
    g_bail_first_site_sp = site_sp;
    g_bail_first_wild_pc = wild_pc;
    g_bail_first_site_ra = site_ra;
    g_bail_first_in_exc = psx_get_in_exception() ? 1 : 0;
  }
  const uint32_t h = ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & (LEDGER_SLOTS - 1);
  for (uint32_t i = 0; i < LEDGER_PROBES; ++i) {
    // Probing wraps at the end: from slot 1020 it visits 1020 to 1023, then 0 to 11.
    BailSlot& s = s_bail_ledger[(h + i) & (LEDGER_SLOTS - 1)];
    if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
      ++s.count;
      return;
    }
    // An empty slot proves the pair is new, since slots are only ever emptied all together by the
    // reset. Clearing single slots would break this and let a pair appear twice.
    if (!s.used) {
      s = BailSlot{site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
      ++s_bail_unique;
      return;
    }
  }
  // All 16 probed slots hold other pairs: the bail is added to the home slot's count, so the
  // counts still sum to the number of records, while s_bail_unique does not grow.
  ++s_bail_ledger[h].count;
}

// Reports the slot with the highest count; on a tie the lowest index wins. An empty ledger gives
// zeros throughout, and null outputs are skipped.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique) {
  const BailSlot* best = nullptr;
  for (const BailSlot& s : s_bail_ledger)
    if (s.used && (!best || s.count > best->count)) best = &s;
  const BailSlot none = {};
  if (!best) best = &none;
  if (site_ra) *site_ra = best->site_ra;
  if (wild_pc) *wild_pc = best->wild_pc;
  if (site_sp) *site_sp = best->site_sp;
  if (guest_sp) *guest_sp = best->guest_sp;
  if (count) *count = best->count;
  if (unique) *unique = s_bail_unique;
}

void psx_bail_ledger_reset() {
  for (BailSlot& s : s_bail_ledger) s = BailSlot{};
  s_bail_unique = 0;
  g_bail_first_set = 0;
  g_bail_first_frame = g_bail_first_guest_sp = g_bail_first_site_sp = g_bail_first_wild_pc = 0;
  g_bail_first_site_ra = 0;
  g_bail_first_in_exc = 0;
}

// Catches the moment the return address register turns into 1. If prev_ra was already 1, the
// change happened earlier and this site is not the one to report. The first hit is kept, as later
// calls return at the latch.
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  if (g_ra_tw_latched || cpu->gpr[R_RA] != 1 || prev_ra == 1) return;
  g_ra_tw_latched = 1;
  g_ra_tw_frame = uint32_t(s_frame_count);
  g_ra_tw_prev_ra = prev_ra;
  g_ra_tw_pc = pc;
  g_ra_tw_site = site;
  g_ra_tw_in_exc = psx_get_in_exception() ? 1 : 0;
  // Register 29 is the stack pointer by MIPS convention.
  g_ra_tw_sp = cpu->gpr[29];
}

uint32_t traps_parity_rw(CPUState* cpu, uint32_t address) { return guest_word(cpu, address); }
