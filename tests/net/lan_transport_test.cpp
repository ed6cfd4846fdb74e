// The LAN room's transport over real sockets on 127.0.0.1: the host's
// handlers answer through the room socket, a peer socket of the test plays
// the guest (or, for the guest side, the host). A fake clock drives the
// pulses and the quiet time after which a seated id may move.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lan_fixture.h"
#include "platform/plat_net.h"

namespace {

// Fake milliseconds handed to the room code through fake_now. Time stands still unless a test adds
// to it, so the 400 ms pulse and the 2 s quiet limit can be hit exactly.
uint32_t g_now = 1000;
uint32_t fake_now() { return g_now; }

// Port and address are kept in network byte order: the port is swapped here, and 0x0100007f lies
// in little-endian memory as the bytes 127, 0, 0, 1. Port 0 asks the system to choose a free one.
PlatInetAddr loop(int port) {
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  a.port = __builtin_bswap16(uint16_t(port));
  a.addr = 0x0100007f;
  return a;
}

// Owns one bound, non-blocking loopback socket. It binds to port 0 first and then asks which port
// it got, so addr is what the other side sees as the sender. Pass it by reference, because the
// destructor closes the socket.
struct Peer {
  PlatSocket s = PLAT_SOCKET_INVALID;
  PlatInetAddr addr = {};
  Peer() {
    int err = 0;
    s = plat_udp_socket(&err);
    plat_net_bind(s, loop(0));
    plat_net_set_nonblocking(s);
    addr = loop(plat_net_local_port(s));
  }
  // The check lets host() close a probe's socket early and mark it invalid without a second close
  // here.
  ~Peer() {
    if (s != PLAT_SOCKET_INVALID) plat_net_close(s);
  }
  void send(const PlatInetAddr& to, const std::string& m) const { plat_udp_sendto(s, m.data(), m.size(), to); }
  // Everything that arrives within a short while.
  std::vector<std::string> take(int wait_ms = 150) const {
    std::vector<std::string> got;
    char buf[9000];
    // Waits up to wait_ms for the first datagram, reads until the socket is drained, then allows
    // only 30 ms for stragglers. An empty result therefore costs the whole first wait, which is
    // why tests expecting silence pass a shorter one.
    while (plat_net_wait_readable(s, wait_ms) > 0) {
      long n;
      while ((n = plat_udp_recvfrom(s, buf, sizeof buf, nullptr)) > 0) got.emplace_back(buf, size_t(n));
      wait_ms = 30;
    }
    return got;
  }
};

int count_prefix(const std::vector<std::string>& v, const char* head) {
  int n = 0;
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the message.
  for (const auto& m : v) n += m.rfind(head, 0) == 0;
  return n;
}

class LanTransport : public LanRoomTest {
 protected:
  void SetUp() override {
    LanRoomTest::SetUp();
    // Set back for every test, since the clock is a global that the previous test has moved on.
    g_now = 1000;
    ae_np_lan_set_clock_for_tests(fake_now);
  }
  // A hosted room on a free port with its socket open; `seats` seats.
  void host(int seats = 4, const char* password = "") {
    // The probe finds a free port by binding to port 0. Its socket must be closed before the room
    // opens its own on that port, and the handle is invalidated so the probe's destructor leaves
    // it alone.
    Peer probe;
    port_ = plat_net_local_port(probe.s);
    plat_net_close(probe.s);
    probe.s = PLAT_SOCKET_INVALID;
    AeLanLobbyState st = room(seats);
    st.host_endpoint = "127.0.0.1:" + std::to_string(port_);
    if (*password) st.password = ae_np_lan_password_protect(password);
    // The state is written before the socket opens, because the datagram handlers work on the
    // stored room. These assertions end only host() itself, not the test that called it.
    ASSERT_TRUE(ae_np_write_lan_state(st));
    g_lnch_hosting_lan = true;
    ASSERT_TRUE(ae_np_lan_udp_ensure(true, port_));
  }
  std::string join(const char* id, const char* name, const char* pw = "") {
    char m[AE_LAN_JOIN_CAP];
    // The builder's return value is the message length, and the string is made from exactly that
    // many bytes.
    return std::string(m, ae_np_lan_build_join(id, name, pw, m, sizeof m));
  }
  // Calls the host's handler directly with the peer's address as sender, so no pump is needed on
  // the way in. The answers still leave through the real room socket and are collected with
  // take().
  void feed(const std::string& m, const Peer& from) { ae_np_lan_handle_datagram(m.data(), m.size(), from.addr); }
  static AeLanLobbyState read() {
    // Reads the stored room anew on each call, so a test sees what the handlers wrote. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    AeLanLobbyState st;
    EXPECT_TRUE(ae_np_read_lan_state(st));
    return st;
  }
  int port_ = 0;
};

TEST_F(LanTransport, EndpointPortAndHostParts) {
  struct Case {
    const char* endpoint;
    int port;
    const char* host;  // null: no host part
  } cases[] = {
      {"192.168.1.5:7800", 7800, "192.168.1.5"}, {"192.168.1.5", 7777, "192.168.1.5"},
      {"10.0.0.1:", 7777, "10.0.0.1"},           {"10.0.0.1:0", 7777, "10.0.0.1"},
      {"10.0.0.1:70000", 7777, "10.0.0.1"},      {"10.0.0.1:77a", 7777, "10.0.0.1"},
      {":7780", 7780, nullptr},                  {"", 7777, nullptr},
      {"a:b:65535", 65535, "a:b"},
  };
  // A missing, zero, too large or non-numeric port gives 7777 and does not spoil the host part.
  // The last colon divides the two: "a:b:65535" is host "a:b" with port 65535.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(ae_np_lan_endpoint_port(c.endpoint), c.port);
    char h[64];
    EXPECT_EQ(ae_np_lan_endpoint_host(c.endpoint, h, sizeof h), c.host != nullptr);
    if (c.host) EXPECT_STREQ(h, c.host);
  }
  const std::string long_host(64, '1');
  char h[64];
  // 64 characters and the terminator need 65 bytes, so a 64-byte buffer is refused instead of
  // receiving a shortened host.
  EXPECT_FALSE(ae_np_lan_endpoint_host((long_host + ":1").c_str(), h, sizeof h));
  // Where a peer on this machine sends: the unspecified host is loopback.
  const char* const reach[][2] = {
      {"0.0.0.0:7800", "127.0.0.1:7800"}, {"0.0.0.0", "127.0.0.1:7777"}, {"10.0.0.1:7800", "10.0.0.1:7800"},
      {"127.0.0.1:9", "127.0.0.1:9"},     {"host:7800", "host:7800"},     {"", ""},
  };
  // Only the unspecified address is rewritten, gaining port 7777 if it had none. Other hosts pass
  // through, and an empty endpoint stays empty.
  for (const auto& c : reach) EXPECT_EQ(ae_np_lan_reachable_endpoint(c[0]), c[1]) << c[0];
}

