// GPU state, VRAM and the display ring: the commands that let a client see
// the emulated GPU's registers and counters, its command records, raw VRAM
// (1024 x 512 16-bit pixels) and the pictures of the last 64 presented
// frames. Everything here only reads; GPUSTAT is peeked so that asking for
// it never counts as the guest polling it. Files go through the confined
// writer (diag_out, temporary file then rename). Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/fntrace.h"
#include "diag/render_diag_types.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

constexpr int kVramW = 1024, kVramH = 512;
// The worst case does not fit: 256 members of up to 18 bytes (comma, quoted opcode, colon, ten
// digits) come to about 4600 bytes. Smaller counts do fit, for example 256 members with
// seven-digit counts take 3840 bytes.
constexpr int kOpcodesText = 4096;
constexpr int kFrameDumpMax = 65536;
constexpr int kGp1Max = GP1_TRACE_RING;
// Replies stay under the wire's reply cap; a longer listing stops early and
// says how many entries it holds.
constexpr size_t kReplyCap = size_t(64) << 20;
// The bounds of a picture rebuilt from the ring. At three bytes a pixel the RGB buffer is at most
// 640 x 512 x 3 = 983040 bytes, whatever size the saved display record states.
constexpr int kDisplayMaxW = 640, kDisplayMaxH = 512;

struct Rect {
  int x, y, w, h;
};

// Width and height are clamped to 1..128, so a peek covers at most 16384 pixels. The position is
// passed on as the client gave it, negative or huge, and each caller has to deal with that itself.
// Without arguments the result is the 8 x 1 strip at the origin.
Rect peek_rect(const char* request) {
  return {json_get_int(request, "x", 0), json_get_int(request, "y", 0),
          debug_clamp(json_get_int(request, "w", 8), 1, 128), debug_clamp(json_get_int(request, "h", 1), 1, 128)};
}

// The reply's rectangle head and the pixels as four hex digits each.
void send_pixels(int id, const Rect& r, const char* middle, const uint16_t* px) {
  DebugReply out;
  const size_t n = size_t(r.w) * size_t(r.h);
  // Four digits for each pixel plus 512 bytes for the head, the `middle` members and the closing
  // text. The largest peek, 128 x 128, asks for 65536 + 512 = 66048 bytes. A longer `middle` has
  // to stay within that extra room.
  if (!debug_reply_open(&out, n * 4 + 512, n * 4 + 512)) return debug_reply_error(id, "alloc failed");
  debug_reply_put(&out, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,%s\"hex\":\"", id, r.x, r.y, r.w,
                  r.h, middle);
  // Row after row without separators, so pixel (i, j) starts at digit (j * w + i) * 4.
  for (size_t i = 0; i < n; ++i) debug_reply_put(&out, "%04x", px[i]);
  debug_reply_put(&out, "\"}");
  debug_reply_send(&out);
}

// What the ring commands share: the render thread drained first (deferred
// read-backs of a renderer picture land in the ring), then the frame's VRAM.
// 0 with the reply already sent on failure.
int ring_frame(int id, const char* request, int* frame, char* rel, size_t rel_size, std::vector<uint16_t>* vram) {
  *frame = json_get_int(request, "frame", -1);
  // The comma expression sends the error reply and then yields 0, which tells the caller to return
  // without sending a second reply. An absent frame and a negative one end here alike, since the
  // default is -1.
  if (*frame < 0) return debug_reply_error(id, "missing frame"), 0;
  char err[160];
  if (!json_get_str(request, "path", rel, rel_size)) return debug_reply_error(id, "missing path"), 0;
  // The arguments are checked before the sync below, so a malformed request is answered without
  // waiting for the render thread.
  if (debug_client_path(request, "path", rel, rel_size, err, sizeof err) != 0) return debug_reply_error(id, err), 0;
  gl_renderer_render_thread_sync("display_ring");
  if (!debug_display_ring_started()) return debug_reply_error(id, "display ring not started"), 0;
  // The vector gets its full size first, because the ring read is handed a bare pointer and cannot
  // grow it.
  vram->assign(DEBUG_VRAM_WORDS, 0);
  if (!debug_display_ring_read(uint32_t(*frame), vram->data()))
    return debug_reply_error(id, "frame not in display ring"), 0;
  return 1;
}

// `tail` is ready-made JSON: one or more members without a leading comma or closing brace, both of
// which come from the format here. The path is escaped because it is placed inside a quoted
// string.
void send_written(int id, int frame, const char* written, const char* tail) {
  char esc[1100];
  json_escape_string(esc, sizeof esc, written);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",%s}", id, frame, esc, tail);
}

