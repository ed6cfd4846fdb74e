// Mod controller sources and pad transforms: registration checks, the
// one-call-per-frame cache, validation with rate-limited messages, and the
// neutral frame after a removal.
#include <gtest/gtest.h>

#include "runtime/input/mod_pad.h"
#include "tests/input/fake_host_input.h"

namespace {

// Registers mod controller sources and pad transforms, then samples and runs them as a frame would
// and checks the result, the log text and the number of callback calls. Both callbacks work alike:
// they count the call in g_calls, copy out a prepared struct and return a prepared result, so a
// test scripts the next answer by writing these globals. SetUp restores valid answers. A source's
// answer is kept for the frame, so mod_controller_source_begin_frame has to run before a changed
// g_next is seen; transforms need no such step.
int g_calls = 0;
PSXModControllerState g_next{};
int g_ret = 1;

int source(PSXModControllerState* s) {
  g_calls++;
  // With g_ret at 0 the caller's struct stays as it was passed in, which lets a test look at how
  // the caller handles a source that writes nothing.
  if (g_ret) *s = g_next;
  return g_ret;
}

PSXModPadOutput g_out{};
int g_tret = 1;
int transform(const PSXModPadFrame*, PSXModPadOutput* out, const PSXModPadTransform*) {
  g_calls++;
  if (g_tret) *out = g_out;
  return g_tret;
}

class ModPad : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    g_calls = 0;
    // The fields are struct_size, buttons, the four stick bytes lx, ly, rx, ry and analog. A
    // cleared button bit means held, so 0xFFFE holds one button.
    g_next = {28, 0xFFFE, 10, 20, 30, 40, 1};
    g_ret = 1;
    // The order is struct_size, buttons, type, axis0 to axis3, then twist_i, twist_ii and twist_l.
    g_out = {40, 0xFFF0, 1, 1, 2, 3, 4, 0, 0, 0};
    g_tret = 1;
  }
};

TEST_F(ModPad, SourceSampledOncePerFrameAndDigitalSticksCentred) {
  // Slots run from 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(psx_mod_set_controller_source(4, source), 0);
  ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
  EXPECT_TRUE(mod_controller_source_present(0));
  EXPECT_TRUE(mod_controller_source_connected(0));
  PSXModControllerState s;
  // Starts at 9 so that a written 0 can be told from a variable left untouched.
  int rel = 9;
  ASSERT_EQ(mod_controller_source_sample(0, &s, &rel), 1);
  EXPECT_EQ(rel, 0);
  EXPECT_EQ(s.buttons, 0xFFFEu);
  EXPECT_EQ(s.lx, 10u);
  ASSERT_EQ(mod_controller_source_sample(0, &s, nullptr), 1);
  EXPECT_EQ(g_calls, 1);
  mod_controller_source_begin_frame();
  // g_next.lx is still 10, so the 0x80 seen below comes from the analog flag being 0. The buttons
  // pass through unchanged.
  g_next.analog = 0;
  mod_controller_source_sample(0, &s, &rel);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(s.lx, 0x80u);
  EXPECT_EQ(s.ry, 0x80u);
  EXPECT_EQ(s.buttons, 0xFFFEu);
  // A source that writes nothing: neutral, not counted as invalid.
  mod_controller_source_begin_frame();
  g_ret = 0;
  mod_controller_source_sample(0, &s, &rel);
  EXPECT_EQ(s.buttons, 0xFFFFu);
  EXPECT_EQ(s.analog, 1u);
  EXPECT_EQ(mod_controller_source_sample(1, &s, &rel), 0);
  EXPECT_EQ(mod_controller_source_sample(0, nullptr, &rel), 0);
}

