/* What the launcher's records name of the modules around them: the host's
 * callbacks that fill and check the records, and the mod runtime's
 * provider. The host implements its own (start-up and the host frame, when
 * it runs the launcher). C11 and C++20 (the mod runtime's provider function
 * is C++ only). */
#ifndef KELVANE_LAUNCHER_LAUNCHER_NEIGHBOURS_H
#define KELVANE_LAUNCHER_LAUNCHER_NEIGHBOURS_H

#include "launcher/api/psx_menu_api.h"
#include "launcher/api/vantro_mod_api.h"

VANTRO_EXTERN_C_BEGIN

/* ---- host start-up ---- */

/* The host's `prepare_disc` job (fourth form): converts an unusual disc
 * dump into a usable image; offered only when the host finds its conversion
 * tool beside the program. No such tool ships with this build, so the host
 * defines none and leaves the game information's prepare_disc null. */
int ae_prepare_disc(const char* input, char* out, size_t out_cap, char* message, size_t message_cap);

/* ---- host frame and its launcher bridges ---- */

/* The host's `disc_verify`: fills `out` for the image at `path`; non-zero
 * when filled. */
int ae_disc_verify(const char* path, VantroCDiscVerify* out);

/* The host's BIOS check (the built-in boot for an empty path), the same
 * with the primary disc, and its preparation of a known console BIOS
 * (job kind 5, the build of its module; minutes on a first run). */
int ae_bios_verify(const char* path, VantroCBiosVerify* out);
int ae_bios_verify_for_disc(void* ctx, const char* bios, const char* disc, VantroCBiosVerify* out);
int ae_bios_prepare(const char* bios, char* message, size_t message_cap, VantroCProgressFn progress, void* ctx);

/* The host's memory-card summary: 0 for an empty path or a file that is
 * not a readable regular file. Cheap to ask every frame (cached per path,
 * modification time and size). */
int ae_memcard_inspect(const char* path, VantroCMemcard* out);

/* The in-game menu's copies of the records, and the edited settings going
 * back (the host's PsxMenuHost slots). */
int mh_launcher_game_info(VantroCGameInfo* out);
int mh_launcher_settings_get(VantroCSettings* out);
int mh_launcher_settings_apply(const VantroCSettings* settings);

VANTRO_EXTERN_C_END

#ifdef __cplusplus
/* ---- host start-up's switches ---- */

/* Set at start-up when matches negotiate content and mod plans; the mod
 * entries of the netplay table exist only then. */
extern bool g_netplay_content_negotiation;

/* ---- mod runtime ---- */
#include "mods/mod_provider.h"
#endif

#endif
