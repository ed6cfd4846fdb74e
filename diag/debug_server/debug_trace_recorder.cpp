// The recorders behind the trace commands: RAM stores into the four write
// rings, device-register reads and writes into the MMIO rings, guest thread
// events and exception-return escapes into the thread and restore traces,
// and arrivals at probed PCs into the probe table.
//
// All of them are live only while the server runs. Disarmed they cost what
// their switch costs: the store recorder is reached only through the store
// watch bit (so the plain store path stays plain), the MMIO hooks and the
// thread hooks test one flag, the probe compare sits behind the block watch
// the interpreter and the dispatcher already test. Emulation thread.
#include <cstring>

#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/input/sio.h"

namespace {

// The device-register rings record from the first command of their family
// on: a game polls the interrupt and CD-ROM registers of the default read
// ranges hundreds of times a frame, and a listening server that nobody
// asked for them must not pay for those records. (The live and armed flags
// are the probes' own, which the paths test before they call.)
int s_mmio_armed = 0;
constexpr uint32_t kPhys = 0x1FFFFFFFu;

uint32_t gpr(const CPUState* c, int r) { return c ? c->gpr[r] : 0; }

uint32_t peek(uint32_t addr) {
  uint32_t v = 0;
  return psx_peek_word(addr & ~3u, &v) ? v : 0;
}

bool in_ranges(const WtraceRange* r, int n, uint32_t a) {
  for (int i = 0; i < n; ++i)
    if (a >= r[i].lo && a < r[i].hi) return true;
  return false;
}

// The boot and transition rings' ranges: their own first, then the ones
// PSX_WTRACE_BOOT_RANGES added (the counts say how many are in force).
bool in_boot_ranges(int count, uint32_t a) {
  if (count <= 0) return false;
  if (a >= kWtraceBootDefaultRange.lo && a < kWtraceBootDefaultRange.hi) return true;
  const int extra = count - 1 < s_wtrace_env_ranges ? count - 1 : s_wtrace_env_ranges;
  return in_ranges(s_wtrace_env_range, extra, a);
}

void fill_wtrace(WtraceRecord& e, uint64_t seq, uint32_t addr, uint32_t old, uint32_t value, unsigned width,
                 uint32_t pc, int dma_ch) {
  const CPUState* c = debug_cpu_ptr;
  e.seq = seq;
  e.addr = addr;
  e.old = old;
  e.new_value = value;
  e.ra = gpr(c, 31);
  e.func = g_debug_current_func_addr;
  e.pc = pc;
  e.cpu_pc = c ? c->pc : 0;
  e.sp = gpr(c, 29);
  e.v0 = gpr(c, 2);
  e.v1 = gpr(c, 3);
  e.a0 = gpr(c, 4);
  e.a1 = gpr(c, 5);
  e.a2 = gpr(c, 6);
  e.a3 = gpr(c, 7);
  e.t0 = gpr(c, 8);
  e.t1 = gpr(c, 9);
  e.s0 = gpr(c, 16);
  e.s1 = gpr(c, 17);
  e.s2 = gpr(c, 18);
  e.s3 = gpr(c, 19);
  e.s4 = gpr(c, 20);
  e.s5 = gpr(c, 21);
  e.frame = uint32_t(s_frame_count);
  e.w = uint8_t(width);
  e.dma_ch = int8_t(dma_ch);
}

void mmio_record(MmioTraceRecord* ring, uint64_t* seq, uint32_t* head, uint32_t addr, uint32_t value,
                 unsigned width) {
  const CPUState* c = debug_cpu_ptr;
  MmioTraceRecord& e = ring[*head];
  e.seq = *seq;
  e.addr = addr;
  e.val = value;
  e.func = g_debug_current_func_addr;
  e.pc = g_debug_last_store_pc;
  e.cpu_pc = c ? c->pc : 0;
  e.ra = gpr(c, 31);
  e.sp = gpr(c, 29);
  e.a0 = gpr(c, 4);
  e.a1 = gpr(c, 5);
  e.a2 = gpr(c, 6);
  e.a3 = gpr(c, 7);
  e.sr = c ? c->cop0[12] : 0;
  e.epc = c ? c->cop0[14] : 0;
  e.i_stat = i_stat;
  e.i_mask = i_mask;
  e.frame = uint32_t(s_frame_count);
  e.w = uint8_t(width);
  ++*seq;
  *head = uint32_t(*seq % MMIO_TRACE_RING);
}

}  // namespace

const WtraceRange kWtraceBootDefaultRange = {0x00079EB0, 0x00079EC0};

void debug_trace_mmio_arm(int on) {
  s_mmio_armed = on ? 1 : 0;
  g_debug_mmio_trace = g_debug_trace_live && s_mmio_armed;
}

void debug_trace_set_live(int on) {
  g_debug_trace_live = on ? 1 : 0;
  g_debug_mmio_trace = g_debug_trace_live && s_mmio_armed;
  debug_trace_recorder_refresh();
  debug_pc_probe_refresh();
}

int debug_trace_live() { return g_debug_trace_live; }

