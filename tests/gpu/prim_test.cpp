// Draw submission: what each polygon, quad, sprite and line command hands
// the backend once the core has prepared it (offset, rejections, page
// updates, quad splitting, sprite shortcuts, precise and perspective data).
#include "tests/gpu/gpu_fixture.h"

#include <algorithm>

namespace {

using Log = std::vector<std::string>;

// Packs a vertex word, with Y in the high half and X in the low half, 11 bits each in two's
// complement. The mask is what lets tests pass negative coordinates: V(-1, 0) is 0x7FF. Values
// outside -1024..1023 wrap, so 1100 reads back as 1100 - 2048 = -948.
constexpr uint32_t V(int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }
// Packs a texel word. The upper half carries the palette position on a polygon's first vertex or a
// sprite, and the texture page on a polygon's second vertex. Nothing is masked, so u and v must
// stay within 0..255 or they spill into their neighbours.
constexpr uint32_t T(int u, int v, uint32_t field = 0) { return field << 16 | uint32_t(v) << 8 | uint32_t(u); }

// Gives each test a drawing area of 0..1023 by 0..511 and a drawing offset of (10, 20), so every
// expected coordinate below is the command's coordinate plus 10 in X and 20 in Y.
class Prim : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // These words set the area's top left, its bottom right and the offset. The log is cleared
    // after them because some tests compare the whole log, setters included.
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000 | (20u << 11) | 10u});
    g_rec_log.clear();
  }
  // The draw calls only (setters filtered out).
  static Log draws() {
    Log out;
    // With a start position of 0, rfind can only match at the beginning of the line, so this is a
    // prefix test.
    for (const std::string& s : g_rec_log)
      if (s.rfind("draw_", 0) == 0) out.push_back(s);
    return out;
  }
};

TEST_F(Prim, FlatTriangleGetsOffsetBlendAndNoPreciseData) {
  gp0({0x200000FF, V(0, 0), V(100, 0), V(0, 50)});
  // Comparing the whole log also fixes the order: the setters for blending, perspective and
  // precise data must reach the backend before the draw they apply to. The colour is reduced to 5
  // bits per channel, so red 0xFF becomes 0xFF >> 3 = 0x1F.
  EXPECT_EQ(g_rec_log, (Log{"set_semi_transparency 0,0", "set_perspective_triangle 0,0,0,0",
                            "set_precise_triangle 0,0,0,0,0,0,0", "draw_flat_triangle 10,20,110,20,10,70,0x001f"}));
  g_rec_log.clear();
  // Bits 5 and 6 of the draw mode word hold the blend mode (0x40 gives 2), while bit 1 of the
  // command byte (0x22 against 0x20) turns blending on.
  gp0({0xE1000040, 0x220000FF, V(0, 0), V(100, 0), V(0, 50)});  // semi-transparent, mode 2
  EXPECT_EQ(rec_calls("set_semi_transparency"), (Log{"set_semi_transparency 1,2"}));
}

// Checks both sides of each size limit: an extent of 1023 by 511 is the largest still drawn. From
// -512 to 511 is 1023 wide and passes; moving one vertex to 512 makes it 1024 and drops the
// triangle.
TEST_F(Prim, TrianglesBeyondConsoleLimitsOrOutsideAreaAreDropped) {
  struct Case { uint32_t a, b, c; bool drawn; const char* what; };
  const Case cases[] = {
      {V(-512, 0), V(511, 0), V(0, 10), true, "1023 wide"},
      {V(-512, 0), V(512, 0), V(0, 10), false, "1024 wide"},
      {V(0, -256), V(0, 255), V(10, 0), true, "511 tall"},
      {V(0, -256), V(0, 256), V(10, 0), false, "512 tall"},
      {V(200, 200), V(220, 200), V(200, 220), false, "outside area"},
      {V(80, 70), V(220, 200), V(200, 220), true, "touches area"},
  };
  // Shrinks the area to 0..100 on both axes. After the offset, V(80, 70) lands on (90, 90) inside
  // it, while V(200, 200) lands on (210, 220) outside.
  gp0({0xE4000000 | (100u << 10) | 100u});
  for (const Case& c : cases) {
    g_rec_log.clear();
    gp0({0x20000000, c.a, c.b, c.c});
    EXPECT_EQ(draws().size(), c.drawn ? 1u : 0u) << c.what;
  }
}

