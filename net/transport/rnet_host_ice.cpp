// The host ICE hub, the signal hold and the ICE round-trip probe (see
// rnet_host_ice.h). Main thread only; the agents' own locked rings carry
// what libnice's thread receives. The hub never restarts on the host's
// side: it follows the guest's generation, rebuilding its agent when a
// description with a new one arrives; a guest reports "fail" and rebuilds
// with the next generation 20 s later.
#include "net/transport/rnet_host_ice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/transport/rnet_os.h"
#include "net/transport/rnet_stun.h"

namespace {

constexpr const char* kHubMagic = "RNETHP1";
constexpr const char* kProbeMagic = "RNETIR2";
constexpr size_t kRttBytes = 63;  // round-trip datagrams read at most this much

// A null source gives an empty string; a longer one is cut to cap - 1 characters and still ends
// with a NUL.
void copy_text(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

}  // namespace

// ---- signal hold ------------------------------------------------------------------

static RnetSigHoldEntry* hold_find(RnetSigHold* hold, const char* id) {
  // A non-null held marks an entry as taken, so free entries are skipped before their id is looked
  // at.
  for (RnetSigHoldEntry& e : hold->entries)
    if (e.held && std::strcmp(e.player_id, id) == 0) return &e;
  return nullptr;
}

// Appends to the player's entry, or takes the first free one for a new id. A ninth player or a
// 25th signal for one player is refused and counted in dropped; signals already kept are never
// pushed out.
int rnet_sig_hold_push(RnetSigHold* hold, const char* id, int seat, const RnetSignal* sig, uint64_t now) {
  if (!hold || !id || !*id || !sig) return -1;
  RnetSigHoldEntry* e = hold_find(hold, id);
  if (!e) {
    for (RnetSigHoldEntry& f : hold->entries) {
      if (f.held) continue;
      f.held = new (std::nothrow) RnetHeldSignal[RNET_SIG_HOLD_PER_PLAYER];
      // A failed allocation leaves held null, so the entry stays free and the signal ends up
      // counted as dropped below.
      if (!f.held) break;
      copy_text(f.player_id, sizeof f.player_id, id);
      f.count = 0;
      // Set for the first signal only: later ones do not extend the entry's life, and the whole
      // entry expires together.
      f.created_ms = now;
      e = &f;
      break;
    }
  }
  if (!e || e->count >= int(RNET_SIG_HOLD_PER_PLAYER)) {
    ++hold->dropped;
    return -1;
  }
  e->held[e->count].signal = *sig;
  e->held[e->count].seat = seat;
  ++e->count;
  return 0;
}

int rnet_sig_hold_count(const RnetSigHold* hold, const char* id) {
  if (!hold || !id) return 0;
  // hold_find takes a non-const hold because other callers change the entry it returns; it only
  // reads, so the cast changes nothing here.
  const RnetSigHoldEntry* e = hold_find(const_cast<RnetSigHold*>(hold), id);
  return e ? e->count : 0;
}

// The pointer leads into the entry's own array, so it is valid only until that entry is dropped,
// cleared or expired.
const RnetHeldSignal* rnet_sig_hold_get(const RnetSigHold* hold, const char* id, int index) {
  if (!hold || !id) return nullptr;
  const RnetSigHoldEntry* e = hold_find(const_cast<RnetSigHold*>(hold), id);
  return e && index >= 0 && index < e->count ? &e->held[index] : nullptr;
}

static void hold_free(RnetSigHoldEntry* e) {
  delete[] e->held;
  // Zeroing also sets held to null, which is what makes the entry free for another player.
  std::memset(e, 0, sizeof *e);
}

void rnet_sig_hold_drop(RnetSigHold* hold, const char* id) {
  if (!hold || !id) return;
  if (RnetSigHoldEntry* e = hold_find(hold, id)) hold_free(e);
}

void rnet_sig_hold_clear(RnetSigHold* hold) {
  if (!hold) return;
  for (RnetSigHoldEntry& e : hold->entries)
    if (e.held) hold_free(&e);
}

void rnet_sig_hold_expire(RnetSigHold* hold, uint64_t now, uint64_t max_age) {
  if (!hold) return;
  // Testing now > created_ms first keeps the unsigned subtraction from wrapping when the clock
  // reads earlier than the entry. An entry aged exactly max_age is still kept.
  for (RnetSigHoldEntry& e : hold->entries)
    if (e.held && now > e.created_ms && now - e.created_ms > max_age) hold_free(&e);
}

// ---- round-trip datagrams ---------------------------------------------------------

int rnet_rtt_format(char* out, size_t cap, const char* magic, char kind, uint64_t stamp, uint32_t hold) {
  // snprintf returns the length it wanted to write, so n >= cap means the text was cut and must
  // not be sent. Magic RNETHP1, kind P, stamp 1500 and hold 0 give "RNETHP1P1500 0", 14 bytes.
  const int n = std::snprintf(out, cap, "%s%c%llu %u", magic, kind, (unsigned long long)stamp, hold);
  return n > 0 && size_t(n) < cap ? n : -1;
}

int rnet_rtt_parse(const void* bytes, size_t length, const char* magic, char* kind, uint64_t* stamp, uint32_t* hold) {
  const size_t m = std::strlen(magic);
  // The shortest valid datagram is the magic, the kind, one digit, a space and one digit, which is
  // m + 4 bytes.
  if (!bytes || length <= m + 3 || length > 48) return 0;
  const char* p = static_cast<const char*>(bytes);
  if (std::memcmp(p, magic, m) != 0 || (p[m] != 'P' && p[m] != 'Q')) return 0;
  uint64_t s = 0;
  uint64_t h = 0;
  size_t i = m + 1;
  size_t digits = 0;
  for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
    // Nineteen digits always fit in 64 bits, so the sum below cannot overflow; a twentieth digit
    // rejects the datagram.
    if (digits >= 19) return 0;
    s = s * 10 + uint64_t(p[i] - '0');
  }
  if (!digits || i >= length || p[i] != ' ') return 0;
  ++i;
  digits = 0;
  for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
    h = h * 10 + uint64_t(p[i] - '0');
    // Checked after each digit, so h never exceeds 32 bits before the next multiplication and
    // cannot overflow its 64 bits.
    if (h > 0xFFFFFFFFu) return 0;
  }
  // Trailing bytes reject the datagram. The outputs are written only after this last test, so a
  // failed parse leaves the caller's variables untouched.
  if (!digits || i != length) return 0;
  *kind = p[m];
  *stamp = s;
  *hold = uint32_t(h);
  return 1;
}

