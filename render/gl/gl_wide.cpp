// Native-wide surfaces. In the GPU core's native-wide mode the game still
// draws a 4:3 picture into VRAM while the widening machinery keeps the
// geometry beyond its sides; VRAM cannot hold that, so every display buffer
// (keyed by its base, the VRAM x of its left edge) gets a wider surface at
// the output scale and each batch is drawn a second time into it, moved so
// that VRAM column base lands on wide column g_wide_off (+ the view shift).
// Presentation shows the wide surface in place of the VRAM display area.
#include "render/gl/gl_wide.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/plat_time.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_ws.h"

// Widescreen configuration values kept by the GPU core.
extern int32_t g_ws_tex_edge_pct;

// Both are in 1x columns, with zero width meaning native-wide is off. The picture's centre is
// g_wide_w - 2 * g_wide_off columns: with 512 and 96 it is 320 columns wide, starting at wide
// column 96.
int g_wide_w = 0, g_wide_off = 0;
// Four parallel slots. A non-zero framebuffer name marks a slot as used, and the texture,
// renderbuffer, base and scale at the same index belong to it.
GLuint s_wide_tex[4] = {0, 0, 0, 0}, s_wide_rb[4] = {0, 0, 0, 0}, s_wide_fbo[4] = {0, 0, 0, 0};
int s_wide_base[4] = {-1, -1, -1, -1};
// Scale the slot was allocated at. Clears, stencil rebuilds and reads go by this through
// slot_scale, not by the current output scale.
int s_wide_as[4] = {0, 0, 0, 0};
int s_dyn_wide_y0[4] = {0, 0, 0, 0}, s_dyn_wide_y1[4] = {0, 0, 0, 0};
// Per slot, the box whose stencil may no longer match the mask bits in the colour. It is in 1x
// wide columns and rows with exclusive right and bottom edges, and is empty when x0 >= x1 or y0 >=
// y1.
int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
// Framebuffer that batches are redrawn into, 0 when there is none. It must always name a live
// slot, so freeing the surfaces clears it.
GLuint g_wide_cur = 0;
int g_wide_cur_base = 0;
// While the view is disabled the shift and both pads are held at zero, so the drawing code can add
// them without testing the flag.
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
int s_wide_suppress = 0;
// When set, batches lying wholly in the centre are not redrawn; wide_blit_center copies those
// columns from the VRAM picture instead.
int s_wide_fast = 1;
int s_bd_gate = 0;
// Switches parts of the wide redraw off: 1 skips the wide draws and clears, 2 sets the state up
// but issues no batch draw, 3 leaves the framebuffer binding alone.
int s_ws_ablate = 0;
uint64_t s_wide_triangle_recovery_count = 0, s_bdg_applied = 0, s_wst_rebuilds = 0, s_wst_px = 0,
         s_wst_deferred = 0, s_cw_fbo_creates = 0, s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0,
         s_wide_batches_drawn = 0;
double s_cw_wide_ms = 0.0;
// Keeps the size refusal to one message. A new width or a new context arms it again.
int s_wide_refused_logged = 0;
GlWideFrameStats s_wide_frame_stats;

static GLuint s_fb_prog = 0, s_fb_copy_tex = 0;
static int s_fb_prog_failed = 0, s_fb_copy_w = 0, s_fb_copy_h = 0;
static GLint s_fb_uRect = -1, s_fb_uSize = -1, s_fb_uSrc = -1, s_fb_uDstScale = -1, s_fb_uSrcDelta = -1,
             s_fb_uMod = -1, s_fb_uRaw = -1, s_fb_uAccurate = -1;
// Value of s_bdg_applied at the last publish, from which the per-frame count is taken.
static uint64_t s_bdg_frame_mark = 0;

namespace {

// Milliseconds of configure, set-target and the clears.
struct WideTimer {
  // Started on construction and added up in the destructor, so early returns of the timed function
  // are counted too.
  uint64_t t0 = plat_mono_ns();
  ~WideTimer() { s_cw_wide_ms += double(plat_mono_ns() - t0) / 1e6; }
};

// Width of the 4:3 centre in 1x columns. It can be zero or negative when the offset is at least
// half the width, so callers test it before dividing or comparing.
int inner_width() { return g_wide_w - 2 * g_wide_off; }

int slot_of_fbo(GLuint fbo) {
  // Free slots hold 0, so without this test a zero name would match the first free slot.
  if (!fbo) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] == fbo) return i;
  return -1;
}

int slot_of_base(int base) {
  // The framebuffer is tested as well as the base, so a slot without a surface cannot match.
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
  return -1;
}

// A surface's scale: what it was allocated at (the output scale normally).
int slot_scale(int slot) { return std::max(slot >= 0 && s_wide_as[slot] > 0 ? s_wide_as[slot] : s_out_scale, 1); }

// The centre copy and the stencil shortcut hold only while the centre is
// exactly the VRAM picture: no split viewport, no composite, no view.
bool centre_is_vram() {
  return rth_ws_viewport_width() <= 0 && !rth_ws_background_full() && !s_view_enabled;
}

bool wide_queue_allowed() {
  // The environment is read once, on the first call. Just the exact string "0" turns the queue
  // off; an unset variable or other text leaves it on.
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_GL_WIDE_QUEUE");
    cached = (v && v[0] == '0' && v[1] == 0) ? 0 : 1;
  }
  return cached != 0;
}

void clear_colour_of(uint16_t c, float* r, float* g, float* b) {
  // Red is in the low five bits, then green, then blue. A full channel of 31 becomes 248/255 with
  // accurate blending and 1.0 without; the feedback shader uses the same two scales, so cleared
  // and copied colours agree.
  const float k = s_accurate_blend ? 8.0f / 255.0f : 1.0f / 31.0f;
  *r = float(c & 31) * k;
  *g = float((c >> 5) & 31) * k;
  *b = float((c >> 10) & 31) * k;
}

}  // namespace

// ---- life with the context ---------------------------------------------------------------------

