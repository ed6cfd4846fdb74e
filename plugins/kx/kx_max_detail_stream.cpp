// Maximum detail's visibility streaming and adaptive level: at the full
// draw level the sections ahead of and behind the camera along the course
// (and the neighbouring view octants when the view is wide) join the
// frame's draw list, each block only when its bounding circle touches the
// widened view cone within 30000 units (circles cached by block address and
// checked by a hash of the block's polygon words). The level that sets how
// many sections join moves once per frame from the guest frame time and the
// packet heap's use. When the guest CPU runs faster than stock, the vsync
// hook skips idle guest time up to a fixed deadline after the vblank, so
// the game's frames keep their stock length.
#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mods/mod_guest_read.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_game.h"
#include "plugins/kx/kx_max_detail_internal.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/psx_match.h"

using namespace kxmd;

namespace {

enum : uint32_t {
  kVisTable = 0x800f39d0,
  kBlocks = 0x800f3064,
  kCoursePoints = 0x800ac084,
  kCourseArray = 0x800ac05c,
  kCameraX = 0x1f800008,
  kCameraZ = 0x1f800010,
  kGameState = 0x800ac794,
  kHeapPointer = 0x1f800000,
  kRaceRunning = 384,
  kFieldPair = 1130090,  // guest cycles of two video fields
  kPaceDeadline = 1126912,
};

constexpr double kPi = 3.14159265358979323846;

struct PolyKind {
  uint32_t offset, size, array;
};
const PolyKind kx_md_poly_kinds[10] = {
    {0x10, 64, 0x800f2b90}, {0x14, 68, 0x800f4ee4}, {0x18, 48, 0x800adc98}, {0x1c, 52, 0x800f4ed8},
    {0x20, 64, 0x800f4e10}, {0x24, 68, 0x800ac060}, {0x28, 48, 0x800f4dd0}, {0x2c, 52, 0x800ac054},
    {0x34, 52, 0x800f4de0}, {0x38, 56, 0x800ac058},
};

bool aligned_ram(uint32_t p) { return (p & 0xFFE00003u) == 0x80000000u; }

struct MergeResult {
  int ok;
  uint32_t before, after;
};

// A kind's count word names no polygon.
bool no_polygons(uint32_t w) {
  const uint32_t n = w & 0xFFFFu;
  return n < 1 || n > 4096;
}

// One valid polygon kind of a block: its first polygon's address, count
// and record size; false for a count outside 1..4096 or a bad array.
bool block_kind(uint32_t block, const PolyKind& k, uint32_t* first, uint32_t* count) {
  const uint32_t w = rd32(block + k.offset);
  if (no_polygons(w)) return false;
  const uint32_t n = w & 0xFFFFu;
  const uint32_t array = rd32(k.array);
  if (!kx_ram_pointer(array)) return false;
  *first = array + (w >> 16) * k.size;
  *count = n;
  return true;
}

// *empty: every kind's count word names no polygon, so that the block has
// no circle whatever its arrays hold (set only where the words read plainly).
uint32_t content_hash(uint32_t block, bool* empty) {
  *empty = false;
  uint32_t x = 0x9E3779B9u;
  // The block's words lie in one span of main RAM that reads plainly at
  // both ends (so all through, the same mirror), as a test of every block
  // each frame most often finds them: read straight, as rd32 would.
  const uint32_t lo = block + kx_md_poly_kinds[0].offset, hi = block + kx_md_poly_kinds[9].offset;
  if (!s_private && psx_mod_reads_plain(lo, 3) && psx_mod_reads_plain(hi, 3) && hi > lo &&
      (lo & 0x1FFFFFFFu & g_psx_ram_mask) < (hi & 0x1FFFFFFFu & g_psx_ram_mask)) {
    const uint8_t* ram = g_psx_ram + (lo & 0x1FFFFFFFu & g_psx_ram_mask);
    bool none = true;
    for (const PolyKind& k : kx_md_poly_kinds) {
      uint32_t w;
      std::memcpy(&w, ram + (k.offset - kx_md_poly_kinds[0].offset), 4);
      x = (x ^ w) * 0x01000193u;
      none = none && no_polygons(w);
    }
    *empty = none;
    return x;
  }
  for (const PolyKind& k : kx_md_poly_kinds) x = (x ^ rd32(block + k.offset)) * 0x01000193u;
  return x;
}

// The block's bounding circle in quarter units; false when it has no polygon.
bool block_circle(uint32_t block, MdBlockCircle* out) {
  int32_t xmin = 0, xmax = 0, zmin = 0, zmax = 0;
  bool any = false;
  static const uint32_t kX[4] = {0, 8, 12, 20}, kZ[4] = {4, 6, 16, 18};
  for (const PolyKind& k : kx_md_poly_kinds) {
    uint32_t first = 0, count = 0;
    if (!block_kind(block, k, &first, &count)) continue;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t p = first + i * k.size;
      for (int v = 0; v < 4; ++v) {
        const int32_t x = int16_t(rd16(p + kX[v])), z = int16_t(rd16(p + kZ[v]));
        if (!any) {
          xmin = xmax = x;
          zmin = zmax = z;
          any = true;
        }
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        zmin = std::min(zmin, z);
        zmax = std::max(zmax, z);
      }
    }
  }
  if (!any) return false;
  out->cx = (xmin + xmax) / 2 + 0x8000;
  out->cz = (zmin + zmax) / 2 + 0x8000;
  const int64_t hx = (int64_t(xmax) - xmin + 1) / 2 + 1, hz = (int64_t(zmax) - zmin + 1) / 2 + 1;
  out->radius = int32_t(std::sqrt(double(hx * hx + hz * hz))) + 1;
  return true;
}

