// The core programs drawing into the internal-resolution surface at scale 1:
// flat geometry with its mask-bit alpha and coverage on the console's pixel
// grid, textured draws fetching raw 16-bit words (15-bit direct, 4-bit
// through a CLUT), dual-source blending of the modes the textured batch
// gathers, dithering on the native grid, and packing back to 16-bit words.
#include <cstring>

#include "render/gl/gl_renderer.h"
#include "tests/gl/gl_fixture.h"

namespace {

// One vertex of the textured programs, 27 floats in the order the vertex array reads them. Integer
// fields travel as floats too, which is exact up to 24 bits.
struct TexVertex {
  float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin, hd_source[4], hd_mode,
      filter;
};
// This checks the size alone: two swapped fields of equal size would still pass and feed the
// shader wrong values.
static_assert(sizeof(TexVertex) == GL_TEX_FLOATS * sizeof(float));

// Draws straight through the renderer's own program and buffer handles. At scale 1 the surface is
// 1024 x 512, so one surface pixel is one native pixel and the tests can use console coordinates.
class GlProgramsTest : public GlRendererTest {
 protected:
  void SetUp() override {
    GlRendererTest::SetUp();
    // A fatal assertion returns from the function it is in, not from its caller, so SetUp has to
    // stop here itself before using a renderer that did not start.
    if (HasFatalFailure()) return;
    StartRenderer(1);
    if (HasFatalFailure()) return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024, 512);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when this entry point may still be null.
    if (p_glBindFramebuffer) p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GlRendererTest::TearDown();
  }

  // A rectangle (x0, y0)-(x1, y1) in native pixels as two flat triangles.
  void DrawFlatRect(float x0, float y0, float x1, float y1, float r, float g, float b, float code) {
    // Six floats a vertex: position, colour and the alpha code. The two triangles share the
    // diagonal from (x0, y0) to (x1, y1), and the fill rule gives pixels on it to one of them.
    const float v[6][6] = {{x0, y0, r, g, b, code}, {x1, y0, r, g, b, code}, {x1, y1, r, g, b, code},
                           {x0, y0, r, g, b, code}, {x1, y1, r, g, b, code}, {x0, y1, r, g, b, code}};
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }

  // A textured rectangle sampling u0..u0+w, v0..v0+h of a page.
  void DrawTexRect(int x, int y, int w, int h, int u0, int v0, TexVertex proto) {
    // Position and texture coordinate grow by the same w and h, so one texel lands on one pixel.
    // The program, vertex array and buffer stay bound afterwards, which lets a caller upload other
    // vertices and draw again.
    TexVertex v[6];
    const int corner[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
      v[i] = proto;
      v[i].pos[0] = float(x + corner[i][0] * w);
      v[i].pos[1] = float(y + corner[i][1] * h);
      v[i].uv[0] = float(u0 + corner[i][0] * w);
      v[i].uv[1] = float(v0 + corner[i][1] * h);
    }
    // The program must be current before the sampler uniforms are set, as they go to the program
    // in use.
    p_glUseProgram(s_tex_prog);
    gl_set1i(s_uVram, 0);
    gl_set1i(s_uPalette, 1);
    gl_set1i(s_uHdTexture, 2);
    // Texture pages and CLUTs both live in VRAM, so units 0 and 1 get the same raw texture. Unit 0
    // is selected last, so a later PutWords binds its texture there.
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }

  // Depth 0 is 4-bit, 1 is 8-bit and 2 is 15-bit. The limits span 0 to 255 on both axes, and the
  // fields not set here stay 0, including the CLUT position, texture window, blend code and
  // filter.
  static TexVertex Proto(int depth, int tpage_x, int tpage_y) {
    TexVertex t{};
    t.col[0] = t.col[1] = t.col[2] = 0.5f;  // neutral modulation
    t.tpage[0] = float(tpage_x);
    t.tpage[1] = float(tpage_y);
    t.depth = float(depth);
    t.raw = 1;
    t.limits[2] = t.limits[3] = 255;
    return t;
  }