int rnet_rtt_pong_sample(uint64_t arrival, uint64_t stamp, uint32_t hold, int* sample) {
  // The order of the two tests matters: the subtraction would wrap for an arrival before the
  // stamp. The window also keeps the sample well inside an int. Stamp 1000, arrival 1080 and hold
  // 15 give 65; a hold of 90 gives 0.
  if (arrival < stamp || arrival - stamp > RNET_RTT_PONG_WINDOW_MS) return 0;
  const uint64_t measured = arrival - stamp;
  *sample = hold < measured ? int(measured - hold) : 0;
  return 1;
}

// The + 2 rounds to the nearest instead of down: old 60 and sample 61 give (183 + 60 + 2) / 4 =
// 61, where plain division would stay at 60.
int rnet_rtt_smooth(int old_ms, int sample_ms) { return old_ms < 0 ? sample_ms : (3 * sample_ms + old_ms + 2) / 4; }

namespace {

void send_rtt(RnetIceAgent* a, const char* magic, char kind, uint64_t stamp, uint32_t hold) {
  // Large enough for the longest datagram: a 7-character magic, the kind, 20 stamp digits, a
  // space, 10 hold digits and the NUL make 40 bytes.
  char buf[64];
  const int n = rnet_rtt_format(buf, sizeof buf, magic, kind, stamp, hold);
  if (n > 0) rnet_ice_agent_send(a, buf, n);
}

// Answers pings and hands each accepted pong's sample to `take`.
template <class Take>
void handle_rtt(RnetIceAgent* a, const char* magic, uint64_t pump_now, Take take) {
  char buf[kRttBytes];
  size_t n = 0;
  uint64_t arrival = 0;
  while (rnet_ice_agent_recv_at(a, buf, sizeof buf, &n, &arrival) == 0) {
    char kind = 0;
    uint64_t stamp = 0;
    uint32_t hold = 0;
    // Anything that is not a round-trip datagram of this magic is taken from the agent and
    // discarded.
    if (!rnet_rtt_parse(buf, n, magic, &kind, &stamp, &hold)) continue;
    if (kind == 'P') {
      // A ping waits in the agent until the next pump. That wait travels back as the hold, so that
      // the pinging side can subtract it: arrival 5000 and pump_now 5012 send 12. The stamp is
      // echoed unchanged, so the two machines' clocks need not agree.
      const uint64_t waited = pump_now > arrival ? pump_now - arrival : 0;
      send_rtt(a, magic, 'Q', stamp, uint32_t(waited));
      continue;
    }
    int sample = 0;
    if (rnet_rtt_pong_sample(arrival, stamp, hold, &sample)) take(sample);
  }
}

}  // namespace

