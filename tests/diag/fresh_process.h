// Runs a check in a child process started afresh (a new image of the test
// program, through gtest's "threadsafe" death-test style), for rings that
// live for the whole process and decide their switches once: the child sees
// them as the program sees them at start-up. The child's failures fail the
// test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

template <class F>
void in_fresh_process(F&& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
