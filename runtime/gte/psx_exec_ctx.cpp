// Execution contexts (see psx_exec_ctx.h): slots, snapshots, begin, the
// call with its escape point, the iterative run loop over the draw table,
// the text check and its per-begin cache, entry hooks, faults.
//
// The run loop is the only dispatcher of a context: every guest call and
// return of the draw copy leaves its function through the CPU record's pc,
// so the host stack stays flat whatever the guest's call depth.
#include "runtime/gte/psx_exec_ctx.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/timers.h"
#include "runtime/devices/dma.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/pgxp_ctx.h"
#include "runtime/gte/psx_exec_ctx_slots.h"

// Slot n holds the context that claimed it, or null when free. psx_ctx_create claims with a
// compare-exchange, so two threads creating contexts cannot take the same slot.
std::atomic<PsxCtx*> g_psx_ctx_slots[PSX_CTX_SLOTS];

namespace {

// One table serves all contexts. Their cached text verdicts are indexed by its rows, and only a
// begin clears them.
const PsxDctxTable* s_table = nullptr;
const uint8_t* s_text = nullptr;  // the table's own code image, or null for the main text image
uint32_t s_text_lo = 0, s_text_size = 0;

// Each range in a context's RAM holds the bytes of the copy's own image.
bool own_text_matches(const PsxCtx* ctx, const PsxDctxRange* ranges, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t start = ranges[i].start & 0x1FFFFFFFu, len = ranges[i].length;
    if (len == 0 || start < s_text_lo || uint64_t(start) + len > uint64_t(s_text_lo) + s_text_size) return false;
    // The first and last bytes must not be changed by the mirror mask. With a mask of 0x1FFFFF, a
    // range whose last byte is 0x20000F would fold to 0x0F, and the memcmp below would run past
    // the end of the context's RAM.
    if ((start & ctx->ram_mask) != start || ((start + len - 1) & ctx->ram_mask) != start + len - 1) return false;
    if (std::memcmp(ctx->ram + start, s_text + (start - s_text_lo), len) != 0) return false;
  }
  return true;
}

// The address is stored physical (top three bits cleared), so a hook fires whichever segment the
// function is entered through.
struct EntryHook {
  uint32_t address;
  PsxCtxEntryHook fn;
  uint64_t user;
};
EntryHook s_hooks[PSX_CTX_MAX_HOOKS];
int s_hook_count = 0;

// Indexed directly by the status value, so the order must follow PsxCtxStatus.
const char* const k_status_names[] = {"ok",          "miss",      "text",    "device_read", "dma",
                                      "unsupported", "exception", "runaway", "no_table",    "bad_arg"};

bool table_usable() { return s_table && s_table->rows && s_table->row_count > 0; }

// Index of the row for exactly this address, or -1.
int64_t find_row(uint32_t address) {
  // Lower-bound binary search, so the rows must be sorted by ascending address. The address is
  // compared unmasked: 0x00010000 does not find a row for 0x80010000. For rows 0x10, 0x20, 0x30, a
  // search for 0x20 narrows to lo = hi = 1 and returns 1; one for 0x40 ends at lo = 3, past the
  // last row, and returns -1.
  if (!table_usable()) return -1;
  uint32_t lo = 0, hi = s_table->row_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (s_table->rows[mid].address < address)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < s_table->row_count && s_table->rows[lo].address == address ? int64_t(lo) : -1;
}

