// The presentation rings a client reads to see how frames reached the
// screen: the GPU timeline (vblank, linked-list starts and ends, presents,
// by host frame), the host's present ring (the path each presentation took
// and the widescreen view of its frame), the OpenGL renderer's present and
// VRAM coherence rings, and the thumbnails of the last presented pictures.
// Only reads; a thumbnail file goes through the confined writer into
// diag_out. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/gpu_timeline.h"
#include "diag/present_image_ring.h"
#include "diag/present_ring.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/devices/psx_png.h"

namespace {

// The text size is 4096 events at 80 bytes each plus 256 for the head and tail. The stop lies 129
// bytes lower, which leaves room to close the array and the object.
constexpr size_t kTimelineText = 327936, kTimelineStop = 327807;
constexpr uint32_t kTimelineMaxEvents = 4096;

// Yields 0 when the entry can no longer be read, so a result of 0 does not prove that the event
// belongs to frame 0.
uint32_t event_frame(uint64_t n) {
  GpuTimelineEntry e;
  return gpu_timeline_get(n, &e) ? e.frame : 0;
}

// The OpenGL coherence ring's 16-byte record, as the renderer copies it.
struct CohRecord {
  // The members add up to 16 bytes with no padding between them: the coordinates start at offset 6
  // and the last filler sits at 14. The assertion below checks the size alone, so reordering
  // members would still compile but misread the renderer's bytes.
  uint32_t frame;
  uint8_t kind, zero0;
  int16_t x0, y0, x1, y1;
  uint16_t zero1;
};
static_assert(sizeof(CohRecord) == 16, "the renderer copies 16 bytes");

// The path number is the index into the table, so the order of names is part of the meaning. A new
// name also needs the bound of 6 raised, or it is shown as "?".
const char* gl_path_name(int path) {
  static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
  return path >= 0 && path < 6 ? names[path] : "?";
}

// Kind 0 and kinds beyond the table both print "?", so an unknown record still appears in the
// listing with its frame and rectangle.
const char* coh_kind_name(int kind) {
  static const char* const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                      "pack", "ensure", "present", "upload",   "peek", "diff"};
  return kind >= 0 && kind < 12 ? names[kind] : "?";
}

// The first sequence number of the newest n of total (0 when total <= n).
uint64_t newest_start(uint64_t total, int n) { return total > uint64_t(n) ? total - uint64_t(n) : 0; }

}  // namespace

