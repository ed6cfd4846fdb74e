// The launch record of a started match: the session slot plan, the online
// record from the lobby client's join information, settings and members
// (arranged in the lobby client's own record), the LAN record of a started
// room on the host and on a guest, and the held start's life.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lan_fixture.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_host_helpers.h"
#include "net/lobby/np_launch.h"
#include "net/lobby/np_room_ops.h"
#include "net/session/session_neighbours.h"

// Checks how lobby seats become session slots, and then how a launch record is filled from two
// sources. Online cases write straight into the lobby client's global record; LAN cases use the
// room file or the in-memory copy of a remote room, along with the g_lnch_ globals. Both fixtures
// derive from LanRoomTest and clear their shared state around each test, because all of it is
// process-wide. LAN cases ask ae_np_launch_pending before ae_np_fill_launch, since a LAN start has
// to be held before there is a record to read.
extern bool g_netplay_content_negotiation;

// ---- the lobby client's record, arranged as a server would leave it ----------
namespace {
// A reference into g_lc, so tests edit the record that the launch code reads and have nothing to
// copy back.
PsxLobbyJoinInfo& g_join = g_lc.join;

// Fields not named here stay zero from the value initialisation. snprintf cuts an id that is too
// long and still terminates it.
PsxLobbyMember member(int slot, const char* id, bool spectator = false) {
  PsxLobbyMember m{};
  m.slot = slot;
  std::snprintf(m.player_id, sizeof m.player_id, "%s", id);
  m.spectator = spectator ? 1 : 0;
  return m;
}
// Only the first members.size() entries are written; older ones stay behind the new count. The
// list has to fit the client's member array, as there is no check here.
void set_members(const std::vector<PsxLobbyMember>& members) {
  g_lc.member_count = int(members.size());
  for (size_t i = 0; i < members.size(); ++i) g_lc.members[i] = members[i];
}
void set_my_id(const char* id) { std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "%s", id); }
}  // namespace

