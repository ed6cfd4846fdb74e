// Records that the configuration loaders build and hand to the rest of the
// program: the game configuration, the runtime configuration with its quality
// presets, and the BIOS profile. Plain aggregates, copied and moved
// member-wise; every value in them has passed its key's checks at load.
// Guest addresses are u32 as written in the file (segment bits kept) unless a
// member says otherwise.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/site_records.h"

namespace KelvaneV4 {

struct RuntimeConfig {
  struct LanguageOption {
    std::string code;
    std::string label;
  };
  struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    uint32_t instant_max_per_frame = 32;
  };
  struct CycleScaleGate {
    uint32_t addr = 0;
    uint32_t size = 4;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;
  };

  bool has_debug_port = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  bool has_controller = false;
  std::string controller;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  uint32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hide_hidden_mod_features = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool turbo_loads = false;
  bool has_turbo_loads = false;
  bool offer_turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool idle_skip_store_counters = false;
  std::vector<uint32_t> idle_skip_store_counter_sites;
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  bool has_lorvitz_timing = false;
  std::string lorvitz_mode = "stock";
  int32_t lorvitz_extra_early = 0;
  int32_t lorvitz_extra_late = 0;
  uint32_t supersampling = 1;
  uint32_t depth24_trailing_margin = 8;
  int32_t internal_resolution = 0;  // resolution code; 0 = not given
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 720;
  bool dynamic_resolution_start_min = false;
  uint32_t resolution_reference_lines = 240;
  uint32_t match_display_max_lines = 0;
  uint32_t supersample_disable_at_lines = 0;
  uint32_t window_width = 0;
  bool antialiasing = true;
  int32_t antialiasing_mode = 0;
  float bloom = 0.0f;
  std::filesystem::path post_shader;
  int32_t supersample_milli = 1000;
  int32_t texture_filtering = 0;
  int32_t fmv_filter = 0;
  int32_t renderer = 1;
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool has_pgxp_tolerance = false;
  bool pgxp_position_fallback = true;
  bool has_pgxp_position_fallback = false;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool fmv_chroma_smoothing = false;
  int32_t texture_lod = 0;
  int32_t anisotropic_filtering = 1;
  bool accurate_blending = true;
  int32_t dithering = 1;
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;
  double pgxp_depth_threshold = 4096.0;
  bool pgxp_mod_only = false;
  bool offer_vulkan = false;
  bool texture_window_batching = false;
  bool render_thread = false;
  bool frame_generation = false;
  int32_t frame_generation_method = 0;
  int32_t guest_cycle_scale = 1;
  bool guest_cycle_scale_gated = false;
  bool guest_cycle_scale_batch = false;
  std::vector<CycleScaleGate> guest_cycle_scale_gate;
  bool present_thread = false;
  int32_t present_thread_slots = 3;
  bool low_latency_input = true;
  int32_t vsync = 1;
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool offer_frame_interpolation = true;
  int32_t crt_filter = 0;
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  uint32_t fmv_skip_total_table = 0;
  uint32_t fmv_skip_movie_id = 0;
  uint32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  uint32_t fmv_skip_no_xa_hold = 4;
  int32_t aspect_num = 4;
  int32_t aspect_den = 3;
  uint32_t buffer_ms = 180;
  bool spu_hq = false;
  bool has_pad_modes = false;
  int32_t p1_mode = 1;  // 1 analog, 2 digital
  int32_t p2_mode = 1;
  bool has_p1_device = false;
  bool has_p2_device = false;
  std::string p1_device;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  uint32_t deadzone = 0;
  bool has_multitap_port = false;
  uint32_t multitap_port = 1;
  std::string direct_shortcut;
  std::string direct_shortcut_button;
  bool experimental_dialux_force_feedback = false;
  bool experimental_dialux_force_feedback_invert = false;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_multitap = false;
  bool multitap = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  uint32_t anti_deadzone = 0;
};

// One quality level: the game's runtime configuration with the level's
// [video] keys laid over it, and the keys it set.
struct QualityPreset {
  std::string name;  // "low", "medium", "high" or "ultra"
  RuntimeConfig runtime;
  std::vector<std::string> keys;
};

// One [[mod_immediate.sites]] entry: the instruction at `address` (as
// written), the word expected there, its selector group (0..63) and the
// replacement immediates, values[k] for selector k + 1.
struct ModImmediateSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t group = 0;
  std::vector<uint16_t> values;
};

