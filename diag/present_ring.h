// The host present ring: one record per presentation the host frame makes
// (any presenter: OpenGL, SDL's 2D window, headless), holding which path
// the picture took (blank, plain 4:3, native-wide, or the 4:3 frame widened
// by projection) and the widescreen machinery's view of that frame, so a
// client can see afterwards how each frame reached the screen (the debug
// server's present_ring command). 4,096 records; record n lives in slot
// n mod 4,096 and can be read while it is among the newest 4,096.
//
// Written and read on the emulation thread (the host frame appends, the
// debug server's commands read at its polls).
#pragma once
#include <cstdint>

enum : uint32_t { PRESENT_RING_SIZE = 4096 };

enum PresentRingPath : uint8_t {
  PRESENT_PATH_BLANK = 0,      // nothing displayed
  PRESENT_PATH_NATIVE43 = 1,   // the 4:3 picture as the console shows it
  PRESENT_PATH_WIDE = 2,       // the native-wide surface
  PRESENT_PATH_CANONICAL = 3,  // the 4:3 frame drawn widened, shown at the display aspect
};

struct PresentRingRecord {
  uint32_t frame;     // low bits of the widescreen frame counter
  uint16_t size[3];   // display width, visible height, presented width
  uint16_t nw_extra;  // native-wide extra columns
  uint8_t path;       // PresentRingPath
  uint8_t reserved;   // 0
  uint8_t game_mode;  // the widescreen gameplay test held
  uint8_t native43;   // the frame was presented as native 4:3
  int32_t since_tag;  // frames since the last widescreen tag
  uint16_t gte_verts, ovh_prims;  // capped at 65,535
  uint8_t backdrop_veto;
};

void present_ring_append(const PresentRingRecord& r);
// Presentations recorded since start.
uint64_t present_ring_total();
// Copies record n and returns 1 while n < total and total - n <= 4,096.
int present_ring_get(uint64_t n, PresentRingRecord* out);
// "blank", "native43", "wide", "canonical"; "?" beyond.
const char* present_ring_path_name(int path);
