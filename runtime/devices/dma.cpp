// DMA controller (see dma.h).
//
// Channel registers are stored exactly as written. Transfers fall in three
// kinds: at once (PIO, OTC, GPU and SPU blocks), over guest time (MDEC in and
// out at 1 and 14 cycles per word, CD-ROM at one word per cycle, the GPU
// linked list at one cycle per header and payload word), and the GPU and SPU
// blocks whose data moves at once but whose completion waits one (GPU) or 48
// (SPU) guest cycles per word. Completion sets the channel's DICR flag and
// raises interrupt line 3 on the master flag's rising edge.
//
// While a transfer, an advance step or a host sector write runs,
// g_dma_exec_depth is above 0 and the g_dma_cur_* globals name the channel,
// so the memory write path can attribute RAM stores to DMA.
#include "runtime/devices/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/diag_host.h"
#include "diag/diag_ring.h"
#include "diag/event_ring.h"
#include "diag/psx_diag.h"
#include "platform/plat_memory.h"
#include "platform/plat_time.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/devices/dma_gpu_ll.h"
#include "runtime/devices/dma_neighbours.h"
#include "runtime/devices/dma_snapcursor.h"
#include "runtime/devices/mdec.h"

enum : uint32_t {
  CHCR_FROM_RAM = 1u << 0,
  CHCR_BACKWARD = 1u << 1,
  CHCR_BUSY = 1u << 24,
  CHCR_TRIGGER = 1u << 28,
  // The ordering-table channel has only its start, trigger and one unused
  // bit; it always counts backwards, so its step bit reads 1.
  OTC_CHCR_WRITABLE = CHCR_BUSY | CHCR_TRIGGER | 1u << 30,
  DICR_FORCE = 1u << 15,
  DICR_MASTER_ENABLE = 1u << 23,
  DICR_FLAGS = 0x7F000000u,
  // The flag bits 24 to 30 are left out because write_dicr treats them differently: writing a 1
  // clears them. Bit 31 is left out because dicr_computed derives it on each read.
  DICR_WRITABLE = 0x00FF803Fu,  // bit 6 reads 0
  MADR_BITS = 0x00FFFFFFu,
  CD_WINDOW_LO = 0x1C0000u,  // loads into 0x1C0000..0x1FFFFF are not overlays
  CD_WINDOW_SPAN = 0x3FFFFu,
  MDEC_OUT_CYCLES_PER_WORD = 14,
  SPU_CYCLES_PER_WORD = 48,
};

struct DmaChannel {
  uint32_t madr, bcr, chcr;
};

// A transfer that moves its words as guest time passes. While active it holds 1 <= remaining <=
// total; when it ends or is cancelled the whole record is zeroed, and async_valid refuses an
// inactive record with anything left in it.
struct DmaAsyncTransfer {
  uint8_t active, started;
  uint32_t total, remaining;
  uint32_t credit;  // guest cycles earned and not yet spent, saturating
  uint32_t start;   // masked start address (CD-ROM)
};

// A transfer whose data is already in place and whose completion is still to come. `cycles` counts
// down in dma_advance, while `words` stays at the block's length.
struct DmaDelayedComplete {
  uint8_t pending;
  uint32_t words, cycles;
};

// Everything the state section holds.
struct DmaState {
  DmaChannel ch[DMA_CHANNELS];
  uint32_t dpcr, dicr;  // DICR without bit 31
  DmaAsyncTransfer mdec_in, mdec_out, cdrom;
  GpuLinkedListState ll;
  DmaDelayedComplete delayed[DMA_CHANNELS];
};

static DmaState s;
// The store that started each channel. Timed transfers move their words long after that store, so
// dma_advance copies the value back into g_dma_initiator_pc before moving more. It is not part of
// the state section.
static uint32_t s_dma_ch_initiator_pc[DMA_CHANNELS];

// Diagnostics: never read back into guest behaviour.
static DmaTraceEntry (&dma_trace)[DMA_TRACE_SIZE] =
    plat_mem_table<DmaTraceEntry[DMA_TRACE_SIZE]>("the DMA trace", PLAT_TABLE_TRACE);
static uint64_t dma_trace_seq;
static DmaCdromCapture cdrom_dma_active_entry;
static DmaCdromCapture (&cdrom_dma_history)[DMA_CD_HISTORY_SIZE] =
    plat_mem_table<DmaCdromCapture[DMA_CD_HISTORY_SIZE]>("the CD-ROM DMA history");
static uint64_t cdrom_dma_history_seq;
static int cdrom_dma_history_active;
struct CdDmaLogEntry {
  int32_t lba;
  uint32_t address, bytes;
};
static CdDmaLogEntry cd_dma_log[CD_DMA_LOG_SIZE];
static uint16_t cd_dma_log_head;
static uint32_t cd_dma_log_total;
static GpuOtStats gpu_ot_stats;
static uint32_t gpu_ot_polls_this_walk;
static uint64_t gpu_ot_start_cycle;
static GpuHoldStats s_hold_stats;
static GpuHoldRecord s_hold_ring[GPU_HOLD_RING_SIZE];
static void (*s_hold_service)() = nullptr;

// ---- small helpers ----------------------------------------------------------------

static inline uint32_t dicr_computed(uint32_t d) {
  // The master flag is computed and never stored. For example 0x04840000 has the master enable and
  // channel 2's flag set, so it reads as 0x84840000; without the master enable (0x04040000) bit 31
  // stays 0 unless the force bit is set.
  bool master = (d & DICR_FORCE) || ((d & DICR_MASTER_ENABLE) && (d & DICR_FLAGS));
  return (d & 0x7FFFFFFFu) | (master ? 0x80000000u : 0u);
}
static inline bool dicr_master(uint32_t d) { return dicr_computed(d) >> 31; }
// Each channel has four bits in DPCR with its enable on top: bit 11 for channel 2 and bit 15 for
// channel 3, the same bits that ll_running and dma_cdrom_transfer_active test directly.
static inline bool channel_enabled(int n) { return (s.dpcr >> (4 * n + 3)) & 1u; }
static inline bool channel_busy(int n) { return s.ch[n].chcr & CHCR_BUSY; }
// Drops the two low bits and folds the address into RAM, so a transfer always begins on a word.
// MADR itself keeps what the guest wrote until a transfer stores its end address.
static inline uint32_t dma_addr_start(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFCu; }
// Wraps at both ends of RAM: with a RAM mask of 0x1FFFFF, stepping back from 0 gives 0x1FFFFC and
// stepping on from 0x1FFFFC gives 0.
static inline uint32_t dma_addr_step(uint32_t a, int32_t step) {
  return (a + (uint32_t)step) & g_psx_ram_mask & 0x7FFFFFu;
}
static inline int32_t channel_step(int n) { return (s.ch[n].chcr & CHCR_BACKWARD) ? -4 : 4; }
static inline uint32_t sat_add(uint32_t a, uint32_t b) { return a + b < a ? 0xFFFFFFFFu : a + b; }
// One unsigned comparison tests both ends: 0x1BFFFC minus the base wraps to 0xFFFFFFFC and is
// outside, while 0x1FFFFC gives 0x3FFFC and is inside.
static inline bool outside_cd_window(uint32_t a) { return a - CD_WINDOW_LO > CD_WINDOW_SPAN; }
// Guest cycles a timed transfer may hold for its next words: never more than
// its remaining words cost. The advance keeps the credit there (any credit
// beyond it moves the same words at the same moments), so a live section
// always passes the bound the state reader checks.
static inline uint32_t credit_cap(const DmaAsyncTransfer& r, uint32_t cost) { return r.remaining * cost; }
static inline void cap_credit(DmaAsyncTransfer& r, uint32_t cost) {
  if (r.credit > credit_cap(r, cost)) r.credit = credit_cap(r, cost);
}
static inline uint32_t istat() { return memory_regs()->i_stat; }
// Without an installed service, the ordinary device service is used.
static inline void hold_service() { (s_hold_service ? s_hold_service : psx_devices_service_to_now)(); }