namespace {

// Copies all nine slots, so that comparisons also cover the -1 entries after the last filled slot.
std::vector<int> seats_of(const AeSlotPlan& p) { return std::vector<int>(p.slot_seat, p.slot_seat + 9); }

// Slot 0 belongs to the host and the other seats follow in ascending order. In the first row,
// seats 3 and 1 with host seat 0 give slots 0, 1, 3: the count is 3, the mask is binary 111 = 7,
// and local seat 3 lands in slot 2.
TEST(SlotPlan, SeatsBecomeSlotsInSeatOrder) {
  struct Case {
    const char* what;
    std::vector<int32_t> seats;
    // These two are lobby seats, while local_slot below is an index into the plan. A host of -1
    // means that its seat is unknown, and slot 0 then holds -1.
    int host, local;
    bool hosts;
    // The index is the session slot and the value is the lobby seat, with -1 where no seat is
    // known.
    std::vector<int> slot_seat;
    // The count does not fall below two: an empty list fills slot 0 alone, yet still gives count 2
    // and mask 3. A local_slot of -1 marks a peer that the plan could not place, even where the
    // count looks normal.
    int count, local_slot;
    uint32_t mask;
  } cases[] = {
      {"two guests out of order", {3, 1}, 0, 3, false, {0, 1, 3, -1, -1, -1, -1, -1, -1}, 3, 2, 7},
      {"an empty list, a guest", {}, 0, 1, false, {0, -1, -1, -1, -1, -1, -1, -1, -1}, 2, -1, 3},
      {"an empty list, the host", {}, 0, 0, true, {0, -1, -1, -1, -1, -1, -1, -1, -1}, 2, 0, 3},
      {"only the host's seat and negative seats", {0, -1, -5}, 0, 1, false, {0, -1, -1, -1, -1, -1, -1, -1, -1}, 2, -1,
       3},
      {"the host's seat and a repeat skipped", {2, 2, 5, 5}, 2, 5, false, {2, 5, -1, -1, -1, -1, -1, -1, -1}, 2, 1, 3},
      {"nine distinct seats keep the first eight, sorted",
       {9, 8, 7, 6, 5, 4, 3, 2, 1},
       0,
       2,
       false,
       {0, 2, 3, 4, 5, 6, 7, 8, 9},
       9,
       1,
       0x1FF},
      {"an unknown host seat and eight others", {0, 1, 2, 3, 4, 5, 6, 7}, -1, 7, false, {-1, 0, 1, 2, 3, 4, 5, 6, 7}, 9,
       8, 0x1FF},
      {"a local seat the plan does not hold", {1}, 0, 4, false, {0, 1, -1, -1, -1, -1, -1, -1, -1}, 2, -1, 3},
  };
  for (const Case& c : cases) {
    AeSlotPlan p;
    const uint32_t mask = ae_np_plan_session_slots(c.seats.data(), int(c.seats.size()), c.host, c.local, c.hosts, &p);
    EXPECT_EQ(mask, c.mask) << c.what;
    EXPECT_EQ(p.slot_mask, c.mask) << c.what;
    EXPECT_EQ(p.slot_count, c.count) << c.what;
    EXPECT_EQ(p.local_slot, c.local_slot) << c.what;
    EXPECT_EQ(seats_of(p), c.slot_seat) << c.what;
  }
}

// Two peers seeing the same seats in another order make the same plan.
TEST(SlotPlan, PeersAgreeWhateverTheOrder) {
  // Both lists hold seats 0, 2, 4 and 6. The host's seat 0 takes slot 0 and is not repeated among
  // the guests, so seats 2, 4 and 6 take slots 1, 2 and 3; the second peer, in seat 6, must
  // therefore find itself in slot 3.
  const int32_t a[] = {4, 0, 6, 2}, b[] = {6, 2, 0, 4};
  AeSlotPlan pa, pb;
  ae_np_plan_session_slots(a, 4, 0, 0, true, &pa);
  ae_np_plan_session_slots(b, 4, 0, 6, false, &pb);
  EXPECT_EQ(seats_of(pa), seats_of(pb));
  EXPECT_EQ(pa.local_slot, 0);
  EXPECT_EQ(pb.local_slot, 3);
}

// Fixture for records of an online room. The arrangement is a static function apart from SetUp, so
// a test that damages the lobby state several times can restore the baseline between its cases.
class OnlineRecord : public LanRoomTest {
 protected:
  void SetUp() override {
    LanRoomTest::SetUp();
    arrange();
  }
  // A guest in seat 2 of a three-seat room whose host sits in seat 0.
  static void arrange() {
    // The reset has to come first. Fields that are not written below, such as is_host, would
    // otherwise keep what an earlier case left in them.
    psx_lobby_reset_for_tests();
    g_join.valid = 1;
    g_join.session_id = 41;
    // This is a lobby seat, not a session slot: seat 2 comes out as slot 1 in the record.
    g_join.local_slot = 2;
    g_join.max_slots = 3;
    std::snprintf(g_join.local_bind, sizeof g_join.local_bind, "0.0.0.0:7001");
    std::snprintf(g_join.peer_endpoint, sizeof g_join.peer_endpoint, "10.1.2.3:7000");
    std::snprintf(g_join.host_endpoint, sizeof g_join.host_endpoint, "10.1.2.3:7000");
    // The guest endpoint must differ from the host's in the baseline, because equal endpoints are
    // read as the server relaying inputs.
    std::snprintf(g_join.guest_endpoint, sizeof g_join.guest_endpoint, "10.1.2.4:7001");
    // The players in seats 0, 2 and 5 become slots 0, 1 and 2. The spectator at 64 is in the
    // member list but must not take a slot or raise the count.
    set_members({member(0, "host-id"), member(2, "me-id"), member(5, "other-id"), member(64, "watcher", true)});
    std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "host-id");
    set_my_id("me-id");
    PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
    caps.valid = 1;
    caps.input_delay = 3;
    // Deliberately above the upper limit of 16, so that the record shows the clamp.
    caps.input_prediction = 30;
    caps.rollback = 1;
    caps.force_turn = 1;
    caps.guest_memcard_active = 1;
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "scph1001");
    caps.session_bios_crc = 0x1234abcd;
    psx_lobby_set_local_match_caps(&caps);
  }
  void TearDown() override {
    psx_lobby_reset_for_tests();
    LanRoomTest::TearDown();
  }
  // The check inside is EXPECT because a gtest ASSERT cannot be used in a function that returns a
  // value. After a failed fill the caller still gets a record to compare.
  static VantroCNetplayLaunch fill() {
    VantroCNetplayLaunch r{};
    EXPECT_EQ(ae_np_fill_launch(nullptr, &r), 1);
    return r;
  }
};

