// PGXP and GTE: the commands that look into the geometry-precision
// machinery (the precise shadows, the geometry and texture correction that
// use them, the renderer's PGXP depth and seam snapping, the triangle,
// store and word-miss rings), the GTE registers and GTE trace dumps, and the
// GPU's shaded-quad capture. Ring listings take the newest entries that
// pass their filters and answer them oldest first. Emulation thread; the
// rings are read without locks (an entry written over while it is listed
// shows its new contents).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/diag_out.h"
#include "diag/psx_diag.h"
#include "render/gl/gl_settings.h"
#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"

namespace {

using ull = unsigned long long;

// Reads a hexadecimal key, or gives def when it is absent. `present` lets a caller tell an absent
// key from one that says 0, which the store ring's "pc" filter needs.
uint32_t hex_key(const char* request, const char* key, uint32_t def, bool* present = nullptr) {
  char text[32];
  const bool have = json_get_str(request, key, text, sizeof text) != nullptr;
  if (present) *present = have;
  return have ? hex_to_u32(text) : def;
}

// The copy through memcpy reads the word in host byte order and works at unaligned addresses,
// where a pointer cast would not be allowed.
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The tolerance as the client wrote it, quoted or bare, read the same under
// every locale; false leaves the setting as it is ("abc", "+1", absent).
bool tolerance_key(const char* request, float* out) {
  char text[64];
  if (!json_get_str(request, "tolerance", text, sizeof text)) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // A bare integer comes back from json_get_str as hexadecimal text.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    *out = float(hex_to_u32(p));
    return true;
  }
  // The first character must be a digit, a minus or a point. This turns away words such as "inf"
  // and "nan", which from_chars would otherwise accept as numbers.
  if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return false;
  // from_chars takes no leading '.', so "0" goes in front of one.
  char number[72];
  const bool dot = *p == '.' || (p[0] == '-' && p[1] == '.');
  // ".25" becomes "0.25" and "-.5" becomes "-0.5": the sign is written first, then the zero, then
  // the rest from behind the sign. The text has at most 63 characters, so the 72 bytes hold it
  // with the added zero.
  if (dot) std::snprintf(number, sizeof number, "%s0%s", *p == '-' ? "-" : "", p + (*p == '-' ? 1 : 0));
  else std::snprintf(number, sizeof number, "%s", p);
  double v = 0;
  const auto [end, ec] = std::from_chars(number, number + std::strlen(number), v);
  // Only the start has to be a number; text behind it is ignored, so "0.5x" gives 0.5. A value out
  // of double's range is refused through ec.
  if (ec != std::errc() || end == number) return false;
  *out = float(v);
  return true;
}

// Ring selection: the newest entries that pass `take`, newest first, at
// most `count`; their sequence numbers come back oldest first.
template <class Take>
std::vector<uint64_t> select_newest(uint64_t total, uint32_t capacity, int count, Take take) {
  std::vector<uint64_t> picked;
  // Sequence numbers count all entries ever written, and the ring keeps the last `capacity` of
  // them. With total 10 and capacity 4, the numbers 9, 8, 7 and 6 are tried, in that order. With
  // total 0 the loop never runs, so total - 1 can't wrap.
  const uint64_t held = total < capacity ? total : capacity;
  // The count limits entries that pass the filter, not entries looked at, so a rare match may cost
  // a walk through the whole ring.
  for (uint64_t i = 0; i < held && int(picked.size()) < count; ++i) {
    const uint64_t seq = total - 1 - i;
    if (take(seq)) picked.push_back(seq);
  }
  // Picked from newest to oldest, so reversing restores the order of writing: 9, 8 comes back as
  // 8, 9.
  return std::vector<uint64_t>(picked.rbegin(), picked.rend());
}

}  // namespace

// ---- correction and settings ------------------------------------------------------

