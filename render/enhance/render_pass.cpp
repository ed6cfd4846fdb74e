// Render transactions (see render_pass.h).
//
// One transaction: check the arguments and the status, ask the renderer to
// begin (it backs up the pass rectangle), checkpoint the guest (CPU, RAM,
// scratchpad, instruction cache, interrupt controller, timers, DMA, the
// counters and every host nesting level), freeze guest time under a
// watchdog budget, run the plugin's callback, end on the renderer (which
// captures the image and puts the rectangle back), restore the checkpoint.
//
// The watchdog and a refused device read leave the callback by a long jump
// back to the transaction. What it jumps over is the plugin's callback
// (plain C), the dispatch loop and the interpreter: frames that hold no
// resources (the dispatcher already relies on that for the scheduler's
// landing point). Every nesting counter they would have unwound is in the
// checkpoint and is put back by the restore.
#include "render/enhance/render_pass.h"

#include <SDL2/SDL.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/frame_trace.h"
#include "render/enhance/enhance_mod_services.h"
#include "render/enhance/render_pass_neighbours.h"
#include "render/enhance/xr_stereo.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arena.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/core/stub_interpreter.h"

namespace {

// Both the default budget and the upper bound: the environment variable can only lower it.
constexpr uint64_t kWatchdogCycles = 8000000;
constexpr uint64_t kHashStart = 0x6b656c76616e6521ull;  // any fixed start
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
// Compared in note_fault with the sum of VRAM leaks, watchdog hits, refused device reads and
// verification faults, not with each kind on its own.
constexpr unsigned kFaultsToDisable = 8;

// Every host nesting level a guest span can leave unbalanced.
struct HostNestingRecord {
  // Filled by nesting_read and put back by nesting_write. A long jump skips the code that would
  // have unwound these values, so a new host nesting counter has to be added to both functions,
  // and to nesting_balanced if a normal return must leave it unchanged.
  int call_unit;
  int dma_depth;
  uint32_t dma_channel;
  int host_store_depth;
  uint32_t dma_madr, dma_bcr, dma_initiator;
  int interp_active, exec_phase, precise;
  uint32_t safe_resume_pc;
  DirtyRamLdDelay load_delay;
  uint32_t native_depth, native_pc;
  void (*cycle_hook)();
  ModFunctionEntryContext mod_context;
  int host_call_depth;
  uint8_t render_pose[176];
  uint32_t span_lo, span_hi;
  int bb_defer;
};

// The RAM copy outlives the pass: a restore leaves it equal to RAM, so the
// next save copies only the pages written since (the memory map's
// written-page reader) and a restore only the pages the pass wrote.
struct RenderCheckpoint {
  CPUState cpu;
  std::vector<uint8_t> ram;
  uint32_t ram_len = 0;
  int ram_reader = -1;      // the written-page reader, opened at the first save
  bool ram_current = false; // the copy equals RAM but for the reader's pages
  uint8_t scratch[1024];
  uint32_t icache[1024];
  uint32_t i_stat = 0, i_mask = 0, since_vblank = 0;
  uint16_t t_count[3], t_target[3];
  uint32_t t_mode[3], t_toggle[3], t_frac[3];
  // Allocated at the first save with at least one byte, so an empty vector means that no
  // checkpoint was taken yet; dma_len holds the real size.
  std::vector<uint8_t> dma;
  uint32_t dma_len = 0;
  uint64_t stores = 0, mmio = 0;
  uint32_t last_store_pc = 0, current_func = 0;
  int dispatch_depth = 0, call_bail = 0;
  HostNestingRecord nest;
};

// One static checkpoint is enough because transactions do not nest: transaction_status refuses
// while g_render_pass_open is set.
RenderCheckpoint s_cp;
PsxRenderPassStats s_stats;
RenderPassAttempt s_attempt;
PsxCycleSave s_freeze;
CPUState* s_pass_cpu = nullptr;
std::jmp_buf s_abort_jump;
// Set only while the callback runs. The watchdog and the device read hook may jump only then,
// because s_abort_jump is valid only inside the setjmp frame.
int s_abort_armed = 0;
int s_device_fault = 0, s_watchdog_fired = 0;
int s_disabled = 0;
// Set when a plan opens and cleared by the first renderer begin that succeeds, so a refused begin
// leaves it for the next attempt.
int s_open_generation = 0;
uint32_t s_plan_period = 0;
uint64_t s_plan_serial = 0;
uint64_t s_attempts = 0;
// -1 means that the environment has not been read yet; afterwards 0 or 1.
int s_verify = -1;
uint64_t s_watchdog_budget = 0;
unsigned s_logged_faults = 0, s_logged_watchdogs = 0, s_logged_reads = 0, s_logged_mismatch = 0;
uint64_t s_gl_leaks_at_begin = 0;
double s_ms_per_tick = 0;
int s_avg_seeded = 0;
uint64_t s_verify_faults = 0;  // restore-verify mismatches, toward the disable threshold

// Where the guest stood after the last restore. If plan serial, cycle count and store count still
// match, the guest has not moved and the renderer is told that it may reuse its work.
struct RestoredMarker {
  int valid;
  uint64_t serial, cycle, stores;
} s_marker = {};

double ms_per_tick() {
  // The conversion factor is computed once. A frequency of 0 gives 0, so timings then read as zero
  // instead of dividing by zero.
  if (s_ms_per_tick == 0) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    s_ms_per_tick = f ? 1000.0 / double(f) : 0.0;
  }
  return s_ms_per_tick;
}
uint64_t ticks() { return SDL_GetPerformanceCounter(); }

// A moving average with a weight of one tenth for the new sample: 2.0 ms followed by 3.0 ms gives
// 2.1. The first sample is taken as it is; s_avg_seeded is set only at the end of a transaction,
// so each average in that first transaction is seeded.
double avg(double a, double s) { return s_avg_seeded ? 0.9 * a + 0.1 * s : s; }

void copy_failure() { s_stats.last_failure = s_attempt; }

