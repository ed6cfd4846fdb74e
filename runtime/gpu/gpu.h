// GPU core: the console GPU's two ports (GP0 0x1F801810: drawing and transfer
// commands / GPUREAD; GP1 0x1F801814: display control / GPUSTAT), its 1 MiB
// of VRAM (1024 x 512 16-bit pixels, X wraps at 1024 and Y at 512), the
// display state that presentation reads, and the vblank tick that drives the
// host frame. One GPU; all state is file-level in the gpu module. Runs on the
// guest thread; only gpu_get_display_info may be called from other threads.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int { GPU_VRAM_WIDTH = 1024, GPU_VRAM_HEIGHT = 512 };

// Display geometry as presentation needs it. Lines are output lines unless
// named VRAM lines.
struct GpuDisplayInfo {
  uint32_t x;             // VRAM X of the display start
  uint32_t y;             // VRAM Y of the display start
  uint32_t width;         // pixels
  uint32_t visible;       // VRAM lines shown
  uint32_t frame_height;  // output frame height
  uint32_t top_pad;       // output lines above the picture
  uint32_t top_skip;      // VRAM lines above the visible window not shown
  int32_t center;         // vertical centring offset, output lines
  uint32_t is_24bit;
  uint32_t disabled;
};
static_assert(sizeof(GpuDisplayInfo) == 40);

// Start-up and reset.
void gpu_init();
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);

// A module above the GPU that looks at every finished CPU-to-VRAM upload
// (text translation's VRAM patches) registers itself here; null takes it
// away. Called on the thread that runs the GPU, after the rectangle is
// committed to the renderer.
typedef void (*GpuUploadHook)(int x, int y, int w, int h);
void gpu_set_upload_hook(GpuUploadHook hook);

// Ports.
void gpu_write_gp0(uint32_t word);
// n GP0 words at once, as gpu_write_gp0 of each in turn would take them;
// `source` is the guest address of words[0] (the others follow it), or
// 0xFFFFFFFF when the words come from no guest memory.
void gpu_write_gp0_block(const uint32_t* words, size_t n, uint32_t source);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_peek_gpustat();
uint32_t gpu_read_gpustat();
uint32_t gpu_read_gpuread();
// For polling loops: GPUSTAT reads that return the plain status before the
// poll counter's 1000th, and n of them counted at once.
uint32_t gpu_gpustat_repeats();
// The guest cycle GPUSTAT's ready bits come back at, all ones while no
// drawing is in progress.
uint64_t gpu_gpustat_steady_until();
// The drawing in progress as save states carry it: the guest cycles left
// (0 when none), and its restore from now.
uint32_t gpu_drawing_cycles_left();
// Whether that drawing is a primitive, which leaves GPUSTAT's DMA-block bit.
bool gpu_drawing_takes_blocks();
void gpu_drawing_restore(uint32_t cycles_left, bool takes_blocks);
void gpu_count_gpustat_reads(uint64_t n);

// Vblank and the host frame.
void gpu_vblank_tick();
void gpu_set_vblank_callback(void (*fn)());
// What the layers above run at every guest vblank, before the vblank
// interrupt (the mod runtime's per-vblank calls), in the order added; the
// host adds them at start-up. At most four; 0 when the list is full.
int gpu_vblank_listen(void (*fn)());
// Where the projective path's named counters go (the mod runtime's console);
// null: nowhere. The host sets it at start-up.
void gpu_set_counter_sink(void (*fn)(const char* name, int amount));
void gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
void gpu_vblank_clear_deferred_present();
void gpu_vblank_release_present_flush_guard();
void gpu_vblank_flush_present();

// Display geometry.
void gpu_get_display_info(GpuDisplayInfo* out);
void gpu_display_info_compute(GpuDisplayInfo* out);
uint64_t gpu_display_info_epoch();

