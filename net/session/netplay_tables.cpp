// Pure tables of a netplay match (see netplay_tables.h). Every peer of a
// match must reach the same BIOS choice from the same offers, so settlement
// depends only on the offers and their order.
#include "net/session/netplay_tables.h"

#include <cstdio>
#include <cstring>

#include "net/session/netplay_config.h"
#include "runtime/core/psx_bios_module.h"

// Works in one pass over the offers. When every seat holds the same retail image the answer is
// retail, unless everyone can run OpenBIOS, somebody asks for it and the host does not insist on
// its own dump. Any other mix falls back to OpenBIOS if every present player can run it, and is
// refused if not. Null or empty `offers` leaves the OpenBIOS default in `out`; a null `out` is
// handed straight back.
NetplayBiosResult* netplay_bios_settle(NetplayBiosResult* out, const NetplayBiosOffer* offers, int count) {
  if (!out) return out;
  *out = {NETPLAY_BIOS_OPENBIOS, 0, -1, -1};
  if (!offers || count <= 0) return out;
  bool all_openbios = true, someone_prefers = false, host_insists = false, agree = true;
  int ref = -1, first = -1, second = -1;
  for (int i = 0; i < count; ++i) {
    const NetplayBiosOffer& o = offers[i];
    // Tested before the `agree` shortcut, because the fallback needs this answer for every seat,
    // also for those after the first conflict.
    if (o.present && !o.can_openbios) all_openbios = false;
    if (!agree) continue;
    if (o.present && o.prefers_openbios) someone_prefers = true;
    if (o.present && o.is_host && !o.prefers_openbios && o.has_retail) host_insists = true;
    // An absent seat and a zero CRC both count as having no image, and either one ends the
    // agreement.
    bool retail = o.present && o.has_retail && o.retail_crc;
    if (retail && ref < 0) ref = i;
    if (!retail) {
      agree = false;
      first = i;
    } else if (o.retail_crc != offers[ref].retail_crc) {
      // The pair kept is the first seat with an image and the first one unlike it: CRCs A, A, B
      // give 0 and 2. A seat without an image leaves `second` at -1.
      agree = false;
      first = ref;
      second = i;
    }
  }
  if (agree) {
    if (all_openbios && someone_prefers && !host_insists) return out;
    out->kind = NETPLAY_BIOS_RETAIL;
    // `agree` still true means that every seat had an image, so `ref` is 0 and the index is valid.
    out->retail_crc = offers[ref].retail_crc;
    return out;
  }
  if (all_openbios) return out;
  *out = {NETPLAY_BIOS_REFUSED, 0, first, second};
  return out;
}

const char* netplay_bios_token(int kind) {
  return kind == NETPLAY_BIOS_OPENBIOS ? "openbios" : kind == NETPLAY_BIOS_RETAIL ? "scph1001" : "";
}

