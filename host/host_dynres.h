// The host's control of dynamic resolution: once per guest vblank it
// measures how busy the host was, decides holds (boot, game entry,
// fast-forward, movies, overlay compiles, window resizes, savestate loads),
// feeds the vblank-load controller or, while the render thread runs, the
// render-thread cost controller, steps the OpenGL renderer to the level the
// controller chose, writes the optional trace (PSX_DYNRES_TRACE) and answers
// the debug server's status queries. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>

// (Re)configures after the renderer was made or the video settings changed.
void dynres_setup();
// A live change of the switch or its floor (the in-game menu): the
// renderer's switch follows the settings, then the setup runs again.
void dynres_apply_settings();
// The per-vblank tick, after presentation and the render thread's frame
// boundary.
void dynres_tick();
// Arms the hold that the next tick takes as "savestate load" (the host
// frame: after a state load, and when a menu or the pause loop ends).
void dynres_arm_savestate_hold(double seconds);
// Frame-pacer wait of the host frame (performance-counter ticks).
void dynres_note_pacer_wait(unsigned long long ticks);
// Replaces the clock the tick reads (seconds; null: the performance
// counter). Tests drive the controllers through it.
void dynres_set_clock(double (*now_s)());

// Summary for the debug server's video information (each may be null).
void psx_dynres_summary(int* active, int* scale, int* floor, int* ceiling);
// Forces the active controller (0 or less releases) and steps at once; the
// level it now wants, -1 when dynamic resolution is not active.
int psx_dynres_force(int level);
// The status's "up_blocked" members into a 256-byte `text`: each level from
// floor to ceiling with time left (`left`, seconds indexed by level, 33
// entries) as "level":seconds; once the text passes 231 characters no
// further entry is taken, so the object stays one short line.
void dynres_up_blocked_text(char* text, int floor, int ceiling, const double* left);
// The status members (no braces) for the debug server; the length written.
int psx_dynres_status_json(char* buf, size_t size);
// The step check: the scales of `seq` (comma-separated) stepped through in
// turn with VRAM compared after each, the steps as JSON array members, the
// hash of VRAM before, the mismatches and the level restored at the end; -1
// when the renderer offers fewer than two scale steps.
int psx_dynres_check(const char* seq, char* steps, size_t steps_size, uint64_t* hash0, int* mismatches,
                     int* restored);
