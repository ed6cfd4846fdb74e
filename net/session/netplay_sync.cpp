// The collective save, load and memory-card barriers of a match. Only the
// host starts a save or a load; a state probe tells it which peers already
// hold the same bytes, so that a transfer only goes to a peer whose copy
// differs. Every blob a peer receives is checked before it touches a slot
// file or the machine.
#include "net/session/netplay_sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "net/session/netplay_bridge.h"
#include "net/session/rollback.h"
#include "net/session/rollback_host.h"
#include "net/session/netplay_test_hooks.h"
#include "net/session/session_neighbours.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "platform/plat_paths.h"
#include "runtime/input/memcard.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

constexpr uint8_t kKindSave = 0, kKindLoad = 1, kKindCards = 2, kKindMediaKf = 3, kKindGuestCard = 5;
constexpr uint32_t kReadyCrc = 0x4C4F4144u;  // "LOAD"

struct SyncState {
  int on, is_host, local_slot, guest_memcard, designated;
  int state, slot;
  // Save.
  uint32_t target;
  int staged, replied;
  // Load.
  int applied, mutual_ready, committed, apply_failed, ready_acked;
  int own_apply_valid, own_apply_slot;
  uint32_t own_apply_size, own_apply_crc;
  // The tick every peer applies the load in: the host names it once every
  // peer holds the state (go_sent), and holds its own ticks until every
  // peer has taken it (go_ok); a guest keeps it in `load_tick_known`.
  uint32_t load_tick;
  int go_sent, go_ok, load_tick_known;
  // A test build's hook holds the applied load until then (all ones once
  // it let go).
  uint64_t load_hold_until_ms;
  // The host's blob a guest received, kept until the load tick.
  std::vector<uint8_t> load_blob;
  // Cards.
  int settled, guest_card_sent, guest_card_received;
  // Sandboxes.
  int guest_sandbox, host_card_shared;
  char saved_dir[512], saved_token[64], saved_card[2][MEMCARD_PATH_MAX];
  uint32_t integrity[2], saved_wordsum;
  // A keyframe offer waiting for its episode to open here.
  uint64_t kf_probe_wait_ms;
  // The hash probe answered last and its answer: the host sends a probe
  // again until its reply arrives, and a repeat gets the same answer without
  // being weighed again (a transfer that arrived in the meantime must not
  // turn the miss into a match).
  int answered, answered_reply;
  uint8_t answered_kind, answered_tag;
  uint32_t answered_size, answered_value;
  // A host request made while its rollback episode ran: taken up once the
  // episode has ended (kind 1 save, 2 load).
  int waiting_kind, waiting_slot;
  // The guest's last save and its answer: a late copy of its arming probe
  // gets the answer again and arms nothing (a save at a later tick would
  // overwrite the slot every peer agreed on).
  int armed_done, armed_done_slot, armed_done_reply;
  uint32_t armed_done_target;
} s;

RnetSession* session() { return psx_netplay_session(); }

int clamp_slot(int slot) { return slot < 0 ? 0 : slot > 11 ? 11 : slot; }

bool states_allowed() { return !savestate_title_blocked() && psx_mod_netplay_savestates_supported(); }

// Every peer now holds the same saved state: a movie's desync hold has
// what it waited for.
void save_done() {
  if (psx_netplay_rollback_mode()) psx_netplay_rb_clear_fmv_desync_hold("netplay save complete");
}

void to_idle() {
  s.state = NP_SYNC_IDLE;
  s.staged = s.replied = 0;
  s.load_tick = 0;
  s.go_sent = s.go_ok = s.load_tick_known = 0;
  s.load_hold_until_ms = 0;
  std::vector<uint8_t>().swap(s.load_blob);
}

void fail_idle() {
  rnet_session_state_finish(session(), 0);
  to_idle();
}

bool read_slot(int slot, uint8_t** data, size_t* size, uint32_t* crc) {
  *data = nullptr;
  *size = 0;
  if (!savestate_read_slot(slot, data, size)) return false;
  *crc = rnet_checksum(*data, *size);
  return true;
}

// Reads the slot's file and starts its transfer to the guests: false when
// either fails. *size is the bytes sent.
bool send_slot(RnetSession* ss, uint8_t kind, int slot, size_t* size) {
  uint8_t* data;
  uint32_t crc;
  const bool ok = read_slot(slot, &data, size, &crc) &&
                  rnet_session_state_begin(ss, kind, uint8_t(slot),
                                           static_cast<const uint8_t*>(np_test_state_bytes(data, *size)),
                                           uint32_t(*size)) == 0;
  std::free(data);
  return ok;
}

bool slot_matches(int slot, uint32_t size, uint32_t crc) {
  uint8_t* data;
  size_t n;
  uint32_t c;
  if (!read_slot(slot, &data, &n, &c)) return false;
  std::free(data);
  return n == size && c == crc;
}

// A state from a peer must pass the loader's whole check (header, every
// section inflated and validated) before it is kept or written.
bool blob_acceptable(int seat, const uint8_t* blob, uint32_t size, const char* what) {
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  char reasons[640] = "";
  if (boot_state_verify_buffer(blob, size, bios, entry, reasons, sizeof reasons)) return true;
  std::fprintf(stderr, "kelvane: netplay %s slot=%d — refused the state sent by seat %d (the host), %u bytes: %s\n",
               what, s.slot, seat, size, reasons[0] ? reasons : "invalid");
  return false;
}

bool build_card_blob(uint8_t* blob) {
  std::memset(blob, 0, NP_CARD_BLOB_SIZE);
  for (int c = 0; c < 2; ++c) {
    if (!memcard_is_present(c)) continue;
    if (memcard_export_raw(c, blob + 4 + c * MEMCARD_SIZE) != 0) return false;
    blob[c] = 1;
  }
  return true;
}

void enter_applying() {
  s.state = NP_SYNC_LOAD_APPLYING;
  s.committed = s.applied = s.mutual_ready = s.ready_acked = 0;
}

