// High-resolution window tiles and the deferred draw queue. At a scale
// where the full-VRAM target would not fit the GPU or the budget, that
// target stays at 1x and only the displayed columns are drawn again at the
// window scale, in up to four tiles of whole 64-column strips. Batches that
// reach a tile are queued and replayed into the tiles later; the same
// queue carries deferred redraws for the native-wide surfaces. Uploads,
// fills, copies and clears are repeated in the tiles directly.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu_sw.h"

// Draws enter through the hiw_enqueue functions, which copy the vertices and the state a replay
// needs, and leave through hiw_drain, which replays them in order and empties the queue. Uploads,
// clears and copies drain before they touch a tile, because the queued draws were issued earlier
// and must lie underneath; growing the tile set and reading pixels back drain as well. Tile bounds
// are VRAM columns, x1 exclusive, over all 512 rows, and are multiplied by the window scale just
// before they reach GL. The first s_hiw_n entries of the table are live, and their indexes change
// when tiles merge.
GlHiwTile s_hiw_t[4];
int s_hiw_n = 0;
int s_hiw_grows = 0, s_hiw_refused_logged = 0, s_hiw_scratch_refused_logged = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
int s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
uint64_t s_hq_cmds = 0, s_hq_flushes = 0, s_hiw_drain_calls = 0;
// Depth mode that hiw_enqueue copies into the next entry. enqueue_batch sets it just before that
// call and puts it back to 0 after, so other callers of hiw_enqueue queue with 0 unless they set
// it themselves.
int s_hq_depth_cur = 0;
int s_hq_n = 0;
// Column ranges [start, end) that the latest hiw_copy_rect worked through, in the order they were
// done. Ranges past the 64th are still copied but not recorded.
int s_hiw_copy_chunks[64][2];
int s_hiw_copy_nchunks = 0;
static int s_hiw_alloc_failed_logged = 0;

// The queue: entries and the vertex floats they point into. Both keep
// their capacity between frames, so queuing allocates only while growing.
static GlQueuedDraw* s_hq = nullptr;
static int s_hq_cap = 0;
static float* s_hq_v = nullptr;
// Used and allocated sizes of the vertex store, counted in floats, not vertices or bytes.
static uint64_t s_hq_vn = 0, s_hq_vcap = 0;

// The pointer holds until the next hiw_enqueue, which may move the array; the number of live
// entries is s_hq_n.
const GlQueuedDraw* hiw_queue_entries() { return s_hq; }

namespace {

int tile_scale() { return std::max(s_out_scale, 1); }

// Bytes of a tile's colour and depth/stencil together: 512 rows of 4 + 4 bytes make 4096 per
// native column, times S squared. A 64-column strip at S = 4 costs 64 * 16 * 4096 = 4 MiB.
uint64_t tile_cost(int x0, int x1) {
  const uint64_t S = uint64_t(tile_scale());
  return uint64_t(x1 - x0) * S * S * 4096u;
}

void delete_tile(GlHiwTile& t) {
  if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
  if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
  if (t.tex) glDeleteTextures(1, &t.tex);
  t = GlHiwTile{};
}

// The drawing area's corners are inclusive, so x2 == x1 is still one column wide and only x2 < x1
// is empty.
bool area_empty() { return s_area_y2 < s_area_y1 || s_area_x2 < s_area_x1; }

// Compares columns alone, since a tile spans all the rows. The area's right edge is inclusive and
// the tile's exclusive, hence >= on one side and < on the other.
bool area_reaches_tile() {
  for (int i = 0; i < s_hiw_n; ++i)
    if (s_area_x2 >= s_hiw_t[i].x0 && s_area_x1 < s_hiw_t[i].x1) return true;
  return false;
}

// Leaves the scissor test on with whatever rectangle was set last, so the caller must call
// glScissor before it draws or clears.
void tile_bind(const GlHiwTile& t) {
  const int S = tile_scale();
  p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glViewport(0, 0, (t.x1 - t.x0) * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
}

}  // namespace

// Forgets the tiles without deleting their GL objects; use delete_tile while their context is
// still current. The log-once flags are rearmed and the queue is emptied, though its memory stays
// for reuse. An existing scratch texture is taken to be 64x64, the size from which copy_piece then
// grows it.
void hiw_reset_for_context() {
  for (auto& t : s_hiw_t) t = GlHiwTile{};
  s_hiw_n = 0;
  s_hiw_last_x0 = s_hiw_last_x1 = 0;
  s_hiw_grows = 0;
  s_hiw_refused_logged = 0;
  s_hiw_scratch_refused_logged = 0;
  s_hiw_alloc_failed_logged = 0;
  s_hiw_scratch_w = s_hiw_scratch_tex ? 64 : 0;
  s_hiw_scratch_h = s_hiw_scratch_tex ? 64 : 0;
  s_hq_n = 0;
  s_hq_vn = 0;
}

int hiw_tiles_active() { return s_hiw && s_hiw_n > 0 ? 1 : 0; }

// With live tiles the whole queue is replayed, wide redraws last. Without them just the wide
// redraws are drawn and the tile-only entries are dropped. Both ways end in hiw_flush_tail, which
// empties the queue.
void hiw_drain() {
  ++s_hiw_drain_calls;
  if (!s_hq_n) return;
  if (s_hiw && s_hiw_n > 0) {
    hiw_flush_queue();
  } else {
    ++s_hq_flushes;
    hiw_flush_tail();
  }
}

// ---- the internal-resolution target ------------------------------------------------------------

void hr_begin(int with_area) {
  // Without with_area the scissor test is on but its rectangle is left as it was, so the caller
  // sets it. With it, the native clip rectangle is scaled by S.
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  if (with_area) {
    int x, y, w, h;
    draw_clip_rect(&x, &y, &w, &h);
    glScissor(x * S, y * S, w * S, h * S);
  }
}

// Closes what hr_begin, tile_bind or hiw_blit_begin opened: blending, stencil and scissor off, no
// program or vertex array, and framebuffer 0 bound. Code that goes on drawing must bind its target
// again.
void hr_end() {
  glcap_set(GL_BLEND, 0);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glcap_set(GL_STENCIL_TEST, 0);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A colour, depth/stencil and framebuffer triple of (w x h); 0 on failure
// with nothing left behind.
static GLuint make_surface(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo) {
  // Errors left by earlier calls are cleared first, or the glGetError below would blame them on
  // this allocation.
  gl_drain_errors();
  *tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  const bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb) && glGetError() == GL_NO_ERROR;
  if (!ok) {
    // When the storage calls fail, make_fbo has not run and *fbo still holds what the caller
    // passed in. Callers must therefore set it to 0 beforehand, or an unrelated framebuffer would
    // be deleted here.
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    p_glDeleteRenderbuffers(1, rb);
    glDeleteTextures(1, tex);
    *tex = *rb = *fbo = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_drain_errors();
    return 0;
  }
  return *fbo;
}

// Stencil and depth start cleared to 0 and 1.0, but the colour is left undefined, so the caller
// has to clear it or copy a picture in before it is shown.
GLuint hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  if (!make_surface(1024 * scale, 512 * scale, tex, rb, fbo)) return 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return *fbo;
}

