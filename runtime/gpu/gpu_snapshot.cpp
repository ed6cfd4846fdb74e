// GPU register snapshot: everything of the GPU core that is not VRAM, as one
// flat little-endian record of 288 bytes with no header or version (the GPU
// section of every save state). One field walk serves measuring, writing and
// reading, so the three cannot drift apart. A record is read into a staged
// copy and checked whole (collector state, word counts, transfer rectangles,
// the width of every field) before any register changes; a refused record
// changes nothing. VRAM travels separately. Guest thread.

#include "runtime/devices/dma_snapcursor.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws_internal.h"

namespace {

// One pass over every field in record order, for measuring, writing and
// reading alike. Signed registers travel as their 32-bit two's complement.
struct SnapOut {
  static constexpr bool kReads = false;
  PstWriter w;
  bool i32(int& v) { return pst_w_u32(&w, uint32_t(v)); }
  bool u32(uint32_t& v) { return pst_w_u32(&w, v); }
  bool u16(uint16_t& v) { return pst_w_u16(&w, v); }
};

struct SnapIn {
  static constexpr bool kReads = true;
  PstReader r;
  bool i32(int& v) {
    uint32_t u;
    if (!pst_r_u32(&r, &u)) return false;
    v = int32_t(u);
    return true;
  }
  bool u32(uint32_t& v) { return pst_r_u32(&r, &v); }
  bool u16(uint16_t& v) { return pst_r_u16(&r, &v); }
};

// The 24-bit present hold keeps its count in the low byte and, since the
// 0x02 marker in the second byte, the skip flag in bit 8; older records
// held only the count, which then also stands for the skip.
uint32_t pack_hold(int hold, int skip) {
  const uint32_t h = uint32_t(hold);
  const uint32_t second = ((h >> 8) & 0xFFu) | (skip ? 1u : 0u) | 0x02u;
  return (h & 0xFFu) | second << 8 | (h & 0xFFFF0000u);
}

void unpack_hold(uint32_t word, int* hold, int* skip) {
  *skip = (word & 0x200u) ? int((word >> 8) & 1u) : int((word & 0x1FFu) != 0);
  *hold = int(word & 0xFFu);
}

template <class Io>
bool walk(Io& io, GpuRegs& g, GpuGp0& c) {
  bool ok = true;
  // The texture-disable bit's word carries GP1(09h)'s permission in bit 1
  // (records made before it held 0 there).
  int disable = g.texture_disable | g.texture_disable_allowed << 1;
  for (int* v : {&g.texpage_x, &g.texpage_y, &g.semi_transparency, &g.texpage_colors, &g.dither_enabled,
                 &g.draw_to_display, &disable})
    ok = ok && io.i32(*v);
  if (Io::kReads) {
    g.texture_disable = disable & 1;
    g.texture_disable_allowed = (disable >> 1) & 1;
    if (disable & ~3) g.texture_disable = 2;  // out of range: refused by the check below
  }
  ok = ok && io.u32(g.texture_window_value);
  for (int* v : {&g.set_mask_bit, &g.check_mask_bit, &g.interlace_field, &g.reverse_flag, &g.draw_area_left,
                 &g.draw_area_top, &g.draw_area_right, &g.draw_area_bottom, &g.draw_offset_x, &g.draw_offset_y,
                 &g.hres1, &g.hres2, &g.vres, &g.video_mode, &g.display_depth, &g.vertical_interlace,
                 &g.display_disabled, &g.irq1_flag, &g.dma_direction, &g.lcf, &g.display_area_x, &g.display_area_y,
                 &g.h_display_x1, &g.h_display_x2, &g.v_display_y1, &g.v_display_y2})
    ok = ok && io.i32(*v);
  ok = ok && io.u32(g.gpuread_latch) && io.i32(c.state);
  for (uint32_t& v : c.cmd_buf) ok = ok && io.u32(v);
  ok = ok && io.i32(c.words_collected) && io.i32(c.words_needed) && io.u32(c.next_source_addr) &&
       io.u32(c.cmd_source_addr) && io.u16(c.poly_color) && io.i32(c.poly_prev_x) && io.i32(c.poly_prev_y) &&
       io.u16(c.poly_prev_c) && io.i32(c.poly_semi) && io.i32(c.poly_has_prev);
  for (uint16_t* v : {&c.write_x, &c.write_y, &c.write_w, &c.write_h, &c.write_col, &c.write_row})
    ok = ok && io.u16(*v);
  ok = ok && io.u32(c.write_remaining) && io.i32(g.vram_read_active);
  for (uint16_t* v : {&g.vram_read_x, &g.vram_read_y, &g.vram_read_w, &g.vram_read_h, &g.vram_read_col,
                      &g.vram_read_row})
    ok = ok && io.u16(*v);
  uint32_t hold = pack_hold(g.d24_present_hold, g.d24_present_skip);
  ok = ok && io.i32(g.d24_upload_x1) && io.u32(hold) && io.i32(g.d24_prev_disp_h);
  if (Io::kReads) unpack_hold(hold, &g.d24_present_hold, &g.d24_present_skip);
  return ok;
}

constexpr bool within(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A transfer rectangle as GP0 A0/C0 leave it: inside VRAM, at most the whole
// of it, the cursor inside it (or just past the last row once complete).
bool transfer_ok(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t col, uint32_t row, bool running) {
  if (x > 1023 || y > 511 || w > 1024 || h > 512) return false;
  if (running) return w >= 1 && h >= 1 && col < w && row < h;
  return (col == 0 || col < w) && row <= h;
}

// What the GPU core's code could have left in each register; anything else
// comes from a damaged or foreign record and could index past the command
// buffer or VRAM.
bool registers_valid(const GpuRegs& g, const GpuGp0& c) {
  if (!within(g.texpage_x, 0, 15) || !within(g.semi_transparency, 0, 3) || !within(g.texpage_colors, 0, 3))
    return false;
  for (int v : {g.texpage_y, g.dither_enabled, g.draw_to_display, g.texture_disable, g.set_mask_bit,
                g.check_mask_bit, g.interlace_field, g.reverse_flag, g.hres2, g.vres, g.video_mode, g.display_depth,
                g.vertical_interlace, g.display_disabled, g.irq1_flag, g.lcf, g.vram_read_active, c.poly_semi})
    if (!within(v, 0, 1)) return false;
  if (g.texture_window_value > 0xFFFFFu || !within(g.hres1, 0, 3) || !within(g.dma_direction, 0, 3)) return false;
  for (int v : {g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom, g.display_area_x,
                g.v_display_y1, g.v_display_y2, g.d24_prev_disp_h})
    if (!within(v, 0, 0x3FF)) return false;
  if (!within(g.draw_offset_x, -1024, 1023) || !within(g.draw_offset_y, -1024, 1023)) return false;
  if (!within(g.display_area_y, 0, 0x1FF) || !within(g.h_display_x1, 0, 0xFFF) || !within(g.h_display_x2, 0, 0xFFF))
    return false;

  // Collector: a command in progress has collected at least its command word
  // and still expects one more, so the next word lands inside the buffer.
  if (!within(c.state, 0, 4) || !within(c.words_needed, 0, 16) || !within(c.words_collected, 0, c.words_needed))
    return false;
  if (c.state == 1 && (c.words_collected < 1 || c.words_collected >= c.words_needed)) return false;
  if (!within(c.poly_has_prev, 0, 3)) return false;
  const bool uploading = c.state == 2;
  if (!transfer_ok(c.write_x, c.write_y, c.write_w, c.write_h, c.write_col, c.write_row, uploading)) return false;
  if (c.write_remaining > (uint32_t(c.write_w) * c.write_h + 1) / 2 || (uploading && c.write_remaining == 0))
    return false;
  if (!transfer_ok(g.vram_read_x, g.vram_read_y, g.vram_read_w, g.vram_read_h, g.vram_read_col, g.vram_read_row,
                   g.vram_read_active != 0))
    return false;
  return within(g.d24_upload_x1, 0, 1024);
}

// The record read over copies of the live registers, so fields the record
// does not carry keep their values; checked before anything is applied.
GpuRegs s_stage_regs;
GpuGp0 s_stage_gp0;

bool parse(const uint8_t* buffer, size_t size) {
  if (!buffer || size != gpu_snapshot_bytes()) return false;
  s_stage_regs = g_gpu;
  s_stage_gp0 = g_gp0;
  SnapIn in{PstReader{buffer, buffer + size}};
  return walk(in, s_stage_regs, s_stage_gp0) && registers_valid(s_stage_regs, s_stage_gp0);
}

}  // namespace

uint32_t gpu_snapshot_bytes() {
  static const uint32_t bytes = [] {
    GpuRegs g{};
    GpuGp0 c{};
    SnapOut count{pst_writer(nullptr, 0)};
    walk(count, g, c);
    return count.w.count;
  }();
  return bytes;
}

int gpu_snapshot_write(uint8_t* buffer) {
  if (!buffer) return 1;
  GpuRegs g = g_gpu;
  GpuGp0 c = g_gp0;
  SnapOut out{pst_writer(buffer, gpu_snapshot_bytes())};
  return walk(out, g, c) ? 1 : 0;
}

int gpu_snapshot_validate(const uint8_t* buffer, size_t size) { return parse(buffer, size) ? 1 : 0; }

int gpu_snapshot_apply(const uint8_t* buffer, size_t size) {
  if (!parse(buffer, size)) return 0;
  gpu_display_epoch_bump();
  g_gpu = s_stage_regs;
  g_gp0 = s_stage_gp0;
  gpu_display_set_depth24(g_gpu.display_depth & 1);
  gpu_display_epoch_bump();
  return 1;
}

void gpu_push_draw_environment() {
  const GpuRegs& g = g_gpu;
  gr_set_texture_window(g.texture_window_value);
  gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
  gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
  gr_set_mask_bits(g.set_mask_bit, g.check_mask_bit);
  gr_set_dither(g.dither_enabled);
}

int gpu_snapshot_read(const uint8_t* buffer, size_t size) {
  if (!gpu_snapshot_apply(buffer, size)) return 0;
  // The record holds no drawing in progress (states are taken between
  // frames): one of the timeline left behind must not keep the GPU busy.
  gpu_drawing_forget();
  psx_video_timing_set_pal(g_gpu.video_mode);
  // A loaded state is a discontinuity: what the widescreen layer tracked
  // from frame to frame belongs to another timeline.
  gpu_ws_reset_frame_state();
  ws_present_reset();
  ws_tags_reset();
  // The backend keeps its own copy of the draw environment; the primitives
  // that follow must find it as the registers say.
  gpu_push_draw_environment();
  gr_vram_upload_set_open(g_gp0.state == 2);
  ws_nw_sync_target();
  return 1;
}
