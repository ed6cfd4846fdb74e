// What the OpenGL renderer draws from the layers that link it: the rewind
// strip (its image and how far it has slid in) and the mods' texture banks
// (whether a bank can join a batch, its pixels, and whether a mod-driven
// match needs banks under dual raster). The host fills the table once at
// start-up; until then (and in a link of the renderer alone) there is no
// strip, no bank and no such match.
#pragma once
#include <cstdint>

struct GlSources {
  int (*rewind_overlay_image)(const uint32_t** pixels, int* width, int* height);
  float (*rewind_slide)();
  int (*bank_batchable)(int bank_selected, int check_mask, int semi_mode);
  const uint16_t* (*bank_pixels)(int id, uint32_t* width, uint32_t* height);
  int (*mod_match_needs_banks)();
};

extern GlSources g_gl_sources;

// Copies the table (null entries: nothing there); null clears it.
void gl_sources_set(const GlSources* sources);

// The rewind strip's image: 0 (and null, 0 x 0) when there is none.
int gl_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
inline float gl_rewind_slide() { return g_gl_sources.rewind_slide ? g_gl_sources.rewind_slide() : 0.0f; }
inline int gl_bank_batchable(int bank_selected, int check_mask, int semi_mode) {
  return g_gl_sources.bank_batchable ? g_gl_sources.bank_batchable(bank_selected, check_mask, semi_mode) : 0;
}
// A bank's pixels: null (0 x 0) when the bank has none.
const uint16_t* gl_bank_pixels(int id, uint32_t* width, uint32_t* height);
inline int gl_mod_match_needs_banks() {
  return g_gl_sources.mod_match_needs_banks ? g_gl_sources.mod_match_needs_banks() : 0;
}
