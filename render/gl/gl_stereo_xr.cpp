// The OpenXR hand-over on the GL side: overlay panels drawn into an eye,
// the eye or the native picture copied into a swapchain image with the
// colour conversion the swapchain needs. With the stub layer these run only
// as callbacks that are never called, and the panel pass finds no surfaces;
// a layer put in its place gets them as they are. Every routine puts back
// the GL state it found, also when it fails.
#include <cmath>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_stereo.h"

namespace {

// Every handle here is made on first use and 0 means not made yet, so after openxr_gl_free the
// next call builds it again.
GLuint s_xr_color_prog = 0, s_xr_panel_prog = 0, s_xr_panel_vao = 0, s_xr_panel_vbo = 0, s_xr_scratch = 0;
// One texture per overlay surface. Both names come from a single glGenTextures call, so testing
// the first one answers for the pair.
GLuint s_xr_panel_tex[2] = {0, 0};
// Size of the storage behind s_xr_scratch. It must go back to 0 with the texture, or a new texture
// name would be taken as already allocated.
int s_xr_scratch_w = 0, s_xr_scratch_h = 0;

// One triangle covers the viewport without any vertex buffer: vertex IDs 0, 1, 2 give p = (0,0),
// (2,0), (0,2) and so positions (-1,-1), (3,-1), (-1,3). The overhang is clipped, and p runs from
// 0 to 1 across the visible part, which spans u_uv_rect exactly.
const char* kColorVs =
    "#version 330 core\nuniform vec4 u_uv_rect; out vec2 v_uv;\n"
    "void main(){ vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
    " v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, p.y));\n"
    " gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";
// Gamma comes first, on the encoded values, then the optional sRGB decode to linear light. The
// decode uses the straight segment up to 0.04045 and the power curve above it: 0.5 becomes about
// 0.214. max() keeps pow away from negative bases.
const char* kColorFs =
    "#version 330 core\nuniform sampler2D u_tex; uniform float u_gamma; uniform int u_linear; in vec2 v_uv;\n"
    "out vec4 o;\nvoid main(){ vec4 c = texture(u_tex, v_uv);\n"
    " if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    " if (u_linear != 0) c.rgb = mix(pow((c.rgb + 0.055) / 1.055, vec3(2.4)), c.rgb / 12.92,\n"
    "   vec3(lessThanEqual(c.rgb, vec3(0.04045))));\n"
    " o = c; }\n";
// y is negated because the eye image keeps its top row first, while the projection works with y
// up. w passes through, so the GPU does the perspective divide and interpolates the texture
// coordinates correctly on a tilted panel.
const char* kPanelVs =
    "#version 330 core\nlayout(location = 0) in vec4 a_pos; layout(location = 1) in vec2 a_uv; out vec2 v_uv;\n"
    "void main(){ v_uv = a_uv; gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w); }\n";
const char* kPanelFs =
    "#version 330 core\nuniform sampler2D u_tex; in vec2 v_uv; out vec4 o;\n"
    "void main(){ o = texture(u_tex, v_uv); }\n";

struct V3 {
  double x, y, z;
};
// Rotates v by the quaternion q, given as x, y, z, w. The short form holds only for a unit
// quaternion; any other length also scales the result.
V3 rotate(const float q[4], V3 v) {
  // v' = v + 2w(q×v) + 2 q×(q×v)
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const V3 t{2 * (y * v.z - z * v.y), 2 * (z * v.x - x * v.z), 2 * (x * v.y - y * v.x)};
  return {v.x + w * t.x + (y * t.z - z * t.y), v.y + w * t.y + (z * t.x - x * t.z),
          v.z + w * t.z + (x * t.y - y * t.x)};
}

}  // namespace

// Draws source over width x height of whichever draw framebuffer is bound. The caller attaches the
// target and turns off scissor and GL_FRAMEBUFFER_SRGB first, since neither is touched here.
// Returns 0, with no state changed by the draw, when the program or the presenter's vertex array
// is missing.
int openxr_color_draw(unsigned source, int width, int height, int flip, float gamma, int linear) {
  if (!s_xr_color_prog) s_xr_color_prog = build_program_ex(kColorVs, kColorFs, 0);
  if (!s_xr_color_prog || !s_present_vao) return 0;
  GLint prog = 0, vao = 0, vp[4], active = 0, tex0 = 0, minf = 0, magf = 0;
  GLboolean mask[4];
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_VIEWPORT, vp);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  p_glActiveTexture(GL_TEXTURE0);
  // The binding belongs to the active unit, so it is read only after unit 0 is selected, and is
  // put back before the old unit becomes active again.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
  glBindTexture(GL_TEXTURE_2D, source);
  // Filters are stored in the texture object, not the context. The source may be an eye texture
  // used elsewhere, so its own filters are kept and put back while it is still bound.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
  const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
  GLboolean on[4];
  for (int i = 0; i < 4; ++i) {
    on[i] = glIsEnabled(caps[i]);
    glDisable(caps[i]);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glViewport(0, 0, width, height);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glUseProgram(s_xr_color_prog);
  gl_set1i(p_glGetUniformLocation(s_xr_color_prog, "u_tex"), 0);
  gl_set1i(p_glGetUniformLocation(s_xr_color_prog, "u_linear"), linear);
  gl_set1f(p_glGetUniformLocation(s_xr_color_prog, "u_gamma"), gamma);
  const GLint uv = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
  if (uv >= 0) flip ? p_glUniform4f(uv, 0, 0, 1, 1) : p_glUniform4f(uv, 0, 1, 1, 0);
  // The shader reads no attributes, but a core profile still needs a vertex array bound to draw.
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minf);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magf);
  glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
  p_glActiveTexture(GLenum(active));
  // All four are off at this point, so only those that were on need a call.
  for (int i = 0; i < 4; ++i)
    if (on[i]) glEnable(caps[i]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  p_glBindVertexArray(GLuint(vao));
  p_glUseProgram(GLuint(prog));
  return 1;
}

