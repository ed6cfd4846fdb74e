// GL context and internal-scale targets. Owns the context, the scale
// statics, every render target created at context creation, the vertex
// arrays and the GL capability cache (gl_internal.h lists them).
//
// Life: off (s_ctx null) -> live (s_ctx set, s_raster_ok 1) -> off. There is
// no state in between that other files can see: gl_renderer_init_context
// either completes or destroys the context again. Objects made at context
// creation are freed by destroying the context, not one by one; shutdown
// then zeroes their names so a later init starts clean.
//
// The internal scale S is how many host pixels stand for one VRAM pixel in
// each direction. The full-VRAM surface is 1024S x 512S; the request is
// lowered to fit the GPU's largest texture and a memory budget (4 MiB per S^2
// as the estimate), or, where a high-resolution window reaches further, VRAM
// stays at 1x and only the displayed area is drawn at the scale.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_seam_prep.h"
#include "platform/plat_process.h"
#include "runtime/core/psx_env.h"

// ---- statics owned here ------------------------------------------------------------
SDL_Window* s_win = nullptr;
SDL_GLContext s_ctx = nullptr;
int s_raster_ok = 0;
int s_vendor_nvidia = 0;
uint16_t* s_vram = nullptr;
int s_swap_interval = 1;
int s_present_w = 0, s_present_h = 0;

int s_req_scale = 1, s_out_scale = 1, s_hr_scale = 1, s_hr_alloc = 0, s_alloc_scale = 0;
int s_gl_max_dim = 0;
uint64_t s_vram_budget = 0;
int s_scale_clamp_reason = 0, s_scale_alloc_retries = 0;
int s_hiw = 0;
float s_shift_hr = 0.5f - 1.0f / 64.0f, s_shift_hi = 0.5f - 1.0f / 64.0f;
int s_tex_filter = 0;

GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0;
GLuint s_up_tex = 0, s_raw_tex = 0, s_raw_fbo = 0;
GLuint s_present_tex = 0;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
GLuint s_interp_tex[3] = {0, 0, 0};
uint8_t* s_conv = nullptr;
GLenum s_last_fbo_status = 0;

GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0;
GLuint s_present_vao = 0, s_empty_vao = 0;

int s_glcap_on = -1;
int8_t s_glcap_stencil = -1, s_glcap_blend = -1;

static int s_test_fail_above = -1;  // allocation fails above this scale; -1 never
enum : int { kSiteInit = 601 };
static const uint64_t kMiB = 1ull << 20;

static void gl_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

