// What start-up hands the lobby and the LAN room: its path helpers (a
// configured BIOS path made a file path, the remembered "bios.cfg", the
// search for a retail BIOS, which is never made), the game's netplay switches
// and disc requirement, where the player's identity is saved; and what it
// does with the room around a match. Main thread.
#pragma once
#include <string>

#include "config/config_types.h"

// The file a configured BIOS path names (it may not exist): an absolute
// path as it is, a relative one inside the configuration folder (where the
// program keeps its own files); empty for an empty path.
std::string resolve_bios_path(const char* configured, const char* argv0);
// No search for a player's BIOS is made: always empty.
std::string discover_retail_bios_near(const char* argv0);

// Once the game's configuration is loaded: the helpers above, the
// content-negotiation switch, the disc requirement of a match and
// settings.toml's path for the identity.
void host_lobby_configure(const KelvaneV4::GameConfig& cfg, const char* argv0);
// Back from a match to the launcher, so that the same players can start
// again: why the match ended becomes the room's last error; the online
// launch flag clears and the waiting room's probes start afresh (an
// automatch room is left: it has no host to play again with); the LAN room
// is no longer started, and a hosting process opens its room's port again
// and tells every guest.
// A match from a lobby start begins: its start is spent.
void host_lobby_match_started();
void host_lobby_after_match();
