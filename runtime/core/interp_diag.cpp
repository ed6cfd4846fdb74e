// Interpreter diagnostics (see interp_diag.h).
#include "runtime/core/interp_diag.h"

#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "diag/diag_marks.h"
#include "diag/diag_out.h"
#include "diag/diag_probes.h"
#include "diag/psx_diag.h"
#include "platform/plat_fiber.h"
#include "platform/plat_memory.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_json.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/stub_interpreter.h"


// Holds one record rather than a ring: each logged arrival overwrites it, and the sequence number
// beside it tells a reader how many have been made.
DirtyRamInsnLog g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;
DirtyRamFlowLog g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;
uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;

// Each record starts with cur_frame at 0xFFFFFFFF, which interp_site_hit takes as "no frame open
// yet".
InterpSiteRecord g_site_interp, g_site_dd954, g_site_dd264;

static uint32_t frame_now() { return uint32_t(s_frame_count); }

// ---- site statistics --------------------------------------------------------------------

void interp_site_hit(InterpSiteRecord* r) {
  // A frame is closed by the first hit of a later frame, so frames without hits leave no history
  // entry, and the stored cycle is the time of that later hit. max_hits is updated at the same
  // point and does not yet include the frame being counted.
  const uint32_t f = frame_now();
  if (f == r->cur_frame) {
    r->cur_hits++;
    return;
  }
  if (r->cur_frame != 0xFFFFFFFFu) {
    r->history[r->written & 31u] = {r->cur_frame, r->cur_hits, psx_get_cycle_count()};
    r->written++;
    if (r->cur_hits > r->max_hits) r->max_hits = r->cur_hits;
  }
  r->cur_frame = f;
  r->cur_hits = 1;
}

// Writes one member with a trailing comma, not a complete object, so the text around it has to
// supply the braces and a further member.
int site_json(char* buf, int size, const char* name, const InterpSiteRecord* r) {
  InterpJson o(buf, size);
  if (!o.add(5, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, r->max_hits,
             r->cur_frame, r->cur_hits))
    return o.fallback();
  const uint64_t n = r->written < 32 ? r->written : 32;
  for (uint64_t i = 0; i < n && o.room() >= 96; ++i) {
    // Walks the ring from oldest to newest. With 40 written, n is 32 and i = 0 gives entry 8, the
    // oldest still held; the last is entry 39, in slot 7.
    const InterpSiteHistory& h = r->history[(r->written - n + i) & 31u];
    if (!o.add(5, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", h.frame, h.hits, (unsigned long long)h.cycle))
      break;
  }
  // An entry that did not fit only shortens the history; clearing the failure lets the closing
  // brackets still be written.
  o.ok = true;
  if (!o.add(0, "]},\n")) return o.fallback();
  return o.n;
}

int dirty_ram_re954_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  int n = 0;
  const struct {
    const char* name;
    const InterpSiteRecord* r;
  } sites[] = {{"reentry_interp_8001A954", &g_site_interp},
               {"dispatch_8001A954", &g_site_dd954},
               {"dispatch_80046264", &g_site_dd264}};
  for (const auto& s : sites) {
    const int w = site_json(buf + n, size - n, s.name, s.r);
    if (w <= 2) break;  // no room for another whole record
    n += w;
  }
  // Ends the text after the last whole record, dropping whatever a failed site_json call left
  // behind it.
  buf[n] = 0;
  return n;
}

// ---- the boundary probe ----------------------------------------------------------------------

int g_xprobe_frame_trip = 0, g_xprobe_stk_kb = 0, g_xprobe_warmup = 0;
int g_xprobe_tripped = 0;

namespace {

// One frame's totals. cycles runs from the frame's first crossing to the moment it was closed,
// which is normally the first crossing of a later frame.
struct XSum {
  uint32_t frame, crossings, a954;
  int32_t dmax;
  uint32_t stk;
  uint64_t cycles;
};
// One note of a watched call. ds holds $a0 when noted before the call and $v0 when noted after it;
// site tells the two apart, 20 before and 21 after.
struct XDet {
  uint32_t frame;
  uint64_t cycle;
  uint32_t src, target, ds, sp, ra, stk, istat, imask;
  uint16_t depth;
  uint8_t op, site;
};

// Kept as physical addresses, with the segment bits masked off, so a comparison must mask its
// operand too.
uint32_t s_watch[32];
int s_watch_n = 0;
// Also set by dirty_ram_xprobe_watch_set, so that a list given explicitly is not replaced by the
// environment's at the next note.
int s_watch_env_read = 0;
int s_env_read = 0;
uint32_t s_first_depth_frame = 0;
uint64_t s_first_depth_cycle = 0;
int s_first_depth_seen = 0;
// The current frame's accumulators.
int s_cur_valid = 0;
uint32_t s_cur_frame = 0, s_cur_crossings = 0, s_cur_a954 = 0, s_cur_stk = 0;
int32_t s_cur_dmax = 0;
uint64_t s_cur_first_cycle = 0;
uint64_t s_cur_first_det = 0;  // detail sequence of the frame's first entry
XSum s_xsum[512];
uint64_t s_xsum_n = 0;
XDet s_xdet[16384];
uint64_t s_xdet_n = 0;

// Replaces the list with up to 32 numbers separated by blanks, commas or semicolons. Base 0
// accepts hexadecimal with 0x, and a leading 0 means octal. Parsing stops at the first text that
// is not a number and keeps what came before; a null list leaves nothing watched.
void parse_watch(const char* list) {
  s_watch_n = 0;
  const char* p = list;
  while (p && *p && s_watch_n < 32) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
    if (!*p) break;
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) break;
    s_watch[s_watch_n++] = uint32_t(v) & 0x1FFFFFFFu;
    p = end;
  }
}

