// The DMA context that the guest memory write path reads to attribute RAM
// stores to DMA: raised depth while a transfer moves data, the channel (-1
// when none), the word's address, the BCR and the guest PC of the store that
// started the channel. Written by the DMA controller only.
#include "runtime/core/psx_neighbours.h"

int g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cur_ch = 0xFFFFFFFFu;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
