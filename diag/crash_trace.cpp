// Crash report and fatal halt. The report is built in one static 8 MiB buffer
// with the signal-safe appender, so a dump allocates nothing and can run on a
// faulting thread's alternate stack. It is written twice: once with a
// provisional end before the native stack walk (which may itself fault), and
// again complete. Inside a signal handler the file goes through a plain
// temporary file and rename; elsewhere through the atomic replacement of the
// platform layer. The report goes into the diagnostics folder. The once-only flags (halted, fatal reason) keep the usual
// fatal path to a single report; dumps are not re-entrant and a dump that
// finds another one running leaves it alone.
#include "diag/crash_trace.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "diag/diag_host.h"
#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_out.h"
#include "diag/diag_probes.h"
#include "diag/fntrace.h"
#include "diag/freeze_heartbeat.h"
#include "diag/profilers.h"
#include "diag/psx_segment_miss.h"
#include "platform/plat_file.h"
#include "platform/plat_memory.h"
#include "platform/plat_paths.h"
#include "platform/plat_signal.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.1.0"
#endif

const char* g_psx_fatal_reason = nullptr;

static char (&s_buf)[CRASH_REPORT_BUF_SIZE] =
    plat_mem_table<char[CRASH_REPORT_BUF_SIZE]>("the crash report's text");
static DiagOut s_out = {s_buf, CRASH_REPORT_BUF_SIZE - 1, 0, false};
static char s_stack_profile[0x6000];
static char s_ce_profile[0xC000];
static char s_esc[640];
static char s_signal_reason[64];
static char s_fatal_reason[384];
static const char* s_exit_origin = "unknown";
static std::atomic<int> s_halted{0};
static volatile std::sig_atomic_t s_in_signal = 0;
static std::atomic<int> s_dump_busy{0};
static PsxFatalHaltHook s_halt_hook = nullptr;
static uint32_t s_last_len = 0;

enum : int { CRASH_SECTIONS_MAX = 8 };
static CrashSection s_sections[CRASH_SECTIONS_MAX];
static std::atomic<int> s_section_count{0};

enum : uint32_t { PHYS_MASK = 0x1FFFFFFFu, SCRATCH_BASE = 0x1F800000u, SCRATCH_SIZE = 1024 };
enum { STACK_SCAN_MAX = 24, NATIVE_FRAMES_MAX = 128 };

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) s_exit_origin = origin;
}
const char* psx_crash_trace_exit_origin() { return s_exit_origin; }
void psx_fatal_halt_set_hook(PsxFatalHaltHook hook) { s_halt_hook = hook; }

int psx_crash_trace_add_section(CrashSection section) {
  const int n = s_section_count.load(std::memory_order_relaxed);
  if (!section || n >= CRASH_SECTIONS_MAX) return -1;
  for (int i = 0; i < n; ++i)
    if (s_sections[i] == section) return 0;
  s_sections[n] = section;
  s_section_count.store(n + 1, std::memory_order_release);
  return 0;
}

void psx_crash_trace_clear_sections() { s_section_count.store(0, std::memory_order_release); }
void psx_crash_trace_reset_for_tests() {
  s_halted.store(0);
  g_psx_fatal_reason = nullptr;
  s_exit_origin = "unknown";
}

const char* psx_crash_trace_last_text(uint32_t* len) {
  if (len) *len = s_last_len;
  return s_buf;
}

uint32_t crash_peek_guest(uint32_t addr, uint8_t* dst, uint32_t len) {
  const uint32_t phys = addr & PHYS_MASK;
  const uint8_t* src = nullptr;
  uint32_t n = 0;
  if (phys >= SCRATCH_BASE && phys < SCRATCH_BASE + SCRATCH_SIZE) {
    const uint8_t* sp = g_diag_machine.scratchpad();
    if (!sp) return 0;
    uint32_t off = phys - SCRATCH_BASE;
    src = sp + off;
    n = len < SCRATCH_SIZE - off ? len : SCRATCH_SIZE - off;
  } else if (addr & 0x1F800000u) {
    return 0;
  } else {
    uint32_t size = 0, mask = 0;
    const uint8_t* ram = g_diag_machine.ram(&size, &mask);
    if (!ram || !size) return 0;
    uint32_t pos = phys & mask;
    if (pos >= size) return 0;
    src = ram + pos;
    n = len < size - pos ? len : size - pos;
  }
  for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  return n;
}

