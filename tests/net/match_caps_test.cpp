// The match caps in JSON and text form, the launcher's match settings, the
// mod offer, and the host-side netplay helpers.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "lan_fixture.h"
#include "launcher/api/vantro_netplay_api.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_host_helpers.h"

// The tests below assign these two flags directly. The first bears on how relay members are
// written, the second on whether caps are published to a LAN room and whether a mod plan has to be
// runnable.
extern bool g_lobby_ice_built_in;
extern bool g_netplay_content_negotiation;
extern "C" {
// Declared by hand with C linkage, so the linker does not compare these signatures with the
// definitions. A changed parameter there has to be repeated here. The tests pass null for the
// pointer.
int ae_np_input_delay_get(void*);
int ae_np_input_delay_set(void*, int);
int ae_np_input_prediction_set(void*, int);
int ae_np_relay_via_ice_get(void*);
int ae_np_force_turn_set(void*, int);
}

namespace {

using MatchCaps = LanRoomTest;

// The buffer starts as an empty string, so a writer that puts nothing in it yields "" and the
// searches in the tests simply miss.
std::string member(const PsxLobbyMatchCaps& c) {
  char buf[8192] = "";
  psx_lobby_caps_member_json(&c, buf, sizeof buf);
  return buf;
}
// The struct is handed over uninitialised, so the parser has to fill in each field a test reads,
// including those the JSON omits. The "{}" case below depends on that.
PsxLobbyMatchCaps parse(const std::string& obj) {
  PsxLobbyMatchCaps c;
  psx_lobby_caps_parse_object(obj.c_str(), &c);
  return c;
}
// Starts from the cleared state and sets only the valid mark, without which the text encoder
// refuses the caps.
PsxLobbyMatchCaps valid_caps() {
  PsxLobbyMatchCaps c = psx_lobby_caps_cleared();
  c.valid = 1;
  return c;
}
void add_mod(PsxLobbyMatchCaps& c, const char* id, const char* feats = "") {
  PsxLobbyModPkg& m = c.mods[c.mod_count++];
  // Value initialisation zeroes the members not set here, such as size and builtin, before the
  // strings are copied in.
  m = PsxLobbyModPkg{};
  std::strcpy(m.id, id);
  std::strcpy(m.ver, "1.0");
  // The quotes inside the name force the writer to escape them and the parser to undo it. The
  // package test compares the name after a round trip.
  std::strcpy(m.name, "A \"quoted\" name");
  std::strcpy(m.feats, feats);
}

TEST_F(MatchCaps, RelayMembersFollowTheClientsPreference) {
  PsxLobbyMatchCaps c = valid_caps();
  EXPECT_EQ(member(c).find("\"relay\""), std::string::npos);
  c.relay_host = 1;
  c.relay_via_ice = 1;
  g_lobby_ice_built_in = true;
  g_relay_via_ice_pref = 0;
  // The caps ask for relaying via ICE, but the client's preference is 0. Requiring
  // force_input_relay directly after relay proves that no relay_via member was written between
  // them.
  EXPECT_NE(member(c).find("\"relay\":\"host\",\"force_input_relay\""), std::string::npos);
  g_relay_via_ice_pref = 1;
  EXPECT_NE(member(c).find("\"relay\":\"host\",\"relay_via\":\"ice\""), std::string::npos);

  // Reading works from the JSON alone: a missing relay member gives 0 for both fields, and relay
  // without relay_via leaves relay_via_ice at 0.
  PsxLobbyMatchCaps p = parse("{\"input_delay\":1}");
  EXPECT_EQ(p.relay_host, 0);
  EXPECT_EQ(p.relay_via_ice, 0);
  p = parse("{\"relay\":\"host\"}");
  EXPECT_EQ(p.relay_host, 1);
  EXPECT_EQ(p.relay_via_ice, 0);
  p = parse("{\"relay\":\"host\",\"relay_via\":\"ice\"}");
  EXPECT_EQ(p.relay_via_ice, 1);
}

TEST_F(MatchCaps, ParserClampsAndDefaults) {
  struct Case {
    const char* obj;
    // Expected values after parsing. Delay is held to 0..20 and defaults to 6; prediction is held
    // to 2..16 and defaults to 10. So 25 becomes 20, -3 becomes 0, a prediction of 1 becomes 2 and
    // 99 becomes 16.
    int delay, prediction;
  } cases[] = {{"{\"input_delay\":25}", 20, 10}, {"{\"input_delay\":-3,\"input_prediction\":1}", 0, 2},
               {"{\"input_prediction\":99}", 6, 16}, {"{}", 6, 10}};
  for (const Case& c : cases) {
    const PsxLobbyMatchCaps p = parse(c.obj);
    EXPECT_EQ(p.input_delay, c.delay) << c.obj;
    EXPECT_EQ(p.input_prediction, c.prediction) << c.obj;
    // Even an empty object yields valid caps, with the HLE BIOS and guest memory card switched on
    // and a 4:x aspect.
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.bios_hle, 1);
    EXPECT_EQ(p.guest_memcard, 1);
    EXPECT_EQ(p.aspect_num, 4);
  }
  // The launcher shows room caps' delay 0 as 2.
  PsxLobbyMatchCaps room_caps = parse("{\"input_delay\":0}");
  psx_lobby_set_local_match_caps(&room_caps);
  EXPECT_EQ(ae_np_input_delay_get(nullptr), 2);
  // The bare word yes is not JSON, yet the member before it is still honoured: bios_hle comes out
  // 0 rather than its default of 1.
  EXPECT_EQ(parse("{\"bios_hle\":false,\"rollback\":yes}").bios_hle, 0);
}

