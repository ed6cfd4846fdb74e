// The render thread's executor: what the ring calls for every command. For
// nearly every op it calls the GL backend's own glb_* operation with the
// recorded arguments, so the same code draws directly or from the ring.
// What it adds: unpacking op-47 groups, the widescreen facts recorded with a
// primitive, dropping presentations when it falls two frames behind (never
// two in a row), per-op profiling, and per-frame CPU and GPU timing with up
// to 8 frames of timer queries in flight (read only once available, so the
// pipeline never stalls). Everything here runs on the render thread, which
// holds the context; the counters the main thread reads are atomic.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_render_pass_async.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/present_thread.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_ws.h"
#include "textures/hd_textures.h"

// Facts of the primitive being executed (command flags) and the composite
// state of the last op 33. Written for every command, so on cache lines of
// their own: a main-thread variable beside them (the recorders read theirs
// for every call) would miss the cache on every read.
namespace {
struct alignas(64) RthExecFacts {
  int prim, tagged, backdrop;
  int flat_bd, vp_w, bg_full, vp_x;
  int prev_dropped;
};
RthExecFacts s_rthx{};
}  // namespace
uint64_t s_rth_presents_stale = 0;

// Per-op profile (PSX_RENDER_OP_PROFILE).
static std::atomic<uint64_t> s_op_count[48], s_op_ns[48], s_op_async_ns[48];
static int s_op_profile = -1;

// Per-frame timing.
int s_rthf_want = 0;
static int s_rthf_qok = -1, s_rthf_open = 0, s_rthf_taint = 0, s_rthf_paused = 0, s_rthf_has_q = 0;
static int s_rthf_q_active = 0;  // a GL_TIME_ELAPSED query is open
static uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_excl = 0, s_rthf_pause_t0 = 0,
                s_rthf_pause_swap = 0;
uint64_t s_rthf_swap_ns = 0;
static GLuint s_rthf_q[32];
static int s_rthf_nseg[8];
static uint64_t s_rthf_slot_cpu[8];
static int s_rthf_head = 0, s_rthf_tail = 0;
uint64_t s_rthf_frames = 0, s_rthf_cost_ns = 0, s_rthf_cpu_ns = 0, s_rthf_gpu_ns = 0, s_rthf_gpu_frames = 0,
         s_rthf_dropped = 0;

namespace {

bool on_rt() { return s_rth_on && rt_on_render_thread(); }

void add(uint64_t* v, uint64_t n) { __atomic_fetch_add(v, n, __ATOMIC_RELAXED); }

bool profiling() {
  if (s_op_profile < 0) {
    const char* v = std::getenv("PSX_RENDER_OP_PROFILE");
    s_op_profile = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return s_op_profile != 0;
}

// ---- frame timing ----

bool gpu_timing() {
  if (s_rthf_qok < 0) {
    const char* v = std::getenv("PSX_DYNRES_GPU_TIMER");
    s_rthf_qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v && !(v && v[0] == '0');
    if (s_rthf_qok) p_glGenQueries(32, s_rthf_q);
  }
  return s_rthf_qok != 0;
}

void query_begin(int seg) {
  p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[(s_rthf_head & 7) * 4 + seg]);
  s_rthf_q_active = 1;
}

void query_end() {
  if (!s_rthf_q_active) return;
  p_glEndQuery(GL_TIME_ELAPSED);
  s_rthf_q_active = 0;
}

// The next GPU segment of the frame; a fifth taints it (the fourth query
// begins again so begins and ends stay paired).
void next_segment() {
  int& n = s_rthf_nseg[s_rthf_head & 7];
  if (n < 4) {
    query_begin(n);
    ++n;
  } else {
    s_rthf_taint = 1;
    query_begin(3);
  }
}

void frame_open() {
  s_rthf_open = 1;
  s_rthf_taint = s_rthf_paused = 0;
  s_rthf_excl = 0;
  s_rthf_t0 = rt_now_ns();
  s_rthf_idle0 = rt_render_idle_ns();
  s_rthf_swap0 = s_rthf_swap_ns;
  s_rthf_has_q = 0;
  if (gpu_timing() && s_rthf_head - s_rthf_tail <= 7) {
    s_rthf_nseg[s_rthf_head & 7] = 1;
    query_begin(0);
    s_rthf_has_q = 1;
  }
}

void harvest() {
  while (s_rthf_tail != s_rthf_head) {
    const int slot = s_rthf_tail & 7;
    const int n = std::max(1, std::min(s_rthf_nseg[slot], 4));
    uint64_t avail = 0;
    p_glGetQueryObjectui64v(s_rthf_q[slot * 4 + n - 1], GL_QUERY_RESULT_AVAILABLE, &avail);
    if (!avail) break;
    uint64_t gpu = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t v = 0;
      p_glGetQueryObjectui64v(s_rthf_q[slot * 4 + i], GL_QUERY_RESULT, &v);
      gpu += v;
    }
    const uint64_t cpu = s_rthf_slot_cpu[slot];
    add(&s_rthf_cpu_ns, cpu);
    add(&s_rthf_gpu_ns, gpu);
    add(&s_rthf_gpu_frames, 1);
    add(&s_rthf_cost_ns, std::max(cpu, gpu));
    add(&s_rthf_frames, 1);
    fg_note_real_cost(double(cpu) * 1e-9, double(gpu) * 1e-9);
    ++s_rthf_tail;
  }
}

