// The debug server's neighbours for the diagnostics tests, which link the
// server without the layers it reads: weak definitions that answer "nothing
// there" (no cycles, no RAM, no loader, no renderer, switches that hold what
// was set). A test's own strong definition (fake_core.cpp,
// command_machine.cpp, a test file's) replaces any of them.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <vector>


#include "codegen/overlay_debug.h"
#include "codegen/overlay_loader.h"
#include "config/game_options.h"
#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/crash_trace.h"
#include "diag/debug_files.h"
#include "diag/debug_json.h"
#include "diag/debug_registry.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_interp_watch.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_wire.h"
#include "diag/device_trace.h"
#include "diag/diag_host.h"
#include "diag/diag_marks.h"
#include "diag/diag_probes.h"
#include "diag/diag_ring.h"
#include "diag/diag_stream.h"
#include "diag/event_ring.h"
#include "diag/fntrace.h"
#include "diag/frame_trace.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "diag/host_sampler.h"
#include "diag/host_span_ring.h"
#include "diag/latency_ring.h"
#include "diag/launch_timing.h"
#include "diag/parity_trace.h"
#include "diag/present_image_ring.h"
#include "diag/present_ring.h"
#include "diag/profilers.h"
#include "diag/psx_diag.h"
#include "diag/psx_segment_miss.h"
#include "diag/render_diag_types.h"
#include "diag/starvation_ring.h"
#include "mods/mod_hooks.h"
#include "mods/psx_mod_plugin.h"
#include "mods/text_xlate_codec.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_sync.h"
#include "platform/plat_file.h"
#include "platform/plat_net.h"
#include "platform/plat_number.h"
#include "platform/plat_paths.h"
#include "platform/plat_random.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "render/enhance/openxr.h"
#include "render/enhance/render_pass.h"
#include "render/enhance/xr_stereo.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_render_pass_async.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "render/gl/gl_stereo.h"
#include "render/link/host_render_services.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/devices/psx_hash.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_wide_png.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/psx_exec_ctx_bench.h"
#include "runtime/input/host_input_debug.h"
#include "runtime/input/memcard.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_diag.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "textures/hd_textures.h"


// Gives every neighbour function or variable the server reads a definition that the linker drops
// when a strong one of the same name exists. Most answers follow one pattern: counts are zero,
// rings are null, output arguments are cleared and requests return a refusal. Some setters instead
// store into two groups of file-local switches, which their getters read back. The overlay
// commands all pass on to one common handler. Last, a static initializer attaches the server
// before main runs, so a test can send commands without any set-up of its own.
#define DIAG_WEAK __attribute__((weak))


// ---- the machine, its devices, mods, save states, netplay
DIAG_WEAK uint64_t psx_get_cycle_count() { return 0; }
// The parameter types are part of a C++ symbol name, so a strong definition replaces a weak one
// here only when its parameters match exactly. With other types it becomes a separate overload and
// this answer stays in use.
DIAG_WEAK uint32_t psx_read_word(uint32_t) { return 0; }
DIAG_WEAK void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
DIAG_WEAK uint64_t g_psx_bail_flattened = 0;
DIAG_WEAK int g_insn_log_frozen = 0;
DIAG_WEAK int dirty_ram_text_image_registered() { return 0; }
// Masking with 0x1FFFFFFF drops the segment bits, so every segment form of an address gives the
// same answer. The range includes its start and excludes its end: 0x80012340 becomes 0x12340 and
// is inside, while 0x800AC000 becomes 0xAC000 and is outside. Unlike most answers here it depends
// on the argument, so a test can have addresses on both sides.
DIAG_WEAK int psx_game_address_in_text(uint32_t addr) {
  uint32_t p = addr & 0x1FFFFFFFu;
  return p >= 0x10000u && p < 0xAC000u;
}
DIAG_WEAK int psx_game_text_native_ok(uint32_t) { return 0; }
DIAG_WEAK void dirty_ram_clear_image_baseline() {}
DIAG_WEAK void memory_clear_low_boot_scratch() {}
DIAG_WEAK int dirty_ram_interp_is_active() { return 0; }
DIAG_WEAK int psx_get_in_exception() { return 0; }
DIAG_WEAK int psx_exec_phase() { return 0; }
DIAG_WEAK uint32_t psx_cycle_sample_period = 0;
// A pointer to a function, null until a test or the server sets it. Together with the period of 0
// above, sampling starts switched off.
DIAG_WEAK void (*psx_cycle_sample_hook)(uint64_t, uint32_t, uint64_t) = nullptr;
DIAG_WEAK void psx_unusual_refresh() {}
DIAG_WEAK void psx_code_sites_changed() {}
DIAG_WEAK uint32_t i_stat = 0;
DIAG_WEAK uint32_t i_mask = 0;
DIAG_WEAK uint8_t* memory_get_scratchpad_ptr() { return nullptr; }
DIAG_WEAK void ls_suppress_begin() {}
DIAG_WEAK void ls_suppress_end() {}
// Returning 0 means no word was read, and the output word is left as the caller had it.
// psx_read_byte below has no such signal: its 0 is simply the value.
DIAG_WEAK int psx_peek_word(uint32_t, uint32_t*) { return 0; }
DIAG_WEAK uint8_t psx_read_byte(uint32_t) { return 0; }
DIAG_WEAK uint8_t* g_psx_ram = nullptr;
// The mask keeps its 2 MiB value although the RAM pointer is null and the size is 0. Masking an
// address therefore still gives an in-range offset, but says nothing about whether there is memory
// behind it; that has to be read from the pointer or the size.
DIAG_WEAK uint32_t g_psx_ram_mask = 0x1FFFFF;
DIAG_WEAK uint32_t g_psx_ram_size = 0;
DIAG_WEAK int g_psx_dispatch_depth = 0;
DIAG_WEAK uint64_t g_dirty_ram_unsupported_midblock = 0;
DIAG_WEAK uint32_t g_dirty_ram_last_unsupported_entry = 0;
DIAG_WEAK uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
DIAG_WEAK uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
DIAG_WEAK uint32_t g_dirty_ram_last_unsupported_insns = 0;
DIAG_WEAK uint32_t g_dirty_ram_last_unsupported_pc = 0;
DIAG_WEAK uint32_t g_dirty_ram_last_unsupported_insn = 0;
DIAG_WEAK const char* g_dirty_ram_last_unsupported_reason = nullptr;
DIAG_WEAK uint32_t g_psx_recursion_func = 0;
DIAG_WEAK uint32_t g_psx_recent_fn[64] = {};
DIAG_WEAK uint32_t g_psx_recent_fn_i = 0;
DIAG_WEAK DirtyRamBlockLog g_dirty_ram_block_log = {};
DIAG_WEAK uint64_t g_dirty_ram_block_log_seq = 0;
// The attribute stands ahead of the type, so it applies to all five counters of this declaration
// and not just to the first. A test can replace any one of them alone.
DIAG_WEAK uint64_t g_dirty_ram_insns_run = 0, g_dirty_ram_blocks_run = 0, g_dirty_ram_native_handoffs = 0,
                   g_dirty_ram_guard_yields = 0, g_dirty_ram_aborts = 0;
