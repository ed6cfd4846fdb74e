// Present-shot staging: one capture at a time, never for an empty path.
#include <gtest/gtest.h>

#include "host/host_frame.h"

TEST(HostPresentShot, OneStagedCaptureAtATime) {
  EXPECT_EQ(present_shot_request(nullptr), 0);
  EXPECT_EQ(present_shot_request(""), 0);
  uint64_t seq = present_shot_seq();
  EXPECT_EQ(present_shot_request("first.png"), 1);
  EXPECT_EQ(present_shot_request("second.png"), 0) << "a staged capture is not replaced";
  EXPECT_EQ(present_shot_seq(), seq) << "nothing completes before a frame is presented";
}
