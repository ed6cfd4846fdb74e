// Frame generation's capture lists and the redraw replay. While frame
// generation is on, every command the render thread executes passes
// through fg_capture first: the commands that draw into one display buffer
// form one list (a switch to another buffer closes it), each triangle also
// gives a compact record matched against its geometry source (op 38), and
// a closed list turns those into the camera fit's primitives. Four lists
// rotate: the two newest closed ones and the two of a pending plan are
// never reused. The replay executes a list again through the executor with
// every triangle moved to the in-between camera.
//
// A list is capped at the ring's size in command bytes, and a command that
// cannot be appended marks its list broken: a list missing commands would
// replay a wrong picture, so it is never complete and the next rotation
// starts clean.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu_sw.h"

// Roles move between these four slots by index and the lists themselves are not copied. The
// starting roles are older 0, newer 1, current 2, and -1 in s_fg_pa and s_fg_pb stands for no plan
// list.
FgCaptureList s_fg_l[4];
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0, s_fg_pa = -1, s_fg_pb = -1, s_fg_partial = 0;
// Each row is x, y, width, height in absolute coordinates, the first s_fg_nbuf rows being valid.
// s_fg_cur_buf is the row the open list draws to, or -1 until a draw hits a known buffer.
int32_t s_fg_buf[4][4];
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
uint64_t s_fg_nraw = 0, s_fg_lost = 0, s_fg_src_seen = 0;
int s_fg_replay_objects_only = 0;
float s_fg_margin[4][4];
uint8_t* s_rp_needle = nullptr;
uint32_t s_rp_needle_n = 0;

namespace {

// The cap also keeps record offsets far below 32 bits, which list_append relies on when it stores
// l.used as a uint32_t.
constexpr uint64_t kListCap = 32ull << 20;  // the render ring's size
// About a million triangles of 120 bytes each. Reaching it marks the list broken instead of
// dropping triangles silently.
constexpr uint64_t kRawCap = 1u << 20;

FgRawPrim* s_fg_raw = nullptr;
uint64_t s_fg_rawcap = 0;
// These three groups are one-shot notes: the source (op 38), 16.16 fixed-point positions x0, y0,
// x1, y1, x2, y2 (op 5) and depths (op 39). Each waits for the next triangle, and its valid flag
// is cleared once raw_triangle has used it.
FgTriSource s_fg_src{};
int s_fg_src_valid = 0;
int32_t s_fg_pc[6];
int s_fg_pc_valid = 0;
float s_fg_dz[3];
int s_fg_dz_valid = 0;
float* s_fg_px = nullptr;
float* s_fg_py = nullptr;
// Counted in primitives, not floats: each primitive takes three floats in both arrays.
uint32_t s_fg_pos_cap = 0;

// Op 38 is absent because fg_capture handles it earlier and keeps it out of the lists, so the
// replay does not meet it.
bool captured_op(int op) {
  return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) || op == 33 ||
         op == 39 || op == 41;
}

FgCaptureList& cur() { return s_fg_l[s_fg_cur]; }

// Appends one record or leaves the list's records as they were: nrec and used move at the very
// end, and a failed realloc keeps the old block. False means the command is lost, and the caller
// must mark the list broken.
bool list_append(FgCaptureList& l, int op, int flags, const void* payload, uint32_t bytes) {
  // Header plus payload, rounded up to 4 bytes: a 28-byte payload takes 36, a 5-byte payload takes
  // 16.
  const uint64_t need = (8 + uint64_t(bytes) + 3) & ~uint64_t(3);
  if (l.used + need > kListCap) return false;
  if (l.used + need > l.cap) {
    uint64_t cap = l.cap ? l.cap : (1u << 20);
    while (cap < l.used + need) cap *= 2;
    auto* p = static_cast<uint8_t*>(std::realloc(l.bytes, cap));
    if (!p) return false;
    l.bytes = p;
    l.cap = cap;
  }
  if (l.nrec == l.offcap) {
    const uint32_t cap = l.offcap ? l.offcap * 2 : 8192;
    auto* p = static_cast<uint32_t*>(std::realloc(l.offs, size_t(cap) * 4));
    if (!p) return false;
    l.offs = p;
    l.offcap = cap;
  }
  // Op sits in bits 0-15, flags in 16-31, payload length in 32-63. fg_record unpacks the same
  // layout, so both must change together.
  const uint64_t head = uint64_t(uint16_t(op)) | (uint64_t(uint16_t(flags)) << 16) | (uint64_t(bytes) << 32);
  std::memcpy(l.bytes + l.used, &head, 8);
  if (bytes) std::memcpy(l.bytes + l.used + 8, payload, bytes);
  l.offs[l.nrec++] = uint32_t(l.used);
  l.used += need;
  return true;
}

