// Pictures of what the console displays, at each point of the pipeline: the
// display area of VRAM at native resolution (through the screen colour
// table), at the internal resolution, the native-wide surface, the picture
// presented to the window and the on-screen-display layer. Every file goes
// through the confined writer into diag_out as a temporary file renamed into
// place, so a failed encode never leaves a partial or empty picture; a
// command without `path` uses its own default name there. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "platform/plat_file.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/link/host_render_services.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_wide_png.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

// Turns display pixels into PNG files and replies with the path or size. Most handlers follow one
// path: settle the file name, sync the renderer, fetch pixels, pack them to RGB, encode, write and
// reply. The helpers that can fail on a request send the error reply themselves and return false,
// so a handler must then return at once or the client gets two replies. Two commands leave this
// path: the wide shot adopts a file made by another writer, and the present shot only stages a
// request that is completed later.
constexpr uint32_t kShotMaxW = 640, kShotMaxH = 512;
// Capacity in pixels, not bytes: at four bytes each the buffer for the full wide surface takes 16
// MiB.
constexpr int kWideFullPixels = 4194304;
// Also pixel counts. The floor alone means a 256 MiB buffer, and the ceiling still fits the int
// through which the capacity is passed on.
constexpr uint64_t kWideHiresFloor = 67108864, kWideHiresCeil = 268435455;

// The client's name for the file (validated by the confined writer's rules)
// or the command's default when the request names none. False after an
// error reply.
bool shot_path(int id, const char* request, const char* fallback, char* rel, size_t size) {
  // Only the return value of this call matters: it tells whether the request has a path. The text
  // in the small buffer is never used; debug_client_path reads the name again at full size. A name
  // that is present but refused gives an error and does not fall back to the default.
  char probe[8];
  if (!json_get_str(request, "path", probe, sizeof probe)) {
    std::snprintf(rel, size, "%s", fallback);
    return true;
  }
  char err[256];
  if (debug_client_path(request, "path", rel, size, err, sizeof err) == 0) return true;
  debug_reply_error(id, err);
  return false;
}

// Encodes packed RGB rows and writes them; false after an error reply.
bool write_rgb(int id, const char* rel, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, char* written,
               size_t written_size, const char* encode_error = "png encode failed") {
  std::vector<uint8_t> png;
  char err[256];
  // The picture is encoded in memory first, so the file is not touched until the whole PNG exists.
  // rgb must hold w * h * 3 bytes.
  if (!png_encode_channels(rgb.data(), w, h, 3, &png, err, sizeof err)) {
    debug_reply_error(id, encode_error);
    return false;
  }
  if (debug_client_file_write(rel, png.data(), png.size(), written, written_size, err, sizeof err) != 0) {
    debug_reply_errorf(id, "cannot open file: %s", err);
    return false;
  }
  return true;
}

// Turns an allocation exception into false so that the handler can still reply. Callers multiply
// width and height in 64 bits before passing them; 640 x 480 pixels become 921,600 bytes.
bool alloc_rgb(std::vector<uint8_t>* rgb, uint64_t pixels) {
  try {
    rgb->assign(size_t(pixels) * 3, 0);
  } catch (...) {
    return false;
  }
  return true;
}

// 0x00RRGGBB rows (pitch in pixels) to packed RGB; alpha_grey writes each
// pixel's top byte as grey instead.
void argb_to_rgb(const uint32_t* src, int pitch, int w, int h, uint8_t* dst, bool alpha_grey = false) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Source rows are pitch pixels apart while the output is packed at w. A pixel 0x80FF4020
      // becomes FF 40 20, or 80 80 80 with alpha_grey.
      const uint32_t p = src[size_t(y) * size_t(pitch) + size_t(x)];
      uint8_t* o = dst + (size_t(y) * size_t(w) + size_t(x)) * 3;
      if (alpha_grey) {
        o[0] = o[1] = o[2] = uint8_t(p >> 24);
      } else {
        o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p);
      }
    }
}

// The display area of VRAM through the screen colour table, w x h pixels;
// false after an error reply.
bool display_rgb(int id, const GpuDisplayInfo& d, uint32_t w, uint32_t h, std::vector<uint8_t>* rgb) {
  // This reads the CPU's copy of VRAM, so a caller that wants pixels drawn by the renderer must
  // sync that copy first.
  const uint16_t* vram = gpu_get_vram();
  if (!vram) {
    debug_reply_error(id, "no VRAM");
    return false;
  }
  if (!alloc_rgb(rgb, uint64_t(w) * h)) {
    debug_reply_error(id, "alloc failed");
    return false;
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &(*rgb)[(size_t(y) * w + x) * 3];
      // x and y count from the corner of the display area; the start of the area and the colour
      // depth come from d.
      gpu_display_pixel_rgb_in(vram, &d, int(x), int(y), &p[0], &p[1], &p[2]);
    }
  return true;
}

