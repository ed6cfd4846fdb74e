// Quick match: the server's rulesets for the game, a queue request with the
// disc fingerprint and a measured round trip to the server's probe
// endpoint, and the state the server's automatch messages drive (queued,
// found, accepted, failed) until it seats both players in a new room.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_netplay.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/session/session_neighbours.h"
#include "net/transport/rnet_lan.h"
#include "platform/plat_net.h"

namespace {

// All of quick match's state sits in one record, so a new welcome can put it back in one
// assignment. The ticket, match, waiting time, pool and offer belong to one queue attempt and are
// cleared by reset_queue; the rulesets, probe endpoint, measured round trip and error text outlast
// it.
struct Automatch {
  int rulesets_received, rulesets_requested;
  int ruleset_count;
  PsxLobbyRuleset rulesets[8];
  int state;
  char ticket_id[40], match_id[40];
  int queued_secs, pool;
  char error[160];
  PsxLobbyAutomatchFound found;
  // In rnet_lan_now_ms milliseconds; 0 while no offer is open.
  uint64_t answer_deadline;
  char probe_host[128];
  int probe_port;
  uint32_t probe_magic;
  uint16_t probe_type;
  uint32_t probe_nonce;
  int probe_fd;
  // Doubles as the in-flight flag: 0 means no probe is waiting for its answer.
  uint64_t probe_sent;
  int rtt_ms;
  // Whether the server has the round trip for the current queue attempt, either inside the queue
  // request or as a message of its own.
  int rtt_reported;
  // Set from the moment the request is queued until the server answers. The state has not moved
  // yet in that time, so this flag is what refuses a second request and ties a server error to
  // automatch.
  int queue_pending;
  int room_from_automatch;
};

// The descriptor and the round trip start at -1 because 0 is a valid value for both.
Automatch fresh() {
  Automatch a{};
  a.probe_fd = -1;
  a.rtt_ms = -1;
  a.probe_type = 200;
  return a;
}
Automatch g_am = fresh();

void copy(char* dst, size_t size, const char* s) { std::snprintf(dst, size, "%s", s ? s : ""); }

// Descriptor and send time are cleared together: pump_probe needs both, and send_probe refuses to
// start while a send time is set. The endpoint and the last measurement stay.
void probe_close() {
  plat_net_close(g_am.probe_fd);
  g_am.probe_fd = -1;
  g_am.probe_sent = 0;
}

// Leaves the error text alone, so a caller that wants to show a failure calls fail after this, not
// before: the reset would put state 4 back to 0.
void reset_queue() {
  g_am.state = 0;
  g_am.ticket_id[0] = g_am.match_id[0] = 0;
  g_am.queued_secs = g_am.pool = 0;
  g_am.rtt_reported = g_am.queue_pending = 0;
  g_am.answer_deadline = 0;
  g_am.found = PsxLobbyAutomatchFound{};
}

// State 4 does not block a new attempt, since only states 1 to 3 refuse one.
void fail(const char* text) {
  g_am.state = 4;
  g_am.queue_pending = 0;
  copy(g_am.error, sizeof g_am.error, text && *text ? text : "automatch failed");
  std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", g_am.error);
}

void send_rtt() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_am.rtt_ms);
  psx_lobby_queue_send(buf);
  g_am.rtt_reported = 1;
}

// Without a probe object, what an earlier message gave stays in force. "relay:7001" gives host
// "relay" and port 7001; a port of 0 or 70000 leaves the earlier host and port, while magic and
// type are still taken from this message.
void read_probe(LjSpan m) {
  const LjSpan p = lj_get(m, "probe");
  if (!lj_is_object(p) || p.n > 255) return;
  char ep[160];
  lj_get_str(p, "endpoint", ep, sizeof ep);
  if (char* c = std::strrchr(ep, ':')) {
    *c = 0;
    const int port = std::atoi(c + 1);
    if (port > 0 && port < 65536 && ep[0]) {
      copy(g_am.probe_host, sizeof g_am.probe_host, ep);
      g_am.probe_port = port;
    }
  }
  g_am.probe_magic = uint32_t(lj_get_int(p, "magic", 0));
  g_am.probe_type = uint16_t(lj_get_int(p, "type", 200));
}

// Only the first title counts, because the queue request names just one. Without an array the old
// pool stays; an empty array sets it to 0.
void read_pool(LjSpan m) {
  const LjSpan titles = lj_get(m, "titles");
  if (!titles.p || titles.n == 0 || titles.p[0] != '[') return;
  size_t pos = 0;
  LjSpan first;
  g_am.pool = lj_array_next(titles, &pos, &first) && lj_is_object(first) ? int(lj_get_int(first, "pool", 0)) : 0;
}

