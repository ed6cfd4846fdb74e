// The session's creation, starts, pump and receive dispatch, the send step,
// statistics and accessors (see rnet_session.h). One zero-filled heap object
// per match; per-datagram work uses a 1200-byte stack buffer and the fixed
// rings. Datagrams that fail decoding or carry another session id are
// dropped before they touch any state; the handlers of the handshake, input
// exchange and admission live in their own files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_session_internal.h"

uint64_t rnet_session_now(const RnetSession* s) {
  return s->cb.clock ? s->cb.clock(s->cb.user) : rnet_os_monotonic_ms();
}

RnetSession* rnet_session_create(const RnetSessionConfig* config, const RnetSessionCallbacks* callbacks) {
  if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
  if (config->slot_count < 2 || config->slot_count > RNET_MAX_SEATS || config->local_slot > config->slot_count) {
    return nullptr;
  }
  const bool observer = config->local_slot == config->slot_count;
  if (observer && config->wire_id != 0 && config->wire_id < config->slot_count) return nullptr;
  RnetSession* s = static_cast<RnetSession*>(std::calloc(1, sizeof(RnetSession)));
  if (!s) return nullptr;
  s->cfg = *config;
  s->cb = *callbacks;
  // The ring holds 128 ticks and a burst repeats at most 64: a delay or a
  // redundancy beyond what the runtime uses would let ticks overwrite ticks
  // still in play.
  if (s->cfg.input_delay > RNET_DELAY_MAX) s->cfg.input_delay = RNET_DELAY_MAX;
  if (s->cfg.redundancy > RNET_HISTORY_TICKS) s->cfg.redundancy = RNET_HISTORY_TICKS;
  s->observer = observer ? 1 : 0;
  s->host = !observer && config->local_slot == 0 ? 1 : 0;
  s->wire_id = config->wire_id ? config->wire_id : config->local_slot;
  const uint32_t all = (1u << config->slot_count) - 1u;
  s->seat_mask = config->slot_mask ? (config->slot_mask & all) : all;
  s->committed_delay = s->cfg.input_delay;
  for (uint32_t& tip : s->contiguous_tip) tip = RNET_TICK_NONE;
  s->hub_rebind_ms = RNET_HUB_REBIND_MS;
  s->rb_peer_slot = -1;
  s->last_taken_sender = -1;
  s->taken_index = -1;
  s->created_ms = rnet_session_now(s);
  s->phase = RNET_PHASE_CONNECTING;
  rnet_transport_init(&s->transport);
  rnet_transport_set_clock(&s->transport, s->cb.clock, s->cb.user);
  return s;
}

void rnet_session_destroy(RnetSession* s) {
  if (!s) return;
  rnet_session_free_transfers(s);
  rnet_transport_shutdown(&s->transport);
  rnet_session_ice_release(s);
  std::free(s);
}

static int started_lan(RnetSession* s, int rc) {
  if (rc != 0) return -1;
  s->phase = RNET_PHASE_LINKING;
  s->last_hello_ms = 0;
  return 0;
}

// A LAN link checks what it learns against the session: its magic, id and
// seats (rnet_transport.h).
static void guard_transport(RnetSession* s) {
  const RnetHubGuard guard = {s->cfg.magic, s->cfg.session_id, s->cfg.slot_count, s->hub_rebind_ms};
  rnet_transport_set_hub_guard(&s->transport, &guard);
}

int rnet_session_start_lan(RnetSession* s, const char* bind, const char* peer) {
  if (!s) return -1;
  guard_transport(s);
  return started_lan(s, rnet_transport_start_lan(&s->transport, bind, peer));
}

int rnet_session_start_lan_hub(RnetSession* s, const char* bind) {
  if (!s) return -1;
  guard_transport(s);
  return started_lan(s, rnet_transport_start_lan_hub(&s->transport, bind));
}

int rnet_session_send_datagram(RnetSession* s, uint8_t* buf, int length, int cap) {
  if (length <= 0) return -1;
  if (rnet_proto_is_rb_control(uint16_t(buf[4] | (buf[5] << 8)))) {
    length = rnet_proto_tag_rb_epoch(buf, length, cap < int(RNET_DATAGRAM_MAX) ? cap : int(RNET_DATAGRAM_MAX),
                                     s->epoch);
    if (length < 0) return -1;
  }
  return rnet_transport_send(&s->transport, buf, length);
}

// ---- receive and dispatch -----------------------------------------------------

