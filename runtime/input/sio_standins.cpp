// STAND-INS: weak definitions of the neighbours in sio_neighbours.h, used
// until the guest machine core and the diagnostics recorders provide the real
// ones (their strong definitions win at link time). Neutral behaviour: no
// interrupt controller, a clock that never moves, recorders that record
// nothing.
#include "runtime/input/sio_neighbours.h"

__attribute__((weak)) void psx_irq_raise(int, int) {}
__attribute__((weak)) uint64_t psx_get_cycle_count() { return 0; }
__attribute__((weak)) void card_data_writes_arm(uint8_t, uint32_t, int32_t, uint32_t) {}
__attribute__((weak)) void card_read_summary_record(uint32_t, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {}
