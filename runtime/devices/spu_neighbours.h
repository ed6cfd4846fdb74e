// What the sound processor and the host audio output call in their
// neighbours: the guest clock and interrupt line (guest machine core), the
// shadow mix and audio trace (spu_shadow.h, audio_trace.h), the host frame's
// gate and volume, and the netplay status queries. For those not built yet,
// spu_standins.cpp gives weak stand-ins with the same signatures; the real
// definitions replace them at link time.
#pragma once
#include <cstdint>

// Shadow mix and audio trace.
#include "diag/diag_marks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/audio_trace.h"
#include "runtime/devices/spu_shadow.h"

// Host frame loop.
extern int s_audio_gate;  // 0 open, 1 muted, 2 fast-forward sink
int host_volume_get();    // percent, 0..100

// Netplay session and rollback self-check.
int psx_netplay_is_resimulating();
int psx_selfcheck_resim_active();