// What the context and the pipeline came up as: a developer's lines
// (PSX_VERBOSE); failures and fallbacks go through gl_log.
static void gl_log_dev(const char* fmt, ...) {
  if (!psx_env_verbose()) return;
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

// ---- capability cache -----------------------------------------------------------------

static int8_t* glcap_slot(GLenum cap) {
  if (cap == GL_STENCIL_TEST) return &s_glcap_stencil;
  if (cap == GL_BLEND) return &s_glcap_blend;
  return nullptr;
}

static void glcap_read_switch() {
  if (s_glcap_on >= 0) return;
  const char* v = std::getenv("PSX_GL_CAP_CACHE");
  s_glcap_on = (v && v[0] == '0') ? 0 : 1;
}

void glcap_set(GLenum cap, int on) {
  int8_t* slot = glcap_slot(cap);
  if (slot) glcap_read_switch();
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
  if (slot && s_glcap_on) *slot = on ? 1 : 0;
}

int glcap_enabled(GLenum cap) {
  int8_t* slot = glcap_slot(cap);
  if (slot) glcap_read_switch();
  if (slot && s_glcap_on && *slot >= 0) return *slot;
  return glIsEnabled(cap) ? 1 : 0;
}

// ---- helpers ------------------------------------------------------------------------------

void gl_drain_errors() {
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

void gl_draw_fullscreen_triangle() {
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

static void tex_params(GLint filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

GLuint gl_new_texture(GLint filter) {
  GLuint t = 0;
  glGenTextures(1, &t);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t);
  tex_params(filter);
  return t;
}

int make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer) {
  p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (renderbuffer)
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (s_last_fbo_status != GL_FRAMEBUFFER_COMPLETE) {
    gl_log("kelvane: GL FBO incomplete (0x%X)\n", (unsigned)s_last_fbo_status);
    return 0;
  }
  return 1;
}

int stage_tex_grow(GLuint tex, int* w, int* h, int want_w, int want_h, const char* purpose, int* warned) {
  if (*w >= want_w && *h >= want_h) return 1;
  int nw = std::max(*w, want_w), nh = std::max(*h, want_h);
  if ((s_gl_max_dim < 1 || s_gl_max_dim >= std::max(nw, nh)) && nw > 0 && nh > 0) {
    gl_drain_errors();
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() == GL_NO_ERROR) {
      *w = nw;
      *h = nh;
      return 1;
    }
    if (*w > 0 && *h > 0)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_drain_errors();
  }
  if (warned && !*warned) {
    gl_log("kelvane: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", purpose, nw, nh, s_gl_max_dim, *w, *h);
    *warned = 1;
  }
  return 0;
}

// ---- scale decision ---------------------------------------------------------------------------

uint64_t gl_parse_vram_budget(const char* value) {
  const uint64_t fallback = 2048 * kMiB;
  if (!value || !*value) return fallback;
  uint64_t mib = 0;
  const char* p = value;
  while (*p >= '0' && *p <= '9') {
    mib = mib * 10 + uint64_t(*p - '0');
    ++p;
    if (mib > 16777216ull) break;
  }
  if (*p) return fallback;  // a non-digit, or digits past the limit
  return mib << 20;
}

GlScaleDecision gl_scale_decide(int r, int max_dim, uint64_t budget, const char* hires_env, char* message,
                                size_t message_len) {
  GlScaleDecision d{};
  if (message && message_len) message[0] = 0;
  const int64_t D = max_dim;
  const uint64_t B = budget;
  int reason = 0;
  int s = r;
  if (r > 32) {
    s = 32;
    reason |= 4;
  }
  if (s <= 1) {
    s = 1;
  } else {
    while (s > 1) {
      bool tex_ok = D == 0 || 1024 * int64_t(s) <= D;
      bool mem_ok = B == 0 || uint64_t(s) * uint64_t(s) * 4 * kMiB <= B;
      if (!tex_ok) reason |= 1;
      if (!mem_ok) reason |= 2;
      if (tex_ok && mem_ok) break;
      --s;
    }
  }
  d.out_scale = d.hr_scale = d.full_scale = s;
  d.reason = reason;
  d.window_scale = 1;

  bool allowed = !(hires_env && std::strcmp(hires_env, "0") == 0);
  bool forced = hires_env && std::strcmp(hires_env, "1") == 0;
  if (r > 1) {
    int n = std::min(r, 32);
    auto fits = [&](int k) {
      bool dim = D == 0 || (512 * int64_t(k) <= D && 320 * int64_t(k) <= D);
      bool mem = B == 0 || uint64_t(k) * uint64_t(k) * (5 * kMiB / 4) <= B;
      return dim && mem;
    };
    while (n > 1 && !fits(n)) --n;
    d.window_scale = n;
    if (n > 1 && allowed && (forced || n > s)) {
      if (message)
        std::snprintf(message, message_len,
                      "kelvane: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                      "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                      r, s, max_dim, (unsigned long long)(B / kMiB), n);
      d.hiw = 1;
      d.out_scale = n;
      d.hr_scale = 1;
      d.reason = r > n ? 1 : 0;
      return d;
    }
  }
  if (r != d.out_scale && message)
    std::snprintf(message, message_len,
                  "kelvane: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", r,
                  d.out_scale, (reason & 1) ? "texture limit " : "", (reason & 2) ? "memory budget " : "",
                  (reason & 4) ? "ceiling " : "", max_dim, (unsigned long long)(B / kMiB));
  return d;
}

static void set_scales(int out, int hr) {
  s_out_scale = out;
  s_hr_scale = hr;
  s_shift_hr = 0.5f / float(hr) - 1.0f / 64.0f;
  s_shift_hi = 0.5f / float(out) - 1.0f / 64.0f;
}

// ---- object names --------------------------------------------------------------------------------

// Zeroes every name and size this file keeps; the objects themselves went
// with the context.
static void forget_objects() {
  s_hr_tex = s_hr_rb = s_hr_fbo = 0;
  s_scratch_tex = s_scratch_fbo = 0;
  s_scratch_w = s_scratch_h = 0;
  s_up_tex = s_raw_tex = s_raw_fbo = 0;
  s_present_tex = 0;
  s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
  s_interp_tex[0] = s_interp_tex[1] = s_interp_tex[2] = 0;
  s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = 0;
  s_present_vao = s_empty_vao = 0;
  s_hr_alloc = 0;
  s_alloc_scale = 0;
  s_hiw = 0;
  s_glcap_stencil = s_glcap_blend = -1;
  gl_present_forget_objects();
  gl_compose_forget_objects();
  gl_programs_reset();
  std::free(s_conv);
  s_conv = nullptr;
}

static void destroy_context() {
  if (s_ctx) SDL_GL_DeleteContext(s_ctx);
  s_ctx = nullptr;
  s_raster_ok = 0;
  forget_objects();
  gl_clear_entry_points();
}

static int pipeline_failed() {
  gl_log("kelvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
  destroy_context();
  return 0;
}

// Deletes what one attempt of the internal-resolution surface made.
static void drop_hr_surface() {
  if (s_hr_fbo) p_glDeleteFramebuffers(1, &s_hr_fbo);
  if (s_scratch_fbo) p_glDeleteFramebuffers(1, &s_scratch_fbo);
  if (s_hr_rb) p_glDeleteRenderbuffers(1, &s_hr_rb);
  if (s_hr_tex) glDeleteTextures(1, &s_hr_tex);
  if (s_scratch_tex) glDeleteTextures(1, &s_scratch_tex);
  s_hr_fbo = s_scratch_fbo = s_hr_rb = s_hr_tex = s_scratch_tex = 0;
  s_scratch_w = s_scratch_h = 0;
  s_hr_alloc = 0;
}

// One attempt at scale S: colour, scratch, depth-stencil and both
// framebuffers, with no GL error and both framebuffers complete.
static int alloc_hr_surface(int S) {
  if (s_test_fail_above >= 0 && S > s_test_fail_above) return 0;
  gl_drain_errors();
  const int w = 1024 * S, h = 512 * S;
  s_hr_tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  s_scratch_w = S <= 2 ? w : 2048;
  s_scratch_h = S <= 2 ? h : std::min(h, 2048);
  s_scratch_tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_scratch_w, s_scratch_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, &s_hr_rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) return 0;
  if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb)) return 0;
  if (!make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return 0;
  return glGetError() == GL_NO_ERROR;
}