void nesting_read(HostNestingRecord* n) {
  // Zeroed first, so bytes that a save function leaves unwritten are equal in two records.
  // abort_detail compares the load delay with memcmp.
  std::memset(n, 0, sizeof(*n));
  n->call_unit = g_call_unit_depth;
  n->dma_depth = g_dma_exec_depth;
  n->dma_channel = g_dma_cur_ch;
  n->host_store_depth = g_host_store_depth;
  n->dma_madr = g_dma_cur_madr;
  n->dma_bcr = g_dma_cur_bcr;
  n->dma_initiator = g_dma_initiator_pc;
  n->interp_active = g_dirty_interp_active;
  n->exec_phase = g_exec_phase;
  n->precise = g_precise_mode;
  n->safe_resume_pc = g_dirty_safe_resume_pc;
  dirty_ram_ld_delay_save(&n->load_delay);
  overlay_loader_native_nesting(&n->native_depth, &n->native_pc);
  n->cycle_hook = g_overlay_flush_pending_cycles;
  enhance_mod_context_save(&n->mod_context);
  n->host_call_depth = psx_snapshot_host_call_depth();
  gte_render_pose_get(n->render_pose);
  dirty_ram_span_get(&n->span_lo, &n->span_hi);
  n->bb_defer = g_psx_cyc_bb_defer;
}

// Assigns the recorded values directly instead of running the skipped exits. It is therefore right
// after a normal return as well as after an abort, whatever the depth at the jump.
void nesting_write(const HostNestingRecord& n) {
  g_call_unit_depth = n.call_unit;
  g_dma_exec_depth = n.dma_depth;
  g_host_store_depth = n.host_store_depth;
  g_dma_cur_ch = n.dma_channel;
  g_dma_cur_madr = n.dma_madr;
  g_dma_cur_bcr = n.dma_bcr;
  g_dma_initiator_pc = n.dma_initiator;
  g_dirty_interp_active = n.interp_active;
  g_exec_phase = n.exec_phase;
  g_precise_mode = n.precise;
  g_dirty_safe_resume_pc = n.safe_resume_pc;
  dirty_ram_ld_delay_restore(&n.load_delay);
  overlay_loader_set_native_nesting(n.native_depth, n.native_pc);
  g_overlay_flush_pending_cycles = n.cycle_hook;
  enhance_mod_context_restore(&n.mod_context);
  psx_snapshot_host_call_restore(n.host_call_depth);
  gte_render_pose_set(n.render_pose);
  dirty_ram_span_set(n.span_lo, n.span_hi);
}

// The plugin hook context as the mod runtime lays it out: the entry count
// (bytes 0..3), the owner (8..15) and the completion context (16..27); the
// rest is padding whose bytes mean nothing.
int32_t mod_entries(const HostNestingRecord& n) {
  int32_t v;
  // The context is a plain byte array, so the count is copied out instead of read through a cast
  // pointer, which could break alignment and aliasing rules.
  std::memcpy(&v, n.mod_context.bytes, 4);
  return v;
}
bool mod_owner_same(const HostNestingRecord& a, const HostNestingRecord& b) {
  return std::memcmp(a.mod_context.bytes + 8, b.mod_context.bytes + 8, 8) == 0;
}
bool mod_completion_same(const HostNestingRecord& a, const HostNestingRecord& b) {
  return std::memcmp(a.mod_context.bytes + 16, b.mod_context.bytes + 16, 12) == 0;
}

// The verification's comparison: what a span that returned normally must
// have left as it found it.
bool nesting_balanced(const HostNestingRecord& a, const HostNestingRecord& b) {
  // Compares depths, flags and contexts only. The resume address, the pending load, the native pc
  // and the current DMA channel's registers are left out, although nesting_write does put them
  // back.
  return a.call_unit == b.call_unit && a.dma_depth == b.dma_depth && a.host_store_depth == b.host_store_depth &&
         a.interp_active == b.interp_active && a.exec_phase == b.exec_phase && a.precise == b.precise &&
         a.native_depth == b.native_depth && a.cycle_hook == b.cycle_hook && a.span_lo == b.span_lo &&
         a.span_hi == b.span_hi && mod_entries(a) == mod_entries(b) && mod_owner_same(a, b) && mod_completion_same(a, b) &&
         a.host_call_depth == b.host_call_depth;
}

// "call unit +1, exec phase 1->0, ...": what the abort skipped.
void abort_detail(const HostNestingRecord& now, const HostNestingRecord& cp, int bb_defer_at_freeze, char* out,
                  size_t size) {
  out[0] = 0;
  size_t len = 0;
  // Appends one item, with a comma before each but the first. snprintf returns the length it
  // wanted, not what it wrote, so len is clamped to size - 1; without that, a cut text would move
  // the next write past the buffer.
  auto add = [&](const char* fmt, auto... args) {
    if (len + 1 >= size) return;
    const int n = std::snprintf(out + len, size - len, "%s", len ? ", " : "");
    if (n > 0) len = std::min(size - 1, len + size_t(n));
    const int m = std::snprintf(out + len, size - len, fmt, args...);
    if (m > 0) len = std::min(size - 1, len + size_t(m));
  };
  if (now.bb_defer != bb_defer_at_freeze) add("cycle deferral %+d", now.bb_defer - bb_defer_at_freeze);
  if (now.call_unit != cp.call_unit) add("call unit %+d", now.call_unit - cp.call_unit);
  if (now.native_depth != cp.native_depth) add("shard stack %+d", int(now.native_depth) - int(cp.native_depth));
  if (now.cycle_hook != cp.cycle_hook) add("shard cycle hook");
  if (now.dma_depth != cp.dma_depth) add("DMA depth %+d", now.dma_depth - cp.dma_depth);
  if (now.host_store_depth != cp.host_store_depth)
    add("host store depth %+d", now.host_store_depth - cp.host_store_depth);
  if (now.interp_active != cp.interp_active) add("interpreter flag");
  if (now.precise != cp.precise) add("precise flag");
  if (now.exec_phase != cp.exec_phase) add("exec phase %d->%d", now.exec_phase, cp.exec_phase);
  if (std::memcmp(&now.load_delay, &cp.load_delay, sizeof(now.load_delay)) != 0) add("pending load");
  if (mod_entries(now) != mod_entries(cp)) add("mod entries %+d", mod_entries(now) - mod_entries(cp));
  if (!mod_owner_same(now, cp)) add("mod owner");
  if (!mod_completion_same(now, cp)) add("mod completion context");
  if (now.host_call_depth != cp.host_call_depth)
    add("host adapter depth %u->%u", unsigned(cp.host_call_depth), unsigned(now.host_call_depth));
  if (now.span_lo != cp.span_lo || now.span_hi != cp.span_hi) add("guest span");
}

// ---- checkpoint -------------------------------------------------------------------------------

