// Forwarding layer between the GPU core and the current GpuRenderBackend.
// Owns the current table (g_gr_table, SW_BACKEND until the host selects another),
// the id in use and the little state texture dumping needs (last blend flag,
// texture window, drawing offset, whether the pending triangle is
// perspective-correct). Besides forwarding it reports every VRAM region a
// draw, fill, copy or upload overwrites to texture replacement, either
// directly or through the backend's hd_texture_note slot when it has one.
#include "runtime/gpu/gpu_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gpu/gpu_wiring.h"

// The functions in this file store only non-null tables here: null results and null arguments are
// turned into SW_BACKEND or ignored. The forwarders rely on that and call mandatory slots without
// a check.
const GpuRenderBackend* g_gr_table = &SW_BACKEND;
// The id kept beside the table. gr_install_backend may pair any id with any table, so code that
// tests the id and code that compares the table pointer can give different answers.
int g_gr_effective = GR_BACKEND_SOFTWARE;

int g_gr_hd_semi = 0;
// Copy of the last window given to the backend, kept because the table has no slot to read it back
// and observe_draw needs it with each reported draw.
static uint32_t g_hd_texture_window = 0;
int g_gr_hd_perspective = 0;
static int g_hd_offset_x = 0;
static int g_hd_offset_y = 0;
static uint16_t* s_vram = nullptr;  // what gr_init lent the backend

// Renderers by name, as the command line names them; get() answers null when
// the renderer cannot be used here.
struct GrBackendEntry {
  const char* name;
  int id;
  // A function rather than a table pointer, so that availability is asked when a renderer is
  // selected and not when this array is initialised.
  const GpuRenderBackend* (*get)();
};
static const GpuRenderBackend* sw_get() { return &SW_BACKEND; }
static const GpuRenderBackend* opengl_get() { return g_gpu_renderer_ops.opengl_backend(); }
static const GpuRenderBackend* vulkan_get() { return g_gpu_renderer_ops.vulkan_backend(); }
static const GrBackendEntry s_backends[] = {
    {"software", GR_BACKEND_SOFTWARE, sw_get},
    {"opengl", GR_BACKEND_OPENGL, opengl_get},
    {"vulkan", GR_BACKEND_VULKAN, vulkan_get},
};

// Starts with the same values gr_sw_shadow_reset stores while SW_BACKEND is current, which is the
// table g_gr_table starts with.
GrSwShadow g_gr_sw = {true, false, false, -1, -1, false, 0, 0};

// The null backend's setters store nothing, so it takes the same calls as
// the software backend: its benchmarks measure the software path's calls.
void gr_sw_shadow_reset() {
  gpu_vram_dirty_bands_invalidate();  // a backend change: what VRAM holds may have come from elsewhere
  // Decided by table pointer, not by g_gr_effective: a different table installed under the
  // software id does not count as stores_only.
  const bool stores_only = g_gr_table == &SW_BACKEND || g_gr_table == &GR_NULL_BACKEND;
  g_gr_sw = GrSwShadow{stores_only, false, false, -1, -1, false, 0, 0};
}

// What a table still owes the 1x VRAM lands there before another takes over.
static void leave_table() {
  // The rectangle is the whole 1024x512 VRAM. This has to run while g_gr_table still points at the
  // outgoing table, since the deferred work belongs to that table's slot.
  if (g_gr_table->settle_cpu_vram) g_gr_table->settle_cpu_vram(0, 0, 1024, 512);
}

// The common fallback for an unknown id, an unavailable renderer and a null table. It goes through
// the full sequence even when software is already current, so the shadow is reset in that case
// too.
static void select_software() {
  leave_table();
  g_gr_table = &SW_BACKEND;
  g_gr_effective = GR_BACKEND_SOFTWARE;
  gr_sw_shadow_reset();
}

