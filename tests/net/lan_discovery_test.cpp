// The LAN room list: what a BEACON lists, the list's limits and pruning,
// and the rooms of this machine's own state file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lan_fixture.h"

namespace {

PlatInetAddr from(uint32_t host_order, int port) {
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  a.addr = __builtin_bswap32(host_order);
  a.port = __builtin_bswap16(uint16_t(port));
  return a;
}

std::string beacon(const std::string& endpoint, int seats = 4, const char* extra = "") {
  return "VRAX1 BEACON\nDen\nZephrun\n" + endpoint + "\n1\n" + std::to_string(seats) + "\n0\n" + extra;
}

void take(const std::string& m, uint32_t addr, uint32_t now) {
  ae_np_lan_browse_take(m.data(), m.size(), from(addr, 40000), now);
}

using LanDiscovery = LanRoomTest;

TEST_F(LanDiscovery, ABeaconIsListedAtItsSenderWithItsFieldsBounded) {
  struct Case {
    std::string endpoint;
    int seats;
    const char* listed;
    int max_players;
  } cases[] = {
      {"10.9.9.9:7780", 4, "192.168.7.2:7780", 4},
      {"10.9.9.9", 1, "192.168.7.3:7777", 2},
      {"garbage:0", 20, "192.168.7.4:7777", 8},
  };
  uint32_t addr = 0xc0a80702;
  for (const Case& c : cases) {
    take(beacon(c.endpoint, c.seats), addr++, 50);
    const AeLanRoomEntry& e = g_lnch_lan_discovered[g_lnch_lan_discovered_n - 1];
    EXPECT_STREQ(e.endpoint, c.listed);
    EXPECT_EQ(e.max_players, c.max_players);
    EXPECT_STREQ(e.room_name, "Den");
    EXPECT_EQ(e.session_id, 1u);
  }
  // The same sender and port again: refreshed in place.
  take(beacon("x:7780", 3), 0xc0a80702, 90);
  EXPECT_EQ(g_lnch_lan_discovered_n, 3);
  EXPECT_EQ(g_lnch_lan_discovered[0].max_players, 3);
  EXPECT_EQ(g_lnch_lan_discovered[0].last_seen_ms, 90u);
  // Not a beacon, or cut short: nothing.
  take("VRAX1 BEACON\nDen\n", 0x0a000001, 100);
  take("VRAX1 PONG\n", 0x0a000001, 100);
  EXPECT_EQ(g_lnch_lan_discovered_n, 3);
}

TEST_F(LanDiscovery, TheListHolds16AndForgetsRoomsSilentFor8Seconds) {
  for (uint32_t i = 0; i < 16; ++i) take(beacon("h:7777"), 0x0a000001 + i, 1000 + (i == 5 ? 0 : 100 + i));
  take(beacon("h:7777"), 0x0a0000ff, 5000);
  EXPECT_EQ(g_lnch_lan_discovered_n, 16);
  EXPECT_STREQ(g_lnch_lan_discovered[5].endpoint, "10.0.0.255:7777");  // the one seen longest ago
  ae_np_lan_rooms_prune(1100 + 8000);  // seen at 1100: exactly 8,000 ms
  EXPECT_EQ(g_lnch_lan_discovered_n, 16);
  ae_np_lan_rooms_prune(1100 + 8001);
  EXPECT_EQ(g_lnch_lan_discovered_n, 15);
  EXPECT_STREQ(g_lnch_lan_discovered[0].endpoint, "10.0.0.2:7777");  // order kept
}

TEST_F(LanDiscovery, TheLocalStateFilesRoom) {
  AeLanLobbyState st = room(3);
  st.room_name.clear();
  ASSERT_TRUE(ae_np_write_lan_state(st));
  // Another process hosts it: listed with an unknown latency, once.
  ae_np_lan_file_promote_without_rtt();
  ae_np_lan_file_promote_without_rtt();
  ASSERT_EQ(g_lnch_lan_discovered_n, 1);
  EXPECT_STREQ(g_lnch_lan_discovered[0].room_name, "LAN Lobby");
  EXPECT_EQ(g_lnch_lan_discovered[0].latency_ms, -1);
  EXPECT_EQ(g_lnch_lan_latency_ms, -1);
  EXPECT_TRUE(ae_np_lan_list_visible());
  // A guest holding another room in memory still sees the file.
  g_lnch_remote_lan = true;
  g_lnch_remote_lan_state = AeLanLobbyState{};
  EXPECT_TRUE(ae_np_lan_list_visible());
  g_lnch_remote_lan = false;
  ASSERT_TRUE(ae_np_lan_modify([](AeLanLobbyState& r) { return r.started = true; }));
  EXPECT_FALSE(ae_np_lan_list_visible());
}

TEST_F(LanDiscovery, RescanAsHostGuestOrNeither) {
  ae_np_lan_set_browse_target_for_tests(0x7f000001);  // BROWSE stays on loopback
  ASSERT_TRUE(ae_np_write_lan_state(room(4)));
  g_lnch_joined_lan = true;
  ae_np_lan_rescan();
  EXPECT_EQ(g_lan_browse_sock, PLAT_SOCKET_INVALID);
  EXPECT_EQ(g_lnch_lan_discovered_n, 0);
  g_lnch_joined_lan = false;
  g_lnch_hosting_lan = true;
  ae_np_lan_rescan();
  ASSERT_EQ(g_lnch_lan_discovered_n, 1);
  EXPECT_EQ(g_lnch_lan_discovered[0].latency_ms, 0);
  EXPECT_EQ(g_lnch_lan_latency_ms, 0);
  EXPECT_NE(g_lan_browse_sock, PLAT_SOCKET_INVALID);
  ae_np_lan_discovery_reset_for_tests();
  // Neither: the file's room is listed when the window closes.
  ae_np_lan_set_browse_target_for_tests(0x7f000001);
  g_lnch_hosting_lan = false;
  ae_np_lan_rescan();
  EXPECT_TRUE(g_lan_browse_file_pending);
  EXPECT_EQ(g_lnch_lan_discovered_n, 0);
  g_lan_browse_deadline = g_lan_browse_t0;  // the window has passed
  ae_np_lan_browse_pump();
  EXPECT_EQ(g_lan_browse_sock, PLAT_SOCKET_INVALID);
  ASSERT_EQ(g_lnch_lan_discovered_n, 1);
  EXPECT_EQ(g_lnch_lan_discovered[0].latency_ms, -1);
}

}  // namespace