TEST_F(ModPad, InvalidStatesAreNeutralAndLoggedEvery600) {
  ASSERT_EQ(psx_mod_set_controller_source(2, source), 1);
  // Each case breaks one rule: a button bit above the low 16, a wrong struct_size, a stick value
  // above 255, and an analog flag other than 0 or 1.
  struct Case {
    PSXModControllerState s;
  } cases[] = {{{28, 0x10000, 1, 1, 1, 1, 1}}, {{24, 0, 1, 1, 1, 1, 1}}, {{28, 0, 256, 1, 1, 1, 1}},
               {{28, 0, 1, 1, 1, 1, 2}}};
  PSXModControllerState out;
  for (const Case& c : cases) {
    // The failure count starts again with each reset and registration. Otherwise the second case
    // would read "2 so far" and might not be logged.
    mod_controller_source_reset();
    ASSERT_EQ(psx_mod_set_controller_source(2, source), 1);
    g_next = c.s;
    mod_controller_source_begin_frame();
    testing::internal::CaptureStderr();
    mod_controller_source_sample(2, &out, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.lx, 0x80u);
    EXPECT_NE(err.find("mod controller source (player 2) returned an invalid state"), std::string::npos);
    EXPECT_NE(err.find("(1 so far)"), std::string::npos) << err;
  }
  g_next = {28, 0x10000, 1, 1, 1, 1, 1};
  testing::internal::CaptureStderr();
  // The last case left the count at 1. These 599 silent failures bring it to 600, and the next
  // one, number 601, is logged: exactly 600 after the first.
  for (int i = 0; i < 599; i++) {
    mod_controller_source_begin_frame();
    mod_controller_source_sample(2, &out, nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  mod_controller_source_begin_frame();
  testing::internal::CaptureStderr();
  mod_controller_source_sample(2, &out, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("buttons 0x10000 lx 1 ly 1 rx 1 ry 1 analog 1); delivering neutral (601 so far)"),
            std::string::npos)
      << err;
}

TEST_F(ModPad, RemovalDeliversOneNeutralReleasedFrame) {
  psx_mod_set_controller_source(1, source);
  PSXModControllerState s;
  int rel = 0;
  mod_controller_source_sample(1, &s, &rel);
  // The connected flag takes 0 or 1, so 2 is refused and changes nothing.
  EXPECT_EQ(psx_mod_set_controller_source_connected(1, 2), 0);
  EXPECT_EQ(psx_mod_set_controller_source_connected(1, 0), 1);
  EXPECT_FALSE(mod_controller_source_connected(1));
  EXPECT_EQ(psx_mod_set_controller_source_connected(3, 1), 0);  // no source there
  psx_mod_set_controller_source(1, nullptr);
  EXPECT_FALSE(mod_controller_source_present(1));
  // No new frame has begun since the sample above, yet the removal shows at once: the stored state
  // is not handed out again. The next frame then has nothing to deliver.
  ASSERT_EQ(mod_controller_source_sample(1, &s, &rel), 1);
  EXPECT_EQ(rel, 1);
  EXPECT_EQ(s.buttons, 0xFFFFu);
  mod_controller_source_begin_frame();
  EXPECT_EQ(mod_controller_source_sample(1, &s, &rel), 0);
  // Reset at a mod activation: every installed source is released once.
  psx_mod_set_controller_source(0, source);
  psx_mod_set_controller_source(3, source);
  mod_controller_source_reset();
  mod_controller_source_begin_frame();
  EXPECT_EQ(mod_controller_source_sample(0, &s, &rel), 1);
  EXPECT_EQ(rel, 1);
  EXPECT_EQ(mod_controller_source_sample(3, &s, &rel), 1);
  EXPECT_EQ(mod_controller_source_sample(1, &s, &rel), 0);
  // Only the first sample of this test reached the callback. Released frames are made without
  // calling it.
  EXPECT_EQ(g_calls, 1);
}

TEST_F(ModPad, TransformRegistrationChecks) {
  // The first row checks the whole message, the other refusals only the field at fault.
  // allowed_types has one bit per type: 0x2 leaves out the initial type 0, and 0x10 lies beyond
  // the four types. The accepted row must stay last, because the refused rows expect an empty
  // slot, reported as 0xFFFFFFFF.
  struct Case {
    PSXModPadTransform t;
    int ok;
    const char* message;
  } cases[] = {
      {{24, 0x2, 0, 0, transform}, 0, "struct_size 24 (expected 24), callback set, allowed_types 0x2, initial_type 0"},
      {{20, 0x1, 0, 0, transform}, 0, "struct_size 20 (expected 24)"},
      {{24, 0x1, 0, 0, nullptr}, 0, "callback NULL"},
      {{24, 0x10, 0, 0, transform}, 0, "allowed_types 0x10"},
      {{24, 0xF, 4, 0, transform}, 0, "initial_type 4"},
      {{24, 0xB, 3, 0, transform}, 1, nullptr},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_pad_transform(1, &c.t), c.ok);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.message) {
      EXPECT_NE(err.find("kelvane: mod pad transform (player 1) rejected: "), std::string::npos);
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(mod_pad_transform_initial_type(1), 0xFFFFFFFFu);
    }
  }
  EXPECT_EQ(mod_pad_transform_initial_type(1), 3u);
  PSXModPadTransform bad = {24, 0x2, 0, 0, transform};
  testing::internal::CaptureStderr();
  psx_mod_set_pad_transform(1, &bad);  // refused: the slot keeps the previous one
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(mod_pad_transform_initial_type(1), 3u);
  // The slot is checked even when the call is a removal.
  EXPECT_EQ(psx_mod_set_pad_transform(4, nullptr), 0);
}