TEST_F(OnlineRecord, FieldsComeFromJoinInfoSettingsAndMembers) {
  const VantroCNetplayLaunch r = fill();
  EXPECT_EQ(r.enabled, 1);
  EXPECT_EQ(r.local_slot, 1) << "seat 2 is the first guest seat: slot 1";
  EXPECT_EQ(r.input_player, -1);
  EXPECT_STREQ(r.bind, "0.0.0.0:7001");
  EXPECT_STREQ(r.peer, "10.1.2.3:7000");
  EXPECT_EQ(r.session_id, 41u);
  EXPECT_EQ(r.input_delay, 3);
  EXPECT_EQ(r.input_prediction, 16) << "clamped to 2..16";
  EXPECT_EQ(r.slot_count, 3);
  EXPECT_EQ(r.slot_mask, 7u);
  // The room's three seats, as given by max_slots.
  EXPECT_EQ(r.players, 3);
  EXPECT_EQ(r.slot_map_valid, 1);
  // Slot to seat: slot 2 holds seat 5, so gaps between lobby seats vanish in the session.
  EXPECT_EQ(std::vector<int>(r.slot_seat, r.slot_seat + 4), (std::vector<int>{0, 2, 5, -1}));
  EXPECT_EQ(r.rollback, 1);
  EXPECT_EQ(r.force_turn, 1);
  EXPECT_EQ(r.guest_memcard, 1);
  EXPECT_EQ(r.spectator, 0);
  EXPECT_EQ(r.host_spectates, 0);
  EXPECT_EQ(r.force_input_relay, 0);
  // The OR is zero only if each of the three fields is zero.
  EXPECT_EQ(r.reserved15 | r.reserved22 | r.reserved24, 0);
  // The session BIOS is read from globals here, not from the record: filling the launch also
  // copies the BIOS name and CRC out of the match settings.
  EXPECT_STREQ(g_lnch_session_bios, "scph1001");
  EXPECT_EQ(g_lnch_session_bios_crc, 0x1234abcdu);
}

TEST_F(OnlineRecord, AWatchingHostPlaysSlotZeroAndCountsOneMorePort) {
  g_lc.is_host = 1;
  set_my_id("host-id");
  g_join.host_spectates = 1;
  g_join.local_slot = 0;
  // The host is flagged as a spectator in the join information, yet its record must not say so. It
  // still drives slot 0, and host_spectates carries the fact that it watches.
  g_join.local_is_spectator = 1;
  const VantroCNetplayLaunch r = fill();
  EXPECT_EQ(r.local_slot, 0);
  EXPECT_EQ(r.spectator, 0);
  EXPECT_EQ(r.host_spectates, 1);
  EXPECT_EQ(r.players, 4) << "three seats and the watching host";
}

