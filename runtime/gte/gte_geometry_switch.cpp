// The geometry-correction switch. It is the one place where the cache
// reaches the GPU (which re-derives whether precision tracking must run), so
// it lives apart from the cache: code that only records and looks up
// positions (the GTE, the interpreter) does not bring the GPU with it.
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"

void gte_geometry_correction_set(int on) {
  Kelvane::GTE::gte_geometry_enable(on);
  gpu_pgxp_rederive_enable();
}