static void dispatch(RnetSession* s, const RnetDecoded* d) {
  const int sender = d->type == RNET_MSG_START ? 0 : d->type == RNET_MSG_DELAY_SYNC ? -1 : d->sender;
  rnet_transport_accept_pending_peer(&s->transport);
  const uint64_t now = rnet_stamp(rnet_session_now(s));
  s->last_datagram_ms = now;
  if (sender >= 0 && sender < int(RNET_MAX_SEATS) && sender != s->wire_id) s->seat_rx_ms[sender] = now;
  ++s->datagrams_accepted;
  if (rnet_proto_is_rb_control(d->type) && d->epoch != s->epoch) return;
  if (d->type > RNET_MSG_MODSET_ACK) return;
  switch (d->type) {
    case RNET_MSG_HELLO: rnet_session_handle_hello(s, d); break;
    case RNET_MSG_READY: rnet_session_handle_ready(s, d); break;
    case RNET_MSG_START: rnet_session_handle_start(s, d); break;
    case RNET_MSG_DELAY_SYNC: rnet_session_handle_delay_sync(s, d); break;
    case RNET_MSG_BYE: rnet_session_handle_bye(s, d); break;
    case RNET_MSG_INPUT: rnet_session_handle_input(s, d); break;
    case RNET_MSG_INPUT_CONFIRM: rnet_session_handle_input_confirm(s, d); break;
    case RNET_MSG_STATE_BEGIN:
    case RNET_MSG_STATE_CHUNK:
    case RNET_MSG_STATE_ACK:
    case RNET_MSG_STATE_PROBE:
    case RNET_MSG_STATE_PROBE_REPLY:
    case RNET_MSG_STATE_PROBE_DONE: rnet_session_handle_state(s, d); break;
    default: rnet_session_handle_channel(s, d); break;
  }
}

static void receive_and_dispatch(RnetSession* s, uint32_t max_datagrams) {
  RnetTransport* t = &s->transport;
  if (t->mode == RNET_TRANSPORT_NONE) return;
  rnet_transport_set_read_budget(t, max_datagrams);
  uint8_t buf[RNET_DATAGRAM_MAX];
  RnetDecoded d;
  for (uint32_t i = 0; i < max_datagrams; ++i) {
    const int n = rnet_transport_recv(t, buf, sizeof buf);
    if (n <= 0) break;
    if (rnet_proto_decode(buf, n, s->cfg.magic, &d) != 0 || d.session_id != s->cfg.session_id) continue;
    dispatch(s, &d);
  }
  rnet_transport_set_read_budget(t, UINT32_MAX);
}

static bool any_transfer(const RnetSession* s) {
  if (s->sender.active) return true;
  for (const RnetXferReceiver& r : s->receivers)
    if (r.active) return true;
  return false;
}

// Time this side spent away from the session (a long frame, a stalled
// process) is not the peers' silence: what they sent meanwhile waits
// unread, and a seat is judged by the time it was listened to. Each seat's
// last-heard time moves on by the time away, never past now.
static void note_away(RnetSession* s, uint64_t now) {
  if (s->last_pump_ms && now > s->last_pump_ms + RNET_AWAY_MS) {
    const uint64_t away = now - s->last_pump_ms;
    for (uint64_t& heard : s->seat_rx_ms)
      if (heard) heard = heard + away < now ? heard + away : now;
    if (s->last_datagram_ms)
      s->last_datagram_ms = s->last_datagram_ms + away < now ? s->last_datagram_ms + away : now;
    if (away >= RNET_AWAY_LOG_MS)
      std::fprintf(stderr, "rnet: away from the session for %llu ms (sim=%u) — not counted as the peers' silence\n",
                   (unsigned long long)away, s->sim_tick);
  }
  s->last_pump_ms = rnet_stamp(now);
}

// Every peer's traffic comes in here (a hub's guests through its reads, a
// guest's fellow guests through the hub), so a pump's read budget is per
// peer. With one budget for all, a hub of seven guests took in a seventh
// of what each sent; the rest waited in the socket until the kernel
// dropped what came last.
static uint32_t pump_reads(const RnetSession* s, uint32_t per_peer) {
  return s->cfg.slot_count > 2 ? per_peer * uint32_t(s->cfg.slot_count - 1) : per_peer;
}

void rnet_session_pump(RnetSession* s) {
  if (!s) return;
  note_away(s, rnet_session_now(s));
  rnet_session_ice_pump(s);
  rnet_transport_seal_pump(&s->transport, s->cfg.magic, s->cfg.session_id, s->wire_id);
  receive_and_dispatch(s, pump_reads(s, any_transfer(s) ? RNET_PUMP_DATAGRAMS_XFER : RNET_PUMP_DATAGRAMS));
  rnet_session_handshake_sends(s);
  if (s->probe.active) rnet_session_drive_probe(s);
  // A transfer gets a few rounds of sending and taking in per pump, so a
  // window's worth of chunks and their acknowledgements move each frame.
  for (uint32_t round = 0; round < RNET_XFER_ROUNDS && any_transfer(s); ++round) {
    rnet_session_flush_acks(s);
    rnet_session_drive_sender(s);
    if (!rnet_session_xfer_incomplete(s)) break;
    receive_and_dispatch(s, pump_reads(s, RNET_PUMP_DATAGRAMS_XFER));
  }
  rnet_session_flush_acks(s);
  rnet_session_keepalive_and_delay_sends(s);
}

int rnet_session_wait_recv(RnetSession* s, int ms) {
  if (s && s->transport.mode == RNET_TRANSPORT_LAN && rnet_os_socket_valid(s->transport.socket)) {
    return rnet_os_poll_recv(s->transport.socket, ms) > 0 ? 1 : 0;
  }
  if (ms > 0) rnet_os_sleep_micros(uint32_t(ms) * 1000u);
  return 0;
}

