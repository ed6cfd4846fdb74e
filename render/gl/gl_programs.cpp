// The eight core GLSL programs and their uniform locations. Each location is
// looked up once after linking and kept in a static named after program and
// uniform; -1 (not in the linked program) makes every setter skip it. The
// locations of u_aniso, u_accurate and u_dither start at -1 and are looked
// up lazily by the draw-state apply functions (gl_draw_state.cpp).
#include <cstdio>
#include <string>

#include "render/gl/gl_internal.h"

#include "render/gl/gl_shaders.inc"

GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0, s_blit_hi_prog = 0,
       s_pack_prog = 0, s_stencil_prog = 0;

GLint s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1,
      s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1,
      s_present_uScanlineStrength = -1, s_present_uScanlineLines = -1, s_present_uScanlineScale = -1;
GLint s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1, s_interp_uBlendMode = -1, s_interp_uGamma = -1,
      s_interp_uUvRect = -1, s_interp_uScanline = -1, s_interp_uScanlineStrength = -1, s_interp_uScanlineLines = -1,
      s_interp_uScanlineScale = -1;
GLint s_geo_uShift = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1, s_geo_uXcenter = -1,
      s_geo_uZbias = -1, s_geo_uBcls = -1, s_geo_uBadd = -1, s_geo_uDither = -1, s_geo_uAccurate = -1;
GLint s_tex_uShift = -1, s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1, s_tex_uXcenter = -1,
      s_tex_uZbias = -1, s_tex_uSemipass = -1, s_tex_uSemimode = -1, s_tex_uMaskset = -1, s_tex_uAniso = -1,
      s_tex_uDither = -1, s_tex_uAccurate = -1, s_tex_uBcls = -1, s_uVram = -1, s_uPalette = -1,
      s_uHdTexture = -1;
GLint s_blit_uShift = -1, s_blit_uSrc = -1, s_blit_uSrcDiv = -1, s_blit_uSrcOff = -1, s_blit_uStpPass = -1,
      s_blit_uMaskset = -1;
GLint s_blit_hi_uShift = -1, s_blit_hi_uXoff = -1, s_blit_hi_uXhalf = -1, s_blit_hi_uSrc = -1, s_blit_hi_uSrcDiv = -1,
      s_blit_hi_uSrcOff = -1, s_blit_hi_uStpPass = -1, s_blit_hi_uMaskset = -1;
GLint s_pack_uHr = -1, s_pack_uScale = -1;
GLint s_stencil_uSrc = -1, s_stencil_uOff = -1;

GLuint compile_shader(GLenum type, const char* source) {
  GLuint sh = p_glCreateShader(type);
  if (!sh) return 0;
  p_glShaderSource(sh, 1, &source, nullptr);
  p_glCompileShader(sh);
  GLint ok = 0;
  p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1025] = "";
    p_glGetShaderInfoLog(sh, 1024, nullptr, log);
    std::printf("kelvane: GL shader compile failed: %s\n", log);
    std::fflush(stdout);
    p_glDeleteShader(sh);
    return 0;
  }
  return sh;
}

GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source) {
  GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_source);
  GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment_source);
  if (!vs || !fs) {
    if (vs) p_glDeleteShader(vs);
    if (fs) p_glDeleteShader(fs);
    return 0;
  }
  GLuint prog = p_glCreateProgram();
  p_glAttachShader(prog, vs);
  p_glAttachShader(prog, fs);
  if (dual_source) {
    p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
    p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
  }
  p_glLinkProgram(prog);
  p_glDeleteShader(vs);
  p_glDeleteShader(fs);
  GLint ok = 0;
  p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1025] = "";
    p_glGetProgramInfoLog(prog, 1024, nullptr, log);
    std::printf("kelvane: GL program link failed: %s\n", log);
    std::fflush(stdout);
    if (p_glDeleteProgram) p_glDeleteProgram(prog);
    return 0;
  }
  return prog;
}

static GLint loc(GLuint prog, const char* name) { return p_glGetUniformLocation(prog, name); }

int gl_programs_build_present() {
  s_present_prog = build_program_ex(kPresentVs, kPresentFs, 0);
  s_interp_prog = build_program_ex(kPresentVs, kInterpFs, 0);
  if (!s_present_prog || !s_interp_prog) return 0;
  GLuint p = s_present_prog;
  s_present_uTex = loc(p, "u_tex");
  s_present_uUvRect = loc(p, "u_uv_rect");
  s_present_uTexSize = loc(p, "u_tex_size");
  s_present_uSharpScale = loc(p, "u_sharp_scale");
  s_present_uSharp = loc(p, "u_sharp");
  s_present_uGamma = loc(p, "u_gamma");
  s_present_uChroma = loc(p, "u_chroma");
  s_present_uScanline = loc(p, "u_scanline");
  s_present_uScanlineStrength = loc(p, "u_scanline_strength");
  s_present_uScanlineLines = loc(p, "u_scanline_lines");
  s_present_uScanlineScale = loc(p, "u_scanline_scale");
  p = s_interp_prog;
  s_interp_uPrev = loc(p, "u_prev");
  s_interp_uCurr = loc(p, "u_curr");
  s_interp_uAlpha = loc(p, "u_alpha");
  s_interp_uBlendMode = loc(p, "u_blend_mode");
  s_interp_uGamma = loc(p, "u_gamma");
  s_interp_uUvRect = loc(p, "u_uv_rect");
  s_interp_uScanline = loc(p, "u_scanline");
  s_interp_uScanlineStrength = loc(p, "u_scanline_strength");
  s_interp_uScanlineLines = loc(p, "u_scanline_lines");
  s_interp_uScanlineScale = loc(p, "u_scanline_scale");
  return 1;
}

