// State the widescreen files of the gpu module share, and the margin M as
// every predicate computes it: inline, afresh on each call, so a change of
// mode, aspect, scene or override takes effect at the next guest instruction
// that asks. Not for use outside runtime/gpu/.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_ws.h"

// ---- configuration (gpu_ws.cpp) ----------------------------------------------------
extern int32_t ws_mode;                 // WS_MODE_*
// Whether interpreted code has widescreen work at its instructions: the
// mode is on and some site table is filled or an automatic classifier is
// on. Only then does g_psx_ws_sites_live keep the interpreter's blocks out;
// every setter of a table or a classifier switch calls ws_sites_refresh.
void ws_sites_refresh();
int ws_site_tables_filled();  // gpu_ws_sites.cpp: the cull, bound, angle and NCLIP tables, automatic culling
int ws_aspect_cone_sites_filled();          // gpu_ws_cone.cpp
int ws_local_viewport_width_sites_filled();  // gpu_ws_viewports.cpp
extern int32_t ws_cfg_num, ws_cfg_den;  // display aspect, 4:3 until configured
inline bool ws_wider_than_43() { return ws_cfg_num * 3 > ws_cfg_den * 4; }
extern int32_t ws_xnum, ws_xden;        // squeeze in lowest terms; 1:1 unless mode 1
extern int32_t ws_squeeze_margin;       // the squeeze's part of M, derived from the two by gpu_ws_configure
extern int32_t ws_margin_override;      // >= 0 replaces M
extern int32_t ws_cull_guard_pixels, ws_activation_guard_pixels;
extern uint32_t ws_anchor_addr;
extern int32_t ws_hud_sprt;
extern int32_t ws_full_2d, ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash, ws_clear_reveal;
extern int32_t ws_gte_game_mode_cfg, ws_precise_nclip_cfg;
extern uint32_t ws_gameplay_state_addr;
extern int32_t ws_gameplay_state_value_count;
extern int32_t ws_gameplay_state_values[16];
extern GpuWsScenePredicate s_ws_world_scene_predicate, s_ws_retained_scene_predicate, s_ws_native_scene_predicate;
extern int32_t s_ws_scene_hold[4];
extern uint32_t ws_view_camera_addr, ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
extern int32_t ws_view[5];
extern int32_t ws_view_frame;
extern int32_t ws_view_bounds_min, ws_view_bounds_max, ws_view_bounds_override;
extern uint64_t ws_nclip_rescues;

// GTE projection counters of the scene decision.
extern int32_t ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern int32_t ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;

// Native-wide switches, 2D background streaming and backdrop sites: stored
// at start-up, read by presentation, tagging and background streaming.
extern int32_t ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop;
extern int32_t ws_nw_textured_edges, g_ws_tex_edge_pct, g_ws_bd_margin;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
extern int32_t g_bg2d_layer_base, g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr;
extern int32_t g_bg2d_ring_cols, g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap;
extern uint32_t ws_backdrop_sites[16];
extern int32_t ws_backdrop_site_n;
extern int32_t ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg;

// Frame replay: while one runs, widescreen decisions use its frame number
// and the predicate answers recorded with it (filled by the replay).
struct GpuReplaySource;
struct GpuReplayVertex;
extern const GpuReplaySource* s_replay;
extern int32_t s_replay_fault;  // the first error of the replay in progress
// The precision record of the next GP0 word, and those of the command's
// collected words (by word position).
extern GpuReplayVertex s_replay_next_vertex;
extern GpuReplayVertex s_replay_side[16];
void gpu_replay_note_fault(int code);
extern uint32_t s_replay_frame;
extern int32_t s_replay_world_scene, s_replay_native_scene, s_replay_retained_scene;

