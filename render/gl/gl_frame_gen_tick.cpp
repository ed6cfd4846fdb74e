// Frame generation's tick and output. The present hook keeps the real
// frame back, plans n generated frames for the coming guest interval and
// runs the first tick; the render thread then calls fg_tick between
// commands at each due time. A tick draws one generated frame: the newer
// real picture copied into private surfaces that stand in for the
// renderer's own, the captured list redrawn there with the camera moved
// part of the way, edge strips filled from the real picture, then composed
// and swapped like a real present (through the present thread when it
// runs). After the last one, or when the plan is cut short, the kept real
// frame is shown. A frame that cannot be drawn still advances the cadence.
// Times are render-thread nanoseconds (rt_now_ns).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu_sw.h"
#include "textures/hd_textures.h"

int s_fg_pending = 0, s_fg_n = 0, s_fg_k = 1, s_fg_src_older = 0;
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0, s_fg_bp_seen = 0, s_fg_last_gen_ns = 0;
uint64_t s_fg_generated = 0, s_fg_real_presents = 0, s_fg_flushed = 0, s_fg_end_phase = 0, s_fg_end_bp = 0,
         s_fg_end_ahead = 0, s_fg_skip_unplaced = 0;
int s_fg_trip_behind = 0, s_fg_trip_late = 0, s_fg_trip_bp = 0;
uint8_t* s_fg_real_p = nullptr;
uint32_t s_fg_real_p_bytes = 0;
GLuint s_fg_q[4];
uint64_t s_fg_q_cpu[4];
int s_fg_qh = 0, s_fg_qt = 0, s_fg_qok = -1;
double s_fg_last_gen_cpu_ms = 0, s_fg_last_gen_gpu_ms = 0;
int s_fg_reprojected_now = 0;
int s_fg_drawing = 0, s_fg_presenting = 0, s_fg_capture_real = 0, s_fg_real_kept = 0;
GLuint s_fg_real_tex = 0, s_fg_real_fbo = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;
double s_fg_swap_ema = 0.0;

