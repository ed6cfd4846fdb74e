// Shared state of the OpenGL renderer. The renderer keeps its state in
// file-level variables that every file of subsystem 9 names directly; each is
// defined in exactly one file, its owner, noted beside the group:
//   gl_context.cpp    context, scale, targets, vertex arrays, capability cache
//   gl_entry.cpp      the GL entry-point table and the framebuffer redirect
//   gl_programs.cpp   the core programs and their uniform locations
//   gl_draw_state.cpp console draw state, draw-state settings, mask stencils
//   gl_vram.cpp       VRAM coherence, transfers, authority modes, events
//   gl_banks.cpp      the mod runtime's texture banks
//   gl_batch.cpp      the flat and textured batches, depth and bloom passes
//   gl_textured.cpp   textured triangles, sampling limits, replacement cache
//   gl_draw.cpp       the draw operations and the per-triangle side channel
// All drawing is in native VRAM pixels (x 0..1023, y 0..511, row 0 at the
// bottom of every GL target); the internal scale S lives only in viewports
// and in the u_shift offsets 0.5 / S - 1/64. Everything here belongs to the
// thread that owns the GL context and takes no lock.
#pragma once
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>

#include "render/gl/gl_interp.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/present_thread.h"

struct SDL_Window;
typedef void* SDL_GLContext;

// ---- entry points (gl_entry.cpp) -------------------------------------------------
// GL 1.1 is called directly through GLVND's libOpenGL, which dispatches to
// whichever context is current (EGL or GLX); everything newer is looked up
// through SDL_GL_GetProcAddress into p_gl + the GL name.
#define GL_REQUIRED_ENTRY_POINTS(X)                                                                   \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                                            \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                            \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                          \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                              \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                    \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                                            \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                          \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                                            \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                              \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                            \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                  \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                  \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                  \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                                                  \
  X(PFNGLUNIFORM4IPROC, glUniform4i)                                                                  \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                  \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                                                  \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                                                  \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                                \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                                                \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                  \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                          \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                      \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                      \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                          \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                          \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                                \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                                                \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                                          \
  X(PFNGLGETBUFFERPARAMETERIVPROC, glGetBufferParameteriv)                                            \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                              \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                      \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                              \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                      \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                      \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                            \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                        \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                      \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                    \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                              \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                    \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                              \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                                      \
  X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv)                                                        \
  X(PFNGLDRAWBUFFERSPROC, glDrawBuffers)
#define GL_OPTIONAL_ENTRY_POINTS(X)                                                                   \
  X(PFNGLGENQUERIESPROC, glGenQueries)                                                                \
  X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                                \
  X(PFNGLENDQUERYPROC, glEndQuery)                                                                    \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                              \
  X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                            \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                          \
  X(PFNGLFENCESYNCPROC, glFenceSync)                                                                  \
  X(PFNGLWAITSYNCPROC, glWaitSync)                                                                    \
  X(PFNGLDELETESYNCPROC, glDeleteSync)                                                                \
  X(PFNGLTEXIMAGE3DPROC, glTexImage3D)

#define GL_DECLARE_ENTRY(type, name) extern type p_##name;
GL_REQUIRED_ENTRY_POINTS(GL_DECLARE_ENTRY)
GL_OPTIONAL_ENTRY_POINTS(GL_DECLARE_ENTRY)
#undef GL_DECLARE_ENTRY
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;  // the driver's own

// Looks every entry point up (the current context's). 0 when a required one
// is missing, with its name in *missing.
int gl_load_entry_points(const char** missing);
void gl_clear_entry_points();
// Installed as p_glBindFramebuffer: binding framebuffer 0 lands in the
// present thread's producer slot while that thread runs.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fbo);

// ---- context, scale and targets (gl_context.cpp) ------------------------------------
extern SDL_Window* s_win;
extern SDL_GLContext s_ctx;
extern int s_raster_ok;
extern int s_vendor_nvidia;
extern uint16_t* s_vram;
extern int s_swap_interval;
extern int s_present_w, s_present_h;

extern int s_req_scale, s_out_scale, s_hr_scale, s_hr_alloc, s_alloc_scale;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason, s_scale_alloc_retries;
extern int s_hiw;
extern float s_shift_hr, s_shift_hi;
extern int s_tex_filter;

extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_up_tex, s_raw_tex, s_raw_fbo;
extern GLuint s_present_tex;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
extern GLuint s_interp_tex[3];
extern uint8_t* s_conv;  // 1024 x 512 x 4 bytes
extern GLenum s_last_fbo_status;

extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo;
extern GLuint s_present_vao, s_empty_vao;

enum : int { GL_GEO_FLOATS = 6, GL_TEX_FLOATS = 27, GL_BLIT_FLOATS = 2 };

// GL capability cache for GL_STENCIL_TEST and GL_BLEND: -1 unknown, 0, 1.
extern int s_glcap_on;
extern int8_t s_glcap_stencil, s_glcap_blend;
// Enables or disables cap (always issues the GL call; records it when the
// cache is on) and reads it back (the record when known, else glIsEnabled).
void glcap_set(GLenum cap, int on);
int glcap_enabled(GLenum cap);

// A new texture bound on unit 0 with the given filter, clamped to its edges.
GLuint gl_new_texture(GLint filter);
// 1 when fbo came out complete (status kept in s_last_fbo_status).
int make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer);
// Grows an RGBA8 scratch texture to at least want_w x want_h (see
// gl_context.cpp); 1 when it is that large afterwards.
int stage_tex_grow(GLuint tex, int* w, int* h, int want_w, int want_h, const char* purpose, int* warned);
void gl_drain_errors();
// A full-viewport triangle from the vertex index (no attributes).
void gl_draw_fullscreen_triangle();