// Callers pass DICR and I_STAT as they were before the change; the "after" values are read here,
// so the call has to follow the change. Channel -1 marks a register write that belongs to no
// channel. The index mask needs DMA_TRACE_SIZE to be a power of two.
static void trace_dma(uint32_t kind, int ch, uint32_t words, uint32_t reg, uint32_t value, uint32_t mask,
                      uint32_t dicr_before, uint32_t istat_before) {
  if (!diag_server_rings_on()) return;
  DmaTraceEntry& e = dma_trace[dma_trace_seq & (DMA_TRACE_SIZE - 1)];
  e.seq = dma_trace_seq++;
  e.frame = (uint32_t)s_frame_count;
  e.kind = kind;
  e.channel = ch;
  e.words = words;
  e.reg = reg;
  e.value = value;
  e.mask = mask;
  if (ch >= 0) {
    e.madr = s.ch[ch].madr;
    e.bcr = s.ch[ch].bcr;
    e.chcr = s.ch[ch].chcr;
  } else {
    e.madr = e.bcr = e.chcr = 0;
  }
  e.dpcr = s.dpcr;
  e.dicr_before = dicr_computed(dicr_before);
  e.dicr_after = dicr_computed(s.dicr);
  e.istat_before = istat_before;
  e.istat_after = istat();
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
}

// Word counts: BS' and BA' replace a zero by 0x10000 and 1.
static inline uint32_t bs_of(int n) { return s.ch[n].bcr & 0xFFFFu; }
static inline uint32_t ba_of(int n) { return s.ch[n].bcr >> 16; }
// The largest product with ba1 is 0x10000 * 0xFFFF = 0xFFFF0000, which still fits in 32 bits.
static inline uint32_t bs1(int n) { return bs_of(n) ? bs_of(n) : 0x10000u; }
static inline uint32_t ba1(int n) { return ba_of(n) ? ba_of(n) : 1u; }
static inline uint32_t sync_mode(int n) { return (s.ch[n].chcr >> 9) & 3u; }

// BCR 0x00040010 in sync mode 1 means 4 blocks of 16, so 64 words; in mode 0 only the low half
// counts and gives 16. The GPU in mode 1 is the one case where a zero field really means no words,
// and run_gpu then completes at once.
static uint32_t channel_word_count(int n) {
  uint32_t m = sync_mode(n);
  switch (n) {
    case DMA_CH_GPU:
      return m == 1 ? bs_of(n) * ba_of(n) : bs1(n);
    case DMA_CH_CDROM:
      // A block size of 0 takes the length from the CD-ROM side instead of reading it as 0x10000.
      if (bs_of(n) == 0) return cdrom_dma_sector_word_count();
      return m == 1 ? bs_of(n) * ba1(n) : bs_of(n);
    case DMA_CH_OTC:
      return bs1(n);
    default:
      return m == 1 ? bs1(n) * ba1(n) : bs1(n);
  }
}

// ---- completion -------------------------------------------------------------------

static void complete_transfer(int n) {
  uint32_t before = s.dicr, ist = istat();
  s.ch[n].chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
  if ((s.dicr & DICR_MASTER_ENABLE) && (s.dicr & (1u << (16 + n)))) {
    s.dicr |= 1u << (24 + n);
    // The master enable is known to be on here, so the master flag was low before exactly when
    // neither the force bit nor any channel flag was set. A second channel finishing while an
    // earlier flag is still up raises no new interrupt.
    if (!(before & (DICR_FORCE | DICR_FLAGS))) psx_irq_raise(DMA_IRQ_LINE, (s.dicr >> 24) & 0x7F);
  }
  trace_dma('C', n, 0, 0, 0, 0, before, ist);
  event_ring_record_aux(EV_DMA_DONE, n, s.ch[n].chcr);
  event_ring_record_aux(EV_DEQ, n + 1, s.ch[n].chcr);
}

static void arm_delayed(int n, uint32_t words, uint32_t cycles) {
  s.delayed[n] = DmaDelayedComplete{1, words, cycles};
  event_ring_record_aux(EV_DMA_SCHED, n, s.ch[n].chcr);
}

// A block whose data has moved: at once under a render pass, else after the
// modelled delay.
static void complete_after(int n, uint32_t words, uint64_t cycles) {
  if (g_psx_render_pass_active) {
    complete_transfer(n);
    return;
  }
  // Clamped because the SPU's product of words and cycles is formed in 64 bits and the countdown
  // has only 32.
  arm_delayed(n, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cycles);
}

// ---- CD-ROM capture ----------------------------------------------------------------

static void open_cdrom_capture(uint32_t start, uint32_t words) {
  DmaCdromCapture& e = cdrom_dma_active_entry;
  std::memset(&e, 0, sizeof e);
  e.seq = cdrom_dma_history_seq++;
  e.frame_start = (uint32_t)s_frame_count;
  e.start_address = e.end_address = start;
  e.words_requested = words;
  e.bcr = s.ch[DMA_CH_CDROM].bcr;
  e.chcr = s.ch[DMA_CH_CDROM].chcr;
  e.dpcr = s.dpcr;
  e.dicr_start = dicr_computed(s.dicr);
  e.istat_start = istat();
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  DmaCdromProbe p;
  dma_cdrom_probe(&p);
  e.lba_start = p.lba;
  e.sector_size_start = p.sector_size;
  e.fifo_pos_start = p.fifo_pos;
  e.mode = p.mode;
  e.fifo_unread_start = p.fifo_unread;
  cdrom_dma_history_active = 1;
}

// Keeps the first 16 and the last 16 words. For a transfer of 20 words, numbered from 0, `first`
// holds 0 to 15 and `last` has slid along to hold 4 to 19.
static void capture_cdrom_word(uint32_t w) {
  DmaCdromCapture& e = cdrom_dma_active_entry;
  if (e.first_count < 16) e.first[e.first_count++] = w;
  if (e.last_count < 16) {
    e.last[e.last_count++] = w;
  } else {
    std::memmove(e.last, e.last + 1, 15 * sizeof(uint32_t));
    e.last[15] = w;
  }
  e.words_moved++;
}

// Does nothing when no capture is open, so a cancel may call it at any time. On success it runs
// before complete_transfer, so dicr_end and istat_end do not yet show this transfer's own flag or
// interrupt.
static void finish_cdrom_dma_capture(uint32_t final_address, bool success) {
  if (!cdrom_dma_history_active) return;
  DmaCdromCapture& e = cdrom_dma_active_entry;
  e.frame_end = (uint32_t)s_frame_count;
  e.end_address = final_address;
  e.dicr_end = dicr_computed(s.dicr);
  e.istat_end = istat();
  DmaCdromProbe p;
  dma_cdrom_probe(&p);
  e.fifo_pos_end = p.fifo_pos;
  e.fifo_unread_end = p.fifo_unread;
  e.success = success;
  cdrom_dma_history[e.seq & (DMA_CD_HISTORY_SIZE - 1)] = e;
  cdrom_dma_history_active = 0;
}

static void cd_dma_log_append(int32_t lba, uint32_t address, uint32_t bytes) {
  // The head wraps through its 16-bit type alone, so CD_DMA_LOG_SIZE has to match that range.
  // cd_dma_log_get_entry relies on the same wrap when it masks a running index.
  cd_dma_log[cd_dma_log_head++] = CdDmaLogEntry{lba, address, bytes};
  cd_dma_log_total++;
}

// ---- GPU linked list ----------------------------------------------------------------

static uint32_t ll_resolve(void*, uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }
static uint32_t ll_read_word(void*, uint32_t a) { return psx_read_word(a); }
static void ll_observe_header(void*, uint32_t a, uint32_t header) { gpu_ws_validate_linked_list_header(a, header); }
static int ll_begin_node(void*, uint32_t a, uint32_t words) {
  gpu_ws_validate_linked_list_node(a, words);
  gpu_set_gp0_linked_list_node(a, (int)words);
  return 1;
}
static void ll_emit_word(void*, uint32_t a, uint32_t w) {
  gpu_set_gp0_source(a);
  gpu_write_gp0(w);
}
static void ll_emit_block(void*, uint32_t a, const uint32_t* words, uint32_t n) {
  gpu_write_gp0_block(words, n, a);
}

// Reads the walker's counters, so it has to run before they are reset: ll_cancel calls it ahead of
// dma_gpu_ll_cancel.
static void ll_note_walk_end() {
  GpuOtStats& st = gpu_ot_stats;
  st.last_nodes = s.ll.nodes_visited;
  st.last_steps = s.ll.steps;
  st.last_cycles = psx_get_cycle_count() - gpu_ot_start_cycle;
  if (st.last_nodes > st.max_nodes) st.max_nodes = st.last_nodes;
  if (st.last_steps > st.max_steps) st.max_steps = st.last_steps;
  if (st.last_cycles > st.max_cycles) st.max_cycles = st.last_cycles;
}

