// Stereo pairs and read-back pairs over render transactions of kind 1. Both
// eyes start from the same checkpoint: when the guest's cycle or store
// count moved between them the pair is refused rather than showing two
// different moments. The second eye may reuse the first eye's checkpoint
// (the baseline): after a clean first eye, guest state equals the checkpoint
// already held, so only the GPU's part is taken again.
#include "render/enhance/xr_stereo.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/frame_trace.h"
#include "platform/plat_time.h"
#include "render/enhance/render_pass_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"

// Draws two eyes one after the other as separate render transactions and hands them on as one
// pair, either published for stereo display or read back as pixels. Both routes set a busy flag,
// fix a cycle and store count at the start and compare against it between the eyes. The stereo
// route first asks a shedding policy whether the time budget allows a pair, and feeds each pair's
// duration back to it. The globals declared here carry the capture mode, the baseline state and an
// eye's failure reason between this code and the transaction.
int g_stereo_capture_only = 0, g_stereo_capture_pair = 0, g_stereo_baseline_ready = 0;
const char* g_stereo_eye_reason = nullptr;

namespace {

PsxStereoStats s_stats;
StereoShedPolicy s_policy;
int s_policy_ready = 0;
int s_busy = 0;
// The period and size the shedding policy was last reset for. All zeros means none yet, which a
// later change does not count as a budget reset.
struct Geometry {
  uint32_t period;
  int w, h, valid;
} s_geo{};
double s_xr_budget = 0;
int s_env_budget_read = 0;
double s_env_budget = 0;
uint64_t s_prev_attempt_us = 0;
// -1 until the environment is read, then 0 or 1.
int s_baseline_env = -1;
uint64_t s_attempt_no = 0;

// Carries the plugin's callback through the transaction's single closure pointer, and brings the
// eye's final view offset back out.
struct EyeClosure {
  PsxStereoEyeCallback callback;
  void* user;
  int eye;
  int32_t view[3];
};

uint64_t now_us() { return SDL_GetPerformanceCounter() * 1000000ull / SDL_GetPerformanceFrequency(); }
double ms_since(uint64_t t0_us) { return double(now_us() - t0_us) / 1000.0; }

// Sets up the policy on first use. Clearing s_policy_ready makes the next call build it again,
// with the environment read afresh.
void policy_ready() {
  if (s_policy_ready) return;
  stereo_shed_policy_init(&s_policy);
  stereo_shed_policy_configure_from_env(&s_policy);
  stereo_shed_policy_reset(&s_policy);
  s_policy_ready = 1;
}

// Read once for the process; a session reset does not read it again. Without the variable the
// result is 0.
double env_budget() {
  if (!s_env_budget_read) {
    s_env_budget_read = 1;
    const char* v = std::getenv("PSX_STEREO_SHED_BUDGET_MS");
    s_env_budget = v ? std::strtod(v, nullptr) : 0.0;
  }
  return s_env_budget;
}

// The transaction's callback for an eye: the plugin's, then the view the
// eye ended with (the GTE pose's view offset).
int stereo_eye_draw(CPUState* cpu, void* closure, uint32_t) {
  EyeClosure* c = static_cast<EyeClosure*>(closure);
  const int drawn = c->callback(cpu, c->user, c->eye, c->user);
  uint8_t pose[176];
  gte_render_pose_get(pose);
  // Bytes 40 to 51 of the pose hold the three view offset words, the same place
  // psx_mod_render_view_offset writes. They are read after the callback so that changes it makes
  // are included.
  std::memcpy(c->view, pose + 40, sizeof c->view);
  return drawn;
}

// While a pair is being drawn this reports unsafe, so a plugin asking from inside its own eye
// callback learns that it cannot start another.
uint32_t stereo_status() {
  if (s_busy) return PSX_RENDER_PASS_UNSAFE;
  return transaction_status(TRANSACTION_EYE);
}

// The size is checked before the other fields are read. Width and height must be non-zero, which
// the capture's capacity division relies on.
bool request_ok(const PSXModRenderPass* r) {
  return r && r->size >= sizeof(PSXModRenderPass) && r->w && r->h && uint32_t(r->x) + r->w <= 1024 &&
         uint32_t(r->y) + r->h <= 512;
}

}  // namespace

