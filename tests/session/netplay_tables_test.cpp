// The match's pure tables: BIOS settlement over offers (agreement, the
// host's insistence, refusals with their conflicting offers), CRC texts,
// exit and start-failure sentences, the ICE hub seat map and the transport
// decision.
#include <gtest/gtest.h>

#include <string>

#include "net/session/netplay_tables.h"

namespace {

// The leading 1 marks the offer as present, and the flag for having a dump follows from the CRC,
// so a CRC of 0 stands for a player without one.
NetplayBiosOffer offer(uint32_t can_ob, uint32_t retail_crc, uint32_t prefers_ob, uint32_t host) {
  return {1, can_ob, retail_crc != 0, prefers_ob, retail_crc, host};
}

TEST(NetplayTables, BiosSettlement) {
  const uint32_t k5501 = 0x8D8CB7E4, k1001 = 0x37157331, k5500 = 0xFF3EEB8C;
  // Kind 0 settles on OpenBIOS, 1 on the shared dump and 2 is a refusal. In the first two cases a
  // shared dump loses to one player's wish for OpenBIOS unless the host's flag is set. Without a
  // shared dump, OpenBIOS is chosen if all can run it. ca and cb index the offers in conflict: one
  // player with neither gives 1 and -1, two different dumps give 0 and 1.
  struct Case {
    const char* what;
    NetplayBiosOffer a, b;
    int kind;
    uint32_t crc;
    int ca, cb;
  } cases[] = {
      {"same dump, the host insists on it", offer(1, k5501, 0, 1), offer(1, k5501, 1, 0), 1, k5501, -1, -1},
      {"same dump, no host flag, one prefers OpenBIOS", offer(1, k5501, 0, 0), offer(1, k5501, 1, 0), 0, 0, -1, -1},
      {"same dump, nobody prefers OpenBIOS", offer(1, k5501, 0, 0), offer(1, k5501, 0, 0), 1, k5501, -1, -1},
      {"one without a dump, all can OpenBIOS", offer(1, k5501, 0, 0), offer(1, 0, 0, 0), 0, 0, -1, -1},
      {"one without a dump nor OpenBIOS", offer(1, k5501, 0, 0), offer(0, 0, 0, 0), 2, 0, 1, -1},
      {"different dumps, not all OpenBIOS", offer(1, k1001, 0, 0), offer(0, k5500, 0, 0), 2, 0, 0, 1},
      {"different dumps, all OpenBIOS", offer(1, k1001, 0, 0), offer(1, k5500, 0, 0), 0, 0, -1, -1},
  };
  for (const Case& k : cases) {
    NetplayBiosOffer offers[2] = {k.a, k.b};
    NetplayBiosResult r;
    // The function returns its first argument, which lets the refusal tests nest the call.
    EXPECT_EQ(netplay_bios_settle(&r, offers, 2), &r);
    EXPECT_EQ(r.kind, k.kind) << k.what;
    EXPECT_EQ(r.retail_crc, k.crc) << k.what;
    EXPECT_EQ(r.conflict_a, k.ca) << k.what;
    EXPECT_EQ(r.conflict_b, k.cb) << k.what;
  }
  NetplayBiosResult r;
  // With no offers at all, the null array is not an error and the result is OpenBIOS.
  netplay_bios_settle(&r, nullptr, 0);
  EXPECT_EQ(r.kind, NETPLAY_BIOS_OPENBIOS);
  // An absent offer breaks agreement but does not count against OpenBIOS.
  NetplayBiosOffer absent[2] = {offer(1, k5501, 0, 0), {}};
  // The empty offer has its OpenBIOS ability at 0, just like the refused case in the table; only
  // the missing presence mark makes the outcome differ.
  netplay_bios_settle(&r, absent, 2);
  EXPECT_EQ(r.kind, NETPLAY_BIOS_OPENBIOS);
}

TEST(NetplayTables, BiosRefusalSentences) {
  NetplayBiosOffer diff[2] = {offer(1, 0x37157331, 0, 0), offer(0, 0xFF3EEB8C, 0, 0)};
  NetplayBiosResult r;
  char buf[256];
  netplay_bios_describe_refusal(netplay_bios_settle(&r, diff, 2), diff, 2, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. Use the "
               "same BIOS dump.");
  NetplayBiosOffer none[2] = {offer(1, 0x12345678, 0, 0), offer(0, 0, 0, 0)};
  // Here conflict_b is -1, so there is no second dump to name and the sentence speaks of one
  // player without a usable dump.
  netplay_bios_describe_refusal(netplay_bios_settle(&r, none, 2), none, 2, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
  NetplayBiosResult ok{NETPLAY_BIOS_OPENBIOS, 0, -1, -1};
  // The buffer still holds the previous sentence, so this shows that a settled result clears it
  // instead of leaving it alone.
  netplay_bios_describe_refusal(&ok, none, 2, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  // A CRC outside the known dumps is spelled out in hex, while a known one gets its model name.
  netplay_bios_describe_crc(0x12345678, buf, sizeof buf);
  EXPECT_STREQ(buf, "BIOS 12345678");
  netplay_bios_describe_crc(0xD786F0B9, buf, sizeof buf);
  EXPECT_STREQ(buf, "SCPH-5552");
}

TEST(NetplayTables, BiosCrcTexts) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {" 8d8cb7e4\r\n", 0x8D8CB7E4}, {"\t8D8CB7E4", 0x8D8CB7E4}, {"8d8cb7e", 0}, {"8d8cb7e41", 0},
      {"8d8cb7e4 x", 0},            {"0x8d8cb7", 0},            {"", 0},        {nullptr, 0},
  };
  // Surrounding white space is dropped, and what remains must be exactly eight hex digits in
  // either case. "0x8d8cb7" has eight characters but fails on the x. Failure answers 0, the same
  // value that stands for no dump.
  for (const Case& k : cases) EXPECT_EQ(netplay_bios_parse_crc(k.text), k.crc) << (k.text ? k.text : "(null)");
  char buf[16] = "junk";
  // Leading zeros are kept so that the text has the eight digits the parser demands. Zero gives an
  // empty text, which the parser turns back into 0.
  netplay_bios_format_crc(0x00ABCDEF, buf, sizeof buf);
  EXPECT_STREQ(buf, "00abcdef");
  netplay_bios_format_crc(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(netplay_bios_token(0), "openbios");
  EXPECT_STREQ(netplay_bios_token(1), "scph1001");
  EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayTables, ExitReasonsAndBootMismatch) {
  EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
               "The match ended: the other player left or stopped responding.");
  EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
               "The match ended: the players' games stopped running in step.");
  // An unknown reason gives null and not an empty sentence, so a caller has to check before
  // printing.
  EXPECT_EQ(netplay_exit_reason_text("netplay_other"), nullptr);
  EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
  // A start time of 0 means that no mismatch is being timed, so even the largest elapsed time does
  // not make it final.
  EXPECT_EQ(netplay_boot_mismatch_final(0, 0xFFFFFFFF, 1), 0);
  EXPECT_EQ(netplay_boot_mismatch_final(100, 5099, 5000), 0);
  // The limit itself counts: 5100 - 100 = 5000 is final, while 4999 on the line above is not.
  EXPECT_EQ(netplay_boot_mismatch_final(100, 5100, 5000), 1);
  // Unsigned subtraction carries over the wrap: 0x100 - 0xFFFFFF00 = 0x200, exactly the limit.
  // Comparing the two times directly would get this wrong.
  EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00, 0x100, 0x200), 1) << "the clock wraps";
}