static void ll_complete(void*, int error) {
  gpu_ot_stats.walks_completed++;
  ll_note_walk_end();
  gpu_timeline_note(GPU_TL_LL_END, s.ll.nodes_visited, s.ll.steps);
  // A finished list leaves the end marker in MADR; a walk that stopped on an error leaves the
  // address of the node it had reached. This is set before complete_transfer, whose trace records
  // MADR.
  s.ch[DMA_CH_GPU].madr = error ? s.ll.node_address : GPU_LL_END;
  gpu_ws_end_linked_list();
  complete_transfer(DMA_CH_GPU);
}

// Filled by position, so the order must follow the members of GpuLinkedListOps; the block callback
// comes after the completion one.
static const GpuLinkedListOps gpu_ll_ops = {ll_resolve,   ll_read_word, ll_observe_header, ll_begin_node,
                                            ll_emit_word, ll_complete,  ll_emit_block};

// Runs when the guest clears the busy bit during a walk. The figures go into a ring of the last
// eight cancels. No flag is set and no interrupt raised, because complete_transfer is not called.
static void ll_cancel() {
  ll_note_walk_end();
  GpuOtStats& st = gpu_ot_stats;
  GpuOtCancel& c = st.cancels[st.cancel_count & 7];
  c.store_pc = g_debug_last_store_pc;
  c.chcr = s.ch[DMA_CH_GPU].chcr;
  c.nodes = st.last_nodes;
  c.steps = st.last_steps;
  c.cycles = st.last_cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)st.last_cycles;
  c.polls = gpu_ot_polls_this_walk;
  st.cancel_count++;
  st.walks_cancelled++;
  gpu_ws_end_linked_list();
  dma_gpu_ll_cancel(&s.ll);
}

// Clearing channel 2's enable in DPCR pauses the walk without cancelling it: the walker stays
// active, and dma_advance passes over it until the bit is set again.
static inline bool ll_running() {
  return s.ll.active && channel_busy(DMA_CH_GPU) && ((s.dpcr >> 11) & 1u);
}

// A list that runs past the node limit links back on itself and never
// ends: channel 2 stays busy, no flag comes, and the CPU, no longer held,
// shares the bus with the walk. Each burst walks LL_BURST_NODES headers
// (with their words) while the CPU waits, then the CPU has LL_CPU_SHARE
// cycles; the walker's delay counts down to the next burst.
enum : uint32_t {
  LL_BURST_NODES = 64,
  LL_CPU_SHARE = 64,
  // The longest wait after a burst: 64 nodes of one header and up to 255 words are 64 * 256 =
  // 16384 steps, plus the CPU's 64 cycles, so 16448. walker_valid uses it as the bound for a saved
  // delay.
  LL_BURST_DELAY_MAX = LL_CPU_SHARE + LL_BURST_NODES * 256,
};
static inline bool ll_endless() { return s.ll.active && s.ll.nodes_visited >= s.ll.node_limit; }

// Spends `cycles` on alternate waits and bursts. A burst of 64 nodes with 3 words each takes 256
// steps: the CPU is stalled for 256 cycles and the next burst is due after 256 + 64 = 320. Time
// left over after a burst counts towards the next wait.
static void ll_endless_advance(uint32_t cycles) {
  while (cycles >= s.ll.delay) {
    cycles -= s.ll.delay;
    const uint32_t steps0 = s.ll.steps;
    // Setting the count back by one burst lets the walker run until it meets the limit again. The
    // node limit must therefore be at least LL_BURST_NODES, or this would wrap; walker_valid
    // checks that for a loaded state.
    s.ll.nodes_visited = s.ll.node_limit - LL_BURST_NODES;
    s.ll.delay = 1;
    dma_gpu_ll_advance(&s.ll, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);  // up to the limit again
    const uint32_t taken = s.ll.steps - steps0;
    psx_devices_stall(taken);
    s.ll.delay = taken + LL_CPU_SHARE;  // the stall passes first, then the CPU's share
  }
  s.ll.delay -= cycles;
}

// While the CPU is held nothing else reads the walk's words or RAM, so the
// walk's next event is the end of its current node, not its next word: the
// devices are then serviced once a node (at another device's event sooner)
// and a node's words reach GP0 as one block.
static bool s_ll_holding = false;
static inline uint32_t ll_cycles_to_event() {
  if (ll_endless()) return s.ll.delay ? s.ll.delay : 1;
  return s_ll_holding ? dma_gpu_ll_cycles_to_node_end(&s.ll) : dma_gpu_ll_cycles_to_event(&s.ll);
}

// Holds the guest CPU until the walk is over (or found endless), running
// the device service re-entrantly; stops as soon as an iteration makes no
// progress.
static void ll_hold_cpu() {
  uint64_t c0 = psx_cycle_count;
  uint64_t h0 = plat_mono_us();
  uint32_t steps0 = s.ll.steps;
  uint32_t polls = 0;
  // Stepping devices a cycle at a time keeps the walk a word at a time too.
  s_ll_holding = !(g_event_step_conservative || g_ls_replay_active);
  while (ll_running() && !ll_endless()) {
    uint32_t before = s.ll.steps;
    uint32_t n = ll_cycles_to_event();
    // No further than the next event of any device (the walk's own included).
    if (psx_next_service_cycle > psx_cycle_count && psx_next_service_cycle - psx_cycle_count < n)
      n = uint32_t(psx_next_service_cycle - psx_cycle_count);
    // Cycles still held in the batch have already been spent by the CPU, so they are folded into
    // this step. The batch is emptied first so that they are not counted twice. If the sum would
    // overflow 32 bits, the batch is charged on its own and n stays as it is.
    if (g_psx_cyc_batch) {
      uint32_t b = g_psx_cyc_batch;
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      if (n + b < n) {
        psx_cycle_count += b;
        if (psx_cycle_count >= psx_next_service_cycle) hold_service();
      } else {
        n += b;
      }
    }
    if (n > 0) {
      // In these two modes time goes through the slow path rather than being added to the counter
      // in one jump.
      if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(n);
      } else {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) hold_service();
      }
    }
    hold_service();
    polls++;
    // A round without a single step ends the hold, since waiting further could loop forever.
    if (!s.ll.active || s.ll.steps == before) break;
  }
  s_ll_holding = false;
  uint64_t us = plat_mono_us() - h0;
  GpuHoldStats& hs = s_hold_stats;
  // The slot comes from the running number of holds, so GPU_HOLD_RING_SIZE must be a power of two.
  GpuHoldRecord& r = s_hold_ring[hs.holds & (GPU_HOLD_RING_SIZE - 1)];
  uint64_t cycles = psx_cycle_count - c0;
  r.number = hs.holds;
  r.start_cycle = c0;
  r.cycles = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cycles;
  r.steps = s.ll.steps >= steps0 ? s.ll.steps - steps0 : 0;  // a cancelled walk is cleared
  r.polls = polls;
  r.host_us = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)us;
  r.frame = (uint32_t)s_frame_count;
  r.store_pc = g_debug_last_store_pc;
  r.madr_after = s.ch[DMA_CH_GPU].madr;
  r.in_exception = psx_get_in_exception() != 0;
  r.still_active = s.ll.active;
  hs.holds++;
  hs.cycles += cycles;
  hs.host_us += us;
  hs.steps += r.steps;
  hs.polls += polls;
  if (r.in_exception) {
    hs.exc_holds++;
    hs.exc_cycles += cycles;
    hs.exc_host_us += us;
  }
}