TEST_F(LanTransport, RepeatedJoinKeepsOneSeatOneAnnouncementAndTheStart) {
  host();
  Peer guest;
  feed(join("gus-1", "Gus"), guest);
  EXPECT_EQ(read().slot_names[1], "Gus");
  EXPECT_EQ(count_prefix(guest.take(), "VRAX5 UPDATE"), 1);
  // Must stop the test on failure, because the next line dereferences the first chat line.
  ASSERT_EQ(g_lnch_lan_chat_count, 1);
  EXPECT_STREQ(ae_np_lan_chat_line(0)->text, "Gus has joined.");

  // The room starts; the guest goes on pulsing as it does until it leaves.
  ASSERT_TRUE(ae_np_lan_modify([](AeLanLobbyState& st) { return st.started = true; }));
  for (int i = 0; i < 3; ++i) {
    g_now += 400;
    feed(join("gus-1", "Gus"), guest);
  }
  const AeLanLobbyState st = read();
  EXPECT_TRUE(st.started);
  int seated = 0;
  // Counts over all seats, so a repeated JOIN that took a second seat would show up as 2.
  for (const auto& n : st.slot_names) seated += n == "Gus";
  EXPECT_EQ(seated, 1);
  EXPECT_EQ(g_lnch_lan_chat_count, 1);
  // Each pulse is answered with the room to that guest, so a lost UPDATE is
  // made good.
  EXPECT_EQ(count_prefix(guest.take(), "VRAX5 UPDATE"), 3);
}