// tail is put into the reply as it stands, so it must be empty or begin with a comma and hold
// valid JSON fields.
void send_shot(int id, const char* written, const char* tail) {
  char esc[1100];
  json_escape_string(esc, sizeof esc, written);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\"%s}", id, esc, tail);
}

// A scale of 0 means the picture has no scale to report and leaves the field out.
void send_sized(int id, const char* written, uint32_t w, uint32_t h, int scale = 0) {
  char tail[96];
  if (scale)
    std::snprintf(tail, sizeof tail, ",\"width\":%u,\"height\":%u,\"scale\":%d", w, h, scale);
  else
    std::snprintf(tail, sizeof tail, ",\"width\":%u,\"height\":%u", w, h);
  send_shot(id, written, tail);
}

// The size tests also keep a picture with no columns or no rows from reaching the buffers and the
// encoder.
bool display_shown(const GpuDisplayInfo& d) { return !d.disabled && d.width && d.visible; }

// Never below 1, because the result multiplies picture sizes and a zero would make them empty.
int internal_scale() {
  const int s = gr_scale();
  return s > 0 ? s : 1;
}

}  // namespace

void handle_screenshot_file(int id, const char* request) {
  char rel[512];
  if (!shot_path(id, request, "psx_screenshot.png", rel, sizeof rel)) return;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (!display_shown(d)) return debug_reply_error(id, "display disabled");
  // A 15-bit display is drawn by the renderer; a 24-bit one is the CPU's
  // own upload and needs no read-back.
  if (!d.is_24bit) {
    gl_renderer_render_thread_sync("screenshot_file");
    gl_renderer_sync_cpu();
  }
  // A larger display is cropped at the right and bottom, not shrunk: a width of 704 keeps columns
  // 0 to 639.
  const uint32_t w = d.width < kShotMaxW ? d.width : kShotMaxW;
  const uint32_t h = d.visible < kShotMaxH ? d.visible : kShotMaxH;
  std::vector<uint8_t> rgb;
  if (!display_rgb(id, d, w, h, &rgb)) return;
  char written[1024];
  if (!write_rgb(id, rel, rgb, w, h, written, sizeof written)) return;
  send_sized(id, written, w, h);
}

// Does not ask whether the display is on, so it can show a buffer that is not being displayed.
void handle_dump_buffer(int id, const char* request) {
  const int y = json_get_int(request, "y", 0);
  char rel[512];
  if (!shot_path(id, request, "psx_buffer.png", rel, sizeof rel)) return;
  gl_renderer_render_thread_sync("dump_buffer");
  gl_renderer_sync_cpu();
  // A fixed 512 x 240 window read as a 15-bit display: rows wrap at 512.
  GpuDisplayInfo d{};
  d.x = 0;
  // The mask keeps the start row within 0 to 511: 600 becomes 88 and -1 becomes 511. The reply
  // repeats the y that was asked for, not the masked one.
  d.y = uint32_t(y) & 511u;
  d.width = 512;
  d.visible = 240;
  std::vector<uint8_t> rgb;
  if (!display_rgb(id, d, 512, 240, &rgb)) return;
  char written[1024];
  if (!write_rgb(id, rel, rgb, 512, 240, written, sizeof written)) return;
  char tail[32];
  std::snprintf(tail, sizeof tail, ",\"y\":%d", y);
  send_shot(id, written, tail);
}

void handle_screenshot_hires(int id, const char* request) {
  char rel[512];
  if (!shot_path(id, request, "psx_screenshot_hires.png", rel, sizeof rel)) return;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (!display_shown(d)) return debug_reply_error(id, "display disabled");
  if (d.is_24bit) return debug_reply_error(id, "24bpp scanout (unsupported)");
  int s = internal_scale();
  const int b = int(d.width < kShotMaxW ? d.width : kShotMaxW);
  const int h = int(d.visible < kShotMaxH ? d.visible : kShotMaxH);
  // With scale 4, a 320 x 240 display needs 1280 x 960 pixels. The buffer is sized for this
  // largest case and serves all three sources below.
  int W = s * b, H = s * h;
  std::vector<uint32_t> px;
  try {
    px.assign(size_t(W) * size_t(H), 0);
  } catch (...) {
    return debug_reply_error(id, "alloc failed");
  }
  gl_renderer_render_thread_sync("screenshot_hires");
  bool got = false;
  // The sources are tried from best to plainest. The direct read-back counts only if its size is
  // exactly W x H, since the later steps rely on that row length.
  if (s >= 2 && gr_backend() == 1) {
    int ow = 0, oh = 0;
    got = gl_renderer_read_display_hires(int(d.x), int(d.y), b, h, px.data(), int(px.size()), &ow, &oh) &&
          ow == W && oh == H;
  }
  // The second argument is the row length in bytes, hence the factor 4; a result of fewer than W *
  // H pixels counts as a failure.
  if (!got) got = gr_render_display_hires(px.data(), W * 4, int(d.x), int(d.y), b, h) >= W * H;
  if (!got && gr_render_display(px.data(), b * 4, int(d.x), int(d.y), b, h) >= b * h) {
    got = true;
    // The native picture is packed at b pixels per row, so W and H must change with it or the rows
    // would be read wrongly. The reply then reports scale 1.
    s = 1, W = b, H = h;
  }
  if (!got) return debug_reply_error(id, "no display surface");
  std::vector<uint8_t> rgb;
  if (!alloc_rgb(&rgb, uint64_t(W) * uint64_t(H))) return debug_reply_error(id, "alloc failed");
  argb_to_rgb(px.data(), W, W, H, rgb.data());
  px = {};
  char written[1024];
  if (!write_rgb(id, rel, rgb, uint32_t(W), uint32_t(H), written, sizeof written)) return;
  send_sized(id, written, uint32_t(W), uint32_t(H), s);
}

