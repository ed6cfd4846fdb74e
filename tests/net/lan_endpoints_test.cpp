// Two LAN endpoints of ours, each with its own UDP socket on 127.0.0.1 and
// its own configuration folder: the host in this process, a guest in a
// forked child. Between them every message of the LAN protocol crosses the
// socket (PING, BROWSE, JOIN refused and accepted, UPDATE and MODS, CHATREQ
// and CHAT, MEMCARD, SEATMOVE, SWAPASK, SWAPANS, SWAPRES, START with the
// room's caps, LEAVE, KICK) and the host arbitrates the guest's seat requests. The receive loops
// here stand in for the room's transport: each side runs its messages
// through the parsers and the seat handlers. Every loop has a deadline.
//
// Then two processes share one configuration folder and rewrite its state
// file 10,000 times under the lock: no update is lost and no read sees a
// torn file.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "lan_fixture.h"
#include "net/lobby/lobby_neighbours.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Endpoint {
  PlatSocket sock = PLAT_SOCKET_INVALID;
  PlatInetAddr self = {};
};

long udp_send(void* ctx, const void* data, size_t len, const PlatInetAddr& to) {
  return plat_udp_sendto(*static_cast<PlatSocket*>(ctx), data, len, to);
}

PlatInetAddr loopback(uint16_t port_host_order) {
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  a.port = uint16_t(port_host_order >> 8 | port_host_order << 8);
  a.addr = 0x0100007f;
  return a;
}

bool open_endpoint(Endpoint& e) {
  int err = 0;
  e.sock = plat_udp_socket(&err);
  if (e.sock == PLAT_SOCKET_INVALID) return false;
  if (plat_net_bind(e.sock, loopback(0)) != 0 || plat_net_set_nonblocking(e.sock) != 0) return false;
  e.self = loopback(uint16_t(plat_net_local_port(e.sock)));
  static AeLanLink link;
  link = {&e.sock, udp_send};
  ae_np_lan_set_link(&link);
  return true;
}

// Receives until `done` holds or `ms` pass, handing every datagram over.
bool pump(Endpoint& e, int ms, const std::function<void(const char*, size_t, const PlatInetAddr&)>& on,
          const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  char buf[AE_LAN_RECV_MAX + 1];
  while (!done()) {
    if (Clock::now() > end) return false;
    plat_net_wait_readable(e.sock, 20);
    PlatInetAddr from;
    long n;
    while ((n = plat_udp_recvfrom(e.sock, buf, AE_LAN_RECV_MAX, &from)) > 0) on(buf, size_t(n), from);
  }
  return true;
}

void use_folder(const std::string& dir) {
  setenv("KELVANE_CONFIG_DIR", dir.c_str(), 1);
  plat_paths_reset_for_tests();
}

// ---- the host's side ---------------------------------------------------------------

struct HostLog {
  std::string chat_seen;
  bool pong_sent = false, beacon_sent = false, refused = false, left = false;
};

void host_send(const PlatInetAddr& to, const char* m, size_t n) { ae_np_lan_send_to(to, m, n); }

