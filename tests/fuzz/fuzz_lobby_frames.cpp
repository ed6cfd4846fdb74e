// Fuzz target: what a lobby server sends on its WebSocket, taken in pieces
// of any size (the first byte sets it): frames of every length form,
// messages in fragments with control frames between them, binary messages,
// text that is not UTF-8, closes. The client frames, reassembles and hands
// on what it must without reading or writing past its buffers; its record
// stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  psx_lobby_reset_for_tests();
  g_lc.connected = 1;
  g_lc.ws_open = 1;
  std::strcpy(g_lc.player_id, "p1");
  g_lc.in_lobby = 1;
  const size_t piece = data[0] ? data[0] : 4096;
  for (size_t at = 1; at < size && g_lc.connected; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    const int open = psx_lobby_take_server_bytes(data + at, n);
    if (open != (g_lc.connected ? 1 : 0)) std::abort();
    if (g_lc.rx_len > sizeof g_lc.rx || g_lc.message_len > PSX_LOBBY_FRAME_MAX) std::abort();
    if (g_lc.message_kind < 0 || g_lc.message_kind > 2) std::abort();
    if (g_lc.room_chat.count > PSX_LOBBY_CHAT_MAX || g_lc.lobby_count > PSX_LOBBY_LIST_MAX) std::abort();
  }
  psx_lobby_reset_for_tests();
  return 0;
}