  void PutWords(int x, int y, int w, int h, const uint16_t* words) {
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    // Words are packed without padding: at the default alignment of 4, a second row after 5 words
    // would be looked for at byte 12 instead of 10.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  }

  void ClearRect(int x, int y, int w, int h, float r, float g, float b, float a) {
    // glClear ignores the viewport but obeys the scissor, which is what confines it to the
    // rectangle. The test is switched off again so that later draws are not clipped.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }

  // The pointer reaches into px. A ReadColour result passed directly lives until the end of the
  // full expression, long enough to index it there but not to keep the pointer.
  const uint8_t* Pixel(const std::vector<uint8_t>& px, int w, int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
};

TEST_F(GlProgramsTest, FlatGeometryCoversTheConsolePixelsWithTheMaskInAlpha) {
  ClearRect(0, 0, 64, 64, 0, 0, 0, 0);
  DrawFlatRect(10, 20, 20, 30, 1.0f, 0.5f, 0.0f, 1.0f);  // alpha code 1: mask bit set, no depth
  std::vector<uint8_t> px = ReadColour(0, 0, 64, 64);
  int covered = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inside = x >= 10 && x < 20 && y >= 20 && y < 30;
      // Alpha is counted over the whole 64 x 64 area, so a pixel spilled outside the rectangle
      // raises the total just as a hole lowers it.
      covered += Pixel(px, 64, x, y)[3] == 255;
      if (inside) {
        const uint8_t* p = Pixel(px, 64, x, y);
        EXPECT_EQ(p[0], 255);
        EXPECT_NEAR(p[1], 128, 1);
        EXPECT_EQ(p[2], 0);
      }
    }
  EXPECT_EQ(covered, 100) << "exactly the 10 x 10 console pixels";
  // Alpha code 0: mask clear.
  DrawFlatRect(40, 40, 42, 42, 0, 0, 1, 0.0f);
  EXPECT_EQ(Pixel(ReadColour(40, 40, 1, 1), 1, 0, 0)[3], 0);
  EXPECT_EQ(Pixel(ReadColour(40, 40, 1, 1), 1, 0, 0)[2], 255);
}

TEST_F(GlProgramsTest, DitheringFollowsTheNativeGrid) {
  p_glUseProgram(s_geo_prog);
  // These uniforms stay with the program object, and DrawFlatRect does not touch them, so they
  // hold for the draw below.
  gl_set1i(s_geo_uDither, 1);
  gl_set1i(s_geo_uAccurate, 1);
  // Code 2 x 131072: dither-eligible, mask clear. 100.5/255 keeps every
  // channel clear of a rounding edge.
  const float c = 100.5f / 255.0f;
  DrawFlatRect(0, 0, 8, 8, c, c, c, 2.0f * 131072.0f);
  std::vector<uint8_t> px = ReadColour(0, 0, 8, 8);
  const int table[16] = {-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The offset is added to the 8-bit value, which is then cut to 5 bits and widened by 8. At
      // (0, 0) that is 100 - 4 = 96, 96 / 8 = 12, shown as 96.
      int k = (100 + table[(y & 3) * 4 + (x & 3)]) / 8;
      EXPECT_EQ(Pixel(px, 8, x, y)[0], k * 8) << x << "," << y;
    }
  // Puts back the renderer's own dither setting, which the program would otherwise lose.
  gl_set1i(s_geo_uDither, s_dither_mode);
}

TEST_F(GlProgramsTest, FifteenBitTexelsComeStraightFromTheRawWords) {
  uint16_t words[8 * 4];
  // Red and green vary with u and v so that a swapped or shifted fetch shows. At u 5, v 0 the word
  // is 0xC466: red 6, green 3, blue 17 and bit 15, read back as 48, 24, 136 and alpha 255. No word
  // is 0, so no texel is cut out.
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 8; ++u) words[v * 8 + u] = uint16_t((u + 1) | (v + 3) << 5 | 17 << 10 | (u == 5) << 15);
  PutWords(64, 0, 8, 4, words);
  ClearRect(0, 0, 1024, 512, 0, 0, 0, 0);
  DrawTexRect(100, 100, 8, 4, 0, 0, Proto(2, 64, 0));
  std::vector<uint8_t> px = ReadColour(100, 100, 8, 4);
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 8; ++u) {
      const uint8_t* p = Pixel(px, 8, u, v);
      EXPECT_EQ(p[0], (u + 1) * 8) << u << "," << v;  // accurate blending: k x 8 / 255
      EXPECT_EQ(p[1], (v + 3) * 8);
      EXPECT_EQ(p[2], 17 * 8);
      EXPECT_EQ(p[3], u == 5 ? 255 : 0) << "the STP bit becomes the mask alpha";
    }
}