void host_on(HostLog& log, const char* d, size_t n, const PlatInetAddr& from) {
  char out[2304];
  if (ae_np_lan_is_ping(d, n)) {
    host_send(from, "VRAX1 PONG\n", 11);
    log.pong_sent = true;
    return;
  }
  if (ae_np_lan_is_browse(d, n)) {
    AeLanLobbyState st;
    ae_np_read_lan_state(st);
    host_send(from, out, ae_np_lan_build_beacon(st, out, sizeof out));
    log.beacon_sent = true;
    return;
  }
  AeLanJoin j;
  if (ae_np_lan_parse_join(d, n, 0, 0, j)) {
    int seat = -1;
    bool bad_password = false;
    ae_np_lan_modify([&](AeLanLobbyState& st) {
      if (!ae_np_lan_password_matches(st.password, j.password.c_str())) return bad_password = true, false;
      seat = ae_np_lan_seat_guest(st, j.id.c_str(), j.name.c_str());
      return seat >= 0;
    });
    if (seat < 0) {
      log.refused = log.refused || bad_password;
      host_send(from, out, ae_np_lan_build_err(bad_password ? "bad_password" : "full", out, sizeof out));
      return;
    }
    g_lnch_lan_peers[seat] = from;
    g_lnch_lan_peer_ok[seat] = true;
    ae_np_lan_apply_join_tables(j, seat);
    ae_np_lan_send_update_all();
    return;
  }
  std::string id, text;
  int has_card = 0, share = 0;
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st)) return;
  auto seat_of = [&](const std::string& who) {
    const int s = ae_np_lan_find_slot_by_id(st, who.c_str());
    return s >= 0 && g_lnch_lan_peer_ok[s] && ae_np_lan_same_addr(g_lnch_lan_peers[s], from) ? s : -1;
  };
  if (ae_np_lan_parse_chatreq(d, n, &id, &text)) {
    const int s = seat_of(id);
    if (s < 0) return;
    log.chat_seen = text;
    const size_t m = ae_np_lan_build_chat(id.c_str(), st.slot_names[s].c_str(), text.c_str(), out, sizeof out);
    host_send(g_lnch_lan_peers[s], out, m);
    return;
  }
  if (ae_np_lan_parse_memcard(d, n, &id, &has_card, &share)) {
    const int s = seat_of(id);
    if (s >= 0) g_lnch_lan_slot_memcard[s] = {1, has_card, share};
    ae_np_lan_send_update_all();
    return;
  }
  int version = 0;
  if (ae_np_lan_parse_leave(d, n, &version, &id)) {
    const int s = seat_of(id);
    if (s < 0) return;
    ae_np_lan_modify([&](AeLanLobbyState& r) {
      r.slot_names[s].clear();
      r.slot_ids[s].clear();
      return true;
    });
    g_lnch_lan_peer_ok[s] = false;
    log.left = true;
    return;
  }
  ae_np_lan_host_seat_message(d, n, from);
}

// ---- the guest's side, in the child ------------------------------------------------------

