// Flags and records behind the input code's table of the layers above it as
// the input tests fill it (neighbour_fakes.cpp).
#pragma once
#include <cstdint>

struct NeighbourFakes {
  int ui_capture = 0;
  int netplay = 0;
  int rewind = 0;  // rewind on and its shortcut not blocked
  int mash = 0;
  uint16_t mash_word = 0xFFFF;
  int noted[4] = {};
  uint16_t noted_buttons[4] = {};
  uint8_t noted_a0[4] = {};
  uint8_t noted_type[4] = {};
};
extern NeighbourFakes g_nb;