// The scale decision of context creation, as a pure function of the request,
// the GPU limit and the budget (tests drive it directly). hires_env is
// PSX_GL_HIRES_WINDOW (null when unset). The log line, when one is due, goes
// into message.
struct GlScaleDecision {
  int out_scale, hr_scale, reason, hiw, full_scale, window_scale;
};
GlScaleDecision gl_scale_decide(int req, int max_dim, uint64_t budget, const char* hires_env, char* message,
                                size_t message_len);
// PSX_GL_VRAM_BUDGET_MB: decimal MiB, digits only, at most 16,777,216; "0" is
// no budget; anything else (or absent) is the 2048 MiB default. Bytes.
uint64_t gl_parse_vram_budget(const char* value);

// ---- programs (gl_programs.cpp) ---------------------------------------------------------
GLuint compile_shader(GLenum type, const char* source);
GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source);
// Builds the two presentation programs (step one of context creation) and
// the six drawing programs; 0 when any fails.
int gl_programs_build_present();
int gl_programs_build_core();
void gl_programs_fetch_core_uniforms();
void gl_programs_reset();
// The presentation's full-screen-triangle vertex stage (texture coordinates
// from u_uv_rect, v_uv out), which post effects and interpolation share.
const char* gl_present_vertex_source();

extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
    s_stencil_prog;
// Uniform locations, named after program and uniform (-1: absent, skipped).
extern GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp,
    s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanlineStrength,
    s_present_uScanlineLines, s_present_uScanlineScale;
extern GLint s_interp_uPrev, s_interp_uCurr, s_interp_uAlpha, s_interp_uBlendMode, s_interp_uGamma,
    s_interp_uUvRect, s_interp_uScanline, s_interp_uScanlineStrength, s_interp_uScanlineLines,
    s_interp_uScanlineScale;
extern GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias, s_geo_uBcls,
    s_geo_uBadd, s_geo_uDither, s_geo_uAccurate;
extern GLint s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uZbias, s_tex_uSemipass,
    s_tex_uSemimode, s_tex_uMaskset, s_tex_uAniso, s_tex_uDither, s_tex_uAccurate, s_tex_uBcls, s_uVram,
    s_uPalette, s_uHdTexture;
extern GLint s_blit_uShift, s_blit_uSrc, s_blit_uSrcDiv, s_blit_uSrcOff, s_blit_uStpPass, s_blit_uMaskset;
extern GLint s_blit_hi_uShift, s_blit_hi_uXoff, s_blit_hi_uXhalf, s_blit_hi_uSrc, s_blit_hi_uSrcDiv,
    s_blit_hi_uSrcOff, s_blit_hi_uStpPass, s_blit_hi_uMaskset;
extern GLint s_pack_uHr, s_pack_uScale;
extern GLint s_stencil_uSrc, s_stencil_uOff;

// The presentation program for a sampling mode (0 plain, 1 sharp bilinear,
// 2 bicubic, 3 area resolve) with or without chroma smoothing, and where its
// uniforms are: without chroma, a variant with the mode built in (a software
// rasteriser runs every branch of a shader, so the general program costs
// all four modes and the chroma taps on every pixel); else, or when the
// variant did not build, the general s_present_prog.
struct GlPresentLocations {
  GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma, scanline, scanline_strength, scanline_lines,
      scanline_scale;
};
GLuint gl_present_program(int mode, int chroma, const GlPresentLocations** locations);
extern GLuint s_present_mode_prog[4];

// The textured program in a nearest-only variant (no replacement images,
// filters or level of detail) for the batches that need nothing else: a
// software rasteriser runs every branch of a shader, so the full program
// costs every path on every fragment. 0 when it did not build (the full
// program then draws everything). The uniforms a textured draw sets, as
// each variant keeps them.
extern GLuint s_tex_fast_prog;
struct GlTexLocations {
  GLint shift, xoff, xhalf, xscale, xcenter, zbias, semipass, semimode, maskset, bcls, dither, accurate, vram,
      palette, hd;
};
extern GlTexLocations s_texf_loc;
GlTexLocations gl_tex_locations_full();
// Variants of the geometry program for flat batches without bloom-source
// passes, depth or perspective (every w 1), [dither] (0: dithering compiled
// out): the plain one draws a batch of one class, the mixed one a batch
// that mixes opaque primitives with averaging, additive and quarter ones in
// one dual-source pass. 0 when they did not build; their uniforms go by the
// same names as the textured programs' (those they lack stay -1).
extern GLuint s_geo_plain_prog[2], s_geo_mixed_prog[2];
extern GlTexLocations s_geo_plain_loc[2], s_geo_mixed_loc[2];

// One-pass variants of the nearest-only program, [kind][dither]: kind 0 an
// opaque batch, 1 a dual-source batch, each drawing its single colour pass
// without bloom-source passes; dither 0 with dithering compiled out. The
// affine ones draw batches without perspective (every w 1).
extern GLuint s_tex_pass_prog[2][2], s_tex_affine_prog[2][2];
extern GlTexLocations s_texp_loc[2][2], s_texa_loc[2][2];
// The nearest-only program for a batch of blend class `cls` drawn now: a
// one-pass variant when the batch qualifies (an affine one for an `affine`
// batch), else the nearest-only program (0 when it did not build); its
// uniform locations in *loc.
GLuint gl_tex_fast_program(int cls, int check_mask, int affine, const GlTexLocations** loc);
// Every nearest-only program that built, for uniforms they share.
enum : int { GL_TEX_FAST_PROGRAMS_MAX = 9 };
int gl_tex_fast_programs(GLuint* progs, const GlTexLocations** locs);