struct RecompilerPatch {
  std::string id;
  uint32_t address = 0;  // as written, segment bits kept
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

// Widescreen instruction sites: one guest instruction each, with the word
// the game has there. `address` keeps its segment bits; every consumer
// compares only its low 29 bits.
struct WidescreenSignedBoundSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // LUI, or ADDIU/ORI rt, $zero, edge
};
struct WidescreenMaskedRejectSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // BNE reg, $zero
  uint32_t reject_mask = 0;
};
struct WidescreenCullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // SLT/SLTU/SLTI/SLTIU
  int32_t result = 0;     // the compare's answer while widened: 0 or 1
};
struct WidescreenCullScaleSite {
  uint32_t address = 0;
  uint32_t expected = 0;    // SLT/SLTU
  int32_t operand = 0;      // register holding the coordinate: 0 rs, 1 rt
  int32_t half_extent = 0;  // 1..1024 pixels
};
struct WidescreenAngleSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // ADDI/ADDIU rt, $zero, angle (1..1023, Q12)
};
struct WidescreenAspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;         // SLT or SLTI
  int32_t cosine_threshold = 0;  // Q10, 1..1023
  int32_t object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;  // resolved, 0..31
  bool queue_guard = true;
};

struct GameConfig {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;  // lower case
  bool require_cue = false;
  int32_t required_tracks = 0;
  bool has_required_leadout_lba = false;
  int32_t required_leadout_lba = 0;
  std::string required_disc_fp;
  std::vector<std::string> required_disc_fps;
  std::string local_viewport;
  std::string local_viewport_aspect;
  std::string local_viewport_renderer;
  std::vector<uint32_t> local_viewport_width_sites;
  uint32_t local_viewport_state_addr = 0;
  std::vector<uint32_t> local_viewport_state_values;
  bool content_negotiation = false;
  // [netplay] resume_pc_folds: pairs of guest RAM addresses at which a
  // rollback snapshot resumes as one point (a PC equal to either resumes at
  // the second). The game's own; none by default.
  std::vector<std::array<uint32_t, 2>> resume_pc_folds;
  std::filesystem::path seeds_path;
  std::filesystem::path bios_thunks_path;
  std::filesystem::path bios_config_path;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;
  RuntimeConfig runtime;
  // [widescreen] (the rest of its members follow further down, in the
  // record's fixed order).
  std::vector<uint32_t> ws_sprite_tag_funcs;
  uint32_t ws_sprite_anchor_addr = 0;
  bool ws_hud_sprt_squash = false;
  bool ws_auto_ui_squash = false;
  bool ws_auto_ui_in_place = false;
  bool ws_auto_ui_proportional = false;
  std::vector<uint32_t> data_shard_funcs;
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> event_horizon_sites;
  std::vector<uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;
  // [widescreen.cull] address lists.
  std::vector<uint32_t> ws_cull_bias_sites;
  std::vector<uint32_t> ws_cull_bias_lower_sites;
  std::vector<uint32_t> ws_cull_range_sites;
  std::vector<uint32_t> ws_cull_a1_sites;
  std::vector<uint32_t> ws_cull_screen_x_sites;
  std::vector<uint32_t> ws_cull_slti_sites;
  std::vector<uint32_t> ws_cull_slti_lower_sites;
  std::vector<uint32_t> ws_cull_bltz_sites;
  std::vector<uint32_t> ws_cull_negsub_sites;
  std::vector<uint32_t> ws_cull_vxrange_sites;
  std::vector<uint32_t> ws_cull_depth_sites;
  std::vector<uint32_t> ws_cull_plane_nx_sites;
  std::vector<uint32_t> ws_cull_xclip_load_sites;
  std::vector<uint32_t> ws_cull_nclip_keep_sites;
  std::vector<uint32_t> ws_cull_nclip_exact_sites;
  std::vector<uint32_t> ws_cull_branch_keep_sites;
  std::vector<WidescreenCullKeepSite> ws_cull_keep;
  std::vector<WidescreenCullScaleSite> ws_cull_scale;
  std::vector<WidescreenAngleSite> ws_cull_angle;
  // [widescreen.cull.aspect_cone]; all zero and no sites when absent.
  std::vector<WidescreenAspectConeSite> ws_cone_sites;
  uint32_t ws_cone_forward_addr = 0;
  uint32_t ws_cone_object_type_offset = 0;
  int32_t ws_cone_object_reg = 0;
  int32_t ws_cone_x_reg = 0;
  int32_t ws_cone_z_reg = 0;
  int32_t ws_cone_y_reg = 0;
  int32_t ws_cone_hysteresis_pixels = 0;
  int32_t ws_cone_queue_reserve = 0;
  std::array<uint32_t, 3> ws_cone_queue_count_addrs{};
  std::array<uint32_t, 3> ws_cone_queue_capacities{};
  std::array<uint32_t, 3> ws_cone_queue_type_masks{};
  int32_t ws_cull_guard_pixels = 0;
  int32_t ws_activation_guard_pixels = 0;
  // The immediates the game's code tests the screen size with.
  std::vector<uint32_t> ws_screen_w_imms{320, 321};
  std::vector<uint32_t> ws_screen_h_imms{224, 241};
  std::vector<uint32_t> ws_backdrop_x_sites;
  std::vector<uint32_t> ws_backdrop_unsquash_funcs;
  std::vector<uint32_t> ws_dome_call_sites;
  bool ws_auto_screen_x = false;
  bool ws_auto_backdrop = false;
  bool ws_full_2d = false;
  bool ws_gte_game_mode = false;
  bool ws_precise_nclip = false;
  uint32_t ws_gameplay_state_addr = 0;
  std::vector<uint32_t> ws_gameplay_state_values;
  bool ws_native_wide = true;
  bool ws_nw_hud_corners = false;
  uint32_t ws_nw_left_hud_packet_lo = 0;
  uint32_t ws_nw_left_hud_packet_hi = 0;
  bool ws_nw_backdrop = false;
  bool ws_clear_reveal = false;
  bool ws_nw_flat_backdrop = false;
  bool ws_nw_phase_backdrop = false;
  bool ws_nw_textured_edges = false;
  int32_t ws_nw_textured_edge_scale = 0;  // 0, or 100..400
  bool ws_nw_full_mirror = false;
  std::vector<WidescreenSignedBoundSite> ws_signed_x_bound;
  bool ws_offer = true;
  bool offer_vulkan = false;
  bool ws_adaptive_view = false;
  bool ws_offer_ultrawide = false;
  // [widescreen.bg2d]: the game's own locations are the defaults.
  uint32_t ws_bg2d_count_site = 0;
  uint32_t ws_bg2d_startcol_site = 0;
  uint32_t ws_bg2d_startx_site = 0;
  uint32_t ws_bg2d_stream_left_site = 0;
  uint32_t ws_bg2d_stream_right_site = 0;
  uint32_t ws_bg2d_bufbase_site = 0;
  uint32_t ws_bg2d_cap_site = 0;
  uint32_t ws_bg2d_layer_base = 0x800971F8u;
  uint32_t ws_bg2d_ring_base = 0x800A21B8u;
  uint32_t ws_bg2d_map_size_addr = 0x800CD338u;
  uint32_t ws_bg2d_layer_stride_addr = 0x8008EC10u;
  uint32_t ws_bg2d_ring_cols = 64;  // a power of two
  uint32_t ws_bg2d_layer_count = 3;
  uint32_t ws_bg2d_layer_struct_stride = 84;
  uint32_t ws_bg2d_init_func = 0;
  uint32_t ws_bg2d_packet_cap = 1000;
  std::vector<uint32_t> ws_cull_bgez_sites;
  std::vector<uint32_t> ws_cull_clip_edge_x_load_sites;
  uint32_t ws_cull_clip_edge_width = 0;  // 0: not set
  std::vector<WidescreenMaskedRejectSite> ws_cull_masked_reject;
  std::vector<DrawDistanceClampSite> draw_distance_clamps;  // file order
  std::vector<uint32_t> threaded_draw_roots;
  std::vector<uint32_t> threaded_draw_exclude;
  uint32_t threaded_draw_max_functions = 4096;
  std::vector<QualityPreset> quality_presets;
  std::vector<ModImmediateSite> mod_immediate_sites;  // file order
  // [mod_labels]: guest addresses of the game's routines and words by name,
  // which plugins ask for instead of knowing the program's layout.
  std::vector<std::pair<std::string, uint32_t>> mod_labels;  // by name
};

struct BiosVector {
  uint32_t ram_addr = 0;
  int32_t index_reg = 0;
  uint32_t table_rom_addr = 0;
  int32_t table_count = 0;
  uint32_t table_ram_addr = 0;
};
struct BiosAlias {
  uint32_t ram_addr = 0;
  uint32_t target_key = 0;
};
struct CopyRange {
  std::string name;
  uint32_t rom_lo = 0;
  uint32_t rom_hi = 0;
  uint32_t ram_lo = 0;
  uint32_t runtime_base = 0;
  bool dispatch_ram = false;
  bool kernel_bless = false;
};
struct InstallSlot {
  uint32_t ram_addr = 0;
  uint32_t len = 16;
  int32_t resume = 0;  // 0 jalr, 1 fallthrough, 2 none
};

struct BiosConfig {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path rom_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  std::string image_sha256;
  bool redistributable = false;
  std::filesystem::path seeds_path;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string out_stem;
  std::vector<BiosVector> vectors;
  std::vector<BiosAlias> aliases;
  std::vector<CopyRange> copies;
  std::vector<InstallSlot> install_slots;
  uint32_t shell_entry_phys = 0;
  uint32_t deliver_event_ret = 0;
};

}  // namespace KelvaneV4
