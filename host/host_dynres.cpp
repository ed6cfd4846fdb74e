// The host's control of dynamic resolution (see host_dynres.h). Levels are
// internal scales of the OpenGL renderer; the floor comes from the settings
// (lines, or the display's), the ceiling from the renderer.
#include "host/host_dynres.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_server.h"
#include "diag/psx_diag.h"
#include "host/host_quality.h"
#include "net/session/netplay_bridge.h"
#include "render/link/host_render_services.h"
#include "render/enhance/dynres.h"
#include "render/enhance/dynres_rt.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_settings.h"
#include "render/gl/present_thread.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

// The background overlay compiler is running (codegen).
int autocompile_busy();
// Netplay is replaying frames after a rollback (the netplay session).
int psx_netplay_is_resimulating();

namespace {

// All state of the dynamic-resolution control. `vb` is the controller fed while no render thread
// runs, `rt` the one fed while it does. The `last_*` and `*_base` members mostly keep the previous
// reading of counters that only grow, so a tick works with differences. dynres_setup replaces the
// whole struct, so every member must be valid as zero.
struct HostDynres {
  int active;
  DynresState vb;
  uint64_t last_counter, last_pacer;
  PsxHostLedger last_ledger;
  int have_baseline;
  uint64_t pacer_wait;
  // Time spent in step_to since the last tick, in performance-counter ticks; the tick takes it out
  // of the busy time and clears it.
  uint64_t step_ticks;
  int win_w, win_h;
  int game_started;
  // Seconds of hold waiting for the next tick, which uses them once and clears them.
  double pending_load_hold;
  const char* hold_reason;
  uint64_t trace_windows;
  int last_from, last_to;
  double last_ms, last_interval_ms;
  int step_happened;
  std::FILE* trace;
  double trace_start;
  // The render-thread state seen by the last tick. A difference from the renderer's current state
  // is what makes the tick change controllers.
  int rt_mode;
  DynrtState rt;
  GlRthCosts rt_base;
  uint64_t wait_base;
  uint64_t pt_presents_base;
  int pt_was_running;
  uint64_t fg_gen_base, fg_meas_base, fg_ns_base;
  // Seconds per generated frame, and the cost gathered since a tick last charged or dropped it.
  double fg_cost_per_frame, fg_acc;
  uint64_t rt_windows_written;
  int rt_header;
  double cpu_ms_sum, gpu_ms_sum;
  uint64_t cpu_frames, gpu_frames;
  double cpu_ms_avg, gpu_ms_avg;
  double last_now;
};

HostDynres g;
// Kept outside `g` so that the reset in dynres_setup leaves a test's clock in place.
double (*s_clock)() = nullptr;

double now_s() {
  if (s_clock) return s_clock();
  return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}

bool renderer_active() { return g_gl_active && gr_backend() == GR_BACKEND_OPENGL; }

// An environment value of 0 or more outranks the setting; a negative one means it was not given.
int wanted() { return g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres; }

int current_scale() {
  PsxGlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  return st.scale;
}

void trace_row(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_row(const char* fmt, ...) {
  if (!g.trace) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g.trace, fmt, ap);
  va_end(ap);
  // Flushed after each row, so the file can be followed while the program runs.
  std::fflush(g.trace);
}

// A step to `level` now, booked for the trace and the step-cost estimate.
void step_to(int level) {
  const int from = current_scale();
  if (level == from) return;
  const uint64_t t0 = SDL_GetPerformanceCounter();
  // A refused step books nothing, so the cost estimate and the trace see completed steps only.
  if (!gl_renderer_step_internal_scale_now(level)) return;
  const uint64_t ticks = SDL_GetPerformanceCounter() - t0;
  const double seconds = double(ticks) / double(SDL_GetPerformanceFrequency());
  // Booked on the vblank controller even while the render-thread one is choosing the levels.
  dynres_note_step_cost(&g.vb, seconds);
  g.last_from = from;
  g.last_to = level;
  g.last_ms = seconds * 1000.0;
  g.step_ticks += ticks;
  g.step_happened = 1;
}

// A positive level from PSX_DYNRES_FORCE; 0 when unset, said once when bad.
int env_force() {
  const char* v = std::getenv("PSX_DYNRES_FORCE");
  if (!v || !*v) return 0;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  // Rejects text without digits, trailing characters ("4x"), values out of range for a long, zero
  // and negatives.
  if (end == v || *end || errno || n <= 0) {
    std::printf("kelvane: PSX_DYNRES_FORCE=%s is not a positive level; ignored\n", v);
    std::fflush(stdout);
    return 0;
  }
  // Limited while still a long, so a huge value cannot wrap when narrowed to int.
  return n > kDynresMaxLevel ? kDynresMaxLevel : int(n);
}

// The display's lines, capped by g_video_match_max_lines when that is positive.
int display_lines() {
  const int lines = quality_display_lines(sdl_window);
  return g_video_match_max_lines > 0 ? std::min(lines, g_video_match_max_lines) : lines;
}

}  // namespace

