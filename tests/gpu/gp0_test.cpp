// GP0 collector: word counts, polylines, uploads and downloads, fills,
// draw-environment commands, fatal messages, histories and counters.
#include <cstdio>

#include "platform/plat_paths.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

// Both count functions are checked against the same rows. The rows sit at the edges of each opcode
// range, where a wrong boundary in the table would show.
TEST(Gp0WordCount, TableCoversEveryOpcodeRange) {
  struct Case { uint32_t op; int words; };
  // A count includes the command word itself: 0x2C is one command word, four vertices and four
  // texture words, so 9. 0x3C adds three more colours, the first being in the command word, so 12.
  // Polylines give -1 because their length is known when the terminator arrives, and the F0 to FE
  // rows expect 0.
  const Case cases[] = {
      {0x00, 1}, {0x01, 1}, {0x02, 3}, {0x03, 1}, {0x1F, 1}, {0x20, 4}, {0x23, 4}, {0x24, 7},
      {0x27, 7}, {0x28, 5}, {0x2C, 9}, {0x2F, 9}, {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12},
      {0x3F, 12}, {0x40, 3}, {0x47, 3}, {0x48, -1}, {0x4F, -1}, {0x50, 4}, {0x57, 4},
      {0x58, -1}, {0x5F, -1}, {0x60, 3}, {0x63, 3}, {0x64, 4}, {0x67, 4}, {0x68, 2}, {0x6C, 3},
      {0x70, 2}, {0x74, 3}, {0x78, 2}, {0x7C, 3}, {0x7F, 3}, {0x80, 4}, {0x9F, 4}, {0xA0, 3},
      {0xBF, 3}, {0xC0, 3}, {0xDF, 3}, {0xE0, 1}, {0xEF, 1}, {0xF0, 0}, {0xFE, 0}, {0xFF, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gp0_command_word_count(c.op), c.words) << std::hex << c.op;
    EXPECT_EQ(gpu_gp0_command_word_count(c.op), c.words) << std::hex << c.op;
  }
}

class Gp0 : public GpuTest {
 protected:
  // The base SetUp has to run first, since it initialises the GPU and would undo the drawing area
  // set here. Clearing the log afterwards keeps these two commands out of what a test sees.
  void SetUp() override {
    GpuTest::SetUp();
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u});  // whole VRAM as drawing area
    g_rec_log.clear();
  }
  static uint16_t px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
  // Sends the three header words of an upload and no pixels. The caller must follow with two
  // pixels per word, (w * h + 1) / 2 words, or the collector keeps waiting.
  static void upload(int x, int y, int w, int h) {
    gp0({0xA0000000, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)});
  }
  // A command after a polyline or transfer proves the collector is idle again.
  static bool collector_idle() {
    // This wipes the log, so a test has to check its own recorded calls first. An unfinished
    // transfer or polyline would swallow the three words below and no fill would be logged. The
    // fill also blackens the first 16 pixels of row 0.
    g_rec_log.clear();
    gp0({0x02000000, 0, 0x00010010});
    return rec_calls("fill_rect").size() == 1;
  }
};

TEST_F(Gp0, FlatPolylineEndsAtTerminatorFromThirdVertex) {
  // Vertices hold y in the high half and x in the low half, so 0x00200030 is (48, 32). The
  // colour's 0xF8 of green becomes 31 << 5 = 0x03E0.
  gp0({0x48000000 | 0x00F800, 0x00100010, 0x00200030, 0x50005000});
  EXPECT_EQ(rec_calls("draw_line"), (std::vector<std::string>{"draw_line 16,16,48,32,0x03e0"}));
  EXPECT_TRUE(collector_idle());

  // As the first or second vertex the pattern is a vertex (0, 0).
  g_rec_log.clear();
  // 0x5000 has its low 11 bits clear, which is why the pattern reads as (0, 0) twice. The third
  // copy is the one that ends the line, leaving a single segment of zero length.
  gp0({0x48000000, 0x50005000, 0x50005000, 0x50005000});
  EXPECT_EQ(rec_calls("draw_line"), (std::vector<std::string>{"draw_line 0,0,0,0,0x0000"}));
  EXPECT_TRUE(collector_idle());
}