float f32(const uint32_t* a, int k) {
  float f;
  std::memcpy(&f, &a[k], 4);
  return f;
}

// The payload a triangle's record needs (shorter ones give none).
uint32_t raw_bytes(int op) {
  switch (op) {
    case 9: return 28;
    case 10: return 36;
    case 11: return 60;
    case 12: return 76;
    default: return 216;
  }
}

// Turns a triangle command into a compact record for fg_rotate, taking up the waiting one-shot
// notes. A payload that is too short returns before the notes are cleared, so they stay for the
// next triangle; fg_capture keeps the same rule while no buffer is known.
void raw_triangle(int op, const uint32_t* a, uint32_t bytes, uint32_t rec) {
  FgRawPrim r{};
  r.rec = rec;
  int px[3], py[3];
  // Ops 12 and 28 fill all eight words, so one more identity word in either needs a larger array.
  uint32_t id[8];
  int nid = 0;
  id[nid++] = uint32_t(op);
  const auto uv = [](uint32_t u, uint32_t v) { return (u & 0xFFFF) | (v << 16); };
  switch (op) {
    case 9:
      if (bytes < raw_bytes(9)) return;
      for (int k = 0; k < 3; ++k) px[k] = int32_t(a[2 * k]), py[k] = int32_t(a[2 * k + 1]);
      id[nid++] = a[6];
      break;
    case 10:
      if (bytes < raw_bytes(10)) return;
      // The third word of each vertex is left out and the op is the whole identity, so op 10
      // triangles all share one ident. fg_rotate still tells them apart by drawing area.
      for (int k = 0; k < 3; ++k) px[k] = int32_t(a[3 * k]), py[k] = int32_t(a[3 * k + 1]);
      break;
    case 11:
      if (bytes < raw_bytes(11)) return;
      for (int k = 0; k < 3; ++k) {
        px[k] = int32_t(a[4 * k]);
        py[k] = int32_t(a[4 * k + 1]);
        id[nid++] = uv(a[4 * k + 2], a[4 * k + 3]);
      }
      id[nid++] = a[12];
      id[nid++] = a[13];
      id[nid++] = a[14];
      break;
    case 12:
      if (bytes < raw_bytes(12)) return;
      for (int k = 0; k < 3; ++k) {
        px[k] = int32_t(a[5 * k]);
        py[k] = int32_t(a[5 * k + 1]);
        id[nid++] = uv(a[5 * k + 2], a[5 * k + 3]);
      }
      for (int k = 15; k < 19; ++k) id[nid++] = a[k];
      break;
    default: {  // 28: three vertex records of 8 doubles, then page, CLUT, raw, semi, perspective
      if (bytes < raw_bytes(28)) return;
      double v[3][8];
      // Records are aligned to 4 bytes, so the doubles are copied out instead of read in place.
      std::memcpy(v, a, sizeof v);
      // Drops the op pushed before the switch; this case adds it again after the coordinates.
      nid = 0;
      for (int k = 0; k < 3; ++k) {
        r.x[k] = float(v[k][0]);
        r.y[k] = float(v[k][1]);
        // Texture coordinates enter the identity in sixteenths: 12.5 becomes 200, and values
        // inside the same sixteenth hash alike.
        id[nid++] = (uint32_t(int32_t(std::floor(16 * v[k][3]))) & 0xFFFF) |
                    (uint32_t(int32_t(std::floor(16 * v[k][4]))) << 16);
      }
      id[nid++] = uint32_t(op);
      id[nid++] = a[48];
      id[nid++] = a[49];
      id[nid++] = a[50];
      id[nid++] = a[53];
      break;
    }
  }
  if (op != 28) {
    for (int k = 0; k < 3; ++k) {
      // Sub-pixel positions win over the command's whole pixels when present: 98304 / 65536 gives
      // 1.5.
      r.x[k] = s_fg_pc_valid ? float(s_fg_pc[2 * k]) / 65536.0f : float(px[k]);
      r.y[k] = s_fg_pc_valid ? float(s_fg_pc[2 * k + 1]) / 65536.0f : float(py[k]);
    }
  }
  r.ident = fg_hash(0x811C9DC5u, id, nid);
  // The source is accepted when all three corners lie within 1.5 pixels of the captured ones. A
  // source at x 100 fits a corner at 101.25 but not one at 102; on a mismatch keys, positions and
  // h stay zero.
  bool near = s_fg_src_valid != 0;
  for (int k = 0; k < 3 && near; ++k)
    near = std::fabs(r.x[k] - float(s_fg_src.xy[2 * k])) <= 1.5f &&
           std::fabs(r.y[k] - float(s_fg_src.xy[2 * k + 1])) <= 1.5f;
  if (near) {
    for (int k = 0; k < 3; ++k) {
      r.key[k] = s_fg_src.key[k];
      r.h[k] = float(s_fg_src.h[k]);
    }
    for (int k = 0; k < 9; ++k) r.pos[k] = float(s_fg_src.pos[k]);
  }
  if (s_fg_dz_valid)
    for (int k = 0; k < 3; ++k) r.z[k] = s_fg_dz[k] >= 1 ? s_fg_dz[k] : 0;
  // The drawing area is stored per triangle because it can change within a list, and fg_rotate
  // needs it to sort out triangles drawn outside the display buffer.
  r.area[0] = s_area_x1;
  r.area[1] = s_area_y1;
  r.area[2] = s_area_x2;
  r.area[3] = s_area_y2;
  // Cleared ahead of the limit checks, so a triangle that cannot be stored still uses up its notes
  // and they don't stick to the following one.
  s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0;
  if (s_fg_nraw >= kRawCap) {
    cur().broken = 1;
    return;
  }
  if (s_fg_nraw == s_fg_rawcap) {
    const uint64_t cap = s_fg_rawcap ? s_fg_rawcap * 2 : 4096;
    auto* p = static_cast<FgRawPrim*>(std::realloc(s_fg_raw, size_t(cap) * sizeof(FgRawPrim)));
    if (!p) {
      cur().broken = 1;
      return;
    }
    s_fg_raw = p;
    s_fg_rawcap = cap;
  }
  s_fg_raw[s_fg_nraw++] = r;
}

