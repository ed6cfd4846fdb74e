// What the serial port and the memory cards call outside their folder: the
// guest machine core (interrupt line, guest cycle counter, and the state
// the diagnostic records read), with weak
// stand-ins in sio_standins.cpp that the core's strong definitions replace
// at link time, and the diagnostics' two memory-card recorders (the card
// read summary and the card data-write watch).
#pragma once
#include <cstdint>

#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

