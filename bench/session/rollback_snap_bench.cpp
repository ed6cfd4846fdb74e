// Rollback snapshots of the demo booted from its disc, as a match takes
// them: every frame the machine goes into the match's ring of depth 40
// (uncompressed, VRAM through the dirty-row mirror, the evicted blob's
// memory reused), timed as a fraction of a 60 Hz frame and against a
// memcpy of the same number of bytes into memory already touched, taken in
// turn from 40 buffers as the ring takes its slots (one buffer copied into
// again and again stays in the cache, which a ring of 40 states does not:
// the reference would time a cache, not the copy a snapshot makes); and
// what the full ring holds against one raw state.
// Goals: a snapshot <= 0.2 frame and <= 2x the memcpy; the ring at depth
// 40 <= 41x one raw state. Medians; a figure below its goal is marked.
// Then our movie disc for matches: while its movie plays (the 24-bit
// display, the MDEC, XA) a match keeps a snapshot every 2 ticks; the
// average snapshot cost per movie tick, as a fraction of a 60 Hz frame, is
// printed beside the demo's figure. Goal <= 0.15 frame.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "bench/session/bench_clock.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_host.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"
#include "tests/state/state_machine.h"

namespace {

using session_bench::Clock;
using session_bench::kFrameMs;
using session_bench::median;
using session_bench::ms_since;

CPUState s_cpu;

constexpr unsigned kDepth = 40;

struct Run {
  RbeSnapRing* ring = nullptr;
  std::vector<double> save_ms, copy_ms;
  std::vector<uint8_t> src;
  std::vector<std::vector<uint8_t>> dst;  // kDepth buffers, used in turn
  uint32_t tick = 0;
};

void each_vblank(uint32_t vblank, void* context) {
  Run& r = *static_cast<Run*>(context);
  spu_catch_up();
  if (vblank < 60) return;  // past the boot's first pictures
  const auto t0 = Clock::now();
  if (!netplay_snap_ring_save(r.ring, ++r.tick, &s_cpu, state_machine::kBios, state_machine::kEntry)) return;
  r.save_ms.push_back(ms_since(t0));
  uint64_t size = 0;
  const void* blob = rbe_snap_ring_peek(r.ring, r.tick, &size);
  if (r.src.size() != size) {
    r.src.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + size);
    r.dst.assign(kDepth, std::vector<uint8_t>(size, 1));
  }
  std::vector<uint8_t>& dst = r.dst[r.tick % kDepth];
  const auto t1 = Clock::now();
  std::memcpy(dst.data(), r.src.data(), r.src.size());
  r.copy_ms.push_back(ms_since(t1));
  if (dst[dst.size() / 2] == 0x5A && dst[0] == 0xA5) std::printf(" ");  // keep the copy
}

// The movie disc: every tick that plays media is counted, every second one
// snapshotted (a match's movie interval with keyframes on).
struct MovieRun {
  RbeSnapRing* ring = nullptr;
  uint32_t ticks = 0, saves = 0;
  double save_ms = 0;
};

void movie_vblank(uint32_t vblank, void* context) {
  MovieRun& r = *static_cast<MovieRun*>(context);
  spu_catch_up();
  if (!psx_netplay_rb_fmv_media_active()) return;
  ++r.ticks;
  if (vblank % 2) return;
  const auto t0 = Clock::now();
  if (!netplay_snap_ring_save(r.ring, vblank, &s_cpu, state_machine::kBios, state_machine::kEntry)) return;
  r.save_ms += ms_since(t0);
  ++r.saves;
}

void line(const char* what, double value, const char* unit, double goal) {
  std::printf("  %-62s %8.4f %-9s goal <= %-5g %s\n", what, value, unit, goal, bench_mark(what, value, unit, true, goal));
}

}  // namespace

int main() {
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, false, &err)) {
    std::fprintf(stderr, "rollback_snap_bench: %s\n", err.c_str());
    return 1;
  }
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  Run r;
  r.ring = rbe_snap_ring_create(kDepth);
  state_machine::Script s;
  s.each_vblank = each_vblank;
  s.context = &r;
  s.end_at_vblank = 60 + 240;
  state_machine::run(&s_cpu, &s);

  uint64_t resident = 0;
  for (uint32_t t = 1; t <= r.tick; ++t) {
    uint64_t size = 0;
    if (const void* blob = rbe_snap_ring_peek(r.ring, t, &size)) resident += malloc_usable_size(const_cast<void*>(blob));
  }
  const double one = double(r.src.size());
  const double save = median(r.save_ms), copy = median(r.copy_ms);
  std::printf("rollback snapshots of the demo (%zu saves, %.0f bytes each, ring of %u)\n", r.save_ms.size(), one,
              rbe_snap_ring_count(r.ring));
  std::printf("  %-62s %8.4f ms\n", "snapshot into the ring, median", save);
  std::printf("  %-62s %8.4f ms\n", "memcpy of the same bytes, median", copy);
  line("snapshot / 60 Hz frame", save / kFrameMs, "frames", 0.2);
  line("snapshot / memcpy of its bytes", save / copy, "x", 2.0);
  line("ring at depth 40 (allocated) / one raw state", double(resident) / one, "x", 41.0);
  std::printf("  %-62s %8.4f x\n", "ring at depth 40 (blob bytes) / one raw state",
              double(rbe_snap_ring_bytes(r.ring)) / one);
  rbe_snap_ring_destroy(r.ring);
  state_machine::machine_release();

  state_machine::Options o;
  o.disc = std::string(KELVANE_MOVIE_MATCH_DIR) + "/movie_match.cue";
  state_machine::machine_init(&s_cpu, o);
  if (!state_machine::boot_disc(&s_cpu, o.disc, &err)) {
    std::fprintf(stderr, "rollback_snap_bench: %s\n", err.c_str());
    return 1;
  }
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  MovieRun m;
  m.ring = rbe_snap_ring_create(40);
  state_machine::Script ms;
  ms.each_vblank = movie_vblank;
  ms.context = &m;
  ms.end_at_vblank = 600;
  state_machine::run(&s_cpu, &ms);
  const double per_tick = m.ticks ? m.save_ms / m.ticks : -1;
  std::printf("rollback snapshots through the movie disc's movie (%u media ticks, %u saves)\n", m.ticks, m.saves);
  std::printf("  %-62s %8.4f frames\n", "outside movies: a snapshot / 60 Hz frame (above)", save / kFrameMs);
  line("inside the movie: snapshot cost per tick / 60 Hz frame", per_tick / kFrameMs, "frames", 0.15);
  rbe_snap_ring_destroy(m.ring);
  state_machine::machine_release();
  return m.ticks ? 0 : 1;
}
