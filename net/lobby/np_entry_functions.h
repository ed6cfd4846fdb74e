/* The lobby's and the LAN room's functions behind the launcher's netplay
 * table: one per entry they fill (ae_np_ followed by the entry's name). The
 * launcher's table (launcher/lnch_netplay.h) takes them. C11 and C++20. */
#ifndef KELVANE_NET_LOBBY_NP_ENTRY_FUNCTIONS_H
#define KELVANE_NET_LOBBY_NP_ENTRY_FUNCTIONS_H

#include "launcher/api/vantro_netplay_api.h"

VANTRO_EXTERN_C_BEGIN

#define LNCH_NP_DECLARE_S(result, name, params) result ae_np_##name params;
#define LNCH_NP_DECLARE_L LNCH_NP_DECLARE_S
#define LNCH_NP_DECLARE_M LNCH_NP_DECLARE_S
#define LNCH_NP_DECLARE_E(result, name, params)
#define LNCH_NP_DECLARE_(n, fill, result, name, params) LNCH_NP_DECLARE_##fill(result, name, params)
VANTRO_NETPLAY_ENTRIES(LNCH_NP_DECLARE_)
#undef LNCH_NP_DECLARE_

/* Every entry the lobby fills, with its function (ctx null; the empty entries
 * null): what the host hands the launcher's table. */
const VantroCNetplayCallbacks* np_entry_table(void);

VANTRO_EXTERN_C_END

#endif
