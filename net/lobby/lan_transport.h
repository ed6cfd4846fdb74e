// The LAN room's transport: its one non-blocking UDP socket, the sends and
// their trace, the per-frame pump that applies every received message, the
// LAN chat list and the memory-card offer callbacks.
//
// The host keeps its room in the state file and answers from the socket
// bound to the room's port; a guest keeps the room in memory, sends from an
// unbound socket and hears only its host. A host acts on a seat's message
// only when it comes from the address that seat's JOIN was last heard from,
// and a seated player's address moves only once its old one has gone
// quiet, so knowing another player's id (every guest sees them) is not
// enough to speak for them. Launcher thread only; the pump never waits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/lobby/lan_state.h"
#include "platform/plat_net.h"

constexpr int AE_LAN_DEFAULT_PORT = 7777;
constexpr int AE_LAN_CHAT_LINES = 64;

extern PlatSocket g_lnch_lan_udp;
// A guest's host ("a.b.c.d:port"; empty outside a room).
extern std::string g_lnch_lan_endpoint;
extern uint32_t g_lnch_lan_beacon_announce_ms;
extern uint32_t g_lnch_lan_join_pulse_ms;
extern int g_lnch_lan_guest_memcard_active;
extern uint32_t g_lnch_lan_session_id;
extern uint32_t g_lnch_lan_start_plan_session;
// A remote guest's copy holds its own seat as `local_slot`; the host's seat
// is kept here from the last UPDATE.
extern int32_t g_lnch_lan_remote_host_seat;

struct AeLanChatLine {
  char sender_id[48];
  char sender_name[64];
  char text[256];
  uint32_t system;
};
extern AeLanChatLine g_lnch_lan_chat[AE_LAN_CHAT_LINES];
extern int g_lnch_lan_chat_head, g_lnch_lan_chat_count, g_lnch_lan_chat_seq, g_lnch_lan_chat_seq_base;

// ---- socket and sends -------------------------------------------------------
// Opens the socket (bound to any address and `port` when `bind`); true when
// it is open. An open socket is kept as it is.
bool ae_np_lan_udp_ensure(bool bind, int port);
// Closes the socket for a match that takes its port over: the seats heard
// on it are awaited (g_lnch_lan_peer_awaited) until heard on the next one.
void ae_np_lan_udp_hand_over();
void ae_np_lan_udp_close();
bool ae_np_lan_udp_sendto(const PlatInetAddr& to, const char* text);
// Guest in remote mode: to the host endpoint.
bool ae_np_lan_send_to_host(const char* text);
// The port after the endpoint's last colon when 1..65535, else 7777.
int ae_np_lan_endpoint_port(const char* endpoint);
// The text before the last colon (1..63 bytes) into `out`.
bool ae_np_lan_endpoint_host(const char* endpoint, char* out, size_t size);
// An endpoint text as a socket address (dotted IPv4 host only).
bool ae_np_lan_endpoint_addr(const char* endpoint, PlatInetAddr* out);
// Where a peer on this machine reaches an endpoint: a host named by the
// unspecified address (a room file holds the host's bind text, often
// "0.0.0.0:port") answers on loopback; any other endpoint as it stands.
std::string ae_np_lan_reachable_endpoint(const std::string& endpoint);
std::string ae_np_lan_addr_text(const PlatInetAddr& a);

// One frame of LAN traffic for the host or the guest.
void ae_np_lan_udp_pump();
// One received datagram from `from`, as the pump hands it over (also the
// test seam for the handlers).
void ae_np_lan_handle_datagram(const char* data, size_t len, const PlatInetAddr& from);

// One datagram to every seat with a known address.
void ae_np_lan_send_to_guests(const char* text, size_t len);
// MODS and UPDATE 3, 4, 5 of `record` to every seat with a known address.
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& record);

// ---- chat --------------------------------------------------------------------
void ae_np_lan_chat_push(const char* id, const char* name, const char* text, int system);
// Host: "<name> <words>" as a system line, pushed and sent to every guest.
void ae_np_lan_chat_announce(const char* name, const char* words);
// A line of the ring by age (0 = oldest), null beyond the count.
const AeLanChatLine* ae_np_lan_chat_line(int index);

// ---- memory-card offers ----------------------------------------------------
void ae_np_lan_send_memcard_offer_to_host();
extern "C" {
int ae_np_guest_memcard_get(void* ctx);
int ae_np_guest_memcard_set(void* ctx, int on);
int ae_np_memcard_offer_set(void* ctx, int has_card, int share);
}

// Guest leaves at once (KICK, ERR, being dropped): flags, endpoint, socket.
void ae_np_lan_guest_gone(bool reset_room);

// Test seams: the tick source (null: the monotonic clock) and every value
// of the transport back to its start (the socket closed).
void ae_np_lan_set_clock_for_tests(uint32_t (*now)());
// Where the host's periodic BEACON goes (null: 255.255.255.255 on the
// room's port); tests outside a network namespace keep it on loopback.
void ae_np_lan_set_beacon_target_for_tests(const PlatInetAddr* to);
void ae_np_lan_transport_reset_for_tests();
uint32_t ae_np_lan_now_ms();