void wide_reset_for_context() {
  // The GL objects went with the old context.
  g_wide_w = g_wide_off = 0;
  // Names are dropped without deleting them: the new context may have handed out the same numbers
  // to other objects.
  for (int i = 0; i < 4; ++i) {
    s_wide_tex[i] = s_wide_rb[i] = s_wide_fbo[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
    s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
  }
  g_wide_cur = 0;
  g_wide_cur_base = 0;
  s_view_enabled = s_view_shift = s_view_pad_left = s_view_pad_right = 0;
  s_wide_suppress = 0;
  s_bd_gate = 0;
  s_wide_refused_logged = 0;
  s_fb_prog = 0;
  // A failed shader build is remembered per context, so the new one gets its own attempt.
  s_fb_prog_failed = 0;
  s_fb_copy_tex = 0;
  s_fb_copy_w = s_fb_copy_h = 0;
  hiw_reset_for_context();
}

// Needs g_wide_w above zero. It returns the framebuffer, or 0 with all three output names zeroed,
// which leaves the caller's slot free.
GLuint wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  ++s_cw_fbo_creates;
  const int w = g_wide_w * scale, h = 512 * scale;
  *tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // An incomplete framebuffer may still have a name, so it is deleted along with its texture and
  // renderbuffer before the names are zeroed.
  if (!make_fbo(fbo, *tex, *rb)) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, tex);
    p_glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 0;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  // The new storage has undefined contents. A clear obeys the scissor and the stencil and depth
  // write masks, so these are opened first, or parts of the surface would keep garbage.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  glClearDepth(1.0);
  glStencilMask(0xFF);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return *fbo;
}

void wide_free_all() {
  // Queued draws may name these surfaces, so they are carried out while the surfaces still exist.
  if (s_ctx) hiw_drain();
  for (int i = 0; i < 4; ++i) {
    // Without a context there is nothing to call GL on; the bookkeeping below is reset all the
    // same.
    if (s_ctx) {
      if (s_wide_fbo[i]) p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
      if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
      if (s_wide_rb[i]) p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
    }
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
    s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
  }
  if (s_ctx && s_fb_copy_tex) glDeleteTextures(1, &s_fb_copy_tex);
  s_fb_copy_tex = 0;
  s_fb_copy_w = s_fb_copy_h = 0;
  // Its framebuffer has just been deleted. No wide redraw happens until a target is set again.
  g_wide_cur = 0;
}

// Finds the surface of a base or creates it. Returns 0 when native-wide is off, the size is beyond
// the GPU limit, all four slots are taken or allocation fails; callers treat 0 as no wide surface.
// Slots are not evicted: a fifth base gets 0 until wide_free_all empties them.
GLuint wide_fbo_for(int base) {
  if (g_wide_w <= 0) return 0;
  const int found = slot_of_base(base);
  if (found >= 0) return s_wide_fbo[found];
  // The larger of the two scales is tested. With a limit of 4096 and a width of 512, scale 8 still
  // fits exactly and scale 9 needs 4608 and is refused.
  const int f = std::max(s_out_scale, s_alloc_scale);
  if (s_gl_max_dim > 0 && (s_gl_max_dim < g_wide_w * f || s_gl_max_dim < 512 * f)) {
    if (!s_wide_refused_logged) {
      s_wide_refused_logged = 1;
      std::printf("kelvane: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                  g_wide_w * f, 512 * f, f, s_gl_max_dim);
      std::fflush(stdout);
    }
    return 0;
  }
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (!s_wide_fbo[i]) slot = i;
  if (slot < 0) return 0;
  if (!wide_alloc_surface(s_out_scale, &s_wide_tex[slot], &s_wide_rb[slot], &s_wide_fbo[slot])) return 0;
  s_wide_base[slot] = base;
  s_wide_as[slot] = s_out_scale;
  s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] = 0;
  // The surface starts with colour, alpha and stencil all cleared, so nothing is stale yet.
  s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0;
  return s_wide_fbo[slot];
}

// ---- backend operations: geometry, target, view -----------------------------------------------------

void glb_wide_configure(int width, int offset) {
  if (!s_raster_ok) return;
  WideTimer timer;
  ++s_cw_wide_cfgs;
  if (s_fb_n && s_fb_mode == GL_LINES) flush_flat_batch_site(kSiteWideConfigure);
  flush_tex_batch_site(kSiteWideConfigure);
  // Queued work was recorded for the old geometry and has to finish before the width, offset or
  // surfaces change.
  hiw_drain();
  if (width <= 0) {
    wide_free_all();
    g_wide_w = g_wide_off = 0;
    return;
  }
  // Only the width decides the texture size, so a change of offset alone keeps the surfaces and
  // their contents.
  if (width != g_wide_w) {
    wide_free_all();
    s_wide_refused_logged = 0;
  }
  g_wide_w = width;
  g_wide_off = offset;
}

void glb_wide_set_target(int base) {
  if (!s_raster_ok) {
    g_wide_cur = 0;
    return;
  }
  WideTimer timer;
  ++s_cw_wide_sets;
  // Pending batches are redrawn during their flush, into whatever g_wide_cur names then, so they
  // must go out before the target moves.
  gl_flush_batches(kSiteWideTarget);
  // This may create the surface. If it fails the target is 0 and redraws are skipped, yet the base
  // below is still recorded.
  g_wide_cur = wide_fbo_for(base);
  g_wide_cur_base = base;
}

void glb_wide_disable_target() {
  // The flush comes first so that batches drawn while the target was active still reach it.
  gl_flush_batches(kSiteWideTarget);
  g_wide_cur = 0;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  const int on = enabled ? 1 : 0;
  // Values passed with a disabled view are zeroed before the comparison, so calls that differ only
  // in ignored arguments do not force a flush.
  const int sh = on ? shift : 0, pl = on ? pad_left : 0, pr = on ? pad_right : 0;
  if (on == s_view_enabled && sh == s_view_shift && pl == s_view_pad_left && pr == s_view_pad_right) return;
  // The redraw reads the shift and pads at flush time, so waiting batches need the old values.
  if (s_raster_ok) gl_flush_batches(kSiteWideView);
  s_view_enabled = on;
  s_view_shift = sh;
  s_view_pad_left = pl;
  s_view_pad_right = pr;
}

int wide_target_current() { return g_wide_cur != 0 ? 1 : 0; }

int wide_view_span(int* left, int* right) {
  // Gives the VRAM columns the surface covers, right edge exclusive; it is the inverse of
  // wide_redraw_xoff. With base 320, offset 96, width 512 and no shift the span is 224 to 736. The
  // outputs are left untouched when there is no target.
  if (!g_wide_cur) return 0;
  *left = g_wide_cur_base - s_view_shift - g_wide_off;
  *right = *left + g_wide_w;
  return 1;
}