int gl_programs_build_core() {
  s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
  s_tex_prog = build_program_ex(kTexVs, kTexFs, 1);
  s_blit_prog = build_program_ex(kBlitVs, kBlitFs, 0);
  s_blit_hi_prog = build_program_ex(kBlitHiVs, kBlitFs, 0);
  s_pack_prog = build_program_ex(kFullscreenVs, kPackFs, 0);
  s_stencil_prog = build_program_ex(kFullscreenVs, kStencilFs, 0);
  return s_geo_prog && s_tex_prog && s_blit_prog && s_blit_hi_prog && s_pack_prog && s_stencil_prog;
}

void gl_programs_fetch_core_uniforms() {
  GLuint p = s_geo_prog;
  s_geo_uShift = loc(p, "u_shift");
  s_geo_uXoff = loc(p, "u_xoff");
  s_geo_uXhalf = loc(p, "u_xhalf");
  s_geo_uXscale = loc(p, "u_xscale");
  s_geo_uXcenter = loc(p, "u_xcenter");
  s_geo_uZbias = loc(p, "u_zbias");
  s_geo_uBcls = loc(p, "u_bcls");
  s_geo_uBadd = loc(p, "u_badd");
  p = s_tex_prog;
  s_tex_uShift = loc(p, "u_shift");
  s_tex_uXoff = loc(p, "u_xoff");
  s_tex_uXhalf = loc(p, "u_xhalf");
  s_tex_uXscale = loc(p, "u_xscale");
  s_tex_uXcenter = loc(p, "u_xcenter");
  s_tex_uZbias = loc(p, "u_zbias");
  s_tex_uSemipass = loc(p, "u_semipass");
  s_tex_uSemimode = loc(p, "u_semimode");
  s_tex_uMaskset = loc(p, "u_maskset");
  s_tex_uBcls = loc(p, "u_bcls");
  s_uVram = loc(p, "u_vram");
  s_uPalette = loc(p, "u_palette");
  s_uHdTexture = loc(p, "u_hd_texture");
  p = s_blit_prog;
  s_blit_uShift = loc(p, "u_shift");
  s_blit_uSrc = loc(p, "u_src");
  s_blit_uSrcDiv = loc(p, "u_src_div");
  s_blit_uSrcOff = loc(p, "u_src_off");
  s_blit_uStpPass = loc(p, "u_stp_pass");
  s_blit_uMaskset = loc(p, "u_maskset");
  p = s_blit_hi_prog;
  s_blit_hi_uShift = loc(p, "u_shift");
  s_blit_hi_uXoff = loc(p, "u_xoff");
  s_blit_hi_uXhalf = loc(p, "u_xhalf");
  s_blit_hi_uSrc = loc(p, "u_src");
  s_blit_hi_uSrcDiv = loc(p, "u_src_div");
  s_blit_hi_uSrcOff = loc(p, "u_src_off");
  s_blit_hi_uStpPass = loc(p, "u_stp_pass");
  s_blit_hi_uMaskset = loc(p, "u_maskset");
  s_pack_uHr = loc(s_pack_prog, "u_hr");
  s_pack_uScale = loc(s_pack_prog, "u_scale");
  s_stencil_uSrc = loc(s_stencil_prog, "u_src");
  s_stencil_uOff = loc(s_stencil_prog, "u_off");
}

void gl_programs_reset() {
  s_present_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog =
      s_stencil_prog = 0;
  for (GLint* l : {&s_present_uTex, &s_present_uUvRect, &s_present_uTexSize, &s_present_uSharpScale,
                   &s_present_uSharp, &s_present_uGamma, &s_present_uChroma, &s_present_uScanline,
                   &s_present_uScanlineStrength, &s_present_uScanlineLines, &s_present_uScanlineScale,
                   &s_interp_uPrev, &s_interp_uCurr, &s_interp_uAlpha, &s_interp_uBlendMode, &s_interp_uGamma,
                   &s_interp_uUvRect, &s_interp_uScanline, &s_interp_uScanlineStrength, &s_interp_uScanlineLines,
                   &s_interp_uScanlineScale, &s_geo_uShift, &s_geo_uXoff, &s_geo_uXhalf, &s_geo_uXscale,
                   &s_geo_uXcenter, &s_geo_uZbias, &s_geo_uBcls, &s_geo_uBadd, &s_geo_uDither, &s_geo_uAccurate,
                   &s_tex_uShift, &s_tex_uXoff, &s_tex_uXhalf, &s_tex_uXscale, &s_tex_uXcenter, &s_tex_uZbias,
                   &s_tex_uSemipass, &s_tex_uSemimode, &s_tex_uMaskset, &s_tex_uAniso, &s_tex_uDither,
                   &s_tex_uAccurate, &s_tex_uBcls, &s_uVram, &s_uPalette, &s_uHdTexture, &s_blit_uShift,
                   &s_blit_uSrc, &s_blit_uSrcDiv, &s_blit_uSrcOff, &s_blit_uStpPass, &s_blit_uMaskset,
                   &s_blit_hi_uShift, &s_blit_hi_uXoff, &s_blit_hi_uXhalf, &s_blit_hi_uSrc, &s_blit_hi_uSrcDiv,
                   &s_blit_hi_uSrcOff, &s_blit_hi_uStpPass, &s_blit_hi_uMaskset, &s_pack_uHr, &s_pack_uScale,
                   &s_stencil_uSrc, &s_stencil_uOff})
    *l = -1;
}