// ---- tiles ---------------------------------------------------------------------------------------

int hiw_alloc_tile(int x0, int x1, unsigned merge_mask) {
  // Makes a tile for columns [x0, x1) that replaces the tiles whose bits are set in merge_mask;
  // the others stay. Returns the new tile's index, which is the last one, or -1 with the table
  // unchanged. Success compacts the table, so indexes and GL names obtained earlier may no longer
  // hold.
  const int S = tile_scale();
  uint64_t cost = tile_cost(x0, x1);
  int kept = 0;
  for (int i = 0; i < s_hiw_n; ++i)
    if (!(merge_mask & (1u << i))) {
      cost += tile_cost(s_hiw_t[i].x0, s_hiw_t[i].x1);
      ++kept;
    }
  // The table has four places, so at most three tiles can stay beside the new one. In the two
  // checks after this, a limit or budget of 0 means no limit.
  if (kept > 3) return -1;
  if (s_gl_max_dim > 0 && s_gl_max_dim < std::max((x1 - x0) * S, 512 * S)) return -1;
  if (s_vram_budget && cost > s_vram_budget) return -1;
  GlHiwTile t{x0, x1, 0, 0, 0};
  const int pw = (x1 - x0) * S, ph = 512 * S;
  if (!make_surface(pw, ph, &t.tex, &t.rb, &t.fbo)) {
    if (!s_hiw_alloc_failed_logged) {
      s_hiw_alloc_failed_logged = 1;
      std::printf("kelvane: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", pw,
                  ph);
      std::fflush(stdout);
    }
    return -1;
  }
  // What is known so far: the 1x picture, then whatever the old tiles
  // already hold at the window scale.
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  const int H = s_hr_scale;
  // The blit enlarges the whole column range by nearest sampling. It comes before the copies from
  // old tiles so that their sharper pixels replace it wherever they overlap.
  p_glBlitFramebuffer(x0 * H, 0, x1 * H, 512 * H, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  for (int i = 0; i < s_hiw_n; ++i) {
    const GlHiwTile& o = s_hiw_t[i];
    // Shared columns of the old and new tile. With an old tile [0, 320), a new one [256, 640) and
    // S = 4, a = 256 and b = 320: pixels 1024..1280 of the old tile go to 0..256 of the new one.
    const int a = std::max(o.x0, x0), b = std::min(o.x1, x1);
    if (a >= b) continue;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
    p_glBlitFramebuffer((a - o.x0) * S, 0, (b - o.x0) * S, ph, (a - x0) * S, 0, (b - x0) * S, ph,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The merged tiles are deleted only now, after their pixels were copied. Kept ones move down in
  // order, and the places past n are zeroed so that no deleted GL name stays in the table.
  GlHiwTile keep[4];
  int n = 0;
  for (int i = 0; i < s_hiw_n; ++i) {
    if (merge_mask & (1u << i))
      delete_tile(s_hiw_t[i]);
    else
      keep[n++] = s_hiw_t[i];
  }
  keep[n++] = t;
  for (int i = 0; i < 4; ++i) s_hiw_t[i] = i < n ? keep[i] : GlHiwTile{};
  s_hiw_n = n;
  ++s_hiw_grows;
  // The blits above carried colour alone, so the stencil has to be rebuilt before a mask test can
  // rely on it.
  rebuild_target_stencil(t.fbo, pw, ph);
  std::printf("kelvane: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, S, pw,
              ph, static_cast<unsigned long long>(tile_cost(x0, x1) >> 20), n, n == 1 ? "" : "s");
  std::fflush(stdout);
  return n - 1;
}

// Returns the index of a tile that holds all of [x0, x1), making or widening one if needed, or -1
// when nothing fits or the range is empty after clamping to 0..1024.
int hiw_ensure_tile(int x0, int x1) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, 1024);
  if (x0 >= x1) return -1;
  // Queued draws go into the present tiles first, so that a merge copies them along with the rest
  // of the picture.
  hiw_drain();
  // Widens the range outwards to 64-column strips: 100..420 becomes 64..448. Small shifts of the
  // displayed range then mostly stay inside the tile already made.
  const int d = x0 & ~63, e = (x1 + 63) & ~63;
  if (s_hiw_n == 0) {
    const int t = hiw_alloc_tile(d, e, 0);
    if (t >= 0) return t;
  } else {
    for (int i = 0; i < s_hiw_n; ++i)
      if (s_hiw_t[i].x0 <= x0 && x1 <= s_hiw_t[i].x1) return i;
    // Two candidate ranges are built: ua..ub joins the request with every tile, oa..ob just with
    // those it overlaps. With tiles [0, 320) and [640, 960) and a request of 256..448, they are
    // 0..960 and 0..448. The widest is tried first and the request alone last, so a tight budget
    // gives up merging before it gives up the tile.
    int ua = d, ub = e, oa = d, ob = e;
    unsigned all = 0, over = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
      const GlHiwTile& t = s_hiw_t[i];
      ua = std::min(ua, t.x0);
      ub = std::max(ub, t.x1);
      all |= 1u << i;
      if (t.x0 < e && d < t.x1) {
        over |= 1u << i;
        oa = std::min(oa, t.x0);
        ob = std::max(ob, t.x1);
      }
    }
    int t = hiw_alloc_tile(ua, ub, all);
    if (t >= 0) return t;
    // Skipped when it would repeat the attempt that has just failed, with the same tiles and the
    // same range.
    if (over && (over != all || oa != ua || ob != ub)) {
      t = hiw_alloc_tile(oa, ob, over);
      if (t >= 0) return t;
    }
    // No tile is merged here, so the new one may overlap a tile that stays. That is allowed:
    // replays, uploads, clears and copies visit the tiles one by one and write shared columns in
    // both.
    t = hiw_alloc_tile(d, e, 0);
    if (t >= 0) return t;
  }
  if (!s_hiw_refused_logged) {
    s_hiw_refused_logged = 1;
    std::printf(
        "kelvane: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu MiB "
        "budget); that display presents at 1x\n",
        d, e, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
        static_cast<unsigned long long>(s_vram_budget >> 20));
    std::fflush(stdout);
  }
  return -1;
}