void handle_wide_shot(int id, const char* request) {
  char rel[512];
  if (!shot_path(id, request, "psx_wide.png", rel, sizeof rel)) return;
  if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
  gl_renderer_render_thread_sync("wide_shot");
  gl_renderer_sync_cpu();
  // The wide writer makes its file itself: it goes to a private name in the
  // diagnostics folder first, and only its bytes reach the client's file.
  char tmp[1024];
  // The temporary name is fixed, so two wide shots must not run at once; handling commands on one
  // thread keeps them apart.
  debug_diag_file_path(".wide_shot.part.png", tmp, sizeof tmp);
  int w = 0, h = 0;
  // The writer returns null on success and otherwise the reason, which goes to the client after
  // any partial file has been removed.
  if (const char* why = write_wide_png(tmp, &w, &h)) {
    std::remove(tmp);
    return debug_reply_error(id, why);
  }
  char written[1024], err[256];
  if (debug_client_file_adopt(tmp, rel, written, sizeof written, err, sizeof err) != 0)
    return debug_reply_errorf(id, "cannot open file: %s", err);
  send_sized(id, written, uint32_t(w), uint32_t(h));
}

void handle_screenshot(int id, const char* request) {
  // Without a path the default name depends on this choice: psx_wide.png when the wide view adds
  // columns, psx_screenshot.png otherwise.
  if (gr_wide_supported() && ws_nw_extra() > 0) return handle_wide_shot(id, request);
  handle_screenshot_file(id, request);
}

void handle_wide_full(int id, const char* request) {
  const int base_x = json_get_int(request, "base_x", 0);
  const bool alpha = json_get_int(request, "alpha", 0) != 0;
  char rel[512];
  if (!shot_path(id, request, "psx_wide_full.png", rel, sizeof rel)) return;
  std::vector<uint32_t> px;
  try {
    px.assign(size_t(kWideFullPixels), 0);
  } catch (...) {
    return debug_reply_error(id, "alloc failed");
  }
  gl_renderer_render_thread_sync("wide_full");
  gl_renderer_sync_cpu();
  int w = 0, h = 0;
  // The reported size is checked before use because the conversion reads w * h pixels from px. The
  // product is taken in 64 bits so that it cannot overflow and slip under the limit.
  if (gr_wide_dump_full(px.data(), kWideFullPixels, &w, &h, base_x) <= 0 || w <= 0 || h <= 0 ||
      int64_t(w) * h > kWideFullPixels)
    return debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
  std::vector<uint8_t> rgb;
  if (!alloc_rgb(&rgb, uint64_t(w) * uint64_t(h))) return debug_reply_error(id, "alloc failed");
  argb_to_rgb(px.data(), w, w, h, rgb.data(), alpha);
  px = {};
  char written[1024];
  if (!write_rgb(id, rel, rgb, uint32_t(w), uint32_t(h), written, sizeof written)) return;
  send_sized(id, written, uint32_t(w), uint32_t(h));
}

