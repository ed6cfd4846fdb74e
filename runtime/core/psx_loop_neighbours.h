// What the dispatch loop, the scheduler and cycle accounting call in modules
// that land separately: interrupt checks and exception delivery, the
// dirty-RAM interpreter and its text checks, kernel blessing, traps, BIOS
// threads and shortcuts, mods, the overlay loader, netplay, save states, the
// guest cycle scale and idle skip, and the devices that guest time drives.
#pragma once
#include <cstdint>

#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/input/sio.h"

struct CPUState;

// ---- mods ------------------------------------------------------------------------
// The hook context an exception delivery keeps (opaque to the machine; the
// mod runtime's hooks are g_psx_guest_hooks, psx_dispatch.h).
struct ModFunctionEntryContext {
  uint8_t bytes[32];
};

// ---- guest cycle scale and idle skip ---------------------------------------------
// The two gate states of the cycle scale, saved across freezes; restoring
// them re-derives the live scale.
void psx_gcs_gate_states_get(int* open, int* ram_open);
void psx_gcs_gate_states_restore(int open, int ram_open);
