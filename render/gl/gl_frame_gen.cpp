// Frame generation at presentation: the present hook the render thread
// calls for every present command while frame generation is on, the
// controls the host and dynamic resolution use, the status the debug server
// reports, and the VRAM comparison of the diagnostics.
//
// fg_on_present follows the display buffers to see flips, absorbs repeated
// presents of a frame while a plan runs, checks the safety rails (breaker,
// holds, a late guest, a backed-up queue, the ceiling, the cost model),
// fits the camera between the two newest captured frames, presents the
// real frame into a kept copy and schedules the generated frames that the
// render thread's tick then shows (gl_frame_gen_tick.cpp). Every refusal
// leaves its reason for the status.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_settings.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu_neighbours.h"

// Turns a stream of present commands into a schedule: a change of display origin counts as a flip,
// a flip rotates the capture lists, and two complete lists for the same display size can yield a
// camera fit and a frame count. That plan lives in shared s_fg_ state (s_fg_k of s_fg_n, s_fg_pa
// and s_fg_pb, s_fg_due), which fg_tick_step reads from then on. Requests from other threads
// arrive through atomics that the next present consumes with an exchange or compares with the
// clock. Measured costs feed back into the next plan through the breaker, the ceiling and the cost
// estimate, each of which is set up on first use.
FgCamFit s_fg_fit{};
FgVertexLabel* s_fg_verts = nullptr;
uint32_t s_fg_verts_n = 0;
FgBreaker s_fg_brk{};
int s_fg_brk_init = 0;
FgCost s_fg_cost{};
int s_fg_cost_init = 0;
FgCeiling s_fg_ceil{};
int s_fg_ceil_init = 0;
double s_fg_refresh_hz = 0, s_fg_guest_hz = 60000.0 / 1001.0, s_fg_real_ema = 0, s_fg_fit_s = 0;
int s_fg_flip_vb = 1, s_fg_last_n = 0;
std::atomic<int> s_fg_late{0};
uint64_t s_fg_flips = 0;
uint64_t s_fg_plan_ns = 0, s_fg_fit_ns = 0;

namespace {

// The atomics in this group carry values between threads. The plain counters beside them are
// updated on the present path, and the status report reads them without synchronisation, for
// display only.
std::atomic<int> s_fg_broken{0};
std::atomic<double> s_fg_refresh_pub{0}, s_fg_guest_pub{0};
std::atomic<uint64_t> s_fg_hold_until{0};
std::atomic<const char*> s_fg_hold_reason{nullptr};
const char* s_fg_hold_why = nullptr;
int s_fg_have_last = 0, s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0;
uint64_t s_fg_bp_ns_seen = 0;
uint64_t s_fg_dups = 0, s_fg_skipped_plan = 0, s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0, s_fg_np_room = 0,
         s_fg_rejected = 0, s_fg_ignored_late = 0, s_fg_ignored_bp = 0;
uint64_t s_fg_gen_measured = 0, s_fg_gen_cost_ns = 0;
// Sequence count for the cost totals: odd while fg_cost_sample is updating them, even when they
// are settled.
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
std::atomic<double> s_fg_cost_ema_pub{0};
char s_fg_noplan_why[100] = "";
const char* s_fg_reject_why = nullptr;
double s_fg_match_ms = 0, s_fg_real_gpu_ema = 0;
int s_fg_slots = 0;
FgPace s_fg_pace{};
int s_fg_pace_method = -1;

double secs(uint64_t ns) { return double(ns) * 1e-9; }
// Used as a divisor for intervals, so a rate of 1 or below is replaced by 59.94 rather than giving
// a zero or absurd interval.
double guest_hz() { return s_fg_guest_hz > 1 ? s_fg_guest_hz : 59.94; }

// Sizes the label array to three entries per triangle. s_fg_verts_n is the count in use and never
// exceeds what is allocated. After a smaller list it shrinks, so a later larger list may call
// realloc although the block would still hold it.
bool labels_for(uint32_t prims) {
  const uint32_t n = prims * 3;
  if (n <= s_fg_verts_n && s_fg_verts) {
    s_fg_verts_n = n;
    return true;
  }
  // Asking for at least three entries keeps an empty list from turning into a zero-size realloc.
  // On failure the old block and its count stay valid.
  auto* p = static_cast<FgVertexLabel*>(std::realloc(s_fg_verts, size_t(std::max(n, 3u)) * sizeof(FgVertexLabel)));
  if (!p) return false;
  s_fg_verts = p;
  s_fg_verts_n = n;
  return true;
}

// The view of a fit with the most source points (the first on a tie).
int main_view(const FgCamFit& f) {
  int best = 0;
  for (uint32_t v = 1; v < f.views; ++v)
    if (f.view[v].points > f.view[best].points) best = int(v);
  return best;
}

// The labels written belong to the vertices of b, so b must be the list that is replayed
// afterwards. The caller picks the source by argument order: (newer, older) makes the older list
// the source.
int fit_into(const FgCaptureList& a, const FgCaptureList& b, const FgCamConfig& cfg) {
  if (!labels_for(b.prims.count)) {
    s_fg_fit = FgCamFit{};
    s_fg_fit.reason = "out of memory";
    return 0;
  }
  return fg_cam_fit(&a.prims, &b.prims, &cfg, &s_fg_fit, s_fg_verts);
}

// Second of the two increments around a cost update; it brings the count back to even, which lets
// readers accept the totals.
void publish_cost() { s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel); }

