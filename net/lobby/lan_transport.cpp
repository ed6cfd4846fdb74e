// The LAN room's socket, pump, handlers, chat and memory-card offers (see
// lan_transport.h).
#include "net/lobby/lan_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_seats.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/np_host_helpers.h"
#include "net/transport/rnet_chat.h"
#include "platform/plat_time.h"

// Runs both ends of a LAN room over one nonblocking UDP socket. For a host or a remote guest, a
// pump call opens the socket if needed, sends what is due (a beacon or a JOIN) and drains waiting
// datagrams into the host or guest handlers. Joins and leaves change the host's room record and
// the per-seat addresses, and the room then goes out to the seats with a known address; a guest
// copies what it hears into its in-memory record. The role flags and the endpoint must be set
// before pumping, and closing the socket invalidates the seat addresses.
extern bool g_netplay_content_negotiation;

PlatSocket g_lnch_lan_udp = PLAT_SOCKET_INVALID;
std::string g_lnch_lan_endpoint;
uint32_t g_lnch_lan_beacon_announce_ms = 0;
uint32_t g_lnch_lan_join_pulse_ms = 0;
int g_lnch_lan_guest_memcard_active = 0;
uint32_t g_lnch_lan_session_id = 0;
// Session named by the last MODS message whose capabilities decoded. guest_start compares it with
// the session being started before it takes the BIOS token from those capabilities.
uint32_t g_lnch_lan_start_plan_session = 0;
int32_t g_lnch_lan_remote_host_seat = 0;
AeLanChatLine g_lnch_lan_chat[AE_LAN_CHAT_LINES] = {};
// The chat is a ring: head is the oldest line and count the lines held. seq counts the lines
// pushed and seq_base those overwritten, so seq_base + index is a line's place in the whole
// history and stays the same when older lines drop out.
int g_lnch_lan_chat_head = 0, g_lnch_lan_chat_count = 0, g_lnch_lan_chat_seq = 0, g_lnch_lan_chat_seq_base = 0;

static uint32_t (*s_clock)() = nullptr;
// Lets the first beacon go out at once, whatever the clock reads; the interval test alone would
// hold it back while the clock is still below 2000.
static bool s_beacon_sent = false;
static bool s_beacon_redirect = false;
static PlatInetAddr s_beacon_to = {};
// When each seat's recorded address was last heard from: a seated id's
// address moves to another sender only after this has gone quiet.
static uint32_t s_peer_heard_ms[AE_LAN_MAX_SEATS] = {};
// A guest sends a JOIN about every 400 ms, so this is five pulses without a word. Last heard at
// 10000, a second sender using the same id is ignored at 11500 and accepted at 12000.
static const uint32_t k_peer_quiet_ms = 2000;

// The 32-bit value wraps after about 49.7 days. Callers must compare times by unsigned
// subtraction, which survives the wrap: from 0xFFFFFF00 to 0x00000100 still gives 512 ms.
uint32_t ae_np_lan_now_ms() { return s_clock ? s_clock() : uint32_t(plat_mono_ms()); }
void ae_np_lan_set_clock_for_tests(uint32_t (*now)()) { s_clock = now; }
// The target is copied, so the caller's address need not outlive the call. Null returns the beacon
// to the broadcast address.
void ae_np_lan_set_beacon_target_for_tests(const PlatInetAddr* to) {
  s_beacon_redirect = to != nullptr;
  s_beacon_to = to ? *to : PlatInetAddr{};
}

static bool tracing() { return std::getenv("PSX_NET_LOBBY_TRACE") != nullptr; }

// Prints the datagram up to its first line feed, or whole when it has none. The verb's first
// letter picks the wording: 's' prints "to", any other letter "from".
static void trace(const char* verb, const char* text, size_t len, const PlatInetAddr& a) {
  if (!tracing()) return;
  const char* lf = static_cast<const char*>(std::memchr(text, '\n', len));
  const int first = int(lf ? size_t(lf - text) : len);
  std::fprintf(stderr, "LAN trace: %s %.*s %s %08x:%u\n", verb, first, text, verb[0] == 's' ? "to" : "from",
               unsigned(__builtin_bswap32(a.addr)), unsigned(__builtin_bswap16(a.port)));
}

// Takes address and port in host order and stores them in network order, on the little-endian
// machines this swap assumes: port 7000 (0x1B58) is stored as 0x581B. Values read back from a
// PlatInetAddr need the same swap.
static PlatInetAddr inet(uint32_t addr_host, int port) {
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  a.addr = __builtin_bswap32(addr_host);
  a.port = __builtin_bswap16(uint16_t(port));
  return a;
}

std::string ae_np_lan_addr_text(const PlatInetAddr& a) {
  const uint32_t h = __builtin_bswap32(a.addr);
  char b[32];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
  return b;
}