// ---- hub ------------------------------------------------------------------------------

struct RnetHostIceBridge {
  // The agent's callback receives a single user pointer, so each slot has a bridge naming its hub
  // and index. Bridges live inside the hub, and an agent that outlives the hub must first lose its
  // callback.
  RnetHostIce* hub;
  int slot;
};

struct RnetHostIceSlot {
  int in_use;
  char player_id[64];
  int seat, own_seat;
  RnetIceAgent* agent;
  // 0 on the host until the guest's first description arrives; otherwise 1 to 255, as it travels
  // in a signal's 8-bit flag.
  int generation;
  uint64_t start_ms;
  char path[8];
  // Times on the hub's clock. A rebuild_ms of 0 means that no rebuild is scheduled.
  uint64_t next_report_ms, rebuild_ms;
  int rtt_ms;
  uint64_t next_ping_ms;
};

struct RnetHostIce {
  int role;
  RnetHostIceSlot slots[RNET_HOST_ICE_SLOTS];
  RnetHostIceBridge bridges[RNET_HOST_ICE_SLOTS];
  RnetSigHold hold;
  RnetHostIceSignalFn signal_send;
  RnetHostIceLobbyOpFn lobby_op;
  intptr_t user;
  char stun_host[128];
  uint16_t stun_port;
  char bind[64];
  // Relay-only through this server while the room forces TURN (empty host: none).
  uint8_t force_relay;
  char turn_host[128], turn_user[192], turn_pass[128];
  uint16_t turn_port;
  // Added to a guest's first generation after a relay change, so that the
  // host's agent of the old settings sees a new generation and rebuilds.
  int generation_base;
  // On a guest, the only player whose signals are accepted; empty on the host or when no host is
  // listed.
  char expected_host[64];
  int rejected, path_reports;
  char last_path[8];
  uint64_t (*clock)(void*);
  void* clock_user;
  // Read once, when the hub is made, not at every update.
  char env_bind[64];
  uint8_t env_no_stun;
};