// Uniform setters that skip an absent location.
inline void gl_set1i(GLint loc, int v) {
  if (loc >= 0) p_glUniform1i(loc, v);
}
inline void gl_set1f(GLint loc, float v) {
  if (loc >= 0) p_glUniform1f(loc, v);
}

// ---- draw state (gl_draw_state.cpp) -------------------------------------------------------
extern int s_semi_en, s_semi_mode, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_dither_bit;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_off_x, s_off_y;
extern int s_dither_mode, s_tex_lod, s_tex_aniso, s_accurate_blend;
extern int s_stencil_valid;
struct GlStaleRect {
  int x0, y0, x1, y1;  // native VRAM pixels, inclusive
  int on;
};
extern GlStaleRect s_stencil_stale;
// Counts of stencil rebuilds (whole targets, tiles), for diagnostics.
extern uint64_t s_stencil_rebuilds, s_stencil_rebuild_tiles;

void apply_psx_blend(int mode);
void mask_stencil_ex(int set_mask, int check_mask);
void mask_stencil_set(int check_mask);  // mask_stencil_ex with set_mask 1
void rebuild_mask_stencils();
void rebuild_target_stencil(GLuint fbo, int width, int height);
void rebuild_target_stencil_tiled(GLuint fbo, int width, int height, int x, int y, int w, int h);
void lod_apply_uniforms();
void accurate_apply_uniforms();
void dither_apply_uniforms();
// Back to the console's power-on draw state: the registers only, or with
// the stencil bookkeeping.
void gl_draw_state_reset_registers();
void gl_draw_state_reset_console();

// ---- VRAM coherence and transfers (gl_vram.cpp, gl_banks.cpp) ----------------------------
// Two copies of VRAM: the GPU core's 1x array (s_vram, the CPU copy) and the
// GL copy (s_hr_tex at the internal scale, s_raw_tex packed 16-bit words,
// s_up_tex staging CPU pixels). Rectangles are inclusive VRAM pixels.
struct GlDirtyRect {
  int32_t x0, y0, x1, y1;
  int32_t valid;
};
// Sets an invalid record to the rectangle, or widens a valid one over it.
void dirty_add(GlDirtyRect* r, int x0, int y0, int x1, int y1);
extern GlDirtyRect s_pack_dirty;   // s_hr_tex newer than s_raw_tex
extern GlDirtyRect s_cpu_dirty;    // the GL copy newer than the CPU copy ...
extern int s_gpu_dirty;            // ... and a read-back owed (all VRAM when s_cpu_dirty is invalid)
extern GlDirtyRect s_d24_skip_fb;  // 24-bit scan-out band kept out of the GL copy
enum : int { GL_UP_RECTS = 16 };
extern int s_up_rects[GL_UP_RECTS][5];  // x0, y0, x1, y1, in use
extern int s_up_nrects;
extern int s_cpu_auth_dual;         // dual raster: the software rasteriser is the 1x authority
extern int s_hd_native_authority;   // HD-texture authority: the CPU copy is the truth
extern int s_depth24_skip_up;       // the display is in 24-bit mode
extern int s_hd_authority_pending;  // HD authority asked for while a GP0 A0h upload is open
extern uint64_t s_rt_up_diag[6];    // flushes, rectangles, pixels, conversion, upload, blit ticks
extern uint64_t s_texture_upload_bytes;  // bytes of VRAM uploaded to the textures, both copies
extern uint64_t s_probe_dirty_marks;
extern GLuint s_raw_pbo;

// One coherence event, 16 bytes as handed out.
struct GlCohEvent {
  uint32_t frame;
  uint8_t kind, zero0;
  int16_t x0, y0, x1, y1;
  uint16_t zero1;
};
static_assert(sizeof(GlCohEvent) == 16, "coherence records are 16 bytes");
enum : int {
  GL_COH_UPLOAD = 1, GL_COH_FILL, GL_COH_COPY_SRC, GL_COH_COPY_DST, GL_COH_DRAW, GL_COH_PACK,
  GL_COH_READBACK, GL_COH_PRESENT, GL_COH_GUEST_UPLOAD, GL_COH_PEEK
};
void coh_record(int kind, int x0, int y0, int x1, int y1);
// Sets the present-dirty tiles over a rectangle (clamped to VRAM).
void present_dirty_mark(int x0, int y0, int x1, int y1);

void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void ensure_cpu();
// Before a textured draw: packs when the page (page_x -1: none) or CLUT it
// samples is stale in s_raw_tex. depth 0 4-bit, 1 8-bit, 2 15-bit.
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void depth24_upload_policy();
void depth24_mark_scanout_band();
// A GL-side write of a region: packed texture stale there and, outside the
// CPU-authority modes, a read-back owed.
void gl_mark_write(int x0, int y0, int x1, int y1);
// Whether the CPU copy must be drawn by the software rasteriser too.
int gl_cpu_copy_drawn();
// Runs a software-rasteriser call with faithful authority on under HD
// authority, as the CPU-copy rule asks.
void gl_sw_begin(int* saved);
void gl_sw_end(int saved);
// ---- the software twin (gl_twin.cpp) -------------------------------------------------------
// The CPU copy's share of a draw, as the arguments of the software
// rasteriser's call: drawn at once, or under HD-texture authority queued and
// drawn before the copy is read or written where the draw touches it.
enum : uint8_t {
  GL_TWIN_FLAT_TRI, GL_TWIN_GOURAUD_TRI, GL_TWIN_TEX_TRI, GL_TWIN_SHADED_TEX_TRI, GL_TWIN_FLAT_RECT,
  GL_TWIN_TEX_RECT, GL_TWIN_TEX_RECT_SCALED, GL_TWIN_LINE, GL_TWIN_SHADED_LINE, GL_TWIN_FILL, GL_TWIN_COPY
};
struct GlTwinCmd {
  uint8_t kind;
  int32_t a[19];  // the call's arguments in order
};
struct GlTwinStats {
  uint64_t queued, dropped, run, flushes, rows_copied;
};
void gl_twin_draw(const GlTwinCmd& c);
// Draws everything queued into the bound array.
void gl_twin_flush();
// Before the array is written (or read and written) over a rectangle that
// wraps as a transfer does, and before it is only read there.
void gl_twin_settle(int x, int y, int w, int h);
void gl_twin_settle_read(int x, int y, int w, int h);
// Before the page and CLUT a textured draw names are read (texture hashing).
void gl_twin_settle_texture(uint16_t page, int clut_x, int clut_y);
// Rows written into the bound array since the last copy or forget: the
// render side's private copy hands back only those. Transfers and pixel
// writes note theirs; the twin notes its own.
void gl_twin_note_write(int x, int y, int w, int h);
void gl_twin_copy_written(uint16_t* dst, const uint16_t* src);
void gl_twin_forget_written();
int gl_twin_queued();
void gl_twin_get_stats(GlTwinStats* out);
// Draws the twin at once in every mode (PSX_GL_TWIN_EAGER=1 does it from
// start-up): the reference the late drawing must equal.
void gl_twin_set_eager(int on);

