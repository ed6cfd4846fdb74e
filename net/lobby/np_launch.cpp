// The launch record and the session slot plan (see np_launch.h).
#include "net/lobby/np_launch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/np_host_helpers.h"
#include "net/lobby/np_room_ops.h"
#include "net/session/netplay_ice.h"
#include "net/session/session_neighbours.h"

// Turns a started room into the launch record that a session begins from. For a LAN room,
// ae_np_launch_pending builds the record once and holds it in s_held; an online record is built
// afresh whenever ae_np_fill_launch finds nothing held. Both paths number the players through
// ae_np_plan_session_slots, so peers that know the same seats arrive at the same slots. The
// launcher has to poll for a pending start before filling, or a LAN record will not exist yet, and
// clear it afterwards.
extern bool g_netplay_content_negotiation;

namespace {

// Its enabled field doubles as the flag that a start is held. While it is set the record is not
// rebuilt, even if the room changes.
VantroCNetplayLaunch s_held{};  // a LAN start waiting for the launcher
// The session a guest's refusal was reported for (once, not every frame).
uint32_t s_refused_session = 0;

void copy_field(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// A title that names no player count, or 1, still gets a session of two.
int title_players() { return std::max<int>(g_lnch_game_players, 2); }

bool in_lan_room() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// The LAN record of a started room into the held start; false while the
// start is not due yet or must be refused.
bool build_lan_record() {
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st) || !st.started) return false;
  const bool host = g_lnch_hosting_lan;
  // A guest needs the host's START (its BIOS token, delay and prediction).
  if (!host && !g_lnch_session_bios[0]) return false;
  // A remote guest also waits for the start plan of this very session; one left from an earlier
  // start has another id and does not count.
  if (!host && g_lnch_remote_lan && g_netplay_content_negotiation && g_lnch_lan_start_plan_session != st.session_id)
    return false;
  if (!st.match_caps_text.empty() && g_netplay_content_negotiation) {
    PsxLobbyMatchCaps caps = {};
    // Caps that cannot be decoded hold the start back. Nothing has been handed over yet, so the
    // next poll can simply try again.
    if (!psx_lobby_decode_match_caps(st.match_caps_text.c_str(), &caps)) return false;
    psx_lobby_set_local_match_caps(&caps);
  }
  // Session 0 is replaced by 1. That also keeps it apart from the initial s_refused_session, so a
  // first refusal is always logged.
  const uint32_t session = st.session_id ? st.session_id : 1;
  // A remote guest's copy holds its own seat as local_slot; the host's
  // seat came with the last UPDATE.
  const int host_seat = !host && g_lnch_remote_lan ? g_lnch_lan_remote_host_seat : st.local_slot;
  const int local_seat = host ? host_seat : (g_lnch_lan_my_slot < 0 ? 1 : g_lnch_lan_my_slot);
  int32_t seats[AE_LAN_MAX_SEATS];
  int n = 0;
  // A name or an id is enough to make a seat taken. With seats 0 and 2 filled, the list is 0, 2
  // and n is 2.
  for (int i = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS); ++i)
    if (!st.slot_names[i].empty() || !st.slot_ids[i].empty()) seats[n++] = i;
  AeSlotPlan plan;
  ae_np_plan_session_slots(seats, n, host_seat, local_seat, host, &plan);
  if (!host && plan.local_slot < 0) {
    // Slot 1 may be another player's: two peers driving one slot would
    // both stall, so this peer stays out.
    if (s_refused_session != session) {
      s_refused_session = session;
      std::fprintf(stderr, "netplay: this peer is not in the start's seat table - refusing to launch\n");
    }
    return false;
  }
  // The guest reaches the host's endpoint, which must fit the record whole.
  // A file guest reads the host's bind text from the room file; an
  // unspecified address there is this machine.
  const std::string endpoint =
      ae_np_lan_reachable_endpoint(st.host_endpoint.empty() ? g_lnch_lan_endpoint : st.host_endpoint);
  VantroCNetplayLaunch r{};
  // An endpoint as long as the field leaves no room for the terminator, and copy_field would cut
  // it into a different address, so it is refused instead.
  if (!host && (endpoint.empty() || endpoint.size() >= sizeof r.peer)) {
    if (s_refused_session != session) {
      s_refused_session = session;
      std::fprintf(stderr, "netplay: the room's host address \"%.80s\" cannot be reached - refusing to launch\n",
                   endpoint.c_str());
    }
    return false;
  }
  // The session takes the room's port over.
  ae_np_lan_udp_hand_over();
  // Every refusal has returned by this point. The port hand-over and this id change shared state,
  // so a further check belongs above them.
  g_lnch_lan_session_id = session;
  r.enabled = 1;
  r.slot_map_valid = 1;
  std::copy(plan.slot_seat, plan.slot_seat + 9, r.slot_seat);
  r.input_player = -1;
  r.session_id = session;
  r.local_slot = plan.local_slot >= 0 ? plan.local_slot : host ? 0 : 1;
  r.input_delay = g_lnch_lobby_input_delay;
  r.input_prediction = g_lnch_lobby_input_prediction;
  int players = st.slot_count;
  // A room that reports one seat or none falls back to the host's limit, then to the title's. With
  // 0 seats and a limit of 6 the record ends up with 4 players.
  if (players <= 1) players = g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : title_players();
  r.players = std::min(players, 4);
  r.rollback = g_lnch_rollback ? 1 : 0;
  r.guest_memcard = g_lnch_lan_guest_memcard_active ? 1 : 0;
  r.slot_count = plan.slot_count;
  r.slot_mask = plan.slot_mask;
  if (host) {
    std::snprintf(r.bind, sizeof r.bind, "0.0.0.0:%d", ae_np_lan_endpoint_port(st.host_endpoint.c_str()));
  } else {
    // Port 0 lets the system pick a free one. The host has to keep the room's known port, since
    // the guests' peer address names it.
    copy_field(r.bind, sizeof r.bind, "0.0.0.0:0");
    copy_field(r.peer, sizeof r.peer, endpoint.c_str());
  }
  s_held = r;
  return true;
}

}  // namespace