bool circle_in_cone(const MaxDetailState& s, const MdBlockCircle& c) {
  const double dx = c.cx - s.camera_x, dz = c.cz - s.camera_z, k = s.cone_slope, r = c.radius;
  const double reach = 30000.0 - r;
  if (reach <= 0 || dx * dx + dz * dz > reach * reach) return false;
  const double fwd = s.view_sin * dx + s.view_cos * dz;
  if (fwd < -r) return false;
  return std::fabs(dx * s.view_cos - s.view_sin * dz) - fwd * k <= std::sqrt(k * k + 1) * r;
}

// Adds section s's list for octant o: the kept blocks not yet in the list.
void add_section(uint32_t vis, uint32_t blocks, uint32_t sec, uint32_t o, uint32_t* list, uint32_t* count) {
  const uint32_t e = rd32(vis + 4 * (8 * sec + o));
  if (!aligned_ram(e)) return;
  const uint32_t c = std::min(rd32(e), 255u);
  for (uint32_t h = 0; h < c; ++h) {
    const uint32_t block = blocks + 80 * rd16(e + 4 + 2 * h);
    if (!kx_md_keep_block(block)) continue;
    if (*count >= 255) continue;
    if (std::find(list, list + *count, block) == list + *count) list[(*count)++] = block;
  }
}

void widen(uint32_t vis, uint32_t blocks, uint32_t sec, uint32_t octant, int steps, uint32_t* list,
           uint32_t* count) {
  for (int k = 1; k <= steps; ++k) {
    add_section(vis, blocks, sec, (octant - uint32_t(k)) & 7u, list, count);
    add_section(vis, blocks, sec, (octant + uint32_t(k)) & 7u, list, count);
  }
}

uint32_t wrap_section(int64_t s, uint32_t u) {
  const int64_t m = s % int64_t(u);
  return uint32_t(m < 0 ? m + u : m);
}

