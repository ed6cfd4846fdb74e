/*
 * Surrounds the GPU code with fakes, so that tests can see what it asks of its renderer and of the
 * rest of the machine. Renderer calls pass through the REC_BACKEND table and become lines of text
 * in g_rec_log, which rec_calls filters by name. The other neighbours take their answers from g_nb
 * and leave their records there, some linked in place of the real functions and others placed in
 * the GPU's host tables. SetUp clears g_nb, fills the tables and installs the backend before
 * gpu_init, then empties the log, so a test starts with its own calls. All of this is global
 * state, shared by the tests of one process.
 */
#include "tests/gpu/gpu_fixture.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/gpu/gpu.h"

// Holds both what a test sets, such as netplay or gl_available, and what the fakes record, such as
// fatal messages and raised interrupts.
NeighbourState g_nb;
std::vector<std::string> g_rec_log;
// The area last given to r_set_area, handed back by r_get_area. SetUp does not clear it directly.
int g_rec_area[4];
// Borrowed from whoever calls r_init and not freed here. It is null until then, so fills, pixel
// reads and writes, and downloads need an initialised backend.
static uint16_t* s_vram = nullptr;

// Writes the name, a space and the formatted arguments as one entry. Text beyond the 512-byte
// buffer is cut off, and names must be shorter than that, since n is used as an offset into it.
static void logf(const char* name, const char* fmt, ...) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%s ", name);
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf + n, sizeof buf - size_t(n), fmt, ap);
  va_end(ap);
  std::string s(buf);
  // A call without arguments would end in the separating space; removing it turns "init " into
  // "init".
  if (!s.empty() && s.back() == ' ') s.pop_back();
  g_rec_log.push_back(s);
}

std::vector<std::string> rec_calls(const char* name) {
  std::vector<std::string> out;
  // The space in the prefix keeps longer names apart: asking for draw_textured_rect must not
  // return draw_textured_rect_scaled. Entries without arguments are matched by the whole string
  // instead.
  std::string prefix = std::string(name) + " ";
  for (const std::string& s : g_rec_log)
    if (s == name || s.rfind(prefix, 0) == 0) out.push_back(s);
  // Entries keep the order of the calls, so a test may use back() for the latest.
  return out;
}

// ---- recording backend ----------------------------------------------------------

