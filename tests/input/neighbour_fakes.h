// Flags and records behind the strong test versions of the host-frame and
// netplay neighbours (neighbour_fakes.cpp).
#pragma once
#include <cstdint>

struct NeighbourFakes {
  int ui_capture = 0;
  int netplay = 0;
  int mash = 0;
  uint16_t mash_word = 0xFFFF;
  int noted[4] = {};
  uint16_t noted_buttons[4] = {};
  uint8_t noted_a0[4] = {};
  uint8_t noted_type[4] = {};
};
extern NeighbourFakes g_nb;