// ---- the redraw bracket ---------------------------------------------------------------------------

void wide_band_scissor_x(int x, int w) {
  int y1 = s_area_y1, y2 = s_area_y2;
  const int S = s_out_scale;
  // The drawing area's bottom row is inclusive. Rows 16 to 255 give top 16 and height 240; rows -8
  // to 239 give top 0 and again 240.
  int top = std::max(y1, 0);
  int height = y2 >= 512 ? 512 - top : (y1 < 0 ? y2 + 1 : y2 - y1 + 1);
  // An inverted area would give a negative height, which glScissor rejects, leaving the previous
  // box in force.
  if (height < 0) height = 0;
  // The rows are still unscaled here; the output scale is applied afterwards.
  pass_clip_rows(&top, &height);
  glEnable(GL_SCISSOR_TEST);
  // Pads that together exceed the surface width give an empty box instead of an invalid one.
  glScissor(x * S, top * S, std::max(w, 0) * S, height * S);
}

// Opens the bracket that wide_target_end closes. The uniforms go to the bound program, so the
// program owning these locations must be current, and stay so until the bracket closes.
void wide_target_begin(float xoff, GLint loc_shift, GLint loc_xoff, GLint loc_xhalf) {
  const int S = s_out_scale;
  if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
  if (s_hiw) gl_set1f(loc_shift, s_shift_hi);
  glViewport(0, 0, S * g_wide_w, 512 * S);
  wide_band_scissor_x(s_view_pad_left, g_wide_w - s_view_pad_left - s_view_pad_right);
  gl_set1f(loc_xoff, xoff);
  // Half the target's width in 1x columns, in place of the 512 that stands for VRAM's 1024
  // columns.
  gl_set1f(loc_xhalf, float(g_wide_w) / 2.0f);
}

void wide_target_end(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf) {
  // Puts back the uniforms the internal-resolution pass relies on, since both passes share the
  // program. The viewport and scissor stay as the wide pass left them.
  if (s_hiw) gl_set1f(loc_shift, s_shift_hr);
  gl_set1f(loc_xoff, 0.0f);
  gl_set1f(loc_xhalf, 512.0f);
  if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

// Added to a VRAM column to get a wide column. With base 320, offset 96 and no shift it is -224,
// so column 320 lands on 96.
float wide_redraw_xoff() { return float(s_view_shift + g_wide_off - g_wide_cur_base); }

// ---- backdrop gate and stretch ------------------------------------------------------------------------

int bd_prim_gate(const float* xs, int n, int textured) {
  // The result selects the stretch in wide_bd_scale: 0 for none, 1 for a uniform stretch about the
  // centre, 2 for one that keeps the middle and stretches only the outer parts.
  if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
  if (!textured && rth_ws_flat_backdrop()) return 1;
  if (n == 2 && !textured) return 0;  // lines and flat rectangles answer the flat-backdrop flag only
  if (g_ws_bd_phase_mode) {
    const int v = rth_ws_prim_in_backdrop();
    // Values outside 0 to 2 count as not in the backdrop.
    return v < 0 || v > 2 ? 0 : v;
  }
  const int W = inner_width();
  if (W <= 0 || rth_ws_prim_tagged()) return 0;
  float lo = xs[0], hi = xs[0];
  // At most the first three x values are looked at, whatever n is; xs must hold at least one.
  for (int i = 1; i < std::min(n, 3); ++i) {
    lo = std::min(lo, xs[i]);
    hi = std::max(hi, xs[i]);
  }
  const float T = float(g_ws_bd_phase_thresh);
  // The primitive counts as backdrop when it lies within the centre widened by T on both sides.
  // With base 0, centre width 320 and T 8, a span of -8 to 328 passes and one starting at -9 does
  // not.
  return lo >= float(g_wide_cur_base) - T && hi <= float(g_wide_cur_base + W) + T ? 1 : 0;
}

void wide_bd_scale(int gate, float* scale_out, float* centre_out) {
  float scale = 1.0f, centre = 0.0f;
  const int W = inner_width();
  if (gate != 0 && g_ws_bd_stretch_on && g_wide_w > 0 && W > 0) {
    // A configured percentage wins; otherwise the centre is stretched to fill the surface, so 512
    // over 320 gives 1.6.
    scale = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(W);
    // The centre is a VRAM column: the stretch is applied before the move to wide columns.
    centre = float(g_wide_cur_base) + float(W) / 2.0f;
    // The minus sign is the marker for mode 2, and its magnitude is the factor for the outer
    // parts. Code that uses the scale must test the sign first, as wide_note_box does.
    if (gate == 2) scale = g_ws_tex_edge_pct > 0 ? -(float(g_ws_tex_edge_pct) / 100.0f) : -scale;
  }
  // Gate 2 is counted even if no stretch is in force. wide_present_publish turns this running
  // total into a per-frame figure.
  if (gate == 2 || scale != 1.0f) ++s_bdg_applied;
  *scale_out = scale;
  *centre_out = centre;
}

void wide_set_bd_scale(GLint loc_xscale, GLint loc_xcenter) {
  float s = 1.0f, c = 0.0f;
  // Takes the gate from s_bd_gate, unlike the redraw functions, which are handed one. The owning
  // program must be bound.
  wide_bd_scale(s_bd_gate, &s, &c);
  gl_set1f(loc_xscale, s);
  gl_set1f(loc_xcenter, c);
}

// ---- the wide mask stencil --------------------------------------------------------------------------

void wst_add(int slot, int x0, int y0, int x1, int y1) {
  // Out-of-range slots are ignored, so callers can pass the result of slot_of_fbo without testing
  // it for -1.
  if (slot < 0 || slot > 3) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, g_wide_w);
  y0 = std::max(y0, 0);
  y1 = std::min(y1, 512);
  if (x0 >= x1 || y0 >= y1) return;
  // An empty box is replaced, not merged: taking the minimum with its zeros would drag the new box
  // to the top left corner.
  if (s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]) {
    s_wst_x0[slot] = x0, s_wst_y0[slot] = y0, s_wst_x1[slot] = x1, s_wst_y1[slot] = y1;
    return;
  }
  // One box is kept per slot, so two distant rectangles also mark the area between them. That
  // costs extra rebuild work but misses nothing.
  s_wst_x0[slot] = std::min(s_wst_x0[slot], x0);
  s_wst_y0[slot] = std::min(s_wst_y0[slot], y0);
  s_wst_x1[slot] = std::max(s_wst_x1[slot], x1);
  s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
}

