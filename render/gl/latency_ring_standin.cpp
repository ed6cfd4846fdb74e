// STAND-IN. The input-to-photon latency ring of diagnostics is not in the
// tree yet: presentation's swap marks go nowhere. Its strong definition
// replaces this at link time; delete it when the ring lands.
#include "render/gl/gl_neighbours.h"

__attribute__((weak)) void latency_ring_mark(int) {}
