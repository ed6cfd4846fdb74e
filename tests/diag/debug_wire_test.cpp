// The client's side of the wire (what kelvane-debug and the tests send and
// how they judge a reply) and the reply helpers every command family builds
// its listings with (windows over a ring, the entry budget).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_wire.h"

namespace {

namespace fs = std::filesystem;

// Thirty-two hex digits, used both as the token the request cases expect to see appended and as
// the content the token file case must read back.
const std::string kTok = "0123456789abcdef0123456789abcdef";

TEST(DebugWire, RequestLines) {
  struct Case {
    std::string cmd;
    DebugWireArgs args;
    std::string line;
  } cases[] = {
      {"frame", {}, "{\"cmd\":\"frame\",\"id\":1,\"token\":\"" + kTok + "\"}\n"},
      {"read_ram",
       {{"addr", "0x80010000"}, {"len", "16"}, {"n", "-5"}, {"big", "1234567890123456789"}, {"note", "a\"b\\c\n"}},
       "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x80010000\",\"len\":16,\"n\":-5,\"big\":\"1234567890123456789\","
       "\"note\":\"a\\\"b\\\\c\\u000A\",\"token\":\"" +
           kTok + "\"}\n"},
      {"frame", {{"id", "9"}}, "{\"cmd\":\"frame\",\"id\":9,\"token\":\"" + kTok + "\"}\n"},
      {"x", {{"v", "-"}, {"w", ""}}, "{\"cmd\":\"x\",\"id\":1,\"v\":\"-\",\"w\":\"\",\"token\":\"" + kTok + "\"}\n"},
  };
  // The 1 is the id used when the arguments carry none; an "id" argument replaces it, so the third
  // case sends 9 and no second id. Whole decimal numbers such as 16 and -5 go out bare. Hex, a
  // lone "-", an empty value and the 19-digit number stay quoted; that last one lies above 2^53,
  // where a reader holding numbers as doubles would lose digits. The token comes last and a
  // newline ends the line.
  for (const Case& c : cases) EXPECT_EQ(debug_wire_request(c.cmd, 1, c.args, kTok), c.line) << c.cmd;

  struct Raw {
    std::string json, line;
  } raws[] = {
      {R"({"cmd":"frame","id":3})", "{\"cmd\":\"frame\",\"id\":3,\"token\":\"" + kTok + "\"}\n"},
      {R"(  {"cmd":"frame","token":"mine"} )", "{\"cmd\":\"frame\",\"token\":\"mine\"}\n"},
      {"{ }", "{ \"token\":\"" + kTok + "\"}\n"},
      {"frame", ""},
      {"{\"cmd\":\"frame\"}\n{\"cmd\":\"quit\"}", ""},
  };
  // Raw text keeps its own fields and gets the token before the closing brace only if it has none:
  // "mine" survives. "{ }" gains no comma, since nothing precedes the token. Text that is not an
  // object, or that holds two lines, gives an empty string, so one call cannot send two commands.
  for (const Raw& r : raws) EXPECT_EQ(debug_wire_raw(r.json, kTok), r.line) << r.json;
}

TEST(DebugWire, VerdictsAndTokenFiles) {
  struct Case {
    const char* reply;
    int ok;
  } cases[] = {
      {"{\"id\":1,\"ok\":true}\n", 1},
      {"{\"event\":\"watchpoint\",\"addr\":\"0x1\"}\n{\"id\":1,\"ok\":true}\n", 1},
      {"{\"id\":1,\"ok\":false,\"error\":\"missing addr\"}\n", 0},
      {"{\"ok\":false,\"err\":\"emu busy or frozen\"}\n", 0},
      {"{\"id\":1,\"ok\":true,\"note\":\"\\\"ok\\\":false\"}\n", 1},
      {"", -1},
      {"garbage\n", -1},
  };
  // The verdict has three values: 1 accepted, 0 refused, -1 no reply to judge. An event line ahead
  // of the reply does not count as the reply, and an escaped "ok":false inside a note string must
  // not be mistaken for the real field.
  for (const Case& c : cases) EXPECT_EQ(debug_wire_reply_ok(c.reply), c.ok) << c.reply;

  const fs::path dir = fs::path(KELVANE_TEST_HOME) / "wire_tokens";
  fs::create_directories(dir);
  // The file ends in a newline that must not reach the token; the comparison with kTok below would
  // fail on it.
  std::ofstream(dir / "good") << kTok << "\n";
  std::ofstream(dir / "short") << "abc\n";
  std::string token, err;
  EXPECT_EQ(debug_wire_read_token((dir / "good").string(), &token, &err), 0) << err;
  EXPECT_EQ(token, kTok);
  EXPECT_EQ(debug_wire_read_token((dir / "short").string(), &token, &err), -1);
  EXPECT_NE(err.find("holds no token"), std::string::npos) << err;
  EXPECT_EQ(debug_wire_read_token((dir / "none").string(), &token, &err), -1);
  EXPECT_NE(err.find("is the server running"), std::string::npos) << err;
  // Only the end of the path is checked, because the folder in front of it depends on the
  // environment.
  EXPECT_NE(debug_wire_token_path(4797).find("/debug-4797.token"), std::string::npos);

  std::string reply;
  EXPECT_EQ(debug_wire_exchange(1, "{}\n", 100, &reply, &err), -1) << "nobody listens on port 1";
  EXPECT_NE(err.find("no debug server"), std::string::npos) << err;
}

TEST(DebugReplyHelpers, RingWindows) {
  struct Case {
    uint64_t total, capacity, lo, hi;
    uint64_t oldest, wlo, whi;
  } cases[] = {
      {300000, 262144, 0, 300000, 37856, 37856, 300000},
      {10, 262144, 0, 10, 0, 0, 10},
      {10, 262144, 4, 6, 0, 4, 6},
      {300000, 262144, 5, 6, 37856, 37856, 37856},
      {300000, 262144, 400000, 500000, 37856, 300000, 300000},
      {0, 16, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The ring holds the last capacity entries, so the oldest is total - capacity, or 0 while it
    // has not filled: 300000 - 262144 = 37856. Both ends are then clamped between oldest and
    // total. A request wholly outside collapses to an empty window: 5..6 becomes 37856..37856, and
    // 400000..500000 becomes 300000..300000.
    const DebugRingWindow w = debug_ring_window(c.total, c.capacity, c.lo, c.hi);
    EXPECT_EQ(w.oldest, c.oldest) << c.total << " " << c.lo;
    EXPECT_EQ(w.lo, c.wlo) << c.total << " " << c.lo;
    EXPECT_EQ(w.hi, c.whi) << c.total << " " << c.lo;
  }
  const DebugRingWindow t = debug_ring_tail(100, 16, 5);
  EXPECT_EQ(t.lo, 95u);
  EXPECT_EQ(t.hi, 100u);
  EXPECT_EQ(debug_ring_tail(100, 16, 50).lo, 84u) << "never before the oldest held";
  // Fewer entries exist than are asked for. The counts are unsigned, so a plain 3 - 50 would wrap
  // to a huge start instead of 0.
  EXPECT_EQ(debug_ring_tail(3, 16, 50).lo, 0u);
  EXPECT_EQ(debug_clamp(0, 1, 256), 1);
  EXPECT_EQ(debug_clamp(5000, 1, 2048), 2048);
}

TEST(DebugReplyHelpers, TheBudgetEndsAListBetweenEntries) {
  DebugReply r;
  // 1024 is the room in the buffer and 40 the budget, so here the budget ends the list long before
  // the buffer does.
  ASSERT_TRUE(debug_reply_open(&r, 1024, 40));
  debug_reply_put(&r, "[");
  int written = 0;
  for (int i = 0; i < 100; ++i)
    if (debug_reply_entry(&r, "\"entry %02d\"", i)) ++written;
  // Plain puts still work once the budget is spent, which lets a caller close the list and report
  // how many entries went in.
  debug_reply_put(&r, "],%u", r.emitted);
  EXPECT_TRUE(r.full);
  // The text grows to 1, 11, 22, 33 and 44 characters. The fourth entry starts below 40 and is
  // written whole although it ends past it; the fifth is refused.
  EXPECT_EQ(written, 4);
  EXPECT_EQ(std::string(r.buf), "[\"entry 00\",\"entry 01\",\"entry 02\",\"entry 03\"],4");
  // Starting another list in the same reply resets the full flag and the entry count.
  debug_reply_list(&r);
  EXPECT_FALSE(r.full);
  EXPECT_EQ(r.emitted, 0u);
  debug_reply_free(&r);

  // An entry that does not fit whole leaves nothing of itself behind.
  ASSERT_TRUE(debug_reply_open(&r, 300, 300));
  debug_reply_put(&r, "[");
  EXPECT_TRUE(debug_reply_entry(&r, "%s", std::string(100, 'a').c_str()));
  // With its comma this entry would bring the text to 202 characters, yet it is refused, so
  // entries cannot use all 300. The check below also shows that no stray comma is left.
  EXPECT_FALSE(debug_reply_entry(&r, "%s", std::string(100, 'b').c_str()));
  EXPECT_EQ(std::string(r.buf), "[" + std::string(100, 'a'));
  debug_reply_free(&r);

  struct Key {
    const char* request;
    int got;
    uint64_t value;
  } keys[] = {
      {R"({"k":"0x1F"})", DEBUG_KEY_OK, 31}, {R"({"k":"017"})", DEBUG_KEY_OK, 15}, {R"({"k":17})", DEBUG_KEY_OK, 17},
      {R"({"k":""})", DEBUG_KEY_OK, 0},      {R"({"k":"1x"})", DEBUG_KEY_BAD, 0},  {R"({"k":-1})", DEBUG_KEY_BAD, 0},
      {R"({"k":true})", DEBUG_KEY_BAD, 0},   {R"({})", DEBUG_KEY_ABSENT, 0},
  };
  for (const Key& k : keys) {
    uint64_t v = 0;
    // Strings follow C prefixes: "0x1F" is 31 and "017" is octal, 1 * 8 + 7 = 15. An empty string
    // counts as 0, while trailing characters, a negative number or a boolean are bad, and a
    // missing key has its own result.
    EXPECT_EQ(debug_key_cnum(k.request, "k", &v), k.got) << k.request;
    // The value is compared only on success; what a bad or absent key leaves in v is not fixed
    // here.
    if (k.got == DEBUG_KEY_OK) {
      EXPECT_EQ(v, k.value) << k.request;
    }
  }
}

}  // namespace
