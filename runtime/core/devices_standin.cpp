// STAND-IN: neutral answers until the owning modules land; weak, so the
// real definitions replace them at link time. Delete an entry then.
// Owners: the root counters, CD-ROM, DMA and the serial port timing. No
// device ever has an event pending, and advancing does nothing.
#include "runtime/core/psx_loop_neighbours.h"

#define WEAK __attribute__((weak))

WEAK uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
WEAK uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
WEAK uint32_t dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }
WEAK uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
WEAK void sio_advance(uint32_t) {}
WEAK void cdrom_advance(uint32_t) {}
WEAK int cdrom_load_in_progress() { return 0; }
WEAK void dma_advance(uint32_t) {}
