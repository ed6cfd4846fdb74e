// STAND-INS, weak: neighbours of the DMA controller and the MDEC that are
// written elsewhere (see dma_neighbours.h). Each answers "nothing there":
// the GPU swallows words and reads zero, the SPU and CD-ROM have no data,
// nothing is marked executable. Delete an entry once its
// owner has landed.
#include "runtime/core/memory.h"
#include "runtime/devices/dma_neighbours.h"

#define DMA_STANDIN __attribute__((weak))

DMA_STANDIN void gpu_write_gp0(uint32_t) {}
DMA_STANDIN void gpu_set_gp0_source(uint32_t) {}
DMA_STANDIN uint32_t gpu_read_gpuread() { return 0; }
DMA_STANDIN void gpu_set_gp0_linked_list_node(uint32_t, int) {}

DMA_STANDIN void spu_dma_write(uint32_t) {}
DMA_STANDIN uint32_t spu_dma_read() { return 0; }

DMA_STANDIN int cdrom_dma_ready() { return 0; }
DMA_STANDIN uint32_t cdrom_dma_read() { return 0; }
DMA_STANDIN uint32_t cdrom_dma_sector_word_count() { return 512; }
DMA_STANDIN int32_t cdrom_get_setloc_lba() { return -1; }
DMA_STANDIN void dma_cdrom_probe(DmaCdromProbe* out) { *out = DmaCdromProbe{-1, 0, 0, 0, 0}; }

DMA_STANDIN void dirty_ram_mark_executable_range(uint32_t, uint32_t) {}