// Changes the table but does not call its init slot; gr_init does that for whichever table is
// current, so selection has to come first.
void gr_set_backend(int id) {
  for (const GrBackendEntry& e : s_backends) {
    // The software entry is skipped on purpose: it leaves the loop like an id with no entry and
    // reaches select_software at the end, without a message.
    if (e.id != id || id == GR_BACKEND_SOFTWARE) continue;
    const GpuRenderBackend* t = e.get();
    if (t) {
      leave_table();
      g_gr_table = t;
      g_gr_effective = id;
      gr_sw_shadow_reset();
      std::printf("kelvane: renderer = %s (%s)\n", e.name, t->name ? t->name : "?");
    } else {
      std::printf("kelvane: renderer = %s requested but unavailable — falling back to software\n",
                  e.name);
      select_software();
    }
    // Pushes the message out at once even when stdout is a pipe or a file and therefore buffered.
    std::fflush(stdout);
    return;
  }
  select_software();
}

int gr_backend() { return g_gr_effective; }

// Asks for the OpenGL table again and swaps it in if there is one. When none is returned the
// current table stays, but the shadow is still reset.
void gr_refresh_backend() {
  if (g_gr_effective != GR_BACKEND_OPENGL) return;
  if (const GpuRenderBackend* t = opengl_get()) {
    leave_table();
    g_gr_table = t;
  }
  gr_sw_shadow_reset();
}

// The match is exact and case-sensitive, so "OpenGL" gives -1, as does a null name.
int gr_backend_id_from_name(const char* name) {
  if (!name) return -1;
  for (const GrBackendEntry& e : s_backends)
    if (std::strcmp(e.name, name) == 0) return e.id;
  return -1;
}

// The result can differ from the renderer asked for: "vulkan" on a machine where its table is
// unavailable returns GR_BACKEND_SOFTWARE.
int gr_set_backend_by_name(const char* name) {
  int id = gr_backend_id_from_name(name);
  if (id < 0) {
    std::fprintf(stderr, "kelvane: unknown renderer \"%s\" — using software\n", name ? name : "");
    id = GR_BACKEND_SOFTWARE;
  }
  gr_set_backend(id);
  return g_gr_effective;
}

// With a null table effective_id is ignored and the software id is reported. Otherwise the id is
// stored as given, without being compared with s_backends.
void gr_install_backend(const GpuRenderBackend* table, int effective_id) {
  if (!table) {
    select_software();
    return;
  }
  leave_table();
  g_gr_table = table;
  g_gr_effective = effective_id;
  gr_sw_shadow_reset();
}

const GpuRenderBackend* gr_current_backend() { return g_gr_table; }

uint16_t* gr_bound_vram() { return s_vram; }

// Lends the same array to the upload observer and to the current backend, then returns the state
// kept here for texture dumping to zero, so nothing from an earlier run reaches the next observed
// draw.
void gr_init(uint16_t* vram) {
  s_vram = vram;
  g_gpu_upload_observer.set_vram(vram);
  g_gr_table->init(vram);
  gr_sw_shadow_reset();
  g_hd_offset_x = g_hd_offset_y = 0;
  g_hd_texture_window = 0;
  g_gr_hd_perspective = 0;
  g_gr_hd_semi = 0;
}

// ---- texture-replacement notes ---------------------------------------------

static inline int hd_active() { return g_gpu_hd.active != 0; }

// The first argument of hd_texture_note is the kind of event: 0 overwrite, 1 finished upload, 2
// upload about to start, 3 copy about to start, 4 copy done. A backend with the slot gets these
// notes instead of g_gpu_upload_observer, not in addition to it.
static void hd_note_overwrite(int x, int y, int w, int h) {
  if (g_gr_table->hd_texture_note)
    g_gr_table->hd_texture_note(0, x, y, w, h, 0, 0);
  else
    g_gpu_upload_observer.invalidate(x, y, w, h);
}

static void settle_all();

// Both callers run this after vram_transfer_in, so VRAM already holds the new pixels. The slot
// receives just the rectangle, while the observer also gets the pixel data.
static void hd_note_upload(int x, int y, int w, int h, const uint16_t* pixels) {
  if (g_gr_table->hd_texture_note) {
    g_gr_table->hd_texture_note(1, x, y, w, h, 0, 0);
  } else {
    settle_all();  // tracking may hash what lies around the upload too
    g_gpu_upload_observer.track_upload(x, y, w, h, pixels);
  }
}

void gr_settle_cpu_vram(int x, int y, int w, int h) {
  if (g_gr_table->settle_cpu_vram) g_gr_table->settle_cpu_vram(x, y, w, h);
}

static void settle_all() { gr_settle_cpu_vram(0, 0, 1024, 512); }