void commit_load() {
  if (s.committed) return;
  np_sync_commit_load();
  s.committed = 1;
}

// ---- host ----------------------------------------------------------------------------

void host_cards() {
  RnetSession* ss = session();
  if (s.state == NP_SYNC_IDLE && !s.settled && (s.guest_card_received || !s.guest_memcard) &&
      !rnet_session_state_busy(ss)) {
    static uint8_t blob[NP_CARD_BLOB_SIZE];
    if (!build_card_blob(blob) ||
        rnet_session_state_probe(ss, kKindCards, 0, NP_CARD_BLOB_SIZE, rnet_checksum(blob, sizeof blob)) != 0) {
      s.settled = 1;
      return;
    }
    s.state = NP_SYNC_MC_PROBE;
    return;
  }
  int all = 0;
  if (s.state == NP_SYNC_MC_PROBE && rnet_session_state_probe_take_reply(ss, &all)) {
    rnet_session_state_probe_finish(ss);
    if (all) {
      s.settled = 1;
      to_idle();
      return;
    }
    static uint8_t blob[NP_CARD_BLOB_SIZE];
    if (!build_card_blob(blob) || rnet_session_state_begin(ss, kKindCards, 0, blob, sizeof blob) != 0) {
      s.settled = 1;
      fail_idle();
      return;
    }
    s.state = NP_SYNC_MC_XFER;
  }
}

// The designated guest's card arrives as the host's card 2.
void host_take_guest_card(int seat, const uint8_t* blob, uint32_t size) {
  if (!s.guest_memcard || seat != s.designated) {
    std::fprintf(stderr, "kelvane: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)\n", unsigned(seat),
                 s.guest_memcard);
    return;
  }
  const int card = np_guest_card_parse(blob, size);
  if (card > 0) {
    psx_netplay_share_host_card();
    if (memcard_import_raw(1, blob + 4) == 0)
      std::fprintf(stderr, "kelvane: netplay MEMCARD upload — seat 1 card installed as slot 2 (%u bytes)\n", size);
    else
      std::fprintf(stderr, "kelvane: netplay MEMCARD upload — slot-2 import failed; using host cards\n");
  } else if (card == 0) {
    std::fprintf(stderr, "kelvane: netplay MEMCARD upload — seat 1 has no card; using host cards\n");
  } else {
    std::fprintf(stderr, "kelvane: netplay MEMCARD upload — refused a %u-byte card from seat %d; using host cards\n",
                 size, seat);
  }
  s.guest_card_received = 1;
}

void host_save() {
  RnetSession* ss = session();
  if (s.state == NP_SYNC_SAVE_ARMED && s.staged && !savestate_pending()) {
    if (savestate_take_save_failed()) {
      std::fprintf(stderr, "kelvane: netplay save slot=%d — local write failed (no safe resume PC) — aborting\n",
                   s.slot);
      to_idle();
      return;
    }
    int all = 0;
    if (!savestate_slot_exists(s.slot) || !savestate_last_save_pc() || !rnet_session_state_probe_take_reply(ss, &all))
      return;
    rnet_session_state_probe_finish(ss);
    uint8_t* data;
    size_t n;
    uint32_t crc;
    if (!read_slot(s.slot, &data, &n, &crc) ||
        rnet_session_state_probe(ss, kKindSave, uint8_t(s.slot), uint32_t(n), crc) != 0) {
      std::free(data);
      std::fprintf(stderr, "kelvane: netplay save slot=%d — hash probe failed\n", s.slot);
      to_idle();
      return;
    }
    std::free(data);
    std::fprintf(stderr, "kelvane: netplay save slot=%d — hash probe (%u bytes, pc=0x%08X)\n", s.slot, uint32_t(n),
                 savestate_last_save_pc());
    s.state = NP_SYNC_SAVE_PROBE;
    return;
  }
  int all = 0;
  if (s.state == NP_SYNC_SAVE_PROBE && rnet_session_state_probe_take_reply(ss, &all)) {
    rnet_session_state_probe_finish(ss);
    if (all) {
      std::fprintf(stderr, "kelvane: netplay save slot=%d — hashes match, skip transfer\n", s.slot);
      save_done();
      to_idle();
      return;
    }
    const uint32_t pc = savestate_last_save_pc();
    if (!pc) {
      std::fprintf(stderr, "kelvane: netplay save slot=%d — refusing null-PC transfer\n", s.slot);
      to_idle();
      return;
    }
    size_t n;
    if (!send_slot(ss, kKindSave, s.slot, &n)) {
      std::fprintf(stderr, "kelvane: netplay save slot=%d — transfer begin failed\n", s.slot);
      to_idle();
      return;
    }
    std::fprintf(stderr, "kelvane: netplay save slot=%d — transferring %zu bytes to guest (pc=0x%08X)\n", s.slot, n,
                 pc);
    s.state = NP_SYNC_SAVE_XFER;
  }
}

// Past the input delay and 2 ticks, what a rollback match adds to a save's
// or load's tick. A guest may have predicted the window past the host's
// inputs when the barrier reaches it; it settles its guesses there (an
// episode of its own, which the host follows), while the host, in
// lockstep, runs at most the input delay past the guest's inputs. The tick
// lies beyond both, so no peer can reach it before every peer has settled.
uint32_t rollback_margin() {
  if (!psx_netplay_rollback_mode()) return 0;
  return uint32_t(psx_netplay_prediction_window()) + uint32_t(psx_netplay_input_delay());
}

