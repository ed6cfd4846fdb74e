// Rewind: a short history of the running game as uncompressed state
// buffers, taken every few frames, each with a 128 x 96 thumbnail, and the
// panel through which the player seeks through that history and jumps back.
//
// The snapshots live in an RbeSnapRing (state/rbe_snap_ring.h) keyed
// by the module's own frame counter; the frame numbers and thumbnails of
// the ring's entries are kept beside it, oldest first. The host frame notes
// every vblank (psx_rewind_note_frame), which makes a capture due every
// `interval` frames (fewer while a movie or streamed audio plays); captures
// and jumps happen at guest safe points, where the interrupt check calls
// psx_rewind_poll. A jump does not return there: the guest resumes at the
// snapshot's PC through the scheduler, and every newer snapshot is gone.
//
// Settings: the player's (psx_rewind_set_*, from start-up) with the
// environment over them: PSX_REWIND (on unless it begins with "0"),
// PSX_REWIND_INTERVAL (frames, 1..60), PSX_REWIND_FMV_INTERVAL (1..16,
// default 4), PSX_REWIND_DEPTH (4..200). Intervals snap to 1, 4, 8, 12 or
// 15 and depths to 50, 100, 150 or 200 (the nearest; the smaller on a tie).
// They are resolved on first use; psx_rewind_configure allocates the ring
// and arrays for the depth then in effect, and that size holds until the
// next configuration (a depth set later waits for it).
//
// Memory: depth x (one raw state + 48 KiB of thumbnail); the default
// (interval 15, depth 50) holds 12.5 s of play. Rewind stays off during
// netplay and in game modes that block it. Main thread only; no locks.
#pragma once
#include <cstdint>

struct CPUState;

enum : int {
  REWIND_THUMB_W = 128,
  REWIND_THUMB_H = 96,
  REWIND_PANEL_W = 640,
  REWIND_PANEL_H = 176,
  REWIND_REPEAT_FIRST_MS = 280,  // held left/right: first repeat step
  REWIND_REPEAT_MS = 70,         // then one step per this
  REWIND_SLIDE_MS = 180,         // the panel's slide in or out
};

// ---- settings and lifecycle -----------------------------------------------------------
// The player's settings. Each stores its preference (depth and interval
// snapped) and, once the settings are resolved, the value in effect; while
// PSX_REWIND is set, the enabled preference changes nothing else.
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int frames);
void psx_rewind_set_interval(int frames);
// The notice shown when the player asks for rewind while it is off (null:
// "Rewind is off — enable it in Settings"); it names where the switch is.
void psx_rewind_set_off_notice(const char* text);
// When rewind is wanted: (re)allocates the ring and arrays for the depth in
// effect and starts an empty history, printing the "rewind on" line; on an
// allocation failure rewind is turned off. BIOS checksum and entry PC are
// the words written into and checked against every snapshot.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
// Frees everything and forgets every setting (the run ends or returns to
// the launcher).
void psx_rewind_shutdown();
// Empties the history (a disc change); returns how many entries it held, 0
// when not configured.
int psx_rewind_discard_history();
// Resolved and on, configured, with a ring.
int psx_rewind_enabled();
// Blocks rewind in the current game mode: a due capture is dropped and an
// open panel closes (returns whether it was open).
int psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked();
// Mirrors psx_rewind_enabled() for the pad code's shortcut gate.
extern bool g_rewind_enabled;

// ---- the history -----------------------------------------------------------------------
// Once per vblank: advances the frame counter and makes a capture due.
void psx_rewind_note_frame();
// At guest safe points: a pending jump (which does not return), else a due
// capture.
void psx_rewind_poll(CPUState* cpu, uint32_t hint);
int psx_rewind_snap_count();
// The frame number of entry i (0 the oldest); 0 outside the history.
uint32_t psx_rewind_entry_frame(int i);

struct PsxRewindStatus {
  int enabled, configured, open, blocked;
  uint32_t interval, fmv_interval;
  uint32_t depth;     // the depth setting in effect (the next configuration's size)
  uint32_t capacity;  // entries allocated now
  int count, selected;
  uint32_t frame;
  int64_t last_capture_frame;  // -1 when none yet
  int capture_due, load_pending;
  uint32_t load_tick;
  uint64_t snapshot_bytes;  // what the ring's snapshots hold
  uint64_t thumb_bytes;     // the thumbnail array, allocated at configuration
  // Host milliseconds the last capture took (raw state, trim, store,
  // thumbnail) and the last jump (apply, truncation, resyncs, the host's
  // follow-up), at the safe point.
  double last_capture_ms, last_jump_ms;
};
void psx_rewind_get_status(PsxRewindStatus* out);

// ---- the panel -------------------------------------------------------------------------
int psx_rewind_is_open();
// 0..1, 1 fully shown; follows the slide animation.
float psx_rewind_slide();
// Whether the host should compose the panel: shown at all, open, or sliding.
int psx_rewind_needs_present();
// Opens (newest entry selected) or closes the panel; 0 with a toast when
// rewind is off, during netplay or while blocked.
int psx_rewind_toggle();
// Moves the selection by delta, clamped to the history; the entry count (0
// when closed).
int psx_rewind_move(int delta);
// Jump to the selected entry at the next safe point, and close; 1 when it
// acted (open with a history).
int psx_rewind_accept();
// Closes without a jump; 1 when it was open.
int psx_rewind_cancel();
// The held state of the panel's inputs and the host time in ms, once per
// turn of the host's hold loop: presses move, accept and close; a held
// direction repeats after 280 ms, then every 70 ms.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint64_t now_ms);
// Every presented frame: the slide animation (180 ms, ease-out).
void psx_rewind_present_tick(uint64_t now_ms);
// 1 with the panel image (640 x 176, 0xAARRGGBB) whenever the slide is
// above 0.01, redrawn first when it changed; else 0 with no image and sizes 0.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
// How many times the image has been drawn: the host uploads it again only
// when this moved.
uint32_t psx_rewind_panel_redraws();
