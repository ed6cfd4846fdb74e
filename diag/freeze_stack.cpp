// Stack samples by real-time signal (see freeze_stack.h).
#include "diag/freeze_stack.h"

#include <cxxabi.h>
#include <unwind.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "diag/diag_host.h"
#include "diag/diag_out.h"
#include "diag/freeze_heartbeat.h"
#include "platform/plat_fiber.h"
#include "platform/plat_module.h"
#include "platform/plat_signal.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

// The code of the object this file is linked into (the program; the test
// build's shared library), settled before the handler is installed.
static uintptr_t s_code_lo = 0, s_code_hi = 0;

// The handler, the platform's signal entry and the signal trampoline. A
// sample takes microseconds once the thread runs, but on a busy machine the
// thread can wait tens of milliseconds for a core before its handler runs:
// the wait is long enough for that (it only costs a dump whose thread does
// not answer).
static constexpr int STACK_WAIT_MS = 250, STACK_SKIP = 3;

struct StackSlot {
  std::atomic<uint64_t> gen;
  int count;
  void* pcs[int(FREEZE_STACK_FRAMES)];
};

static StackSlot s_slot;
static std::atomic<uint64_t> s_request{0};
static unsigned long s_tid = 0;
static std::atomic<bool> s_ready{false};
static uintptr_t s_stack_lo = 0, s_stack_hi = 0;  // the sampled thread's own stack

static inline bool own_code(uintptr_t pc) {
  return pc >= s_code_lo && pc < s_code_hi;
}

#if KELVANE_FRAME_POINTERS && defined(__x86_64__)
// Follows the frame chain from fp (the frame pointer of a function of
// ours), keeping each return address after the n already in pcs; every
// link must stay inside the thread's stack, above `sp`, and move outward,
// so a damaged chain ends the walk instead of faulting.
static int follow_chain(uintptr_t fp, uintptr_t sp, void** pcs, int n, int max) {
  while (n < max && fp >= sp && fp <= s_stack_hi - 16 && !(fp & 7)) {
    const uintptr_t* frame = reinterpret_cast<const uintptr_t*>(fp);
    const uintptr_t ret = frame[1], next = frame[0];
    if (!ret) break;
    pcs[n++] = reinterpret_cast<void*>(ret);
    if (next <= fp) break;
    fp = next;
  }
  return n;
}

// The frame chain from the interrupted registers: a handful of loads per
// frame, where the table-driven unwinder spends about 150 ns on each. Only
// for the program's own code on the thread's own stack, where every frame
// keeps its caller's frame pointer; every link must stay inside the stack
// and move outward, so a damaged chain ends the walk instead of faulting.
static int walk_frames(const PlatInterruptedRegs* regs, void** pcs, int max) {
  const uintptr_t pc = regs->pc;
  const uintptr_t sp = regs->sp;
  uintptr_t fp = regs->fp;
  if (!own_code(pc) || !s_stack_hi || sp < s_stack_lo || sp > s_stack_hi - 16) return -1;
  int n = 0;
  pcs[n++] = reinterpret_cast<void*>(pc);
  // Interrupted in a prologue or at its return, the function has no frame
  // of its own yet (or any more): its return address is on top of the
  // stack, and the frame pointer is still its caller's.
  const uint8_t* code = reinterpret_cast<const uint8_t*>(pc);
  const uintptr_t* top = reinterpret_cast<const uintptr_t*>(sp);
  uintptr_t entry_ret = 0;
  if (code[0] == 0x55 || code[0] == 0xC3) {  // push %rbp not run yet; ret
    entry_ret = top[0];
  } else if (pc + 3 <= s_code_hi && code[0] == 0x48 && code[1] == 0x89 && code[2] == 0xE5) {
    entry_ret = top[1];  // mov %rsp,%rbp not run yet
  }
  if (entry_ret && n < max) pcs[n++] = reinterpret_cast<void*>(entry_ret);
  return follow_chain(fp, sp, pcs, n, max);
}
#else
static int walk_frames(const PlatInterruptedRegs*, void**, int) { return -1; }
#endif

// Elsewhere (a library, a guest fiber's stack) the tables unwind through
// the signal frame, but only as far as the first caller in the program's
// own code on the thread's own stack: from there the frame chain links the
// rest (a table step costs hundreds of nanoseconds, a link two loads, and
// most of a sample's frames are ours). As on the fast path, the chain ends
// at a library frame that keeps no frame pointer. Without frame pointers,
// or on a fiber's stack, the tables unwind the whole stack.
struct TableWalk {
  void** pcs;
  int max, n, skip;
  uintptr_t fp, cfa;  // where the frame chain takes over; fp 0: it does not
};

static _Unwind_Reason_Code table_step(_Unwind_Context* ctx, void* arg) {
  TableWalk& w = *static_cast<TableWalk*>(arg);
  if (w.skip > 0) {  // the handler and the signal trampoline
    --w.skip;
    return _URC_NO_REASON;
  }
  if (w.n >= w.max) return _URC_END_OF_STACK;
  const uintptr_t ip = _Unwind_GetIP(ctx);
  if (!ip) return _URC_END_OF_STACK;
  w.pcs[w.n++] = reinterpret_cast<void*>(ip);
#if KELVANE_FRAME_POINTERS && defined(__x86_64__)
  // A caller of ours (never the interrupted frame, which may be in its
  // prologue) is past its own prologue: its frame pointer is set.
  const uintptr_t cfa = _Unwind_GetCFA(ctx);
  if (w.n > 1 && own_code(ip) && s_stack_hi && cfa >= s_stack_lo + 16 && cfa <= s_stack_hi) {
    w.fp = _Unwind_GetGR(ctx, 6);  // %rbp
    w.cfa = cfa;
    return _URC_END_OF_STACK;
  }
#endif
  return _URC_NO_REASON;
}