// Starts (or keeps) the walk; returns true when the CPU must be held.
static bool ll_start() {
  if (s.ll.active) {
    gpu_ot_stats.starts_ignored++;
  } else {
    uint32_t a = psx_mod_gpu_dma_resolve_address(s.ch[DMA_CH_GPU].madr);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(a);
    dma_gpu_ll_start(&s.ll, a, GPU_LL_NODE_LIMIT);
    gpu_timeline_note(GPU_TL_LL_START, a, 0);
    event_ring_record_aux(EV_DMA_SCHED, DMA_CH_GPU, s.ch[DMA_CH_GPU].chcr);
    gpu_ot_polls_this_walk = 0;
    gpu_ot_stats.walks_started++;
    gpu_ot_start_cycle = psx_get_cycle_count();
  }
  // Under a render pass the walk runs through at once instead of over guest time, stopping at the
  // end or at the node limit, since an endless list would never leave this loop.
  while (g_psx_render_pass_active && s.ll.active && !ll_endless())
    dma_gpu_ll_advance(&s.ll, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
  // No hold from inside the device service, during a replay or with guest time frozen. The walk
  // then goes on only as dma_advance is called.
  return !psx_in_device_service && !g_ls_replay_active && !g_psx_guest_time_frozen;
}

// ---- transfers that run at once ----------------------------------------------------

static void run_gpu(uint32_t count) {
  DmaChannel& c = s.ch[DMA_CH_GPU];
  uint32_t m = sync_mode(DMA_CH_GPU);
  int32_t step = channel_step(DMA_CH_GPU);
  uint32_t a = dma_addr_start(c.madr);
  if (c.chcr & CHCR_FROM_RAM) {
    // The words go to GP0 in runs of consecutive addresses, so that whole
    // commands run from the run without a call per word.
    uint32_t run[256];
    uint32_t i = 0;
    while (i < count) {
      const uint32_t first = a;
      uint32_t n = 0;
      do {
        run[n++] = psx_read_word(a);
        a = dma_addr_step(a, step);
        i++;
      } while (i < count && n < 256 && a == first + 4u * n);
      gpu_write_gp0_block(run, n, first);
    }
  } else {
    // Reading from the GPU works only in sync mode 1; the others complete with no data moved and
    // MADR unchanged.
    if (m != 1) {
      complete_transfer(DMA_CH_GPU);
      return;
    }
    for (uint32_t i = 0; i < count; i++) {
      g_dma_cur_madr = a;
      psx_write_word(a, gpu_read_gpuread());
      a = dma_addr_step(a, step);
    }
  }
  // An empty block completes now, since a delayed completion must stand for at least one word:
  // delayed_valid refuses a saved one with none.
  if (count == 0) {
    complete_transfer(DMA_CH_GPU);
    return;
  }
  c.madr = a;
  complete_after(DMA_CH_GPU, count, count);
}

// The words move at once in either direction, then the completion waits: 64 words take 64 * 48 =
// 3072 cycles. MADR already shows the end address during that wait.
static void run_spu(uint32_t count) {
  DmaChannel& c = s.ch[DMA_CH_SPU];
  int32_t step = channel_step(DMA_CH_SPU);
  uint32_t start = dma_addr_start(c.madr), a = start;
  bool to_spu = c.chcr & CHCR_FROM_RAM;
  for (uint32_t i = 0; i < count; i++) {
    if (to_spu) {
      spu_dma_write(psx_read_word(a));
    } else {
      g_dma_cur_madr = a;
      psx_write_word(a, spu_dma_read());
    }
    a = dma_addr_step(a, step);
  }
  c.madr = a;
  audio_trace_event(to_spu ? 8 : 11, count, start);
  complete_after(DMA_CH_SPU, count, (uint64_t)count * SPU_CYCLES_PER_WORD);
}

// No device takes part: words from RAM are read and dropped, and transfers into RAM write zeros.
static void run_pio(uint32_t count) {
  DmaChannel& c = s.ch[DMA_CH_PIO];
  int32_t step = channel_step(DMA_CH_PIO);
  uint32_t a = dma_addr_start(c.madr);
  for (uint32_t i = 0; i < count; i++) {
    if (c.chcr & CHCR_FROM_RAM)
      (void)psx_read_word(a);
    else
      psx_write_word(a, 0);
    a = dma_addr_step(a, step);
  }
  c.madr = a;
  complete_transfer(DMA_CH_PIO);
}

// Ordering-table clear: each entry points at the next lower word, the last
// one holds the end marker. MADR stays.
static void run_otc(uint32_t count) {
  uint32_t a = dma_addr_start(s.ch[DMA_CH_OTC].madr);
  for (uint32_t i = 0; i < count; i++) {
    g_dma_cur_madr = a;
    psx_write_word(a, i + 1 == count ? GPU_LL_END : (a - 4) & 0x00FFFFFFu);
    a = dma_addr_step(a, -4);
  }
  complete_transfer(DMA_CH_OTC);
}

// Leaves `started` at 0. MDEC transfers set it straight away, while the CD-ROM keeps it at 0 until
// its first advance, which must act before the first word lands.
static void start_async(DmaAsyncTransfer& r, uint32_t count, uint32_t start) {
  r = DmaAsyncTransfer{1, 0, count, count, 0, start};
}

// Runs on every CHCR write with bit 24 set.
static void try_execute(int n) {
  DmaChannel& c = s.ch[n];
  if (!channel_enabled(n)) return;
  c.chcr &= ~CHCR_TRIGGER;
  uint32_t m = sync_mode(n);
  uint32_t note_words = (n == DMA_CH_CDROM && bs_of(n) == 0) ? cdrom_dma_sector_word_count()
                                                               : bs1(n) * (m == 1 ? ba1(n) : 1u);
  uint32_t ist = istat();
  trace_dma('S', n, note_words, 0, 0, 0, s.dicr, ist);
  event_ring_record_aux(EV_DMA_KICK, n, c.chcr);
  event_ring_record_aux(EV_ENQ, n + 1, note_words);

  bool linked = n == DMA_CH_GPU && m == 2;
  // Only products of two fields and sector lengths can get this large; a plain sync mode 0 count
  // ends at 0x10000 words.
  if (!linked && (m == 1 || (n == DMA_CH_CDROM && bs_of(n) == 0))) {
    uint32_t len = (n == DMA_CH_CDROM && bs_of(n) == 0) ? cdrom_dma_sector_word_count() : bs1(n) * ba1(n);
    if (len > DMA_MAX_WORDS) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                    n, len, c.madr, c.bcr, c.chcr);
      psx_fatal_halt(msg);
    }
  }

  g_dma_cur_ch = (uint32_t)n;
  g_dma_cur_bcr = c.bcr;
  g_dma_cur_madr = c.madr;
  g_dma_initiator_pc = s_dma_ch_initiator_pc[n] = g_debug_last_store_pc;
  g_dma_exec_depth++;
  psx_unusual_set(PSX_UNUSUAL_DMA, 1);
  bool hold = false;
  uint32_t count = linked ? 0 : channel_word_count(n);
  switch (n) {
    case DMA_CH_MDEC_IN:
    case DMA_CH_MDEC_OUT: {
      DmaAsyncTransfer& r = n == DMA_CH_MDEC_IN ? s.mdec_in : s.mdec_out;
      // A second start while the transfer runs does not reload its count; the transfer carries on
      // with the words it still has.
      if (r.active) break;
      start_async(r, count, 0);
      if (n == DMA_CH_MDEC_IN)
        mdec_debug_dma_in_start(dma_addr_start(c.madr));
      else
        mdec_debug_dma_out_start(dma_addr_start(c.madr));
      r.started = 1;
      break;
    }
    case DMA_CH_GPU:
      if (linked) {
        if (c.chcr & CHCR_FROM_RAM)
          hold = ll_start();
        else
          complete_transfer(DMA_CH_GPU);
      } else {
        run_gpu(count);
      }
      break;
    case DMA_CH_CDROM:
      // The CD-ROM cannot be written by DMA. The start is dropped by clearing busy and trigger,
      // without a flag or an interrupt.
      if (c.chcr & CHCR_FROM_RAM) {
        c.chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
        break;
      }
      if (s.cdrom.active) break;
      start_async(s.cdrom, count, dma_addr_start(c.madr));
      open_cdrom_capture(s.cdrom.start, count);
      // Reached only when the block size is 0 and the CD-ROM side reports a sector of no words.
      // The record is cleared at once because an active transfer must have words left.
      if (count == 0) {
        finish_cdrom_dma_capture(s.cdrom.start, true);
        s.cdrom = DmaAsyncTransfer{};
        s.delayed[DMA_CH_CDROM] = DmaDelayedComplete{};
        complete_transfer(DMA_CH_CDROM);
      }
      break;
    case DMA_CH_SPU:
      run_spu(count);
      break;
    case DMA_CH_PIO:
      run_pio(count);
      break;
    case DMA_CH_OTC:
      run_otc(count);
      break;
  }
  g_dma_exec_depth--;
  psx_unusual_set(PSX_UNUSUAL_DMA, g_dma_exec_depth != 0);
  g_dma_cur_ch = 0xFFFFFFFFu;
  // Held only after the depth and channel globals are restored: the hold runs the device service,
  // and dma_advance then sets them up for itself.
  if (hold) ll_hold_cpu();
}