void no_plan(const char* why) { std::snprintf(s_fg_noplan_why, sizeof s_fg_noplan_why, "%s", why); }

// Display buffers: the same record changes nothing, the same origin
// replaces, otherwise appended (the oldest dropped at four).
void note_buffer(int x, int y, int w, int h) {
  for (int i = 0; i < s_fg_nbuf; ++i) {
    int32_t* b = s_fg_buf[i];
    if (b[0] == x && b[1] == y) {
      b[2] = w;
      b[3] = h;
      return;
    }
  }
  // Dropping the oldest record shifts the other three down one place (12 integers), so an index
  // held in s_fg_cur_buf would now name a different buffer. It is cleared for that reason.
  if (s_fg_nbuf == 4) {
    std::memmove(s_fg_buf[0], s_fg_buf[1], sizeof(int32_t) * 12);
    s_fg_nbuf = 3;
    s_fg_cur_buf = -1;
  }
  int32_t* b = s_fg_buf[s_fg_nbuf++];
  b[0] = x;
  b[1] = y;
  b[2] = w;
  b[3] = h;
}

// Drains the four-slot ring of timer queries from tail to head. Both counters run freely and are
// masked with 3 to get a slot. It stops at the first result that is not ready, so it does not wait
// for the GPU and samples stay in order.
void read_gpu_costs() {
  if (s_fg_qok != 1) return;
  while (s_fg_qt != s_fg_qh) {
    const int slot = s_fg_qt & 3;
    uint64_t avail = 0, gpu = 0;
    p_glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT_AVAILABLE, &avail);
    if (!avail) break;
    p_glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT, &gpu);
    const uint64_t cpu = s_fg_q_cpu[slot];
    s_fg_last_gen_gpu_ms = double(gpu) * 1e-6;
    s_fg_last_gen_cpu_ms = double(cpu) * 1e-6;
    // The slower side sets the price of a frame: 1.5 ms of CPU and 2.2 ms of GPU time are sampled
    // as 2.2 ms.
    fg_cost_sample(secs(std::max(gpu, cpu)));
    ++s_fg_qt;
  }
}

}  // namespace

// s_fg_brk_init holds the method plus one, with 0 for not set up. Switching between redraw (1) and
// reprojection (2) therefore no longer matches and sets the breaker up again with that method's
// parameters, while repeated calls under one method keep its state.
void fg_breaker_arm() {
  if (s_fg_brk_init == s_fg_reproject + 1) return;
  if (s_fg_reproject)
    fg_breaker_init(&s_fg_brk, 0.1, 1, 1);
  else
    fg_breaker_init(&s_fg_brk, 0.5, 8, 2);
  s_fg_brk_init = s_fg_reproject + 1;
}

void fg_ceiling_arm() {
  if (s_fg_ceil_init) return;
  fg_ceiling_init(&s_fg_ceil, 15, 2);
  s_fg_ceil_init = 1;
}

void fg_cost_sample(double seconds) {
  if (!s_fg_cost_init) {
    fg_cost_init(&s_fg_cost, 2, 16);
    s_fg_cost_init = 1;
  }
  // Set again for each sample because the method can change while the cost model lives on.
  s_fg_cost.clamp = s_fg_reproject;
  fg_cost_add(&s_fg_cost, seconds, s_fg_fit_s);
  // Makes the sequence odd before the totals change. It must stay paired with publish_cost below;
  // a missing half would leave gl_renderer_frame_gen_costs retrying.
  s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel);
  ++s_fg_gen_measured;
  s_fg_gen_cost_ns += uint64_t(std::max(seconds, 0.0) * 1e9);
  s_fg_cost_ema_pub.store(s_fg_cost.estimate, std::memory_order_relaxed);
  publish_cost();
}