MergeResult pvs_merge_dir(uint32_t section, uint32_t octant, uint32_t u, int dir, int ahead, int behind,
                          int steps) {
  if (section < u) {
    while (ahead + behind >= int(u)) {
      if (behind == 0 || behind < ahead)
        --ahead;
      else
        --behind;
    }
  } else {
    ahead = behind = 0;
  }
  const uint32_t vis = rd32(kVisTable), blocks = rd32(kBlocks);
  if (!aligned_ram(vis) || !kx_ram_pointer(blocks)) return {0, 0, 0};
  const uint32_t n = rd32(KX_MD_DRAW_COUNT);
  if (n >= 256) return {0, 0, 0};
  if (ahead == 0 && behind == 0 && steps == 0) return {1, n, n};
  uint32_t list[255];
  for (uint32_t i = 0; i < n; ++i) list[i] = rd32(KX_MD_DRAW_LIST + 4 * i);
  uint32_t count = n;
  if (steps > 0) widen(vis, blocks, section, octant, steps, list, &count);
  for (int k = 1; k <= std::max(ahead, behind); ++k) {
    if (k <= ahead) {
      const uint32_t s = wrap_section(int64_t(section) + int64_t(k) * dir, u);
      add_section(vis, blocks, s, octant, list, &count);
      widen(vis, blocks, s, octant, steps, list, &count);
    }
    if (k <= behind) {
      const uint32_t s = wrap_section(int64_t(section) - int64_t(k) * dir, u);
      add_section(vis, blocks, s, octant, list, &count);
      widen(vis, blocks, s, octant, steps, list, &count);
    }
  }
  if (count > n) {
    for (uint32_t i = n; i < count; ++i) wr32(KX_MD_DRAW_LIST + 4 * i, list[i]);
    wr32(KX_MD_DRAW_COUNT, count);
  }
  return {1, n, count};
}

// Entries walking back from the table's end that still point to the entry
// before them: the part of the ordering table nothing was added to.
uint32_t ot_fill(uint32_t a0) {
  uint32_t untouched = 0;
  for (uint32_t e = a0 - 12; untouched < 700; e -= 4) {
    if ((rd32(e) & 0xFFFFFFu) != ((e - 4) & 0xFFFFFFu)) break;
    ++untouched;
  }
  return 700 - untouched;
}

void print_statistics(MaxDetailState& s, uint32_t size) {
  MdDiag& d = s.diag;
  const int avg = d.level_frames ? int(d.level_sum / int64_t(d.level_frames)) : s.level;
  std::printf(
      "[kx-md] gf=%u cyc=%llu per=%u..%u heap_max=0x%X/0x%X (%u%%) limit_hits=%u ot1_max=%u ot2_max=%u "
      "course_calls=%u pvs sections=%u before_max=%u after_max=%u added=%u/%u frames clamp=%d env=%u/%u "
      "mirror=%u->%u (%u lists) env_off=%u xf=%u/%u/%u carfar=%u level=%d..%d avg=%d busy_max=%u dir=%u/%u "
      "cone=%u/%u pops=%u min=%u h=%u/%u/%u/%u/%u/%u\n",
      d.main_calls, (unsigned long long)psx_get_cycle_count(), unsigned(d.period_min), unsigned(d.period_max),
      d.heap_max, size, unsigned(uint64_t(d.heap_max) * 100 / size), d.limit_hits, d.ot1_max, d.ot2_max,
      d.course_calls, d.sections, d.before_max, d.after_max, d.added, d.merged_frames,
      psx_mod_draw_distance_clamp_enabled(), d.env_on, d.env_calls, d.mirror_before, d.mirror_after, d.mirror_lists,
      d.env_off, d.xf_detected, d.xf_written, d.xf_behind, d.car_far, d.level_frames ? d.level_min : s.level,
      d.level_frames ? d.level_max : s.level, avg, d.busy_max, d.dir_back, d.dir_fwd, d.kept, d.tested, s.pops,
      s.pop_min, s.histogram[0], s.histogram[1], s.histogram[2], s.histogram[3], s.histogram[4], s.histogram[5]);
  std::fflush(stdout);
  const uint32_t calls = d.main_calls;
  d = MdDiag{};
  d.main_calls = calls;
  diag_reset_levels(s);
  s.pops = s.pop_min = 0;
  std::fill(std::begin(s.histogram), std::end(s.histogram), 0u);
}

}  // namespace

namespace kxmd {

void diag_reset_levels(MaxDetailState& s) {
  s.diag.level_min = s.diag.level_max = s.level;
  s.diag.level_sum = 0;
  s.diag.level_frames = 0;
  s.diag.period_min = s.diag.period_max = 0;
}

}  // namespace kxmd