TEST_F(Gp0, PolylineSkipsOverlongSegmentButKeepsVertex) {
  gp0({0xE5000000 | (5u << 11) | 3u});  // offset (3, 5) applies to polyline vertices
  g_rec_log.clear();
  // 0x3FF = 1023 and -1024: a 2047-pixel jump is not drawn.
  gp0({0x48000000, 0x00000400, 0x000003FF, 0x00100300, 0x55555555});
  // The surviving segment starts at 1023 + 3 = 1026, the end of the skipped one, and reaches 768 +
  // 3 = 771. Dropping the vertex along with its segment would have started it at -1021 instead.
  EXPECT_EQ(rec_calls("draw_line"), (std::vector<std::string>{"draw_line 1026,5,771,21,0x0000"}));
}

TEST_F(Gp0, ShadedPolylineTerminatorOnlyInColourPositionAfterSecondVertex) {
  // The pattern in the first colour position is a colour (green 0x50).
  gp0({0x58000000 | 0x0000F8, 0x00000000, 0x50005000, 0x00100010, 0x50005000});
  // 0x50 >> 3 is 10, and 10 << 5 gives 0x0140 for the second end. The same word one colour later
  // ends the line.
  EXPECT_EQ(rec_calls("draw_shaded_line"),
            (std::vector<std::string>{"draw_shaded_line 0,0,0x001f,16,16,0x0140"}));
  EXPECT_TRUE(collector_idle());
}

TEST_F(Gp0, UploadOfThreeByOneNeedsTwoWordsAndIgnoresLastHighHalf) {
  // A marker just right of the upload: if the unused 0x4444 were stored as a fourth pixel, it
  // would land here.
  gpu_get_vram()[20 * 1024 + 13] = 0x7777;
  upload(10, 20, 3, 1);
  // The low half of a word is the left pixel, so this word gives 0x1111 and then 0x2222.
  gp0({0x22221111, 0x44443333});
  EXPECT_EQ(px(10, 20), 0x1111);
  EXPECT_EQ(px(11, 20), 0x2222);
  EXPECT_EQ(px(12, 20), 0x3333);
  EXPECT_EQ(px(13, 20), 0x7777);
  EXPECT_EQ(rec_calls("vram_transfer_in"),
            (std::vector<std::string>{"vram_transfer_in 10,20,3,1,[4369,8738,13107]"}));
  // The backend is told when an upload starts and when it is complete, one call each.
  EXPECT_EQ(rec_calls("vram_upload_open"), (std::vector<std::string>{"vram_upload_open 1", "vram_upload_open 0"}));
  EXPECT_TRUE(collector_idle());
}

TEST_F(Gp0, UploadHonoursMaskBits) {
  gpu_get_vram()[20 * 1024 + 11] = 0x8001;
  // Bit 0 forces bit 15 on in written pixels and bit 1 protects pixels that already have it. The
  // value 0x8001 stored above therefore has to survive.
  gp0({0xE6000003});  // set and check mask
  upload(10, 20, 2, 1);
  gp0({0x00050004});
  EXPECT_EQ(px(10, 20), 0x8004);  // written with bit 15 set
  EXPECT_EQ(px(11, 20), 0x8001);  // protected pixel left alone
}

TEST_F(Gp0, UploadWrapsAtVramEdges) {
  // The column after 1023 is 0 of the same row, not of the next, and the row after 511 is 0. The
  // four pixels end up in the four corners of VRAM.
  upload(1023, 511, 2, 2);
  gp0({0x00020001, 0x00040003});
  EXPECT_EQ(px(1023, 511), 1);
  EXPECT_EQ(px(0, 511), 2);
  EXPECT_EQ(px(1023, 0), 3);
  EXPECT_EQ(px(0, 0), 4);
}

