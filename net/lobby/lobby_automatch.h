// Quick match through the lobby server (lobby_automatch.cpp): rulesets, the
// queue, the latency probe and the state the server's messages drive.
#pragma once
#include <cstdint>

struct PsxLobbyRuleset {
  char id[48];
  char label[64];
  char caps_summary[128];
  char game_version[64];
  int max_slots;  // 2 when absent
};

struct PsxLobbyAutomatchFound {
  char handle[64];
  char discord_username[64];
  char country[4];
  char ruleset_id[48];
  char ruleset_label[64];
  int est_rtt_ms;   // -1 when absent
  int accept_secs;  // through the getter: whole seconds left, rounded up
};

// 0, or -1 without a connection or a game name; asked once per connection.
int psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_available();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyRuleset* out);
// An empty id means the first ruleset; exemptions are split at ';' and line
// feeds. 0 queued, -1 refused (a failure's text in the error).
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_accept(int accept);
// 0 idle, 1 queued, 2 found, 3 accepted, 4 failed.
int psx_lobby_automatch_state();
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
const char* psx_lobby_automatch_error();
int psx_lobby_automatch_rtt_ms();
int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound* out);
int psx_lobby_automatch_room();
void psx_lobby_automatch_refuse_local(const char* reason);
// Sends the latency probe now when an endpoint is known and none is in flight.
void lobby_automatch_send_probe();
void lobby_automatch_reset_for_tests();