static void r_init(uint16_t* v) {
  // Keeps the pointer so that later calls can work on the same memory.
  s_vram = v;
  logf("init", "");
}
// Any request is logged and answered with 1, and the scale reads back as 1. The filter setter
// returns the mode it was given, yet r_filter still reports 0.
static int r_set_scale(int s) { logf("set_scale", "%d", s); return 1; }
static int r_scale() { return 1; }
static int r_set_filter(int m) { logf("set_texture_filter", "%d", m); return m; }
static int r_filter() { return 0; }
static void r_semi(int e, int m) { logf("set_semi_transparency", "%d,%d", e, m); }
static void r_mask(int s, int c) { logf("set_mask_bits", "%d,%d", s, c); }
static void r_window(uint32_t w) { logf("set_texture_window", "0x%x", w); }
static void r_mod(int r, int g, int b, int raw) { logf("set_color_modulation", "%d,%d,%d,%d", r, g, b, raw); }
static void r_precise(int e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  logf("set_precise_triangle", "%d,%d,%d,%d,%d,%d,%d", e, x0, y0, x1, y1, x2, y2);
}
// %g prints floats in their shortest form, so 1.0 appears as 1 in the expected strings.
static void r_persp(int e, float a, float b, float c) { logf("set_perspective_triangle", "%d,%g,%g,%g", e, a, b, c); }
static void r_dither(int d) { logf("set_dither", "%d", d); }
static void r_fill(int x, int y, int w, int h, uint16_t c) {
  // The arguments are logged as received, before any wrapping, so a test sees what the GPU passed.
  // The painting below wraps at 1024 by 512.
  logf("fill_rect", "%d,%d,%d,%d,0x%04x", x, y, w, h, c);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) s_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)] = c;
}
// Logs the copy and moves no pixels, so a test cannot look for its result in VRAM.
static void r_copy(int sx, int sy, int dx, int dy, int w, int h) { logf("copy_rect", "%d,%d,%d,%d,%d,%d", sx, sy, dx, dy, w, h); }
static void r_ftri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  logf("draw_flat_triangle", "%d,%d,%d,%d,%d,%d,0x%04x", x0, y0, x1, y1, x2, y2, c);
}
static void r_gtri(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  logf("draw_gouraud_triangle", "%d,%d,0x%04x,%d,%d,0x%04x,%d,%d,0x%04x", x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
static void r_ttri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                   uint16_t cx, uint16_t cy, uint16_t tp) {
  logf("draw_textured_triangle", "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,0x%x", x0, y0, u0, v0, x1, y1, u1, v1,
       x2, y2, u2, v2, cx, cy, tp);
}
static void r_sttri(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1, int x2,
                    int y2, int u2, int v2, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
  logf("draw_shaded_textured_triangle", "%d,%d,%d,%d,0x%06x,%d,%d,%d,%d,0x%06x,%d,%d,%d,%d,0x%06x,%d,%d,0x%x,%d", x0,
       y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
static void r_rect(int x, int y, int w, int h, uint16_t c) { logf("draw_flat_rect", "%d,%d,%d,%d,0x%04x", x, y, w, h, c); }
static void r_trect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
  logf("draw_textured_rect", "%d,%d,%d,%d,%d,%d,%d,%d,0x%x", x, y, w, h, u, v, cx, cy, tp);
}
static void r_srect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy, uint16_t tp) {
  logf("draw_textured_rect_scaled", "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,0x%x", x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
static void r_line(int x0, int y0, int x1, int y1, uint16_t c) { logf("draw_line", "%d,%d,%d,%d,0x%04x", x0, y0, x1, y1, c); }
static void r_sline(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  logf("draw_shaded_line", "%d,%d,0x%04x,%d,%d,0x%04x", x0, y0, c0, x1, y1, c1);
}
// Draws nothing into the buffer and returns the pixel count. It fills two slots of the table.
static int r_display(uint32_t*, int, int, int, int w, int h) { return w * h; }
static void r_write(int x, int y, uint16_t v) {
  logf("vram_write", "%d,%d,0x%04x", x, y, v);
  s_vram[(y & 511) * 1024 + (x & 1023)] = v;
}
static uint16_t r_read(int x, int y) { return s_vram[(y & 511) * 1024 + (x & 1023)]; }
static void r_in(int x, int y, int w, int h, const uint16_t* p) {
  std::string px;
  // At most eight pixels go into the log, which keeps large uploads readable. Unlike r_write, this
  // function stores nothing in VRAM.
  for (int i = 0; i < w * h && i < 8; ++i) px += (i ? "," : "") + std::to_string(p[i]);
  logf("vram_transfer_in", "%d,%d,%d,%d,[%s]", x, y, w, h, px.c_str());
}
// Fills p with w * h pixels row by row, wrapping at the edges, and logs nothing.
static void r_out(int x, int y, int w, int h, uint16_t* p) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) *p++ = s_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)];
}
static void r_set_area(int l, int t, int r, int b) {
  g_rec_area[0] = l, g_rec_area[1] = t, g_rec_area[2] = r, g_rec_area[3] = b;
  logf("set_draw_area", "%d,%d,%d,%d", l, t, r, b);
}
static void r_get_area(int* l, int* t, int* r, int* b) {
  *l = g_rec_area[0], *t = g_rec_area[1], *r = g_rec_area[2], *b = g_rec_area[3];
}
static void r_offset(int x, int y) { logf("set_draw_offset", "%d,%d", x, y); }
static void r_depth(int e, float a, float b, float c) { logf("set_depth_triangle", "%d,%g,%g,%g", e, a, b, c); }
static void r_upload_open(int o) { logf("vram_upload_open", "%d", o); }
static void r_wide_configure(int w, int off) { logf("wide_configure", "%d,%d", w, off); }
static void r_wide_view(int e, int s, int l, int r) { logf("wide_set_view", "%d,%d,%d,%d", e, s, l, r); }
static void r_wide_target(int x) { logf("wide_set_target", "%d", x); }
static void r_wide_disable() { logf("wide_disable_target", ""); }
static void r_wide_clear(int t, int y, int h, uint16_t c) { logf("wide_clear", "%d,%d,%d,0x%04x", t, y, h, c); }
static void r_wide_clear_margins(int t, int y, int h, uint16_t c, int f) {
  logf("wide_clear_margins", "%d,%d,%d,0x%04x,%d", t, y, h, c, f);
}