// A backend that renders elsewhere brings its CPU copy of VRAM current on a
// pixel read; texture tracking needs that copy before it looks at VRAM.
static void sync_cpu_vram() {
  // The value read is thrown away; the read matters for its side effect. Here just the Vulkan id
  // triggers it, whereas gr_sync_cpu_vram does it for every id other than software.
  if (g_gr_effective == GR_BACKEND_VULKAN) (void)g_gr_table->vram_read(0, 0);
  settle_all();
}

void gr_sync_cpu_vram() {
  if (g_gr_effective != GR_BACKEND_SOFTWARE) (void)g_gr_table->vram_read(0, 0);
  settle_all();
}

// Tells texture replacement what a draw overwrote, clipped to the backend's
// drawing area. (x0, y0)..(x1, y1) is inclusive.
static void report_box(int x0, int y0, int x1, int y1) {
  if (!hd_active()) return;
  int l = 0, t = 0, r = 0, b = 0;
  g_gr_table->get_draw_area(&l, &t, &r, &b);
  x0 = std::max(x0, l);
  x1 = std::min(x1, r);
  y0 = std::max(y0, t);
  y1 = std::min(y1, b);
  // A box wholly outside the drawing area ends up with its corners crossed. Without this return a
  // zero or negative size would be reported.
  if (x0 > x1 || y0 > y1) return;
  // The + 1 turns inclusive corners into a size: x 310..330 clipped to a right edge of 319 leaves
  // 310..319, which is 10 pixels wide.
  hd_note_overwrite(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Reports the bounding box, so pixels beside the slanted edges count as overwritten although the
// triangle does not touch them.
static void report_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
  if (!hd_active()) return;
  report_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
             std::max({y0, y1, y2}));
}

static void report_rect(int x, int y, int w, int h) {
  // Converts a size to inclusive corners. An empty or negative size is dropped first, because x +
  // w - 1 would then lie left of x.
  if (w > 0 && h > 0) report_box(x, y, x + w - 1, y + h - 1);
}

