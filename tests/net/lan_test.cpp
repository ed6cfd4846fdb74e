// LAN room beacon and round-trip probe: the announcement grammar and the
// room table on a scripted clock, a real broadcast between two network
// namespaces, and probes on loopback.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_os.h"
#include "tests/net/netns.h"
#include "tests/net/rnet_test_util.h"

namespace {

using rnet_test::Clock;
using rnet_test::RawPeer;

// Exercises room announcements and round-trip probes at two levels. Table and grammar tests inject
// datagrams into a listener, while the broadcast and probe tests send real ones between namespaces
// or over loopback. ScriptedClock replaces the module's clock for its lifetime, so ages and
// round-trip times depend on sc.clock.now and not on how long a test sleeps. Tests that use it
// declare it first; it is then destroyed last, after the listeners and probes. The broadcast test
// and the one-shot probe run on real time, because they wait for another process or thread.
struct ScriptedClock {
  Clock clock;
  ScriptedClock() { rnet_lan_set_clock(rnet_test::clock_read, &clock); }
  ~ScriptedClock() { rnet_lan_set_clock(nullptr, nullptr); }
};

std::string announce(const std::string& room, const std::string& endpoint,
                     const std::string& tail = "g\n\n\npw=1 players=2 max=4 started=0\n") {
  return "RNETBC1\nANNOUNCE\n" + room + "\n" + endpoint + "\n" + tail;
}

// A listener on a free port nobody announces to: fed by injection.
struct Listener {
  RnetLanBeacon* b = nullptr;
  Listener() {
    // The temporary RawPeer is destroyed at the end of this statement, so its port number is free
    // again when the listener opens it.
    const uint16_t port = RawPeer().port;
    EXPECT_EQ(rnet_lan_beacon_listen_open(&b, port), 0);
  }
  ~Listener() { rnet_lan_beacon_close(&b); }
  int inject(const std::string& s) const { return rnet_lan_beacon_listen_inject(b, s.data(), s.size()); }
};

TEST(RnetLanBeacon, AcceptsOnlyPrivateEndpoints) {
  ScriptedClock sc;
  struct Case {
    std::string datagram;
    int accepted;
  };
  const Case cases[] = {
      {announce("r1", "192.168.0.20:7777"), 1},  {announce("r2", "10.0.0.1:65535"), 1},
      {announce("r3", "172.16.0.1:7777"), 1},    {announce("r4", "172.31.255.255:1"), 1},
      {announce("r5", "127.0.0.1:7777"), 0},     {announce("r6", "203.0.113.7:7777"), 0},
      {announce("r7", "172.32.0.1:7777"), 0},    {announce("r8", "10.0.0.1:0"), 0},
      {announce("r9", "10.0.0.1:7777x"), 0},     {announce("r10", "10.0.0.1:7777 "), 0},
      {announce("r11", "10.0.0.256:7777"), 0},   {announce("r12", "10.0.0.1:65536"), 0},
      {announce("r13", "lanhost:7777"), 0},      {announce("r14", ":7777"), 0},
      {announce("", "10.0.0.1:7777"), 0},        {"RNETBC2\nANNOUNCE\nr\n10.0.0.1:7777\n", 0},
      {"RNETBC1\nLEAVE\nr\n10.0.0.1:7777\n", 0}, {"RNETBC1\r\nANNOUNCE\r\nr15\r\n10.0.0.1:7777\r\n", 1},
      {"RNETBC1\nANNOUNCE\nr16\n", 0},
  };
  Listener l;
  // One listener takes all the cases, so the accepted rooms pile up in its table and the lookups
  // below can use them.
  for (const Case& c : cases) EXPECT_EQ(l.inject(c.datagram), c.accepted) << c.datagram;
  char ep[64];
  ASSERT_EQ(rnet_lan_beacon_lookup(l.b, "r15", ep, sizeof ep), 1);
  EXPECT_STREQ(ep, "10.0.0.1:7777");
  // The endpoint is cut to the caller's capacity.
  char small[6];
  // Six bytes hold five characters and the terminator. The lookup still returns 1, so a caller
  // can't tell from the result that the text was cut.
  ASSERT_EQ(rnet_lan_beacon_lookup(l.b, "r1", small, sizeof small), 1);
  EXPECT_STREQ(small, "192.1");

  // The announcer refuses the same endpoints.
  RnetLanBeacon* pub = nullptr;
  ASSERT_EQ(rnet_lan_beacon_publish_open(&pub, RawPeer().port), 0);
  EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "room", "192.168.0.20:7777", "Zephrun"), 0);
  EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "room", "127.0.0.1:7777", "Zephrun"), -1);
  EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "", "192.168.0.20:7777", "Zephrun"), -1);
  EXPECT_EQ(rnet_lan_beacon_publish_set(l.b, "room", "192.168.0.20:7777", "Zephrun"), -1);  // not a publisher
  // After a refused set the publisher is silent again.
  EXPECT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
  rnet_lan_beacon_close(&pub);
  EXPECT_EQ(pub, nullptr);
  // Closing has already set the pointer to null, and closing again with null is allowed.
  rnet_lan_beacon_close(&pub);
}

