// The host's netplay callback table (`g_lnch_netplay_callbacks`) and its
// publication in the game information.
//
// Entries 1-45 are set by the static initialiser below; lnch_netplay_publish
// stores 46-125 every time the host builds the game information (the mod
// entries only while content negotiation is on) and hands the table over
// only when the title has 2 to 4 players and every entry this host fills is
// there. The references to the ae_np_ functions are weak: the lobby and the
// LAN room define them as their parts land, and an entry whose function is
// not linked reads null, which keeps the table unpublished rather than
// offering a Netplay page that cannot work. (A weak reference does not pull
// a member out of a static archive; the program links every module whole.)
#include "launcher/lnch_netplay.h"

#include <cstdio>

// Re-declare the functions weak for this file only.
#define LNCH_NP_WEAK_S(result, name, params) extern "C" __attribute__((weak)) result ae_np_##name params;
#define LNCH_NP_WEAK_L LNCH_NP_WEAK_S
#define LNCH_NP_WEAK_M LNCH_NP_WEAK_S
#define LNCH_NP_WEAK_E(result, name, params)
#define LNCH_NP_WEAK_(n, fill, result, name, params) LNCH_NP_WEAK_##fill(result, name, params)
VANTRO_NETPLAY_ENTRIES(LNCH_NP_WEAK_)

#define LNCH_NP_INIT_S(name) .name = ae_np_##name,
#define LNCH_NP_INIT_L(name) .name = nullptr,
#define LNCH_NP_INIT_M LNCH_NP_INIT_L
#define LNCH_NP_INIT_E LNCH_NP_INIT_L
#define LNCH_NP_INIT_(n, fill, result, name, params) LNCH_NP_INIT_##fill(name)

VantroCNetplayCallbacks g_lnch_netplay_callbacks = {
    .ctx = nullptr,
    VANTRO_NETPLAY_ENTRIES(LNCH_NP_INIT_)};

int g_lnch_netplay_available = 0;

static void store_entries(int content_negotiation) {
  VantroCNetplayCallbacks& t = g_lnch_netplay_callbacks;
#define LNCH_NP_STORE_S(name)
#define LNCH_NP_STORE_L(name) t.name = ae_np_##name;
#define LNCH_NP_STORE_M(name) t.name = content_negotiation ? ae_np_##name : nullptr;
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
