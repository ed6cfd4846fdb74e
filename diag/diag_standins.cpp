// STAND-INS: weak placeholders for what diagnostics read in subsystems that
// are not built yet (see diag_links.h). Each answers "nothing there": no
// cycles, no RAM, no overlay loader, no embedded texts. The owners' strong
// definitions replace them; delete an entry here once its owner has landed.
#include "diag/diag_links.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "diag/freeze_heartbeat.h"
#include "runtime/input/sio_diag.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/data_shards.h"
#include "runtime/devices/psx_hash.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/psx_exec_ctx_bench.h"
#include "state/rewind.h"
#include "state/savestate.h"

// Supplies fixed answers for functions and globals that diagnostics refer to, so a program still
// links when their owners are absent. At link time a strong definition of the same symbol wins;
// without one the weak definition here serves. C++ symbol names encode parameter types, so a
// function here must keep exactly its owner's signature or both would exist side by side. No
// function stores anything between calls. Output parameters are in some cases filled with neutral
// values and in others left untouched, and then the return value is what a caller has to go by.
#define DIAG_WEAK __attribute__((weak))

// Time never advances here: the difference between two readings is 0 as well, so a rate taken over
// it needs a test for zero first.
DIAG_WEAK uint64_t psx_get_cycle_count() { return 0; }
DIAG_WEAK uint32_t psx_read_word(uint32_t) { return 0; }
DIAG_WEAK void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
DIAG_WEAK uint64_t g_psx_bail_flattened = 0;
DIAG_WEAK int g_insn_log_frozen = 0;
DIAG_WEAK int dirty_ram_text_image_registered() { return 0; }
// Computes a real answer instead of a constant, so address checks work without the owner.
DIAG_WEAK int psx_game_address_in_text(uint32_t addr) {
  // Dropping the top three bits makes the cached, uncached and plain views of one address compare
  // equal: 0x80010000 and 0xA0010000 both become 0x10000.
  uint32_t p = addr & 0x1FFFFFFFu;
  // The range is half-open: 0x800ABFFC gives 0xABFFC and counts as inside, 0x800AC000 gives
  // 0xAC000 and does not.
  return p >= 0x10000u && p < 0xAC000u;
}
DIAG_WEAK int psx_game_text_native_ok(uint32_t) { return 0; }
DIAG_WEAK void dirty_ram_clear_image_baseline() {}
DIAG_WEAK void memory_clear_low_boot_scratch() {}
DIAG_WEAK int dirty_ram_interp_is_active() { return 0; }
DIAG_WEAK int psx_get_in_exception() { return 0; }
DIAG_WEAK int psx_exec_phase() { return 0; }
DIAG_WEAK uint32_t psx_cycle_sample_period = 0;
// A null function pointer, which a reader has to test before calling through it.
DIAG_WEAK void (*psx_cycle_sample_hook)(uint64_t, uint32_t, uint64_t) = nullptr;
DIAG_WEAK void psx_unusual_refresh() {}
DIAG_WEAK void psx_code_sites_changed() {}
DIAG_WEAK uint32_t i_stat = 0;
DIAG_WEAK uint32_t i_mask = 0;
// Null, so a caller has to test the pointer before it reads through it.
DIAG_WEAK uint8_t* memory_get_scratchpad_ptr() { return nullptr; }
DIAG_WEAK void ls_suppress_begin() {}
DIAG_WEAK void ls_suppress_end() {}
// Returns 0 and leaves the output word untouched: a caller that ignores the result would use
// whatever its variable held before.
DIAG_WEAK int psx_peek_word(uint32_t, uint32_t*) { return 0; }
DIAG_WEAK uint8_t psx_read_byte(uint32_t) { return 0; }
DIAG_WEAK uint8_t* g_psx_ram = nullptr;
// The mask alone is not zero: it keeps the low 21 bits, so 0x80123456 becomes offset 0x123456. It
// is therefore no sign that RAM exists; the null g_psx_ram and the size of 0 say that there is
// none.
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
// Null rather than a text, so it has to be tested before it is printed as a string.
DIAG_WEAK const char* g_dirty_ram_last_unsupported_reason = nullptr;
DIAG_WEAK uint32_t g_psx_recursion_func = 0;
// All 64 zeroed entries exist, so indexes 0 to 63 are valid here although nothing was recorded.
DIAG_WEAK uint32_t g_psx_recent_fn[64] = {};
DIAG_WEAK uint32_t g_psx_recent_fn_i = 0;
DIAG_WEAK DirtyRamBlockLog g_dirty_ram_block_log = {};
DIAG_WEAK uint64_t g_dirty_ram_block_log_seq = 0;
DIAG_WEAK uint64_t g_dirty_ram_insns_run = 0, g_dirty_ram_blocks_run = 0, g_dirty_ram_native_handoffs = 0,
                   g_dirty_ram_guard_yields = 0, g_dirty_ram_aborts = 0;
