// Fuzz target: a datagram as the LAN room's pump hands it over, on a host
// with two seated guests (one of them the sender) or on a guest whose host
// sent it. The first byte picks the side and the sender. The room file
// must stay readable and bounded, the host keeps its own seat, and the
// chat ring its limits. No socket is opened: every answer is dropped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_seats.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "platform/plat_paths.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

PlatInetAddr addr(uint16_t port) {
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  a.addr = 0x0100007f;
  a.port = port;
  return a;
}

long drop(void*, const void*, size_t len, const PlatInetAddr&) { return long(len); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool folder = [] {
    setenv("KELVANE_CONFIG_DIR", fuzz::scratch().c_str(), 1);
    plat_paths_reset_for_tests();
    return true;
  }();
  (void)folder;
  if (size < 1 || size > AE_LAN_RECV_MAX + 1) return 0;
  const char* d = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  ae_np_lan_transport_reset_for_tests();
  ae_np_lan_reset_for_tests();
  ae_np_lan_seats_reset_for_tests();
  static const AeLanLink link = {nullptr, drop};
  ae_np_lan_set_link(&link);
  const PlatInetAddr from = addr(uint16_t(1 + (data[0] >> 1 & 3)));
  if (data[0] & 1) {
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(__builtin_bswap16(from.port));
    ae_np_lan_handle_datagram(d, n, from);
    const AeLanLobbyState& st = g_lnch_remote_lan_state;
    if (st.slot_count < 2 || st.slot_count > AE_LAN_MAX_SEATS) std::abort();
  } else {
    AeLanLobbyState st;
    st.room_name = "Den";
    st.host_endpoint = "127.0.0.1:7777";
    st.slot_count = 4;
    st.slot_names[0] = "Host";
    st.slot_ids[0] = ae_np_lan_local_player_id();
    st.slot_names[1] = "Gus";
    st.slot_ids[1] = "gus-1";
    st.slot_names[2] = "Ann";
    st.slot_ids[2] = "ann-1";
    if (!ae_np_write_lan_state(st)) return 0;
    for (int i = 1; i <= 2; ++i) {
      g_lnch_lan_peers[i] = addr(uint16_t(i));
      g_lnch_lan_peer_ok[i] = true;
    }
    g_lnch_hosting_lan = true;
    ae_np_lan_handle_datagram(d, n, from);
    AeLanLobbyState after;
    if (!ae_np_read_lan_state(after)) std::abort();  // never torn or lost
    if (after.slot_ids[after.local_slot] != ae_np_lan_local_player_id()) std::abort();
  }
  if (g_lnch_lan_chat_count < 0 || g_lnch_lan_chat_count > AE_LAN_CHAT_LINES) std::abort();
  for (int i = 0; i < g_lnch_lan_chat_count; ++i)
    if (std::strlen(ae_np_lan_chat_line(i)->text) > 255) std::abort();
  return 0;
}
