// The LAN room's record and state file: layout, repairs, names, seating,
// the password's stored form and the per-seat tables.
#include <fstream>
#include <regex>
#include <sstream>

#include "lan_fixture.h"
#include "net/lobby/lobby_neighbours.h"

namespace {

// Checks the LAN room record against its state file from both ends: some tests write raw text and
// load it through the module, others save a record and inspect the bytes. read_file and write_file
// use binary mode so that the line layout is compared exactly. The file lives in the fixture's
// temporary folder, which makes a missing file the starting point of each test. The later tests
// work on records and seat tables in memory and cover player ids, display names, seating, text
// cleaning and passwords.
std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void write_file(const std::string& p, const std::string& text) {
  // Opening for output empties the file first, so the loops below can reuse one path without
  // remains of the previous case.
  std::ofstream f(p, std::ios::binary);
  f << text;
}

using LanState = LanRoomTest;

TEST_F(LanState, OlderTwoSeatLayoutPutsTheLocalNameInItsSeat) {
  // The lines are room, game, endpoint, local name, other name, started, local seat, password and
  // session. There is no seat count after the 5, so the room has two seats, and local seat 1 puts
  // "Me" in seat 1 and "You" in seat 0.
  write_file(ae_np_lan_file(), "Den\nZ\n10.0.0.2:7777\nMe\nYou\n0\n1\n\n5\n");
  AeLanLobbyState st;
  ASSERT_TRUE(ae_np_read_lan_state(st));
  EXPECT_EQ(st.slot_count, 2);
  EXPECT_EQ(st.local_slot, 1);
  EXPECT_EQ(st.slot_names[1], "Me");
  EXPECT_EQ(st.slot_names[0], "You");
  EXPECT_EQ(st.peer_name, "You");
  EXPECT_EQ(st.session_id, 5u);
}

TEST_F(LanState, ThreeSeatsRoundTripWithExactlyTheirLines) {
  AeLanLobbyState st = room(3);
  st.slot_names[2] = "Cy";
  st.slot_ids[2] = "id-c";
  st.session_id = 9;
  ASSERT_TRUE(ae_np_write_lan_state(st));
  const std::string text = read_file(ae_np_lan_file());
  // Ten fixed lines, then three names and three ids: 16 line feeds. An empty seat still takes its
  // two lines, which keeps the later seats in position.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10 + 3 + 3);  // no capabilities line
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(back));
  EXPECT_EQ(ae_np_lan_state_text(back), text);
  // Seat 1 is empty, so the peer's name is taken from seat 2.
  EXPECT_EQ(back.peer_name, "Cy");
}

TEST_F(LanState, WritingAndReadingRepairOutOfRangeValues) {
  AeLanLobbyState st = room(12);
  st.local_slot = 9;
  ASSERT_TRUE(ae_np_write_lan_state(st));
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(back));
  // The count of 12 was cut to 8 on writing. Reading treats a bad count differently, as the table
  // below shows: "12" and "1" in a file both give 2 seats.
  EXPECT_EQ(back.slot_count, 8);
  EXPECT_EQ(back.local_slot, 0);

  struct Case {
    const char* started;
    const char* session;
    const char* seats;
    bool want_started;
    uint32_t want_session;
    int want_seats;
  } cases[] = {{"1", "7", "3", true, 7, 3},    {"yes", "0", "12", false, 1, 2}, {"11", "", "1", false, 1, 2},
               {"0", "4294967295", "8", false, 4294967295u, 8}};
  // Only the exact text "1" means started, so "yes" and "11" do not. A session of 0 or an empty
  // one becomes 1, while 4294967295, the largest 32-bit value, is kept. The local seat -4 is read
  // as 0 in each case.
  for (const Case& c : cases) {
    write_file(ae_np_lan_file(), std::string("R\nG\n1.2.3.4:1\nA\nB\n") + c.started + "\n-4\npw\n" + c.session +
                                     "\n" + c.seats + "\n");
    AeLanLobbyState r;
    ASSERT_TRUE(ae_np_read_lan_state(r)) << c.started;
    EXPECT_EQ(r.started, c.want_started) << c.started;
    EXPECT_EQ(r.session_id, c.want_session) << c.session;
    EXPECT_EQ(r.slot_count, c.want_seats) << c.seats;
    EXPECT_EQ(r.local_slot, 0);
  }
}

