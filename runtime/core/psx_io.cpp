// I/O register routing by address and width, with the read and write
// preludes (render-pass filter, observer, device sync, counters, debug
// trace) and the registers that belong to no device.
//
// Unanswered addresses read 0 or drop the write and count as open bus,
// except the expansion window 0x1F802000..0x1F802FFF: nothing drives its
// data lines, so every read of it answers all ones at its width, and its
// word and byte writes are silently ignored.
//
// The bus: a narrow store drives the source register's whole value,
// shifted to the store's lanes, and each device takes what its width
// keeps (the 32-bit DMA and interrupt registers the whole word, the 16-bit
// timers, SPU and pad port the half at their address, the 8-bit CD-ROM
// port every byte in turn). The data lines keep the last word driven on
// them (the residue): a 16-bit timer leaves the upper half of a word read
// to it, and expansion 3, where nothing is attached, answers from it.
// Main thread only.
#include "runtime/core/psx_io.h"

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/core/timers.h"

void (*g_psx_mmio_observer)(uint32_t, int) = nullptr;
uint64_t g_mmio_access_count = 0;
int32_t g_shadow_mmio_watch = 0;
uint64_t g_shadow_mmio_hits = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;

// The router as the memory map's I/O table (installed by psx_io_install).
static const PsxIoOps s_router = {mmio_read32, mmio_read16, mmio_read8, mmio_write32, mmio_write16, mmio_write8};

// The last word on the data lines (see the top of the file).
static uint32_t s_bus_residue = 0;

static PsxImaskTraceEntry imask_trace[PSX_IMASK_TRACE];
static int imask_trace_idx = 0;
static int imask_trace_count = 0;
static uint32_t imask_bit7_set_count = 0;
static uint32_t imask_bit7_clear_count = 0;

enum : uint32_t {
  IO_MEMCTRL = 0x1F801000,
  IO_SIO = 0x1F801040,
  IO_RAM_SIZE = 0x1F801060,
  IO_I_STAT = 0x1F801070,
  IO_I_MASK = 0x1F801074,
  IO_DMA = 0x1F801080,
  IO_TIMERS = 0x1F801100,
  IO_CDROM = 0x1F801800,
  IO_GP0 = 0x1F801810,
  IO_GP1 = 0x1F801814,
  IO_MDEC = 0x1F801820,
  IO_SPU = 0x1F801C00,
  IO_EXP2 = 0x1F802000,
  IO_EXP2_TTY_TX = 0x1F802023,
  IO_EXP3 = 0x1FA00000,
  IO_EXP3_HI = 0x1FBFFFFF,
};