// Returns 1 and fills the outputs that are not null, or returns 0 and leaves them alone. local_x
// and tile_w are native columns, not scaled pixels. The GL names last until a later call merges
// this tile into a wider one.
int hiw_ensure(int x, int w, GLuint* tex, GLuint* fbo, int* local_x, int* tile_w) {
  if (!s_hiw) return 0;
  const int i = hiw_ensure_tile(x, x + w);
  if (i < 0) return 0;
  const GlHiwTile& t = s_hiw_t[i];
  if (tex) *tex = t.tex;
  if (fbo) *fbo = t.fbo;
  if (local_x) *local_x = x - t.x0;
  if (tile_w) *tile_w = t.x1 - t.x0;
  return 1;
}

// ---- the queue ----------------------------------------------------------------------------------

GlQueuedDraw* hiw_enqueue(int kind, const float* vertices, int count, int fpv) {
  if (count <= 0) return nullptr;
  if (s_hq_n == s_hq_cap) {
    const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
    auto* grown = static_cast<GlQueuedDraw*>(std::realloc(s_hq, size_t(cap) * sizeof(GlQueuedDraw)));
    if (!grown) return nullptr;
    s_hq = grown;
    s_hq_cap = cap;
  }
  const uint64_t need = s_hq_vn + uint64_t(count) * uint64_t(fpv);
  if (need > s_hq_vcap) {
    uint64_t cap = s_hq_vcap;
    // Capacity starts at 65536 or 131072 floats and doubles until the batch fits: a first need of
    // 200000 goes from 131072 to 262144.
    if (!cap) cap = need <= 65536 ? 65536 : 131072;
    while (cap < need) cap *= 2;
    auto* grown = static_cast<float*>(std::realloc(s_hq_v, size_t(cap) * sizeof(float)));
    if (!grown) return nullptr;
    s_hq_v = grown;
    s_hq_vcap = cap;
  }
  GlQueuedDraw& e = s_hq[s_hq_n++];
  // Zeroing leaves wide_fbo at 0, the mark by which hiw_flush_tail passes over entries meant for
  // the tiles only.
  e = GlQueuedDraw{};
  e.kind = uint8_t(kind);
  // Kept as an offset, not a pointer, because a later realloc may move the vertices.
  e.first = s_hq_vn;
  e.count = count;
  std::memcpy(s_hq_v + s_hq_vn, vertices, size_t(count) * size_t(fpv) * sizeof(float));
  s_hq_vn = need;
  e.mask_check = uint8_t(s_mask_check ? 1 : 0);
  e.area_x1 = s_area_x1;
  e.area_y1 = s_area_y1;
  e.area_x2 = s_area_x2;
  e.area_y2 = s_area_y2;
  e.depth = uint8_t(s_hq_depth_cur);
  e.xscale = 1.0f;
  ++s_hq_cmds;
  return &e;
}

// Adds the wide surface's target, offset, stretch and clip to an entry. They are taken from the
// current globals, so this must run while the batch's own surface is still g_wide_cur.
void hiw_wide_set(GlQueuedDraw* e, int gate) {
  e->wide_fbo = g_wide_cur;
  e->wide_xoff = g_wide_off + s_view_shift - g_wide_cur_base;
  wide_bd_scale(gate, &e->xscale, &e->xcenter);
  if (s_hiw) {
    e->clip_x = 0;
    e->clip_w = g_wide_w;
  } else {
    e->clip_x = s_view_pad_left;
    e->clip_w = g_wide_w - s_view_pad_left - s_view_pad_right;
  }
  const int top = std::max(s_area_y1, 0);
  // Rows from the clamped top to the inclusive bottom, within 0..511. An area of -8..239 gives top
  // 0 and 240 rows; 16..600 gives 512 - 16 = 496. An empty area comes out at 0 or less and is held
  // at 0, since glScissor rejects a negative height.
  int h = s_area_y2 >= 512 ? 512 - top : (s_area_y1 < 0 ? s_area_y2 + 1 : s_area_y2 - s_area_y1 + 1);
  e->clip_y = top;
  e->clip_h = std::max(h, 0);
}

