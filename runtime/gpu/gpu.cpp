// GPU core: register file, VRAM, GP1, GPUSTAT, GPUREAD, reset, display
// geometry and the vblank tick. VRAM is 1024 x 512 16-bit pixels, row-major;
// the core owns it and lends it to the backend through gr_init. Every change
// of display state bumps the display epoch (atomic) so that readers on other
// threads recompute their cached GpuDisplayInfo. Driven by guest port
// accesses and the core's once-per-vblank scheduled event.
#include "runtime/gpu/gpu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gpu/gpu_ws_internal.h"

GpuRegs g_gpu;
GpuDrawTime g_gpu_draw_time;
alignas(64) uint16_t g_vram[1024 * 512];

static std::atomic<uint64_t> s_display_info_epoch{1};
static int s_power_on_video_mode = 0;
static void (*s_vblank_callback)() = nullptr;
static void (*s_vblank_listeners[4])() = {};
static int s_vblank_listener_count = 0;
static int s_present_pending = 0;
static int s_flushing_present = 0;
static void (*s_fatal_hook)(const char*) = nullptr;
// Vblanks the status-read polling shortcut raised.
uint64_t g_pollhack_vblank_count = 0;

static const int hres_lut[4] = {256, 320, 512, 640};
static const int cyc_lut[4] = {10, 8, 5, 4};

static inline void bump_epoch() { s_display_info_epoch.fetch_add(1, std::memory_order_acq_rel); }
void gpu_display_epoch_bump() { bump_epoch(); }

void gpu_fatal(const char* message) {
  if (s_fatal_hook) {
    s_fatal_hook(message);
    return;
  }
  psx_crash_note(message);
}

void gpu_set_fatal_hook(void (*hook)(const char*)) { s_fatal_hook = hook; }

uint64_t gpu_frame_number() { return s_frame_count; }

// ---- start-up and reset --------------------------------------------------------

void gpu_reset_state(int clear_vram) {
  g_gpu_draw_time.done_at = 0;
  bump_epoch();
  // Every widescreen tracker starts over, as after a discontinuity (stamps
  // long ago, tag tables empty, no split seen, no scene held).
  gpu_ws_reset_frame_state();
  ws_present_reset();
  ws_tags_reset();
  ws_split_trace_reset();
  if (clear_vram) {
    sw_renderer_fence();  // shadow workers read texels from VRAM
    gr_settle_cpu_vram(0, 0, 1024, 512);  // nothing owed may land on the cleared array
    std::memset(g_vram, 0, sizeof g_vram);
    gpu_vram_dirty_mark_all();
  } else {
    gr_sync_cpu_vram();  // a reset keeps VRAM: what another backend drew comes down first
  }
  gr_init(g_vram);  // backend and texture tracking start over on every reset
  gpu_gp0_reset(1);
  gpu_prim_reset();

  GpuRegs& g = g_gpu;
  g.vram_read_x = g.vram_read_y = g.vram_read_w = g.vram_read_h = 0;
  g.vram_read_col = g.vram_read_row = 0;
  g.vram_read_active = 0;
  g.texpage_x = g.texpage_y = g.semi_transparency = g.texpage_colors = 0;
  g.dither_enabled = 0;
  gr_set_dither(0);

  g.draw_to_display = 0;
  g.set_mask_bit = g.check_mask_bit = 0;
  g.interlace_field = 0;
  g.reverse_flag = 0;
  g.texture_disable = 0;
  g.texture_disable_allowed = 0;
  g.rect_flip_x = g.rect_flip_y = 0;
  g.draw_area_left = g.draw_area_top = g.draw_area_right = g.draw_area_bottom = 0;
  g.draw_offset_x = g.draw_offset_y = 0;
  g.texture_window_value = 0;

  g.hres1 = g.vres = g.video_mode = g.hres2 = 0;
  psx_video_timing_set_pal(0);
  g.display_depth = 0;
  gpu_display_set_depth24(0);
  g.vertical_interlace = 0;
  g.display_disabled = 1;
  g.irq1_flag = 0;
  g.dma_direction = 0;
  g.lcf = 0;
  g.display_area_x = g.display_area_y = 0;
  g.h_display_x1 = 0x200;
  g.h_display_x2 = 0xC00;
  g.v_display_y1 = 0x10;
  g.v_display_y2 = 0x100;
  g.gpuread_latch = 0;
  g.gpustat_poll_count = 0;

  g.d24_prev_disp_h = g.d24_present_hold = g.d24_present_skip = g.d24_upload_x1 = 0;
  g.ws_fb_n = 0;
  std::memset(g.ws_fb_base, 0, sizeof g.ws_fb_base);
  g.doff_min_this = 0x7FFFFFFF;
  g.doff_max_this = -0x7FFFFFFF;
  g.doff_cnt_this = 0;
  g.doff_min_last = g.doff_max_last = g.doff_cnt_last = 0;
  bump_epoch();
}

