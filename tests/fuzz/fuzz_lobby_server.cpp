// Fuzz target: a message from the lobby server, and a hand-off record. The
// client state must stay within its bounds whatever arrives: counts within
// their arrays, every text terminated inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/lobby/lobby_client.h"

namespace {
void check_text(const char* s, size_t cap) {
  if (!std::memchr(s, 0, cap)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  psx_lobby_reset_for_tests();
  std::strcpy(g_lc.player_id, "p2");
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
  return 0;
}
