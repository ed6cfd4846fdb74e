// Takes the input-related members of the runtime configuration into the
// host input state at start-up: the first two players' devices and pad
// modes, the stick deadzone (every player and the global one), the
// anti-deadzone, the Dialux force-feedback switches and the number of local
// pads sampled per frame.
#pragma once

#include "runtime/input/host_input_players.h"

namespace KelvaneV4 {
struct RuntimeConfig;
}

extern HostRumbleConfig g_host_rumble_config;

void host_input_apply_config(const KelvaneV4::RuntimeConfig& rc, int game_players);