void handle_geom_correction(int id, const char*) {
  // Joins counters from three sources. The outer "lookups" and misses come from the GTE's geometry
  // correction, "texcorr" from the GPU, and the "lookups" inside "pgxp" from the engine's own
  // statistics, so the two lookup numbers need not agree.
  int lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
  gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
  uint64_t tc[5] = {};
  // The order of the five slots is fixed by this call and used again in the reply: attempts,
  // armed, no_correction, no_source, no_depth.
  gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
  PgxpStats s{};
  pgxp_get_stats(&s);
  // The arguments must stay in step with the format in both order and width. The 64-bit counters
  // pass through ull for %llu, and a new field needs its argument at the same place in the list.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
      "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
      "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
      "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,"
      "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,"
      "\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,"
      "\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,"
      "\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,\"nclip_disagree\":%llu,"
      "\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,"
      "\"partial\":%llu,\"no_z\":%llu}}}",
      id, gte_geometry_correction_enabled() ? 1 : 0, gpu_texture_correction_enabled() ? 1 : 0, unsigned(hits),
      unsigned(gpu_texture_correction_hits()), ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]), ull(tc[4]),
      unsigned(lookups), unsigned(unrecorded), unsigned(ambiguous), pgxp_enabled() ? 1 : 0, pgxp_cpu_mode(),
      double(pgxp_tolerance()), pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling(),
      ull(s.lookups), ull(s.dataflow_hit), ull(s.fallback_hit), ull(s.native), ull(s.value_mismatch),
      ull(s.trunc_reject), ull(s.tolerance_reject), ull(s.depth_only), ull(s.w_valid), ull(s.produced),
      ull(s.swc2_stores), ull(s.ppp_produced), ull(s.ppp_window_fallback), ull(s.tri_precise), ull(s.tri_mixed),
      ull(s.tri_native), ull(s.rect_bypass), ull(s.rect_partial), ull(s.nclip_precise), ull(s.nclip_disagree),
      ull(s.nclip_corrected), ull(s.word_lookups), ull(s.word_hit), ull(s.word_untracked), ull(s.word_mismatch),
      ull(s.word_partial), ull(s.word_no_z));
}

// Changes the settings that the request names, then reports all of them, so a request without keys
// is a plain query. For the on/off keys a negative value counts as absent, 0 turns off and any
// positive value turns on.
void handle_pgxp(int id, const char* request) {
  const int geometry = json_get_int(request, "geometry", -1);
  const int texture = json_get_int(request, "texture", -1);
  if (geometry >= 0) {
    gte_geometry_correction_set(geometry != 0);
    // When only "geometry" is given, the texture setting is written back with the value it reads
    // after the geometry call. When both are given, "texture" wins for the texture setting.
    gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled() != 0);
  } else if (texture >= 0) {
    gpu_texture_correction_set(texture != 0);
  }
  if (const int v = json_get_int(request, "cpu_mode", -1); v >= 0) pgxp_set_cpu_mode(v != 0);
  if (const int v = json_get_int(request, "position_fallback", -1); v >= 0) pgxp_set_position_fallback(v != 0);
  if (const int v = json_get_int(request, "preserve_projection", -1); v >= 0) pgxp_set_preserve_projection(v != 0);
  if (const int v = json_get_int(request, "culling", -1); v >= 0) pgxp_set_culling(v != 0);
  char snap[32];
  // Presence is tested through the text because -1 is passed on as a value here: "snap":-1 reaches
  // the renderer, while a missing key leaves the snapping alone.
  if (json_get_str(request, "snap", snap, sizeof snap)) gl_renderer_set_seam_snap(json_get_int(request, "snap", -1));
  // Text that can't be read as a number leaves the tolerance unchanged and raises no error; the
  // reply's "tolerance" shows the value in force.
  if (float t = 0; tolerance_key(request, &t)) pgxp_set_tolerance(t);
  // The statistics are read after the settings are applied. The five reasons are answered in array
  // order as config, area, fill, threshold and present.
  uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0, reasons[5] = {};
  gl_renderer_pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  uint64_t tris = 0, snapped = 0, edges = 0, strips = 0;
  gl_renderer_seam_snap_stats(&tris, &snapped, &edges, &strips);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
      "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
      "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu},\"snap\":{\"active\":%d,\"tris\":%llu,"
      "\"snapped_tris\":%llu,\"snapped_edges\":%llu,\"strip_tris\":%llu,\"us\":%llu}}",
      id, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
      pgxp_preserve_projection(), pgxp_culling(), unsigned(pgxp_test_suppress_depth()), pgxp_test_active(),
      gl_renderer_get_pgxp_depth(), ull(depth_tris), ull(depth_clears), ull(seam_tris), ull(reasons[0]),
      ull(reasons[1]), ull(reasons[2]), ull(reasons[3]), ull(reasons[4]), gl_renderer_seam_snap_active(), ull(tris),
      ull(snapped), ull(edges), ull(strips), ull(gl_renderer_seam_snap_us()));
}