// Once every peer holds the state the host names the tick all of them load
// it in. Until every peer has taken that tick the host runs none, so no peer
// can have run past it: a peer's ticks wait for the host's inputs, which the
// host gives out at most the input delay ahead (and a rollback peer predicts
// at most its window further).
void host_send_load_tick() {
  const uint32_t now = psx_netplay_sim_tick();
  uint32_t tick = now + uint32_t(psx_netplay_input_delay()) + 2 + rollback_margin();
  if (tick == kReadyCrc) ++tick;  // never the ready probe
  if (rnet_session_state_probe(session(), kKindLoad, uint8_t(s.slot), 0, tick) != 0) {
    std::fprintf(stderr, "kelvane: netplay load slot=%d — load tick probe failed\n", s.slot);
    fail_idle();
    return;
  }
  s.load_tick = tick;
  s.go_sent = 1;
  s.go_ok = 0;
  std::fprintf(stderr, "kelvane: netplay load slot=%d — every peer loads @ sim=%u (now=%u)\n", s.slot, tick, now);
}

// A test build's hook keeps every peer waiting on the applied load, as a
// slow peer would: true while it holds.
bool load_held_back() {
  const uint32_t hold = np_test_load_hold_ms();
  if (!hold || s.load_hold_until_ms == UINT64_MAX) return false;
  const uint64_t now = rnet_os_monotonic_ms();
  if (!s.load_hold_until_ms) {
    std::fprintf(stderr, "kelvane: test hook holds the shared load %u ms\n", hold);
    s.load_hold_until_ms = now + hold;
  }
  if (now < s.load_hold_until_ms) return true;
  s.load_hold_until_ms = UINT64_MAX;
  return false;
}

void host_load() {
  RnetSession* ss = session();
  int all = 0;
  if ((s.state == NP_SYNC_LOAD_PROBE || s.state == NP_SYNC_LOAD_XFER) && s.go_sent && !s.go_ok) {
    if (!rnet_session_state_probe_take_reply(ss, &all)) return;
    rnet_session_state_probe_finish(ss);
    if (!all) {
      std::fprintf(stderr, "kelvane: netplay load slot=%d — a peer cannot load @ sim=%u — aborting barrier\n", s.slot,
                   s.load_tick);
      fail_idle();
      s.apply_failed = 1;
      return;
    }
    s.go_ok = 1;
    return;
  }
  if (s.state == NP_SYNC_LOAD_PROBE && !s.go_sent && rnet_session_state_probe_take_reply(ss, &all)) {
    rnet_session_state_probe_finish(ss);
    if (all) {
      std::fprintf(stderr, "kelvane: netplay load slot=%d — hashes match, applying…\n", s.slot);
      host_send_load_tick();
      return;
    }
    size_t n;
    if (!send_slot(ss, kKindLoad, s.slot, &n)) {
      to_idle();
      return;
    }
    std::fprintf(stderr, "kelvane: netplay load slot=%d — transferring %zu bytes\n", s.slot, n);
    s.state = NP_SYNC_LOAD_XFER;
    return;
  }
  if (s.state == NP_SYNC_LOAD_APPLIED && s.applied && !s.mutual_ready && load_held_back()) return;
  if (s.state == NP_SYNC_LOAD_APPLIED && s.applied && !s.mutual_ready && rnet_session_state_probe_take_reply(ss, &all)) {
    rnet_session_state_probe_finish(ss);
    commit_load();
    s.mutual_ready = 1;
    std::fprintf(stderr, "kelvane: netplay load slot=%d — mutual ready, waiting lockstep…\n", s.slot);
  }
}

// The host's own finished transfers.
void host_transfers() {
  RnetSession* ss = session();
  int seat = -1;
  uint8_t kind = 0, tag = 0;
  const uint8_t* blob = nullptr;
  uint32_t size = 0;
  while (rnet_session_state_take_ready_from(ss, &seat, &kind, &tag, &blob, &size)) {
    if (seat < 0 || seat == s.local_slot) {  // the own send completed
      rnet_session_state_finish(ss, 0);
      if (kind == kKindMediaKf) psx_netplay_rb_media_kf_on_ready(nullptr, 0);
      if (kind == kKindCards && s.state == NP_SYNC_MC_XFER) {
        s.settled = 1;
        to_idle();
      } else if (kind == kKindSave && s.state == NP_SYNC_SAVE_XFER) {
        std::fprintf(stderr, "kelvane: netplay save slot=%u — transfer complete\n", unsigned(tag));
        save_done();
        to_idle();
      } else if (kind == kKindLoad && s.state == NP_SYNC_LOAD_XFER && !s.go_sent) {
        host_send_load_tick();
      }
      continue;
    }
    if (kind == kKindGuestCard) host_take_guest_card(seat, blob, size);
    rnet_session_state_finish_from(ss, seat, 0);
  }
}

// ---- guest ---------------------------------------------------------------------------

void guest_card_upload() {
  RnetSession* ss = session();
  if (!s.guest_memcard || s.guest_card_sent || s.local_slot != s.designated || s.state != NP_SYNC_IDLE ||
      rnet_session_state_busy(ss))
    return;
  static uint8_t blob[NP_GUEST_CARD_SIZE];
  std::memset(blob, 0, sizeof blob);
  uint32_t size = NP_GUEST_CARD_SIZE;
  if (memcard_is_present(0) && memcard_export_raw(0, blob + 4) == 0) {
    blob[0] = 1;
    std::fprintf(stderr, "kelvane: netplay MEMCARD upload — sending local slot-1 card to host (%u bytes)\n", size);
  } else {
    size = 4;
    std::fprintf(stderr,
                 "kelvane: netplay MEMCARD upload — local slot-1 export failed; telling host to use its own cards\n");
  }
  if (rnet_session_state_begin(ss, kKindGuestCard, 0, blob, size) != 0) return;
  s.guest_card_sent = 1;
  s.state = NP_SYNC_MC_UPLOAD;
}

