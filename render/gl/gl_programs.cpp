// The eight core GLSL programs and their uniform locations. Each location is
// looked up once after linking and kept in a static named after program and
// uniform; -1 (not in the linked program) makes every setter skip it. The
// locations of u_aniso, u_accurate and u_dither start at -1 and are looked
// up lazily by the draw-state apply functions (gl_draw_state.cpp).
#include <cstdio>
#include <string>

#include "render/gl/gl_internal.h"

#include "render/gl/gl_shaders.inc"

// Builds the renderer's GLSL programs and their specialised variants, and picks the program and
// uniform locations for a draw. gl_programs_build_present fetches its own locations, while the
// core programs take two calls, gl_programs_build_core and then gl_programs_fetch_core_uniforms.
// Tables pairing a static with a GLSL name drive both the fetch and the reset. The selectors fall
// back to a more general program when a variant is missing. gl_programs_reset clears the names and
// locations without deleting any GL object.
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
// Indexed by present mode; 0 means the variant is not built and the general program serves that
// mode.
GLuint s_present_mode_prog[4] = {0, 0, 0, 0};
GlPresentLocations s_present_loc = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Holds zeros, not -1, until a build or a reset fills it. That does no harm, because
// gl_present_program hands out an entry only when its program is nonzero.
GlPresentLocations s_present_mode_loc[4] = {};
GLuint s_tex_fast_prog = 0;
// Indexed by dithering: [0] has it compiled out, [1] keeps it.
GLuint s_geo_plain_prog[2] = {}, s_geo_mixed_prog[2] = {};
GlTexLocations s_geo_plain_loc[2] = {}, s_geo_mixed_loc[2] = {};
GlTexLocations s_texf_loc = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Indexed by [kind][dither], where gl_tex_fast_program derives kind from the batch's class.
GLuint s_tex_pass_prog[2][2] = {}, s_tex_affine_prog[2][2] = {};
GlTexLocations s_texp_loc[2][2] = {}, s_texa_loc[2][2] = {};
GLint s_stencil_uSrc = -1, s_stencil_uOff = -1;

const char* gl_present_vertex_source() { return kPresentVs; }

// Up to 1024 characters of the driver's log, as one line.
static void log_failure(PFNGLGETSHADERINFOLOGPROC get_log, GLuint object, const char* what) {
  // One byte more than the limit passed below, and empty at the start, so it prints as a valid
  // string even if the driver writes nothing.
  char log[1025] = "";
  get_log(object, 1024, nullptr, log);
  std::printf("kelvane: GL %s failed: %s\n", what, log);
  std::fflush(stdout);
}

// Returns a shader the caller must delete, or 0 after printing the log. A shader that failed to
// compile is deleted here.
GLuint compile_shader(GLenum type, const char* source) {
  GLuint sh = p_glCreateShader(type);
  if (!sh) return 0;
  // Null lengths mean the source is read up to its terminating zero.
  p_glShaderSource(sh, 1, &source, nullptr);
  p_glCompileShader(sh);
  GLint ok = 0;
  p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    log_failure(p_glGetShaderInfoLog, sh, "shader compile");
    p_glDeleteShader(sh);
    return 0;
  }
  return sh;
}

// Returns a linked program the caller owns, or 0 with nothing left behind. Both shaders are
// compiled before either is checked, so one failed build can report errors in both.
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
    // Both outputs go to colour number 0, with index 0 as the source colour and index 1 as the
    // second blend input. These bindings take effect only at a link, so they must come before it.
    p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
    p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
  }
  p_glLinkProgram(prog);
  // An attached shader is only marked for deletion and goes away with the program, so nobody has
  // to keep track of it.
  p_glDeleteShader(vs);
  p_glDeleteShader(fs);
  GLint ok = 0;
  p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    log_failure(p_glGetProgramInfoLog, prog, "program link");
    if (p_glDeleteProgram) p_glDeleteProgram(prog);
    return 0;
  }
  // The screen model's table is a 3D sampler: on unit 0 beside the
  // picture's 2D one the program would not draw at all, so it gets its own
  // unit from the start, used or not.
  if (const GLint table = p_glGetUniformLocation(prog, "u_screen_table"); table >= 0) {
    // glUniform1i writes to the program in use, so this one is made current for the call and the
    // caller's is put back.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    p_glUseProgram(prog);
    p_glUniform1i(table, GL_SCREEN_TABLE_UNIT);
    p_glUseProgram(GLuint(current));
  }
  return prog;
}

