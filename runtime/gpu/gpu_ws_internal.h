// State the widescreen files of the gpu module share, and the margin M as
// every predicate computes it: inline, afresh on each call, so a change of
// mode, aspect, scene or override takes effect at the next guest instruction
// that asks. Not for use outside runtime/gpu/.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_ws.h"

// ---- configuration (gpu_ws.cpp) ----------------------------------------------------
extern int32_t ws_mode;                 // WS_MODE_*
extern int32_t ws_cfg_num, ws_cfg_den;  // display aspect, 4:3 until configured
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
extern const GpuReplaySource* s_replay;
extern uint32_t s_replay_frame;
extern int32_t s_replay_world_scene, s_replay_native_scene, s_replay_retained_scene;

// ---- neighbours within the widescreen machinery ------------------------------------
// Local viewports and split screen: the local-view gate, and whether a local
// split with a valid layout is in force (its half width and target width).
extern int32_t ws_local_view_only, ws_local_view_scope;
int ws_local_viewport_layout(int32_t* base, int32_t* half, int32_t* target, int32_t* side);
int ws_local_viewports_configured();
int ws_local_viewport_draw_target(int32_t* x);
int ws_display_viewport_draw_target(int32_t* x);
// Native-wide presentation: the frame is shown as native 4:3.
int gpu_ws_present_native_43();
// The HUD prepass starts over (grouping afresh on the next frame).
void ws_ui_prepass_reset();

// Native-wide side offset by configuration alone: guest pixels added on each
// side, 0 unless mode 2 and wider than 4:3.
int32_t ws_nw_configured_offset();
int32_t ws_disp_w();
void ws_nw_sync_target();
// Called by the GPU reset: the per-frame trackers start over.
void gpu_ws_reset_frame_state();

// The tag frame: the replay's frame while one runs, else the host's.
static inline uint32_t ws_frame() { return s_replay ? s_replay_frame : uint32_t(s_frame_count); }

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
  if (ws_mode == WS_MODE_NATIVE_WIDE && ws_cfg_num * 3 > ws_cfg_den * 4) {
    int32_t off = ws_nw_configured_offset();
    if (ws_view_camera_addr) off *= 2;
    return off + ws_cull_guard_pixels;
  }
  if (ws_xnum == ws_xden) return 0;
  if (ws_native_scene() || gpu_ws_present_native_43()) return 0;
  return ws_squeeze_margin + ws_cull_guard_pixels;
}