static void wst_rebuild_part(int slot, int x0, int y0, int x1, int y1) {
  if (x0 >= x1 || y0 >= y1) return;
  const int S = slot_scale(slot);
  rebuild_target_stencil_tiled(s_wide_fbo[slot], g_wide_w * S, 512 * S, x0 * S, y0 * S, (x1 - x0) * S,
                               (y1 - y0) * S);
  ++s_wst_rebuilds;
  // Counted in 1x pixels, whatever the surface's scale.
  s_wst_px += uint64_t(x1 - x0) * uint64_t(y1 - y0);
}

void wst_rebuild(int slot, int margins_only) {
  if (slot < 0 || slot > 3 || !s_wide_fbo[slot]) return;
  const int x0 = s_wst_x0[slot], y0 = s_wst_y0[slot], x1 = s_wst_x1[slot], y1 = s_wst_y1[slot];
  if (x0 >= x1 || y0 >= y1) return;
  // First column of the right margin. With width 512 and offset 96 it is 416, so a stale span of
  // 50 to 450 is rebuilt at 50 to 96 and 416 to 450, and 96 to 416 stays marked.
  const int R = g_wide_w - g_wide_off;
  if (margins_only && g_wide_off > 0 && g_wide_off < R) {
    wst_rebuild_part(slot, x0, y0, std::min(g_wide_off, x1), y1);
    wst_rebuild_part(slot, std::max(x0, R), y0, x1, y1);
    // The stale box reached into the centre, so that part is kept for a later full rebuild. Its
    // rows are unchanged; only the columns shrink.
    if (g_wide_off < x1 && x0 < R) {
      ++s_wst_deferred;
      s_wst_x0[slot] = std::max(x0, g_wide_off);
      s_wst_x1[slot] = std::min(R, x1);
      return;
    }
  } else {
    wst_rebuild_part(slot, x0, y0, x1, y1);
  }
  s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0;
}

void wide_stencil_ready() {
  const int slot = slot_of_fbo(g_wide_cur);
  if (slot < 0 || s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]) return;
  // In wide-fast mode the centre comes from VRAM at present time; a mask
  // test there reads the internal-resolution target's stencil instead.
  if (s_wide_fast && centre_is_vram()) return;
  // Draws still queued must reach the surface first, or the rebuilt stencil would miss their mask
  // bits.
  hiw_drain();
  wst_rebuild(slot, 0);
}

void wide_rebuild_stencils(int whole) {
  for (int i = 0; i < 4; ++i) {
    if (!s_wide_fbo[i]) continue;
    // A whole rebuild ignores the stale boxes and then empties them. The other path does just the
    // margins and leaves a stale centre marked.
    if (whole) {
      const int S = slot_scale(i);
      rebuild_target_stencil(s_wide_fbo[i], g_wide_w * S, 512 * S);
      s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
    } else {
      wst_rebuild(i, 1);
    }
  }
}

// ---- the redraw of a flushed batch ------------------------------------------------------------------

// 1 when wide-fast mode takes the batch's columns from the centre copy.
static bool mirror_x_center_only(int low, int high) {
  if (!s_wide_fast || !centre_is_vram()) return false;
  const int W = inner_width();
  // The right edge must be strictly inside: with base 0 and width 320, a batch ending at 320 is
  // still redrawn, which costs time but does not change the result.
  return W > 0 && low >= g_wide_cur_base && high < g_wide_cur_base + W;
}

// The batch's extent: x low and high, y low and high.
template <typename V>
static void batch_box(const V* v, int n, float box[4]) {
  // Reads the first vertex unconditionally, so n must be at least 1; both redraw functions return
  // early on an empty batch.
  box[0] = box[1] = v[0].x;
  box[2] = box[3] = v[0].y;
  for (int i = 1; i < n; ++i) {
    box[0] = std::min(box[0], v[i].x);
    box[1] = std::max(box[1], v[i].x);
    box[2] = std::min(box[2], v[i].y);
    box[3] = std::max(box[3], v[i].y);
  }
}

// The redrawn batch's box (after the stretch) goes into the stale stencil
// of the current surface when it does not test the mask bit.
template <typename V>
static void wide_note_box(const V* v, int n, float scale, float centre, float xoff) {
  if (s_mask_check) return;
  float box[4];
  batch_box(v, n, box);
  const float lo = box[0], hi = box[1], top = box[2], bottom = box[3];
  // Repeats the stretch on the CPU. For scale -1.6, width 512 and centre 160, h is 160, so columns
  // 0 to 320 stay put and 330 moves to 336. Both forms keep the order of x, so mapping the two
  // extremes is enough to bound the batch.
  auto stretch = [&](float x) {
    if (scale >= 0.0f) return (x - centre) * scale + centre;
    const float s = -scale, h = float(g_wide_w) / 2.0f / s;
    if (x < centre - h) return centre - h - (centre - h - x) * s;
    if (x > centre + h) return centre + h + (x - centre - h) * s;
    return x;
  };
  const float a = stretch(lo) + xoff, b = stretch(hi) + xoff;
  // The box is rounded outwards with two spare pixels on each side; the far edges get 3 because
  // they are exclusive.
  wst_add(slot_of_fbo(g_wide_cur), int(std::floor(std::min(a, b))) - 2, int(std::floor(top)) - 2,
          int(std::ceil(std::max(a, b))) + 3, int(std::ceil(bottom)) + 3);
}

