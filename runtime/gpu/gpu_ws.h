// Widescreen machinery of the GPU: the mode and display aspect, the margin
// M (guest screen pixels by which the visible picture extends beyond each
// side of the 320-pixel 4:3 frame), the guest-site tables with the culling
// predicates that widen the game's own screen-edge tests by M, the aspect
// cone and angle widening, UI grouping, split-screen local viewports, the
// per-frame tags on GP0 packets, and native-wide presentation (whether a
// frame is widened, by how much, and what the host presents).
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
#include <cstdio>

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
int32_t gpu_ws_margin_override();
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
// SH sites whose stored halfword is a backdrop X, and its widened value.
int psx_ws_is_backdrop_site(uint32_t pc);
uint32_t psx_ws_backdrop_x(int32_t x);
// The interpreter's backdrop rewrite: on while the automatic backdrop hooks
// are on in native-wide mode and the frame is not presented at 4:3; the
// widened value of a classified site (signed_kind 1 for kind 2); one
// rewrite noted in the widescreen ring. The interpreter sets
// g_ws_bd_from_interp before asking for the value and leaves the backdrop
// table's bounds in g_ws_backdrop_hi and _lo.
int psx_ws_backdrop_preload();
uint32_t psx_ws_backdrop_value(int32_t source, int signed_kind, int32_t param);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int32_t param, int32_t source, uint32_t result, int32_t slots,
                               int32_t camera, uint32_t byte, uint32_t base, uint32_t r16);
extern int32_t g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_hi, g_ws_backdrop_lo;

// ---- 2D background streaming -------------------------------------------------------
// The backdrop decisions of the interpreter and of psx_ws_backdrop_value, as
// the debug server reads them: the last 512, oldest first.
int psx_ws_backdrop_ring_json(char* buf, int size);

// 2D tile backgrounds, for a game plugin or generated hooks: the layer
// records, tile ring and map live in guest RAM (gpu_ws_bg2d_configure); the
// hooks return the engine's column values widened, or unchanged unless the
// frame is widened natively at a display of at most 384 pixels without a
// host arena.
int gpu_ws_bg2d_set_parent_links(int flag);
// A base not aligned to 32 or a size below 32 disables the arena.
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t source, uint32_t mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t source);
int gpu_ws_bg2d_get_view(int layer, int32_t out[5]);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);
int32_t psx_ws_bg2d_cols(int32_t n);
int psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int32_t psx_ws_nemb_bg_stream_right(int32_t x);
int32_t psx_ws_nemb_bg_stream_left(int32_t x);
int32_t psx_ws_nemb_bg_startx(int32_t x);
int32_t psx_ws_nemb_bg_startcol(int32_t col);
int32_t psx_ws_nemb_bg_cols(int32_t n);
int psx_ws_nemb_bg_undercap(int32_t count);
uint32_t psx_ws_nemb_bg_bufbase(uint32_t address);
// The direct refill writes the revealed columns into the game's tile ring.
void psx_ws_nemb_bg_refill_all();
void psx_ws_nemb_bg_stage_init();
int gpu_ws_nemb_set_freshfix(int flag);
int gpu_ws_nemb_freshfix_get();
int32_t gpu_ws_nemb_refill_cols();
// Cells of the native columns compared with the map; the differing ones to out.
int gpu_ws_nemb_validate(int* out);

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
// Whether the instruction at pc is listed in a site table of any kind (by
// address; 0 while widescreen is off): the interpreter's blocks leave
// such an instruction to the executor, which asks the predicates there.
int gpu_ws_site_listed(uint32_t pc, uint32_t instruction);
// Whether the backdrop preload can come on in this configuration (it also
// depends on the scene, which changes by frame).
int gpu_ws_backdrop_preload_possible();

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

// ---- local viewports and split screen -------------------------------------------
// The game's two-player mode splits the 4:3 screen into a left and a right
// half. The GPU notices the split from the drawing areas it is given; with
// local viewports on (netplay), each peer is shown only its own half,
// widened to a full wide picture.

// The split counts only while the guest word at `addr` holds one of the
// first min(count, 16) values; no values (or count 0) removes the gate.
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const int32_t* values, int count);
// Guest loads of a half-screen viewport width (at most 16, unsorted).
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addresses, int count);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
// The width a width site loads: in projection widening during a split, a
// half-screen width widened by the squeeze (160 becomes 214 at 16:9).
int32_t psx_ws_local_viewport_width(int32_t loaded);
void gpu_ws_set_local_viewport_native_wide(int on);
// Netplay: local viewports on or off, and whether the local seat is the
// right half (slot 1).
void gpu_ws_set_netplay_local_viewport(int enable, int slot);
// Width and VRAM X of the local player's widened surface; 0 while no local
// split is in force.
int32_t gpu_ws_netplay_local_viewport_width();
int32_t gpu_ws_netplay_local_viewport_base_x();
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* split_seen, int* left_age, int* right_age);
// Widen only inside the local view's render pass (the scope).
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
int gpu_ws_local_view_only();