// Nothing here wakes the sampler: a wake-up from inside the handler would
// keep the sampled thread stopped for the system call (and, on a loaded
// machine, for the sampler it lets run). The sampler polls the slot.
static void on_sample_signal(const PlatInterruptedRegs* regs) {
  const uint64_t gen = s_request.load(std::memory_order_acquire);
  if (gen && s_slot.gen.load(std::memory_order_relaxed) != gen) {
    int n = walk_frames(regs, s_slot.pcs, int(FREEZE_STACK_FRAMES));
    if (n < 0) {
      TableWalk w = {s_slot.pcs, int(FREEZE_STACK_FRAMES), 0, STACK_SKIP, 0, 0};
      _Unwind_Backtrace(table_step, &w);
      n = w.n;
#if KELVANE_FRAME_POINTERS && defined(__x86_64__)
      if (w.fp) n = follow_chain(w.fp, w.cfa - 16, s_slot.pcs, n, int(FREEZE_STACK_FRAMES));
#endif
    }
    s_slot.count = n;
    s_slot.gen.store(gen, std::memory_order_release);
  }
}

bool freeze_stack_prepare() {
  if (s_ready.load()) return true;
  diag_host_prepare();  // loads the unwinder outside the handler
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);  // and binds it
  plat_module_code_range(reinterpret_cast<const void*>(&freeze_stack_prepare), &s_code_lo, &s_code_hi);
  PlatStackBounds b;
  if (plat_stack_bounds(&b)) {
    s_stack_lo = uintptr_t(b.lo);
    s_stack_hi = uintptr_t(b.hi);
  }
  if (!plat_sample_signal_install(on_sample_signal)) return false;
  s_tid = plat_thread_self_id();
  s_ready.store(true);
  return true;
}

bool freeze_stack_available() { return s_ready.load(); }

int freeze_stack_sample(void** pcs, int max) {
  if (!s_ready.load() || plat_thread_self_id() == s_tid) return 0;
  const uint64_t gen = s_request.fetch_add(1) + 1;
  if (!plat_sample_signal_send(s_tid)) return 0;
  // A sample takes a few microseconds: spin briefly, then look every 50 us
  // until the wait is over. A slot tagged with an older request is never read.
  const uint64_t until = plat_mono_ns() + uint64_t(STACK_WAIT_MS) * 1000000ull;
  for (int polls = 0;; ++polls) {
    if (s_slot.gen.load(std::memory_order_acquire) == gen) {
      int n = s_slot.count;
      if (n <= 0) return 0;
      if (n > max) n = max;
      std::memcpy(pcs, s_slot.pcs, sizeof(void*) * size_t(n));
      return n;
    }
    if (plat_mono_ns() >= until) return 0;
    if (polls < 2000) {
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    } else {
      plat_sleep_ns(50000);
    }
  }
}

// Symbol text for JSON: quotes, backslashes and control characters become
// underscores, the name is cut to 510 characters.
static void put_symbol(DiagOut& o, const char* name) {
  char buf[511];
  size_t n = 0;
  for (; name[n] && n < 510; ++n) {
    unsigned char c = static_cast<unsigned char>(name[n]);
    buf[n] = (c < 0x20 || c == '"' || c == '\\') ? '_' : char(c);
  }
  buf[n] = 0;
  o.put(buf);
}

void freeze_stack_sample_json(DiagOut& o) {
  void* pcs[FREEZE_STACK_FRAMES];
  const int n = freeze_stack_sample(pcs, FREEZE_STACK_FRAMES);
  o.put("[");
  for (int i = 0; i < n; ++i) {
    const uintptr_t pc = reinterpret_cast<uintptr_t>(pcs[i]);
    o.kv_u64(i ? ",{\"depth\":" : "{\"depth\":", uint64_t(i));
    o.put(",\"addr\":\"0x");
    o.put_hex(pc, 16);
    o.put("\"");
    DiagHostSymbol sym = {};
    // Return addresses point after the call; look up the call itself.
    const void* at = reinterpret_cast<const void*>(i ? pc - 1 : pc);
    if (diag_host_symbolize(at, &sym)) {
      if (sym.name) {
        int status = 0;
        char* dem = abi::__cxa_demangle(sym.name, nullptr, nullptr, &status);
        o.put(",\"symbol\":\"");
        put_symbol(o, status == 0 && dem ? dem : sym.name);
        std::free(dem);
        o.kv_u64("\",\"displacement\":", pc - sym.sym_addr);
      }
      if (sym.module && sym.module[0]) {
        o.put(",\"module\":\"");
        put_symbol(o, sym.module);
        o.put("\",\"rva\":\"0x");
        o.put_hex(pc - sym.base, 0);
        o.put("\"");
      }
    }
    o.put("}");
  }
  o.put("]");
}
