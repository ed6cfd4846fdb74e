// The netplay request's layers: defaults, the environment (keywords matched
// exactly, switches that never clear), command-line options (a value option
// at the end of the line without its value is ignored and does not enable).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session/netplay_config.h"

namespace {

// Every variable the tests below set must be listed here, because clearing goes by this list
// alone; one left out would leak from one case into the next.
const char* kEnvNames[] = {"PSX_NETPLAY",        "PSX_NET_SLOT",          "PSX_NET_SLOTS",
                           "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",       "PSX_NET_PREDICTION",
                           "PSX_NET_SESSION_ID", "PSX_NET_BIND",          "PSX_NET_PEER",
                           "PSX_NET_TRANSPORT",  "PSX_NET_FORCE_TURN",    "PSX_NET_MODE",
                           "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

// Clears on entry and again on scope exit, which covers a test that returns early. Values the
// process started with are unset, not put back.
struct EnvGuard {
  EnvGuard() { clear(); }
  ~EnvGuard() { clear(); }
  static void clear() {
    for (const char* n : kEnvNames) unsetenv(n);
  }
};

// Defaults come first because the config starts uninitialised and the environment layer writes
// over them. The given variables stay set after the return, so a later psx_netplay_apply_env in
// the same test reads them again.
PsxNetplayConfig layered(const std::initializer_list<std::pair<const char*, const char*>>& env) {
  EnvGuard::clear();
  for (auto& kv : env) setenv(kv.first, kv.second, 1);
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  psx_netplay_apply_env(&c);
  return c;
}

TEST(NetplayConfig, DefaultsAloneRequestNoSession) {
  EnvGuard g;
  PsxNetplayConfig c = layered({});
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.slot_count, 2);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.prediction, 4);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer, "");
  EXPECT_STREQ(c.options_identity, "");
  // Null is accepted by both calls; returning at all is the check.
  psx_netplay_config_defaults(nullptr);
  psx_netplay_apply_env(nullptr);
}

// Numbers are kept as given at this layer: 9 slots and a delay of -4 come through unchanged, and
// the limits are applied only when a match starts. The member pointer lets one loop check every
// int field.
TEST(NetplayConfig, EnvironmentTable) {
  EnvGuard g;
  struct Case {
    const char* var;
    const char* value;
    int PsxNetplayConfig::*field;
    int want;
  } cases[] = {
      {"PSX_NETPLAY", "1", &PsxNetplayConfig::enabled, 1},
      {"PSX_NETPLAY", "0", &PsxNetplayConfig::enabled, 0},
      {"PSX_NETPLAY", "", &PsxNetplayConfig::enabled, 0},
      {"PSX_NET_SLOT", "3", &PsxNetplayConfig::local_slot, 3},
      {"PSX_NET_SLOTS", "9", &PsxNetplayConfig::slot_count, 9},
      {"PSX_NET_DELAY", "-4", &PsxNetplayConfig::input_delay, -4},
      {"PSX_NET_PREDICTION", "7", &PsxNetplayConfig::prediction, 7},
      {"PSX_NET_INPUT_PLAYER", "2", &PsxNetplayConfig::input_player, 2},
      {"PSX_NET_TRANSPORT", "lan", &PsxNetplayConfig::transport, PSX_NET_TRANSPORT_LAN},
      {"PSX_NET_TRANSPORT", "ICE", &PsxNetplayConfig::transport, PSX_NET_TRANSPORT_ICE},
      {"PSX_NET_TRANSPORT", "Lan", &PsxNetplayConfig::transport, PSX_NET_TRANSPORT_AUTO},
      {"PSX_NET_MODE", "rb", &PsxNetplayConfig::rollback, 1},
      {"PSX_NET_MODE", "rollback", &PsxNetplayConfig::rollback, 1},
      {"PSX_NET_MODE", "rollbackx", &PsxNetplayConfig::rollback, 0},
      {"PSX_NET_FORCE_TURN", "yes", &PsxNetplayConfig::force_turn, 1},
      {"PSX_NET_FORCE_TURN", "0", &PsxNetplayConfig::force_turn, 0},
      {"PSX_NET_GUEST_MEMCARD", "x", &PsxNetplayConfig::guest_memcard, 1},
      {"PSX_NET_HOST_SPECTATES", "0", &PsxNetplayConfig::host_spectates, 0},
  };
  for (const Case& k : cases) {
    PsxNetplayConfig c = layered({{k.var, k.value}});
    EXPECT_EQ(c.*k.field, k.want) << k.var << "=" << k.value;
  }
  // Checked apart from the table, whose pointers reach int fields only. The value lies above
  // 2147483647, so parsing it as a signed 32-bit number would not give it back.
  EXPECT_EQ(layered({{"PSX_NET_SESSION_ID", "4000000000"}}).session_id, 4000000000u);
}