void fg_note_real_cost(double cpu, double gpu) {
  // Moving average with a weight of 0.1 for the new sample; the first sample is taken whole. An
  // average of 2 ms followed by a 3 ms frame becomes 2.1 ms. A negative gpu value means no
  // measurement and leaves that average alone.
  s_fg_real_ema = s_fg_real_ema > 0 ? 0.1 * cpu + 0.9 * s_fg_real_ema : cpu;
  if (gpu >= 0) s_fg_real_gpu_ema = s_fg_real_gpu_ema > 0 ? 0.1 * gpu + 0.9 * s_fg_real_gpu_ema : gpu;
}

// Only raises a flag. The next fg_on_present that gets as far as reading it clears it and
// invalidates the lists, so this does not touch them from the calling thread.
void fg_mark_broken() { s_fg_broken.store(1, std::memory_order_relaxed); }

// Forgets flips, display buffers and any running plan, and makes the next present set the breaker
// up again. The capture lists are restarted only when a context exists.
int fg_capture_reset() {
  s_fg_brk_init = 0;
  s_fg_nbuf = 0;
  s_fg_have_last = 0;
  s_fg_vblanks = 0;
  s_fg_pending = 0;
  if (s_ctx) fg_capture_restart();
  return s_fg_on;
}

// Ends a running plan before GL ownership moves on: generated frames still due are counted as one
// flush, and the real picture is shown if a copy was kept, so the newest frame is not lost.
// Marking the lists broken keeps later presents from pairing frames across the gap.
void fg_on_release() {
  if (!s_fg_on) return;
  if (s_fg_pending) {
    if (s_fg_k <= s_fg_n) ++s_fg_flushed;
    s_fg_pending = 0;
    if (s_fg_real_kept) fg_present_real();
  }
  fg_mark_broken();
}

void fg_frame_boundary() {
  if (!s_fg_on) return;
  const double hz = s_fg_guest_pub.load(std::memory_order_relaxed);
  // The published rate is 0 until the host configures one, and the negated test also turns away a
  // NaN before it is used as a divisor.
  if (!(hz > 1)) return;
  const double now = secs(rt_now_ns());
  // Lateness is only recorded here; fg_on_present takes it with an exchange and decides whether it
  // counts against frame generation.
  if (fg_pace_note(&s_fg_pace, now, 1 / hz, 2 / hz)) s_fg_late.store(1, std::memory_order_relaxed);
  s_fg_pace_method = s_fg_reproject;
}

