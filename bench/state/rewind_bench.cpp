// Rewind on the demo booted from its disc (2 MiB of RAM), through rewind's
// own safe-point poll: the cost of one capture (raw state, trim, thumbnail,
// store into the ring, the oldest evicted once the history is full) as a
// fraction of a 60 Hz guest frame and as a multiple of a memcpy of the
// capture's bytes into memory like the history's, timed in the same run
// (the copy into cache-warm memory printed beside it), that cost
// spread over the default interval of 15 frames, a jump back (apply,
// truncation, resyncs), and how much resident memory the full default
// history added beside what it is stated to take (50 x (raw state + 48 KiB)).
// Goals: a capture <= 0.2 frame and <= 2.5x the memcpy; spread <= 0.015 of
// each frame; a jump <= 0.5 frame. Medians; a figure below its goal is
// printed as such.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "platform/plat_process.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_scheduler.h"
#include "state/rewind.h"
#include "tests/state/state_machine.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr uint32_t kFill = 120;     // frames of captures, one a frame (the last 70 with the ring full)
constexpr uint32_t kJumps = 15;     // then a jump back five entries every tenth frame
constexpr uint32_t kDepth = 50;

CPUState s_cpu;

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Measured {
  std::vector<double> capture_ms, jump_ms;
  size_t resident_before = 0, resident_full = 0;
  uint64_t held_bytes = 0;
  int captures_seen = 0;
  uint32_t jumps = 0, jump_frame = 0;
  bool full_seen = false;
};

PsxRewindStatus status() {
  PsxRewindStatus st;
  psx_rewind_get_status(&st);
  return st;
}

void each_vblank(uint32_t vblank, void* context) {
  Measured& m = *static_cast<Measured*>(context);
  const PsxRewindStatus st = status();
  // The capture or jump of the frame before, as the poll timed it.
  if (m.jump_frame && st.frame < m.jump_frame) {
    m.jump_ms.push_back(st.last_jump_ms);
    m.jump_frame = 0;
  } else if (st.last_capture_frame == int64_t(st.frame) && vblank > 2 && !m.jump_frame) {
    // Steady state: the ring full, every capture evicting the oldest.
    if (st.count == int(kDepth) && m.full_seen) m.capture_ms.push_back(st.last_capture_ms);
  }
  if (st.count == int(kDepth) && !m.full_seen) {
    m.full_seen = true;
    m.resident_full = plat_process_resident_bytes();
    m.held_bytes = st.snapshot_bytes + st.thumb_bytes;
  }
  if (vblank > kFill && vblank % 10 == 0 && m.jumps < kJumps) {
    psx_rewind_toggle();
    psx_rewind_move(-5);
    m.jump_frame = psx_rewind_entry_frame(status().selected) + 1;
    psx_rewind_accept();
    ++m.jumps;
  }
  if (vblank > kFill && m.jumps >= kJumps && !m.jump_frame) psx_request_return_to_lobby();
  psx_rewind_note_frame();
  state_machine::poll_soon();
}

// A memcpy of n bytes into memory placed as the history's is: the copies go
// in turn into kDepth blocks already faulted in, so each lands where the
// copy kDepth copies before it wrote, as a capture writes over the oldest
// snapshot. `warm` is the same copy into one block again and again (the
// cache holds both sides), printed beside it.
double memcpy_ms(size_t n, double* warm) {
  std::vector<uint8_t> src(n, 0x5A);
  std::vector<uint8_t*> dst(kDepth);
  for (uint8_t*& d : dst) {
    d = static_cast<uint8_t*>(std::malloc(n));
    std::memset(d, 0, n);
  }
  std::vector<double> ms, hot;
  for (uint32_t i = 0; i < 3 * kDepth; ++i) {
    uint8_t* d = dst[i % kDepth];
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(d, src.data(), n);
    asm volatile("" : : "r"(d) : "memory");
    const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (i >= kDepth) ms.push_back(t);  // the first round only faults the blocks' cache lines in
  }
  for (int i = 0; i < 31; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(dst[0], src.data(), n);
    asm volatile("" : : "r"(dst[0]) : "memory");
    hot.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  for (uint8_t* d : dst) std::free(d);
  *warm = median(hot);
  return median(ms);
}

void line(const char* what, double value, const char* unit, double goal) {
  std::printf("  %-58s %8.4f %-10s goal <= %-6g %s\n", what, value, unit, goal, bench_mark(what, value, unit, true, goal));
}

}  // namespace

int main() {
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, false, &err)) {
    std::fprintf(stderr, "rewind_bench: %s\n", err.c_str());
    return 1;
  }
  Measured m;
  m.resident_before = plat_process_resident_bytes();
  psx_rewind_set_enabled(1);
  psx_rewind_set_interval(1);
  psx_rewind_set_depth(int(kDepth));
  psx_rewind_configure(state_machine::kBios, state_machine::kEntry);
  state_machine::Script run;
  run.each_vblank = each_vblank;
  run.context = &m;
  state_machine::run(&s_cpu, &run);
  const PsxRewindStatus st = status();
  const size_t raw = st.count ? size_t(st.snapshot_bytes / uint64_t(st.count)) : 0;
  psx_rewind_shutdown();
  state_machine::machine_release();
  if (m.capture_ms.size() < 20 || m.jump_ms.size() < kJumps / 2 || !raw) {
    std::fprintf(stderr, "rewind_bench: too few captures (%zu) or jumps (%zu) were timed\n", m.capture_ms.size(),
                 m.jump_ms.size());
    return 1;
  }
  double warm = 0;
  const double capture = median(m.capture_ms), jump = median(m.jump_ms), copy = memcpy_ms(raw, &warm);
  std::printf("rewind on the demo, 2 MiB RAM: a snapshot holds %zu bytes (%zu captures and %zu jumps timed)\n", raw,
              m.capture_ms.size(), m.jump_ms.size());
  line("one capture (raw state, thumbnail, store), of a 60 Hz frame", capture / kFrameMs, "frame", 0.2);
  std::printf("  %-58s %8.3f ms   memcpy %.3f ms (%.3f ms cache-warm)\n", "one capture", capture, copy, warm);
  line("one capture, as a multiple of a memcpy of its bytes", capture / copy, "x memcpy", 2.5);
  line("spread over the default interval (15 frames), of each frame", capture / 15.0 / kFrameMs, "frame", 0.015);
  line("a jump back (apply, truncation, resyncs), of a 60 Hz frame", jump / kFrameMs, "frame", 0.5);
  const double stated = double(kDepth) * double(raw + 48 * 1024) / (1 << 20);
  std::printf("  %-58s %8.1f MiB  accounted %.1f MiB, stated 50 x (raw + 48 KiB) = %.1f MiB\n",
              "resident growth, the default history full (50 entries)",
              double(m.resident_full - m.resident_before) / (1 << 20), double(m.held_bytes) / (1 << 20), stated);
  std::printf("  %-58s %8.1f MiB  (depth 200 holds 50 s)\n", "the same for depth 200, stated", stated * 4);
  return 0;
}
