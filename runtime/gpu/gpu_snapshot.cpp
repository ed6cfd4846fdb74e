// GPU register snapshot: everything of the GPU core that is not VRAM, as one
// flat little-endian record of 288 bytes with no header or version (the GPU
// section of every save state). One field walk serves measuring, writing and
// reading, so the three cannot drift apart. A record is read into a staged
// copy and checked whole (collector state, word counts, transfer rectangles,
// the width of every field) before any register changes; a refused record
// changes nothing. VRAM travels separately. Guest thread.
#include <cstring>

#include "runtime/devices/dma_snapcursor.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"

namespace {

// The record's fields in record order; signed registers as their bits.
struct GpuSnapshotRecord {
  uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
      texture_disable, texture_window_value, set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
  uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom, draw_offset_x, draw_offset_y;
  uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled, irq1_flag,
      dma_direction, lcf;
  uint32_t display_area_x, display_area_y, h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  uint32_t gpuread_latch;
  uint32_t gp0_state, gp0_cmd_buf[16], gp0_words_collected, gp0_words_needed, gp0_next_source_addr,
      gp0_cmd_source_addr;
  uint16_t polyline_color;
  uint32_t polyline_prev_x, polyline_prev_y;
  uint16_t polyline_prev_c;
  uint32_t polyline_semi_trans, polyline_has_prev;
  uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  uint32_t vram_write_remaining, vram_read_active;
  uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  uint32_t d24_upload_x1, hold_word, d24_prev_disp_h;
};

struct SnapOut {
  PstWriter w;
  bool u32(uint32_t& v) { return pst_w_u32(&w, v); }
  bool u16(uint16_t& v) { return pst_w_u16(&w, v); }
};

struct SnapIn {
  PstReader r;
  bool u32(uint32_t& v) { return pst_r_u32(&r, &v); }
  bool u16(uint16_t& v) { return pst_r_u16(&r, &v); }
};

// Every field once, in record order.
template <class Io>
bool walk(Io& io, GpuSnapshotRecord& s) {
  bool ok = true;
  for (uint32_t* v : {&s.texpage_x, &s.texpage_y, &s.semi_transparency, &s.texpage_colors, &s.dither_enabled,
                      &s.draw_to_display, &s.texture_disable, &s.texture_window_value, &s.set_mask_bit,
                      &s.check_mask_bit, &s.interlace_field, &s.reverse_flag, &s.draw_area_left, &s.draw_area_top,
                      &s.draw_area_right, &s.draw_area_bottom, &s.draw_offset_x, &s.draw_offset_y, &s.hres1,
                      &s.hres2, &s.vres, &s.video_mode, &s.display_depth, &s.vertical_interlace,
                      &s.display_disabled, &s.irq1_flag, &s.dma_direction, &s.lcf, &s.display_area_x,
                      &s.display_area_y, &s.h_display_x1, &s.h_display_x2, &s.v_display_y1, &s.v_display_y2,
                      &s.gpuread_latch, &s.gp0_state})
    ok = ok && io.u32(*v);
  for (uint32_t& v : s.gp0_cmd_buf) ok = ok && io.u32(v);
  for (uint32_t* v : {&s.gp0_words_collected, &s.gp0_words_needed, &s.gp0_next_source_addr, &s.gp0_cmd_source_addr})
    ok = ok && io.u32(*v);
  ok = ok && io.u16(s.polyline_color) && io.u32(s.polyline_prev_x) && io.u32(s.polyline_prev_y) &&
       io.u16(s.polyline_prev_c) && io.u32(s.polyline_semi_trans) && io.u32(s.polyline_has_prev);
  for (uint16_t* v : {&s.vram_write_x, &s.vram_write_y, &s.vram_write_w, &s.vram_write_h, &s.vram_write_col,
                      &s.vram_write_row})
    ok = ok && io.u16(*v);
  ok = ok && io.u32(s.vram_write_remaining) && io.u32(s.vram_read_active);
  for (uint16_t* v :
       {&s.vram_read_x, &s.vram_read_y, &s.vram_read_w, &s.vram_read_h, &s.vram_read_col, &s.vram_read_row})
    ok = ok && io.u16(*v);
  for (uint32_t* v : {&s.d24_upload_x1, &s.hold_word, &s.d24_prev_disp_h}) ok = ok && io.u32(*v);
  return ok;
}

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

void record_from_live(GpuSnapshotRecord* s) {
  const GpuRegs& g = g_gpu;
  const GpuGp0& c = g_gp0;
  *s = GpuSnapshotRecord{};
  s->texpage_x = uint32_t(g.texpage_x);
  s->texpage_y = uint32_t(g.texpage_y);
  s->semi_transparency = uint32_t(g.semi_transparency);
  s->texpage_colors = uint32_t(g.texpage_colors);
  s->dither_enabled = uint32_t(g.dither_enabled);
  s->draw_to_display = uint32_t(g.draw_to_display);
  s->texture_disable = uint32_t(g.texture_disable);
  s->texture_window_value = g.texture_window_value;
  s->set_mask_bit = uint32_t(g.set_mask_bit);
  s->check_mask_bit = uint32_t(g.check_mask_bit);
  s->interlace_field = uint32_t(g.interlace_field);
  s->reverse_flag = uint32_t(g.reverse_flag);
  s->draw_area_left = uint32_t(g.draw_area_left);
  s->draw_area_top = uint32_t(g.draw_area_top);
  s->draw_area_right = uint32_t(g.draw_area_right);
  s->draw_area_bottom = uint32_t(g.draw_area_bottom);
  s->draw_offset_x = uint32_t(g.draw_offset_x);
  s->draw_offset_y = uint32_t(g.draw_offset_y);
  s->hres1 = uint32_t(g.hres1);
  s->hres2 = uint32_t(g.hres2);
  s->vres = uint32_t(g.vres);
  s->video_mode = uint32_t(g.video_mode);
  s->display_depth = uint32_t(g.display_depth);
  s->vertical_interlace = uint32_t(g.vertical_interlace);
  s->display_disabled = uint32_t(g.display_disabled);
  s->irq1_flag = uint32_t(g.irq1_flag);
  s->dma_direction = uint32_t(g.dma_direction);
  s->lcf = uint32_t(g.lcf);
  s->display_area_x = uint32_t(g.display_area_x);
  s->display_area_y = uint32_t(g.display_area_y);
  s->h_display_x1 = uint32_t(g.h_display_x1);
  s->h_display_x2 = uint32_t(g.h_display_x2);
  s->v_display_y1 = uint32_t(g.v_display_y1);
  s->v_display_y2 = uint32_t(g.v_display_y2);
  s->gpuread_latch = g.gpuread_latch;
  s->gp0_state = uint32_t(c.state);
  std::memcpy(s->gp0_cmd_buf, c.cmd_buf, sizeof s->gp0_cmd_buf);
  s->gp0_words_collected = uint32_t(c.words_collected);
  s->gp0_words_needed = uint32_t(c.words_needed);
  s->gp0_next_source_addr = c.next_source_addr;
  s->gp0_cmd_source_addr = c.cmd_source_addr;
  s->polyline_color = c.poly_color;
  s->polyline_prev_x = uint32_t(c.poly_prev_x);
  s->polyline_prev_y = uint32_t(c.poly_prev_y);
  s->polyline_prev_c = c.poly_prev_c;
  s->polyline_semi_trans = uint32_t(c.poly_semi);
  s->polyline_has_prev = uint32_t(c.poly_has_prev);
  s->vram_write_x = c.write_x;
  s->vram_write_y = c.write_y;
  s->vram_write_w = c.write_w;
  s->vram_write_h = c.write_h;
  s->vram_write_col = c.write_col;
  s->vram_write_row = c.write_row;
  s->vram_write_remaining = c.write_remaining;
  s->vram_read_active = uint32_t(g.vram_read_active);
  s->vram_read_x = g.vram_read_x;
  s->vram_read_y = g.vram_read_y;
  s->vram_read_w = g.vram_read_w;
  s->vram_read_h = g.vram_read_h;
  s->vram_read_col = g.vram_read_col;
  s->vram_read_row = g.vram_read_row;
  s->d24_upload_x1 = uint32_t(g.d24_upload_x1);
  s->hold_word = pack_hold(g.d24_present_hold, g.d24_present_skip);
  s->d24_prev_disp_h = uint32_t(g.d24_prev_disp_h);
}

constexpr bool is_bit(uint32_t v) { return v <= 1; }
constexpr bool signed11(uint32_t v) { return int32_t(v) >= -1024 && int32_t(v) <= 1023; }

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
bool record_valid(const GpuSnapshotRecord& s) {
  if (s.texpage_x > 15 || !is_bit(s.texpage_y) || s.semi_transparency > 3 || s.texpage_colors > 3) return false;
  for (uint32_t v : {s.dither_enabled, s.draw_to_display, s.texture_disable, s.set_mask_bit, s.check_mask_bit,
                     s.interlace_field, s.reverse_flag, s.hres2, s.vres, s.video_mode, s.display_depth,
                     s.vertical_interlace, s.display_disabled, s.irq1_flag, s.lcf, s.vram_read_active,
                     s.polyline_semi_trans})
    if (!is_bit(v)) return false;
  if (s.texture_window_value > 0xFFFFFu || s.hres1 > 3 || s.dma_direction > 3) return false;
  for (uint32_t v : {s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom})
    if (v > 0x3FFu) return false;
  if (!signed11(s.draw_offset_x) || !signed11(s.draw_offset_y)) return false;
  if (s.display_area_x > 0x3FFu || s.display_area_y > 0x1FFu) return false;
  if (s.h_display_x1 > 0xFFFu || s.h_display_x2 > 0xFFFu || s.v_display_y1 > 0x3FFu || s.v_display_y2 > 0x3FFu)
    return false;

  // Collector: a command in progress has collected at least its command word
  // and still expects one more, so the next word lands inside the buffer.
  if (s.gp0_state > 4 || s.gp0_words_needed > 16 || s.gp0_words_collected > s.gp0_words_needed) return false;
  if (s.gp0_state == 1 && (s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed)) return false;
  if (s.polyline_has_prev > 3) return false;
  const bool uploading = s.gp0_state == 2;
  if (!transfer_ok(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h, s.vram_write_col,
                   s.vram_write_row, uploading))
    return false;
  if (s.vram_write_remaining > (uint32_t(s.vram_write_w) * s.vram_write_h + 1) / 2) return false;
  if (uploading && s.vram_write_remaining == 0) return false;
  if (!transfer_ok(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h, s.vram_read_col, s.vram_read_row,
                   s.vram_read_active != 0))
    return false;
  return s.d24_upload_x1 <= 1024 && s.d24_prev_disp_h <= 0x3FFu;
}

bool parse(const uint8_t* buffer, size_t size, GpuSnapshotRecord* s) {
  if (!buffer || size != gpu_snapshot_bytes()) return false;
  SnapIn in{PstReader{buffer, buffer + size}};
  return walk(in, *s) && record_valid(*s);
}

void apply(const GpuSnapshotRecord& s) {
  GpuRegs& g = g_gpu;
  GpuGp0& c = g_gp0;
  gpu_display_epoch_bump();
  g.texpage_x = int(s.texpage_x);
  g.texpage_y = int(s.texpage_y);
  g.semi_transparency = int(s.semi_transparency);
  g.texpage_colors = int(s.texpage_colors);
  g.dither_enabled = int(s.dither_enabled);
  g.draw_to_display = int(s.draw_to_display);
  g.texture_disable = int(s.texture_disable);
  g.texture_window_value = s.texture_window_value;
  g.set_mask_bit = int(s.set_mask_bit);
  g.check_mask_bit = int(s.check_mask_bit);
  g.interlace_field = int(s.interlace_field);
  g.reverse_flag = int(s.reverse_flag);
  g.draw_area_left = int(s.draw_area_left);
  g.draw_area_top = int(s.draw_area_top);
  g.draw_area_right = int(s.draw_area_right);
  g.draw_area_bottom = int(s.draw_area_bottom);
  g.draw_offset_x = int32_t(s.draw_offset_x);
  g.draw_offset_y = int32_t(s.draw_offset_y);
  g.hres1 = int(s.hres1);
  g.hres2 = int(s.hres2);
  g.vres = int(s.vres);
  g.video_mode = int(s.video_mode);
  g.display_depth = int(s.display_depth);
  g.vertical_interlace = int(s.vertical_interlace);
  g.display_disabled = int(s.display_disabled);
  g.irq1_flag = int(s.irq1_flag);
  g.dma_direction = int(s.dma_direction);
  g.lcf = int(s.lcf);
  g.display_area_x = int(s.display_area_x);
  g.display_area_y = int(s.display_area_y);
  g.h_display_x1 = int(s.h_display_x1);
  g.h_display_x2 = int(s.h_display_x2);
  g.v_display_y1 = int(s.v_display_y1);
  g.v_display_y2 = int(s.v_display_y2);
  g.gpuread_latch = s.gpuread_latch;
  c.state = int(s.gp0_state);
  std::memcpy(c.cmd_buf, s.gp0_cmd_buf, sizeof c.cmd_buf);
  c.words_collected = int(s.gp0_words_collected);
  c.words_needed = int(s.gp0_words_needed);
  c.next_source_addr = s.gp0_next_source_addr;
  c.cmd_source_addr = s.gp0_cmd_source_addr;
  c.poly_color = s.polyline_color;
  c.poly_prev_x = int32_t(s.polyline_prev_x);
  c.poly_prev_y = int32_t(s.polyline_prev_y);
  c.poly_prev_c = s.polyline_prev_c;
  c.poly_semi = int(s.polyline_semi_trans);
  c.poly_has_prev = int(s.polyline_has_prev);
  c.write_x = s.vram_write_x;
  c.write_y = s.vram_write_y;
  c.write_w = s.vram_write_w;
  c.write_h = s.vram_write_h;
  c.write_col = s.vram_write_col;
  c.write_row = s.vram_write_row;
  c.write_remaining = s.vram_write_remaining;
  g.vram_read_active = int(s.vram_read_active);
  g.vram_read_x = s.vram_read_x;
  g.vram_read_y = s.vram_read_y;
  g.vram_read_w = s.vram_read_w;
  g.vram_read_h = s.vram_read_h;
  g.vram_read_col = s.vram_read_col;
  g.vram_read_row = s.vram_read_row;
  g.d24_upload_x1 = int(s.d24_upload_x1);
  unpack_hold(s.hold_word, &g.d24_present_hold, &g.d24_present_skip);
  g.d24_prev_disp_h = int(s.d24_prev_disp_h);
  gpu_display_epoch_bump();
}

}  // namespace