// The widescreen machinery's debug record as the `ws` object.
void ws_json(char* out, size_t size) {
  GpuWsDebugInfo w{};
  gpu_ws_get_debug(&w);
  const auto& a = w.aspect_cone;
  const auto& b = w.backdrop;
  using ull = unsigned long long;
  // Arguments are matched to the format by position alone, so a new member needs its value at the
  // same place in the list. The 64-bit counters go through `ull` because uint64_t may be unsigned
  // long, which %llu does not accept. Some JSON names differ from the fields behind them:
  // auto_ui's "configured" prints `squash`, "ot_rank" prints `rank`, and the backdrop's "short"
  // prints `short_frame`.
  std::snprintf(
      out, size,
      "{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
      "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
      "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,"
      "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%d,\"last_world3d_frame\":%d,"
      "\"ovh_prims\":%d,\"last_ovh_frame\":%d,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,"
      "\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,"
      "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
      "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{"
      "\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%d,\"max_widened\":%d},\"backdrop\":{\"veto\":%d,"
      "\"eval_frame\":%d,\"rects\":%d,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%d,"
      "\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%d,\"evaluations\":%llu,\"short_frames\":%llu}}",
      w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash[0],
      w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0],
      w.view_padding[1], w.bg2d_generations, ull(w.cur_frame), w.last_tag_frame, w.last_3d_frame, w.gte_verts,
      w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame, w.auto_ui.squash, w.auto_ui.in_place, w.auto_ui.dense,
      w.auto_ui.rank, ull(w.auto_ui.candidates), ull(w.auto_ui.transforms), ull(a.calls), ull(a.identity_43),
      ull(a.vanilla_keep), ull(a.visible_keep), ull(a.guard_keep), ull(a.hysteresis_keep), ull(a.outside_reject),
      ull(a.queue_reject), a.queue_highwater[0], a.queue_highwater[1], a.queue_highwater[2],
      ull(w.terrain_angle.calls), ull(w.terrain_angle.identity_43), w.terrain_angle.max_vanilla,
      w.terrain_angle.max_widened, b.veto, b.eval_frame, b.rects, b.full, b.short_frame, b.x[0], b.x[1], b.reveal,
      b.canon_pct, b.left_pct, b.right_pct, b.last_short, ull(b.evaluations), ull(b.short_frames));
}

}  // namespace

// Takes one reading from each of the GPU's query functions into locals, then sends them as a
// single flat reply with the widescreen record nested at the end.
void handle_gpu_state(int id, const char*) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  int x1, x2, y1, y2, hres1, hres2;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
  // The first four values are the drawing area and are printed unsigned; the last two are the
  // drawing offset, which can be negative and stays signed.
  int area[6];
  gpu_get_draw_area(area);
  uint64_t nop, fill, draw, env, copy;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  int split = 0, left_age = 0, right_age = 0;
  gpu_vertical_split_debug(&split, &left_age, &right_age);
  char ws[2048];
  ws_json(ws, sizeof ws);
  // "height" carries the `visible` field and "screen_offset_y" the `center` field. "depth" is
  // derived from the same flag that "depth24" shows raw: 24 when it is set, otherwise 15. `ws`
  // already is a complete object, so its %s stands without quotes.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"display_x\":%u,\"display_y\":%u,\"width\":%u,\"height\":%u,\"screen_offset_y\":%d,"
      "\"depth\":%d,\"depth24\":%u,\"disabled\":%u,\"h_display\":[%d,%d],\"v_display\":[%d,%d],\"hres1\":%d,"
      "\"hres2\":%d,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
      "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
      "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},\"ws\":%s}",
      id, d.x, d.y, d.width, d.visible, d.center, d.is_24bit ? 24 : 15, d.is_24bit, d.disabled, x1, x2, y1, y2,
      hres1, hres2, gpu_peek_gpustat(), (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop,
      (unsigned long long)fill, (unsigned long long)draw, (unsigned long long)env, (unsigned long long)copy,
      unsigned(area[0]), unsigned(area[1]), unsigned(area[2]), unsigned(area[3]), area[4], area[5], split,
      left_age, right_age, ws);
}

