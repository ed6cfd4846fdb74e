// The launcher's room operations on LAN rooms: create and its seat count,
// join by network and through the shared state file with their refusals,
// kick, start and leave; and a host in a forked process that a guest joins,
// chats with and sees start, all over 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lan_fixture.h"
#include "launcher/lnch_netplay.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_room_ops.h"

namespace {

int free_udp_port() {
  int err = 0;
  PlatSocket s = plat_udp_socket(&err);
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  plat_net_bind(s, a);
  const int p = plat_net_local_port(s);
  plat_net_close(s);
  return p;
}

std::string file_text() {
  std::ifstream in(ae_np_lan_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RoomOps : public LanRoomTest {
 protected:
  void SetUp() override {
    LanRoomTest::SetUp();
    g_lnch_game_players = 4;
    psx_lobby_set_display_name("");
  }
  void TearDown() override {
    ae_np_leave(nullptr);
    LanRoomTest::TearDown();
  }
  int create(int seats, const char* password = "", int port = 0) {
    port_ = port ? port : free_udp_port();
    std::snprintf(bind_, sizeof bind_, "127.0.0.1:%d", port_);
    return ae_np_create(nullptr, "Den", bind_, password, nullptr, 1, seats);
  }
  char bind_[96] = {};
  int port_ = 0;
};

// The lobby defines every entry the host fills, so the table it hands over
// (as the host does at start-up) publishes for a 2..4 player title, with or
// without content negotiation.
TEST_F(RoomOps, TheTableIsCompleteAndPublishes) {
  lnch_netplay_set_entries(np_entry_table());
  for (int negotiation : {0, 1}) {
    VantroCGameInfo info;
    VANTRO_ZERO(&info);
    EXPECT_EQ(lnch_netplay_publish(&info, 2, negotiation), 1);
    EXPECT_EQ(lnch_netplay_first_missing(negotiation), 0);
    EXPECT_NE(info.netplay, nullptr);
    EXPECT_EQ(info.netplay->connect(info.netplay->ctx), -1);
    // No server is built in: connecting needs one named.
    EXPECT_STREQ(info.netplay->last_error(info.netplay->ctx), "No lobby server is set.");
  }
  VantroCGameInfo solo;
  VANTRO_ZERO(&solo);
  EXPECT_EQ(lnch_netplay_publish(&solo, 1, 0), 0);
  EXPECT_EQ(solo.netplay, nullptr);
}

TEST_F(RoomOps, CreateSeatsAndABusyPort) {
  struct Case {
    int players, asked, seats;
  } cases[] = {{4, 1, 2}, {4, 8, 4}, {2, 8, 2}, {3, 3, 3}, {9, 8, 4}};
  for (const Case& c : cases) {
    g_lnch_game_players = c.players;
    ASSERT_EQ(create(c.asked), 0);
    EXPECT_EQ(ae_np_lobby_max_slots(nullptr), c.seats) << c.players << " " << c.asked;
    EXPECT_EQ(ae_np_member_count(nullptr), 1);
    EXPECT_EQ(ae_np_is_host(nullptr), 1);
    ae_np_leave(nullptr);
    EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
  }
  // A port another program holds: -4, no room file, no socket.
  int err = 0;
  PlatSocket held = plat_udp_socket(&err);
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  ASSERT_EQ(plat_net_bind(held, a), 0);
  EXPECT_EQ(create(2, "", plat_net_local_port(held)), -4);
  plat_net_close(held);
  EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
  EXPECT_EQ(g_lnch_lan_udp, PLAT_SOCKET_INVALID);
  EXPECT_FALSE(g_lnch_hosting_lan);
}

TEST_F(RoomOps, JoinTargetsThatCannotWork) {
  ae_np_set_join_waits_for_tests(750, 1000);
  const std::string long_host = "lan:" + std::string(64, '1') + ":7777";
  struct Case {
    const char* target;
    int code;
  } cases[] = {{"lan:", -1}, {"lan:127.0.0.1", -3}, {long_host.c_str(), -3}, {"lan:host.example:7777", -3}};
  for (const Case& c : cases) EXPECT_EQ(ae_np_join(nullptr, c.target, "", nullptr), c.code) << c.target;
  // Nobody answers PING at that port: -3 after the wait.
  const std::string quiet = "lan:127.0.0.1:" + std::to_string(free_udp_port());
  EXPECT_EQ(ae_np_join(nullptr, quiet.c_str(), "", nullptr), -3);
  EXPECT_FALSE(g_lnch_joined_lan);
  // Online targets need a lobby connection.
  EXPECT_EQ(ae_np_join(nullptr, "room-1", "", nullptr), -1);
  EXPECT_STREQ(ae_np_last_error(nullptr), "Connect to a lobby server first.");
}

TEST_F(RoomOps, KickStartAndLeaveRules) {
  ASSERT_EQ(create(3), 0);
  EXPECT_EQ(ae_np_request_start(nullptr, nullptr), -1);  // alone
  EXPECT_EQ(ae_np_all_ready(nullptr), 0);                // and Start is not offered
  for (int seat : {0, 1, 2, 3, -1}) EXPECT_EQ(ae_np_kick_member(nullptr, seat), -1) << seat;
  ASSERT_TRUE(ae_np_lan_modify([](AeLanLobbyState& st) {
    st.slot_names[2] = "Gus";
    st.slot_ids[2] = "gus-1";
    return true;
  }));
  EXPECT_EQ(ae_np_member_count(nullptr), 2);
  // A seated player the host has no address for (one sharing this folder)
  // would never hear the START: refused, with the reason.
  EXPECT_EQ(ae_np_request_start(nullptr, nullptr), -1);
  EXPECT_STREQ(ae_np_last_error(nullptr), "Gus cannot be reached over the network");
  AeLanLobbyState before;
  ASSERT_TRUE(ae_np_read_lan_state(before));
  EXPECT_FALSE(before.started);
  EXPECT_EQ(before.session_id, 1u);
  g_lnch_lan_peer_ok[2] = true;  // its JOIN came
  EXPECT_EQ(ae_np_request_start(nullptr, nullptr), 0);
  AeLanLobbyState st;
  ASSERT_TRUE(ae_np_read_lan_state(st));
  EXPECT_TRUE(st.started);
  EXPECT_EQ(st.session_id, 2u);
  EXPECT_EQ(ae_np_kick_member(nullptr, 2), 0);
  ASSERT_TRUE(ae_np_read_lan_state(st));
  EXPECT_FALSE(st.started);
  EXPECT_TRUE(st.slot_names[2].empty());
  EXPECT_STREQ(ae_np_lan_chat_line(g_lnch_lan_chat_count - 1)->text, "Gus was kicked.");
  ae_np_leave(nullptr);
  EXPECT_FALSE(g_lnch_hosting_lan || g_lnch_joined_lan || g_lnch_remote_lan);
  EXPECT_EQ(g_lnch_lan_my_slot, -1);
  EXPECT_TRUE(g_lnch_lan_endpoint.empty());
  EXPECT_EQ(ae_np_in_lobby(nullptr), 0);
  // A guest kicks nobody.
  g_lnch_joined_lan = true;
  EXPECT_EQ(ae_np_kick_member(nullptr, 1), -1);
}

// A guest heard before a match took the room's port is awaited on the
// reopened socket: shown not ready and Start not offered until its JOIN
// comes, where a press would fail; a guest leaving ends the wait.
TEST_F(RoomOps, AGuestBackFromAMatchIsAwaitedUntilHeard) {
  ASSERT_EQ(create(2), 0);
  ASSERT_TRUE(ae_np_lan_modify([](AeLanLobbyState& st) {
    st.slot_names[1] = "Bo";
    st.slot_ids[1] = "bo-1";
    return true;
  }));
  PlatInetAddr bo = {};
  bo.family = PLAT_AF_INET;
  bo.addr = __builtin_bswap32(0x7F000001u);
  bo.port = __builtin_bswap16(uint16_t(free_udp_port()));
  g_lnch_lan_peers[1] = bo;
  g_lnch_lan_peer_ok[1] = true;
  EXPECT_EQ(ae_np_all_ready(nullptr), 1);
  ae_np_lan_udp_hand_over();
  ASSERT_TRUE(ae_np_lan_udp_ensure(true, port_));
  VantroCNetplayMember m = {};
  ASSERT_EQ(ae_np_member_get(nullptr, 1, &m), 1);
  EXPECT_EQ(m.ready, 0);
  ASSERT_EQ(ae_np_member_get(nullptr, 0, &m), 1);
  EXPECT_EQ(m.ready, 1);  // the host itself
  EXPECT_EQ(ae_np_all_ready(nullptr), 0);
  EXPECT_EQ(ae_np_request_start(nullptr, nullptr), -1);
  char join[512];
  ASSERT_GT(ae_np_lan_build_join("bo-1", "Bo", "", join, sizeof join), 0u);
  ae_np_lan_handle_datagram(join, std::strlen(join), bo);
  ASSERT_EQ(ae_np_member_get(nullptr, 1, &m), 1);
  EXPECT_EQ(m.ready, 1);
  EXPECT_EQ(ae_np_all_ready(nullptr), 1);
  // Awaited again; kicked instead of heard: the seat is free, and a guest
  // sharing this folder that takes it is not awaited.
  ae_np_lan_udp_hand_over();
  ASSERT_TRUE(ae_np_lan_udp_ensure(true, port_));
  EXPECT_EQ(ae_np_all_ready(nullptr), 0);
  ASSERT_EQ(ae_np_kick_member(nullptr, 1), 0);
  ASSERT_TRUE(ae_np_lan_modify([](AeLanLobbyState& st) {
    st.slot_names[1] = "Cy";
    st.slot_ids[1] = "cy-1";
    return true;
  }));
  EXPECT_EQ(ae_np_all_ready(nullptr), 1);
}

// A host in a child process on a fresh port, with a password; it pumps and
// starts once a guest is seated and has chatted. Exit 0 when all of that
// happened.
pid_t fork_host(const std::string& dir, int port) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("KELVANE_CONFIG_DIR", dir.c_str(), 1);
  plat_paths_reset_for_tests();
  ae_np_lan_reset_for_tests();
  char bind[96];
  std::snprintf(bind, sizeof bind, "127.0.0.1:%d", port);
  psx_lobby_set_display_name("Ann");
  // The periodic BEACON stays on loopback outside a namespace of our own.
  PlatInetAddr beacon = {};
  beacon.family = PLAT_AF_INET;
  beacon.addr = 0x0100007f;
  beacon.port = __builtin_bswap16(uint16_t(free_udp_port()));
  ae_np_lan_set_beacon_target_for_tests(&beacon);
  if (ae_np_create(nullptr, "Den", bind, "sesame", nullptr, 1, 2) != 0) _exit(10);
  bool chatted = false, started = false;
  for (int i = 0; i < 2000; ++i) {  // 10 s at most
    ae_np_pump(nullptr);
    for (int k = 0; k < g_lnch_lan_chat_count; ++k)
      chatted = chatted || std::strcmp(ae_np_lan_chat_line(k)->text, "hello Ann") == 0;
    if (!started && chatted && ae_np_member_count(nullptr) == 2) started = ae_np_request_start(nullptr, nullptr) == 0;
    if (started && i % 50 == 0) {
      AeLanLobbyState st;
      ae_np_read_lan_state(st);
      if (st.slot_names[1].empty()) _exit(0);  // the guest left after the start
    }
    usleep(5000);
  }
  _exit(chatted ? (started ? 12 : 13) : 11);
}

TEST_F(RoomOps, AGuestJoinsChatsAndSeesTheStartOfAHostInAnotherProcess) {
  char tmpl[] = "/tmp/kelvane-lan-host-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const int port = free_udp_port();
  const pid_t host = fork_host(tmpl, port);
  const std::string target = "lan:127.0.0.1:" + std::to_string(port);
  psx_lobby_set_display_name("Bo");
  int r = -3;
  for (int i = 0; i < 20 && r == -3; ++i) r = ae_np_join(nullptr, target.c_str(), "wrong", nullptr);
  EXPECT_EQ(r, -2);
  char bind[64] = "";
  const int joined = ae_np_join(nullptr, target.c_str(), "sesame", bind);
  ASSERT_EQ(joined, 0);
  EXPECT_STREQ(bind, "0.0.0.0:7778");
  EXPECT_TRUE(g_lnch_remote_lan);
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_EQ(ae_np_chat_send(nullptr, "hello Ann"), 0);
  bool started = false, got_chat = false;
  for (int i = 0; i < 1500 && !started; ++i) {
    ae_np_pump(nullptr);
    started = g_lnch_remote_lan_state.started;
    got_chat = got_chat || (g_lnch_lan_chat_count > 0);
    usleep(5000);
  }
  EXPECT_TRUE(got_chat);
  EXPECT_TRUE(started);
  EXPECT_EQ(ae_np_member_count(nullptr), 2);
  VantroCNetplayMember m = {};
  ASSERT_EQ(ae_np_member_get(nullptr, 0, &m), 1);
  EXPECT_STREQ(m.name, "Ann");
  EXPECT_EQ(m.is_host, 1);
  ae_np_leave(nullptr);
  int status = 0;
  waitpid(host, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

// The file names the host as it bound: at its address, or at the
// unspecified one, which a guest on this machine reaches on loopback.
class FileGuest : public RoomOps, public testing::WithParamInterface<const char*> {};

TEST_P(FileGuest, JoinsThroughTheSharedStateFile) {
  // The host is another process using this folder: its room file is here
  // and its socket answers PING (this peer plays it).
  int err = 0;
  PlatSocket s = plat_udp_socket(&err);
  PlatInetAddr lo = {};
  lo.family = PLAT_AF_INET;
  lo.addr = 0x0100007f;
  ASSERT_EQ(plat_net_bind(s, lo), 0);
  plat_net_set_nonblocking(s);
  const int port = plat_net_local_port(s);
  AeLanLobbyState st = room(2);
  st.slot_ids[0] = "host-1";
  st.host_endpoint = GetParam() + std::to_string(port);
  st.password = ae_np_lan_password_protect("pw");
  ASSERT_TRUE(ae_np_write_lan_state(st));
  const std::string before = file_text();
  const pid_t answer = fork();
  if (answer == 0) {
    char buf[64];
    PlatInetAddr from;
    for (int i = 0; i < 600; ++i) {
      if (plat_udp_recvfrom(s, buf, sizeof buf, &from) > 0) plat_udp_sendto(s, "VRAX1 PONG\n", 11, from);
      usleep(5000);
    }
    _exit(0);
  }
  const std::string target = "lan:" + st.host_endpoint;
  EXPECT_EQ(ae_np_join(nullptr, target.c_str(), "nope", nullptr), -2);
  EXPECT_EQ(file_text(), before);
  psx_lobby_set_display_name("Bo");
  ASSERT_EQ(ae_np_join(nullptr, target.c_str(), "pw", nullptr), 0);
  EXPECT_FALSE(g_lnch_remote_lan);
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_EQ(ae_np_in_lobby(nullptr), 1);
  EXPECT_EQ(g_lnch_lan_endpoint, st.host_endpoint) << "the file's room, as the file names it";
  // A full room refuses the next one.
  g_lnch_joined_lan = false;
  g_lnch_lan_player_id = "other-1";
  EXPECT_EQ(ae_np_join(nullptr, target.c_str(), "pw", nullptr), -1);
  kill(answer, SIGKILL);
  waitpid(answer, nullptr, 0);
  plat_net_close(s);
}
INSTANTIATE_TEST_SUITE_P(HostAddress, FileGuest, testing::Values("127.0.0.1:", "0.0.0.0:"));

}  // namespace