int kx_md_keep_block(uint32_t a) {
  MaxDetailState& s = state();
  const uint32_t h = ((a >> 4) * 0x9E3779B1u) >> 20;
  MdBlockCircle* slot = nullptr;
  bool hit = false;
  for (uint32_t i = 0; i < 8; ++i) {
    MdBlockCircle& e = s.cache[(h + i) & (KX_MD_CACHE - 1)];
    if (e.key == a) {
      slot = &e;
      hit = true;
      break;
    }
    if (e.key == 0) {
      slot = &e;
      break;
    }
  }
  MdBlockCircle c{};
  if (!slot) {
    // The probe window is full: tested without caching.
    if (!block_circle(a, &c)) return 1;
    return circle_in_cone(s, c) ? 1 : 0;
  }
  bool empty;
  const uint32_t hash = content_hash(a, &empty);
  if (!hit || slot->hash != hash) {
    // Kept and never cached, as block_circle would find without reading a
    // polygon: many blocks of a course are empty, and ask every frame.
    if (empty || !block_circle(a, &c)) return 1;
    slot->cx = c.cx;
    slot->cz = c.cz;
    slot->radius = c.radius;
    slot->hash = hash;
    slot->key = a;  // last: a slot is only found once it is whole
  }
  const int keep = circle_in_cone(s, *slot) ? 1 : 0;
  ++s.diag.tested;
  if (keep) {
    ++s.blocks_kept;
    ++s.diag.kept;
  } else {
    ++s.blocks_dropped;
  }
  return keep;
}

void kx_md_pvs_octant(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled || !cpu || cpu->gpr[31] != 0x8006f5d8 || !kx_ram_pointer(cpu->gpr[4])) return;
  s.section = cpu->gpr[16];
  s.yaw = rd32(cpu->gpr[4] + 20);
  s.pvs_pending = 1;
  s.octant = (((s.yaw & 0xFFFu) + 256) >> 9) & 7u;
}

void kx_md_pvs_merge(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled || !s.pvs_pending || !cpu) return;
  s.pvs_pending = 0;
  const uint32_t ra = cpu->gpr[31];
  if (ra != 0x8006f02c && ra != 0x8006f090) return;
  s.merged_this_frame = 1;
  const int m = margin();
  const int widening = m < 1 ? 0 : m < 240 ? 1 : 2;
  if (widening != s.widening) {
    s.widening = widening;
    s.level = widening == 2 ? -2 : 0;
    s.streak = s.cooldown = 0;
  }
  int ahead = 0, behind = 0;
  if (s.draw == 2) {
    ahead = std::max(s.level + 2, 0);
    behind = s.level > -2 ? 1 : 0;
  }
  if (s.env_sections >= 0) ahead = behind = s.env_sections;
  if (s.env_ahead >= 0) ahead = s.env_ahead;
  if (s.env_behind >= 0) behind = s.env_behind;
  if (ahead != 0 || behind != 0) {
    const uint32_t points = rd32(kCoursePoints);
    const bool course_ok = points >= 1 && points <= 5120;
    const uint32_t u = course_ok ? (points + 4) / 5 : 0;
    const uint32_t r = rd32(kCourseArray);
    const double yaw = double(s.yaw & 0xFFFu) * kPi / 2048.0;
    const double sn = std::sin(yaw), cs = std::cos(yaw);
    int dir = -1;
    bool known = false;
    if (course_ok && s.section < u && aligned_ram(r)) {
      const uint32_t v = (5 * s.section) % points;
      const uint32_t p = (v - (5 % points) + points) % points;
      const int32_t xv = int32_t(rd32(r + 60 * v + 8)), zv = int32_t(rd32(r + 60 * v + 12));
      const int32_t xp = int32_t(rd32(r + 60 * p + 8)), zp = int32_t(rd32(r + 60 * p + 12));
      if (xv != xp || zv != zp) {
        known = true;
        dir = (double(xp) - xv) * sn + (double(zp) - zv) * cs < 0 ? 1 : -1;
      }
    }
    if (!known) ahead = behind = std::max(std::min(ahead, 2), behind);
    s.view_sin = sn;
    s.view_cos = cs;
    s.camera_x = int32_t(rd32(kCameraX)) * 0.25;
    s.camera_z = int32_t(rd32(kCameraZ)) * 0.25;
    s.cone_slope = ((std::max(m, 0) + 160) * 1.25) / 160.0 + 0.35;
    const MergeResult res = pvs_merge_dir(s.section, s.octant, u, dir, ahead, behind, widening);
    if (res.ok && s.trace) {
      ++s.diag.merged_frames;
      s.diag.before_max = std::max(s.diag.before_max, res.before);
      s.diag.after_max = std::max(s.diag.after_max, res.after);
      s.diag.added += res.after - res.before;
      s.diag.sections = u;
      ++(dir > 0 ? s.diag.dir_fwd : s.diag.dir_back);
    }
  }
  if (s.trace >= 2) kx_md_pop_census(s.yaw);
}

