// The render-pass calls that game plugins make (see render_pass.h): the
// status, the planner with the queued presenter's backoff, plain passes and
// the whole-frame form, local views, render views, guest spans inside a
// pass, frame-trace stage timing, and switching interpolation over to
// in-between frames from passes. Main thread, from plugin hooks.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/frame_trace.h"
#include "render/enhance/enhance_mod_services.h"
#include "render/enhance/render_pass.h"
#include "render/enhance/render_pass_neighbours.h"
#include "render/enhance/xr_stereo.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"

namespace {

// Turns plugin calls into render transactions and keeps the little state they share: a backoff
// record, the last blend decision and 29 stage timers. A plan call asks the GL backend for phases
// and, when the backend queues its presents, lets the backoff veto them. The whole-frame form then
// runs one pass per granted phase through the same entry points a plugin can call itself. View and
// guest-span calls work inside a running pass and return 0 outside one. Stage timers depend on the
// transaction naming an eye first.
RenderPassBackoff s_backoff = {0, 0, 0, 0, 0, 15};
// The -1 matches neither 0 nor 1, so the next frame call is certain to send the host a blend mode.
int s_crossfade_refused = -1;  // passes refused or disabled at the last frame call, -1 unknown

// Frame-trace stage timers, accepted only while a stereo eye's sub-stage is
// open (the transaction opens it for a traced eye).
struct StageTimer {
  int open;
  uint64_t start;
};
// Indexed 0..28; begin and end refuse anything above 28, so the bound in both must move with this
// size.
StageTimer s_stages[29];
int s_eye_substage_open = 0;

bool inside_pass() { return g_psx_render_pass_active != 0; }

// With PSX_VERBOSE, each plan and each pass say what they did: how many
// extra pictures were planned of those wanted, and each pass's phase and
// whether it drew (after whatever the guest printed while it ran).
int s_verbose = -1;  // PSX_VERBOSE, read once
bool verbose() {
  if (s_verbose < 0) s_verbose = psx_env_verbose();
  return s_verbose != 0;
}

// Passes the planned count through, so a return statement can log and return in one step. A plan
// that wanted nothing is not logged.
uint32_t note_plan(uint32_t planned, uint32_t wanted) {
  if (wanted && verbose()) std::fprintf(stderr, "render pass: planned %u of %u\n", planned, wanted);
  return planned;
}

int host_set_blend(int mode) { return g_render_pass_host && g_render_pass_host->set_blend(mode); }

}  // namespace

// ---- pure rules ---------------------------------------------------------------------------------

void render_pass_backoff_reset(RenderPassBackoff* b) { *b = RenderPassBackoff{0, 0, 0, 0, 0, 15}; }

int render_pass_backoff_plan(RenderPassBackoff* b, int has_passes, uint64_t wait_now, uint64_t freq,
                             PsxRenderPassStats* stats, uint32_t wanted) {
  // Counts the wanted images here, so a caller that gets 0 must not add them again. The refusal
  // itself is counted once, and only if something was wanted.
  auto refuse = [&]() {
    b->ran_last = 0;
    stats->wanted += wanted;
    if (wanted) ++stats->refused;
    return 0;
  };
  // A plan without passes moves the mark but leaves the streaks and the remaining rest as they
  // are.
  if (!has_passes) {
    b->mark = wait_now;
    return refuse();
  }
  if (b->ran_last) {
    // With a 10 MHz counter, 2000 ticks of wait are 0.2 ms and count as low, while 5000 ticks are
    // 0.5 ms and count as good. A zero frequency reads as no wait, thus low.
    const double waited_ms = freq ? double(wait_now - b->mark) * 1000.0 / double(freq) : 0.0;
    if (waited_ms < 0.3) {
      b->good_streak = 0;
      if (++b->low_streak >= 3) {
        b->low_streak = 0;
        ++stats->rests;
        b->rest = b->length;
        // Successive rests last 15, 30, 60, 120, 240 and then 480 plans; 480 fails the test and
        // stays the longest.
        if (b->length <= 479) b->length *= 2;
      }
    } else {
      b->low_streak = 0;
      // The 600th good plan in a row brings the rest length back to 15. A single low one restarts
      // that count.
      if (++b->good_streak > 599) b->length = 15;
    }
  }
  b->mark = wait_now;
  // The call that starts a rest also spends its first step: with a length of 15, this call and the
  // next 14 are refused.
  if (b->rest > 0) {
    --b->rest;
    ++stats->budget_shed;
    return refuse();
  }
  b->ran_last = 1;
  return 1;
}