// Lowest byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void put32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// The new socket is set up and the datagram sent before g_am is touched, so a failure at any step
// leaves the state as it was and a later call can try again.
void lobby_automatch_send_probe() {
  if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_sent) return;
  PlatInetAddr to = {};
  if (g_am.probe_port > 65535 || plat_net_lookup4(g_am.probe_host, uint16_t(g_am.probe_port), &to) != 0) return;
  const PlatSocket fd = plat_udp_socket(nullptr);
  if (fd < 0) return;
  if (plat_net_set_nonblocking(fd) != 0) {
    plat_net_close(fd);
    return;
  }
  const uint64_t now = rnet_lan_now_ms();
  const uint32_t nonce = uint32_t(now * 2654435761u) ^ uint32_t(now >> 32) ^ 0x5a17u;
  // The datagram is magic (bytes 0 to 3), type (4 and 5), nonce (6 to 9) and four zero bytes. Type
  // 200 goes out as C8 00. The pump looks for the nonce at the same offset in the reply.
  uint8_t d[14];
  put32(d, g_am.probe_magic);
  const uint16_t type = g_am.probe_type ? g_am.probe_type : 200;
  d[4] = uint8_t(type);
  d[5] = uint8_t(type >> 8);
  put32(d + 6, nonce);
  put32(d + 10, 0);
  const long sent = plat_udp_sendto(fd, d, sizeof d, to);
  if (sent != long(sizeof d)) {
    plat_net_close(fd);
    return;
  }
  // Must come before the new values are stored, since it clears the descriptor and the send time.
  probe_close();
  g_am.probe_fd = fd;
  g_am.probe_nonce = nonce;
  // A clock reading of 0 is stored as 1, or the probe would count as not sent.
  g_am.probe_sent = now ? now : 1;
}

