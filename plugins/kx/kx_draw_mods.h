// The draw mods: the plugins that change what the game draws (widescreen,
// maximum detail, the look-around camera and the rear-view mirror switch)
// bundled for the draw workers that redraw extra frames in draw contexts.
// One registration of all their guest entries with the draw contexts, one
// capture per worker job holding a private copy of each plugin's state, the
// entry dispatcher, the replay of recorded HUD tags and disposal.
//
// Registration and capture run on the main thread; a capture's entry calls
// run on the one worker thread that owns its job, its replay on the main
// thread after the worker has finished.
#pragma once
#include <cstdint>

#include "runtime/gte/psx_exec_ctx.h"

struct CameraLookState;
struct MaxDetailState;
struct WidescreenState;

enum : uint32_t { KX_DRAW_MODS_MAX = 128, KX_MIRROR_DRAW = 0x80070a58, KX_MIRROR_WORD = 0x8010e860 };

struct DrawModsCapture {
  WidescreenState* widescreen;
  MaxDetailState* max_detail;
  CameraLookState* camera;
  uint32_t mirror_hidden;
};

// 1 when `address` is (now or already) registered with the draw contexts;
// 0 when 128 are held or the draw contexts refused it.
int kx_draw_mods_register_one(uint32_t address, PsxCtxEntryHook hook, uint64_t argument);
// Every draw plugin's entries in turn, stopping at the first failure.
int kx_draw_mods_register_entries(PsxCtxEntryHook hook, uint64_t argument);
// How many distinct addresses are held, and the list (tests, diagnostics).
uint64_t kx_draw_mods_registered(const uint32_t** addresses);

// Null while the race HUD or the car effects draw (their hooks do not run
// in contexts), or when memory runs out.
DrawModsCapture* kx_draw_mods_capture();
// Every plugin's handler for one entry, in the order camera, mirror,
// maximum detail, widescreen; 0 makes the worker abandon the run.
int kx_draw_mods_entry(DrawModsCapture* capture, CPUState* cpu, uint32_t pc);
int kx_draw_mods_replay_metadata(DrawModsCapture* capture, uint64_t position);
// An inline pass runs the game's drawing on the guest machine, so the draw
// plugins' main-thread hooks run there on their main states; the render
// pass puts the guest back, and these put the plugins back: a save of
// every main state (whatever else draws; null when memory runs out) and its
// restore, as often as passes ran.
DrawModsCapture* kx_draw_mods_save();
void kx_draw_mods_restore(const DrawModsCapture* saved);
void kx_draw_mods_destroy(DrawModsCapture* capture);

// The rear-view mirror switch ("kx.hide-rear-view-mirror").
void kx_hide_rear_mirror_activate();
void kx_hide_rear_mirror_entry(CPUState* cpu, uint32_t pc);
int kx_hide_mirror_draw_enabled();
int kx_hide_mirror_hooks_registered();
