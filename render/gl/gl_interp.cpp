// Temporal interpolation presentation (see gl_interp.h).
//
// Per real frame the presentation path calls interp_capture (the frame
// into the ring) and then interp_present_source_interval, which spreads the
// presents of one source interval over it: with the present thread each
// present is queued with its deadline (the present thread shows it then,
// or drops it once expired); without, this thread sleeps to each due time
// and spins the last 300 us, then waits out the interval so the guest keeps
// the source rate. While this owns the cadence the host's pacer stands
// aside, so there is one pacing authority.
//
// The ring alternates between two of its three textures; with one capture
// the present blends it with itself. Every history reset also moves the
// present epoch, so timed presents queued before it are dropped.
//
// All of it runs on the thread that owns the GL context; the setters take
// it back from the render thread by name, and suspension is recorded as
// render command 30 while recording.
#include "render/gl/gl_interp.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "diag/latency_ring.h"
#include "render/enhance/enhance_neighbours.h"
#include "render/enhance/frame_interpolation.h"
#include "render/enhance/host_time.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_rth.h"


// Keeps the latest captured frames in textures and draws mixes of them at a target rate at or
// above the source rate. State is shared through file-level variables: the setters write the mode
// and rates, and reset the history when a change would make old frames or timing unusable.
// interp_capture fills the ring and sets the phase window, so it has to run before
// interp_present_source_interval, which feeds that window to the schedule. Each due time the
// schedule yields comes with a weight, and either a generated render-pass image or interp_present
// supplies the picture. Waiting and presenting also feed the counters used by diagnostics.
int s_interp_enabled = 0;
int s_interp_suspended = 0;
// Called just before a present with its due tick and the current tick, and only while presents are
// not queued with timing.
void (*s_interp_probe)(uint64_t due, uint64_t at) = nullptr;

namespace {

// Target and source are 0 while the feature is off; the host rate is kept either way for the
// diagnostics.
double s_interp_host_hz = 0, s_interp_target_hz = 0, s_interp_source_hz = 0;
int s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_source = 0, s_interp_diag = 0;
// cur and prev index s_interp_tex. valid is 0 with no capture, 1 when only cur holds a picture and
// 2 when both do; prev has no meaning below 2.
int s_interp_cur = 0, s_interp_prev = 0, s_interp_valid = 0;
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_source_path = -1, s_interp_force_4_3 = 0, s_interp_linear = 0;
GLuint s_interp_fbo = 0;
FrameFlipTracker s_interp_flip = {0, 1, 0};
int s_interp_origin_x = -1, s_interp_origin_y = -1;
// The phase range handed to the schedule for the next interval. It is the full 0 to 1 unless the
// flip tracker writes another range.
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
FrameInterpolationSchedule s_interp_schedule = {};
int s_interp_xr_gated = 0;
uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;
uint64_t s_interp_idle_ticks = 0;
uint64_t s_interp_spin_ticks = 0;
uint64_t s_interp_waited_intervals = 0;  // intervals this thread waited out itself
// The cadence log's window.
uint64_t s_cad_t0 = 0, s_cad_captures = 0, s_cad_swaps = 0;

// True when the render thread is on and the caller neither is that thread nor holds the context,
// so it must record its change or take the context first.
bool on_gl_thread_elsewhere() { return s_rth_on && !gl_rth_is_render_thread() && !gl_rth_holds_context(); }

// Resets the history on both edges, when an XR session starts and when it ends, so frames from
// either side are not mixed. It is polled by the cadence query and by interp_present.
void xr_gate() {
  const int xr = psx_openxr_session_active() ? 1 : 0;
  if (xr != s_interp_xr_gated) {
    s_interp_xr_gated = xr;
    interp_reset_history_unlocked();
  }
}

const char* blend_text(int blend) {
  return blend == 2 ? "hold, in-between frames from render passes"
                    : blend == 1 ? "change-adaptive blend" : "linear blend";
}

// Waits on the performance counter until `due`: sleeps while more than
// 300 us remain (waking 200 us early), spins the rest. Booked as idle time.
void wait_until(uint64_t due, uint64_t freq) {
  // A due time of 0 means no wait, and a zero frequency would divide by zero below.
  if (!due || !freq) return;
  const uint64_t t0 = SDL_GetPerformanceCounter();
  uint64_t spin_from = 0;
  for (;;) {
    const uint64_t now = SDL_GetPerformanceCounter();
    if (now >= due) break;
    const uint64_t remaining_us = (due - now) * 1000000u / freq;
    if (remaining_us > 300) {
      if (draw_service_active()) draw_service_poll();
      // More than 300 us remain here, so the subtraction cannot wrap. With 1000 us left it asks
      // for 800, and the loop then spins through the last 200. A single sleep is capped at one
      // second, after which the time left is worked out again.
      psx_host_sleep_micros(unsigned(std::min<uint64_t>(remaining_us - 200, 1000000u)));
    } else if (!spin_from) {
      // Set once, at the first pass that does not sleep, so the spin total runs from there to the
      // end.
      spin_from = now;
    }
  }
  const uint64_t end = SDL_GetPerformanceCounter();
  // Spin ticks are also part of the idle total added below, so the two counters overlap and must
  // not be summed.
  if (spin_from) s_interp_spin_ticks += end - spin_from;
  const uint64_t waited = end - t0;
  s_interp_idle_ticks += waited;
  pass_note_idle_ticks(waited);
  if (s_dyn_on) dyn_note_ledger(0, waited);
}

// The first call only stores the starting counts. Later calls print once at least 5 seconds have
// passed and then open a new window: 300 captures and 600 swaps in 5.0 s print as 60.00 and
// 120.00.
void cadence_log(uint64_t now, uint64_t freq) {
  if (!s_interp_diag || !freq) return;
  if (!s_cad_t0) {
    s_cad_t0 = now;
    s_cad_captures = s_interp_captures;
    s_cad_swaps = s_interp_swaps;
    return;
  }
  const double dt = double(now - s_cad_t0) / double(freq);
  if (dt < 5.0) return;
  std::printf("kelvane: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
              double(s_interp_captures - s_cad_captures) / dt, double(s_interp_swaps - s_cad_swaps) / dt);
  std::fflush(stdout);
  s_cad_t0 = now;
  s_cad_captures = s_interp_captures;
  s_cad_swaps = s_interp_swaps;
}

}  // namespace