void gpu_init() {
  bump_epoch();
  ws_census_prepare();
  gpu_reset_state(1);
  // A run that left its scheduler from inside a deferred present (a match
  // that ended in its barrier) leaves the flush guard up: a new boot starts
  // with no present owed, or a second match would never present again.
  s_present_pending = 0;
  s_flushing_present = 0;
  g_gpu.video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(g_gpu.video_mode);
  bump_epoch();
}

void gpu_set_power_on_video_mode(int pal) {
  bump_epoch();
  s_power_on_video_mode = pal != 0;
  g_gpu.video_mode = s_power_on_video_mode;
  psx_video_timing_set_pal(g_gpu.video_mode);
  bump_epoch();
}

// ---- GP1 ---------------------------------------------------------------------------

static void note_framebuffer(int x) {
  GpuRegs& g = g_gpu;
  for (int i = 0; i < g.ws_fb_n; ++i)
    if (g.ws_fb_base[i] == x) return;
  if (g.ws_fb_n < 4) {
    g.ws_fb_base[g.ws_fb_n++] = x;
    return;
  }
  std::memmove(g.ws_fb_base, g.ws_fb_base + 1, 3 * sizeof(int));
  g.ws_fb_base[3] = x;
}

static void gp1_vertical_range(uint32_t word) {
  GpuRegs& g = g_gpu;
  int y1 = int(word & 0x3FF), y2 = int((word >> 10) & 0x3FF);
  int d24 = g.display_depth & 1;
  if (y1 < y2) {
    int h = y2 - y1;
    // A movie changing its picture height: hold the previous 24-bit picture
    // for a few vblanks while the new frames arrive.
    if (d24 && g.d24_prev_disp_h && h != g.d24_prev_disp_h) {
      g.d24_upload_x1 = 0;
      g.d24_present_hold = 3;
    }
    g.d24_prev_disp_h = h;
  } else if (d24 && g.d24_prev_disp_h) {
    g.d24_upload_x1 = 0;
    g.d24_present_hold = 3;
  }
  g.v_display_y1 = y1;
  g.v_display_y2 = y2;
}

static void gp1_display_mode(uint32_t word) {
  GpuRegs& g = g_gpu;
  g.hres1 = int(word & 3);
  g.vres = int((word >> 2) & 1);
  g.video_mode = int((word >> 3) & 1);
  psx_video_timing_set_pal(g.video_mode);
  int depth = int((word >> 4) & 1);
  if (depth != g.display_depth) g.d24_upload_x1 = 0;
  g.display_depth = depth;
  gpu_display_set_depth24(depth);
  g.vertical_interlace = int((word >> 5) & 1);
  if (!g.vertical_interlace) g.interlace_field = 0;
  g.hres2 = int((word >> 6) & 1);
  g.reverse_flag = int((word >> 7) & 1);
}

static void gp1_info(uint32_t word) {
  GpuRegs& g = g_gpu;
  switch (word & 0xF) {
    case 2: g.gpuread_latch = g.texture_window_value; break;
    case 3: g.gpuread_latch = uint32_t(g.draw_area_top) << 10 | uint32_t(g.draw_area_left); break;
    case 4: g.gpuread_latch = uint32_t(g.draw_area_bottom) << 10 | uint32_t(g.draw_area_right); break;
    case 5:
      g.gpuread_latch = ((uint32_t(g.draw_offset_y) << 11) & 0x3FF800u) | (uint32_t(g.draw_offset_x) & 0x7FFu);
      break;
    case 7: g.gpuread_latch = 2; break;
    case 8: g.gpuread_latch = 0; break;
    default: break;  // 0, 1, 6 and 9..15 leave the latch alone
  }
}