static inline uint32_t lane_shift(uint32_t phys, int width) {
  return width == 1 ? 8 * (phys & 3) : width == 2 ? 8 * (phys & 2) : 0;
}
static inline uint32_t lane_mask(int width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
static inline uint32_t lane_of(uint32_t word, uint32_t phys, int width) {
  return (word >> lane_shift(phys, width)) & lane_mask(width);
}
static inline uint32_t merge_lane(uint32_t word, uint32_t phys, int width, uint32_t v) {
  uint32_t s = lane_shift(phys, width);
  uint32_t m = lane_mask(width) << s;
  return (word & ~m) | ((v << s) & m);
}

static uint32_t openbus_read() {
  g_io_openbus_reads++;
  return 0;
}
static void openbus_write() { g_io_openbus_writes++; }

static inline bool in(uint32_t phys, uint32_t lo, uint32_t hi) { return phys >= lo && phys <= hi; }

// A store's data as it stands on the bus: v shifted to the store's lanes.
static inline uint32_t bus_word(uint32_t phys, int width, uint32_t v) {
  return width == 4 ? v : v << lane_shift(phys, width);
}
// What the 16-bit register at phys & ~1 takes of a store.
static inline uint32_t bus_half(uint32_t phys, int width, uint32_t v) {
  return (bus_word(phys, width, v) >> (8 * (phys & 2))) & 0xFFFFu;
}

// The residue after an access that put `v` on lanes of the bus.
static inline void bus_drive(uint32_t phys, int width, uint32_t v) {
  if (!g_psx_render_pass_active) s_bus_residue = width == 4 ? v : merge_lane(s_bus_residue, phys, width, v);
}

uint32_t psx_io_bus_residue() { return s_bus_residue; }
void psx_io_set_bus_residue(uint32_t v) { s_bus_residue = v; }

// ---- interrupt registers --------------------------------------------------------

static void interrupt_acknowledge(uint32_t value, uint32_t phys, int width) {
  PsxMemRegs* r = g_psx_irq_regs;
  uint32_t s = lane_shift(phys, width);
  uint32_t m = lane_mask(width) << s;
  uint32_t w = value << s;
  uint32_t old = r->i_stat;
  r->i_stat = old & ~(m & PSX_IRQ_LINES & ~w);
  if ((old & 1u) && !(r->i_stat & 1u)) g_vblank_ack_count++;
  psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lanes, int width) {
  PsxMemRegs* r = g_psx_irq_regs;
  uint32_t old = r->i_mask;
  uint32_t now = ((old & ~lanes) | (value & lanes)) & PSX_I_MASK_KEPT;
  r->i_mask = now;
  PsxImaskTraceEntry& e = imask_trace[imask_trace_idx];
  e.old_mask = old;
  e.new_mask = now;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.width = (uint8_t)width;
  e.bit7_set = (!(old & 0x80u) && (now & 0x80u)) ? 1 : 0;
  e.bit7_cleared = ((old & 0x80u) && !(now & 0x80u)) ? 1 : 0;
  e.in_exception = psx_get_in_exception() ? 1 : 0;
  imask_bit7_set_count += e.bit7_set;
  imask_bit7_clear_count += e.bit7_cleared;
  imask_trace_count++;
  imask_trace_idx = (imask_trace_idx + 1) % PSX_IMASK_TRACE;
  sio_card_handoff_on_imask(old, now);
  psx_irq_refresh_cause_ip2();
}

const PsxImaskTraceEntry* memory_get_imask_trace(int* next_index, int* total) {
  if (next_index) *next_index = imask_trace_idx;
  if (total) *total = imask_trace_count;
  return imask_trace;
}
uint32_t memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }

// ---- GP0 source -----------------------------------------------------------------------

enum : uint32_t { RETAIL_BIOS_CRC = 0x37157331, GP0_COPY_LOOP_PC = 0x80050B1C, GP0_COPY_LOOP_ROM = 0x38B1C };

// Where the word written to GP0 came from: the port itself, or, while the
// retail BIOS's own copy loop feeds GP0, the guest RAM (or GPU-DMA arena)
// address it was loaded from.
static uint32_t gp0_source() {
  if (!debug_cpu_ptr || g_debug_last_store_pc != GP0_COPY_LOOP_PC || psx_bios_image_crc32() != RETAIL_BIOS_CRC)
    return IO_GP0;
  uint32_t ram_word = 0;
  psx_peek_word(GP0_COPY_LOOP_PC, &ram_word);
  const uint8_t* rom = memory_get_bios_rom_ptr() + GP0_COPY_LOOP_ROM;
  uint32_t rom_word = (uint32_t)rom[0] | (uint32_t)rom[1] << 8 | (uint32_t)rom[2] << 16 | (uint32_t)rom[3] << 24;
  if (ram_word != rom_word) return IO_GP0;
  uint32_t src = (debug_cpu_ptr->gpr[4] - 4u) & 0x1FFFFFFCu;
  uint32_t used = 0;
  memory_get_mod_gpu_dma_memory_ptr(&used);
  if (src >= 0x00800000u && src - 0x00800000u + 4u <= used) return src;
  return src & g_psx_ram_mask & 0x7FFFFFu;
}

// ---- read -------------------------------------------------------------------------------

// Who answers a read, by address and width (the routing table).
enum IoReg : uint8_t {
  REG_OPEN,         // nobody: 0, counted as open bus
  REG_ZERO,         // the expansion window's word and byte reads: 0, not counted
  REG_MEMCTRL,      // memory control words
  REG_SIO,          // sio_read(phys)
  REG_SIO_BYTE,     // sio_read(phys & ~3)
  REG_RAM_SIZE,
  REG_I_STAT,
  REG_I_MASK,
  REG_DMA,          // dma_read(phys)
  REG_DMA_LANE,     // a lane of dma_read(phys & ~3)
  REG_TIMER,        // timers_read(phys)
  REG_CDROM,        // cdrom_read(phys)
  REG_GPUREAD,
  REG_GPUSTAT,
  REG_MDEC,         // mdec_read(phys)
  REG_MDEC_LANE,
  REG_SPU,          // spu_read(phys)
  REG_SPU_WORD,     // two SPU halves
  REG_ONES,         // undriven lines: all ones at the access width
  REG_EXP3,         // nothing attached: the bus residue
};