namespace {

GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0;
int s_fg_hr_S = 0;
GLuint s_fg_w_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;

double secs(uint64_t ns) { return double(ns) * 1e-9; }

// The visible rows of a list's buffer, clamped to VRAM.
void rows(const FgCaptureList& l, int* top, int* h) {
  *top = std::clamp(l.buf[1], 0, 512);
  *h = std::clamp(l.buf[1] + l.buf[3], 0, 512) - *top;
}

int wide_slot_for(int base) {
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
  return -1;
}

// The presentation record's overlay images, for the composition of a
// generated frame (the record's layout is the present command's).
void overlay_from_record() {
  s_rth_ov = GlOverlaySnapshot{};
  if (!s_fg_real_p || s_fg_real_p_bytes < 80) return;
  const auto* w = reinterpret_cast<const uint32_t*>(s_fg_real_p);
  s_rth_ov.valid = 1;
  s_rth_ov.needs_present = int32_t(w[0]);
  size_t at = 80;
  for (int i = 0; i < 4; ++i) {
    if (!(w[1] & (1u << i))) continue;
    const size_t n = size_t(uint32_t(w[2 + i])) * size_t(uint32_t(w[6 + i])) * 4;
    if (at + n > s_fg_real_p_bytes) break;
    s_rth_ov.pixels[i] = reinterpret_cast<const uint32_t*>(s_fg_real_p + at);
    s_rth_ov.width[i] = int32_t(w[2 + i]);
    s_rth_ov.height[i] = int32_t(w[6 + i]);
    at += n;
  }
  std::memcpy(&s_rth_ov.rewind_slide, &w[10], 4);
}

bool gpu_queries() {
  if (s_fg_qok < 0) {
    s_fg_qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v ? 1 : 0;
    if (s_fg_qok) p_glGenQueries(4, s_fg_q);
  }
  return s_fg_qok == 1;
}

// Everything a generated frame changes of the renderer, put back after it.
struct Saved {
  FgOpenState st;
  int wide_active;
  int pc, pz, pq, puv;
  int depth_need_clear, depth_need_reason, depth_used;
  uint64_t depth_tris, depth_clears;
  float depth_prev_avg;
  int stencil_valid;
  GlStaleRect stale;
  GlDirtyRect pack, cpu;
  int gpu_dirty;
};

void save(Saved* s) {
  fg_state_take(&s->st);
  s->wide_active = g_wide_cur != 0;
  s->pc = s_pc_valid;
  s->pz = s_pz_valid;
  s->pq = s_pq_valid;
  s->puv = s_projected_uv_valid;
  s->depth_need_clear = s_depth_need_clear;
  s->depth_need_reason = s_depth_need_reason;
  s->depth_used = s_depth_used;
  s->depth_tris = s_depth_tris;
  s->depth_clears = s_depth_clears;
  s->depth_prev_avg = s_depth_prev_avg;
  s->stencil_valid = s_stencil_valid;
  s->stale = s_stencil_stale;
  s->pack = s_pack_dirty;
  s->cpu = s_cpu_dirty;
  s->gpu_dirty = s_gpu_dirty;
}

void restore(const Saved& s) {
  fg_state_put(s.st, s.wide_active);
  s_pc_valid = s.pc;
  s_pz_valid = s.pz;
  s_pq_valid = s.pq;
  s_projected_uv_valid = s.puv;
  s_depth_need_clear = s.depth_need_clear;
  s_depth_need_reason = s.depth_need_reason;
  s_depth_used = s.depth_used;
  s_depth_tris = s.depth_tris;
  s_depth_clears = s.depth_clears;
  s_depth_prev_avg = s.depth_prev_avg;
  s_stencil_valid = s.stencil_valid;
  s_stencil_stale = s.stale;
  s_pack_dirty = s.pack;
  s_cpu_dirty = s.cpu;
  s_gpu_dirty = s.gpu_dirty;
}

void stale_add(int x0, int y0, int x1, int y1) {
  GlStaleRect& r = s_stencil_stale;
  if (!r.on) {
    r = GlStaleRect{x0, y0, x1, y1, 1};
    return;
  }
  r.x0 = std::min(r.x0, x0);
  r.y0 = std::min(r.y0, y0);
  r.x1 = std::max(r.x1, x1);
  r.y1 = std::max(r.y1, y1);
}

// Fills the strips the moved picture left open at each view's edges from
// the newer real picture, whose rows are src_dy below the drawn ones
// (native pixels; src and dst at scale S).
void edge_gaps(GLuint real_fbo, GLuint gen_fbo, int S, int off_x, int top, int src_dy, int clip_x0, int clip_x1,
               int clip_y1) {
  for (uint32_t v = 0; v < s_fg_fit.views; ++v) {
    const float* r = s_fg_fit.view[v].rect;
    const int x0 = std::max(int(std::floor(r[0])) + off_x, clip_x0),
              x1 = std::min(int(std::ceil(r[2])) + off_x, clip_x1);
    const int y0 = std::max(int(std::floor(r[1])) + top, top), y1 = std::min(int(std::ceil(r[3])) + top, clip_y1);
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (w <= 0 || h <= 0) continue;
    const float* g = s_fg_margin[v];
    const int l = std::min(int(std::ceil(g[0])), w), t = std::min(int(std::ceil(g[1])), h);
    const int rr = std::min(int(std::ceil(g[2])), w), b = std::min(int(std::ceil(g[3])), h);
    const int sy = src_dy * S;
    if (l > 0) fg_blit2(real_fbo, gen_fbo, x0 * S, y0 * S + sy, x0 * S, y0 * S, l * S, h * S);
    if (t > 0) fg_blit2(real_fbo, gen_fbo, x0 * S, y0 * S + sy, x0 * S, y0 * S, w * S, t * S);
    if (rr > 0) fg_blit2(real_fbo, gen_fbo, (x1 + 1 - rr) * S, y0 * S + sy, (x1 + 1 - rr) * S, y0 * S, rr * S, h * S);
    if (b > 0) fg_blit2(real_fbo, gen_fbo, x0 * S, (y1 + 1 - b) * S + sy, x0 * S, (y1 + 1 - b) * S, w * S, b * S);
  }
}

// Draws, composes and swaps one generated frame at phase g.
void generate(uint64_t now, double g) {
  rthf_pause();
  FgCaptureList* pa = s_fg_pa >= 0 && s_fg_pa < 4 ? &s_fg_l[s_fg_pa] : nullptr;
  FgCaptureList* pb = s_fg_pb >= 0 && s_fg_pb < 4 ? &s_fg_l[s_fg_pb] : nullptr;
  if (pb && pb->complete) fg_surfaces_ensure(pb->wide);
  if (s_fg_reproject && !s_rp_ready) rp_resources();
  int qslot = -1;
  if (gpu_queries() && s_fg_qh - s_fg_qt <= 3) {
    qslot = s_fg_qh & 3;
    p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[qslot]);
  }
  const uint64_t cpu0 = rt_now_ns(), swap0 = s_rthf_swap_ns;
  overlay_from_record();
  bool drawn = false;
  do {
    if (!pa || !pb || !pa->complete || !pb->complete || s_hiw || hiw_tiles_active()) break;
    const int wide = pb->wide;
    int slot = -1;
    if (wide) {
      slot = g_wide_w >= 1 && g_wide_w == pb->wide_w ? wide_slot_for(pb->buf[0]) : -1;
      if (slot < 0) break;
    }
    // A reprojected frame with much flat content left unwarped looks
    // worse than none: the frame is skipped, the cadence goes on.
    if (s_fg_reproject && s_fg_fit.ok && !rp_unplaced_ok(pb)) {
      ++s_fg_skip_unplaced;
      break;
    }
    FgCaptureList* drawn_list = s_fg_src_older ? pa : pb;
    const double f = s_fg_src_older ? 1 - g : g;
    int top, vh, dtop, dvh;
    rows(*pb, &top, &vh);
    rows(*drawn_list, &dtop, &dvh);
    if (drawn_list->buf[0] != pb->buf[0] || drawn_list->buf[2] != pb->buf[2] || dvh != vh || vh <= 0) break;
    gl_flush_batches(0);
    flush_cpu_upload();
    pack_flush();
    hiw_drain();
    if (!fg_surfaces_ensure(wide)) break;
    Saved saved;
    save(&saved);
    s_pz_valid = 0;
    s_depth_need_clear = 1;
    const int S = std::max(s_hr_scale, 1);
    const int x = pb->buf[0], w = pb->buf[2];
    // Reprojection warps the newer real picture itself; the redraw starts
    // from a copy of it, so that what it does not cover stays.
    const bool rp_path = s_fg_reproject && drawn_list == pb && s_fg_fit.ok && rp_has_snapshot(s_fg_pb);
    const auto copy_real = [&] {
      fg_blit2(s_hr_fbo, s_fg_hr_fbo, x * S, top * S, x * S, dtop * S, w * S, vh * S);
      if (wide) {
        const int ws = std::max(s_wide_as[slot], 1);
        fg_blit2(s_wide_fbo[slot], s_fg_w_fbo, 0, top * ws, 0, dtop * ws, g_wide_w * ws, vh * ws);
      }
    };
    if (!rp_path) copy_real();
    GLuint wfbo = 0, wtex = 0, wrb = 0;
    if (wide) {
      wfbo = s_wide_fbo[slot];
      wtex = s_wide_tex[slot];
      wrb = s_wide_rb[slot];
      s_wide_fbo[slot] = s_fg_w_fbo;
      s_wide_tex[slot] = s_fg_w_tex;
      s_wide_rb[slot] = s_fg_w_rb;
      if (g_wide_cur == wfbo) g_wide_cur = s_fg_w_fbo;
      wst_add(slot, 0, dtop, g_wide_w, dtop + dvh);
    }
    const GLuint real_fbo = s_hr_fbo, real_tex = s_hr_tex, real_rb = s_hr_rb;
    s_hr_fbo = s_fg_hr_fbo;
    s_hr_tex = s_fg_hr_tex;
    s_hr_rb = s_fg_hr_rb;
    s_stencil_valid = 0;
    stale_add(x, dtop, x + w - 1, dtop + dvh - 1);
    s_fg_drawing = 1;
    s_fg_reprojected_now = 0;
    if (rp_path) {
      gl_flush_batches(0);
      const int rS = wide ? std::max(s_wide_as[slot], 1) : S;
      const int ok = fg_reproject(pb, pa, g, wide ? s_fg_w_fbo : s_fg_hr_fbo, wide ? 0 : x, top, wide ? g_wide_w : w,
                                  vh, wide ? float(pb->wide_off) : 0.0f, rS);
      if (ok == 1) {
        s_fg_replay_objects_only = 1;
        s_fg_reprojected_now = 1;
      } else {
        // Refused: this frame is redrawn instead, over the real picture.
        const GLuint gen_hr = s_hr_fbo, gen_w = wide ? s_wide_fbo[slot] : 0;
        s_hr_fbo = real_fbo;
        if (wide) s_wide_fbo[slot] = wfbo;
        copy_real();
        s_hr_fbo = gen_hr;
        if (wide) s_wide_fbo[slot] = gen_w;
      }
    }
    gpu_hd_textures_suppress_dumps(1);
    fg_replay(drawn_list == pb ? pa : pb, drawn_list, f, wide);
    gpu_hd_textures_suppress_dumps(0);
    s_fg_replay_objects_only = 0;
    gl_flush_batches(0);
    if (s_fg_fit.ok && s_fg_fit.views)
      edge_gaps(real_fbo, s_hr_fbo, S, x + (wide ? pb->wide_off : 0), dtop, top - dtop, x, x + w - 1, dtop + dvh - 1);
    // Compose into the window.
    int W = 0, H = 0;
    if (gl_window_size(&W, &H)) {
      const GlViewport v = gl_present_fit(W, H, s_aspect_num, s_aspect_den, wide ? 0 : pb->pres[1]);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDisable(GL_SCISSOR_TEST);
      glViewport(0, 0, W, H);
      if (wide) {
        if (v.x > 0 || v.y > 0 || v.w < W || v.h < H) {
          glClearColor(0, 0, 0, 1);
          glClear(GL_COLOR_BUFFER_BIT);
        }
      } else {
        present_window_prepare(v, W, H);  // black around the box, the bezel under it
      }
      if (wide) {
        const int ws = std::max(s_wide_as[slot], 1);
        const float r = ws > s_out_scale ? float(ws) / float(s_out_scale) : 1.0f;
        const float tw = float(g_wide_w) * r, th = 512.0f * r;
        if (!s_fg_reprojected_now) wide_blit_center(s_fg_w_fbo, pb->buf[0]);
        present_target_quad(s_fg_w_tex, tw, th, 0, float(dtop), float(g_wide_w), float(dvh), pb->pres[0], v.x, v.y, v.w,
                            v.h, 1, 1, float(s_out_scale));
        postfx_note_source(s_fg_w_fbo, s_fg_w_tex, tw, th, 0, float(dtop), float(g_wide_w), float(dvh));
      } else {
        float tw = 1024.0f, th = 512.0f;
        if (s_hr_scale > 0 && s_hr_scale < s_hr_alloc) {
          tw *= float(s_hr_alloc) / float(s_hr_scale);
          th *= float(s_hr_alloc) / float(s_hr_scale);
        }
        present_target_quad(s_hr_tex, tw, th, float(x), float(dtop), float(w), float(dvh), pb->pres[0], v.x, v.y, v.w,
                            v.h, 1, 1, float(s_out_scale));
        postfx_note_source(s_hr_fbo, s_hr_tex, tw, th, float(x), float(dtop), float(w), float(dvh));
      }
      if (s_bloom > 0 || s_pfx_user_path[0] || s_post_aa == 1 || s_post_aa == 2)
        postfx_present(0, 0, v.x, v.y, v.w, v.h);
    }
    s_fg_reprojected_now = 0;
    restore(saved);
    s_hr_fbo = real_fbo;
    s_hr_tex = real_tex;
    s_hr_rb = real_rb;
    if (wide) {
      if (g_wide_cur == s_fg_w_fbo) g_wide_cur = wfbo;
      s_wide_fbo[slot] = wfbo;
      s_wide_tex[slot] = wtex;
      s_wide_rb[slot] = wrb;
    }
    s_fg_drawing = 0;
    drawn = true;
  } while (false);
  if (qslot >= 0) {
    p_glEndQuery(GL_TIME_ELAPSED);
    const uint64_t spent = rt_now_ns() - cpu0, swaps = s_rthf_swap_ns - swap0;
    s_fg_q_cpu[qslot] = spent > swaps ? spent - swaps : 0;
    ++s_fg_qh;
    // The query's end goes to the driver now: asking whether a query that
    // was never submitted has its result makes some drivers (the software
    // one among them) flush and wait right there, and the next real
    // frame's present hook is where we ask.
    glFlush();
  } else if (drawn) {
    const uint64_t spent = rt_now_ns() - cpu0;
    s_fg_last_gen_cpu_ms = double(spent) * 1e-6;
    fg_cost_sample(secs(spent));
  }
  if (drawn) {
    s_fg_presenting = 1;
    gl_swap_with_osd();
    s_fg_presenting = 0;
    s_rth_ov = GlOverlaySnapshot{};
    ++s_fg_generated;
    s_fg_last_gen_ns = now;
  } else {
    s_rth_ov = GlOverlaySnapshot{};
  }
}