// Returns 1 when the present has been dealt with here and 0 when no plan took it over. Bookkeeping
// for flips, trips and costs runs before the refusals about the lists, so the rails stay current
// even on frames that cannot be planned.
int fg_on_present(uint16_t op, const void* payload, uint32_t size, int behind) {
  const uint64_t now0 = rt_now_ns();
  // The highest word read below is w[16], which needs 68 bytes, so this length check covers each
  // access.
  if (size < 80) return 0;
  if (s_interp_enabled) {
    // Temporal interpolation owns the presents and their schedule.
    no_plan("frame interpolation presents");
    return 0;
  }
  const auto* w = static_cast<const uint32_t*>(payload);
  const int kx = int32_t(w[11]), ky = int32_t(w[12]);
  int kw, kh;
  // The two present commands differ in layout: op 31 carries width and height, while the other
  // form carries only a height and takes its width from the wide surface less both margins, or 320
  // if that is not positive.
  if (op == 31) {
    kw = int32_t(w[13]);
    kh = int32_t(w[14]);
  } else {
    kh = int32_t(w[13]);
    kw = g_wide_w - 2 * g_wide_off;
    if (kw <= 0) kw = 320;
  }
  s_fg_refresh_hz = s_fg_refresh_pub.load(std::memory_order_relaxed);
  if (const double g = s_fg_guest_pub.load(std::memory_order_relaxed); g > 1) s_fg_guest_hz = g;
  // After a break only the list now being captured survives, and it is marked partial because its
  // start may be missing. Forgetting the last origin makes this present count as a new flip of one
  // vblank.
  if (s_fg_broken.exchange(0, std::memory_order_relaxed)) {
    for (int i = 0; i < 4; ++i)
      if (i != s_fg_cur) s_fg_l[i].complete = 0;
    s_fg_have_last = 0;
    s_fg_partial = 1;
  }
  note_buffer(kx, ky, kw, kh);
  ++s_fg_vblanks;
  // The same origin again means the same frame. With a plan running the repeat is swallowed, since
  // showing it would cut in on the generated frames.
  if (s_fg_have_last && kx == s_fg_last_dx && ky == s_fg_last_dy) {
    ++s_fg_dups;
    return s_fg_pending ? 1 : 0;
  }
  // A new flip overtakes the old plan: its remaining frames are dropped and its real picture is
  // shown first, which keeps the pictures in order.
  if (s_fg_pending) {
    if (s_fg_k <= s_fg_n) ++s_fg_flushed;
    s_fg_pending = 0;
    if (s_fg_real_kept) fg_present_real();
  }
  ++s_fg_flips;
  // Presents since the last flip give its length. For origins A, A, B the count at B is 2, so the
  // interval is 2 / 59.94 s, about 33.4 ms. It is capped at 4, and is 1 when no earlier flip is
  // known.
  s_fg_flip_vb = s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1;
  s_fg_vblanks = 0;
  s_fg_have_last = 1;
  s_fg_last_dx = kx;
  s_fg_last_dy = ky;
  // The lists rotate only if the buffer being captured is the one now displayed; a flip to another
  // buffer leaves the capture running.
  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && s_fg_buf[s_fg_cur_buf][0] == kx &&
      s_fg_buf[s_fg_cur_buf][1] == ky) {
    fg_rotate();
    s_fg_cur_buf = -1;
  }
  FgCaptureList* newer = &s_fg_l[s_fg_newer];
  FgCaptureList* older = &s_fg_l[s_fg_older];
  // The newest complete list describes a different buffer from the one shown. Both pointers are
  // dropped here, but the refusal waits until the trip and cost bookkeeping below has run.
  if (newer->complete && (newer->buf[0] != kx || newer->buf[1] != ky)) newer = older = nullptr;
  if (newer) {
    newer->wide = op == 32;
    newer->pres[0] = int32_t(op == 31 ? w[15] : w[14]);
    newer->pres[1] = op == 31 ? int32_t(w[16]) : 0;
  }
  // Trouble is blamed on frame generation only if it generated something in the last half second;
  // otherwise the late and queue signals are merely counted as ignored.
  const bool recent = s_fg_last_gen_ns && now0 - s_fg_last_gen_ns < 500'000'000ull;
  if (s_fg_late.exchange(0, std::memory_order_relaxed)) {
    // Under reprojection a late guest is also ignored when the last generated frame took less than
    // 3 ms of CPU time.
    if (recent && !(s_fg_reproject && s_fg_last_gen_cpu_ms < 3.0))
      fg_trip("guest late");
    else
      ++s_fg_ignored_late;
  }
  if (const char* r = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = r;
  PsxRtStats st{};
  rt_get_stats(&st);
  // The statistic is a running total, so the difference is this flip's wait. Taking the minimum
  // first gives 0 instead of an unsigned wrap if the total has gone down.
  const uint64_t waited = st.backpressure_ns - std::min(st.backpressure_ns, s_fg_bp_ns_seen);
  s_fg_bp_ns_seen = st.backpressure_ns;
  // The limit is a quarter of the flip interval: at two vblanks and 59.94 Hz, about 8.3 ms.
  if (secs(waited) > s_fg_flip_vb * 0.25 / guest_hz()) {
    if (recent)
      fg_trip("queue backed up");
    else
      ++s_fg_ignored_bp;
  } else if (waited > 0) {
    ++s_fg_ignored_bp;
  }
  if (behind && recent) {
    ++s_fg_trip_behind;
    fg_ceiling_arm();
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, secs(now0));
  }
  fg_breaker_arm();
  const double interval = s_fg_flip_vb / guest_hz();
  s_fg_slots = fg_slots(interval, s_fg_refresh_hz);
  const double swap = s_fg_swap_ema;
  // Time left for generated frames within 85 percent of the interval. With 33.4 ms, two vblanks, 2
  // ms of real cost and 1 ms per swap, that is 28.4 - (4 + 1) - 1, about 22.4 ms. It can go
  // negative.
  s_fg_fit_s = 0.85 * interval - (s_fg_flip_vb * s_fg_real_ema + swap) - swap;
  // Must follow the line above, because each sample is handed to the cost model together with
  // s_fg_fit_s.
  read_gpu_costs();
  if (!newer) {
    no_plan("newer list is another buffer");
    return 0;
  }
  if (!older->complete) {
    no_plan("older list invalid");
    return 0;
  }
  if (!newer->complete) {
    no_plan("newer list invalid");
    return 0;
  }
  if (older->buf[2] != newer->buf[2] || older->buf[3] != newer->buf[3]) {
    std::snprintf(s_fg_noplan_why, 97, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", older->buf[2], older->buf[3],
                  older->buf[0], older->buf[1], newer->buf[2], newer->buf[3], newer->buf[0], newer->buf[1]);
    return 0;
  }
  if (older->wide_w != newer->wide_w) {
    no_plan("wide width changed");
    return 0;
  }
  if (older->scale < 1) {
    no_plan("no scale");
    return 0;
  }
  no_plan("");
  if (!s_hiw) fg_surfaces_ensure(newer->wide);
  int n;
  const double t_now = secs(now0);
  // Forcing skips the breaker, hold, ceiling and cost checks and fills the slots: four slots give
  // three generated frames, and fewer than two still give one.
  if (s_fg_force) {
    n = std::max(s_fg_slots, 2) - 1;
  } else {
    const bool open = fg_breaker_open(&s_fg_brk, t_now) != 0;
    const bool held = now0 < s_fg_hold_until.load(std::memory_order_relaxed);
    n = 0;
    if (open && !behind && !held) {
      if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2, 16);
        s_fg_cost_init = 1;
      }
      const double cost = fg_cost_estimate(&s_fg_cost, t_now, s_fg_fit_s);
      fg_ceiling_arm();
      const int limit = fg_ceiling_get(&s_fg_ceil, t_now);
      const double need = cost > 0 ? swap + cost : 0;
      n = fg_plan(interval, fg_plan_hz(interval, s_fg_refresh_hz), s_fg_flip_vb * s_fg_real_ema + swap, need, 0.85,
                  limit);
    }
    if (n <= 0) {
      ++s_fg_skipped_plan;
      // Exactly one cause is counted, in order of priority: breaker, then behind, then hold. Lack
      // of room is what remains when none of them applies.
      ++(!open ? s_fg_np_brk : behind ? s_fg_np_stale : held ? s_fg_np_held : s_fg_np_room);
      return 0;
    }
  }
  const uint64_t m0 = rt_now_ns();
  s_fg_plan_ns = m0 - now0;
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  cfg.partial = cfg.mode = s_fg_reproject;
  int ok;
  if (s_fg_reproject) {
    cfg.min_inlier_frac = 0.3f;
    ok = fit_into(*older, *newer, cfg);
    s_fg_src_older = 0;
  } else {
    // The redraw method first tries the older list as its source and keeps it only if the fit
    // succeeds and its main view has a positive z translation. Otherwise the fit is redone with
    // the newer list as source, which overwrites both s_fg_fit and the labels.
    ok = fit_into(*newer, *older, cfg);
    s_fg_src_older = ok && s_fg_fit.view[main_view(s_fg_fit)].t[2] > 0;
    if (!s_fg_src_older) ok = fit_into(*older, *newer, cfg);
  }
  s_fg_fit_ns = rt_now_ns() - m0;
  s_fg_match_ms = double(s_fg_fit_ns) * 1e-6;
  const FgCaptureList* src = s_fg_src_older ? older : newer;
  if (ok && src->wide)
    for (uint32_t v = 0; v < s_fg_fit.views; ++v) {
      float* r = s_fg_fit.view[v].rect;
      // A view spanning the whole display is stretched over the wide margins too. With a width of
      // 320 and a margin of 53, the rectangle 0..319 becomes -53..372.
      if (r[0] <= 0 && r[2] >= float(src->buf[2] - 1)) {
        r[0] -= float(src->wide_off);
        r[2] += float(src->wide_off);
      }
    }
  if (ok) {
    // Trial placement of the first generated frame, to catch a camera that would pass through
    // geometry. For n = 2, g is 1/3; an older source is placed at 2/3 because its fit runs from
    // the newer list back to the older.
    const double g = 1.0 / (n + 1);
    // Reused from present to present: planning allocates only as lists grow.
    static std::vector<float> x, y;
    try {
      x.resize(size_t(src->prims.count) * 3 + 3);
      y.resize(x.size());
    } catch (const std::bad_alloc&) {
      return 0;
    }
    fg_cam_place(&src->prims, &s_fg_fit, s_fg_verts, s_fg_src_older ? 1 - g : g, x.data(), y.data(), nullptr);
    if (s_fg_fit.clamped) {
      ok = 0;
      s_fg_fit.ok = 0;
      s_fg_fit.reason = "camera passes through geometry";
    }
  }
  if (!ok) {
    s_fg_reject_why = s_fg_fit.reason;
    if (!s_fg_force) {
      ++s_fg_rejected;
      return 0;
    }
    // Forced: the frame is replayed as captured.
    for (uint32_t i = 0; i < s_fg_verts_n; ++i) s_fg_verts[i].state = 0;
    s_fg_src_older = 0;
  }
  // The command is copied because the payload belongs to the caller. Going through a temporary
  // keeps the old block owned if realloc fails.
  auto* copy = static_cast<uint8_t*>(std::realloc(s_fg_real_p, size));
  if (!copy) return 0;
  s_fg_real_p = copy;
  s_fg_real_p_bytes = size;
  std::memcpy(s_fg_real_p, payload, size);
  // The flag is up only around this one present, so no other present is taken for the real frame
  // to keep.
  s_fg_capture_real = 1;
  rth_present_payload(op, payload);
  s_fg_capture_real = 0;
  if (s_fg_reproject && s_raster_ok && s_fg_newer >= 0 && s_fg_newer < 4) {
    // Reprojection warps this picture between now and the next real frame.
    gl_flush_batches(0);
    const FgCaptureList& nl = s_fg_l[s_fg_newer];
    // Clips the displayed rows to the 512 lines of VRAM: ky = 400 with kh = 240 gives top = 400
    // and h = 112.
    const int top = std::clamp(ky, 0, 512), h = std::clamp(ky + kh, 0, 512) - top;
    // A local split shows this seat the surface of its own half, the
    // widened background on both sides of it included, which starts at the
    // base recorded with the frame. The list's positions are relative to the
    // present's origin, so a present of anything else (the whole display)
    // gets no picture and the frame falls back to the redraw.
    const bool local = nl.wide && rth_ws_viewport_width() > 0;
    const int base = local ? rth_ws_viewport_base() : kx;
    int slot = -1;
    // A surface qualifies only if its base is the origin of this present. When a wide frame finds
    // none, no snapshot is taken at all; the narrow surface is not used in its place.
    for (int i = 0; i < 4 && nl.wide && base == kx && slot < 0; ++i)
      if (s_wide_fbo[i] && s_wide_base[i] == base) slot = i;
    if (slot >= 0) {
      const int took = rp_snapshot(s_fg_newer, s_wide_fbo[slot], 0, top, g_wide_w, h, std::max(s_wide_as[slot], 1));
      s_rp_wide_snaps += took;
      if (local) s_rp_local_snaps += took;
    } else if (!nl.wide)
      rp_snapshot(s_fg_newer, s_hr_fbo, kx, top, kw, h, std::max(s_hr_scale, 1));
  }
  s_fg_k = 1;
  s_fg_n = s_fg_last_n = n;
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_t0 = now0;
  s_fg_flip_ns = uint64_t(interval * 1e9);
  s_fg_step_ns = uint64_t(fg_step_s(interval, s_fg_refresh_hz, n) * 1e9);
  // A due time left by the previous plan is kept if it lies between now and one step ahead, which
  // preserves the cadence across flips. Anything else restarts from now.
  if (s_fg_due < now0 || s_fg_due > now0 + s_fg_step_ns) s_fg_due = now0;
  s_fg_pending = 1;
  s_fg_bp_seen = rt_backpressure_events();
  // The first tick runs at once, after the whole plan is in place. A nonzero result is the time at
  // which the render thread must tick again.
  const uint64_t due = fg_tick_step(rt_now_ns());
  if (due) rt_tick_at(due);
  return 1;
}

