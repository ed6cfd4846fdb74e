// The device operations the I/O router, the vblank counter and the interrupt
// controller call, by their owners' names: SIO (controllers and memory
// cards), DMA, CD-ROM, MDEC, SPU, GPU, the render pass, netplay and
// the guest cycle scale. io_standins.cpp gives weak stand-ins until each
// owner lands; a strong definition replaces them at link time.
#pragma once
#include <cstdint>

// Serial port 0 (pads and memory cards).
uint32_t sio_read(uint32_t phys);
void sio_write(uint32_t phys, uint32_t value);
int sio_tick(int cycles);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
int sio_card_protocol_active();
uint32_t sio_get_seq();
uint32_t sio_cycles_to_irq(uint32_t mask);
// Polling loops (psx_io_read_repeats): reads in a row that change nothing
// but access counts, and such reads counted at once; the same for each
// device below.
uint32_t sio_read_repeats(uint32_t phys);
uint32_t sio_tick_repeats();
void sio_count_reads(uint64_t n);

// DMA controller.
uint32_t dma_read(uint32_t phys);
void dma_write(uint32_t phys, uint32_t value);
void dma_write_masked(uint32_t phys_aligned, uint32_t value, uint32_t lane_mask);
uint32_t dma_cycles_to_irq(uint32_t mask);
int dma_cdrom_transfer_active();
uint32_t dma_read_repeats(uint32_t phys);
void dma_count_reads(uint32_t phys, uint64_t n);

// CD-ROM controller.
uint8_t cdrom_read(uint32_t phys);
void cdrom_write(uint32_t phys, uint8_t value);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
uint32_t cdrom_read_repeats(uint32_t phys);
void cdrom_count_reads(uint32_t phys, uint64_t n);

// MDEC.
uint32_t mdec_read(uint32_t phys);
void mdec_write(uint32_t phys, uint32_t value);

// SPU.
uint16_t spu_read(uint32_t phys);
void spu_write(uint32_t phys, uint16_t value);
uint16_t spu_ctrl_read();

// GPU.
uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();
uint32_t gpu_gpustat_repeats();
uint64_t gpu_gpustat_steady_until();
void gpu_count_gpustat_reads(uint64_t n);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
void gpu_set_gp0_source(uint32_t source);
void gpu_vblank_tick();

// Render pass: may the pass read this device register?
int render_pass_mmio_read_allowed(uint32_t phys, int width);

// Guest cycle scale: re-tests its RAM predicates once per vblank.
void psx_guest_cycle_scale_vblank();

// GPU: drops a presentation a vblank armed during a match (after state loads).
void gpu_vblank_clear_deferred_present();

// Netplay and the rollback self-check: a match runs / the self-check is on.
int psx_netplay_active();
int psx_selfcheck_enabled();
