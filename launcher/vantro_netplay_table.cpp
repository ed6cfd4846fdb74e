// The host's netplay callback table (`g_lnch_netplay_callbacks`) and its
// publication in the game information.
//
// Entries 1-45 are set when the host hands over the lobby's functions
// (lnch_netplay_set_entries, at start-up); lnch_netplay_publish stores
// 46-125 every time the host builds the game information (the mod entries
// only while content negotiation is on) and hands the table over only when
// the title has 2 to 4 players and every entry this host fills is there. An
// entry whose function was not handed over reads null, which keeps the
// table unpublished rather than offering a Netplay page that cannot work.
#include "launcher/lnch_netplay.h"

#include <cstdio>

VantroCNetplayCallbacks g_lnch_netplay_callbacks = {};

int g_lnch_netplay_available = 0;

// The lobby's functions, every entry it fills (null: none handed over).
static const VantroCNetplayCallbacks* s_entries = nullptr;

void lnch_netplay_set_entries(const VantroCNetplayCallbacks* entries) {
  s_entries = entries;
  VantroCNetplayCallbacks& t = g_lnch_netplay_callbacks;
#define LNCH_NP_SET_S(name) t.name = entries ? entries->name : nullptr;
#define LNCH_NP_SET_L(name)
#define LNCH_NP_SET_M(name)
#define LNCH_NP_SET_E(name)
#define LNCH_NP_SET_(n, fill, result, name, params) LNCH_NP_SET_##fill(name)
  VANTRO_NETPLAY_ENTRIES(LNCH_NP_SET_)
}

static void store_entries(int content_negotiation) {
  VantroCNetplayCallbacks& t = g_lnch_netplay_callbacks;
  const VantroCNetplayCallbacks* e = s_entries;
#define LNCH_NP_STORE_S(name)
#define LNCH_NP_STORE_L(name) t.name = e ? e->name : nullptr;
#define LNCH_NP_STORE_M(name) t.name = e && content_negotiation ? e->name : nullptr;
#define LNCH_NP_STORE_E(name)
#define LNCH_NP_STORE_(n, fill, result, name, params) LNCH_NP_STORE_##fill(name)
  VANTRO_NETPLAY_ENTRIES(LNCH_NP_STORE_)
}

// The number of the first entry this host fills that is null (0: none), and
// how many of them are set.
static int scan_entries(int content_negotiation, int* present) {
  const VantroCNetplayCallbacks& t = g_lnch_netplay_callbacks;
  int first_missing = 0;
  *present = 0;
#define LNCH_NP_CHECK_S(n, name) \
  if (t.name)                    \
    ++*present;                  \
  else if (!first_missing)       \
    first_missing = n;
#define LNCH_NP_CHECK_L LNCH_NP_CHECK_S
#define LNCH_NP_CHECK_M(n, name) \
  if (content_negotiation) {     \
    LNCH_NP_CHECK_S(n, name)     \
  }
#define LNCH_NP_CHECK_E(n, name)
#define LNCH_NP_CHECK_(n, fill, result, name, params) LNCH_NP_CHECK_##fill(n, name)
  VANTRO_NETPLAY_ENTRIES(LNCH_NP_CHECK_)
  return first_missing;
}

int lnch_netplay_first_missing(int content_negotiation) {
  int present;
  return scan_entries(content_negotiation, &present);
}

// Names the first missing entry, once, when the lobby is linked in part;
// with none of its functions present netplay is simply not built into this
// program, which needs no word.
static void note_incomplete(int missing, int present) {
  static bool noted = false;
  if (noted || present == 0) return;
  noted = true;
  static const char* const k_names[] = {
      nullptr,
#define LNCH_NP_NAME_(n, fill, result, name, params) #name,
      VANTRO_NETPLAY_ENTRIES(LNCH_NP_NAME_)};
  std::fprintf(stderr, "kelvane: netplay unavailable: entry %d (%s) of the netplay table is missing\n", missing,
               k_names[missing]);
}

int lnch_netplay_publish(VantroCGameInfo* info, int players, int content_negotiation) {
  store_entries(content_negotiation);
  int available = 0;
  if (players >= 2 && players <= 4) {
    int present;
    int missing = scan_entries(content_negotiation, &present);
    if (missing == 0)
      available = 1;
    else
      note_incomplete(missing, present);
  }
  g_lnch_netplay_available = available;
  if (info) {
    info->netplay_available = available;
    info->netplay = available ? &g_lnch_netplay_callbacks : nullptr;
  }
  return available;
}
