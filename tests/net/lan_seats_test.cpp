// Seats and seat swaps on a LAN host and a LAN guest, against a link that
// records what would be sent.
#include <string>
#include <vector>

#include "lan_fixture.h"

namespace {

// Plays seat moves and swaps through from the host's side and the guest's side without a socket.
// The fixture installs a link whose send function appends to g_sent, host_msg hands the host a
// message as if it came from a chosen port, and sent_to looks for an exact reply. Room changes are
// read back through now(), which loads the stored record afresh, while peer addresses and seat
// tables are checked in their globals. A swap takes a question, an answer and a result, so the
// order of calls within a test matters.
struct Sent {
  std::string text;
  PlatInetAddr to;
};
std::vector<Sent> g_sent;

long record(void*, const void* data, size_t len, const PlatInetAddr& to) {
  g_sent.push_back({std::string(static_cast<const char*>(data), len), to});
  // Reports the whole message as sent, so the callers never see a failed or partial send.
  return long(len);
}

PlatInetAddr addr(uint16_t port) {
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  a.port = port;
  // Every peer shares this address, so the port alone tells them apart.
  a.addr = 0x0100007f;
  return a;
}

// Host in seat 0; guests "ga" (seat 1) and "gb" (seat 2) at ports 1 and 2;
// seat 3 free.
class LanSeats : public LanRoomTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: it resets the process-wide values that the lines below
    // fill in.
    LanRoomTest::SetUp();
    g_sent.clear();
    // Static because the link is passed by address and is still used after SetUp has returned.
    static const AeLanLink link = {nullptr, record};
    ae_np_lan_set_link(&link);
    g_lnch_hosting_lan = true;
    AeLanLobbyState st = room(4);
    st.slot_names[1] = "Ann";
    st.slot_ids[1] = "ga";
    st.slot_names[2] = "Bob";
    st.slot_ids[2] = "gb";
    ASSERT_TRUE(ae_np_write_lan_state(st));
    for (int i = 1; i <= 2; ++i) {
      // Seat number and port are equal at the start. Once players change seats, the port still
      // identifies the player.
      g_lnch_lan_peers[i] = addr(uint16_t(i));
      g_lnch_lan_peer_ok[i] = true;
    }
    // Only Ann's seat gets table rows, marked with 0x11, so a test can tell whether rows moved
    // with a player or stayed with the seat.
    g_lnch_lan_slot_bios[1] = {1, 0, 0, 1, 0x11};
    g_lnch_lan_slot_memcard[1] = {1, 1, 1};
  }
  static AeLanLobbyState now() {
    AeLanLobbyState st;
    EXPECT_TRUE(ae_np_read_lan_state(st));
    return st;
  }
  static int host_msg(const std::string& m, uint16_t port) {
    return ae_np_lan_host_seat_message(m.data(), m.size(), addr(port));
  }
  static bool sent_to(uint16_t port, const std::string& text) {
    for (const Sent& s : g_sent)
      if (s.to.port == port && s.text == text) return true;
    return false;
  }
};

TEST_F(LanSeats, HostMovesToAFreeSeatAndRefusesTheRest) {
  // In order: the host's own seat, a taken one, the first number past the four seats, one far
  // beyond and a negative one.
  for (int seat : {0, 1, 4, 9, -1}) EXPECT_EQ(ae_np_seat_move_self(nullptr, seat), -1) << seat;
  EXPECT_TRUE(g_sent.empty());
  ASSERT_EQ(ae_np_seat_move_self(nullptr, 3), 0);
  const AeLanLobbyState st = now();
  EXPECT_EQ(st.local_slot, 3);
  EXPECT_EQ(st.slot_names[3], "Host");
  EXPECT_EQ(st.slot_names[0], "");
  EXPECT_EQ(g_sent.size(), 6u);  // UPDATE 3, 4 and 5 to each of the two guests
}