// ---- local viewports and split screen (gpu_ws_viewports.cpp) ------------------------
extern int32_t ws_local_viewport_cfg, ws_local_viewport_slot, ws_local_viewport_native;
extern int32_t ws_local_view_only, ws_local_view_scope;
// The frame of the last render pass inside the local-view scope while the
// widening is held to it (gpu_ws_viewports.cpp).
extern int32_t ws_local_view_drawn_frame;
// Both halves drawn within the last 8 frames at one display size, and the
// state gate passes.
int ws_split_seen();
// Local viewports configured and split seen (any mode).
// Inline, the common answer without a call: no local viewports configured.
int ws_local_split_view_seen();
inline int ws_local_split_view() { return ws_local_viewport_cfg ? ws_local_split_view_seen() : 0; }
// 1 with base, half, target and side of the local player's surface while a
// local split is in force (mode 2, wider than 4:3, split seen) and the
// display allows it.
int ws_local_viewport_layout_find(int32_t* base, int32_t* half, int32_t* target, int32_t* side);
inline int ws_local_viewport_layout(int32_t* base, int32_t* half, int32_t* target, int32_t* side) {
  return ws_local_viewport_cfg ? ws_local_viewport_layout_find(base, half, target, side) : 0;
}
int ws_local_viewports_configured();
int ws_local_viewport_draw_target(int32_t* x);
int ws_display_viewport_draw_target(int32_t* x);
// The local viewport's VRAM X while a local split is in force, else 0.
int32_t ws_disp_x();
// 1 when the box (x0, y0)-(x1, y1) with its 15-bit colour and semi flag is
// the black bar between the split halves.
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t colour, int semi);
// The split trace: each drawing-area change, each vblank, the GPU reset.
void split_trace_note_draw_area();
void ws_split_trace_vblank();
void ws_split_trace_reset();

// ---- primitive tagging (gpu_ws_tags.cpp) ----------------------------------------------
struct WsScreenTag {
  uint32_t key, stamp;
  int32_t anchor_x, step, tile_width;
  uint32_t verify, count;
  uint64_t hash;
  int32_t src_left, src_right, anchor_left, anchor_right;
};
extern uint32_t ws_last_tag_stamp, ws_last_3d_stamp;
// Which tag tables took a tag since the last reset (one byte per table; the
// first three are these), and the background phase: the frame it belongs to
// and whether the frame's 3D geometry (30-3F) began. The execution step
// reads them inline; so do the lookups below, which find nothing in a table
// that never took a tag and answer that without a call.
enum : int { WS_TAG_SCREEN = 0, WS_TAG_ROLES = 1, WS_TAG_HUD_ANCHORS = 2 };
extern uint8_t ws_tag_tables_in_use[16];
extern uint32_t ws_bg_phase_frame;
extern int32_t ws_bg_phase_over;
int ws_tagged_anchor(int32_t* out);
const WsScreenTag* ws_screen_tag();
int ws_tagged_world_primitive_find();
inline int ws_tagged_world_primitive() {
  return ws_tag_tables_in_use[WS_TAG_ROLES] ? ws_tagged_world_primitive_find() : 0;
}
// The fresh HUD anchor of the command's role slot (-1, 0 or +1).
int ws_hud_role_anchor_find();
inline int ws_hud_role_anchor() { return ws_tag_tables_in_use[WS_TAG_ROLES] ? ws_hud_role_anchor_find() : 0; }
int ws_explicit_hud_anchor_find(int32_t* out);
inline int ws_explicit_hud_anchor(int32_t* out) {
  return ws_tag_tables_in_use[WS_TAG_HUD_ANCHORS] ? ws_explicit_hud_anchor_find(out) : 0;
}
// psx_ws_prim_is_tagged, likewise.
inline int ws_prim_tagged() { return ws_tag_tables_in_use[WS_TAG_SCREEN] ? psx_ws_prim_is_tagged() : 0; }
int ws_screen_mask_tagged();
int ws_radial_mask_scale(float* scale);
int ws_reveal_clear_tagged();
int ws_repeat_rect_width(int32_t* width);
int ws_feedback_rect_tagged();
// The four vertices are the four corners of their bounding box, in any order.
int ws_axis_aligned_quad(const int* xs, const int* ys);
void ws_tags_reset();
// Some tag table took a tag since the last reset.
inline int ws_tags_any_in_use() {
  uint64_t words[2];
  std::memcpy(words, ws_tag_tables_in_use, sizeof words);
  return (words[0] | words[1]) != 0;
}

