// What the Netplay screen shares with its extra panels and tests: the
// player-facing text of a lobby error code, the bind text hosting and
// joining pass, and the extra panels it draws at fixed points.
#pragma once
#include <string>

namespace kxl {

struct App;

// The table's text for a server error code (translated), else the code.
std::string lobby_error_text(const char* code);
// "0.0.0.0:<port>" from KXL_HOST_PORT when it is a decimal 1..65535; empty
// when unset, and empty with a "kxl: " line on stderr for anything else.
std::string netplay_bind_text();

struct Session;

// "[de]" for a flag code, "" for none.
std::string flag_text(const char* code);
// The block list beside the player's other settings (moderation.ini).
std::string moderation_path(const Session& s);
// Replaces the list with the file's (an unreadable file gives none).
void netplay_load_blocks(App& app);
// Writes the list and hands it to the host; false (with the status line
// saying so) when the file could not be written.
bool netplay_save_blocks(App& app);
void netplay_draw_modals(App& app);
void netplay_draw_outside(App& app);
void netplay_draw_lobby_extras(App& app, bool is_host);
void netplay_player_menu(App& app, const char* name, const char* account);

}  // namespace kxl