// Has its full number of slots, all zeroed, so a scan over DIRTY_RAM_PC_TABLE_SLOTS stays inside
// the array and finds only blank entries.
DIAG_WEAK DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS] = {};
DIAG_WEAK uint32_t dirty_ram_get_bitmap() { return 0; }
DIAG_WEAK uint32_t dirty_ram_get_bitmap_word(unsigned) { return 0; }
// A loop bounded by this count runs zero times; dirty_ram_get_bitmap_word() answers 0 for any
// index anyway.
DIAG_WEAK unsigned dirty_ram_get_bitmap_word_count() { return 0; }
DIAG_WEAK uint64_t dirty_ram_text_native_blocked() { return 0; }
DIAG_WEAK int dirty_ram_text_diverged_pages() { return 0; }
DIAG_WEAK uint32_t dirty_ram_text_modified_bitmap_word(unsigned) { return 0; }
DIAG_WEAK uint32_t dirty_ram_text_diverged_bitmap_word(unsigned) { return 0; }
// Both pointers are written without a null test, so the caller must pass valid ones.
DIAG_WEAK void dirty_ram_text_exact_mismatch_stats(uint64_t* m, DirtyRamMismatch* last) {
  *m = 0;
  *last = {};
}
DIAG_WEAK void psx_kernel_bless_stats(PsxKernelBlessStats* out) { *out = {}; }
DIAG_WEAK uint32_t g_callret_lo = 0, g_callret_hi = 0;
DIAG_WEAK CallRetEntry g_callret_ring[64] = {};
DIAG_WEAK uint64_t g_callret_seq = 0;
DIAG_WEAK DirtyRamInsnLog g_dirty_ram_insn_log = {};
DIAG_WEAK void ds_set_enabled(int) {}
// Writes a bare member without braces, to be placed inside an object the caller opens and closes.
// The result is the length the text needs, 11 characters, even when the buffer was too small to
// hold it.
DIAG_WEAK int ds_stats_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "\"enabled\":0"); }
DIAG_WEAK int g_event_step_conservative = 0;
// The result is 0 for any data, so two equal sums say nothing about equal bytes here.
DIAG_WEAK uint32_t crc32_compute(const void*, size_t) { return 0; }
DIAG_WEAK uint64_t g_dirty_ram_insn_log_seq = 0;
DIAG_WEAK DirtyRamFlowLog g_dirty_ram_flow_log = {};
DIAG_WEAK uint64_t g_dirty_ram_flow_log_seq = 0;
DIAG_WEAK uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;
// The buffer is not written, not even a terminator, so a caller has to go by the returned length
// of 0 before it uses the text.
DIAG_WEAK int dirty_ram_re954_json(char*, int) { return 0; }
DIAG_WEAK int dirty_ram_xprobe_json(char*, int) { return 0; }
DIAG_WEAK void dirty_ram_xprobe_arm(int, int, int) {}
DIAG_WEAK void dirty_ram_xprobe_watch_set(const char*) {}
// Matches the watch count of 0: no index is valid, and the output address stays as it was.
DIAG_WEAK int dirty_ram_xprobe_watch_get(int, uint32_t*) { return 0; }
DIAG_WEAK int dirty_ram_xprobe_watch_count() { return 0; }
DIAG_WEAK void ls_set_window(uint32_t, uint32_t) {}
DIAG_WEAK void ls_set_record_only(int) {}
DIAG_WEAK void ls_func_set_window(uint32_t, uint32_t) {}
DIAG_WEAK void ls_func_set_record_only(int) {}
DIAG_WEAK int ls_get_diverge_json(char* buf, int size) {
  // The test comes before the cast because a negative size would turn into a huge size_t. The text
  // is 29 characters long, and 29 comes back even when it was cut: with a size of 10, nine
  // characters and the terminator are stored. A result not below size therefore means a cut text.
  return size > 0 ? std::snprintf(buf, size_t(size), "{\"found\":false,\"kind\":\"none\"}") : 0;
}
DIAG_WEAK int ls_get_func_json(char* buf, int size) {
  // The same text and the same length rule as in ls_get_diverge_json().
  return size > 0 ? std::snprintf(buf, size_t(size), "{\"found\":false,\"kind\":\"none\"}") : 0;
}

