// The debug server's command table: every command's name, the family it
// belongs to (one unit of diag/debug_server/ per family), its handler and its
// flags, registered in this order (diag/debug_registry.h) when the host
// attaches the server. The rows of the families the host serves (devices,
// video, host input) carry no handler here: the host binds them. Handlers
// run on the emulation thread inside a poll of the debug server with the
// request's "id" and its whole text, read their keys with the key readers of
// debug_reply.h (or json_get_int / json_get_str), and answer with
// debug_server_send_fmt / _send_line.
//
// Where a command may run. Most commands only read, and are served from
// whichever poll comes first, also one made in the middle of a guest access
// (a serial-port register read, the interpreter's dispatch). A command that
// changes machine, device, renderer or host state, or runs guest code,
// carries DEBUG_CMD_SAFE_POINT: it waits, posted, for the next poll made
// between guest instructions with guest time folded (the host frame, the
// pause loop, the frame pacer's wait, the fatal halt's loop, the interrupt
// check where save states are taken), at most one host frame.
//
// A family whose unit is not built yet has its commands answer
// {"id":N,"ok":false,"error":"not implemented"}; building the family means
// replacing handle_not_implemented in its rows (and flagging those rows).
#pragma once

#include "diag/debug_registry.h"
#include "codegen/overlay_debug.h"
#include "diag/debug_server/debug_server.h"

// The rows the server registers.
enum : int { DEBUG_COMMAND_COUNT = 371 };
// Registers every family's table, in order (debug_server_attach does it).
void debug_server_register_commands();

// One family's rows.
struct DebugCommandFamily {
  const DebugCommand* rows;
  int count;
};
// The overlay family (debug_commands_overlays.cpp): its own object, so a
// test that links the server alone registers these rows and no others.
enum : int { DEBUG_OVERLAY_COMMAND_COUNT = 23 };
extern const DebugCommand kDebugOverlayCommands[DEBUG_OVERLAY_COMMAND_COUNT];

// Written RAM pages, data shards, event granularity (debug_cmd_ram_pages.cpp).
void handle_data_shards(int id, const char* request);
void handle_overlay_dump(int id, const char* request);
void handle_overlay_static_entries(int id, const char* request);
void handle_overlay_native_event_granularity(int id, const char* request);

// The dirty-RAM interpreter (debug_cmd_interp.cpp).
void handle_kernel_bless(int id, const char* request);
void handle_dirty_ram_stats(int id, const char* request);
void handle_dirty_ram_unsupported(int id, const char* request);
void handle_dirty_block_log(int id, const char* request);
void handle_dirty_flow_log(int id, const char* request);
void handle_dirty_insn_log(int id, const char* request);
void handle_dirty_insn_dump_file(int id, const char* request);
void handle_dirty_block_dump_file(int id, const char* request);
void handle_dirty_break_range(int id, const char* request);
void handle_dirty_break_clear(int id, const char* request);
void handle_dirty_break_state(int id, const char* request);
void handle_dirty_insn_gate(int id, const char* request);
void handle_insn_freeze(int id, const char* request);
void handle_insn_freeze_status(int id, const char* request);
void handle_insn_freeze_target(int id, const char* request);
void handle_s3_smear_watch(int id, const char* request);
void handle_callret_watch(int id, const char* request);
void handle_insn_freeze_snapshot(int id, const char* request);
void handle_ra_load_watch(int id, const char* request);

// Parity, device and event rings.
void handle_parity_dump(int id, const char* request);
void handle_parity_ctl(int id, const char* request);
void handle_devtrace_dump(int id, const char* request);
void handle_devtrace_ctl(int id, const char* request);
void handle_event_ring_dump(int id, const char* request);
void handle_event_ring_tail(int id, const char* request);
void handle_event_ring_clear(int id, const char* request);

// Execution control, frame history, snapshots and savestates.
void handle_ping(int id, const char* request);
void handle_frame(int id, const char* request);
void handle_record_frame(int id, const char* request);
void handle_record_frame_dump(int id, const char* request);
void handle_rewind_status(int id, const char* request);
void handle_savestate(int id, const char* request);
void handle_savestate_status(int id, const char* request);
void handle_snapshot_status(int id, const char* request);
void handle_pause(int id, const char* request);
void handle_continue(int id, const char* request);
void handle_step(int id, const char* request);
void handle_run_to_frame(int id, const char* request);
void handle_history(int id, const char* request);
void handle_get_frame(int id, const char* request);
void handle_frame_range(int id, const char* request);
void handle_frame_timeseries(int id, const char* request);
void handle_first_failure(int id, const char* request);
void handle_read_frame_ram(int id, const char* request);
void handle_set_snapshot(int id, const char* request);
void handle_get_snapshots(int id, const char* request);
void handle_quit(int id, const char* request);