void handle_gpu_opcodes(int id, const char*) {
  char text[kOpcodesText];
  size_t len = 0;
  // Keeps the text a valid empty string when no opcode has been counted, which makes the reply's
  // object {}.
  text[0] = 0;
  for (uint32_t op = 0; op < 256; ++op) {
    const uint32_t n = gpu_get_opcode_count(op);
    // Opcodes with a zero count are left out, so a client should read an absent member as zero
    // unless the listing was cut at its room.
    if (!n) continue;
    char member[32];
    // The comma depends on the text written so far and not on `op`, because opcode 0 may have been
    // skipped. If 0x02 is the first one counted, it still starts the list without a comma.
    const int m = std::snprintf(member, sizeof member, "%s\"0x%02X\":%u", len ? "," : "", op, n);
    if (len + size_t(m) >= sizeof text) break;  // cut whole members
    // The extra byte copies the terminator, so the text is a complete string after every member
    // and the next member overwrites that byte. The >= in the test above keeps room for it.
    std::memcpy(text + len, member, size_t(m) + 1);
    len += size_t(m);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"opcodes\":{%s}}", id, text);
}

void handle_gpu_ring_stats(int id, const char*) {
  uint32_t first = 0, last = 0;
  gpu_gp0_ring_frame_span(&first, &last);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"max_words\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
      id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), first, last);
}

void handle_gpu_frame_dump(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1);
  if (frame < 0) return debug_reply_error(id, "missing frame");
  int count = json_get_int(request, "count", 8192);
  count = count <= 0 ? 1 : count > kFrameDumpMax ? kFrameDumpMax : count;
  // The core's GP0 ring answers only through its query interface, which
  // holds no record: the listing is the empty one a frame without records
  // gives.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":0,\"max_words\":%d,\"entries\":[]}", id,
                        frame, gpu_gp0_ring_max_words());
}

void handle_gp1_dump(int id, const char* request) {
  // Has to come before any use of debug_rings() below, since the records live in the server's
  // storage.
  if (!debug_server_storage_ready()) return debug_reply_error(id, "gp1 trace not initialized");
  const int lo = json_get_int(request, "frame_lo", 0);
  const int hi = json_get_int(request, "frame_hi", 2147483647);
  const int count = debug_clamp(json_get_int(request, "count", 4096), 1, kGp1Max);
  const int newest = json_get_int(request, "newest", 0);
  const uint64_t total = debug_rings().gp1_seq;
  // Everything written so far until the ring is full, then the ring's size; older records have
  // been overwritten by then.
  const uint64_t available = total < uint64_t(kGp1Max) ? total : uint64_t(kGp1Max);
  // The default count of 4096 gives 4096 * 512 + 256 = 2097408 bytes. From a count of 131072
  // upwards the product exceeds 64 MiB and the cap takes over, so such a listing may end before
  // `count` entries.
  size_t cap = size_t(count) * 512 + 256;
  if (cap > kReplyCap) cap = kReplyCap;
  DebugReply r;
  // The lower limit, 512 bytes under the capacity, leaves room for the closing text after the last
  // entry.
  if (!debug_reply_open(&r, cap, cap - 512)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)available);
  // The slot the next record will go to. Once the ring has wrapped, that slot also holds the
  // oldest record; before that the oldest is in slot 0. In a ring of 8 with 11 records written,
  // the cursor is 3 and an oldest-first walk visits 3, 4, ... 7, 0, 1, 2.
  const uint32_t cursor = debug_rings().gp1_head % kGp1Max;
  const uint32_t start = total > uint64_t(kGp1Max) ? cursor : 0;
  // The limit counts entries emitted, not slots visited: records outside the frame range use up
  // none of `count`, and the walk goes on through the whole ring to find enough matches.
  for (uint64_t i = 0; i < available && r.emitted < uint32_t(count); ++i) {
    // With `newest` set the walk runs backwards from the slot before the cursor. Adding kGp1Max
    // first keeps the unsigned subtraction from dropping below zero: in a ring of 8 with cursor 3,
    // i = 0 gives slot 2 and i = 3 gives (3 + 8 - 1 - 3) % 8 = 7.
    const uint32_t slot = newest ? uint32_t((uint64_t(cursor) + kGp1Max - 1 - (i % kGp1Max)) % kGp1Max)
                                 : uint32_t((start + i) % kGp1Max);
    const Gp1TraceRecord& e = debug_rings().gp1[slot];
    // Both bounds are inclusive. The frame is compared as a signed number to match them, so a
    // frame number of 2^31 or more turns negative and falls below the default lower bound of 0.
    if (int32_t(e.frame) < lo || int32_t(e.frame) > hi) continue;
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":"
                           "\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                           "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"frame\":%u}",
                           (unsigned long long)e.seq, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.sr,
                           e.epc, e.frame))
      break;
  }
  // The number of entries is known only after the walk, so it follows the array instead of
  // standing in the head.
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_vram_peek(int id, const char* request) {
  const Rect r = peek_rect(request);
  std::vector<uint16_t> px(size_t(r.w) * size_t(r.h));
  for (int j = 0; j < r.h; ++j)
    for (int i = 0; i < r.w; ++i) {
      // The sums are made in 64 bits because the client's x and y are unclamped and adding an
      // offset could overflow an int.
      const long long x = (long long)r.x + i, y = (long long)r.y + j;
      // Pixels outside VRAM read as 0 and coordinates do not wrap: a peek of width 8 at x = 1020
      // returns four real pixels in each row, then four zeros.
      px[size_t(j) * r.w + i] = x < 0 || y < 0 || x >= kVramW || y >= kVramH ? 0 : gpu_vram_peek(int(x), int(y));
    }
  send_pixels(id, r, "", px.data());
}

