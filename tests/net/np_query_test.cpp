// The netplay query answer: "identity" on the request's disc or the
// start-up disc (a scripted disc check stands in for the host's), "settle"
// through the lobby client's own room replay, every other kind, a request too large to
// read, the answer's exact framing and its file replaced whole; and the
// lobby's top-level JSON string read the request goes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lan_fixture.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_query.h"

namespace fs = std::filesystem;

namespace {
// The path that the scripted disc check last received; empty means that no check ran since it was
// cleared.
std::string g_checked;
}  // namespace

namespace {

// Stands in for the host's disc check. The fingerprint is 7 padded to 64 digits, so 63 zeros and a
// 7, and the message holds quotes and a tab to exercise the escaping in the answer.
int fake_verify(const char* path, VantroCDiscVerify* out) {
  g_checked = path;
  std::snprintf(out->fingerprint, sizeof out->fingerprint, "%064d", 7);
  out->netplay_match = 1;
  std::snprintf(out->message, sizeof out->message, "dump \"A\"\tis fine");
  return 1;
}

// Fixture that runs a query through real files in the test's directory: the request goes into
// req.json, and the answer is read back from the same name with ".answer" added.
class NetplayQuery : public LanRoomTest {
 protected:
  void SetUp() override {
    LanRoomTest::SetUp();
    static const AeNpHostPaths paths = {nullptr, nullptr, nullptr, nullptr, fake_verify};
    ae_np_set_host_paths(&paths, nullptr);
    psx_lobby_reset_for_tests();
    // With no offer set, the identity answer is expected to show OpenBIOS as available and
    // preferred, and no retail image.
    psx_lobby_set_bios_offer(nullptr);
    g_checked.clear();
    request_ = fs::path(dir_) / "req.json";
  }
  void TearDown() override {
    ae_np_set_host_paths(nullptr, nullptr);
    LanRoomTest::TearDown();
  }
  // An empty request writes no file, so whatever is at the path stays. The call must return 0 even
  // for a refused query, since refusals are reported inside the answer.
  std::string ask(const std::string& request, const char* start_disc = "") {
    if (!request.empty()) std::ofstream(request_, std::ios::binary) << request;
    EXPECT_EQ(ae_np_answer_query(request_.c_str(), nullptr, start_disc), 0);
    std::ifstream in(request_.string() + ".answer", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path request_;
};

constexpr const char* kHead = "{\"v\":1,\"engine\":\"kelvane\",\"handoff\":1";

TEST_F(NetplayQuery, IdentityChecksTheNamedOrTheStartUpDisc) {
  const std::string fp(64, '0');
  // The quotes in the disc message come out escaped and its tab becomes a plain space.
  const std::string want = std::string(kHead) + ",\"join_fields\":{\"disc_fp\":\"" + fp.substr(0, 63) +
                           "7\"},\"disc_ok\":true,\"disc_detail\":\"dump \\\"A\\\" is fine\"" +
                           ",\"ready\":{\"op\":\"set_ready\",\"ready\":true,\"bios_offer\":{\"v\":1,\"prefer\":\"openbios\","
                           "\"can_openbios\":true,\"can_scph1001\":false,\"retail_crc\":\"\"}},"
                           "\"start\":{\"op\":\"start\",\"match_caps\":{";
  const std::string got = ask("{\"handoff_query\":\"identity\"}", "/discs/start.cue");
  // Compared as a prefix, because the match settings that follow are not fixed by this test.
  EXPECT_EQ(got.rfind(want, 0), 0u) << got;
  EXPECT_EQ(g_checked, "/discs/start.cue");
  // A disc named in the request wins over the start-up disc, which is passed here as well.
  EXPECT_EQ(ask("{\"handoff_query\":\"identity\",\"handoff_disc\":\"/discs/other.cue\"}", "/discs/start.cue").rfind(want, 0),
            0u);
  EXPECT_EQ(g_checked, "/discs/other.cue");
  // No disc at all: nothing is checked.
  g_checked.clear();
  const std::string none = ask("{\"handoff_query\":\"identity\"}");
  EXPECT_TRUE(g_checked.empty());
  EXPECT_NE(none.find(",\"join_fields\":{\"disc_fp\":\"\"},\"disc_ok\":false,\"disc_detail\":\"\""), std::string::npos)
      << none;
}

TEST_F(NetplayQuery, OtherKindsAreUnknown) {
  const std::string unknown = std::string(kHead) + ",\"error\":\"unknown query\"}\n";
  // The kind is matched with its exact case, and only at the top level: the last request nests a
  // valid one inside "room" and must still be unknown.
  for (const char* request : {"{\"handoff_query\":\"Identity\"}", "{\"handoff_query\":\"rooms\"}", "{}", "not json",
                              "{\"room\":{\"handoff_query\":\"identity\"}}"})
    EXPECT_EQ(ask(request), unknown) << request;
  fs::remove(request_);
  EXPECT_EQ(ask(""), unknown) << "a missing request file";
}

TEST_F(NetplayQuery, SettleAnswersTheStartOrOnlyTheRefusal) {
  // Wraps a list of slots in the room reply that the settle query replays, with p1 as the asking
  // player.
  auto settle = [](const std::string& slots) {
    return "{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\",\"handoff_seat\":{\"op\":\"created\","
           "\"lobby_id\":\"r1\",\"slots\":[" + slots + "]}}";
  };
  // The guest memory card setting is reported on standard output, not in the answer, so it has to
  // be captured.
  testing::internal::CaptureStdout();
  const std::string agreed = ask(settle(R"({"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"})"));
  EXPECT_EQ(agreed.rfind(std::string(kHead) + ",\"start\":{\"op\":\"start\"", 0), 0u) << agreed;
  EXPECT_NE(agreed.find("openbios"), std::string::npos) << agreed;
  EXPECT_NE(testing::internal::GetCapturedStdout().find("kelvane: lobby guest memcard (P2 card as slot 2) = off"),
            std::string::npos);
  // Neither player can run OpenBIOS, and their retail CRCs differ, so no BIOS is common to both.
  const std::string refused = ask(settle(
      R"({"slot":0,"player_id":"p1","bios_offer":{"can_openbios":false,"can_scph1001":true,"retail_crc":"11111111"}},)"
      R"({"slot":1,"player_id":"p2","bios_offer":{"can_openbios":false,"can_scph1001":true,"retail_crc":"22222222"}})"));
  // Neither retail image is shared and nobody can run OpenBIOS: only the refusal.
  EXPECT_EQ(refused.rfind(std::string(kHead) + ",\"error\":\"", 0), 0u) << refused;
  EXPECT_NE(refused.find("not everyone has OpenBIOS"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("\"start\""), std::string::npos) << refused;
  EXPECT_EQ(ask("{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\"}"),
            std::string(kHead) + ",\"error\":\"the launch record has no seat\"}\n");
}

// An oversized request is not read; the old answer is replaced whole and
// nothing but the answer is written.
TEST_F(NetplayQuery, ATooLargeRequestIsRefusedAndTheAnswerReplaced) {
  // Leaves an earlier answer in place, so the next request has something to replace.
  ask("{\"handoff_query\":\"identity\"}");
  // A well-formed identity query apart from its padding of 2 MiB, so only its size can cause the
  // refusal.
  std::string big = "{\"handoff_query\":\"identity\",\"pad\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  EXPECT_EQ(ask(big), std::string(kHead) + ",\"error\":\"the request is too large\"}\n");
  EXPECT_TRUE(g_checked.empty() || g_checked == "") << "no disc checked for it";
  int files = 0;
  // Counts names that begin with "req.json", which would include a temporary file named after the
  // request.
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string().rfind("req.json", 0) == 0;
  EXPECT_EQ(files, 2) << "the request and its answer, no temporary file left";
}

TEST_F(NetplayQuery, AnAnswerThatCannotBeWrittenFails) {
  // The parent directory does not exist, so the answer cannot be created; this is reported by the
  // return value, as there is nowhere to write an error.
  const fs::path gone = fs::path(dir_) / "missing" / "req.json";
  EXPECT_EQ(ae_np_answer_query(gone.c_str(), nullptr, ""), 1);
  EXPECT_EQ(ae_np_answer_query(nullptr, nullptr, ""), 1);
}

TEST(NetplayJson, EscapedTextsAndTopLevelStrings) {
  // Quotes and backslashes get a backslash, while the tab, the newline and the control character
  // each become a space.
  EXPECT_EQ(ae_np_json_escaped("a\"b\\c\td\ne\x01"), "\"a\\\"b\\\\c d e \"");
  EXPECT_EQ(ae_np_json_escaped(nullptr), "\"\"");
  // Sixteen bytes with the terminator, so the nineteen-character value below is cut to its first
  // fifteen and still counts as found.
  char out[16];
  struct Case {
    const char* json;
    const char* key;
    int found;
    const char* value;
  } cases[] = {
      {"{\"a\":\"x\",\"k\":\"v\"}", "k", 1, "v"},
      {" { \"n\" : 5 , \"o\" : {\"k\":\"inner\"} , \"k\" : \"outer\" } ", "k", 1, "outer"},
      {"{\"o\":{\"k\":\"inner\"}}", "k", 0, ""},
      {"{\"k\":5}", "k", 0, ""},
      {"{\"k\":\"q\\\"\\\\\\n\\u00e9\"}", "k", 1, "q\"\\\n\xc3\xa9"},
      {"{\"k\":\"0123456789abcdefXYZ\"}", "k", 1, "0123456789abcde"},
      {"{\"k\":\"cut", "k", 0, ""},
      {"[\"k\",\"v\"]", "k", 0, ""},
      {"{\"s\":\"}\\\"\",\"k\":\"after\"}", "k", 1, "after"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx_lobby_json_str(c.json, c.key, out, sizeof out), c.found) << c.json;
    // The buffer is shared by all cases, so a failed lookup must leave it empty; otherwise the
    // previous value would still be there.
    EXPECT_STREQ(out, c.value) << c.json;
  }
  EXPECT_EQ(psx_lobby_json_str(nullptr, "k", out, sizeof out), 0);
  EXPECT_EQ(psx_lobby_json_str("{}", "k", nullptr, 0), 0);
}

}  // namespace