// Second drawing of a flushed flat batch. It is either left to the centre copy, handed to the
// queue or drawn at once into the current surface; the tiles get their share where the batch is
// not redrawn wide.
void wide_redraw_flat(const GlFlatVertex* v, int n, int semi, int mask_set, int gate, int depth) {
  if (n <= 0) return;
  if (s_ws_ablate == 1) {
    if (hiw_tiles_active()) hiw_enqueue_flat(v, n, semi, mask_set, depth);
    return;
  }
  float box[4];
  batch_box(v, n, box);
  const float lo = box[0], hi = box[1];
  float scale = 1.0f, centre = 0.0f;
  wide_bd_scale(gate, &scale, &centre);
  // Nothing to redraw when the batch is unstretched and inside the centre. The tiles still need
  // it, because wide_blit_center reads the centre from them.
  if (scale == 1.0f && gate == 0 && mirror_x_center_only(int(std::floor(lo)), int(std::ceil(hi)))) {
    if (hiw_tiles_active()) hiw_enqueue_flat(v, n, semi, mask_set, depth);
    return;
  }
  const float xoff = wide_redraw_xoff();
  // Marked before the queue is tried, because a queued draw makes the stencil stale just as an
  // immediate one does.
  wide_note_box(v, n, scale, centre, xoff);
  // The queue may refuse the batch; the immediate draw below is then the fallback.
  if ((hiw_tiles_active() || (wide_queue_allowed() && s_ws_ablate == 0)) &&
      hiw_enqueue_geo(v, n, semi, mask_set, 1, gate, depth))
    return;
  wide_target_begin(xoff, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf);
  gl_set1f(s_geo_uXscale, scale);
  gl_set1f(s_geo_uXcenter, centre);
  if (s_ws_ablate != 2) {
    if (semi < 0)
      glcap_set(GL_BLEND, 0);
    else
      apply_psx_blend(semi);
    mask_stencil_ex(mask_set, s_mask_check);
    depth_apply_ex(depth, 0);
    glDrawArrays(GL_TRIANGLES, 0, n);
    // The wide surface is what gets presented: it carries the marks too.
    if (s_bcls_on && depth != 2 && !s_fg_drawing) flat_bloom_passes_ex(n, semi, s_fb_b3d, mask_set, s_mask_check);
    depth_restore_ex(depth, 0, n);
    ++s_wide_batches_drawn;
  }
  // The next internal-resolution draw uses the same program, so a stretch left behind would
  // distort it.
  gl_set1f(s_geo_uXscale, 1.0f);
  gl_set1f(s_geo_uXcenter, 0.0f);
  wide_target_end(s_geo_uShift, s_geo_uXoff, s_geo_uXhalf);
}

void wide_redraw_tex(const GlTexVertex* v, int n, int cls, int mask_set, int gate, int depth, int b3d) {
  if (n <= 0) return;
  // The textures the batch sampled, as the flush bound them.
  const GLuint vram = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
  // The palette comes from the raw VRAM texture unless a bank is bound and its palette is not
  // marked live.
  const GLuint palette = (!s_tb_bank_tex || s_tb_bank_live_clut) ? s_raw_tex : s_tb_bank_tex;
  if (s_ws_ablate == 1) {
    if (hiw_tiles_active()) hiw_enqueue_tex(v, n, cls, mask_set, vram, palette, s_tb_hd_tex, depth);
    return;
  }
  float box[4];
  batch_box(v, n, box);
  const float lo = box[0], hi = box[1];
  // Gate 0 always gives a scale of 1, so unlike the flat path this test can come before the scale
  // is worked out.
  if (gate == 0 && mirror_x_center_only(int(std::floor(lo)), int(std::ceil(hi)))) {
    if (hiw_tiles_active()) hiw_enqueue_tex(v, n, cls, mask_set, vram, palette, s_tb_hd_tex, depth);
    return;
  }
  float scale = 1.0f, centre = 0.0f;
  wide_bd_scale(gate, &scale, &centre);
  const float xoff = wide_redraw_xoff();
  wide_note_box(v, n, scale, centre, xoff);
  if (hiw_tiles_active() || (wide_queue_allowed() && s_ws_ablate == 0)) {
    if (hiw_enqueue_tex_wide(v, n, cls, mask_set, vram, palette, s_tb_hd_tex, depth, b3d, gate)) return;
  }
  // Uniform locations are taken from the program now bound, and the same set is used to restore
  // them after the draw.
  const GlTexLocations l = gl_tex_locations_bound();
  wide_target_begin(xoff, l.shift, l.xoff, l.xhalf);
  gl_set1f(l.xscale, scale);
  gl_set1f(l.xcenter, centre);
  if (s_ws_ablate != 2) {
    depth_apply_ex(depth, 1);
    tex_draw_passes_ex(n, cls, mask_set, s_mask_check, 0, b3d);
    depth_restore_ex(depth, 1, n);
    ++s_wide_batches_drawn;
  }
  gl_set1f(l.xscale, 1.0f);
  gl_set1f(l.xcenter, 0.0f);
  wide_target_end(l.shift, l.xoff, l.xhalf);
}

// ---- the full-width backdrop -------------------------------------------------------------------------

int wide_backdrop_rect(int x, int w) {
  const int W = inner_width();
  // True when the rectangle spans the whole centre. With base 0 and centre width 320, x 0 and w
  // 320 qualifies, while x 1 and w 320 does not, as it leaves column 0 bare.
  return g_wide_cur && W > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= W ? 1 : 0;
}

// Draws the rectangle across the full surface, margins included, in place of the moved copy. The
// band is in wide columns already, so neither the view shift nor the pads apply.
void wide_backdrop_band(int y, int h, int semi, int mask_set) {
  if (s_ws_ablate == 1 || !g_wide_cur) return;
  // The band is about to test the mask stencil, so stale parts have to be rebuilt first.
  if (s_mask_check && s_out_scale > 1) wide_stencil_ready();
  // Earlier queued draws must land beneath the band, not on top of it.
  hiw_drain();
  if (!s_mask_check) wst_add(slot_of_fbo(g_wide_cur), 0, y, g_wide_w, y + h);
  hr_begin(0);
  if (g_wide_w > 0) {
    const int S = s_out_scale;
    if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, S * g_wide_w, 512 * S);
    wide_band_scissor_x(0, g_wide_w);
    if (semi < 0)
      glcap_set(GL_BLEND, 0);
    else
      apply_psx_blend(semi);
    mask_stencil_ex(mask_set, s_mask_check);
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (s_hiw) gl_set1f(s_geo_uShift, s_shift_hi);
    gl_set1f(s_geo_uXoff, 0.0f);
    gl_set1f(s_geo_uXhalf, float(g_wide_w) / 2.0f);
    // The band takes the rectangle's colour: the last flat vertices drawn.
    GlFlatVertex q[6];
    // The colour is copied from the flat batch buffer, which therefore must still hold the
    // rectangle when this is called.
    const GlFlatVertex c = s_fb[0];
    const float W = float(g_wide_w), t = float(y), b = float(y + h), code = float(mask_set);
    const float xy[6][2] = {{0, t}, {W, t}, {0, b}, {W, t}, {0, b}, {W, b}};
    for (int i = 0; i < 6; ++i) q[i] = GlFlatVertex{xy[i][0], xy[i][1], c.r, c.g, c.b, code};
    gl_stream_vertices(s_geo_vbo, q, sizeof q);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // The geometry program is shared with the internal-resolution pass, so its VRAM values are put
    // back.
    if (s_hiw) gl_set1f(s_geo_uShift, s_shift_hr);
    gl_set1f(s_geo_uXoff, 0.0f);
    gl_set1f(s_geo_uXhalf, 512.0f);
    if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  }
  hr_end();
}

