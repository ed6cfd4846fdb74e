// STAND-INS: weak definitions of the guest machine core's services in
// sio_neighbours.h, and of the core state the port's diagnostic records
// read (interrupt registers, guest RAM, the exception flag), used until the
// core provides the real ones (its strong definitions win at link time).
// Neutral behaviour: no interrupt controller, a clock that never moves, no
// RAM.
#include "runtime/input/sio_neighbours.h"

__attribute__((weak)) void psx_irq_raise(int, int) {}
__attribute__((weak)) uint64_t psx_get_cycle_count() { return 0; }
__attribute__((weak)) int psx_get_in_exception() { return 0; }
__attribute__((weak)) uint32_t i_stat = 0;
__attribute__((weak)) uint32_t i_mask = 0;
__attribute__((weak)) uint8_t* g_psx_ram = nullptr;
