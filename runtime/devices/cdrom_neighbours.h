// What the CD-ROM controller calls in other modules: the guest clock and the
// interrupt controller (guest machine core), the DMA controller's channel-3
// state, the SPU's CD-audio ring and the audio trace, the diagnostics rings
// and globals, netplay status for the rollback command log, the host frame
// counter and the save-slot scope. The netplay queries and the save-slot
// scope have no owner in the tree yet: cdrom_standins.cpp gives
// weak stand-ins for them, which the owner's strong definition replaces.
#pragma once
#include <cstdint>

// Guest machine core.
uint64_t psx_get_cycle_count();
void psx_irq_raise(int line, int detail);
uint32_t interrupts_get_cycles_since_vblank();

// DMA controller: channel 3 is moving words out of the data FIFO.
int dma_cdrom_transfer_active();

// SPU: CD audio input, interleaved stereo frames.
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();
#include "diag/diag_marks.h"
#include "runtime/core/interrupts.h"
#include "runtime/devices/audio_trace.h"

// Diagnostics: the interrupt and DMA event ring.
void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, uint32_t aux);

// Netplay rollback diagnostics.
int psx_netplay_cd_bisect_active();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();

// Savestates: the per-disc save-slot scope.
void savestate_set_disc_scope(int n);
