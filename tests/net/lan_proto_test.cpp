// The LAN messages: framing, every builder against its parser, the
// receivers' bounds and defaults, and cut or hostile messages.
#include <cstring>
#include <string>

#include "lan_fixture.h"

namespace {

using LanProto = LanRoomTest;

// Feeds LAN room messages to the builders and parsers and compares the parsed fields, the return
// values and, where the wire form matters, the exact bytes. The messages are lines of text behind
// a versioned verb, and a parser gets a pointer and a length, so a test can end a message at any
// byte. Parsed results land in plain structs; separate apply calls then carry them into the
// process-wide seat tables and the room record. Tests write those globals directly, relying on the
// LanRoomTest fixture to reset them before and after each test.
bool parse_update(const std::string& s, AeLanUpdate& u) { return ae_np_lan_parse_update(s.data(), s.size(), u); }

TEST_F(LanProto, PingAndBrowseMatchWithoutTheirLineFeed) {
  struct Case {
    const char* text;
    bool ping;
  } cases[] = {{"VRAX1 PING\n", true}, {"VRAX1 PINGxyz", true}, {"VRAX1 PIN", false}, {"VRAX1 PINX", false},
               {"VRAX2 PING\n", false}};
  // A match on the prefix is enough here: "VRAX1 PINGxyz" passes with three stray bytes, while
  // "VRAX1 PIN" is one letter short and "VRAX2 PING" has another version.
  for (const Case& c : cases) EXPECT_EQ(ae_np_lan_is_ping(c.text, std::strlen(c.text)), c.ping) << c.text;
  EXPECT_TRUE(ae_np_lan_is_browse("VRAX1 BROWSE!", 13));
  EXPECT_TRUE(ae_np_lan_is_pong("VRAX1 PONG\n", 11));
  // Every other verb needs its LF.
  EXPECT_FALSE(ae_np_lan_is("VRAX1 KICKED", 12, "VRAX1 KICK\n"));
}

TEST_F(LanProto, BeaconCarriesTheRoomAndDefaultsWhatIsMissing) {
  AeLanLobbyState st = room(4);
  st.room_name.clear();
  st.slot_names[2] = "G";
  st.password = "x";
  st.session_id = 0;
  g_lnch_lobby_input_delay = 30;
  char buf[1024];
  const size_t n = ae_np_lan_build_beacon(st, buf, sizeof buf);
  // Each changed value shows up as a line: the cleared name becomes "LAN Lobby", the 2 counts the
  // occupied seats 0 and 2, the 4 is the seat count, the next 1 says that a password is set
  // without sending it, session 0 goes out as 1, and the delay of 30 is cut to 20.
  EXPECT_EQ(std::string(buf, n), "VRAX1 BEACON\nLAN Lobby\nPSX\n127.0.0.1:7777\n2\n4\n1\n1\n20\n10\n1\n");

  AeLanBeacon b;
  const std::string seven = "VRAX1 BEACON\nR\nG\n10.0.0.1:7777\n1\n12\n0\n";  // six fields only
  ASSERT_TRUE(ae_np_lan_parse_beacon(seven.data(), seven.size(), b));
  // The 12 seats are cut to 8. The lines after the password flag are absent, so session, delay,
  // prediction and rollback take their defaults.
  EXPECT_EQ(b.seats, 8);
  EXPECT_EQ(b.session, 1u);
  EXPECT_EQ(b.delay, 6);
  EXPECT_EQ(b.prediction, 10);
  EXPECT_EQ(b.rollback, 1);
  const std::string full = "VRAX1 BEACON\nR\nG\nE\n1\n0\n0\n7\n99\n1\n0";
  ASSERT_TRUE(ae_np_lan_parse_beacon(full.data(), full.size(), b));
  // With all lines present the values are bounded instead: 0 seats rise to 2, delay 99 falls to 20
  // and prediction 1 rises to 2. The last line needs no LF.
  EXPECT_EQ(b.seats, 2);
  EXPECT_EQ(b.session, 7u);
  EXPECT_EQ(b.delay, 20);
  EXPECT_EQ(b.prediction, 2);
  EXPECT_EQ(b.rollback, 0);
  const std::string five = "VRAX1 BEACON\nR\nG\nE\n1\n2";
  // The password flag is the last mandatory line, so a beacon that stops at the seat count is
  // refused as a whole.
  EXPECT_FALSE(ae_np_lan_parse_beacon(five.data(), five.size(), b));
}

TEST_F(LanProto, JoinVersionsAndTheirBiosBlock) {
  struct Case {
    const char* text;
    bool bios, memcard;
    int prefer, retail;
    uint32_t crc;
  } cases[] = {
      {"VRAX3 JOIN\nid\nAnn\npw", false, false, 1, 0, 0},
      {"VRAX3 JOIN\nid\nAnn\npw\nretail\n1\n1\n1\n1\n", false, true, 1, 0, 0},
      {"VRAX3 JOIN\nid\nAnn\npw\nscph1001\n0\n1\n1\n0\nABCDEF01\n", true, true, 0, 1, 0xabcdef01},
      {"VRAX3 JOIN\nid\nAnn\npw\nopenbios\n1\n0\nx\n1\n", true, false, 1, 0, 0},
      {"VRAX3 JOIN\nid\nAnn\npw\nopenbios\n1\n", false, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    AeLanJoin j;
    // The BIOS lines and the memory card lines are judged separately, and neither can fail the
    // join. An unknown token such as "retail" drops only the BIOS part, an "x" in the card lines
    // drops only the card part, and a block that ends after "1" stores neither.
    ASSERT_TRUE(ae_np_lan_parse_join(c.text, std::strlen(c.text), 0, 0, j)) << c.text;
    EXPECT_EQ(j.id, "id");
    EXPECT_EQ(j.password, "pw");
    EXPECT_EQ(j.bios_stored, c.bios) << c.text;
    EXPECT_EQ(j.memcard_stored, c.memcard) << c.text;
    if (c.bios) {
      EXPECT_EQ(j.prefer_openbios, c.prefer);
      EXPECT_EQ(j.can_scph1001, c.retail);
      EXPECT_EQ(j.retail_crc, c.crc);
    }
    // Seat 1 starts with valid rows, as if left by an earlier player, so the checks below prove
    // that a join without a usable block clears them and does not merely leave them alone.
    g_lnch_lan_slot_bios[1] = {1, 0, 0, 1, 5};
    g_lnch_lan_slot_memcard[1] = {1, 1, 1};
    ae_np_lan_apply_join_tables(j, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[1].valid, c.bios ? 1 : 0) << c.text;
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].valid, c.memcard ? 1 : 0) << c.text;
  }
  AeLanJoin j;
  // The text ends after the name. A version 3 join needs its password line, even if that line is
  // empty.
  EXPECT_FALSE(ae_np_lan_parse_join("VRAX3 JOIN\nid\nAnn", 17, 0, 0, j));
  const char* v1 = "VRAX1 JOIN\nOld\nsecret\n";
  // Version 1 carries no id, so one is made from the sender's address and port in hex: 7777 is
  // 0x1e61, which gives "vrax1-7f000001-1e61". The same address and port therefore yield the same
  // id.
  ASSERT_TRUE(ae_np_lan_parse_join(v1, std::strlen(v1), 0x7f000001, 7777, j));
  EXPECT_EQ(j.version, 1);
  EXPECT_EQ(j.id, "vrax1-7f000001-1e61");
  EXPECT_EQ(j.name, "Old");
  EXPECT_FALSE(j.bios_stored);
}