// Queues a batch: for the wide redraw (1) or, when its area reaches a tile,
// for the tiles only (0). None made: the queue drains and 0.
static int enqueue_batch(int kind, const float* v, int n, int fpv, int semi, int mask_set, int wide, int gate,
                         int depth, int b3d, GLuint vram, GLuint palette, GLuint hd) {
  const bool as_wide = wide && g_wide_cur && s_ws_ablate == 0;
  // A wide batch is queued even if its area touches no tile. One that does touch a tile is
  // replayed there too, because hiw_flush_queue looks at the area and not at the wide mark.
  if (!as_wide && (area_empty() || !hiw_tiles_active() || !area_reaches_tile())) return 0;
  s_hq_depth_cur = depth;
  GlQueuedDraw* e = hiw_enqueue(kind, v, n, fpv);
  s_hq_depth_cur = 0;
  // Out of memory: the earlier batches are drawn now, so whatever the caller does with this one
  // still comes after them.
  if (!e) {
    hiw_drain();
    return 0;
  }
  e->semi = int8_t(semi);
  e->mask_set = uint8_t(mask_set ? 1 : 0);
  e->b3d = int8_t(b3d);
  e->fast = uint8_t(kind == 1 && s_tex_fast_prog && !s_tb_full ? 1 : 0);
  e->vram_tex = vram;
  e->palette_tex = palette;
  e->hd_tex = hd;
  if (as_wide) hiw_wide_set(e, gate);
  // A 0 does not mean that nothing was queued: it is also the answer for a batch queued for the
  // tiles alone. Only 1 tells the caller that the wide redraw is taken care of.
  return as_wide ? 1 : 0;
}

// The vertices are passed on as plain floats starting at x, so GlFlatVertex must be exactly
// GL_GEO_FLOATS packed floats; the replay streams them by sizeof(GlFlatVertex). The textured
// variants depend on GlTexVertex and GL_TEX_FLOATS in the same way.
int hiw_enqueue_geo(const GlFlatVertex* v, int n, int semi, int mask_set, int wide, int gate, int depth) {
  // Flat batches are queued from their flush, whose 3D flag they keep.
  return enqueue_batch(2, &v[0].x, n, GL_GEO_FLOATS, semi, mask_set, wide, gate, depth, s_fb_b3d, 0, 0, 0);
}

// Tiles only, so the result is 0 whether or not the batch was queued.
int hiw_enqueue_flat(const GlFlatVertex* v, int n, int semi, int mask_set, int depth) {
  return hiw_enqueue_geo(v, n, semi, mask_set, 0, 0, depth);
}

int hiw_enqueue_tex(const GlTexVertex* v, int n, int cls, int mask_set, GLuint vram, GLuint palette, GLuint hd,
                    int depth) {
  return enqueue_batch(1, &v[0].x, n, GL_TEX_FLOATS, cls, mask_set, 0, 0, depth, 0, vram, palette, hd);
}

int hiw_enqueue_tex_wide(const GlTexVertex* v, int n, int cls, int mask_set, GLuint vram, GLuint palette, GLuint hd,
                         int depth, int b3d, int gate) {
  return enqueue_batch(1, &v[0].x, n, GL_TEX_FLOATS, cls, mask_set, 1, gate, depth, b3d, vram, palette, hd);
}

// The textured programs a replay may bind: the full one first, then every
// nearest-only one.
static int tex_programs(GLuint* progs, GlTexLocations* locs) {
  // The caller's two arrays need room for GL_TEX_FAST_PROGRAMS_MAX + 1 entries, one more than the
  // fast programs for the full one.
  GLuint fast[GL_TEX_FAST_PROGRAMS_MAX];
  const GlTexLocations* fast_locs[GL_TEX_FAST_PROGRAMS_MAX];
  const int n = gl_tex_fast_programs(fast, fast_locs);
  progs[0] = s_tex_prog;
  locs[0] = gl_tex_locations_full();
  for (int i = 0; i < n; ++i) {
    progs[i + 1] = fast[i];
    locs[i + 1] = *fast_locs[i];
  }
  return n + 1;
}

// Every program's placement uniforms.
static void programs_place(float shift, float xoff, float xhalf) {
  // Uniforms belong to the bound program, so each one is bound in turn and the last stays bound;
  // drawing code must bind its own again. For a tile [256, 640) the values are xoff -256 and xhalf
  // 192, for the full VRAM target 0 and 512.
  p_glUseProgram(s_geo_prog);
  gl_set1f(s_geo_uShift, shift);
  gl_set1f(s_geo_uXoff, xoff);
  gl_set1f(s_geo_uXhalf, xhalf);
  GLuint progs[GL_TEX_FAST_PROGRAMS_MAX + 1];
  GlTexLocations locs[GL_TEX_FAST_PROGRAMS_MAX + 1];
  for (int i = 0, n = tex_programs(progs, locs); i < n; ++i) {
    const GlTexLocations& l = locs[i];
    p_glUseProgram(progs[i]);
    gl_set1f(l.shift, shift);
    gl_set1f(l.xoff, xoff);
    gl_set1f(l.xhalf, xhalf);
    gl_set1i(l.dither, s_dither_mode);
    gl_set1i(l.accurate, s_accurate_blend);
  }
}

// Sets the horizontal stretch in all the programs. Scale 1 and centre 0 are the neutral values
// used for tiles and restored after wide redraws.
static void programs_stretch(float xscale, float xcenter) {
  p_glUseProgram(s_geo_prog);
  gl_set1f(s_geo_uXscale, xscale);
  gl_set1f(s_geo_uXcenter, xcenter);
  GLuint progs[GL_TEX_FAST_PROGRAMS_MAX + 1];
  GlTexLocations locs[GL_TEX_FAST_PROGRAMS_MAX + 1];
  for (int i = 0, n = tex_programs(progs, locs); i < n; ++i) {
    p_glUseProgram(progs[i]);
    gl_set1f(locs[i].xscale, xscale);
    gl_set1f(locs[i].xcenter, xcenter);
  }
}