void frame_close() {
  if (!s_rthf_open) return;
  if (s_rthf_paused) rthf_resume();
  s_rthf_open = 0;
  if (s_rthf_taint) {
    if (s_rthf_has_q) {
      query_end();
      ++s_rthf_head;
    }
    s_rthf_tail = s_rthf_head;  // this frame and every earlier one not yet read are abandoned
    add(&s_rthf_dropped, 1);
    return;
  }
  const uint64_t now = rt_now_ns();
  const uint64_t spent = (s_rthf_swap_ns - s_rthf_swap0) + (rt_render_idle_ns() - s_rthf_idle0) + s_rthf_excl;
  const uint64_t wall = now - s_rthf_t0;
  const uint64_t cpu = wall > spent ? wall - spent : 0;
  if (s_rthf_has_q) {
    query_end();
    s_rthf_slot_cpu[s_rthf_head & 7] = cpu;
    ++s_rthf_head;
  } else {
    add(&s_rthf_cpu_ns, cpu);
    add(&s_rthf_cost_ns, cpu);
    add(&s_rthf_frames, 1);
    fg_note_real_cost(double(cpu) * 1e-9, -1);
  }
  if (gpu_timing()) harvest();
}

// ---- widescreen facts ----

int32_t I(const uint32_t* a, int k) { return int32_t(a[k]); }
float Fl(const uint32_t* a, int k) {
  float f;
  std::memcpy(&f, &a[k], 4);
  return f;
}

void exec_group(const PsxRenderCmd* cmd, const uint32_t* w) {
  if (cmd->payload_bytes < 8) return;
  const uint32_t n = cmd->payload_bytes / 4;
  uint32_t i = 0;
  while (n - i >= 2) {
    const uint32_t head = w[i], c = w[i + 1];
    if (c > n - i - 2 || (head & 0xFFFF) == 47) return;
    const PsxRenderCmd sub{16 + 4 * c, uint16_t(head & 0xFFFF), uint16_t(head >> 16), 4 * c, cmd->seq};
    gl_rth_exec(nullptr, &sub, w + i + 2);
    i += c + 2;
  }
}

}  // namespace

void rthf_resume() {
  if (!s_rthf_open || !s_rthf_paused) return;
  s_rthf_paused = 0;
  s_rthf_excl += rt_now_ns() - s_rthf_pause_t0;
  s_rthf_swap0 += s_rthf_swap_ns - s_rthf_pause_swap;
  if (s_rthf_has_q) next_segment();
}

void rthf_pause() {
  if (!s_rthf_open || s_rthf_paused) return;
  s_rthf_paused = 1;
  s_rthf_pause_t0 = rt_now_ns();
  s_rthf_pause_swap = s_rthf_swap_ns;
  if (s_rthf_has_q) query_end();
}

void rthf_reset_statics() {
  // Names generated on the old context would never give a result on the
  // next one: the frames timed after it would wait on them for ever and
  // lose their GPU part.
  s_rthf_qok = -1;
  s_rthf_open = s_rthf_taint = s_rthf_paused = s_rthf_has_q = s_rthf_q_active = 0;
  s_rthf_head = s_rthf_tail = 0;
}

