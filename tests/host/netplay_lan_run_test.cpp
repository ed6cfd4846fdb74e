// LAN play in the real program: two kelvane processes under one X display,
// each with its own folders, driven by UI scripts on the Netplay screen.
// A hosts a room with a password; B joins by address, first with a wrong
// password, then seated, and both show both seats; A starts, both report
// the start, both launchers close and both programs play the match from
// the launcher's record in step for 600 frames. (Chat and the seat swap
// cross between two processes in the lobby's own tests; the way back to
// the room is lobby_match_test.sh's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat_net.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The match's digest lines (one every 32 ticks), in order.
std::vector<std::string> digests(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find("kelvane: rb live dig") != std::string::npos) lines.push_back(line);
  return lines;
}

int free_udp_port() {
  int err = 0;
  PlatSocket s = plat_udp_socket(&err);
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  plat_net_bind(s, a);
  const int p = plat_net_local_port(s);
  plat_net_close(s);
  return p;
}

struct Player {
  fs::path dir;
  std::vector<std::string> env;
  Player(const char* name, const std::string& script, std::vector<std::string> more) : dir(host_test_scratch(name)) {
    fs::create_directories(dir / "home");
    const char* display = std::getenv("DISPLAY");
    std::ofstream(dir / "script.kxl") << script;
    // The match ends after 600 frames on both sides.
    env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy", "HOME=" + (dir / "home").string(),
           "VANTRO_PREGAME=1", "KXL_NO_AUTOSCAN=1", "KXL_SURFACE=all", "KXL_SCRIPT=" + (dir / "script.kxl").string(),
           "KELVANE_EXIT_AFTER_FRAMES=600"};
    env.insert(env.end(), more.begin(), more.end());
  }
};

const std::string kDemo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso";

// The name field starts with the default name: emptied, then typed.
std::string name_step(const char* name) {
  return "tap Player name\nwait 2\nkey End\n"
         "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\nkey Backspace\nkey Backspace\ntext " +
         std::string(name) + "\nwait 2\n";
}

TEST(HostNetplayLan, TwoProgramsHostJoinAndStart) {
  const std::string port = std::to_string(free_udp_port());
  // The host waits for its guest's seat and chat line, then starts.
  Player a("netplay_lan_a",
           "wait 5\ntap nav:Netplay\nwait 3\n" + name_step("Ann") +
               "tap field:lobby_name\nwait 2\ntext Den\ntap field:password\nwait 2\ntext sesame\nwait 2\n"
               "tap LAN only\nwait 2\ntap Host\nwait 30\nseen seat:Ann\n"
               "sleep 10\nseen seat:Bo\ntap Start race\nsleep 60\n",
           {"KXL_HOST_PORT=" + port});
  Player b("netplay_lan_b",
           "wait 5\ntap nav:Netplay\nwait 3\n" + name_step("Bo") +
               "sleep 4\ntap field:password\nwait 2\ntext wrong\ntap field:address\nwait 2\ntext 127.0.0.1:" + port +
               "\nwait 2\ntap join:address\nwait 10\nseen Wrong password\n"
               "tap field:password\nwait 2\nkey End\nkey Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n"
               "key Backspace\nwait 2\ntext sesame\nwait 2\ntap join:address\nwait 20\nseen seat:Ann\n"
               "seen seat:Bo\nsleep 60\n",
           {});
  auto ra = host_start_program({"--disc", kDemo}, a.dir, a.env, false);
  auto rb = host_start_program({"--disc", kDemo}, b.dir, b.env, false);
  const HostRun out_a = host_wait_program(ra, 0);
  const HostRun out_b = host_wait_program(rb, 0);
  EXPECT_EQ(out_a.exit_code, 0) << out_a.output;
  EXPECT_EQ(out_b.exit_code, 0) << out_b.output;
  EXPECT_TRUE(has(out_a.output, "failures=0")) << out_a.output;
  EXPECT_TRUE(has(out_b.output, "failures=0")) << out_b.output;
  EXPECT_TRUE(has(out_a.output, "kelvane: LAN match started (session 2)")) << out_a.output;
  EXPECT_TRUE(has(out_b.output, "kelvane: LAN match started by the host (session 2)")) << out_b.output;
  // The launcher's record: the host binds the room's port and drives slot
  // 0, the guest reaches it and drives slot 1, in the room's session.
  EXPECT_TRUE(has(out_a.output, "psx_netplay: started transport=lan slot=0 ")) << out_a.output;
  EXPECT_TRUE(has(out_a.output, "session=2 ")) << out_a.output;
  EXPECT_TRUE(has(out_a.output, "bind=0.0.0.0:" + port + " peer=\n")) << out_a.output;
  EXPECT_TRUE(has(out_b.output, "psx_netplay: started transport=lan slot=1 ")) << out_b.output;
  EXPECT_TRUE(has(out_b.output, "bind=0.0.0.0:0 peer=127.0.0.1:" + port)) << out_b.output;
  const std::vector<std::string> da = digests(out_a.output), db = digests(out_b.output);
  ASSERT_GE(std::min(da.size(), db.size()), 17u) << "600 frames make 18 digests";
  for (size_t i = 0; i < 17; ++i) EXPECT_EQ(da[i], db[i]) << "digest " << i;
}

}  // namespace
