// Debug commands of the interrupt, DMA and timer family: the interrupt
// controller, exception entries and interrupt contexts, the watched word's
// stores, the DMA controller and its traces, the root counters and video
// timing, one broad snapshot for a guest that seems stuck (freeze_check)
// and the capture-freeze frame number. Emulation thread, inside a command.
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "diag/debug_server/debug_commands.h"
#include "host/host_debug_cmds.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "diag/fntrace.h"
#include "diag/psx_diag.h"
#include "host/host_frame.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_diag.h"

// Turns live counters, device registers and history rings into JSON replies, one handler per
// command. Small replies go straight out through debug_server_send_fmt; larger ones are built in a
// DebugReply that must be opened, filled and sent in that order, with an "oom" error when the open
// fails. The ring handlers mostly share one walk: take the running total, limit it to what the
// ring still holds, limit that to the requested count, then print from oldest to newest using the
// sequence number modulo the ring size. Only the DMA trace clear and the capture-freeze command
// change state that others can see.
extern uint32_t i_stat, i_mask;

// Zero means no freeze is set. Any other value N counts as frozen once the current frame reaches
// N, as handle_capture_freeze works it out.
uint32_t g_capture_freeze_frame = 0;

namespace {

// The position is the source index used by exc_src_deliveries and exc_src_cycles, so the order
// must match those arrays. The first eleven names follow bits 0 to 10 of the PlayStation interrupt
// status register; the last has no bit there.
const char* const kSources[12] = {"vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1",
                                  "tmr2", "sio0", "sio1", "spu", "lightpen", "sw"};

// Both ends are inclusive and a negative bound leaves its side open: lo 100 with hi -1 accepts
// frame 100 and everything later, and two negative bounds accept every frame. Taking f as long
// long keeps large unsigned frame numbers from turning negative.
bool frame_in(long long f, int lo, int hi) { return (lo < 0 || f >= lo) && (hi < 0 || f <= hi); }

}  // namespace

// The recent-function histogram: up to 16 (func, count) slots, a new
// function taking the first least-counted slot only while that count is 1
// or less, then sorted by count (stable). A slot's function is found by one
// compare of all 16 at once; counts start at 1, so the first least-counted
// slot at or below 1 is the first slot still at 1 (a mask of those), and
// with none a new function is left out.
int freeze_check_histogram(const uint32_t* funcs, uint32_t n, FreezeHistSlot* slots, uint32_t* lo, uint32_t* hi) {
  // Slots fill from the front, so slots[0] to slots[used - 1] are the valid ones; the rest of the
  // caller's array is never written.
  int used = 0;
  *lo = *hi = 0;
  // A copy of the slots' function addresses, packed side by side so that four fit in one vector
  // load; the aligned load below needs the 16-byte alignment. Each write to a slot's func must be
  // repeated here, or later lookups miss it.
  alignas(16) uint32_t held[16] = {};
  // Bit k stands for slot k in both masks.
  uint32_t live = 0, ones = 0;  // slots in use; slots whose count is 1
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = funcs[i];
    // The first address seeds both bounds. Without the i == 0 test, *lo would stay at its initial
    // 0 whatever the input.
    if (i == 0 || f < *lo) *lo = f;
    if (i == 0 || f > *hi) *hi = f;
#if defined(__SSE2__)
    // Puts the address in all four lanes; each pass then yields four match bits, shifted to their
    // slot numbers. A match in slot 6 is found in pass q = 1 as lane 2, so 0x4 << 4 gives 0x40,
    // which is bit 6.
    const __m128i key = _mm_set1_epi32(int(f));
    uint32_t match = 0;
    for (int q = 0; q < 4; ++q)
      match |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(
                   _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(held + 4 * q)), key))))
               << (4 * q);
#else
    // Builds the same 16-bit mask one slot at a time, so the code after it does not depend on
    // which branch was compiled.
    uint32_t match = 0;
    for (int k = 0; k < 16; ++k) match |= uint32_t(held[k] == f) << k;
