// The launcher's JSON reader: what parses into what, which errors come on
// which line, escapes, numbers under a decimal-comma locale, and the
// accessors that never fail.
#include "launcher/kxl_json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "launcher/kxl_skin_values.h"
#include "tests/launcher/launcher_test_util.h"

using kxl::Json;

namespace {

std::string error_of(const std::string& text) {
  Json v;
  std::string err;
  EXPECT_FALSE(kxl::parse_json(text, &v, &err)) << text;
  return err;
}

std::string hex_bytes(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Json, RefusesWithTheFirstErrorAndItsLine) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "line 1: unexpected end"},
      {"   // only a comment", "line 1: unexpected end"},
      {"[1, 2,]", "line 1: unexpected character"},
      {"{\"a\": 1,}", "line 1: expected string"},
      {"{5: 1}", "line 1: expected string"},
      {"{tru: 1}", "line 1: expected string"},
      {"{", "line 1: expected string"},
      {"{\"a\" 1}", "line 1: expected ':'"},
      {"{\"a\": 1 \"b\": 2}", "line 1: expected ',' or '}'"},
      {"[1 2]", "line 1: expected ',' or ']'"},
      {"[1", "line 1: expected ',' or ']'"},
      {"{\"a\":", "line 1: unexpected end"},
      {"1 x", "line 1: trailing characters"},
      {"truex", "line 1: trailing characters"},
      {"{\n\"a\": 1,\n\"b\": @\n}", "line 3: unexpected character"},
      {"\"abc", "line 1: unterminated string"},
      {"\"abc\\", "line 1: unterminated string"},
      {"/* open block\n\n", "line 3: unexpected end"},
      {"-", "line 1: unexpected character"},
      {"/ 1", "line 1: unexpected character"},
      // Finite numbers only: the reader's callers store floats and ints.
      {"1e999", "line 1: bad number"},
      {"[-1e999]", "line 1: bad number"},
      {"nan", "line 1: bad number"},
      {"inf", "line 1: bad number"},
      // Four hexadecimal digits, inside the text.
      {"\"\\u12\"", "line 1: bad escape"},
      {"\"\\u12", "line 1: bad escape"},
      {"\"\\u12g4\"", "line 1: bad escape"},
      {"\"\\ud83d\\uzz00\"", "line 1: bad escape"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(Json, NestingIsCappedBelowTheStack) {
  auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
  EXPECT_TRUE(doc(nested(kxl::kJsonMaxDepth)).is_array());
  EXPECT_EQ(error_of(nested(kxl::kJsonMaxDepth + 1)), "line 1: too deeply nested");
  std::string objects;
  for (int i = 0; i <= kxl::kJsonMaxDepth; ++i) objects += "{\"k\":";
  EXPECT_EQ(error_of(objects + "1"), "line 1: too deeply nested");
  // Far deeper than any stack would take without the cap.
  EXPECT_EQ(error_of(std::string(200000, '[')), "line 1: too deeply nested");
}

TEST(Json, BuildsTheTreeInDocumentOrder) {
  Json v = doc(
      "// skin\n{ \"name\": \"Neo\", /* block */ \"n\": -2.5e1, \"ok\": true, \"no\": false,\n"
      "  \"nil\": null, \"list\": [1, \"two\", [], {}], \"a\": 1, \"a\": 2 } // done");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.object.size(), 8u);
  EXPECT_EQ(v.object[0].first, "name");
  EXPECT_EQ(v["name"].string, "Neo");
  EXPECT_EQ(v["n"].number, -25.0);
  EXPECT_TRUE(v["ok"].is_bool() && v["ok"].boolean);
  EXPECT_TRUE(v["no"].is_bool() && !v["no"].boolean);
  EXPECT_TRUE(v.get("nil") && v["nil"].is_null());
  const Json& list = v["list"];
  ASSERT_EQ(list.array.size(), 4u);
  EXPECT_EQ(list.at(1).string, "two");
  EXPECT_TRUE(list.at(2).is_array());
  EXPECT_TRUE(list.at(3).is_object());
  EXPECT_EQ(v["a"].number, 1.0);  // duplicates kept, the first wins a lookup
  EXPECT_EQ(v.object[7].second.number, 2.0);
  // What strtod reads beyond JSON's own syntax.
  EXPECT_EQ(doc("+4").number, 4.0);
  EXPECT_EQ(doc("0x10").number, 16.0);
}

TEST(Json, AccessorsNeverFail) {
  Json v = doc("{\"n\": 3, \"arr\": [1, 2, 3]}");
  EXPECT_TRUE(v["missing"].is_null());
  EXPECT_TRUE(v["n"]["deeper"]["still"].is_null());
  EXPECT_EQ(v["n"].get("x"), nullptr);
  EXPECT_TRUE(v["arr"].at(5).is_null());
  EXPECT_TRUE(v["n"].at(0).is_null());
  EXPECT_EQ(&v["missing"], &kxl::kNull);
}

TEST(Json, DecodesEscapes) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"\"\\u00e9\"", "C3 A9"},
      {"\"\\u20AC\"", "E2 82 AC"},
      {"\"\\u0041\"", "41"},
      {"\"\\ud83d\\ude00\"", "F0 9F 98 80"},
      {"\"\\ud83dx\"", "EF BF BD 78"},        // a lone high half
      {"\"\\ude00\"", "EF BF BD"},            // a lone low half
      {"\"\\ud83d\\u0041\"", "EF BF BD 41"},  // a high half followed by no low half
      {"\"\\r\\b\\f\\t\\n\"", "0D 08 0C 09 0A"},
      {"\"\\\"\\\\\\/\\q\"", "22 5C 2F 71"},
      {"\"a\tb\"", "61 09 62"},  // control characters are kept as they are
  };
  for (const Case& c : cases) EXPECT_EQ(hex_bytes(doc(c.text).string), c.bytes) << c.text;
}

TEST(Json, OnFailureKeepsWhatWasBuilt) {
  Json v;
  v.kind = Json::Number;
  v.number = 9;
  std::string err = "untouched";
  ASSERT_FALSE(kxl::parse_json("[1, 2, x]", &v, &err));
  ASSERT_TRUE(v.is_array());
  EXPECT_EQ(v.at(1).number, 2.0);
  EXPECT_TRUE(kxl::parse_json("7", &v, nullptr));
  EXPECT_EQ(v.number, 7.0);
  EXPECT_FALSE(kxl::parse_json("", &v, nullptr));  // no error text asked for
}

// A decimal-comma locale must not change what 1.5 means, in JSON numbers or
// in length texts. The locale comes from the build tree (localedef), as a
// player's system would have it.
TEST(Json, NumbersIgnoreTheProcessLocale) {
  setenv("LOCPATH", KELVANE_TEST_LOCALE_DIR, 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE locale under " KELVANE_TEST_LOCALE_DIR;
  EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);  // the fault this guards against
  Json v;
  bool ok = kxl::parse_json("[1.5, 2.25e1, \"1.5vh\"]", &v, nullptr);
  kxl::Length len = kxl::parse_len(v.at(2));
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  ASSERT_TRUE(ok);
  EXPECT_EQ(v.at(0).number, 1.5);
  EXPECT_EQ(v.at(1).number, 22.5);
  EXPECT_EQ(len.unit, kxl::Unit::Vh);
  EXPECT_EQ(len.value, 1.5f);
}

}  // namespace
