// The rollback host: the runtime's side of the rollback engine in a
// rollback match. It owns what touches the guest machine: the match's
// snapshot ring (depth 40) and when snapshots are taken, the program
// counter a snapshot resumes at, the engine's host operations, pending
// loads and resumes, the boot digest gate, and the thin binding of the
// admit scheduler to the rollback state (np_gate_* / np_sched_*).
//
// The bridge lends it the session, the CPU record, the input history and
// the hash confirmation through RbHostBinding; the guest's interrupt check
// takes snapshots through psx_netplay_poll_snap; the bridge's admission
// asks psx_netplay_rb_try_admit while an episode is open. Ticks are u32
// simulation ticks compared unsigned; times are milliseconds of the
// monotonic clock (0 means unset). Main thread only, no locks. Every
// operation returns at once, with 0 or nothing, when nothing is bound or
// the session, engine or ring it needs is missing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CPUState;
struct RnetSession;
struct RnetInputHist;
struct RnetHashConfirm;
struct RnetInputRow;
struct RbeSnapRing;
struct RnetSchedBind;

// Eleven pointer-sized slots in this order (the layout is binding).
struct RbHostBinding {
  RnetSession** session;  // read through on every use
  CPUState** cpu;
  RnetInputHist* hist;
  RnetHashConfirm* hc;
  const uint32_t* bios_word;   // the two savestate integrity words
  const uint32_t* entry_word;
  const int* seat_count;
  const int* local_seat;
  const int* input_delay;
  int (*publish_hist)(uint32_t tick);  // before a replayed tick's rows are applied
  void (*apply_slot)(int seat, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, uint8_t pad_type,
                     uint8_t aux0, uint8_t aux1);
};
static_assert(sizeof(RbHostBinding) == 11 * sizeof(void*), "eleven slots");

// ---- lifetime ------------------------------------------------------------------
void psx_netplay_rb_bind(const RbHostBinding* binding);  // null unbinds
void psx_netplay_rb_start();
// After a synchronised state load: a fresh ring, engine and episode state
// for the new timeline; the boot digest agreement of the match stays.
void psx_netplay_rb_restart_after_load();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();

// ---- resume points -------------------------------------------------------------
// The game's pairs of guest addresses that resume at one point: a PC equal
// to either address of a pair resumes at the pair's second. From game.toml
// ([netplay] resume_pc_folds); at most 8 pairs, none by default.
enum : int { RB_RESUME_FOLDS_MAX = 8 };
void psx_netplay_rb_set_resume_folds(const uint32_t (*pairs)[2], int count);
// A match that ends at a frame limit (0: none): no episode replays past its
// last tick (limit - 1), and the confirmed frontier stops there, so every
// seat's last state is that tick's.
void psx_netplay_rb_set_tick_limit(uint32_t limit);
// 1 with the last tick while a limit is set.
int psx_netplay_rb_final_tick(uint32_t* tick);
uint32_t psx_netplay_rb_fold_pc(uint32_t pc);
// A PC a snapshot may resume at: dispatchable, word-aligned, no exception
// vector, in BIOS ROM or in RAM above the first page and below the RAM size.
int psx_netplay_rb_resume_pc_safe(uint32_t pc);
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint);
void note_good_bb_pc(uint32_t pc);
uint32_t psx_netplay_rb_sticky_bb_pc();
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out);
int psx_netplay_rb_top_level_resume_active();
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* cpu);

// ---- snapshots -------------------------------------------------------------------
// Cadence: whether tick `t` keeps a snapshot, and if so queues it.
void psx_netplay_rb_request_snap(uint32_t tick);
void tip_dense_push(uint32_t tick);
uint32_t fmv_media_snap_interval();
// The latched cadence settings.
uint32_t psx_netplay_rb_snap_interval();
uint32_t psx_netplay_rb_snap_dense();
// Takes a pending snapshot at a safe point, then a pending live realignment.
void psx_netplay_rb_poll(CPUState* cpu, uint32_t hint);
// Restarts the guest at the pending resume PC when allowed (no return then).
void psx_netplay_rb_flush_resume();
void try_apply_pending_load(CPUState* cpu);

// ---- admission and replayed ticks --------------------------------------------------
int psx_netplay_rb_try_admit();
void psx_netplay_rb_finish_frame();
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
uint32_t psx_netplay_rb_confirmed_remaining();

// ---- boot digest gate ------------------------------------------------------------------
void psx_netplay_rb_boot_dig0_note_local(uint32_t core);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t core);
int psx_netplay_rb_boot_dig0_gate();
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms();
// How often this match sent its tick-0 digest again (at most every 100 ms).
uint32_t psx_netplay_rb_boot_dig0_resends();