// One axis of a sampled texel range: the far edge of a stretch is never
// sampled, then the range is reduced to one 256-texel span.
static void reduce_span(int* lo, int* hi) {
  // Both ends in the same 256-texel block keep their offsets: 260..300 becomes 4..44. A range that
  // crosses a block boundary, such as 250..260, wraps round and is widened to 0..255.
  if ((*lo >> 8) == (*hi >> 8)) {
    *lo &= 255;
    *hi &= 255;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

// Direction is the sign in which the texture coordinate moves across the screen, and the end it
// moves towards is dropped. For 0..16, a positive direction gives 0..15 and a negative one 1..16.
// Equal ends are left alone so the range cannot become empty.
static void trim_far_edge(int* lo, int* hi, int direction) {
  if (direction > 0 && *lo < *hi)
    --*hi;
  else if (direction < 0 && *lo < *hi)
    ++*lo;
}

// Takes the coordinates of the two opposite corners in drawing order. Sorting them into the box
// loses the direction, which is why the trimming takes it from the original arguments.
static void observe_rect(int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy, uint16_t tp) {
  settle_all();
  GpuHdUvBox box{std::min(u0, u1), std::min(v0, v1), std::max(u0, u1), std::max(v0, v1)};
  // Trimming must come before reduce_span. A stretch from 240 to 256 trims to 240..255 and stays
  // in one block; untrimmed it would cross into the next block and be reported as 0..255.
  trim_far_edge(&box.u_min, &box.u_max, u1 - u0);
  trim_far_edge(&box.v_min, &box.v_max, v1 - v0);
  reduce_span(&box.u_min, &box.u_max);
  reduce_span(&box.v_min, &box.v_max);
  g_gpu_upload_observer.observe_draw(tp, cx, cy, box, g_hd_texture_window, g_gr_hd_semi);
}

static int sign_of(long long v) { return (v > 0) - (v < 0); }

// Texel gradient along one screen axis when the texture is not rotated;
// 0 when both gradients are nonzero.
static long long axis_gradient(long long gx, long long gy) {
  // If both gradients are zero the result is 0 as well, which trim_far_edge takes as no direction
  // and so leaves the range whole.
  if (gx == 0) return gy;
  if (gy == 0) return gx;
  return 0;
}

// Works out which texels a triangle can sample and passes them to the observer. The box starts as
// the extremes of the three vertices and loses its far edge where the mapping is affine and runs
// along one screen axis; in other cases it stays at full size, which may include an extra row or
// column.
void gr_hd_observe_triangle(const int* x, const int* y, const int* u, const int* v, uint16_t cx, uint16_t cy,
                            uint16_t tp) {
  sync_cpu_vram();
  GpuHdUvBox box{std::min({u[0], u[1], u[2]}), std::min({v[0], v[1], v[2]}),
                 std::max({u[0], u[1], u[2]}), std::max({v[0], v[1], v[2]})};
  // The gradients below are constant over the triangle only for affine mapping, so a
  // perspective-correct triangle keeps the untrimmed box.
  if (!g_gr_hd_perspective) {
    // Twice the signed area; its sign gives the winding. Zero means the vertices lie on one line
    // and no gradient exists, so nothing is trimmed. The products are taken in 64 bits to keep
    // them from overflowing int.
    long long area = (long long)(x[1] - x[0]) * (y[2] - y[0]) - (long long)(x[2] - x[0]) * (y[1] - y[0]);
    if (area != 0) {
      // The horizontal gradient multiplied by area, so no division is needed; gy is the vertical
      // counterpart. For (0,0), (16,0), (0,16) with u 0, 16, 0, area is 256, gx(u) is 256 and
      // gy(u) is 0, so u grows rightwards and 0..16 becomes 0..15.
      auto gx = [&](const int* t) {
        return (long long)t[0] * (y[1] - y[2]) + (long long)t[1] * (y[2] - y[0]) +
               (long long)t[2] * (y[0] - y[1]);
      };
      auto gy = [&](const int* t) {
        return (long long)t[0] * (x[2] - x[1]) + (long long)t[1] * (x[0] - x[2]) +
               (long long)t[2] * (x[1] - x[0]);
      };
      // Undoes the factor of area in gx and gy. The same triangle listed in the opposite winding
      // has area -256 and gx(u) -256, and the product of the signs is again positive.
      int sa = sign_of(area);
      trim_far_edge(&box.u_min, &box.u_max, sign_of(axis_gradient(gx(u), gy(u))) * sa);
      trim_far_edge(&box.v_min, &box.v_max, sign_of(axis_gradient(gx(v), gy(v))) * sa);
    }
  }
  reduce_span(&box.u_min, &box.u_max);
  reduce_span(&box.v_min, &box.v_max);
  g_gpu_upload_observer.observe_draw(tp, cx, cy, box, g_hd_texture_window, g_gr_hd_semi);
}

// Exported because the triangle forwarders below hand over to gpu_draw_* without reporting
// anything themselves.
void gr_hd_report_triangle(int x0, int y0, int x1, int y1, int x2, int y2) { report_triangle(x0, y0, x1, y1, x2, y2); }
void gr_hd_report_rect(int x, int y, int w, int h) { report_rect(x, y, w, h); }

// ---- plain forwarders ---------------------------------------------------------

int gr_set_scale(int scale) { return g_gr_table->set_scale(scale); }
int gr_scale() { return g_gr_table->scale(); }
int gr_set_texture_filter(int mode) { return g_gr_table->set_texture_filter(mode); }
int gr_texture_filter() { return g_gr_table->texture_filter(); }
void gr_set_mask_bits(int set_mask, int check_mask) { g_gr_table->set_mask_bits(set_mask, check_mask); }
// Goes to the core's gpu_set_color_modulation and not straight to the table's slot. The
// semi-transparency, precise, perspective and depth setters below do the same.
void gr_set_color_modulation(int r, int g, int b, int raw) { gpu_set_color_modulation(r, g, b, raw); }
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return g_gr_table->render_display(out, pitch, x, y, w, h);
}
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return g_gr_table->render_display_hires(out, pitch, x, y, w, h);
}
uint16_t gr_vram_read(int x, int y) { return g_gr_table->vram_read(x, y); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) {
  g_gr_table->vram_transfer_out(x, y, w, h, pixels);
}
void gr_set_draw_area(int l, int t, int r, int b) { g_gr_table->set_draw_area(l, t, r, b); }
void gr_get_draw_area(int* l, int* t, int* r, int* b) { g_gr_table->get_draw_area(l, t, r, b); }