bool watched(uint32_t target) {
  // Dropping the top three bits makes the mirrors of an address equal: 0x8001A954 and 0xA001A954
  // both become 0x0001A954.
  const uint32_t phys = target & 0x1FFFFFFFu;
  for (int i = 0; i < s_watch_n; ++i)
    if (s_watch[i] == phys) return true;
  return false;
}

// Appends the running totals to the summary ring but leaves them valid. The caller either starts a
// new frame afterwards or, as the report does, lets the frame go on, so one frame can have several
// summary entries with growing counts.
void close_frame() {
  if (!s_cur_valid) return;
  s_xsum[s_xsum_n & 511u] = {s_cur_frame, s_cur_crossings, s_cur_a954, s_cur_dmax, s_cur_stk,
                             psx_get_cycle_count() - s_cur_first_cycle};
  s_xsum_n++;
}

// An unset or empty variable keeps the current value, so thresholds armed by code survive unless
// the environment names them.
int env_number(const char* name, int current) {
  const char* v = std::getenv(name);
  if (!v || !*v) return current;
  return int(psx_env_int(name, current, -(1 << 30), 1 << 30, PSX_ENV_CLAMP));
}

const char* op_name(uint8_t op, bool watched_list) {
  static const char* const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR"};
  if (op < 6) return names[op];
  if (op == 6 && watched_list) return "RES";
  return "?";
}

}  // namespace

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
  g_xprobe_frame_trip = frame_trip;
  g_xprobe_stk_kb = stk_kb;
  g_xprobe_warmup = warmup;
  // Arming clears the latch; without this a probe that had tripped once would not check its
  // thresholds again.
  g_xprobe_tripped = 0;
}

void dirty_ram_xprobe_watch_set(const char* list) {
  parse_watch(list);
  s_watch_env_read = 1;
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* out) {
  if (index < 0 || index >= s_watch_n || !out) return 0;
  *out = s_watch[index];
  return 1;
}

int dirty_ram_xprobe_watch_count() { return s_watch_n; }

// Only the counts and flags are cleared. The ring contents stay in place, but readers bound
// themselves by the counts and no longer reach them.
void dirty_ram_xprobe_reset() {
  s_watch_n = 0;
  s_watch_env_read = s_env_read = 0;
  s_first_depth_seen = 0;
  s_first_depth_frame = 0;
  s_first_depth_cycle = 0;
  s_cur_valid = 0;
  s_xsum_n = s_xdet_n = 0;
  dirty_ram_xprobe_arm(0, 0, 0);
}