// The one-shot records the next triangle takes up: its sub-pixel
// positions (op 5) and its depth (op 39). False for any other op.
bool note_extra(int op, const uint32_t* a, uint32_t bytes) {
  // Word 0 is a valid flag and six position words follow, hence 28 bytes. A zero flag or a short
  // payload cancels an earlier note.
  if (op == 5) {
    s_fg_pc_valid = bytes >= 28 && a[0] != 0;
    if (s_fg_pc_valid) std::memcpy(s_fg_pc, a + 1, sizeof s_fg_pc);
    return true;
  }
  if (op == 39) {
    s_fg_dz_valid = bytes >= 16 && a[0] != 0;
    if (s_fg_dz_valid)
      for (int k = 0; k < 3; ++k) s_fg_dz[k] = f32(a, 1 + k);
    return true;
  }
  return false;
}

// The buffer a draw at (px, py) goes to, -1 when none known holds it.
int buffer_at(int px, int py) {
  for (int i = 0; i < s_fg_nbuf; ++i) {
    const int32_t* b = s_fg_buf[i];
    if (px >= b[0] && px < b[0] + b[2] && py >= b[1] && py < b[1] + b[3]) return i;
  }
  return -1;
}

// The two newest closed lists are barred in both modes. The plan's indexes are checked just on
// request, since s_fg_pa and s_fg_pb may still hold old values after the plan has ended.
bool free_index(int i, bool with_plan) {
  return i != s_fg_older && i != s_fg_newer && !(with_plan && (i == s_fg_pa || i == s_fg_pb));
}

// Executes one command through the render thread's executor.
void exec(int op, int flags, const void* payload, uint32_t bytes) {
  const PsxRenderCmd c{16 + bytes, uint16_t(op), uint16_t(flags), bytes, 0};
  gl_rth_exec_impl(nullptr, &c, payload);
}

// The area has inclusive corners while the buffer is x, y, width, height. An area spanning x 0 to
// 319 does not touch a buffer that starts at x 320.
bool overlaps(const int32_t* area, const int32_t* buf) {
  return area[2] >= buf[0] && area[0] < buf[0] + buf[2] && area[3] >= buf[1] && area[1] < buf[1] + buf[3];
}

// The capacity is raised after both arrays have grown. If the second realloc fails, the first is
// merely larger than recorded and the old capacity still holds for both.
bool grow_positions(uint32_t n) {
  if (n <= s_fg_pos_cap) return true;
  auto* x = static_cast<float*>(std::realloc(s_fg_px, size_t(n) * 12));
  if (!x) return false;
  s_fg_px = x;
  auto* y = static_cast<float*>(std::realloc(s_fg_py, size_t(n) * 12));
  if (!y) return false;
  s_fg_py = y;
  s_fg_pos_cap = n;
  return true;
}