static IoReg classify_read(uint32_t phys, int width) {
  if (in(phys, IO_MEMCTRL, 0x1F80103F)) return REG_MEMCTRL;
  if (in(phys, IO_SIO, 0x1F80105F)) return width == 1 ? REG_SIO_BYTE : REG_SIO;
  if (in(phys, IO_RAM_SIZE, 0x1F801063)) return REG_RAM_SIZE;
  if (in(phys, IO_I_STAT, 0x1F801073)) return REG_I_STAT;
  if (in(phys, IO_I_MASK, 0x1F801077)) return REG_I_MASK;
  if (in(phys, IO_DMA, 0x1F8010FF)) return width == 4 ? REG_DMA : REG_DMA_LANE;
  if (in(phys, IO_TIMERS, 0x1F80112F)) return REG_TIMER;
  if (in(phys, IO_CDROM, 0x1F801803)) return REG_CDROM;
  if (phys == IO_GP0 && width == 4) return REG_GPUREAD;
  if (phys == IO_GP1 && width == 4) return REG_GPUSTAT;
  if (in(phys, IO_MDEC, 0x1F801827)) return width == 4 ? REG_MDEC : REG_MDEC_LANE;
  if (in(phys, IO_SPU, 0x1F801FFF)) return width == 1 ? REG_OPEN : width == 4 ? REG_SPU_WORD : REG_SPU;
  if (in(phys, IO_EXP2, 0x1F802FFF)) return REG_ONES;
  if (in(phys, IO_EXP3, IO_EXP3_HI)) return REG_EXP3;
  return REG_OPEN;
}

static uint32_t read_i_stat() {
  if (!g_psx_render_pass_active) sio_tick(0);
  return g_psx_irq_regs->i_stat;
}

// SPU registers are halves; a word access covers two of them.
static uint32_t spu_read_word(uint32_t phys) {
  return (uint32_t)spu_read(phys) | (uint32_t)spu_read(phys + 2) << 16;
}

// The pad and serial ports' registers are halves too, but for the pad
// port's data and status, which answer a word read alone.
static inline bool sio_word_register(uint32_t a) { return a == IO_SIO || a == IO_SIO + 4; }
// Device reads a pad or serial port access makes.
static inline uint64_t sio_reads_per_access(uint32_t phys, int width) {
  return width == 4 && !sio_word_register(phys & ~3u) ? 2 : 1;
}
static uint32_t sio_read_any(uint32_t phys, int width) {
  if (width == 1) return (sio_read(phys & ~1u) >> (8 * (phys & 1))) & 0xFFu;
  if (width == 2 || sio_word_register(phys)) return sio_read(phys) & lane_mask(width);
  return (sio_read(phys) & 0xFFFFu) | (sio_read(phys + 2) & 0xFFFFu) << 16;
}

// A timer drives the low half of its word; the upper half is the residue.
static inline uint32_t timer_on_bus(uint32_t count_or_mode) {
  return (count_or_mode & 0xFFFFu) | (s_bus_residue & 0xFFFF0000u);
}
static inline bool timer_lanes_hit(uint32_t phys, int width) { return width == 4 || !(phys & 2u); }

// The CD-ROM port is 8 bits wide: a wider access repeats its address.
static uint32_t cdrom_read_any(uint32_t phys, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= (uint32_t)cdrom_read(phys) << (8 * i);
  return v;
}

// Expansion 3: the low byte lanes keep what was last on them, the high ones
// of each half float high after the first half of a word.
static uint32_t exp3_read(int width) {
  const uint32_t r = s_bus_residue;
  if (width == 1) return r & 0xFFu;
  if (width == 2) return 0xFF00u | (r & 0xFFu);
  return (r & 0xFFFFu) | (0xFF00u | (r & 0xFFu)) << 16;
}