void rth_frame_timing_taint() {
  if (!s_rthf_open) return;
  s_rthf_taint = 1;
  // The main thread draws on this context next: no query may stay open.
  query_end();
}

// Presentation splits the GPU measurement around its wait for a returned
// present slot.
int rth_swap_query_end() {
  if (!s_rthf_open || !s_rthf_has_q || !s_rthf_q_active) return 0;
  query_end();
  return 1;
}

void rth_swap_query_begin_next() {
  if (s_rthf_open && s_rthf_has_q) next_segment();
}

int rth_ws_flat_backdrop() { return on_rt() ? s_rthx.flat_bd : gpu_ws_nw_flat_backdrop_enabled(); }
int rth_ws_prim_in_backdrop() { return on_rt() ? (s_rthx.prim ? s_rthx.backdrop : 0) : psx_ws_prim_in_backdrop(); }
int rth_ws_prim_tagged() { return on_rt() ? s_rthx.tagged : psx_ws_prim_is_tagged(); }
int32_t rth_ws_viewport_width() { return on_rt() ? s_rthx.vp_w : gpu_ws_netplay_local_viewport_width(); }
int32_t rth_ws_viewport_base() {
  if (on_rt()) return s_rthx.vp_w > 0 ? s_rthx.vp_x : 0;
  return gpu_ws_netplay_local_viewport_width() > 0 ? gpu_ws_netplay_local_viewport_base_x() : 0;
}
int rth_ws_background_full() { return on_rt() ? s_rthx.bg_full : gpu_ws_background_requires_full_composite(); }

void rth_apply_hd_note(int kind, int x, int y, int w, int h, int sx, int sy) {
  // Tracking reads the words there: the twin's queued draws land first.
  if (kind == 1 || kind == 3 || kind == 4) gl_twin_flush();
  switch (kind) {
    // The upload is already in the VRAM this side works on; the session
    // reads it there, wrapped at the edges.
    case 1: gpu_hd_textures_track_upload(x, y, w, h, nullptr); break;
    case 2: gpu_hd_textures_begin_upload(x, y, w, h); break;
    case 3: gpu_hd_textures_begin_copy(sx, sy, x, y, w, h); break;
    case 4: gpu_hd_textures_end_copy(); break;
    default: gpu_hd_textures_invalidate(x, y, w, h); break;
  }
}

void rth_present_payload(int op, const void* payload) {
  const auto* w = static_cast<const uint32_t*>(payload);
  GlOverlaySnapshot& ov = s_rth_ov;
  ov = GlOverlaySnapshot{};
  ov.valid = 1;
  ov.needs_present = I(w, 0);
  const uint8_t* at = static_cast<const uint8_t*>(payload) + 80;
  for (int i = 0; i < 4; ++i) {
    if (!(w[1] & (1u << i))) continue;
    ov.pixels[i] = reinterpret_cast<const uint32_t*>(at);
    ov.width[i] = I(w, 2 + i);
    ov.height[i] = I(w, 6 + i);
    at += size_t(ov.width[i]) * size_t(ov.height[i]) * 4;
  }
  ov.rewind_slide = Fl(w, 10);
  if (op == 31)
    gl_renderer_present_vram(I(w, 11), I(w, 12), I(w, 13), I(w, 14), I(w, 15), I(w, 16));
  else
    gl_renderer_present_wide_fbo(I(w, 11), I(w, 12), I(w, 13), I(w, 14));
  // A resolution change happens right after a presentation.
  if (s_dyn_pending) dyn_apply_pending();
  ov.valid = 0;
}

void gl_rth_exec(void* user, const PsxRenderCmd* cmd, const void* payload) {
  if (!profiling() || cmd->op > 46) return gl_rth_exec_impl(user, cmd, payload);
  const uint64_t t0 = pt_clock_ns();
  gl_rth_exec_impl(user, cmd, payload);
  const uint64_t dt = pt_clock_ns() - t0;
  s_op_ns[cmd->op].fetch_add(dt, std::memory_order_relaxed);
  s_op_count[cmd->op].fetch_add(1, std::memory_order_relaxed);
}