// Blends up to two overlay surfaces into the published eye image itself, so later readers of that
// image see them too. Having no surface or no published eye counts as success; 0 means only that
// the panel program could not be built.
int openxr_surface_draw(int eye) {
  PsxOpenxrSurface surf[2];
  int have[2] = {psx_openxr_surface_get(0, &surf[0]), psx_openxr_surface_get(1, &surf[1])};
  if (!have[0] && !have[1]) return 1;
  GLuint eye_fbo = 0;
  int ew = 0, eh = 0;
  if (!stereo_eye_target(eye, &eye_fbo, &ew, &eh)) return 1;
  PsxOpenxrStats st;
  psx_openxr_stats(&st);
  GLint prog = 0, vao = 0, abuf = 0, active = 0, tex0 = 0, dfbo = 0, vp[4], bsrc = 0, bdst = 0, basrc = 0,
        badst = 0, beq = 0, baeq = 0, ua = 4, ur = 0, usr = 0, usp = 0, upbo = 0;
  GLboolean mask[4];
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  // The array buffer binding is not part of the vertex array's state, so it needs saving
  // separately.
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &abuf);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  p_glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dfbo);
  glGetIntegerv(GL_VIEWPORT, vp);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glGetIntegerv(GL_BLEND_SRC_RGB, &bsrc);
  glGetIntegerv(GL_BLEND_DST_RGB, &bdst);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &basrc);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &badst);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &beq);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &baeq);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &ua);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &ur);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &usr);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &usp);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &upbo);
  const GLenum caps[6] = {GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
  GLboolean on[6];
  for (int i = 0; i < 6; ++i) {
    on[i] = glIsEnabled(caps[i]);
    glDisable(caps[i]);
  }
  // Shared by the early exit and the normal end. The texture goes back while unit 0 is still
  // active, then the active unit follows.
  auto restore = [&]() {
    for (int i = 0; i < 6; ++i) on[i] ? glEnable(caps[i]) : glDisable(caps[i]);
    p_glUseProgram(GLuint(prog));
    p_glBindVertexArray(GLuint(vao));
    p_glBindBuffer(GL_ARRAY_BUFFER, GLuint(abuf));
    glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
    p_glActiveTexture(GLenum(active));
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(dfbo));
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    p_glBlendFuncSeparate(GLenum(bsrc), GLenum(bdst), GLenum(basrc), GLenum(badst));
    p_glBlendEquationSeparate(GLenum(beq), GLenum(baeq));
    glPixelStorei(GL_UNPACK_ALIGNMENT, ua);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, ur);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, usr);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, usp);
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(upbo));
  };
  if (!s_xr_panel_prog) s_xr_panel_prog = build_program_ex(kPanelVs, kPanelFs, 0);
  if (!s_xr_panel_prog) {
    restore();
    return 0;
  }
  if (!s_xr_panel_vao) p_glGenVertexArrays(1, &s_xr_panel_vao);
  if (!s_xr_panel_vbo) p_glGenBuffers(1, &s_xr_panel_vbo);
  if (!s_xr_panel_tex[0]) glGenTextures(2, s_xr_panel_tex);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, eye_fbo);
  glViewport(0, 0, ew, eh);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  // Colour uses plain source alpha. Alpha has its own factors so that an opaque eye stays opaque:
  // a 0.25 panel over 1.0 gives 0.25 + 1.0 * 0.75 = 1.0.
  p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glUseProgram(s_xr_panel_prog);
  gl_set1i(p_glGetUniformLocation(s_xr_panel_prog, "u_tex"), 0);
  p_glBindVertexArray(s_xr_panel_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_panel_vbo);
  p_glEnableVertexAttribArray(0);
  // Each vertex is six floats, 24 bytes: clip position x, y, z, w, then u, v at byte 16.
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(0));
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(16));
  // With an unpack buffer bound, glTexImage2D would read s.pixels as an offset into it. The pixel
  // store values below describe tightly packed rows, whatever the last upload left set.
  p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  const PsxOpenxrEyeView& ev = st.eyes[eye & 1];
  // The view angles become edges of the image plane at distance 1. They need not be symmetric, so
  // all four are kept.
  const double L = std::tan(ev.fov_lrud[0]), R = std::tan(ev.fov_lrud[1]), U = std::tan(ev.fov_lrud[2]),
               D = std::tan(ev.fov_lrud[3]);
  const V3 ep{ev.position_m[0], ev.position_m[1], ev.position_m[2]};
  // The conjugate of a unit quaternion is its inverse, so this turns world directions into the
  // eye's own axes.
  const float conj[4] = {-ev.orientation_xyzw[0], -ev.orientation_xyzw[1], -ev.orientation_xyzw[2],
                         ev.orientation_xyzw[3]};
  // Facing panels turn towards the midpoint between the eyes, not towards the eye being drawn, so
  // both eyes see the panel in one and the same orientation.
  const V3 mid{(st.eyes[0].position_m[0] + st.eyes[1].position_m[0]) * 0.5,
               (st.eyes[0].position_m[1] + st.eyes[1].position_m[1]) * 0.5,
               (st.eyes[0].position_m[2] + st.eyes[1].position_m[2]) * 0.5};
  // There is no depth test, so surface 1 lands on top of surface 0 whatever their distances.
  for (int i = 0; i < 2; ++i) {
    // An empty or inverted field of view would divide by zero or mirror the panel. The negated
    // comparisons also reject NaN.
    if (!have[i] || !(L < R) || !(D < U)) continue;
    const PsxOpenxrSurface& s = surf[i];
    V3 right{1, 0, 0}, up{0, 1, 0}, fwd{0, 0, 1};
    const bool facing = (s.format & 1u) != 0;
    if (facing) {
      V3 d{mid.x - s.position[0], mid.y - s.position[1], mid.z - s.position[2]};
      const double n2 = d.x * d.x + d.y * d.y + d.z * d.z;
      // 0.0004 is 0.02 squared: closer than that to the midpoint, the facing direction is too
      // unsteady to use.
      if (!std::isfinite(n2) || n2 < 0.0004) continue;
      const double n = std::sqrt(n2);
      d = {d.x / n, d.y / n, d.z / n};
      // h is the horizontal length of d. right stays level and up is d x right, so the panel tilts
      // but never rolls: d = (0, 0.6, 0.8) gives h = 0.8, right = (1, 0, 0) and up = (0, 0.8,
      // -0.6).
      const double h = std::sqrt(d.x * d.x + d.z * d.z);
      if (h > 0.0001) {
        right = {d.z / h, 0, -d.x / h};
        up = {-d.x * d.y / h, h, -d.z * d.y / h};
      } else {
        // Straight above or below, h is near 0 and the division would blow up, so right is fixed
        // to the x axis and up is again d x right.
        right = {1, 0, 0};
        up = {0, d.z, -d.y};
      }
      fwd = d;
    }
    static const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    float verts[6][6];
    bool drawn = true;
    for (int c = 0; c < 6 && drawn; ++c) {
      // Corners are centred on the surface's position: a width of 2 puts them at -1 and +1.
      const V3 local{(corners[c][0] - 0.5) * s.width_m, (corners[c][1] - 0.5) * s.height_m, 0};
      const V3 o = facing ? V3{right.x * local.x + up.x * local.y + fwd.x * local.z,
                               right.y * local.x + up.y * local.y + fwd.y * local.z,
                               right.z * local.x + up.z * local.y + fwd.z * local.z}
                          : rotate(s.orientation, local);
      const V3 world{o.x + s.position[0], o.y + s.position[1], o.z + s.position[2]};
      const V3 v = rotate(conj, V3{world.x - ep.x, world.y - ep.y, world.z - ep.z});
      // The eye looks along -z. A corner less than 0.02 in front, or behind, drops the whole panel
      // for this eye; nothing is clipped to a near plane.
      if (!std::isfinite(v.z) || v.z >= -0.02) {
        drawn = false;
        break;
      }
      // Off-centre projection with w = -z. With L = -1, R = 0.5 and a point at x = 0.5, z = -1,
      // this is 0.667 + 0.333 = 1, the right edge; x = -1 gives -1, the left edge.
      verts[c][0] = float(2 * v.x / (R - L) + (L + R) * v.z / (R - L));
      verts[c][1] = float(2 * v.y / (U - D) + (U + D) * v.z / (U - D));
      verts[c][2] = 0;
      verts[c][3] = float(-v.z);
      verts[c][4] = corners[c][0];
      verts[c][5] = corners[c][1];
    }
    if (!drawn) continue;
    glBindTexture(GL_TEXTURE_2D, s_xr_panel_tex[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The pixels are uploaded afresh for each eye and each call, so a changed surface needs no
    // dirty flag.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(s.width), GLsizei(s.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 s.pixels);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    ++g_xr_panels_drawn;
  }
  restore();
  return 1;
}

// Copies one published eye, overlay panels included, into a swapchain texture. Returns 0 when
// there is no eye, when the texture cannot be attached, or when a draw fails.
int openxr_copy_eye(int eye, unsigned texture, int width, int height) {
  // Panels go in first because the copy below takes the eye image as it stands.
  if (!openxr_surface_draw(eye)) return 0;
  GLuint eye_fbo = 0, eye_tex = 0;
  int ew = 0, eh = 0;
  if (!stereo_eye_target(eye, &eye_fbo, &ew, &eh) || !(eye_tex = stereo_eye_texture(eye))) return 0;
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint rfbo = 0, dfbo = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &rfbo);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dfbo);
  PsxOpenxrStats st;
  psx_openxr_stats(&st);
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  int ok = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 1 : 0;
  if (ok) {
    glDisable(GL_SCISSOR_TEST);
    // With conversion off, an sRGB image receives the already encoded values unchanged.
    glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo);
    const bool srgb_chain = st.swapchain_format == GL_SRGB8_ALPHA8;
    // A blit can only move and scale values, so it serves only when the swapchain takes encoded
    // colour and no gamma is set. Otherwise the shader applies the gamma and, for other formats,
    // decodes to linear.
    if (srgb_chain && s_present_gamma == 1.0f) {
      p_glBlitFramebuffer(0, eh, ew, 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      ++g_xr_copy_blits;
    } else {
      ok = openxr_color_draw(eye_tex, width, height, 1, s_present_gamma, srgb_chain ? 0 : 1);
      ++g_xr_copy_shader;
    }
  }
  // Submits the copy to the driver without waiting for it to finish.
  glFlush();
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(rfbo));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(dfbo));
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  // Deleted only after the old bindings are back. The swapchain texture was merely attached and
  // survives.
  p_glDeleteFramebuffers(1, &fbo);
  return ok;
}