// ---- primitive tagging ------------------------------------------------------------
// Per-frame tags on GP0 packets, keyed by the guest address of the packet's
// link word: mods name HUD, world, background and screen-effect packets
// while the game builds its ordering table; translated code tags sprites at
// a configured site. A tag is fresh in the frame it was written and the two
// after it. Every operation refuses silently what it cannot use (misaligned
// or unreadable packets, a wrong opcode, widening not in force).

void gpu_ws_tag_hud_prim(uint32_t packet, int32_t anchor);  // anchor < 0 left, 0 none, > 0 right
void gpu_ws_tag_background_prim(uint32_t packet);
void gpu_ws_tag_black_reveal_rect(uint32_t packet);
void gpu_ws_tag_repeat_rect(uint32_t packet, int32_t repeat_width);
void gpu_ws_tag_feedback_rect(uint32_t packet);
void gpu_ws_tag_screen_mask_quad(uint32_t packet);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale);
void gpu_ws_tag_screen_prim(uint32_t packet, int32_t anchor_x);
void gpu_ws_tag_tiled_strip(uint32_t packet, int32_t anchor_x, int32_t step, int32_t tile_width);
void gpu_ws_tag_stretched_prim(uint32_t packet, int32_t source_left, int32_t source_right, int32_t left_anchor,
                               int32_t right_anchor);
void gpu_ws_tag_hud_primitive(uint32_t packet, int32_t anchor);
void gpu_ws_tag_world_primitive(uint32_t packet, int flag);
// The sprite-tag hook of translated code: tags the packet in register a0
// with the anchor read from the sprite anchor variable.
struct CPUState;
void psx_ws_sprite_tag(CPUState* cpu);

// Lookups for the command being executed.
int psx_ws_prim_is_tagged();
// 0 not background, 1 background (drawn into the stretched layer), 2 textured
// edge.
int psx_ws_prim_in_backdrop();
int gpu_ws_background_stretch_active();
int gpu_ws_background_requires_full_composite();

struct WsTagStats {
  uint64_t requests, refused, hits, stale, mismatched;
  uint32_t last_tag_frame, last_hit_frame;
};
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
// The debug gate's match counters of the frame just presented.
void psx_ws_dbg_gate_frame_snapshot();
extern int g_dbg_mode, g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;

// ---- native-wide presentation -----------------------------------------------------

// 1 when this frame is shown as native 4:3 (menus, movies, 2D screens) rather
// than widened.
int gpu_ws_present_native_43();
// Mode 2 and the frame widened.
int ws_native_wide_active();
// Extra pixels on both sides together (0 unless widened) and the width the
// frame is presented at.
int32_t ws_nw_extra();
int32_t ws_nw_present_width();

struct GpuWsDebugInfo {
  int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
  int32_t squash[2];
  int32_t mode, nw_extra, view_anchor, view_left, view_right, view_shift;
  int32_t view_padding[2];
  uint64_t cur_frame;
  uint32_t bg2d_generations, last_tag_frame, last_3d_frame;
  int32_t gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
  struct {
    int32_t squash, in_place, dense, rank;
    uint64_t candidates, transforms;
  } auto_ui;
  GpuWsAspectConeStats aspect_cone;
  struct {
    uint64_t calls, identity_43;
    int32_t max_vanilla, max_widened;
  } terrain_angle;
  struct {
    int32_t veto, eval_frame, rects, last_short, full, short_frame;
    int32_t x[2];
    int32_t reveal, canon_pct, left_pct, right_pct;
    uint64_t evaluations, short_frames;
  } backdrop;
};
void gpu_ws_get_debug(GpuWsDebugInfo* out);

// Primitive census (diagnostics): one record per polygon and rectangle into a
// ring of 2,097,152, on from start. The dump writes the records of frames
// first..last, oldest first, as CSV to a path the local caller names; it
// returns the records written, 0 when nothing was recorded, -1 when the
// file cannot be opened.
void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path);
// The same rows into an open stream, the header first (also when nothing
// was recorded); the rows written, -1 on a write error.
int64_t gpu_ws_census_write(uint32_t first, uint32_t last, std::FILE* f);