void gl_coh_reset_for_context();  // whole VRAM pending upload, dirty state cleared
// The CPU copy became the truth (a GPU reset): debts dropped, all of it
// queued for upload.
void gl_coh_restage_from_cpu();
void gl_coh_shutdown();
// Draws (x0, y0)-(x1, y1) in native pixels as two triangles with the bound
// blit-style program (a_pos only).
void gl_blit_quad(float x0, float y0, float x1, float y1);

// Texture banks of the mod runtime.
extern GLuint s_selected_bank_tex;
extern int s_selected_bank_live_clut;
void gl_bank_textures_free();

// ---- batching (gl_batch.cpp) ----------------------------------------------------------------
// Flat vertex: position in native VRAM pixels, colour, and the code in a
// (mask bit, dither, PGXP depth; see gl_batch.cpp).
struct GlFlatVertex {
  float x, y, r, g, b, a;
};
static_assert(sizeof(GlFlatVertex) == GL_GEO_FLOATS * 4, "flat vertex layout");
// Textured vertex, attribute locations 0-13 of the textured program in order.
struct GlTexVertex {
  float x, y;            // a_pos
  float u, v;            // a_uv
  float r, g, b, a;      // a_col: modulation / 255, a = 1 or the PGXP depth code
  float page_x, page_y;  // a_tpage
  float clut_x, clut_y;  // a_clut
  float depth;           // a_depth: 0 4-bit, 1 8-bit, 2 15-bit
  float raw;             // a_raw
  float limits[4];       // a_limits: u min, v min, u max, v max
  float semi;            // a_semi: 0 opaque, mode + 1; + 8 dither-eligible
  float q;               // a_q: perspective weight, 0 affine
  float twin;            // a_twin: GP0 E2h bits 0-19
  float hd_source[4];    // a_hd_source
  float hd_mode;         // a_hd_mode
  float filter;          // a_filter: sampling mode, + 16 level of detail
};
static_assert(sizeof(GlTexVertex) == GL_TEX_FLOATS * 4, "textured vertex layout");

enum : int { GL_FB_MAX = 8190, GL_FB_LINES = 1365, GL_TB_MAX = 8190 };
extern GlFlatVertex s_fb[GL_FB_MAX + 2 * GL_FB_LINES];
extern int s_fb_n, s_fb_mode, s_fb_semi, s_fb_mask, s_fb_gate, s_fb_depth, s_fb_b3d;
// The open flat batch holds primitives of more than one class (one
// dual-source draw); every vertex of it carries its class in its code.
extern int s_fb_mixed, s_fb_coded;
extern int s_fb_projective;  // a vertex of the flat batch has a w other than 1
extern int s_tb_projective;  // a triangle of the textured batch has a w other than 1
extern GlFlatVertex s_fbl[2 * GL_FB_LINES];  // line endpoints beside their quads (window tiles)
extern int s_fbl_at[GL_FB_LINES];
extern int s_fbl_n;
extern GlFlatVertex s_fbs[GL_FB_MAX];  // flat spill batch (seam fill)
extern int s_fbs_n;
extern GlTexVertex s_tb[GL_TB_MAX], s_tbs[GL_TB_MAX];
extern int s_tb_n, s_tbs_n;
// First vertex of the open textured batch in s_tb: the vertices before it
// belong to batches already closed and counted that share its draw;
// s_tb_mixed: those hold the opaque class beside class 4 (drawn as class 4).
extern int s_tb_run, s_tb_mixed;
extern int s_tb_semi, s_tb_mask, s_tb_filter, s_tb_gate, s_tb_twin[4], s_tb_depth, s_tb_b3d, s_tb_bank_live_clut;
extern GLuint s_tb_bank_tex, s_tb_hd_tex;
// The open textured batch needs the full program; the nearest-only variant
// is bound (tex_draw_passes_ex then sets its uniforms).
extern int s_tb_full;
extern bool s_tex_fast_bound;
extern const GlTexLocations* s_tex_fast_loc;  // the bound nearest-only program's, while s_tex_fast_bound
// The uniform locations of the textured program bound for the batch.
GlTexLocations gl_tex_locations_bound();

