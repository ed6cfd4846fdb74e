/* The netplay callback table the launcher's netplay screens drive, and the
 * records its entries fill.
 *
 * The screens never touch the lobby client, the LAN room or the session
 * start: they see one table, `VantroCNetplayCallbacks`, which the host
 * hands over in the game information's `netplay` (only while netplay is
 * available), and these flat records. The table's first word is a context
 * the launcher passes back first on every call (null in this host); then
 * come 125 entries in a fixed order. Every entry may be null: the launcher
 * checks each before calling it, and treats a getter/setter pair as offered
 * only when both are set. Counts and getters answer 0 for nothing;
 * operations 0 or more for done and a negative value for refused; text
 * getters null or "" for nothing, valid until the next netplay call. "Text
 * out" is a caller's buffer and its size. The caller clears a record before
 * a getter fills it; a getter answering 0 filled nothing usable.
 *
 * VANTRO_NETPLAY_ENTRIES is the table in order, one row per entry:
 * X(number, fill, result, name, (parameters)). `fill` says who sets it:
 *   S  set by the table's static initialiser;
 *   L  stored each time the host builds the game information;
 *   M  stored likewise, but only while matches negotiate content and mods;
 *   E  empty in this host: part of the layout, never set.
 * A set entry is the function named ae_np_ followed by the entry's name.
 * C11 and C++20. */
#ifndef KELVANE_LAUNCHER_API_VANTRO_NETPLAY_API_H
#define KELVANE_LAUNCHER_API_VANTRO_NETPLAY_API_H

#include "launcher/api/vantro_c_api.h"

VANTRO_EXTERN_C_BEGIN

/* ---- records ---------------------------------------------------------------- */

/* One room of the browser (and the launcher's own LAN room). */
typedef struct VantroCNetplayLobby {
  char id[40];           /* what `join` takes: the lobby id, or "lan:" + host endpoint */
  char name[64];         /* LAN rooms read "LAN - " + room name */
  char game_name[64];    /* "PSX" for a LAN room without one */
  char game_version[32]; /* empty for LAN rooms */
  int32_t player_count;  /* occupied seats */
  int32_t max_slots;
  int32_t has_password;
  int32_t rtt_ms;        /* round trip to the host; -1 unknown */
  int32_t reserved;
  char host_country[4];
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
  int32_t rtt_estimated; /* marks the round trip with "~"; not written by this host */
} VantroCNetplayLobby;

#define VANTRO_NETPLAY_LOBBY_LAYOUT(F, T) \
  F(T, id, 0, 40) F(T, name, 40, 64) F(T, game_name, 104, 64) \
  F(T, game_version, 168, 32) F(T, player_count, 200, 4) F(T, max_slots, 204, 4) \
  F(T, has_password, 208, 4) F(T, rtt_ms, 212, 4) F(T, reserved, 216, 4) \
  F(T, host_country, 220, 4) F(T, allow_spectators, 224, 4) F(T, max_spectators, 228, 4) \
  F(T, spectator_count, 232, 4) F(T, rtt_estimated, 236, 4)
VANTRO_PIN_RECORD(VantroCNetplayLobby, 240, VANTRO_NETPLAY_LOBBY_LAYOUT)

/* One member of the current room. The four mod fields are left as the
 * caller cleared them by this host. */
typedef struct VantroCNetplayMember {
  int32_t seat; /* 0-based */
  char name[64];
  char account[40]; /* online account handle */
  int32_t ready;    /* always 1 in a LAN room */
  int32_t is_host;
  int32_t ping_ms;  /* online; -1 in a LAN room */
  int32_t is_self;
  int32_t bios_offer_set;
  int32_t can_scph1001;    /* can run the retail BIOS */
  int32_t prefer_openbios;
  int32_t spectator;       /* online only */
  int32_t memcard_offer_set;
  int32_t has_card;
  int32_t share;
  char country[4];
  int32_t mod_report;
  int32_t mod_missing;
  int32_t mod_conflict;
  char mod_note[256];
} VantroCNetplayMember;

