// Texture banks of the mod runtime: 16-bit images addressed like VRAM that
// a textured draw samples instead of the GL copy of VRAM. Each bank id
// (1..65535) gets its R16UI texture on first selection and keeps it until
// shutdown. The GPU core selects a bank around one triangle; the textured
// path reads s_selected_bank_tex (0: VRAM) and, with the live-CLUT form,
// looks the bank's indices up in the live CLUT of VRAM.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_sources.h"

GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;
static GLuint s_bank_tex[65536];

int gl_renderer_texture_banks_supported() {
  if (!s_raster_ok || s_hd_native_authority) return 0;
  if (!s_cpu_auth_dual) return 1;
  // Under dual raster the software copy cannot see banks; only a mod netplay
  // session that needs them accepts that.
  return gl_mod_match_needs_banks();
}

// The bank's texture, made from the mod runtime's pixels when missing; 0
// when it cannot be made (the next selection tries again).
static GLuint bank_texture(int id) {
  if (s_bank_tex[id]) return s_bank_tex[id];
  uint32_t w = 0, h = 0;
  const uint16_t* px = gl_bank_pixels(id, &w, &h);
  if (!px || w < 1 || h < 1) return 0;
  gl_drain_errors();
  GLint align = 4, row = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
  GLuint t = gl_new_texture(GL_NEAREST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, GLsizei(w), GLsizei(h), 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
  glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t);
    gl_drain_errors();
    return 0;
  }
  s_bank_tex[id] = t;
  return t;
}

int gl_renderer_select_texture_bank(int id) {
  gl_rth_acquire("select_texture_bank");
  s_selected_bank_live_clut = 0;
  id &= 0xFFFF;
  if (id == 0) {
    s_selected_bank_tex = 0;
    return 1;
  }
  if (!gl_renderer_texture_banks_supported()) return 0;
  const GLuint t = bank_texture(id);
  if (!t) return 0;
  s_selected_bank_tex = t;
  return 1;
}

int gl_renderer_select_texture_bank_live_clut(int id) {
  gl_rth_acquire("select_texture_bank_live_clut");
  const int ok = gl_renderer_select_texture_bank(id);
  s_selected_bank_live_clut = ok && (id & 0xFFFF) ? 1 : 0;
  return ok;
}

void gl_bank_textures_free() {
  for (GLuint& t : s_bank_tex) {
    if (t && s_ctx) glDeleteTextures(1, &t);
    t = 0;
  }
  s_selected_bank_tex = 0;
  s_selected_bank_live_clut = 0;
}
