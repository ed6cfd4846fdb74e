// The in-game menu provider's registration. The launcher registers its
// table from a static initialiser, before main runs; the host's menus
// (host/host_menus.cpp) attach the registered table once they have a
// window. It lives in this small library, which the launcher links, so the
// launcher never calls up into the rest of the host. Constant-initialised:
// safe in any static initialiser.
#include "launcher/psx_menu_api.h"

namespace {
const PsxMenuProvider* s_provider = nullptr;
}

extern "C" int psx_menu_set_provider(const PsxMenuProvider* provider) {
  if (provider && provider->version != PSX_MENU_PROVIDER_VERSION) return 0;
  s_provider = provider;
  return 1;
}

extern "C" const PsxMenuProvider* psx_menu_provider(void) { return s_provider; }