// The size is tested before the other fields are read, so a shorter record is rejected without
// touching them. Rotation entries are fixed point with 4096 as 1.0. The basis may exceed 1 by
// 0.001, which leaves room for rounding in a computed rotation, and the finite tests keep NaN from
// slipping past the range comparisons.
int render_pass_view_valid(const PSXModRenderView* v) {
  if (!v || v->size < sizeof(PSXModRenderView)) return 0;
  for (int32_t r : v->rotation)
    if (r < -4096 || r > 4096) return 0;
  for (int32_t t : v->translation)
    if (t < -65536 || t > 65536) return 0;
  if (v->projection_override > 1 || v->projection_distance > 65535) return 0;
  if (v->projection_override == 1 && (v->projection_w <= 0 || v->projection_h <= 0)) return 0;
  if (v->camera_kind > 1) return 0;
  if (v->camera_kind == 1) {
    for (double c : v->basis)
      if (!std::isfinite(c) || std::fabs(c) > 1.001) return 0;
    for (double p : v->position)
      if (!std::isfinite(p) || std::fabs(p) > 65536.0) return 0;
  }
  return 1;
}

// Maps unusable text to 0, the same value as "display". "60" gives 60; "60Hz" gives 0 because text
// is left after the number, and a number too big for long saturates and fails the upper limit.
int render_pass_rate_from_option(const char* text) {
  if (!text || !text[0] || std::strcmp(text, "display") == 0) return 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || v < 0 || v > 100000) return 0;
  return int(v);
}

// ---- the interface ------------------------------------------------------------------------------

extern "C" uint32_t psx_mod_render_pass_status(void) { return transaction_status(TRANSACTION_PASS); }

extern "C" uint32_t psx_mod_render_pass_plan(uint32_t span, uint32_t offset, uint32_t* phases, uint32_t capacity) {
  // Comes before the argument checks, so even a refused plan call closes the generation.
  render_pass_close_generation();
  uint32_t wanted = 0;
  if (!phases || !capacity || span < 1 || span > 8 || offset > 8) return 0;
  if (transaction_status(TRANSACTION_PASS)) return 0;
  const RenderPassGlOps* gl = render_pass_gl_ops();
  PsxRenderPassStats* st = render_pass_stats_live();
  const uint32_t count = gl && gl->plan ? gl->plan(span, offset, phases, capacity, &wanted) : 0;
  // The backoff applies to a queued backend only. On a refusal the phases are already written to
  // the caller's array, but the returned 0 tells it to use none of them.
  if (gl && gl->queued && gl->queued()) {
    if (!render_pass_backoff_plan(&s_backoff, count > 0, psx_frame_pacer_wait_ticks(), SDL_GetPerformanceFrequency(),
                                  st, wanted))
      return note_plan(0, wanted);
    // The backoff adds wanted when it refuses, so the granted path adds it here and each plan is
    // counted once.
    st->wanted += wanted;
  } else {
    st->wanted += wanted;
    if (!count) {
      if (wanted) ++st->refused;
      return note_plan(0, wanted);
    }
  }
  render_pass_plan_opened(span);
  ++st->plans;
  st->planned += count;
  return note_plan(count, wanted);
}

extern "C" int psx_mod_render_pass(CPUState* cpu, const PSXModRenderPass* request, PsxRenderPassCallback callback,
                                   void* user) {
  const int drawn = render_transaction(cpu, request, callback, user, RENDER_MODE_PASS);
  if (request && verbose()) std::fprintf(stderr, "render pass: alpha %u drawn %d\n", request->alpha_q16, drawn);
  return drawn;
}

extern "C" int psx_mod_render_pass_frame(CPUState* cpu, const PSXModRenderPassFrame* frame,
                                         PsxRenderPassCallback callback, void* user) {
  const uint32_t st = psx_mod_render_pass_status();
  const int refused = st == PSX_RENDER_PASS_REFUSED || st == PSX_RENDER_PASS_DISABLED ? 1 : 0;
  // The host is told only when the state changes. This runs before the argument checks, so a call
  // with a bad frame record can still switch the blending.
  if (refused != s_crossfade_refused) {
    s_crossfade_refused = refused;
    // Refused: motion-adaptive blending stands in; otherwise hold, and the
    // passes supply the in-between frames.
    host_set_blend(refused ? 1 : 2);
  }
  if (!frame || !callback || !cpu || frame->size < sizeof(PSXModRenderPassFrame) || !frame->span || !frame->w ||
      !frame->h)
    return 0;
  uint32_t phases[16];
  const uint32_t n = psx_mod_render_pass_plan(frame->span, frame->offset, phases, 16);
  int drawn = 0;
  // A refused plan gives n = 0 and the loop does not run. The result sums what the passes return,
  // so it can be lower than the planned count when some do not draw.
  for (uint32_t i = 0; i < n; ++i) {
    const PSXModRenderPass req = {sizeof(PSXModRenderPass), phases[i], frame->x, frame->y, frame->w, frame->h};
    drawn += psx_mod_render_pass(cpu, &req, callback, user);
  }
  return drawn;
}

// Each host step is tried only if the one before it succeeded, and the result is that of the last,
// set_rate. A missing option or a failed read leaves the rate at 0, as "display" does.
extern "C" int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option,
                                                 int flip) {
  int rate = 0;
  if (package && feature && option) {
    char value[16] = {0};
    if (enhance_mod_option_value(package, feature, option, value, sizeof(value))) rate = render_pass_rate_from_option(value);
  }
  // Forgets the last decision, because the blend mode set below may not be the one the frame call
  // last chose.
  s_crossfade_refused = -1;
  const RenderPassHostOps* host = g_render_pass_host;
  if (!host || !host->set_source(1, 0)) return 0;
  if (!psx_mod_set_render_pass_flip(flip)) return 0;
  if (!host->set_blend(2)) return 0;
  return host->set_rate(rate);
}