// Each program's uniforms: where the location is kept and the GLSL name.
struct UniformSlot {
  GLint* loc;
  const char* name;
};
#define U(slot, name) {&slot, name}
static const UniformSlot kPresentUniforms[] = {
    U(s_present_uTex, "u_tex"),         U(s_present_uUvRect, "u_uv_rect"),
    U(s_present_uTexSize, "u_tex_size"), U(s_present_uSharpScale, "u_sharp_scale"),
    U(s_present_uSharp, "u_sharp"),     U(s_present_uGamma, "u_gamma"),
    U(s_present_uChroma, "u_chroma"),   U(s_present_uScanline, "u_scanline"),
    U(s_present_uScanlineStrength, "u_scanline_strength"),
    U(s_present_uScanlineLines, "u_scanline_lines"),
    U(s_present_uScanlineScale, "u_scanline_scale"),
};
static const UniformSlot kInterpUniforms[] = {
    U(s_interp_uPrev, "u_prev"),       U(s_interp_uCurr, "u_curr"),
    U(s_interp_uAlpha, "u_alpha"),     U(s_interp_uBlendMode, "u_blend_mode"),
    U(s_interp_uGamma, "u_gamma"),     U(s_interp_uUvRect, "u_uv_rect"),
    U(s_interp_uScanline, "u_scanline"), U(s_interp_uScanlineStrength, "u_scanline_strength"),
    U(s_interp_uScanlineLines, "u_scanline_lines"), U(s_interp_uScanlineScale, "u_scanline_scale"),
};
static const UniformSlot kGeoUniforms[] = {
    U(s_geo_uShift, "u_shift"),     U(s_geo_uXoff, "u_xoff"),   U(s_geo_uXhalf, "u_xhalf"),
    U(s_geo_uXscale, "u_xscale"),   U(s_geo_uXcenter, "u_xcenter"), U(s_geo_uZbias, "u_zbias"),
    U(s_geo_uBcls, "u_bcls"),       U(s_geo_uBadd, "u_badd"),
};
static const UniformSlot kTexUniforms[] = {
    U(s_tex_uShift, "u_shift"),       U(s_tex_uXoff, "u_xoff"),         U(s_tex_uXhalf, "u_xhalf"),
    U(s_tex_uXscale, "u_xscale"),     U(s_tex_uXcenter, "u_xcenter"),   U(s_tex_uZbias, "u_zbias"),
    U(s_tex_uSemipass, "u_semipass"), U(s_tex_uSemimode, "u_semimode"), U(s_tex_uMaskset, "u_maskset"),
    U(s_tex_uBcls, "u_bcls"),         U(s_uVram, "u_vram"),             U(s_uPalette, "u_palette"),
    U(s_uHdTexture, "u_hd_texture"),
};
static const UniformSlot kBlitUniforms[] = {
    U(s_blit_uShift, "u_shift"),     U(s_blit_uSrc, "u_src"),          U(s_blit_uSrcDiv, "u_src_div"),
    U(s_blit_uSrcOff, "u_src_off"), U(s_blit_uStpPass, "u_stp_pass"), U(s_blit_uMaskset, "u_maskset"),
};
// The same names as the plain blit plus u_xoff and u_xhalf; the two programs share a fragment
// shader and differ in the vertex shader.
static const UniformSlot kBlitHiUniforms[] = {
    U(s_blit_hi_uShift, "u_shift"),     U(s_blit_hi_uXoff, "u_xoff"),     U(s_blit_hi_uXhalf, "u_xhalf"),
    U(s_blit_hi_uSrc, "u_src"),         U(s_blit_hi_uSrcDiv, "u_src_div"), U(s_blit_hi_uSrcOff, "u_src_off"),
    U(s_blit_hi_uStpPass, "u_stp_pass"), U(s_blit_hi_uMaskset, "u_maskset"),
};
static const UniformSlot kPackUniforms[] = {U(s_pack_uHr, "u_hr"), U(s_pack_uScale, "u_scale")};
static const UniformSlot kStencilUniforms[] = {U(s_stencil_uSrc, "u_src"), U(s_stencil_uOff, "u_off")};
// Looked up lazily by the draw-state apply functions.
static const UniformSlot kLazyUniforms[] = {
    U(s_geo_uDither, "u_dither"), U(s_geo_uAccurate, "u_accurate"), U(s_tex_uAniso, "u_aniso"),
    U(s_tex_uDither, "u_dither"), U(s_tex_uAccurate, "u_accurate"),
};
#undef U