void gl_rth_exec_impl(void*, const PsxRenderCmd* cmd, const void* payload) {
  const auto* a = static_cast<const uint32_t*>(payload);
  const int op = cmd->op;
  if (op == 47) return exec_group(cmd, a);
  s_rthx.prim = cmd->flags & 1;
  s_rthx.tagged = (cmd->flags >> 1) & 1;
  s_rthx.backdrop = (cmd->flags >> 2) & 3;
  if (op == 37) {
    frame_close();
    s_rthx.prim = 0;
    return;
  }
  // Every command of a frame, the first included, passes through frame
  // generation's capture; a generated frame's own replay does not.
  if (!s_fg_drawing && !s_rthf_open && ((s_fg_on && s_rth_on) || __atomic_load_n(&s_rthf_want, __ATOMIC_RELAXED)))
    frame_open();
  pass_async_expiry_poll(op);
  // A refused queued pass's drawing is dropped up to its end.
  if ((pass_exec_dead() || pass_async_dead()) && op != 44 && op != 45 && op != 46 && op != 43 && op != 31 && op != 32) {
    s_rthx.prim = 0;
    return;
  }
  if (!s_fg_drawing && s_fg_on) fg_capture(op, cmd->flags, payload, cmd->payload_bytes);
  switch (op) {
    case 1: glb_set_semi_transparency(I(a, 0), I(a, 1)); break;
    case 2: glb_set_mask_bits(I(a, 0), I(a, 1)); break;
    case 3: glb_set_texture_window(a[0]); break;
    case 4: glb_set_color_modulation(I(a, 0), I(a, 1), I(a, 2), I(a, 3)); break;
    case 5: glb_set_precise_triangle(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6)); break;
    case 6: glb_set_perspective_triangle(I(a, 0), Fl(a, 1), Fl(a, 2), Fl(a, 3)); break;
    case 7: glb_fill_rect(I(a, 0), I(a, 1), I(a, 2), I(a, 3), uint16_t(a[4])); break;
    case 8:
      if (pass_async_copy_allowed(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5)))
        glb_copy_rect(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5));
      break;
    case 9: glb_draw_flat_triangle(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), uint16_t(a[6])); break;
    case 10:
      glb_draw_gouraud_triangle(I(a, 0), I(a, 1), uint16_t(a[2]), I(a, 3), I(a, 4), uint16_t(a[5]), I(a, 6), I(a, 7),
                                uint16_t(a[8]));
      break;
    case 11:
      glb_draw_textured_triangle(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6), I(a, 7), I(a, 8),
                                 I(a, 9), I(a, 10), I(a, 11), uint16_t(a[12]), uint16_t(a[13]), uint16_t(a[14]));
      break;
    case 12:
      glb_draw_shaded_textured_triangle(I(a, 0), I(a, 1), I(a, 2), I(a, 3), a[4], I(a, 5), I(a, 6), I(a, 7), I(a, 8),
                                        a[9], I(a, 10), I(a, 11), I(a, 12), I(a, 13), a[14], uint16_t(a[15]),
                                        uint16_t(a[16]), uint16_t(a[17]), I(a, 18));
      break;
    case 13: glb_draw_flat_rect(I(a, 0), I(a, 1), I(a, 2), I(a, 3), uint16_t(a[4])); break;
    case 14:
      glb_draw_textured_rect(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), uint16_t(a[6]), uint16_t(a[7]),
                             uint16_t(a[8]));
      break;
    case 15:
      glb_draw_textured_rect_scaled(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6), I(a, 7),
                                    uint16_t(a[8]), uint16_t(a[9]), uint16_t(a[10]));
      break;
    case 16: glb_draw_line(I(a, 0), I(a, 1), I(a, 2), I(a, 3), uint16_t(a[4])); break;
    case 17: glb_draw_shaded_line(I(a, 0), I(a, 1), uint16_t(a[2]), I(a, 3), I(a, 4), uint16_t(a[5])); break;
    case 18: glb_vram_write(I(a, 0), I(a, 1), uint16_t(a[2])); break;
    case 19:
      if (pass_vram_write_allowed("upload", I(a, 0), I(a, 1), I(a, 2), I(a, 3)))
        glb_vram_transfer_in(I(a, 0), I(a, 1), I(a, 2), I(a, 3), reinterpret_cast<const uint16_t*>(a + 4));
      break;
    case 20: glb_set_draw_area(I(a, 0), I(a, 1), I(a, 2), I(a, 3)); break;
    case 21: glb_set_draw_offset(I(a, 0), I(a, 1)); break;
    case 22: glb_wide_configure(I(a, 0), I(a, 1)); break;
    case 23: glb_wide_set_view(I(a, 0), I(a, 1), I(a, 2), I(a, 3)); break;
    case 24: glb_wide_set_target(I(a, 0)); break;
    case 25: glb_wide_disable_target(); break;
    case 26: glb_wide_clear(I(a, 0), I(a, 1), I(a, 2), uint16_t(a[3])); break;
    case 27: glb_wide_clear_margins(I(a, 0), I(a, 1), I(a, 2), uint16_t(a[3]), I(a, 4)); break;
    case 28: {
      double v[3][8];
      std::memcpy(v, a, sizeof v);
      gl_renderer_draw_projected_triangle(v, I(a, 48), I(a, 49), I(a, 50), I(a, 51), I(a, 52), I(a, 53));
      break;
    }
    case 29: gl_renderer_note_wide_triangle_recovery(I(a, 0)); break;
    case 30: {
      const int suspended = a[0] ? 1 : 0;
      if (suspended != s_interp_suspended) interp_reset_history_unlocked();
      s_interp_suspended = suspended;
      break;
    }
    case 31:
    case 32:
      // Two or more whole frames behind: drop this one (never two in a row).
      if (rt_frames_ahead() < 2 || s_rthx.prev_dropped) {
        if (!(s_fg_on && fg_on_present(uint16_t(op), payload, cmd->payload_bytes, 0)))
          rth_present_payload(op, payload);
        s_rthx.prev_dropped = 0;
      } else if (s_fg_on && fg_on_present(uint16_t(op), payload, cmd->payload_bytes, 1)) {
        s_rthx.prev_dropped = 0;
      } else {
        add(&s_rth_presents_stale, 1);
        s_rthx.prev_dropped = 1;
      }
      break;
    case 33:
      s_rthx.flat_bd = I(a, 0);
      s_rthx.vp_w = I(a, 1);
      s_rthx.bg_full = I(a, 2);
      s_rthx.vp_x = cmd->payload_bytes >= 16 ? I(a, 3) : 0;
      break;
    case 34: {
      const uint64_t addr = uint64_t(a[4]) | (uint64_t(a[5]) << 32);
      gl_renderer_fbo_peek(I(a, 0), I(a, 1), I(a, 2), I(a, 3), reinterpret_cast<uint16_t*>(uintptr_t(addr)));
      break;
    }
    case 36: dyn_exec_recorded_step(reinterpret_cast<const int32_t*>(a)); break;
    case 39: glb_set_depth_triangle(I(a, 0), Fl(a, 1), Fl(a, 2), Fl(a, 3)); break;
    case 40:
      if (pass_async_hd_note_allowed(I(a, 0), I(a, 3), I(a, 4)))
        rth_apply_hd_note(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6));
      break;
    case 41: glb_set_dither(a[0] ? 1 : 0); break;
    case 42:
      if (!pass_async_feedback_allowed(I(a, 0), I(a, 2), I(a, 6))) break;
      glb_wide_feedback_rect(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6), I(a, 7), I(a, 8), I(a, 9),
                             I(a, 10), I(a, 11));
      break;
    case 43: pass_exec_begin(reinterpret_cast<const int32_t*>(a)); break;
    case 44:
      if (!pass_async_exec_end(reinterpret_cast<const int32_t*>(a))) pass_exec_end(reinterpret_cast<const int32_t*>(a));
      break;
    case 45: pass_async_exec_reserve(static_cast<const PassAsyncRecord*>(payload)); break;
    case 46: pass_async_exec_begin(static_cast<const PassAsyncRecord*>(payload)); break;
    default: break;  // 35 (its owner is not built), 38 (read by the capture), anything unknown
  }
  s_rthx.prim = 0;
}

void rth_op_report() {
  if (!profiling()) return;
  for (int op = 1; op <= 46; ++op) {
    const uint64_t n = s_op_count[op].load();
    if (!n) continue;
    std::fprintf(stderr, "render_op op=%u count=%llu ms=%.3f async_ms=%.3f\n", unsigned(op),
                 static_cast<unsigned long long>(n), double(s_op_ns[op].load()) * 1e-6,
                 double(s_op_async_ns[op].load()) * 1e-6);
  }
}

void gl_renderer_profile_report() { rth_op_report(); }