// ---- socket and sends -------------------------------------------------------

static long link_send(void*, const void* data, size_t len, const PlatInetAddr& to) {
  // The link stays registered after the socket closes, so a late send arrives here and must fail
  // instead of using a dead handle.
  if (g_lnch_lan_udp == PLAT_SOCKET_INVALID) return -1;
  trace("send", static_cast<const char*>(data), len, to);
  return plat_udp_sendto(g_lnch_lan_udp, data, len, to);
}

// An open socket is returned as it is, without looking at bind or port. Whoever changes role or
// port must close it first, or the room goes on using the old binding.
bool ae_np_lan_udp_ensure(bool bind, int port) {
  if (g_lnch_lan_udp != PLAT_SOCKET_INVALID) return true;
  int err = 0;
  PlatSocket s = plat_udp_socket(&err);
  if (s == PLAT_SOCKET_INVALID) return false;
  // The socket must not block, because drain reads until a receive fails; a blocking one would
  // stall the launcher's thread there. A failure here closes the new socket and leaves the global
  // invalid, so the next pump tries again.
  if (plat_net_set_nonblocking(s) != 0 || (bind && plat_net_bind(s, inet(0, port)) != 0)) {
    plat_net_close(s);
    return false;
  }
  g_lnch_lan_udp = s;
  // Static because the link is registered by pointer and has to outlive this call.
  static const AeLanLink link = {nullptr, link_send};
  ae_np_lan_set_link(&link);
  return true;
}

void ae_np_lan_udp_close() {
  if (g_lnch_lan_udp != PLAT_SOCKET_INVALID) {
    if (tracing())
      std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", int(g_lnch_hosting_lan),
                   int(g_lnch_joined_lan));
    plat_net_close(g_lnch_lan_udp);
  }
  g_lnch_lan_udp = PLAT_SOCKET_INVALID;
  // Both marks are dropped even when no socket was open. The addresses themselves stay in the
  // array but are not used while their ok mark is false.
  std::fill(std::begin(g_lnch_lan_peer_ok), std::end(g_lnch_lan_peer_ok), false);
  std::fill(std::begin(g_lnch_lan_peer_awaited), std::end(g_lnch_lan_peer_awaited), false);
}

// Closes the socket but remembers which seats had been heard from, now marked as awaited. The copy
// has to be taken first, since closing clears both arrays.
void ae_np_lan_udp_hand_over() {
  bool heard[AE_LAN_MAX_SEATS];
  std::copy(std::begin(g_lnch_lan_peer_ok), std::end(g_lnch_lan_peer_ok), heard);
  ae_np_lan_udp_close();
  std::copy(std::begin(heard), std::end(heard), g_lnch_lan_peer_awaited);
}

bool ae_np_lan_udp_sendto(const PlatInetAddr& to, const char* text) {
  return text && ae_np_lan_send_to(to, text, std::strlen(text));
}

// Reads the digits after the last colon and falls back to the default port for a missing, empty,
// non-numeric or out-of-range one. ":70000" passes the loop as 70000 and fails the final range
// test.
int ae_np_lan_endpoint_port(const char* endpoint) {
  const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
  if (!colon || !colon[1]) return AE_LAN_DEFAULT_PORT;
  long v = 0;
  for (const char* p = colon + 1; *p; ++p) {
    // The size test runs before each multiplication, so v never exceeds 655359 and cannot
    // overflow, however long the digit string is.
    if (*p < '0' || *p > '9' || v > 65535) return AE_LAN_DEFAULT_PORT;
    v = v * 10 + (*p - '0');
  }
  return v >= 1 && v <= 65535 ? int(v) : AE_LAN_DEFAULT_PORT;
}

// Copies the part before the last colon, or the whole text when there is no colon. An empty host,
// one over 63 bytes or one that does not fit with its terminator gives false and leaves out as an
// empty string.
bool ae_np_lan_endpoint_host(const char* endpoint, char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  if (!endpoint) return false;
  const char* colon = std::strrchr(endpoint, ':');
  const size_t n = colon ? size_t(colon - endpoint) : std::strlen(endpoint);
  if (n == 0 || n > 63 || n >= size) return false;
  std::memcpy(out, endpoint, n);
  out[n] = 0;
  return true;
}

bool ae_np_lan_endpoint_addr(const char* endpoint, PlatInetAddr* out) {
  char host[64];
  uint32_t a = 0;
  if (!ae_np_lan_endpoint_host(endpoint, host, sizeof host) || !plat_inet_parse4(host, &a)) return false;
  *out = inet(__builtin_bswap32(a), ae_np_lan_endpoint_port(endpoint));
  return true;
}