// Points at the program's static and not its value, because the tables are set up before any
// program exists; the name is read when the uniforms are fetched.
struct ProgramUniforms {
  GLuint* prog;
  const UniformSlot* slots;
  size_t count;
};
// The count comes from the table itself, so kPackUniforms gives 2 and a uniform added to a table
// is picked up without further change.
#define P(prog, table) {&prog, table, sizeof table / sizeof table[0]}
// Kept apart from the core table because this pair is fetched as soon as it is built, while the
// core programs wait for a separate call.
static const ProgramUniforms kPresentPrograms[] = {P(s_present_prog, kPresentUniforms),
                                                   P(s_interp_prog, kInterpUniforms)};
static const ProgramUniforms kCorePrograms[] = {
    P(s_geo_prog, kGeoUniforms),   P(s_tex_prog, kTexUniforms),         P(s_blit_prog, kBlitUniforms),
    P(s_blit_hi_prog, kBlitHiUniforms), P(s_pack_prog, kPackUniforms), P(s_stencil_prog, kStencilUniforms),
};
#undef P

// The programs in the table must be built already: asking GL for a location in program 0 raises an
// error. Variants, which may be missing, go through loc instead.
template <size_t N>
static void fetch_uniforms(const ProgramUniforms (&programs)[N]) {
  for (const ProgramUniforms& p : programs)
    for (size_t i = 0; i < p.count; ++i) *p.slots[i].loc = p_glGetUniformLocation(*p.prog, p.slots[i].name);
}

// The source with a #define after its #version line.
static std::string with_define(const char* source, const char* name) {
  // GLSL lets only comments and white space stand before #version, so the define cannot simply go
  // in front. name may carry a value: "KV_PASS 1" adds the line "#define KV_PASS 1". When calls
  // are nested, the later define lands above the earlier one.
  std::string s(source);
  const size_t eol = s.find('\n');
  // Without any line break the define is appended at the end of the text.
  return s.insert(eol == std::string::npos ? s.size() : eol + 1, std::string("#define ") + name + "\n");
}

// Program 0 gives -1 without calling GL. Variants that failed to build can therefore be looked up
// like the others, and a call with 0 yields the "no uniform" set that the reset uses.
static GLint loc(GLuint prog, const char* name) { return prog ? p_glGetUniformLocation(prog, name) : -1; }

// The values are matched to the struct's members by position, so the order here must follow its
// declaration.
static GlPresentLocations present_locations(GLuint p) {
  return GlPresentLocations{loc(p, "u_tex"),          loc(p, "u_uv_rect"),  loc(p, "u_tex_size"),
                            loc(p, "u_sharp_scale"),  loc(p, "u_sharp"),    loc(p, "u_gamma"),
                            loc(p, "u_chroma"),       loc(p, "u_scanline"), loc(p, "u_scanline_strength"),
                            loc(p, "u_scanline_lines"), loc(p, "u_scanline_scale")};
}

// Succeeds when the two general programs link; the variants do not affect the result.
int gl_programs_build_present() {
  s_present_prog = build_program_ex(kPresentVs, kPresentFs, 0);
  s_interp_prog = build_program_ex(kPresentVs, kInterpFs, 0);
  if (!s_present_prog || !s_interp_prog) return 0;
  // Must follow the check above, since fetch_uniforms needs programs that exist.
  fetch_uniforms(kPresentPrograms);
  s_present_loc = present_locations(s_present_prog);
  // Variants are an optimisation: one that does not build leaves its mode
  // to the general program.
  for (int mode = 0; mode < 4; ++mode) {
    // The mode number becomes the define's value, so mode 2 compiles with "#define KV_PRESENT_MODE
    // 2".
    const std::string define = "KV_PRESENT_MODE " + std::to_string(mode);
    s_present_mode_prog[mode] = build_program_ex(kPresentVs, with_define(kPresentFs, define.c_str()).c_str(), 0);
    s_present_mode_loc[mode] = present_locations(s_present_mode_prog[mode]);
  }
  return 1;
}

// Returns the program for a mode and points locations at the set that belongs to it. Mixing one
// program's locations with another would set the wrong uniforms, so the two must be used together.
GLuint gl_present_program(int mode, int chroma, const GlPresentLocations** locations) {
  // The variants serve draws without chroma. A chroma draw, a mode outside 0 to 3 or a variant
  // that did not build goes to the general program.
  if (!chroma && mode >= 0 && mode < 4 && s_present_mode_prog[mode]) {
    *locations = &s_present_mode_loc[mode];
    return s_present_mode_prog[mode];
  }
  *locations = &s_present_loc;
  return s_present_prog;
}

