// Seats and seat swaps (see lan_seats.h), and the sends of the LAN link.
#include "net/lobby/lan_seats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_transport.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"

// Carries out seat moves and seat swaps for a LAN room, and passes them to the lobby client when
// the room is online. The host changes the stored room itself and then sends an UPDATE to its
// peers, while a guest sends a request and learns the result from the host's messages. A swap runs
// as a question, an answer and a result: the host records who was asked, takes that record back
// when the answer comes, exchanges the seats and tells the asker. The peer arrays share the seat
// index with the room's names and ids, so they have to move together with them.
PlatInetAddr g_lnch_lan_host_addr = {};
PlatInetAddr g_lnch_lan_peers[AE_LAN_MAX_SEATS] = {};
bool g_lnch_lan_peer_ok[AE_LAN_MAX_SEATS] = {};
bool g_lnch_lan_peer_awaited[AE_LAN_MAX_SEATS] = {};
AeLanSeatSwap g_lnch_lan_swap = {};

// Zeroed until a link is installed, and the null send pointer is what makes sends fail until then.
static AeLanLink s_link = {};

// The questions the host asked or forwarded and has not seen answered:
// (asker, responder) by player id. A newer question between the same two
// replaces the older; the oldest goes when the list is full.
struct PendingAsk {
  std::string asker, responder;
};
// Entries 0 to s_ask_count - 1 are in use, oldest first.
static PendingAsk s_asks[16];
static int s_ask_count = 0;

// A pair already listed keeps its place in the queue, so asking again neither uses a second entry
// nor makes the question younger.
static void remember_ask(const std::string& asker, const std::string& responder) {
  for (int i = 0; i < s_ask_count; ++i)
    if (s_asks[i].asker == asker && s_asks[i].responder == responder) return;
  if (s_ask_count == 16) {
    // With 16 entries held, entries 1 to 15 move down over entry 0, the count becomes 15 and the
    // new question lands at index 15.
    std::move(s_asks + 1, s_asks + 16, s_asks);
    --s_ask_count;
  }
  s_asks[s_ask_count++] = {asker, responder};
}

// Finding a question also removes it, so one question accepts one answer and a repeated SWAPANS
// finds nothing. Closing the gap by shifting keeps the oldest entry first, which remember_ask
// relies on.
static bool take_ask(const std::string& asker, const std::string& responder) {
  for (int i = 0; i < s_ask_count; ++i)
    if (s_asks[i].asker == asker && s_asks[i].responder == responder) {
      std::move(s_asks + i + 1, s_asks + s_ask_count, s_asks + i);
      --s_ask_count;
      return true;
    }
  return false;
}

// ---- the link ----------------------------------------------------------------

void ae_np_lan_set_link(const AeLanLink* link) { s_link = link ? *link : AeLanLink{}; }

bool ae_np_lan_same_addr(const PlatInetAddr& a, const PlatInetAddr& b) {
  return a.family == b.family && a.port == b.port && a.addr == b.addr;
}

bool ae_np_lan_send_to(const PlatInetAddr& to, const char* text, size_t len) {
  if (!s_link.send || !text || !len) return false;
  // A datagram counts as sent only when the link reports the full length; a short or negative
  // result is a failure.
  return s_link.send(s_link.ctx, text, len, to) == long(len);
}

bool ae_np_lan_send_host(const char* text, size_t len) { return ae_np_lan_send_to(g_lnch_lan_host_addr, text, len); }

void ae_np_lan_send_update_all() {
  AeLanLobbyState st;
  if (ae_np_read_lan_state(st)) ae_np_lan_send_update_to_peers(st);
}

// ---- exchanging seats ----------------------------------------------------------