TEST_F(MatchCaps, SessionBiosCrcForms) {
  // A CRC counts only as exactly eight hex digits in either case, with a trailing blank tolerated;
  // seven or nine digits give 0. The token is case-sensitive: openbios is kept but loses its CRC,
  // while OpenBIOS and retail are cleared along with theirs.
  struct Case {
    const char* token;
    const char* crc;
    const char* want_token;
    uint32_t want;
  } cases[] = {{"scph1001", "1a2b3c4d", "scph1001", 0x1a2b3c4d},   {"scph1001", "1A2B3C4D ", "scph1001", 0x1a2b3c4d},
               {"scph1001", "1a2b3c4", "scph1001", 0},             {"scph1001", "1a2b3c4d5", "scph1001", 0},
               {"openbios", "1a2b3c4d", "openbios", 0},            {"OpenBIOS", "1a2b3c4d", "", 0},
               {"retail", "1a2b3c4d", "", 0}};
  for (const Case& c : cases) {
    const PsxLobbyMatchCaps p = parse(std::string("{\"session_bios\":\"") + c.token + "\",\"session_bios_crc\":\"" +
                                      c.crc + "\"}");
    EXPECT_STREQ(p.session_bios, c.want_token) << c.token << " " << c.crc;
    EXPECT_EQ(p.session_bios_crc, c.want) << c.token << " " << c.crc;
  }
}

TEST_F(MatchCaps, PlanFingerprintAndPackages) {
  PsxLobbyMatchCaps c = valid_caps();
  add_mod(c, "good.pkg", "wide=ratio~21+hud~on,fast");
  add_mod(c, "bad id");  // a blank: dropped, the next takes its place
  add_mod(c, "next", "bad feats");
  // Fills 63 characters and terminates them, one short of the 64 that the text decoder accepts for
  // a plan fingerprint.
  std::memset(c.mod_plan_fp, 'a', 63);
  c.mod_plan_fp[63] = 0;
  char text[8192];
  ASSERT_TRUE(psx_lobby_encode_match_caps(text, sizeof text, &c));
  PsxLobbyMatchCaps out = valid_caps();
  EXPECT_FALSE(psx_lobby_decode_match_caps(text, &out));  // 63 digits: not a plan
  // Cuts off the outer match_caps wrapper so the inner object can be parsed directly. Its closing
  // brace stays at the end, so the parser has to stop at the end of its own object.
  const std::string obj = std::string(text).substr(std::string(text).find("{\"v\":1,\"aspect"));
  const PsxLobbyMatchCaps parsed = parse(obj);  // the object itself parses
  ASSERT_EQ(parsed.mod_count, 1);  // the writer left out both invalid packages
  EXPECT_STREQ(parsed.mods[0].name, "A \"quoted\" name");
  EXPECT_STREQ(parsed.mods[0].feats, "wide=ratio~21+hud~on,fast");
  // A reader drops a package with a bad id (the next takes its place) and
  // empties bad feats.
  const PsxLobbyMatchCaps hand = parse(
      "{\"mods\":[{\"id\":\"bad id\",\"ver\":\"1\"},{\"id\":\"ok\",\"ver\":\"1\",\"feats\":\"a b\","
      "\"builtin\":true,\"size\":77}]}");
  // Reader and writer differ over bad feats: the reader keeps the package and empties the string,
  // whereas the writer leaves the whole package out.
  ASSERT_EQ(hand.mod_count, 1);
  EXPECT_STREQ(hand.mods[0].id, "ok");
  EXPECT_STREQ(hand.mods[0].feats, "");
  EXPECT_EQ(hand.mods[0].builtin, 1);
  EXPECT_EQ(hand.mods[0].size, 77u);
  // Overwrites the terminator with a 64th digit and ends the string one place later, so the same
  // caps now decode.
  c.mod_plan_fp[63] = 'b';
  c.mod_plan_fp[64] = 0;
  ASSERT_TRUE(psx_lobby_encode_match_caps(text, sizeof text, &c));
  ASSERT_TRUE(psx_lobby_decode_match_caps(text, &out));
  EXPECT_EQ(out.mod_count, 1);  // "next" had invalid feats and was not written

  // A fingerprint or a package is enough to bring out both members, the other one being written
  // empty. With neither, the mods are left out altogether.
  PsxLobbyMatchCaps e = valid_caps();
  std::strcpy(e.mod_plan_fp, "abc123");
  EXPECT_NE(member(e).find("\"mod_plan_fp\":\"abc123\",\"mods\":[]"), std::string::npos);
  e.mod_plan_fp[0] = 0;
  add_mod(e, "a");
  add_mod(e, "b");
  EXPECT_NE(member(e).find("\"mod_plan_fp\":\"\",\"mods\":[{"), std::string::npos);
  EXPECT_EQ(member(valid_caps()).find("mods"), std::string::npos);
}