DIAG_WEAK void cdrom_notify_game_started() {}
// The state module defines it; this one serves programs linked without it
// (the lower subsystems' tests).
DIAG_WEAK void boot_state_trigger_capture(CPUState*) {}
DIAG_WEAK void mod_runtime_on_dispatch(uint32_t) {}
extern "C" DIAG_WEAK int psx_mod_run_command(const char*, const char*, char* output, int output_size) {
  // Ends the text at once, so a caller that prints the output after the failure does not show old
  // bytes. A size of 0 has no room even for the terminator.
  if (output && output_size > 0) output[0] = '\0';
  return -1;
}
extern "C" DIAG_WEAK int psx_mod_counters_snapshot(const char**, uint64_t*, uint64_t*, int, uint64_t* overflow) {
  // Only the overflow count is set. The name and value arrays stay untouched, which fits the
  // returned count of 0 entries.
  if (overflow) *overflow = 0;
  return 0;
}

// The overlay loader defines these; they serve programs linked without it
// (the lower subsystems' tests), which diagnostics still read.
DIAG_WEAK void overlay_loader_get_status(int32_t* active, int32_t* valid_count, int32_t* regions_checked,
                                         char* cache_dir, size_t cache_dir_size, char* game_id,
                                         size_t game_id_size, uint32_t*, int, int32_t* regions_copied,
                                         uint32_t* last_crc, int32_t* last_file_found) {
  // Each named output is optional and skipped when null. The unnamed array and its int are
  // ignored, so the array keeps its old contents and must be read only as far as the counts of 0
  // allow.
  if (active) *active = 0;
  if (valid_count) *valid_count = 0;
  if (regions_checked) *regions_checked = 0;
  // One byte is enough for the terminator, but a size of 0 offers none, so the size is tested as
  // well as the pointer.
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
  // Null is accepted for each output, so a caller can ask for just the counters it wants.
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
// No calls and no divergences, so the first address of 0 does not name a place where anything
// diverged.
DIAG_WEAK void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr) {
  if (calls) *calls = 0;
  if (divergences) *divergences = 0;
  if (first_addr) *first_addr = 0;
}
DIAG_WEAK int psx_netplay_is_resimulating() { return 0; }

// All or nothing: the complete document is copied or the buffer is left alone, unlike the
// snprintf-based reports above, which may cut their text.
DIAG_WEAK int game_options_debug_json(char* buf, int size) {
  static const char k_none[] = "{\"count\":0,\"fields\":[]}";
  // The array size includes the terminator, 24 bytes for 23 characters, so a size of 24 fits and
  // 23 returns 0. Casting it to int keeps the comparison signed, and a negative size fails too.
  if (!buf || size < int(sizeof k_none)) return 0;
  std::memcpy(buf, k_none, sizeof k_none);
  // Returns the length without the terminator, 23.
  return int(sizeof k_none) - 1;
}