// Draws one entry with the target and scissor already set; the program's
// placement uniforms as the caller left them.
static void draw_entry(const GlQueuedDraw& e, bool stretch) {
  const float* v = s_hq_v + e.first;
  if (e.kind == 1) {
    // The nearest-only program the batch qualified for, in its one-pass
    // form when the passes drawn now allow it.
    const GlTexLocations* fast_loc = &s_texf_loc;
    // May come back as 0 although the entry was marked fast; the full program is used then, so the
    // locations below must follow the program actually chosen.
    const GLuint fast = e.fast ? gl_tex_fast_program(e.semi, e.mask_check, 0, &fast_loc) : 0;
    const GlTexLocations l = fast ? *fast_loc : gl_tex_locations_full();
    p_glUseProgram(fast ? fast : s_tex_prog);
    // Tells the pass code which program's uniforms to set while it draws. It has to be cleared
    // again below, or later draws with the full program would use the wrong locations.
    s_tex_fast_bound = fast != 0;
    s_tex_fast_loc = fast_loc;
    // Changes just the program in use, and the values stay in it afterwards. That is why
    // hiw_flush_tail resets stretch and placement in every program once it is done.
    if (stretch) {
      gl_set1f(l.xscale, e.xscale);
      gl_set1f(l.xcenter, e.xcenter);
      gl_set1f(l.xoff, float(e.wide_xoff));
    }
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    bind_textured_resources(e.vram_tex, e.palette_tex, e.hd_tex);
    gl_set1i(l.maskset, e.mask_set);
    gl_stream_vertices(s_tex_vbo, v, size_t(e.count) * sizeof(GlTexVertex));
    depth_apply_ex(e.depth, 1);
    tex_draw_passes_ex(e.count, e.semi, e.mask_set, e.mask_check, 0, e.b3d);
    depth_restore_ex(e.depth, 1, e.count);
    s_tex_fast_bound = false;
  } else {
    p_glUseProgram(s_geo_prog);
    if (stretch) {
      gl_set1f(s_geo_uXscale, e.xscale);
      gl_set1f(s_geo_uXcenter, e.xcenter);
      gl_set1f(s_geo_uXoff, float(e.wide_xoff));
    }
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (e.semi < 0)
      glcap_set(GL_BLEND, 0);
    else
      apply_psx_blend(e.semi);
    // Uses the mask settings saved with the entry; the current globals may already belong to a
    // later draw.
    mask_stencil_ex(e.mask_set, e.mask_check);
    gl_stream_vertices(s_geo_vbo, v, size_t(e.count) * sizeof(GlFlatVertex));
    depth_apply_ex(e.depth, 0);
    glDrawArrays(GL_TRIANGLES, 0, e.count);
    if (s_bcls_on && e.depth != 2 && !s_fg_drawing) flat_bloom_passes_ex(e.count, e.semi, e.b3d, e.mask_set, e.mask_check);
    depth_restore_ex(e.depth, 0, e.count);
  }
}

void hiw_flush_queue() {
  ++s_hq_flushes;
  const int S = tile_scale();
  // Going tile by tile binds each target at most once, and walking the queue from the front inside
  // a tile keeps the draw order that blending and mask tests depend on.
  for (int ti = 0; ti < s_hiw_n; ++ti) {
    const GlHiwTile& t = s_hiw_t[ti];
    bool bound = false;
    for (int k = 0; k < s_hq_n; ++k) {
      const GlQueuedDraw& e = s_hq[k];
      // Clips the entry's inclusive area to the tile. For columns 300..700, a tile [256, 640) and
      // S = 4, h = 300 and l = 640, so the scissor starts at 44 * 4 = 176 and is 340 * 4 = 1360
      // pixels wide.
      const int h = std::max(t.x0, int(e.area_x1)), l = std::min(t.x1, e.area_x2 + 1);
      const int m = std::max(int(e.area_y1), 0), o = std::min(e.area_y2 + 1, 512);
      if (h >= l || m >= o) continue;
      if (!bound) {
        bound = true;
        tile_bind(t);
        programs_place(s_shift_hi, float(-t.x0), float(t.x1 - t.x0) / 2.0f);
        programs_stretch(1.0f, 0.0f);
      }
      glScissor(S * (h - t.x0), S * m, S * (l - h), S * (o - m));
      draw_entry(e, false);
    }
  }
  // Also needed when no wide redraw is queued: it puts back the placement uniforms changed for the
  // tiles and empties the queue.
  hiw_flush_tail();
}

void hiw_flush_tail() {
  const int S = std::max(s_out_scale, 1);
  GLuint cur = 0;
  bool drew = false;
  for (int k = 0; k < s_hq_n; ++k) {
    const GlQueuedDraw& e = s_hq[k];
    if (!e.wide_fbo) continue;
    if (e.wide_fbo != cur) {
      cur = e.wide_fbo;
      p_glBindFramebuffer(GL_FRAMEBUFFER, cur);
      glViewport(0, 0, S * g_wide_w, 512 * S);
      glEnable(GL_SCISSOR_TEST);
      programs_place(s_shift_hi, 0.0f, float(g_wide_w) / 2.0f);
    }
    glScissor(S * e.clip_x, S * e.clip_y, S * std::max(e.clip_w, 0), S * e.clip_h);
    draw_entry(e, true);
    ++s_wide_batches_drawn;
    drew = true;
  }
  // The rest of the renderer expects uniforms placed for the internal-resolution target, so they
  // are restored even if only tiles were drawn. Without window tiles that target is bound again
  // too, after hr_end has unbound it.
  if (s_hq_n) {
    if (drew) programs_stretch(1.0f, 0.0f);
    programs_place(s_shift_hr, 0.0f, 512.0f);
    hr_end();
    if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  }
  s_hq_n = 0;
  s_hq_vn = 0;
}