// Copies the 4 KiB pages of [0, bytes) whose bits are set; the bytes copied.
uint32_t copy_pages(uint8_t* to, const uint8_t* from, uint32_t bytes, const uint64_t* pages) {
  uint32_t copied = 0;
  // The page count is rounded up and the last page may be short: 10000 bytes are 3 pages, and page
  // 2 starts at 8192 and copies 1808 bytes.
  memory_for_each_written_page(pages, (bytes + 4095) / 4096, [&](uint32_t page) {
    const uint32_t off = page * 4096, n = bytes - off < 4096 ? bytes - off : 4096;
    std::memcpy(to + off, from + off, n);
    copied += n;
  });
  return copied;
}

uint32_t ram_save(uint32_t ram_bytes) {
  if (s_cp.ram_reader < 0) s_cp.ram_reader = memory_ram_written_open();
  uint64_t pages[PSX_RAM_WRITTEN_WORDS] = {};
  // Taken before the choice below, so the full copy also uses up the reader's old pages. What the
  // reader reports next is then exactly what was written after this save.
  memory_ram_written_take(s_cp.ram_reader, pages);
  uint32_t copied = ram_bytes;
  // The page copy is valid only if the old copy matched RAM of the same size apart from the taken
  // pages; otherwise everything is copied.
  if (s_cp.ram_current && s_cp.ram_len == ram_bytes)
    copied = copy_pages(s_cp.ram.data(), memory_get_ram_ptr(), ram_bytes, pages);
  else
    std::memcpy(s_cp.ram.data(), memory_get_ram_ptr(), ram_bytes);
  s_cp.ram_len = ram_bytes;
  // Without a reader the copy cannot be kept current, so each save and each restore moves the
  // whole RAM.
  s_cp.ram_current = s_cp.ram_reader >= 0;
  return copied;
}

// RAM back to the copy: the pages written since the save, or all of it
// when no reader could be had.
void ram_restore() {
  // No page list exists in this case, so the whole range is copied and reported as written to
  // those who track RAM changes.
  if (!s_cp.ram_current) {
    std::memcpy(memory_get_ram_ptr(), s_cp.ram.data(), s_cp.ram_len);
    memory_note_ram_written(0, s_cp.ram_len);
    return;
  }
  uint64_t pages[PSX_RAM_WRITTEN_WORDS] = {};
  memory_ram_written_take(s_cp.ram_reader, pages);
  // The other readers took these pages too: they see the restore's change.
  copy_pages(memory_get_ram_ptr(), s_cp.ram.data(), s_cp.ram_len, pages);
}

// Returns null on success, or a short reason that ends up in the attempt record. The steps that
// can fail come first, so a failure leaves the saved CPU, RAM and nesting values untouched.
const char* checkpoint_save(const CPUState* cpu) {
  const uint32_t ram_bytes = memory_get_ram_bytes();
  // The buffer only grows; ram_len, not the vector's size, tells how much of it is in use.
  if (s_cp.ram.size() < ram_bytes) {
    try {
      s_cp.ram.resize(ram_bytes);
    } catch (...) {
      return "checkpoint_ram";
    }
  }
  if (s_cp.dma.empty()) {
    const uint32_t n = dma_snapshot_bytes();
    try {
      // At least one byte, so that empty() keeps meaning "not allocated yet" even for a snapshot
      // of size 0.
      s_cp.dma.resize(n ? n : 1);
    } catch (...) {
      return "checkpoint_dma";
    }
    s_cp.dma_len = n;
  }
  if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
  std::memcpy(&s_cp.cpu, cpu, sizeof(CPUState));
  // The number of bytes really copied, which is the whole RAM at the first save and usually far
  // less later.
  const uint32_t copied = ram_save(ram_bytes);
  std::memcpy(s_cp.scratch, memory_get_scratchpad_ptr(), sizeof(s_cp.scratch));
  std::memcpy(s_cp.icache, g_psx_icache_tv, sizeof(s_cp.icache));
  s_cp.i_stat = g_psx_irq_regs->i_stat;
  s_cp.i_mask = g_psx_irq_regs->i_mask;
  s_cp.since_vblank = interrupts_get_cycles_since_vblank();
  timers_get_snapshot(s_cp.t_count, s_cp.t_mode, s_cp.t_target, s_cp.t_toggle, s_cp.t_frac);
  dma_snapshot_write(s_cp.dma.data());
  s_cp.stores = g_guest_store_count;
  s_cp.mmio = g_mmio_access_count;
  s_cp.last_store_pc = g_debug_last_store_pc;
  s_cp.current_func = g_debug_current_func_addr;
  s_cp.dispatch_depth = g_psx_dispatch_depth;
  s_cp.call_bail = g_psx_call_bail;
  // Read at the point where the callback is about to start, so these are the levels that it must
  // return to.
  nesting_read(&s_cp.nest);
  // Paired with the rollback at the end of checkpoint_restore; each successful save or reuse opens
  // one.
  gte_precision_checkpoint_begin();
  ++s_stats.checkpoint_saves;
  s_stats.checkpoint_ram_bytes += copied;
  return nullptr;
}

// The previous eye's checkpoint still describes guest state (its restore
// put everything back): only the GPU's part is taken again.
bool checkpoint_reusable() {
  // Both buffers must exist and the sizes must be unchanged, or the old contents would not cover
  // the present state.
  return !s_cp.ram.empty() && !s_cp.dma.empty() && s_cp.ram_len == memory_get_ram_bytes() &&
         s_cp.dma_len == dma_snapshot_bytes();
}

const char* checkpoint_reuse() {
  // The remaining parts of s_cp are left alone, which is sound only after a restore with no guest
  // execution since.
  if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
  gte_precision_checkpoint_begin();
  ++s_stats.checkpoint_reuses;
  return nullptr;
}

// Mixes eight bytes per step and the tail byte by byte, for speed over the whole RAM. The result
// differs from byte-wise FNV-1a and depends on byte order, so it is fit only for comparison within
// a run.
void hash_bytes(uint64_t* h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    *h = (*h ^ w) * kFnvPrime;
  }
  for (; i < n; ++i) *h = (*h ^ p[i]) * kFnvPrime;
}

template <typename Bytes, typename Write>
void hash_snapshot(uint64_t* h, Bytes bytes, Write write) {
  const size_t n = size_t(bytes());
  // A device with no snapshot data adds nothing to the hash.
  if (!n) return;
  std::vector<uint8_t> buf;
  try {
    buf.resize(n);
  } catch (...) {
    return;
  }
  write(buf.data());
  hash_bytes(h, buf.data(), n);
}

// The store path counts dropped writes by class: spu, cd, timer, dma, gpu, other.
void stats_copy_live(PsxRenderPassStats* s) {
  s->dropped_spu = g_render_pass_dropped_writes[0];
  s->dropped_cd = g_render_pass_dropped_writes[1];
  s->dropped_timer = g_render_pass_dropped_writes[2];
  s->dropped_dma = g_render_pass_dropped_writes[3];
  s->dropped_gpu = g_render_pass_dropped_writes[4];
  s->dropped_other = g_render_pass_dropped_writes[5];
}