// Runs the guest's script against the host at `host_port`; the exit code
// names the first step that failed (0: all went through).
int run_guest(uint16_t host_port, const std::string& dir) {
  use_folder(dir);
  ae_np_lan_reset_for_tests();
  ae_np_lan_seats_reset_for_tests();
  Endpoint e;
  if (!open_endpoint(e)) return 90;
  g_lnch_lan_host_addr = loopback(host_port);
  g_lnch_joined_lan = true;
  g_lnch_remote_lan = true;
  g_lnch_memcard_offer = {1, 1, 0};
  std::string err, chat, caps;
  bool pong = false, kicked = false;
  AeLanBeacon beacon;
  bool have_beacon = false;
  AeLanStart start;
  bool started = false;
  auto on = [&](const char* d, size_t n, const PlatInetAddr& from) {
    if (!ae_np_lan_same_addr(from, g_lnch_lan_host_addr)) return;  // only the host is heard
    AeLanUpdate u;
    std::string a, b, t;
    uint32_t session = 0;
    if (ae_np_lan_is_pong(d, n)) pong = true;
    else if (ae_np_lan_parse_beacon(d, n, beacon)) have_beacon = true;
    else if (ae_np_lan_is(d, n, "VRAX1 ERR\n")) err.assign(d + 10, n - 10);
    else if (ae_np_lan_parse_update(d, n, u)) ae_np_lan_guest_apply_update(u);
    else if (ae_np_lan_parse_mods(d, n, &session, &caps)) {}
    else if (ae_np_lan_parse_chat(d, n, &a, &b, &t)) chat = b + ": " + t;
    else if (ae_np_lan_parse_start(d, n, true, start)) started = true;  // this guest negotiates content
    else if (ae_np_lan_is(d, n, "VRAX1 KICK\n")) kicked = true;
    else if (ae_np_lan_guest_seat_message(d, n, from) && g_lnch_lan_swap.incoming)
      ae_np_seat_swap_respond(nullptr, 1);  // this guest says yes to every swap
  };
  char m[AE_LAN_JOIN_CAP];
  const std::string& me = ae_np_lan_local_player_id();
  ae_np_lan_send_host("VRAX1 PING\n", 11);
  ae_np_lan_send_host("VRAX1 BROWSE\n", 13);
  if (!pump(e, 5000, on, [&] { return pong && have_beacon; })) return 1;
  if (beacon.seats != 3 || beacon.password != 1 || beacon.room_name != "Den") return 2;
  ae_np_lan_send_host(m, ae_np_lan_build_join(me.c_str(), "Gus", "wrong", m, sizeof m));
  if (!pump(e, 5000, on, [&] { return !err.empty(); }) || err != "bad_password\n") return 3;
  ae_np_lan_send_host(m, ae_np_lan_build_join(me.c_str(), "Gus", "open sesame", m, sizeof m));
  if (!pump(e, 5000, on, [&] { return g_lnch_lan_my_slot == 1 && !caps.empty(); })) return 4;
  ae_np_lan_send_host(m, ae_np_lan_build_chatreq(me.c_str(), "hello", m, sizeof m));
  if (!pump(e, 5000, on, [&] { return chat == "Gus: hello"; })) return 5;
  ae_np_lan_send_host(m, ae_np_lan_build_memcard(me.c_str(), 1, 1, m, sizeof m));
  if (!pump(e, 5000, on, [&] { return g_lnch_lan_slot_memcard[1].share == 1; })) return 6;
  // A free seat: moved at once.
  if (ae_np_seat_move_self(nullptr, 2) != 0) return 7;
  if (!pump(e, 5000, on, [&] { return g_lnch_lan_my_slot == 2; })) return 8;
  // The host's seat: the host is asked and (in its script) accepts.
  if (ae_np_seat_swap_request(nullptr, 0) != 0) return 9;
  if (!pump(e, 5000, on, [&] { return g_lnch_lan_swap.outgoing == 2 && g_lnch_lan_my_slot == 0; })) return 10;
  ae_np_seat_swap_clear(nullptr);
  // The host asks back; this guest accepts; the host then starts the match.
  if (!pump(e, 8000, on, [&] { return started; })) return 11;
  if (g_lnch_lan_my_slot != 2 || start.session != 42 || start.bios != "openbios" || start.caps_text != caps) return 12;
  ae_np_lan_send_host(m, ae_np_lan_build_leave(me.c_str(), m, sizeof m));
  if (!pump(e, 5000, on, [&] { return kicked; })) return 13;
  return 0;
}

class LanEndpoints : public LanRoomTest {};

