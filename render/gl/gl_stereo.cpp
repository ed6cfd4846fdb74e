// Stereo pairs: two records used in turn, one published (shown, handed to a
// headset) while the other stages the next pair's eyes. A pair is published
// only with both eyes captured at one size, so a failed eye never leaves a
// half pair visible: the previous pair stays.
#include "render/gl/gl_stereo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/enhance/render_pass_plan.h"
#include "render/enhance/xr_stereo.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/psx_png.h"

// Copies each eye from the internal-scale surface into its own texture and hands finished pairs to
// the presenter, the headset path and an optional PNG dump. For each pair the order is stage
// reset, one capture per eye, then publish, which swaps the roles of the two records by flipping
// s_cur. Readers of the shown pair go through s_cur and s_stereo_valid, while capture and readback
// use the other record. The desktop mirror setting, at the end, decides which eyes the presenter
// is told to show.
int s_stereo_valid = 0;
uint64_t s_stereo_presents = 0;

namespace {

// 320x240 fits at scale 14 (4480 * 3360 = 15052800 pixels) and is refused at 15 (17280000).
constexpr int64_t kEyePixelCap = 16777216;  // one eye at internal scale
constexpr int kMaxCaptures = 100;

// There is no destructor: the GL names must be deleted by hand before an eye is overwritten, or
// they are lost.
struct StereoEye {
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0;
};
// In staged, bit 0 is the left eye and bit 1 the right, so 3 means both. The rectangle x, y, nw,
// nh is in unscaled VRAM units and shared by both eyes.
struct StereoPair {
  StereoEye eye[2];
  uint32_t staged = 0;
  uint64_t pair_id = 0, guest_cycle = 0;
  int32_t views[2][3] = {};
  int x = 0, y = 0, nw = 0, nh = 0;
};

StereoPair s_pair[2];
int s_cur = 0;  // the published record; the other stages
int s_mode = 0;
char s_dump_dir[400];
int s_dump_left = 0;
std::vector<GlStereoCapture> s_captures;
// -2 means the environment has not been read yet; otherwise it holds a mode from 0 to 3.
int s_mirror = -2;

StereoPair& staging() { return s_pair[s_cur ^ 1]; }

int eye_target(StereoEye& e, int w, int h) {
  // A matching size reuses the texture, so steady capture allocates nothing.
  if (e.fbo && e.w == w && e.h == h) return 1;
  if (e.fbo) p_glDeleteFramebuffers(1, &e.fbo);
  if (e.tex) glDeleteTextures(1, &e.tex);
  e = StereoEye{};
  e.tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  // On failure w and h stay 0 while the names are kept, so the next call for a real size sees no
  // match and deletes them before trying again.
  if (!e.tex || !make_fbo(&e.fbo, e.tex, 0)) return 0;
  e.w = w;
  e.h = h;
  return 1;
}

void free_pair(StereoPair& p) {
  for (StereoEye& e : p.eye) {
    if (e.fbo) p_glDeleteFramebuffers(1, &e.fbo);
    if (e.tex) glDeleteTextures(1, &e.tex);
    e = StereoEye{};
  }
  // The textures are gone, so the staged bits must not vouch for them.
  p.staged = 0;
}

// RGB rows of one eye, in VRAM order (the internal surface keeps VRAM row 0
// at GL's bottom, and the eye copies keep that orientation).
bool read_eye_rgb(const StereoEye& e, std::vector<uint8_t>* out) {
  const size_t bytes = size_t(e.w) * size_t(e.h) * 3;
  try {
    out->resize(bytes);
  } catch (...) {
    return false;
  }
  GLint read_fbo = 0, pack = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, e.fbo);
  // Rows are packed without padding to match the buffer. At width 321 a row is 963 bytes, and an
  // alignment of 4 would step 964 and run past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, e.w, e.h, GL_RGB, GL_UNSIGNED_BYTE, out->data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
  return true;
}