// The host's load tick: taken when this peer holds the state to load and
// has not run past it.
void guest_take_load_tick(int slot, uint32_t tick) {
  RnetSession* ss = session();
  const bool holds = s.slot == slot && ((s.state == NP_SYNC_LOAD_PROBE && s.own_apply_valid) ||
                                        (s.state == NP_SYNC_LOAD_XFER && !s.load_blob.empty()));
  const uint32_t now = psx_netplay_sim_tick();
  if (s.load_tick_known && s.load_tick == tick) {
    rnet_session_state_probe_reply(ss, 1);  // the host asks again while our answer travels
    return;
  }
  if (!holds && s.state != NP_SYNC_LOAD_PROBE && s.state != NP_SYNC_LOAD_XFER) {
    rnet_session_state_probe_reply(ss, 0);  // a late copy of an earlier load's probe
    return;
  }
  if (!holds || now > tick) {
    rnet_session_state_probe_reply(ss, 0);
    std::fprintf(stderr, "kelvane: netplay guest load slot=%d — cannot load @ sim=%u (now=%u, %s) — aborting barrier\n",
                 slot, tick, now, holds ? "already past it" : "no state to load");
    to_idle();
    s.apply_failed = 1;
    return;
  }
  rnet_session_state_probe_reply(ss, 1);
  s.load_tick = tick;
  s.load_tick_known = 1;
  std::fprintf(stderr, "kelvane: netplay guest load slot=%d — loads @ sim=%u (now=%u)\n", slot, tick, now);
}

void guest_probe() {
  RnetSession* ss = session();
  uint8_t kind = 0, tag = 0;
  uint32_t size = 0, value = 0;
  if (!rnet_session_state_probe_pending(ss, &kind, &tag, &size, &value)) return;
  if (kind == kKindCards) {
    static uint8_t blob[NP_CARD_BLOB_SIZE];
    const bool same = build_card_blob(blob) && size == NP_CARD_BLOB_SIZE && rnet_checksum(blob, sizeof blob) == value;
    rnet_session_state_probe_reply(ss, same ? 1 : 0);
    if (same) s.settled = 1;
    return;
  }
  if (kind == kKindMediaKf) {
    // A keyframe offer is for the rollback episode it belongs to: answered
    // once that episode is open here (the offer may overtake its begin),
    // and refused when none opens within 2 s (the host's episode was
    // refused or aborted), so the host's transfers are not held.
    const uint64_t now = rnet_os_monotonic_ms();
    if (!psx_netplay_rb_active()) {
      if (!s.kf_probe_wait_ms) s.kf_probe_wait_ms = now ? now : 1;
      if (now - s.kf_probe_wait_ms < 2000) return;
    }
    s.kf_probe_wait_ms = 0;
    const bool ours = psx_netplay_rb_active() && tag == psx_netplay_rb_media_kf_tag();
    rnet_session_state_probe_reply(ss, ours && psx_netplay_rb_media_kf_probe_match(size, value) ? 1 : 0);
    return;
  }
  if (kind != kKindSave && kind != kKindLoad) return;
  if (!states_allowed()) {
    rnet_session_state_probe_reply(ss, 0);
    return;
  }
  const int slot = clamp_slot(tag);
  if (size == 0) {
    s.answered = 0;  // the next operation's probes are new
  } else if (s.answered && s.answered_kind == kind && s.answered_tag == tag && s.answered_size == size &&
             s.answered_value == value) {
    rnet_session_state_probe_reply(ss, s.answered_reply);
    return;
  } else {
    s.answered = 1;
    s.answered_kind = kind;
    s.answered_tag = tag;
    s.answered_size = size;
    s.answered_value = value;
    s.answered_reply = 0;
  }
  if (kind == kKindSave && size == 0) {
    // The arming probe waits for its answer until the local write is done.
    if (s.state == NP_SYNC_SAVE_ARMED && s.slot == slot && s.target == value) {
      if (s.replied) rnet_session_state_probe_reply(ss, 1);  // our answer may be lost
      return;
    }
    if (s.armed_done && s.armed_done_slot == slot && s.armed_done_target == value) {
      rnet_session_state_probe_reply(ss, s.armed_done_reply);
      return;
    }
    const uint32_t now = psx_netplay_sim_tick();
    if (now > value) {
      // The request came late (lost on the way, a busy machine): this peer
      // already ran the target tick, so a write now would hold another
      // tick's state. It writes nothing and takes the host's file.
      rnet_session_state_probe_reply(ss, 0);
      s.armed_done = 1;
      s.armed_done_slot = slot;
      s.armed_done_target = value;
      s.armed_done_reply = 0;
      std::fprintf(stderr,
                   "kelvane: netplay guest save slot=%u — target sim=%u already ran here (sim=%u): the host's state "
                   "is taken instead\n",
                   unsigned(slot), value, now);
      return;
    }
    s.state = NP_SYNC_SAVE_ARMED;
    s.slot = slot;
    s.target = value;
    s.staged = s.replied = 0;
    std::fprintf(stderr, "kelvane: netplay guest save slot=%u — armed target sim=%u\n", unsigned(slot), value);
    return;  // answered once the local write is done
  }
  if (kind == kKindSave) {
    s.slot = slot;
    if (slot_matches(slot, size, value)) {
      s.answered_reply = 1;
      rnet_session_state_probe_reply(ss, 1);
      std::fprintf(stderr, "kelvane: netplay guest save slot=%u — hashes match, skip transfer\n", unsigned(slot));
      save_done();
      to_idle();
    } else {
      rnet_session_state_probe_reply(ss, 0);
      s.state = NP_SYNC_SAVE_XFER;
    }
    return;
  }
  if (size == 0 && value != kReadyCrc) {
    guest_take_load_tick(slot, value);
    return;
  }
  if (size == 0 && value == kReadyCrc) {
    if (s.state == NP_SYNC_LOAD_APPLYING && !savestate_pending() && savestate_take_load_completed()) {
      s.applied = 1;
      s.state = NP_SYNC_LOAD_APPLIED;
      std::fprintf(stderr, "kelvane: netplay guest load slot=%d — applied, waiting for host…\n", s.slot);
    }
    if (s.state == NP_SYNC_LOAD_APPLIED && s.applied) {
      rnet_session_state_probe_reply(ss, 1);
      commit_load();
      s.mutual_ready = 1;
      if (!s.ready_acked)
        std::fprintf(stderr, "kelvane: netplay load slot=%u — ready acked, waiting lockstep…\n", unsigned(s.slot));
      s.ready_acked = 1;
    }
    return;
  }
  s.slot = slot;
  char why[192] = "";
  const bool same = slot_matches(slot, size, value);
  const bool loadable = same && savestate_slot_compatible(slot, why, sizeof why);
  if (same && !loadable)
    std::fprintf(stderr, "kelvane: netplay guest load slot=%u — hash matched but unloadable (%s); requesting transfer\n",
                 unsigned(slot), why[0] ? why : "incompatible");
  if (loadable) {
    s.answered_reply = 1;
    rnet_session_state_probe_reply(ss, 1);
    if (s.state == NP_SYNC_LOAD_APPLYING || s.state == NP_SYNC_LOAD_APPLIED) return;
    // Its own copy is applied at the host's load tick.
    to_idle();
    s.state = NP_SYNC_LOAD_PROBE;
    s.slot = slot;
    s.own_apply_valid = 1;
    s.own_apply_slot = slot;
    s.own_apply_size = size;
    s.own_apply_crc = value;
    std::fprintf(stderr, "kelvane: netplay guest load slot=%u — hashes match, applying…\n", unsigned(slot));
    return;
  }
  rnet_session_state_probe_reply(ss, 0);
  to_idle();
  s.state = NP_SYNC_LOAD_XFER;
  s.slot = slot;
  s.own_apply_valid = 0;
  std::fprintf(stderr, "kelvane: netplay guest load slot=%u — hash miss, waiting for transfer…\n", unsigned(slot));
}

