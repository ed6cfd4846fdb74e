// Host-side helpers between the lobby and the rest of the program: the disc
// dump a match requires, the commit of the match's mods, the session BIOS
// the room settled, `host:port` texts as socket addresses, the player's
// netplay identity in settings.toml and files in the configuration folder.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/plat_net.h"
#include "runtime/devices/disc_identity.h"

namespace KelvaneV4 {
struct GameConfig;
}

extern KelvaneV4::NetplayDiscExpect g_netplay_disc_expect;
// Disc stem in upper case -> required TOC fingerprint.
extern std::map<std::string, std::string> g_disc_netplay_fps;
// Both from game.toml's [netplay]: entry i of required_disc_fps belongs to
// disc i of discs (empty entries skipped).
void ae_np_set_disc_expect(const KelvaneV4::GameConfig& cfg);
KelvaneV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path);

// The display aspect the launcher runs with (a match without room caps).
extern int g_video_aspect_num;
extern int g_video_aspect_den;
bool netplay_commit_mods(const std::string& disc_path, std::string* error);

extern char g_lnch_session_bios[16];
extern uint32_t g_lnch_session_bios_crc;
void ae_np_set_session_bios_token(const char* token, uint32_t crc);
void ae_np_log_settled_bios(const char* who);

// 0 with *out filled, or -1 for a malformed or unresolvable text.
int netplay_hostport_addr(const char* text, PlatInetAddr* out);

// settings.toml's path (empty: identity is not saved).
extern std::string g_lnch_settings_path;
void ae_np_save_identity(const char* name, const char* url);
// Start-up's identity from settings.toml (empty texts: none): the name the
// lobby shows and its server, neither written back until the player
// changes it (ae_np_set_player_name and ae_np_set_lobby_url save).
void ae_np_start_identity(const char* name, const char* url);
// `name` in the configuration folder: 1 with the path in out, 0 when it does
// not fit (out untouched).
int ae_np_exe_dir_path(const char* name, char* out, size_t size);

// Points the account at the lobby server `url` names: its sign-in, session
// and account file (netplay_secret in the configuration folder, owner-only).
// An empty URL, or the one given last time, changes nothing.
void lobby_account_sync(const char* url);
