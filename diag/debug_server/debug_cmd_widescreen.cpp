// Widescreen: the commands that tune and inspect the widening machinery
// while the game runs. The geometry engine keeps the dome expansion, the
// far-depth threshold, the display aspect and the dome probe; the GPU core
// keeps the margins, native-wide mode, HUD and background tagging, the
// backdrop stretch and its debug filter, the aspect-cone sites, the census
// and the UI groups. Each command sets what its keys give and reports the
// resulting state, or only reports without them. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"

namespace {

// The value that json_get_int hands back for an absent key, so that every
// other value, negative ones included, is the client's.
constexpr int kAbsent = -123456789;

// An address key as hexadecimal text (a bare decimal number arrives as
// hexadecimal through json_get_str); false when absent.
bool hex_key(const char* request, const char* key, uint32_t* out, size_t size = 40) {
  char text[40];
  if (!json_get_str(request, key, text, size < sizeof text ? size : sizeof text)) return false;
  *out = hex_to_u32(text);
  return true;
}

// A producer's fields placed after "id" and "ok": its text may come as an
// object or as bare members, so braces and a trailing comma are trimmed and
// the reply closes the object itself.
void send_object_fields(int id, size_t cap, int (*produce)(char*, int)) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[cap]);
  if (!text) return debug_reply_error(id, "alloc failed");
  text[0] = 0;
  const int n = produce(text.get(), int(cap));
  char* body = text.get();
  size_t len = n > 0 ? std::strlen(body) : 0;
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (len && blank(*body)) ++body, --len;
  if (len && *body == '{') ++body, --len;
  while (len && blank(body[len - 1])) --len;
  if (len && body[len - 1] == '}') --len;
  while (len && (blank(body[len - 1]) || body[len - 1] == ',')) --len;
  while (len && blank(*body)) ++body, --len;
  body[len] = 0;
  if (!len) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

const char* margin_mode(int32_t m) {
  if (m == -2) return "adaptive";
  if (m < 0) return "whole-row";
  return m == 0 ? "off" : "widen-cols";
}

}  // namespace

// ---- geometry engine --------------------------------------------------------------

void handle_ws_dome(int id, const char* request) {
  const int on = json_get_int(request, "on", 1);
  const int num = json_get_int(request, "num", 16);
  const int den = json_get_int(request, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void handle_ws_far_threshold(int id, const char* request) {
  const int t = json_get_int(request, "t", kAbsent);
  if (t != kAbsent) gte_ws_set_far_threshold(t);
  int mn = 0, mx = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}", id,
      gte_ws_get_far_threshold(), mn, mx, n, far);
}

void handle_ws_aspect(int id, const char* request) {
  const int num = json_get_int(request, "num", 0);
  const int den = json_get_int(request, "den", 0);
  if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_dome_probe(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  const int thr = json_get_int(request, "thr", -1);
  if (on >= 0) gte_dome_probe(on, thr);
  constexpr int kSamples = 48;
  int ra[kSamples], count[kSamples], max_sz[kSamples];
  int n = gte_dome_probe_dump(ra, count, max_sz, kSamples);
  if (n < 0) n = 0;
  if (n > kSamples) n = kSamples;
  // Insertion sort by count, largest first; equal counts keep their order.
  int order[kSamples];
  for (int i = 0; i < n; ++i) {
    int j = i;
    while (j > 0 && count[order[j - 1]] < count[i]) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = i;
  }
  char out[4096];
  int len = std::snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  for (int k = 0; k < n; ++k) {
    const int i = order[k];
    char entry[96];
    const int m = std::snprintf(entry, sizeof entry, "%s{\"ra\":\"0x%08X\",\"n\":%d,\"max_sz\":%d}", k ? "," : "",
                                unsigned(ra[i]), count[i], max_sz[i]);
    if (len + m + 3 >= int(sizeof out)) break;  // the list stops before the reply nears 4 KiB
    std::memcpy(out + len, entry, size_t(m) + 1);
    len += m;
  }
  std::snprintf(out + len, sizeof out - size_t(len), "]}");
  debug_server_send_line(out);
}

// ---- GPU widescreen state ---------------------------------------------------------

void handle_ws_margin(int id, const char* request) {
  const int value = json_get_int(request, "value", -2);
  if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
  gpu_ws_set_margin_override(value);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
      int(gpu_ws_margin_override()), d.x_margin, d.activation_margin, d.active);
}

void handle_ws_hud_mode(int id, const char* request) {
  const int on = json_get_int(request, "tag_rects", -1);
  if (on != 0 && on != 1) return debug_reply_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, on);
}

void handle_ws_tag_stats(int id, const char*) {
  WsTagStats hud{}, bg{};
  gpu_ws_get_tag_stats(&hud, &bg);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  auto u = [](uint64_t v) { return (unsigned long long)v; };
  const char* kStats =
      "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
      "\"last_tag_frame\":%u,\"last_hit_frame\":%u}";
  char h[256], b[256];
  std::snprintf(h, sizeof h, kStats, u(hud.requests), u(hud.refused), u(hud.hits), u(hud.stale), u(hud.mismatched),
                hud.last_tag_frame, hud.last_hit_frame);
  std::snprintf(b, sizeof b, kStats, u(bg.requests), u(bg.refused), u(bg.hits), u(bg.stale), u(bg.mismatched),
                bg.last_tag_frame, bg.last_hit_frame);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id, u(d.cur_frame), h,
                        b);
}

