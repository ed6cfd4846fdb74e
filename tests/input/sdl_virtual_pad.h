// SDL for tests without a display: the dummy video and audio drivers, the
// host input layer started on them, and SDL's virtual game controllers
// (every standard button and axis, rumble reported to a callback).
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

// A test environment that starts SDL (video, events, timers) on the dummy
// drivers and the host input layer, and quits SDL at the end.
class SdlDummyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

typedef int(SDLCALL* VirtualPadRumble)(void* user, Uint16 low, Uint16 high);
// Attaches a virtual game controller; its joystick instance id, -1 (with a
// test failure) when SDL refuses.
int32_t virtual_pad_attach(const char* name, Uint16 vendor, Uint16 product, VirtualPadRumble rumble, void* user);
void virtual_pad_detach(int32_t instance);
