// STAND-INS. What the traps and the BIOS shortcuts call in modules that are
// being written elsewhere: guest-address checks and kernel variables,
// exception delivery's leave-the-handler jump, and the execution phase. Each
// is defined weak in traps_standins.cpp; the owner's definition replaces it
// at link time. When an owner lands, include its header instead of the
// matching declarations below and delete the stand-in.
#pragma once
#include <cstdint>

struct CPUState;

// The BIOS backend registry and its forwarders, the crash note and the
// dispatchable-address test.
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_scheduler.h"

