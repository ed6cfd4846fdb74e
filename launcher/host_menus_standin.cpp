// STAND-IN: the host's side of the in-game menu is not built yet. The
// provider registration is recorded, with the host's version check, and
// nothing attaches it. Weak, so the host's own definitions replace these;
// delete this file then.
#include "launcher/psx_menu_api.h"

namespace {
const PsxMenuProvider* s_provider = nullptr;
}

extern "C" __attribute__((weak)) int psx_menu_set_provider(const PsxMenuProvider* provider) {
  if (provider && provider->version != PSX_MENU_PROVIDER_VERSION) return 0;
  s_provider = provider;
  return 1;
}

extern "C" __attribute__((weak)) const PsxMenuProvider* psx_menu_provider(void) { return s_provider; }