// Function-entry statistics, filters and dispatch.
void handle_dispatch_stats(int id, const char* request);
void handle_segment_misses(int id, const char* request);
void handle_dispatch_check(int id, const char* request);
void handle_dispatch_tail(int id, const char* request);
void handle_fn_filter(int id, const char* request);
void handle_fn_disable(int id, const char* request);
void handle_fn_clear(int id, const char* request);
void handle_fn_stats(int id, const char* request);
void handle_fn_entry_dump(int id, const char* request);
void handle_fn_entry_tail(int id, const char* request);
void handle_fn_exit_dump(int id, const char* request);

// BIOS calls, natively handled calls, TTY, event control blocks and GPU
// transfer histories.
void handle_fntrace_arm(int id, const char* request);
void handle_fntrace_arm_clear(int id, const char* request);
void handle_fntrace_armed(int id, const char* request);
void handle_fntrace_clear(int id, const char* request);
void handle_fntrace_dump(int id, const char* request);
void handle_unknown_dispatch_log(int id, const char* request);
void handle_bioscall_dump(int id, const char* request);
void handle_guest_tty_dump(int id, const char* request);
void handle_bios_info(int id, const char* request);
void handle_hle_dump(int id, const char* request);
void handle_evcb_snapshot(int id, const char* request);
void handle_evcb_walk_dump(int id, const char* request);
void handle_evcb_walk_stats(int id, const char* request);
void handle_a0_history(int id, const char* request);
void handle_c0_history(int id, const char* request);

// Guest memory and registers.
void handle_record_reads_dump(int id, const char* request);
void handle_get_registers(int id, const char* request);
void handle_read_ram(int id, const char* request);  // also dump_ram
void handle_write_ram(int id, const char* request);
void handle_mem_words(int id, const char* request);

// Guest threads, restores and call focus.
void handle_restore_trace(int id, const char* request);
void handle_restore_trace_window(int id, const char* request);
void handle_restore_trace_clear(int id, const char* request);
void handle_thread_trace(int id, const char* request);
void handle_thread_trace_clear(int id, const char* request);
void handle_thread_ctx_ring(int id, const char* request);
void handle_call_focus_dump(int id, const char* request);
void handle_call_focus_stats(int id, const char* request);
void handle_call_focus_reset(int id, const char* request);

// Saved-register and probe traces, profiles and lockstep.
void handle_lockstep(int id, const char* request);
void handle_lockstep_func(int id, const char* request);
void handle_stack_profile(int id, const char* request);
void handle_ce_profile(int id, const char* request);
void handle_synth_recurse(int id, const char* request);
void handle_sreg_trace_dump(int id, const char* request);
void handle_sreg_trace_find(int id, const char* request);
void handle_sreg_trace_stats(int id, const char* request);
void handle_sreg_trace_clear(int id, const char* request);
void handle_probe_trace(int id, const char* request);
void handle_probe_clear(int id, const char* request);

// Write traces and watchpoints.
void handle_watch(int id, const char* request);
void handle_unwatch(int id, const char* request);
void handle_wtrace_add(int id, const char* request);  // also wtrace_arm
void handle_wtrace_del(int id, const char* request);  // also wtrace_disarm
void handle_wtrace_disarm_all(int id, const char* request);
void handle_wtrace_clear(int id, const char* request);  // also wtrace_reset
void handle_wtrace_ranges(int id, const char* request);
void handle_wtrace_dump(int id, const char* request);
void handle_wtrace_stats(int id, const char* request);
void handle_wtrace_boot_dump(int id, const char* request);
void handle_wtrace_boot_summary(int id, const char* request);
void handle_wtrace_boot_stats(int id, const char* request);
void handle_wtrace_boot_clear(int id, const char* request);  // wtrace_boot_reset
void handle_wtrace_all_dump(int id, const char* request);
void handle_wtrace_all_stats(int id, const char* request);
void handle_wtrace_all_reset(int id, const char* request);
void handle_wtrace_trans_dump(int id, const char* request);
void handle_wtrace_trans_stats(int id, const char* request);
void handle_wtrace_trans_reset(int id, const char* request);
void handle_wtrace_range(int id, const char* request);

