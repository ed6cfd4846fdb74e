// The launcher's connectivity entries: the status line of the host relay or
// the ICE connections in the player's words, the public IPv4 address as an
// outside echo service sees it, and quick match.
#include "net/lobby/np_connectivity.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/api/vantro_netplay_api.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/np_room_ops.h"
#include "net/transport/rnet_host_ice.h"
#include "net/transport/rnet_host_relay.h"
#include "net/transport/rnet_lan.h"
#include "platform/plat_net.h"
#include "platform/plat_thread.h"

namespace {

// Online means neither hosting nor joined to a LAN game; the relay status and quick match depend
// on it.
bool online_mode() { return !g_lnch_hosting_lan && !g_lnch_joined_lan; }

void copy_text(char* dst, size_t size, const char* s) {
  if (dst && size) std::snprintf(dst, size, "%s", s ? s : "");
}

// Appends to a buffer that stops growing when full; false once it is.
struct Out {
  char* buf;
  size_t cap, len = 0;
  // Sticky: after one piece fails to fit, later and shorter ones are refused too, so the text
  // never has a gap.
  bool full = false;
  bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (full) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, without the terminator. With 4 bytes left, 3
    // characters fit, while 4 are refused because the final zero has no room.
    if (n < 0 || size_t(n) >= cap - len) {
      full = true;
      // A line cut short is worse than none: drop the partial text.
      buf[len] = 0;
      return false;
    }
    len += size_t(n);
    return true;
  }
};

// Returns either a literal or `tmp`, so the caller's buffer must live as long as the returned text
// is used.
const char* state_word(const RnetHostIceStatusPeer& p, char* tmp, size_t size) {
  if (p.ice_state == 4) {
    if (!p.path[0]) return "connected";
    std::snprintf(tmp, size, "connected (%s)", p.path);
    return tmp;
  }
  return p.ice_state == 5 ? "failed" : "connecting";
}

// ---- the public address --------------------------------------------------------------

std::string g_echo;                // "host[:port][/path]"; empty: none
// The worker stores 2 with release and the UI side loads with acquire; only after seeing 2 may
// g_echo_result be read.
std::atomic<int> g_echo_state{0};  // 0 not asked, 1 running, 2 finished
char g_echo_result[64];            // written by the worker before state 2
// Still set after the worker has finished, until finish_echo joins it; ae_np_external_ip uses that
// to notice a result it has not collected.
PlatThread* g_echo_thread = nullptr;
// When the UI side collected the result, not when the worker ended; the 30 s pause before a new
// attempt counts from here.
uint64_t g_echo_done_ms = 0;
bool g_echo_skip_logged = false;

struct EchoJob {
  char host[128];
  char port[8];
  char path[128];
};
// A single job is enough, since a new worker starts only from state 0 and the previous one has
// been joined by then.
EchoJob g_echo_job;

// Runs off the UI thread. Failures of lookup, connection, sending or parsing all leave `found`
// empty, and state 2 is still reached so the caller can retry later.
void echo_worker(void* arg) {
  const EchoJob job = *static_cast<EchoJob*>(arg);
  char found[64] = "";
  PlatInetAddr to = {};
  const int port = std::atoi(job.port);  // start_echo took digits only
  // The connection is attempted only when the lookup succeeded, and is given 3000 ms.
  const PlatSocket fd = plat_net_lookup4(job.host, uint16_t(port), &to) == 0
                            ? plat_tcp_connect_timed(to, 3000, nullptr)
                            : PLAT_SOCKET_INVALID;
  if (fd >= 0) {
    char req[512];
    const int n = std::snprintf(req, sizeof req,
                                "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: kelvane-netplay/1.0\r\n"
                                "Connection: close\r\n\r\n",
                                job.path, job.host);
    // A request sent only in part counts as a failure, and no reply is read.
    if (n > 0 && plat_net_send(fd, req, size_t(n)) == n) {
      // One reply of at most 1,023 bytes: a larger answer is not read.
      char reply[1024];
      size_t got = 0;
      // A reply can arrive in pieces, so reading goes on until the server closes, an error occurs
      // or the buffer is full. One byte stays free for the terminator.
      while (got < sizeof reply - 1) {
        const long r = plat_net_recv(fd, reply + got, sizeof reply - 1 - got);
        if (r <= 0) break;
        got += size_t(r);
      }
      reply[got] = 0;
      np_echo_parse(reply, got, found, sizeof found);
    }
    plat_net_close(fd);
  }
  // Must come before the store below: the release makes this text visible to a thread that sees
  // state 2.
  std::memcpy(g_echo_result, found, sizeof found);
  g_echo_state.store(2, std::memory_order_release);
}