// Each case breaks one precondition of the baseline and expects 0, with the record's enabled field
// still 0.
TEST_F(OnlineRecord, RefusalsFillNothing) {
  struct Case {
    const char* what;
    void (*arrange)();
  } cases[] = {
      {"never in a room", [] { g_join = PsxLobbyJoinInfo{}; }},
      {"join information not valid", [] { g_join.valid = 0; }},
      {"no valid settings", [] { psx_lobby_set_local_match_caps(nullptr); }},
      {"a watcher without a relay slot",
       [] {
         // The watcher's seat is valid, but a relay base of 0 gives it no slot to receive on.
         g_join.local_is_spectator = 1;
         g_join.local_slot = 64;
         g_join.spectator_relay_base = 0;
       }},
      {"a player missing from the seat table",
       [] {
         // Both the id and the seat change, so that neither can match a member: the arranged seats
         // are 0, 2, 5 and 64.
         set_my_id("stranger");
         g_join.local_slot = 7;
       }},
  };
  for (const Case& c : cases) {
    // Cases edit the same globals, so the baseline is rebuilt before each one; otherwise an
    // earlier refusal would hide whether this one works.
    arrange();
    c.arrange();
    VantroCNetplayLaunch r{};
    EXPECT_EQ(ae_np_fill_launch(nullptr, &r), 0) << c.what;
    EXPECT_EQ(r.enabled, 0) << c.what;
  }
  EXPECT_EQ(ae_np_fill_launch(nullptr, nullptr), 0);
}

TEST_F(OnlineRecord, AWatcherTakesItsRelaySlot) {
  g_join.local_is_spectator = 1;
  g_join.local_slot = 64;
  g_join.spectator_slot_base = 64;
  // The watcher sits exactly at the spectator base, so its relay slot is the relay base itself, 9.
  g_join.spectator_relay_base = 9;
  const VantroCNetplayLaunch r = fill();
  EXPECT_EQ(r.spectator, 1);
  EXPECT_EQ(r.relay_slot, 9);
  EXPECT_EQ(r.local_slot, 64) << "a watcher keeps its lobby slot";
}

TEST_F(OnlineRecord, EqualEndpointsMeanTheServerRelaysInputs) {
  std::snprintf(g_join.guest_endpoint, sizeof g_join.guest_endpoint, "%s", g_join.host_endpoint);
  EXPECT_EQ(fill().force_input_relay, 1);
  // With the endpoints still equal, a transport host takes over the relaying: the server relay
  // flag drops and host_relay rises.
  g_join.transport_host = 1;
  const VantroCNetplayLaunch r = fill();
  EXPECT_EQ(r.force_input_relay, 0);
  EXPECT_EQ(r.host_relay, 1);
  g_join.ice_launch = 1;
  // The same record gives 1 here and 0 after ice_launch is cleared, so the answer follows the
  // lobby's current join information and not a value stored in r.
  EXPECT_EQ(ae_np_launch_is_ice_hub(&r), 1);
  g_join.ice_launch = 0;
  EXPECT_EQ(ae_np_launch_is_ice_hub(&r), 0);
}

// An online start is handed over once: clearing it clears the lobby's flag.
TEST_F(OnlineRecord, PendingFollowsTheLobbyAndClears) {
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
  g_lc.launch_pending = 1;
  EXPECT_EQ(ae_np_launch_pending(nullptr), 1);
  ae_np_clear_launch_pending(nullptr);
  EXPECT_EQ(psx_lobby_launch_pending(), 0);
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
}