TEST_F(LanSeats, HostAsksAGuestAndASecondRequestIsRefused) {
  // A swap needs another player: seat 0 is the host's own, seat 3 is empty and seat 4 does not
  // exist.
  for (int seat : {0, 3, 4}) EXPECT_EQ(ae_np_seat_swap_request(nullptr, seat), -1) << seat;
  g_lnch_lan_peer_ok[2] = false;
  EXPECT_EQ(ae_np_seat_swap_request(nullptr, 2), -1);  // no recorded address
  ASSERT_EQ(ae_np_seat_swap_request(nullptr, 1), 0);
  EXPECT_TRUE(sent_to(1, "VRAX5 SWAPASK\n" + ae_np_lan_local_player_id() + "\nHost\n0\n"));
  // The outgoing state is 1 while the question is open, 2 once accepted, -1 once declined and 0
  // when there is none.
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 1);
  g_sent.clear();
  EXPECT_EQ(ae_np_seat_swap_request(nullptr, 1), -1);
  EXPECT_TRUE(g_sent.empty());
  ae_np_seat_swap_clear(nullptr);
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 1);  // clearing never cancels a pending request

  // Ann accepts: the seats and both tables move with the players.
  host_msg("VRAX5 SWAPANS\nga\n" + ae_np_lan_local_player_id() + "\n1\n", 1);
  const AeLanLobbyState st = now();
  EXPECT_EQ(st.local_slot, 1);
  EXPECT_EQ(st.slot_names[0], "Ann");
  // The swap carries Ann's rows from seat 1 to seat 0 together with her address, so later messages
  // for seat 0 reach port 1.
  EXPECT_EQ(g_lnch_lan_slot_bios[0].retail_crc, 0x11u);
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].valid, 1);
  EXPECT_EQ(g_lnch_lan_peers[0].port, 1);
  // The result stays readable until it is cleared; clearing works now because the request has been
  // answered.
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 2);
  ae_np_seat_swap_clear(nullptr);
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 0);
}

TEST_F(LanSeats, GuestAskingForTheHostsSeatBecomesTheHostsQuestion) {
  // Seat 0 is taken by the host, so the move is not carried out but held as a question until the
  // host responds.
  host_msg("VRAX5 SEATMOVE\ngb\n0\n", 2);
  char name[64] = {};
  int seat = -1;
  ASSERT_EQ(ae_np_seat_swap_incoming(nullptr, name, sizeof name, &seat), 1);
  EXPECT_STREQ(name, "Bob");
  EXPECT_EQ(seat, 2);
  ASSERT_EQ(ae_np_seat_swap_respond(nullptr, 1), 0);
  const AeLanLobbyState st = now();
  EXPECT_EQ(st.local_slot, 2);
  EXPECT_EQ(st.slot_names[0], "Bob");
  EXPECT_TRUE(sent_to(2, "VRAX5 SWAPRES\n1\n"));  // Bob's address moved to seat 0 with him
  EXPECT_EQ(ae_np_seat_swap_respond(nullptr, 1), -1);  // nothing waits any more
}

TEST_F(LanSeats, DeclineChangesNoSeat) {
  host_msg("VRAX5 SEATMOVE\nga\n0\n", 1);
  ASSERT_EQ(ae_np_seat_swap_respond(nullptr, 0), 0);
  EXPECT_EQ(now().slot_names[1], "Ann");
  EXPECT_TRUE(sent_to(1, "VRAX5 SWAPRES\n0\n"));
  // The host can ask now because the earlier question has been answered and nothing is pending.
  ASSERT_EQ(ae_np_seat_swap_request(nullptr, 2), 0);
  host_msg("VRAX5 SWAPANS\ngb\n" + ae_np_lan_local_player_id() + "\n0\n", 2);
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), -1);
  EXPECT_EQ(now().local_slot, 0);
}

TEST_F(LanSeats, QuestionsBetweenGuestsAreForwardedAndOnlyTheirAnswerCounts) {
  host_msg("VRAX5 SEATMOVE\nga\n2\n", 1);
  // The host passes the question on to Bob with the asker's id, name and current seat, and moves
  // nobody until Bob answers.
  EXPECT_TRUE(sent_to(2, "VRAX5 SWAPASK\nga\nAnn\n1\n"));
  // An answer nobody asked for (Bob swapping with the host) is ignored.
  host_msg("VRAX5 SWAPANS\ngb\n" + ae_np_lan_local_player_id() + "\n1\n", 2);
  EXPECT_EQ(now().local_slot, 0);
  host_msg("VRAX5 SWAPANS\ngb\nga\n1\n", 2);
  const AeLanLobbyState st = now();
  EXPECT_EQ(st.slot_ids[1], "gb");
  EXPECT_EQ(st.slot_ids[2], "ga");
  // The result goes to Ann at port 1 although she now sits in seat 2, so her address moved with
  // her.
  EXPECT_TRUE(sent_to(1, "VRAX5 SWAPRES\n1\n"));
  // Answered once: the same answer again does nothing.
  host_msg("VRAX5 SWAPANS\ngb\nga\n1\n", 1);
  EXPECT_EQ(now().slot_ids[1], "gb");
}