TEST_F(LanTransport, JoinRefusalsAndFullRoom) {
  // Two seats means the host and one guest, so Ann fills the room.
  host(2, "pw");
  Peer a, b;
  feed(join("a-1", "Ann", "nope"), a);
  // The whole reply is compared. The refusal leaves no seat behind: the same id gets in right
  // after with the correct password.
  EXPECT_EQ(a.take(), std::vector<std::string>{"VRAX1 ERR\nbad_password\n"});
  feed(join("a-1", "Ann", "pw"), a);
  EXPECT_EQ(count_prefix(a.take(), "VRAX3 UPDATE"), 1);
  feed(join("b-1", "Bo", "pw"), b);
  // Bo's password is correct, so the refusal can only come from the missing seat.
  EXPECT_EQ(b.take(), std::vector<std::string>{"VRAX1 ERR\nfull\n"});
  // Nobody joins as the host.
  feed(join(ae_np_lan_local_player_id().c_str(), "Evil", "pw"), b);
  // A JOIN with the host's own id gets no reply at all, not even an ERR, and seat 0 keeps its
  // name.
  EXPECT_TRUE(b.take().empty());
  EXPECT_EQ(read().slot_names[0], "Host");
}

TEST_F(LanTransport, ASeatedIdMovesAddressOnlyAfterItsOwnWentQuiet) {
  host();
  Peer gus, thief;
  feed(join("gus-1", "Gus"), gus);
  gus.take();
  // Gus was last heard at 1000 and it is now 2500. 1500 ms of quiet is under the 2 s limit, so the
  // other address gets neither the seat nor an answer.
  g_now += 1500;
  feed(join("gus-1", "Gus"), thief);
  EXPECT_TRUE(thief.take().empty());
  EXPECT_TRUE(ae_np_lan_same_addr(g_lnch_lan_peers[1], gus.addr));
  // Gus's own pulse keeps the seat's address fresh.
  g_now += 1000;
  feed(join("gus-1", "Gus"), gus);
  // Gus pulsed at 3500, so this is 5499, one millisecond short of the limit. The later step to
  // 5500 makes it exactly 2000 ms, which is enough to move the seat.
  g_now += 1999;
  feed(join("gus-1", "Gus"), thief);
  EXPECT_TRUE(ae_np_lan_same_addr(g_lnch_lan_peers[1], gus.addr));
  // Silent for 2 s: a guest whose address changed gets its seat back.
  g_now += 1;
  feed(join("gus-1", "Gus"), thief);
  EXPECT_TRUE(ae_np_lan_same_addr(g_lnch_lan_peers[1], thief.addr));
  EXPECT_EQ(count_prefix(thief.take(), "VRAX5 UPDATE"), 1);
}