// Takes g_echo apart and starts the worker. "host:8080/ip" gives host "host", port 8080 and path
// "/ip"; a bare "host" gives port 80 and path "/".
bool start_echo() {
  std::string rest = g_echo;
  if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
  const size_t slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes the whole text.
  const std::string auth = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string host = auth, port = "80";
  if (const size_t c = auth.rfind(':'); c != std::string::npos) {
    host = auth.substr(0, c);
    port = auth.substr(c + 1);
  }
  const long p = std::strtol(port.c_str(), nullptr, 10);
  // strtol alone would read "80x" as 80, hence the extra test for digits. Texts too long for the
  // job's fields are refused here, so the copies below cannot cut them short.
  if (host.empty() || host.size() >= sizeof g_echo_job.host || path.size() >= sizeof g_echo_job.path || p < 1 ||
      p > 65535 || port.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "psx_lobby: the address echo \"%s\" is not host[:port][/path]; not asked\n", g_echo.c_str());
    // Emptying the setting stops further attempts, so the message is not repeated on every poll.
    g_echo.clear();
    return false;
  }
  copy_text(g_echo_job.host, sizeof g_echo_job.host, host.c_str());
  copy_text(g_echo_job.port, sizeof g_echo_job.port, port.c_str());
  copy_text(g_echo_job.path, sizeof g_echo_job.path, path.c_str());
  // Set before the thread starts; set afterwards it could overwrite the 2 of a worker that
  // finished quickly.
  g_echo_state.store(1);
  g_echo_thread = plat_thread_start("addr-echo", 0, echo_worker, &g_echo_job);
  if (!g_echo_thread) {
    // Back to "not asked", so the next call tries to start a worker again.
    g_echo_state.store(0);
    return false;
  }
  return true;
}

void finish_echo() {
  // Returns quickly once state 2 is seen, as that store is the worker's last step; called earlier,
  // it blocks until the worker ends.
  if (g_echo_thread) plat_thread_join(g_echo_thread);
  g_echo_thread = nullptr;
}

}  // namespace

// ---- shared with tests --------------------------------------------------------------------

int np_echo_parse(const char* reply, size_t len, char* out, size_t size) {
  if (!reply || !out || size == 0) return 0;
  out[0] = 0;
  const char* end = reply + len;
  // Stays at the start when no blank line is found, so a reply without headers is searched as a
  // whole.
  const char* body = reply;
  // Headers end at the first empty line, written either as two line feeds or as two CR LF pairs.
  // Skipping them keeps numbers in the headers from being taken for the address.
  for (const char* p = reply; p + 1 < end; ++p) {
    if (p[0] == '\n' && p[1] == '\n') {
      body = p + 2;
      break;
    }
    if (p + 3 < end && p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') {
      body = p + 4;
      break;
    }
  }
  // The first run of digits and dots that reads as a public IPv4 address.
  for (const char* p = body; p < end;) {
    if (!((*p >= '0' && *p <= '9') || *p == '.')) {
      ++p;
      continue;
    }
    const char* q = p;
    while (q < end && ((*q >= '0' && *q <= '9') || *q == '.')) ++q;
    const size_t n = size_t(q - p);
    // Longer runs cannot be an address. With 63 characters, ":1" and the terminator, the text
    // needs 66 of the 72 bytes.
    if (n <= 63) {
      char cand[72];
      // The port 1 is only there because endpoint_is_public_ipv4 expects "address:port"; the
      // result is written without it.
      std::snprintf(cand, sizeof cand, "%.*s:1", int(n), p);
      // An address that does not fit the caller's buffer is passed over instead of being cut.
      if (endpoint_is_public_ipv4(cand) && n < size) {
        std::snprintf(out, size, "%.*s", int(n), p);
        return 1;
      }
    }
    // Continues behind the whole run, so no part of a refused run, such as the tail of a five-part
    // number, is tried on its own.
    p = q;
  }
  return 0;
}

// Only stores the text; it is checked when start_echo runs.
void np_set_address_echo(const char* echo) { g_echo = echo ? echo : ""; }

void np_address_echo_retry() {
  // Acts only on a finished query that found nothing; a running worker or a known address is left
  // alone. The worker is joined before state 0 allows a new one.
  if (g_echo_state.load(std::memory_order_acquire) == 2 && !g_echo_result[0]) {
    finish_echo();
    g_echo_state.store(0);
  }
}