TEST(NetplayTables, StartFailureTexts) {
  // For result -3 the verdict picks the sentence: 1 is the bind, 2 an unreadable listen address, 3
  // the socket, 4 the peer's address. A failed bind is split further by system error, and 98 and
  // 10048 are the same condition on Linux and Windows. The system's own text is added only if it
  // is printable, so the one with a control byte is dropped. With have at 0 the other inputs no
  // longer matter.
  struct Case {
    int result, have, verdict, err;
    const char *bind, *peer, *sys, *want;
  } cases[] = {
      {-3, 1, 1, 13, "0.0.0.0:80", "", nullptr,
       "Netplay could not open UDP port 80 on 0.0.0.0 (system error 13). The operating system does not allow this "
       "port. Choose another port and start again."},
      {-3, 1, 1, 98, ":7777", "", nullptr,
       "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
       "holds that port. Choose another port and start again."},
      {-3, 1, 1, 10048, "0.0.0.0:80", "", nullptr,
       "Netplay could not open UDP port 80 on 0.0.0.0 (system error 10048). Another program or the operating system "
       "holds that port. Choose another port and start again."},
      {-3, 1, 1, 99, "10.9.8.7:7777", "", nullptr,
       "Netplay could not listen on 10.9.8.7 (system error 99). That address is not one of this computer's "
       "addresses. Check the listen address and start again."},
      {-3, 1, 1, 5, "1.2.3.4:9", "", "I/O error", "Netplay could not open UDP port 9 on 1.2.3.4 (system error 5: I/O error)."},
      {-3, 1, 3, 24, "1.2.3.4:9", "", "bad\x01text", "Netplay could not open a network socket (system error 24)."},
      {-3, 1, 2, 0, "nonsense", "", nullptr,
       "Netplay could not start: \"nonsense\" is not an address and a port to listen on."},
      {-3, 1, 4, 0, "0.0.0.0:1", "peer?", nullptr,
       "Netplay could not start: the other player's address \"peer?\" could not be used."},
      {-3, 1, 0, 0, "0.0.0.0:1", "", nullptr, "Netplay could not start its connection on 0.0.0.0:1."},
      {-4, 1, 0, 0, "", "", nullptr, "Netplay could not start the online connection."},
      {-2, 1, 0, 0, "", "", nullptr, "Netplay could not start (code -2)."},
      {-3, 0, 1, 98, "", "", nullptr, "This build has no netplay: it was built without the netplay library."},
  };
  for (const Case& k : cases) {
    char buf[512];
    netplay_start_failure_text(k.result, k.have, k.bind, k.peer, k.verdict, k.err, k.sys, buf, sizeof buf);
    EXPECT_STREQ(buf, k.want);
  }
}