// A room bound to the wildcard address has no address one can send to, so it becomes loopback with
// the same port. An endpoint with another address, or one that does not parse, comes back
// unchanged.
std::string ae_np_lan_reachable_endpoint(const std::string& endpoint) {
  PlatInetAddr a;
  if (!ae_np_lan_endpoint_addr(endpoint.c_str(), &a) || a.addr != 0) return endpoint;
  return "127.0.0.1:" + std::to_string(ae_np_lan_endpoint_port(endpoint.c_str()));
}

// Tells a guest that talks to its host over the network from one that has joined without remote
// mode; the latter neither sends to the host nor pumps.
static bool guest_remote() { return g_lnch_joined_lan && g_lnch_remote_lan; }

bool ae_np_lan_send_to_host(const char* text) {
  PlatInetAddr host;
  if (!guest_remote() || g_lnch_lan_udp == PLAT_SOCKET_INVALID ||
      !ae_np_lan_endpoint_addr(g_lnch_lan_endpoint.c_str(), &host))
    return false;
  // Resolved again from the endpoint text at each send, so a changed endpoint takes effect without
  // a separate step.
  g_lnch_lan_host_addr = host;
  return ae_np_lan_udp_sendto(host, text);
}

// ---- the room to every guest -------------------------------------------------

// The room to every seat with a known address, or to seat `only` alone.
static void send_room(const AeLanLobbyState& record, int only) {
  // Works on a copy: the clamping and derived names below are for the messages and must not leak
  // into the caller's record. A slot_count of 12 goes out as 8, which keeps seat loops inside the
  // arrays.
  AeLanLobbyState st = record;
  st.slot_count = std::clamp(st.slot_count, 2, AE_LAN_MAX_SEATS);
  if (st.local_slot < 0 || st.local_slot >= st.slot_count) st.local_slot = 0;
  ae_np_lan_sync_legacy_names(st);
  if (g_lnch_hosting_lan) ae_np_lan_sync_local_slot_bios();
  // Static buffers keep these large texts off the stack. They are shared by successive calls, so
  // this function must not be entered twice at once.
  static char mods[AE_LAN_RECV_MAX + 1], u3[2048], u4[2560], u5[3072];
  const size_t nm = ae_np_lan_build_mods(st, mods, sizeof mods);
  // No protocol version is recorded per seat, so each seat gets the room in versions 3, 4 and 5. A
  // builder that returns 0 just has its message left out.
  const size_t n3 = ae_np_lan_build_update(3, st, u3, sizeof u3);
  const size_t n4 = ae_np_lan_build_update(4, st, u4, sizeof u4);
  const size_t n5 = ae_np_lan_build_update(5, st, u5, sizeof u5);
  for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
    if (!g_lnch_lan_peer_ok[i] || (only >= 0 && i != only)) continue;
    // MODS goes first so that, when datagrams arrive in order, a guest already holds the match
    // capabilities when it reads the room.
    if (nm) ae_np_lan_send_to(g_lnch_lan_peers[i], mods, nm);
    if (n3) ae_np_lan_send_to(g_lnch_lan_peers[i], u3, n3);
    if (n4) ae_np_lan_send_to(g_lnch_lan_peers[i], u4, n4);
    if (n5) ae_np_lan_send_to(g_lnch_lan_peers[i], u5, n5);
  }
}

void ae_np_lan_send_update_to_peers(const AeLanLobbyState& record) { send_room(record, -1); }

void ae_np_lan_send_to_guests(const char* text, size_t len) {
  for (int i = 0; i < AE_LAN_MAX_SEATS; ++i)
    if (g_lnch_lan_peer_ok[i]) ae_np_lan_send_to(g_lnch_lan_peers[i], text, len);
}

// ---- chat ----------------------------------------------------------------------

static void copy_cut(char* dst, size_t size, const char* src) {
  // Writes no terminator and nothing at all for null, so dst must be zeroed beforehand. At most
  // size - 1 bytes are copied, which leaves that last zero in place.
  if (!src) return;
  const size_t n = std::min(std::strlen(src), size - 1);
  std::memcpy(dst, src, n);
}

void ae_np_lan_chat_push(const char* id, const char* name, const char* text, int system) {
  int at;
  // When the ring is full the oldest line's place is reused and head moves on. With head 0 the new
  // line lands in 0, head becomes 1, and index 0 then means the second-oldest line.
  if (g_lnch_lan_chat_count == AE_LAN_CHAT_LINES) {
    at = g_lnch_lan_chat_head;
    g_lnch_lan_chat_head = (g_lnch_lan_chat_head + 1) % AE_LAN_CHAT_LINES;
    ++g_lnch_lan_chat_seq_base;
  } else {
    at = (g_lnch_lan_chat_head + g_lnch_lan_chat_count++) % AE_LAN_CHAT_LINES;
  }
  AeLanChatLine& l = g_lnch_lan_chat[at];
  l = {};
  copy_cut(l.sender_id, sizeof l.sender_id, id);
  copy_cut(l.sender_name, sizeof l.sender_name, name);
  copy_cut(l.text, sizeof l.text, text);
  l.system = system ? 1 : 0;
  // The filter runs on the stored copy, after the cut. System lines skip it, and since each peer
  // pushes its own copy, relayed chat is filtered again on arrival.
  if (!system) rnet_chat_filter_apply(l.text, sizeof l.text);
  ++g_lnch_lan_chat_seq;
}

