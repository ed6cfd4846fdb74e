// What the CD-ROM controller calls in other modules: the guest clock and the
// interrupt controller (guest machine core), the DMA controller's channel-3
// state, the SPU's CD-audio ring and the audio trace, the diagnostics rings
// and globals, the host frame counter, and the running match's tick and
// status for the rollback command log (the match table).
#pragma once
#include <cstdint>

// DMA controller: channel 3 is moving words out of the data FIFO
// (dma_cdrom_transfer_active).
#include "runtime/devices/dma.h"

// SPU: CD audio input, interleaved stereo frames.
#include "diag/diag_marks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/audio_trace.h"
#include "runtime/devices/spu.h"

// The running match: its tick and the rollback bisect log's switch.
#include "runtime/core/psx_match.h"
