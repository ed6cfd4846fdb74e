// The records of the code-site tables game.toml lists, as the configuration
// reads them and the runtime's tables take them (runtime/core/
// psx_mod_immediate.h and psx_draw_distance.h own the tables): plain values,
// copied at start-up.
#pragma once
#include <cstdint>

// An immediate-operand patch site, built by start-up from game.toml's
// record; `address` is reduced to its physical part when the table takes it.
struct PsxModImmediateSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t group = 0;  // 0..63
  uint32_t count = 0;  // values used, 1..15; values[k] serves selector k + 1
  uint16_t values[16] = {};
};

// A draw-distance clamp site. `address` is any segment alias in game.toml's record and the
// physical address in the runtime table; `max` is compared signed.
struct DrawDistanceClampSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // the instruction word that must be found there
  uint32_t reg = 0;       // 1..31, the register the instruction reads
  int32_t max = 0;
};
