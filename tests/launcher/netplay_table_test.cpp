// The host's netplay table as the game information build stores and
// publishes it. This test links the launcher alone, without the lobby's
// ae_np_ functions, so it defines one stand-in for every entry the host
// fills and hands the table those, as the host hands over the lobby's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/lnch_netplay.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define STANDIN_S(result, name, params) \
  result ae_np_##name params { return (result)0; }
#define STANDIN_L STANDIN_S
#define STANDIN_M STANDIN_S
#define STANDIN_E(result, name, params)
#define STANDIN_(n, fill, result, name, params) STANDIN_##fill(result, name, params)
extern "C" {
VANTRO_NETPLAY_ENTRIES(STANDIN_)
}

#define STANDIN_ENTRY_S(name) .name = ae_np_##name,
#define STANDIN_ENTRY_L STANDIN_ENTRY_S
#define STANDIN_ENTRY_M STANDIN_ENTRY_S
#define STANDIN_ENTRY_E(name) .name = nullptr,
#define STANDIN_ENTRY_(n, fill, result, name, params) STANDIN_ENTRY_##fill(name)
const VantroCNetplayCallbacks kStandins = {.ctx = nullptr, VANTRO_NETPLAY_ENTRIES(STANDIN_ENTRY_)};

namespace {

struct Entry {
  int number;
  char fill;           // 'S', 'L', 'M' or 'E'
  const char* name;
  const void* now;     // the table's entry as it stands
  const void* filled;  // what the host puts there, null for an empty entry
};

#define ADDR_S(name) reinterpret_cast<const void*>(&ae_np_##name)
#define ADDR_L ADDR_S
#define ADDR_M ADDR_S
#define ADDR_E(name) nullptr

std::vector<Entry> entries() {
  const VantroCNetplayCallbacks& t = g_lnch_netplay_callbacks;
  return {
#define ENTRY_(n, fill, result, name, params) \
  {n, #fill[0], #name, reinterpret_cast<const void*>(t.name), ADDR_##fill(name)},
      VANTRO_NETPLAY_ENTRIES(ENTRY_)
#undef ENTRY_
  };
}

bool is_mod_entry(int n) { return (n >= 46 && n <= 52) || (n >= 56 && n <= 61); }
bool is_empty_entry(int n) {
  return (n >= 53 && n <= 55) || n == 62 || n == 63 || n == 89 || (n >= 112 && n <= 117) || n == 122;
}

class NetplayTable : public ::testing::Test {
 protected:
  void SetUp() override {
    lnch_netplay_set_entries(&kStandins);
    saved_ = g_lnch_netplay_callbacks;
  }
  void TearDown() override {
    g_lnch_netplay_callbacks = saved_;
    lnch_netplay_set_entries(nullptr);
  }
  VantroCNetplayCallbacks saved_;
};

TEST_F(NetplayTable, StaticEntriesAreTheFirst45AndEmptyOnesMatchTheList) {
  for (const Entry& e : entries()) {
    SCOPED_TRACE(std::to_string(e.number) + " " + e.name);
    EXPECT_EQ(e.fill == 'S', e.number <= 45);
    EXPECT_EQ(e.fill == 'M', is_mod_entry(e.number));
    EXPECT_EQ(e.fill == 'E', is_empty_entry(e.number));
  }
  EXPECT_EQ(g_lnch_netplay_callbacks.ctx, nullptr);
}

TEST_F(NetplayTable, FillWithNegotiationStoresEntries46To125) {
  VantroCGameInfo info;
  VANTRO_ZERO(&info);
  EXPECT_EQ(lnch_netplay_publish(&info, 2, 1), 1);
  for (const Entry& e : entries()) {
    SCOPED_TRACE(std::to_string(e.number) + " " + e.name);
    EXPECT_EQ(e.now, e.filled) << (e.fill == 'E' ? "an empty entry was set" : "entry not stored");
  }
  EXPECT_EQ(info.netplay_available, 1);
  EXPECT_EQ(info.netplay, &g_lnch_netplay_callbacks);
  EXPECT_EQ(g_lnch_netplay_available, 1);
  EXPECT_EQ(lnch_netplay_first_missing(1), 0);
}

TEST_F(NetplayTable, WithoutNegotiationTheModEntriesStayNull) {
  VantroCGameInfo info;
  VANTRO_ZERO(&info);
  lnch_netplay_publish(&info, 2, 1);  // a build with negotiation first: the next must clear them
  EXPECT_EQ(lnch_netplay_publish(&info, 3, 0), 1);
  for (const Entry& e : entries()) {
    SCOPED_TRACE(std::to_string(e.number) + " " + e.name);
    if (e.fill == 'M' || e.fill == 'E')
      EXPECT_EQ(e.now, nullptr);
    else
      EXPECT_EQ(e.now, e.filled);
  }
  EXPECT_EQ(info.netplay, &g_lnch_netplay_callbacks);
}

TEST_F(NetplayTable, EveryBuildStoresTheEntriesAgain) {
  g_lnch_netplay_callbacks.chat_send = nullptr;
  g_lnch_netplay_callbacks.relay_via_ice_set = nullptr;
  EXPECT_EQ(lnch_netplay_publish(nullptr, 2, 0), 1);
  EXPECT_EQ(g_lnch_netplay_callbacks.chat_send, &ae_np_chat_send);
  EXPECT_EQ(g_lnch_netplay_callbacks.relay_via_ice_set, &ae_np_relay_via_ice_set);
}

TEST_F(NetplayTable, PublishedOnlyForTwoToFourPlayers) {
  const struct {
    int players;
    int available;
  } cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {16, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.players);
    VantroCGameInfo info;
    VANTRO_ZERO(&info);
    info.netplay_available = 1 - c.available;  // stale values must be overwritten both ways
    info.netplay = c.available ? nullptr : &g_lnch_netplay_callbacks;
    EXPECT_EQ(lnch_netplay_publish(&info, c.players, 1), c.available);
    EXPECT_EQ(info.netplay_available, c.available);
    EXPECT_EQ(info.netplay, c.available ? &g_lnch_netplay_callbacks : nullptr);
    EXPECT_EQ(g_lnch_netplay_available, c.available);
  }
}

// A program that handed over no lobby publishes nothing and says nothing:
// netplay is simply not in it.
TEST_F(NetplayTable, WithoutTheLobbysFunctionsNothingIsPublishedOrSaid) {
  lnch_netplay_set_entries(nullptr);
  EXPECT_EQ(g_lnch_netplay_callbacks.connect, nullptr) << "the first 45 entries go too";
  VantroCGameInfo info;
  VANTRO_ZERO(&info);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lnch_netplay_publish(&info, 2, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(info.netplay, nullptr);
  EXPECT_EQ(lnch_netplay_first_missing(1), 1);
}

// A table with entries this host should fill left null is withheld, and the
// first gap is named once.
TEST_F(NetplayTable, AnIncompleteTableIsWithheld) {
  g_lnch_netplay_callbacks.pump = nullptr;
  VantroCGameInfo info;
  VANTRO_ZERO(&info);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lnch_netplay_publish(&info, 2, 1), 0);
  lnch_netplay_publish(&info, 2, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(info.netplay_available, 0);
  EXPECT_EQ(info.netplay, nullptr);
  EXPECT_EQ(lnch_netplay_first_missing(1), 5);
  EXPECT_EQ(err, "kelvane: netplay unavailable: entry 5 (pump) of the netplay table is missing\n");

  // A mod entry only counts while negotiation is on.
  g_lnch_netplay_callbacks = saved_;
  lnch_netplay_publish(nullptr, 2, 0);
  EXPECT_EQ(lnch_netplay_first_missing(0), 0);
  EXPECT_EQ(lnch_netplay_first_missing(1), 46);
}

}  // namespace