static uint32_t route_read(uint32_t phys, int width) {
  PsxMemRegs* r = g_psx_irq_regs;
  uint32_t a = phys & ~3u;
  switch (classify_read(phys, width)) {
    case REG_OPEN: return openbus_read();
    case REG_ZERO: return 0;
    case REG_ONES: return lane_mask(width);
    case REG_MEMCTRL: return lane_of(r->mem_ctrl[(a - IO_MEMCTRL) >> 2], phys, width);
    case REG_SIO:
    case REG_SIO_BYTE: return sio_read_any(phys, width);
    case REG_RAM_SIZE: return lane_of(r->ram_size_reg, phys, width);
    case REG_I_STAT: return lane_of(read_i_stat(), phys, width);
    case REG_I_MASK: return lane_of(r->i_mask, phys, width);
    case REG_DMA: return dma_read(phys);
    case REG_DMA_LANE: return lane_of(dma_read(a), phys, width);
    case REG_TIMER: return lane_of(timer_on_bus(timer_lanes_hit(phys, width) ? timers_read(a) : 0), phys, width);
    case REG_CDROM: return cdrom_read_any(phys, width);
    case REG_GPUREAD: return gpu_read_gpuread();
    case REG_GPUSTAT: return gpu_read_gpustat();
    case REG_MDEC: return mdec_read(phys);
    case REG_MDEC_LANE: return lane_of(mdec_read(a), phys, width);
    case REG_SPU: return spu_read(phys);
    case REG_SPU_WORD: return spu_read_word(phys);
    case REG_EXP3: return exp3_read(width);
  }
  return 0;
}

// Reads that need no device brought up to now. Device state changes only
// at device events, which never lie beyond the service deadline, and
// through the guest's own accesses; so below the deadline a read of a
// register that nothing else changes finds the devices' current value as
// they stand. That covers the stored registers, the interrupt registers,
// GPUSTAT (its line bit moves at vblank), the serial port's status and
// controls, the CD-ROM's status and interrupt registers, DMA's DPCR, DICR
// and channel controls, and the timers, whose counters (and reached flags)
// are worked out for the cycles since the last service. Not the FIFOs and
// data ports (a read drains them and may move the device's next event), the
// DMA addresses and counts (transfers move them), the MDEC or the SPU
// (which mixes up to the cycle itself).
enum LazyKind { LAZY_NO, LAZY_YES, LAZY_TIMER };

__attribute__((always_inline)) static inline int lazy_kind(uint32_t phys, int width) {
  switch (classify_read(phys, width)) {
    case REG_SIO:
    case REG_SIO_BYTE: return (phys & ~3u) == IO_SIO ? LAZY_NO : LAZY_YES;  // not the data register
    case REG_EXP3: return LAZY_NO;
    case REG_DMA:
    case REG_DMA_LANE: {
      const uint32_t a = phys & ~3u;
      return a >= 0x1F8010F0u || (a & 0xFu) >= 0x8u ? LAZY_YES : LAZY_NO;
    }
    case REG_TIMER: return LAZY_TIMER;
    case REG_CDROM: return (phys & 3u) == 0 || (phys & 3u) == 3 ? LAZY_YES : LAZY_NO;
    case REG_GPUREAD:
    case REG_MDEC:
    case REG_MDEC_LANE:
    case REG_SPU:
    case REG_SPU_WORD: return LAZY_NO;
    default: return LAZY_YES;
  }
}