TEST_F(Prim, TexturedTriangleTakesPageFromCommandAndModulates) {
  const uint32_t page = 0x3 | 1u << 4 | 1u << 5 | 2u << 7;  // 0x133
  // The palette X is counted in steps of 16 pixels, so 2 means 32; Y sits above it from bit 6.
  const uint32_t clut = (480u << 6) | 2u;                  // x 32, y 480
  gp0({0x25336699, V(0, 0), T(1, 2, clut), V(16, 0), T(3, 4, page), V(0, 16), T(5, 6)});
  // The page in the second vertex's texel word must also update the GPU's current page, which
  // shows in the low nine status bits.
  EXPECT_EQ(gpu_peek_gpustat() & 0x1FF, page);
  // The command's colour has red in its low byte: 0x336699 gives 0x99, 0x66, 0x33, or 153, 102,
  // 51. The final 1 comes from bit 0 of the command byte 0x25.
  EXPECT_EQ(rec_calls("set_color_modulation"), (Log{"set_color_modulation 153,102,51,1"}));
  EXPECT_EQ(draws(), (Log{"draw_textured_triangle 10,20,1,2,26,20,3,4,10,36,5,6,32,480,0x133"}));
}

TEST_F(Prim, GouraudShapesSplitQuadsInDrawingOrder) {
  gp0({0x38000010, V(0, 0), 0x00000020, V(8, 0), 0x00000040, V(0, 8), 0x00000080, V(8, 8)});
  // A quad becomes (v0, v1, v2) and then (v2, v1, v3), both sharing the edge v1-v2. Each vertex
  // must keep its own colour through the reordering: 0x10, 0x20, 0x40 and 0x80 become 0x0002,
  // 0x0004, 0x0008 and 0x0010.
  EXPECT_EQ(draws(), (Log{"draw_gouraud_triangle 10,20,0x0002,18,20,0x0004,10,28,0x0008",
                          "draw_gouraud_triangle 10,28,0x0008,18,20,0x0004,18,28,0x0010"}));
  g_rec_log.clear();
  gp0({0x3D112233, V(0, 0), T(0, 0, 1), 0x445566, V(8, 0), T(8, 0, 0x10), 0x778899, V(0, 8), T(0, 8),
       0xAABBCC, V(8, 8), T(8, 8)});
  // Unlike the untextured case, the colours stay at 24 bits. Both halves get the same palette
  // position (field 1 is x 16) and page 0x10, although each was sent with only one vertex.
  EXPECT_EQ(draws(),
            (Log{"draw_shaded_textured_triangle 10,20,0,0,0x112233,18,20,8,0,0x445566,10,28,0,8,0x778899,16,0,0x10,1",
                 "draw_shaded_textured_triangle 10,28,0,8,0x778899,18,20,8,0,0x445566,18,28,8,8,0xaabbcc,16,0,0x10,1"}));
}

TEST_F(Prim, QuadWithOneOversizedHalfDrawsTheOther) {
  // (v0, v1, v2) is 1000 wide; (v2, v1, v3) is 1100 wide and dropped.
  gp0({0x28000000, V(0, 0), V(1000, 0), V(0, 8), V(-100, 8)});
  EXPECT_EQ(draws().size(), 1u);
  g_rec_log.clear();
  // Both halves contain vertices at -600 and 600, 1200 apart, so neither survives. The limit is
  // applied to each half, not to the quad as a whole.
  gp0({0x28000000, V(-600, 0), V(600, 0), V(-600, 8), V(600, 8)});
  EXPECT_TRUE(draws().empty());
}

TEST_F(Prim, SemiTransparentAxisAlignedFlatQuadIsOneRectangle) {
  gp0({0x2800001F, V(0, 0), V(32, 0), V(0, 16), V(32, 16)});
  EXPECT_EQ(draws(), (Log{"draw_flat_triangle 10,20,42,20,10,36,0x0003",
                          "draw_flat_triangle 10,36,42,20,42,36,0x0003"}));
  g_rec_log.clear();
  // Only the blend bit differs from the opaque quad above, which stays two triangles. The
  // rectangle is logged as position, width and height, not as corners.
  gp0({0x2A00001F, V(0, 0), V(32, 0), V(0, 16), V(32, 16)});
  EXPECT_EQ(draws(), (Log{"draw_flat_rect 10,20,32,16,0x0003"}));
  g_rec_log.clear();
  // Moving the last vertex from x 32 to 40 breaks the right edge, so even a blended quad has to go
  // back to two triangles.
  gp0({0x2A00001F, V(0, 0), V(32, 0), V(0, 16), V(40, 16)});  // not a rectangle
  EXPECT_EQ(draws().size(), 2u);
}