void dynres_set_clock(double (*clock)()) { s_clock = clock; }

// The longest request wins: arming 1 s after 3 s still leaves 3 s for the next tick.
void dynres_arm_savestate_hold(double seconds) { g.pending_load_hold = std::max(g.pending_load_hold, seconds); }

void dynres_note_pacer_wait(unsigned long long ticks) {
  if (g.active) g.pacer_wait += ticks;
}

// Starts over from the current settings: works out floor and ceiling, initialises both controllers
// alike, since the render thread may start or stop at any later tick, then applies
// PSX_DYNRES_FORCE and opens the trace.
void dynres_setup() {
  // Closed first because the assignment below would lose the handle.
  if (g.trace) std::fclose(g.trace);
  // This also clears have_baseline, so the next active tick only takes new readings, and drops a
  // hold armed but not yet taken.
  g = HostDynres{};
  g.hold_reason = "";
  const int ceiling = renderer_active() ? gl_renderer_dynamic_resolution_ceiling() : 0;
  // With a ceiling below 2 there is no second level to move to; `g.active` stays 0 and the tick
  // returns at once.
  if (ceiling < 2) {
    if (wanted() && renderer_active()) {
      std::printf(
          "kelvane: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
          "dual raster)\n");
      std::fflush(stdout);
    }
    return;
  }
  const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  const int request = quality_resolution_request();
  // A non-zero environment floor replaces the setting. The value -1 is resolved below: first to
  // the requested resolution if there is one, else to the display's lines.
  int floor_lines = g_video_dynres_min_env ? g_video_dynres_min_env : g_video_dynres_min;
  if (floor_lines == -1 && request) floor_lines = request;
  if (floor_lines == -1) floor_lines = display_lines();
  int floor = 1;
  // Lines become a scale by rounding up, so the floor never shows fewer lines than asked unless
  // the ceiling limits it. With ref 240, 1080 lines give (1080 + 239) / 240 = 5. Values up to ref
  // leave the floor at 1.
  if (floor_lines > 1 && floor_lines > ref) floor = std::clamp((floor_lines + ref - 1) / ref, 1, ceiling);
  floor = std::min(floor, ceiling);
  g.active = ceiling > floor ? 1 : 0;
  const bool start_low = g_video_dynres_start_min && wanted();
  const int start = start_low ? floor : ceiling;
  dynres_init(&g.vb, nullptr, floor, ceiling, start);
  dynrt_init(&g.rt, nullptr, floor, ceiling, start);
  // The controllers were told they start at the floor, so the renderer has to be brought there
  // too.
  if (start_low && ceiling > floor) step_to(floor);
  // A forced level activates the control even when floor and ceiling are equal. Both controllers
  // get it, so it holds whichever one is in use.
  if (const int forced = env_force()) {
    g.active = 1;
    dynrt_force(&g.rt, forced);
    step_to(dynres_force(&g.vb, forced));
  }
  // Opened for writing from the start, so each setup with a usable ceiling begins an empty file.
  // If opening fails, trace_row simply does nothing.
  if (const char* path = std::getenv("PSX_DYNRES_TRACE"); path && *path) {
    g.trace = std::fopen(path, "w");
    trace_row("t_s,level,load,late,vblank_hz,decision\n");
  }
  g.trace_start = now_s();
  std::printf("kelvane: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
              g.active ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * ref, ceiling * ref);
  std::fflush(stdout);
}

