// The command table (see debug_commands.h): 371 commands, one table per family,
// registered in the order of kFamilies. Reviewing a family
// means reading its rows; building it means replacing handle_not_implemented
// with the family unit's handlers, and flagging DEBUG_CMD_SAFE_POINT on every
// row whose command changes machine, device, renderer or host state. A row
// whose handler is null is one the host serves and binds
// (host/host_debug_commands.cpp).
#include "diag/debug_server/debug_commands.h"

namespace {

// Parity, device and event rings (7).
constexpr DebugCommand kRings[] = {
    {"parity_dump", "rings", handle_parity_dump},
    {"parity_ctl", "rings", handle_parity_ctl},
    {"devtrace_dump", "rings", handle_devtrace_dump},
    {"devtrace_ctl", "rings", handle_devtrace_ctl},
    {"event_ring_dump", "rings", handle_event_ring_dump},
    {"event_ring_tail", "rings", handle_event_ring_tail},
    {"event_ring_clear", "rings", handle_event_ring_clear},
};
// Execution control, frame history, snapshots and savestates (21).
constexpr DebugCommand kExecution[] = {
    {"ping", "execution", handle_ping},
    {"frame", "execution", handle_frame},
    {"record_frame", "execution", handle_record_frame},
    {"record_frame_dump", "execution", handle_record_frame_dump},
    {"rewind_status", "execution", handle_rewind_status},
    {"savestate", "execution", handle_savestate, DEBUG_CMD_SAFE_POINT},
    {"savestate_status", "execution", handle_savestate_status},
    {"snapshot_status", "execution", handle_snapshot_status},
    {"pause", "execution", handle_pause},
    {"continue", "execution", handle_continue},
    {"step", "execution", handle_step},
    {"run_to_frame", "execution", handle_run_to_frame},
    {"history", "execution", handle_history},
    {"get_frame", "execution", handle_get_frame},
    {"frame_range", "execution", handle_frame_range},
    {"frame_timeseries", "execution", handle_frame_timeseries},
    {"first_failure", "execution", handle_first_failure},
    {"read_frame_ram", "execution", handle_read_frame_ram},
    {"set_snapshot", "execution", handle_set_snapshot},
    {"get_snapshots", "execution", handle_get_snapshots},
    {"quit", "execution", handle_quit, DEBUG_CMD_SAFE_POINT},
};
// Widescreen (15).
constexpr DebugCommand kWidescreen[] = {
    {"ws_aspect_cone_site", "widescreen", handle_ws_aspect_cone_site},
    {"ws_margin", "widescreen", handle_ws_margin, DEBUG_CMD_SAFE_POINT},
    {"ws_hud_mode", "widescreen", handle_ws_hud_mode, DEBUG_CMD_SAFE_POINT},
    {"ws_tag_stats", "widescreen", handle_ws_tag_stats},
    {"ws_aspect", "widescreen", handle_ws_aspect, DEBUG_CMD_SAFE_POINT},
    {"ws_nw", "widescreen", nullptr, DEBUG_CMD_SAFE_POINT},
    {"ws_backdrop_ring", "widescreen", handle_ws_backdrop_ring},
    {"ws_ui_groups", "widescreen", handle_ws_ui_groups},
    {"ws_backdrop_margin", "widescreen", handle_ws_backdrop_margin, DEBUG_CMD_SAFE_POINT},
    {"ws_backdrop_stretch", "widescreen", handle_ws_backdrop_stretch, DEBUG_CMD_SAFE_POINT},
    {"ws_dbg_stretch", "widescreen", handle_ws_dbg_stretch, DEBUG_CMD_SAFE_POINT},
    {"ws_far_threshold", "widescreen", handle_ws_far_threshold, DEBUG_CMD_SAFE_POINT},
    {"ws_dome", "widescreen", handle_ws_dome, DEBUG_CMD_SAFE_POINT},
    {"ws_dome_probe", "widescreen", handle_ws_dome_probe, DEBUG_CMD_SAFE_POINT},
    {"ws_census", "widescreen", handle_ws_census, DEBUG_CMD_SAFE_POINT},
};
// Mods, netplay, translation and game options (8).
constexpr DebugCommand kMods[] = {
    {"xlate", "mods", handle_xlate, DEBUG_CMD_SAFE_POINT},
    {"game_options", "mods", handle_game_options},
    {"mod_counters", "mods", handle_mod_counters},
    {"mod_cmd", "mods", handle_mod_cmd, DEBUG_CMD_SAFE_POINT},
    {"host_launch_timings", "mods", handle_host_launch_timings},
    {"resident_status", "mods", handle_resident_status},
    {"netplay_status", "mods", handle_netplay_status},
    {"resident_events", "mods", handle_resident_events},
};
// Pad input, input routes and host input (16).
constexpr DebugCommand kInput[] = {
    {"debug_key", "input", nullptr},
    {"host_pause", "input", nullptr, DEBUG_CMD_SAFE_POINT},
    {"host_key", "input", handle_host_key, DEBUG_CMD_SAFE_POINT},
    {"host_button", "input", handle_host_button, DEBUG_CMD_SAFE_POINT},
    {"menu_host", "input", nullptr},
    {"host_mouse", "input", handle_host_mouse, DEBUG_CMD_SAFE_POINT},
    {"set_input", "input", handle_set_input, DEBUG_CMD_SAFE_POINT},
    {"press", "input", handle_press, DEBUG_CMD_SAFE_POINT},
    {"pad_status", "input", handle_pad_status},
    {"clear_input", "input", handle_clear_input, DEBUG_CMD_SAFE_POINT},
    {"input_route_clear", "input", handle_input_route_clear, DEBUG_CMD_SAFE_POINT},
    {"input_route_append", "input", handle_input_route_append, DEBUG_CMD_SAFE_POINT},
    {"input_route_start", "input", handle_input_route_start, DEBUG_CMD_SAFE_POINT},
    {"input_route_stop", "input", handle_input_route_stop, DEBUG_CMD_SAFE_POINT},
    {"input_route_status", "input", handle_input_route_status},
    {"runtime_menu", "input", nullptr, DEBUG_CMD_SAFE_POINT},
};
// CD-ROM, disc and load pacing (26).
constexpr DebugCommand kCdrom[] = {
    {"vsync_query_hle", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"warm_cd_route", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"cdrom_state", "cdrom", nullptr},
    {"cdrom_sector_dump", "cdrom", nullptr},
    {"cdrom_sector_history", "cdrom", nullptr},
    {"cdrom_sector_history_clear", "cdrom", nullptr},
    {"cdrom_command_history", "cdrom", nullptr},
    {"cdrom_command_history_clear", "cdrom", nullptr},
    {"cdrom_trace_dump", "cdrom", nullptr},
    {"cdrom_trace_clear", "cdrom", nullptr},
    {"dma_cdrom_history", "cdrom", nullptr},
    {"cdrom_timing_dump", "cdrom", nullptr},
    {"turbo", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"turbo_state", "cdrom", nullptr},
    {"cd_read_log", "cdrom", nullptr},
    {"cd_prefetch", "cdrom", nullptr},
    {"disc_tray_log", "cdrom", nullptr},
    {"disc_select", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"cd_reinsert", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"cdrom_instant_rate", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"cd_overwrite", "cdrom", nullptr},
    {"cdrom_bursts", "cdrom", nullptr},
    {"cdrom_timing", "cdrom", nullptr},
    {"turbo_loads", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"turbo_audio_sink", "cdrom", nullptr, DEBUG_CMD_SAFE_POINT},
    {"load_transitions", "cdrom", nullptr},
};
// Dirty-RAM interpreter and instruction freeze (19).
constexpr DebugCommand kDirtyRam[] = {
    {"kernel_bless", "dirty_ram", handle_kernel_bless},
    {"dirty_ram_stats", "dirty_ram", handle_dirty_ram_stats},
    {"dirty_ram_unsupported", "dirty_ram", handle_dirty_ram_unsupported},
    {"dirty_block_log", "dirty_ram", handle_dirty_block_log},
    {"dirty_flow_log", "dirty_ram", handle_dirty_flow_log},
    {"dirty_insn_log", "dirty_ram", handle_dirty_insn_log},
    {"dirty_insn_dump_file", "dirty_ram", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", "dirty_ram", handle_dirty_block_dump_file},
    {"dirty_break_range", "dirty_ram", handle_dirty_break_range},
    {"dirty_break_clear", "dirty_ram", handle_dirty_break_clear},
    {"dirty_break_state", "dirty_ram", handle_dirty_break_state},
    {"dirty_insn_gate", "dirty_ram", handle_dirty_insn_gate},
    {"insn_freeze", "dirty_ram", handle_insn_freeze},
    {"insn_freeze_status", "dirty_ram", handle_insn_freeze_status},
    {"insn_freeze_target", "dirty_ram", handle_insn_freeze_target},
    {"s3_smear_watch", "dirty_ram", handle_s3_smear_watch},
    {"callret_watch", "dirty_ram", handle_callret_watch},
    {"insn_freeze_snapshot", "dirty_ram", handle_insn_freeze_snapshot},
    {"ra_load_watch", "dirty_ram", handle_ra_load_watch},
};
// Function-entry statistics, filters and dispatch (11).
constexpr DebugCommand kFnStats[] = {
    {"dispatch_stats", "fn_stats", handle_dispatch_stats},
    {"segment_misses", "fn_stats", handle_segment_misses},
    {"dispatch_check", "fn_stats", handle_dispatch_check},
    {"dispatch_tail", "fn_stats", handle_dispatch_tail},
    {"fn_filter", "fn_stats", handle_fn_filter},
    {"fn_disable", "fn_stats", handle_fn_disable},
    {"fn_clear", "fn_stats", handle_fn_clear},
    {"fn_stats", "fn_stats", handle_fn_stats},
    {"fn_entry_dump", "fn_stats", handle_fn_entry_dump},
    {"fn_entry_tail", "fn_stats", handle_fn_entry_tail},
    {"fn_exit_dump", "fn_stats", handle_fn_exit_dump},
};
// BIOS calls, HLE, TTY, event control blocks and GPU transfer histories (15).
constexpr DebugCommand kBios[] = {
    {"fntrace_arm", "bios", handle_fntrace_arm},
    {"fntrace_arm_clear", "bios", handle_fntrace_arm_clear},
    {"fntrace_armed", "bios", handle_fntrace_armed},
    {"fntrace_clear", "bios", handle_fntrace_clear},
    {"fntrace_dump", "bios", handle_fntrace_dump},
    {"unknown_dispatch_log", "bios", handle_unknown_dispatch_log},
    {"bioscall_dump", "bios", handle_bioscall_dump},
    {"guest_tty_dump", "bios", handle_guest_tty_dump},
    {"bios_info", "bios", handle_bios_info},
    {"hle_dump", "bios", handle_hle_dump},
    {"evcb_snapshot", "bios", handle_evcb_snapshot},
    {"evcb_walk_dump", "bios", handle_evcb_walk_dump},
    {"evcb_walk_stats", "bios", handle_evcb_walk_stats},
    {"a0_history", "bios", handle_a0_history},
    {"c0_history", "bios", handle_c0_history},
};
// Guest threads, restores and call focus (9).
constexpr DebugCommand kThreads[] = {
    {"restore_trace", "threads", handle_restore_trace},
    {"restore_trace_window", "threads", handle_restore_trace_window},
    {"restore_trace_clear", "threads", handle_restore_trace_clear},
    {"thread_trace", "threads", handle_thread_trace},
    {"thread_trace_clear", "threads", handle_thread_trace_clear},
    {"thread_ctx_ring", "threads", handle_thread_ctx_ring},
    {"call_focus_dump", "threads", handle_call_focus_dump},
    {"call_focus_stats", "threads", handle_call_focus_stats},
    {"call_focus_reset", "threads", handle_call_focus_reset},
};
// Saved-register and probe traces, profiles and lockstep (11).
constexpr DebugCommand kProbeTraces[] = {
    {"lockstep", "probe_traces", handle_lockstep},
    {"lockstep_func", "probe_traces", handle_lockstep_func},
    {"stack_profile", "probe_traces", handle_stack_profile},
    {"ce_profile", "probe_traces", handle_ce_profile},
    {"synth_recurse", "probe_traces", handle_synth_recurse},
    {"sreg_trace_dump", "probe_traces", handle_sreg_trace_dump},
    {"sreg_trace_find", "probe_traces", handle_sreg_trace_find},
    {"sreg_trace_stats", "probe_traces", handle_sreg_trace_stats},
    {"sreg_trace_clear", "probe_traces", handle_sreg_trace_clear},
    {"probe_trace", "probe_traces", handle_probe_trace},
    {"probe_clear", "probe_traces", handle_probe_clear},
};
// Guest memory and registers (6).
constexpr DebugCommand kMemory[] = {
    {"record_reads_dump", "memory", handle_record_reads_dump},
    {"get_registers", "memory", handle_get_registers},
    {"read_ram", "memory", handle_read_ram},
    {"dump_ram", "memory", handle_read_ram},
    {"write_ram", "memory", handle_write_ram, DEBUG_CMD_SAFE_POINT},
    {"mem_words", "memory", handle_mem_words},
};
// Write traces and watchpoints (23).
constexpr DebugCommand kWriteTraces[] = {
    {"watch", "write_traces", handle_watch},
    {"unwatch", "write_traces", handle_unwatch},
    {"wtrace_arm", "write_traces", handle_wtrace_add},
    {"wtrace_disarm", "write_traces", handle_wtrace_del},
    {"wtrace_disarm_all", "write_traces", handle_wtrace_disarm_all},
    {"wtrace_reset", "write_traces", handle_wtrace_clear},
    {"wtrace_ranges", "write_traces", handle_wtrace_ranges},
    {"wtrace_dump", "write_traces", handle_wtrace_dump},
    {"wtrace_stats", "write_traces", handle_wtrace_stats},
    {"wtrace_boot_dump", "write_traces", handle_wtrace_boot_dump},
    {"wtrace_boot_summary", "write_traces", handle_wtrace_boot_summary},
    {"wtrace_boot_stats", "write_traces", handle_wtrace_boot_stats},
    {"wtrace_boot_reset", "write_traces", handle_wtrace_boot_clear},
    {"wtrace_all_dump", "write_traces", handle_wtrace_all_dump},
    {"wtrace_all_stats", "write_traces", handle_wtrace_all_stats},
    {"wtrace_all_reset", "write_traces", handle_wtrace_all_reset},
    {"wtrace_trans_dump", "write_traces", handle_wtrace_trans_dump},
    {"wtrace_trans_stats", "write_traces", handle_wtrace_trans_stats},
    {"wtrace_trans_reset", "write_traces", handle_wtrace_trans_reset},
    {"wtrace_range", "write_traces", handle_wtrace_range},
    {"wtrace_add", "write_traces", handle_wtrace_add},
    {"wtrace_del", "write_traces", handle_wtrace_del},
    {"wtrace_clear", "write_traces", handle_wtrace_clear},
};
// Read and MMIO traces (7).
constexpr DebugCommand kReadTraces[] = {
    {"mmio_dump", "read_traces", handle_mmio_dump},
    {"mmio_clear", "read_traces", handle_mmio_clear},
    {"rtrace_dump", "read_traces", handle_rtrace_dump},
    {"rtrace_clear", "read_traces", handle_rtrace_clear},
    {"rtrace_arm", "read_traces", handle_rtrace_arm},
    {"rtrace_ranges", "read_traces", handle_rtrace_ranges},
    {"rtrace_stats", "read_traces", handle_rtrace_stats},
};
// PC probes, cycle watches and cross probes (9).
constexpr DebugCommand kPcProbes[] = {
    {"xprobe", "pc_probes", handle_xprobe},
    {"xprobe_arm", "pc_probes", handle_xprobe_arm},
    {"xprobe_watch", "pc_probes", handle_xprobe_watch},
    {"cyc_watch", "pc_probes", handle_cyc_watch},
    {"cyc_watch_dump", "pc_probes", handle_cyc_watch_dump},
    {"cyc_watch_clear", "pc_probes", handle_cyc_watch_clear},
    {"pc_probe_arm", "pc_probes", handle_pc_probe_arm},
    {"pc_probe_dump", "pc_probes", handle_pc_probe_dump},
    {"pc_probe_clear", "pc_probes", handle_pc_probe_clear},
};
// Phase sampler and phase commands (3).
constexpr DebugCommand kPhase[] = {
    {"phase_profile", "phase", handle_phase_profile},
    {"phase_hot", "phase", handle_phase_hot},
    {"idle_skip", "phase", handle_idle_skip},
};
// SIO (14).
constexpr DebugCommand kSio[] = {
    {"sio_state", "sio", handle_sio_state},
    {"sio_arm_audit", "sio", handle_sio_arm_audit},
    {"sio_burst_stats", "sio", handle_sio_burst_stats},
    {"pace_state", "sio", handle_pace_state},
    {"chain_trace", "sio", handle_chain_trace},
    {"sio_trace", "sio", handle_sio_trace},
    {"sio_trace_window", "sio", handle_sio_trace_window},
    {"sio_pc_trace", "sio", handle_sio_pc_trace},
    {"sio_pc_window", "sio", handle_sio_pc_window},
    {"sio_ctrl_reg_trace", "sio", handle_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", "sio", handle_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", "sio", handle_sio_ctrl_reg_clear},
    {"sio_irq_dump", "sio", handle_sio_irq_dump},
    {"sio_irq_window", "sio", handle_sio_irq_window},
};
// Memory cards (11).
constexpr DebugCommand kCards[] = {
    {"mc_status", "cards", handle_mc_status},
    {"card_buffer_dump", "cards", handle_card_buffer_dump},
    {"card_trace_dump", "cards", handle_card_trace_dump},
    {"card_txn_dump", "cards", handle_card_txn_dump},
    {"card_read_summary", "cards", handle_card_read_summary},
    {"card_read_summary_reset", "cards", handle_card_read_summary_reset},
    {"card_data_writes", "cards", handle_card_data_writes},
    {"card_data_writes_reset", "cards", handle_card_data_writes_reset},
    {"card_handoff", "cards", handle_card_handoff},
    {"card_mgr_trace", "cards", handle_card_mgr_trace},
    {"card_mgr_clear", "cards", handle_card_mgr_clear},
};
// SPU, audio, MDEC and FMV (13).
constexpr DebugCommand kAudio[] = {
    {"fmv_chroma", "audio", nullptr, DEBUG_CMD_SAFE_POINT},
    {"spu_status", "audio", nullptr},
    {"spu_voices", "audio", nullptr},
    {"spu_ram", "audio", nullptr},
    {"spu_events", "audio", nullptr},
    {"spu_events_reset", "audio", nullptr},
    {"audio_stats", "audio", nullptr},
    {"audio_wav", "audio", nullptr},
    {"audio_events", "audio", nullptr},
    {"mdec_state", "audio", nullptr},
    {"mdec_trace", "audio", nullptr},
    {"fmv_state", "audio", nullptr},
    {"mdec_trace_clear", "audio", nullptr},
};
// Interrupts, DMA and timers (16).
constexpr DebugCommand kIrqDma[] = {
    {"irq_state", "irq_dma", nullptr},
    {"vblank_rate", "irq_dma", nullptr},
    {"cycles_to_next_event", "irq_dma", nullptr},
    {"timers_state", "irq_dma", nullptr},
    {"dma_state", "irq_dma", nullptr},
    {"dma_trace_dump", "irq_dma", nullptr},
    {"dma_trace_clear", "irq_dma", nullptr},
    {"imask_trace", "irq_dma", nullptr},
    {"freeze_check", "irq_dma", nullptr},
    {"d44_ring", "irq_dma", nullptr},
    {"irqctx_ring", "irq_dma", nullptr},
    {"irq_exc_stats", "irq_dma", nullptr},
    {"dma_hold_stats", "irq_dma", nullptr},
    {"dma_hold_ring", "irq_dma", nullptr},
    {"sp_ring", "irq_dma", nullptr},
    {"capture_freeze", "irq_dma", nullptr},
};
// GPU state, VRAM and display (16).
constexpr DebugCommand kGpu[] = {
    {"gpu_state", "gpu", handle_gpu_state},
    {"display_aspect", "gpu", nullptr, DEBUG_CMD_SAFE_POINT},
    {"window_size", "gpu", nullptr, DEBUG_CMD_SAFE_POINT},
    {"vram_peek", "gpu", handle_vram_peek},
    {"gl_fbo_peek", "gpu", handle_gl_fbo_peek},
    {"gl_vram_diff", "gpu", handle_gl_vram_diff},
    {"disp_ring", "gpu", handle_disp_ring},
    {"gp1_dump", "gpu", handle_gp1_dump},
    {"display_ring_get", "gpu", handle_display_ring_get},
    {"display_ring_aux", "gpu", handle_display_ring_aux},
    {"display_ring_stats", "gpu", handle_display_ring_stats},
    {"video_info", "gpu", nullptr},
    {"video_set", "gpu", nullptr, DEBUG_CMD_SAFE_POINT},
    {"gpu_opcodes", "gpu", handle_gpu_opcodes},
    {"gpu_ring_stats", "gpu", handle_gpu_ring_stats},
    {"gpu_frame_dump", "gpu", handle_gpu_frame_dump},
};
// Presentation rings and frame performance (9).
constexpr DebugCommand kPresent[] = {
    {"present_image_ring_stats", "present", handle_present_image_ring_stats},
    {"present_image_ring_get", "present", handle_present_image_ring_get},
    {"gl_coh_ring", "present", handle_gl_coh_ring},
    {"gl_present_ring", "present", handle_gl_present_ring},
    {"present_ring", "present", handle_present_ring},
    {"gpu_timeline", "present", handle_gpu_timeline},
    {"nclip_stats", "present", handle_nclip_stats},
    {"frame_perf", "present", handle_frame_perf},
    {"batch_sites", "present", handle_batch_sites},
};
// Render passes, renderer switches and dynamic resolution (22).
constexpr DebugCommand kRender[] = {
    {"render_thread", "render", handle_render_thread},
    {"frame_gen", "render", handle_frame_gen},
    {"scanline", "render", nullptr, DEBUG_CMD_SAFE_POINT},
    {"quib_freshfix", "render", handle_quib_freshfix, DEBUG_CMD_SAFE_POINT},
    {"post_aa", "render", handle_post_aa, DEBUG_CMD_SAFE_POINT},
    {"post_shader", "render", handle_post_shader, DEBUG_CMD_SAFE_POINT},
    {"texture_lod", "render", handle_texture_lod, DEBUG_CMD_SAFE_POINT},
    {"accurate_blending", "render", handle_accurate_blending, DEBUG_CMD_SAFE_POINT},
    {"texture_filter", "render", handle_texture_filter, DEBUG_CMD_SAFE_POINT},
    {"bloom", "render", handle_bloom, DEBUG_CMD_SAFE_POINT},
    {"dithering", "render", handle_dithering, DEBUG_CMD_SAFE_POINT},
    {"gl_ws_ablate", "render", handle_gl_ws_ablate, DEBUG_CMD_SAFE_POINT},
    {"gl_interp", "render", handle_gl_interp},
    {"render_pass_stats", "render", handle_render_pass_stats},
    {"render_pass_dump", "render", handle_render_pass_dump},
    {"render_pass_refuse", "render", handle_render_pass_refuse, DEBUG_CMD_SAFE_POINT},
    {"gl_wide_fast", "render", handle_gl_wide_fast, DEBUG_CMD_SAFE_POINT},
    {"gl_texwin_batch", "render", handle_gl_texwin_batch, DEBUG_CMD_SAFE_POINT},
    {"hd_textures", "render", handle_hd_textures, DEBUG_CMD_SAFE_POINT},
    {"dynres", "render", nullptr},
    {"dynres_force", "render", nullptr, DEBUG_CMD_SAFE_POINT},
    {"dynres_check", "render", nullptr, DEBUG_CMD_SAFE_POINT},
};
// Screenshots (10).
constexpr DebugCommand kScreenshots[] = {
    {"screenshot", "screenshots", handle_screenshot},
    {"screenshot_file", "screenshots", handle_screenshot_file},
    {"screenshot_hires", "screenshots", handle_screenshot_hires},
    {"present_shot", "screenshots", handle_present_shot},
    {"present_shot_seq", "screenshots", handle_present_shot_seq},
    {"host_osd_shot", "screenshots", handle_host_osd_shot},
    {"dump_buffer", "screenshots", handle_dump_buffer},
    {"wide_full", "screenshots", handle_wide_full},
    {"screenshot_wide_hires", "screenshots", handle_screenshot_wide_hires},
    {"wide_shot", "screenshots", handle_wide_shot},
};
// PGXP and GTE (14).
constexpr DebugCommand kPgxp[] = {
    {"geom_correction", "pgxp", handle_geom_correction},
    {"pgxp", "pgxp", handle_pgxp, DEBUG_CMD_SAFE_POINT},
    {"pgxp_tri_ring", "pgxp", handle_pgxp_tri_ring},
    {"pgxp_store_ring", "pgxp", handle_pgxp_store_ring},
    {"pgxp_shadow", "pgxp", handle_pgxp_shadow},
    {"pgxp_miss_ring", "pgxp", handle_pgxp_miss_ring},
    {"ctx_draw", "pgxp", handle_ctx_draw, DEBUG_CMD_SAFE_POINT},
    {"capture_quads", "pgxp", handle_capture_quads, DEBUG_CMD_SAFE_POINT},
    {"get_quads", "pgxp", handle_get_quads, DEBUG_CMD_SAFE_POINT},
    {"gte_state", "pgxp", handle_gte_state},
    {"gte_ring_dump", "pgxp", handle_gte_ring_dump},
    {"gte_intpl_dump", "pgxp", handle_gte_intpl_dump},
    {"gte_frame_stats", "pgxp", handle_gte_frame_stats},
    {"gte_latch_dump", "pgxp", handle_gte_latch_dump},
};
// Stereo, XR and frame trace (8).
constexpr DebugCommand kStereo[] = {
    {"openxr_stats", "stereo", handle_openxr_stats},
    {"openxr_views", "stereo", handle_openxr_views},
    {"openxr_control", "stereo", handle_openxr_control, DEBUG_CMD_SAFE_POINT},
    {"openxr_input", "stereo", handle_openxr_input},
    {"openxr_hands", "stereo", handle_openxr_hands},
    {"stereo_stats", "stereo", handle_stereo_stats},
    {"frame_trace", "stereo", handle_frame_trace},
    {"stereo_dump", "stereo", handle_stereo_dump},
};
// Host profiling and frame fingerprints (9).
constexpr DebugCommand kHostProfile[] = {
    {"starv_ring", "host_profile", handle_starv_ring},
    {"gcp_ring", "host_profile", handle_gcp_ring},
    {"latency", "host_profile", handle_latency},
    {"vk_perf", "host_profile", handle_vk_perf},
    {"frame_fingerprint", "host_profile", handle_frame_fingerprint},
    {"host_profile", "host_profile", handle_host_profile},
    {"host_span_ring", "host_profile", handle_host_span_ring},
    {"frame_wall_ring", "host_profile", handle_frame_wall_ring},
    {"capture_mark", "host_profile", handle_capture_mark},
};

// The families in the order they were specified.
constexpr DebugCommandFamily kFamilies[] = {
    {kRings, int(sizeof kRings / sizeof kRings[0])},
    {kExecution, int(sizeof kExecution / sizeof kExecution[0])},
    {kWidescreen, int(sizeof kWidescreen / sizeof kWidescreen[0])},
    {kMods, int(sizeof kMods / sizeof kMods[0])},
    {kInput, int(sizeof kInput / sizeof kInput[0])},
    {kDebugOverlayCommands, DEBUG_OVERLAY_COMMAND_COUNT},
    {kCdrom, int(sizeof kCdrom / sizeof kCdrom[0])},
    {kDirtyRam, int(sizeof kDirtyRam / sizeof kDirtyRam[0])},
    {kFnStats, int(sizeof kFnStats / sizeof kFnStats[0])},
    {kBios, int(sizeof kBios / sizeof kBios[0])},
    {kThreads, int(sizeof kThreads / sizeof kThreads[0])},
    {kProbeTraces, int(sizeof kProbeTraces / sizeof kProbeTraces[0])},
    {kMemory, int(sizeof kMemory / sizeof kMemory[0])},
    {kWriteTraces, int(sizeof kWriteTraces / sizeof kWriteTraces[0])},
    {kReadTraces, int(sizeof kReadTraces / sizeof kReadTraces[0])},
    {kPcProbes, int(sizeof kPcProbes / sizeof kPcProbes[0])},
    {kPhase, int(sizeof kPhase / sizeof kPhase[0])},
    {kSio, int(sizeof kSio / sizeof kSio[0])},
    {kCards, int(sizeof kCards / sizeof kCards[0])},
    {kAudio, int(sizeof kAudio / sizeof kAudio[0])},
    {kIrqDma, int(sizeof kIrqDma / sizeof kIrqDma[0])},
    {kGpu, int(sizeof kGpu / sizeof kGpu[0])},
    {kPresent, int(sizeof kPresent / sizeof kPresent[0])},
    {kRender, int(sizeof kRender / sizeof kRender[0])},
    {kScreenshots, int(sizeof kScreenshots / sizeof kScreenshots[0])},
    {kPgxp, int(sizeof kPgxp / sizeof kPgxp[0])},
    {kStereo, int(sizeof kStereo / sizeof kStereo[0])},
    {kHostProfile, int(sizeof kHostProfile / sizeof kHostProfile[0])},
};

// Adds up the rows of the families at compile time, so the check below costs nothing at run time.
// It sees only what kFamilies lists: a table defined above but not entered there adds nothing to
// the sum, just as its commands would never be registered.
constexpr int family_rows() {
  int rows = 0;
  // Most counts come from sizeof and follow their table when a row is added. The overlay family is
  // the exception: its count is the constant DEBUG_OVERLAY_COMMAND_COUNT, which has to be kept in
  // step with its table by hand. The running sum goes 7, 28, 43, 51 over the first four families.
  for (const DebugCommandFamily& f : kFamilies) rows += f.count;
  return rows;
}
// Stops the build when the rows and the declared number of commands part ways, for instance when a
// row is added without raising DEBUG_COMMAND_COUNT or a family is dropped from kFamilies. It
// compares totals only: one row removed and another added balance out, and neither a repeated name
// nor a null handler is noticed. Two names that share a handler, such as wtrace_add and
// wtrace_arm, are two rows and count twice.
static_assert(family_rows() == DEBUG_COMMAND_COUNT);

}  // namespace

// Hands each family to the command registry in the order of kFamilies, and within a family in row
// order. Rows with a null handler are passed on like the others, so their names and flags are
// registered here while the handler itself is bound by the host. The function has no guard against
// a second call, which would pass all the rows again.
void debug_server_register_commands() {
  // Passes a pointer to the rows and their number, not a copy. The tables are constants at
  // namespace scope and live as long as the program, so the pointer stays valid after this
  // function returns. A family built in a local array would not have that property.
  for (const DebugCommandFamily& f : kFamilies) debug_commands_add(f.rows, f.count);
}
