// The input-to-present latency ring (see latency_ring.h). Stamps are the
// monotonic clock in nanoseconds; the readers convert to microseconds
// (1,000 ns to the us) and format with a point whatever the locale.
#include "diag/latency_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/plat_number.h"
#include "platform/plat_time.h"

namespace {

// One frame's record, in slot frame mod 4,096; seq tells which of the frames sharing the slot it
// holds. Nothing locks the record as a whole, so a reader has to check seq around its copy.
struct Slot {
  std::atomic<uint64_t> stamp[4];  // input, paced, swap_begin, swap_end
  std::atomic<uint64_t> seq;
};

Slot s_ring[LATENCY_RING_SIZE];
std::atomic<uint64_t> s_head{0};
char s_backend[16] = "?";
int s_present_mode = 1;

constexpr double kUsPerTick = 1e-3;  // ticks are nanoseconds
uint64_t (*s_now)() = plat_mono_ns;

// The values one statistics object is made of (emulation thread only).
double s_values[LATENCY_RING_SIZE];

// Copies the stamps between two checks of seq. The second check comes after out has been filled,
// so a caller must go by the result, not the contents. An untouched slot has seq 0 and would pass
// for frame 0, so callers keep f below the head.
bool read_frame(uint64_t f, LatencyFrameRecord* out) {
  const Slot& s = s_ring[f % LATENCY_RING_SIZE];
  if (s.seq.load(std::memory_order_acquire) != f) return false;
  out->input = s.stamp[0].load(std::memory_order_relaxed);
  out->paced = s.stamp[1].load(std::memory_order_relaxed);
  out->swap_begin = s.stamp[2].load(std::memory_order_relaxed);
  out->swap_end = s.stamp[3].load(std::memory_order_relaxed);
  out->seq = f;
  // Reopened for a frame 4,096 later while being copied: not this frame.
  return s.seq.load(std::memory_order_acquire) == f;
}

uint64_t stamp_of(const LatencyFrameRecord& r, int which) {
  switch (which) {
    case 0: return r.input;
    case 1: return r.paced;
    case 2: return r.swap_begin;
    default: return r.swap_end;
  }
}

// Text into the caller's buffer, piece after piece, never past its size;
// `pos` is what was written.
struct Out {
  char* buf;
  int size;
  int pos = 0;
  template <class... A>
  void put(const char* fmt, A... args) {
    if (!buf || pos >= size - 1) return;
    const int n = plat_snprintf_c(buf + pos, size_t(size - pos), fmt, args...);
    // A return larger than the space left means the text was cut, so pos moves only as far as the
    // terminator: with size 16, pos 10 and n 9 it adds 5 and stops at 15, after which further puts
    // return at once.
    if (n > 0) pos += std::min(n, size - 1 - pos);
  }
};

// The values of one interval over frames [first, head): from stamp a to
// stamp b of the same frame, or (cross) from stamp a of the previous frame.
int collect(uint64_t first, uint64_t head, int a, int b, bool cross) {
  int c = 0;
  for (uint64_t f = first; f < head && c < int(LATENCY_RING_SIZE); ++f) {
    LatencyFrameRecord r, p;
    if (!read_frame(f, &r)) continue;
    const LatencyFrameRecord* from = &r;
    if (cross) {
      // Frame f - 1 may lie just before the window, so 3 frames at head 10 still give three
      // periods: 7 from 6, 8 from 7 and 9 from 8. Frame 0 has no predecessor.
      if (f == 0 || !read_frame(f - 1, &p)) continue;
      from = &p;
    }
    const uint64_t va = stamp_of(*from, a), vb = stamp_of(r, b);
    // A 0 stamp was not taken. A pair in reverse order, possible since the input can be stamped
    // again, is dropped because the unsigned difference would wrap to a huge value.
    if (!va || !vb || vb < va) continue;
    s_values[c++] = double(vb - va) * kUsPerTick;
  }
  return c;
}

// Sorts the first c entries of s_values in place, so it must run before the next collect refills
// the array. With c 0 the figures print as 0.0 and only n tells that from a real zero.
void put_stats(Out& o, const char* name, int c) {
  double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
  if (c == 1) {
    mean = lo = hi = p50 = p95 = s_values[0];
  } else if (c > 1) {
    std::sort(s_values, s_values + c);
    double sum = 0;
    for (int i = 0; i < c; ++i) sum += s_values[i];
    mean = sum / c;
    lo = s_values[0];
    hi = s_values[c - 1];
    // The rank is cut to a whole index without interpolation: 10 values give index 5 for p50 and
    // index 9, here the largest, for p95.
    p50 = s_values[int(0.5 * c)];
    p95 = s_values[int(0.95 * c)];
  }
  o.put("\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}", name,
        mean, lo, hi, p50, p95, c);
}

}  // namespace