PsxStereoStats* render_stereo_stats_live() { return &s_stats; }

// On unless the variable is exactly "0"; unset or any other text leaves it on.
int render_stereo_baseline_enabled() {
  if (s_baseline_env < 0) {
    const char* v = std::getenv("PSX_STEREO_BASELINE");
    s_baseline_env = v && !std::strcmp(v, "0") ? 0 : 1;
  }
  return s_baseline_env;
}

// Holds until the session is reset, which sets the value back to -1. The early return keeps the
// message from being printed again.
void render_stereo_baseline_disable() {
  if (s_baseline_env == 0) return;
  s_baseline_env = 0;
  std::fprintf(stderr, "kelvane: pair baseline reuse disabled after a restore-verify mismatch\n");
}

void render_stereo_reset_session() {
  std::memset(&s_stats, 0, sizeof s_stats);
  // Zero would name the left eye, so both eye fields need -1 after the memset.
  s_stats.last_eye = -1;
  s_stats.last_failed_eye = -1;
  s_busy = 0;
  s_policy_ready = 0;
  policy_ready();
  s_geo = Geometry{};
  g_stereo_baseline_ready = 0;
  s_baseline_env = -1;
  s_prev_attempt_us = 0;
  // The frame trace starts afresh with the session, its switches read again.
  // Emptying the ring touches all of its memory, so a trace that was never
  // on (nothing in it) is left as it is.
  const int was_on = psx_frame_trace_enabled();
  psx_frame_trace_configure_from_env();
  psx_frame_trace_set_clock(plat_mono_ms);
  if (was_on || psx_frame_trace_enabled() || psx_frame_trace_committed()) psx_frame_trace_reset();
  if (g_stereo_gl && g_stereo_gl->reset) g_stereo_gl->reset();
}

extern "C" uint32_t psx_mod_render_stereo_status(void) { return stereo_status(); }

extern "C" double psx_mod_stereo_set_budget_ms(double ms) {
  // Values outside 0 to 1000, both ends excluded, clear the budget, and so does NaN, which fails
  // the first comparison. Returning the kept value lets the caller see the outcome: 1000 gives 0.
  s_xr_budget = ms > 0 && ms < 1000 ? ms : 0;
  return s_xr_budget;
}

extern "C" void psx_mod_stereo_reset_budget(void) {
  policy_ready();
  stereo_shed_policy_reset(&s_policy);
  ++s_stats.budget_resets;
  s_geo = Geometry{};  // the next geometry starts afresh without a second count
  s_xr_budget = 0;
}

extern "C" int psx_mod_set_stereo_presentation(int mode) {
  if (mode != 0 && mode != 1) return 0;
  return g_stereo_gl && g_stereo_gl->set_presentation ? g_stereo_gl->set_presentation(mode) : 0;
}

void render_stereo_get_stats(PsxStereoStats* out) {
  if (!out) return;
  *out = s_stats;
  // The checkpoint counters belong to the render-pass statistics and are filled into the caller's
  // copy only; the live stereo record does not receive them.
  PsxRenderPassStats rp;
  render_pass_get_stats(&rp);
  out->checkpoint_saves = rp.checkpoint_saves;
  out->checkpoint_reuses = rp.checkpoint_reuses;
  out->checkpoint_ram_bytes = rp.checkpoint_ram_bytes;
}