// Follows a CHCR write that clears busy. Words already moved stay in place, and a pending delayed
// completion is dropped with its flag and interrupt. OTC and PIO have nothing of their own to
// stop, because they finish inside the start.
static void cancel_async_transfer(int n) {
  switch (n) {
    case DMA_CH_MDEC_IN:
      s.mdec_in = DmaAsyncTransfer{};
      break;
    case DMA_CH_MDEC_OUT:
      s.mdec_out = DmaAsyncTransfer{};
      break;
    case DMA_CH_CDROM:
      finish_cdrom_dma_capture(s.ch[n].madr, false);
      s.cdrom = DmaAsyncTransfer{};
      break;
    case DMA_CH_GPU:
      if (s.ll.active) ll_cancel();
      break;
  }
  s.delayed[n] = DmaDelayedComplete{};
}

// ---- transfers over guest time -------------------------------------------------------

static void end_mdec_channel(int n, uint32_t final_address) {
  DmaAsyncTransfer& r = n == DMA_CH_MDEC_IN ? s.mdec_in : s.mdec_out;
  if (n == DMA_CH_MDEC_IN)
    mdec_debug_dma_in_end(final_address, r.total);
  else
    mdec_debug_dma_out_end(final_address, r.total);
  r = DmaAsyncTransfer{};
  s.delayed[n] = DmaDelayedComplete{};
  complete_transfer(n);
}

