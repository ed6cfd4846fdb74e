// The host's side of the mods while the game runs: the in-game menu's mod
// changes (queued by the menu, applied by the host frame on the main thread
// while it serves the pause, then saved once), the roster hooks that tell
// plugins which disc of a multi-disc game is in the drive, and the plan's
// disc request, asked once per host frame and served through the disc tray.
#pragma once

// The menu's mod_set slot: an option change (key non-null) or a feature
// switch (key null; value "true" switches it on). Refused (0, nothing
// queued) during netplay; else queued, and the answer says whether the
// change takes effect in the running game (1) or needs a restart (0).
int host_mod_menu_set(const char* package, const char* feature, const char* key, const char* value);
// Applies the queue in order (for an option the selection edit, then the
// live change; for a switch the selection edit), then writes state.toml
// once. Returns the number of changes applied. Main thread.
int host_mod_menu_apply();
// Changes queued and not yet applied.
int host_mod_menu_pending();

// At every boot before activation: the roster hooks (installed only for a
// roster of two or more discs) and the disc request's memory reset.
void host_mod_begin_boot();
// Once per host frame at a safe point: a request with *now set to a disc
// other than the mounted one changes discs through the tray (origin
// "auto"), once per distinct request; a failed change says "Disc
// unavailable. Open game menu to choose another."
void host_mod_disc_request_frame();
