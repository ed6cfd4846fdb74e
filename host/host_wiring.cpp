// host_wire_layers (see host_wiring.h): the game options' guest reader, the
// machine's native-code table, the texture packs' renderer table, the GPU's
// renderer, upload-observer and mod-packet tables, the diagnostics' machine
// table, the freeze heartbeat's sources, the crash report's sections, the
// debug server's probes, the save states' front end, the mod API's host
// operations, the mods' disc overlay, the running match's queries, the
// interrupt check's safe-point polls, the save slots' disc scope, the
// session's lobby and host steps, the input code's table and the renderer's
// sources.
#include "host/host_wiring.h"

#include "codegen/codegen_game.h"
#include "codegen/overlay_loader.h"
#include "config/game_options.h"
#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_machine.h"
#include "diag/freeze_heartbeat.h"
#include "diag/guest_cycle_profile.h"
#include "host/host_debug_cmds.h"
#include "host/host_display_aspect.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_mod_input.h"
#include "host/host_mod_requests.h"
#include "host/host_netplay.h"
#include "host/host_overlay.h"
#include "host/host_savestate.h"
#include "launcher/lnch_netplay.h"
#include "launcher/vantro_launcher.h"
#include "mods/mod_disc_overlay.h"
#include "mods/mod_hooks.h"
#include "mods/mod_host_ops.h"
#include "mods/mod_netplay.h"
#include "mods/mod_texture_banks.h"
#include "mods/psx_mod_plugin.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/np_entry_functions.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_diag.h"
#include "net/session/rollback.h"
#include "net/session/selfcheck.h"
#include "net/session/session_neighbours.h"
#include "render/enhance/enhance_mod_services.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_sources.h"
#include "runtime/core/core_diag_machine.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_match.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/disc_hooks.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_wiring.h"
#include "runtime/input/input_upper.h"
#include "state/boot_state.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "state/state_frontend.h"
#include "state/state_mods.h"
#include "textures/hd_textures.h"

