// Plugins that register themselves before main from a start-up constructor,
// the way the game plugins and built-in mods do, in a unit no test refers
// to: the audit tests see them only if the unit was linked whole.
#include "mods/mod_plugin_registry.h"
#include "mods/psx_mod_plugin.h"

namespace {

void nothing() {}
void on_entry(CPUState*, uint32_t) {}

struct Registrations {
  Registrations() {
    psx_mod_register_activation_plugin("test.fixture-camera", nothing);
    psx_mod_register_vblank_plugin("test.fixture-hud", nothing);
    KelvaneV4::mod_register_function_entry_plugin("test.fixture-hud", 0x80012340, on_entry);
    psx_mod_register_session_reset_plugin("test.fixture-aaa", nothing);
    // Registered, but nothing a manifest could switch on.
    psx_mod_register_savestate_plugin("test.fixture-saves", nothing);
  }
} registrations;

}  // namespace
