// The host's side of widescreen: the hand-over of game.toml's widescreen
// members to the GPU, the GTE and the renderer right after the game
// configuration is loaded, the few members the host keeps itself (sprite
// anchor and HUD squash, the proportional-HUD setting, the native-wide
// switch), and the projection refresh that sets the GTE's display aspect and
// the GPU's widescreen mode from the display aspect. Until the game has
// started, and at 4:3, the picture is plain 4:3 with widescreen off;
// afterwards a wider aspect means native-wide (mode 2, GTE kept at 4:3) when
// the native-wide switch is on, else projection widening (mode 1, GTE at the
// display aspect, the picture presented at that aspect). Main thread.
#pragma once
#include <cstdint>

#include "config/config_types.h"

// The receivers of the hand-over, one slot per operation, called in the
// order of the hand-over table. The program uses k_host_ws_receivers; tests
// pass a recording table.
struct HostWsReceivers {
  void (*keep_sprite_anchor)(uint32_t addr, int hud_sprt_squash);                      // 1
  void (*set_auto_ui_squash)(int on);                                                  // 2
  void (*set_auto_ui_in_place)(int on);                                                // 3
  void (*keep_auto_ui_proportional)(int on);                                           // 4
  void (*set_auto_ui_proportional)(int on);                                            // 4
  void (*set_full_2d)(int on);                                                         // 5
  void (*bg2d_configure)(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                         uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                         uint32_t layer_struct_stride, uint32_t packet_cap);           // 6
  void (*set_gte_game_mode)(int on);                                                   // 7
  void (*set_precise_nclip)(int on);                                                   // 8
  int (*set_gameplay_state_gate)(uint32_t addr, const uint32_t* values, int count);    // 9
  void (*keep_native_wide)(int on);                                                    // 10
  void (*set_nw_hud_corners)(int on);                                                  // 11
  void (*set_nw_left_hud_packet_range)(uint32_t lo, uint32_t hi);                      // 12
  void (*set_nw_backdrop)(int on);                                                     // 13
  void (*set_nw_flat_backdrop)(int on);                                                // 14
  void (*set_nw_phase_backdrop)(int on);                                               // 15
  void (*set_nw_textured_edges)(int on, int32_t scale);                                // 16
  void (*set_wide_fast)(int on);                                                       // 17
  int (*set_signed_x_bound_sites)(const uint32_t* addresses, const uint32_t* expected, int count);  // 18
  void (*set_clear_reveal)(int on);                                                    // 19
  void (*set_cull_guard_pixels)(int32_t pixels);                                       // 20
  void (*set_activation_guard_pixels)(int32_t pixels);                                 // 21
  int (*set_explicit_cull_sites)(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                 int nr);                                              // 22
  int (*set_slti_lower_cull_sites)(const uint32_t* a, int n);                          // 23
  void (*set_bias_lower_cull_sites)(const uint32_t* a, int n);                         // 24
  int (*set_negsub_cull_sites)(const uint32_t* a, int n);                              // 25
  int (*set_vxrange_cull_sites)(const uint32_t* a, int n);                             // 26
  int (*set_depth_cull_sites)(const uint32_t* a, int n);                               // 27
  int (*set_plane_nx_sites)(const uint32_t* a, int n);                                 // 28
  int (*set_xclip_load_sites)(const uint32_t* a, int n);                               // 29
  int (*set_branch_cull_sites)(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep,
                               int nk);                                                // 30
  void (*set_clip_edge_x_load_sites)(const uint32_t* a, int n, uint32_t width);        // 31
  int (*set_cull_keep_sites)(const uint32_t* a, const uint32_t* e, const int32_t* results, int n);  // 32
  int (*set_masked_reject_sites)(const uint32_t* a, const uint32_t* e, const uint32_t* masks, int n);  // 33
  int (*set_cull_scale_sites)(const uint32_t* a, const uint32_t* e, const int32_t* operands,
                              const int32_t* half_extents, int n);                     // 34
  int (*set_angle_sites)(const uint32_t* a, const uint32_t* e, int n);                 // 35
  void (*set_aspect_cone)(const uint32_t* addresses, const uint32_t* expected, const int32_t* thresholds,
                          const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                          const int32_t* y_regs, const int32_t* queue_guards, int count, uint32_t forward_addr,
                          int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                          const uint32_t* queue_count_addrs, const int32_t* queue_capacities,
                          const uint32_t* queue_type_masks);                           // 36
  void (*configure_dome_sites)(const uint32_t* sites, int count);                      // 37
  void (*set_auto_hooks)(int auto_screen_x, int auto_backdrop);                        // 38
  int (*set_cull_screen_x_sites)(const uint32_t* a, int n);                            // 39
  void (*set_cull_imms)(const uint32_t* w, int nw, const uint32_t* h, int nh);         // 40
  int (*set_backdrop_sites)(const uint32_t* a, int n);                                 // 41
};
extern const HostWsReceivers k_host_ws_receivers;

// Hands the widescreen members of `cfg` over, once, in the table's order;
// passes the values as stored and adds no checks of its own.
void host_ws_handover(const KelvaneV4::GameConfig& cfg, const HostWsReceivers* to);

// The local-viewport members of [netplay]: the width sites, whether local
// viewports render native-wide (a vertical split with a renderer other than
// "projection") and the split's state gate, to the GPU.
void host_ws_netplay_handover(const KelvaneV4::GameConfig& cfg);
// The local viewport of a seat: with game.toml's vertical split, seat 1 is
// shown the right half and every other seat (0, spectators) the left half,
// widened; -1 (the match's end) shows the whole screen again. Every peer of
// a match has it on, since the split widens the game's own culling and the
// guests must run alike. Without the split configured nothing changes.
// PSX_WS_LOCAL_VIEWPORT=left or right (a developer switch) picks a seat
// outside a match, at the hand-over.
void host_ws_local_viewport_seat(int seat);

// What the host keeps of the hand-over.
struct HostWsState {
  uint32_t sprite_anchor_addr = 0;
  int hud_sprt_squash = 0;
  int auto_ui_proportional = 0;
  int native_wide = 1;
  int display_num = 4, display_den = 3;  // the runtime aspect
  int vertical_split = 0;                // game.toml asks for local viewports
};
const HostWsState& host_ws_state();
void host_ws_keep_sprite_anchor(uint32_t addr, int hud_sprt_squash);
void host_ws_keep_auto_ui_proportional(int on);
void host_ws_keep_native_wide(int on);
// The debug server's switch: keeps the mode and refreshes the projection.
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
// The display aspect this run uses (settings over game.toml).
void host_ws_set_display_aspect(int num, int den);

// The built-in boot enters the game's program directly (it stands in for the
// BIOS and its shell), so the game has started once the boot has entered
// it; 0 again for a new boot. The diagnostics' game-started marker counts too.
void host_ws_note_program_entered(int entered);

// Sets the GTE display aspect and the GPU's mode from the display aspect,
// the native-wide switch and whether the game has started.
void refresh_widescreen_projection();
// Once per host frame: refreshes when any of those inputs changed.
void host_ws_frame_refresh();
// The aspect the frame is presented at: the display aspect while the view is
// widened (either mode), 4:3 otherwise (also for frames shown as native 4:3).
void host_ws_present_aspect(int* num, int* den);
// One presentation of the host frame into the host present ring: the path
// the picture took (nothing displayed gives blank) and the widescreen
// machinery's view of the frame.
void host_ws_present_note();
