// What the serial port and the memory cards call outside their folder: the
// guest machine core (interrupt line, guest cycle counter) and two
// diagnostics recorders. Each has a weak stand-in in sio_standins.cpp that
// the owning module's strong definition replaces at link time.
#pragma once
#include <cstdint>

// Sets bit `line` of the interrupt status register; `source` labels the
// device trace only.
void psx_irq_raise(int line, int source);
// Guest cycles since power-on; monotonic during a run.
uint64_t psx_get_cycle_count();

// Memory-card data watch: armed with the byte the game just read while the
// card sends sector data.
void card_data_writes_arm(uint8_t byte, uint32_t state, int32_t index, uint32_t slot);
// One entry per completed card read (first 16 data bytes kept).
void card_read_summary_record(uint32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, int32_t index,
                              const uint8_t* data);
