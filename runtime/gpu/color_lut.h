// Screen colour tables: every 15-bit VRAM colour mapped to 8-bit host RGB
// through a model of the screen the console was connected to (raw, consumer
// CRT, composite CRT, Trinitron monitor). A table is one block of 98,305
// bytes: R, G, B at 3*i for colour i, then the passthrough flag (1 when the
// table is the plain 5-to-8-bit expansion). Built once per choice; the
// exponentials are paid per table, a lookup per pixel.
#pragma once
#include <cstdint>

struct ColorLutParams {
  int kind;         // 0 raw, 1 crt, 2 composite, 3 trinitron
  double strength;  // negative: the kind's default
  int target;       // 1: host display has Display P3 primaries; else sRGB
};

struct ColorLut;

enum : int { COLOR_LUT_BYTES = 98305 };

// "raw", "crt", "composite", "trinitron" (exact); false leaves kind alone.
bool screen_kind_from_name(const char* name, int* kind);
ColorLut* color_lut_create(const ColorLutParams* params);  // null when out of memory
void color_lut_destroy(ColorLut* table);
int color_lut_is_passthrough(const ColorLut* table);
void color_lut_map555(const ColorLut* table, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
