// What the rollback host's modules call of one another: the host itself
// (rollback.cpp), its episodes (rollback_episodes.cpp: wire state, aborts,
// replay arming and its watchdog; rollback_begin.cpp: begin, baselines,
// verify; rollback_pump.cpp; rollback_chains.cpp: tip extension and
// ownership chains) and its movie tracker (rollback_media.cpp). Modules
// not in this build answer through weak stand-ins.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/session/rollback.h"

// ---- host, for its neighbours ---------------------------------------------------
void rb_host_set_needs_advance(int on);
void rb_host_count_replayed_tick();
// Promotes every received input of the seat in first..last into the history.
void host_prefresh_seal_range(int seat, uint32_t first, uint32_t last);

// ---- episodes ---------------------------------------------------------------------
// 1 when an episode began (or an open one took the mismatch), 0 refused.
int psx_netplay_rb_begin_rewind(uint32_t mismatch_tick, int edge_slot);
// Requests refused so far in this run.
uint32_t psx_netplay_rb_rewind_refusals();
// Why the last request was refused: it must wait (an episode, a cooldown,
// a holdoff, a movie), or no snapshot below its mismatch may be loaded.
enum : int { RB_REFUSED_WAIT = 1, RB_REFUSED_NO_SNAP = 2 };
int psx_netplay_rb_last_refusal();
void psx_netplay_rb_pump();
void psx_netplay_rb_ownership_step();
void psx_netplay_rb_poll_replay_stall();
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_core, uint32_t peer_core);
int psx_netplay_rb_tip_extend(uint32_t mismatch_tick, int edge_slot);
void rb_clear_episode_wire_state();
void rb_abort_episode(const char* reason);
void rb_abort_episode_realign(const char* reason);
void rb_maybe_send_baseline();
void rb_try_enter_replay();
int rb_arm_rows_ready(uint32_t tick);
void rb_arm_replay_tick(uint32_t tick);
void rb_enter_verify_at_tip(uint32_t tip);
void rb_pin_baseline_from_ring(uint32_t tick);
void rb_realign_invalidate_evidence(uint32_t tick);
int rb_tip_extend_keep_live(uint32_t tick);
void rb_arm_rereplay_after_load(uint32_t tick);
// The ownership chain's budget (rollback_chains.cpp): how far the confirmed
// frontier must lie past a verified tip for a chain (PSX_RB_CHAIN_MIN_AHEAD,
// 1..64; default the input delay minus 1, at least 6), the hops in a row
// (PSX_RB_CHAIN_MAX_HOPS, 0..64, 0 unlimited; default 1 while media plays,
// else 2) and the ticks from the chain's origin (PSX_RB_CHAIN_MAX_TICKS,
// 1..512; default 8 while media plays, else 48). Each variable is read once
// for the run; a value out of range counts as unset. Reset for tests; the
// media seam forces the movie tracker's answer (1 plays, 0 not, -1 ask it).
uint32_t rb_chain_min_ahead();
uint32_t rb_chain_max_hops();
uint32_t rb_chain_max_ticks();
void rb_chain_settings_reset();
void rb_chain_force_media(int plays);
void rb_log_resim_tick_audit(uint32_t tick, const char* name);
// An episode's id: the counter of episodes begun here, with the local slot
// in the low three bits.
uint32_t rb_epoch_id(uint32_t counter, int local_slot);
// How the next abort is told to the peers (class, realignment tick), and
// whether it came from a peer (then nothing is sent back).
void rb_set_abort_wire(uint32_t wire_class, uint32_t realign_tick, int from_peer);
// Chain suppression after an ownership chain hands back, read once for the
// run: ticks (0-256, 48) and milliseconds (0-5000, 800); reset for tests.
uint32_t rb_chain_suppress_ticks();
uint32_t rb_chain_suppress_ms();
void rb_episode_settings_reset();
// The tip hold's wire tests: the buttons the session received for the seat
// and tick (-1 none), and 1 when a remote seat's buttons change within the
// tip runway after the tick (a release is still on its way).
int rb_tip_hold_peek_buttons(int seat, uint32_t tick);
int rb_tip_hold_wire_pending_release(uint32_t tick);
// Commits a held episode through its target (through a pending rereplay's
// tick when that lies below): 1 when the engine held a tip, else 0.
int rb_finalize_tip_hold();
uint32_t rb_last_commit_epoch();

// ---- movies (rollback_media.cpp) -----------------------------------------------------
// Media keyframes are on unless PSX_NET_FMV_MEDIA_KF starts with "0" (read once).
int rb_media_kf_enabled();
// Updates the movie tracker for the session's current tick (every predicate
// below runs it first).
void rb_fmv_tick_settle();
int rb_fmv_tick_unsafe_for_episode(uint32_t tick);
int rb_in_fmv_defer_rewind_window();
int rb_in_fmv_lockstep_window();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_desync_hold();
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);
void rb_clear_fmv_desync_hold(const char* reason);
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_take_promote_sweep();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int rb_post_fmv_heal_eligible();
int psx_netplay_rb_post_fmv_heal_eligible();
void psx_netplay_rb_request_post_fmv_heal_kf();
int rb_want_heal_kf(uint32_t mismatch, uint32_t tick);
int rb_post_fmv_heal_sticky_invent_hold(uint32_t tick);
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason);
// A heal keyframe episode ended at `tip` (live or in a tip hold): the
// fork is accepted when the platform hold's keep tick lies below the tip,
// else the platform hold is entered there.
void rb_post_fmv_heal_settle_fork(uint32_t tip, const char* accept_reason, const char* enter_reason);
// Media keyframes: the snapshot of an episode's load tick that the session
// host sends (or that a peer proves it holds). Install copies the blob into
// the pin and the ring (1; 0 when memory runs out).
int rb_install_media_kf_bytes(uint32_t tick, const void* blob, size_t size);
int rb_media_kf_seal_local(uint32_t tick);
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
int psx_netplay_rb_media_kf_on_ready(const void* blob, size_t size);
// The tag a keyframe's offer and transfer carry: the low byte of the open
// episode's id (0 without one), so a keyframe meant for another episode
// is refused rather than installed.
uint8_t psx_netplay_rb_media_kf_tag();
// The pump's media steps: the session host offers or sends the keyframe of
// an open keyframe episode; after an unmatched movie it streams heals.
void rb_media_kf_host_step();
void rb_media_kf_stream_step();
// Every movie, heal and keyframe variable back to its start (cold reset).
void rb_media_reset();
// Tests stand a movie in: 1 plays, 0 not, -1 asks the devices.
void rb_media_force(int plays);
