// The netplay launch hand-off: a match agreed by another program reaches
// this one as a launch record file named by ZEDUZE_ZARPLAY_LAUNCH. The
// launcher entry calls run_netplay_handoff before anything else; when the
// variable is set the launcher opens no window: the record goes to the
// host's netplay callbacks, the match's mods are put in place, the settings'
// netplay launch block is filled, and the answer goes into "<record>.status"
// as one JSON line ({"ok":true} or {"ok":false,"why":"..."}).
#pragma once
#include <cstddef>

#include "launcher/api/vantro_c_api.h"

namespace kxl {

// The largest launch record read; exactly this many bytes is accepted.
constexpr size_t kLaunchRecordMaxBytes = size_t(4) << 20;

// -1 when no hand-off was asked for (nothing read or written); 0 when the
// match is handed over (launch now, the disc path in `out`); 1 when the
// hand-off failed (the reply file says why). The variable is removed from
// the environment whatever the outcome. Any pointer may be null.
int run_netplay_handoff(VantroCSettings* settings, const VantroCGameInfo* game, const char* disc, char* out,
                        size_t out_size);

}  // namespace kxl
