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

// ---- foreign frames by their unwind tables, read here ----
// A sample that lands in a library (the C library, the clock's kernel page)
// is one or two frames from our code. libgcc's walker gets there too, but
// starts from the handler: it steps through the handler, the platform's
// entry and the signal trampoline first, a table lookup and a rules
// program each, and the sampled thread waits for all of it. Here the
// interrupted frame's own rules are read from its object's table index and
// the walk starts right there. Only what compiled code says of the frame
// address, %rbp and the return address is followed; anything else (an
// expression, a register rule, an encoding not seen in such tables) says
// no, and libgcc's walk runs as before.

struct CfiReader {
  const uint8_t *p, *end;
  bool ok = true;
  uint8_t u8() {
    if (p >= end) return ok = false, 0;
    return *p++;
  }
  uint64_t uleb() {
    uint64_t v = 0;
    for (int shift = 0; ok; shift += 7) {
      const uint8_t b = u8();
      if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
  int64_t sleb() {
    int64_t v = 0;
    int shift = 0;
    uint8_t b = 0;
    do {
      b = u8();
      if (shift < 64) v |= int64_t(b & 0x7F) << shift;
      shift += 7;
    } while (ok && (b & 0x80));
    if (shift < 64 && (b & 0x40)) v |= -(int64_t(1) << shift);
    return v;
  }
  template <class T>
  T fixed() {
    if (end - p < ptrdiff_t(sizeof(T))) return ok = false, T(0);
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  // A pointer in encoding `enc` (DW_EH_PE_*): absolute or pc-relative,
  // 4 or 8 bytes.
  uintptr_t ptr(uint8_t enc) {
    const uintptr_t at = uintptr_t(p);
    uintptr_t v = 0;
    switch (enc & 0x0F) {
      case 0x00: case 0x04: case 0x0C: v = uintptr_t(fixed<uint64_t>()); break;  // absptr, udata8, sdata8
      case 0x03: v = uintptr_t(fixed<uint32_t>()); break;
      case 0x0B: v = uintptr_t(intptr_t(fixed<int32_t>())); break;
      default: ok = false; return 0;
    }
    switch (enc & 0x70) {
      case 0x00: break;
      case 0x10: v += at; break;  // pcrel
      default: ok = false;
    }
    if (enc & 0x80) ok = false;  // indirect
    return v;
  }
};

// The rules this walk keeps: the frame address from %rsp (7) or %rbp (6)
// plus an offset; where %rbp and the return address were saved (an offset
// from the frame address), %rbp unsaved when its flag is clear.
struct CfiRules {
  uint8_t cfa_reg;
  int64_t cfa_off;
  bool fp_saved;
  int64_t fp_off;
  bool ra_saved;
  int64_t ra_off;
};

// The FDE covering `target` in the table index at `hdr`, with its CIE.
static bool cfi_find(const uint8_t* hdr, uintptr_t target, const uint8_t** fde) {
  if (hdr[0] != 1 || hdr[3] != 0x3B) return false;  // version 1; table of datarel sdata4 pairs
  CfiReader r{hdr + 4, hdr + 16};
  r.ptr(hdr[1]);  // the section's address, unused
  const uintptr_t count = r.ptr(hdr[2]);
  if (!r.ok || !count) return false;
  const int32_t* table = reinterpret_cast<const int32_t*>(r.p);
  const uintptr_t base = uintptr_t(hdr);
  size_t lo = 0, hi = count;
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (base + intptr_t(table[2 * mid]) <= target) lo = mid;
    else hi = mid;
  }
  if (base + intptr_t(table[2 * lo]) > target) return false;
  *fde = reinterpret_cast<const uint8_t*>(base + intptr_t(table[2 * lo + 1]));
  return true;
}

static bool cfi_run(CfiReader& r, uint64_t code_align, int64_t data_align, uintptr_t loc, uintptr_t target,
                    const CfiRules& initial, CfiRules& rules) {
  CfiRules saved[4];
  int depth = 0;
  auto offset = [&](uint64_t reg, int64_t off) {
    if (reg == 6) rules.fp_saved = true, rules.fp_off = off;
    if (reg == 16) rules.ra_saved = true, rules.ra_off = off;
  };
  auto restore = [&](uint64_t reg) {
    if (reg == 6) rules.fp_saved = initial.fp_saved, rules.fp_off = initial.fp_off;
    if (reg == 16) rules.ra_saved = initial.ra_saved, rules.ra_off = initial.ra_off;
  };
  auto advance = [&](uint64_t delta) {
    loc += delta * code_align;
    return loc <= target;
  };
  while (r.ok && r.p < r.end) {
    const uint8_t op = r.u8();
    switch (op >> 6) {
      case 1:
        if (!advance(op & 0x3F)) return true;
        continue;
      case 2: offset(op & 0x3F, int64_t(r.uleb()) * data_align); continue;
      case 3: restore(op & 0x3F); continue;
      default: break;
    }
    switch (op) {
      case 0x00: break;  // nop
      case 0x02: if (!advance(r.u8())) return true; break;
      case 0x03: if (!advance(r.fixed<uint16_t>())) return true; break;
      case 0x04: if (!advance(r.fixed<uint32_t>())) return true; break;
      case 0x05: { const uint64_t reg = r.uleb(); offset(reg, int64_t(r.uleb()) * data_align); break; }
      case 0x11: { const uint64_t reg = r.uleb(); offset(reg, r.sleb() * data_align); break; }
      case 0x06: restore(r.uleb()); break;
      case 0x07: {  // undefined
        const uint64_t reg = r.uleb();
        if (reg == 6 || reg == 16) return false;
        break;
      }
      case 0x08: {  // same value
        const uint64_t reg = r.uleb();
        if (reg == 16) return false;
        if (reg == 6) rules.fp_saved = false;
        break;
      }
      case 0x0A:
        if (depth == 4) return false;
        saved[depth++] = rules;
        break;
      case 0x0B:  // the frame address comes back with the rest, as libgcc has it
        if (!depth) return false;
        rules = saved[--depth];
        break;
      case 0x0C: rules.cfa_reg = uint8_t(r.uleb()); rules.cfa_off = int64_t(r.uleb()); break;
      case 0x12: rules.cfa_reg = uint8_t(r.uleb()); rules.cfa_off = r.sleb() * data_align; break;
      case 0x0D: rules.cfa_reg = uint8_t(r.uleb()); break;
      case 0x0E: rules.cfa_off = int64_t(r.uleb()); break;
      case 0x13: rules.cfa_off = r.sleb() * data_align; break;
      case 0x2E: r.uleb(); break;  // GNU_args_size
      default: return false;       // expressions, register rules, set_loc, ...
    }
    if (rules.cfa_reg != 6 && rules.cfa_reg != 7) return false;
  }
  return r.ok;
}

// The rules in force at `target` from the FDE at `fde`.
static bool cfi_rules(const uint8_t* fde, uintptr_t target, CfiRules* out) {
  CfiReader f{fde, fde + 8};
  const uint32_t flen = f.fixed<uint32_t>();
  if (!f.ok || flen == 0 || flen == 0xFFFFFFFFu) return false;
  f.end = fde + 4 + flen;
  const uint8_t* cie_id_at = f.p;
  const uint32_t cie_off = f.fixed<uint32_t>();
  if (!cie_off) return false;  // a CIE, not an FDE
  const uint8_t* cie = cie_id_at - cie_off;
  CfiReader c{cie, cie + 8};
  const uint32_t clen = c.fixed<uint32_t>();
  if (!c.ok || clen == 0 || clen == 0xFFFFFFFFu) return false;
  c.end = cie + 4 + clen;
  if (c.fixed<uint32_t>() != 0) return false;
  const uint8_t version = c.u8();
  if (version != 1 && version != 3) return false;
  const char* aug = reinterpret_cast<const char*>(c.p);
  while (c.ok && c.u8()) {
  }
  const uint64_t code_align = c.uleb();
  const int64_t data_align = c.sleb();
  const uint64_t ra_reg = version == 1 ? c.u8() : c.uleb();
  if (ra_reg != 16) return false;
  uint8_t fde_enc = 0;
  bool has_aug = false;
  if (aug[0] == 'z') {
    has_aug = true;
    const uint64_t n = c.uleb();
    const uint8_t* aug_end = c.p + n;
    for (const char* a = aug + 1; *a && c.ok; ++a) {
      switch (*a) {
        case 'R': fde_enc = c.u8(); break;
        case 'L': c.u8(); break;
        case 'P': c.ptr(c.u8() & 0x7F); break;  // skipped: whether it is read through matters not
        default: return false;  // a signal frame ('S') among them: libgcc knows those
      }
    }
    if (!c.ok || aug_end > c.end) return false;
    c.p = aug_end;
  } else if (aug[0]) {
    return false;
  }
  const uintptr_t begin = f.ptr(fde_enc);
  const uintptr_t range = f.ptr(fde_enc & 0x0F);
  if (!f.ok || target < begin || target - begin >= range) return false;
  if (has_aug) {
    const uint64_t n = f.uleb();
    if (!f.ok || uint64_t(f.end - f.p) < n) return false;
    f.p += n;
  }
  // On entry: the frame address 8 above %rsp, the return address just below it.
  CfiRules initial = {7, 8, false, 0, true, -8};
  CfiRules rules = initial;
  if (!cfi_run(c, code_align, data_align, 0, UINTPTR_MAX, initial, rules)) return false;
  initial = rules;
  if (!cfi_run(f, code_align, data_align, begin, target, initial, rules)) return false;
  *out = rules;
  return true;
}

static bool on_stack(uintptr_t at) { return at >= s_stack_lo && at <= s_stack_hi - 8 && !(at & 7); }

// One frame out of a foreign one: its caller's pc, stack and frame pointer.
// `interrupted`: the frame was stopped at pc (else pc is a return address,
// the call just before it).
static bool cfi_step(uintptr_t* pc, uintptr_t* sp, uintptr_t* fp, bool interrupted) {
  const uintptr_t target = interrupted ? *pc : *pc - 1;
  const void* hdr = plat_module_unwind_index(reinterpret_cast<const void*>(target));
  const uint8_t* fde = nullptr;
  CfiRules r;
  if (!hdr || !cfi_find(static_cast<const uint8_t*>(hdr), target, &fde) || !cfi_rules(fde, target, &r)) return false;
  const uintptr_t cfa = (r.cfa_reg == 7 ? *sp : *fp) + uintptr_t(r.cfa_off);
  if (!r.ra_saved || !on_stack(cfa + uintptr_t(r.ra_off))) return false;
  const uintptr_t ret = *reinterpret_cast<const uintptr_t*>(cfa + uintptr_t(r.ra_off));
  if (r.fp_saved) {
    if (!on_stack(cfa + uintptr_t(r.fp_off))) return false;
    *fp = *reinterpret_cast<const uintptr_t*>(cfa + uintptr_t(r.fp_off));
  }
  if (cfa <= *sp || !on_stack(cfa)) return false;
  *pc = ret;
  *sp = cfa;
  return ret != 0;
}

// A sample that stopped in a library on the thread's own stack: its frames
// by their tables up to the first caller of ours (a recursive library
// function may stack a dozen), our frame chain from there. -1 when the
// tables here do not get there.
static int walk_foreign(const PlatInterruptedRegs* regs, void** pcs, int max) {
  uintptr_t pc = regs->pc, sp = regs->sp, fp = regs->fp;
  if (own_code(pc) || !s_stack_hi || sp < s_stack_lo || sp > s_stack_hi - 16) return -1;
  int n = 0;
  pcs[n++] = reinterpret_cast<void*>(pc);
  while (n < max) {
    if (!cfi_step(&pc, &sp, &fp, n == 1)) return -1;
    pcs[n++] = reinterpret_cast<void*>(pc);
    // A caller of ours is past its prologue: its frame pointer is set.
    if (own_code(pc)) return follow_chain(fp, sp, pcs, n, max);
  }
  return n;  // all of them the library's
}
#else
static int walk_frames(const PlatInterruptedRegs*, void**, int) { return -1; }
static int walk_foreign(const PlatInterruptedRegs*, void**, int) { return -1; }
#endif

// Where the reader above cannot go (a guest fiber's stack, rules it does
// not follow) libgcc's tables unwind through the signal frame, but only as
// far as the first caller in the program's own code on the thread's own
// stack: from there the frame chain links the rest (a table step costs
// hundreds of nanoseconds, a link two loads, and most of a sample's frames
// are ours). As on the fast path, the chain ends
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
    if (n < 0) n = walk_foreign(regs, s_slot.pcs, int(FREEZE_STACK_FRAMES));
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
    plat_spin_then_nap(polls);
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