void handle_screenshot_wide_hires(int id, const char* request) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The display info is read before the request because its x is the default for base_x.
  const int base_x = json_get_int(request, "base_x", int(d.x));
  char rel[512];
  if (!shot_path(id, request, "psx_screenshot_wide_hires.png", rel, sizeof rel)) return;
  if (d.disabled || !d.visible) return debug_reply_error(id, "display disabled");
  const int s = internal_scale();
  const int32_t pw = ws_nw_present_width();
  // Counts the rows from the top of the surface down to the end of the display band. With scale 4,
  // width 428, y 240 and 240 visible rows this is 16 * 428 * 480 = 3,287,040 pixels.
  const uint64_t want = uint64_t(s) * uint64_t(s) * uint64_t(pw > 0 ? pw : 0) * (uint64_t(d.y) + d.visible);
  // That example stays at the floor; at scale 20 the need is 82,176,000 pixels and is used as it
  // is. A need above the ceiling goes back to the floor, and the size check after the dump rejects
  // a surface that exceeds it.
  const uint64_t cap = want > kWideHiresFloor && want <= kWideHiresCeil ? want : kWideHiresFloor;
  std::vector<uint32_t> px;
  try {
    px.assign(size_t(cap), 0);
  } catch (...) {
    return debug_reply_error(id, "alloc failed");
  }
  gl_renderer_render_thread_sync("screenshot_wide_hires");
  gl_renderer_sync_cpu();
  int w = 0, h = 0;
  if (gr_wide_dump_full(px.data(), int(cap), &w, &h, base_x) <= 0 || w <= 0 || h <= 0 ||
      uint64_t(w) * uint64_t(h) > cap)
    return debug_reply_error(id, "no wide surface (native-wide not engaged?)");
  // Cuts the display band out of the surface. With scale 2, y 240, 240 visible rows and h 900, the
  // band starts at row 480 and its 480 rows are cut to 420. If it starts at or below the last
  // row's end, rows is zero or negative and the command fails.
  const int r0 = s * int(d.y) > 0 ? s * int(d.y) : 0;
  int rows = s * int(d.visible);
  if (r0 + rows > h) rows = h - r0;
  if (rows <= 0) return debug_reply_error(id, "display band outside the surface");
  std::vector<uint8_t> rgb;
  if (!alloc_rgb(&rgb, uint64_t(w) * uint64_t(rows))) return debug_reply_error(id, "alloc failed");
  // Skipping r0 whole rows puts the source at the top of the band; the full width w is kept.
  argb_to_rgb(px.data() + size_t(r0) * size_t(w), w, w, rows, rgb.data());
  px = {};
  char written[1024];
  if (!write_rgb(id, rel, rgb, uint32_t(w), uint32_t(rows), written, sizeof written)) return;
  send_sized(id, written, uint32_t(w), uint32_t(rows), s);
}

void handle_present_shot(int id, const char* request) {
  char rel[512];
  if (!shot_path(id, request, "psx_present_shot.png", rel, sizeof rel)) return;
  if (gr_backend() == 2)
    return debug_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
  // The presenter writes the file later, atomically, inside diag_out; a
  // name in a folder that does not exist there fails as wrote 0.
  char folder[1024];
  debug_diag_file_path("diag_out", folder, sizeof folder);
  plat_make_one_folder(folder, 0700);
  // This path does not go through debug_client_file_write, so it depends on the check of rel
  // already made in shot_path.
  const std::string full = std::string(folder) + "/" + rel;
  // Taken before the request is staged, so the client has a starting value to compare with later
  // answers from handle_present_shot_seq. The reply means that the shot is staged, not that the
  // file exists.
  const uint64_t seq = present_shot_seq();
  if (!present_shot_request(full.c_str())) return debug_reply_error(id, "a present shot is already staged");
  char tail[64];
  std::snprintf(tail, sizeof tail, ",\"staged\":true,\"seq\":%llu", (unsigned long long)seq);
  send_shot(id, full.c_str(), tail);
}

// Lets a client poll after handle_present_shot. "wrote" carries no link to a particular request,
// so it should be read together with "seq".
void handle_present_shot_seq(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%llu,\"wrote\":%d}", id,
                        (unsigned long long)present_shot_seq(), present_shot_last_ok() ? 1 : 0);
}

void handle_host_osd_shot(int id, const char* request) {
  char rel[512], err[256];
  // Unlike the other picture commands this one has no default name, and a request without a path
  // is refused.
  if (!json_get_str(request, "path", rel, sizeof rel)) return debug_reply_error(id, "need path");
  if (debug_client_path(request, "path", rel, sizeof rel, err, sizeof err) != 0) return debug_reply_error(id, err);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  // The pixels belong to the host's image and are only read here, not freed. The size must be
  // positive before it is cast to unsigned, or a negative value would turn into a huge one.
  if (!host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0) return debug_reply_error(id, "no host OSD text image");
  std::vector<uint8_t> rgb;
  if (!alloc_rgb(&rgb, uint64_t(w) * uint64_t(h))) return debug_reply_error(id, "alloc failed");
  argb_to_rgb(px, w, w, h, rgb.data());
  char written[1024];
  if (!write_rgb(id, rel, rgb, uint32_t(w), uint32_t(h), written, sizeof written, "png write failed")) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}