void dump_pair(const StereoPair& p) {
  const StereoEye &l = p.eye[0], &r = p.eye[1];
  // Both eyes are read at their own size; a pair whose eyes differ has no
  // side-by-side picture, so it is skipped rather than read past a buffer.
  if (l.w != r.w || l.h != r.h || l.w <= 0 || l.h <= 0) return;
  std::vector<uint8_t> left, right, sbs;
  if (!read_eye_rgb(l, &left) || !read_eye_rgb(r, &right)) return;
  const size_t row = size_t(l.w) * 3;
  try {
    sbs.resize(row * 2 * size_t(l.h));
  } catch (...) {
    return;
  }
  // Each output row is a left row followed by a right row. At width 2 a row is 6 bytes, so for y =
  // 1 the left half lands at byte 12 and the right at 18.
  for (int y = 0; y < l.h; ++y) {
    std::memcpy(sbs.data() + size_t(y) * row * 2, left.data() + size_t(y) * row, row);
    std::memcpy(sbs.data() + size_t(y) * row * 2 + row, right.data() + size_t(y) * row, row);
  }
  const struct {
    const char* name;
    const uint8_t* px;
    int w;
  } files[3] = {{"left", left.data(), l.w}, {"right", right.data(), l.w}, {"sbs", sbs.data(), 2 * l.w}};
  for (const auto& f : files) {
    char path[480], err[300];
    // Pair 42 gives p000042_left.png, p000042_right.png and p000042_sbs.png.
    std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_dump_dir, static_cast<unsigned long long>(p.pair_id),
                  f.name);
    if (!png_write_channels(path, f.px, uint32_t(f.w), uint32_t(l.h), 3, err, sizeof err))
      std::fprintf(stderr, "kelvane: stereo dump: %s\n", err);
  }
  if (int(s_captures.size()) < kMaxCaptures) {
    GlStereoCapture c{};
    c.pair_id = p.pair_id;
    c.guest_cycle = p.guest_cycle;
    c.width = uint32_t(l.w);
    c.height = uint32_t(l.h);
    std::memcpy(c.views, p.views, sizeof c.views);
    s_captures.push_back(c);
  }
  // Counts down even if a PNG could not be written, while the early returns above leave the count
  // for a later pair.
  --s_dump_left;
}

}  // namespace

// Makes GL calls without taking the render thread, so the caller must already hold the context.
int stereo_stage_capture(int eye, int x, int y, int w, int h) {
  const int S = std::max(s_hr_scale, 1);
  // Computed in 64 bits so that the product is compared with the cap before anything is narrowed
  // to int.
  const int64_t cw = int64_t(w) * S, ch = int64_t(h) * S;
  StereoPair& p = staging();
  if (eye < 0 || eye > 1 || cw * ch > kEyePixelCap) return 0;
  // Empties errors left by earlier calls, so the check after the blit reports only this capture.
  while (glGetError() != GL_NO_ERROR) {
  }
  if (!eye_target(p.eye[eye], int(cw), int(ch))) return 0;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.eye[eye].fbo);
  // A scissor box would clip the blit. It stays disabled on return, and both framebuffer bindings
  // end at 0.
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(x * S, y * S, x * S + int(cw), y * S + int(ch), 0, 0, int(cw), int(ch), GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) return 0;
  // Set only once the blit has raised no error. The rectangle below is overwritten by each eye, so
  // the later capture's values stand for the pair.
  p.staged |= 1u << eye;
  p.x = x;
  p.y = y;
  p.nw = w;
  p.nh = h;
  return 1;
}

// Publishing does not clear the bits, so the record that becomes the staging one may still read 3
// from its own earlier turn. Without this call before a new pair, one fresh eye could be published
// beside an old one.
void gl_renderer_stereo_stage_reset() { staging().staged = 0; }

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
  StereoPair& p = staging();
  if (p.staged != 3u || p.eye[0].w != p.eye[1].w || p.eye[0].h != p.eye[1].h) return 0;
  p.pair_id = pair_id;
  p.guest_cycle = guest_cycle;
  // With null views the record keeps whatever views it held before.
  if (views) std::memcpy(p.views, views, sizeof p.views);
  // Flipped after the fields are filled, so readers going through s_cur find a complete record.
  s_cur ^= 1;
  s_stereo_valid = 1;
  if (s_dump_left > 0 && s_dump_dir[0]) {
    // Only the dump needs GL here; publishing itself just changes bookkeeping.
    gl_rth_acquire("stereo_dump");
    dump_pair(s_pair[s_cur]);
  }
  return 1;
}