void np_address_echo_reset_for_tests() {
  // Joined first, because a worker still running would write the result and state 2 over the reset
  // values.
  finish_echo();
  g_echo_state.store(0);
  g_echo_result[0] = 0;
  g_echo_done_ms = 0;
  g_echo_skip_logged = false;
}

// Returns 1 when a status was composed and 0 when there is nothing to show. ICE status takes
// precedence: with it given, the relay argument is not looked at.
int np_relay_status_compose(const RnetHostIceStatus* ice_status, const RnetHostRelayStatus* relay, int guests,
                            int direct, char* text, size_t size) {
  if (!text || !size) return 0;
  text[0] = 0;
  Out o{text, size};
  if (ice_status) {
    const RnetHostIceStatus& ice = *ice_status;
    char tmp[40];
    // In role 2 this player is a guest, and entry 0 is the connection to the host.
    if (ice.role == 2) {
      if (ice.peers_in_use == 0) {
        o.add("Connecting to the host...");
      } else if (ice.peers[0].ice_state == 5) {
        o.add("Connection to the host failed. Check that your firewall allows the game, then rejoin.");
      } else {
        o.add("Connection to the host: %s.", state_word(ice.peers[0], tmp, sizeof tmp));
      }
      return 1;
    }
    if (ice.peers_in_use == 0) {
      o.add("Waiting for guests to connect through you...");
      return 1;
    }
    // Keeps the loop inside the peers array even if the count in use were larger.
    const int n = std::min(ice.peers_in_use, int(RNET_HOST_ICE_SLOTS));
    for (int i = 0; i < n; ++i)
      if (!o.add("%sSeat %d: %s", i ? "\n" : "", ice.peers[i].seat + 1, state_word(ice.peers[i], tmp, sizeof tmp)))
        break;
    // The hint appears while a seat is unfinished, and is left out when the list already filled
    // the buffer.
    if (ice.peers_completed < ice.peers_in_use && !o.full)
      o.add("\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its "
            "firewall.");
    return 1;
  }
  if (!relay) return 0;
  const RnetHostRelayStatus& r = *relay;
  // The carrying side goes through three stages: the port is being opened, it is open with a known
  // endpoint, or it ended without one and the message says why.
  if (r.role == 1) {
    if (!r.port.done)
      o.add("You carry the match. Opening UDP port %u (%s)...", unsigned(r.port.port),
            r.port.phase[0] ? r.port.phase : "starting");
    else if (r.port.endpoint[0])
      o.add("You carry the match at %s (%s). Guests who can reach you: %d of %d%s", r.port.endpoint, r.port.method,
            direct, guests,
            direct < guests ? ". Any guest who cannot sends the match through the lobby server's relay." : ".");
    else
      o.add("%s", r.port.message);
    return 1;
  }
  if (r.role == 2) {
    const char* ep = r.probe_target[0] ? r.probe_target : "the host";
    // An empty path means no check has ended yet, so it reads the same as a running one.
    if (r.probing || !r.path[0])
      o.add("The host carries the match. Checking you can reach %s...", ep);
    else if (std::strcmp(r.path, "direct") == 0)
      o.add("The host carries the match; you reach it directly (%s).", ep);
    else
      o.add("The host's port did not answer (%s): the lobby server will relay this match. Retrying.", ep);
    return 1;
  }
  return 0;
}