// ---- the centre copy -------------------------------------------------------------------------------

void wide_blit_center(GLuint dst_fbo, int base) {
  const int W = inner_width();
  if (!s_wide_fast || !centre_is_vram() || g_wide_w < 1 || W <= 0 || !dst_fbo) return;
  const GLbitfield mask = GL_COLOR_BUFFER_BIT | (s_bcls_on && s_hiw ? GL_STENCIL_BUFFER_BIT : 0);
  const int slot = slot_of_fbo(dst_fbo);
  // The blit brings new colour, and with it new mask bits, but no matching stencil, so the whole
  // centre is marked stale.
  if (slot >= 0) wst_add(slot, g_wide_off, 0, g_wide_w - g_wide_off, 512);
  const int S = s_out_scale;
  // A blit is clipped by the scissor box, so a leftover box would cut the centre short.
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
  if (!s_hiw) {
    const int H = s_hr_scale;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    // Scales from the internal to the output resolution. With base 320, centre width 320, offset
    // 96 and scales 2 and 4, columns 640 to 1280 are copied to 384 to 1664.
    p_glBlitFramebuffer(base * H, 0, (base + W) * H, 512 * H, g_wide_off * S, 0, (g_wide_off + W) * S, 512 * S, mask,
                        GL_NEAREST);
  } else {
    GLuint ttex = 0, tfbo = 0;
    int local_x = 0, tile_w = 0;
    const bool tile = s_raster_ok && hiw_ensure(base, W, &ttex, &tfbo, &local_x, &tile_w);
    // Bound again because hiw_ensure may have changed the draw framebuffer.
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
    // With no tile covering the range, the 1x picture is stretched over the centre first, so
    // columns that no tile holds still show something.
    if (!tile) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
      p_glBlitFramebuffer(base, 0, base + W, 512, g_wide_off * S, 0, (g_wide_off + W) * S, 512 * S,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Every tile's share over the 1x stretch (the chosen one covers it all).
    for (int i = 0; i < s_hiw_n; ++i) {
      const GlHiwTile& t = s_hiw_t[i];
      // The overlap of tile and centre in VRAM columns; tiles that do not touch the centre are
      // skipped.
      const int a = std::max(t.x0, base), b = std::min(t.x1, base + W);
      if (a >= b) continue;
      if (tile && t.fbo != tfbo) continue;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
      // Converts a VRAM column to a wide one: column 400 with base 320 and offset 96 goes to 176.
      const int dx = a + g_wide_off - base;
      p_glBlitFramebuffer((a - t.x0) * S, 0, (b - t.x0) * S, 512 * S, dx * S, 0, (dx + b - a) * S, 512 * S,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// ---- clears -------------------------------------------------------------------------------------------

static void wide_clear_rows(GLuint fbo, int slot, int y, int h, uint16_t colour, int x0, int x1) {
  // The rows are in 1x units and scaled here, but x0 and x1 are already in surface pixels.
  const int S = slot_scale(slot);
  const int r0 = std::max(y * S, 0), r1 = std::min((y + h) * S, 512 * S);
  if (r0 >= r1 || x0 >= x1) return;
  float r = 0, g = 0, b = 0;
  clear_colour_of(colour, &r, &g, &b);
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, r0, x1 - x0, r1 - r0);
  // Bit 15 goes into both the alpha and the stencil, so the two agree after a clear and the area
  // needs no stale mark.
  glClearColor(r, g, b, (colour & 0x8000) ? 1.0f : 0.0f);
  glClearStencil((colour & 0x8000) ? 1 : 0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void glb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (!s_raster_ok || s_ws_ablate == 1) return;
  WideTimer timer;
  ++s_cw_wide_clears;
  flush_tex_batch_site(kSiteWideClear);
  // Work queued before the clear has to be carried out first, or it would be painted over the
  // cleared rows.
  hiw_drain();
  // Works on the given base, not the current target, and creates its surface if there is none yet.
  const GLuint fbo = wide_fbo_for(base);
  if (!fbo) return;
  const int slot = slot_of_fbo(fbo);
  wide_clear_rows(fbo, slot, y, h, colour, 0, g_wide_w * slot_scale(slot));
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off < 1) return;
  WideTimer timer;
  ++s_cw_wide_clears;
  gl_flush_batches(kSiteWideClear);
  hiw_drain();
  const GLuint fbo = wide_fbo_for(base);
  if (!fbo) return;
  const int slot = slot_of_fbo(fbo);
  const int S = slot_scale(slot), m = g_wide_off * S, full = g_wide_w * S;
  // Margins that meet or overlap leave no centre to spare, so nothing is cleared.
  if (2 * m >= full) return;
  // Bit 0 selects the left margin and bit 1 the right. At width 512, offset 96 and scale 2 they
  // are pixels 0 to 192 and 832 to 1024.
  if (sides & 1) wide_clear_rows(fbo, slot, y, h, colour, 0, m);
  if (sides & 2) wide_clear_rows(fbo, slot, y, h, colour, full - m, full);
}

// ---- feedback rectangles ------------------------------------------------------------------------------

static const char* kFeedbackVs = R"(#version 330 core
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
  int i = gl_VertexID;
  vec2 p = vec2((i & 1) != 0 ? u_rect.z : u_rect.x, (i & 2) != 0 ? u_rect.w : u_rect.y);
  gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Turns each destination pixel into a 1x position, adds the delta and scales by the source's own
// height over 512, so the two surfaces may differ in scale. Pure black with clear alpha counts as
// transparent. Colours drop to five bits, and a modulation of 128 leaves them practically
// unchanged.
static const char* kFeedbackFs = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 o_col;
void main() {
  vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
  ivec2 sz = textureSize(u_src, 0);
  float k = float(sz.y) / 512.0;
  ivec2 at = clamp(ivec2(floor(n * k)), ivec2(0), sz - 1);
  vec4 t = texelFetch(u_src, at, 0);
  if (t.a < 0.5 && t.r == 0.0 && t.g == 0.0 && t.b == 0.0) discard;
  vec3 c5 = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
  vec3 c = u_accurate != 0 ? c5 * 8.0 / 255.0 : c5 / 31.0;
  if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);
  o_col = vec4(c, 1.0);
}
)";

// The source rows of a feedback rectangle drawn into the surface it reads
// (display buffers stacked in Y share one surface), copied aside first: a
// texture is not sampled while its own framebuffer is drawn into.
static GLuint feedback_copy(int slot, int y, int h) {
  const int S = slot_scale(slot), w = g_wide_w * S, H = 512 * S;
  // The copy is as large as a whole surface, so rows keep their positions and the shader needs no
  // second set of coordinates. It is reused until the size changes.
  if (!s_fb_copy_tex || s_fb_copy_w != w || s_fb_copy_h != H) {
    if (s_fb_copy_tex) glDeleteTextures(1, &s_fb_copy_tex);
    s_fb_copy_tex = gl_new_texture(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_fb_copy_w = w;
    s_fb_copy_h = H;
  } else {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_fb_copy_tex);
  }
  // Clamped to the surface, since copying from outside the framebuffer gives undefined pixels.
  const int r0 = std::clamp(y * S, 0, H), r1 = std::clamp((y + h) * S, 0, H);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
  if (r1 > r0) glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, r0, 0, r0, w, r1 - r0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  return s_fb_copy_tex;
}

static bool feedback_program() {
  if (s_fb_prog) return true;
  // A failed build is not tried again in this context; otherwise each rectangle would compile the
  // shaders anew.
  if (s_fb_prog_failed) return false;
  s_fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
  if (!s_fb_prog) {
    s_fb_prog_failed = 1;
    return false;
  }
  s_fb_uRect = p_glGetUniformLocation(s_fb_prog, "u_rect");
  s_fb_uSize = p_glGetUniformLocation(s_fb_prog, "u_size");
  s_fb_uSrc = p_glGetUniformLocation(s_fb_prog, "u_src");
  s_fb_uDstScale = p_glGetUniformLocation(s_fb_prog, "u_dst_scale");
  s_fb_uSrcDelta = p_glGetUniformLocation(s_fb_prog, "u_src_delta");
  s_fb_uMod = p_glGetUniformLocation(s_fb_prog, "u_mod");
  s_fb_uRaw = p_glGetUniformLocation(s_fb_prog, "u_raw");
  s_fb_uAccurate = p_glGetUniformLocation(s_fb_prog, "u_accurate");
  return true;
}

void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi) {
  if (!s_raster_ok || !g_wide_cur || w <= 0 || h <= 0 || g_wide_w <= 0) return;
  // The source surface has to contain the batches and queued draws that came before this
  // rectangle.
  gl_flush_batches(kSiteWideFeedback);
  hiw_drain();
  // The source is only looked up, not created: a surface nobody has drawn would hold nothing to
  // read.
  const int src = slot_of_base(src_base);
  if (src < 0 || !feedback_program()) return;
  GLuint src_tex = s_wide_tex[src];
  if (s_wide_fbo[src] == g_wide_cur) {
    if (src_y < dst_y + h && dst_y < src_y + h) return;  // it would read its own output
    src_tex = feedback_copy(src, src_y, h);
  }
  const int S = s_out_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
  glViewport(0, 0, g_wide_w * S, 512 * S);
  wide_band_scissor_x(s_view_pad_left, g_wide_w - s_view_pad_left - s_view_pad_right);
  // The rectangle is drawn without testing or writing the mask stencil.
  glcap_set(GL_STENCIL_TEST, 0);
  p_glUseProgram(s_fb_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src_tex);
  const int X = dst_x + s_view_shift + g_wide_off - g_wide_cur_base;
  if (s_fb_uRect >= 0) p_glUniform4f(s_fb_uRect, float(X), float(dst_y), float(X + w), float(dst_y + h));
  if (s_fb_uSize >= 0) p_glUniform2f(s_fb_uSize, float(g_wide_w), 512.0f);
  gl_set1i(s_fb_uSrc, 0);
  gl_set1f(s_fb_uDstScale, float(S));
  // Maps a destination wide column to a source one. With source base 320, src_x 330, target base 0
  // and dst_x 20 the delta is -10, so wide column 116 reads 106, which is column 10 of the source
  // picture plus an offset of 96. The view shift is not removed, so source and target share it.
  if (s_fb_uSrcDelta >= 0)
    p_glUniform2f(s_fb_uSrcDelta, float(src_x - src_base - dst_x + g_wide_cur_base), float(src_y - dst_y));
  if (s_fb_uMod >= 0) p_glUniform3f(s_fb_uMod, float(r), float(g), float(b));
  gl_set1i(s_fb_uRaw, raw ? 1 : 0);
  gl_set1i(s_fb_uAccurate, s_accurate_blend);
  if (semi < 0)
    glcap_set(GL_BLEND, 0);
  else
    apply_psx_blend(semi);
  // The shader makes its corners from the vertex number, but a core profile still needs a vertex
  // array bound to draw.
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glcap_set(GL_BLEND, 0);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The draw changed colour and alpha but not the stencil, so its area is marked stale.
  wst_add(slot_of_fbo(g_wide_cur), X, dst_y, X + w, dst_y + h);
}

// ---- reading a surface --------------------------------------------------------------------------------

// Brings a base's surface up to date for reading; its slot or -1.
static int wide_read_prepare(int base, bool flat_too) {
  if (!s_raster_ok || !s_ctx || g_wide_w <= 0) return -1;
  const int slot = slot_of_base(base);
  if (slot < 0) return -1;
  if (flat_too)
    gl_flush_batches(kSiteWideRead);
  else
    flush_tex_batch_site(kSiteWideRead);
  // The order matters: uploads and queued draws first, then the centre copy that picks them up,
  // and last the wait for the GPU before pixels are read.
  flush_cpu_upload();
  hiw_drain();
  wide_blit_center(s_wide_fbo[slot], base);
  glFinish();
  return slot;
}

static void read_rows(GLuint fbo, int y0, int width, int rows, uint8_t* dst) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // Four-byte pixels packed without gaps, so dst must hold width * rows * 4 bytes. Rows come in
  // VRAM order, lowest y first.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, y0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, dst);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

int glb_render_wide_display(uint32_t* dst, int stride_bytes, int base, int y, int h) {
  if (!dst) return 0;
  const int slot = wide_read_prepare(base, true);
  if (slot < 0) return 0;
  const int S = slot_scale(slot), width = g_wide_w * S;
  // Rows narrower than the surface would overwrite one another.
  if (stride_bytes < width * 4) return 0;
  // Cut off at the surface's last row. At scale 2, y 256 and h 240 start at row 512 and give 480
  // rows.
  const int y0 = std::max(y * S, 0), count = std::min(h * S, 512 * S - y0);
  if (count <= 0) return 0;
  std::vector<uint32_t> tmp;
  try {
    // Rows are read tightly packed and then spread to the caller's stride. Running out of memory
    // returns 0 like the other failures.
    tmp.resize(size_t(width) * size_t(count));
  } catch (...) {
    return 0;
  }
  read_rows(s_wide_fbo[slot], y0, width, count, reinterpret_cast<uint8_t*>(tmp.data()));
  for (int k = 0; k < count; ++k) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(k) * size_t(stride_bytes));
    const uint32_t* src = tmp.data() + size_t(k) * size_t(width);
    // Alpha holds the mask bit, so it is forced opaque for display; glb_wide_dump_full leaves it
    // as stored.
    for (int i = 0; i < width; ++i) row[i] = src[i] | 0xFF000000u;
  }
  return count * width;
}

