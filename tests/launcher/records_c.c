/* Every launcher C header, compiled as C11 without extensions, and the
 * helpers as C code calls them (the helper tests run through here). */
#include "launcher/launcher_neighbours.h"
#include "launcher/lnch_netplay.h"
#include "launcher/api/psx_menu_api.h"
#include "launcher/api/vantro_c_api.h"
#include "launcher/api/vantro_mod_api.h"
#include "launcher/api/vantro_netplay_api.h"

size_t records_c_text_copy(char* dst, size_t cap, const char* src) { return vantro_text_copy(dst, cap, src); }

/* A settings record as a C host writes one: zeroed, versioned, a text cut
 * to its field. */
void records_c_fill_settings(VantroCSettings* s, const char* bios) {
  VANTRO_ZERO(s);
  s->version = VANTRO_SETTINGS_VERSION;
  VANTRO_TEXT_SET(s->bios_path, bios);
}

void records_c_copy_launch(VantroCSettings* s, const VantroCNetplayLaunch* launch) {
  VANTRO_COPY(&s->netplay_launch, launch);
}
