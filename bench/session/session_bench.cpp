// State digests and the determinism self-check on the demo booted from its
// disc: the core digest (CPU record, clocks, counters, RAM, dirty map) as a
// fraction of a 60 Hz frame and against zlib's crc32 over the same bytes,
// at 2 MiB of RAM and at 8 MiB; the full set of digests the self-check
// records for a frame; and the time a self-check window adds (a snapshot,
// a warm-up and three counted replays of its 32 frames, four loads, every
// frame's digests) as a multiple of running those 32 frames live. Each
// frame brings the SPU up to its end, as the program's audio pump does.
// The digests rehash only the blocks written since they last looked, so
// the goal lines time them with every block marked written (what a digest
// after a state load costs); the figures after one frame of the demo are
// printed beside them.
// Goals: core <= 0.05 frame and <= 1.2x crc32 at 2 MiB; the full set
// <= 0.15 frame; a window's added time <= 4.5x its span run live. Medians;
// a figure below its goal is printed as such.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "bench/session/bench_clock.h"
#include "state/netplay_digest.h"
#include "net/session/selfcheck.h"
#include "platform/plat_time.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "tests/state/state_machine.h"

namespace {

using session_bench::Clock;
using session_bench::kFrameMs;
using session_bench::median;
using session_bench::ms_since;
constexpr int kRepeats = 101;

CPUState s_cpu;
volatile uint32_t s_sink;

template <class F>
double median_ms(F f) {
  std::vector<double> ms;
  for (int i = 0; i < kRepeats; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(ms_since(t0));
  }
  return median(ms);
}

void line(const char* what, double value, const char* unit, double goal) {
  std::printf("  %-62s %8.4f %-9s goal <= %-5g %s\n", what, value, unit, goal, bench_mark(what, value, unit, true, goal));
}

// zlib's crc32 over the bytes the core digest reads: the CPU record's
// stored part, the instruction-cache tags, RAM and the dirty map's words.
uint32_t zlib_over_core_bytes() {
  uLong c = crc32(0, reinterpret_cast<const Bytef*>(&s_cpu), 524);
  c = crc32(c, reinterpret_cast<const Bytef*>(g_psx_icache_tv), sizeof g_psx_icache_tv);
  c = crc32(c, memory_get_ram_ptr(), memory_get_ram_bytes());
  uint32_t words[64];
  const unsigned n = dirty_ram_get_bitmap_word_count();
  for (unsigned i = 0; i < n; ++i) words[i] = dirty_ram_get_bitmap_word(i);
  return uint32_t(crc32(c, reinterpret_cast<const Bytef*>(words), uInt(4 * n)));
}

// What the self-check records for each frame.
void full_set() {
  NetplayCoreDigestParts core;
  netplay_core_digest_parts(&s_cpu, &core);
  uint32_t sio[5];
  netplay_sio_digest_parts(sio);
  s_sink = core.core ^ netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^ netplay_spad_digest() ^
           netplay_dma_digest() ^ sio[0];
}

// Every block of RAM, VRAM and sound RAM counts as written.
void mark_everything() {
  memory_note_ram_written_all();
  gpu_vram_dirty_digest_invalidate();
  spu_note_ram_written(0, SPU_RAM_BYTES);
}

bool boot(bool ram_8mb, uint32_t vblanks) {
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, ram_8mb, &err)) {
    std::fprintf(stderr, "session_bench: %s\n", err.c_str());
    return false;
  }
  state_machine::Script s;
  s.end_at_vblank = vblanks;
  state_machine::run(&s_cpu, &s);
  return true;
}

struct Digests {
  double core = 0, zlib = 0, full = 0;
  double core_frame = 0, full_frame = 0;  // after one frame of the demo
};

template <class F>
double median_ms_marked(F f) {
  std::vector<double> ms;
  for (int i = 0; i < kRepeats; ++i) {
    mark_everything();
    const auto t0 = Clock::now();
    f();
    ms.push_back(ms_since(t0));
  }
  return median(ms);
}

struct FrameTimes {
  std::vector<double> core, full;
};

// At each vblank of a run: the digests of what the frame since the last
// one wrote.
void time_each_frame(uint32_t, void* context) {
  FrameTimes& t = *static_cast<FrameTimes*>(context);
  spu_catch_up();  // the frame's sound, as the host frame's audio pump makes it
  auto t0 = Clock::now();
  s_sink = netplay_core_digest(&s_cpu);
  t.core.push_back(ms_since(t0));
  t0 = Clock::now();
  full_set();
  t.full.push_back(ms_since(t0));
}

Digests time_digests() {
  Digests d;
  d.core = median_ms_marked([] { s_sink = netplay_core_digest(&s_cpu); });
  d.zlib = median_ms([] { s_sink = zlib_over_core_bytes(); });
  d.full = median_ms_marked(full_set);
  FrameTimes t;
  state_machine::Script s;
  s.each_vblank = time_each_frame;
  s.context = &t;
  s.end_at_vblank = kRepeats;
  state_machine::run(&s_cpu, &s);
  d.core_frame = median(t.core);
  d.full_frame = median(t.full);
  return d;
}

// ---- a self-check window against its span run live ------------------------------------

// Windows are cheap (about 30 ms with their live frames): the median of 9
// moved by 0.18 x span between runs of one build, that of 25 by half that.
constexpr uint32_t kSpan = 32, kWindows = 25;

