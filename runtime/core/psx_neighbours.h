// Operations and variables of other modules that the memory map and the
// timed access paths consult. Each has a weak stand-in in this folder
// (*_standin.cpp) that gives the neutral answer (no DMA running, no shadow
// recording, no PGXP data, no exception, no BIOS image identity); the
// owning module's strong definition replaces it at link time.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/gte/pgxp.h"

// DMA controller: the transfer context (a transfer is moving data while the
// depth is above 0).
#include "runtime/devices/dma.h"