void handle_present_ring(int id, const char* request) {
  const int n = debug_clamp(json_get_int(request, "n", 300), 1, int(PRESENT_RING_SIZE));
  const uint64_t total = present_ring_total();
  DebugReply r;
  if (!debug_reply_open(&r, size_t(n) * 128 + 96, size_t(n) * 128 - 32)) return debug_reply_error(id, "alloc failed");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
  // Oldest first, ending with the newest record: with 1000 presentations recorded and n = 300, the
  // walk covers 700 to 999.
  for (uint64_t seq = newest_start(total, n); seq < total; ++seq) {
    PresentRingRecord e;
    // A record that cannot be fetched is skipped, so the reply may hold fewer than n entries. Each
    // entry carries its sequence number, which lets a client see the gap.
    if (!present_ring_get(seq, &e)) continue;
    // Entries are arrays without member names to keep them short, so clients depend on the order.
    // `size` is printed with its third element first, then the first and second.
    if (!debug_reply_entry(&r, "[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u,%u]", (unsigned long long)seq, e.frame,
                           present_ring_path_name(e.path), e.size[2], e.size[0], e.size[1], e.game_mode, e.native43,
                           e.reserved, e.since_tag, e.nw_extra, e.gte_verts, e.ovh_prims, e.backdrop_veto))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_gl_present_ring(int id, const char* request) {
  const int n = debug_clamp(json_get_int(request, "n", 300), 1, 4096);
  const uint64_t total = gl_renderer_pres_total();
  DebugReply r;
  // Each entry's share of the budget starts after the head, so that one
  // asked for is listed.
  if (!debug_reply_open(&r, size_t(n) * 112 + 160, size_t(n) * 112)) return debug_reply_error(id, "alloc failed");
  // The current time stands in the head so that a client can set each entry's `ms` value against
  // it.
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                  (unsigned long long)total, gl_renderer_pres_now_ms());
  for (uint64_t seq = newest_start(total, n); seq < total; ++seq) {
    GlPresRecord e;
    if (!gl_renderer_pres_get(seq, &e)) continue;
    // After the sequence, frame, path and time come the source rectangle, the view rectangle, the
    // window colour, the GL error, and last the second colour grouped with its valid flag.
    if (!debug_reply_entry(&r, "[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                           (unsigned long long)seq, e.frame, gl_path_name(e.path), e.ms, e.src_x, e.src_y, e.src_w,
                           e.src_h, e.view_x, e.view_y, e.view_w, e.view_h, e.window_rgb[0], e.window_rgb[1],
                           e.window_rgb[2], e.gl_error, e.hr_rgb[0], e.hr_rgb[1], e.hr_rgb[2], e.hr_valid))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_gl_coh_ring(int id, const char* request) {
  const int n = debug_clamp(json_get_int(request, "n", 200), 1, 8192);
  const int frame_min = json_get_int(request, "frame_min", -1);
  const uint64_t total = gl_renderer_coh_total();
  DebugReply r;
  // One share more than the entries asked for, which pays for the head: n = 200 gives 201 * 64 =
  // 12864 bytes, with another 128 on top for the closing text.
  const size_t budget = size_t(n + 1) * 64;
  if (!debug_reply_open(&r, budget + 128, budget)) return debug_reply_error(id, "alloc failed");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
  for (uint64_t seq = newest_start(total, n); seq < total; ++seq) {
    CohRecord e;
    if (!gl_renderer_coh_get(seq, &e)) continue;
    // The filter works inside the newest n records and does not reach further back to replace
    // those it drops, so a small n with `frame_min` may return an empty list. A negative value
    // turns it off, and testing the sign first keeps the unsigned comparison meaningful.
    if (frame_min >= 0 && e.frame < uint32_t(frame_min)) continue;
    if (!debug_reply_entry(&r, "[%llu,%u,\"%s\",%d,%d,%d,%d]", (unsigned long long)seq, e.frame, coh_kind_name(e.kind),
                           e.x0, e.y0, e.x1, e.y1))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_gpu_timeline(int id, const char* request) {
  const uint64_t total = gpu_timeline_total();
  // The first event that can still be in the ring; earlier ones have been overwritten.
  const uint64_t oldest = total > GPU_TIMELINE_SIZE ? total - GPU_TIMELINE_SIZE : 0;
  const int newest_frame = total ? int(event_frame(total - 1)) : 0;
  const int to = json_get_int(request, "to", newest_frame);
  // By default the listing covers eight frames ending at `to`: with to = 100 it starts at 93. Near
  // the start of a run the lower end is raised to 0. `to` itself is not adjusted, so a negative
  // one is refused by the check below.
  int from = json_get_int(request, "from", to - 7);
  if (from < 0) from = 0;
  if (to < from) return debug_reply_error(id, "to < from");
  DebugReply r;
  if (!debug_reply_open(&r, kTimelineText, kTimelineStop)) return debug_reply_error(id, "alloc failed");
  // "frames" gives the span the ring holds, not the range requested, so a client can see which
  // frames are worth asking for.
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                  (unsigned long long)total, total ? event_frame(oldest) : 0u, total ? event_frame(total - 1) : 0u);
  for (uint64_t n = oldest; n < total && r.emitted < kTimelineMaxEvents; ++n) {
    GpuTimelineEntry e;
    if (!gpu_timeline_get(n, &e)) continue;  // rewritten meanwhile
    // The whole ring is searched and both ends of the range are inclusive.
    if (int32_t(e.frame) < from || int32_t(e.frame) > to) continue;
    if (!debug_reply_entry(&r, "[%llu,%llu,%u,\"%s\",%u,%u]", (unsigned long long)n, (unsigned long long)e.cycle,
                           e.frame, gpu_timeline_kind_name(e.kind), e.a, e.b))
      break;
  }
  debug_reply_put(&r, "],\"truncated\":%s}", r.emitted == kTimelineMaxEvents ? "true" : "false");
  debug_reply_send(&r);
}

void handle_present_image_ring_stats(int id, const char*) {
  // Work queued for the render thread finishes first, so thumbnails still under way are included
  // in the spans read below.
  gl_renderer_render_thread_sync("present_image_ring");
  uint32_t oldest = 0, newest = 0, count = 0, seq_lo = 0, seq_hi = 0;
  present_image_ring_span(&oldest, &newest, &count);
  present_image_ring_sequence_span(&seq_lo, &seq_hi);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%u,\"oldest_sequence\":%u,"
      "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%u,\"height\":%u}",
      id, oldest, newest, count, seq_lo, seq_hi, present_image_ring_frozen() ? 1 : 0,
      unsigned(PRESENT_IMAGE_RING_SLOTS), unsigned(PRESENT_IMAGE_THUMB_H));
}

void handle_present_image_ring_get(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1);
  const int sequence = json_get_int(request, "sequence", -1);
  char rel[512], err[256];
  // Either number is enough to select an image, but a path is required as well.
  if ((frame < 0 && sequence < 0) || !json_get_str(request, "path", rel, sizeof rel))
    return debug_reply_error(id, "need frame or sequence and path");
  if (debug_client_path(request, "path", rel, sizeof rel, err, sizeof err) != 0) return debug_reply_error(id, err);
  gl_renderer_render_thread_sync("present_image_ring");
  uint8_t* rgb = nullptr;
  int w = 0, h = 0;
  // Starts as the requested frame. The lookup by sequence receives its address and can replace it
  // with the frame of the image found, which the reply then reports.
  uint32_t shown = uint32_t(frame);
  // When both are given, the sequence number decides and the frame is ignored.
  const int found = sequence >= 0 ? present_image_ring_get_sequence_rgb(uint32_t(sequence), &rgb, &w, &h, &shown)
                                  : present_image_ring_get_rgb(uint32_t(frame), &rgb, &w, &h);
  if (!found) return debug_reply_error(id, "image not in presented-image ring");
  std::vector<uint8_t> png;
  const int encoded = png_encode_channels(rgb, uint32_t(w), uint32_t(h), 3, &png, err, sizeof err);
  // The ring hands over a malloc'd buffer that belongs to this function. Freeing it right after
  // encoding, before the result is tested, covers the failure path and the success path at once.
  std::free(rgb);
  char written[1024];
  // The order matters: after a failed encoding the write is not attempted, so no file is made from
  // an incomplete picture.
  if (!encoded ||
      debug_client_file_write(rel, png.data(), png.size(), written, sizeof written, err, sizeof err) != 0)
    return debug_reply_error(id, "png write failed");
  char esc[1100];
  json_escape_string(esc, sizeof esc, written);
  // "sequence" repeats the request's value and is therefore -1 when the image was chosen by frame.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d,\"path\":\"%s\"}",
                        id, shown, sequence, w, h, esc);
}

void handle_frame_perf(int id, const char*) {
  // The renderer keeps no per-frame timings yet: its aggregate over all
  // frames reports no sample, and the command says so.
  GlPerfAggregate all{};
  // Zero samples count as a failure too, so a client never mistakes an average of 0.000 ms for a
  // measurement.
  if (!gl_renderer_perf_aggregate(0, &all) || !all.samples)
    return debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"samples\":%llu,\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f}}",
                        id, (unsigned long long)all.samples, all.mean_ms, all.max_ms);
}

