// What the save states and the state digests ask of the mod runtime above
// them: whether the running netplay mode allows save states, and the mode's
// own digest of the guest state. The state layer owns the table; the host
// fills it at start-up. Until then no mode runs: states are allowed and no
// mode digest is added.
#pragma once
#include <cstdint>

struct StateModQueries {
  int (*savestates_supported)();
  int (*has_state_digest)();
  uint32_t (*state_digest)();
};

extern StateModQueries g_state_mods;
// Puts *q in place (null entries, or null: no mode).
void state_set_mod_queries(const StateModQueries* q);
