// STAND-INS. The OpenXR layer of the rendering enhancements is not in the
// tree yet (and its runtime binding is compiled out of this build): no
// session, nothing to shut down. Its strong definitions replace these at
// link time; delete them when it lands.
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int psx_openxr_session_active() { return 0; }
KV_STANDIN void psx_openxr_shutdown() {}
