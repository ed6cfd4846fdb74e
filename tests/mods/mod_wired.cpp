// Tests that run the mod runtime's hooks under the machine without the host
// hand the machine the hook table first, as start-up does.
#include "mods/mod_hooks.h"

namespace {
const bool s_wired = (mod_hooks_wire(), true);
}  // namespace
