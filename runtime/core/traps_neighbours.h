// What the traps and the BIOS shortcuts call in other modules of the
// machine: guest-address checks and kernel variables, exception delivery's
// leave-the-handler jump, and the execution phase.
#pragma once
#include <cstdint>

struct CPUState;

// The BIOS backend registry and its forwarders, the crash note and the
// dispatchable-address test.
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_scheduler.h"