TEST_F(GlProgramsTest, FourBitTexelsGoThroughThePalette) {
  const uint16_t page = 0x4021;  // indices 1, 2, 0, 4 in u order
  PutWords(128, 0, 1, 1, &page);
  // No texel uses entry 3, white, so a wrong index that lands on it lights channels the test
  // expects dark.
  const uint16_t clut[5] = {0, 31, 31 << 5, 0x7FFF, 31 << 10};
  PutWords(0, 256, 5, 1, clut);
  // Clearing to zero lets the transparent texel be told from a drawn one: its pixel must still
  // read 0 in red and alpha.
  ClearRect(0, 0, 1024, 512, 0, 0, 0, 0);
  TexVertex t = Proto(0, 128, 0);
  t.clut[0] = 0;
  t.clut[1] = 256;
  DrawTexRect(200, 10, 4, 1, 0, 0, t);
  std::vector<uint8_t> px = ReadColour(200, 10, 4, 1);
  EXPECT_EQ(Pixel(px, 4, 0, 0)[0], 248);  // index 1: red
  EXPECT_EQ(Pixel(px, 4, 1, 0)[1], 248);  // index 2: green
  EXPECT_EQ(Pixel(px, 4, 2, 0)[0], 0);    // index 0, palette 0: transparent, nothing drawn
  EXPECT_EQ(Pixel(px, 4, 2, 0)[3], 0);
  EXPECT_EQ(Pixel(px, 4, 3, 0)[2], 248);  // index 4: blue
}

TEST_F(GlProgramsTest, TextureWindowAndFourBitPacking) {
  // Window mask x 0x1F, offset x 0x10: u 3 reads u 131.
  const uint16_t texel = 0x0015;
  PutWords(512 + 131, 0, 1, 1, &texel);
  ClearRect(0, 0, 1024, 512, 0, 0, 0, 0);
  TexVertex t = Proto(2, 512, 0);
  // The mask sits in bits 0 to 4 and the offset in bits 10 to 14, both in steps of 8 texels. Mask
  // 0x1F drops the u bits worth 248, offset 0x10 puts back 128, and 3 becomes 131.
  t.twin = float(0x1F | 0x10 << 10);
  DrawTexRect(10, 400, 1, 1, 3, 0, t);
  EXPECT_EQ(Pixel(ReadColour(10, 400, 1, 1), 1, 0, 0)[0], 0x15 * 8);
  // A 4-bit texel at u 5 is bits 4-7 of the page's second word.
  const uint16_t words[2] = {0x1111, 0x0030};
  PutWords(640, 0, 2, 1, words);
  const uint16_t clut[4] = {0, 1, 2, 7 << 5};
  PutWords(0, 300, 4, 1, clut);
  t = Proto(0, 640, 0);
  t.clut[1] = 300;
  DrawTexRect(20, 400, 1, 1, 5, 0, t);
  EXPECT_EQ(Pixel(ReadColour(20, 400, 1, 1), 1, 0, 0)[1], 7 * 8);
}

TEST_F(GlProgramsTest, EverySamplingModeKeepsCutOutEdgesAndNeverDrawsTexelZero) {
  // u 0..3: red, transparent, red, transparent; magnified 4x so filters blend.
  const uint16_t words[4] = {31, 0, 31, 0};
  PutWords(704, 0, 4, 1, words);
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    // The blue background marks untouched pixels: a drawn red texel sets blue to 0, so blue 255
    // below means nothing was drawn.
    ClearRect(0, 0, 1024, 512, 0, 0, 1, 0);
    TexVertex t = Proto(2, 704, 0);
    t.filter = float(mode);
    // The limits end at the last of the four texels and at row 0, so a filter cannot blend in
    // words from beyond them.
    t.limits[2] = 3;
    t.limits[3] = 0;
    // 16 x 1 pixels over u 0..4.
    TexVertex v[6];
    const int corner[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
      v[i] = t;
      v[i].pos[0] = float(100 + corner[i][0] * 16);
      v[i].pos[1] = float(200 + corner[i][1]);
      v[i].uv[0] = float(corner[i][0] * 4);
      v[i].uv[1] = float(corner[i][1]);
    }
    // With zero width and height the triangles are degenerate and cover no pixel. The upload that
    // follows replaces their vertices in the buffer still bound.
    DrawTexRect(0, 0, 0, 0, 0, 0, t);  // binds the program and textures
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    std::vector<uint8_t> px = ReadColour(100, 200, 16, 1);
    int drawn = 0;
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = Pixel(px, 16, x, 0);
      if (p[2] == 255) continue;  // left as it was
      ++drawn;
      EXPECT_EQ(p[0], 248) << "pixel " << x << " lost strength toward a transparent texel";
      EXPECT_EQ(p[2], 0);
    }
    // Two of the four texels are red at 4 pixels each, so plain sampling draws 8. The range lets a
    // filter move the cut-out edges a little.
    EXPECT_GE(drawn, 6);
    EXPECT_LE(drawn, 10);
  }
}

