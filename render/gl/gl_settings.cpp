// The renderer's settings and diagnostics interface: flat functions for the
// host start-up, the in-game video settings, render passes and the debug
// server. Each validates or clamps its argument, takes the GL state from
// the render thread when needed, changes or copies file-level state and
// returns; turning the records into text is the caller's business.
#include "render/gl/gl_settings.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu_wiring.h"

// Keeps the renderer's switches as plain ints and answers queries from counters that the rest of
// the renderer fills. A setter calls gl_rth_acquire before it writes, so the render thread is not
// using the state while it changes, and the simple getters read their word directly. The PGXP
// switches meet in one flag that the GPU side reads through a reference, so each setter that
// affects it must refresh it before returning. The frame generation setters also release resources
// and restart the capture.
int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0;
float s_pgxp_depth_threshold = 4096.0f;
// Read by the GPU for every polygon: its flags, kept here under these names.
int& s_pgxp_render_wanted = g_gpu_renderer_flags.pgxp_render_wanted;
int s_twin_batching = 0;
int& s_fg_on = g_gpu_renderer_flags.frame_generation;
int s_fg_force = 0, s_fg_reproject = 0;

namespace {

// Folds the switches into the shared flag. It runs only when called, so code that writes a switch
// directly leaves the flag at its old value until the next call.
int recompute_wanted() {
  s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on) ? 1 : 0;
  return s_pgxp_render_wanted;
}

}  // namespace

// ---- PGXP rendering ---------------------------------------------------------------------------------

int gl_renderer_set_pgxp_depth(int on) {
  gl_rth_acquire("set_pgxp_depth");
  // A fresh depth layer for the next depth triangle, whatever the value was.
  s_depth_need_clear = 1;
  s_depth_need_reason = 0;
  s_pgxp_depth = on ? 1 : 0;
  // Drops the depths held for the current triangle, so none given under the old setting is
  // depth-tested under the new one.
  s_pz_valid = 0;
  return recompute_wanted();
}
int gl_renderer_get_pgxp_depth() { return s_pgxp_depth; }

int gl_renderer_set_pgxp_color_perspective(int on) {
  gl_rth_acquire("set_pgxp_color_perspective");
  s_pgxp_cpersp = on ? 1 : 0;
  return recompute_wanted();
}
int gl_renderer_get_pgxp_color_perspective() { return s_pgxp_cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
  gl_rth_acquire("set_pgxp_seam");
  // Out-of-range modes are pulled to the nearest end: -5 is stored as 0 and 7 as 2.
  s_pgxp_seam = std::clamp(mode, 0, 2);
  // A positive mode is enough by itself to want precise data, so the other switches need no look.
  // Turning seams off does need it, because depth or colour perspective may still be on.
  if (mode > 0) {
    s_pgxp_render_wanted = 1;
    return 1;
  }
  return recompute_wanted();
}
int gl_renderer_get_pgxp_seam() { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
  gl_rth_acquire("set_pgxp_depth_threshold");
  s_pgxp_depth_threshold = threshold;
}

int gl_renderer_pgxp_render_wanted() { return s_pgxp_render_wanted; }

// ---- batching and widescreen ------------------------------------------------------------------------

int gl_renderer_set_texture_window_batching(int on) {
  gl_rth_acquire("set_texture_window_batching");
  s_twin_batching = on ? 1 : 0;
  return s_twin_batching;
}
int gl_renderer_get_texture_window_batching() { return s_twin_batching; }

int gl_renderer_set_ws_ablate(unsigned mask) {
  gl_rth_acquire("set_ws_ablate");
  // The parameter is unsigned, so a negative int passed in arrives as a huge value and becomes 0,
  // just as 4 does.
  s_ws_ablate = mask > 3 ? 0 : int(mask);
  return 0;
}
int gl_renderer_get_ws_ablate() { return s_ws_ablate; }

// The host's widescreen hand-over keeps a void seam for this setter.
void gl_renderer_set_wide_fast(int on) {
  gl_rth_acquire("set_wide_fast");
  s_wide_fast = on ? 1 : 0;
}
int gl_renderer_get_wide_fast() { return s_wide_fast; }

// ---- frame generation's switches ---------------------------------------------------------------------

int gl_renderer_set_frame_generation(int on) {
  gl_rth_acquire("frame_generation");
  s_fg_on = on ? 1 : 0;
  // The variable is read again at each call, and only its first character counts.
  const char* force = std::getenv("PSX_FRAME_GEN_FORCE");
  s_fg_force = force && force[0] == '1' ? 1 : 0;
  // The frees run only while a GL context exists; the capture reset below runs either way.
  if (!s_fg_on && s_ctx) {
    fg_surfaces_free();
    rp_free();
  }
  return fg_capture_reset();
}

