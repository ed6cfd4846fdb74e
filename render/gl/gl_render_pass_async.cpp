// Asynchronous render passes on the OpenGL renderer. On the main thread:
// reserving display outputs on the output timeline (op 45 carries the
// reservation to the render thread), opening a pass for one output (op 46,
// then the replay's drawing), closing it (op 44) and committing the whole
// pass as one batch, so the render thread replays it whole or never; the
// present epoch that invalidates every older reservation; the counters.
// On the render thread: ops 45 and 46 with their checks, the expiry poll
// while a pass replays, and op 44's asynchronous end.
//
// Every refusal is counted, nothing is logged: a refused or failed pass
// discards its batch and its output simply shows no generated image.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/enhance/render_pass.h"
#include "render/enhance/render_pass_plan.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_render_pass_async.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_seam_prep.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/present_thread.h"

int gl_renderer_pass_queued();
void glb_set_draw_area(int x1, int y1, int x2, int y2);
int gpu_hd_textures_active();
void gpu_hd_textures_suppress_dumps(int on);
uint64_t gpu_hd_textures_tracking_generation();

namespace {

constexpr int kMaxOutputs = 16;
constexpr int kOpReserve = 45, kOpBegin = 46, kOpEnd = 44;

RenderPassAsyncCounters s_c;  // atomic adds: diagnostics read them from other threads

// Main thread.
RenderPassOutputTimeline s_timeline;
uint32_t s_timeline_rate = 0;
uint64_t s_reservation_id = 0;
uint64_t s_last_begun = 0;
int s_has_begun = 0;
RenderPassAsyncEntry s_recording;
int s_recording_open = 0;

// Render thread.
int s_async_exec = 0, s_async_dead = 0, s_async_invalid = 0, s_async_hd_copy = 0;
PassAsyncRecord s_async_executing;
uint32_t s_expiry_poll = 0;
int s_expire_fast = -1;
int64_t s_slack_ns = -1;

void add(uint64_t* v, uint64_t n) { __atomic_fetch_add(v, n, __ATOMIC_RELAXED); }

uint64_t present_epoch() { return __atomic_load_n(&s_pt_epoch, __ATOMIC_SEQ_CST); }

// KELVANE_TEST_ASYNC_SLACK_MS (a test aid, 0 to 10000): an output counts
// late, and its image expires, only that long after its times. A test that
// checks what the replays draw, not when, thus holds on a busy machine,
// where the few milliseconds between a frame and its outputs are often
// gone before the render thread is scheduled. Outputs are planned as ever.
uint64_t slack_ns() {
  if (s_slack_ns < 0) {
    const char* v = std::getenv("KELVANE_TEST_ASYNC_SLACK_MS");
    const long ms = v ? std::strtol(v, nullptr, 10) : 0;
    s_slack_ns = ms > 0 && ms <= 10000 ? int64_t(ms) * 1000000 : 0;
  }
  return uint64_t(s_slack_ns);
}

// The present clock as the lateness checks read it: behind by the slack.
uint64_t late_clock() {
  const uint64_t now = pt_clock_ns(), slack = slack_ns();
  return now > slack ? now - slack : 0;
}

bool async_available() { return gl_renderer_pass_queued() && pt_running(); }

// 1000 x the output refresh rate, rounded.
uint32_t output_rate() {
  GlInterpPassView v;
  interp_pass_view(&v);
  const double r = std::round(v.target_hz * 1000.0);
  return r > 0 && r < 4e9 ? uint32_t(r) : 0;
}

bool same_identity(const RenderPassAsyncEntry& a, const RenderPassAsyncEntry& b) {
  return a.output.epoch == b.output.epoch && a.output.reservation_id == b.output.reservation_id &&
         a.output.index == b.output.index;
}

// Whether an entry's output is still to come on the current timeline.
bool still_current(const RenderPassAsyncEntry& e) {
  return e.output.epoch == present_epoch() &&
         render_pass_output_current(&s_timeline, &e.output, e.output.reservation_id, late_clock());
}

PassAsyncRecord record_of(const RenderPassAsyncEntry& e, int key, int present) {
  PassAsyncRecord r;
  std::memset(&r, 0, sizeof r);
  r.epoch = e.output.epoch;
  r.generation = e.output.reservation_id;
  r.seam_key = e.output.index;
  r.first_ns = e.output.start_ns;
  r.deadline_ns = e.output.end_ns;
  r.key = key;
  r.present = present;
  r.x = e.x;
  r.y = e.y;
  r.w = e.w;
  r.h = e.h;
  r.arg = int32_t(e.span);
  return r;
}

bool expire_fast() {
  if (s_expire_fast < 0) {
    const char* v = std::getenv("PSX_GL_ASYNC_EXPIRE_FAST");
    s_expire_fast = v && v[0] == '0' ? 0 : 1;
  }
  return s_expire_fast != 0;
}

}  // namespace