// Reads the staged pair, before it is published. The buffer must hold w * 2h * 4 bytes, 614400 for
// 320x240, with the left eye first. Each eye is scaled to w x h, so the two need not share a size.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* pixels) {
  if (w < 1 || w > 1024 || h < 1 || h > 512 || !pixels) return 0;
  StereoPair& p = staging();
  if (p.staged != 3u) return 0;
  gl_rth_acquire("stereo_readback");
  // Saved before eye_target, which already changes the texture binding.
  GLint rfbo = 0, dfbo = 0, tex = 0, align = 4, row = 0, skip_r = 0, skip_p = 0, pbo = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &rfbo);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dfbo);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_r);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_p);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pbo);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  while (glGetError() != GL_NO_ERROR) {
  }
  StereoEye out;
  int ok = eye_target(out, w, 2 * h);
  if (ok) {
    glDisable(GL_SCISSOR_TEST);
    // Keeps the blit from converting colours, so the bytes come back as stored.
    glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, out.fbo);
    // GL rows run bottom-up and the eyes keep VRAM row 0 at the bottom, so
    // the left eye at rows 0..h-1 reads back first.
    for (int i = 0; i < 2; ++i) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.eye[i].fbo);
      p_glBlitFramebuffer(0, 0, p.eye[i].w, p.eye[i].h, 0, i * h, w, i * h + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, out.fbo);
    // With a pack buffer bound, GL would take the pixels pointer as an offset into that buffer.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    ok = glGetError() == GL_NO_ERROR ? 1 : 0;
  }
  // Runs after a failure as well, because eye_target can leave a texture behind when the
  // framebuffer fails.
  if (out.fbo) p_glDeleteFramebuffers(1, &out.fbo);
  if (out.tex) glDeleteTextures(1, &out.tex);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(rfbo));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(dfbo));
  glBindTexture(GL_TEXTURE_2D, GLuint(tex));
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  glPixelStorei(GL_PACK_ROW_LENGTH, row);
  glPixelStorei(GL_PACK_SKIP_ROWS, skip_r);
  glPixelStorei(GL_PACK_SKIP_PIXELS, skip_p);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pbo));
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  return ok;
}

// Forgets pairs, dumps and mode but keeps the textures for reuse; stereo_gl_free deletes them.
void gl_renderer_stereo_reset() {
  s_stereo_valid = 0;
  s_pair[0].staged = s_pair[1].staged = 0;
  s_mode = 0;
  s_dump_dir[0] = 0;
  s_dump_left = 0;
  s_captures.clear();
  s_stereo_presents = 0;
}

int gl_renderer_stereo_set_presentation(int mode) {
  // An unknown mode is refused and the current one stays.
  if (mode != 0 && mode != 1) return 0;
  s_mode = mode;
  return 1;
}

void gl_renderer_stereo_diag(GlStereoDiag* out) {
  if (!out) return;
  const StereoPair& p = s_pair[s_cur];
  *out = GlStereoDiag{};
  out->valid = uint32_t(s_stereo_valid);
  out->pair_id = p.pair_id;
  out->guest_cycle = p.guest_cycle;
  out->width = uint32_t(p.eye[0].w);
  out->height = uint32_t(p.eye[0].h);
  out->staged_mask = staging().staged;
  out->mode = uint32_t(s_mode);
  out->presents = s_stereo_presents;
}

int gl_renderer_stereo_dump_arm(const char* dir, int n) {
  // Old records go on every call, including one that only disarms, so fetch them first.
  s_captures.clear();
  if (!dir || !dir[0] || n <= 0) {
    s_dump_dir[0] = 0;
    s_dump_left = 0;
    return 0;
  }
  // 399 characters plus the terminator fill s_dump_dir exactly.
  if (std::strlen(dir) > 399) {
    std::fprintf(stderr, "kelvane: stereo dump folder is longer than 399 characters; dumps stay off\n");
    s_dump_dir[0] = 0;
    s_dump_left = 0;
    return 0;
  }
  std::snprintf(s_dump_dir, sizeof s_dump_dir, "%s", dir);
  // Capped at the record limit, so each dumped pair has room for its record.
  s_dump_left = std::min(n, kMaxCaptures);
  return 1;
}

int gl_renderer_stereo_capture_records(GlStereoCapture* out, int max) {
  if (!out || max <= 0) return 0;
  // Oldest first. The records stay in place, so a second call returns the same ones.
  const int n = std::min(max, int(s_captures.size()));
  std::copy(s_captures.begin(), s_captures.begin() + n, out);
  return n;
}