TEST_F(GlProgramsTest, AlphaCodesCarryPgxpDepth) {
  glEnable(GL_DEPTH_TEST);
  // Depth is written only while the depth test is enabled, and GL_ALWAYS lets these values in
  // whatever the buffer held before.
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  DrawFlatRect(0, 0, 4, 4, 1, 1, 1, 2.0f * 1000.0f);  // SZ 1000, mask clear
  DrawFlatRect(4, 0, 8, 4, 1, 1, 1, -1.0f);           // a depth-layer clear vertex
  DrawFlatRect(8, 0, 12, 4, 1, 1, 1, 1.0f);           // no depth: nearest
  glDisable(GL_DEPTH_TEST);
  float depth[3] = {};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  // Samples x 1, 5 and 9, one inside each 4-pixel rectangle.
  for (int i = 0; i < 3; ++i) glReadPixels(1 + 4 * i, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth[i]);
  // For SZ 1000 this is 1 - 512 / 1256, about 0.5924, between the nearest value 0 and the clear
  // value 1.
  EXPECT_NEAR(depth[0], 1.0 - 512.0 / (1000.0 + 256.0), 1e-5);
  EXPECT_NEAR(depth[1], 1.0, 1e-6);
  EXPECT_NEAR(depth[2], 0.0, 1e-6);
  std::vector<uint8_t> px = ReadColour(0, 0, 12, 1);
  EXPECT_EQ(Pixel(px, 12, 1, 0)[3], 0);
  EXPECT_EQ(Pixel(px, 12, 5, 0)[3], 0) << "a clear vertex has mask 0";
  EXPECT_EQ(Pixel(px, 12, 9, 0)[3], 255);
}

TEST_F(GlProgramsTest, DualSourceBlendingAveragesAddsAndKeepsOpaqueTexels) {
  // Texels: u 0 semi-transparent white (STP set), u 1 opaque white.
  const uint16_t words[2] = {0xFFFF, 0x7FFF};
  PutWords(320, 0, 2, 1, words);
  p_glUseProgram(s_tex_prog);
  gl_set1i(s_tex_uSemimode, 4);
  glcap_set(GL_BLEND, 1);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // The result is F + B x the program's second alpha output. That weight is chosen per pixel, so
  // opaque and semi-transparent texels can share one draw; any scaling of F has to happen in the
  // shader. Alpha is replaced, not blended, so it still carries the mask bit.
  p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
  const struct {
    int mode;
    int dst;
    int want_stp, want_opaque;
  } cases[] = {
      {0, 160, (248 + 160) / 2, 248},  // B/2 + F/2
      {1, 4, 252, 248},                // B + F
      {3, 100, 100 + 56, 248},         // B + F/4, the quarter of the 5-bit 31 (7, 56 in 8 bits)
  };
  int y = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ClearRect(0, y, 16, 1, c.dst / 255.0f, 0, 0, 0);
    TexVertex t = Proto(2, 320, 0);
    // The mode is stored plus one, which leaves 0 for primitives without blending. In mode 0 the
    // texel adds 248 / 2 = 124 to 160 / 2 = 80, giving 204.
    t.semi = float(c.mode + 1);
    DrawTexRect(0, y, 2, 1, 0, 0, t);
    std::vector<uint8_t> px = ReadColour(0, y, 2, 1);
    EXPECT_NEAR(Pixel(px, 2, 0, 0)[0], c.want_stp, 1);
    EXPECT_EQ(Pixel(px, 2, 0, 0)[3], 255);
    EXPECT_EQ(Pixel(px, 2, 1, 0)[0], c.want_opaque) << "an opaque texel of a semi primitive replaces";
    EXPECT_EQ(Pixel(px, 2, 1, 0)[3], 0);
    ++y;
  }
  // Blending and the uniform would otherwise carry over into later draws with this program.
  glcap_set(GL_BLEND, 0);
  gl_set1i(s_tex_uSemimode, 0);
}