extern "C" int psx_mod_render_stereo(CPUState* cpu, const PSXModRenderPass* request, PsxStereoEyeCallback callback,
                                     void* user) {
  // 1.
  if (s_busy) return 0;
  policy_ready();
  const uint64_t attempt = ++s_stats.attempts;
  s_stats.last_eye = -1;
  // 2.
  const uint32_t period = request && request->size >= sizeof(PSXModRenderPass) ? request->alpha_q16 : 0;
  if (!cpu || !callback || !request_ok(request) || period < 1 || period > 8) {
    ++s_stats.refused;
    s_stats.last_failure = "arguments";
    return 0;
  }
  if (transaction_status(TRANSACTION_EYE)) {
    ++s_stats.refused;
    s_stats.last_failure = "status";
    return 0;
  }
  // 3.
  const int traced = psx_frame_trace_enabled() && psx_frame_trace_open();
  const uint64_t t_attempt = now_us();
  if (traced) {
    // Time from the start of the last accepted attempt to this one, that attempt's own drawing
    // included. It is skipped when there was no earlier one.
    if (s_prev_attempt_us) psx_frame_trace_add(FT_GUEST_SIM, t_attempt - s_prev_attempt_us);
  }
  s_prev_attempt_us = t_attempt;
  // 4.
  uint32_t source = 0;
  const double budget = render_stereo_budget(env_budget(), s_xr_budget, period, g_psx_vblank_cycles, &source);
  s_stats.budget_ms = budget;
  s_stats.budget_source = source;
  // 5.
  if (!s_geo.valid || s_geo.period != period || s_geo.w != request->w || s_geo.h != request->h) {
    if (s_geo.period || s_geo.w || s_geo.h) ++s_stats.budget_resets;
    s_geo = Geometry{period, request->w, request->h, 1};
    stereo_shed_policy_reset(&s_policy);
  }
  // 6.
  stereo_shed_policy_set_budget(&s_policy, budget);
  // Taken before the policy decides, so that step 7 can recognise a streak that ends with this
  // attempt.
  const uint32_t was_shedding = s_policy.shedding;
  const uint64_t now_ms = plat_mono_ms();
  // Shedding returns before the busy flag is set or an eye is drawn, so this path has nothing to
  // undo except closing the trace.
  if (stereo_shed_policy_should_shed(&s_policy, now_ms)) {
    ++s_stats.shed;
    ++s_stats.stale_frames;
    s_stats.shed_streak = stereo_shed_policy_streak_sheds(&s_policy);
    if (s_stats.shed_streak > s_stats.shed_streak_max) s_stats.shed_streak_max = s_stats.shed_streak;
    s_stats.shed_streak_ms = stereo_shed_policy_streak_ms(&s_policy, now_ms);
    s_stats.shedding = 1;
    if (traced) {
      psx_frame_trace_attempt(attempt, unsigned(s_stats.shed_streak), s_stats.shed_streak_ms);
      psx_frame_trace_flag(FT_FLAG_STALE | FT_FLAG_SHED);
      psx_frame_trace_commit();
    }
    return 0;
  }
  // 7.
  if (was_shedding && !s_policy.shedding)
    std::fprintf(stderr, "kelvane: stereo shed streak ended after %llu skipped, %u ms\n",
                 static_cast<unsigned long long>(s_stats.shed_streak), s_stats.shed_streak_ms);
  s_stats.shedding = int(s_policy.shedding);
  if (traced) psx_frame_trace_attempt(attempt, 0, 0);
  // 8.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  PsxRenderPassStats rp;
  render_pass_get_stats(&rp);
  // These counters keep running across transactions, so starting values are kept and a difference
  // later means that this pair caused it.
  const uint64_t mismatch0 = rp.verify_mismatch, faults0 = rp.aborted;
  const uint64_t cycle0 = psx_get_cycle_count(), stores0 = g_guest_store_count;
  s_stats.eye_cycles[0] = s_stats.eye_cycles[1] = 0;
  s_stats.eye_hashes[0] = s_stats.eye_hashes[1] = 0;
  s_stats.last_failure = nullptr;
  if (g_stereo_gl && g_stereo_gl->stage_reset) g_stereo_gl->stage_reset();
  render_pass_advance_plan_serial();
  PSXModRenderPass eye_req = *request;
  // The transaction would read this field as a phase; an eye has none, so the period must not
  // reach it.
  eye_req.alpha_q16 = 0;
  // From here on every return has to clear the flag, or later attempts would be turned away until
  // the session is reset.
  s_busy = 1;
  // Cleared before the first eye and again after the last, so that a baseline never carries over
  // from one pair to another.
  g_stereo_baseline_ready = 0;
  const uint64_t t0 = now_us();
  // 9.
  const int verify = render_pass_verification_enabled();
  int failed_eye = -1;
  int32_t views[2][3] = {};
  for (int eye = 0; eye < 2; ++eye) {
    s_stats.last_eye = eye;
    // On the second round this catches a first eye that did not leave the guest as it found it. If
    // its transaction moved the store count by one, the pair fails with eye 1 and the right eye is
    // not drawn.
    if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) {
      s_stats.last_failure = "checkpoint_changed";
      failed_eye = eye;
      break;
    }
    s_stats.eye_cycles[eye] = psx_get_cycle_count();
    // Zeroed for each eye, so the left eye's hash cannot pass for the right's when they are
    // compared.
    g_render_pass_before_hash = 0;
    EyeClosure c{callback, user, eye, {0, 0, 0}};
    g_stereo_eye_reason = nullptr;
    if (!render_transaction(cpu, &eye_req, stereo_eye_draw, &c, eye)) {
      // A reason already recorded during the transaction is kept. Otherwise the eye's own reason
      // comes first, then an abort shown by the counter having moved, then the general text.
      if (!s_stats.last_failure) {
        render_pass_get_stats(&rp);
        s_stats.last_failure = g_stereo_eye_reason    ? g_stereo_eye_reason
                               : rp.aborted != faults0 ? "eye_abort"
                                                       : "eye_refused_or_discarded";
      }
      failed_eye = eye;
      break;
    }
    s_stats.eye_hashes[eye] = g_render_pass_before_hash;
    std::memcpy(views[eye], c.view, sizeof c.view);
  }
  if (failed_eye < 0) {
    render_pass_get_stats(&rp);
    // The counter covers both eyes and does not tell which one mismatched; the failure is booked
    // on eye 1.
    if (rp.verify_mismatch != mismatch0) {
      s_stats.last_failure = "eye_checkpoint_mismatch";
      failed_eye = 1;
    }
  }
  // 10.
  if (failed_eye < 0 && (s_stats.eye_cycles[0] != s_stats.eye_cycles[1] ||
                         (verify && s_stats.eye_hashes[0] != s_stats.eye_hashes[1]))) {
    s_stats.last_failure = "eye_checkpoint_mismatch";
    failed_eye = 1;
  }
  g_stereo_baseline_ready = 0;
  // Measured before publishing, so the policy sees the cost of drawing the two eyes and not that
  // of the hand-over.
  const double pair_ms = ms_since(t0);
  const uint64_t pair_us = now_us() - t0;
  // 11.
  if (failed_eye < 0) {
    // The attempt number serves as the pair's id. A missing backend or publish function ends as a
    // failure, like a publish that returns 0.
    if (g_stereo_gl && g_stereo_gl->publish && g_stereo_gl->publish(attempt, cycle0, views)) {
      ++s_stats.pairs;
      s_stats.last_pair_id = attempt;
      s_stats.last_guest_cycle = cycle0;
      std::memcpy(s_stats.eye_view, views, sizeof views);
      const uint64_t t = plat_mono_ms();
      // The average, age and shedding state copied below depend on this sample, so it has to go in
      // first.
      stereo_shed_policy_note_pair(&s_policy, pair_ms, t, 1);
      s_stats.last_pair_ms = pair_ms;
      s_stats.avg_pair_ms = stereo_shed_policy_avg_ms(&s_policy);
      s_stats.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&s_policy, t);
      s_stats.shedding = int(s_policy.shedding);
      if (traced) {
        psx_frame_trace_add(FT_PAIR_TOTAL, pair_us);
        psx_frame_trace_flag(FT_FLAG_PUBLISHED);
        psx_frame_trace_result(1, attempt, -1, "");
        psx_frame_trace_commit();
      }
      s_busy = 0;
      return 1;
    }
    s_stats.last_failure = "pair_publish";
    // 2 stands for neither eye: both were drawn, but the pair could not be published.
    failed_eye = 2;
  }
  // 12.
  ++s_stats.failed;
  s_stats.last_failed_attempt = attempt;
  // A failure does not touch last_pair_id, so this names the pair published most recently, or 0
  // when there has been none.
  s_stats.retained_pair_id = s_stats.last_pair_id;
  s_stats.last_failed_eye = failed_eye;
  // Kept apart because last_failure is cleared when a later attempt starts drawing.
  s_stats.last_failed_reason = s_stats.last_failure;
  if (g_stereo_gl && g_stereo_gl->stage_reset) g_stereo_gl->stage_reset();
  // Failed pairs are reported with their duration as well, marked by the final 0.
  stereo_shed_policy_note_pair(&s_policy, pair_ms, plat_mono_ms(), 0);
  s_stats.last_pair_ms = pair_ms;
  s_stats.avg_pair_ms = stereo_shed_policy_avg_ms(&s_policy);
  ++s_stats.stale_frames;
  if (traced) {
    psx_frame_trace_add(FT_PAIR_TOTAL, pair_us);
    psx_frame_trace_flag(FT_FLAG_FAILED | FT_FLAG_STALE);
    psx_frame_trace_result(0, attempt, failed_eye, s_stats.last_failure ? s_stats.last_failure : "");
    psx_frame_trace_commit();
  }
  s_busy = 0;
  return 0;
}

