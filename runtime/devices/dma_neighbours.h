// What the DMA controller and the MDEC call in other subsystems: the GPU's
// ports and its linked-list bookkeeping, the widescreen list observer, the
// SPU, the CD-ROM, overlay capture, the mod GPU-DMA arena, run-time code
// marks and the GPU timeline.
#pragma once
#include <cstddef>
#include <cstdint>

// The GPU timeline (gpu_timeline_note: 4 list started, 5 list finished).
#include "diag/diag_marks.h"
#include "diag/gpu_timeline.h"

// SPU.
#include "runtime/devices/audio_trace.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"

// CD-ROM.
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
#include "runtime/core/mod_arena.h"