void guest_cards_blob(const uint8_t* blob, uint32_t size) {
  int which = 0;
  if (np_card_blob_parse(blob, size, &which) < 0) {
    std::fprintf(stderr, "kelvane: netplay MEMCARD — refused the host's card blob (%u bytes)\n", size);
    return;  // unsettled: the gate admits nothing
  }
  for (int c = 0; c < 2; ++c) {
    if (!(which & (1 << c))) continue;
    if (memcard_import_raw(c, blob + 4 + c * MEMCARD_SIZE) != 0) {
      std::fprintf(stderr, "kelvane: netplay MEMCARD — importing the host's card %d failed\n", c + 1);
      return;
    }
  }
  s.settled = 1;
}

void guest_save_blob(int seat, int slot, const uint8_t* blob, uint32_t size) {
  s.slot = slot;
  if (!blob_acceptable(seat, blob, size, "guest save")) return;
  if (!savestate_write_slot(slot, blob, size)) {
    std::fprintf(stderr, "kelvane: netplay guest save slot=%u — write failed\n", unsigned(slot));
    return;
  }
  if (!slot_matches(slot, size, rnet_checksum(blob, size))) {
    std::fprintf(stderr, "kelvane: netplay guest save slot=%u — post-CRC mismatch\n", unsigned(slot));
    return;
  }
  std::fprintf(stderr, "kelvane: netplay guest save slot=%u — synced (%zu bytes)\n", unsigned(slot), size_t(size));
  save_done();
}

// Returns whether the barrier goes on applying.
bool guest_load_blob(int seat, int slot, const uint8_t* blob, uint32_t size) {
  s.slot = slot;
  const uint32_t crc = rnet_checksum(blob, size);
  if (s.own_apply_valid && s.own_apply_slot == slot && s.own_apply_size == size && s.own_apply_crc == crc) {
    if (savestate_write_slot(slot, blob, size))
      std::fprintf(stderr,
                   "kelvane: netplay guest load slot=%u — verified host blob matches completed local apply (size=%u "
                   "crc=%08x); skipping duplicate restore\n",
                   unsigned(slot), size, crc);
    else
      std::fprintf(stderr,
                   "kelvane: netplay guest load slot=%u — verified sandbox mirror failed (completed local apply "
                   "retained)\n",
                   unsigned(slot));
    return true;
  }
  if (!blob_acceptable(seat, blob, size, "guest load")) {
    s.apply_failed = 1;
    return false;
  }
  // Staged at the load tick; the slot file mirrors it now.
  s.load_blob.assign(blob, blob + size);
  s.own_apply_valid = 0;
  s.state = NP_SYNC_LOAD_XFER;
  if (!savestate_write_slot(slot, blob, size))
    std::fprintf(stderr, "kelvane: netplay guest load slot=%u — sandbox mirror failed (in-memory apply continues)\n",
                 unsigned(slot));
  return true;
}

void guest_transfers() {
  RnetSession* ss = session();
  int seat = -1;
  uint8_t kind = 0, tag = 0;
  const uint8_t* blob = nullptr;
  uint32_t size = 0;
  while (rnet_session_state_take_ready_from(ss, &seat, &kind, &tag, &blob, &size)) {
    if (seat < 0 || seat == s.local_slot) {  // the card upload went out
      rnet_session_state_finish(ss, 0);
      if (s.state == NP_SYNC_MC_UPLOAD) to_idle();
      continue;
    }
    const int slot = clamp_slot(tag);
    if (kind == kKindCards) {
      guest_cards_blob(blob, size);
    } else if ((kind == kKindSave || kind == kKindLoad) && !states_allowed()) {
      to_idle();  // discarded: this peer cannot hold states
    } else if (kind == kKindSave) {
      guest_save_blob(seat, slot, blob, size);
      to_idle();
    } else if (kind == kKindLoad) {
      if (!guest_load_blob(seat, slot, blob, size)) {
        const int failed = s.apply_failed;
        if (failed)
          std::fprintf(stderr,
                       "kelvane: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting "
                       "barrier\n",
                       slot);
        to_idle();
        s.apply_failed = failed;
      }
    } else if (kind == kKindMediaKf) {
      if (tag != psx_netplay_rb_media_kf_tag())
        std::fprintf(stderr, "kelvane: netplay media keyframe from seat %d dropped (%u bytes; for another episode)\n",
                     seat, size);
      else if (!psx_netplay_rb_media_kf_on_ready(blob, size))
        std::fprintf(stderr, "kelvane: netplay media keyframe from seat %d dropped (%u bytes; no keyframe episode)\n",
                     seat, size);
    }
    rnet_session_state_finish_from(ss, seat, 0);
  }
}