int gl_alloc_hr_surface(int S, GLuint* tex, GLuint* rb, GLuint* fbo) {
  *tex = *rb = *fbo = 0;
  if (s_test_fail_above >= 0 && S > s_test_fail_above) return 0;
  gl_drain_errors();
  const int w = 1024 * S, h = 512 * S;
  *tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glGenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb) && glGetError() == GL_NO_ERROR) {
    // Depth and stencil start as a fresh surface's do.
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glDepthMask(GL_TRUE);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
  }
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*rb) p_glDeleteRenderbuffers(1, rb);
  if (*tex) glDeleteTextures(1, tex);
  *tex = *rb = *fbo = 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_drain_errors();
  return 0;
}

static void make_vertex_arrays() {
  auto layout = [](GLuint* vao, GLuint* vbo, const int* sizes, int count, int floats) {
    p_glGenVertexArrays(1, vao);
    p_glBindVertexArray(*vao);
    p_glGenBuffers(1, vbo);
    p_glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    int offset = 0;
    for (int i = 0; i < count; ++i) {
      p_glVertexAttribPointer(GLuint(i), sizes[i], GL_FLOAT, GL_FALSE, GLsizei(floats * sizeof(float)),
                              reinterpret_cast<const void*>(uintptr_t(offset * sizeof(float))));
      p_glEnableVertexAttribArray(GLuint(i));
      offset += sizes[i];
    }
  };
  static const int geo[] = {2, 4};
  static const int tex[] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
  static const int blit[] = {2};
  layout(&s_geo_vao, &s_geo_vbo, geo, 2, GL_GEO_FLOATS);
  layout(&s_tex_vao, &s_tex_vbo, tex, 14, GL_TEX_FLOATS);
  layout(&s_blit_vao, &s_blit_vbo, blit, 1, GL_BLIT_FLOATS);
  p_glGenVertexArrays(1, &s_empty_vao);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- init ------------------------------------------------------------------------------------------

int gl_renderer_init_context(SDL_Window* window) {
  if (s_ctx) return 1;
  gl_renderer_wire_gpu();  // the GPU core selects this renderer's tables through it
  s_win = window;
  // 1. Context.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  s_present_w = s_present_h = 0;
  s_ctx = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!s_ctx) {
    gl_log("kelvane: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
    return 0;
  }
  if (SDL_GL_MakeCurrent(window, s_ctx) != 0) {
    gl_log("kelvane: MakeCurrent failed (%s)\n", SDL_GetError());
    destroy_context();
    return 0;
  }
  // 2. Swap interval; adaptive vsync falls back to plain vsync.
  if (SDL_GL_SetSwapInterval(s_swap_interval) != 0 && s_swap_interval < 0) {
    s_swap_interval = 1;
    SDL_GL_SetSwapInterval(1);
  }
  // 3. Fixed state and identity.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  gl_log_dev("kelvane: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
  s_vendor_nvidia = vendor && std::strstr(vendor, "NVIDIA") ? 1 : 0;
  // Mesa's software rasteriser allocates and frees its vertex buffers on
  // every draw; given back to the system each time, they come back as
  // fresh pages (page faults and zeroing, a third of a frame's CPU time).
  if (renderer && std::strstr(renderer, "llvmpipe")) plat_process_heap_keep_freed(size_t(64) << 20);
  s_glcap_stencil = s_glcap_blend = -1;
  // 4-6. Entry points and the framebuffer redirect.
  const char* missing = nullptr;
  if (!gl_load_entry_points(&missing)) {
    gl_log("kelvane: GL entry point %s missing\n", missing ? missing : "?");
    return pipeline_failed();
  }
  // 7. Presentation texture, programs and interpolation history.
  s_present_tex = gl_new_texture(GL_NEAREST);
  if (!gl_programs_build_present()) return pipeline_failed();
  p_glGenVertexArrays(1, &s_present_vao);
  for (GLuint& t : s_interp_tex) t = gl_new_texture(GL_LINEAR);
  // 8. GPU limits.
  gl_drain_errors();
  GLint tex_max = 0, rb_max = 0, vp[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex_max);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb_max);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
  s_gl_max_dim = 0;
  for (GLint v : {tex_max, rb_max, vp[0], vp[1]})
    if (v > 0 && (s_gl_max_dim == 0 || v < s_gl_max_dim)) s_gl_max_dim = v;
  if (const char* env = std::getenv("PSX_GL_MAX_DIM")) {
    int v = std::atoi(env);
    if (v > 0 && (s_gl_max_dim == 0 || v < s_gl_max_dim)) s_gl_max_dim = v;
  }
  // 9-11. Budget, scale clamp and the high-resolution window decision.
  s_vram_budget = gl_parse_vram_budget(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
  char message[512];
  GlScaleDecision d = gl_scale_decide(s_req_scale, s_gl_max_dim, s_vram_budget, std::getenv("PSX_GL_HIRES_WINDOW"),
                                      message, sizeof message);
  if (message[0]) gl_log("%s", message);
  s_hiw = d.hiw;
  s_scale_clamp_reason = d.reason;
  set_scales(d.out_scale, d.hr_scale);
  // 12. Drawing programs and the conversion buffer.
  s_scale_alloc_retries = 0;
  if (!gl_programs_build_core()) return pipeline_failed();
  s_conv = static_cast<uint8_t*>(std::malloc(1024 * 512 * 4));
  if (!s_conv) return pipeline_failed();
  // 13. The 1x upload and raw-word textures, committed before the large
  // allocations so the driver places them first.
  s_up_tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const uint8_t rgba[4] = {0, 0, 0, 0};
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  s_raw_tex = gl_new_texture(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, 1024, 512, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
  const uint16_t word = 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &word);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glFinish();
  // 14. The internal-resolution surface, one scale lower after each failure.
  for (;;) {
    const int S = s_hr_scale;
    if (alloc_hr_surface(S)) break;
    drop_hr_surface();
    gl_drain_errors();
    if (S <= 1) return pipeline_failed();
    gl_log("kelvane: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S, S - 1);
    ++s_scale_alloc_retries;
    set_scales(S - 1, S - 1);
  }
  // 15. Read-back framebuffer and the window scratch.
  s_hr_alloc = s_hr_scale;
  if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return pipeline_failed();
  if (s_hiw) {
    s_hiw_scratch_tex = gl_new_texture(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (!make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) {
      if (s_hiw_scratch_fbo) p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
      glDeleteTextures(1, &s_hiw_scratch_tex);
      s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
    }
  }
  // 16. Uniforms and their fixed starting values; the draw-state settings.
  gl_programs_fetch_core_uniforms();
  for (GLuint prog : {s_geo_prog, s_tex_prog}) {
    p_glUseProgram(prog);
    bool geo = prog == s_geo_prog;
    gl_set1f(geo ? s_geo_uXscale : s_tex_uXscale, 1.0f);
    gl_set1f(geo ? s_geo_uXcenter : s_tex_uXcenter, 0.0f);
    gl_set1f(geo ? s_geo_uShift : s_tex_uShift, s_shift_hr);
    gl_set1f(geo ? s_geo_uXoff : s_tex_uXoff, 0.0f);
    gl_set1f(geo ? s_geo_uXhalf : s_tex_uXhalf, 512.0f);
  }
  p_glUseProgram(s_blit_prog);
  gl_set1f(s_blit_uShift, s_shift_hr);
  p_glUseProgram(0);
  lod_apply_uniforms();
  accurate_apply_uniforms();
  dither_apply_uniforms();
  // 17. Vertex arrays.
  make_vertex_arrays();
  // 18. Initial contents and bookkeeping.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0xFF);
  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_coh_reset_for_context();
  s_stencil_stale = GlStaleRect{};
  gl_present_reset_for_context();
  wide_reset_for_context();
  s_stencil_valid = 1;
  dyn_reset_for_context();
  s_alloc_scale = 0;
  s_raster_ok = 1;
  // 19. Dynamic-resolution step resources.
  if (s_dyn_on && !s_hiw && !s_cpu_auth_dual && s_hr_scale > 1) {
    if (dyn_resources()) {
      s_alloc_scale = s_hr_scale;
      gl_log("kelvane: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
             s_hr_scale, s_hr_scale);
    } else {
      gl_log("kelvane: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
             s_hr_scale);
    }
  }
  // 20. Ready.
  const char* windowed = s_hiw ? " windowed" : "";
  if (s_cpu_auth_dual)
    gl_log_dev("kelvane: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
               "readback)\n",
               s_out_scale, windowed);
  else
    gl_log_dev("kelvane: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
               "copy/upload)\n",
               s_out_scale, windowed);
  gl_log_dev("kelvane: GL textured batching = %s\n", gl_batch_policy_name());
  return 1;
}

// ---- shutdown ---------------------------------------------------------------------------------------

void gl_renderer_shutdown() {
  if (s_ctx) SDL_GL_MakeCurrent(s_win, s_ctx);
  // 1. The render thread and its profile.
  if (s_rth_on) gl_renderer_render_thread_stop();
  gl_renderer_profile_report();
  // 2. Hooks and caches that point at GL objects.
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  native_surface_clear();
  if (s_ctx) gl_renderer_clear_hd_texture_cache();
  psx_openxr_shutdown();
  if (s_ctx) {
    // 3-5. Stereo, capture, seam preparation, passes, texture banks.
    stereo_gl_free();
    fg_capture_free();
    seam_prep_stop();
    pass_gl_free();
    gl_bank_textures_free();
    // 6-7. Take the context back, bring the CPU copy up to date, destroy.
    gl_rth_acquire("shutdown");
    gl_present_free_bezel();
    gl_present_free_screen_table();
    ensure_cpu();
  }
  destroy_context();
  gl_coh_shutdown();
  // 8. Every other name, size and flag back to zero.
  dyn_reset_statics();
  postfx_reset_statics();
  seam_snap_reset_statics();
  seam_prep_reset_statics();
  pass_reset_statics();
  interp_reset_statics();
  fg_reset_statics();
  rp_reset_statics();
  stereo_reset_statics();
  rthf_reset_statics();
  s_present_w = s_present_h = 0;
  s_win = nullptr;
}

// ---- backend slots of this file -------------------------------------------------------------------------

// The GPU core (re)binds its VRAM at start-up and on every reset, after it
// brought the 1x copy current (or cleared it): that copy is the truth, so
// the GL copy is rebuilt from it, and both rasterisers start from the
// console's power-on draw state.
void glb_init(uint16_t* vram) {
  if (s_raster_ok) gl_flush_batches(kSiteInit);
  gl_twin_flush();  // into the array it was queued for
  s_vram = vram;
  sw_renderer_init(vram);
  sw_renderer_set_scale(1);
  gl_draw_state_reset_registers();
  if (s_raster_ok) gl_coh_restage_from_cpu();
}

int glb_set_scale(int n) {
  s_req_scale = n < 1 ? 1 : n > 32 ? 32 : n;
  sw_renderer_set_scale(1);
  return s_req_scale;
}

int glb_scale() { return s_out_scale; }

int glb_set_texture_filter(int mode) {
  s_tex_filter = (mode >= 0 && mode <= 3) ? mode : 0;
  sw_set_texture_filter(s_tex_filter != 0);
  return s_tex_filter;
}

int glb_texture_filter() { return s_tex_filter; }

int gl_renderer_vendor_is_nvidia() { return s_ctx ? s_vendor_nvidia : 0; }

void gl_renderer_info(GlRendererInfo* out) {
  if (!out) return;
  *out = GlRendererInfo{};
  out->live = s_ctx && s_raster_ok;
  out->req_scale = s_req_scale;
  out->out_scale = s_out_scale;
  out->hr_scale = s_hr_scale;
  out->hr_alloc = s_hr_alloc;
  out->hiw = s_hiw;
  out->max_dim = s_gl_max_dim;
  out->budget = s_vram_budget;
  out->clamp_reason = s_scale_clamp_reason;
  out->alloc_retries = s_scale_alloc_retries;
  out->last_fbo_status = int(s_last_fbo_status);
  out->has_timer_queries = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v &&
                           p_glQueryCounter;
  out->has_fences = p_glFenceSync && p_glWaitSync && p_glDeleteSync;
}

void gl_renderer_test_fail_alloc_above(int scale) { s_test_fail_above = scale < 0 ? -1 : scale; }