namespace {

void mark_pages(const WtraceRange& r) {
  constexpr uint32_t kPages = 64 * 32;
  for (uint32_t p = r.lo >> 12; p < kPages && (p << 12) < r.hi; ++p) g_diag_store_pages[p >> 5] |= 1u << (p & 31u);
}

void mark_boot_pages(int count) {
  if (count <= 0) return;
  mark_pages(kWtraceBootDefaultRange);
  for (int i = 0; i < count - 1 && i < s_wtrace_env_ranges; ++i) mark_pages(s_wtrace_env_range[i]);
}

}  // namespace

void debug_trace_recorder_refresh() {
  // The pages of every range in force (ranges are physical addresses, RAM
  // at 0 to 8 MiB): only stores there reach the recorder.
  std::memset(g_diag_store_pages, 0, sizeof g_diag_store_pages);
  if (g_debug_trace_live) {
    for (int i = 0; i < s_wtrace_range_count; ++i) mark_pages(s_wtrace_ranges[i]);
    mark_boot_pages(s_wtrace_trans_range_count);
    if (!fntrace_is_game_started()) mark_boot_pages(s_wtrace_boot_range_count);
  }
  bool any = false;
  for (uint32_t w : g_diag_store_pages) any |= w != 0;
  diag_store_watch_set(DIAG_STORE_WATCH_DEBUG, any ? 1 : 0);
}

// ---- stores ------------------------------------------------------------------------------

void debug_server_trace_write_check(uint32_t off, uint32_t old, uint32_t value, unsigned width, uint32_t pc,
                                    int dma_ch) {
  if (!g_debug_trace_live) return;
  DebugRings& g = debug_rings();
  const uint32_t a = off & kPhys;
  bool taken = false;
  if (in_ranges(s_wtrace_ranges, s_wtrace_range_count, a)) {
    fill_wtrace(g.wtrace[g.wtrace_head], g.wtrace_seq, a, old, value, width, pc, dma_ch);
    ++g.wtrace_seq;
    g.wtrace_head = uint32_t(g.wtrace_seq % WTRACE_RING);
    taken = true;
  }
  if (!fntrace_is_game_started() && in_boot_ranges(s_wtrace_boot_range_count, a)) {
    if (g.wtrace_boot_count < WTRACE_BOOT_RING)
      fill_wtrace(g.wtrace_boot[g.wtrace_boot_count++], g.wtrace_boot_total, a, old, value, width, pc, dma_ch);
    ++g.wtrace_boot_total;
    taken = true;
  }
  if (old != value && in_boot_ranges(s_wtrace_trans_range_count, a)) {
    const CPUState* c = debug_cpu_ptr;
    WtraceTransRecord& e = g.wtrace_trans[g.wtrace_trans_seq % WTRACE_TRANS_RING];
    const uint32_t sp = gpr(c, 29);
    e = {g.wtrace_trans_seq, a, old, value, pc, g_debug_current_func_addr, gpr(c, 31), sp, gpr(c, 16), gpr(c, 17),
         gpr(c, 18), gpr(c, 19), c ? peek(sp + 0x20) : 0, c ? peek(sp + 0x40) : 0, uint32_t(s_frame_count),
         uint8_t(width)};
    ++g.wtrace_trans_seq;
    taken = true;
  }
  if (taken) {
    WtraceAllRecord& e = g.wtrace_all[g.wtrace_all_head];
    e = {g.wtrace_all_seq, a, value, pc, gpr(debug_cpu_ptr, 31), uint32_t(s_frame_count), uint8_t(width)};
    ++g.wtrace_all_seq;
    g.wtrace_all_head = uint32_t(g.wtrace_all_seq % WTRACE_ALL_RING);
  }
}

// ---- device registers --------------------------------------------------------------------

void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, unsigned width) {
  if (!g_debug_mmio_trace) return;
  const uint32_t a = phys & kPhys;
  for (int i = 0; i < s_mmio_rtrace_range_count; ++i)
    if (a >= s_mmio_rtrace_ranges[i].lo && a < s_mmio_rtrace_ranges[i].hi) {
      DebugRings& g = debug_rings();
      mmio_record(g.mmio_rtrace, &g.mmio_rtrace_seq, &g.mmio_rtrace_head, a, value, width);
      return;
    }
}

void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, unsigned width) {
  if (!g_debug_mmio_trace) return;
  DebugRings& g = debug_rings();
  mmio_record(g.mmio, &g.mmio_seq, &g.mmio_head, phys & kPhys, value, width);
}

// ---- threads and exception returns ---------------------------------------------------------

