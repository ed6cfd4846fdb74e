// STAND-INS: weak placeholders for devices that are built elsewhere; each
// answers as an absent device would (reads 0, writes dropped, no interrupt
// ever due). The owner's strong definition replaces an entry at link time;
// delete the entry once its owner has landed.
//   SIO (runtime/input): sio_read, sio_write, sio_tick, sio_card_handoff_on_imask,
//     sio_card_protocol_active, sio_get_seq, sio_cycles_to_irq, sio_read_repeats,
//     sio_tick_repeats, sio_count_reads
//   DMA (runtime/devices): dma_read, dma_write, dma_write_masked, dma_cycles_to_irq,
//     dma_cdrom_transfer_active, dma_read_repeats, dma_count_reads
//   CD-ROM: cdrom_read, cdrom_write, cdrom_cycles_to_irq, cdrom_read_repeats, cdrom_count_reads
//   MDEC: mdec_read, mdec_write
//   SPU: spu_read, spu_write, spu_ctrl_read
//   GPU (runtime/gpu): gpu_read_gpuread, gpu_read_gpustat, gpu_write_gp0, gpu_write_gp1,
//     gpu_set_gp0_source, gpu_vblank_tick, gpu_vblank_clear_deferred_present,
//     gpu_gpustat_repeats, gpu_gpustat_steady_until, gpu_count_gpustat_reads
// An absent device reads the same every time and changes nothing.
//   Interpreter: g_dirty_safe_resume_pc, g_cosim_dirty_pump_site
//   Netplay and self-check: psx_netplay_active, psx_selfcheck_enabled
#include "runtime/core/io_devices.h"

#define STANDIN __attribute__((weak))

STANDIN uint32_t sio_read(uint32_t) { return 0; }
STANDIN void sio_write(uint32_t, uint32_t) {}
STANDIN int sio_tick(int) { return 0; }
STANDIN void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
STANDIN int sio_card_protocol_active() { return 0; }
STANDIN uint32_t sio_get_seq() { return 0; }
STANDIN uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
STANDIN uint32_t sio_read_repeats(uint32_t) { return 0xFFFFFFFFu; }
STANDIN uint32_t sio_tick_repeats() { return 0xFFFFFFFFu; }
STANDIN void sio_count_reads(uint64_t) {}

STANDIN uint32_t dma_read(uint32_t) { return 0; }
STANDIN void dma_write(uint32_t, uint32_t) {}
STANDIN void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
STANDIN uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
STANDIN int dma_cdrom_transfer_active() { return 0; }
STANDIN uint32_t dma_read_repeats(uint32_t) { return 0xFFFFFFFFu; }
STANDIN void dma_count_reads(uint32_t, uint64_t) {}

STANDIN uint8_t cdrom_read(uint32_t) { return 0; }
STANDIN void cdrom_write(uint32_t, uint8_t) {}
STANDIN uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
STANDIN uint32_t cdrom_read_repeats(uint32_t) { return 0xFFFFFFFFu; }
STANDIN void cdrom_count_reads(uint32_t, uint64_t) {}

STANDIN uint32_t mdec_read(uint32_t) { return 0; }
STANDIN void mdec_write(uint32_t, uint32_t) {}

STANDIN uint16_t spu_read(uint32_t) { return 0; }
STANDIN void spu_write(uint32_t, uint16_t) {}
STANDIN uint16_t spu_ctrl_read() { return 0; }

STANDIN uint32_t gpu_read_gpuread() { return 0; }
STANDIN uint32_t gpu_read_gpustat() { return 0; }
STANDIN uint32_t gpu_gpustat_repeats() { return 0xFFFFFFFFu; }
STANDIN uint64_t gpu_gpustat_steady_until() { return ~0ull; }
STANDIN void gpu_count_gpustat_reads(uint64_t) {}
STANDIN void gpu_write_gp0(uint32_t) {}
STANDIN void gpu_write_gp1(uint32_t) {}
STANDIN void gpu_set_gp0_source(uint32_t) {}
STANDIN void gpu_vblank_tick() {}
STANDIN void gpu_vblank_clear_deferred_present() {}

STANDIN uint32_t g_dirty_safe_resume_pc = 0;
STANDIN int g_cosim_dirty_pump_site = 0;

STANDIN int psx_netplay_active() { return 0; }
STANDIN int psx_selfcheck_enabled() { return 0; }