// The texel span decides the call. A span of 16 by 16 on a 16 by 16 square is a plain copy; a
// mirrored span (u from 16 down to 0) or a stretched one (32 by 8) needs the scaled call, which
// takes both texel corners.
TEST_F(Prim, SpriteQuadsBecomeRectangles) {
  struct Case { uint32_t t0, t1, t2, t3; const char* expect; };
  const Case cases[] = {
      {T(0, 0, 0), T(16, 0, 5), T(0, 16), T(16, 16), "draw_textured_rect 10,20,16,16,0,0,0,0,0x5"},
      {T(16, 0, 0), T(0, 0, 5), T(16, 16), T(0, 16), "draw_textured_rect_scaled 10,20,16,16,16,0,0,16,0,0,0x5"},
      {T(0, 0, 0), T(32, 0, 5), T(0, 8), T(32, 8), "draw_textured_rect_scaled 10,20,16,16,0,0,32,8,0,0,0x5"},
  };
  for (const Case& c : cases) {
    g_rec_log.clear();
    gp0({0x2C808080, V(0, 0), c.t0, V(16, 0), c.t1, V(0, 16), c.t2, V(16, 16), c.t3});
    EXPECT_EQ(draws(), (Log{c.expect}));
  }
  // Texels not aligned with the screen rectangle: two triangles.
  g_rec_log.clear();
  // The second vertex has v 4 where the first has 0, so v changes along the top edge and no single
  // texel rectangle describes the quad.
  gp0({0x2C808080, V(0, 0), T(0, 0), V(16, 0), T(16, 4, 5), V(0, 16), T(0, 16), V(16, 16), T(16, 16)});
  EXPECT_EQ(draws(), (Log{"draw_textured_triangle 10,20,0,0,26,20,16,4,10,36,0,16,0,0,0x5",
                          "draw_textured_triangle 10,36,0,16,26,20,16,4,26,36,16,16,0,0,0x5"}));
}

// Covers the size rules: 0x60 and 0x64 read a size word with height above width, while the other
// commands imply 1, 8 or 16 pixels square. A zero width draws nothing. The last case starts at
// -948 + 10 = -938 and is 10 wide, so it lies wholly left of the area.
TEST_F(Prim, RectanglesAndSprites) {
  // A sprite command has no page field of its own, so the 0x87 set by this word must appear in
  // every textured expectation below. Their palette field 3 gives x 48.
  gp0({0xE1000000 | 0x7 | 1u << 7});  // page x 7, 8-bit: sprites use the draw mode
  struct Case { std::vector<uint32_t> words; const char* expect; };
  const Case cases[] = {
      {{0x600000F8, V(5, 6), 40u << 16 | 30u}, "draw_flat_rect 15,26,30,40,0x001f"},
      {{0x600000F8, V(5, 6), 40u << 16 | 0u}, nullptr},
      {{0x680000F8, V(5, 6)}, "draw_flat_rect 15,26,1,1,0x001f"},
      {{0x700000F8, V(5, 6)}, "draw_flat_rect 15,26,8,8,0x001f"},
      {{0x780000F8, V(5, 6)}, "draw_flat_rect 15,26,16,16,0x001f"},
      {{0x7C808080, V(5, 6), T(9, 10, 3)}, "draw_textured_rect 15,26,16,16,9,10,48,0,0x87"},
      {{0x6C808080, V(5, 6), T(9, 10, 3)}, "draw_textured_rect 15,26,1,1,9,10,48,0,0x87"},
      {{0x64808080, V(5, 6), T(9, 10, 3), 7u << 16 | 100u}, "draw_textured_rect 15,26,100,7,9,10,48,0,0x87"},
      {{0x64808080, V(5, 6), T(9, 10, 3), 7u << 16 | 0u}, nullptr},
      {{0x64808080, V(1100 - 2048, 6), T(9, 10, 3), 7u << 16 | 10u}, nullptr},
  };
  for (const Case& c : cases) {
    g_rec_log.clear();
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(draws(), c.expect ? Log{c.expect} : Log{}) << std::hex << c.words[0];
  }
}