TEST_F(LanTransport, LeaveSpeaksOnlyForTheSendersSeat) {
  host();
  Peer gus, ann, spoof;
  feed(join("gus-1", "Gus"), gus);
  feed(join("ann-1", "Ann"), ann);
  ASSERT_TRUE(ae_np_lan_modify([](AeLanLobbyState& st) { return st.started = true; }));
  char m[128];
  const std::string leave_gus(m, ae_np_lan_build_leave("gus-1", m, sizeof m));
  // Right id, wrong address: the seat and the running start both stay as they were.
  feed(leave_gus, spoof);
  EXPECT_EQ(read().slot_names[1], "Gus");
  EXPECT_TRUE(read().started);
  // An unknown id still clears the start and sends the room to every guest.
  gus.take();
  ann.take();
  feed(std::string(m, ae_np_lan_build_leave("nobody", m, sizeof m)), spoof);
  EXPECT_FALSE(read().started);
  EXPECT_EQ(count_prefix(gus.take(), "VRAX5 UPDATE"), 1);
  feed(leave_gus, gus);
  EXPECT_TRUE(read().slot_names[1].empty());
  // The seat's address must go together with its name, or the host would go on sending to a guest
  // that left.
  EXPECT_FALSE(g_lnch_lan_peer_ok[1]);
  EXPECT_STREQ(ae_np_lan_chat_line(g_lnch_lan_chat_count - 1)->text, "Gus has left.");
  const auto to_ann = ann.take();
  // Ann also receives room updates, so only the chat line is counted. Its id and name lines are
  // empty because the room speaks here, not a player.
  EXPECT_EQ(count_prefix(to_ann, "VRAX5 CHAT\n\n\nGus has left.\n"), 1);
}

TEST_F(LanTransport, ChatRequestsAreCleanedAndRelayedFromSeatedSenders) {
  host();
  Peer gus, spoof;
  feed(join("gus-1", "Gus"), gus);
  gus.take();
  // Already includes the line announcing that Gus joined, hence the comparison with a difference
  // at the end.
  const int before = g_lnch_lan_chat_count;
  struct Case {
    std::string id, text;
    const char* relayed;  // null: dropped
    const Peer* from;
  } cases[] = {
      {"gus-1", "hello", "hello", &gus},
      {"gus-1", "\x01\x02\x1b", nullptr, &gus},
      {"gus-1", "a\rb", "a b", &gus},
      {"gus-1", std::string(300, 'x'), nullptr, &gus},  // checked below: 255
      {"nobody", "hi", nullptr, &gus},
      {"gus-1", "spoofed", nullptr, &spoof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    feed("VRAX5 CHATREQ\n" + c.id + "\n" + c.text + "\n", *c.from);
    const auto got = gus.take(80);
    // The 300-character row has a null relayed text but is not dropped: it is relayed cut to 255
    // characters, so it is checked apart from the table.
    if (c.text.size() == 300) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], "VRAX5 CHAT\ngus-1\nGus\n" + std::string(255, 'x') + "\n");
    } else if (c.relayed) {
      EXPECT_EQ(got, std::vector<std::string>{"VRAX5 CHAT\ngus-1\nGus\n" + std::string(c.relayed) + "\n"});
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
  // Three of the six requests were kept: "hello", "a b" and the shortened line. The dropped ones
  // must not show in the host's own chat either.
  EXPECT_EQ(g_lnch_lan_chat_count, before + 3);
}

TEST_F(LanTransport, MemcardOffersFromGuestsNotForTheHost) {
  host();
  Peer gus;
  feed(join("gus-1", "Gus"), gus);
  gus.take();
  char m[128];
  feed(std::string(m, ae_np_lan_build_memcard("gus-1", 1, 1, m, sizeof m)), gus);
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].valid, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].share, 1);
  // Snapshot of seat 0. The next message carries the host's id but comes from a guest, and must
  // leave these bytes unchanged.
  const AeLanSlotMemcard host_card = g_lnch_lan_slot_memcard[0];
  feed(std::string(m, ae_np_lan_build_memcard(ae_np_lan_local_player_id().c_str(), 1, 1, m, sizeof m)), gus);
  EXPECT_EQ(std::memcmp(&host_card, &g_lnch_lan_slot_memcard[0], sizeof host_card), 0);
}