// Filled by position, so the entries must stay in the order in which GpuRenderBackend declares its
// members. The nullptr entries are operations this backend does not offer.
const GpuRenderBackend REC_BACKEND = {
    "recording", r_init, r_set_scale, r_scale, r_set_filter, r_filter, r_semi, r_mask, r_window, r_mod, r_precise,
    r_persp, r_dither, r_fill, r_copy, r_ftri, r_gtri, r_ttri, r_sttri, r_rect, r_trect, r_srect, r_line, r_sline,
    r_display, r_display, r_write, r_read, r_in, r_out, r_set_area, r_get_area, r_offset, r_wide_configure,
    r_wide_view, r_wide_target, r_wide_disable, r_wide_clear, r_wide_clear_margins, nullptr, nullptr, r_depth, nullptr,
    r_upload_open, nullptr, nullptr, nullptr,
};

// A table that stands for the OpenGL renderer in selection tests.
static const GpuRenderBackend GL_TEST_BACKEND = [] {
  // The copy differs in its name and address alone, so calls made through it land in the same log.
  GpuRenderBackend t = REC_BACKEND;
  t.name = "gl-test";
  return t;
}();

// ---- neighbours (replace the GPU's stand-ins in this binary) ------------------------

void psx_irq_raise(int line, int) { ++g_nb.irq_raised[line & 15]; }
int psx_video_timing_set_pal(int pal) {
  g_nb.timing_pal.push_back(pal);
  return 0;
}
int psx_get_in_exception() { return g_nb.in_exception; }
uint32_t psx_compiled_irq_resume_pc() { return g_nb.resume_pc; }
uint32_t psx_last_irq_check_pc() { return g_nb.irq_check_pc; }
int sio_hold_present_for_card() { return g_nb.card_hold; }
// Null stands for a machine without the renderer, controlled by gl_available.
static const GpuRenderBackend* fake_gl_backend() { return g_nb.gl_available ? &GL_TEST_BACKEND : nullptr; }
static void hd_log(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // These lines go to g_nb.hd_calls and not to g_rec_log, so rec_calls does not find them.
  g_nb.hd_calls.push_back(buf);
}
static void hd_invalidate(int x, int y, int w, int h) { hd_log("invalidate %d,%d,%d,%d", x, y, w, h); }
static void hd_track_upload(int x, int y, int w, int h, const uint16_t*) { hd_log("upload %d,%d,%d,%d", x, y, w, h); }
static void hd_begin_upload(int x, int y, int w, int h) { hd_log("begin_upload %d,%d,%d,%d", x, y, w, h); }
static void hd_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
  hd_log("begin_copy %d,%d,%d,%d,%d,%d", sx, sy, dx, dy, w, h);
}
static void hd_end_copy() { hd_log("end_copy"); }
static void hd_observe_draw(uint16_t tp, uint16_t cx, uint16_t cy, GpuHdUvBox b, uint32_t win, int semi) {
  hd_log("observe 0x%x,%d,%d,{%d,%d,%d,%d},0x%x,%d", tp, cx, cy, b.u_min, b.v_min, b.u_max, b.v_max, win, semi);
}
int gte_geometry_correction_enabled() { return g_nb.geometry_correction; }
// Keeps the word address within 2 MB of RAM, so mirrored addresses share a key: 0x80012346 and
// 0x00012344 both give 0x012344.
uint32_t psx_gpu_packet_key(uint32_t address) { return address & 0x1FFFFC; }
// Looks up the address key and the packet word together, so an entry for the same address with
// another word does not match. A miss returns 0 and leaves the outputs untouched.
int gte_precision_load_word(uint32_t key, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  auto it = g_nb.precision.find({key, word});
  if (it == g_nb.precision.end()) return 0;
  *x = it->second.x, *y = it->second.y, *z = it->second.z;
  return 1;
}
// Reads the same map as gte_precision_load_word but answers 2 where that one answers 1.
int pgxp_get_precise_vertex(uint32_t key, uint32_t word, int, int, int32_t* x, int32_t* y, uint16_t* z) {
  auto it = g_nb.precision.find({key, word});
  if (it == g_nb.precision.end()) return 0;
  *x = it->second.x, *y = it->second.y, *z = it->second.z;
  return 2;
}
// Gives the same 2 or 0 as the lookup above, without producing coordinates.
int pgxp_probe_precise_vertex(uint32_t key, uint32_t word, int, int) {
  return g_nb.precision.count({key, word}) ? 2 : 0;
}
float pgxp_get_unclamped_depth(uint32_t key, uint32_t word) {
  auto it = g_nb.precision.find({key, word});
  return it == g_nb.precision.end() ? 0.0f : it->second.unclamped;
}

