// What the DMA controller and the MDEC call in other subsystems: the GPU's
// ports and its linked-list bookkeeping, the widescreen list observer, the
// SPU, the CD-ROM, overlay capture, the mod GPU-DMA arena, run-time code marks and the GPU timeline. Until each owner
// lands, dma_standins.cpp holds weak stand-ins; the owner's strong
// definition replaces them at link time.
#pragma once
#include <cstddef>
#include <cstdint>

// GPU core.
void gpu_write_gp0(uint32_t word);
void gpu_write_gp0_block(const uint32_t* words, size_t n, uint32_t source);  // as gpu.h
void gpu_set_gp0_source(uint32_t address);
uint32_t gpu_read_gpuread();
void gpu_set_gp0_linked_list_node(uint32_t node, int word_count);

// Widescreen linked-list observer (prepass and node tags).
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);

// The GPU timeline (gpu_timeline_note: 4 list started, 5 list finished).
#include "diag/diag_marks.h"
#include "diag/gpu_timeline.h"

// SPU.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
#include "runtime/devices/audio_trace.h"

// CD-ROM.
int cdrom_dma_ready();
uint32_t cdrom_dma_read();
uint32_t cdrom_dma_sector_word_count();
int32_t cdrom_get_setloc_lba();
// The CD-ROM state a DMA capture entry records at its start and end.
struct DmaCdromProbe {
  int32_t lba;          // last sector's LBA
  int32_t sector_size;  // data FIFO size when positive, else the last sector's size
  int32_t fifo_pos;     // data FIFO read position
  uint8_t mode;         // last sector's mode, else the mode register
  uint8_t fifo_unread;  // the data FIFO has unread bytes
};
void dma_cdrom_probe(DmaCdromProbe* out);

// Guest machine core: mod GPU-DMA arena, run-time code marks.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
void dirty_ram_mark_executable_range(uint32_t address, uint32_t length);

// Native code provisioning: overlay capture around disc loads.
void overlay_capture_before_dma(uint32_t address, uint32_t bytes);
void overlay_capture_on_dma(uint32_t address, uint32_t bytes, const uint8_t* host);