int glb_wide_dump_full(uint32_t* dst, int max_pixels, int* out_w, int* out_h, int base) {
  // Without a size the buffer's end is unknown: nothing is written.
  if (!dst || max_pixels <= 0) return 0;
  const int slot = wide_read_prepare(base, false);
  if (slot < 0) return 0;
  const int S = slot_scale(slot), width = g_wide_w * S;
  int rows = 512 * S;
  // A short buffer gets whole rows only: with 1024 pixels per row and room for 100000, 97 rows are
  // written. The comparison is 64-bit so that the product cannot overflow.
  if (int64_t(max_pixels) < int64_t(width) * rows) rows = max_pixels / width;
  if (rows <= 0) return 0;
  read_rows(s_wide_fbo[slot], 0, width, rows, reinterpret_cast<uint8_t*>(dst));
  if (out_w) *out_w = width;
  if (out_h) *out_h = rows;
  return width * rows;
}

// ---- aspect fit, recoveries, wide fast ---------------------------------------------------------------

int gl_wide_fit_aspect(int base_w, int widest, int* num, int* den) {
  const int64_t n = *num, d = *den, L = widest;
  int64_t need = base_w;
  // Width needed for the aspect, with each side's extra rounded to nearest. A base of 320 at 16:9
  // needs 53 more per side, 426 in all. Aspects of 4:3 or narrower need just the base.
  if (n * 3 > d * 4) need = base_w + 2 * ((4 * d + int64_t(base_w) * (3 * n - 4 * d)) / (8 * d));
  // The requested aspect fits, so num and den are left alone and 0 reports no change.
  if (L >= need) return 0;
  if (base_w < L - 1) {
    // Picks the aspect for one column less than the limit, which leaves room for the rounding
    // above. With a limit of 400 and base 320 this is 1596/960, reduced to 133/80, which needs
    // exactly 400.
    const int a = 4 * int(L - 1), b = 3 * base_w, g = std::gcd(a, b);
    *num = a / g;
    *den = b / g;
  } else {
    *num = 4;
    *den = 3;
  }
  return 1;
}

