// Stick conversion table and the Dialux force-feedback backend over the
// fake haptic layer.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/input/force_feedback.h"
#include "runtime/input/stick.h"
#include "tests/input/fake_host_input.h"

namespace {

TEST(Stick, ConversionTable) {
  // The deadzone applies to the stick's length, and a full diagonal gives 218: 90 from the centre
  // on each axis, about 127 in length. A negative deadzone counts as none, and one of 32767
  // centres even the full diagonal. With anti at 8000, a stick just past the deadzone starts 31
  // from the centre (8000 * 127 / 32767), hence 159.
  struct Case {
    int x, y, dz, anti;
    uint8_t ox, oy;
  } cases[] = {
      {32767, 0, 3277, 0, 255, 128},      {-32768, 0, 3277, 0, 0, 128},
      {0, 32767, 3277, 0, 128, 255},      {3277, 0, 3277, 0, 128, 128},  // on the deadzone: inside
      {3278, 0, 3277, 0, 128, 128},       {1000, 1000, 3277, 0, 128, 128},
      {32767, 0, 32767, 0, 128, 128},     {32767, 32767, 32767, 0, 128, 128},
      {20000, 0, -100, 0, 206, 128},      {3300, 0, 3277, 8000, 159, 128},
      {32767, 32767, 3277, 0, 218, 218},  {-32768, -32768, 0, 0, 37, 37},
      {16384, 0, 0, 0, 192, 128},         {0, 0, 0, 0, 128, 128},
      {0x18000, 0, 0, 0, 0, 128},  // taken as a signed 16-bit value (-32768)
      {30000, 0, 32766, 0, 128, 128},     {32767, 0, 32766, 0, 255, 128},
  };
  for (const Case& c : cases) {
    uint8_t ox = 0, oy = 0;
    psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &ox, &oy);
    EXPECT_EQ(ox, c.ox) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    EXPECT_EQ(oy, c.oy) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
  }
}

TEST(Stick, DirectionIsKeptAndOutputIsMonotonic) {
  int last = 128;
  // Starts just outside the deadzone of 3277. With last at 128, the first output must not fall
  // left of the centre either.
  for (int x = 3300; x <= 32767; x += 997) {
    uint8_t ox, oy;
    psx_stick_to_dualshock(x, 0, 3277, 4000, &ox, &oy);
    EXPECT_GE(ox, last) << x;
    EXPECT_EQ(oy, 128);
    last = ox;
  }
}

class DialuxFfb : public InputTest {};

// Effect ids are handed out in order of creation, the constant force first, so a spring alone gets
// 0 and a spring beside it gets 1. An effect the device lacks keeps -1.
TEST_F(DialuxFfb, OpenCreatesTheEffectsTheDeviceHas) {
  struct Case {
    uint32_t features;
    int opened, constant, spring;
  } cases[] = {
      {HOST_HAPTIC_CONSTANT | HOST_HAPTIC_SPRING, 1, 0, 1},
      {HOST_HAPTIC_SPRING, 1, -1, 0},
      {HOST_HAPTIC_CONSTANT, 1, 0, -1},
      {0x0002, 0, -1, -1},  // no effect we use: closed again
  };
  for (const Case& c : cases) {
    g_fake.haptic.clear();
    // Starts the ids at 0 again, as the expected numbers in each case assume.
    g_fake.next_effect = 0;
    FakePad& fp = g_fake.add(int32_t(c.features), "wheel", "");
    fp.haptic_features = c.features;
    PsxDialuxHaptic h;
    EXPECT_EQ(psx_dialux_haptic_open(&h, reinterpret_cast<HostJoystick*>(&fp)), c.opened) << c.features;
    EXPECT_EQ(h.constant_effect, c.constant);
    EXPECT_EQ(h.spring_effect, c.spring);
    EXPECT_EQ(h.haptic != nullptr, c.opened == 1);
    if (!c.opened) {
      EXPECT_EQ(g_fake.haptic.back(), "close");
    }
    psx_dialux_haptic_close(&h);
    g_fake.remove(fp.id);
  }
  FakePad& fp = g_fake.add(9, "wheel", "");
  fp.haptic_features = HOST_HAPTIC_CONSTANT;
  // The device claims the constant force but refuses to create it, so no effect is left to use and
  // opening must fail.
  fp.haptic_create_fails = true;
  PsxDialuxHaptic h;
  EXPECT_EQ(psx_dialux_haptic_open(&h, reinterpret_cast<HostJoystick*>(&fp)), 0);
  EXPECT_EQ(psx_dialux_haptic_open(&h, nullptr), 0);
  EXPECT_EQ(psx_dialux_haptic_open(nullptr, reinterpret_cast<HostJoystick*>(&fp)), 0);
}