bool text_check(PsxCtx* ctx, uint32_t row) {
  // Cache values are 0 not yet checked, 1 matches, 2 differs. A row is compared once per begin;
  // when the cache could not be allocated its size is 0 and each check does the full comparison.
  if (row < ctx->text_cache_size && ctx->text_cache[row]) return ctx->text_cache[row] == 1;
  const PsxDctxRow& r = s_table->rows[row];
  bool ok = false;
  // A row without ranges, or whose ranges run past the table's, fails. A registered text image
  // takes precedence; otherwise the main image's reference is used, which receives the ranges as
  // plain 32-bit words, so PsxDctxRange must keep the layout that call expects.
  if (r.range_count && s_table->ranges && uint64_t(r.first_range) + r.range_count <= s_table->range_count && s_text)
    ok = own_text_matches(ctx, s_table->ranges + r.first_range, r.range_count);
  else if (r.range_count && s_table->ranges && uint64_t(r.first_range) + r.range_count <= s_table->range_count)
    ok = psx_text_ref_ranges_match(ctx->ram, ctx->ram_mask,
                                   reinterpret_cast<const uint32_t*>(s_table->ranges + r.first_range),
                                   r.range_count) == 1;
  if (row < ctx->text_cache_size) ctx->text_cache[row] = ok ? 1 : 2;
  return ok;
}

// Also the clean-up of a half-built capture: the struct comes from calloc, so parts not yet made
// are null.
void free_snapshot_parts(PsxCtxSnapshot* s) {
  std::free(s->ram);
  pgxp_ctx_export_free(s->pgxp_export);
  gte_ctx_destroy(s->gte);
  std::free(s);
}

// The loop of one call (see psx_ctx_call); returns when the call is finished.
void run_loop(PsxCtx* ctx, uint32_t entry, uint32_t stop_pc, uint32_t stop_sp) {
  CPUState* cpu = &ctx->cpu;
  uint64_t d = 0;
  uint32_t t = entry;
  for (;;) {
    // The stack pointer must match too, so a recursive guest call that passes through the same
    // return address with a deeper stack does not end the run.
    if (t == stop_pc && cpu->gpr[29] == stop_sp) return;
    // PC 0 is what remains when a function entered with resume 0 leaves cpu->pc untouched. It
    // counts as the end only with both the stack pointer and the return address back at the call's
    // values.
    if (t == 0) {
      if (cpu->gpr[29] == stop_sp && cpu->gpr[31] == stop_pc) return;
      psx_dctx_fault(cpu, PSX_CTX_MISS, 0, "transfer to PC 0");
    }
    // Matches the A0 vector through any of the low segments, such as 0x800000A0. The upper bound
    // is needed because the mask would otherwise fold higher addresses onto it. A served call
    // skips the dispatch budget and the trail; an unserved one goes on to the table lookup.
    if (t <= 0xBFFFFFFFu && (t & 0x1FFFFFFFu) == 0xA0u && psx_dctx_bios_call(cpu, t)) {
      t = cpu->pc;
      continue;
    }
    const int64_t row = find_row(t);
    if (row < 0) psx_dctx_fault(cpu, PSX_CTX_MISS, t, "no draw clone");
    if (!text_check(ctx, uint32_t(row))) psx_dctx_fault(cpu, PSX_CTX_TEXT, t, "code differs from the compiled image");
    // A budget of N allows N dispatches and faults on the next one. The count is local, so it
    // starts afresh with each call.
    if (++d > ctx->dispatch_budget) psx_dctx_fault(cpu, PSX_CTX_RUNAWAY, t, "dispatch budget");
    ctx->stats.dispatches++;
    // The trail is a ring, while trail_count keeps growing; psx_ctx_trail needs the full count to
    // find the oldest entry.
    ctx->trail[ctx->trail_count % PSX_CTX_TRAIL] = t;
    ctx->trail_count++;
    const PsxDctxRow& r = s_table->rows[row];
    // Set before the function runs: resume tells it where to continue, with 0 for its start, and
    // the function then replaces pc with its next target.
    cpu->pc = r.resume;
    r.fn(cpu);
    // Checked after the function returns, before its next target is followed.
    if (gte_ctx_failed(ctx->gte)) psx_dctx_fault(cpu, PSX_CTX_RUNAWAY, t, "geometry cache allocation");
    t = cpu->pc;
  }
}

}  // namespace

// ---- set-up ----------------------------------------------------------------------------

void psx_dctx_register_table(const PsxDctxTable* table) { s_table = table; }