// Slot 0 is the host's and the other seats follow in rising order, so the order of the input does
// not matter. Seats 3, 0, 2 with the host on 0 give slots 0, 1, 2 the seats 0, 2, 3; a guest on
// seat 3 gets local slot 2, with count 3 and mask 7. A guest whose seat is not listed gets -1.
uint32_t ae_np_plan_session_slots(const int32_t* seats, int count, int host_seat, int local_seat, bool local_hosts,
                                  AeSlotPlan* out) {
  AeSlotPlan p;
  p.local_slot = local_hosts ? 0 : -1;
  p.slot_seat[0] = host_seat;
  std::fill(p.slot_seat + 1, p.slot_seat + 9, -1);
  int kept[8];
  int k = 0;
  for (int i = 0; seats && i < count && k < 8; ++i) {
    const int s = seats[i];
    // Negative seats, repeats and the host's own seat are dropped, since each would take up a slot
    // no separate player drives. At most 8 are kept, which fills slots 1 to 8.
    if (s < 0 || s == host_seat || std::find(kept, kept + k, s) != kept + k) continue;
    kept[k++] = s;
  }
  if (k == 0) {
    // With no other seat known, two slots are opened and slot 1 is left without a seat. A peer
    // that is not the host keeps -1 here and is refused by the callers.
    p.slot_count = 2;
    p.slot_mask = 3;
  } else {
    std::sort(kept, kept + k);
    for (int i = 0; i < k; ++i) p.slot_seat[i + 1] = kept[i];
    p.slot_count = k + 1;
    if (!local_hosts)
      for (int i = 1; i <= k; ++i)
        if (p.slot_seat[i] == local_seat) p.local_slot = i;
    // One bit for each slot in use: 3 slots give 7, and the largest plan of 9 gives 511.
    p.slot_mask = (1u << p.slot_count) - 1;
  }
  if (out) *out = p;
  return p.slot_mask;
}

