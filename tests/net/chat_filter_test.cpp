// The chat filter on a small list of our own and on the shipped one, and
// the chat report's JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/transport/rnet_chat.h"

namespace {

const char kWords[] =
    "darn\n"
    "~blast\n"
    "heck\n"
    "bum\n"
    "foo bar\n"  // spaces inside an entry are ignored: "foobar"
    "moose\n"
    "zapp\r\n";

struct SmallList {
  SmallList() { rnet_chat_filter_set_words(kWords, sizeof kWords - 1); }
  ~SmallList() {
    unsetenv("RNET_CHAT_FILTER");
    rnet_chat_filter_set_words(nullptr, 0);
  }
};

std::string filtered(const std::string& in, int* spans = nullptr) {
  std::vector<char> buf(in.begin(), in.end());
  buf.push_back(0);
  const int n = rnet_chat_filter_apply(buf.data(), buf.size());
  if (spans) *spans = n;
  return buf.data();
}

TEST(ChatFilter, WholeWordsAndAnywhere) {
  SmallList list;
  EXPECT_EQ(rnet_chat_filter_word_count(), 7);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"darn", "****"},
      {"oh darn!", "oh ****!"},
      {"DARN it", "**** it"},
      {" darn ", " **** "},
      {"darning", "darning"},
      {"undarn", "undarn"},
      {"unDARNed", "unDARNed"},
      {"kablasted", "ka*****ed"},  // anywhere
      {"d.a.r.n", "*******"},      // over four letters: joiners inside the span
      {"d-a_r n'", "*******'"},
      {"b.u.m", "b.u.m"},  // three letters: no joiners
      {"bum", "***"},
      {"daaaarrrnnn", "***********"},  // stretched letters
      {"mose", "mose"},                // a doubled letter stays needed
      {"moooose", "*******"},
      {"foobar", "******"},
      {"zapp", "****"},
      {"zap", "zap"},
      {"darn darn", "**** ****"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.in), c.out) << c.in;
  int spans = 0;
  filtered("darn heck blast", &spans);
  EXPECT_EQ(spans, 3);
  filtered("nothing here", &spans);
  EXPECT_EQ(spans, 0);
}

TEST(ChatFilter, FoldingCaseAccentsDigitsAndFullWidth) {
  SmallList list;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"D4RN", "****"},
      {"h3ck", "****"},
      {"b|ast", "*****"},  // "|" reads as l
      {"dárn", "****"},                          // Latin-1: 2 bytes became 1
      {"\xC4\x8F" "arn", "****"},                // ď (Extended-A)
      {"\xEF\xBD\x84\xEF\xBD\x81rn", "****"},    // ｄａ full-width
      {"\xEF\xBC\xA4" "ARN", "****"},            // Ｄ
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.in), c.out) << c.in;
  // A masked 2-byte letter shrinks the text by one byte.
  EXPECT_EQ(filtered("h\xC3\xA9" "ck!").size(), 5u);
}