void psx_dctx_register_text(uint32_t lo, const void* image, uint32_t size) {
  // A null or empty image goes back to comparing with the main text image. The image is not
  // copied, so it must stay valid while registered.
  s_text = image && size ? static_cast<const uint8_t*>(image) : nullptr;
  s_text_lo = s_text ? lo & 0x1FFFFFFFu : 0;
  s_text_size = s_text ? size : 0;
}

int psx_ctx_available() { return table_usable() ? 1 : 0; }

int psx_ctx_draw_function(uint32_t address) {
  const int64_t row = find_row(address);
  // Rows with a nonzero resume are points inside a function, not entries that count as one.
  return row >= 0 && s_table->rows[row].resume == 0 ? 1 : 0;
}

int psx_ctx_register_entry_hook(uint32_t address, PsxCtxEntryHook hook, uint64_t user) {
  if (!hook || s_hook_count >= int(PSX_CTX_MAX_HOOKS)) return 0;
  // Hooks for the same address are all kept and run in order of registration.
  s_hooks[s_hook_count++] = EntryHook{address & 0x1FFFFFFFu, hook, user};
  return 1;
}

void psx_ctx_clear_entry_hooks() { s_hook_count = 0; }

// ---- snapshots -------------------------------------------------------------------------

PsxCtxSnapshot* psx_ctx_snapshot_capture(const CPUState* cpu, uint32_t flags) {
  if (!cpu) return nullptr;
  // Zeroed, so that free_snapshot_parts can be called from any failure below.
  auto* s = static_cast<PsxCtxSnapshot*>(std::calloc(1, sizeof(PsxCtxSnapshot)));
  if (!s) return nullptr;
  s->ram_size = g_psx_ram_size;
  s->ram_mask = g_psx_ram_mask;
  s->ram = static_cast<uint8_t*>(std::malloc(s->ram_size));
  s->gte = gte_ctx_create(nullptr);
  const uint8_t* ram = memory_get_ram_ptr();
  const uint8_t* pad = memory_get_scratchpad_ptr();
  if (!s->ram || !s->gte || !ram || !pad) {
    free_snapshot_parts(s);
    return nullptr;
  }
  // The state is copied piece by piece with no lock taken here, so the main machine must stand
  // still during the capture for the pieces to agree.
  std::memcpy(s->ram, ram, s->ram_size);
  std::memcpy(s->scratchpad, pad, sizeof s->scratchpad);
  std::memcpy(&s->cpu, cpu, sizeof(CPUState));
  // The copied record belongs to no context; psx_ctx_begin sets the owner.
  s->cpu.owner = nullptr;
  // Without the flag the export stays null, and psx_ctx_begin passes that null on to the PGXP
  // engine.
  if (flags & PSX_CTX_SNAPSHOT_PGXP) {
    s->pgxp_export = pgxp_ctx_export_main();
    if (!s->pgxp_export) {
      free_snapshot_parts(s);
      return nullptr;
    }
  }
  if (!gte_ctx_snapshot_main(s->gte)) {
    free_snapshot_parts(s);
    return nullptr;
  }
  s->ws_x_margin = psx_ws_x_margin();
  s->draw_distance_clamp = g_psx_draw_distance_clamp ? 1u : 0u;
  s->gpustat = gpu_peek_gpustat();
  for (int c = 0; c < 7; ++c) dma_peek_channel(c, &s->dma_madr[c], &s->dma_bcr[c], &s->dma_chcr[c]);
  s->dma_dpcr = dma_get_dpcr();
  s->dma_dicr = dma_get_dicr();
  s->i_stat = memory_regs()->i_stat;
  s->i_mask = memory_regs()->i_mask;
  uint16_t count[3], target[3];
  uint32_t mode[3], toggle[3], frac[3];
  // The timer call delivers all five arrays; toggle and frac are not kept in the snapshot.
  timers_get_snapshot(count, mode, target, toggle, frac);
  for (int n = 0; n < 3; ++n) {
    s->counter_value[n] = count[n];
    s->counter_mode[n] = mode[n];
    s->counter_target[n] = target[n];
  }
  return s;
}

