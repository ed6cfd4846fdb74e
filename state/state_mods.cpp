// The save states' mod-runtime queries (state_mods.h) and their "no mode"
// answers.
#include "state/state_mods.h"

namespace {
int allowed() { return 1; }
int no_digest() { return 0; }
uint32_t zero() { return 0; }
constexpr StateModQueries kNoMode = {allowed, no_digest, zero};
}  // namespace

StateModQueries g_state_mods = kNoMode;

void state_set_mod_queries(const StateModQueries* q) {
  g_state_mods = kNoMode;
  if (!q) return;
  if (q->savestates_supported) g_state_mods.savestates_supported = q->savestates_supported;
  if (q->has_state_digest) g_state_mods.has_state_digest = q->has_state_digest;
  if (q->state_digest) g_state_mods.state_digest = q->state_digest;
}