namespace {

// Inside a private network namespace with a veth pair and a default route
// (made by the test below), a search's broadcast BROWSE reaches a host of
// ours on one of the LAN ports and its BEACON lists the room at the
// address it answered from, with a latency.
TEST_F(LanDiscovery, InNamespaceBroadcastFindsTheRoom) {
  if (!std::getenv("KELVANE_LAN_NETNS_INNER")) GTEST_SKIP() << "run by BroadcastSearchInAPrivateNetwork";
  AeLanLobbyState st = room(4);
  st.host_endpoint = "10.77.0.1:7790";
  ASSERT_TRUE(ae_np_write_lan_state(st));
  g_lnch_hosting_lan = true;
  ae_np_lan_udp_pump();  // opens the room socket on 7790 and announces
  ASSERT_NE(g_lnch_lan_udp, PLAT_SOCKET_INVALID);
  ae_np_lan_browse_start(300);
  ASSERT_NE(g_lan_browse_sock, PLAT_SOCKET_INVALID);
  for (int i = 0; i < 200 && g_lan_browse_sock != PLAT_SOCKET_INVALID; ++i) {
    ae_np_lan_udp_pump();
    ae_np_lan_browse_pump();
    usleep(5000);
  }
  EXPECT_EQ(g_lan_browse_sock, PLAT_SOCKET_INVALID);
  ASSERT_GE(g_lnch_lan_discovered_n, 1);
  EXPECT_STREQ(g_lnch_lan_discovered[0].endpoint, "10.77.0.1:7790");
  EXPECT_GE(g_lnch_lan_discovered[0].latency_ms, 0);
  EXPECT_LT(g_lnch_lan_discovered[0].latency_ms, 300);
}

TEST(LanDiscoveryNetns, BroadcastSearchInAPrivateNetwork) {
  if (std::getenv("KELVANE_LAN_NETNS_INNER")) GTEST_SKIP();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string cmd =
      "unshare -rn sh -c 'ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 && "
      "ip addr add 10.77.0.2/24 dev v1 && ip link set lo up && ip link set v0 up && ip link set v1 up && "
      "ip route add default via 10.77.0.2 dev v0' 2>&1";
  // First prove a namespace can be made here at all.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "cannot make a private network namespace (unshare -rn, veth): "
                                            "this test needs one and does not skip";
  const std::string run = "KELVANE_LAN_NETNS_INNER=1 unshare -rn sh -c 'ip link add v0 type veth peer name v1 && "
                          "ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.2/24 dev v1 && ip link set lo up && "
                          "ip link set v0 up && ip link set v1 up && ip route add default via 10.77.0.2 dev v0 && "
                          "exec \"$0\" --gtest_filter=LanDiscovery.InNamespaceBroadcastFindsTheRoom' '" +
                          std::string(self) + "'";
  EXPECT_EQ(std::system(run.c_str()), 0);
}

}  // namespace