void guest_save() {
  RnetSession* ss = session();
  if (s.state != NP_SYNC_SAVE_ARMED || !s.staged || s.replied || savestate_pending()) return;
  if (savestate_take_save_failed()) {
    rnet_session_state_probe_reply(ss, 0);
    s.armed_done = 1;
    s.armed_done_slot = s.slot;
    s.armed_done_target = s.target;
    s.armed_done_reply = 0;
    std::fprintf(stderr,
                 "kelvane: netplay guest save slot=%u — local write failed (no safe resume PC) — aborting\n",
                 unsigned(s.slot));
    to_idle();
    return;
  }
  if (!savestate_slot_exists(s.slot) || !savestate_last_save_pc()) return;
  rnet_session_state_probe_reply(ss, 1);
  s.replied = 1;
  s.armed_done = 1;
  s.armed_done_slot = s.slot;
  s.armed_done_target = s.target;
  s.armed_done_reply = 1;
  std::fprintf(stderr,
               "kelvane: netplay guest save slot=%u — local write done @ target sim pc=0x%08X (frozen until hash "
               "probe)\n",
               unsigned(s.slot), savestate_last_save_pc());
}

// State 9 on either side: the apply's outcome.
void load_apply() {
  if (s.state != NP_SYNC_LOAD_APPLYING || savestate_pending()) return;
  if (savestate_take_load_failed()) {
    std::fprintf(stderr, "kelvane: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting barrier\n",
                 s.slot);
    rnet_session_state_finish(session(), 0);
    to_idle();
    s.apply_failed = 1;
    rnet_session_set_input_send_suppress(session(), 0);
    return;
  }
  if (!savestate_take_load_completed()) return;
  s.applied = 1;
  s.state = NP_SYNC_LOAD_APPLIED;
  if (!s.is_host) {
    std::fprintf(stderr, "kelvane: netplay guest load slot=%d — applied, waiting for host…\n", s.slot);
    return;
  }
  if (rnet_session_state_probe(session(), kKindLoad, uint8_t(s.slot), 0, kReadyCrc) != 0) {
    std::fprintf(stderr, "kelvane: netplay load slot=%d — ready probe failed\n", s.slot);
    to_idle();
    s.applied = 0;
    rnet_session_set_input_send_suppress(session(), 0);
    return;
  }
  std::fprintf(stderr, "kelvane: netplay load slot=%d — applied, waiting for guest…\n", s.slot);
}

// Both sides, state 4: the save is asked for at the target tick.
void stage_save() {
  if (s.state != NP_SYNC_SAVE_ARMED || s.staged || !rnet_session_is_running(session())) return;
  const uint32_t tick = psx_netplay_sim_tick();
  if (tick < s.target) return;
  if (!savestate_request_save_protocol(s.slot)) return;
  s.staged = 1;
  std::fprintf(stderr, "kelvane: netplay %s save slot=%d — staging @ sim=%u (target=%u)\n",
               s.is_host ? "host" : "guest", s.slot, tick, s.target);
}

// Both sides, at the load tick: the load is asked for before the tick runs,
// so every peer applies it at the same point of the same tick.
void stage_load() {
  const uint32_t tick = psx_netplay_sim_tick();
  const bool blob = !s.is_host && !s.own_apply_valid;
  int ok = 0;
  if (blob)
    ok = !s.load_blob.empty() && savestate_request_load_blob_protocol(s.load_blob.data(), s.load_blob.size());
  else
    ok = savestate_request_load_protocol(s.slot);
  if (!ok) {
    if (blob)
      std::fprintf(stderr, "kelvane: netplay guest load slot=%u — blob stage failed (%zu bytes, sandbox='%s')\n",
                   unsigned(s.slot), s.load_blob.size(), savestate_dir() ? savestate_dir() : "");
    else
      std::fprintf(stderr, "kelvane: netplay %s load slot=%d — staging failed @ sim=%u — aborting barrier\n",
                   s.is_host ? "host" : "guest", s.slot, tick);
    fail_idle();
    s.apply_failed = 1;
    rnet_session_set_input_send_suppress(session(), 0);
    return;
  }
  std::fprintf(stderr, "kelvane: netplay %s load slot=%d — staging @ sim=%u (target=%u)\n", s.is_host ? "host" : "guest",
               s.slot, tick, s.load_tick);
  if (blob) std::fprintf(stderr, "kelvane: netplay load slot=%u — applying after transfer…\n", unsigned(s.slot));
  std::vector<uint8_t>().swap(s.load_blob);
  np_sync_clear_starvation();
  enter_applying();
}

void make_dirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