namespace {

uint64_t hub_now(const RnetHostIce* h) { return h->clock ? h->clock(h->clock_user) : rnet_os_monotonic_ms(); }


void clear_slot(RnetHostIceSlot* s) {
  rnet_ice_agent_destroy(s->agent);
  std::memset(s, 0, sizeof *s);
  // After the zeroing, 0 would read as a measured round trip of 0 ms; -1 means unknown.
  s->rtt_ms = -1;
}

void reset_all(RnetHostIce* h) {
  for (RnetHostIceSlot& s : h->slots) clear_slot(&s);
  rnet_sig_hold_clear(&h->hold);
}

void slot_emit(const RnetSignal* sig, void* user) {
  const RnetHostIceBridge* b = static_cast<const RnetHostIceBridge*>(user);
  RnetHostIce* h = b->hub;
  const RnetHostIceSlot& s = h->slots[b->slot];
  // A signal without a generation could not be matched by the other side, so nothing goes out
  // while the slot has none.
  if (s.generation <= 0 || !h->signal_send) return;
  int type = 0;
  if (sig->kind == RNET_SIG_LOCAL_DESC) type = RNET_HOST_ICE_SIG_DESC;
  else if (sig->kind == RNET_SIG_LOCAL_CAND) type = RNET_HOST_ICE_SIG_CAND;
  else if (sig->kind == RNET_SIG_END_OF_CANDS) type = RNET_HOST_ICE_SIG_END;
  else return;
  h->signal_send(s.player_id, type, s.generation, sig->text, h->user);
}

// Replaces the slot's agent and restarts its timers. On -1 the slot is left with a null agent; the
// generation is the caller's to set.
int build_agent(RnetHostIce* h, int index) {
  RnetHostIceSlot& s = h->slots[index];
  rnet_ice_agent_destroy(s.agent);
  s.agent = nullptr;
  RNetIceConfig cfg{};
  cfg.stun_host = h->stun_host;
  cfg.stun_port = h->stun_port;
  cfg.bind_addr = h->bind;
  // The guest controls and the host does not, so exactly one end of each connection has the
  // controlling role.
  cfg.controlling = h->role == 2 ? 1 : 0;
  if (h->force_relay) {
    cfg.turn_host = h->turn_host;
    cfg.turn_port = h->turn_port;
    cfg.turn_user = h->turn_user;
    cfg.turn_pass = h->turn_pass;
    cfg.force_relay = 1;
  }
  // Filled before the agent is created, because slot_emit reaches the hub through this address.
  h->bridges[index] = {h, index};
  s.agent = rnet_ice_agent_create(&cfg, slot_emit, &h->bridges[index]);
  if (!s.agent) return -1;
  s.start_ms = hub_now(h);
  s.path[0] = 0;
  s.next_report_ms = s.rebuild_ms = 0;
  s.rtt_ms = -1;
  s.next_ping_ms = 0;
  if (rnet_ice_agent_start_gathering(s.agent) != 0) {
    rnet_ice_agent_destroy(s.agent);
    s.agent = nullptr;
    return -1;
  }
  return 0;
}

// Steps 4 to 6 of receiving, for a signal whose slot is known.
void deliver(RnetHostIce* h, int index, const RnetSignal* sig) {
  RnetHostIceSlot& s = h->slots[index];
  if (h->role == 1 && sig->kind == RNET_SIG_REMOTE_DESC) {
    // Flag 0 carries no generation, and an equal flag is a repeat of the description already
    // taken.
    if (sig->flag == 0 || sig->flag == s.generation) return;
    // The guest restarted ICE: a new agent for the new generation.
    if (s.generation > 0 && build_agent(h, index) != 0) return;
    s.generation = sig->flag;
  } else if (sig->flag != s.generation) {
    // Candidates, end marks and, on a guest, descriptions count only for the current generation;
    // those of another attempt are dropped.
    return;
  }
  if (!s.agent || rnet_ice_agent_is_frozen(s.agent)) return;
  rnet_ice_agent_push_signal(s.agent, sig);
}

int find_slot(const RnetHostIce* h, const char* id) {
  for (int i = 0; i < int(RNET_HOST_ICE_SLOTS); ++i)
    if (h->slots[i].in_use && std::strcmp(h->slots[i].player_id, id) == 0) return i;
  return -1;
}

bool in_peers(const RnetHostIceParams* p, const RnetHostIceSlot& s) {
  // Peers beyond the eighth are not looked at, matching the limit used when slots are filled.
  const int n = p->peer_count < int(RNET_HOST_ICE_SLOTS) ? p->peer_count : int(RNET_HOST_ICE_SLOTS);
  for (int i = 0; i < n; ++i)
    if (p->peers[i].player_id && std::strcmp(p->peers[i].player_id, s.player_id) == 0 && p->peers[i].seat == s.seat)
      return true;
  return false;
}

bool report(RnetHostIce* h, RnetHostIceSlot& s, const char* path, const char* kind) {
  if (!h->lobby_op) return false;
  char json[128];
  if (kind) std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, kind);
  else std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  // The path is recorded only once the lobby accepted the operation, so a refused "direct" report
  // is tried again at the next update.
  if (h->lobby_op(json, h->user) != 0) return false;
  ++h->path_reports;
  copy_text(h->last_path, sizeof h->last_path, path);
  copy_text(s.path, sizeof s.path, path);
  return true;
}

}  // namespace

int rnet_host_ice_available() { return 1; }

RnetHostIce* rnet_host_ice_create() {
  // The parentheses zero the whole hub: role 0, no agents, an empty hold and no clock of its own.
  RnetHostIce* h = new (std::nothrow) RnetHostIce();
  if (!h) return nullptr;
  for (RnetHostIceSlot& s : h->slots) s.rtt_ms = -1;
  copy_text(h->env_bind, sizeof h->env_bind, std::getenv("RNET_HOST_ICE_BIND"));
  const char* no_stun = std::getenv("RNET_HOST_ICE_NO_STUN");
  h->env_no_stun = no_stun && no_stun[0] == '1' ? 1 : 0;
  return h;
}

void rnet_host_ice_set_clock(RnetHostIce* h, uint64_t (*clock)(void*), void* user) {
  if (!h) return;
  h->clock = clock;
  h->clock_user = user;
}

const char* rnet_host_ice_stun_host(const RnetHostIce* h) { return h ? h->stun_host : ""; }

// Wider than what rnet_host_ice_push_signal takes: 132, 134 and 136 count as ICE types here but
// are rejected there.
int rnet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136 ? 1 : 0; }