TEST_F(ModPad, TransformRunValidatesAndReleases) {
  PSXModPadTransform t = {24, 0xB, 0, 0, transform};  // types 0, 1, 3
  ASSERT_EQ(psx_mod_set_pad_transform(0, &t), 1);
  // The neutral and prefilled outputs below take their type, 1, from this frame.
  PSXModPadFrame f = {44, 0, 0xFFEF, 11, 12, 13, 14, 1, 1, 0, 0};
  PSXModPadOutput out;
  ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFF0u);
  EXPECT_EQ(out.axis3, 4u);
  // Type 2 not allowed: the neutral output of the frame's type.
  g_out.type = 2;
  testing::internal::CaptureStderr();
  mod_pad_transform_run(0, &f, nullptr, &out);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.buttons, 0xFFFFu);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.axis0, 0x80u);
  EXPECT_NE(err.find("mod pad transform (player 0) returned an invalid frame (struct_size 40, type 2, buttons "
                     "0xfff0); delivering neutral (1 so far)"),
            std::string::npos)
      << err;
  // Type 3 is allowed this time; the fault is twist_i at 256, one more than a byte holds.
  g_out = {40, 0, 3, 1, 1, 1, 1, 256, 0, 0};
  testing::internal::CaptureStderr();
  mod_pad_transform_run(0, &f, nullptr, &out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the second failure is not logged
  EXPECT_EQ(out.buttons, 0xFFFFu);
  // A callback that produces nothing: the prefilled output.
  g_tret = 0;
  mod_pad_transform_run(0, &f, nullptr, &out);
  // With no previous output the prefill comes from the frame: its buttons, type and axes, with the
  // twist values at 0.
  EXPECT_EQ(out.struct_size, 40u);
  EXPECT_EQ(out.buttons, 0xFFEFu);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.axis0, 11u);
  EXPECT_EQ(out.axis3, 14u);
  EXPECT_EQ(out.twist_i + out.twist_ii + out.twist_l, 0u);
  // With a previous output the prefill is that output, twist values included, and the frame's
  // buttons are not used.
  PSXModPadOutput prev = {40, 0x1234, 3, 5, 6, 7, 8, 9, 10, 11};
  mod_pad_transform_run(0, &f, &prev, &out);
  EXPECT_EQ(out.buttons, 0x1234u);
  EXPECT_EQ(out.twist_l, 11u);
  // Removal: one neutral output, then nothing.
  ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
  ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFFu);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 0);
  EXPECT_EQ(mod_pad_transform_run(0, nullptr, nullptr, &out), 0);
  // Reset: every active transform releases once.
  psx_mod_set_pad_transform(2, &t);
  mod_pad_transform_reset();
  EXPECT_EQ(mod_pad_transform_run(2, &f, nullptr, &out), 1);
  EXPECT_EQ(mod_pad_transform_run(2, &f, nullptr, &out), 0);
}

}  // namespace
