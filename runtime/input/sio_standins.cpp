// STAND-INS: weak definitions of the guest machine core's services in
// sio_neighbours.h, used until the core provides the real ones (its strong
// definitions win at link time). Neutral behaviour: no interrupt
// controller, a clock that never moves.
#include "runtime/input/sio_neighbours.h"

__attribute__((weak)) void psx_irq_raise(int, int) {}
__attribute__((weak)) uint64_t psx_get_cycle_count() { return 0; }