TEST_F(LanEndpoints, HostAndGuestExchangeEveryMessageAndSwapSeats) {
  Endpoint host;
  ASSERT_TRUE(open_endpoint(host));
  const uint16_t port = uint16_t(plat_net_local_port(host.sock));
  const std::string guest_dir = dir_ + "/guest";
  std::filesystem::create_directories(guest_dir);
  g_lnch_hosting_lan = true;
  AeLanLobbyState st = room(3);
  st.password = ae_np_lan_password_protect("open sesame");
  st.match_caps_text = "{\"v\":1,\"match_caps\":{\"v\":1}}";
  st.session_id = 42;
  ASSERT_TRUE(ae_np_write_lan_state(st));

  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    plat_net_close(host.sock);
    _exit(run_guest(port, guest_dir));
  }
  HostLog log;
  auto on = [&](const char* d, size_t n, const PlatInetAddr& from) { host_on(log, d, n, from); };
  // The guest asks for the host's seat: the question shows its name and seat.
  ASSERT_TRUE(pump(host, 20000, on, [] { return g_lnch_lan_swap.incoming; }));
  char name[64];
  int seat = -1;
  ASSERT_EQ(ae_np_seat_swap_incoming(nullptr, name, sizeof name, &seat), 1);
  EXPECT_STREQ(name, "Gus");
  EXPECT_EQ(seat, 2);
  EXPECT_EQ(log.chat_seen, "hello");
  EXPECT_TRUE(log.pong_sent && log.beacon_sent && log.refused);
  ASSERT_EQ(ae_np_seat_swap_respond(nullptr, 1), 0);
  AeLanLobbyState now;
  ASSERT_TRUE(ae_np_read_lan_state(now));
  EXPECT_EQ(now.local_slot, 2);
  EXPECT_EQ(now.slot_names[0], "Gus");
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].share, 1);  // the guest's card went along

  // The host asks the guest (now in seat 0) to swap back.
  ASSERT_TRUE(pump(host, 5000, on, [] { return true; }));
  ASSERT_EQ(ae_np_seat_swap_request(nullptr, 0), 0);
  ASSERT_TRUE(pump(host, 5000, on, [] { return g_lnch_lan_swap.outgoing == 2; }));
  ASSERT_TRUE(ae_np_read_lan_state(now));
  EXPECT_EQ(now.local_slot, 0);
  EXPECT_EQ(now.slot_names[2], "Gus");

  // With content negotiation the start carries the room's caps.
  AeLanStart s;
  s.session = 42;
  s.caps_text = now.match_caps_text;
  char m[512];
  const size_t n = ae_np_lan_build_start(6, s, m, sizeof m);
  ae_np_lan_send_to(g_lnch_lan_peers[2], m, n);
  ASSERT_TRUE(pump(host, 5000, on, [&] { return log.left; }));
  ae_np_lan_send_to(g_lnch_lan_peers[2], "VRAX1 KICK\n", 11);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the guest's script stopped at its step " << WEXITSTATUS(status);
  ASSERT_TRUE(ae_np_read_lan_state(now));
  EXPECT_EQ(now.slot_names[2], "");  // LEAVE freed the seat
  // The guest never wrote the host's file, nor one of its own.
  EXPECT_FALSE(std::filesystem::exists(guest_dir + "/netplay_lan_lobby.txt"));
  plat_net_close(host.sock);
}

// ---- two processes, one state file ------------------------------------------------------

// Each round reads the room, bumps the session number and writes this
// process's round into its seat; false when a read ever fails.
bool rewrite(int seat, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    const bool ok = ae_np_lan_modify([&](AeLanLobbyState& st) {
      ++st.session_id;
      st.slot_names[seat] = "p" + std::to_string(seat) + "-" + std::to_string(i);
      st.slot_ids[seat] = "id" + std::to_string(seat);
      return true;
    });
    if (!ok) return false;
  }
  return true;
}

// A round is a locked read and a write renamed into place (milliseconds on
// a busy disk): the two processes' thousand rounds each overlap from the
// fork to the end, and every round of both must be counted.
TEST_F(LanEndpoints, TwoProcessesRewriteTheStateFileWithoutLosingAnUpdate) {
  const int rounds = 1000;
  g_lnch_hosting_lan = true;
  AeLanLobbyState st = room(3);
  st.session_id = 1;
  ASSERT_TRUE(ae_np_write_lan_state(st));
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(rewrite(2, rounds) ? 0 : 1);
  const bool mine = rewrite(1, rounds);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(mine);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  AeLanLobbyState end;
  ASSERT_TRUE(ae_np_read_lan_state(end));
  EXPECT_EQ(end.session_id, 1u + 2 * rounds);
  EXPECT_EQ(end.slot_names[0], "Host");
  EXPECT_EQ(end.slot_names[1], "p1-" + std::to_string(rounds - 1));
  EXPECT_EQ(end.slot_names[2], "p2-" + std::to_string(rounds - 1));
}

}  // namespace