int ae_np_build_online_launch(VantroCNetplayLaunch* out) {
  const PsxLobbyJoinInfo* join = psx_lobby_join_info();
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  // Returns before anything is written; out is filled only when the whole record has been
  // accepted.
  if (!out || !join || !join->valid || !caps || !caps->valid) return 0;
  VantroCNetplayLaunch r{};
  const bool hosts = psx_lobby_is_host() != 0;
  r.enabled = 1;
  r.local_slot = join->local_slot;
  r.spectator = join->local_is_spectator ? 1 : 0;
  r.relay_slot = 0;
  // A spectating host still runs the session from slot 0, so it is not marked as a spectator and
  // passes by the relay slot check below.
  if (join->host_spectates) {
    r.host_spectates = 1;
    if (hosts) {
      r.local_slot = 0;
      r.spectator = 0;
    }
  }
  if (r.spectator) {
    r.relay_slot = psx_lobby_local_wire_slot();
    // Slot 0 belongs to the host, so a spectator needs a positive relay slot to have a place of
    // its own.
    if (r.relay_slot <= 0) {
      std::fprintf(stderr,
                   "netplay: refusing to launch as a spectator - the host published no spectator relay slot (lobby "
                   "seat %d)\n",
                   join->local_slot);
      return 0;
    }
  }
  r.input_player = -1;
  copy_field(r.bind, sizeof r.bind, join->local_bind);
  copy_field(r.peer, sizeof r.peer, join->peer_endpoint);
  r.session_id = uint32_t(join->session_id);
  r.input_delay = caps->input_delay;
  // Values outside 2 to 16 are pulled to the nearer end: 0 becomes 2 and 40 becomes 16.
  r.input_prediction = std::clamp(caps->input_prediction, 2, 16);
  int players = join->max_slots > 1 ? join->max_slots : title_players();
  // The spectating host takes a slot on top of the four players, so a room of 4 gives 5.
  r.players = std::min(players, 4) + (join->host_spectates ? 1 : 0);

  int32_t seats[8];
  int n = 0, host_seat = -1;
  int local_seat = r.spectator ? -1 : join->local_slot;
  const char* host_id = psx_lobby_host_player_id();
  const char* my_id = psx_lobby_player_id();
  const int members = psx_lobby_member_count();
  for (int i = 0; i < members; ++i) {
    PsxLobbyMember m{};
    if (!psx_lobby_member_get(i, &m)) continue;
    // Spectators and seats outside 0 to 7 get no player slot. The host's seat is still looked up
    // among them below, so a spectating host is found as well.
    if (!m.spectator && m.slot >= 0 && m.slot <= 7 && n < 8) seats[n++] = m.slot;
    if (host_seat < 0 && host_id && *host_id && std::strcmp(m.player_id, host_id) == 0) host_seat = m.slot;
    // The member list overrides the seat from the join info, because the plan is built from that
    // same list.
    if (!r.spectator && my_id && *my_id && std::strcmp(m.player_id, my_id) == 0) local_seat = m.slot;
  }
  AeSlotPlan plan;
  ae_np_plan_session_slots(seats, n, host_seat, local_seat, hosts, &plan);
  // A spectator was given seat -1, which matches nothing in the plan. It keeps its lobby seat as
  // local_slot and is not refused for the missing match.
  if (!r.spectator) {
    r.local_slot = plan.local_slot;
    if (plan.local_slot < 0) {
      std::fprintf(stderr, "netplay: this peer (seat %d) is not in the start's seat table - refusing to launch\n",
                   join->local_slot);
      return 0;
    }
  }
  r.slot_count = plan.slot_count;
  r.slot_mask = plan.slot_mask;
  // The plan can hold more slots than the room's limit suggests, and the player count must cover
  // every one of them.
  r.players = std::max(r.players, r.slot_count);
  r.slot_map_valid = 1;
  std::copy(plan.slot_seat, plan.slot_seat + 9, r.slot_seat);

  const bool direct = join->transport_host || join->transport_ice;
  if (g_lnch_hosting_lan) {
    r.force_input_relay = 0;
    r.host_relay = join->transport_host ? 1 : 0;
  } else if (!direct && !g_lnch_joined_lan && caps->force_input_relay) {
    r.force_input_relay = 1;
    r.host_relay = 0;
  } else {
    r.force_input_relay = 0;
    r.host_relay = join->transport_host ? 1 : 0;
    // With neither a host nor an ICE transport, equal endpoints are taken to mean that both sides
    // go through one relay address. The test for an empty text keeps two unset endpoints from
    // counting as equal.
    if (!direct && !g_lnch_joined_lan && join->host_endpoint[0] &&
        std::strcmp(join->host_endpoint, join->guest_endpoint) == 0) {
      r.force_input_relay = 1;
      std::fprintf(stderr, "kelvane: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                   join->host_endpoint);
    }
  }
  r.force_turn = caps->force_turn ? 1 : 0;
  r.rollback = caps->rollback ? 1 : 0;
  r.guest_memcard = caps->guest_memcard_active ? 1 : 0;
  // An empty token is skipped because the setter clears first: passing it on would wipe the BIOS
  // already settled.
  if (caps->session_bios[0]) ae_np_set_session_bios_token(caps->session_bios, caps->session_bios_crc);
  *out = r;
  return 1;
}

// A reference to the live record, not a copy: forgetting or clearing the launch changes what the
// caller sees through it.
const VantroCNetplayLaunch& ae_np_held_launch() { return s_held; }
void ae_np_forget_held_launch() { s_held = VantroCNetplayLaunch{}; }

extern "C" int ae_np_launch_pending(void*) {
  if (s_held.enabled) return 1;
  // Polling is what builds the LAN record, so this call can hand over the room's port as a side
  // effect. The online client is asked only when no LAN start results.
  if (in_lan_room() && build_lan_record()) return 1;
  return psx_lobby_launch_pending() ? 1 : 0;
}

extern "C" void ae_np_clear_launch_pending(void*) {
  // The waiting room's ICE agents must outlive the lobby's launch state.
  if (!s_held.enabled && psx_lobby_launch_pending()) psx_netplay_ice_stash_from_lobby();
  s_held = VantroCNetplayLaunch{};
  // Has to stay after the stash above, which depends on the client still reporting its launch as
  // pending.
  psx_lobby_clear_launch_pending();
}

extern "C" int ae_np_fill_launch(void*, VantroCNetplayLaunch* out) {
  if (!out) return 0;
  // A held LAN start goes before an online one. Filling does not clear it, so asking again gives
  // the same record until it is cleared.
  if (s_held.enabled) {
    *out = s_held;
    return 1;
  }
  return ae_np_build_online_launch(out);
}

// The launcher reads this entry as a flag (non-zero: taken), as it does
// fill_launch; the lobby client answers 0 or -1.
extern "C" int ae_np_ingest_launch(void*, const char* record, char* error, size_t size) {
  return psx_lobby_ingest_record(record, error, size) == 0 ? 1 : 0;
}

extern "C" int ae_np_launch_is_ice_hub(const VantroCNetplayLaunch* launch) {
  if (!launch || !launch->host_relay || in_lan_room()) return 0;
  // The record alone does not tell: the ICE flag comes from the join info as it stands at the time
  // of the call.
  const PsxLobbyJoinInfo* join = psx_lobby_join_info();
  return join && join->valid && join->ice_launch ? 1 : 0;
}