// The nearest-only programs (general and one-pass) take shortcuts of their
// own in the fragment stage: integer modulation, a page lookup prepared by
// the vertex stage. Every case must come out as the general program draws
// it, word for word, including what the software copy never compares
// (dithering, the 5-bit colour scale, perspective-correct colours).
TEST_F(GlProgramsTest, NearestOnlyProgramsDrawWhatTheGeneralProgramDraws) {
  // Pages at x 512 (4-bit), 576 (8-bit), 704 (15-bit), noise with texel
  // words of 0 here and there; CLUTs at row 400.
  uint32_t seed = 12345;
  // A fixed seed repeats the same noise on each run, with unsigned wraparound as the modulus. The
  // low bits of such a generator have short periods, so the callers shift them away.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<uint16_t> page(320 * 256);
  for (uint16_t& w : page) w = (next() >> 8) % 11 == 0 ? 0 : uint16_t(next() >> 16);
  PutWords(512, 0, 320, 256, page.data());
  std::vector<uint16_t> clut(256);
  for (uint16_t& w : clut) w = (next() >> 8) % 9 == 0 ? 0 : uint16_t(next() >> 16);
  PutWords(0, 400, 256, 1, clut.data());

  struct Case {
    const char* what;
    int depth, tpage_x, window, raw, accurate, dither, persp, cp;
  };
  const Case cases[] = {
      {"4-bit modulated", 0, 512, 0, 0, 1, 0, 0, 0},       {"8-bit modulated", 1, 576, 0, 0, 1, 0, 0, 0},
      {"15-bit modulated", 2, 704, 0, 0, 1, 0, 0, 0},      {"4-bit raw", 0, 512, 0, 1, 1, 0, 0, 0},
      {"8-bit window", 1, 576, 1, 0, 1, 0, 0, 0},          {"15-bit window raw", 2, 704, 1, 1, 1, 0, 0, 0},
      {"4-bit 5-bit scale", 0, 512, 0, 0, 0, 0, 0, 0},     {"8-bit 5-bit scale raw", 1, 576, 0, 1, 0, 0, 0, 0},
      {"4-bit dithered", 0, 512, 0, 0, 1, 1, 0, 0},        {"8-bit dithered, fine grid", 1, 576, 0, 0, 1, 2, 0, 0},
      {"15-bit dithered 5-bit", 2, 704, 0, 0, 0, 1, 0, 0}, {"4-bit perspective", 0, 512, 0, 0, 1, 1, 1, 0},
      {"8-bit perspective colour", 1, 576, 0, 0, 1, 1, 0, 1},
  };
  // Uniform locations belong to one program, so each entry carries its own set.
  struct Program {
    GLuint prog;
    GlTexLocations loc;
    int dithers;  // whether it reads u_dither
    int affine;   // whether it draws only where every w is 1
  };
  const Program general = {s_tex_prog, gl_tex_locations_full(), 1, 0};
  std::vector<Program> fast = {{s_tex_fast_prog, s_texf_loc, 1, 0}};
  // The second index selects the variant without (0) or with (1) dithering. A variant whose handle
  // is 0 is left out of the comparison, while the general nearest-only program is required by the
  // assertion below.
  for (int d = 0; d < 2; ++d) {
    if (s_tex_pass_prog[0][d]) fast.push_back({s_tex_pass_prog[0][d], s_texp_loc[0][d], d, 0});
    if (s_tex_affine_prog[0][d]) fast.push_back({s_tex_affine_prog[0][d], s_texa_loc[0][d], d, 1});
  }
  ASSERT_NE(s_tex_fast_prog, 0u);

  const int corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const int tri[6] = {0, 1, 2, 0, 2, 3};
  // Sets the same uniforms and bindings for whichever program is passed, so a difference in the
  // picture comes from the program itself.
  auto draw = [&](const Program& p, const Case& c, const TexVertex (&quad)[4]) {
    p_glUseProgram(p.prog);
    gl_set1f(p.loc.shift, s_shift_hr);
    gl_set1f(p.loc.xoff, 0.0f);
    gl_set1f(p.loc.xhalf, 512.0f);
    gl_set1f(p.loc.xscale, 1.0f);
    gl_set1f(p.loc.xcenter, 0.0f);
    gl_set1i(p.loc.dither, c.dither);
    gl_set1i(p.loc.accurate, c.accurate);
    gl_set1i(p.loc.vram, 0);
    gl_set1i(p.loc.palette, 1);
    gl_set1i(p.loc.hd, 2);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    TexVertex v[6];
    for (int i = 0; i < 6; ++i) v[i] = quad[tri[i]];
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A skewed quad, magnified and minified in places, with a colour per
    // corner spanning dark to beyond 128.
    const float pos[4][2] = {{20, 30}, {190, 22}, {210, 170}, {8, 150}};
    // u runs from -20 to 300 past both limits, 10 and 240, and v runs beyond its upper limit of
    // 200, so clamping is exercised along with plain fetches.
    const float uv[4][2] = {{-20, 5}, {300, 10}, {250, 270}, {3, 200}};
    TexVertex quad[4];
    for (int i = 0; i < 4; ++i) {
      TexVertex t = Proto(c.depth, c.tpage_x, 0);
      t.clut[1] = 400;
      t.raw = float(c.raw);
      t.limits[0] = 10;
      t.limits[1] = 3;
      t.limits[2] = 240;
      t.limits[3] = 200;
      // Mask x, mask y, offset x and offset y take 5 bits each. The 20-bit total is within what a
      // float holds exactly.
      if (c.window) t.twin = float(0x1C | 0x0E << 5 | 0x09 << 10 | 0x05 << 15);
      t.semi = c.dither ? 8.0f : 0.0f;
      t.pos[0] = pos[i][0];
      t.pos[1] = pos[i][1];
      t.uv[0] = uv[i][0];
      t.uv[1] = uv[i][1];
      // Colours are drawn once per case while the quad is built, so all programs compared get
      // identical vertices.
      for (int k = 0; k < 3; ++k) t.col[k] = float((next() >> 8) % 256) / 255.0f;
      // Gives the corners 0.5, 1, 1.5 and 1; unequal values are what make the mapping differ from
      // an affine one.
      if (c.persp) t.q = 0.5f + 0.5f * float(corner[i][0] + corner[i][1]);
      if (c.cp) t.col[3] = -(65536.0f + 200.0f + 300.0f * float(i));
      quad[i] = t;
    }
    ClearRect(0, 0, 256, 256, 0, 0, 0, 0);
    draw(general, c, quad);
    const std::vector<uint8_t> want = ReadColour(0, 0, 256, 256);
    for (const Program& p : fast) {
      // A variant is compared only on what it covers: one built without dithering skips dithered
      // cases, and an affine one skips both perspective cases.
      if ((c.dither && !p.dithers) || ((c.persp || c.cp) && p.affine)) continue;
      ClearRect(0, 0, 256, 256, 0, 0, 0, 0);
      draw(p, c, quad);
      const std::vector<uint8_t> got = ReadColour(0, 0, 256, 256);
      int differ = 0, first = -1;
      for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i]) {
          if (first < 0) first = int(i);
          ++differ;
        }
      // Both images hold 4 bytes a pixel in rows of 256, so byte 2056 is reported as pixel 514,
      // which is x 2, y 2.
      EXPECT_EQ(differ, 0) << "program " << p.prog << ", first at pixel " << first / 4;
    }
  }
  p_glUseProgram(0);
}