TEST_F(LanState, MissingEmptyOrOversizedFileIsNoRoomAndLeavesTheRecord) {
  AeLanLobbyState st;
  // A marker that must survive: a failed read may not leave the caller with a half-filled record.
  st.room_name = "kept";
  EXPECT_FALSE(ae_np_read_lan_state(st));
  write_file(ae_np_lan_file(), std::string(1 << 20, 'x'));
  EXPECT_FALSE(ae_np_read_lan_state(st));
  EXPECT_EQ(st.room_name, "kept");
  write_file(ae_np_lan_file(), "only a room name\n");
  EXPECT_FALSE(ae_np_read_lan_state(st));  // no endpoint: no room
}

TEST_F(LanState, CapabilitiesLineFollowsTheIds) {
  AeLanLobbyState st = room(2);
  st.match_caps_text = "{\"v\":1}";
  // The capabilities take one extra line after the seat lines, and the round trip shows that the
  // reader finds it there.
  ASSERT_TRUE(ae_np_write_lan_state(st));
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(back));
  EXPECT_EQ(back.match_caps_text, "{\"v\":1}");
}

TEST_F(LanState, RemoteModeNeverTouchesTheFile) {
  g_lnch_remote_lan = true;
  // With the remote flag set, the write goes to the record in memory and the read below gets its
  // three seats from there.
  ASSERT_TRUE(ae_np_write_lan_state(room(3)));
  EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
  AeLanLobbyState st;
  EXPECT_TRUE(ae_np_read_lan_state(st));
  EXPECT_EQ(st.slot_count, 3);
}

TEST_F(LanState, OnlyAHostingProcessRemovesTheFileAtExit) {
  ASSERT_TRUE(ae_np_write_lan_state(room()));
  // The hosting flag is still off, so the file has to survive this call even though this process
  // wrote it.
  ae_np_lan_atexit_cleanup();
  EXPECT_TRUE(std::filesystem::exists(ae_np_lan_file()));
  g_lnch_hosting_lan = true;
  ae_np_lan_atexit_cleanup();
  EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
  // The clean-up also drops the flag, so calling it again no longer counts as hosting.
  EXPECT_FALSE(g_lnch_hosting_lan);
}

TEST_F(LanState, PlayerIdIsRandomHexInItsGroupingAndStays) {
  const std::string id = ae_np_lan_local_player_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(ae_np_lan_local_player_id(), id);
  ae_np_lan_reset_for_tests();
  // The reset forgets the id and the next call draws a new one; random digits make a repeat
  // practically impossible.
  EXPECT_NE(ae_np_lan_local_player_id(), id);
}

TEST_F(LanState, UniqueNamesCountUpFromTwo) {
  AeLanLobbyState st = room(4);
  st.slot_names[1] = "Kim";
  st.slot_names[2] = "Kim (2)";
  // "Kim" and "Kim (2)" are both taken, so the count goes on to 3.
  EXPECT_EQ(ae_np_lan_unique_display_name(st, "Kim", -1), "Kim (3)");
  EXPECT_EQ(ae_np_lan_unique_display_name(st, "Kim", 1), "Kim");  // its own seat ignored
  EXPECT_EQ(ae_np_lan_unique_display_name(st, "", -1), "Player");
  st.slot_names[3] = "Player";
  // A null name is handled like an empty one: it becomes "Player" first and is then made unique
  // like any other name.
  EXPECT_EQ(ae_np_lan_unique_display_name(st, nullptr, -1), "Player (2)");
}