// Called on both sides of a call. It updates the frame totals, adds a detail entry, and only then
// tests the thresholds, so the note that trips the probe is already in the rings.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, int phase) {
  if (!s_watch_env_read) {
    s_watch_env_read = 1;
    parse_watch(std::getenv("PSX_XPROBE_WATCH"));
  }
  if (!cpu || !watched(target)) return;
  const uint32_t f = frame_now();
  const bool a954 = target == INTERP_SITE_A954;
  if (s_cur_valid && f == s_cur_frame) {
    // Counts notes, not calls: a call noted before and after within one frame adds two.
    s_cur_crossings++;
    if (a954) s_cur_a954++;
    if (g_mixed_depth > s_cur_dmax) s_cur_dmax = g_mixed_depth;
  } else {
    close_frame();
    s_cur_valid = 1;
    s_cur_frame = f;
    s_cur_crossings = 1;
    s_cur_a954 = a954 ? 1 : 0;
    s_cur_dmax = 0;
    s_cur_stk = 0;
    s_cur_first_cycle = psx_get_cycle_count();
    s_cur_first_det = s_xdet_n;
    // The depth restarts with each frame's first watched note, in step with s_cur_dmax. The test
    // below can therefore only succeed on a later note of the same frame.
    g_mixed_depth = 0;
  }
  if (g_mixed_depth > 0 && !s_first_depth_seen) {
    s_first_depth_seen = 1;
    s_first_depth_frame = f;
    s_first_depth_cycle = psx_get_cycle_count();
  }
  const uint32_t stk = uint32_t(plat_stack_used() / 1024u);
  if (stk > s_cur_stk) s_cur_stk = stk;
  // The entry has 16 bits for the depth: 70000 is stored as 65535 and a negative depth as 0, where
  // a plain cast would wrap.
  const int depth = g_mixed_depth < 0 ? 0 : g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth;
  s_xdet[s_xdet_n & 16383u] = {f,
                               psx_get_cycle_count(),
                               return_address,
                               target,
                               phase ? cpu->gpr[2] : cpu->gpr[4],
                               cpu->gpr[29],
                               cpu->gpr[31],
                               stk,
                               g_psx_irq_regs->i_stat,
                               g_psx_irq_regs->i_mask,
                               uint16_t(depth),
                               6,
                               uint8_t(phase ? 21 : 20)};
  s_xdet_n++;
  // Read once, at the first note of a watched target. A variable that is set replaces a threshold
  // armed earlier; a later dirty_ram_xprobe_arm replaces it in turn.
  if (!s_env_read) {
    s_env_read = 1;
    g_xprobe_frame_trip = env_number("PSX_XPROBE_FRAME_TRIP", g_xprobe_frame_trip);
    g_xprobe_stk_kb = env_number("PSX_XPROBE_STK_KB", g_xprobe_stk_kb);
    g_xprobe_warmup = env_number("PSX_XPROBE_WARMUP", g_xprobe_warmup);
  }
  // Notes during the warm-up frames are still recorded; only the stop is held back.
  if (g_xprobe_tripped || f < uint32_t(g_xprobe_warmup)) return;
  // A threshold of zero or less is off, and the comparison is strict: a frame trip of 8 stops at
  // the ninth note.
  if ((g_xprobe_frame_trip > 0 && s_cur_crossings > uint32_t(g_xprobe_frame_trip)) ||
      (g_xprobe_stk_kb > 0 && stk > uint32_t(g_xprobe_stk_kb))) {
    // Latched before the halt, so a report written on the way down shows the trip.
    g_xprobe_tripped = 1;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold — see "
        "xprobe rings)");
  }
}

