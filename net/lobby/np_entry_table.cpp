// The lobby's functions as the launcher's netplay table takes them (see
// np_entry_functions.h).
#include "net/lobby/np_entry_functions.h"

namespace {

#define NP_ENTRY_S(name) .name = ae_np_##name,
#define NP_ENTRY_L NP_ENTRY_S
#define NP_ENTRY_M NP_ENTRY_S
#define NP_ENTRY_E(name) .name = nullptr,
#define NP_ENTRY_(n, fill, result, name, params) NP_ENTRY_##fill(name)
const VantroCNetplayCallbacks kEntries = {.ctx = nullptr, VANTRO_NETPLAY_ENTRIES(NP_ENTRY_)};

}  // namespace

const VantroCNetplayCallbacks* np_entry_table(void) { return &kEntries; }