void clear_extras() { s_pc_valid = s_pz_valid = s_pq_valid = s_projected_uv_valid = 0; }

}  // namespace

// The index must be below nrec. The returned pointer looks into the list's own buffer, so it
// becomes stale when an append moves that buffer or the list is freed.
const uint32_t* fg_record(const FgCaptureList* l, uint32_t i, int* op, int* flags, uint32_t* bytes) {
  uint64_t head;
  std::memcpy(&head, l->bytes + l->offs[i], 8);
  *op = int(head & 0xFFFF);
  *flags = int((head >> 16) & 0xFFFF);
  *bytes = uint32_t(head >> 32);
  return reinterpret_cast<const uint32_t*>(l->bytes + l->offs[i] + 8);
}

// Values are matched to FgOpenState by position and are nearly all plain integers, so reordering
// the struct without this list would mix up state without a compile error.
void fg_state_take(FgOpenState* s) {
  *s = FgOpenState{s_semi_en,
                   s_semi_mode,
                   s_mask_set,
                   s_mask_check,
                   {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y},
                   {s_mod_r, s_mod_g, s_mod_b, s_mod_raw},
                   {s_area_x1, s_area_y1, s_area_x2, s_area_y2},
                   {s_off_x, s_off_y},
                   g_wide_cur != 0,
                   g_wide_cur_base,
                   s_view_enabled,
                   s_view_shift,
                   s_view_pad_left,
                   s_view_pad_right,
                   rth_ws_flat_backdrop(),
                   rth_ws_viewport_width(),
                   rth_ws_background_full(),
                   rth_ws_viewport_base()};
}

// The wide target is a separate argument because a replay may have to leave it off even though the
// list was opened with it on.
void fg_state_put(const FgOpenState& s, int wide_active) {
  glb_set_semi_transparency(s.semi_en, s.semi_mode);
  glb_set_mask_bits(s.mask_set, s.mask_check);
  // Four fields of 5 bits each: mask x 1, mask y 2, offset x 3, offset y 4 pack to 1 + 64 + 3072 +
  // 131072 = 134209.
  glb_set_texture_window(uint32_t(s.tw[0]) | uint32_t(s.tw[1]) << 5 | uint32_t(s.tw[2]) << 10 |
                         uint32_t(s.tw[3]) << 15);
  glb_set_color_modulation(s.mod[0], s.mod[1], s.mod[2], s.mod[3]);
  glb_set_draw_area(s.area[0], s.area[1], s.area[2], s.area[3]);
  glb_set_draw_offset(s.off[0], s.off[1]);
  glb_wide_set_view(s.view_en, s.view_shift, s.view_lpad, s.view_rpad);
  if (wide_active)
    glb_wide_set_target(s.wide_base);
  else if (g_wide_cur)
    glb_wide_disable_target();
  const int32_t comp[4] = {s.flat_bd, s.vp_w, s.bg_full, s.vp_x};
  exec(33, 0, comp, sizeof comp);
}

// Empties the current list but keeps its memory for reuse. The state is taken here, before the
// first record is appended, so a replay starts from what that record met.
void fg_list_open() {
  FgCaptureList& l = cur();
  l.nrec = 0;
  l.used = 0;
  l.complete = 0;
  l.broken = 0;
  fg_prims_reset(&l.prims);
  fg_state_take(&l.open);
  s_fg_nraw = 0;
  s_fg_pc_valid = s_fg_src_valid = 0;
  // A picture kept for this list's earlier frame is not this frame's.
  for (int i = 0; i < 2; ++i)
    if (s_rp_ls_li[i] == s_fg_cur) s_rp_ls_li[i] = -1;
}

void fg_capture_restart() {
  for (FgCaptureList& l : s_fg_l) l.complete = 0;
  s_fg_cur_buf = -1;
  s_fg_partial = 0;
  fg_list_open();
}