void psx_ctx_snapshot_release(PsxCtxSnapshot* snap) {
  // A context keeps the pointer of the snapshot it began from, so release it only when no context
  // still uses it.
  if (snap) free_snapshot_parts(snap);
}

const uint8_t* psx_ctx_snapshot_ram(const PsxCtxSnapshot* snap, uint32_t* size) {
  if (size) *size = snap ? snap->ram_size : 0;
  // The bytes still belong to the snapshot and go away with its release.
  return snap ? snap->ram : nullptr;
}

// ---- contexts ----------------------------------------------------------------------------

PsxCtx* psx_ctx_create() {
  auto* ctx = static_cast<PsxCtx*>(std::calloc(1, sizeof(PsxCtx)));
  if (!ctx) return nullptr;
  // The zeroed struct would otherwise claim slot 0, which is a valid slot.
  ctx->slot = -1;
  for (uint32_t n = 0; n < PSX_CTX_SLOTS; ++n) {
    // Reset for each slot, because a failed exchange overwrites expected with the slot's occupant.
    PsxCtx* expected = nullptr;
    if (g_psx_ctx_slots[n].compare_exchange_strong(expected, ctx, std::memory_order_acq_rel)) {
      ctx->slot = int32_t(n);
      break;
    }
  }
  if (ctx->slot >= 0) {
    // The PGXP engine comes first because the GTE is created on it; both clean-up paths destroy
    // them in the reverse order.
    ctx->pgxp = pgxp_ctx_create();
    if (ctx->pgxp) ctx->gte = gte_ctx_create(ctx->pgxp);
  }
  if (ctx->slot < 0 || !ctx->pgxp || !ctx->gte) {
    if (ctx->slot >= 0) g_psx_ctx_slots[ctx->slot].exchange(nullptr, std::memory_order_acq_rel);
    gte_ctx_destroy(ctx->gte);
    pgxp_ctx_destroy(ctx->pgxp);
    std::free(ctx);
    return nullptr;
  }
  ctx->dispatch_budget = ctx->block_budget = PSX_CTX_DEFAULT_BUDGET;
  ctx->cpu.owner = ctx;
  psx_ctx_install_accessors(ctx);
  return ctx;
}

void psx_ctx_destroy(PsxCtx* ctx) {
  if (!ctx) return;
  // The slot is emptied before anything is freed, so the slot table does not point to a context
  // being torn down. The context must not be inside a call.
  if (ctx->slot >= 0) g_psx_ctx_slots[ctx->slot].exchange(nullptr, std::memory_order_acq_rel);
  gte_ctx_destroy(ctx->gte);
  pgxp_ctx_destroy(ctx->pgxp);
  std::free(ctx->ram);
  psx_ctx_mem_free(ctx);
  std::free(ctx->text_cache);
  std::free(ctx);
}

