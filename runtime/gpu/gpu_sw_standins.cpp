// STAND-INS. Weak definitions of the backdrop-stretch settings and predicate
// that the native-wide background layer owns; until it lands no primitive
// is a backdrop and stretching is off. Its strong definitions replace these
// at link time.
#include "runtime/gpu/gpu_sw.h"

__attribute__((weak)) int psx_ws_prim_in_backdrop() { return 0; }
__attribute__((weak)) int g_ws_bd_stretch_on = 0;
__attribute__((weak)) int g_ws_bd_stretch_pct = 0;
