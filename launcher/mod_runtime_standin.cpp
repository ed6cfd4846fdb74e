// STAND-IN: the mod runtime is not built yet, so there is no provider table:
// the launcher lists no mods and ae_mod_package_get_by_id finds none. Weak,
// so the mod runtime's definition replaces it; delete this file then.
#include "launcher/launcher_neighbours.h"

__attribute__((weak)) VantroCModProvider* KelvaneV4::mod_runtime_launcher_provider() { return nullptr; }
