// STAND-IN: the host's follow-up after a state load, for programs built
// without the host (tests, tools); the host frame's strong definition
// replaces it in kelvane.
#include "state/state_neighbours.h"

__attribute__((weak)) void psx_frontend_on_savestate_loaded() {}
