// The match's collective state operations: memory cards made identical
// before the first tick, and the host's save and load carried out by every
// peer at the same tick, blobs travelling only when a peer's copy differs.
// The bridge starts and ends it with the match, pumps it with the session
// and asks it at its gate. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Barrier states.
enum NpSyncState : int {
  NP_SYNC_IDLE = 0,
  NP_SYNC_MC_UPLOAD = 1,  // guest card sent (guest)
  NP_SYNC_MC_PROBE = 2,   // card probe sent (host)
  NP_SYNC_MC_XFER = 3,    // card transfer running (host)
  NP_SYNC_SAVE_ARMED = 4,
  NP_SYNC_SAVE_PROBE = 5,
  NP_SYNC_SAVE_XFER = 6,
  NP_SYNC_LOAD_PROBE = 7,
  NP_SYNC_LOAD_XFER = 8,
  NP_SYNC_LOAD_APPLYING = 9,
  NP_SYNC_LOAD_APPLIED = 10,
};

// Card blob: two presence bytes, two zero bytes, then both card images.
enum : uint32_t { NP_CARD_BLOB_SIZE = 4 + 2 * 131072, NP_GUEST_CARD_SIZE = 4 + 131072 };

struct NpSyncStart {
  int is_host;
  int local_slot;
  int guest_memcard;    // the host's card 2 becomes the designated guest's card 1
  int designated_seat;  // the seat that drives console port 2
};
void np_sync_begin(const NpSyncStart* start);
// Leaves the sandboxes and returns the barrier to idle.
void np_sync_end();
// After every session pump.
void np_sync_pump();
// Admission: 0 when the barrier lets the gate go on, 1 when it decides the
// tick (`*admit` holds the answer), 2 while an operation runs: the plain
// session admit, with no starvation guard (a peer waiting on the barrier
// is not starving, and latching would hold both sides forever); 3 in a
// rollback match for the tick a load lands in: the bridge builds that
// tick's input rows from the session's inputs.
enum : int { NP_SYNC_GO = 0, NP_SYNC_DECIDED = 1, NP_SYNC_SESSION_ADMIT = 2, NP_SYNC_LOAD_ROWS = 3 };
int np_sync_gate(int* admit);
// In a rollback match: 1 while the barrier's next tick runs in lockstep on
// real inputs (a save armed or a state on its way), so the bridge settles
// the rollback timeline first (episodes ended, guesses confirmed or
// replayed). 0 while a staged save or load waits for its tick to run.
int np_sync_settle_first();
int np_sync_state();
int np_sync_cards_settled();
// What the gate waits for while the barrier is busy (null when idle).
const char* np_sync_wait_tag(char* buf, size_t size);

// The seat whose first card may stand in as the host's second card.
int np_sync_designated_seat(const int32_t* port_of_slot, int map_valid, int host_spectates);
// The card blob is checked as a whole: any other size is refused. Returns
// how many cards it installs (the mask in `*which`: bit 0 card 0, bit 1
// card 1), or -1 for a refused blob.
int np_card_blob_parse(const uint8_t* blob, uint32_t size, int* which);
// A guest upload: 1 with a card (131,076 bytes, byte 0 set), 0 for the
// 4-byte no-card word, -1 for anything else.
int np_guest_card_parse(const uint8_t* blob, uint32_t size);

// Host and diagnostics: a save or load for every peer. 0 when save states
// are blocked or unsupported or no running match; 1 otherwise (a guest's
// request, or one while anything is busy, is ignored; one while the host's
// own rollback episode runs starts once the episode has ended).
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier();
// The apply-failed flag, cleared by reading: the host ends the match on it.
int psx_netplay_consume_load_apply_failed();
// The guest's sandbox (its own cards and slots stay untouched by a match).
void psx_netplay_bind_guest_saves();
// The host's card 2 moves to the match's copy of the guest's card.
void psx_netplay_share_host_card();

// The bridge's side of a committed load: input stream restarted, the delay
// window primed with the staged pad, digests and trackers reset (and in a
// rollback match the rollback host's timeline). Asked for while a tick
// runs, it is done at that tick's end.
void np_sync_commit_load();
// The tick a load lands in: every peer applies it while running this tick
// (0 while not yet agreed).
uint32_t np_sync_load_tick();
void np_sync_clear_starvation();

// Where the match's files go: the sandbox folder of a guest without a
// configured savestate folder, and the connection log. Under the per-user
// state folder, never the working directory.
std::string np_sync_netplay_dir();