TEST_F(LanProto, UpdateVersionsRoundTripAndClampTheirHeader) {
  AeLanLobbyState st = room(3);
  st.slot_names[2] = "Cy";
  st.slot_ids[2] = "g2";
  st.session_id = 4;
  st.started = true;
  g_lnch_lan_slot_bios[2] = {1, 0, 1, 1, 0x55};
  g_lnch_lan_slot_memcard[2] = {1, 1, 0};
  for (int v = 3; v <= 5; ++v) {
    char buf[2304];
    const size_t n = ae_np_lan_build_update(v, st, buf, sizeof buf);
    AeLanUpdate u;
    ASSERT_TRUE(ae_np_lan_parse_update(buf, n, u)) << v;
    EXPECT_EQ(u.version, v);
    EXPECT_EQ(u.slot_count, 3);
    EXPECT_EQ(u.session_id, 4u);
    EXPECT_TRUE(u.started);
    EXPECT_EQ(u.names[2], "Cy");
    EXPECT_EQ(u.ids[2], "g2");
    // Version 4 adds the BIOS lines for each seat and version 5 the memory card lines; a receiver
    // of an older version sees those rows as not valid.
    EXPECT_EQ(u.bios[2].valid, v >= 4 ? 1 : 0);
    EXPECT_EQ(u.bios[2].retail_crc, 0u);  // the checksum does not travel
    EXPECT_EQ(u.memcard[2].valid, v == 5 ? 1 : 0);
  }
  struct Case {
    const char* header;
    int seats, host;
    uint32_t session;
  } cases[] = {{"12\n-1\n0\n0\n", 8, 0, 1}, {"8\n9\n0\n3\n", 8, 0, 3}, {"1\n1\n0\n3\n", 2, 1, 3}};
  for (const Case& c : cases) {
    std::string m = std::string("VRAX3 UPDATE\n") + c.header;
    // The seats appended match the count after clamping, not the one in the header: "12" is
    // followed by 8 pairs and "1" by 2. The host seat is checked against the clamped count too, so
    // host 1 is kept in the last case while -1 and 9 become 0.
    for (int i = 0; i < c.seats; ++i) m += "id\nname\n";
    AeLanUpdate u;
    ASSERT_TRUE(parse_update(m, u)) << c.header;
    EXPECT_EQ(u.slot_count, c.seats);
    EXPECT_EQ(u.host_slot, c.host);
    EXPECT_EQ(u.session_id, c.session);
  }
  AeLanUpdate u;
  ASSERT_TRUE(parse_update("VRAX3 UPDATE\n2\n0\n0\n1\na\nA\nb\nB", u));  // the last name may end the text
  EXPECT_EQ(u.names[1], "B");
  // Version 2 sends names without ids, and names that are missing at the end are read as empty
  // seats.
  ASSERT_TRUE(parse_update("VRAX2 UPDATE\n3\n0\n0\n1\nA\n", u));
  EXPECT_EQ(u.names[0], "A");
  EXPECT_EQ(u.names[2], "");
  // Version 1 has no seat count, just two names; here the first one belongs in seat 1 and the
  // second in seat 0.
  ASSERT_TRUE(parse_update("VRAX1 UPDATE\nH\nG\n1\n1\n", u));
  EXPECT_EQ(u.names[1], "H");
  EXPECT_EQ(u.names[0], "G");
}