int dirty_ram_xprobe_json(char* buf, int size) {
  InterpJson o(buf, size);
  close_frame();  // the current frame goes into the summary and stays current
  if (!o.add(40,
             "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
             "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n    "
             "\"watched\": [",
             g_xprobe_tripped, frame_now(), g_mixed_depth, s_first_depth_frame,
             (unsigned long long)s_first_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup))
    return o.fallback();
  const uint64_t kept = s_xdet_n < 16384 ? s_xdet_n : 16384;
  // Sequence number of the oldest entry still in the ring: after 20000 notes, 16384 are kept and
  // the first is 3616.
  const uint64_t first = s_xdet_n - kept;
  // With irq false the entry is closed at once; with irq true the object is left open for the
  // second add, which writes the interrupt registers and the closing brace.
  auto det = [&](const XDet& e, bool wl, bool sep, bool irq) {
    if (!o.add(40,
               "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
               "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u%s",
               sep ? "," : "", e.frame, (unsigned long long)e.cycle, op_name(e.op, wl), e.site, e.src, e.target, e.ds,
               e.sp, e.ra, e.depth, e.stk, irq ? "" : "}"))
      return false;
    return !irq || o.add(40, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"}", e.istat, e.imask);
  };
  // Entries can be filtered out, so the loop index cannot tell whether a comma is due.
  bool any = false;
  for (uint64_t i = first; i < s_xdet_n && o.room() >= 240; ++i) {
    const XDet& e = s_xdet[i & 16383u];
    // Entries with op 6 were matched against the watch list when noted, and stay listed even if
    // the list has changed since.
    if (e.op != 6 && !watched(e.target)) continue;
    const int mark = o.n;
    if (!det(e, true, any, false)) {
      o.n = mark, o.buf[mark] = 0, o.ok = true;
      break;
    }
    any = true;
  }
  if (!o.add(40, "],\n    \"summary\": [")) return o.fallback();
  const uint64_t skept = s_xsum_n < 512 ? s_xsum_n : 512;
  for (uint64_t i = s_xsum_n - skept; i < s_xsum_n && o.room() >= 160; ++i) {
    const XSum& e = s_xsum[i & 511u];
    if (!o.add(40, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", i > s_xsum_n - skept ? "," : "",
               e.frame, e.crossings, e.a954, e.dmax, e.stk, (unsigned long long)e.cycles)) {
      o.ok = true;
      break;
    }
  }
  if (!o.add(20, "],\n    \"detail\": [")) return o.fallback();
  // From 24 before the current frame's first entry (or the last 24) on.
  uint64_t from = s_cur_valid && s_cur_first_det < s_xdet_n ? s_cur_first_det : s_xdet_n;
  // If the frame's first entry is 100, the output starts at 76, which shows what led up to it.
  // With fewer than 24 earlier entries it starts at 0, and the next line keeps it within what the
  // ring still holds.
  from = from >= 24 ? from - 24 : 0;
  if (from < first) from = first;
  for (uint64_t i = from; i < s_xdet_n && o.room() >= 240; ++i) {
    // An entry is written in two steps, so a failure may leave half an object. Going back to the
    // mark removes it and keeps the array well formed.
    const int mark = o.n;
    if (!det(s_xdet[i & 16383u], false, i > from, true)) {
      o.n = mark, o.buf[mark] = 0, o.ok = true;
      break;
    }
  }
  if (!o.add(0, "]\n  }")) return o.fallback();
  return o.n;
}

// ---- the call-return ring ----------------------------------------------------------------------

uint32_t g_callret_lo = 0, g_callret_hi = 0;
CallRetEntry g_callret_ring[64];
uint64_t g_callret_seq = 0;

static uint64_t freeze_checks() { return psx_interrupt_total_checks(); }

uint64_t callret_begin(CPUState* cpu, uint32_t call_pc, uint32_t target) {
  const uint64_t seq = g_callret_seq++;
  CallRetEntry& e = g_callret_ring[seq & 63u];
  // Clears the end fields of the slot's former call. A call that has not ended shows end_code 0,
  // which none of the CALLRET codes uses.
  e = CallRetEntry{};
  e.seq = seq;
  e.cycle = psx_get_cycle_count();
  e.frame = frame_now();
  e.call_pc = call_pc;
  e.target = target;
  e.sp = cpu->gpr[29];
  e.ra = cpu->gpr[31];
  e.s0 = cpu->gpr[16];
  e.s3 = cpu->gpr[19];
  // The three running counters are stored as they stand here; callret_end subtracts them, so work
  // done by calls nested inside this one is included.
  e.dispatches = g_dirty_ram_native_handoffs;
  e.interp_runs = g_dirty_ram_blocks_run;
  e.freeze_checks = freeze_checks();
  return seq;
}