// GPU: no display, no VRAM, no wide presenter.
DIAG_WEAK void gpu_get_display_info(GpuDisplayInfo* out) {
  if (out) std::memset(out, 0, sizeof *out);
}
// Null, so it must not be handed on to gpu_display_pixel_rgb_in(), which reads through its pointer
// without a test.
DIAG_WEAK uint16_t* gpu_get_vram() { return nullptr; }
DIAG_WEAK int gpu_vram_bands_take(uint16_t*) { return 0; }
// The scale is a factor, so its neutral value is 1: multiplying by it keeps a size as it is, and
// dividing by it stays defined, which 0 would not allow.
DIAG_WEAK int gr_scale() { return 1; }
DIAG_WEAK int gr_wide_supported() { return 0; }
// Returns 0 without touching the pixel buffer, so its contents are not a picture.
DIAG_WEAK int gr_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
DIAG_WEAK int32_t ws_nw_extra() { return 0; }
DIAG_WEAK int32_t gpu_ws_netplay_local_viewport_width() { return 0; }
DIAG_WEAK int32_t gpu_ws_netplay_local_viewport_base_x() { return 0; }
DIAG_WEAK void gpu_gp0_ring_set_frozen(int) {}
// GPU views the picture commands read: a machine with nothing drawn.
DIAG_WEAK uint16_t gpu_vram_peek(int, int) { return 0; }
DIAG_WEAK uint32_t gpu_peek_gpustat() { return 0; }
// All six pointers must be valid, as the chained assignment writes through each of them.
DIAG_WEAK void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2) {
  *x1 = *x2 = *y1 = *y2 = *hres1 = *hres2 = 0;
}
// An array parameter is really a pointer, so sizeof out would give the pointer's size; the byte
// count is spelled out as six ints instead.
DIAG_WEAK void gpu_get_draw_area(int out[6]) { std::memset(out, 0, 6 * sizeof(int)); }
DIAG_WEAK void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  *nop = *fill = *draw = *env = *copy = 0;
}
DIAG_WEAK uint64_t gpu_get_gp0_count() { return 0; }
DIAG_WEAK uint32_t gpu_get_opcode_count(uint32_t) { return 0; }
DIAG_WEAK void gpu_vertical_split_debug(int* seen, int* left_age, int* right_age) { *seen = *left_age = *right_age = 0; }
DIAG_WEAK void gpu_ws_get_debug(GpuWsDebugInfo* out) { *out = GpuWsDebugInfo{}; }
DIAG_WEAK uint64_t gpu_gp0_ring_total() { return 0; }
// Not to be used as a modulus: a remainder by 0 is undefined, so the capacity or the total has to
// be tested first.
DIAG_WEAK int gpu_gp0_ring_capacity() { return 0; }
// Not zero, although the ring holds nothing here, so entries must be counted by the total and not
// inferred from this.
DIAG_WEAK int gpu_gp0_ring_max_words() { return 12; }
DIAG_WEAK void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) { *first = *last = 0; }
// Does real work, and needs a buffer of 512 rows of 1024 halfwords. Both coordinates wrap at the
// edges: display x 1020 plus 10 gives 1030 & 1023 = 6, y 500 plus 20 gives 520 & 511 = 8, so the
// index is 8 * 1024 + 6 = 8198. Red is the lowest five bits, then green, then blue; bit 15 is
// ignored. Shifting by 3 leaves the low bits zero, so a full 31 becomes 248, not 255.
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
  // Emptied even though encoding fails, so bytes of an earlier image cannot be taken for this one.
  // The vector is required, while the error text is optional.
  out->clear();
  if (err && err_len) std::snprintf(err, err_len, "no PNG writer linked");
  return 0;
}
DIAG_WEAK int gr_render_display(uint32_t*, int, int, int, int, int) { return 0; }
DIAG_WEAK int gr_render_display_hires(uint32_t*, int, int, int, int, int) { return 0; }
DIAG_WEAK int gr_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
DIAG_WEAK int32_t ws_nw_present_width() { return 0; }
DIAG_WEAK int gl_renderer_read_display_hires(int, int, int, int, uint32_t*, int, int*, int*) { return 0; }
// Host presentation: nothing staged is ever taken, no on-screen display.
DIAG_WEAK int present_shot_request(const char* path) { return path && *path; }
DIAG_WEAK uint64_t present_shot_seq() { return 0; }
DIAG_WEAK int present_shot_last_ok() { return 0; }
// The three pointers must be valid. The null image comes with a size of 0 by 0, so a loop over its
// pixels does not run.
DIAG_WEAK int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  *width = *height = 0;
  return 0;
}
// No Vulkan renderer: its performance report is an empty list.
DIAG_WEAK int vk_perf_json(char* buffer, size_t capacity) {
  // Three bytes hold both brackets and the terminator; with a capacity of 2 the buffer stays
  // untouched and 0 is returned.
  if (!buffer || capacity < 3) return 0;
  std::memcpy(buffer, "[]", 3);
  return 2;
}
// The answer is a string literal, so the caller must not free or change it. The two int outputs
// are not set.
DIAG_WEAK const char* write_wide_png(const char*, int*, int*) {
  return "native-wide not engaged (extra=0; need a wide game frame)";
}