DIAG_WEAK DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS] = {};
DIAG_WEAK uint32_t dirty_ram_get_bitmap() { return 0; }
DIAG_WEAK uint32_t dirty_ram_get_bitmap_word(unsigned) { return 0; }
DIAG_WEAK unsigned dirty_ram_get_bitmap_word_count() { return 0; }
DIAG_WEAK uint64_t dirty_ram_text_native_blocked() { return 0; }
DIAG_WEAK int dirty_ram_text_diverged_pages() { return 0; }
DIAG_WEAK uint32_t dirty_ram_text_modified_bitmap_word(unsigned) { return 0; }
DIAG_WEAK uint32_t dirty_ram_text_diverged_bitmap_word(unsigned) { return 0; }
// Both results are written without a null check, so a caller has to pass two valid pointers.
DIAG_WEAK void dirty_ram_text_exact_mismatch_stats(uint64_t* m, DirtyRamMismatch* last) {
  *m = 0;
  *last = {};
}
DIAG_WEAK void psx_kernel_bless_stats(PsxKernelBlessStats* out) { *out = {}; }
DIAG_WEAK uint32_t g_callret_lo = 0, g_callret_hi = 0;
// The 64 entries go with g_callret_seq, which counts records. While the sequence is 0 no slot
// holds a real record, even though the zeroed slots can be read.
DIAG_WEAK CallRetEntry g_callret_ring[64] = {};
DIAG_WEAK uint64_t g_callret_seq = 0;
DIAG_WEAK DirtyRamInsnLog g_dirty_ram_insn_log = {};
DIAG_WEAK void ds_set_enabled(int) {}
// The text is a bare JSON member without braces, to be placed inside an object the caller opens
// and closes. The result is the 11 characters of that member, not counting the terminator.
DIAG_WEAK int ds_stats_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "\"enabled\":0"); }
DIAG_WEAK int g_event_step_conservative = 0;
DIAG_WEAK uint32_t crc32_compute(const void*, size_t) { return 0; }
DIAG_WEAK uint64_t g_dirty_ram_insn_log_seq = 0;
DIAG_WEAK DirtyRamFlowLog g_dirty_ram_flow_log = {};
DIAG_WEAK uint64_t g_dirty_ram_flow_log_seq = 0;
DIAG_WEAK uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;
DIAG_WEAK int dirty_ram_re954_json(char*, int) { return 0; }
DIAG_WEAK int dirty_ram_xprobe_json(char*, int) { return 0; }
DIAG_WEAK void dirty_ram_xprobe_arm(int, int, int) {}
DIAG_WEAK void dirty_ram_xprobe_watch_set(const char*) {}
DIAG_WEAK int dirty_ram_xprobe_watch_get(int, uint32_t*) { return 0; }
DIAG_WEAK int dirty_ram_xprobe_watch_count() { return 0; }
DIAG_WEAK void ls_set_window(uint32_t, uint32_t) {}
DIAG_WEAK void ls_set_record_only(int) {}
DIAG_WEAK void ls_func_set_window(uint32_t, uint32_t) {}
DIAG_WEAK void ls_func_set_record_only(int) {}
// The size is tested before the cast: zero or a negative int turned into size_t would otherwise be
// taken as a huge limit by snprintf. With room enough the result is 29, the length of the text
// without its terminator. Unlike ds_stats_json, this is a complete object.
DIAG_WEAK int ls_get_diverge_json(char* buf, int size) {
  return size > 0 ? std::snprintf(buf, size_t(size), "{\"found\":false,\"kind\":\"none\"}") : 0;
}
DIAG_WEAK int ls_get_func_json(char* buf, int size) {
  return size > 0 ? std::snprintf(buf, size_t(size), "{\"found\":false,\"kind\":\"none\"}") : 0;
}

DIAG_WEAK void cdrom_notify_game_started() {}
// The state module defines it; this one serves programs linked without it
// (the lower subsystems' tests).
DIAG_WEAK void boot_state_trigger_capture(CPUState*) {}
DIAG_WEAK void mod_runtime_on_dispatch(uint32_t) {}
// C linkage gives the symbol a plain name, and a replacement must be declared the same way to take
// over. The output becomes an empty string before the -1 is returned, so a caller that prints it
// regardless shows nothing instead of stale bytes.
extern "C" DIAG_WEAK int psx_mod_run_command(const char*, const char*, char* output, int output_size) {
  if (output && output_size > 0) output[0] = '\0';
  return -1;
}
// The count of 0 is the result to go by: the name and value arrays are not written. The overflow
// counter is the one output that is cleared, and it may be null.
extern "C" DIAG_WEAK int psx_mod_counters_snapshot(const char**, uint64_t*, uint64_t*, int, uint64_t* overflow) {
  if (overflow) *overflow = 0;
  return 0;
}

// The overlay loader defines these; they serve programs linked without it
// (the lower subsystems' tests), which diagnostics still read.
DIAG_WEAK void overlay_loader_get_status(int32_t* active, int32_t* valid_count, int32_t* regions_checked,
                                         char* cache_dir, size_t cache_dir_size, char* game_id,
                                         size_t game_id_size, uint32_t*, int, int32_t* regions_copied,
                                         uint32_t* last_crc, int32_t* last_file_found) {
  // Every output is optional, so a caller can ask for just the fields it wants. The two strings
  // need a non-zero size as well as a pointer, because even an empty string takes one byte for its
  // terminator. The array argument without a name is not written; the count of regions copied, set
  // to 0, tells the caller so.
  if (active) *active = 0;
  if (valid_count) *valid_count = 0;
  if (regions_checked) *regions_checked = 0;
  if (cache_dir && cache_dir_size) cache_dir[0] = 0;
  if (game_id && game_id_size) game_id[0] = 0;
  if (regions_copied) *regions_copied = 0;
  if (last_crc) *last_crc = 0;
  if (last_file_found) *last_file_found = 0;
}
DIAG_WEAK void overlay_loader_get_counters(int32_t* loads, int32_t* invalidations, int32_t* no_manifest,
                                           uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                           uint32_t* last_write_pc, uint32_t* last_write_addr,
                                           uint32_t* last_write_size, uint32_t* loads_u32, int32_t* revalidations) {
  // The same optional outputs as in the status call: each pointer is tested by itself, so one null
  // argument does not keep the others from being cleared.
  if (loads) *loads = 0;
  if (invalidations) *invalidations = 0;
  if (no_manifest) *no_manifest = 0;
  if (disp_native) *disp_native = 0;
  if (disp_interp) *disp_interp = 0;
  if (stale_blocked) *stale_blocked = 0;
  if (last_write_pc) *last_write_pc = 0;
  if (last_write_addr) *last_write_addr = 0;
  if (last_write_size) *last_write_size = 0;
  if (loads_u32) *loads_u32 = 0;
  if (revalidations) *revalidations = 0;
}
DIAG_WEAK int overlay_loader_registered_count() { return 0; }
DIAG_WEAK uint32_t overlay_loader_get_inprogress() { return 0; }
DIAG_WEAK uint32_t overlay_loader_native_inprogress() { return 0; }
DIAG_WEAK int overlay_loader_load_frozen() { return 0; }
// No shadow run has taken place, so calls, divergences and the first address are all zero. An
// address of 0 has to be read together with the divergence count, which tells whether there was a
// first one.
DIAG_WEAK void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr) {
  if (calls) *calls = 0;
  if (divergences) *divergences = 0;
  if (first_addr) *first_addr = 0;
}
DIAG_WEAK int psx_netplay_is_resimulating() { return 0; }

