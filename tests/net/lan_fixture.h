// A LAN room test's own world: a fresh configuration folder (so the state
// file is the test's alone) and every process-wide value of the room, the
// seats and the match settings back at its start value.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/lobby/lan_discovery.h"
#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_seats.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "net/lobby/lobby_match_caps.h"
#include "platform/plat_paths.h"

class LanRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvane-lan-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("KELVANE_CONFIG_DIR", dir_.c_str(), 1);
    plat_paths_reset_for_tests();
    reset_all();
  }
  void TearDown() override {
    reset_all();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    unsetenv("KELVANE_CONFIG_DIR");
    plat_paths_reset_for_tests();
  }
  static void reset_all() {
    ae_np_lan_transport_reset_for_tests();
    ae_np_lan_discovery_reset_for_tests();
    ae_np_lan_reset_for_tests();
    ae_np_lan_seats_reset_for_tests();
    ae_np_match_caps_reset_for_tests();
  }
  // A hosted room of `seats` seats with the host in seat 0.
  static AeLanLobbyState room(int seats = 4) {
    AeLanLobbyState st;
    st.room_name = "Den";
    st.host_endpoint = "127.0.0.1:7777";
    st.slot_count = seats;
    st.slot_names[0] = "Host";
    st.slot_ids[0] = ae_np_lan_local_player_id();
    return st;
  }
  std::string dir_;
};