TEST_F(MatchCaps, LanguageIsFilteredAndDefaults) {
  PsxLobbyMatchCaps c = valid_caps();
  // The blank and the quote are dropped while letters and the hyphen stay, so p t"-BR is written
  // as pt-BR. An empty language is written as en.
  std::strcpy(c.language, "p t\"-BR");
  EXPECT_NE(member(c).find("\"language\":\"pt-BR\""), std::string::npos);
  c.language[0] = 0;
  EXPECT_NE(member(c).find("\"language\":\"en\""), std::string::npos);
}

TEST_F(MatchCaps, TextFormRoundTripsAndRefusesWhatItCannotCarry) {
  PsxLobbyMatchCaps c = valid_caps();
  c.aspect_num = 16;
  c.aspect_den = 9;
  c.rollback = 1;
  std::strcpy(c.session_bios, "scph1001");
  c.session_bios_crc = 0xdeadbeef;
  char text[8192];
  ASSERT_TRUE(psx_lobby_encode_match_caps(text, sizeof text, &c));
  PsxLobbyMatchCaps out = {};
  ASSERT_TRUE(psx_lobby_decode_match_caps(text, &out));
  EXPECT_EQ(out.aspect_num, 16);
  EXPECT_EQ(out.rollback, 1);
  EXPECT_EQ(out.session_bios_crc, 0xdeadbeefu);
  char small[15];
  EXPECT_FALSE(psx_lobby_encode_match_caps(small, sizeof small, &c));
  // Room for the start of the text but not for all of it. On failure the first byte is zeroed, so
  // a caller sees an empty string and not truncated JSON.
  char tight[64];
  EXPECT_FALSE(psx_lobby_encode_match_caps(tight, sizeof tight, &c));
  EXPECT_EQ(tight[0], 0);
  c.valid = 0;
  EXPECT_FALSE(psx_lobby_encode_match_caps(text, sizeof text, &c));
  for (const char* bad : {"", "{\"match_caps\":", "{\"match_caps\":[1]}", "{\"match_caps\":{\"v\":1"}) {
    // A marker value: a failed decode must leave the caller's struct untouched. The inputs are an
    // empty text, a wrapper with no value, an array in place of the object, and an unclosed
    // object.
    out.aspect_num = 77;
    EXPECT_FALSE(psx_lobby_decode_match_caps(bad, &out)) << bad;
    EXPECT_EQ(out.aspect_num, 77);
  }
}

