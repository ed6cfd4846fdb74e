// The Netplay screen's bind text from KXL_HOST_PORT and its texts for the
// server's error codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher/kxl_netplay.h"

namespace {

// A refused value gives the same empty text as an unset one, and just the complaint on stderr
// tells them apart. The cases pin both ends of the range, with 65535 taken and 0 and 65536
// refused. Trailing characters are refused too, as is "000000007800", although its number would be
// 7800.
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
    // rfind from position 0 can match at the very start alone, so this asks whether the output
    // begins with the prefix.
    EXPECT_EQ(err.rfind("kxl: ", 0) == 0, c.complains) << err;
  }
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("KXL_HOST_PORT");
}

TEST(NetplayScreen, ServerErrorCodesReadAsTextsAndUnknownOnesAsThemselves) {
  EXPECT_EQ(kxl::lobby_error_text("bad_password"), "Wrong password");
  EXPECT_EQ(kxl::lobby_error_text("lobby_full"), "That room is full");
  EXPECT_EQ(kxl::lobby_error_text("rate_limited"), "rate_limited");
}

}  // namespace

// ---- the block list and flags ------------------------------------------------------------

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher/kxl_app.h"
#include "launcher/api/vantro_c_api.h"
#include "launcher/api/vantro_netplay_api.h"

namespace {

// An app with a settings folder of its own. The parts point into each other: app to info, info to
// the text of config and to table, and table back to this object. It must therefore not be copied,
// and config_ini_path has to be set again whenever config changes.
struct BlockHost {
  std::filesystem::path dir;
  std::string config;
  VantroCGameInfo info{};
  VantroCNetplayCallbacks table{};
  std::vector<std::string> told;
  kxl::App app;
  explicit BlockHost(const char* sub) {
    // The process id keeps parallel runs apart and sub keeps the tests of one run apart.
    dir = std::filesystem::temp_directory_path() / ("kxl_blocks_" + std::to_string(getpid()) + sub);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    config = (dir / "config.ini").string();
    info.config_ini_path = config.c_str();
    info.netplay_available = 1;
    info.netplay = &table;
    table.ctx = this;
    // Keeps every list as it was handed over, so told shows both how often the host was told and
    // what.
    table.set_blocks = [](void* ctx, const char* list) {
      static_cast<BlockHost*>(ctx)->told.emplace_back(list);
      return 0;
    };
    app.game = &info;
  }
  ~BlockHost() { std::filesystem::remove_all(dir); }
  std::string file() const {
    std::ifstream in(dir / "moderation.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(NetplayBlocks, FlagTexts) {
  EXPECT_EQ(kxl::flag_text(""), "");
  EXPECT_EQ(kxl::flag_text(nullptr), "");
  EXPECT_EQ(kxl::flag_text("de"), "[de]");
}

TEST(NetplayBlocks, TheListLivesBesideTheSettingsAndKeepsOtherKeys) {
  BlockHost h("a");
  EXPECT_EQ(kxl::moderation_path(h.app), (h.dir / "moderation.ini").string());
  {
    std::ofstream out(h.dir / "moderation.ini");
    // Split at the commas this gives "a", " ", "b", "" and "c"; the blank and empty parts are
    // dropped, which leaves a, b and c. Saving rewrites the accounts line alone.
    out << "; the player's notes\n[blocked]\naccounts = a, ,b,,c\n[other]\nkeep = 1\n";
  }
  kxl::netplay_load_blocks(h.app);
  EXPECT_EQ(h.app.np_blocked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(h.told.empty()) << "a loaded list is not sent until it changes";
  ASSERT_TRUE(kxl::netplay_save_blocks(h.app));
  EXPECT_EQ(h.file(), "; the player's notes\n[blocked]\naccounts = a,b,c\n[other]\nkeep = 1\n");
  EXPECT_EQ(h.told, (std::vector<std::string>{"a,b,c"}));
}

TEST(NetplayBlocks, AMissingOrDuplicatedListReadsAsItStands) {
  BlockHost h("b");
  // Loading replaces the list and does not add to it, so this entry must go even when there is no
  // file.
  h.app.np_blocked = {"stale"};
  kxl::netplay_load_blocks(h.app);
  EXPECT_TRUE(h.app.np_blocked.empty()) << "no file, no blocks";
  {
    std::ofstream out(h.dir / "moderation.ini");
    out << "[blocked]\naccounts = x,y,x\n";
  }
  kxl::netplay_load_blocks(h.app);
  EXPECT_EQ(h.app.np_blocked, (std::vector<std::string>{"x", "y", "x"}));
}

TEST(NetplayBlocks, AFailedSaveSaysSoAndStillTellsTheHost) {
  BlockHost h("c");
  // The block list lives beside config.ini, so a folder that does not exist makes the save fail.
  h.config = (h.dir / "no-such-folder" / "config.ini").string();
  h.info.config_ini_path = h.config.c_str();
  h.app.np_blocked = {"a"};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kxl::netplay_save_blocks(h.app));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kxl: "), std::string::npos);
  EXPECT_EQ(h.app.np_status, "Could not save the block list");
  EXPECT_EQ(h.told, (std::vector<std::string>{"a"}));
}

}  // namespace
