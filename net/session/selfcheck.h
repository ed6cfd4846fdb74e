// The determinism self-check: rollback is only correct when the machine,
// restored from a snapshot and fed the same inputs, produces the same
// states again. Offline and without a peer, every so many host frames the
// check snapshots the machine at a safe guest point, records the state
// digests and pads of a short live span, then loads the snapshot and
// re-simulates the span with the recorded pads: warm-up passes, then three
// counted ones, comparing every frame part by part. Each window ends with a
// PASS or FAIL line on standard error naming the first diverging frame, the
// parts and the registers that differ. It can inject a fault to show that
// it finds one, and replace the player's buttons by generated mashing.
//
// Off unless PSX_RB_SELFCHECK is set; needs the HLE scheduler (a load
// resumes the guest at the snapshot's PC through the scheduler's landing
// point); turns itself off for the run once a netplay session is active.
//
// Phases: 0 off, 1 idle, 2 armed to save, 3 recording, 4 armed to load,
// 5 replaying. Frames count host frames (the frame boundary, +1 per
// finish_frame, replays included). Main thread only.
//
// The load discards every host frame between the landing point and the
// poll or flush that loads: nothing on that path may own a resource.
#pragma once
#include <cstdint>

struct CPUState;

// Reads the settings and enables the check for this boot (the CPU record
// and the state integrity pair with which save states are configured).
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_word, uint32_t entry_word);
// Frees the snapshot; the check is off until the next init.
void psx_selfcheck_shutdown();

int psx_selfcheck_enabled();        // phase not 0
int psx_selfcheck_defer_present();  // phases 2 to 5
int psx_selfcheck_resim_active();   // phases 3 to 5: audio, input and presentation hold back
int psx_selfcheck_input_locked();   // phases 3 to 5
int psx_selfcheck_replay_input();   // phases 4 and 5: the recorded pads drive the ports

// The pad sampling: the pad put on a port (0..7). Staged for the frame's
// record in phases 2 and 3; the pads on the ports at the snapshot go back on
// them at every load (the snapshot does not hold the host's pad words).
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3,
                            uint8_t type);
// 1 with the generated button word (active low) while mashing applies
// (phases 1 to 3), else 0 and the word untouched.
int psx_selfcheck_mash_override(uint16_t* word);

// The guest's safe-point poll: takes the window's snapshot (phase 2) or
// loads it (phase 4, when the load does not wait for a presentation).
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// Once per host frame, after the pads are sampled: runs the window state
// machine. skip: no window may start (more local pads than the ports hold).
void psx_selfcheck_finish_frame(int skip);
// After the host frame's presentation: the load that waited for it.
void psx_selfcheck_flush_load();

struct PsxSelfcheckStatus {
  uint32_t phase, window, pass, replay_index;
  uint32_t span, interval, prime, mash_rate, mash_seed;
  int fault, mash;
  int warmup;  // a warm-up pass runs (or is next)
  uint32_t windows_passed, windows_failed, mash_edges;
  uint32_t drift, cold, mismatched;  // this window's counts so far
  uint32_t boundary, next_window;
};
void psx_selfcheck_get_status(PsxSelfcheckStatus* out);
