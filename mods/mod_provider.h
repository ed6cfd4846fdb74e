// The mod runtime's window for the launcher (mod_provider.cpp): its one
// provider table of callbacks over the catalogue, and the switch that hides
// features marked hidden. Main thread.
#pragma once

#include "launcher/api/vantro_mod_api.h"

namespace KelvaneV4 {
// The mod runtime's one provider table, or null when there is none.
VantroCModProvider* mod_runtime_launcher_provider();
}  // namespace KelvaneV4
// Non-zero: the launcher leaves out features marked hidden.
extern "C" void mod_runtime_set_hide_hidden_features(int hide);
