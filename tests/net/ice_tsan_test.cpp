// The ICE agent under the thread sanitizer: create, restart and destroy
// while datagrams flow, inside the test's own network namespace.
#include <gtest/gtest.h>

#include "tests/net/ice_stress.h"

namespace {

[[maybe_unused]] const bool g_in_netns = rnet_test::ice_netns_ready();

TEST(RnetIceTsan, CreateRestartAndDestroyUnderTraffic) {
  ICE_REQUIRE_NETNS();
  for (int round = 0; round < 4; ++round) rnet_test::ice_stress_round(round);
}

}  // namespace
