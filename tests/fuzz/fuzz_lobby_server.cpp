// Fuzz target: a message from the lobby server, a hand-off record, and the
// same bytes as a public-address echo reply. The client state must stay
// within its bounds whatever arrives: counts within their arrays, every
// text terminated inside its field, quick match in one of its states.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/np_connectivity.h"

namespace {
void check_text(const char* s, size_t cap) {
  if (!std::memchr(s, 0, cap)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  psx_lobby_reset_for_tests();
  std::strcpy(g_lc.player_id, "p2");
  psx_lobby_set_ice_signal_accept(1);
  psx_lobby_handle_server_json(text.c_str(), text.size());
  // The same bytes inside a room, where more of them count.
  psx_lobby_handle_server_json(text.c_str(), text.size());
  char error[160];
  psx_lobby_ingest_record(text.c_str(), error, sizeof error);
  check_text(error, sizeof error);
  if (g_lc.member_count < 0 || g_lc.member_count > PSX_LOBBY_MEMBERS_MAX) std::abort();
  if (g_lc.lobby_count < 0 || g_lc.lobby_count > PSX_LOBBY_LIST_MAX) std::abort();
  if (g_lc.player_count < 0 || g_lc.player_count > PSX_LOBBY_ONLINE_MAX) std::abort();
  if (g_lc.room_chat.count > PSX_LOBBY_CHAT_MAX || g_lc.signal_count > PSX_LOBBY_SIGNALS_MAX) std::abort();
  for (int i = 0; i < g_lc.member_count; ++i) {
    check_text(g_lc.members[i].display_name, sizeof g_lc.members[i].display_name);
    check_text(g_lc.members[i].player_id, sizeof g_lc.members[i].player_id);
  }
  check_text(g_lc.join.error, sizeof g_lc.join.error);
  check_text(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint);
  if (psx_lobby_automatch_ruleset_count() < 0 || psx_lobby_automatch_ruleset_count() > 8) std::abort();
  if (psx_lobby_automatch_state() < 0 || psx_lobby_automatch_state() > 4) std::abort();
  check_text(psx_lobby_automatch_error(), 160);
  if (const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials()) {
    check_text(t->pass, sizeof t->pass);
    if (t->lifetime <= 0 || t->lifetime > 7 * 86400) std::abort();
  }
  char addr[64];
  if (np_echo_parse(text.data(), text.size(), addr, sizeof addr)) {
    check_text(addr, sizeof addr);
    if (!endpoint_is_public_ipv4((std::string(addr) + ":1").c_str())) std::abort();
  }
  return 0;
}
