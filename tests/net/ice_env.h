// The ICE tests' world: the whole test process enters its own user and
// network namespace before main (while it still has one thread), so every
// candidate it applies, public-looking or not, can only reach addresses
// inside it. Loopback is up and carries three more addresses: 10.1.0.2 and
// 10.2.0.2 for two agents, 10.9.0.1 for coturn; `ice_block_direct` forbids
// traffic between the two agents' addresses (policy rules before the local
// table), so only the TURN relay joins them. Where no namespace can be made
// the tests fail with a sentence saying so; they never skip.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/transport/rnet_stun.h"
#include "tests/net/netns.h"
#include "tests/net/rnet_test_util.h"
#include "tests/scratch_dir.h"

namespace rnet_test {

inline const char* kIceAddrA = "10.1.0.2";
inline const char* kIceAddrB = "10.2.0.2";
inline const char* kIceTurnAddr = "10.9.0.1";
inline const char* kIceTurnUser = "kelvane";
inline const char* kIceTurnPass = "relay-secret";

// Empty when the namespace is there, else why it is not.
inline std::string& ice_netns_error() {
  static std::string error;
  return error;
}

inline bool ice_enter_netns() {
  const unsigned uid = unsigned(getuid()), gid = unsigned(getgid());
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    ice_netns_error() = "no private network namespace could be made (unshare failed); these tests need one";
    return false;
  }
  write_proc("/proc/self/setgroups", "deny");
  if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
    ice_netns_error() = "the private network namespace could not map this user";
    return false;
  }
  if (!ip_cmd("link set lo up") || !ip_cmd(std::string("addr add ") + kIceAddrA + "/32 dev lo") ||
      !ip_cmd(std::string("addr add ") + kIceAddrB + "/32 dev lo") ||
      !ip_cmd(std::string("addr add ") + kIceTurnAddr + "/32 dev lo")) {
    ice_netns_error() = "the private network namespace could not be set up with iproute2";
    return false;
  }
  return true;
}

#define ICE_REQUIRE_NETNS() ASSERT_TRUE(rnet_test::ice_netns_error().empty()) << rnet_test::ice_netns_error()

inline bool ice_block_direct() {
  const std::string a = kIceAddrA, b = kIceAddrB;
  return ip_cmd("rule add from " + a + " to " + b + " prohibit pref 10") &&
         ip_cmd("rule add from " + b + " to " + a + " prohibit pref 11");
}

// Debian's coturn as a TURN server on 10.9.0.1 with one long-term user,
// relaying to the namespace's own addresses.
struct IceCoturn {
  pid_t pid = -1;
  uint16_t port = 3478;
  ScratchDir dir;
  explicit IceCoturn(uint16_t listen_port = 3478) : port(listen_port) {
    const std::string db = (dir.root() / "turndb").string();
    const std::string pidf = (dir.root() / "turn.pid").string();
    const std::string log = (dir.root() / "turn.log").string();
    const std::string portarg = std::to_string(port);
    const std::string user = std::string(kIceTurnUser) + ":" + kIceTurnPass;
    pid = fork();
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("turnserver", "turnserver", "-n", "--listening-ip", kIceTurnAddr, "--relay-ip", kIceTurnAddr,
             "--listening-port", portarg.c_str(), "--lt-cred-mech", "--user", user.c_str(), "--realm",
             "kelvane.test", "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls", "--no-stdout-log",
             "--log-file", log.c_str(), "--pidfile", pidf.c_str(), "--db", db.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  // Bounded: ready once its listening socket shows in /proc/net/udp.
  bool wait_ready() {
    char needle[32];
    std::snprintf(needle, sizeof needle, ":%04X 00000000:0000", unsigned(port));
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != 0) return false;
      FILE* f = std::fopen("/proc/net/udp", "r");
      char line[512];
      bool found = false;
      while (f && std::fgets(line, sizeof line, f))
        if (std::strstr(line, needle)) found = true;
      if (f) std::fclose(f);
      if (found) return true;
      usleep(50000);
    }
    return false;
  }
  ~IceCoturn() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace rnet_test