std::string trim_dir(const char* dir) {
  std::string d = dir ? dir : "";
  while (!d.empty() && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  return d;
}

// The guest plays on copies: its own cards and save slots stay untouched.
void enter_guest_sandbox() {
  if (s.guest_sandbox) return;
  savestate_get_integrity(&s.integrity[0], &s.integrity[1]);
  const char* root = savestate_root_dir();
  if (!root || !root[0]) root = savestate_dir();
  std::snprintf(s.saved_dir, sizeof s.saved_dir, "%s", root ? root : "");
  const char* token = savestate_bios_token();
  std::snprintf(s.saved_token, sizeof s.saved_token, "%s", token ? token : "");
  s.saved_wordsum = savestate_openbios_wordsum();
  for (int c = 0; c < 2; ++c) {
    const char* path = nullptr;
    uint8_t magic[2];
    int present = 0, dirty = 0;
    memcard_debug_info(c, &path, magic, &present, &dirty);
    std::snprintf(s.saved_card[c], sizeof s.saved_card[c], "%s", path ? path : "");
  }
  std::string box = trim_dir(s.saved_dir);
  box = box.empty() ? np_sync_netplay_dir() : box + "/netplay";
  make_dirs(box);
  savestate_configure(box.c_str(), s.integrity[0], s.integrity[1], nullptr, 0);
  memcard_rebind_dir(box.c_str());
  for (int c = 0; c < 2; ++c) {
    const char* path = nullptr;
    uint8_t magic[2];
    int present = 0, dirty = 0;
    memcard_debug_info(c, &path, magic, &present, &dirty);
    if (path && path[0]) continue;
    char card[MEMCARD_PATH_MAX];
    std::snprintf(card, sizeof card, "%s/card%d.mcd", box.c_str(), c + 1);
    memcard_rebind_path(c, card);
  }
  s.guest_sandbox = 1;
  std::fprintf(stderr, "kelvane: netplay guest sandbox -> %s\n", box.c_str());
}

void leave_sandboxes() {
  if (s.guest_sandbox) {
    memcard_flush_all();
    memcard_rebind_paths(s.saved_card[0], s.saved_card[1]);
    // The player's own folder again, with its BIOS folder.
    savestate_configure(s.saved_dir, s.integrity[0], s.integrity[1], s.saved_token[0] ? s.saved_token : nullptr,
                        s.saved_wordsum);
    s.guest_sandbox = 0;
  }
  if (s.host_card_shared) {
    memcard_flush(1);
    memcard_rebind_path(1, s.saved_card[1]);
    s.host_card_shared = 0;
  }
}

}  // namespace

// ---- public --------------------------------------------------------------------------------

std::string np_sync_netplay_dir() { return std::string(plat_diag_dir()) + "/netplay"; }

int np_sync_designated_seat(const int32_t* port_of_slot, int map_valid, int host_spectates) {
  if (map_valid && port_of_slot) {
    if (port_of_slot[0] == 1) return 0;
    for (int i = 1; i <= 4; ++i)
      if (port_of_slot[i] == 1) return i;
    return 1;
  }
  return host_spectates ? 2 : 1;
}

int np_card_blob_parse(const uint8_t* blob, uint32_t size, int* which) {
  if (which) *which = 0;
  if (!blob || size != NP_CARD_BLOB_SIZE || blob[2] || blob[3] || blob[0] > 1 || blob[1] > 1) return -1;
  if (which) *which = blob[0] | blob[1] << 1;
  return blob[0] + blob[1];
}

int np_guest_card_parse(const uint8_t* blob, uint32_t size) {
  if (!blob) return -1;
  if (size == 4) return 0;
  if (size == NP_GUEST_CARD_SIZE) return blob[0] ? 1 : 0;
  return -1;
}

void psx_netplay_share_host_card() {
  if (s.host_card_shared) return;
  const char* path = nullptr;
  uint8_t magic[2];
  int present = 0, dirty = 0;
  memcard_debug_info(1, &path, magic, &present, &dirty);
  std::snprintf(s.saved_card[1], sizeof s.saved_card[1], "%s", path ? path : "");
  const char* root = savestate_root_dir();
  if (!root || !root[0]) root = savestate_dir();
  std::string dir = trim_dir(root);
  dir = dir.empty() ? np_sync_netplay_dir() : dir + "/netplay";
  make_dirs(dir);
  const std::string card = dir + "/guest_card2.mcd";
  memcard_flush(1);
  if (memcard_rebind_path(1, card.c_str()) != 0) return;
  s.host_card_shared = 1;
  std::fprintf(stderr, "kelvane: netplay host slot-2 -> guest card (%s)\n", card.c_str());
}

void np_sync_begin(const NpSyncStart* st) {
  leave_sandboxes();
  s = SyncState{};
  if (!st) return;
  s.on = 1;
  s.is_host = st->is_host;
  s.local_slot = st->local_slot;
  s.guest_memcard = st->guest_memcard;
  s.designated = st->designated_seat;
  s.guest_card_received = !st->guest_memcard;
  psx_netplay_bind_guest_saves();
}

void psx_netplay_bind_guest_saves() {
  if (!s.on || s.is_host) return;
  enter_guest_sandbox();
}

void np_sync_end() {
  leave_sandboxes();
  s = SyncState{};
}

void np_sync_pump() {
  if (!s.on || !session() || !rnet_session_is_running(session())) return;
  if (s.is_host) {
    host_transfers();
    if (!s.settled) host_cards();
    host_save();
    host_load();
    if (s.waiting_kind == 1) psx_netplay_request_save(s.waiting_slot);
    if (s.waiting_kind == 2) psx_netplay_request_load(s.waiting_slot);
  } else {
    guest_transfers();
    guest_probe();
    if (!s.settled) guest_card_upload();
    guest_save();
  }
  stage_save();
  load_apply();
}

int np_sync_settle_first() {
  if (!s.on || !psx_netplay_rollback_mode()) return 0;
  switch (s.state) {
    case NP_SYNC_SAVE_ARMED:
      return s.staged && savestate_pending() ? 0 : 1;
    case NP_SYNC_SAVE_PROBE:
    case NP_SYNC_SAVE_XFER:
    case NP_SYNC_LOAD_PROBE:
    case NP_SYNC_LOAD_XFER:
      return 1;
    default:
      return 0;
  }
}

int np_sync_state() { return s.on ? s.state : 0; }
uint32_t np_sync_load_tick() { return s.on ? s.load_tick : 0; }
int np_sync_cards_settled() { return s.on ? s.settled : 1; }