// Windows and live frames are timed on this thread's own running time: on a
// shared machine the wall clock also counts the moments the thread waits for
// a processor, which come and go between one window and the next.
struct Windows {
  uint64_t last_frame = 0, window_start = 0;  // plat_thread_cpu_ns
  std::vector<double> frame_ms;  // live frames while the check idles
  std::vector<double> live_span_ms, window_ms;
  uint32_t last_phase = 0;
};

void each_vblank(uint32_t vblank, void* context) {
  Windows& w = *static_cast<Windows*>(context);
  // The host frame's audio pump brings the SPU up to the frame's end every
  // frame (a frame record's SPU snapshot would otherwise do it).
  spu_catch_up();
  const uint64_t now = plat_thread_cpu_ns();
  PsxSelfcheckStatus s;
  psx_selfcheck_get_status(&s);
  if (s.phase == 1 && w.last_phase >= 2) {
    w.window_ms.push_back(double(now - w.window_start) / 1e6);
    if (w.window_ms.size() >= kWindows) psx_request_return_to_lobby();
  }
  if (s.phase == 1 && w.last_phase == 1 && vblank > 2)
    w.frame_ms.push_back(double(now - w.last_frame) / 1e6);
  // Idle frames count only: after 40 live ones, on to the next window.
  if (s.phase == 1 && w.frame_ms.size() >= 40 && int32_t(s.next_window - s.boundary) > 1) {
    std::vector<double> last(w.frame_ms.end() - kSpan, w.frame_ms.end());
    double sum = 0;
    for (double v : last) sum += v;
    w.live_span_ms.push_back(sum);
    while (int32_t(s.next_window - s.boundary) > 1) {
      psx_selfcheck_finish_frame(0);
      psx_selfcheck_get_status(&s);
    }
    w.frame_ms.clear();
  }
  w.last_phase = s.phase;
  psx_selfcheck_finish_frame(0);
  PsxSelfcheckStatus after;
  psx_selfcheck_get_status(&after);
  w.last_frame = plat_thread_cpu_ns();
  if (s.phase == 1 && after.phase == 2) w.window_start = w.last_frame;
  psx_selfcheck_flush_load();
}

bool time_windows(double* added_ratio, double* live_ms, double* window_ms) {
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, false, &err)) return false;
  setenv("PSX_RB_SELFCHECK", "1", 1);
  setenv("PSX_RB_SELFCHECK_SPAN", "32", 1);
  psx_selfcheck_init(&s_cpu, state_machine::kBios, state_machine::kEntry);
  Windows w;
  state_machine::Script s;
  s.each_vblank = each_vblank;
  s.context = &w;
  s.end_at_vblank = 20000;
  state_machine::run(&s_cpu, &s);
  PsxSelfcheckStatus st;
  psx_selfcheck_get_status(&st);
  psx_selfcheck_shutdown();
  state_machine::machine_release();
  if (w.window_ms.size() < kWindows || st.windows_passed < kWindows) {
    std::fprintf(stderr, "session_bench: %zu windows timed, %u passed\n", w.window_ms.size(), st.windows_passed);
    return false;
  }
  *live_ms = median(w.live_span_ms);
  *window_ms = median(w.window_ms);
  // Each window against the live span timed just before it (a loaded
  // machine's speed drifts between windows), the median of those ratios.
  std::vector<double> added;
  for (size_t k = 0; k < w.window_ms.size() && k < w.live_span_ms.size(); ++k)
    added.push_back((w.window_ms[k] - w.live_span_ms[k]) / w.live_span_ms[k]);
  *added_ratio = median(added);
  return true;
}

}  // namespace

int main() {
  if (!boot(false, 60)) return 1;
  const Digests two = time_digests();
  state_machine::machine_release();
  if (!boot(true, 60)) return 1;
  const Digests eight = time_digests();
  state_machine::machine_release();

  std::printf("state digests on the demo (medians of %d)\n", kRepeats);
  line("core digest, 2 MiB RAM, of a 60 Hz frame", two.core / kFrameMs, "frame", 0.05);
  line("core digest, 2 MiB RAM, as a multiple of zlib crc32 of its bytes", two.core / two.zlib, "x crc32", 1.2);
  std::printf("  %-62s %8.4f ms    crc32 %.4f ms\n", "core digest, 2 MiB RAM", two.core, two.zlib);
  std::printf("  %-62s %8.4f ms    crc32 %.4f ms (%.2fx)\n", "core digest, 8 MiB RAM", eight.core, eight.zlib,
              eight.core / eight.zlib);
  line("every digest the self-check records for a frame, of a frame", two.full / kFrameMs, "frame", 0.15);
  std::printf("  %-62s %8.4f ms    full set %.4f ms\n", "after one frame of the demo: core digest, 2 MiB", two.core_frame,
              two.full_frame);

  double ratio = 0, live = 0, window = 0;
  if (!time_windows(&ratio, &live, &window)) return 1;
  std::printf("self-check windows on the demo (span %u, one warm-up, %u windows)\n", kSpan, kWindows);
  std::printf("  %-62s %8.2f ms    its span live %.2f ms\n", "one window", window, live);
  line("a window's added time, as a multiple of its span run live", ratio, "x span", 4.5);
  return 0;
}