// Index 0 is the oldest line. The pointer leads into the ring, so a later push may overwrite what
// it shows.
const AeLanChatLine* ae_np_lan_chat_line(int index) {
  if (index < 0 || index >= g_lnch_lan_chat_count) return nullptr;
  return &g_lnch_lan_chat[(g_lnch_lan_chat_head + index) % AE_LAN_CHAT_LINES];
}

void ae_np_lan_chat_announce(const char* name, const char* words) {
  char text[224];
  std::snprintf(text, sizeof text, "%s %s", name ? name : "", words ? words : "");
  if (!text[0]) return;
  ae_np_lan_chat_push("", "", text, 1);
  char m[512];
  // The empty name is what makes a guest show this as a system line; see the chat branch of
  // guest_message.
  const size_t n = ae_np_lan_build_chat("", "", text, m, sizeof m);
  if (n) ae_np_lan_send_to_guests(m, n);
}

// ---- host handlers -------------------------------------------------------------

// The seat whose recorded address sent this datagram and whose id is `id`.
static int seat_from(const AeLanLobbyState& st, const std::string& id, const PlatInetAddr& from) {
  const int s = ae_np_lan_find_slot_by_id(st, id.c_str());
  if (s < 0 || s >= AE_LAN_MAX_SEATS || !g_lnch_lan_peer_ok[s] || !ae_np_lan_same_addr(g_lnch_lan_peers[s], from))
    return -1;
  return s;
}

static void host_answer(const PlatInetAddr& to, const char* m, size_t n) {
  if (n) ae_np_lan_send_to(to, m, n);
}

// Handles three cases in order: a wrong password is refused, an id that already has a seat is
// refreshed in place, and an unknown id is seated. The password comes first, so a repeat JOIN has
// to carry it too.
static void host_join(const AeLanJoin& j, const PlatInetAddr& from) {
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st)) return;
  char m[512];
  if (!ae_np_lan_password_matches(st.password, j.password.c_str())) {
    host_answer(from, m, ae_np_lan_build_err("bad_password", m, sizeof m));
    return;
  }
  const uint32_t now = ae_np_lan_now_ms();
  const int had = ae_np_lan_find_slot_by_id(st, j.id.c_str());
  if (had >= 0 && had == st.local_slot) return;  // nobody joins as the host
  if (had >= 0 && had < AE_LAN_MAX_SEATS) {
    const bool same = g_lnch_lan_peer_ok[had] && ae_np_lan_same_addr(g_lnch_lan_peers[had], from);
    // Another sender using a seated id takes the seat over only once the
    // seat's own address has been silent for a while (a guest that moved).
    if (!same && g_lnch_lan_peer_ok[had] && now - s_peer_heard_ms[had] < k_peer_quiet_ms) return;
    // A repeat JOIN (every 400 ms) refreshes the address and the offers;
    // the seating is unchanged, so the room is neither rewritten nor
    // un-started.
    const AeLanSlotBios bios = g_lnch_lan_slot_bios[had];
    // Copied before the JOIN's tables are applied, so that the comparison below can tell a plain
    // repeat from a changed offer.
    const AeLanSlotMemcard card = g_lnch_lan_slot_memcard[had];
    ae_np_lan_apply_join_tables(j, had);
    g_lnch_lan_peers[had] = from;
    g_lnch_lan_peer_ok[had] = true;
    g_lnch_lan_peer_awaited[had] = false;
    s_peer_heard_ms[had] = now;
    // Comparing bytes works because both structs hold nothing but 32-bit integers and so have no
    // padding. A moved address counts as a change as well.
    const bool changed = !same || std::memcmp(&bios, &g_lnch_lan_slot_bios[had], sizeof bios) != 0 ||
                         std::memcmp(&card, &g_lnch_lan_slot_memcard[had], sizeof card) != 0;
    // Unchanged, only the pulsing guest hears the room again: that makes
    // good a lost UPDATE without echoing every pulse to every guest.
    send_room(st, changed ? -1 : had);
    return;
  }
  int seat = -1;
  std::string name;
  // The record read above was taken without the lock and may be stale, so seating works on a fresh
  // read under the lock. The changed record and the final, possibly altered name are carried out
  // for the messages that follow.
  const bool wrote = ae_np_lan_modify([&](AeLanLobbyState& r) {
    if (ae_np_lan_find_slot_by_id(r, j.id.c_str()) >= 0) return false;  // seated meanwhile by another process
    seat = ae_np_lan_seat_guest(r, j.id.c_str(), j.name.c_str());
    if (seat < 0) return false;
    // A new guest puts the room back to not started, after which browse requests are answered and
    // beacons go out again.
    r.started = false;
    ae_np_lan_sync_legacy_names(r);
    name = r.slot_names[seat];
    st = r;
    return true;
  });
  if (seat < 0) {
    if (ae_np_lan_valid_id(j.id.c_str())) host_answer(from, m, ae_np_lan_build_err("full", m, sizeof m));
    return;
  }
  // A seat was found but the file could not be written. Nothing in memory has changed yet, so the
  // guest's next JOIN pulse simply tries again.
  if (!wrote) return;
  ae_np_lan_apply_join_tables(j, seat);
  if (seat < AE_LAN_MAX_SEATS) {
    // The address must be recorded before the room is sent, or the newcomer would be left out of
    // its own first UPDATE.
    g_lnch_lan_peers[seat] = from;
    g_lnch_lan_peer_ok[seat] = true;
    g_lnch_lan_peer_awaited[seat] = false;
    s_peer_heard_ms[seat] = now;
  }
  ae_np_lan_send_update_to_peers(st);
  if (!name.empty()) ae_np_lan_chat_announce(name.c_str(), "has joined.");
}