TEST(RnetLanBeacon, FormatsWhatTheListenerReads) {
  ScriptedClock sc;
  RnetLanRoom r = {};
  std::snprintf(r.room_id, sizeof r.room_id, "%s", "line\nbreak\rroom");
  std::snprintf(r.endpoint, sizeof r.endpoint, "%s", "10.1.2.3:7790");
  std::snprintf(r.game_name, sizeof r.game_name, "%s", "Zephrun\nTurbo");
  // Any nonzero password value is a flag and goes out as pw=1.
  r.password = 7, r.players = 3, r.max_players = 8, r.started = 1;
  char buf[RNET_LAN_BEACON_MAX];
  const int n = rnet_lan_beacon_format_announce(&r, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)),
            "RNETBC1\nANNOUNCE\nline break room\n10.1.2.3:7790\nZephrun Turbo\n\n\npw=1 players=3 max=8 started=1\n");
  char small[40];
  // A buffer that is too small gives -1, never a shortened length: the first four lines alone take
  // 47 bytes, more than either size tried here.
  EXPECT_EQ(rnet_lan_beacon_format_announce(&r, small, 31), -1);
  EXPECT_EQ(rnet_lan_beacon_format_announce(&r, small, sizeof small), -1);  // does not fit

  Listener l;
  ASSERT_EQ(rnet_lan_beacon_listen_inject(l.b, buf, size_t(n)), 1);
  RnetLanRoom got = {};
  ASSERT_EQ(rnet_lan_beacon_get(l.b, 0, &got), 1);
  EXPECT_STREQ(got.room_id, "line break room");
  EXPECT_STREQ(got.game_name, "Zephrun Turbo");
  EXPECT_EQ(got.password, 1);
  EXPECT_EQ(got.players, 3);
  EXPECT_EQ(got.max_players, 8);
  EXPECT_EQ(got.started, 1);
  EXPECT_EQ(rnet_lan_beacon_get(l.b, 1, &got), 0);

  // Without line 8 (or with one that does not scan) counts and flags are 0.
  for (const char* tail : {"game\n", "game\nt2\nt3\npw=1 players=x\n"}) {
    Listener l2;
    ASSERT_EQ(l2.inject(announce("plain", "192.168.1.9:7777", tail)), 1) << tail;
    ASSERT_EQ(rnet_lan_beacon_get(l2.b, 0, &got), 1);
    EXPECT_STREQ(got.game_name, "game");
    // The counts line is taken whole or not at all: in the second case pw=1 could be read, but
    // players=x spoils the line and the password flag stays 0 as well.
    EXPECT_EQ(got.password + got.players + got.max_players + got.started, 0) << tail;
  }
  // Long texts are cut to their fields.
  Listener l3;
  ASSERT_EQ(l3.inject(announce(std::string(80, 'i'), "10.0.0.9:7777", std::string(100, 'g') + "\n")), 1);
  ASSERT_EQ(rnet_lan_beacon_get(l3.b, 0, &got), 1);
  // The rest of a long text is dropped and the announcement is still accepted, so two ids that
  // share their first 39 characters end up the same.
  EXPECT_EQ(std::string(got.room_id), std::string(39, 'i'));
  EXPECT_EQ(std::string(got.game_name), std::string(63, 'g'));
}