uint64_t stereo_current_pair_id() { return s_stereo_valid ? s_pair[s_cur].pair_id : 0; }
uint64_t stereo_current_pair_cycle() { return s_stereo_valid ? s_pair[s_cur].guest_cycle : 0; }

int stereo_present_source(int w, int h, GlStereoEyes* eyes) {
  if (!s_stereo_valid || s_pass_active || !eyes) return 0;
  const StereoPair& p = s_pair[s_cur];
  // A pair too old in guest cycles is not shown, so a game that stops producing pairs falls back
  // to the normal picture.
  if (!render_pass_stereo_pair_fresh(p.guest_cycle, psx_get_cycle_count(), g_psx_vblank_cycles)) return 0;
  const int xr = xr_mirror_active();
  // An active mirror shows the pair whatever the mode; without one, only mode 1 does.
  if (!xr && s_mode != 1) return 0;
  // The pair must have been captured at the display size now asked for, and a nonzero presenter
  // status refuses it.
  if (p.nw != w || p.nh != h || !g_stereo_gl || g_stereo_gl->status()) return 0;
  for (int i = 0; i < 2; ++i) {
    eyes->tex[i] = p.eye[i].tex;
    eyes->w[i] = p.eye[i].w;
    eyes->h[i] = p.eye[i].h;
  }
  // Mode 2, side by side, becomes 0, as does a pair shown by presentation mode 1 without a mirror;
  // 1 and 3 pass through.
  eyes->mirror = xr == 1 ? 1 : xr == 3 ? 3 : 0;
  eyes->x = p.x;
  eyes->y = p.y;
  eyes->nw = p.nw;
  eyes->nh = p.nh;
  return 1;
}

uint64_t g_xr_panels_drawn = 0, g_xr_copy_blits = 0, g_xr_copy_shader = 0;

// The outputs are written only on success and must not be null.
int stereo_eye_target(int eye, unsigned* fbo, int* width, int* height) {
  if (eye < 0 || eye > 1 || !s_stereo_valid) return 0;
  const StereoEye& e = s_pair[s_cur].eye[eye];
  if (!e.fbo) return 0;
  *fbo = e.fbo;
  *width = e.w;
  *height = e.h;
  return 1;
}

unsigned stereo_eye_texture(int eye) { return eye >= 0 && eye < 2 && s_stereo_valid ? s_pair[s_cur].eye[eye].tex : 0; }

void stereo_gl_free() {
  openxr_gl_free();
  free_pair(s_pair[0]);
  free_pair(s_pair[1]);
  // Stops the functions above from handing out names that were just deleted.
  s_stereo_valid = 0;
}

void native_surface_clear() {
  s_native_surface_enabled = 0;
  s_native_surface_pending = 0;
  s_native_surface_distance = s_native_surface_width = 0.0f;
  s_native_surface_units = 0;
}

// Overwrites the records without deleting GL objects, so stereo_gl_free must come first while the
// context is alive.
void stereo_reset_statics() {
  for (StereoPair& p : s_pair) p = StereoPair{};
  s_cur = 0;
  gl_renderer_stereo_reset();
  xr_mirror_reset();
}

// ---- the desktop mirror ----

int xr_mirror_mode_parse(const char* t) {
  // Unset, empty and unrecognised text all mean 1, so "left" gives 1 while "sbs" gives 2.
  if (!t || !t[0]) return 1;
  if (!std::strcmp(t, "0")) return 0;
  if (!std::strcmp(t, "sbs") || !std::strcmp(t, "both") || !std::strcmp(t, "2")) return 2;
  if (!std::strcmp(t, "right") || !std::strcmp(t, "r") || !std::strcmp(t, "3")) return 3;
  return 1;
}

// Makes the next query read the environment again.
void xr_mirror_reset() { s_mirror = -2; }

int xr_mirror_active() {
  if (s_mirror == -2) s_mirror = xr_mirror_mode_parse(std::getenv("PSX_VR_DESKTOP_MIRROR"));
  if (s_mirror == 0) return 0;
  PsxOpenxrStats st;
  psx_openxr_stats(&st);
  // A stopped session answers 0 but the parsed mode is kept for when it runs again.
  return st.running ? s_mirror : 0;
}