// ---- controls -------------------------------------------------------------------------------------------

int gl_renderer_frame_generation() { return s_fg_on; }
int gl_renderer_frame_generation_method() { return s_fg_reproject ? 1 : 0; }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
  s_fg_refresh_pub.store(refresh_hz, std::memory_order_relaxed);
  if (guest_hz > 1) s_fg_guest_pub.store(guest_hz, std::memory_order_relaxed);
}

// A zero, negative or NaN duration becomes 0.1 s, and reprojection then caps it at 0.05 s. Holds
// of kind 1 do not apply to reprojection.
void gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (!s_fg_on) return;
  if (kind == 1 && s_fg_reproject) return;
  if (!(seconds > 0)) seconds = 0.1;
  if (s_fg_reproject && seconds > 0.05) seconds = 0.05;
  s_fg_hold_reason.store("dynres stepped down");
  const uint64_t until = rt_now_ns() + uint64_t(seconds * 1e9);
  uint64_t cur = s_fg_hold_until.load(std::memory_order_relaxed);
  // Raises the deadline to the later of the two. A failed exchange reloads cur, so a shorter hold
  // cannot cut short a longer one set meanwhile by another thread.
  while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until, std::memory_order_relaxed)) {
  }
}

double gl_renderer_frame_gen_hold_left() {
  const uint64_t until = s_fg_hold_until.load(std::memory_order_relaxed), now = rt_now_ns();
  return until > now ? secs(until - now) : 0;
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
  if (generated) *generated = __atomic_load_n(&s_fg_generated, __ATOMIC_RELAXED);
  if (real) *real = __atomic_load_n(&s_fg_real_presents, __ATOMIC_RELAXED);
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
  uint64_t g, m, c;
  for (;;) {
    const uint32_t s0 = s_fg_gen_cost_seq.load(std::memory_order_acquire);
    g = __atomic_load_n(&s_fg_generated, __ATOMIC_RELAXED);
    m = __atomic_load_n(&s_fg_gen_measured, __ATOMIC_RELAXED);
    c = __atomic_load_n(&s_fg_gen_cost_ns, __ATOMIC_RELAXED);
    // The three values are accepted only if the sequence was even and did not change: 4 before and
    // after passes, while 5, or 4 then 6, reads again.
    if (!(s0 & 1) && s_fg_gen_cost_seq.load(std::memory_order_acquire) == s0) break;
  }
  if (generated) *generated = g;
  if (measured) *measured = m;
  if (cost_ns) *cost_ns = c;
}