int gl_renderer_set_frame_generation_method(int method) {
  gl_rth_acquire("frame_generation_method");
  const int reproject = method == 1 ? 1 : 0;
  // Any method but 1 counts as redraw, so going from 0 to 2 is no change. Returning here leaves
  // the capture under way untouched and frees nothing.
  if (reproject == s_fg_reproject) return s_fg_reproject;
  s_fg_reproject = reproject;
  if (!reproject && s_ctx) rp_free();
  return fg_capture_reset();
}

int gl_renderer_get_frame_generation_method() { return s_fg_reproject; }

// ---- timed presents -----------------------------------------------------------------------------------

int gl_renderer_set_present_timing(const PsxPtTiming* timing) {
  // Cleared before any check, so a refused or null timing also cancels the one that was pending.
  s_pt_next_timing_set = 0;
  s_pt_next_timing = PsxPtTiming{};
  if (!s_pt_on || !timing) return 0;
  // Equality is refused too: with expires_ns at 100, a deadline_ns of 100 fails and 99 passes,
  // provided the clock still reads below 100.
  if (timing->epoch != s_pt_epoch || timing->deadline_ns >= timing->expires_ns) return 0;
  if (pt_clock_ns() >= timing->expires_ns) return 0;
  s_pt_next_timing = *timing;
  s_pt_next_timing_set = 1;
  return 1;
}

int gl_renderer_present_timing_pending() { return s_pt_next_timing_set; }

// ---- diagnostics ----------------------------------------------------------------------------------------

uint64_t gl_renderer_batch_diag(GlBatchDiag* out) {
  gl_rth_acquire("batch_diag");
  if (out) {
    out->flushes = s_batch_total;
    // The size comes from the destination, so s_batch_reason must hold at least the eight counters
    // of GlBatchDiag.
    std::memcpy(out->reasons, s_batch_reason, sizeof out->reasons);
  }
  return s_batch_total;
}

int gl_renderer_batch_sites(int table, uint32_t* sites, uint64_t* counts, int capacity) {
  gl_rth_acquire("batch_sites");
  if (capacity < 1 || !sites || !counts) return 0;
  const GlBatchSite* t = s_batch_sites[table == 0 ? 0 : 1];
  int n = 0;
  for (int i = 0; i < 128 && n < capacity; ++i) {
    // Site 0 marks an empty slot. Gaps are skipped and the output is packed: with slots 0, 5 and 9
    // used and a capacity of 2, slots 0 and 5 are copied.
    if (!t[i].site) continue;
    sites[n] = t[i].site;
    counts[n] = t[i].count;
    ++n;
  }
  return n;
}

uint64_t gl_renderer_perf_prim_split(double* textured_share) {
  gl_rth_acquire("perf_prim_split");
  // With no primitives the share is 0 rather than a division by zero; 30 textured out of 120 gives
  // 0.25.
  if (textured_share)
    *textured_share = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
  return s_scene_prims;
}

void gl_renderer_scene_prim_counts(uint64_t* all, uint64_t* textured) {
  gl_rth_acquire("scene_prim_counts");
  if (all) *all = s_scene_prims;
  if (textured) *textured = s_scene_prims_tex;
}

int gl_renderer_perf_aggregate(int, GlPerfAggregate* out) {
  gl_rth_acquire("perf_aggregate");
  if (out) *out = GlPerfAggregate{};
  return 0;
}

void gl_renderer_runtime_diag(uint64_t out[6]) {
  // The array parameter is really a pointer, so the length is spelled out: sizeof out would give
  // the size of a pointer.
  if (out) std::memcpy(out, s_rt_up_diag, sizeof(uint64_t) * 6);
}

int gl_max_reachable_scale(int max_dim, uint64_t budget) {
  // Scale n costs n * n * 4 MiB, worked out in 64 bits. A 1 GiB budget admits 16 (1024 MiB) and
  // refuses 17 (1156 MiB); a budget of 0 means no limit.
  const uint64_t mib4 = 4ull << 20;
  auto fits = [&](int n) { return budget == 0 || uint64_t(n) * uint64_t(n) * mib4 <= budget; };
  // With the texture limit unknown, the budget alone decides. The search runs downwards so the
  // first fit is the largest, and 1 is the floor even if the budget does not cover it.
  if (max_dim <= 0) {
    if (budget == 0) return 32;
    for (int n = 32; n >= 2; --n)
      if (fits(n)) return n;
    return 1;
  }
  int n = 1;
  for (int k = 32; k >= 2; --k)
    if (k * 1024 <= max_dim && k * 512 <= max_dim && fits(k)) {
      n = k;
      break;
    }
  // Counts height only, at 512 rows per scale step. For a max_dim of 16384 and no budget the loop
  // stops at 16, limited by width, while the rows allow 32, so the answer is 32.
  const int by_rows = std::min(max_dim / 512, 32);
  return by_rows > n ? by_rows : n;
}