static void host_leave(int version, const std::string& who, const PlatInetAddr& from) {
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st)) return;
  const int seats = std::min(st.slot_count, AE_LAN_MAX_SEATS);
  int seat = -1;
  for (int i = 0; i < seats && seat < 0; ++i) {
    if (i == st.local_slot || st.slot_names[i].empty()) continue;
    // Version 3 names the leaver by id, other versions by display name. An empty name or id picks
    // the first occupied seat besides the host's, which fits a two-player room.
    if (who.empty() || (version == 3 ? st.slot_ids[i] == who : st.slot_names[i] == who)) seat = i;
  }
  // A LEAVE speaks for a seat: only that seat's own address may send it.
  if (seat >= 0 && !(g_lnch_lan_peer_ok[seat] && ae_np_lan_same_addr(g_lnch_lan_peers[seat], from))) return;
  std::string name;
  ae_np_lan_modify([&](AeLanLobbyState& r) {
    if (seat >= 0 && seat < r.slot_count) {
      name = r.slot_names[seat];
      r.slot_names[seat].clear();
      r.slot_ids[seat].clear();
    }
    r.started = false;
    ae_np_lan_sync_legacy_names(r);
    st = r;
    return true;
  });
  if (seat >= 0) {
    ae_np_lan_clear_slot_bios(seat);
    g_lnch_lan_slot_memcard[seat] = {};
    g_lnch_lan_peer_ok[seat] = g_lnch_lan_peer_awaited[seat] = false;
  }
  ae_np_lan_send_update_to_peers(st);
  if (!name.empty()) ae_np_lan_chat_announce(name.c_str(), "has left.");
}

// The text comes cleaned by the parser (no control bytes, at most 255).
static void host_chat(const std::string& id, const std::string& text, const PlatInetAddr& from) {
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st)) return;
  const int s = seat_from(st, id, from);
  if (s < 0) return;
  // The name comes from the seat, not from the message, so a guest cannot speak under another
  // name. The sender is among those the line is sent back to.
  ae_np_lan_chat_push(id.c_str(), st.slot_names[s].c_str(), text.c_str(), 0);
  char m[768];
  const size_t n = ae_np_lan_build_chat(id.c_str(), st.slot_names[s].c_str(), text.c_str(), m, sizeof m);
  if (n) ae_np_lan_send_to_guests(m, n);
}

static void host_memcard(const std::string& id, int has_card, int share, const PlatInetAddr& from) {
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st)) return;
  const int s = seat_from(st, id, from);
  if (s < 0 || s == st.local_slot) return;
  // Offers live in the in-memory table and not in the room file, so the record is sent again but
  // not written.
  g_lnch_lan_slot_memcard[s] = {1, has_card ? 1 : 0, share ? 1 : 0};
  ae_np_lan_send_update_to_peers(st);
}