// Share of the flip interval the guest's own drawing may use once the generated frames are paid
// for; 1.0 means no reduction and is the answer whenever a needed figure is missing. With 33.4 ms,
// four slots, a cost of 2 ms and a swap of 1 ms: (28.4 - 9) / 33.4, about 0.58.
double gl_renderer_frame_gen_real_share() {
  if (!s_fg_on || !s_rth_on || gl_rth_is_render_thread() || gl_rth_holds_context() || !rth_recording()) return 1.0;
  if (s_fg_flip_vb <= 1) return 1.0;
  const double interval = s_fg_flip_vb / guest_hz(), refresh = s_fg_refresh_pub.load(std::memory_order_relaxed);
  if (!(interval > 0) || !(refresh > 0)) return 1.0;
  const int slots = fg_slots(interval, refresh);
  const double cost = s_fg_cost_ema_pub.load(std::memory_order_relaxed);
  if (slots < 2 || !(cost > 0)) return 1.0;
  return std::clamp((0.85 * interval - (cost + s_fg_swap_ema) * (slots - 1)) / interval, 0.35, 1.0);
}

// Records one triangle as 21 words: keys in 0-2, x and y pairs in 3-8, cx, cy and cz triples in
// 9-17, h in 18-20. An invalid vertex is marked by key 0, though its other words are still filled.
// Whatever replays the record must use the same layout.
void gl_renderer_fg_source(const GpuFgTriangle* t) {
  if (!t || !s_fg_on || !s_rth_on || gl_rth_is_render_thread() || gl_rth_holds_context() || !rth_recording()) return;
  uint32_t w[21];
  for (int k = 0; k < 3; ++k) {
    w[k] = t->valid[k] ? t->source[k].key : 0;
    w[3 + 2 * k] = uint32_t(t->x[k]);
    w[4 + 2 * k] = uint32_t(t->y[k]);
    w[9 + 3 * k] = uint32_t(t->source[k].cx);
    w[10 + 3 * k] = uint32_t(t->source[k].cy);
    w[11 + 3 * k] = uint32_t(t->source[k].cz);
    w[18 + k] = t->source[k].h;
  }
  rth_rec_ints(38, 0, 21, w);
}