void dynres_apply_settings() {
  // The renderer's switch is set before dynres_setup runs, because the setup asks the renderer for
  // its ceiling.
  if (!renderer_active()) return;
  // Switched off, the renderer goes back to its full scale at the next
  // presentation; switched on, it prepares its step resources now.
  gl_renderer_set_dynamic_resolution(wanted() ? 1 : 0);
  dynres_setup();
}

// Reads the counters, turns them into times for the interval since the last tick, settles the
// holds, changes controller if the render thread came or went, feeds one sample to the controller
// in use and steps to the level it returns.
void dynres_tick() {
  if (!g.active || !renderer_active()) return;
  const uint64_t counter = SDL_GetPerformanceCounter();
  const double freq = double(SDL_GetPerformanceFrequency());
  PsxHostLedger ledger{};
  gl_renderer_host_ledger(&ledger);
  const double now = now_s();
  // The first tick has no earlier readings to subtract, so it stores the baseline and takes no
  // sample.
  if (!g.have_baseline) {
    g.have_baseline = 1;
    g.last_counter = counter;
    g.last_pacer = g.pacer_wait;
    g.last_ledger = ledger;
    g.trace_windows = g.vb.windows;
    g.last_now = now;
    return;
  }
  const double w = now - g.last_now;
  g.last_now = now;
  // The frame period in seconds; the other times here are in seconds as well.
  const double P = g_frame_period_ms / 1000.0;
  const double pacer = double(g.pacer_wait - g.last_pacer) / freq;
  const double idle = double(ledger.idle - g.last_ledger.idle) / freq;
  const double D = double(ledger.pass - g.last_ledger.pass) / freq;
  double A = double(ledger.swap - g.last_ledger.swap) / freq;
  const double W = double(ledger.interp_work - g.last_ledger.interp_work) / freq;
  const uint64_t n = ledger.interp_presents - g.last_ledger.interp_presents;
  // Interpolation work for all presents but one, taken as equal shares. With 2 presents and 4 ms
  // of work, F is 2 ms; with one present or none it is 0, and the work stays in the busy time.
  const double F = n > 1 ? W * double(n - 1) / double(n) : 0;
  // In a late interval without any `pass` time, the swap time is not subtracted, so it counts as
  // busy.
  if (w > P * g.vb.p.late_factor && D == 0) A = 0;
  g.last_counter = counter;
  g.last_pacer = g.pacer_wait;
  g.last_ledger = ledger;
  const double step_s = double(g.step_ticks) / freq;
  g.step_ticks = 0;

  const double t = now - g.trace_start;
  // The step came after the previous tick's readings, so `w` is the interval that contains it;
  // that is why its row is written only now.
  if (g.step_happened) {
    g.step_happened = 0;
    g.last_interval_ms = w * 1000.0;
    trace_row("%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t, g.last_to, g.last_from, g.last_to, g.last_ms,
              g.last_interval_ms);
  }

  // Holds, later ones over earlier ones.
  const char* reason = nullptr;
  // `held` marks this one sample as held; `hold` is how many seconds the controller goes on
  // holding from now. Boot uses only the first, game entry and a resize only the second.
  bool held = false;
  double hold = 0;
  const int started = fntrace_is_game_started();
  bool entry = false;
  if (!started) {
    reason = "boot", held = true, hold = 0;
  } else if (!g.game_started) {
    // Latched, so game entry is noticed once per setup, at the first tick that sees the game
    // started.
    g.game_started = 1;
    entry = true;
    reason = "game entry", hold = 5;
  }
  // The assignments to `hold` replace earlier values, even longer ones: fast-forward during game
  // entry turns 5 s into 1 s.
  if (s_presentation_fast_forward) reason = "fast-forward", held = true, hold = 1;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.is_24bit || info.disabled || mdec_recently_active(2)) reason = "FMV or no display", held = true, hold = 1;
  // A resimulation runs frames the player never sees: its load says nothing
  // about the scale the shown frames can afford.
  const bool resim = psx_netplay_is_resimulating() != 0;
  if (autocompile_busy())
    reason = resim ? "resim" : "overlay compile", held = true, hold = 1;
  else if (resim)
    reason = "resim", held = true, hold = 1;
  int ww = 0, wh = 0;
  if (sdl_window) SDL_GL_GetDrawableSize(sdl_window, &ww, &wh);
  // A size of 0 by 0 means none was recorded yet, so the first reading does not count as a resize.
  const bool resized = (g.win_w || g.win_h) && (ww != g.win_w || wh != g.win_h);
  g.win_w = ww;
  g.win_h = wh;
  if (resized) reason = "window resize", hold = 1;
  bool long_load = false;
  if (g.pending_load_hold > 0) {
    long_load = g.pending_load_hold > 5;
    reason = "savestate load";
    // Unlike the cases above, this one cannot shorten a hold already chosen.
    hold = std::max(hold, g.pending_load_hold);
    g.pending_load_hold = 0;
  }
  // A game entry that nothing stronger overlaps. While the render thread runs, its hold is
  // shortened from 5 s to 0.5 s.
  const bool game_entry = entry && !held && !resized && !long_load;

  const int rt = gl_renderer_render_thread_active() ? 1 : 0;
  const int scale = current_scale();
  if (rt != g.rt_mode) {
    g.rt_mode = rt;
    if (!rt) {
      gl_renderer_render_thread_measure(0);
      // The forced level and the parameters are taken out before the controller holding them is
      // initialised again; bounds stay and the level starts at the scale the renderer has now.
      const int forced = g.vb.forced;
      DynresParams p = g.vb.p;
      dynres_init(&g.vb, &p, g.vb.floor, g.vb.ceiling, scale);
      if (forced) dynres_force(&g.vb, forced);
      dynres_hold(&g.vb, now, std::max(1.0, hold));
      g.hold_reason = reason ? reason : "render thread stopped";
    } else {
      // Measuring is switched on before the costs are read as the baseline, so later differences
      // cover the measured time only.
      gl_renderer_render_thread_measure(1);
      const int forced = g.rt.forced;
      DynrtParams p = g.rt.p;
      dynrt_init(&g.rt, &p, g.vb.floor, g.vb.ceiling, scale);
      if (forced) dynrt_force(&g.rt, forced);
      gl_renderer_render_thread_costs(&g.rt_base);
      PsxRtStats rs{};
      rt_get_stats(&rs);
      g.wait_base = rs.backpressure_ns + rs.ring_full_ns;
      // Makes the next sample unverified, because pt_presents_base may date from before the
      // change.
      g.pt_was_running = 0;
      // A change of controller holds for at least 1 s, except at a plain game entry.
      const double h = game_entry ? 0.5 : std::max(1.0, hold);
      if (reason && (std::strcmp(reason, "game entry") == 0 || std::strcmp(reason, "window resize") == 0))
        dynrt_arm_descent(&g.rt);
      dynrt_hold(&g.rt, now, h);
      g.hold_reason = reason ? reason : "render thread started";
    }
  } else if (rt) {
    if (game_entry) hold = std::min(hold, 0.5);
    if (reason) {
      if (std::strcmp(reason, "game entry") == 0 || std::strcmp(reason, "window resize") == 0)
        dynrt_arm_descent(&g.rt);
      // A reason may come without seconds (boot); then only the sample's held flag takes effect.
      if (hold > 0) dynrt_hold(&g.rt, now, hold);
      g.hold_reason = reason;
    } else {
      if (hold > 0) dynrt_hold(&g.rt, now, hold);
      // The reason stays visible in the status until the hold has run out.
      if (now >= g.rt.hold_until) g.hold_reason = "";
    }
  } else {
    if (hold > 0) dynres_hold(&g.vb, now, hold);
    if (reason)
      g.hold_reason = reason;
    else if (now >= g.vb.hold_until)
      g.hold_reason = "";
  }

  int level;
  if (!rt) {
    // What remains of the interval after waiting, presentation and steps. An interval of 16.7 ms
    // with 6 ms of pacer wait, 1 ms idle and 2 ms of swap leaves 7.7 ms busy.
    const double busy = w - pacer - idle - A - D - F - step_s;
    DynresSample smp{P, w, busy, held ? 1 : 0};
    level = dynres_sample(&g.vb, now, &smp);
    // One row per finished window, not per tick; the decision column is filled only if the
    // decision was made at this very tick.
    if (g.vb.windows != g.trace_windows) {
      g.trace_windows = g.vb.windows;
      trace_row("%.3f,%d,%.3f,%d,%.2f,%s\n", t, level, g.vb.load, g.vb.late, g.vb.vblank_hz,
                g.vb.decision_at == now && g.vb.last_reason ? g.vb.last_reason : "");
    }
  } else {
    GlRthCosts c{};
    gl_renderer_render_thread_costs(&c);
    PsxRtStats rs{};
    rt_get_stats(&rs);
    const uint64_t frames = c.frames - g.rt_base.frames;
    const double cost = double(c.cost_ns - g.rt_base.cost_ns) / 1e9;
    const uint64_t wait_ns = rs.backpressure_ns + rs.ring_full_ns;
    const double producer_wait = double(wait_ns - g.wait_base) / 1e9;
    g.cpu_ms_sum += double(c.cpu_ns - g.rt_base.cpu_ns) / 1e6;
    g.gpu_ms_sum += double(c.gpu_ns - g.rt_base.gpu_ns) / 1e6;
    g.cpu_frames += frames;
    g.gpu_frames += c.gpu_frames - g.rt_base.gpu_frames;
    g.rt_base = c;
    g.wait_base = wait_ns;
    uint64_t gen = 0, meas = 0, ns = 0;
    gl_renderer_frame_gen_costs(&gen, &meas, &ns);
    // The mean over the frames measured since the last tick; without new measurements the old mean
    // stays. If 3 measured frames took 6 ms, each costs 2 ms, and 2 newly generated ones add 4 ms
    // below.
    if (meas > g.fg_meas_base) g.fg_cost_per_frame = double(ns - g.fg_ns_base) / double(meas - g.fg_meas_base) / 1e9;
    g.fg_acc += double(gen - g.fg_gen_base) * g.fg_cost_per_frame;
    g.fg_gen_base = gen;
    g.fg_meas_base = meas;
    g.fg_ns_base = ns;
    double fg = 0;
    // Generated frames are charged to the next tick that also finished rendered frames, so their
    // cost is not lost in a tick without any. A held tick discards it.
    if (frames && !held) fg = g.fg_acc;
    if (frames || held) g.fg_acc = 0;
    PsxPtStats ps{};
    const int pt_on = pt_running();
    if (pt_on) pt_get_stats(&ps);
    // Read once per process: a value beginning with 0 turns the check of presents off, anything
    // else or no value leaves it on.
    static const int s_verify = [] {
      const char* v = std::getenv("PSX_DYNRES_OUTPUT_VERIFY");
      return v && v[0] == '0' ? 0 : 1;
    }();
    // The present thread must have run at the previous tick too, otherwise the difference in
    // presents has no valid start.
    const bool verified = s_verify && pt_on && g.pt_was_running;
    const double presents = verified ? double(ps.presents - g.pt_presents_base) : 0;
    g.pt_presents_base = ps.presents;
    g.pt_was_running = pt_on;
    // The generation cost is part of the total cost and is also passed by itself.
    DynrtSample smp{P, w, int(frames), cost + fg, producer_wait, held ? 1 : 0, fg, presents, verified ? 1 : 0};
    const int before = g.rt.level;
    level = dynrt_sample(&g.rt, now, &smp);
    // A step down and a load over budget ask for different frame-generation holds. The budget is 1
    // - over_margin, the same number the status reports.
    if (level < before)
      gl_renderer_frame_gen_hold(0, 0.25);
    else if (g.rt.over_count > 0 && g.rt.load >= 1.0 - g.rt.p.over_margin)
      gl_renderer_frame_gen_hold(1, 0.1);
    if (g.rt.windows != g.rt_windows_written) {
      g.rt_windows_written = g.rt.windows;
      // Averages per finished window, kept for the status until the next one ends; without frames
      // they are 0.
      g.cpu_ms_avg = g.cpu_frames ? g.cpu_ms_sum / double(g.cpu_frames) : 0;
      g.gpu_ms_avg = g.gpu_frames ? g.gpu_ms_sum / double(g.gpu_frames) : 0;
      g.cpu_ms_sum = g.gpu_ms_sum = 0;
      g.cpu_frames = g.gpu_frames = 0;
      // These rows have other columns than the header dynres_setup wrote, so a line starting with
      // # announces them once per setup.
      if (!g.rt_header) {
        g.rt_header = 1;
        trace_row("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
      }
      trace_row("%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t, level, g.rt.load, g.rt.bp_share, g.rt.guest_hz,
                g.cpu_ms_avg, g.gpu_ms_avg, g.rt.guest_bound,
                g.rt.decision_at == now && g.rt.last_reason ? g.rt.last_reason : "");
    }
  }
  // Stepping comes last, so its time falls into the next interval, where step_ticks removes it
  // from the vblank controller's busy time.
  if (level != scale) step_to(level);
}

