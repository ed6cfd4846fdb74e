// What the serial port and the memory cards call outside their folder: the
// guest machine core (interrupt line, guest cycle counter), with weak
// stand-ins in sio_standins.cpp that the core's strong definitions replace
// at link time, and the diagnostics' two memory-card recorders (the card
// read summary and the card data-write watch).
#pragma once
#include <cstdint>

#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"

// Sets bit `line` of the interrupt status register; `source` labels the
// device trace only.
void psx_irq_raise(int line, int source);
// Guest cycles since power-on; monotonic during a run.
uint64_t psx_get_cycle_count();