void callret_end(CPUState* cpu, uint64_t seq, int end_code) {
  CallRetEntry& e = g_callret_ring[seq & 63u];
  // Sequence 5 and sequence 69 share slot 5; without the check a late end would be written into
  // the newer call's entry.
  if (e.seq != seq) return;  // overwritten by 64 later calls
  e.end_code = end_code;
  e.end_pc = cpu->pc;
  e.end_ra = cpu->gpr[31];
  e.end_sp = cpu->gpr[29];
  e.end_s0 = cpu->gpr[16];
  e.end_s3 = cpu->gpr[19];
  e.end_v0 = cpu->gpr[2];
  e.bail = g_psx_call_bail;
  e.escape_reason = g_exc_escape_reason;
  e.rfe_pending = g_rfe_escape_pending;
  e.in_exception = psx_get_in_exception();
  e.d_dispatches = g_dirty_ram_native_handoffs - e.dispatches;
  e.d_interp_runs = g_dirty_ram_blocks_run - e.interp_runs;
  e.d_freeze_checks = freeze_checks() - e.freeze_checks;
  e.last_fn = g_psx_last_fn_entry;
}

// ---- the instruction log ------------------------------------------------------------------------

void dirty_ram_log_marker(uint32_t pc, uint32_t value, int code) {
  if (g_insn_log_frozen) return;
  DirtyRamBlockLog m{};
  m.seq = ++g_dirty_ram_block_log_seq;
  m.target = pc;
  m.ra = value;
  m.frame = frame_now();
  // Only the low byte is kept, so a code below 56 wraps: 60 gives 4 and 50 gives 250.
  m.a0 = uint32_t(code - 56) & 0xFFu;
  g_dirty_ram_block_log = m;
}

// The kernel's current thread: the word at 0x108 points at the process
// record, whose first word is the running thread's control block.
static uint32_t current_tcb() {
  // Gives 0 when either read fails or the process record pointer is null.
  uint32_t pcb = 0, tcb = 0;
  if (!psx_peek_word(0x80000108u, &pcb) || !pcb || !psx_peek_word(pcb, &tcb)) return 0;
  return tcb;
}

void interp_insn_freeze_arrival(const CPUState* cpu, uint32_t pc) {
  // Arrivals are counted even when the log is frozen or no debug server listens. The record is
  // made before the freeze test, so with nth 3 the third arrival is itself the record that stays.
  ++g_insn_freeze_count;
  if (!g_insn_log_frozen && diag_server_listening()) {
    DirtyRamInsnLog r{};
    r.seq = ++g_dirty_ram_insn_log_seq;
    r.pc = r.target = pc;
    psx_peek_word(pc, &r.insn);
    const uint32_t* g = cpu->gpr;
    // The instruction has not run yet, so both fields get the same value.
    r.before_s0 = r.after_s0 = g[16];
    r.sp = g[29], r.ra = g[31], r.v0 = g[2], r.v1 = g[3];
    r.a0 = g[4], r.a1 = g[5], r.a2 = g[6], r.a3 = g[7];
    r.t0 = g[8], r.t1 = g[9], r.t2 = g[10], r.at = g[1], r.k0 = g[26], r.k1 = g[27];
    r.current_tcb = current_tcb();
    r.frame = frame_now();
    g_dirty_ram_insn_log = r;
  }
  // Compared after the count rose: nth 0 never freezes.
  if (g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

// At file scope: a function-local table would be mapped at the first crash,
// inside the signal handler.
static char (&s_xprobe)[1 << 20] = plat_mem_table<char[1 << 20]>("the crash report's probe text");

void interp_crash_section(DiagOut& o) {
  static char re954[8 << 10];
  // A reference to the array, not a pointer, so that sizeof below gives the full 1 MiB.
  char (&xprobe)[1 << 20] = s_xprobe;
  // The site records come first because their text ends in a comma, which the xprobe member then
  // follows.
  crash_embed(o, nullptr, dirty_ram_re954_json, re954, sizeof re954);
  crash_embed(o, "xprobe", dirty_ram_xprobe_json, xprobe, sizeof xprobe);
}