// Zero stands for "no image" and becomes an empty string, which netplay_bios_parse_crc turns back
// into 0.
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
  if (!buf || !size) return;
  if (!crc) buf[0] = 0;
  else std::snprintf(buf, size, "%08x", crc);
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes exactly eight hex digits of either case, with blanks allowed around them: " 0000abcd"
// gives 0xabcd, while "abcd" gives 0. Malformed text and "no image" are therefore the same answer
// to the caller.
uint32_t netplay_bios_parse_crc(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  uint32_t crc = 0;
  for (int i = 0; i < 8; ++i, ++text) {
    // The terminating NUL is no hex digit either, so a short string returns here before the
    // pointer can pass its end.
    int v = hex_value(*text);
    if (v < 0) return 0;
    crc = crc << 4 | uint32_t(v);
  }
  for (; *text; ++text)
    if (!std::strchr(" \t\r\n", *text)) return 0;
  return crc;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
  if (!buf || !size) return;
  for (const PsxKnownBiosImage& k : psx_known_bios_images)
    if (k.crc32 == crc) {
      std::snprintf(buf, size, "%s", k.label);
      return;
    }
  std::snprintf(buf, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosResult* r, const NetplayBiosOffer* offers, int count, char* buf,
                                   size_t size) {
  if (!buf || !size) return;
  buf[0] = 0;
  if (!r || r->kind != NETPLAY_BIOS_REFUSED) return;
  // Both indexes are in range only when two images differed. A seat with no image has just one
  // index, and gets the general sentence below.
  if (offers && r->conflict_a >= 0 && r->conflict_a < count && r->conflict_b >= 0 && r->conflict_b < count) {
    char a[32], b[32];
    netplay_bios_describe_crc(offers[r->conflict_a].retail_crc, a, sizeof a);
    netplay_bios_describe_crc(offers[r->conflict_b].retail_crc, b, sizeof b);
    std::snprintf(buf, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                  "dump.",
                  a, b);
    return;
  }
  std::snprintf(buf, size, "%s",
                "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

const char* netplay_exit_reason_text(const char* key) {
  static const struct {
    const char* key;
    const char* text;
  } kReasons[] = {
      {"netplay_boot_mismatch",
       "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
      {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
      {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
      {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
      {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
      {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
      {"netplay_desync", "The match ended: the players' games went out of step and could not be brought back together."},
      {"netplay_content_mismatch",
       "The match ended: the players' content differs (mods, options or media); choose matching ones."},
      {"netplay_content_agreement", "The match ended: the players could not compare their content in time."},
  };
  if (!key) return nullptr;
  for (const auto& r : kReasons)
    if (!std::strcmp(key, r.key)) return r.text;
  return nullptr;
}

void netplay_start_failure_text(int result, int have_netplay, const char* bind, const char* peer, int verdict,
                                int e, const char* sys_text, char* buf, size_t size) {
  if (!buf || !size) return;
  buf[0] = 0;
  if (!bind) bind = "";
  if (!peer) peer = "";
  char host[64] = "", port[64] = "";
  // Splitting at the last colon keeps earlier colons in the host part. Without a colon, or with a
  // host of 64 characters or more, host and port both stay empty.
  if (const char* colon = std::strrchr(bind, ':')) {
    size_t hl = size_t(colon - bind);
    if (hl < sizeof host) {
      std::memcpy(host, bind, hl);
      host[hl] = 0;
      if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
      std::snprintf(port, sizeof port, "%s", colon + 1);
    }
  }
  bool printable = sys_text && *sys_text && std::strlen(sys_text) <= 80;
  // One byte outside printable ASCII drops the whole system text and leaves just the number. Bytes
  // of 0x80 and up fail whether `char` is signed or not. A null text has already made `printable`
  // false, so it is not read.
  for (const char* p = sys_text; printable && *p; ++p)
    if (*p < ' ' || *p > '~') printable = false;
  char syspart[128];
  if (printable) std::snprintf(syspart, sizeof syspart, "(system error %d: %s)", e, sys_text);
  else std::snprintf(syspart, sizeof syspart, "(system error %d)", e);

  if (!have_netplay) {
    std::snprintf(buf, size, "This build has no netplay: it was built without the netplay library.");
  } else if (result == -3) {
    // System error numbers differ between platforms, so the numbers tested together share one
    // sentence. An unlisted number falls to the general bind message, which carries the system's
    // own text.
    if (verdict == NETPLAY_PROBE_BIND_FAILED && (e == 13 || e == 10013))
      std::snprintf(buf, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does not "
                    "allow this port. Choose another port and start again.",
                    port, host, e);
    else if (verdict == NETPLAY_PROBE_BIND_FAILED && (e == 48 || e == 98 || e == 10048))
      std::snprintf(buf, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                    "operating system holds that port. Choose another port and start again.",
                    port, host, e);
    else if (verdict == NETPLAY_PROBE_BIND_FAILED && (e == 49 || e == 99 || e == 10049))
      std::snprintf(buf, size,
                    "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                    "computer's addresses. Check the listen address and start again.",
                    host, e);
    else if (verdict == NETPLAY_PROBE_BIND_FAILED)
      std::snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, syspart);
    else if (verdict == NETPLAY_PROBE_NO_SOCKET)
      std::snprintf(buf, size, "Netplay could not open a network socket %s.", syspart);
    else if (verdict == NETPLAY_PROBE_BAD_BIND_TEXT)
      std::snprintf(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
    else if (verdict == NETPLAY_PROBE_BAD_PEER)
      std::snprintf(buf, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                    peer);
    else
      std::snprintf(buf, size, "Netplay could not start its connection on %.60s.", bind);
  } else if (result == -4) {
    std::snprintf(buf, size, "Netplay could not start the online connection.");
  } else {
    std::snprintf(buf, size, "Netplay could not start (code %d).", result);
  }
}

// A `first_ms` of 0 means that no mismatch has been seen. The unsigned difference survives a wrap
// of the millisecond clock: 0xFFFFFF00 to 0x00000100 is 512 ms.
int netplay_boot_mismatch_final(uint32_t first_ms, uint32_t now_ms, uint32_t limit_ms) {
  return first_ms && now_ms - first_ms >= limit_ms ? 1 : 0;
}

// Succeeds only when the connections cover slots 1 to `seats` - 1 exactly once each. On failure
// `slots_out` may already hold some entries, so it counts only after a return of 0.
int psx_ice_hub_map_seats(const int32_t* port_of_slot, int map_valid, int seats, int host_spectates,
                          const int32_t* lobby_seats, int count, int32_t* slots_out, int* err) {
  auto fail = [&](int code) {
    if (err) *err = code;
    return -1;
  };
  if (!lobby_seats || !slots_out || !err || count < 1 || count > 8 || seats < 2 || seats > 32 ||
      (map_valid && !port_of_slot))
    return fail(1);
  bool taken[32] = {};
  for (int i = 0; i < count; ++i) {
    int s = lobby_seats[i];
    if (s < 0) return fail(2);
    for (int j = 0; j < i; ++j)
      if (lobby_seats[j] == s) return fail(3);
    int slot = -1;
    if (map_valid) {
      // The search starts at 1 because slot 0 takes no connection here; a seat found only there is
      // refused with code 2.
      for (int k = 1; k < seats && slot < 0; ++k)
        if (port_of_slot[k] == s) slot = k;
      if (slot < 0) return fail(2);
    } else {
      // Without a map the slots follow the seats. A spectating host shifts them by one, so seats 0
      // and 1 take slots 1 and 2. A playing host has seat 0 itself, and a connection claiming it
      // is refused.
      slot = host_spectates ? s + 1 : s;
      if ((!host_spectates && s == 0) || slot >= seats) return fail(2);
    }
    if (taken[slot]) return fail(3);
    taken[slot] = true;
    slots_out[i] = slot;
  }
  for (int k = 1; k < seats; ++k)
    if (!taken[k]) return fail(4);
  *err = 0;
  return 0;
}

const char* psx_ice_hub_map_error_text(int err) {
  switch (err) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
  }
}

int psx_transport_decide(int transport, int relay_via_ice, int host_relay, int force_input_relay, int lobby_launch,
                         int peer_given, int ice_available) {
  // The order of the tests is the rule. A relay over ICE that cannot be had is refused on the next
  // line and does not turn into another transport.
  if (relay_via_ice && ice_available && transport != PSX_NET_TRANSPORT_LAN) return 2;
  if (relay_via_ice) return -1;
  if (host_relay || transport == PSX_NET_TRANSPORT_LAN) return 0;
  // A forced relay or a lobby launch needs a peer address, so without one the start is refused.
  if (force_input_relay || lobby_launch) return peer_given ? 0 : -1;
  return ice_available && transport == PSX_NET_TRANSPORT_ICE ? 1 : 0;
}