int rnet_host_ice_push_signal(RnetHostIce* h, const char* id, int seat, int type, int flag, const char* text) {
  if (!h) return -1;
  const bool bad_type = type != RNET_HOST_ICE_SIG_DESC && type != RNET_HOST_ICE_SIG_CAND && type != RNET_HOST_ICE_SIG_END;
  // Reading stops one character past the limit, which is enough to tell a text that is too long
  // from one that just fits.
  const size_t len = text ? strnlen(text, RNET_SIGNAL_TEXT_MAX + 1) : 0;
  if (h->role == 0 || !id || !*id || seat < 0 || bad_type || flag < 0 || flag >= 256 || len > RNET_SIGNAL_TEXT_MAX ||
      (h->role == 2 && std::strcmp(id, h->expected_host) != 0)) {
    ++h->rejected;
    return -1;
  }
  RnetSignal sig;
  // Maps 131, 133 and 135 to kinds 2, 4 and 6. The subtraction ties the two numberings together,
  // so neither can be changed alone.
  sig.kind = uint32_t(type - 129);
  sig.flag = uint8_t(flag);
  sig.seat = 255;
  std::memcpy(sig.text, text ? text : "", len);
  sig.text[len] = 0;
  const int index = find_slot(h, id);
  // A different seat also goes to the hold: the signal waits until an update lists the player with
  // that seat and builds a slot for it.
  if (index < 0 || !h->slots[index].agent || h->slots[index].seat != seat)
    return rnet_sig_hold_push(&h->hold, id, seat, &sig, hub_now(h));
  deliver(h, index, &sig);
  return 0;
}