DIAG_WEAK int game_options_debug_json(char* buf, int size) {
  static const char k_none[] = "{\"count\":0,\"fields\":[]}";
  // sizeof counts the terminator, so the 23 characters need 24 bytes: a size of 24 returns 23, and
  // a size of 23 returns 0 with the buffer untouched. sizeof is cast to int because comparing it
  // unsigned would turn a negative size into a very large one and let it pass.
  if (!buf || size < int(sizeof k_none)) return 0;
  std::memcpy(buf, k_none, sizeof k_none);
  return int(sizeof k_none) - 1;
}


// GPU: no display, no VRAM, no wide presenter.
DIAG_WEAK void gpu_get_display_info(GpuDisplayInfo* out) {
  // A zeroed structure describes a display of no size at origin 0, and it is what a caller sees in
  // place of its own uninitialized fields.
  if (out) std::memset(out, 0, sizeof *out);
}
// Null stands for no video memory. Code that wants pixels has to test it, since
// gpu_display_pixel_rgb_in reads through the pointer it is given.
DIAG_WEAK uint16_t* gpu_get_vram() { return nullptr; }
DIAG_WEAK int gpu_vram_bands_take(uint16_t*) { return 0; }
// A scale of 1 and not 0, so that sizes multiplied or divided by it stay as they are.
DIAG_WEAK int gr_scale() { return 1; }
DIAG_WEAK int gr_wide_supported() { return 0; }
DIAG_WEAK int gr_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
DIAG_WEAK int32_t ws_nw_extra() { return 0; }
DIAG_WEAK int32_t gpu_ws_netplay_local_viewport_width() { return 0; }
DIAG_WEAK int32_t gpu_ws_netplay_local_viewport_base_x() { return 0; }
DIAG_WEAK void gpu_gp0_ring_set_frozen(int) {}
// GPU views the picture commands read: a machine with nothing drawn.
DIAG_WEAK uint16_t gpu_vram_peek(int, int) { return 0; }
DIAG_WEAK uint32_t gpu_peek_gpustat() { return 0; }
// One chained assignment clears all six values, so none of the pointers may be null.
DIAG_WEAK void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2) {
  *x1 = *x2 = *y1 = *y2 = *hres1 = *hres2 = 0;
}
// An array parameter is really a pointer, so sizeof out would give the size of a pointer. The
// length is therefore spelled out as six ints.
DIAG_WEAK void gpu_get_draw_area(int out[6]) { std::memset(out, 0, 6 * sizeof(int)); }
DIAG_WEAK void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  *nop = *fill = *draw = *env = *copy = 0;
}
DIAG_WEAK uint64_t gpu_get_gp0_count() { return 0; }
DIAG_WEAK uint32_t gpu_get_opcode_count(uint32_t) { return 0; }
DIAG_WEAK void gpu_vertical_split_debug(int* seen, int* left_age, int* right_age) { *seen = *left_age = *right_age = 0; }
DIAG_WEAK void gpu_ws_get_debug(GpuWsDebugInfo* out) { *out = GpuWsDebugInfo{}; }
DIAG_WEAK uint64_t gpu_gp0_ring_total() { return 0; }
DIAG_WEAK int gpu_gp0_ring_capacity() { return 0; }
// The width of a record is reported as 12 words even though the ring's capacity and total are 0:
// it describes the layout, not how many records exist.
DIAG_WEAK int gpu_gp0_ring_max_words() { return 12; }
DIAG_WEAK void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) { *first = *last = 0; }
// Coordinates wrap around the 1024 by 512 video memory: a display at x = 1000 read at x = 30 takes
// column 1030 & 1023 = 6. Each 5-bit colour moves up three bits with the low bits left zero, so
// full white 0x7FFF gives 248 for each channel and not 255. Bit 15 plays no part. Both vram and d
// must be valid, since neither is tested.
DIAG_WEAK void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* d, int x, int y, uint8_t* r,
                                        uint8_t* g, uint8_t* b) {
  // The plain 5-to-8-bit expansion of a 15-bit display.
  const uint16_t p = vram[size_t((d->y + uint32_t(y)) & 511) * 1024 + ((d->x + uint32_t(x)) & 1023)];
  *r = uint8_t((p & 31) << 3);
  *g = uint8_t(((p >> 5) & 31) << 3);
  *b = uint8_t(((p >> 10) & 31) << 3);
}
DIAG_WEAK int png_encode_channels(const uint8_t*, uint32_t, uint32_t, int, std::vector<uint8_t>* out, char* err,
                                  size_t err_len) {
  // Emptied before the failure is reported, so that bytes from an earlier picture can't be taken
  // for this one. The vector is required, while the error text is optional.
  out->clear();
  if (err && err_len) std::snprintf(err, err_len, "no PNG writer linked");
  return 0;
}
DIAG_WEAK int gr_render_display(uint32_t*, int, int, int, int, int) { return 0; }
DIAG_WEAK int gr_render_display_hires(uint32_t*, int, int, int, int, int) { return 0; }
DIAG_WEAK int gr_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
DIAG_WEAK int32_t ws_nw_present_width() { return 0; }
// The 0 says that no pixels were read. The buffer and the two size outputs keep what the caller
// had, so they mean nothing after this result.
DIAG_WEAK int gl_renderer_read_display_hires(int, int, int, int, uint32_t*, int, int*, int*) { return 0; }
// Host presentation: nothing staged is ever taken, no on-screen display.
DIAG_WEAK int present_shot_request(const char* path) { return path && *path; }
DIAG_WEAK uint64_t present_shot_seq() { return 0; }
DIAG_WEAK int present_shot_last_ok() { return 0; }
DIAG_WEAK int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  *width = *height = 0;
  // Agrees with the outputs above, which hold a null image of size 0 by 0 and are written without
  // a null check.
  return 0;
}
// No Vulkan renderer: its performance report is an empty list.
DIAG_WEAK int vk_perf_json(char* buffer, size_t capacity) {
  // Three bytes are needed for the two brackets and the terminator. With less room nothing is
  // written and the result is 0; otherwise the copy takes the terminator along and the result is
  // 2, the length of the text.
  if (!buffer || capacity < 3) return 0;
  std::memcpy(buffer, "[]", 3);
  return 2;
}
// The result is itself the message, a constant string that the caller must not free. No file is
// written and the two size outputs stay as they were.
DIAG_WEAK const char* write_wide_png(const char*, int*, int*) {
  return "native-wide not engaged (extra=0; need a wide game frame)";
}

