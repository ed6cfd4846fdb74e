// Render passes on the OpenGL renderer: whether a pass can run and why not,
// how many fit between two output frames, the backup of the pass rectangle
// before the guest redraws it and its restore afterwards, the VRAM write
// policy while a pass is open, the pass images (three generations of up to
// 17 RGBA8 images at internal resolution, sorted by their position between
// two guest frames) and their presentation, local views for split-screen
// matches, and dumps of pass images.
//
// Everything here runs on the thread that owns the GL context. A main-thread
// caller takes the context back from a running render thread by name, or,
// when passes are queued for the render thread, records the begin and end
// as operations 43 and 44 and the render thread runs them in ring order.
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_render_pass_async.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/latency_ring.h"
#include "render/enhance/render_pass.h"
#include "render/enhance/render_pass_journal.h"
#include "render/enhance/render_pass_plan.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/gl_stereo.h"
#include "render/gl/present_thread.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/psx_png.h"

void glb_set_draw_area(int x1, int y1, int x2, int y2);

// Set as the last step of transaction_begin and cleared by transaction_restore_ex. The VRAM write
// policy and the two clip helpers test it, so outside a pass they change nothing.
int s_pass_active = 0;
int s_pass_async = 0;  // an asynchronous replay runs on working copies of the native surface and s_vram

namespace {

// Tags handed to gl_flush_batches through flush_all, one for each place in this code that forces a
// flush.
enum : int { kSiteBegin = 801, kSiteEnd = 802, kSiteJournal = 803, kSiteLocalEnd = 804 };
constexpr int kGenerations = 3;
// One base frame plus up to 16 pass images. pass_end_now checks count <= 16 before it adds an
// image, so index 16 is the last one used.
constexpr int kImages = 17;
constexpr uint64_t kImageBudget = 268435456ull;  // 256 MiB for three generations
constexpr uint64_t kVramHashStart = 0x14650fb0739d0383ull;

// One guest frame's images and what is needed to match and time them. cap_* is the captured
// rectangle in VRAM units, pass_* the rectangle the guest redraws, and img_* the texture size in
// pixels. keys[0..count) ascends in 1/65536 steps of the span, and keys[0] is 0, the base frame.
// source is 1 when the image came from a native-wide surface, and span counts source intervals.
struct PsxPassGeneration {
  int32_t valid, presenting;
  // order ranks the slots by age when one must be chosen. cycle is the guest cycle count at
  // opening, from which staleness is judged. async_id is nonzero for generations opened by
  // pass_async_generation_open with a nonzero id.
  uint64_t order, cycle, async_id, async_epoch;
  int32_t cap_x, cap_y, cap_w, cap_h;
  int32_t pass_x, pass_y, pass_w, pass_h;
  int32_t img_w, img_h, source;
  uint32_t count;
  uint32_t keys[kImages];
  uint32_t span;
  int32_t flip_shown;
  double start, interval;
  uint64_t serial;  // generation number, for dumps
  int captured_flip;  // 1 once its base frame was seen shown
  int dumped_as_drawn;  // a dump ran when it opened: each pass image was written as drawn
};

// GL copies of one VRAM rectangle as it was before a journaled write, at internal resolution (hr)
// and native resolution (raw). Entry i belongs to entry i of pj_cpu, which holds its position, so
// both sides must grow in step.
struct GlJournalEntry {
  GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
  int hr_w, hr_h, raw_w, raw_h;
};

// ---- module state ----
// What a renderer's life holds: its GL names, the backups, the journal's GL
// twin and the generation slots. Back to its start when the renderer stops.
struct PassLife {
  // 1 while the open pass is a local view, so that gl_renderer_local_view_end cannot close a pass
  // of another kind.
  int pass_local = 0;
  // 1 after a queued begin failed on the render thread. The end already recorded for it is then
  // swallowed by pass_exec_end instead of closing something else.
  int pass_dead = 0;
  // Backup of the pass rectangle.
  GLuint pb_hr_tex = 0, pb_hr_rb = 0, pb_hr_fbo = 0;
  int pb_hr_w = 0, pb_hr_h = 0;
  GLuint pb_raw_tex = 0, pb_raw_fbo = 0;
  int pb_raw_w = 0, pb_raw_h = 0;
  // pb_wide_src remembers which wide surface was copied. The restore writes back only if the
  // surface serving the pass's x is still that one.
  GLuint pb_wide_tex = 0, pb_wide_rb = 0, pb_wide_fbo = 0, pb_wide_src = 0;
  int pb_wide_w = 0, pb_wide_h = 0;
  // 1 while the backup still equals the live rectangle, which lets the next begin with `reuse`
  // skip the copies. It must be cleared whenever the live pixels or the scale may have moved away
  // from the backup.
  int pb_valid = 0;
  // The VRAM journal's GL twin.
  GlJournalEntry pj[64] = {};
  // Pass generations.
  PsxPassGeneration pgen[kGenerations] = {};
  GLuint pgen_tex[kGenerations][kImages] = {};
  int pgen_alloc_w[kGenerations] = {}, pgen_alloc_h[kGenerations] = {}, pgen_alloc_n[kGenerations] = {};
  // Slot indices: the generation that receives pass images, the one being presented, and the one
  // chosen to be presented from the next interval. -1 means none.
  int pgen_write = 0, pgen_cur = -1, pgen_promote = -1;
};

// The whole module: the life above and what outlives a renderer (switches
// read once, counters, plans, the CPU-side copies).
struct PassState {
  PassLife life;
  int pass_x = 0, pass_y = 0, pass_w = 0, pass_h = 0;
  uint64_t pass_leaks = 0;
  int pass_allocs = 0;
  uint64_t local_commits = 0;
  // For these switches -1 means not read yet. The first query reads the environment and the answer
  // is kept.
  int pass_verify = -1, pass_queued_env = -1, pass_force_refuse = -1, depth_env = -1;
  int refuse_logged = 0;
  int flip_shown = 0;
  int pass_wide = 0;

  // The backup's CPU side.
  std::vector<uint16_t> pb_cpu;
  GlDirtyRect pb_cpu_dirty = {}, pb_pack_dirty = {};
  int pb_up_rects[GL_UP_RECTS][5] = {};
  int pb_up_n = 0, pb_gpu_dirty = 0;
  uint64_t pb_present_dirty[32] = {};
  int pb_stencil_valid = 0, pb_force_present = 0, pb_last_path = -1;
  int pb_area[4] = {};
  int pb_depth_need = 0, pb_depth_used = 0, pb_depth_reason = 0;
  float pb_depth_avg = 0;
  // The seam table's used part: counts, heads, cells, marks, edges and lines.
  std::vector<uint8_t> pb_snap;
  int pb_snap_present = 0;
  int pb_x = 0, pb_y = 0, pb_w = 0, pb_h = 0, pb_scale = 0, pb_wide_key = 0;
  uint64_t pb_reused = 0;

  // The CPU side of the pure VRAM journal.
  RenderPassJournal pj_cpu = {};
  uint64_t pj_total = 0;

  uint64_t pgen_order = 0, pgen_serial = 0;
  uint64_t pgen_presents = 0, pgen_blends = 0, pgen_late = 0, pgen_expired = 0, pgen_early = 0,
           pgen_promotions = 0, pgen_unmatched = 0;
  uint64_t pgen_intervals = 0;  // source intervals since the current promotion

  // Verification.
  std::vector<uint8_t> pv_hr, pv_raw, after_hr, after_raw;
  uint64_t pv_cpu_hash = 0;
  int pv_ok = 1;

  // Planning and cost.
  RenderPassCost cost = {};
  // Capture size at which the cost samples were taken. Samples from another size are not used for
  // planning and are dropped when the next cost arrives.
  int cost_w = 0, cost_h = 0;
  // pass_allocs as it stood when the pass began. A different value at its end means GL storage was
  // created during it, which is passed on with the cost sample.
  int alloc_at_begin = 0;
  // Source intervals since the last plan: counted where frames are captured
  // (the render thread, when it runs) and taken by the planner.
  uint64_t intervals_since_plan = 0, intervals_total = 0;
  uint64_t acc_idle = 0, acc_pass = 0, acc_present = 0;
  uint64_t last_idle = 0, last_pass = 0, last_present = 0;
  double present_avg = 0;
  int budget_pct = -1;
  uint64_t rewarms = 0, zero_credit = 0;
  // The queued passes' refusals and leaks are counted on the render thread
  // and read on the main thread: atomic adds and loads.
  uint64_t q_shed = 0, q_refused = 0, q_leaks = 0, leaks_at_begin = 0;
  RenderPassGlDiag diag = {};
  RenderPassPlanDiag plan_diag = {};
  uint64_t service_presents = 0;