static bool lan_mode() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// Changes the record and the peer arrays but neither stores nor announces anything. Callers check
// both indices first and run it inside ae_np_lan_modify.
static void exchange_players(AeLanLobbyState& st, int a, int b) {
  std::swap(st.slot_names[a], st.slot_names[b]);
  std::swap(st.slot_ids[a], st.slot_ids[b]);
  if (st.local_slot == a)
    st.local_slot = b;
  else if (st.local_slot == b)
    st.local_slot = a;
  // Addresses follow the players, so that a later send to a seat number reaches whoever sits there
  // now.
  std::swap(g_lnch_lan_peers[a], g_lnch_lan_peers[b]);
  std::swap(g_lnch_lan_peer_ok[a], g_lnch_lan_peer_ok[b]);
  std::swap(g_lnch_lan_peer_awaited[a], g_lnch_lan_peer_awaited[b]);
  st.started = false;
  // The two-player names follow the host's own seat, wherever it went.
  st.local_name.clear();
}

// Either seat may be empty, so this also serves as a plain move. The BIOS and memory-card entries
// travel with the players here, unlike in ae_np_move_member.
bool ae_np_lan_swap_seats(int a, int b) {
  const bool ok = ae_np_lan_modify([&](AeLanLobbyState& st) {
    if (a < 0 || b < 0 || a >= st.slot_count || b >= st.slot_count || a == b) return false;
    exchange_players(st, a, b);
    std::swap(g_lnch_lan_slot_bios[a], g_lnch_lan_slot_bios[b]);
    std::swap(g_lnch_lan_slot_memcard[a], g_lnch_lan_slot_memcard[b]);
    return true;
  });
  // Sent after the change is finished, because the update reads the room state afresh.
  if (ok) ae_np_lan_send_update_all();
  return ok;
}

extern "C" int ae_np_move_member(void*, int from, int to) {
  if (from < 0 || to < 0 || from == to) return -1;
  if (g_lnch_hosting_lan) {
    const bool ok = ae_np_lan_modify([&](AeLanLobbyState& st) {
      if (std::max(from, to) >= st.slot_count) return false;
      exchange_players(st, from, to);  // the seat tables stay with the seat numbers
      return true;
    });
    if (!ok) return -1;
    ae_np_lan_send_update_all();
    return 0;
  }
  if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return -1;
  return psx_lobby_move_member(from, to);
}

// ---- the player's own requests -------------------------------------------------

static bool send_seatmove(int seat) {
  char m[128];
  const size_t n = ae_np_lan_build_seatmove(ae_np_lan_local_player_id().c_str(), seat, m, sizeof m);
  return ae_np_lan_send_host(m, n);
}

// For a guest, 0 means only that the request was sent; the host decides whether the seat changes.
extern "C" int ae_np_seat_move_self(void*, int seat) {
  if (g_lnch_hosting_lan) {
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(st) || seat < 0 || seat >= st.slot_count || seat == st.local_slot ||
        !st.slot_names[seat].empty())
      return -1;
    return ae_np_lan_swap_seats(st.local_slot, seat) ? 0 : -1;
  }
  if (g_lnch_joined_lan) return send_seatmove(seat) ? 0 : -1;
  return psx_lobby_seat_move_self(seat);
}

extern "C" int ae_np_seat_swap_request(void*, int seat) {
  AeLanSeatSwap& s = g_lnch_lan_swap;
  if (g_lnch_hosting_lan) {
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(st) || seat < 0 || seat >= st.slot_count || seat == st.local_slot ||
        st.slot_names[seat].empty() || s.outgoing == 1 || !g_lnch_lan_peer_ok[seat])
      return -1;
    char m[256];
    const size_t n = ae_np_lan_build_swapask(ae_np_lan_local_player_id().c_str(),
                                             st.slot_names[st.local_slot].c_str(), st.local_slot, m, sizeof m);
    // The question is recorded and marked pending only once it was sent, so a failed send leaves
    // the player free to ask again.
    if (!ae_np_lan_send_to(g_lnch_lan_peers[seat], m, n)) return -1;
    remember_ask(ae_np_lan_local_player_id(), st.slot_ids[seat]);
    s.outgoing = 1;
    return 0;
  }
  if (g_lnch_joined_lan) {
    // A guest asks with the same SEATMOVE as for a free seat; the host turns it into a question
    // when the seat is taken.
    if (s.outgoing == 1 || !send_seatmove(seat)) return -1;
    s.outgoing = 1;
    return 0;
  }
  return psx_lobby_seat_swap_request(seat);
}