static inline void count_read() {
  g_mmio_access_count++;
  g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

// The lazy read at guest cycle now (the devices standing at their last
// service). 0 with nothing done when the register needs the catch-up after
// all (a timer flag came up).
__attribute__((always_inline)) static inline int lazy_read(int kind, uint32_t phys, int width, uint64_t now, uint32_t* out) {
  uint32_t v = 0;
  if (kind == LAZY_TIMER) {
    if (timer_lanes_hit(phys, width) && !timers_read_at(phys & ~3u, now - psx_devices_synced_cycle(), &v)) return 0;
    v = lane_of(timer_on_bus(v), phys, width);
  } else {
    v = route_read(phys, width);
  }
  count_read();
  bus_drive(phys, width, v);
  *out = v;
  return 1;
}

static uint32_t io_read(uint32_t phys, int width) {
  if (g_psx_render_pass_active && !render_pass_read_allowed(phys, width)) return 0;
  if (g_psx_mmio_observer) g_psx_mmio_observer(phys, 0);
  const int kind = lazy_kind(phys, width);
  uint32_t v;
  if (!kind || !psx_devices_mmio_read_needs_no_sync() || !lazy_read(kind, phys, width, psx_cycle_count, &v)) {
    psx_devices_mmio_sync();
    count_read();
    v = route_read(phys, width);
    bus_drive(phys, width, v);
    // Such a read may move its device's next event (it drains a FIFO, ends
    // a transfer); the deadline follows at once, as after a write.
    if (!kind && !g_psx_guest_time_frozen && !psx_in_device_service) psx_devices_recompute_deadline();
  }
  diag_trace_mmio_read(phys, v, (unsigned)width);
  return v;
}

uint32_t mmio_read32(uint32_t phys) { return io_read(phys, 4); }
uint16_t mmio_read16(uint32_t phys) { return (uint16_t)io_read(phys, 2); }
uint8_t mmio_read8(uint32_t phys) { return (uint8_t)io_read(phys, 1); }

// ---- reads of the interpreter's blocks and polling loops -------------------------------

int psx_io_block_read(uint32_t phys, int width, uint32_t* value) {
  if (memory_get_io_ops() != &s_router || g_psx_render_pass_active || g_psx_mmio_observer) return 0;
  const int kind = lazy_kind(phys, width);
  if (!kind || g_psx_guest_time_frozen || psx_in_device_service) return 0;
  const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
  if (now >= psx_next_service_cycle || !lazy_read(kind, phys, width, now, value)) return 0;
  // The batch folded as psx_cyc_batch_flush folds it (below the deadline
  // it services nothing), written out for the plain case.
  if (g_psx_cyc_local_acc || g_ls_replay_active || g_event_step_conservative) {
    psx_cyc_batch_flush();
  } else if (const uint32_t b = g_psx_cyc_batch) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
  }
  diag_trace_mmio_read(phys, *value, (unsigned)width);
  return 1;
}

uint64_t psx_io_read_repeats(uint32_t phys, int width, uint64_t* until) {
  *until = ~0ull;
  if (!lazy_kind(phys, width)) return 0;
  const uint32_t a = phys & ~3u;
  switch (classify_read(phys, width)) {
    case REG_SIO: return sio_read_repeats(phys);
    case REG_SIO_BYTE: return sio_read_repeats(a);
    case REG_I_STAT: return sio_tick_repeats();
    case REG_DMA: return dma_read_repeats(phys);
    case REG_DMA_LANE: return dma_read_repeats(a);
    case REG_TIMER: {
      if (!timer_lanes_hit(phys, width)) return ~0ull;  // the residue alone
      const uint64_t since = psx_cycle_count + g_psx_cyc_batch - psx_devices_synced_cycle();
      const uint64_t steady = timers_read_steady_for(a, since);
      if (!steady) return 0;
      if (steady != ~0ull) *until = psx_cycle_count + g_psx_cyc_batch + steady;
      return ~0ull;
    }
    case REG_CDROM: return cdrom_read_repeats(phys);
    case REG_EXP3: return 0;
    case REG_GPUSTAT: {
      const uint64_t done = gpu_gpustat_steady_until();  // a drawing's end changes the ready bits
      if (done != ~0ull) *until = done;
      return gpu_gpustat_repeats();
    }
    default: return ~0ull;  // stored registers, holes
  }
}

void psx_io_count_repeated_reads(uint32_t phys, int width, uint64_t n) {
  g_mmio_access_count += n;
  g_shadow_mmio_hits += n * (uint64_t)(int64_t)g_shadow_mmio_watch;
  switch (classify_read(phys, width)) {
    case REG_OPEN: g_io_openbus_reads += n; break;
    case REG_SIO:
    case REG_SIO_BYTE: sio_count_reads(n * sio_reads_per_access(phys, width)); break;
    case REG_DMA: dma_count_reads(phys, n); break;
    case REG_DMA_LANE: dma_count_reads(phys & ~3u, n); break;
    case REG_CDROM: cdrom_count_reads(phys, n * (uint64_t)width); break;
    case REG_GPUSTAT: gpu_count_gpustat_reads(n); break;
    default: break;
  }
}

