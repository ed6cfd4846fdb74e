// One scene that uses every primitive kind and pixel-pipeline feature of
// the software rasteriser (4/8/15-bit textures with CLUTs, modulation,
// Gouraud, perspective weights, precise vertices, bilinear filtering, every
// blend mode, mask bits, lines, sprites), drawn straight through the sw_*
// entry points into a caller's VRAM at a given scale.
#pragma once
#include <cstdint>

void raster_scene_draw(uint16_t* vram, int scale);
// FNV-1a over the 1x VRAM and, when present, the shadow surface.
uint64_t raster_scene_hash(const uint16_t* vram);