int np_sync_gate(int* admit) {
  *admit = 0;
  if (!s.on) return 0;
  if (!s.settled) return 1;
  switch (s.state) {
    case NP_SYNC_IDLE:
      return 0;
    case NP_SYNC_SAVE_ARMED:
      stage_save();
      if (s.staged && !savestate_pending() && (s.replied || s.is_host)) {
        if (!s.is_host || psx_netplay_remote_lead() >= 0) return 1;
      }
      return 2;  // runs on until the write is in
    case NP_SYNC_LOAD_PROBE:
    case NP_SYNC_LOAD_XFER: {
      // The host runs no tick while a peer may not yet know the load tick.
      if (s.is_host && s.go_sent && !s.go_ok) return NP_SYNC_DECIDED;
      const bool known = s.is_host ? s.go_ok : s.load_tick_known;
      if (!known) return NP_SYNC_SESSION_ADMIT;
      const uint32_t tick = psx_netplay_sim_tick();
      if (tick < s.load_tick) return NP_SYNC_SESSION_ADMIT;
      if (tick == s.load_tick) stage_load();
      if (s.state != NP_SYNC_LOAD_APPLYING) return NP_SYNC_DECIDED;
      [[fallthrough]];
    }
    case NP_SYNC_LOAD_APPLYING:
      if (!savestate_pending()) return NP_SYNC_DECIDED;
      // The load tick runs to its first safe point, where the load applies.
      return psx_netplay_rollback_mode() ? NP_SYNC_LOAD_ROWS : NP_SYNC_SESSION_ADMIT;
    case NP_SYNC_LOAD_APPLIED:
      if (!s.committed || !s.mutual_ready) return 1;
      if (rnet_session_try_admit(session(), psx_netplay_sim_tick())) {
        *admit = 1;
        std::fprintf(stderr, "kelvane: netplay load slot=%d — peer ready, resuming lockstep\n", s.slot);
        to_idle();
        s.mutual_ready = s.committed = 0;
      }
      return 1;
    default:
      return 2;  // a card, save or load transfer
  }
}

const char* np_sync_wait_tag(char* buf, size_t size) {
  static const char* const kTag[] = {nullptr,      "mc_upload",  "mc_probe",  "mc_xfer",
                                     "save_coord", "save_probe", "save_xfer", "load_probe",
                                     "load_xfer",  "load_applying", "load_ready"};
  if (!s.on) return nullptr;
  if (s.state == NP_SYNC_IDLE) {
    if (s.guest_memcard && !s.guest_card_received && s.is_host) return "mc_guest_wait";
    return nullptr;
  }
  std::snprintf(buf, size, "%s", kTag[s.state]);
  return buf;
}

// A host's request while its own rollback episode runs is taken up once
// the episode has ended: the tick it would be counted from is a replay's,
// not the match's.
static bool rollback_episode_runs(int kind, int slot) {
  slot = clamp_slot(slot);
  if (!psx_netplay_rollback_mode() ||
      !(psx_netplay_rb_active() || psx_netplay_rb_load_pending() || psx_netplay_rb_tip_holding())) {
    s.waiting_kind = 0;
    return false;
  }
  if (s.waiting_kind != kind || s.waiting_slot != slot)
    std::fprintf(stderr, "kelvane: netplay %s slot=%d — waits for the rollback episode to end\n",
                 kind == 1 ? "save" : "load", slot);
  s.waiting_kind = kind;
  s.waiting_slot = slot;
  return true;
}

int psx_netplay_request_save(int slot) {
  if (savestate_title_blocked()) return 0;
  if (!psx_mod_netplay_savestates_supported()) return psx_mod_netplay_savestates_supported();
  RnetSession* ss = session();
  if (!s.on || !ss || !rnet_session_is_running(ss)) return 0;
  if (!s.is_host || s.state != NP_SYNC_IDLE || rnet_session_state_busy(ss) || !s.settled) return 1;
  if (rollback_episode_runs(1, slot)) return 1;
  slot = clamp_slot(slot);
  const uint32_t now = psx_netplay_sim_tick();
  const uint32_t target = now + uint32_t(psx_netplay_input_delay()) + 2 + rollback_margin();
  if (rnet_session_state_probe(ss, kKindSave, uint8_t(slot), 0, target) != 0) return 1;
  s.state = NP_SYNC_SAVE_ARMED;
  s.slot = slot;
  s.target = target;
  s.staged = s.replied = 0;
  std::fprintf(stderr, "kelvane: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…\n", slot,
               target, now);
  return 1;
}

int psx_netplay_request_load(int slot) {
  if (savestate_title_blocked()) return 0;
  if (!psx_mod_netplay_savestates_supported()) return psx_mod_netplay_savestates_supported();
  RnetSession* ss = session();
  if (!s.on || !ss || !rnet_session_is_running(ss)) return 0;
  if (!s.is_host || s.state != NP_SYNC_IDLE || rnet_session_state_busy(ss) || !s.settled) return 1;
  if (rollback_episode_runs(2, slot)) return 1;
  slot = clamp_slot(slot);
  char why[192] = "";
  if (!savestate_slot_compatible(slot, why, sizeof why)) {
    std::fprintf(stderr, "kelvane: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)\n", slot,
                 why[0] ? why : "incompatible", slot + 1);
    return 1;
  }
  uint8_t* data;
  size_t n;
  uint32_t crc;
  if (!read_slot(slot, &data, &n, &crc)) return 1;
  std::free(data);
  if (rnet_session_state_probe(ss, kKindLoad, uint8_t(slot), uint32_t(n), crc) != 0) return 1;
  s.state = NP_SYNC_LOAD_PROBE;
  s.slot = slot;
  s.applied = s.apply_failed = 0;
  std::fprintf(stderr, "kelvane: netplay load slot=%d — hash probe (%u bytes)\n", slot, uint32_t(n));
  return 1;
}

int psx_netplay_in_load_barrier() { return s.on && s.state != NP_SYNC_IDLE ? 1 : 0; }

int psx_netplay_consume_load_apply_failed() {
  const int v = s.apply_failed;
  s.apply_failed = 0;
  return v;
}