// Read and MMIO traces.
void handle_mmio_dump(int id, const char* request);
void handle_mmio_clear(int id, const char* request);
void handle_rtrace_dump(int id, const char* request);
void handle_rtrace_clear(int id, const char* request);
void handle_rtrace_arm(int id, const char* request);
void handle_rtrace_ranges(int id, const char* request);
void handle_rtrace_stats(int id, const char* request);

// PC probes, cycle watches and cross probes.
void handle_xprobe(int id, const char* request);
void handle_xprobe_arm(int id, const char* request);
void handle_xprobe_watch(int id, const char* request);
void handle_cyc_watch(int id, const char* request);
void handle_cyc_watch_dump(int id, const char* request);
void handle_cyc_watch_clear(int id, const char* request);
void handle_pc_probe_arm(int id, const char* request);
void handle_pc_probe_dump(int id, const char* request);
void handle_pc_probe_clear(int id, const char* request);

// GPU state, VRAM and the display ring (debug_cmd_picture.cpp).
void handle_gpu_state(int id, const char* request);
void handle_gpu_opcodes(int id, const char* request);
void handle_gpu_ring_stats(int id, const char* request);
void handle_gpu_frame_dump(int id, const char* request);
void handle_gp1_dump(int id, const char* request);
void handle_vram_peek(int id, const char* request);
void handle_gl_fbo_peek(int id, const char* request);
void handle_gl_vram_diff(int id, const char* request);
void handle_disp_ring(int id, const char* request);
void handle_display_ring_stats(int id, const char* request);
void handle_display_ring_get(int id, const char* request);
void handle_display_ring_aux(int id, const char* request);
// Screenshots (debug_cmd_screenshots.cpp).
void handle_screenshot(int id, const char* request);
void handle_screenshot_file(int id, const char* request);
void handle_screenshot_hires(int id, const char* request);
void handle_present_shot(int id, const char* request);
void handle_present_shot_seq(int id, const char* request);
void handle_host_osd_shot(int id, const char* request);
void handle_dump_buffer(int id, const char* request);
void handle_wide_full(int id, const char* request);
void handle_screenshot_wide_hires(int id, const char* request);
void handle_wide_shot(int id, const char* request);
// Host profiling, frame fingerprints and the capture mark
// (debug_cmd_host_profile.cpp).
void handle_starv_ring(int id, const char* request);
void handle_gcp_ring(int id, const char* request);
void handle_latency(int id, const char* request);
void handle_vk_perf(int id, const char* request);
void handle_frame_fingerprint(int id, const char* request);
void handle_host_profile(int id, const char* request);
void handle_host_span_ring(int id, const char* request);
void handle_frame_wall_ring(int id, const char* request);
void handle_capture_mark(int id, const char* request);

// Presentation rings and frame performance.
void handle_nclip_stats(int id, const char* request);
// The GPU timeline, the present rings and the thumbnails
// (debug_cmd_present_rings.cpp).
void handle_gpu_timeline(int id, const char* request);
void handle_present_ring(int id, const char* request);
void handle_gl_present_ring(int id, const char* request);
void handle_gl_coh_ring(int id, const char* request);
void handle_present_image_ring_stats(int id, const char* request);
void handle_present_image_ring_get(int id, const char* request);
void handle_frame_perf(int id, const char* request);
void handle_batch_sites(int id, const char* request);

// Render passes, renderer switches and dynamic resolution.
void handle_render_thread(int id, const char* request);
void handle_frame_gen(int id, const char* request);
void handle_hd_textures(int id, const char* request);
void handle_post_aa(int id, const char* request);
void handle_post_shader(int id, const char* request);
void handle_bloom(int id, const char* request);
void handle_gl_interp(int id, const char* request);
void handle_quib_freshfix(int id, const char* request);
void handle_texture_lod(int id, const char* request);
void handle_accurate_blending(int id, const char* request);
void handle_texture_filter(int id, const char* request);
void handle_dithering(int id, const char* request);
void handle_gl_ws_ablate(int id, const char* request);
void handle_gl_wide_fast(int id, const char* request);
void handle_gl_texwin_batch(int id, const char* request);