// Closes the current list, builds its primitives and the record map, then hands its slot on as the
// newest. Failed allocations leave the list incomplete but the rotation still goes ahead.
void fg_rotate() {
  FgCaptureList& l = cur();
  l.complete = !l.broken;
  // Reads the index of the buffer being left, so fg_capture must store the new index after this
  // call, not before.
  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf) std::memcpy(l.buf, s_fg_buf[s_fg_cur_buf], sizeof l.buf);
  l.wide_w = g_wide_w;
  l.wide_off = g_wide_off;
  l.scale = s_hr_scale;
  fg_prims_reset(&l.prims);
  bool built = true;
  if (l.nrec > l.mapcap) {
    auto* m = static_cast<int32_t*>(std::realloc(l.map, size_t(l.nrec) * 4));
    if (m) {
      l.map = m;
      l.mapcap = l.nrec;
    } else {
      built = false;
    }
  }
  if (built) {
    for (uint32_t i = 0; i < l.nrec; ++i) l.map[i] = -1;
    // Runs of triangles share a drawing area and mostly a draw identity: the
    // byte-wise hashes (the larger part of this loop, on the present's path)
    // are taken again only when either changes.
    uint32_t last_rect[4] = {}, last_ident = 0, last_draw = 0, last_view = 0;
    bool have_rect = false, have_draw = false;
    for (uint64_t i = 0; i < s_fg_nraw; ++i) {
      const FgRawPrim& r = s_fg_raw[i];
      // A triangle skipped here keeps -1 in the map, and fg_replay then leaves it out.
      if (!overlaps(r.area, l.buf) || r.rec >= l.nrec) continue;
      // Written in place while the list has room (every word is set): no
      // copy of each triangle through a temporary.
      FgPrim spill;
      const bool room = l.prims.count < l.prims.capacity;
      FgPrim& p = room ? l.prims.items[l.prims.count] : spill;
      p.id = r.rec;
      // Areas are made relative to the buffer so the same draw hashes alike in both display
      // buffers: 320 to 639 in a buffer at x 320 becomes 0 to 319. Negative edges wrap here and
      // are turned back by the int32_t cast below.
      const uint32_t rect[4] = {uint32_t(r.area[0] - l.buf[0]), uint32_t(r.area[1] - l.buf[1]),
                                uint32_t(r.area[2] - l.buf[0]), uint32_t(r.area[3] - l.buf[1])};
      if (!have_rect || std::memcmp(rect, last_rect, sizeof rect) != 0) {
        std::memcpy(last_rect, rect, sizeof rect);
        last_view = fg_hash(0x811C9DC5u, rect, 4);
        have_rect = true;
        // The draw hash mixes in the rectangle, so a new rectangle makes it stale even when the
        // identity is unchanged.
        have_draw = false;
      }
      if (!have_draw || r.ident != last_ident) {
        last_ident = r.ident;
        last_draw = fg_hash(r.ident, rect, 4);
        have_draw = true;
      }
      p.draw_hash = last_draw;
      p.view_key = last_view;
      for (int k = 0; k < 4; ++k) p.rect[k] = float(int32_t(rect[k]));
      for (int k = 0; k < 3; ++k) {
        p.key[k] = r.key[k];
        p.sx[k] = r.x[k] - float(l.buf[0]);
        p.sy[k] = r.y[k] - float(l.buf[1]);
        for (int c = 0; c < 3; ++c) p.pos[k][c] = r.pos[k * 3 + c];
        p.h[k] = r.h[k];
        p.depth[k] = r.z[k];
      }
      if (room) {
        ++l.prims.count;
      } else if (!fg_prims_add(&l.prims, &spill)) {
        built = false;
        break;
      }
      l.map[r.rec] = int32_t(l.prims.count - 1);
    }
  }
  if (!built) l.complete = 0;
  // The flag spoils this one list and is then used up.
  if (s_fg_partial) {
    s_fg_partial = 0;
    l.complete = 0;
  }
  // From the starting roles, with no plan pending, the first rotation gives older 1, newer 2 and
  // current 0.
  s_fg_older = s_fg_newer;
  s_fg_newer = s_fg_cur;
  int next = -1;
  for (int i = 0; i < 4 && next < 0; ++i)
    if (free_index(i, s_fg_pending != 0)) next = i;
  // Reached when the plan holds the two lists that are neither older nor newer. Once it ends, at
  // most two of the four indexes are barred, so the second search finds a slot.
  if (next < 0 && s_fg_pending) {
    // The plan's lists are needed: it ends here, its real frame shown.
    if (s_fg_k <= s_fg_n) ++s_fg_flushed;
    s_fg_pending = 0;
    if (s_fg_real_kept) fg_present_real();
    for (int i = 0; i < 4 && next < 0; ++i)
      if (free_index(i, false)) next = i;
  }
  s_fg_cur = next < 0 ? 0 : next;
  fg_list_open();
}