TEST_F(Gp0, DownloadThroughGpureadWithOddSizeAndWrap) {
  uint16_t* v = gpu_get_vram();
  v[511 * 1024 + 1022] = 0x0A;
  v[511 * 1024 + 1023] = 0x0B;
  v[511 * 1024 + 0] = 0x0C;
  v[0 * 1024 + 1022] = 0x0D;
  v[0 * 1024 + 1023] = 0x0E;
  v[0 * 1024 + 0] = 0x0F;
  // Three by two pixels from (1022, 511) are read as columns 1022, 1023, 0 of row 511 and then of
  // row 0. The six pixels pack into three words, so the second word spans both rows.
  gp0({0xC0000000, (511u << 16) | 1022u, (2u << 16) | 3u});
  // Bit 27 stays set while words remain to be fetched and drops with the last one.
  EXPECT_TRUE(gpu_peek_gpustat() & (1u << 27));
  EXPECT_EQ(gpu_read_gpuread(), 0x000B000Au);
  EXPECT_EQ(gpu_read_gpuread(), 0x000D000Cu);
  EXPECT_EQ(gpu_read_gpuread(), 0x000F000Eu);
  EXPECT_FALSE(gpu_peek_gpustat() & (1u << 27));
  EXPECT_EQ(gpu_read_gpuread(), 0x000F000Eu);  // after the end the last word repeats

  // An odd pixel count ends after the first half of the last word.
  gp0({0xC0000000, (511u << 16) | 1022u, (1u << 16) | 3u});
  gpu_read_gpuread();
  EXPECT_EQ(gpu_read_gpuread(), 0x0000000Cu);
  EXPECT_FALSE(gpu_peek_gpustat() & (1u << 27));
}

TEST_F(Gp0, CommandBufferResetClosesUploadButNotRead) {
  // Sixteen pixels need eight words, and one is sent, so the reset meets the upload half way.
  upload(0, 0, 4, 4);
  gp0({0x11111111});
  g_rec_log.clear();
  gpu_write_gp1(0x01000000);
  EXPECT_EQ(rec_calls("vram_upload_open"), (std::vector<std::string>{"vram_upload_open 0"}));
  EXPECT_TRUE(collector_idle());

  // The marker is stored after collector_idle, whose black fill covers this pixel.
  gpu_get_vram()[0] = 0x1234;
  gp0({0xC0000000, 0, 0x00010002});
  gpu_write_gp1(0x01000000);
  EXPECT_TRUE(gpu_peek_gpustat() & (1u << 27));
  EXPECT_EQ(gpu_read_gpuread() & 0xFFFF, 0x1234u);
}

TEST_F(Gp0, FillRoundsWidthAndIgnoresAreaAndOffset) {
  // With the area limited to (10,10)-(20,20) and the offset at (7,7), a fill that obeyed either
  // would differ from the rows below.
  gp0({0xE3000000 | (10u << 10) | 10u, 0xE4000000 | (20u << 10) | 20u, 0xE5000000 | (7u << 11) | 7u});
  struct Case { uint32_t pos, size; const char* expect; };
  // The start is rounded down to 16 pixels and the width up: x 0x3F5 = 1013 becomes 1008, and
  // width 0x3F1 = 1009 becomes 1024. A width of zero stays zero and still reaches the backend.
  const Case cases[] = {
      {0x00000000, 0x00010000, "fill_rect 0,0,0,1,0x7c1f"},
      {0x00000000, 0x00010001, "fill_rect 0,0,16,1,0x7c1f"},
      {0x00000000, 0x00010010, "fill_rect 0,0,16,1,0x7c1f"},
      {0x01FF03F5, 0x01FF03F1, "fill_rect 1008,511,1024,511,0x7c1f"},
  };
  for (const Case& c : cases) {
    g_rec_log.clear();
    gp0({0x02FF00FF, c.pos, c.size});
    EXPECT_EQ(rec_calls("fill_rect"), (std::vector<std::string>{c.expect}));
  }
}

