// Widescreen machinery of the GPU: the mode and display aspect, the margin
// M (guest screen pixels by which the visible picture extends beyond each
// side of the 320-pixel 4:3 frame), the guest-site tables with the culling
// predicates that widen the game's own screen-edge tests by M, the aspect
// cone and angle widening, UI grouping, and the switches that the
// presentation, tagging and background parts read.
//
// Configured once at start-up from game.toml (the host's widescreen
// hand-over) and by the host's projection refresh whenever the aspect or
// mode changes; consulted by translated game code, the interpreter and
// native overlays at configured guest instruction addresses. Site addresses
// are kept and looked up by their low 29 bits, so the KUSEG, KSEG0 and KSEG1
// aliases of one instruction are one site. Main thread; nothing here takes
// a lock, and the predicates allocate nothing.
#pragma once
#include <cstdint>

// ---- modes, configuration and margins ----------------------------------------

enum : int32_t { WS_MODE_OFF = 0, WS_MODE_PROJECTION = 1, WS_MODE_NATIVE_WIDE = 2 };

// Mode, display aspect (0 or less counts as 4 or 3), sprite anchor address
// and HUD sprite squash; in mode 1 also the squeeze ratio. Re-derives the
// native-wide render target.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt_squash, int mode);
int32_t gpu_ws_mode();
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);  // also starts the HUD prepass afresh
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
// Frames count as gameplay while the guest word at `addr` equals one of the
// first min(count, 16) values; returns the number kept.
int gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_margin_override(int32_t margin);  // negative: automatic
void gpu_ws_set_cull_guard_pixels(int32_t pixels);        // clamped to 0..256
void gpu_ws_set_activation_guard_pixels(int32_t pixels);  // clamped to 0..256
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
int gpu_ws_set_view_bounds_override(int enable, int32_t min, int32_t max);

// Scene predicates installed by mods: no argument, nonzero means yes.
typedef int (*GpuWsScenePredicate)();
void psx_mod_set_world_scene_predicate(GpuWsScenePredicate fn);
void psx_mod_set_retained_scene_predicate(GpuWsScenePredicate fn);
void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate fn);

// Native-wide projection correction (PGXP projection tracking).
void psx_mod_set_native_wide_projection_correction(int on);
void psx_mod_set_native_wide_near_clip();  // has no effect in this version
int gpu_ws_native_wide_projection_correction(uint64_t* corrected_vertices);

int32_t psx_ws_x_margin();
int gpu_ws_precise_nclip_enabled();
int32_t gpu_ws_display_width();
int32_t gpu_ws_configured_x_reveal();
uint64_t gpu_ws_native_wide_nclip_rescues();
// One GTE perspective projection of `count` vertices (1 RTPS, 3 RTPT).
void psx_ws_note_gte_project(unsigned count);

// Switches and parameters stored for presentation, tagging and background
// streaming.
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled();
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int32_t percent);
void gpu_ws_set_adaptive_backdrop_preload(int on);
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
// Keeps min(count, 16) backdrop sites; returns `count`.
int psx_ws_set_backdrop_sites(const uint32_t* addresses, int count);

// ---- site tables ---------------------------------------------------------------

// Sorted lists: masked, sorted, duplicates dropped, at most 256 (more are cut
// with a warning naming the list). Each returns the number kept.
int gpu_ws_set_cull_screen_x_sites(const uint32_t* addresses, int count);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* addresses, int count);
int gpu_ws_set_negsub_cull_sites(const uint32_t* addresses, int count);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* addresses, int count);
int gpu_ws_set_depth_cull_sites(const uint32_t* addresses, int count);
int gpu_ws_set_plane_nx_sites(const uint32_t* addresses, int count);
int gpu_ws_set_xclip_load_sites(const uint32_t* addresses, int count);
// Returns the number kept in the range list.
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                   const uint32_t* range, int range_count);
// Returns the number kept in the branch-keep list.
int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                                 const uint32_t* keep, int keep_count);
// Also stores the clip-edge width (0 means 320).
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* addresses, int count, uint32_t width);
// Kept sorted but with duplicates, at most 256, without a message.
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* addresses, int count);

// Record tables (first match of masked address and instruction word wins).
// A masked-reject count above 256 is refused: message, nothing stored, -1.
int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                   int count);
int gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* results,
                               int count);
int gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* operands,
                                const int32_t* half_extents, int count);
int gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count);
int gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
// Native-wide back-face rescue sites (BLTZ, BGEZ, BLEZ, BGTZ). A bad table
// (more than 256, another instruction) or an unknown previous site is
// refused with a message and changes nothing; 0 then, 1 when stored.
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* instructions, int count);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t instruction);

// Screen-size immediates of the game's SLTI/SLTIU tests (at most 8 each; a
// null list or count 0 leaves that kind), and the automatic hooks.
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);

// Lookups by guest PC: 1 when the PC is a site of that list.
int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instruction);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_auto_cull_on();
uint32_t psx_ws_clip_edge_width();

// ---- predicates (translated code, the interpreter, native overlays) ----------------
// Each gives the game's plain 4:3 answer while no margin is in force.

int psx_ws_cull_slti(int32_t v, int32_t imm);
int psx_ws_cull_slti_lower(int32_t v, int32_t imm);
int psx_ws_cull_bltz(int32_t v);
int psx_ws_cull_bgez(int32_t v);
int psx_ws_cull_bltz_hi(int32_t v);
int psx_ws_cull_sltiu(uint32_t v, uint32_t imm);
int psx_ws_cull_vxrange(uint32_t v, int32_t imm);
int psx_ws_cull_sltu_band(uint32_t a, uint32_t b);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
int32_t psx_ws_screen_x_bound(int32_t v);
int32_t psx_ws_player_x_bound(int32_t v);
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width);
int32_t psx_ws_xclip_bound(int32_t v);
int psx_ws_masked_reject(uint32_t v, uint32_t mask);
int psx_ws_cull_keep_result(int plain, int keep);
int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent);
int32_t psx_ws_depth_bound(int32_t b);
int32_t psx_ws_plane_nx(int32_t v);
int32_t psx_ws_activation_margin();
int32_t psx_ws_angle_widen(int32_t angle);

// Site-resolving forms for the interpreter (match on the masked PC and the
// instruction word the guest has there).
int psx_ws_masked_reject_site(uint32_t pc, uint32_t instruction, uint32_t v, int taken);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t instruction, int plain, int* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t instruction, uint32_t rs, uint32_t rt, int* out);
int psx_ws_angle_site(uint32_t pc, uint32_t instruction, int32_t* out);
int psx_ws_nclip_branch(uint32_t pc, uint32_t instruction, int32_t value, int taken);

// Automatic screen-cull detection over a window of instruction words.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

// Angle counters: calls, unchanged returns, largest angle before and after.
void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened);

// ---- aspect cone -----------------------------------------------------------------

// Replaces the cone's sites (at most 256; the per-site arrays other than
// addresses and expected words may be null) and stores its parameters.
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* thresholds,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int count, uint32_t forward_addr,
                            int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t* queue_count_addrs, const int32_t* queue_capacities,
                            const uint32_t* queue_type_masks);
// 1 reject, 0 keep. `plain` is the game's own answer (1 = rejects).
int psx_ws_aspect_cone_result(uint32_t pc, int plain, uint32_t object, int32_t u, int32_t v, int32_t w);
// The interpreter's form: reads the object and its position from the guest
// registers named by the site. instruction 0 matches the address only.
int psx_ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t instruction, int plain, int* out);
int psx_ws_aspect_cone_contains(int32_t u, int32_t v, int32_t w, int32_t fu, int32_t fv, int32_t fw,
                                int32_t cosine_q10, int32_t margin);
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);

struct GpuWsAspectConeSiteDebug {
  uint32_t address;  // OR 0x80000000
  uint32_t reserved;
  uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
      queue_reject;
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out);
struct GpuWsAspectConeStats {
  uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
      queue_reject;
  uint32_t queue_highwater[3];
};
void gpu_ws_get_aspect_cone_stats(GpuWsAspectConeStats* out);

// ---- UI grouping ---------------------------------------------------------------

struct WsUiGroupBox {
  int32_t key;  // boxes with equal keys join more readily
  int32_t x, w, y, h;
  int32_t anchor;  // out: anchor X (0, display width / 2 or display width, or the centre)
  int32_t root;    // out: index of the group's root box
};
void ws_ui_group_assign(WsUiGroupBox* boxes, int count, int32_t width, int all_centre, int centre_anchor);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width);
