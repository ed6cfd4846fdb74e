// STAND-IN: weak, replaced by the interpreter's own definition when it keeps
// a load delay across a non-local exit. Nothing is pending in between.
#include "runtime/core/psx_loop_neighbours.h"

__attribute__((weak)) void dirty_ram_interp_discard_load_delay() {}