// The head is read and written back in two steps, so only one thread may open frames. Old stamps
// are cleared before seq is released, so a reader that sees the new seq cannot get the previous
// lap's stamps. The head moves after both, so a mark finds a prepared slot; until the input is
// stored it reads as not taken.
uint64_t latency_ring_frame_begin() {
  const uint64_t f = s_head.load(std::memory_order_relaxed);
  Slot& s = s_ring[f % LATENCY_RING_SIZE];
  for (auto& st : s.stamp) st.store(0, std::memory_order_relaxed);
  s.seq.store(f, std::memory_order_release);
  const uint64_t now = s_now();
  s_head.store(f + 1, std::memory_order_release);
  s.stamp[0].store(now, std::memory_order_relaxed);
  return now;
}

void latency_ring_mark(int which) {
  if (which < LATENCY_MARK_PACED || which > LATENCY_MARK_SWAP_END) return;
  const uint64_t head = s_head.load(std::memory_order_acquire);
  if (!head) return;
  s_ring[(head - 1) % LATENCY_RING_SIZE].stamp[which].store(s_now(), std::memory_order_relaxed);
}

// Replaces the newest frame's input stamp, so the intervals that start at the input, and
// frame_period, count from the last call.
void latency_ring_restamp_input() {
  const uint64_t head = s_head.load(std::memory_order_acquire);
  if (!head) return;
  s_ring[(head - 1) % LATENCY_RING_SIZE].stamp[0].store(s_now(), std::memory_order_relaxed);
}

void latency_ring_set_backend(const char* name) {
  if (!name) return;
  std::strncpy(s_backend, name, sizeof s_backend - 1);
  s_backend[sizeof s_backend - 1] = 0;
}
void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }
const char* latency_ring_backend() { return s_backend; }
int latency_ring_present_mode() { return s_present_mode; }
void latency_ring_set_clock(uint64_t (*now_ns)()) { s_now = now_ns ? now_ns : plat_mono_ns; }

uint64_t latency_ring_frames() { return s_head.load(std::memory_order_acquire); }

int latency_ring_get(uint64_t f, LatencyFrameRecord* out) {
  if (!out || f >= latency_ring_frames()) return 0;
  return read_frame(f, out) ? 1 : 0;
}

int latency_ring_summary_json(char* out, int size, int window) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  Out o{out, size};
  const uint64_t head = latency_ring_frames();
  const uint64_t n = window <= 0 ? uint64_t(LATENCY_DEFAULT_WINDOW) : uint64_t(window);
  const uint64_t first = head - std::min(n, head);
  o.put("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
        (unsigned long long)head);
  put_stats(o, "frame_period", collect(first, head, 0, 0, true));
  o.put(",");
  put_stats(o, "input_to_swap", collect(first, head, 0, 2, false));
  o.put(",");
  put_stats(o, "swap_block", collect(first, head, 2, 3, false));
  o.put(",");
  put_stats(o, "input_to_paced", collect(first, head, 0, 1, false));
  o.put("}");
  return o.pos;
}

int latency_ring_dump_json(char* out, int size, int count) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  Out o{out, size};
  const uint64_t head = latency_ring_frames();
  const uint64_t n = count <= 0 ? uint64_t(LATENCY_DEFAULT_DUMP) : uint64_t(count);
  o.put("[");
  bool first_listed = true;
  uint64_t base = 0;
  for (uint64_t f = head - std::min(n, head); f < head; ++f) {
    LatencyFrameRecord r;
    if (!read_frame(f, &r)) continue;
    if (first_listed) base = r.input;
    // The difference goes through a signed type so that a stamp before base comes out negative:
    // 2,000 ns earlier gives -2.0.
    auto offset = [&](uint64_t stamp) { return stamp ? double(int64_t(stamp - base)) * kUsPerTick : -1.0; };
    // Formatted aside first, so that its length is known before any of it reaches out.
    char element[256];
    const int len = plat_snprintf_c(element, sizeof element,
                                    "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                                    first_listed ? "" : ",", (unsigned long long)f,
                                    first_listed ? 0.0 : double(int64_t(r.input - base)) * kUsPerTick,
                                    offset(r.paced), offset(r.swap_begin), offset(r.swap_end));
    // Whole, with room left for the closing bracket.
    if (len <= 0 || len >= int(sizeof element) || o.pos + len + 1 >= size) break;
    o.put("%s", element);
    first_listed = false;
    if (size - o.pos < 128) break;
  }
  o.put("]");
  return o.pos;
}