// --- pieces of the report -------------------------------------------------

static void put_escaped(DiagOut& o, const char* s, size_t field, bool blank_controls, const char* if_empty) {
  size_t n = diag_json_escape(s_esc, field < sizeof(s_esc) ? field : sizeof(s_esc), s, blank_controls);
  o.put(n ? s_esc : if_empty);
}

static void put_ptr(DiagOut& o, uintptr_t v) {
  o.put("\"0x");
  o.put_hex(v, 0);
  o.put("\"");
}

// "%Y-%m-%dT%H:%M:%SZ" from the epoch without the C library's time zone
// machinery, which is not safe in a signal handler.
static void put_timestamp(DiagOut& o) {
  std::time_t now = std::time(nullptr);
  if (now < 0) return;
  int64_t days = int64_t(now) / 86400, secs = int64_t(now) % 86400;
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  auto two = [&](int64_t v) {
    char t[2] = {char('0' + v / 10), char('0' + v % 10)};
    o.put_n(t, 2);
  };
  o.put_i64(y);
  o.put("-");
  two(m);
  o.put("-");
  two(d);
  o.put("T");
  two(secs / 3600);
  o.put(":");
  two(secs / 60 % 60);
  o.put(":");
  two(secs % 60);
  o.put("Z");
}

static const char* (*s_degraded_source)() = nullptr;

void psx_crash_trace_set_degraded_source(const char* (*reason)()) { s_degraded_source = reason; }

static void section_header(DiagOut& o, const char* reason) {
  size_t m = o.mark();
  const char* degraded = s_degraded_source ? s_degraded_source() : nullptr;
  o.put("{\n  \"reason\": \"");
  put_escaped(o, reason, 384, false, "(unknown)");
  o.put("\",\n  \"exit_origin\": \"");
  put_escaped(o, s_exit_origin, 384, false, "");
  o.put("\",\n  \"autocompile_degraded\": ");
  o.put(degraded ? "1" : "0");
  o.put(",\n  \"autocompile_degraded_reason\": \"");
  if (degraded) put_escaped(o, degraded, 640, true, "");
  o.put("\",\n  \"build\": \"kelvane " KELVANE_VERSION " (" __DATE__ " " __TIME__ ")\",\n  \"timestamp\": \"");
  put_timestamp(o);
  o.kv_u64("\",\n  \"frame\": ", s_frame_count);
  o.kv_i64(",\n  \"dispatch_depth\": ", g_diag_machine.dispatch_depth());
  o.kv_addr(",\n  \"last_func_addr\": ", g_debug_current_func_addr);
  o.kv_addr(",\n  \"last_store_pc\": ", g_debug_last_store_pc);
  o.kv_u64(",\n  \"interp_unsupported\": {\n    \"midblock_count\": ", g_dirty_ram_unsupported_midblock);
  o.kv_addr(",\n    \"pc\": ", g_dirty_ram_last_unsupported_pc);
  o.kv_addr(",\n    \"insn\": ", g_dirty_ram_last_unsupported_insn);
  o.put(",\n    \"reason\": \"");
  put_escaped(o, g_dirty_ram_last_unsupported_reason, 384, false, "(none)");
  o.kv_addr("\",\n    \"block_entry\": ", g_dirty_ram_last_unsupported_entry);
  o.kv_addr(",\n    \"entry_ra\": ", g_dirty_ram_last_unsupported_entry_ra);
  o.kv_addr(",\n    \"entry_sp\": ", g_dirty_ram_last_unsupported_entry_sp);
  o.kv_u64(",\n    \"insns_into_block\": ", g_dirty_ram_last_unsupported_insns);
  o.put("\n  },\n");
  o.commit(m);
}

