// LAN room beacon "RNETBC1" (see rnet_lan.h): the publisher announces one
// room a second to 255.255.255.255 on the beacon port; the listener keeps the
// 32 rooms heard most recently. Entries are never removed: a stale one stays
// until a new room takes its slot, and every query skips rooms heard more
// than 5000 ms ago. Both sides refuse endpoints that are not private, so a
// misconfigured host never puts a public or loopback address on the LAN.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_os.h"

// One record serves either role, and the publisher flag fixed at open decides which calls act on
// it. Outgoing, rnet_lan_beacon_publish_set_room checks a room by formatting it, and
// rnet_lan_beacon_publish_tick formats it again and broadcasts once next_ms is reached. Incoming,
// rnet_lan_beacon_listen_pump drains the socket into accept_announce, which fills the slot table
// that lookup, count and get read through fresh. Nothing moves between calls, so the owner must
// keep calling the tick or the pump.
struct RnetLanBeacon {
  RnetSocket sock;
  uint16_t port;
  bool publisher;
  // Publisher.
  bool has_room;
  RnetLanRoom room;
  uint64_t next_ms;
  // Listener.
  RnetLanRoom rooms[RNET_LAN_BEACON_ROOMS];
  uint64_t heard_ms[RNET_LAN_BEACON_ROOMS];
  int used;
};

namespace {

// Shared by the whole process. Swapping the clock while rooms are stored compares stamps of one
// clock with the time of another.
uint64_t (*s_clock)(void*) = nullptr;
void* s_clock_user = nullptr;

// Copies at most cap-1 characters, turning CR and LF into spaces when asked.
void copy_text(char* dst, size_t cap, const char* src, bool flatten) {
  // A null src gives an empty string. The terminator is written unconditionally, so cap must be at
  // least 1.
  size_t i = 0;
  for (; src && src[i] && i + 1 < cap; ++i) dst[i] = flatten && (src[i] == '\r' || src[i] == '\n') ? ' ' : src[i];
  dst[i] = 0;
}

// A room heard at 1000 is fresh through 6000 and stale at 6001. A clock that has stepped behind
// the stamp makes the room stale too.
bool fresh(const RnetLanBeacon* b, int slot, uint64_t now) {
  return b->rooms[slot].room_id[0] && now >= b->heard_ms[slot] && now - b->heard_ms[slot] <= RNET_LAN_BEACON_FRESH_MS;
}

int open_socket(RnetLanBeacon** out, uint16_t port, bool publisher) {
  if (!out) return -1;
  *out = nullptr;
  RnetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return -1;
  RnetSockaddrIn a;
  const uint16_t p = port ? port : RNET_LAN_BEACON_PORT;
  bool ok = true;
  // Has to precede the bind, where address reuse lets listeners on one machine share the fixed
  // port. The publisher binds port 0 and needs no sharing.
  if (!publisher) ok = rnet_os_setsockopt_reuseaddr(s, 1) == 0;
  ok = ok && rnet_os_setsockopt_broadcast(s, 1) == 0 && rnet_os_set_nonblocking(s) == 0 &&
       rnet_os_resolve_sockaddr(nullptr, publisher ? 0 : p, &a) == 0 && rnet_os_bind(s, &a) == 0;
  // Zeroed memory is the valid starting state: has_room is false and each empty room_id marks a
  // free slot. A failed socket step and a failed allocation both leave through the branch below,
  // which closes the socket.
  RnetLanBeacon* b = ok ? static_cast<RnetLanBeacon*>(std::calloc(1, sizeof(RnetLanBeacon))) : nullptr;
  if (!b) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  b->sock = s;
  b->port = p;
  b->publisher = publisher;
  *out = b;
  return 0;
}

// The datagram is parsed and checked into a local record before the table is touched, so a refused
// announcement changes nothing.
bool accept_announce(RnetLanBeacon* b, const void* bytes, size_t len) {
  if (!b || b->publisher || !bytes || len == 0) return false;
  char text[RNET_LAN_BEACON_MAX];
  const size_t n = len < sizeof text - 1 ? len : sizeof text - 1;
  std::memcpy(text, bytes, n);
  text[n] = 0;
  char lines[8][512];
  const int count = rnet_lan_split_lines(text, n, lines, 8);
  // The tag, the verb, a room id and an endpoint are required; later lines are optional and leave
  // zeroed fields when absent.
  if (count < 4 || std::strcmp(lines[0], "RNETBC1") != 0 || std::strcmp(lines[1], "ANNOUNCE") != 0 || !lines[2][0])
    return false;
  const char* ep = lines[3];
  const char* colon = std::strchr(ep, ':');
  const size_t eplen = std::strlen(ep);
  if (!colon || colon == ep || colon == ep + eplen - 1 || !rnet_lan_private_endpoint(ep)) return false;

  RnetLanRoom r = {};
  copy_text(r.room_id, sizeof r.room_id, lines[2], false);
  copy_text(r.endpoint, sizeof r.endpoint, ep, false);
  if (count > 4) copy_text(r.game_name, sizeof r.game_name, lines[4], false);
  if (count > 5) copy_text(r.text2, sizeof r.text2, lines[5], false);
  if (count > 6) copy_text(r.text3, sizeof r.text3, lines[6], false);
  int pw = 0, players = 0, max = 0, started = 0;
  // The four numbers count together or not at all: a line with only pw=1 players=2 leaves all four
  // at 0.
  if (count > 7 && std::sscanf(lines[7], "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
    r.password = pw != 0;
    r.players = players;
    r.max_players = max;
    r.started = started != 0;
  }

  // Slot choice in order: the slot already holding this id, then a free one, then the one heard
  // longest ago. The id compared is the copy cut to 39 characters, as stored, so a longer id still
  // finds its own slot.
  int slot = -1;
  for (int i = 0; i < RNET_LAN_BEACON_ROOMS && slot < 0; ++i)
    if (b->rooms[i].room_id[0] && std::strcmp(b->rooms[i].room_id, r.room_id) == 0) slot = i;
  for (int i = 0; i < RNET_LAN_BEACON_ROOMS && slot < 0; ++i)
    if (!b->rooms[i].room_id[0]) {
      slot = i;
      if (b->used < RNET_LAN_BEACON_ROOMS) ++b->used;
    }
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < RNET_LAN_BEACON_ROOMS; ++i)
      if (b->heard_ms[i] < b->heard_ms[slot]) slot = i;
  }
  b->rooms[slot] = r;
  b->heard_ms[slot] = rnet_lan_now_ms();
  return true;
}

}  // namespace

