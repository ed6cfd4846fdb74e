// STAND-IN: the draw contexts and their per-thread draw services are not in
// the tree yet, so no thread has a service. Weak, so the real definitions
// replace these at link time; delete this file when they land. (The guest
// core's interrupt check polls through the same poll.)
#include "render/enhance/enhance_neighbours.h"

__attribute__((weak)) int draw_service_active() { return 0; }
__attribute__((weak)) void draw_service_poll() {}