#endif
    // Unused entries of held are zero and would match a function address of 0; masking with live
    // leaves only slots that were really opened.
    match &= live;
    if (match) {  // a function has one slot at most
      const int at = __builtin_ctz(match);
      // The post-increment compares the old count: going from 1 to 2 clears the slot's bit in
      // ones, and from then on the slot can no longer be replaced.
      if (slots[at].count++ == 1) ones &= ~(1u << at);
    } else if (used < 16) {
      slots[used] = {f, 1};
      held[used] = f;
      live |= 1u << used;
      ones |= 1u << used;
      ++used;
    } else if (ones) {
      // The replaced slot starts again at 1, so its bit in ones stays set. With slots 3 and 5 at
      // 1, a new function takes slot 3, and the next new one takes slot 3 again. A function that
      // was pushed out and comes back also restarts at 1, so a count can be lower than the true
      // number of calls. Left-out functions still move lo and hi.
      const int least = __builtin_ctz(ones);
      slots[least] = {f, 1};
      held[least] = f;
    }
  }
  // The strict comparison is what keeps ties in place: counts 1, 3, 3 become 3, 3, 1 with the
  // earlier 3 still first. Sorting moves slots without moving held or the masks, so it has to come
  // after the last lookup.
  for (int a = 1; a < used; ++a)  // insertion sort keeps equal counts in order
    for (int b = a; b > 0 && slots[b].count > slots[b - 1].count; --b) {
      const FreezeHistSlot t = slots[b];
      slots[b] = slots[b - 1];
      slots[b - 1] = t;
    }
  // The caller must read no further than this count; it is 0 for empty input.
  return used;
}

// ---- interrupt controller and exceptions ------------------------------------------------

void handle_irq_state(int id, const char*) {
  // Register 12 of coprocessor 0 is the status register. With no CPU attached it is reported as 0,
  // which also makes IEc, IM2 and BEV read 0.
  const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
  // pending covers only the interrupt controller's side: it can be non-zero while the CPU takes
  // nothing, because IEc (bit 0) or IM2 (bit 10) is clear. A status of 0x00400401 gives IEc 1, IM2
  // 1 and BEV 1, the last from bit 22.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
      "\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1u), int((sr >> 10) & 1u), int((sr >> 22) & 1u),
      dma_get_dpcr(), dma_get_dicr());
}

// Sends the reply in pieces instead of building it first, so the header, with its count, leaves
// before any entry has been looked at.
void handle_imask_trace(int id, const char* request) {
  int next = 0, total = 0;
  const PsxImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
  // The total keeps growing after the ring wraps, so the readable part is the smaller of the total
  // and the ring size.
  const int held = total < PSX_IMASK_TRACE ? total : PSX_IMASK_TRACE;
  int n = json_get_int(request, "count", 64);
  if (n > held) n = held;
  // A count below 1 still shows the newest entry if there is one. With 10 entries held, a request
  // for 64 gives 10 and a request for 0 gives 1.
  if (n < 1) n = held > 0 ? 1 : 0;
  const bool only_b7c = json_get_int(request, "only_b7c", 0) != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[",
                        id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), total, n);
  // Tracks whether an entry was already sent. The loop index cannot decide the comma, since the
  // filter may skip the first entries.
  bool any = false;
  for (int k = 0; ring && k < n; ++k) {
    // next is taken as the slot after the newest entry, so next - n is the oldest one wanted.
    // Adding the ring size keeps the value from going negative: with next 2 and n 5 the walk
    // starts three slots before the end of the ring and wraps to slot 0.
    const PsxImaskTraceEntry& e = ring[(next - n + k + PSX_IMASK_TRACE) % PSX_IMASK_TRACE];
    // The filter applies inside the newest n entries and does not reach further back, so fewer
    // entries than the announced count may follow.
    if (only_b7c && !e.bit7_cleared) continue;
    if (any) debug_server_send_fmt(",");
    debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,"
                          "\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
                          e.old_mask, e.new_mask, e.func, e.store_pc, e.width, e.bit7_set, e.bit7_cleared,
                          e.in_exception);
    any = true;
  }
  debug_server_send_fmt("]}");
}