static void host_message(const char* d, size_t n, const PlatInetAddr& from) {
  char m[2048];
  // Pings and browse requests are answered before any seat check, because they may come from peers
  // that have not joined.
  if (ae_np_lan_is_ping(d, n)) {
    ae_np_lan_send_to(from, "VRAX1 PONG\n", 11);
    return;
  }
  if (ae_np_lan_is_browse(d, n)) {
    AeLanLobbyState st;
    if (ae_np_read_lan_state(st) && !st.started) host_answer(from, m, ae_np_lan_build_beacon(st, m, sizeof m));
    return;
  }
  AeLanJoin j;
  const uint32_t h = __builtin_bswap32(from.addr);
  if (ae_np_lan_parse_join(d, n, h, __builtin_bswap16(from.port), j)) return host_join(j, from);
  if (ae_np_lan_host_seat_message(d, n, from)) return;
  std::string id, text;
  int a = 0, b = 0;
  if (ae_np_lan_parse_chatreq(d, n, &id, &text)) return host_chat(id, text, from);
  if (ae_np_lan_parse_memcard(d, n, &id, &a, &b)) return host_memcard(id, a, b, from);
  if (ae_np_lan_parse_leave(d, n, &a, &id)) return host_leave(a, id, from);
}

// ---- guest handlers -------------------------------------------------------------

void ae_np_lan_guest_gone(bool reset_room) {
  g_lnch_joined_lan = false;
  g_lnch_remote_lan = false;
  g_lnch_lan_endpoint.clear();
  g_lnch_lan_my_slot = -1;
  if (reset_room) g_lnch_remote_lan_state = AeLanLobbyState{};
  ae_np_lan_udp_close();
}

static const char* display_name() {
  const char* n = psx_lobby_display_name();
  return n && *n ? n : "Player";
}

static void guest_update(const AeLanUpdate& u) {
  ae_np_lan_guest_apply_update(u);
  g_lnch_lan_remote_host_seat = u.host_slot;
  AeLanLobbyState& st = g_lnch_remote_lan_state;
  // Keeps the endpoint this guest actually sends to, whatever the update said about the host's
  // address.
  st.host_endpoint = g_lnch_lan_endpoint;
  if (u.version <= 2 && g_lnch_lan_my_slot < 0) {
    // Older hosts know their guests by name only (a number may have been
    // appended to make it unique).
    const std::string me = display_name();
    for (int i = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS) && g_lnch_lan_my_slot < 0; ++i)
      if (i != u.host_slot && !st.slot_names[i].empty() && st.slot_names[i].compare(0, me.size(), me) == 0)
        g_lnch_lan_my_slot = i;
    if (g_lnch_lan_my_slot >= 0) st.local_slot = g_lnch_lan_my_slot;
  }
  if (g_lnch_lan_my_slot < 0) return ae_np_lan_guest_gone(false);
  ae_np_lan_sync_legacy_names(st);
  const int me = g_lnch_lan_my_slot;
  if (u.version >= 4) ae_np_lan_sync_local_slot_bios();
  if (u.version == 5) {
    // This is the host's view of our offer. If it differs from the real one, the offer is sent
    // again, which makes good a lost MEMCARD message: the host reports has_card 0, ours is 1, so
    // it is resent until an UPDATE agrees.
    const AeLanSlotMemcard sent = u.memcard[me];
    ae_np_lan_sync_local_slot_memcard();
    const AeLanSlotMemcard& o = g_lnch_memcard_offer;
    if (o.valid && (!sent.valid || sent.has_card != o.has_card || sent.share != o.share))
      ae_np_lan_send_memcard_offer_to_host();
  }
}

static void guest_start(const AeLanStart& s) {
  AeLanLobbyState& st = g_lnch_remote_lan_state;
  // Session 0 means the message named none, and the current id stays. This has to come before the
  // report and the capability check below, which both compare against session_id.
  if (s.session) {
    g_lnch_lan_session_id = s.session;
    st.session_id = s.session;
  }
  // The UPDATE sent just before START already reads started; the report
  // goes once per session.
  static uint32_t reported = 0;
  if (reported != st.session_id) {
    reported = st.session_id;
    std::printf("kelvane: LAN match started by the host (session %u)\n", unsigned(st.session_id));
    std::fflush(stdout);
  }
  st.started = true;
  // A START without this field switches the value to 0, whereas delay, prediction and rollback
  // keep their earlier values when absent.
  g_lnch_lan_guest_memcard_active = s.has_memcard ? s.guest_memcard_active : 0;
  if (s.has_delay) g_lnch_lobby_input_delay = s.delay;
  if (s.has_prediction) g_lnch_lobby_input_prediction = s.prediction;
  if (s.has_rollback) g_lnch_rollback = s.rollback;
  ae_np_set_session_bios_token(s.bios.c_str(), s.bios_crc);
  PsxLobbyMatchCaps caps = {};
  if (!s.caps_text.empty() && psx_lobby_decode_match_caps(s.caps_text.c_str(), &caps)) {
    st.match_caps_text = s.caps_text;
    psx_lobby_set_local_match_caps(&caps);
  }
  // Capabilities from MODS override the token set above when they belong to this very session.
  // MODS for session 7 followed by START 7 uses their BIOS; MODS for 6 leaves the token from
  // START.
  if (g_lnch_lan_start_plan_session == st.session_id && !st.match_caps_text.empty() &&
      psx_lobby_decode_match_caps(st.match_caps_text.c_str(), &caps) && caps.session_bios[0])
    ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
}