uint64_t end_plan() {
  s_fg_pending = 0;
  if (s_fg_real_kept) fg_present_real();
  return 0;
}

int plan_count() { return s_fg_pending ? s_fg_n : s_fg_last_n; }

}  // namespace

uint64_t fg_tick(void*, uint64_t now) { return s_fg_pending ? fg_tick_step(now) : 0; }

uint64_t fg_tick_step(uint64_t now) {
  const uint64_t e = rt_backpressure_events();
  const int64_t a = rt_frames_ahead();
  const bool remain = s_fg_k <= s_fg_n;
  if (!s_fg_force) {
    if (a > 0) {
      if (e == s_fg_bp_seen && a != 1 && s_fg_last_gen_ns && now - s_fg_last_gen_ns <= 499'999'999ull) {
        ++s_fg_trip_behind;
        fg_ceiling_arm();
        fg_ceiling_trip(&s_fg_ceil, plan_count(), secs(now));
      }
      if (!remain) {
        s_fg_bp_seen = e;
        return s_fg_pending ? end_plan() : 0;
      }
      ++(e != s_fg_bp_seen ? s_fg_end_bp : s_fg_end_ahead);
      s_fg_bp_seen = e;
      if (!s_fg_pending) return 0;
      ++s_fg_flushed;
      return end_plan();
    }
    if (e != s_fg_bp_seen) {
      if (remain) {
        ++s_fg_end_bp;
        if (s_fg_pending) ++s_fg_flushed;
      }
      s_fg_bp_seen = e;
      return s_fg_pending ? end_plan() : 0;
    }
  }
  if (now < s_fg_due) return s_fg_due;
  if (!remain) return end_plan();
  double g = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
  // A forced plan is drawn on a machine too busy to keep its time as well
  // (a loaded test machine under the software driver): a late tick still
  // draws, at the share of the interval the plan gave it.
  if (g == 0 && s_fg_force) g = double(s_fg_k) / double(s_fg_n + 1);
  if (g == 0) {
    ++s_fg_flushed;
    ++s_fg_end_phase;
    return end_plan();
  }
  generate(now, g);
  rthf_resume();
  ++s_fg_k;
  s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
  return s_fg_due;
}

