// What the demo disc shows and saves, rebuilt on the host from the demo's
// own numbers (guest/demo/demo_frame.h): the picture the GPU draws from the
// frame's packets in ordering-table order with the disc's sprite in VRAM,
// as the player sees it (the screen colour model's raw form), and the
// memory card the demo leaves behind. PNG reading for the program's shots.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "guest/demo/demo_frame.h"

struct DemoPicture {
  int w = 0, h = 0;
  std::vector<uint32_t> argb;  // 0xFFRRGGBB
  uint32_t at(int x, int y) const { return argb[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFFu; }
};

// The demo's frame with `runs_before` earlier runs shown and the marker at
// (mx, my), through the screen model screen_kind (0 raw, 1 crt, ...).
DemoPicture demo_reference(unsigned runs_before, int mx = DEMO_MARKER_X0, int my = DEMO_MARKER_Y0,
                           int screen_kind = 0);
DemoPicture demo_load_png(const std::filesystem::path& path);
// A local symbol's address in the demo's symbol list (nm's lines), 0 when
// it is not there.
uint32_t demo_symbol(const std::string& name);
// Pixels whose colour differs (both pictures the same size).
size_t demo_differing(const DemoPicture& a, const DemoPicture& b);

using DemoCard = std::vector<uint8_t>;
// The card after the demo's first `writes` card writes of the run that
// counts `runs` (all DEMO_CARD_WRITES: the whole save).
DemoCard demo_card_after(const DemoCard& before, unsigned runs, unsigned writes = DEMO_CARD_WRITES);
// The run counter of the demo's save on a card, 0 when it holds none.
unsigned demo_card_runs(const DemoCard& card);