// ---- main thread --------------------------------------------------------------------------------

int gl_renderer_pass_async_reserve(uint32_t span, uint64_t start_ns, uint64_t end_ns, int x, int y, int w, int h,
                                   RenderPassAsyncEntry* entries, int capacity) {
  if (!entries || capacity <= 0 || !span || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512)
    return 0;
  if (!async_available() || rt_batch_active()) {
    add(&s_c.unavailable, 1);
    return 0;
  }
  const uint32_t rate = output_rate();
  if (!rate) return 0;
  const uint64_t epoch = present_epoch();
  if (epoch != s_timeline.epoch || rate != s_timeline_rate) {
    if (!render_pass_output_init(&s_timeline, 1000000000000ull, rate, 1, start_ns, epoch)) return 0;
    s_timeline_rate = rate;
    s_has_begun = 0;
  }
  // Planned on a copy: the timeline moves only once the reservation reached the ring.
  RenderPassOutputTimeline tl = s_timeline;
  RenderPassOutput out[kMaxOutputs];
  const int cap = capacity < kMaxOutputs ? capacity : kMaxOutputs;
  const int n = render_pass_output_plan(&tl, start_ns, end_ns, pt_clock_ns(), s_reservation_id + 1, out, cap);
  if (n <= 0) return 0;
  RenderPassAsyncEntry first;
  first.output = out[0];
  first.x = uint16_t(x), first.y = uint16_t(y), first.w = uint16_t(w), first.h = uint16_t(h);
  first.span = span;
  const PassAsyncRecord rec = record_of(first, int(out[0].alpha_q16), 1);
  rth_group_submit();
  if (!rt_batch_begin() || !rt_cmd_push(kOpReserve, 0, &rec, sizeof rec) || !rt_batch_try_commit()) {
    if (rt_batch_active()) rt_batch_discard();
    add(&s_c.ring_full, 1);
    return 0;
  }
  s_timeline = tl;
  ++s_reservation_id;
  const uint32_t fixed = gl_renderer_pass_fixed_phase();
  bool extra = false;
  for (int i = 0; i < n; ++i) {
    entries[i] = first;
    entries[i].output = out[i];
    // With a fixed phase the first output that shows an extra picture
    // draws it there; the others show the frame itself.
    if (fixed && entries[i].output.alpha_q16) {
      entries[i].output.alpha_q16 = extra ? 0 : fixed;
      extra = true;
    }
  }
  return n;
}

int gl_renderer_pass_async_begin(const RenderPassAsyncEntry* e) {
  if (!e || !async_available() || rt_batch_active() || gl_rth_is_render_thread()) {
    add(&s_c.unavailable, 1);
    return 0;
  }
  switch (render_pass_async_begin_verdict(&e->output, present_epoch(), s_timeline.epoch, s_reservation_id,
                                          late_clock(), s_has_begun, s_last_begun)) {
    case RENDER_PASS_ASYNC_OK: break;
    case RENDER_PASS_ASYNC_STALE: add(&s_c.stale, 1); return 0;
    case RENDER_PASS_ASYNC_LATE: add(&s_c.late, 1); return 0;
    default: add(&s_c.duplicate, 1); return 0;
  }
  rth_group_submit();
  if (!rt_batch_begin()) {
    add(&s_c.ring_full, 1);
    return 0;
  }
  s_last_begun = e->output.index;
  s_has_begun = 1;
  s_recording = *e;
  s_recording_open = 1;
  const PassAsyncRecord rec = record_of(*e, int(e->output.alpha_q16), 1);
  if (!rt_cmd_push(kOpBegin, 0, &rec, sizeof rec)) {
    rt_batch_discard();
    s_recording_open = 0;
    add(&s_c.ring_full, 1);
    return 0;
  }
  // The replay's triangles are collected from here for the seam-prep thread.
  seam_prep_collect_begin();
  return 1;
}