void gr_set_semi_transparency(int enabled, int mode) { gpu_set_semi_transparency(enabled, mode); }
void gr_set_texture_window(uint32_t window) {
  g_gr_table->set_texture_window(window);
  g_hd_texture_window = window;
}
void gr_set_draw_offset(int x, int y) {
  g_gr_table->set_draw_offset(x, y);
  g_hd_offset_x = x;
  g_hd_offset_y = y;
}

// ---- optional slots -------------------------------------------------------------

void gr_set_precise_triangle(int en, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
  gpu_set_precise_triangle(en, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int en, float q0, float q1, float q2) { gpu_set_perspective_triangle(en, q0, q1, q2); }
void gr_set_dither(int dither) {
  if (g_gr_table->set_dither) g_gr_table->set_dither(dither);
}
void gr_set_depth_triangle(int en, float z0, float z1, float z2) { gpu_set_depth_triangle(en, z0, z1, z2); }
void gr_wide_configure(int width, int x_offset) {
  if (g_gr_table->wide_configure) g_gr_table->wide_configure(width, x_offset);
}
void gr_wide_set_view(int en, int shift, int lpad, int rpad) {
  if (g_gr_table->wide_set_view) g_gr_table->wide_set_view(en, shift, lpad, rpad);
}
void gr_wide_set_target(int vram_x) {
  if (g_gr_table->wide_set_target) g_gr_table->wide_set_target(vram_x);
}
void gr_wide_disable_target() {
  if (g_gr_table->wide_disable_target) g_gr_table->wide_disable_target();
}
void gr_wide_clear(int target, int row, int rows, uint16_t c) {
  if (g_gr_table->wide_clear) g_gr_table->wide_clear(target, row, rows, c);
}
void gr_wide_clear_margins(int target, int row, int rows, uint16_t c, int flags) {
  if (g_gr_table->wide_clear_margins) g_gr_table->wide_clear_margins(target, row, rows, c, flags);
}
void gr_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g,
                           int b, int raw, int blend) {
  if (g_gr_table->wide_feedback_rect) g_gr_table->wide_feedback_rect(src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
}
int gr_render_wide_display(uint32_t* out, int pitch, int base, int y, int h) {
  // 0 also stands for a backend without the slot, and `out` is then left untouched.
  return g_gr_table->render_wide_display ? g_gr_table->render_wide_display(out, pitch, base, y, h) : 0;
}
int gr_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int base) {
  return g_gr_table->wide_dump_full ? g_gr_table->wide_dump_full(out, capacity, width, height, base) : 0;
}
// Support is judged by the render_wide_display slot alone; the other wide slots may still be null,
// and calls to them then do nothing.
int gr_wide_supported() { return g_gr_table->render_wide_display ? 1 : 0; }

// ---- VRAM writers -----------------------------------------------------------------

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  g_gr_table->fill_rect(x, y, w, h, colour);
  // The rectangle is reported as given. Unlike draws, which go through report_box, it is not
  // clipped to the drawing area.
  if (hd_active()) hd_note_overwrite(x, y, w, h);
}

void gr_fill_rect_wide(int x, int y, int w, int h, uint16_t colour) {
  // In the fallback x also names the wide surface and y and h its rows. gr_fill_rect reports the
  // overwrite itself, so returning here keeps it from being reported twice.
  if (!g_gr_table->fill_rect_wide) {
    gr_fill_rect(x, y, w, h, colour);
    gr_wide_clear(x, y, h, colour);
    return;
  }
  g_gr_table->fill_rect_wide(x, y, w, h, colour);
  if (hd_active()) hd_note_overwrite(x, y, w, h);
}

void gr_vram_write(int x, int y, uint16_t value) {
  g_gr_table->vram_write(x, y, value);
  if (hd_active()) hd_note_overwrite(x, y, 1, 1);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  g_gr_table->vram_transfer_in(x, y, w, h, pixels);
  // Reported as an upload rather than an overwrite, since texture replacement tracks the pixels
  // that arrive.
  if (hd_active()) hd_note_upload(x, y, w, h, pixels);
}