// ---- accessors ----------------------------------------------------------------

int rnet_session_local_slot(const RnetSession* s) { return s ? s->cfg.local_slot : -1; }
int rnet_session_is_observer(const RnetSession* s) { return s && s->observer ? 1 : 0; }
uint32_t rnet_session_sim_tick(const RnetSession* s) { return s ? s->sim_tick : 0; }
int rnet_session_is_running(const RnetSession* s) { return s && s->phase == RNET_PHASE_RUNNING ? 1 : 0; }
uint8_t rnet_session_committed_delay(const RnetSession* s) { return s ? s->committed_delay : 0; }
uint32_t rnet_session_phase(const RnetSession* s) { return s ? s->phase : 0; }
int rnet_session_local_port(const RnetSession* s) { return s ? rnet_transport_local_port(&s->transport) : 0; }
uint16_t rnet_session_epoch(const RnetSession* s) { return s ? s->epoch : 0; }

int rnet_session_peer_wire_version_mismatch(const RnetSession* s) {
  if (!s || s->peer_wire_version == 0) return 0;
  return s->peer_wire_version == 255 ? -1 : s->peer_wire_version;
}

void rnet_session_set_rb_peer_slot(RnetSession* s, int seat) {
  if (s) s->rb_peer_slot = seat < 0 ? -1 : seat;
}

void rnet_session_set_hub_rebind_ms(RnetSession* s, uint32_t ms) {
  if (!s) return;
  s->hub_rebind_ms = ms ? ms : uint32_t(RNET_HUB_REBIND_MS);
  if (s->transport.guard_set) s->transport.guard.rebind_ms = s->hub_rebind_ms;
}

void rnet_session_get_stats(const RnetSession* s, RnetSessionStats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  for (int64_t& age : out->rx_age_ms) age = -1;
  if (!s) return;
  const uint64_t now = rnet_session_now(s);
  out->sim_tick = s->sim_tick;
  out->committed_delay = s->committed_delay;
  out->local_slot = s->cfg.local_slot;
  out->slot_count = s->cfg.slot_count;
  out->running = s->phase == RNET_PHASE_RUNNING;
  out->bye_received = s->bye;
  out->ms_since_last_datagram = s->last_datagram_ms && now > s->last_datagram_ms ? uint32_t(now - s->last_datagram_ms) : 0;
  bool any_remote = false;
  for (int i = 0; i < s->cfg.slot_count; ++i) {
    if (i == s->cfg.local_slot || !rnet_session_seat_takes_part(s, i)) continue;
    const uint32_t tip = rnet_ring_highest_valid(&s->seat_rings[i]);
    if (!any_remote || tip > out->highest_remote_tick) out->highest_remote_tick = tip;
    any_remote = true;
  }
  out->remote_lead = any_remote ? out->highest_remote_tick - s->sim_tick : 0;
  out->last_stall_reason = s->last_stall;
  out->consecutive_stalls = s->consecutive_stalls;
  out->admitted_ticks = s->admitted_ticks;
  out->stall_episodes = s->stall_episodes;
  out->stall_ms = s->stall_ms;
  out->longest_stall_ms = s->longest_stall_ms;
  out->desync = s->desync;
  out->desync_tick = s->desync_tick;
  out->desync_local_digest = s->desync_local;
  out->desync_remote_digest = s->desync_remote;
  rnet_session_ice_stats(s, out);
  const RnetXferSender& x = s->sender;
  out->xfer_active = rnet_session_transfer_active(s) ? 1 : 0;
  out->xfer_sending = x.active;
  out->xfer_inbound_mask = rnet_session_state_inbound_mask(s);
  if (x.active) {
    out->xfer_kind = x.kind;
    out->xfer_total = x.size;
    out->xfer_receiver_mask = x.receivers;
    uint32_t low = x.size;
    for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
      if (!((x.receivers >> i) & 1u)) continue;
      if (x.acked[i] < low) low = x.acked[i];
      if (x.acked[i] >= x.size) out->xfer_receivers_done_mask |= 1u << i;
    }
    out->xfer_done = low;
  } else {
    for (const RnetXferReceiver& r : s->receivers) {
      if (!r.active) continue;
      out->xfer_kind = r.kind;
      out->xfer_total = r.size;
      out->xfer_done = r.prefix;
      break;
    }
  }
  if (s->probe.active && s->probe.asker) {
    out->probe_asked_mask = s->probe.asked;
    out->probe_replied_mask = s->probe.replied;
  }
  out->xfer_checksum_passes = s->xfer_checksum_passes;
  out->datagrams_accepted = s->datagrams_accepted;
  out->inputs_sent = s->inputs_sent;
  out->gone_mask = s->gone_mask;
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) out->rx_age_ms[i] = i < s->cfg.slot_count ? rnet_session_peer_rx_age_ms(s, i) : -1;
}