int gl_renderer_pass_async_end(const RenderPassAsyncEntry* e, int ok) {
  if (!rt_batch_active()) {
    seam_prep_collect_end(0, 0, 0, 0, 0);
    return 0;
  }
  const bool recording = e && s_recording_open && same_identity(*e, s_recording);
  s_recording_open = 0;
  if (recording) {
    const int32_t end[2] = {int32_t(e->output.alpha_q16), ok ? 1 : 0};
    rt_cmd_push(kOpEnd, 0, end, sizeof end);
  }
  if (recording && ok) {
    if (still_current(*e)) {
      // Queued before the commit: the worker may start while the render
      // thread still works through what came before the batch.
      SeamPrepared* prep = seam_prep_collect_end(1, e->output.epoch, e->output.reservation_id, e->output.index,
                                                 e->output.start_ns + slack_ns());
      if (rt_batch_try_commit()) {
        add(&s_c.submitted, 1);
        return 1;
      }
      seam_prep_withdraw(prep);
      add(&s_c.ring_full, 1);
      return 0;
    }
    add(e->output.epoch == present_epoch() ? &s_c.late : &s_c.stale, 1);
  }
  seam_prep_collect_end(0, 0, 0, 0, 0);
  rt_batch_discard();
  return 0;
}

void gl_renderer_pass_async_invalidate() {
  uint64_t epoch = __atomic_add_fetch(&s_pt_epoch, 1, __ATOMIC_SEQ_CST);
  if (epoch == 0) {
    epoch = 1;
    __atomic_store_n(&s_pt_epoch, epoch, __ATOMIC_SEQ_CST);
  }
  pt_set_epoch(epoch);
  seam_prep_drop_ready();
}