// Bits 12-13 (rectangle flips) are kept for rectangles (see prim_test) but
// GPUSTAT has no place for them; bit 11 reaches GPUSTAT's texture-disable
// bit (15) only while GP1(09h) allows it, and a textured polygon's page
// sets it the same way.
TEST_F(Gp0, DrawModeShowsBitsZeroToElevenInGpustat) {
  gp0({0xE1000FFF});
  uint32_t with_low = gpu_peek_gpustat();
  gp0({0xE1003FFF});
  EXPECT_EQ(gpu_peek_gpustat(), with_low);
  // The mask keeps bits 0-10 and bit 15. Bit 11 of the command was set but must not appear as bit
  // 15 yet.
  EXPECT_EQ(with_low & 0x87FF, 0x07FFu) << "texture disable not allowed";
  EXPECT_EQ(rec_calls("set_dither").back(), "set_dither 1");
  gpu_write_gp1(0x09000001);
  gp0({0xE1000FFF});
  EXPECT_EQ(gpu_peek_gpustat() & 0x87FF, 0x87FFu);
  // Sets bits 9 and 10 alone. A polygon's page leaves those two as they are, so a page of 0 still
  // gives 0x0600 in the rows below.
  gp0({0xE1000600});
  struct Case {
    uint32_t gp1_09, page, stat;
  } cases[] = {{1, 0xFFFF, 0x87FF}, {1, 0x0000, 0x0600}, {0, 0xFFFF, 0x07FF}};
  for (const Case& c : cases) {
    gpu_write_gp1(0x09000000 | c.gp1_09);
    // The page travels in the high half of the second vertex's texture word.
    gp0({0x24808080, 0, 0, 0x10, c.page << 16 | 0x10, 0x00100000, 0x1000});  // textured triangle
    EXPECT_EQ(gpu_peek_gpustat() & 0x87FF, c.stat) << std::hex << c.page << " with GP1(09h) " << c.gp1_09;
    // Puts the draw mode back, so that a row does not inherit the page of the row before.
    gp0({0xE1000600});
  }
}

TEST_F(Gp0, DrawOffsetIsSignExtendedFrom11Bits) {
  struct Case { uint32_t x, y; int ex, ey; };
  // Bit 10 is the sign: 0x400 is -1024, 0x3FF is 1023 and 0x7FF is -1.
  const Case cases[] = {{0x400, 0x400, -1024, -1024}, {0x3FF, 0x3FF, 1023, 1023}, {0x7FF, 0x001, -1, 1}};
  for (const Case& c : cases) {
    gp0({0xE5000000 | c.y << 11 | c.x});
    int area[6];
    // The last two of the six values are the offset.
    gpu_get_draw_area(area);
    EXPECT_EQ(area[4], c.ex);
    EXPECT_EQ(area[5], c.ey);
    EXPECT_EQ(rec_calls("set_draw_offset").back(),
              "set_draw_offset " + std::to_string(c.ex) + "," + std::to_string(c.ey));
  }
}

TEST_F(Gp0, UnknownAndUnimplementedCommandsHaltWithTheWord) {
  // The fixture's fatal hook records the message and returns, so both words can be sent in one
  // test. Neither may leave the collector waiting for parameters.
  gp0({0xF5123456});
  gp0({0x1F000001});
  EXPECT_EQ(g_nb.fatal, (std::vector<std::string>{"GPU GP0 unknown command 0xF5 (word 0xF5123456)",
                                                  "GPU GP0 unimplemented command 0x1F (word 0x1F000001)"}));
  EXPECT_TRUE(collector_idle());
}

