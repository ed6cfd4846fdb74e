// Memory-card data-write watch. The guest memory writers call the check for
// every store to main RAM; until the watch can be armed it reports no event.
#include "diag/psx_diag.h"

int card_data_writes_check(uint32_t, uint32_t, unsigned) { return 0; }
