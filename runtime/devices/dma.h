// DMA controller: the console's seven channels (0 MDEC in, 1 MDEC out, 2 GPU,
// 3 CD-ROM, 4 SPU, 5 PIO, 6 ordering-table clear), DPCR and DICR, transfers
// that run at once, over guest time or with a modelled completion delay, the
// GPU linked-list walk with its CPU hold, the host sector write for mods, the
// state section and the diagnostic rings.
//
// Registers live at physical 0x1F801080..0x1F8010FF and are reached through
// the guest memory map; dma_advance is called by the device service with
// guest cycles. Addresses handed to devices are RAM offsets. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  DMA_REG_BASE = 0x1F801080u,
  DMA_REG_DPCR = 0x1F8010F0u,
  DMA_REG_DICR = 0x1F8010F4u,
  DMA_DPCR_RESET = 0x07654321u,
  DMA_SNAPSHOT_BYTES = 253,
  DMA_MAX_WORDS = 0x80000u,  // longest block a guest may ask for (2 MiB)
  DMA_IRQ_LINE = 3,
};

enum : int { DMA_CH_MDEC_IN, DMA_CH_MDEC_OUT, DMA_CH_GPU, DMA_CH_CDROM, DMA_CH_SPU, DMA_CH_PIO, DMA_CH_OTC, DMA_CHANNELS };

void dma_init();

// The DMA context the guest memory write path reads to attribute RAM stores
// to DMA (dma_context.cpp): the depth is above 0 while a transfer moves
// data; the channel (0xFFFFFFFF when none), the word's address, the BCR and
// the guest PC of the store that started the channel.
extern int g_dma_exec_depth;
extern uint32_t g_dma_initiator_pc;
extern uint32_t g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr;

// Guest port accesses (physical addresses).
uint32_t dma_read(uint32_t address);
// For polling loops: DPCR, DICR and the channel controls read the same
// until a device event (0 for the addresses and counts, which a transfer
// moves); n such reads counted at once.
uint32_t dma_read_repeats(uint32_t address);
void dma_count_reads(uint32_t address, uint64_t n);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);

// Guest time.
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t interrupt_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t interrupt_mask);
uint32_t dma_cycles_to_internal_event();

// Queries.
uint32_t dma_get_dpcr();
uint32_t dma_get_dicr();  // with the computed master flag in bit 31
void dma_peek_channel(int channel, uint32_t* madr, uint32_t* bcr, uint32_t* chcr);
bool dma_gpu_linked_list_active();
int dma_cdrom_transfer_active();

// Writes host bytes into guest RAM as if the CD-ROM had delivered them.
// Returns 0 (nothing written) for a misaligned address or length, null bytes,
// or a range outside RAM; 1 otherwise.
int dma_host_cdrom_write(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t lba);

// Log of CD-ROM loads outside the kernel-side window: the last 65,536 entries.
uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* address, uint32_t* bytes);

// State section: always DMA_SNAPSHOT_BYTES. dma_snapshot_write with a null
// buffer only counts; returns the bytes of the section. A section is accepted
// only when every value lies where the controller itself can take it:
// transfer counts within DMA_MAX_WORDS and not above their totals, credits
// not above what the remaining words cost, delayed completions only on the
// channels that arm them and within their block's delay, a walker within its
// node and node limit. dma_snapshot_validate answers 1 or 0 and changes
// nothing; dma_snapshot_read returns 1, or 0 and leaves the state untouched
// when the section is refused.
uint32_t dma_snapshot_bytes();
uint32_t dma_snapshot_write(uint8_t* buffer);
int dma_snapshot_validate(const uint8_t* buffer, size_t size);
int dma_snapshot_read(const uint8_t* buffer, size_t size);

// ---- diagnostics ---------------------------------------------------------------
enum : uint32_t { DMA_TRACE_SIZE = 16384, DMA_CD_HISTORY_SIZE = 8192, CD_DMA_LOG_SIZE = 65536 };

struct DmaTraceEntry {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR write
  int32_t channel;  // -1 for a DICR write
  uint32_t words;
  uint32_t reg, value, mask;
  uint32_t madr, bcr, chcr, dpcr;
  uint32_t dicr_before, dicr_after;
  uint32_t istat_before, istat_after;
  uint32_t func, store_pc;
};

struct DmaCdromCapture {
  uint64_t seq;
  uint32_t frame_start, frame_end;
  uint32_t start_address, end_address;
  uint32_t words_requested, words_moved;
  uint32_t bcr, chcr, dpcr;
  uint32_t dicr_start, dicr_end, istat_start, istat_end;
  uint32_t func, store_pc;
  int32_t lba_start, sector_size_start, fifo_pos_start, fifo_pos_end;
  uint8_t mode, fifo_unread_start, fifo_unread_end;
  uint8_t success, first_count, last_count;
  uint32_t first[16], last[16];
};

struct DmaDebugState {
  uint32_t dpcr, dicr;
  struct {
    uint32_t madr, bcr, chcr, busy, remaining, cycles;
  } ch[DMA_CHANNELS];
};

struct GpuOtCancel {
  uint32_t store_pc, chcr, nodes, steps, cycles, polls;
};

struct GpuOtStats {
  uint64_t walks_started, starts_ignored, walks_completed, walks_cancelled;
  uint32_t last_nodes, max_nodes, last_steps, max_steps;
  uint64_t last_cycles, max_cycles;
  uint8_t walk_active;
  uint64_t chcr_reads, chcr_reads_during_walks;
  uint32_t initiator_pc;
  uint32_t cancel_count;
  GpuOtCancel cancels[8];
};

struct GpuHoldStats {
  uint64_t holds, cycles, host_us, steps, polls;
  uint64_t exc_holds, exc_cycles, exc_host_us;
};

enum : uint32_t { GPU_HOLD_RING_SIZE = 4096 };
struct GpuHoldRecord {
  uint64_t number;
  uint64_t start_cycle;
  uint32_t cycles, steps, polls, host_us, frame, store_pc, madr_after;
  uint8_t in_exception, still_active;
};

uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace();
uint64_t dma_debug_get_cdrom_history(const DmaCdromCapture** ring);
void dma_debug_clear_cdrom_history();
void dma_debug_get_state(DmaDebugState* out);
void dma_debug_get_gpu_ot_stats(GpuOtStats* out);
void dma_debug_get_gpu_hold(GpuHoldStats* stats, const GpuHoldRecord** ring);

// The device service the CPU hold runs each iteration; null restores the
// guest machine core's psx_devices_service_to_now. For hosts and tests that
// drive the devices themselves.
void dma_set_hold_service(void (*service)());