// VRAM is the whole picture: the software renderer at scale 1 with no
// native-wide surface beside it, and no replacement pack that must see
// uploads.
static bool vram_is_all() {
  // Compares the table itself, so the null backend does not qualify although gr_sw_shadow_reset
  // treats it like software.
  return g_gr_table == &SW_BACKEND && g_gr_table->scale() == 1 && sw_wide_width() == 0 && !hd_active();
}

int gr_vram_since_take(uint16_t bands[512]) {
  (void)gpu_get_vram();  // drawing still owed marks what it writes as it lands
  // Runs before vram_is_all is consulted, so the call is made even when the answer turns out to be
  // 0.
  const int known = gpu_vram_dirty_since_take(bands);
  return known && vram_is_all() ? 1 : 0;
}

int gr_vram_load_whole(const uint16_t* pixels, const uint16_t* since) {
  // A renderer with anything beside the 1x VRAM gets the complete image through the ordinary
  // upload path, and `since` is not looked at.
  if (!vram_is_all()) {
    gr_vram_transfer_in(0, 0, 1024, 512, pixels);
    return 0;
  }
  // A state load mostly finds the picture it brings: rewriting all of it
  // would also make the digests look at every band again. A row that
  // differs is written in runs of the 64-pixel bands that differ.
  const uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 512; ++y) {
    // Bit n stands for the band starting at x = 64 * n. Without `since` all 16 bits are set and
    // every band is compared.
    const uint32_t asked = since ? since[y] : 0xFFFFu;
    if (!asked) continue;
    const uint16_t* have = vram + y * 1024;
    const uint16_t* want = pixels + y * 1024;
    // 2048 bytes are one row of 1024 pixels. The whole-row shortcut is for a full mask; with a
    // partial one the bands are tested singly so that those outside it are not read.
    if (asked == 0xFFFFu && std::memcmp(have, want, 2048) == 0) continue;
    // The mask is tested first, so a band outside it counts as equal without being compared. A
    // `since` that omits a changed band would therefore leave old pixels there. 128 bytes are 64
    // pixels.
    auto differs = [&](int band) {
      return (asked >> band & 1u) && std::memcmp(have + 64 * band, want + 64 * band, 128) != 0;
    };
    for (int band = 0; band < 16;) {
      if (!differs(band)) {
        ++band;
        continue;
      }
      // Extends the run over neighbouring bands that differ. If bands 2, 3 and 4 do, n ends at 3
      // and one transfer writes 192 pixels from x = 128; the scan goes on at band 5.
      int n = 1;
      while (band + n < 16 && differs(band + n)) ++n;
      // Written through the forwarder instead of straight into the array, so that the backend
      // handles and marks it like any other upload.
      gr_vram_transfer_in(64 * band, y, 64 * n, 1, want + 64 * band);
      band += n;
    }
  }
  return 1;
}

// With replacement active the copy is bracketed by two notes, one before the pixels move and one
// after. Both must stay in place around copy_rect on either path.
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!hd_active()) {
    g_gr_table->copy_rect(sx, sy, dx, dy, w, h);
    return;
  }
  if (g_gr_table->hd_texture_note) {
    // The destination takes the usual rectangle arguments and the source goes in the last two. The
    // closing note of kind 4 carries no coordinates.
    g_gr_table->hd_texture_note(3, dx, dy, w, h, sx, sy);
    g_gr_table->copy_rect(sx, sy, dx, dy, w, h);
    g_gr_table->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
    return;
  }
  // The CPU copy is brought current twice: here so that begin_copy sees the VRAM from before the
  // copy, and again afterwards so that end_copy sees its result.
  sync_cpu_vram();
  g_gpu_upload_observer.begin_copy(sx, sy, dx, dy, w, h);
  g_gr_table->copy_rect(sx, sy, dx, dy, w, h);
  sync_cpu_vram();
  g_gpu_upload_observer.end_copy();
}

// First half of an upload whose words arrive over time; gr_vram_upload_commit is the second. In
// between, the backend's vram_upload_open state stays 1 unless gr_vram_upload_set_open changes it.
void gr_vram_upload_begin(int x, int y, int w, int h) {
  gr_settle_cpu_vram(x, y, w, h);  // the upload's words go to the array as they come
  if (g_gr_table->vram_upload_open) g_gr_table->vram_upload_open(1);
  if (!hd_active()) return;
  if (g_gr_table->hd_texture_note)
    g_gr_table->hd_texture_note(2, x, y, w, h, 0, 0);
  else
    g_gpu_upload_observer.begin_upload(x, y, w, h);
}

