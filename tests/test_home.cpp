// Linked into every test binary: the program's per-user folders (state,
// configuration, data) point into the build tree, so no test writes into
// the home folder of whoever runs the tests. Runs before main, and before
// any folder is settled; tests that check the folder rules set their own.
#include <cstdlib>
#include <string>

namespace {

struct TestHome {
  TestHome() {
    const std::string root = KELVANE_TEST_HOME;
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("KELVANE_CONFIG_DIR", (root + "/config/kelvane").c_str(), 1);
  }
};
const TestHome s_test_home;

}  // namespace
