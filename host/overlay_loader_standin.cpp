// STAND-IN for native code provisioning's overlay loader (codegen/, not in
// the tree yet), which names its overlay cache folders with the
// configuration hash start-up hands it. Weak: the loader's own definition
// replaces it when it lands, and this file goes then. No overlay is loaded
// natively before that, so there is nothing to keep.
#include "host/host_apply_config.h"

__attribute__((weak)) void overlay_loader_init(const char*, const char*, uint32_t) {}