// Never waits: it reads what has arrived, then checks the age of the probe. After a time-out the
// round trip stays unknown and a later call may send a new probe.
void lobby_automatch_pump_probe() {
  if (g_am.probe_fd < 0 || !g_am.probe_sent) return;
  uint8_t b[64];
  for (;;) {
    const long n = plat_net_recv_nowait(g_am.probe_fd, b, sizeof b);
    if (n < 0) break;
    // Ten bytes are the least that hold the nonce. Short datagrams and ones with another nonce are
    // skipped without ending the measurement.
    if (n < 10) continue;
    const uint32_t nonce = uint32_t(b[6]) | uint32_t(b[7]) << 8 | uint32_t(b[8]) << 16 | uint32_t(b[9]) << 24;
    if (nonce != g_am.probe_nonce) continue;
    const uint64_t now = rnet_lan_now_ms();
    const uint64_t dt = now - g_am.probe_sent;
    if (dt > 2000) break;  // already lapsed: the time-out below reports it
    // Measured when the pump reads the reply, so any wait between its arrival and this call is
    // included.
    g_am.rtt_ms = int(dt);
    std::fprintf(stderr, "psx_lobby: automatch probe %s:%d rtt=%d ms\n", g_am.probe_host, g_am.probe_port, g_am.rtt_ms);
    probe_close();
    // Only a player already in the queue reports here; before that, the queue request carries the
    // number itself.
    if (g_am.state == 1 && !g_am.rtt_reported && psx_lobby_connected()) send_rtt();
    return;
  }
  if (rnet_lan_now_ms() - g_am.probe_sent > 2000) {
    std::fprintf(stderr, "psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                 g_am.probe_host, g_am.probe_port);
    probe_close();
  }
}

int psx_lobby_automatch_request_rulesets() {
  if (!psx_lobby_connected() || !g_lc.game_name[0]) return -1;
  if (g_am.rulesets_requested) return 0;
  char esc[140], buf[200];
  psx_lobby_json_escape(esc, sizeof esc, 0, g_lc.game_name);
  std::snprintf(buf, sizeof buf, "{\"op\":\"automatch_rulesets\",\"game_name\":\"%s\"}", esc);
  if (psx_lobby_queue_send(buf) != 0) return -1;
  // Set only once the request is in the send queue, so a refused one can be asked again.
  g_am.rulesets_requested = 1;
  return 0;
}

int psx_lobby_automatch_available() { return g_am.rulesets_received && g_am.ruleset_count > 0; }
int psx_lobby_automatch_ruleset_count() { return g_am.ruleset_count; }
int psx_lobby_automatch_ruleset_get(int i, PsxLobbyRuleset* out) {
  if (!out || i < 0 || i >= g_am.ruleset_count) return 0;
  *out = g_am.rulesets[i];
  return 1;
}

// Returning 0 means the request was handed to the connection, not that the player is queued: the
// state moves to 1 only with the server's "queued" message.
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
  if (!psx_lobby_connected()) return -1;
  char id[48];
  if (!ruleset_id || !*ruleset_id) {
    if (g_am.ruleset_count == 0) return -1;
    copy(id, sizeof id, g_am.rulesets[0].id);
  } else {
    copy(id, sizeof id, ruleset_id);
  }
  // Checked before anything that can call fail, so a repeated request cannot turn a live queue or
  // offer into state 4.
  if ((g_am.state >= 1 && g_am.state <= 3) || g_am.queue_pending) return -1;
  // The client stores either 64 hex digits or an empty fingerprint.
  if (std::strlen(g_lc.disc_fp) != 64) {
    fail("this build cannot fingerprint its disc, so it cannot queue");
    return -1;
  }
  const char* version = psx_mod_netplay_version(psx_lobby_game_version());
  // Builds a JSON array of strings: "a;b" becomes ["a","b"].
  char exempt[768] = "[";
  size_t elen = 1;
  const char* p = exemptions ? exemptions : "";
  bool first = true;
  while (*p) {
    const size_t n = std::strcspn(p, ";\n");
    // `piece` holds 159 bytes and a terminator. Empty pieces, as from ";;" or a trailing
    // separator, add nothing.
    if (n >= 1 && n <= 159) {
      char piece[160], esc[340];
      std::snprintf(piece, sizeof piece, "%.*s", int(n), p);
      psx_lobby_json_escape(esc, sizeof esc, 0, piece);
      const int w = std::snprintf(exempt + elen, sizeof exempt - elen, "%s\"%s\"", first ? "" : ",", esc);
      // Keeps room for the closing bracket and the terminator: at most 766 bytes are in use here,
      // so they land at 766 and 767 of the 768.
      if (w < 0 || elen + size_t(w) + 1 >= sizeof exempt) {
        fail("too many mod exemptions to declare");
        return -1;
      }
      elen += size_t(w);
      first = false;
    }
    p += n;
    if (*p) ++p;
  }
  exempt[elen++] = ']';
  exempt[elen] = 0;
  // The answer usually comes after the request has gone; pump_probe then sends it separately once
  // the state is 1.
  if (g_am.rtt_ms < 0) lobby_automatch_send_probe();
  char game[140], ver[140], rid[110];
  psx_lobby_json_escape(game, sizeof game, 0, g_lc.game_name);
  psx_lobby_json_escape(ver, sizeof ver, 0, version);
  psx_lobby_json_escape(rid, sizeof rid, 0, id);
  static char buf[PSX_LOBBY_SEND_MAX];
  int n = std::snprintf(buf, sizeof buf,
                        "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"%s\",\"game_version\":\"%s\","
                        "\"disc_fp\":\"%s\",\"ruleset_id\":\"%s\",\"max_slots\":2}],\"mods_enabled\":%s,"
                        "\"mod_exempt\":%s",
                        game, ver, g_lc.disc_fp, rid, mods_enabled ? "true" : "false", exempt);
  // The object is still open at this point, so the optional field can be added before the final
  // brace.
  const bool with_rtt = g_am.rtt_ms >= 0;
  if (with_rtt) n += std::snprintf(buf + n, sizeof buf - size_t(n), ",\"rtt_ms\":%d", g_am.rtt_ms);
  std::snprintf(buf + n, sizeof buf - size_t(n), "}");
  if (psx_lobby_queue_send(buf) != 0) return -1;
  psx_lobby_flush();
  g_am.error[0] = 0;
  g_am.queue_pending = 1;
  if (with_rtt) g_am.rtt_reported = 1;
  return 0;
}

// The state stays as it is until the server's "cancelled" message resets it.
int psx_lobby_automatch_cancel() {
  if (!psx_lobby_connected()) return -1;
  const int r = psx_lobby_queue_send("{\"op\":\"automatch_cancel\"}");
  psx_lobby_flush();
  return r;
}

