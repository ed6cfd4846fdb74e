// A fake host input table for tests: up to eight scripted gamepads (buttons,
// axes, names, GUIDs, rumble and haptic logs), a keyboard array, mouse
// buttons, a settable millisecond clock and a log of pushed events.
// InputTest installs it and puts every input module back to its start state.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/input/host_input.h"

struct FakePad {
  bool present = false;
  int32_t id = -1;
  bool gamepad = true;
  bool connected = true;
  std::string guid, name;
  bool buttons[HOST_PAD_BUTTON_COUNT] = {};
  int16_t axes[HOST_PAD_AXIS_COUNT] = {};
  bool has_axis[HOST_PAD_AXIS_COUNT] = {true, true, true, true, true, true};
  int open_count = 0;  // opens minus closes
  bool rumble_fails = false;
  std::vector<std::string> rumble;  // "low high ms"
  uint32_t haptic_features = 0;     // 0: no haptic device
  bool haptic_create_fails = false;
};

struct FakeInput {
  FakePad pads[8];
  uint8_t keys[512] = {};
  uint32_t mouse = 0;
  uint32_t now_ms = 1000;
  bool push_ok = true;
  uint32_t window = 7;
  std::vector<std::string> events;  // pushed events, in order
  std::vector<std::string> haptic;  // haptic calls, in order
  int next_effect = 0;

  // Adds a gamepad with instance id `id`; returns its record.
  FakePad& add(int32_t id, const char* name, const char* guid);
  FakePad* by_id(int32_t id);
  void remove(int32_t id);
};

extern FakeInput g_fake;
const HostInputBackend* fake_backend();

// Fresh fake devices and fresh input modules for every test.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const HostInputBackend* prev_ = nullptr;
};