void handle_batch_sites(int id, const char*) {
  constexpr int kSites = 128;
  constexpr size_t kText = 8192, kStop = 8128;
  uint32_t sites[kSites];
  uint64_t counts[kSites];
  DebugReply r;
  if (!debug_reply_open(&r, kText, kStop)) return debug_reply_error(id, "alloc failed");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true", id);
  for (int table = 0; table < 2; ++table) {
    // Table 0 is listed as "tex" and table 1 as "flat". Both passes reuse the same two arrays, so
    // each table has to be written out before the next one is fetched.
    const int n = gl_renderer_batch_sites(table, sites, counts, kSites);
    // Starts a fresh list in the reply. The entry format holds no comma, so the separators come
    // from the reply helper, and the second array must not begin with one left over from the
    // first.
    debug_reply_list(&r);
    debug_reply_put(&r, ",\"%s\":[", table ? "flat" : "tex");
    // The break leaves the inner loop alone, so the closing bracket is still written and the JSON
    // stays well formed when the room runs out.
    for (int i = 0; i < n && i < kSites; ++i)
      if (!debug_reply_entry(&r, "[%d,%llu]", int(sites[i]), (unsigned long long)counts[i])) break;
    debug_reply_put(&r, "]");
  }
  debug_reply_put(&r, "}");
  debug_reply_send(&r);
}
