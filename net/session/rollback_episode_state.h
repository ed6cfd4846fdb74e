// The episode state the rollback host's episode modules share: what one
// episode exchanged with the peers (cleared between episodes), what the
// match remembers across episodes (streaks, cooldown, repeat guards, the
// peers' declarations), and the messages kept until they can be used.
// Only the episode modules include this (rollback_episodes.cpp,
// rollback_begin.cpp, rollback_pump.cpp, rollback_chains.cpp); everything
// else goes through rollback_host.h.
#pragma once
#include <cstdint>

#include "net/session/hash_confirm.h"
#include "net/transport/rnet_input_row.h"

enum : int { RB_STASH_SEALS = 8, RB_STASH_SEATS = 8, RB_SEAL_CHUNK = 24 };

// What one episode exchanged with the peers; zeroed between episodes.
struct RbEpisodeWire {
  RnetRbQuorum bl_q, post_q;
  int local_bl_sent, local_bl_ready_sent, peer_bl_ok, peer_bl_ready;
  uint32_t local_bl_core, local_bl_av, local_bl_ext;
  uint32_t peer_bl_core, peer_bl_av, peer_bl_aux;
  int local_post_sent, peer_post_ok;
  uint32_t post_target, post_digest, post_av, peer_post_digest, peer_post_av;
  int bl_rexmit_logged, post_rexmit_logged, seal_rexmit_logged, begin_rexmit_logged;
  int wait_peer_bl_logged, ready_timeout_logged, seal_export_logged, seal_wait_logged, verify_wait_logged;
  int ready_ack_logged, seal_rows_wait_logged;
  uint32_t seal_wait_ms, verify_wait_ms, baseline_handshake_ms, last_baseline_burst_ms;
  uint32_t last_seal_send_ms, last_begin_send_ms, last_post_send_ms;
  // The announcement's flags: a repeat says what the first one said (a
  // peer that hears only the repeat must still see a keyframe episode).
  uint8_t begin_flags;
  uint32_t arm_wait_logged_tick;
  int arm_wait_logged;
  // The last peer baseline logged, so a repeat is not logged again.
  uint32_t bl_logged[6];
  int bl_logged_seat;
};

struct RbStashedSeal {
  int valid;
  uint32_t epoch, base, target, first;
  uint8_t slot;
  uint16_t count;
  RnetInputRow rows[RB_SEAL_CHUNK];
};

struct RbStashedBaseline {
  int valid;
  uint32_t epoch, load, core, flags, av, ext;
};

// An announcement (RB_SYNC kind 1) kept for later.
struct RbAnnounce {
  int valid;
  uint32_t epoch, mismatch, load, target;
  int slot;
  uint8_t flags;
};

struct RbEpisodes {
  RbEpisodeWire w;
  // How the next abort goes out on the wire and whether it came from a peer.
  int abort_from_peer;
  uint32_t abort_wire_class, abort_wire_realign_tick;
  // Repeat guards and commits; -1 is none.
  int64_t last_commit_epoch, peer_abort_last_epoch, peer_commit_epoch, last_begin_mismatch, last_abort_epoch;
  // The last epochs peers aborted (epoch + 1; 0 is none): a begin of one
  // that comes late (a resend, or one its abort overtook) is a zombie.
  uint32_t peer_aborted[8], peer_aborted_next;
  uint32_t peer_commit_tick;
  // The peers' declarations and our advertisement (the agreed watermark
  // itself is the host's).
  uint32_t peer_resolved_through, local_advertised_through;
  uint32_t peer_resolved_wait_t0_ms, peer_resolved_hb_last_ms;
  int peer_resolved_gate_expired, past_frontier_sticky;
  // Streaks, caps and the cooldown.
  uint32_t bl_mismatch_streak, fork_streak, fork_streak_tick, resim_diverge_streak, resim_diverge_tick;
  uint32_t peer_nack_floor, peer_ahead_force_load;
  int peer_ahead_light_episode;
  uint32_t rewind_cooldown_until;
  int promote_sweep;
  // Tip hold beyond the host's own variables.
  uint32_t tip_hold_until, tip_hold_enter_ms, tip_hold_coalesce_n, post_tip_hold_holdoff_t0_ms;
  uint32_t tip_extend_from_tick, tip_hold_rereplay_mismatch, replay_catchup_cap;
  // Ownership chains (their owner drives them; the episodes read and clear them).
  int ownership_chain;
  uint32_t ownership_chain_frontier, ownership_chain_hops, ownership_chain_origin_tip;
  uint32_t chain_suppress_until_tip, chain_suppress_until_ms;
  // Messages kept until they can be used.
  RbStashedSeal stash_seal[RB_STASH_SEALS];
  int stash_seal_logged;
  RbStashedBaseline stash_bl[RB_STASH_SEATS];
  int stash_bl_logged;
  RbAnnounce stash_begin, join;
  int stash_begin_logged, joining;
  uint32_t join_logged_epoch;
  // A refusal to resend.
  int follow_nack_pending;
  uint32_t follow_nack_epoch, follow_nack_mismatch, follow_nack_load, follow_nack_target, follow_nack_sends;
  int follow_nack_slot;
  // Log suppression of repeated refusals and tie-break wins.
  uint32_t refuse_log_epoch, refuse_log_load, refuse_log_count;
  int refuse_log_have;
  uint32_t win_log_our, win_log_peer, win_suppressed;
  int win_log_have;
  uint32_t begin_refuse_mismatch, begin_refuse_count;
  int begin_refuse_have;
  uint32_t begin_refusals;
  // Once-per-sim and once-per-value log keys.
  uint32_t log_sim_key[8];
  uint32_t post_ignore_logged_tip, raise_logged, clamp_logged, clamp_peer_logged;
};

