// What diagnostics read or call in the other subsystems: the guest machine
// core, the devices, mods, savestates, native code provisioning, netplay and
// the diagnostics units that are not built yet. Until each owner provides its
// own, diag_standins.cpp gives weak placeholders that the real definitions
// replace at link time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/diag_marks.h"
#include "diag/render_diag_types.h"

struct CPUState;

// Guest machine core.
uint64_t psx_get_cycle_count();
uint32_t psx_read_word(uint32_t addr);
void psx_bail_record(uint32_t func, uint32_t sp, uint32_t target, uint32_t ra);
extern uint64_t g_psx_bail_flattened;
extern int g_insn_log_frozen;
int dirty_ram_text_image_registered();
int psx_game_address_in_text(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
void dirty_ram_clear_image_baseline();
void memory_clear_low_boot_scratch();
int dirty_ram_interp_is_active();
int psx_get_in_exception();
// The emulation thread's execution phase (1 interpreter, 2 native overlay,
// 3 translated code, 4 GPU) and the profilers' last-block marker.
int psx_exec_phase();
// The device-service step's periodic sample hook (the guest cycle profile
// installs itself there).
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t now, uint32_t periods, uint64_t due);
// The unusual-mode word follows the store watch the parity trace arms.
void psx_unusual_refresh();
void psx_code_sites_changed();
extern uint32_t i_stat;
extern uint32_t i_mask;
uint8_t* memory_get_scratchpad_ptr();
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_mask;
extern uint32_t g_psx_ram_size;
extern int g_psx_dispatch_depth;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_psx_recursion_func;
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
struct DirtyRamBlockLog {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
// The interpreter's instruction and control-flow logs: each keeps its
// latest record and the number of records made.
struct DirtyRamInsnLog {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
  uint32_t current_tcb, task_ptr, task_mode, task_submode, frame, transferred;
};
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
struct DirtyRamFlowLog {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
// The instruction freeze: arrivals at the physical address (0 = off) are
// counted; at the nth the instruction log stops taking records.
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
int dirty_ram_re954_json(char* buf, int size);
int dirty_ram_xprobe_json(char* buf, int size);
// The execution probe's settings and its watch list (the interpreter's).
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
void dirty_ram_xprobe_watch_set(const char* list);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count();
// Lockstep of compiled code against the interpreter: its record-only mode,
// its frame window and its divergence reports (JSON objects; the length).
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);
int ls_get_diverge_json(char* buf, int size);
int ls_get_func_json(char* buf, int size);

// The debug server's own guest memory reads are kept out of the load/store
// shadow's records while they run.
void ls_suppress_begin();
void ls_suppress_end();
// Side-effect-free word read of RAM, scratchpad or BIOS ROM (0 when refused).
int psx_peek_word(uint32_t addr, uint32_t* out);
// The memory map's own reads (device registers with their side effects).
uint8_t psx_read_byte(uint32_t addr);

// The GPU's widescreen machinery: whether it asks the geometry engine for
// exact back-face signs (the statistics' own functions are in
// runtime/gte/gte_ctx.h, with stand-ins here).
int gpu_ws_precise_nclip_enabled();

// Configuration: the per-game options report, a JSON object; its length.
int game_options_debug_json(char* buf, int size);

// Disc and media devices, host frame, savestates, mods.
void cdrom_notify_game_started();
int stack_profile_json(char* buf, int size);
void boot_state_trigger_capture(CPUState* cpu);
void mod_runtime_on_dispatch(uint32_t target);
// Plugins' console commands and counters (the mod runtime's psx_mod_plugin.h).
extern "C" int psx_mod_run_command(const char* name, const char* arguments, char* output, int output_size);
extern "C" int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                                         uint64_t* overflow);