TEST_F(MatchCaps, OfferAndSettingsClamps) {
  PsxLobbyModOffer o = {};
  o.valid = 1;
  // The stored count is held to 0..12, so 40 becomes 12 and -1 becomes 0.
  o.count = 40;
  psx_lobby_set_mod_offer(&o);
  EXPECT_EQ(psx_lobby_mod_offer()->count, 12);
  o.count = -1;
  psx_lobby_set_mod_offer(&o);
  EXPECT_EQ(psx_lobby_mod_offer()->count, 0);
  ae_np_input_delay_set(nullptr, 50);
  EXPECT_EQ(g_lnch_lobby_input_delay, 20);
  // The launcher's own delay setting has a lower bound of 2, unlike parsed caps, where 0 is legal.
  ae_np_input_delay_set(nullptr, 0);
  EXPECT_EQ(g_lnch_lobby_input_delay, 2);
  ae_np_input_prediction_set(nullptr, 40);
  EXPECT_EQ(g_lnch_lobby_input_prediction, 16);
  // Has to be set before the call below, which consults it and then leaves the TURN setting at 0.
  g_lnch_hosting_lan = true;
  ae_np_force_turn_set(nullptr, 1);
  EXPECT_EQ(g_lnch_force_turn, 0);  // ignored in a LAN room
  EXPECT_EQ(ae_np_relay_via_ice_get(nullptr), 0);
}

TEST_F(MatchCaps, LanHostPublishesItsCapsIntoTheRoom) {
  g_netplay_content_negotiation = true;
  g_lnch_hosting_lan = true;
  ASSERT_TRUE(ae_np_write_lan_state(room(2)));
  // The value travels from this setting through the push into the room's caps text, and is decoded
  // from there. The push also updates the caps held in this process, as the last check shows.
  g_lnch_lobby_input_delay = 3;
  ae_np_push_match_caps(nullptr);
  AeLanLobbyState st;
  ASSERT_TRUE(ae_np_read_lan_state(st));
  PsxLobbyMatchCaps c = {};
  ASSERT_TRUE(psx_lobby_decode_match_caps(st.match_caps_text.c_str(), &c));
  EXPECT_EQ(c.input_delay, 3);
  EXPECT_EQ(psx_lobby_match_caps()->valid, 1);
  g_netplay_content_negotiation = false;
}

TEST_F(MatchCaps, AspectCodes) {
  EXPECT_EQ(ae_np_aspect_code(21, 9), 2);
  EXPECT_EQ(ae_np_aspect_code(16, 9), 1);
  EXPECT_EQ(ae_np_aspect_code(4, 3), 0);
  // The ratio equals 16:9, but negative terms are not accepted and fall back to code 0, the same
  // as 4:3.
  EXPECT_EQ(ae_np_aspect_code(-16, -9), 0);
}

// ---- host-side helpers ------------------------------------------------------------

using NetplayHelpers = LanRoomTest;

TEST_F(NetplayHelpers, DiscExpectationLooksTheStemUpInUpperCase) {
  KelvaneV4::GameConfig cfg;
  cfg.require_cue = true;
  cfg.required_tracks = 3;
  cfg.required_disc_fp = "base";
  cfg.discs = {"discs/Zephrun Disc1.cue", "discs/zephrun disc2.cue"};
  // Paired with discs by index. The lookup ignores directory, extension and case, so /x/ZEPHRUN
  // DISC2.bin finds the second entry. The first entry is empty, so that disc gets the base
  // fingerprint.
  cfg.required_disc_fps = {"", "fp2"};
  ae_np_set_disc_expect(cfg);
  EXPECT_EQ(netplay_expect_for_disc("/x/ZEPHRUN DISC2.bin").toc_fingerprint, "fp2");
  EXPECT_EQ(netplay_expect_for_disc("/x/zephrun disc2.CUE").toc_fingerprint, "fp2");
  EXPECT_EQ(netplay_expect_for_disc("/x/Zephrun Disc1.cue").toc_fingerprint, "base");  // empty entry skipped
  // A disc that is not listed still carries the cue and track requirements of the whole game.
  EXPECT_TRUE(netplay_expect_for_disc("other.cue").require_full_cue);
  EXPECT_EQ(netplay_expect_for_disc("other.cue").tracks, 3);
}