// ---- setters ----------------------------------------------------------------------------------

void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double source_hz, int blend) {
  gl_rth_acquire("set_interpolation");
  // Without a target the host rate is used, and the result is raised to the source rate if lower:
  // host 60, target 0, source 50 gives 60, while target 30, source 60 also gives 60.
  double target = target_hz > 0 ? target_hz : host_hz;
  if (source_hz > target) target = source_hz;
  // Rates out of range turn blending off instead of being clamped: a source below 1 or above 1000,
  // or a target above 1000.
  const int on = enabled && source_hz >= 1 && source_hz <= 1000 && target >= source_hz && target <= 1000 ? 1 : 0;
  const char* diag = std::getenv("PSX_GL_INTERP_DIAG");
  s_interp_diag = diag && diag[0] && diag[0] != '0' ? 1 : 0;
  const double new_target = on ? target : 0.0, new_source = on ? source_hz : 0.0;
  // Compared with the old values before they are overwritten. Changing only the blend or the host
  // rate keeps the captured frames and the schedule.
  if (on != s_interp_enabled || new_source != s_interp_source_hz || new_target != s_interp_target_hz)
    interp_reset_history_unlocked();
  s_interp_enabled = on;
  s_interp_host_hz = host_hz;
  // Blend 2 is stored as the hold flag with blend mode 0; values other than 1 and 2 end up as the
  // linear blend.
  s_interp_blend_mode = blend == 1 ? 1 : 0;
  s_interp_hold = blend == 2 ? 1 : 0;
  s_interp_target_hz = new_target;
  s_interp_source_hz = new_source;
  if (on)
    std::printf(
        "kelvane: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render thread "
        "(%s; no motion vectors)\n",
        target, source_hz, blend_text(blend));
  else
    std::printf("kelvane: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  std::fflush(stdout);
}

// Switches the blend without a history reset, since captured textures and timing do not depend on
// it. Returns 1 when hold is now active.
int gl_renderer_set_interpolation_blend(int blend) {
  gl_rth_acquire("set_interpolation_blend");
  s_interp_blend_mode = blend == 1 ? 1 : 0;
  s_interp_hold = blend == 2 ? 1 : 0;
  return s_interp_hold;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
  const int flag = suspended ? 1 : 0;
  if (on_gl_thread_elsewhere() && rth_record_mode()) {
    const uint32_t w = uint32_t(flag);
    // Once recorded, the call ends without touching the state from this thread. If recording
    // fails, the context is taken back and the flag is set directly below.
    if (rth_rec_ints(30, 0, 1, &w)) return;
    gl_rth_acquire("set_interpolation_suspended");
  }
  // Only a real change resets, so repeating the same value does not discard frames or queued
  // presents.
  if (flag != s_interp_suspended) interp_reset_history_unlocked();
  s_interp_suspended = flag;
}

void gl_renderer_set_interpolation_source(int source) {
  gl_rth_acquire("set_interpolation_source");
  const int flag = source == 1 ? 1 : 0;
  // The two modes set the phase window differently, so a switch starts again from an empty ring
  // and the full window.
  if (flag != s_interp_source) interp_reset_history_unlocked();
  s_interp_source = flag;
  if (s_interp_enabled && flag) {
    std::printf("kelvane: GL temporal blending follows guest frame flips (flip-aware source)\n");
    std::fflush(stdout);
  }
}

// Not a pure query: it polls the XR state and can therefore reset the history before answering.
int gl_renderer_interpolation_owns_cadence() {
  if (!s_interp_enabled) return 0;
  xr_gate();
  return !s_interp_xr_gated && !s_interp_suspended ? 1 : 0;
}

uint64_t gl_renderer_interpolation_waited_intervals() { return s_interp_waited_intervals; }

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
  if (enabled) *enabled = s_interp_enabled;
  if (suspended) *suspended = s_interp_suspended;
  if (history) *history = s_interp_valid;
  if (host_hz) *host_hz = s_interp_host_hz;
  if (target_hz) *target_hz = s_interp_target_hz;
  if (swaps) *swaps = s_interp_swaps;
}

