// What the sound processor and the host audio output call in their
// neighbours: the guest clock and interrupt line (guest machine core), the
// shadow mix and audio trace (spu_shadow.h, audio_trace.h) and the running
// match's re-simulation (the match table). The host's gate and volume are
// the output's flag record (psx_sdl_audio.h), written by the host.
#pragma once
#include <cstdint>

// Shadow mix and audio trace.
#include "diag/diag_marks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/audio_trace.h"
#include "runtime/devices/spu_shadow.h"

// A match's or the self-check's frames run again: the output stays silent.
#include "runtime/core/psx_match.h"