// The open state is cleared last, after the pixels have been transferred and the upload has been
// noted.
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
  g_gr_table->vram_transfer_in(x, y, w, h, pixels);
  if (hd_active()) hd_note_upload(x, y, w, h, pixels);
  if (g_gr_table->vram_upload_open) g_gr_table->vram_upload_open(0);
}

// Sets the open state without starting or committing an upload; any nonzero value is passed on as
// 1.
void gr_vram_upload_set_open(int open) {
  if (g_gr_table->vram_upload_open) g_gr_table->vram_upload_open(open ? 1 : 0);
}

// ---- draws -------------------------------------------------------------------------

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  gpu_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
  gpu_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t cx, uint16_t cy,
                               uint16_t tp) {
  gpu_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
  gpu_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}

void gr_draw_textured_quad(const GrTexQuad& q) {
  static const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
  // Texture replacement watches each triangle on its own.
  if (!g_gr_table->draw_textured_quad || hd_active() || gpu_hd_dump_mode()) {
    // Triangle 0 is drawn before triangle 1, the order GrTexQuad promises. For t = 1 the corners
    // are 2, 1, 3, and the state set before the call applies to both.
    for (int t = 0; t < 2; ++t) {
      if (!q.draw[t]) continue;
      const int a = tri[t][0], m = tri[t][1], c = tri[t][2];
      if (q.shaded)
        gr_draw_shaded_textured_triangle(q.x[a], q.y[a], q.u[a], q.v[a], q.c[a], q.x[m], q.y[m], q.u[m], q.v[m],
                                         q.c[m], q.x[c], q.y[c], q.u[c], q.v[c], q.c[c], q.clut_x, q.clut_y,
                                         q.texpage, q.raw);
      else
        gr_draw_textured_triangle(q.x[a], q.y[a], q.u[a], q.v[a], q.x[m], q.y[m], q.u[m], q.v[m], q.x[c], q.y[c],
                                  q.u[c], q.v[c], q.clut_x, q.clut_y, q.texpage);
    }
    return;
  }
  g_gr_table->draw_textured_quad(&q);
  // The quad carries no perspective data. A flag left set would make gr_hd_observe_triangle skip
  // its trimming for a later affine triangle.
  g_gr_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  g_gr_table->draw_flat_rect(x, y, w, h, c);
  report_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy,
                           uint16_t tp) {
  // Observed before drawing, while VRAM still holds the texels to be sampled; the rectangle may be
  // drawn over its own texture.
  if (gpu_hd_dump_mode()) {
    // u1 lies one step past the last texel, and observe_rect trims it. With u = 15 and w = 16 a
    // flipped rectangle gives u0 = 16 and u1 = 0, which trims to columns 1..16; unflipped from u =
    // 0 it gives 0..15.
    const int u0 = tp & GR_TEXPAGE_FLIP_X ? u + 1 : u, u1 = tp & GR_TEXPAGE_FLIP_X ? u0 - w : u0 + w;
    // Rows need no extra step when flipped: v = 15 and h = 16 run to -1 and trim to 0..15. The
    // flips are already expressed in the coordinates, so the mask removes their bits; the backend
    // below still gets the whole word.
    observe_rect(u0, v, u1, tp & GR_TEXPAGE_FLIP_Y ? v - h : v + h, cx, cy, uint16_t(tp & 0x1FF));
  }
  g_gr_table->draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
  report_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t cx, uint16_t cy, uint16_t tp) {
  // The direction comes from the order of the corner coordinates, so a mirrored stretch with u0
  // greater than u1 needs no flip bits.
  if (gpu_hd_dump_mode()) observe_rect(u0, v0, u1, v1, cx, cy, tp);
  g_gr_table->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
  report_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  g_gr_table->draw_line(x0, y0, x1, y1, c);
  // A line includes both end points, so they go to report_box directly; a horizontal line is still
  // reported as one pixel high.
  report_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  g_gr_table->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  report_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}