// Native code provisioning and netplay.
void overlay_loader_get_status(int32_t* active, int32_t* valid_count, int32_t* regions_checked,
                               char* cache_dir, size_t cache_dir_size, char* game_id, size_t game_id_size,
                               uint32_t* regions, int regions_cap, int32_t* regions_copied,
                               uint32_t* last_crc, int32_t* last_file_found);
void overlay_loader_get_counters(int32_t* loads, int32_t* invalidations, int32_t* no_manifest,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* loads_u32, int32_t* revalidations);
int overlay_loader_registered_count();
uint32_t overlay_loader_get_inprogress();
// Guest PC of the native overlay function in progress, 0 when none.
uint32_t overlay_loader_native_inprogress();
int overlay_loader_load_frozen();
// The shadow comparison's calls, divergences and the entry of its first
// divergence (0 when none).
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr);
int psx_netplay_is_resimulating();

// GPU emulation: the display, the emulated VRAM, the backend's wide
// presenter and scale, the widescreen surface, the GP0 word ring's freeze.
struct GpuDisplayInfo;
void gpu_get_display_info(GpuDisplayInfo* out);
uint16_t* gpu_get_vram();
int gpu_vram_bands_take(uint16_t bands[512]);
int gr_scale();
int gr_wide_supported();
int gr_render_wide_display(uint32_t* out, int pitch_bytes, int base, int y, int h);
int32_t ws_nw_extra();
int32_t gpu_ws_netplay_local_viewport_width();
int32_t gpu_ws_netplay_local_viewport_base_x();
void gpu_gp0_ring_set_frozen(int frozen);
// The native-wide picture saved as a PNG: null, or why not (no file then).
const char* write_wide_png(const char* path, int* width, int* height);
// Scan-outs of the display area (native, internal resolution), the whole
// wide surface and its presented width; pixel counts, 0 or less for none.
int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int gr_wide_dump_full(uint32_t* out, int capacity_pixels, int* width, int* height, int base);
int32_t ws_nw_present_width();
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h);
// Host presentation: a staged capture of the next presented picture and
// the on-screen-display text image (0x00RRGGBB rows).
int present_shot_request(const char* path);
uint64_t present_shot_seq();
int present_shot_last_ok();
int host_osd_image(const uint32_t** pixels, int* width, int* height);

// OpenGL renderer: its VRAM copy (deferred while recording), bringing the
// CPU copy up to date, draining the render thread and its status (JSON
// members without braces; the length, 0 or less for nothing).
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
void gl_renderer_sync_cpu();
void gl_renderer_render_thread_sync(const char* reason);
int gl_renderer_render_thread_json(char* buf, size_t size);
// Frame generation's status (JSON members without braces; the length), the
// GL VRAM against the GPU core's (0: no GL pipeline, else 1 + samples) and
// the coherence state beside it.
int gl_renderer_frame_gen_json(char* buf, int size);
int gl_renderer_vram_diff(uint32_t* mismatches, int bbox[4], int (*xy)[2], uint32_t* values);
struct GlDiagRects;
struct GlDiagPack;
void gl_renderer_diag(int* gpu_dirty, GlDiagRects* uploads, GlDiagPack* pack);
// Post effects and interpolation (render/gl/gl_postfx.h, gl_interp.h).
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();
int gl_renderer_post_shader_debug(char* buf, size_t size);
void gl_renderer_bloom_debug(float strength, float threshold, PfxBloomStats* stats);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps);
void gl_renderer_interpolation_source_diag(int* flip_source, int* flip_period, uint64_t* captures,
                                           uint64_t* duplicates);

// Netplay: during a match save states are taken by all peers at one tick,
// started by the host (1 when the request was taken, 0 when refused).
int psx_netplay_active();
int psx_netplay_is_host();
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// The match's status for the debug server (neutral values outside one).
int psx_netplay_rollback_mode();
int psx_netplay_diag_snapshot(char* arch, size_t size, int* seats, int* players);
uint32_t psx_netplay_resolved_through();
int psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim_tick, int32_t* lead);
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_digest, uint32_t* remote_digest);
// Mod runtime: 1 while a mod's function-entry hook runs.
int psx_mod_function_entry_active();

