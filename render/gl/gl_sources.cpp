// The renderer's sources above it (see gl_sources.h).
#include "render/gl/gl_sources.h"

// Keeps one table of host callbacks and gives an empty result wherever an entry is null, so
// callers need not test the table themselves.
GlSources g_gl_sources = {};

void gl_sources_set(const GlSources* sources) { g_gl_sources = sources ? *sources : GlSources{}; }

int gl_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (g_gl_sources.rewind_overlay_image) return g_gl_sources.rewind_overlay_image(pixels, width, height);
  // Clears whichever outputs were passed, leaving no stale size behind.
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

const uint16_t* gl_bank_pixels(int id, uint32_t* width, uint32_t* height) {
  if (g_gl_sources.bank_pixels) return g_gl_sources.bank_pixels(id, width, height);
  if (width) *width = 0;
  if (height) *height = 0;
  return nullptr;
}