// Flush statistics: per call site (table 0 textured, 1 flat) and, for the
// textured batch, per reason.
struct GlBatchSite {
  uint32_t site;
  uint64_t count;
};
extern GlBatchSite s_batch_sites[2][128];
extern uint64_t s_batch_reason[8], s_batch_total;
extern uint64_t s_scene_prims, s_scene_prims_tex;
extern uint64_t s_batch_flush_calls;  // gl_flush_batches calls, whatever the batches held
extern uint64_t s_batch_tex_draws;    // textured flushes that reached GL (batches may share one)
extern uint64_t s_batch_flat_draws;   // flat flushes that reached GL (classes may share one)
enum : int {
  GL_FLUSH_KEY_TEXTURE = 0, GL_FLUSH_CLASS, GL_FLUSH_MASK_SET, GL_FLUSH_FILTER, GL_FLUSH_GATE, GL_FLUSH_WINDOW,
  GL_FLUSH_CAPACITY, GL_FLUSH_DEPTH
};

// PGXP depth bookkeeping.
extern int s_depth_used, s_depth_need_clear, s_depth_need_reason;
extern float s_depth_prev_avg;
extern uint64_t s_depth_tris, s_depth_clears, s_depth_clear_reason[5];

// Flushes the flat batch, then the textured one; `site` names the call site
// in the flush statistics.
void gl_flush_batches(int site);
// Takes down the draw state a batch flush left up (gl_batch.cpp says why).
void gl_batch_gl_close();
void flush_flat_batch_site(int site);
void flush_tex_batch_site(int site);
void flush_flat_batch_impl();
void flush_tex_batch_impl();
void batch_site_count(int table, int site);
// Requests a depth-layer clear for `reason` when PGXP depth was used since
// the last one.
void depth_request_clear_if_used(int reason);
// Before a triangle drawn in depth mode: may clear the depth layer.
void depth_before_tri(const float z[3]);
// The depth passes around a batch draw (mode 1 test, 2 layer clear).
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int vertex_count);
// Appends one flat triangle (vertices complete) under the given key.
// ix, iy: the triangle's integer coordinates, which seam snapping measures
// depth-mode triangles with (null: no snapping).
void batch_flat_triangle(const GlFlatVertex v[3], int semi, int gate, int depth_mode, int b3d,
                         const int* ix = nullptr, const int* iy = nullptr);
// Appends a line's 6-vertex quad (depth 0; gate and b3d of the batch kept).
void batch_flat_line_quad(const GlFlatVertex v[6], int semi, int line_index_wanted, const GlFlatVertex ends[2]);
struct GlTexKey {
  int cls, brk;            // batch class and break flag of the policy
  int mask_set, filter, gate, twin[4], depth, b3d, live_clut;
  GLuint bank, hd;
};
void batch_tex_triangle(const GlTexVertex v[3], const GlTexKey& key, const int* ix = nullptr, const int* iy = nullptr);
void bind_textured_resources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex);
void tex_draw_passes_ex(int n, int cls, int set_mask, int check_mask, int report_stale, int b3d);
void bcls_begin(int additive);
void bcls_end_geo(int semi, int set_mask, int check_mask);
// The bloom-source passes of flat geometry already drawn with the geometry
// program (its vertices bound): the batch's own draw, and its second draws
// into native-wide surfaces and window tiles, which present it too.
void flat_bloom_passes_ex(int n, int semi, int b3d, int set_mask, int check_mask);
// The internal-resolution target with the drawing area as scissor.
void batch_target_begin();
void gl_batch_reset_for_context();
// Vertices for the bound s_geo_vbo or s_tex_vbo, written over the start of
// a store of at least a full batch's size.
void gl_stream_vertices(GLuint vbo, const void* data, size_t bytes);

// ---- textured drawing (gl_textured.cpp) -------------------------------------------------------
enum : int { GL_PRIM_TRIANGLE = 0, GL_PRIM_RECT = 1, GL_PRIM_PROJECTED = 2 };
// One textured triangle: integer vertices and texels (the side channel may
// replace them with precise ones), colours r, g, b per vertex / 255 (128 =
// unity), the page word, CLUT, raw flag, semi mode or -1, and the sampling
// limits when the caller computed them.
void gpu_textured_triangle(const int x[3], const int y[3], const int u[3], const int v[3], const float rgb[9],
                           uint16_t page, int clut_x, int clut_y, int raw, int semi, const int* limits, int kind);
// Limits (u min, v min, u max, v max) of an affine or perspective triangle,
// shifting all t by 1 on an axis sampled from its high end; and of a
// rectangle from its start and end texels.
void tex_triangle_limits(const int x[3], const int y[3], int u[3], int v[3], int perspective, int out[4]);
void tex_rect_limits(int u0, int v0, int u1, int v1, int out[4]);
// The replacement-image GL cache.
struct GlHdCacheEntry {
  uint64_t key, generation, stamp;
  GLuint tex;
  uint64_t bytes;
  int w, h;
};
enum : int { GL_HD_CACHE_ENTRIES = 256 };
extern GlHdCacheEntry s_hd_gl_cache[GL_HD_CACHE_ENTRIES];
extern uint64_t s_hd_gl_cache_bytes, s_hd_gl_cache_clock;
extern uint64_t s_hd_gl_cache_budget;  // bytes; 128 MiB
GLuint gl_placeholder_texture();
void gl_textured_reset_for_context();

// ---- draw operations (gl_draw.cpp) -----------------------------------------------------------
// The per-triangle side channel.
extern int s_pc_valid, s_pz_valid, s_pq_valid, s_projected_uv_valid;
extern float s_pc_x[3], s_pc_y[3], s_pz[3], s_pq[3], s_projected_u[3], s_projected_v[3];
extern int s_prim_shaded, s_prim_rect;
// Semi mode of the primitive being drawn: the mode when it is semi-transparent, else -1.
int gl_prim_semi();
// Common geometry prologue: flushes the batch of the other kind, brings
// pending uploads up, counts, marks and records a primitive whose inclusive
// bounding box is given (before clipping).
void gl_prim_prologue(int x0, int y0, int x1, int y1, int textured);
// One segment of a fill: cleared colour and stencil, marked.
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
// The six vertices covering one native pixel across the line, end pixels
// included.
void line_to_quad(const GlFlatVertex& a, const GlFlatVertex& b, GlFlatVertex out[6]);