// ---- write ---------------------------------------------------------------------------

// v is the store's source register (only its low bits for a narrow store
// to a register that keeps lanes: memory control, RAM size, the MDEC).
static void route_write(uint32_t phys, uint32_t v, int width) {
  PsxMemRegs* r = g_psx_irq_regs;
  uint32_t a = phys & ~3u;
  const uint32_t bus = bus_word(phys, width, v);
  if (in(phys, IO_MEMCTRL, 0x1F80103F)) {
    uint32_t& w = r->mem_ctrl[(a - IO_MEMCTRL) >> 2];
    w = merge_lane(w, phys, width, v);
  } else if (in(phys, IO_SIO, 0x1F80105F)) {
    if (width == 4 && !sio_word_register(a)) {
      sio_write(a, v & 0xFFFFu);
      sio_write(a + 2, v >> 16);
    } else {
      sio_write(width == 4 ? a : phys & ~1u, width == 4 ? v : bus_half(phys, width, v));
    }
  } else if (in(phys, IO_RAM_SIZE, 0x1F801063)) {
    r->ram_size_reg = merge_lane(r->ram_size_reg, phys, width, v);
  } else if (in(phys, IO_I_STAT, 0x1F801073)) {
    interrupt_acknowledge(bus, IO_I_STAT, 4);
  } else if (in(phys, IO_I_MASK, 0x1F801077)) {
    interrupt_write_mask_masked(bus, 0xFFFFFFFFu, width * 8);
  } else if (in(phys, IO_DMA, 0x1F8010FF)) {
    dma_write(a, bus);
  } else if (in(phys, IO_TIMERS, 0x1F80112F)) {
    timers_write(width == 4 ? a : phys & ~1u, bus_half(phys, width, v));
  } else if (in(phys, IO_CDROM, 0x1F801803)) {
    for (int i = 0; i < width; ++i) cdrom_write(phys, (uint8_t)(v >> (8 * i)));
  } else if (phys == IO_GP0 && width == 4) {
    gpu_set_gp0_source(gp0_source());
    gpu_write_gp0(v);
  } else if (phys == IO_GP1 && width == 4) {
    gpu_write_gp1(v);
  } else if (in(phys, IO_MDEC, 0x1F801827)) {
    if (width == 4)
      mdec_write(phys, v);
    else
      mdec_write(a, merge_lane(mdec_read(a), phys, width, v));
  } else if (in(phys, IO_SPU, 0x1F801FFF)) {
    if (width == 4) {
      spu_write(phys, (uint16_t)v);
      spu_write(phys + 2, (uint16_t)(v >> 16));
    } else {
      spu_write(phys & ~1u, (uint16_t)bus_half(phys, width, v));
    }
  } else if (in(phys, IO_EXP2, 0x1F802FFF)) {
    // The debug port's transmit register (a development console's serial
    // line; nothing listens on a retail one): its bytes are the guest's
    // console text.
    if (phys == IO_EXP2_TTY_TX && width == 1) psx_guest_tty_putchar(uint8_t(v));
    if (width == 2) openbus_write();
  } else if (in(phys, IO_EXP3, IO_EXP3_HI)) {
    // Nothing attached: the store only drives the bus.
  } else {
    openbus_write();
  }
  bus_drive(a, 4, bus);
}

static void io_write(uint32_t phys, uint32_t value, int width) {
  psx_devices_mmio_sync();
  if (g_psx_mmio_observer) g_psx_mmio_observer(phys, 1);
  g_mmio_access_count++;
  g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
  diag_trace_mmio_write(phys, value, (unsigned)width);
  route_write(phys, value, width);
  // A write may bring a device event closer (a timer target, a mask); the
  // deadline computed by the sync above did not know it yet.
  if (!g_psx_guest_time_frozen && !psx_in_device_service) psx_devices_recompute_deadline();
}

void mmio_write32(uint32_t phys, uint32_t value) { io_write(phys, value, 4); }
void mmio_write16(uint32_t phys, uint32_t value) { io_write(phys, value, 2); }
void mmio_write8(uint32_t phys, uint32_t value) { io_write(phys, value, 1); }

void psx_io_install() { memory_set_io_ops(&s_router); }