// A begin that fails at any step leaves the context not begun, so calls
// refuse it ("bad_arg") instead of running on a half-loaded machine with
// the previous snapshot's PGXP or GTE state.
int psx_ctx_begin(PsxCtx* ctx, const PsxCtxSnapshot* snap) {
  if (!ctx || ctx->running) return 0;
  ctx->snapshot = nullptr;
  if (!snap || !snap->ram || !snap->gte) return 0;
  // The buffer is kept while the mask stays the same. Its size is the mask plus one, so any masked
  // address falls inside it.
  if (!ctx->ram || ctx->ram_mask != snap->ram_mask) {
    std::free(ctx->ram);
    ctx->ram = static_cast<uint8_t*>(std::malloc(size_t(snap->ram_mask) + 1));
    if (!ctx->ram) return 0;
  }
  std::memcpy(ctx->ram, snap->ram, snap->ram_size);
  ctx->ram_mask = snap->ram_mask;
  std::memcpy(ctx->scratchpad, snap->scratchpad, sizeof ctx->scratchpad);
  std::memcpy(&ctx->cpu, &snap->cpu, sizeof(CPUState));
  // The copy above replaced the whole CPU record, including its owner, so the context's own links
  // must be put back after it.
  ctx->cpu.pc = 0;
  ctx->cpu.owner = ctx;
  psx_ctx_install_accessors(ctx);

  // Negative is a failure, 0 leaves PGXP off for this context, and a positive value turns it on.
  const int active = pgxp_ctx_begin(ctx->pgxp, snap->pgxp_export);
  if (active < 0) {
    ctx->pgxp_active = 0;
    return 0;
  }
  ctx->pgxp_active = uint32_t(active);
  if (!gte_ctx_begin(ctx->gte, snap->gte)) return 0;
  ctx->ws_x_margin = snap->ws_x_margin;
  ctx->draw_distance_clamp = snap->draw_distance_clamp;
  ctx->hook_count = uint32_t(s_hook_count);

  psx_ctx_mem_begin(ctx, snap);
  ctx->status = PSX_CTX_OK;
  ctx->fault_value = 0;
  ctx->fault_message = nullptr;
  ctx->stats = PsxCtxStats{};

  if (s_table) {
    // One byte per table row, reallocated only when the row count changes. A failed allocation is
    // not an error: the size becomes 0 and text_check works uncached.
    if (s_table->row_count != ctx->text_cache_size) {
      std::free(ctx->text_cache);
      ctx->text_cache = s_table->row_count ? static_cast<uint8_t*>(std::malloc(s_table->row_count)) : nullptr;
      ctx->text_cache_size = ctx->text_cache ? s_table->row_count : 0;
    }
  } else {
    std::free(ctx->text_cache);
    ctx->text_cache = nullptr;
    ctx->text_cache_size = 0;
  }
  // RAM has just been reloaded, so the verdicts of the previous begin no longer apply.
  if (ctx->text_cache) std::memset(ctx->text_cache, 0, ctx->text_cache_size);
  ctx->snapshot = snap;
  return 1;
}

PsxCtxStatus psx_ctx_call(PsxCtx* ctx, uint32_t entry, const uint32_t* args, uint32_t nargs, uint32_t return_pc,
                          uint32_t* result) {
  // These refusals leave ctx->status as it was, so psx_ctx_status still reports the previous
  // outcome.
  if (!ctx || !ctx->snapshot || nargs > 4 || (nargs && !args) || ctx->running) return PSX_CTX_BAD_ARG;
  if (!table_usable()) {
    ctx->status = PSX_CTX_NO_TABLE;
    return PSX_CTX_NO_TABLE;
  }
  CPUState* cpu = &ctx->cpu;
  // Arguments go to a0 to a3 (registers 4 to 7). Other registers and RAM carry over from the
  // previous call of the same begin.
  for (uint32_t i = 0; i < nargs; ++i) cpu->gpr[4 + i] = args[i];
  ctx->status = PSX_CTX_OK;
  cpu->gpr[31] = return_pc ? return_pc : PSX_CTX_STOP_PC;
  ctx->trail_count = 0;
  // psx_dctx_block faults when this count reaches 0, so a budget of N runs N - 1 blocks.
  ctx->blocks_left = ctx->block_budget;
  ctx->running = 1;
  std::jmp_buf escape;
  ctx->escape = &escape;
  // psx_dctx_fault lands here a second time through longjmp, with the outcome stored in the
  // context. The jump runs no destructors, so frames between here and the fault, entry hooks
  // included, must hold no objects that need one. The buffer lives in this frame, hence escape is
  // cleared on both ways out.
  if (setjmp(escape) != 0) {
    ctx->escape = nullptr;
    ctx->running = 0;
    ctx->cpu.pc = 0;
    return PsxCtxStatus(ctx->status);
  }
  // The stack pointer at entry is also the one the function must come back with.
  run_loop(ctx, entry, cpu->gpr[31], cpu->gpr[29]);
  ctx->escape = nullptr;
  ctx->running = 0;
  cpu->pc = 0;
  // Written only on success, from v0 (register 2); after a fault the caller's variable is
  // unchanged.
  if (result) *result = cpu->gpr[2];
  return PSX_CTX_OK;
}

