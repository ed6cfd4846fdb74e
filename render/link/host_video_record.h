// The live video settings of the in-game menu: what the player sees and
// changes there, compared field by field to tell a live edit of a preset's
// keys from one that only takes effect on the next run (the quality presets
// compare them; the host fills them). A plain record.
#pragma once
#include <cstdint>

struct PsxHostVideoSettings {
  int32_t texture_filter;  // 0 nearest, 1 bilinear, 3 xBR
  int32_t fmv_filter;      // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  int32_t antialiasing;
  int32_t dynamic_resolution;
  int32_t frame_generation;
  int32_t internal_scale;  // 1..32
  int32_t supersampling;   // thousandths, 1000..4000
  int32_t render_thread;
  int32_t present_thread;
  int32_t internal_resolution;  // lines; 1 native, -1 match the display, 0 none
};
