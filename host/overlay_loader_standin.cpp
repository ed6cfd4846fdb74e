// STAND-IN for native code provisioning's overlay loader (codegen/, not in
// the tree yet), which names its overlay cache folders with the
// configuration hash start-up hands it. Weak: the loader's own definition
// replaces it when it lands, and this file goes then. No overlay is loaded
// natively before that, so there is nothing to keep; what its
// initialisation does for the guest machine core it does here: the data
// shards get their folder in the game's cache.
#include "host/host_apply_config.h"
#include "runtime/core/data_shards.h"

__attribute__((weak)) void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t) {
  if (cache_root && *cache_root) ds_init(cache_root, game_id);
}