// Serial port: nothing pressed.
DIAG_WEAK int sio_get_pad_buttons() { return 0xFFFF; }
DIAG_WEAK uint16_t sio_peek_stat() { return 0; }
DIAG_WEAK uint16_t sio_peek_ctrl() { return 0; }
DIAG_WEAK uint32_t sio_trace_byte_seq() { return 0; }
// Buttons on this controller are active low: a 1 bit is a released button. All sixteen bits are
// therefore set, where a plain 0 would read as every button held down.
DIAG_WEAK int sio_get_pad_buttons_slot(int) { return 0xFFFF; }
// 0x80 is the middle of an axis that runs from 0 to 255. Zeros would read as both sticks pushed
// into a corner.
DIAG_WEAK void sio_get_pad_sticks(int, uint8_t out[4]) { std::memset(out, 0x80, 4); }
DIAG_WEAK void sio_get_pad_twistar(int, uint8_t out[3]) { std::memset(out, 0, 3); }
DIAG_WEAK int sio_get_pad_analog(int) { return 0; }
DIAG_WEAK int sio_get_pad_connected(int) { return 0; }
DIAG_WEAK int sio_get_pad_mode_locked(int) { return 0; }
// Serial-port records and counters: nothing traced, nothing counted.
DIAG_WEAK uint32_t g_sio_timing_active = 0;
// All bits set is what a serial line reads when no device drives it, so this differs from the zero
// counters around it.
DIAG_WEAK uint8_t sio_peek_rx_data() { return 0xFF; }
DIAG_WEAK uint32_t sio_get_tx_writes() { return 0; }
DIAG_WEAK uint32_t sio_get_tx_gated() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_probe_count() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_ack_count() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_cmd_count() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_read_count() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_read_done() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_abort_count() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_max_state() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_last_caller() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_abort_state() { return 0; }
DIAG_WEAK uint32_t sio_get_mc_abort_ctrl() { return 0; }
DIAG_WEAK uint32_t sio_get_last_ctrl_on_tx() { return 0; }
// The size is written out as 16 values of 64 bits, as out is only a pointer inside the function.
// The caller must provide the whole array.
DIAG_WEAK void sio_get_pace_state(uint64_t out[16]) { std::memset(out, 0, 16 * sizeof(uint64_t)); }
DIAG_WEAK void sio_get_burst_stats(SioBurstStats* out) { *out = SioBurstStats{}; }
// The three results agree with each other: no entries, no buffer and a next index of 0. A reader
// has to use the returned count as its limit, because with a count of 0 the buffer is null. The
// two calls that follow keep to the same form.
DIAG_WEAK uint32_t sio_get_trace(const SioTraceEntry** buffer, uint32_t* index) {
  if (buffer) *buffer = nullptr;
  if (index) *index = 0;
  return 0;
}
DIAG_WEAK uint32_t sio_get_irq_ring(const SioIrqEntry** buffer, uint32_t* index) {
  if (buffer) *buffer = nullptr;
  if (index) *index = 0;
  return 0;
}
DIAG_WEAK uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open) {
  if (buffer) *buffer = nullptr;
  if (index) *index = 0;
  if (open) *open = 0;
  return 0;
}
// Null means that no card transaction is open, in line with the open flag that sio_get_card_txns
// clears.
DIAG_WEAK const SioCardTxn* sio_get_card_txn_live() { return nullptr; }
// Here the buffer is the return value and the count is an output, the reverse of the three calls
// above. Both outputs may be null.
DIAG_WEAK const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count) {
  if (index) *index = 0;
  if (count) *count = 0;
  return nullptr;
}
// Returns the header's constant and not 0, since it describes the ring's size and not its
// contents, whose count is 0.
DIAG_WEAK uint32_t sio_card_handoff_cap() { return SIO_CARD_HANDOFF_CAP; }
DIAG_WEAK int sio_card_handoff_armed() { return 0; }
DIAG_WEAK void sio_get_card_arm_audit(uint32_t out[21]) { std::memset(out, 0, 21 * sizeof(uint32_t)); }
DIAG_WEAK uint32_t sio_get_card_arm_countdown_after() { return 0; }
// No memory cards: both slots empty.
DIAG_WEAK int memcard_debug_info(int, const char** path, uint8_t magic[2], int* present, int* dirty) {
  // An empty string and not null, so the path can be printed or compared without a test. All four
  // outputs are optional, and the -1 returned tells an empty slot from one that was described.
  if (path) *path = "";
  if (magic) magic[0] = magic[1] = 0;
  if (present) *present = 0;
  if (dirty) *dirty = 0;
  return -1;
}
// The result is the number of bytes copied. It is 0 and the destination stays untouched, so its
// contents must not be used.
DIAG_WEAK size_t memcard_debug_read_buffer(int, size_t, size_t, uint8_t*) { return 0; }
DIAG_WEAK int memcard_last_flush_result(int) { return 0; }
// No host event queue: nothing is posted.
extern "C" DIAG_WEAK int psx_debug_push_host_key(const char*, int) { return 0; }
extern "C" DIAG_WEAK int psx_debug_push_host_button(const char*, int) { return 0; }
extern "C" DIAG_WEAK int psx_debug_push_host_mouse(float, float, int) { return 0; }
// No host frame: no pause to hold, no diagnostic keys.
extern "C" DIAG_WEAK int psx_host_pause_push(const char*) { return 0; }
extern "C" DIAG_WEAK void psx_host_pause_pop(void) {}
extern "C" DIAG_WEAK int psx_host_pause_depth(void) { return 0; }
// The result is 0 and the reason goes into the text, which is written only when there is a buffer
// with room. snprintf cuts the message to fit and still ends it with a terminator.
extern "C" DIAG_WEAK int psx_debug_toggle_key(char, char* text, size_t size) {
  if (text && size) std::snprintf(text, size, "unavailable (debug tools not built)");
  return 0;
}
extern "C" DIAG_WEAK int psx_debug_menu_host_json(char*, size_t) { return 0; }
DIAG_WEAK PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING] = {};
DIAG_WEAK uint32_t g_thread_ctx_ring_seq = 0;

DIAG_WEAK void pgxp_set_trace_sources(const uint32_t*, const int32_t*) {}

DIAG_WEAK int g_idle_skip_enabled = -1;
DIAG_WEAK uint64_t g_idle_skip_count = 0;
DIAG_WEAK uint64_t g_idle_skip_cycles = 0;
DIAG_WEAK uint32_t g_idle_skip_last_pc = 0;
DIAG_WEAK uint32_t g_idle_skip_last_quantum = 0;

// No movie decoder: never active.
DIAG_WEAK int mdec_recently_active(int) { return 0; }

// The geometry engine's exact back-face statistics: none without it.
DIAG_WEAK int gpu_ws_precise_nclip_enabled() { return 0; }
DIAG_WEAK int gte_nclip_exact_enabled() { return 0; }
DIAG_WEAK void gte_nclip_exact_set_enabled(int) {}
// The three counters are optional and cleared one by one. The per-function and per-site lists
// below return 0 rows and leave the caller's array unwritten.
DIAG_WEAK void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = 0;
  if (fallbacks) *fallbacks = 0;
  if (disagreements) *disagreements = 0;
}
DIAG_WEAK int gte_nclip_func_stats(GteNclipStat*, int) { return 0; }
DIAG_WEAK int gte_nclip_site_stats(GteNclipStat*, int) { return 0; }
DIAG_WEAK void gte_nclip_stats_reset() {}

// Draw contexts: no benchmark without them.
DIAG_WEAK int psx_ctx_bench_json(const CPUState*, const char*, const char*, int, int, int, uint32_t, uint32_t,
                                 const char*, char* out, size_t size) {
  // The message is a JSON member without braces, like the text of ds_stats_json, so it can stand
  // inside an object the caller is building. The 0 returned marks it as a failure.
  if (out && size) std::snprintf(out, size, "\"error\":\"no draw clones in this build\"");
  return 0;
}