// Scale and ceiling come from the renderer even when the control is inactive; the floor is then 0.
void psx_dynres_summary(int* active, int* scale, int* floor, int* ceiling) {
  if (active) *active = g.active;
  if (scale) *scale = current_scale();
  if (floor) *floor = g.active ? g.vb.floor : 0;
  if (ceiling) *ceiling = gl_renderer_dynamic_resolution_ceiling();
}

int psx_dynres_force(int level) {
  if (!g.active) return -1;
  // Only the controller in use at the last tick is forced; the other keeps its own forced level.
  const int want = g.rt_mode ? dynrt_force(&g.rt, level) : dynres_force(&g.vb, level);
  if (want != current_scale()) step_to(want);
  return want;
}

void dynres_up_blocked_text(char* text, int floor, int ceiling, const double* left) {
  text[0] = 0;
  size_t len = 0;
  bool first = true;
  // Stops at 32, the last index of the 33 entries in `left`.
  for (int l = std::max(floor, 1); l <= std::min(ceiling, 32); ++l) {
    // Written as a negation so that NaN is skipped along with zero and negative times.
    if (!(left[l] > 0) || len > 231) continue;
    // An endless block has no JSON number and becomes null: 12.5 s at level 3 and infinity at
    // level 4 give "3":12.5,"4":null.
    const int n = std::isfinite(left[l])
                      ? std::snprintf(text + len, 256 - len, "%s\"%d\":%.1f", first ? "" : ",", l, left[l])
                      : std::snprintf(text + len, 256 - len, "%s\"%d\":null", first ? "" : ",", l);
    if (n < 0 || size_t(n) >= 256 - len) {
      text[len] = 0;  // an entry that does not fit is left out whole
      break;
    }
    len += size_t(n);
    first = false;
  }
}

