/*
 * Prepares SDL for tests without a display and gives them virtual controllers. SetUp names the
 * dummy drivers before SDL_Init, which reads them, and starts the host input layer once SDL is up.
 * A test then attaches a pad, keeps the instance id it gets back and detaches the pad by that id.
 */
#include "tests/input/sdl_virtual_pad.h"

#include <cstdlib>

#include "runtime/input/host_input.h"

void SdlDummyEnvironment::SetUp() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER), 0) << SDL_GetError();
  char err[256] = "";
  ASSERT_TRUE(host_input_sdl_init(err, sizeof err)) << err;
}

void SdlDummyEnvironment::TearDown() { SDL_Quit(); }

int32_t virtual_pad_attach(const char* name, Uint16 vendor, Uint16 product, VirtualPadRumble rumble, void* user) {
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.vendor_id = vendor;
  d.product_id = product;
  d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  d.name = name;
  d.userdata = user;
  d.Rumble = rumble;
  int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) {
    ADD_FAILURE() << SDL_GetError();
    return -1;
  }
  // Attaching yields a device index, which shifts as devices come and go; the instance id stays
  // with the device.
  return SDL_JoystickGetDeviceInstanceID(index);
}

void virtual_pad_detach(int32_t instance) {
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
}