int gl_renderer_fit_wide_aspect(int base_w, int* num, int* den) {
  if (!s_raster_ok || s_gl_max_dim <= 0 || base_w <= 0 || !num || !den || *den <= 0) return 0;
  // The same scales that wide_fbo_for tests, so an aspect accepted here is not refused there on
  // width.
  const int f = std::max({s_out_scale, s_alloc_scale, 1});
  int L = s_gl_max_dim / f;
  // If even the 512 rows do not fit, a limit of 1 makes a base wider than one column fall back to
  // 4:3.
  if (512 * f > s_gl_max_dim || L <= 0) L = 1;
  return gl_wide_fit_aspect(base_w, L, num, den);
}

void gl_renderer_note_wide_triangle_recovery(int flag) {
  // A thread that neither renders nor holds the context records the note instead; the counter is
  // touched directly only if that recording is declined.
  if (s_rth_on && !gl_rth_is_render_thread() && !gl_rth_holds_context() && rth_record_wide_recovery(flag)) return;
  if (flag && s_raster_ok && g_wide_cur) ++s_wide_triangle_recovery_count;
}

uint64_t gl_renderer_wide_triangle_recovery_count() {
  gl_rth_acquire("wide_triangle_recovery_count");
  return s_wide_triangle_recovery_count;
}

void gl_renderer_backdrop_debug(GlBackdropDebug* out) {
  gl_rth_acquire("backdrop_debug");
  out->applied = s_bdg_applied;
  // This count, the width and the offset date from the last wide_present_publish, while the other
  // fields are current values.
  out->prims = s_wide_frame_stats.backdrop_stretches;
  out->wide_cur = int(g_wide_cur);
  out->base = g_wide_cur_base;
  out->wide_w = s_wide_frame_stats.width;
  out->off = s_wide_frame_stats.offset;
}

void wide_present_publish() {
  // The difference since the previous publish, so the total itself is never reset. Calling this
  // more than once per frame would split the frame's count.
  s_wide_frame_stats.backdrop_stretches = s_bdg_applied - s_bdg_frame_mark;
  s_bdg_frame_mark = s_bdg_applied;
  s_wide_frame_stats.width = g_wide_w;
  s_wide_frame_stats.offset = g_wide_off;
  int n = 0;
  for (int i = 0; i < 4; ++i) n += s_wide_fbo[i] ? 1 : 0;
  s_wide_frame_stats.surfaces = n;
  s_wide_frame_stats.target = g_wide_cur ? 1 : 0;
}
