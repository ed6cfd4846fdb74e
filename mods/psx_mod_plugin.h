/* The flat registration interface for plugins built into the program: each
 * announces itself from a start-up constructor, before main, under a mod id
 * (1 to 96 bytes of a-z, 0-9, '.', '_', '-', neither first nor last '.').
 * A manifest's [[plugin]] entry names that id to switch the plugin on.
 *
 * Each call fills one slot of the plugin's record and returns 1, or 0 (and
 * changes nothing) for a null or invalid id, a null callback, or a slot that
 * is already set: the first registration stays in force.
 *
 * A plugin's registering unit must be linked whole (an OBJECT library, see
 * cmake/Module.cmake): a static library would drop a file that only its own
 * constructor refers to, and the plugin would never be registered. */
#ifndef PSX_MOD_PLUGIN_H
#define PSX_MOD_PLUGIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Called when a plan that contains the plugin is activated. */
int psx_mod_register_activation_plugin(const char* id, void (*fn)(void));
/* Called at the start of every mod session, before any activation. */
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)(void));
/* Called once per guest vblank while the plugin is active. */
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void));
/* Called after a save state has been loaded. */
int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void));

#ifdef __cplusplus
}
#endif

#endif