// Built anew on each call, because the dither and accurate locations are looked up lazily and a
// copy taken earlier could still hold -1 for them.
GlTexLocations gl_tex_locations_full() {
  return GlTexLocations{s_tex_uShift,  s_tex_uXoff,    s_tex_uXhalf,  s_tex_uXscale, s_tex_uXcenter,
                        s_tex_uZbias,  s_tex_uSemipass, s_tex_uSemimode, s_tex_uMaskset, s_tex_uBcls,
                        s_tex_uDither, s_tex_uAccurate, s_uVram,        s_uPalette,      s_uHdTexture};
}

// Here the dither and accurate locations are looked up at once with the rest, unlike those of the
// general textured program. The order follows the struct's members.
static GlTexLocations tex_locations(GLuint p) {
  return GlTexLocations{loc(p, "u_shift"),   loc(p, "u_xoff"),   loc(p, "u_xhalf"),    loc(p, "u_xscale"),
                        loc(p, "u_xcenter"), loc(p, "u_zbias"),  loc(p, "u_semipass"), loc(p, "u_semimode"),
                        loc(p, "u_maskset"), loc(p, "u_bcls"),   loc(p, "u_dither"),   loc(p, "u_accurate"),
                        loc(p, "u_vram"),    loc(p, "u_palette"), loc(p, "u_hd_texture")};
}

// Picks the most specialised textured program that fits the batch and is built, trying the affine
// variant, then the pass variant, then the nearest-only one. The last may itself be 0, since
// gl_programs_build_core does not count it in its result, so the caller has to check.
GLuint gl_tex_fast_program(int cls, int check_mask, int affine, const GlTexLocations** locations) {
  // Class -1 maps to kind 0 and class 4 to kind 1; any other class has no variant and takes the
  // nearest-only program.
  const int kind = cls == -1 ? 0 : (cls == 4 ? 1 : -1);
  // A batch that checks the mask is excluded, and so is one drawn with s_bcls_on set, unless
  // s_fg_drawing is set too.
  if (kind >= 0 && !check_mask && (!s_bcls_on || s_fg_drawing)) {
    // Any nonzero dither mode uses the dithering build. For example, class 4 with affine set and
    // dither mode 2 tries s_tex_affine_prog[1][1] first, then s_tex_pass_prog[1][1].
    const int dither = s_dither_mode != 0 ? 1 : 0;
    if (affine && s_tex_affine_prog[kind][dither]) {
      *locations = &s_texa_loc[kind][dither];
      return s_tex_affine_prog[kind][dither];
    }
    if (s_tex_pass_prog[kind][dither]) {
      *locations = &s_texp_loc[kind][dither];
      return s_tex_pass_prog[kind][dither];
    }
  }
  *locations = &s_texf_loc;
  return s_tex_fast_prog;
}

// Lists the textured variants that exist, so a caller can set the same uniform on each. Both
// arrays need room for 9 entries: the nearest-only program plus 2 kinds x 2 dither settings x 2
// families. Returns how many were written.
int gl_tex_fast_programs(GLuint* progs, const GlTexLocations** locs) {
  int n = 0;
  auto add = [&](GLuint p, const GlTexLocations* l) {
    // Unbuilt variants are skipped, which keeps the list dense and the two arrays in step.
    if (!p) return;
    progs[n] = p;
    // Points into the static tables, so a later fetch or reset is visible through it.
    locs[n++] = l;
  };
  add(s_tex_fast_prog, &s_texf_loc);
  for (int kind = 0; kind < 2; ++kind)
    for (int dither = 0; dither < 2; ++dither) {
      add(s_tex_pass_prog[kind][dither], &s_texp_loc[kind][dither]);
      add(s_tex_affine_prog[kind][dither], &s_texa_loc[kind][dither]);
    }
  return n;
}

// A variant, [1], and the same with dithering compiled out, [0].
static void build_dither_pair(GLuint (&out)[2], const char* vertex_source, const std::string& fragment_source,
                              int dual_source) {
  out[1] = build_program_ex(vertex_source, fragment_source.c_str(), dual_source);
  out[0] = build_program_ex(vertex_source, with_define(fragment_source.c_str(), "KV_NO_DITHER").c_str(), dual_source);
}