// ---- presentation (gl_present.cpp) ------------------------------------------------------
// Present paths: -1 invalid (the next present is never skipped), 0 VRAM
// rectangle, 1 native-wide surface, 2 CPU frame, 3 blank, 4 interpolated
// pair, 5 stereo pair.
enum : int {
  GL_PATH_INVALID = -1, GL_PATH_VRAM = 0, GL_PATH_WIDE, GL_PATH_CPU, GL_PATH_BLANK, GL_PATH_INTERP, GL_PATH_STEREO
};
extern uint64_t s_present_dirty[32];  // bit c of word r: VRAM tile (16c, 16r) changed since last shown
extern int s_last_present_path;
extern int s_force_present_remaining;
extern int s_aspect_num, s_aspect_den;
extern float s_present_gamma;
extern int s_scanline_on;
extern float s_scanline_strength;
extern uint64_t s_probe_swap, s_probe_skip;
// The last requested VRAM rectangle relative to the display start.
extern int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
// The native floating screen (OpenXR): on, a submission pending, and the
// viewport (x, y, w, h) of the last present.
extern int s_native_surface_enabled, s_native_surface_pending;
extern int s_native_surface_rect[4];
void gl_present_reset_for_context();  // every present-dirty tile set, no last path
void gl_present_free_bezel();
// The texture unit of the screen model's colour table (u_screen_table).
enum { GL_SCREEN_TABLE_UNIT = 5 };
// Deletes the screen model's colour table and forgets its uniforms.
void gl_present_free_screen_table();
// Zeroes the names of what presentation and composition made (they went
// with the context).
void gl_present_forget_objects();
void gl_compose_forget_objects();
// The window's size in pixels; 0 when there is no window or it has no area.
int gl_window_size(int* w, int* h);
// Draws source rectangle (sx, sy, sw, sh) of a texture of (tex_w, tex_h)
// source units into window viewport (vx, vy, vw, vh) of framebuffer 0 with
// the presentation program: area resolve when a scale above 1 shrinks the
// source by more than 1.25, else nearest or linear; top_down puts row sy
// at the top; gamma on request; scanlines for top-down sources.
void present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                         int vx, int vy, int vw, int vh, int top_down, int apply_gamma, float scale);
// BGRA pixels (rows top first) into a texture bound on unit 0: specified
// anew when the size differs from (*tex_w, *tex_h), else updated in place.
void gl_upload_bgra(GLuint tex, int* tex_w, int* tex_h, const uint32_t* pixels, int w, int h);
// Scanline uniforms of the bound presentation program: on only when the
// setting is on and all three counts are positive.
void present_set_scanline(const GlPresentLocations& L, int lines, int source_rows, int output_rows);
// The plain presentation program bound: no sharpening, chroma or
// scanlines, the given gamma and UV rectangle.
void present_program_plain(float gamma, float u0, float v0, float u1, float v1);
extern int s_present_last_mode;  // sampling mode of the last presentation draw (tests)
// For presents drawn outside this file (interpolation): the window cleared
// around viewport v and the bezel under it; then the record of an
// interpolated present (post effects, telemetry, the present ring).
void present_window_prepare(const GlViewport& v, int W, int H);
void present_interp_record(int cap_w, int cap_h, const GlViewport& v);

// ---- composition and swap (gl_compose.cpp) ------------------------------------------------
// The four overlay images that travel with a present recorded for the
// render thread; there they replace the live host queries.
struct GlOverlaySnapshot {
  int valid;
  int needs_present;          // the on-screen display asked for this frame
  const uint32_t* pixels[4];  // OSD, volume, rewind strip, menu overlay (BGRA)
  int width[4], height[4];
  float rewind_slide;
};
extern GlOverlaySnapshot s_rth_ov;
// A schedule for the next present (present thread).
extern PsxPtTiming s_pt_next_timing;
extern int s_pt_next_timing_set;
extern uint64_t s_swaps_total;
extern uint32_t s_pt_interval_gen;
// Composes the host's layers over the picture in framebuffer 0 and swaps.
void gl_swap_with_osd();
void gl_swap_now();
void gl_present_swap();

