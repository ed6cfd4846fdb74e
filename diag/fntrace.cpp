// Function-entry trace. fntrace_record runs at the top of every guest
// dispatch (translated dispatcher, BIOS modules, draw contexts on worker
// threads), so its unconditional work is a handful of stores: two hooks, one
// dispatch-tail slot, one XOR test of sp, the parity flag and the
// game-started test. Ring numbering is atomic because draw workers dispatch
// too. Addresses are kept exactly as dispatched (segment bits kept). The
// dispatching CPU record is opaque here: its caller hands over its registers.
#include "diag/fntrace.h"

#include <cstdlib>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_ring.h"
#include "diag/parity_trace.h"

// The function-entry ring (144 MiB of address space) is mapped when the
// first armed entry is recorded; a run that arms nothing never maps it.
static std::atomic<FnTraceEntry*> s_fntrace_ring{nullptr};
std::atomic<uint64_t> g_fntrace_seq{0};
DispTailEntry g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
std::atomic<uint64_t> g_disp_tail_seq{0};
SpDomEntry g_spdom_ring[FNTRACE_SPDOM_SIZE];
std::atomic<uint64_t> g_spdom_seq{0};

static std::atomic<uint32_t> s_spdom_prev_sp{0};
static uint32_t s_arm_targets[FNTRACE_ARM_MAX];
static unsigned s_arm_count = 0;
static int s_arm_record_all = 0;
static std::atomic<int> s_boot_all{-1};  // PSX_FNTRACE_ALL, read at the first dispatch
static std::atomic<int> s_game_started{0};
static uint32_t s_game_entry_phys = 0;
static std::atomic<FntraceDispatchHook> s_dispatch_hook{nullptr};  // text translation, when registered

enum : uint32_t { PHYS_MASK = 0x1FFFFFFFu, GUEST_CURRENT_THREAD_PTR = 0x108 };

static int env_switch_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

static uint32_t frame_lo() { return uint32_t(s_frame_count); }

static void game_started_test(CPUState* cpu, uint32_t pc) {
  if (s_game_started.load(std::memory_order_relaxed) || s_game_entry_phys == 0) return;
  bool hit = (pc & PHYS_MASK) == s_game_entry_phys || g_diag_machine.native_game_text(pc);
  if (hit) fntrace_mark_game_started(cpu);
}

void fntrace_mark_game_started(CPUState* cpu) {
  int expected = 0;
  if (!s_game_started.compare_exchange_strong(expected, 1)) return;
  g_diag_machine.game_started(cpu);
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc) { game_started_test(cpu, pc); }
int fntrace_is_game_started() { return s_game_started.load(std::memory_order_relaxed); }
void fntrace_restore_game_started(int flag) { s_game_started.store(flag ? 1 : 0); }

void fntrace_set_game_range(uint32_t entry) {
  s_game_started.store(0);
  s_game_entry_phys = entry & PHYS_MASK;
}

static bool is_armed(uint32_t target) {
  for (unsigned i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == target) return true;
  return false;
}

void fntrace_set_dispatch_hook(FntraceDispatchHook hook) { s_dispatch_hook.store(hook); }