extern "C" int ae_np_seat_swap_respond(void*, int accept) {
  AeLanSeatSwap& s = g_lnch_lan_swap;
  if (g_lnch_hosting_lan) {
    if (!s.incoming) return -1;
    // Cleared before answering, so a second response to the same question returns -1.
    s.incoming = false;
    ae_np_lan_host_seat_answer(ae_np_lan_local_player_id().c_str(), s.asker_id, accept != 0);
    return 0;
  }
  if (g_lnch_joined_lan) {
    if (!s.incoming) return -1;
    s.incoming = false;
    char m[192];
    const size_t n =
        ae_np_lan_build_swapans(ae_np_lan_local_player_id().c_str(), s.asker_id, accept ? 1 : 0, m, sizeof m);
    return ae_np_lan_send_host(m, n) ? 0 : -1;
  }
  return psx_lobby_seat_swap_respond(accept);
}

// Polling does not consume the question; it stays until it is answered or replaced. The name is
// cut to fit the caller's buffer.
extern "C" int ae_np_seat_swap_incoming(void*, char* name, size_t size, int* seat) {
  if (!lan_mode()) return psx_lobby_seat_swap_incoming(name, size, seat);
  const AeLanSeatSwap& s = g_lnch_lan_swap;
  if (!s.incoming) return 0;
  if (name && size) std::snprintf(name, size, "%s", s.asker_name);
  if (seat) *seat = s.asker_slot;
  return 1;
}

extern "C" int ae_np_seat_swap_outgoing(void*) {
  return lan_mode() ? g_lnch_lan_swap.outgoing : psx_lobby_seat_swap_outgoing();
}

extern "C" void ae_np_seat_swap_clear(void*) {
  if (!lan_mode()) return psx_lobby_seat_swap_clear();
  // Clears a finished result, 2 or -1, but keeps a pending 1, which still blocks another request.
  if (g_lnch_lan_swap.outgoing != 1) g_lnch_lan_swap.outgoing = 0;
}

// ---- the host's arbitration ------------------------------------------------------

static void set_question(const std::string& id, const std::string& name, int seat) {
  // There is room for one question, so a newer one overwrites one still unanswered.
  AeLanSeatSwap& s = g_lnch_lan_swap;
  s.incoming = true;
  std::snprintf(s.asker_id, sizeof s.asker_id, "%s", id.c_str());
  std::snprintf(s.asker_name, sizeof s.asker_name, "%s", name.c_str());
  s.asker_slot = seat;
}

void ae_np_lan_host_seat_answer(const char* responder_id, const char* asker_id, bool accept) {
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st)) return;
  const std::string responder = responder_id ? responder_id : "", asker = asker_id ? asker_id : "";
  // Only an answer to a question that was put: a guest cannot force a
  // swap with anyone, the host included, by answering unasked.
  if (!take_ask(asker, responder)) return;
  const int r = ae_np_lan_find_slot_by_id(st, responder.c_str());
  const int a = ae_np_lan_find_slot_by_id(st, asker.c_str());
  // Seats are looked up by id at answer time, since players may have moved after the question. If
  // either has left, its lookup gives -1 and the asker is told the swap was not made.
  const bool made = r >= 0 && a >= 0 && accept && ae_np_lan_swap_seats(r, a);
  if (asker == ae_np_lan_local_player_id()) {
    g_lnch_lan_swap.outgoing = made ? 2 : -1;
    return;
  }
  // Read again because a swap has moved the asker: if seats 1 and 2 were exchanged, an asker from
  // seat 1 is now reached through peer entry 2.
  AeLanLobbyState now;
  if (!ae_np_read_lan_state(now)) return;
  const int seat = ae_np_lan_find_slot_by_id(now, asker.c_str());
  if (seat < 0 || !g_lnch_lan_peer_ok[seat]) return;
  char m[64];
  const size_t n = ae_np_lan_build_swapres(made ? 1 : 0, m, sizeof m);
  ae_np_lan_send_to(g_lnch_lan_peers[seat], m, n);
}