// Draw mode bits 12 and 13 are the two flips. They are passed on inside the page value, so page
// 0x87 with bit 12 set arrives as 0x1087.
TEST_F(Prim, RectangleFlipsRideOnTheRectanglePageOnly) {
  struct Case { uint32_t draw_mode; std::vector<uint32_t> words; Log expect; };
  const Case cases[] = {
      {1u << 12, {0x7C808080, V(5, 6), T(9, 10, 3)}, {"draw_textured_rect 15,26,16,16,9,10,48,0,0x1087"}},
      {1u << 13, {0x74808080, V(5, 6), T(9, 10, 3)}, {"draw_textured_rect 15,26,8,8,9,10,48,0,0x2087"}},
      {3u << 12, {0x64808080, V(5, 6), T(9, 10, 3), 7u << 16 | 100u},
       {"draw_textured_rect 15,26,100,7,9,10,48,0,0x3087"}},
      // Polygons ignore the flips, and a sprite sent as a quad is not drawn
      // as a rectangle while one is set.
      {1u << 12,
       {0x2C808080, V(0, 0), T(0, 0), V(16, 0), T(16, 0, 5), V(0, 16), T(0, 16), V(16, 16), T(16, 16)},
       {"draw_textured_triangle 10,20,0,0,26,20,16,0,10,36,0,16,0,0,0x5",
        "draw_textured_triangle 10,36,0,16,26,20,16,0,26,36,16,16,0,0,0x5"}},
      {1u << 13, {0x24808080, V(0, 0), T(0, 0), V(16, 0), T(16, 0, 5), V(0, 16), T(0, 16)},
       {"draw_textured_triangle 10,20,0,0,26,20,16,0,10,36,0,16,0,0,0x5"}},
  };
  for (const Case& c : cases) {
    // Sent before each case so that neither the flips nor the page left by the previous case's
    // polygon carry over.
    gp0({0xE1000000 | 0x7 | 1u << 7 | c.draw_mode});
    g_rec_log.clear();
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(draws(), c.expect) << std::hex << c.words[0];
  }
  // A polygon's page field replaces the page but leaves the flips.
  g_rec_log.clear();
  // Relies on the loop's last case, which left bit 13 set and whose triangle carried page 5. The
  // result is 0x2000 | 0x5 = 0x2005, and the old 8-bit depth bit (0x80) is gone with the old page.
  gp0({0x7C808080, V(5, 6), T(9, 10, 3)});
  EXPECT_EQ(draws(), (Log{"draw_textured_rect 15,26,16,16,9,10,48,0,0x2005"}));

  // A GPU reset clears them.
  gpu_write_gp1(0);
  // The reset also puts the drawing area and offset back to their defaults, so they are sent again
  // to keep the expected position valid. The draw mode is deliberately not resent: page 0x0 is the
  // reset value.
  gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000 | (20u << 11) | 10u});
  g_rec_log.clear();
  gp0({0x7C808080, V(5, 6), T(9, 10, 3)});
  EXPECT_EQ(draws(), (Log{"draw_textured_rect 15,26,16,16,9,10,48,0,0x0"}));
}

TEST_F(Prim, LinesGetOffsetAndConsoleLengthLimit) {
  gp0({0x400000F8, V(0, 0), V(100, 50)});
  gp0({0x40000000, V(-600, 0), V(600, 0)});  // 1200 wide: not drawn
  gp0({0x500000F8, V(0, 0), 0x00F800, V(0, 511)});
  // The second line is as tall as the limit allows (511) and is drawn, though its end at y 531 is
  // below the area: endpoints are passed on unclipped. Green 0xF8 becomes 31 << 5 = 0x03e0.
  EXPECT_EQ(draws(), (Log{"draw_line 10,20,110,70,0x001f", "draw_shaded_line 10,20,0x001f,10,531,0x03e0"}));
}