void handle_ws_aspect_cone_site(int id, const char* request) {
  uint32_t address = 0;
  if (!hex_key(request, "address", &address, 32)) return debug_reply_error(id, "missing address");
  GpuWsAspectConeSiteDebug s{};
  if (!gpu_ws_get_aspect_cone_site_debug(address, &s)) return debug_reply_error(id, "aspect-cone site not configured");
  auto u = [](uint64_t v) { return (unsigned long long)v; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
      "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
      "\"queue_reject\":%llu}",
      id, s.address, u(s.calls), u(s.identity_43), u(s.vanilla_keep), u(s.visible_keep), u(s.guard_keep),
      u(s.hysteresis_keep), u(s.outside_reject), u(s.queue_reject));
}

// The census ring's size and the longest row its CSV can hold.
constexpr size_t kCensusRows = 2097152, kCensusRowMax = 88;

void handle_ws_census(int id, const char* request) {
  char action[16] = "";
  json_get_str(request, "action", action, sizeof action);
  if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
    const int on = action[1] == 'n';
    gpu_ws_census_set(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                          (unsigned long long)gpu_ws_census_seq());
    return;
  }
  const int start = json_get_int(request, "start", kAbsent);
  const int end = json_get_int(request, "end", kAbsent);
  if (start == kAbsent || end == kAbsent) return debug_reply_error(id, "missing start/end (or action on|off)");
  // The client names a file inside diag_out; it is written whole, through a
  // temporary file renamed into place, or not at all.
  char rel[256] = "psx_census.csv", err[256];
  if (json_get_str(request, "out", rel, sizeof rel) &&
      debug_client_path(request, "out", rel, sizeof rel, err, sizeof err) != 0)
    return debug_reply_errorf(id, "census dump: cannot open file: %s", err);
  // The rows go into one buffer sized for every row the ring holds (a row
  // is at most 88 bytes), so the text is never moved while it grows; only
  // the pages the rows reach are ever touched.
  const uint64_t seq = gpu_ws_census_seq();
  const size_t cap = size_t(seq < kCensusRows ? seq : kCensusRows) * kCensusRowMax + 256;
  char* text = static_cast<char*>(std::malloc(cap));
  std::FILE* mem = text ? fmemopen(text, cap, "w") : nullptr;
  if (!mem) {
    std::free(text);
    return debug_reply_error(id, "census dump: cannot open file");
  }
  const int64_t rows = gpu_ws_census_write(uint32_t(start), uint32_t(end), mem);
  const long len = std::ftell(mem);
  const bool wrote = std::fclose(mem) == 0 && rows >= 0 && len >= 0 && size_t(len) < cap;
  char path[1024] = "";
  const bool saved =
      wrote && debug_client_file_write(rel, text, size_t(len), path, sizeof path, err, sizeof err) == 0;
  std::free(text);
  if (!saved) return wrote ? debug_reply_errorf(id, "census dump: cannot open file: %s", err)
                           : debug_reply_error(id, "census dump: cannot open file");
  char escaped[2048];
  json_escape_string(escaped, sizeof escaped, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id, (long long)rows,
                        escaped, (unsigned long long)gpu_ws_census_seq());
}

void handle_ws_ui_groups(int id, const char*) { send_object_fields(id, 512 * 1024, psx_ws_ui_groups_json); }

void handle_ws_backdrop_ring(int id, const char*) { send_object_fields(id, 64 * 1024, psx_ws_backdrop_ring_json); }

// ---- backdrop stretch ----------------------------------------------------------------

void handle_ws_backdrop_stretch(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  const int pct = json_get_int(request, "pct", -1);
  const int thresh = json_get_int(request, "thresh", -1);
  const int mode = json_get_int(request, "mode", -1);
  if (on >= 0) g_ws_bd_stretch_on = on;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
  if (mode >= 0) g_ws_bd_phase_mode = mode;
  GlBackdropDebug b{};
  gl_renderer_backdrop_debug(&b);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%llu,"
      "\"prims\":%llu,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
      "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
      id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
      (unsigned long long)b.applied, (unsigned long long)b.prims, b.wide_cur, b.base, b.wide_w, b.off,
      g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  const int pct = json_get_int(request, "pct", -1);
  if (mode >= 0) {
    g_dbg_mode = mode;
    g_ws_bd_phase_mode = 1;
    g_ws_bd_stretch_on = 1;
  }
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  uint32_t v = 0;
  if (hex_key(request, "lo", &v)) g_dbg_lo = int(v & 0x1FFFFFFFu);
  if (hex_key(request, "hi", &v)) g_dbg_hi = int(v & 0x1FFFFFFFu);
  if (hex_key(request, "clut", &v)) g_dbg_clut = uint16_t(v);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08X\",\"hi\":\"%08X\",\"clut\":\"%04X\","
      "\"matched\":%u,\"matched_tagged\":%u,\"applied\":%llu}",
      id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, unsigned(g_dbg_lo), unsigned(g_dbg_hi),
      unsigned(g_dbg_clut), g_dbg_match_n, g_dbg_match_tagged, [] {
        GlBackdropDebug b{};
        gl_renderer_backdrop_debug(&b);
        return (unsigned long long)b.applied;
      }());
}

void handle_ws_backdrop_margin(int id, const char* request) {
  const int m = json_get_int(request, "m", kAbsent);
  if (m != kAbsent) g_ws_bd_margin = m;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, int(g_ws_bd_margin),
                        margin_mode(g_ws_bd_margin));
}
