// Today's software rasteriser, kept beside the fast one so that tests and
// benchmarks can hold the new code to it. Two builds of the same source:
// - SW_REFERENCE: exactly as it was, 32-bit float interpolation;
// - SW_EXACT: the same code with the affine interpolation (Gouraud colours,
//   Gouraud-textured colours, nearest-texel u and v) done in exact rational
//   arithmetic. Where the two disagree, float rounding put a value on the
//   wrong side of a whole number; the fast rasteriser must equal SW_EXACT.
// Perspective and filtering are float in both, as in the fast rasteriser.
// Each has its own state and surfaces; both draw into the VRAM given to
// their init slot.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_render.h"

struct SwReferenceApi {
  const char* name;
  const GpuRenderBackend* backend;
  const uint16_t* (*shadow)(int* width, int* height);
  void (*set_faithful_authority)(int on);
  const uint16_t* (*wide_pixels)(int base, int* width, int* height);
};

extern const SwReferenceApi SW_REFERENCE;
extern const SwReferenceApi SW_EXACT;
