// An own-view sample: a plugin whose only role in a match is this player's
// view (netplay = "local_view" in its manifest). It writes nothing to the
// guest and takes no per-frame calls; at each boot it asks for a sharper
// and wider picture (480 lines of internal resolution, a 16:9 display),
// which changes what this player sees and nothing the game computes: in a
// match the widening stays inside this player's own view. In a match without shared
// mods the own-view commit keeps it for this player alone.
#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

void activate() {
  if (psx_mod_set_internal_resolution(480)) dev_say_once("own-view", "own view drawn at 480 lines for this player");
  if (psx_mod_set_fixed_display_aspect(16, 9))
    dev_say_once("own-view-wide", "own view widened to 16:9 for this player");
}

__attribute__((constructor)) void register_own_view() { psx_mod_register_activation_plugin("dev.own-view", activate); }

}  // namespace