// Fixture for LAN rooms. A test picks its role with host_room or guest_room, which leave a started
// room behind; asking for the pending launch is then what turns it into a held start.
class LanRecord : public LanRoomTest {
 protected:
  void SetUp() override {
    LanRoomTest::SetUp();
    psx_lobby_reset_for_tests();
    // A LAN record takes its delay, prediction and rollback from these launcher globals. The host
    // test expects 4, 6 and 1 back.
    g_lnch_lobby_input_delay = 4;
    g_lnch_lobby_input_prediction = 6;
    g_lnch_rollback = 1;
  }
  // The held start and the role flags outlive a test. Left set, they would let the next test's
  // pending check answer for a room that is gone.
  void TearDown() override {
    ae_np_forget_held_launch();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_my_slot = -1;
    g_netplay_content_negotiation = false;
    ae_np_set_session_bios_token("", 0);
    LanRoomTest::TearDown();
  }
  // The host of a started room of three seats (host in seat 0, guests in 1 and 3).
  void host_room(const char* endpoint = "127.0.0.1:7790") {
    AeLanLobbyState st = room(4);
    st.host_endpoint = endpoint;
    st.slot_names[1] = "Bo";
    st.slot_ids[1] = "bo-id";
    st.slot_names[3] = "Cy";
    st.slot_ids[3] = "cy-id";
    st.started = true;
    st.session_id = 5;
    // The host's room goes through the shared room file. A failed ASSERT returns from this helper
    // only, before the hosting flag is set.
    ASSERT_TRUE(ae_np_write_lan_state(st));
    g_lnch_hosting_lan = true;
  }
  // A remote guest of the same room, seated in `seat`.
  void guest_room(int seat) {
    AeLanLobbyState st = room(4);
    st.slot_ids[0] = "host-id";
    st.slot_names[1] = "Bo";
    st.slot_ids[1] = "bo-id";
    st.slot_names[3] = "Cy";
    st.slot_ids[3] = "cy-id";
    st.local_slot = seat;  // a remote guest's copy holds its own seat
    st.started = true;
    st.session_id = 5;
    // A remote guest has no access to the host's file, so the room is placed in memory and both
    // the joined and remote flags are raised.
    g_lnch_remote_lan_state = st;
    g_lnch_lan_remote_host_seat = 0;
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = st.host_endpoint;
  }
};

TEST_F(LanRecord, TheHostBindsTheRoomsPortAndDrivesSlotZero) {
  host_room();
  // The room's socket is opened first to show that holding the start gives it up; the match has to
  // bind the same port.
  ASSERT_TRUE(ae_np_lan_udp_ensure(true, 0));
  EXPECT_EQ(ae_np_launch_pending(nullptr), 1);
  EXPECT_EQ(g_lnch_lan_udp, PLAT_SOCKET_INVALID) << "the session takes the room's port";
  VantroCNetplayLaunch r{};
  ASSERT_EQ(ae_np_fill_launch(nullptr, &r), 1);
  EXPECT_EQ(r.enabled, 1);
  // Only the port of the room's endpoint is kept, and the host listens on all addresses. Its peer
  // is empty because guests come to it.
  EXPECT_STREQ(r.bind, "0.0.0.0:7790");
  EXPECT_STREQ(r.peer, "");
  EXPECT_EQ(r.local_slot, 0);
  EXPECT_EQ(r.session_id, 5u);
  EXPECT_EQ(r.slot_count, 3);
  EXPECT_EQ(r.slot_mask, 7u);
  EXPECT_EQ(std::vector<int>(r.slot_seat, r.slot_seat + 4), (std::vector<int>{0, 1, 3, -1}));
  // players is 4, the size passed to room(), while slot_count is 3 for the seats actually taken.
  EXPECT_EQ(r.players, 4);
  EXPECT_EQ(r.input_delay, 4);
  EXPECT_EQ(r.input_prediction, 6);
  EXPECT_EQ(r.rollback, 1);
  EXPECT_EQ(r.input_player, -1);
  // Held until cleared (or the room is left); meanwhile the pump leaves
  // the room's port to the match.
  ae_np_pump(nullptr);
  EXPECT_EQ(g_lnch_lan_udp, PLAT_SOCKET_INVALID);
  EXPECT_EQ(ae_np_launch_pending(nullptr), 1);
  ae_np_clear_launch_pending(nullptr);
  EXPECT_EQ(ae_np_held_launch().enabled, 0);
}

TEST_F(LanRecord, AnEndpointWithoutAColonBindsTheDefaultPort) {
  host_room("lanhost");
  VantroCNetplayLaunch r{};
  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  ASSERT_EQ(ae_np_fill_launch(nullptr, &r), 1);
  EXPECT_STREQ(r.bind, "0.0.0.0:7777");
}