// Copies the native picture's rectangle (x, y, width, height) from the window's back buffer into a
// swapchain texture, so it has to run before the buffers are swapped. An empty rectangle gives 0.
int openxr_copy_native(int, unsigned texture, int width, int height) {
  const int* r = s_native_surface_rect;
  if (r[2] <= 0 || r[3] <= 0) return 0;
  // Errors left by earlier calls are cleared, so that the check at the end reports only this
  // copy's own.
  while (glGetError() != GL_NO_ERROR) {
  }
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint rfbo = 0, dfbo = 0, rbuf = 0, tex0 = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &rfbo);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dfbo);
  // The read buffer setting belongs to each framebuffer, so the window's must be bound before it
  // is queried. It is put back further down while the window is still bound.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glGetIntegerv(GL_READ_BUFFER, &rbuf);
  PsxOpenxrStats st;
  psx_openxr_stats(&st);
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  int ok = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 1 : 0;
  if (ok) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glReadBuffer(GL_BACK);
    if (st.swapchain_format == GL_SRGB8_ALPHA8) {
      p_glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
      // The window's buffer cannot be sampled by a shader, so the rectangle first goes through a
      // scratch texture, reallocated only when its size changes. Its filters are not set here
      // because openxr_color_draw sets linear filtering for the draw.
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
      if (!s_xr_scratch) glGenTextures(1, &s_xr_scratch);
      glBindTexture(GL_TEXTURE_2D, s_xr_scratch);
      if (s_xr_scratch_w != r[2] || s_xr_scratch_h != r[3]) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[2], r[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_xr_scratch_w = r[2];
        s_xr_scratch_h = r[3];
      }
      glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r[0], r[1], r[2], r[3]);
      glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
      // Gamma 1.0 leaves only the sRGB decode; s_present_gamma is not applied on this path.
      ok = openxr_color_draw(s_xr_scratch, width, height, 0, 1.0f, 1);
    }
  }
  glFlush();
  // Any GL error since the start turns the result into failure, but the state is still put back
  // below.
  GLenum e;
  while ((e = glGetError()) != GL_NO_ERROR) ok = 0;
  glReadBuffer(GLenum(rbuf));
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(rfbo));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(dfbo));
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  p_glDeleteFramebuffers(1, &fbo);
  return ok;
}

// Needs the context that owns these objects to be current. Clearing the names lets a later call
// rebuild them and makes a second free harmless.
void openxr_gl_free() {
  if (s_xr_color_prog) p_glDeleteProgram(s_xr_color_prog);
  if (s_xr_panel_prog) p_glDeleteProgram(s_xr_panel_prog);
  if (s_xr_panel_vao) p_glDeleteVertexArrays(1, &s_xr_panel_vao);
  if (s_xr_panel_vbo) p_glDeleteBuffers(1, &s_xr_panel_vbo);
  if (s_xr_panel_tex[0]) glDeleteTextures(2, s_xr_panel_tex);
  if (s_xr_scratch) glDeleteTextures(1, &s_xr_scratch);
  s_xr_color_prog = s_xr_panel_prog = s_xr_panel_vao = s_xr_panel_vbo = s_xr_scratch = 0;
  s_xr_panel_tex[0] = s_xr_panel_tex[1] = 0;
  s_xr_scratch_w = s_xr_scratch_h = 0;
}
