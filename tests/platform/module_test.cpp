/*
 * Loads shared modules through the plat_module calls and checks both outcomes: symbols that
 * resolve to working code and data, and failures that return null with a reason in the caller's
 * buffer. Two small fixture modules supply the symbols and the unbound reference.
 */
#include "platform/plat_module.h"

#include <gtest/gtest.h>

#include <string>

TEST(PlatModule, OpensFindsSymbolsAndCloses) {
  char err[512] = "";
  PlatModule* m = plat_module_open(PLATFORM_FIXTURE_MODULE, err, sizeof err);
  ASSERT_NE(m, nullptr) << err;
  // Symbols come back untyped, so nothing checks this signature: it has to match the fixture's own
  // int(int), or the call is undefined.
  auto fn = reinterpret_cast<int (*)(int)>(plat_module_symbol(m, "fixture_answer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(20), 41);
  auto tag = static_cast<const char*>(plat_module_symbol(m, "fixture_tag"));
  ASSERT_NE(tag, nullptr);
  EXPECT_STREQ(tag, "fixture-module");

  EXPECT_EQ(plat_module_symbol(m, "fixture_absent"), nullptr);
  EXPECT_EQ(plat_module_symbol_err(m, "fixture_absent", err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("fixture_absent"), std::string::npos) << err;
  plat_module_close(m);
  plat_module_close(nullptr);
}

TEST(PlatModule, LoadFailuresCarryTheLoadersReason) {
  struct Case {
    const char* path;
    const char* expect;  // in the message besides the path
  } cases[] = {
      {"/nonexistent/kelvane/module.so", "No such file"},
      {PLATFORM_FIXTURE_UNBOUND, "fixture_nowhere_defined"},  // bound at open
      {KELVANE_TEST_DATA_DIR, ""},                             // a folder
  };
  for (const Case& c : cases) {
    // Fresh for each case, so one case's message can't satisfy the next.
    char err[512] = "";
    EXPECT_EQ(plat_module_open(c.path, err, sizeof err), nullptr) << c.path;
    std::string msg = err;
    EXPECT_NE(msg.find(std::string("cannot load ") + c.path), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
  }
  char err[64] = "";
  EXPECT_EQ(plat_module_open(nullptr, err, sizeof err), nullptr);
  EXPECT_STRNE(err, "");
}
