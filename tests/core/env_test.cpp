// Numbers from the environment are read strictly: a typo never turns into
// 0 or "no limit" without a word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/core/psx_env.h"

namespace {

// A row with ok false carries 0 only as filler, since its value is not checked. The two ends of
// int64_t parse, while 9223372036854775808, one past the top, must fail instead of wrapping or
// saturating.
TEST(PsxEnv, OnlyWholeDecimalNumbersParse) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},         {"42", true, 42},      {"-7", true, -7},     {"+9", true, 9},
      {"9223372036854775807", true, INT64_MAX},      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},             {"", false, 0},       {"abc", false, 0},
      {"12x", false, 0},      {" 5", false, 0},      {"5 ", false, 0},     {"-", false, 0},
      {"0x10", false, 0},     {"1e3", false, 0},     {"--1", false, 0},
  };
  for (const Case& c : cases) {
    // 99 is no row's expected value, so a parser that reports success without storing a result
    // fails the check below.
    int64_t v = 99;
    EXPECT_EQ(psx_parse_int_strict(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int64_t v = 0;
  EXPECT_FALSE(psx_parse_int_strict(nullptr, &v));
}

// Default 5, range 1 to 10. PSX_ENV_REFUSE answers an out-of-range number with the default and a
// message; PSX_ENV_CLAMP moves it to the nearer end without one, so 11 gives 10 and -4 gives 1.
// Text that is no number gets the default and a message under both.
TEST(PsxEnv, ABadValueIsNamedOnceAndTheDefaultApplies) {
  struct Case {
    const char* value;  // null: unset
    PsxEnvRange range;
    int64_t expect;
    bool named;
  } cases[] = {
      {nullptr, PSX_ENV_REFUSE, 5, false}, {"", PSX_ENV_REFUSE, 5, false},   {"3", PSX_ENV_REFUSE, 3, false},
      {"abc", PSX_ENV_REFUSE, 5, true},    {"0", PSX_ENV_REFUSE, 5, true},   {"-1", PSX_ENV_REFUSE, 5, true},
      {"11", PSX_ENV_REFUSE, 5, true},     {"11", PSX_ENV_CLAMP, 10, false}, {"-4", PSX_ENV_CLAMP, 1, false},
      {"x1", PSX_ENV_CLAMP, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The process environment outlives a row, so each row sets or removes the variable itself.
    if (c.value) setenv("KELVANE_TEST_NUMBER", c.value, 1);
    else unsetenv("KELVANE_TEST_NUMBER");
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_env_int("KELVANE_TEST_NUMBER", 5, 1, 10, c.range), c.expect);
    std::string said = testing::internal::GetCapturedStderr();
    if (c.named) {
      // Position 0 means the message begins with the variable and its raw text. A named row needs
      // a non-null value, because a std::string is built from it here.
      EXPECT_EQ(said.find("kelvane: KELVANE_TEST_NUMBER=\"" + std::string(c.value) + "\""), 0u) << said;
      EXPECT_NE(said.find("using the default"), std::string::npos) << said;
      // The first newline is also the last character.
      EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line";
    } else {
      EXPECT_EQ(said, "");
    }
  }
  unsetenv("KELVANE_TEST_NUMBER");
}

}  // namespace