// The movie decoder: whether it decoded within the last `frames` frames.
int mdec_recently_active(int frames);

// Serial port: port 1's button word, the status and control registers.
int sio_get_pad_buttons();
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
// Bytes the serial port has routed since start (never reset).
uint32_t sio_trace_byte_seq();
// What the serial port presents on a port (0 or 1).
int sio_get_pad_buttons_slot(int port);
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_get_pad_twistar(int port, uint8_t out[3]);
int sio_get_pad_analog(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_mode_locked(int port);
// Synthetic host input on the host's event queue: 1 when queued.
extern "C" {
int psx_debug_push_host_key(const char* key_name, int down);
int psx_debug_push_host_button(const char* button_name, int down);
int psx_debug_push_host_mouse(float x, float y, int wheel);
// Host pauses (at most 8; a push is refused during netplay) and the
// diagnostic keys: see host/host_pause_stack.h.
int psx_host_pause_push(const char* reason);
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
int psx_debug_toggle_key(char key, char* text, size_t size);
int psx_debug_menu_host_json(char* out, size_t size);
}

// Geometry engine: where the last store's PC and the frame number live.
void pgxp_set_trace_sources(const uint32_t* pc, const int32_t* frame);

// Guest machine core's idle skip (switch -1 until the first check decides).
extern int g_idle_skip_enabled;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// Diagnostics units built later (ce profile, the phase sampler the debug
// server starts with itself).
void freeze_heartbeat_fatal_dump(const char* reason);
int ce_profile_json(char* buf, int size);
// Starts the phase sampler thread once per process (debug_phase.cpp).
void phase_sampler_start();
int phase_sampler_running();
// One sample at the given platform-clock time (the sampler's step; tests).
void phase_sampler_sample(uint64_t now_ms);

// Dynamic resolution (the host's control): the status members (no braces),
// the length written; a force of the active controller (0 releases) with an
// immediate step, -1 when not active; and the step check: the scales of
// `seq` (comma-separated) stepped through in turn with VRAM compared after
// each, the steps as JSON array members, the hash of VRAM before, the
// mismatches and the level restored at the end; -1 when the renderer offers
// fewer than two scale steps.
int psx_dynres_status_json(char* buf, size_t size);
int psx_dynres_force(int level);
int psx_dynres_check(const char* seq, char* steps, size_t steps_size, uint64_t* hash0, int* mismatches,
                     int* restored);
// Texture replacement and the renderer in use (0 software, 1 OpenGL,
// 2 Vulkan), for the HD texture command.
#include "textures/hd_textures.h"
int gr_backend();

// The host's video services (host/host_video_settings.h) and what the video
// information reads of dynamic resolution, the OpenGL renderer's scale
// record (render/gl/gl_settings.h) and the texture filter.
struct PsxHostVideoSettings;
struct GlScaleInfo;
void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi, int* window_w,
                               int* window_h, int* drawable_w, int* drawable_h);
void psx_video_current(PsxHostVideoSettings* out);
int psx_video_apply_live(const PsxHostVideoSettings* settings);
void psx_video_resolution_applied(int* internal_resolution, int* supersample, int* live_capable,
                                  int* restart_pending);
int psx_debug_window_size(unsigned w, unsigned h);
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive);
void psx_dynres_summary(int* active, int* scale, int* floor, int* ceiling);
int gl_renderer_scale_info(GlScaleInfo* out);
int gl_renderer_get_swap_interval();
int gr_texture_filter();
// The OpenGL renderer's frame-time aggregate and batching sites (render/gl/gl_settings.h).
struct GlPerfAggregate;
int gl_renderer_perf_aggregate(int selector, GlPerfAggregate* out);
int gl_renderer_batch_sites(int table, uint32_t* sites, uint64_t* counts, int capacity);
