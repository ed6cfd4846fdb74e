// The in-game menu provider's registration. The launcher registers its
// table from a static initialiser, before main runs; the host's menus
// (host/host_menus.cpp) attach the registered table once they have a
// window (the host reaches down to the launcher, never the other way).
// Constant-initialised: safe in any static initialiser.
#include "launcher/api/psx_menu_api.h"

namespace {
const PsxMenuProvider* s_provider = nullptr;
}

extern "C" int psx_menu_set_provider(const PsxMenuProvider* provider) {
  if (provider && provider->version != PSX_MENU_PROVIDER_VERSION) return 0;
  s_provider = provider;
  return 1;
}

extern "C" const PsxMenuProvider* psx_menu_provider(void) { return s_provider; }