// The debug server's views of the machine: no BIOS calls handled natively,
// no BIOS image, no TTY text, no uploads, no writes taken.
DIAG_WEAK uint64_t psx_hle_ring_seq() { return 0; }
// Null for whatever sequence number is asked for, matching the ring's sequence of 0. A caller that
// goes only up to that sequence does not get here.
DIAG_WEAK const PsxHleCallRecord* psx_hle_ring_entry(uint64_t) { return nullptr; }
DIAG_WEAK const char* psx_bios_hle_backend_name() { return "none"; }
DIAG_WEAK int psx_bios_hle_boot_skip_enabled() { return 0; }
DIAG_WEAK int psx_bios_hle_boot_turbo_active() { return 0; }
DIAG_WEAK PsxBiosImage psx_bios_image = {};
DIAG_WEAK uint32_t memory_get_bios_checksum() { return 0; }
// The result is the number of bytes copied and total the number ever written; both are 0. The
// buffer is not given a terminator, so its length has to come from the result.
DIAG_WEAK size_t psx_guest_tty_snapshot(uint8_t*, size_t, uint64_t* total) {
  if (total) *total = 0;
  return 0;
}
DIAG_WEAK void psx_host_write_byte(uint32_t, uint8_t) {}
DIAG_WEAK int psx_snapshot_host_call_depth() { return 0; }
DIAG_WEAK int psx_irq_resume_context_snapshot_site() { return 0; }
DIAG_WEAK uint32_t psx_irq_resume_context_snapshot_pc() { return 0; }
DIAG_WEAK int psx_irq_resume_context_snapshot_safe_at(uint32_t) { return 0; }
DIAG_WEAK int gpu_get_a0_count() { return 0; }
// The outputs are not written, here or in the two calls after it. A caller must look at the 0
// returned before it uses them, or stop at the history count, which is 0 as well.
DIAG_WEAK int gpu_get_a0_history(int, int*, int*, int*, int*, uint32_t*, uint32_t*, int*) { return 0; }
DIAG_WEAK int gpu_get_a0_extra(int, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return 0; }
DIAG_WEAK int gpu_get_a0_src(int, uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return 0; }
DIAG_WEAK uint64_t gpu_get_c0_total() { return 0; }
DIAG_WEAK int gpu_get_c0_count() { return 0; }
DIAG_WEAK int gpu_get_c0_history(int, int*, int*, int*, int*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                 int*) {
  return 0;
}
DIAG_WEAK uint32_t gpu_get_c0_frame(int) { return 0; }

// Save states, rewind and netplay: nothing configured, every request refused.
DIAG_WEAK int savestate_request_save(int) { return 0; }
DIAG_WEAK int savestate_request_load(int) { return 0; }
// Returns 1 or 0 for whether the text fitted, not its length. The text has 70 characters, so a
// size of 71 succeeds, and a size of 70 loses the last character and returns 0. The test for n > 0
// comes first so that a negative error value is not cast to a huge unsigned number.
DIAG_WEAK int savestate_status_json(char* buffer, size_t size) {
  const int n = std::snprintf(buffer, size, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1");
  return n > 0 && size_t(n) < size;
}
DIAG_WEAK int psx_rewind_enabled() { return 0; }
DIAG_WEAK int psx_rewind_is_open() { return 0; }
DIAG_WEAK int psx_rewind_title_blocked() { return 0; }
DIAG_WEAK int psx_rewind_snap_count() { return 0; }
DIAG_WEAK int psx_netplay_active() { return 0; }
DIAG_WEAK int psx_netplay_is_host() { return 0; }
DIAG_WEAK int psx_netplay_request_save(int) { return 0; }
DIAG_WEAK int psx_netplay_request_load(int) { return 0; }
DIAG_WEAK int psx_netplay_rollback_mode() { return 0; }
// The text "off" and the zero seats and players describe a program without a session. Each output
// is optional, and the text also needs a non-zero size.
DIAG_WEAK int psx_netplay_diag_snapshot(char* arch, size_t size, int* seats, int* players) {
  if (arch && size) std::snprintf(arch, size, "off");
  if (seats) *seats = 0;
  if (players) *players = 0;
  return 0;
}
DIAG_WEAK uint32_t psx_netplay_resolved_through() { return 0; }
// Returns 1 where the neighbouring netplay queries return 0, so a caller that tests the result
// goes on to use the outputs. That is why all of them are filled: the text "inactive", tick 0 and
// lead 0.
DIAG_WEAK int psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim_tick, int32_t* lead) {
  if (buf && size) std::snprintf(buf, size, "inactive");
  if (sim_tick) *sim_tick = 0;
  if (lead) *lead = 0;
  return 1;
}
DIAG_WEAK int psx_netplay_input_desync(uint32_t*, uint32_t*, uint32_t*) { return 0; }
DIAG_WEAK int psx_mod_function_entry_active() { return 0; }


// ---- the OpenGL renderer
DIAG_WEAK int gl_renderer_fbo_peek_deferred(int, int, int, int, uint16_t*) { return 0; }
DIAG_WEAK uint64_t gl_renderer_pres_total() { return 0; }
// No record is ever found and the caller's structure is left unwritten, which fits the total of 0
// above.
DIAG_WEAK int gl_renderer_pres_get(uint64_t, GlPresRecord*) { return 0; }
DIAG_WEAK uint32_t gl_renderer_pres_now_ms() { return 0; }
DIAG_WEAK uint64_t gl_renderer_coh_total() { return 0; }
DIAG_WEAK int gl_renderer_coh_get(uint64_t, void*) { return 0; }
DIAG_WEAK void gl_renderer_sync_cpu() {}
DIAG_WEAK void gl_renderer_render_thread_sync(const char*) {}
DIAG_WEAK int gl_renderer_render_thread_json(char*, size_t) { return 0; }
DIAG_WEAK int gl_renderer_frame_gen_json(char*, int) { return 0; }
DIAG_WEAK int gl_renderer_vram_diff(uint32_t*, int*, int (*)[2], uint32_t*) { return 0; }
// Only the dirty flag is cleared. The rectangle and pack structures are not written, so a caller
// that wants zeros in them has to set them before the call.
DIAG_WEAK void gl_renderer_diag(int* gpu_dirty, GlDiagRects*, GlDiagPack*) {
  if (gpu_dirty) *gpu_dirty = 0;
}
// Answers 1 for any mode but keeps nothing: gl_renderer_post_aa goes on returning 0. A test that
// needs to read the mode back has to supply both functions.
DIAG_WEAK int gl_renderer_set_post_aa(int) { return 1; }
DIAG_WEAK int gl_renderer_post_aa() { return 0; }
DIAG_WEAK uint64_t gl_renderer_post_aa_passes() { return 0; }
DIAG_WEAK double gl_renderer_post_aa_gpu_us() { return 0.0; }
DIAG_WEAK void gl_renderer_set_post_shader(const char*) {}
DIAG_WEAK int gl_renderer_post_shader_loaded() { return 0; }
DIAG_WEAK int gl_renderer_post_shader_debug(char* buf, size_t size) {
  // Only the size is tested, so a buffer passed with a non-zero size must be a valid one. It
  // becomes an empty string, which goes with no shader being loaded.
  if (size) buf[0] = 0;
  return 0;
}
DIAG_WEAK void gl_renderer_bloom_debug(float, float, PfxBloomStats* stats) {
  if (stats) *stats = PfxBloomStats{};
}
// All six outputs are written without a test, so every pointer must be valid. The two rates are
// 0.0, so neither can be used as a divisor.
DIAG_WEAK void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz,
                                            double* target_hz, uint64_t* swaps) {
  *enabled = *suspended = *history = 0;
  *host_hz = *target_hz = 0.0;
  *swaps = 0;
}
// The period is 1 and not 0, meaning a flip every frame; a rate divided by it stays defined. All
// four pointers are required.
DIAG_WEAK void gl_renderer_interpolation_source_diag(int* flip_source, int* flip_period, uint64_t* captures,
                                                   uint64_t* duplicates) {
  *flip_source = 0;
  *flip_period = 1;
  *captures = *duplicates = 0;
}