// Widescreen.
void handle_ws_aspect_cone_site(int id, const char* request);
void handle_ws_margin(int id, const char* request);
void handle_ws_hud_mode(int id, const char* request);
void handle_ws_tag_stats(int id, const char* request);
void handle_ws_aspect(int id, const char* request);
void handle_ws_backdrop_ring(int id, const char* request);
void handle_ws_ui_groups(int id, const char* request);
void handle_ws_backdrop_margin(int id, const char* request);
void handle_ws_backdrop_stretch(int id, const char* request);
void handle_ws_dbg_stretch(int id, const char* request);
void handle_ws_far_threshold(int id, const char* request);
void handle_ws_dome(int id, const char* request);
void handle_ws_dome_probe(int id, const char* request);
void handle_ws_census(int id, const char* request);

// Frame trace.
void handle_frame_trace(int id, const char* request);
void handle_render_pass_stats(int id, const char* request);
void handle_render_pass_dump(int id, const char* request);
void handle_render_pass_refuse(int id, const char* request);
void handle_stereo_stats(int id, const char* request);
void handle_stereo_dump(int id, const char* request);
void handle_openxr_stats(int id, const char* request);
void handle_openxr_control(int id, const char* request);
void handle_openxr_views(int id, const char* request);
void handle_openxr_input(int id, const char* request);
void handle_openxr_hands(int id, const char* request);

// Precision tracking and draw contexts.
void handle_ctx_draw(int id, const char* request);
void handle_geom_correction(int id, const char* request);
void handle_pgxp(int id, const char* request);
void handle_pgxp_tri_ring(int id, const char* request);
void handle_pgxp_store_ring(int id, const char* request);
void handle_pgxp_shadow(int id, const char* request);
void handle_pgxp_miss_ring(int id, const char* request);
void handle_capture_quads(int id, const char* request);
void handle_get_quads(int id, const char* request);
void handle_gte_state(int id, const char* request);
void handle_gte_ring_dump(int id, const char* request);
void handle_gte_intpl_dump(int id, const char* request);
void handle_gte_frame_stats(int id, const char* request);
void handle_gte_latch_dump(int id, const char* request);

// Mods, netplay, translation and game options.
void handle_game_options(int id, const char* request);
void handle_xlate(int id, const char* request);
void handle_netplay_status(int id, const char* request);
void handle_host_launch_timings(int id, const char* request);
void handle_mod_cmd(int id, const char* request);
void handle_mod_counters(int id, const char* request);
void handle_resident_status(int id, const char* request);
void handle_resident_events(int id, const char* request);

// Pad input, input routes and host input.
void handle_set_input(int id, const char* request);
void handle_press(int id, const char* request);
void handle_clear_input(int id, const char* request);
void handle_pad_status(int id, const char* request);
void handle_input_route_clear(int id, const char* request);
void handle_input_route_append(int id, const char* request);
void handle_input_route_start(int id, const char* request);
void handle_input_route_stop(int id, const char* request);
void handle_input_route_status(int id, const char* request);
void handle_host_key(int id, const char* request);
void handle_host_button(int id, const char* request);
void handle_host_mouse(int id, const char* request);

// Serial port.
void handle_chain_trace(int id, const char* request);
void handle_sio_state(int id, const char* request);
void handle_sio_arm_audit(int id, const char* request);
void handle_sio_burst_stats(int id, const char* request);
void handle_pace_state(int id, const char* request);
void handle_sio_trace(int id, const char* request);
void handle_sio_trace_window(int id, const char* request);
void handle_sio_ctrl_reg_trace(int id, const char* request);
void handle_sio_ctrl_reg_window(int id, const char* request);
void handle_sio_ctrl_reg_clear(int id, const char* request);
void handle_sio_irq_dump(int id, const char* request);
void handle_sio_irq_window(int id, const char* request);
// Memory cards (debug_cmd_cards.cpp).
void handle_mc_status(int id, const char* request);
void handle_card_buffer_dump(int id, const char* request);
void handle_card_trace_dump(int id, const char* request);
void handle_card_txn_dump(int id, const char* request);
void handle_card_read_summary(int id, const char* request);
void handle_card_read_summary_reset(int id, const char* request);
void handle_card_data_writes(int id, const char* request);
void handle_card_data_writes_reset(int id, const char* request);
void handle_card_handoff(int id, const char* request);
void handle_card_mgr_trace(int id, const char* request);
void handle_card_mgr_clear(int id, const char* request);
void handle_sio_pc_trace(int id, const char* request);
void handle_sio_pc_window(int id, const char* request);

// Phase sampler.
void handle_phase_profile(int id, const char* request);
void handle_phase_hot(int id, const char* request);
void handle_idle_skip(int id, const char* request);