// Serial port: nothing pressed.
DIAG_WEAK int sio_get_pad_buttons() { return 0xFFFF; }
DIAG_WEAK uint16_t sio_peek_stat() { return 0; }
DIAG_WEAK uint16_t sio_peek_ctrl() { return 0; }
DIAG_WEAK uint32_t sio_trace_byte_seq() { return 0; }
DIAG_WEAK int sio_get_pad_buttons_slot(int) { return 0xFFFF; }
// 0x80 is the middle of an axis running from 0 to 0xFF, so both sticks rest at centre; zeros would
// mean fully deflected sticks.
DIAG_WEAK void sio_get_pad_sticks(int, uint8_t out[4]) { std::memset(out, 0x80, 4); }
DIAG_WEAK void sio_get_pad_twistar(int, uint8_t out[3]) { std::memset(out, 0, 3); }
DIAG_WEAK int sio_get_pad_analog(int) { return 0; }
DIAG_WEAK int sio_get_pad_connected(int) { return 0; }
DIAG_WEAK int sio_get_pad_mode_locked(int) { return 0; }
// Serial-port records and counters: nothing traced, nothing counted.
DIAG_WEAK uint32_t g_sio_timing_active = 0;
// All ones is what an idle serial line reads as, hence 0xFF where the counters around it are 0.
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
// Clears 16 values of 8 bytes, 128 in all; the caller's array must have that room, since the bound
// in the parameter is not enforced.
DIAG_WEAK void sio_get_pace_state(uint64_t out[16]) { std::memset(out, 0, 16 * sizeof(uint64_t)); }
DIAG_WEAK void sio_get_burst_stats(SioBurstStats* out) { *out = SioBurstStats{}; }
// Gives a null buffer together with a count of 0, so a reader has to bound its loop by the count
// before it touches the buffer. Both outputs may be null.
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
// Follows sio_get_trace(), and also reports that no transaction is open, which agrees with the
// null from sio_get_card_txn_live().
DIAG_WEAK uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open) {
  if (buffer) *buffer = nullptr;
  if (index) *index = 0;
  if (open) *open = 0;
  return 0;
}
DIAG_WEAK const SioCardTxn* sio_get_card_txn_live() { return nullptr; }
DIAG_WEAK const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count) {
  if (index) *index = 0;
  if (count) *count = 0;
  return nullptr;
}
// The true capacity, although sio_get_card_handoff() returns null with a count of 0: a reader must
// loop by that count, not by this figure.
DIAG_WEAK uint32_t sio_card_handoff_cap() { return SIO_CARD_HANDOFF_CAP; }
DIAG_WEAK int sio_card_handoff_armed() { return 0; }
// The array needs room for 21 values of 4 bytes, 84 in all.
DIAG_WEAK void sio_get_card_arm_audit(uint32_t out[21]) { std::memset(out, 0, 21 * sizeof(uint32_t)); }
DIAG_WEAK uint32_t sio_get_card_arm_countdown_after() { return 0; }
// No memory cards: both slots empty.
DIAG_WEAK int memcard_debug_info(int, const char** path, uint8_t magic[2], int* present, int* dirty) {
  // The outputs that were passed are filled before the failure is returned, so a caller that
  // prints them anyway has definite values.
  if (path) *path = "";
  if (magic) magic[0] = magic[1] = 0;
  if (present) *present = 0;
  if (dirty) *dirty = 0;
  return -1;
}
// Reports 0 bytes copied, and the destination keeps its old contents.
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
extern "C" DIAG_WEAK int psx_debug_toggle_key(char, char* text, size_t size) {
  // The text is cut to fit and still terminated: a size of 12 leaves just "unavailable".
  if (text && size) std::snprintf(text, size, "unavailable (debug tools not built)");
  return 0;
}
extern "C" DIAG_WEAK int psx_debug_menu_host_json(char*, size_t) { return 0; }
DIAG_WEAK PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING] = {};
DIAG_WEAK uint32_t g_thread_ctx_ring_seq = 0;

DIAG_WEAK void pgxp_set_trace_sources(const uint32_t*, const int32_t*) {}

// Neither 0 nor 1. A plain truth test would take it for on, so a reader has to compare the value.
DIAG_WEAK int g_idle_skip_enabled = -1;
DIAG_WEAK uint64_t g_idle_skip_count = 0;
DIAG_WEAK uint64_t g_idle_skip_cycles = 0;
DIAG_WEAK uint32_t g_idle_skip_last_pc = 0;
DIAG_WEAK uint32_t g_idle_skip_last_quantum = 0;

// No movie decoder: never active.
DIAG_WEAK int mdec_recently_active(int) { return 0; }

// The machine's part of the freeze heartbeat's sources: nothing running.
DIAG_WEAK void freeze_machine_read(FreezeSources*) {}