// ---- native-wide presentation (gpu_ws_present.cpp, gpu_ws_draw.cpp) --------------------
// The movie test and the scene decision's per-frame state.
void ws_present_reset();
// While a GP0 command executes, what its widescreen steps ask again and
// again is settled on first use: the native-4:3 decision, the side offset,
// the display's width and X as the widescreen parts see them, the command's
// screen tag and HUD anchor tag. None of these can change inside one
// command (display state moves with GP1, split ages at vblank, tags
// between commands). Opened before the command's bookkeeping, closed after
// its decode.
// Also settled when the command opens: `quiet`, widescreen leaves its
// primitive as it is (mode off, or projection widening with nothing that
// moves a 2D primitive: no tag table ever filled, no host packet arena,
// streaming or view camera, no sprite squeeze, no HUD prepass to squeeze
// by), so the draw path skips the widescreen transforms and tests, each of
// which would find nothing to do. `asks`: a quiet command of projection
// widening that squeezes, whose skipped transforms would have settled the
// native-4:3 decision (it keeps per-frame state, so every command that
// asked it still does: ws_quiet_ask).
struct WsCommandCache {
  int open;
  uint32_t have;  // WS_CC_* bits
  int32_t native43, tagged, hud_found, offset, disp_w, disp_x, hud_anchor;
  int32_t quiet, asks, backdrop;
  GpuDisplayInfo display;
};
enum : uint32_t {
  WS_CC_NATIVE = 1, WS_CC_OFFSET = 2, WS_CC_DISP_W = 4, WS_CC_DISP_X = 8, WS_CC_TAGGED = 16, WS_CC_HUD = 32,
  WS_CC_DISPLAY = 64, WS_CC_BACKDROP = 128
};
extern WsCommandCache g_ws_cmd;
inline void ws_present_command_scope(int open) {
  g_ws_cmd.open = open ? 1 : 0;
  g_ws_cmd.have = 0;
  g_ws_cmd.quiet = 0;
  g_ws_cmd.asks = 0;
}
// The open command's primitive is one widescreen leaves alone (see `quiet`).
// (`quiet` is set only by the step that opens the scope and cleared with
// the scope, so it alone tells.)
inline bool ws_prim_quiet() { return g_ws_cmd.quiet != 0; }
// The value of `compute` settled in `slot` for the open command, else afresh.
template <class Compute>
inline int32_t ws_cmd_cached(uint32_t bit, int32_t* slot, Compute compute) {
  WsCommandCache& c = g_ws_cmd;
  if (!c.open) return compute();
  if (!(c.have & bit)) {
    *slot = compute();
    c.have |= bit;
  }
  return *slot;
}
// Overhang tracking (gpu_ws_draw.cpp): polygons reaching past the 4:3 edges.
extern int32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
// View windows {left, right, shift, left padding, right padding}.
void ws_view_sample();
// The view anchor is configured and in force (mode 2, widened, display of
// at most 384 pixels).
bool ws_view_anchor_usable();
// Layer's view window {left, right, shift, left padding, right padding}.
void ws_bg2d_layer_view(int32_t out[5], int layer);
void ws_view_current(int32_t out[5]);
void ws_view_packet(int32_t out[5]);
// The backdrop veto's grid, fed by the GP0 execution step.
void ws_bdx_note_command(uint32_t op);
void ws_bdx_evaluate();
// The VRAM X of the wide surface the renderer draws into now (the rule the
// wide target is chosen by); 0 when none.
int ws_wide_draw_target(int32_t* x);
// Per-primitive transforms of the draw path.
int ws_nw_hud_shift(int x, int width);
void ws_nw_hud_shift_vertices(int* xs, int n);
void ws_nw_backdrop_stretch_quad(int* xs, const int* ys);
int ws_nw_radial_mask_transform(int* xs, int* ys);
// The console's size limit, with the oversized triangles native-wide
// rendering keeps; a, b and c index the vertices and their words.
int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b, int c);
int native_wide_projective_draw();
// The drawing area as wide surfaces see it.
void draw_area_host_x_bounds(int* left, int* right);
int draw_area_out_bbox(const int* xs, const int* ys, int n);
int draw_area_out_rect(int x, int y, int w, int h);
// Tagged world primitives (and streamed host packets) carry 16-bit X.
int ws_wide_vertex_x();
// The census ring allocated (and its pages faulted in) ahead of the first
// record while the census is on: the GPU's start-up calls it, so no frame
// pays for the ring's pages.
void ws_census_prepare();