void gl_renderer_interpolation_source_diag(int* flip_source, int* flip_period, uint64_t* captures,
                                           uint64_t* duplicates) {
  if (flip_source) *flip_source = s_interp_source;
  // A tracker cadence of 0 is reported as a period of 1.
  if (flip_period) *flip_period = int(s_interp_flip.cadence ? s_interp_flip.cadence : 1);
  if (captures) *captures = s_interp_captures;
  if (duplicates) *duplicates = s_interp_duplicates;
}

// ---- history ----------------------------------------------------------------------------------

void interp_reset_history_unlocked() {
  // Moving the epoch also reaches a present loop already under way: it compares the value it
  // loaded at its start before queuing each timed present.
  uint64_t epoch = __atomic_add_fetch(&s_pt_epoch, 1, __ATOMIC_SEQ_CST);
  // Steps over 0 when the counter wraps, so the epoch handed on is nonzero.
  if (epoch == 0) {
    epoch = 1;
    __atomic_store_n(&s_pt_epoch, epoch, __ATOMIC_SEQ_CST);
  }
  s_pt_next_timing_set = 0;
  // Drops timing prepared for a present that has not been made yet, as it carries the old epoch.
  s_pt_next_timing = PsxPtTiming{};
  pt_set_epoch(epoch);
  s_interp_valid = 0;
  // The zeroed sizes make the next capture see a size change and allocate the textures again; the
  // textures themselves are not freed here.
  s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
  s_interp_source_path = -1;
  frame_interpolation_schedule_reset(&s_interp_schedule);
  frame_flip_tracker_reset(&s_interp_flip);
  s_interp_origin_x = s_interp_origin_y = -1;
  s_interp_phase_lo = 0.0;
  s_interp_phase_hi = 1.0;
  pass_gen_forget();
}

// Copies the current values, except for the schedule, which is a pointer to the live object and
// changes as intervals are presented.
void interp_pass_view(GlInterpPassView* out) {
  out->enabled = s_interp_enabled;
  out->suspended = s_interp_suspended;
  out->flip_source = s_interp_source;
  out->hold = s_interp_hold;
  out->blend_mode = s_interp_blend_mode;
  out->valid = s_interp_valid;
  out->cap_w = s_interp_w;
  out->cap_h = s_interp_h;
  out->path = s_interp_source_path;
  out->source_hz = s_interp_source_hz;
  out->target_hz = s_interp_target_hz;
  out->schedule = &s_interp_schedule;
}