// ---- queries ---------------------------------------------------------------------------
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
int psx_netplay_rb_tip_holding();
// The movie state the per-frame barrier holds presentation for: media plays
// (the movie lockstep: the 24-bit display, the MDEC within 8 frames or XA
// streaming), or a keyframe episode waits for its keyframe.
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_media_kf_busy();
// An open episode that loads the session host's keyframe (a state resync).
int psx_netplay_rb_media_kf_episode();
uint32_t psx_netplay_rb_phase();
uint32_t psx_netplay_rb_episode_target();
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
void psx_netplay_rb_tip_hold_block_quiet(int flag);
int psx_netplay_rb_load_pending();
// How many live realignments were queued this match (each sets the
// session to the tick after its snapshot's at once).
uint32_t psx_netplay_rb_realigns_queued();
uint32_t psx_netplay_rb_baseline_fork_cap();
uint32_t psx_netplay_rb_episode_count();
uint64_t psx_netplay_rb_take_replay_ticks();
uint64_t psx_netplay_rb_replay_ticks_total();
uint32_t psx_netplay_rb_rtt_estimate_ms();
uint32_t psx_netplay_rb_snap_count();
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_core);
// The match's ring and engine (null outside a rollback match), for
// diagnostics and tests.
RbeSnapRing* psx_netplay_rb_ring();
struct RnetRb* psx_netplay_rb_engine();
// 1 with the tick of the snapshot queued for the next safe point.
int psx_netplay_rb_pending_save(uint32_t* tick);
// Realigns the live machine to the ring's snapshot of `tick` at the next
// safe point (the snapshot poll applies it, the resume flush resumes).
void psx_netplay_rb_request_live_realign(uint32_t tick);
// Reads the cadence settings again on next use (they are otherwise read
// once for the run); for tests.
void psx_netplay_rb_settings_reset();
// Per-seat tables filled from the wire: an index outside the table is refused.
int psx_netplay_rb_note_peer_frontier(int seat, uint32_t tick);
int psx_netplay_rb_note_peer_progress(int seat, uint32_t tick);
uint32_t psx_netplay_rb_peer_frontier(int seat);

// ---- the admit scheduler's binding ------------------------------------------------------
// Copies the first five fields of `caller` (session, delay, prediction,
// local slot, relay-only) and binds the scheduler with the gate callbacks;
// null unbinds.
void np_sched_bind(const RnetSchedBind* caller);
void np_sched_reset_session();
uint32_t np_sched_wire_for_sim(uint32_t sim);
bool np_sched_real_delay_enabled();
void np_sched_sync_delay_from_session();
struct RnetSessionStats;
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RnetSessionStats* stats);
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* stats, int pred_limit,
                            const char** reason);
void np_sched_note_remote_hit(const void* ctx, int seat);
void np_sched_post_admit(int invented);
void np_sched_set_admit_stall(const char* text);
void np_sched_clear_admit_stall();
const char* np_sched_admit_stall_tag();
void np_sched_note_mispredict(uint32_t age);
void np_sched_note_episode_boundary();
void np_sched_arm_absurd_invent_catchup();
void psx_netplay_timesync_on_episode_boundary();
int np_gate_pre_admit_hold(void* ctx, uint32_t sim, uint32_t wire, const char** tag);

// ---- the snapshot glue -------------------------------------------------------------------
// The machine into the ring (uncompressed, VRAM incremental, the memory
// cards in a section of their own): 1 when stored. The memory of the
// snapshot a full ring would evict is reused.
int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word);
// The ring's snapshot of the tick into the machine: the loader's result,
// 0 when the tick is absent.
int netplay_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word);
// The memory cards appended to a saved state blob (malloc'd; grown with
// realloc when it must be): 0 when it could not grow. No card, no section.
int netplay_snap_append_cards(uint8_t** data, size_t* size);
// A blob of the ring (or a copy of one) into the machine, the cards it
// carries back into their slots: the loader's result.
int netplay_snap_blob_load(const uint8_t* blob, size_t size, CPUState* cpu, uint32_t bios_word, uint32_t entry_word);
// The same where the machine can differ from the blob only as `since`
struct BootStateSince;
// says (boot_state_load_buffer_since; null: anywhere).
int netplay_snap_blob_load_since(const uint8_t* blob, size_t size, CPUState* cpu, uint32_t bios_word,
                                 uint32_t entry_word, const BootStateSince* since);
// A blob taken out of a ring (null: nothing) becomes the memory of the next
// save; the one kept before is freed. Release frees the one kept.
void netplay_snap_ring_recycle(void* blob);
void netplay_snap_spare_release();
// One audit line for a saved blob (PSX_RB_SNAP_AUDIT=DIR, one file for the
// run); nothing when off.
void netplay_snap_audit_note(uint32_t tick, const uint8_t* blob, size_t size);
// Writes the audit line of a blob ('R' resimulating, 'L' live): 1 when the
// blob's section chain was found and the line written.
int netplay_snap_audit_write(std::FILE* out, char mark, uint32_t tick, const uint8_t* blob, size_t size);
int64_t rbe_mono_ms();
