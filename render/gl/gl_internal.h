// Shared state of the OpenGL renderer. The renderer keeps its state in
// file-level variables that every file of subsystem 9 names directly; each is
// defined in exactly one file, its owner, noted beside the group:
//   gl_context.cpp    context, scale, targets, vertex arrays, capability cache
//   gl_entry.cpp      the GL entry-point table and the framebuffer redirect
//   gl_programs.cpp   the core programs and their uniform locations
//   gl_draw_state.cpp console draw state, draw-state settings, mask stencils
// All drawing is in native VRAM pixels (x 0..1023, y 0..511, row 0 at the
// bottom of every GL target); the internal scale S lives only in viewports
// and in the u_shift offsets 0.5 / S - 1/64. Everything here belongs to the
// thread that owns the GL context and takes no lock.
#pragma once
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstddef>
#include <cstdint>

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
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)
#define GL_OPTIONAL_ENTRY_POINTS(X)                                                                   \
  X(PFNGLGENQUERIESPROC, glGenQueries)                                                                \
  X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                                \
  X(PFNGLENDQUERYPROC, glEndQuery)                                                                    \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                              \
  X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                            \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                          \
  X(PFNGLFENCESYNCPROC, glFenceSync)                                                                  \
  X(PFNGLWAITSYNCPROC, glWaitSync)                                                                    \
  X(PFNGLDELETESYNCPROC, glDeleteSync)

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
// Back to the console's power-on draw state.
void gl_draw_state_reset_console();

// ---- owned by the renderer's other files ------------------------------------------------
// Declared here so this core can call them; until their files land, weak
// stand-ins in gl_*_standin.cpp answer "nothing to do".
// Batching: flushes the flat batch, then the textured one; `site` names the
// call site in the flush statistics.
void gl_flush_batches(int site);
// Requests a depth-layer clear for `reason` when PGXP depth was used since
// the last one.
void depth_request_clear_if_used(int reason);
void gl_bank_textures_free();
// VRAM coherence.
extern int s_cpu_auth_dual;  // dual raster: the software rasteriser is the 1x authority
void flush_cpu_upload();
void ensure_cpu();
void gl_coh_reset_for_context();  // whole VRAM pending upload, dirty state cleared
void gl_renderer_clear_hd_texture_cache();
// Presentation.
void gl_present_reset_for_context();  // every present-dirty tile set, no last path
void gl_present_free_bezel();
// Native-wide surfaces and high-resolution windows.
void wide_reset_for_context();
// Rebuilds the mask stencils of the active native-wide surfaces: whole
// surfaces at output scale 1, else their stale rectangles.
void wide_rebuild_stencils(int whole);
// Drains the deferred draw queue of the high-resolution windows.
void hiw_drain();
// Rebuilds the part of a stale rectangle (native pixels, inclusive) that
// falls in each high-resolution window tile.
void hiw_rebuild_stencil_rect(int x0, int y0, int x1, int y1);
// Render and present threads.
extern int s_rth_on;
extern int s_pt_on;
GLuint pt_target_fbo();
// Takes the GL context back from the render thread for a main-thread caller
// named `label`; nothing when the render thread is off, the caller is it or
// already holds the context.
void gl_rth_acquire(const char* label);
void gl_renderer_render_thread_stop();
void gl_renderer_profile_report();
// Rendering enhancements on this renderer.
extern int s_dyn_on;
int dyn_resources();  // 1 when the dynamic-resolution step resources exist
void dyn_reset_for_context();
void seam_prep_note_area_change();
void seam_snapshot_reset();
void seam_prep_stop();
void native_surface_clear();
void stereo_gl_free();
void fg_capture_free();
void pass_gl_free();
void gl_enhance_reset_statics();