RbEpisodes& rb_ep();
// Every episode variable back to its start value (match start and shutdown).
void rb_episodes_reset();
// Once per sim tick for the log line `key` (0..7): true when it should be written.
bool rb_log_once_per_sim(int key, uint32_t sim);

// ---- services shared by the episode modules ----------------------------------------
uint32_t rb_now_ms();  // the monotonic clock, 0 replaced by 1
struct RnetSession* rb_session();
int rb_seat_count();   // 2 when absent or below 1
int rb_local_seat();   // 0 when absent
uint32_t rb_sim();     // the session's current tick, 0 without one
uint32_t rb_peer_mask();  // the occupied remote seats
// The sender's seat of the message last taken: the sender's slot when it is
// a peer seat (at most 7), else the quorum's sole seat, -1 when none.
int rb_sender_seat();

// Baselines and seals.
void rb_export_local_seals();
void rb_maybe_rexmit_begin();
void rb_send_baseline_burst(int ready);
void rb_bl_publish();
int rb_pin_baseline_from_cpu(uint32_t tick);
void rb_enter_tip_hold(uint32_t tick);
int rb_maybe_abandon_tip_extend();
void rb_ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, int suppress);
void rb_clear_cooldown(const char* reason);
void rb_raise_cooldown(uint32_t until, const char* reason);

// Agreement, realignment and the load-tick choice.
void rb_advertise_agreed_resolved(uint32_t tick);
void rb_apply_peer_resolved(int seat, uint32_t tick);
int rb_peer_resolved_gate_blocks(uint32_t tick);
void rb_advance_agreed_watermark_from_hc();
void rb_heal_agreed_watermark_if_aged_out();
// 1 with the snapshot tick to realign to after an abort, 0 when none.
int rb_pick_realign_tip(uint32_t* out);
void rb_schedule_live_realign(uint32_t tick, const char* reason);
int rb_honor_peer_abort_realign(uint32_t tick, int follow, const char* reason);
int rb_follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat,
                          const char* reason);
void rb_send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int seat, int log);
int rb_choose_load_tick_inner(uint32_t mismatch, uint32_t* out);
// The newest held ring tick at or below `tick` (and not below `floor`): 1 with it.
int rb_ring_newest_at_or_below(uint32_t tick, uint32_t floor, uint32_t* out);

// Episodes (begin, baselines, replay, verify, abort with realignment).
void rb_enter_awaiting_baseline();
void rb_accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                             uint32_t ext);
void rb_apply_stashed_baseline();
void rb_stash_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                       uint32_t ext);

// Followers.
void rb_begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int slot, uint8_t flags);
void rb_apply_stashed_begin();

// The tip hold's release decision (one pass) and its quiet window for a
// tip runway: 100 ms below 6, 150 ms above 9, else runway/60 s; 0: never.
void rb_tip_hold_release_step();
uint32_t rb_tip_hold_quiet_window_ms(uint32_t runway);

// Tip extension and ownership chains (rollback_chains.cpp).
void rb_ownership_on_post_match(uint32_t tip);
int rb_flush_tip_hold_deferred_rereplay();