TEST(RnetLanBeacon, TableKeepsTheNewest32AndAgesThemOut) {
  ScriptedClock sc;
  Listener l;
  for (int i = 0; i < 32; ++i) {
    // Each room is heard one millisecond after the one before, so there is exactly one oldest
    // entry to push out.
    sc.clock.now = 10000 + uint64_t(i);
    ASSERT_EQ(l.inject(announce("room" + std::to_string(i), "10.0.0." + std::to_string(i + 1) + ":7777")), 1);
  }
  EXPECT_EQ(rnet_lan_beacon_count(l.b), 32);
  // room0 refreshes in place: room1 is now the oldest and gives way to room32.
  sc.clock.now = 10100;
  // A known room id updates its entry, including a new endpoint, and makes it the newest without
  // using another slot.
  ASSERT_EQ(l.inject(announce("room0", "10.0.0.200:7777")), 1);
  ASSERT_EQ(l.inject(announce("room32", "10.0.1.1:7777")), 1);
  EXPECT_EQ(rnet_lan_beacon_count(l.b), 32);
  char ep[64];
  EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room1", ep, sizeof ep), 0);
  ASSERT_EQ(rnet_lan_beacon_lookup(l.b, "room0", ep, sizeof ep), 1);
  EXPECT_STREQ(ep, "10.0.0.200:7777");
  RnetLanRoom first = {};
  ASSERT_EQ(rnet_lan_beacon_get(l.b, 0, &first), 1);
  EXPECT_STREQ(first.room_id, "room0");  // the same slot, in table order
  ASSERT_EQ(rnet_lan_beacon_get(l.b, 1, &first), 1);
  // room32 has taken over the slot of room1, so the table order is not the order of arrival.
  EXPECT_STREQ(first.room_id, "room32");
  EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room32", ep, sizeof ep), 1);

  // Fresh for 5000 ms after it was heard, not one millisecond more.
  sc.clock.now = 10100 + 5000;
  EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room0", ep, sizeof ep), 1);
  // The clock reads 15100. room0 and room32 were heard at 10100 and are exactly 5000 ms old;
  // room31, heard at 10031, is 5069 ms old and gone with the rest.
  EXPECT_EQ(rnet_lan_beacon_count(l.b), 2);
  sc.clock.now = 10100 + 5001;
  EXPECT_EQ(rnet_lan_beacon_lookup(l.b, "room0", ep, sizeof ep), 0);
  EXPECT_EQ(rnet_lan_beacon_count(l.b), 0);
  EXPECT_EQ(rnet_lan_beacon_get(l.b, 0, &first), 0);
}

// ---- Broadcast between two namespaces ---------------------------------------

constexpr uint16_t kBeaconPort = RNET_LAN_BEACON_PORT;

// In the listener's namespace: within 1.5 s of opening, the room is listed.
int listen_for_room(int ready_fd, int go_fd) {
  // The child moves to a network namespace of its own before it reports ready, because the parent
  // uses the child's pid to name the namespace that gets the other end of the link.
  if (unshare(CLONE_NEWNET) != 0) return 77;
  char c = 'r';
  // The wait for the second byte holds the child back until the parent has created the link;
  // before that there is no vb to configure.
  if (write(ready_fd, &c, 1) != 1 || read(go_fd, &c, 1) != 1) return 10;
  if (!rnet_test::ip_cmd("link set lo up") || !rnet_test::ip_cmd("addr add 10.78.0.2/24 dev vb") ||
      !rnet_test::ip_cmd("link set vb up") || !rnet_test::ip_cmd("route add default dev vb"))
    return 11;
  RnetLanBeacon* l = nullptr;
  if (rnet_lan_beacon_listen_open(&l, kBeaconPort) != 0) return 12;
  const uint64_t end = rnet_os_monotonic_ms() + 1500;
  int verdict = 13;
  while (rnet_os_monotonic_ms() < end) {
    rnet_lan_beacon_listen_pump(l);
    // Nothing is received in the background: the table only fills while the pump is called, so the
    // loop has to pump before each lookup.
    char ep[64];
    if (rnet_lan_beacon_lookup(l, "lan-room", ep, sizeof ep) == 1) {
      // Hearing the room with another endpoint is reported as 14, apart from 13 for not hearing it
      // in time.
      verdict = std::strcmp(ep, "10.78.0.1:7777") == 0 ? 0 : 14;
      break;
    }
    rnet_os_sleep_micros(10000);
  }
  rnet_lan_beacon_close(&l);
  return verdict;
}