static void advance_mdec_channel(int n, uint32_t cycles) {
  DmaChannel& c = s.ch[n];
  DmaAsyncTransfer& r = n == DMA_CH_MDEC_IN ? s.mdec_in : s.mdec_out;
  if (!channel_busy(n) || !channel_enabled(n)) return;
  bool in = n == DMA_CH_MDEC_IN;
  // The guest can rewrite the direction bit during a transfer. A direction that no longer fits the
  // channel ends the transfer here, with the normal completion and no further words moved.
  if (in != ((c.chcr & CHCR_FROM_RAM) != 0)) {
    end_mdec_channel(n, dma_addr_start(c.madr));
    return;
  }
  uint32_t cost = in ? 1u : (uint32_t)MDEC_OUT_CYCLES_PER_WORD;
  // Tested before the credit grows, so time spent waiting for the MDEC earns no words to be moved
  // in a burst later.
  if (in ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;
  r.credit = sat_add(r.credit, cycles);
  if (r.credit < cost) return;
  // For output, a credit of 10 plus 20 new cycles gives 30, which pays for 2 words at 14 each; the
  // 2 cycles left over stay for the next call.
  uint32_t budget = r.credit / cost;
  int32_t step = channel_step(n);
  uint32_t a = dma_addr_start(c.madr);
  uint32_t moved = 0;
  g_dma_cur_ch = (uint32_t)n;
  g_dma_cur_bcr = c.bcr;
  g_dma_initiator_pc = s_dma_ch_initiator_pc[n];
  if (in && step > 0) {
    // Forward input hands the MDEC a pointer straight into host RAM, so each piece must stop at
    // the end of RAM; the masked address then wraps to the start for the next piece. Other
    // directions go word by word.
    const uint8_t* ram = memory_get_ram_ptr();
    while (r.remaining && moved < budget && mdec_dma_write_ready()) {
      uint32_t room = (g_psx_ram_size - a) / 4;
      uint32_t want = r.remaining < budget - moved ? r.remaining : budget - moved;
      if (want > room) want = room;
      uint32_t took = mdec_dma_write_words(ram + a, want);
      if (took == 0) break;
      moved += took;
      r.remaining -= took;
      a = (a + 4 * took) & g_psx_ram_mask & 0x7FFFFFu;
    }
  } else if (in) {
    while (r.remaining && moved < budget && mdec_dma_write_ready()) {
      mdec_dma_write_word(psx_read_word(a));
      moved++;
      r.remaining--;
      a = dma_addr_step(a, step);
    }
  } else {
    while (r.remaining && moved < budget && mdec_dma_read_ready()) {
      g_dma_cur_madr = a;
      psx_write_word(a, mdec_dma_read_word());
      moved++;
      r.remaining--;
      a = dma_addr_step(a, step);
    }
  }
  r.credit -= cost * moved;
  // The MDEC may stop taking or giving words with credit still unspent. With 10 output words left,
  // no more than 140 cycles are kept.
  cap_credit(r, cost);
  // MADR follows the transfer, and the next call continues from it, so a guest write to MADR in
  // between moves the rest elsewhere.
  c.madr = a;
  if (r.remaining == 0) end_mdec_channel(n, a);
}

// dma_advance calls this only while the channel may run and the CD-ROM has data ready, so waiting
// for a sector earns no credit. One cycle buys one word.
static void advance_cdrom(uint32_t cycles) {
  DmaChannel& c = s.ch[DMA_CH_CDROM];
  DmaAsyncTransfer& r = s.cdrom;
  r.credit = sat_add(r.credit, cycles);
  if (r.credit == 0) return;
  // Runs once, before the first word is stored, because the capture has to see the memory that is
  // about to be overwritten. The length is cut at the end of RAM.
  if (!r.started && r.remaining == r.total) {
    r.started = 1;
    if (outside_cd_window(r.start)) {
      uint64_t len = (uint64_t)r.total * 4;
      uint32_t room = g_psx_ram_size - r.start;
      g_psx_native.capture_before_dma(r.start, len < room ? (uint32_t)len : room);
    }
  }
  g_dma_cur_ch = DMA_CH_CDROM;
  g_dma_cur_bcr = c.bcr;
  g_dma_initiator_pc = s_dma_ch_initiator_pc[DMA_CH_CDROM];
  int32_t step = channel_step(DMA_CH_CDROM);
  uint32_t a = dma_addr_start(c.madr);
  uint32_t moved = 0;
  while (moved < r.credit && r.remaining && cdrom_dma_ready()) {
    uint32_t w = cdrom_dma_read();
    g_dma_cur_madr = a;
    psx_write_word(a, w);
    if (cdrom_dma_history_active) capture_cdrom_word(w);
    // Marked word by word as the data lands, since a transfer can spread over many calls and the
    // guest runs in between.
    dirty_ram_mark_executable_range(a, 4);
    r.remaining--;
    moved++;
    a = dma_addr_step(a, step);
  }
  r.credit -= moved;
  cap_credit(r, 1);
  c.madr = a;
  if (r.remaining) return;
  finish_cdrom_dma_capture(a, true);
  uint64_t bytes = (uint64_t)r.total * 4;
  // A backward transfer is left out: its data lies below r.start, whereas the log entry and the
  // capture describe a range going up from it.
  if (!(c.chcr & CHCR_BACKWARD) && bytes && outside_cd_window(r.start)) {
    uint32_t room = g_psx_ram_size - r.start;
    uint32_t len = bytes < room ? (uint32_t)bytes : room;
    int32_t lba = cdrom_get_setloc_lba();
    // A negative sector number gets no log entry, but the loaded bytes are still captured.
    if (lba >= 0) cd_dma_log_append(lba, r.start, len);
    g_psx_native.capture_on_dma(r.start, len, memory_get_ram_ptr() + r.start);
  }
  s.cdrom = DmaAsyncTransfer{};
  s.delayed[DMA_CH_CDROM] = DmaDelayedComplete{};
  complete_transfer(DMA_CH_CDROM);
}

// Moves every timed transfer on by the same span: MDEC in, MDEC out, the linked list, the CD-ROM,
// then the delayed completions. The globals are reset at the end so that later CPU stores are not
// taken for DMA.
void dma_advance(uint32_t cycles) {
  if (cycles == 0) return;
  g_dma_exec_depth++;
  psx_unusual_set(PSX_UNUSUAL_DMA, 1);
  if (s.mdec_in.active) advance_mdec_channel(DMA_CH_MDEC_IN, cycles);
  if (s.mdec_out.active) advance_mdec_channel(DMA_CH_MDEC_OUT, cycles);
  if (ll_running()) {
    g_dma_cur_ch = DMA_CH_GPU;
    g_dma_cur_madr = s.ch[DMA_CH_GPU].madr;
    g_dma_cur_bcr = s.ch[DMA_CH_GPU].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[DMA_CH_GPU];
    if (ll_endless()) {
      ll_endless_advance(cycles);
    } else {
      dma_gpu_ll_advance(&s.ll, cycles, &gpu_ll_ops, nullptr);
      // The walk has just met the node limit. From here the delay is a countdown to the first
      // burst, and the CPU gets its share before it.
      if (ll_endless()) s.ll.delay = LL_CPU_SHARE;
    }
  }
  if (dma_cdrom_transfer_active() && cdrom_dma_ready()) advance_cdrom(cycles);
  for (int n = 0; n < DMA_CHANNELS; n++) {
    DmaDelayedComplete& d = s.delayed[n];
    if (!d.pending) continue;
    // A wait of 100 cycles is down to 40 after an advance of 60 and completes on the next one of
    // 40 or more; any excess is dropped.
    if (d.cycles <= cycles) {
      d = DmaDelayedComplete{};
      complete_transfer(n);
    } else {
      d.cycles -= cycles;
    }
  }
  g_dma_cur_ch = 0xFFFFFFFFu;
  g_dma_exec_depth--;
  psx_unusual_set(PSX_UNUSUAL_DMA, g_dma_exec_depth != 0);
}

// ---- events -----------------------------------------------------------------------------

static inline void take_min(uint32_t& best, uint32_t v) {
  if (v < best) best = v;
}

// Takes one cycle per word. For MDEC output, which costs 14, this comes out earlier than the real
// end and never later.
static inline uint32_t async_term(const DmaAsyncTransfer& r) {
  return r.remaining > r.credit ? r.remaining - r.credit : 0;
}

// The shortest time to a completion over all channels, or 0xFFFFFFFF for none. With
// deliverable_only, a channel counts only if DICR would let it set its flag, which is the same
// test complete_transfer makes.
static uint32_t cycles_to_irq(bool deliverable_only) {
  uint32_t best = 0xFFFFFFFFu;
  auto counts = [&](int n) {
    return !deliverable_only || ((s.dicr & DICR_MASTER_ENABLE) && (s.dicr & (1u << (16 + n))));
  };
  if (counts(DMA_CH_MDEC_IN) && s.mdec_in.active && s.mdec_in.remaining) take_min(best, async_term(s.mdec_in));
  if (counts(DMA_CH_MDEC_OUT) && s.mdec_out.active && s.mdec_out.remaining) take_min(best, async_term(s.mdec_out));
  if (counts(DMA_CH_CDROM) && s.cdrom.active && s.cdrom.remaining) take_min(best, async_term(s.cdrom));
  if (counts(DMA_CH_GPU)) take_min(best, ll_cycles_to_event());
  for (int n = 0; n < DMA_CHANNELS; n++)
    if (counts(n) && s.delayed[n].pending) take_min(best, s.delayed[n].cycles);
  return best;
}

uint32_t dma_cycles_to_irq(uint32_t interrupt_mask) {
  return (interrupt_mask & (1u << DMA_IRQ_LINE)) ? cycles_to_irq(false) : 0xFFFFFFFFu;
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t interrupt_mask) {
  return (interrupt_mask & (1u << DMA_IRQ_LINE)) ? cycles_to_irq(true) : 0xFFFFFFFFu;
}

// Unlike the interrupt estimates, this also covers steps that raise nothing, and it ignores the
// interrupt mask. A transfer that is waiting for its device adds no event of its own.
uint32_t dma_cycles_to_internal_event() {
  uint32_t best = 0xFFFFFFFFu;
  const DmaChannel* c = s.ch;
  if (s.mdec_in.active && s.mdec_in.remaining && channel_busy(0) && channel_enabled(0)) {
    // A direction bit that no longer fits also gives 1, because the next advance ends such a
    // transfer.
    if (!(c[0].chcr & CHCR_FROM_RAM) || mdec_dma_write_ready()) take_min(best, 1);
  }
  if (s.mdec_out.active && s.mdec_out.remaining && channel_busy(1) && channel_enabled(1)) {
    if (c[1].chcr & CHCR_FROM_RAM)
      take_min(best, 1);
    else if (mdec_dma_read_ready())
      take_min(best, s.mdec_out.credit > 13 ? 1u : (uint32_t)MDEC_OUT_CYCLES_PER_WORD - s.mdec_out.credit);
  }
  if (s.cdrom.active && s.cdrom.remaining && channel_busy(3) && ((s.dpcr >> 15) & 1u)) {
    if ((c[3].chcr & CHCR_FROM_RAM) || cdrom_dma_ready()) take_min(best, 1);
  }
  if (ll_running()) take_min(best, ll_cycles_to_event());
  for (int n = 0; n < DMA_CHANNELS; n++)
    if (s.delayed[n].pending) take_min(best, s.delayed[n].cycles);
  return best;
}

// ---- registers ------------------------------------------------------------------------

uint32_t dma_read(uint32_t address) {
  if (address == DMA_REG_DPCR) return s.dpcr;
  if (address == DMA_REG_DICR) return dicr_computed(s.dicr);
  uint32_t off = address - DMA_REG_BASE;
  // The subtraction is unsigned, so addresses below the base also fail this test and are counted
  // as open bus.
  if (off < 0x70u) {
    int n = (int)(off >> 4);
    switch (off & 0xFu) {
      case 0x0:
        return s.ch[n].madr;
      case 0x4:
        return s.ch[n].bcr;
      case 0x8:
        if (n == DMA_CH_GPU) {
          // The read is counted because guests poll this register to wait for a list; the polls of
          // the current walk are kept apart for ll_cancel.
          gpu_ot_stats.chcr_reads++;
          if (s.ll.active) {
            gpu_ot_stats.chcr_reads_during_walks++;
            gpu_ot_polls_this_walk++;
          }
        }
        return s.ch[n].chcr;
      default:
        return 0;
    }
  }
  g_io_openbus_reads++;
  return 0;
}

// Tells a caller how many further reads it may skip: either none or any number. MADR and BCR
// always give 0. Channel 2's CHCR gives 0 during a walk, when dma_read also counts the polls.
uint32_t dma_read_repeats(uint32_t address) {
  if (address == DMA_REG_DPCR || address == DMA_REG_DICR) return 0xFFFFFFFFu;
  const uint32_t off = address - DMA_REG_BASE;
  if (off >= 0x70u) return 0xFFFFFFFFu;  // open bus: counted, nothing else
  if ((off & 0xFu) != 0x8) return (off & 0xFu) < 0x8 ? 0 : 0xFFFFFFFFu;
  return (int)(off >> 4) == DMA_CH_GPU && s.ll.active ? 0 : 0xFFFFFFFFu;
}

// Adds the counts that n skipped calls of dma_read would have made. The counters kept during a
// walk are not touched, because dma_read_repeats allows no skipping then.
void dma_count_reads(uint32_t address, uint64_t n) {
  const uint32_t off = address - DMA_REG_BASE;
  if (address == DMA_REG_DPCR || address == DMA_REG_DICR) return;
  if (off >= 0x70u)
    g_io_openbus_reads += n;
  else if ((off & 0xFu) == 0x8 && (int)(off >> 4) == DMA_CH_GPU)
    gpu_ot_stats.chcr_reads += n;
}

// Plain bits take the written value and flag bits are cleared by a 1. With DICR at 0x04840000,
// writing 0x04840000 leaves 0x00840000: the flag is acknowledged and the enables stay. Setting the
// force bit can raise the master flag here, so the rising edge is tested as well.
static void write_dicr(uint32_t value, uint32_t mask) {
  uint32_t old = s.dicr, ist = istat();
  uint32_t v = value & mask;
  s.dicr = (old ^ ((v ^ old) & DICR_WRITABLE & mask)) & ~(v & DICR_FLAGS);
  if (!dicr_master(old) && dicr_master(s.dicr)) psx_irq_raise(DMA_IRQ_LINE, (s.dicr >> 24) & 0x7F);
  trace_dma('W', -1, 0, DMA_REG_DICR, value, mask, old, ist);
}

static void write_chcr(int n, uint32_t value, uint32_t mask) {
  if (n == DMA_CH_OTC) mask &= OTC_CHCR_WRITABLE;
  s.ch[n].chcr = (s.ch[n].chcr & ~mask) | (value & mask);
  if (n == DMA_CH_OTC) s.ch[n].chcr |= CHCR_BACKWARD;
  // A masked write that does not reach bit 24 only stores its bits. Without this test, changing a
  // low byte on a busy channel would start it again.
  if (!(mask & CHCR_BUSY)) return;
  if (!(s.ch[n].chcr & CHCR_BUSY)) {
    cancel_async_transfer(n);
    return;
  }
  // Its sync mode is always 0, which starts only on the manual trigger: a
  // start without it waits, busy, for a write that brings it.
  if (n == DMA_CH_OTC && !(s.ch[n].chcr & CHCR_TRIGGER)) return;
  try_execute(n);
}

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
  if (address == DMA_REG_DPCR) {
    s.dpcr = (s.dpcr & ~mask) | (value & mask);
    return;
  }
  if (address == DMA_REG_DICR) {
    write_dicr(value, mask);
    return;
  }
  uint32_t off = address - DMA_REG_BASE;
  if (off < 0x70u) {
    int n = (int)(off >> 4);
    switch (off & 0xFu) {
      case 0x0:
        // Only 24 address bits are kept, so 0x80010000 reads back as 0x00010000.
        s.ch[n].madr = ((s.ch[n].madr & ~mask) | (value & mask)) & MADR_BITS;
        return;
      case 0x4:
        s.ch[n].bcr = (s.ch[n].bcr & ~mask) | (value & mask);
        return;
      case 0x8:
        write_chcr(n, value, mask);
        return;
      // The fourth word of each channel is ignored without being counted. Other offsets leave the
      // switch and count as open-bus writes.
      case 0xC:
        return;
    }
  }
  g_io_openbus_writes++;
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

// ---- queries ------------------------------------------------------------------------------

uint32_t dma_get_dpcr() { return s.dpcr; }
uint32_t dma_get_dicr() { return dicr_computed(s.dicr); }

void dma_peek_channel(int channel, uint32_t* madr, uint32_t* bcr, uint32_t* chcr) {
  bool ok = channel >= 0 && channel < DMA_CHANNELS;
  *madr = ok ? s.ch[channel].madr : 0;
  *bcr = ok ? s.ch[channel].bcr : 0;
  *chcr = ok ? s.ch[channel].chcr : 0;
}

bool dma_gpu_linked_list_active() { return s.ll.active; }

int dma_cdrom_transfer_active() {
  uint32_t c = s.ch[DMA_CH_CDROM].chcr;
  return s.cdrom.active && (c & CHCR_BUSY) && !(c & CHCR_FROM_RAM) && ((s.dpcr >> 15) & 1u);
}

// ---- host sector write ------------------------------------------------------------------

int dma_host_cdrom_write(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t lba) {
  // Returns 0 and writes nothing for a misaligned address or length, missing bytes, or a range
  // that passes the end of RAM, as it does not wrap. The channel registers, DICR and interrupts
  // are left alone in every case.
  if ((address & 3u) || (length & 3u) || (!bytes && length)) return 0;
  uint32_t a = address & g_psx_ram_mask & 0x7FFFFCu;
  if (a >= g_psx_ram_size || g_psx_ram_size - a < length) return 0;
  if (length == 0) return 1;
  // Saved and put back at the end, so a call made while a transfer has these globals set does not
  // spoil that transfer's attribution.
  uint32_t save_ch = g_dma_cur_ch, save_madr = g_dma_cur_madr, save_bcr = g_dma_cur_bcr;
  g_dma_cur_ch = DMA_CH_CDROM;
  g_dma_cur_bcr = length / 4;
  g_dma_exec_depth++;
  psx_unusual_set(PSX_UNUSUAL_DMA, 1);
  bool outside = outside_cd_window(a);
  // Has to come before the loop, which overwrites the old contents; capture_on_dma follows the
  // loop because it reads the new ones.
  if (outside) g_psx_native.capture_before_dma(a, length);
  for (uint32_t i = 0; i < length; i += 4) {
    uint32_t w = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                 uint32_t(bytes[i + 3]) << 24;
    g_dma_cur_madr = a + i;
    psx_write_word(a + i, w);
  }
  dirty_ram_mark_executable_range(a, length);
  if (outside) {
    if (lba >= 0) cd_dma_log_append(lba, a, length);
    g_psx_native.capture_on_dma(a, length, memory_get_ram_ptr() + a);
  }
  g_dma_exec_depth--;
  psx_unusual_set(PSX_UNUSUAL_DMA, g_dma_exec_depth != 0);
  g_dma_cur_ch = save_ch;
  g_dma_cur_madr = save_madr;
  g_dma_cur_bcr = save_bcr;
  return 1;
}

uint32_t cd_dma_log_get_total() { return cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* bytes) {
  // Indexes run from the first entry ever logged, and only the latest CD_DMA_LOG_SIZE of them
  // still exist. For any other index just *lba is set, to -1, and the other two outputs keep their
  // old values.
  bool valid = index < cd_dma_log_total && (cd_dma_log_total <= CD_DMA_LOG_SIZE || index >= cd_dma_log_total - CD_DMA_LOG_SIZE);
  if (!valid) {
    *lba = -1;
    return;
  }
  const CdDmaLogEntry& e = cd_dma_log[index & (CD_DMA_LOG_SIZE - 1)];
  *lba = e.lba;
  *address = e.address;
  *bytes = e.bytes;
}

// ---- state section ------------------------------------------------------------------------

static void dma_w_async(PstWriter* w, const DmaAsyncTransfer& r) {
  pst_w_u8(w, r.active);
  pst_w_u8(w, r.started);
  pst_w_u32(w, r.total);
  pst_w_u32(w, r.remaining);
  pst_w_u32(w, r.credit);
  pst_w_u32(w, r.start);
}

static bool dma_r_async(PstReader* r, DmaAsyncTransfer* t) {
  return pst_r_u8(r, &t->active) && pst_r_u8(r, &t->started) && pst_r_u32(r, &t->total) &&
         pst_r_u32(r, &t->remaining) && pst_r_u32(r, &t->credit) && pst_r_u32(r, &t->start);
}

// The field order is the format: parse_section reads in the same order, so the two must change
// together. dma_snapshot_bytes passes no buffer and uses only the count.
static uint32_t write_section(uint8_t* buffer) {
  PstWriter w = pst_writer(buffer, DMA_SNAPSHOT_BYTES);
  for (const DmaChannel& c : s.ch) {
    pst_w_u32(&w, c.madr);
    pst_w_u32(&w, c.bcr);
    pst_w_u32(&w, c.chcr);
  }
  pst_w_u32(&w, s.dpcr);
  pst_w_u32(&w, s.dicr);
  dma_w_async(&w, s.mdec_in);
  dma_w_async(&w, s.mdec_out);
  dma_w_async(&w, s.cdrom);
  const GpuLinkedListState& l = s.ll;
  pst_w_u8(&w, l.active);
  pst_w_u8(&w, l.phase);
  pst_w_u8(&w, l.emitting);
  pst_w_u8(&w, l.error);
  for (uint32_t v : {l.start_address, l.node_address, l.next_address, l.node_words, l.word_index, l.delay,
                     l.nodes_visited, l.node_limit, l.steps, (uint32_t)l.rank})
    pst_w_u32(&w, v);
  for (const DmaDelayedComplete& d : s.delayed) {
    pst_w_u8(&w, d.pending);
    pst_w_u32(&w, d.words);
    pst_w_u32(&w, d.cycles);
  }
  return w.count;
}

uint32_t dma_snapshot_bytes() { return write_section(nullptr); }
uint32_t dma_snapshot_write(uint8_t* buffer) { return write_section(buffer); }

// `cost` is the price of a word in cycles. An active record with no words left is refused because
// a live transfer is cleared the moment it reaches zero.
static bool async_valid(const DmaAsyncTransfer& r, uint32_t cost) {
  if (r.active > 1 || r.started > 1) return false;
  if (!r.active) return r.started == 0 && r.total == 0 && r.remaining == 0 && r.credit == 0 && r.start == 0;
  return r.total >= 1 && r.total <= DMA_MAX_WORDS && r.remaining >= 1 && r.remaining <= r.total &&
         r.credit <= credit_cap(r, cost);
}

// A delayed completion is armed only by a GPU block (one cycle per word) or
// an SPU transfer (48 per word), for at most the longest block.
static bool delayed_valid(int n, const DmaDelayedComplete& d) {
  if (d.pending > 1) return false;
  if (!d.pending) return d.words == 0 && d.cycles == 0;
  uint32_t per_word = n == DMA_CH_GPU ? 1u : n == DMA_CH_SPU ? (uint32_t)SPU_CYCLES_PER_WORD : 0u;
  // The countdown only falls from its full length, so 100 SPU words allow at most 4800 cycles.
  // Channels that never arm a delay have a price of 0 and are refused whenever one is pending.
  return per_word && d.words >= 1 && d.words <= DMA_MAX_WORDS && d.cycles <= d.words * per_word;
}

static bool walker_valid(const GpuLinkedListState& l) {
  if (l.active > 1 || l.emitting > 1 || l.error > 1 || l.phase > GPU_LL_EMIT) return false;
  if (!l.active) return true;  // an ended walk only keeps its figures for the diagnostics
  // At the node limit the delay is a burst countdown; below it the walker waits one cycle at most.
  const uint32_t delay_max = l.nodes_visited == l.node_limit ? (uint32_t)LL_BURST_DELAY_MAX : 1u;
  return l.phase >= GPU_LL_FETCH && l.node_words <= 0xFFu && l.word_index <= l.node_words && l.delay <= delay_max &&
         l.node_limit <= GPU_LL_NODE_LIMIT && l.nodes_visited <= l.node_limit && l.node_limit >= LL_BURST_NODES;
}

// Parses the whole section into `t` and checks that every value is one the
// controller itself could have reached; false leaves `t` meaningless.
static bool parse_section(const uint8_t* buffer, size_t size, DmaState* out) {
  if (!buffer || size != DMA_SNAPSHOT_BYTES) return false;
  PstReader r{buffer, buffer + size};
  DmaState& t = *out;
  t = DmaState{};
  bool ok = true;
  for (DmaChannel& c : t.ch) ok = ok && pst_r_u32(&r, &c.madr) && pst_r_u32(&r, &c.bcr) && pst_r_u32(&r, &c.chcr);
  ok = ok && pst_r_u32(&r, &t.dpcr) && pst_r_u32(&r, &t.dicr);
  ok = ok && dma_r_async(&r, &t.mdec_in) && dma_r_async(&r, &t.mdec_out) && dma_r_async(&r, &t.cdrom);
  GpuLinkedListState& l = t.ll;
  ok = ok && pst_r_u8(&r, &l.active) && pst_r_u8(&r, &l.phase) && pst_r_u8(&r, &l.emitting) && pst_r_u8(&r, &l.error);
  uint32_t rank = 0;
  for (uint32_t* v : {&l.start_address, &l.node_address, &l.next_address, &l.node_words, &l.word_index, &l.delay,
                      &l.nodes_visited, &l.node_limit, &l.steps, &rank})
    ok = ok && pst_r_u32(&r, v);
  l.rank = (int32_t)rank;
  for (DmaDelayedComplete& d : t.delayed)
    ok = ok && pst_r_u8(&r, &d.pending) && pst_r_u32(&r, &d.words) && pst_r_u32(&r, &d.cycles);
  if (!ok || !walker_valid(l)) return false;
  // Counts and credits bound the work of the next advance: a crafted count
  // would move words one at a time for minutes.
  if (!async_valid(t.mdec_in, 1) || !async_valid(t.mdec_out, MDEC_OUT_CYCLES_PER_WORD) || !async_valid(t.cdrom, 1))
    return false;
  for (int n = 0; n < DMA_CHANNELS; n++)
    if (!delayed_valid(n, t.delayed[n])) return false;
  // The CD-ROM start address later indexes host RAM: it must be one that a
  // transfer start could have produced.
  if (t.cdrom.start & ~(g_psx_ram_mask & 0x7FFFFCu)) return false;
  // Bit 31 is derived on each read and must not be stored.
  t.dicr &= 0x7FFFFFFFu;
  return true;
}

int dma_snapshot_validate(const uint8_t* buffer, size_t size) {
  DmaState t;
  return parse_section(buffer, size, &t) ? 1 : 0;
}

// Parses and checks the whole section before any of it replaces the live
// state, so a refused section changes nothing.
int dma_snapshot_read(const uint8_t* buffer, size_t size) {
  DmaState t;
  if (!parse_section(buffer, size, &t)) return 0;
  // The renderer's notes on the old walk are closed while the old state is still in place. If the
  // loaded state is in the middle of a walk, they are rebuilt from the list's start address and
  // the saved rank is put back.
  if (s.ll.active) gpu_ws_end_linked_list();
  s = t;
  if (s.ll.active) {
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(s.ll.start_address);
    gpu_ws_restore_linked_list_rank(s.ll.rank);
  }
  return 1;
}

// ---- start-up and diagnostics ---------------------------------------------------------------

void dma_init() {
  s = DmaState{};
  s_ll_holding = false;  // a hold cut short by a halt ends here
  s.dpcr = DMA_DPCR_RESET;
  // The ordering-table channel's step bit reads 1 even before the guest's first write to it.
  s.ch[DMA_CH_OTC].chcr = CHCR_BACKWARD;
  std::memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
  dma_debug_clear_trace();
  dma_debug_clear_cdrom_history();
  g_dma_cur_ch = 0xFFFFFFFFu;
  g_dma_exec_depth = 0;
  psx_unusual_set(PSX_UNUSUAL_DMA, 0);
}

uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
  if (ring) *ring = dma_trace;
  return dma_trace_seq;
}