namespace {

// Members appended to a fixed buffer; a member that does not fit ends it.
struct Out {
  char* buf;
  size_t size, len;
  bool first = true;
  void raw(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (len >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so cut text puts `len` at `size`, and each later
    // call returns at the top.
    len = n < 0 ? size : std::min(size, len + size_t(n));
  }
  void key(const char* k) {
    raw("%s\"%s\":", first ? "" : ",", k);
    first = false;
  }
  void i(const char* k, long long v) { key(k), raw("%lld", v); }
  void u(const char* k, uint64_t v) { key(k), raw("%llu", (unsigned long long)v); }
  // Non-finite numbers have no JSON form: null.
  void f(const char* k, double v, int digits) {
    key(k);
    if (std::isfinite(v))
      raw("%.*f", digits, v);
    else
      raw("null");
  }
  void s(const char* k, const char* v) {
    char esc[256];
    json_escape_string(esc, sizeof esc, v ? v : "");
    key(k), raw("\"%s\"", esc);
  }
};

// Serves both controllers, which differ only in their type and in the function that tells the
// seconds a level stays blocked.
template <class C>
void up_blocked(Out* o, const C& ctl, double now, double (*blocked)(const C*, unsigned, double)) {
  double left[33] = {};
  for (int l = std::max(ctl.floor, 1); l <= std::min(ctl.ceiling, 32); ++l) left[l] = blocked(&ctl, unsigned(l), now);
  char text[256];
  dynres_up_blocked_text(text, ctl.floor, ctl.ceiling, left);
  o->key("up_blocked");
  o->raw("{%s}", text);
}

}  // namespace

int psx_dynres_status_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  Out o{buf, size, 0};
  const double now = now_s();
  PsxGlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  const int ceiling = gl_renderer_dynamic_resolution_ceiling();
  // The members follow the controller in use at the last tick; "mode" appears only for the render
  // thread.
  if (g.rt_mode) {
    const DynrtState& c = g.rt;
    o.s("mode", "render_thread");
    o.i("enabled", g.active), o.i("requested", wanted()), o.i("ceiling", ceiling);
    o.i("floor", g.active ? c.floor : 0), o.i("level", st.scale), o.i("internal_lines", st.scale * ref);
    o.i("forced", c.forced), o.f("load", c.load, 3), o.f("budget", 1.0 - c.p.over_margin, 3);
    o.f("bp_share", c.bp_share, 3), o.f("guest_hz", c.guest_hz, 2), o.f("cpu_ms", g.cpu_ms_avg, 3);
    o.f("gpu_ms", g.gpu_ms_avg, 3), o.i("guest_bound", c.guest_bound), o.i("over", c.over);
    o.f("scaled_share", c.scaled_share, 3), o.s("hold", g.hold_reason), o.f("hold_s", std::max(0.0, c.hold_until - now), 2);
    o.s("last_reason", c.last_reason);
    o.u("downs", c.downs), o.u("ups", c.ups), o.u("undos", c.undos), o.u("relapses", c.relapses);
    o.u("windows", c.windows), o.u("held_windows", c.held_windows), o.u("guest_bound_windows", c.guest_bound_windows);
    o.u("thin_windows", c.thin_windows), o.u("steps", st.steps);
    o.i("last_from", st.last_from), o.i("last_to", st.last_to), o.f("last_ms", st.last_ms, 3);
    GlRthCosts rc{};
    gl_renderer_render_thread_costs(&rc);
    o.u("frames_measured", rc.frames), o.u("gpu_frames", rc.gpu_frames), o.u("frames_dropped", rc.dropped);
    o.f("down_blocked_s", std::max(0.0, c.down_blocked_until - now), 1);
    up_blocked<DynrtState>(&o, c, now, dynrt_up_blocked_s);
    o.u("fast_downs", c.fast_downs), o.i("descent_armed", c.descent_armed);
    o.f("output_hz", c.output_hz, 2), o.i("output_valid", c.output_valid);
  } else {
    const DynresState& c = g.vb;
    o.i("enabled", g.active), o.i("requested", wanted()), o.i("ceiling", ceiling);
    o.i("floor", g.active ? c.floor : 0), o.i("level", st.scale), o.i("internal_lines", st.scale * ref);
    o.i("forced", c.forced), o.f("load", c.load, 3), o.i("late", c.late), o.f("vblank_hz", c.vblank_hz, 2);
    o.f("scaled_share", c.scaled_share, 3), o.s("hold", g.hold_reason), o.f("hold_s", std::max(0.0, c.hold_until - now), 2);
    o.s("last_reason", c.last_reason);
    o.u("downs", c.downs), o.u("ups", c.ups), o.u("undos", c.undos), o.u("relapses", c.relapses);
    o.u("windows", c.windows), o.u("held_windows", c.held_windows), o.u("steps", st.steps), o.u("deferred", st.deferred);
    o.i("last_from", st.last_from), o.i("last_to", st.last_to), o.f("last_ms", st.last_ms, 3);
    o.f("last_interval_ms", g.last_interval_ms, 3), o.f("last_prep_ms", st.prep_ms, 3), o.f("last_seed_ms", st.seed_ms, 3);
    o.f("last_rects_ms", st.rects_ms, 3), o.f("last_wide_ms", st.wide_ms, 3), o.u("hr_reallocs", st.hr_reallocs);
    o.u("wide_reallocs", st.wide_reallocs), o.f("step_cost_ms", c.step_cost * 1000.0, 3);
    o.f("down_blocked_s", std::max(0.0, c.down_blocked_until - now), 1);
    up_blocked<DynresState>(&o, c, now, dynres_up_blocked_s);
  }
  // After cut output `len` equals `size`, but the last byte is the terminator, so at most size - 1
  // is reported.
  return int(std::min(o.len, size - 1));
}