void rnet_lan_set_clock(uint64_t (*now)(void* user), void* user) {
  s_clock = now;
  s_clock_user = user;
}

uint64_t rnet_lan_now_ms() { return s_clock ? s_clock(s_clock_user) : rnet_os_monotonic_ms(); }

int rnet_lan_private_endpoint(const char* text) {
  uint32_t a = 0;
  const char* p = rnet_ipv4_scan(text, &a);
  if (!p || *p++ != ':') return 0;
  int digits = 0;
  uint32_t port = 0;
  while (*p >= '0' && *p <= '9' && digits < 6) port = port * 10 + uint32_t(*p++ - '0'), ++digits;
  // The loop stops at six digits, so port cannot overflow; a seventh digit is left at p and fails
  // here, while 65536 fails by range.
  if (digits == 0 || *p || port < 1 || port > 65535) return 0;
  return rnet_ipv4_rank_class(a) == 0 ? 1 : 0;  // 10/8, 172.16/12, 192.168/16
}

int rnet_lan_split_lines(const char* text, size_t len, char (*lines)[512], int max) {
  int count = 0;
  size_t i = 0;
  // A trailing line feed opens no further line, while two in a row yield an empty one, so later
  // lines keep their positions when a text field is empty.
  while (i < len && count < max) {
    size_t start = i;
    while (i < len && text[i] != '\n') ++i;
    size_t end = i;
    if (i < len) ++i;  // the line feed
    if (end > start && text[end - 1] == '\r') --end;
    size_t n = end - start;
    if (n > 511) n = 511;
    std::memcpy(lines[count], text + start, n);
    lines[count][n] = 0;
    ++count;
  }
  return count;
}

int rnet_lan_beacon_publish_open(RnetLanBeacon** out, uint16_t port) { return open_socket(out, port, true); }

int rnet_lan_beacon_publish_set_room(RnetLanBeacon* b, const RnetLanRoom* room) {
  if (!b || !b->publisher) return -1;
  char probe[RNET_LAN_BEACON_MAX];
  if (!room || rnet_lan_beacon_format_announce(room, probe, sizeof probe) < 0) {
    // A refused room also withdraws the earlier one, so the publisher goes quiet instead of
    // announcing outdated data.
    b->has_room = false;
    std::memset(&b->room, 0, sizeof b->room);
    return -1;
  }
  b->room = *room;
  b->has_room = true;
  // Due at once: the next tick announces the new room without waiting out the old second.
  b->next_ms = rnet_lan_now_ms();
  return 0;
}

int rnet_lan_beacon_publish_set(RnetLanBeacon* b, const char* room_id, const char* endpoint, const char* game_name) {
  if (!b || !b->publisher) return -1;
  RnetLanRoom r = {};
  copy_text(r.room_id, sizeof r.room_id, room_id, false);
  copy_text(r.endpoint, sizeof r.endpoint, endpoint, false);
  copy_text(r.game_name, sizeof r.game_name, game_name, false);
  return rnet_lan_beacon_publish_set_room(b, &r);
}

