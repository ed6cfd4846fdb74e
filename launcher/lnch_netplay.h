/* The host's one netplay callback table and its publication in the game
 * information.
 *
 * `g_lnch_netplay_callbacks` takes entries 1-45 when the host hands over
 * the lobby's functions at start-up (lnch_netplay_set_entries);
 * lnch_netplay_publish stores entries 46-125 (the mod entries only while
 * matches negotiate content, else it clears them) every time the host
 * builds the game information, then hands the table over only to a title of
 * 2 to 4 players and only when every entry this host fills is there. An
 * incomplete table is withheld because its Netplay page could not work:
 * that is the case in a program that handed over no lobby.
 *
 * Main thread only. C11 and C++20. */
#ifndef KELVANE_LAUNCHER_LNCH_NETPLAY_H
#define KELVANE_LAUNCHER_LNCH_NETPLAY_H

#include "launcher/api/vantro_netplay_api.h"
/* The entries' functions, as the lobby and LAN room define them. */
#include "net/lobby/np_entry_functions.h"

VANTRO_EXTERN_C_BEGIN

extern VantroCNetplayCallbacks g_lnch_netplay_callbacks;

/* 1 while the last published game information carries the table. */
extern int g_lnch_netplay_available;

/* The functions behind the entries (every entry the lobby fills; null: none),
 * kept for later publications; entries 1-45 are stored at once. */
void lnch_netplay_set_entries(const VantroCNetplayCallbacks* entries);

/* Stores entries 46-125 (with `content_negotiation` 0 the mod entries
 * 46-52 and 56-61 are cleared) and publishes: `netplay_available` 1 and
 * `netplay` = the table for 2..4 players with a complete table, else 0 and
 * null. `info` may be null (the entries are still stored). Returns
 * g_lnch_netplay_available. */
int lnch_netplay_publish(VantroCGameInfo* info, int players, int content_negotiation);

/* The number of the first entry this host fills that is null (with the
 * given negotiation switch), or 0 when the table is complete. */
int lnch_netplay_first_missing(int content_negotiation);

VANTRO_EXTERN_C_END

#endif