DIAG_WEAK int gl_renderer_batch_sites(int, uint32_t*, uint64_t*, int) { return 0; }
// The structure is optional and comes back zeroed, while the 0 returned says that no frames were
// gathered. Averages must take that count into account before dividing.
DIAG_WEAK int gl_renderer_perf_aggregate(int, GlPerfAggregate* out) {
  if (out) std::memset(out, 0, sizeof(*out));
  return 0;
}
DIAG_WEAK int gr_texture_filter() { return 0; }

// ---- texture replacement
DIAG_WEAK int gpu_hd_textures_configure(const char*, int, int, char* err, size_t size) {
  if (err && size) std::snprintf(err, size, "%s", "texture replacement is not in this program");
  return 0;
}
// Returns 0 and gives the reason as text. The text is cut to the buffer's size, and a null buffer
// or a size of 0 skips it.
DIAG_WEAK int gpu_hd_textures_reload(char* err, size_t size) {
  if (err && size) std::snprintf(err, size, "%s", "No texture-pack session is active.");
  return 0;
}
DIAG_WEAK void gpu_hd_textures_set_dump_enabled(int) {}
DIAG_WEAK void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  if (!out) return;
  // The zeroing has to come before the two strings are set. It leaves null pointers in root and
  // diagnostic, which the next lines replace with empty strings, so both can be printed without a
  // test.
  std::memset(out, 0, sizeof *out);
  out->root = "";
  out->diagnostic = "";
}
DIAG_WEAK int gr_backend() { return 0; }