void gpu_write_gp1(uint32_t word) {
  GpuRegs& g = g_gpu;
  bump_epoch();
  uint32_t cmd = (word >> 24) & 0x3F;
  switch (cmd) {
    case 0x00: gpu_reset_state(0); break;
    case 0x01:
      if (g_gp0.state == 2) gr_vram_upload_set_open(0);
      gpu_gp0_reset(0);
      g_gpu_draw_time.done_at = 0;  // the command in progress is dropped
      break;
    case 0x02: g.irq1_flag = 0; break;
    case 0x03:
      // Blanking the display with clear-reveal on: the wide margins of every
      // framebuffer go black, so old pictures do not show in them.
      if ((word & 1) && ws_clear_reveal && !g.display_disabled && ws_mode == WS_MODE_NATIVE_WIDE)
        for (int i = 0; i < g.ws_fb_n; ++i) gr_wide_clear_margins(g.ws_fb_base[i], 0, 512, 0, 3);
      g.display_disabled = int(word & 1);
      break;
    case 0x04: g.dma_direction = int(word & 3); break;
    case 0x05:
      g.display_area_x = int(word & 0x3FF);
      g.display_area_y = int((word >> 10) & 0x1FF);
      note_framebuffer(g.display_area_x);
      gpu_timeline_note(GPU_TL_DISP_START, uint32_t(g.display_area_x), uint32_t(g.display_area_y));
      break;
    case 0x06:
      g.h_display_x1 = int(word & 0xFFF);
      g.h_display_x2 = int((word >> 12) & 0xFFF);
      break;
    case 0x07: gp1_vertical_range(word); break;
    case 0x08: gp1_display_mode(word); break;
    case 0x09: g.texture_disable_allowed = int(word & 1); break;
    default:
      // The console's GPU ignores the commands it does not know.
      if (cmd >= 0x10 && cmd <= 0x1F) gp1_info(word);
      break;
  }
  bump_epoch();
}

// ---- GPUSTAT and GPUREAD --------------------------------------------------------------

void gpu_drawing_forget() {
  g_gpu_draw_time.done_at = 0;
  g_gpu_draw_time.takes_blocks = false;
}

uint32_t gpu_drawing_cycles_left() {
  const uint64_t now = psx_get_cycle_count();
  return gpu_drawing_at(now) ? uint32_t(std::min<uint64_t>(g_gpu_draw_time.done_at - now, 0xFFFFFFFFu)) : 0;
}

bool gpu_drawing_takes_blocks() { return g_gpu_draw_time.takes_blocks; }

void gpu_drawing_restore(uint32_t cycles_left, bool takes_blocks) {
  g_gpu_draw_time.noted_at = psx_get_cycle_count();
  g_gpu_draw_time.done_at = cycles_left ? g_gpu_draw_time.noted_at + cycles_left : 0;
  g_gpu_draw_time.takes_blocks = cycles_left && takes_blocks;
}

static bool drawing() { return gpu_drawing_at(psx_get_cycle_count()); }

uint64_t gpu_gpustat_steady_until() { return drawing() ? g_gpu_draw_time.done_at : ~0ull; }