CPUState* psx_ctx_cpu(PsxCtx* ctx) { return ctx ? &ctx->cpu : nullptr; }

void psx_ctx_set_budget(PsxCtx* ctx, uint64_t dispatches, uint64_t blocks) {
  if (!ctx) return;
  // Zero selects the default. The block budget takes effect at the next call; a block budget of 1
  // would fault at the first block.
  ctx->dispatch_budget = dispatches ? dispatches : PSX_CTX_DEFAULT_BUDGET;
  ctx->block_budget = blocks ? blocks : PSX_CTX_DEFAULT_BUDGET;
}

PsxCtxStatus psx_ctx_status(const PsxCtx* ctx, uint32_t* value, const char** message) {
  if (value) *value = ctx ? ctx->fault_value : 0;
  if (message) *message = ctx ? ctx->fault_message : nullptr;
  return ctx ? PsxCtxStatus(ctx->status) : PSX_CTX_BAD_ARG;
}

int psx_ctx_trail(const PsxCtx* ctx, uint32_t* out, int max, uint32_t* fault_ra) {
  if (fault_ra) *fault_ra = ctx ? ctx->fault_ra : 0;
  if (!ctx || !out || max <= 0) return 0;
  // For example, in a ring of 8 after 10 dispatches, have is 8 and first is 2, so the entries are
  // read from slots 2 to 7, then 0 and 1.
  const uint32_t have = ctx->trail_count < PSX_CTX_TRAIL ? ctx->trail_count : PSX_CTX_TRAIL;
  const uint32_t n = have < uint32_t(max) ? have : uint32_t(max);
  // Oldest first: the ring's oldest of the `have` entries, then on; a
  // shorter `max` keeps the oldest ones.
  const uint32_t first = ctx->trail_count - have;
  for (uint32_t i = 0; i < n; ++i) out[i] = ctx->trail[(first + i) % PSX_CTX_TRAIL];
  return int(n);
}

const PsxCtxStats* psx_ctx_stats(const PsxCtx* ctx) { return ctx ? &ctx->stats : nullptr; }

const char* psx_ctx_status_name(PsxCtxStatus status) {
  // The unsigned cast makes a negative status fail the bound as well.
  return uint32_t(status) < sizeof k_status_names / sizeof *k_status_names ? k_status_names[status] : "?";
}

// ---- generated-code operations -------------------------------------------------------------

void psx_dctx_fault(CPUState* cpu, PsxCtxStatus status, uint32_t value, const char* message) {
  PsxCtx* ctx = cpu->owner;
  // Does not return. The escape point exists only while psx_ctx_call is running, so this may be
  // called only from code running under it.
  ctx->status = status;
  ctx->fault_value = value;
  ctx->fault_ra = cpu->gpr[31];
  ctx->fault_message = message;
  std::longjmp(*ctx->escape, 1);
}

int psx_dctx_entry_hook(CPUState* cpu, uint32_t entry) {
  int n = s_hook_count;
  if (n <= 0) return 0;
  const uint32_t phys = entry & 0x1FFFFFFFu;
  for (int i = 0; i < n; ++i) {
    if (s_hooks[i].address != phys) continue;
    cpu->owner->stats.hooks_fired++;
    // The hook receives the entry address as called, segment included. A nonzero result means it
    // replaced the function: pc becomes the return address, and the 1 returned here tells the
    // caller to skip the body.
    if (s_hooks[i].fn(cpu, entry, s_hooks[i].user)) {
      cpu->pc = cpu->gpr[31];
      return 1;
    }
    // Read again because the hook may itself have registered or cleared hooks.
    n = s_hook_count;
  }
  return 0;
}

void psx_dctx_note_stripped_hook(CPUState* cpu) { cpu->owner->stats.hooks_stripped++; }

int psx_dctx_text_ok(CPUState* cpu, uint32_t address) {
  const int64_t row = find_row(address);
  // An address without a row gives 0, like changed code, instead of raising a fault.
  if (row < 0) return 0;
  return text_check(cpu->owner, uint32_t(row)) ? 1 : 0;
}