  // Dumps.
  char dump_dir[400] = {0};
  int dump_left = 0;
};
PassState s_rp;

// ---- switches ----
bool env_on(const char* name) {
  // Unset, empty and any text starting with '0' count as off, so "0" and "01" are both off while
  // "1" and "yes" are on.
  const char* v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}
int verify_on() {
  if (s_rp.pass_verify < 0) s_rp.pass_verify = env_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
  return s_rp.pass_verify;
}
int queued_allowed() {
  // Queuing is on by default. It goes off when the variable starts with '0' or when verification
  // is on. The result is cached, so changing the environment later has no effect.
  if (s_rp.pass_queued_env < 0) {
    const char* q = std::getenv("PSX_RENDER_PASS_QUEUED");
    s_rp.pass_queued_env = !(q && q[0] == '0') && !verify_on() ? 1 : 0;
  }
  return s_rp.pass_queued_env;
}
int forced_refusal() {
  // The variable is read only while no value is set, so a call to gl_renderer_pass_force_refuse
  // made earlier takes precedence. The message is printed once for the whole run, however often
  // the status is asked.
  if (s_rp.pass_force_refuse < 0) s_rp.pass_force_refuse = env_on("PSX_RENDER_PASS_REFUSE") ? 1 : 0;
  if (s_rp.pass_force_refuse && !s_rp.refuse_logged) {
    s_rp.refuse_logged = 1;
    std::fprintf(stderr, "kelvane: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
  }
  return s_rp.pass_force_refuse;
}
// Depth travels with the internal-resolution copies unless the switch is exactly "0".
int depth_on() {
  if (s_rp.depth_env < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_DEPTH_CHECKPOINT");
    s_rp.depth_env = v && std::strcmp(v, "0") == 0 ? 0 : 1;
  }
  return s_rp.depth_env;
}
GLbitfield hr_mask(int colour) {
  // Stencil is part of every mask. With colour 0 the copy puts back stencil (and depth, unless
  // switched off) but leaves the drawn colours, which is how a committed local view keeps its
  // picture.
  return (colour ? GL_COLOR_BUFFER_BIT : 0) | GL_STENCIL_BUFFER_BIT | (depth_on() ? GL_DEPTH_BUFFER_BIT : 0);
}

// True when the render thread is running and the caller is neither that thread nor the present
// holder of the context. Code executing on the render thread therefore takes the immediate route.
bool other_thread_owns() { return s_rth_on && !gl_rth_is_render_thread() && !gl_rth_holds_context(); }

int pass_queued() {
  // Queuing also needs a presenter that can do without the immediate planner's timing: either
  // source and target rates agree within 0.01 Hz or the present thread is on. For example 59.94
  // against 59.94 qualifies alone, while 60 against 59.94 differs by 0.06 and needs the present
  // thread.
  if (!queued_allowed() || !other_thread_owns()) return 0;
  GlInterpPassView v;
  interp_pass_view(&v);
  return (v.source_hz > 0 && std::fabs(v.source_hz - v.target_hz) < 0.01) || s_pt_on ? 1 : 0;
}

uint32_t pass_status_now() {
  // The switch is read before the capability tests so that its message appears even when the
  // answer turns out to be NOT_CAPABLE. The tests run from lasting obstacles to passing ones, and
  // the first that applies gives the answer. Callers treat any nonzero status as "do not begin".
  const int refuse = forced_refusal();
  GlInterpPassView v;
  interp_pass_view(&v);
  if (!s_ctx || !s_raster_ok || !v.enabled || v.suspended || !v.flip_source || !(v.source_hz > 0))
    return PSX_RENDER_PASS_NOT_CAPABLE;
  if (s_cpu_auth_dual && !render_pass_netplay_enabled()) return PSX_RENDER_PASS_REFUSED;
  if (refuse || hiw_tiles_active()) return PSX_RENDER_PASS_REFUSED;
  if (!v.valid) return PSX_RENDER_PASS_UNSAFE;
  return PSX_RENDER_PASS_AVAILABLE;
}

uint32_t local_view_status_now() {
  const int refuse = forced_refusal();
  if (!s_ctx || !s_raster_ok || !s_hr_fbo || gpu_display_is_depth24()) return PSX_RENDER_PASS_NOT_CAPABLE;
  // A local view leaves the CPU copy as it was: only while that copy is the
  // authority over VRAM (a match's dual raster) is the view safe to draw.
  if (!s_cpu_auth_dual || hiw_tiles_active() || refuse) return PSX_RENDER_PASS_REFUSED;
  return PSX_RENDER_PASS_AVAILABLE;
}

void drain_errors(uint32_t* first) {
  // GL can hold several error flags at once, so the loop reads until none is left and keeps the
  // first. Emptying the flags before a step makes what is found after it belong to that step.
  GLenum e, f = GL_NO_ERROR;
  while ((e = glGetError()) != GL_NO_ERROR)
    if (f == GL_NO_ERROR) f = e;
  if (first) *first = f;
}

// ---- GL building blocks ----

int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* sw, int* sh, int w, int h, GLint ifmt,
                        GLenum fmt, GLenum type) {
  // Builds a texture, an optional depth-stencil renderbuffer and a framebuffer around them, or
  // keeps the existing set when its size already fits. The contents are undefined after a rebuild,
  // so callers fill the whole surface with pass_blit. A null `rb` gives a colour-only surface, as
  // the native copies use.
  if (*fbo && *sw == w && *sh == h) return 1;
  drain_errors(&s_rp.diag.gl_error_before);
  s_rp.diag.fbo_status = 0;
  s_rp.diag.gl_error_after = 0;
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*tex) glDeleteTextures(1, tex);
  if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
  *fbo = *tex = 0;
  if (rb) *rb = 0;
  // Counted before creation, so an attempt that fails also marks the pass as one that allocated.
  ++s_rp.pass_allocs;
  *tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, ifmt, w, h, 0, fmt, type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (rb) {
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  const int ok = *tex && make_fbo(fbo, *tex, rb ? *rb : 0);
  s_rp.diag.fbo_status = uint32_t(s_last_fbo_status);
  drain_errors(&s_rp.diag.gl_error_after);
  if (ok) {
    *sw = w;
    *sh = h;
    return 1;
  }
  *sw = *sh = 0;
  // The stored size is now 0 by 0, which matches no real request, so the next call builds the
  // surface again instead of accepting a broken one.
  return 0;
}

// Copies a rectangle one to one. Both sides have the same size, and GL_NEAREST is the filter GL
// accepts when depth or stencil is in the mask.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
  if (s_hiw) hiw_drain();
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
  // A blit is clipped by the scissor test, so a scissor left by guest drawing would cut the copy.
  // The test stays off and framebuffer 0 stays bound afterwards: later drawing must set its own
  // state.
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void flush_all(int site) {
  // Pending batches and CPU uploads are put into the surfaces before these are copied or restored.
  // Otherwise a backup would miss drawing issued earlier, and drawing from inside the pass would
  // land after the restore.
  gl_flush_batches(site);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
}

uint64_t vram_hash() {
  if (!s_vram) return 0;
  // FNV-1a style mixing, but over 64-bit words instead of bytes. 131072 words of 8 bytes make 1
  // MiB, the whole 1024 by 512 VRAM at 16 bits per pixel. The result is compared only with another
  // result of this function.
  uint64_t h = kVramHashStart;
  const uint64_t* w = reinterpret_cast<const uint64_t*>(s_vram);
  for (size_t i = 0; i < 131072; ++i) h = (h ^ w[i]) * 0x100000001b3ull;
  return h;
}

int wide_index_for(int x) {
  // A wide surface is found by its base x, which must equal the given x exactly. -1 means no wide
  // surface covers that position or native-wide is off.
  if (g_wide_w < 1) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == x) return i;
  return -1;
}

// ---- seam snapshot ----

size_t snap_bytes(const SeamTable* t) {
  // Must add up to exactly what snap_save writes: two counts, the heads, the used cells, three
  // arrays with one element per edge, the epoch and three counters. A section added to the save
  // needs its size here and a matching read in snap_restore.
  return sizeof(int) * 2 + sizeof(t->heads) + size_t(t->cell_count) * sizeof(SeamCell) +
         size_t(t->edge_count) * (sizeof(uint32_t) + sizeof(SeamEdge) + sizeof(SeamLine)) + sizeof(uint32_t) +
         3 * sizeof(uint64_t);
}
int snap_save() {
  // Having no table is a success with nothing stored. Only a failed allocation returns 0, and it
  // makes the begin fail before the guest has drawn anything.
  s_rp.pb_snap_present = 0;
  const SeamTable* t = s_snap;
  if (!t) return 1;
  try {
    s_rp.pb_snap.resize(snap_bytes(t));
  } catch (...) {
    return 0;
  }
  uint8_t* p = s_rp.pb_snap.data();
  auto put = [&](const void* src, size_t n) {
    std::memcpy(p, src, n);
    p += n;
  };
  // The two counts go first because snap_restore needs them to know how long the later arrays are.
  put(&t->edge_count, sizeof(int));
  put(&t->cell_count, sizeof(int));
  put(t->heads, sizeof(t->heads));
  put(seam_cells(t), size_t(t->cell_count) * sizeof(SeamCell));
  put(t->marks, size_t(t->edge_count) * sizeof(uint32_t));
  put(t->edges, size_t(t->edge_count) * sizeof(SeamEdge));
  put(t->lines, size_t(t->edge_count) * sizeof(SeamLine));
  put(&t->epoch, sizeof(uint32_t));
  put(&t->tris, sizeof(uint64_t));
  put(&t->snapped_tris, sizeof(uint64_t));
  put(&t->snapped_edges, sizeof(uint64_t));
  s_rp.pb_snap_present = 1;
  return 1;
}
void snap_restore() {
  SeamTable* t = s_snap;
  if (!t) return;
  if (!s_rp.pb_snap_present) {
    // No table existed when the backup was made, so there is no earlier content to go back to and
    // the table starts empty.
    seam_table_reset(t);
    return;
  }
  // Reads the sections in the order snap_save wrote them. edge_count and cell_count are
  // overwritten first, so the lengths below are the saved ones and not those the pass left behind.
  const uint8_t* p = s_rp.pb_snap.data();
  auto get = [&](void* dst, size_t n) {
    std::memcpy(dst, p, n);
    p += n;
  };
  get(&t->edge_count, sizeof(int));
  get(&t->cell_count, sizeof(int));
  get(t->heads, sizeof(t->heads));
  get(seam_cells(t), size_t(t->cell_count) * sizeof(SeamCell));
  get(t->marks, size_t(t->edge_count) * sizeof(uint32_t));
  get(t->edges, size_t(t->edge_count) * sizeof(SeamEdge));
  get(t->lines, size_t(t->edge_count) * sizeof(SeamLine));
  get(&t->epoch, sizeof(uint32_t));
  get(&t->tris, sizeof(uint64_t));
  get(&t->snapped_tris, sizeof(uint64_t));
  get(&t->snapped_edges, sizeof(uint64_t));
}

// ---- generations ----

void gen_free_textures(int g) {
  if (s_ctx)
    for (GLuint& t : s_rp.life.pgen_tex[g])
      if (t) glDeleteTextures(1, &t);
  // The names are forgotten even without a context, when they can no longer be deleted. The
  // recorded size stays, and pass_gen_reserve fills the slot again from index 0.
  std::memset(s_rp.life.pgen_tex[g], 0, sizeof(s_rp.life.pgen_tex[g]));
  s_rp.life.pgen_alloc_n[g] = 0;
}

int s_fixed_phase = -1;  // PSX_RENDER_PASS_PHASE, read once

}  // namespace

uint32_t gl_renderer_pass_fixed_phase() {
  if (s_fixed_phase < 0) {
    // 0 means no fixed phase. The whole text must be a number from 1 to 65535, so "32768" fixes
    // the phase half-way between two guest frames, while "32768x" and "70000" are ignored.
    s_fixed_phase = 0;
    if (const char* v = std::getenv("PSX_RENDER_PASS_PHASE")) {
      char* end = nullptr;
      const long p = std::strtol(v, &end, 10);
      if (end != v && *end == 0 && p >= 1 && p <= 65535) s_fixed_phase = int(p);
    }
  }
  return uint32_t(s_fixed_phase);
}