TEST_F(LanState, SeatingGuests) {
  AeLanLobbyState st = room(3);
  // The calls build on each other: seat 0 belongs to the host, so the first guest gets seat 1, the
  // second gets seat 2, and then the room is full.
  EXPECT_EQ(ae_np_lan_seat_guest(st, "g1", "Ann"), 1);
  // The id decides, not the name: a known id gets its old seat back and only the name changes.
  EXPECT_EQ(ae_np_lan_seat_guest(st, "g1", "Ann B"), 1);  // joining again keeps the seat
  EXPECT_EQ(st.slot_names[1], "Ann B");
  EXPECT_EQ(ae_np_lan_seat_guest(st, st.slot_ids[0].c_str(), "Fake"), -1);  // the host's id
  EXPECT_EQ(ae_np_lan_seat_guest(st, "", "x"), -1);
  EXPECT_EQ(ae_np_lan_seat_guest(st, "g2", "Host"), 2);
  EXPECT_EQ(st.slot_names[2], "Host (2)");
  EXPECT_EQ(ae_np_lan_seat_guest(st, "g3", "Late"), -1);  // full
  EXPECT_EQ(ae_np_lan_find_slot_by_id(st, "g2"), 2);
  EXPECT_EQ(ae_np_lan_find_slot_by_id(st, ""), -1);
}

TEST_F(LanState, PeerNamesLoseControlBytesAndAreCut) {
  AeLanLobbyState st = room(2);
  ASSERT_EQ(ae_np_lan_seat_guest(st, "g1", "A\rB\nC\x7f"), 1);
  // CR, LF and DEL are removed from a name, not turned into spaces as a CR in a chat text is.
  EXPECT_EQ(st.slot_names[1], "ABC");
  const std::string long_name(200, 'n');
  EXPECT_EQ(ae_np_lan_clean_text(long_name.c_str(), AE_LAN_NAME_MAX).size(), AE_LAN_NAME_MAX);
  // A cut never splits a UTF-8 sequence.
  const std::string accents = std::string(62, 'a') + "\xc3\xa9";
  // The text has 64 bytes: 62 letters and a two-byte character. A plain cut at 63 would leave half
  // of that character, so the result stops at 62.
  EXPECT_EQ(ae_np_lan_clean_text(accents.c_str(), 63), std::string(62, 'a'));
  EXPECT_FALSE(ae_np_lan_text_enterable("two\nlines"));
  EXPECT_TRUE(ae_np_lan_text_enterable("Zoë"));
  EXPECT_FALSE(ae_np_lan_valid_id(std::string(200, 'a').c_str()));
  // The form of id made up for version 1 joins has to pass this check, or those players could not
  // be seated.
  EXPECT_TRUE(ae_np_lan_valid_id("vrax1-7f000001-1e61"));
}