TEST(NetplayTables, IceHubSeatMap) {
  // Normally a lobby seat is its own session slot, and a spectating host shifts seats up by one. A
  // valid port map is searched instead, and the index that holds the seat is the slot: in {-1, 3,
  // 0}, seat 0 is slot 2 and seat 3 is slot 1. Errors are 1 for too many connections, 2 for a seat
  // without a slot, 3 for a seat used twice and 4 for a slot left empty.
  struct Case {
    const char* what;
    int seats, spectates, map_valid;
    int32_t map[5];
    int32_t lobby[3];
    int count, rc, err;
    int32_t slots[3];
  } cases[] = {
      {"seats 1 and 2", 3, 0, 0, {}, {1, 2}, 2, 0, 0, {1, 2}},
      {"seat 1 twice", 3, 0, 0, {}, {1, 1}, 2, -1, 3, {}},
      {"seat 2 missing", 3, 0, 0, {}, {1}, 1, -1, 4, {}},
      {"the host's own seat", 3, 0, 0, {}, {0}, 1, -1, 2, {}},
      {"host spectates: seat 0 is slot 1", 2, 1, 0, {}, {0}, 1, 0, 0, {1}},
      {"a seat beyond the count", 2, 0, 0, {}, {2}, 1, -1, 2, {}},
      {"by the port map", 3, 0, 1, {-1, 3, 0}, {0, 3}, 2, 0, 0, {2, 1}},
      {"not in the port map", 3, 0, 1, {-1, 3, 0}, {1}, 1, -1, 2, {}},
      {"too many connections", 3, 0, 0, {}, {1}, 9, -1, 1, {}},
  };
  for (const Case& k : cases) {
    int32_t slots[9] = {};
    // The odd start value proves that err is written on success too, where 0 is expected.
    int err = -7;
    // Nine entries back the case that claims nine connections, so its count stays within the
    // arrays.
    int32_t lobby[9] = {k.lobby[0], k.lobby[1], k.lobby[2]};
    EXPECT_EQ(psx_ice_hub_map_seats(k.map, k.map_valid, k.seats, k.spectates, lobby, k.count, slots, &err), k.rc)
        << k.what;
    EXPECT_EQ(err, k.err) << k.what;
    // Slots are compared on success only; a refusal makes no promise about their content.
    if (k.rc == 0) {
      for (int i = 0; i < k.count; ++i) EXPECT_EQ(slots[i], k.slots[i]) << k.what << " #" << i;
    }
  }
  EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
  EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

TEST(NetplayTables, TransportDecision) {
  struct Case {
    // Transport 0 leaves the choice open, 1 asks for ICE and 2 for LAN; the result is 0 for LAN, 1
    // for ICE, 2 for the hub and -1 for a refusal. The hub needs ICE support and no LAN demand. An
    // open choice in a lobby without a peer address is refused, while a plain wish for ICE without
    // support gives LAN.
    int transport, via_ice, host_relay, force_relay, lobby, peer, ice, want;
  } cases[] = {
      {0, 1, 0, 0, 0, 0, 1, 2},  {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1}, {0, 0, 1, 0, 0, 0, 1, 0},
      {2, 0, 0, 0, 1, 0, 1, 0},  {0, 0, 0, 1, 0, 1, 1, 0},  {0, 0, 0, 0, 1, 0, 1, -1}, {1, 0, 0, 0, 0, 0, 1, 1},
      {1, 0, 0, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 1, 1, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(psx_transport_decide(k.transport, k.via_ice, k.host_relay, k.force_relay, k.lobby, k.peer, k.ice),
              k.want)
        << k.transport << k.via_ice << k.host_relay << k.force_relay << k.lobby << k.peer << k.ice;
}

}  // namespace
