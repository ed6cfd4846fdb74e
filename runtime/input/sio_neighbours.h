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

// Sets bit `line` of the interrupt status register; `source` labels the
// device trace only.
void psx_irq_raise(int line, int source);
// Guest cycles since power-on; monotonic during a run.
uint64_t psx_get_cycle_count();
// What the diagnostic records read of the guest: guest RAM (null before the
// machine exists) and whether an exception handler runs. (The interrupt
// status and mask copies are the controller's: runtime/core/interrupts.h.)
extern uint8_t* g_psx_ram;
int psx_get_in_exception();
