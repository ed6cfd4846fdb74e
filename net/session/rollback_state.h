// The rollback host's match state, shared by its modules (the host in
// rollback.cpp, its episodes in rollback_episodes.cpp). Only those modules
// include this; everyone else goes through rollback.h and rollback_host.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/session/rollback.h"

struct RnetRb;
struct RbeSnapRing;

enum : uint32_t { RB_DENSE_CAP = 24, RB_FRONTIERS = 16, RB_PROGRESS_SEATS = 8 };

struct MediaCrc {
  uint32_t tick, size, crc;
};

struct RbHost {
  int bound;
  RbHostBinding b;
  RnetRb* rb;
  RbeSnapRing* snaps;
  uint32_t epoch, episode_count;
  uint64_t replay_ticks, replay_ticks_total;
  // Pending actions.
  int pending_load_valid, pending_save_valid, pending_resume_valid, live_realign_pending;
  uint32_t pending_load_tick, pending_save_tick, pending_resume_pc;
  uint32_t realigns_queued;  // live realignments queued this match
  uint32_t auth_snap_through;
  int episode_snap_applied, empty_span_verify_pending, needs_advance;
  uint32_t episode_load_tick;
  int episode_baseline_matched;  // this episode's loaded state agreed with every peer's
  uint32_t last_good_bb_pc;
  // The pinned baseline snapshot, outside the ring.
  int pin_valid;
  uint32_t pin_tick;
  size_t pin_size;
  uint8_t* pin_data;
  // The resimulation audit: the core digest of the last tick finished in replay.
  int resim_audit_valid;
  uint32_t resim_audit_tick, resim_audit_core;
  // Boot digest agreement.
  int dig0_local_valid, dig0_peer_valid, dig0_synced, dig0_wait_kind_logged, dig0_mismatch_logged;
  uint32_t dig0_local, dig0_peer, dig0_mm_local, dig0_mm_peer, dig0_mm_since_ms, dig0_last_rexmit_ms;
  uint32_t dig0_resends;
  // Agreement and per-seat progress.
  int agreed_valid;
  uint32_t agreed_through, agreed_span_lo;
  uint32_t peer_frontier[RB_FRONTIERS];
  uint32_t peer_progress_tip[RB_PROGRESS_SEATS];
  uint32_t bl_fork_cap, rb_rtt_ema_ms, replay_progress_ms;
  int ownership_skip_snap;
  // Tip hold.
  int tip_hold_rereplay_pending, tip_hold_block_quiet, tip_extend_rereplay;
  uint32_t tip_hold_rereplay_from, tip_hold_quiet_t0_ms, tip_extend_prime_tick;
  uint32_t dense_fifo[RB_DENSE_CAP];
  uint32_t dense_head, dense_n;
  // Movies (their tracker, rollback_media.cpp, fills these; every field
  // from here to the media checksum list is cleared by its reset).
  int was_in_fmv, fmv_unmatched_desync, post_fmv_platform_nondet, media_kf_episode, media_kf_ready;
  uint32_t fmv_media_lo, fmv_media_hi, fmv_media_end_sim, fmv_settle_until, fmv_lockstep_until, fmv_dense_through;
  int fmv_lockstep_released;
  uint32_t fmv_core_match_streak, fmv_confirm_seen, fmv_unmatched_desync_arm_sim;
  // The post-movie heal and the platform-nondeterminism hold.
  int post_fmv_heal_kf, request_post_fmv_heal;
  uint32_t post_fmv_heal_sticky_until, post_fmv_heal_fork_tick, post_fmv_heal_loop_fork, post_fmv_heal_loop_count;
  uint32_t post_fmv_platform_keep_tick, platform_kf_next_sim, platform_kf_stream_count, platform_accepted_fork;
  // The media keyframe's transfer (the session host's side) and the ticks
  // a peer proved it holds.
  int media_kf_host_armed, media_kf_sending;
  uint32_t media_crc_peer_match_through;
  // Once-per-tick and once-per-value log keys of the tracker.
  uint32_t fmv_log_key[6];
  MediaCrc media_crc[32];
  uint32_t media_crc_head, media_crc_n;
  // Once-flags of the snapshot lines.
  int save_drop_logged, save_deferred_logged, save_failed_logged, save_ok_logged, admit_stall_logged;
};

// The one match state (zeroed by every shutdown).
RbHost& rb_host_state();
// Frees the pinned snapshot.
void rb_host_free_pin();