FrameInterpolationSchedule* interp_pass_schedule() { return &s_interp_schedule; }

// ---- capture ----------------------------------------------------------------------------------

int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int new_frame) {
  const int S = std::max(s_out_scale, 1);
  // Scaled by the output scale: 320 by 240 at scale 4 reads 1280 by 960. The stored size may
  // differ, as hiw_capture_size can change it.
  const int sw = w * S, sh = h * S;
  int cw = sw, ch = sh;
  hiw_capture_size(sw, sh, force_4_3, &cw, &ch);
  const int f43 = force_4_3 ? 1 : 0;
  // A different path or aspect flag counts as a size change even at equal dimensions, which keeps
  // unlike pictures from being blended.
  const bool size_changed = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w || sh != s_interp_src_h ||
                            path != s_interp_source_path || f43 != s_interp_force_4_3;
  if (s_interp_source) {
    // Must run before the origins are stored below, since it compares this frame's origin with the
    // previous one.
    const int fresh = frame_flip_is_new_frame(size_changed, s_interp_valid == 0, new_frame, origin_x, origin_y,
                                              s_interp_origin_x, s_interp_origin_y);
    s_interp_origin_x = origin_x;
    s_interp_origin_y = origin_y;
    frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
    pass_gen_on_source_frame(fresh, origin_x, origin_y, path == 1, cw, ch);
    if (!fresh) {
      ++s_interp_duplicates;
      return 1;
    }
  } else {
    // Without flip tracking each capture counts as a new frame and spans the whole interval.
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
    pass_gen_on_source_frame(0, origin_x, origin_y, path == 1, cw, ch);
  }
  if (size_changed) {
    for (GLuint t : s_interp_tex) {
      p_glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, t);
      // A null pointer allocates storage without uploading pixels, so old contents are lost and
      // the ring has to be marked empty below.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    s_interp_valid = s_interp_cur = s_interp_prev = 0;
    s_interp_w = cw;
    s_interp_h = ch;
    s_interp_src_w = sw;
    s_interp_src_h = sh;
    s_interp_source_path = path;
    s_interp_force_4_3 = f43;
  }
  // The first capture goes to 0, the second to the other of 0 and 1, and later ones overwrite the
  // older picture. Starting empty, the targets run 0, 1, 0, 1, so the current picture is not
  // overwritten before it has served as the previous one.
  const int target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
  const GLuint tex = s_interp_tex[target];
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // At equal size the pixels are copied straight from the read framebuffer; only a change of size
  // needs the blit and its own framebuffer, which is created on first use.
  if (sw == cw && sh == ch) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, sw, sh);
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    // The scissor test also applies to blits and would cut off part of the stored picture.
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(x * S, y * S, x * S + sw, y * S + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                        linear ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (s_interp_valid > 0) {
    // Has to happen before cur takes the new index, or the previous picture would be lost.
    s_interp_prev = s_interp_cur;
    s_interp_valid = 2;
  } else {
    s_interp_valid = 1;
  }
  s_interp_cur = target;
  ++s_interp_captures;
  s_interp_linear = linear ? 1 : 0;
  s_interp_force_4_3 = f43;
  s_interp_source_path = path;
  return 1;
}

// ---- presenting -------------------------------------------------------------------------------