void debug_server_log_thread_event(uint32_t kind, const CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                   uint32_t target_pc) {
  if (!g_debug_trace_live) return;
  DebugRings& g = debug_rings();
  ThreadTraceEntry& e = g.thread_trace[g.thread_trace_seq % THREAD_TRACE_RING];
  std::memset(&e, 0, sizeof e);
  e.seq = g.thread_trace_seq++;
  e.kind = kind;
  e.current_tcb = current_tcb;
  e.target_tcb = target_tcb;
  // A TCB's first word is its state (in use, free).
  e.current_state = current_tcb ? peek(current_tcb) : 0;
  e.target_state = target_tcb ? peek(target_tcb) : 0;
  e.target_pc = target_pc;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  if (cpu) {
    e.current_ptr = cpu->pc;
    e.ra = cpu->gpr[31];
    e.sp = cpu->gpr[29];
    e.a0 = cpu->gpr[4], e.a1 = cpu->gpr[5], e.a2 = cpu->gpr[6], e.a3 = cpu->gpr[7];
    e.s0 = cpu->gpr[16], e.s1 = cpu->gpr[17], e.s2 = cpu->gpr[18], e.s3 = cpu->gpr[19];
    e.sr = cpu->cop0[12];
    e.epc = cpu->cop0[14];
  }
  // The registers as the TCB holds them (register n at 0x08 + 4n).
  const uint32_t t = target_tcb ? target_tcb : current_tcb;
  if (t) {
    e.saved_a0 = peek(t + 0x08 + 4 * 4), e.saved_a1 = peek(t + 0x08 + 4 * 5);
    e.saved_a2 = peek(t + 0x08 + 4 * 6), e.saved_a3 = peek(t + 0x08 + 4 * 7);
    e.saved_s0 = peek(t + 0x08 + 4 * 16), e.saved_s1 = peek(t + 0x08 + 4 * 17);
    e.saved_s2 = peek(t + 0x08 + 4 * 18), e.saved_s3 = peek(t + 0x08 + 4 * 19);
    e.saved_sp = peek(t + 0x08 + 4 * 29), e.saved_ra = peek(t + 0x08 + 4 * 31);
    e.saved_pc = peek(t + 0x88), e.saved_sr = peek(t + 0x94);
  }
  e.istat = i_stat;
  e.imask = i_mask;
  e.frame = uint32_t(s_frame_count);
  e.in_exc = uint8_t(psx_get_in_exception() ? 1 : 0);
}

void debug_server_log_restore_event(uint32_t kind, const CPUState* cpu, uint32_t jmp, uint32_t target) {
  if (!g_debug_trace_live) return;
  if (!cpu) cpu = debug_cpu_ptr;
  DebugRings& g = debug_rings();
  RestoreTraceEntry& e = g.restore_trace[g.restore_trace_seq % RESTORE_TRACE_RING];
  std::memset(&e, 0, sizeof e);
  e.seq = g.restore_trace_seq++;
  e.kind = kind;
  e.jmp = jmp;
  e.target = target;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.byte_seq = sio_trace_byte_seq();
  if (cpu) {
    e.cpu_pc = cpu->pc;
    e.ra = cpu->gpr[31], e.sp = cpu->gpr[29], e.v0 = cpu->gpr[2], e.v1 = cpu->gpr[3];
    e.a0 = cpu->gpr[4], e.a1 = cpu->gpr[5], e.a2 = cpu->gpr[6], e.a3 = cpu->gpr[7];
    e.s0 = cpu->gpr[16], e.s1 = cpu->gpr[17];
    e.sr = cpu->cop0[12], e.epc = cpu->cop0[14];
  }
  e.istat = i_stat;
  e.imask = i_mask;
  e.frame = uint32_t(s_frame_count);
  e.in_exc = uint8_t(psx_get_in_exception() ? 1 : 0);
}

// ---- PC probes -----------------------------------------------------------------------------

void debug_pc_probe_refresh() {
  g_debug_pc_probe_watch = g_debug_trace_live && s_pc_probe_armed && s_pc_probe_n > 0 ? 1 : 0;
  debug_block_watch_refresh();
}

int debug_pc_probe_at(uint32_t addr) {
  const uint32_t p = addr & kPhys;
  for (int i = 0; i < s_pc_probe_n; ++i)
    if (s_pc_probe[i].pc == p) return 1;
  return 0;
}

void debug_pc_probe_hit(uint32_t addr, const CPUState* cpu) {
  const uint32_t p = addr & kPhys;
  for (int i = 0; i < s_pc_probe_n; ++i) {
    PcProbeSlot& s = s_pc_probe[i];
    if (s.pc != p) continue;
    const uint32_t t0 = gpr(cpu, 8), fp = gpr(cpu, 30), v0 = gpr(cpu, 2);
    ++s.count;
    s.last_t0 = t0;
    s.last_fp = fp;
    s.last_v0 = v0;
    // This program has no game drawing state: mode, depth and the ordering
    // table are read as the first four argument registers would carry them.
    s.last_mode = gpr(cpu, 4);
    s.last_depth = gpr(cpu, 5);
    s.last_ot_base = gpr(cpu, 6);
    s.last_ot_index = gpr(cpu, 7);
    s.last_frame = uint32_t(s_frame_count);
    if (t0) ++s.t0_nonzero;
    else ++s.t0_zero;
    if (s_pc_probe_sample_n < s_pc_probe_sample_max && s_pc_probe_sample_n < DEBUG_PC_PROBE_SAMPLES)
      s_pc_probe_samples[s_pc_probe_sample_n++] = {p, s.last_frame, t0, fp, v0, s.last_mode, s.last_depth,
                                                   s.last_ot_base, s.last_ot_index};
    return;
  }
}