// ---- owned by the renderer's other files ------------------------------------------------
// Declared here so this core can call them; until their files land, weak
// stand-ins in gl_*_standin.cpp answer "nothing to do".
// Native-wide surfaces and high-resolution windows.
void wide_reset_for_context();
// Rebuilds the mask stencils of the active native-wide surfaces: whole
// surfaces at output scale 1, else their stale rectangles.
void wide_rebuild_stencils(int whole);
int wide_target_current();      // a native-wide target is current
extern int s_wide_suppress;     // a full-width backdrop is being drawn
// The backdrop gate of a primitive from its vertex x coordinates.
int bd_prim_gate(const float* xs, int n, int textured);
// Makes the wide mask stencil ready before a draw that checks it.
void wide_stencil_ready();
// Second draw of a flushed batch into the current wide target.
void wide_redraw_flat(const GlFlatVertex* v, int n, int semi, int mask_set, int gate, int depth);
void wide_redraw_tex(const GlTexVertex* v, int n, int cls, int mask_set, int gate, int depth, int b3d);
// A flat rectangle reaching across the visible wide width from the base
// (x <= base and x + w - base >= W), and the band that then covers the
// whole wide surface.
int wide_backdrop_rect(int x, int w);
void wide_backdrop_band(int y, int h, int semi, int mask_set);
// The wide view's x extent (base - view shift - offset to that plus the
// wide width); 0 without a wide target.
int wide_view_span(int* left, int* right);
// Drains the deferred draw queue of the high-resolution windows.
void hiw_drain();
int hiw_tiles_active();
// Enter and leave the internal-resolution target: bound, viewport, scissor
// on (the drawing area within the open pass when with_area); leaving resets
// blend, stencil, scissor, program, vertex array and framebuffer.
void hr_begin(int with_area);
void hr_end();
// Where primitives may land, in VRAM units: the drawing area (x, y, w, h,
// negative extents taken as 0), narrowed to the open render pass's
// rectangle while one runs, so that no pass draws into the picture outside
// its rectangle (which its restore would not put back).
void draw_clip_rect(int* x, int* y, int* w, int* h);
// The rows [*top, *top + *height) narrowed to the open pass's rows.
void pass_clip_rows(int* top, int* height);
// The same VRAM change repeated in every high-resolution window tile.
void hiw_upload_rects(const int (*rects)[5], int n);
void hiw_fill_segment(int x, int y, int w, int h, float r, float g, float b);
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void hiw_clear_band(int x0, int y0, int x1, int y1);
// Hands a flushed batch to the window queue; 1 when queued.
int hiw_enqueue_flat(const GlFlatVertex* v, int n, int semi, int mask_set, int depth);
int hiw_enqueue_tex(const GlTexVertex* v, int n, int cls, int mask_set, GLuint vram, GLuint palette, GLuint hd,
                    int depth);
void flat_batch_draw_hr_lines(int vertex_count, int line_count);
// Rebuilds the part of a stale rectangle (native pixels, inclusive) that
// falls in each high-resolution window tile.
void hiw_rebuild_stencil_rect(int x0, int y0, int x1, int y1);
// What presentation reads of the native-wide surfaces and window tiles:
// the wide width (0: off), the four surface slots (framebuffer 0: free) with
// the base each serves and its allocation scale, their used row range under
// dynamic resolution, and the fast wide path.
extern int g_wide_w;
extern GLuint s_wide_fbo[4], s_wide_tex[4];
extern int s_wide_base[4], s_wide_as[4];
extern int s_dyn_wide_y0[4], s_dyn_wide_y1[4];
extern int g_wide_off;  // the margin on each side of a wide surface
extern int s_wide_fast;
// Makes a wide surface's 4:3 centre the VRAM picture before it is shown.
void wide_blit_center(GLuint dst_fbo, int base);
// Publishes the per-frame backdrop counters and the native-wide state for
// the widescreen debug view, and starts the next frame's counts.
void wide_present_publish();
// The window tile covering columns x..x+w: its texture, framebuffer, the
// rectangle's tile-local x and the tile's width; 0 when there is none.
int hiw_ensure(int x, int w, GLuint* tex, GLuint* fbo, int* local_x, int* tile_w);
extern int s_hiw_last_x0, s_hiw_last_x1;  // columns of the last presented window
// The size of a frame capture in window-tile mode (w, h outside it).
void hiw_capture_size(int w, int h, int four_by_three, int* out_w, int* out_h);
// Renderer settings.
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_twin_batching;
extern float s_pgxp_depth_threshold;
// Render and present threads.
extern int s_rth_on;
extern int s_pt_on;
extern int s_rth_a0_open;  // a GP0 A0h upload is open (recording)
extern int s_rthm_scale;   // the internal scale as the render thread has it (main-thread mirror)
int gl_rth_is_render_thread();
int gl_rth_holds_context();
// Records a peek for the render thread; 0 when it cannot be recorded.
int rth_record_fbo_peek(int x, int y, int w, int h, uint16_t* out);
int rth_wide_target_recorded();  // a native-wide target recorded with the frame
// Records a projected triangle (216-byte payload); 0 when not recorded.
int rth_record_projected(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int semi,
                         int perspective);