void handle_gl_fbo_peek(int id, const char* request) {
  const Rect r = peek_rect(request);
  // Unlike the plain VRAM peek, a rectangle that is partly outside is refused. Subtracting from
  // the constants avoids the overflow that r.x + r.w could cause: with a width of 128 the highest
  // accepted x is 1024 - 128 = 896.
  if (r.x < 0 || r.y < 0 || r.x > kVramW - r.w || r.y > kVramH - r.h)
    return debug_reply_error(id, "GL pipeline inactive or rect out of range");
  std::vector<uint16_t> px(size_t(r.w) * size_t(r.h));
  // The read-back may still be outstanding when this returns, so `px` must keep its buffer and
  // must not be read until the sync below has finished.
  if (!gl_renderer_fbo_peek_deferred(r.x, r.y, r.w, r.h, px.data()))
    return debug_reply_error(id, "GL pipeline inactive or rect out of range");
  gl_renderer_render_thread_sync("gl_fbo_peek");
  // The coherence state beside the pixels: whether the GL copy holds drawing
  // the core's copy lacks, the CPU uploads still pending and the packed
  // read-back's dirty rectangle (count or flag, then x0, y0, x1, y1).
  int gpu_dirty = 0;
  GlDiagRects pending{};
  GlDiagPack pack{};
  gl_renderer_diag(&gpu_dirty, &pending, &pack);
  char middle[256];
  std::snprintf(middle, sizeof middle, "\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],",
                gpu_dirty, pending.count, pending.x0, pending.y0, pending.x1, pending.y1, pack.dirty, pack.x0, pack.y0,
                pack.x1, pack.y1);
  send_pixels(id, r, middle, px.data());
}

void handle_gl_vram_diff(int id, const char*) {
  uint32_t mismatches = 0;
  // An inverted, empty box: its left and top edges lie beyond its right and bottom ones. A client
  // that gets these values back knows that no mismatch set the box.
  int box[4] = {1024, 512, -1, -1};
  int xy[8][2];
  uint32_t values[8];
  // The result is one more than the number of samples. That separates a comparison that found
  // nothing to list (1) from an inactive pipeline (0 or less), and the loop below therefore runs
  // to n - 1. `xy` and `values` have room for eight samples.
  const int n = gl_renderer_vram_diff(&mismatches, box, xy, values);
  if (n <= 0) return debug_reply_error(id, "GL pipeline inactive");
  int gpu_dirty = 0;
  gl_renderer_diag(&gpu_dirty, nullptr, nullptr);
  char samples[512];
  size_t at = 0;
  samples[0] = 0;
  for (int i = 0; i < n - 1; ++i) {
    // Each value packs two pixels, the low half printed first and the high half second, in the
    // fbo, cpu order of the reply's member name. 0x7FFF001F becomes "0x001F","0x7FFF".
    const int w = std::snprintf(samples + at, sizeof samples - at, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "",
                                xy[i][0], xy[i][1], values[i] & 0xFFFFu, values[i] >> 16);
    // snprintf returns the length it wanted to write, so a result equal to the remaining room
    // already means that the sample was cut.
    if (w < 0 || size_t(w) >= sizeof samples - at) {
      samples[at] = 0;  // the text stops at its room, whole samples only
      break;
    }
    at += size_t(w);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}", id,
      mismatches, box[0], box[1], box[2], box[3], gpu_dirty, samples);
}