// ---- the exits from the callback ------------------------------------------------------------------

[[noreturn]] void abort_to_transaction() {
  // Disarmed before the jump, so a refused read or an overrun during the clean-up is only recorded
  // and cannot jump a second time.
  s_abort_armed = 0;
  std::longjmp(s_abort_jump, 1);
}

// Installed as the read hook while the callback runs. It records the fault before it leaves,
// because with the jump armed it does not return to the reader.
void device_read_refused(uint32_t address, int width) {
  s_stats.last_device_read = address;
  s_stats.last_device_read_width = uint32_t(width);
  s_device_fault = 1;
  ++s_stats.device_reads;
  // The counter above covers every refusal; the log shows only the first four of a session.
  if (s_logged_reads < 4) {
    ++s_logged_reads;
    const CPUState* c = s_pass_cpu;
    std::fprintf(stderr,
                 "kelvane: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 address, c ? c->pc : 0u, g_debug_current_func_addr, c ? c->gpr[31] : 0u, g_debug_last_store_pc);
  }
  // Set before the jump. The transaction's outcome step fills in a reason only where none exists,
  // so this one survives.
  s_attempt.reason = "device_read";
  copy_failure();
  if (s_abort_armed) abort_to_transaction();
}

uint64_t watchdog_budget_resolve() {
  // Zero can mean "not resolved yet" because the parser never returns less than 1000.
  if (s_watchdog_budget) return s_watchdog_budget;
  s_watchdog_budget = render_pass_watchdog_parse(std::getenv("PSX_RENDER_PASS_WATCHDOG"));
  if (s_watchdog_budget != kWatchdogCycles)
    std::fprintf(stderr, "kelvane: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                 static_cast<unsigned long long>(s_watchdog_budget));
  return s_watchdog_budget;
}

// Zero means available. A renderer that has no status function reports a non-zero value and is
// refused.
uint32_t renderer_status(int kind) {
  if (!g_render_pass_gl) return PSX_RENDER_PASS_NOT_CAPABLE;
  if (kind == TRANSACTION_LOCAL_VIEW) return g_render_pass_gl->local_view_status ? g_render_pass_gl->local_view_status() : 1;
  if (kind == TRANSACTION_EYE) return g_stereo_gl && g_stereo_gl->status ? g_stereo_gl->status() : PSX_RENDER_PASS_NOT_CAPABLE;
  return g_render_pass_gl->pass_status ? g_render_pass_gl->pass_status() : 1;
}

// Closes a renderer begin that succeeded when a later step failed before the callback. The zero
// tells the renderer that there is no image to keep. It must pick the same branch as the begin
// did, or the pass rectangle's backup stays open.
void gl_end_failed(int mode) {
  if (!g_render_pass_gl) return;
  if (mode == RENDER_MODE_LOCAL_VIEW) {
    if (g_render_pass_gl->local_view_end) g_render_pass_gl->local_view_end(0);
  } else if (mode >= RENDER_MODE_EYE_LEFT) {
    if (g_stereo_gl && g_stereo_gl->end) g_stereo_gl->end(mode, 0);
  } else if (g_render_pass_gl->pass_end) {
    g_render_pass_gl->pass_end(0, 0);
  }
}

}  // namespace

// ---- public -------------------------------------------------------------------------------------

uint64_t render_pass_watchdog_parse(const char* text) {
  if (!text || !text[0]) return kWatchdogCycles;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // Falls back to the default unless the whole text is a number from 1000 to 7999999: "5000" gives
  // 5000, while "5000x", "999" and "9000000" give 8000000.
  return end != text && *end == 0 && v >= 1000 && v < kWatchdogCycles ? v : kWatchdogCycles;
}

PsxRenderPassStats* render_pass_stats_live() { return &s_stats; }
uint64_t render_pass_plan_serial() { return s_plan_serial; }
// The new serial also makes the restored marker stale, so the first pass of a plan cannot reuse
// the work of the previous plan.
void render_pass_plan_opened(uint32_t period) {
  ++s_plan_serial;
  s_plan_period = period;
  s_open_generation = 1;
}
void render_pass_close_generation() { s_open_generation = 0; }
void render_pass_advance_plan_serial() { ++s_plan_serial; }
uint64_t g_render_pass_before_hash = 0;
uint64_t render_pass_watchdog_budget() { return watchdog_budget_resolve(); }

int render_pass_verification_enabled() {
  if (s_verify < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
    // Unset, empty or starting with 0 means off; other text turns verification on. Read once per
    // process.
    s_verify = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  return s_verify;
}


// Records a refusal decided outside the transaction. It does not raise the attempt counter, so the
// record carries the number of the last real attempt.
void render_pass_note_refusal(const char* reason, uint32_t status, const PSXModRenderPass* request) {
  std::memset(&s_attempt, 0, sizeof(s_attempt));
  s_attempt.reason = reason;
  s_attempt.status = status;
  s_attempt.attempt = s_attempts;
  s_attempt.plan_serial = s_plan_serial;
  s_attempt.cycle = psx_get_cycle_count();
  if (request) {
    s_attempt.size = request->size;
    // The caller states its structure's size. If that is smaller than the full request, the fields
    // behind it may not exist and are not read.
    if (request->size >= sizeof(PSXModRenderPass)) {
      s_attempt.alpha_q16 = request->alpha_q16;
      s_attempt.x = request->x;
      s_attempt.y = request->y;
      s_attempt.w = request->w;
      s_attempt.h = request->h;
    }
  }
  copy_failure();
}

// The first failing test decides: disabled session, match state, rewind and replay, fast-forward,
// renderer, then guest safety. It changes nothing here, and the transaction also calls it to fill
// in the status after other failures.
uint32_t transaction_status(int kind) {
  if (s_disabled) return PSX_RENDER_PASS_DISABLED;
  const int netplay = psx_match_active();
  if (kind == TRANSACTION_LOCAL_VIEW) {
    // Local views exist only during a match, while the other kinds run during a match only when
    // g_render_pass_netplay allows it.
    if (!netplay) return PSX_RENDER_PASS_BUSY;
  } else if (netplay && !g_render_pass_netplay) {
    return PSX_RENDER_PASS_BUSY;
  }
  if (psx_match_resimulating() || psx_match_selfcheck_resim()) return PSX_RENDER_PASS_BUSY;
  if (psx_rewind_is_open() || g_ls_mode || g_ls_replay_active) return PSX_RENDER_PASS_BUSY;
  if (s_presentation_fast_forward) return PSX_RENDER_PASS_FAST_FORWARD;
  if (kind == TRANSACTION_LOCAL_VIEW && g_render_pass_host && g_render_pass_host->local_view_shed &&
      g_render_pass_host->local_view_shed())
    return PSX_RENDER_PASS_FAST_FORWARD;
  // The renderer's own non-zero status is passed on unchanged.
  if (const uint32_t r = renderer_status(kind)) return r;
  // Also keeps transactions from nesting: the checkpoint, the freeze record and the jump target
  // exist once each, and an inner pass would overwrite the outer one's.
  if (g_render_pass_open || g_psx_guest_time_frozen || psx_get_in_exception()) return PSX_RENDER_PASS_UNSAFE;
  if (dma_gpu_linked_list_active()) return PSX_RENDER_PASS_UNSAFE;
  return PSX_RENDER_PASS_AVAILABLE;
}

void note_fault(const char* reason) {
  ++s_stats.aborted;
  if (s_logged_faults < 4) {
    ++s_logged_faults;
    const bool detail = s_stats.last_abort_detail[0] != 0;
    std::fprintf(stderr, "kelvane: render pass rolled back (%s%s%s)\n", reason,
                 detail ? "; restored skipped exits: " : "", detail ? s_stats.last_abort_detail : "");
  }
  s_stats.last_abort_detail[0] = 0;
  // The sum decides, and one pass can add several leaks: 3 leaks, 2 watchdog hits and 3 device
  // reads make 8 and disable passes until render_pass_reset_session.
  if (!s_disabled && s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads + s_verify_faults >= kFaultsToDisable) {
    s_disabled = 1;
    s_stats.disabled = 1;
    std::fprintf(stderr, "kelvane: render passes disabled for this session after %u faults\n", kFaultsToDisable);
  }
}

// Called by the cycle freeze when the guest exceeds its budget. The flag is set before the jump
// because the transaction reads it afterwards to name the fault.
void watchdog_overrun(uint64_t) {
  ++s_stats.watchdog;
  s_watchdog_fired = 1;
  if (s_logged_watchdogs < 4) {
    ++s_logged_watchdogs;
    const CPUState* c = s_pass_cpu;
    std::fprintf(stderr, "kelvane: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 c ? c->pc : 0u, g_debug_current_func_addr, c ? c->gpr[31] : 0u, g_debug_last_store_pc);
  }
  if (s_abort_armed) abort_to_transaction();
}

// Undoes what checkpoint_save recorded, also after a normal return: a render pass may not leave a
// trace in the guest. It reads s_cp only and leaves it intact, which lets the next eye reuse it.
void checkpoint_restore(CPUState* cpu) {
  gpu_pass_checkpoint_restore();
  dma_snapshot_read(s_cp.dma.data(), s_cp.dma_len);
  timers_set_snapshot(s_cp.t_count, s_cp.t_mode, s_cp.t_target, s_cp.t_toggle, s_cp.t_frac);
  interrupts_set_cycles_since_vblank(s_cp.since_vblank);
  g_psx_irq_regs->i_stat = s_cp.i_stat;
  g_psx_irq_regs->i_mask = s_cp.i_mask;
  ram_restore();
  std::memcpy(memory_get_scratchpad_ptr(), s_cp.scratch, sizeof(s_cp.scratch));
  // The generation is raised only if the contents really changed, so an untouched instruction
  // cache does not look modified to code that watches the number.
  if (std::memcmp(g_psx_icache_tv, s_cp.icache, sizeof(s_cp.icache)) != 0) {
    std::memcpy(g_psx_icache_tv, s_cp.icache, sizeof(s_cp.icache));
    ++g_psx_icache_gen;
  }
  std::memcpy(cpu, &s_cp.cpu, sizeof(CPUState));
  // Comes after both the interrupt registers and the CPU copy: run earlier, its result would be
  // overwritten by the memcpy above.
  psx_irq_refresh_cause_ip2();
  g_guest_store_count = s_cp.stores;
  g_mmio_access_count = s_cp.mmio;
  g_debug_last_store_pc = s_cp.last_store_pc;
  g_debug_current_func_addr = s_cp.current_func;
  g_psx_dispatch_depth = s_cp.dispatch_depth;
  g_psx_call_bail = s_cp.call_bail;
  // Puts the host levels back last among the plain values, after which only the plugin arenas and
  // the GTE precision state are rolled back.
  nesting_write(s_cp.nest);
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
}

// Covers more than the checkpoint stores, so a change that the restore does not undo shows up as a
// different hash. The value means something only when compared with another from the same process.
uint64_t state_hash(const CPUState* cpu) {
  uint64_t h = kHashStart;
  hash_bytes(&h, cpu->gpr, sizeof(cpu->gpr));
  hash_bytes(&h, &cpu->hi, 4);
  hash_bytes(&h, &cpu->lo, 4);
  hash_bytes(&h, cpu->cop0, sizeof(cpu->cop0) * 3);  // COP0, GTE data and control: contiguous
  hash_bytes(&h, memory_get_ram_ptr(), memory_get_ram_bytes());
  hash_bytes(&h, memory_get_scratchpad_ptr(), 1024);
  h ^= render_pass_mod_arenas_hash();
  hash_bytes(&h, g_psx_icache_tv, sizeof(g_psx_icache_tv));
  const uint32_t irq[2] = {g_psx_irq_regs->i_stat, g_psx_irq_regs->i_mask};
  hash_bytes(&h, irq, sizeof(irq));
  const uint32_t since = interrupts_get_cycles_since_vblank();
  hash_bytes(&h, &since, 4);
  const uint64_t cycle = psx_cycle_count;
  hash_bytes(&h, &cycle, 8);
  PsxGcsSnapshot gcs;
  psx_guest_cycle_scale_snapshot(&gcs);
  hash_bytes(&h, &gcs, sizeof(gcs));
  uint16_t tc[3], tt[3];
  uint32_t tm[3], tg[3], tf[3];
  timers_get_snapshot(tc, tm, tt, tg, tf);
  hash_bytes(&h, tc, sizeof(tc));
  hash_bytes(&h, tm, sizeof(tm));
  hash_bytes(&h, tt, sizeof(tt));
  hash_bytes(&h, tg, sizeof(tg));
  hash_bytes(&h, tf, sizeof(tf));
  // Skipped until a checkpoint has allocated its DMA buffer. Both hashes of a transaction are
  // taken after that, so they cover the same parts.
  if (!s_cp.dma.empty()) hash_snapshot(&h, dma_snapshot_bytes, dma_snapshot_write);
  const uint64_t gpu = gpu_pass_state_hash();
  hash_bytes(&h, &gpu, 8);
  // The sound, CD, serial and video decoder states are not in s_cp. They are hashed to prove that
  // the pass did not change them.
  hash_snapshot(&h, spu_snapshot_bytes, spu_snapshot_write);
  hash_snapshot(&h, cdrom_snapshot_bytes, cdrom_snapshot_write);
  hash_snapshot(&h, sio_snapshot_bytes, sio_snapshot_write);
  hash_snapshot(&h, mdec_snapshot_bytes, mdec_snapshot_write);
  return h;
}

// Returns 1 only if the callback drew and each later check passed. Refusals before the callback
// return 0 with the reason in s_attempt; once it has run, control reaches the common end and the
// restore, whether it returned or was aborted.
int render_transaction(CPUState* cpu, const PSXModRenderPass* request, PsxRenderPassCallback callback, void* user,
                       int mode) {
  // 1. The attempt.
  std::memset(&s_attempt, 0, sizeof(s_attempt));
  render_pass_stage_timers_set_eye(-1);
  ++s_stats.pass_attempts;
  s_attempt.attempt = ++s_attempts;
  s_attempt.plan_serial = s_plan_serial;
  s_attempt.cycle = psx_get_cycle_count();
  const int kind = mode == RENDER_MODE_LOCAL_VIEW ? TRANSACTION_LOCAL_VIEW
                   : mode == RENDER_MODE_PASS     ? TRANSACTION_PASS
                                                  : TRANSACTION_EYE;
  if (request) s_attempt.size = request->size;
  // 2. Arguments.
  const bool sized = request && request->size >= sizeof(PSXModRenderPass);
  if (sized) {
    s_attempt.alpha_q16 = request->alpha_q16;
    s_attempt.x = request->x;
    s_attempt.y = request->y;
    s_attempt.w = request->w;
    s_attempt.h = request->h;
  }
  const bool modes_ok = mode == RENDER_MODE_PASS || mode == RENDER_MODE_LOCAL_VIEW || mode == RENDER_MODE_EYE_LEFT ||
                        mode == RENDER_MODE_EYE_RIGHT;
  // The alpha range applies to a plain pass only: 0 and 65536 are refused there, while eyes and
  // local views may carry other values. An empty rectangle is refused for each mode.
  if (!sized || !cpu || !callback || !modes_ok || !request->w || !request->h ||
      (mode == RENDER_MODE_PASS && (request->alpha_q16 < 1 || request->alpha_q16 > 65535))) {
    ++s_stats.argument_refused;
    s_attempt.reason = "arguments";
    s_attempt.status = transaction_status(kind);
    copy_failure();
    return 0;
  }
  // 3. Status.
  if (const uint32_t st = transaction_status(kind)) {
    ++s_stats.status_refused;
    s_attempt.reason = "status";
    s_attempt.status = st;
    copy_failure();
    return 0;
  }
  // 4. Native overlay code settles its cycle debt first.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  s_attempt.cycle = psx_get_cycle_count();
  // 5.
  const double mpt = ms_per_tick();
  const uint64_t t_start = ticks();
  // 6. A traced eye: its sub-eye open for the plugin's stage timers, and
  // the renderer's counts once its begin holds the context.
  const bool traced_eye = kind == TRANSACTION_EYE && !g_stereo_capture_only && psx_frame_trace_enabled();
  uint64_t counts0[3] = {0, 0, 0};
  if (traced_eye) render_pass_stage_timers_set_eye(mode);
  // A failure from here on closes the eye's stage timers before it is kept.
  const auto failed_after_eye = [] {
    render_pass_stage_timers_set_eye(-1);
    copy_failure();
    return 0;
  };
  // 7. Renderer begin.
  const int x = request->x, y = request->y, w = request->w, h = request->h;
  // True when no plan was newly opened and the guest stands exactly where the last restore left
  // it. The renderer gets this as a hint in the pass and eye begins; a local view does not receive
  // it.
  const int reuse = !s_open_generation && s_marker.valid && s_marker.serial == s_plan_serial &&
                    s_marker.cycle == psx_get_cycle_count() && s_marker.stores == g_guest_store_count;
  int began = 0;
  if (mode == RENDER_MODE_LOCAL_VIEW)
    began = g_render_pass_gl && g_render_pass_gl->local_view_begin && g_render_pass_gl->local_view_begin(x, y, w, h);
  else if (mode == RENDER_MODE_PASS)
    began = g_render_pass_gl && g_render_pass_gl->pass_begin && g_render_pass_gl->pass_begin(x, y, w, h, s_open_generation, int(s_plan_period), reuse);
  else
    began = g_render_pass_gl && g_stereo_gl && g_stereo_gl->begin && g_stereo_gl->begin(x, y, w, h, reuse);
  // Nothing has been checkpointed or frozen yet, so a refused begin needs no rollback. The
  // renderer's own reason and status are preferred over the general ones.
  if (!began) {
    if (g_render_pass_gl && g_render_pass_gl->begin_diag) g_render_pass_gl->begin_diag(&s_attempt.gl);
    ++s_stats.begin_refused;
    s_attempt.status = s_attempt.gl.status ? s_attempt.gl.status : PSX_RENDER_PASS_REFUSED;
    s_attempt.reason = s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin";
    return failed_after_eye();
  }
  // Used up only now, after the begin succeeded.
  s_open_generation = 0;
  // The leak counter keeps running across passes, so the start value is kept and the difference is
  // taken at the end.
  s_gl_leaks_at_begin = g_render_pass_gl->leaks ? g_render_pass_gl->leaks() : 0;
  if (traced_eye && g_stereo_gl->counts) g_stereo_gl->counts(counts0);
  // 8. Checkpoint; an eye after a clean eye may reuse its checkpoint.
  const bool baseline = kind == TRANSACTION_EYE && g_stereo_baseline_ready && render_stereo_baseline_enabled() &&
                        (!g_stereo_capture_only || g_stereo_capture_pair) && checkpoint_reusable();
  // Cleared before use, so an eye that fails on the way cannot leave its baseline to the next one.
  // Only a clean eye sets it again, after the restore.
  g_stereo_baseline_ready = 0;
  if (const char* why = baseline ? checkpoint_reuse() : checkpoint_save(cpu)) {
    // The renderer has already begun, so it must be ended even though the callback never ran.
    gl_end_failed(mode);
    ++s_stats.checkpoint_refused;
    s_attempt.status = transaction_status(kind);
    s_attempt.reason = why;
    return failed_after_eye();
  }
  // An eye drawn for the headset or the window opens the projective scope
  // (a read-back capture draws as the guest does).
  const bool projective = kind == TRANSACTION_EYE && !g_stereo_capture_only;
  if (projective && !gpu_render_projective_begin()) {
    gl_end_failed(mode);
    // The precision checkpoint and the GPU's part are already open, so they are closed through the
    // normal restore.
    checkpoint_restore(cpu);
    s_attempt.status = transaction_status(kind);
    s_attempt.reason = "projective_pgxp";
    g_stereo_eye_reason = "projective_pgxp";
    return failed_after_eye();
  }
  // 9.
  const int verify = render_pass_verification_enabled();
  // Taken after the checkpoint and before the freeze, so it describes the state that the restore
  // must reproduce.
  const uint64_t before = verify ? state_hash(cpu) : 0;
  g_render_pass_before_hash = before;
  // 10. Open.
  const uint64_t t_guest = ticks();
  g_render_pass_open = 1;
  // Left over from an earlier transaction, either flag would turn this pass into a failure or give
  // it the wrong reason.
  s_device_fault = 0;
  s_watchdog_fired = 0;
  const uint64_t cycle_at_guest = psx_get_cycle_count();
  // 11. Watchdog and freeze.
  const int bb_defer_at_freeze = g_psx_cyc_bb_defer;
  // From here the cycles that the guest runs are counted against the budget, and watchdog_overrun
  // is called when they exceed it.
  psx_cycle_freeze_begin(&s_freeze, watchdog_budget_resolve(), watchdog_overrun);
  // 12. Scope.
  g_render_pass_local_scope =
      mode == RENDER_MODE_LOCAL_VIEW || (mode == RENDER_MODE_PASS && psx_match_active() && g_render_pass_netplay);
  gpu_ws_set_local_view_scope(g_render_pass_local_scope);
  // 13. The callback.
  int drawn = 0;
  int aborted = 0;
  // Only for the log lines of the watchdog and the read hook, which have no other way to the
  // registers.
  s_pass_cpu = cpu;
  g_render_pass_read_refused = device_read_refused;
  // The first return is 0 and runs the callback; a long jump returns here with 1. Locals changed
  // after setjmp are indeterminate after the jump, so the abort branch assigns drawn and aborted
  // again instead of trusting them.
  if (setjmp(s_abort_jump) == 0) {
    s_abort_armed = 1;
    drawn = callback(cpu, user, request->alpha_q16) ? 1 : 0;
    s_abort_armed = 0;
  } else {
    aborted = 1;
    drawn = 0;
  }
  g_render_pass_read_refused = nullptr;
  int ok = drawn;
  // A callback that returns 0 chose not to draw. That counts as discarded, not as a fault.
  if (!aborted && !drawn) ++s_stats.discarded;
  // 14. The nesting after a normal return.
  if (verify && !aborted) {
    HostNestingRecord now;
    nesting_read(&now);
    if (!nesting_balanced(now, s_cp.nest)) {

      ++s_stats.verify_mismatch;
      std::fprintf(stderr, "kelvane: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
      if (kind == TRANSACTION_EYE) ok = 0;
    }
  }
  // 15. Abort path.
  if (aborted) {
    // Settles native code's pending cycles while the hook is still the one the aborted span
    // installed; the restore replaces it.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    HostNestingRecord now;
    // Read before the restore, as the differences from the checkpoint are gone afterwards.
    nesting_read(&now);
    char detail[192];
    abort_detail(now, s_cp.nest, bb_defer_at_freeze, detail, sizeof(detail));
    if (detail[0]) {
      ++s_stats.nesting_repairs;
      std::memcpy(s_stats.last_abort_detail, detail, sizeof(detail));
    }
    ok = 0;
  }
  // 16. Common end.
  render_pass_stage_timers_set_eye(-1);
  // Must be read before the restore and the end of the freeze, while the count still includes the
  // guest's work.
  s_stats.guest_cycles_last = psx_get_cycle_count() - cycle_at_guest;
  const uint64_t t_guest_end = ticks();
  s_pass_cpu = nullptr;
  const uint64_t leaks = (g_render_pass_gl->leaks ? g_render_pass_gl->leaks() : 0) - s_gl_leaks_at_begin;
  // Fails the pass even if the callback returned normally and reported a drawn image.
  if (s_device_fault) ok = 0;
  if (leaks) {
    ok = 0;
    s_stats.vram_leaks += leaks;
  }
  // 17. Renderer end.
  if (mode == RENDER_MODE_PASS) {
    // A failed pass ends with alpha 0 and ok 0, so the renderer still puts its rectangle back but
    // keeps no image.
    if (g_render_pass_gl->pass_end) g_render_pass_gl->pass_end(ok ? request->alpha_q16 : 0, ok);
  } else if (mode == RENDER_MODE_LOCAL_VIEW) {
    ok = ok && g_render_pass_gl->local_view_end && g_render_pass_gl->local_view_end(ok);
  } else {
    const int captured = g_stereo_gl->end(mode, ok);
    // The renderer may fail to capture an eye that was drawn; the eye then counts as failed.
    if (ok && !captured) {
      ok = 0;
      g_stereo_eye_reason = "eye_capture";
    }
  }
  const uint64_t t_end = ticks();
  // 18. Restore.
  g_render_pass_local_scope = 0;
  gpu_ws_set_local_view_scope(0);
  if (projective) gpu_render_projective_end();
  // Runs while the guest is still frozen and the pass still marked open. The renderer has ended
  // before this, so its own clean-up cannot disturb the restored state.
  checkpoint_restore(cpu);
  psx_cycle_freeze_end(&s_freeze);
  g_render_pass_open = 0;
  // A successful local view makes the marker invalid, so the next pass does not reuse renderer
  // work. Each other outcome leaves the guest where it was and the marker usable.
  s_marker.valid = !(mode == RENDER_MODE_LOCAL_VIEW && ok);
  s_marker.serial = s_plan_serial;
  // Read after the freeze has ended, so it can match the count that the next transaction sees if
  // the guest does not run in between.
  s_marker.cycle = psx_get_cycle_count();
  s_marker.stores = g_guest_store_count;
  const uint64_t t_restore = ticks();
  // 19. Timing.
  s_stats.avg_begin_ms = avg(s_stats.avg_begin_ms, double(t_guest - t_start) * mpt);
  s_stats.avg_guest_ms = avg(s_stats.avg_guest_ms, double(t_guest_end - t_guest) * mpt);
  s_stats.avg_end_ms = avg(s_stats.avg_end_ms, double(t_end - t_guest_end) * mpt);
  s_stats.avg_restore_ms = avg(s_stats.avg_restore_ms, double(t_restore - t_end) * mpt);
  if (traced_eye) {
    // The eye's record in the pair's frame trace (a record is open only
    // while the pair runs; the setters do nothing otherwise).
    const unsigned eye = mode == RENDER_MODE_EYE_RIGHT ? 1u : 0u;
    const unsigned first = eye ? FT_EYE_BEGIN_R : FT_EYE_BEGIN_L;
    // Microseconds per tick: the trace takes whole numbers, and milliseconds would lose most of a
    // short stage.
    const double upt = mpt * 1000.0;
    psx_frame_trace_add(first, uint64_t(double(t_guest - t_start) * upt));
    psx_frame_trace_add(first + 1, uint64_t(double(t_guest_end - t_guest) * upt));
    psx_frame_trace_add(first + 2, uint64_t(double(t_end - t_guest_end) * upt));
    psx_frame_trace_add(first + 3, uint64_t(double(t_restore - t_end) * upt));
    // Starts as a copy of the first counts, so a renderer without a counts function gives
    // differences of 0.
    uint64_t counts1[3] = {counts0[0], counts0[1], counts0[2]};
    if (g_stereo_gl && g_stereo_gl->counts) g_stereo_gl->counts(counts1);
    // A counter that went backwards gives 0 instead of a huge unsigned difference.
    auto delta = [&](int i) { return counts1[i] >= counts0[i] ? counts1[i] - counts0[i] : 0; };
    auto narrow = [](uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : unsigned(v); };
    psx_frame_trace_draw(eye, narrow(delta(0)), narrow(delta(1)));
    psx_frame_trace_eye_cycles(eye, narrow(s_stats.guest_cycles_last));
    psx_frame_trace_gpu(delta(2), narrow(leaks));
    if (baseline) psx_frame_trace_flag(FT_FLAG_BASELINE_REUSED);
  }
  // 20. Verification after.
  if (verify) {
    const uint64_t after = state_hash(cpu);
    ++s_stats.verify_checks;
    // The video memory check applies to plain passes only and counts as passed when the renderer
    // does not offer it.
    const int vram_ok = mode != RENDER_MODE_PASS || !g_render_pass_gl->verify_vram || g_render_pass_gl->verify_vram();
    if (after != before || !vram_ok) {
      ++s_stats.verify_mismatch;
      ok = 0;
      if (s_logged_mismatch < 8) {
        ++s_logged_mismatch;
        std::fprintf(stderr, "kelvane: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
      }
      // A pass that changed guest state is a fault like any other rollback
      // that could not prove itself: it counts toward the disable threshold.
      ++s_verify_faults;
      note_fault("restore verification mismatch");
      if (kind == TRANSACTION_EYE) {
        g_stereo_eye_reason = "restore_verify";
        // A reused checkpoint did not reproduce the state, so the shortcut is switched off and
        // later eyes take a full checkpoint.
        if (baseline) render_stereo_baseline_disable();
      }
    }
  }
  // The next eye may reuse this checkpoint only after a clean eye; a lone read-back capture does
  // not qualify, but a capture pair does.
  if (kind == TRANSACTION_EYE) g_stereo_baseline_ready = ok && (!g_stereo_capture_only || g_stereo_capture_pair);
  // 21.
  s_stats.last_pass_ms = double(t_restore - t_start) * mpt;
  s_stats.avg_pass_ms = avg(s_stats.avg_pass_ms, s_stats.last_pass_ms);
  // Set after the last average, so that each of them was seeded by this transaction.
  s_avg_seeded = 1;
  // 22. Outcome.
  if (!ok) {
    // One fault is reported per failed pass, with a leak before the watchdog and the watchdog
    // before a device read. A discarded drawing has none of the three and is not counted as a
    // fault.
    if (leaks)
      note_fault("VRAM write outside the pass rect");
    else if (s_watchdog_fired)
      note_fault("guest-cycle watchdog");
    else if (s_device_fault)
      note_fault("read from an uncheckpointed device");
    // Keeps a reason set earlier, such as "device_read"; otherwise it tells an abort, a failure
    // after drawing and a discarded drawing apart.
    if (!s_attempt.reason) s_attempt.reason = aborted ? "aborted" : drawn ? "failed" : "discarded";
    copy_failure();
  }
  if (mode == RENDER_MODE_PASS) {
    if (g_render_pass_gl->note_cost) g_render_pass_gl->note_cost(t_restore - t_start);
    // A slower average than the others, moving by one eighth per pass: a cost of 4 ms followed by
    // a pass of 12 ms gives 5 ms.
    if (g_render_pass_gl->queued && g_render_pass_gl->queued()) s_stats.cost_ms = 0.875 * s_stats.cost_ms + 0.125 * s_stats.last_pass_ms;
    if (ok) ++s_stats.passes;
    s_watchdog_fired = 0;
    if (g_render_pass_gl->service_presents) g_render_pass_gl->service_presents();
  } else if (mode == RENDER_MODE_LOCAL_VIEW) {
    if (ok) {
      ++s_stats.local_views;
      psx_match_local_view_clear();
    }
    s_watchdog_fired = 0;
  }
  return ok;
}

// Clears what belongs to one session, including the disabled state and the log limits. The
// verification switch and the watchdog budget stay cached, so a changed environment variable has
// no effect here.
void render_pass_reset_session() {
  g_render_pass_netplay = 0;
  render_stereo_reset_session();
  std::memset(&s_stats, 0, sizeof(s_stats));
  s_open_generation = 0;
  s_device_fault = 0;
  s_watchdog_fired = 0;
  s_marker = {};
  std::memset(&s_attempt, 0, sizeof(s_attempt));
  s_disabled = 0;
  s_avg_seeded = 0;
  s_verify_faults = 0;
  s_logged_faults = s_logged_watchdogs = s_logged_reads = s_logged_mismatch = 0;
  if (g_render_pass_gl && g_render_pass_gl->set_flip_shown) g_render_pass_gl->set_flip_shown(0);
}

void render_pass_get_stats(PsxRenderPassStats* out) {
  if (!out) return;
  *out = s_stats;
  // The dropped-write counters live in the store path, so they are fetched at the moment of the
  // query and only into the caller's copy.
  stats_copy_live(out);
}