TEST_F(LanProto, ACutUpdateChangesNothingAtAll) {
  g_lnch_lan_slot_bios[1] = {1, 0, 0, 1, 0x99};
  g_lnch_remote_lan_state = room(2);
  // The last seat lacks its share line: ignored, and the tables stay.
  for (const char* cut : {"VRAX4 UPDATE\n2\n0\n0\n1\na\nA\n1\n1\n1\n0\nb\nB\n1\n1\n1\n",
                          "VRAX5 UPDATE\n2\n0\n0\n1\n1\na\nA\n1\n1\n1\n0\n1\n1\n1\nb\nB\n1\n1\n1\n0\n1\n1\n"}) {
    AeLanUpdate u;
    EXPECT_FALSE(parse_update(cut, u)) << cut;
    // An update has no checksum line, so a stored row would have lost its 0x99. Finding it intact
    // shows that the row was not rewritten.
    EXPECT_EQ(g_lnch_lan_slot_bios[1].retail_crc, 0x99u);
  }
}

TEST_F(LanProto, AGuestTakesAWholeUpdateAndFindsItsSeat) {
  g_lnch_remote_lan = true;
  g_lnch_remote_lan_state = room(2);
  const std::string me = ae_np_lan_local_player_id();
  // The header reads 3 seats, host in seat 0, not started, session 6, guest memory cards not
  // allowed. Each seat then has id, name, four BIOS lines and three card lines; the third seat is
  // empty but still sends all nine.
  const std::string m = "VRAX5 UPDATE\n3\n0\n0\n6\n0\nhost\nH\n1\n1\n1\n0\n0\n0\n0\n" + me +
                        "\nMe\n1\n0\n0\n1\n1\n1\n1\n\n\n0\n1\n1\n0\n0\n0\n0\n";
  AeLanUpdate u;
  ASSERT_TRUE(parse_update(m, u));
  ae_np_lan_guest_apply_update(u);
  // The guest finds its seat by looking for its own player id among the seats, not by its name.
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_FALSE(g_lnch_lan_guest_memcard_allowed);
  EXPECT_EQ(g_lnch_lan_slot_bios[1].can_scph1001, 1);
  EXPECT_EQ(g_lnch_lan_slot_bios[2].valid, 0);  // valid 0: the reset value
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].share, 1);
  AeLanLobbyState st;
  // In remote mode the read returns the record held in memory, which the update has just grown
  // from 2 seats to 3.
  ASSERT_TRUE(ae_np_read_lan_state(st));
  EXPECT_EQ(st.slot_count, 3);
  EXPECT_EQ(st.local_name, "Me");
  EXPECT_EQ(st.session_id, 6u);
}

