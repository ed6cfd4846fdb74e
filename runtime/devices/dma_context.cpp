// The DMA context that the guest memory write path reads to attribute RAM
// stores to DMA (see dma.h). Written by the DMA controller only.
#include "runtime/devices/dma.h"

int g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cur_ch = 0xFFFFFFFFu;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