int ws_split_ages_recent();  // both halves drawn within the last 8 frames
int ws_split_gate_state();   // -1 no state gate, else 1 when the game word passes it
void ws_split_trace_save(uint8_t out[8]);
void ws_split_trace_load(const uint8_t in[8]);

// ---- the widescreen frame state --------------------------------------------------------------
// What render passes and frame replays save and put back: the per-frame tag
// tables with their stamps (tables), and the scene decision's trackers
// (scene). Each owner names its blocks; the prepass is saved apart, up to
// its counts.
struct WsRegion {
  void* p;
  uint32_t n;
};
int ws_tags_frame_regions(WsRegion* out);      // at most 16
// Per region of ws_tags_frame_regions, its table's in-use flag (null for
// the scalars): a table whose flag is 0 has been all zero since the reset.
int ws_tags_frame_region_flags(const uint8_t** out);
// Scene latch, backdrop veto, scene hold, then the movie test's frame and
// answer (the last two, in that order).
int ws_present_scene_regions(WsRegion* out);  // at most 8

// ---- linked-list prepass (gpu_ws_prepass.cpp) ---------------------------------------------
// The HUD found in the ordering table before the DMA feeds it: one record per
// node (to see the list change under the walk) and per 2D primitive that may
// be HUD, grouped with an anchor each.
struct WsUiPrepassNode {
  int32_t key;
  uint32_t header;
  int32_t words;
  uint64_t hash;
};
static_assert(sizeof(WsUiPrepassNode) == 24);
struct WsUiPrepassItem {
  int32_t key, x, w, y, h, anchor, root, src;
  uint16_t rank;
  int32_t y2, h2;
  uint8_t op, full_width, shared, irregular;
  int32_t anchor_y, words;
  uint64_t hash;
};
enum : int { WS_UI_MAX_NODES = 8192, WS_UI_MAX_ITEMS = 2048 };
enum : int {
  WS_STALE_ITEM = 0, WS_STALE_NODE_MISSING = 1, WS_STALE_HEADER = 2, WS_STALE_WORDS = 3, WS_STALE_HASH = 4
};
extern WsUiPrepassNode ws_ui_prepass_nodes[WS_UI_MAX_NODES];
extern WsUiPrepassItem ws_ui_prepass[WS_UI_MAX_ITEMS];
extern int32_t ws_ui_prepass_node_count, ws_ui_prepass_count, ws_ui_prepass_gen, ws_auto_ui_dense;
extern uint16_t ws_ui_prepass_rank;
extern uint64_t ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
extern int32_t ws_shared_ui_copy;
// FNV-1a over the words' bytes, then the count.
uint64_t ws_packet_hash(const uint32_t* words, int count);
// Drops the prepass for this list, counting why and where.
void ws_ui_prepass_invalidate(int reason, uint32_t key);
const WsUiPrepassNode* ws_ui_prepass_find_node(uint32_t key);
int psx_ws_ui_groups_json(char* buf, int size);
// The HUD prepass of the linked list starts over (grouping afresh).
void ws_ui_prepass_reset();
void ws_ui_prepass_debug(int32_t* dense, int32_t* rank, uint64_t* candidates, uint64_t* transforms);
// The GP0 feed's OT rank counter (gpu_gp0.cpp).
void gpu_gp0_set_ot_rank(uint16_t rank);

