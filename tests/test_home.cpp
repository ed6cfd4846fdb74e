// Linked into every test binary: the program's per-user folders (state,
// configuration, data) point into the build tree, so no test writes into
// the home folder of whoever runs the tests, and the developer's lines are
// on. Runs before main, and before any folder is settled; tests that check
// the folder rules set their own.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The one case this process runs, from --gtest_filter=Suite.Case (ctest
// runs every case so, side by side), made a folder name; empty for a
// pattern, a list or none.
std::string one_case() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(f, arg, '\0')) {
    if (arg.rfind("--gtest_filter=", 0) != 0) continue;
    std::string c = arg.substr(15);
    if (c.empty() || c.find_first_of("*?:-") != std::string::npos) return {};
    for (char& ch : c)
      if (!std::isalnum((unsigned char)ch) && ch != '.' && ch != '_') ch = '_';
    return c.substr(0, 200);
  }
  return {};
}

struct TestHome {
  TestHome() {
    const std::string root = KELVANE_TEST_HOME;
    // A fresh tree has no such folder until some program writes below it;
    // a case that puts its own files there may run first.
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    // Each case its own state folder (diagnostics, debug-server files):
    // a case that empties its diagnostics folder never does it under
    // another case's files.
    const std::string only = one_case();
    setenv("XDG_STATE_HOME", (root + (only.empty() ? "/state" : "/state/case/" + only)).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("KELVANE_CONFIG_DIR", (root + "/config/kelvane").c_str(), 1);
    // The cases read the developer's lines (start-up, exit counters, the
    // guest's console text), as a developer's run prints them; a case about
    // a player's quiet run unsets it for the program it starts.
    setenv("PSX_VERBOSE", "1", 0);
  }
};
const TestHome s_test_home;

}  // namespace
