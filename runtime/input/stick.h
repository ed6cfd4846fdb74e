// Conversion of a host stick (two signed 16-bit axes) into the console's two
// stick bytes (0x80 centre) with a radial deadzone and an anti-deadzone.
#pragma once
#include <cstdint>

// Output magnitude given to a stick that has just left the deadzone
// (0..32767; 0 when not configured). Start-up sets it from the configuration.
extern int32_t controller_anti_deadzone;

extern "C" void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x,
                                       uint8_t* out_y);