static void guest_message(const char* d, size_t n, const PlatInetAddr& from) {
  PlatInetAddr host;
  // Datagrams from any address but the host's are dropped here, before parsing. An endpoint that
  // does not parse drops everything.
  if (!ae_np_lan_endpoint_addr(g_lnch_lan_endpoint.c_str(), &host) || !ae_np_lan_same_addr(host, from)) return;
  g_lnch_lan_host_addr = host;
  uint32_t session = 0;
  std::string caps_text, id, name, text;
  // With negotiation off, MODS is not taken here and falls through to the other parsers. With it
  // on, a MODS whose capabilities do not decode is consumed without changing anything.
  if (g_netplay_content_negotiation && ae_np_lan_parse_mods(d, n, &session, &caps_text)) {
    PsxLobbyMatchCaps caps = {};
    if (psx_lobby_decode_match_caps(caps_text.c_str(), &caps)) {
      g_lnch_remote_lan_state.match_caps_text = caps_text;
      psx_lobby_set_local_match_caps(&caps);
      g_lnch_lan_start_plan_session = session;
    }
    return;
  }
  if (ae_np_lan_guest_seat_message(d, n, from)) return;
  if (ae_np_lan_parse_chat(d, n, &id, &name, &text)) {
    ae_np_lan_chat_push(id.c_str(), name.c_str(), text.c_str(), name.empty());
    return;
  }
  AeLanUpdate u;
  if (ae_np_lan_parse_update(d, n, u)) return guest_update(u);
  AeLanStart s;
  if (ae_np_lan_parse_start(d, n, g_netplay_content_negotiation, s)) return guest_start(s);
  if (ae_np_lan_is(d, n, "VRAX1 KICK\n") || ae_np_lan_is(d, n, "VRAX1 ERR\n")) return ae_np_lan_guest_gone(true);
}

void ae_np_lan_handle_datagram(const char* d, size_t n, const PlatInetAddr& from) {
  // Remote mode is tested first, so a guest never reaches the host handlers, which would work on
  // the room record as if it were the host's own.
  if (g_lnch_remote_lan) {
    if (g_lnch_joined_lan) guest_message(d, n, from);
    return;
  }
  if (!g_lnch_hosting_lan) return;
  const uint32_t now = ae_np_lan_now_ms();
  for (int i = 0; i < AE_LAN_MAX_SEATS; ++i)
    if (g_lnch_lan_peer_ok[i] && ae_np_lan_same_addr(g_lnch_lan_peers[i], from)) s_peer_heard_ms[i] = now;
  host_message(d, n, from);
}

// ---- the pump -------------------------------------------------------------------

static void drain() {
  static char buf[AE_LAN_RECV_MAX + 1];
  for (;;) {
    if (g_lnch_lan_udp == PLAT_SOCKET_INVALID) return;  // a handler may close it
    PlatInetAddr from = {};
    // One byte of the buffer is held back for the terminator written below. A negative result,
    // which includes an empty queue, ends the loop; an empty datagram does not.
    const long n = plat_udp_recvfrom(g_lnch_lan_udp, buf, AE_LAN_RECV_MAX, &from);
    if (n < 0) return;
    buf[n] = 0;
    trace("receive", buf, size_t(n), from);
    ae_np_lan_handle_datagram(buf, size_t(n), from);
  }
}

void ae_np_lan_udp_pump() {
  const uint32_t now = ae_np_lan_now_ms();
  if (g_lnch_hosting_lan) {
    AeLanLobbyState st;
    // The file is read at each pump, so changes made by another process are picked up. Without a
    // readable room nothing is received either.
    if (!ae_np_read_lan_state(st)) return;
    if (!ae_np_lan_udp_ensure(true, ae_np_lan_endpoint_port(st.host_endpoint.c_str()))) return;
    if (!st.started && (!s_beacon_sent || now - g_lnch_lan_beacon_announce_ms > 1999)) {
      s_beacon_sent = true;
      g_lnch_lan_beacon_announce_ms = now;
      // Sockets refuse to send to the broadcast address until this is switched on.
      plat_net_set_broadcast(g_lnch_lan_udp, true);
      char m[2048];
      const size_t n = ae_np_lan_build_beacon(st, m, sizeof m);
      const PlatInetAddr all =
          s_beacon_redirect ? s_beacon_to : inet(0xffffffffu, ae_np_lan_endpoint_port(st.host_endpoint.c_str()));
      if (n) plat_udp_sendto(g_lnch_lan_udp, m, n, all);  // periodic: no trace line
    }
    return drain();
  }
  if (!guest_remote()) return;
  if (!ae_np_lan_udp_ensure(false, 0)) return;
  // JOIN is repeated even after seating: it replaces lost datagrams, keeps the seat's address
  // fresh and makes the host send the room again.
  if (now - g_lnch_lan_join_pulse_ms > 399) {
    g_lnch_lan_join_pulse_ms = now;
    char host[64];
    if (ae_np_lan_endpoint_host(g_lnch_lan_endpoint.c_str(), host, sizeof host)) {
      char m[AE_LAN_JOIN_CAP];
      if (ae_np_lan_build_join(ae_np_lan_local_player_id().c_str(), display_name(),
                               g_lnch_remote_lan_state.password.c_str(), m, sizeof m))
        ae_np_lan_send_to_host(m);
    }
  }
  drain();
}