// Adds a known source address for the packet, so the core can look up precision records. A record
// is found by the address of a vertex word together with the word's value; if either differs, the
// lookup misses.
class PrimPrecision : public Prim {
 protected:
  static constexpr uint32_t kPacket = 0x80010000;
  void SetUp() override {
    Prim::SetUp();
    // Set once, yet several tests send more than one packet and expect the same keys to match each
    // time, so word positions are counted from kPacket for every packet.
    gpu_set_gp0_source(kPacket);
  }
  // Reduces an address to a word-aligned offset in 2 MB of RAM, dropping the segment bits: word 1
  // at 0x80010004 becomes 0x10004.
  static uint32_t key(int word_index) { return (kPacket + 4u * uint32_t(word_index)) & 0x1FFFFC; }
  static void depth(int word_index, uint32_t word, uint16_t z, float unclamped = 0) {
    // The shifts turn an 11-bit coordinate into signed 16.16: shifting left by 21 puts its sign
    // bit on top, and the signed shift right by 5 extends it. For x 16 this gives 0x02000000 and
    // then 0x100000, which is 16 << 16.
    g_nb.precision[{key(word_index), word}] = PrecisionRecord{int32_t(word << 21) >> 5, int32_t((word >> 16) << 21) >> 5, z, unclamped};
  }
  // A textured triangle alternates vertex and texel words after the command, so its vertices are
  // words 1, 3 and 5. An untextured one has them at 1, 2 and 3.
  void textured_triangle() { gp0({0x24808080, V(0, 0), T(0, 0), V(16, 0), T(16, 0), V(0, 16), T(0, 16)}); }
};

// Each weight is the nearest depth divided by the vertex's own: 100, 200, 400 give 1, 0.5, 0.25. A
// depth at the 0xFFFF ceiling is replaced by its unclamped value when there is one, so 200 gives
// 0.5. One zero depth turns correction off for the whole triangle.
TEST_F(PrimPrecision, PerspectiveWeightsFromStoredDepths) {
  gpu_texture_correction_set(1);
  struct Case { uint16_t z[3]; float unclamped[3]; const char* expect; };
  const Case cases[] = {
      {{100, 200, 400}, {0, 0, 0}, "set_perspective_triangle 1,1,0.5,0.25"},
      {{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}, "set_perspective_triangle 1,1,1,1"},
      {{100, 100, 0xFFFF}, {0, 0, 200}, "set_perspective_triangle 1,1,1,0.5"},
      {{100, 0, 100}, {0, 0, 0}, "set_perspective_triangle 0,0,0,0"},
  };
  for (const Case& c : cases) {
    g_nb.precision.clear();
    depth(1, V(0, 0), c.z[0], c.unclamped[0]);
    depth(3, V(16, 0), c.z[1], c.unclamped[1]);
    depth(5, V(0, 16), c.z[2], c.unclamped[2]);
    g_rec_log.clear();
    textured_triangle();
    // A textured triangle logs this setter twice, first to clear and then with its result, so the
    // last entry is the one that applies to the draw.
    EXPECT_EQ(rec_calls("set_perspective_triangle").back(), c.expect);
  }
}

// The depths are all present, so the only reasons left for having no weights are the switch and
// the missing address, and each must be counted separately.
TEST_F(PrimPrecision, NoWeightsWithoutAddressOrWithCorrectionOff) {
  depth(1, V(0, 0), 100);
  depth(3, V(16, 0), 100);
  depth(5, V(0, 16), 100);
  uint64_t seen0, applied0, off0, noaddr0, nodepth0;
  // The counters are compared as differences from this reading, so the test does not depend on
  // what they held before.
  gpu_texture_correction_stats(&seen0, &applied0, &off0, &noaddr0, &nodepth0);
  textured_triangle();  // correction off
  gpu_texture_correction_set(1);
  gpu_set_gp0_source(0xFFFFFFFF);
  textured_triangle();  // address unknown
  EXPECT_EQ(rec_calls("set_perspective_triangle"),
            (Log{"set_perspective_triangle 0,0,0,0", "set_perspective_triangle 0,0,0,0",
                 "set_perspective_triangle 0,0,0,0", "set_perspective_triangle 0,0,0,0"}));
  uint64_t seen, applied, off, noaddr, nodepth;
  gpu_texture_correction_stats(&seen, &applied, &off, &noaddr, &nodepth);
  EXPECT_EQ((std::vector<uint64_t>{seen - seen0, applied - applied0, off - off0, noaddr - noaddr0}),
            (std::vector<uint64_t>{2, 0, 1, 1}));
}