void kx_md_draw_otag(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled || !cpu) return;
  const uint32_t a0 = cpu->gpr[4];
  const bool main0 = a0 == 0x800ae80c, main1 = a0 == 0x800d0f84;
  if (s.trace && (a0 == 0x800af30c || a0 == 0x800d1a84)) s.diag.ot2_max = std::max(s.diag.ot2_max, ot_fill(a0));
  if (!main0 && !main1) return;
  uint32_t base = a0 + 0xb04, size = KX_STOCK_HEAP_SIZE;
  if (s.big_heap_active) {
    base = KX_BIG_HEAP0 + (main1 ? uint32_t(KX_BIG_HEAP_SIZE) : 0u);
    size = KX_BIG_HEAP_SIZE;
  }
  const uint32_t used = rd32(kHeapPointer) - base;
  if (used <= size) s.busy_permille = std::max(s.busy_permille, uint32_t(uint64_t(used) * 1000 / size));
  if (!s.trace) return;
  if (used <= size) {
    s.diag.heap_max = std::max(s.diag.heap_max, used);
    if (used == size) ++s.diag.limit_hits;
  }
  s.diag.ot1_max = std::max(s.diag.ot1_max, ot_fill(a0));
  if (++s.diag.main_calls % 60 == 0) print_statistics(s, size);
}

void kx_md_frame_start(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled || !cpu || cpu->gpr[31] != 0x8001e7f0) return;
  rand_disarm(s);
  const uint64_t now = psx_cycle_count;
  if (s.trace && s.frame_started) {
    const uint64_t period = now - s.frame_start_cycles;
    if (!s.diag.period_min || period < s.diag.period_min) s.diag.period_min = period;
    s.diag.period_max = std::max(s.diag.period_max, period);
  }
  s.frame_start_cycles = now;
  s.frame_started = 1;
  psx_cyc_batch_flush();
  s.vblank_cycles = psx_get_cycle_count() - interrupts_get_cycles_since_vblank();
  s.vsync_seen = 0;
}

