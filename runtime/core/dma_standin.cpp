// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: the DMA controller (runtime/devices). No transfer ever runs.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) int g_dma_exec_depth = 0;
__attribute__((weak)) uint32_t g_dma_initiator_pc = 0;
__attribute__((weak)) uint32_t g_dma_cur_ch = 0;
__attribute__((weak)) uint32_t g_dma_cur_madr = 0;
__attribute__((weak)) uint32_t g_dma_cur_bcr = 0;