TEST(ChatFilter, BadBytesLongTextsAndTheSwitch) {
  SmallList list;
  // A bad byte is a separator and stays; the word before it is masked.
  EXPECT_EQ(filtered("darn\xFF"), "****\xFF");
  EXPECT_EQ(filtered("x \xC3"), "x \xC3");  // a cut lead byte alone: nothing to mask
  EXPECT_EQ(filtered("darn \xC3"), "**** \xC3");
  // Past 1,024 code points the words are still found, also across the
  // windows' boundaries.
  for (size_t pad : {1020u, 1024u, 1500u, 3000u}) {
    std::string t(pad, 'x');
    t += " darn ";
    t += std::string(510, 'y');
    t += " blast";
    const std::string want = std::string(pad, 'x') + " **** " + std::string(510, 'y') + " *****";
    EXPECT_EQ(filtered(t), want) << pad;
  }
  // A buffer without a NUL inside its size ends with one inside it.
  char raw[5] = {'d', 'a', 'r', 'n', '!'};
  EXPECT_EQ(rnet_chat_filter_apply(raw, sizeof raw), 1);
  EXPECT_STREQ(raw, "****");
  // The switch, read at load.
  setenv("RNET_CHAT_FILTER", "0", 1);
  rnet_chat_filter_set_words(kWords, sizeof kWords - 1);
  EXPECT_EQ(rnet_chat_filter_enabled(), 0);
  EXPECT_EQ(filtered("darn"), "darn");
  for (const char* on : {"1", "yes", "off", ""}) {
    setenv("RNET_CHAT_FILTER", on, 1);
    rnet_chat_filter_set_words(kWords, sizeof kWords - 1);
    EXPECT_EQ(rnet_chat_filter_enabled(), 1) << on;
  }
  char dst[8];
  EXPECT_EQ(rnet_chat_filter_copy("oh darn it", dst, sizeof dst), 1);
  EXPECT_STREQ(dst, "oh ****");
  EXPECT_EQ(rnet_chat_filter_copy(nullptr, dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "");
}

TEST(ChatFilter, TheShippedList) {
  rnet_chat_filter_set_words(nullptr, 0);
  const int n = rnet_chat_filter_word_count();
  EXPECT_GE(n, 400);
  EXPECT_LE(n, 1024);
  EXPECT_EQ(rnet_chat_filter_enabled(), 1);
  EXPECT_EQ(filtered("what the fuck"), "what the ****");
  EXPECT_EQ(filtered("F.U.C.K"), "*******");
  EXPECT_EQ(filtered("a classic class assignment"), "a classic class assignment");
  EXPECT_EQ(filtered("\xD1\x81\xD1\x83\xD0\xBA\xD0\xB0"), "****");  // Cyrillic
  EXPECT_EQ(filtered("hello world, nice race"), "hello world, nice race");
}

TEST(ChatReport, Json) {
  const RnetChatReportContext ctx = {"Zephrun", "0.2.0", "psx", "lobby.example", "L1", "lobby"};
  const char* one[] = {"m1"};
  char out[4096];
  size_t n = rnet_chat_report_build(out, sizeof out, one, 1, nullptr, "bad \"words\"\n\x01", &ctx);
  EXPECT_EQ(std::string(out, n),
            "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"bad \\\"words\\\"\\n\\u0001\","
            "\"game\":\"Zephrun\",\"game_version\":\"0.2.0\",\"platform\":\"psx\",\"server\":\"lobby.example\","
            "\"lobby\":\"L1\",\"scope\":\"lobby\",\"mids\":[\"m1\"]}");
  // 20 ids give the first 16; empty and null ones are skipped.
  std::vector<std::string> ids;
  std::vector<const char*> ptrs;
  for (int i = 0; i < 20; ++i) ids.push_back("id" + std::to_string(i));
  for (auto& s : ids) ptrs.push_back(s.c_str());
  ptrs[3] = "";
  ptrs[4] = nullptr;
  n = rnet_chat_report_build(out, sizeof out, ptrs.data(), 20, "spam", "", nullptr);
  ASSERT_GT(n, 0u);
  const std::string r(out, n);
  EXPECT_NE(r.find("\"id15\"]}"), std::string::npos) << r;
  EXPECT_EQ(r.find("id16"), std::string::npos);
  EXPECT_EQ(r.find("\"id3\""), std::string::npos);
  EXPECT_NE(r.find("\"reason\":\"spam\""), std::string::npos);
  // Refusals.
  EXPECT_EQ(rnet_chat_report_build(out, 63, one, 1, "x", "", &ctx), 0u);
  EXPECT_EQ(rnet_chat_report_build(out, 100, one, 1, "x", "", &ctx), 0u);  // does not fit
  EXPECT_EQ(rnet_chat_report_build(out, sizeof out, nullptr, 1, "x", "", &ctx), 0u);
  EXPECT_EQ(rnet_chat_report_build(out, sizeof out, one, 0, "x", "", &ctx), 0u);
  const char* empty[] = {"", nullptr};
  EXPECT_EQ(rnet_chat_report_build(out, sizeof out, empty, 2, "x", "", &ctx), 0u);
  // The note is cut at 500 bytes before escaping; an id at 95 escaped bytes.
  const std::string long_note(600, 'n'), long_id(200, 'i');
  const char* lid[] = {long_id.c_str()};
  n = rnet_chat_report_build(out, sizeof out, lid, 1, "x", long_note.c_str(), &ctx);
  const std::string cut(out, n);
  EXPECT_NE(cut.find("\"" + std::string(500, 'n') + "\""), std::string::npos);
  EXPECT_NE(cut.find("\"" + std::string(95, 'i') + "\"]"), std::string::npos);
}

}  // namespace