// Each call takes over the settings, clears slots that no longer match, fills free ones, polls the
// agents and, on a guest, handles reports and rebuilds. Clearing comes before filling so that a
// departed player's slot, or the old slot of one who changed seats, can be reused in the same
// call.
void rnet_host_ice_update(RnetHostIce* h, const RnetHostIceParams* p) {
  if (!h) return;
  const uint64_t now = hub_now(h);
  if (!p || !p->enabled || !p->peers) {
    reset_all(h);
    // Role 0 makes rnet_host_ice_push_signal reject signals until an enabled update sets a role
    // again.
    h->role = 0;
    return;
  }
  const int role = p->host ? 1 : 2;
  if (role != h->role) {
    reset_all(h);
    h->last_path[0] = 0;
    h->role = role;
  }
  h->signal_send = p->signal_send;
  h->lobby_op = p->lobby_op;
  h->user = p->user;
  if (p->stun_host) {
    // An empty name is copied as it is and means no STUN server; only a null one leads to the
    // default below.
    copy_text(h->stun_host, sizeof h->stun_host, p->stun_host);
    h->stun_port = p->stun_port ? p->stun_port : 3478;
  } else {
    // No public server is built in: the configured default, if any.
    char host[128] = "";
    uint16_t port = 0;
    const char* def = rnet_stun_default_server();
    if (def && *def && rnet_os_parse_hostport(def, host, sizeof host, &port) == 0) {
      copy_text(h->stun_host, sizeof h->stun_host, host);
      h->stun_port = port ? port : RNET_STUN_DEFAULT_PORT;
    } else {
      h->stun_host[0] = 0;
    }
  }
  copy_text(h->bind, sizeof h->bind, p->bind_addr);
  if (!h->bind[0] && h->env_bind[0]) copy_text(h->bind, sizeof h->bind, h->env_bind);
  // Comes after both branches, so it overrides the lobby's server as well as the default.
  if (h->env_no_stun) h->stun_host[0] = 0;
  // Relay-only needs the whole login; a forced room without one stays
  // without agents rather than connecting directly against its settings.
  // Turning the relay on or off rebuilds every connection; a fresh login
  // (the lobby renews it) serves the agents made from then on.
  const bool relay = p->force_relay != 0;
  const bool login = relay && p->turn_host && *p->turn_host && p->turn_user && *p->turn_user && p->turn_pass &&
                     *p->turn_pass;
  if (relay != (h->force_relay != 0)) {
    for (RnetHostIceSlot& s : h->slots) clear_slot(&s);
    // The modulo keeps a guest's first generation, 1 + base, between 1 and 254, so it fits the
    // flag and is never 0. After base 253 comes 0, which gives generation 1 again.
    h->generation_base = (h->generation_base + 1) % 254;
    h->force_relay = relay ? 1 : 0;
  }
  copy_text(h->turn_host, sizeof h->turn_host, login ? p->turn_host : "");
  copy_text(h->turn_user, sizeof h->turn_user, login ? p->turn_user : "");
  copy_text(h->turn_pass, sizeof h->turn_pass, login ? p->turn_pass : "");
  h->turn_port = login && p->turn_port ? p->turn_port : 3478;
  // turn_host is blank unless the login is complete, so it tells here whether a forced room has a
  // usable relay.
  const bool may_build = !h->force_relay || h->turn_host[0];
  if (role == 2 && p->peer_count > 0 && p->peers[0].player_id) copy_text(h->expected_host, sizeof h->expected_host, p->peers[0].player_id);
  else h->expected_host[0] = 0;

  for (RnetHostIceSlot& s : h->slots)
    if (s.in_use && (!in_peers(p, s) || (role == 2 && s.own_seat != p->own_seat))) clear_slot(&s);

  const int n = p->peer_count < int(RNET_HOST_ICE_SLOTS) ? p->peer_count : int(RNET_HOST_ICE_SLOTS);
  for (int i = 0; i < n && may_build; ++i) {
    const RnetHostIcePeer& peer = p->peers[i];
    // Skipping players that already have a slot keeps running connections and gives a player
    // listed twice only one slot.
    if (!peer.player_id || !*peer.player_id || peer.seat < 0 || find_slot(h, peer.player_id) >= 0) continue;
    int free_slot = -1;
    for (int k = 0; k < int(RNET_HOST_ICE_SLOTS) && free_slot < 0; ++k)
      if (!h->slots[k].in_use) free_slot = k;
    if (free_slot < 0) break;
    RnetHostIceSlot& s = h->slots[free_slot];
    s.in_use = 1;
    copy_text(s.player_id, sizeof s.player_id, peer.player_id);
    s.seat = peer.seat;
    s.own_seat = p->own_seat;
    // Set before build_agent, since slot_emit drops whatever the agent emits while the generation
    // is 0. A host's slot waits for the guest's number.
    s.generation = role == 2 ? 1 + h->generation_base : 0;
    if (build_agent(h, free_slot) != 0) {
      // The slot is freed and the held signals stay, so the next update tries this player again.
      clear_slot(&s);
      continue;
    }
    const int held = rnet_sig_hold_count(&h->hold, s.player_id);
    // Replayed in the order of arrival: on the host the description has to set the generation
    // before its candidates can match. Signals held for another seat are skipped and then dropped
    // with the rest.
    for (int k = 0; k < held; ++k) {
      const RnetHeldSignal* hs = rnet_sig_hold_get(&h->hold, s.player_id, k);
      if (hs && hs->seat == s.seat) deliver(h, free_slot, &hs->signal);
    }
    rnet_sig_hold_drop(&h->hold, s.player_id);
  }

  for (RnetHostIceSlot& s : h->slots) {
    if (!s.in_use || !s.agent) continue;
    rnet_ice_agent_poll(s.agent);
    if (rnet_ice_agent_state(s.agent) != RNET_ICE_COMPLETED) continue;
    // From now on deliver ignores signals for this agent; on the host a description with a new
    // generation still replaces it.
    rnet_ice_agent_freeze(s.agent);
    handle_rtt(s.agent, kHubMagic, now, [&s](int sample) { s.rtt_ms = rnet_rtt_smooth(s.rtt_ms, sample); });
    if (s.next_ping_ms <= now) {
      // The stamp is read fresh instead of using now, which was taken before the agents were
      // polled and would add that time to the round trip.
      send_rtt(s.agent, kHubMagic, 'P', rnet_os_monotonic_ms(), 0);
      s.next_ping_ms = now + RNET_HOST_ICE_PING_MS;
    }
  }

  if (role == 2) {
    for (int i = 0; i < int(RNET_HOST_ICE_SLOTS); ++i) {
      RnetHostIceSlot& s = h->slots[i];
      if (!s.in_use || !s.agent) continue;
      const uint32_t st = rnet_ice_agent_state(s.agent);
      if (st == RNET_ICE_COMPLETED) {
        // build_agent empties path, so a new connection is reported at once and afterwards only
        // when the interval has passed.
        if (std::strcmp(s.path, "direct") != 0 || s.next_report_ms <= now) {
          char kind[16];
          rnet_ice_agent_selected_info(s.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
          // Other path kinds are left out of the report, which then carries only the path.
          const bool named = !std::strcmp(kind, "host") || !std::strcmp(kind, "srflx") || !std::strcmp(kind, "prflx");
          if (report(h, s, "direct", named ? kind : nullptr)) s.next_report_ms = now + RNET_HOST_ICE_REPORT_MS;
        }
        continue;
      }
      if (st != RNET_ICE_FAILED && now - s.start_ms <= RNET_HOST_ICE_FAIL_MS) continue;
      // Failure takes two steps. The first pass reports it and sets rebuild_ms; later passes wait
      // for that time. An agent started at 0 and found late at 25001 is rebuilt from 45001 on,
      // with generation 1 becoming 2.
      if (s.rebuild_ms) {
        if (s.rebuild_ms > now) continue;
        // Wraps from 255 to 1, because 0 means no generation and the host ignores a description
        // that carries it.
        s.generation = s.generation >= 255 ? 1 : s.generation + 1;
        build_agent(h, i);
        continue;
      }
      if (std::strcmp(s.path, "fail") != 0) report(h, s, "fail", nullptr);
      s.rebuild_ms = now + RNET_HOST_ICE_REBUILD_MS;
    }
  }
  // Runs last, so a player who first appears in this update still receives signals that are just
  // about to expire.
  rnet_sig_hold_expire(&h->hold, now, RNET_SIG_HOLD_MAX_AGE_MS);
}

void rnet_host_ice_status(const RnetHostIce* h, RnetHostIceStatus* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!h) return;
  out->role = h->role;
  int k = 0;
  for (const RnetHostIceSlot& s : h->slots) {
    if (!s.in_use) continue;
    ++out->peers_in_use;
    RnetHostIceStatusPeer& p = out->peers[k++];
    copy_text(p.player_id, sizeof p.player_id, s.player_id);
    p.seat = s.seat;
    p.ice_state = int(rnet_ice_agent_state(s.agent));
    p.generation = s.generation;
    if (p.ice_state == RNET_ICE_COMPLETED) {
      ++out->peers_completed;
      char kind[16];
      rnet_ice_agent_selected_info(s.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
      std::snprintf(p.path, sizeof p.path, "%.7s", kind);
    }
  }
  out->hold_dropped = h->hold.dropped;
  out->rejected = h->rejected;
  out->path_reports = h->path_reports;
  copy_text(out->last_path, sizeof out->last_path, h->last_path);
}

int rnet_host_ice_peer_rtt_ms(const RnetHostIce* h, int seat) {
  if (!h) return -1;
  for (const RnetHostIceSlot& s : h->slots)
    if (s.in_use && s.agent && s.seat == seat) return s.rtt_ms;
  return -1;
}

int rnet_host_ice_peer_completed(const RnetHostIce* h, const char* id) {
  if (!h || !id) return 0;
  const int i = find_slot(h, id);
  return i >= 0 && rnet_ice_agent_state(h->slots[i].agent) == RNET_ICE_COMPLETED ? 1 : 0;
}

int rnet_host_ice_held_count(const RnetHostIce* h, const char* id) { return h ? rnet_sig_hold_count(&h->hold, id) : 0; }

// Hands over ownership and frees the slot. If the player is still listed at the next enabled
// update, that update builds a new agent for them.
RnetIceAgent* rnet_host_ice_take_completed(RnetHostIce* h, const char* id) {
  if (!h || !id) return nullptr;
  const int i = find_slot(h, id);
  if (i < 0 || rnet_ice_agent_state(h->slots[i].agent) != RNET_ICE_COMPLETED) return nullptr;
  RnetHostIceSlot& s = h->slots[i];
  RnetIceAgent* a = s.agent;
  // The callback's bridge lies in the hub, which the agent may now outlive.
  rnet_ice_agent_set_emit(a, nullptr, nullptr);
  rnet_ice_agent_freeze(a);
  // Must precede clear_slot, which would otherwise destroy the agent being returned.
  s.agent = nullptr;
  clear_slot(&s);
  return a;
}

void rnet_host_ice_destroy_agent(RnetIceAgent* a) { rnet_ice_agent_destroy(a); }

void rnet_host_ice_destroy(RnetHostIce** hp) {
  if (!hp || !*hp) return;
  // Deleting the hub alone would leave the agents and the held signal arrays allocated, and the
  // agents' callbacks pointing into freed memory.
  reset_all(*hp);
  delete *hp;
  *hp = nullptr;
}

// ---- ICE round-trip probe ----------------------------------------------------------

struct RnetIceRtt {
  RnetIceAgent* agent;
  RnetIceEmitFn emit;
  void* user;
  uint8_t controlling;
  int rtt_ms, samples;
  uint64_t next_ping_ms, start_ms;
  uint8_t fallback_attempted;
  char path[16];
};

static void probe_emit(const RnetSignal* sig, void* user) {
  RnetIceRtt* p = static_cast<RnetIceRtt*>(user);
  if (p->emit) p->emit(sig, p->user);
}

// The agent keeps the probe's address for its callback, so the probe stays at one place until it
// is closed. On failure everything made so far is released and *out stays null.
int rnet_ice_rtt_open(RnetIceRtt** out, const RNetIceConfig* cfg, RnetIceEmitFn emit, void* user) {
  if (!out || !cfg) return -1;
  *out = nullptr;
  RnetIceRtt* p = new (std::nothrow) RnetIceRtt();
  if (!p) return -1;
  p->emit = emit;
  p->user = user;
  p->controlling = cfg->controlling ? 1 : 0;
  p->rtt_ms = -1;
  copy_text(p->path, sizeof p->path, "pending");
  p->start_ms = rnet_os_monotonic_ms();
  p->agent = rnet_ice_agent_create(cfg, probe_emit, p);
  if (!p->agent || rnet_ice_agent_start_gathering(p->agent) != 0) {
    rnet_ice_agent_destroy(p->agent);
    delete p;
    return -1;
  }
  *out = p;
  return 0;
}

void rnet_ice_rtt_push_signal(RnetIceRtt* p, const RnetSignal* sig) {
  if (p) rnet_ice_agent_push_signal(p->agent, sig);
}

void rnet_ice_rtt_pump(RnetIceRtt* p) {
  if (!p || !p->agent) return;
  const uint64_t now = rnet_os_monotonic_ms();
  rnet_ice_agent_poll(p->agent);
  uint32_t st = rnet_ice_agent_state(p->agent);
  const bool up = st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED;
  // The relay-only restart applies only to an agent that has a TURN server, is not relay-only
  // already and has no connection yet.
  if (!p->fallback_attempted && !rnet_ice_agent_is_force_relay(p->agent) && rnet_ice_agent_has_turn(p->agent) && !up) {
    if (st == RNET_ICE_FAILED) {
      copy_text(p->path, sizeof p->path, "failed");
      return;
    }
    if (now - p->start_ms >= RNET_ICE_RTT_FALLBACK_MS) {
      // Set before the attempt, so a restart that fails is not tried again at every pump.
      p->fallback_attempted = 1;
      if (rnet_ice_agent_restart_force_relay(p->agent) == 0) {
        // The relay path is measured from scratch: an earlier minimum would otherwise hide its
        // longer round trips.
        p->start_ms = now;
        p->rtt_ms = -1;
        p->samples = 0;
        copy_text(p->path, sizeof p->path, "pending");
      }
      rnet_ice_agent_poll(p->agent);
      // The restart may have changed the state, so it is read again for the tests below.
      st = rnet_ice_agent_state(p->agent);
    }
  }
  if (st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED) {
    rnet_ice_agent_selected_info(p->agent, p->path, sizeof p->path, nullptr, 0, nullptr, 0);
    handle_rtt(p->agent, kProbeMagic, now, [p](int sample) {
      // Keeps the minimum, so a delayed datagram cannot raise the result: samples 48, 41 and 60
      // leave 41 with a count of 3.
      if (p->rtt_ms < 0 || sample < p->rtt_ms) p->rtt_ms = sample;
      ++p->samples;
    });
    // The other side only answers pings, so its own round trip stays at -1 and its sample count at
    // 0.
    if (p->controlling && p->next_ping_ms <= now) {
      send_rtt(p->agent, kProbeMagic, 'P', rnet_os_monotonic_ms(), 0);
      p->next_ping_ms = now + RNET_ICE_RTT_PING_MS;
    }
  } else if (st == RNET_ICE_FAILED) {
    copy_text(p->path, sizeof p->path, "failed");
  }
}

uint32_t rnet_ice_rtt_state(const RnetIceRtt* p) { return p ? rnet_ice_agent_state(p->agent) : 0; }
int rnet_ice_rtt_ms(const RnetIceRtt* p) { return p ? p->rtt_ms : -1; }
int rnet_ice_rtt_samples(const RnetIceRtt* p) { return p ? p->samples : 0; }
int rnet_ice_rtt_fallback_attempted(const RnetIceRtt* p) { return p && p->fallback_attempted ? 1 : 0; }

void rnet_ice_rtt_selected_path(const RnetIceRtt* p, char* out, size_t cap) {
  if (!out || !cap) return;
  // A null probe gives "none"; a probe whose path is still empty gives "pending".
  copy_text(out, cap, !p ? "none" : p->path[0] ? p->path : "pending");
}

void rnet_ice_rtt_close(RnetIceRtt** pp) {
  if (!pp || !*pp) return;
  // The agent goes first, because its callback still points at the probe.
  rnet_ice_agent_destroy((*pp)->agent);
  delete *pp;
  *pp = nullptr;
}