TEST_F(LanSeats, MessagesFromAnotherAddressChangeNothing) {
  host_msg("VRAX5 SEATMOVE\nga\n3\n", 2);   // Ann's id from Bob's address
  host_msg("VRAX5 SEATMOVE\nzz\n3\n", 9);   // nobody's id
  host_msg("VRAX5 SEATMOVE\nga\n1\n", 1);   // its own seat
  host_msg("VRAX5 SEATMOVE\nga\n8\n", 1);   // beyond the seats
  EXPECT_EQ(now().slot_names[3], "");
  // With nothing waiting the call returns 0 and accepts null for all its outputs.
  EXPECT_EQ(ae_np_seat_swap_incoming(nullptr, nullptr, 0, nullptr), 0);
  host_msg("VRAX5 SEATMOVE\nga\n3\n", 1);  // a free seat: moved at once, no answer
  EXPECT_EQ(now().slot_ids[3], "ga");
  // g_sent was never cleared, so six messages, three update versions for two guests, also prove
  // that the four refused requests sent nothing.
  EXPECT_TRUE(g_sent.size() == 6u);
}

TEST_F(LanSeats, HostMovingAMemberLeavesTheTablesWithTheSeats) {
  EXPECT_EQ(ae_np_move_member(nullptr, 1, 1), -1);
  EXPECT_EQ(ae_np_move_member(nullptr, 1, 4), -1);
  ASSERT_EQ(ae_np_move_member(nullptr, 1, 3), 0);
  const AeLanLobbyState st = now();
  EXPECT_EQ(st.slot_ids[3], "ga");
  // Unlike an accepted swap, moving a member carries over the id and the address but not the BIOS
  // row.
  EXPECT_EQ(g_lnch_lan_slot_bios[1].retail_crc, 0x11u);  // stayed with seat 1
  EXPECT_EQ(g_lnch_lan_peers[3].port, 1);                // the address went along
}

TEST_F(LanSeats, GuestSideSendsAsksAndTakesOnlyItsHostsWord) {
  g_lnch_hosting_lan = false;
  g_lnch_joined_lan = true;
  g_lnch_lan_host_addr = addr(50);
  ASSERT_EQ(ae_np_seat_move_self(nullptr, 3), 0);
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 0);  // a move is no request
  ASSERT_EQ(ae_np_seat_swap_request(nullptr, 0), 0);
  // A guest's swap request goes out as the same SEATMOVE as a plain move; the host decides by
  // whether the seat is taken. Only the request is tracked as outgoing.
  EXPECT_TRUE(sent_to(50, "VRAX5 SEATMOVE\n" + ae_np_lan_local_player_id() + "\n0\n"));
  EXPECT_EQ(ae_np_seat_swap_request(nullptr, 1), -1);
  const std::string res = "VRAX5 SWAPRES\n1\n";
  ae_np_lan_guest_seat_message(res.data(), res.size(), addr(51));  // not the host
  // The sender's address is compared with the recorded host address, so the same bytes from port
  // 51 leave the request open.
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 1);
  ae_np_lan_guest_seat_message(res.data(), res.size(), addr(50));
  EXPECT_EQ(ae_np_seat_swap_outgoing(nullptr), 2);
  const std::string ask = "VRAX5 SWAPASK\nhostid\n" + std::string(100, 'N') + "\n0\n";
  ae_np_lan_guest_seat_message(ask.data(), ask.size(), addr(50));
  char name[128];
  int seat = -1;
  ASSERT_EQ(ae_np_seat_swap_incoming(nullptr, name, sizeof name, &seat), 1);
  // The buffer has room for all 100 characters, so the cut to 63 comes from the limit on names.
  EXPECT_EQ(std::string(name).size(), 63u);
  ASSERT_EQ(ae_np_seat_swap_respond(nullptr, 1), 0);
  EXPECT_TRUE(sent_to(50, "VRAX5 SWAPANS\n" + ae_np_lan_local_player_id() + "\nhostid\n1\n"));
}

TEST_F(LanSeats, OnlineModeForwardsToTheLobbyClient) {
  g_lnch_hosting_lan = false;
  EXPECT_EQ(ae_np_move_member(nullptr, 0, 1), -1);  // not an online host
  EXPECT_EQ(ae_np_seat_swap_request(nullptr, 1), -1);
  EXPECT_EQ(ae_np_seat_swap_incoming(nullptr, nullptr, 0, nullptr), 0);
  // The link, the peers and the stored four-seat room are all still in place from SetUp; with both
  // LAN roles off, none of them is used.
  EXPECT_TRUE(g_sent.empty());
}

}  // namespace