// ---- VRAM changes repeated in the tiles -----------------------------------------------------------

void hiw_blit_begin(const GlHiwTile& t, GLuint src_tex, int src_div, int src_off_x, int src_off_y, int mask_set) {
  tile_bind(t);
  glcap_set(GL_BLEND, 0);
  p_glUseProgram(s_blit_hi_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src_tex);
  gl_set1i(s_blit_hi_uSrc, 0);
  gl_set1i(s_blit_hi_uMaskset, mask_set);
  gl_set1i(s_blit_hi_uSrcDiv, src_div);
  if (s_blit_hi_uSrcOff >= 0) p_glUniform2i(s_blit_hi_uSrcOff, src_off_x, src_off_y);
  gl_set1f(s_blit_hi_uShift, s_shift_hi);
  gl_set1f(s_blit_hi_uXoff, float(-t.x0));
  gl_set1f(s_blit_hi_uXhalf, float(t.x1 - t.x0) / 2.0f);
  p_glBindVertexArray(s_blit_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

// Repeats an upload from s_up_tex in the tiles. The first four values of a rectangle are its
// inclusive corners x0, y0, x1, y1; the fifth is not used here.
void hiw_upload_rects(const int (*rects)[5], int n) {
  if (!hiw_tiles_active()) return;
  hiw_drain();
  const int S = tile_scale();
  for (int ti = 0; ti < s_hiw_n; ++ti) {
    const GlHiwTile& t = s_hiw_t[ti];
    bool begun = false;
    for (int i = 0; i < n; ++i) {
      const int* r = rects[i];
      const int v = std::max(t.x0, r[0]), w = std::min(t.x1, r[2] + 1);
      if (v >= w) continue;
      if (!begun) {
        begun = true;
        hiw_blit_begin(t, s_up_tex, S, t.x0, 0, 0);
        glcap_set(GL_STENCIL_TEST, 1);
        glStencilMask(1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      }
      glScissor(S * (v - t.x0), S * r[1], S * (w - v), S * (r[3] - r[1] + 1));
      // The same quad is drawn twice, first writing stencil 0 with uStpPass 1, then stencil 1 with
      // uStpPass 2. A pixel keeps the bit of the last pass that wrote it. The second draw reuses
      // the vertices gl_blit_quad left in the buffer.
      glStencilFunc(GL_ALWAYS, 0, 1);
      gl_set1i(s_blit_hi_uStpPass, 1);
      gl_blit_quad(float(v), float(r[1]), float(w), float(r[3] + 1));
      glStencilFunc(GL_ALWAYS, 1, 1);
      gl_set1i(s_blit_hi_uStpPass, 2);
      glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    if (begun) hr_end();
  }
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
  if (!s_hiw || !s_hiw_n || w < 1 || h < 1) return;
  hiw_drain();
  const int S = tile_scale();
  for (int ti = 0; ti < s_hiw_n; ++ti) {
    const GlHiwTile& t = s_hiw_t[ti];
    const int a = std::max(t.x0, x), e = std::min(t.x1, x + w);
    if (a >= e) continue;
    tile_bind(t);
    glScissor(S * (a - t.x0), S * y, S * (e - a), S * h);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    // The stencil mask limits glClear as well, so it is opened fully here; a mask left by an
    // earlier draw could keep old bits alive.
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void hiw_fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  hiw_clear_rect(x, y, w, h, r, g, b);
}

// Takes inclusive corners, hence the + 1: columns 0..319 are 320 wide.
void hiw_clear_band(int x0, int y0, int x1, int y1) { hiw_clear_rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1, 0, 0, 0); }

// One copy piece that wraps neither at its source nor at its destination.
static void copy_piece(int sx, int sy, int dx, int dy, int w, int h) {
  const int S = tile_scale();
  // Source column minus destination column, so a destination column plus delta is where it is
  // read.
  const int delta = sx - dx;
  int g = INT_MAX, G = INT_MIN;
  for (int i = 0; i < s_hiw_n; ++i) {
    const int a = std::max(s_hiw_t[i].x0, dx), b = std::min(s_hiw_t[i].x1, dx + w);
    if (a < b) {
      g = std::min(g, a);
      G = std::max(G, b);
    }
  }
  if (g >= G) return;
  // Limits a chunk to what the scratch texture can hold at scale S. With 640 columns, a GPU limit
  // of 4096 and S = 8, c is 512 and there are (640 + 511) / 512 = 2 chunks, 512 and 128 columns
  // wide.
  const int c = s_gl_max_dim > 0 ? std::max(1, s_gl_max_dim / S) : G - g;
  const int chunks = (G - g + c - 1) / c;
  uint8_t from_tile[1024];
  for (int k = 0; k < chunks; ++k) {
    // A copy to the right (delta < 0) takes its chunks from right to left. Otherwise an earlier
    // chunk could overwrite tile columns that a later one still has to read.
    const int idx = delta < 0 ? chunks - 1 - k : k;
    const int V = g + idx * c, W = std::min(G, V + c);
    if (s_hiw_copy_nchunks < 64) {
      s_hiw_copy_chunks[s_hiw_copy_nchunks][0] = V;
      s_hiw_copy_chunks[s_hiw_copy_nchunks++][1] = W;
    }
    std::memset(from_tile, 0, size_t(W - V));
    bool scratch_ok = false, tried = false;
    for (int ti = 0; ti < s_hiw_n; ++ti) {
      const GlHiwTile& t = s_hiw_t[ti];
      // Stages the source columns this tile holds. With V = 512, W = 768, delta = -256 and a tile
      // [320, 640), Y = 320 and Z = 512: they land at scratch column 320 + 256 - 512 = 64, and
      // flags 64..255 are set.
      const int Y = std::max(V + delta, t.x0), Z = std::min(W + delta, t.x1);
      if (Y >= Z) continue;
      if (!tried) {
        tried = true;
        scratch_ok = s_hiw_scratch_tex && s_hiw_scratch_fbo &&
                     stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, (W - V) * S, h * S,
                                    "high-resolution copy scratch", &s_hiw_scratch_refused_logged);
      }
      // If the scratch cannot grow, the flags stay 0 and the chunk is filled from the 1x target
      // instead, less sharp but complete.
      if (!scratch_ok) break;
      glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
      const int at = (Y - delta - V) * S;
      p_glBlitFramebuffer((Y - t.x0) * S, sy * S, (Z - t.x0) * S, (sy + h) * S, at, 0, at + (Z - Y) * S, h * S,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
      std::memset(from_tile + (Y - delta - V), 1, size_t(Z - Y));
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    for (int ti = 0; ti < s_hiw_n; ++ti) {
      const GlHiwTile& t = s_hiw_t[ti];
      const int a0 = std::max(V, t.x0), b0 = std::min(W, t.x1);
      if (a0 >= b0) continue;
      // Columns are split into runs of one origin and drawn origin by origin, so the blit is set
      // up at most twice per tile.
      for (int kind = 0; kind < 2; ++kind) {
        bool begun = false;
        for (int a = a0; a < b0;) {
          int b = a;
          while (b < b0 && from_tile[b - V] == from_tile[a - V]) ++b;
          if (from_tile[a - V] == kind) {
            if (!begun) {
              begun = true;
              // The 1x target already holds the copy; tile-sourced columns
              // take the window-scale pixels staged above.
              if (kind == 0)
                hiw_blit_begin(t, s_hr_tex, S, t.x0, 0, s_mask_set);
              else
                hiw_blit_begin(t, s_hiw_scratch_tex, 1, S * (t.x0 - V), -S * dy, s_mask_set);
            }
            glScissor(S * (a - t.x0), S * dy, S * (b - a), S * h);
            mask_stencil_ex(s_mask_set, s_mask_check);
            gl_set1i(s_blit_hi_uStpPass, 1);
            gl_blit_quad(float(a), float(dy), float(b), float(dy + h));
            mask_stencil_ex(1, s_mask_check);
            gl_set1i(s_blit_hi_uStpPass, 2);
            glDrawArrays(GL_TRIANGLES, 0, 6);
          }
          a = b;
        }
        if (begun) hr_end();
      }
    }
  }
}

// Splits a copy where its source or destination crosses a VRAM edge, as the
// main copy does, so every piece lands in the tiles where it lands in VRAM.
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!hiw_tiles_active() || w < 1 || h < 1) return;
  hiw_drain();
  s_hiw_copy_nchunks = 0;
  // Coordinates wrap into VRAM and the size is held to one full turn, so a piece spans at most
  // 1024 columns, the length of copy_piece's flag array.
  sx &= 1023, dx &= 1023, sy &= 511, dy &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  int cuts_x[4] = {0, w, w, w}, ncx = 2;
  auto cut = [](int* cuts, int* n, int at, int limit) {
    if (at > 0 && at < limit) cuts[(*n)++] = at;
  };
  // Cuts fall where the source or destination reaches column 1024. With sx = 900, dx = 1000 and w
  // = 200 they are 124 and 24, which sort to 0, 24, 124, 200 and give pieces of 24, 100 and 76
  // columns. Equal cuts give an empty piece, which the loops skip.
  int tmp[4] = {0, w, 1024 - sx, 1024 - dx};
  ncx = 2;
  cut(cuts_x, &ncx, tmp[2], w);
  cut(cuts_x, &ncx, tmp[3], w);
  std::sort(cuts_x, cuts_x + ncx);
  int cuts_y[4] = {0, h, h, h}, ncy = 2;
  cut(cuts_y, &ncy, 512 - sy, h);
  cut(cuts_y, &ncy, 512 - dy, h);
  std::sort(cuts_y, cuts_y + ncy);
  for (int i = 0; i + 1 < ncy; ++i) {
    const int r0 = cuts_y[i], r1 = cuts_y[i + 1];
    if (r0 >= r1) continue;
    for (int j = 0; j + 1 < ncx; ++j) {
      const int c0 = cuts_x[j], c1 = cuts_x[j + 1];
      if (c0 >= c1) continue;
      copy_piece((sx + c0) & 1023, (sy + r0) & 511, (dx + c0) & 1023, (dy + r0) & 511, c1 - c0, r1 - r0);
    }
  }
}

// Takes inclusive native corners and hands on the part inside each tile in that tile's own pixels.
void hiw_rebuild_stencil_rect(int x0, int y0, int x1, int y1) {
  const int S = tile_scale();
  for (int i = 0; i < s_hiw_n; ++i) {
    const GlHiwTile& t = s_hiw_t[i];
    const int a = std::max(x0, t.x0), b = std::min(x1 + 1, t.x1);
    if (a >= b) continue;
    rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * S, 512 * S, (a - t.x0) * S, y0 * S, (b - a) * S,
                                 (y1 - y0 + 1) * S);
  }
}

// ---- scaled lines -------------------------------------------------------------------------------

void flat_batch_draw_hr_lines(int n, int line_count) {
  // Draws a flat batch whose lines were stored twice: as 6-vertex quads among the first n vertices
  // and as vertex pairs from n on. The pairs replace the quads at their places in the order, so
  // s_fbl_at must ascend. With n = 30 and quads at 6, 12 and 24: triangles 0..5, lines from 30 (4
  // vertices), triangles 18..23, lines from 34 (2 vertices).
  glLineWidth(float(s_hr_scale));
  int at = 0;
  int j = 0;
  while (j < line_count) {
    // A run of quads that follow one another directly.
    const int start = s_fbl_at[j];
    int k = j;
    while (k + 1 < line_count && s_fbl_at[k + 1] == s_fbl_at[k] + 6) ++k;
    if (start > at) glDrawArrays(GL_TRIANGLES, at, start - at);
    glDrawArrays(GL_LINES, n + 2 * j, 2 * (k - j + 1));
    at = s_fbl_at[k] + 6;
    j = k + 1;
  }
  if (n > at) glDrawArrays(GL_TRIANGLES, at, n - at);
}

// ---- capture size, capture and read --------------------------------------------------------------

void hiw_capture_size(int w, int h, int four_by_three, int* out_w, int* out_h) {
  *out_w = w;
  *out_h = h;
  int ww = 0, wh = 0;
  if (!s_hiw || !gl_window_size(&ww, &wh) || ww <= 0 || wh <= 0) return;
  int fw = 0, fh = 0;
  const int num = four_by_three || s_aspect_num <= 0 ? 4 : s_aspect_num;
  const int den = four_by_three || s_aspect_den <= 0 ? 3 : s_aspect_den;
  // Fits the aspect ratio into the window. For 1920x1080 at 4:3, 1080 * 4 is less than 1920 * 3,
  // so the height limits and the box is 1440x1080. It replaces the given size only if it has fewer
  // pixels, so a capture is not made larger here.
  if (int64_t(wh) * num < int64_t(ww) * den) {
    fw = int(int64_t(wh) * num / den);
    fh = wh;
  } else {
    fw = ww;
    fh = int(int64_t(ww) * den / num);
  }
  if (fw <= 0 || fh <= 0) return;
  if (int64_t(fw) * fh < int64_t(w) * h) {
    *out_w = fw;
    *out_h = fh;
  }
}

// The first tile holding columns x..x+w; -1 when none does.
static int tile_containing(int x, int w) {
  for (int i = 0; i < s_hiw_n; ++i)
    if (s_hiw_t[i].x0 <= x && x + w <= s_hiw_t[i].x1) return i;
  return -1;
}

static void read_scaled(GLuint fbo, int x, int y, int w, int h, int row_len, uint32_t* dst) {
  GLint read_fb = 0, pack_buf = 0, row = 0, align = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  // With a pack buffer bound, glReadPixels would take dst as an offset into that buffer instead of
  // a memory address. All four changed settings are put back after the read.
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ROW_LENGTH, row_len);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, dst);
  glPixelStorei(GL_PACK_ROW_LENGTH, row);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
  // Forces alpha to opaque whatever the surface holds there. Padding between w and row_len is left
  // untouched.
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) dst[size_t(r) * size_t(row_len) + size_t(i)] |= 0xFF000000u;
}