int publish_to_namespace() {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return 20;
  const pid_t pid = fork();
  // The child leaves through _exit, so it doesn't run the exit handlers or flush the buffers that
  // it inherited from the test process.
  if (pid == 0) _exit(listen_for_room(ready[1], go[0]));
  char c = 0;
  if (read(ready[0], &c, 1) != 1) return 21;
  // The commands are chained, so the first failure skips the rest. The veth pair is made here with
  // vb placed directly in the child's namespace; va stays on this side.
  const bool ok = rnet_test::ip_cmd("link set lo up") &&
                  rnet_test::ip_cmd("link add va type veth peer name vb netns " + std::to_string(pid)) &&
                  rnet_test::ip_cmd("addr add 10.78.0.1/24 dev va") && rnet_test::ip_cmd("link set va up") &&
                  rnet_test::ip_cmd("route add default dev va");
  // The byte is written even if a command failed. The child is then killed and reaped, so no
  // process is left behind.
  if (write(go[1], "g", 1) != 1 || !ok) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 22;
  }
  RnetLanBeacon* pub = nullptr;
  if (rnet_lan_beacon_publish_open(&pub, kBeaconPort) != 0 ||
      rnet_lan_beacon_publish_set(pub, "lan-room", "10.78.0.1:7777", "Zephrun") != 0)
    return 23;
  int status = 0;
  // Announce until the listener has decided (it gives up after 1.5 s).
  const uint64_t end = rnet_os_monotonic_ms() + 10000;
  // With WNOHANG, waitpid returns 0 as long as the child runs, so announcements continue until it
  // exits and its status has been collected.
  while (waitpid(pid, &status, WNOHANG) == 0 && rnet_os_monotonic_ms() < end) {
    rnet_lan_beacon_publish_tick(pub);
    rnet_os_sleep_micros(20000);
  }
  rnet_lan_beacon_close(&pub);
  // The child's exit code is passed on as the result; a child ended by a signal gives 24.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 24;
}

TEST(RnetLanBeacon, ListenerInAnotherNamespaceHearsTheRoom) {
  const int r = rnet_test::in_private_netns(publish_to_namespace);
  ASSERT_NE(r, 77) << "no private network namespace could be made (unshare); this test needs one";
  EXPECT_EQ(r, 0) << "10-14: listener side, 20-24: publisher side";
}

// ---- Round-trip probe -------------------------------------------------------

std::string read_text(const RawPeer& peer) {
  char buf[512];
  for (int i = 0; i < 200; ++i) {
    const int n = rnet_os_recvfrom(peer.sock, buf, sizeof buf, nullptr, nullptr);
    // Zero is a valid length for a datagram, so an empty one is returned as an empty text, the
    // same as when nothing arrives in 200 tries.
    if (n >= 0) return std::string(buf, size_t(n));
    rnet_os_poll_recv(peer.sock, 10);
  }
  return "";
}