// The mode is assigned both ways, so another word takes rollback from 1 back to 0, while an on/off
// switch such as PSX_NETPLAY can only set its field.
TEST(NetplayConfig, LaterLayersOverrideAndSwitchesNeverClear) {
  EnvGuard g;
  PsxNetplayConfig c = layered({{"PSX_NET_MODE", "rb"}, {"PSX_NET_DELAY", "7"}});
  setenv("PSX_NET_MODE", "delay-sync", 1);
  psx_netplay_apply_env(&c);
  EXPECT_EQ(c.rollback, 0);
  EXPECT_EQ(psx_netplay_apply_option(&c, "--netplay", nullptr), 1);
  EXPECT_EQ(psx_netplay_apply_option(&c, "--net-delay", "3"), 1);
  // Checked before the environment is applied again, since PSX_NET_DELAY still holds 7.
  EXPECT_EQ(c.input_delay, 3);
  setenv("PSX_NETPLAY", "0", 1);
  psx_netplay_apply_env(&c);
  EXPECT_EQ(c.enabled, 1) << "\"0\" cannot switch off what the command line asked for";
}

// The limit is 63 characters plus the terminator, and both the environment and the command line
// must keep to it.
TEST(NetplayConfig, LongTextsAreCut) {
  EnvGuard g;
  std::string longpeer(100, 'p');
  PsxNetplayConfig c = layered({{"PSX_NET_PEER", longpeer.c_str()}});
  EXPECT_EQ(std::string(c.peer), longpeer.substr(0, 63));
  psx_netplay_apply_option(&c, "--net-bind", longpeer.c_str());
  EXPECT_EQ(std::strlen(c.bind), 63u);
}

// Being recognised and enabling netplay are separate results: "--net-delay" without a value
// returns 1 but leaves enabled at 0. "--netplay-query" begins with "--netplay", so matching by
// prefix would wrongly take it.
TEST(NetplayConfig, CommandLineOptions) {
  struct Case {
    const char* name;
    const char* value;
    int known, enables;
  } cases[] = {
      {"--net-slot", "1", 1, 1},          {"--net-input-player", "3", 1, 1}, {"--net-peer", "127.0.0.1:7000", 1, 1},
      {"--net-session-id", "77", 1, 1},  {"--net-delay", nullptr, 1, 0},    {"--net-slots", "3", 0, 0},
      {"--netplay-query", "x", 0, 0},
  };
  // A fresh config for each row keeps an earlier row's enabled flag from hiding a failure.
  for (const Case& k : cases) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    EXPECT_EQ(psx_netplay_apply_option(&c, k.name, k.value), k.known) << k.name;
    EXPECT_EQ(c.enabled, k.enables) << k.name;
  }
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  psx_netplay_apply_option(&c, "--net-slot", "1");
  psx_netplay_apply_option(&c, "--net-session-id", "77");
  psx_netplay_apply_option(&c, "--net-peer", "127.0.0.1:7000");
  EXPECT_EQ(c.local_slot, 1);
  EXPECT_EQ(c.session_id, 77u);
  EXPECT_STREQ(c.peer, "127.0.0.1:7000");
}

}  // namespace