void kx_md_vsync(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!cpu || cpu->gpr[31] != 0x8001e7d0) return;
  // The frame's work ends where its wait begins: taken before the pacing
  // below skips idle time, which the level must not count as work (it
  // would read every paced frame as at least a field long).
  const uint64_t work_end = psx_get_cycle_count();
  if (s.frame_started && psx_mod_guest_cycle_scale() != 1 && cpu->gpr[16] != 0 && rd32(kGameState) == kRaceRunning) {
    psx_cyc_batch_flush();
    const uint64_t deadline = s.vblank_cycles + kPaceDeadline;
    const uint64_t now = work_end;
    if (now >= deadline) {
      cpu->gpr[16] = 0;
      psx_mod_counter_add("kx.md.pace.late", 1);
    } else {
      cpu->gpr[16] = 0x10000;
      const uint64_t skip = std::min<uint64_t>(
          {deadline - now, interrupts_cycles_to_vblank(), psx_idle_cycles_to_next_observable_event()});
      if (skip > 0) {
        psx_advance_cycles(uint32_t(skip));
        psx_mod_counter_add("kx.md.pace.waits", 1);
        psx_mod_counter_add("kx.md.pace.cycles", int(skip));
      }
    }
  }
  if (!s.enabled || !s.frame_started || s.vsync_seen) return;
  s.vsync_seen = 1;
  if (s.draw != 2 || !s.merged_this_frame) return;
  s.merged_this_frame = 0;
  // The level is host state that rollback does not restore, yet it changes
  // the draw list in guest RAM: during netplay it keeps its reset value so
  // every peer draws the same.
  if (psx_match_active()) {
    s.level = s.widening == 2 ? -2 : 0;
    s.streak = s.cooldown = 0;
    s.busy_permille = 0;
    return;
  }
  const uint64_t heap = uint64_t(s.busy_permille) * 930 / 700 * kFieldPair / 1000;
  const uint64_t time = work_end - s.frame_start_cycles;
  const uint64_t x = std::max(heap, time) * 1000;
  if (x > 1086016489ull) {
    s.level -= 2;
    s.streak = 0;
    s.cooldown = 60;
  } else if (x > 1052113789ull) {
    s.level -= 1;
    s.cooldown = std::max(s.cooldown, 30);
    s.streak = 0;
  } else if (x > 971877399ull) {
    if (s.cooldown > 0) --s.cooldown;
    s.streak = 0;
  } else {
    if (s.cooldown > 0) --s.cooldown;
    ++s.streak;
    const int need = x < 678054000ull ? 5 : 20;
    if (s.streak >= need && s.cooldown == 0) {
      ++s.level;
      s.streak = 0;
    }
  }
  s.level = std::clamp(s.level, -2, 30);
  s.busy_permille = 0;
  if (s.trace) {
    s.diag.busy_max = std::max(s.diag.busy_max, uint32_t(time * 1000 / kFieldPair));
    if (!s.diag.level_frames || s.level < s.diag.level_min) s.diag.level_min = s.level;
    if (!s.diag.level_frames || s.level > s.diag.level_max) s.diag.level_max = s.level;
    s.diag.level_sum += s.level;
    ++s.diag.level_frames;
  }
}

void kx_md_pop_census(uint32_t yaw) {
  MaxDetailState& s = state();
  const uint32_t n = rd32(KX_MD_DRAW_COUNT);
  if (n > 255) return;
  const int m = margin();
  const double w = m >= 1 ? 320.0 + 2.0 * m : 320.0;
  const double a = double(yaw & 0xFFFu) * kPi / 2048.0, sn = std::sin(a), cs = std::cos(a);
  const double cx = int32_t(rd32(kCameraX)) / 4.0, cz = int32_t(rd32(kCameraZ)) / 4.0;
  uint32_t list[256];
  for (uint32_t i = 0; i < n; ++i) list[i] = rd32(KX_MD_DRAW_LIST + 4 * i);
  if (s.census_held) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t block = list[i];
      if (std::find(s.census_prev, s.census_prev + s.census_prev_count, block) != s.census_prev + s.census_prev_count)
        continue;
      uint32_t best = 0;
      for (const PolyKind& k : kx_md_poly_kinds) {
        uint32_t first = 0, count = 0;
        if (!block_kind(block, k, &first, &count)) continue;
        const uint32_t step = count > 16 ? count >> 4 : 1;
        for (uint32_t p = 0; p < count; p += step) {
          const uint32_t at = first + p * k.size;
          const double dx = int16_t(rd16(at)) + 32768.0 - cx, dz = int16_t(rd16(at + 4)) + 32768.0 - cz;
          const double fwd = sn * dx + cs * dz;
          if (fwd <= 0 || std::fabs(cs * dx - sn * dz) * 256.0 > fwd * w) continue;
          const uint32_t dist = uint32_t(std::sqrt(dx * dx + dz * dz)) + 1;
          if (!best || dist < best) best = dist;
        }
      }
      if (!best) continue;
      ++s.pops;
      if (!s.pop_min || best < s.pop_min) s.pop_min = best;
      const int bucket = best < 4000 ? 0 : best < 8000 ? 1 : best < 12000 ? 2 : best < 16000 ? 3 : best < 24000 ? 4 : 5;
      ++s.histogram[bucket];
    }
  }
  std::copy(list, list + n, s.census_prev);
  s.census_prev_count = n;
  s.census_held = 1;
}