void gl_renderer_pass_async_stats(RenderPassAsyncCounters* out) {
  if (!out) return;
  rth_op_report();
  if (const char* v = std::getenv("PSX_SEAM_PREP_STATS"); v && *v) seam_prep_stats_line(stderr);
  const uint64_t* src = reinterpret_cast<const uint64_t*>(&s_c);
  uint64_t* dst = reinterpret_cast<uint64_t*>(out);
  for (size_t i = 0; i < sizeof s_c / sizeof(uint64_t); ++i) dst[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
}

// ---- render thread ------------------------------------------------------------------------------

namespace {

// A reserved frame's snapshot, one per generation slot: the whole native
// surface and s_vram as they were, the pass rectangle at internal
// resolution, and what the replay must find unchanged.
struct AsyncSlot {
  GLuint raw_tex, raw_fbo, hr_tex, hr_rb, hr_fbo, wide_tex, wide_rb, wide_fbo;
  int raw_w, raw_h, hr_w, hr_h, wide_w, wide_h;
  int wide_present;  // the native-wide source's rows of the pass
  int scale;
  // Epochs at capture: a context take-back (the frame's GL state is no
  // longer the one captured), texture tracking, the renderer's resources.
  uint64_t acquires, hd, resources;
  SeamTable* seam;  // the seam table as the frame left it
  int seam_present;
  uint16_t* cpu;
  int area[4];
  int depth_need, depth_used, depth_reason;
  float depth_avg;
  uint64_t generation, epoch;
};
AsyncSlot s_slot[3];
AsyncSlot s_work;  // what a replay draws into (native surface and CPU copy)
int s_write_before = 0;
uint16_t* s_live_cpu = nullptr;
GLuint s_live_raw_tex = 0, s_live_raw_fbo = 0;
int s_bound = 0;
int s_async_gen = -1;
uint64_t s_leaks_at_begin = 0, s_replay_t0 = 0;
int s_depth_env = -1;
uint64_t s_async_resource_epoch = 0;

bool depth_checkpoint() {
  if (s_depth_env < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_DEPTH_CHECKPOINT");
    s_depth_env = v && v[0] == '0' ? 0 : 1;
  }
  return s_depth_env != 0;
}

uint64_t context_acquires() {
  PsxRtStats st;
  std::memset(&st, 0, sizeof st);
  rt_get_stats(&st);
  return st.acquires;
}

bool slot_cpu(AsyncSlot& s) {
  if (!s.cpu) s.cpu = static_cast<uint16_t*>(std::malloc(1024 * 512 * 2));
  return s.cpu != nullptr;
}

void replay_close() {
  if (s_async_exec) gpu_hd_textures_suppress_dumps(0);
  s_async_exec = s_async_dead = s_async_invalid = s_async_hd_copy = 0;
  s_pass_async = 0;
  pass_gen_set_write(s_write_before);
  s_async_gen = -1;
}

}  // namespace

void pass_async_unbind() {
  if (!s_bound) return;
  gl_flush_batches(0);
  s_raw_tex = s_live_raw_tex;
  s_raw_fbo = s_live_raw_fbo;
  rth_bind_vram(s_live_cpu);
  s_bound = 0;
}

void pass_async_free() {
  auto del = [](AsyncSlot& a) {
    if (s_ctx) {
      GLuint fbos[3] = {a.raw_fbo, a.hr_fbo, a.wide_fbo}, texs[3] = {a.raw_tex, a.hr_tex, a.wide_tex};
      p_glDeleteFramebuffers(3, fbos);
      glDeleteTextures(3, texs);
      if (a.hr_rb) p_glDeleteRenderbuffers(1, &a.hr_rb);
      if (a.wide_rb) p_glDeleteRenderbuffers(1, &a.wide_rb);
    }
    std::free(a.cpu);
    std::free(a.seam);
    a = AsyncSlot{};
  };
  for (AsyncSlot& a : s_slot) del(a);
  if (!s_bound) del(s_work);
}

int pass_async_capture_holds(uint64_t generation, uint64_t epoch) {
  const int g = pass_gen_async_find(generation, epoch);
  return g >= 0 && s_slot[g].generation == generation && s_slot[g].epoch == epoch;
}

void pass_async_exec_reserve(const PassAsyncRecord* r) {
  const uint64_t t0 = pt_clock_ns();
  if (r->epoch != present_epoch() || (r->deadline_ns && late_clock() >= r->deadline_ns)) {
    add(&s_c.reserve_ns, pt_clock_ns() - t0);
    return;
  }
  // Image 0 of the new generation is the pass rectangle as the frame left it.
  const int g = pass_async_generation_open(r->x, r->y, r->w, r->h, r->arg, r->generation, r->epoch);
  AsyncSlot& s = s_slot[g < 0 ? 0 : g];
  const int S = s_hr_scale > 1 ? s_hr_scale : 1;
  if (g < 0 || !slot_cpu(s) ||
      !pass_async_fbo(&s.raw_tex, nullptr, &s.raw_fbo, &s.raw_w, &s.raw_h, 1024, 512, 1) ||
      !pass_async_fbo(&s.hr_tex, &s.hr_rb, &s.hr_fbo, &s.hr_w, &s.hr_h, r->w * S, r->h * S, 0)) {
    add(&s_c.capture, 1);
    if (g >= 0) s.generation = s.epoch = 0;
    add(&s_c.reserve_ns, pt_clock_ns() - t0);
    return;
  }
  const uint64_t c0 = pt_clock_ns();
  gl_flush_batches(0);
  if (s_pack_dirty.valid) pack_flush();
  pass_async_copy(s_raw_fbo, s.raw_fbo, 0, 0, 0, 0, 1024, 512, 0);
  pass_async_copy(s_hr_fbo, s.hr_fbo, r->x * S, r->y * S, 0, 0, r->w * S, r->h * S, 1);
  // A frame drawn into a native-wide surface: its rows of the pass too.
  s.wide_present = 0;
  GlInterpPassView v;
  interp_pass_view(&v);
  if (v.path == 1) {
    const int wi = pass_wide_index(r->x);
    if (wi >= 0 &&
        pass_async_fbo(&s.wide_tex, &s.wide_rb, &s.wide_fbo, &s.wide_w, &s.wide_h, g_wide_w * S, r->h * S, 0)) {
      pass_async_copy(s_wide_fbo[wi], s.wide_fbo, 0, r->y * S, 0, 0, g_wide_w * S, r->h * S, 1);
      s.wide_present = 1;
    }
  }
  if (s_vram) std::memcpy(s.cpu, s_vram, 1024 * 512 * 2);
  s.scale = S;
  s.acquires = context_acquires();
  s.hd = gpu_hd_textures_tracking_generation();
  s.resources = __atomic_load_n(&s_async_resource_epoch, __ATOMIC_RELAXED);
  s.area[0] = s_area_x1, s.area[1] = s_area_y1, s.area[2] = s_area_x2, s.area[3] = s_area_y2;
  s.seam_present = 0;
  if (s_snap) {
    if (!s.seam) s.seam = static_cast<SeamTable*>(std::malloc(sizeof(SeamTable)));
    if (s.seam) {
      seam_table_copy_used(s.seam, s_snap);
      s.seam_present = 1;
    }
  }
  seam_prep_publish_baseline(g, s.seam_present ? s.seam : nullptr, r->epoch, r->generation, s.area);
  s.depth_need = s_depth_need_clear, s.depth_used = s_depth_used, s.depth_reason = s_depth_need_reason;
  s.depth_avg = s_depth_prev_avg;
  s.generation = r->generation;
  s.epoch = r->epoch;
  add(&s_c.capture_ns, pt_clock_ns() - c0);
  add(&s_c.reserve_ns, pt_clock_ns() - t0);
}

void pass_async_exec_begin(const PassAsyncRecord* r) {
  const uint64_t t0 = pt_clock_ns();
  s_async_dead = 1;
  s_async_executing = *r;
  s_expiry_poll = 0;
  SeamPrepared* prep = seam_prep_take_ready(r->epoch, r->generation, r->seam_key);
  const int g = pass_async_capture_holds(r->generation, r->epoch) ? pass_gen_async_find(r->generation, r->epoch) : -1;
  if (g < 0 || r->epoch != present_epoch()) {
    seam_prep_release(prep);
    add(&s_c.render_stale, 1);
  } else if (late_clock() > r->first_ns) {
    seam_prep_release(prep);
    add(&s_c.render_late, 1);
  } else {
    AsyncSlot& s = s_slot[g];
    const int S = s_hr_scale > 1 ? s_hr_scale : 1;
    GlInterpPassView v;
    interp_pass_view(&v);
    s_write_before = pass_gen_write_slot();
    pass_gen_set_write(g);
    s_pass_async = 1;
    uint64_t* reason = nullptr;
    int wide = -1;
    if (!transaction_begin(r->x, r->y, r->w, r->h, 0, r->arg, 0, 0)) {
      seam_prep_release(prep);
      add(&s_c.capture, 1);
      replay_close();
      s_async_dead = 1;
      add(&s_c.enter_ns, pt_clock_ns() - t0);
      return;
    }
    const bool acquired = s.acquires != context_acquires();
    const bool hd_moved = s.hd != gpu_hd_textures_tracking_generation();
    if (s.scale != S) {
      reason = &s_c.resource_scale;
    } else if (acquired || hd_moved || s.resources != __atomic_load_n(&s_async_resource_epoch, __ATOMIC_RELAXED)) {
      if (acquired) add(&s_c.resource_acquire, 1), add(&s_c.epoch_acquire, 1);
      if (hd_moved) add(&s_c.resource_hd, 1), add(&s_c.epoch_hd, 1);
      reason = &s_c.resource_epoch;
    } else if (!slot_cpu(s_work) ||
               !pass_async_fbo(&s_work.raw_tex, nullptr, &s_work.raw_fbo, &s_work.raw_w, &s_work.raw_h, 1024, 512,
                               1)) {
      reason = &s_c.resource_alloc;
    } else if (v.path == 1 && (!s.wide_present || (wide = pass_wide_index(r->x)) < 0 || s.wide_w != g_wide_w * S ||
                                s.wide_h != r->h * S)) {
      reason = &s_c.resource_wide;  // the source is wide, the capture is not (or of another width)
    }
    if (reason) {
      seam_prep_release(prep);
      add(reason, 1);
      add(&s_c.resource, 1);
      pass_async_end_now(0, 0);
      replay_close();
      s_async_dead = 1;
      add(&s_c.enter_ns, pt_clock_ns() - t0);
      return;
    }
    // The frame as it was: its native surface and s_vram into the working
    // copies, its pass rectangle back into the internal-resolution surface.
    pass_async_copy(s.raw_fbo, s_work.raw_fbo, 0, 0, 0, 0, 1024, 512, 0);
    std::memcpy(s_work.cpu, s.cpu, 1024 * 512 * 2);
    // Colour and stencil always, depth unless the depth checkpoint is off.
    pass_async_copy(s.hr_fbo, s_hr_fbo, 0, 0, r->x * S, r->y * S, r->w * S, r->h * S, 1);
    if (wide >= 0) pass_async_copy(s.wide_fbo, s_wide_fbo[wide], 0, 0, 0, r->y * S, g_wide_w * S, r->h * S, 1);
    s_live_cpu = s_vram;
    s_live_raw_tex = s_raw_tex;
    s_live_raw_fbo = s_raw_fbo;
    s_raw_tex = s_work.raw_tex;
    s_raw_fbo = s_work.raw_fbo;
    rth_bind_vram(s_work.cpu);
    s_bound = 1;
    s_cpu_dirty.valid = 0;
    s_pack_dirty.valid = 0;
    s_gpu_dirty = 0;
    s_up_nrects = 0;
    glb_set_draw_area(s.area[0], s.area[1], s.area[2], s.area[3]);
    if (depth_checkpoint()) {
      s_depth_need_clear = s.depth_need, s_depth_used = s.depth_used, s_depth_need_reason = s.depth_reason;
      s_depth_prev_avg = s.depth_avg;
    }
    // The seam table as the captured frame left it (the pass end puts the
    // live one back), then the prepared pushes made from the same table.
    SeamTable* seam = seam_table_get();
    if (seam) {
      if (s.seam_present)
        seam_table_copy_used(seam, s.seam);
      else
        seam_table_empty(seam);
    }
    if (prep) seam_prep_adopt(prep, r->generation, seam, r->first_ns + slack_ns());
    // The replay's textures are the captured frame's: never dumped.
    gpu_hd_textures_suppress_dumps(1);
    s_async_hd_copy = 0;
    s_async_gen = g;
    s_async_dead = 0;
    s_async_exec = 1;
    s_leaks_at_begin = pass_leak_count();
    s_replay_t0 = pt_clock_ns();
  }
  add(&s_c.enter_ns, pt_clock_ns() - t0);
}

void pass_async_resources_changed() { __atomic_fetch_add(&s_async_resource_epoch, 1, __ATOMIC_RELAXED); }

int pass_async_dead() { return s_async_dead; }

int pass_async_replaying() { return s_async_exec; }

void pass_async_expiry_poll(int op) {
  if (!s_async_exec || s_async_dead || !expire_fast()) return;
  if (op != kOpEnd && op != 47 && (++s_expiry_poll & 15) != 0) return;
  if (s_async_executing.epoch != present_epoch()) {
    s_async_dead = 1;
    add(&s_c.render_stale, 1);
  } else if (s_async_executing.deadline_ns && late_clock() >= s_async_executing.deadline_ns) {
    s_async_dead = 1;
    add(&s_c.render_expired, 1);
  }
}

namespace {

bool inside_pass(int x, int y, int w, int h) {
  const PassAsyncRecord& r = s_async_executing;
  return w > 0 && h > 0 && x >= r.x && y >= r.y && x + w <= r.x + r.w && y + h <= r.y + r.h;
}

int unsupported() {
  add(&s_c.unsupported, 1);
  s_async_invalid = 1;
  return 0;
}

}  // namespace

int pass_async_copy_allowed(int sx, int sy, int dx, int dy, int w, int h) {
  if (!s_async_exec) return 1;
  if (sx == dx && sy == dy && !s_mask_set && !s_mask_check) return 0;  // changes nothing
  return inside_pass(sx, sy, w, h) ? 1 : unsupported();
}

int pass_async_feedback_allowed(int x, int y, int h) {
  if (!s_async_exec) return 1;
  return x == s_async_executing.x && inside_pass(x, y, 1, h) ? 1 : unsupported();
}

int pass_async_hd_note_allowed(int kind, int w, int h) {
  if (!s_async_exec || !gpu_hd_textures_active()) return 1;
  // Texture tracking follows the live frame: a replay only brackets its
  // own copies and otherwise leaves it alone.
  if (kind == 3 && w >= 1 && w <= 1024 && h >= 1 && h <= 512 && !s_async_hd_copy) {
    s_async_hd_copy = 1;
  } else if (kind == 4 && s_async_hd_copy) {
    s_async_hd_copy = 0;
  } else if (kind != 0 && kind != 2) {
    unsupported();
  }
  return 0;
}

int pass_async_exec_end(const int32_t* a) {
  if (!s_async_dead && !s_async_exec) return 0;
  const uint64_t t0 = pt_clock_ns();
  if (!s_async_exec) {  // refused at its begin: nothing to undo
    s_async_dead = 0;
    return 1;
  }
  add(&s_c.replay_count, 1);
  add(&s_c.replay_ns, t0 - s_replay_t0);
  const int g = s_async_gen;
  if (s_async_hd_copy) unsupported();  // a copy note never closed
  // Prepared seams that failed or were not all consumed: the image may
  // differ from what live snapping would have drawn.
  const int seams_ok = seam_prep_finish();
  const uint64_t leaks = pass_leak_count() - s_leaks_at_begin;
  const bool show = !s_async_dead && !s_async_invalid && !leaks && a[1] && seams_ok;
  if (show)
    pass_async_end_now(uint32_t(a[0]), a[1]);
  else
    pass_async_end_now(0, 0);
  if (show) {
    uint32_t keys[17];
    const uint32_t n = pass_gen_info(g, keys, nullptr, nullptr);
    const PsxPtTiming timing{s_async_executing.epoch, s_async_executing.first_ns,
                             s_async_executing.deadline_ns + slack_ns(), 0, 0, 0};
    for (uint32_t k = 1; k < n && k <= 16; ++k) {
      if (keys[k] != uint32_t(s_async_executing.key)) continue;
      const uint64_t c0 = pt_clock_ns();
      add(&s_c.present_calls, 1);
      switch (pass_gen_async_present(g, k, &timing)) {
        case PASS_ASYNC_PRESENT_QUEUED: add(&s_c.presented_to_queue, 1); break;
        case PASS_ASYNC_PRESENT_INVALID: add(&s_c.present_invalid, 1); break;
        case PASS_ASYNC_PRESENT_EXPIRED: add(&s_c.present_expired, 1); break;
        case PASS_ASYNC_PRESENT_MISMATCH: add(&s_c.present_mismatch, 1); break;
        case PASS_ASYNC_PRESENT_UNREADY: add(&s_c.present_unready, 1); break;
        default: add(&s_c.present_refused, 1); break;
      }
      add(&s_c.compose_ns, pt_clock_ns() - c0);
    }
  }
  pass_async_unbind();  // a dead pass may have ended before its end came
  replay_close();
  add(&s_c.finish_ns, pt_clock_ns() - t0);
  return 1;
}