int psx_lobby_automatch_accept(int accept) {
  if (!psx_lobby_connected() || g_am.state != 2) return -1;
  char id[100], buf[200];
  psx_lobby_json_escape(id, sizeof id, 0, g_am.match_id);
  std::snprintf(buf, sizeof buf, "{\"op\":\"automatch_accept\",\"match_id\":\"%s\",\"accept\":%s}", id,
                accept ? "true" : "false");
  const int r = psx_lobby_queue_send(buf);
  psx_lobby_flush();
  // Moves on without waiting for accept_ok, so a second answer to the same offer is refused by the
  // state test above. Declining drops the offer at once.
  if (accept) g_am.state = 3;
  else reset_queue();
  return r;
}

int psx_lobby_automatch_state() { return g_am.state; }
int psx_lobby_automatch_queued_secs() { return g_am.queued_secs; }
int psx_lobby_automatch_pool() { return g_am.pool; }
const char* psx_lobby_automatch_error() { return g_am.error; }
int psx_lobby_automatch_rtt_ms() { return g_am.rtt_ms; }

int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound* out) {
  if (!out || g_am.state != 2) return 0;
  *out = g_am.found;
  const uint64_t now = rnet_lan_now_ms();
  const uint64_t left = g_am.answer_deadline > now ? g_am.answer_deadline - now : 0;
  // Rounded up so the countdown shows 0 only when no time is left: 14001 ms gives 15, 1 ms gives
  // 1. A lapsed offer is still returned, with 0 seconds.
  out->accept_secs = int((left + 999) / 1000);
  return 1;
}

int psx_lobby_automatch_room() { return g_am.room_from_automatch; }
void psx_lobby_automatch_refuse_local(const char* reason) { fail(reason); }

// ---- the server's messages ------------------------------------------------------------

int lobby_automatch_handle_op(const char* op, LjSpan m) {
  // Returns 1 when the message was one of automatch's and 0 for any other op, including an unknown
  // one with this prefix.
  if (std::strncmp(op, "automatch_", 10) != 0) return 0;
  const char* k = op + 10;
  if (std::strcmp(k, "rulesets_ok") == 0) {
    g_am.rulesets_received = 1;
    read_probe(m);
    g_am.ruleset_count = 0;
    const LjSpan arr = lj_get(m, "rulesets");
    size_t pos = 0;
    LjSpan e;
    while (g_am.ruleset_count < 8 && lj_array_next(arr, &pos, &e)) {
      if (!lj_is_object(e) || e.n > 1023) continue;
      PsxLobbyRuleset r{};
      lj_get_str(e, "id", r.id, sizeof r.id);
      // An entry without an id could not be named in a queue request.
      if (!r.id[0]) continue;
      lj_get_str(e, "label", r.label, sizeof r.label);
      lj_get_str(e, "caps_summary", r.caps_summary, sizeof r.caps_summary);
      lj_get_str(e, "game_version", r.game_version, sizeof r.game_version);
      r.max_slots = int(lj_get_int(e, "max_slots", 2));
      g_am.rulesets[g_am.ruleset_count++] = r;
    }
    std::fprintf(stderr, "psx_lobby: automatch %d ruleset(s) for \"%s\"\n", g_am.ruleset_count, g_lc.game_name);
    // Measures early, so the result may be ready to travel with the queue request.
    if (g_am.ruleset_count > 0 && g_am.rtt_ms < 0) lobby_automatch_send_probe();
  } else if (std::strcmp(k, "queued") == 0) {
    g_am.state = 1;
    g_am.error[0] = 0;
    g_am.queue_pending = 0;
    lj_get_str(m, "ticket_id", g_am.ticket_id, sizeof g_am.ticket_id);
    g_am.queued_secs = 0;
    read_pool(m);
    read_probe(m);
    // Either measures now or reports what an earlier probe found, as reset_queue clears the
    // reported flag but keeps the number.
    if (g_am.rtt_ms < 0) lobby_automatch_send_probe();
    else if (!g_am.rtt_reported) send_rtt();
    std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", g_am.pool);
  } else if (std::strcmp(k, "status") == 0) {
    // A status that arrives after an offer was found must not disturb it.
    if (g_am.state == 1) {
      g_am.queued_secs = int(lj_get_int(m, "queued_secs", g_am.queued_secs));
      read_pool(m);
    }
  } else if (std::strcmp(k, "found") == 0) {
    g_am.found = PsxLobbyAutomatchFound{};
    PsxLobbyAutomatchFound& f = g_am.found;
    lj_get_str(m, "match_id", g_am.match_id, sizeof g_am.match_id);
    const LjSpan o = lj_get(m, "opponent");
    if (lj_is_object(o) && o.n <= 511) {
      lj_get_str(o, "handle", f.handle, sizeof f.handle);
      lj_get_str(o, "discord_username", f.discord_username, sizeof f.discord_username);
      lj_get_str(o, "country", f.country, sizeof f.country);
    }
    lj_get_str(m, "ruleset_id", f.ruleset_id, sizeof f.ruleset_id);
    lj_get_str(m, "ruleset_label", f.ruleset_label, sizeof f.ruleset_label);
    f.est_rtt_ms = int(lj_get_int(m, "est_rtt_ms", -1));
    long secs = lj_get_int(m, "accept_secs", 15);
    // Bounded to 0..3600 before it is narrowed to int and turned into a deadline.
    if (secs < 0) secs = 0;
    if (secs > 3600) secs = 3600;
    f.accept_secs = int(secs);
    g_am.state = 2;
    g_am.answer_deadline = rnet_lan_now_ms() + uint64_t(secs) * 1000;
    std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", f.handle,
                 f.est_rtt_ms, f.accept_secs);
  } else if (std::strcmp(k, "accept_ok") == 0) {
    if (!lj_get_bool(m, "accept", true)) reset_queue();
    else if (g_am.state == 2 || g_am.state == 3) g_am.state = 3;
  } else if (std::strcmp(k, "requeue") == 0) {
    if (lj_get_bool(m, "queued", true)) {
      g_am.state = 1;
      g_am.found = PsxLobbyAutomatchFound{};
      g_am.answer_deadline = 0;
      read_pool(m);
      std::fprintf(stderr, "psx_lobby: automatch re-queued (the offer lapsed)\n");
    } else {
      fail("The server is out of rooms -- try again shortly");
    }
  } else if (std::strcmp(k, "cancelled") == 0) {
    char reason[32];
    lj_get_str(m, "reason", reason, sizeof reason);
    const int cooldown = int(lj_get_int(m, "cooldown_secs", 0));
    // Comes before fail, which sets state 4. A "timeout" always ends in state 4; "declined" does
    // so only with a cooldown of at least 1 second, and other reasons end idle.
    reset_queue();
    char text[80];
    std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", cooldown);
    if (std::strcmp(reason, "timeout") == 0) fail(cooldown < 1 ? "The offer lapsed before you answered" : text);
    else if (std::strcmp(reason, "declined") == 0 && cooldown >= 1) fail(text);
  } else if (std::strcmp(k, "rtt_ok") == 0) {
  } else {
    // rtt_ok needs no action but is named above so that it counts as handled.
    return 0;
  }
  return 1;
}

