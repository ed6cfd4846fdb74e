// The interpolation table, kept out of the headers so one copy exists.
#include "runtime/devices/spu_engine.h"

const int16_t spu_gauss_table[512] = {
#include "runtime/devices/spu_gauss_table.inc"
};