void gte_fg_source_set(int on) { g_nb.fg_switch = on; }
// The output has room for two sources and everything stored under the key is copied, so a test
// must not store more than two.
int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]) {
  auto it = g_nb.fg_sources.find(sxy);
  if (it == g_nb.fg_sources.end()) return 0;
  int n = 0;
  for (const GteFgSource& s : it->second) out[n++] = s;
  return n;
}
static void fake_fg_source(const GpuFgTriangle* t) { g_nb.fg_reported.push_back(*t); }

static int fake_packet_bank(uint32_t, const uint32_t*, int) { return g_nb.packet_bank; }
// Every packet counts as lying in a mod's arena, so the GPU asks the test's
// answer above for each one.
static const bool g_arenas_everywhere = (g_gpu_mod_packet_low = 0, g_gpu_mod_packet_span = 0xFFFFFFFFu, true);
// bank_precision holds three perspective values followed by six position values. They are copied
// out even when bank_precision_ok says the answer is no.
static int fake_packet_precision(uint32_t, float* perspective, float* positions) {
  for (int i = 0; i < 3; ++i) perspective[i] = g_nb.bank_precision[i];
  for (int i = 0; i < 6; ++i) positions[i] = g_nb.bank_precision[3 + i];
  return g_nb.bank_precision_ok;
}
static int fake_banks_supported() { return g_nb.gl_available; }
static int fake_select_bank(int bank) {
  // The request is recorded before the answer, so a refused selection shows up as well.
  g_nb.bank_selects.push_back(bank);
  return g_nb.bank_accept;
}

void pgxp_set_enabled(int on) { g_nb.pgxp_enable_calls.push_back(on); }
void pgxp_set_projection_tracking(int on) { g_nb.projection_tracking_calls.push_back(on); }
int pgxp_projective_scope_begin(PgxpProjectiveScope*) {
  // A refused scope is not counted, while each end subtracts one. The count returns to 0 when the
  // GPU ends just the scopes that were accepted.
  if (g_nb.scope_accept) ++g_nb.scopes_open;
  return g_nb.scope_accept;
}
void pgxp_projective_scope_end(PgxpProjectiveScope*) { --g_nb.scopes_open; }