// ---- status ------------------------------------------------------------------------------------------------

int gl_renderer_frame_gen_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const FgCamFit& f = s_fg_fit;
  uint32_t pairs = 0, inliers = 0;
  for (uint32_t v = 0; v < f.views && v < 4; ++v) {
    pairs += f.view[v].pairs;
    inliers += f.view[v].inliers;
  }
  const int mv = f.views ? main_view(f) : 0;
  // The first quaternion component is the cosine of half the angle, so 0.9962 gives about 10
  // degrees. The absolute value treats q and -q as the same rotation, and the minimum keeps
  // rounding from pushing acos out of its domain.
  const double angle = f.views ? 2 * std::acos(std::min(std::fabs(f.view[mv].q[0]), 1.0)) * 180.0 / M_PI : 0;
  const double shift = f.views ? std::sqrt(f.view[mv].t[0] * f.view[mv].t[0] + f.view[mv].t[1] * f.view[mv].t[1] +
                                           f.view[mv].t[2] * f.view[mv].t[2])
                               : 0;
  const double now = secs(rt_now_ns());
  const double breaker_s = s_fg_brk_init && s_fg_brk.open_at > now ? s_fg_brk.open_at - now : 0;
  const auto str = [](const char* s) { return s ? s : ""; };
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const int n = std::snprintf(
      buf, size_t(size),
      "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
      "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
      "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
      "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%llu,\"breaker_s\":%.2f,"
      "\"trips\":%u,\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,"
      "\"gen_cold\":%u,\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,"
      "\"real_gpu_ms\":%.3f,\"ceiling\":%d,\"trips_late\":%d,\"trips_backed_up\":%d,\"trips_behind\":%d,"
      "\"place_camera\":%u,\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,"
      "\"skip_unplaced\":%llu,\"rp_older\":%d,\"pz_scale\":%.3f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.3f,"
      "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%u,\"rejected\":%llu,\"reject_why\":\"%s\","
      "\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%.3f,\"reprojected\":%d,"
      "\"reproject_fallback\":%d,\"reproject\":%d,\"rp_wide\":%d,\"rp_local\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,"
      "\"end_bp\":%llu,\"end_phase\":%llu",
      s_fg_on, s_fg_pending, s_fg_force, u(s_fg_generated), u(s_fg_real_presents), u(s_fg_flips), u(s_fg_dups),
      u(s_fg_flushed), u(s_fg_skipped_plan), s_fg_last_n, s_fg_slots, s_fg_flip_vb, s_fg_refresh_hz,
      s_fg_real_ema * 1e3, s_fg_cost.estimate * 1e3, s_fg_last_gen_cpu_ms, s_fg_last_gen_gpu_ms, s_fg_swap_ema * 1e3,
      s_fg_match_ms, f.prims, f.views, pairs, inliers, u(s_fg_src_seen), breaker_s, s_fg_brk.trips,
      str(s_fg_brk.reason), gl_renderer_frame_gen_hold_left(), str(s_fg_hold_why), u(s_swaps_total), s_fg_cost.accepted,
      s_fg_cost.discarded, s_fg_cost.probes, u(s_fg_ignored_late), u(s_fg_ignored_bp), s_fg_real_ema * 1e3,
      s_fg_real_gpu_ema * 1e3, s_fg_ceil_init ? s_fg_ceil.limit : 15, s_fg_trip_late, s_fg_trip_bp, s_fg_trip_behind,
      f.n_camera, f.n_own, f.n_inferred, f.n_static, u(s_fg_skip_unplaced), s_rp_older_frames, double(s_rp_pzs_last), angle, shift, f.clamped, f.spread,
      f.ok, u(s_fg_rejected), str(s_fg_reject_why), s_fg_noplan_why, s_rp_t_z, s_rp_t_w, s_rp_t_z + s_rp_t_w,
      double(s_rp_zn), s_rp_frames, s_rp_fallback, s_fg_reproject, s_rp_wide_snaps, s_rp_local_snaps,
      u(s_fg_np_room), u(s_fg_np_held), u(s_fg_np_stale), u(s_fg_np_brk), u(s_fg_end_ahead), u(s_fg_end_bp),
      u(s_fg_end_phase));
  if (n < 0) return 0;
  return n >= size ? size - 1 : n;
}

