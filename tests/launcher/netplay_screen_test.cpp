// The Netplay screen's bind text from KXL_HOST_PORT and its texts for the
// server's error codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher/kxl_netplay.h"

namespace {

TEST(NetplayScreen, HostPortBecomesABindTextOnlyWhenItIsAPort) {
  struct Case {
    const char* value;  // null: unset
    const char* bind;
    bool complains;
  } cases[] = {
      {nullptr, "", false},         {"7800", "0.0.0.0:7800", false}, {"65535", "0.0.0.0:65535", false},
      {"0", "", true},              {"65536", "", true},             {"78x", "", true},
      {"%s%s%n", "", true},         {"", "", true},                  {"7800 ;rm", "", true},
      {"000000007800", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("KXL_HOST_PORT", c.value, 1);
    else
      unsetenv("KXL_HOST_PORT");
    testing::internal::CaptureStderr();
    EXPECT_EQ(kxl::netplay_bind_text(), c.bind);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kxl: ", 0) == 0, c.complains) << err;
  }
  unsetenv("KXL_HOST_PORT");
}

TEST(NetplayScreen, ServerErrorCodesReadAsTextsAndUnknownOnesAsThemselves) {
  EXPECT_EQ(kxl::lobby_error_text("bad_password"), "Wrong password");
  EXPECT_EQ(kxl::lobby_error_text("lobby_full"), "That room is full");
  EXPECT_EQ(kxl::lobby_error_text("rate_limited"), "rate_limited");
}

}  // namespace