#define VANTRO_NETPLAY_MEMBER_LAYOUT(F, T) \
  F(T, seat, 0, 4) F(T, name, 4, 64) F(T, account, 68, 40) \
  F(T, ready, 108, 4) F(T, is_host, 112, 4) F(T, ping_ms, 116, 4) \
  F(T, is_self, 120, 4) F(T, bios_offer_set, 124, 4) F(T, can_scph1001, 128, 4) \
  F(T, prefer_openbios, 132, 4) F(T, spectator, 136, 4) F(T, memcard_offer_set, 140, 4) \
  F(T, has_card, 144, 4) F(T, share, 148, 4) F(T, country, 152, 4) \
  F(T, mod_report, 156, 4) F(T, mod_missing, 160, 4) F(T, mod_conflict, 164, 4) \
  F(T, mod_note, 168, 256)
VANTRO_PIN_RECORD(VantroCNetplayMember, 424, VANTRO_NETPLAY_MEMBER_LAYOUT)

/* One chat line, room or server. */
typedef struct VantroCNetplayChatMessage {
  char from[64];
  char mid[40];          /* message id, used by chat_report (online) */
  char from_account[40]; /* online */
  char text[256];
  int32_t is_self;
  int32_t system;        /* a system line, not a player's words */
  int32_t seq;           /* running sequence number */
} VantroCNetplayChatMessage;

#define VANTRO_NETPLAY_CHAT_MESSAGE_LAYOUT(F, T) \
  F(T, from, 0, 64) F(T, mid, 64, 40) F(T, from_account, 104, 40) \
  F(T, text, 144, 256) F(T, is_self, 400, 4) F(T, system, 404, 4) \
  F(T, seq, 408, 4)
VANTRO_PIN_RECORD(VantroCNetplayChatMessage, 412, VANTRO_NETPLAY_CHAT_MESSAGE_LAYOUT)

/* One signed-in player of the server. */
typedef struct VantroCNetplayOnlinePlayer {
  char name[64];
  char account[40];
  char country[4];
  char lobby_name[64]; /* the room the player is in */
  int32_t in_lobby;
  int32_t hosting;
  int32_t is_self;
} VantroCNetplayOnlinePlayer;

#define VANTRO_NETPLAY_ONLINE_PLAYER_LAYOUT(F, T) \
  F(T, name, 0, 64) F(T, account, 64, 40) F(T, country, 104, 4) \
  F(T, lobby_name, 108, 64) F(T, in_lobby, 172, 4) F(T, hosting, 176, 4) \
  F(T, is_self, 180, 4)
VANTRO_PIN_RECORD(VantroCNetplayOnlinePlayer, 184, VANTRO_NETPLAY_ONLINE_PLAYER_LAYOUT)

/* One automatch queue type. */
typedef struct VantroCNetplayRuleset {
  char id[48];
  char label[64];
  char caps_summary[128];
  char game_version[48];
  int32_t max_slots; /* 2 when the server gives none or less than 1 */
} VantroCNetplayRuleset;

#define VANTRO_NETPLAY_RULESET_LAYOUT(F, T) \
  F(T, id, 0, 48) F(T, label, 48, 64) F(T, caps_summary, 112, 128) \
  F(T, game_version, 240, 48) F(T, max_slots, 288, 4)
VANTRO_PIN_RECORD(VantroCNetplayRuleset, 292, VANTRO_NETPLAY_RULESET_LAYOUT)

/* The offer of a found automatch. */
typedef struct VantroCNetplayFound {
  char handle[64]; /* the opponent's handle */
  char discord_username[64];
  char country[4];
  char ruleset_label[64];
  int32_t est_rtt_ms;
  int32_t accept_secs; /* time left to answer */
} VantroCNetplayFound;

#define VANTRO_NETPLAY_FOUND_LAYOUT(F, T) \
  F(T, handle, 0, 64) F(T, discord_username, 64, 64) F(T, country, 128, 4) \
  F(T, ruleset_label, 132, 64) F(T, est_rtt_ms, 196, 4) F(T, accept_secs, 200, 4)
VANTRO_PIN_RECORD(VantroCNetplayFound, 204, VANTRO_NETPLAY_FOUND_LAYOUT)

/* One mod the room requires. */
typedef struct VantroCNetplayLobbyMod {
  char id[96];
  char version[32];
  char name[64];
  int32_t installed;
  char detail[96]; /* why it cannot be used; empty shows "Missing" */
  int32_t builtin;
  uint32_t size;   /* bytes */
  char features[384];
} VantroCNetplayLobbyMod;

#define VANTRO_NETPLAY_LOBBY_MOD_LAYOUT(F, T) \
  F(T, id, 0, 96) F(T, version, 96, 32) F(T, name, 128, 64) \
  F(T, installed, 192, 4) F(T, detail, 196, 96) F(T, builtin, 292, 4) \
  F(T, size, 296, 4) F(T, features, 300, 384)