// Writes the area at window scale and returns the number of pixels, or 0 if the buffer or stride
// is too small. Where the GL picture cannot serve, such as an area outside VRAM or one no single
// tile holds, it falls through to the software renderer.
int gl_renderer_capture_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
  gl_rth_acquire("capture_display_hires");
  const int S = std::max(s_out_scale, 1);
  if (!dst || w <= 0 || h <= 0 || int64_t(stride_bytes) < int64_t(w) * S * 4) return 0;
  if (s_raster_ok) {
    depth24_upload_policy();
    // s_raster_ok is tested again because the policy call before it may change it. The size limit
    // keeps the returned pixel count within an int.
    if (s_raster_ok && stride_bytes > 0 && stride_bytes % 4 == 0 && !s_depth24_skip_up && s_ctx && x >= 0 &&
        y >= 0 && x + w <= 1024 && y + h <= 512 && int64_t(w) * S * int64_t(h) * S <= INT_MAX) {
      // Pending batches, then CPU writes, then the tile queue have to reach the GPU before the
      // read, or it would return an older picture.
      gl_flush_batches(kSiteHiwCapture);
      flush_cpu_upload();
      GLuint fbo = s_hr_fbo;
      int sx = x;
      bool ok = true;
      if (s_hiw) {
        hiw_drain();
        const int t = s_hiw ? tile_containing(x, w) : -1;
        if (t < 0) {
          ok = false;
        } else {
          fbo = s_hiw_t[t].fbo;
          sx = x - s_hiw_t[t].x0;
        }
      }
      if (ok) {
        read_scaled(fbo, S * sx, S * y, w * S, h * S, stride_bytes / 4, dst);
        return w * S * h * S;
      }
    }
  }
  gl_twin_flush();
  // The software path reads the CPU copy of VRAM, so that has to be brought up to date first.
  ensure_cpu();
  return sw_render_display_hires(dst, stride_bytes, x, y, w, h);
}

// Unlike the capture above, this has no software fallback: 0 means that nothing was written and
// the output sizes are untouched. capacity counts pixels, and rows are packed without padding, w *
// S apiece.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h) {
  gl_rth_acquire("read_display_hires");
  const int S = std::max(s_out_scale, 1);
  if (!s_raster_ok || !s_ctx || !dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
  if (int64_t(capacity) < int64_t(w) * S * int64_t(h) * S) return 0;
  gl_flush_batches(kSiteHiwRead);
  flush_cpu_upload();
  GLuint fbo = s_hr_fbo;
  int sx = x;
  if (s_hiw) {
    hiw_drain();
    if (!s_hiw) return 0;
    const int t = tile_containing(x, w);
    if (t < 0) return 0;
    fbo = s_hiw_t[t].fbo;
    sx = x - s_hiw_t[t].x0;
  }
  read_scaled(fbo, S * sx, S * y, w * S, h * S, w * S, dst);
  if (out_w) *out_w = w * S;
  if (out_h) *out_h = h * S;
  return w * S * h * S;
}