// ---- automatic UI transforms (gpu_ws_ui.cpp) ------------------------------------------------
// x squeezed towards the anchor a by the ratio, half away from zero, and a
// squeezed width (at least 1).
static inline int ws_squeeze(int a, int x) {
  const int d = x - a, h = ws_xden / 2;
  return a + (ws_xnum * d + (d >= 0 ? h : -h)) / ws_xden;
}
static inline int ws_squeeze_width(int w) { return (w * ws_xnum + ws_xden / 2) / ws_xden > 1 ? (w * ws_xnum + ws_xden / 2) / ws_xden : 1; }
// The prepass item of the command being executed, or null (a changed packet
// drops the prepass).
const WsUiPrepassItem* ws_auto_ui_item();
// The command is a prepass entry whose words still match (no side effects).
const WsUiPrepassItem* ws_ui_prepass_entry_matching();
// The native-wide steps of the variable-size textured sprite: the reveal
// clear before it is placed (4:3 rows), the screen-copy margins after it is
// drawn (VRAM coordinates).
void ws_nw_reveal_clear(int y, int h);
void ws_nw_feedback_rect(int x, int y, int w, int h, int u, int v);
// Automatic UI transforms of projection widening, in place.
void ws_auto_ui_transform_part(int* xs, int* ys);
void ws_auto_ui_transform_quad(int* xs, int* ys);
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h);
int ws_sprt_fixed_transform(int* x, int* y, int w, int* h);
void ws_screen_transform_quad(int* xs, int n);
void ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y);
// 2D background streaming: its switch, the host packet arena, the current
// command as a host packet (0 none, 1 32-bit position, 2 16-bit position)
// and its view layers.
int ws_bg2d_streaming_active();
int ws_bg2d_host_arena();
// Both at once: WS_BG2D_ARENA and WS_BG2D_STREAMING bits.
enum : int { WS_BG2D_ARENA = 1, WS_BG2D_STREAMING = 2 };
// The host arena's size (0: none).
extern uint32_t g_bg2d_host_size;
inline int ws_bg2d_state() {
  const bool arena = g_bg2d_host_size != 0;
  const bool streaming = arena || (g_bg2d_layer_base && g_bg2d_layer_count > 0);
  return (arena ? WS_BG2D_ARENA : 0) | (streaming ? WS_BG2D_STREAMING : 0);
}
int ws_bg2d_host_packet_find();
inline int ws_bg2d_host_packet() { return g_bg2d_host_size != 0 ? ws_bg2d_host_packet_find() : 0; }
// The view layer (0..7) whose packets, begun this frame or the last, hold
// the physical source address, or -1; and that layer's view window.
int ws_view_layer_index(uint32_t physical);
int ws_view_layer_for_source(uint32_t physical, int32_t out[5]);
uint32_t ws_bg2d_generation();

// Native-wide side offset by configuration alone: guest pixels added on each
// side, 0 unless mode 2 and wider than 4:3.
// Both settled once per command; the inline forms answer a settled value
// without a call.
int32_t ws_nw_configured_offset_settle();
int32_t ws_disp_w_settle();
inline int32_t ws_nw_configured_offset() {
  if (ws_mode != WS_MODE_NATIVE_WIDE || !ws_wider_than_43()) return 0;
  const WsCommandCache& c = g_ws_cmd;
  return c.open && (c.have & WS_CC_OFFSET) ? c.offset : ws_nw_configured_offset_settle();
}
inline int32_t ws_disp_w() {
  const WsCommandCache& c = g_ws_cmd;
  return c.open && (c.have & WS_CC_DISP_W) ? c.disp_w : ws_disp_w_settle();
}
// gpu_ws_present_native_43, settled once per command likewise.
inline int ws_native43() {
  if (ws_mode == WS_MODE_OFF) return 0;
  const WsCommandCache& c = g_ws_cmd;
  return c.open && (c.have & WS_CC_NATIVE) ? c.native43 : gpu_ws_present_native_43();
}
// Side offset in force: the configured one while widened, else 0.
inline int32_t ws_nw_offset() {
  return ws_mode == WS_MODE_NATIVE_WIDE && !ws_native43() ? ws_nw_configured_offset() : 0;
}
// gpu_get_display_info, settled once per command likewise (the display
// moves with GP1 only).
const GpuDisplayInfo& ws_display_info();
// The native-4:3 decision of a quiet command (see `asks`), as the skipped
// transforms would have asked it: directly (`direct`: the sprites' squeeze
// anchors) or after the native-scene predicate (the automatic UI steps).
void ws_quiet_ask_native(bool direct);
inline void ws_quiet_ask(bool direct) {
  if (g_ws_cmd.asks) ws_quiet_ask_native(direct);
}
void ws_nw_sync_target();
// Called by the GPU reset: the per-frame trackers start over.
void gpu_ws_reset_frame_state();