TEST_F(NetplayHelpers, HostAndPortForms) {
  struct Case {
    // An empty host means address 0, and port 0 is allowed. A missing colon, an empty port, a port
    // above 65535 or trailing letters are refused.
    const char* text;
    int result;
    uint32_t addr;  // network order
    uint16_t port;
  } cases[] = {{"127.0.0.1:7777", 0, 0x0100007f, 7777}, {":7777", 0, 0, 7777},       {"0.0.0.0:0", 0, 0, 0},
               {"127.0.0.1:", -1, 0, 0},               {"127.0.0.1:65536", -1, 0, 0}, {"127.0.0.1", -1, 0, 0},
               {"1.2.3.4:77x", -1, 0, 0},              {"localhost:9", 0, 0x0100007f, 9}};
  for (const Case& c : cases) {
    PlatInetAddr a = {};
    ASSERT_EQ(netplay_hostport_addr(c.text, &a), c.result) << c.text;
    if (c.result) continue;
    EXPECT_EQ(a.addr, c.addr) << c.text;
    // The port is stored in network order, so the bytes are swapped back before comparing: 7777 is
    // 0x1e61 and reads as 0x611e on a little-endian machine.
    EXPECT_EQ(uint16_t((a.port >> 8) | (a.port << 8)), c.port) << c.text;
  }
  const std::string long_host(128, 'h');
  PlatInetAddr a;
  EXPECT_EQ(netplay_hostport_addr((long_host + ":1").c_str(), &a), -1);
}

TEST_F(NetplayHelpers, SessionBiosTokenAndItsLogLine) {
  ae_np_set_session_bios_token("scph1001", 0x1234);
  EXPECT_STREQ(g_lnch_session_bios, "scph1001");
  EXPECT_EQ(g_lnch_session_bios_crc, 0x1234u);
  // openbios takes no CRC, so the 0x1234 passed with it is stored as 0.
  ae_np_set_session_bios_token("openbios", 0x1234);
  EXPECT_EQ(g_lnch_session_bios_crc, 0u);
  ae_np_set_session_bios_token("OpenBIOS", 0);
  EXPECT_STREQ(g_lnch_session_bios, "");
  testing::internal::CaptureStderr();
  // The token is empty at this point, and the log reports that as openbios. The retail line
  // further down pads the CRC to eight digits.
  ae_np_log_settled_bios("host");
  ae_np_set_session_bios_token("scph1001", 0x1234);
  ae_np_log_settled_bios("guest");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kelvane: host settled session BIOS = openbios\n"), std::string::npos);
  EXPECT_NE(log.find("kelvane: guest settled session BIOS = scph1001 (retail BIOS 00001234, crc 00001234)\n"),
            std::string::npos)
      << log;
}

TEST_F(NetplayHelpers, IdentityKeepsTheNameAndWritesTheUrl) {
  g_lnch_settings_path = dir_ + "/settings.toml";
  ae_np_save_identity("Ann", "ws://a");
  // An empty name or a null URL means no change, so each call can update one half of the identity
  // and keep the other.
  ae_np_save_identity("", "ws://b");
  ae_np_save_identity("Two\nLines", nullptr);  // could not travel in a LAN message
  KelvaneV4::UserSettings s = KelvaneV4::load_user_settings(g_lnch_settings_path);
  EXPECT_EQ(s.player_name, "Ann");
  EXPECT_EQ(s.lobby_url, "ws://b");
  std::ofstream(g_lnch_settings_path) << "[netplay\nbroken";
  ae_np_save_identity("Bob", "ws://c");  // a file that does not read is left alone
  std::ifstream f(g_lnch_settings_path);
  std::stringstream t;
  t << f.rdbuf();
  EXPECT_EQ(t.str(), "[netplay\nbroken");
  g_lnch_settings_path.clear();

  char out[512];
  ASSERT_EQ(ae_np_exe_dir_path("netplay_secret", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir_ + "/netplay_secret");
  // Eight bytes cannot hold the path. The call returns 0 and leaves the buffer as it was, unlike
  // the caps encoder, which blanks its output.
  char tiny[8] = "keep";
  EXPECT_EQ(ae_np_exe_dir_path("netplay_secret", tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "keep");
}

TEST_F(NetplayHelpers, ModCommitWithoutProfileOrNegotiationCommitsOwnView) {
  std::string err;
  EXPECT_TRUE(netplay_commit_mods("disc.cue", &err));
  g_netplay_content_negotiation = true;
  PsxLobbyMatchCaps c = valid_caps();
  add_mod(c, "needs.this");
  // The commit call receives only the disc and an error string, so the plan it has to satisfy must
  // be in the local caps beforehand.
  psx_lobby_set_local_match_caps(&c);
  EXPECT_FALSE(netplay_commit_mods("disc.cue", &err));  // no mod runtime to run the plan with
  EXPECT_FALSE(err.empty());
  g_netplay_content_negotiation = false;
}

}  // namespace