// What the faulting x86-64 instruction did to memory, from its opcode: plain
// moves and string stores are told apart; anything else is "?".
static const char* access_from_instruction(const uint8_t* pc) {
  int i = 0;
  while (i < 4 && (pc[i] == 0x66 || pc[i] == 0x67 || pc[i] == 0xF2 || pc[i] == 0xF3 || pc[i] == 0x2E ||
                   pc[i] == 0x3E || pc[i] == 0x26 || pc[i] == 0x64 || pc[i] == 0x65 || pc[i] == 0x36))
    ++i;
  if ((pc[i] & 0xF0) == 0x40) ++i;  // REX
  switch (pc[i]) {
    case 0x88: case 0x89: case 0xC6: case 0xC7: case 0xAA: case 0xAB: return "write";
    case 0x8A: case 0x8B: case 0xAC: case 0xAD: case 0x3A: case 0x3B: case 0x84: case 0x85: return "read";
    case 0x0F:
      if (pc[i + 1] == 0xB6 || pc[i + 1] == 0xB7 || pc[i + 1] == 0xBE || pc[i + 1] == 0xBF) return "read";
      return "?";
    default: return "?";
  }
}

static void put_symbol_fields(DiagOut& o, const void* pc, bool full_path) {
  DiagHostSymbol s;
  diag_host_symbolize(pc, &s);
  const char* mod = s.module;
  if (!full_path)
    for (const char* p = s.module; *p; ++p)
      if (*p == '/') mod = p + 1;
  o.put("\"module\": \"");
  put_escaped(o, mod, 520, false, "");
  o.put("\", \"offset\": ");
  put_ptr(o, s.base ? reinterpret_cast<uintptr_t>(pc) - s.base : 0);
  o.put(", \"function\": \"");
  put_escaped(o, s.name, 520, false, "");
  o.put("\"");
}

static void section_fault(DiagOut& o, const PlatFaultInfo* f) {
  size_t m = o.mark();
  const uintptr_t pc = reinterpret_cast<uintptr_t>(f->pc), addr = reinterpret_cast<uintptr_t>(f->fault_addr);
  const bool memory_fault = f->signal == SIGSEGV || f->signal == SIGBUS;
  const char* access = "?";
  if (memory_fault && pc) access = addr == pc ? "execute" : access_from_instruction(static_cast<const uint8_t*>(f->pc));
  DiagHostSymbol s;
  diag_host_symbolize(f->pc, &s);
  o.put("  \"seh\": {\n    \"code\": \"0x");
  o.put_hex(uint32_t(f->signal), 8);
  o.put("\",\n    \"signal\": \"");
  put_escaped(o, f->name, 64, false, "?");
  o.put("\",\n    \"address\": ");
  put_ptr(o, pc);
  o.put(",\n    \"access\": \"");
  o.put(access);
  o.put("\",\n    \"fault_addr\": ");
  put_ptr(o, memory_fault ? addr : 0);
  o.put(",\n    \"rip\": ");
  put_ptr(o, pc);
  o.kv_u64(",\n    \"thread_id\": ", plat_thread_self_id());
  o.put(",\n    \"module\": \"");
  put_escaped(o, s.module, 520, false, "");
  o.put("\",\n    \"module_base\": ");
  put_ptr(o, s.base);
  o.put(",\n    \"module_offset\": ");
  put_ptr(o, s.base ? pc - s.base : 0);
  o.put(",\n    \"function\": \"");
  put_escaped(o, s.name, 520, false, "");
  o.put("\",\n    \"stack_scan\": [");
  o.commit(m);
  // The frames above the fault, from the unwinder (it walks through the
  // signal frame into the faulting thread's own stack).
  static void* pcs[STACK_SCAN_MAX + 8];
  int n = diag_host_backtrace(pcs, STACK_SCAN_MAX + 8);
  // Skip the handler's own frames when the faulting pc shows in the walk.
  int start = 0;
  for (int i = 0; i < n; ++i)
    if (reinterpret_cast<uintptr_t>(pcs[i]) == pc) {
      start = i;
      break;
    }
  int emitted = 0;
  for (int i = start; i < n && emitted < STACK_SCAN_MAX; ++i) {
    size_t mk = o.mark();
    o.put(emitted ? ",\n      {" : "\n      {");
    put_symbol_fields(o, pcs[i], false);
    o.put("}");
    if (o.commit(mk)) ++emitted;
  }
  size_t mk = o.mark();
  o.put("\n    ]\n  },\n");
  o.commit(mk);
}