TEST_F(PrimPrecision, PreciseFractionRidesOnFinalVertex) {
  g_nb.geometry_correction = 1;
  // Vertex word 1 sits at X 5.5, Y 0.25 in the tracker.
  g_nb.precision[{key(1), V(5, 0)}] = PrecisionRecord{0x58000, 0x4000, 300, 0};
  gp0({0x20000000, V(5, 0), V(50, 0), V(5, 40)});
  // 5.5 + 10 is 15.5, or (15 << 16) + 0x8000, and 0.25 + 20 is (20 << 16) + 0x4000. The two
  // vertices without a record fall back to their whole-number positions, and the triangle still
  // counts as precise.
  EXPECT_EQ(rec_calls("set_precise_triangle"),
            (Log{"set_precise_triangle 1," + std::to_string((15 << 16) + 0x8000) + "," +
                 std::to_string((20 << 16) + 0x4000) + "," + std::to_string(60 << 16) + "," +
                 std::to_string(20 << 16) + "," + std::to_string(15 << 16) + "," + std::to_string(60 << 16)}));
  EXPECT_TRUE(rec_calls("set_depth_triangle").empty());

  // With depth wanted and all three depths known, the depths go along.
  g_gpu_renderer_flags.pgxp_render_wanted = 1;
  g_nb.precision[{key(2), V(50, 0)}] = PrecisionRecord{50 << 16, 0, 400, 0};
  g_nb.precision[{key(3), V(5, 40)}] = PrecisionRecord{5 << 16, 40 << 16, 500, 0};
  g_rec_log.clear();
  gp0({0x20000000, V(5, 0), V(50, 0), V(5, 40)});
  // The zeros are the clearing call that comes before the real one. The depth 300 comes from the
  // record stored for the first vertex at the start of the test.
  EXPECT_EQ(rec_calls("set_depth_triangle"), (Log{"set_depth_triangle 0,0,0,0", "set_depth_triangle 1,300,400,500"}));
}

TEST_F(PrimPrecision, FullyPreciseSpriteQuadIsDrawnAsTriangles) {
  g_nb.geometry_correction = 1;
  const uint32_t words[] = {0x2C808080, V(0, 0), T(0, 0), V(16, 0), T(16, 0), V(0, 16), T(0, 16), V(16, 16), T(16, 16)};
  // Empty records are enough, because finding a record is what matters to this choice, not its
  // contents. The array index doubles as the word position, which keeps key and value in step.
  for (int i : {1, 3, 5}) g_nb.precision[{key(i), words[i]}] = PrecisionRecord{};
  for (uint32_t w : words) gpu_write_gp0(w);
  EXPECT_EQ(draws().size(), 1u);  // some precise: still one rectangle
  g_nb.precision[{key(7), words[7]}] = PrecisionRecord{};
  g_rec_log.clear();
  for (uint32_t w : words) gpu_write_gp0(w);
  EXPECT_EQ(draws().size(), 2u);
}