void interp_present_pair(GLuint prev, GLuint curr, float alpha, int blend) {
  int W = 0, H = 0;
  if (!gl_window_size(&W, &H)) return;
  const uint64_t t0 = SDL_GetPerformanceCounter();
  const GlViewport v = gl_present_fit(W, H, s_aspect_num, s_aspect_den, s_interp_force_4_3);
  // State left over from earlier drawing could clip, blend or mask the picture, so each such test
  // is turned off and all color channels are enabled.
  glcap_set(GL_SCISSOR_TEST, 0);
  glcap_set(GL_BLEND, 0);
  glcap_set(GL_STENCIL_TEST, 0);
  glcap_set(GL_DEPTH_TEST, 0);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  present_window_prepare(v, W, H);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(v.x, v.y, v.w, v.h);
  // The player's smoothing holds here as on the plain present: linear
  // wherever the picture is drawn at a size other than its own.
  const bool scaled = v.w != s_interp_w || v.h != s_interp_h;
  const GLint filter = s_interp_linear || (gl_renderer_smooth_scaling() && scaled) ? GL_LINEAR : GL_NEAREST;
  const GLuint texs[2] = {prev, curr};
  for (int i = 0; i < 2; ++i) {
    p_glActiveTexture(GLenum(GL_TEXTURE0 + i));
    glBindTexture(GL_TEXTURE_2D, texs[i]);
    // Set at each present because the smoothing setting and window size can change between
    // presents of the same texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  }
  p_glUseProgram(s_interp_prog);
  if (s_interp_uPrev >= 0) p_glUniform1i(s_interp_uPrev, 0);
  if (s_interp_uCurr >= 0) p_glUniform1i(s_interp_uCurr, 1);
  if (s_interp_uAlpha >= 0) p_glUniform1f(s_interp_uAlpha, alpha);
  if (s_interp_uBlendMode >= 0) p_glUniform1i(s_interp_uBlendMode, blend);
  if (s_interp_uGamma >= 0) p_glUniform1f(s_interp_uGamma, s_present_gamma);
  if (s_interp_uUvRect >= 0) p_glUniform4f(s_interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
  const GlPresentLocations L = {-1, s_interp_uUvRect, -1, -1, -1, s_interp_uGamma, -1, s_interp_uScanline,
                                s_interp_uScanlineStrength, s_interp_uScanlineLines, s_interp_uScanlineScale};
  // Undoes the output scale to get back the source line count: 960 at scale 4 gives 240 scanlines,
  // whatever the window height.
  const int lines = s_interp_src_h / std::max(s_out_scale, 1);
  present_set_scanline(L, lines, lines, v.h);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Counts down so that texture unit 0 is the active one afterwards.
  for (int i = 1; i >= 0; --i) {
    p_glActiveTexture(GLenum(GL_TEXTURE0 + i));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  p_glUseProgram(0);
  present_interp_record(s_interp_w, s_interp_h, v);
  // Cleared before the swap so that a stale value from an earlier present is not subtracted below.
  s_dyn_last_swap_ticks = 0;
  gl_swap_with_osd();
  ++s_interp_swaps;
  if (s_dyn_on) {
    const uint64_t spent = SDL_GetPerformanceCounter() - t0;
    // Books the time spent here without the swap. The comparison gives 0 instead of a huge
    // unsigned number if the swap ticks exceed the total.
    dyn_note_ledger(2, spent > s_dyn_last_swap_ticks ? spent - s_dyn_last_swap_ticks : 0);
  }
}

void interp_present(float alpha) {
  // Hold ignores the schedule's weight, so every blended present in an interval uses the same one.
  if (s_interp_hold) alpha = 1.0f;
  if (!s_ctx || !s_interp_enabled) return;
  xr_gate();
  if (s_interp_xr_gated || s_interp_suspended || s_interp_valid == 0) return;
  const int prev = s_interp_valid >= 2 ? s_interp_prev : s_interp_cur;
  interp_present_pair(s_interp_tex[prev], s_interp_tex[s_interp_cur], alpha, s_interp_blend_mode);
}

void interp_present_source_interval() {
  if (!s_ctx || !s_interp_enabled) return;
  const uint64_t freq = SDL_GetPerformanceFrequency();
  const uint64_t start = SDL_GetPerformanceCounter();
  if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, start, freq, s_interp_source_hz,
                                                s_interp_target_hz, s_interp_phase_lo, s_interp_phase_hi))
    return;
  // Continued from an end more than an interval back, the interval lies
  // wholly in the past and would present nothing, and a presenter that stays
  // that far behind (a render thread running late) would never present
  // again: such an interval starts over at now.
  if (frame_interpolation_schedule_end(&s_interp_schedule) <= start) {
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_interpolation_schedule_begin_phase(&s_interp_schedule, start, freq, s_interp_source_hz, s_interp_target_hz,
                                             s_interp_phase_lo, s_interp_phase_hi);
  }
  // A render-pass generation that belongs to this frame starts presenting,
  // its positions counted from the interval's start on the schedule.
  pass_gen_interval_begin(s_interp_schedule.interval_start, double(freq) / s_interp_source_hz);
  // Read after the schedule has begun; a history reset during the loop then shows up as a
  // different value.
  const uint64_t epoch = __atomic_load_n(&s_pt_epoch, __ATOMIC_SEQ_CST);
  const double step = double(freq) / s_interp_target_hz;
  uint64_t due = 0;
  float weight = 0.0f;
  // Passes presented by the queued presenter: one present per interval on
  // the render thread, the schedule drained.
  if (pass_queued_presenter() && gl_rth_is_render_thread()) {
    // Taking every entry that is ready moves the schedule on and leaves the last weight for the
    // single present, or 0 if there was none.
    while (frame_interpolation_schedule_next(&s_interp_schedule, SDL_GetPerformanceCounter(), &due, &weight)) {
    }
    const double pos = pass_gen_position_queued();
    // A negative position means no generated image applies. In that case, or when the pass present
    // returns 0, the blend is shown instead.
    if (!(pos >= 0 && pass_gen_present_at(pos, 1))) interp_present(weight);
    cadence_log(SDL_GetPerformanceCounter(), freq);
    return;
  }
  while (frame_interpolation_schedule_next(&s_interp_schedule, SDL_GetPerformanceCounter(), &due, &weight)) {
    if (s_pt_on) {
      // Signed, because a due time may already have passed and an unsigned difference would wrap
      // to a huge wait.
      const int64_t ahead = int64_t(due) - int64_t(SDL_GetPerformanceCounter());
      const uint64_t clock = pt_clock_ns();
      // Moves the due time from the performance counter to the present clock: 50,000 ticks ahead
      // at 10 MHz becomes 5,000,000 ns from now.
      const int64_t deadline = int64_t(clock) + int64_t(double(ahead) * 1e9 / double(freq));
      // A present stays valid for one target step, about 8.33 ms at 120 Hz, by which time the next
      // one is due.
      const int64_t expires = deadline + int64_t(step * 1e9 / double(freq));
      // Skips a present whose history was reset, whose times are not usable or whose lifetime is
      // over. The sign check comes before the cast, which would turn a negative value into a large
      // one.
      if (__atomic_load_n(&s_pt_epoch, __ATOMIC_SEQ_CST) != epoch || deadline >= expires || deadline < 0 ||
          pt_clock_ns() >= uint64_t(expires))
        continue;
      s_pt_next_timing = PsxPtTiming{epoch, uint64_t(deadline), uint64_t(expires), 0, 0, 0};
      // Passes the timing to the present made below; the flag is cleared after it, so a later
      // present cannot pick up this deadline.
      s_pt_next_timing_set = 1;
    } else {
      wait_until(due, freq);
    }
    if (s_interp_probe && !s_pt_on) s_interp_probe(due, SDL_GetPerformanceCounter());
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    const uint64_t t_present = SDL_GetPerformanceCounter();
    // Uses the due time, not the time now, so a late wakeup does not shift the position within the
    // interval.
    const double pos = pass_gen_position_at(double(due));
    if (!(pos >= 0 && pass_gen_present_at(pos, 0))) interp_present(weight);
    pass_note_present_ticks(SDL_GetPerformanceCounter() - t_present);
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    s_pt_next_timing_set = 0;
  }
  // Queued presents carry their own deadlines, so with them on this returns as soon as the
  // interval is queued. Otherwise the rest of the interval is waited out even if its last present
  // came earlier.
  if (!s_pt_on) {
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule), freq);
    ++s_interp_waited_intervals;
  }
  cadence_log(SDL_GetPerformanceCounter(), freq);
}

void interp_wait_ticks(uint64_t* idle, uint64_t* spin) {
  if (idle) *idle = s_interp_idle_ticks;
  if (spin) *spin = s_interp_spin_ticks;
}

// Forgets the framebuffer name without deleting it, so the next scaled capture generates a new
// one. Settings and running totals survive, and the present epoch is not moved.
void interp_reset_statics() {
  s_interp_fbo = 0;
  s_interp_valid = s_interp_cur = s_interp_prev = 0;
  s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
  s_interp_source_path = -1;
  frame_interpolation_schedule_reset(&s_interp_schedule);
  frame_flip_tracker_reset(&s_interp_flip);
  s_interp_origin_x = s_interp_origin_y = -1;
  // Zero makes the next cadence_log call store new starting counts instead of printing.
  s_cad_t0 = 0;
}