// Uses plain TEST so that the fixture's recording hook is not installed and the fatal error really
// ends the process.
TEST(Gp0Death, UnknownCommandStopsTheMachine) {
  // In this style the child starts the test program again and runs this test up to the death
  // statement, so it sets the same folder as the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A diagnostics folder of this test's own: other test programs running
  // beside it write their own crash reports into the shared one.
  ASSERT_EQ(plat_diag_dir_set(KELVANE_TEST_HOME "/diag_gp0_death", nullptr, 0), 0);
  // A report left by an earlier run would otherwise satisfy the checks below.
  std::remove(plat_diag_path("psx_crash.txt").c_str());
  // The expected text is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(
      {
        gpu_init();
        gpu_write_gp0(0xF5ABCDEF);
      },
      "GPU GP0 unknown command 0xF5 \\(word 0xF5ABCDEF\\)");
  // The child wrote this file before it died; the parent reads it back.
  std::FILE* f = std::fopen(plat_diag_path("psx_crash.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "GPU GP0 unknown command 0xF5 (word 0xF5ABCDEF)\n");
}

TEST_F(Gp0, UploadAndReadHistories) {
  // Counts are compared with their starting values, since other tests in the same process may have
  // added to them.
  int before = gpu_get_a0_count();
  upload(5, 6, 2, 2);
  gp0({0xAAAA0001, 0xBBBB0002});
  int x, y, w, h, count;
  uint32_t w0, w1;
  ASSERT_EQ(gpu_get_a0_count(), before + 1);
  ASSERT_EQ(gpu_get_a0_history(before, &x, &y, &w, &h, &w0, &w1, &count), 1);
  // The final 2 is the number of data words, not of pixels: four pixels travel in two words.
  EXPECT_EQ((std::vector<int>{x, y, w, h, count}), (std::vector<int>{5, 6, 2, 2, 2}));
  EXPECT_EQ(w0, 0xAAAA0001u);
  EXPECT_EQ(w1, 0xBBBB0002u);
  // An index below zero or one past the newest entry returns 0.
  EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &w0, &w1, &count), 0);
  EXPECT_EQ(gpu_get_a0_history(before + 1, &x, &y, &w, &h, &w0, &w1, &count), 0);

  // Only the first 128 uploads are kept.
  for (int i = gpu_get_a0_count(); i < 130; ++i) {
    upload(0, 0, 2, 1);
    gp0({0});
  }
  EXPECT_EQ(gpu_get_a0_count(), 128);

  // The read history keeps the last 256, oldest first.
  uint64_t total0 = gpu_get_c0_total();
  for (int i = 0; i < 300; ++i) {
    // The x coordinate carries the loop number, so an entry tells which read it came from.
    gp0({0xC0000000, uint32_t(i % 1024), 0x00010002});
    gpu_read_gpuread();
  }
  EXPECT_EQ(gpu_get_c0_total(), total0 + 300);
  EXPECT_EQ(gpu_get_c0_count(), 256);
  uint32_t fn, ra, rb;
  ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &fn, &ra, &rb, &w0, &w1, &count), 1);
  // The newest of reads 0 to 299 sits at the last index. The oldest one kept is 300 - 256 = 44.
  EXPECT_EQ(x, 299);
  EXPECT_EQ(count, 1);
  if (total0 == 0) {
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &fn, &ra, &rb, &w0, &w1, &count), 1);
    EXPECT_EQ(x, 44);
  }
  EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &fn, &ra, &rb, &w0, &w1, &count), 0);
}

TEST_F(Gp0, CountersByCommandClass) {
  uint64_t n0, f0, d0, e0, c0;
  gpu_get_gp0_stats(&n0, &f0, &d0, &e0, &c0);
  uint64_t words0 = gpu_get_gp0_count();
  uint32_t op20 = gpu_get_opcode_count(0x20);
  // A no-op, a fill, a triangle, a draw mode, a copy and a polyline: 1 + 3 + 4 + 1 + 4 + 4 = 17
  // words. The triangle and the polyline share the drawing class, which is why that one rises by
  // 2.
  gp0({0x00000000, 0x02000000, 0, 0, 0x20000000, 0, 0, 0, 0xE1000000, 0x80000000, 0, 0, 0x00010001,
       0x48000000, 0, 0, 0x55555555});
  uint64_t n, f, d, e, c;
  gpu_get_gp0_stats(&n, &f, &d, &e, &c);
  EXPECT_EQ((std::vector<uint64_t>{n - n0, f - f0, d - d0, e - e0, c - c0}),
            (std::vector<uint64_t>{1, 1, 2, 1, 1}));
  EXPECT_EQ(gpu_get_gp0_count() - words0, 17u);
  EXPECT_EQ(gpu_get_opcode_count(0x20) - op20, 1u);
}

TEST_F(Gp0, EmptyLinkedListNodesAdvanceTheRank) {
  uint16_t r0 = gpu_gp0_ot_rank();
  gpu_set_gp0_linked_list_node(0x100, 0);
  gpu_set_gp0_linked_list_node(0x104, 3);
  // The two nodes, of 0 and 3 words, move the rank by one in total. The cast lets the comparison
  // hold when the 16-bit rank wraps from 65535 to 0.
  EXPECT_EQ(gpu_gp0_ot_rank(), uint16_t(r0 + 1));
}

}  // namespace
