// An own-view sample: a plugin whose only role in a match is this player's
// view (netplay = "local_view" in its manifest). It writes nothing to the
// guest and takes no per-frame calls; at each boot it asks for a 16:9
// presentation. In a match without shared mods the own-view commit keeps it
// for this player alone, and the widening it asks for is held to the local
// views this player draws, so the other peers' games run as before.
#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

void activate() {
  if (psx_mod_set_fixed_display_aspect(16, 9)) dev_say_once("own-view", "own view presented at 16:9 for this player");
}

__attribute__((constructor)) void register_own_view() { psx_mod_register_activation_plugin("dev.own-view", activate); }

}  // namespace