struct Probe {
  RnetRttProbe* p = nullptr;
  uint16_t port = 0;
  Probe() {
    // The port is borrowed from a temporary RawPeer and kept, because endpoint() and send_from()
    // need it to reach this probe.
    port = RawPeer().port;
    EXPECT_EQ(rnet_rtt_probe_open(&p, ("127.0.0.1:" + std::to_string(port)).c_str()), 0);
  }
  ~Probe() { rnet_rtt_probe_close(&p); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  void send_from(const RawPeer& peer, const std::string& s) const {
    peer.send_to(port, reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
  }
};

// Pumps until the pump says something other than "nothing waiting", or a
// bounded number of tries.
int pump_until(RnetRttProbe* p, int* rtt, uint64_t* stamp) {
  for (int i = 0; i < 100; ++i) {
    const int r = rnet_rtt_probe_pump_ex(p, rtt, stamp);
    // A negative result ends the wait as well, so an error reaches the caller and is not taken for
    // silence.
    if (r != 0) return r;
    rnet_os_sleep_micros(2000);
  }
  return 0;
}

TEST(RnetRttProbe, MeasuresOnTheLobbyClock) {
  ScriptedClock sc;
  Probe a, b;
  ASSERT_EQ(rnet_rtt_probe_set_peer(a.p, b.endpoint().c_str()), 0);
  // Setting a peer is one-sided: a knows b, but b learns of a only from the ping.
  EXPECT_EQ(rnet_rtt_probe_peer_known(b.p), 0);
  uint64_t stamp = 0;
  ASSERT_EQ(rnet_rtt_probe_ping_ts(a.p, &stamp), 0);
  EXPECT_EQ(stamp, sc.clock.now);
  // b answers (and adopts a as its peer); a measures 70 s later: clamped.
  for (int i = 0; i < 100 && !rnet_rtt_probe_peer_known(b.p); ++i) {
    rnet_rtt_probe_pump(b.p, nullptr);
    rnet_os_sleep_micros(2000);
  }
  EXPECT_EQ(rnet_rtt_probe_peer_known(b.p), 1);
  sc.clock.now += 70000;
  int rtt = -1;
  uint64_t echoed = 0;
  ASSERT_EQ(pump_until(a.p, &rtt, &echoed), 1);
  EXPECT_EQ(rtt, RNET_RTT_MAX_MS);
  // The pong brings back the stamp unchanged although the time itself was clamped, so a caller can
  // match the answer to its ping.
  EXPECT_EQ(echoed, stamp);

  ASSERT_EQ(rnet_rtt_probe_ping(a.p), 0);
  // b's answer is given time to go out before the clock moves. Only the 42 ms added below count,
  // not the real sleeps.
  for (int i = 0; i < 20; ++i) rnet_rtt_probe_pump(b.p, nullptr), rnet_os_sleep_micros(2000);
  sc.clock.now += 42;
  ASSERT_EQ(pump_until(a.p, &rtt, nullptr), 1);
  EXPECT_EQ(rtt, 42);

  // A pong from the future gives no time (its stamp is still reported).
  RawPeer raw;
  a.send_from(raw, "RNETDJ1\nPONG\n" + std::to_string(sc.clock.now + 1) + "\n");
  a.send_from(raw, "RNETDJ1\nPONG\nsoon\n");
  // Both datagrams should have arrived before the single pump below, which has to read past the
  // first to reach the second.
  rnet_os_sleep_micros(20000);
  rtt = -1;
  echoed = 0;
  EXPECT_EQ(rnet_rtt_probe_pump_ex(a.p, &rtt, &echoed), 0);
  EXPECT_EQ(rtt, -1);
  // The second pong has no number for a stamp, so the stamp of the first one is left standing.
  EXPECT_EQ(echoed, sc.clock.now + 1);
}

TEST(RnetRttProbe, AnswersEveryPingAndDrainsWithoutAnRttOut) {
  ScriptedClock sc;
  Probe p;
  RawPeer raw;
  p.send_from(raw, "RNETDJ1\nPING\n");        // no third line: "0"
  p.send_from(raw, "RNETDJ1\nPONG\n4000\n");  // measured only with an RTT out
  p.send_from(raw, "RNETDJ1\r\nPING\r\n123\r\n");
  p.send_from(raw, "");
  p.send_from(raw, "RNETDJ1\nHELLO\n1\n");
  p.send_from(raw, "NOTDJ1\nPING\n9\n");
  // The answer would take 13 bytes for its two lines, 250 digits and a line feed: 264 in all. The
  // ping is dropped, not answered with a shortened stamp.
  p.send_from(raw, "RNETDJ1\nPING\n" + std::string(250, '7') + "\n");  // its pong would pass 256 bytes
  rnet_os_sleep_micros(20000);
  // Without an RTT output the pump reads everything that waits, answers the pings and returns 0,
  // even though a pong was among the messages.
  EXPECT_EQ(rnet_rtt_probe_pump_ex(p.p, nullptr, nullptr), 0);
  EXPECT_EQ(read_text(raw), "RNETDJ1\nPONG\n0\n");
  EXPECT_EQ(read_text(raw), "RNETDJ1\nPONG\n123\n");
  // Exactly two answers went out: the empty, unknown, foreign and overlong messages got none.
  EXPECT_EQ(raw.pending(), 0);
  EXPECT_EQ(rnet_rtt_probe_peer_known(p.p), 1);  // the first pinger

  // With an RTT out the first pong returns at once; what follows waits.
  p.send_from(raw, "RNETDJ1\nPONG\n4000\n");
  p.send_from(raw, "RNETDJ1\nPING\n5\n");
  rnet_os_sleep_micros(20000);
  int rtt = -1;
  EXPECT_EQ(rnet_rtt_probe_pump(p.p, &rtt), 1);
  EXPECT_EQ(rtt, 1000);
  EXPECT_EQ(raw.pending(), 0);
  // The result is 0 because a ping is no measurement, but this call is the one that reads the
  // waiting ping and sends its pong.
  EXPECT_EQ(rnet_rtt_probe_pump(p.p, &rtt), 0);
  EXPECT_EQ(read_text(raw), "RNETDJ1\nPONG\n5\n");
}

TEST(RnetRttProbe, PeerTextsAndOneShot) {
  Probe p;
  struct Case {
    const char* text;
    int result;
    int known;
  };
  const Case cases[] = {{"127.0.0.1:9", 0, 1}, {"", 0, 0},           {nullptr, 0, 0},           {"127.0.0.1:0", -1, 0},
                        {":9", -1, 0},         {"127.0.0.1", -1, 0}, {"127.0.0.1:70000", -1, 0}};
  for (const Case& c : cases) {
    // A known peer is set before each case, so a final 0 shows that the text under test removed
    // it. Empty and null clear it with result 0; a bad text clears it too but returns -1.
    rnet_rtt_probe_set_peer(p.p, "127.0.0.1:9");
    EXPECT_EQ(rnet_rtt_probe_set_peer(p.p, c.text), c.result) << (c.text ? c.text : "null");
    EXPECT_EQ(rnet_rtt_probe_peer_known(p.p), c.known) << (c.text ? c.text : "null");
  }
  // The last case left no peer, so there is nobody to ping.
  EXPECT_EQ(rnet_rtt_probe_ping(p.p), -1);
  RnetRttProbe* bad = nullptr;
  EXPECT_EQ(rnet_rtt_probe_open(&bad, "127.0.0.1:0"), -1);
  EXPECT_EQ(bad, nullptr);

  // A one-shot probe against a probe that another thread pumps; and
  // against a silent port it gives up after its wait.
  Probe echo;
  // Written by the test and read by the pumping thread, so it has to be atomic.
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) {
      rnet_rtt_probe_pump(echo.p, nullptr);
      rnet_os_sleep_micros(1000);
    }
  });
  int rtt = -1;
  // Only EXPECT checks stand between starting the thread and joining it: an ASSERT would leave the
  // function with the thread still joinable, and its destructor would end the process.
  EXPECT_EQ(rnet_rtt_probe_once(echo.endpoint().c_str(), 2000, &rtt), 1);
  EXPECT_GE(rtt, 0);
  stop = true;
  // The thread uses echo.p, so it has to be joined before echo is closed at the end of the test.
  t.join();
  RawPeer silent;
  // The socket is open but nothing answers from it, so the probe runs out its 30 ms and returns 0,
  // a result distinct from the 1 of a measured round trip.
  EXPECT_EQ(rnet_rtt_probe_once(silent.endpoint().c_str(), 30, &rtt), 0);
}

}  // namespace
