// A game configuration with something in every member the overlay
// configuration hash reads, for the hash tests and for the tool that hashes
// it from a build without and one with optimisation.
#pragma once
#include "config/config_types.h"

// Builds a GameConfig from fixed literals, with no input and no shared state, so each call returns
// an equal record. Several lists hold their entries in descending order or with equal leading
// values, which makes entry order and ties part of the input. Changing a member that the hash
// reads changes the hashed data, so figures taken from the earlier record no longer apply. The
// function is inline so that several source files can include the header without duplicate
// definitions.
inline KelvaneV4::GameConfig hash_rich_config() {
  using namespace KelvaneV4;
  GameConfig c;
  c.ws_sprite_tag_funcs = {0x80030000, 0x80020000};
  c.mod_function_entry_funcs = {0x80040000, 0x80041000};
  c.ws_cull_masked_reject = {{0x80051000, 0x14400003, 0x10}, {0x80050000, 0x14600002, 0x20}};
  c.mod_instruction_sites = {0x80060004, 0x80060000};
  // Both sites share address 0x80070000 and the larger second value comes first, so sorting by
  // address alone would leave them tied. Their inner lists also differ in length, two values
  // against one.
  ModImmediateSite imm1{0x80070000, 0x24020005, 3, {7, 0xFFFF}};
  ModImmediateSite imm2{0x80070000, 0x24020004, 4, {1}};
  c.mod_immediate_sites = {imm1, imm2};
  c.ws_cull_bias_sites = {0x80080008, 0x80080000};
  c.ws_cull_bias_lower_sites = {0x80080100};
  c.ws_cull_range_sites = {0x80081000};
  c.ws_cull_a1_sites = {0x80081100};
  c.ws_cull_screen_x_sites = {0x80081200};
  c.ws_cull_slti_sites = {0x80081300, 0x80081304};
  c.ws_cull_slti_lower_sites = {0x80081400};
  c.ws_cull_bltz_sites = {0x80081500};
  c.ws_cull_negsub_sites = {0x80081600};
  c.ws_cull_vxrange_sites = {0x80081700};
  c.ws_cull_depth_sites = {0x80081800};
  c.ws_cull_plane_nx_sites = {0x80081900};
  c.ws_cull_xclip_load_sites = {0x80081A00};
  c.ws_cull_nclip_keep_sites = {0x80081B00};
  c.ws_cull_nclip_exact_sites = {0x80081C00};
  c.ws_cull_branch_keep_sites = {0x80081D00};
  c.ws_screen_w_imms = {321, 320};
  c.ws_screen_h_imms = {241, 224};
  c.ws_backdrop_x_sites = {0x80082000};
  c.ws_backdrop_unsquash_funcs = {0x80082100};
  c.ws_cull_bgez_sites = {0x80083000};
  c.ws_cull_clip_edge_x_load_sites = {0x80083100, 0x80083104};
  c.ws_cull_clip_edge_width = 400;
  c.local_viewport_width_sites = {0x80084000};
  c.ws_auto_screen_x = true;
  c.ws_bg2d_init_func = 0x80085000;
  // A negative value, so the sign is part of the data.
  c.ws_cull_guard_pixels = -8;
  c.ws_activation_guard_pixels = 16;
  c.ws_signed_x_bound = {{0x80086004, 0x3C010140}, {0x80086000, 0x24010140}};
  c.ws_cull_keep = {{0x80087004, 0x0044082A, 1}, {0x80087000, 0x0044082A, 0}};
  c.ws_cull_scale = {{0x80088004, 0x0044082A, 1, 32}, {0x80088000, 0x0044082B, 0, 16}};
  c.ws_cull_angle = {{0x80089004, 0x24020100}, {0x80089000, 0x24020200}};
  WidescreenAspectConeSite cone1{0x8008A004, 0x0044082A, 800, 4, 8, 9, 10, true};
  WidescreenAspectConeSite cone2{0x8008A000, 0x28410100, 900, 4, 8, 9, 10, false};
  c.ws_cone_sites = {cone1, cone2};
  c.ws_cone_forward_addr = 0x8008B000;
  c.ws_cone_object_type_offset = 12;
  c.ws_cone_object_reg = 4;
  c.ws_cone_x_reg = 8;
  c.ws_cone_z_reg = 9;
  c.ws_cone_y_reg = 10;
  c.ws_cone_hysteresis_pixels = 3;
  c.ws_cone_queue_reserve = 2;
  c.ws_cone_queue_count_addrs = {0x8008C000, 0x8008C002, 0x8008C004};
  c.ws_cone_queue_capacities = {32, 64, 16};
  c.ws_cone_queue_type_masks = {1, 2, 4};
  // Names and addresses both run downwards, "b" before "a", and the last string is filled in one
  // entry and empty in the other.
  c.patches = {{"b", 0x8008D004, 0x00000000, 0x24020001, "second"}, {"a", 0x8008D000, 0x00000000, 0x24020002, ""}};
  c.load_charge_batch = true;
  c.load_charge_batch_funcs = {0x8008E004, 0x8008E000};
  return c;
}
