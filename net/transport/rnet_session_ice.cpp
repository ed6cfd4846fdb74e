// The session over ICE (see rnet_session.h): the guest's single agent, the
// host's hub of agents by seat, adoption of agents the lobby already
// connected, the signal bridges to the runtime's signal-out callback, the
// ICE steps of the pump with the relay fallback, and the ICE fields of the
// statistics. Agents the session holds are the session's and go with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace {

// Adapters for the transport, which holds the agent as an opaque pointer. The single-agent start
// and the hub both pass this pair, so the pointer handed over with them must be a RnetIceAgent.
int agent_send(void* agent, const void* bytes, int length) {
  return rnet_ice_agent_send(static_cast<RnetIceAgent*>(agent), bytes, length);
}

// A non-zero result from the agent comes back as 0 bytes, so the transport cannot tell an error
// from an empty queue here; failure is noticed through the agent's state instead.
int agent_recv(void* agent, void* buf, int cap) {
  size_t n = 0;
  if (rnet_ice_agent_recv(static_cast<RnetIceAgent*>(agent), buf, size_t(cap), &n) != 0) return 0;
  return int(n);
}

// The user pointer is the session itself. With no signal_out callback installed the signal is
// dropped.
void single_emit(const RnetSignal* sig, void* user) {
  RnetSession* s = static_cast<RnetSession*>(user);
  if (s->cb.signal_out) s->cb.signal_out(sig, s->cb.user);
}

// The user pointer is the seat's bridge in the session. The signal arrives const, so it is copied
// before the seat is written in; that seat tells the receiver which of the host's agents is
// speaking.
void hub_emit(const RnetSignal* sig, void* user) {
  RnetIceHubBridge* b = static_cast<RnetIceHubBridge*>(user);
  if (!b->session->cb.signal_out) return;
  RnetSignal out = *sig;
  out.seat = uint8_t(b->seat);
  b->session->cb.signal_out(&out, b->session->cb.user);
}

// A bad value falls back to the default and is not clamped. For 2000 to 60000 with default 5000,
// "1500", "7000ms" and an empty string all give 5000, while "7000" gives 7000.
uint32_t env_window(const char* name, uint32_t lo, uint32_t hi, uint32_t def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  if (*end || n < lo || n > hi) return def;
  return uint32_t(n);
}