// Returns 0 unless both eyes draw and the backend reads them back. It runs outside the shedding
// policy and leaves the attempt and pair counts alone.
extern "C" int psx_mod_render_capture_rgba_pair(CPUState* cpu, const PSXModRenderPass* request,
                                                PsxRenderPassCallback callback, void* user_left, void* user_right,
                                                uint8_t* pixels, size_t capacity) {
  if (s_busy || !cpu || !callback || !pixels || !request_ok(request)) return 0;
  // A 320 x 240 pair needs 614400 bytes: 614400 / 8 / 320 is 240 and passes, while one byte less
  // gives 239 and is refused.
  if (capacity / 8 / request->w < request->h) return 0;  // w x h x 8 bytes, without overflow
  if (stereo_status()) return 0;
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  const uint64_t t0 = now_us();
  render_pass_advance_plan_serial();
  s_busy = 1;
  if (g_stereo_gl && g_stereo_gl->stage_reset) g_stereo_gl->stage_reset();
  // Set for both transactions and cleared right after them, ahead of the read-back, so a later
  // stereo pair is not taken for a capture.
  g_stereo_capture_only = g_stereo_capture_pair = 1;
  g_stereo_baseline_ready = 0;
  PSXModRenderPass eye_req = *request;
  eye_req.alpha_q16 = 0;
  const uint64_t cycle0 = psx_get_cycle_count(), stores0 = g_guest_store_count;
  int ok = render_transaction(cpu, &eye_req, callback, user_left, RENDER_MODE_EYE_LEFT);
  // Unlike a stereo pair, a capture goes on when the guest moved. Dropping the baseline keeps the
  // right eye from reusing a checkpoint that no longer matches.
  if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) g_stereo_baseline_ready = 0;
  if (ok) ok = render_transaction(cpu, &eye_req, callback, user_right, RENDER_MODE_EYE_RIGHT);
  g_stereo_capture_only = g_stereo_capture_pair = g_stereo_baseline_ready = 0;
  const int traced = psx_frame_trace_enabled() && psx_frame_trace_open();
  // Covers drawing only. The read-back is timed on its own, and the capture figure at the end
  // spans both, so the three must not be added up.
  if (traced) psx_frame_trace_add(FT_HUD_DRAW, now_us() - t0);
  int result = 0;
  if (ok) {
    const uint64_t t1 = now_us();
    result = g_stereo_gl && g_stereo_gl->readback_pair && g_stereo_gl->readback_pair(request->w, request->h, pixels);
    if (traced) psx_frame_trace_add(FT_HUD_READBACK, now_us() - t1);
  }
  if (g_stereo_gl && g_stereo_gl->stage_reset) g_stereo_gl->stage_reset();
  s_busy = 0;
  if (traced) {
    psx_frame_trace_add(FT_HUD_CAPTURE, now_us() - t0);
    psx_frame_trace_commit();
  }
  return result;
}