// ---- the overlay commands (without the loader, as a family not built)
DIAG_WEAK void handle_overlay_loader_status(int id, const char* request) { handle_not_implemented(id, request); }
// Each overlay handler passes its id and request on unchanged, so a command name still has a
// function behind it and gets the same treatment as any command that is not implemented. Handlers
// are replaced one at a time: a strong definition of one leaves the others as they are.
DIAG_WEAK void handle_overlay_candidates(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_native_ring(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_irq_suppress_on(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_irq_suppress_off(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_irq_ratelimit(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_diff_on(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_diff_off(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_shadow_dump(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_shadow_detail(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_fp_dump(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_native_on(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_native_off(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_native_block(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_cps_probe(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_rescan(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_overlay_capture_dump(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_autocompile_status(int id, const char* request) { handle_not_implemented(id, request); }
DIAG_WEAK void handle_autocompile_run(int id, const char* request) { handle_not_implemented(id, request); }


// ---- the geometry engine and the GPU core
namespace {
// Values behind the setters and getters that follow. They have internal linkage, so a strong
// setter defined elsewhere cannot reach them: a test that replaces pgxp_set_cpu_mode has to
// replace pgxp_cpu_mode too, or the getter keeps returning s_cpu. They last as long as the
// process, so what one test sets is still there for the next.
int s_geometry = 0, s_texture = 0, s_cpu = 0, s_fallback = 0, s_preserve = 0, s_culling = 0;
// Starts negative, which tells a tolerance that was never set from one set to 0.
float s_tolerance = -1.0f;
}  // namespace

// Geometry engine.
DIAG_WEAK void gte_geometry_correction_set(int on) { s_geometry = on ? 1 : 0; }
DIAG_WEAK int gte_geometry_correction_enabled() { return s_geometry; }
// Clears all four through one chain, so every pointer is required, and correction can read as
// enabled while its counters stay at zero.
DIAG_WEAK void gte_geometry_correction_stats(int* lookups, int* hits, int* miss_unrecorded, int* miss_ambiguous) {
  *lookups = *hits = *miss_unrecorded = *miss_ambiguous = 0;
}
DIAG_WEAK uint64_t gte_get_exec_count() { return 0; }
DIAG_WEAK uint64_t gte_rtp_ring_total() { return 0; }
DIAG_WEAK uint64_t gte_latch_total() { return 0; }
DIAG_WEAK uint64_t gte_intpl_ring_total() { return 0; }
// The assignment has the value 0, so both branches return 0, and the buffer also becomes an empty
// string when it has room. The next three functions work the same way.
DIAG_WEAK int gte_rtp_ring_dump_json(char* buf, int size, int) { return size > 0 ? (buf[0] = 0) : 0; }
DIAG_WEAK int gte_latch_dump_json(char* buf, int size, int) { return size > 0 ? (buf[0] = 0) : 0; }
DIAG_WEAK int gte_intpl_ring_dump_json(char* buf, int size, int) { return size > 0 ? (buf[0] = 0) : 0; }
DIAG_WEAK int gte_fstat_dump_json(char* buf, int size) { return size > 0 ? (buf[0] = 0) : 0; }
DIAG_WEAK unsigned pgxp_enabled() { return 0; }
// Stores the switch and returns the stored value in one step. Any non-zero argument becomes 1, so
// a call with 5 returns 1 and pgxp_cpu_mode then reads 1. The three setters that follow do the
// same.
DIAG_WEAK int pgxp_set_cpu_mode(int on) { return s_cpu = on ? 1 : 0; }
DIAG_WEAK int pgxp_set_preserve_projection(int on) { return s_preserve = on ? 1 : 0; }
DIAG_WEAK int pgxp_set_culling(int on) { return s_culling = on ? 1 : 0; }
DIAG_WEAK int pgxp_set_position_fallback(int on) { return s_fallback = on ? 1 : 0; }
// Kept exactly as given, with no clamp, so a negative or very large value comes back unchanged
// from pgxp_tolerance.
DIAG_WEAK void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
DIAG_WEAK int pgxp_cpu_mode() { return s_cpu; }
DIAG_WEAK float pgxp_tolerance() { return s_tolerance; }
DIAG_WEAK int pgxp_position_fallback() { return s_fallback; }
DIAG_WEAK int pgxp_preserve_projection() { return s_preserve; }
DIAG_WEAK int pgxp_culling() { return s_culling; }
DIAG_WEAK void pgxp_get_stats(PgxpStats* out) { *out = PgxpStats{}; }
// The result is the running total; the ring and its capacity are outputs that must not be null. A
// capacity of 0 can't be used as a modulus, so a reader has to stop at the total of 0. The two
// rings below answer alike.
DIAG_WEAK uint64_t pgxp_store_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = nullptr;
  *capacity = 0;
  return 0;
}
DIAG_WEAK uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = nullptr;
  *capacity = 0;
  return 0;
}
DIAG_WEAK uint64_t pgxp_word_miss_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = nullptr;
  *capacity = 0;
  return 0;
}
// The 0 returned means no shadow value was found for the word, and the position outputs are not
// written.
DIAG_WEAK int pgxp_debug_shadow(int, uint32_t, int*, int*, int*, int*, int*, short*) { return 0; }
DIAG_WEAK uint32_t pgxp_test_suppress_depth() { return 0; }
DIAG_WEAK int pgxp_test_active() { return 0; }

// GPU core.
DIAG_WEAK void gpu_texture_correction_set(int on) { s_texture = on ? 1 : 0; }
DIAG_WEAK int gpu_texture_correction_enabled() { return s_texture; }
DIAG_WEAK int gpu_texture_correction_hits() { return 0; }
DIAG_WEAK void gpu_texture_correction_stats(uint64_t* seen, uint64_t* applied, uint64_t* off, uint64_t* no_address,
                                            uint64_t* no_depth) {
  *seen = *applied = *off = *no_address = *no_depth = 0;
}
DIAG_WEAK void gpu_arm_shaded_quad_capture() {}
// The buffer is cleared without a null check and the count is 0. Arming a capture beforehand does
// not change that, since the arming call keeps no state.
DIAG_WEAK int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** buffer) {
  *buffer = nullptr;
  return 0;
}

// OpenGL renderer.
DIAG_WEAK int gl_renderer_get_pgxp_depth() { return 0; }
// The request is dropped, so gl_renderer_seam_snap_active still returns 0 after it. This differs
// from the geometry switches above, which remember what they were given.
DIAG_WEAK void gl_renderer_set_seam_snap(int) {}
DIAG_WEAK int gl_renderer_seam_snap_active() { return 0; }
DIAG_WEAK void gl_renderer_seam_snap_stats(uint64_t* tris, uint64_t* snapped_tris, uint64_t* snapped_edges,
                                           uint64_t* strip_tris) {
  *tris = *snapped_tris = *snapped_edges = *strip_tris = 0;
}
DIAG_WEAK uint64_t gl_renderer_seam_snap_us() { return 0; }
DIAG_WEAK void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  *depth_tris = *depth_clears = *seam_tris = 0;
}
DIAG_WEAK void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  // Five counters, one for each reason, in an array the caller must provide in full.
  for (int i = 0; i < 5; ++i) out[i] = 0;
}


// ---- the render passes
DIAG_WEAK void render_pass_get_stats(PsxRenderPassStats* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
// Answers with a status code that says the renderer cannot run passes, so a mod can tell this from
// a pass that ran and produced nothing.
DIAG_WEAK uint32_t psx_mod_render_pass_status(void) { return PSX_RENDER_PASS_NOT_CAPABLE; }
DIAG_WEAK uint32_t psx_mod_render_local_view_status(void) { return PSX_RENDER_PASS_NOT_CAPABLE; }
DIAG_WEAK void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
DIAG_WEAK int gl_renderer_pass_queued() { return 0; }
// Returns the flag as 0 or 1 but does not store it, so a later call knows nothing of an earlier
// one.
DIAG_WEAK int gl_renderer_pass_force_refuse(int flag) { return flag ? 1 : 0; }
DIAG_WEAK int gl_renderer_pass_dump_arm(const char*, int) { return 0; }
DIAG_WEAK void gl_renderer_pass_queued_counts(uint64_t* shed, uint64_t* refused, uint64_t* leaks) {
  *shed = *refused = *leaks = 0;
}
// Takes ten outputs, all of them required. The eight 64-bit counters are cleared in one chain; the
// cost, a double, and the image count, which is 32 bits wide, are set by themselves.
DIAG_WEAK void gl_renderer_pass_diag(uint64_t* promotions, uint64_t* presents, uint64_t* blends, uint64_t* expired,
                                   uint64_t* unmatched, uint64_t* late, uint64_t* early, double* cost_us,
                                   uint32_t* images, uint64_t* rewarms) {
  *promotions = *presents = *blends = *expired = *unmatched = *late = *early = *rewarms = 0;
  *cost_us = 0;
  *images = 0;
}
DIAG_WEAK uint64_t gl_renderer_pass_journaled() { return 0; }
DIAG_WEAK uint64_t gl_renderer_pass_backups_reused() { return 0; }
// The number of textures is the result and their size in bytes is an optional output. Both are 0.
DIAG_WEAK uint64_t gl_renderer_pass_image_textures(uint64_t* bytes_out) {
  if (bytes_out) *bytes_out = 0;
  return 0;
}
DIAG_WEAK void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
DIAG_WEAK void gl_renderer_pass_async_stats(RenderPassAsyncCounters* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}


// ---- the tuning switches
namespace {
// The second group of remembered switches, with the same rules as the first. Not all start at
// zero: native wide, dithering, blending and anisotropy begin at 1. A test that changes one should
// put back this starting value, because nothing here resets it between tests.
int s_far_threshold = 0, s_native_wide = 1, s_nw_correction = 0;
// Starts at -1, so that an override of 0 pixels can be told from no override set so far.
int32_t s_margin = -1;
int s_texwin = 0, s_wide_fast = 0, s_ablate = 0, s_dither = 1, s_blend = 1, s_lod = 0, s_aniso = 1, s_freshfix = 0;
}  // namespace

// Geometry engine.
DIAG_WEAK int gte_ws_set_dome_expand(int on, int, int) { return on ? 1 : 0; }
// Stored as a number and not reduced to 0 or 1, unlike the on-off switches.
DIAG_WEAK void gte_ws_set_far_threshold(int threshold) { s_far_threshold = threshold; }
DIAG_WEAK int gte_ws_get_far_threshold() { return s_far_threshold; }
// Sample count and range are all 0. The minimum and maximum mean something only when n is above 0.
DIAG_WEAK void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far) { *min = *max = *n = *far = 0; }
DIAG_WEAK void gte_set_display_aspect(int, int) {}
DIAG_WEAK void gte_dome_probe(int, int) {}
DIAG_WEAK int gte_dome_probe_dump(int*, int*, int*, int) { return 0; }

// GPU core.
DIAG_WEAK void gpu_ws_set_margin_override(int32_t margin) { s_margin = margin; }
DIAG_WEAK int32_t gpu_ws_margin_override() { return s_margin; }
DIAG_WEAK void gpu_ws_set_nw_hud_tag_rects(int) {}
DIAG_WEAK void psx_mod_set_native_wide_projection_correction(int on) { s_nw_correction = on ? 1 : 0; }
// The result is the switch that was set, while the vertex count stays 0: with correction on, the
// answer is 1 and no vertices. The counter output may be null.
DIAG_WEAK int gpu_ws_native_wide_projection_correction(uint64_t* corrected_vertices) {
  if (corrected_vertices) *corrected_vertices = 0;
  return s_nw_correction;
}
DIAG_WEAK uint64_t gpu_ws_native_wide_nclip_rescues() { return 0; }
DIAG_WEAK void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
  *hud = WsTagStats{};
  *background = WsTagStats{};
}
// The 0 says that the site is not known, and the structure is left as the caller had it.
DIAG_WEAK int gpu_ws_get_aspect_cone_site_debug(uint32_t, GpuWsAspectConeSiteDebug*) { return 0; }
DIAG_WEAK void gpu_ws_census_set(int) {}
DIAG_WEAK uint64_t gpu_ws_census_seq() { return 0; }
DIAG_WEAK int64_t gpu_ws_census_write(uint32_t, uint32_t, std::FILE* f) {
  // The file pointer is tested first, so a null file gives -1 without a call to fputs. A
  // successful write returns 0, the number of rows that follow the header line, and a write error
  // also gives -1. The output is therefore a valid table with headings and no data.
  return f && std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f) >= 0 ? 0 : -1;
}
// An empty object, complete in itself, with a result of 2. Code that inserts it must not add
// braces of its own.
DIAG_WEAK int psx_ws_ui_groups_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "{}"); }
DIAG_WEAK int psx_ws_backdrop_ring_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "{}"); }
// Stores and returns the normalized flag like the pgxp setters, so the caller sees at once the
// value that gpu_ws_nemb_freshfix_get will give.
DIAG_WEAK int gpu_ws_nemb_set_freshfix(int flag) { return s_freshfix = flag ? 1 : 0; }
DIAG_WEAK int gpu_ws_nemb_freshfix_get() { return s_freshfix; }
DIAG_WEAK int32_t gpu_ws_nemb_refill_cols() { return 0; }
DIAG_WEAK int gpu_ws_nemb_validate(int* out) {
  if (out) *out = 0;
  return 0;
}
DIAG_WEAK int gr_set_texture_filter(int) { return 0; }
DIAG_WEAK int g_ws_bd_stretch_on = 1;
DIAG_WEAK int g_ws_bd_stretch_pct = 0;
DIAG_WEAK int32_t g_ws_bd_margin = 0;
DIAG_WEAK int g_dbg_mode = 0, g_dbg_lo = 0, g_dbg_hi = 0;
DIAG_WEAK uint16_t g_dbg_clut = 0;
DIAG_WEAK uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
DIAG_WEAK uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
DIAG_WEAK uint32_t g_ws_backdrop_hi = 0, g_ws_backdrop_lo = 0;

// OpenGL renderer.
DIAG_WEAK int g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
DIAG_WEAK uint64_t gl_renderer_wide_triangle_recovery_count() { return 0; }
DIAG_WEAK void gl_renderer_backdrop_debug(GlBackdropDebug* out) { *out = GlBackdropDebug{}; }
DIAG_WEAK int gl_renderer_set_texture_window_batching(int on) { return s_texwin = on ? 1 : 0; }
DIAG_WEAK int gl_renderer_get_texture_window_batching() { return s_texwin; }
DIAG_WEAK void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }
DIAG_WEAK int gl_renderer_get_wide_fast() { return s_wide_fast; }
DIAG_WEAK int gl_renderer_set_ws_ablate(unsigned mask) {
  // Masks 0 to 3 are kept and anything larger switches everything off: 2 stays 2, and 4 becomes 0.
  // The parameter is unsigned, so a negative number arrives as a very large one and also ends up
  // as 0. The function returns 0 in every case, so the accepted mask has to be read with the
  // getter.
  s_ablate = mask <= 3 ? int(mask) : 0;
  return 0;
}
DIAG_WEAK int gl_renderer_get_ws_ablate() { return s_ablate; }
// The mode is kept as it comes, so values above 1 survive. Accurate blending below is reduced to 0
// or 1.
DIAG_WEAK void gl_renderer_set_dithering(int mode) { s_dither = mode; }
DIAG_WEAK int gl_renderer_dithering() { return s_dither; }
DIAG_WEAK void gl_renderer_set_accurate_blending(int enabled) { s_blend = enabled ? 1 : 0; }
DIAG_WEAK int gl_renderer_accurate_blending() { return s_blend; }
// Sets both values in one call and checks neither; an anisotropy of 16 reads back as 16 even with
// the level-of-detail switch at 0.
DIAG_WEAK void gl_renderer_set_texture_lod(int enabled, int anisotropy) {
  s_lod = enabled;
  s_aniso = anisotropy;
}
DIAG_WEAK int gl_renderer_texture_lod() { return s_lod; }
DIAG_WEAK int gl_renderer_anisotropy() { return s_aniso; }

// Host.
DIAG_WEAK void psx_ws_set_native_wide(int on) { s_native_wide = on ? 1 : 0; }
DIAG_WEAK int psx_ws_get_native_wide() { return s_native_wide; }
// Reports scanlines as off with strength 0. The setter below keeps nothing, so this answer stays
// the same after it has been called.
DIAG_WEAK int psx_video_get_scanlines(float* strength) {
  if (strength) *strength = 0.0f;
  return 0;
}
DIAG_WEAK void psx_video_set_scanlines(int, float) {}


// ---- stereo and XR
DIAG_WEAK void render_stereo_get_stats(PsxStereoStats* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
// The same status code as for render passes, so a mod can handle both refusals in one way.
DIAG_WEAK uint32_t psx_mod_render_stereo_status(void) { return PSX_RENDER_PASS_NOT_CAPABLE; }
DIAG_WEAK void gl_renderer_stereo_diag(GlStereoDiag* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
DIAG_WEAK int gl_renderer_stereo_capture_records(GlStereoCapture*, int) { return 0; }
DIAG_WEAK int gl_renderer_stereo_dump_arm(const char*, int) { return 0; }
DIAG_WEAK void psx_openxr_stats(PsxOpenxrStats* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
DIAG_WEAK void psx_openxr_input_snapshot(PsxOpenxrInput* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
DIAG_WEAK int psx_openxr_hands(PsxOpenxrHands* out) {
  // The caller fills in the size field before the call, and a structure of another size is refused
  // without being written. This keeps the clearing below from running past the end of a smaller
  // structure.
  if (!out || out->size != sizeof(PsxOpenxrHands)) return 0;
  std::memset(out, 0, sizeof(*out));
  // The zeroing above wiped the size as well, so it is put back; otherwise the caller's next call
  // with the same structure would be refused.
  out->size = sizeof(PsxOpenxrHands);
  // Zero could be taken for a valid hand index, so -1 marks that there is no primary hand. The
  // function still returns 1, as the query was answered even with no hands to report.
  out->primary_hand = -1;
  return 1;
}
// Turning it on is refused with 0, while turning it off succeeds with 1, since it is already off.
DIAG_WEAK int psx_mod_openxr_enable(int on) { return on ? 0 : 1; }
DIAG_WEAK uint64_t psx_mod_openxr_recenter() { return 0; }
DIAG_WEAK bool mod_controller_source_present(uint32_t) { return false; }

// The server hooked into the layers below and its table registered, as the
// program's start-up does.
namespace {
// The comma operator runs the call, drops its result and leaves true as the value, which turns a
// plain call into a static initializer. It runs before main and so before the first test. The
// order of initializers between source files is not fixed, so another file's static initializer
// must not count on the server being attached.
const bool s_attached = (debug_server_attach(), true);
}  // namespace