uint32_t gpu_snapshot_bytes() {
  static const uint32_t bytes = [] {
    GpuSnapshotRecord s{};
    SnapOut count{pst_writer(nullptr, 0)};
    walk(count, s);
    return count.w.count;
  }();
  return bytes;
}

int gpu_snapshot_write(uint8_t* buffer) {
  if (!buffer) return 1;
  GpuSnapshotRecord s;
  record_from_live(&s);
  SnapOut out{pst_writer(buffer, gpu_snapshot_bytes())};
  return walk(out, s) ? 1 : 0;
}

int gpu_snapshot_validate(const uint8_t* buffer, size_t size) {
  GpuSnapshotRecord s;
  return parse(buffer, size, &s) ? 1 : 0;
}

int gpu_snapshot_read(const uint8_t* buffer, size_t size) {
  GpuSnapshotRecord s;
  if (!parse(buffer, size, &s)) return 0;
  apply(s);
  psx_video_timing_set_pal(g_gpu.video_mode);
  // The backend keeps its own copy of the draw environment; the primitives
  // that follow must find it as the registers say. The widescreen frame
  // state and native-wide target are reset by their owners once they exist.
  const GpuRegs& g = g_gpu;
  gr_set_texture_window(g.texture_window_value);
  gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
  gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
  gr_set_mask_bits(g.set_mask_bit, g.check_mask_bit);
  gr_set_dither(g.dither_enabled);
  gr_vram_upload_set_open(g_gp0.state == 2);
  return 1;
}