VANTRO_PIN_RECORD(VantroCNetplayLobbyMod, 684, VANTRO_NETPLAY_LOBBY_MOD_LAYOUT)

/* One mod the local side must obtain. */
typedef struct VantroCNetplayNeedMod {
  char id[96];
  char version[32];
  char name[64];
  int32_t builtin;
  uint32_t size; /* bytes */
} VantroCNetplayNeedMod;

#define VANTRO_NETPLAY_NEED_MOD_LAYOUT(F, T) \
  F(T, id, 0, 96) F(T, version, 96, 32) F(T, name, 128, 64) \
  F(T, builtin, 192, 4) F(T, size, 196, 4)
VANTRO_PIN_RECORD(VantroCNetplayNeedMod, 200, VANTRO_NETPLAY_NEED_MOD_LAYOUT)

/* One local address to show. */
typedef struct VantroCNetplayLocalAddress {
  char address[64]; /* dotted IPv4 */
  char adapter[64];
} VantroCNetplayLocalAddress;

#define VANTRO_NETPLAY_LOCAL_ADDRESS_LAYOUT(F, T) \
  F(T, address, 0, 64) F(T, adapter, 64, 64)
VANTRO_PIN_RECORD(VantroCNetplayLocalAddress, 128, VANTRO_NETPLAY_LOCAL_ADDRESS_LAYOUT)

/* ---- the table ------------------------------------------------------------------ */

/* The setter player_name_check is handed: the set_player_name entry. */
typedef void (*VantroCNetplayNameSetter)(void* ctx, const char* name);