TEST_F(LanProto, ModsStartAndTheSmallMessages) {
  AeLanLobbyState st = room(2);
  char buf[8448];
  EXPECT_EQ(ae_np_lan_build_mods(st, buf, sizeof buf), 0u);  // no capabilities: never sent
  st.match_caps_text = "{\"v\":1}";
  size_t n = ae_np_lan_build_mods(st, buf, sizeof buf);
  uint32_t session = 0;
  std::string caps;
  ASSERT_TRUE(ae_np_lan_parse_mods(buf, n, &session, &caps));
  EXPECT_EQ(caps, "{\"v\":1}");

  AeLanStart s;
  s.session = 8;
  s.delay = 4;
  s.bios = "scph1001";
  s.bios_crc = 0x1234abcd;
  n = ae_np_lan_build_start(1, s, buf, sizeof buf);
  AeLanStart r;
  ASSERT_TRUE(ae_np_lan_parse_start(buf, n, false, r));
  EXPECT_EQ(r.session, 8u);
  EXPECT_EQ(r.delay, 4);
  EXPECT_EQ(r.bios, "scph1001");
  EXPECT_EQ(r.bios_crc, 0x1234abcdu);
  // Session 0, delay 50, prediction 1 and a blank BIOS token in one message: the delay is cut to
  // 20, the prediction raised to 2 and the blank token read as the open BIOS.
  const char* empty_token = "VRAX1 START\n0\n50\n1\n1\n\n0\n";
  ASSERT_TRUE(ae_np_lan_parse_start(empty_token, std::strlen(empty_token), false, r));
  EXPECT_EQ(r.session, 0u);  // keeps the receiver's
  EXPECT_EQ(r.delay, 20);
  EXPECT_EQ(r.prediction, 2);
  EXPECT_EQ(r.bios, "openbios");
  EXPECT_EQ(r.bios_crc, 0u);

  PsxLobbyMatchCaps c = psx_lobby_caps_cleared();
  c.valid = 1;
  std::strcpy(c.session_bios, "scph1001");
  c.session_bios_crc = 0xfeedbeef;
  char text[8192];
  ASSERT_TRUE(psx_lobby_encode_match_caps(text, sizeof text, &c));
  s.caps_text = text;
  // The start names "openbios" while its capabilities name "scph1001", so the parse below shows
  // which of the two is taken.
  s.bios = "openbios";
  n = ae_np_lan_build_start(6, s, buf, sizeof buf);
  EXPECT_FALSE(ae_np_lan_parse_start(buf, n, false, r));  // not negotiating: ignored
  ASSERT_TRUE(ae_np_lan_parse_start(buf, n, true, r));
  EXPECT_EQ(r.bios, "scph1001");  // the caps' settled BIOS wins
  EXPECT_EQ(r.bios_crc, 0xfeedbeefu);
  const std::string bad = std::string(buf, n - 20);  // capabilities that no longer close
  EXPECT_FALSE(ae_np_lan_parse_start(bad.data(), bad.size(), true, r));

  std::string a, b, t;
  int x = 0, y = 0, z = 0;
  n = ae_np_lan_build_chat("", "", "Welcome", buf, sizeof buf);
  ASSERT_TRUE(ae_np_lan_parse_chat(buf, n, &a, &b, &t));
  EXPECT_EQ(t, "Welcome");
  EXPECT_FALSE(ae_np_lan_parse_chat("VRAX5 CHAT\na\nb\n", 16, &a, &b, &t));  // empty text
  n = ae_np_lan_build_chatreq("g1", "hi\rthere", buf, sizeof buf);
  ASSERT_TRUE(ae_np_lan_parse_chatreq(buf, n, &a, &t));
  // The CR turns into a space; line breaks separate fields, so one inside the text would otherwise
  // upset the message.
  EXPECT_EQ(t, "hi there");
  n = ae_np_lan_build_memcard("g1", 1, 0, buf, sizeof buf);
  ASSERT_TRUE(ae_np_lan_parse_memcard(buf, n, &a, &x, &y));
  EXPECT_EQ(x, 1);
  EXPECT_FALSE(ae_np_lan_parse_memcard("VRAX5 MEMCARD\ng1\n1\n", 19, &a, &x, &y));
  n = ae_np_lan_build_leave("g1", buf, sizeof buf);
  ASSERT_TRUE(ae_np_lan_parse_leave(buf, n, &x, &a));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(a, "g1");
  ASSERT_TRUE(ae_np_lan_parse_leave("VRAX1 LEAVE\n", 12, &x, &a));
  // A version 1 leave has no id line. The parser empties the string, so the "g1" of the previous
  // parse cannot be mistaken for the leaver.
  EXPECT_EQ(a, "");
  n = ae_np_lan_build_swapask("g1", "Ann", 2, buf, sizeof buf);
  ASSERT_TRUE(ae_np_lan_parse_swapask(buf, n, &a, &b, &x));
  EXPECT_EQ(x, 2);
  n = ae_np_lan_build_swapans("g2", "g1", 1, buf, sizeof buf);
  ASSERT_TRUE(ae_np_lan_parse_swapans(buf, n, &a, &b, &z));
  EXPECT_EQ(b, "g1");
  EXPECT_EQ(z, 1);
  EXPECT_FALSE(ae_np_lan_parse_swapans("VRAX5 SWAPANS\ng2\ng1", 20, &a, &b, &z));
  n = ae_np_lan_build_err("full", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "VRAX1 ERR\nfull\n");
}

TEST_F(LanProto, ReceiversStayInsideTheirBoundsOnGarbage) {
  // 8,447 bytes read at most; longer datagrams are treated as ending there.
  std::string big = "VRAX3 UPDATE\n2\n0\n0\n1\n";
  // The first seat's id starts here and no line feed follows, so the seat can't be completed and
  // the update is refused.
  big += std::string(9000, 'A');
  AeLanUpdate u;
  EXPECT_FALSE(parse_update(big, u));
  std::string join = "VRAX3 JOIN\n" + std::string(200, 'i') + "\n" + std::string(300, 'n') + "\n\n";
  AeLanJoin j;
  ASSERT_TRUE(ae_np_lan_parse_join(join.data(), join.size(), 0, 0, j));
  EXPECT_EQ(j.name.size(), AE_LAN_NAME_MAX);
  AeLanLobbyState st = room(2);
  // Parsing shortens the name but lets the 200-byte id through; the refusal comes at seating,
  // although seat 1 is free.
  EXPECT_EQ(ae_np_lan_seat_guest(st, j.id.c_str(), j.name.c_str()), -1);
}

}  // namespace