static int fake_projective_supported() { return g_nb.projective; }
static void fake_draw_projected(const double v[3][8], int texpage, int cx, int cy, int raw, int semi, int flag) {
  NeighbourState::ProjectedTriangle t{};
  // Flattens three vertices of eight values each: t.v[10] is v[1][2], the third value of the
  // second vertex.
  for (int i = 0; i < 24; ++i) t.v[i] = v[i / 8][i % 8];
  t.texpage = uint16_t(texpage), t.clut_x = uint16_t(cx), t.clut_y = uint16_t(cy), t.raw = raw, t.semi = semi,
  t.flag = flag;
  g_nb.projected.push_back(t);
}
static void fake_wide_recovery(int flag) { g_nb.wide_recovery.push_back(flag); }
int pgxp_projection_tracking() { return g_nb.projection_tracking; }
int pgxp_load_projection(uint32_t key, uint32_t word, float out[4]) {
  auto it = g_nb.projections.find({key, word});
  if (it == g_nb.projections.end()) return 0;
  for (int i = 0; i < 4; ++i) out[i] = it->second[size_t(i)];
  return 1;
}
static void fake_counter_add(const char* name, int amount) { g_nb.counters[name] += amount; }
// Runs while the program starts, because SetUp does not install the counter sink.
static const bool s_counters_wired = (gpu_set_counter_sink(fake_counter_add), true);
int mdec_recently_active(int) { return g_nb.mdec_recent; }

// Returning from here lets the code after a fatal error go on, so several messages can be
// collected in one test.
static void record_fatal(const char* msg) { g_nb.fatal.push_back(msg); }

static int fake_match_active() { return g_nb.netplay; }

// The fakes above in the GPU's tables, as the host would fill them; the
// switches start off.
static void install_upper_fakes() {
  // The tables in this function are static, so the pointers given to the setters stay valid after
  // it returns. Their entries are matched by position, and a nullptr leaves that query unanswered.
  static const PsxMatchQueries kMatch = {fake_match_active, nullptr, nullptr, nullptr, nullptr};
  psx_match_set(&kMatch);
  static const GpuRendererOps kRenderer = {fake_gl_backend,  nullptr,          fake_banks_supported,
                                           fake_select_bank, fake_wide_recovery, fake_fg_source,
                                           fake_projective_supported, fake_draw_projected};
  gpu_set_renderer_ops(&kRenderer);
  static const GpuUploadObserver kObserver = {nullptr,         hd_observe_draw, hd_invalidate, hd_begin_upload,
                                              hd_track_upload, hd_begin_copy,   hd_end_copy};
  gpu_set_upload_observer(&kObserver);
  static const GpuModPackets kPackets = {fake_packet_bank, fake_packet_precision};
  gpu_set_mod_packets(&kPackets);
  // Both flag sets go back to zero each time, so a switch turned on by one test does not reach the
  // next.
  g_gpu_hd = {};
  g_gpu_renderer_flags = {};
}
// Tests without the fixture (backend selection) see them too.
static const bool s_upper_wired = (install_upper_fakes(), true);

// The order matters. Neighbours, backend and hooks must be in place before gpu_init, which already
// calls into them. The two clears come last, to drop what it recorded.
void GpuTest::SetUp() {
  g_nb = NeighbourState{};
  install_upper_fakes();
  // Has to come before gpu_init, so that the init call reaches r_init and s_vram is set.
  gr_install_backend(&REC_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_set_fatal_hook(record_fatal);
  gpu_set_vblank_callback(nullptr);
  gpu_vblank_clear_deferred_present();
  gpu_set_gp0_source(0xFFFFFFFFu);
  gpu_set_power_on_video_mode(0);
  gpu_init();
  g_rec_log.clear();
  // Tests compare this list as a whole, for example with {0} after a reset, so an entry left by
  // gpu_init would break them.
  g_nb.timing_pal.clear();
}

// Removes the recording hook, without which a later test that expects a fatal error to end the
// process would see it continue. Texture correction is a global switch too and is turned off here.
void GpuTest::TearDown() {
  gpu_set_fatal_hook(nullptr);
  gpu_texture_correction_set(0);
  gr_install_backend(nullptr, 0);
}