void handle_irq_exc_stats(int id, const char*) {
  const PsxIrqDiag& d = g_psx_irq_diag;
  uint64_t seq = 0;
  // Called only for the sequence total, which becomes the deliveries field; the returned ring is
  // not needed here.
  interrupts_irqctx_ring(&seq);
  DebugReply r;
  if (!debug_reply_open(&r, 2048, 2048)) return debug_reply_error(id, "oom");
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                  "\"exc_cycles\":%llu,\"src\":{",
                  id, (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count,
                  (unsigned long long)seq, (unsigned long long)d.exc_exits_total,
                  (unsigned long long)d.exc_cycles_total);
  // The bound 12 is the length of kSources and must change together with it, as both arrays in d
  // are read with the same index.
  for (int i = 0; i < 12; ++i)
    debug_reply_put(&r, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i],
                    (unsigned long long)d.exc_src_deliveries[i], (unsigned long long)d.exc_src_cycles[i]);
  // Closes the src object and then the reply.
  debug_reply_put(&r, "}}");
  debug_reply_send(&r);
}

// Picks the newest count entries first and applies the frame range to those, so a range that lies
// further back gives an empty list unless count is raised as well.
void handle_irqctx_ring(int id, const char* request) {
  const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
  const int count = debug_clamp(json_get_int(request, "count", 128), 1, int(PSX_IRQCTX_RING));
  uint64_t total = 0;
  const PsxIrqCtxEntry* ring = interrupts_irqctx_ring(&total);
  const uint64_t held = total < PSX_IRQCTX_RING ? total : PSX_IRQCTX_RING;
  // n never exceeds total, so total - n below cannot wrap around. With a total of 10 and a count
  // of 4, sequences 6 to 9 are printed.
  const uint64_t n = uint64_t(count) < held ? uint64_t(count) : held;
  DebugReply r;
  // The buffer grows with the number of entries: 480 bytes for each, plus 512 so that the header
  // and the tail still have room when n is 0.
  if (!debug_reply_open(&r, size_t(n) * 480 + 512, size_t(n) * 480)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  for (uint64_t s = total - n; ring && s < total && !r.full; ++s) {
    const PsxIrqCtxEntry& e = ring[s % PSX_IRQCTX_RING];
    if (!frame_in(e.frame, lo, hi)) continue;
    // The format and the arguments are matched by position only, and several reply names differ
    // from the fields they show, such as take_pc for latched_pc and redirects for restarts. Add or
    // move both sides together. The signed cast lets a negative dma_depth print as such.
    debug_reply_entry(
        &r,
        "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
        "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
        "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
        "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
        "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
        "\"exit_cycle\":%llu}",
        (unsigned long long)e.seq, (unsigned long long)e.cycle_entry, e.frame, e.vblank_pending, e.word_79d44,
        e.cdrom_dma, int32_t(e.dma_depth), e.sr, e.istat, e.imask, e.latched_pc, e.epc, e.exit_pc, e.reason,
        e.same_thread, e.restored, e.v0_exit, e.v0_entry, e.v1_exit, e.v1_entry, e.ra_exit, e.ra_entry, e.restarts,
        e.sp_entry, e.pump_site, (unsigned long long)e.cycle_exit);
  }
  // Lets the client see how many entries came out after the frame filter and the space limit,
  // which may be fewer than it asked for.
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

// Takes no parameters: it reports whatever the 32-slot ring holds, oldest first.
void handle_d44_ring(int id, const char*) {
  uint32_t count = 0;
  const PsxWatchStore* ring = memory_get_watch_store_ring(&count);
  DebugReply r;
  if (!debug_reply_open(&r, 8192, 7936)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)count);
  const uint32_t n = count < 32 ? count : 32;
  // With a count of 40, n is 32 and the walk covers sequences 8 to 39, starting at slot 8, the
  // oldest record left. Below 32 stores it starts at 0.
  for (uint32_t s = count - n; ring && s < count; ++s) {
    const PsxWatchStore& e = ring[s % 32];
    // An entry that is refused ends the list, but the closing brackets are still added after the
    // loop, so the reply stays complete JSON.
    if (!debug_reply_entry(&r,
                           "{\"seq\":%u,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                           "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                           e.seq, e.frame, e.old_value, e.value, e.store_pc, int32_t(e.dma_depth), int32_t(e.dma_ch),
                           e.dma_madr, e.dma_bcr))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_freeze_check(int id, const char* request) {
  // The upper limit equals the length of funcs below; raising one without the other would let the
  // copy run past the array.
  const int window = debug_clamp(json_get_int(request, "window", 256), 1, 65536);
  uint64_t checks = 0, entries = 0, reentry = 0;
  uint32_t dispatches = 0, in_exc = 0, cooldown = 0;
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);
  int sio_pending = 0, sio_countdown = 0, card_active = 0;
  uint16_t sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
  // The function-entry ring's newest `window` records.
  const uint64_t T = debug_rings().fn_entry_seq;
  // Avoids unsigned wrap-around early in a run: with 100 records and a window of 256, the copy
  // starts at 0 and n becomes 100.
  const uint64_t first = T > uint64_t(window) ? T - uint64_t(window) : 0;
  // Static because 65536 addresses take 256 KB, a lot for a stack frame. All calls share it, so
  // the handler must not run twice at once.
  static uint32_t funcs[65536];
  uint32_t n = 0;
  for (uint64_t s = first; s < T; ++s) funcs[n++] = debug_rings().fn_entry[s % FN_ENTRY_RING].func;
  FreezeHistSlot slots[16];
  uint32_t lo = 0, hi = 0;
  // Must follow the copy, which sets n. The slots, lo and hi all describe this window only, not
  // the whole run.
  const int used = freeze_check_histogram(funcs, n, slots, &lo, &hi);
  uint32_t pz_addr = 0, pz_ra = 0, pz_safe = 0;
  int pz_exc = 0;
  dirty_ram_pczero_first(&pz_addr, &pz_ra, &pz_safe, &pz_exc);
  const PsxIrqDiag& d = g_psx_irq_diag;
  // Only there to receive the ring pointer from sio_get_irq_ring; the reply uses that call's
  // return value alone.
  const SioIrqEntry* sio_ring = nullptr;
  DebugReply r;
  // The limit of 8128 leaves 64 bytes for the end of the reply. A histogram entry takes at most 36
  // characters here, as its count has no more than five digits, so one begun at length 8127 ends
  // at 8163 and the two closing brackets still fit.
  if (!debug_reply_open(&r, 8192, 8128)) return debug_reply_error(id, "oom");
  // The first half of one flat object; its trailing comma is continued by the next put.
  // async_rfe_resume_pc, async_rfe_set and reach_async are filled with constant zeros, so they say
  // nothing about the guest. With this many arguments, a field added to the text needs its value
  // at the same position below.
  debug_reply_put(
      &r,
      "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
      "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
      "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
      "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
      "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
      "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
      "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
      "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
      "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
      "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,",
      id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)checks, dispatches, int(in_exc),
      int(cooldown), (unsigned long long)entries, (unsigned long long)reentry, sio_pending, sio_countdown, sio_stat,
      sio_ctrl, card_active, i_stat, i_mask, 0u, g_dirty_safe_resume_pc, 0ull,
      (unsigned long long)g_async_rfe_fire_count, (unsigned long long)g_sentinel_reach_dirty,
      (unsigned long long)g_sentinel_reach_traps, 0u, (unsigned long long)g_dirty_ram_blocks_run,
      (unsigned long long)g_dirty_ram_insns_run, (unsigned long long)g_dirty_ram_aborts,
      (unsigned long long)g_dirty_ram_guard_yields, (unsigned long long)g_slice_fired,
      (unsigned long long)g_slice_irq_taken, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
      g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable,
      (unsigned long long)T);
  // Continues the object and leaves the hist array open for the loop. step_count, run_to and
  // pczero_async_rfe are constants as well. The window field is the clamped request, while
  // recent_total is the number of records really copied, so the two differ early in a run.
  debug_reply_put(
      &r,
      "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
      "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":0,\"run_to\":0,"
      "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
      "\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
      "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
      "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
      sio_get_irq_ring(&sio_ring, nullptr), sio_get_seq(), int(sio_get_mc_max_state()), int(sio_get_mc_abort_count()),
      int(sio_get_mc_read_done()), int(sio_get_tx_writes()), (unsigned long long)psx_get_cycle_count(),
      (unsigned long long)s_frame_count, psx_host_guest_held(), debug_server_is_connected() ? 1 : 0, window, lo, hi,
      n, (unsigned long long)g_pczero_count, pz_addr, pz_ra, uint32_t(pz_exc), 0u, pz_safe,
      (unsigned long long)d.nestgate_depth, (unsigned long long)d.nestgate_rfepend,
      (unsigned long long)d.nestgate_escreason, (unsigned long long)d.nestgate_iec);
  // Checks the length before each entry, so a long first part shortens the histogram instead of
  // cutting an entry in half.
  for (int k = 0; k < used && r.len < 8128; ++k)
    debug_reply_put(&r, "%s{\"func\":\"0x%08X\",\"count\":%u}", k ? "," : "", slots[k].func, slots[k].count);
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// ---- DMA --------------------------------------------------------------------------------

void handle_dma_state(int id, const char*) {
  // Both structures start zeroed, so a field the getters leave alone prints as 0 and not as stack
  // contents.
  DmaDebugState s = {};
  dma_debug_get_state(&s);
  GpuOtStats o = {};
  dma_debug_get_gpu_ot_stats(&o);
  DebugReply r;
  if (!debug_reply_open(&r, 4096, 3904)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
  // The PlayStation's DMA controller has seven channels, 0 to 6.
  for (int c = 0; c < 7; ++c)
    debug_reply_entry(&r,
                      "{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                      "\"remaining_words\":%u,\"cycles_accum\":%u}",
                      c, s.ch[c].madr, s.ch[c].bcr, s.ch[c].chcr, s.ch[c].busy, s.ch[c].remaining, s.ch[c].cycles);
  // Ends the channel array and opens the cancel array. The words_last and words_max fields are
  // read from last_steps and max_steps.
  debug_reply_put(&r,
                  "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                  "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                  "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
                  "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                  (unsigned long long)o.walks_started, (unsigned long long)o.starts_ignored,
                  (unsigned long long)o.walks_completed, (unsigned long long)o.walks_cancelled, o.last_nodes,
                  o.max_nodes, o.last_steps, o.max_steps, (unsigned long long)o.last_cycles,
                  (unsigned long long)o.max_cycles, o.walk_active, (unsigned long long)o.chcr_reads,
                  (unsigned long long)o.chcr_reads_during_walks, o.cancel_count, o.initiator_pc);
  // A second array begins here. The entry texts carry no commas of their own, so the reply has to
  // be told that a new list starts.
  debug_reply_list(&r);
  const uint32_t n = o.cancel_count < 8 ? o.cancel_count : 8;
  for (uint32_t k = 0; k < n; ++k) {
    // The ring has eight slots and cancel_count keeps running. At 11 cancels, n is 8 and the walk
    // starts at slot 3, the oldest, and ends at slot 2, the newest.
    const GpuOtCancel& c = o.cancels[(o.cancel_count - n + k) % 8];
    debug_reply_entry(&r, "{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                      c.store_pc, c.chcr, c.nodes, c.steps, c.cycles, c.polls);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_dma_trace_dump(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, int(DMA_TRACE_SIZE));
  const DmaTraceEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  const uint64_t oldest = total >= DMA_TRACE_SIZE ? total - DMA_TRACE_SIZE : 0;
  // Starts count entries before the end, or at 0 when fewer were recorded: a total of 1000 with a
  // count of 256 starts at 744. Testing before subtracting keeps the unsigned difference from
  // wrapping.
  uint64_t first = uint64_t(count) >= total ? 0 : total - uint64_t(count);
  if (first < oldest) first = oldest;
  // Sized from the requested count and not from what is held. count is at least 1, so cap is at
  // least 768 and cap - 512 cannot fall below 256.
  const size_t cap = size_t(count) * 512 + 256;
  DebugReply r;
  if (!debug_reply_open(&r, cap, cap - 512)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
  for (uint64_t s = first; ring && s < total && !r.full; ++s) {
    const DmaTraceEntry& e = ring[s % DMA_TRACE_SIZE];
    // A slot is printed only if its record carries the sequence number expected there; one left
    // empty or holding another record is passed over, so gaps in seq are possible.
    if (e.seq != s) continue;
    // The record stores its kind as a letter; a letter other than these three is still listed, as
    // "unknown".
    const char* kind = e.kind == 'S' ? "start" : e.kind == 'W' ? "write" : e.kind == 'C' ? "complete" : "unknown";
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                      "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                      "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                      "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      (unsigned long long)e.seq, e.frame, kind, uint32_t(e.channel), e.words, e.madr, e.bcr, e.chcr,
                      e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.func, e.store_pc);
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_dma_trace_clear(int id, const char*) {
  dma_debug_clear_trace();
  debug_reply_ok(id);
}

void handle_dma_hold_stats(int id, const char*) {
  GpuHoldStats h = {};
  // The null second argument asks for the totals without the ring.
  dma_debug_get_gpu_hold(&h, nullptr);
  // The reply's names are shifted against the structure's: words shows steps, and steps shows
  // polls. handle_dma_hold_ring uses the same naming, so a change here should be made there too.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
      "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
      id, (unsigned long long)s_frame_count, (unsigned long long)h.holds, (unsigned long long)h.cycles,
      (unsigned long long)h.host_us, (unsigned long long)h.steps, (unsigned long long)h.polls,
      (unsigned long long)h.exc_holds, (unsigned long long)h.exc_cycles, (unsigned long long)h.exc_host_us);
}

void handle_dma_hold_ring(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, int(GPU_HOLD_RING_SIZE));
  const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
  GpuHoldStats h = {};
  const GpuHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&h, &ring);
  // holds counts every hold since the start of counting, so it serves both as the total and as the
  // sequence number after the newest record.
  const uint64_t held = h.holds < GPU_HOLD_RING_SIZE ? h.holds : GPU_HOLD_RING_SIZE;
  const uint64_t n = uint64_t(count) < held ? uint64_t(count) : held;
  DebugReply r;
  // With n at 0, subtracting 4 would wrap to a huge unsigned limit, hence the separate case. For n
  // = 2 the sizes are 776 and 516.
  if (!debug_reply_open(&r, size_t(n) * 260 + 256, n ? size_t(n) * 260 - 4 : 0)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)h.holds);
  for (uint64_t s = h.holds - n; ring && s < h.holds && !r.full; ++s) {
    const GpuHoldRecord& e = ring[s % GPU_HOLD_RING_SIZE];
    // As in the interrupt context ring, the frame range narrows the newest n records and does not
    // search older ones.
    if (!frame_in(e.frame, lo, hi)) continue;
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                      "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                      (unsigned long long)e.number, (unsigned long long)e.start_cycle, e.frame, e.cycles, e.steps,
                      e.polls, e.host_us, e.store_pc, e.madr_after, e.in_exception, e.still_active);
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_sp_ring(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 64), 1, int(FNTRACE_SPDOM_SIZE));
  // The acquire order keeps the ring reads below from being moved ahead of this load. The count is
  // read once, so the whole reply works from the same total even if it grows meanwhile.
  const uint64_t total = g_spdom_seq.load(std::memory_order_acquire);
  const uint64_t held = total < FNTRACE_SPDOM_SIZE ? total : FNTRACE_SPDOM_SIZE;
  const uint64_t n = uint64_t(count) < held ? uint64_t(count) : held;
  DebugReply r;
  if (!debug_reply_open(&r, size_t(n) * 200 + 256, size_t(n) * 200)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  for (uint64_t k = 0; k < n && !r.full; ++k) {
    // Adding k before subtracting n is harmless in unsigned arithmetic because n is at most total:
    // with a total of 5 and n of 3, the slots come from sequences 2, 3 and 4.
    const SpDomEntry& e = g_spdom_ring[(total + k - n) % FNTRACE_SPDOM_SIZE];
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                      "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                      (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.prev_sp, e.new_sp, e.target,
                      e.ra, e.tcb);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// ---- timers and timing ------------------------------------------------------------------

void handle_timers_state(int id, const char*) {
  // One element for each of the three root counters. They are not initialised here, so the
  // snapshot call has to fill all five arrays before the reply reads them.
  uint16_t count[3], target[3];
  uint32_t mode[3], line[3], frac[3];
  timers_get_snapshot(count, mode, target, line, frac);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"timers\":[{\"ch\":0,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,"
      "\"frac\":%u},{\"ch\":1,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u},"
      "{\"ch\":2,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}]}",
      id, count[0], mode[0], target[0], int(line[0]), frac[0], count[1], mode[1], target[1], int(line[1]), frac[1],
      count[2], mode[2], target[2], int(line[2]), frac[2]);
}

void handle_cycles_to_next_event(int id, const char*) {
  // The overall distance is asked for without arguments, while each device gets the current
  // interrupt mask. Printing them side by side shows which device lies nearest to its next
  // interrupt.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
      "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask), cdrom_cycles_to_irq(i_mask),
      dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

// Despite the name, the reply holds counters and timing constants, not a rate; a client gets a
// rate by subtracting the counters of two replies.
void handle_vblank_rate(int id, const char*) {
  int dcnt = 0, dmin = 0, dmax = 0;
  gpu_get_draw_offset_stats(&dcnt, &dmin, &dmax);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
      "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
      "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_psx_irq_diag.vblank_deliver_count,
      (unsigned long long)g_pollhack_vblank_count, dmin, dmax, uint32_t(dcnt),
      psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles, g_psx_lines_per_frame,
      psx_video_timing_generation());
}

void handle_capture_freeze(int id, const char* request) {
  // A missing or negative frame leaves the setting alone, so the command also works as a plain
  // query. Sending 0 turns the freeze off.
  const int frame = json_get_int(request, "frame", -1);
  if (frame >= 0) g_capture_freeze_frame = uint32_t(frame);
  // The frame counter is cut to 32 bits to compare it with the stored number.
  const uint32_t cur = uint32_t(s_frame_count);
  // True from the chosen frame on: with 100 stored, frame 99 gives 99 < 99 and is not frozen,
  // while frame 100 gives 99 < 100 and is. A stored 0 never counts as frozen.
  const int frozen = g_capture_freeze_frame != 0 && g_capture_freeze_frame - 1u < cur;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                        g_capture_freeze_frame, cur, frozen);
}