// VRAM and state views.
uint16_t* gpu_get_vram();
// Which 64-pixel column bands of gpu_get_vram()'s rows were written since
// the last call: 1 with bands[r] bit b for columns 64b .. 64b + 63 of row r;
// 0 when everything must count as written (the first call, a whole-VRAM
// write, or a renderer that draws elsewhere and brings its copy down).
int gpu_vram_bands_take(uint16_t bands[512]);
uint16_t gpu_vram_peek(int x, int y);
void gpu_get_draw_area(int out[6]);
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2);
// Drawing-offset Y statistics of the last frame that saw a GP0 E5.
void gpu_get_draw_offset_stats(int* count, int* min_y, int* max_y);
// Vblank interrupts raised by the GPU status-read polling shortcut
// (PSX_POLLHACK_VBLANK: one every 1,000 status reads).
extern uint64_t g_pollhack_vblank_count;

// Register snapshot: every GPU core register but VRAM, the GPU section of a
// save state (gpu_snapshot_bytes() bytes, 288). Write with a null buffer only
// counts. Validate checks a record whole without touching the GPU; read
// applies one that validates (nothing changes otherwise) and pushes the draw
// environment to the backend. Both 1 on success, 0 on refusal.
uint32_t gpu_snapshot_bytes();
int gpu_snapshot_write(uint8_t* buffer);
int gpu_snapshot_validate(const uint8_t* buffer, size_t size);
int gpu_snapshot_read(const uint8_t* buffer, size_t size);

// Guest reads made on behalf of the GPU.
uint32_t gpu_input_read_word(uint32_t addr);
uint32_t gpu_input_read_half(uint32_t addr);
uint32_t gpu_input_read_byte(uint32_t addr);

// GP0 sources and statistics.
void gpu_set_gp0_source(uint32_t addr);
void gpu_set_gp0_linked_list_node(uint32_t node, int word_count);
// The widescreen HUD prepass around a linked-list DMA: begin and end (the OT
// rank counter stops), the walk before the first word, the checks of each
// header and node as the transfer meets them, and the rank a restored DMA
// resumes at.
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);
uint16_t gpu_gp0_ot_rank();
int gp0_command_word_count(uint32_t op);
int gpu_gp0_command_word_count(uint32_t op);
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t op);

// CPU-to-VRAM upload history (the first 128 uploads) and VRAM-to-CPU read
// history (the last 256 reads); i counts from the oldest record. The guest
// registers at an upload: reg_a..reg_f are sp, ra, s1, s2, a0, a1; at a
// read: reg_a, reg_b are sp, s1.
int gpu_get_a0_count();
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1,
                       int* count);
int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* reg_a, uint32_t* reg_b, uint32_t* reg_c,
                     uint32_t out_stack[10]);
int gpu_get_a0_src(int i, uint32_t* reg_d, uint32_t* reg_e, uint32_t* reg_f, uint32_t* frame);
uint64_t gpu_get_c0_total();
int gpu_get_c0_count();
int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* function, uint32_t* reg_a,
                       uint32_t* reg_b, uint32_t* word0, uint32_t* word1, int* count);
uint32_t gpu_get_c0_frame(int i);

// GP0 word ring: dormant in this version.
void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total();
int gpu_gp0_ring_capacity();
int gpu_gp0_ring_dump_frame(uint32_t* out, int capacity);
int gpu_gp0_ring_max_words();
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);

// Texture correction, projective rendering and mod texture banks.
void gpu_texture_correction_set(int on);
void gpu_pgxp_rederive_enable();
int gpu_texture_correction_enabled();
int gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* seen, uint64_t* applied, uint64_t* off,
                                  uint64_t* no_address, uint64_t* no_depth);
void psx_mod_set_render_projective(int on);
int gpu_render_projective_begin();
void gpu_render_projective_end();
int gpu_render_projective_enabled();
int psx_mod_texture_banks_supported();

// Shaded-quad capture (diagnostics): four X, four Y after the drawing offset,
// then the four 24-bit colours.
struct GpuShadedQuadCapture {
  int32_t x[4];
  int32_t y[4];
  uint32_t colour[4];
};
void gpu_arm_shaded_quad_capture();
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** buffer);

// Unrecoverable guest faults (unknown GP0/GP1 commands) write the crash note
// and go to the fatal halt.
// A hook installed here receives the message instead and the GPU carries on
// with the faulty command dropped (tests, tools). Null restores the halt.
void gpu_set_fatal_hook(void (*hook)(const char* message));