TEST_F(GlProgramsTest, PackTurnsTheSurfaceBackIntoVramWords) {
  ClearRect(0, 0, 1024, 512, 0, 0, 0, 0);
  // The channels are 5-bit values times 8: red 31, blue 1. With bit 15 from the alpha, the packed
  // word is 0x841F.
  ClearRect(5, 7, 1, 1, 248 / 255.0f, 0, 8 / 255.0f, 0.6f);
  ClearRect(6, 7, 1, 1, 0, 128 / 255.0f, 0, 0.4f);
  // The pass samples the colour surface and writes the raw one; they are separate textures, so it
  // never reads what it is writing.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  glViewport(0, 0, 1024, 512);
  p_glUseProgram(s_pack_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  gl_set1i(s_pack_uHr, 0);
  gl_set1i(s_pack_uScale, 1);
  gl_draw_fullscreen_triangle();
  GLuint out[2][4] = {};
  // An integer surface must be read with an integer format. GL_RGBA_INTEGER returns four values a
  // pixel, and the packed word is the first of them.
  glReadPixels(5, 7, 2, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, out);
  EXPECT_EQ(out[0][0], 31u | 1u << 10 | 0x8000u) << "alpha 0.6 sets bit 15";
  EXPECT_EQ(out[1][0], 16u << 5) << "alpha 0.4 leaves it clear";
}

}  // namespace
