// The netplay start's online paths (see netplay_ice.h). No public STUN
// server is built in: without the lobby's or the environment's, the
// program's configured STUN server serves ("[netplay] stun_server"), and
// when that is empty the agent gathers host and relay candidates only. The
// TURN password is never logged.
#include "net/session/netplay_ice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/session/netplay_tables.h"
#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_ice.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_stun.h"

namespace {

// A single handover is held at a time. psx_netplay_ice_stash_from_lobby fills it; a discard or the
// adoption in np_ice_start_host_relay empties it, so each agent pointer keeps one owner.
PsxNetplayIceStash g_np_ice_stash;

void copy_text(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// A variable that is set but empty counts as unset, so callers need only a null test.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The range is tested before the cast because 65536 would otherwise wrap to port 0; zero and
// negative values take the default too.
uint16_t port_or(int v, uint16_t def) { return v > 0 && v <= 65535 ? uint16_t(v) : def; }

// The whole text must be a number: "3478x" leaves `end` on the x and gives the default.
uint16_t env_port(const char* name, uint16_t def) {
  const char* v = env(name);
  if (!v) return def;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return *end == 0 ? port_or(int(n), def) : def;
}

// Steps 1 to 5 of the resolution; later steps override earlier ones.
void resolve_servers(NpIceFacts* f) {
  char host[128] = "";
  uint16_t port = 0;
  const char* def = rnet_stun_default_server();
  // A configured server that does not parse is skipped and leaves the STUN host empty; one that
  // parses with port 0 gets the default port.
  if (def && *def && rnet_os_parse_hostport(def, host, sizeof host, &port) == 0) {
    copy_text(f->stun_host, sizeof f->stun_host, host);
    f->stun_port = port ? port : RNET_STUN_DEFAULT_PORT;
  }
  RnetIpv4Candidate addrs[8];
  // The first enumerated address becomes the bind address. With none found it stays empty, which
  // the log shows as "(any)".
  if (rnet_ipv4_enumerate(addrs, 8) > 0) copy_text(f->bind, sizeof f->bind, addrs[0].address);

  if (session_lobby_connected()) {
    const PsxLobbyTurnCredentials* c = session_lobby_turn_credentials();
    if (!c || !c->valid) {
      // A bounded wait: two seconds of lobby pumps at most.
      session_lobby_request_turn_credentials();
      for (int i = 0; i < 200; ++i) {
        c = session_lobby_turn_credentials();
        if (c && c->valid) break;
        // The credentials are awaited on this same thread, so the loop has to pump the lobby
        // itself between its looks; 200 passes of 10 ms make the two seconds.
        session_lobby_pump();
        rnet_os_sleep_micros(10000);
      }
    }
    // After a timeout this block is skipped and the start goes on with the configured STUN server
    // and whatever the environment adds.
    if (c && c->valid) {
      // Host and port are replaced as a pair. An empty lobby host keeps the configured server and
      // its port.
      if (c->stun_host[0]) {
        copy_text(f->stun_host, sizeof f->stun_host, c->stun_host);
        f->stun_port = port_or(c->stun_port, 3478);
      }
      copy_text(f->turn_host, sizeof f->turn_host, c->turn_host);
      copy_text(f->turn_user, sizeof f->turn_user, c->user);
      copy_text(f->turn_pass, sizeof f->turn_pass, c->pass);
      f->turn_port = port_or(c->turn_port, 3478);
      // Valid credentials may still name no TURN host; they then count as STUN only.
      f->have_turn = f->turn_host[0] ? 1 : 0;
    }
  }
  if (const char* h = env("PSX_NET_STUN_HOST")) {
    copy_text(f->stun_host, sizeof f->stun_host, h);
    // A host from the environment keeps the port settled earlier: with a configured port of 5000
    // and no PSX_NET_STUN_PORT, the new host is also asked on 5000.
    if (!f->stun_port) f->stun_port = 3478;
  }
  f->stun_port = env_port("PSX_NET_STUN_PORT", f->stun_port);
  const char* th = env("PSX_NET_TURN_HOST");
  const char* tu = env("PSX_NET_TURN_USER");
  const char* tp = env("PSX_NET_TURN_PASS");
  // All three must be set, so an environment user is never paired with a lobby password; if one is
  // missing, the lobby's set stays whole. The port then comes from the environment or is 3478, not
  // the lobby's.
  if (th && tu && tp) {
    copy_text(f->turn_host, sizeof f->turn_host, th);
    copy_text(f->turn_user, sizeof f->turn_user, tu);
    copy_text(f->turn_pass, sizeof f->turn_pass, tp);
    f->turn_port = env_port("PSX_NET_TURN_PORT", 3478);
    f->have_turn = 1;
  }
}

void destroy_stash_agents(PsxLobbyIceHandover* list, int count) {
  for (int i = 0; i < count; ++i) {
    session_lobby_ice_destroy_agent(list[i].agent);
    list[i].agent = nullptr;
  }
}

// Every refusal of the host relay leaves through here, so the stashed agents are destroyed before
// the caller sees -5. It must run while the stash still owns them.
int refuse(const char* why) {
  psx_netplay_ice_stash_discard();
  std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", why);
  session_lobby_set_last_error(why);
  return -5;
}

}  // namespace

int np_ice_start_plain(RnetSession* s, const PsxNetplayConfig* cfg, int controlling, NpIceFacts* f) {
  *f = NpIceFacts{};
  f->plain_ice = 1;
  resolve_servers(f);
  const char* stun_shown = f->stun_host[0] ? f->stun_host : "(none)";
  const char* bind_shown = f->bind[0] ? f->bind : "(any)";
  if (!f->have_turn) {
    std::fprintf(stderr,
                 "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — online Vrax requires Coturn (lobby "
                 "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                 stun_shown, unsigned(f->stun_port), bind_shown);
    const char* allow = env("PSX_NET_ALLOW_STUN_ONLY");
    // Only the first character is tested: "0" refuses and "1" goes on. The message above is
    // printed in both cases.
    if (!allow || allow[0] == '0') return -4;
  } else {
    std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun_shown,
                 unsigned(f->stun_port), f->turn_host, unsigned(f->turn_port), f->turn_user, bind_shown);
  }
  const char* force = env("PSX_NET_FORCE_TURN");
  // The environment outranks the match's setting in both directions: "0" switches relay-only off
  // even when cfg->force_turn is set, and any other non-empty text switches it on.
  const int relay_only = force ? (std::strcmp(force, "0") != 0) : cfg->force_turn != 0;
  // Reached without TURN only when STUN-only was allowed above. Relay-only would then leave no
  // candidate to gather, so the start fails here.
  if (relay_only && !f->have_turn) {
    std::fprintf(stderr,
                 "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                 "PSX_NET_TURN_*)\n");
    return -4;
  }
  if (relay_only)
    std::fprintf(stderr, "psx_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all peers)\n");
  f->relay_only = relay_only;
  RNetIceConfig ice{};
  ice.stun_host = f->stun_host;
  ice.stun_port = f->stun_port;
  if (f->have_turn) {
    ice.turn_host = f->turn_host;
    ice.turn_port = f->turn_port;
    ice.turn_user = f->turn_user;
    ice.turn_pass = f->turn_pass;
  }
  ice.bind_addr = f->bind;
  ice.controlling = controlling ? 1 : 0;
  ice.force_relay = relay_only ? 1 : 0;
  if (rnet_session_start_ice(s, &ice) != 0) {
    std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
    return -4;
  }
  return 0;
}

int np_ice_start_host_relay(RnetSession* s, const PsxNetplayConfig* cfg, int seats, int slot,
                            const int32_t* port_of_slot, int map_valid, int host_spectates, NpIceFacts* f) {
  *f = NpIceFacts{};
  f->ice_hub = 1;
  std::fprintf(stderr,
               "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, no "
               "dial)\n");
  if (cfg->spectator) return refuse("spectators are not on the ICE host-relay path");
  // The lobby is asked only when nothing is held, because taking a new handover first discards the
  // old one.
  if (!psx_netplay_ice_stash_held()) psx_netplay_ice_stash_from_lobby();
  if (!psx_netplay_ice_stash_held()) return refuse("no ICE connection was handed over for this launch");
  PsxNetplayIceStash& st = g_np_ice_stash;
  if (st.host) {
    if (slot != 0) {
      char why[96];
      std::snprintf(why, sizeof why, "host launch with a non-host seat (%d)", slot);
      return refuse(why);
    }
    int32_t lobby_seats[8], slots[8];
    for (int i = 0; i < st.count; ++i) lobby_seats[i] = st.hub[i].lobby_seat;
    int err = 0;
    // The lobby's seat numbers are translated to session slots before ownership moves, so a failed
    // mapping can still go through refuse(), which destroys the agents in the stash.
    if (psx_ice_hub_map_seats(port_of_slot, map_valid, seats, host_spectates, lobby_seats, st.count, slots, &err) != 0) {
      char why[128];
      std::snprintf(why, sizeof why, "cannot seat the connected players: %s", psx_ice_hub_map_error_text(err));
      return refuse(why);
    }
    PsxLobbyIceHandover list[8];
    RnetIceAdoptEntry entries[8];
    // `st` refers to the global stash, so its count turns 0 at the reset below. The copy keeps the
    // number for the adoption and for the clean-up after a failure.
    const int count = st.count;
    for (int i = 0; i < count; ++i) {
      std::fprintf(stderr, "psx_netplay: ICE hub lobby seat %d -> session slot %d\n", st.hub[i].lobby_seat, slots[i]);
      list[i] = st.hub[i];
      entries[i] = {slots[i], st.hub[i].agent};
    }
    // The agents now belong to this list until the session adopts them.
    g_np_ice_stash = PsxNetplayIceStash{};
    if (rnet_session_start_ice_hub_adopt(s, entries, count) != 0) {
      // The stash is already empty here, so a discard would find nothing; the local list has to
      // destroy the agents.
      destroy_stash_agents(list, count);
      std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
      session_lobby_set_last_error("The connection to the host was lost before the match started.");
      return -6;
    }
    return 0;
  }
  if (slot == 0) return refuse("guest launch holding the host seat");
  // The pointer is taken out before the reset clears it; a failed adoption destroys it directly,
  // as on the host's side.
  RnetIceAgent* agent = st.guest_agent;
  g_np_ice_stash = PsxNetplayIceStash{};
  if (rnet_session_adopt_ice_agent(s, agent) != 0) {
    session_lobby_ice_destroy_agent(agent);
    std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
    session_lobby_set_last_error("The connection to the host was lost before the match started.");
    return -6;
  }
  return 0;
}

void host_on_signal(const RnetSignal* sig, void*) {
  if (sig) session_lobby_send_signal(int(sig->kind), sig->flag, sig->text);
}

void drain_lobby_signals(RnetSession* s, int ice_hub) {
  // A peer-to-peer match's signals (and its relay restarts' ones) come
  // through the lobby while it runs; the host's barrier pumps the lobby once
  // a pass on every transport, and they are taken here.
  // The lobby queues at most 32; a bound keeps a misbehaving one from
  // holding the frame.
  for (int i = 0; i < 64; ++i) {
    int kind = 0, flag = 0;
    RnetSignal sig;
    sig.text[0] = 0;
    if (session_lobby_poll_signal(&kind, &flag, sig.text, RNET_SIGNAL_TEXT_MAX + 1) != 1) return;
    // The buffer holds RNET_SIGNAL_TEXT_MAX characters and a terminator, so this index is its last
    // and the text ends there at the latest.
    sig.text[RNET_SIGNAL_TEXT_MAX] = 0;
    if (ice_hub) continue;
    // The sender labels its signals from its own side, so its local description or candidate is
    // the remote one here. Other kinds pass unchanged, and a negative one becomes 0.
    sig.kind = kind == RNET_SIG_LOCAL_DESC ? RNET_SIG_REMOTE_DESC
               : kind == RNET_SIG_LOCAL_CAND ? RNET_SIG_REMOTE_CAND
               : kind >= 0 ? uint32_t(kind) : 0u;
    sig.flag = uint8_t(flag);
    sig.seat = 255;
    rnet_session_push_signal(s, &sig);
  }
}

int psx_netplay_ice_stash_from_lobby() {
  const PsxLobbyJoinInfo* join = session_lobby_join_info();
  // This test comes before the discard, so a call with no ICE launch pending leaves a held stash
  // alone.
  if (!join || !join->ice_launch || !session_lobby_launch_pending()) return 0;
  psx_netplay_ice_stash_discard();
  PsxNetplayIceStash& st = g_np_ice_stash;
  st.host = session_lobby_is_host() ? 1 : 0;
  if (st.host) {
    const int n = session_lobby_ice_take_hub(st.hub, 8);
    // The hub array has eight entries; the arrays in np_ice_start_host_relay have the same size
    // and rely on this bound.
    if (n <= 0 || n > 8) {
      std::fprintf(stderr, "psx_netplay: ICE hub handover failed: %s\n", session_lobby_ice_launch_error());
      st = PsxNetplayIceStash{};
      return 0;
    }
    st.count = n;
    return 1;
  }
  st.guest_agent = session_lobby_ice_take_guest_agent();
  if (!st.guest_agent) {
    std::fprintf(stderr, "psx_netplay: ICE guest handover failed: %s\n", session_lobby_ice_launch_error());
    st = PsxNetplayIceStash{};
    return 0;
  }
  return 1;
}

// The host's side shows in `count` and the guest's in `guest_agent`; the `host` flag alone does
// not make a stash held.
int psx_netplay_ice_stash_held() { return g_np_ice_stash.count > 0 || g_np_ice_stash.guest_agent ? 1 : 0; }

void psx_netplay_ice_stash_discard() {
  destroy_stash_agents(g_np_ice_stash.hub, g_np_ice_stash.count);
  session_lobby_ice_destroy_agent(g_np_ice_stash.guest_agent);
  // The reset forgets the destroyed pointers, so a second discard cannot destroy them again.
  g_np_ice_stash = PsxNetplayIceStash{};
}