int gl_renderer_scale_info(GlScaleInfo* out) {
  gl_rth_acquire("scale_info");
  if (!out) return 0;
  *out = GlScaleInfo{};
  // Fields that describe the raster surfaces read 0 while this is false; the requested scale and
  // the limits are reported regardless.
  const int raster = s_ctx && s_raster_ok;
  out->requested = s_req_scale;
  out->output = raster ? s_out_scale : 0;
  out->max_reachable = gl_max_reachable_scale(s_gl_max_dim, s_vram_budget);
  out->max_texture = s_gl_max_dim;
  out->clamp_reason = s_scale_clamp_reason;
  out->alloc_retries = s_scale_alloc_retries;
  out->budget_mib = int32_t(s_vram_budget >> 20);
  out->hr_w = raster ? s_hr_alloc * 1024 : 0;
  out->hr_h = raster ? s_hr_alloc * 512 : 0;
  if (s_ctx && s_win) {
    int w = 0, h = 0;
    if (gl_window_size(&w, &h)) {
      out->window_w = w;
      out->window_h = h;
    }
  }
  out->hr_scale = raster ? s_hr_scale : 0;
  out->hiw = s_hiw;
  if (s_hiw && s_hiw_n > 0) {
    // Picks the tile that wholly contains the last drawn x range. An empty range, or one that
    // straddles tiles, falls back to tile 0.
    int pick = 0;
    for (int i = 0; i < s_hiw_n; ++i)
      if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_last_x1 <= s_hiw_t[i].x1 && s_hiw_last_x0 < s_hiw_last_x1) {
        pick = i;
        break;
      }
    const GlHiwTile& t = s_hiw_t[pick];
    out->tile_x = t.x0;
    out->tile_w = t.x1 - t.x0;
    out->tile_out_w = out->tile_w * s_out_scale;
    out->tile_out_h = s_out_scale * 512;
    uint64_t bytes = 0;
    // At least 1, so the size estimate does not vanish while no output scale is set. A tile 1024
    // wide at scale 4 comes to 16 * 1024 * 4096 bytes, or 64 MiB.
    const uint64_t S = uint64_t(std::max(s_out_scale, 1));
    for (int i = 0; i < s_hiw_n; ++i) bytes += S * S * uint64_t(s_hiw_t[i].x1 - s_hiw_t[i].x0) * 4096u;
    out->tile_mib = int32_t(bytes >> 20);
  }
  out->tile_grows = s_hiw_grows;
  out->tile_count = s_hiw_n;
  out->alloc_scale = raster ? s_alloc_scale : 0;
  return raster;
}

void gl_renderer_diag(int* gpu_dirty, GlDiagRects* uploads, GlDiagPack* pack) {
  gl_rth_acquire("diag");
  if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
  if (uploads) {
    *uploads = GlDiagRects{};
    uploads->count = s_up_nrects;
    for (int i = 0; i < s_up_nrects; ++i) {
      const int* r = s_up_rects[i];
      // The first rectangle seeds the bounds, since taking the minimum against the zeroed record
      // would pin x0 and y0 to 0. Then (64,0,128,32) and (32,16,96,64) join to (32,0,128,64).
      if (i == 0) {
        uploads->x0 = r[0], uploads->y0 = r[1], uploads->x1 = r[2], uploads->y1 = r[3];
      } else {
        uploads->x0 = std::min(uploads->x0, r[0]);
        uploads->y0 = std::min(uploads->y0, r[1]);
        uploads->x1 = std::max(uploads->x1, r[2]);
        uploads->y1 = std::max(uploads->y1, r[3]);
      }
    }
  }
  if (pack) {
    // The bounds are copied even when dirty is 0, so a reader must check dirty before using them.
    pack->dirty = s_pack_dirty.valid;
    pack->x0 = s_pack_dirty.x0, pack->y0 = s_pack_dirty.y0, pack->x1 = s_pack_dirty.x1, pack->y1 = s_pack_dirty.y1;
  }
}

// Ticks have no fixed unit: divide a difference of two readings by the frequency below to get
// seconds.
uint64_t gl_renderer_perf_ticks() { return SDL_GetPerformanceCounter(); }
uint64_t gl_renderer_perf_frequency() { return SDL_GetPerformanceFrequency(); }