// Each vertex may have several candidate sources, and one is picked relative to vertex 0. The
// losing candidate is listed first for the other two vertices, so simply taking the first entry
// would fail.
TEST_F(Prim, FrameGenerationSourcesPreferSameCallerThenNearestDepth) {
  gr_install_backend(&REC_BACKEND, GR_BACKEND_OPENGL);
  g_gpu_renderer_flags.frame_generation = 1;
  const GteFgSource a{1, 0xA, 0, 0, 100, 0}, a2{2, 0xA, 0, 0, 900, 0}, b{3, 0xB, 0, 0, 50, 0},
      c{4, 0xC, 0, 0, 110, 0}, d{5, 0xD, 0, 0, 500, 0};
  g_nb.fg_sources[V(0, 0)] = {a};
  // Source b has depth 50, much nearer to 100 than a2's 900, but a2 shares caller 0xA with vertex
  // 0 and must win.
  g_nb.fg_sources[V(8, 0)] = {b, a2};  // caller A matches vertex 0
  g_nb.fg_sources[V(0, 8)] = {d, c};   // no caller match: depth 110 is nearest 100
  gp0({0x20000000, V(0, 0), V(8, 0), V(0, 8)});
  EXPECT_EQ(g_nb.fg_switch, 1);
  ASSERT_EQ(g_nb.fg_reported.size(), 1u);
  const GpuFgTriangle& t = g_nb.fg_reported[0];
  EXPECT_EQ((std::vector<uint32_t>{t.source[0].key, t.source[1].key, t.source[2].key}), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ((std::vector<int>{t.x[1], t.y[1], t.x[2], t.y[2]}), (std::vector<int>{18, 20, 10, 28}));

  g_nb.fg_sources.clear();  // no sources at all: nothing reported
  gp0({0x20000000, V(0, 0), V(8, 0), V(0, 8)});
  EXPECT_EQ(g_nb.fg_reported.size(), 1u);
}

// A packet naming a bank must not be drawn with ordinary textures when the bank is unavailable.
// The software backend is never asked, a refusal drops the triangle, and an accepted bank is
// followed by selecting 0, so later draws do not inherit it.
TEST_F(Prim, ModTextureBankDrawsOnlyWhenRendererTakesIt) {
  struct Case { int bank, backend, accept; size_t draws; std::vector<int> selects; };
  const Case cases[] = {
      {0, GR_BACKEND_OPENGL, 1, 1, {}},
      {5, GR_BACKEND_SOFTWARE, 1, 0, {}},
      {5, GR_BACKEND_OPENGL, 0, 0, {5}},
      {5, GR_BACKEND_OPENGL, 1, 1, {5, 0}},
  };
  for (const Case& c : cases) {
    gr_install_backend(&REC_BACKEND, c.backend);
    g_nb.packet_bank = c.bank;
    g_nb.bank_accept = c.accept;
    g_nb.bank_selects.clear();
    g_rec_log.clear();
    gp0({0x34808080, V(0, 0), T(0, 0), 0x808080, V(8, 0), T(8, 0), 0x808080, V(0, 8), T(0, 8)});
    EXPECT_EQ(draws().size(), c.draws) << c.bank << " " << c.backend;
    EXPECT_EQ(g_nb.bank_selects, c.selects) << c.bank << " " << c.backend;
  }
}

// A bank packet's valid precision block moves the triangle to its own
// positions (relative to the drawing offset, here 10, 20) as precise and
// rounded integer vertices, with its perspective values; an invalid block,
// even partly read, leaves the command's vertices.
TEST_F(Prim, ABankPacketsPrecisionBlockGivesTheTrianglesVertices) {
  gr_install_backend(&REC_BACKEND, GR_BACKEND_OPENGL);
  g_nb.packet_bank = 5;
  g_nb.bank_accept = 1;
  // Three perspective values come first, then X and Y for each vertex, before the drawing offset
  // is added.
  const float block[9] = {0.5f, 0.25f, 1.0f, 100.5f, 50.25f, 200.0f, 50.25f, 150.0f, 120.75f};
  std::copy(block, block + 9, g_nb.bank_precision);
  auto fx = [](double v) { return std::to_string(int32_t(v * 65536.0)); };
  // The valid block goes first, so the second pass also shows that nothing from it is kept once a
  // block is reported invalid.
  for (int ok : {1, 0}) {
    g_nb.bank_precision_ok = ok;
    g_rec_log.clear();
    gp0({0x34808080, V(0, 0), T(0, 0), 0x808080, V(8, 0), T(8, 0), 0x808080, V(0, 8), T(0, 8)});
    const Log d = draws();
    ASSERT_EQ(d.size(), 1u) << ok;
    const Log precise = rec_calls("set_precise_triangle"), persp = rec_calls("set_perspective_triangle");
    ASSERT_FALSE(precise.empty());
    ASSERT_FALSE(persp.empty());
    if (ok) {
      // The integer vertices are rounded, not truncated: 100.5 + 10 = 110.5 gives 111, 50.25 + 20
      // = 70.25 gives 70, and 120.75 + 20 = 140.75 gives 141. The precise setter keeps the
      // fractions.
      EXPECT_EQ(d[0].rfind("draw_shaded_textured_triangle 111,70,0,0,", 0), 0u) << d[0];
      EXPECT_NE(d[0].find(",210,70,8,0,"), std::string::npos) << d[0];
      EXPECT_NE(d[0].find(",160,141,0,8,"), std::string::npos) << d[0];
      EXPECT_EQ(precise.back(), "set_precise_triangle 1," + fx(110.5) + "," + fx(70.25) + "," + fx(210) + "," +
                                    fx(70.25) + "," + fx(160) + "," + fx(140.75));
      EXPECT_EQ(persp.back(), "set_perspective_triangle 1,0.5,0.25,1");
    } else {
      EXPECT_EQ(d[0].rfind("draw_shaded_textured_triangle 10,20,0,0,", 0), 0u) << d[0];
      EXPECT_EQ(precise.back().rfind("set_precise_triangle 0,", 0), 0u) << precise.back();
      EXPECT_EQ(persp.back().rfind("set_perspective_triangle 0,", 0), 0u) << persp.back();
    }
  }
}

// Tracking has two users, texture correction and geometry correction, so it stays on while either
// wants it. Switching correction off with geometry on must still send 1, and each change sends
// exactly one enable call.
TEST_F(Prim, TextureCorrectionKeepsPrecisionTrackingOnWhenNeeded) {
  struct Case { int on, geometry; int enabled; };
  const Case cases[] = {{1, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    g_nb.geometry_correction = c.geometry;
    g_nb.pgxp_enable_calls.clear();
    gpu_texture_correction_set(c.on);
    EXPECT_EQ(gpu_texture_correction_enabled(), c.on);
    EXPECT_EQ(g_nb.pgxp_enable_calls, (std::vector<int>{c.enabled})) << c.on << c.geometry;
  }
}

// A result of 1 means the caller may go ahead, which includes the case where no scope was needed;
// only a refusal gives 0. Being enabled further requires an active render pass, not just an open
// scope.
TEST_F(Prim, ProjectiveScopeOpensOnlyWhenWanted) {
  EXPECT_EQ(gpu_render_projective_begin(), 1);  // not wanted: nothing opened
  EXPECT_EQ(g_nb.scopes_open, 0);
  psx_mod_set_render_projective(1);
  EXPECT_EQ(g_nb.projection_tracking_calls.back(), 1);
  g_nb.scope_accept = 0;
  EXPECT_EQ(gpu_render_projective_begin(), 0);  // refused
  g_nb.scope_accept = 1;
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(gpu_render_projective_begin(), 1);  // already open: not nested
  EXPECT_EQ(g_nb.scopes_open, 1);
  EXPECT_EQ(gpu_render_projective_enabled(), 0);  // no render pass
  g_psx_render_pass_active = 1;
  EXPECT_EQ(gpu_render_projective_enabled(), 1);
  g_psx_render_pass_active = 0;
  gpu_render_projective_end();
  // A second end must do nothing: the count has to stay at 0 and not fall below it.
  gpu_render_projective_end();
  EXPECT_EQ(g_nb.scopes_open, 0);
  psx_mod_set_render_projective(0);
  EXPECT_EQ(g_nb.projection_tracking_calls.back(), 0);
}

TEST_F(Prim, ShadedQuadCaptureRecordsDrawnQuads) {
  gpu_arm_shaded_quad_capture();
  gp0({0x38000010, V(0, 0), 0x20, V(8, 0), 0x40, V(0, 8), 0x80, V(8, 8)});
  // After the offset this quad starts at (910, 920), below the area's last row of 511, so it is
  // not drawn and must not be recorded either.
  gp0({0x38000010, V(900, 900), 0x20, V(908, 900), 0x40, V(900, 908), 0x80, V(908, 908)});
  const GpuShadedQuadCapture* buf = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&buf), 1);
  EXPECT_EQ((std::vector<int>{buf[0].x[0], buf[0].y[0], buf[0].x[3], buf[0].y[3]}), (std::vector<int>{10, 20, 18, 28}));
  // The capture keeps the command's 24-bit colour; the reduced form sent to the backend would be
  // 0x0010.
  EXPECT_EQ(buf[0].colour[3], 0x80u);
  gp0({0x38000010, V(0, 0), 0x20, V(8, 0), 0x40, V(0, 8), 0x80, V(8, 8)});
  // The quad just sent is drawn but not added, so the count stays at 1; recording it would take
  // another arming call.
  EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), 1);  // disarmed by the read
}

}  // namespace