// Returns 0 if the comparison could not be made, otherwise 1 plus the number of samples. With no
// mismatch the box stays inverted at {1024, 512, -1, -1}. Each output may be null; xy and values
// need room for eight entries.
int gl_renderer_vram_diff(uint32_t* mismatches, int bbox[4], int (*xy)[2], uint32_t* values) {
  gl_rth_acquire("vram_diff");
  if (!s_ctx || !s_raster_ok || !s_vram || !s_raw_fbo) return 0;
  std::unique_ptr<uint16_t[]> gl(new (std::nothrow) uint16_t[1024 * 512]);
  if (!gl) return 0;
  // Pending uploads and packing have to reach the raw surface before it is read, or work merely
  // queued would show up as mismatches.
  flush_cpu_upload();
  pack_flush();
  GLint align = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gl.get());
  // This goes through gl_bind_fb_redirect once the entry points are loaded, so 0 ends up as the
  // producer slot while the present thread runs.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  uint32_t count = 0;
  int box[4] = {1024, 512, -1, -1};
  int samples = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint16_t sw = s_vram[y * 1024 + x], g = gl[size_t(y) * 1024 + x];
      if (sw == g) continue;
      // Samples mismatches 0, 977, 1954 and so on, eight at most, which spreads them over a large
      // damaged area instead of taking its first few pixels.
      if (count % 977 == 0 && samples < 8) {
        if (xy) {
          xy[samples][0] = x;
          xy[samples][1] = y;
        }
        // The software value is in the high half and the GL value in the low half.
        if (values) values[samples] = uint32_t(sw) << 16 | g;
        ++samples;
      }
      ++count;
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
  if (mismatches) *mismatches = count;
  if (bbox) std::memcpy(bbox, box, sizeof box);
  return 1 + samples;
}

// Returns the planner to its state without a context. Setting s_fg_k to 1 and s_fg_n to 0 reads as
// no frames left, and s_fg_qok at -1 keeps read_gpu_costs away from query names of the old
// context.
void fg_reset_statics() {
  fg_surfaces_free();  // the names only: their objects went with the context
  std::free(s_fg_verts);
  s_fg_verts = nullptr;
  s_fg_verts_n = 0;
  std::free(s_fg_real_p);
  s_fg_real_p = nullptr;
  s_fg_real_p_bytes = 0;
  s_fg_fit = FgCamFit{};
  s_fg_brk_init = s_fg_cost_init = s_fg_ceil_init = 0;
  s_fg_pending = s_fg_n = 0;
  s_fg_k = 1;
  s_fg_pa = s_fg_pb = -1;
  s_fg_nbuf = 0;
  s_fg_cur_buf = -1;
  s_fg_have_last = 0;
  s_fg_qok = -1;
  s_fg_qh = s_fg_qt = 0;
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = s_fg_real_kept = 0;
  s_fg_pace = FgPace{};
}