// The tag frame: the replay's frame while one runs, else the host's.
static inline uint32_t ws_frame() { return s_replay ? s_replay_frame : uint32_t(s_frame_count); }
// A new frame starts its background phase afresh (f: ws_frame()).
inline void ws_bg_phase_new_frame(uint32_t f) {
  if (f != ws_bg_phase_frame) {
    ws_bg_phase_frame = f;
    ws_bg_phase_over = 0;
  }
}
inline void ws_bg_phase_new_frame() { ws_bg_phase_new_frame(ws_frame()); }
// The background phase of frame f after this command.
inline void ws_bg_phase_note(uint32_t op, uint32_t f) {
  ws_bg_phase_new_frame(f);
  // Without branches: a frame's mix of 3D and 2D commands would mispredict
  // a test on the opcode.
  const bool geometry = op - 0x30u < 0x10u;
  ws_bg_phase_over = geometry ? 1 : ws_bg_phase_over;
  ws_last_3d_stamp = geometry ? f : ws_last_3d_stamp;
}

// ---- the execution step of every GP0 command, before its decode ------------------------
// The census: on while a client can read it (ws_census_on), one record per
// polygon and rectangle (ws_census_note, gpu_ws_draw.cpp).
extern int ws_census_on;
// 20-3F and 60-7F: below 80 with bit 5 set.
inline bool ws_census_kind(uint32_t op) { return (op & 0xFFFFFFA0u) == 0x20u; }
void ws_census_note(uint32_t op, uint32_t frame);
// Everything after the background phase, with widescreen on, a host packet
// arena, streaming or a view camera.
void ws_gp0_execute_step_full(uint32_t op, int bg2d, uint32_t frame);
// Inline in the command processor: in the common state (widescreen off, no
// arena, streaming or view camera: settings that change rarely) the census
// is all there is to do, and the primitive is quiet unless a tag table is
// in use.
inline void ws_gp0_execute_step(uint32_t op) {
  ws_present_command_scope(1);
  const int bg2d = ws_bg2d_state();
  const uint32_t frame = ws_frame();  // nothing below moves it
  ws_bg_phase_note(op, frame);
  if ((ws_mode | bg2d | int32_t(ws_view_camera_addr != 0)) == 0) [[likely]] {
    g_ws_cmd.quiet = !ws_tags_any_in_use();
    if (ws_census_on && ws_census_kind(op)) ws_census_note(op, frame);
    return;
  }
  ws_gp0_execute_step_full(op, bg2d, frame);
}

// The native-scene predicate's answer (during a replay the recorded one).
static inline int ws_native_scene() {
  if (s_replay) return s_replay_native_scene != 0;
  return s_ws_native_scene_predicate && s_ws_native_scene_predicate() != 0;
}

// M, in the order every reader writes it out: the local-view gate, the
// override, native-wide, no squeeze, the native test, then the squeeze.
__attribute__((always_inline)) static inline int32_t ws_margin() {
  if (ws_local_view_only && !ws_local_view_scope) return 0;
  if (ws_margin_override >= 0) return ws_margin_override;
  if (ws_mode == WS_MODE_NATIVE_WIDE && ws_wider_than_43()) {
    int32_t off = ws_nw_configured_offset();
    if (ws_view_camera_addr) off *= 2;
    return off + ws_cull_guard_pixels;
  }
  if (ws_xnum == ws_xden) return 0;
  if (ws_native_scene() || ws_native43()) return 0;
  return ws_squeeze_margin + ws_cull_guard_pixels;
}
