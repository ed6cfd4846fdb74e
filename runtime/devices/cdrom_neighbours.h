// What the CD-ROM controller calls in other modules: the guest clock and the
// interrupt controller (guest machine core), the DMA controller's channel-3
// state, the SPU's CD-audio ring and the audio trace, the diagnostics rings
// and globals, netplay status for the rollback command log, the host frame
// counter and the save-slot scope. The netplay queries and the save-slot
// scope have no owner in the tree yet: cdrom_standins.cpp gives
// weak stand-ins for them, which the owner's strong definition replaces.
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

// Netplay rollback diagnostics.
int psx_netplay_cd_bisect_active();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();

// Savestates: the per-disc save-slot scope.
void savestate_set_disc_scope(int n);