// The geometry engine's exact back-face statistics: none without it.
DIAG_WEAK int gpu_ws_precise_nclip_enabled() { return 0; }
DIAG_WEAK int gte_nclip_exact_enabled() { return 0; }
// The request is dropped: after a call with 1, gte_nclip_exact_enabled() still answers 0, and
// reading it back shows that the switch did not take.
DIAG_WEAK void gte_nclip_exact_set_enabled(int) {}
DIAG_WEAK void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = 0;
  if (fallbacks) *fallbacks = 0;
  if (disagreements) *disagreements = 0;
}
// No entries are written, so the array may be read for the returned count of 0 only.
DIAG_WEAK int gte_nclip_func_stats(GteNclipStat*, int) { return 0; }
DIAG_WEAK int gte_nclip_site_stats(GteNclipStat*, int) { return 0; }
DIAG_WEAK void gte_nclip_stats_reset() {}

// Draw contexts: no benchmark without them.
DIAG_WEAK int psx_ctx_bench_json(const CPUState*, const char*, const char*, int, int, int, uint32_t, uint32_t,
                                 const char*, char* out, size_t size) {
  // A bare member without braces, meant to sit inside an object that the caller writes.
  if (out && size) std::snprintf(out, size, "\"error\":\"no draw clones in this build\"");
  return 0;
}

// The debug server's views of the machine: no BIOS calls handled natively,
// no BIOS image, no TTY text, no uploads, no writes taken.
DIAG_WEAK uint64_t psx_hle_ring_seq() { return 0; }
// Null for any number, in keeping with a sequence of 0; a reader has to test it before using the
// record.
DIAG_WEAK const PsxHleCallRecord* psx_hle_ring_entry(uint64_t) { return nullptr; }
DIAG_WEAK const char* psx_bios_hle_backend_name() { return "none"; }
DIAG_WEAK int psx_bios_hle_boot_skip_enabled() { return 0; }
DIAG_WEAK int psx_bios_hle_boot_turbo_active() { return 0; }
DIAG_WEAK PsxBiosImage psx_bios_image = {};
DIAG_WEAK uint32_t memory_get_bios_checksum() { return 0; }
DIAG_WEAK size_t psx_guest_tty_snapshot(uint8_t*, size_t, uint64_t* total) {
  // The total is set apart from the returned number of bytes copied; both are 0 here.
  if (total) *total = 0;
  return 0;
}
// The byte is dropped, so reading the address back through psx_read_byte() gives 0 whatever was
// written.
DIAG_WEAK void psx_host_write_byte(uint32_t, uint8_t) {}
DIAG_WEAK int psx_snapshot_host_call_depth() { return 0; }
DIAG_WEAK int psx_irq_resume_context_snapshot_site() { return 0; }
DIAG_WEAK uint32_t psx_irq_resume_context_snapshot_pc() { return 0; }
DIAG_WEAK int psx_irq_resume_context_snapshot_safe_at(uint32_t) { return 0; }
DIAG_WEAK int gpu_get_a0_count() { return 0; }
// This and the history calls below return 0 without setting their outputs, so a caller may use its
// variables only after a nonzero result.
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
DIAG_WEAK int savestate_status_json(char* buffer, size_t size) {
  // Bare members again. The last_op of "save" does not mean that a save took place: the generation
  // of 0 and the slot of -1 show that nothing has run.
  const int n = std::snprintf(buffer, size, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1");
  // True only when the text fitted whole. It has 70 characters, so a size of 71 gives 1, while 70
  // cuts the last character and gives 0.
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
// Fills whatever outputs were passed, so a caller can print "off" and zero counts without looking
// at the result.
DIAG_WEAK int psx_netplay_diag_snapshot(char* arch, size_t size, int* seats, int* players) {
  if (arch && size) std::snprintf(arch, size, "off");
  if (seats) *seats = 0;
  if (players) *players = 0;
  return 0;
}
DIAG_WEAK uint32_t psx_netplay_resolved_through() { return 0; }
DIAG_WEAK int psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim_tick, int32_t* lead) {
  if (buf && size) std::snprintf(buf, size, "inactive");
  if (sim_tick) *sim_tick = 0;
  if (lead) *lead = 0;
  // Returns 1 where the neighbouring netplay functions return 0, so this result does not tell
  // whether a session runs; psx_netplay_active() does.
  return 1;
}
// No mismatch is reported, and the three outputs stay unset.
DIAG_WEAK int psx_netplay_input_desync(uint32_t*, uint32_t*, uint32_t*) { return 0; }
DIAG_WEAK int psx_mod_function_entry_active() { return 0; }
