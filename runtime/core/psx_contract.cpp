// Process-wide variables of the translation contract; the main machine owns
// them (execution contexts keep their own equivalents).
#include "runtime/core/psx_contract.h"

uint32_t g_psx_last_fn_entry = 0;
int g_psx_precise_slice = 0;