// Sorts each command into the open list and closes that list when drawing moves to another buffer.
// While s_fg_drawing is set it does nothing, so the list and the waiting notes stay untouched.
void fg_capture(int op, int flags, const void* payload, uint32_t bytes) {
  if (s_fg_drawing) return;
  const auto* a = static_cast<const uint32_t*>(payload);
  if (op == 38) {
    if (bytes >= sizeof(FgTriSource)) {
      std::memcpy(&s_fg_src, payload, sizeof s_fg_src);
      s_fg_src_valid = 1;
      ++s_fg_src_seen;
    }
    return;
  }
  if (!captured_op(op)) return;
  // Op 7 carries its own corner; the other draws are placed by the top left of the drawing area. A
  // draw outside the known buffers gives -1 and is recorded in the current list without closing
  // it.
  if (s_fg_nbuf > 0 && (op == 7 || (op >= 9 && op <= 17) || op == 28)) {
    const int i =
        op == 7 ? (bytes >= 8 ? buffer_at(int32_t(a[0]), int32_t(a[1])) : -1) : buffer_at(s_area_x1, s_area_y1);
    if (i >= 0 && i != s_fg_cur_buf) {
      // There is no finished picture to close yet, so the list is opened afresh to take the state
      // as of this draw.
      if (s_fg_cur_buf < 0) {
        fg_list_open();
        s_fg_partial = 0;
      } else {
        fg_rotate();
      }
      s_fg_cur_buf = i;
    }
  }
  // Until a draw goes to a known display buffer the list has no buffer,
  // and it starts over at that draw: nothing recorded before it is ever
  // replayed, so nothing is kept (a run that never presents would grow the
  // list to its cap). What carries over to the next triangle still does.
  const bool triangle = (op >= 9 && op <= 12) || op == 28;
  if (s_fg_cur_buf < 0) {
    if (!note_extra(op, a, bytes) && triangle && bytes >= raw_bytes(op))
      s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0;
    return;
  }
  FgCaptureList& l = cur();
  // Taken before the append raises nrec, so it is the index of this very record, which fg_rotate
  // later uses in the map.
  const uint32_t rec = l.nrec;
  if (!list_append(l, op, flags, payload, bytes)) {
    l.broken = 1;
    ++s_fg_lost;
    if (op >= 9 && op <= 12) s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0;
    return;
  }
  if (!note_extra(op, a, bytes) && triangle) raw_triangle(op, a, bytes, rec);
}

// Returns 1 when at least one corner departs from where its view's fitted transform puts it. All
// three corners need label state 2 and a usable view; otherwise the answer is 0.
int rp_is_car(const FgPrimList* prims, uint32_t pos) {
  if (!s_fg_verts || pos >= prims->count || size_t(pos) * 3 + 3 > s_fg_verts_n) return 0;
  const FgPrim& p = prims->items[pos];
  int moved = 0;
  for (int k = 0; k < 3; ++k) {
    const FgVertexLabel& l = s_fg_verts[pos * 3 + k];
    float m[9], t[3];
    if (l.state != 2 || l.view < 0 || !fg_view_affine(&s_fg_fit, l.view, 0.0, m, t)) return 0;
    const float* X = p.pos[k];
    float d2 = 0;
    const float E[3] = {l.ex, l.ey, l.ez};
    for (int r = 0; r < 3; ++r) {
      const float v = m[r * 3] * X[0] + m[r * 3 + 1] * X[1] + m[r * 3 + 2] * X[2] + t[r] - E[r];
      d2 += v * v;
    }
    // The tolerance grows with depth: at z 99 a corner must be off by more than 4 units, at z 999
    // by more than 40.
    if (std::sqrt(d2) > 0.04f * (std::fabs(X[2]) + 1)) moved = 1;
  }
  return moved;
}