/* bind (create, join) is a 96-byte in/out text. */
#define VANTRO_NETPLAY_ENTRIES(X)                                                                   \
  X(1, S, const char*, default_url, (void* ctx))                                                    \
  X(2, S, void, set_lobby_url, (void* ctx, const char* url))                                        \
  X(3, S, int, connect, (void* ctx))                                                                \
  X(4, S, int, connected, (void* ctx))                                                              \
  X(5, S, void, pump, (void* ctx))                                                                  \
  X(6, S, void, set_player_name, (void* ctx, const char* name))                                     \
  X(7, S, const char*, player_name, (void* ctx))                                                    \
  X(8, S, void, request_list, (void* ctx))                                                          \
  X(9, S, int, list_count, (void* ctx))                                                             \
  X(10, S, int, list_get, (void* ctx, int index, VantroCNetplayLobby* out))                         \
  X(11, S, int, local_ip, (void* ctx, char* text, size_t size))                                     \
  X(12, S, int, external_ip, (void* ctx, char* text, size_t size))                                  \
  X(13, S, int, create,                                                                             \
    (void* ctx, const char* name, char* bind, const char* password, const VantroCSettings* settings, \
     int lan_only, int seats))                                                                      \
  X(14, S, int, join, (void* ctx, const char* target, const char* password, char* bind))            \
  X(15, S, void, leave, (void* ctx))                                                                \
  X(16, S, int, in_lobby, (void* ctx))                                                              \
  X(17, S, int, is_host, (void* ctx))                                                               \
  X(18, S, int, member_count, (void* ctx))                                                          \
  X(19, S, int, member_get, (void* ctx, int index, VantroCNetplayMember* out))                      \
  X(20, S, int, move_member, (void* ctx, int from_seat, int to_seat))                               \
  X(21, S, int, local_ready, (void* ctx))                                                           \
  X(22, S, int, all_ready, (void* ctx))                                                             \
  X(23, S, int, set_ready, (void* ctx, int ready))                                                  \
  X(24, S, int, request_start, (void* ctx, const VantroCSettings* settings))                        \
  X(25, S, int, launch_pending, (void* ctx))                                                        \
  X(26, S, void, clear_launch_pending, (void* ctx))                                                 \
  X(27, S, int, fill_launch, (void* ctx, VantroCNetplayLaunch* out))                                \
  X(28, S, int, local_address_get, (void* ctx, int index, VantroCNetplayLocalAddress* out))         \
  X(29, S, int, kick_member, (void* ctx, int seat))                                                 \
  X(30, S, const char*, last_error, (void* ctx))                                                    \
  X(31, S, void, clear_last_error, (void* ctx))                                                     \
  X(32, S, int, input_delay_get, (void* ctx))                                                       \
  X(33, S, int, input_delay_set, (void* ctx, int frames))                                           \
  X(34, S, int, force_input_relay_get, (void* ctx))                                                 \
  X(35, S, int, force_input_relay_set, (void* ctx, int on))                                         \
  X(36, S, int, lobby_max_slots, (void* ctx))                                                       \
  X(37, S, int, force_turn_get, (void* ctx))                                                        \
  X(38, S, int, force_turn_set, (void* ctx, int on))                                                \
  X(39, S, int, rollback_get, (void* ctx))                                                          \
  X(40, S, int, rollback_set, (void* ctx, int on))                                                  \
  X(41, S, int, input_prediction_get, (void* ctx))                                                  \
  X(42, S, int, input_prediction_set, (void* ctx, int frames))                                      \
  X(43, S, int, multitap_analog_get, (void* ctx))                                                   \
  X(44, S, int, multitap_analog_set, (void* ctx, int on))                                           \
  X(45, S, int, connecting, (void* ctx))                                                            \
  X(46, M, int, need_mods_count, (void* ctx))                                                       \
  X(47, M, int, need_mods_get, (void* ctx, int index, VantroCNetplayNeedMod* out))                  \
  X(48, M, int, need_mods_can_transfer, (void* ctx))                                                \
  X(49, M, int, mod_xfer_start, (void* ctx))                                                        \
  X(50, M, void, mod_xfer_cancel, (void* ctx))                                                      \
  X(51, M, int, mod_xfer_progress, (void* ctx))                                                     \
  X(52, M, int, mod_xfer_failed, (void* ctx, char* text, size_t size))                              \
  X(53, E, int, link_battle_available, (void* ctx))                                                 \
  X(54, E, int, link_battle_get, (void* ctx))                                                       \
  X(55, E, int, link_battle_set, (void* ctx, int on))                                               \
  X(56, M, void, push_match_caps_cb, (void* ctx))                                                   \
  X(57, M, int, lobby_mods_count, (void* ctx))                                                      \
  X(58, M, int, lobby_mods_get, (void* ctx, int index, VantroCNetplayLobbyMod* out))                \
  X(59, M, int, lobby_mods_missing, (void* ctx))                                                    \
  X(60, M, int, lobby_mods_download, (void* ctx))                                                   \
  X(61, M, int, lobby_mods_can_download, (void* ctx))                                               \
  X(62, E, void, lobby_mod_download_one, (void* ctx, int index))                                    \
  X(63, E, int, lobby_mod_progress, (void* ctx, int index))                                         \
  X(64, L, int, seat_move_self, (void* ctx, int seat))                                              \
  X(65, L, int, seat_swap_request, (void* ctx, int seat))                                           \
  X(66, L, int, seat_swap_incoming, (void* ctx, char* asker_name, size_t size, int* asker_seat))    \
  X(67, L, int, seat_swap_respond, (void* ctx, int accept))                                         \
  X(68, L, int, seat_swap_outgoing, (void* ctx))                                                    \
  X(69, L, void, seat_swap_clear, (void* ctx))                                                      \
  X(70, L, int, allow_spectators_get, (void* ctx))                                                  \
  X(71, L, int, allow_spectators_set, (void* ctx, int on))                                          \
  X(72, L, int, lobby_allow_spectators, (void* ctx))                                                \
  X(73, L, int, lobby_max_spectators, (void* ctx))                                                  \
  X(74, L, int, lobby_spectator_count, (void* ctx))                                                 \
  X(75, L, int, local_is_spectator, (void* ctx))                                                    \
  X(76, L, int, spectator_slot, (void* ctx, int index))                                             \
  X(77, L, int, memcard_offer_set, (void* ctx, int has_card, int share))                            \
  X(78, L, int, guest_memcard_get, (void* ctx))                                                     \
  X(79, L, int, guest_memcard_set, (void* ctx, int on))                                             \
  X(80, L, int, chat_send, (void* ctx, const char* text))                                           \
  X(81, L, int, chat_count, (void* ctx))                                                            \
  X(82, L, int, chat_get, (void* ctx, int index, VantroCNetplayChatMessage* out))                   \
  X(83, L, int, host_can_spectate, (void* ctx))                                                     \
  X(84, L, int, online_count, (void* ctx))                                                          \
  X(85, L, int, online_get, (void* ctx, int index, VantroCNetplayOnlinePlayer* out))                \
  X(86, L, int, server_chat_send, (void* ctx, const char* text))                                    \
  X(87, L, int, server_chat_count, (void* ctx))                                                     \
  X(88, L, int, server_chat_get, (void* ctx, int index, VantroCNetplayChatMessage* out))            \
  X(89, E, int, player_name_check, (void* ctx, const char* name, VantroCNetplayNameSetter setter))  \
  X(90, L, int, account_available, (void* ctx))                                                     \
  X(91, L, int, account_login_begin, (void* ctx))                                                   \
  X(92, L, int, account_state, (void* ctx))                                                         \
  X(93, L, const char*, account_handle, (void* ctx))                                                \
  X(94, L, const char*, account_username, (void* ctx))                                              \
  X(95, L, const char*, account_error, (void* ctx))                                                 \
  X(96, L, int, account_sign_out, (void* ctx))                                                      \
  X(97, L, int, account_set_handle, (void* ctx, const char* handle))                                \
  X(98, L, int, chat_report,                                                                        \
    (void* ctx, const char* const* message_ids, int count, const char* reason, const char* note))   \
  X(99, L, int, set_blocks, (void* ctx, const char* accounts))                                      \
  X(100, L, int, list_scope_set, (void* ctx, int scope))                                            \
  X(101, L, int, automatch_available, (void* ctx))                                                  \
  X(102, L, int, automatch_ruleset_count, (void* ctx))                                              \
  X(103, L, int, automatch_ruleset_get, (void* ctx, int index, VantroCNetplayRuleset* out))         \
  X(104, L, int, automatch_queue, (void* ctx, const char* ruleset))                                 \
  X(105, L, int, automatch_cancel, (void* ctx))                                                     \
  X(106, L, int, automatch_state, (void* ctx))                                                      \
  X(107, L, int, automatch_queued_secs, (void* ctx))                                                \
  X(108, L, int, automatch_pool, (void* ctx))                                                       \
  X(109, L, int, automatch_found_get, (void* ctx, VantroCNetplayFound* out))                        \
  X(110, L, int, automatch_accept, (void* ctx, int accept))                                         \
  X(111, L, const char*, automatch_error, (void* ctx))                                              \
  X(112, E, int, variant_count, (void* ctx))                                                        \
  X(113, E, const char*, variant_get, (void* ctx, int index, int* value))                           \
  X(114, E, int, variant_current, (void* ctx))                                                      \
  X(115, E, void, variant_set, (void* ctx, int value))                                              \
  X(116, E, int, seats_limit, (void* ctx, int lan_only))                                            \
  X(117, E, int, rollback_default_for_seats, (void* ctx, int seats))                                \
  X(118, L, int, ingest_launch, (void* ctx, const char* record, char* error, size_t size))          \
  X(119, L, int, relay_host_get, (void* ctx))                                                       \
  X(120, L, int, relay_host_set, (void* ctx, int on))                                               \
  X(121, L, int, relay_status, (void* ctx, char* text, size_t size))                                \
  X(122, E, int, media_ready_notify, (void* ctx, int media_ready))                                  \
  X(123, L, int, relay_via_ice_get, (void* ctx))                                                    \
  X(124, L, int, relay_via_ice_set, (void* ctx, int on))                                          \
  X(125, L, void, session_disc_set, (void* ctx, const char* disc_path, const char* fingerprint))

#define VANTRO_NETPLAY_ENTRY_COUNT 125

#define VANTRO_NETPLAY_FIELD_(n, fill, result, name, params) result(*name) params;
struct VantroCNetplayCallbacks {
  void* ctx;
  VANTRO_NETPLAY_ENTRIES(VANTRO_NETPLAY_FIELD_)
};
#undef VANTRO_NETPLAY_FIELD_

/* Entry n sits at 8 * n, after the context word. */
#if defined(__x86_64__) || defined(_M_X64)
#define VANTRO_NETPLAY_PIN_(n, fill, result, name, params) \
  VANTRO_PIN_FIELD(VantroCNetplayCallbacks, name, 8 * (n), 8)
VANTRO_PIN_FIELD(VantroCNetplayCallbacks, ctx, 0, 8)
VANTRO_NETPLAY_ENTRIES(VANTRO_NETPLAY_PIN_)
VANTRO_STATIC_ASSERT(sizeof(VantroCNetplayCallbacks) == 8 * (VANTRO_NETPLAY_ENTRY_COUNT + 1),
                     "VantroCNetplayCallbacks has the wrong size");
#undef VANTRO_NETPLAY_PIN_
#endif

VANTRO_EXTERN_C_END

#endif