// Clears hand the pages back: each boot clears, and a ring stays resident
// only as far as it is written.
void dma_debug_clear_trace() {
  diag_host_release(dma_trace, sizeof dma_trace);
  dma_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const DmaCdromCapture** ring) {
  *ring = cdrom_dma_history;
  return cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history() {
  diag_host_release(cdrom_dma_history, sizeof cdrom_dma_history);
  std::memset(&cdrom_dma_active_entry, 0, sizeof cdrom_dma_active_entry);
  cdrom_dma_history_seq = 0;
  cdrom_dma_history_active = 0;
}

void dma_debug_get_state(DmaDebugState* out) {
  out->dpcr = s.dpcr;
  out->dicr = dicr_computed(s.dicr);
  for (int n = 0; n < DMA_CHANNELS; n++) {
    auto& row = out->ch[n];
    row.madr = s.ch[n].madr;
    row.bcr = s.ch[n].bcr;
    row.chcr = s.ch[n].chcr;
    // `cycles` has three meanings here: credit already earned for a timed transfer, the walker's
    // delay for a linked list, and the time still to wait for a delayed completion.
    const DmaAsyncTransfer* r = n == 0 ? &s.mdec_in : n == 1 ? &s.mdec_out : n == 3 ? &s.cdrom : nullptr;
    if (r && r->active) {
      row.busy = 1;
      row.remaining = r->remaining;
      row.cycles = r->credit;
    } else if (n == DMA_CH_GPU && s.ll.active) {
      row.busy = 1;
      row.remaining = s.ll.node_words - s.ll.word_index;
      row.cycles = s.ll.delay;
    } else {
      row.busy = s.delayed[n].pending;
      row.remaining = s.delayed[n].words;
      row.cycles = s.delayed[n].cycles;
    }
  }
}

void dma_debug_get_gpu_ot_stats(GpuOtStats* out) {
  *out = gpu_ot_stats;
  out->walk_active = s.ll.active;
  out->initiator_pc = s_dma_ch_initiator_pc[DMA_CH_GPU];
}

void dma_debug_get_gpu_hold(GpuHoldStats* stats, const GpuHoldRecord** ring) {
  if (stats) *stats = s_hold_stats;
  if (ring) *ring = s_hold_ring;
}

// Passing null brings back the ordinary device service.
void dma_set_hold_service(void (*service)()) { s_hold_service = service; }