extern "C" {

int ae_np_relay_status(void*, char* text, size_t size) {
  if (!text || !size) return 0;
  // Cleared before the other checks, so a caller that ignores a return of 0 shows nothing old.
  text[0] = 0;
  if (!online_mode() || !psx_lobby_in_lobby()) return 0;
  RnetHostIceStatus ice{};
  if (psx_lobby_host_ice_status(&ice)) return np_relay_status_compose(&ice, nullptr, 0, 0, text, size);
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  // The host relays through ICE, but no ICE status exists yet; the plain relay's line would not
  // apply.
  if (caps && caps->valid && caps->relay_host && caps->relay_via_ice) return 0;
  RnetHostRelayStatus r{};
  if (!psx_lobby_host_relay_status(&r)) return 0;
  int guests = 0, direct = 0;
  const char* host_id = psx_lobby_host_player_id();
  for (int i = 0; i < psx_lobby_member_count(); ++i) {
    PsxLobbyMember m;
    // Only playing guests are counted: spectators and the host itself are left out.
    if (!psx_lobby_member_get(i, &m) || m.spectator || std::strcmp(m.player_id, host_id) == 0) continue;
    ++guests;
    // A "direct" report counts only while it is fresh. The comparison adds 0 or 1, so direct never
    // exceeds guests.
    direct += std::strcmp(m.path, "direct") == 0 && m.path_fresh;
  }
  return np_relay_status_compose(nullptr, &r, guests, direct, text, size);
}

// The UI thread never waits here: the first call starts the query on a
// worker, later calls answer what it found (nothing until then).
int ae_np_external_ip(void*, char* text, size_t size) {
  if (g_echo.empty()) {
    if (!g_echo_skip_logged) {
      g_echo_skip_logged = true;
      std::fprintf(stderr, "psx_lobby: no address echo is set ([netplay] address_echo); the public address is not asked\n");
    }
    return 0;
  }
  const int st = g_echo_state.load(std::memory_order_acquire);
  if (st == 0) {
    start_echo();
    // Nothing is shown on the call that starts the query, whether or not the thread could be
    // started.
    return 0;
  }
  if (st == 1) return 0;
  // True only on the first call after the worker finished, so the join and the time stamp happen
  // once for each query.
  if (g_echo_thread) {
    finish_echo();
    g_echo_done_ms = rnet_lan_now_ms();
  }
  if (!g_echo_result[0]) {
    // Ask again now and then: the network may have come up since.
    if (rnet_lan_now_ms() - g_echo_done_ms > 30000) g_echo_state.store(0);
    return 0;
  }
  if (!text || !size) return 0;
  copy_text(text, size, g_echo_result);
  return 1;
}

// ---- quick match (online only) --------------------------------------------------------------

int ae_np_automatch_available(void*) {
  if (!online_mode() || !psx_lobby_connected()) return 0;
  // Asks for the rulesets as long as none are known. The return value describes what is known now,
  // so it can change on a later poll.
  if (psx_lobby_automatch_ruleset_count() == 0) psx_lobby_automatch_request_rulesets();
  return psx_lobby_automatch_available();
}
int ae_np_automatch_ruleset_count(void*) { return psx_lobby_automatch_ruleset_count(); }
int ae_np_automatch_ruleset_get(void*, int index, VantroCNetplayRuleset* out) {
  PsxLobbyRuleset r;
  if (!out || !psx_lobby_automatch_ruleset_get(index, &r)) return 0;
  // Zeroes the whole struct first, so fields not set below do not carry old data to the launcher.
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, sizeof out->id, r.id);
  copy_text(out->label, sizeof out->label, r.label);
  copy_text(out->caps_summary, sizeof out->caps_summary, r.caps_summary);
  // The precision limits the copy to 47 characters, whatever the size of the source.
  std::snprintf(out->game_version, sizeof out->game_version, "%.47s", r.game_version);
  // A ruleset without a usable seat count is shown as a two-player one.
  out->max_slots = r.max_slots > 0 ? r.max_slots : 2;
  return 1;
}
int ae_np_automatch_queue(void*, const char* ruleset) {
  if (!online_mode() || !psx_lobby_connected()) return -1;
  // Set before queueing, so the client holds this session's value when the search begins.
  psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
  return psx_lobby_automatch_queue(ruleset, 0, "");
}
int ae_np_automatch_cancel(void*) { return psx_lobby_automatch_cancel(); }
int ae_np_automatch_state(void*) { return psx_lobby_automatch_state(); }
int ae_np_automatch_queued_secs(void*) { return psx_lobby_automatch_queued_secs(); }
int ae_np_automatch_pool(void*) { return psx_lobby_automatch_pool(); }
int ae_np_automatch_found_get(void*, VantroCNetplayFound* out) {
  PsxLobbyAutomatchFound f;
  // On 0 the caller's struct is untouched, as it is cleared only after a match has been read.
  if (!out || !psx_lobby_automatch_found_get(&f)) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->handle, sizeof out->handle, f.handle);
  copy_text(out->discord_username, sizeof out->discord_username, f.discord_username);
  copy_text(out->country, sizeof out->country, f.country);
  copy_text(out->ruleset_label, sizeof out->ruleset_label, f.ruleset_label);
  out->est_rtt_ms = f.est_rtt_ms;
  out->accept_secs = f.accept_secs;
  return 1;
}
int ae_np_automatch_accept(void*, int accept) { return psx_lobby_automatch_accept(accept); }
const char* ae_np_automatch_error(void*) { return psx_lobby_automatch_error(); }

}  // extern "C"