TEST_F(LanTransport, MemcardCallbacks) {
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 1, 1), 0);
  ASSERT_EQ(ae_np_memcard_offer_set(nullptr, 0, -1), 0);
  EXPECT_EQ(g_lnch_memcard_offer.has_card, 0);
  EXPECT_EQ(g_lnch_memcard_offer.share, 1);  // -1 kept it
  g_lnch_joined_lan = true;
  const int was = g_lnch_guest_memcard;
  // Asks for the opposite of the current value, so a joined player's refused change would be
  // visible if it had been applied.
  EXPECT_EQ(ae_np_guest_memcard_set(nullptr, !was), -1);
  EXPECT_EQ(g_lnch_guest_memcard, was);
}

TEST_F(LanTransport, GarbageAndTornMessagesChangeNothing) {
  host();
  Peer gus;
  feed(join("gus-1", "Gus"), gus);
  gus.take();
  const std::string before = ae_np_lan_state_text(read());
  std::string junk(AE_LAN_RECV_MAX, '\n');
  // 131 is odd, so the bytes run through all 256 values, zeros and newlines included, before they
  // repeat.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = char(i * 131 + 7);
  const std::string starts[] = {"", "VRAX3 JOIN\n", "VRAX3 LEAVE\n", "VRAX5 CHATREQ\n", "VRAX1 SWAPANS\n",
                                "VRAX5 MEMCARD\n"};
  // The junk is shortened by the length of the head, so each datagram is exactly AE_LAN_RECV_MAX
  // bytes whichever handler its head selects.
  for (const auto& s : starts) feed(s + junk.substr(s.size()), gus);
  EXPECT_EQ(ae_np_lan_state_text(read()), before);
}

// ---- the guest side ------------------------------------------------------------

class LanGuest : public LanTransport {
 protected:
  // No room is hosted here. The globals are set as for a joined guest, and host_ plays the host at
  // the endpoint.
  void SetUp() override {
    LanTransport::SetUp();
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(plat_net_local_port(host_.s));
  }
  // The host's room with the local guest in seat 1.
  std::string update(int version, bool with_me = true) {
    AeLanLobbyState st = room(3);
    st.slot_ids[0] = "host-1";
    st.slot_names[1] = "Me";
    // Without the local id the seat is still named "Me", so a guest that looked itself up by name
    // would wrongly find its seat.
    st.slot_ids[1] = with_me ? ae_np_lan_local_player_id() : "someone";
    char m[4096];
    return std::string(m, ae_np_lan_build_update(version, st, m, sizeof m));
  }
  Peer host_;
};

TEST_F(LanGuest, PulsesJoinAndFollowsTheHostsRoom) {
  // The first pump opens the guest's socket and sends the JOIN. The tests need it before they can
  // ask for the socket's port.
  ae_np_lan_udp_pump();
  auto got = host_.take();
  ASSERT_EQ(count_prefix(got, "VRAX3 JOIN\n"), 1);
  ae_np_lan_udp_pump();  // within 400 ms: no second JOIN
  EXPECT_TRUE(host_.take(50).empty());
  for (int v : {3, 4, 5}) {
    host_.send(loop(plat_net_local_port(g_lnch_lan_udp)), update(v));
    // Three steps of 100 ms stay below the 400 ms pulse. Together with the 400 added after the
    // loop, 700 ms have passed, and one JOIN is due.
    g_now += 100;
    ae_np_lan_udp_pump();
    EXPECT_EQ(g_lnch_lan_my_slot, 1) << v;
    EXPECT_EQ(g_lnch_remote_lan_state.slot_names[0], "Host") << v;
  }
  g_now += 400;
  ae_np_lan_udp_pump();
  EXPECT_EQ(count_prefix(host_.take(), "VRAX3 JOIN\n"), 1);
}