void fntrace_record(CPUState* cpu, const uint32_t* gpr, uint32_t target) {
  const uint32_t ra = gpr[31], sp = gpr[29];
  g_diag_machine.dispatch_seen(target);

  DispTailEntry& t = g_disp_tail[diag_ring_claim(g_disp_tail_seq) % FNTRACE_DISP_TAIL_SIZE];
  t.target = target;
  t.ra = ra;
  t.sp = sp;
  t.cycle = diag_cycles();

  uint32_t prev = s_spdom_prev_sp.load(std::memory_order_relaxed);
  if ((prev ^ sp) > 0xFFFFu) {
    if (prev != 0) {
      uint32_t w = g_diag_machine.read_word(GUEST_CURRENT_THREAD_PTR);
      uint32_t tcb = w ? g_diag_machine.read_word(w & PHYS_MASK) : 0;
      uint64_t n = diag_ring_claim(g_spdom_seq);
      SpDomEntry& e = g_spdom_ring[n % FNTRACE_SPDOM_SIZE];
      diag_slot_open(e);
      e.cycle = diag_cycles();
      e.prev_sp = prev;
      e.new_sp = sp;
      e.target = target;
      e.ra = ra;
      e.tcb = tcb;
      e.frame = frame_lo();
      diag_slot_publish(e, n);
    }
    s_spdom_prev_sp.store(sp, std::memory_order_relaxed);
  }

  if (FntraceDispatchHook hook = s_dispatch_hook.load(std::memory_order_relaxed)) hook(cpu, target);
  if (parity_trace_is_armed()) parity_trace_record(0, target, ra, sp, target, parity_rw_cb, cpu);

  game_started_test(cpu, target);

  // A dispatch into the first 64 bytes of a segment (a jump through a null or
  // wild pointer) freezes the instruction log; that dispatch is still kept.
  const int frozen_before = g_insn_log_frozen;
  if ((target & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;

  int all = s_boot_all.load(std::memory_order_relaxed);
  if (all < 0) {
    all = env_switch_on("PSX_FNTRACE_ALL");
    s_boot_all.store(all, std::memory_order_relaxed);
  }
  if (!all && !s_arm_record_all && !is_armed(target)) return;
  if (frozen_before) return;

  FnTraceEntry* ring = diag_lazy_block(s_fntrace_ring, sizeof(FnTraceEntry) * FNTRACE_RING_SIZE);
  if (!ring) return;
  FnTraceEntry& f = ring[diag_ring_claim(g_fntrace_seq) % FNTRACE_RING_SIZE];
  f.frame = frame_lo();
  f.target = target;
  f.ra = ra;
  f.a0 = gpr[4];
  f.a1 = gpr[5];
  f.a2 = gpr[6];
  f.a3 = gpr[7];
  f.s3 = gpr[19];
  f.sp = sp;
}

void fntrace_arm(uint32_t target) {
  if (target == 0) {
    fntrace_arm_clear();
    return;
  }
  if (target == 0xFFFFFFFFu) {
    s_arm_record_all = 1;
    return;
  }
  if (is_armed(target) || s_arm_count >= FNTRACE_ARM_MAX) return;
  s_arm_targets[s_arm_count++] = target;
}

void fntrace_arm_clear() {
  for (uint32_t& a : s_arm_targets) a = 0;
  s_arm_count = 0;
  s_arm_record_all = 0;
}

unsigned fntrace_arm_count() { return s_arm_count; }
uint32_t fntrace_arm_get(unsigned index) { return index < s_arm_count ? s_arm_targets[index] : 0; }

static bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }
static int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

void fntrace_arm_from_env(const char* name) {
  const char* p = name ? std::getenv(name) : nullptr;
  if (!p) return;
  while (*p) {
    while (*p && is_sep(*p)) ++p;
    if (!*p) break;
    if ((p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'l' && (!p[3] || is_sep(p[3]))) {
      s_arm_record_all = 1;
      p += 3;
      continue;
    }
    bool neg = *p == '-';
    const char* q = p + (neg ? 1 : 0);
    if (*q >= '0' && *q <= '9') {
      int base = 10;
      if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && digit_value(q[2]) < 16) {
        base = 16;
        q += 2;
      } else if (q[0] == '0') {
        base = 8;
      }
      uint32_t v = 0;
      for (; digit_value(*q) < base; ++q) v = v * uint32_t(base) + uint32_t(digit_value(*q));
      fntrace_arm(neg ? 0u - v : v);
      p = q;
    }
    while (*p && !is_sep(*p)) ++p;
  }
}

void fntrace_clear() { g_fntrace_seq.store(0); }

bool fntrace_get(uint64_t seq, FnTraceEntry* out) {
  uint64_t total = g_fntrace_seq.load(std::memory_order_acquire);
  const FnTraceEntry* ring = s_fntrace_ring.load(std::memory_order_acquire);
  if (!ring || seq >= total || seq < diag_ring_oldest(total, FNTRACE_RING_SIZE)) return false;
  *out = ring[seq % FNTRACE_RING_SIZE];
  return true;
}

bool fntrace_spdom_get(uint64_t seq, SpDomEntry* out) {
  return diag_slot_read(g_spdom_ring[seq % FNTRACE_SPDOM_SIZE], seq, out);
}

uint32_t parity_rw_cb(CPUState* cpu, uint32_t addr) { return cpu ? g_diag_machine.read_word(addr) : 0; }
uint32_t parity_host_frame() { return uint32_t(s_frame_count); }
uint64_t parity_host_cycle() { return diag_cycles(); }