TEST_F(DialuxFfb, PlayUpdatesRunsAndStops) {
  FakePad& fp = g_fake.add(1, "wheel", "");
  fp.haptic_features = HOST_HAPTIC_CONSTANT | HOST_HAPTIC_SPRING;
  PsxDialuxHaptic h;
  ASSERT_EQ(psx_dialux_haptic_open(&h, reinterpret_cast<HostJoystick*>(&fp)), 1);
  // Both effects are created once with no force; playing only updates and runs them.
  EXPECT_EQ(g_fake.haptic, (std::vector<std::string>{
                               "open", "create 0 constant level=0 len=120 dir=100",
                               "create 1 spring coeff=0/0 sat=65535/65535 len=120"}));
  g_fake.haptic.clear();
  PsxDialuxFfbBackend ops;
  EXPECT_EQ(psx_dialux_haptic_backend(&ops, &h), &ops);
  PsxDialuxFfb cmd = {-12000, 0};
  ops.play(ops.context, &cmd, 120);
  cmd = {0, 5000};
  ops.play(ops.context, &cmd, 80);
  cmd = {0, 0};
  ops.play(ops.context, &cmd, 120);
  ops.stop(ops.context);
  // A command updates and runs one effect and stops the other, so force and spring never act
  // together. The zero command stops both, and stop() halts the whole device.
  EXPECT_EQ(g_fake.haptic, (std::vector<std::string>{
                               "update 0 constant level=-12000 len=120 dir=100", "run 0 x1", "stop 1",
                               "stop 0", "update 1 spring coeff=5000/5000 sat=65535/65535 len=80", "run 1 x1",
                               "stop 0", "stop 1", "stop_all"}));
  psx_dialux_haptic_close(&h);
  EXPECT_EQ(h.haptic, nullptr);
  ffb_play(&h, &cmd, 120);  // closed: nothing
  ffb_play(nullptr, &cmd, 120);
  EXPECT_EQ(g_fake.haptic.back(), "close");
}

// Strength scales to 32767 in fifteenths, rounded down: 7 * 32767 / 15 gives 15291. Commands 1 and
// 2 push in opposite directions, swapped by invert, while 3 and 15 set the spring. Only the low
// four bits of either byte count, so 0x11 with 0x1F acts as 1 with 15.
TEST(DialuxCommand, MotorStateToEffect) {
  struct Case {
    uint8_t command, strength;
    bool invert, plays;
    int16_t level, spring;
  } cases[] = {
      {1, 15, false, true, 32767, 0}, {2, 15, false, true, -32767, 0}, {1, 15, true, true, -32767, 0},
      {1, 7, false, true, 15291, 0},  {3, 10, false, true, 0, 21844},  {15, 1, false, true, 0, 2184},
      {0, 15, false, false, 0, 0},    {1, 0, false, false, 0, 0},      {0x11, 0x1F, false, true, 32767, 0},
  };
  for (const Case& c : cases) {
    PsxDialuxFfb cmd;
    EXPECT_EQ(psx_dialux_ffb_command(c.command, c.strength, c.invert, &cmd), c.plays) << int(c.command);
    // Checked also when nothing plays: the command must then be filled with zeros, not left unset.
    EXPECT_EQ(cmd.level, c.level) << int(c.command) << "/" << int(c.strength);
    EXPECT_EQ(cmd.spring, c.spring) << int(c.command) << "/" << int(c.strength);
  }
}

}  // namespace