TEST_F(LanGuest, ForeignSendersAreIgnoredAndTheHostsKickLeaves) {
  ae_np_lan_udp_pump();
  host_.take();
  const PlatInetAddr me = loop(plat_net_local_port(g_lnch_lan_udp));
  Peer stranger;
  stranger.send(me, "VRAX5 CHAT\nx\nX\nhi\n");
  stranger.send(me, "VRAX1 KICK\n");
  // Waits for the datagrams to arrive, so that the pump really has them to ignore.
  plat_net_wait_readable(g_lnch_lan_udp, 200);
  ae_np_lan_udp_pump();
  EXPECT_TRUE(g_lnch_joined_lan);
  EXPECT_EQ(g_lnch_lan_chat_count, 0);
  host_.send(me, "VRAX1 KICK\n");
  plat_net_wait_readable(g_lnch_lan_udp, 200);
  ae_np_lan_udp_pump();
  EXPECT_FALSE(g_lnch_joined_lan);
  EXPECT_EQ(g_lnch_lan_udp, PLAT_SOCKET_INVALID);
  EXPECT_TRUE(g_lnch_lan_endpoint.empty());
}

TEST_F(LanGuest, AGuestMissingFromAnUpdateIsDroppedAndStopsPulsing) {
  ae_np_lan_udp_pump();
  host_.take();
  host_.send(loop(plat_net_local_port(g_lnch_lan_udp)), update(5, false));
  plat_net_wait_readable(g_lnch_lan_udp, 200);
  ae_np_lan_udp_pump();
  EXPECT_FALSE(g_lnch_joined_lan);
  EXPECT_EQ(g_lnch_lan_my_slot, -1);
  EXPECT_EQ(g_lnch_lan_udp, PLAT_SOCKET_INVALID);
  // Well past the pulse interval, so the silence that follows shows that pulsing ended and is not
  // just waiting for its turn.
  g_now += 1000;
  ae_np_lan_udp_pump();
  EXPECT_TRUE(host_.take(100).empty());
}

TEST_F(LanGuest, StartAdoptsTheHostsSettings) {
  ae_np_lan_udp_pump();
  AeLanStart s;
  s.session = 9;
  s.delay = 4, s.has_delay = true;
  s.prediction = 12, s.has_prediction = true;
  // Zero with its flag set is a real value. The flags tell a setting sent as 0 apart from one that
  // was not sent.
  s.rollback = 0, s.has_rollback = true;
  s.guest_memcard_active = 1, s.has_memcard = true;
  char m[512];
  host_.send(loop(plat_net_local_port(g_lnch_lan_udp)), std::string(m, ae_np_lan_build_start(1, s, m, sizeof m)));
  plat_net_wait_readable(g_lnch_lan_udp, 200);
  ae_np_lan_udp_pump();
  EXPECT_TRUE(g_lnch_remote_lan_state.started);
  EXPECT_EQ(g_lnch_lan_session_id, 9u);
  EXPECT_EQ(g_lnch_lobby_input_delay, 4);
  EXPECT_EQ(g_lnch_lobby_input_prediction, 12);
  EXPECT_EQ(g_lnch_rollback, 0);
  EXPECT_EQ(g_lnch_lan_guest_memcard_active, 1);
}

TEST_F(LanTransport, ChatRingKeeps64LinesAndCountsWhatItDropped) {
  for (int i = 0; i < 70; ++i) ae_np_lan_chat_push("id", "n", std::to_string(i).c_str(), 1);
  EXPECT_EQ(g_lnch_lan_chat_count, 64);
  EXPECT_EQ(g_lnch_lan_chat_seq, 70);
  // 70 lines pushed into 64 places drop the first 6, so the oldest line left is number 6 and index
  // 63 is the newest.
  EXPECT_EQ(g_lnch_lan_chat_seq_base, 6);
  EXPECT_STREQ(ae_np_lan_chat_line(0)->text, "6");
  EXPECT_STREQ(ae_np_lan_chat_line(63)->text, "69");
  // Null id and name are accepted. The 400-character text is cut to 255, and the full ring keeps
  // the newest line at index 63.
  ae_np_lan_chat_push(nullptr, nullptr, std::string(400, 'y').c_str(), 0);
  EXPECT_EQ(std::strlen(ae_np_lan_chat_line(63)->text), 255u);
}

}  // namespace