uint32_t gpu_peek_gpustat() {
  const GpuRegs& g = g_gpu;
  uint32_t s = 0;
  s |= uint32_t(g.texpage_x & 0xF);
  s |= uint32_t(g.texpage_y & 1) << 4;
  s |= uint32_t(g.semi_transparency & 3) << 5;
  s |= uint32_t(g.texpage_colors & 3) << 7;
  s |= uint32_t(g.dither_enabled & 1) << 9;
  s |= uint32_t(g.draw_to_display & 1) << 10;
  s |= uint32_t(g.set_mask_bit & 1) << 11;
  s |= uint32_t(g.check_mask_bit & 1) << 12;
  s |= uint32_t((g.vertical_interlace ? g.interlace_field : 1) & 1) << 13;  // 1 with interlace off
  s |= uint32_t(g.reverse_flag & 1) << 14;
  s |= uint32_t(g.texture_disable & 1) << 15;
  s |= uint32_t(g.hres2 & 1) << 16;
  s |= uint32_t(g.hres1 & 3) << 17;
  s |= uint32_t(g.vres & 1) << 19;
  s |= uint32_t(g.video_mode & 1) << 20;
  s |= uint32_t(g.display_depth & 1) << 21;
  s |= uint32_t(g.vertical_interlace & 1) << 22;
  s |= uint32_t(g.display_disabled & 1) << 23;
  s |= uint32_t(g.irq1_flag & 1) << 24;
  const uint32_t ready = drawing() ? 0u : 1u;  // for a command word
  const uint32_t block_ready = ready | uint32_t(g_gpu_draw_time.takes_blocks);
  const uint32_t to_cpu = g.vram_read_active != 0;
  // The DMA request follows the direction: none, the FIFO (never full
  // here), ready for a block, ready to send VRAM.
  const uint32_t request =
      g.dma_direction == 0 ? 0u : g.dma_direction == 1 ? 1u : g.dma_direction == 2 ? block_ready : to_cpu;
  s |= request << 25;
  s |= ready << 26;
  s |= to_cpu << 27;
  s |= block_ready << 28;
  s |= uint32_t(g.dma_direction & 3) << 29;
  s |= uint32_t(g.lcf & 1) << 31;
  return s;
}

static int pollhack_enabled() {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_POLLHACK_VBLANK");
    on = (v && v[0] == '1') ? 1 : 0;
  }
  return on;
}

uint32_t gpu_read_gpustat() {
  GpuRegs& g = g_gpu;
  if (++g.gpustat_poll_count <= 999) return gpu_peek_gpustat();
  // A guest spinning on GPUSTAT for a whole frame is waiting for a vblank that
  // an unlucky timing never delivers; optionally hand it one.
  g.gpustat_poll_count = 0;
  if (pollhack_enabled()) {
    ++g_pollhack_vblank_count;
    g.lcf ^= 1;
    psx_irq_raise(0, 0);
    event_ring_record_aux(10, 16, uint32_t(-1));
  }
  return gpu_peek_gpustat();
}

uint32_t gpu_gpustat_repeats() { return 999u - (g_gpu.gpustat_poll_count < 999u ? g_gpu.gpustat_poll_count : 999u); }

void gpu_count_gpustat_reads(uint64_t n) { g_gpu.gpustat_poll_count += (uint32_t)n; }

uint32_t gpu_read_gpuread() {
  GpuRegs& g = g_gpu;
  if (!g.vram_read_active) return g.gpuread_latch;
  uint32_t word = 0;
  for (int half = 0; half < 2; ++half) {
    int x = (g.vram_read_x + g.vram_read_col) & 0x3FF;
    int y = (g.vram_read_y + g.vram_read_row) & 0x1FF;
    word |= uint32_t(gr_vram_read(x, y)) << (16 * half);
    if (++g.vram_read_col >= g.vram_read_w) {
      g.vram_read_col = 0;
      if (++g.vram_read_row >= g.vram_read_h) {
        g.vram_read_active = 0;
        break;
      }
    }
  }
  g.gpuread_latch = word;
  gpu_c0_capture_word(word);
  return word;
}

// ---- vblank and the deferred present ------------------------------------------------

void gpu_set_vblank_callback(void (*fn)()) { s_vblank_callback = fn; }

int gpu_vblank_listen(void (*fn)()) {
  if (!fn || s_vblank_listener_count == 4) return 0;
  for (int i = 0; i < s_vblank_listener_count; i++)
    if (s_vblank_listeners[i] == fn) return 1;
  s_vblank_listeners[s_vblank_listener_count++] = fn;
  return 1;
}

void gpu_vblank_arm_deferred_present() {
  if (s_present_pending <= 0) s_present_pending = 1;
}
int gpu_vblank_present_pending() { return s_present_pending > 0; }
void gpu_vblank_clear_deferred_present() {
  s_present_pending = 0;
  s_flushing_present = 0;
}
void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }

void gpu_vblank_tick() {
  GpuRegs& g = g_gpu;
  g.lcf ^= 1;
  gpu_timeline_note(GPU_TL_VBLANK, uint32_t(g.lcf), 0);
  if (g.vertical_interlace) g.interlace_field = !g.lcf;
  g.d24_present_skip = g.d24_present_hold > 0;
  if (g.d24_present_hold > 0) --g.d24_present_hold;
  if (g.doff_cnt_this > 0) {
    g.doff_cnt_last = g.doff_cnt_this;
    g.doff_min_last = g.doff_min_this;
    g.doff_max_last = g.doff_max_this;
  }
  g.doff_min_this = 0x7FFFFFFF;
  g.doff_max_this = -0x7FFFFFFF;
  g.doff_cnt_this = 0;
  ws_split_trace_vblank();
  g.gpustat_poll_count = 0;
  for (int i = 0; i < s_vblank_listener_count; i++) s_vblank_listeners[i]();
  psx_irq_raise(0, 0);
  if (!s_vblank_callback) return;
  if (!psx_match_active())
    s_vblank_callback();
  else
    gpu_vblank_arm_deferred_present();  // never present inside the guest's store or exception
}

// Resume points in the game's code where presenting during a match would
// split a frame the peers must see whole.
static int at_held_resume_point() {
  uint32_t pc = psx_compiled_irq_resume_pc();
  if (!pc) pc = psx_last_irq_check_pc();
  if (!pc) pc = psx_match_sticky_pc();
  return pc == 0x8006CD54u || pc == 0x800768C8u;
}

void gpu_vblank_flush_present() {
  if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception()) return;
  if (psx_match_active() && (sio_hold_present_for_card() || at_held_resume_point())) return;
  s_flushing_present = 1;
  if (!s_vblank_callback) s_present_pending = 0;
  while (s_vblank_callback && s_present_pending > 0) {
    --s_present_pending;
    s_vblank_callback();  // may arm again
  }
  s_flushing_present = 0;
}

// ---- display geometry -------------------------------------------------------------------

void gpu_display_info_compute(GpuDisplayInfo* out) {
  const GpuRegs& g = g_gpu;
  GpuDisplayInfo d{};
  d.x = uint32_t(g.display_area_x);
  d.y = uint32_t(g.display_area_y);
  d.is_24bit = uint32_t(g.display_depth & 1);
  d.disabled = uint32_t(g.display_disabled);

  int mode_w = g.hres2 ? 368 : hres_lut[g.hres1 & 3];
  unsigned clocks = g.hres2 ? 7u : unsigned(cyc_lut[g.hres1 & 3]);
  if (g.h_display_x1 < g.h_display_x2) {
    unsigned w = ((unsigned(g.h_display_x2 - g.h_display_x1) / clocks + 2) & ~3u);
    if (w == 0) w = 4;
    if (w > 640) w = 640;
    d.width = w;
  } else {
    d.width = uint32_t(mode_w);
  }

  const bool pal = g.video_mode != 0;
  const int top = pal ? 20 : 16, bottom = pal ? 308 : 256, total = pal ? 326 : 272;
  const int full = pal ? 576 : 480, half = pal ? 288 : 240;
  const bool vres = g.vres != 0, d24 = d.is_24bit != 0;
  const int y1 = g.v_display_y1, y2 = g.v_display_y2;

  if (y1 >= y2) {
    d.visible = d.frame_height = vres ? 480 : 240;
    *out = d;
    return;
  }
  int start = y1 > top ? y1 : top;
  if (start > bottom) start = bottom;
  int end = y2 < bottom ? y2 : bottom;
  if (y2 < top || end <= start) {
    d.visible = 0;
    d.frame_height = vres ? (d24 ? full : 0) : (d24 ? half : 0);
    *out = d;
    return;
  }
  int visible = end - start;
  int pad = start - top;
  int skip = y1 < top ? top - y1 : 0;
  int centre = (start + end - total) / 2;

  if (!vres && !d24) {
    d.visible = d.frame_height = uint32_t(visible);
    d.center = centre;
  } else if (!vres) {
    d.frame_height = uint32_t(half);
    int p = pad < half ? pad : half;
    d.top_pad = uint32_t(p);
    d.visible = pad < half ? uint32_t((half - p) < visible ? (half - p) : visible) : 0;
    d.top_skip = uint32_t(skip);
    d.center = centre;
  } else if (!d24) {
    visible *= 2;
    if (visible > 512) visible = 512;
    d.visible = d.frame_height = uint32_t(visible);
    d.center = centre * 2;
  } else {
    pad *= 2;
    skip *= 2;
    int p = pad < full ? pad : full;
    d.top_pad = uint32_t(p);
    d.visible = pad >= full ? 0 : uint32_t((full - p) < 2 * visible ? (full - p) : 2 * visible);
    d.frame_height = uint32_t(full);
    d.top_skip = uint32_t(skip);
    d.center = centre * 2;
  }
  *out = d;
}