static void section_cpu(DiagOut& o, uint32_t* ra, uint32_t* s0) {
  size_t m = o.mark();
  DiagCpu cpu;
  const bool bound = g_diag_machine.cpu(&cpu) != 0;
  const DiagCpu* c = bound ? &cpu : nullptr;
  *ra = c ? c->gpr[31] : 0;
  *s0 = c ? c->gpr[16] : 0;
  if (!c) {
    o.put("  \"cpu\": null,\n");
    o.commit(m);
    return;
  }
  const uint32_t sr = c->sr;
  o.kv_addr("  \"cpu\": {\n    \"pc\": ", c->pc);
  o.kv_addr(",\n    \"hi\": ", c->hi);
  o.kv_addr(",\n    \"lo\": ", c->lo);
  o.kv_addr(",\n    \"sr\": ", sr);
  o.kv_addr(",\n    \"cause\": ", c->cause);
  o.kv_addr(",\n    \"epc\": ", c->epc);
  o.kv_u64(",\n    \"iec\": ", sr & 1);
  o.kv_u64(",\n    \"im2\": ", (sr >> 10) & 1);
  o.put(",\n    \"gpr\": [");
  for (int i = 0; i < 32; ++i) {
    if (i) o.put(",");
    o.put_addr(c->gpr[i]);
  }
  o.put("]\n  },\n");
  o.commit(m);
}

static void put_peek(DiagOut& o, bool first, const char* name, uint32_t addr, uint32_t len) {
  uint8_t bytes[SCRATCH_SIZE];  // on the caller's stack: the heartbeat thread peeks too
  size_t m = o.mark();
  uint32_t n = crash_peek_guest(addr, bytes, len < SCRATCH_SIZE ? len : SCRATCH_SIZE);
  o.put(first ? "\"" : ",\"");
  o.put(name);
  o.kv_addr("\":{\"addr\":", addr);
  o.kv_u64(",\"len\":", n);
  o.put(",\"hex\":\"");
  o.put_bytes_hex(bytes, n);
  o.put("\"}");
  o.commit(m);
}