// Returns 1 for a valid flip even when no backend is there to take it; 0 means the argument was
// wrong.
extern "C" int psx_mod_set_render_pass_flip(int flip) {
  if (flip != 0 && flip != 1) return 0;
  const RenderPassGlOps* gl = render_pass_gl_ops();
  if (gl && gl->set_flip_shown) gl->set_flip_shown(flip);
  return 1;
}

extern "C" int psx_mod_render_local_view(CPUState* cpu, const PSXModRenderPass* request,
                                         PsxRenderPassCallback callback, void* user) {
  PsxRenderPassStats* st = render_pass_stats_live();
  ++st->local_attempts;
  // Widened before adding so the sum cannot wrap: x = 1000 with w = 100 gives 1100 and is refused.
  if (!request || request->size < sizeof(PSXModRenderPass) || uint32_t(request->x) + request->w > 1024 ||
      uint32_t(request->y) + request->h > 512) {
    ++st->argument_refused;
    render_pass_note_refusal("arguments", transaction_status(TRANSACTION_LOCAL_VIEW), request);
    return 0;
  }
  // Works on a copy because the caller's request is const; a local view has no phase between two
  // frames.
  PSXModRenderPass req = *request;
  req.alpha_q16 = 0;
  return render_transaction(cpu, &req, callback, user, RENDER_MODE_LOCAL_VIEW);
}

extern "C" uint32_t psx_mod_render_local_view_status(void) { return transaction_status(TRANSACTION_LOCAL_VIEW); }

extern "C" int psx_mod_render_view(const PSXModRenderView* view) {
  if (!inside_pass() || !render_pass_view_valid(view)) return 0;
  // The GTE reads the record in its own order: the rotation, view offset,
  // projection and camera words line up word for word.
  gte_render_pose_set(view);
  return 1;
}

// Replaces the view offset of the current pose and keeps its other fields, so repeated calls do
// not add up.
extern "C" int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
  if (!inside_pass()) return 0;
  uint8_t pose[176];
  gte_render_pose_get(pose);
  uint32_t size;
  // The first word is the record's size, and 0 marks an empty pose.
  std::memcpy(&size, pose, 4);
  if (!size) {
    // No pose yet: an identity pose that only moves the view.
    std::memset(pose, 0, sizeof(pose));
    const uint32_t sz = 176;
    std::memcpy(pose, &sz, 4);
    const int32_t one = 4096;
    // The 3x3 rotation of 32-bit words starts at byte 4. Its diagonal entries 0, 4 and 8 lie 0, 16
    // and 32 bytes further on, and 4096 is 1.0.
    std::memcpy(pose + 4, &one, 4);
    std::memcpy(pose + 4 + 16, &one, 4);
    std::memcpy(pose + 4 + 32, &one, 4);
  }
  const int32_t v[3] = {x, y, z};
  // Byte 40 follows the size word and nine rotation words: 4 + 9 x 4.
  std::memcpy(pose + 40, v, sizeof(v));
  gte_render_pose_set(pose);
  return 1;
}

extern "C" int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t end) {
  PsxRenderPassStats* st = render_pass_stats_live();
  if (!inside_pass() || !cpu) return 0;
  if (dirty_ram_run_span(cpu, start, end, 1000000)) {
    ++st->spans;
    return 1;
  }
  ++st->span_failures;
  return 0;
}

// Clears the timers on every change of eye, so an end call without a begin in the new sub-stage
// records nothing. A value other than 0 or 1 closes the sub-stage.
void render_pass_stage_timers_set_eye(int eye) {
  for (StageTimer& t : s_stages) t = StageTimer{0, 0};
  s_eye_substage_open = eye == 0 || eye == 1;
}

extern "C" void psx_mod_frame_trace_stage_begin(uint32_t index) {
  if (!s_eye_substage_open || index > 28) return;
  s_stages[index].open = 1;
  s_stages[index].start = SDL_GetPerformanceCounter();
}

extern "C" void psx_mod_frame_trace_stage_end(uint32_t index) {
  // Tests the timer alone, not the sub-stage, since changing the eye has already cleared open
  // timers.
  if (index > 28 || !s_stages[index].open) return;
  static double us_per_tick = 0;
  if (us_per_tick == 0) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    // At 10 MHz a tick is 0.1 us, so 25000 ticks are recorded as 2500 us.
    us_per_tick = f ? 1e6 / double(f) : 1.0;
  }
  psx_frame_trace_add(index, uint64_t(double(SDL_GetPerformanceCounter() - s_stages[index].start) * us_per_tick));
  s_stages[index].open = 0;
}

extern "C" void psx_mod_frame_trace_note(const char* text) {
  if (!text) return;
  psx_frame_trace_note(text);
  psx_frame_trace_flag(32);
}