int lobby_automatch_on_error(const char* code, LjSpan m) {
  // Outside a pending request or states 1 to 3, an error belongs to something else and is left to
  // the caller, as is a code not in the table.
  if (!g_am.queue_pending && !(g_am.state >= 1 && g_am.state <= 3)) return 0;
  static const struct {
    const char* code;
    const char* text;
  } k_codes[] = {
      {"need_account", "Sign in to use automatch"},
      {"automatch_off", "This server has no automatch queues"},
      {"already_queued", "This account is already in a queue"},
      {"already_in_lobby", "Leave the room first"},
      {"unknown_ruleset", "That queue type is gone -- refresh"},
      {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
      {"version_not_pooled", "This release is not the one this queue pools"},
      {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
      {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
      {"slots_not_pooled", "Automatch is two-player only"},
      {"queue_full", "The queue is full -- try again shortly"},
  };
  if (std::strcmp(code, "cooldown") == 0) {
    const int secs = int(lj_get_int(m, "retry_secs", 0));
    char text[80];
    if (secs >= 1) std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", secs);
    else copy(text, sizeof text, "Cooldown For Declining");
    fail(text);
    return 1;
  }
  for (const auto& c : k_codes)
    if (std::strcmp(code, c.code) == 0) {
      fail(c.text);
      return 1;
    }
  return 0;
}

void lobby_automatch_on_welcome() {
  // Closed first, because fresh() overwrites the descriptor and the socket would stay open. The
  // new record also forgets that rulesets were requested, so each connection can ask again.
  probe_close();
  g_am = fresh();
}

void lobby_automatch_on_joined() {
  // Read before reset_queue puts the state back to 0. The flag itself survives that reset and
  // lasts until the room is gone or a new welcome arrives.
  if (g_am.state == 2 || g_am.state == 3) g_am.room_from_automatch = 1;
  reset_queue();
}

void lobby_automatch_on_room_gone() {
  reset_queue();
  g_am.room_from_automatch = 0;
}

void lobby_automatch_reset_for_tests() {
  probe_close();
  g_am = fresh();
}
