// Seats and seat swaps in a LAN room, and the link they talk over.
//
// The LAN socket belongs to the room's transport, which installs an
// `AeLanLink` (how to send one datagram to an address) and keeps the
// per-seat guest addresses `g_lnch_lan_peers` with their flags. The host
// moves members, exchanges seats and arbitrates swap questions; a guest
// asks and answers through SEATMOVE and SWAPANS. The host remembers every
// question it asked or forwarded and honours only an answer that matches
// one, so no guest can force a swap nobody was asked about. Online rooms
// forward to the lobby client. Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/lobby/lan_state.h"
#include "platform/plat_net.h"

struct AeLanLink {
  void* ctx;
  // One datagram to `to`: bytes sent, or a negative value.
  long (*send)(void* ctx, const void* data, size_t len, const PlatInetAddr& to);
};
// Installs the link (null: none; every send then fails).
void ae_np_lan_set_link(const AeLanLink* link);
// A guest's host, the only sender it hears and the address it sends to.
extern PlatInetAddr g_lnch_lan_host_addr;
extern PlatInetAddr g_lnch_lan_peers[AE_LAN_MAX_SEATS];
extern bool g_lnch_lan_peer_ok[AE_LAN_MAX_SEATS];
// Seats heard on the room's socket when a match took its port over, not yet
// heard on the reopened one: the host's Start waits for them.
extern bool g_lnch_lan_peer_awaited[AE_LAN_MAX_SEATS];
bool ae_np_lan_send_to(const PlatInetAddr& to, const char* text, size_t len);
bool ae_np_lan_send_host(const char* text, size_t len);
bool ae_np_lan_same_addr(const PlatInetAddr& a, const PlatInetAddr& b);

struct AeLanSeatSwap {
  bool incoming;
  char asker_id[48];
  char asker_name[64];
  int32_t asker_slot;
  int32_t outgoing;  // 0 idle, 1 pending, 2 accepted, -1 refused
};
extern AeLanSeatSwap g_lnch_lan_swap;

// The launcher's seat callbacks (the context is not used).
extern "C" {
int ae_np_move_member(void* ctx, int from, int to);
int ae_np_seat_move_self(void* ctx, int seat);
int ae_np_seat_swap_request(void* ctx, int seat);
int ae_np_seat_swap_respond(void* ctx, int accept);
int ae_np_seat_swap_incoming(void* ctx, char* name, size_t size, int* seat);
int ae_np_seat_swap_outgoing(void* ctx);
void ae_np_seat_swap_clear(void* ctx);
}

bool ae_np_lan_swap_seats(int a, int b);
void ae_np_lan_host_seat_answer(const char* responder_id, const char* asker_id, bool accept);

// A received seat message: 1 when it was one (acted on or dropped), 0 for
// any other message. The host takes SEATMOVE and SWAPANS from `from`; a
// guest takes SWAPASK and SWAPRES only from its host.
int ae_np_lan_host_seat_message(const char* data, size_t len, const PlatInetAddr& from);
int ae_np_lan_guest_seat_message(const char* data, size_t len, const PlatInetAddr& from);

// Test seam: the swap record, the remembered questions, peers and link.
void ae_np_lan_seats_reset_for_tests();
