// The widescreen plugin ("kx.widescreen"): the race view at a wide aspect.
// At activation it asks the host for the display aspect (16:9, 21:9, 32:9
// or one that follows the window) and installs the world-scene predicate
// kx_race_scene, so menus keep their 4:3 layout. While the game builds a
// frame it collects the heap slices its HUD functions fill (ranges between
// a producer's entry and the next closer), and just before each ordering
// table goes to the GPU it walks those slices' packets and anchors each HUD
// primitive to the left or right edge. It also merges the neighbouring view
// octants' visible-block lists into the frame's draw list, so the revealed
// side areas are not empty.
//
// Units: guest addresses; x positions in game pixels (0..319); yaw in game
// angle units (4096 to the turn). One record for the main guest (s_main);
// draw contexts run the hooks on private copies (s_private) that record
// their HUD tags for replay in step with the worker's GPU words.
#pragma once
#include <cstdint>

struct CPUState;
struct PsxCtx;

enum : int { KX_WS_RANGES = 64, KX_WS_TAGGED = 2048, KX_WS_HOOKS = 35 };
enum : uint64_t { KX_WS_RECORDED_START = 4096, KX_WS_RECORDED_MAX = 65536 };

struct HudRange {
  uint32_t start, end;
  uint8_t kind;  // 1 left, 2 right, 3 by position
};

struct RecordedHudTag {
  uint32_t key;
  int32_t tag;
  uint64_t stamp;  // the context's GPU word count when the tag was made
};

struct WsBufferRecord {
  HudRange ranges[KX_WS_RANGES];
  int32_t range_count;
  uint32_t tagged[KX_WS_TAGGED];  // packet keys tagged since the last clear
  int32_t tagged_count;
};

struct WsDiag {
  uint32_t frames, heap_max, limit_hits, hud_tags, ranges, bad_ranges, refused_tags;
  uint32_t merged_frames, before_max, after_max, added;
  uint32_t last_handler, last_phase_high;
  int32_t last_race, reported;
};

struct WidescreenState {
  int32_t enabled;
  int32_t pvs_union;
  int32_t trace;
  WsBufferRecord buffers[2];
  int32_t hud_open, open_buffer;
  uint32_t open_start;
  uint8_t open_kind;
  int32_t pvs_pending;
  uint32_t section, octant;
  WsDiag diag;
  // Only in a draw-context copy.
  PsxCtx* ctx;
  int32_t captured_margin;
  int32_t overflow;
  RecordedHudTag* recorded;
  uint64_t recorded_count, recorded_capacity, replay_cursor;
};

// Hooks (the guest CPU state and pc of the hooked function's entry).
void kx_hud_enter(CPUState* cpu, uint32_t pc);
void kx_hud_closer(CPUState* cpu, uint32_t pc);
void kx_clear_otag(CPUState* cpu, uint32_t pc);
void kx_draw_otag(CPUState* cpu, uint32_t pc);
void kx_ws_pvs_octant(CPUState* cpu, uint32_t pc);
void kx_ws_pvs_merge(CPUState* cpu, uint32_t pc);

void kx_widescreen_activate();
void kx_ws_vblank();
void kx_ws_savestate_loaded();
void kx_ws_session_reset();
// The world-scene predicate: a race scene is being drawn (cached per vblank).
int kx_race_scene();
// Enabled, a margin of at least 1 and a race scene.
int kx_ws_live();
void kx_hud_close();
// One HUD anchor: -1 left edge, +1 right edge, 0 none.
void ws_tag(uint32_t key, int32_t tag);
// The margin of the record in use: captured in a draw context, else the
// GPU's current one.
int kx_ws_margin();

// Draw contexts.
WidescreenState* kx_ws_draw_capture();
// Puts the main state back as a capture holds it (after an inline pass ran
// the hooks on the guest machine); the trace switch stays as it is.
void kx_ws_draw_restore(const WidescreenState* saved);
int kx_ws_draw_entry(WidescreenState* copy, CPUState* cpu, uint32_t pc);
int kx_ws_draw_replay_metadata(WidescreenState* copy, uint64_t position);
void kx_ws_draw_destroy(WidescreenState* copy);
// All 35 entries with the draw contexts (through the draw mods' registry).
int kx_ws_draw_register_entries(int (*hook)(CPUState*, uint32_t, uint64_t), uint64_t argument);

// For tests and diagnostics.
const WidescreenState* kx_ws_main();
int kx_ws_hooks_registered();
// Test seam: the margin and the HUD tag sink (null: the mod runtime's).
void kx_ws_set_display_for_tests(int (*margin)(), int (*tag)(uint32_t key, int mode));