// ---- memory-card offers -----------------------------------------------------------

void ae_np_lan_send_memcard_offer_to_host() {
  char m[256];
  const AeLanSlotMemcard& o = g_lnch_memcard_offer;
  if (ae_np_lan_build_memcard(ae_np_lan_local_player_id().c_str(), o.has_card ? 1 : 0, o.share ? 1 : 0, m, sizeof m))
    ae_np_lan_send_to_host(m);
}

extern "C" int ae_np_guest_memcard_get(void*) {
  // The LAN roles decide first: a guest reports what it was allowed, a host its own setting.
  // Outside a LAN room valid match capabilities win over the local setting.
  if (g_lnch_joined_lan) return g_lnch_lan_guest_memcard_allowed ? 1 : 0;
  if (g_lnch_hosting_lan) return g_lnch_guest_memcard ? 1 : 0;
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  if (caps && caps->valid) return caps->guest_memcard_active ? 1 : 0;
  return g_lnch_guest_memcard ? 1 : 0;
}

extern "C" int ae_np_guest_memcard_set(void*, int on) {
  // A guest cannot change this, on the LAN or, further down, in an online lobby; both give -1 and
  // leave the setting alone.
  if (g_lnch_joined_lan) return -1;
  if (g_lnch_hosting_lan) {
    g_lnch_guest_memcard = on ? 1 : 0;
    AeLanLobbyState st;
    if (ae_np_read_lan_state(st)) ae_np_lan_send_update_to_peers(st);
    return 0;
  }
  if (psx_lobby_in_lobby() && !psx_lobby_is_host()) return -1;
  g_lnch_guest_memcard = on ? 1 : 0;
  ae_np_push_match_caps(nullptr);
  return 0;
}

extern "C" int ae_np_memcard_offer_set(void*, int has_card, int share) {
  // A negative share keeps the earlier choice. With {1, 1, 1} stored, has_card 1 and share -1 give
  // the same offer, so the comparison below returns without sending anything to LAN peers.
  AeLanSlotMemcard o = {1, has_card ? 1 : 0, share < 0 ? g_lnch_memcard_offer.share : (share ? 1 : 0)};
  PsxLobbyMemcardOffer lo = {o.valid, o.has_card, o.share};
  psx_lobby_set_memcard_offer(&lo);
  const AeLanSlotMemcard& cur = g_lnch_memcard_offer;
  if (cur.valid && cur.has_card == o.has_card && cur.share == o.share) return 0;
  g_lnch_memcard_offer = o;
  if (g_lnch_hosting_lan) {
    // The host's seat table must hold the new offer before the room is built from it.
    ae_np_lan_sync_local_slot_memcard();
    AeLanLobbyState st;
    if (ae_np_read_lan_state(st)) ae_np_lan_send_update_to_peers(st);
  } else if (g_lnch_joined_lan) {
    ae_np_lan_sync_local_slot_memcard();
    ae_np_lan_send_memcard_offer_to_host();
  } else if (psx_lobby_in_lobby()) {
    psx_lobby_set_ready(1);
  }
  return 0;
}

void ae_np_lan_transport_reset_for_tests() {
  ae_np_lan_udp_close();
  g_lnch_lan_endpoint.clear();
  g_lnch_lan_beacon_announce_ms = g_lnch_lan_join_pulse_ms = 0;
  g_lnch_lan_guest_memcard_active = 0;
  g_lnch_lan_session_id = g_lnch_lan_start_plan_session = 0;
  g_lnch_lan_remote_host_seat = 0;
  std::memset(g_lnch_lan_chat, 0, sizeof g_lnch_lan_chat);
  g_lnch_lan_chat_head = g_lnch_lan_chat_count = g_lnch_lan_chat_seq = g_lnch_lan_chat_seq_base = 0;
  std::fill(std::begin(s_peer_heard_ms), std::end(s_peer_heard_ms), 0u);
  s_beacon_sent = false;
  s_beacon_redirect = false;
  s_clock = nullptr;
}