// Images per generation within the 256 MiB budget for three generations.
// 64-bit arithmetic: w * h * 4 * 3 overflows 32 bits at large scales.
int pass_slot_cap(int w, int h) {
  const int64_t px = int64_t(w) * int64_t(h);
  if (px <= 0) return kImages;
  // 12 is 4 bytes per pixel times three generations. At 1280x960 one image per generation costs
  // 14,745,600 bytes, so 18 would fit and the answer is capped at 17. At 2560x1920 it costs
  // 58,982,400 bytes and 4 fit.
  const uint64_t n = kImageBudget / (uint64_t(px) * 12u);
  if (n > uint64_t(kImages)) return kImages;
  if (n >= 2) return int(n);
  // Queued passes keep a minimum of two images, the base frame and one pass, even where that goes
  // over the budget. Otherwise 1 or 0 is returned, and gl_renderer_pass_plan then plans nothing.
  return queued_allowed() ? 2 : int(n);
}

namespace {

// Makes sure slot g owns at least n textures of w by h. Textures are kept from one generation to
// the next in the same slot and are only freed when the size changes, so in steady running this
// allocates nothing.
int pass_gen_reserve(int g, int n, int w, int h) {
  if (n >= 18) {
    s_rp.diag.resource = "generation_slot_cap";
    return 0;
  }
  if (int64_t(w) * h > 0 && n > pass_slot_cap(w, h)) {
    s_rp.diag.resource = "generation_slot_cap";
    return 0;
  }
  if (s_rp.life.pgen_alloc_w[g] != w || s_rp.life.pgen_alloc_h[g] != h) {
    gen_free_textures(g);
    s_rp.life.pgen_alloc_w[g] = w;
    s_rp.life.pgen_alloc_h[g] = h;
  }
  // The count advances only once a texture is stored. If creating the next one fails, those
  // already made stay owned by the slot and are found again by the next call.
  while (s_rp.life.pgen_alloc_n[g] < n) {
    drain_errors(&s_rp.diag.gl_error_before);
    s_rp.diag.resource = "generation_texture";
    const GLuint t = gl_new_texture(GL_LINEAR);
    if (!t) {
      drain_errors(&s_rp.diag.gl_error_after);
      return 0;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    drain_errors(&s_rp.diag.gl_error_after);
    ++s_rp.pass_allocs;
    s_rp.life.pgen_tex[g][s_rp.life.pgen_alloc_n[g]++] = t;
  }
  return 1;
}

void pass_capture_into(GLuint tex, const PsxPassGeneration& G) {
  if (s_hiw) hiw_drain();
  // Copies on the GPU from the surface into an image already allocated at img_w by img_h. VRAM
  // positions are multiplied by the internal scale: cap_x 320 and cap_y 16 at scale 4 read from
  // 1280,64.
  const int S = std::max(s_hr_scale, 1);
  GLuint src = s_hr_fbo;
  int sx = G.cap_x * S, sy = G.cap_y * S;
  if (G.source == 1) {
    const int i = wide_index_for(G.cap_x);
    if (i < 0) return;
    src = s_wide_fbo[i];
    // Column 0 of a wide surface is already the pass's base x, so only the row offset remains.
    sx = 0;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, G.img_w, G.img_h);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

int read_rect(GLuint fbo, int x, int y, int w, int h, GLenum fmt, GLenum type, size_t bytes,
              std::vector<uint8_t>* out) {
  try {
    out->resize(bytes);
  } catch (...) {
    // An empty vector marks the failed read. The comparison after the restore rejects empty data,
    // so missing memory counts as a failed verification and not as a match.
    out->clear();
    return 0;
  }
  if (s_hiw) hiw_drain();
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // GL pads rows to 4 bytes by default. A 16-bit read of odd width would then write more than
  // `bytes`, for example 8 bytes instead of 6 for a row of 3 pixels.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, fmt, type, out->data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

void pass_verify_read(std::vector<uint8_t>* hr, std::vector<uint8_t>* raw) {
  // Reads the pass rectangle's colours at internal resolution and its native 16-bit pixels. Depth
  // and stencil are not read, so verification says nothing about them.
  const int S = std::max(s_hr_scale, 1);
  read_rect(s_hr_fbo, s_rp.pass_x * S, s_rp.pass_y * S, s_rp.pass_w * S, s_rp.pass_h * S, GL_RGBA, GL_UNSIGNED_BYTE,
            size_t(S) * S * s_rp.pass_w * s_rp.pass_h * 4, hr);
  read_rect(s_raw_fbo, s_rp.pass_x, s_rp.pass_y, s_rp.pass_w, s_rp.pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
            size_t(s_rp.pass_w) * s_rp.pass_h * 2, raw);
}

void mark_present_dirty(int x, int y, int w, int h) {
  // Marks 16 by 16 tiles, one 64-bit word per tile row, after clipping to VRAM. A rectangle at
  // 320,0 of 320x240 marks columns 20 to 39 in rows 0 to 14.
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(1024, x + w), y1 = std::min(512, y + h);
  for (int r = y0 / 16; r <= (y1 - 1) / 16 && r < 32; ++r)
    for (int c = x0 / 16; c <= (x1 - 1) / 16 && c < 64; ++c) s_present_dirty[r] |= 1ull << c;
  ++s_probe_dirty_marks;
}

void transaction_restore_ex(int commit) {
  // Undoes the open pass. With commit the internal-resolution colour inside the pass rectangle
  // stays, while its depth and stencil, the native surface, s_vram and journaled writes outside it
  // still go back. Callers flush first, because a batch left pending would be drawn over the
  // restored pixels.
  if (!s_pass_active) return;
  const int S = std::max(s_hr_scale, 1);
  // 1-2. The journal, newest first.
  for (int i = s_rp.pj_cpu.count - 1; i >= 0; --i) {
    // When two journaled writes overlap, the older entry holds the older pixels. Going backwards
    // lets it be written last, so the content from before the pass wins.
    const GlJournalEntry& e = s_rp.life.pj[i];
    pass_blit(e.hr_fbo, s_hr_fbo, 0, 0, s_rp.pj_cpu.x[i] * S, s_rp.pj_cpu.y[i] * S, e.hr_w, e.hr_h, hr_mask(1));
    if (!s_pass_async)
      pass_blit(e.raw_fbo, s_raw_fbo, 0, 0, s_rp.pj_cpu.x[i], s_rp.pj_cpu.y[i], e.raw_w, e.raw_h, GL_COLOR_BUFFER_BIT);
  }
  // The CPU side goes back like the GL side. A replay skips both, since its writes went to working
  // copies.
  if (s_vram && !s_pass_async) render_pass_journal_rollback(&s_rp.pj_cpu, s_vram, 1024);
  s_rp.pj_cpu.count = 0;
  // 3-6. The backup.
  pass_blit(s_rp.life.pb_hr_fbo, s_hr_fbo, 0, 0, s_rp.pass_x * S, s_rp.pass_y * S, s_rp.life.pb_hr_w, s_rp.life.pb_hr_h,
            hr_mask(!commit));
  if (!s_pass_async)
    pass_blit(s_rp.life.pb_raw_fbo, s_raw_fbo, 0, 0, s_rp.pass_x, s_rp.pass_y, s_rp.life.pb_raw_w, s_rp.life.pb_raw_h,
              GL_COLOR_BUFFER_BIT);
  // Looked up again instead of remembered, because the wide surface may have changed during the
  // pass. If it did, nothing is copied over the new one.
  const int wi = wide_index_for(s_rp.pass_x);
  if (s_rp.life.pb_wide_fbo && wi >= 0 && s_wide_fbo[wi] == s_rp.life.pb_wide_src)
    pass_blit(s_rp.life.pb_wide_fbo, s_rp.life.pb_wide_src, 0, 0, 0, S * s_rp.pass_y, s_rp.life.pb_wide_w,
              s_rp.life.pb_wide_h, hr_mask(!commit));
  if (s_vram && !s_pass_async)
    for (int r = 0; r < s_rp.pass_h; ++r)
      std::memcpy(s_vram + size_t(s_rp.pass_y + r) * 1024 + s_rp.pass_x, s_rp.pb_cpu.data() + size_t(r) * s_rp.pass_w,
                  size_t(s_rp.pass_w) * 2);
  // 7. Trackers and state.
  s_cpu_dirty = s_rp.pb_cpu_dirty;
  // The dirty marks made during the pass describe pixels that have just been undone. The saved
  // ones fit the restored surfaces, so keeping the newer marks would make later packing, uploading
  // or presenting work on the wrong areas.
  s_pack_dirty = s_rp.pb_pack_dirty;
  std::memcpy(s_up_rects, s_rp.pb_up_rects, sizeof(s_up_rects));
  s_up_nrects = s_rp.pb_up_n;
  s_gpu_dirty = s_rp.pb_gpu_dirty;
  std::memcpy(s_present_dirty, s_rp.pb_present_dirty, sizeof(s_present_dirty));
  s_stencil_valid = s_rp.pb_stencil_valid;
  s_force_present_remaining = s_rp.pb_force_present;
  s_last_present_path = s_rp.pb_last_path;
  glb_set_draw_area(s_rp.pb_area[0], s_rp.pb_area[1], s_rp.pb_area[2], s_rp.pb_area[3]);
  // These values describe the depth buffer's content. When depth is not copied, the buffer is
  // still as the pass left it, so its trackers must stay as well.
  if (depth_on()) {
    s_depth_need_clear = s_rp.pb_depth_need;
    s_depth_used = s_rp.pb_depth_used;
    s_depth_need_reason = s_rp.pb_depth_reason;
    s_depth_prev_avg = s_rp.pb_depth_avg;
  }
  // 8. The seam snapshot.
  snap_restore();
  s_pass_active = 0;
  s_rp.life.pass_local = 0;
  if (commit) {
    // The kept colours differ from the backup now, so a later pass must not reuse it. The tiles
    // are marked after the saved marks went back, because in the other order the restore would
    // erase them and the new picture might not be presented.
    s_rp.life.pb_valid = 0;
    mark_present_dirty(s_rp.pass_x, s_rp.pass_y, s_rp.pass_w, s_rp.pass_h);
    s_rp.pv_ok = 1;
    return;
  }
  // After a full restore the live rectangle equals the backup again, so the frame's next pass can
  // reuse it. A replay's backup has no native or CPU copy and cannot serve a plain pass.
  s_rp.life.pb_valid = s_pass_async ? 0 : 1;
  if (verify_on()) {
    pass_verify_read(&s_rp.after_hr, &s_rp.after_raw);
    // Passes only if both reads from before the pass exist, have the same sizes as those after it
    // and match byte for byte, and if the hash of all of s_vram is unchanged.
    s_rp.pv_ok = !s_rp.pv_hr.empty() && s_rp.pv_hr.size() == s_rp.after_hr.size() &&
                         s_rp.pv_raw.size() == s_rp.after_raw.size() && !s_rp.pv_raw.empty() &&
                         std::memcmp(s_rp.pv_hr.data(), s_rp.after_hr.data(), s_rp.pv_hr.size()) == 0 &&
                         std::memcmp(s_rp.pv_raw.data(), s_rp.after_raw.data(), s_rp.pv_raw.size()) == 0 &&
                         vram_hash() == s_rp.pv_cpu_hash
                     ? 1
                     : 0;
  }
}

// Sorted insert of image `key` into the write generation.
void gen_add_image(int g, uint32_t key) {
  // Passes may finish in any order, but presentation needs ascending keys. The image is captured
  // into the first unused texture and then moved to its place.
  PsxPassGeneration& G = s_rp.life.pgen[g];
  const uint32_t c = G.count;
  if (int(c) >= pass_slot_cap(G.img_w, G.img_h) || !pass_gen_reserve(g, int(c) + 1, G.img_w, G.img_h)) return;
  const GLuint tex = s_rp.life.pgen_tex[g][c];
  pass_capture_into(tex, G);
  uint32_t p = c;
  while (p > 1 && key < G.keys[p - 1]) --p;
  // With keys 0, 16384, 49152 and a new 32768, c is 3 and p stops at 2, giving 0, 16384, 32768,
  // 49152. Texture names move along with the keys, so none is lost or held twice. p never goes
  // below 1, which keeps the base frame at index 0.
  for (uint32_t i = c; i > p; --i) {
    s_rp.life.pgen_tex[g][i] = s_rp.life.pgen_tex[g][i - 1];
    G.keys[i] = G.keys[i - 1];
  }
  s_rp.life.pgen_tex[g][p] = tex;
  G.keys[p] = key;
  G.count = c + 1;
}

// Closes the open pass: flush, capture the drawn image, then restore. The capture has to come
// before the restore, which wipes the drawing. A key of 0 ends the pass without keeping an image,
// since 0 is the base frame's key.
int pass_end_now(uint32_t key, int keep) {
  s_rp.life.pass_dead = 0;
  if (!s_pass_active) return 0;
  flush_all(kSiteEnd);
  const int g = s_rp.life.pgen_write;
  if (key && keep && g >= 0 && g < kGenerations) {
    PsxPassGeneration& G = s_rp.life.pgen[g];
    // A replayed generation holds its base frame and the latest replay.
    if (s_pass_async && G.valid) G.count = 1;
    // Images are added only while the generation is not on screen, so the set being presented
    // never changes under the presenter.
    if (G.valid && !G.presenting && G.count <= 16) {
      gen_add_image(g, key);
      pass_dump_image(g, key);
    }
  }
  if (s_pass_async) pass_async_unbind();
  transaction_restore_ex(0);
  return 1;
}

// Returns a bit mask of the valid slots, bit g for slot g, and fills in the order of all slots,
// valid or not. Readers must consult the mask before trusting an order.
uint32_t occupancy(uint64_t orders[kGenerations]) {
  uint32_t mask = 0;
  for (int i = 0; i < kGenerations; ++i) {
    orders[i] = s_rp.life.pgen[i].order;
    if (s_rp.life.pgen[i].valid) mask |= 1u << i;
  }
  return mask;
}

int begin_fail(const char* reason) {
  s_rp.diag.reason = reason;
  // A resource already named by a deeper step is more exact than the reason, so it is kept.
  if (!s_rp.diag.resource) s_rp.diag.resource = reason;
  return 0;
}

}  // namespace

// The common begin of plain passes (kind 0), eyes (1) and local views (2).
int transaction_begin(int x, int y, int w, int h, int open_generation, int period, int reuse, int kind) {
  // Begins in a fixed order: status and range checks, flush, base frame capture, backup, trackers.
  // s_pass_active is set at the very end, so a failure on the way leaves no pass open and a
  // following end does nothing.
  std::memset(&s_rp.diag, 0, sizeof(s_rp.diag));
  GlInterpPassView v;
  interp_pass_view(&v);
  const uint32_t st = kind == 2   ? local_view_status_now()
                      : kind == 1 ? gl_renderer_stereo_unavailable()
                                  : pass_status_now();
  s_rp.diag.status = st;
  s_rp.diag.internal_scale = s_hr_scale;
  s_rp.diag.output_scale = s_out_scale;
  s_rp.diag.source_path = v.path;
  s_rp.diag.cap_w = v.cap_w;
  s_rp.diag.cap_h = v.cap_h;
  s_rp.diag.open_generation = open_generation;
  s_rp.diag.active = s_pass_active;
  if (kind == 0 && open_generation) {
    uint64_t orders[kGenerations];
    const uint32_t mask = occupancy(orders);
    // Chosen only when a new generation opens. Further passes of the same guest frame come with
    // open_generation 0 and add their images to the slot picked here.
    s_rp.life.pgen_write = render_pass_generation_write(s_rp.life.pgen_cur, mask, orders, kGenerations);
  }
  s_rp.diag.slot = s_rp.life.pgen_write;
  if (s_rp.life.pgen_write >= 0) s_rp.diag.valid = s_rp.life.pgen[s_rp.life.pgen_write].valid;
  if (st) return begin_fail("gl_status");
  if (s_pass_active) return begin_fail("gl_active");
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return begin_fail("rect_range");
  if (s_rp.life.pgen_write < 0) return begin_fail("generation_state");
  s_rp.alloc_at_begin = s_rp.pass_allocs;
  // Everything drawn or uploaded before the pass must be in the surfaces now, since both the base
  // frame and the backup are copied from them.
  flush_all(kSiteBegin);
  // A committed local view keeps its colour at internal resolution only: a
  // packing still owed from before would carry it into the native surface.
  if (kind == 2 && s_pack_dirty.valid) pack_flush();
  const int S = std::max(s_hr_scale, 1);
  // Capture size: the pass is wide when the source uses the native-wide
  // surface whose base is the pass's x.
  const int wi = v.path == 1 ? wide_index_for(x) : -1;
  const int wide = wi >= 0 ? 1 : 0;
  int cap_w = wide ? g_wide_w * S : w * S, cap_h = h * S;
  int gx = x, gy = y, gw = w, gh = h;
  // When presentation shows only a crop, the images cover just that crop. A 320x240 pass at 0,0
  // with a crop offset of 0,8 and size 320x224 gives, at scale 4, images of 1280x896 taken from
  // row 8.
  if (kind == 0 && !wide && s_present_crop_w > 0 && s_present_crop_h > 0) {
    gx = x + s_present_crop_dx;
    gy = y + s_present_crop_dy;
    gw = s_present_crop_w;
    gh = s_present_crop_h;
    // The crop must lie inside the pass rectangle, because pixels outside it are not redrawn by
    // the pass and would come from the base frame.
    if (gx < x || gy < y || gx + gw > x + w || gy + gh > y + h) return begin_fail("present_crop");
    cap_w = gw * S;
    cap_h = gh * S;
  }
  s_rp.diag.wide = wide;
  s_rp.diag.req_w = cap_w;
  s_rp.diag.req_h = cap_h;
  s_rp.diag.gen_x = gx;
  s_rp.diag.gen_y = gy;
  s_rp.diag.gen_w = gw;
  s_rp.diag.gen_h = gh;
  if (kind == 0) {
    PsxPassGeneration& G = s_rp.life.pgen[s_rp.life.pgen_write];
    if (open_generation) {
      // pass_gen_present_at refuses images whose size differs from the presenter's capture size,
      // so a generation that could never be shown is not opened.
      if (cap_w != v.cap_w || cap_h != v.cap_h) return begin_fail("capture_size");
      if (!pass_gen_reserve(s_rp.life.pgen_write, 1, cap_w, cap_h)) return begin_fail("generation_reserve");
      std::memset(&G, 0, sizeof(G));
      G.order = ++s_rp.pgen_order;
      G.serial = ++s_rp.pgen_serial;
      G.dumped_as_drawn = s_rp.dump_left > 0 && s_rp.dump_dir[0];
      G.cycle = psx_get_cycle_count();
      G.cap_x = gx;
      G.cap_y = gy;
      G.cap_w = gw;
      G.cap_h = gh;
      G.pass_x = x;
      G.pass_y = y;
      G.pass_w = w;
      G.pass_h = h;
      G.img_w = cap_w;
      G.img_h = cap_h;
      G.source = wide;
      G.span = uint32_t(std::max(period, 1));
      G.flip_shown = s_rp.flip_shown;
      // The frame the guest has already finished becomes image 0. It has to be copied now, before
      // the pass draws over the same rectangle.
      pass_capture_into(s_rp.life.pgen_tex[s_rp.life.pgen_write][0], G);
      G.keys[0] = 0;
      G.count = 1;
      G.valid = 1;
    } else if (!G.valid || G.presenting || G.pass_x != x || G.pass_y != y || G.pass_w != w || G.pass_h != h) {
      return begin_fail("generation_state");
    }
  }
  // Backup.
  if (reuse && !s_pass_async && s_rp.life.pb_valid && s_rp.pb_x == x && s_rp.pb_y == y && s_rp.pb_w == w &&
      s_rp.pb_h == h && s_rp.pb_scale == S && s_rp.pb_wide_key == wide) {
    // The last restore left the rectangle equal to this backup, so pixels, seam snapshot and CPU
    // rows are all still right. The caller's `reuse` vouches that nothing was drawn there in
    // between; the checks here only compare position, size, scale and surface.
    ++s_rp.pb_reused;
  } else {
    // Invalid until the copies are complete. If a step below fails, the old rectangle's values
    // would otherwise still describe a backup that is partly overwritten.
    s_rp.life.pb_valid = 0;
    if (!snap_save()) return begin_fail("backup_seam_index");
    if (!pass_make_color_fbo(&s_rp.life.pb_hr_tex, &s_rp.life.pb_hr_rb, &s_rp.life.pb_hr_fbo, &s_rp.life.pb_hr_w,
                             &s_rp.life.pb_hr_h, w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
      return begin_fail("backup_hr");
    pass_blit(s_hr_fbo, s_rp.life.pb_hr_fbo, x * S, y * S, 0, 0, w * S, h * S, hr_mask(1));
    // A replay draws into working copies of the native surface and s_vram:
    // the live ones need no backup.
    if (!s_pass_async) {
      if (!pass_make_color_fbo(&s_rp.life.pb_raw_tex, nullptr, &s_rp.life.pb_raw_fbo, &s_rp.life.pb_raw_w,
                               &s_rp.life.pb_raw_h, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return begin_fail("backup_raw");
      pass_blit(s_raw_fbo, s_rp.life.pb_raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    }
    // Without a wide copy for this pass the source is 0, so the restore cannot match an older wide
    // backup to a live surface.
    s_rp.life.pb_wide_src = 0;
    if (wide) {
      if (!pass_make_color_fbo(&s_rp.life.pb_wide_tex, &s_rp.life.pb_wide_rb, &s_rp.life.pb_wide_fbo,
                               &s_rp.life.pb_wide_w, &s_rp.life.pb_wide_h, g_wide_w * S, h * S, GL_RGBA8, GL_RGBA,
                               GL_UNSIGNED_BYTE))
        return begin_fail("backup_wide");
      s_rp.life.pb_wide_src = s_wide_fbo[wi];
      pass_blit(s_rp.life.pb_wide_src, s_rp.life.pb_wide_fbo, 0, y * S, 0, 0, g_wide_w * S, h * S, hr_mask(1));
    }
    try {
      s_rp.pb_cpu.resize(size_t(w) * h);
    } catch (...) {
      return begin_fail("backup_cpu");
    }
    if (s_vram && !s_pass_async)
      for (int r = 0; r < h; ++r)
        std::memcpy(s_rp.pb_cpu.data() + size_t(r) * w, s_vram + size_t(y + r) * 1024 + x, size_t(w) * 2);
    s_rp.pb_x = x;
    s_rp.pb_y = y;
    s_rp.pb_w = w;
    s_rp.pb_h = h;
    s_rp.pb_scale = S;
    s_rp.pb_wide_key = wide;
  }
  s_rp.pb_cpu_dirty = s_cpu_dirty;
  // Taken even when the backup is reused: these trackers can change between passes although the
  // pixels did not.
  s_rp.pb_pack_dirty = s_pack_dirty;
  std::memcpy(s_rp.pb_up_rects, s_up_rects, sizeof(s_up_rects));
  s_rp.pb_up_n = s_up_nrects;
  s_rp.pb_gpu_dirty = s_gpu_dirty;
  std::memcpy(s_rp.pb_present_dirty, s_present_dirty, sizeof(s_present_dirty));
  s_rp.pb_stencil_valid = s_stencil_valid;
  s_rp.pb_force_present = s_force_present_remaining;
  s_rp.pb_last_path = s_last_present_path;
  s_rp.pb_area[0] = s_area_x1;
  s_rp.pb_area[1] = s_area_y1;
  s_rp.pb_area[2] = s_area_x2;
  s_rp.pb_area[3] = s_area_y2;
  s_rp.pb_depth_need = s_depth_need_clear;
  s_rp.pb_depth_used = s_depth_used;
  s_rp.pb_depth_reason = s_depth_need_reason;
  s_rp.pb_depth_avg = s_depth_prev_avg;
  // 9.
  s_rp.pass_x = x;
  s_rp.pass_y = y;
  s_rp.pass_w = w;
  s_rp.pass_h = h;
  s_rp.pass_wide = wide;
  if (verify_on()) {
    // The reference for the comparison is read after the flush and the backup, and before the
    // guest can draw.
    pass_verify_read(&s_rp.pv_hr, &s_rp.pv_raw);
    s_rp.pv_cpu_hash = vram_hash();
  }
  s_rp.life.pass_local = kind == 2 ? 1 : 0;
  s_rp.pj_cpu.count = 0;
  s_pass_active = 1;
  s_rp.diag.active = 1;
  return 1;
}

void pass_clip_rows(int* top, int* height) {
  if (!s_pass_active) return;
  // Limits a range of rows to the pass. With pass rows 0 to 239, top 200 and height 100 become 200
  // and 40. A range wholly outside ends with height 0, never a negative one.
  const int t = std::max(*top, s_rp.pass_y), b = std::min(*top + *height, s_rp.pass_y + s_rp.pass_h);
  *top = t;
  *height = std::max(b - t, 0);
}

void draw_clip_rect(int* x, int* y, int* w, int* h) {
  // The drawing area's right and bottom edges are inclusive, hence the + 1: x from 0 to 319 gives
  // a width of 320. The result is cut to the open pass, and the inner maximums turn an inverted or
  // disjoint area into an empty one.
  int x0 = std::max(s_area_x1, 0), y0 = std::max(s_area_y1, 0);
  int x1 = std::max(s_area_x2 + 1, x0), y1 = std::max(s_area_y2 + 1, y0);
  if (s_pass_active) {
    x0 = std::max(x0, s_rp.pass_x);
    y0 = std::max(y0, s_rp.pass_y);
    x1 = std::max(std::min(x1, s_rp.pass_x + s_rp.pass_w), x0);
    y1 = std::max(std::min(y1, s_rp.pass_y + s_rp.pass_h), y0);
  }
  *x = x0;
  *y = y0;
  *w = x1 - x0;
  *h = y1 - y0;
}

// A stereo eye's end (gl_stereo.cpp): its drawing flushed and its
// rectangle told, so the eye is captured before the backup goes back.
int transaction_eye_flush(int rect[4]) {
  // Leaves the pass open. The caller captures the eye and then calls transaction_eye_restore,
  // which must follow or every later begin fails with "gl_active".
  if (!s_pass_active) return 0;
  flush_all(kSiteEnd);
  rect[0] = s_rp.pass_x;
  rect[1] = s_rp.pass_y;
  rect[2] = s_rp.pass_w;
  rect[3] = s_rp.pass_h;
  return 1;
}
void transaction_eye_restore() { transaction_restore_ex(0); }
int gl_renderer_pass_forced_refusal() { return forced_refusal(); }

// ---- the VRAM write policy ----------------------------------------------------------------------

int pass_vram_write_allowed(const char* what, int x, int y, int w, int h) {
  if (!s_pass_active) return 1;
  int cx = x, cy = y, cw = w, ch = h;
  // The next free journal index, taken before the policy runs. The GL copies and the CPU entry
  // must both end up at this index.
  const int before = s_rp.pj_cpu.count;
  const int answer = render_pass_vram_policy(&s_rp.pj_cpu, s_rp.pass_x, s_rp.pass_y, s_rp.pass_w, s_rp.pass_h, 1024,
                                             512, 1, &cx, &cy, &cw, &ch);
  // Answer 0 lets the write through as it is. Answer 1 asks for the old content to be journaled
  // first, and the rectangle to save is the one the policy left in cx, cy, cw and ch.
  if (answer == 0) return 1;
  if (answer == 1 && before < 64) {
    const int S = std::max(s_hr_scale, 1);
    GlJournalEntry& e = s_rp.life.pj[before];
    int ok = pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, cw * S, ch * S, GL_RGBA8, GL_RGBA,
                                 GL_UNSIGNED_BYTE) &&
             pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, cw, ch, GL_R16UI,
                                 GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    if (ok) {
      // The copies have to show VRAM as it was just before this write, so earlier drawing is
      // flushed first. The surfaces are made before the CPU entry is added, so a failed allocation
      // leaves the journal's count alone.
      flush_all(kSiteJournal);
      ok = s_vram && render_pass_journal_add(&s_rp.pj_cpu, s_vram, 1024, cx, cy, cw, ch) == before;
    }
    if (ok) {
      pass_blit(s_hr_fbo, e.hr_fbo, cx * S, cy * S, 0, 0, cw * S, ch * S, hr_mask(1));
      pass_blit(s_raw_fbo, e.raw_fbo, cx, cy, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
      ++s_rp.pj_total;
      return 1;
    }
  }
  if (s_rp.pass_leaks < 8)
    std::fprintf(stderr, "kelvane: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", what, cx, cy, cw, ch,
                 s_rp.pass_x, s_rp.pass_y, s_rp.pass_w, s_rp.pass_h);
  // Also reached when journaling was asked for but the journal was full or a copy failed. The
  // write is then refused, because it could not be undone. The count goes on after the first eight
  // messages, and pass_exec_end uses it to discard a queued pass's image.
  ++s_rp.pass_leaks;
  return 0;
}

// ---- the renderer table -------------------------------------------------------------------------

int gl_renderer_pass_queued() { return pass_queued(); }

uint32_t gl_renderer_pass_unavailable() { return pass_status_now(); }

int gl_renderer_pass_ready() { return gl_renderer_pass_unavailable() == 0 ? 1 : 0; }

uint32_t gl_renderer_pass_plan(uint32_t span, uint32_t offset, uint32_t* phases, uint32_t capacity,
                               uint32_t* wanted_out) {
  // Chooses at which positions between two guest frames passes are drawn. The queued route spaces
  // them evenly and sheds work when the render thread lags. The immediate route fits them into
  // measured spare time.
  uint32_t wanted = 0;
  if (wanted_out) *wanted_out = 0;
  GlInterpPassView v;
  interp_pass_view(&v);
  if (pass_queued()) {
    // Takes the count and resets it in one step, since the render thread may be adding to it. This
    // happens before the status test, so intervals from a time when passes could not run do not
    // pile up.
    const uint64_t intervals = __atomic_exchange_n(&s_rp.intervals_since_plan, 0, __ATOMIC_ACQ_REL);
    if (pass_status_now()) return 0;
    if (!intervals || span <= 1 || !phases || !capacity) return 0;
    wanted = span - 1;
    if (wanted_out) *wanted_out = wanted;
    // With two or more frames waiting, more passes would only make the render thread fall further
    // behind, so this frame gets none. `wanted` is already reported, which shows the caller what
    // was given up.
    if (rt_frames_ahead() >= 2) {
      ++s_rp.q_shed;
      return 0;
    }
    // One image slot belongs to the base frame.
    const uint32_t cap = uint32_t(std::max(pass_slot_cap(v.cap_w, v.cap_h) - 1, 0));
    uint32_t n = std::min({span - 1, capacity, cap, kRenderPassMaxPhases});
    // Phase k is k/span of the way in 1/65536 units. Span 4 gives 16384, 32768 and 49152. If fewer
    // fit, the earliest are kept: with room for two, 16384 and 32768.
    for (uint32_t k = 1; k <= n; ++k) phases[k - 1] = uint32_t(uint64_t(k) * 65536u / span);
    if (const uint32_t fixed = gl_renderer_pass_fixed_phase(); fixed && n) {
      phases[0] = fixed;
      n = 1;
    }
    ++s_rp.plan_diag.plans;
    s_rp.plan_diag.frame = s_rp.intervals_total;
    s_rp.plan_diag.wanted = wanted;
    s_rp.plan_diag.planned = n;
    return n;
  }
  gl_rth_acquire("pass_plan");
  // The time ledger restarts at each plan, even one that returns early below, so each plan sees
  // only the time gathered since the one before.
  s_rp.last_idle = s_rp.acc_idle;
  s_rp.last_pass = s_rp.acc_pass;
  s_rp.last_present = s_rp.acc_present;
  s_rp.acc_idle = s_rp.acc_pass = s_rp.acc_present = 0;
  const uint64_t intervals = __atomic_exchange_n(&s_rp.intervals_since_plan, 0, __ATOMIC_ACQ_REL);
  if (pass_status_now()) return 0;
  const FrameInterpolationSchedule* sc = v.schedule;
  if (!intervals || !phases || !capacity || !sc || !(sc->output_period > 0) || !(sc->carry_end > 0)) return 0;
  if (s_rp.budget_pct < 0) {
    s_rp.budget_pct = 80;
    if (const char* b = std::getenv("PSX_RENDER_PASS_BUDGET")) {
      char* end = nullptr;
      const long p = std::strtol(b, &end, 10);
      if (end != b && *end == 0 && p >= 5 && p <= 100) s_rp.budget_pct = int(p);
    }
  }
  const int slots = pass_slot_cap(v.cap_w, v.cap_h);
  // A single slot holds just the base frame, which leaves no room for a pass.
  if (slots <= 1) return 0;
  const double freq = double(SDL_GetPerformanceFrequency());
  const double src_period = freq / v.source_hz;
  RenderPassPlanInput in;
  in.next_output = sc->next_due;
  in.output_period = sc->output_period;
  // The window starts `offset` source periods after the schedule's carry_end and lasts `span`
  // periods, all in performance-counter ticks. With a source of 30 Hz and span 2 it is 1/15 of a
  // second long.
  in.window_start = sc->carry_end + double(offset) * src_period;
  in.window_length = double(span) * src_period;
  const bool current = s_rp.cost_w == v.cap_w && s_rp.cost_h == v.cap_h;
  in.cost = current ? render_pass_cost_estimate(&s_rp.cost) : 0.0;
  // Spare time is what was idle plus what presenting took, minus a reserve of two average
  // presents. With 6 ms idle, 4 ms presenting and an average of 1.5 ms, 7 ms are left. It is never
  // negative.
  const double spare = std::max(0.0, double(s_rp.last_idle) + double(s_rp.last_present) - 2.0 * s_rp.present_avg);
  in.budget = render_pass_budget(spare, double(s_rp.last_pass), in.window_length, double(s_rp.budget_pct) / 100.0);
  in.max_passes = std::min(capacity, uint32_t(slots - 1));
  uint32_t n = render_pass_plan_phases(&in, phases, &wanted);
  // When the cost record asks for it, the plan is made once more as if passes cost nothing. That
  // lets passes run and bring in new samples, where a high old estimate could otherwise go on
  // preventing them.
  if (wanted && current && render_pass_cost_note_plan(&s_rp.cost)) {
    ++s_rp.rewarms;
    in.cost = 0.0;
    n = render_pass_plan_phases(&in, phases, nullptr);
  }
  if (wanted && !n && !(in.budget > 0)) ++s_rp.zero_credit;
  // A fixed phase replaces the plan even when the budget allowed no pass, as long as at least one
  // was wanted.
  if (const uint32_t fixed = gl_renderer_pass_fixed_phase(); fixed && wanted) {
    phases[0] = fixed;
    n = 1;
  }
  const double ms = freq > 0 ? 1000.0 / freq : 0.0;
  ++s_rp.plan_diag.plans;
  s_rp.plan_diag.frame = s_rp.intervals_total;
  s_rp.plan_diag.zero_credit_refusals = s_rp.zero_credit;
  s_rp.plan_diag.idle_ms = double(s_rp.last_idle) * ms;
  s_rp.plan_diag.present_ms = double(s_rp.last_present) * ms;
  s_rp.plan_diag.prior_pass_ms = double(s_rp.last_pass) * ms;
  s_rp.plan_diag.present_reserve_ms = 2.0 * s_rp.present_avg * ms;
  s_rp.plan_diag.spare_ms = spare * ms;
  s_rp.plan_diag.frame_ms = in.window_length * ms;
  s_rp.plan_diag.cost_ms = in.cost * ms;
  s_rp.plan_diag.budget_ms = in.budget * ms;
  s_rp.plan_diag.wanted = wanted;
  s_rp.plan_diag.planned = n;
  if (wanted_out) *wanted_out = wanted;
  return n;
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse) {
  if (pass_queued()) {
    const uint32_t a[7] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(open_generation),
                           uint32_t(period), uint32_t(reuse)};
    // 1 here means recorded, not begun. If the begin fails later on the render thread,
    // pass_exec_begin counts it in q_refused and its end is dropped. If nothing could be recorded,
    // the immediate route below takes over.
    if (rth_rec_ints(43, 0, 7, a)) return 1;
  }
  gl_rth_acquire("pass_begin");
  s_rp.life.pass_dead = 0;
  return transaction_begin(x, y, w, h, open_generation, period, reuse, 0);
}

int gl_renderer_pass_end(uint32_t alpha_q16, int ok) {
  if (pass_queued()) {
    const uint32_t a[2] = {alpha_q16, uint32_t(ok ? 1 : 0)};
    if (rth_rec_ints(44, 0, 2, a)) return 1;
  }
  gl_rth_acquire("pass_end");
  // With ok 0 the key becomes 0, so the drawing is undone and no image is added.
  return pass_end_now(ok ? alpha_q16 : 0, ok);
}

uint64_t gl_renderer_pass_leaks() {
  // The queued count grows as the render thread reaches each end, so it can lag behind the passes
  // the main thread has already recorded.
  return pass_queued() ? __atomic_load_n(&s_rp.q_leaks, __ATOMIC_ACQUIRE) : s_rp.pass_leaks;
}
int gl_renderer_pass_verify_vram() { return s_rp.pv_ok; }

void gl_renderer_pass_note_cost(uint64_t ticks) {
  // Queued passes are planned without a budget, so their cost is not needed.
  if (pass_queued()) return;
  GlInterpPassView v;
  interp_pass_view(&v);
  if (v.cap_w != s_rp.cost_w || v.cap_h != s_rp.cost_h) {
    std::memset(&s_rp.cost, 0, sizeof(s_rp.cost));
    s_rp.cost_w = v.cap_w;
    s_rp.cost_h = v.cap_h;
  }
  // The last argument tells whether storage was created since the pass began, so that such a
  // slower pass can be told from an ordinary one.
  render_pass_cost_add(&s_rp.cost, double(ticks), s_rp.pass_allocs != s_rp.alloc_at_begin);
  s_rp.acc_pass += ticks;
  if (s_dyn_on) dyn_note_ledger(1, ticks);
}

void gl_renderer_pass_service_presents() {
  // Never runs inside an open pass, when the surfaces hold a half-drawn picture, nor on the queued
  // route, which this immediate path does not serve.
  if (pass_queued() || s_pass_active || pass_status_now()) return;
  gl_rth_acquire("pass_service_presents");
  GlInterpPassView v;
  interp_pass_view(&v);
  FrameInterpolationSchedule* sc = interp_pass_schedule();
  const double freq = double(SDL_GetPerformanceFrequency());
  const double limit = sc->interval_end + (v.source_hz > 0 ? freq / v.source_hz : 0.0);
  // Outputs that fell due while the guest ran its frame show the current
  // generation at their position; the interval presenter takes the rest.
  for (uint64_t due = 0; frame_interpolation_schedule_due(sc, SDL_GetPerformanceCounter(), limit, &due);) {
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    const double pos = pass_gen_position_at(double(due));
    // An output that cannot be shown is left unconsumed in the schedule, so the interval presenter
    // still finds it due.
    if (pos < 0 || !pass_gen_present_at(pos, 0)) break;
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    frame_interpolation_schedule_consume(sc);
    ++s_rp.service_presents;
  }
  latency_ring_mark(LATENCY_MARK_SWAP_END);
}

void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out) {
  if (out) *out = s_rp.plan_diag;
}

int gl_renderer_pass_set_flip_shown(int flag) {
  s_rp.flip_shown = flag ? 1 : 0;
  return 1;
}

int gl_renderer_pass_force_refuse(int flag) {
  s_rp.pass_force_refuse = flag ? 1 : 0;
  return s_rp.pass_force_refuse;
}

void gl_renderer_pass_begin_diag(RenderPassGlDiag* out) {
  if (out) *out = s_rp.diag;
}

void gl_renderer_pass_queued_counts(uint64_t* shed, uint64_t* refused, uint64_t* leaks) {
  if (shed) *shed = s_rp.q_shed;
  if (refused) *refused = __atomic_load_n(&s_rp.q_refused, __ATOMIC_RELAXED);
  if (leaks) *leaks = __atomic_load_n(&s_rp.q_leaks, __ATOMIC_RELAXED);
}

void gl_renderer_pass_diag(uint64_t* promotions, uint64_t* presents, uint64_t* blends, uint64_t* expired,
                           uint64_t* unmatched, uint64_t* late, uint64_t* early, double* cost_us, uint32_t* images,
                           uint64_t* rewarms) {
  if (promotions) *promotions = s_rp.pgen_promotions;
  if (presents) *presents = s_rp.pgen_presents;
  if (blends) *blends = s_rp.pgen_blends;
  if (expired) *expired = s_rp.pgen_expired;
  if (unmatched) *unmatched = s_rp.pgen_unmatched;
  if (late) *late = s_rp.pgen_late;
  if (early) *early = s_rp.pgen_early;
  if (cost_us) {
    const double f = double(SDL_GetPerformanceFrequency());
    *cost_us = f > 0 ? render_pass_cost_estimate(&s_rp.cost) * 1e6 / f : 0.0;
  }
  if (images) *images = s_rp.life.pgen_cur >= 0 ? s_rp.life.pgen[s_rp.life.pgen_cur].count : 0;
  if (rewarms) *rewarms = s_rp.rewarms;
}

uint64_t gl_renderer_pass_journaled() { return s_rp.pj_total; }
uint64_t gl_renderer_pass_backups_reused() { return s_rp.pb_reused; }

uint64_t gl_renderer_pass_image_textures(uint64_t* bytes_out) {
  uint64_t n = 0, bytes = 0;
  for (int g = 0; g < kGenerations; ++g) {
    // Counts textures allocated, not images in use. Six textures of 1280x960 make 29,491,200
    // bytes.
    n += uint64_t(s_rp.life.pgen_alloc_n[g]);
    bytes += uint64_t(s_rp.life.pgen_alloc_n[g]) * uint64_t(s_rp.life.pgen_alloc_w[g]) *
             uint64_t(s_rp.life.pgen_alloc_h[g]) * 4u;
  }
  if (bytes_out) *bytes_out = bytes;
  return n;
}

int gl_renderer_pass_dump_arm(const char* dir, int n) {
  if (!dir || !dir[0] || n <= 0) {
    s_rp.dump_dir[0] = 0;
    s_rp.dump_left = 0;
    return 0;
  }
  // A cut folder name would name another folder: refuse it whole.
  if (std::strlen(dir) > 399) {
    std::fprintf(stderr, "kelvane: render pass dump folder is longer than 399 characters; dumps stay off\n");
    s_rp.dump_dir[0] = 0;
    s_rp.dump_left = 0;
    return 0;
  }
  std::snprintf(s_rp.dump_dir, sizeof(s_rp.dump_dir), "%s", dir);
  s_rp.dump_left = n;
  return 1;
}

// ---- local views --------------------------------------------------------------------------------

uint32_t gl_renderer_local_view_unavailable() { return local_view_status_now(); }

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
  // Local views always run immediately, so the context is taken from the render thread first. They
  // open no generation and never reuse a backup.
  gl_rth_acquire("local_view_begin");
  return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

int gl_renderer_local_view_end(int commit) {
  gl_rth_acquire("local_view_end");
  // The pass_local test keeps this from closing a plain pass or an eye. Nothing is counted or
  // restored in that case.
  if (!s_pass_active || !s_rp.life.pass_local) return 0;
  flush_all(kSiteLocalEnd);
  transaction_restore_ex(commit);
  if (commit) ++s_rp.local_commits;
  return 1;
}

uint64_t gl_renderer_local_view_commits() { return s_rp.local_commits; }

// ---- generations and presentation ---------------------------------------------------------------

void pass_gen_forget() {
  // Only the bookkeeping is dropped. The textures stay with their slots and are used again if the
  // size still fits.
  for (PsxPassGeneration& G : s_rp.life.pgen) {
    G.valid = 0;
    G.presenting = 0;
  }
  s_rp.life.pgen_cur = -1;
  s_rp.life.pgen_promote = -1;
}

void pass_gen_on_source_frame(int new_flip, int origin_x, int origin_y, int wide, int cap_w, int cap_h) {
  // Counted for repeated frames too, since time passes for the planner whether or not the guest
  // flipped. The generations below are looked at only on a new flip.
  __atomic_add_fetch(&s_rp.intervals_since_plan, 1, __ATOMIC_ACQ_REL);
  ++s_rp.intervals_total;
  if (!new_flip) return;
  const uint64_t now = psx_get_cycle_count();
  const uint64_t vblank = uint64_t(g_psx_vblank_cycles ? g_psx_vblank_cycles : 564480);
  uint64_t orders[kGenerations];
  uint32_t mask = 0;
  for (int g = 0; g < kGenerations; ++g) {
    PsxPassGeneration& G = s_rp.life.pgen[g];
    orders[g] = G.order;
    if (!G.valid || G.presenting || g == s_rp.life.pgen_cur) continue;
    // A plain generation expires after four times its span: with span 2 and 564480 cycles per
    // vertical blank, after 4,515,840 guest cycles. Asynchronous ones are never promoted, so a new
    // flip ends them here.
    if (G.async_id || now - G.cycle > 4ull * std::max<uint32_t>(G.span, 1) * vblank) {
      G.valid = 0;  // stale
      continue;
    }
    if (render_pass_gen_flip_matches(G.flip_shown, G.pass_x, G.pass_y, G.source, G.img_w, G.img_h, origin_x,
                                     origin_y, wide, cap_w, cap_h))
      mask |= 1u << g;
  }
  const int pick = render_pass_generation_oldest(mask, orders, kGenerations);
  if (pick >= 0) {
    // Only noted here. pass_gen_interval_begin makes the switch, so presentation changes
    // generation at an interval's start and not in the middle of one.
    s_rp.life.pgen_promote = pick;
  } else if (s_rp.life.pgen_cur >= 0) {
    // The guest shows a frame that has no pass images, so the current generation would present an
    // older picture. It is dropped, unless an open pass is using that slot.
    ++s_rp.pgen_unmatched;
    if (!s_pass_active || s_rp.life.pgen_write != s_rp.life.pgen_cur) {
      s_rp.life.pgen[s_rp.life.pgen_cur].valid = 0;
      s_rp.life.pgen[s_rp.life.pgen_cur].presenting = 0;
      s_rp.life.pgen_cur = -1;
    }
  }
}

namespace {

// Images first..last of generation g, as PNG files in the armed folder.
void dump_images(int g, uint32_t first, uint32_t last) {
  const PsxPassGeneration& G = s_rp.life.pgen[g];
  const int w = G.img_w, h = G.img_h;
  std::vector<uint8_t> rgb, rows;
  try {
    rgb.resize(size_t(w) * h * 3);
    rows.resize(size_t(w) * h * 3);
  } catch (...) {
    return;
  }
  // A texture cannot be read directly here, so each image is attached in turn to a temporary
  // framebuffer.
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  for (uint32_t i = first; i <= last && i < G.count; ++i) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_rp.life.pgen_tex[g][i], 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The internal-resolution surface keeps VRAM row 0 at the bottom of GL's
    // coordinates, so rows come out in VRAM order already.
    char path[480];
    // The name carries the generation number, the index and the key, for example
    // g007_01_a32768.png for an image half-way through generation 7. The index is the one at the
    // time of writing; a later insert can shift it.
    std::snprintf(path, sizeof(path), "%s/g%03llu_%02u_a%05u.png", s_rp.dump_dir,
                  static_cast<unsigned long long>(G.serial), i, G.keys[i]);
    char err[256];
    if (!png_write_channels(path, rgb.data(), uint32_t(w), uint32_t(h), 3, err, sizeof(err)))
      std::fprintf(stderr, "kelvane: render pass dump: %s\n", err);
  }
  p_glDeleteFramebuffers(1, &fbo);
}

// A generation as it starts to be presented, one of the dump's count: its
// frame's own image, and its passes' images unless each was written as it
// was drawn (a dump that began part-way through the generation).
void dump_generation(int g) {
  const PsxPassGeneration& G = s_rp.life.pgen[g];
  if (s_rp.dump_left <= 0 || !s_rp.dump_dir[0] || !G.count) return;
  --s_rp.dump_left;
  dump_images(g, 0, G.dumped_as_drawn ? 0 : G.count - 1);
}

}  // namespace

// A pass's image once it is drawn, so a generation that another replaces
// before it is shown (or an asynchronous one, presented slot by slot and
// never promoted) has its images in the dump too.
void pass_dump_image(int g, uint32_t key) {
  if (s_rp.dump_left <= 0 || !s_rp.dump_dir[0] || g < 0 || g >= kGenerations) return;
  const PsxPassGeneration& G = s_rp.life.pgen[g];
  // Searched by key, because the sorted insert may have put the image anywhere after the base
  // frame. If it was not added, no key matches and nothing is written.
  for (uint32_t i = 0; i < G.count; ++i)
    if (G.keys[i] == key) {
      // A replay's one image is its generation's dump; a plain pass's
      // generation is counted once, when it is presented.
      if (G.async_id) --s_rp.dump_left;
      dump_images(g, i, i);
      return;
    }
}

void pass_gen_interval_begin(double start, double interval) {
  // Carries out a promotion noted by pass_gen_on_source_frame and starts its clock. Without one,
  // the current generation goes on for another interval, which pass_gen_position_queued turns into
  // a position.
  if (s_rp.life.pgen_promote >= 0) {
    const int g = s_rp.life.pgen_promote;
    s_rp.life.pgen_promote = -1;
    if (s_rp.life.pgen_cur >= 0 && s_rp.life.pgen_cur != g) s_rp.life.pgen[s_rp.life.pgen_cur].presenting = 0;
    PsxPassGeneration& G = s_rp.life.pgen[g];
    if (!G.valid) return;
    G.presenting = 1;
    G.start = start;
    G.interval = interval;
    s_rp.life.pgen_cur = g;
    s_rp.pgen_intervals = 0;
    ++s_rp.pgen_promotions;
    dump_generation(g);
  } else {
    ++s_rp.pgen_intervals;
  }
}

// Shows the current generation at `position`, where 0 is its base frame and 1 the end of its span.
// 0 is returned when nothing was shown, so the caller can present in another way.
int pass_gen_present_at(double position, int force) {
  if (s_rp.life.pgen_cur < 0) return 0;
  PsxPassGeneration& G = s_rp.life.pgen[s_rp.life.pgen_cur];
  GlInterpPassView v;
  interp_pass_view(&v);
  // `force` drops the need for a measured interval, for callers whose position does not come from
  // the clock. Asynchronous generations have their own presenter.
  if (G.async_id || !G.valid || !G.presenting || (!force && !(G.interval > 0))) return 0;
  if (v.path != G.source || v.cap_w != G.img_w || v.cap_h != G.img_h) return 0;
  uint32_t lo = 0, hi = 0;
  float frac = 0;
  if (!render_pass_gen_select_mode(G.keys, G.count, position, v.hold, &lo, &hi, &frac)) {
    // More than four spans past its start, the generation is given up, so later calls stop at the
    // valid test.
    if (position > 4.0) {
      ++s_rp.pgen_expired;
      G.valid = 0;
    }
    return 0;
  }
  if (!s_ctx || !v.enabled || v.suspended || !v.valid) return 0;
  if (psx_openxr_session_active()) return 0;
  // With the present thread the present is traced as this generation's
  // image: an untimed one becomes due now, for one output period.
  const int timed_before = s_pt_next_timing_set;
  if (s_pt_on) {
    if (!s_pt_next_timing_set) {
      // At a 60 Hz target the image is due now and expires 16,666,666 ns later. Without a known
      // rate about one sixtieth of a second is used.
      const uint64_t now = pt_clock_ns();
      const uint64_t period = v.target_hz > 0 ? uint64_t(1e9 / v.target_hz) : 16666667u;
      s_pt_next_timing = PsxPtTiming{__atomic_load_n(&s_pt_epoch, __ATOMIC_SEQ_CST), now, now + period, 0, 0, 0};
      s_pt_next_timing_set = 1;
    }
    s_pt_next_timing.generation = G.serial;
    s_pt_next_timing.index = lo;
    s_pt_next_timing.alpha_q16 = G.keys[lo];
  }
  interp_present_pair(s_rp.life.pgen_tex[s_rp.life.pgen_cur][lo], s_rp.life.pgen_tex[s_rp.life.pgen_cur][hi], frac,
                      v.blend_mode);
  // Clears the timing only if it was made up here. One set by the caller stays set for the caller
  // to handle.
  if (!timed_before) s_pt_next_timing_set = 0;
  ++s_rp.pgen_presents;
  if (lo != hi) ++s_rp.pgen_blends;
  // Up to 1/64 past the span's end is still counted as on time.
  if (position > 65.0 / 64.0) ++s_rp.pgen_late;
  return 1;
}

double pass_gen_position_at(double due) {
  if (s_rp.life.pgen_cur < 0) return -1;
  const PsxPassGeneration& G = s_rp.life.pgen[s_rp.life.pgen_cur];
  if (!G.valid || !G.presenting || !(G.interval > 0)) return -1;
  // With start 1000, interval 500 and span 2, a due time of 1500 gives 0.5, which corresponds to
  // key 32768. A time before the start gives a negative value, which callers take as "nothing to
  // show", like the -1 above.
  return (due - G.start) / (G.interval * double(std::max<uint32_t>(G.span, 1)));
}

double pass_gen_position_queued() {
  if (s_rp.life.pgen_cur < 0) return -1;
  const PsxPassGeneration& G = s_rp.life.pgen[s_rp.life.pgen_cur];
  if (!G.valid || !G.presenting || G.count < 2) return -1;
  // Counts intervals instead of using the clock: with span 2 the positions are 0, 0.5 and 1. A
  // generation with only its base frame has nothing to add and gives -1.
  return double(s_rp.pgen_intervals) / double(std::max<uint32_t>(G.span, 1));
}

int pass_queued_presenter() {
  GlInterpPassView v;
  interp_pass_view(&v);
  return queued_allowed() && v.flip_source && v.hold && v.source_hz > 0 &&
                 std::fabs(v.source_hz - v.target_hz) < 0.01
             ? 1
             : 0;
}

void pass_note_present_ticks(uint64_t ticks) {
  s_rp.acc_present += ticks;
  s_rp.present_avg = render_pass_ema(s_rp.present_avg, double(ticks));
}
void pass_note_idle_ticks(uint64_t ticks) { s_rp.acc_idle += ticks; }

// ---- render-thread operations -------------------------------------------------------------------

// ---- the asynchronous branches (the slots are gl_render_pass_async.cpp's) ----------------------

int pass_async_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* sw, int* sh, int w, int h, int raw) {
  return raw ? pass_make_color_fbo(tex, nullptr, fbo, sw, sh, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT)
             : pass_make_color_fbo(tex, rb, fbo, sw, sh, w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
}

void pass_async_copy(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, int hr) {
  pass_blit(src, dst, sx, sy, dx, dy, w, h, hr ? hr_mask(1) : GL_COLOR_BUFFER_BIT);
}

int pass_async_generation_open(int x, int y, int w, int h, int period, uint64_t id, uint64_t epoch) {
  // A begin and an immediate end with nothing drawn between them. What remains is the opened
  // generation with its base frame, to which a replay adds its image later. Returns the slot, or
  // -1.
  if (!transaction_begin(x, y, w, h, 1, period, 0, 0)) return -1;
  const int g = s_rp.life.pgen_write;
  s_rp.life.pgen[g].async_id = id;
  s_rp.life.pgen[g].async_epoch = epoch;
  pass_end_now(0, 0);
  // Guest drawing goes on before the replay runs, so the backup just made must not be taken as
  // current by a later pass.
  s_rp.life.pb_valid = 0;
  return g;
}

int pass_gen_async_find(uint64_t id, uint64_t epoch) {
  // An id of 0 marks a plain generation and never matches. The epoch must match too, so an id from
  // an earlier epoch is not found.
  for (int g = kGenerations - 1; g >= 0; --g)
    if (s_rp.life.pgen[g].valid && id && s_rp.life.pgen[g].async_id == id && s_rp.life.pgen[g].async_epoch == epoch)
      return g;
  return -1;
}

void pass_gen_set_write(int g) {
  if (g >= 0 && g < kGenerations) s_rp.life.pgen_write = g;
}

uint64_t pass_leak_count() { return s_rp.pass_leaks; }

int pass_async_end_now(uint32_t key, int keep) { return pass_end_now(key, keep); }

int pass_gen_async_present(int g, uint32_t i, const PsxPtTiming* timing) {
  // The tests run from a generation or epoch that no longer holds, through lateness and a changed
  // image size, to the present thread's state. Each has its own answer, and nothing is submitted
  // until all have passed.
  if (g < 0 || g >= kGenerations || !s_rp.life.pgen[g].valid || i >= s_rp.life.pgen[g].count ||
      timing->epoch != __atomic_load_n(&s_pt_epoch, __ATOMIC_SEQ_CST))
    return PASS_ASYNC_PRESENT_INVALID;
  const uint64_t now = pt_clock_ns();
  if (now >= timing->expires_ns) return PASS_ASYNC_PRESENT_EXPIRED;
  const PsxPassGeneration& G = s_rp.life.pgen[g];
  GlInterpPassView v;
  interp_pass_view(&v);
  if (v.path != G.source || v.cap_w != G.img_w || v.cap_h != G.img_h) return PASS_ASYNC_PRESENT_MISMATCH;
  if (!s_pt_on || !pt_running() || timing->deadline_ns >= timing->expires_ns) return PASS_ASYNC_PRESENT_REFUSED;
  if (!s_ctx || !v.enabled || v.suspended || !v.valid || psx_openxr_session_active())
    return PASS_ASYNC_PRESENT_UNREADY;
  PsxPtStats before, after;
  pt_get_stats(&before);
  s_pt_next_timing = *timing;
  s_pt_next_timing.generation = G.serial;
  s_pt_next_timing.index = i;
  s_pt_next_timing.alpha_q16 = G.keys[i];
  s_pt_next_timing_set = 1;
  // The same texture on both sides with a fraction of 0 shows the image unblended.
  interp_present_pair(s_rp.life.pgen_tex[g][i], s_rp.life.pgen_tex[g][i], 0.0f, 0);
  s_pt_next_timing_set = 0;
  s_pt_next_timing = PsxPtTiming{};
  pt_get_stats(&after);
  // The present itself gives no result here, so the number of submits before and after tells
  // whether the present thread accepted it.
  return after.submits > before.submits ? PASS_ASYNC_PRESENT_QUEUED : PASS_ASYNC_PRESENT_REFUSED;
}

void pass_exec_begin(const int32_t a[7]) {
  s_rp.life.pass_dead = 0;
  if (transaction_begin(a[0], a[1], a[2], a[3], a[4], a[5], a[6], 0)) {
    // The leak count is cumulative. Its value at the begin lets pass_exec_end tell how many writes
    // this pass had refused.
    s_rp.leaks_at_begin = s_rp.pass_leaks;
  } else {
    s_rp.life.pass_dead = 1;
    __atomic_add_fetch(&s_rp.q_refused, 1, __ATOMIC_RELAXED);
  }
}

void pass_exec_end(const int32_t a[2]) {
  if (s_rp.life.pass_dead) {
    s_rp.life.pass_dead = 0;
    return;
  }
  const uint64_t leaks = s_rp.pass_leaks - s_rp.leaks_at_begin;
  __atomic_add_fetch(&s_rp.q_leaks, leaks, __ATOMIC_RELEASE);
  // After a refused write the image may lack something the guest meant to draw, so the pass is
  // undone and its image is not kept.
  if (leaks)
    pass_end_now(0, 0);
  else
    pass_end_now(uint32_t(a[0]), a[1]);
}

int pass_exec_dead() { return s_rp.life.pass_dead; }

uint32_t pass_gen_info(int g, uint32_t keys[17], int* valid, int* presenting) {
  if (g < 0 || g >= kGenerations) return 0;
  const PsxPassGeneration& G = s_rp.life.pgen[g];
  // Copies all 17 keys. Only the first `count`, the return value, belong to images.
  if (keys) std::memcpy(keys, G.keys, sizeof(G.keys));
  if (valid) *valid = G.valid;
  if (presenting) *presenting = G.presenting;
  return G.count;
}

int pass_gen_write_slot() { return s_rp.life.pgen_write; }

// ---- life ----------------------------------------------------------------------------------------

void pass_gl_free() {
  pass_async_free();
  auto del = [](GLuint* tex, GLuint* rb, GLuint* fbo) {
    if (fbo && *fbo) p_glDeleteFramebuffers(1, fbo);
    if (tex && *tex) glDeleteTextures(1, tex);
    if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
    if (fbo) *fbo = 0;
    if (tex) *tex = 0;
    if (rb) *rb = 0;
  };
  if (s_ctx) {
    del(&s_rp.life.pb_hr_tex, &s_rp.life.pb_hr_rb, &s_rp.life.pb_hr_fbo);
    del(&s_rp.life.pb_raw_tex, nullptr, &s_rp.life.pb_raw_fbo);
    del(&s_rp.life.pb_wide_tex, &s_rp.life.pb_wide_rb, &s_rp.life.pb_wide_fbo);
    for (GlJournalEntry& e : s_rp.life.pj) {
      del(&e.hr_tex, &e.hr_rb, &e.hr_fbo);
      del(&e.raw_tex, nullptr, &e.raw_fbo);
    }
  }
  // Runs without a context too: the names are then cleared without being deleted. The reset
  // afterwards must come last, because it overwrites the names that the deletions need.
  for (int g = 0; g < kGenerations; ++g) gen_free_textures(g);
  pass_reset_statics();
}

int pass_wide_index(int x) { return wide_index_for(x); }

void pass_scale_changed() {
  pass_async_resources_changed();
  // The backup and the images are sized for the old scale. pb_valid stops the reuse, and
  // forgetting the generations stops old-sized images from being presented.
  s_rp.life.pb_valid = 0;
  pass_gen_forget();
}

void pass_reset_statics() {
  s_pass_active = 0;
  render_pass_journal_free(&s_rp.pj_cpu);
  // Assigns a fresh PassLife instead of zeroing memory, because pgen_cur and pgen_promote start at
  // -1; zeros would name slot 0. It deletes no GL objects, so pass_gl_free frees them before
  // calling this.
  s_rp.life = PassLife{};
}

namespace {

// The statuses read flags only: asking them never takes the context from
// the render thread (that would stop queued passes for the frame).
uint32_t table_status() { return gl_renderer_pass_unavailable(); }
uint64_t table_leaks() { return gl_renderer_pass_leaks(); }
int table_verify() { return gl_renderer_pass_verify_vram(); }
int table_queued() { return gl_renderer_pass_queued(); }

// The entries are matched by position and must follow the field order of RenderPassGlOps. Two
// neighbours with the same signature could be swapped without a compile error.
const RenderPassGlOps k_ops = {
    table_status,
    gl_renderer_local_view_unavailable,
    gl_renderer_pass_plan,
    gl_renderer_pass_begin,
    gl_renderer_pass_end,
    gl_renderer_local_view_begin,
    gl_renderer_local_view_end,
    table_leaks,
    table_verify,
    gl_renderer_pass_note_cost,
    gl_renderer_pass_service_presents,
    table_queued,
    gl_renderer_pass_set_flip_shown,
    gl_renderer_pass_begin_diag,
    gl_renderer_pass_async_reserve,
    gl_renderer_pass_async_begin,
    gl_renderer_pass_async_end,
};

// Runs before main, so the table is in place before any ordinary code asks for it. k_ops holds
// only function addresses, which are ready by then, and it lives as long as the program, so the
// pointer stays good.
__attribute__((constructor)) void install_pass_ops() { render_pass_set_gl_ops(&k_ops); }

}  // namespace
