// One textured draw as both pack kinds match it: the texture page and
// colour mode it samples, the texel box it covers after the texture window,
// where its palette lies, and the VRAM words to read. Built on the caller's
// stack for one draw; it owns nothing (vram names the array bound to the
// session).
//
// Texels per VRAM word t: 4 for mode 0, 2 for mode 1, 1 for mode 2. The box
// in VRAM words runs from texpage_x + u_min / t to texpage_x + u_max / t and
// from texpage_y + v_min to texpage_y + v_max.
#pragma once
#include <cstdint>

struct HdTextureDrawQuery {
  uint16_t texpage_x;     // (texpage & 0xF) x 64, in VRAM words
  uint16_t texpage_y;     // 256 when bit 4 of texpage is set, else 0
  uint8_t mode;           // (texpage >> 7) & 3: 0 4-bit, 1 8-bit, 2 15-bit
  uint8_t u_min, u_max;   // texture-window results over the draw's u range
  uint8_t v_min, v_max;   // and over its v range
  uint16_t clut_x;        // the draw's palette column in VRAM
  uint16_t clut_y;        // and row
  const uint16_t* vram;   // 1024 words a row
  uint64_t vram_words;    // 0x80000
};
