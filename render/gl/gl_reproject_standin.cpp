// STAND-INS. Frame generation by depth reprojection is not in the tree
// yet: it holds no resources. Its strong definitions replace these at link
// time; delete them when it lands.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_settings.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN void rp_free() {}
KV_STANDIN void rp_reset_statics() {}