// The seat the sender holds, when the message came from its recorded
// address; -1 otherwise.
static int sender_seat(const AeLanLobbyState& st, const std::string& id, const PlatInetAddr& from) {
  const int x = ae_np_lan_find_slot_by_id(st, id.c_str());
  if (x < 0 || !g_lnch_lan_peer_ok[x] || !ae_np_lan_same_addr(g_lnch_lan_peers[x], from)) return -1;
  return x;
}

// A recognised message returns 1 even when it is dropped, so the caller can tell it from other
// kinds.
int ae_np_lan_host_seat_message(const char* data, size_t len, const PlatInetAddr& from) {
  std::string id, asker;
  int seat = 0, accept = 0;
  if (ae_np_lan_parse_seatmove(data, len, &id, &seat)) {
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(st)) return 1;
    const int x = sender_seat(st, id, from);
    // The range check has to come before the seat number indexes the names below.
    if (x < 0 || seat < 0 || seat >= st.slot_count || seat == x) return 1;
    if (st.slot_names[seat].empty()) {
      ae_np_lan_swap_seats(x, seat);
    } else if (seat == st.local_slot) {
      // Recorded under the host's own id, because ae_np_seat_swap_respond answers through the same
      // path as a guest and needs a matching entry.
      remember_ask(id, ae_np_lan_local_player_id());
      set_question(id, st.slot_names[x], x);
    } else if (g_lnch_lan_peer_ok[seat]) {
      char m[256];
      const size_t n = ae_np_lan_build_swapask(id.c_str(), st.slot_names[x].c_str(), x, m, sizeof m);
      if (ae_np_lan_send_to(g_lnch_lan_peers[seat], m, n)) remember_ask(id, st.slot_ids[seat]);
    }
    return 1;
  }
  if (ae_np_lan_parse_swapans(data, len, &id, &asker, &accept)) {
    AeLanLobbyState st;
    // The responder must hold a seat and write from its recorded address, so one guest cannot
    // answer in another's name.
    if (ae_np_read_lan_state(st) && sender_seat(st, id, from) >= 0)
      ae_np_lan_host_seat_answer(id.c_str(), asker.c_str(), accept != 0);
    return 1;
  }
  return 0;
}

int ae_np_lan_guest_seat_message(const char* data, size_t len, const PlatInetAddr& from) {
  std::string id, name;
  int seat = 0, made = 0;
  const bool from_host = ae_np_lan_same_addr(from, g_lnch_lan_host_addr);
  if (ae_np_lan_parse_swapask(data, len, &id, &name, &seat)) {
    if (from_host) set_question(id, name, seat);
    return 1;
  }
  if (ae_np_lan_parse_swapres(data, len, &made)) {
    // Only the answer to a request of ours still pending.
    if (from_host && g_lnch_lan_swap.outgoing == 1) g_lnch_lan_swap.outgoing = made ? 2 : -1;
    return 1;
  }
  return 0;
}

// Setting the count to zero is enough to forget the questions, as entries beyond it are not read.
// The room record and the seat tables are left alone.
void ae_np_lan_seats_reset_for_tests() {
  g_lnch_lan_swap = {};
  s_ask_count = 0;
  for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
    g_lnch_lan_peers[i] = {};
    g_lnch_lan_peer_ok[i] = false;
    g_lnch_lan_peer_awaited[i] = false;
  }
  g_lnch_lan_host_addr = {};
  s_link = {};
}
