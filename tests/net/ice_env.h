// The ICE tests' world: the whole test process enters its own user and
// network namespace before main (while it still has one thread), so every
// candidate it applies, public-looking or not, can only reach addresses
// inside it. Loopback is up and carries two more addresses, 10.1.0.2 and
// 10.2.0.2, for agents that reach each other directly; IceCoturn builds the
// relay world below, where they cannot. Where no namespace can be made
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
      !ip_cmd(std::string("addr add ") + kIceAddrB + "/32 dev lo")) {
    ice_netns_error() = "the private network namespace could not be set up with iproute2";
    return false;
  }
  return true;
}

// Once per process, whichever test file's static initialiser comes first.
inline bool ice_netns_ready() {
  static const bool ok = ice_enter_netns();
  return ok;
}

#define ICE_REQUIRE_NETNS() ASSERT_TRUE(rnet_test::ice_netns_error().empty()) << rnet_test::ice_netns_error()

// The relay world: coturn runs in a network namespace of its own, joined to
// this one by two veth links, one for each agent: 10.11.0.2 (this side) to
// 10.11.0.1 and 10.12.0.2 to 10.12.0.1. The server listens and relays on
// 10.19.0.1, reached through either link; its namespace forwards nothing,
// so an agent's datagram for the other agent's address (sent out of its own
// link, as libnice binds each socket to its interface) goes nowhere: the
// only way between the two is the relay.
inline const char* kRelayAddrA = "10.11.0.2";
inline const char* kRelayAddrB = "10.12.0.2";
inline const char* kIceTurnAddr = "10.19.0.1";
inline const char* kIceTurnUser = "kelvane";
inline const char* kIceTurnPass = "relay-secret";

struct IceCoturn {
  pid_t pid = -1;
  uint16_t port = 3478;
  ScratchDir dir;
  std::string error;
  IceCoturn() {
    const std::string db = (dir.root() / "turndb").string();
    const std::string pidf = (dir.root() / "turn.pid").string();
    const std::string log = (dir.root() / "turn.log").string();
    const std::string portarg = std::to_string(port);
    const std::string user = std::string(kIceTurnUser) + ":" + kIceTurnPass;
    int up[2], go[2];
    if (pipe(up) != 0 || pipe(go) != 0) {
      error = "no pipe";
      return;
    }
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(go[1]);
      char c = 1;
      if (unshare(CLONE_NEWNET) != 0) _exit(77);
      if (write(up[1], &c, 1) != 1 || read(go[0], &c, 1) != 1 || c != 1) _exit(78);
      if (!ip_cmd("link set lo up") || !ip_cmd(std::string("addr add ") + kIceTurnAddr + "/32 dev lo") ||
          !ip_cmd("addr add 10.11.0.1/24 dev da0") || !ip_cmd("addr add 10.12.0.1/24 dev db0") ||
          !ip_cmd("link set da0 up") || !ip_cmd("link set db0 up"))
        _exit(79);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("turnserver", "turnserver", "-n", "--listening-ip", kIceTurnAddr, "--relay-ip", kIceTurnAddr,
             "--listening-port", portarg.c_str(), "--lt-cred-mech", "--user", user.c_str(), "--realm",
             "kelvane.test", "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls", "--no-stdout-log",
             "--log-file", log.c_str(), "--pidfile", pidf.c_str(), "--db", db.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(up[1]);
    close(go[0]);
    char c = 0;
    const std::string ns = std::to_string(pid);
    const std::string turn = kIceTurnAddr;
    bool ok = read(up[0], &c, 1) == 1 && ip_cmd("link add da type veth peer name da0 netns " + ns) &&
              ip_cmd("link add db type veth peer name db0 netns " + ns) &&
              ip_cmd(std::string("addr add ") + kRelayAddrA + "/24 dev da") &&
              ip_cmd(std::string("addr add ") + kRelayAddrB + "/24 dev db") && ip_cmd("link set da up") &&
              ip_cmd("link set db up") && ip_cmd("route add " + turn + " via 10.11.0.1 dev da") &&
              ip_cmd("route add " + turn + " via 10.12.0.1 dev db metric 10");
    c = ok ? 1 : 0;
    if (write(go[1], &c, 1) != 1) ok = false;
    close(up[0]);
    close(go[1]);
    if (!ok) error = "the relay namespace could not be joined to the test's with veth links";
  }
  // Bounded: ready once its listening socket shows in its namespace's
  // /proc/<pid>/net/udp. False with `error` saying why.
  bool wait_ready() {
    if (pid <= 0 || !error.empty()) return false;
    char needle[32], path[64];
    std::snprintf(needle, sizeof needle, ":%04X 00000000:0000", unsigned(port));
    std::snprintf(path, sizeof path, "/proc/%d/net/udp", int(pid));
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != 0) {
        error = "turnserver exited (is coturn installed?)";
        return false;
      }
      FILE* f = std::fopen(path, "r");
      char line[512];
      bool found = false;
      while (f && std::fgets(line, sizeof line, f))
        if (std::strstr(line, needle)) found = true;
      if (f) std::fclose(f);
      if (found) return true;
      usleep(50000);
    }
    error = "turnserver did not listen within 5 s";
    return false;
  }
  // The links would go with the server's namespace, but only some time
  // later: deleted here, the next server can make them again at once.
  ~IceCoturn() {
    if (std::system("ip link del da 2>/dev/null; ip link del db 2>/dev/null") != 0) {
    }
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace rnet_test