void fg_present_real() {
  s_fg_real_kept = 0;
  if (!s_fg_real_fbo) return;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  int W = 0, H = 0;
  if (gl_window_size(&W, &H) && (W != s_fg_real_w || H != s_fg_real_h)) {
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  p_glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  gl_swap_now();
  ++s_fg_real_presents;
  s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

void fg_trip(const char* reason) {
  fg_breaker_arm();
  ++(reason && reason[0] == 'g' ? s_fg_trip_late : s_fg_trip_bp);
  const double now = secs(rt_now_ns());
  fg_breaker_trip(&s_fg_brk, now, reason);
  fg_ceiling_arm();
  fg_ceiling_trip(&s_fg_ceil, plan_count(), now);
}

void fg_surface_warm(GLuint fbo) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glStencilMask(0xFF);
  glClearStencil(0);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glFlush();
  if (!s_fg_cost_init) {
    fg_cost_init(&s_fg_cost, 2, 16);
    s_fg_cost_init = 1;
  }
  s_fg_cost.clamp = s_fg_reproject;
  fg_cost_cold(&s_fg_cost, 2);
}

int fg_surfaces_ensure(int wide) {
  const int A = std::max(s_hr_alloc > 0 ? s_hr_alloc : s_hr_scale, 1);
  if (s_fg_hr_S != A || !s_fg_hr_fbo) {
    if (s_fg_hr_fbo) p_glDeleteFramebuffers(1, &s_fg_hr_fbo);
    if (s_fg_hr_tex) glDeleteTextures(1, &s_fg_hr_tex);
    if (s_fg_hr_rb) p_glDeleteRenderbuffers(1, &s_fg_hr_rb);
    s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
    s_fg_hr_S = 0;
    if (!hr_alloc_surface(A, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return 0;
    s_fg_hr_S = A;
    fg_surface_warm(s_fg_hr_fbo);
  }
  if (!wide) return 1;
  int ws = s_out_scale;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_as[i] > 0) {
      ws = s_wide_as[i];
      break;
    }
  ws = std::max(ws, 1);
  if (s_fg_w_fbo && s_fg_w_S == ws && s_fg_w_w == g_wide_w) return 1;
  if (s_fg_w_fbo) p_glDeleteFramebuffers(1, &s_fg_w_fbo);
  if (s_fg_w_tex) glDeleteTextures(1, &s_fg_w_tex);
  if (s_fg_w_rb) p_glDeleteRenderbuffers(1, &s_fg_w_rb);
  s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
  s_fg_w_S = s_fg_w_w = 0;
  if (g_wide_w <= 0 || !wide_alloc_surface(ws, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return 0;
  s_fg_w_S = ws;
  s_fg_w_w = g_wide_w;
  fg_surface_warm(s_fg_w_fbo);
  return 1;
}

void fg_surfaces_free() {
  if (s_ctx) {
    const GLuint f[] = {s_fg_hr_fbo, s_fg_w_fbo, s_fg_real_fbo}, t[] = {s_fg_hr_tex, s_fg_w_tex, s_fg_real_tex},
                 r[] = {s_fg_hr_rb, s_fg_w_rb};
    for (GLuint x : f)
      if (x) p_glDeleteFramebuffers(1, &x);
    for (GLuint x : t)
      if (x) glDeleteTextures(1, &x);
    for (GLuint x : r)
      if (x) p_glDeleteRenderbuffers(1, &x);
  }
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
  s_fg_hr_S = s_fg_w_S = s_fg_w_w = 0;
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = s_fg_real_kept = 0;
}

void fg_blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0 || h <= 0) return;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}