// ---- shadows and rings --------------------------------------------------------------

void handle_pgxp_shadow(int id, const char* request) {
  char space[16] = "";
  json_get_str(request, "space", space, sizeof space);
  // "gpr" and "gte" select registers, addressed by "index"; any other text, or none, selects
  // memory, addressed by "addr" in hexadecimal.
  const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
  const uint32_t first = kind ? uint32_t(json_get_int(request, "index", 0)) : hex_key(request, "addr", 0);
  const int count = debug_clamp(json_get_int(request, "count", 1), 1, 256);
  DebugReply r;
  if (!debug_reply_open(&r, 28800, 28671 - 160)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
  for (int i = 0; i < count; ++i) {
    // Registers step by 1 and memory by a word of 4 bytes: addr 0x80010000 with count 3 asks for
    // 0x80010000, 0x80010004 and 0x80010008.
    const uint32_t key = first + uint32_t(i) * (kind ? 1u : 4u);
    int live = 0, raw = 0, flags = 0, x = 0, y = 0;
    short z = 0;
    // The listing ends at the first key the engine does not answer, so fewer slots than "count"
    // may come back, without an error.
    if (!pgxp_debug_shadow(kind, key, &live, &raw, &flags, &x, &y, &z)) break;
    // z is shown as its unsigned 16 bits, so a stored -1 reads 65535. If the entry is not taken,
    // the loop ends and the list is still closed below.
    if (!debug_reply_entry(&r, "{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,"
                           "\"y16\":%d,\"z\":%u}",
                           key, live, unsigned(raw), unsigned(flags), x, y, unsigned(uint16_t(z))))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// The ring's triangles are made into text by the diagnostics appender:
// through printf a listing of the newest 16,384 took more than two frames.
constexpr size_t kTriTextMax = 400;  // the most one triangle's text takes

void handle_pgxp_tri_ring(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1);
  const int pass = json_get_int(request, "pass", -1);
  char probe[8];
  // "x0" alone switches the region filter on; the other three bounds have no effect without it.
  // The small buffer serves only to test for the key, whose value is read again as an integer.
  const bool region = json_get_str(request, "x0", probe, sizeof probe) != nullptr;
  const int x0 = json_get_int(request, "x0", -2048), y0 = json_get_int(request, "y0", -2048);
  const int x1 = json_get_int(request, "x1", 2047), y1 = json_get_int(request, "y1", 2047);
  const int count = debug_clamp(json_get_int(request, "count", 4096), 1, 16384);
  const uint8_t* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_tri_ring(&ring, &capacity);
  // Copies the record out of the byte ring, which need not be aligned for the struct. Records lie
  // PGXP_TRI_RECORD bytes apart, so the stride must be that constant and not sizeof d.
  auto at = [&](uint64_t seq) {
    GpuTriangleDetail d;
    std::memcpy(&d, ring + size_t(seq % capacity) * PGXP_TRI_RECORD, sizeof d);
    return d;
  };
  std::vector<uint64_t> picked;
  // Without a ring, or with capacity 0, nothing is picked, which also keeps `at` from dividing by
  // zero. The reply is then an empty list, not an error.
  if (ring && capacity)
    picked = select_newest(total, capacity, count, [&](uint64_t seq) {
      const GpuTriangleDetail d = at(seq);
      if (frame >= 0 && d.frame != uint32_t(frame)) return false;
      if (pass >= 0 && d.pass != uint8_t(pass)) return false;
      if (!region) return true;
      // A triangle passes when at least one vertex lies in the rectangle, edges included. One that
      // covers the rectangle with all its vertices outside is not listed.
      for (int k = 0; k < 3; ++k)
        if (d.x[k] >= x0 && d.x[k] <= x1 && d.y[k] >= y0 && d.y[k] <= y1) return true;
      return false;
    });
  DebugReply r;
  // Reserves kTriTextMax characters for each triangle and 256 for the head and the closing
  // brackets. A field added to the entry below must still fit that constant.
  const size_t cap = picked.size() * kTriTextMax + 256;
  if (!debug_reply_open(&r, cap, cap)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, ull(total),
                  int(picked.size()));
  // The appender writes straight into the reply's buffer, behind the head, and counts from 0
  // there. The reply knows nothing of that text until its length is raised after the loop.
  DiagOut o{r.buf + r.len, r.cap - r.len, 0, false};
  for (size_t i = 0; i < picked.size(); ++i) {
    const GpuTriangleDetail d = at(picked[i]);
    // The mark is taken before the separating comma, so comma and triangle are committed together.
    // When the commit fails the listing stops there.
    const size_t m = o.mark();
    o.put(i ? ",{\"seq\":" : "{\"seq\":");
    o.put_u64(picked[i]);
    o.kv_u64(",\"f\":", d.frame);
    o.kv_addr(",\"a\":", d.packet);
    o.put(",\"op\":\"0x");
    o.put_hex(d.opcode, 2);
    o.kv_u64("\",\"pass\":", d.pass);
    o.put(",\"v\":[");
    for (int k = 0; k < 3; ++k) {
      const bool precise = d.precise_mask & (1u << k);
      const float z = d.z[k];
      // Only a precise vertex with a positive z shows its depth, cut to a whole number and capped:
      // 1234.7 gives 1234 and 70000 gives 65535. Any other vertex also shows 65535, so the flag
      // before it is needed to tell the cases apart.
      const unsigned depth = precise && z > 0 ? unsigned(z < 65535.0f ? z : 65535.0f) : 0xFFFFu;
      o.put(k ? ",[" : "[");
      // word_index packs one 4-bit number per vertex, the first in the lowest bits: 0x321 gives 1,
      // 2 and 3.
      o.put_u64((d.word_index >> (4 * k)) & 15u);
      o.put(",");
      o.put_addr(d.words[k]);
      // A vertex is an unnamed array, so clients depend on the order: word index, word, x, y, px,
      // py, precise flag, depth.
      for (const int32_t c : {d.x[k], d.y[k], d.px[k], d.py[k]}) o.kv_i64(",", c);
      o.put(precise ? ",1," : ",0,");
      o.put_u64(depth);
      o.put("]");
    }
    o.put("]}");
    if (!o.commit(m)) break;
  }
  // Takes over the appended text. Without it the closing brackets would be written over the first
  // triangle.
  r.len += o.pos;
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}


void handle_pgxp_store_ring(int id, const char* request) {
  const uint8_t* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_store_ring(&ring, &capacity);
  // Unlike the triangle listing, a ring that does not exist is an error here, so the client can
  // tell it from one with no matching stores.
  if (!ring || !capacity) return debug_reply_error(id, "pgxp store ring not allocated (engine never armed)");
  // The address range includes addr_lo and excludes addr_hi: 0x80010000 to 0x80010004 selects the
  // four byte addresses of one word.
  const uint32_t lo = hex_key(request, "addr_lo", 0), hi = hex_key(request, "addr_hi", 0xFFFFFFFFu);
  // A separate flag, because pc 0 is a value that may be asked for; without the key the PC is not
  // compared.
  bool by_pc = false;
  const uint32_t pc = hex_key(request, "pc", 0, &by_pc);
  const int frame = json_get_int(request, "frame", -1);
  const int count = debug_clamp(json_get_int(request, "count", 1024), 1, 65536);
  auto at = [&](uint64_t seq) {
    PgxpStoreRecord s;
    std::memcpy(&s, ring + size_t(seq % capacity) * sizeof s, sizeof s);
    return s;
  };
  // All the filters have to hold together. A negative frame, the default, matches every frame.
  const std::vector<uint64_t> picked = select_newest(total, capacity, count, [&](uint64_t seq) {
    const PgxpStoreRecord s = at(seq);
    return s.address >= lo && s.address < hi && (!by_pc || s.pc == pc) && (frame < 0 || s.frame == uint32_t(frame));
  });
  DebugReply r;
  // Allows 200 characters for each record plus 256 for the head and the end, so the buffer grows
  // with the matches found and not with the count asked for.
  const size_t cap = picked.size() * 200 + 256;
  if (!debug_reply_open(&r, cap, cap)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, ull(total),
                  int(picked.size()));
  for (size_t i = 0; i < picked.size(); ++i) {
    const PgxpStoreRecord s = at(picked[i]);
    debug_reply_put(&r,
                    "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                    "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                    i ? "," : "", ull(picked[i]), s.frame, s.pc, s.address, s.value, unsigned(s.opcode),
                    unsigned(s.reg), unsigned(s.source_live), unsigned(s.source_flags), unsigned(s.memory_flags), s.x,
                    s.y);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_pgxp_miss_ring(int id, const char* request) {
  const int count = json_get_int(request, "count", 256);
  const uint8_t* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
  // A negative count or a missing ring asks for nothing; otherwise the count is cut to what was
  // written and to what the ring still holds. This listing has no filter, so it needs no selection
  // pass.
  uint64_t n = count < 0 || !ring || !capacity ? 0 : uint64_t(count);
  if (n > total) n = total;
  if (n > capacity) n = capacity;
  DebugReply r;
  if (!debug_reply_open(&r, n * 160 + 256, n * 160 + 256)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  // Indexed by the reason byte of a record. Values outside 1 to 4 are answered as "?", so a new
  // reason needs both a name here and a wider check below.
  static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
  // Runs from the oldest wanted entry to the newest: total 1000 with n 256 lists 744 to 999. With
  // n 0 the body is skipped, so a capacity of 0 never divides.
  for (uint64_t seq = total - n; seq < total; ++seq) {
    // A record is 24 bytes, read by offset: the address at 8, the packet at 12, the shadow at 16,
    // then single bytes for flags, live and reason at 20, 21 and 22. These offsets must match the
    // engine that writes the ring.
    const uint8_t* e = ring + size_t(seq % capacity) * 24;
    const uint8_t reason = e[22];
    debug_reply_put(&r,
                    "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                    "\"live\":%u,\"reason\":\"%s\"}",
                    seq == total - n ? "" : ",", ull(seq), get32(e + 8), get32(e + 12), get32(e + 16),
                    unsigned(e[20]), unsigned(e[21]), reason >= 1 && reason <= 4 ? kReasons[reason] : "?");
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// ---- GTE --------------------------------------------------------------------------

void handle_gte_state(int id, const char*) {
  if (!debug_cpu_ptr) return debug_reply_error(id, "no cpu");
  char out[2048];
  // len adds up what snprintf reports without checking for truncation. That holds because a
  // register takes at most 13 characters, so all 64 and the texts around them stay under 1,000 of
  // the 2,048 bytes.
  int len = std::snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id,
                          ull(gte_get_exec_count()));
  for (int i = 0; i < 32; ++i)
    len += std::snprintf(out + len, sizeof out - size_t(len), "%s\"0x%08X\"", i ? "," : "", debug_cpu_ptr->cop2c[i]);
  len += std::snprintf(out + len, sizeof out - size_t(len), "],\"gte_data\":[");
  for (int i = 0; i < 32; ++i)
    len += std::snprintf(out + len, sizeof out - size_t(len), "%s\"0x%08X\"", i ? "," : "", debug_cpu_ptr->cop2d[i]);
  std::snprintf(out + len, sizeof out - size_t(len), "]}");
  debug_server_send_line(out);
}

namespace {

// A GTE trace dump: the entries written by the engine's dump function into
// a buffer of per_entry * n + 256 bytes; -1 when memory ran out.
int gte_dump(std::unique_ptr<char[]>* text, size_t per_entry, int n, int (*dump)(char*, int, int)) {
  // per_entry is the caller's estimate of one entry's text. The dump function gets the resulting
  // size as its limit, so an estimate that is too small can cost entries at the end.
  const size_t cap = per_entry * size_t(n) + 256;
  text->reset(new (std::nothrow) char[cap]);
  if (!*text) return -1;
  (*text)[0] = 0;
  int emitted = dump(text->get(), int(cap), n);
  // A negative result from the dump becomes 0, because callers take a negative number to mean that
  // memory ran out.
  return emitted < 0 ? 0 : emitted;
}

// Fits the frame statistics into the signature gte_dump expects. The frame count is dropped here
// and acts only through the buffer's size: 120 frames give 96 * 120 + 256 = 11,776 bytes.
int dump_frames(char* buf, int size, int) { return gte_fstat_dump_json(buf, size); }

// The lower bound is 1, so a count of 0 or less asks for one entry and the buffer sizes never see
// a negative number.
int clamp_count(const char* request, const char* key, int def, int hi) {
  return debug_clamp(json_get_int(request, key, def), 1, hi);
}

}  // namespace

// At the upper limit of 4,096 entries the buffer takes 720 * 4,096 + 256 bytes, close to 3 MB,
// which is why it is on the heap and lives only for this request.
void handle_gte_ring_dump(int id, const char* request) {
  const int count = clamp_count(request, "count", 64, 4096);
  std::unique_ptr<char[]> text;
  const int emitted = gte_dump(&text, 720, count, gte_rtp_ring_dump_json);
  if (emitted < 0) return debug_reply_error(id, "oom");
  // "total" comes from the ring's own counter and "emitted" from the dump, so a client can see
  // when the listing is only a part.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                        ull(gte_rtp_ring_total()), emitted, text.get());
}

void handle_gte_intpl_dump(int id, const char* request) {
  const int count = clamp_count(request, "count", 64, 512);
  int offset = json_get_int(request, "offset", 0);
  if (offset < 0) offset = 0;
  std::unique_ptr<char[]> text;
  const int emitted = gte_dump(&text, 420, count, gte_intpl_ring_dump_json);
  if (emitted < 0) return debug_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                        ull(gte_intpl_ring_total()), emitted, offset, text.get());
}

void handle_gte_frame_stats(int id, const char* request) {
  const int frames = clamp_count(request, "frames", 120, 512);
  std::unique_ptr<char[]> text;
  const int emitted = gte_dump(&text, 96, frames, dump_frames);
  if (emitted < 0) return debug_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, text.get());
}

// Same path as the ring dump, but over the latch entries and with at most 256 of them.
void handle_gte_latch_dump(int id, const char* request) {
  const int count = clamp_count(request, "count", 64, 256);
  std::unique_ptr<char[]> text;
  const int emitted = gte_dump(&text, 720, count, gte_latch_dump_json);
  if (emitted < 0) return debug_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                        ull(gte_latch_total()), emitted, text.get());
}

// ---- shaded-quad capture ------------------------------------------------------------

void handle_capture_quads(int id, const char*) {
  // Only requests the capture. The quads are fetched with a separate command, handle_get_quads,
  // and the reply here does not wait for them.
  gpu_arm_shaded_quad_capture();
  debug_reply_ok(id);
}

void handle_get_quads(int id, const char*) {
  const GpuShadedQuadCapture* q = nullptr;
  int n = gpu_get_shaded_quad_capture(&q);
  // A negative count or a null pointer is answered as an empty list, not as an error.
  if (n < 0 || !q) n = 0;
  char out[8192];
  int len = std::snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
  // An entry takes at most 154 characters, so one begun below 7,936 still leaves room for the
  // closing brackets in 8,192. "count" was written before the loop and keeps the captured number
  // even when the list stops early.
  for (int i = 0; i < n && len < 7936; ++i) {
    const GpuShadedQuadCapture& c = q[i];
    // The colours are masked to their low 24 bits; with the top byte left in, %06X could print
    // eight digits.
    len += std::snprintf(out + len, sizeof out - size_t(len),
                         "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                         i ? "," : "", c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3],
                         c.colour[0] & 0xFFFFFFu, c.colour[1] & 0xFFFFFFu, c.colour[2] & 0xFFFFFFu,
                         c.colour[3] & 0xFFFFFFu);
  }
  std::snprintf(out + len, sizeof out - size_t(len), "]}");
  debug_server_send_line(out);
}