TEST_F(LanRecord, NothingBeforeTheRoomStarts) {
  host_room();
  // The hosting flag stays set and the room stays in the file, so the started flag alone is what
  // holds the launch back.
  ASSERT_TRUE(ae_np_lan_modify([](AeLanLobbyState& st) {
    st.started = false;
    return true;
  }));
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
  VantroCNetplayLaunch r{};
  EXPECT_EQ(ae_np_fill_launch(nullptr, &r), 0);
}

TEST_F(LanRecord, AGuestWaitsForTheHostsStartThenReachesTheHost) {
  guest_room(3);
  // The room copy already says started, but that is not enough for a guest; it also needs the
  // session BIOS that comes with the START.
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0) << "no START yet: no session BIOS";
  ae_np_set_session_bios_token("openbios", 0);
  g_netplay_content_negotiation = true;
  // With content negotiation on, the plan's session must equal the room's. The room is session 5,
  // so a plan for 4 must not release the guest.
  g_lnch_lan_start_plan_session = 4;
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0) << "the START's plan is for another session";
  g_lnch_lan_start_plan_session = 5;
  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  VantroCNetplayLaunch r{};
  ASSERT_EQ(ae_np_fill_launch(nullptr, &r), 1);
  // Port 0 lets the system pick a free port; the guest needs no known port because it contacts the
  // host first.
  EXPECT_STREQ(r.bind, "0.0.0.0:0");
  EXPECT_STREQ(r.peer, "127.0.0.1:7777");
  EXPECT_EQ(r.local_slot, 2) << "seat 3 is the second guest seat";
  EXPECT_EQ(r.slot_count, 3);
}

// A file guest shares the host's room file, which names the host by its
// bind text: an unspecified address there is this machine, so the guest's
// record reaches the host on loopback.
TEST_F(LanRecord, AFileGuestReachesAnUnspecifiedHostOnLoopback) {
  host_room("0.0.0.0:7801");
  // host_room wrote the file as the host; the flags now turn the same process into a guest that
  // reads this file.
  g_lnch_hosting_lan = false;
  g_lnch_joined_lan = true;  // through the file: no copy in memory
  g_lnch_lan_player_id = "bo-id";
  g_lnch_lan_my_slot = 1;
  g_lnch_lan_endpoint = "0.0.0.0:7801";
  ae_np_set_session_bios_token("openbios", 0);
  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  VantroCNetplayLaunch r{};
  ASSERT_EQ(ae_np_fill_launch(nullptr, &r), 1);
  EXPECT_STREQ(r.bind, "0.0.0.0:0");
  // Only the address is replaced; port 7801 from the room's endpoint is kept.
  EXPECT_STREQ(r.peer, "127.0.0.1:7801");
  EXPECT_EQ(r.local_slot, 1);
  // The fixture's TearDown does not clear this endpoint, so the test does it.
  g_lnch_lan_endpoint.clear();
}

// The plan cannot place this guest: slot 1 may be another player's, so no
// start is held (two peers driving one slot would stall the match).
TEST_F(LanRecord, AnUnplacedGuestIsRefused) {
  guest_room(2);
  g_lnch_remote_lan_state.slot_names[2].clear();  // the room no longer seats it
  g_lnch_remote_lan_state.slot_ids[2].clear();
  ae_np_set_session_bios_token("openbios", 0);
  // Two pending calls run under one capture, so a message printed on every poll would show up
  // twice.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netplay: this peer is not in the start's seat table - refusing to launch"), std::string::npos);
  // The first and last match coincide only when the word occurs once. If it were absent both would
  // be npos, which is why the text is looked for first.
  EXPECT_EQ(err.find("refusing"), err.rfind("refusing")) << "said once per session";
  VantroCNetplayLaunch r{};
  EXPECT_EQ(ae_np_fill_launch(nullptr, &r), 0);
}

TEST_F(LanRecord, LeavingForgetsTheHeldStart) {
  host_room();
  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  ae_np_leave(nullptr);
  EXPECT_EQ(ae_np_held_launch().enabled, 0);
  // The second question matters as much as the first: after leaving, the old room must not be
  // picked up and held again.
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);
}

}  // namespace