// The dispatch tail fntrace_record keeps: the newest dispatches, oldest
// first.
void handle_disp_ring(int id, const char* request) {
  const uint64_t count = uint64_t(debug_clamp(json_get_int(request, "count", 64), 1, FNTRACE_DISP_TAIL_SIZE));
  const uint64_t total = g_disp_tail_seq.load(std::memory_order_relaxed);
  // A half-open window of sequence numbers: `lo` is listed, `hi` is not. `total` was loaded once
  // above, so the window and the reply's "total" agree even if more dispatches are recorded
  // meanwhile.
  const DebugRingWindow w = debug_ring_tail(total, FNTRACE_DISP_TAIL_SIZE, count);
  const size_t n = size_t(w.hi - w.lo);
  DebugReply r;
  // An entry takes at most 116 bytes with its comma, with both 64-bit numbers at 20 digits, so 130
  // for each covers the window in full.
  if (!debug_reply_open(&r, n * 130 + 256, n * 130 + 56)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  for (uint64_t seq = w.lo; seq < w.hi; ++seq) {
    const DispTailEntry& e = g_disp_tail[seq % FNTRACE_DISP_TAIL_SIZE];
    if (!debug_reply_entry(&r, "{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                           (unsigned long long)seq, (unsigned long long)e.cycle, e.target, e.ra, e.sp))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_display_ring_stats(int id, const char*) {
  gl_renderer_render_thread_sync("display_ring");
  int valid = 0;
  uint32_t oldest = 0, newest = 0;
  // If the ring has not been started the scan is skipped and the reply is still a success, with
  // valid 0 and both frames 0.
  if (debug_display_ring_started())
    for (const DebugDisplaySlot& s : s_disp_ring) {
      if (!s.valid) continue;
      // `valid` is still 0 at the first usable slot, so that slot sets both ends. Without this
      // test `oldest` would stay at its initial 0.
      if (!valid || s.frame < oldest) oldest = s.frame;
      if (!valid || s.frame > newest) newest = s.frame;
      ++valid;
    }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                        id, DEBUG_DISPLAY_RING, valid, oldest, newest);
}

void handle_display_ring_get(int id, const char* request) {
  int frame;
  char rel[512];
  std::vector<uint16_t> vram;
  if (!ring_frame(id, request, &frame, rel, sizeof rel, &vram)) return;
  GpuDisplayInfo d;
  // The slot is found by frame number modulo the ring size: with 64 slots, frame 130 is in slot 2.
  // This relies on ring_frame having confirmed that the frame is in the ring. The display record
  // is kept as raw bytes and is copied out into a proper object.
  std::memcpy(&d, s_disp_ring[uint32_t(frame) % DEBUG_DISPLAY_RING].info, sizeof d);
  // Compared while still unsigned, so a huge width is cut to the limit before the conversion to
  // int.
  const int w = int(d.width < unsigned(kDisplayMaxW) ? d.width : kDisplayMaxW);
  const int h = int(d.visible < unsigned(kDisplayMaxH) ? d.visible : kDisplayMaxH);
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> png;
  try {
    // The resize throws when memory runs out; the catch turns that into an error reply for this
    // one request.
    rgb.resize(size_t(w) * size_t(h) * 3);
  } catch (...) {
    return debug_reply_error(id, "alloc failed");
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      // Both the VRAM and the display record are the ones saved with the frame, so the picture
      // shows that frame even if the guest has since changed its display mode.
      gpu_display_pixel_rgb_in(vram.data(), &d, x, y, &p[0], &p[1], &p[2]);
    }
  char err[256];
  if (!png_encode_channels(rgb.data(), uint32_t(w), uint32_t(h), 3, &png, err, sizeof err))
    return debug_reply_error(id, "png encode failed");
  char written[1024];
  if (debug_client_file_write(rel, png.data(), png.size(), written, sizeof written, err, sizeof err) != 0)
    return debug_reply_errorf(id, "cannot open file: %s", err);
  char tail[96];
  std::snprintf(tail, sizeof tail, "\"width\":%d,\"height\":%d,\"depth24\":%u", w, h, d.is_24bit);
  send_written(id, frame, written, tail);
}

void handle_display_ring_aux(int id, const char* request) {
  int frame;
  char rel[512];
  std::vector<uint16_t> vram;
  if (!ring_frame(id, request, &frame, rel, sizeof rel, &vram)) return;
  // Little-endian words, as the host stores them.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  char err[256], written[1024];
  // The words go out raw, two bytes each, without a header, so the reader has to know the VRAM's
  // dimensions.
  if (debug_client_file_write(rel, vram.data(), vram.size() * 2, written, sizeof written, err, sizeof err) != 0)
    return debug_reply_errorf(id, "cannot open file: %s", err);
  char tail[48];
  std::snprintf(tail, sizeof tail, "\"vram_words\":%d", int(DEBUG_VRAM_WORDS));
  send_written(id, frame, written, tail);
}