uint64_t gpu_display_info_epoch() { return s_display_info_epoch.load(std::memory_order_acquire); }

void gpu_get_display_info(GpuDisplayInfo* out) {
  thread_local int cache_on = -1;
  thread_local uint64_t cached_epoch = 0;
  thread_local GpuDisplayInfo cached{};
  if (cache_on < 0) {
    const char* v = std::getenv("PSX_GPU_DISPLAY_CACHE");
    cache_on = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
  }
  if (!cache_on) {
    gpu_display_info_compute(out);
    return;
  }
  uint64_t epoch = gpu_display_info_epoch();
  if (epoch != cached_epoch) {
    gpu_display_info_compute(&cached);
    cached_epoch = epoch;  // epoch 0 is never current: the counter starts at 1
  }
  *out = cached;
}

// ---- views ----------------------------------------------------------------------------------

// Whoever holds the array may read or write any of it: what a renderer
// still owes it lands first.
uint16_t* gpu_get_vram() {
  gr_settle_cpu_vram(0, 0, 1024, 512);
  return g_vram;
}

int gpu_vram_bands_take(uint16_t bands[512]) {
  gr_settle_cpu_vram(0, 0, 1024, 512);  // drawing still owed marks what it writes as it lands
  // Only the software renderer draws into this copy and says where; another
  // renderer's read-backs land in it unannounced.
  if (gr_backend() != GR_BACKEND_SOFTWARE) gpu_vram_dirty_bands_invalidate();
  return gpu_vram_dirty_bands_take(bands);
}

uint16_t gpu_vram_peek(int x, int y) {
  if (x < 0 || y < 0 || x > 1023 || y > 511) return 0;
  return gr_vram_read(x, y);
}

void gpu_get_draw_area(int out[6]) {
  const GpuRegs& g = g_gpu;
  out[0] = g.draw_area_left;
  out[1] = g.draw_area_top;
  out[2] = g.draw_area_right;
  out[3] = g.draw_area_bottom;
  out[4] = g.draw_offset_x;
  out[5] = g.draw_offset_y;
}

void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2) {
  const GpuRegs& g = g_gpu;
  if (x1) *x1 = g.h_display_x1;
  if (x2) *x2 = g.h_display_x2;
  if (y1) *y1 = g.v_display_y1;
  if (y2) *y2 = g.v_display_y2;
  if (hres1) *hres1 = g.hres1;
  if (hres2) *hres2 = g.hres2;
}

void gpu_get_draw_offset_stats(int* count, int* min_y, int* max_y) {
  const GpuRegs& g = g_gpu;
  if (count) *count = g.doff_cnt_last;
  if (min_y) *min_y = g.doff_min_last;
  if (max_y) *max_y = g.doff_max_last;
}

// While a frame replay runs, guest memory is the captured frame's, read
// through the replay's source; a failed read flags the replay and reads 0.
static uint32_t replay_read(uint32_t addr, int size) {
  uint32_t v = 0;
  if (!s_replay->read(s_replay->user, addr, size, &v)) {
    gpu_replay_note_fault(GPU_REPLAY_READ_FAILED);
    return 0;
  }
  return v;
}
uint32_t gpu_input_read_word(uint32_t addr) { return s_replay ? replay_read(addr, 4) : psx_read_word(addr); }
uint32_t gpu_input_read_half(uint32_t addr) {
  return s_replay ? replay_read(addr, 2) & 0xFFFF : psx_read_half(addr);
}
uint32_t gpu_input_read_byte(uint32_t addr) { return s_replay ? replay_read(addr, 1) & 0xFF : psx_read_byte(addr); }