int rnet_lan_beacon_publish_tick(RnetLanBeacon* b) {
  if (!b || !b->publisher || !rnet_os_socket_valid(b->sock)) return -1;
  if (!b->has_room) return 0;
  const uint64_t now = rnet_lan_now_ms();
  if (now < b->next_ms) return 0;
  char buf[RNET_LAN_BEACON_MAX];
  const int n = rnet_lan_beacon_format_announce(&b->room, buf, sizeof buf);
  if (n < 0) return -1;
  RnetSockaddrIn to;
  rnet_os_resolve_sockaddr("255.255.255.255", b->port, &to);
  // A failed send leaves next_ms alone, so the next tick tries again; only a full send starts the
  // one-second wait.
  if (rnet_os_sendto(b->sock, buf, n, &to) != n) return -1;
  b->next_ms = now + 1000;
  return 0;
}

int rnet_lan_beacon_format_announce(const RnetLanRoom* room, char* buf, size_t size) {
  if (!room || !buf || size < 32) return -1;
  RnetLanRoom r;
  // The record may come from a caller without terminators: every text is cut
  // to its field and its line breaks become spaces.
  char endpoint[sizeof r.endpoint];
  std::memcpy(endpoint, room->endpoint, sizeof endpoint);
  endpoint[sizeof endpoint - 1] = 0;
  char tmp[64];
  std::memcpy(tmp, room->room_id, sizeof room->room_id);
  tmp[sizeof room->room_id - 1] = 0;
  // A line break left inside a text would shift every later line for the listener.
  copy_text(r.room_id, sizeof r.room_id, tmp, true);
  std::memcpy(tmp, room->game_name, sizeof room->game_name);
  tmp[sizeof room->game_name - 1] = 0;
  copy_text(r.game_name, sizeof r.game_name, tmp, true);
  std::memcpy(tmp, room->text2, sizeof room->text2);
  tmp[sizeof room->text2 - 1] = 0;
  copy_text(r.text2, sizeof r.text2, tmp, true);
  std::memcpy(tmp, room->text3, sizeof room->text3);
  tmp[sizeof room->text3 - 1] = 0;
  copy_text(r.text3, sizeof r.text3, tmp, true);
  if (!r.room_id[0] || !rnet_lan_private_endpoint(endpoint)) return -1;
  const int n = std::snprintf(buf, size, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n",
                              "RNETBC1", r.room_id, endpoint, r.game_name, r.text2, r.text3, room->password ? 1 : 0,
                              room->players, room->max_players, room->started ? 1 : 0);
  if (n < 0 || size_t(n) >= size || n >= RNET_LAN_BEACON_MAX) return -1;
  return n;
}

int rnet_lan_beacon_listen_open(RnetLanBeacon** out, uint16_t port) { return open_socket(out, port, false); }

int rnet_lan_beacon_listen_pump(RnetLanBeacon* b) {
  if (!b || b->publisher) return 0;
  int accepted = 0;
  for (;;) {
    // One byte less than the text array in accept_announce, which needs the last one for its
    // terminator.
    char buf[RNET_LAN_BEACON_MAX - 1];
    const int n = rnet_os_recvfrom(b->sock, buf, sizeof buf, nullptr, nullptr);
    if (n < 0) break;
    if (accept_announce(b, buf, size_t(n))) ++accepted;
  }
  return accepted;
}

int rnet_lan_beacon_listen_inject(RnetLanBeacon* b, const void* bytes, size_t len) {
  return accept_announce(b, bytes, len) ? 1 : 0;
}

int rnet_lan_beacon_lookup(RnetLanBeacon* b, const char* room_id, char* endpoint, size_t cap) {
  if (!b || b->publisher || !room_id || !*room_id) return 0;
  const uint64_t now = rnet_lan_now_ms();
  for (int i = 0; i < RNET_LAN_BEACON_ROOMS; ++i) {
    if (!fresh(b, i, now) || std::strcmp(b->rooms[i].room_id, room_id) != 0) continue;
    if (endpoint && cap) copy_text(endpoint, cap, b->rooms[i].endpoint, false);
    return 1;
  }
  return 0;
}

int rnet_lan_beacon_count(RnetLanBeacon* b) {
  if (!b || b->publisher) return 0;
  const uint64_t now = rnet_lan_now_ms();
  int n = 0;
  for (int i = 0; i < RNET_LAN_BEACON_ROOMS; ++i) n += fresh(b, i, now) ? 1 : 0;
  return n;
}

// index counts fresh rooms, not slots: with slots 0 and 2 fresh, index 1 is slot 2. A room can
// expire between calls, so a loop should end on a 0 return and not on an earlier count.
int rnet_lan_beacon_get(RnetLanBeacon* b, int index, RnetLanRoom* out) {
  if (!b || b->publisher || index < 0) return 0;
  const uint64_t now = rnet_lan_now_ms();
  for (int i = 0; i < RNET_LAN_BEACON_ROOMS; ++i) {
    if (!fresh(b, i, now)) continue;
    if (index-- == 0) {
      if (out) *out = b->rooms[i];
      return 1;
    }
  }
  return 0;
}

void rnet_lan_beacon_close(RnetLanBeacon** b) {
  if (!b || !*b) return;
  rnet_os_socket_destroy(&(*b)->sock);
  std::free(*b);
  *b = nullptr;
}
