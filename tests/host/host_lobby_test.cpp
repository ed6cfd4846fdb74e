// Start-up's part of the lobby: BIOS paths resolved in the configuration
// folder, the game's netplay switches handed over, and a hosted LAN room no
// longer started once the player is back from a match.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host_lobby.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_host_helpers.h"
#include "platform/plat_net.h"
#include "platform/plat_paths.h"

extern bool g_netplay_content_negotiation;
// The launcher's netplay entries (filled into its table by name).
extern "C" void ae_np_set_player_name(void*, const char* name);
extern "C" void ae_np_set_lobby_url(void*, const char* url);
extern "C" const char* ae_np_player_name(void*);

namespace {

class HostLobby : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvane-host-lobby-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("KELVANE_CONFIG_DIR", dir_.c_str(), 1);
    plat_paths_reset_for_tests();
    ae_np_lan_reset_for_tests();
  }
  void TearDown() override {
    ae_np_lan_reset_for_tests();
    ae_np_set_host_paths(nullptr, nullptr);
    g_netplay_content_negotiation = false;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    unsetenv("KELVANE_CONFIG_DIR");
    plat_paths_reset_for_tests();
  }
  std::string dir_;
};

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST_F(HostLobby, BiosPathsAndSwitches) {
  EXPECT_EQ(resolve_bios_path("bios/scph.bin", ""), dir_ + "/bios/scph.bin");
  EXPECT_EQ(resolve_bios_path("/abs/scph.bin", ""), "/abs/scph.bin");
  EXPECT_EQ(resolve_bios_path("", ""), "");
  EXPECT_EQ(discover_retail_bios_near("kelvane"), "");

  KelvaneV4::GameConfig cfg;
  cfg.content_negotiation = true;
  cfg.required_tracks = 2;
  host_lobby_configure(cfg, "kelvane");
  EXPECT_TRUE(g_netplay_content_negotiation);
  EXPECT_EQ(netplay_expect_for_disc("any.cue").tracks, 2);
  EXPECT_EQ(g_lnch_settings_path, dir_ + "/settings.toml");
}

TEST_F(HostLobby, BackFromAMatchTheRoomIsNoLongerStarted) {
  host_lobby_after_match();  // no room: nothing is written
  EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
  AeLanLobbyState st;
  st.host_endpoint = "127.0.0.1:7777";
  st.started = true;
  ASSERT_TRUE(ae_np_write_lan_state(st));
  host_lobby_after_match();
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(back));
  EXPECT_FALSE(back.started);
}

// The hosting process opens its room's port again (the match had it), so
// its guests hear the room once more.
TEST_F(HostLobby, BackFromAMatchTheHostsRoomListensAgain) {
  int err = 0;
  PlatSocket probe = plat_udp_socket(&err);
  PlatInetAddr any = {};
  any.family = PLAT_AF_INET;
  ASSERT_EQ(plat_net_bind(probe, any), 0);
  const int port = plat_net_local_port(probe);
  plat_net_close(probe);
  AeLanLobbyState st;
  st.host_endpoint = "127.0.0.1:" + std::to_string(port);
  st.started = true;
  ASSERT_TRUE(ae_np_write_lan_state(st));
  g_lnch_hosting_lan = true;
  ae_np_lan_udp_close();
  host_lobby_after_match();
  EXPECT_NE(g_lnch_lan_udp, PLAT_SOCKET_INVALID);
  EXPECT_EQ(plat_net_local_port(g_lnch_lan_udp), port);
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(back));
  EXPECT_FALSE(back.started);
  ae_np_lan_udp_close();
  g_lnch_hosting_lan = false;
}

}  // namespace

namespace {

// The netplay name and server come from settings.toml at start and go back
// into it, beside its other lines, when the player changes them.
TEST_F(HostLobby, TheNetplayNameAndServerAreReadAtStartAndKeptWhenChanged) {
  const std::string path = dir_ + "/settings.toml";
  write_text(path, "# the player's note\n[netplay]\nplayer_name = \"Zed\"\n");
  host_lobby_configure(KelvaneV4::GameConfig{}, "kelvane");
  EXPECT_STREQ(ae_np_player_name(nullptr), "Zed");

  ae_np_set_player_name(nullptr, "Ann");
  ae_np_set_lobby_url(nullptr, "ws://127.0.0.1:9/lobby");
  const std::string kept = read_text(path);
  EXPECT_NE(kept.find("# the player's note"), std::string::npos) << kept;
  EXPECT_NE(kept.find("player_name = \"Ann\""), std::string::npos) << kept;
  EXPECT_NE(kept.find("lobby_url = \"ws://127.0.0.1:9/lobby\""), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Zed"), std::string::npos) << kept;
}

// A settings.toml that cannot be read is the player's to mend: a new name
// is used but never written over it.
TEST_F(HostLobby, AnUnreadableSettingsFileIsLeftAsItIs) {
  const std::string path = dir_ + "/settings.toml";
  const std::string broken = "[netplay\nplayer_name = \"Zed\n";
  write_text(path, broken);
  host_lobby_configure(KelvaneV4::GameConfig{}, "kelvane");
  ae_np_set_player_name(nullptr, "Bo");
  EXPECT_STREQ(ae_np_player_name(nullptr), "Bo");
  EXPECT_EQ(read_text(path), broken);
}

}  // namespace