TEST_F(LanState, PasswordIsStoredSaltedAndCheckedByDigest) {
  const std::string a = ae_np_lan_password_protect("hunter2");
  const std::string b = ae_np_lan_password_protect("hunter2");
  EXPECT_EQ(a.find("hunter2"), std::string::npos);
  // Equal passwords give different stored texts, so a check has to go through
  // ae_np_lan_password_matches and cannot compare strings.
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(a.rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_TRUE(ae_np_lan_password_matches(a, "hunter2"));
  EXPECT_TRUE(ae_np_lan_password_matches(b, "hunter2"));
  EXPECT_FALSE(ae_np_lan_password_matches(a, "hunter3"));
  EXPECT_FALSE(ae_np_lan_password_matches(a, ""));
  // An empty stored value stands for a room without a password and matches only an empty entry;
  // protecting "" therefore has to return "" and not a digest.
  EXPECT_TRUE(ae_np_lan_password_matches("", ""));
  EXPECT_FALSE(ae_np_lan_password_matches("", "x"));
  EXPECT_FALSE(ae_np_lan_password_matches("plain", "plain"));  // never compared in the clear
  EXPECT_EQ(ae_np_lan_password_protect(""), "");
}

TEST_F(LanState, StoreRulesOfTheBiosTable) {
  struct Case {
    int prefer, open, retail;
    uint32_t crc;
    AeLanSlotBios want;
  } cases[] = {{0, 0, 0, 0x1234, {1, 0, 1, 0, 0}},
               {1, 0, 1, 0x1234, {1, 1, 0, 1, 0x1234}},
               {5, 7, 9, 0xabcd, {1, 1, 1, 1, 0xabcd}}};
  // With neither BIOS on offer the open one is switched on, so a seat never ends up without any.
  // The checksum is kept only along with the retail BIOS, so 0x1234 becomes 0 in the first case.
  // Flags are reduced to 0 or 1, as 5, 7 and 9 show.
  for (const Case& c : cases) {
    ae_np_lan_store_slot_bios(3, c.prefer, c.open, c.retail, c.crc);
    const AeLanSlotBios& b = g_lnch_lan_slot_bios[3];
    EXPECT_EQ(b.valid, c.want.valid);
    EXPECT_EQ(b.prefer_openbios, c.want.prefer_openbios);
    EXPECT_EQ(b.can_openbios, c.want.can_openbios);
    EXPECT_EQ(b.can_scph1001, c.want.can_scph1001);
    EXPECT_EQ(b.retail_crc, c.want.retail_crc);
  }
  // The valid seats are 0 to 7, so 8 is the first index that must not be written.
  ae_np_lan_store_slot_bios(8, 1, 1, 1, 1);  // outside: ignored
  g_lnch_lan_slot_memcard[3] = {1, 1, 1};
  ae_np_lan_clear_slot_bios(3);
  EXPECT_EQ(g_lnch_lan_slot_bios[3].valid, 0);
  EXPECT_EQ(g_lnch_lan_slot_bios[3].can_openbios, 1);
  // Clearing the BIOS row also invalidates the seat's memory card row, so a freed seat keeps
  // neither.
  EXPECT_EQ(g_lnch_lan_slot_memcard[3].valid, 0);
}

TEST_F(LanState, JoinBiosLinesOfAPlayerWithOnlyTheOpenBios) {
  // The last two values here become the "1" and "0" lines after the BIOS flags in the join text.
  // The password and the checksum are both blank lines, which hold their places.
  g_lnch_memcard_offer = {1, 1, 0};
  char buf[AE_LAN_JOIN_CAP];
  const size_t n = ae_np_lan_build_join("id1", "Ann", "", buf, sizeof buf);
  // The built-in open BIOS is the only backend: no retail CRC line.
  EXPECT_EQ(std::string(buf, n), "VRAX3 JOIN\nid1\nAnn\n\nopenbios\n1\n0\n1\n0\n\n");
}

TEST_F(LanState, LocalSeatTablesFollowTheHostsSeat) {
  g_lnch_hosting_lan = true;
  AeLanLobbyState st = room(3);
  st.local_slot = 2;
  // The name has to be copied before seat 0 is cleared on the next line.
  st.slot_names[2] = st.slot_names[0];
  st.slot_names[0].clear();
  ASSERT_TRUE(ae_np_write_lan_state(st));
  g_lnch_memcard_offer = {1, 1, 1};
  ae_np_lan_sync_local_slot_bios();
  ae_np_lan_sync_local_slot_memcard();
  // Both sync calls use the local seat from the stored record, so the rows land in seat 2 and seat
  // 0 stays unset.
  EXPECT_EQ(g_lnch_lan_slot_bios[2].valid, 1);
  EXPECT_EQ(g_lnch_lan_slot_bios[0].valid, 0);
  EXPECT_EQ(g_lnch_lan_slot_memcard[2].share, 1);
}

}  // namespace