void crash_put_ram_peeks(DiagOut& o, uint32_t ra, uint32_t s0) {
  const uint32_t r = ra & ~3u, s = s0 & ~3u;
  put_peek(o, true, "ra", r >= 32 ? r - 32 : r, 64);
  put_peek(o, false, "s0", s >= 16 ? s - 16 : s, 48);
  uint32_t target = 0;
  uint8_t w[4];
  if (r >= 8 && crash_peek_guest(r - 8, w, 4) == 4) {
    uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    uint32_t op = word >> 26;
    if (op == 2 || op == 3) target = ((r - 8) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu);
  }
  if (target) put_peek(o, false, "jal_target", target, 64);
  else {
    size_t m = o.mark();
    o.put(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    o.commit(m);
  }
  put_peek(o, false, "overlay_80165000", 0x80165000u, 64);
}

static void section_peeks(DiagOut& o, uint32_t ra, uint32_t s0) {
  size_t m = o.mark();
  o.put("  \"ram_peeks\": {");
  o.commit(m);
  crash_put_ram_peeks(o, ra, s0);
  put_peek(o, false, "scratchpad", SCRATCH_BASE, SCRATCH_SIZE);
  m = o.mark();
  o.put("},\n");
  o.commit(m);
}

void crash_embed(DiagOut& o, const char* key, int (*producer)(char*, int), char* work, int size) {
  int n = producer(work, size);
  if (n <= 0) return;
  if (n >= size) n = size - 1;
  size_t m = o.mark();
  if (key) {
    o.put("  \"");
    o.put(key);
    o.put("\": ");
  }
  o.put_n(work, size_t(n));
  if (key) o.put(",\n");
  o.commit(m);
}

static void section_native_stack(DiagOut& o) {
  static void* pcs[NATIVE_FRAMES_MAX];
  DiagHostSymbol self;
  diag_host_symbolize(reinterpret_cast<const void*>(&section_native_stack), &self);
  size_t m = o.mark();
  o.put("  \"native_stack\": {\n    \"module_base\": ");
  put_ptr(o, self.base);
  o.put(",\n    \"frames\": [");
  o.commit(m);
  int n = diag_host_backtrace(pcs, NATIVE_FRAMES_MAX), emitted = 0;
  for (int i = 0; i < n; ++i) {
    size_t mk = o.mark();
    o.put(emitted ? ",\n      {\"pc\": " : "\n      {\"pc\": ");
    put_ptr(o, reinterpret_cast<uintptr_t>(pcs[i]));
    o.put(", ");
    put_symbol_fields(o, pcs[i], false);
    o.put("}");
    if (o.commit(mk)) ++emitted;
  }
  m = o.mark();
  o.kv_i64("\n    ],\n    \"total_frames\": ", n);
  o.kv_i64(",\n    \"runs_emitted\": ", emitted);
  o.put("\n  },\n");
  o.commit(m);
}

static void section_rings(DiagOut& o) {
  size_t m = o.mark();
  uint64_t total = crash_trace_dispatch_seq_get();
  uint32_t count = total < 256 ? uint32_t(total) : 256;
  o.kv_u64("  \"dispatch_tail\": {\n    \"total\": ", total);
  o.kv_u64(",\n    \"count\": ", count);
  o.put(",\n    \"addrs\": [");
  for (uint32_t i = 0; i < count; ++i) {
    if (i) o.put(",");
    o.put_addr(crash_trace_dispatch_ring_get(uint16_t(total - count + i)));
  }
  o.put("]\n  },\n");
  o.commit(m);

  m = o.mark();
  total = crash_trace_unknown_seq_get();
  count = total < 50 ? uint32_t(total) : 50;
  o.kv_u64("  \"unknown_dispatch_tail\": {\n    \"total\": ", total);
  o.kv_u64(",\n    \"count\": ", count);
  o.put(",\n    \"entries\": [");
  for (uint32_t i = 0; i < count; ++i) {
    UnknownDispatchEntry e;
    crash_trace_unknown_get(&e, uint32_t(total - count + i));
    o.put(i ? ",{\"seq\":" : "{\"seq\":");
    o.put_u64(e.seq);
    o.kv_addr(",\"addr\":", e.addr);
    o.kv_addr(",\"phys\":", e.phys);
    o.kv_addr(",\"ra\":", e.ra);
    o.kv_addr(",\"a0\":", e.a0);
    o.kv_addr(",\"a1\":", e.a1);
    o.kv_u64(",\"frame\":", e.frame);
    o.put("}");
  }
  o.put("]\n  },\n");
  o.commit(m);

  static uint32_t pcs[50], homes[50], kinds[50];
  static uint64_t counts[50];
  m = o.mark();
  uint32_t rows = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
  o.kv_u64("  \"segment_misses\": {\n    \"total\": ", psx_segment_miss_total());
  o.kv_u64(",\n    \"unique\": ", psx_segment_miss_unique());
  o.put(",\n    \"top\": [");
  for (uint32_t i = 0; i < rows; ++i) {
    o.put(i ? ",{\"pc\":" : "{\"pc\":");
    o.put_addr(pcs[i]);
    o.kv_addr(",\"home\":", homes[i]);
    o.kv_u64(",\"count\":", counts[i]);
    o.put(",\"kind\":\"");
    o.put(psx_segment_miss_kind_name(int(kinds[i])));
    o.put("\"}");
  }
  o.put("]\n  },\n");
  o.commit(m);

  m = o.mark();
  const uint64_t bt = g_dirty_ram_block_log_seq;
  const DirtyRamBlockLog& b = g_dirty_ram_block_log;
  o.kv_u64("  \"dirty_block_tail\": {\n    \"total\": ", bt);
  o.put(",\n    \"count\": ");
  o.put(bt ? "1" : "0");
  o.put(",\n    \"entries\": [");
  if (bt) {
    o.kv_u64("{\"seq\":", b.seq);
    o.kv_addr(",\"target\":", b.target);
    o.kv_addr(",\"ra\":", b.ra);
    o.kv_addr(",\"a0\":", b.a0);
    o.kv_addr(",\"a1\":", b.a1);
    o.kv_u64(",\"frame\":", b.frame);
    o.put("}");
  }
  o.put("]\n  }\n}\n");
  o.commit(m);
}

// "<diagnostics folder>/psx_last_run_report.json", and the temporary name the
// signal path writes first. Built without allocating: the folder is settled
// before any handler is installed.
static char s_report_path[4200];
static char s_report_tmp[4210];

static void build_report_paths() {
  DiagOut p = {s_report_path, sizeof(s_report_path) - 1, 0, false};
  p.put(plat_diag_dir());
  p.put("/" PSX_CRASH_REPORT_FILE);
  s_report_path[p.failed ? 0 : p.pos] = 0;
  DiagOut t = {s_report_tmp, sizeof(s_report_tmp) - 1, 0, false};
  t.put(s_report_path);
  t.put(".tmp");
  s_report_tmp[t.failed ? 0 : t.pos] = 0;
}

const char* psx_crash_trace_report_path() {
  build_report_paths();
  return s_report_path;
}

static void write_report(const char* text, size_t len) {
  build_report_paths();
  if (!s_report_path[0]) return;
  if (s_in_signal) {
    diag_host_write_file_raw(s_report_path, s_report_tmp, text, len);
  } else {
    char err[256];
    plat_file_replace_atomic(s_report_path, text, len, err, sizeof(err));
  }
}

// `native`: walk the native stack. The walk goes through the C library's
// unwinder, which takes locks; a termination that is being forced must not
// wait on a lock the interrupted code may hold.
static void dump(const char* reason, const PlatFaultInfo* fault, bool native = true) {
  int expected = 0;
  if (!s_dump_busy.compare_exchange_strong(expected, 1)) return;
  DiagOut& o = s_out;
  o.pos = 0;
  o.failed = false;
  uint32_t ra = 0, s0 = 0;
  section_header(o, reason);
  if (fault) section_fault(o, fault);
  section_cpu(o, &ra, &s0);
  section_peeks(o, ra, s0);
  const int sections = s_section_count.load(std::memory_order_acquire);
  for (int i = 0; i < sections; ++i) s_sections[i](o);
  crash_embed(o, "stack_profile", stack_profile_json, s_stack_profile, sizeof(s_stack_profile));
  crash_embed(o, "ce_profile", ce_profile_json, s_ce_profile, sizeof(s_ce_profile));

  // A complete report goes to disk before the native walk, which may fault.
  static const char provisional[] = "  \"native_stack\": null\n}\n";
  size_t at = o.pos;
  size_t plen = sizeof(provisional) - 1;
  if (at + plen < o.cap) {
    for (size_t i = 0; i < plen; ++i) o.buf[at + i] = provisional[i];
    write_report(o.buf, at + plen);
  }
  if (native) {
    section_native_stack(o);
  } else {
    size_t m = o.mark();
    o.put("  \"native_stack\": null,\n");
    o.commit(m);
  }
  section_rings(o);
  s_last_len = uint32_t(o.pos);
  write_report(o.buf, o.pos);
  s_dump_busy.store(0);
}

void psx_crash_trace_dump(const char* reason, const void* seh) {
  dump(reason, static_cast<const PlatFaultInfo*>(seh));
}
void psx_crash_trace_dump_fault(const char* reason, const PlatFaultInfo* fault) { dump(reason, fault); }

// --- halting and the process-wide handlers ----------------------------------

void psx_fatal_halt(const char* message) {
  if (s_halted.exchange(1) == 0) {
    // The caller's text may not outlive the call; keep a copy of it.
    const char* m = message ? message : "(fatal)";
    size_t n = 0;
    for (; m[n] && n + 1 < sizeof(s_fatal_reason); ++n) s_fatal_reason[n] = m[n];
    s_fatal_reason[n] = 0;
    g_psx_fatal_reason = s_fatal_reason;
    psx_crash_trace_dump(g_psx_fatal_reason, nullptr);
    freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    std::fprintf(stderr, "kelvane: fatal: %s\n", message ? message : "(fatal)");
    std::fflush(stderr);
  }
  if (s_halt_hook) s_halt_hook(g_psx_fatal_reason);
  const int port = g_diag_probes.port();
  if (!port) std::exit(1);
  std::fprintf(stderr, "FATAL: %s \u2014 emulation halted; TCP debug server stays live on port %d for post-mortem ring queries.\n",
               g_psx_fatal_reason, port);
  std::fflush(stderr);
  // A termination request still ends a halted run in order (the report is
  // written already; the token file goes with the server).
  for (;;) {
    diag_poll_safe_point();
    if (g_diag_probes.quit_requested()) {  // a quit from the client ends the halted run
      g_diag_probes.shutdown();
      std::exit(0);
    }
    if (int sig = psx_termination_signal()) {
      g_diag_probes.shutdown();
      std::exit(128 + sig);
    }
    plat_sleep_ns(1000000);
  }
}

static void put_signal_reason(int sig, const char* name) {
  DiagOut o = {s_signal_reason, sizeof(s_signal_reason) - 1, 0, false};
  o.kv_i64("signal_", sig);
  o.put(" ");
  o.put(name ? name : "?");
  o.buf[o.pos] = 0;
}

static void fault_hook(const PlatFaultInfo* info) {
  s_in_signal = 1;
  diag_host_arm_backstop(10);
  put_signal_reason(info->signal, info->name);
  psx_crash_trace_dump_fault(s_signal_reason, info);
  if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
  freeze_heartbeat_fatal_dump(s_signal_reason);
  diag_host_stderr("kelvane: fatal ");
  diag_host_stderr(s_signal_reason);
  diag_host_stderr("; report in ");
  diag_host_stderr(s_report_path);
  diag_host_stderr("\n");
}

static const char* termination_origin(int sig) {
  switch (sig) {
    case SIGINT: return "signal_sigint";
    case SIGTERM: return "signal_sigterm";
    case SIGHUP: return "signal_sighup";
  }
  return "signal_soft";
}

// A termination request that could not end in order (a second signal, or
// none of the safe points came in time): the report is written the
// signal-safe way, then the platform ends the process.
static void term_forced_hook(int sig, const char* why) {
  s_in_signal = 1;
  s_exit_origin = termination_origin(sig);
  DiagOut o = {s_signal_reason, sizeof(s_signal_reason) - 1, 0, false};
  o.kv_i64("signal_", sig);
  o.put(" ");
  o.put(plat_signal_name(sig));
  o.put(why[0] == 'a' ? " (repeated)" : " (no orderly exit)");
  o.buf[o.pos] = 0;
  dump(s_signal_reason, nullptr, false);
}

int psx_termination_signal() {
  int sig = plat_term_signal();
  if (sig) s_exit_origin = termination_origin(sig);
  return sig;
}

static void atexit_handler() {
  if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit", nullptr);
}

int psx_crash_trace_install_handlers() {
  static int s_atexit_result = -1;
  static bool s_installed = false;
  if (s_installed) return s_atexit_result;
  s_installed = true;
  diag_host_prepare();
  build_report_paths();  // settles the folder outside any handler
  if (!plat_term_install(PSX_TERMINATION_GRACE_SECONDS, term_forced_hook))
    std::fprintf(stderr, "kelvane: termination handlers could not be installed\n");
  if (!plat_fatal_install()) std::fprintf(stderr, "kelvane: crash handlers could not be installed\n");
  plat_fatal_hook_add(fault_hook);
  s_atexit_result = std::atexit(atexit_handler);
  return s_atexit_result;
}
