// The match settings' wire forms and the room's state: their JSON member on
// the lobby protocol, the one-line text form a LAN room carries, the room's
// current caps, the installed-mod offer and the need-mods list, and the
// launcher's match settings. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mods/match_caps.h"

// The parser's and the reset's defaults (valid 0 here).
PsxLobbyMatchCaps psx_lobby_caps_cleared();

// ---- JSON ------------------------------------------------------------------
// Appends `,"match_caps":{...}` to out (NUL kept), or nothing when the
// package array does not fit its budget. The relay part follows the
// client's relay-via-ICE preference, not the record. Returns the member's
// length (0: left out or no room).
size_t psx_lobby_caps_member_json(const PsxLobbyMatchCaps* caps, char* out, size_t cap);
// Parses one caps object's text (never fails: defaults for what is missing).
void psx_lobby_caps_parse_object(const char* obj, PsxLobbyMatchCaps* out);
// The package array under `key` ("mods", "need_mods", "pkgs") of `json`:
// entries kept (0..12).
int psx_lobby_parse_mod_array(const char* json, const char* key, PsxLobbyModPkg* out, int max);

// ---- the text form -----------------------------------------------------------
int psx_lobby_encode_match_caps(char* out, size_t size, const PsxLobbyMatchCaps* caps);
int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out);

// ---- the room's caps, the offer and the need-mods list ----------------------
const PsxLobbyMatchCaps* psx_lobby_match_caps();
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);
// Online host: sends the caps to the room (the lobby client; -1 when not the
// host of a connected room).
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
const PsxLobbyModOffer* psx_lobby_mod_offer();
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out);
void psx_lobby_set_need_mods(const PsxLobbyModPkg* pkgs, int count);

// ---- the launcher's match settings -----------------------------------------
extern int g_lnch_lobby_input_delay;
extern int g_lnch_lobby_input_prediction;
extern int g_lnch_relay_host;
extern int g_lnch_relay_via_ice;
extern int g_lnch_rollback;
extern int g_lnch_multitap_analog;
extern int g_lnch_guest_memcard;
extern int g_lnch_force_turn;
extern int g_lnch_force_input_relay;
// The program can run ICE: a host-relay room then asks for it ("relay_via").
extern bool g_lobby_ice_built_in;
extern int g_relay_host_pref;
extern int g_relay_via_ice_pref;
extern char g_lnch_mod_plan_error[256];

struct VantroCSettings;
// Caps built from the launcher settings (null: the host's current ones).
PsxLobbyMatchCaps ae_np_caps_from_settings(const VantroCSettings* s);
void ae_np_push_match_caps(const VantroCSettings* s);
// The title's aspect rule on `caps` (only with a profile that allows it).
void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps);
// The mod plan into `caps`; false with g_lnch_mod_plan_error set.
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);
void ae_np_refresh_mod_offer();
// The aspect code of a num:den (2 for 21:9, 1 for 16:9, else 0).
int ae_np_aspect_code(int num, int den);

// Sends the room's MODS and UPDATE messages to every guest (the LAN link's).
void ae_np_lan_send_update_all();

// Test seam: settings, caps, offer and lists back to their start values.
void ae_np_match_caps_reset_for_tests();