// Read at each ICE start, not at every pump.
RnetIceFallback read_fallback() {
  RnetIceFallback f;
  const char* off = std::getenv("RNET_ICE_NO_RELAY_FALLBACK");
  // Only the first character counts: unset, empty, "0" and "01" leave the fallback on, "1" or
  // "yes" turns it off.
  f.enabled = off && *off && *off != '0' ? 0 : 1;
  f.window_ms = env_window("RNET_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
  f.private_ms = env_window("RNET_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
  f.dead_ms = env_window("RNET_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
  return f;
}

// Destroys what the session owns and nulls the pointers, so a second call finds nothing to destroy
// again. Clearing hub_mask also takes the pump off its hub branch.
void destroy_agents(RnetSession* s) {
  rnet_ice_agent_destroy(s->ice_agent);
  s->ice_agent = nullptr;
  for (RnetIceAgent*& a : s->hub_agents) {
    rnet_ice_agent_destroy(a);
    a = nullptr;
  }
  s->hub_mask = 0;
}

// Starts the clocks of a connection attempt. ice_rx_base remembers the accepted count at this
// moment, so a later count that differs means that this attempt's path has carried a datagram.
// CONNECTING is the one phase link_up acts in.
void stamp_start(RnetSession* s) {
  s->ice_start_ms = rnet_stamp(rnet_session_now(s));
  s->ice_connected_ms = 0;
  s->ice_rx_base = s->datagrams_accepted;
  s->phase = RNET_PHASE_CONNECTING;
}

bool up(uint32_t st) { return st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED; }

// The pump calls this again on later turns; the phase test makes those calls do nothing. A zero
// last_hello_ms makes the first HELLO due at once instead of after the usual interval.
void link_up(RnetSession* s) {
  if (s->phase != RNET_PHASE_CONNECTING) return;
  s->phase = RNET_PHASE_LINKING;
  s->last_hello_ms = 0;
  if (!s->ice_connected_ms) s->ice_connected_ms = rnet_stamp(rnet_session_now(s));
}

// Restarts the guest's agent on relay only when the direct attempt fails, stalls, or connects but
// stays silent. It needs a TURN server and runs at most once per agent, as an agent already
// restarted or relay-only is left alone.
void relay_fallback(RnetSession* s) {
  RnetIceAgent* a = s->ice_agent;
  const RnetIceFallback& f = s->fallback;
  if (!f.enabled || !rnet_ice_agent_has_turn(a) || rnet_ice_agent_relay_fallback_done(a) ||
      rnet_ice_agent_is_force_relay(a))
    return;
  const uint64_t now = rnet_session_now(s);
  const uint64_t since = now > s->ice_start_ms ? now - s->ice_start_ms : 0;
  // Private-only remotes get the shorter wait, never longer than the general one: 2500 and 5000 ms
  // give 2500, but 30000 and 5000 give 5000.
  const uint64_t early = f.private_ms < f.window_ms ? f.private_ms : f.window_ms;
  const uint32_t st = rnet_ice_agent_state(a);
  const bool only_private = rnet_ice_agent_remote_only_private(a) != 0;
  // A failed agent falls back without waiting. One that is not up yet is given its window, counted
  // from the last stamp_start.
  bool fall = st == RNET_ICE_FAILED;
  if (!fall && !up(st)) fall = (only_private && since >= early) || since >= f.window_ms;
  // Connected, yet nothing accepted since the start: with dead_ms at 6000 this holds from 6001 ms
  // after link_up. A pair that is already relayed, or not reported, gives no reason to restart.
  if (!fall && up(st) && s->datagrams_accepted == s->ice_rx_base && s->ice_connected_ms &&
      now - s->ice_connected_ms > f.dead_ms) {
    char kind[16];
    rnet_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
    fall = std::strcmp(kind, "unknown") != 0 && std::strcmp(kind, "relay") != 0;
  }
  if (!fall) return;
  if (only_private)
    std::fprintf(stderr,
                 "rnet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides can "
                 "gather typ relay (early=%llums stall=%llums)\n",
                 (unsigned long long)early, (unsigned long long)f.window_ms);
  else
    std::fprintf(stderr, "rnet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                 (unsigned long long)f.window_ms);
  // Success restarts the clocks and returns the phase to CONNECTING, so the relay attempt is timed
  // on its own and has to link up anew. On failure the old stamps stay.
  if (rnet_ice_agent_restart_force_relay(a) == 0) stamp_start(s);
}

}  // namespace

// Replaces whatever agents and transport the session had; both are gone even if creating the new
// agent then fails. Arguments are checked before that point.
int rnet_session_start_ice(RnetSession* s, const RNetIceConfig* ice) {
  if (!s || !ice) return -1;
  destroy_agents(s);
  rnet_transport_shutdown(&s->transport);
  RnetIceAgent* a = rnet_ice_agent_create(ice, single_emit, s);
  if (!a) return -1;
  s->ice_agent = a;
  s->fallback = read_fallback();
  rnet_transport_start_agent(&s->transport, agent_send, agent_recv, a);
  stamp_start(s);
  if (rnet_ice_agent_start_gathering(a) != 0) {
    rnet_transport_shutdown(&s->transport);
    destroy_agents(s);
    return -1;
  }
  return 0;
}

// The transport's ICE hub over the session's hub agents.
static int start_hub_transport(RnetSession* s) {
  const RnetHubGuard guard = {s->cfg.magic, s->cfg.session_id, s->cfg.slot_count, s->hub_rebind_ms};
  rnet_transport_set_hub_guard(&s->transport, &guard);
  void* agents[RNET_MAX_SEATS];
  // The array is indexed by seat, with null where a seat has no agent.
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) agents[i] = s->hub_agents[i];
  return rnet_transport_start_ice_hub(&s->transport, agent_send, agent_recv, agents);
}

int rnet_session_start_ice_hub(RnetSession* s, const RNetIceConfig* ice, uint32_t seat_mask) {
  // Only bits 1 to 7 are allowed, because seat 0 is the host itself. 0x06 makes agents for seats 1
  // and 2; 0x01 and 0x100 are refused.
  if (!s || !ice || seat_mask == 0 || (seat_mask & ~0xFEu)) return -1;
  destroy_agents(s);
  rnet_transport_shutdown(&s->transport);
  for (int seat = 1; seat < int(RNET_MAX_SEATS); ++seat) {
    if (!((seat_mask >> seat) & 1u)) continue;
    // The agent keeps a pointer to this bridge, so it lives in the session and not on the stack.
    s->hub_bridge[seat] = {s, seat};
    s->hub_agents[seat] = rnet_ice_agent_create(ice, hub_emit, &s->hub_bridge[seat]);
    if (!s->hub_agents[seat]) {
      destroy_agents(s);
      return -1;
    }
  }
  if (start_hub_transport(s) != 0) {
    destroy_agents(s);
    return -1;
  }
  // Set after the agents and the transport stand, since destroy_agents zeroes it; from here the
  // pump takes the hub branch.
  s->hub_mask = seat_mask;
  stamp_start(s);
  // Gathering begins only when all agents exist and the transport runs. One seat failing takes the
  // whole hub down.
  for (int seat = 1; seat < int(RNET_MAX_SEATS); ++seat) {
    if (s->hub_agents[seat] && rnet_ice_agent_start_gathering(s->hub_agents[seat]) != 0) {
      rnet_transport_shutdown(&s->transport);
      destroy_agents(s);
      return -1;
    }
  }
  return 0;
}

// Takes over agents that have already completed. On 0 they belong to the session; on -1 they
// remain the caller's. All entries are checked before anything is torn down, so a bad entry leaves
// the current connection untouched.
int rnet_session_start_ice_hub_adopt(RnetSession* s, const RnetIceAdoptEntry* entries, int count) {
  if (!s || !entries || count < 1 || count > int(RNET_MAX_SEATS) - 1) return -1;
  uint32_t mask = 0;
  for (int i = 0; i < count; ++i) {
    const RnetIceAdoptEntry& e = entries[i];
    if (!e.agent || e.seat < 1 || e.seat >= int(RNET_MAX_SEATS) || ((mask >> e.seat) & 1u) ||
        rnet_ice_agent_state(e.agent) != RNET_ICE_COMPLETED)
      return -1;
    // The same agent at two seats would be destroyed twice.
    for (int j = 0; j < i; ++j)
      if (entries[j].agent == e.agent) return -1;
    mask |= 1u << e.seat;
  }
  destroy_agents(s);
  rnet_transport_shutdown(&s->transport);
  for (int i = 0; i < count; ++i) {
    const int seat = entries[i].seat;
    s->hub_bridge[seat] = {s, seat};
    s->hub_agents[seat] = entries[i].agent;
    // Later signals must go to this session with the right seat, no longer to the emitter the
    // agent had before.
    rnet_ice_agent_set_emit(entries[i].agent, hub_emit, &s->hub_bridge[seat]);
    rnet_ice_agent_freeze(entries[i].agent);
  }
  if (start_hub_transport(s) != 0) {
    // Still the caller's: taken back without being destroyed.
    for (RnetIceAgent*& a : s->hub_agents) {
      // The bridge belongs to the session, and the caller's agent may outlive it, so the emitter
      // is removed with the pointer.
      rnet_ice_agent_set_emit(a, nullptr, nullptr);
      a = nullptr;
    }
    return -1;
  }
  s->hub_mask = mask;
  stamp_start(s);
  // A stamp from an earlier path would make the liveness check count silence from that time. At
  // zero, it waits for LINKING and then applies the longer handshake limit.
  s->last_datagram_ms = 0;
  return 0;
}

// The single-agent counterpart of the hub adoption: a return of -1 leaves the agent with the
// caller, 0 makes it the session's to destroy.
int rnet_session_adopt_ice_agent(RnetSession* s, RnetIceAgent* agent) {
  if (!s || !agent || rnet_ice_agent_state(agent) != RNET_ICE_COMPLETED) return -1;
  destroy_agents(s);
  rnet_transport_shutdown(&s->transport);
  s->ice_agent = agent;
  rnet_ice_agent_set_emit(agent, single_emit, s);
  rnet_ice_agent_freeze(agent);
  s->fallback = read_fallback();
  rnet_transport_start_agent(&s->transport, agent_send, agent_recv, agent);
  stamp_start(s);
  s->last_datagram_ms = 0;
  return 0;
}

// For the guest's single agent only; a hub session gets -1 here and needs push_signal_from with
// the seat.
int rnet_session_push_signal(RnetSession* s, const RnetSignal* signal) {
  if (!s || !signal || !s->ice_agent) return -1;
  rnet_ice_agent_push_signal(s->ice_agent, signal);
  return 0;
}

int rnet_session_push_signal_from(RnetSession* s, int seat, const RnetSignal* signal) {
  if (!s || !signal || seat < 1 || seat >= int(RNET_MAX_SEATS) || !s->hub_agents[seat]) return -1;
  rnet_ice_agent_push_signal(s->hub_agents[seat], signal);
  return 0;
}

// A hub reports its least advanced agent, or FAILED as soon as one has failed. The minimum depends
// on the states before COMPLETED having smaller numbers. Without agents the result is 0.
int rnet_session_ice_state(const RnetSession* s) {
  if (!s) return 0;
  if (s->ice_agent) return int(rnet_ice_agent_state(s->ice_agent));
  uint32_t low = RNET_ICE_COMPLETED;
  bool any = false;
  for (RnetIceAgent* a : s->hub_agents) {
    if (!a) continue;
    const uint32_t st = rnet_ice_agent_state(a);
    if (st == RNET_ICE_FAILED) return RNET_ICE_FAILED;
    if (st < low) low = st;
    any = true;
  }
  return any ? int(low) : 0;
}

// Drives the agents and moves the session on to LINKING. A hub links only when all its agents have
// completed, so one slow seat holds the others in CONNECTING; the relay fallback applies to the
// single agent alone.
void rnet_session_ice_pump(RnetSession* s) {
  if (s->hub_mask) {
    bool all = true, any = false;
    for (RnetIceAgent* a : s->hub_agents) {
      if (!a) continue;
      any = true;
      rnet_ice_agent_poll(a);
      if (rnet_ice_agent_state(a) == RNET_ICE_COMPLETED) rnet_ice_agent_freeze(a);
      else all = false;
    }
    if (any && all) link_up(s);
    return;
  }
  RnetIceAgent* a = s->ice_agent;
  if (!a) return;
  // Not while running: a restart sets the phase to CONNECTING, which would pull a live match out
  // of RUNNING. It comes before the poll, so a restarted agent is polled in the same turn.
  if (s->phase != RNET_PHASE_RUNNING) relay_fallback(s);
  rnet_ice_agent_poll(a);
  const uint32_t st = rnet_ice_agent_state(a);
  // An agent with TURN stays open to a peer's relay restart until the path
  // has carried something.
  if (st == RNET_ICE_COMPLETED && (!rnet_ice_agent_has_turn(a) || s->datagrams_accepted != s->ice_rx_base))
    rnet_ice_agent_freeze(a);
  // Linking does not wait for the freeze; HELLO has to flow first for the path to show that it
  // carries anything.
  if (st == RNET_ICE_COMPLETED) link_up(s);
}

// Hub drops are added to what out already holds, whereas the single agent's count overwrites it.
void rnet_session_ice_stats(const RnetSession* s, RnetSessionStats* out) {
  out->ice_state = uint32_t(rnet_session_ice_state(s));
  for (RnetIceAgent* a : s->hub_agents)
    if (a) out->ice_recv_drops += rnet_ice_agent_recv_drops(a);
  if (s->hub_mask) {
    std::snprintf(out->path, sizeof out->path, "%s", out->ice_state == RNET_ICE_COMPLETED ? "hub" : "pending");
    return;
  }
  if (!s->ice_agent) {
    std::snprintf(out->path, sizeof out->path, "lan");
    return;
  }
  out->ice_recv_drops = rnet_ice_agent_recv_drops(s->ice_agent);
  char kind[16];
  rnet_ice_agent_selected_info(s->ice_agent, kind, sizeof kind, out->local_addr, sizeof out->local_addr,
                               out->remote_addr, sizeof out->remote_addr);
  // FAILED outranks a reported kind. A known kind such as "relay" is shown even before the agent
  // is up, and "unknown" appears only once it is up.
  const bool reported = std::strcmp(kind, "unknown") != 0;
  if (out->ice_state == RNET_ICE_FAILED) std::snprintf(out->path, sizeof out->path, "failed");
  else if (!reported && !up(out->ice_state)) std::snprintf(out->path, sizeof out->path, "pending");
  else std::snprintf(out->path, sizeof out->path, "%s", kind);
}

void rnet_session_ice_release(RnetSession* s) { destroy_agents(s); }
