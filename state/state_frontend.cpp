// The front end's table for save states and rewind (see state_frontend.h).
#include "state/state_frontend.h"

StateFrontend g_state_frontend = {};

void state_set_frontend(const StateFrontend* f) { g_state_frontend = f ? *f : StateFrontend{}; }