namespace {

void wire_diagnostics() {
  DiagMachine machine = {};
  psx_core_diag_machine(&machine);
  machine.native_block = overlay_loader_get_inprogress;
  machine.native_function = overlay_loader_native_inprogress;
  machine.game_started = boot_state_on_game_started;
  machine.dispatch_seen = mod_runtime_on_dispatch;
  diag_set_machine(&machine);
  guest_cycle_profile_set_word_sources({&g_exec_phase, &g_psx_irq.in_exception, overlay_loader_native_inprogress_word()});
  static const FreezeMachine kFreeze = {freeze_machine_read, mdec_recently_active, debug_server_freeze_traces};
  freeze_heartbeat_set_machine(&kFreeze);
  psx_crash_trace_add_section(overlay_crash_section);
  psx_crash_trace_add_section(interp_crash_section);
  debug_server_attach();
  host_debug_bind_commands();
}

// The game options read their fields in guest RAM through the memory map.
void wire_config() { game_options_set_reader(psx_read_byte); }

// What save states and rewind show through the host: the follow-up after a
// load, the toasts, the key labels.
void wire_state() {
  static const StateFrontend kFront = {psx_frontend_on_savestate_loaded, psx_frontend_on_savestate_notify,
                                       psx_frontend_on_savestate_refused, host_osd_push, host_keymap_label};
  state_set_frontend(&kFront);
}

// What the mod API's requests ask of the host.
void wire_mods() {
  static const ModHostOps kOps = {host_mod_set_disc_speed,
                                  host_mod_set_load_acceleration,
                                  host_mod_set_bezel_artwork,
                                  host_mod_set_fixed_display_aspect,
                                  host_mod_set_adaptive_display_aspect,
                                  host_mod_set_host_rumble,
                                  host_mod_set_rewind_blocked,
                                  host_mod_allow_direct_shortcut};
  mod_host_ops_set(&kOps);
  mod_hooks_wire();
  static const StateModQueries kStateMods = {psx_mod_netplay_savestates_supported, psx_mod_netplay_has_state_digest,
                                             psx_mod_netplay_state_digest};
  state_set_mod_queries(&kStateMods);
  gpu_vblank_listen(mod_runtime_on_vblank);
  gpu_set_counter_sink(psx_mod_counter_add);
  static const GpuModPackets kPackets = {mod_texture_packet_bank, mod_texture_packet_precision};
  gpu_set_mod_packets(&kPackets);
  static const PsxDiscOverlay kDisc = {mod_runtime_disc_extent_start, mod_runtime_disc_sector_count,
                                       mod_runtime_read_disc_extent,  mod_runtime_patch_disc_sector,
                                       mod_runtime_cdda_track_count,  mod_runtime_cdda_track_start,
                                       mod_runtime_read_cdda_sector};
  psx_disc_overlay_set(&kDisc);
}

// What the layers under netplay ask of a running match, what the session
// asks of the lobby and the host, and the lobby's functions behind the
// launcher's netplay table.
void wire_match() {
  static const PsxMatchQueries kMatch = {.active = psx_netplay_active,
                                         .resimulating = psx_netplay_is_resimulating,
                                         .selfcheck_resim = psx_selfcheck_resim_active,
                                         .local_view_clear = psx_netplay_local_view_clear,
                                         .local_port = psx_netplay_local_port,
                                         .is_host = psx_netplay_is_host,
                                         .sim_tick = psx_netplay_sim_tick,
                                         .sticky_pc = psx_netplay_rb_sticky_bb_pc,
                                         .selfcheck_enabled = psx_selfcheck_enabled,
                                         .cd_bisect_active = psx_netplay_cd_bisect_active,
                                         .pump = psx_netplay_pump,
                                         .recover_null_pc = psx_netplay_rb_recover_null_pc};
  psx_match_set(&kMatch);
  // The interrupt check's safe-point polls, in this order: a pending save or
  // load first, then the match's snapshot, the self-check, rewind's capture.
  psx_safe_point_poll_add(savestate_poll);
  psx_safe_point_poll_add(psx_netplay_poll_snap);
  psx_safe_point_poll_add(psx_selfcheck_poll);
  psx_safe_point_poll_add(psx_rewind_poll);
  cdrom_set_disc_scope_listener(savestate_set_disc_scope);
  static const SessionUpper kUpper = {psx_lobby_connected,
                                      psx_lobby_in_lobby,
                                      psx_lobby_is_host,
                                      psx_lobby_join_info,
                                      psx_lobby_launch_pending,
                                      psx_lobby_default_url,
                                      psx_lobby_pump,
                                      psx_lobby_turn_credentials,
                                      psx_lobby_request_turn_credentials,
                                      psx_lobby_ice_take_hub,
                                      psx_lobby_ice_take_guest_agent,
                                      psx_lobby_ice_launch_error,
                                      psx_lobby_ice_destroy_agent,
                                      psx_lobby_poll_signal,
                                      psx_lobby_send_signal,
                                      psx_lobby_set_last_error,
                                      psx_frontend_netplay_force_sw_gpu,
                                      psx_frontend_on_rb_snap_loaded};
  session_upper_set(&kUpper);
  lnch_netplay_set_entries(np_entry_table());
}

// What the enhancements use of the mod runtime (a pass's hook context,
// options, guest memory as plugins see it), and what the OpenGL renderer
// draws from above it: the rewind strip and the mods' texture banks.
int mod_match_needs_banks() { return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks(); }

void wire_renderer() {
  static const EnhanceModServices kMod = {mod_runtime_function_entry_context_save,
                                          mod_runtime_function_entry_context_restore,
                                          psx_mod_option_value,
                                          psx_mod_read_half,
                                          psx_mod_read_word,
                                          psx_mod_write_half,
                                          psx_mod_write_word};
  enhance_mod_services_set(&kMod);
  static const GlSources kSources = {psx_rewind_overlay_image, psx_rewind_slide, mod_texture_bank_batchable,
                                     mod_texture_bank_pixels, mod_match_needs_banks};
  gl_sources_set(&kSources);
}

// What the input code asks of the self-check, the Start diagnostics, rewind
// and the host's menus. The Start diagnostics' switches are read once here,
// so the pad sampler knows from its first frame whether they watch.
void wire_input() {
  static const InputUpper kInput = {
      psx_selfcheck_mash_override,
      psx_selfcheck_note_pad,
      psx_selfcheck_input_locked,
      psx_start_consumer_offline_frame,
      psx_start_consumer_note,
      psx_start_bisect_log,
      psx_netplay_rb_tip_holding,
      psx_rewind_is_open,
      [] { return g_rewind_enabled && !psx_rewind_title_blocked() ? 1 : 0; },
      [] { return host_savestate_menu_is_open() ? 1 : 0; },
      host_osd_push,
  };
  input_set_upper(&kInput);
  pad_watch_set(PAD_WATCH_START_CONSUMER, psx_start_consumer_enabled() != 0);
  pad_watch_set(PAD_WATCH_START_BISECT, psx_start_bisect_enabled() != 0);
}

}  // namespace

void host_wire_layers() {
  static bool s_wired = false;
  if (s_wired) return;
  s_wired = true;
  wire_config();
  overlay_loader_wire();
  psx_game_codegen_set_relaunch_program(vantro_relaunch_exe);
  gl_renderer_wire_hd_textures();
  gl_renderer_wire_gpu();
  hd_textures_wire_gpu();
  wire_diagnostics();
  wire_state();
  wire_mods();
  wire_match();
  wire_input();
  wire_renderer();
}