GLuint pt_target_fbo();
// Takes the GL context back from the render thread for a main-thread caller
// named `label`; nothing when the render thread is off, the caller is it or
// already holds the context.
void gl_rth_acquire(const char* label);
void gl_renderer_profile_report();
// Recording presents for the render thread: whether the call in progress is
// recorded, the presentation record (op 31 VRAM, 32 wide; 0 when it could
// not be reserved), and whether the recording mirror knows a wide surface
// with this base.
int rth_record_mode();
int rth_record_present(int op, int count, const int32_t* args);
int rth_mirror_has_wide_base(int base);
// Swap timing on the render thread (ns), and its GPU frame-time query
// around the wait for a returned present slot: ending it answers 1 when a
// query was open, and the next one of the frame's group begins after.
extern uint64_t s_rthf_swap_ns;
int rth_swap_query_end();
void rth_swap_query_begin_next();
// The present thread (present_thread.h carries its fences as payloads): the
// framebuffers of its 8 slots, and back to direct swaps.
GLuint pt_slot_fbo(int slot);
void pt_end();
// The present epoch: starts at 1, never 0; queued timed presents of an
// older epoch are dropped.
extern uint64_t s_pt_epoch;
// Rendering enhancements on this renderer.
extern int s_dyn_on;
extern int s_dyn_pending;             // an internal-scale step waits for the next present
extern PsxGlDynresStats s_dyn_stats;    // written under s_dyn_stats_lock
extern unsigned char s_dyn_stats_lock;  // spin flag: exchange 1 to take, store 0 to release
// The rescale to scale n (clamped to the ceiling): 1 when done or nothing
// to do; 0 when refused, or deferred (pending) while a render pass is open.
int dyn_apply(int n);
void dyn_apply_pending();             // the pending step, if any, now
void dyn_note_swap(uint64_t ticks);   // one swap of that many counter ticks in the host ledger
// The ticks the last swap took while dynamic resolution was on: an
// interpolated present books only its work beyond its swap.
extern uint64_t s_dyn_last_swap_ticks;
// Host-ledger time (performance-counter ticks) while dynamic resolution is
// on: 0 the interpolation presenter's idle wait, 1 render-pass cost, 2 one
// interpolated present's work beyond its swap.
void dyn_note_ledger(int field, uint64_t amount);
// Operation 36 on the render thread: scale, then the display's disabled
// flag, x, y, width and visible height when it was recorded.
void dyn_exec_recorded_step(const int32_t* args);
extern int s_dyn_rth_disp[5], s_dyn_rth_disp_valid;
// The largest live scale not above s that the GPU limit and the memory
// budget allow (0: unknown / none); 1 below 2.
int gl_live_scale_limit(int s, int max_dim, uint64_t budget);
// A new internal-resolution surface (colour, depth-stencil, framebuffer)
// for scale S; 0 with nothing left allocated when it cannot be made.
int gl_alloc_hr_surface(int S, GLuint* tex, GLuint* rb, GLuint* fbo);
// Temporal interpolation: configured, suspended, its history, the capture
// of a presented frame and the presenter of the interval it began.
extern int s_interp_enabled, s_interp_suspended;
void interp_reset_history_unlocked();
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int new_frame);
void interp_present_source_interval();
// One interpolated present at weight alpha (1.0 in hold mode), and the
// pair presenter under it, which render-pass generations also use.
void interp_present(float alpha);
void interp_present_pair(GLuint prev, GLuint curr, float alpha, int blend);
// Benchmarks: called with each in-between present's due time and the time
// it started (performance-counter ticks; main-thread presents only), and
// the presenter's waits so far (all of it, and the spun part).
extern void (*s_interp_probe)(uint64_t due, uint64_t at);
void interp_wait_ticks(uint64_t* idle, uint64_t* spin);
// Post effects: bloom strength, the player's preset path, the anti-aliasing
// mode and the depth image switch; the chain over a window rectangle and
// the sources it reads.
extern float s_bloom;
extern char s_pfx_user_path[1024];
extern int s_post_aa, s_pfx_depth_on;
void postfx_present(int fresh, int real_frame, int x, int y, int w, int h);
void postfx_note_source(GLuint fbo, GLuint tex, float src_w, float src_h, float x, float y, float w, float h);
void postfx_note_center(GLuint fbo, GLuint tex, float src_w, float src_h, float x, float y, float w, float h,
                        float ctr_x, float out_w);
void postfx_capture_temporal_source(int x, int y, int w, int h);
// Tests: the mask image (w x h bytes, bottom row first); 0 when none fits.
int postfx_test_read_mask(uint8_t* out, int w, int h);
// Tests: 0 makes every later mask an upright copy, as when the picture is
// not the surface pixel for pixel; 1 (the default) lets the built-in
// passes read the surface's mask itself when it is.
void postfx_test_mask_direct(int on);
// Frame generation's real-frame hand-off: it asks for the real frame, the
// frame being presented was generated, its flips, the kept copy, and the
// swap time average it plans with (seconds).
extern int s_fg_capture_real, s_fg_presenting;
extern uint64_t s_fg_flips;
extern GLuint s_fg_real_tex, s_fg_real_fbo;
extern int s_fg_real_w, s_fg_real_h, s_fg_real_kept;
extern double s_fg_swap_ema;
// The stereo pair to show in place of a w x h VRAM present: 1 with the eyes
// when a valid pair is fresh for this vblank, stereo output is on, no pass
// runs, its sizes match and stereo is available.
struct GlStereoEyes {
  GLuint tex[2];
  int w[2], h[2];   // internal size of each eye
  int mirror;       // 0 both eyes side by side, 1 the left eye, 3 the right eye
  int x, y, nw, nh; // the pair's VRAM rectangle (native pixels)
};
int stereo_present_source(int w, int h, GlStereoEyes* eyes);
extern int s_stereo_valid;
extern uint64_t s_stereo_presents;
int dyn_resources();  // 1 when the dynamic-resolution step resources exist
void dyn_reset_for_context();
void seam_snapshot_reset();
// Seam snapping (gl_seam_snap.h): depth mode of the triangle being drawn,
// and the PGXP triangle log while its trigger file exists (else null).
int pgxp_tri_depth_mode(int semi);
std::FILE* pgxp_tri_log();
extern std::FILE* s_pgxp_tri_log;
// The depth codes of PGXP vertices (see gl_batch.cpp's head): flat with its
// mask, dither and colour-perspective bits, textured with colour perspective.
float gl_flat_depth_code(float sz, int mask, int dither, int cp);
float gl_tex_depth_code(float sz, int cp);
extern int s_bcls_on;      // bloom-source marking wanted
extern int s_pass_active;  // a render pass runs
extern int s_fg_drawing;   // frame generation replays a frame
// The render pass's VRAM write policy; 0 refuses the write.
int pass_vram_write_allowed(const char* what, int x, int y, int w, int h);
void fg_mark_broken();     // frame generation must start over
void native_surface_clear();
void stereo_gl_free();
void fg_capture_free();
void pass_gl_free();
// The internal scale changed: the pass backup, the pass generations and a
// pending promotion are stale.
void pass_scale_changed();
// Each enhancement's names, sizes and flags back to zero at shutdown (its
// GL objects went with the context).
void dyn_reset_statics();
void postfx_reset_statics();
void seam_snap_reset_statics();
void pass_reset_statics();
void interp_reset_statics();
void fg_reset_statics();
void rp_reset_statics();
void stereo_reset_statics();
// The render thread's frame timing: its query names went with the context.
void rthf_reset_statics();