namespace {

// 64-bit FNV-1a over VRAM, row by row, low byte then high byte of each
// pixel, from the debug protocol's own starting value.
uint64_t vram_hash() {
  // Brings the CPU's copy of VRAM up to date before it is read below.
  gl_renderer_sync_cpu();
  const uint16_t* v = gpu_get_vram();
  uint64_t h = 0x14650FB0739D0383ull;
  if (!v) return h;
  for (int i = 0; i < 1024 * 512; ++i) {
    h = (h ^ (v[i] & 0xFFu)) * 0x100000001B3ull;
    h = (h ^ (v[i] >> 8)) * 0x100000001B3ull;
  }
  return h;
}

}  // namespace

int psx_dynres_check(const char* seq, char* steps, size_t steps_size, uint64_t* hash0, int* mismatches,
                     int* restored) {
  if (steps && steps_size) steps[0] = 0;
  PsxGlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  if (st.alloc_scale < 2) return -1;
  const int l0 = st.scale;
  const uint64_t h0 = vram_hash();
  int bad = 0;
  size_t len = 0;
  bool first = true;
  // `p` becomes null after the last entry, which ends the loop; "2,4,1" steps to 2, 4 and 1, as
  // atoi stops at each comma. The limit on `len` ends a long sequence early, but only when `steps`
  // is given.
  for (const char* p = seq; p && *p && len < 3936;) {
    const int to = std::atoi(p);
    // Goes to the renderer directly instead of through step_to, so these steps do not enter the
    // cost estimate or the trace.
    const int ok = gl_renderer_step_internal_scale_now(to);
    gl_renderer_dynres_stats(&st);
    // Compared with the hash from before the first step, so damage that persists counts again at
    // each later step.
    const bool same = vram_hash() == h0;
    bad += same ? 0 : 1;
    if (steps && len < steps_size) {
      const int n = std::snprintf(steps + len, steps_size - len,
                                  "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                                  first ? "" : ",", to, ok, st.scale, same ? 1 : 0,
                                  std::isfinite(st.last_ms) ? st.last_ms : 0.0, st.rects_kept);
      if (n > 0 && size_t(n) < steps_size - len) len += size_t(n);
    }
    first = false;
    const char* comma = std::strchr(p, ',');
    p = comma ? comma + 1 : nullptr;
  }
  gl_renderer_step_internal_scale_now(l0);
  // The step back to the starting level is checked too, so the mismatches can exceed the number of
  // entries by one.
  if (vram_hash() != h0) ++bad;
  if (hash0) *hash0 = h0;
  if (mismatches) *mismatches = bad;
  if (restored) *restored = l0;
  return 0;
}