// Builds all core programs and variants, going on after a failure so that one run reports every
// broken shader. The locations are not valid until gl_programs_fetch_core_uniforms has run.
int gl_programs_build_core() {
  s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
  const std::string plain = with_define(kGeoFs, "KV_AFFINE");
  // Either geometry variant may end up 0 without failing the build.
  build_dither_pair(s_geo_plain_prog, kGeoVs, plain, 0);
  // Adds KV_FLAT_MIXED on top of KV_AFFINE and links with two colour outputs, which the plain pair
  // does not have.
  build_dither_pair(s_geo_mixed_prog, kGeoVs, with_define(plain.c_str(), "KV_FLAT_MIXED"), 1);
  s_tex_prog = build_program_ex(kTexVs, kTexFs, 1);
  const std::string nearest = with_define(kTexFs, "KV_NEAREST_ONLY");
  // The base for the textured variants: its source, with KV_NEAREST_ONLY defined, is what the loop
  // below extends.
  s_tex_fast_prog = build_program_ex(kTexVs, nearest.c_str(), 1);
  // Variants are an optimisation: one that does not build leaves its
  // batches to the nearest-only program.
  for (int kind = 0; kind < 2; ++kind) {
    // Defines pile up from here. Kind 1, affine, without dithering ends up with KV_NEAREST_ONLY,
    // KV_PASS 1, KV_AFFINE and KV_NO_DITHER.
    const std::string pass = with_define(nearest.c_str(), kind ? "KV_PASS 1" : "KV_PASS 0");
    build_dither_pair(s_tex_pass_prog[kind], kTexVs, pass, 1);
    // Without the perspective-correct inputs: fewer to set up per triangle
    // and to interpolate per fragment.
    build_dither_pair(s_tex_affine_prog[kind], kTexVs, with_define(pass.c_str(), "KV_AFFINE"), 1);
  }
  s_blit_prog = build_program_ex(kBlitVs, kBlitFs, 0);
  s_blit_hi_prog = build_program_ex(kBlitHiVs, kBlitFs, 0);
  s_pack_prog = build_program_ex(kFullscreenVs, kPackFs, 0);
  s_stencil_prog = build_program_ex(kFullscreenVs, kStencilFs, 0);
  // Only the six general programs decide the result; the variants and the nearest-only program are
  // left out.
  return s_geo_prog && s_tex_prog && s_blit_prog && s_blit_hi_prog && s_pack_prog && s_stencil_prog;
}

// Call it after gl_programs_build_core has succeeded, because the table fetch assumes the six
// programs exist. The variants' lookups below cope with a missing one.
void gl_programs_fetch_core_uniforms() {
  fetch_uniforms(kCorePrograms);
  s_texf_loc = tex_locations(s_tex_fast_prog);
  for (int dither = 0; dither < 2; ++dither) {
    s_geo_plain_loc[dither] = tex_locations(s_geo_plain_prog[dither]);
    s_geo_mixed_loc[dither] = tex_locations(s_geo_mixed_prog[dither]);
  }
  for (int kind = 0; kind < 2; ++kind)
    for (int dither = 0; dither < 2; ++dither) {
      s_texp_loc[kind][dither] = tex_locations(s_tex_pass_prog[kind][dither]);
      s_texa_loc[kind][dither] = tex_locations(s_tex_affine_prog[kind][dither]);
    }
}

// Clears the statics without telling GL, so a program that still exists is not deleted by this.
template <size_t N>
static void forget_programs(const ProgramUniforms (&programs)[N]) {
  for (const ProgramUniforms& p : programs) {
    *p.prog = 0;
    for (size_t i = 0; i < p.count; ++i) *p.slots[i].loc = -1;
  }
}

// Returns the programs, the location sets and the lazily found locations to the unbuilt state.
// Until the next build the selectors hand out program 0 with -1 for its uniforms, which the
// setters skip.
void gl_programs_reset() {
  forget_programs(kPresentPrograms);
  for (int mode = 0; mode < 4; ++mode) {
    s_present_mode_prog[mode] = 0;
    // Unlike the zeros of static initialisation, this gives -1 throughout, so a stray setter does
    // not write to location 0.
    s_present_mode_loc[mode] = present_locations(0);
  }
  s_present_loc = present_locations(0);
  forget_programs(kCorePrograms);
  s_tex_fast_prog = 0;
  s_texf_loc = tex_locations(0);
  for (int dither = 0; dither < 2; ++dither) {
    s_geo_plain_prog[dither] = s_geo_mixed_prog[dither] = 0;
    s_geo_plain_loc[dither] = s_geo_mixed_loc[dither] = tex_locations(0);
  }
  for (int kind = 0; kind < 2; ++kind)
    for (int dither = 0; dither < 2; ++dither) {
      s_tex_pass_prog[kind][dither] = s_tex_affine_prog[kind][dither] = 0;
      s_texp_loc[kind][dither] = s_texa_loc[kind][dither] = tex_locations(0);
    }
  // These are in none of the program tables, so forget_programs does not reach them. Left alone, a
  // location found in an old program would be used on its replacement, where the number may belong
  // to another uniform.
  for (const UniformSlot& u : kLazyUniforms) *u.loc = -1;
}