// Redraws a closed list into the current target at fraction f. In objects-only mode just selected
// triangles are drawn, while state commands still run so that those triangles meet the right
// state.
void fg_replay(const FgCaptureList* other, const FgCaptureList* list, double f, int wide) {
  std::memset(s_fg_margin, 0, sizeof s_fg_margin);
  const uint32_t np = list->prims.count;
  enum { kCaptured, kPlaced, kNeedle } source = kCaptured;
  const bool objects = s_fg_replay_objects_only != 0;
  const bool grown = grow_positions(np);
  if (grown) {
    // Labels and fit are used when their counts match this list's primitives. Otherwise a full
    // replay falls back to the captured positions, which redraws the picture unmoved.
    if (!objects && s_fg_verts && s_fg_verts_n == np * 3 && s_fg_fit.prims == np) {
      fg_cam_place(&list->prims, &s_fg_fit, s_fg_verts, f, s_fg_px, s_fg_py, s_fg_margin);
      fg_hud_lerp(&list->prims, other ? &other->prims : nullptr, 1 - f, s_fg_px, s_fg_py, 24);
      source = kPlaced;
    } else if (objects && s_rp_needle && s_rp_needle_n == np) {
      // fg_cam_place does not run on this path, so the arrays are filled with captured positions
      // for fg_hud_lerp to work on.
      for (uint32_t i = 0; i < np; ++i)
        for (int k = 0; k < 3; ++k) {
          s_fg_px[i * 3 + k] = list->prims.items[i].sx[k];
          s_fg_py[i * 3 + k] = list->prims.items[i].sy[k];
        }
      fg_hud_lerp(&list->prims, other ? &other->prims : nullptr, 1 - f, s_fg_px, s_fg_py, 24);
      source = kNeedle;
    }
  }
  // Objects-only without room for positions: only the state changes.
  const bool can_draw = !objects || grown;
  const int32_t* buf = list->buf;
  fg_state_put(list->open, list->open.wide_active && list->open.wide_base == buf[0] && wide);
  clear_extras();
  bool drawn = false;
  uint8_t views_marked = 0;  // bit v: a view with camera-labelled vertices (bit 4: none)
  alignas(8) uint8_t tmp[256];
  for (uint32_t i = 0; i < list->nrec; ++i) {
    int op, flags;
    uint32_t bytes;
    const uint32_t* a = fg_record(list, i, &op, &flags, &bytes);
    switch (op) {
      case 5: continue;  // the replay brings its own sub-pixel positions
      case 7: {
        // Op 7 rectangles ahead of the first replayed draw are left out, so the replay does not
        // repeat them on the target.
        if (objects || !drawn || bytes < 16) continue;
        // Converts width and height to the inclusive corners overlaps expects: x 0 with width 320
        // ends at 319.
        const int32_t r[4] = {int32_t(a[0]), int32_t(a[1]), int32_t(a[0] + a[2] - 1), int32_t(a[1] + a[3] - 1)};
        if (!overlaps(r, buf)) continue;
        break;
      }
      case 13:
      case 14:
      case 15:
      case 16:
      case 17: {
        // State commands are replayed too, so these globals hold the area at this point of the
        // list, not the one at capture.
        const int32_t area[4] = {s_area_x1, s_area_y1, s_area_x2, s_area_y2};
        if (objects || !overlaps(area, buf)) continue;
        drawn = true;
        break;
      }
      case 24:
        // Batched draws belong to the target in use so far and must go out before it changes. A
        // target for another buffer is turned off rather than set.
        gl_flush_batches(0);
        if (bytes >= 4 && int32_t(a[0]) == buf[0] && wide) break;
        glb_wide_disable_target();
        continue;
      case 26:
      case 27:
        if (objects || !wide || bytes < 4 || int32_t(a[0]) != buf[0]) continue;
        break;
      case 9:
      case 10:
      case 11:
      case 12:
      case 28: {
        if (!can_draw || !list->map || i >= list->mapcap) continue;
        const int32_t pi = list->map[i];
        if (pi < 0 || uint32_t(pi) >= np) continue;
        const FgPrim& p = list->prims.items[pi];
        float x[3], y[3];
        bool ok = true;
        if (source == kPlaced) {
          for (int k = 0; k < 3; ++k) {
            x[k] = s_fg_px[pi * 3 + k];
            y[k] = s_fg_py[pi * 3 + k];
            // One corner with a NaN x drops the whole triangle.
            ok = ok && !std::isnan(x[k]);
          }
        } else if (objects) {
          if (source == kNeedle && s_rp_needle[pi]) {
            for (int k = 0; k < 3; ++k) {
              x[k] = s_fg_px[pi * 3 + k];
              y[k] = s_fg_py[pi * 3 + k];
            }
          } else {
            // The first corner with a view decides; 4 stands for none, giving bits 0 to 4 in
            // views_marked.
            int view = 4;
            if (s_fg_verts && s_fg_verts_n >= uint32_t(pi) * 3 + 3)
              for (int k = 0; k < 3 && view == 4; ++k)
                if (s_fg_verts[pi * 3 + k].view >= 0) view = s_fg_verts[pi * 3 + k].view;
            // Order matters: a view's triangles are passed over until one has a corner with label
            // state 1, and that triangle itself is skipped as well.
            if (!(views_marked & (1u << view))) {
              for (int k = 0; k < 3 && s_fg_verts && s_fg_verts_n >= uint32_t(pi) * 3 + 3; ++k)
                if (s_fg_verts[pi * 3 + k].state == 1) views_marked |= uint8_t(1u << view);
              continue;
            }
            const float ex = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
            const float ey = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
            if ((op != 11 && op != 12 && op != 28) || ex > 96 || ey > 64 || !rp_is_car(&list->prims, uint32_t(pi)))
              continue;
            for (int k = 0; k < 3 && ok; ++k) {
              const FgVertexLabel& l = s_fg_verts[pi * 3 + k];
              const float* X = p.pos[k];
              // Moves the corner from the label's position at f 0 to the captured one at f 1. With
              // h 300, z 1000 at both ends, and x going from 0 to 100, f 0.5 shifts the captured
              // screen x by 300 * (0.05 - 0.1) = -15 pixels.
              const float Xf[3] = {float(l.ex + (X[0] - l.ex) * f), float(l.ey + (X[1] - l.ey) * f),
                                   float(l.ez + (X[2] - l.ez) * f)};
              // Both depths are divisors in the projection, so a triangle with either below 1 is
              // dropped.
              ok = X[2] >= 1 && Xf[2] >= 1;
              if (!ok) break;
              x[k] = p.sx[k] + p.h[k] * (Xf[0] / Xf[2] - X[0] / X[2]);
              y[k] = p.sy[k] + p.h[k] * (Xf[1] / Xf[2] - X[1] / X[2]);
            }
          }
        } else {
          for (int k = 0; k < 3; ++k) {
            x[k] = p.sx[k];
            y[k] = p.sy[k];
          }
        }
        if (!ok || bytes > sizeof tmp) continue;
        for (int k = 0; k < 3; ++k) {
          // Primitives are stored relative to the buffer; commands need absolute positions again.
          x[k] += float(buf[0]);
          y[k] += float(buf[1]);
        }
        std::memcpy(tmp, a, bytes);
        if (op == 28) {
          double v[3][8];
          std::memcpy(v, tmp, sizeof v);
          for (int k = 0; k < 3; ++k) {
            v[k][0] = x[k];
            v[k][1] = y[k];
          }
          std::memcpy(tmp, v, sizeof v);
        } else {
          // Op 5 is sent when a coordinate has a fraction or a depth is waiting, and it must
          // precede its triangle. A coordinate of 10.25 goes out as 671744.
          bool whole = !s_pz_valid;
          for (int k = 0; k < 3; ++k) whole = whole && x[k] == std::floor(x[k]) && y[k] == std::floor(y[k]);
          if (!whole) {
            const int32_t pc[7] = {1,
                                   int32_t(lrintf(x[0] * 65536)),
                                   int32_t(lrintf(y[0] * 65536)),
                                   int32_t(lrintf(x[1] * 65536)),
                                   int32_t(lrintf(y[1] * 65536)),
                                   int32_t(lrintf(x[2] * 65536)),
                                   int32_t(lrintf(y[2] * 65536))};
            exec(5, 0, pc, sizeof pc);
          }
          // Words per vertex, the same layout raw_triangle reads. Only the positions are
          // overwritten; colours and texture words stay as captured.
          const int stride = op == 9 ? 2 : op == 10 ? 3 : op == 11 ? 4 : 5;
          auto* w = reinterpret_cast<int32_t*>(tmp);
          for (int k = 0; k < 3; ++k) {
            w[stride * k] = int32_t(std::floor(x[k] + 0.5f));
            w[stride * k + 1] = int32_t(std::floor(y[k] + 0.5f));
          }
        }
        exec(op, flags, tmp, bytes);
        // Without this, positions or depth meant for this triangle could carry over to the next
        // one.
        clear_extras();
        drawn = true;
        // The moved copy has been drawn; going on to the common exec would draw the original as
        // well.
        continue;
      }
      default: break;
    }
    exec(op, flags, a, bytes);
  }
  // Pushes out what is still batched or queued, so none of the replay's draws are left waiting
  // when the caller goes on.
  gl_flush_batches(0);
  if (s_hq_n > 0) hiw_flush_queue();
}

void fg_capture_free() {
  for (FgCaptureList& l : s_fg_l) {
    std::free(l.bytes);
    std::free(l.offs);
    std::free(l.map);
    fg_prims_free(&l.prims);
    // Zeroes the pointers and capacities along with the counts, so the list can grow again from
    // nothing and a second call frees nulls.
    l = FgCaptureList{};
  }
  std::free(s_fg_raw);
  s_fg_raw = nullptr;
  s_fg_rawcap = s_fg_nraw = 0;
  std::free(s_fg_px);
  std::free(s_fg_py);
  s_fg_px = s_fg_py = nullptr;
  s_fg_pos_cap = 0;
}
