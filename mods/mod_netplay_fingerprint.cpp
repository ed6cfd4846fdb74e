// The portable plan fingerprint as the lobby asks for it, alone in its unit
// so that a lobby test can put its own answer in its place.
#include "mods/mod_netplay_commit.h"

std::string KelvaneV4::mod_runtime_plan_fingerprint_portable() { return netplay_portable_fingerprint(); }
