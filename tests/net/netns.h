// Private network namespaces for tests that broadcast, multicast or play a
// router: nothing they send can leave the test. The body runs in a forked
// child inside a new user and network namespace (root inside it), and its
// exit status is the verdict: 0 passed, 77 no namespace could be made,
// anything else failed.
#pragma once
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace rnet_test {

inline bool write_proc(const char* path, const std::string& text) {
  FILE* f = std::fopen(path, "w");
  if (!f) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

inline int in_private_netns(int (*body)()) {
  std::fflush(nullptr);
  const unsigned uid = unsigned(getuid()), gid = unsigned(getgid());
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
    // Root inside (as "unshare -r" maps it), so that the programs the body
    // runs (ip) keep their capabilities across exec.
    write_proc("/proc/self/setgroups", "deny");
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      _exit(77);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Runs one iproute2 command line in the current namespace; true on success.
// A failing command says so on standard error.
inline bool ip_cmd(const std::string& args) {
  const std::string line = "ip " + args + " 2>&1";
  if (std::system(line.c_str()) == 0) return true;
  std::fprintf(stderr, "netns: \"ip %s\" failed\n", args.c_str());
  return false;
}

// A LAN inside this namespace: veth "lan0" 10.77.0.2/24 (this machine) and
// its peer "rtr0" 10.77.0.1/24 (the router, also the default gateway), lo up.
// `extra` addresses go on the router's side (another LAN host, a public one).
inline bool netns_router_lan(const char* const* extra = nullptr, int n_extra = 0) {
  bool ok = ip_cmd("link set lo up") && ip_cmd("link add lan0 type veth peer name rtr0") &&
            ip_cmd("addr add 10.77.0.2/24 dev lan0") && ip_cmd("addr add 10.77.0.1/24 dev rtr0") &&
            ip_cmd("link set lan0 up") && ip_cmd("link set rtr0 up") &&
            ip_cmd("route add default via 10.77.0.1 dev lan0");
  for (int i = 0; ok && i < n_extra; ++i) ok = ip_cmd(std::string("addr add ") + extra[i] + " dev rtr0");
  return ok;
}

}  // namespace rnet_test
